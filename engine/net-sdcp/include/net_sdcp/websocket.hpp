#pragma once
// A small WebSocket client (RFC 6455) over a POSIX TCP socket, as the control
// connection of a board on the WebSocket transport needs it: the client handshake
// with its key and accept check, masked client frames, text, binary, ping, pong and
// close frames, fragmented messages, and a receive time-out that leaves the
// connection usable.
//
// - Reads are bounded: a message whose frames announce more than MAX_MESSAGE bytes
//   in all is refused as soon as the frame header that crosses the limit arrives,
//   before anything is allocated for it, and the connection is failed. The handshake
//   answer's head is read up to MAX_HEAD bytes.
// - A read that meets its deadline or the socket's receive time-out gives "nothing
//   yet": a frame or message half received stays buffered, and the next read goes on
//   with it. A slow server therefore never holds a read past its deadline.
// - Pings are answered with a pong carrying the same bytes, and the server's close
//   frame is answered with a close frame carrying its status code; both are still
//   handed to the caller. After a close, every read and send fails with `Closed`.
// - Text messages are handed over as their bytes; their UTF-8 is not checked.
//
// A client belongs to one thread at a time; it has no lock and no thread. Writes
// never raise SIGPIPE.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core_base/error.hpp"

namespace net_sdcp::websocket {

// The largest message the client takes, in bytes: 16 MiB.
inline constexpr std::size_t MAX_MESSAGE = 16 * 1024 * 1024;
// The largest handshake answer head the client reads, in bytes.
inline constexpr std::size_t MAX_HEAD = 16 * 1024;

// A failure of the client. When the operating system reported it (a read or a
// write), the IoError with its errno is the next link of the chain.
class Error final : public core_base::error::Error {
public:
    enum class Kind {
        TimedOut,   // the handshake got no answer within the time-out
        Handshake,  // the server refused the upgrade or answered wrongly
        Protocol,   // a frame that breaks RFC 6455
        TooLarge,   // a message over MAX_MESSAGE bytes
        Closed,     // the connection is closed (close frame, end of stream)
        Io,         // a read or write failed
    };

    Error(Kind kind, std::string detail, std::optional<core_base::error::IoError> io = std::nullopt)
        : kind_(kind), detail_(std::move(detail)), io_(std::move(io)) {}

    [[nodiscard]] Kind kind() const { return kind_; }
    // The errno behind the failure, 0 when there is none.
    [[nodiscard]] int os_error() const { return io_ ? io_->code().value() : 0; }

    // "the handshake timed out", "the server refused the upgrade:
    // HTTP/1.1 404 Not Found", "a masked frame from the server", "a message over 16
    // MiB", "the connection is closed", "a read failed"...
    [[nodiscard]] std::string message() const override;
    [[nodiscard]] std::string debug() const override;
    [[nodiscard]] const core_base::error::Error* source() const override { return io_ ? &*io_ : nullptr; }

private:
    Kind kind_;
    std::string detail_;
    std::optional<core_base::error::IoError> io_;
};

// The kind of a received message or control frame.
enum class Kind : std::uint8_t { Text, Binary, Ping, Pong, Close };

struct Message {
    Kind kind = Kind::Text;
    std::string data;  // the payload bytes; for Close, the status code and reason
};

// The Sec-WebSocket-Accept value a server must answer to `key`: the base64 of the
// SHA-1 of `key` followed by the protocol's fixed GUID.
[[nodiscard]] std::string accept_key(std::string_view key);

// Standard base64 with padding.
[[nodiscard]] std::string base64(std::string_view bytes);

class Client {
public:
    // Runs the client handshake over `fd`, an already connected TCP socket that the
    // client then owns (closed on failure too). Sets `timeout` (greater than zero) as
    // the socket's receive and send time-out, then sends a GET of `path` with the
    // Host `host` and the upgrade headers (a fresh 16-byte key, version 13, no
    // sub-protocol, no extension) and reads the answer head. The answer must be
    // status 101 with "Upgrade: websocket", a "Connection" holding "upgrade" and the
    // Sec-WebSocket-Accept of our key (header names and the two words compared
    // without case). Bytes after the head are kept as the first frame bytes.
    //
    // Errors: TimedOut when the answer head is not complete within the time-out;
    // Handshake for any other answer, an over-long head, or a closed stream; Io for a
    // failed read or write.
    [[nodiscard]] static std::expected<Client, Error> handshake(int fd, std::string_view host, std::string_view path,
                                                                std::chrono::milliseconds timeout);

    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    Client(Client&& other) noexcept;
    Client& operator=(Client&& other) noexcept;

    // The next message or control frame. Receives while bytes come; gives none when
    // no byte has come by `deadline` (monotonic clock), or a receive meets the socket's
    // time-out (the partial frame is kept either way). A deadline already past still
    // takes what has already arrived. Without a deadline only the socket's time-out
    // bounds the wait. Pings and the close frame are answered before they are
    // returned.
    //
    // Errors, after which the client stays failed (Closed from then on): Closed at the
    // end of the stream or after a close frame; Protocol for a masked server frame,
    // reserved bits or opcodes, a fragmented or long control frame, a continuation
    // without a message or a new message inside a fragmented one; TooLarge for a
    // message over MAX_MESSAGE; Io for a failed read or an answer that cannot be
    // written.
    [[nodiscard]] std::expected<std::optional<Message>, Error> read(
        std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

    // Sends one unfragmented text message, masked with a fresh key. Closed when the
    // connection is closed; Io when the write fails (the client is then failed).
    [[nodiscard]] std::expected<void, Error> send_text(std::string_view text);

    // Whether a close frame was received or the client failed.
    [[nodiscard]] bool closed() const { return closed_; }

private:
    explicit Client(int fd) : fd_(fd) {}
    std::expected<void, Error> send_frame(std::uint8_t opcode, std::string_view payload);
    // Cuts one complete frame from the inbox; none when incomplete.
    struct Frame {
        bool fin = false;
        std::uint8_t opcode = 0;
        std::string payload;
    };
    std::expected<std::optional<Frame>, Error> cut();
    std::expected<std::optional<Message>, Error> on_frame(Frame frame);
    Error fail(Error e);

    int fd_ = -1;
    std::vector<std::uint8_t> inbox_;
    std::size_t start_ = 0;
    // The message being assembled from fragments, when one is.
    std::optional<Kind> partial_kind_;
    std::string partial_;
    bool closed_ = false;
};

}  // namespace net_sdcp::websocket
