/*
 * Gives a pipeline error three forms: a sentence for the user, a structured debug text, and a
 * pointer to the lower-level error behind it. message(), debug() and source() run std::visit over
 * variant_ with their own stateless visitor, so the alternative held at that moment picks the
 * overload. A visitor that lacks an overload for some alternative does not compile, so a new kind
 * of error has to be added to Message, Debug and Source together. The sentences leave the cause
 * out; a caller that wants it follows source().
 */
#include "core_pipeline/error.hpp"

#include <array>
#include <cstdio>

#include "core_base/number.hpp"
#include "core_base/text.hpp"

namespace core_pipeline::error {

using core_base::error::DebugStruct;
using core_base::number::file_text;
using core_base::text::debug_quoted;
using core_base::text::path_text;
using std::to_string;

namespace {

// Two decimals, as the panel-size message shows millimetres: 143.36, 89.60.
std::string two_decimals(float v) {
    // The largest finite float prints as 39 digits, so with a sign, the point, two decimals and
    // the terminator the text needs 44 bytes at most and fits the buffer. The value is rounded:
    // 143.361 and 143.364 both read 143.36, so two sizes this close look equal in the message.
    std::array<char, 64> buf{};
    std::snprintf(buf.data(), buf.size(), "%.2f", static_cast<double>(v));
    return buf.data();
}

std::string px_debug(const PanelPx& p) {
    return DebugStruct("PanelPx").field("width", to_string(p.width)).field("height", to_string(p.height)).finish();
}

// Uses file_text, not two_decimals, so the message's rounding to two decimals is not applied here.
std::string mm_debug(const PanelMm& p) {
    return DebugStruct("PanelMm").field("width", file_text(p.width)).field("height", file_text(p.height)).finish();
}

// The sentences start in lower case and end without a full stop, so they can follow a prefix or be
// joined to the text of a cause.
struct Message {
    // open_file raises Read when the stream itself fails, and Open when the bytes can be read but
    // are not accepted as a sliced file.
    std::string operator()(const PipelineError::Read& e) const { return "cannot read " + path_text(e.path); }
    std::string operator()(const PipelineError::Open& e) const { return "cannot open " + path_text(e.path); }
    std::string operator()(const PipelineError::PanelMismatch& e) const {
        return "the file's masks are " + to_string(e.file_px.width) + " x " + to_string(e.file_px.height) +
               " px and the printer's panel is " + to_string(e.printer_px.width) + " x " +
               to_string(e.printer_px.height) + " px; a mask is not resampled";
    }
    // Here the size in millimetres differs, which can happen with equal pixel counts: the same
    // mask on a wider panel gives wider pixels and so a stretched print.
    std::string operator()(const PipelineError::PanelSizeMismatch& e) const {
        return "the file's masks were drawn for a " + two_decimals(e.file_mm.width) + " x " +
               two_decimals(e.file_mm.height) + " mm panel and the printer's is " + two_decimals(e.printer_mm.width) +
               " x " + two_decimals(e.printer_mm.height) + " mm; the print would come out at the wrong scale";
    }
    std::string operator()(const PipelineError::VaryingHeights& /*e*/) const {
        return "the file's layers are not all one height, which a conversion cannot carry yet";
    }
    std::string operator()(const PipelineError::Decode& e) const { return "cannot decode layer " + to_string(e.layer); }
    std::string operator()(const PipelineError::Write& /*e*/) const { return "cannot encode the sliced file"; }
    // The path is the target the caller asked for, not the temporary file or the end of a symbolic
    // link that TempOutput::create works on.
    std::string operator()(const PipelineError::Create& e) const { return "cannot create " + path_text(e.path); }
    std::string operator()(const PipelineError::Slice& /*e*/) const { return "cannot slice the model"; }
    std::string operator()(const PipelineError::Raster& e) const {
        return "cannot rasterise layer " + to_string(e.layer);
    }
    // TempOutput::commit raises this for a failed flush, sync or rename, and replace_file for a
    // failed write. It carries no path, so a caller that wants to name the file must add it.
    std::string operator()(const PipelineError::Io& /*e*/) const { return "cannot save the finished file"; }
};

// Alternatives with data print their name and then their fields; paths are quoted so that spaces
// in them, even at the ends, stay visible.
struct Debug {
    std::string operator()(const PipelineError::Read& e) const {
        return DebugStruct("Read").field("path", debug_quoted(path_text(e.path))).field("source", e.source).finish();
    }
    std::string operator()(const PipelineError::Open& e) const {
        return DebugStruct("Open").field("path", debug_quoted(path_text(e.path))).field("source", e.source).finish();
    }
    std::string operator()(const PipelineError::PanelMismatch& e) const {
        return DebugStruct("PanelMismatch")
            .field("file_px", px_debug(e.file_px))
            .field("printer_px", px_debug(e.printer_px))
            .finish();
    }
    std::string operator()(const PipelineError::PanelSizeMismatch& e) const {
        return DebugStruct("PanelSizeMismatch")
            .field("file_mm", mm_debug(e.file_mm))
            .field("printer_mm", mm_debug(e.printer_mm))
            .finish();
    }
    std::string operator()(const PipelineError::VaryingHeights& /*e*/) const { return "VaryingHeights"; }
    std::string operator()(const PipelineError::Decode& e) const {
        return DebugStruct("Decode").field("layer", to_string(e.layer)).field("source", e.source).finish();
    }
    std::string operator()(const PipelineError::Write& e) const {
        return DebugStruct("Write").field("source", e.source).finish();
    }
    std::string operator()(const PipelineError::Create& e) const {
        return DebugStruct("Create").field("path", debug_quoted(path_text(e.path))).field("source", e.source).finish();
    }
    std::string operator()(const PipelineError::Slice& e) const {
        return DebugStruct("Slice").field("source", e.source).finish();
    }
    std::string operator()(const PipelineError::Raster& e) const {
        return DebugStruct("Raster").field("layer", to_string(e.layer)).field("source", e.source).finish();
    }
    std::string operator()(const PipelineError::Io& e) const {
        return DebugStruct("Io").field("source", e.source).finish();
    }
};

// The overloads take the alternative by const reference, so the address they return lies inside
// variant_. It is valid only while that PipelineError lives and is not assigned to; taking the
// alternative by value would return a dangling pointer.
struct Source {
    const core_base::error::Error* operator()(const PipelineError::Read& e) const { return &e.source; }
    const core_base::error::Error* operator()(const PipelineError::Open& e) const { return &e.source; }
    // The two mismatches and VaryingHeights have no lower-level error to offer, so the chain of
    // causes ends at them and callers must expect null.
    const core_base::error::Error* operator()(const PipelineError::PanelMismatch& /*e*/) const { return nullptr; }
    const core_base::error::Error* operator()(const PipelineError::PanelSizeMismatch& /*e*/) const { return nullptr; }
    const core_base::error::Error* operator()(const PipelineError::VaryingHeights& /*e*/) const { return nullptr; }
    const core_base::error::Error* operator()(const PipelineError::Decode& e) const { return &e.source; }
    const core_base::error::Error* operator()(const PipelineError::Write& e) const { return &e.source; }
    const core_base::error::Error* operator()(const PipelineError::Create& e) const { return &e.source; }
    const core_base::error::Error* operator()(const PipelineError::Slice& e) const { return &e.source; }
    const core_base::error::Error* operator()(const PipelineError::Raster& e) const { return &e.source; }
    const core_base::error::Error* operator()(const PipelineError::Io& e) const { return &e.source; }
};

}  // namespace

std::string PipelineError::message() const { return std::visit(Message{}, variant_); }

std::string PipelineError::debug() const { return std::visit(Debug{}, variant_); }

const core_base::error::Error* PipelineError::source() const { return std::visit(Source{}, variant_); }

}  // namespace core_pipeline::error
