/*
 * Shows file, folder and yes/no dialogs by running zenity as a child process, and offers a
 * scripted counterpart that records each request and replays queued answers. The argument builders
 * make the command line, wait_for spawns the child, and a helper thread reads its output and reaps
 * it while the calling thread keeps pumping. run and ask then turn the exit status into a path, a
 * cancel, a yes or no, or a DialogError. A cancelled dialog is an empty answer and not an error.
 */
#include "quorvel_app/platform/dialogs.hpp"

#include <cerrno>
#include <chrono>
#include <future>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;  // NOLINT: the process environment handed to zenity

namespace quorvel_app::platform::dialogs {
namespace {

using core_base::error::IoError;

// Touches ASCII letters only, whatever the locale, so the bytes of a UTF-8 extension pass through
// unchanged.
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// A filter named "Models" with the extension "stl" gives "--file-filter=Models | *.stl *.STL"; the
// bar parts the shown name from the patterns.
std::string filter_argument(const Filter& filter) { return "--file-filter=" + filter.name + " | " + patterns(filter); }

// What the helper thread saw: zenity's standard output and how it ended.
struct Ended {
    std::string output;
    // The first failure of reading or reaping; wait_for reports it ahead of the status.
    std::optional<IoError> read_error;
    // The raw waitpid value, to be decoded with the W macros: on Linux an exit with 1 is stored as
    // 256.
    int wait_status = 0;
};

// Reads `fd` to its end, then reaps `pid`. Runs on the helper thread.
Ended collect(int fd, pid_t pid) {
    // Reading comes before reaping because a child blocked on a full pipe would never exit.
    Ended ended;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            ended.output.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            // A result of 0 means every write end is closed, which is why the parent must close
            // its own copy first.
            break;
        } else if (errno != EINTR) {
            ended.read_error = IoError::last_os_error();
            break;
        }
    }
    ::close(fd);
    // Reaped even after a failed read, so that no zombie stays behind; a wait broken by a signal
    // is tried again.
    while (::waitpid(pid, &ended.wait_status, 0) < 0) {
        if (errno != EINTR) {
            if (!ended.read_error) ended.read_error = IoError::last_os_error();
            break;
        }
    }
    return ended;
}

}  // namespace

// The extensions "stl" and "3mf" give "*.stl *.STL *.3mf *.3MF". One without ASCII lower-case
// letters, such as "7", appears once because both spellings are equal.
std::string patterns(const Filter& filter) {
    std::string out;
    auto add = [&](const std::string& pattern) {
        if (!out.empty()) out += ' ';
        out += pattern;
    };
    for (const std::string& extension : filter.extensions) {
        std::string lower = "*." + extension;
        std::string upper = lower;
        for (char& c : upper) c = ascii_upper(c);
        add(lower);
        if (upper != lower) add(upper);
    }
    return out;
}

std::string DialogError::message() const {
    const std::string head = "cannot show the file dialog: ";
    struct Visitor {
        const std::string& head;
        std::string operator()(const NotInstalled&) const {
            return head + "zenity is not installed; install the zenity package";
        }
        std::string operator()(const Start&) const { return head + "zenity could not be started"; }
        std::string operator()(const Read&) const { return head + "its answer could not be read"; }
        std::string operator()(const Exit& e) const {
            return head + "zenity ended with status " + std::to_string(e.status);
        }
        std::string operator()(const Signal& s) const {
            return head + "zenity was ended by signal " + std::to_string(s.number);
        }
    };
    return std::visit(Visitor{head}, variant_);
}

std::string DialogError::debug() const {
    using core_base::error::DebugStruct;
    using core_base::error::debug_tuple;
    struct Visitor {
        std::string operator()(const NotInstalled&) const { return "NotInstalled"; }
        std::string operator()(const Start& s) const { return debug_tuple("Start", s.source.debug()); }
        std::string operator()(const Read& r) const { return debug_tuple("Read", r.source.debug()); }
        std::string operator()(const Exit& e) const {
            return DebugStruct("Exit").field("status", std::to_string(e.status)).finish();
        }
        std::string operator()(const Signal& s) const {
            return DebugStruct("Signal").field("number", std::to_string(s.number)).finish();
        }
    };
    return std::visit(Visitor{}, variant_);
}

