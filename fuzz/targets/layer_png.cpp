// The grey PNG decoder of the archive kinds' layer images. Inputs of even size get
// their chunk checksums recomputed first, so that mutations reach the header and the
// pixel data instead of stopping at a checksum; odd-sized ones are taken as they are.
// A decoded image has the size its header states and its runs cover it exactly.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core_format/png.hpp"
#include "sliced_checks.hpp"

using namespace sliced_checks;

namespace {

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Rewrites the checksum of every whole chunk after the signature.
void fix_checksums(std::vector<std::uint8_t>& png) {
    std::size_t at = 8;
    while (at + 12 <= png.size()) {
        const std::uint64_t length = be32(png.data() + at);
        if (length > png.size() - at - 12) break;
        const auto crc = static_cast<std::uint32_t>(
            crc32(0L, png.data() + at + 4, static_cast<uInt>(length + 4)));
        std::uint8_t* out = png.data() + at + 8 + length;
        out[0] = static_cast<std::uint8_t>(crc >> 24);
        out[1] = static_cast<std::uint8_t>(crc >> 16);
        out[2] = static_cast<std::uint8_t>(crc >> 8);
        out[3] = static_cast<std::uint8_t>(crc);
        at += 12 + length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> png(data, data + size);
    if (size % 2 == 0) fix_checksums(png);

    auto shape = core_format::png::png_shape(png);
    auto runs = core_format::png::decode_grey(png);
    if (!shape) touch(shape.error());
    if (!runs) {
        touch(runs.error());
        return 0;
    }
    check(shape.has_value(), "a decoded image has a readable header");
    const std::uint64_t pixels = std::uint64_t{shape->width} * shape->height;
    check(pixels <= core_format::png::MAX_PIXELS, "a decoded image is within 2^28 pixels");
    check(total(*runs) == pixels, "the runs cover the image");
    expand(LayerRuns{*runs, shape->width, shape->height});
    return 0;
}
