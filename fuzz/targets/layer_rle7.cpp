// The RLE7 decoder of CTB and CXDLP v4 layers on arbitrary records. The first four
// bytes choose a panel of at most 1024 x 1024 pixels to lay the runs over (the
// readers check theirs); the rest is the layer data. A decoded layer expands to a
// mask, and encoding its runs again decodes to the same pixels.

#include <cstddef>
#include <cstdint>
#include <span>

#include "core_format/rle7.hpp"
#include "sliced_checks.hpp"

using namespace sliced_checks;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const std::uint32_t width = 1 + (data[0] | (data[1] << 8)) % 1024;
    const std::uint32_t height = 1 + (data[2] | (data[3] << 8)) % 1024;
    const std::span<const std::uint8_t> records(data + 4, size - 4);

    auto runs = core_format::rle7::decode_rle7(records);
    if (!runs) {
        touch(runs.error());
        return 0;
    }
    check(runs->size() <= records.size(), "each record gives one run");
    const LayerRuns layer{*runs, width, height};
    expand(layer);

    const auto encoded = core_format::rle7::Rle7Layer::encode(layer);
    auto again = core_format::rle7::decode_rle7(encoded.data);
    check(again.has_value(), "encoded runs decode");
    check(merged(*again) == merged(*runs), "encoding the decoded runs keeps the pixels");
    return 0;
}
