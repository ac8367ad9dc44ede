#include "core_geometry/bvh.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <limits>
#include <memory>

namespace core_geometry::bvh {

namespace {

using math::Vec3;
using mesh::Mesh;

constexpr float INF = std::numeric_limits<float>::infinity();

// Minimum and maximum that ignore a NaN operand (NaN only when both are NaN).
inline float min_num(float a, float b) { return (a < b || b != b) ? a : b; }
inline float max_num(float a, float b) { return (a > b || b != b) ? a : b; }
inline Vec3 min_num(Vec3 a, Vec3 b) { return {min_num(a.x, b.x), min_num(a.y, b.y), min_num(a.z, b.z)}; }
inline Vec3 max_num(Vec3 a, Vec3 b) { return {max_num(a.x, b.x), max_num(a.y, b.y), max_num(a.z, b.z)}; }

// A key whose signed order is the IEEE total order of the float (-0 below +0).
inline std::int32_t total_order_key(float f) {
    const auto bits = std::bit_cast<std::int32_t>(f);
    return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

// Whether the face has three readable corners in `m`.
inline bool readable(const Mesh& m, std::size_t face) {
    if (face >= m.triangles.size()) return false;
    const mesh::Triangle& t = m.triangles[face];
    const std::size_t n = m.positions.size();
    return t[0] < n && t[1] < n && t[2] < n;
}

inline triangle::Triangle corners(const Mesh& m, std::size_t face) {
    const mesh::Triangle& t = m.triangles[face];
    return {m.positions[t[0]], m.positions[t[1]], m.positions[t[2]]};
}

Item make_item(const Mesh& m, std::uint32_t face) {
    const triangle::Triangle t = corners(m, face);
    Item it;
    it.min = min_num(min_num(t.a, t.b), t.c);
    it.max = max_num(max_num(t.a, t.b), t.c);
    it.face = face;
    it.centre = (it.min + it.max) * 0.5F;
    return it;
}

// The box of a slice's items and the box of their centres, in one pass.
struct Bounds {
    Vec3 min;
    Vec3 max;
    Vec3 centre_min;
    Vec3 centre_max;
};

Bounds bounds_of(std::span<const Item> items) {
    assert(!items.empty());
    Bounds b{items[0].min, items[0].max, items[0].centre, items[0].centre};
    for (std::size_t i = 1; i < items.size(); ++i) {
        const Item& it = items[i];
        b.min = min_num(b.min, it.min);
        b.max = max_num(b.max, it.max);
        b.centre_min = min_num(b.centre_min, it.centre);
        b.centre_max = max_num(b.centre_max, it.centre);
    }
    return b;
}

template <float Vec3::*Axis>
void select_along(std::span<Item> items, std::size_t mid) {
    std::nth_element(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(mid), items.end(),
                     [](const Item& l, const Item& r) {
                         return total_order_key(l.centre.*Axis) < total_order_key(r.centre.*Axis);
                     });
}

// The split decision with the centre box already known.
std::optional<std::size_t> halve_within(std::span<Item> items, std::uint32_t depth, Vec3 centre_min,
                                        Vec3 centre_max) {
    const std::size_t n = items.size();
    if (n <= 4 || depth >= MAX_DEPTH) return std::nullopt;
    const Vec3 extent = centre_max - centre_min;
    int axis = 0;
    if (extent.y > extent.x || extent.z > extent.x) axis = extent.y < extent.z ? 2 : 1;
    const float along = axis == 0 ? extent.x : (axis == 1 ? extent.y : extent.z);
    if (along <= 0.0F) return std::nullopt;
    const std::size_t mid = n / 2;
    switch (axis) {
        case 0: select_along<&Vec3::x>(items, mid); break;
        case 1: select_along<&Vec3::y>(items, mid); break;
        default: select_along<&Vec3::z>(items, mid); break;
    }
    return mid;
}

std::uint32_t split_known(std::vector<Node>& nodes, std::span<Item> items, std::uint32_t start, std::uint32_t depth,
                          const Bounds& b) {
    const auto p = static_cast<std::uint32_t>(nodes.size());
    nodes.push_back(Node{b.min, b.max, start, static_cast<std::uint32_t>(items.size())});
    const auto mid = halve_within(items, depth, b.centre_min, b.centre_max);
    if (!mid) return p;
    nodes[p].count = 0;
    const std::span<Item> first = items.first(*mid);
    const std::span<Item> second = items.subspan(*mid);
    split_known(nodes, first, start, depth + 1, bounds_of(first));
    const std::uint32_t q =
        split_known(nodes, second, start + static_cast<std::uint32_t>(*mid), depth + 1, bounds_of(second));
    nodes[p].index = q;
    return p;
}

// The most nodes a sequential subtree over n items can have: every leaf holds at
// least two items once n >= 2, so there are at most n / 2 leaves.
std::size_t node_bound(std::size_t n) { return n < 2 ? 1 : 2 * (n / 2) - 1; }

std::vector<Node> sequential(std::span<Item> items, std::uint32_t start, std::uint32_t depth) {
    std::vector<Node> nodes;
    nodes.reserve(node_bound(items.size()));
    split_known(nodes, items, start, depth, bounds_of(items));
    return nodes;
}

// A subtree built on the worker pool, kept as the tree of its forks until the
// whole size is known; `flatten` then writes every node once into its final place.
// This gives the list that joining the halves' lists at each fork would give.
struct Branch {
    std::vector<Node> nodes;  // a sequential subtree or a lone leaf; empty at a fork
    Node head;                // at a fork: the inner node (its index relative to the fork)
    std::unique_ptr<Branch> first;
    std::unique_ptr<Branch> second;
    std::size_t size = 0;
};

Branch build_branch(std::span<Item> items, std::uint32_t start, std::uint32_t depth) {
    Branch branch;
    if (items.size() < PARALLEL_ITEMS) {
        branch.nodes = sequential(items, start, depth);
        branch.size = branch.nodes.size();
        return branch;
    }
    const Bounds b = bounds_of(items);
    const auto mid = halve_within(items, depth, b.centre_min, b.centre_max);
    if (!mid) {
        branch.nodes.push_back(Node{b.min, b.max, start, static_cast<std::uint32_t>(items.size())});
        branch.size = 1;
        return branch;
    }
    branch.first = std::make_unique<Branch>();
    branch.second = std::make_unique<Branch>();
    tbb::parallel_invoke(
        [&] { *branch.first = build_branch(items.first(*mid), start, depth + 1); },
        [&] {
            *branch.second = build_branch(items.subspan(*mid), start + static_cast<std::uint32_t>(*mid), depth + 1);
        });
    branch.head = Node{b.min, b.max, static_cast<std::uint32_t>(1 + branch.first->size), 0};
    branch.size = 1 + branch.first->size + branch.second->size;
    return branch;
}

// Writes the branch's nodes to out[0 ..] where out sits at position `offset` of the
// final list: inner indices are raised by the offset, leaf indices (absolute
// positions in `faces`) stay.
void flatten(const Branch& branch, Node* out, std::uint32_t offset) {
    if (!branch.first) {
        for (std::size_t i = 0; i < branch.nodes.size(); ++i) {
            Node n = branch.nodes[i];
            if (!n.is_leaf()) n.index += offset;
            out[i] = n;
        }
        return;
    }
    Node head = branch.head;
    head.index += offset;
    out[0] = head;
    const auto after_first = static_cast<std::uint32_t>(1 + branch.first->size);
    tbb::parallel_invoke([&] { flatten(*branch.first, out + 1, offset + 1); },
                         [&] { flatten(*branch.second, out + after_first, offset + after_first); });
}

// Squared distance from p to the node's box; each axis gap below 0 or NaN counts 0.
inline float box_distance_squared(const Node& n, Vec3 p) {
    float gx = max_num(n.min.x - p.x, p.x - n.max.x);
    float gy = max_num(n.min.y - p.y, p.y - n.max.y);
    float gz = max_num(n.min.z - p.z, p.z - n.max.z);
    gx = gx > 0.0F ? gx : 0.0F;
    gy = gy > 0.0F ? gy : 0.0F;
    gz = gz > 0.0F ? gz : 0.0F;
    return gx * gx + gy * gy + gz * gz;
}

// The ray clipped against one axis of a box. `flat` when the direction is exactly
// 0 on the axis: the origin must then lie within the slab, faces included.
struct Axis {
    float origin;
    float inverse;
    bool flat;
};

inline bool clip(const Axis& a, float lo, float hi, float& tmin, float& tmax) {
    if (a.flat) return !(a.origin < lo || a.origin > hi);
    const float t0 = (lo - a.origin) * a.inverse;
    const float t1 = (hi - a.origin) * a.inverse;
    tmin = max_num(tmin, min_num(t0, t1));
    tmax = min_num(tmax, max_num(t0, t1));
    return true;
}

inline Axis axis_of(float origin, float direction) {
    const bool flat = direction == 0.0F;  // NaN is not flat
    return Axis{origin, flat ? 0.0F : 1.0F / direction, flat};
}

}  // namespace

std::optional<std::size_t> halve(std::span<Item> items, std::uint32_t depth) {
    if (items.size() <= 4 || depth >= MAX_DEPTH) return std::nullopt;
    const Bounds b = bounds_of(items);
    return halve_within(items, depth, b.centre_min, b.centre_max);
}

std::uint32_t split(std::vector<Node>& nodes, std::span<Item> items, std::uint32_t start, std::uint32_t depth) {
    assert(!items.empty());
    return split_known(nodes, items, start, depth, bounds_of(items));
}

std::vector<Node> subtree(std::span<Item> items, std::uint32_t start, std::uint32_t depth) {
    if (items.empty()) return {};
    if (items.size() < PARALLEL_ITEMS) return sequential(items, start, depth);
    const Branch branch = build_branch(items, start, depth);
    std::vector<Node> nodes(branch.size);
    flatten(branch, nodes.data(), 0);
    return nodes;
}

Bvh Bvh::build(const Mesh& mesh) {
    const std::size_t n = mesh.triangles.size();
    // Items in ascending face order, faces with an unreadable corner left out: count
    // the readable faces per fixed block, then write each block at its offset.
    constexpr std::size_t BLOCK = 4096;
    const std::size_t blocks = (n + BLOCK - 1) / BLOCK;
    std::vector<std::size_t> offsets(blocks + 1, 0);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t b = r.begin(); b != r.end(); ++b) {
            std::size_t count = 0;
            const std::size_t end = std::min(n, (b + 1) * BLOCK);
            for (std::size_t f = b * BLOCK; f < end; ++f) count += readable(mesh, f) ? 1 : 0;
            offsets[b + 1] = count;
        }
    });
    for (std::size_t b = 0; b < blocks; ++b) offsets[b + 1] += offsets[b];

    Bvh tree;
    const std::size_t total = offsets[blocks];
    if (total == 0) return tree;

    std::vector<Item> items(total);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t b = r.begin(); b != r.end(); ++b) {
            std::size_t at = offsets[b];
            const std::size_t end = std::min(n, (b + 1) * BLOCK);
            for (std::size_t f = b * BLOCK; f < end; ++f) {
                if (readable(mesh, f)) items[at++] = make_item(mesh, static_cast<std::uint32_t>(f));
            }
        }
    });

    tree.nodes = subtree(items, 0, 0);
    tree.faces.resize(total);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, total), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) tree.faces[i] = items[i].face;
    });
    return tree;
}

