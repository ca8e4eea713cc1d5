#pragma once

#include <atomic>

// Fields that one thread writes and others read. Each keeps the size of the
// plain value it replaces, so records keep their layout.

// A whole value read and written with relaxed ordering: readers see some
// value that was written, never a torn one; nothing else is ordered by it.
template <typename T>
class RelaxedValue {
public:
    constexpr RelaxedValue(T value = T{}) noexcept : value_(value) {}
    RelaxedValue(const RelaxedValue&) = delete;

    RelaxedValue& operator=(T value) noexcept {
        value_.store(value, std::memory_order_relaxed);
        return *this;
    }
    RelaxedValue& operator=(const RelaxedValue& other) noexcept { return *this = other.Get(); }
    operator T() const noexcept { return Get(); }
    T Get() const noexcept { return value_.load(std::memory_order_relaxed); }
    T operator+=(T step) noexcept { return value_.fetch_add(step, std::memory_order_relaxed) + step; }

private:
    std::atomic<T> value_;
};

// A pointer published with release and read with acquire: whoever reads it
// also sees everything written to the object before it was stored.
template <typename T>
class PublishedPointer {
public:
    constexpr PublishedPointer(T* value = nullptr) noexcept : value_(value) {}
    PublishedPointer(const PublishedPointer&) = delete;
    PublishedPointer& operator=(const PublishedPointer&) = delete;

    PublishedPointer& operator=(T* value) noexcept {
        value_.store(value, std::memory_order_release);
        return *this;
    }
    operator T*() const noexcept { return Get(); }
    T* operator->() const noexcept { return Get(); }
    T* Get() const noexcept { return value_.load(std::memory_order_acquire); }

private:
    std::atomic<T*> value_;
};

static_assert(sizeof(RelaxedValue<int>) == sizeof(int));
static_assert(sizeof(PublishedPointer<int>) == sizeof(int*));
