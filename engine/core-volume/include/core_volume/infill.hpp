#pragma once
// Infill: the lattice that fills a hollow model's cavity, and its settings record.
//
// `InfillSettings` and `InfillPattern` are the records that hollow presets already
// read (`printer_profiles::settings`), named again here: there is one definition and
// one reader. The reader (`core_base::record::Read<InfillSettings>`) takes a table of
// "pattern", "size_mm" and "density" in any order (every key required, other keys
// skipped, a key given twice refused) or an array of the three values in that order;
// the pattern is its lower-case word, or the one-key form whose body is null in JSON
// and an empty table or array in TOML. Numbers must be finite 32-bit floats once
// converted. Read JSON text with `core_base::json::read<InfillSettings>`, a parsed
// document or a TOML value with `core_base::record::read<InfillSettings>`.
//
// Reading never checks ranges: hollowing refuses a cell size or density it cannot
// use.
//
// The lattice (`lattice`, below the records) fills the cavity of an inward hollow
// with boxes only: vertical walls (`Grid`: a square grid; `Hive`: a honeycomb) or
// square rods along x, y and z (`Scaffold`). It is laid out over the box of the
// cavity field's tiles and clipped to the cavity (the field's negative side) by
// sampling the field along lines; nothing is clipped by mesh booleans. Every cell
// stays open at the cavity's floor and ceiling so that resin runs from cell to cell:
// between crossings a wall stops 1.5 mm above the floor and 1.5 mm below the ceiling,
// and only near each crossing do feet and caps bridge those slots. Every box reaches
// half the hollow wall thickness past the stretch it covers, into the shell.
//
// All lengths are millimetres in the frame of the field (the placed frame of
// hollowing). Boxes are appended with vertices of their own (nothing is welded) and
// face outward. Walls and rods are meshed in parallel on the worker pool of the
// calling thread and joined in list order, so the mesh does not depend on the number
// of threads. Every float-to-integer conversion saturates (not-a-number gives 0).

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core_base/json.hpp"
#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"
#include "core_volume/error.hpp"
#include "core_volume/sdf.hpp"
#include "core_volume/stored.hpp"
#include "printer_profiles/settings.hpp"

namespace core_volume::infill {

// Hive, Grid, Scaffold; stored as "hive", "grid", "scaffold".
using InfillPattern = printer_profiles::settings::InfillPattern;

// pattern; size_mm: the cell's pitch in plate millimetres; density: the share of the
// cavity the lattice fills (a fraction, not a percentage). Compared field by field
// with float equality.
using InfillSettings = printer_profiles::settings::InfillSettings;

// The pattern's word as a JSON string ("grid"); the same in both layouts.
void write_json(core_base::json::Writer& writer, InfillPattern pattern);
[[nodiscard]] std::string to_json(InfillPattern pattern,
                                  core_base::json::Layout layout = core_base::json::Layout::Compact);

// {"pattern": word, "size_mm": number, "density": number}, keys in that order, numbers
// in their shortest 32-bit form. A NaN or infinite field is refused naming it
// ("the infill's size_mm is not a finite number"), and then nothing is written.
[[nodiscard]] std::expected<void, stored::WriteError> write_json(core_base::json::Writer& writer,
                                                                const InfillSettings& infill);
[[nodiscard]] std::expected<std::string, stored::WriteError> to_json(
    const InfillSettings& infill, core_base::json::Layout layout = core_base::json::Layout::Compact);

// An optional infill: null when absent, else the record as above. The reader of
// `std::optional<InfillSettings>` takes null back as absent.
[[nodiscard]] std::expected<void, stored::WriteError> write_json(core_base::json::Writer& writer,
                                                                const std::optional<InfillSettings>& infill);

// ---------------------------------------------------------------------------
// The lattice

using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;

// The slot left open under and over a wall between its crossings, and the height of
// the feet and caps that close it near a crossing.
inline constexpr float SLOT_MM = 1.5F;
// What one box costs in the mesh: 8 positions of 12 bytes and 12 triangles of 12
// bytes. The lattice charges this for every station and rod it plans.
inline constexpr std::uint64_t BOX_BYTES = 240;

// A stretch (lo, hi) with hi > lo: distances along a segment, or absolute z.
struct Span {
    float lo = 0.0F;
    float hi = 0.0F;

