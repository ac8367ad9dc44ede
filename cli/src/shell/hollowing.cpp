/*
 * Turns typed hollowing options into engine work and words the result. point and polyline read
 * coordinates; HollowArgs then yields channels, drain holes and, through request_of, the settings
 * of the cavity. run builds the cavity field first, because the lattice size it settles on decides
 * how deep the drain holes must go, and only then carves. HollowReport and Cuts format the lines
 * printed afterwards.
 */
#include "quorvel_cli/hollowing.hpp"

#include <atomic>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "core_base/number.hpp"
#include "core_base/text.hpp"

namespace quorvel_cli::hollowing {

// Splits on commas and reads each piece as a finite number after trimming it. Reading goes on past
// the third number so that the count can be judged at the end: "1,2" stops at 2 and "1,2,3,4" at
// 4, and both are refused with the whole text quoted. A bad piece is reported before a wrong
// count.
values::Read<Point> point(std::string_view text) {
    float read[3] = {};
    std::size_t count = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(',', start);
        const std::string_view piece =
            values::trim(end == std::string_view::npos ? text.substr(start) : text.substr(start, end - start));
        auto v = values::finite_f32(piece);
        if (!v) return std::unexpected(v.error());
        // The array holds three, so a fourth number is read and counted but not stored.
        if (count < 3) read[count] = *v;
        ++count;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (count != 3) return std::unexpected("a point is three numbers, got " + core_base::text::debug_quoted(text));
    return Point{read[0], read[1], read[2]};
}

// Cuts the text at colons and gives each piece to point, so "0,0,0:0,0,5" becomes two points in
// typed order. The first bad piece fails the whole line. Success always carries at least one
// point, and a single point is accepted here.
values::Read<Polyline> polyline(std::string_view text) {
    Polyline out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(':', start);
        auto p = point(end == std::string_view::npos ? text.substr(start) : text.substr(start, end - start));
        if (!p) return std::unexpected(p.error());
        out.push_back(*p);
        if (end == std::string_view::npos) return out;
        start = end + 1;
    }
}

std::vector<core_volume::drain::Channel> HollowArgs::dug() const {
    std::vector<core_volume::drain::Channel> out;
    out.reserve(channels.size());
    for (const Polyline& line : channels) out.push_back(core_volume::drain::Channel{.points = line, .diameter_mm = channel_mm});
    return out;
}

// All or nothing: the first point that hole_at cannot place ends the call, and the holes already
// found are dropped. On success the holes stand in the order of drain_at, sharing one diameter,
// depth and taper.
std::expected<std::vector<core_volume::drain::DrainHole>, core_base::error::SharedError> HollowArgs::drains(
    const core_geometry::mesh::Mesh& mesh, const core_geometry::bvh::Bvh& bvh) const {
    std::vector<core_volume::drain::DrainHole> out;
    out.reserve(drain_at.size());
    for (const Point& p : drain_at) {
        auto hole = core_volume::drain::hole_at(mesh, bvh, p, drain_mm, drain_depth_mm, drain_taper);
        if (!hole) {
            using core_base::number::text;
            return std::unexpected(exit::message(fmt::format("no surface near [{}, {}, {}] to drill a drain hole into",
                                                             text(p.x), text(p.y), text(p.z))));
        }
        out.push_back(*hole);
    }
    return out;
}

core_volume::hollow::HollowMode mode_of(Mode mode) {
    return mode == Mode::External ? core_volume::hollow::HollowMode::External
                                  : core_volume::hollow::HollowMode::Internal;
}

core_volume::infill::InfillPattern pattern_of(Pattern pattern) {
    switch (pattern) {
        case Pattern::Hive: return core_volume::infill::InfillPattern::Hive;
        case Pattern::Grid: return core_volume::infill::InfillPattern::Grid;
        case Pattern::Scaffold: return core_volume::infill::InfillPattern::Scaffold;
    }
    // Reached only by a value outside the enumeration; the switch has no default, so a compiler
    // can warn when a new pattern is not mapped.
    return core_volume::infill::InfillPattern::Grid;
}

core_volume::hollow::HollowParams request_of(const HollowArgs& options, float precision,
                                             std::vector<core_volume::hollow::Blocker> blockers) {
    core_volume::hollow::HollowParams request;
    request.blockers = std::move(blockers);
    request.budget_bytes = core_volume::build::MEMORY_BUDGET_BYTES;
    // Without --infill the cavity stays empty: no lattice at all, rather than a
    // lattice of cell 0 that the engine would refuse.
    if (options.infill) {
        request.infill = core_volume::infill::InfillSettings{
            .pattern = pattern_of(*options.infill), .size_mm = options.size_mm, .density = options.density};
    }
    // Without --hollow there is no thickness, and the request carries a wall of 0.
    request.thickness_mm = options.thickness_mm.value_or(0.0F);
    request.precision = precision;
    request.mode = mode_of(options.mode);
    return request;
}

