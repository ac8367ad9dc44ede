/*
 * Counts the defects and the basic topology of an indexed triangle mesh, finds faces that repeat
 * the same three corners, computes a volume-weighted centre, and turns the counts into JSON and
 * back. The diagnosis first flags degenerate faces, and the later pass over edge runs reads those
 * flags, so that order has to stay. Duplicate search makes one sorted key per face, so that faces
 * with equal corners become neighbours, and then decides run by run which face survives. The
 * parallel passes share plain arrays through atomic references or disjoint writes and combine
 * integers, so the results do not depend on scheduling.
 */
#include "core_geometry/validate.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <new>

#include "core_geometry/topology.hpp"

namespace core_geometry::validate {

namespace {

using math::Vec3;
using mesh::Triangle;

// Faces or vertices per task of the parallel loops. It changes only how the work is split, since
// these loops yield integer sums, maxima and flags.
constexpr std::size_t GRAIN = 16384;

// Uses per task of the edge count.
constexpr std::size_t USE_GRAIN = 65536;

// The per-edge counts of one stretch of edge runs.
struct EdgeCounts {
    // One per run of uses, whatever its length; a run of exactly two uses adds to neither of the
    // next two counts.
    std::uint64_t edges = 0;
    std::uint64_t boundary = 0;
    std::uint64_t non_manifold = 0;
    // Independent of the two counts above: a single use by a sound face is both a boundary and
    // unbalanced.
    std::uint64_t unbalanced = 0;
};

// The indices are unsigned, so an upper bound is enough. With a vertex count of 0 every face
// fails.
bool in_range(const Triangle& t, std::size_t vertex_count) {
    return t[0] < vertex_count && t[1] < vertex_count && t[2] < vertex_count;
}

// Two equal indices, an index out of range, or a cross product whose squared length
// is exactly 0 in single precision (no tolerance; NaN is not degenerate).
bool is_degenerate(const Triangle& t, std::span<const Vec3> positions) {
    if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2]) return true;
    // Has to come before the reads of positions below, which use the indices directly.
    if (!in_range(t, positions.size())) return true;
    const Vec3 a = positions[t[0]];
    const Vec3 n = math::cross(positions[t[1]] - a, positions[t[2]] - a);
    // Tiny faces can underflow to 0 here: sides near 1e-12 give a cross product near 1e-24, whose
    // square is below the smallest float, so such a face counts as degenerate although its corners
    // differ.
    return math::length_squared(n) == 0.0F;
}

// A * (B x C) in single precision as Az*(BxC)z + (Ay*(BxC)y + Ax*(BxC)x).
float triple(Vec3 a, Vec3 b, Vec3 c) {
    const Vec3 bc = math::cross(b, c);
    // Float addition is not associative, so regrouping these terms can change the last bits of the
    // result.
    return a.z * bc.z + (a.y * bc.y + a.x * bc.x);
}

// A face's corners in ascending order, whether it turns the way of that order, and
// its position. Ordered by (s0, s1, s2, winding, face).
struct CornerKey {
    std::uint32_t s0 = 0;
    std::uint32_t s1 = 0;
    std::uint32_t s2 = 0;
    std::uint32_t face = 0;
    bool winding = false;

    // False winding sorts before true, which the duplicate search relies on to split a run in two.
    // The face index comes last, so no two keys of one list compare equal and the sorted order is
    // unique.
    friend bool operator<(const CornerKey& a, const CornerKey& b) {
        if (a.s0 != b.s0) return a.s0 < b.s0;
        if (a.s1 != b.s1) return a.s1 < b.s1;
        if (a.s2 != b.s2) return a.s2 < b.s2;
        if (a.winding != b.winding) return a.winding < b.winding;
        return a.face < b.face;
    }
    [[nodiscard]] bool same_corners(const CornerKey& o) const { return s0 == o.s0 && s1 == o.s1 && s2 == o.s2; }
};

