#pragma once
// Helpers shared by the fuzz targets: the input as bytes or text, and the split of one
// input into several files.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quorvel_fuzz {

// The line that separates the files of a multi-file input ("a\n--8<--\nb").
inline constexpr std::string_view SEPARATOR = "\n--8<--\n";

inline std::span<const std::uint8_t> bytes(const std::uint8_t* data, std::size_t size) {
    return {data, size};
}

inline std::string_view text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The input cut at each SEPARATOR into at most `max_parts` pieces; the last piece
// keeps any further separators.
inline std::vector<std::span<const std::uint8_t>> split(std::span<const std::uint8_t> input, std::size_t max_parts) {
    std::vector<std::span<const std::uint8_t>> parts;
    std::string_view rest = text(input);
    while (parts.size() + 1 < max_parts) {
        const auto at = rest.find(SEPARATOR);
        if (at == std::string_view::npos) {
            break;
        }
        parts.emplace_back(reinterpret_cast<const std::uint8_t*>(rest.data()), at);
        rest.remove_prefix(at + SEPARATOR.size());
    }
    parts.emplace_back(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size());
    return parts;
}

}  // namespace quorvel_fuzz
