#pragma once
// Face scores: the cheap judgement of a down direction from the model's faces, before
// any slicing. A down direction d is a unit vector in the model's placed frame that
// printing turns onto (0, 0, -1); the depth of a point along d is p . d, so a larger
// depth is lower on the plate.
//
// `Faces` holds everything that does not depend on the direction (face normals, areas
// and centroids as flat arrays, the welded vertices and their neighbours, the sizes C0
// and C1, the goal's weights), built once per orientation call, so that scoring a
// direction is a few linear passes. It is read-only after building and shared by the
// parallel loops that score many directions at once.

#include <cstdint>
#include <optional>
#include <vector>

#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"
#include "core_plate/policy.hpp"

namespace core_plate::score {

using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using core_geometry::mesh::SharedMesh;
using policy::OrientGoal;

// Faces with an area at or below this are dropped; C0 and C1 never fall below it.
inline constexpr float MIN_AREA = 1.1920929e-7F;
// What seating on the plate takes off the score, per unit of contact area over C0.
inline constexpr float CONTACT_CREDIT = 0.3F;

// Weights of the four terms: overhang, support volume, pull area, height.
struct Weights {
    float overhang = 0.0F;
    float support = 0.0F;
    float pull_area = 0.0F;
    float height = 0.0F;

    friend bool operator==(const Weights&, const Weights&) = default;
};

// none 0.26666668 0.33333334 0.6666667 0.53333336; LeastSupport 0 1 0 0.05;
// LightestPull 0.5 0 2 0.05; FewestLayers 0.3 0 0 1.5.
[[nodiscard]] Weights weights_of(std::optional<OrientGoal> goal);

// The face-based score of one direction. The three cut measures are filled only by the
// orientation search after it slices a candidate.
struct Score {
    std::optional<float> peak_area{};  // mm²
    std::optional<float> peak_pull{};  // N
    std::optional<float> cup_area{};   // mm²
    std::uint64_t low_points = 0;
    float overhang = 0.0F;         // S0 = sum area * max(n.d - sin θ, 0) over overhang faces
    float overhang_moment = 0.0F;  // S1 = sum of the S0 terms times e
    float overhang_shadow = 0.0F;  // S2 = sum area * (n.d) over overhang faces
    float overhang_volume = 0.0F;  // S3 = sum of the S2 terms times e
    float contact_area = 0.0F;     // mm² lying on the plate; 0 when held
    float height = 0.0F;           // mm, extent along d
    float silhouette = 0.0F;       // mm², sum |n.d| * area / 2
    float lift = 0.0F;             // mm, the lift when held, else 0
    float score = 0.0F;            // weighted, lower is better

    friend bool operator==(const Score&, const Score&) = default;
};

// What `Faces` takes from the orientation options.
struct FaceSettings {
    std::optional<OrientGoal> goal{};
    float overhang_deg = 45.0F;  // θ, the self-supporting angle
    float tip_radius_mm = 0.0F;  // r: a low point weighs 3 r² of area
    float lift_mm = 0.0F;
    bool held = false;  // the model stands on supports rather than on the plate
};

class Faces {
public:
    // Nothing when the mesh is null, has no vertices or no face with an area above
    // MIN_AREA. Triangles naming a vertex outside the list are skipped everywhere.
    // Kept faces stay in mesh order; welded vertices are numbered in order of first
    // occurrence (bit-identical coordinates only: -0 and +0 differ). Runs in parallel
    // in the caller's arena; the result does not depend on the number of threads.
    [[nodiscard]] static std::optional<Faces> build(SharedMesh mesh, const FaceSettings& settings);

    // The score of the direction d (unit), held on supports or seated on the plate.
    // One pass over the welded vertices (depth extent and low points) and one over the
    // faces, both cut into fixed blocks summed in block order: bit-identical at any
    // thread count. Allocates nothing per face; safe to call from many threads at once.
    [[nodiscard]] Score score_held(Vec3 d, bool held) const;

    // The score formula with `area` in the place of the silhouette (the orientation
    // search passes a measured candidate's pull area) and the given weights:
    //   W1 ((S0 + A)/C0 + S1/(2 C0 C1)) + W2 support(s) + W3 area/C1² + W4 (h + w)/C1
    //   - 0.3 f/C0, with A = 3 m r².
    [[nodiscard]] float weighted(const Score& s, float area, const Weights& w) const;
    // The support term: (S3 + (S2 + A) w + h A / 2) / (C0 C1).
    [[nodiscard]] float support(const Score& s) const;

    [[nodiscard]] const Mesh& mesh() const { return *mesh_; }
    [[nodiscard]] const SharedMesh& shared_mesh() const { return mesh_; }
    [[nodiscard]] float c0() const { return c0_; }
    [[nodiscard]] float c1() const { return c1_; }
    [[nodiscard]] float r_squared() const { return r_squared_; }
    [[nodiscard]] const Weights& weights() const { return weights_; }
    [[nodiscard]] float lift() const { return lift_; }
    [[nodiscard]] bool held() const { return held_; }
    [[nodiscard]] std::size_t face_count() const { return areas_.size(); }
    // sin θ, and the overhang threshold sin(max(θ - 1°, 0)): a face is an overhang
    // face only when n . d exceeds the threshold.
    [[nodiscard]] float sin_theta() const { return sin_theta_; }
    [[nodiscard]] float sin_threshold() const { return sin_threshold_; }

    // The welded vertices and, per welded vertex, its distinct neighbours in ascending
    // order (the other corners of its triangles, as offsets into one flat list; a vertex
    // that a collapsed triangle names twice lists itself) for the low-point count.
    [[nodiscard]] const std::vector<Vec3>& welded() const { return welded_; }
    [[nodiscard]] const std::vector<std::uint32_t>& neighbour_offsets() const { return neighbour_offsets_; }
    [[nodiscard]] const std::vector<std::uint32_t>& neighbours() const { return neighbours_; }

private:
    SharedMesh mesh_;
    // Per kept face, as flat arrays.
    std::vector<float> nx_, ny_, nz_, areas_, cx_, cy_, cz_;
    std::vector<Vec3> welded_;
    std::vector<std::uint32_t> neighbour_offsets_;  // welded count + 1 entries
    std::vector<std::uint32_t> neighbours_;
    float c0_ = MIN_AREA;
    float c1_ = MIN_AREA;
    Weights weights_{};
    float sin_theta_ = 0.0F;
    float sin_threshold_ = 0.0F;  // sin(max(θ - 1°, 0))
    float r_squared_ = 0.0F;
    float lift_ = 0.0F;
    bool held_ = false;
};

}  // namespace core_plate::score
