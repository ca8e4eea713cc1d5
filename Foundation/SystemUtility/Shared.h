#pragma once

#include <atomic>

namespace SystemUtility {

// A reference-counted object that deletes itself when the last reference is
// dropped. A new object, and a copy of one, starts with no reference: its
// creator takes the first. The count may be changed on any thread.
class Shared {
public:
    Shared() noexcept : nRef_(0), deleting_(false) {}
    // A copy is a new object: it shares neither the count nor the deleting state.
    Shared(const Shared&) noexcept : Shared() {}
    Shared& operator=(const Shared&) noexcept { return *this; }
    virtual ~Shared() = default;

    void IncRef();
    // Deletes the object when the count reaches zero, unless it is already
    // being deleted (or SetNoDelete(true) was called).
    void DecRef();
    int GetRef() const;
    // While set, a count reaching zero deletes nothing.
    void SetNoDelete(bool noDelete);

private:
    std::atomic<int> nRef_;
    bool deleting_;
};

}  // namespace SystemUtility
