// The local file server, with curl from a loopback address of the test's own as the
// board and md5sum as the judge of the bytes; raw sockets for requests curl cannot make.

#include "net_sdcp/serve.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core_base/log_capture.hpp"
#include "net_http/md5.hpp"
#include "peers.hpp"

namespace {

using namespace std::chrono_literals;
using net_sdcp::printer::Address;
using net_sdcp::serve::FileServer;

constexpr const char* ROUTE = "/0123456789abcdef0123456789abcdef.ctb";

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Connects from 127.0.0.`from` to 127.0.0.`to`:`port`, sends `bytes` (then shuts its
// writing side when `close_write`), and reads until the server closes (10 s at most).
std::string exchange(std::uint8_t from, std::uint8_t to, std::uint16_t port, std::string_view bytes,
                     bool close_write = true) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local = peers::loopback(from, 0);
    sockaddr_in remote = peers::loopback(to, port);
    timeval tv{10, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(s, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(s);
        return "(no connection)";
    }
    while (!bytes.empty()) {
        const ssize_t n = ::send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (close_write) ::shutdown(s, SHUT_WR);
    std::string got;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::recv(s, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    ::close(s);
    return got;
}

class SdcpServe : public ::testing::Test {
protected:
    void SetUp() override {
        board_ = peers::Claim::take({});
        other_ = peers::Claim::take({});
        ASSERT_TRUE(board_ && other_) << "no loopback address free";
        curl_ = peers::tool("curl", "curl");
        ASSERT_FALSE(curl_.empty());
        ASSERT_TRUE(file_.fill(size_, 11));
        md5_ = peers::md5sum(file_.path());
        ASSERT_EQ(md5_.size(), 32U);
    }

    void start(net_sdcp::timings::Timings t = {}) {
        auto s = FileServer::serve(file_.path(), ROUTE, Address::v4({127, 0, 0, board_->n()}), t);
        ASSERT_TRUE(s) << s.error().message();
        server_.emplace(std::move(*s));
    }

    [[nodiscard]] std::string url(std::string_view target) const {
        return "http://" + board_->text() + ":" + std::to_string(server_->port()) + std::string(target);
    }

    // curl from `from` with extra arguments; gives its exit status, the head and the body.
    struct Fetched {
        int status;
        std::string head;
        std::string body;
    };
    Fetched fetch(const peers::Claim& from, std::vector<std::string> extra, std::string_view target = ROUTE) {
        peers::TempFile head("serve-head");
        peers::TempFile body("serve-body");
        std::vector<std::string> argv{curl_, "-s", "--path-as-is", "--max-time", "10", "--interface", from.text(),
                                      "-D", head.path(), "-o", body.path()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(url(target));
        const peers::Ran r = peers::run(argv, 15s);
        return {r.status, slurp(head.path()), slurp(body.path())};
    }

    // A raw request for the route with `method` from the board's address, on a socket
    // with a receive buffer of `receive_buffer` bytes (0: the system's); the socket, or
    // -1 when it cannot connect or send.
    [[nodiscard]] int ask(std::string_view method, int receive_buffer = 0) const {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) return -1;
        if (receive_buffer > 0) ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in local = peers::loopback(board_->n(), 0);
        sockaddr_in remote = peers::loopback(board_->n(), server_->port());
        const std::string req = std::string(method) + " " + ROUTE + " HTTP/1.1\r\n\r\n";
        if (::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            ::connect(s, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0 ||
            ::send(s, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
            ::close(s);
            return -1;
        }
        return s;
    }

    const std::uint64_t size_ = (3U << 20) + 5;
    std::optional<peers::Claim> board_;
    std::optional<peers::Claim> other_;
    std::string curl_;
    peers::TempFile file_{"serve-file"};
    std::string md5_;
    std::optional<FileServer> server_;
};

TEST_F(SdcpServe, TheRouteGivesExactlyTheFileToEveryMethod) {
    start();
    const std::string ok_head = net_sdcp::serve::ok_head(size_);
    EXPECT_EQ(ok_head, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 3145733\r\n"
                       "Accept-Ranges: none\r\nConnection: close\r\n\r\n");

    auto get = fetch(*board_, {});
    ASSERT_EQ(get.status, 0);
    EXPECT_EQ(get.head, ok_head);
    EXPECT_EQ(get.body.size(), size_);
    EXPECT_EQ(net_http::md5::md5_hex(get.body), md5_);

    auto post = fetch(*board_, {"-X", "POST", "--data-binary", "ignored"});
    ASSERT_EQ(post.status, 0);
    EXPECT_EQ(post.head, ok_head);
    EXPECT_EQ(net_http::md5::md5_hex(post.body), md5_);

    // HEAD: the same head, and no body on the wire (the raw bytes end with the head).
    EXPECT_EQ(exchange(board_->n(), board_->n(), server_->port(),
                       std::string("HEAD ") + ROUTE + " HTTP/1.1\r\nHost: x\r\n\r\n"),
              ok_head);
}

TEST_F(SdcpServe, OtherTargetsGetTheBare404) {
    start();
    std::string upper = ROUTE;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return static_cast<char>(::toupper(c)); });
    const std::string encoded = std::string("/%30") + (ROUTE + 2);
    for (const std::string& target : {std::string(ROUTE) + "?x=1", upper, encoded, std::string("/")}) {
        auto r = fetch(*board_, {}, target);
        EXPECT_EQ(r.status, 0) << target;
        EXPECT_EQ(r.head, net_sdcp::serve::NOT_FOUND) << target;
        EXPECT_EQ(r.head.size(), 45U);
        EXPECT_EQ(r.body, "") << target;
    }
}

TEST_F(SdcpServe, MalformedRequestsGetNoAnswerAndTheServerGoesOn) {
    start();
    const std::uint16_t port = server_->port();
    EXPECT_EQ(exchange(board_->n(), board_->n(), port, ""), "");
    EXPECT_EQ(exchange(board_->n(), board_->n(), port, "GET\r\n\r\n"), "");
    EXPECT_EQ(exchange(board_->n(), board_->n(), port, "\r\nGET / HTTP/1.1\r\n\r\n"), "");

    // A head of 8193 bytes: the server reads 8192 of them and still answers.
    std::string head = std::string("GET ") + ROUTE + " HTTP/1.1\r\nX-Pad: ";
    head += std::string(8193 - head.size() - 4, 'p');
    head += "\r\n\r\n";
    ASSERT_EQ(head.size(), 8193U);
    const std::string answer = exchange(board_->n(), board_->n(), port, head, false);
    const std::string ok_head = net_sdcp::serve::ok_head(size_);
    ASSERT_TRUE(answer.starts_with(ok_head));
    EXPECT_EQ(net_http::md5::md5_hex(std::string_view(answer).substr(ok_head.size())), md5_);

    auto after = fetch(*board_, {});
    EXPECT_EQ(after.status, 0);
    EXPECT_EQ(net_http::md5::md5_hex(after.body), md5_);
}

TEST_F(SdcpServe, OnlyThePrintersAddressIsAnswered) {
    core_base::testing::LogCapture log;
    start();
    auto refused = fetch(*other_, {});
    EXPECT_NE(refused.status, 0);  // curl: empty reply or connection reset
    EXPECT_EQ(refused.head, "");
    EXPECT_EQ(refused.body, "");
    EXPECT_EQ(exchange(other_->n(), board_->n(), server_->port(), std::string("GET ") + ROUTE + " HTTP/1.1\r\n\r\n"),
              "");
    auto allowed = fetch(*board_, {});
    EXPECT_EQ(allowed.status, 0);
    EXPECT_EQ(net_http::md5::md5_hex(allowed.body), md5_);
    const auto records = log.records();
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [&](const auto& r) {
        return r.target == "net_sdcp::serve" &&
               r.message.starts_with("refusing a connection from another address from=" + other_->text() + ":");
    }));
}

TEST_F(SdcpServe, TheBodyIsTheAnnouncedLengthWhateverTheFileDoesMeanwhile) {
    start();
    {
        // Grown: the announced length is sent, no more.
        std::ofstream grow(file_.path(), std::ios::binary | std::ios::app);
        grow << "tail";
    }
    auto longer = fetch(*board_, {});
    EXPECT_EQ(longer.status, 0);
    EXPECT_EQ(longer.body.size(), size_);
    EXPECT_EQ(net_http::md5::md5_hex(longer.body), md5_);

    // Shrunk: the connection drops before the announced length, which curl reports.
    ASSERT_EQ(::truncate(file_.path().c_str(), 1000), 0);
    auto shorter = fetch(*board_, {});
    EXPECT_EQ(shorter.status, 18);  // CURLE_PARTIAL_FILE
    EXPECT_EQ(shorter.body.size(), 1000U);
}

TEST_F(SdcpServe, AClientThatNeverClosesHoldsTheServerOnlyForTheReceiveTimeOut) {
    net_sdcp::timings::Timings t;
    t.serve_receive = 1s;
    start(t);
    // Reads its whole answer but never closes; the server drains until its time-out.
    const int s = ask("HEAD");
    ASSERT_GE(s, 0);
    char buf[1024];
    ssize_t got = 0;
    while ((got = ::recv(s, buf, sizeof buf, 0)) > 0) {
    }
    EXPECT_EQ(got, 0);  // the server shut its side
    auto next = fetch(*board_, {});
    ::close(s);
    EXPECT_EQ(next.status, 0);
    EXPECT_EQ(net_http::md5::md5_hex(next.body), md5_);
}

TEST_F(SdcpServe, DroppingAnIdleServerReturnsPromptly) {
    start();
    ASSERT_EQ(fetch(*board_, {}).status, 0);
    const auto before = std::chrono::steady_clock::now();
    server_.reset();
    // The poll is 100 ms; a generous bound that only a server ignoring its stop flag passes.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
}

// A board that asks for the file and then stops reading it holds the server in a
// write (up to `serve_send`, 60 s) or, once the file is out, in the drain (up to
// `serve_receive`): dropping the server, as a cancelled upload does, still returns
// within about a poll slice.
TEST_F(SdcpServe, DroppingTheServerWhileABoardStopsReadingReturnsPromptly) {
    start();
    const int s = ask("GET", 4096);  // far less than the file, so the server's writes fill up
    ASSERT_GE(s, 0);
    timeval tv{10, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // The head has come, so the file is on its way; nothing more is read from here.
    std::string got;
    char buf[256];
    while (got.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(s, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    ASSERT_NE(got.find("\r\n\r\n"), std::string::npos) << "the head never came";
    const auto before = std::chrono::steady_clock::now();
    server_.reset();
    // The poll slice is 100 ms; a generous bound that a server waiting out its 60 s write
    // or 10 s drain does not pass.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    ::close(s);
}

TEST(SdcpServeStart, AMissingFileFailsWithIoAndStartsNothing) {
    auto s = FileServer::serve("/nonexistent/quorvel/file.ctb", ROUTE, Address::v4({127, 0, 0, 1}));
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().is<net_sdcp::error::SdcpError::Io>());
    EXPECT_EQ(s.error().get<net_sdcp::error::SdcpError::Io>()->source.code().value(), ENOENT);
}

TEST(SdcpServeHead, RequestHeadsAreReadToTheirBlankLine) {
    using net_sdcp::serve::RequestLine;
    struct Case {
        std::string bytes;
        bool complete;
        std::optional<RequestLine> line;
    };
    const Case cases[] = {
        {"GET /a HTTP/1.1\r\nHost: x\r\n\r\n", true, RequestLine{"GET", "/a"}},
        {"GET /a HTTP/1.1\nHost: x\n\n", true, RequestLine{"GET", "/a"}},
        {"GET /a HTTP/1.1\r\nHost: x\r\n", false, RequestLine{"GET", "/a"}},
        {"\r\n", true, std::nullopt},
        {"\n", true, std::nullopt},
        {"GET\r\n\r\n", true, std::nullopt},
        {"  GET \t /a?b  \r\n\r\n", true, RequestLine{"GET", "/a?b"}},
        {"POST /a", false, RequestLine{"POST", "/a"}},
        {"GET /a\r\n \r\n", false, RequestLine{"GET", "/a"}},
        {"", false, std::nullopt},
        {std::string("G\0T /\0 x\r\n\r\n", 12), true, RequestLine{std::string("G\0T", 3), std::string("/\0", 2)}},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(net_sdcp::serve::head_complete(k.bytes), k.complete) << k.bytes;
        EXPECT_EQ(net_sdcp::serve::request_line(k.bytes), k.line) << k.bytes;
    }
}

}  // namespace
