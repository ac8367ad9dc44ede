/*
 * Opens the control connection to a board, sends it text and sorts what comes back into the state
 * a Control holds. A WebSocket printer is dialled directly; for any other transport a listener is
 * opened first, the board is told its port over UDP, and its connection is then served by our own
 * MQTT broker. After that `Link::send` and `pump` hide which road is in use: `pump` receives,
 * `take` classifies each message, and `pump` stores the status, attributes or reply. No thread is
 * started here, so held state goes stale until someone pumps again.
 */
#include "net_sdcp/control.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "core_base/error.hpp"
#include "core_base/log.hpp"
#include "core_base/text.hpp"
#include "net_sdcp/message.hpp"
#include "net_sdcp/posix.hpp"

namespace net_sdcp::control {

using core_base::record::Value;

// A command without arguments still carries a table, so its data is {} and not null.
Value to_value(const Empty& /*e*/) { return Value::make_table(); }

Value to_value(const StartPrint& s) {
    Value v = Value::make_table();
    v.set("Filename", Value::of(s.filename));
    v.set("StartLayer", Value::of(s.start_layer));
    return v;
}

// The list goes under the single key "Id", even for one task: ids "a" and "b" give
// {"Id":["a","b"]}, and no ids give an empty array.
Value to_value(const TaskIds& t) {
    Value ids = Value::make_array();
    for (const auto& id : t.ids) ids.array.push_back(Value::of(id));
    Value v = Value::make_table();
    v.set("Id", std::move(ids));
    return v;
}

// The switch travels as the number 1 or 0, not as a JSON boolean.
Value to_value(const VideoSwitch& s) {
    Value v = Value::make_table();
    v.set("Enable", Value::of(s.enable ? std::uint32_t{1} : std::uint32_t{0}));
    return v;
}

Value to_value(const ReportPeriod& r) {
    Value v = Value::make_table();
    v.set("TimePeriod", Value::of(r.time_period));
    return v;
}

using posix::Fd;
using posix::to_timeval;

namespace {

using core_base::error::IoError;
using error::SdcpError;
using Clock = std::chrono::steady_clock;

auto log() { return core_base::log::logger("net_sdcp::control"); }

// Reads errno, so it must be called before anything else that can change it. In a `return` it runs
// before the local `Fd` objects close their sockets, so their closing cannot replace the code.
SdcpError os_error() { return SdcpError::Io{IoError::last_os_error()}; }
SdcpError os_error(int err) { return SdcpError::Io{IoError(std::error_code(err, std::generic_category()))}; }

// The socket address of `address` at `port`: IPv4, or IPv6 with flow information and
// scope 0.
socklen_t socket_address(const printer::Address& address, std::uint16_t port, sockaddr_storage& out) {
    // Clearing the whole storage is what leaves the IPv6 flow information and scope at 0; neither
    // is set below.
    std::memset(&out, 0, sizeof out);
    const auto bytes = address.bytes();
    if (address.family() == printer::Address::Family::V4) {
        auto* in = reinterpret_cast<sockaddr_in*>(&out);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        // The address bytes are already in network order and are copied as they are; the port is a
        // host number and needs htons.
        std::memcpy(&in->sin_addr, bytes.data(), 4);
        return sizeof(sockaddr_in);
    }
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&out);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    std::memcpy(&in6->sin6_addr, bytes.data(), 16);
    // The length returned is that of the family's own structure, not of the storage; callers pass
    // it on to connect and sendto.
    return sizeof(sockaddr_in6);
}

// "127.0.0.5:3030", "[fe80::1]:3030".
std::string host_text(const printer::Address& address, std::uint16_t port) {
    // IPv6 text has colons of its own, so without the brackets the port could not be told from the
    // address.
    std::string host = address.family() == printer::Address::Family::V4 ? address.text() : "[" + address.text() + "]";
    return host + ":" + std::to_string(port);
}

bool set_blocking(int fd, bool blocking) {
    // The current flags are read first so that changing O_NONBLOCK leaves the others as they were.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    return ::fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) == 0;
}

// A TCP connection to `address` within `timeout`; the socket comes back blocking.
std::expected<int, SdcpError> connect_tcp(const sockaddr_storage& address, socklen_t length,
                                          std::chrono::milliseconds timeout) {
    // Non-blocking from the start: a blocking connect would wait as long as the system likes,
    // whatever `timeout` says. `Fd` closes the socket on every early return.
    Fd fd(::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return std::unexpected(os_error());
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        if (errno != EINPROGRESS) return std::unexpected(os_error());
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            // Rounded up, so 0.4 ms left still polls for 1 ms instead of counting as expired.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return std::unexpected(os_error(ETIMEDOUT));
            pollfd p{fd.get(), POLLOUT, 0};
            // One poll waits at most 60 s, which also keeps the value within an int. A time-out of
            // 90 s takes two rounds, 60 s and then 30 s; an interrupted poll goes round again with
            // the time that remains.
            const int n = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
            if (n > 0) break;
            if (n < 0 && errno != EINTR) return std::unexpected(os_error());
        }
        // A socket becomes writable when the connect fails as well as when it succeeds; SO_ERROR
        // tells which, and holds the code of a refusal.
        int err = 0;
        socklen_t size = sizeof err;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &size) != 0) return std::unexpected(os_error());
        if (err != 0) return std::unexpected(os_error(err));
    }
    // Blocking again, because the socket's receive and send time-outs set later have no effect on
    // a non-blocking socket.
    if (!set_blocking(fd.get(), true)) return std::unexpected(os_error());
    // From here the caller owns the descriptor; `fd` no longer closes it.
    return fd.release();
}

