#pragma once
// The worker pools of background jobs and the observers that jobs hand to the
// engine's sliced-file pipeline.
//
// A job runs on a detached thread of its own (job/spawn.hpp). A job that builds a
// pool sizes it with `worker_count` (one thread fewer than the cores this process may
// use, so that the UI thread keeps one, and never fewer than 1), builds it with
// `thread_pool` and hands its work to `Pool::execute`: the job thread enters the
// pool's oneTBB arena and waits there until the work returns, and every parallel loop
// of the engine inside the work runs on that arena's threads. Each job has a pool of
// its own; several jobs may run at once, each in its own arena. The import and repair
// jobs build no pool and run the engine's loops in oneTBB's default arena.
//
// A pool that cannot be built is one error for every job, slicing or not: "cannot
// start the slicing threads", with what oneTBB or the system said as its cause. So
// that tests can reach that road, pools are made through an `ArenaMaker`; jobs take
// one in their request (the real `make_arena` by default) and tests hand one that
// fails.
//
// `Worker` and `Cancel` are the two pipeline observers of the jobs: `Worker` (the
// slicing job) reports written layers as progress and stops when the job's cancel
// flag is raised; `Cancel` (the measuring job) only stops. Both borrow what they
// refer to for one write or measure and own nothing. The pipeline calls them on the
// thread that drives its work, one call at a time.
//
// Nothing here keeps state between calls; nothing here starts a thread except the
// arena's own workers, which oneTBB starts and shares.

#include <tbb/task_arena.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "core_base/error.hpp"
#include "core_pipeline/write.hpp"
#include "quorvel_app/job/cancel.hpp"
#include "quorvel_app/job/progress.hpp"

namespace quorvel_app::job::pipeline {

// A worker pool that could not be built.
//
//   PoolError {source}   "cannot start the slicing threads"
//
// The same message for every job, whatever its work; the cause is what the arena
// or the system reported.
class PoolError final : public core_base::error::Error {
public:
    explicit PoolError(core_base::error::SharedError cause) : cause_(std::move(cause)) {}

    // "cannot start the slicing threads".
    [[nodiscard]] std::string message() const override;
    // `PoolError { source: Os { code: 11, message: "..." } }`.
    [[nodiscard]] std::string debug() const override;
    // Why the pool could not be built (never nullptr for a pool built by `thread_pool`).
    [[nodiscard]] const core_base::error::Error* source() const override { return cause_.get(); }

private:
    core_base::error::SharedError cause_;
};

// Builds the oneTBB arena of a pool with `threads` (at least 1) threads, ready to
// run, or says why it could not. Never throws.
using ArenaMaker =
    std::function<std::expected<std::unique_ptr<tbb::task_arena>, core_base::error::SharedError>(int threads)>;

// The real maker: a `tbb::task_arena` of `threads` threads (one slot kept for the
// thread that enters it), with oneTBB's default stack size, no thread names, no
// observers of its own, initialised at once so that a failure shows here and not at
// the first use. A failure of the system (thread or memory) becomes an `IoError`
// cause; nothing escapes as an exception.
[[nodiscard]] std::expected<std::unique_ptr<tbb::task_arena>, core_base::error::SharedError> make_arena(int threads);

// One job's worker pool: owns one oneTBB arena. Move-only; a moved-from pool must not
// be used. Dropping it shuts the arena down: work that is running finishes first (the
// pool is only dropped once `execute` has returned), and the arena's threads go back
// to oneTBB's shared workers.
class Pool {
public:
    explicit Pool(std::unique_ptr<tbb::task_arena> arena) : arena_(std::move(arena)) {}

    // The number of threads the pool runs loops on, the calling thread included.
    [[nodiscard]] int threads() const { return arena_->max_concurrency(); }

    // Runs `work()` inside the pool and returns its value: the calling thread (the job
    // thread) joins the arena and does not return before the work has; the engine's
    // parallel loops inside run on the pool's threads, and
    // `tbb::this_task_arena::max_concurrency()` there answers `threads()`. `work` must
    // not throw.
    template <class F>
    auto execute(F&& work) -> decltype(work()) {
        return arena_->execute(std::forward<F>(work));
    }

private:
    std::unique_ptr<tbb::task_arena> arena_;
};

// A pool of max(threads, 1) threads, made by `make` (the real arena by default);
// counts above what the arena takes (`INT_MAX`) are saturated. On failure a
// `PoolError` carrying the maker's error as its cause.
[[nodiscard]] std::expected<Pool, PoolError> thread_pool(unsigned threads, const ArenaMaker& make = make_arena);

// The worker-thread count of a job's pool from the available parallelism `n` (the
// cores this process may run on): n − 1, so that one is left to the UI thread; 1
// when n is 1 (or 0) or when it could not be read (nothing).
[[nodiscard]] unsigned worker_count(std::optional<unsigned> available);

// The available parallelism of this process: the number of CPUs in its affinity
// mask (`sched_getaffinity`, with a mask grown as needed on machines with very many
// CPUs); nothing when the mask cannot be read or is empty. Reads the system on every
// call.
[[nodiscard]] std::optional<unsigned> available_parallelism();

// Steps 1 to 3 of a pooled job's thread in one call: builds a pool of `workers`
// threads with `make` and runs `work()` in it while the calling thread waits.
// Returns the work's value, or the pool's error when the pool could not be built
// (the work then never runs). The pool is dropped before this returns.
template <class F>
[[nodiscard]] auto in_pool(unsigned workers, F&& work, const ArenaMaker& make = make_arena)
    -> std::expected<decltype(work()), PoolError> {
    auto pool = thread_pool(workers, make);
    if (!pool) return std::unexpected(std::move(pool).error());
    if constexpr (std::is_void_v<decltype(work())>) {
        pool->execute(std::forward<F>(work));
        return {};
    } else {
        return pool->execute(std::forward<F>(work));
    }
}

// Where the slicing job's progress messages go: sends one over the job's channel,
// ignoring a receiver that is gone. Called from whichever thread drives the write.
using ProgressSink = std::function<void(Progress)>;

// The slicing job's observer: each written group of layers becomes a `Layers`
// progress message; the write stops once the job's cancel flag is raised. Borrows the
// flag and the sink for one write; both must outlive it.
class Worker final : public core_pipeline::write::Observer {
public:
    Worker(const CancelFlag& cancel, const ProgressSink& progress) : cancel_(cancel), progress_(progress) {}

    // Nothing: a cut window is not reported.
    void window(const core_slicer::sliced::Sliced& /*sliced*/) override {}
    // Sends `Layers{done, total}` through the sink.
    void layers(std::uint64_t done, std::uint64_t total) override { progress_(Progress{Layers{done, total}}); }
    // Whether the job's cancel flag is raised.
    bool cancelled() override { return cancel_.raised(); }

private:
    const CancelFlag& cancel_;
    const ProgressSink& progress_;
};

// The measuring job's observer: only answers whether to stop (the cancel flag is
// raised); reports nothing. Borrows the flag, which must outlive it.
class Cancel final : public core_pipeline::write::Observer {
public:
    explicit Cancel(const CancelFlag& cancel) : cancel_(cancel) {}

    void window(const core_slicer::sliced::Sliced& /*sliced*/) override {}
    void layers(std::uint64_t /*done*/, std::uint64_t /*total*/) override {}
    // Whether the flag is raised.
    bool cancelled() override { return cancel_.raised(); }

private:
    const CancelFlag& cancel_;
};

}  // namespace quorvel_app::job::pipeline
