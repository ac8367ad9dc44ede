#include "core_geometry/orient.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "core_geometry/topology.hpp"
#include "core_geometry/winding.hpp"

namespace core_geometry::orient {

namespace {

using math::Vec3;

void flip(mesh::Triangle& t) { std::swap(t[1], t[2]); }

// A * (B x C) in single precision as Az*(BxC)z + (Ay*(BxC)y + Ax*(BxC)x).
float triple(Vec3 a, Vec3 b, Vec3 c) {
    const Vec3 bc = math::cross(b, c);
    return a.z * bc.z + (a.y * bc.y + a.x * bc.x);
}

// The seams reordered by descending count, keeping the given (ascending pair) order
// among equal counts: a stable counting sort, linear in seams and the largest count.
std::vector<Seam> by_descending_count(std::vector<Seam> seams) {
    std::size_t largest = 0;
    for (const Seam& s : seams) largest = std::max(largest, s.count);
    std::vector<std::size_t> starts(largest + 2, 0);
    for (const Seam& s : seams) ++starts[largest - s.count + 1];
    for (std::size_t i = 1; i < starts.size(); ++i) starts[i] += starts[i - 1];
    std::vector<Seam> out(seams.size());
    for (const Seam& s : seams) out[starts[largest - s.count]++] = s;
    return out;
}

// ---- cavities ----

constexpr float INF = std::numeric_limits<float>::infinity();
constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();
// Vertices of a shell tested against each shell that may hold it.
constexpr std::size_t SAMPLES = 64;
// Shells per leaf of the box tree.
constexpr std::size_t BOX_LEAF = 4;

// An axis-aligned box; empty while `lo` is above `hi`.
struct Box {
    Vec3 lo{INF, INF, INF};
    Vec3 hi{-INF, -INF, -INF};
};

// Bounds included.
bool within(const Box& a, const Box& b) {
    return a.lo.x >= b.lo.x && a.lo.y >= b.lo.y && a.lo.z >= b.lo.z && a.hi.x <= b.hi.x && a.hi.y <= b.hi.y &&
           a.hi.z <= b.hi.z;
}

Box merged(const Box& a, const Box& b) {
    return Box{{std::min(a.lo.x, b.lo.x), std::min(a.lo.y, b.lo.y), std::min(a.lo.z, b.lo.z)},
               {std::max(a.hi.x, b.hi.x), std::max(a.hi.y, b.hi.y), std::max(a.hi.z, b.hi.z)}};
}

float coordinate(Vec3 v, int axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }

// A node of the tree over shell boxes, in depth-first pre-order: an inner node's
// first child is the next node and `index` names its second; a leaf's `index` and
// `count` name a run of the shell order.
struct BoxNode {
    Box box;
    std::uint32_t index = 0;
    std::uint32_t count = 0;
};

// Appends the subtree over `shells` (at position `start` of the shell order) and
// returns its root. Splits at the median of the box centres along their widest axis,
// ties by shell number, so the tree depends only on the boxes.
std::uint32_t build_boxes(std::vector<BoxNode>& nodes, std::span<std::uint32_t> shells, std::uint32_t start,
                          std::span<const Box> boxes) {
    const auto at = static_cast<std::uint32_t>(nodes.size());
    Box all;
    Box centres;
    for (const std::uint32_t s : shells) {
        all = merged(all, boxes[s]);
        const Vec3 c = boxes[s].lo + boxes[s].hi;
        centres = merged(centres, Box{c, c});
    }
    nodes.push_back(BoxNode{all, start, static_cast<std::uint32_t>(shells.size())});
    if (shells.size() <= BOX_LEAF) return at;

    const Vec3 extent = centres.hi - centres.lo;
    const int axis = extent.x >= extent.y && extent.x >= extent.z ? 0 : (extent.y >= extent.z ? 1 : 2);
    const auto key = [&](std::uint32_t s) { return coordinate(boxes[s].lo + boxes[s].hi, axis); };
    const std::size_t mid = shells.size() / 2;
    std::nth_element(shells.begin(), shells.begin() + static_cast<std::ptrdiff_t>(mid), shells.end(),
                     [&](std::uint32_t a, std::uint32_t b) {
                         const float ka = key(a);
                         const float kb = key(b);
                         return ka < kb || (ka == kb && a < b);
                     });
    nodes[at].count = 0;
    build_boxes(nodes, shells.first(mid), start, boxes);
    const std::uint32_t second =
        build_boxes(nodes, shells.subspan(mid), start + static_cast<std::uint32_t>(mid), boxes);
    nodes[at].index = second;
    return at;
}

// The shell's faces whose corners are all in range, over its own vertices: the
// positions of the vertices it uses in ascending order of their mesh index.
mesh::Mesh part(const mesh::Mesh& mesh, std::span<const std::uint32_t> faces) {
    const std::size_t count = mesh.positions.size();
    std::vector<std::uint32_t> corners;
    corners.reserve(faces.size() * 3);
    for (const std::uint32_t f : faces) {
        const mesh::Triangle& t = mesh.triangles[f];
        if (t[0] < count && t[1] < count && t[2] < count) corners.insert(corners.end(), t.begin(), t.end());
    }
    std::vector<std::uint32_t> vertices = corners;
    std::sort(vertices.begin(), vertices.end());
    vertices.erase(std::unique(vertices.begin(), vertices.end()), vertices.end());

    mesh::Mesh out;
    out.positions.reserve(vertices.size());
    for (const std::uint32_t v : vertices) out.positions.push_back(mesh.positions[v]);
    const auto local = [&vertices](std::uint32_t v) {
        return static_cast<std::uint32_t>(std::lower_bound(vertices.begin(), vertices.end(), v) - vertices.begin());
    };
    out.triangles.reserve(corners.size() / 3);
    for (std::size_t i = 0; i < corners.size(); i += 3) {
        out.triangles.push_back({local(corners[i]), local(corners[i + 1]), local(corners[i + 2])});
    }
    return out;
}

// Marks the cavities: closed shells of negative volume that lie wholly inside an odd
// number of the other closed shells. A shell lies wholly inside another when its box
// lies within the other's and each of up to SAMPLES of its vertices, evenly spread
// over its vertex list, has a winding number above 0.5 against the other turned
// outward. A shell with a non-finite corner, or with no face whose corners are all in
// range, neither holds nor lies inside another.
std::vector<std::uint8_t> cavities(const mesh::Mesh& mesh, std::span<const std::uint32_t> shell_of,
                                   std::span<const std::uint8_t> open, std::span<const float> volume) {
    const auto shell_count = static_cast<std::uint32_t>(open.size());
    std::vector<std::uint8_t> out(shell_count, 0);
    const auto inward = [&](std::uint32_t s) { return open[s] == 0 && volume[s] < 0.0F; };
    bool any = false;
    for (std::uint32_t s = 0; s < shell_count && !any; ++s) any = inward(s);
    if (!any) return out;

    const std::span<const Vec3> positions = mesh.positions;
    const std::size_t face_count = mesh.triangles.size();
    std::vector<Box> boxes(shell_count);
    std::vector<std::uint8_t> usable(shell_count, 1);
    for (std::size_t f = 0; f < face_count; ++f) {
        const std::uint32_t s = shell_of[f];
        const mesh::Triangle& t = mesh.triangles[f];
        if (open[s] != 0 || t[0] >= positions.size() || t[1] >= positions.size() || t[2] >= positions.size()) {
            continue;
        }
        for (const std::uint32_t v : t) {
            const Vec3 p = positions[v];
            if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) usable[s] = 0;
            boxes[s] = merged(boxes[s], Box{p, p});
        }
    }
    std::vector<std::uint32_t> holders;
    for (std::uint32_t s = 0; s < shell_count; ++s) {
        if (open[s] != 0 || boxes[s].lo.x > boxes[s].hi.x) usable[s] = 0;
        if (usable[s] != 0) holders.push_back(s);
    }