// `timeout` bounds the TCP connect and the handshake separately, so the two together can take
// about twice as long. The descriptor passes to the client at the handshake, which closes it on
// failure too, so no path here closes it.
std::expected<Control, SdcpError> connect_websocket(const printer::Printer& printer, std::chrono::milliseconds timeout,
                                                    const timings::Timings& timings) {
    sockaddr_storage address{};
    const socklen_t length = socket_address(printer.address, WEBSOCKET_PORT, address);
    auto fd = connect_tcp(address, length, timeout);
    if (!fd) return std::unexpected(fd.error());
    // The URL is "ws://{host}/websocket": the handshake carries its host and path.
    auto client = websocket::Client::handshake(*fd, host_text(printer.address, WEBSOCKET_PORT), "/websocket", timeout);
    if (!client) {
        if (client.error().kind() == websocket::Error::Kind::TimedOut) {
            return std::unexpected(SdcpError::TimedOut{"the control handshake", timings::whole_seconds(timeout)});
        }
        return std::unexpected(SdcpError::Socket{core_base::error::share(client.error())});
    }
    return Control(printer, Link(Link::WebSocket{std::move(*client)}), timings);
}

// Whether the peer `from` is the printer's address (IPv4 only: the listener is).
bool same_address(const sockaddr_in& from, const printer::Address& address) {
    if (address.family() != printer::Address::Family::V4) return false;
    // The port is not compared, since a connecting board uses whatever source port its system
    // picks.
    return std::memcmp(&from.sin_addr, address.bytes().data(), 4) == 0;
}

std::string peer_text(const sockaddr_in& from) {
    std::array<char, INET_ADDRSTRLEN> text{};
    ::inet_ntop(AF_INET, &from.sin_addr, text.data(), text.size());
    return std::string(text.data()) + ":" + std::to_string(ntohs(from.sin_port));
}

