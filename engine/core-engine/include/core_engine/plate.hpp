#pragma once
// The plate the engine works on: the placed models with the printer, the resin and the
// slicing and rasterising settings they are to be printed with. Plain records that the
// callers fill completely; no operation of the engine changes a plate it is given.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core_format/exposure.hpp"
#include "core_geometry/mesh.hpp"
#include "core_geometry/transform.hpp"
#include "core_pipeline/format.hpp"
#include "core_slicer/adaptive.hpp"
#include "printer_profiles/compensation.hpp"
#include "printer_profiles/material.hpp"
#include "printer_profiles/printer.hpp"

namespace core_engine::plate {

using core_geometry::mesh::SharedMesh;
using core_geometry::transform::Transform;

// One placed model. Meshes are shared handles, never copied: two models may hold the
// very same mesh, and baking relies on that identity to store copies once. Cloning a
// model clones the handles.
struct Model {
    // Where the model stands; applies to `mesh` and `shell`, never to `supports`.
    Transform placement{};
    // The model's geometry in model coordinates: the hollowed mesh (outer surface and
    // cavity together) when the model was hollowed, else its own mesh.
    SharedMesh mesh{};
    // The drain bodies (holes and channels drilled into the model), in model
    // coordinates: closed solids wound inward, repeated eightfold, so the slicer's
    // fill by winding number takes the space inside them out of the model. Null when
    // nothing was drilled. Despite its name it never holds the hollow shell: a
    // hollow's cavity is part of `mesh` itself.
    SharedMesh shell{};
    // The model's support structures, already in plate coordinates.
    std::vector<SharedMesh> supports{};
};

// How the baked plate is cut into layers.
struct SliceSettings {
    // Adaptive layer heights when present (only `cusp_mm` and `min_height_mm` are
    // read; the thickest layer is `layer_height_mm`); uniform layers when absent.
    std::optional<core_slicer::adaptive::AdaptiveSettings> adaptive{};
    // The resin's dimensional compensation; baking applies its shrink percentages.
    printer_profiles::compensation::Compensation compensation{};
    // Layers sliced at once when writing; 0 counts as 1.
    std::size_t slice_window = 64;
    // Layer thickness in mm (the thickest layer when adaptive).
    float layer_height_mm = 0.05F;
    // Planes sampled inside each layer, 1 to 255; 1 slices once at its middle.
    std::uint8_t samples = 1;
};

// What to print.
struct Plate {
    // In the caller's order; baking keeps it. May be empty.
    std::vector<Model> models{};
    printer_profiles::printer::PrinterProfile printer{};
    // Already retuned for the printer by the caller.
    printer_profiles::material::MaterialProfile material{};
    // Exposure bands by height, copied unchanged into the print job; empty for the
    // resin's plain exposure.
    std::vector<core_format::exposure::ExposureRange> exposure{};
    SliceSettings slicing{};
    // Layers rasterised at once when written or measured; at least 1.
    std::size_t raster_window = 1;
    // Creation time of the job, whole seconds since 1970-01-01 00:00 UTC.
    std::uint64_t created_s = 0;
    // Take every island (a piece cured over nothing) out of the written layers.
    bool remove_islands = false;
    // With `remove_islands`, how many layers more of what hangs over a removed island
    // are taken out.
    std::uint32_t hanging_passes = 0;
    // The output kind to write.
    core_pipeline::format::SlicedFormat format{};
    // Expose each pixel fully or not at all (no grey edges).
    bool no_anti_alias = false;
    // The dimmest grey to write; the printer's display floor when absent.
    std::optional<std::uint8_t> grey_floor{};
    // Greys (white included) that anti-aliased edges are rounded to, 1 to 255; all
    // 255 when absent.
    std::optional<std::uint8_t> grey_levels{};
    // Edges faded over a box this many pixels to either side; 0 is no fade.
    std::uint8_t blur_px = 0;
};

}  // namespace core_engine::plate
