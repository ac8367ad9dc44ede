// The GOO layer chunks. The first four bytes choose a panel of at most 1024 x 1024
// pixels; the rest is the layer data. A decoded layer expands to a mask, and encoding
// its runs again decodes to the same pixels.

#include <cstddef>
#include <cstdint>
#include <span>

#include "format_goo/rle.hpp"
#include "sliced_checks.hpp"

using namespace sliced_checks;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const std::uint32_t width = 1 + (data[0] | (data[1] << 8)) % 1024;
    const std::uint32_t height = 1 + (data[2] | (data[3] << 8)) % 1024;
    const std::span<const std::uint8_t> bytes(data + 4, size - 4);

    auto runs = format_goo::rle::decode(bytes);
    if (!runs) {
        touch(runs.error());
        return 0;
    }
    check(runs->size() <= bytes.size(), "each chunk gives one run");
    for (const Run& r : *runs) check(r.length > 0, "a chunk is never empty");
    const LayerRuns layer{*runs, width, height};
    expand(layer);

    const auto encoded = format_goo::rle::EncodedLayer::encode(layer);
    check(encoded.checksum == format_goo::rle::checksum_of(encoded.data), "the checksum is of the data");
    auto again = format_goo::rle::decode(encoded.data);
    check(again.has_value(), "encoded runs decode");
    check(merged(*again) == merged(*runs), "encoding the decoded runs keeps the pixels");
    return 0;
}