    // Pairs (shell of negative volume, closed shell whose box holds its box).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    if (!holders.empty()) {
        std::vector<BoxNode> nodes;
        build_boxes(nodes, holders, 0, boxes);
        std::vector<std::uint32_t> stack;
        for (std::uint32_t s = 0; s < shell_count; ++s) {
            if (usable[s] == 0 || !inward(s)) continue;
            stack.assign(1, 0);
            while (!stack.empty()) {
                const BoxNode& node = nodes[stack.back()];
                const std::uint32_t here = stack.back();
                stack.pop_back();
                if (!within(boxes[s], node.box)) continue;
                if (node.count == 0) {
                    stack.push_back(node.index);
                    stack.push_back(here + 1);
                    continue;
                }
                for (std::uint32_t i = node.index; i < node.index + node.count; ++i) {
                    const std::uint32_t h = holders[i];
                    if (h != s && within(boxes[s], boxes[h])) pairs.emplace_back(s, h);
                }
            }
        }
    }
    if (pairs.empty()) return out;

    // Faces by shell, in face order.
    std::vector<std::uint32_t> starts(shell_count + 1, 0);
    for (std::size_t f = 0; f < face_count; ++f) ++starts[shell_of[f] + 1];
    for (std::uint32_t s = 0; s < shell_count; ++s) starts[s + 1] += starts[s];
    std::vector<std::uint32_t> by_shell(face_count);
    {
        std::vector<std::uint32_t> next(starts.begin(), starts.end() - 1);
        for (std::size_t f = 0; f < face_count; ++f) by_shell[next[shell_of[f]]++] = static_cast<std::uint32_t>(f);
    }