std::optional<std::pair<std::size_t, float>> Bvh::raycast(const Mesh& mesh, const ray::Ray& ray) const {
    if (nodes.empty()) return std::nullopt;
    const Vec3 o = ray.origin;
    const Vec3 d = ray.direction;
    const Axis ax = axis_of(o.x, d.x);
    const Axis ay = axis_of(o.y, d.y);
    const Axis az = axis_of(o.z, d.z);

    bool found = false;
    std::size_t best_face = 0;
    float best_t = 0.0F;

    std::uint32_t stack[MAX_DEPTH + 1];
    std::size_t top = 0;
    stack[top++] = 0;
    while (top > 0) {
        const std::uint32_t at = stack[--top];
        const Node& node = nodes[at];
        float tmin = 0.0F;
        float tmax = INF;
        if (!clip(ax, node.min.x, node.max.x, tmin, tmax) || !clip(ay, node.min.y, node.max.y, tmin, tmax) ||
            !clip(az, node.min.z, node.max.z, tmin, tmax) || tmin > tmax) {
            continue;
        }
        if (found && tmin >= best_t) continue;
        if (!node.is_leaf()) {
            assert(top + 2 <= MAX_DEPTH + 1);
            stack[top++] = node.index;
            stack[top++] = at + 1;
            continue;
        }
        for (std::uint32_t i = node.index; i < node.index + node.count; ++i) {
            const std::size_t face = faces[i];
            if (!readable(mesh, face)) continue;
            const triangle::Triangle t = corners(mesh, face);
            const Vec3 e1 = t.b - t.a;
            const Vec3 e2 = t.c - t.a;
            const Vec3 p = math::cross(d, e2);
            const float det = math::dot(e1, p);
            if (std::fabs(det) < 1e-9F) continue;
            const float inv = 1.0F / det;
            const Vec3 s = o - t.a;
            const float u = math::dot(s, p) * inv;
            if (!(u >= 0.0F && u <= 1.0F)) continue;
            const Vec3 q = math::cross(s, e1);
            const float v = math::dot(d, q) * inv;
            if (v < 0.0F || u + v > 1.0F) continue;
            const float hit = math::dot(e2, q) * inv;
            if (hit < 0.0F) continue;
            if (!found || hit < best_t) {
                found = true;
                best_face = face;
                best_t = hit;
            }
        }
    }
    if (!found) return std::nullopt;
    return std::pair{best_face, best_t};
}

