// Worker pools of background jobs: building the arena, sizing it, reading the cores
// this process may use.

#include "quorvel_app/job/pipeline.hpp"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <exception>
#include <new>
#include <system_error>

namespace quorvel_app::job::pipeline {

using core_base::error::DebugStruct;
using core_base::error::IoError;
using core_base::error::SharedError;

// The text is fixed and leaves the cause out; debug() adds it as a source field when there is one.
std::string PoolError::message() const { return "cannot start the slicing threads"; }

std::string PoolError::debug() const {
    DebugStruct d("PoolError");
    if (cause_) d.field("source", *cause_);
    return d.finish();
}

std::expected<std::unique_ptr<tbb::task_arena>, SharedError> make_arena(int threads) {
    // std::system_error and std::bad_alloc both derive from std::exception, so their handlers must
    // stand before the general one to be reached.
    try {
        auto arena = std::make_unique<tbb::task_arena>(std::max(threads, 1));
        // An arena otherwise sets itself up on first use; doing it here makes a failure surface
        // inside this try and come back as an error value.
        arena->initialize();
        return arena;
    } catch (const std::system_error& e) {
        return std::unexpected(core_base::error::share(IoError(e.code())));
    } catch (const std::bad_alloc&) {
        return std::unexpected(core_base::error::share(IoError(IoError::Kind::Other, "out of memory")));
    } catch (const std::exception& e) {
        return std::unexpected(core_base::error::share(IoError(IoError::Kind::Other, e.what())));
    } catch (...) {
        return std::unexpected(core_base::error::share(IoError(IoError::Kind::Other, "unknown failure")));
    }
}

std::expected<Pool, PoolError> thread_pool(unsigned threads, const ArenaMaker& make) {
    // Zero becomes 1, and 3000000000 becomes INT_MAX; unclamped, the cast to int would turn such a
    // count negative.
    const int wanted = static_cast<int>(std::clamp(threads, 1U, static_cast<unsigned>(INT_MAX)));
    auto arena = make(wanted);
    if (!arena) return std::unexpected(PoolError(std::move(arena).error()));
    return Pool(std::move(*arena));
}

// Gives one less than the count but never below 1: 8 gives 7, while 1, 0 and an unknown count give
// 1.
unsigned worker_count(std::optional<unsigned> available) {
    if (!available || *available <= 1) return 1;
    return *available - 1;
}

std::optional<unsigned> available_parallelism() {
    struct Free {
        void operator()(cpu_set_t* set) const { CPU_FREE(set); }
    };
    // The kernel refuses (EINVAL) a mask smaller than its own; grow until it fits.
    constexpr std::size_t kMostCpus = std::size_t{1} << 20;
    // The size doubles from CPU_SETSIZE up to kMostCpus, and an error other than EINVAL ends the
    // search at once.
    for (std::size_t cpus = CPU_SETSIZE; cpus <= kMostCpus; cpus *= 2) {
        const std::unique_ptr<cpu_set_t, Free> set(CPU_ALLOC(cpus));
        if (!set) return std::nullopt;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        // CPU_ALLOC does not clear the mask, and the _S macros take its size in bytes, not in
        // CPUs.
        CPU_ZERO_S(size, set.get());
        if (sched_getaffinity(0, size, set.get()) == 0) {
            const int count = CPU_COUNT_S(size, set.get());
            if (count <= 0) return std::nullopt;
            return static_cast<unsigned>(count);
        }
        if (errno != EINVAL) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace quorvel_app::job::pipeline
