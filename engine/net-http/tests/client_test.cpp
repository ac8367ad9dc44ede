// The HTTP client against a python3 http.server peer on a loopback address of the
// test's own, and URL reading against curl's own rules.

#include "net_http/client.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core_base/json.hpp"
#include "net_http/error.hpp"
#include "net_http/md5.hpp"
#include "net_http/url.hpp"
#include "peers.hpp"

namespace {

using net_http::client::Body;
using net_http::client::Client;
using net_http::client::FileBody;
using net_http::client::Options;
using net_http::client::Request;
using net_http::client::Response;
using net_http::client::Statuses;
using net_http::error::HttpError;
using net_http::url::Url;

// Serves fixed answers, and echoes what a request carried (method, length, MD5 of the
// body and a few headers) as JSON. Stops by itself after 30 s.
constexpr const char* PEER = R"PY(
import hashlib, json, os, sys, threading, time
from http.server import ThreadingHTTPServer, BaseHTTPRequestHandler

class H(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def log_message(self, *a): pass
    def reply(self, code, body=b'', headers=()):
        self.send_response(code)
        for k, v in headers: self.send_header(k, v)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        if self.command != 'HEAD': self.wfile.write(body)
    def do_GET(self):
        p = self.path
        if p == '/hello': self.reply(200, b'hello', [('X-Peer', 'one'), ('x-peer', 'two')])
        elif p.startswith('/bytes/'): self.reply(200, b'x' * int(p[7:]))
        elif p.startswith('/stream/'):
            # No length: the body ends when the connection closes.
            n = int(p[8:])
            self.send_response(200)
            self.send_header('Connection', 'close')
            self.end_headers()
            self.close_connection = True
            while n > 0:
                k = min(n, 65536); self.wfile.write(b'y' * k); n -= k
        elif p == '/redirect': self.reply(302, b'moved', [('Location', '/hello')])
        elif p == '/fail': self.reply(500, b'broken')
        elif p == '/slow':
            time.sleep(5); self.reply(200, b'late')
        elif p == '/drip':
            # The head at once, then one body byte every 3 s.
            self.send_response(200)
            self.send_header('Content-Length', '20')
            self.end_headers()
            for _ in range(20):
                time.sleep(3); self.wfile.write(b'z'); self.wfile.flush()
        else: self.reply(404)
    do_HEAD = do_GET
    def echo(self):
        if self.path == '/deaf':
            # Never reads the body nor answers: the sender's buffers fill and stay full.
            time.sleep(25); self.close_connection = True; return
        n = int(self.headers.get('Content-Length', '0'))
        data = b''
        while len(data) < n:
            chunk = self.rfile.read(n - len(data))
            if not chunk: break
            data += chunk
        info = {'method': self.command, 'length': len(data), 'md5': hashlib.md5(data).hexdigest(),
                'expect': self.headers.get('Expect'), 'type': self.headers.get('Content-Type'),
                'chunked': self.headers.get('Transfer-Encoding') is not None}
        self.reply(200, json.dumps(info).encode())
    do_POST = echo
    do_PUT = echo
    do_DELETE = echo

srv = ThreadingHTTPServer((sys.argv[1], 0), H)
srv.daemon_threads = True
srv.handle_error = lambda *a: None  # a client that hangs up early is part of the tests
threading.Timer(30, lambda: os._exit(0)).start()
print('ready', srv.server_address[1], flush=True)
srv.serve_forever()
)PY";

// Gives each test an address and a python peer of its own. The peer exits 30 s after it starts, so
// all the calls of one test have to fit into that time.
class HttpPeer : public ::testing::Test {
protected:
    void SetUp() override {
        claim_ = peers::Claim::take({});
        // A fatal failure in SetUp makes gtest skip the test body, so the tests may use base_ and
        // the peer without checking them again.
        ASSERT_TRUE(claim_) << "no loopback address free";
        peer_ = peers::python(PEER, {claim_->text()});
        ASSERT_TRUE(peer_);
        // The second member of peer_ is the port as text; the peer lets the kernel choose it (it
        // binds port 0) and prints it after "ready".
        base_ = "http://" + claim_->text() + ":" + peer_->second;
    }