    friend bool operator==(const Span&, const Span&) = default;
};
using Spans = std::vector<Span>;

// How the vertical spans of a wall are cut before they are meshed. `Whole` keeps
// them; `Lifted` shrinks each span by gap + overlap at both ends (the wall's body,
// leaving slots over the floor and under the ceiling); `Feet` keeps a span of at most
// 2 * gap whole and replaces a taller one by its lowest and highest `gap` (the nodes).
struct Trim {
    enum class Kind : std::uint8_t { Whole, Lifted, Feet };

    Kind kind = Kind::Whole;
    float gap_mm = 0.0F;  // unused by Whole

    [[nodiscard]] static constexpr Trim whole() noexcept { return {}; }
    [[nodiscard]] static constexpr Trim lifted(float gap_mm) noexcept { return {Kind::Lifted, gap_mm}; }
    [[nodiscard]] static constexpr Trim feet(float gap_mm) noexcept { return {Kind::Feet, gap_mm}; }

    friend bool operator==(const Trim&, const Trim&) = default;
};

// What every meshing step receives.
struct LatticeShape {
    Trim trim;
    float width_mm = 0.0F;    // wall thickness, or a rod's side
    float voxel_mm = 0.0F;    // the field's spacing: the fine sampling step
    float overlap_mm = 0.0F;  // half the hollow wall thickness: how far each box reaches past its stretch

    friend bool operator==(const LatticeShape&, const LatticeShape&) = default;
};

// One vertical wall. `from` and `to` lie on the box floor; only their x and y place
// the wall, which stands over the box's whole z range. `crossings` are distances from
// `from` along the wall where other walls cross it (its nodes); around each one a
// node of half length `reach` closes the slots.
struct Wall {
    std::vector<float> crossings;
    Vec3 from;
    Vec3 to;
    float reach = 0.0F;

    friend bool operator==(const Wall&, const Wall&) = default;
};

// One scaffold rod, spanning the box along one axis.
struct Rod {
    Vec3 start;
    Vec3 end;

    friend bool operator==(const Rod&, const Rod&) = default;
};

// The box the lattice is laid out over.
struct LatticeBox {
    Vec3 lo;
    Vec3 hi;

    friend bool operator==(const LatticeBox&, const LatticeBox&) = default;
};

// The horizontal line of a wall stretch: the point at distance s is base + dir * s;
// dir = (dx, dy, 0) is the unit horizontal direction from the stretch's start to its
// end, normal = (-dy, dx, 0), so that (dir, normal, z) is right-handed.
struct WallLine {
    Vec3 base;
    Vec3 dir;
    Vec3 normal;

