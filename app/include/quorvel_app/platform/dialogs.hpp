#pragma once
// File dialogs: ask the user for one file to open, one file name to save under or one
// folder.
//
// `FileDialogs` is the interface the program calls; `ZenityDialogs` shows the
// desktop's own dialog through the `zenity` program, and `ScriptedDialogs` answers
// from a script for tests and the window test driver.
//
// A call waits for the user's answer, as the callers expect: the UI thread does not
// go on until the dialog is answered, but it keeps the window alive meanwhile
// through the `pump` it was given (answering the window manager, repainting the
// last frame, dropping input meant for the window). zenity is started with
// `posix_spawnp` and an argument vector, never through a shell, and is waited for on
// a helper thread; its answer is read from its standard output byte for byte (one
// trailing newline dropped), so a path that is not valid UTF-8 comes back
// unchanged. Exit status 1 means the user cancelled.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core_base/error.hpp"

namespace quorvel_app::platform::dialogs {

// A named set of file name extensions, e.g. {"STL models", {"stl"}}. Extensions are
// given without the dot, in lower case; the dialog offers each in lower and in upper
// case, since the loaders take either.
struct Filter {
    std::string name;
    std::vector<std::string> extensions;

    friend bool operator==(const Filter&, const Filter&) = default;
};

// The glob patterns of a filter: "*.stl *.STL" for {"stl"}, "*.stl *.STL *.obj
// *.OBJ" for {"stl", "obj"}; an extension whose upper case is the same ("123")
// appears once. ASCII letters only change case.
[[nodiscard]] std::string patterns(const Filter& filter);

// Why a dialog could not be shown or gave no usable answer.
//
//   NotInstalled {}          "cannot show the file dialog: zenity is not installed; install the zenity package"
//   Start   {IoError}        "cannot show the file dialog: zenity could not be started"
//   Read    {IoError}        "cannot show the file dialog: its answer could not be read"
//   Exit    {status}         "cannot show the file dialog: zenity ended with status {status}"
//   Signal  {number}         "cannot show the file dialog: zenity was ended by signal {number}"
class DialogError final : public core_base::error::Error {
public:
    struct NotInstalled {};
    struct Start {
        core_base::error::IoError source;
    };
    struct Read {
        core_base::error::IoError source;
    };
    struct Exit {
        int status = 0;
    };
    struct Signal {
        int number = 0;
    };

    using Variant = std::variant<NotInstalled, Start, Read, Exit, Signal>;

    // Implicit, so that any variant converts where an error is expected.
    DialogError(NotInstalled v) : variant_(v) {}     // NOLINT
    DialogError(Start v) : variant_(std::move(v)) {}  // NOLINT
    DialogError(Read v) : variant_(std::move(v)) {}   // NOLINT
    DialogError(Exit v) : variant_(v) {}              // NOLINT
    DialogError(Signal v) : variant_(v) {}            // NOLINT

    [[nodiscard]] const Variant& variant() const { return variant_; }
    template <class V>
    [[nodiscard]] const V* get() const {
        return std::get_if<V>(&variant_);
    }

    [[nodiscard]] std::string message() const override;
    // `NotInstalled`, `Start(Os { ... })`, `Exit { status: 5 }`.
    [[nodiscard]] std::string debug() const override;
    // The I/O error of Start and Read; nothing otherwise.
    [[nodiscard]] const core_base::error::Error* source() const override;

private:
    Variant variant_;
};

// A chosen path, nothing when the user cancelled, or why there is no answer.
using Answer = std::expected<std::optional<std::filesystem::path>, DialogError>;

class FileDialogs {
public:
    virtual ~FileDialogs() = default;

    // Asks for one existing file, offering `filters` in order (the first is chosen at
    // first; none offers every file). UI thread; returns when the user has answered.
    virtual Answer open_file(std::string_view title, std::span<const Filter> filters) = 0;

    // Asks for one file name to save under, offering `filters` in order (the first is
    // chosen at first) and proposing `proposed_name` (a bare file name) in `folder`
    // when one is given (the dialog's own starting folder otherwise). An empty title
    // leaves the dialog's own. The dialog itself asks before a chosen existing file is
    // replaced. UI thread; returns when the user has answered.
    virtual Answer save_file(std::string_view title, std::span<const Filter> filters, std::string_view proposed_name,
                             const std::optional<std::filesystem::path>& folder) = 0;
    // The same with one filter and no starting folder.
    Answer save_file(std::string_view title, const Filter& filter, std::string_view proposed_name) {
        return save_file(title, std::span(&filter, 1), proposed_name, std::nullopt);
    }

