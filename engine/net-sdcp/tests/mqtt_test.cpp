/*
 * Drives the MQTT broker from the board's side, byte by byte, and checks both what step() returns
 * and what comes back on the wire. Most tests run twice, over a Unix socket pair and over loopback
 * TCP, through a fixture that holds the broker and the board's end of one stream. A typical test
 * writes packets, calls step() once per packet and reads the exact replies; a trailing ping often
 * proves that the broker is still in step with the stream. The last tests let the mosquitto
 * command-line clients judge the same behaviour as independent peers.
 */
#include "net_sdcp/mqtt.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <ostream>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core_base/waiting.hpp"

// Handed to posix_spawn so that child programs see the same environment as the test.
extern char** environ;

namespace net_sdcp::mqtt {

// These overloads must live in the namespace of the types, because googletest finds PrintTo by
// argument-dependent lookup. They make a failed Step comparison readable.
void PrintTo(const Publish& p, std::ostream* os) { *os << "Publish(" << p.topic << ", " << p.payload << ")"; }
void PrintTo(const Handled&, std::ostream* os) { *os << "Handled"; }
void PrintTo(const Idle&, std::ostream* os) { *os << "Idle"; }

}  // namespace net_sdcp::mqtt

namespace {

using namespace std::chrono_literals;
using net_sdcp::error::SdcpError;
using net_sdcp::mqtt::Broker;
using net_sdcp::mqtt::Handled;
using net_sdcp::mqtt::Idle;
using net_sdcp::mqtt::Publish;
using net_sdcp::mqtt::Step;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// Sockets

class Fd {
public:
    // Owns one descriptor and closes it on destruction. Declaring the moves removes the copies, so
    // two objects cannot close the same number; -1 means that nothing is held.
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    // Leaves the source at -1, so its destructor closes nothing.
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        // The descriptor held so far is closed first; it would leak if it were merely overwritten.
        reset();
        fd_ = std::exchange(other.fd_, -1);
        return *this;
    }
    ~Fd() { reset(); }
    [[nodiscard]] int get() const { return fd_; }
    // Gives up ownership without closing, for handing the raw descriptor to a Broker.
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        // The check lets reset run on an empty or moved-from object, and setting -1 afterwards
        // makes a second call harmless.
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

void set_receive_timeout(int fd, std::chrono::milliseconds timeout) {
    // Splits milliseconds into seconds and microseconds: 2000 ms becomes 2 and 0, 100 ms becomes 0
    // and 100000.
    const timeval tv{static_cast<time_t>(timeout.count() / 1000),
                     static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv), 0);
}

// The stream as the control connection prepares it: blocking, 100 ms receive
// time-out, no-delay on TCP.
void prepare_board_stream(int fd, bool tcp) {
    set_receive_timeout(fd, 100ms);
    if (tcp) {
        // Without this, small packets could be held back to be merged with later ones, which would
        // blur tests that depend on separate writes.
        const int one = 1;
        ASSERT_EQ(::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one), 0);
    }
}

// A TCP listener on 127.0.0.1 at a port the system picks.
struct Listener {
    // The descriptor makes the struct move-only and keeps the port listening for as long as the
    // Listener lives.
    Fd fd;
    std::uint16_t port = 0;
};

