/*
 * Checks how SendError presents the errors of the two clients: its message and cause are those of
 * the wrapped error, and it can tell a cancel and an unreachable host apart from other failures.
 * Most cases build errors by hand from errno values. The last two tests get them from real
 * connection attempts, one to an address that refuses and one inside a network namespace whose
 * routes are set up for the purpose.
 */
#include "printer_link/error.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>  // the peers use std::strerror
#include <string>
#include <system_error>
#include <vector>

#include "../../net-sdcp/tests/peers.hpp"
#include "core_base/error.hpp"
#include "net_http/error.hpp"
#include "net_prusalink/status.hpp"
#include "net_sdcp/control.hpp"
#include "net_sdcp/websocket.hpp"

namespace {

using core_base::error::IoError;
using net_http::error::HttpError;
using net_prusalink::error::PrusaLinkError;
using net_sdcp::error::SdcpError;
using printer_link::error::SendError;
using namespace std::chrono_literals;

// The system category makes the code an errno value, as in an error from a real system call.
IoError os(int code) { return IoError(std::error_code(code, std::system_category())); }

// Returning the client's error as a SendError also shows that the conversion is implicit, which
// the error returns in wire.cpp use.
SendError S(SdcpError e) { return e; }
SendError P(PrusaLinkError e) { return e; }

// Takes kind and code apart, so a case can keep the same errno and change only the kind.
SdcpError socket_error(net_sdcp::websocket::Error::Kind kind, int code) {
    return SdcpError::Socket{core_base::error::share(net_sdcp::websocket::Error(kind, "x", os(code)))};
}

TEST(PrinterSendError, WrappedErrorsAreTransparent) {
    const SendError timed_out = S(SdcpError::TimedOut{"the printer's reply", 8});
    EXPECT_EQ(timed_out.message(), "the printer's reply timed out after 8 s");
    // A timeout has no cause beneath it, and the wrapper must not offer the wrapped error as one.
    EXPECT_EQ(timed_out.source(), nullptr);
    // Unlike the message, the debug text does name the client the error came from.
    EXPECT_EQ(timed_out.debug(), "Sdcp(" + SdcpError(SdcpError::TimedOut{"the printer's reply", 8}).debug() + ")");

    // The wrapped error's cause follows the context directly: no line of its own.
    const SendError io = S(SdcpError::Io{os(ECONNREFUSED)});
    const core_base::error::Context ctx("cannot ask Lab what it is doing", io);
    const auto lines = core_base::error::chain_messages(ctx);
    // The context, the client's message and the system's message make three. If SendError added
    // itself to the chain there would be a fourth line that repeats one of them.
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_EQ(lines[1], "network call failed");
    EXPECT_EQ(lines[2], os(ECONNREFUSED).message());

    const SendError refused = P(PrusaLinkError::Refused{409, "busy"});
    EXPECT_EQ(refused.message(), "the printer refused the request with HTTP 409: busy");
    EXPECT_TRUE(refused.debug().starts_with("Prusa(Refused"));

    const SendError idle = SendError::Idle{"10.0.0.5"};
    EXPECT_EQ(idle.message(), "10.0.0.5 is not printing anything");
    EXPECT_EQ(idle.source(), nullptr);
    EXPECT_EQ(idle.debug(), "Idle { printer: \"10.0.0.5\" }");
}

TEST(PrinterSendError, CancelledOfEitherClient) {
    EXPECT_TRUE(SendError(SdcpError::Cancelled{}).is_cancelled());
    EXPECT_TRUE(SendError(PrusaLinkError::Cancelled{}).is_cancelled());
    // A connection closed by the board ends the work too, but it is not a cancel.
    EXPECT_FALSE(SendError(SdcpError::BoardClosed{}).is_cancelled());
    EXPECT_FALSE(SendError(SendError::Idle{"x"}).is_cancelled());
}

TEST(PrinterSendError, UnreachableOnlyWhereTheSystemErrorIsLookedFor) {
    using WsKind = net_sdcp::websocket::Error::Kind;
    // The name is printed when a case fails, as all cases share one expectation in a loop.
    struct Case {
        std::string name;
        SendError error;
        bool unreachable;
    };
    // Two things must hold: the errno is EHOSTUNREACH or ENETUNREACH, and it sits in a wrapper
    // where it is looked for. So ECONNREFUSED fails in a place that counts, and EHOSTUNREACH fails
    // inside a Closed websocket error or a BadHost.
    const std::vector<Case> cases{
        {"sdcp io, host", S(SdcpError::Io{os(EHOSTUNREACH)}), true},
        {"sdcp io, network", S(SdcpError::Io{os(ENETUNREACH)}), true},
        {"sdcp io, refused", S(SdcpError::Io{os(ECONNREFUSED)}), false},
        {"sdcp io, timed out", S(SdcpError::Io{os(ETIMEDOUT)}), false},
        {"websocket io case", S(socket_error(WsKind::Io, EHOSTUNREACH)), true},
        {"websocket other case", S(socket_error(WsKind::Closed, EHOSTUNREACH)), false},
        {"http curl case", S(SdcpError::Transport{core_base::error::share(HttpError::curl(7, ENETUNREACH))}), true},
        {"http file case", S(SdcpError::Transport{core_base::error::share(HttpError::file(os(ENETUNREACH)))}), false},
        {"sdcp timed out", S(SdcpError::TimedOut{"the control handshake", 5}), false},
        {"prusa io", P(PrusaLinkError::Io{os(EHOSTUNREACH)}), true},
        {"prusa transport", P(PrusaLinkError::Transport{HttpError::curl(7, EHOSTUNREACH)}), true},
        {"prusa transport refused", P(PrusaLinkError::Transport{HttpError::curl(7, ECONNREFUSED)}), false},
        {"prusa bad host", P(PrusaLinkError::BadHost{HttpError::curl(7, EHOSTUNREACH)}), false},
        {"idle", SendError::Idle{"10.0.0.5"}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.error.is_unreachable(), c.unreachable) << c.name;
}

net_sdcp::printer::Printer board_at(const std::string& address) {
    net_sdcp::printer::Printer p;
    p.name = "Lab";
    // The parse result is used without a check, so callers must pass a valid address.
    p.address = *net_sdcp::printer::Address::parse(address);
    p.mainboard_id = "MB1";
    p.transport = net_sdcp::printer::Transport::WebSocket;
    return p;
}

net_prusalink::timings::Timings quick_http() {
    net_prusalink::timings::Timings t;
    // Bounds each call, so an address that stays silent cannot hold up the tests for long.
    t.call = 2000ms;
    return t;
}

TEST(PrinterSendError, ARefusedConnectionIsNotUnreachable) {
    // The claim provides an address for port 3030, where both clients connect below and are
    // refused.
    auto claim = peers::Claim::take({{3030, SOCK_STREAM}});
    ASSERT_TRUE(claim);
    auto ws = net_sdcp::control::Control::connect(board_at(claim->text()), 1000ms);
    ASSERT_FALSE(ws);
    // A refusal means that the host answered, so it must not count as unreachable. The SendError
    // is made from a copy, which leaves the original for the debug text.
    EXPECT_FALSE(SendError(ws.error()).is_unreachable()) << ws.error().debug();
    auto http = net_prusalink::status::status(net_prusalink::link::Link::api_key(claim->text() + ":3030", "k"),
                                              quick_http());
    ASSERT_FALSE(http);
    EXPECT_FALSE(SendError(http.error()).is_unreachable()) << http.error().debug();
}

// One WebSocket connect and one PrusaLink request to `address`; "" when both are
// unreachable.
std::string both_unreachable(const std::string& address) {
    // Failures are returned as text instead of asserted, because this runs inside the namespace
    // callback, which reports by its return value.
    auto ws = net_sdcp::control::Control::connect(board_at(address), 1000ms);
    if (ws) return "the control connection to " + address + " opened";
    if (!SendError(ws.error()).is_unreachable()) return "websocket to " + address + ": " + ws.error().debug();
    auto http = net_prusalink::status::status(net_prusalink::link::Link::api_key(address, "k"), quick_http());
    if (http) return "the status of " + address + " came";
    if (!SendError(http.error()).is_unreachable()) return "prusalink to " + address + ": " + http.error().debug();
    return {};
}

TEST(PrinterSendErrorNamespace, NoRouteAndAnUnreachableRouteAreUnreachable) {
    // The tool is looked up before the namespace is entered, and the callback then runs it by this
    // path.
    const std::string ip = peers::tool("ip", "iproute2");
    ASSERT_FALSE(ip.empty());
    // An empty string from the callback means success; any other text says which step failed.
    // Without the veth pair, the namespace starts with no route to the addresses used here.
    const auto r = peers::in_namespace({.veth = false}, [&]() -> std::string {
        // No route at all: network unreachable.
        if (auto e = both_unreachable("10.1.2.3"); !e.empty()) return e;
        // A route that says so: host unreachable.
        if (peers::run({ip, "route", "add", "unreachable", "10.7.0.0/24"}).status != 0) return "ip route add failed";
        if (auto e = both_unreachable("10.7.0.5"); !e.empty()) return e;
        // is_unreachable accepts either errno, so this extra connection makes sure that the route
        // gave EHOSTUNREACH and not the missing-route error again. An opened connection or an
        // error of another type leaves `io` null and fails as well.
        auto ws = net_sdcp::control::Control::connect(board_at("10.7.0.5"), 1000ms);
        const auto* io = ws ? nullptr : ws.error().get<SdcpError::Io>();
        if (io == nullptr || io->source.code().value() != EHOSTUNREACH) return "not EHOSTUNREACH behind the route";
        return {};
    });
    // Making a namespace may not be permitted on a machine, which says nothing about the code, so
    // this comes before the result is judged.
    if (r.skipped) GTEST_SKIP() << "no network namespace could be made here: " << r.message;
    EXPECT_TRUE(r.ok) << r.message;
}

}  // namespace
