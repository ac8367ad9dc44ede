#pragma once
// RLE7: grey layers as 7-bit run-length records, back to back with no header.
//
//   0vvvvvvv                                     one pixel of value v
//   1vvvvvvv 0lllllll                            v, length up to 0x7F
//   1vvvvvvv 10llllll llllllll                   v, length up to 0x3FFF
//   1vvvvvvv 110lllll llllllll llllllll          v, length up to 0x1FFFFF
//   1vvvvvvv 1110llll llllllll llllllll llllllll v, length up to 0x0FFFFFFF
//
// Lengths are written high byte first in their shortest form; a length byte that
// starts with 1111 is invalid. The value is grey >> 1 when written; reading turns
// v back into grey 0 for v = 0 and (v << 1) | 1 otherwise.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "core_format/error.hpp"
#include "core_raster/runs.hpp"

namespace core_format::rle7 {

// The longest run one record holds; longer runs are split into several records.
inline constexpr std::uint32_t MAX_RECORD_LENGTH = 0x0FFF'FFFF;

struct Rle7Layer {
    std::vector<std::uint8_t> data;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    // One pass over the runs: runs whose greys share their top seven bits merge into
    // one record. An empty run list gives empty data. Cannot fail.
    [[nodiscard]] static Rle7Layer encode(const core_raster::runs::LayerRuns& layer);

    friend bool operator==(const Rle7Layer&, const Rle7Layer&) = default;
};

// Appends the records of `length` pixels of the 7-bit value `v` (nothing for 0).
void emit_run(std::vector<std::uint8_t>& out, std::uint8_t v, std::uint64_t length);

// The grey a reader gives the 7-bit value v: 0 for 0, else (v << 1) | 1.
[[nodiscard]] constexpr std::uint8_t grey_of(std::uint8_t v) {
    return v == 0 ? std::uint8_t{0} : static_cast<std::uint8_t>((v << 1) | 1);
}

// The runs in record order, one per record, unmerged (length-0 runs are kept). A
// record cut short by the end of the data or with an invalid length byte fails with
// `MalformedRun` at the record's first byte. Nothing is checked against a panel size.
[[nodiscard]] std::expected<std::vector<core_raster::runs::Run>, error::FormatError> decode_rle7(
    std::span<const std::uint8_t> data);

}  // namespace core_format::rle7
