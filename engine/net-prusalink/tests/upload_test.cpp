/*
 * Checks the upload road to a printer, from building the remote path and name to the version
 * probe, the PUT of the file and the POST that starts the print. The first tests call the pure
 * text functions with tables of inputs. The others run against a scripted HTTP peer whose JSON is
 * mostly put together by `script`, and judge the result by both the returned value or error and
 * the requests the peer saw. An upload first asks for `/api/version` and sends the PUT only after
 * a fitting answer, so the recorded requests start with that GET. The last test holds requests
 * open to see that a stall limit or a cancel check ends the upload.
 */
#include "net_prusalink/upload.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>
#include <chrono>
#include <filesystem>

#include "server.hpp"

namespace {

using net_prusalink::upload::file_path;

// The path comes without a leading slash, while the requests recorded by the peer show one.
TEST(FilePath, StorageAndEncodedName) {
    struct Case {
        std::string storage;
        std::string name;
        std::string path;
    };
    // Slashes around the storage are trimmed, and nothing left means `local`: "///" gives `local`,
    // "/usb/" gives `usb`. In the name, leading slashes are dropped but an inner one becomes %2F,
    // so it cannot add a path level. Encoding goes byte by byte, so the two UTF-8 bytes C3 A9
    // become %C3%A9; letters, digits and `-._~` stay. The name with a zero byte needs its length
    // of 3 given, or the string would end after "a".
    const std::vector<Case> cases = {
        {"local", "box.sl1", "api/v1/files/local/box.sl1"},
        {"", "box.sl1", "api/v1/files/local/box.sl1"},
        {"/", "box.sl1", "api/v1/files/local/box.sl1"},
        {"///", "a", "api/v1/files/local/a"},
        {"/usb/", "a", "api/v1/files/usb/a"},
        {"//usb", "a", "api/v1/files/usb/a"},
        {"a b", "x", "api/v1/files/a b/x"},  // the storage is not encoded
        {"local", "my box.sl1", "api/v1/files/local/my%20box.sl1"},
        {"local", "dir/box.sl1", "api/v1/files/local/dir%2Fbox.sl1"},
        {"local", "//box.sl1", "api/v1/files/local/box.sl1"},
        {"local", "caf\xC3\xA9.sl1", "api/v1/files/local/caf%C3%A9.sl1"},
        {"local", "\xE2\x82\xAC", "api/v1/files/local/%E2%82%AC"},
        {"local", "AZaz09-._~", "api/v1/files/local/AZaz09-._~"},
        {"local", "a+b%c?d#e", "api/v1/files/local/a%2Bb%25c%3Fd%23e"},
        {"local", std::string("a\0b", 3), "api/v1/files/local/a%00b"},
        {"local", "", "api/v1/files/local/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.storage + " | " + c.name);
        EXPECT_EQ(file_path(c.storage, c.name), c.path);
    }
}

TEST(RemoteName, LastComponentOfTheLocalPath) {
    struct Case {
        std::string local;
        std::string name;
    };
    // A trailing slash or "/." is passed over, so "/tmp/out/." still gives "out". A path that ends
    // in ".." or has no component left gives an empty name. The byte FF is not valid UTF-8 and is
    // replaced by U+FFFD, whose bytes are EF BF BD.
    const std::vector<Case> cases = {
        {"/tmp/out/box.sl1", "box.sl1"},
        {"box.sl1", "box.sl1"},
        {"/tmp/out/", "out"},
        {"/tmp/out/.", "out"},
        {"./a b.sl1", "a b.sl1"},
        {"/tmp/..", ""},
        {"..", ""},
        {"/", ""},
        {"", ""},
        {".", ""},
        {"/tmp/bad\xFF.sl1", "bad\xEF\xBF\xBD.sl1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.local);
        EXPECT_EQ(net_prusalink::upload::remote_name(c.local), c.name);
    }
}

TEST(PrusaFamily, SelfDescriptions) {
    struct Case {
        std::string text;
        bool family;
    };
    // Matching is case-sensitive and starts at the first character, so " PrusaLink" with its
    // leading space fails. Text after a known beginning, such as a version number, is accepted;
    // "Prusa" or "Prusa SL" alone is too short.
    const std::vector<Case> cases = {
        {"PrusaLink", true},       {"PrusaLink 0.7.2", true}, {"Prusa SLA SL1", true}, {"OctoPrint 1.9.3", true},
        {"Prusa", false},          {"prusalink", false},      {"PRUSALINK", false},    {"", false},
        {" PrusaLink", false},     {"Prusa SL", false},       {"Octoprint", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(net_prusalink::upload::prusa_family(c.text), c.family);
    }
}

}  // namespace

namespace {

using net_prusalink::error::PrusaLinkError;
using net_prusalink::link::Link;

// No stall limit is set here, so that one keeps its default; the stall test below builds its own
// timings.
const net_prusalink::timings::Timings kShort{.call = std::chrono::milliseconds(5000),
                                              .upload = std::chrono::milliseconds(30000)};

// The version answer of a printer that takes uploads by PUT.
constexpr const char* kPutVersion =
    R"({"status": 200, "body": "{\"api\": \"2.0.0\", \"text\": \"PrusaLink\", )"
    R"(\"capabilities\": {\"upload-by-put\": true}}"})";

// Plain text joining, so the arguments must fit the JSON around them: `auth` is a complete object,
// while `more_routes` and `extra` must be empty or begin with a comma. `extra` lands beside "auth"
// at the top level, `more_routes` inside "routes" after the version route.
std::string script(const std::string& auth, const std::string& more_routes = "", const std::string& extra = "") {
    return R"({"auth": )" + auth + extra + R"(, "routes": {"GET /api/version": )" + kPutVersion + more_routes + "}}";
}

const std::string kNoAuth = R"({"mode": "none"})";

// A local file of `size` bytes under `dir`, named `name`.
std::filesystem::path local_file(const prusalink_peer::TempDir& dir, const std::string& name, std::uint64_t size) {
    const auto path = dir.path() / name;
    peers::TempFile made("prusalink-upload");
    EXPECT_TRUE(made.fill(size, 7));
    // The copy carries the wanted name, which matters because the upload takes the remote name
    // from the local path. Without options `copy_file` fails on an existing target, so a name can
    // be made once per directory.
    std::filesystem::copy_file(made.path(), path);
    return path;
}

// Drops the version probe and keeps the order, so that index 0 is the first PUT.
std::vector<prusalink_peer::Seen> puts(const std::vector<prusalink_peer::Seen>& seen) {
    std::vector<prusalink_peer::Seen> out;
    for (const auto& s : seen) {
        if (s.method == "PUT") out.push_back(s);
    }
    return out;
}

// The five version answers are used in order, one per probe: one accepted, three with a wrong or
// missing name, and one that is not JSON.
TEST(Probe, SelfDescriptions) {
    auto printer = prusalink_peer::start(R"({"routes": {"GET /api/version": [
        {"status": 200, "body": "{\"text\": \"PrusaLink\"}"},
        {"status": 200, "body": "{\"text\": \"Prusa\"}"},
        {"status": 200, "body": "{\"text\": \"prusalink 0.7\"}"},
        {"status": 200, "body": "{\"api\": \"1\"}"},
        {"status": 200, "body": "<html>"}]}})");
    ASSERT_TRUE(printer);
    // The spaces around the host must be trimmed for the connection to work; the errors below also
    // show the host without them.
    const auto link = Link::api_key(" " + printer->host() + " ", "k");
    const auto ok = net_prusalink::upload::probe(link, kShort);
    ASSERT_TRUE(ok.has_value()) << ok.error().message();
    EXPECT_EQ(ok->text, "PrusaLink");
    // "nothing" is the wording for the fourth answer, which has an `api` but no `text`.
    for (const char* named : {"Prusa", "prusalink 0.7", "nothing"}) {
        SCOPED_TRACE(named);
        const auto got = net_prusalink::upload::probe(link, kShort);
        ASSERT_FALSE(got.has_value());
        const auto* not_prusa = got.error().get<PrusaLinkError::NotPrusaLink>();
        ASSERT_NE(not_prusa, nullptr) << got.error().debug();
        EXPECT_EQ(not_prusa->host, printer->host());
        EXPECT_EQ(not_prusa->text, named);
        EXPECT_EQ(got.error().message(),
                  printer->host() + " answers HTTP but is not a Prusa machine: it calls itself " + named);
    }
    // A body that does not parse is Malformed, kept apart from a readable answer by some other
    // kind of server.
    const auto html = net_prusalink::upload::probe(link, kShort);
    ASSERT_FALSE(html.has_value());
    EXPECT_TRUE(html.error().is<PrusaLinkError::Malformed>()) << html.error().debug();
    for (const auto& s : printer->requests()) EXPECT_EQ(s.header("Accept"), "application/json");
}

