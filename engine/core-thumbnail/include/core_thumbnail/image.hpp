#pragma once
// The small RGB pictures that sliced files carry as previews and that the desktop
// keeps for its recent files. One picture is rendered per plate; every writer fits
// that picture to each preview size its format stores.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace core_thumbnail::image {

// One colour: red, green, blue, in that order, 8 bits each.
struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;

    friend constexpr bool operator==(const Rgb&, const Rgb&) = default;
};

static_assert(sizeof(Rgb) == 3, "pixels are packed RGB triples");

struct Thumbnail {
    // Row-major from the top-left pixel, width × height entries.
    std::vector<Rgb> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    // A width × height picture whose every pixel is the colour.
    [[nodiscard]] static Thumbnail filled(std::uint32_t width, std::uint32_t height, Rgb colour);

    // The pixel at column x, row y (both below the picture's size).
    [[nodiscard]] Rgb at(std::uint32_t x, std::uint32_t y) const {
        return pixels[static_cast<std::size_t>(y) * width + x];
    }

    // A picture of exactly width × height: this one scaled by the largest factor
    // that fits, centred with the margins rounded down, on the background. Scaling
    // is a box filter, so enlarging repeats pixels and shrinking averages blocks
    // (channel sums divided by the block size, rounded down). An empty source or
    // target gives the bare background.
    [[nodiscard]] Thumbnail fitted_to(std::uint32_t width, std::uint32_t height,
                                      Rgb background) const;

    friend bool operator==(const Thumbnail&, const Thumbnail&) = default;
};

}  // namespace core_thumbnail::image
