/*
 * Turns a triangle list into a table of edge uses, one entry per face side, sorted so that sides
 * sharing an undirected edge stand next to each other. The table is counted, scattered into
 * buckets and sorted in parallel, in a new vector or in storage the caller provides. Face
 * adjacency is read off the runs of equal edges, and cut points split the table between tasks
 * without breaking a run. Two disjoint-set forests group elements into numbered sets: one for a
 * single thread, one whose merges may run concurrently and whose numbering step uses up the
 * forest.
 */
#include "core_geometry/topology.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>
#include <utility>

namespace core_geometry::topology {

namespace {

// Faces per task of the counting and scattering loops.
constexpr std::size_t GRAIN = 16384;

// The fold starts from 0, so an empty list gives 0, just like a list that names index 0 alone. The
// caller has to rule out the empty list first.
std::uint32_t largest_index(std::span<const mesh::Triangle> faces) {
    return tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, faces.size(), GRAIN), std::uint32_t{0},
        [&](const tbb::blocked_range<std::size_t>& r, std::uint32_t m) {
            for (std::size_t f = r.begin(); f != r.end(); ++f) {
                const mesh::Triangle& t = faces[f];
                m = std::max({m, t[0], t[1], t[2]});
            }
            return m;
        },
        [](std::uint32_t a, std::uint32_t b) { return std::max(a, b); });
}

// The three uses of face f, in the order of its edges i -> j, j -> k, k -> i.
std::array<EdgeUse, 3> uses_of(const mesh::Triangle& t, std::uint32_t f) {
    // Face (5, 2, 9) gives (2, 5, backward), (2, 9, forward) and (5, 9, backward). A side whose
    // two ends are the same index has lo == hi and counts as backward.
    std::array<EdgeUse, 3> out;
    for (std::size_t e = 0; e < 3; ++e) {
        const std::uint32_t a = t[e];
        const std::uint32_t b = t[(e + 1) % 3];
        out[e] = EdgeUse{std::min(a, b), std::max(a, b), f, a < b};
    }
    return out;
}

// Writes the sorted uses into out[0 .. 3 * faces), each made where it is placed, so
// that the scatter is the first to touch the storage.
void build_edge_uses(std::span<const mesh::Triangle> faces, std::size_t table_bound, EdgeUse* out) {
    if (faces.empty()) return;

    // Bucket b < direct holds the uses with lo == b; bucket `direct` holds every use
    // whose lo is at or past `direct` (indices past the positions), ordered later by
    // comparison. The table therefore never outgrows the positions or the faces.
    const std::size_t largest = largest_index(faces);
    // With a largest index of 7 and a bound of 5, direct is 5 and there are 6 buckets; a use with
    // lo 6 lands in bucket 5. The sum is done in size_t, so the highest 32-bit index does not wrap
    // to 0.
    const std::size_t direct = std::min(largest + 1, table_bound);
    const std::size_t buckets = direct + 1;
    const auto bucket_of = [direct](std::uint32_t lo) -> std::size_t {
        return lo < direct ? static_cast<std::size_t>(lo) : direct;
    };

    // Counts per bucket, shifted by one so that the prefix sum leaves bucket starts.
    std::vector<std::size_t> starts(buckets + 1, 0);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, faces.size(), GRAIN),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t f = r.begin(); f != r.end(); ++f) {
                              const mesh::Triangle& t = faces[f];
                              for (std::size_t e = 0; e < 3; ++e) {
                                  const std::uint32_t lo = std::min(t[e], t[(e + 1) % 3]);
                                  // Faces in different tasks can share a bucket, so the increment
                                  // must be atomic. Relaxed order is enough because the counts are
                                  // read after parallel_for has joined its tasks.
                                  std::atomic_ref<std::size_t>(starts[bucket_of(lo) + 1])
                                      .fetch_add(1, std::memory_order_relaxed);
                              }
                          }
                      });
    // Counts 2, 0, 3 become starts 0, 2, 2, 5. The extra last entry equals 3 * faces and closes
    // the last bucket.
    for (std::size_t b = 1; b <= buckets; ++b) starts[b] += starts[b - 1];

    // Scatter: the place of a use inside its bucket depends on the scheduling, but the
    // bucket sort below puts every bucket into its one total order.
    std::vector<std::size_t> next(starts.begin(), starts.end() - 1);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, faces.size(), GRAIN),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t f = r.begin(); f != r.end(); ++f) {
                              for (const EdgeUse& u : uses_of(faces[f], static_cast<std::uint32_t>(f))) {
                                  // fetch_add hands out a different slot to each use, so no two
                                  // tasks construct at the same place.
                                  const std::size_t at = std::atomic_ref<std::size_t>(next[bucket_of(u.lo)])
                                                             .fetch_add(1, std::memory_order_relaxed);
                                  ::new (static_cast<void*>(out + at)) EdgeUse(u);
                              }
                          }
                      });

    sort_runs(std::span<EdgeUse>(out, faces.size() * 3), std::span<const std::size_t>(starts));
}