// Three compare-and-swap steps sort the corners, and the winding is true when the face is a
// rotation of the sorted order. For example, (9, 2, 5) sorts to (2, 5, 9) and is a rotation of it,
// so true; (5, 2, 9) sorts the same but is not, so false. A face with two equal corners always
// gets true, since each of its arrangements is a rotation.
CornerKey faces_by_corners(const Triangle& t, std::uint32_t face) {
    std::uint32_t s0 = t[0];
    std::uint32_t s1 = t[1];
    std::uint32_t s2 = t[2];
    if (s0 > s1) std::swap(s0, s1);
    if (s1 > s2) std::swap(s1, s2);
    if (s0 > s1) std::swap(s0, s1);
    const auto is = [&t](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        return t[0] == a && t[1] == b && t[2] == c;
    };
    const bool winding = is(s0, s1, s2) || is(s1, s2, s0) || is(s2, s0, s1);
    return CornerKey{s0, s1, s2, face, winding};
}

// Must give the same value as s0 of the face's key: the counting pass uses this one and the
// placing pass uses s0, and both have to pick the same bucket.
std::uint32_t smallest_corner(const Triangle& t) { return std::min({t[0], t[1], t[2]}); }

// Corner keys of every face, grouped by a counting sort on s0 and ordered within
// each group; s0 at or past `table_bound` share one overflow group. Each key is made
// where it is placed, so that no second list of keys in face order is needed.
void sorted_corner_keys(std::span<const Triangle> faces, std::size_t table_bound, CornerKey* grouped) {
    const std::size_t n = faces.size();
    const std::size_t largest = tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, n, GRAIN), std::size_t{0},
        [&](const tbb::blocked_range<std::size_t>& r, std::size_t m) {
            for (std::size_t f = r.begin(); f != r.end(); ++f) m = std::max<std::size_t>(m, smallest_corner(faces[f]));
            return m;
        },
        [](std::size_t a, std::size_t b) { return std::max(a, b); });
    // The table is no longer than the largest smallest corner needs, nor than the bound allows.
    // With smallest corners 0, 2 and 7 and a bound of 5, direct is 5, there are 6 buckets, and 7
    // goes into the last one.
    const std::size_t direct = std::min(largest + 1, table_bound);
    const std::size_t buckets = direct + 1;
    const auto bucket_of = [direct](std::uint32_t s0) -> std::size_t {
        return s0 < direct ? static_cast<std::size_t>(s0) : direct;
    };

    // Counts go one slot to the right of their bucket, so that the running sum turns them into
    // start positions in place. Bucket sizes 2, 0, 3 become starts 0, 2, 2, 5, the last being the
    // number of faces.
    std::vector<std::size_t> starts(buckets + 1, 0);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, GRAIN), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t f = r.begin(); f != r.end(); ++f) {
            std::atomic_ref<std::size_t>(starts[bucket_of(smallest_corner(faces[f])) + 1])
                .fetch_add(1, std::memory_order_relaxed);
        }
    });
    for (std::size_t b = 1; b <= buckets; ++b) starts[b] += starts[b - 1];

    // The place of a key inside its bucket depends on the scheduling; the bucket sort
    // puts every bucket into its one order (keys differ at least in the face).
    std::vector<std::size_t> next(starts.begin(), starts.end() - 1);
    // Each fetch_add hands out a different slot, so tasks never write to the same key. Relaxed
    // order is enough because the keys are read only after the loop has ended. Keys are
    // constructed in place since the target may be raw bytes.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, GRAIN), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t f = r.begin(); f != r.end(); ++f) {
            const CornerKey key = faces_by_corners(faces[f], static_cast<std::uint32_t>(f));
            const std::size_t at =
                std::atomic_ref<std::size_t>(next[bucket_of(key.s0)]).fetch_add(1, std::memory_order_relaxed);
            ::new (static_cast<void*>(grouped + at)) CornerKey(key);
        }
    });
    // Buckets already follow each other by s0 with the overflow group last, so sorting inside each
    // one leaves the whole list in order, and equal corners stand side by side even in the
    // overflow group.
    topology::sort_runs(std::span<CornerKey>(grouped, n), std::span<const std::size_t>(starts));
}

