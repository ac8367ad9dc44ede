// The SVGX layer decoder: a layer group's path data turned back into contours and
// drawn with hard edges. The first six bytes choose the panel (at most 2048 x 2048
// pixels) and its pixel pitch (0.01 to 2.56 mm); the rest is the group's text. The
// drawn layer comes over that panel and covers it exactly.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "format_svgx/reader.hpp"
#include "sliced_checks.hpp"

using namespace sliced_checks;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 6) return 0;
    format_svgx::reader::Panel panel;
    panel.width_px = 1 + (data[0] | (data[1] << 8)) % 2048;
    panel.height_px = 1 + (data[2] | (data[3] << 8)) % 2048;
    panel.pitch_x_mm = static_cast<float>(1 + data[4]) * 0.01F;
    panel.pitch_y_mm = static_cast<float>(1 + data[5]) * 0.01F;
    const std::string_view group(reinterpret_cast<const char*>(data + 6), size - 6);

    auto layer = format_svgx::reader::decode_group(group, panel);
    if (!layer) {
        touch(layer.error());
        return 0;
    }
    check(layer->width == panel.width_px && layer->height == panel.height_px, "the layer comes over the panel");
    check(total(layer->runs) == std::uint64_t{panel.width_px} * panel.height_px, "the runs cover the panel");
    expand(*layer);
    return 0;
}
