// The four test prints, and their table: each builds its bodies with the solid
// builder and is handed to the import as STL bytes in memory.

#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>

#include "quorvel_app/samples.hpp"

namespace quorvel_app::samples {

namespace {

using solid::Point;
using solid::Profile;
using solid::Solid;

// The counter-clockwise outline of the rectangle (x0, y0)-(x1, y1).
std::array<Point, 4> rect(float x0, float y0, float x1, float y1) {
    return {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}};
}

// A prism on a cross-section drawn in XZ (given as XY points) and extruded along Y
// over y0..y1: built over z -y1..-y0 and turned about X, so (x, y, z) lands at
// (x, -z, y).
void lying_prism(Solid& solid, std::span<const Point> section, float y0, float y1) {
    const std::size_t first = solid.vertex_count();
    solid.prism(section, -y1, -y0);
    solid.turn_about_x(first);
}

}  // namespace

namespace detail {

Solid shape() {
    Solid solid;
    solid.prism(rect(0.0F, 0.0F, 46.0F, 24.0F), 0.0F, 2.5F);
    mark::stand(solid, 10.0F, 12.0F, 16.0F, 15.0F, 2.3F);
    // Twelve cones from radius 1.2 to tips of 0.6 down to 0.05.
    for (int i = 0; i < 12; ++i) {
        const float tip = 0.6F - 0.05F * static_cast<float>(i);
        const std::array<Profile, 4> profile{{{0.0F, 2.3F}, {1.2F, 2.3F}, {tip, 9.5F}, {0.0F, 9.5F}}};
        solid.revolve(profile, 24, 21.0F + 3.5F * static_cast<float>(i % 3), 4.5F + 5.0F * static_cast<float>(i / 3));
    }
    solid.prism(rect(33.0F, 3.0F, 35.0F, 21.0F), 2.3F, 13.5F);
    // Three ledges off the fin's face at x = 35, undersides rising at 20°, 30° and 45°
    // over 5 mm.
    struct Ledge {
        float y0;
        float y1;
        float underside;
    };
    constexpr std::array<Ledge, 3> LEDGES{{{3.0F, 8.0F, 10.680149F}, {9.5F, 14.5F, 9.613249F}, {16.0F, 21.0F, 7.5F}}};
    for (const Ledge ledge : LEDGES) {
        const std::array<Point, 3> section{{{34.8F, ledge.underside}, {40.0F, 12.5F}, {34.8F, 12.5F}}};
        lying_prism(solid, section, ledge.y0, ledge.y1);
    }
    return solid;
}

core_geometry::mesh::Mesh build() { return shape().mesh(); }

}  // namespace detail

namespace exposure {

Solid shape() {
    constexpr std::array<float, 6> PIN{0.3F, 0.4F, 0.5F, 0.6F, 0.8F, 1.0F};
    constexpr std::array<float, 6> FIN{0.2F, 0.3F, 0.4F, 0.5F, 0.6F, 0.8F};
    constexpr std::array<float, 6> SLOT{0.1F, 0.15F, 0.2F, 0.3F, 0.4F, 0.5F};
    constexpr std::array<float, 6> HOLE{0.4F, 0.5F, 0.6F, 0.8F, 1.0F, 1.2F};
    Solid solid;
    solid.prism(rect(0.0F, 0.0F, 46.0F, 30.0F), 0.0F, 2.0F);
    for (std::size_t i = 0; i < 6; ++i) {
        const float x = 4.0F + 5.0F * static_cast<float>(i);
        const float pin = PIN[i] / 2.0F;
        const std::array<Profile, 4> profile{{{0.0F, 1.8F}, {pin, 1.8F}, {pin, 6.0F}, {0.0F, 6.0F}}};
        solid.revolve(profile, 32, x, 4.5F);
        const float fin = FIN[i] / 2.0F;
        solid.prism(rect(x - fin, 8.5F, x + fin, 12.5F), 1.8F, 6.0F);
        const float slot = SLOT[i] / 2.0F;
        solid.prism(rect(x - slot - 1.6F, 15.0F, x - slot, 19.0F), 1.8F, 6.0F);
        solid.prism(rect(x + slot, 15.0F, x + slot + 1.6F, 19.0F), 1.8F, 6.0F);
        const solid::Holed holed =
            solid::holed_rectangle(32, {x - 1.6F, 22.4F}, {x + 1.6F, 25.6F}, {x, 24.0F}, HOLE[i] / 2.0F);
        solid.tube(holed.outer, holed.inner, 1.8F, 6.0F);
    }
    mark::stand(solid, 40.0F, 15.0F, 8.0F, 4.5F, 1.8F);
    return solid;
}

core_geometry::mesh::Mesh build() { return shape().mesh(); }

}  // namespace exposure

