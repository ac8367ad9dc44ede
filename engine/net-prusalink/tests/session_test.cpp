// The session: request addresses and headers, learning challenges, reading answers,
// and whole exchanges with the scripted printer (tests/peers/prusalink_server.py),
// with lighttpd's own digest authentication, and with a TLS server whose certificate
// nobody trusts.

#include "net_prusalink/session.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core_base/log.hpp"
#include "server.hpp"

namespace {

using net_prusalink::error::PrusaLinkError;
using net_prusalink::link::Link;
using net_prusalink::session::Session;
using net_http::client::Response;

// Tests how a session builds requests, answers digest challenges and turns replies into text or
// errors. The tests of start, learn, read and text use hand-made input and no network. The others
// start a server process on a loopback address, send through get, bare or put_file, and check the
// result; with the scripted printer they also check its own record, which shows what was really
// sent and what was held back. The script here, with its fixed realm, nonce and opaque, serves the
// digest exchange, the wrong password and the secrecy test.
constexpr const char* DIGEST_SCRIPT = R"({"auth": {"mode": "digest", "user": "maker", "password": "right",
    "realm": "Printer API", "nonce": "n0nce", "opaque": "op"},
  "routes": {"GET /api/version": {"status": 200, "body": "{\"text\": \"PrusaLink\"}"}}})";

// Cuts the debug form down to the name of the error: everything before the first space, bracket or
// brace, so "Unauthorized { host: ... }" gives "Unauthorized". A form with none of these is kept
// whole, since find_first_of then gives npos.
std::string kind(const std::expected<std::string, PrusaLinkError>& r) {
    return r ? std::string("ok") : r.error().debug().substr(0, r.error().debug().find_first_of(" ({"));
}

TEST(Session, AddressesTable) {
    struct Case {
        std::string host;
        std::string address;  // "" when the request cannot be built
    };
    const std::vector<Case> cases = {
        {"10.0.0.5", "http://10.0.0.5/api/v1/status"},
        {"10.0.0.5/", "http://10.0.0.5/api/v1/status"},
        {"http://10.0.0.5", "http://10.0.0.5/api/v1/status"},
        {"  http://10.0.0.5//  ", "http://10.0.0.5/api/v1/status"},
        {"printer.local:8080", "http://printer.local:8080/api/v1/status"},
        {"https://10.0.0.5", "https://10.0.0.5/api/v1/status"},
        {"http://10.0.0.5/prefix", "http://10.0.0.5/prefix/api/v1/status"},
        {"", ""},
        {"  ", ""},
        {"http://", ""},
        {"https:///", ""},
        {"10.0.0.5:99999", ""},
    };
    for (const Case& c : cases) {
        const Link link = Link::api_key(c.host, "k");
        Session s(link);
        // Nothing is sent here: start only builds the request, so these hosts need not exist. A
        // failure to build is carried in the request's fault, which is why url is read only after
        // the fault has been ruled out.
        const auto r = s.start("GET", "api/v1/status");
        if (c.address.empty()) {
            EXPECT_TRUE(r.fault.has_value()) << c.host << " gave " << r.address;
        } else {
            ASSERT_FALSE(r.fault.has_value()) << c.host << ": " << r.fault->message();
            EXPECT_EQ(r.url->text(), c.address) << c.host;
            EXPECT_EQ(r.header("x-api-key"), "k");
        }
    }
}

