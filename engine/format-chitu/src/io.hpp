#pragma once
// Stream steps the ChiTu writers share: seeking the output and taking its position as
// a 32-bit offset.

#include <cstdint>
#include <expected>

#include "core_format/error.hpp"
#include "core_format/ser.hpp"

namespace format_chitu::io {

using core_format::error::FormatError;

inline std::expected<void, FormatError> seek(core_format::ser::Fields& out, std::uint64_t position) {
    if (auto r = out.stream().seek(static_cast<std::int64_t>(position), core_format::ser::Whence::Start); !r) {
        return std::unexpected(FormatError(r.error()));
    }
    return {};
}

// The output's position as a u32 offset field, or the 4 GiB error.
inline std::expected<std::uint32_t, FormatError> offset_here(core_format::ser::Fields& out) {
    auto p = out.position();
    if (!p) return std::unexpected(p.error());
    return core_format::error::to_u32_offset(*p);
}

inline std::expected<void, FormatError> flush(core_format::ser::Fields& out) {
    if (auto r = out.stream().flush(); !r) return std::unexpected(FormatError(r.error()));
    return {};
}

}  // namespace format_chitu::io
