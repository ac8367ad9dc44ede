/*
 * Speaks the client side of the WebSocket protocol (RFC 6455) over a socket that is already
 * connected. Client::handshake sends the upgrade request, checks the answer and puts the bytes
 * that came after its head into inbox_. From then on read turns inbox_ into messages: cut takes
 * one whole frame off it, on_frame answers or joins frames, and read receives more when no whole
 * frame is left. Outgoing texts, pongs and closes go through send_frame, which masks them.
 * Protocol errors and failed reads after the handshake go through fail, so that later calls to
 * read and send_text give Closed.
 */
#include "net_sdcp/websocket.hpp"

#include <openssl/evp.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <span>
#include <utility>

#include "core_base/error.hpp"
#include "core_base/text.hpp"

namespace net_sdcp::websocket {

namespace {

using core_base::error::IoError;

// Fixed by RFC 6455: accept_key appends it to the request's key, and the server has to do the same
// for its answer to pass check_answer.
constexpr std::string_view GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// What read asks for in one receive; it also sets when read gives back the memory of a large
// inbox.
constexpr std::size_t READ_SIZE = 64 * 1024;

// Bit 0x8 marks the control opcodes, here 0x8, 0x9 and 0xA; cut tests that bit and holds such
// frames to 125 bytes in one piece.
constexpr std::uint8_t OP_CONTINUATION = 0x0;
constexpr std::uint8_t OP_TEXT = 0x1;
constexpr std::uint8_t OP_BINARY = 0x2;
constexpr std::uint8_t OP_CLOSE = 0x8;
constexpr std::uint8_t OP_PING = 0x9;
constexpr std::uint8_t OP_PONG = 0xA;

std::string_view kind_name(Error::Kind k) {
    switch (k) {
        case Error::Kind::TimedOut: return "TimedOut";
        case Error::Kind::Handshake: return "Handshake";
        case Error::Kind::Protocol: return "Protocol";
        case Error::Kind::TooLarge: return "TooLarge";
        case Error::Kind::Closed: return "Closed";
        case Error::Kind::Io: return "Io";
    }
    return "Io";
}

// Fills `out` from the operating system's randomness. Should getrandom(2) fail, the
// clock fills the rest: keys and masks need only differ, not stay secret.
void random_bytes(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // getrandom may give fewer bytes than asked, so done counts what has come and the next
        // round asks for the rest.
        const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // The clock's count is the seed. The generator steps modulo 2^64 and the top byte is
            // used, as the low bits of such a generator repeat soonest. Filling out to its end
            // also ends the outer loop.
            auto t = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
            for (; done < out.size(); ++done, t = t * 6364136223846793005ULL + 1442695040888963407ULL) {
                out[done] = static_cast<std::uint8_t>(t >> 56);
            }
        }
    }
}

// A receive that outlasts SO_RCVTIMEO fails with one of these two names, which may share one
// value.
bool is_timeout(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

// Sends the whole of bytes, going on after a short send or an interrupting signal; empty input
// succeeds without a system call. After an error part of bytes may already be out, so sending them
// again would give the peer a broken stream.
std::expected<void, Error> write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE, where the default is a
        // SIGPIPE that ends the process.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0) {
            return std::unexpected(Error(Error::Kind::Io, "a write failed",
                                         IoError(IoError::Kind::Other, "failed to write whole buffer")));
        } else if (errno != EINTR) {
            return std::unexpected(Error(Error::Kind::Io, "a write failed", IoError::last_os_error()));
        }
    }
    return {};
}

// Folds ASCII letters and leaves other bytes as they are, whatever the locale.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The result is a view into the same characters, so it must not outlive them.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Whether the comma-separated header value holds `token` (case folded).
bool has_token(std::string_view value, std::string_view token) {
    // The token has to be given in lower case, as the value alone is folded. For "keep-alive,
    // Upgrade" the first round compares "keep-alive", then the comma is dropped, and the second
    // round trims and folds " Upgrade" to a match.
    while (true) {
        const std::size_t comma = value.find(',');
        // With no comma left, substr(0, npos) takes the whole rest, so the last item is compared
        // before the loop gives up.
        if (lower(trim(value.substr(0, comma))) == token) return true;
        if (comma == std::string_view::npos) return false;
        value.remove_prefix(comma + 1);
    }
}

