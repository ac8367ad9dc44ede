#pragma once
// Structured logging: spdlog loggers named by module path ("core_mesh_io::stl"),
// filtered by directives in the usual syntax ("info", "core_mesh_io=debug,warn").
// The program chooses the sink (standard error for the command line).

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core_base::log {

using Level = spdlog::level::level_enum;

class Filter {
public:
    // Comma-separated items, each a level word or `target=level` (a bare target lets
    // every level of it through). One bad item refuses the whole text.
    static std::optional<Filter> parse(std::string_view text);
    static Filter level(Level level);

    // The least severe level that passes for a target: the directive with the longest
    // matching target prefix wins, else the bare level, else nothing passes.
    [[nodiscard]] Level level_for(std::string_view target) const;
    // The most verbose level any directive lets through.
    [[nodiscard]] Level most_verbose() const;

private:
    std::optional<Level> default_;
    std::vector<std::pair<std::string, Level>> targets_;
};

// The filter of the RUST_LOG variable when it is set, valid UTF-8 and accepted.
std::optional<Filter> filter_from_env();

// The logger of a module path; created on first use with the installed sink and filter.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

// Routes every logger (existing and future) to `sink`, filtered by `filter`.
void install(spdlog::sink_ptr sink, Filter filter);

// The line format of the programs: UTC time with fractional seconds and "Z", the
// level in capitals, the target, ": " and the message.
std::unique_ptr<spdlog::formatter> line_formatter(bool colour);

// Keeps every event for tests to inspect.
class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    struct Record {
        std::string target;
        Level level;
        std::string message;
    };
    std::vector<Record> records();
    void clear();

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

private:
    std::vector<Record> records_;
};

}  // namespace core_base::log
