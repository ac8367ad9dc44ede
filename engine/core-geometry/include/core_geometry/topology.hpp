#pragma once
// How faces meet along edges: every face's use of every undirected edge (sorted so
// that the uses of one edge stand together), per-face neighbour lists, and a
// union-find over element indices for counting and labelling shells.
//
// Nothing here fails. Vertex indices at or past the position count are accepted
// like any other index.

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core_geometry/mesh.hpp"

namespace core_geometry::topology {

// Uninitialised storage on the heap, so that the parallel loops that fill it are the
// first to touch its pages (each page is then faulted in by the thread that writes
// it) and nothing is spent clearing it. Holds objects only once they are made in it.
class Storage {
public:
    Storage() = default;
    explicit Storage(std::size_t bytes);

    [[nodiscard]] std::span<std::byte> bytes() const { return {static_cast<std::byte*>(data_.get()), size_}; }
    // The storage as n objects of T (made there by the caller before they are read).
    template <class T>
    [[nodiscard]] T* as() const {
        return static_cast<T*>(static_cast<void*>(data_.get()));
    }

private:
    struct Free {
        void operator()(void* p) const;
    };
    std::size_t size_ = 0;
    std::unique_ptr<void, Free> data_;
};

// One face's use of one undirected edge {lo, hi}.
struct EdgeUse {
    std::uint32_t lo = 0;    // the smaller vertex index of the edge
    std::uint32_t hi = 0;    // the larger vertex index of the edge
    std::uint32_t face = 0;  // the face that uses the edge
    bool forward = false;    // the face runs the edge from lo to hi (start < end)

    friend bool operator==(const EdgeUse&, const EdgeUse&) = default;
    // Ascending by (lo, hi, face, forward), false before true.
    friend constexpr bool operator<(const EdgeUse& a, const EdgeUse& b) {
        if (a.lo != b.lo) return a.lo < b.lo;
        if (a.hi != b.hi) return a.hi < b.hi;
        if (a.face != b.face) return a.face < b.face;
        return a.forward < b.forward;
    }
};

// Every use of every edge: three per face (edges i -> j, j -> k, k -> i of face
// (i, j, k)), sorted ascending by (lo, hi, face, forward). All uses of one edge thus
// form one run, by face and, within a face, backward before forward. A face with two
// equal indices has one use with lo == hi and uses its other edge once each way.
//
// The grouping is a counting sort on `lo` whose table covers the indices below
// `vertex_count` (and below the largest index used); uses with a larger `lo` (a
// damaged file's 4294967295, say) share one overflow bucket sorted by comparison.
// The result is the same for every `vertex_count` and every thread count; the count
// only bounds the table. Without it the table is bounded by three times the face
// count. Buckets are sorted in parallel in the calling thread's arena.
[[nodiscard]] std::vector<EdgeUse> edge_uses(std::span<const mesh::Triangle> faces, std::size_t vertex_count);
[[nodiscard]] std::vector<EdgeUse> edge_uses(std::span<const mesh::Triangle> faces);
// The mesh's triangles, with its position count as the table bound.
[[nodiscard]] std::vector<EdgeUse> edge_uses(const mesh::Mesh& mesh);
// The same table as `edge_uses(mesh)`, built in `storage` (at least three EdgeUse per
// face, aligned for EdgeUse, and left uninitialised by the caller so that the threads
// that fill it touch its pages first); returns the table inside it.
[[nodiscard]] std::span<EdgeUse> edge_uses_into(const mesh::Mesh& mesh, std::span<std::byte> storage);

// Brings a table that `edge_uses` built into the state `edge_uses` gives once the
// faces marked in `flipped` (one byte per face, non-zero for a face whose second and
// third corners were swapped) are reversed: the run order does not change, and a use
// turns round exactly when its face has three distinct corners (a face with a
// repeated corner uses the same edges both before and after). Runs in parallel in the
// calling thread's arena.
void flip_uses(std::span<EdgeUse> uses, std::span<const mesh::Triangle> faces, std::span<const std::uint8_t> flipped);

// Sorts each bucket items[starts[b] .. starts[b + 1]) of a list that a counting sort
// has grouped, ascending by T's operator<. Buckets go in batches of 4096 consecutive
// buckets, the batches in parallel; a bucket of at most 20 items is sorted by
// insertion, a larger one by std::sort, and a huge one (a vertex shared by very many
// faces, or the overflow bucket of a badly damaged file) by a parallel sort. T's
// order must be total with equal keys identical, so that the result does not depend
// on the method or the thread count.
inline constexpr std::size_t SORT_RUNS_BATCH = 4096;
inline constexpr std::size_t SORT_RUNS_INSERTION_MAX = 20;
inline constexpr std::size_t SORT_RUNS_SERIAL_MAX = 1 << 16;

template <class T>
void sort_runs(std::span<T> items, std::span<const std::size_t> starts) {
    if (starts.size() < 2) return;
    const std::size_t buckets = starts.size() - 1;
    const std::size_t batches = (buckets + SORT_RUNS_BATCH - 1) / SORT_RUNS_BATCH;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, batches), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t batch = r.begin(); batch != r.end(); ++batch) {
            const std::size_t first = batch * SORT_RUNS_BATCH;
            const std::size_t last = std::min(buckets, first + SORT_RUNS_BATCH);
            for (std::size_t b = first; b < last; ++b) {
                T* begin = items.data() + starts[b];
                T* end = items.data() + starts[b + 1];
                if (static_cast<std::size_t>(end - begin) <= SORT_RUNS_INSERTION_MAX) {
                    for (T* i = begin + (begin == end ? 0 : 1); i < end; ++i) {
                        T v = *i;
                        T* j = i;
                        for (; j > begin && v < *(j - 1); --j) *j = *(j - 1);
                        *j = v;
                    }
                } else if (static_cast<std::size_t>(end - begin) <= SORT_RUNS_SERIAL_MAX) {
                    std::sort(begin, end);
                } else {
                    tbb::parallel_sort(begin, end);
                }
            }
        }
    });
}

