/*
 * Words command-line errors for output: help and version texts pass through unchanged, while real
 * errors gain a prefix.
 */
#include "quorvel_cli/usage.hpp"

namespace quorvel_cli::usage {

std::string Error::text() const {
    switch (kind_) {
        case Kind::Help:
        case Kind::Version:
        case Kind::ShownHelp: return message_;
        case Kind::Usage:
            return "error: " + message_ + "\n\nUsage: " + usage_ + "\n\nFor more information, try '--help'.\n";
        case Kind::Invalid: return "error: " + message_ + "\n";
    }
    return message_;
}

// The first line of text() without its line end or "error: " prefix, so callers can add their own
// framing.
std::string Error::headline() const {
    const std::string all = text();
    std::string line = all.substr(0, all.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    constexpr std::string_view PREFIX = "error: ";
    if (line.starts_with(PREFIX)) line.erase(0, PREFIX.size());
    return line;
}

}  // namespace quorvel_cli::usage