// Checks the answer head (status line and headers, without the blank line).
std::expected<void, Error> check_answer(std::string_view head, std::string_view accept) {
    const std::size_t eol = head.find("\r\n");
    const std::string_view status_line = head.substr(0, eol);
    // "HTTP/1.1 101 Switching Protocols": the code is the second word.
    const std::size_t space = status_line.find(' ');
    // The code must be exactly three digits long. "HTTP/1.1 101" ends right after it and passes
    // without a reason text; in "HTTP/1.1 1010" the character after "101" is not a space, so it is
    // refused.
    if (status_line.substr(0, 5) != "HTTP/" || space == std::string_view::npos ||
        status_line.substr(space + 1, 3) != "101" ||
        (status_line.size() > space + 4 && status_line[space + 4] != ' ')) {
        return std::unexpected(Error(Error::Kind::Handshake, "the server refused the upgrade: " +
                                                                 core_base::text::debug_quoted(status_line)));
    }
    bool upgrade = false;
    bool connection = false;
    bool accepted = false;
    std::string_view rest = eol == std::string_view::npos ? std::string_view{} : head.substr(eol + 2);
    // The last header has no line end of its own, because the head comes without the blank line;
    // an npos therefore means the last line. A line without a colon is passed over and not
    // refused.
    while (!rest.empty()) {
        const std::size_t end = rest.find("\r\n");
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string name = lower(trim(line.substr(0, colon)));
        const std::string_view value = trim(line.substr(colon + 1));
        // The Upgrade value is folded, while the accept key below is compared as it stands, since
        // upper and lower case are different digits in base64.
        if (name == "upgrade") upgrade = lower(value) == "websocket";
        else if (name == "connection") connection = has_token(value, "upgrade");
        else if (name == "sec-websocket-accept") accepted = value == accept;
    }
    if (!upgrade) return std::unexpected(Error(Error::Kind::Handshake, "an answer without \"Upgrade: websocket\""));
    if (!connection) return std::unexpected(Error(Error::Kind::Handshake, "an answer without \"Connection: upgrade\""));
    if (!accepted) return std::unexpected(Error(Error::Kind::Handshake, "an answer with a wrong accept key"));
    return {};
}

}  // namespace

// The three fixed texts belong to kinds that are made here with an empty detail; the others bring
// their own wording in detail_.
std::string Error::message() const {
    switch (kind_) {
        case Kind::TimedOut: return "the handshake timed out";
        case Kind::TooLarge: return "a message over 16 MiB";
        case Kind::Closed: return "the connection is closed";
        default: return detail_;
    }
}

std::string Error::debug() const {
    core_base::error::DebugStruct d("WebSocketError");
    d.field("kind", kind_name(kind_)).field("detail", core_base::text::debug_quoted(detail_));
    // Present when the error came with a system error, as from a failed send or receive.
    if (io_) d.field("io", *io_);
    return d.finish();
}

