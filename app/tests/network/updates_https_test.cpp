// The self-updater over real HTTPS: `install::fetch`, the release check and the whole
// updater record (check, install, restart) against release_server.py on 127.0.0.1
// with certificates made by openssl, packages signed by the test's own key and by the
// minisign program, and the test program quorvel-updater run as a user would.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core_base/error.hpp"
#include "core_base/waiting.hpp"
#include "file_bytes.hpp"
#include "minisign_keys.hpp"
#include "packages.hpp"
#include "quorvel_app/status.hpp"
#include "quorvel_app/updates/check.hpp"
#include "quorvel_app/updates/install.hpp"
#include "quorvel_app/updates/updates.hpp"
#include "release_peer.hpp"
#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
namespace check = quorvel_app::updates::check;
namespace feed = quorvel_app::updates::feed;
namespace install = quorvel_app::updates::install;
namespace packages = quorvel_app::testing::packages;
using quorvel_app::status::Status;
using quorvel_app::testing::MinisignKey;
using quorvel_app::testing::read_file;
using quorvel_app::testing::TempFolder;
using quorvel_app::updates::Stage;
using quorvel_app::updates::UpdaterConfig;
using quorvel_app::updates::Updates;
using namespace std::chrono_literals;

using Bytes = std::vector<std::uint8_t>;

// The size limit passed to `install::fetch`. The fetch and check cases spell the same number out
// in their paths and error texts (/bytes/1048576, "larger than 1048576 bytes"), so those change
// together with it.
constexpr std::uint64_t MIB = 1048576;
constexpr std::string_view PACKAGE = "quorvel-0.5.0-linux-x86_64.tar.gz";
// Checked against the agent column of the server's log. 0.4.0 is also the version the check cases
// treat as the running release: a feed of 0.4.0 brings no offer and 0.5.0 does. A new program
// version therefore touches this line and those cases.
constexpr std::string_view AGENT = "Quorvel/0.4.0";

std::string text_of(const Bytes& b) { return {b.begin(), b.end()}; }

// The body of the server's /bytes/N and /stream/N: byte i is i mod 251.
std::string pattern(std::uint64_t n) {
    std::string out(n, '\0');
    // 251 is prime, so the pattern does not line up with blocks of a power of two: byte 1024 is
    // 1024 mod 251 = 20, not 0. A block lost or repeated in a download shifts what follows and
    // shows up in the comparison, which a length check alone could miss.
    for (std::uint64_t i = 0; i < n; ++i) out[i] = static_cast<char>(i % 251);
    return out;
}

// "/hops/FROM" down to "/hops/TO", in the order they are asked for.
std::vector<std::string> hops(int from, int to) {
    std::vector<std::string> out;
    // Both ends are included: `hops(10, 0)` is eleven paths, the first request and ten followed
    // redirects. `hops(11, 1)` is eleven paths as well, because the redirect answered at /hops/1
    // would be the eleventh and is not followed.
    for (int n = from; n >= to; --n) out.push_back("/hops/" + std::to_string(n));
    return out;
}

std::vector<std::string> paths_of(const std::vector<std::pair<std::string, std::string>>& requests,
                                  std::size_t from) {
    // The server's log grows for as long as the host lives, so `from` is the number of requests
    // already logged before the step under test. A log that is no longer than that gives an empty
    // list.
    std::vector<std::string> out;
    for (std::size_t i = from; i < requests.size(); ++i) out.push_back(requests[i].first);
    return out;
}

// ---- install::fetch ----

struct FetchCase {
    const char* what;
    std::string url;
    std::uint64_t limit;
    std::uint64_t timeout_s;
    std::optional<std::string> body;  // none: the fetch fails
    std::string cause;                // when it fails: the cause's exact text, or "" for the client's own
    std::vector<std::string> served;  // the paths the server was asked for, in order
};

