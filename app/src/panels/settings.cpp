/*
 * Turns an error into a failed status whose text is the caller's context, a colon and the error's
 * chain.
 */
#include "quorvel_app/panels/settings.hpp"

#include <string>

namespace quorvel_app::panels::settings {

void fail(status::Status& status, std::string_view context, const core_base::error::Error& error) {
    std::string text(context);
    text += ": ";
    text += core_base::error::chain(error);
    status = status::Status::Failed{std::move(text)};
}

}  // namespace quorvel_app::panels::settings
