/*
 * Words the findings of the raster stage as indented report lines. RasterReport::text writes the
 * whole block, from the panel to the clipped layers, and leaves the risk lines to write_risks.
 * That function appends to a string its caller owns, so the estimate report uses it for the same
 * lines. Counts of zero and findings that are not there leave no line.
 */
#include "quorvel_cli/raster_report.hpp"

#include <fmt/format.h>

#include "core_analysis/pull.hpp"
#include "core_base/number.hpp"
#include "core_base/text.hpp"

namespace quorvel_cli::raster_report {

using core_analysis::stack::Kind;
using core_analysis::stack::Risk;
using core_base::number::text;

std::string shading(const core_raster::rasterizer::RasterSettings& raster) {
    // Hard edges win: the grey levels, floor and blur are then left out of the text, whatever they
    // are set to.
    if (raster.hard_edges) return "binary, no intermediate grey";
    std::string out = "coverage, exact pixel area, ";
    // Zero levels means no reduction, not no greys. With 4 levels, a floor of 30 and a blur of 2
    // the result is "coverage, exact pixel area, 4 greys down to 30, blurred 2 px".
    if (raster.grey_levels == 0) {
        out += "all 255 greys";
    } else {
        out += fmt::format("{} greys", static_cast<unsigned>(raster.grey_levels));
    }
    if (raster.grey_floor != 0) out += fmt::format(" down to {}", static_cast<unsigned>(raster.grey_floor));
    if (raster.blur_px != 0) out += fmt::format(", blurred {} px", static_cast<unsigned>(raster.blur_px));
    return out;
}

// Gives a fragment without layer or position, which write_risks puts around it. Which fields of
// the risk are read depends on its kind.
std::string describe(const Risk& risk) {
    // There is no default case, so a compiler that warns about unhandled enumerators points here
    // when a kind is added. The empty return after the switch serves a value outside the
    // enumeration.
    switch (risk.kind) {
        case Kind::Island: return fmt::format("island of {:.2f} mm^2", risk.area_mm2);
        case Kind::Hanging: return fmt::format("{:.2f} mm^2 left hanging over an island taken out", risk.area_mm2);
        case Kind::Neck:
            return fmt::format("{} MPa on a neck of {:.2f} mm^2, {:.1f} mm off it", text(risk.stress_mpa),
                               risk.area_mm2, risk.lever_mm);
        case Kind::Peel: return fmt::format("peel of {} N on the film", text(risk.pull));
        case Kind::SuctionCup:
            // 1000 mm^3 make a millilitre, so a volume of 2500 shows as 2.50 ml.
            return fmt::format("suction cup of {:.1f} mm^2 holding {:.2f} ml", risk.area_mm2,
                               risk.volume_mm3 / 1000.0F);
        case Kind::Thin: return fmt::format("section {:.2f} mm across", risk.diameter_mm);
    }
    return {};
}

// Layers are counted from 0 in the data and from 1 in the text, hence the + 1 wherever a layer is
// printed.
void write_risks(std::string& sink, const core_analysis::stack::Measured& measured) {
    if (measured.hardest_pull) {
        // The raw pull value is not printed. It is turned into the diameter of a disc, a length
        // that can be pictured next to the model.
        const double disc = core_analysis::pull::equivalent_disc_mm(static_cast<double>(measured.hardest_pull->value));
        sink += fmt::format("  hardest pull  layer {}, like a disc {:.1f} mm across\n", measured.hardest_pull->layer + 1,
                            disc);
    }
    if (measured.widest_step) {
        sink += fmt::format("  widest step   layer {}, {:.1f} mm^2 more than the one under it\n",
                            measured.widest_step->layer + 1, measured.widest_step->value);
    }
    // Kept in a local because both the list and the count of what was left out come from it. Its
    // order decides which risks are seen: the first RISKS_SHOWN are printed, and three beyond that
    // become "and 3 more".
    const std::vector<Risk> risks = measured.risks();
    for (std::size_t i = 0; i < risks.size() && i < RISKS_SHOWN; ++i) {
        const Risk& r = risks[i];
        sink += fmt::format("  risk          layer {}, {} at {:.1f}, {:.1f} mm\n", r.layer + 1, describe(r), r.x_mm,
                            r.y_mm);
    }
    if (risks.size() > RISKS_SHOWN) sink += fmt::format("  risk          and {} more\n", risks.size() - RISKS_SHOWN);
    if (measured.islands_removed != 0) {
        sink += fmt::format("  islands       {} taken out of the file, over {} layers\n", measured.islands_removed,
                            measured.erased.size());
    }
    if (auto worst = measured.worst()) sink += fmt::format("  likely fails  at layer {}\n", worst->layer + 1);
}

std::string RasterReport::text() const {
    std::string out;
    out += fmt::format("  panel         {} x {} px at {:.4f} x {:.4f} mm\n", raster.width_px, raster.height_px,
                       raster.pitch_x_mm, raster.pitch_y_mm);
    out += fmt::format("  shading       {}\n", shading(raster));
    out += fmt::format("  masks         {} written to {}\n", masks, core_base::text::path_text(output));
    // Narrowed to float like the volume in Estimate::of, so both reports start from the same
    // value.
    out += fmt::format("  cured volume  {:.3f} mm^3\n", static_cast<float>(measured.volume_mm3));
    write_risks(out, measured);
    if (clipped != 0) {
        out += fmt::format("  raster defect {} layers clipped, up to {:.1f} px past the panel\n", clipped,
                           largest_clip_px);
    }
    return out;
}

}  // namespace quorvel_cli::raster_report
