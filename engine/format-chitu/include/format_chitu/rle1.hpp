#pragma once
// The layer code of CBDDLP and PHOTON: every layer as 8 anti-aliasing bit-plane
// passes, each a 1-bit run-length stream.
//
// Pass k lights the pixels whose grey is at least its threshold: 255 for pass 0,
// 32 × k − 1 for k = 1 … 7 (31, 63, … 223). A pass is a run of bytes, each at most
// 125 pixels: an unlit piece is its length (1 to 125), a lit piece 0x80 + its length
// (0x81 to 0xFD). A pixel lit in c passes reads back as grey 32 × c − 1 (0 for none),
// so a grey g decodes to the largest of 0, 31, 63, … 255 not above g.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "core_format/error.hpp"
#include "core_raster/runs.hpp"

namespace format_chitu::rle1 {

inline constexpr std::uint32_t PASSES = 8;
// The longest piece one byte holds.
inline constexpr std::uint32_t MAX_PIECE = 125;

// The lowest grey pass k lights.
[[nodiscard]] constexpr std::uint8_t threshold(std::uint32_t k) { return static_cast<std::uint8_t>(32 * k - 1); }

struct EncodedPasses {
    std::vector<std::vector<std::uint8_t>> passes;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    // Always 8 passes; one walk over the runs per pass. Cannot fail.
    [[nodiscard]] static EncodedPasses encode(const core_raster::runs::LayerRuns& layer);

    friend bool operator==(const EncodedPasses&, const EncodedPasses&) = default;
};

// The greys of `pixel_count` pixels lit by the passes, as runs with equal neighbours
// merged. A byte whose pixels run past the pixel count fails with `MalformedRun` at
// its index within its pass; pixels after a pass's last byte stay unlit in it. Time
// and memory grow with the passes' bytes, not with the pixel count.
[[nodiscard]] std::expected<std::vector<core_raster::runs::Run>, core_format::error::FormatError> decode_passes(
    std::span<const std::vector<std::uint8_t>> passes, std::uint32_t pixel_count);

}  // namespace format_chitu::rle1
