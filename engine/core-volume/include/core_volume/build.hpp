#pragma once
// The field build: a triangle mesh becomes the sparse narrow-band signed distance
// field (`sdf::Sdf`) of an offset surface. The stored value at a lattice point is
// its signed distance to the mesh minus `iso_mm`, so the field's zero level is the
// surface pushed outward (iso > 0) or inward (iso < 0). The build works in the
// mesh's own frame, never changes the mesh, runs its parallel steps on the worker
// pool of the calling thread and gives the same field at any thread count.
//
// Steps: checks; the inside test; candidate tiles around every triangle; the tile
// flood outward from them (waves), retaining the tiles whose centre lies near the
// iso surface; the memory estimate against the budget; the nearest triangle on a
// coarse lattice (`scatter`, `sweep`); the fill of every retained tile; the inside
// runs of the absent tiles.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <vector>

#include "core_geometry/bvh.hpp"
#include "core_geometry/mesh.hpp"
#include "core_volume/budget.hpp"
#include "core_volume/error.hpp"
#include "core_volume/sdf.hpp"
#include "core_volume/sign.hpp"
#include "core_volume/sweep.hpp"

namespace core_volume::build {

using SignMode = sign::SignMode;

// The cancel hook of every long volume operation: answers true when the work is
// to stop. May be empty (no hook). Called from worker threads too, so it must be
// safe to call from any thread.
using Cancel = std::function<bool()>;

// What a caller hands the build.
struct FieldSettings {
    std::uint64_t budget_bytes = 0;  // memory the build may take; 0 = no limit
    float voxel_mm = 0.0F;           // lattice spacing
    float band = 0.0F;               // half-width of the stored band, in voxels (>= 1)
    float iso_mm = 0.0F;             // offset of the surface the field is centred on (+ = outward)
    SignMode sign_mode = SignMode::Auto;

    friend bool operator==(const FieldSettings&, const FieldSettings&) = default;
};

// Figures of one build, for benchmarks and tests. Times in seconds.
struct BuildStats {
    double signer_s = 0.0;
    double candidates_s = 0.0;
    double flood_s = 0.0;
    double sweep_s = 0.0;  // corner list, seeds, waves and settling
    double faces_s = 0.0;   // of sweep_s: the corner list
    double seeds_s = 0.0;   // of sweep_s: the touched pairs and the seeds
    double waves_s = 0.0;   // of sweep_s: the wave-by-wave sweep
    double settle_s = 0.0;  // of sweep_s: the settling pass
    std::uint64_t seeded = 0;    // coarse cells with a seed
    std::uint64_t resettled = 0;  // settled cells swept again
    double fill_s = 0.0;
    double runs_s = 0.0;
    std::uint64_t candidates = 0;    // candidate tiles
    std::uint64_t visited = 0;       // tiles the flood visited
    std::uint64_t waves = 0;
    std::uint64_t retained = 0;      // N_t
    std::uint64_t coarse_cells = 0;  // N_c
    std::uint64_t estimate_bytes = 0;
    std::uint64_t stored = 0;  // tiles in the field
    int factor = 0;
};

// The signed distance field of `mesh` (with `bvh`, its tree built over the same
// mesh) around the surface offset by `iso_mm`: far = band * voxel_mm, step = far /
// 32767. Errors, in this order: EmptyMesh, BadVoxelSize, BadBand, BadIsoLevel;
// TooFine when the memory needed passes a non-zero budget (found before any sample
// is computed, and as early as the tile sets show it); Cancelled when the hook
// answers true after the estimate or after the fill. A mesh whose triangles all
// have out-of-range indices gives an empty field. `stats`, when given, receives the
// figures of the steps that ran.
[[nodiscard]] std::expected<sdf::Sdf, error::VolumeError> build(const core_geometry::mesh::Mesh& mesh,
                                                                const core_geometry::bvh::Bvh& bvh,
                                                                const FieldSettings& settings,
                                                                const Cancel& cancel = {},
                                                                BuildStats* stats = nullptr);

// The memory estimate of a build: max(coarse_cells * 4300 + retained * 1024,
// retained * 3700) bytes, each product and the sum saturating.
[[nodiscard]] std::uint64_t estimate_bytes(std::uint64_t coarse_cells, std::uint64_t retained) noexcept;

// The coarsening factor: 4 when |iso_mm| - band_mm > 12 * voxel_mm, else 2.
[[nodiscard]] int factor_for(float voxel_mm, float band_mm, float iso_mm) noexcept;

// The keys of `tiles`, each once, in the map's insertion order: the list of stored
// tiles that the inside runs are computed from (`sdf::gap_runs`). Empty for an empty
// map.
[[nodiscard]] std::vector<sdf::TileKey> walls(const sdf::TileMap& tiles);

}  // namespace core_volume::build
