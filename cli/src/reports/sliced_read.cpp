/*
 * Prints what a sliced file holds, either for the whole file or for one layer. The helpers derive
 * what the file gives only indirectly: thicknesses from the tops of neighbouring layers, the
 * height of the stack, and the runs of layers whose exposure departs from the normal one. The text
 * of a file joins these with its header fields and the counts from decoding. Layers are indexed
 * from 0 in the file's list, while a Band numbers them from 1.
 */
#include "quorvel_cli/sliced_read.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "core_base/display.hpp"

namespace quorvel_cli::sliced_read {
namespace {

// A number in fixed notation with `digits` decimals; "NaN", "inf" and "-inf" for the
// values that have none.
std::string fixed(double v, int digits) {
    // Handled before fmt, which would write a NaN in lower case.
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    return fmt::format("{:.{}f}", v, digits);
}

// Which way the exposures of a run move. It stays Unset as long as all layers of the run share one
// exposure.
enum class Direction : std::uint8_t { Unset, Rising, Falling };

std::string layers_part(const Band& b) {
    if (b.from_layer == b.to_layer) return fmt::format("layer {}", b.from_layer);
    return fmt::format("layers {}-{}", b.from_layer, b.to_layer);
}

std::string exposure_part(const Band& b) {
    // A ramp has to move by more than the tolerance. Smaller differences fall through to "at",
    // with the exposure of the first layer standing for the run.
    if (b.to_exposure_s < b.from_exposure_s - EXPOSURE_TOLERANCE_S) {
        return "from " + fixed(b.from_exposure_s, 2) + " s down to " + fixed(b.to_exposure_s, 2) + " s";
    }
    if (b.to_exposure_s > b.from_exposure_s + EXPOSURE_TOLERANCE_S) {
        return "from " + fixed(b.from_exposure_s, 2) + " s up to " + fixed(b.to_exposure_s, 2) + " s";
    }
    return "at " + fixed(b.from_exposure_s, 2) + " s";
}

}  // namespace

// A layer is as thick as its top lies above the one under it, the first being measured from 0:
// tops of 0.05 and 0.15 give 0.05 and 0.10. Where the top is not above the one below, is NaN, or
// the index is past the end, the header's layer height is used instead.
float thickness_of(const SlicedFile& file, std::size_t index) {
    if (index >= file.layers.size()) return file.layer_height_mm;
    const float below = index == 0 ? 0.0F : file.layers[index - 1].z_mm;
    const float top = file.layers[index].z_mm;
    if (below < top) return top - below;
    return file.layer_height_mm;
}

// 16 steps give 15 greys, while 0, 1 and 2 steps all give 1. The test also keeps the unsigned
// subtraction from wrapping at 0.
std::uint32_t greys_of(const SlicedFile& file) { return file.grey_steps > 2 ? file.grey_steps - 1U : 1U; }

bool Extent::varying() const { return thickest - thinnest > VARYING_TOLERANCE_MM; }

Extent extent_of(const SlicedFile& file) {
    // The limits start crossed over, so the first usable thickness sets both. A file without
    // layers leaves them crossed; their difference is then negative and varying() is false.
    Extent e{.thinnest = std::numeric_limits<float>::max(), .thickest = 0.0F};
    for (std::size_t i = 0; i < file.layers.size(); ++i) {
        const float t = thickness_of(file, i);
        if (std::isnan(t)) continue;
        if (t < e.thinnest) e.thinnest = t;
        if (t > e.thickest) e.thickest = t;
    }
    return e;
}

// The top of the last layer is the height, unless it is zero, negative or NaN. Then the layer
// count times the header height stands in: 100 layers at 0.05 mm give 5 mm.
float stack_height(const SlicedFile& file) {
    if (!file.layers.empty() && file.layers.back().z_mm > 0.0F) return file.layers.back().z_mm;
    return static_cast<float>(file.layers.size()) * file.layer_height_mm;
}

// Collects the runs above the bottom layers whose exposure is not the normal one. With 5 bottom
// layers, a normal exposure of 2 s and the next layers at 5, 4, 3 and 2 s, the result is one band
// over layers 6 to 8, from 5 down to 3 s.
std::vector<Band> bands_of(const SlicedFile& file) {
    std::vector<Band> bands;
    const std::size_t count = file.layers.size();
    // Covers a file without layers as well, since any bottom count is at least 0.
    if (file.bottom_layers >= count) return bands;
    const float normal = file.exposure_s;
    Direction direction = Direction::Unset;  // of the last band
    for (std::size_t i = file.bottom_layers; i < count; ++i) {
        const float e = file.layers[i].exposure_s;
        const float z = file.layers[i].z_mm;
        // A layer with a zero, negative or NaN exposure counts as having none of its own. Skipping
        // a layer also ends the run, because the next one no longer follows on from to_layer.
        if (!(e > 0.0F && std::fabs(e - normal) > EXPOSURE_TOLERANCE_S)) continue;
        const auto n = static_cast<std::uint32_t>(i + 1);
        if (!bands.empty() && bands.back().to_layer == n - 1) {
            Band& last = bands.back();
            const float d = e - last.to_exposure_s;
            bool extends = false;
            if (std::fabs(d) > EXPOSURE_TOLERANCE_S) {
                // A run may turn into a ramp once and must then keep its direction. Exposures of
                // 4, 4 and 5 stay one rising band, while 3, 4 and 3.5 start a second band at the
                // third layer.
                extends = direction == Direction::Unset || (direction == Direction::Rising && d > 0.0F) ||
                          (direction == Direction::Falling && d < 0.0F);
                // Has to come before to_exposure_s is overwritten below, since it compares with
                // the previous layer.
                if (extends) direction = last.to_exposure_s > e ? Direction::Falling : Direction::Rising;
            } else {
                // An equal exposure continues only a run that is still flat. After a ramp it opens
                // a new band: 5, 4, 4 gives a band from 5 down to 4 and then one at 4.
                extends = direction == Direction::Unset;
            }
            if (extends) {
                last.to_layer = n;
                last.to_mm = z;
                last.to_exposure_s = e;
                continue;
            }
        }
        bands.push_back(
            Band{.from_layer = n, .to_layer = n, .from_mm = z, .to_mm = z, .from_exposure_s = e, .to_exposure_s = e});
        // The new band has no direction yet; keeping the old one would limit how it may continue.
        direction = Direction::Unset;
    }
    return bands;
}

// The label is padded to 14 columns so that the values line up. An empty label gives a
// continuation line under the value above, and a longer one pushes its value right instead of
// being cut.
std::string line(std::string_view label, std::string_view value) { return fmt::format("  {:<14}{}\n", label, value); }

std::string text(const Info& info) {
    const SlicedFile& f = info.file;
    std::string out;
    if (f.version) {
        out += line("format", fmt::format(".{} v{}", f.format, *f.version));
    } else {
        out += line("format", fmt::format(".{}", f.format));
    }
    // Header texts come from the file as they stand: shown escaped, so that none can
    // steer the terminal or forge a line of this report.
    if (f.machine) out += line("machine", core_base::display::shown(*f.machine));
    if (f.slicer) out += line("slicer", core_base::display::shown(*f.slicer));
    if (f.resin) out += line("resin", core_base::display::shown(*f.resin));
    if (f.display_mm) {
        out += line("panel", fmt::format("{} x {} px over {} x {} mm", f.width_px, f.height_px,
                                         fixed(f.display_mm->width, 2), fixed(f.display_mm->height, 2)));
    } else {
        out += line("panel", fmt::format("{} x {} px", f.width_px, f.height_px));
    }
    const Extent extent = extent_of(f);
    const std::string height = fixed(stack_height(f), 3);
    // Only a stack that varies shows its measured limits. Otherwise the header's layer height is
    // shown, which need not equal the measured thickness.
    if (extent.varying()) {
        out += line("layers", fmt::format("{}, {} to {} mm, {} mm tall", f.layers.size(), fixed(extent.thinnest, 4),
                                          fixed(extent.thickest, 4), height));
    } else {
        out += line("layers",
                    fmt::format("{} at {} mm, {} mm tall", f.layers.size(), fixed(f.layer_height_mm, 4), height));
    }
    out += line("exposure", fmt::format("{} s, {} s for the first {}", fixed(f.exposure_s, 2),
                                        fixed(f.bottom_exposure_s, 2), f.bottom_layers));
    const std::vector<Band> bands = bands_of(f);
    // At most BANDS_SHOWN runs get a line of their own, counted from the bottom of the stack; the
    // rest are only counted.
    for (std::size_t i = 0; i < bands.size() && i < BANDS_SHOWN; ++i) {
        const Band& b = bands[i];
        out += line("", fmt::format("{} {} ({} to {} mm)", layers_part(b), exposure_part(b), fixed(b.from_mm, 3),
                                    fixed(b.to_mm, 3)));
    }
    if (bands.size() > BANDS_SHOWN) {
        out += line("", fmt::format("and {} more runs of their own", bands.size() - BANDS_SHOWN));
    }
    out += line("greys", fmt::format("{}, {} of them in the masks", greys_of(f), info.greys_used));
    if (f.print_time_s) out += line("print time", fmt::format("{} s", *f.print_time_s));
    // This is the volume the file itself gives. "masks cure" below shows the separate figure held
    // in Info, so the two can be compared.
    if (f.volume_mm3) out += line("states", fixed(*f.volume_mm3, 1) + " mm^3 of resin");
    out += line("stack", fmt::format("{} layers decoded, every pixel of the panel covered", info.layers_decoded));
    out += line("lit pixels", fmt::format("{} over the stack", info.lit_px));
    if (info.cured_mm3) out += line("masks cure", fixed(*info.cured_mm3, 1) + " mm^3");
    return out;
}

std::string text(const Layer& layer) {
    // A panel of no pixels gives 0 instead of a division by zero. The count becomes a double
    // before it is multiplied, so a large one cannot overflow; 1 lit pixel of 4 gives 25.
    const double share =
        layer.panel_px == 0 ? 0.0 : static_cast<double>(layer.lit_px) * 100.0 / static_cast<double>(layer.panel_px);
    std::string out;
    out += line("layer", fmt::format("{} of {}", layer.layer, layer.of));
    out += line("top", fixed(layer.z_mm, 3) + " mm above the plate, " + fixed(layer.thickness_mm, 4) + " mm thick");
    out += line("exposure", fixed(layer.exposure_s, 2) + " s");
    out += line("lit pixels", fmt::format("{} of {} ({} %)", layer.lit_px, layer.panel_px, fixed(share, 2)));
    return out;
}

}  // namespace quorvel_cli::sliced_read
