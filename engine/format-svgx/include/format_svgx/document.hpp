#pragma once
// The SVG text of an SVGX file: the head with the print parameters, one group per
// layer holding one even-odd path of its outlines in millimetres, and the small text
// operations the reader uses on it (attribute look-up, numbers, entities).
//
// Decimal texts round the exact binary value to the nearest, ties to even.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core_format/job.hpp"
#include "format_svgx/trace.hpp"

namespace format_svgx::document {

// Width of the volume field.
inline constexpr std::size_t VOLUME_WIDTH = 13;

// `value` in fixed notation with exactly `digits` digits after the point.
[[nodiscard]] std::string decimals(float value, int digits);
[[nodiscard]] std::string decimals(double value, int digits);

// A name made safe for a double-quoted XML attribute: invalid UTF-8 replaced, every
// control character (C0, DEL, C1) and the non-characters U+FFFE and U+FFFF replaced
// by a blank (XML 1.0 allows none of them), then "&" → "&amp;", "<" → "&lt;",
// ">" → "&gt;" and the double quote → "&quot;". The apostrophe stays.
[[nodiscard]] std::string escaped(std::string_view name);

// The volume in millilitres with three decimals, zero-padded on the left to 13
// characters (only the last 13 kept when longer); values not above 0 and NaN read 0:
// 12.3456 → "000000012.346".
[[nodiscard]] std::string volume_field(float volume_ml);

// The position just after the first `volume="` in `text`, or none.
[[nodiscard]] std::optional<std::size_t> volume_offset(std::string_view text);

// The value of attribute `name` in `text`: an occurrence of the name preceded by a
// tab, line feed, carriage return or blank and followed by "=" and a double quote or
// apostrophe, up to the next such quote; entities replaced ("&lt;", "&gt;",
// "&quot;", "&apos;", then "&amp;"). None without such an occurrence or closing quote.
[[nodiscard]] std::optional<std::string> attribute(std::string_view text, std::string_view name);

// A 32-bit float read from the whole of `text` after trimming white space at both
// ends: decimal, optionally signed, with an optional exponent; "inf", "infinity" and
// "nan" in any case. None for anything else.
[[nodiscard]] std::optional<float> parse_number(std::string_view text);

// The attribute `name` of `text` read with `parse_number`.
[[nodiscard]] std::optional<float> number(std::string_view text, std::string_view name);

// The document from the XML declaration through the empty background group, each
// element on its own line; the volume field holds the job's `volume_mm3` / 1000.
[[nodiscard]] std::string head(const core_format::job::PrintJob& job);

// Where pixel corners land in the document: x = px × pitch_x − half_width and
// y = py × pitch_y − half_height, in millimetres from the panel's centre.
struct Frame {
    float pitch_x_mm = 0.0F;
    float pitch_y_mm = 0.0F;
    float half_width_mm = 0.0F;
    float half_height_mm = 0.0F;

    // The job's pixel pitch and half its printer's display size.
    [[nodiscard]] static Frame of(const core_format::job::PrintJob& job);
};

// The lit area in mm²: Σ over polylines of twice the signed area in pixels (exact
// integers) × (pitch_x × pitch_y) × 0.5, summed from −0.0; holes subtract.
[[nodiscard]] double area_mm2(std::span<const trace::Polyline> polylines, float pitch_x_mm, float pitch_y_mm);

// The outline length in mm: Σ over polylines of Σ |Δx| + |Δy| in pixels (closing
// edge included) × the larger pitch, summed from −0.0.
[[nodiscard]] double perimeter_mm(std::span<const trace::Polyline> polylines, float pitch_x_mm, float pitch_y_mm);

// The group of layer `index`: its start tag with area and perimeter, the one path of
// all its polylines when there is any, and its end tag, each line ending in a line
// feed.
[[nodiscard]] std::string group(std::uint32_t index, const trace::Outlines& layer, const Frame& frame);

}  // namespace format_svgx::document
