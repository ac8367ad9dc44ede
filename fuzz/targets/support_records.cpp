// The stored forms of supports (trees, face regions, support point lists, the fill
// settings) on both reading roads: JSON text, and the settled document (last value of
// a repeated key, keys in byte order). Every record that reads is written back and
// must read again to an equal record; every tree is checked by `well_formed` against
// a walk of its own, and drawn by `Style::of`, whatever its stored indices say; every
// region is asked for its faces and made into blocked faces of a small mesh. Every
// tree is also meshed and stood on a small fixed model: a tree that is not well formed
// must add nothing and only log its warning. Every fill setting fills three faces of
// a small tetrahedron: the points lie on them, and filling again adds none.

#include <spdlog/sinks/null_sink.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core_base/json.hpp"
#include "core_base/log.hpp"
#include "core_base/record.hpp"
#include "core_geometry/bvh.hpp"
#include "core_geometry/closest.hpp"
#include "core_geometry/mesh.hpp"
#include "core_geometry/topology.hpp"
#include "core_geometry/transform.hpp"
#include "core_geometry/triangle.hpp"
#include "core_supports/column.hpp"
#include "core_supports/mesher.hpp"
#include "core_supports/model.hpp"
#include "core_supports/project.hpp"
#include "core_supports/region.hpp"
#include "core_supports/tree.hpp"
#include "quorvel_fuzz/input.hpp"

namespace {

using core_base::record::Syntax;
using core_base::record::Value;
using core_supports::column::SupportPoint;
using core_supports::project::ProjectSettings;
using core_supports::region::Region;
using core_supports::tree::SupportTree;

void write(core_base::json::Writer& w, const SupportTree& t) { core_supports::tree::write_json(w, t); }
void write(core_base::json::Writer& w, const Region& r) { core_supports::region::write_json(w, r); }
void write(core_base::json::Writer& w, const ProjectSettings& s) { core_supports::project::write_json(w, s); }
void write(core_base::json::Writer& w, const std::vector<SupportPoint>& points) {
    w.begin_array();
    for (const auto& p : points) core_supports::column::write_json(w, p);
    w.end_array();
}

// Written back, the record reads again to itself on both roads.
template <class T>
void round_trip(const T& record) {
    core_base::json::Writer w;
    write(w, record);
    const std::string text = w.take();
    auto again = core_base::json::read<T>(text);
    if (!again || !(*again == record)) std::abort();
    auto doc = core_base::json::document(text);
    if (!doc) std::abort();
    auto settled = core_base::record::read<T>(*doc, Syntax::Tree);
    if (!settled || !(*settled == record)) std::abort();
}

// Whether every node's parent chain reaches the root within the node count, walked
// plainly: the definition `well_formed` must agree with.
bool walks_to_root(const SupportTree& t) {
    const std::size_t n = t.nodes.size();
    if (n == 0 || t.root >= n || t.nodes[t.root].parent) return false;
    for (std::size_t start = 0; start < n; ++start) {
        std::size_t i = start;
        std::size_t steps = 0;
        while (i != t.root) {
            const auto& parent = t.nodes[i].parent;
            if (!parent || *parent >= n || ++steps > n) return false;
            i = *parent;
        }
    }
    return true;
}

// A 10 mm block floating 5 mm above the plate, with its hierarchy.
struct Block {
    core_geometry::mesh::SharedMesh mesh;
    std::shared_ptr<const core_geometry::bvh::Bvh> bvh;
    core_supports::column::PlacedModel model;
};

const Block& block() {
    static const Block b = [] {
        core_geometry::mesh::Mesh m;
        m.positions = {{0, 0, 5}, {10, 0, 5}, {10, 10, 5}, {0, 10, 5},
                       {0, 0, 15}, {10, 0, 15}, {10, 10, 15}, {0, 10, 15}};
        m.triangles = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                       {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
        Block out;
        out.mesh = std::make_shared<const core_geometry::mesh::Mesh>(std::move(m));
        out.bvh = std::make_shared<const core_geometry::bvh::Bvh>(core_geometry::bvh::Bvh::build(*out.mesh));
        out.model.mesh = out.mesh;
        out.model.bvh = out.bvh;
        return out;
    }();
    return b;
}

// Meshed alone and stood as a restored project would stand it.
void draw(const SupportTree& t, bool ok) {
    const Block& b = block();
    const auto profile = printer_profiles::support::SupportProfile::medium();
    core_geometry::mesh::Mesh mesh;
    core_supports::mesher::mesh_tree(mesh, t, profile, b.model);
    if (!ok && !mesh.positions.empty()) std::abort();
    for (const auto& tri : mesh.triangles) {
        for (const std::uint32_t v : tri) {
            if (v >= mesh.positions.size()) std::abort();
        }
    }
    core_supports::model::ModelSupports state;
    state.frozen.push_back(t);
    const std::vector<printer_profiles::support::SupportProfile> profiles{profile};
    core_supports::model::stand(state, std::span(&t, 1), b.mesh, b.bvh, {}, profiles);
    if (!state.built || state.frozen.size() != 1) std::abort();
}

void check(const SupportTree& t) {
    const bool ok = core_supports::tree::well_formed(t);
    draw(t, ok);
    // The plain walk is quadratic on a long chain; inputs are small.
    if (t.nodes.size() <= 4096 && ok != walks_to_root(t)) std::abort();
    for (const float max_length : {0.0F, 5.0F, std::numeric_limits<float>::infinity()}) {
        const bool pillar = core_supports::mesher::Style::of(t, true, max_length);
        if (pillar && !ok) std::abort();
        if (core_supports::mesher::Style::of(t, false, max_length)) std::abort();
    }
    round_trip(t);
}

void check(const Region& r) {
    const auto faces = r.faces();
    if (faces.empty() == r.any()) std::abort();
    for (std::size_t i = 0; i < faces.size(); ++i) {
        if (!r.test(faces[i]) || (i > 0 && faces[i - 1] >= faces[i])) std::abort();
    }
    // The regions of a tetrahedron, one face naming a missing vertex.
    core_geometry::mesh::Mesh mesh;
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    mesh.triangles = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}, {0, 1, 9}};
    core_geometry::transform::Transform mirrored;
    mirrored.scale = {-1.0F, 2.0F, 1.0F};
    auto blocked = core_supports::region::Blocked::make(mesh, r, mirrored);
    bool any_in_mesh = false;
    for (std::uint32_t f = 0; f < mesh.triangles.size(); ++f) any_in_mesh = any_in_mesh || r.test(f);
    if (blocked.has_value() != any_in_mesh) std::abort();
    if (blocked) {
        if (blocked->world().triangles.size() != blocked->source().size()) std::abort();
        for (std::uint32_t f : blocked->source()) {
            if (f >= 4 || !blocked->face(f)) std::abort();
        }
        (void)blocked->bvh().closest(blocked->world(), {0.25F, 0.25F, -1.0F});
    }
    // A change inside the words recounts the stored count.
    if (!r.words.empty()) {
        Region changed = r;
        const bool was = changed.test(0);
        if (!changed.set(0, !was)) std::abort();
        if (changed.marked != changed.faces().size()) std::abort();
        changed.clear();
        if (changed.any() || changed.marked != 0 || changed.words.size() != r.words.size()) std::abort();
    }
    round_trip(r);
}