core_volume::build::Cancel stop_hook(exit::CancelFlag cancel) {
    // A null flag means the run cannot be cancelled. Relaxed order is enough because only the
    // flag's own value is read and no other data is handed over through it.
    return [cancel = std::move(cancel)] { return cancel && cancel->load(std::memory_order_relaxed); };
}

// Deepens holes that would end inside the wall, and never shortens one. With no lift, a 4 mm wall
// and a 0.25 mm lattice, a 3 mm hole grows to 4.5 mm; behind a 2 mm wall the reach is 2.5 mm and
// the hole keeps its 3 mm.
std::vector<core_volume::drain::DrainHole> reaching(std::vector<core_volume::drain::DrainHole> holes, float wall_mm,
                                                   float lattice_mm) {
    for (auto& hole : holes) {
        const float reach = hole.lift_mm + wall_mm + 2.0F * lattice_mm;
        if (!std::isnan(reach) && reach > hole.depth_mm) hole.depth_mm = reach;
    }
    return holes;
}

std::expected<core_volume::hollow::Hollowed, core_volume::error::VolumeError> run(
    const core_geometry::mesh::Mesh& mesh, const core_geometry::bvh::Bvh& bvh,
    const core_volume::hollow::HollowParams& request, std::span<const core_volume::drain::DrainHole> holes,
    const exit::CancelFlag& cancel) {
    const core_volume::build::Cancel stop = stop_hook(cancel);
    auto field = core_volume::hollow::cavity_field(mesh, bvh, request, core_geometry::math::Mat3::identity(), stop);
    if (!field) return std::unexpected(std::move(field.error()));
    // The holes are copied out of the span, so deepening them leaves the caller's own untouched.
    const std::vector<core_volume::infill::Opening> openings = core_volume::hollow::openings(
        reaching({holes.begin(), holes.end()}, request.thickness_mm, field->voxel_mm));
    return core_volume::hollow::carve(mesh, *field, request.blockers, request.infill, openings, stop);
}

namespace {

std::string_view word(Pattern pattern) {
    switch (pattern) {
        case Pattern::Hive: return "hive";
        case Pattern::Grid: return "grid";
        case Pattern::Scaffold: return "scaffold";
    }
    return "";
}

// The thickness of the lattice's walls for a cell of side `s` filling the share `d`.
float lattice_wall(Pattern pattern, float s, float d) {
    // For 5 mm cells at a share of 0.15, the grid gives 0.39 mm, the hive 0.34 mm and the scaffold
    // 1.12 mm. The share must lie in 0 to 1 for the square roots to stay real.
    switch (pattern) {
        case Pattern::Hive: return s * (1.7320508F / 2.0F) * (1.0F - std::sqrt(1.0F - d));
        case Pattern::Grid: return s * (1.0F - std::sqrt(1.0F - d));
        case Pattern::Scaffold: return s * std::sqrt(d / 3.0F);
    }
    return 0.0F;
}

// A share as a percentage to a hundredth: 0.15 is "15", not the "15.000001" of its
// 32-bit product with 100.
std::string percent_text(float share) {
    return core_base::number::text(std::round(static_cast<double>(share) * 10'000.0) / 100.0);
}

}  // namespace

std::string HollowReport::text() const {
    std::string out = fmt::format("  wall          {:.3f} mm, {}\n", wall_mm, mode == Mode::External ? "external" : "internal");
    out += fmt::format("  precision     {:.2f}, {:.3f} mm lattice{}\n", precision, lattice_mm,
                       coarsened ? " (coarsened to fit the memory budget)" : "");
    if (infill) {
        out += fmt::format("  infill        {}, {:.1f} mm cells at {}%, {:.2f} mm walls\n", word(*infill), size_mm,
                           percent_text(density), lattice_wall(*infill, size_mm, density));
    }
    out += fmt::format("  faces         {} -> {}\n", faces_before, faces_after);
    out += fmt::format("  resin saved   {:.3f} mm^3\n", resin_saved_mm3);
    // Written as a negated comparison so that NaN counts as nothing saved too.
    if (!(resin_saved_mm3 > 0.0F)) out += "  hollow defect the wall left no room for a cavity\n";
    const auto count = took.count();
    // Whole seconds and the remaining nanoseconds are converted apart, which keeps a long count
    // exact before the division: 2,500,000,000 gives 2 + 0.5.
    const double seconds =
        static_cast<double>(count / 1'000'000'000) + static_cast<double>(count % 1'000'000'000) / 1e9;
    out += fmt::format("  took          {:.3f} s\n", seconds);
    return out;
}

std::string Cuts::text() const { return fmt::format("  drains        {} hole(s), {} channel(s)\n", drains, channels); }

}  // namespace quorvel_cli::hollowing
