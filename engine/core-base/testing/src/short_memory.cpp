// Every operator new of a program linked with this object goes through here: a request
// above the limit is refused with std::bad_alloc (see short_memory.hpp).

#include "core_base/short_memory.hpp"

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// SIZE_MAX - 1 marks "not read from the environment yet", so that the variable is read
// at the first allocation rather than in a static initialiser of unknown order.
constexpr std::size_t UNREAD = SIZE_MAX - 1;
std::atomic<std::size_t> current_limit{UNREAD};
std::atomic<std::uint64_t> refusals{0};

std::size_t from_environment() {
    const char* text = std::getenv("QUORVEL_TEST_ALLOCATION_LIMIT");
    if (text == nullptr) return core_base::testing::short_memory::UNLIMITED;
    std::size_t bytes = 0;
    const char* end = text + std::strlen(text);
    const auto r = std::from_chars(text, end, bytes);
    if (r.ec != std::errc() || r.ptr != end || bytes >= UNREAD) return core_base::testing::short_memory::UNLIMITED;
    return bytes;
}

std::size_t limit_now() {
    std::size_t limit = current_limit.load(std::memory_order_relaxed);
    if (limit == UNREAD) {
        std::size_t expected = UNREAD;
        current_limit.compare_exchange_strong(expected, from_environment(), std::memory_order_relaxed);
        limit = current_limit.load(std::memory_order_relaxed);
    }
    return limit;
}

void* served(std::size_t size, std::size_t align) {
    if (size > limit_now()) {
        refusals.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    if (size == 0) size = 1;
    if (align <= alignof(std::max_align_t)) return std::malloc(size);
    return std::aligned_alloc(align, (size + align - 1) / align * align);
}

// Out of line, so that the compiler does not pair an inlined operator new with this
// free and call them mismatched.
[[gnu::noinline]] void release(void* p) noexcept { std::free(p); }

void* or_throw(void* p) {
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

namespace core_base::testing::short_memory {

std::size_t limit() { return limit_now(); }

std::uint64_t refused() { return refusals.load(std::memory_order_relaxed); }

Limit::Limit(std::size_t bytes) : previous_(limit_now()) { current_limit.store(bytes, std::memory_order_relaxed); }

Limit::~Limit() { current_limit.store(previous_, std::memory_order_relaxed); }

}  // namespace core_base::testing::short_memory

void* operator new(std::size_t size) { return or_throw(served(size, 0)); }
void* operator new[](std::size_t size) { return or_throw(served(size, 0)); }
void* operator new(std::size_t size, std::align_val_t align) {
    return or_throw(served(size, static_cast<std::size_t>(align)));
}
void* operator new[](std::size_t size, std::align_val_t align) {
    return or_throw(served(size, static_cast<std::size_t>(align)));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return served(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return served(size, 0); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return served(size, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return served(size, static_cast<std::size_t>(align));
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
