/*
 * Turns a FormatError into text in two forms, a sentence for people and a structured dump for
 * debugging, and builds the shared error for values beyond 32 bits. message and debug each hand
 * the stored variant to std::visit with a stateless function object, Message or Debug, whose
 * overloads cover the alternatives. A new alternative therefore needs an overload in both. The
 * underlying stream error is kept out of the sentence and is reached through source.
 */
#include "core_format/error.hpp"

#include <array>
#include <cstdio>

#include "core_base/number.hpp"
#include "core_base/text.hpp"

namespace core_format::error {

using core_base::error::DebugStruct;
using core_base::error::debug_tuple;
using core_base::number::file_text;
using core_base::number::text;
using core_base::text::debug_quoted;
using std::to_string;

namespace {

// Width comes first, without spaces: 1440 and 2560 give "1440x2560".
std::string size_text(std::uint32_t w, std::uint32_t h) { return to_string(w) + "x" + to_string(h); }

// Lower-case hexadecimal with the 0x prefix, ten characters in all: 0x12fd0106.
std::string magic_text(std::uint32_t v) {
    // Sixteen characters hold the ten of the text and the terminating zero that the return relies
    // on to find its end.
    std::array<char, 16> buf{};
    // Pads to eight digits, so 0x1234 reads 0x00001234. The cast gives the argument the type that
    // %x expects.
    std::snprintf(buf.data(), buf.size(), "0x%08x", static_cast<unsigned>(v));
    return buf.data();
}

// Used for the text fields of the debug form, which sets them apart from the bare numbers.
std::string dq(std::string_view s) { return debug_quoted(s); }

// Builds the sentences. They start in lower case and have no final full stop, so they can follow a
// prefix such as "error: ". Strings from the error are inserted unquoted and must read well in
// place.
struct Message {
    // Says nothing of the cause; a caller that wants it must also ask source().
    std::string operator()(const FormatError::Io& /*e*/) const { return "cannot write output"; }
    std::string operator()(const FormatError::EmptyJob& /*e*/) const { return "job has no layers"; }
    // The printer's size comes first and the masks' second, so swapped sides show up directly:
    // "the printer panel is 1440x2560 but the masks are 2560x1440".
    std::string operator()(const FormatError::PanelMismatch& e) const {
        return "the printer panel is " + size_text(e.printer_width, e.printer_height) + " but the masks are " +
               size_text(e.raster_width, e.raster_height);
    }
    // The index is printed as stored, without a shift to counting from one. The layer's own size
    // precedes the expected one.
    std::string operator()(const FormatError::ResolutionMismatch& e) const {
        return "layer " + to_string(e.index) + " is " + size_text(e.width, e.height) + " but the printer panel is " +
               size_text(e.expected_width, e.expected_height);
    }
    // Serves both directions, since written may lie above or below expected.
    std::string operator()(const FormatError::LayerCountMismatch& e) const {
        return "the header promised " + to_string(e.expected) + " layers but " + to_string(e.written) +
               " were written";
    }
    std::string operator()(const FormatError::MalformedRun& e) const {
        return "run-length data is corrupt at byte " + to_string(e.offset);
    }
    std::string operator()(const FormatError::PerLayerUnsupported& e) const {
        return e.printer + " does not read the per-layer tables, so exposure cannot vary by height";
    }
    // Formats the floats with text, while Debug uses file_text for the same two fields.
    std::string operator()(const FormatError::NonPositiveExposure& e) const {
        return "an exposure band from " + text(e.from_mm) + " mm asks for " + text(e.exposure_s) + " s";
    }
    std::string operator()(const FormatError::VariableHeightUnsupported& e) const {
        return e.printer +
               " steps the plate by the header's layer height, so a stack of layers of different thicknesses "
               "cannot be printed";
    }
    std::string operator()(const FormatError::UnsupportedVersion& e) const {
        return std::string(e.format) + " version " + to_string(e.version) + " is not supported";
    }
    // The dot is added here, so format must hold the bare extension. Likewise field must be a
    // singular noun that fits after "one".
    std::string operator()(const FormatError::FixedForWholeStack& e) const {
        return "a ." + std::string(e.format) + " states one " + std::string(e.field) +
               " for the whole stack, so it cannot vary by height";
    }
    // The offset may be a computed target and not a stored address: Reads::skip reports position
    // plus distance, capped at the largest 64-bit value.
    std::string operator()(const FormatError::AddressPastEnd& e) const {
        return "a block at " + to_string(e.offset) + " is past the end of a " + to_string(e.end) + "-byte file";
    }
    // what names the counted things in the plural. When Reads::bytes is asked for 500 with 20
    // left, this reads "a header field claims 500 bytes, more than the 20 bytes behind it".
    std::string operator()(const FormatError::ImpossibleCount& e) const {
        return "a header field claims " + to_string(e.count) + " " + std::string(e.what) + ", more than the " +
               to_string(e.available) + " bytes behind it";
    }
    std::string operator()(const FormatError::PanelTooLarge& e) const {
        return "the header states a " + size_text(e.width_px, e.height_px) + " panel, which no printer has";
    }
    // The magic is shown in hexadecimal here and in decimal in the debug form, so 255 reads
    // 0x000000ff here and 255 there.
    std::string operator()(const FormatError::NotThisFormat& e) const {
        return "this is not a " + std::string(e.format) + ": the magic reads " + magic_text(e.found);
    }
    std::string operator()(const FormatError::UnknownContainer& /*e*/) const { return "no reader recognises this file"; }
    // what is appended as it stands, so it must bring its own article where it needs one.
    std::string operator()(const FormatError::Missing& e) const { return "the file is missing " + e.what; }
    std::string operator()(const FormatError::NoSuchLayer& e) const {
        return "layer " + to_string(e.index) + " was asked for in a file of " + to_string(e.layer_count) + " layers";
    }
    // what is the subject of the sentence and reason a clause of its own after the colon, as in
    // "the file could not be encoded: it would pass the 4 GiB that its 32-bit offsets can
    // address".
    std::string operator()(const FormatError::Encoding& e) const {
        return std::string(e.what) + " could not be encoded: " + e.reason;
    }
};

// Builds the debug form: the alternative's name with its fields, or the bare name where there are
// none. Names are written out as literals, so renaming a member or an alternative does not change
// them; they must be edited by hand. Numbers go in bare and strings through dq.
struct Debug {
    // Nests the stream error's own debug text, so unlike the sentence this form shows the cause.
    std::string operator()(const FormatError::Io& e) const { return debug_tuple("Io", e.error.debug()); }
    std::string operator()(const FormatError::EmptyJob& /*e*/) const { return "EmptyJob"; }
    std::string operator()(const FormatError::PanelMismatch& e) const {
        return DebugStruct("PanelMismatch")
            .field("printer_width", to_string(e.printer_width))
            .field("printer_height", to_string(e.printer_height))
            .field("raster_width", to_string(e.raster_width))
            .field("raster_height", to_string(e.raster_height))
            .finish();
    }
    std::string operator()(const FormatError::ResolutionMismatch& e) const {
        return DebugStruct("ResolutionMismatch")
            .field("index", to_string(e.index))
            .field("width", to_string(e.width))
            .field("height", to_string(e.height))
            .field("expected_width", to_string(e.expected_width))
            .field("expected_height", to_string(e.expected_height))
            .finish();
    }
    std::string operator()(const FormatError::LayerCountMismatch& e) const {
        return DebugStruct("LayerCountMismatch")
            .field("expected", to_string(e.expected))
            .field("written", to_string(e.written))
            .finish();
    }
    std::string operator()(const FormatError::MalformedRun& e) const {
        return DebugStruct("MalformedRun").field("offset", to_string(e.offset)).finish();
    }
    std::string operator()(const FormatError::PerLayerUnsupported& e) const {
        return DebugStruct("PerLayerUnsupported").field("printer", dq(e.printer)).finish();
    }
    std::string operator()(const FormatError::NonPositiveExposure& e) const {
        return DebugStruct("NonPositiveExposure")
            .field("from_mm", file_text(e.from_mm))
            .field("exposure_s", file_text(e.exposure_s))
            .finish();
    }
    std::string operator()(const FormatError::VariableHeightUnsupported& e) const {
        return DebugStruct("VariableHeightUnsupported").field("printer", dq(e.printer)).finish();
    }
    std::string operator()(const FormatError::UnsupportedVersion& e) const {
        return DebugStruct("UnsupportedVersion")
            .field("format", dq(e.format))
            .field("version", to_string(e.version))
            .finish();
    }
    // Gives both strings as stored, without the dot that the sentence puts before the format.
    std::string operator()(const FormatError::FixedForWholeStack& e) const {
        return DebugStruct("FixedForWholeStack").field("format", dq(e.format)).field("field", dq(e.field)).finish();
    }
    std::string operator()(const FormatError::AddressPastEnd& e) const {
        return DebugStruct("AddressPastEnd").field("offset", to_string(e.offset)).field("end", to_string(e.end)).finish();
    }
    std::string operator()(const FormatError::ImpossibleCount& e) const {
        return DebugStruct("ImpossibleCount")
            .field("what", dq(e.what))
            .field("count", to_string(e.count))
            .field("available", to_string(e.available))
            .finish();
    }
    std::string operator()(const FormatError::PanelTooLarge& e) const {
        return DebugStruct("PanelTooLarge")
            .field("width_px", to_string(e.width_px))
            .field("height_px", to_string(e.height_px))
            .finish();
    }
    std::string operator()(const FormatError::NotThisFormat& e) const {
        return DebugStruct("NotThisFormat").field("format", dq(e.format)).field("found", to_string(e.found)).finish();
    }
    std::string operator()(const FormatError::UnknownContainer& /*e*/) const { return "UnknownContainer"; }
    std::string operator()(const FormatError::Missing& e) const {
        return DebugStruct("Missing").field("what", dq(e.what)).finish();
    }
    std::string operator()(const FormatError::NoSuchLayer& e) const {
        return DebugStruct("NoSuchLayer")
            .field("index", to_string(e.index))
            .field("layer_count", to_string(e.layer_count))
            .finish();
    }
    std::string operator()(const FormatError::Encoding& e) const {
        return DebugStruct("Encoding").field("what", dq(e.what)).field("reason", dq(e.reason)).finish();
    }
};

}  // namespace

// The visitor is a temporary without state, so calls share nothing. std::visit would throw
// std::bad_variant_access on a variant left without a value by an exception.
std::string FormatError::message() const { return std::visit(Message{}, variant_); }

std::string FormatError::debug() const { return std::visit(Debug{}, variant_); }

// Only Io wraps another error; for the other alternatives the chain ends here with null. The
// pointer leads into this object, so it must not be used after the FormatError is destroyed or
// assigned to.
const core_base::error::Error* FormatError::source() const {
    if (const auto* io = std::get_if<Io>(&variant_)) return &io->error;
    return nullptr;
}

// Kept in one place so that the refusals of a too large file share the same wording.
FormatError past_32bit_offsets() {
    return FormatError::Encoding{"the file", "it would pass the 4 GiB that its 32-bit offsets can address"};
}

std::expected<std::uint32_t, FormatError> to_u32_offset(std::uint64_t value) {
    // The test must precede the cast, which would otherwise turn 0x100000000 into 0 without
    // notice. 0xFFFFFFFF itself still fits and is returned.
    if (value > 0xFFFF'FFFFULL) return std::unexpected(past_32bit_offsets());
    return static_cast<std::uint32_t>(value);
}

}  // namespace core_format::error