// In these cases the upload ends with an error and the peer sees at most the version probe, no
// PUT.
TEST(Upload, RefusedBeforeThePut) {
    prusalink_peer::TempDir dir("prusalink-local");
    const auto file = local_file(dir, "box.sl1", 1000);
    // `variant` is the beginning of the error's `debug()` text, which lets one table cover
    // different error kinds.
    struct Case {
        const char* name;
        std::string script;
        std::filesystem::path local;
        bool cancel;
        std::string variant;
    };
    const std::vector<Case> cases = {
        {"no capabilities",
         R"({"routes": {"GET /api/version": {"status": 200, "body": "{\"text\": \"Prusa SLA SL1\"}"}}})",
         file, false, "NoPutUpload"},
        {"cancelled", script(kNoAuth), file, true, "Cancelled"},
        {"no local file", script(kNoAuth), dir.path() / "missing.sl1", false, "Io"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new peer for each row, so its list of requests starts empty.
        auto printer = prusalink_peer::start(c.script);
        ASSERT_TRUE(printer);
        int asked = 0;
        const auto got = net_prusalink::upload::upload(
            Link::api_key(printer->host(), "k"), c.local,
            [&] {
                ++asked;
                return c.cancel;
            },
            kShort);
        ASSERT_FALSE(got.has_value());
        // Only as many characters as `variant` has are compared, for example the first two for
        // "Io"; the details after them are free.
        EXPECT_EQ(got.error().debug().substr(0, c.variant.size()), c.variant) << got.error().debug();
        // The check is also asked while the probe runs, so that a stop is heard there too:
        // one that says stop from the start ends the probe before or as it goes.
        if (c.variant == "NoPutUpload") {
            EXPECT_EQ(got.error().message(),
                      "Prusa SLA SL1 does not take uploads by PUT; PrusaLink 0.7 or SL1 firmware 1.8.0 is what "
                      "this needs");
        } else {
            EXPECT_GE(asked, 1);
        }
        const auto seen = printer->requests();
        // A cancel may win before the probe is sent or while it runs, so zero or one request is
        // right. The other rows send exactly one; even with the local file missing, the version
        // has been asked for.
        if (c.cancel) {
            ASSERT_LE(seen.size(), 1U);
        } else {
            ASSERT_EQ(seen.size(), 1U);
        }
        for (const auto& s : seen) EXPECT_EQ(s.path, "/api/version");
    }
}

