#pragma once
// Size facts of a mesh: counts, bounds, surface area and enclosed volume.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"

namespace quorvel_cli::stats {

using core_geometry::math::Vec3;

// The componentwise least and greatest vertex positions; nothing for a mesh without
// vertices. Every vertex counts, used by a face or not.
[[nodiscard]] std::optional<std::pair<Vec3, Vec3>> aabb(const core_geometry::mesh::Mesh& mesh);

// The signed volume a mesh encloses: each face's a · (b × c) computed in 32 bits,
// summed in 64 bits, then taken to 32 bits and divided by 6. Faces naming a missing
// vertex are skipped.
[[nodiscard]] float volume(const core_geometry::mesh::Mesh& mesh);

struct MeshStats {
    std::uint64_t vertices = 0;
    std::uint64_t faces = 0;
    Vec3 min{};
    Vec3 max{};
    float area_mm2 = 0.0F;
    float volume_mm3 = 0.0F;  // signed
    // Two pieces of positive volume have overlapping bounds, so the volume counts
    // their shared space twice. Only looked for when diagnostics count two or more
    // shells.
    bool overlapping = false;

    // Nothing for a mesh without vertices.
    [[nodiscard]] static std::optional<MeshStats> of(const core_geometry::mesh::Mesh& mesh, bool diagnosed,
                                                     std::uint64_t shells);
};

}  // namespace quorvel_cli::stats
