/*
 * Answers questions about a SendError by trying the SDCP case, then the PrusaLink case, and
 * treating the rest as Idle. Text, cause and cancellation are passed on from the wrapped error.
 * For reachability, helpers first reduce the wrapped error to one errno, with 0 standing for no
 * usable code, and a single comparison then decides.
 */
#include "printer_link/error.hpp"

#include <cerrno>

#include "core_base/text.hpp"
#include "net_http/error.hpp"
#include "net_sdcp/websocket.hpp"

namespace printer_link::error {

namespace {

using net_http::error::HttpError;
using net_prusalink::error::PrusaLinkError;
using net_sdcp::error::SdcpError;

// The helpers' 0 matches neither constant, so an error without a code counts as not unreachable.
bool unreachable_errno(int code) { return code == EHOSTUNREACH || code == ENETUNREACH; }

// The errno of an HTTP client error, only for its Curl (I/O) case.
int http_errno(const core_base::error::Error* e) {
    // The cast gives null for a null pointer as well as for another error type, so both end as 0.
    const auto* http = dynamic_cast<const HttpError*>(e);
    if (http == nullptr || http->kind() != HttpError::Kind::Curl) return 0;
    return http->os_errno();
}

int sdcp_errno(const SdcpError& e) {
    if (const auto* io = e.get<SdcpError::Io>()) return io->source.code().value();
    if (const auto* socket = e.get<SdcpError::Socket>()) {
        // The socket error holds its cause through a base pointer, so the concrete type has to be
        // tested before its kind can be read.
        const auto* ws = dynamic_cast<const net_sdcp::websocket::Error*>(socket->source.get());
        if (ws == nullptr || ws->kind() != net_sdcp::websocket::Error::Kind::Io) return 0;
        return ws->os_error();
    }
    if (const auto* transport = e.get<SdcpError::Transport>()) return http_errno(transport->source.get());
    return 0;
}

int prusa_errno(const PrusaLinkError& e) {
    if (const auto* io = e.get<PrusaLinkError::Io>()) return io->source.code().value();
    // Here the cause is a member object, not a pointer as in the SDCP error, hence the address.
    if (const auto* transport = e.get<PrusaLinkError::Transport>()) return http_errno(&transport->source);
    return 0;
}

}  // namespace

bool SendError::is_cancelled() const {
    if (const auto* s = get<SdcpError>()) return s->is<SdcpError::Cancelled>();
    if (const auto* p = get<PrusaLinkError>()) return p->is<PrusaLinkError::Cancelled>();
    return false;
}

bool SendError::is_unreachable() const {
    if (const auto* s = get<SdcpError>()) return unreachable_errno(sdcp_errno(*s));
    if (const auto* p = get<PrusaLinkError>()) return unreachable_errno(prusa_errno(*p));
    return false;
}

std::string SendError::message() const {
    if (const auto* s = get<SdcpError>()) return s->message();
    if (const auto* p = get<PrusaLinkError>()) return p->message();
    // Idle is what remains after the two tests; a case added to Variant needs its own test above,
    // or this get would throw.
    return std::get<Idle>(variant_).printer + " is not printing anything";
}

std::string SendError::debug() const {
    if (const auto* s = get<SdcpError>()) return core_base::error::debug_tuple("Sdcp", s->debug());
    if (const auto* p = get<PrusaLinkError>()) return core_base::error::debug_tuple("Prusa", p->debug());
    const auto& idle = std::get<Idle>(variant_);
    return core_base::error::DebugStruct("Idle").field("printer", core_base::text::debug_quoted(idle.printer)).finish();
}

const core_base::error::Error* SendError::source() const {
    // Skips the wrapped error itself: `message()` already gives its sentence, so returning it here
    // would show that sentence twice in a chain.
    if (const auto* s = get<SdcpError>()) return s->source();
    if (const auto* p = get<PrusaLinkError>()) return p->source();
    return nullptr;
}

}  // namespace printer_link::error