namespace {

// The closest-point walk, over the faces that `keep` accepts.
template <typename Keep>
std::optional<closest::ClosestPoint> closest_where(const Bvh& tree, const Mesh& mesh, Vec3 point, Keep&& keep,
                                                   float bound = INF) {
    const auto& nodes = tree.nodes;
    const auto& faces = tree.faces;
    if (nodes.empty()) return std::nullopt;
    struct Entry {
        std::uint32_t node;
        float bound;  // lower bound of the squared distance to anything beneath
    };
    Entry stack[MAX_DEPTH + 1];
    std::size_t top = 0;
    stack[top++] = Entry{0, 0.0F};

    float best = bound;
    std::optional<closest::ClosestPoint> result;
    while (top > 0) {
        const Entry e = stack[--top];
        if (e.bound >= best) continue;
        const Node& node = nodes[e.node];
        if (!node.is_leaf()) {
            const std::uint32_t first = e.node + 1;
            const std::uint32_t second = node.index;
            const float b1 = box_distance_squared(nodes[first], point);
            const float b2 = box_distance_squared(nodes[second], point);
            assert(top + 2 <= MAX_DEPTH + 1);
            // The nearer child on top; the first child on equal bounds.
            if (b2 < b1) {
                stack[top++] = Entry{first, b1};
                stack[top++] = Entry{second, b2};
            } else {
                stack[top++] = Entry{second, b2};
                stack[top++] = Entry{first, b1};
            }
            continue;
        }
        for (std::uint32_t i = node.index; i < node.index + node.count; ++i) {
            const std::size_t face = faces[i];
            if (!readable(mesh, face) || !keep(face)) continue;
            const Vec3 c = closest::point_triangle(point, corners(mesh, face));
            const float d2 = math::length_squared(c - point);
            if (d2 < best) {
                best = d2;
                result = closest::ClosestPoint{face, c, std::sqrt(d2)};
            }
        }
    }
    return result;
}

}  // namespace