    // Each shell of a pair as its own mesh; a winding tree for each holder.
    std::vector<std::uint32_t> slot(shell_count, NONE);
    std::vector<std::uint32_t> needed;
    std::vector<std::uint8_t> holds;
    for (const auto& [s, h] : pairs) {
        for (const std::uint32_t x : {s, h}) {
            if (slot[x] == NONE) {
                slot[x] = static_cast<std::uint32_t>(needed.size());
                needed.push_back(x);
                holds.push_back(0);
            }
        }
        holds[slot[h]] = 1;
    }
    std::vector<mesh::Mesh> parts(needed.size());
    std::vector<winding::Winding> trees(needed.size());
    tbb::parallel_for(std::size_t{0}, needed.size(), [&](std::size_t i) {
        const std::uint32_t s = needed[i];
        parts[i] = part(mesh, std::span<const std::uint32_t>(by_shell).subspan(starts[s], starts[s + 1] - starts[s]));
        if (holds[i] != 0) trees[i] = winding::Winding::build(parts[i]);
    });

    std::vector<std::uint8_t> inside(pairs.size(), 0);
    tbb::parallel_for(std::size_t{0}, pairs.size(), [&](std::size_t i) {
        const auto [s, h] = pairs[i];
        const std::vector<Vec3>& points = parts[slot[s]].positions;
        const mesh::Mesh& holder = parts[slot[h]];
        const winding::Winding& tree = trees[slot[h]];
        // The holder's winding number as if it faced outward.
        const float sign = volume[h] < 0.0F ? -1.0F : 1.0F;
        const std::size_t k = points.size();
        const std::size_t n = std::min(k, SAMPLES);
        bool all = true;
        for (std::size_t j = 0; j < n && all; ++j) all = sign * tree.at(holder, points[j * k / n]) > 0.5F;
        inside[i] = all ? 1 : 0;
    });
    for (std::size_t i = 0; i < pairs.size(); ++i) out[pairs[i].first] ^= inside[i];
    return out;
}

}  // namespace

Parity::Parity(std::uint32_t n) : parent(n), parity(n, false) {
    for (std::uint32_t i = 0; i < n; ++i) parent[i] = i;
}

std::pair<std::uint32_t, bool> Parity::find(std::uint32_t p) {
    std::uint32_t root = p;
    bool total = false;
    while (parent[root] != root) {
        total = total != parity[root];
        root = parent[root];
    }
    // Second walk: hang every patch on the path directly under the root, each with
    // its own flip relative to the root.
    bool acc = total;
    std::uint32_t x = p;
    while (x != root) {
        const std::uint32_t up = parent[x];
        const bool own = parity[x];
        parent[x] = root;
        parity[x] = acc;
        acc = acc != own;
        x = up;
    }
    return {root, total};
}

Orientation orient_outward(mesh::Mesh& mesh) {
    return orient_outward(mesh, topology::edge_uses(mesh), nullptr);
}

