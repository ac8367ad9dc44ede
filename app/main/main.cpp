// The desktop program `quorvel-gui [file]`.

#include <cstdio>
#include <expected>
#include <span>
#include <string>

#include "core_base/error.hpp"
#include "quorvel_app/entry.hpp"
#include "quorvel_app/logging.hpp"
#include "quorvel_app/run.hpp"

namespace quorvel_gui {

// Reads the path, installs the log (standard output, RUST_LOG else "info") and runs
// the window until it closes.
std::expected<void, core_base::error::SharedError> main(std::span<const char* const> argv) {
    auto path = quorvel_app::entry::path_argument(argv);
    quorvel_app::logging::install();
    return quorvel_app::run(std::move(path));
}

}  // namespace quorvel_gui

int main(int argc, char** argv) {
    quorvel_app::entry::prepare_libraries();
    (void)quorvel_app::entry::remove_temporaries_on_ending_signals();
    const auto result = quorvel_gui::main(std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
    if (result) return 0;
    const std::string text = quorvel_app::entry::failure_line(*result.error());
    std::fputs(text.c_str(), stderr);
    return 1;
}
