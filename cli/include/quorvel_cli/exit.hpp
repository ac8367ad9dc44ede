#pragma once
// How a run ends: the verdict of a sub-command that did its work, the cancel flag
// that Ctrl-C raises, the marker of a run stopped by it, and the exit statuses the
// program turns all of these into.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "core_base/error.hpp"

namespace quorvel_cli::exit {

// The success value of every sub-command's run.
enum class RunVerdict : std::uint8_t {
    Clean,    // did its work and found nothing to complain about: 0
    Unclean,  // --strict is set and the result is not clean: 3
    Failed,   // a batch finished but at least one model failed: 4
};

inline constexpr int SUCCESS = 0;
inline constexpr int FAILURE = 1;
inline constexpr int USAGE = 2;
inline constexpr int UNCLEAN = 3;
inline constexpr int BATCH_FAILED = 4;
inline constexpr int INTERRUPTED = 130;

[[nodiscard]] int status(RunVerdict verdict);

// The outcome of a run: a verdict, or an error with its chain of contexts.
using RunResult = std::expected<RunVerdict, core_base::error::SharedError>;

// One atomic boolean shared between the entry, the Ctrl-C watcher and the running
// sub-command. False at start; raised once by the first Ctrl-C and never cleared.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

[[nodiscard]] CancelFlag make_cancel_flag();

// The marker of a run stopped because the cancel flag was raised: "cancelled",
// debug form "Cancelled", no cause. It is the base layer's marker of work stopped on
// request, so an engine step that stops on the flag and a command step that notices
// it raise the same type.
using Cancelled = core_base::error::Cancelled;

// True when any link of the chain, the outermost included, is a `Cancelled` marker.
// Decided by type, never by message text.
[[nodiscard]] bool is_cancelled(const core_base::error::Error& error);

// A leaf error holding one message of the program's own.
class Message final : public core_base::error::Error {
public:
    explicit Message(std::string text) : text_(std::move(text)) {}
    [[nodiscard]] std::string message() const override { return text_; }
    [[nodiscard]] std::string debug() const override;

private:
    std::string text_;
};

// A `Message`, shared as a run's error.
[[nodiscard]] inline core_base::error::SharedError message(std::string text) {
    return std::make_shared<const Message>(std::move(text));
}

// A `Cancelled` marker, shared as a run's error.
[[nodiscard]] inline core_base::error::SharedError cancelled() { return std::make_shared<const Cancelled>(); }

}  // namespace quorvel_cli::exit