TEST(Session, BadHostGoesNowhere) {
    auto printer = prusalink_peer::start(R"({"auth": {"mode": "none"}})");
    ASSERT_TRUE(printer);
    // An empty host is refused before any traffic: never read as the host "api".
    for (const std::string host : {"", "http://", " / "}) {
        // " / " belongs here because trimming the spaces and then the slash leaves nothing, the
        // same as an empty host.
        const Link link = Link::api_key(host, "k");
        auto got = Session(link).get("api/version");
        ASSERT_FALSE(got) << host;
        EXPECT_TRUE(got.error().is<PrusaLinkError::BadHost>()) << host << ": " << got.error().debug();
        EXPECT_EQ(core_base::error::chain(got.error()),
                  "that is not a host a URL can be built from: No host part in the URL")
            << host;
    }
    // A key or a password with a control character never leaves, and is never quoted.
    const Link broken_key = Link::api_key(printer->host(), "SECRET\r\nX-Evil: 1");
    // A carriage return and line feed inside the key would end its header line and begin another
    // one of the key's choosing. The request is refused as BadHost, and the message names the
    // header without its value.
    auto got = Session(broken_key).get("api/version");
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is<PrusaLinkError::BadHost>());
    EXPECT_EQ(core_base::error::chain(got.error()),
              "that is not a host a URL can be built from: the request cannot be sent: the X-Api-Key header holds a "
              "control character");
    // Control characters other than line breaks count as well: DEL (0x7F) and 0x01 are refused in
    // the same way.
    for (const char* key : {"k\x7F", "k\x01"}) {
        EXPECT_EQ(kind(Session(Link::api_key(printer->host(), key)).get("api/version")), "BadHost");
    }
    // The printer logs a request before answering it, so an empty record shows that the refusals
    // above came before any sending.
    EXPECT_TRUE(printer->requests().empty());
}

TEST(Session, TextReplacesInvalidSequences) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    // U+FFFD, the replacement character, in UTF-8.
    const std::string R = "\xEF\xBF\xBD";
    // The number of replacements matters, not just their presence: a cut-off but well-begun
    // sequence gives one, while bytes that cannot belong together give one each. F4 90 80 80 would
    // lie above U+10FFFF, so it gives four. The last row passes its length because the text begins
    // with a NUL, which would otherwise end it at once.
    const std::vector<Case> cases = {
        {"plain", "plain"},
        {"\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"},
        {"a\xFF" "b", "a" + R + "b"},
        {"\xE2\x82", R},             // a truncated three-byte sequence: one replacement
        {"\xE2\x82x", R + "x"},
        {"\xC0\xAF", R + R},         // an overlong form: neither byte starts a sequence
        {"\xED\xA0\x80", R + R + R}, // a surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},
        {std::string("\0\x80", 2), std::string("\0", 1) + R},
    };
    for (const Case& c : cases) EXPECT_EQ(net_prusalink::session::text(c.bytes), c.text);
}

// Builds a response by hand, so that learn and read can be tested on exact statuses and headers
// without a server.
Response answer(long status, std::vector<std::pair<std::string, std::string>> headers, std::string body = {}) {
    Response r;
    r.status = status;
    r.headers = std::move(headers);
    r.body = std::move(body);
    return r;
}

