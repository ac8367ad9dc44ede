#pragma once
// The memory budget that the desktop program's hollowing and relief jobs and the
// command line's hollowing hand the volume operations: 1.5 GiB.

#include <cstdint>

namespace core_volume::build {

// 1.5 GiB = 1,610,612,736 bytes; reported as 1536 MB.
inline constexpr std::uint64_t MEMORY_BUDGET_BYTES = 1'610'612'736;

}  // namespace core_volume::build
