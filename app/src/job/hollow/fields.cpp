// The store of cavity fields shared by hollowing jobs: lookup, trimming, appending.

#include "quorvel_app/job/hollow/fields.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <limits>
#include <utility>

namespace quorvel_app::job::hollow::fields {

namespace {

namespace cv = core_volume;

// Amounts charged per tile, column and run in bytes_of. They give an estimate to hold against the
// budget, not a measured allocation.
constexpr std::uint64_t TILE_BYTES = 1056;
constexpr std::uint64_t COLUMN_BYTES = 32;
constexpr std::uint64_t RUN_BYTES = 8;

// Stops at the largest value instead of wrapping, so a huge sum cannot look small and pass the
// budget test.
std::uint64_t add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Saturates like add. The test for zero guards the division.
std::uint64_t times(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

// The same object by ownership, not by address: neither reference orders before the
// other.
bool same_owner(const std::weak_ptr<const core_geometry::mesh::Mesh>& kept,
                const core_geometry::mesh::SharedMesh& mesh) {
    // owner_before compares control blocks, so it still works once the mesh has expired.
    return !kept.owner_before(mesh) && !mesh.owner_before(kept);
}

}  // namespace

// Clears what may differ between carves of one field, so requests that differ only in blockers or
// infill share an entry.
cv::hollow::HollowParams key_of(const cv::hollow::HollowParams& request) {
    cv::hollow::HollowParams key = request;
    key.blockers.clear();
    key.infill.reset();
    return key;
}

// Two tiles and one column with three runs count as 2 * 1056 + 32 + 3 * 8 = 2168 bytes.
std::uint64_t bytes_of(const cv::hollow::CavityField& field) {
    std::uint64_t bytes = times(TILE_BYTES, field.field.tiles.size());
    for (const auto& [column, runs] : field.field.inside_runs) {
        bytes = add(bytes, add(COLUMN_BYTES, times(RUN_BYTES, runs.size())));
    }
    return bytes;
}

// Compares exactly, with no tolerance. Zero equals negative zero, and a matrix holding a NaN
// matches nothing, not even itself.
bool same_matrix(const core_geometry::math::Mat3& a, const core_geometry::math::Mat3& b) {
    for (std::size_t c = 0; c < 3; ++c) {
        for (int r = 0; r < 3; ++r) {
            if (!(a.cols[c][r] == b.cols[c][r])) return false;
        }
    }
    return true;
}

// A hit also reorders the list, so a lookup needs the lock just as a store does.
SharedField Fields::find(const cv::hollow::HollowParams& request, const core_geometry::mesh::SharedMesh& mesh,
                         const core_geometry::math::Mat3& unturned) {
    if (!mesh) return nullptr;
    const cv::hollow::HollowParams key = key_of(request);
    const std::lock_guard lock(mutex_);
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (!(it->key == key) || !same_matrix(it->unturned, unturned) || !same_owner(it->mesh, mesh)) continue;
        if (it->mesh.expired()) continue;
        // Copied before the rotate, after which the iterator points at another entry. With A, B, C
        // kept, a hit on A leaves B, C, A.
        SharedField field = it->field;
        // Most recently used last.
        std::rotate(it, std::next(it), kept_.end());
        return field;
    }
    return nullptr;
}

// Returns false when the mesh or field is missing or the field alone exceeds the budget. The mesh
// is held weakly, so the store does not keep it alive.
bool Fields::store(const cv::hollow::HollowParams& request, const core_geometry::mesh::SharedMesh& mesh,
                   const core_geometry::math::Mat3& unturned, SharedField field) {
    if (!mesh || !field) return false;
    Kept entry{.key = key_of(request), .mesh = mesh, .field = std::move(field), .bytes = 0, .unturned = unturned};
    // Counted before the lock is taken, so walking a large field does not hold up other jobs.
    entry.bytes = bytes_of(*entry.field);

    // Fields leave the store here but are freed after the lock is let go.
    std::vector<Kept> dropped;
    bool kept = false;
    {
        const std::lock_guard lock(mutex_);
        // Entries whose mesh is gone can no longer be found. The partition is stable because
        // position records how recently an entry was used.
        const auto gone = std::stable_partition(kept_.begin(), kept_.end(),
                                                [](const Kept& k) { return !k.mesh.expired(); });
        std::move(gone, kept_.end(), std::back_inserter(dropped));
        kept_.erase(gone, kept_.end());

        // Tested before trimming, so a field that could never fit does not push out the others.
        if (entry.bytes <= budget_) {
            std::uint64_t total = 0;
            for (const Kept& k : kept_) total = add(total, k.bytes);
            std::size_t oldest = 0;
            // Drops from the front, the least recently used end. With a budget of 100, entries of
            // 40, 30 and 20 and a new one of 35, the sum is 125; dropping the 40 brings it to 85
            // and the loop stops.
            while (oldest < kept_.size() && add(total, entry.bytes) > budget_) {
                total -= kept_[oldest].bytes;
                ++oldest;
            }
            const auto first = kept_.begin();
            const auto last = first + static_cast<std::ptrdiff_t>(oldest);
            std::move(first, last, std::back_inserter(dropped));
            kept_.erase(first, last);
            kept_.push_back(std::move(entry));
            kept = true;
        }
    }
    return kept;
}

// Hands out a copy, so the caller can walk it without the lock; the copied entries share ownership
// of the fields.
std::vector<Kept> Fields::kept() const {
    const std::lock_guard lock(mutex_);
    return kept_;
}

std::uint64_t Fields::bytes() const {
    const std::lock_guard lock(mutex_);
    std::uint64_t total = 0;
    for (const Kept& k : kept_) total = add(total, k.bytes);
    return total;
}

}  // namespace quorvel_app::job::hollow::fields
