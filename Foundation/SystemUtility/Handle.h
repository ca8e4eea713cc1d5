#pragma once

namespace SystemUtility {

// Throws NullHandleException raised at file and line.
[[noreturn]] void ThrowNullHandleException(const char* file, int line);

// A counted pointer to an object derived from Shared; counts as one
// reference while it points to one. Dereferencing a null handle throws
// NullHandleException.
template <class T>
class Handle {
public:
    Handle(T* p = nullptr) : ptr_(p) {
        if (ptr_ != nullptr) ptr_->IncRef();
    }
    Handle(const Handle& other) : Handle(other.ptr_) {}
    template <class Y>
    Handle(const Handle<Y>& other) : Handle(other.get()) {}
    ~Handle() {
        if (ptr_ != nullptr) ptr_->DecRef();
    }

    // Takes the reference on the new object before dropping the old one, so
    // assigning a handle to itself, or to one that holds the last reference
    // to the same object, never deletes it.
    Handle& operator=(T* p) {
        if (ptr_ != p) {
            if (p != nullptr) p->IncRef();
            T* old = ptr_;
            ptr_ = p;
            if (old != nullptr) old->DecRef();
        }
        return *this;
    }
    Handle& operator=(const Handle& other) { return *this = other.ptr_; }
    template <class Y>
    Handle& operator=(const Handle<Y>& other) {
        return *this = other.get();
    }

    T* operator->() const {
        if (ptr_ == nullptr) ThrowNullHandleException(__FILE__, __LINE__);
        return ptr_;
    }
    T& operator*() const {
        if (ptr_ == nullptr) ThrowNullHandleException(__FILE__, __LINE__);
        return *ptr_;
    }
    // The pointer, null allowed.
    T* get() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }

    template <class Y>
    bool operator==(const Handle<Y>& other) const {
        return ptr_ == other.get();
    }

private:
    T* ptr_;
};

}  // namespace SystemUtility
