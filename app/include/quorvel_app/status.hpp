#pragma once
// The status line: the one place where every operation the user starts, and every
// background job whose outcome the frame loop takes, reports how it went.
//
// There is exactly one status value, owned by the application state and touched only
// by the UI thread. Writing a value replaces the old one, so within a frame the last
// report wins. Background threads never write it: they send a value or an owned
// failure text over their channel, and the frame loop writes the status when it
// takes the answer.
//
// The value has four forms, in this order: `Idle` (nothing to report, the initial
// value), `Message` (one text), `Readings` (a text followed by reading lines that
// compare a result with the previous one) and `Failed` (the whole error chain as one
// text). The status owns its texts.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core_base/error.hpp"

namespace quorvel_app::status {

// How a reading compares with the earlier one. One byte; the values are fixed.
enum class Trend : std::uint8_t {
    Same = 0,    // reads the same as before, or there is no earlier value
    Lower = 1,   // lower than the earlier value
    Higher = 2,  // higher than the earlier value
};

// One reading line: its text, already formatted with its unit ("1.25 ml of
// supports"), and its trend.
struct Reading {
    std::string text;
    Trend trend = Trend::Same;

    friend bool operator==(const Reading&, const Reading&) = default;
};

namespace detail {

// The error behind an outcome's error value: an error object itself, or a shared or
// owning pointer to one.
template <class E>
const core_base::error::Error& error_of(const E& e) {
    if constexpr (std::is_base_of_v<core_base::error::Error, E>) {
        return e;
    } else {
        return *e;
    }
}

}  // namespace detail

class Status {
public:
    struct Idle {
        friend bool operator==(const Idle&, const Idle&) = default;
    };
    struct Message {
        std::string text;
        friend bool operator==(const Message&, const Message&) = default;
    };
    struct Readings {
        std::string text;
        std::vector<Reading> lines;
        friend bool operator==(const Readings&, const Readings&) = default;
    };
    struct Failed {
        std::string text;
        friend bool operator==(const Failed&, const Failed&) = default;
    };

    using Form = std::variant<Idle, Message, Readings, Failed>;

    Status() = default;
    // Implicit, so that any form converts where a status is expected.
    Status(Idle v) : form_(v) {}                 // NOLINT
    Status(Message v) : form_(std::move(v)) {}   // NOLINT
    Status(Readings v) : form_(std::move(v)) {}  // NOLINT
    Status(Failed v) : form_(std::move(v)) {}    // NOLINT

    // `Failed` with the error's chain, outermost context first and root cause last,
    // each element in its display form (its message alone), joined by ": ". A chain
    // of one error gives its message unchanged. Control characters are shown escaped
    // (`core_base::display::shown`). The error is only read.
    [[nodiscard]] static Status failed(const core_base::error::Error& error);

    // Turns an operation's outcome into the status. On a value the status becomes a
    // `Message` holding exactly `text` (an empty text gives an empty message) and the
    // value is returned; on an error it becomes the failure of `failed`, the error is
    // dropped and nothing is returned. E is an error type, or a pointer (shared or
    // owning) to one.
    template <class T, class E>
        requires(!std::is_void_v<T>)
    std::optional<T> report(std::string_view text, std::expected<T, E> outcome) {
        if (outcome.has_value()) {
            form_ = Message{std::string(text)};
            return std::optional<T>(std::move(*outcome));
        }
        *this = failed(detail::error_of(outcome.error()));
        return std::nullopt;
    }

    // The same for an operation without a value: true when it succeeded (the status
    // is then the message), false when it failed (the status is the failure).
    template <class E>
    bool report(std::string_view text, std::expected<void, E> outcome) {
        if (outcome.has_value()) {
            form_ = Message{std::string(text)};
            return true;
        }
        *this = failed(detail::error_of(outcome.error()));
        return false;
    }

    [[nodiscard]] const Form& form() const { return form_; }
    // The form F when the status holds it, else nullptr.
    template <class F>
    [[nodiscard]] const F* get() const {
        return std::get_if<F>(&form_);
    }
    [[nodiscard]] bool idle() const { return std::holds_alternative<Idle>(form_); }

    // The status line's text: the message, the heading of a message with readings, or
    // the failure text; empty when idle.
    [[nodiscard]] std::string_view text() const;

    friend bool operator==(const Status&, const Status&) = default;

private:
    Form form_;
};

}  // namespace quorvel_app::status
