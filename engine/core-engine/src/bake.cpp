/*
 * Turns the models of a plate into one solid for slicing, with shrink compensation applied. Models
 * are first sorted into groups of copies: one that stands alone is placed, compensated and merged
 * into a main mesh, while a group keeps a single compensated piece plus a sideways shift for each
 * further copy, and its supports go to the main mesh. The height range is gathered along the way
 * from bodies and supports, not from shells. The same models can also be had uncompensated, either
 * merged per model or as a list of mesh handles with placements.
 */
#include "core_engine/bake.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core_geometry/math.hpp"

namespace core_engine::bake {

namespace {

using core_geometry::math::Mat4;
using core_geometry::math::transform_point;
using core_geometry::math::Vec3;
using printer_profiles::compensation::Compensation;

constexpr float INF = std::numeric_limits<float>::infinity();

// A null handle reads as one static empty mesh, so callers can walk or append the result without a
// null test and the reference stays valid.
const Mesh& mesh_of(const SharedMesh& mesh) {
    static const Mesh empty;
    return mesh ? *mesh : empty;
}

// The per-axis shrink factors and whether they change anything at all.
struct Shrink {
    Vec3 factor{1.0F, 1.0F, 1.0F};
    bool applies = false;
};

// A percentage of 98 gives the factor 0.98; zero, a negative number or NaN leaves that axis at 1.
// When no axis differs from 1 by at least MIN_SCALE, `applies` stays false and bake leaves the
// points untouched, even if a factor is not exactly 1.
Shrink shrink_of(const Compensation& c) {
    const auto factor = [&](float pct) { return c.shrinkage_on && pct > 0.0F ? pct / 100.0F : 1.0F; };
    const auto changes = [](float pct) {
        return pct > 0.0F && std::abs(pct / 100.0F - 1.0F) >= core_geometry::transform::MIN_SCALE;
    };
    return {
        .factor = {factor(c.shrink_x_pct), factor(c.shrink_y_pct), factor(c.shrink_z_pct)},
        .applies = c.shrinkage_on && (changes(c.shrink_x_pct) || changes(c.shrink_y_pct) || changes(c.shrink_z_pct)),
    };
}

// An xy bounding box; NaN coordinates never widen it.
struct XyBox {
    // The box starts inside out, so the first point has to set both ends of an axis. That is why
    // `add` tests every bound separately, without an else.
    float lo_x = INF;
    float lo_y = INF;
    float hi_x = -INF;
    float hi_y = -INF;

    void add(Vec3 p) {
        if (p.x < lo_x) lo_x = p.x;
        if (p.y < lo_y) lo_y = p.y;
        if (p.x > hi_x) hi_x = p.x;
        if (p.y > hi_y) hi_y = p.y;
    }
    void add(const Mesh& mesh) {
        for (const Vec3& p : mesh.positions) add(p);
    }
    [[nodiscard]] XyBox shifted(float dx, float dy) const { return {lo_x + dx, lo_y + dy, hi_x + dx, hi_y + dy}; }
    // The midpoint, worked out in double precision; the origin for a box of no point.
    [[nodiscard]] std::array<float, 2> centre() const {
        // Written as negated comparisons so that a NaN bound also ends at the origin.
        if (!(lo_x <= hi_x) || !(lo_y <= hi_y)) return {0.0F, 0.0F};
        return {static_cast<float>((static_cast<double>(lo_x) + static_cast<double>(hi_x)) / 2.0),
                static_cast<float>((static_cast<double>(lo_y) + static_cast<double>(hi_y)) / 2.0)};
    }
};

// The compensation about a centre: x and y shrink about the centre, z about the plate.
Mat4 compensation_about(const Shrink& shrink, std::array<float, 2> centre) {
    const auto [cx, cy] = centre;
    Transform t;
    // Scaling alone would pull the model towards the plate's origin; this translation holds the
    // centre still. With a factor of 0.98 and cx = 100 it is 2, so x = 100 stays at 100 and x =
    // 110 goes to 109.8. Z gets none, so height 0 stays at 0.
    t.translation = {cx - shrink.factor.x * cx, cy - shrink.factor.y * cy, 0.0F};
    t.scale = shrink.factor;
    return t.to_matrix();
}

void apply(const Mat4& m, Mesh& mesh) {
    for (Vec3& p : mesh.positions) p = transform_point(m, p);
}

// The running top and bottom; a NaN never replaces a number already held.
struct ZRange {
    float top = -INF;
    float bottom = INF;

    void add(const Mesh& mesh) {
        for (const Vec3& p : mesh.positions) {
            if (p.z > top) top = p.z;
            if (p.z < bottom) bottom = p.z;
        }
    }
};

// Whether `model` is a copy of the group's first member `first`: the same mesh and
// shell handles, the same turn, scale and stretch, and bit for bit the same height.
bool copies(const plate::Model& first, const plate::Model& model) {
    // The x and y translation and the supports are left out of the test on purpose: bake turns the
    // former into a shift and handles the latter member by member. Comparing heights by their bits
    // keeps 0.0 and -0.0 apart.
    const Transform& a = first.placement;
    const Transform& b = model.placement;
    return first.mesh.get() == model.mesh.get() && first.shell.get() == model.shell.get() &&
           a.rotation == b.rotation && a.scale == b.scale && a.stretch == b.stretch &&
           std::bit_cast<std::uint32_t>(a.translation.z) == std::bit_cast<std::uint32_t>(b.translation.z);
}

void append_to(Mesh& main, Mesh part) {
    // The first part is taken over whole, which spares copying its vertices into an empty mesh.
    if (main.positions.empty()) {
        main = std::move(part);
    } else {
        main.append(part);
    }
}

}  // namespace

Placed placed(const plate::Model& model) {
    Placed out;
    const Mesh& mesh = mesh_of(model.mesh);
    out.body = model.placement == Transform{} ? mesh : core_geometry::transform::transform_mesh(mesh, model.placement);
    // Supports already stand in plate coordinates, so the placement is applied to the body and the
    // shell but not to them. The shell is kept apart so that bake can measure the body without it.
    for (const SharedMesh& support : model.supports) out.body.append(mesh_of(support));
    if (model.shell) out.shell = core_geometry::transform::transform_mesh(*model.shell, model.placement);
    return out;
}

std::optional<Baked> bake(std::span<const plate::Model> models, const Compensation& compensation) {
    // Groups of copies, in the order they were started; the first member represents.
    std::vector<std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < models.size(); ++i) {
        bool joined = false;
        for (auto& group : groups) {
            if (copies(models[group.front()], models[i])) {
                group.push_back(i);
                joined = true;
                break;
            }
        }
        if (!joined) groups.push_back({i});
    }

