#pragma once
// Adaptive layer heights: thick layers where the surface is steep, thin ones where it
// is shallow, so that the stair-step a layer leaves on a sloped surface (its cusp)
// stays under a target, with a layer boundary landed on every flat face.
//
// Every layer is a whole number of `min_height_mm` thick, counted from the bottom or
// from the last flat face landed on, except the layer that ends on a flat face.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core_base/json.hpp"
#include "core_base/record.hpp"
#include "core_geometry/mesh.hpp"
#include "core_slicer/error.hpp"
#include "core_slicer/plan.hpp"

namespace core_slicer::adaptive {

using core_geometry::mesh::Mesh;
using error::SliceError;
using plan::LayerPlan;

// No defaults of its own: the programs choose the values.
struct AdaptiveSettings {
    // The largest stair-step allowed on the surface, mm.
    float cusp_mm = 0.0F;
    // The thinnest layer, and the unit every thickness is a multiple of, mm.
    float min_height_mm = 0.0F;
    // The thickest layer, mm.
    float max_height_mm = 0.0F;

    friend bool operator==(const AdaptiveSettings&, const AdaptiveSettings&) = default;
};

// Plans the layer boundaries of `mesh` from the plate (z = 0) up to min(highest z,
// limit) (a NaN limit means no limit); under a model that floats the layers are empty. Checks, in this order: NonPositiveLayerHeight
// (min_height_mm not above 0, NaN included), UpsideDownRange (min above max),
// NonPositiveCusp, EmptyMesh (no positions, then no triangles), UnderThePlate, and
// TooManyLayers when the range holds more than error::MAX_LAYERS slots of
// min_height_mm. A model whose bottom is at or above its top gives an empty plan.
//
// A NaN max_height_mm gives layers of one unit; a NaN cusp_mm sets no cusp limit, so
// layers are as thick as max_height_mm allows. Triangles naming a position that does
// not exist are ignored. The leans are folded in parallel on the worker pool of the
// calling thread; the plan does not depend on the thread count.
[[nodiscard]] std::expected<LayerPlan, SliceError> plan_under(const Mesh& mesh, const AdaptiveSettings& settings,
                                                              float limit);

// The first pass: `slots` slots of `min_height_mm` from `bottom`, each holding the
// largest lean |n_z| / |n| of the non-flat triangles whose z span touches it (slot
// indices clamped to the list). Zero-area and NaN triangles are ignored; a triangle is
// flat when its lean is at least 0.999. Empty when `slots` is 0.
[[nodiscard]] std::vector<float> steepest_lean(const Mesh& mesh, float bottom, float min_height_mm,
                                               std::size_t slots);

// The second pass: the centroid heights of the flat triangles strictly between bottom
// and top, ascending, thinned so that no two kept heights lie within 1e-4 mm.
[[nodiscard]] std::vector<float> flat_heights(const Mesh& mesh, float bottom, float top);

// The JSON form, an optional value of the slicing settings: null for uniform layers,
// else {"cusp_mm": x, "min_height_mm": x, "max_height_mm": x}.
[[nodiscard]] core_base::record::Value to_json_value(const std::optional<AdaptiveSettings>& settings);
[[nodiscard]] std::string to_json(const std::optional<AdaptiveSettings>& settings,
                                  core_base::json::Layout layout = core_base::json::Layout::Compact);
void write_json(core_base::json::Writer& writer, const AdaptiveSettings& settings);
void write_json(core_base::json::Writer& writer, const std::optional<AdaptiveSettings>& settings);

// Reads the JSON form: null (no adaptive settings), an object with all three keys
// (others skipped, a repeated key refused) or an array of exactly three numbers in
// field order. Text and an already parsed tree follow the same rules.
[[nodiscard]] core_base::record::Result<std::optional<AdaptiveSettings>> from_json(std::string_view text);
[[nodiscard]] core_base::record::Result<std::optional<AdaptiveSettings>> from_json_value(
    const core_base::record::Value& value);

}  // namespace core_slicer::adaptive

template <>
struct core_base::record::Read<core_slicer::adaptive::AdaptiveSettings> {
    static Result<core_slicer::adaptive::AdaptiveSettings> read(const Value& v, Ctx& ctx);
};
