#pragma once
// The one-client MQTT broker that an SDCP board connects to when its printer is
// driven over MQTT. The control connection invites the board, accepts its TCP stream
// and hands it to a Broker; everything the board sends passes through `step`,
// everything sent to the board leaves through `send`.
//
// It speaks the part of MQTT 3.1.1 a board acting as a client needs, and accepts the
// MQTT 3.1 protocol name as well: CONNECT/CONNACK, SUBSCRIBE/SUBACK, PUBLISH from
// the board at any QoS (QoS 1 and 2 both answered with a PUBACK) and to the board at
// QoS 0, PINGREQ/PINGRESP, DISCONNECT. No retained messages, no will, no QoS 2 flow,
// no topic routing: what the board publishes goes to the caller, what the caller
// publishes goes to the board whatever it subscribed to. Packets of other types are
// dropped unanswered.
//
// The broker has no thread and no lock: it runs inside the caller's blocking calls,
// one at a time. Memory stays bounded whatever the peer sends: the inbox holds at
// most one packet (a remaining length above 1 MiB is refused as soon as its length
// bytes arrive) plus one 8 KiB read, and framing is linear in the bytes received.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "net_sdcp/error.hpp"

namespace net_sdcp::mqtt {

// The largest remaining length (body size) the broker accepts: 1 MiB.
inline constexpr std::size_t MAX_BODY = 1024 * 1024;
// Bytes asked of the stream by one receive.
inline constexpr std::size_t READ_SIZE = 8192;

// MQTT packet types (the high four bits of a packet's first byte).
inline constexpr std::uint8_t CONNECT = 1;
inline constexpr std::uint8_t CONNACK = 2;
inline constexpr std::uint8_t PUBLISH = 3;
inline constexpr std::uint8_t PUBACK = 4;
inline constexpr std::uint8_t SUBSCRIBE = 8;
inline constexpr std::uint8_t SUBACK = 9;
inline constexpr std::uint8_t PINGREQ = 12;
inline constexpr std::uint8_t PINGRESP = 13;
inline constexpr std::uint8_t DISCONNECT = 14;

// A PUBLISH from the board. Both texts are the packet's bytes decoded as UTF-8, each
// invalid sequence replaced by U+FFFD.
struct Publish {
    std::string topic;
    std::string payload;
    friend bool operator==(const Publish&, const Publish&) = default;
};

// One packet was consumed (answered or dropped); nothing for the caller.
struct Handled {
    friend bool operator==(const Handled&, const Handled&) = default;
};

// No complete packet arrived before the deadline, or the stream is closed and no
// complete packet is left.
struct Idle {
    friend bool operator==(const Idle&, const Idle&) = default;
};

// What one `Broker::step` gives.
using Step = std::variant<Publish, Handled, Idle>;

// The broker of one accepted board connection.
class Broker {
public:
    // Takes ownership of `fd`, a connected stream socket (TCP, or a socket pair in
    // tests). The caller has already set it blocking with a receive time-out (the
    // control connection sets 100 ms) and, for TCP, no-delay; the broker changes no
    // option. Empty inbox, no subscriptions, no client identifier, not closed.
    explicit Broker(int fd);
    // Closes the stream; nothing is sent on the way out.
    ~Broker();
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;
    // The moved-from broker owns no stream and is closed.
    Broker(Broker&& other) noexcept;
    Broker& operator=(Broker&& other) noexcept;

