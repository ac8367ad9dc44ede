#pragma once
// The one error of every printer-link operation: a failure of the SDCP client, a
// failure of the PrusaLink client, or a pause, resume or stop asked of a PrusaLink
// printer that has no job.
//
//   Sdcp   {SdcpError}       the SdcpError's own message
//   Prusa  {PrusaLinkError}  the PrusaLinkError's own message
//   Idle   {printer}         "{printer} is not printing anything"
//
// The two wrapping cases are transparent: `message()` and `source()` are those of the
// wrapped error, so an error chain shows the wrapped sentence right after the caller's
// context and then the wrapped error's own cause, with no line for SendError. Because
// of that, core_base::error::find never meets the wrapped SdcpError or PrusaLinkError
// itself: callers look at them with `get<>()` (or `is_cancelled()`). The debug form
// names the case: `Sdcp(TimedOut { ... })`, `Idle { printer: "10.0.0.5" }`.
//
// The value is plain data, copied freely and safe to move between threads.

#include <string>
#include <utility>
#include <variant>

#include "core_base/error.hpp"
#include "net_prusalink/error.hpp"
#include "net_sdcp/error.hpp"

namespace printer_link::error {

class SendError final : public core_base::error::Error {
public:
    // Pause, resume or stop asked of a PrusaLink printer without a job; the link's host.
    struct Idle {
        std::string printer;
    };

    using Variant = std::variant<net_sdcp::error::SdcpError, net_prusalink::error::PrusaLinkError, Idle>;

    // Implicit, so that a client's error converts where a SendError is expected.
    SendError(net_sdcp::error::SdcpError e) : variant_(std::move(e)) {}            // NOLINT
    SendError(net_prusalink::error::PrusaLinkError e) : variant_(std::move(e)) {}  // NOLINT
    SendError(Idle e) : variant_(std::move(e)) {}                                  // NOLINT

    [[nodiscard]] const Variant& variant() const { return variant_; }
    // The case V (SdcpError, PrusaLinkError or Idle) when this error holds it, else nullptr.
    template <class V>
    [[nodiscard]] const V* get() const {
        return std::get_if<V>(&variant_);
    }
    template <class V>
    [[nodiscard]] bool is() const {
        return std::holds_alternative<V>(variant_);
    }

    // True when the wrapped error is the SDCP or the PrusaLink client's `Cancelled`:
    // the caller's cancel check stopped the operation.
    [[nodiscard]] bool is_cancelled() const;

    // True when the failure comes down to the operating system's "host unreachable" or
    // "network unreachable" (EHOSTUNREACH, ENETUNREACH), found only in: SdcpError::Io;
    // SdcpError::Socket holding the WebSocket client's Io case; SdcpError::Transport
    // holding the HTTP client's Curl case; PrusaLinkError::Io; PrusaLinkError::Transport
    // holding the HTTP client's Curl case. False for everything else: a refused
    // connection, a time-out, Idle.
    [[nodiscard]] bool is_unreachable() const;

    [[nodiscard]] std::string message() const override;
    [[nodiscard]] std::string debug() const override;
    [[nodiscard]] const core_base::error::Error* source() const override;

private:
    Variant variant_;
};

}  // namespace printer_link::error
