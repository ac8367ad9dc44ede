#pragma once
// Starting a background job's thread.
//
// A job thread is detached at once and never joined: it owns its request, the
// sending end of its channel and its own reference to the cancel flag, and ends by
// itself after sending its outcome. Job threads hold only shared, owned data, but a
// thread still running while the process exits races the destruction of the
// libraries' globals (the log, the thread pools), so the programs give the threads a
// bounded time to end once the window is gone.

#include <chrono>
#include <functional>

namespace quorvel_app::job {

// Runs `work` on a new detached thread (default stack size, no name). Returns false
// when the system refuses the thread: `work`, and everything it owns (such as the
// job's sending end), is then destroyed at once on the calling thread, so the job's
// next poll finds its channel disconnected and reports the job's "stopped without
// finishing" text.
[[nodiscard]] bool detached(std::move_only_function<void()> work);

// Waits until every thread started by `detached` has ended, or `most` has passed.
// Returns whether none is left running. Meant for the end of a program, after the
// owners of the jobs (and so their cancel and stop flags) are gone.
bool settle_detached(std::chrono::milliseconds most);

}  // namespace quorvel_app::job
