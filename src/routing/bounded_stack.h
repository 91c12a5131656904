// A stack whose greatest size is known when it is made: kept in place up to `Inline` items, else
// in one heap block. It never grows, so references to its items stay valid while it is used.
#pragma once
#include "python.h"

#include <cstddef>
#include <new>
#include <utility>

namespace skelvane::routing {

template <typename T, std::size_t Inline>
class BoundedStack {
public:
    explicit BoundedStack(std::size_t capacity)
        : items_(capacity <= Inline ? reinterpret_cast<T *>(storage_)
                                    : static_cast<T *>(PyMem_Malloc(capacity * sizeof(T)))) {}
    ~BoundedStack() {
        truncate(0);
        if (items_ != reinterpret_cast<T *>(storage_)) {
            PyMem_Free(items_);
        }
    }
    BoundedStack(const BoundedStack &) = delete;
    BoundedStack &operator=(const BoundedStack &) = delete;

    // False when the heap block could not be had.
    bool allocated() const { return items_ != nullptr; }

    template <typename... Args>
    T &emplace(Args &&...args) {
        return *new (items_ + size_++) T{std::forward<Args>(args)...};
    }
    void pop() { items_[--size_].~T(); }
    void truncate(std::size_t size) {
        while (size_ > size) {
            pop();
        }
    }

    T &operator[](std::size_t index) { return items_[index]; }
    const T &operator[](std::size_t index) const { return items_[index]; }
    T &back() { return items_[size_ - 1]; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T *begin() { return items_; }
    T *end() { return items_ + size_; }

private:
    alignas(T) unsigned char storage_[Inline * sizeof(T)];
    T *items_;
    std::size_t size_ = 0;
};

}  // namespace skelvane::routing
