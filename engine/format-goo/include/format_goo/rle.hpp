#pragma once
// GOO layer data: grey runs as chunks whose first byte carries a two-bit kind in
// bits 7 and 6.
//
//   00ccllll [..]          grey 0, length
//   01ccllll gggggggg [..] grey g, length
//   11ccllll [..]          grey 255, length
//   10sndddd [nnnnnnnn]    the previous grey plus d (minus d when s is set); length 1,
//                          or the next byte when n is set
//
// In the value chunks `cc` is the size class of the length: its low four bits sit in
// `llll` and class 1, 2 or 3 appends 1, 2 or 3 more bytes (length >> 4, >> 12, >> 20,
// highest first). The previous grey starts at 0 for every layer. A layer carries a
// one-byte checksum beside its data: the complement of the byte sum.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "core_format/error.hpp"
#include "core_raster/runs.hpp"

namespace format_goo::rle {

// The longest length one value chunk holds; longer runs take several chunks.
inline constexpr std::uint32_t MAX_CHUNK_LENGTH = 0x0FFF'FFFF;

// One layer in the file's encoding.
struct EncodedLayer {
    std::vector<std::uint8_t> data;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The complement of the sum of `data` modulo 256 (0xFF for no data).
    std::uint8_t checksum = 0xFF;

    // One pass over the runs; runs of length 0 are skipped. Cannot fail.
    [[nodiscard]] static EncodedLayer encode(const core_raster::runs::LayerRuns& layer);

    friend bool operator==(const EncodedLayer&, const EncodedLayer&) = default;
};

// The complement of the byte sum of `data`, modulo 256.
[[nodiscard]] std::uint8_t checksum_of(std::span<const std::uint8_t> data);

// The runs of a layer's data, one per chunk in chunk order. A chunk cut short by the
// end of the data, a length of 0, or a step that leaves 0..255 fails with
// `MalformedRun` at the chunk's first byte. The checksum is not part of `data` and is
// not checked; nothing is compared with a panel size.
[[nodiscard]] std::expected<std::vector<core_raster::runs::Run>, core_format::error::FormatError> decode(
    std::span<const std::uint8_t> data);

}  // namespace format_goo::rle