// Lets a caller size a buffer by DUPLICATE_STORAGE_PER_FACE bytes per face, aligned for 64-bit
// integers, and have it hold one key per face.
static_assert(sizeof(CornerKey) <= DUPLICATE_STORAGE_PER_FACE && alignof(CornerKey) <= alignof(std::uint64_t));

// With `storage` empty the keys go into a buffer of its own.
std::vector<std::size_t> find_duplicates(std::span<const Triangle> faces, std::size_t table_bound,
                                         std::span<std::byte> storage = {}) {
    std::vector<std::size_t> out;
    // Fewer than two faces cannot repeat; the caller's storage is then left untouched.
    if (faces.size() < 2) return out;
    std::vector<CornerKey> own;
    CornerKey* key_storage = nullptr;
    if (storage.empty()) {
        own.resize(faces.size());
        key_storage = own.data();
    } else {
        // The caller must provide room for faces.size() keys, suitably aligned, and keep it alive
        // during the call. Its former contents are overwritten.
        key_storage = static_cast<CornerKey*>(static_cast<void*>(storage.data()));
    }
    sorted_corner_keys(faces, table_bound, key_storage);
    const std::span<const CornerKey> keys(key_storage, faces.size());

    std::size_t i = 0;
    while (i < keys.size()) {
        std::size_t j = i + 1;
        while (j < keys.size() && keys[j].same_corners(keys[i])) ++j;
        const std::size_t n = j - i;
        if (n >= 2) {
            // The run holds the faces of false winding first, each side by position.
            std::size_t falses = 0;
            while (falses < n && !keys[i + falses].winding) ++falses;
            const std::size_t trues = n - falses;
            // The side with more faces keeps its lowest-numbered face and the rest are reported;
            // on a tie all are reported, as opposite faces cancel out. If faces 3 and 11 have true
            // winding and face 8 false, the run reads 8, 3, 11, so face 3 is kept and 8 and 11 go
            // out.
            std::size_t keep = keys.size();  // none
            if (trues > falses) keep = i + falses;
            else if (trues < falses) keep = i;
            for (std::size_t k = i; k < j; ++k) {
                if (k != keep) out.push_back(keys[k].face);
            }
        }
        i = j;
    }
    // Runs come in corner order, so the indices are sorted to give callers an ascending list. No
    // index repeats, since each key belongs to one run.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// Without a vertex count, three per face bounds the table, as the faces cannot name more distinct
// vertices. Larger indices share the overflow group, which costs sorting time but does not change
// the result.
std::vector<std::size_t> duplicate_faces(std::span<const Triangle> faces) {
    return find_duplicates(faces, faces.size() * 3);
}

// The vertex count only limits the table size; faces with indices past it are still compared.
std::vector<std::size_t> duplicate_faces(std::span<const Triangle> faces, std::size_t vertex_count) {
    return find_duplicates(faces, vertex_count);
}

// Same result as the overload above, with the keys written into the caller's buffer; an empty
// buffer makes the search allocate its own.
std::vector<std::size_t> duplicate_faces_into(std::span<const Triangle> faces, std::size_t vertex_count,
                                              std::span<std::byte> storage) {
    return find_duplicates(faces, vertex_count, storage);
}

// Builds the edge uses itself and passes no duplicate count, so the full overload searches for
// duplicates.
MeshDiagnostics diagnose(const mesh::Mesh& mesh) {
    const std::vector<topology::EdgeUse> uses = topology::edge_uses(mesh);
    return diagnose(mesh, uses, std::nullopt);
}

// The uses must come from this same mesh, because their face numbers index the degenerate flags
// and the shell components. A known duplicate count is taken over as given and saves the search.
MeshDiagnostics diagnose(const mesh::Mesh& mesh, std::span<const topology::EdgeUse> uses,
                         std::optional<std::uint64_t> known_duplicates) {
    const std::span<const Vec3> positions = mesh.positions;
    const std::span<const Triangle> faces = mesh.triangles;
    const std::size_t vertex_count = positions.size();
    const std::size_t face_count = faces.size();

    MeshDiagnostics d;
    d.vertices = vertex_count;
    d.faces = face_count;

    // One byte per face: degenerate or not.
    std::vector<std::uint8_t> degenerate(face_count, 0);
    // Does two jobs in one pass: it sums the degenerate faces and stores their flags. Each face
    // has its own byte, so the tasks need no atomics here.
    d.degenerate_faces = tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, face_count, GRAIN), std::uint64_t{0},
        [&](const tbb::blocked_range<std::size_t>& r, std::uint64_t count) {
            for (std::size_t f = r.begin(); f != r.end(); ++f) {
                const bool bad = is_degenerate(faces[f], positions);
                degenerate[f] = bad ? 1 : 0;
                count += bad ? 1 : 0;
            }
            return count;
        },
        [](std::uint64_t a, std::uint64_t b) { return a + b; });

    // Edges: one run of uses per undirected edge, in chunks of whole runs; the counts
    // are integer sums and the shells a union-find whose count of roots does not
    // depend on the order of the unions.
    const topology::EdgeRuns runs(uses, USE_GRAIN);
    // One element per face, so a face that is joined to no other remains a shell of its own.
    topology::SharedComponents shells(static_cast<std::uint32_t>(face_count));
    const EdgeCounts counted = tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, runs.chunks()), EdgeCounts{},
        [&](const tbb::blocked_range<std::size_t>& r, EdgeCounts sum) {
            for (std::size_t c = r.begin(); c != r.end(); ++c) {
                runs.for_each(c, [&](std::size_t i, std::size_t j) {
                    const std::size_t k = j - i;
                    ++sum.edges;
                    if (k == 1) ++sum.boundary;
                    if (k >= 3) ++sum.non_manifold;

                    // Uses of degenerate faces may make up the difference between forward
                    // and backward uses; what they leave over must pair off.
                    std::size_t deg = 0;
                    // Sound faces are counted by direction, while degenerate ones act as jokers.
                    // With 2 forward, 1 backward and 1 degenerate, m is 1 and nothing is left
                    // over, so the edge balances; with 1, 1 and 1, m is 0 and one joker is left
                    // unpaired, so it does not.
                    std::size_t fwd = 0;
                    std::size_t back = 0;
                    for (std::size_t u = i; u < j; ++u) {
                        if (degenerate[uses[u].face] != 0) ++deg;
                        else if (uses[u].forward) ++fwd;
                        else ++back;
                        // Joining every use to the first one connects the whole run. Degenerate
                        // faces and edges with three or more uses join shells as well.
                        if (u > i) shells.unite(uses[i].face, uses[u].face);
                    }
                    const std::size_t m = fwd > back ? fwd - back : back - fwd;
                    // The comparison has to come first: these are unsigned, so deg - m would wrap
                    // when deg is smaller.
                    if (deg < m || (deg - m) % 2 == 1) ++sum.unbalanced;
                });
            }
            return sum;
        },
        [](EdgeCounts a, const EdgeCounts& b) {
            // A count added to the struct must be summed here too, or the parts of other tasks
            // would be lost.
            a.edges += b.edges;
            a.boundary += b.boundary;
            a.non_manifold += b.non_manifold;
            a.unbalanced += b.unbalanced;
            return a;
        });
    const std::uint64_t edges = counted.edges;
    d.boundary_edges = counted.boundary;
    d.non_manifold_edges = counted.non_manifold;
    d.unbalanced_edges = counted.unbalanced;
    // Read only after the reduction has finished, when all unions are done.
    d.shells = shells.roots();

    // One byte per vertex: used by some face.
    std::vector<std::uint8_t> used(vertex_count, 0);
    // Faces in different tasks can share a vertex and store to the same byte, hence the atomic
    // store. Degenerate faces also mark their vertices, and indices out of range are skipped.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, face_count, GRAIN),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t f = r.begin(); f != r.end(); ++f) {
                              for (std::uint32_t v : faces[f]) {
                                  if (v < vertex_count) {
                                      std::atomic_ref<std::uint8_t>(used[v]).store(1, std::memory_order_relaxed);
                                  }
                              }
                          }
                      });
    const std::uint64_t referenced = tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, vertex_count, GRAIN), std::uint64_t{0},
        [&](const tbb::blocked_range<std::size_t>& r, std::uint64_t count) {
            for (std::size_t v = r.begin(); v != r.end(); ++v) count += used[v];
            return count;
        },
        [](std::uint64_t a, std::uint64_t b) { return a + b; });
    // Each flag is 0 or 1, so referenced never exceeds the vertex count and the subtraction cannot
    // wrap.
    d.unreferenced_vertices = vertex_count - referenced;

    // Counts the faces a removal would take out, not the groups: three equal faces of one winding
    // add 2, an opposite pair adds 2.
    d.duplicate_faces = known_duplicates ? *known_duplicates : find_duplicates(faces, vertex_count).size();

    constexpr std::uint64_t CAP = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Faces plus vertices minus edges, using only referenced vertices so that stray ones do not
    // shift it. A tetrahedron gives 4 + 4 - 6 = 2. The unsigned sum may wrap, and the cast below
    // restores the sign: 28 + 12 - 42 becomes -2.
    const std::uint64_t euler = static_cast<std::uint64_t>(face_count) + std::min(referenced, CAP) - std::min(edges, CAP);
    d.euler_characteristic = static_cast<std::int64_t>(euler);
    return d;
}