// One host serves the whole table. A case is judged twice: by the body or error that
// `install::fetch` returns, and by the paths the server logged meanwhile, which shows where a
// refused redirect stopped.
TEST(UpdatesHttpsFetch, DownloadsRedirectsAndRefusalsThroughARealServer) {
    const release_peer::Host host;
    // `base()`, `http_port()`, `feed()` and `prefix()` dereference the host's optional server, so
    // this has to pass before any of them is called.
    ASSERT_TRUE(host.up());
    const std::string b = host.base();
    release_peer::put(host.release() / "file.bin", "release bytes");
    host.put_feed("{\"version\": \"0.5.0\"}");
    const std::string over = "the answer is larger than 1048576 bytes";
    const std::string feed_target = "/o/p/releases/download/v0.5.0/latest.json";

    // An empty `cause` leaves the client's wording open and asks only that there is some. The
    // limit is tested both with a declared length and without one, since the second can only be
    // noticed while the body arrives. The plain http case expects no logged path, and /to-http
    // expects just its own, so the redirect's target was not asked for.
    const std::vector<FetchCase> cases = {
        {"a file under the root", b + "/o/p/releases/download/v0.5.0/file.bin", MIB, 20, "release bytes", "",
         {"/o/p/releases/download/v0.5.0/file.bin"}},
        {"the feed address through its redirect", host.feed(), MIB, 20, "{\"version\": \"0.5.0\"}", "",
         {std::string(release_peer::FEED_PATH), feed_target}},
        {"ten redirects are followed", b + "/hops/10", MIB, 20, "ok", "", hops(10, 0)},
        {"an eleventh is not", b + "/hops/11", MIB, 20, std::nullopt, "", hops(11, 1)},
        {"a redirect to plain http is refused", b + "/to-http", MIB, 20, std::nullopt, "", {"/to-http"}},
        {"a plain http address is refused", "http://127.0.0.1:" + std::to_string(host.http_port()) + "/hops/0", MIB,
         20, std::nullopt, "", {}},
        {"a missing file", b + "/o/p/releases/download/v0.5.0/missing.tar.gz", MIB, 20, std::nullopt, "",
         {"/o/p/releases/download/v0.5.0/missing.tar.gz"}},
        {"exactly the limit with a length", b + "/bytes/1048576", MIB, 20, pattern(MIB), "", {"/bytes/1048576"}},
        {"one byte over with a length", b + "/bytes/1048577", MIB, 20, std::nullopt, over, {"/bytes/1048577"}},
        {"exactly the limit without a length", b + "/stream/1048576", MIB, 20, pattern(MIB), "", {"/stream/1048576"}},
        {"one byte over without a length", b + "/stream/1048577", MIB, 20, std::nullopt, over, {"/stream/1048577"}},
        {"a body cut off mid-way", b + "/cut", MIB, 20, std::nullopt, "", {"/cut"}},
        {"an answer later than the time-out", b + "/slow", MIB, 1, std::nullopt, "", {"/slow"}},
        {"the user agent", b + "/agent", MIB, 20, std::string(AGENT), "", {"/agent"}},
    };
    for (const FetchCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Counted before the fetch so that the paths compared at the end of the case are its own.
        // This relies on the server having logged a request by the time `install::fetch` returns.
        const std::size_t before = host.requests().size();
        const auto got = install::fetch(c.url, c.limit, c.timeout_s, host.ca());
        if (c.body) {
            ASSERT_TRUE(got.has_value()) << core_base::error::chain(got.error());
            EXPECT_EQ(text_of(*got), *c.body);
        } else {
            // The streamed text is evaluated only when the assertion fails, which here means that
            // `got` holds a value, so `got->size()` is valid there.
            ASSERT_FALSE(got.has_value()) << "fetched " << got->size() << " bytes";
            const auto* fetch = got.error().get<quorvel_app::updates::UpdateError::Fetch>();
            ASSERT_NE(fetch, nullptr) << got.error().debug();
            // The error names the address that was asked for, not the one where a redirect chain
            // ended: the eleven-redirect case reports /hops/11 although the last request was for
            // /hops/1.
            EXPECT_EQ(fetch->url, c.url);
            const std::vector<std::string> chain = core_base::error::chain_messages(got.error());
            // Exactly two messages: the updater's own with the address, then the cause. A further
            // layer of wrapping would change what the user reads and fails here.
            ASSERT_EQ(chain.size(), 2U);
            EXPECT_EQ(chain[0], "cannot fetch " + c.url);
            EXPECT_FALSE(chain[1].empty());
            if (!c.cause.empty()) {
                EXPECT_EQ(chain[1], c.cause);
            }
        }
        EXPECT_EQ(paths_of(host.requests(), before), c.served);
    }
    // Every request, redirects included, named the program and its version.
    for (const auto& [path, agent] : host.requests()) EXPECT_EQ(agent, AGENT) << path;
}

