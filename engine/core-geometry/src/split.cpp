#include "core_geometry/split.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "core_geometry/hash.hpp"
#include "core_geometry/math.hpp"

namespace core_geometry::split {

namespace {

// Union-find over vertex indices; a root is always the smallest index of its set.
class Parents {
public:
    explicit Parents(std::uint32_t count) : parent_(count) {
        for (std::uint32_t v = 0; v < count; ++v) parent_[v] = v;
    }

    // The root of v; every vertex on the walked path then points at it directly.
    std::uint32_t find(std::uint32_t v) {
        std::uint32_t root = v;
        while (parent_[root] != root) root = parent_[root];
        while (parent_[v] != root) {
            const std::uint32_t next = parent_[v];
            parent_[v] = root;
            v = next;
        }
        return root;
    }

    void join(std::uint32_t a, std::uint32_t b) {
        const std::uint32_t ra = find(a);
        const std::uint32_t rb = find(b);
        if (ra == rb) return;
        if (ra < rb) {
            parent_[rb] = ra;
        } else {
            parent_[ra] = rb;
        }
    }

private:
    std::vector<std::uint32_t> parent_;
};

// The absolute enclosed volume: six times the signed volume summed face by face
// (each term in single precision, the sum in double), then divided by 6.
float volume(const mesh::Mesh& m) {
    double sum = -0.0;
    for (const mesh::Triangle& t : m.triangles) {
        const math::Vec3 a = m.positions[t[0]];
        const math::Vec3 b = m.positions[t[1]];
        const math::Vec3 c = m.positions[t[2]];
        sum += static_cast<double>(math::dot(a, math::cross(b, c)));
    }
    return std::fabs(static_cast<float>(sum) / 6.0F);
}

struct Part {
    mesh::Mesh mesh;
    std::uint32_t volume_bits = 0;  // non-negative, so the bit order is the numeric order
};

}  // namespace

std::vector<mesh::Mesh> split(const mesh::Mesh& mesh) {
    if (mesh.triangles.empty()) return {};

    // Indices are 32-bit; a longer position list cannot be reached by any face.
    const auto count = static_cast<std::uint32_t>(
        std::min<std::size_t>(mesh.positions.size(), std::numeric_limits<std::uint32_t>::max()));
    const auto valid = [count](const mesh::Triangle& t) { return t[0] < count && t[1] < count && t[2] < count; };

    Parents parents(count);
    for (const mesh::Triangle& t : mesh.triangles) {
        if (!valid(t)) continue;
        parents.join(t[0], t[1]);
        parents.join(t[0], t[2]);
    }

    // Parts in the order their first face appears. Every vertex belongs to exactly one
    // part, so its new index needs no part in its key.
    constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();
    hash::FastMap<std::uint32_t, std::size_t> part_of_root;
    std::vector<Part> parts;
    std::vector<std::uint32_t> renumbered(count, NONE);
    for (const mesh::Triangle& t : mesh.triangles) {
        if (!valid(t)) continue;
        const std::uint32_t root = parents.find(t[0]);
        const auto [it, inserted] = part_of_root.try_emplace(root, parts.size());
        if (inserted) parts.emplace_back();
        mesh::Mesh& part = parts[it->second].mesh;
        mesh::Triangle face{};
        for (std::size_t k = 0; k < 3; ++k) {
            std::uint32_t& index = renumbered[t[k]];
            if (index == NONE) {
                index = static_cast<std::uint32_t>(part.positions.size());
                part.positions.push_back(mesh.positions[t[k]]);
            }
            face[k] = index;
        }
        part.triangles.push_back(face);
    }

    for (Part& p : parts) p.volume_bits = std::bit_cast<std::uint32_t>(volume(p.mesh));
    std::stable_sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) {
        if (a.mesh.triangles.size() != b.mesh.triangles.size()) {
            return a.mesh.triangles.size() > b.mesh.triangles.size();
        }
        return a.volume_bits > b.volume_bits;
    });

    std::vector<mesh::Mesh> result;
    result.reserve(parts.size());
    for (Part& p : parts) result.push_back(std::move(p.mesh));
    return result;
}

}  // namespace core_geometry::split