Listener listen_loopback() {
    Listener out;
    out.fd = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_GE(out.fd.get(), 0);
    // The port stays 0 from the zero initialisation, which asks the system for a free one, so
    // parallel test runs do not collide.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(out.fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // From here the kernel completes connections by itself, so a client can connect before the
    // test calls accept.
    EXPECT_EQ(::listen(out.fd.get(), 4), 0);
    // Reads the address back because only now is the chosen port known; it arrives in network byte
    // order.
    socklen_t size = sizeof address;
    EXPECT_EQ(::getsockname(out.fd.get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
    out.port = ntohs(address.sin_port);
    return out;
}

// The next connection on the listener, or none after `wait`.
Fd accept_within(const Listener& listener, std::chrono::milliseconds wait) {
    // Polling first bounds the wait, as accept on this blocking socket could otherwise hang the
    // test when no client comes.
    pollfd p{listener.fd.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) return Fd();
    return Fd(::accept4(listener.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
}

// Names the kind of stream under a test; it is the parameter of the BrokerTest suite.
enum class Road { SocketPair, Tcp };

void PrintTo(Road road, std::ostream* os) { *os << (road == Road::Tcp ? "Tcp" : "SocketPair"); }

// The broker's end and the board's end of one connected stream.
struct Ends {
    // Both descriptors belong to this struct until they are moved or released out of it.
    Fd broker;
    Fd board;
};

// Returns a connected pair with the broker's end set up by prepare_board_stream. Failures are only
// recorded here; SetUp checks both descriptors before using them.
Ends connect_ends(Road road) {
    Ends ends;
    if (road == Road::SocketPair) {
        int fds[2] = {-1, -1};
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        ends.broker = Fd(fds[0]);
        ends.board = Fd(fds[1]);
    } else {
        // Lives only in this block: closing the listener afterwards does not affect the accepted
        // connection.
        const Listener listener = listen_loopback();
        ends.board = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(listener.port);
        // Succeeds in this single thread because the listener's queue takes the connection before
        // accept is called.
        EXPECT_EQ(::connect(ends.board.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ends.broker = accept_within(listener, 5000ms);
        const int one = 1;
        EXPECT_EQ(::setsockopt(ends.board.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one), 0);
    }
    prepare_board_stream(ends.broker.get(), road == Road::Tcp);
    // The board's reads of the broker's replies are bounded too.
    set_receive_timeout(ends.board.get(), 2000ms);
    return ends;
}

void write_all(int fd, const Bytes& bytes) {
    // A stream send may take only part of the data, so the loop continues from what was accepted.
    std::size_t done = 0;
    while (done < bytes.size()) {
        // Without MSG_NOSIGNAL, writing to a closed peer would raise SIGPIPE and end the whole
        // test process instead of failing one check.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        ASSERT_GT(n, 0) << std::strerror(errno);
        done += static_cast<std::size_t>(n);
    }
}

// Up to `count` bytes, fewer when the stream ends or stays silent for the receive
// time-out.
Bytes read_up_to(int fd, std::size_t count) {
    // Sized for the full count up front and cut to what really arrived at the end.
    Bytes out(count);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::recv(fd, out.data() + done, count - done, 0);
        if (n < 0 && errno == EINTR) continue;
        // Covers both ends of the wait: 0 is the end of the stream, and a negative result includes
        // the expired receive time-out.
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    out.resize(done);
    return out;
}

// Whatever is waiting to be read right now.
Bytes read_pending(int fd) {
    Bytes out;
    std::uint8_t chunk[4096];
    for (;;) {
        // Never blocks, so an empty result means that nothing had arrived at this moment, not that
        // nothing will.
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n <= 0) break;
        out.insert(out.end(), chunk, chunk + n);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Packets

Bytes operator+(Bytes a, const Bytes& b) {
    // Joins byte strings, so a test can spell a packet as a sum of its parts. The left operand is
    // taken by value and extended in place.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A 16-bit big-endian length and the bytes.
Bytes mqtt_string(std::string_view text) {
    // "a" becomes 00 01 61. Two length bytes hold at most 65535, so longer texts do not fit this
    // form.
    return Bytes{static_cast<std::uint8_t>(text.size() >> 8), static_cast<std::uint8_t>(text.size() & 0xFF)} +
           bytes_of(text);
}

// A whole packet: first byte, remaining length (seven bits a byte, least
// significant group first), body.
Bytes packet(std::uint8_t first, const Bytes& body) {
    // Example with 200 body bytes: the low seven bits are 0x48, more groups follow, so the first
    // length byte is 0xC8 and the second is 0x01. The loop runs at least once, which gives an
    // empty body its single 00.
    Bytes out{first};
    std::size_t length = body.size();
    do {
        std::uint8_t byte = length & 0x7F;
        length >>= 7;
        if (length != 0) byte |= 0x80;
        out.push_back(byte);
    } while (length != 0);
    return out + body;
}

Bytes publish_packet(std::string_view topic, std::string_view payload) {
    // The high four bits of 0x30 are the packet type, 3, and the low four are flags, all clear:
    // QoS 0, so no packet identifier stands between topic and payload.
    return packet(0x30, mqtt_string(topic) + bytes_of(payload));
}

// Type 12 for the request and 13 for the answer, both with an empty body. Tests append the request
// to other packets as a marker.
const Bytes PINGREQ{0xC0, 0x00};
const Bytes PINGRESP{0xD0, 0x00};

// Turns a Step into text for failure messages and for comparing whole sequences of steps.
std::string describe(const Step& step) {
    if (const auto* p = std::get_if<Publish>(&step)) return "Publish(" + p->topic + ", " + p->payload + ")";
    if (std::holds_alternative<Handled>(step)) return "Handled";
    return "Idle";
}

// ---------------------------------------------------------------------------
// The broker over a socket pair and over loopback TCP

class BrokerTest : public ::testing::TestWithParam<Road> {
protected:
    // Some tests call this again in a loop to get a fresh connection. emplace then destroys the
    // earlier broker, and the assignment closes the earlier board end.
    void SetUp() override {
        Ends ends = connect_ends(GetParam());
        ASSERT_GE(ends.broker.get(), 0);
        ASSERT_GE(ends.board.get(), 0);
        // The broker takes over the descriptor; without release the local Fd would close it as
        // well.
        broker_.emplace(ends.broker.release());
        board_ = std::move(ends.board);
    }

    void send(const Bytes& bytes) { write_all(board_.get(), bytes); }

    // One step with a deadline already past: buffered packets come out, otherwise
    // Idle after one receive time-out.
    std::expected<Step, SdcpError> step() { return broker_->step(Clock::now()); }

    Step step_ok() {
        auto s = step();
        // The error is only read when the expectation fails. A failed step then counts as Idle, so
        // the caller's comparison reports it too instead of dereferencing an error.
        EXPECT_TRUE(s.has_value()) << s.error().debug();
        return s ? *s : Step{Idle{}};
    }

    // Checks that the broker answered exactly `expected` and nothing more.
    void expect_replies(const Bytes& expected) {
        // The first read waits for the expected length, bounded by the board end's 2 s time-out.
        // The second takes whatever else has arrived, so a surplus reply is noticed.
        EXPECT_EQ(read_up_to(board_.get(), expected.size()), expected);
        EXPECT_EQ(read_pending(board_.get()), Bytes{});
    }

    // Optional because it can only be built once a stream exists, and because tests drop or
    // replace it midway.
    std::optional<Broker> broker_;
    Fd board_;
};

// Both protocol names get a positive CONNACK. The identifier is unset on a fresh connection and
// filled by the CONNECT, which is why each case starts with its own stream.
TEST_P(BrokerTest, ConnectWithEitherProtocolNameIsAccepted) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"MQTT 3.1.1", {0x10, 0x0D, 0x00, 0x04, 'M', 'Q', 'T', 'T', 0x04, 0x02, 0x00, 0x3C, 0x00, 0x01, 'b'}},
        {"MQTT 3.1", {0x10, 0x0F, 0x00, 0x06, 'M', 'Q', 'I', 's', 'd', 'p', 0x03, 0x02, 0x00, 0x3C, 0x00, 0x01, 'b'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        EXPECT_EQ(broker_->client_id(), std::nullopt);
        send(c.bytes);
        EXPECT_EQ(step_ok(), Step{Handled{}});
        // A CONNACK: type 2, two body bytes, no flags, return code 0 for accepted.
        expect_replies({0x20, 0x02, 0x00, 0x00});
        EXPECT_EQ(broker_->client_id(), "b");
    }
    // A second CONNECT replaces the identifier; fields after it (user name,
    // password) are not looked at, nor are the level and flags.
    send(packet(0x10, mqtt_string("MQTT") + Bytes{0x05, 0xC2, 0x00, 0x00} + mqtt_string("board-7") +
                          mqtt_string("user") + mqtt_string("secret")));
    // Runs on the connection left by the last loop pass, so the broker already holds "b" when the
    // new identifier arrives.
    EXPECT_EQ(step_ok(), Step{Handled{}});
    expect_replies({0x20, 0x02, 0x00, 0x00});
    EXPECT_EQ(broker_->client_id(), "board-7");
}

// Each row breaks one field of a packet whose outer length is right. The broker must name the
// fault as BadPacket, drop exactly that packet and carry on, so all rows share one connection.
TEST_P(BrokerTest, MalformedPacketsAreRefusedAndTheNextPacketIsHandled) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::string_view what;
    };
    // The length-prefixed protocol name, so that the rows built on it differ only in what follows.
    const Bytes mqtt{0x00, 0x04, 'M', 'Q', 'T', 'T'};
    const Case cases[] = {
        {"connect, empty", {0x10, 0x00}, "a string with no length"},
        {"connect, one byte", {0x10, 0x01, 0x00}, "a string with no length"},
        {"connect, name cut", {0x10, 0x04, 0x00, 0x04, 'M', 'Q'}, "a string shorter than its length"},
        {"connect, other name",
         {0x10, 0x0D, 0x00, 0x04, 'M', 'Q', 'T', 'X', 0x04, 0x02, 0x00, 0x3C, 0x00, 0x01, 'b'},
         "a connection that is not MQTT"},
        {"connect, lower case", packet(0x10, mqtt_string("mqtt") + Bytes{4, 2, 0, 60} + mqtt_string("b")),
         "a connection that is not MQTT"},
        {"connect, three header bytes", packet(0x10, mqtt + Bytes{4, 2, 0}), "a connection with no header"},
        {"connect, no identifier", packet(0x10, mqtt + Bytes{4, 2, 0, 60}), "a string with no length"},
        {"connect, identifier length cut", packet(0x10, mqtt + Bytes{4, 2, 0, 60, 0}), "a string with no length"},
        {"connect, identifier cut", packet(0x10, mqtt + Bytes{4, 2, 0, 60, 0, 5, 'b'}),
         "a string shorter than its length"},
        {"publish, empty", {0x30, 0x00}, "a string with no length"},
        {"publish, topic cut", {0x30, 0x03, 0x00, 0x05, 'a'}, "a string shorter than its length"},
        {"publish QoS 1, no identifier", {0x32, 0x03, 0x00, 0x01, 'a'}, "a message with no packet identifier"},
        {"publish QoS 2, one identifier byte", {0x34, 0x04, 0x00, 0x01, 'a', 0x12},
         "a message with no packet identifier"},
        {"subscribe, empty", {0x82, 0x00}, "a subscription with no packet identifier"},
        {"subscribe, one byte", {0x82, 0x01, 0x00}, "a subscription with no packet identifier"},
        {"subscribe, identifier only", {0x82, 0x02, 0x00, 0x07}, "a subscription to nothing"},
        {"subscribe, one length byte", {0x82, 0x03, 0x00, 0x07, 0x00}, "a string with no length"},
        {"subscribe, filter cut", {0x82, 0x05, 0x00, 0x07, 0x00, 0x05, 'a'}, "a string shorter than its length"},
        {"subscribe, no QoS", {0x82, 0x05, 0x00, 0x07, 0x00, 0x01, 'a'}, "a subscription with no QoS"},
        {"subscribe, last filter without QoS",
         {0x82, 0x09, 0x00, 0x07, 0x00, 0x01, 'a', 0x00, 0x00, 0x01, 'b'},
         "a subscription with no QoS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The ping travels right behind the broken packet: if the broker skipped too few or too
        // many bytes, it would not be recognised.
        send(c.bytes + PINGREQ);
        const auto refused = step();
        ASSERT_FALSE(refused.has_value()) << describe(*refused);
        ASSERT_TRUE(refused.error().is<SdcpError::BadPacket>()) << refused.error().debug();
        EXPECT_EQ(refused.error().get<SdcpError::BadPacket>()->what, c.what);
        EXPECT_EQ(refused.error().message(), "the board sent " + std::string(c.what));
        EXPECT_EQ(step_ok(), Step{Handled{}});
        // The refused packet is never answered; the ping after it is.
        expect_replies(PINGRESP);
    }
    // Nothing of a refused packet may stick. The last row holds a complete filter "a" before the
    // broken "b", yet not even "a" is recorded, and no refused CONNECT set an identifier.
    EXPECT_TRUE(broker_->subscriptions().empty());
    EXPECT_EQ(broker_->client_id(), std::nullopt);
    EXPECT_FALSE(broker_->closed());
}

// Each filter in a SUBSCRIBE gets one return code, in the order asked, while the recorded list
// keeps a filter just once, at its first place.
TEST_P(BrokerTest, SubscribeGrantsTheAskedQosAndKeepsFirstOrder) {
    // Identifier 00 07; "a" at QoS 0, "b" at QoS 1.
    send({0x82, 0x0A, 0x00, 0x07, 0x00, 0x01, 'a', 0x00, 0x00, 0x01, 'b', 0x01});
    EXPECT_EQ(step_ok(), Step{Handled{}});
    // The SUBACK repeats the identifier 00 07 and then gives the two granted levels, 0 and 1,
    // which makes four body bytes.
    expect_replies({0x90, 0x04, 0x00, 0x07, 0x00, 0x01});
    EXPECT_EQ(broker_->subscriptions(), (std::vector<std::string>{"a", "b"}));

    // Again "a" (granted, not recorded twice), "c" twice in one packet, and a QoS
    // byte whose high bits are set: only its low two bits count.
    send(packet(0x82, Bytes{0x12, 0x34} + mqtt_string("c") + Bytes{0xFE} + mqtt_string("a") + Bytes{0x02} +
                          mqtt_string("c") + Bytes{0x01}));
    EXPECT_EQ(step_ok(), Step{Handled{}});
    // 0xFE & 3 is 2, so the codes are 2 for the first "c", 2 for "a" and 1 for the second "c". The
    // repeated "c" is answered twice but stored once.
    expect_replies({0x90, 0x05, 0x12, 0x34, 0x02, 0x02, 0x01});
    EXPECT_EQ(broker_->subscriptions(), (std::vector<std::string>{"a", "b", "c"}));
}

// A message comes back to the caller whatever its QoS, and any level above 0 is acknowledged with
// a PUBACK carrying the message's own identifier.
TEST_P(BrokerTest, PublishAtEachQosIsHandedBackAndAcknowledged) {
    struct Case {
        const char* name;
        Bytes bytes;
        // Empty for QoS 0, which asks for no acknowledgement.
        Bytes reply;
        Publish expected;
    };
    // In the DUP and RETAIN row, 0x3B is type 3 with both flags set and QoS 1 in the two bits
    // between them. In the UTF-8 row each invalid byte becomes the three-byte replacement
    // character EF BF BD, and the valid bytes around it stay.
    const Case cases[] = {
        {"QoS 0", packet(0x30, mqtt_string("/sdcp/status/x") + bytes_of("{\"a\":1}")), {},
         {"/sdcp/status/x", "{\"a\":1}"}},
        {"QoS 1", {0x32, 0x0A, 0x00, 0x03, 't', '/', 'u', 0x12, 0x34, 'h', 'e', 'y'}, {0x40, 0x02, 0x12, 0x34},
         {"t/u", "hey"}},
        {"QoS 2 gets a PUBACK too", packet(0x34, mqtt_string("t") + Bytes{0xAB, 0xCD} + bytes_of("x")),
         {0x40, 0x02, 0xAB, 0xCD}, {"t", "x"}},
        {"DUP and RETAIN ignored", packet(0x3B, mqtt_string("t") + Bytes{0x00, 0x01}), {0x40, 0x02, 0x00, 0x01},
         {"t", ""}},
        {"empty topic and payload", {0x30, 0x02, 0x00, 0x00}, {}, {"", ""}},
        {"invalid UTF-8", packet(0x30, mqtt_string("a\xFF" "b") + bytes_of("\xC3(")), {},
         {"a\xEF\xBF\xBD" "b", "\xEF\xBF\xBD("}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        send(c.bytes + PINGREQ);
        EXPECT_EQ(step_ok(), Step{c.expected});
        EXPECT_EQ(step_ok(), Step{Handled{}});
        // The ping reply must follow at once, so for QoS 0 this proves that nothing was sent for
        // the message.
        expect_replies(c.reply + PINGRESP);
    }
}

TEST_P(BrokerTest, PingIsAnsweredAndOtherTypesAreDropped) {
    send(PINGREQ);
    EXPECT_EQ(step_ok(), Step{Handled{}});
    expect_replies(PINGRESP);

    // One packet of each type the broker has no use for, told apart by the high four bits of the
    // first byte. They are consumed and reported as Handled, not refused.
    const Bytes others[] = {
        {0x00, 0x00},       {0x20, 0x02, 0x00, 0x00}, {0x40, 0x02, 0x00, 0x01}, {0x50, 0x02, 0x00, 0x01},
        {0x62, 0x02, 0x00, 0x01}, {0x70, 0x02, 0x00, 0x01}, {0x90, 0x03, 0x00, 0x01, 0x00},
        {0xA2, 0x05, 0x00, 0x01, 0x00, 0x01, 'a'}, {0xB0, 0x02, 0x00, 0x01}, {0xD0, 0x00}, {0xF0, 0x01, 0x00},
    };
    for (const Bytes& other : others) {
        SCOPED_TRACE(static_cast<int>(other[0]));
        send(other);
        EXPECT_EQ(step_ok(), Step{Handled{}});
    }
    send(PINGREQ);
    EXPECT_EQ(step_ok(), Step{Handled{}});
    // Nothing was read since the first ping, so an answer to one of the dropped packets would show
    // up here before the PINGRESP.
    expect_replies(PINGRESP);
    EXPECT_FALSE(broker_->closed());
}

// A DISCONNECT stops further reading but does not discard packets that came in with it; the ping
// behind it is even answered.
TEST_P(BrokerTest, AfterDisconnectBufferedPacketsComeOutThenIdle) {
    // Sent in one write so that all three packets reach the broker's buffer together.
    send(Bytes{0xE0, 0x00} + publish_packet("t", "late") + PINGREQ);
    EXPECT_EQ(step_ok(), Step{Handled{}});
    // closed() turns true while two packets are still waiting, so a caller that stops on it alone
    // would miss them.
    EXPECT_TRUE(broker_->closed());
    EXPECT_EQ(step_ok(), (Step{Publish{"t", "late"}}));
    EXPECT_EQ(step_ok(), Step{Handled{}});
    expect_replies(PINGRESP);
    // Nothing is read any more, whatever the board sends.
    send(PINGREQ);
    // A closed broker answers Idle from then on, and the new ping stays unread in the socket.
    EXPECT_EQ(step_ok(), Step{Idle{}});
    EXPECT_EQ(step_ok(), Step{Idle{}});
}

TEST_P(BrokerTest, EndOfStreamSetsClosed) {
    send(publish_packet("t", "last"));
    // Ends only the board's sending direction; the broker could still write.
    ASSERT_EQ(::shutdown(board_.get(), SHUT_WR), 0);
    EXPECT_EQ(step_ok(), (Step{Publish{"t", "last"}}));
    // The buffered message comes out first, and the end of the stream is noticed only when a later
    // step reads again.
    EXPECT_FALSE(broker_->closed());
    // The end of the stream is reported as Idle and not as an error; callers tell it from plain
    // silence by closed().
    EXPECT_EQ(broker_->step(Clock::now() + 10s), Step{Idle{}});
    EXPECT_TRUE(broker_->closed());
    EXPECT_EQ(step_ok(), Step{Idle{}});
}

TEST_P(BrokerTest, NothingBeforeTheDeadlineIsIdle) {
    // 250 ms is longer than one 100 ms receive time-out, so an expired receive by itself must not
    // be taken for an error or a closed stream.
    EXPECT_EQ(broker_->step(Clock::now() + 250ms), Step{Idle{}});
    EXPECT_FALSE(broker_->closed());
}

// The broker must keep an incomplete packet across calls and hand out a message just once, when
// its last byte is there.
TEST_P(BrokerTest, APacketSplitOverReadsComesOutWhenComplete) {
    // A 200-byte body needs two length bytes (C8 01); the writes cut the length
    // bytes apart and the body in two, the last write carrying half of a ping.
    const std::string payload(197, 'p');
    const Bytes whole = publish_packet("t", payload) + PINGREQ;
    // Guards the test's own layout: the cut positions below make sense only with a two-byte
    // length.
    ASSERT_EQ(whole[1], 0xC8);
    ASSERT_EQ(whole[2], 0x01);
    // The whole is 205 bytes: 1 type byte, 2 length bytes, 200 of body, 2 of ping. The cut at 204
    // therefore completes the message and leaves the first ping byte waiting.
    const std::size_t cuts[] = {1, 2, 3, 50, whole.size() - 1, whole.size()};
    std::size_t from = 0;
    std::vector<std::string> seen;
    for (const std::size_t to : cuts) {
        send(Bytes(whole.begin() + static_cast<std::ptrdiff_t>(from), whole.begin() + static_cast<std::ptrdiff_t>(to)));
        from = to;
        // Steps until Idle after each write, so the sequence shows which write released which
        // packet.
        for (;;) {
            const Step s = step_ok();
            seen.push_back(describe(s));
            if (std::holds_alternative<Idle>(s)) break;
        }
    }
    // Four Idles for the four incomplete writes, then the message with its Idle, then the ping
    // with its Idle.
    EXPECT_EQ(seen, (std::vector<std::string>{"Idle", "Idle", "Idle", "Idle", "Publish(t, " + payload + ")", "Idle",
                                              "Handled", "Idle"}));
    expect_replies(PINGRESP);
}

// One call hands out one packet even when more are buffered, so a caller has to keep stepping
// until it gets Idle.
TEST_P(BrokerTest, SeveralPacketsInOneReadComeOutOneACall) {
    send(publish_packet("a", "1") + publish_packet("b", "2") + PINGREQ);
    EXPECT_EQ(step_ok(), (Step{Publish{"a", "1"}}));
    EXPECT_EQ(step_ok(), (Step{Publish{"b", "2"}}));
    EXPECT_EQ(step_ok(), Step{Handled{}});
    expect_replies(PINGRESP);
}

TEST_P(BrokerTest, TheFourthLengthByteEndsTheLength) {
    // 85 80 80 80: five body bytes, the fourth byte's top bit notwithstanding.
    send(Bytes{0x30, 0x85, 0x80, 0x80, 0x80, 0x00, 0x01, 't', 'h', 'i'} + PINGREQ);
    // The length is 5 + 0 + 0 + 0: two bytes of topic length, "t" and "hi". Reading a fifth length
    // byte would swallow the topic length and lose the packet boundary.
    EXPECT_EQ(step_ok(), (Step{Publish{"t", "hi"}}));
    EXPECT_EQ(step_ok(), Step{Handled{}});
    expect_replies(PINGRESP);
}

// The limit is checked as soon as the length is decoded. The broker closes after such a packet,
// unlike after a malformed one, and sends nothing more.
TEST_P(BrokerTest, APacketOverOneMebibyteIsRefusedFromItsLength) {
    struct Case {
        const char* name;
        Bytes header;
    };
    // The first length is 1 + 0 + 64 * 16384 = 1,048,577, one byte over the limit. The second is 1
    // * 2,097,152. The third is 268,435,455 on a ping, which shows that the limit holds for more
    // than messages.
    const Case cases[] = {
        {"1 MiB and one byte", {0x30, 0x81, 0x80, 0x40}},
        {"2 MiB", {0x30, 0x80, 0x80, 0x80, 0x01}},
        {"largest four-byte length", {0xC0, 0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case left its broker closed, so each case needs a new connection.
        SetUp();
        // Only the header is sent: the refusal cannot wait for the body.
        send(c.header + Bytes{0x00, 0x01, 't'});
        const auto refused = step();
        ASSERT_FALSE(refused.has_value()) << describe(*refused);
        ASSERT_TRUE(refused.error().is<SdcpError::BadPacket>()) << refused.error().debug();
        EXPECT_EQ(refused.error().message(), "the board sent a packet over 1 MiB");
        EXPECT_TRUE(broker_->closed());
        send(PINGREQ);
        EXPECT_EQ(step_ok(), Step{Idle{}});
        // The ping sent after the refusal must get no answer.
        expect_replies({});
    }
}

TEST_P(BrokerTest, AOneMebibyteBodyIsTaken) {
    // Remaining length 80 80 40 = 1,048,576: "t" plus 1,048,573 payload bytes.
    const std::string payload(1024 * 1024 - 3, 'x');
    const Bytes whole = Bytes{0x30, 0x80, 0x80, 0x40} + mqtt_string("t") + bytes_of(payload) + PINGREQ;
    // Written from a second thread because 1 MiB may not fit into the socket buffers; a write from
    // this thread could block before the broker starts to read.
    std::thread writer([&] { write_all(board_.get(), whole); });
    std::optional<Step> got;
    std::optional<SdcpError> failure;
    const auto deadline = Clock::now() + 20s;
    // Idle is not the end here: it may come between parts of the body, so the loop goes on until a
    // packet, an error or the deadline.
    while (!got && !failure && Clock::now() < deadline) {
        auto s = broker_->step(deadline);
        if (!s) {
            failure = std::move(s.error());
        } else if (!std::holds_alternative<Idle>(*s)) {
            got = *s;
        }
    }
    // A broker that stopped reading must not leave the writer blocked.
    if (!got) broker_.reset();
    // Joined before the first ASSERT, because returning from the test with a joinable thread would
    // end the process.
    writer.join();
    ASSERT_FALSE(failure.has_value()) << failure->debug();
    ASSERT_TRUE(got.has_value());
    const auto* publish = std::get_if<Publish>(&*got);
    ASSERT_NE(publish, nullptr) << describe(*got);
    EXPECT_EQ(publish->topic, "t");
    EXPECT_EQ(publish->payload.size(), payload.size());
    EXPECT_EQ(publish->payload, payload);
    // The ping behind the body shows that the boundary after the largest accepted packet is kept.
    EXPECT_EQ(step_ok(), Step{Handled{}});
    expect_replies(PINGRESP);
}

// Checks the header that send() puts in front of a body, above all at the sizes where the length
// grows by a byte.
TEST_P(BrokerTest, SendWritesTheExactPacket) {
    struct Case {
        std::uint8_t kind;
        std::size_t body_size;
        Bytes header;
    };
    // 127 still fits one byte (7F) and 128 needs two (80 01); 16383 is FF 7F and 16384 needs three
    // (80 80 01). The kind goes into the high four bits, and of 0x13 only the low four bits count,
    // so it gives 0x30 just like 3.
    const Case cases[] = {
        {13, 0, {0xD0, 0x00}},         {3, 1, {0x30, 0x01}},
        {3, 127, {0x30, 0x7F}},        {9, 128, {0x90, 0x80, 0x01}},
        {3, 16383, {0x30, 0xFF, 0x7F}}, {3, 16384, {0x30, 0x80, 0x80, 0x01}},
        {15, 2, {0xF0, 0x02}},         {0x13, 2, {0x30, 0x02}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " with " + std::to_string(c.body_size) + " bytes");
        Bytes body(c.body_size);
        // A period of 251 does not divide the usual power-of-two block sizes, so a lost or
        // repeated block would shift the pattern and be seen.
        for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i % 251);
        std::thread reader;
        Bytes received;
        // Reads at the same time as the send, so a large body cannot fill the buffers and block
        // the sender.
        reader = std::thread([&] { received = read_up_to(board_.get(), c.header.size() + body.size()); });
        const auto sent = broker_->send(c.kind, body);
        // Must come before received is looked at, and before the ASSERT could leave the test with
        // the thread still running.
        reader.join();
        ASSERT_TRUE(sent.has_value()) << sent.error().debug();
        EXPECT_EQ(received, c.header + body);
        EXPECT_EQ(read_pending(board_.get()), Bytes{});
    }
    // A request as the control connection publishes it, given as text.
    ASSERT_TRUE(broker_->send(3, std::string_view("\x00\x03/r/{}", 7)).has_value());
    // The text holds a zero byte, so its length, 7, was given explicitly; it returns as the
    // remaining length 07.
    expect_replies({0x30, 0x07, 0x00, 0x03, '/', 'r', '/', '{', '}'});
}

TEST_P(BrokerTest, SendToAGoneBoardFailsAsIo) {
    board_.reset();
    std::optional<SdcpError> failure;
    // Sends go through until the closed end's reset has come back.
    ASSERT_TRUE(core_base::testing::wait_until(
        [&] {
            // An early send may succeed because the kernel merely queues the bytes, so one
            // successful call proves nothing and the test keeps trying.
            auto sent = broker_->send(3, Bytes{0x00, 0x01, 't'});
            if (!sent) failure = std::move(sent.error());
            return failure.has_value();
        },
        "a send to the gone board failing"));
    ASSERT_TRUE(failure->is<SdcpError::Io>()) << failure->debug();
    const int code = failure->get<SdcpError::Io>()->source.code().value();
    // Which of the two codes comes depends on the transport and on when the reset arrives, so both
    // are accepted.
    EXPECT_TRUE(code == EPIPE || code == ECONNRESET) << code;
    EXPECT_EQ(failure->message(), "network call failed");
    ASSERT_NE(failure->source(), nullptr);
}

// A move must carry the stream, the buffered bytes and the recorded subscriptions and identifier,
// and leave a source that can still be called.
TEST_P(BrokerTest, MovingKeepsTheState) {
    send(packet(0x82, Bytes{0x00, 0x01} + mqtt_string("s") + Bytes{0x00}) +
         packet(0x10, mqtt_string("MQTT") + Bytes{4, 2, 0, 60} + mqtt_string("id")) + PINGREQ);
    // This step handles only the SUBSCRIBE; the CONNECT and the ping sent with it remain to be
    // handled by the new owner.
    EXPECT_EQ(step_ok(), Step{Handled{}});
    Broker moved(std::move(*broker_));
    // The moved-from broker behaves like one whose stream has ended: closed, and Idle on each
    // step.
    EXPECT_TRUE(broker_->closed());
    EXPECT_EQ(broker_->step(Clock::now()), Step{Idle{}});
    broker_.reset();  // closes nothing: the stream went with the move
    EXPECT_EQ(moved.step(Clock::now()), Step{Handled{}});
    EXPECT_EQ(moved.step(Clock::now()), Step{Handled{}});
    EXPECT_EQ(moved.subscriptions(), std::vector<std::string>{"s"});
    EXPECT_EQ(moved.client_id(), "id");
    // A SUBACK written before the move, then a CONNACK and a PINGRESP after it, all on the same
    // stream in the order of the requests.
    expect_replies(Bytes{0x90, 0x03, 0x00, 0x01, 0x00, 0x20, 0x02, 0x00, 0x00} + PINGRESP);
}

// Runs each BrokerTest once per kind of stream; the lambda puts the kind into the test name.
INSTANTIATE_TEST_SUITE_P(Roads, BrokerTest, ::testing::Values(Road::SocketPair, Road::Tcp),
                         [](const auto& info) { return info.param == Road::Tcp ? "Tcp" : "SocketPair"; });

TEST(Broker, AReceiveErrorIsIo) {
    int fds[2] = {-1, -1};
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // Only the write end is held here; the read end belongs to the broker.
    Fd write_end(fds[1]);
    Broker broker(fds[0]);  // not a socket: every receive fails
    const auto failed = broker.step(Clock::now());
    ASSERT_FALSE(failed.has_value());
    ASSERT_TRUE(failed.error().is<SdcpError::Io>()) << failed.error().debug();
    // recv on a pipe fails with ENOTSOCK. Unlike an expired time-out or the end of the stream,
    // such a failure must surface as an Io error with its code intact.
    EXPECT_EQ(failed.error().get<SdcpError::Io>()->source.code().value(), ENOTSOCK);
}

// ---------------------------------------------------------------------------
// Independent clients: mosquitto_pub and mosquitto_sub against the broker

// The program's path on PATH, or none.
std::optional<std::string> on_path(std::string_view program) {
    const char* path = std::getenv("PATH");
    // Falls back to the two usual directories when PATH is not set at all.
    std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string dir(rest.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        // An empty PATH entry means the current directory, by the shells' convention.
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + std::string(program);
        // Takes the first match in PATH order that this user may execute.
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// A child process with its standard output on a pipe; killed if still running when
// dropped.
class Child {
public:
    // Starts the program with its standard output going to a pipe. The path must be complete,
    // since posix_spawn does not search PATH; on_path supplies it.
    Child(const std::string& program, const std::vector<std::string>& args) {
        int out[2] = {-1, -1};
        // Both original ends close when the child executes. The copy made by dup2 does not inherit
        // that flag, so the child keeps just its standard output.
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        // Owns the strings whose data pointers go into argv, so it must not change once those
        // pointers are taken. argv ends with a null pointer, as exec requires.
        std::vector<std::string> storage{program};
        storage.insert(storage.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : storage) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // The parent's write end was closed just above; if it stayed open, output() would never
        // see the end of the stream.
        output_ = Fd(out[0]);
        EXPECT_EQ(spawned, 0);
        // posix_spawn returns its error as a value and may leave the pid unspecified, so -1 marks
        // that there is no child to kill or wait for.
        if (spawned != 0) pid_ = -1;
    }
    // A second owner would kill and wait for the same process id.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        // Still positive only when wait_exit has not reaped the child. The kill is followed by a
        // wait, so no zombie remains.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }

    // Everything the child writes on its standard output until it closes it, waiting
    // at most `wait`.
    std::string output(std::chrono::milliseconds wait) {
        std::string out;
        const auto deadline = Clock::now() + wait;
        for (;;) {
            // Recomputed on each pass, so that wait limits the whole call and not each single
            // read.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) break;
            pollfd p{output_.get(), POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) != 1) break;
            char chunk[1024];
            const ssize_t n = ::read(output_.get(), chunk, sizeof chunk);
            // 0 means that the child closed its output, normally by exiting.
            if (n <= 0) break;
            out.append(chunk, static_cast<std::size_t>(n));
        }
        return out;
    }

    // The exit status, or -1 when the child was still running after `wait` (it is
    // killed then) or did not exit normally.
    int wait_exit(std::chrono::milliseconds wait) {
        if (pid_ <= 0) return -1;
        const auto deadline = Clock::now() + wait;
        int status = 0;
        for (;;) {
            // Polls without blocking every 20 ms, since waitpid itself takes no time limit.
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) break;
            if (Clock::now() >= deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                pid_ = -1;
                return -1;
            }
            std::this_thread::sleep_for(20ms);
        }
        // Once reaped, the number may be given to another process, so it is forgotten before the
        // destructor could signal it.
        pid_ = -1;
        // A child ended by a signal has no exit status and is reported as -1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    Fd output_;
};

// Runs steps until `done` holds, an error comes, or 10 s pass.
template <class Done>
void step_until(Broker& broker, Done done, std::vector<Publish>* published = nullptr) {
    // The condition is tested before each step, so nothing more is read once it holds. Running out
    // of time is not reported here, and a failed ASSERT leaves only this helper, so callers check
    // the state they waited for themselves.
    const auto deadline = Clock::now() + 10s;
    while (!done() && Clock::now() < deadline) {
        auto s = broker.step(deadline);
        ASSERT_TRUE(s.has_value()) << s.error().debug();
        if (auto* p = std::get_if<Publish>(&*s); p != nullptr && published != nullptr) published->push_back(*p);
    }
}

// Waits up to 10 s for the client, gives the stream the board settings and passes its ownership to
// the Broker.
Broker accept_board(const Listener& listener) {
    Fd stream = accept_within(listener, 10000ms);
    EXPECT_GE(stream.get(), 0) << "the client did not connect";
    if (stream.get() >= 0) prepare_board_stream(stream.get(), true);
    return Broker(stream.release());
}

// A real client decides whether the CONNACK and PUBACK are correct, once for each of the two
// protocol versions that ConnectWithEitherProtocolNameIsAccepted spells out by hand.
TEST(BrokerWithMosquitto, PubDeliversAtQos1) {
    const auto program = on_path("mosquitto_pub");
    if (!program) FAIL() << "mosquitto_pub is not on PATH: install the Debian package mosquitto-clients";
    for (const char* version : {"mqttv311", "mqttv31"}) {
        SCOPED_TRACE(version);
        const Listener listener = listen_loopback();
        // The port is already listening, so the client's connection waits in the queue even if it
        // arrives before accept_board runs.
        Child pub(*program, {"-h", "127.0.0.1", "-p", std::to_string(listener.port), "-V", version, "-q", "1", "-i",
                             "pub-1", "-t", "t", "-m", "hello"});
        Broker broker = accept_board(listener);
        std::vector<Publish> published;
        // mosquitto_pub disconnects once its PUBACK arrived.
        step_until(broker, [&] { return broker.closed(); }, &published);
        // Exactly one message: a client left unsatisfied by the PUBACK could have sent it again.
        EXPECT_EQ(published, (std::vector<Publish>{{"t", "hello"}}));
        EXPECT_EQ(broker.client_id(), "pub-1");
        // It exits 0 only after a correct CONNACK and PUBACK.
        EXPECT_EQ(pub.wait_exit(10s), 0);
    }
}

TEST(BrokerWithMosquitto, SubReceivesWhatTheBrokerSends) {
    const auto program = on_path("mosquitto_sub");
    if (!program) FAIL() << "mosquitto_sub is not on PATH: install the Debian package mosquitto-clients";
    const Listener listener = listen_loopback();
    const std::string topic = "/sdcp/request/board-1";
    // The client exits after one message (-C 1) or gives up after 5 s (-W 5), so it ends by itself
    // even if nothing reaches it.
    Child sub(*program, {"-h", "127.0.0.1", "-p", std::to_string(listener.port), "-V", "mqttv311", "-i", "board-1",
                         "-t", topic, "-C", "1", "-W", "5"});
    Broker broker = accept_board(listener);
    // The broker may send only after the subscription was taken; before that the client does not
    // expect messages on this topic.
    step_until(broker, [&] { return !broker.subscriptions().empty(); });
    EXPECT_EQ(broker.subscriptions(), std::vector<std::string>{topic});
    EXPECT_EQ(broker.client_id(), "board-1");

    const std::string message = R"({"Data":{"Cmd":0}})";
    const Bytes body = mqtt_string(topic) + bytes_of(message);
    // Kind 3 gives a QoS 0 message, so the body is just the topic and the payload, with no packet
    // identifier.
    ASSERT_TRUE(broker.send(3, body).has_value());
    // The client prints the payload and adds the newline itself; the end of its output also ends
    // the read early.
    EXPECT_EQ(sub.output(10s), message + "\n");
    EXPECT_EQ(sub.wait_exit(10s), 0);
}

}  // namespace
