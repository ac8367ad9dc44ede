#pragma once
// The command-line parser's error: a usage error with its message and usage line, a
// message of its own without usage (the configuration file's errors), or a display
// of help or of the version that ends the program as the parser's other results do.

#include <string>

namespace quorvel_cli::usage {

enum class Kind {
    Help,       // help asked for: standard output, status 0
    Version,    // version asked for: standard output, status 0
    Usage,      // "error: {message}", the usage line and the pointer to --help; status 2
    Invalid,    // "error: {message}" alone; status 2
    ShownHelp,  // a command that needs more shows its help in place of an error; status 2
};

class Error {
public:
    static Error help(std::string text) { return {Kind::Help, std::move(text), {}}; }
    static Error version(std::string text) { return {Kind::Version, std::move(text), {}}; }
    // `usage` is the command's usage line without "Usage: ".
    static Error usage(std::string message, std::string usage) {
        return {Kind::Usage, std::move(message), std::move(usage)};
    }
    static Error invalid(std::string message) { return {Kind::Invalid, std::move(message), {}}; }
    static Error shown_help(std::string help) { return {Kind::ShownHelp, std::move(help), {}}; }

    [[nodiscard]] Kind kind() const { return kind_; }
    // The message alone (for Usage and Invalid), or the text shown (help, version).
    [[nodiscard]] const std::string& message() const { return message_; }
    [[nodiscard]] const std::string& usage_line() const { return usage_; }

    // Everything the program prints for this error, ending with a line break.
    [[nodiscard]] std::string text() const;
    // Help and version go to standard output; everything else to standard error.
    [[nodiscard]] bool to_stdout() const { return kind_ == Kind::Help || kind_ == Kind::Version; }
    [[nodiscard]] int status() const { return to_stdout() ? 0 : 2; }
    // The first line of `text()` without a leading "error: " (and without a trailing
    // carriage return): the message of the JSON error document.
    [[nodiscard]] std::string headline() const;

private:
    Error(Kind kind, std::string message, std::string usage)
        : kind_(kind), message_(std::move(message)), usage_(std::move(usage)) {}

    Kind kind_;
    std::string message_;
    std::string usage_;
};

}  // namespace quorvel_cli::usage