std::vector<EdgeUse> build_edge_uses(std::span<const mesh::Triangle> faces, std::size_t table_bound) {
    // The vector constructs its elements here on the calling thread; the scatter then overwrites
    // them.
    std::vector<EdgeUse> uses(faces.size() * 3);
    build_edge_uses(faces, table_bound, uses.data());
    return uses;
}

}  // namespace

// Zero bytes hold a null pointer without an error, so a failed allocation is told apart by the
// size. The bytes are left uninitialised, and whoever uses them has to construct objects there.
Storage::Storage(std::size_t bytes) : size_(bytes), data_(bytes == 0 ? nullptr : std::malloc(bytes)) {
    if (bytes != 0 && data_ == nullptr) throw std::bad_alloc();
}

// The memory came from malloc, so it has to go back through free and not through delete.
void Storage::Free::operator()(void* p) const { std::free(p); }

std::vector<EdgeUse> edge_uses(std::span<const mesh::Triangle> faces, std::size_t vertex_count) {
    return build_edge_uses(faces, vertex_count);
}

// Without a vertex count the table is bounded by the number of corners, which is also the most
// distinct indices the faces can name. A few huge indices therefore cost no huge table.
std::vector<EdgeUse> edge_uses(std::span<const mesh::Triangle> faces) {
    return build_edge_uses(faces, faces.size() * 3);
}

std::vector<EdgeUse> edge_uses(const mesh::Mesh& mesh) {
    return build_edge_uses(mesh.triangles, mesh.positions.size());
}

// The storage must be aligned for EdgeUse and hold at least 3 * triangles of them; neither is
// checked here. The returned span points into it and is valid for as long as the caller keeps it.
std::span<EdgeUse> edge_uses_into(const mesh::Mesh& mesh, std::span<std::byte> storage) {
    const std::size_t count = mesh.triangles.size() * 3;
    auto* out = static_cast<EdgeUse*>(static_cast<void*>(storage.data()));
    build_edge_uses(mesh.triangles, mesh.positions.size(), out);
    return {out, count};
}

void flip_uses(std::span<EdgeUse> uses, std::span<const mesh::Triangle> faces, std::span<const std::uint8_t> flipped) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, uses.size(), GRAIN * 4),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t u = r.begin(); u != r.end(); ++u) {
                              EdgeUse& use = uses[u];
                              if (flipped[use.face] == 0) continue;
                              const mesh::Triangle& t = faces[use.face];
                              // Reversing a face with three distinct corners reverses its three
                              // sides. With a repeated corner the set of uses stays the same: (4,
                              // 4, 7) and (4, 7, 4) both give 4-4 backward, 4-7 forward and 4-7
                              // backward. The test does not depend on corner order, so faces may
                              // be passed before or after the flip.
                              if (t[0] != t[1] && t[1] != t[2] && t[0] != t[2]) use.forward = !use.forward;
                          }
                      });
}

// ---- Adjacency ----