    // The path brings its own leading slash, as "/hello" does, since base_ ends with the port.
    Url url(const std::string& path) const {
        auto u = Url::parse(base_ + path);
        EXPECT_TRUE(u) << (u ? "" : u.error().message());
        return std::move(*u);
    }

    static Client client(Options o = {}) {
        auto c = Client::make(o);
        EXPECT_TRUE(c);
        return std::move(*c);
    }

    // The echo's JSON reading of a request.
    static core_base::record::Value echo(const std::expected<Response, HttpError>& r) {
        EXPECT_TRUE(r) << (r ? "" : r.error().debug());
        // An ASSERT cannot leave a function that returns a value, so a failed call yields a
        // default Value. Callers have to check its kind before they follow the pointers that
        // find() gives.
        if (!r) return {};
        EXPECT_EQ(r->status, 200);
        auto v = core_base::json::parse(r->body);
        EXPECT_TRUE(v);
        return v ? *v : core_base::record::Value{};
    }

    // Members are destroyed in reverse order, so the peer's process object goes before the claim
    // on the address it listens on.
    std::optional<peers::Claim> claim_;
    std::optional<std::pair<peers::Process, std::string>> peer_;
    std::string base_;
};

TEST_F(HttpPeer, AnswersComeBackWithStatusHeadersAndBody) {
    Client c = client();
    auto r = c.send({.method = "GET", .url = url("/hello")});
    ASSERT_TRUE(r) << r.error().debug();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "hello");
    // The peer sends X-Peer: one and then x-peer: two. on_header keeps both entries in the order
    // they came, and header() returns the first whose name matches without regard to case.
    EXPECT_EQ(r->header("X-PEER"), "one");  // the first of two, any case
    EXPECT_EQ(r->header("content-length"), "5");
    EXPECT_FALSE(r->header("X-Missing"));

    // HEAD: the head only; the same handle serves a second call. The length a HEAD
    // answer announces is no body, so it passes a smaller limit.
    auto h = c.send({.method = "HEAD", .url = url("/hello")});
    ASSERT_TRUE(h) << h.error().debug();
    EXPECT_EQ(h->status, 200);
    EXPECT_EQ(h->body, "");
    // send() sets no CURLOPT_MAXFILESIZE_LARGE for HEAD. With it, the announced 1000 bytes would
    // exceed the limit of 10 and the call would fail as too large, though no body ever comes.
    Client small = client({.body_limit = 10});
    auto big_head = small.send({.method = "HEAD", .url = url("/bytes/1000")});
    ASSERT_TRUE(big_head) << big_head.error().debug();
    EXPECT_EQ(big_head->header("Content-Length"), "1000");
}

TEST_F(HttpPeer, BodiesAreCappedWithAndWithoutALength) {
    struct Case {
        const char* path;
        bool ok;
    };
    // 100 bytes is the limit: announced lengths fail before the body, bodies without
    // a length fail in the write callback.
    const Case cases[] = {{"/bytes/100", true}, {"/bytes/101", false}, {"/stream/100", true},
                          {"/stream/101", false}, {"/stream/3000000", false}};
    // One client serves all five calls, so a call that was cut off must not spoil the next: the
    // counters live in a Call local to send(), and the handle is reset before and after each
    // transfer.
    Client c = client({.body_limit = 100});
    for (const Case& k : cases) {
        auto r = c.send({.method = "GET", .url = url(k.path)});
        // For /stream/101 on_body compares each block with the room left. If 60 bytes come first,
        // 40 remain, and a second block of 41 stops the transfer; /stream/100 fills the room
        // exactly and passes.
        EXPECT_EQ(r.has_value(), k.ok) << k.path;
        if (k.ok && r) {
            EXPECT_EQ(r->body.size(), 100U) << k.path;
        } else if (!k.ok && !r) {
            EXPECT_EQ(r.error().kind(), HttpError::Kind::TooLarge) << k.path;
            // The two ways to fail reach this text from different places, the announced length
            // through CURLE_FILESIZE_EXCEEDED and the callback through too_large_limit, but both
            // carry the limit of 100.
            EXPECT_EQ(r.error().message(), "the answer is longer than 100 bytes");
        }
    }
}