// Two servers offer the same folder and differ in their certificates. The address asked for is
// /hops/0 on one or the other, which answers "ok" without a redirect, so whether a fetch succeeds
// comes down to the authority given.
TEST(UpdatesHttpsFetch, OnlyTheGivenAuthorityIsTrusted) {
    const release_peer::Host host;
    ASSERT_TRUE(host.up());
    const auto& certs = host.certificates();
    // The second server gets a log of its own, since the host's server writes the one that
    // `Host::requests()` reads. `log` and `host` are declared before `stranger`, so their folders
    // outlive the server that uses them.
    const TempFolder log;
    // The same files served under a self-signed certificate for the same address.
    const auto stranger = release_peer::serve(certs.stranger, certs.stranger_key, host.root(), log.path() / "log");
    ASSERT_TRUE(stranger.has_value());

    struct Case {
        const char* what;
        std::string url;
        std::optional<fs::path> ca;
        bool fetched;
    };
    // The second and third cases use the same server and certificate: it is refused under the
    // host's authority and accepted when it is itself the authority given. The last case gives no
    // authority file, and then even the host's own server is refused.
    const std::vector<Case> cases = {
        {"the authority's server", host.base() + "/hops/0", certs.ca, true},
        {"a self-signed server", stranger->base + "/hops/0", certs.ca, false},
        {"the self-signed server when it is the authority given", stranger->base + "/hops/0", certs.stranger, true},
        {"the system's store knows neither", host.base() + "/hops/0", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = install::fetch(c.url, MIB, 20, c.ca);
        // `error()` may be read only when there is no value, hence the choice inside the message.
        EXPECT_EQ(got.has_value(), c.fetched) << (got ? std::string() : core_base::error::chain(got.error()));
        if (got) {
            EXPECT_EQ(text_of(*got), "ok");
        } else {
            EXPECT_NE(got.error().get<quorvel_app::updates::UpdateError::Fetch>(), nullptr);
        }
    }
}

// ---- the release check ----

constexpr std::string_view NOTES = "# 0.5.0 (2025-06-01)\n# Highlights\n- Faster **slicing**\n- Fixes (abcdef1)\n";
// What the check must make of `NOTES`: the title line with the version and date is dropped, the
// bold marks around "slicing" go, and so does the "(abcdef1)" after "Fixes". Four lines become
// three notes.
const std::vector<feed::Note> OFFERED_NOTES = {{feed::Note::Kind::Heading, "Highlights"},
                                               {feed::Note::Kind::Bullet, "Faster slicing"},
                                               {feed::Note::Kind::Bullet, "Fixes"}};

// A feed naming `version` with one build per (platform, url).
std::string feed_text(std::string_view version, const std::vector<std::pair<std::string, std::string>>& builds,
                      std::string_view signature = "the signature text\n") {
    // Starts as an explicit object so that an empty `builds` is written as {} and not as null. The
    // case with version "0.5" depends on that to fail for its version and not for the shape of its
    // platforms.
    nlohmann::ordered_json platforms = nlohmann::ordered_json::object();
    for (const auto& [platform, url] : builds) platforms[platform] = {{"url", url}, {"signature", signature}};
    const nlohmann::ordered_json doc = {{"version", version}, {"notes", NOTES}, {"platforms", platforms}};
    return doc.dump(2);
}

// `text` followed by spaces up to `size` bytes.
std::string padded(std::string text, std::size_t size) {
    // Blanks after a JSON document are allowed, so the feed means the same at any padded size and
    // just its length is tested. A text longer than `size` would be cut, so `size` must not be
    // below the text's length.
    text.resize(size, ' ');
    return text;
}

// The check succeeded and has no release to offer, as opposed to `Fails`, where the check itself
// returns an error.
struct NothingNewer {};
struct Fails {
    // The messages of the error joined as `core_base::error::chain` joins them. A text ending in
    // ": " is compared as a beginning, for failures whose last part is the JSON reader's own
    // wording; other texts must match in full.
    std::string chain;
};
using CheckExpect = std::variant<NothingNewer, feed::Offer, Fails>;

// The cases share one host and one config, and the feed file is rewritten before each check. What
// comes back has two layers, an error or a result and, inside the result, an offer or none, which
// is why the expectation has three forms.
TEST(UpdatesHttpsCheck, JudgesFeedsFetchedThroughTheRedirect) {
    const release_peer::Host host;
    ASSERT_TRUE(host.up());
    const std::string prefix = host.prefix();
    const std::string right = prefix + "v0.5.0/" + std::string(PACKAGE);
    const feed::Offer offered{.version = {0, 5, 0},
                              .notes = OFFERED_NOTES,
                              .download = feed::Download{.url = right,
                                                         .signature = "the signature text\n",
                                                         .file = std::string(PACKAGE)}};
    feed::Offer no_download = offered;
    // A newer release without a build for this platform is still offered with its version and
    // notes, but with nothing to download.
    no_download.download.reset();
    const std::string linux_key(check::PLATFORM);
    auto foreign = [](const std::string& url) {
        return Fails{"the feed points outside this project's releases: " + url};
    };
    const std::string another_host =
        "https://localhost:" + host.base().substr(host.base().rfind(':') + 1) + "/o/p/releases/download/v0.5.0/" +
        std::string(PACKAGE);

    struct Case {
        const char* what;
        std::string feed;
        CheckExpect expect;
    };
    // The builds of the refused addresses differ from `right` in one respect each, so a case
    // points to the rule it tests. The 0.3.9 feed names a foreign address and still gives no
    // error, which shows that the version is judged before the build. A leading "v" in the feed's
    // version is accepted, while "v00.5.0" as a tag folder is not.
    const std::vector<Case> cases = {
        {"a newer release with a build in its folder", feed_text("0.5.0", {{linux_key, right}}), offered},
        {"a newer release besides other platforms",
         feed_text("v0.5.0", {{"windows-x86_64", "https://elsewhere.example/q.zip"}, {linux_key, right}}), offered},
        {"the running release", feed_text("0.4.0", {{linux_key, right}}), NothingNewer{}},
        {"an older release, its build never looked at", feed_text("0.3.9", {{linux_key, "https://elsewhere/x"}}),
         NothingNewer{}},
        {"another release's folder", feed_text("0.5.0", {{linux_key, prefix + "v0.4.9/" + std::string(PACKAGE)}}),
         foreign(prefix + "v0.4.9/" + std::string(PACKAGE))},
        {"another host", feed_text("0.5.0", {{linux_key, another_host}}), foreign(another_host)},
        {"no tag folder", feed_text("0.5.0", {{linux_key, prefix + std::string(PACKAGE)}}),
         foreign(prefix + std::string(PACKAGE))},
        {"nothing after the tag folder", feed_text("0.5.0", {{linux_key, prefix + "v0.5.0/"}}),
         foreign(prefix + "v0.5.0/")},
        {"a query", feed_text("0.5.0", {{linux_key, right + "?x=1"}}), foreign(right + "?x=1")},
        {"a fragment", feed_text("0.5.0", {{linux_key, right + "#x"}}), foreign(right + "#x")},
        {"a folder below the tag folder",
         feed_text("0.5.0", {{linux_key, prefix + "v0.5.0/a/" + std::string(PACKAGE)}}),
         foreign(prefix + "v0.5.0/a/" + std::string(PACKAGE))},
        {"a tag with leading zeros", feed_text("0.5.0", {{linux_key, prefix + "v00.5.0/" + std::string(PACKAGE)}}),
         foreign(prefix + "v00.5.0/" + std::string(PACKAGE))},
        {"no build for this platform", feed_text("0.5.0", {{"windows-x86_64", prefix + "v0.5.0/q.zip"}}),
         no_download},
        {"a feed that is not JSON", "<html>moved</html>", Fails{"the update feed is not readable: "}},
        {"a version that is not a release version", feed_text("0.5", {}),
         Fails{"`0.5` is not a release version"}},
        {"a feed of exactly the limit", padded(feed_text("0.5.0", {{linux_key, right}}), MIB), offered},
        {"a feed one byte over the limit", padded(feed_text("0.5.0", {{linux_key, right}}), MIB + 1),
         Fails{"cannot fetch " + host.feed() + ": the answer is larger than 1048576 bytes"}},
    };
    // A check needs neither a key nor a target. The signature is carried along in the offer
    // unverified, which is why the placeholder text in these feeds passes.
    const UpdaterConfig config{.feed = host.feed(), .ca = host.ca(), .key = {}, .target = std::nullopt};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.put_feed(c.feed);
        const auto got = check::run(config);
        if (const auto* fails = std::get_if<Fails>(&c.expect)) {
            ASSERT_FALSE(got.has_value());
            const std::string chain = core_base::error::chain(got.error());
            // The reader's own message follows the feed's.
            if (fails->chain.ends_with(": ")) {
                EXPECT_TRUE(chain.starts_with(fails->chain)) << chain;
                // Something must follow the fixed beginning, or the reader's message was lost.
                EXPECT_GT(chain.size(), fails->chain.size());
            } else {
                EXPECT_EQ(chain, fails->chain);
            }
            continue;
        }
        ASSERT_TRUE(got.has_value()) << core_base::error::chain(got.error());
        if (std::holds_alternative<NothingNewer>(c.expect)) {
            EXPECT_FALSE(got->has_value());
        } else {
            ASSERT_TRUE(got->has_value());
            // The first dereference opens the result, the second the offer. The whole offer is
            // compared, notes and download included.
            EXPECT_EQ(**got, std::get<feed::Offer>(c.expect));
        }
    }
}

