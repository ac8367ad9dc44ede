#pragma once
// The allocation counters of a benchmark program linked with `bench_counted`: bytes
// asked of operator new and the number of calls, since the program started.

#include <cstdint>

namespace bench {

[[nodiscard]] std::uint64_t allocated_bytes();
[[nodiscard]] std::uint64_t allocations();

}  // namespace bench