    // Asks for one existing folder, with the dialog's own title, starting folder and
    // no filters. UI thread; returns when the user has answered. A dialog kind that
    // cannot show folders answers as cancelled.
    virtual Answer pick_folder() { return std::optional<std::filesystem::path>(); }

    // Asks a yes-or-no question ("{} already exists. Replace it?"): true for yes,
    // false for no or a closed dialog. UI thread; returns when the user has answered.
    virtual std::expected<bool, DialogError> ask(std::string_view question) = 0;
};

// zenity's argument vectors, argv[0] "zenity" included:
//   open: zenity --file-selection --title=TITLE [--file-filter=NAME | PATTERNS]...
//   save: zenity --file-selection --save --confirm-overwrite [--title=TITLE]
//         --filename=[FOLDER/]NAME [--file-filter=NAME | PATTERNS]...
//   folder: zenity --file-selection --directory
//   ask:  zenity --question --text=QUESTION (with markup in the text escaped)
[[nodiscard]] std::vector<std::string> open_arguments(std::string_view title, std::span<const Filter> filters);
[[nodiscard]] std::vector<std::string> folder_arguments();
[[nodiscard]] std::vector<std::string> save_arguments(std::string_view title, std::span<const Filter> filters,
                                                      std::string_view proposed_name,
                                                      const std::optional<std::filesystem::path>& folder);
[[nodiscard]] std::vector<std::string> ask_arguments(std::string_view question);

// The dialogs of the `zenity` program found on PATH.
class ZenityDialogs final : public FileDialogs {
public:
    // `pump` is called on the UI thread, over and over, while a dialog is open: it
    // handles the window's pending events (answering the window manager, repainting
    // the last frame, dropping input meant for the window) and returns after an
    // event, a call of `wake`, or a short while (say 100 ms), so that it neither
    // spins nor sleeps past the answer. `wake` is called once, from the helper
    // thread, when zenity has ended, so that a pump blocked in its wait returns at
    // once (glfwPostEmptyEvent for a pump in glfwWaitEventsTimeout). Without a pump
    // the UI thread simply waits.
    explicit ZenityDialogs(std::function<void()> pump = {}, std::function<void()> wake = {});

    using FileDialogs::save_file;
    Answer open_file(std::string_view title, std::span<const Filter> filters) override;
    Answer save_file(std::string_view title, std::span<const Filter> filters, std::string_view proposed_name,
                     const std::optional<std::filesystem::path>& folder) override;
    Answer pick_folder() override;
    std::expected<bool, DialogError> ask(std::string_view question) override;

private:
    Answer run(const std::vector<std::string>& arguments);
    // Starts zenity with `arguments`, keeps the window alive until it ends and gives
    // its exit status (its standard output into `output` when asked for).
    std::expected<int, DialogError> wait_for(const std::vector<std::string>& arguments,
                                             std::string* output = nullptr);

    std::function<void()> pump_;
    std::function<void()> wake_;
};

// Scripted answers for tests and the window test driver: each call takes the next
// queued answer (a path, a cancel or a failure) and records the request. With no
// answer queued a call is cancelled.
class ScriptedDialogs final : public FileDialogs {
public:
    struct Request {
        enum class Kind { Open, Save, Folder };
        Kind kind = Kind::Open;
        std::string title;
        std::vector<Filter> filters;
        std::string proposed_name;  // save only
        std::optional<std::filesystem::path> folder;  // save only
    };

    // Queues the answer of the next unanswered call: a path, or nothing for a cancel.
    void answer(std::optional<std::filesystem::path> path);
    // Queues a failure as the answer of the next unanswered call.
    void fail(DialogError error);
    // Queues the answer of the next unanswered question; with none queued a question
    // is answered no.
    void reply(bool yes);
    [[nodiscard]] const std::vector<std::string>& questions() const { return questions_; }

    [[nodiscard]] const std::vector<Request>& requests() const { return requests_; }
    // Answers queued and not yet taken.
    [[nodiscard]] std::size_t pending() const { return answers_.size() - taken_; }

    using FileDialogs::save_file;
    Answer open_file(std::string_view title, std::span<const Filter> filters) override;
    Answer save_file(std::string_view title, std::span<const Filter> filters, std::string_view proposed_name,
                     const std::optional<std::filesystem::path>& folder) override;
    // Recorded with an empty title and no filters.
    Answer pick_folder() override;
    std::expected<bool, DialogError> ask(std::string_view question) override;

private:
    Answer next();

    std::vector<bool> replies_;
    std::size_t replied_ = 0;
    std::vector<std::string> questions_;
    std::vector<Answer> answers_;
    std::size_t taken_ = 0;
    std::vector<Request> requests_;
};

}  // namespace quorvel_app::platform::dialogs