// Invites the board and accepts its connection to our broker: the accepted stream,
// blocking, with the broker's read time-out and no-delay.
std::expected<int, SdcpError> invite_board(const printer::Printer& printer, std::chrono::milliseconds timeout,
                                           const timings::Timings& timings) {
    // The listener is non-blocking so that the accept loop below can look at its deadline.
    Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (listener.get() < 0) return std::unexpected(os_error());
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    // Port 0 lets the system pick a free one; getsockname reads back which, for the invitation.
    // Listening starts before the invitation goes out, so a board that answers at once finds the
    // port open.
    any.sin_port = 0;
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 ||
        ::listen(listener.get(), 8) != 0) {
        return std::unexpected(os_error());
    }
    sockaddr_in bound{};
    socklen_t bound_size = sizeof bound;
    if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&bound), &bound_size) != 0) {
        return std::unexpected(os_error());
    }
    Fd udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (udp.get() < 0) return std::unexpected(os_error());
    if (::bind(udp.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
        return std::unexpected(os_error());
    }

    // The port is written in decimal after one space: a listener on 40123 sends "M66666 40123".
    // Our address is not in the text.
    const std::string invitation = "M66666 " + std::to_string(ntohs(bound.sin_port));
    sockaddr_storage board{};
    const socklen_t board_size = socket_address(printer.address, INVITATION_PORT, board);
    if (::sendto(udp.get(), invitation.data(), invitation.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&board),
                 board_size) < 0) {
        return std::unexpected(os_error());
    }

    // The wait starts once the datagram is sent. It is sent one time, and UDP does not report a
    // loss, so a lost invitation ends as the time-out below.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        sockaddr_in from{};
        socklen_t from_size = sizeof from;
        const int fd = ::accept4(listener.get(), reinterpret_cast<sockaddr*>(&from), &from_size, SOCK_CLOEXEC);
        if (fd >= 0) {
            // Owned at once, so a refused peer or a failed option closes the connection on the way
            // out.
            Fd stream(fd);
            if (from.sin_family != AF_INET || !same_address(from, printer.address)) {
                // Only the printer may take the broker: anyone else on the network
                // would get the requests and could lock the board out.
                log()->debug("refusing a connection from another address from={} printer={}", peer_text(from),
                             core_base::text::debug_quoted(printer.name));
                continue;
            }
            const timeval tv = to_timeval(timings.mqtt_read);
            // No-delay sends small packets at once instead of holding them back to be joined with
            // later ones.
            const int one = 1;
            if (!set_blocking(stream.get(), true) ||
                ::setsockopt(stream.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
                ::setsockopt(stream.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
                return std::unexpected(os_error());
            }
            return stream.release();
        }
        // Saved before any other call can overwrite errno.
        const int err = errno;
        // An interrupted accept, or a peer that left while still queued, says nothing about the
        // board, so the next accept follows at once.
        if (err == EINTR || err == ECONNABORTED) continue;
        if (err != EAGAIN && err != EWOULDBLOCK) return std::unexpected(os_error(err));
        // The deadline is judged only when no connection is waiting, so a board already queued is
        // still taken at the last moment.
        if (Clock::now() >= deadline) {
            return std::unexpected(
                SdcpError::TimedOut{"the board's connection to our broker", timings::whole_seconds(timeout)});
        }
        // Without this pause the non-blocking accept would spin. It also means the time-out can be
        // noticed up to one `accept_poll` late.
        std::this_thread::sleep_for(timings.accept_poll);
    }
}

}  // namespace

// Over WebSocket the text is one message of its own. Over MQTT it becomes the payload of a PUBLISH
// to the topic the board subscribed to, whose body is built here by hand.
std::expected<void, SdcpError> Link::send(std::string_view text) {
    if (auto* ws = std::get_if<WebSocket>(&road)) {
        auto sent = ws->client.send_text(text);
        if (!sent) return std::unexpected(SdcpError::Socket{core_base::error::share(sent.error())});
        return {};
    }
    auto& mqtt = std::get<Mqtt>(road);
    // MQTT gives the topic's length in two bytes, high byte first, so at most 65535 bytes of it
    // can be announced, and exactly that many are appended. A topic of 300 bytes starts with 0x01
    // 0x2C. No packet identifier follows it, as fits quality of service 0.
    const std::size_t topic_length = std::min<std::size_t>(mqtt.topic.size(), 0xFFFF);
    std::string body;
    body.reserve(2 + topic_length + text.size());
    body += static_cast<char>((topic_length >> 8) & 0xFFU);
    body += static_cast<char>(topic_length & 0xFFU);
    body.append(mqtt.topic, 0, topic_length);
    body.append(text);
    return mqtt.broker.send(mqtt::PUBLISH, std::string_view(body));
}

