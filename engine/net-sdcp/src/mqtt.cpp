/*
 * Plays the server end of MQTT on one connected socket, which it owns and closes. A step cuts one
 * complete packet from the inbox, receiving more bytes while there is none, and dispatches it to a
 * handler that replies on the same socket; a publish is also returned to the caller. Inbox bytes
 * before `start_` are consumed, and packet bodies are views into the inbox, so handlers finish
 * with them before the next step moves or frees those bytes. `closed_` stops receiving, but
 * complete packets already buffered are still delivered.
 */
#include "net_sdcp/mqtt.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "core_base/error.hpp"
#include "core_base/text.hpp"

namespace net_sdcp::mqtt {

namespace {

using error::SdcpError;
using Bytes = std::span<const std::uint8_t>;

// The largest remaining length four length bytes can encode.
constexpr std::size_t MAX_ENCODABLE = 268'435'455;

// The inbox gives back memory above this once it holds far less than its
// capacity, so that one large packet does not pin its buffer for the life of the
// connection.
constexpr std::size_t KEPT_CAPACITY = 64 * 1024;

SdcpError bad(std::string_view what) { return SdcpError::BadPacket{what}; }

// Reads `errno`, so it must run before another call can overwrite it.
SdcpError os_error() { return SdcpError::Io{core_base::error::IoError::last_os_error()}; }

// A view without a copy or a UTF-8 check; callers that keep the text convert it first.
std::string_view as_text(Bytes bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

// Reads a 16-bit big-endian length and that many bytes from `body` at `pos`,
// advancing `pos` past them.
std::expected<Bytes, SdcpError> read_string(Bytes body, std::size_t& pos) {
    // Needs `pos <= body.size()`, or the unsigned subtraction wraps. Bytes 00 04 "MQTT" at `pos` 0
    // give the four letters and leave `pos` at 6.
    if (body.size() - pos < 2) return std::unexpected(bad("a string with no length"));
    const std::size_t length = (std::size_t{body[pos]} << 8) | body[pos + 1];
    pos += 2;
    if (body.size() - pos < length) return std::unexpected(bad("a string shorter than its length"));
    const Bytes out = body.subspan(pos, length);
    pos += length;
    return out;
}

}  // namespace

Broker::Broker(int fd) : fd_(fd) {}

Broker::~Broker() {
    if (fd_ >= 0) ::close(fd_);
}

// Leaves `other` with no descriptor and marked closed, so its destructor closes nothing and a step
// on it returns Idle without touching a socket.
Broker::Broker(Broker&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      inbox_(std::move(other.inbox_)),
      start_(std::exchange(other.start_, 0)),
      wanted_(std::exchange(other.wanted_, 0)),
      subscriptions_(std::move(other.subscriptions_)),
      client_id_(std::move(other.client_id_)),
      closed_(std::exchange(other.closed_, true)) {
    // A moved-from container may still hold elements; emptying it keeps the inbox in agreement
    // with the zeroed `start_`.
    other.inbox_.clear();
    other.subscriptions_.clear();
    other.client_id_.reset();
}

Broker& Broker::operator=(Broker&& other) noexcept {
    if (this != &other) {
        // The old socket is closed before its number is overwritten, or it would leak. The
        // self-assignment test above keeps this from closing the socket being kept.
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        inbox_ = std::move(other.inbox_);
        start_ = std::exchange(other.start_, 0);
        wanted_ = std::exchange(other.wanted_, 0);
        subscriptions_ = std::move(other.subscriptions_);
        client_id_ = std::move(other.client_id_);
        closed_ = std::exchange(other.closed_, true);
        other.inbox_.clear();
        other.subscriptions_.clear();
        other.client_id_.reset();
    }
    return *this;
}

std::expected<std::optional<Broker::Packet>, SdcpError> Broker::cut() {
    // Stays 0 unless the packet's full size becomes known below, so a stale size cannot inflate
    // the next reservation.
    wanted_ = 0;
    const std::size_t available = inbox_.size() - start_;
    // The shortest packet is two bytes: the type byte and one length byte.
    if (available < 2) return std::nullopt;
    const std::uint8_t* head = inbox_.data() + start_;
    // Up to four length bytes, seven bits each, least significant group first; the
    // fourth ends the length whatever its top bit says.
    std::size_t length = 0;
    // Counts the length bytes read so far. C8 01 decodes as 0x48 | (1 << 7) = 200 with `used` at
    // 2.
    std::size_t used = 0;
    for (;;) {
        if (1 + used >= available) return std::nullopt;
        const std::uint8_t byte = head[1 + used];
        length |= std::size_t{byte & 0x7FU} << (7 * used);
        ++used;
        if ((byte & 0x80U) == 0 || used == 4) break;
    }
    // Refused from the length alone, before the body is buffered. The position in the stream is
    // given up, so the inbox is dropped and the connection marked closed; later steps return Idle.
    if (length > MAX_BODY) {
        inbox_.clear();
        inbox_.shrink_to_fit();
        start_ = 0;
        closed_ = true;
        return std::unexpected(bad("a packet over 1 MiB"));
    }
    const std::size_t header = 1 + used;
    if (available - header < length) {
        // Counted from `start_` and including the header: a 200-byte body behind a 3-byte header
        // wants 203.
        wanted_ = header + length;
        return std::nullopt;
    }
    Packet packet{head[0], Bytes(head + header, length)};
    // Marks the packet consumed without erasing it, because `body` still points at those bytes.
    start_ += header + length;
    return packet;
}

std::expected<Step, SdcpError> Broker::step(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        auto packet = cut();
        if (!packet) return std::unexpected(std::move(packet.error()));
        if (*packet) return dispatch(**packet);
        // Tested after `cut`, so packets that arrived before the close are handled first.
        if (closed_) return Idle{};

        // Nothing complete: make room at the front, then receive once into the
        // zeroed tail of the inbox.
        if (start_ > 0) {
            inbox_.erase(inbox_.begin(), inbox_.begin() + static_cast<std::ptrdiff_t>(start_));
            start_ = 0;
            // Space for the pending packet or the leftover bytes, whichever is larger, plus one
            // read; the inbox shrinks when its capacity is over twice that.
            const std::size_t needed = std::max(wanted_, inbox_.size()) + READ_SIZE;
            if (inbox_.capacity() > KEPT_CAPACITY && inbox_.capacity() > 2 * needed) inbox_.shrink_to_fit();
        }
        const std::size_t kept = inbox_.size();
        // Room for the rest of a packet whose length is known, in one allocation,
        // so that a large packet never leaves twice its size behind.
        inbox_.reserve(std::max(wanted_, kept) + READ_SIZE);
        inbox_.resize(kept + READ_SIZE);
        const ssize_t got = ::recv(fd_, inbox_.data() + kept, READ_SIZE, 0);
        // Saved at once, since the resize below could change `errno`.
        const int err = errno;
        inbox_.resize(kept + (got > 0 ? static_cast<std::size_t>(got) : 0));
        if (got > 0) continue;
        if (got == 0) {
            closed_ = true;
        } else if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR) {
            errno = err;
            return std::unexpected(os_error());
        }
        // Reached when a receive brought no bytes, so even a deadline already past allows one
        // receive, and arriving data is processed without checking the clock.
        if (std::chrono::steady_clock::now() >= deadline) return Idle{};
    }
}

std::expected<Step, SdcpError> Broker::dispatch(const Packet& packet) {
    // The packet type is the high four bits; the low four are flags, which `on_publish` needs.
    switch (packet.first >> 4) {
        case CONNECT:
            return on_connect(packet.body);
        case PUBLISH:
            return on_publish(packet.first, packet.body);
        case SUBSCRIBE:
            return on_subscribe(packet.body);
        case PINGREQ: {
            auto sent = send(PINGRESP, Bytes{});
            if (!sent) return std::unexpected(std::move(sent.error()));
            return Handled{};
        }
        // The socket stays open until the Broker is destroyed or assigned over; this just ends
        // receiving.
        case DISCONNECT:
            closed_ = true;
            return Handled{};
        default:
            // Other types get no reply, but `cut` has already consumed them, so the stream stays
            // in step.
            return Handled{};
    }
}

std::expected<Step, SdcpError> Broker::on_connect(Bytes body) {
    std::size_t pos = 0;
    const auto name = read_string(body, pos);
    if (!name) return std::unexpected(name.error());
    // The protocol name differs between MQTT versions: 3.1 sends "MQIsdp", later ones "MQTT".
    if (as_text(*name) != "MQTT" && as_text(*name) != "MQIsdp") {
        return std::unexpected(bad("a connection that is not MQTT"));
    }
    // Protocol level, connect flags and keep-alive: present but not looked at.
    if (body.size() - pos < 4) return std::unexpected(bad("a connection with no header"));
    pos += 4;
    const auto id = read_string(body, pos);
    if (!id) return std::unexpected(id.error());
    client_id_ = core_base::text::lossy_utf8(as_text(*id));
    // No session present, and return code 0 for accepted.
    static constexpr std::uint8_t accepted[] = {0x00, 0x00};
    auto sent = send(CONNACK, Bytes(accepted));
    if (!sent) return std::unexpected(std::move(sent.error()));
    return Handled{};
}

std::expected<Step, SdcpError> Broker::on_publish(std::uint8_t first, Bytes body) {
    std::size_t pos = 0;
    const auto topic = read_string(body, pos);
    if (!topic) return std::unexpected(topic.error());
    // Bits 1 and 2 hold the QoS. First byte 0x30 has QoS 0 and no packet identifier; 0x32 has QoS
    // 1, so two identifier bytes follow the topic.
    const bool acknowledged = (first & 0x06U) != 0;
    Bytes id;
    if (acknowledged) {
        if (body.size() - pos < 2) return std::unexpected(bad("a message with no packet identifier"));
        id = body.subspan(pos, 2);
        pos += 2;
    }
    // Copies topic and payload out of the inbox, so the result outlives the packet. If the
    // acknowledgement fails, the error is returned instead of the message.
    Publish publish{core_base::text::lossy_utf8(as_text(*topic)),
                    core_base::text::lossy_utf8(as_text(body.subspan(pos)))};
    if (acknowledged) {
        auto sent = send(PUBACK, id);
        if (!sent) return std::unexpected(std::move(sent.error()));
    }
    return publish;
}

std::expected<Step, SdcpError> Broker::on_subscribe(Bytes body) {
    if (body.size() < 2) return std::unexpected(bad("a subscription with no packet identifier"));
    if (body.size() == 2) return std::unexpected(bad("a subscription to nothing"));
    // The whole packet is read before anything is recorded.
    std::vector<Bytes> filters;
    // The reply starts with the request's packet identifier, then has one code per filter in
    // request order. Body 00 07 00 01 'a' 01 is answered with 00 07 01.
    std::vector<std::uint8_t> answer(body.begin(), body.begin() + 2);
    std::size_t pos = 2;
    while (pos < body.size()) {
        const auto filter = read_string(body, pos);
        if (!filter) return std::unexpected(filter.error());
        if (pos >= body.size()) return std::unexpected(bad("a subscription with no QoS"));
        filters.push_back(*filter);
        answer.push_back(body[pos] & 0x03U);
        ++pos;
    }
    for (const Bytes filter : filters) {
        std::string text = core_base::text::lossy_utf8(as_text(filter));
        // A repeated filter is stored once but still has its own code in the reply.
        if (std::find(subscriptions_.begin(), subscriptions_.end(), text) == subscriptions_.end()) {
            subscriptions_.push_back(std::move(text));
        }
    }
    auto sent = send(SUBACK, Bytes(answer));
    if (!sent) return std::unexpected(std::move(sent.error()));
    return Handled{};
}

std::expected<void, SdcpError> Broker::send(std::uint8_t kind, Bytes body) {
    if (body.size() > MAX_ENCODABLE) {
        return std::unexpected(SdcpError::Io{core_base::error::IoError(core_base::error::IoError::Kind::Other,
                                                                       "a packet too large for MQTT")});
    }
    std::vector<std::uint8_t> packet;
    // One type byte and at most four length bytes, which the size check above guarantees.
    packet.reserve(5 + body.size());
    packet.push_back(static_cast<std::uint8_t>((kind & 0x0FU) << 4));
    std::size_t length = body.size();
    do {
        // Seven bits at a time, lowest first, with the top bit set while more follow: 200 becomes
        // C8 01, the form `cut` reads.
        auto byte = static_cast<std::uint8_t>(length & 0x7FU);
        length >>= 7;
        if (length != 0) byte |= 0x80U;
        packet.push_back(byte);
    } while (length != 0);
    packet.insert(packet.end(), body.begin(), body.end());

    std::size_t written = 0;
    while (written < packet.size()) {
        // A write may take part of the packet, so the loop resumes at `written`. MSG_NOSIGNAL
        // turns a vanished peer into an error instead of SIGPIPE.
        const ssize_t n = ::send(fd_, packet.data() + written, packet.size() - written, MSG_NOSIGNAL);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
        } else if (n == 0) {
            return std::unexpected(SdcpError::Io{
                core_base::error::IoError(core_base::error::IoError::Kind::Other, "failed to write whole buffer")});
        } else if (errno != EINTR) {
            return std::unexpected(os_error());
        }
    }
    return {};
}

std::expected<void, SdcpError> Broker::send(std::uint8_t kind, std::string_view body) {
    return send(kind, Bytes(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
}

}  // namespace net_sdcp::mqtt
