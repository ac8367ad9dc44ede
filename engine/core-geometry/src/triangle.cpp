// The triangle record is a plain value; this unit only anchors its header in the
// library so that its declarations are compiled with the component.
#include "core_geometry/triangle.hpp"

namespace core_geometry::triangle {

static_assert(sizeof(Triangle) == 9 * sizeof(float), "three packed corners");

}  // namespace core_geometry::triangle
