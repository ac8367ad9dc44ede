#pragma once
// PNG images of the archive-based kinds: 8-bit grey layer images, their decoder, RGB
// preview pictures and the reading of an image's size.
//
// Written images are not interlaced and carry IHDR, IDAT and IEND only. Layer images
// favour speed (a single-pass run-length deflate) and are built row by row straight
// from the runs, never through a full-panel mask; previews use deflate level 6. Both
// use adaptive row filtering: each row gets the standard filter whose output has the
// smallest sum of absolute values (bytes read as signed), the lowest filter number
// on a tie.
//
// The decoder takes untrusted bytes: sizes are checked before anything of that size
// is allocated, and a layer holds at most 2^28 pixels. An image whose compressed data
// could not inflate to one byte per pixel (deflate expands at most 1032-fold) is
// refused as cut short, so a few bytes cannot make the decoder allocate or walk rows
// of a huge claimed size.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "core_format/error.hpp"
#include "core_raster/runs.hpp"
#include "core_thumbnail/image.hpp"

namespace core_format::png {

// The most pixels a decoded layer image may have.
inline constexpr std::uint64_t MAX_PIXELS = 268435456;

struct Shape {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    friend bool operator==(const Shape&, const Shape&) = default;
};

// An 8-bit greyscale PNG of the layer's width and height, rows encoded straight from
// the runs (missing pixels read 0, runs past the panel are ignored). A size PNG cannot
// hold fails with `Encoding` ("a layer image", the encoder's message).
[[nodiscard]] std::expected<std::vector<std::uint8_t>, error::FormatError> encode_grey(
    const core_raster::runs::LayerRuns& layer);

// An 8-bit RGB PNG of the picture. A failure is `Encoding` ("a preview", the encoder's
// message).
[[nodiscard]] std::expected<std::vector<std::uint8_t>, error::FormatError> encode_colour(
    const core_thumbnail::image::Thumbnail& picture);

// The pixels of an 8-bit grey PNG as runs in row-major order, equal pixels merged
// across row ends; the caller pairs them with the size from `png_shape` or its file's
// header. Fails with `Encoding` ("a layer image", ...) for a damaged image or one that
// is not eight-bit grey, and with `PanelTooLarge` for more than 2^28 pixels.
[[nodiscard]] std::expected<std::vector<core_raster::runs::Run>, error::FormatError> decode_grey(
    std::span<const std::uint8_t> png);

// The image's width and height from its header alone; fails as `decode_grey` does for
// a damaged header or more than 2^28 pixels.
[[nodiscard]] std::expected<Shape, error::FormatError> png_shape(std::span<const std::uint8_t> png);

}  // namespace core_format::png