TEST(Session, LearnAndRead) {
    const Link key = Link::api_key("h", "k");
    Session ks(key);
    // A link with an API key has nothing to answer a challenge with, so even a well-formed Digest
    // challenge ends as Unauthorized.
    auto refused = ks.learn(answer(401, {{"WWW-Authenticate", R"(Digest realm="r", nonce="n")"}}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().debug(), R"(Unauthorized { host: "h" })");

    const Link dig = Link::digest("h", "u", "p");
    Session ds(dig);
    // With a digest link, a 401 that carries no challenge at all ends the same way.
    EXPECT_EQ(ds.learn(answer(401, {})).error().debug(), R"(Unauthorized { host: "h" })");
    // The first www-authenticate counts, whatever the case of its name.
    ASSERT_TRUE(ds.learn(answer(401, {{"www-AUTHENTICATE", R"(Digest realm="a", nonce="1", qop="auth")"},
                                      {"WWW-Authenticate", R"(Digest realm="b", nonce="2")"}})));
    EXPECT_EQ(ds.challenge()->realm, "a");
    // Learning a challenge uses up no count; only a request started with it does. The first such
    // request therefore carries nc=00000001, written as eight hex digits.
    EXPECT_EQ(ds.nonce_count(), 0U);
    auto first = ds.start("GET", "x");
    EXPECT_EQ(ds.nonce_count(), 1U);
    EXPECT_NE(first.header("Authorization")->find("nc=00000001"), std::string_view::npos);
    // A new challenge replaces the old one; the count goes on.
    ASSERT_TRUE(ds.learn(answer(401, {{"WWW-Authenticate", R"(Digest realm="b", nonce="2", qop="auth")"}})));
    // The nonce changes from "1" to "2" here, yet nc goes from 1 to 2 instead of starting again:
    // the count belongs to the session, not to the nonce.
    auto second = ds.start("GET", "x");
    EXPECT_NE(second.header("Authorization")->find("realm=\"b\""), std::string_view::npos);
    EXPECT_NE(second.header("Authorization")->find("nc=00000002"), std::string_view::npos);

    EXPECT_EQ(ds.read(answer(204, {}, "")), "");
    // 299 is the last status of the success range, and its body comes back as it is.
    EXPECT_EQ(ds.read(answer(299, {}, "x")), "x");
    EXPECT_EQ(ds.read(answer(401, {})).error().debug(), R"(Unauthorized { host: "h" })");
    // A redirect is read as a refusal like an error status, and its Location does not appear in
    // the reason.
    EXPECT_EQ(ds.read(answer(302, {{"Location", "http://elsewhere/"}})).error().debug(),
              R"(Refused { status: 302, reason: "it gave no reason" })");
    EXPECT_EQ(ds.read(answer(409, {}, R"({"text": "busy"})")).error().debug(),
              R"(Refused { status: 409, reason: "busy" })");
}

TEST(Session, CnonceIsSixteenHexDigitsPerSession) {
    const Link dig = Link::digest("h", "u", "p");
    const Session a(dig);
    const Session b(dig);
    EXPECT_EQ(a.cnonce().size(), 16U);
    EXPECT_EQ(a.cnonce().find_first_not_of("0123456789abcdef"), std::string::npos);
    // Sixteen hex digits hold 64 bits, so two evenly drawn values practically never meet and this
    // comparison does not fail by chance.
    EXPECT_NE(a.cnonce(), b.cnonce());
}

TEST(Session, DigestExchangeAgainstTheScriptedPrinter) {
    auto printer = prusalink_peer::start(DIGEST_SCRIPT);
    ASSERT_TRUE(printer);
    const Link link = Link::digest(printer->host(), "maker", "right");
    Session s(link);
    auto got = s.get("api/version");
    ASSERT_TRUE(got) << got.error().debug();
    EXPECT_EQ(*got, R"({"text": "PrusaLink"})");
    // The second get uses the same session, so the challenge learned by the first is still there.
    auto again = s.get("api/version");
    ASSERT_TRUE(again) << again.error().debug();

    const auto seen = printer->requests();
    // Two gets make three requests. The first get goes out bare, is answered with the challenge
    // and is repeated with the authorisation; the second sends its authorisation at once.
    ASSERT_EQ(seen.size(), 3U);
    EXPECT_FALSE(seen[0].header("Authorization"));
    EXPECT_FALSE(seen[0].authorized);
    EXPECT_EQ(seen[0].header("Accept"), "application/json");
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_TRUE(seen[i].authorized) << i;
        // The cnonce stays the same for the whole session, so between these two requests for the
        // same address only nc changes.
        EXPECT_EQ(seen[i].param("cnonce"), s.cnonce());
        // The digest is made over the path with its leading slash, although the caller passes it
        // without one.
        EXPECT_EQ(seen[i].param("uri"), "/api/version");
        EXPECT_EQ(seen[i].param("opaque"), "op");
        EXPECT_EQ(seen[i].param("qop"), "auth");
    }
    EXPECT_EQ(seen[1].param("nc"), "00000001");
    EXPECT_EQ(seen[2].param("nc"), "00000002");
}

