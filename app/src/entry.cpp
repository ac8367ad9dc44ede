#include "quorvel_app/entry.hpp"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <signal.h>

#include <string>

#include "core_base/cleanup.hpp"
#include "core_base/display.hpp"

namespace quorvel_app::entry {

std::optional<std::filesystem::path> path_argument(std::span<const char* const> argv) {
    if (argv.size() < 2 || argv[0] == nullptr || argv[1] == nullptr) return std::nullopt;
    // The native format keeps the bytes exactly as given.
    return std::filesystem::path(std::string(argv[1]), std::filesystem::path::native_format);
}

std::optional<std::filesystem::path> path_argument(int argc, const char* const* argv) {
    if (argc < 0 || argv == nullptr) return std::nullopt;
    return path_argument(std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
}

namespace {

constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// Runs with the signal blocked: the raise is taken as the handler returns, by the
// default action that SA_RESETHAND put back.
void end_by(int signal) {
    core_base::cleanup::remove_armed();
    (void)raise(signal);
}

}  // namespace

bool remove_temporaries_on_ending_signals() {
    bool all = true;
    for (const int signal : ENDING_SIGNALS) {
        struct sigaction old {};
        if (sigaction(signal, nullptr, &old) != 0) {
            all = false;
            continue;
        }
        // Started with the signal ignored (nohup, a shell's background job): left so.
        if (old.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = end_by;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        for (const int other : ENDING_SIGNALS) sigaddset(&action.sa_mask, other);
        if (sigaction(signal, &action, nullptr) != 0) all = false;
    }
    return all;
}

std::string failure_line(const core_base::error::Error& error) {
    return "error: " + core_base::display::shown(core_base::error::chain(error)) + "\n";
}

void prepare_libraries() {
    // Only the first set-up call decides whether the exit handler is registered.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    // Never cleaned up, for the same reason; a later set-up call only counts.
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

}  // namespace quorvel_app::entry
