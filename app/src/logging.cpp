/*
 * Sets up the program's log: a filter taken from the RUST_LOG environment variable and a sink on
 * standard output, coloured only where colour is wanted.
 */
#include "quorvel_app/logging.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <unistd.h>

#include "core_base/display.hpp"
#include "core_base/text.hpp"

namespace quorvel_app::logging {

core_base::log::Filter filter_for(std::optional<std::string_view> rust_log) {
    // Text that is not UTF-8 or does not parse falls back to the info level, as an unset variable
    // does.
    if (rust_log && core_base::text::is_utf8(*rust_log)) {
        if (auto parsed = core_base::log::Filter::parse(*rust_log)) return *parsed;
    }
    return core_base::log::Filter::level(core_base::log::Level::info);
}

core_base::log::Filter filter_from_env() {
    const char* value = std::getenv("RUST_LOG");
    return filter_for(value == nullptr ? std::nullopt : std::optional<std::string_view>(value));
}

void install() {
    const bool colour = core_base::display::colour_wanted_on(STDOUT_FILENO);
    spdlog::sink_ptr sink;
    if (colour) {
        // Whether to colour was settled above, so the sink is told not to decide again.
        sink = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(spdlog::color_mode::always);
    } else {
        sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    }
    sink->set_formatter(core_base::log::line_formatter(colour));
    core_base::log::install(sink, filter_from_env());
}

}  // namespace quorvel_app::logging