TEST(Session, RefusedCredentials) {
    auto printer = prusalink_peer::start(R"({"auth": {"mode": "key", "key": "good"}})");
    ASSERT_TRUE(printer);
    const Link wrong_key = Link::api_key(printer->host(), "bad");
    auto got = Session(wrong_key).get("api/version");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), printer->host() + " rejected the credentials");
    EXPECT_EQ(printer->requests().size(), 1U);  // no repeat for a key

    auto dig = prusalink_peer::start(DIGEST_SCRIPT);
    ASSERT_TRUE(dig);
    const Link wrong_password = Link::digest(dig->host(), "maker", "wrong");
    // The password is wrong, so the authorised repeat meets a second 401. That one is final: the
    // session must not take it as a fresh challenge and go round again.
    auto refused = Session(wrong_password).get("api/version");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is<PrusaLinkError::Unauthorized>());
    const auto seen = dig->requests();
    ASSERT_EQ(seen.size(), 2U);  // one repeat with the authorisation
    EXPECT_EQ(seen[1].param("nc"), "00000001");
}

TEST(Session, ChallengesThatCannotBeAnswered) {
    struct Case {
        std::string challenge;
        std::string error;
    };
    // Each challenge is pasted into a JSON string of the script, hence the doubled escapes: \\\"
    // in the source is \" in the JSON and a plain quote in the header. The last row is a complete
    // challenge whose realm has a letter outside ASCII, and it ends as Unauthorized.
    const std::vector<Case> cases = {
        {"Basic realm=\\\"x\\\"", R"(NotDigest { scheme: "Basic" })"},
        {"Digest nonce=\\\"n\\\"", R"(ChallengeIncomplete { field: "realm" })"},
        {"Digest realm=\\\"r\\u00e9\\\", nonce=\\\"n\\\"", "Unauthorized"},
    };
    for (const Case& c : cases) {
        auto printer = prusalink_peer::start(R"({"auth": {"mode": "digest", "user": "u", "password": "p",
            "challenge": ")" + c.challenge + R"("}})");
        ASSERT_TRUE(printer);
        const Link link = Link::digest(printer->host(), "u", "p");
        auto got = Session(link).get("api/version");
        ASSERT_FALSE(got);
        // Only the beginning is compared, because the full Unauthorized form goes on with the
        // host, whose port differs from run to run.
        EXPECT_EQ(got.error().debug().substr(0, c.error.size()), c.error);
        // A challenge that cannot be answered must not lead to a repeat, so the printer sees the
        // first request only.
        EXPECT_EQ(printer->requests().size(), 1U);
    }
}

