// The maker's mark on the test prints: its outline, the rounded plinth and the
// stack of five layers whose narrow necks make the layers above them overhang.

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "quorvel_app/samples.hpp"

namespace quorvel_app::samples::mark {

namespace {

using solid::Point;

// A spine 0.2 wide from bottom to top, a bar along the top across the whole width,
// a bar along the bottom to the left, and five bars on each side whose widths step
// down (right 0.10 to 0.04, left 0.09 to 0.04 and the top bars 0.12 and 0.10), all
// reaching the outline's edge at ±0.5. Counter-clockwise from the bottom-left corner:
// along the bottom, up the right side bar by bar, across the top, down the left side.
constexpr std::array<Point, 50> OUTLINE{{
    {-0.5F, -0.5F},  {0.1F, -0.5F},                                     // bottom
    {0.1F, -0.42F},  {0.5F, -0.42F},  {0.5F, -0.32F},  {0.1F, -0.32F},  // right, 0.10
    {0.1F, -0.22F},  {0.5F, -0.22F},  {0.5F, -0.14F},  {0.1F, -0.14F},  // right, 0.08
    {0.1F, -0.04F},  {0.5F, -0.04F},  {0.5F, 0.02F},   {0.1F, 0.02F},   // right, 0.06
    {0.1F, 0.11F},   {0.5F, 0.11F},   {0.5F, 0.16F},   {0.1F, 0.16F},   // right, 0.05
    {0.1F, 0.25F},   {0.5F, 0.25F},   {0.5F, 0.29F},   {0.1F, 0.29F},   // right, 0.04
    {0.1F, 0.38F},   {0.5F, 0.38F},   {0.5F, 0.5F},                     // top bar, right half
    {-0.5F, 0.5F},   {-0.5F, 0.4F},   {-0.1F, 0.4F},                    // top bar, left half
    {-0.1F, 0.32F},  {-0.5F, 0.32F},  {-0.5F, 0.24F},  {-0.1F, 0.24F},  // left, 0.08
    {-0.1F, 0.16F},  {-0.5F, 0.16F},  {-0.5F, 0.09F},  {-0.1F, 0.09F},  // left, 0.07
    {-0.1F, 0.01F},  {-0.5F, 0.01F},  {-0.5F, -0.05F}, {-0.1F, -0.05F}, // left, 0.06
    {-0.1F, -0.13F}, {-0.5F, -0.13F}, {-0.5F, -0.18F}, {-0.1F, -0.18F}, // left, 0.05
    {-0.1F, -0.26F}, {-0.5F, -0.26F}, {-0.5F, -0.3F},  {-0.1F, -0.3F},  // left, 0.04
    {-0.1F, -0.4F},  {-0.5F, -0.4F},                                    // bottom bar, left
}};

// The outline turned 90° counter-clockwise about the origin and moved to (x, y).
solid::Outline turned(std::span<const Point> outline, float scale, float x, float y) {
    solid::Outline out;
    out.reserve(outline.size());
    for (const Point p : outline) {
        const float px = p.x * scale;
        const float py = p.y * scale;
        out.push_back({x - py, y + px});
    }
    return out;
}

}  // namespace

std::span<const solid::Point, 50> outline() { return OUTLINE; }

solid::Outline rounded(float size, float inset) {
    const float width = size - 2.0F * inset;
    const float height = 0.867F * size - 2.0F * inset;
    const float radius = std::max(0.067F * size - inset, 0.0335F * size);
    const float cx = width / 2.0F - radius;
    const float cy = height / 2.0F - radius;
    // Corner centres: bottom right, top right, top left, bottom left.
    const std::array<Point, 4> centres{{{cx, -cy}, {cx, cy}, {-cx, cy}, {-cx, -cy}}};
    solid::Outline out;
    out.reserve(28);
    for (int c = 0; c < 4; ++c) {
        for (int k = 0; k < 7; ++k) {
            const double degrees = (c - 1) * 90.0 + k * 15.0;
            const double a = degrees * std::numbers::pi / 180.0;
            const Point centre = centres[static_cast<std::size_t>(c)];
            out.push_back({static_cast<float>(centre.x + radius * std::cos(a)),
                           static_cast<float>(centre.y + radius * std::sin(a))});
        }
    }
    return out;
}

void stand(solid::Solid& solid, float x, float y, float size, float height, float z0) {
    const float h = height / 3.0F;
    const float i = 0.3F * h;
    const solid::Outline full = turned(rounded(size, 0.0F), 1.0F, x, y);
    const solid::Outline neck = turned(rounded(size, i), 1.0F, x, y);
    solid.prism(full, z0, z0 + 0.2F + 0.7F * h);
    solid.prism(neck, z0 + 0.2F + h - i - 0.2F, z0 + 0.2F + h + 0.2F);
    solid.prism(full, z0 + 0.2F + h, z0 + 0.2F + 1.7F * h);
    solid.prism(neck, z0 + 0.2F + 2.0F * h - i - 0.2F, z0 + 0.2F + 2.0F * h + 0.2F);
    solid.prism(turned(OUTLINE, size, x, y), z0 + 0.2F + 2.0F * h, z0 + 0.2F + 2.7F * h);
}

}  // namespace quorvel_app::samples::mark