// The pointer leads into this error's own variant, so it is valid only while the error lives
// unchanged. The kinds that carry no underlying error give null.
const core_base::error::Error* DialogError::source() const {
    if (const auto* s = get<Start>()) return &s->source;
    if (const auto* r = get<Read>()) return &r->source;
    return nullptr;
}

std::vector<std::string> open_arguments(std::string_view title, std::span<const Filter> filters) {
    // No title: zenity's own default, not an empty title bar.
    std::vector<std::string> args = {"zenity", "--file-selection"};
    if (!title.empty()) args.push_back("--title=" + std::string(title));
    for (const Filter& f : filters) args.push_back(filter_argument(f));
    return args;
}

std::vector<std::string> folder_arguments() { return {"zenity", "--file-selection", "--directory"}; }

std::vector<std::string> save_arguments(std::string_view title, std::span<const Filter> filters,
                                        std::string_view proposed_name,
                                        const std::optional<std::filesystem::path>& folder) {
    std::vector<std::string> args = {"zenity", "--file-selection", "--save", "--confirm-overwrite"};
    if (!title.empty()) args.push_back("--title=" + std::string(title));
    // zenity opens the folder part of --filename and proposes its last part.
    const std::string name(proposed_name);
    // The folder "/home/a" and the name "b.stl" give "--filename=/home/a/b.stl". By the rules of
    // path joining, an absolute name would replace the folder.
    args.push_back("--filename=" + (folder ? (*folder / name).native() : name));
    for (const Filter& f : filters) args.push_back(filter_argument(f));
    return args;
}

std::vector<std::string> ask_arguments(std::string_view question) {
    // zenity reads the text as Pango markup: a file name holding "<" or "&" must show
    // as typed, not as a tag or an entity (or as an error).
    std::string text;
    text.reserve(question.size());
    // One pass over the input, so the "&" of an inserted entity is not escaped again: "a<b"
    // becomes "a&lt;b".
    for (const char c : question) {
        switch (c) {
        case '&': text += "&amp;"; break;
        case '<': text += "&lt;"; break;
        case '>': text += "&gt;"; break;
        case '\'': text += "&apos;"; break;
        case '"': text += "&quot;"; break;
        default: text += c;
        }
    }
    return {"zenity", "--question", "--text=" + text};
}

// Either function may be empty. pump runs on the thread that asked for the dialog, wake on the
// helper thread.
ZenityDialogs::ZenityDialogs(std::function<void()> pump, std::function<void()> wake)
    : pump_(std::move(pump)), wake_(std::move(wake)) {}

Answer ZenityDialogs::open_file(std::string_view title, std::span<const Filter> filters) {
    return run(open_arguments(title, filters));
}

Answer ZenityDialogs::save_file(std::string_view title, std::span<const Filter> filters,
                                std::string_view proposed_name, const std::optional<std::filesystem::path>& folder) {
    return run(save_arguments(title, filters, proposed_name, folder));
}

Answer ZenityDialogs::pick_folder() { return run(folder_arguments()); }

std::expected<bool, DialogError> ZenityDialogs::ask(std::string_view question) {
    auto ended = wait_for(ask_arguments(question));
    if (!ended) return std::unexpected(std::move(ended.error()));
    const int status = *ended;
    // 0 is yes; 1 is no, and also what a dialog closed without an answer gives.
    if (status == 0) return true;
    if (status == 1) return false;
    // Any other status is a failure, so it is not mistaken for a "no".
    return std::unexpected(DialogError::Exit{status});
}

Answer ZenityDialogs::run(const std::vector<std::string>& arguments) {
    std::string output;
    auto ended = wait_for(arguments, &output);
    if (!ended) return std::unexpected(std::move(ended.error()));
    const int status = *ended;
    // Status 1 is a dismissed dialog: a successful answer that holds no path.
    if (status == 1) return std::optional<std::filesystem::path>();
    if (status != 0) return std::unexpected(DialogError::Exit{status});
    // Drops just the one newline zenity prints after the path; a newline belonging to the name
    // itself stays.
    if (!output.empty() && output.back() == '\n') output.pop_back();
    if (output.empty()) return std::optional<std::filesystem::path>();
    return std::optional<std::filesystem::path>(std::filesystem::path(std::move(output)));
}