TEST(Upload, ThePutCarriesTheWholeFileAndStartAddressesIt) {
    prusalink_peer::TempDir dir("prusalink-local");
    const std::uint64_t size = 300000;
    const auto file = local_file(dir, "my box\xC3\xA9.sl1", size);
    // Only the POST is given a route, with the name already encoded as it must appear on the wire;
    // the PUT is left to the peer's own handling.
    auto printer = prusalink_peer::start(
        script(kNoAuth, R"(, "POST /api/v1/files/usb/my%20box%C3%A9.sl1": {"status": 204})"));
    ASSERT_TRUE(printer);
    auto link = Link::api_key(printer->host(), "k");
    // The slashes are trimmed for the PUT and the POST alike, so both go to `usb`.
    link.storage = "/usb/";
    const auto name = net_prusalink::upload::upload(link, file, [] { return false; }, kShort);
    ASSERT_TRUE(name.has_value()) << name.error().message();
    // The name comes back unencoded, which is the form `start_print` needs, since it does the
    // encoding itself.
    EXPECT_EQ(*name, "my box\xC3\xA9.sl1");

    const auto started = net_prusalink::upload::start_print(link, *name, kShort);
    ASSERT_TRUE(started.has_value()) << started.error().message();

    const auto seen = printer->requests();
    // Version probe, PUT and POST, in this order; the indexes 1 and 2 below rest on it.
    ASSERT_EQ(seen.size(), 3U);
    const auto& put = seen[1];
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.path, "/api/v1/files/usb/my%20box%C3%A9.sl1");
    EXPECT_EQ(put.body_size, size);
    // The length alone would not reveal damaged content, so the checksum is compared with that of
    // the local file too.
    EXPECT_EQ(put.md5, peers::md5sum(file.string()));
    EXPECT_TRUE(put.checks.empty());
    EXPECT_EQ(put.header("Content-Length"), std::to_string(size));
    // `?1` is how an HTTP structured header field writes true.
    EXPECT_EQ(put.header("Overwrite"), "?1");
    EXPECT_EQ(put.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(put.header("X-Api-Key"), "k");
    const auto& post = seen[2];
    EXPECT_EQ(post.method, "POST");
    // Starting the print has to address the very path the file was stored at.
    EXPECT_EQ(post.path, put.path);
    EXPECT_EQ(post.header("Content-Length"), "0");
    EXPECT_EQ(post.header("Accept"), "application/json");
}