std::string base64(std::string_view bytes) {
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four digits for each group of three bytes begun: 16 bytes give (16 + 2) / 3 * 4 = 24.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The cast to uint8_t comes first because plain char may be signed, and a byte such as
        // 0xFF must enter as 255.
        const auto n = (std::uint32_t{static_cast<std::uint8_t>(bytes[i])} << 16) |
                       (std::uint32_t{static_cast<std::uint8_t>(bytes[i + 1])} << 8) |
                       std::uint32_t{static_cast<std::uint8_t>(bytes[i + 2])};
        out += digits[(n >> 18) & 63];
        out += digits[(n >> 12) & 63];
        out += digits[(n >> 6) & 63];
        out += digits[n & 63];
    }
    const std::size_t left = bytes.size() - i;
    // One byte left gives two digits and "==", two give three digits and "=". For "M" (0x4D) n is
    // 0x4D0000, whose top two groups of six bits are 19 and 16, so the output is "TQ==".
    if (left > 0) {
        std::uint32_t n = std::uint32_t{static_cast<std::uint8_t>(bytes[i])} << 16;
        if (left == 2) n |= std::uint32_t{static_cast<std::uint8_t>(bytes[i + 1])} << 8;
        out += digits[(n >> 18) & 63];
        out += digits[(n >> 12) & 63];
        out += left == 2 ? digits[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Takes the key as the base64 text that was sent, without decoding it. The 20 bytes of SHA-1
// become 28 characters.
std::string accept_key(std::string_view key) {
    std::string input(key);
    input += GUID;
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    // SHA-1 through EVP: the old SHA1() is deprecated in OpenSSL 3.
    EVP_Digest(input.data(), input.size(), digest.data(), &size, EVP_sha1(), nullptr);
    return base64(std::string_view(reinterpret_cast<const char*>(digest.data()), size));
}

// Takes ownership of fd, which must be connected already: on success the returned Client holds it,
// otherwise the local one closes it. Bytes that the server sent right behind its head belong to
// the first frames and are kept for read.
std::expected<Client, Error> Client::handshake(int fd, std::string_view host, std::string_view path,
                                               std::chrono::milliseconds timeout) {
    Client client(fd);  // closes fd on every return but success
    // A zero timeval would mean no time-out at all, so at least 1 ms is set. 1500 ms becomes 1 s
    // and 500000 microseconds. The options stay on the socket, so a later read without a deadline
    // also gives up after this long in silence.
    const auto ms = std::max<std::int64_t>(timeout.count(), 1);
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
        return std::unexpected(Error(Error::Kind::Io, "the socket cannot be configured", IoError::last_os_error()));
    }

    // RFC 6455 asks for 16 random bytes. The accept key is derived from them, so an answer made
    // for another request does not pass.
    std::array<std::uint8_t, 16> nonce{};
    random_bytes(nonce);
    const std::string key = base64(std::string_view(reinterpret_cast<const char*>(nonce.data()), nonce.size()));
    std::string request = "GET ";
    request += path;
    request += " HTTP/1.1\r\nHost: ";
    request += host;
    request += "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ";
    request += key;
    request += "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (auto sent = write_all(fd, request); !sent) return std::unexpected(sent.error());

    // One deadline for the whole head, so that a server dribbling bytes cannot hold
    // the handshake longer than the time-out.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string head;
    std::array<char, 4096> buffer{};
    for (;;) {
        // Looked for before the size and time checks, so a head completed by the latest receive
        // counts even if it fills the limit or the deadline has just passed. Searching the whole
        // head also finds a blank line split over two receives.
        const std::size_t end = head.find("\r\n\r\n");
        if (end != std::string::npos) {
            auto checked = check_answer(std::string_view(head).substr(0, end), accept_key(key));
            if (!checked) return std::unexpected(checked.error());
            client.inbox_.assign(head.begin() + static_cast<std::ptrdiff_t>(end + 4), head.end());
            // The move into the result leaves -1 in client.fd_, so its destructor does not close
            // the socket.
            return client;
        }
        if (head.size() >= MAX_HEAD) {
            return std::unexpected(Error(Error::Kind::Handshake, "an answer head over 16 KiB"));
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::unexpected(Error(Error::Kind::TimedOut, ""));
        }
        // Never read past the head's limit.
        const std::size_t want = std::min(buffer.size(), MAX_HEAD - head.size());
        const ssize_t n = ::recv(fd, buffer.data(), want, 0);
        if (n > 0) {
            head.append(buffer.data(), static_cast<std::size_t>(n));
        } else if (n == 0) {
            return std::unexpected(Error(Error::Kind::Handshake, "the server closed the connection during the handshake"));
        } else if (is_timeout(errno)) {
            return std::unexpected(Error(Error::Kind::TimedOut, ""));
        } else if (errno != EINTR) {
            return std::unexpected(Error(Error::Kind::Io, "a read failed", IoError::last_os_error()));
        }
    }
}

// A moved-from Client holds -1 and closes nothing. No close frame is sent here; the server just
// sees the connection end.
Client::~Client() {
    if (fd_ >= 0) ::close(fd_);
}

// fd_ becomes -1 in other, so that a single object closes the socket, and closed_ becomes true, so
// that read and send_text on the moved-from object give Closed.
Client::Client(Client&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      inbox_(std::move(other.inbox_)),
      start_(std::exchange(other.start_, 0)),
      partial_kind_(std::exchange(other.partial_kind_, std::nullopt)),
      partial_(std::move(other.partial_)),
      closed_(std::exchange(other.closed_, true)) {}

Client& Client::operator=(Client&& other) noexcept {
    // Assigning to itself would close the socket and go on with its dead number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        inbox_ = std::move(other.inbox_);
        start_ = std::exchange(other.start_, 0);
        partial_kind_ = std::exchange(other.partial_kind_, std::nullopt);
        partial_ = std::move(other.partial_);
        closed_ = std::exchange(other.closed_, true);
    }
    return *this;
}

// Ends the connection for good and hands e back for the caller to return. The socket stays open
// until the destructor; what changes is the flag and the buffers, whose memory is given back early
// as they may hold a large message.
Error Client::fail(Error e) {
    closed_ = true;
    inbox_.clear();
    inbox_.shrink_to_fit();
    start_ = 0;
    partial_.clear();
    partial_.shrink_to_fit();
    partial_kind_.reset();
    return e;
}

// Gives nullopt while the next frame is incomplete and leaves inbox_ and start_ as they were, so
// the same header is parsed again once more bytes are in. Its errors have not been through fail;
// read sees to that.
std::expected<std::optional<Client::Frame>, Error> Client::cut() {
    const std::size_t available = inbox_.size() - start_;
    if (available < 2) return std::nullopt;
    const std::uint8_t* head = inbox_.data() + start_;
    const bool fin = (head[0] & 0x80U) != 0;
    const std::uint8_t opcode = head[0] & 0x0FU;
    // These bits belong to extensions, and the handshake asks for none.
    if ((head[0] & 0x70U) != 0) return std::unexpected(Error(Error::Kind::Protocol, "a frame with reserved bits set"));
    if ((head[1] & 0x80U) != 0) return std::unexpected(Error(Error::Kind::Protocol, "a masked frame from the server"));
    const bool control = (opcode & 0x08U) != 0;
    if (opcode != OP_CONTINUATION && opcode != OP_TEXT && opcode != OP_BINARY && opcode != OP_CLOSE &&
        opcode != OP_PING && opcode != OP_PONG) {
        return std::unexpected(Error(Error::Kind::Protocol, "a frame with a reserved opcode"));
    }
    std::uint64_t length = head[1] & 0x7FU;
    std::size_t header = 2;
    // Lengths up to 125 stand in the seven bits themselves; 126 announces two length bytes and 127
    // eight, high byte first. With 126, 0x01, 0x00 the length is 256 and the payload starts at
    // byte 4.
    if (length == 126) {
        if (available < 4) return std::nullopt;
        length = (std::uint64_t{head[2]} << 8) | head[3];
        header = 4;
    } else if (length == 127) {
        if (available < 10) return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < 8; ++i) length = (length << 8) | head[2 + i];
        header = 10;
    }
    if (control && (!fin || length > 125)) {
        return std::unexpected(Error(Error::Kind::Protocol, "a fragmented or long control frame"));
    }
    // The message so far plus this frame must stay within the limit; checked before
    // anything is reserved for the frame.
    const std::uint64_t so_far = (!control && opcode == OP_CONTINUATION) ? partial_.size() : 0;
    // length is tested alone first, because a 64-bit length near 2^64 would wrap the sum to a
    // small number.
    if (length > MAX_MESSAGE || so_far + length > MAX_MESSAGE) {
        return std::unexpected(Error(Error::Kind::TooLarge, ""));
    }
    // The subtraction cannot wrap: the returns above made sure that available covers the header.
    if (available - header < length) return std::nullopt;
    Frame frame;
    frame.fin = fin;
    frame.opcode = opcode;
    frame.payload.assign(reinterpret_cast<const char*>(head + header), static_cast<std::size_t>(length));
    start_ += header + static_cast<std::size_t>(length);
    return frame;
}

