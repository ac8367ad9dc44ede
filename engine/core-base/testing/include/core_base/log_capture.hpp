#pragma once
// Routes the program's log into a capturing sink while alive, then back to standard
// error with the filter of RUST_LOG (info when unset), as a test that checks its
// warnings needs.

#include <spdlog/sinks/stdout_sinks.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core_base/log.hpp"

namespace core_base::testing {

class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<core_base::log::CaptureSink>()) {
        core_base::log::install(sink_, core_base::log::Filter::level(core_base::log::Level::debug));
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    ~LogCapture() {
        auto standard = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        standard->set_formatter(core_base::log::line_formatter(false));
        core_base::log::install(standard, core_base::log::filter_from_env().value_or(
                                              core_base::log::Filter::level(core_base::log::Level::info)));
    }

    // Every record logged so far, in order.
    [[nodiscard]] std::vector<core_base::log::CaptureSink::Record> records() const { return sink_->records(); }

    // The messages of the warnings logged under `target`, in order.
    [[nodiscard]] std::vector<std::string> warnings(std::string_view target) const {
        std::vector<std::string> out;
        for (const auto& r : sink_->records()) {
            if (r.target == target && r.level == core_base::log::Level::warn) out.push_back(r.message);
        }
        return out;
    }

private:
    std::shared_ptr<core_base::log::CaptureSink> sink_;
};

}  // namespace core_base::testing