std::optional<Vec3> center_of_mass(const mesh::Mesh& mesh) {
    const std::span<const Vec3> positions = mesh.positions;
    if (positions.empty()) return std::nullopt;

    // The box spans every position, including those no face uses, and serves both as the scale for
    // the volume test and as the fallback centre.
    Vec3 lo = positions[0];
    Vec3 hi = positions[0];
    for (const Vec3& p : positions) {
        for (int c = 0; c < 3; ++c) {
            lo[c] = std::min(lo[c], p[c]);
            hi[c] = std::max(hi[c], p[c]);
        }
    }

    // Summed over the tetrahedra of the origin and each face: S is six times the
    // signed volume, M the volume-weighted centroids (times six).
    double s = 0.0;
    double mx = 0.0;
    double my = 0.0;
    double mz = 0.0;
    for (const Triangle& t : mesh.triangles) {
        // Faces with indices out of range add nothing, which also keeps the reads below within
        // bounds.
        if (!in_range(t, positions.size())) continue;
        const Vec3 a = positions[t[0]];
        const Vec3 b = positions[t[1]];
        const Vec3 c = positions[t[2]];
        const double d = static_cast<double>(triple(a, b, c));
        const Vec3 sum = (a + b) + c;
        // The origin is the fourth corner, so a tetrahedron's centroid is the corner sum times a
        // quarter. For corners (1,0,0), (0,1,0), (0,0,1), d is 1 and each moment grows by 0.25.
        // Single-precision terms are summed in double to limit the rounding error over many faces.
        const double w = d * 0.25;
        s += d;
        mx += w * static_cast<double>(sum.x);
        my += w * static_cast<double>(sum.y);
        mz += w * static_cast<double>(sum.z);
    }

    const Vec3 extent = hi - lo;
    const double box = static_cast<double>(extent.x * extent.y * extent.z);
    // A volume of at most a millionth of the box is too small to divide by, as with flat meshes or
    // ones whose parts cancel, so the box centre is returned. For a box of volume 8 the limit is
    // 0.000008. A flat box with s = 0 also ends here, since 0 >= 0.
    if (box * 1e-6 >= std::abs(s) / 6.0) return (lo + hi) * 0.5F;
    // Turning all faces inside out negates both the moments and s, so the quotient stays the same.
    return Vec3{static_cast<float>(mx / s), static_cast<float>(my / s), static_cast<float>(mz / s)};
}