// Turns one frame into a message, or into nullopt for a fragment that does not finish one. Its
// errors have been through fail by the time they leave, so read passes them on as they are.
std::expected<std::optional<Message>, Error> Client::on_frame(Frame frame) {
    switch (frame.opcode) {
        case OP_PING: {
            // The pong carries the ping's payload back, so it goes out before the payload is moved
            // into the message.
            if (auto sent = send_frame(OP_PONG, frame.payload); !sent) return std::unexpected(fail(sent.error()));
            return Message{Kind::Ping, std::move(frame.payload)};
        }
        case OP_PONG:
            return Message{Kind::Pong, std::move(frame.payload)};
        case OP_CLOSE: {
            // Echo the status code, as RFC 6455 asks; then the connection is done.
            const std::string_view code = std::string_view(frame.payload).substr(0, frame.payload.size() >= 2 ? 2 : 0);
            auto sent = send_frame(OP_CLOSE, code);
            // Set directly and not through fail, since a close reaches the caller as a message;
            // the next read or send_text then gives Closed.
            closed_ = true;
            (void)sent;  // the server may already be gone; the close is ours either way
            return Message{Kind::Close, std::move(frame.payload)};
        }
        case OP_CONTINUATION: {
            if (!partial_kind_) {
                return std::unexpected(fail(Error(Error::Kind::Protocol, "a continuation without a message")));
            }
            partial_ += frame.payload;
            if (!frame.fin) return std::nullopt;
            Message m{*partial_kind_, std::move(partial_)};
            // A moved-from string has no promised content, and cut counts partial_.size() against
            // the limit, so it is emptied explicitly.
            partial_ = {};
            partial_kind_.reset();
            return m;
        }
        default: {
            if (partial_kind_) {
                return std::unexpected(fail(Error(Error::Kind::Protocol, "a new message inside a fragmented one")));
            }
            // Text and binary are the opcodes left here, as cut refuses the reserved ones.
            const Kind kind = frame.opcode == OP_TEXT ? Kind::Text : Kind::Binary;
            if (frame.fin) return Message{kind, std::move(frame.payload)};
            // The first fragment fixes the kind, because the continuation frames that follow have
            // opcode 0 and do not name it.
            partial_kind_ = kind;
            partial_ = std::move(frame.payload);
            return std::nullopt;
        }
    }
}

