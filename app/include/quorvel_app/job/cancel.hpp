#pragma once
// Stopping a background job: the shared cancel flag and the job handle that raises
// it.
//
// A `CancelFlag` is one atomic truth value shared by every copy: the UI side raises
// it, the job reads it between steps (and hands `keep_going` to engine operations
// that take "go on?" callbacks) and stops promptly once it is raised. A flag is
// never lowered again.
//
// A `Handle` is the UI side's ownership of one running job: dropping it (or
// assigning another job over it) raises the job's flag and then waits for the
// job's thread to end, so no job thread outlives the handle that started it. The
// wait is short only because jobs watch their flag: a job must check it at least
// between its steps.

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

namespace quorvel_app::job {

class CancelFlag {
public:
    // A fresh flag, not raised.
    CancelFlag() : flag_(std::make_shared<std::atomic<bool>>(false)) {}

    // Raises the flag for every copy. Any thread; idempotent.
    void raise() const { flag_->store(true, std::memory_order_release); }
    // Whether any copy has raised it. Any thread.
    [[nodiscard]] bool raised() const { return flag_->load(std::memory_order_acquire); }

    // A callback answering "go on?" (true until the flag is raised), for the
    // engine's long operations. It shares the flag.
    [[nodiscard]] std::function<bool()> keep_going() const {
        return [flag = flag_] { return !flag->load(std::memory_order_acquire); };
    }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

class Handle {
public:
    // No job.
    Handle() = default;
    // Owns `thread` (which may be empty) and the job's `flag`.
    explicit Handle(CancelFlag flag, std::thread thread = {})
        : flag_(std::move(flag)), holds_(true), thread_(std::move(thread)) {}

    // Starts `work(flag)` on a thread of its own with a fresh flag. `work` owns what
    // it captures; it reports over its own channel.
    template <class F>
    static Handle start(F&& work) {
        CancelFlag flag;
        std::thread thread([flag, work = std::forward<F>(work)]() mutable { work(flag); });
        return Handle(std::move(flag), std::move(thread));
    }

    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept
        : flag_(other.flag_), holds_(std::exchange(other.holds_, false)), thread_(std::move(other.thread_)) {}
    // Stops the job held so far (raise, then wait), then takes over `other`'s.
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            stop();
            flag_ = other.flag_;
            holds_ = std::exchange(other.holds_, false);
            thread_ = std::move(other.thread_);
        }
        return *this;
    }
    ~Handle() { stop(); }

    // Raises the job's flag without giving the handle up.
    void cancel() const {
        if (holds_) flag_.raise();
    }
    // The job's flag (a flag of no job for an empty handle).
    [[nodiscard]] CancelFlag flag() const { return flag_; }
    // Whether the handle holds a job.
    [[nodiscard]] bool holds_job() const { return holds_; }

private:
    void stop() {
        if (holds_) flag_.raise();
        if (thread_.joinable()) thread_.join();
        holds_ = false;
    }

    CancelFlag flag_;
    bool holds_ = false;
    std::thread thread_;
};

}  // namespace quorvel_app::job