Control::Control(printer::Printer printer_, Link link_, timings::Timings timings_)
    : printer(std::move(printer_)), link(std::move(link_)), timings(timings_) {}

std::expected<Control, SdcpError> Control::connect(const printer::Printer& printer, std::chrono::milliseconds timeout,
                                                   const timings::Timings& timings) {
    // A zero or negative time-out becomes 1 ms; the WebSocket handshake requires one greater than
    // zero.
    timeout = std::max(timeout, std::chrono::milliseconds(1));
    if (printer.transport == printer::Transport::WebSocket) return connect_websocket(printer, timeout, timings);

    auto fd = invite_board(printer, timeout, timings);
    if (!fd) return std::unexpected(fd.error());
    // The same string serves twice: the loop below waits for the board to subscribe to it, and
    // `Link::send` publishes to it.
    Link::Mqtt road{mqtt::Broker(*fd), "/sdcp/request/" + printer.mainboard_id};

    // A fresh deadline: the wait for the subscription gets the full `timeout` again, after the one
    // spent on the invitation.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto& subs = road.broker.subscriptions();
        // The match is exact, so a wildcard filter that covers the topic does not count.
        // Publishing before the board has subscribed would reach nobody.
        if (std::find(subs.begin(), subs.end(), road.topic) != subs.end()) break;
        auto step = road.broker.step(deadline);
        if (!step) return std::unexpected(std::move(step.error()));
        if (std::holds_alternative<mqtt::Idle>(*step)) {
            return std::unexpected(
                SdcpError::TimedOut{"the board subscribing to its own topic", timings::whole_seconds(timeout)});
        }
        // Handled goes on; a Publish before the subscription is dropped.
    }
    // The address alone does not prove which board answered, so its MQTT client id must equal the
    // saved mainboard id. A client that gave no id fails too, reported as "".
    if (road.broker.client_id() != printer.mainboard_id) {
        return std::unexpected(SdcpError::WrongBoard{printer.mainboard_id, road.broker.client_id().value_or("")});
    }

    // The requests need a complete Control, as they go through its link. If one fails, `control`
    // is destroyed on return and the caller gets just the error.
    Control control(printer, Link(std::move(road)), timings);
    if (auto r = control.request(cmd::STATUS); !r) return std::unexpected(std::move(r.error()));
    if (auto r = control.request(cmd::ATTRIBUTES); !r) return std::unexpected(std::move(r.error()));
    if (auto r = control.exchange(cmd::REPORT_PERIOD, to_value(ReportPeriod{})); !r) {
        return std::unexpected(std::move(r.error()));
    }
    return control;
}

// Turns one message into exactly one kind. Text that does not read as an envelope, or lacks the
// part its topic promises, becomes `Other`, so a bad report is dropped without ending the
// connection.
message::Incoming Control::take(std::optional<std::string_view> topic, std::string_view text) {
    namespace in = message::incoming;
    auto envelope = message::read_envelope(text);
    if (!envelope) {
        log()->debug("ignoring a report from the printer error={}", core_base::text::debug_quoted(envelope.error().message()));
        return in::Other{};
    }
    // An MQTT publish is judged by the topic it was published to, a WebSocket message by the
    // "Topic" inside it. In the second case this view points into `envelope`, so the topic must
    // stay unmoved while the other members are moved out.
    const std::string_view decides = topic ? *topic : std::string_view(envelope->topic);
    const auto has = [decides](std::string_view part) { return decides.find(part) != std::string_view::npos; };
    auto& body = envelope->data;
    if (has("/status/")) {
        // The status may sit at the top of the envelope or inside its data; the top one wins when
        // both are there. Attributes are looked up the same way.
        if (envelope->status) return in::Status{std::move(*envelope->status)};
        if (body && body->status) return in::Status{std::move(*body->status)};
        return in::Other{};
    }
    if (has("/attributes/")) {
        if (envelope->attributes) return in::Attributes{std::move(*envelope->attributes)};
        if (body && body->attributes) return in::Attributes{std::move(*body->attributes)};
        return in::Other{};
    }
    if (has("/response/")) {
        if (!body) return in::Other{};
        in::Response response;
        // A response without an id gets "", which cannot match a non-empty awaited id.
        response.request_id = body->request_id.value_or("");
        if (body->data) {
            response.ack = body->data->ack;
            response.data = std::move(body->data->reply);
        }
        return response;
    }
    if (has("/error/")) {
        if (body && body->data && body->data->error_code) return in::Error{std::move(*body->data->error_code)};
        return in::Other{};
    }
    return in::Other{};
}

