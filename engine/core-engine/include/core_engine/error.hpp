#pragma once
// The one error of the engine operations.
//
//   EmptyPlate  {}                 "nothing on the plate to slice"
//   Panel       {RasterError}      "the panel cannot produce a usable mask"
//   Plan        {SliceError}       "cannot work out the layers"
//   Pipeline    {PipelineError}    the pipeline error's own message and source
//   Supports    {SliceError}       "cannot slice the model to work out where it needs supports"
//   Orient      {PlateError}       "cannot find an orientation for the model"
//
// `Pipeline` is transparent: it shows and chains exactly as the pipeline error would
// on its own, so a chain never shows an engine message in front of a pipeline one.

#include <string>
#include <variant>

#include "core_base/error.hpp"
#include "core_pipeline/error.hpp"
#include "core_plate/error.hpp"
#include "core_raster/error.hpp"
#include "core_slicer/error.hpp"

namespace core_engine::error {

class EngineError final : public core_base::error::Error {
public:
    struct EmptyPlate {};
    struct Panel {
        core_raster::error::RasterError source;
    };
    struct Plan {
        core_slicer::error::SliceError source;
    };
    struct Pipeline {
        core_pipeline::error::PipelineError source;
    };
    struct Supports {
        core_slicer::error::SliceError source;
    };
    struct Orient {
        core_plate::error::PlateError source;
    };

    using Variant = std::variant<EmptyPlate, Panel, Plan, Pipeline, Supports, Orient>;

    // Implicit, so that any variant converts where an error is expected.
    EngineError(EmptyPlate v) : variant_(v) {}           // NOLINT
    EngineError(Panel v) : variant_(std::move(v)) {}     // NOLINT
    EngineError(Plan v) : variant_(std::move(v)) {}      // NOLINT
    EngineError(Pipeline v) : variant_(std::move(v)) {}  // NOLINT
    EngineError(Supports v) : variant_(std::move(v)) {}  // NOLINT
    EngineError(Orient v) : variant_(std::move(v)) {}    // NOLINT

    [[nodiscard]] const Variant& variant() const { return variant_; }
    // The variant V when this error holds it, else nullptr.
    template <class V>
    [[nodiscard]] const V* get() const {
        return std::get_if<V>(&variant_);
    }

    [[nodiscard]] std::string message() const override;
    // `EmptyPlate`, `Plan(EmptyMesh)`, `Pipeline(Create { ... })`, `Orient(NothingToOrient)`.
    [[nodiscard]] std::string debug() const override;
    // The wrapped error for Panel, Plan, Supports and Orient; the pipeline error's own source
    // for Pipeline; nothing for EmptyPlate.
    [[nodiscard]] const core_base::error::Error* source() const override;

private:
    Variant variant_;
};

}  // namespace core_engine::error
