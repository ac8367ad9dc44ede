#include "net_sdcp/websocket.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>  // peers.hpp uses std::strerror
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core_base/json.hpp"
#include "peers.hpp"

namespace {

using net_sdcp::websocket::Client;
using net_sdcp::websocket::Error;
using net_sdcp::websocket::Kind;
using namespace std::chrono_literals;

const std::string WS_BOARD = std::string(QUORVEL_SOURCE_DIR) + "/engine/net-sdcp/tests/peers/ws_board.py";

// The board peer of ws_board.py on a claimed 127.0.0.N:3030, playing `script`.
struct Board {
    explicit Board(peers::Claim c) : claim(std::move(c)) {}
    peers::Claim claim;
    peers::TempFile script{"ws-script"};
    peers::TempFile log{"ws-log"};
    std::optional<peers::Process> process;

    // Every event the peer logged, as parsed JSON objects.
    std::vector<core_base::record::Value> events() const {
        std::vector<core_base::record::Value> out;
        std::ifstream in(log.path());
        for (std::string line; std::getline(in, line);) {
            if (auto v = core_base::json::parse(line)) out.push_back(std::move(*v));
        }
        return out;
    }
    // The events of one kind.
    std::vector<core_base::record::Value> events(std::string_view kind) const {
        std::vector<core_base::record::Value> out;
        for (auto& e : events()) {
            if (const auto* k = e.find("event"); k != nullptr && k->string == kind) out.push_back(e);
        }
        return out;
    }
    // Waits for the peer to end by itself (after the client closed), so its log is whole.
    void finish() {
        if (process) process->finish(10s);
    }
};

std::optional<Board> start_board(const std::string& script, double lifetime = 10.0) {
    auto claim = peers::Claim::take({{3030, SOCK_STREAM}});
    if (!claim) {
        ADD_FAILURE() << "no free loopback address";
        return std::nullopt;
    }
    Board board(std::move(*claim));
    board.script.write(script);
    auto started = peers::python("import runpy; runpy.run_path('" + WS_BOARD + "', run_name='__main__')",
                                 {"--host", board.claim.text(), "--script", board.script.path(), "--log",
                                  board.log.path(), "--lifetime", std::to_string(lifetime)});
    if (!started) return std::nullopt;
    board.process = std::move(started->first);
    return board;
}

int connect_to(const peers::Claim& claim) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = peers::loopback(claim.n(), 3030);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::expected<Client, Error> open(const Board& board, std::chrono::milliseconds timeout = 2000ms) {
    const int fd = connect_to(board.claim);
    EXPECT_GE(fd, 0);
    return Client::handshake(fd, board.claim.text() + ":3030", "/websocket", timeout);
}

// The next message, skipping receives that met the time-out (at most `tries` of them).
std::expected<std::optional<net_sdcp::websocket::Message>, Error> next(Client& c, int tries = 20) {
    for (int i = 0; i < tries; ++i) {
        auto m = c.read();
        if (!m || *m) return m;
    }
    return std::optional<net_sdcp::websocket::Message>{};
}

TEST(WebSocketTest, AcceptKeyAndBase64MatchTheRfcExamples) {
    // RFC 6455 section 1.3, and RFC 4648 section 10.
    EXPECT_EQ(net_sdcp::websocket::accept_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(net_sdcp::websocket::base64(in), out) << in;
}

// The python library checks our handshake and our masked frames; its frames, text,
// fragmented, binary, ping and close, come back as the kinds they are.
TEST(WebSocketTest, TalksWithAnIndependentServer) {
    auto board = start_board(R"({"steps": [
        {"recv": true},
        {"send": "echo $RID"},
        {"fragments": ["{\"a\":", "1", "}"]},
        {"binary": "bytes"},
        {"ping": "are you there"},
        {"close": 1000}
    ]})");
    ASSERT_TRUE(board);
    auto client = open(*board);
    ASSERT_TRUE(client) << client.error().debug();
    ASSERT_TRUE(client->send_text(R"({"Data":{"RequestID":"r1"}})"));

