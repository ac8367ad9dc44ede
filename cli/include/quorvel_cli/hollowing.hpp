#pragma once
// Points and polylines of the drainage options: "X,Y,Z" in plate millimetres, and
// points joined by ":" for a channel. Each number is trimmed of white space.
//
// The hollowing settings of one model and the report of what hollowing did. The
// settings travel with every staged model; until the hollowing options are offered
// they keep their defaults, which ask for nothing.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core_geometry/math.hpp"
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
};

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
};

// The holes and channels drilled into one model.
struct Cuts {
    std::uint64_t drains = 0;
    std::uint64_t channels = 0;
};

}  // namespace quorvel_cli::hollowing