TEST(Session, ReadingAnswers) {
    auto printer = prusalink_peer::start(R"({"routes": {
        "GET /a/409": {"status": 409, "body": "{\"text\": \"still printing\"}"},
        "GET /a/409html": {"status": 409, "body": "<html>no</html>"},
        "GET /a/500": {"status": 500},
        "GET /a/403": {"status": 403, "body": "{\"title\": \"Forbidden\", \"text\": \"read only\"}"},
        "GET /a/limit": {"status": 200, "body_size": 10485760},
        "GET /a/over": {"status": 200, "body_size": 10485761},
        "GET /a/latin": {"status": 200, "body_hex": "6361666599"},
        "GET /a/slow": {"status": 200, "body": "late", "delay": 3},
        "DELETE /a/del": {"status": 204}}})");
    ASSERT_TRUE(printer);
    const Link link = Link::api_key(printer->host(), "k");
    // Every call gets a session of its own with a limit of 1.5 s. The slow route waits 3 s before
    // it answers, so the limit ends that call first.
    auto get = [&](const char* path) { return Session(link, {.call = std::chrono::milliseconds(1500)}).get(path); };

    EXPECT_EQ(get("a/409").error().debug(), R"(Refused { status: 409, reason: "still printing" })");
    // An HTML body gives no reason to quote, so the message falls back on an explanation chosen
    // for status 409. The row before it shows that a reason in the body goes first.
    EXPECT_EQ(get("a/409html").error().message(),
              "the printer refused the request with HTTP 409: it is printing, or a file of that name is already there");
    EXPECT_EQ(get("a/500").error().debug(), R"(Refused { status: 500, reason: "it gave no reason" })");
    // When the body has both a title and a text, the reason joins them with a colon.
    EXPECT_EQ(get("a/403").error().debug(), R"(Refused { status: 403, reason: "Forbidden: read only" })");
    EXPECT_EQ(get("a/missing").error().debug(),
              R"(Refused { status: 404, reason: "the storage or the file is not there" })");
    // 10485760 is 10 * 1024 * 1024, so a body of exactly 10 MiB still passes. One byte more, on
    // the next route, fails as Transport instead of coming back cut short.
    auto limit = get("a/limit");
    ASSERT_TRUE(limit) << limit.error().debug();
    EXPECT_EQ(limit->size(), 10485760U);
    auto over = get("a/over");
    ASSERT_FALSE(over);
    EXPECT_TRUE(over.error().is<PrusaLinkError::Transport>()) << over.error().debug();
    // The hex body is "cafe" followed by the byte 0x99, which cannot start a UTF-8 sequence, so it
    // becomes one U+FFFD.
    EXPECT_EQ(get("a/latin"), "cafe\xEF\xBF\xBD");
    auto slow = get("a/slow");
    ASSERT_FALSE(slow);
    EXPECT_TRUE(slow.error().is<PrusaLinkError::Transport>()) << slow.error().debug();

    Session s(link);
    // A DELETE has no body, and the record shows that it still states a Content-Length of 0. The
    // empty 204 answer reads as an empty text, not as an error.
    EXPECT_EQ(s.bare("DELETE", "a/del"), "");
    const auto seen = printer->requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().method, "DELETE");
    EXPECT_EQ(seen.back().header("Content-Length"), "0");
    EXPECT_EQ(seen.back().header("Accept"), "application/json");
    EXPECT_EQ(seen.back().header("X-Api-Key"), "k");
}

TEST(Session, RedirectsAreRefusedAndNeverFollowed) {
    // The target would answer this path with 200, so a followed redirect would turn the get into a
    // success and leave a request in the target's record.
    auto target = prusalink_peer::start(R"({"routes": {"GET /api/version": {"status": 200, "body": "{}"}}})");
    ASSERT_TRUE(target);
    auto printer = prusalink_peer::start(R"({"routes": {"GET /api/version": {"status": 302,
        "headers": [["Location", ")" + target->base() + R"(/api/version"]]}}})");
    ASSERT_TRUE(printer);
    const Link link = Link::api_key(printer->host(), "KEYNOTFORYOU");
    auto got = Session(link).get("api/version");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().debug(), R"(Refused { status: 302, reason: "it gave no reason" })");
    // The key was meant for the first printer only; an empty record here shows that it never
    // reached the other address.
    EXPECT_TRUE(target->requests().empty());
}

