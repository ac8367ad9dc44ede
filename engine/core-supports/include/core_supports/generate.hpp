#pragma once
// The contact search: where a sliced model needs holding up, found layer by layer
// from its cut, and the contact points that hold it there.
//
// With h the layer height, a = `max_overhang_deg` and s = `contact_spacing_mm` /
// sqrt(`density`), the search promises:
//  - under every downward surface that leans further from vertical than a, every
//    point lies within about s of a contact (new or already placed), and no new
//    overhang contact lies within s / 2 of another contact;
//  - every island (a region of a layer that rests on nothing in the layer below)
//    gets a contact of its own where it starts, however small and however near
//    another;
//  - every low point gets a contact unless it rests on the plate or a contact lies
//    within s / 2 of it;
//  - a region that grows layer by layer round the contact of a low point or an
//    island is held by one tip only as far as `lone_reach_of` the profile: the
//    contacts over it close in rings round that contact, each holding no farther
//    than it lies from it, so the spacing grows back to s outwards (these may lie
//    nearer than s / 2 to each other);
//  - a heavier profile is searched at least as closely as a lighter one: when its
//    spacing and overhang angle are no greater and both tips are at least
//    LONE_TIP_MM wide, every cell the lighter one must hold needs holding here too
//    and no contact holds farther than the lighter one's would, because the tip's
//    own width leaves the rings alone (see `lone_reach_of`);
//  - nothing is placed under a surface within one layer height of the plate, under
//    surfaces leaning less than a, under vertical walls or upward faces;
//  - no contact lies on a blocked face or within h of one;
//  - each contact lies under the surface it holds, at most one layer height below;
//  - area already held counts: a second run given the first run's points adds none.
//
// How: each layer is rasterised with hard edges (a cell is solid when its centre is
// inside any sub-plane's cut) on a world lattice of CELL_MM cells, as runs of the
// rows its contours cover, contours far apart in panels of their own, so that
// neither memory nor time follows the empty space around them. A solid cell of
// layer k that is not solid in layer k - 1 is held by the layer below when its
// centre lies within h tan a of that layer's cut, measured exactly against the cut's
// edges (the lattice is coarser than one layer's step); otherwise it needs holding.
// A region of cells joined across sides and corners that neither covers nor touches
// a solid cell of the layer below is an island. The cells that need holding are
// walked row by row, lowest row and column first, and a contact goes where no
// contact lies within s minus half a cell's diagonal (in 3D, so a contact holds a
// sloping surface only near its own height). Contacts sit at the slicing height of
// the layer below the one where their area appears.
//
// Within a layer the order is fixed: its low points in input order, then its islands
// (by their first cell, row then column), then the cells that need holding. Layers
// are rasterised and compared on the worker pool of the calling thread a few at a
// time (a few layers' runs are held at once, never the stack); placement walks the
// layers serially in ascending order. The result, its order included, does not
// depend on the number of threads.

#include <cstddef>
#include <functional>
#include <span>
#include <vector>

#include "core_geometry/math.hpp"
#include "core_slicer/layer.hpp"
#include "core_supports/region.hpp"
#include "printer_profiles/support.hpp"

namespace core_supports::generate {

using core_geometry::math::Vec3;

// The edge of the lattice cells the layers are rasterised on, in millimetres.
inline constexpr float CELL_MM = 0.1F;
// How far from the origin, along x and y, the lattice reaches: 2^20 cells.
inline constexpr float REACH_MM = 1048576.0F * CELL_MM;

// The spacing s in millimetres the search samples at for a profile: its
// `contact_spacing_mm` (4.0 when not a finite positive number) divided by the square
// root of its `density` (1.0 when not a finite positive number), never below 0.05.
[[nodiscard]] float spacing_of(const printer_profiles::support::SupportProfile& profile);

// The share of the layer check's weak-neck stress a lone tip is allowed.
inline constexpr double ALONE_SHARE = 0.8;

// How far (mm) the region that one contact holds alone may grow round it: the
// radius of a round cap centred on a tip of the profile's `contact_diameter_mm`
// (0.4 when not a finite positive number) at which the layer check
// (`core_analysis::stack`) would find ALONE_SHARE of its weak-neck stress in the tip,
// with the cap's pull and half its gyration as the lever; at least CELL_MM.
[[nodiscard]] float alone_reach_of(const printer_profiles::support::SupportProfile& profile);

// The tip width (mm) the rings round a lone contact are laid out for: the thinnest
// tip of the bundled profiles. A thicker tip would hold a wider cap alone, and its
// rings would start farther out with fewer contacts: so a heavier profile, with
// its thicker tip, would hold a part with fewer contacts than a lighter one. The
// extra width is kept as strength in hand instead.
inline constexpr float LONE_TIP_MM = 0.2F;

// How far (mm) the search lets the contact of a low point or an island hold alone:
// `alone_reach_of` a tip no wider than LONE_TIP_MM (the profile's own when thinner,
// read as `alone_reach_of` reads it). It depends on the tip only below LONE_TIP_MM,
// so profiles that differ only in tips of at least that width get the same contacts.
[[nodiscard]] float lone_reach_of(const printer_profiles::support::SupportProfile& profile);

// The overhang angle in degrees the search uses: `max_overhang_deg`, or 45 when it
// lies outside (0, 90] or is NaN.
[[nodiscard]] float overhang_of(const printer_profiles::support::SupportProfile& profile);

// The new contact points, world millimetres, for a model cut into `layers`.
//
// `layers`: uniform layers of `layer_height_mm` from `PlaneSliceEngine::slice` of the
// world mesh, ascending, each layer's `z` its slicing height (layer 0's band starting
// at the plate or at the model's bottom, half a layer below its `z`); every sub-plane
// (`contours` and `extra_planes`) counts as solid. A contour with a non-finite point
// is skipped. Only cells within REACH_MM of the origin along x and y are looked at
// (beyond, 32-bit coordinates are coarser than a cell): what lies farther out, such
// as a stray shard far off the plate, gets no contact and costs nothing.
// `placed`: the points already holding the model (world); `low`: the model's low
// points (world), each handled in the first layer whose `z` is at or above it (one
// above the last layer is dropped). Non-finite points in either list are ignored.
// `layer_height_mm`: h; when it is not a finite positive number, the step between
// the first two layers is used, else 0.05.
// `blocked`: the model's blocked faces in world space, or null for none.
// `hook`: called with each layer index before that layer is placed, 0, 1, ... in
// ascending order, one call at a time on the calling thread; when it answers false
// the points found in the layers below are returned. An empty function goes on.
//
// The points come in layer order (within a layer, in the order of the module
// comment), none repeated from `placed`. Stopping at layer k returns exactly the
// points the full run finds below k. Never fails; a profile with bad values is read
// as `spacing_of` and `overhang_of` say, so the count stays bounded by the cells
// that need holding.
[[nodiscard]] std::vector<Vec3> generate_supports(std::span<const core_slicer::layer::Layer> layers,
                                                  const printer_profiles::support::SupportProfile& profile,
                                                  std::span<const Vec3> placed, std::span<const Vec3> low,
                                                  float layer_height_mm, const region::Blocked* blocked,
                                                  const std::function<bool(std::size_t)>& hook);

}  // namespace core_supports::generate