    // The line from `from` towards (to_x, to_y); its direction is not finite when the
    // two coincide in x and y.
    [[nodiscard]] static WallLine between(Vec3 from, float to_x, float to_y) noexcept;
    [[nodiscard]] Vec3 at(float s) const noexcept { return base + dir * s; }
};

// The horizontal distance from `from` to (to_x, to_y), in 32-bit floats.
[[nodiscard]] float horizontal_length(Vec3 from, float to_x, float to_y) noexcept;

// The box covering a field's stored tiles: per axis lo = (smallest tile key * 8) *
// voxel_mm and hi = (largest tile key * 8 + 8) * voxel_mm. The zero box for a field
// without tiles.
[[nodiscard]] LatticeBox lattice_box(const sdf::Sdf& field);

// The width of the pattern's members for cell size s and density f: Grid s * (1 -
// sqrt(1 - f)); Hive s * (sqrt(3) / 2) * (1 - sqrt(1 - f)), the honeycomb's flat-to-flat
// distance in place of s; Scaffold s * sqrt(f / 3), the rod's side. With these, the
// members fill the share f of a cell (the rods' overlaps not counted).
[[nodiscard]] float member_width(const InfillSettings& settings) noexcept;

// The spacing of the stations along a wall: size_mm / (12 * precision + 4), 4 stations
// per cell at precision 0 and 16 at precision 1. Not clamped: a precision at or below
// -1/3 or not a number leaves one station per wall.
[[nodiscard]] float station_step(float size_mm, float precision) noexcept;

// k * pitch (k converted to a 32-bit float) for every integer k from floor(lo / pitch)
// to ceil(hi / pitch), both quotients converted to 32-bit integers saturating; empty
// when the first k is above the last. Pitch 5 over -7 .. 12 gives -10, -5, 0, 5, 10, 15.
[[nodiscard]] std::vector<float> steps(float pitch, float lo, float hi);

// The walls of the square grid of pitch size_mm: first one along y at every x of
// steps(size, lo.x, hi.x), crossed at every y of steps(size, lo.y, hi.y) (as
// distances from lo.y), then one along x at every such y, crossed at every x; reach
// size / 4.
[[nodiscard]] std::vector<Wall> grid_walls(float size_mm, const LatticeBox& box);

// The walls of the flat-topped honeycomb of side a = size_mm / 2: columns at every x
// of steps(1.5 * a, lo.x, hi.x); the column at position i of that list is shifted by
// (sqrt(3) / 2) * a in y when i is odd, so the shift counts from the first column in
// the box, not from the origin. Every hexagon centre (x, y + shift), y from
// steps(sqrt(3) * a, lo.y - shift, hi.y), adds its edges V0V1, V1V2, V2V3 with
// V_k = centre + a * (cos(k * 60 degrees), sin(k * 60 degrees)) in 32-bit floats;
// each edge of length L has crossings [0, L] and reach L / 4. The other three edges
// of a hexagon are edges of its neighbours, so every edge is built once.
[[nodiscard]] std::vector<Wall> hive_walls(float size_mm, const LatticeBox& box);

// The rods of the scaffold of pitch size_mm: along x for every y and, inside, every z;
// then along y for every z and, inside, every x; then along z for every x and, inside,
// every y; each across the whole box.
[[nodiscard]] std::vector<Rod> scaffold_rods(float size_mm, const LatticeBox& box);

// The stretches of the segment from `from` to `to` where the field is negative, as
// distances from `from`. The field is sampled every `step` (the last sample at the
// end point); a sign change between two samples u and v is placed by linear
// interpolation (w = u / (u - v) clamped to [0, 1], or 0.5 when |u - v| is at most
// 1.1920929e-7); a stretch still open at the end closes at the length. Empty when
// `step` is not a positive number or the ends coincide. A start inside a cavity the
// segment never leaves gives (0, length).
[[nodiscard]] Spans spans_along(const sdf::Sdf& field, Vec3 from, Vec3 to, float step);

// The spans cut by `trim` (see `Trim`); `overlap_mm` adds to the lift.
[[nodiscard]] Spans trimmed(Spans spans, Trim trim, float overlap_mm);

// The vertical z-intervals inside the cavity at the stations s0, (s0 + s1) / 2 and s1
// of `line`, each found by `spans_along` over z_lo .. z_hi at shape.voxel_mm, and
// intersected (every pair of the running list and the next station's list, kept when
// not empty; sampling stops once the list is empty); then trimmed by shape.trim.
[[nodiscard]] Spans spans_over(const sdf::Sdf& field, const WallLine& line, const LatticeShape& shape, float s0,
                               float s1, float z_lo, float z_hi);

// Extends a wall stretch from the station s towards s + reach (reach signed) at voxel
// steps while the wall stays inside, one box per step, and closes it at the
// interpolated crossing plus overlap_mm, starting from `spans` when no step is inside.
void meet(const sdf::Sdf& field, const WallLine& line, const Spans& spans, const LatticeShape& shape, Mesh& out,
          float s, float reach, float z_lo, float z_hi);

// One box per span over the stretch a .. b of the line: width_mm thick across the
// line, the span's height plus overlap_mm below and above.
void flush(const WallLine& line, const Spans& spans, Mesh& out, float a, float b, float width_mm, float overlap_mm);

// Appends the box centre +/- a +/- b +/- c: 8 corners in bit order (bit 0: +a, bit 1:
// +b, bit 2: +c) after the mesh's present vertices, and 12 triangles that face
// outward when (a, b, c) is right-handed.
void mesh_box(Vec3 centre, Vec3 a, Vec3 b, Vec3 c, Mesh& out);

// Meshes the wall stretch from `from` to (to_x, to_y) over z_lo .. z_hi: stations
// `step` apart at most, consecutive stations whose spans agree within one voxel
// merged into one box, the entries into and exits from the cavity refined by `meet`.
// Nothing for a stretch of zero length.
void walls(const sdf::Sdf& field, Vec3 from, const LatticeShape& shape, Mesh& out, float to_x, float to_y, float step,
           float z_lo, float z_hi);

// One wall's mesh: its body lifted by SLOT_MM over the whole wall, then the nodes
// (feet of SLOT_MM) over [max(c - reach, 0), min(c + reach, L)] for each crossing c in
// order, where that stretch is not empty. Nothing when from and to coincide.
[[nodiscard]] Mesh mesh_wall(const sdf::Sdf& field, const Wall& wall, const LatticeShape& shape, float step,
                             float z_lo, float z_hi);

// One rod's mesh: a box of side shape.width_mm around every stretch of the rod inside
// the cavity, overlap_mm longer at both ends. The box's sides follow u = normalised
// dir x r and v = dir x u, with r = (0, 0, 1) unless |dir.z| >= 0.9, then (1, 0, 0).
[[nodiscard]] Mesh mesh_rod(const sdf::Sdf& field, const Rod& rod, const LatticeShape& shape);

// A round opening that is cut out of the print after hollowing, such as the body of
// a drain hole: the capsule of `radius_mm` round the segment from `from` to `to`, in
// the frame of the field. What the lattice builds inside it is cut away, so nothing
// may stand on it.
struct Opening {
    Vec3 from;
    Vec3 to;
    float radius_mm = 0.0F;

