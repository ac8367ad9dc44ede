#include "quorvel_app/platform/folders.hpp"

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;  // NOLINT: the process environment handed to xdg-open

namespace quorvel_app::platform::folders {
namespace {

void reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

std::expected<void, core_base::error::IoError> XdgFolderOpener::open(const std::filesystem::path& folder) {
    // Absolute, so that neither a relative folder nor one whose name starts with "-"
    // can be read by xdg-open as anything but a path.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
    if (ec) return std::unexpected(core_base::error::IoError(ec));
    std::string program = "xdg-open";
    std::string argument = absolute.native();
    char* argv[] = {program.data(), argument.data(), nullptr};

    // xdg-open reads nothing; its output and errors stay ours.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::unexpected(core_base::error::IoError(std::error_code(rc, std::generic_category())));
    // The file manager may keep xdg-open running: reap it whenever it ends, without
    // holding the UI thread.
    try {
        std::thread(reap, pid).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the finished process stays a zombie until we exit.
    }
    return {};
}

std::expected<void, core_base::error::IoError> RecordingFolderOpener::open(const std::filesystem::path& folder) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(folder, ec);
    opened_.push_back(ec ? folder : absolute);
    return {};
}

}  // namespace quorvel_app::platform::folders