Adjacency Adjacency::of(const mesh::Mesh& mesh) {
    // Works in two passes over the same runs: the first counts the entries of each face, the
    // second writes them. Face f owns adjacent[offsets[f] .. offsets[f + 1]).
    const std::size_t n = mesh.triangles.size();
    Adjacency out;
    out.offsets.assign(n + 1, 0);
    const std::vector<EdgeUse> uses = edge_uses(mesh);

    // Calls f(run begin, run end) for every run of uses of one undirected edge.
    const auto for_each_run = [&uses](auto&& f) {
        std::size_t i = 0;
        while (i < uses.size()) {
            std::size_t j = i + 1;
            while (j < uses.size() && uses[j].lo == uses[i].lo && uses[j].hi == uses[i].hi) ++j;
            f(i, j);
            i = j;
        }
    };

    // Each use gains (run length - uses of its own face in the run) entries. Within a
    // run the uses of one face stand together (the run is ordered by face).
    for_each_run([&](std::size_t begin, std::size_t end) {
        const std::size_t k = end - begin;
        std::size_t i = begin;
        while (i < end) {
            std::size_t j = i + 1;
            while (j < end && uses[j].face == uses[i].face) ++j;
            const std::size_t same = j - i;
            // In a run with faces 3, 3, 8, face 3 gains 2 * (3 - 2) = 2 entries and face 8 gains 1
            // * (3 - 1) = 2. The fill below must write exactly these numbers, or one face's
            // entries would spill into the next slice.
            out.offsets[uses[i].face + 1] += static_cast<std::uint32_t>(same * (k - same));
            i = j;
        }
    });
    for (std::size_t f = 1; f <= n; ++f) out.offsets[f] += out.offsets[f - 1];

    out.adjacent.resize(out.offsets[n]);
    std::vector<std::uint32_t> next(out.offsets.begin(), out.offsets.end() - 1);
    for_each_run([&](std::size_t begin, std::size_t end) {
        if (end - begin < 2) return;
        for (std::size_t r = begin; r < end; ++r) {
            // A reference, so that the write position carries over to the face's later uses and
            // runs. For the run 3, 3, 8 the fill gives face 3 the list 8, 8 and face 8 the list 3,
            // 3: duplicates are kept.
            std::uint32_t& at = next[uses[r].face];
            for (std::size_t s = begin; s < end; ++s) {
                if (uses[s].face != uses[r].face) out.adjacent[at++] = uses[s].face;
            }
        }
    });
    return out;
}

std::span<const std::uint32_t> Adjacency::neighbours(std::size_t face) const {
    // There is one more offset than faces, so the last valid face still has an end. A face past it
    // gets an empty span.
    if (face + 1 >= offsets.size()) return {};
    return std::span<const std::uint32_t>(adjacent).subspan(offsets[face], offsets[face + 1] - offsets[face]);
}

// ---- Components ----

Components::Components(std::uint32_t n) : parent_(n) {
    for (std::uint32_t i = 0; i < n; ++i) parent_[i] = i;
}

// Halves the path while walking: on the chain 3 -> 2 -> 1 -> 0, find(3) relinks 3 to 1 and ends at
// 0. Lookups therefore write to the forest.
std::uint32_t Components::find(std::uint32_t x) {
    while (parent_[x] != x) {
        parent_[x] = parent_[parent_[x]];
        x = parent_[x];
    }
    return x;
}

void Components::unite(std::uint32_t a, std::uint32_t b) {
    const std::uint32_t ra = find(a);
    const std::uint32_t rb = find(b);
    // The root of a stays the root, whatever the index order, so a set's root need not be its
    // lowest element.
    if (ra != rb) parent_[rb] = ra;
}

Labels Components::labels() {
    constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();
    const std::uint32_t n = size();
    std::vector<std::uint32_t> of_root(n, NONE);
    Labels out;
    out.labels.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t root = find(i);
        // Numbers follow first appearance, not root order. With four elements and unite(3, 0), the
        // root is 3, but element 0 is met first, so 0 and 3 share the first number.
        if (of_root[root] == NONE) of_root[root] = out.count++;
        out.labels[i] = of_root[root];
    }
    return out;
}

