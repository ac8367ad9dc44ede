/*
 * Reports the current TBB arena's concurrency, but at least one.
 */
#include "core_base/pool.hpp"

#include <tbb/task_arena.h>

#include <algorithm>

namespace core_base::pool {

int threads() { return std::max(1, tbb::this_task_arena::max_concurrency()); }

}  // namespace core_base::pool
