#pragma once
// Small vector and number helpers shared by the support diagram's views.

#include <cmath>

#include <imgui.h>

namespace quorvel_app::panels::support_diagram::plane {

inline ImVec2 plus(ImVec2 a, ImVec2 b) { return {a.x + b.x, a.y + b.y}; }
inline ImVec2 minus(ImVec2 a, ImVec2 b) { return {a.x - b.x, a.y - b.y}; }
inline ImVec2 times(ImVec2 a, float k) { return {a.x * k, a.y * k}; }

// A lower bound that lets a NaN through (so that a ratio over it is NaN and ignored).
inline float at_least(float v, float lo) { return v < lo ? lo : v; }

// A scale from the smaller of two ratios, a NaN ratio ignored; 1 when both are NaN.
inline float scale_of(float a, float b) {
    const float s = std::fmin(a, b);
    return std::isnan(s) ? 1.0F : s;
}

}  // namespace quorvel_app::panels::support_diagram::plane