void check(const std::vector<SupportPoint>& points) { round_trip(points); }

// A tetrahedron of 1 mm edges with three faces painted (the fourth leaves a rim).
struct Painted {
    core_geometry::mesh::Mesh mesh;
    core_geometry::topology::Adjacency adjacency;
    Region region;
};

const Painted& painted() {
    static const Painted p = [] {
        Painted out;
        out.mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        out.mesh.triangles = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
        out.adjacency = core_geometry::topology::Adjacency::of(out.mesh);
        for (std::uint32_t f : {0U, 1U, 3U}) out.region.set(f, true);
        return out;
    }();
    return p;
}

void check(const ProjectSettings& s) {
    const auto usable = [](const std::optional<float>& v) {
        if (v && !std::isfinite(*v)) std::abort();  // the reader lets no such number through
        return v && *v >= core_supports::project::MIN_SPACING_MM;
    };
    const bool any = usable(s.infill_spacing_mm) || usable(s.border_spacing_mm);
    const Painted& p = painted();
    const core_geometry::transform::Transform identity;
    const auto points =
        core_supports::project::project(identity, p.region, p.adjacency, p.mesh, s, {}, 45.0F, nullptr);
    if (!any && !points.empty()) std::abort();
    for (const auto& q : points) {
        float best = std::numeric_limits<float>::infinity();
        for (std::uint32_t f : {0U, 1U, 3U}) {
            const auto& t = p.mesh.triangles[f];
            const core_geometry::triangle::Triangle tri{p.mesh.positions[t[0]], p.mesh.positions[t[1]],
                                                        p.mesh.positions[t[2]]};
            best = std::min(best, core_geometry::math::length(core_geometry::closest::point_triangle(q, tri) - q));
        }
        if (!(best <= 0.001F)) std::abort();
    }
    const auto again = core_supports::project::project(identity, p.region, p.adjacency, p.mesh, s, points, 45.0F,
                                                       nullptr);
    if (!again.empty()) std::abort();
    round_trip(s);
}

template <class T>
void read_both(const Value* text_doc, const Value* settled) {
    if (text_doc != nullptr) {
        if (auto r = core_base::record::read<T>(*text_doc, Syntax::Json)) check(*r);
    }
    if (settled != nullptr) {
        if (auto r = core_base::record::read<T>(*settled, Syntax::Tree)) check(*r);
    }
}

}  // namespace

// Warnings about ill-formed trees are expected here: they go nowhere.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    core_base::log::install(std::make_shared<spdlog::sinks::null_sink_mt>(),
                            core_base::log::Filter::level(spdlog::level::off));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = quorvel_fuzz::text(quorvel_fuzz::bytes(data, size));
    const auto parsed = core_base::json::parse(text);
    const auto settled = core_base::json::document(text);
    // Both roads start from the same parser.
    if (parsed.has_value() != settled.has_value()) std::abort();
    if (!parsed) return 0;
    read_both<SupportTree>(&*parsed, &*settled);
    read_both<Region>(&*parsed, &*settled);
    read_both<std::vector<SupportPoint>>(&*parsed, &*settled);
    read_both<ProjectSettings>(&*parsed, &*settled);
    return 0;
}
