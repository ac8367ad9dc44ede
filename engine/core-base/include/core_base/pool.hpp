#pragma once
// The worker pool of the calling thread is the current oneTBB task arena: engine code
// starts no threads of its own and runs tbb::parallel_for in the caller's arena.

namespace core_base::pool {

// How many threads the pool of the calling thread runs loops on (at least 1).
[[nodiscard]] int threads();

}  // namespace core_base::pool