Orientation orient_outward(mesh::Mesh& mesh, std::span<const topology::EdgeUse> uses,
                           std::vector<std::uint8_t>* flipped_faces) {
    std::vector<mesh::Triangle>& faces = mesh.triangles;
    const std::size_t face_count = faces.size();
    if (flipped_faces != nullptr) flipped_faces->assign(face_count, 0);
    if (face_count == 0) return Orientation{0, 0, true};
    const auto n = static_cast<std::uint32_t>(face_count);

    // Links: edges with exactly two uses. Faces on any other edge touch an open or
    // over-used edge.
    topology::Storage link_storage;
    std::span<Link> links;
    std::vector<std::uint8_t> touches_open(face_count, 0);
    {
        // Each chunk of runs counts its links, then writes them at its place, so the
        // links stand in table order whatever the thread count.
        const topology::EdgeRuns runs(uses, 65536);
        const std::size_t chunks = runs.chunks();
        std::vector<std::size_t> first_link(chunks + 1, 0);
        tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t c) {
            std::size_t count = 0;
            runs.for_each(c, [&](std::size_t i, std::size_t j) {
                if (j - i == 2) {
                    ++count;
                } else {
                    for (std::size_t u = i; u < j; ++u) {
                        std::atomic_ref<std::uint8_t>(touches_open[uses[u].face]).store(1, std::memory_order_relaxed);
                    }
                }
            });
            first_link[c + 1] = count;
        });
        for (std::size_t c = 0; c < chunks; ++c) first_link[c + 1] += first_link[c];
        link_storage = topology::Storage(first_link[chunks] * sizeof(Link));
        links = std::span<Link>(link_storage.as<Link>(), first_link[chunks]);
        tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t c) {
            std::size_t at = first_link[c];
            runs.for_each(c, [&](std::size_t i, std::size_t j) {
                if (j - i == 2) {
                    ::new (static_cast<void*>(&links[at++]))
                        Link{uses[i].face, uses[i + 1].face, uses[i].forward != uses[i + 1].forward};
                }
            });
        });
    }

    // Patches: faces joined across edges where the winding already agrees.
    std::vector<std::uint32_t> patch_of;
    std::uint32_t patch_count = 0;
    {
        topology::SharedComponents patches(n);
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, links.size(), 16384),
                          [&](const tbb::blocked_range<std::size_t>& r) {
                              for (std::size_t i = r.begin(); i != r.end(); ++i) {
                                  if (links[i].consistent) patches.unite(links[i].first, links[i].second);
                              }
                          });
        topology::Labels labels = patches.labels();
        patch_of = std::move(labels.labels);
        patch_count = labels.count;
    }

    // Seams: inconsistent links between two different patches, merged per patch pair
    // (packed lower patch high, higher patch low, so that the packed order is the
    // pair order), then by descending count, ties by ascending pair.
    std::vector<Seam> seams;
    {
        std::vector<std::uint64_t> pairs;
        for (const Link& l : links) {
            if (l.consistent) continue;
            const std::uint32_t a = patch_of[l.first];
            const std::uint32_t b = patch_of[l.second];
            if (a == b) continue;
            pairs.push_back((static_cast<std::uint64_t>(std::min(a, b)) << 32) | std::max(a, b));
        }
        tbb::parallel_sort(pairs.begin(), pairs.end());
        std::size_t i = 0;
        while (i < pairs.size()) {
            std::size_t j = i + 1;
            while (j < pairs.size() && pairs[j] == pairs[i]) ++j;
            seams.push_back(Seam{{static_cast<std::uint32_t>(pairs[i] >> 32), static_cast<std::uint32_t>(pairs[i])},
                                 j - i});
            i = j;
        }
        seams = by_descending_count(std::move(seams));
    }

    // Patch parities: the seams with most edges decide first that their two patches
    // take opposite flips.
    Parity parity(patch_count);
    for (const Seam& s : seams) {
        const auto [ra, pa] = parity.find(s.patches.first);
        const auto [rb, pb] = parity.find(s.patches.second);
        if (ra != rb) {
            parity.parent[rb] = ra;
            parity.parity[rb] = !(pa != pb);
        }
    }

    // Patch flips: within each group the side with fewer faces flips; on a tie the
    // side opposite the root's.
    std::vector<std::uint8_t> patch_flip(patch_count, 0);
    {
        std::vector<std::uint32_t> root_of(patch_count);
        std::vector<std::uint8_t> parity_of(patch_count);
        for (std::uint32_t p = 0; p < patch_count; ++p) {
            const auto [root, bit] = parity.find(p);
            root_of[p] = root;
            parity_of[p] = bit ? 1 : 0;
        }
        std::vector<std::uint64_t> total(patch_count, 0);
        std::vector<std::uint64_t> ones(patch_count, 0);
        for (std::size_t f = 0; f < face_count; ++f) {
            const std::uint32_t p = patch_of[f];
            total[root_of[p]] += 1;
            ones[root_of[p]] += parity_of[p];
        }
        for (std::uint32_t p = 0; p < patch_count; ++p) {
            const std::uint32_t r = root_of[p];
            const bool minority_is_ones = 2 * ones[r] > total[r];
            patch_flip[p] = (minority_is_ones != (parity_of[p] != 0)) ? 1 : 0;
        }
    }

    // Keep the patch flips only when they leave fewer inconsistent seam edges.
    std::vector<std::uint8_t> flipped(face_count, 0);
    {
        std::size_t inconsistent = 0;
        std::size_t remaining = 0;
        for (const Seam& s : seams) {
            inconsistent += s.count;
            if (patch_flip[s.patches.first] == patch_flip[s.patches.second]) remaining += s.count;
        }
        if (remaining < inconsistent) {
            for (std::size_t f = 0; f < face_count; ++f) {
                if (patch_flip[patch_of[f]] != 0) {
                    flip(faces[f]);
                    flipped[f] = 1;
                }
            }
        }
    }

    // Shells: faces joined across every link; a shell touching an open or over-used
    // edge is open.
    std::vector<std::uint32_t> shell_of;
    std::uint32_t shell_count = 0;
    {
        topology::SharedComponents shells(n);
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, links.size(), 16384),
                          [&](const tbb::blocked_range<std::size_t>& r) {
                              for (std::size_t i = r.begin(); i != r.end(); ++i) {
                                  shells.unite(links[i].first, links[i].second);
                              }
                          });
        topology::Labels labels = shells.labels();
        shell_of = std::move(labels.labels);
        shell_count = labels.count;
    }
    std::vector<std::uint8_t> open(shell_count, 0);
    std::vector<float> volume(shell_count, 0.0F);
    const std::span<const Vec3> positions = mesh.positions;
    for (std::size_t f = 0; f < face_count; ++f) {
        const std::uint32_t s = shell_of[f];
        if (touches_open[f] != 0) open[s] = 1;
        const mesh::Triangle& t = faces[f];
        if (t[0] < positions.size() && t[1] < positions.size() && t[2] < positions.size()) {
            volume[s] += triple(positions[t[0]], positions[t[1]], positions[t[2]]);
        }
    }

    // Closed shells that enclose a negative volume are turned as a whole, except the
    // cavities of a hollowed model: those lie inside an odd number of other shells.
    const std::vector<std::uint8_t> cavity = cavities(mesh, shell_of, open, volume);
    Orientation out;
    std::vector<std::uint8_t> inverted(shell_count, 0);
    for (std::uint32_t s = 0; s < shell_count; ++s) {
        if (open[s] == 0 && volume[s] < 0.0F && cavity[s] == 0) {
            inverted[s] = 1;
            ++out.inverted_shells;
        }
    }
    for (std::size_t f = 0; f < face_count; ++f) {
        if (inverted[shell_of[f]] != 0) {
            flip(faces[f]);
            flipped[f] ^= 1;
        }
        out.flipped_faces += flipped[f];
    }

    out.orientable = std::all_of(links.begin(), links.end(), [&flipped](const Link& l) {
        return l.consistent != (flipped[l.first] != flipped[l.second]);
    });
    if (flipped_faces != nullptr) *flipped_faces = std::move(flipped);
    return out;
}

