// Detached job threads.

#include "quorvel_app/job/spawn.hpp"

#include <system_error>
#include <thread>
#include <utility>

namespace quorvel_app::job {

bool detached(std::move_only_function<void()> work) {
    try {
        std::thread thread([work = std::move(work)]() mutable { work(); });
        thread.detach();
        return true;
    } catch (const std::system_error&) {
        // The lambda (and with it `work`) was never started; it is destroyed here.
        return false;
    }
}

}  // namespace quorvel_app::job
