#pragma once
// The one error of the sliced-file pipeline: writing a plate, measuring it, opening a
// sliced file and converting it. Each variant has one fixed message (lower case, no
// final full stop) and, where it wraps one, the error that caused it as its source.
//
//   Read              {path, IoError}            "cannot read {path}"
//   Open              {path, FormatError}        "cannot open {path}"
//   PanelMismatch     {file_px, printer_px}      "the file's masks are {} x {} px and the printer's panel is
//                                                 {} x {} px; a mask is not resampled"
//   PanelSizeMismatch {file_mm, printer_mm}      "the file's masks were drawn for a {:.2} x {:.2} mm panel and
//                                                 the printer's is {:.2} x {:.2} mm; the print would come out
//                                                 at the wrong scale"
//   VaryingHeights    {}                         "the file's layers are not all one height, which a conversion
//                                                 cannot carry yet"
//   Decode            {layer, FormatError}       "cannot decode layer {layer}"
//   Write             {FormatError}              "cannot encode the sliced file" (begin, push or finish failed)
//   Create            {path, IoError}            "cannot create {path}"
//   Slice             {SliceError}               "cannot slice the model"
//   Raster            {layer, RasterError}       "cannot rasterise layer {layer}"
//   Io                {IoError}                  "cannot save the finished file" (flush, sync or rename)

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "core_base/error.hpp"
#include "core_format/error.hpp"
#include "core_raster/error.hpp"
#include "core_slicer/error.hpp"

namespace core_pipeline::error {

// A panel's size in pixels.
struct PanelPx {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PanelPx&, const PanelPx&) = default;
};

// A panel's size in millimetres.
struct PanelMm {
    float width = 0.0F;
    float height = 0.0F;
    friend bool operator==(const PanelMm&, const PanelMm&) = default;
};

class PipelineError final : public core_base::error::Error {
public:
    struct Read {
        std::filesystem::path path{};
        core_base::error::IoError source{};
    };
    struct Open {
        std::filesystem::path path{};
        core_format::error::FormatError source{core_format::error::FormatError::UnknownContainer{}};
    };
    struct PanelMismatch {
        PanelPx file_px{};
        PanelPx printer_px{};
    };
    struct PanelSizeMismatch {
        PanelMm file_mm{};
        PanelMm printer_mm{};
    };
    struct VaryingHeights {};
    struct Decode {
        std::uint32_t layer = 0;
        core_format::error::FormatError source{core_format::error::FormatError::UnknownContainer{}};
    };
    // A format's writer refused the job or a layer, or its stream failed.
    struct Write {
        core_format::error::FormatError source{core_format::error::FormatError::UnknownContainer{}};
    };
    struct Create {
        std::filesystem::path path{};
        core_base::error::IoError source{};
    };
    struct Slice {
        core_slicer::error::SliceError source;
    };
    struct Raster {
        std::uint32_t layer = 0;
        core_raster::error::RasterError source;
    };
    // Flushing, syncing or renaming the finished output failed.
    struct Io {
        core_base::error::IoError source{};
    };

    using Variant = std::variant<Read, Open, PanelMismatch, PanelSizeMismatch, VaryingHeights, Decode, Write, Create,
                                 Slice, Raster, Io>;

    // Implicit, so that any variant converts where an error is expected.
    PipelineError(Read v) : variant_(std::move(v)) {}               // NOLINT
    PipelineError(Open v) : variant_(std::move(v)) {}               // NOLINT
    PipelineError(PanelMismatch v) : variant_(v) {}                 // NOLINT
    PipelineError(PanelSizeMismatch v) : variant_(v) {}             // NOLINT
    PipelineError(VaryingHeights v) : variant_(v) {}                // NOLINT
    PipelineError(Decode v) : variant_(std::move(v)) {}             // NOLINT
    PipelineError(Write v) : variant_(std::move(v)) {}              // NOLINT
    PipelineError(Create v) : variant_(std::move(v)) {}             // NOLINT
    PipelineError(Slice v) : variant_(std::move(v)) {}              // NOLINT
    PipelineError(Raster v) : variant_(std::move(v)) {}             // NOLINT
    PipelineError(Io v) : variant_(std::move(v)) {}                 // NOLINT

    [[nodiscard]] const Variant& variant() const { return variant_; }
    // The variant V when this error holds it, else nullptr.
    template <class V>
    [[nodiscard]] const V* get() const {
        return std::get_if<V>(&variant_);
    }
    template <class V>
    [[nodiscard]] bool is() const {
        return std::holds_alternative<V>(variant_);
    }

    [[nodiscard]] std::string message() const override;
    // `VaryingHeights`, `Decode { layer: 3, source: MalformedRun { offset: 12 } }`.
    [[nodiscard]] std::string debug() const override;
    // The wrapped error of Read, Open, Decode, Write, Create, Slice, Raster and Io;
    // nothing for the mismatches.
    [[nodiscard]] const core_base::error::Error* source() const override;

private:
    Variant variant_;
};

}  // namespace core_pipeline::error