// ---- the updater record end to end ----

constexpr std::string_view OLD_GUI = "#!/bin/sh\necho old desktop program\n";
constexpr std::string_view OLD_CLI = "#!/bin/sh\necho old command line\n";
constexpr std::string_view NEW_GUI = "#!/bin/sh\necho desktop program 0.5.0\n";
constexpr std::string_view NEW_CLI = "#!/bin/sh\necho command line 0.5.0\n";

unsigned mode_of(const fs::path& p) {
    struct stat st{};
    // 07777 keeps the set-id and sticky bits, so a program that gained one would not pass as 0755.
    // A missing file gives 0, which matches neither expected mode.
    return ::stat(p.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0U;
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    // Lists names that begin with a dot as well, so a hidden temporary file left by an install is
    // found. It does not descend into folders.
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

// A stand-in installation: the desktop program (0755) and "quorvel" beside it (0750).
struct Programs {
    // Must stay the first member: the two paths below are initialised from it, in the order of
    // declaration.
    TempFolder dir;
    fs::path gui = dir.path() / "quorvel-gui";
    fs::path cli = dir.path() / "quorvel";

    Programs() {
        release_peer::put(gui, OLD_GUI);
        release_peer::put(cli, OLD_CLI);
        // Set after writing, because a newly created file gets its mode from the process's umask.
        // The two modes differ on purpose, so an install that gave both programs the same mode
        // would fail `expect`.
        fs::permissions(gui, static_cast<fs::perms>(0755));
        fs::permissions(cli, static_cast<fs::perms>(0750));
    }

    // The two programs hold `gui` and `cli`, keep their modes and nothing else lies
    // beside them.
    void expect(std::string_view gui_text, std::string_view cli_text) const {
        EXPECT_EQ(read_file(gui), gui_text);
        EXPECT_EQ(read_file(cli), cli_text);
        EXPECT_EQ(mode_of(gui), 0755U);
        EXPECT_EQ(mode_of(cli), 0750U);
        // Catches backups, partly written files and the package's README, none of which may stay
        // beside the programs.
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"quorvel", "quorvel-gui"}));
    }
};