// The first PUT goes out without credentials, since the digest can only be worked out from the
// server's challenge; the second carries them. Whether the first one wastes a full transfer
// depends on the peer's reply to `Expect: 100-continue`.
TEST(Upload, DigestSendsTheFileOnceOrTwice) {
    prusalink_peer::TempDir dir("prusalink-local");
    // 2 << 20 is 2097152 bytes.
    const std::uint64_t size = 2U << 20U;  // above 1 MiB: libcurl asks for 100-continue
    const auto file = local_file(dir, "big.sl1", size);
    const std::string md5 = peers::md5sum(file.string());
    ASSERT_FALSE(md5.empty());
    const std::string auth = R"({"mode": "digest", "user": "maker", "password": "pw", "opaque": "op"})";
    struct Case {
        const char* road;
        std::uint64_t first_body;
        const char* first_continue;
    };
    // With "accept" the peer tells the client to go on, so all 2 MiB are sent and then sent again.
    // With "refuse" it answers before the body, so the first PUT carries 0 bytes and the file
    // travels once.
    for (const auto& c : {Case{"accept", size, "sent"}, Case{"refuse", 0, "refused"}}) {
        SCOPED_TRACE(c.road);
        // For the first row this adds `, "continue": "accept"` next to the auth object.
        auto printer = prusalink_peer::start(script(auth, "", std::string(R"(, "continue": ")") + c.road + "\""));
        ASSERT_TRUE(printer);
        const auto name = net_prusalink::upload::upload(Link::digest(printer->host(), "maker", "pw"), file,
                                                        [] { return false; }, kShort);
        ASSERT_TRUE(name.has_value()) << name.error().message();
        EXPECT_EQ(*name, "big.sl1");
        const auto seen = puts(printer->requests());
        ASSERT_EQ(seen.size(), 2U);
        EXPECT_FALSE(seen[0].authorized);
        EXPECT_FALSE(seen[0].header("Authorization").has_value());
        EXPECT_EQ(seen[0].expect, c.first_continue);
        EXPECT_EQ(seen[0].body_size, c.first_body);
        EXPECT_TRUE(seen[1].authorized);
        EXPECT_EQ(seen[1].body_size, size);
        EXPECT_EQ(seen[1].md5, md5);
        // The count goes with the nonce, so 1 marks the first request made with it.
        EXPECT_EQ(seen[1].param("nc"), "00000001");
        EXPECT_EQ(seen[1].param("opaque"), "op");
        // The digest covers the path as requested, with its leading slash.
        EXPECT_EQ(seen[1].param("uri"), "/api/v1/files/local/big.sl1");
        EXPECT_TRUE(seen[1].checks.empty());
    }
}

TEST(StartPrint, ARedirectIsRefusedAndNotFollowed) {
    // Has to be started before the printer, whose script needs its address for the Location
    // header. It has no routes because no request should reach it.
    auto target = prusalink_peer::start(R"({"routes": {}})");
    ASSERT_TRUE(target);
    // A 307 asks the client to repeat the same POST at the new address, so following it would show
    // up as a request at `target`.
    auto printer = prusalink_peer::start(R"({"routes": {"POST /api/v1/files/local/a.sl1": {"status": 307,
        "headers": [["Location", ")" + target->base() + R"(/api/v1/files/local/a.sl1"]]}}})");
    ASSERT_TRUE(printer);
    const auto got = net_prusalink::upload::start_print(Link::api_key(printer->host(), "secret"), "a.sl1", kShort);
    ASSERT_FALSE(got.has_value());
    const auto* refused = got.error().get<PrusaLinkError::Refused>();
    ASSERT_NE(refused, nullptr) << got.error().debug();
    EXPECT_EQ(refused->status, 307);
    // The scripted answer has no body to take a reason from, so the fixed wording is used.
    EXPECT_EQ(refused->reason, "it gave no reason");
    EXPECT_EQ(printer->requests().size(), 1U);
    EXPECT_TRUE(target->requests().empty());
}

}  // namespace