TEST_F(HttpPeer, RedirectsAreHandedBackNotFollowed) {
    Client c = client();
    auto r = c.send({.method = "GET", .url = url("/redirect")});
    ASSERT_TRUE(r) << r.error().debug();
    // libcurl follows redirects only when asked to, and send() does not ask. A 302 is below 400,
    // so it passes the status check even with the default options.
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(r->body, "moved");
    EXPECT_EQ(r->header("location"), "/hello");
}

TEST_F(HttpPeer, ErrorStatusesFailOrComeBackAsAsked) {
    // The default options turn a status of 400 or more into an error. The answer's body is dropped
    // then; only the status number survives in the error.
    Client failing = client();
    auto f = failing.send({.method = "GET", .url = url("/fail")});
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().kind(), HttpError::Kind::Status);
    EXPECT_EQ(f.error().http_status(), 500);
    EXPECT_EQ(f.error().message(), "the server answered with status 500");

    // HandBack skips the status check at the end of send(), so the same 500 arrives as an ordinary
    // response with its body.
    Client handing = client({.statuses = Statuses::HandBack});
    auto h = handing.send({.method = "GET", .url = url("/fail")});
    ASSERT_TRUE(h) << h.error().debug();
    EXPECT_EQ(h->status, 500);
    EXPECT_EQ(h->body, "broken");
}

TEST_F(HttpPeer, TheWholeCallTimesOut) {
    // The peer waits 5 s before it answers, well past these 300 ms.
    Client c = client({.timeout = std::chrono::milliseconds(300)});
    auto r = c.send({.method = "GET", .url = url("/slow")});
    ASSERT_FALSE(r);
    // A stall time-out ends with the same curl code, but send() reports Stalled only when the
    // stall time is below the whole-call limit. Stall times are rounded up to whole seconds, so a
    // nonzero one is at least 1000 ms, never below 300, and the kind here has to be Curl.
    EXPECT_EQ(r.error().kind(), HttpError::Kind::Curl);
    EXPECT_EQ(r.error().curl_code(), CURLE_OPERATION_TIMEDOUT);
}

