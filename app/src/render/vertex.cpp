// The per-instance record of a model draw: its matrices and colour.

#include "quorvel_app/render/vertex.hpp"

#include <cmath>
#include <cstddef>

#include "core_geometry/math.hpp"

namespace quorvel_app::render::vertex {

using core_geometry::math::Vec3;

// The lowest byte becomes the first component: 0xFF000080 gives 128 / 255, about 0.502, then 0, 0
// and 1.
std::array<float, 4> unpack(Packed colour) {
    std::array<float, 4> out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<float>((colour >> (8U * i)) & 0xFFU) / 255.0F;
    }
    return out;
}

ModelInstance ModelInstance::make(const core_geometry::transform::Transform& placement, Packed colour,
                                  float overhang) {
    ModelInstance instance;
    const core_geometry::math::Mat4 m = placement.to_matrix();
    for (std::size_t c = 0; c < 4; ++c) {
        // Stored column after column, so row r of column c sits at c * 4 + r; mirrored reads its
        // columns back by the same rule.
        for (std::size_t r = 0; r < 4; ++r) instance.model[c * 4 + r] = m.cols[c][r];
    }
    // The inverse transpose of the 3 x 3 part by cofactors: its columns are the cross
    // products of the other two columns, divided by the determinant.
    const Vec3 c0 = m.col3(0);
    const Vec3 c1 = m.col3(1);
    const Vec3 c2 = m.col3(2);
    const float det = core_geometry::math::dot(c0, core_geometry::math::cross(c1, c2));
    // A flattened placement has no inverse. The identity stands in for it, so the division below
    // never meets a determinant near zero.
    if (std::fabs(det) < 1e-12F) {
        instance.normal = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    } else {
        const std::array<Vec3, 3> columns{core_geometry::math::cross(c1, c2), core_geometry::math::cross(c2, c0),
                                          core_geometry::math::cross(c0, c1)};
        for (std::size_t c = 0; c < 3; ++c) {
            instance.normal[c * 3 + 0] = columns[c].x / det;
            instance.normal[c * 3 + 1] = columns[c].y / det;
            instance.normal[c * 3 + 2] = columns[c].z / det;
        }
    }
    instance.colour = unpack(colour);
    instance.overhang = overhang;
    instance.surface = 1.0F;
    instance.pull = 0.0F;
    return instance;
}

// A negative determinant of the 3 x 3 part means the placement turns the model inside out, which
// reverses the winding of its triangles. Scaling x by -1 alone gives -1 and so true; doing it to x
// and y gives 1 and so false.
bool ModelInstance::mirrored() const {
    const Vec3 c0{model[0], model[1], model[2]};
    const Vec3 c1{model[4], model[5], model[6]};
    const Vec3 c2{model[8], model[9], model[10]};
    return core_geometry::math::dot(c0, core_geometry::math::cross(c1, c2)) < 0.0F;
}

}  // namespace quorvel_app::render::vertex
