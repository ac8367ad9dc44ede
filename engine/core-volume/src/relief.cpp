#include "core_volume/relief.hpp"

#include <cmath>

namespace core_volume::relief {

float Rule::operator()(sdf::Lattice p) const {
    const float b = field.value(p);
    if (std::abs(b) >= field.far || !displacement) return b;
    const float v = field.voxel_mm;
    const core_geometry::math::Vec3 q{static_cast<float>(p.x) * v, static_cast<float>(p.y) * v,
                                      static_cast<float>(p.z) * v};
    const auto nearest = bvh.closest(mesh, q);
    if (!nearest) return b;
    const std::optional<float> height = displacement(nearest->face, nearest->point);
    if (!height) return b;
    return b - *height * amplitude_mm;
}

}  // namespace core_volume::relief
