#pragma once
// The layer runs of the Photon Workshop family. Each run carries a 4-bit colour code
// (grey >> 4):
//
//   codes 0 and 15   two bytes, big-endian: code × 4096 + length    length up to 4095
//   codes 1 to 14    one byte: code × 16 + length                   length up to 15
//
// so a first byte from 0x10 to 0xEF is a whole run and any other first byte starts a
// two-byte run. Longer runs are written in pieces. Reading gives code × 17 as grey.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "core_format/error.hpp"
#include "core_raster/runs.hpp"

namespace format_anycubic::rle {

// The longest piece of a two-byte run (codes 0 and 15) and of a one-byte run.
inline constexpr std::uint32_t MAX_LONG_PIECE = 4095;
inline constexpr std::uint32_t MAX_SHORT_PIECE = 15;

// The colour code a grey is written with.
[[nodiscard]] constexpr std::uint8_t code_of(std::uint8_t grey) { return static_cast<std::uint8_t>(grey >> 4); }
// The grey a reader gives a colour code: 0, 17, ..., 255.
[[nodiscard]] constexpr std::uint8_t grey_of(std::uint8_t code) { return static_cast<std::uint8_t>((code & 0x0F) * 17); }

struct EncodedLayer {
    std::vector<std::uint8_t> data;
    // The mask's size, copied from the runs.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Pixels whose colour code is not 0 (counted here, on the worker thread, so
    // that the sink need not decode anything).
    std::uint64_t lit_pixels = 0;

    // One pass over the runs: neighbouring runs of the same colour code merge, runs
    // of length 0 write nothing. Cannot fail.
    [[nodiscard]] static EncodedLayer encode(const core_raster::runs::LayerRuns& layer);

    friend bool operator==(const EncodedLayer&, const EncodedLayer&) = default;
};

// Appends `length` pixels of colour code `code` (0 to 15) in as many pieces as it
// takes; nothing for length 0.
void emit_run(std::vector<std::uint8_t>& out, std::uint8_t code, std::uint64_t length);

// The runs in byte order, one per piece, unmerged (length-0 runs are kept). A
// two-byte run cut short by the end of the data fails with `MalformedRun` at its
// first byte. Nothing is checked against a panel size.
[[nodiscard]] std::expected<std::vector<core_raster::runs::Run>, core_format::error::FormatError> decode(
    std::span<const std::uint8_t> data);

}  // namespace format_anycubic::rle