    friend bool operator==(const Opening&, const Opening&) = default;
};

// Whether the box centre +/- a +/- b +/- c (a, b, c at right angles, as `mesh_box`
// takes them) comes within the opening: the box's nearest point to the capsule's
// axis, found along that axis, lies at most radius_mm from it. An opening whose
// radius is not a positive number meets nothing.
[[nodiscard]] bool box_meets(Vec3 centre, Vec3 a, Vec3 b, Vec3 c, const Opening& opening);

// The lattice mesh `boxes` (boxes only, as `mesh_box` lays them out, each with one
// side vertical) less every box that would start curing over liquid resin. A box
// stands when its bottom face reaches the solid around the cavity (the field is not
// negative at a point of it) or when its footprint meets (within 1e-3 mm) that of a
// standing box whose height range holds the box's bottom: its first layer then
// cures on the shell or joins a member already built. What stands on nothing, like
// a cap under a curved ceiling above the end of the wall body below it, is left
// out. A box that meets one of `openings` is left out first, whole: the cut would
// leave what is above the opening hanging over it, and the box holds up nothing
// else. `cell_mm` sizes the neighbour search (the lattice's pitch). The kept boxes
// keep their order, so the result does not depend on the number of threads.
[[nodiscard]] Mesh standing(const sdf::Sdf& field, const Mesh& boxes, float cell_mm,
                            std::span<const Opening> openings = {});

// The infill of a cavity field: `field` is the cavity (negative inside, blockers
// already applied), `thickness_mm` the hollow wall thickness, `precision` the one
// the cavity field was made with (not clamped). The field's voxel_mm is the fine
// sampling step.
//
// A field without any tile gets an empty mesh and no check at all. Otherwise, in
// this order: BadCell(size_mm) unless size_mm is a finite number above 0 (positive
// values below the normal range pass); BadDensity(density) unless density is a finite
// number in (0, 1); then, before any wall or rod list is made, the lattice's work is
// counted from the counts of `steps`, in 64-bit floats: max(ceil(length / station
// step), 1) stations for every wall body and node (grid, hive; the step taken in 64
// bits, a NaN quotient counting 1; a node counted at min(2 * reach, wall length), a
// honeycomb edge at the side a) or one per rod (scaffold), each charged BOX_BYTES.
// When that sum passes a `budget_bytes` other than 0 (0 = no limit):
// TooFine{needed_bytes: the sum (saturating), budget_bytes, voxel_mm: size_mm,
// fits_at_mm: size_mm * sqrt(sum / budget)}. Then the walls or rods are laid out over
// `lattice_box(field)` and meshed in parallel on the calling thread's worker pool,
// joined in list order, and what would start in mid-air, or stand on one of
// `openings` (field frame), is dropped (`standing`).
[[nodiscard]] std::expected<Mesh, error::VolumeError> lattice(const sdf::Sdf& field, const InfillSettings& settings,
                                                              float thickness_mm, float precision,
                                                              std::uint64_t budget_bytes,
                                                              std::span<const Opening> openings = {});

}  // namespace core_volume::infill
