#pragma once
// Starting a background job's thread.
//
// A job thread is detached at once and never joined: it owns its request, the
// sending end of its channel and its own reference to the cancel flag, and ends by
// itself after sending its outcome. The program may exit while job threads still
// run; they hold only shared, owned data.

#include <functional>

namespace quorvel_app::job {

// Runs `work` on a new detached thread (default stack size, no name). Returns false
// when the system refuses the thread: `work`, and everything it owns (such as the
// job's sending end), is then destroyed at once on the calling thread, so the job's
// next poll finds its channel disconnected and reports the job's "stopped without
// finishing" text.
[[nodiscard]] bool detached(std::move_only_function<void()> work);

}  // namespace quorvel_app::job
