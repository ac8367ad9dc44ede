#pragma once
// The store of cavity fields that hollowing jobs keep from run to run.
//
// Building a model's cavity field is the expensive half of hollowing; carving it is
// cheap. Blockers, drain sleeves and infill only shape the carve, so a model whose
// drains, blockers or infill changed, a model turned about any axis or moved, and
// copies of one model sharing its mesh can all be carved again from a field built
// before. The store keeps such fields under a byte budget (512 MiB), the least
// recently used first in line to go.
//
// An entry is found by its key (the request with blockers and infill taken out:
// thickness, precision, mode, memory budget and sign mode), the unturned matrix the
// field was built under (compared bit for bit, in order, so a NaN never matches) and
// the mesh object it was built for. The mesh is held weakly and compared by owner
// (`owner_before` both ways), never by address: once the scene lets a mesh go
// (removed model, repair, cut, relief), its entries can no longer match and are
// dropped the next time a field is stored.
//
// One store per application, held by the hollow tool and shared by every hollow job.
// Every member function takes the store's own lock for a short scan of the list and
// returns; nothing here builds a field, and callers build and carve outside the
// lock. Two jobs that miss the same field at once may both build it; both entries
// are then kept.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"
#include "core_volume/hollow.hpp"

namespace quorvel_app::job::hollow::fields {

// The store's budget for the summed sizes of its fields: 512 MiB.
inline constexpr std::uint64_t BUDGET_BYTES = 536'870'912;

using SharedField = std::shared_ptr<const core_volume::hollow::CavityField>;

// One kept field.
struct Kept {
    // The request it was built for, blockers emptied and infill none.
    core_volume::hollow::HollowParams key;
    // The mesh it was built for; the entry counts only while this still exists.
    std::weak_ptr<const core_geometry::mesh::Mesh> mesh;
    SharedField field;
    // `bytes_of(*field)`.
    std::uint64_t bytes = 0;
    // The unturned placement matrix it was built under.
    core_geometry::math::Mat3 unturned;
};

// The part of a request that shapes the field: `request` with its blockers emptied
// and its infill none; every other member kept.
[[nodiscard]] core_volume::hollow::HollowParams key_of(const core_volume::hollow::HollowParams& request);

// The estimated size of a field in bytes: 1056 per stored tile of its distance map,
// plus 32 + 8 * (runs) for each column of its inside runs. Saturates at the largest
// 64-bit value instead of wrapping.
[[nodiscard]] std::uint64_t bytes_of(const core_volume::hollow::CavityField& field);

// Whether two unturned matrices are bit-for-bit equal: the nine entries compared in
// column order as floats (so -0 equals 0 and a NaN never equals anything).
[[nodiscard]] bool same_matrix(const core_geometry::math::Mat3& a, const core_geometry::math::Mat3& b);

class Fields {
public:
    // An empty store with `budget` bytes (512 MiB unless a test asks otherwise).
    explicit Fields(std::uint64_t budget = BUDGET_BYTES) : budget_(budget) {}

    Fields(const Fields&) = delete;
    Fields& operator=(const Fields&) = delete;

    // The kept field for `request` (compared through `key_of`), built for this very
    // `mesh` object under `unturned`, if one is kept and its mesh still exists. A hit
    // becomes the most recently used entry (moved to the end of the list). None for a
    // null mesh. Any thread; holds the lock only for the scan.
    [[nodiscard]] SharedField find(const core_volume::hollow::HollowParams& request,
                                   const core_geometry::mesh::SharedMesh& mesh,
                                   const core_geometry::math::Mat3& unturned);

    // Offers a freshly built field. Under the lock: entries whose mesh is gone are
    // dropped; a field larger than the whole budget is not kept (answer false); else
    // the oldest entries are dropped while the kept sizes plus this one exceed the
    // budget, and the field is appended as the newest entry (answer true). A null
    // mesh or field is never kept. The fields of dropped entries are released after
    // the lock is let go. Any thread.
    bool store(const core_volume::hollow::HollowParams& request, const core_geometry::mesh::SharedMesh& mesh,
               const core_geometry::math::Mat3& unturned, SharedField field);

    // A copy of the entries, oldest first (for tests and diagnostics).
    [[nodiscard]] std::vector<Kept> kept() const;
    // The summed `bytes` of the entries.
    [[nodiscard]] std::uint64_t bytes() const;
    [[nodiscard]] std::uint64_t budget() const { return budget_; }

private:
    mutable std::mutex mutex_;
    std::vector<Kept> kept_;  // oldest first
    std::uint64_t budget_;
};

}  // namespace quorvel_app::job::hollow::fields
