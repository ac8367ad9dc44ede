// The MQTT broker that an SDCP board connects to, fed the input as the board's byte
// stream through a connected socket pair (framing and every packet kind), then the
// end of the stream. The board's end is written without blocking and drained after
// every step, so that neither side waits on the other.
//
// Checked on every run: the broker ends closed with Idle; every Publish, the client
// identifier and the subscriptions are valid UTF-8; subscriptions hold no duplicate;
// every error is a BadPacket with one of the broker's phrases, or an I/O error; and
// everything the broker wrote back parses as whole packets of the kinds it answers
// with (CONNACK 00 00, PUBACK with two identifier bytes, SUBACK with the identifier
// and at least one grant of QoS 0 to 3, PINGRESP with no body).

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core_base/text.hpp"
#include "net_sdcp/mqtt.hpp"

namespace {

using net_sdcp::error::SdcpError;
using net_sdcp::mqtt::Broker;

bool known_phrase(std::string_view what) {
    constexpr std::string_view phrases[] = {
        "a string with no length",
        "a string shorter than its length",
        "a connection that is not MQTT",
        "a connection with no header",
        "a message with no packet identifier",
        "a subscription with no packet identifier",
        "a subscription to nothing",
        "a subscription with no QoS",
        "a packet over 1 MiB",
    };
    for (const auto phrase : phrases) {
        if (what == phrase) return true;
    }
    return false;
}

void check_error(const SdcpError& e) {
    if (e.message().empty() || e.debug().empty()) std::abort();
    if (const auto* bad = e.get<SdcpError::BadPacket>()) {
        if (!known_phrase(bad->what)) std::abort();
        return;
    }
    // A reply that did not fit the board's full receive buffer.
    if (!e.is<SdcpError::Io>() || e.source() == nullptr) std::abort();
}

// Every reply the broker wrote, cut into packets, must be one it can send.
void check_replies(const std::vector<std::uint8_t>& out) {
    std::size_t pos = 0;
    while (pos < out.size()) {
        if (out.size() - pos < 2) std::abort();
        const std::uint8_t first = out[pos];
        std::size_t length = 0;
        std::size_t used = 0;
        for (;;) {
            if (pos + 1 + used >= out.size() || used == 4) std::abort();
            const std::uint8_t byte = out[pos + 1 + used];
            length |= std::size_t{byte & 0x7FU} << (7 * used);
            ++used;
            if ((byte & 0x80U) == 0) break;
        }
        const std::size_t body = pos + 1 + used;
        if (out.size() - body < length) std::abort();
        switch (first) {
            case 0x20:
                if (length != 2 || out[body] != 0 || out[body + 1] != 0) std::abort();
                break;
            case 0x40:
                if (length != 2) std::abort();
                break;
            case 0x90:
                if (length < 3) std::abort();
                for (std::size_t i = body + 2; i < body + length; ++i) {
                    if (out[i] > 3) std::abort();
                }
                break;
            case 0xD0:
                if (length != 0) std::abort();
                break;
            default:
                std::abort();
        }
        pos = body + length;
    }
}

void drain(int fd, std::vector<std::uint8_t>& out) {
    std::uint8_t chunk[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n <= 0) return;
        out.insert(out.end(), chunk, chunk + n);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int fds[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    const int board = fds[1];
    // The broker's end never blocks: a receive with nothing waiting is a time-out.
    if (::fcntl(fds[0], F_SETFL, O_NONBLOCK) != 0) std::abort();

    std::vector<std::uint8_t> replies;
    {
        Broker broker(fds[0]);
        const auto past = std::chrono::steady_clock::time_point{};
        std::size_t written = 0;
        bool shut = false;
        bool ended = false;
        for (int round = 0; round < 1'000'000 && !ended; ++round) {
            if (written < size) {
                const ssize_t n = ::send(board, data + written, size - written, MSG_DONTWAIT | MSG_NOSIGNAL);
                if (n > 0) written += static_cast<std::size_t>(n);
            }
            if (written == size && !shut) {
                ::shutdown(board, SHUT_WR);
                shut = true;
            }
            const auto step = broker.step(past);
            drain(board, replies);
            if (!step) {
                check_error(step.error());
                continue;
            }
            if (const auto* publish = std::get_if<net_sdcp::mqtt::Publish>(&*step)) {
                if (!core_base::text::is_utf8(publish->topic) || !core_base::text::is_utf8(publish->payload)) {
                    std::abort();
                }
                if (publish->topic.size() + publish->payload.size() > 3 * size) std::abort();
            } else if (std::holds_alternative<net_sdcp::mqtt::Idle>(*step)) {
                ended = broker.closed();
            }
        }
        // The whole input always comes to an end: by its end of stream, a
        // DISCONNECT or a packet over 1 MiB.
        if (!ended) std::abort();

        const auto& subscriptions = broker.subscriptions();
        std::set<std::string_view> unique;
        for (const auto& filter : subscriptions) {
            if (!core_base::text::is_utf8(filter) || !unique.insert(filter).second) std::abort();
        }
        if (broker.client_id() && !core_base::text::is_utf8(*broker.client_id())) std::abort();
    }
    ::close(board);
    check_replies(replies);
    return 0;
}
