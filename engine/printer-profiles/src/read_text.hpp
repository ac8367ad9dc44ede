#pragma once
// Reading a whole profile file as UTF-8 text, shared by the store and the loaders.

#include <expected>
#include <filesystem>
#include <string>

#include "core_base/error.hpp"
#include "core_base/stream.hpp"
#include "core_base/text.hpp"

namespace printer_profiles::detail {

// The file's bytes as text; bytes that are not UTF-8 fail like an unreadable file.
inline std::expected<std::string, core_base::error::IoError> read_text(const std::filesystem::path& path) {
    auto bytes = core_base::stream::read_file(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    std::string text(bytes->begin(), bytes->end());
    if (!core_base::text::is_utf8(text)) {
        return std::unexpected(
            core_base::error::IoError(core_base::error::IoError::Kind::Other, "stream did not contain valid UTF-8"));
    }
    return text;
}

}  // namespace printer_profiles::detail