    const Shrink shrink = shrink_of(compensation);
    Mesh main;
    std::vector<core_slicer::solid::Repeated> repeated;
    ZRange range;

    for (const auto& group : groups) {
        if (group.size() == 1) {
            Placed p = placed(models[group.front()]);
            if (shrink.applies) {
                // The body includes its supports here, so the centre is that of both together,
                // measured before anything shrinks. The shell goes through the same matrix, or it
                // would no longer line up with the body.
                XyBox box;
                box.add(p.body);
                const Mat4 c = compensation_about(shrink, box.centre());
                apply(c, p.body);
                apply(c, p.shell);
            }
            // Must come before the body is moved into the main mesh.
            range.add(p.body);
            append_to(main, std::move(p.body));
            main.append(p.shell);
            continue;
        }

        const plate::Model& rep = models[group.front()];
        // Built without supports, because those may differ from copy to copy while the piece is
        // shared by the whole group.
        Placed piece = placed(plate::Model{.placement = rep.placement, .mesh = rep.mesh, .shell = rep.shell});
        // A piece with nothing in it leaves the whole group out, supports included.
        if (piece.body.positions.empty()) continue;

        XyBox rep_box;
        rep_box.add(piece.body);
        for (const SharedMesh& s : rep.supports) rep_box.add(mesh_of(s));
        const Mat4 m = compensation_about(shrink, rep_box.centre());
        if (shrink.applies) {
            apply(m, piece.body);
            apply(m, piece.shell);
        }

        // Each copy's shift lands it exactly where compensating it on its own would.
        std::vector<Mat4> member_compensation{m};
        // One entry shorter than `member_compensation`: the representative has a matrix but no
        // shift.
        std::vector<std::array<float, 2>> shifts;
        const Vec3 origin_moved = transform_point(m, Vec3{0.0F, 0.0F, 0.0F});
        for (std::size_t k = 1; k < group.size(); ++k) {
            const plate::Model& member = models[group[k]];
            const float dx = member.placement.translation.x - rep.placement.translation.x;
            const float dy = member.placement.translation.y - rep.placement.translation.y;
            const float dz = member.placement.translation.z - rep.placement.translation.z;
            XyBox box = rep_box.shifted(dx, dy);
            for (const SharedMesh& s : member.supports) box.add(mesh_of(s));
            const Mat4 c = compensation_about(shrink, box.centre());
            member_compensation.push_back(c);
            if (shrink.applies) {
                // A point p of the piece ends at m(p), and the copy's at c(p + d), so the
                // difference is c(d) - m(0) for every p. With a factor of 0.98, centres at 100 and
                // 150 and dx = 50, that is (49 + 3) - 2 = 50; a centre at 160 instead gives 50.2.
                const Vec3 moved = transform_point(c, Vec3{dx, dy, dz});
                shifts.push_back({moved.x - origin_moved.x, moved.y - origin_moved.y});
            } else {
                shifts.push_back({dx, dy});
            }
        }

        // Read before the shell is appended, so the shell does not count towards top or bottom.
        // One reading serves the whole group, as its members share the same height.
        range.add(piece.body);
        piece.body.append(piece.shell);
        repeated.push_back({std::move(piece.body), std::move(shifts)});

        // Each member's supports take that member's own matrix, found by the same index k. The
        // work is done on a copy because the handle's mesh may be shared.
        for (std::size_t k = 0; k < group.size(); ++k) {
            for (const SharedMesh& s : models[group[k]].supports) {
                Mesh copy = mesh_of(s);
                if (shrink.applies) apply(member_compensation[k], copy);
                range.add(copy);
                main.append(copy);
            }
        }
    }

    // Vertices alone do not make a solid: without a single triangle in the main mesh or a repeated
    // piece, the result is empty.
    const bool any_triangle = !main.triangles.empty() ||
                              std::any_of(repeated.begin(), repeated.end(),
                                          [](const core_slicer::solid::Repeated& r) { return !r.mesh.triangles.empty(); });
    if (!any_triangle) return std::nullopt;
    return Baked{
        .solid = core_slicer::solid::Solid(std::move(main), std::move(repeated)),
        .top_mm = range.top,
        .bottom_mm = range.bottom,
    };
}

// Each model is followed directly by its supports, which get the identity transform. Shells are
// not listed and no compensation is applied.
std::vector<Part> parts(std::span<const plate::Model> models) {
    std::vector<Part> out;
    for (const plate::Model& model : models) {
        out.emplace_back(model.mesh, model.placement);
        for (const SharedMesh& s : model.supports) out.emplace_back(s, Transform{});
    }
    return out;
}

}  // namespace core_engine::bake
