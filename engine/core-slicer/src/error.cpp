/*
 * Turns each slicing error into text in two forms: a sentence for people and a debug form naming
 * the alternative and its values. Both public methods visit the same variant, each with its own
 * function object, so the stored alternative alone picks the wording.
 */
#include "core_slicer/error.hpp"

#include "core_base/number.hpp"

namespace core_slicer::error {

using core_base::error::DebugStruct;
using core_base::error::debug_tuple;
using core_base::number::file_text;
using core_base::number::text;

namespace {

// One overload per alternative and no catch-all: an alternative added to the variant without an
// overload here stops the visit from compiling.
struct Message {
    std::string operator()(const SliceError::NonPositiveLayerHeight& e) const {
        return "layer height must be greater than zero, got " + text(e.layer_height_mm);
    }
    std::string operator()(const SliceError::NonPositiveCusp& e) const {
        return "the cusp target must be greater than zero, got " + text(e.cusp_mm);
    }
    // Raised when the minimum exceeds the maximum, hence "down to": a minimum of 0.3 and a maximum
    // of 0.1 run from 0.3 down to 0.1.
    std::string operator()(const SliceError::UpsideDownRange& e) const {
        return "the layer range runs from " + text(e.min_mm) + " mm down to " + text(e.max_mm) + " mm";
    }
    std::string operator()(const SliceError::EmptyMesh& /*e*/) const { return "mesh has no triangles"; }
    // The top may be a height limit instead of the mesh's highest point: adaptive planning reports
    // the lower of the two.
    std::string operator()(const SliceError::UnderThePlate& e) const {
        return "the model stands wholly under the plate, its top at " + text(e.top_mm) + " mm";
    }
    std::string operator()(const SliceError::TooManyLayers& e) const {
        return "a layer height of " + text(e.layer_height_mm) + " mm gives " + std::to_string(e.layers) +
               " layers, more than " + std::to_string(MAX_LAYERS);
    }
};

// Needs the same full set of overloads as the sentence form. Numbers go through file_text here,
// not text, so the two forms need not spell a value alike.
struct Debug {
    std::string operator()(const SliceError::NonPositiveLayerHeight& e) const {
        return debug_tuple("NonPositiveLayerHeight", file_text(e.layer_height_mm));
    }
    std::string operator()(const SliceError::NonPositiveCusp& e) const {
        return debug_tuple("NonPositiveCusp", file_text(e.cusp_mm));
    }
    std::string operator()(const SliceError::UpsideDownRange& e) const {
        return DebugStruct("UpsideDownRange")
            .field("min_mm", file_text(e.min_mm))
            .field("max_mm", file_text(e.max_mm))
            .finish();
    }
    std::string operator()(const SliceError::EmptyMesh& /*e*/) const { return "EmptyMesh"; }
    std::string operator()(const SliceError::UnderThePlate& e) const {
        return DebugStruct("UnderThePlate").field("top_mm", file_text(e.top_mm)).finish();
    }
    std::string operator()(const SliceError::TooManyLayers& e) const {
        return DebugStruct("TooManyLayers")
            .field("layer_height_mm", file_text(e.layer_height_mm))
            .field("layers", std::to_string(e.layers))
            .finish();
    }
};

}  // namespace

std::string SliceError::message() const { return std::visit(Message{}, variant_); }

std::string SliceError::debug() const { return std::visit(Debug{}, variant_); }

}  // namespace core_slicer::error