namespace surface {

Solid shape() {
    Solid solid;
    solid.prism(rect(0.0F, 0.0F, 46.0F, 24.0F), 0.0F, 1.5F);
    // The dome: a quarter circle of radius 7 about (0, 1.5) in 32 equal steps, on a
    // 0.2 mm foot inside the base.
    std::vector<Profile> dome{{0.0F, 1.3F}, {7.0F, 1.3F}};
    for (int s = 0; s <= 32; ++s) {
        const double a = std::numbers::pi / 2.0 * static_cast<double>(s) / 32.0;
        dome.push_back({static_cast<float>(7.0 * std::cos(a)), static_cast<float>(1.5 + 7.0 * std::sin(a))});
    }
    solid.revolve(dome, 128, 9.0F, 12.0F);
    const std::array<Profile, 4> column{{{0.0F, 1.3F}, {4.5F, 1.3F}, {4.5F, 13.5F}, {0.0F, 13.5F}}};
    solid.revolve(column, 128, 23.0F, 12.0F);
    // The ramp: its top rises at 5° over 15 mm.
    const std::array<Point, 4> ramp{{{29.5F, 1.3F}, {44.5F, 1.3F}, {44.5F, 2.8123298F}, {29.5F, 1.5F}}};
    lying_prism(solid, ramp, 3.0F, 11.0F);
    mark::stand(solid, 37.0F, 17.5F, 7.0F, 4.2F, 1.3F);
    return solid;
}

core_geometry::mesh::Mesh build() { return shape().mesh(); }

}  // namespace surface

namespace fit {

Solid shape() {
    Solid solid;
    const solid::Holed plate = solid::holed_rectangle(96, {0.0F, 0.0F}, {26.0F, 14.0F}, {7.0F, 7.0F}, 3.0F);
    solid.tube(plate.outer, plate.inner, 0.0F, 5.0F);
    mark::stand(solid, 18.5F, 7.0F, 8.0F, 4.0F, 4.8F);
    // Pins of diameters 5.7 to 6.1 for the 6 mm hole, 7 to 13 mm tall, chamfered
    // 0.4 mm at the foot and 0.5 mm at the top.
    constexpr std::array<float, 7> RADIUS{2.85F, 2.9F, 2.925F, 2.95F, 2.975F, 3.0F, 3.05F};
    for (std::size_t k = 0; k < RADIUS.size(); ++k) {
        const float r = RADIUS[k];
        const float h = 7.0F + static_cast<float>(k);
        const std::array<Profile, 6> profile{
            {{0.0F, 0.0F}, {r - 0.4F, 0.0F}, {r, 0.4F}, {r, h - 0.5F}, {r - 0.5F, h}, {0.0F, h}}};
        solid.revolve(profile, 96, 4.0F + 8.0F * static_cast<float>(k), -7.0F);
    }
    return solid;
}

core_geometry::mesh::Mesh build() { return shape().mesh(); }

}  // namespace fit

files::Handed Sample::handed() const {
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(solid::stl(build()));
    return files::Handed::Bytes{.name = std::string(name) + ".stl", .bytes = std::move(bytes), .siblings = nullptr};
}

const Sample* find(std::string_view name) {
    for (const Sample& sample : SAMPLES) {
        if (sample.name == name) return &sample;
    }
    return nullptr;
}

}  // namespace quorvel_app::samples
