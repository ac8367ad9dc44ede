#pragma once
// Points and polylines of the drainage options: "X,Y,Z" in plate millimetres, and
// points joined by ":" for a channel. Each number is trimmed of white space.
//
// The hollowing settings of one model, the drain holes and channels made from them,
// the hollowing run with its stop hook, and the report of what hollowing did with its
// text. The settings travel with every staged model; their defaults ask for nothing.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core_base/error.hpp"
#include "core_geometry/bvh.hpp"
#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"
#include "core_volume/build.hpp"
#include "core_volume/drain.hpp"
#include "core_volume/error.hpp"
#include "core_volume/hollow.hpp"
#include "core_volume/infill.hpp"
#include "quorvel_cli/exit.hpp"
#include "quorvel_cli/table.hpp"
#include "quorvel_cli/usage.hpp"
#include "quorvel_cli/values.hpp"

namespace quorvel_cli::hollowing {

using Point = core_geometry::math::Vec3;
using Polyline = std::vector<Point>;

// Three numbers separated by ",". The first piece that is not a number ends the
// reading with the float reader's message; any other count of numbers gives
// "a point is three numbers, got {}" with the input quoted.
[[nodiscard]] values::Read<Point> point(std::string_view text);

// Points separated by ":", each read by `point`; one point is a polyline too.
[[nodiscard]] values::Read<Polyline> polyline(std::string_view text);

// Which surface the wall is measured from.
enum class Mode : std::uint8_t { Internal, External };

// The lattice that fills a cavity.
enum class Pattern : std::uint8_t { Hive, Grid, Scaffold };

// The hollowing and drainage settings of one model.
struct HollowArgs {
    std::optional<float> thickness_mm{};  // hollow, leaving a wall this thick
    Mode mode = Mode::Internal;
    std::optional<Pattern> infill{};
    float size_mm = 5.0F;    // side of one infill cell
    float density = 0.15F;   // share of the cavity the lattice fills
    float drain_mm = 3.0F;   // drain hole diameter
    std::vector<Point> drain_at{};  // one drain hole per point, plate millimetres
    float drain_depth_mm = 3.0F;
    float drain_taper = 1.0F;
    std::vector<Polyline> channels{};  // one drainage channel per polyline
    float channel_mm = 2.0F;

    // Neither a wall nor a drain hole nor a channel: hollowing has nothing to do.
    [[nodiscard]] bool asks_nothing() const { return !thickness_mm && drain_at.empty() && channels.empty(); }

    // Adds the options of the "Hollowing" heading (`options::hollowing`) to a command,
    // and fills the record back from its parse result, each field by its option id.
    static void augment_args(table::Command& command);
    static std::expected<HollowArgs, usage::Error> from_arg_matches(const table::Matches& matches);

    // The drainage channels of the run: one per --channel polyline, in the order
    // given, each a copy of its points with `channel_mm` as its diameter. Nothing is
    // checked here; drilling refuses a channel it cannot dig.
    [[nodiscard]] std::vector<core_volume::drain::Channel> dug() const;

    // One drain hole per --drain-at point, in the order given, at the surface point of
    // `mesh` (with `bvh`, its hierarchy) nearest to it, with `drain_mm`,
    // `drain_depth_mm` and `drain_taper`. The first point with no surface near it
    // fails with "no surface near [x, y, z] to drill a drain hole into" (shortest
    // decimals) and later points are not tried.
    [[nodiscard]] std::expected<std::vector<core_volume::drain::DrainHole>, core_base::error::SharedError> drains(
        const core_geometry::mesh::Mesh& mesh, const core_geometry::bvh::Bvh& bvh) const;
};

// The volume engine's names of the mode and the pattern.
[[nodiscard]] core_volume::hollow::HollowMode mode_of(Mode mode);
[[nodiscard]] core_volume::infill::InfillPattern pattern_of(Pattern pattern);

// The hollowing request of one model: the blockers (model millimetres), the road's
// memory budget (`core_volume::build::MEMORY_BUDGET_BYTES`), the infill of --infill
// with its cell and density (none without --infill), the wall, `precision` and the
// mode. The settings must ask for a wall.
[[nodiscard]] core_volume::hollow::HollowParams request_of(const HollowArgs& options, float precision,
                                                           std::vector<core_volume::hollow::Blocker> blockers);

// The stop hook of the volume engine over the run's cancel flag: true once Ctrl-C
// raised it; never true without a flag. Only reads the flag, from any thread.
[[nodiscard]] core_volume::build::Cancel stop_hook(exit::CancelFlag cancel);

// The holes as they are drilled into a model hollowed with a wall of `wall_mm` on a
// lattice of `lattice_mm`: each one deepened, where it is shorter, to reach through
// its lift, the wall and two lattice cells into the cavity.
[[nodiscard]] std::vector<core_volume::drain::DrainHole> reaching(std::vector<core_volume::drain::DrainHole> holes,
                                                                 float wall_mm, float lattice_mm);

// Hollowing proper: the cavity field of `mesh` (with `bvh`, its hierarchy) under the
// identity placement, then the carve with the request's blockers and infill, both
// polled with the stop hook of `cancel`. `holes` are the drain holes that will be
// drilled afterwards (as `reaching` deepens them): the infill keeps clear of them, so
// no lattice is left standing over a hole. A stop gives the engine's `Cancelled`.
[[nodiscard]] std::expected<core_volume::hollow::Hollowed, core_volume::error::VolumeError> run(
    const core_geometry::mesh::Mesh& mesh, const core_geometry::bvh::Bvh& bvh,
    const core_volume::hollow::HollowParams& request, std::span<const core_volume::drain::DrainHole> holes,
    const exit::CancelFlag& cancel);

// What hollowing did to one model.
struct HollowReport {
    float wall_mm = 0.0F;
    Mode mode = Mode::Internal;
    float precision = 0.0F;
    std::optional<Pattern> infill{};
    float size_mm = 0.0F;
    float density = 0.0F;
    std::chrono::nanoseconds took{0};
    std::uint64_t faces_before = 0;
    std::uint64_t faces_after = 0;
    float resin_saved_mm3 = 0.0F;  // the cavity's volume
    float lattice_mm = 0.0F;
    bool coarsened = false;  // the lattice was coarsened to fit the memory budget

    // Indented lines, each ending with a newline: the wall and mode, the precision
    // and lattice, the infill (only with a pattern), the faces before and after, the
    // resin saved, the defect when no cavity was left, and the time taken.
    [[nodiscard]] std::string text() const;
};

// The holes and channels drilled into one model.
struct Cuts {
    std::uint64_t drains = 0;
    std::uint64_t channels = 0;

    // "  drains        {} hole(s), {} channel(s)" and a newline.
    [[nodiscard]] std::string text() const;
};

}  // namespace quorvel_cli::hollowing
