// Hollowing: the cavity field of a placed model and the carving of it into a shell
// or a mould.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core_geometry/transform.hpp"
#include "core_volume/extract.hpp"
#include "core_volume/hollow.hpp"
#include "core_volume/shells.hpp"
#include "measure.hpp"

namespace core_volume::hollow {

namespace {

using core_geometry::math::Mat3;
using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;
using error::VolumeError;

Vec3 apply(const Mat3& m, Vec3 p) { return m * p; }

// Six times the enclosed volume: a . (b x c) per valid triangle in 32-bit floats,
// summed in 64 bits.
float six_volume(const Mesh& mesh) {
    // For a closed mesh the signed tetrahedra outside it cancel, so the origin may lie anywhere; a
    // unit cube gives 6. Reversed winding flips the sign, which is why both users take the
    // absolute value after dividing by 6.
    double sum = 0.0;
    for (const auto& t : mesh.triangles) {
        if (!measure::valid(mesh, t)) continue;
        const Vec3 a = mesh.positions[t[0]];
        const Vec3 b = mesh.positions[t[1]];
        const Vec3 c = mesh.positions[t[2]];
        sum += static_cast<double>(core_geometry::math::dot(a, core_geometry::math::cross(b, c)));
    }
    return static_cast<float>(sum);
}

// Positions mapped back from the placed frame: the adjugate over the determinant.
void unplace(Mesh& mesh, const Mat3& m) {
    const Vec3 c0 = m.cols[0];
    const Vec3 c1 = m.cols[1];
    const Vec3 c2 = m.cols[2];
    // carve gets here only after placed has accepted the same matrix, so the entries are finite
    // and the determinant is above zero.
    const float det = core_geometry::math::determinant(m);
    // Rows of the inverse are the cross products of the columns, over the determinant.
    const Vec3 r0 = core_geometry::math::cross(c1, c2) / det;
    // The cyclic order (c1 c2, c2 c0, c0 c1) matters: swapping a pair negates that row. For a
    // scale of 2 on every axis the determinant is 8, c1 x c2 is (4, 0, 0), and the row becomes
    // (0.5, 0, 0).
    const Vec3 r1 = core_geometry::math::cross(c2, c0) / det;
    const Vec3 r2 = core_geometry::math::cross(c0, c1) / det;
    for (Vec3& p : mesh.positions) {
        // The new vector is complete before it is assigned, so all three products read the old p.
        p = Vec3{core_geometry::math::dot(r0, p), core_geometry::math::dot(r1, p), core_geometry::math::dot(r2, p)};
    }
}

bool asks_to_stop(const build::Cancel& cancel) { return cancel && cancel(); }

// The square root of the sum of the squared entries: no vector is stretched more.
float frobenius(const Mat3& m) {
    // This is an upper bound, not the exact stretch: a uniform scale of 2 gives sqrt(12), about
    // 3.46. Even the identity gives about 1.73, so carve uses 1 for it instead of calling this.
    float sum = 0.0F;
    for (const Vec3& col : m.cols) sum += core_geometry::math::dot(col, col);
    return std::sqrt(sum);
}

}  // namespace

// Validates the input, derives a starting voxel from the surface area, precision and wall, then
// lets measure::coarsening run the build. The result carries the voxel that was finally used,
// which may be larger than the starting one.
std::expected<Budgeted, VolumeError> field_to_budget(const Mesh& mesh, const core_geometry::bvh::Bvh& bvh,
                                                     const HollowParams& params, const build::Cancel& cancel) {
    if (mesh.positions.empty()) return std::unexpected(VolumeError::EmptyMesh{});
    const float t = params.thickness_mm;
    if (!(std::isfinite(t) && t > 0.0F)) return std::unexpected(VolumeError::BadThickness{t});
    // The voxel is at most a third of the wall.
    const float first = measure::first_voxel(measure::surface_area(mesh), params.precision, t / 3.0F);

    build::FieldSettings settings;
    settings.budget_bytes = params.budget_bytes;
    settings.band = 2.0F;
    // The fill subtracts iso_mm from the signed distance, negative inside. With t = 2 the internal
    // mode stores -5 + 2 = -3 for a point 5 deep, so the negative region is the cavity; the
    // external mode is negative up to 2 outside the surface.
    settings.iso_mm = params.mode == HollowMode::Internal ? -t : t;
    settings.sign_mode = params.sign_mode;
    // The callback changes only voxel_mm in the shared settings; budget, band, iso and sign mode
    // stay the same for every voxel tried.
    auto built = measure::coarsening(first, [&](float voxel) {
        settings.voxel_mm = voxel;
        return build::build(mesh, bvh, settings, cancel);
    });
    if (!built) return std::unexpected(built.error());
    const float voxel = built->second;
    return Budgeted{std::move(built->first), voxel, voxel > first};
}

// Builds the field in the placed frame, so the thickness is measured at the model's placed size.
// The outer shells are used where outer_shells returns a mesh, otherwise the whole model.
std::expected<CavityField, VolumeError> cavity_field(const Mesh& mesh, const core_geometry::bvh::Bvh& bvh,
                                                     const HollowParams& params, const Mat3& placement,
                                                     const build::Cancel& cancel) {
    auto moved = placed(mesh, placement);
    if (!moved) return std::unexpected(moved.error());
    // An empty inner optional means the placement is the identity and the caller's mesh serves
    // directly. The reference may point into `moved`, which therefore has to live until the build
    // is done.
    const Mesh& model = moved->has_value() ? **moved : mesh;
    // The caller's tree describes the unmoved mesh, so moved positions need a tree of their own.
    std::optional<core_geometry::bvh::Bvh> own_tree;
    if (moved->has_value()) own_tree = core_geometry::bvh::Bvh::build(model);
    const core_geometry::bvh::Bvh& model_tree = own_tree ? *own_tree : bvh;

    const std::optional<Mesh> shells = shells::outer_shells(model);
    std::optional<core_geometry::bvh::Bvh> shell_tree;
    if (shells) shell_tree = core_geometry::bvh::Bvh::build(*shells);
    auto built = shells ? field_to_budget(*shells, *shell_tree, params, cancel)
                        : field_to_budget(model, model_tree, params, cancel);
    if (!built) return std::unexpected(built.error());

    CavityField cavity;
    cavity.field = std::move(built->field);
    // carve reads the placement, thickness, precision and budget back from here, which keeps its
    // frame and its infill settings equal to those of the field.
    cavity.placement = placement;
    cavity.thickness_mm = params.thickness_mm;
    cavity.precision = params.precision;
    cavity.budget_bytes = params.budget_bytes;
    cavity.voxel_mm = built->voxel_mm;
    cavity.mode = params.mode;
    cavity.coarsened = built->coarsened;
    return cavity;
}

std::expected<Hollowed, VolumeError> mould(const Mesh& shells, const CavityField& field,
                                           const build::Cancel& cancel) {
    Mesh outside = extract::extract(field.field, cancel);
    // extract returns a plain mesh, not an error, so a cancelled run has to be detected here
    // before its result is used.
    if (asks_to_stop(cancel)) return std::unexpected(VolumeError::Cancelled{});
    Hollowed result;
    // Read before the move below empties `outside`; it is where the flipped shells start in the
    // joined triangle list.
    const std::size_t first = outside.triangles.size();
    result.mesh = std::move(outside);
    result.mesh.append(flipped(shells));
    // A half-open range of triangle indices: 100 outside faces and 40 shell faces give 100 to 140.
    result.cavity_faces = {first, first + shells.triangles.size()};
    // The volume is that of the shells themselves, the space the model leaves in the mould, not
    // that of the offset surface.
    result.cavity_mm3 = std::fabs(six_volume(shells) / 6.0F);
    result.voxel_mm = field.voxel_mm;
    result.coarsened = false;
    return result;
}

std::expected<Hollowed, VolumeError> carve(const Mesh& mesh, const CavityField& field,
                                           std::span<const Blocker> blockers,
                                           const std::optional<infill::InfillSettings>& infill,
                                           const build::Cancel& cancel) {
    return carve(mesh, field, blockers, infill, {}, cancel);
}

// Both modes work in the placed frame and share the last step back to the caller's frame. External
// mode ignores the blockers, infill and openings; internal mode joins the model, the flipped
// cavity surface and the lattice.
std::expected<Hollowed, VolumeError> carve(const Mesh& mesh, const CavityField& field,
                                           std::span<const Blocker> blockers,
                                           const std::optional<infill::InfillSettings>& infill,
                                           std::span<const infill::Opening> openings, const build::Cancel& cancel) {
    auto moved = placed(mesh, field.placement);
    if (!moved) return std::unexpected(moved.error());
    const Mesh& model = moved->has_value() ? **moved : mesh;
    const Mat3& m = field.placement;
    const float s = core_geometry::transform::smallest_scale(m);

    Hollowed result;
    if (field.mode == HollowMode::External) {
        const std::optional<Mesh> shells = shells::outer_shells(model);
        auto made = mould(shells ? *shells : model, field, cancel);
        if (!made) return std::unexpected(made.error());
        result = std::move(*made);
    } else {
        std::vector<Blocker> moved_blockers;
        moved_blockers.reserve(blockers.size());
        for (const Blocker& b : blockers) moved_blockers.push_back({apply(m, b.from), apply(m, b.to), b.radius_mm * s});
        std::optional<sdf::Sdf> kept;
        // Without blockers no second field is made and `cavity` refers to the stored one; `kept`
        // must outlive that reference.
        if (!moved_blockers.empty()) kept = blocked(field.field, moved_blockers);
        const sdf::Sdf& cavity = kept ? *kept : field.field;

        const Mesh surface = extract::extract(cavity, cancel);
        if (asks_to_stop(cancel)) return std::unexpected(VolumeError::Cancelled{});
        // Taken before unplace, so the reported volume belongs to the model at its placed size.
        const float six = six_volume(surface);

        Mesh lattice;
        if (infill && !cavity.tiles.empty()) {
            std::vector<infill::Opening> moved_openings;
            moved_openings.reserve(openings.size());
            // An opening must still cover its hole after a stretch that differs by direction, so
            // its radius grows by an upper bound. Blocker radii use the smallest scale instead.
            const float stretch = m == Mat3::identity() ? 1.0F : frobenius(m);
            for (const infill::Opening& o : openings) {
                moved_openings.push_back({apply(m, o.from), apply(m, o.to), o.radius_mm * stretch});
            }
            // The parameter named `infill` does not hide the namespace here: lookup of a name
            // before :: skips variables.
            auto made = infill::lattice(cavity, *infill, field.thickness_mm, field.precision, field.budget_bytes,
                                        moved_openings);
            if (!made) return std::unexpected(made.error());
            lattice = std::move(*made);
        }

        result.mesh.positions.reserve(model.positions.size() + surface.positions.size() + lattice.positions.size());
        result.mesh.triangles.reserve(model.triangles.size() + surface.triangles.size() + lattice.triangles.size());
        // The append order fixes cavity_faces below: model first, cavity second. The lattice goes
        // last so that it cannot shift that range.
        result.mesh.append(model);
        result.mesh.append(flipped(surface));
        result.mesh.append(lattice);
        result.cavity_faces = {model.triangles.size(), model.triangles.size() + surface.triangles.size()};
        // The lattice's share is taken from the requested density, not measured from its mesh:
        // 1200 at density 0.25 leaves 900. The fmax below also turns a NaN product into 0.
        const float k = infill ? 1.0F - infill->density : 1.0F;
        result.cavity_mm3 = std::fmax(std::fabs(six / 6.0F) * k, 0.0F);
        result.voxel_mm = field.voxel_mm;
    }
    // Set for both modes, replacing the false that mould leaves.
    result.coarsened = field.coarsened;
    if (!(m == Mat3::identity())) unplace(result.mesh, m);
    return result;
}

// Three outcomes: an empty optional for the identity, a moved copy, or BadScale for a matrix that
// cannot be used.
std::expected<std::optional<Mesh>, VolumeError> placed(const Mesh& mesh, const Mat3& placement) {
    if (placement == Mat3::identity()) return std::optional<Mesh>{};
    for (const Vec3& col : placement.cols) {
        if (!(std::isfinite(col.x) && std::isfinite(col.y) && std::isfinite(col.z))) {
            return std::unexpected(VolumeError::BadScale{placement});
        }
    }
    const Mat3& m = placement;
    // Reads the matrix as nine entries in column order: e(5) is the third entry of the second
    // column.
    const auto e = [&m](int i) { return m.cols[static_cast<std::size_t>(i / 3)][i % 3]; };
    const float det = e(0) * (e(4) * e(8) - e(5) * e(7)) + e(1) * (e(5) * e(6) - e(3) * e(8)) +
                      e(2) * (e(3) * e(7) - e(4) * e(6));
    // A mirroring matrix has a negative determinant and would turn the faces inside out; a flat
    // one cannot be undone by unplace. The negated test also refuses a NaN from overflowing
    // products.
    if (!(det > 0.0F)) return std::unexpected(VolumeError::BadScale{placement});
    Mesh out;
    out.positions.reserve(mesh.positions.size());
    for (const Vec3& p : mesh.positions) out.positions.push_back(apply(m, p));
    out.triangles = mesh.triangles;
    return std::optional<Mesh>(std::move(out));
}

// Swapping the last two corners reverses each face while the positions keep their order, so face
// counts and vertex indices still match the input.
Mesh flipped(const Mesh& mesh) {
    Mesh out;
    out.positions = mesh.positions;
    out.triangles.reserve(mesh.triangles.size());
    for (const auto& t : mesh.triangles) out.triangles.push_back({t[0], t[2], t[1]});
    return out;
}

// A channel of n points gives n - 1 capsules, one per segment. The radius adds the wall to the
// channel's own: diameter 3 and thickness 2 give 3.5.
std::vector<Blocker> sleeves(std::span<const drain::Channel> channels, float thickness_mm) {
    std::vector<Blocker> out;
    for (const drain::Channel& channel : channels) {
        if (channel.points.size() < 2) continue;
        for (std::size_t k = 0; k + 1 < channel.points.size(); ++k) {
            out.push_back(Blocker{channel.points[k], channel.points[k + 1], channel.diameter_mm / 2.0F + thickness_mm});
        }
    }
    return out;
}

std::vector<infill::Opening> openings(std::span<const drain::DrainHole> holes) {
    // The drilled tube's corners lie on its circle: a capsule a hair wider holds it.
    constexpr float MARGIN_MM = 1.0e-3F;
    std::vector<infill::Opening> out;
    for (const drain::DrainHole& hole : holes) {
        const std::optional<Vec3> n = measure::unit(hole.axis);
        const float r = hole.diameter_mm * 0.5F;
        // The negated comparisons also drop NaN radii and depths; a hole without a usable axis is
        // skipped rather than reported.
        if (!n || !(r > 0.0F) || !(hole.depth_mm > 0.0F) || !(std::isfinite(hole.taper) && hole.taper > 0.0F)) {
            continue;
        }
        // The capsule begins at least 0.05 before the hole's position, against the axis, and ends
        // at the full depth.
        const float lift = std::fmax(hole.lift_mm, 0.05F);
        // A taper above 1 widens the whole capsule, one below 1 does not narrow it: diameter 4
        // with taper 1.5 gives 2 * 1.5 + 0.001 = 3.001.
        out.push_back({hole.at - *n * lift, hole.at + *n * hole.depth_mm, r * std::fmax(hole.taper, 1.0F) + MARGIN_MM});
    }
    return out;
}

}  // namespace core_volume::hollow
