// The vertical line segments of CXDLP version 3 layers. The first four bytes choose
// the panel (up to the 16384 x 8192 the fields can address); the rest is the segment
// list. A decoded layer covers its panel exactly; on panels of up to 2^20 pixels it
// matches segments painted one by one in file order, and encoding it again decodes to
// the same pixels.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "format_creality/v3/lines.hpp"
#include "sliced_checks.hpp"

using namespace sliced_checks;
namespace lines = format_creality::v3::lines;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const std::uint32_t width = 1 + (data[0] | (data[1] << 8)) % lines::MAX_WIDTH;
    const std::uint32_t height = 1 + (data[2] | (data[3] << 8)) % lines::MAX_HEIGHT;
    const std::span<const std::uint8_t> bytes(data + 4, size - 4);

    auto runs = lines::decode(bytes, width, height);
    if (!runs) {
        touch(runs.error());
        return 0;
    }
    const std::uint64_t pixels = std::uint64_t{width} * height;
    check(total(*runs) == pixels, "the runs cover the panel");
    if (pixels > MASK_LIMIT) return 0;

    const LayerRuns layer{*runs, width, height};
    const auto mask = layer.to_mask();
    std::vector<std::uint8_t> painted(pixels, 0);
    for (std::size_t k = 0; k + lines::SEGMENT_SIZE <= bytes.size(); k += lines::SEGMENT_SIZE) {
        const auto s = lines::unpack(bytes.subspan(k).first<lines::SEGMENT_SIZE>());
        for (std::uint32_t y = s.y0; y <= s.y1; ++y) painted[std::size_t{y} * width + s.x] = s.grey;
    }
    check(mask.pixels == painted, "the layer is the segments painted in order");

    auto encoded = lines::EncodedLayer::encode(layer);
    check(encoded.has_value(), "a panel within the fields encodes");
    auto again = lines::decode(encoded->bytes, width, height);
    check(again.has_value(), "encoded segments decode");
    check(LayerRuns{*again, width, height}.to_mask().pixels == painted, "encoding the layer keeps the pixels");
    return 0;
}