// Per face, the faces that share an edge with it, as compressed rows.
//
// Face f's list has one entry per pair (own use of an edge, another face's use of the
// same edge), ordered by edge (lo, hi), then by the own use's place in the edge's
// run, then by the other use's place. Boundary edges add nothing; an edge of three
// or more faces lists every other face; faces sharing two edges list each other
// twice. Immutable once built; may be shared between threads.
struct Adjacency {
    std::vector<std::uint32_t> offsets;   // face count + 1 entries, offsets[0] == 0
    std::vector<std::uint32_t> adjacent;  // every face's neighbours, in face order

    // Reads only the mesh's triangles (the position count only bounds a table).
    [[nodiscard]] static Adjacency of(const mesh::Mesh& mesh);

    // Face f's neighbours; empty for a face index not below the face count.
    [[nodiscard]] std::span<const std::uint32_t> neighbours(std::size_t face) const;

    friend bool operator==(const Adjacency&, const Adjacency&) = default;
};

// The result of `Components::labels`: one label per element, and how many there are.
struct Labels {
    std::vector<std::uint32_t> labels;
    std::uint32_t count = 0;

    friend bool operator==(const Labels&, const Labels&) = default;
};

// Union-find over the elements 0 .. n - 1 with path halving and no balancing.
// Element indices must be below n. Belongs to one thread.
class Components {
public:
    // n elements, each its own parent (a root).
    explicit Components(std::uint32_t n);

    // Joins the sets of a and b: with both roots found by path halving, b's root takes
    // a's root as its parent when they differ.
    void unite(std::uint32_t a, std::uint32_t b);

    // Labels numbered 0, 1, 2, ... in the order of each set's lowest element (the set
    // of element 0 has label 0). Shortens paths like `unite`.
    [[nodiscard]] Labels labels();

    // The root of x, halving the path on the way.
    [[nodiscard]] std::uint32_t find(std::uint32_t x);

    [[nodiscard]] const std::vector<std::uint32_t>& parent() const { return parent_; }
    [[nodiscard]] std::uint32_t size() const { return static_cast<std::uint32_t>(parent_.size()); }

private:
    std::vector<std::uint32_t> parent_;
};

// A sorted edge-use table cut into chunks of about `grain` uses for parallel passes,
// each cut moved forward to where a run of uses of one edge begins, so that no run is
// split and the chunks depend on the table alone.
class EdgeRuns {
public:
    EdgeRuns(std::span<const EdgeUse> uses, std::size_t grain);

    [[nodiscard]] std::size_t chunks() const { return cuts_.size() - 1; }

    // Calls f(begin, end) for every run of uses [begin, end) that starts in chunk c,
    // in table order.
    template <class F>
    void for_each(std::size_t c, F&& f) const {
        std::size_t i = cuts_[c];
        while (i < cuts_[c + 1]) {
            std::size_t j = i + 1;
            while (j < uses_.size() && same_edge(j, i)) ++j;
            f(i, j);
            i = j;
        }
    }

private:
    [[nodiscard]] bool same_edge(std::size_t a, std::size_t b) const {
        return uses_[a].lo == uses_[b].lo && uses_[a].hi == uses_[b].hi;
    }

    std::span<const EdgeUse> uses_;
    std::vector<std::size_t> cuts_;
};

// Union-find over the elements 0 .. n - 1 that many threads may join at once: a root
// only ever takes a smaller root as its parent (by compare-and-swap), so every set's
// root is its lowest element and the sets do not depend on the order of the unions.
// Element indices must be below n.
class SharedComponents {
public:
    explicit SharedComponents(std::uint32_t n);

    // Joins the sets of a and b; safe to call from many threads at once.
    void unite(std::uint32_t a, std::uint32_t b);

    // The same labels as `Components::labels` gives for the same sets: numbered in the
    // order of each set's lowest element. Call once every union is done.
    [[nodiscard]] Labels labels();

    // The number of sets. Call once every union is done.
    [[nodiscard]] std::uint64_t roots() const;

private:
    std::uint32_t find(std::uint32_t x);

    std::vector<std::uint32_t> parent_;
};

}  // namespace core_geometry::topology
