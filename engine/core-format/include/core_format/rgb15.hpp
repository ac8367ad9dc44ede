#pragma once
// RGB15 previews: RGB565 run-length pictures in 16-bit little-endian words, and the
// 32-byte preview block header in front of them.
//
//   single pixel   colour with bit 5 cleared
//   run            colour with bit 5 set, then 0x3000 + (count − 1), count 3 to 4095
//
// Bit 5 (green's lowest bit) is the run flag, so every written colour loses it.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "core_format/error.hpp"
#include "core_format/ser.hpp"
#include "core_thumbnail/image.hpp"

namespace core_format::rgb15 {

// The longest run one record holds.
inline constexpr std::uint32_t MAX_RUN = 4095;
// The size of the block header that `write_preview` puts in front of the run data.
inline constexpr std::uint32_t BLOCK_HEADER_SIZE = 32;

// RGB565 of one pixel: red's top 5 bits in 11–15, green's top 6 in 5–10, blue's top
// 5 in 0–4.
[[nodiscard]] constexpr std::uint16_t rgb565(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return static_cast<std::uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

// The run stream of a picture given as RGB bytes, 3 per pixel, row-major (a trailing
// partial pixel is ignored). No pixels give no bytes. Cannot fail.
[[nodiscard]] std::vector<std::uint8_t> encode_rgb15(std::span<const std::uint8_t> rgb);
[[nodiscard]] std::vector<std::uint8_t> encode_rgb15(std::span<const core_thumbnail::image::Rgb> pixels);

// Writes one preview block at the stream's current position P: width, height, P + 32,
// the run data's length (u32 little-endian each), 16 zero bytes, then the run data,
// every byte counted in `out`. Returns P for the caller's header. A position or length
// that does not fit its u32 field fails with `error::past_32bit_offsets()` before
// anything is written.
std::expected<std::uint32_t, error::FormatError> write_preview(ser::Fields& out, std::uint32_t width,
                                                               std::uint32_t height,
                                                               std::span<const std::uint8_t> rgb);
std::expected<std::uint32_t, error::FormatError> write_preview(ser::Fields& out,
                                                               const core_thumbnail::image::Thumbnail& picture);

}  // namespace core_format::rgb15