// ---- JSON form ----

void write_json(core_base::json::Writer& w, const MeshDiagnostics& d) {
    // These key names must match those in to_json_value and in the reader at the end, or written
    // diagnostics could not be read back.
    w.begin_object();
    w.key("vertices").value(d.vertices);
    w.key("faces").value(d.faces);
    w.key("degenerate_faces").value(d.degenerate_faces);
    w.key("duplicate_faces").value(d.duplicate_faces);
    w.key("unreferenced_vertices").value(d.unreferenced_vertices);
    w.key("boundary_edges").value(d.boundary_edges);
    w.key("non_manifold_edges").value(d.non_manifold_edges);
    w.key("unbalanced_edges").value(d.unbalanced_edges);
    w.key("shells").value(d.shells);
    w.key("euler_characteristic").value(d.euler_characteristic);
    w.end_object();
}

core_base::record::Value to_json_value(const MeshDiagnostics& d) {
    using core_base::record::Value;
    // Builds the same ten entries as write_json, but as a value in memory instead of text.
    Value out = Value::make_table();
    out.set("vertices", Value::of(d.vertices));
    out.set("faces", Value::of(d.faces));
    out.set("degenerate_faces", Value::of(d.degenerate_faces));
    out.set("duplicate_faces", Value::of(d.duplicate_faces));
    out.set("unreferenced_vertices", Value::of(d.unreferenced_vertices));
    out.set("boundary_edges", Value::of(d.boundary_edges));
    out.set("non_manifold_edges", Value::of(d.non_manifold_edges));
    out.set("unbalanced_edges", Value::of(d.unbalanced_edges));
    out.set("shells", Value::of(d.shells));
    out.set("euler_characteristic", Value::of(d.euler_characteristic));
    return out;
}

