#include "format_sl1/name.hpp"

#include <cstdint>

#include "core_base/text.hpp"

namespace format_sl1::name {

namespace {

bool allowed(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

}  // namespace

std::string safe_component(std::string_view job_dir) {
    // Invalid sequences become U+FFFD first, so that each one turns into one "_".
    const std::string text = core_base::text::lossy_utf8(job_dir);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(text[i]);
        if (b < 0x80) {
            out += allowed(text[i]) ? text[i] : '_';
            continue;
        }
        // One "_" for the whole multi-byte character: skip its continuation bytes.
        out += '_';
        while (i + 1 < text.size() && (static_cast<std::uint8_t>(text[i + 1]) & 0xC0U) == 0x80U) ++i;
    }
    if (out.empty()) return std::string(DEFAULT_JOB_DIR);
    if (out.front() == '.') out.front() = '_';
    return out;
}

}  // namespace format_sl1::name
