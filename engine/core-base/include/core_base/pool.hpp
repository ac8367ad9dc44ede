#pragma once
// The worker pool of the calling thread is the current oneTBB task arena: engine code
// starts no threads of its own and runs tbb::parallel_for in the caller's arena (the
// process-wide default arena when the caller is not itself a pool worker).

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <cstddef>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace core_base::pool {

// How many threads the pool of the calling thread runs loops on (at least 1).
[[nodiscard]] int threads();

// Runs `item(i)` for every i in [0, count) in parallel on the caller's pool; each
// answers a std::expected<T, E>. Without a failure the results come back in input
// order. The first failure to be recorded (in time) is kept in one slot behind a lock
// and raises a stop flag; items not yet started are then skipped, and that error is
// returned with no partial result. Which error wins may depend on the thread count;
// nothing else does.
template <class F>
[[nodiscard]] auto first_error(std::size_t count, F&& item)
    -> std::expected<std::vector<typename std::invoke_result_t<F&, std::size_t>::value_type>,
                     typename std::invoke_result_t<F&, std::size_t>::error_type> {
    using Answer = std::invoke_result_t<F&, std::size_t>;
    using T = typename Answer::value_type;
    using E = typename Answer::error_type;

    std::vector<std::optional<T>> kept(count);
    std::mutex lock;
    std::optional<E> failure;
    std::atomic<bool> stop{false};
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count), [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t i = range.begin(); i != range.end(); ++i) {
            if (stop.load(std::memory_order_acquire)) return;
            Answer answer = std::invoke(item, i);
            if (!answer) {
                const std::scoped_lock guard(lock);
                if (!failure) failure.emplace(std::move(answer).error());
                stop.store(true, std::memory_order_release);
                return;
            }
            kept[i].emplace(std::move(*answer));
        }
    });
    if (failure) return std::unexpected(std::move(*failure));
    std::vector<T> results;
    results.reserve(count);
    for (auto& k : kept) results.push_back(std::move(*k));
    return results;
}

}  // namespace core_base::pool
