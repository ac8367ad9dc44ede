#include "core_plate/candidates.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "core_base/number.hpp"
#include "core_geometry/hash.hpp"
#include "core_plate/blocks.hpp"
#include "core_plate/order.hpp"
#include "core_plate/score.hpp"
#include "core_plate/turn.hpp"

namespace core_plate::candidates {

namespace {

using core_geometry::math::cross;
using core_geometry::math::length;
using core_geometry::mesh::Mesh;
using core_geometry::mesh::Triangle;

// Faces with an area at or below this belong to no group.
constexpr float MIN_AREA = score::MIN_AREA;
// A normal's key: the nearest integers to this many times its components.
constexpr float KEY_SCALE = 16.0F;

using Key = std::array<std::int32_t, 3>;

struct Group {
    Key key{};
    Vec3 sum{};  // sum of area * n
    float area = 0.0F;
};

// The groups of a run of faces in order of first appearance, with the index of each key.
struct Groups {
    std::vector<Group> list;
    core_geometry::hash::FastMap<Key, std::uint32_t> index;

    Group& at(const Key& key) {
        const auto [it, fresh] = index.try_emplace(key, static_cast<std::uint32_t>(list.size()));
        if (fresh) list.push_back(Group{key, {}, 0.0F});
        return list[it->second];
    }
};

}  // namespace

std::vector<FlatFace> flat_faces(const Mesh& mesh) {
    const std::size_t n = mesh.positions.size();
    // Each block groups its faces in mesh order; blocks join in block order, so sums and
    // first appearances are those of one pass over the blocks whatever the thread count.
    Groups groups = blocks::reduce(
        mesh.triangles.size(), Groups{},
        [&](std::size_t begin, std::size_t end) {
            Groups g;
            for (std::size_t f = begin; f < end; ++f) {
                const Triangle& t = mesh.triangles[f];
                if (t[0] >= n || t[1] >= n || t[2] >= n) continue;
                const Vec3 a = mesh.positions[t[0]];
                const Vec3 x = cross(mesh.positions[t[1]] - a, mesh.positions[t[2]] - a);
                const float area = length(x) / 2.0F;
                if (!(area > MIN_AREA)) continue;
                const Vec3 normal = x / (2.0F * area);
                const Key key{core_base::number::round_to<std::int32_t>(KEY_SCALE * normal.x),
                              core_base::number::round_to<std::int32_t>(KEY_SCALE * normal.y),
                              core_base::number::round_to<std::int32_t>(KEY_SCALE * normal.z)};
                Group& group = g.at(key);
                group.sum = group.sum + normal * area;
                group.area += area;
            }
            return g;
        },
        [](Groups a, Groups b) {
            if (a.list.empty()) return b;
            for (const Group& later : b.list) {
                Group& group = a.at(later.key);
                group.sum = group.sum + later.sum;
                group.area += later.area;
            }
            return a;
        });

    std::vector<FlatFace> out;
    out.reserve(groups.list.size());
    for (const Group& g : groups.list) {
        if (!turn::normalisable(g.sum)) continue;
        out.push_back(FlatFace{turn::normalised(g.sum), g.area});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const FlatFace& a, const FlatFace& b) { return order::less(b.area, a.area); });
    return out;
}

}  // namespace core_plate::candidates