std::string package_bytes() {
    // The programs lie in a folder, with a README between them that is not to be installed. The
    // install therefore has to pick its two files by name and read on past an entry it does not
    // use.
    const Bytes p = packages::tar_gz({packages::file("Quorvel/quorvel-gui", NEW_GUI),
                                      packages::file("Quorvel/README", "read me"),
                                      packages::file("Quorvel/quorvel", NEW_CLI)});
    return {p.begin(), p.end()};
}

// The package with one byte changed in its middle.
std::string changed(std::string bytes) {
    // Flipping a bit guarantees a different byte, which writing a fixed value would not. The
    // length stays the same, so the damage is left for the signature to find. `bytes` is a copy,
    // so the caller's package stays intact; it must not be empty.
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
    return bytes;
}

// The trusted comment of release `version`'s package.
std::string comment_for(std::string_view version) {
    // For 0.5.0 this gives "quorvel 0.5.0 quorvel-0.5.0-linux-x86_64.tar.gz". The file name is the
    // same whatever `version` is, so a comment for 0.5.1 differs from the expected one in the
    // release number alone.
    return "quorvel " + std::string(version) + " " + std::string(PACKAGE);
}

// Serves `package` and a feed of 0.5.0 pointing to it with `signature`.
void publish(const release_peer::Host& host, std::string_view package, std::string_view signature) {
    // Both files replace those of the case before, so a host can be used again for the next case.
    release_peer::put(host.release() / std::string(PACKAGE), package);
    host.put_feed(feed_text("0.5.0", {{std::string(check::PLATFORM), host.prefix() + "v0.5.0/" + std::string(PACKAGE)}},
                            signature));
}

