#include "quorvel_cli/program.hpp"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <new>
#include <system_error>
#include <thread>

#include "core_base/log.hpp"
#include "core_base/text.hpp"
#include "quorvel_cli/config.hpp"
#include "quorvel_cli/json.hpp"

namespace quorvel_cli::program {
namespace {

sigset_t interrupt_set() {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGINT);
    return s;
}

// Blocks SIGINT in the calling thread (and so in every thread it starts later).
// Returns the reason when that fails.
std::optional<std::string> block_interrupt() {
    const sigset_t s = interrupt_set();
    const int rc = pthread_sigmask(SIG_BLOCK, &s, nullptr);
    if (rc != 0) return std::strerror(rc);
    return std::nullopt;
}

void unblock_interrupt() {
    const sigset_t s = interrupt_set();
    (void)pthread_sigmask(SIG_UNBLOCK, &s, nullptr);
}

// Starts the thread that takes every SIGINT: the first raises the flag, the second
// ends the process with 130 without unwinding anything.
std::expected<void, std::string> install_watcher(const exit::CancelFlag& cancel) {
    try {
        std::thread([flag = cancel] {
            const sigset_t s = interrupt_set();
            for (;;) {
                int signal = 0;
                if (sigwait(&s, &signal) != 0) continue;
                if (flag->exchange(true)) std::_Exit(exit::INTERRUPTED);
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
    const std::optional<std::string> blocked = block_interrupt();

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
    if (cli->ctrl_c) {
        std::expected<void, std::string> installed;
        if (blocked) {
            installed = std::unexpected(*blocked);
        } else {
            installed = install_watcher(cancel);
        }
        if (!installed) {
            unblock_interrupt();
            core_base::log::logger("quorvel")->warn("Ctrl-C will not stop the run cleanly: {}", installed.error());
        }
    } else {
        unblock_interrupt();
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
    // terminal or the scripts that read this line.
    write(stderr, "error: " + core_base::text::without_controls(core_base::error::chain(error)) + "\n");
    if (cli->global.json) write(stdout, json::error(error) + "\n");
    return exit::is_cancelled(error) ? exit::INTERRUPTED : exit::FAILURE;
}

}  // namespace quorvel_cli::program
