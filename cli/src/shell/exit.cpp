/*
 * Maps a run's verdict to the process exit code and provides the shared cancel flag and the test
 * for a cancellation error.
 */
#include "quorvel_cli/exit.hpp"

#include "core_base/text.hpp"

namespace quorvel_cli::exit {

int status(RunVerdict verdict) {
    switch (verdict) {
        case RunVerdict::Clean: return SUCCESS;
        case RunVerdict::Unclean: return UNCLEAN;
        case RunVerdict::Failed: return BATCH_FAILED;
    }
    // A verdict outside the three enumerators counts as a general failure.
    return FAILURE;
}

CancelFlag make_cancel_flag() { return std::make_shared<std::atomic<bool>>(false); }

bool is_cancelled(const core_base::error::Error& error) {
    return core_base::error::find<Cancelled>(error) != nullptr;
}

std::string Message::debug() const { return core_base::error::debug_tuple("Message", core_base::text::debug_quoted(text_)); }

}  // namespace quorvel_cli::exit