// Receives until the answer to `request_id` comes, giving its ack, or until the deadline, giving
// none. Reports met on the way are stored too, so waiting for an answer also refreshes `status`
// and `attributes`. Responses to other requests are dropped.
std::expected<std::optional<std::uint32_t>, SdcpError> Control::pump(std::optional<std::string_view> request_id,
                                                                     Clock::time_point deadline) {
    namespace in = message::incoming;
    for (;;) {
        // 1. Receive one thing from the link.
        std::optional<std::string> topic;
        // Stays empty for whatever is not a message to judge: an MQTT step without a publish, or a
        // WebSocket ping, pong, close or binary frame. These go to step 2, as silence does.
        std::optional<std::string> text;
        if (auto* mqtt = std::get_if<Link::Mqtt>(&link.road)) {
            auto step = mqtt->broker.step(deadline);
            if (!step) return std::unexpected(std::move(step.error()));
            if (auto* publish = std::get_if<mqtt::Publish>(&*step)) {
                topic = std::move(publish->topic);
                text = std::move(publish->payload);
            } else if (std::holds_alternative<mqtt::Idle>(*step) && mqtt->broker.closed()) {
                return std::unexpected(SdcpError::BoardClosed{});
            }
        } else {
            auto& ws = std::get<Link::WebSocket>(link.road);
            auto message = ws.client.read(deadline);
            if (!message) return std::unexpected(SdcpError::Socket{core_base::error::share(message.error())});
            if (*message && (*message)->kind == websocket::Kind::Text) text = std::move((*message)->data);
        }

        // 2. Nothing arrived.
        if (!text) {
            // An early return from the link is not the end: the loop receives again until the
            // deadline has really passed.
            if (Clock::now() >= deadline) return std::nullopt;
            continue;
        }

        // 3. A message arrived.
        auto incoming = take(topic ? std::optional<std::string_view>(*topic) : std::nullopt, *text);
        if (auto* response = std::get_if<in::Response>(&incoming)) {
            if (request_id && *request_id == response->request_id) {
                // The answer's data is left in `reply` and only the ack is returned; the next
                // matching answer overwrites it.
                reply = std::move(response->data);
                // An answer without an ack counts as ack 0.
                return response->ack.value_or(0);
            }
        } else if (auto* report = std::get_if<in::Status>(&incoming)) {
            status = std::move(report->status);
            // Raised for every status report and not lowered here. A caller that needs a report
            // newer than its command lowers it before sending, then pumps until it is set.
            fresh_status = true;
        } else if (auto* attrs = std::get_if<in::Attributes>(&incoming)) {
            attributes = std::move(attrs->attributes);
        } else if (auto* board_error = std::get_if<in::Error>(&incoming)) {
            log()->warn("the printer reported an error printer={} code={}", core_base::text::debug_quoted(printer.name),
                        core_base::text::debug_quoted(board_error->code));
        }

        // 4. Without an awaited answer the deadline is looked at after every message.
        if (!request_id && Clock::now() >= deadline) return std::nullopt;
    }
}

}  // namespace net_sdcp::control