// ---- JSON form ----

void write_json(core_base::json::Writer& w, const Orientation& o) {
    w.begin_object();
    w.key("flipped_faces").value(o.flipped_faces);
    w.key("inverted_shells").value(o.inverted_shells);
    w.key("orientable").value(o.orientable);
    w.end_object();
}

core_base::record::Value to_json_value(const Orientation& o) {
    using core_base::record::Value;
    Value out = Value::make_table();
    out.set("flipped_faces", Value::of(o.flipped_faces));
    out.set("inverted_shells", Value::of(o.inverted_shells));
    out.set("orientable", Value::of(o.orientable));
    return out;
}

std::string to_json(const Orientation& o, core_base::json::Layout layout) {
    core_base::json::Writer w(layout);
    write_json(w, o);
    return w.take();
}

core_base::record::Result<Orientation> from_json(std::string_view text) {
    return core_base::json::read<Orientation>(text);
}

core_base::record::Result<Orientation> from_json_value(const core_base::record::Value& value) {
    core_base::record::Ctx ctx(core_base::record::Syntax::Json);
    return core_base::record::Read<Orientation>::read(value, ctx);
}

}  // namespace core_geometry::orient

namespace core_base::record {

Result<core_geometry::orient::Orientation> Read<core_geometry::orient::Orientation>::read(const Value& v, Ctx& ctx) {
    core_geometry::orient::Orientation o;
    auto ok = Fields("Orientation", Unknown::Skip)
                  .required("flipped_faces", o.flipped_faces)
                  .required("inverted_shells", o.inverted_shells)
                  .required("orientable", o.orientable)
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return o;
}

}  // namespace core_base::record
