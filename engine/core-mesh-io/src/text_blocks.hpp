#pragma once
// Helpers of the text readers that parse a file held in memory in parallel blocks:
// reading the rest of a source into memory, and cutting a text into blocks at line
// starts.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core_base/error.hpp"
#include "core_base/stream.hpp"

namespace core_mesh_io::text_blocks {

// Appends the source from its position to `out` until `out` holds `limit` bytes or
// the source ends. Gives the read error that stopped it early, if one did; `out` then
// holds what was read before it. Interrupted reads are retried.
inline std::optional<core_base::error::IoError> read_rest(core_base::stream::ReadSeek& source, std::string& out,
                                                          std::size_t limit) {
    std::array<std::uint8_t, 65536> chunk{};
    while (out.size() < limit) {
        const std::size_t want = std::min(chunk.size(), limit - out.size());
        auto n = source.read(std::span(chunk.data(), want));
        if (!n) {
            if (n.error().kind() == core_base::error::IoError::Kind::Os &&
                n.error().code() == std::errc::interrupted) {
                continue;
            }
            return n.error();
        }
        if (*n == 0) break;
        out.append(reinterpret_cast<const char*>(chunk.data()), *n);
    }
    return std::nullopt;
}

// Block starts for text[first, limit): `first`, then the first line start at or after
// each further multiple of `block_bytes` (at least 1) that lies before `limit`, then
// `limit` itself.
inline std::vector<std::size_t> block_starts(std::string_view text, std::size_t first, std::size_t limit,
                                             std::size_t block_bytes) {
    std::vector<std::size_t> starts{first};
    for (std::size_t at = first + block_bytes; at < limit; at += block_bytes) {
        const std::size_t feed = text.find('\n', at - 1);
        if (feed == std::string_view::npos || feed + 1 >= limit) break;
        if (feed + 1 > starts.back()) starts.push_back(feed + 1);
    }
    starts.push_back(limit);
    return starts;
}

}  // namespace core_mesh_io::text_blocks
