#pragma once
// What the settings and machines windows hand to the status line: the outcome of an
// operation they ran (a profile deleted, saved or renamed), reported under a context
// that says what was being done.
//
// A failure becomes the status line's failed state, "{context}: {error chain}" (the
// error's message and those of the errors it wraps, outer first, joined by ": "); a
// success leaves the status line as it was, since the windows show their own results.
// UI thread only, like the status line itself.

#include <expected>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core_base/error.hpp"
#include "quorvel_app/status.hpp"

namespace quorvel_app::panels::settings {

// Puts "{context}: {chain of error}" into `status` as a failure. The error is only read.
void fail(status::Status& status, std::string_view context, const core_base::error::Error& error);

// The outcome of an operation with a value: the value on success (the status line
// untouched); on an error the failure as `fail` writes it, and nothing. E is an error
// type, or a pointer (shared or owning) to one.
template <class T, class E>
    requires(!std::is_void_v<T>)
std::optional<T> report(status::Status& status, std::string_view context, std::expected<T, E> result) {
    if (result.has_value()) return std::optional<T>(std::move(*result));
    fail(status, context, status::detail::error_of(result.error()));
    return std::nullopt;
}

// The same for an operation without a value: true on success, false after writing the
// failure.
template <class E>
bool report(status::Status& status, std::string_view context, const std::expected<void, E>& result) {
    if (result.has_value()) return true;
    fail(status, context, status::detail::error_of(result.error()));
    return false;
}

}  // namespace quorvel_app::panels::settings
