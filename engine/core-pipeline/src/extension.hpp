#pragma once
// The extension of a path's last component, shared by the output-kind and reader
// lookups.

#include <filesystem>
#include <optional>
#include <string>

namespace core_pipeline::detail {

// The bytes after the last dot of the path's last component; none when there is no
// file name ("dir/"), the name is "." or "..", it has no dot, or its only dot is its
// first character (".ctb"). "a." gives the empty text.
[[nodiscard]] inline std::optional<std::string> extension_of(const std::filesystem::path& path) {
    const std::string name = path.filename().native();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

}  // namespace core_pipeline::detail