// Returns one message a call; frames that came along with it wait in the inbox for the next.
// nullopt means that the wait ended without a whole message: the connection can still be used, and
// a half-received frame or message is kept.
std::expected<std::optional<Message>, Error> Client::read(std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (closed_ || fd_ < 0) return std::unexpected(Error(Error::Kind::Closed, ""));
    for (;;) {
        // Every complete frame in the inbox first, without receiving.
        for (;;) {
            auto frame = cut();
            if (!frame) return std::unexpected(fail(frame.error()));
            if (!*frame) break;
            auto message = on_frame(std::move(**frame));
            if (!message) return std::unexpected(message.error());
            if (*message) return message;
        }
        // Used bytes are removed here, when no whole frame is left, and not after each frame,
        // which would shift the rest of the buffer every time.
        if (start_ > 0) {
            inbox_.erase(inbox_.begin(), inbox_.begin() + static_cast<std::ptrdiff_t>(start_));
            start_ = 0;
            // A large message does not pin its buffer for the life of the connection.
            if (inbox_.capacity() > 4 * READ_SIZE && inbox_.size() < READ_SIZE) inbox_.shrink_to_fit();
        }
        if (deadline) {
            // Wait for bytes only until the deadline; the receive below then finds them.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000)));
            if (ready == 0) return std::nullopt;
            if (ready < 0 && errno != EINTR) {
                return std::unexpected(fail(Error(Error::Kind::Io, "a read failed", IoError::last_os_error())));
            }
            // A signal cut the wait short; the next round works out the time left anew.
            if (ready < 0) continue;
        }
        const std::size_t kept = inbox_.size();
        // Grown by a full read and then cut back to what came, so new bytes land directly behind
        // the start of an unfinished frame.
        inbox_.resize(kept + READ_SIZE);
        const ssize_t n = ::recv(fd_, inbox_.data() + kept, READ_SIZE, 0);
        // Saved because the resize below may change errno, and put back later for last_os_error.
        const int err = errno;
        inbox_.resize(kept + (n > 0 ? static_cast<std::size_t>(n) : 0));
        if (n > 0) continue;
        if (n == 0) return std::unexpected(fail(Error(Error::Kind::Closed, "")));
        if (is_timeout(err)) return std::nullopt;
        if (err == EINTR) continue;
        errno = err;
        return std::unexpected(fail(Error(Error::Kind::Io, "a read failed", IoError::last_os_error())));
    }
}

