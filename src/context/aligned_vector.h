#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <type_traits>

#include <sys/mman.h>

namespace quorvex {

// Growable array of trivially copyable T whose storage always starts on a
// 64-byte boundary, so the pair search can load groups with aligned loads.
// Added entries are zero; storage grows to max(2 * size, requested). Storage
// of 2 MiB and more is asked for in huge pages: the sort's scatter and the
// copy's gather reach all of it in no order, and with 4 KiB pages nearly
// every such access missed the TLB.
template <class T>
class AlignedVector {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    static constexpr std::size_t alignment = 64;

    AlignedVector() = default;
    AlignedVector(const AlignedVector&) = delete;
    AlignedVector& operator=(const AlignedVector&) = delete;
    ~AlignedVector() { std::free(first_); }

    T* data() noexcept { return first_; }
    const T* data() const noexcept { return first_; }
    std::size_t size() const noexcept { return static_cast<std::size_t>(last_ - first_); }
    std::size_t capacity() const noexcept { return static_cast<std::size_t>(end_ - first_); }
    T& operator[](std::size_t i) noexcept { return first_[i]; }
    const T& operator[](std::size_t i) const noexcept { return first_[i]; }

    // Replaces the contents with n zeroed entries in fresh storage of exactly n.
    void assignZeroed(std::size_t n) {
        T* fresh = allocate(n);
        std::memset(static_cast<void*>(fresh), 0, n * sizeof(T));
        std::free(first_);
        first_ = fresh;
        last_ = fresh + n;
        end_ = fresh + n;
    }

    // Keeps existing entries and zero-fills added ones.
    void resize(std::size_t n) {
        const std::size_t old = size();
        if (n > capacity()) {
            const std::size_t grown = old * 2 > n ? old * 2 : n;
            T* fresh = allocate(grown);
            if (old != 0) std::memcpy(static_cast<void*>(fresh), first_, old * sizeof(T));
            std::free(first_);
            first_ = fresh;
            end_ = fresh + grown;
        }
        if (n > old) std::memset(static_cast<void*>(first_ + old), 0, (n - old) * sizeof(T));
        last_ = first_ + n;
    }

private:
    static constexpr std::size_t kHugePage = std::size_t{1} << 21;

    static T* allocate(std::size_t n) {
        if (n > (SIZE_MAX - kHugePage) / sizeof(T)) throw std::length_error("AlignedVector");
        const std::size_t align = n * sizeof(T) >= kHugePage ? kHugePage : alignment;
        // aligned_alloc wants a size that is a multiple of the alignment.
        std::size_t bytes = (n * sizeof(T) + align - 1) / align * align;
        if (bytes == 0) bytes = alignment;
        void* p = std::aligned_alloc(align, bytes);
        if (p == nullptr) throw std::bad_alloc();
        // Only advice: where the system has no huge pages the storage works
        // the same in small ones.
        if (align == kHugePage) (void)madvise(p, bytes, MADV_HUGEPAGE);
        return static_cast<T*>(p);
    }

    T* first_ = nullptr;
    T* last_ = nullptr;
    T* end_ = nullptr;
};

}  // namespace quorvex