TEST_F(HttpPeer, RequestBodiesArriveWholeOrStreamedWithTheirLength) {
    peers::TempFile file("net-http-body");
    // 3 MiB and one byte, 3145729 in all. At 256 KiB a block that is 12 full blocks and a last one
    // of a single byte, so on_read has to carry its offset correctly from call to call.
    const std::uint64_t size = (3U << 20) + 1;
    ASSERT_TRUE(file.fill(size, 7));
    const std::string file_md5 = peers::md5sum(file.path());
    // An empty or cut-off digest would make the comparisons below meaningless, so the test stops
    // here without a full one.
    ASSERT_EQ(file_md5.size(), 32U);
    auto body = FileBody::open(file.path());
    ASSERT_TRUE(body);
    EXPECT_EQ(body->size(), size);

    // Long enough for libcurl to add "Expect: 100-continue" to a POST by itself, which the third
    // case relies on. The cases hold only a view of this string, so it has to outlive the loop.
    const std::string two_mib(2U << 20, 'z');
    const std::string two_mib_md5 = net_http::md5::md5_hex(two_mib);

    struct Case {
        const char* name;
        const char* method;
        // Holds a view or a pointer, not the bytes: the opened file and the 2 MiB string above
        // belong to the test.
        Body body;
        // When true, send() adds the line "Expect:" with no value, which tells libcurl to leave
        // its own Expect header out.
        bool empty_expect;
        std::int64_t length;
        std::string md5;
        bool expect_header;  // whether the peer saw "Expect: 100-continue"
    };
    // The same open file goes out three times. Each call starts at offset 0 and reads with pread,
    // which leaves the descriptor's position alone, so nothing has to be rewound. The bare cases
    // expect the digest of no bytes at all.
    const Case cases[] = {
        {"small POST", "POST", std::string_view("abc"), true, 3, "900150983cd24fb0d6963f7d28e17f72", false},
        {"large POST, empty Expect", "POST", std::string_view(two_mib), true, 2 << 20, two_mib_md5, false},
        {"large POST, libcurl's Expect", "POST", std::string_view(two_mib), false, 2 << 20, two_mib_md5, true},
        {"file POST", "POST", &*body, true, static_cast<std::int64_t>(size), file_md5, false},
        {"file PUT", "PUT", &*body, true, static_cast<std::int64_t>(size), file_md5, false},
        {"file PUT again", "PUT", &*body, true, static_cast<std::int64_t>(size), file_md5, false},
        {"bytes PUT", "PUT", std::string_view("abc"), true, 3, "900150983cd24fb0d6963f7d28e17f72", false},
        {"bare PUT", "PUT", std::monostate{}, false, 0, "d41d8cd98f00b204e9800998ecf8427e", false},
        {"bare POST", "POST", std::monostate{}, false, 0, "d41d8cd98f00b204e9800998ecf8427e", false},
    };
    // The client is shared on purpose of the order below: POST options must not leak into the PUT
    // calls that follow, nor the other way round, which the reset in send() sees to.
    Client c = client();
    for (const Case& k : cases) {
        Request req{.method = k.method,
                    .url = url("/echo"),
                    .headers = {"Content-Type: application/octet-stream"},
                    .empty_expect = k.empty_expect,
                    .body = k.body};
        auto v = echo(c.send(req));
        // Has to be fatal: echo() returns a default Value after a failed call, and the lines below
        // follow the pointers from find() unchecked.
        ASSERT_EQ(v.kind, core_base::record::Kind::Table) << k.name;
        EXPECT_EQ(v.find("method")->string, k.method) << k.name;
        EXPECT_EQ(v.find("length")->int_value, k.length) << k.name;
        EXPECT_EQ(v.find("md5")->string, k.md5) << k.name;
        // The peer writes JSON null for a header it did not get, so a kind other than Null means
        // that the header arrived.
        EXPECT_EQ(v.find("expect")->kind != core_base::record::Kind::Null, k.expect_header) << k.name;
        EXPECT_EQ(v.find("type")->string, "application/octet-stream") << k.name;
        // libcurl falls back to chunked encoding when it does not know the size of an upload.
        // False here shows that send() announced the length, for streamed files too.
        EXPECT_FALSE(v.find("chunked")->boolean) << k.name;
    }

    // Another method with a body, and one without.
    auto d = echo(c.send({.method = "DELETE", .url = url("/echo"), .headers = {"Content-Length: 0"}}));
    // With no body, DELETE takes the last branch of send(), which sets only the method's name and
    // no upload or POST option.
    EXPECT_EQ(d.find("method")->string, "DELETE");
    EXPECT_EQ(d.find("length")->int_value, 0);
}

TEST_F(HttpPeer, AFileThatEndsEarlyFailsTheCall) {
    peers::TempFile file("net-http-short");
    ASSERT_TRUE(file.fill(100000));
    auto body = FileBody::open(file.path());
    ASSERT_TRUE(body);
    // The size was read when the file was opened, so the request still announces 100000 bytes.
    // on_read delivers the 5000 that are left, then pread gives 0 at offset 5000 and the callback
    // aborts the transfer.
    ASSERT_EQ(::truncate(file.path().c_str(), 5000), 0);
    Client c = client();
    auto r = c.send({.method = "PUT", .url = url("/echo"), .body = &*body});
    ASSERT_FALSE(r);
    // libcurl itself reports only that a callback aborted. send() looks at file_error before the
    // curl code, so the caller learns the real cause.
    EXPECT_EQ(r.error().kind(), HttpError::Kind::File);
    ASSERT_NE(r.error().source(), nullptr);
    EXPECT_EQ(r.error().source()->message(), "unexpected end of data");
}

TEST_F(HttpPeer, RequestsThatCannotBeWrittenSendNothing) {
    Client c = client();
    // Filled by push_back because a Url can only be moved, while an initializer list would copy
    // its elements.
    const std::vector<Request> bad = [&] {
        std::vector<Request> v;
        // Sent as it stands, this would put a second header on the wire. has_line_break() refuses
        // a CR, an LF or a NUL anywhere in a line, so the bare LF in the next request fails as
        // well.
        v.push_back({.method = "GET", .url = url("/hello"), .headers = {"X-A: b\r\nX-Injected: 1"}});
        v.push_back({.method = "GET", .url = url("/hello"), .headers = {"X-A: b\nc"}});
        // A space is no token character; it would split the method in two in the request line.
        v.push_back({.method = "GE T", .url = url("/hello")});
        // Needs a check of its own in send(), since all_of is true for an empty text.
        v.push_back({.method = "", .url = url("/hello")});
        return v;
    }();
    for (const Request& r : bad) {
        auto out = c.send(r);
        ASSERT_FALSE(out);
        // BadRequest comes only from the checks in send() that run before curl_easy_perform, so
        // this kind also shows that nothing was sent.
        EXPECT_EQ(out.error().kind(), HttpError::Kind::BadRequest);
    }
}

