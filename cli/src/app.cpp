/*
 * Answers a lone version or help option on standard output with status 0; anything else prints
 * help to standard error and returns 2.
 */
#include "quorvel_cli/app.hpp"

#include <cstdio>
#include <string>

namespace quorvel_cli::app {
namespace {

constexpr const char* HELP =
    "Prepares 3D models for masked-stereolithography resin printers\n"
    "\n"
    "Usage: quorvel [OPTIONS]\n"
    "\n"
    "Options:\n"
    "  -h, --help     Print help\n"
    "  -V, --version  Print version\n";

}  // namespace

int run(std::span<const char* const> args) {
    // args[0] is the program name, so `-V -h` has size 3 and skips this branch.
    if (args.size() == 2) {
        const std::string_view a = args[1];
        if (a == "-V" || a == "--version") {
            // The precision bounds the read, so VERSION needs no terminating null.
            std::printf("quorvel %.*s\n", static_cast<int>(VERSION.size()), VERSION.data());
            return 0;
        }
        if (a == "-h" || a == "--help") {
            std::fputs(HELP, stdout);
            return 0;
        }
    }
    if (args.size() > 1) {
        std::fprintf(stderr, "error: unexpected argument '%s'\n\n", args[1]);
    }
    std::fputs(HELP, stderr);
    return 2;
}

}  // namespace quorvel_cli::app