TEST(Session, PutFileTakesEitherRoadOfExpectContinue) {
    peers::TempFile file("prusalink-put");
    // 2U << 20 is 2 * 1048576 = 2097152 bytes.
    ASSERT_TRUE(file.fill(2U << 20, 7));  // above 1 MiB, so libcurl asks to continue
    const std::string md5 = peers::md5sum(file.path());
    ASSERT_EQ(md5.size(), 32U);
    struct Case {
        const char* road;
        std::uint64_t first_body;
        const char* first_expect;
    };
    // On the "accept" road the server lets the body come, reads all 2 MiB and only then answers
    // 401. On the "refuse" road it answers 401 at once and reads 0 bytes. Both must end in one
    // authorised repeat.
    for (const Case& c : {Case{"accept", 2U << 20, "sent"}, Case{"refuse", 0, "refused"}}) {
        auto printer = prusalink_peer::start(R"({"auth": {"mode": "digest", "user": "maker", "password": "right"},
            "continue": ")" + std::string(c.road) + R"("})");
        ASSERT_TRUE(printer);
        const Link link = Link::digest(printer->host(), "maker", "right");
        auto got = Session(link).put_file("api/v1/files/local/part.sl1", file.path(), {{"X-Extra", "1"}});
        ASSERT_TRUE(got) << c.road << ": " << got.error().debug();
        const auto seen = printer->requests();
        ASSERT_EQ(seen.size(), 2U) << c.road;
        EXPECT_EQ(seen[0].body_size, c.first_body) << c.road;
        EXPECT_EQ(seen[0].expect, c.first_expect) << c.road;
        EXPECT_TRUE(seen[1].authorized);
        // The repeat has to send the file from its beginning again. If reading went on from where
        // the first attempt stopped, the size or the MD5 would be wrong on the "accept" road.
        EXPECT_EQ(seen[1].body_size, 2U << 20);
        EXPECT_EQ(seen[1].md5, md5);
        EXPECT_TRUE(seen[1].checks.empty());
        EXPECT_EQ(seen[1].header("Content-Length"), std::to_string(2U << 20));
        EXPECT_EQ(seen[1].header("X-Extra"), "1");
        // The upload is stored under the last part of its path, so the file on disk can be
        // compared with the source as well as with the logged sum.
        EXPECT_EQ(peers::md5sum((printer->files() / "part.sl1").string()), md5);
    }
}

TEST(Session, PutFileOfAMissingFileSendsNothing) {
    auto printer = prusalink_peer::start("{}");
    ASSERT_TRUE(printer);
    const Link link = Link::api_key(printer->host(), "k");
    auto got = Session(link).put_file("api/v1/files/local/x", "/nonexistent/quorvel/file.sl1");
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is<PrusaLinkError::Io>());
    // The cause must stay reachable in the error's chain, so that a caller can tell a file problem
    // from a network one.
    EXPECT_NE(core_base::error::find<core_base::error::IoError>(got.error()), nullptr);
    EXPECT_TRUE(printer->requests().empty());
}

TEST(Session, SecretsNeverShowInLogsErrorsOrDebugForms) {
    ::setenv("RUST_LOG", "trace", 1);
    // The sink takes records down to trace level, so the most detailed messages are searched for
    // the secrets too.
    auto sink = std::make_shared<core_base::log::CaptureSink>();
    core_base::log::install(sink, core_base::log::Filter::level(core_base::log::Level::trace));
    const std::string KEY = "KEY-7f3a9c";
    const std::string PASSWORD = "PASS-91be2d";
    std::vector<std::string> seen;
    // Keeps the whole chain as one text and also the debug form of each error along it. An inner
    // error could show a secret that the outermost form leaves out.
    auto keep = [&](const std::expected<std::string, PrusaLinkError>& r) {
        if (!r) {
            seen.push_back(core_base::error::chain(r.error()));
            for (const core_base::error::Error* e = &r.error(); e != nullptr; e = e->source()) seen.push_back(e->debug());
        }
    };
    auto key_printer = prusalink_peer::start(R"({"auth": {"mode": "key", "key": "other"}})");
    ASSERT_TRUE(key_printer);
    auto digest_printer = prusalink_peer::start(DIGEST_SCRIPT);
    ASSERT_TRUE(digest_printer);
    // Each link fails in its own way: a key the printer does not accept, a key with a line feed, a
    // wrong password, a user name with a control character, and an empty host.
    const std::vector<Link> links = {
        Link::api_key(key_printer->host(), KEY),
        Link::api_key(key_printer->host(), KEY + "\n"),
        Link::digest(digest_printer->host(), "maker", PASSWORD),
        Link::digest(digest_printer->host(), "maker\x01", PASSWORD),
        Link::api_key("", KEY),
    };
    for (const Link& l : links) {
        keep(Session(l).get("api/version"));
        seen.push_back(net_prusalink::link::debug(l));
    }
    for (const auto& r : sink->records()) seen.push_back(r.message);
    // Guards against a search that passes because nothing was collected. Five failing gets give at
    // least three texts each: the chain, one debug form and the link's own form.
    ASSERT_GE(seen.size(), 10U);
    for (const std::string& s : seen) {
        EXPECT_EQ(s.find(KEY), std::string::npos) << s;
        EXPECT_EQ(s.find(PASSWORD), std::string::npos) << s;
    }
    ::unsetenv("RUST_LOG");
}

