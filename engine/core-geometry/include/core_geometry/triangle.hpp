#pragma once
// One triangle by value: its three corner positions in the face's vertex order.
// Callers of the single-triangle queries fill it from a face's positions; the
// volume engine keeps lists of them.

#include "core_geometry/math.hpp"

namespace core_geometry::triangle {

struct Triangle {
    math::Vec3 a;
    math::Vec3 b;
    math::Vec3 c;

    // Corner by corner, floats numerically.
    friend constexpr bool operator==(const Triangle&, const Triangle&) = default;
};

}  // namespace core_geometry::triangle
