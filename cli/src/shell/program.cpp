#include "quorvel_cli/program.hpp"

#include <pthread.h>
#include <signal.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>

#include "core_base/cleanup.hpp"
#include "core_base/display.hpp"
#include "core_base/log.hpp"
#include "quorvel_cli/config.hpp"
#include "quorvel_cli/json.hpp"

namespace quorvel_cli::program {
namespace {

// The signals the watcher takes: Ctrl-C, and the two that end a program from
// outside (a kill, a closed terminal).
sigset_t watched_set() {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGINT);
    sigaddset(&s, SIGTERM);
    sigaddset(&s, SIGHUP);
    return s;
}

// Blocks the watched signals in the calling thread (and so in every thread it starts
// later). Returns the reason when that fails.
std::optional<std::string> block_signals() {
    const sigset_t s = watched_set();
    const int rc = pthread_sigmask(SIG_BLOCK, &s, nullptr);
    if (rc != 0) return std::strerror(rc);
    return std::nullopt;
}

void unblock_signals() {
    const sigset_t s = watched_set();
    (void)pthread_sigmask(SIG_UNBLOCK, &s, nullptr);
}

// Removes the temporary outputs, then ends the process as the signal's own default
// action would, so that the parent sees the signal it sent.
[[noreturn]] void end_by(int signal) {
    core_base::cleanup::remove_armed();
    std::signal(signal, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    (void)pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    (void)raise(signal);
    std::_Exit(128 + signal);
}

// Starts the thread that takes every watched signal. With `ctrl_c` the first SIGINT
// raises the flag and the second ends the process with 130 without unwinding
// anything; without it SIGINT ends the process at once. SIGTERM and SIGHUP always end
// it at once. Whatever ends it removes the armed temporary outputs first.
std::expected<void, std::string> install_watcher(const exit::CancelFlag& cancel, bool ctrl_c) {
    try {
        std::thread([flag = cancel, ctrl_c] {
            const sigset_t s = watched_set();
            for (;;) {
                int signal = 0;
                if (sigwait(&s, &signal) != 0) continue;
                if (signal != SIGINT || !ctrl_c) end_by(signal);
                if (flag->exchange(true)) {
                    core_base::cleanup::remove_armed();
                    std::_Exit(exit::INTERRUPTED);
                }
            }
        }).detach();
    } catch (const std::system_error& e) {
        return std::unexpected(std::string(e.what()));
    }
    return {};
}

void write(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace

bool json_asked(std::span<const std::string> args) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--") return false;
        if (args[i] == "--json") return true;
    }
    return false;
}

int main(std::span<const char* const> argv, const commands::Table& table) {
    // Before anything else, so that no thread misses the block.
    const std::optional<std::string> blocked = block_signals();

    std::vector<std::string> args(argv.begin(), argv.end());
    const bool json = json_asked(args);
    const table::Command root = table.root();

    auto cli = config::parse_from(args, root);
    if (!cli) {
        const usage::Error& e = cli.error();
        if (json && !e.to_stdout()) write(stdout, json::error(exit::Message(e.headline())) + "\n");
        write(e.to_stdout() ? stdout : stderr, e.text());
        return e.status();
    }

    commands::init_tracing(cli->global);
    const exit::CancelFlag cancel = exit::make_cancel_flag();
    std::expected<void, std::string> installed;
    if (blocked) {
        installed = std::unexpected(*blocked);
    } else {
        installed = install_watcher(cancel, cli->ctrl_c);
    }
    if (!installed) {
        unblock_signals();
        if (cli->ctrl_c) {
            core_base::log::logger("quorvel")->warn("Ctrl-C will not stop the run cleanly: {}", installed.error());
        }
    }

    exit::RunResult result;
    try {
        result = commands::run(*cli, cancel);
    } catch (const std::bad_alloc&) {
        // A file that asks for more memory than there is ends the run with a message,
        // not with an abort.
        result = std::unexpected(exit::message("out of memory: the input needs more memory than this computer has"));
    }
    if (result) return exit::status(*result);

    if (!result.error()) {
        write(stderr, "error: the run failed without saying why\n");
        return exit::FAILURE;
    }
    const core_base::error::Error& error = *result.error();
    // No message legitimately holds a control character, and some carry text from
    // files or the network: a line break or an escape sequence must not reach the
    // terminal or the scripts that read this line, so each is shown escaped.
    write(stderr, "error: " + core_base::display::shown(core_base::error::chain(error)) + "\n");
    if (cli->global.json) write(stdout, json::error(error) + "\n");
    return exit::is_cancelled(error) ? exit::INTERRUPTED : exit::FAILURE;
}

}  // namespace quorvel_cli::program
