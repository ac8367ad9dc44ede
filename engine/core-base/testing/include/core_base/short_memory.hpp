#pragma once
// For test programs only: a program linked with `core_base_short_memory` gets an
// operator new that refuses (throws std::bad_alloc) every single request above a
// limit, as a machine short of memory refuses the one allocation that does not fit
// (`prlimit --as`). Nothing else changes: the memory comes from malloc, so the
// sanitizers still see every allocation (under AddressSanitizer a failed allocation
// aborts instead, which is why a limit of our own is needed to reach the programs'
// handling of std::bad_alloc).
//
// The limit starts as the byte count in the environment variable
// QUORVEL_TEST_ALLOCATION_LIMIT (read at the first allocation; absent or not a number:
// no limit), and a test may set it for a stretch of its own code with `Limit`. It
// holds for every thread of the process.

#include <cstddef>
#include <cstdint>

namespace core_base::testing::short_memory {

inline constexpr std::size_t UNLIMITED = SIZE_MAX;

// The largest single request that is served now.
[[nodiscard]] std::size_t limit();

// How many requests were refused since the program started.
[[nodiscard]] std::uint64_t refused();

// Sets the limit for its own life and puts the previous one back after.
class Limit {
public:
    explicit Limit(std::size_t bytes);
    Limit(const Limit&) = delete;
    Limit& operator=(const Limit&) = delete;
    ~Limit();

private:
    std::size_t previous_;
};

}  // namespace core_base::testing::short_memory