std::string to_json(const MeshDiagnostics& d, core_base::json::Layout layout) {
    core_base::json::Writer w(layout);
    write_json(w, d);
    return w.take();
}

core_base::record::Result<MeshDiagnostics> from_json(std::string_view text) {
    return core_base::json::read<MeshDiagnostics>(text);
}

// Starts from an already parsed value, so only the field reader runs; the context tells it that
// the value follows JSON syntax.
core_base::record::Result<MeshDiagnostics> from_json_value(const core_base::record::Value& value) {
    core_base::record::Ctx ctx(core_base::record::Syntax::Json);
    return core_base::record::Read<MeshDiagnostics>::read(value, ctx);
}

}  // namespace core_geometry::validate

namespace core_base::record {

Result<core_geometry::validate::MeshDiagnostics> Read<core_geometry::validate::MeshDiagnostics>::read(const Value& v,
                                                                                                       Ctx& ctx) {
    // Filled field by field through references, and returned only when the whole read succeeds, so
    // a caller never receives a partly filled result.
    core_geometry::validate::MeshDiagnostics d;
    // Every count is required, while keys not listed here are skipped, so a table with additional
    // entries can still be read.
    auto ok = Fields("MeshDiagnostics", Unknown::Skip)
                  .required("vertices", d.vertices)
                  .required("faces", d.faces)
                  .required("degenerate_faces", d.degenerate_faces)
                  .required("duplicate_faces", d.duplicate_faces)
                  .required("unreferenced_vertices", d.unreferenced_vertices)
                  .required("boundary_edges", d.boundary_edges)
                  .required("non_manifold_edges", d.non_manifold_edges)
                  .required("unbalanced_edges", d.unbalanced_edges)
                  .required("shells", d.shells)
                  .required("euler_characteristic", d.euler_characteristic)
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return d;
}

}  // namespace core_base::record