std::optional<closest::ClosestPoint> Bvh::closest(const Mesh& mesh, Vec3 point) const {
    return closest_where(*this, mesh, point, [](std::size_t) { return true; });
}

std::optional<closest::ClosestPoint> Bvh::closest_within(const Mesh& mesh, Vec3 point, float squared) const {
    // Strictly above the bound, so a face at exactly that distance is still found.
    const float bound = std::nextafter(squared, INF);
    return closest_where(*this, mesh, point, [](std::size_t) { return true; }, bound != bound ? INF : bound);
}

std::optional<closest::ClosestPoint> Bvh::closest(const Mesh& mesh, Vec3 point,
                                                  const std::function<bool(std::size_t)>& keep) const {
    return closest_where(*this, mesh, point, keep);
}

void Bvh::faces_within(Vec3 point, float radius, std::vector<std::uint32_t>& out) const {
    out.clear();
    if (nodes.empty()) return;
    const float r2 = radius * radius;
    std::uint32_t stack[MAX_DEPTH + 1];
    std::size_t top = 0;
    stack[top++] = 0;
    while (top > 0) {
        const std::uint32_t at = stack[--top];
        const Node& node = nodes[at];
        if (box_distance_squared(node, point) > r2) continue;
        if (node.is_leaf()) {
            const auto run = faces.begin() + node.index;
            out.insert(out.end(), run, run + node.count);
            continue;
        }
        assert(top + 2 <= MAX_DEPTH + 1);
        stack[top++] = at + 1;
        stack[top++] = node.index;
    }
}

}  // namespace core_geometry::bvh