// Waits until something accepts connections on 127.0.0.N:port (bounded).
bool wait_listening(const peers::Claim& claim, std::uint16_t port) {
    // 200 tries with 25 ms between them wait about 5 s in all before giving up.
    for (int i = 0; i < 200; ++i) {
        // Every try takes a fresh socket, as one whose connect has failed cannot be relied on for
        // another. It is closed before the result is looked at, so no way out of the loop leaks
        // it.
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = peers::loopback(claim.n(), port);
        const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        if (ok) return true;
        ::usleep(25000);
    }
    return false;
}

std::string find_lighttpd() {
    // The sbin folder is often not on an ordinary user's PATH, so the two usual places are tried
    // before the general lookup.
    for (const char* p : {"/usr/sbin/lighttpd", "/usr/bin/lighttpd"}) {
        if (::access(p, X_OK) == 0) return p;
    }
    return peers::tool("lighttpd", "lighttpd");
}

// lighttpd's own digest authentication (mod_auth with an htdigest file) in front of a
// static api/version: a plain authorised GET through the session passes with the right
// password and is Unauthorized with a wrong one.
TEST(Session, LighttpdDigest) {
    const std::string lighttpd = find_lighttpd();
    ASSERT_FALSE(lighttpd.empty());
    const std::string timeout = peers::tool("timeout", "coreutils");
    constexpr std::uint16_t PORT = 8086;
    // The port is fixed because it has to stand in the configuration before lighttpd starts, so it
    // is named in the claim together with the address.
    auto claim = peers::Claim::take({{PORT, SOCK_STREAM}});
    ASSERT_TRUE(claim);
    prusalink_peer::TempDir dir("lighttpd");
    std::filesystem::create_directories(dir.path() / "root" / "api");
    std::ofstream(dir.path() / "root" / "api" / "version") << R"({"api": "2.0.0", "text": "PrusaLink"})";
    // A line of an htdigest file is user, realm and the MD5 of "user:realm:password". The realm
    // must be the same text here, inside the hash and in auth.require below, or even the right
    // password fails.
    std::ofstream(dir.path() / "htdigest") << "maker:Printer API:"
                                          << net_prusalink::digest::md5_hex("maker:Printer API:right") << "\n";
    const auto conf = dir.path() / "lighttpd.conf";
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before lighttpd is started to read it.
    std::ofstream(conf) << "server.document-root = \"" << (dir.path() / "root").string() << "\"\n"
                        << "server.bind = \"" << claim->text() << "\"\n"
                        << "server.port = " << PORT << "\n"
                        << "server.errorlog = \"" << (dir.path() / "error.log").string() << "\"\n"
                        << "server.modules = (\"mod_auth\", \"mod_authn_file\")\n"
                        << "mimetype.assign = (\"\" => \"application/json\")\n"
                        << "auth.backend = \"htdigest\"\n"
                        << "auth.backend.htdigest.userfile = \"" << (dir.path() / "htdigest").string() << "\"\n"
                        << "auth.require = (\"/\" => (\"method\" => \"digest\", \"algorithm\" => \"MD5\", "
                           "\"realm\" => \"Printer API\", \"require\" => \"valid-user\"))\n";
    // `timeout` stops lighttpd after 30 s should the test die; at the end the test asks
    // `timeout` to pass SIGTERM on (killing `timeout` itself would orphan lighttpd).
    struct Stopped {
        std::optional<peers::Process> p;
        // A failed ASSERT returns from the test, so stopping is left to the destructor. The object
        // is declared after the folder and the claim and is therefore destroyed before them:
        // lighttpd is told to stop while its files and address still exist.
        ~Stopped() {
            if (p) {
                ::kill(p->pid(), SIGTERM);
                p->finish(std::chrono::seconds(5));
            }
        }
    } server{peers::Process::start({timeout, "30", lighttpd, "-D", "-f", conf.string()})};
    ASSERT_TRUE(server.p);
    ASSERT_TRUE(wait_listening(*claim, PORT)) << "lighttpd did not come up";

    const std::string host = claim->text() + ":" + std::to_string(PORT);
    const Link right = Link::digest(host, "maker", "right");
    Session s(right);
    auto got = s.get("api/version");
    ASSERT_TRUE(got) << got.error().debug();
    EXPECT_EQ(*got, R"({"api": "2.0.0", "text": "PrusaLink"})");
    // The bare first request does not count, so one get with one authorised repeat leaves the
    // count at 1.
    EXPECT_EQ(s.nonce_count(), 1U);
    const Link wrong = Link::digest(host, "maker", "wrong");
    // A new session starts without a challenge, so nothing learned with the right password helps
    // the wrong one.
    auto refused = Session(wrong).get("api/version");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is<PrusaLinkError::Unauthorized>()) << refused.error().debug();
}

