#pragma once

// The library's lists, which need nothing of the C++ runtime: FixedList
// where the device indices bound the length, GrowingList (malloc) where
// nothing does, such as the devices libusb lists. Both hold trivially
// copyable elements only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <type_traits>
#include <utility>

namespace quarlin {

// At most N elements, in place.
template <typename T, std::size_t N>
class FixedList {
public:
    static_assert(std::is_trivially_copyable_v<T>);

    // False, and nothing added, when the list is full.
    bool push(const T& value)
    {
        if (size_ == N) return false;
        items_[size_++] = value;
        return true;
    }
    void clear() { size_ = 0; }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const T& operator[](std::size_t i) const { return items_[i]; }
    const T* begin() const { return items_.data(); }
    const T* end() const { return items_.data() + size_; }
    std::span<const T> view() const { return {items_.data(), size_}; }

private:
    std::array<T, N> items_{};
    std::size_t size_ = 0;
};

// As many elements as memory allows. Room is made ahead, by reserve(),
// which alone can fail: push() then always succeeds, so that code which
// reserved first cannot stop halfway for want of memory.
template <typename T>
class GrowingList {
public:
    static_assert(std::is_trivially_copyable_v<T>);

    GrowingList() = default;
    GrowingList(const GrowingList&) = delete;
    GrowingList& operator=(const GrowingList&) = delete;
    GrowingList(GrowingList&& other) noexcept
        : items_(std::exchange(other.items_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0))
    {}
    GrowingList& operator=(GrowingList&& other) noexcept
    {
        if (this != &other) {
            std::free(items_);
            items_ = std::exchange(other.items_, nullptr);
            size_ = std::exchange(other.size_, 0);
            capacity_ = std::exchange(other.capacity_, 0);
        }
        return *this;
    }
    ~GrowingList() { std::free(items_); }

    // Room for `capacity` elements in all; false when there is no memory for
    // it (the list stays as it was).
    [[nodiscard]] bool reserve(std::size_t capacity)
    {
        if (capacity <= capacity_) return true;
        if (capacity > SIZE_MAX / sizeof(T)) return false;
        void* grown = std::realloc(items_, capacity * sizeof(T));
        if (grown == nullptr) return false;
        items_ = static_cast<T*>(grown);
        capacity_ = capacity;
        return true;
    }

    // Into the room reserve() made; beyond it, the element is dropped (a
    // fault of the caller's, never an overrun).
    void push(const T& value)
    {
        if (size_ < capacity_) items_[size_++] = value;
    }
    // `count` copies of `value` instead of what the list held, within the
    // room made.
    void assign(std::size_t count, const T& value)
    {
        size_ = count < capacity_ ? count : capacity_;
        for (std::size_t i = 0; i < size_; ++i) items_[i] = value;
    }
    void clear() { size_ = 0; }

    // The room reserve() made beyond the elements, to be filled in place
    // (by read(), say) and then taken in by grow(count).
    std::span<T> spare() { return {items_ + size_, capacity_ - size_}; }
    void grow(std::size_t count) { size_ += count < capacity_ - size_ ? count : capacity_ - size_; }

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    T& operator[](std::size_t i) { return items_[i]; }
    const T& operator[](std::size_t i) const { return items_[i]; }
    T* begin() { return items_; }
    T* end() { return items_ + size_; }
    const T* begin() const { return items_; }
    const T* end() const { return items_ + size_; }
    std::span<const T> view() const { return {items_, size_}; }

private:
    T* items_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace quarlin