TEST(HttpClient, AClosedPortGivesTheErrnoBehindTheFailure) {
    auto claim = peers::Claim::take({});
    ASSERT_TRUE(claim);
    // A bound socket that never listens: its port refuses connections.
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel pick a free port; getsockname below reads back which one it was.
    sockaddr_in a = peers::loopback(claim->n(), 0);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
    auto u = Url::parse("http://" + claim->text() + ":" + std::to_string(ntohs(a.sin_port)) + "/");
    ASSERT_TRUE(u);
    auto c = Client::make({});
    ASSERT_TRUE(c);
    // The socket stays bound until the call is over, so no other process can start listening on
    // that port meanwhile.
    auto r = c->send({.method = "GET", .url = std::move(*u)});
    ::close(s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), HttpError::Kind::Curl);
    EXPECT_EQ(r.error().curl_code(), CURLE_COULDNT_CONNECT);
    EXPECT_EQ(r.error().os_errno(), ECONNREFUSED);
    // find() searches the error and its sources for an IoError; here it is the one that
    // HttpError::curl() built from the errno.
    const auto* io = core_base::error::find<core_base::error::IoError>(r.error());
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->code().value(), ECONNREFUSED);
    EXPECT_EQ(r.error().message(), "Couldn't connect to server");
}

TEST(HttpClient, OnlyHttpAndHttpsAreSpoken) {
    auto c = Client::make({});
    ASSERT_TRUE(c);
    for (const char* text : {"file:///etc/hostname", "ftp://127.0.0.1/x", "dict://127.0.0.1/x"}) {
        auto u = Url::parse(text);
        // Reading has to succeed here: this libcurl knows these schemes, so it is not parse() that
        // turns them away but the "http,https" protocol list in send(), when the transfer starts.
        ASSERT_TRUE(u) << text;
        auto r = c->send({.method = "GET", .url = std::move(*u)});
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().curl_code(), CURLE_UNSUPPORTED_PROTOCOL) << text;
    }
}

TEST(HttpUrl, PartsAreReadAsCurlReadsThem) {
    struct Case {
        const char* text;
        const char* scheme;
        const char* host;
        std::optional<std::uint16_t> port;
        const char* path;
        std::optional<std::string> query;
        std::optional<std::string> user;
    };
    // An empty port means that none was written, not that it is 80 or 443. The second case shows
    // the scheme in lower case and the missing path read as "/".
    const Case cases[] = {
        {"http://10.0.0.5:3030/uploadFile/upload", "http", "10.0.0.5", 3030, "/uploadFile/upload", {}, {}},
        {"HTTP://10.0.0.5", "http", "10.0.0.5", {}, "/", {}, {}},
        {"http:///x", "http", "x", {}, "/", {}, {}},
        {"http://10.0.0.5@other/", "http", "other", {}, "/", {}, "10.0.0.5"},
        {"https://[::1]:8443/a/b?c=d", "https", "[::1]", 8443, "/a/b", "c=d", {}},
    };
    for (const Case& k : cases) {
        auto u = Url::parse(k.text);
        ASSERT_TRUE(u) << k.text << ": " << u.error().message();
        EXPECT_EQ(u->scheme(), k.scheme) << k.text;
        EXPECT_EQ(u->host(), k.host) << k.text;
        EXPECT_EQ(u->port(), k.port) << k.text;
        EXPECT_EQ(u->path(), k.path) << k.text;
        EXPECT_EQ(u->query(), k.query) << k.text;
        EXPECT_EQ(u->user(), k.user) << k.text;
        // Both handles are released at the end of each round, so a clone that shared its handle
        // with the original would be freed twice.
        auto copy = u->clone();
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->text(), u->text());
    }
    // In order: no text, no scheme, a host without a scheme (none is guessed), a port above 65535,
    // a scheme curl does not know, and a space in the host.
    for (const char* text : {"", "/just/a/path", "10.0.0.5/x", "http://10.0.0.5:99999/", "nope://x/",
                             "http://a b/"}) {
        auto u = Url::parse(text);
        ASSERT_FALSE(u) << text;
        EXPECT_EQ(u.error().kind(), HttpError::Kind::BadUrl) << text;
        EXPECT_FALSE(u.error().message().empty());
    }
    EXPECT_FALSE(Url::parse(std::string_view("http://a\0b/", 11)));
}