// Builds a single frame with the final bit set, so a message goes out in one piece whatever its
// size. It does not look at closed_; its callers have done so, and they decide what a failed send
// means.
std::expected<void, Error> Client::send_frame(std::uint8_t opcode, std::string_view payload) {
    std::string frame;
    // 14 is the longest header: 2 bytes, 8 of length and 4 of mask.
    frame.reserve(payload.size() + 14);
    frame += static_cast<char>(0x80U | opcode);
    // The shortest form that fits is chosen: a payload of 300 bytes takes the second one, 126
    // followed by 0x01 and 0x2C.
    if (payload.size() < 126) {
        frame += static_cast<char>(0x80U | payload.size());
    } else if (payload.size() <= 0xFFFF) {
        frame += static_cast<char>(0x80U | 126U);
        frame += static_cast<char>((payload.size() >> 8) & 0xFFU);
        frame += static_cast<char>(payload.size() & 0xFFU);
    } else {
        frame += static_cast<char>(0x80U | 127U);
        for (int shift = 56; shift >= 0; shift -= 8) {
            frame += static_cast<char>((static_cast<std::uint64_t>(payload.size()) >> shift) & 0xFFU);
        }
    }
    // RFC 6455 requires a client to mask its frames, with a new mask for each. Payload byte i is
    // XORed with mask byte i % 4, and the server undoes it with the same step.
    std::array<std::uint8_t, 4> mask{};
    random_bytes(mask);
    frame.append(reinterpret_cast<const char*>(mask.data()), mask.size());
    const std::size_t at = frame.size();
    frame.append(payload);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        frame[at + i] = static_cast<char>(static_cast<std::uint8_t>(frame[at + i]) ^ mask[i % 4]);
    }
    return write_all(fd_, frame);
}

std::expected<void, Error> Client::send_text(std::string_view text) {
    if (closed_ || fd_ < 0) return std::unexpected(Error(Error::Kind::Closed, ""));
    auto sent = send_frame(OP_TEXT, text);
    // A failed send may have left part of a frame on the wire, after which the server could not
    // tell where the next one starts, so the connection is given up.
    if (!sent) return std::unexpected(fail(sent.error()));
    return {};
}

}  // namespace net_sdcp::websocket