std::expected<int, DialogError> ZenityDialogs::wait_for(const std::vector<std::string>& arguments,
                                                        std::string* output) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    // These pointers lead into the caller's strings, which must stay unchanged until the spawn is
    // done.
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));  // NOLINT: POSIX signature
    argv.push_back(nullptr);

    int fds[2];
    // The flag is set as the pipe is made, so a process started by another thread at that moment
    // cannot inherit the write end and hold off the end of input.
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(DialogError::Start{IoError::last_os_error()});

    // The child reads nothing (its input is /dev/null) and answers on the pipe; its
    // standard error stays ours. Both pipe ends close on exec, the copy on 1 does not.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    pid_t pid = 0;
    // Searches PATH for the program and returns the error code itself, so rc is read below and not
    // errno.
    const int rc = ::posix_spawnp(&pid, "zenity", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        if (rc == ENOENT) return std::unexpected(DialogError::NotInstalled{});
        return std::unexpected(DialogError::Start{IoError(std::error_code(rc, std::generic_category()))});
    }

    // Lives outside the try block because either the helper or the fallback fulfils it. The helper
    // holds it by reference, hence the join before returning.
    std::promise<Ended> promise;
    std::future<Ended> future = promise.get_future();
    std::thread helper;
    try {
        helper = std::thread([&promise, fd = fds[0], pid, wake = wake_] {
            // The result is set before the wake, so a pump that returns because of it finds the
            // future ready.
            promise.set_value(collect(fd, pid));
            if (wake) wake();
        });
    } catch (const std::system_error&) {
        // No thread to spare: wait here without keeping the window alive.
        promise.set_value(collect(fds[0], pid));
    }
    // pump_ runs between checks, so whatever it does happens inside this call. Without a pump,
    // future.get() below simply blocks.
    if (pump_) {
        while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) pump_();
    }
    Ended ended = future.get();
    // The future can be ready while the helper is still inside wake, so it is joined here.
    if (helper.joinable()) helper.join();

    if (ended.read_error) return std::unexpected(DialogError::Read{*ended.read_error});
    if (WIFSIGNALED(ended.wait_status)) return std::unexpected(DialogError::Signal{WTERMSIG(ended.wait_status)});
    if (output != nullptr) *output = std::move(ended.output);
    // The fallback of -1 is neither 0 nor 1, so both run and ask report it as an Exit error.
    return WIFEXITED(ended.wait_status) ? WEXITSTATUS(ended.wait_status) : -1;
}

// An empty path queues a cancelled dialog.
void ScriptedDialogs::answer(std::optional<std::filesystem::path> path) { answers_.emplace_back(std::move(path)); }

void ScriptedDialogs::fail(DialogError error) { answers_.emplace_back(std::unexpected(std::move(error))); }

Answer ScriptedDialogs::next() {
    // Once the queued answers are used up, further dialogs count as cancelled.
    if (taken_ == answers_.size()) return std::optional<std::filesystem::path>();
    return answers_[taken_++];
}

Answer ScriptedDialogs::open_file(std::string_view title, std::span<const Filter> filters) {
    // Title and filters are copied, since the views may end with the call while the request is
    // kept.
    requests_.push_back({Request::Kind::Open, std::string(title), {filters.begin(), filters.end()}, {}, {}});
    return next();
}

Answer ScriptedDialogs::save_file(std::string_view title, std::span<const Filter> filters,
                                  std::string_view proposed_name, const std::optional<std::filesystem::path>& folder) {
    requests_.push_back(
        {Request::Kind::Save, std::string(title), {filters.begin(), filters.end()}, std::string(proposed_name), folder});
    return next();
}

Answer ScriptedDialogs::pick_folder() {
    requests_.push_back({Request::Kind::Folder, {}, {}, {}, {}});
    return next();
}

void ScriptedDialogs::reply(bool yes) { replies_.push_back(yes); }

std::expected<bool, DialogError> ScriptedDialogs::ask(std::string_view question) {
    questions_.emplace_back(question);
    // With no reply left the answer is "no", and the question is recorded all the same.
    if (replied_ >= replies_.size()) return false;
    return replies_[replied_++];
}

}  // namespace quorvel_app::platform::dialogs
