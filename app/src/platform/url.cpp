/*
 * Hands https addresses to the desktop through the xdg-open program and reports failures as
 * UrlError values. Both openers run check first; one then starts the process, while the other only
 * appends the address to opened_. start_xdg_open tests no scheme itself and returns a plain error
 * number, which XdgUrlOpener::open turns into the matching error. A started process is waited for
 * on a detached thread, so success means that xdg-open was started, not that a page was shown.
 */
#include "quorvel_app/platform/url.hpp"

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core_base/text.hpp"

extern char** environ;  // NOLINT: the process environment handed to xdg-open

namespace quorvel_app::platform::url {
namespace {

// Blocks until the child ends, so it belongs on a thread of its own. A wait broken by a signal is
// retried; any other error ends the loop. The exit status is dropped.
void reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

std::string UrlError::message() const {
    // std::visit needs an overload for each alternative, so a new kind of error fails to compile
    // until it gets a text here and in debug.
    struct Visitor {
        std::string operator()(const NotHttps&) const {
            return "cannot open the address: only https addresses are opened";
        }
        std::string operator()(const NotInstalled&) const {
            return "cannot open the address: xdg-open is not installed; install the xdg-utils package";
        }
        std::string operator()(const Start&) const { return "cannot open the address: xdg-open could not be started"; }
    };
    return std::visit(Visitor{}, variant_);
}

std::string UrlError::debug() const {
    struct Visitor {
        std::string operator()(const NotHttps& n) const {
            return core_base::error::DebugStruct("NotHttps")
                .field("address", core_base::text::debug_quoted(n.address))
                .finish();
        }
        std::string operator()(const NotInstalled&) const { return "NotInstalled"; }
        std::string operator()(const Start& s) const {
            return core_base::error::debug_tuple("Start", s.source.debug());
        }
    };
    return std::visit(Visitor{}, variant_);
}

const core_base::error::Error* UrlError::source() const {
    if (const auto* s = get<Start>()) return &s->source;
    return nullptr;
}

std::expected<void, UrlError> check(std::string_view address) {
    constexpr std::string_view scheme = "https:";
    if (address.size() < scheme.size() || core_base::text::ascii_lower(address.substr(0, scheme.size())) != scheme) {
        return std::unexpected(UrlError::NotHttps{std::string(address)});
    }
    return {};
}

int start_xdg_open(std::string_view argument) {
    std::string program = "xdg-open";
    // argv needs writable, null-terminated strings, which a string_view does not promise. Both
    // copies must outlive the spawn call.
    std::string text(argument);
    char* argv[] = {program.data(), text.data(), nullptr};

    // xdg-open reads nothing; its output and errors stay ours.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    // Looks the program up on PATH and passes the text as a single argument, with no shell to
    // interpret it. The error number is the return value; errno is not the place to look.
    const int rc = ::posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return rc;
    // Some desktops keep xdg-open running as long as the browser or file manager:
    // reap it whenever it ends, without holding the UI thread.
    try {
        std::thread(reap, pid).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the finished process stays a zombie until we exit.
    }
    return 0;
}

std::expected<void, UrlError> XdgUrlOpener::open(std::string_view address) {
    if (auto ok = check(address); !ok) return ok;
    const int rc = start_xdg_open(address);
    // ENOENT is read as the program not being found, which has its own advice for the user; other
    // numbers keep their system error as the source.
    if (rc == ENOENT) return std::unexpected(UrlError::NotInstalled{});
    if (rc != 0) {
        const std::error_code code(rc, std::generic_category());
        return std::unexpected(UrlError::Start{core_base::error::IoError(code)});
    }
    return {};
}

std::expected<void, UrlError> RecordingUrlOpener::open(std::string_view address) {
    if (auto ok = check(address); !ok) return ok;
    opened_.emplace_back(address);
    return {};
}

}  // namespace quorvel_app::platform::url