// Polls as the frame loop does, every 20 ms, while `still` holds, for at most 30 s
// (stretched by QUORVEL_TEST_TIME_SCALE).
template <class Still>
::testing::AssertionResult poll_while(Updates& u, Status& status, Still still) {
    // `step_until` waits for its condition to become true, so `still` is negated. `u.checked` is
    // the step between two looks at the stage, and it reports to `status` what the user would see.
    return core_base::testing::step_until([&] { u.checked(status); }, [&] { return !still(); },
                                          "the release check's stage to move on", {.limit = 30s, .rest = 20ms});
}

// A manual check and, once it offers the release, its install.
void check_and_install(Updates& u, Status& status) {
    u.start_check(true);
    // A fatal assertion in this helper leaves only the helper. Callers have to test
    // `HasFatalFailure()` after it, or they would go on with an update that did not get this far.
    ASSERT_TRUE(poll_while(u, status, [&] { return u.stage.is<Stage::Checking>(); }));
    const auto* failed = u.stage.get<Stage::Failed>();
    ASSERT_TRUE(u.stage.is<Stage::Found>()) << (failed != nullptr ? failed->message : "no offer");
    // A check that finds a release leaves the status line alone; the tests expect a message there
    // only once the install has ended.
    EXPECT_TRUE(status.idle());
    u.install();
    // The stage changes within `install()` itself, before any poll. Otherwise the wait below could
    // end at once with the stage still at Found.
    ASSERT_TRUE(u.stage.is<Stage::Installing>());
    ASSERT_TRUE(poll_while(u, status, [&] { return u.stage.is<Stage::Installing>(); }));
}

// A minisign key pair made by the minisign program, and its signatures of files.
struct ToolKey {
    // Declared before the key paths, which are built from it. The secret key is removed together
    // with this folder.
    TempFolder dir;
    fs::path pub = dir.path() / "release.pub";
    fs::path sec = dir.path() / "release.key";
    bool made = false;

    ToolKey() {
        const std::string bin = peers::tool("minisign", "minisign");
        // -W makes a key without a password, so neither this run nor the later signing stops to
        // ask for one. An empty `bin` ends the expression before anything is run and leaves `made`
        // false.
        made = !bin.empty() && peers::run({bin, "-G", "-W", "-p", pub.string(), "-s", sec.string()}).status == 0;
    }
    [[nodiscard]] std::string public_text() const { return read_file(pub); }
    // The signature text of `bytes` with the trusted comment.
    [[nodiscard]] std::string sign(std::string_view bytes, const std::string& comment) const {
        // minisign writes its signature beside the signed file with ".minisig" added. A second
        // call overwrites both files, which is harmless because the text has already been
        // returned.
        const fs::path file = dir.path() / PACKAGE;
        release_peer::put(file, bytes);
        const std::string bin = peers::tool("minisign", "minisign");
        // Not an ASSERT, since those return without a value and cannot be used in a function that
        // returns a string.
        EXPECT_EQ(peers::run({bin, "-S", "-s", sec.string(), "-m", file.string(), "-t", comment}).status, 0);
        return read_file(fs::path(file.string() + ".minisig"));
    }
};

