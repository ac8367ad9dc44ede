#include "core_geometry/winding.hpp"

#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>

namespace core_geometry::winding {

namespace {

using math::cross;
using math::dot;
using math::length;

// A leaf keeps at most this many faces (unless the depth limit or coincident
// centroids stop the split).
constexpr std::size_t LEAF_SIZE = 8;
constexpr std::uint32_t MAX_DEPTH = 64;
// Slices at least this large build their two halves in parallel; smaller ones are
// not worth a task.
constexpr std::size_t PARALLEL_MIN = 4096;
// 4 pi in single precision.
constexpr float FOUR_PI = 12.566371F;

// Maps a float to a signed integer whose order is the IEEE total order of the float:
// -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
std::int32_t total_order_key(float v) {
    const auto bits = std::bit_cast<std::int32_t>(v);
    // Negative floats: flip the magnitude bits so that larger magnitudes sort lower.
    const auto mask = static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
    return bits ^ mask;
}

float coordinate(const Vec3& v, int axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }

// The summary of a slice (steps that do not depend on the split): centre, radius and
// area vector, as a leaf over the whole slice. Sums run in single precision in item
// order, so the result depends only on the slice's contents and order.
Node summarise(std::span<const Item> items, std::uint32_t start) {
    float total = 0.0F;
    for (const Item& it : items) {
        total += it.weight;
    }
    Vec3 centre;
    if (total > 0.0F) {
        Vec3 weighted;
        for (const Item& it : items) {
            weighted = weighted + it.centroid * it.weight;
        }
        centre = weighted / total;
    } else {
        // No positive area (or NaN): every face counts the same.
        Vec3 sum;
        for (const Item& it : items) {
            sum = sum + it.centroid;
        }
        centre = sum / static_cast<float>(items.size());
    }
    // fmax ignores a NaN operand: a NaN distance does not take part.
    float radius = 0.0F;
    for (const Item& it : items) {
        radius = std::fmax(radius, length(it.centroid - centre) + it.radius);
    }
    Vec3 area;
    for (const Item& it : items) {
        area = area + it.area;
    }
    return Node{
        .centre = centre,
        .radius = radius,
        .area = area,
        .index = start,
        .count = static_cast<std::uint32_t>(items.size()),
    };
}

// Decides whether a slice splits and, if so, rearranges it so that the item at
// n / 2 is the one a sort on the centroid coordinate along the widest axis (in IEEE
// total order) would put there, none before it greater and none after it smaller.
// Returns n / 2, or 0 when the slice stays a leaf.
std::size_t partition(std::span<Item> items, std::uint32_t depth) {
    const std::size_t n = items.size();
    if (n <= LEAF_SIZE || depth >= MAX_DEPTH) {
        return 0;
    }
    // Box of the centroids; NaN coordinates are ignored.
    constexpr float inf = std::numeric_limits<float>::infinity();
    Vec3 lo{inf, inf, inf};
    Vec3 hi{-inf, -inf, -inf};
    for (const Item& it : items) {
        const Vec3& c = it.centroid;
        lo = Vec3{c.x < lo.x ? c.x : lo.x, c.y < lo.y ? c.y : lo.y, c.z < lo.z ? c.z : lo.z};
        hi = Vec3{c.x > hi.x ? c.x : hi.x, c.y > hi.y ? c.y : hi.y, c.z > hi.z ? c.z : hi.z};
    }
    const Vec3 extent = hi - lo;
    // Ties go to the lower axis.
    int axis = 2;
    if (extent.x >= extent.y && extent.x >= extent.z) {
        axis = 0;
    } else if (extent.y >= extent.z) {
        axis = 1;
    }
    // All centroids coincide along the widest axis (or none is a number): no split
    // can separate them.
    if (!(coordinate(hi, axis) - coordinate(lo, axis) > 0.0F)) {
        return 0;
    }
    const std::size_t mid = n / 2;
    // Linear-time selection, deterministic for a given slice: the same input gives
    // the same arrangement on any thread.
    std::nth_element(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(mid), items.end(),
                     [axis](const Item& a, const Item& b) {
                         return total_order_key(coordinate(a.centroid, axis)) <
                                total_order_key(coordinate(b.centroid, axis));
                     });
    return mid;
}

// The same tree as `split`, with the two halves of a large slice built at once: the
// first half appends to `nodes` as usual, the second builds into a list of its own
// that is then appended with its inner nodes' child positions moved by the offset.
std::uint32_t split_parallel(std::vector<Node>& nodes, std::span<Item> items, std::uint32_t start,
                             std::uint32_t depth) {
    if (items.size() < PARALLEL_MIN) {
        return split(nodes, items, start, depth);
    }
    const auto p = static_cast<std::uint32_t>(nodes.size());
    nodes.push_back(summarise(items, start));
    const std::size_t mid = partition(items, depth);
    if (mid == 0) {
        return p;
    }
    nodes[p].count = 0;
    const std::span<Item> first = items.first(mid);
    const std::span<Item> second = items.subspan(mid);
    const auto second_start = start + static_cast<std::uint32_t>(mid);
    std::vector<Node> second_nodes;
    second_nodes.reserve(second.size() / 4 + 1);
    tbb::parallel_invoke([&] { split_parallel(nodes, first, start, depth + 1); },
                         [&] { split_parallel(second_nodes, second, second_start, depth + 1); });
    const auto offset = static_cast<std::uint32_t>(nodes.size());
    for (Node& node : second_nodes) {
        if (node.count == 0) {
            node.index += offset;
        }
    }
    nodes.insert(nodes.end(), second_nodes.begin(), second_nodes.end());
    // The second subtree's root was the first node of its own list.
    nodes[p].index = offset;
    return p;
}

// The pending node positions of one query: 64 entries in place, moved to the heap
// only when more are pending at once.
class NodeStack {
public:
    NodeStack() = default;
    NodeStack(const NodeStack&) = delete;
    NodeStack& operator=(const NodeStack&) = delete;

