// Detached job threads.

#include "quorvel_app/job/spawn.hpp"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace quorvel_app::job {

namespace {

// The number of detached threads whose work has not returned. Never destroyed, so a
// thread ending during the process's exit still finds it.
struct Running {
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t count = 0;
};

Running& running() {
    static auto* const shared = new Running();
    return *shared;
}

}  // namespace

bool detached(std::move_only_function<void()> work) {
    Running& live = running();
    {
        const std::lock_guard lock(live.mutex);
        ++live.count;
    }
    const auto ended = [&live] {
        {
            const std::lock_guard lock(live.mutex);
            --live.count;
        }
        live.ended.notify_all();
    };
    try {
        std::thread thread([work = std::move(work), ended]() mutable {
            work();
            // What the work owned goes before the thread counts as ended.
            work = nullptr;
            ended();
        });
        thread.detach();
        return true;
    } catch (const std::system_error&) {
        // The lambda (and with it `work`) was never started; it is destroyed here.
        ended();
        return false;
    }
}

bool settle_detached(std::chrono::milliseconds most) {
    Running& live = running();
    std::unique_lock lock(live.mutex);
    return live.ended.wait_for(lock, most, [&live] { return live.count == 0; });
}

}  // namespace quorvel_app::job