// The two cases differ in who made the key and signature, the test's own code or the minisign
// program, and must end alike. That also ties the signatures of the test's key to the format the
// real tool writes.
TEST(UpdatesHttpsUpdates, ChecksInstallsBothProgramsAndAsksForTheRestart) {
    const release_peer::Host host;
    ASSERT_TRUE(host.up());
    const MinisignKey ours;
    const ToolKey tool;
    ASSERT_TRUE(tool.made);
    const std::string package = package_bytes();

    struct Case {
        const char* what;
        std::string key;
        std::string signature;
    };
    const std::vector<Case> cases = {
        {"signed by the test's key", ours.public_text(), ours.sign(package, comment_for("0.5.0"))},
        {"signed by the minisign program", tool.public_text(), tool.sign(package, comment_for("0.5.0"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new installation for each case, so that the second one starts from the old programs
        // again and cannot pass on what the first one installed.
        const Programs installed;
        publish(host, package, c.signature);
        Updates u;
        // Only the desktop program is named as the target. The command line program must be found
        // beside it and replaced as well, which `installed.expect` checks.
        u.config = UpdaterConfig{.feed = host.feed(), .ca = host.ca(), .key = c.key, .target = installed.gui};
        Status status;
        check_and_install(u, status);
        if (HasFatalFailure()) return;

        const auto* done = u.stage.get<Stage::Installed>();
        ASSERT_NE(done, nullptr) << (u.stage.get<Stage::Failed>() ? u.stage.get<Stage::Failed>()->message : "");
        EXPECT_EQ(done->offer.version, (feed::Version{0, 5, 0}));
        EXPECT_EQ(status, Status(Status::Message{"Quorvel 0.5.0 is installed"}));
        installed.expect(NEW_GUI, NEW_CLI);
        EXPECT_EQ(u.exe, installed.gui);
        EXPECT_EQ(u.relaunch, installed.gui);
        EXPECT_TRUE(u.take_restart_request());
        // Taking the request clears it, so a caller that asks repeatedly restarts once.
        EXPECT_FALSE(u.take_restart_request());
    }
    for (const auto& [path, agent] : host.requests()) EXPECT_EQ(agent, AGENT) << path;
}

// The counterpart of the test above: the download succeeds and the refusal comes at the signature,
// before either program is touched.
TEST(UpdatesHttpsUpdates, RefusedPackagesLeaveBothProgramsAsTheyWere) {
    const release_peer::Host host;
    ASSERT_TRUE(host.up());
    const MinisignKey key;
    const std::string package = package_bytes();
    const std::string file(PACKAGE);

    struct Case {
        const char* what;
        std::string served;
        std::string signature;
        std::string message;
    };
    // In the first case the signature is made over the intact package while the changed one is
    // served. In the second the signature does fit the served bytes and only its trusted comment
    // names another release, so a check of the bytes alone would let it through.
    const std::vector<Case> cases = {
        {"one byte of the package changed", changed(package), key.sign(package, comment_for("0.5.0")),
         "cannot install Quorvel 0.5.0: the download is not signed with the Quorvel release key: "
         "the signature does not match the package"},
        {"a signature for release 0.5.1", package, key.sign(package, comment_for("0.5.1")),
         "cannot install Quorvel 0.5.0: the signature is for `quorvel 0.5.1 " + file + "`, not `quorvel 0.5.0 " +
             file + "`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Programs installed;
        publish(host, c.served, c.signature);
        Updates u;
        u.config =
            UpdaterConfig{.feed = host.feed(), .ca = host.ca(), .key = key.public_text(), .target = installed.gui};
        Status status;
        check_and_install(u, status);
        if (HasFatalFailure()) return;

        const auto* failed = u.stage.get<Stage::Failed>();
        ASSERT_NE(failed, nullptr) << u.stage.form().index();
        EXPECT_EQ(failed->message, c.message);
        // The failed stage keeps the offer, download included, so the release that could not be
        // installed is still known.
        ASSERT_TRUE(failed->offer.has_value());
        EXPECT_EQ(failed->offer->version, (feed::Version{0, 5, 0}));
        ASSERT_TRUE(failed->offer->download.has_value());
        EXPECT_EQ(failed->offer->download->file, file);
        // The stage and the status line must carry the same text, here under the status's own kind
        // for failures.
        EXPECT_EQ(status, Status(Status::Failed{c.message}));
        installed.expect(OLD_GUI, OLD_CLI);
        EXPECT_FALSE(u.relaunch.has_value());
        EXPECT_FALSE(u.take_restart_request());
    }
}

// ---- the test program ----

struct Ran {
    int status = -1;
    // Null when the program printed nothing, otherwise the parsed output.
    nlohmann::json out;
};

Ran updater(const std::vector<std::string>& args) {
    std::vector<std::string> argv{QUORVEL_UPDATER};
    argv.insert(argv.end(), args.begin(), args.end());
    const peers::Ran ran = peers::run(argv, 90s);
    Ran r{.status = ran.status, .out = nullptr};
    // With exceptions off, text that is not JSON becomes a discarded value. That is not null and
    // does not equal any expected object, so such output fails the tests below without ending them
    // by a throw.
    if (!ran.out.empty()) r.out = nlohmann::json::parse(ran.out, nullptr, false);
    return r;
}

TEST(UpdatesHttpsProgram, QuorvelUpdaterInstallsOrRefusesAMinisignRelease) {
    const release_peer::Host host;
    ASSERT_TRUE(host.up());
    const ToolKey key;
    ASSERT_TRUE(key.made);
    const std::string package = package_bytes();
    const std::string file(PACKAGE);
    const std::string url = host.prefix() + "v0.5.0/" + file;
    const std::string good = key.sign(package, comment_for("0.5.0"));
    // Three plain strings in braces become an array, while the pairs in `download` become an
    // object, because a braced list of pairs that begin with strings is read as one. The program
    // prints the notes without their kinds and the download without its signature.
    const nlohmann::json notes = {"Highlights", "Faster slicing", "Fixes"};
    const nlohmann::json download = {{"url", url}, {"file", file}};

    struct Case {
        const char* what;
        std::string served;
        std::string signature;
        bool install;
        // 0 when the check or install went through and 1 when the package was refused. Arguments
        // the program cannot use give 2, as the last test shows.
        int status;
        std::string stage;
        nlohmann::json message;  // null or the text
        std::string status_line;
        bool replaced;
    };
    const std::string bad_hash = "cannot install Quorvel 0.5.0: the download is not signed with the Quorvel release "
                                 "key: the signature does not match the package";
    const std::string bad_comment = "cannot install Quorvel 0.5.0: the signature is for `quorvel 0.5.1 " + file +
                                    "`, not `quorvel 0.5.0 " + file + "`";
    // The first two cases serve the same release and differ in --install: without it the release
    // is found and nothing is replaced. In the refused cases the message and the status line carry
    // the same text.
    const std::vector<Case> cases = {
        {"a check alone", package, good, false, 0, "found", nullptr, "", false},
        {"an install", package, good, true, 0, "installed", nullptr, "Quorvel 0.5.0 is installed", true},
        {"one byte of the package changed", changed(package), good, true, 1, "failed", bad_hash, bad_hash, false},
        {"a signature for release 0.5.1", package, key.sign(package, comment_for("0.5.1")), true, 1, "failed",
         bad_comment, bad_comment, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Programs installed;
        publish(host, c.served, c.signature);
        std::vector<std::string> args{"--feed", host.feed(), "--key", key.pub.string(), "--target",
                                      installed.gui.string(), "--ca", host.ca().string()};
        if (c.install) args.emplace_back("--install");
        const Ran ran = updater(args);
        EXPECT_EQ(ran.status, c.status);
        // Compared as a whole, so a field added to the program's output has to be added here too.
        // `relaunch` is null unless the programs were replaced.
        const nlohmann::json expected = {
            {"stage", c.stage},
            {"version", "0.5.0"},
            {"notes", notes},
            {"download", download},
            {"message", c.message},
            {"status", c.status_line},
            {"relaunch", c.replaced ? nlohmann::json(installed.gui.string()) : nlohmann::json(nullptr)}};
        EXPECT_EQ(ran.out, expected) << ran.out.dump(2);
        if (c.replaced) {
            installed.expect(NEW_GUI, NEW_CLI);
        } else {
            installed.expect(OLD_GUI, OLD_CLI);
        }
    }
}

TEST(UpdatesHttpsProgram, QuorvelUpdaterRefusesArgumentsItCannotUse) {
    // One reason for refusal per entry, in order: no arguments, no --target, an unknown option,
    // --ca without its value, --feed given twice, and a key file that does not exist.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--feed", "https://127.0.0.1:9/o/p/releases/latest/download/latest.json", "--key", "/dev/null"},
        {"--feed", "x", "--key", "/dev/null", "--target", "/tmp/t", "--color"},
        {"--feed", "x", "--key", "/dev/null", "--target", "/tmp/t", "--ca"},
        {"--feed", "x", "--feed", "y", "--key", "/dev/null", "--target", "/tmp/t"},
        {"--feed", "x", "--key", "/nonexistent/release.pub", "--target", "/tmp/t"},
    };
    for (const auto& args : cases) {
        const Ran ran = updater(args);
        EXPECT_EQ(ran.status, 2) << testing::PrintToString(args);
        // A refusal prints no JSON, so a caller can tell it from a failed update, which does print
        // its result.
        EXPECT_TRUE(ran.out.is_null()) << ran.out.dump();
    }
}

}  // namespace
