// quorvel-updater: the self-updater's test program. Runs one release check, and with
// --install the install of its offer, through the desktop program's own updater record
// and threads, against a feed, a release key and a program file given on the command
// line, then prints where the updater ended as one JSON object on standard output.
//
//   quorvel-updater --feed URL --key FILE --target PATH [--ca FILE] [--install]
//
// `--key` names a file holding the release key as a minisign public key text; `--target`
// is the desktop program's file an install replaces (the command-line program "quorvel"
// beside it too, when one stands there); `--ca` the certificate authorities the HTTPS
// answers must chain to (else the system's store).
//
// The object's keys, in this order: `stage` ("idle", "checking", "newest", "found", "installing",
// "installed" or "failed"), `version` (the offered version's text, or null), `notes`
// (the offer's note texts), `download` ({"url", "file"} of the offer, or null),
// `message` (a failed stage's message, or null), `status` (the status line's text, ""
// when it is idle) and `relaunch` (the program the updater would start on exit, or null).
//
// The check is polled every 50 ms for at most 60 s, and so is the install. Log events go
// to standard error (RUST_LOG filters them).
//
// Exit status: 0 when the stage is "newest", "found" without --install or "installed";
// 1 for any other end; 2 for arguments it cannot use (a usage line on standard error).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <variant>

#include "quorvel_app/entry.hpp"
#include "quorvel_app/job/spawn.hpp"
#include "quorvel_app/status.hpp"
#include "quorvel_app/updates/updates.hpp"

namespace {

namespace updates = quorvel_app::updates;
using namespace std::chrono_literals;

constexpr const char* USAGE = "usage: quorvel-updater --feed URL --key FILE --target PATH [--ca FILE] [--install]\n";
constexpr auto POLL = 50ms;
constexpr auto MOST = 60s;
// How long the check's or the install's thread may take to end after its answer.
constexpr auto SETTLE = 5s;

struct Arguments {
    std::string feed;
    std::filesystem::path key;
    std::filesystem::path target;
    std::optional<std::filesystem::path> ca;
    bool install = false;
};

// The arguments, or none when one is unknown, lacks its value, is given twice or a
// required one is missing.
std::optional<Arguments> parse(int argc, char** argv) {
    Arguments a;
    bool feed = false;
    bool key = false;
    bool target = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--install") {
            if (a.install) return std::nullopt;
            a.install = true;
            continue;
        }
        if (i + 1 >= argc) return std::nullopt;
        const char* value = argv[++i];
        if (arg == "--feed" && !feed) {
            a.feed = value;
            feed = true;
        } else if (arg == "--key" && !key) {
            a.key = value;
            key = true;
        } else if (arg == "--target" && !target) {
            a.target = value;
            target = true;
        } else if (arg == "--ca" && !a.ca) {
            a.ca = std::filesystem::path(value);
        } else {
            return std::nullopt;
        }
    }
    if (!feed || !key || !target) return std::nullopt;
    return a;
}

std::optional<std::string> read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return s.str();
}

// Polls the stage as the frame loop does until `still` no longer holds or MOST passes.
template <class Still>
void poll(updates::Updates& u, quorvel_app::status::Status& status, Still still) {
    const auto deadline = std::chrono::steady_clock::now() + MOST;
    u.checked(status);
    while (still() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(POLL);
        u.checked(status);
    }
}

using Json = nlohmann::ordered_json;

Json report(const updates::Updates& u, const quorvel_app::status::Status& status) {
    const updates::feed::Offer* offer = u.stage.offer();
    const auto* failed = u.stage.get<updates::Stage::Failed>();
    Json out = Json::object();
    out["stage"] = u.stage.name();
    out["version"] = offer != nullptr ? Json(offer->version.text()) : Json(nullptr);
    out["notes"] = Json::array();
    if (offer != nullptr) {
        for (const auto& note : offer->notes) out["notes"].push_back(note.text);
    }
    out["download"] = nullptr;
    if (offer != nullptr && offer->download) {
        out["download"] = {{"url", offer->download->url}, {"file", offer->download->file}};
    }
    out["message"] = failed != nullptr ? Json(failed->message) : Json(nullptr);
    out["status"] = std::string(status.text());
    out["relaunch"] = u.relaunch ? Json(u.relaunch->string()) : Json(nullptr);
    return out;
}

int run(const Arguments& args, const std::string& key) {
    updates::Updates u;
    u.config = updates::UpdaterConfig{.feed = args.feed, .ca = args.ca, .key = key, .target = args.target};
    quorvel_app::status::Status status;

    u.start_check(true);
    poll(u, status, [&] { return u.stage.is<updates::Stage::Checking>(); });
    if (args.install && u.stage.is<updates::Stage::Found>()) {
        u.install();
        poll(u, status, [&] { return u.stage.is<updates::Stage::Installing>(); });
    }

    const Json out = report(u, status);
    std::cout << out.dump(2) << '\n' << std::flush;
    const std::string_view stage = u.stage.name();
    const bool done = stage == "newest" || (stage == "found" && !args.install) || stage == "installed";
    return done ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    quorvel_app::entry::prepare_libraries();
    const auto args = parse(argc, argv);
    if (!args) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    const auto key = read_text(args->key);
    if (!key) {
        std::fprintf(stderr, "error: cannot read the release key %s\n%s", args->key.c_str(), USAGE);
        return 2;
    }
    const int code = run(*args, *key);
    // A check or install still running after its time is up must not outlive the
    // libraries' globals: the process then ends without running their destructors.
    if (!quorvel_app::job::settle_detached(SETTLE)) std::_Exit(code);
    return code;
}
