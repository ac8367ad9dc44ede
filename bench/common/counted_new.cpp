// Every operator new of a program linked with this object goes through here, so that
// a benchmark can count the bytes and allocations an operation makes.

#include "counted_new.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

// Both counters are constant-initialised, so allocations made while other files' static objects
// are built are counted too. They only grow, since no delete subtracts; the cost of one operation
// is the difference between two readings. Relaxed order is enough because no other data is
// published through them.
std::atomic<std::uint64_t> allocated_bytes{0};
std::atomic<std::uint64_t> allocations{0};

// Shared by all the operator new forms. An `align` of 0 stands for the default alignment and takes
// the malloc branch; failure comes back as null, which each caller turns into its own contract.
void* counted(std::size_t size, std::size_t align) {
    // Counted before rounding and before the attempt: a request of 0 bytes adds 0 bytes and one
    // allocation, and a failed request counts as well.
    allocated_bytes.fetch_add(size, std::memory_order_relaxed);
    allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which the throwing forms would report as out of memory.
    if (size == 0) size = 1;
    void* p = nullptr;
    if (align <= alignof(std::max_align_t)) {
        p = std::malloc(size);
    } else {
        // aligned_alloc wants a multiple of the alignment: 100 bytes at 64 become 163 / 64 * 64 =
        // 128.
        p = std::aligned_alloc(align, (size + align - 1) / align * align);
    }
    return p;
}

// Out of line, so that the compiler does not pair an inlined operator new with this
// free and call them mismatched.
[[gnu::noinline]] void release(void* p) noexcept { std::free(p); }

}  // namespace

namespace bench {
// The leading `::` reaches the counter; the bare name would find this function itself.
std::uint64_t allocated_bytes() { return ::allocated_bytes.load(std::memory_order_relaxed); }
std::uint64_t allocations() { return ::allocations.load(std::memory_order_relaxed); }
}  // namespace bench

void* operator new(std::size_t size) {
    if (void* p = counted(size, 0)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = counted(size, 0)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t align) {
    if (void* p = counted(size, static_cast<std::size_t>(align))) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) {
    if (void* p = counted(size, static_cast<std::size_t>(align))) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted(size, 0); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return counted(size, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return counted(size, static_cast<std::size_t>(align));
}
// Blocks from malloc and aligned_alloc both go back through free, so the forms below can ignore
// size and alignment.
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