    // Handles at most one packet from the board. A complete packet already buffered
    // is handled at once, whatever the deadline; otherwise the broker receives (at
    // most READ_SIZE bytes a call, going on without looking at the clock while bytes
    // come) until a packet is complete, and gives Idle once a receive has timed out
    // or met the end of the stream with `deadline` (monotonic clock) reached. It so
    // blocks at most about one receive time-out past the deadline when nothing comes.
    // Framing: the type byte, at most four remaining-length bytes (the fourth ends
    // the length whatever its top bit says), the body.
    //
    // - CONNECT with protocol name "MQTT" or "MQIsdp" (any level, flags and
    //   keep-alive) replaces `client_id` and is answered 20 02 00 00: Handled.
    // - PUBLISH: Publish. When its QoS bits (mask 0x06 of the first byte) are not 0
    //   it is answered with a PUBACK carrying its identifier bytes as received.
    // - SUBSCRIBE: every filter not yet subscribed is appended to `subscriptions`,
    //   then SUBACK grants each filter, in packet order, the QoS asked (low two
    //   bits): Handled. A malformed SUBSCRIBE records nothing and is not answered.
    // - PINGREQ is answered D0 00; DISCONNECT sets `closed`; any other type is
    //   dropped: Handled.
    //
    // Once `closed` is set (DISCONNECT or end of stream), complete packets still
    // buffered come out one a call, then every call gives Idle at once.
    //
    // Errors (the offending packet is already consumed, so the next call goes on
    // with the next packet):
    // - BadPacket with one of "a string with no length", "a string shorter than its
    //   length", "a connection that is not MQTT", "a connection with no header",
    //   "a message with no packet identifier", "a subscription with no packet
    //   identifier", "a subscription to nothing", "a subscription with no QoS";
    //   the packet is not answered.
    // - BadPacket "a packet over 1 MiB" for a remaining length above MAX_BODY, given
    //   as soon as the length bytes have arrived: the inbox is dropped and `closed`
    //   set, since the stream can no longer be framed.
    // - Io for a receive error other than a time-out (EAGAIN) or EINTR, and for a
    //   reply that cannot be written (that packet is lost).
    [[nodiscard]] std::expected<Step, error::SdcpError> step(std::chrono::steady_clock::time_point deadline);

    // Writes one packet of type `kind` (its low four bits; flags 0) with `body`:
    // the type byte, the body length in MQTT's variable-length encoding, the body.
    // Writes never raise SIGPIPE and are retried on EINTR; a write that takes no
    // byte fails as Io "failed to write whole buffer", any other write error as Io
    // with its errno. A body above 268,435,455 bytes (what four length bytes can
    // say) fails as Io "a packet too large for MQTT" and writes nothing.
    [[nodiscard]] std::expected<void, error::SdcpError> send(std::uint8_t kind, std::span<const std::uint8_t> body);
    // The same with the body given as a byte string.
    [[nodiscard]] std::expected<void, error::SdcpError> send(std::uint8_t kind, std::string_view body);

    // The topic filters the board subscribed to, in the order of their first
    // subscription, without duplicates (decoded as UTF-8 like Publish texts, then
    // compared exactly; no wildcard meaning).
    [[nodiscard]] const std::vector<std::string>& subscriptions() const { return subscriptions_; }
    // The client identifier of the board's last CONNECT (UTF-8, invalid sequences
    // replaced), absent until a CONNECT arrives.
    [[nodiscard]] const std::optional<std::string>& client_id() const { return client_id_; }
    // Set by a DISCONNECT, the end of the stream or a packet over 1 MiB.
    [[nodiscard]] bool closed() const { return closed_; }

private:
    // A packet cut from the inbox: its first byte and a view of its body in the
    // inbox, valid until the next receive.
    struct Packet {
        std::uint8_t first = 0;
        std::span<const std::uint8_t> body;
    };

    // The next complete packet, none when incomplete, or the over-size refusal.
    std::expected<std::optional<Packet>, error::SdcpError> cut();
    std::expected<Step, error::SdcpError> dispatch(const Packet& packet);
    std::expected<Step, error::SdcpError> on_connect(std::span<const std::uint8_t> body);
    std::expected<Step, error::SdcpError> on_publish(std::uint8_t first, std::span<const std::uint8_t> body);
    std::expected<Step, error::SdcpError> on_subscribe(std::span<const std::uint8_t> body);

    int fd_ = -1;
    // Received bytes; those before `start_` are already cut into packets.
    std::vector<std::uint8_t> inbox_;
    std::size_t start_ = 0;
    // The full size of the packet at `start_` once its length is known and its body
    // is not complete yet; 0 otherwise.
    std::size_t wanted_ = 0;
    std::vector<std::string> subscriptions_;
    std::optional<std::string> client_id_;
    bool closed_ = false;
};

}  // namespace net_sdcp::mqtt
