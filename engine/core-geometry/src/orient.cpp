#include "core_geometry/orient.hpp"

#include <tbb/parallel_sort.h>

#include <algorithm>

#include "core_geometry/topology.hpp"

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
    std::vector<mesh::Triangle>& faces = mesh.triangles;
    const std::size_t face_count = faces.size();
    if (face_count == 0) return Orientation{0, 0, true};
    const auto n = static_cast<std::uint32_t>(face_count);

    // Links: edges with exactly two uses. Faces on any other edge touch an open or
    // over-used edge.
    std::vector<Link> links;
    std::vector<std::uint8_t> touches_open(face_count, 0);
    {
        const std::vector<topology::EdgeUse> uses = topology::edge_uses(mesh);
        links.reserve(uses.size() / 2);
        std::size_t i = 0;
        while (i < uses.size()) {
            std::size_t j = i + 1;
            while (j < uses.size() && uses[j].lo == uses[i].lo && uses[j].hi == uses[i].hi) ++j;
            if (j - i == 2) {
                links.push_back(Link{uses[i].face, uses[i + 1].face, uses[i].forward != uses[i + 1].forward});
            } else {
                for (std::size_t u = i; u < j; ++u) touches_open[uses[u].face] = 1;
            }
            i = j;
        }
    }

    // Patches: faces joined across edges where the winding already agrees.
    std::vector<std::uint32_t> patch_of;
    std::uint32_t patch_count = 0;
    {
        topology::Components patches(n);
        for (const Link& l : links) {
            if (l.consistent) patches.unite(l.first, l.second);
        }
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
        topology::Components shells(n);
        for (const Link& l : links) shells.unite(l.first, l.second);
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

    // Closed shells that enclose a negative volume are turned as a whole.
    Orientation out;
    std::vector<std::uint8_t> inverted(shell_count, 0);
    for (std::uint32_t s = 0; s < shell_count; ++s) {
        if (open[s] == 0 && volume[s] < 0.0F) {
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