// An https host is reached over TLS with the certificate checked: a self-signed one
// fails with Transport.
TEST(Session, HttpsVerifiesTheCertificate) {
    const std::string openssl = peers::tool("openssl", "openssl");
    ASSERT_FALSE(openssl.empty());
    auto claim = peers::Claim::take({});
    ASSERT_TRUE(claim);
    prusalink_peer::TempDir dir("tls");
    const std::string key = (dir.path() / "key.pem").string();
    const std::string cert = (dir.path() / "cert.pem").string();
    // The certificate names the claimed address as an IP in subjectAltName, so the address matches
    // and the missing trust is what is left to fail.
    const auto made = peers::run({openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
                                  cert, "-days", "1", "-subj", "/CN=" + claim->text(), "-addext",
                                  "subjectAltName=IP:" + claim->text()});
    ASSERT_EQ(made.status, 0);
    // The server binds port 0 and prints the port it was given after "ready", from where the test
    // takes it. It would answer any GET with 200 and "{}", so a session that skipped the check
    // would succeed and fail the test. The timer ends the process after 20 s should nobody stop
    // it.
    const std::string code = R"(
import http.server, ssl, sys, threading, os
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200); self.send_header("Content-Length", "2"); self.end_headers(); self.wfile.write(b"{}")
    def log_message(self, *a): pass
srv = http.server.HTTPServer((sys.argv[1], 0), H)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(sys.argv[2], sys.argv[3])
srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
threading.Timer(20, lambda: os._exit(0)).start()
print("ready %d" % srv.server_address[1], flush=True)
srv.serve_forever()
)";
    // The order of the arguments matters: address, certificate, key, as the script reads them from
    // sys.argv.
    auto started = peers::python(code, {claim->text(), cert, key});
    ASSERT_TRUE(started);
    const Link link = Link::api_key("https://" + claim->text() + ":" + started->second, "k");
    auto got = Session(link).get("api/version");
    ASSERT_FALSE(got);
    // This has to be an ASSERT: the next check reads through the Transport error, which is there
    // only if this one holds.
    ASSERT_TRUE(got.error().is<PrusaLinkError::Transport>()) << got.error().debug();
    // CURLE_PEER_FAILED_VERIFICATION: TLS was spoken and the peer was not trusted.
    EXPECT_EQ(got.error().get<PrusaLinkError::Transport>()->source.curl_code(), 60);
}

}  // namespace