TEST(HttpError, MessagesAndSources) {
    EXPECT_EQ(HttpError::curl(CURLE_OPERATION_TIMEDOUT, 0).message(), "Timeout was reached");
    EXPECT_EQ(HttpError::curl(CURLE_OPERATION_TIMEDOUT, 0).source(), nullptr);
    EXPECT_EQ(HttpError::curl(CURLE_COULDNT_CONNECT, EHOSTUNREACH).os_errno(), EHOSTUNREACH);
    // On Linux EHOSTUNREACH is 113, and CURLE_COULDNT_CONNECT is 7.
    EXPECT_EQ(HttpError::curl(CURLE_COULDNT_CONNECT, EHOSTUNREACH).debug(), "Curl { code: 7, errno: 113 }");
    EXPECT_EQ(HttpError::too_large(8 << 20).message(), "the answer is longer than 8388608 bytes");
    EXPECT_EQ(HttpError::bad_request("a header holds a line break").message(),
              "the request cannot be sent: a header holds a line break");
    EXPECT_EQ(HttpError::status(404).debug(), "Status { status: 404 }");
}

TEST(HttpMd5, DigestsMatchTheKnownValuesAndMd5sum) {
    // RFC 1321's test suite.
    EXPECT_EQ(net_http::md5::md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(net_http::md5::md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(net_http::md5::md5_hex("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
    // The explicit length keeps the NUL as data: three bytes are hashed, not one.
    EXPECT_EQ(net_http::md5::md5_hex(std::string_view("a\0b", 3)), "70350f6027bce3713f6b76473084309b");

    // Files around the 1 MiB block.
    for (std::uint64_t size : {0ULL, 1ULL, (1ULL << 20) - 1, 1ULL << 20, (1ULL << 20) + 1, 5ULL << 20}) {
        peers::TempFile f("net-http-md5");
        ASSERT_TRUE(f.fill(size, static_cast<std::uint32_t>(size + 3)));
        auto m = net_http::md5::md5_of(f.path());
        ASSERT_TRUE(m) << size;
        EXPECT_EQ(*m, peers::md5sum(f.path())) << size;
    }
    auto missing = net_http::md5::md5_of("/nonexistent/quorvel/file");
    ASSERT_FALSE(missing);
    // A file that cannot be opened gives an error with its errno, not the digest of no bytes.
    EXPECT_EQ(missing.error().code().value(), ENOENT);
}

// A peer that drips its answer or stops reading the request: the stall time-out ends
// the call (long before the whole-call limit) and says the printer stopped answering;
// without one, the stop check ends it within about a second of turning true.
TEST_F(HttpPeer, StalledCallsEndOnTheStallTimeOutOrTheStopCheck) {
    using Clock = std::chrono::steady_clock;
    const std::string big(32U << 20, 'b');  // far more than the loopback buffers hold
    struct Case {
        const char* name;
        std::string method;
        std::string path;
    };
    // The two cases stall in opposite directions: /drip sends one body byte every 3 s, below the
    // limit of a byte a second, and /deaf takes in only what the socket buffers hold.
    const std::vector<Case> cases{{"a dripping answer", "GET", "/drip"}, {"a peer that stops reading", "PUT", "/deaf"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stall of 1000 ms becomes 1 s, below the limit of 60 s, so a time-out that comes
        // before 60 s have passed is reported as Stalled.
        Client stalling = client({.timeout = std::chrono::milliseconds(60000), .stall = std::chrono::milliseconds(1000)});
        Request request{.method = c.method, .url = url(c.path)};
        if (c.method == "PUT") request.body = std::string_view(big);
        const auto began = Clock::now();
        auto r = stalling.send(request);
        const auto took = Clock::now() - began;
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), HttpError::Kind::Stalled) << r.error().debug();
        EXPECT_EQ(r.error().message(),
                  "the printer stopped answering: less than a byte a second came or went for 1 s");
        EXPECT_LT(took, std::chrono::seconds(15));  // the peer would hold it 25 s or more

        // A stall of 0 sets no speed limit and no connect limit, so only the stop check can end
        // this call before the 60 s.
        Client patient = client({.timeout = std::chrono::milliseconds(60000), .stall = std::chrono::milliseconds(0)});
        std::optional<Clock::time_point> stop_at;
        // The 300 ms count from the first time libcurl asks, not from here. The lambda refers to
        // stop_at, which lives in the same round of the loop as the calls that use it.
        request.stop = [&] {
            const auto now = Clock::now();
            if (!stop_at) stop_at = now + std::chrono::milliseconds(300);
            return now >= *stop_at;
        };
        auto stopped = patient.send(request);
        const auto ended = Clock::now();
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error().kind(), HttpError::Kind::Stopped) << stopped.error().debug();
        EXPECT_EQ(stopped.error().message(), "the transfer was stopped");
        // Shows that the check was asked at all, and has to pass before stop_at is read below.
        ASSERT_TRUE(stop_at.has_value());
        EXPECT_LT(ended - *stop_at, std::chrono::seconds(5));  // about a second, generous under load
    }
}

// A printer that stops taking connections: connecting is held to the stall time too
// (libcurl's own connect limit is 300 s, and its speed check starts only once
// connected), and the stop check is heard while the connection waits.
TEST(HttpUnanswered, AConnectionNeverTakenEndsOnTheStallTimeOutOrTheStopCheck) {
    using Clock = std::chrono::steady_clock;
    auto claim = peers::Claim::take({});
    ASSERT_TRUE(claim) << "no loopback address free";
    // Has to stay alive through both calls, since both use its port.
    auto listener = peers::Unanswered::open(*claim);
    ASSERT_TRUE(listener) << "the kernel took a connection on a full accept queue";
    const std::string address = "http://" + claim->text() + ":" + std::to_string(listener->port()) + "/api/version";
    // Checked once here, so that the calls below may take the value of the same parse without
    // looking.
    ASSERT_TRUE(Url::parse(address));

    const auto whole_call = std::chrono::milliseconds(40000);
    // The connect limit becomes the smaller of 1000 and 40000 ms. Running into it gives curl's
    // time-out code after about 1 s, far short of the whole call, and send() therefore says
    // Stalled.
    auto stalling = Client::make({.timeout = whole_call, .stall = std::chrono::milliseconds(1000)});
    ASSERT_TRUE(stalling);
    const auto began = Clock::now();
    auto r = stalling->send({.method = "GET", .url = *Url::parse(address)});
    const auto took = Clock::now() - began;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), HttpError::Kind::Stalled) << r.error().debug();
    EXPECT_EQ(r.error().message(), "the printer stopped answering: less than a byte a second came or went for 1 s");
    EXPECT_LT(took, std::chrono::seconds(20));  // far below the whole call

    // With no stall time, connecting could go on until the 40 s of the whole call are over; a stop
    // within seconds can only come from the check.
    auto patient = Client::make({.timeout = whole_call, .stall = std::chrono::milliseconds(0)});
    ASSERT_TRUE(patient);
    std::optional<Clock::time_point> stop_at;
    const auto stop = [&] {
        const auto now = Clock::now();
        if (!stop_at) stop_at = now + std::chrono::milliseconds(300);
        return now >= *stop_at;
    };
    // The body plays no part in the outcome: the connection is never made, so none of it is sent.
    // What counts is that libcurl calls on_progress while it is still connecting.
    auto stopped =
        patient->send({.method = "PUT", .url = *Url::parse(address), .body = std::string_view("sliced"), .stop = stop});
    const auto ended = Clock::now();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind(), HttpError::Kind::Stopped) << stopped.error().debug();
    ASSERT_TRUE(stop_at.has_value());
    EXPECT_LT(ended - *stop_at, std::chrono::seconds(5));  // about a second, generous under load
}

}  // namespace
