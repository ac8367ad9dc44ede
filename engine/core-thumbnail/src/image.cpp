/*
 * Builds solid pictures and resamples one picture into another size. Fitting starts from a solid
 * background, picks one scale for both axes, and writes each covered pixel as the average of a
 * source block. The two helpers keep fitted sizes within the target and blocks within the source,
 * which the unsigned margins and pixel indexing depend on.
 */
#include "core_thumbnail/image.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace core_thumbnail::image {

namespace {

// Rounds a non-negative size to the nearest integer, halves away from zero, capped
// at the target size, and never below 1.
std::uint64_t fitted_size(std::uint32_t source, double scale, std::uint32_t target) {
    const double rounded = std::round(static_cast<double>(source) * scale);
    // The cap is tested in double, before the conversion to an integer. A target of 0 would still
    // yield 1, so callers must rule it out first.
    std::uint64_t size = rounded >= static_cast<double>(target) ? target : static_cast<std::uint64_t>(rounded);
    return std::max<std::uint64_t>(size, 1);
}

// The source span [first, last) that fitted index i of `fitted` covers, out of
// `source` entries: at least one entry, never past the source.
struct Span {
    std::uint64_t first;
    std::uint64_t last;
};

// Needs i < fitted. Shrinking 512 to 125, index 62 covers [253, 258); enlarging 2 to 5, indices 0
// to 2 get [0, 1) and 3 to 4 get [1, 2).
Span block(std::uint64_t source, std::uint64_t i, std::uint64_t fitted) {
    const std::uint64_t first = source * i / fitted;
    const std::uint64_t last = std::min(std::max(source * (i + 1) / fitted, first + 1), source);
    return {first, last};
}

}  // namespace

Thumbnail Thumbnail::filled(std::uint32_t width, std::uint32_t height, Rgb colour) {
    Thumbnail picture;
    picture.width = width;
    picture.height = height;
    // Widening one factor first keeps the product from wrapping at 32 bits.
    picture.pixels.assign(static_cast<std::size_t>(width) * height, colour);
    return picture;
}

Thumbnail Thumbnail::fitted_to(std::uint32_t target_width, std::uint32_t target_height, Rgb background) const {
    Thumbnail out = filled(target_width, target_height, background);
    // A zero source would divide by zero below, and a zero target would make the margin
    // subtraction wrap.
    if (width == 0 || height == 0 || target_width == 0 || target_height == 0) {
        return out;
    }

    // For 512 × 512 into 200 × 125 the ratios are about 0.39 and 0.244; the smaller gives 125 ×
    // 125.
    const double scale = std::min(static_cast<double>(target_width) / static_cast<double>(width),
                                  static_cast<double>(target_height) / static_cast<double>(height));
    const std::uint64_t fitted_width = fitted_size(width, scale, target_width);
    const std::uint64_t fitted_height = fitted_size(height, scale, target_height);
    const std::uint64_t left = (target_width - fitted_width) / 2;
    const std::uint64_t top = (target_height - fitted_height) / 2;

    for (std::uint64_t y = 0; y < fitted_height; ++y) {
        const Span rows = block(height, y, fitted_height);
        for (std::uint64_t x = 0; x < fitted_width; ++x) {
            const Span cols = block(width, x, fitted_width);
            std::array<std::uint64_t, 3> sum{};
            for (std::uint64_t r = rows.first; r < rows.last; ++r) {
                const std::size_t row = static_cast<std::size_t>(r * width);
                for (std::uint64_t c = cols.first; c < cols.last; ++c) {
                    const Rgb p = pixels[row + static_cast<std::size_t>(c)];
                    sum[0] += p.r;
                    sum[1] += p.g;
                    sum[2] += p.b;
                }
            }
            // Never zero, since each span holds at least one entry.
            const std::uint64_t count = (rows.last - rows.first) * (cols.last - cols.first);
            out.pixels[static_cast<std::size_t>((top + y) * target_width + left + x)] = Rgb{
                static_cast<std::uint8_t>(sum[0] / count),
                static_cast<std::uint8_t>(sum[1] / count),
                static_cast<std::uint8_t>(sum[2] / count),
            };
        }
    }
    return out;
}

}  // namespace core_thumbnail::image