    [[nodiscard]] bool empty() const { return size_ == 0; }
    std::uint32_t& top() { return data_[size_ - 1]; }
    void pop() { --size_; }
    void push(std::uint32_t node) {
        if (size_ == capacity_) {
            grow();
        }
        data_[size_++] = node;
    }

private:
    [[gnu::noinline, gnu::cold]] void grow() {
        std::vector<std::uint32_t> bigger(capacity_ * 2);
        std::copy(data_, data_ + size_, bigger.begin());
        heap_ = std::move(bigger);
        data_ = heap_.data();
        capacity_ = heap_.size();
    }

    std::array<std::uint32_t, 64> inline_{};
    std::vector<std::uint32_t> heap_;
    std::uint32_t* data_ = inline_.data();
    std::size_t size_ = 0;
    std::size_t capacity_ = inline_.size();
};

}  // namespace

std::vector<Item> make_items(const mesh::Mesh& mesh) {
    const std::size_t vertex_count = mesh.positions.size();
    std::vector<Item> items;
    items.reserve(mesh.triangles.size());
    for (std::size_t f = 0; f < mesh.triangles.size(); ++f) {
        const mesh::Triangle& t = mesh.triangles[f];
        if (t[0] >= vertex_count || t[1] >= vertex_count || t[2] >= vertex_count) {
            continue;
        }
        const Vec3 v0 = mesh.positions[t[0]];
        const Vec3 v1 = mesh.positions[t[1]];
        const Vec3 v2 = mesh.positions[t[2]];
        const Vec3 centroid = (v0 + v1 + v2) / 3.0F;
        const float radius =
            std::fmax(std::fmax(length(v0 - centroid), length(v1 - centroid)), length(v2 - centroid));
        const Vec3 area = 0.5F * cross(v1 - v0, v2 - v0);
        items.push_back(Item{
            .face = static_cast<std::uint32_t>(f),
            .centroid = centroid,
            .radius = radius,
            .area = area,
            .weight = length(area),
        });
    }
    return items;
}

std::uint32_t split(std::vector<Node>& nodes, std::span<Item> items, std::uint32_t start, std::uint32_t depth) {
    const auto p = static_cast<std::uint32_t>(nodes.size());
    nodes.push_back(summarise(items, start));
    const std::size_t mid = partition(items, depth);
    if (mid == 0) {
        return p;
    }
    nodes[p].count = 0;
    split(nodes, items.first(mid), start, depth + 1);
    const std::uint32_t second = split(nodes, items.subspan(mid), start + static_cast<std::uint32_t>(mid), depth + 1);
    nodes[p].index = second;
    return p;
}

Winding Winding::build(const mesh::Mesh& mesh) {
    std::vector<Item> items = make_items(mesh);
    Winding tree;
    if (items.empty()) {
        return tree;
    }
    tree.nodes.reserve(items.size() / 4 + 1);
    split_parallel(tree.nodes, items, 0, 0);
    tree.faces.reserve(items.size());
    for (const Item& it : items) {
        tree.faces.push_back(it.face);
    }
    return tree;
}

float Winding::at(const mesh::Mesh& mesh, Vec3 point) const {
    if (nodes.empty()) {
        return 0.0F;
    }
    const std::size_t face_count = mesh.triangles.size();
    const std::size_t vertex_count = mesh.positions.size();
    float sum = 0.0F;
    NodeStack stack;
    stack.push(0);
    while (!stack.empty()) {
        const std::uint32_t position = stack.top();
        const Node& node = nodes[position];
        const Vec3 d = node.centre - point;
        const float r = length(d);
        if (r > 2.0F * node.radius) {
            // Far: the whole subtree as one dipole term.
            sum += dot(d, node.area) / (r * r * r);
            stack.pop();
            continue;
        }
        if (node.count == 0) {
            // Near inner node: the first child is examined next, the second after it.
            stack.top() = node.index;
            stack.push(position + 1);
            continue;
        }
        stack.pop();
        // Near leaf: the exact solid angle of every face (Van Oosterom and Strackee).
        const std::uint32_t end = node.index + node.count;
        for (std::uint32_t k = node.index; k < end; ++k) {
            const std::uint32_t f = faces[k];
            if (f >= face_count) {
                continue;
            }
            const mesh::Triangle& t = mesh.triangles[f];
            if (t[0] >= vertex_count || t[1] >= vertex_count || t[2] >= vertex_count) {
                continue;
            }
            const Vec3 a = mesh.positions[t[0]] - point;
            const Vec3 b = mesh.positions[t[1]] - point;
            const Vec3 c = mesh.positions[t[2]] - point;
            const float la = length(a);
            const float lb = length(b);
            const float lc = length(c);
            const float det = dot(a, cross(b, c));
            const float denom = la * lb * lc + dot(a, b) * lc + dot(b, c) * la + dot(a, c) * lb;
            sum += 2.0F * std::atan2(det, denom);
        }
    }
    return sum / FOUR_PI;
}

}  // namespace core_geometry::winding