    struct Want {
        Kind kind;
        std::string data;
    };
    const std::vector<Want> wants = {{Kind::Text, "echo r1"},
                                     {Kind::Text, "{\"a\":1}"},
                                     {Kind::Binary, "bytes"},
                                     {Kind::Ping, "are you there"},
                                     {Kind::Close, std::string("\x03\xe8", 2)}};
    for (const Want& want : wants) {
        auto m = next(*client);
        ASSERT_TRUE(m) << m.error().debug();
        ASSERT_TRUE(*m);
        EXPECT_EQ((*m)->kind, want.kind);
        EXPECT_EQ((*m)->data, want.data);
    }
    // After the close everything fails as closed.
    auto after = client->read();
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().kind(), Error::Kind::Closed);
    EXPECT_FALSE(client->send_text("late"));
    board->finish();

    const auto requests = board->events("request");
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].find("path")->string, "/websocket");
    const auto* headers = requests[0].find("headers");
    ASSERT_NE(headers, nullptr);
    EXPECT_EQ(headers->find("host")->string, board->claim.text() + ":3030");
    EXPECT_EQ(headers->find("sec-websocket-version")->string, "13");
    EXPECT_EQ(headers->find("sec-websocket-protocol"), nullptr);
    const auto texts = board->events("text");
    ASSERT_EQ(texts.size(), 1U);
    EXPECT_EQ(texts[0].find("data")->string, R"({"Data":{"RequestID":"r1"}})");
    const auto pongs = board->events("pong");
    ASSERT_EQ(pongs.size(), 1U);
    EXPECT_EQ(pongs[0].find("data")->string, "are you there");
    const auto closes = board->events("close");
    ASSERT_EQ(closes.size(), 1U);
    EXPECT_EQ(closes[0].find("code")->uint_value + static_cast<std::uint64_t>(closes[0].find("code")->int_value),
              1000U);
}

// A receive time-out gives nothing and keeps a half-received frame, whose rest then
// completes it on the next read.
TEST(WebSocketTest, ReadTimeOutLeavesTheConnectionUsable) {
    // "hello" as an unmasked text frame, split inside its payload, then a whole frame.
    auto board = start_board(R"({"steps": [
        {"raw": "810568656c"}, {"sleep": 0.6}, {"raw": "6c6f"},
        {"sleep": 0.6}, {"send": "second"}
    ]})");
    ASSERT_TRUE(board);
    auto client = open(*board, 200ms);
    ASSERT_TRUE(client) << client.error().debug();
    auto first = client->read();
    ASSERT_TRUE(first) << first.error().debug();
    EXPECT_FALSE(*first);  // only part of the frame within the time-out
    auto hello = next(*client);
    ASSERT_TRUE(hello && *hello);
    EXPECT_EQ((*hello)->data, "hello");
    auto second = next(*client);
    ASSERT_TRUE(second && *second);
    EXPECT_EQ((*second)->data, "second");
}

struct Fault {
    std::string name;
    std::string raw;  // the server's bytes
    Error::Kind kind;
};

// Frames the client must refuse; the limit is checked on the header, before the
// payload comes.
TEST(WebSocketTest, RefusesFramesThatBreakTheProtocolOrTheLimit) {
    const std::vector<Fault> faults = {
        {"message over 16 MiB", "827f0000000001000001", Error::Kind::TooLarge},
        {"masked server frame", "818100000000" "41", Error::Kind::Protocol},
        {"reserved opcode", "8300", Error::Kind::Protocol},
        {"reserved bit", "c100", Error::Kind::Protocol},
        {"continuation without a message", "8000", Error::Kind::Protocol},
        {"fragmented ping", "0900", Error::Kind::Protocol},
        {"long ping", "897e0080", Error::Kind::Protocol},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.name);
        auto board = start_board(R"({"steps": [{"raw": ")" + f.raw + R"("}]})");
        ASSERT_TRUE(board);
        auto client = open(*board);
        ASSERT_TRUE(client) << client.error().debug();
        auto m = next(*client);
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error().kind(), f.kind) << m.error().debug();
        EXPECT_TRUE(client->closed());
        auto again = client->read();
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().kind(), Error::Kind::Closed);
    }
}

// A first fragment of 8 MiB and a continuation announcing 8 MiB + 1 pass the limit in
// all, though each frame alone is under it.
TEST(WebSocketTest, FragmentsCountTogetherAgainstTheLimit) {
    auto board = start_board(R"({"steps": [
        {"raw": "027f0000000000800000"}, {"zeros": 8388608},
        {"raw": "007f0000000000800001"}
    ]})");
    ASSERT_TRUE(board);
    auto client = open(*board);
    ASSERT_TRUE(client) << client.error().debug();
    auto m = next(*client);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().kind(), Error::Kind::TooLarge);
}

struct HandshakeCase {
    std::string mode;
    Error::Kind kind;
};

TEST(WebSocketTest, HandshakeFailures) {
    const std::vector<HandshakeCase> cases = {
        {"refuse", Error::Kind::Handshake},
        {"bad-accept", Error::Kind::Handshake},
        {"silent", Error::Kind::TimedOut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        auto board = start_board(R"({"handshake": ")" + c.mode + R"("})", 3.0);
        ASSERT_TRUE(board);
        auto client = open(*board, 500ms);
        ASSERT_FALSE(client);
        EXPECT_EQ(client.error().kind(), c.kind) << client.error().debug();
    }
}

}  // namespace