// ---- SharedComponents ----

SharedComponents::SharedComponents(std::uint32_t n) : parent_(n) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, GRAIN), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) parent_[i] = static_cast<std::uint32_t>(i);
    });
}

std::uint32_t SharedComponents::find(std::uint32_t x) {
    // Path halving; a lost race only leaves a longer path.
    while (true) {
        // Parents are never higher than their children, because unite hangs the higher root under
        // the lower and halving moves to an ancestor. The walk therefore descends and cannot loop,
        // even while other threads link roots.
        std::uint32_t p = std::atomic_ref<std::uint32_t>(parent_[x]).load(std::memory_order_relaxed);
        if (p == x) return x;
        const std::uint32_t g = std::atomic_ref<std::uint32_t>(parent_[p]).load(std::memory_order_relaxed);
        if (g == p) return p;
        std::atomic_ref<std::uint32_t>(parent_[x]).compare_exchange_weak(p, g, std::memory_order_relaxed);
        x = g;
    }
}

void SharedComponents::unite(std::uint32_t a, std::uint32_t b) {
    while (true) {
        a = find(a);
        b = find(b);
        if (a == b) return;
        // Linking towards the lower index keeps the forest free of cycles and makes the final root
        // the set's lowest element, whatever the scheduling.
        if (a > b) std::swap(a, b);
        std::uint32_t expected = b;
        // The exchange succeeds only while b is still its own parent. If another thread has linked
        // b meanwhile, the loop looks up both roots again, so that link is not overwritten.
        if (std::atomic_ref<std::uint32_t>(parent_[b]).compare_exchange_strong(expected, a,
                                                                                std::memory_order_relaxed)) {
            return;
        }
    }
}

std::uint64_t SharedComponents::roots() const {
    return tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, parent_.size(), GRAIN), std::uint64_t{0},
        [&](const tbb::blocked_range<std::size_t>& r, std::uint64_t count) {
            // A plain read, so no unite or find may run at the same time. Each set has one element
            // that is its own parent.
            for (std::size_t i = r.begin(); i != r.end(); ++i) count += parent_[i] == i ? 1 : 0;
            return count;
        },
        [](std::uint64_t x, std::uint64_t y) { return x + y; });
}

EdgeRuns::EdgeRuns(std::span<const EdgeUse> uses, std::size_t grain)
    : uses_(uses), cuts_((uses.size() + grain - 1) / grain + 1, uses.size()) {
    tbb::parallel_for(std::size_t{0}, cuts_.size() - 1, [&](std::size_t c) {
        // With 10 uses and a grain of 4 the cuts start as 0, 4, 8 and 10. If uses 3 to 5 share an
        // edge, the second cut moves on to 6. A run longer than the grain can make two cuts equal,
        // which leaves an empty piece between them. The grain must not be zero.
        std::size_t at = c * grain;
        while (at > 0 && at < uses.size() && same_edge(at, at - 1)) ++at;
        cuts_[c] = at;
    });
}

Labels SharedComponents::labels() {
    const std::size_t n = parent_.size();
    Labels out;
    out.labels.resize(n);
    // Roots first (each set's lowest element), numbered in ascending order, then every
    // element takes its root's number.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, GRAIN), [&](const tbb::blocked_range<std::size_t>& r) {
        // The roots are resolved before the forest is overwritten below. Call this after the last
        // unite; find, unite and roots have no meaning afterwards.
        for (std::size_t i = r.begin(); i != r.end(); ++i) out.labels[i] = find(static_cast<std::uint32_t>(i));
    });
    std::vector<std::uint32_t>& number = parent_;  // no longer needed as a forest
    for (std::size_t i = 0; i < n; ++i) {
        // Runs on one thread so that numbers ascend with the roots: roots 0, 0, 2, 2 become labels
        // 0, 0, 1, 1.
        if (out.labels[i] == i) number[i] = out.count++;
    }
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, GRAIN), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) out.labels[i] = number[out.labels[i]];
    });
    return out;
}

}  // namespace core_geometry::topology