namespace {

// Printers that stop answering in each of the ways met in the field: one that takes
// the file and then says nothing, one that answers one byte every 3 s, one that stops
// reading the file midway, and one that never answers the version probe. With the
// stall time-out (lowered to 1 s) the upload fails saying the printer stopped
// answering, long before the whole-call limit; without it, a cancel check that turns
// true while the printer holds the upload ends it within about a second.
TEST(Upload, AStalledPrinterEndsOnTheStallTimeOutOrOnCancel) {
    using Clock = std::chrono::steady_clock;
    prusalink_peer::TempDir dir("prusalink-local");
    const auto small = local_file(dir, "box.sl1", 3000);
    const auto big = local_file(dir, "big.sl1", 32U << 20);  // far more than the loopback buffers hold
    // The start of a route, with the comma `script` needs; the rows add the answer object.
    const std::string put = R"(, "PUT /api/v1/files/local/box.sl1": )";
    struct Case {
        const char* name;
        std::string script;
        std::filesystem::path local;
        std::string held;  // the method of the request the printer holds
    };
    // `delay` and `drip` are in seconds. The two-byte body at one byte per 3 s does make progress,
    // but less than a byte a second, so it counts as a stall as well. Only the row that stops
    // reading after 65536 bytes needs the big file; a small one would have been taken whole.
    const std::vector<Case> cases{
        {"takes the file and then says nothing", script(kNoAuth, put + R"({"status": 201, "delay": 25})"), small,
         "PUT"},
        {"answers one byte every 3 s", script(kNoAuth, put + R"({"status": 201, "body": "{}", "drip": 3})"), small,
         "PUT"},
        {"stops reading the file midway",
         script(kNoAuth, R"(, "PUT /api/v1/files/local/big.sl1": {"status": 201, "read": 65536, "delay": 25})"), big,
         "PUT"},
        {"never answers the version probe",
         R"({"auth": {"mode": "none"}, "routes": {"GET /api/version": {"status": 200, "body": "{}", "delay": 25}}})",
         small, "GET"},
    };
    // Longer than any wait in the scripts, so that the whole-call limit cannot be what ends the
    // upload.
    const auto whole_call = std::chrono::milliseconds(60000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto printer = prusalink_peer::start(c.script);
            ASSERT_TRUE(printer);
            // Only the stall limit can act here: the cancel check stays false and the other limits
            // are 60 s.
            const net_prusalink::timings::Timings stall{
                .call = whole_call, .upload = whole_call, .stall = std::chrono::milliseconds(1000)};
            const auto began = Clock::now();
            const auto link = Link::api_key(printer->host(), "k");
            const auto got = net_prusalink::upload::upload(link, c.local, [] { return false; }, stall);
            const auto took = Clock::now() - began;
            ASSERT_FALSE(got.has_value());
            ASSERT_NE(got.error().get<PrusaLinkError::Transport>(), nullptr) << got.error().debug();
            // `chain` gives the error together with its cause; the closing "1 s" is the stall
            // limit set above.
            EXPECT_EQ(core_base::error::chain(got.error()),
                      "the request failed: the printer stopped answering: less than a byte a second came or went "
                      "for 1 s");
            // Well before the printer's 25 s silence ends (and the 60 s whole call).
            EXPECT_LT(took, std::chrono::seconds(15));
        }
        {
            // A second peer, because the cancel check below searches the recorded requests and
            // must not find those of the first half.
            auto printer = prusalink_peer::start(c.script);
            ASSERT_TRUE(printer);
            // With the stall limit raised to 60 s as well, the cancel check is what has to end the
            // upload.
            const net_prusalink::timings::Timings patient{
                .call = whole_call, .upload = whole_call, .stall = whole_call};
            // Stop is asked for once the printer has taken the request it then holds.
            std::optional<Clock::time_point> stop_at;
            // Answers false until the peer lists the held request, then notes the time once and
            // stays true, so later calls do not move `stop_at`. In the PUT rows the version GET
            // does not match, which lets the probe finish and the upload begin.
            const auto cancel = [&] {
                if (stop_at) return true;
                for (const auto& r : printer->requests()) {
                    if (r.method == c.held) stop_at = Clock::now();
                }
                return stop_at.has_value();
            };
            const auto link = Link::api_key(printer->host(), "k");
            const auto got = net_prusalink::upload::upload(link, c.local, cancel, patient);
            // Taken right after the call returns, so the checks that follow do not add to the
            // measured time.
            const auto ended = Clock::now();
            ASSERT_FALSE(got.has_value());
            EXPECT_TRUE(got.error().is<PrusaLinkError::Cancelled>()) << got.error().debug();
            // Without a stop time the upload would have ended for another reason, and the next
            // check could not dereference it.
            ASSERT_TRUE(stop_at.has_value());
            // About a second after the stop; generous for a loaded machine, far below 25 s.
            EXPECT_LT(ended - *stop_at, std::chrono::seconds(5));
        }
    }
}

}  // namespace
