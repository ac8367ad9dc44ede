#pragma once
// The resin form's "Compensation" card and the calculator that works its numbers out
// from a test print.
//
// The group (`rows`) edits the dimensional-compensation block of the resin draft's
// working copy in place, so the resin form's autosave stores its changes with the rest
// of the form. It has three switch sections ("Shrinkage", "Tolerance", "Bottom
// tolerance") whose bodies slide open and shut (cubic ease-out over `SLIDE_SECONDS`)
// as their switches flip, and a "Print time" part. Two "Work it out" buttons open the
// calculator by setting the settings state's `calculator` mode.
//
// The calculator is a modal over the machines window: either the scale per axis from
// a part measured after printing, or the time per layer a printer spends beyond the
// slicer's estimate. Its inputs live in the settings state for the whole run and are
// never reset or saved. A result that its field cannot hold is clamped into the
// field's range when taken, and a note says so beforehand. The maths is kept in plain
// functions below (no toolkit); the drawing functions only lay them out.
//
// Everything runs on the UI thread. The drawing functions draw at the layout cursor
// of the current toolkit window between Kit::begin_frame and Kit::end_frame and keep
// nothing of their own beyond the sections' slide state in the kit's per-widget
// memory (under the current id and ("compensation-group", section title)).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "printer_profiles/compensation.hpp"
#include "quorvel_app/settings.hpp"

namespace quorvel_app::panels::settings::compensation {

using printer_profiles::compensation::Compensation;
using quorvel_app::settings::Calculator;
using quorvel_app::settings::Settings;

// ---- Ranges of the fields (inclusive).
inline constexpr float SHRINK_MIN_PCT = 50;
inline constexpr float SHRINK_MAX_PCT = 200;
inline constexpr float OFFSET_LIMIT_MM = 10;     // offsets take −10 to 10 mm
inline constexpr float LAYER_TIME_LIMIT_S = 600; // per-layer time takes −600 to 600 s
inline constexpr float SIZE_MIN_MM = 0.1F;       // the calculator's sizes
inline constexpr float SIZE_MAX_MM = 400;
inline constexpr float LAYERS_MAX = 100000;

// ---- Geometry (points).
inline constexpr float CALCULATOR_WIDTH = 420;
inline constexpr float WORK_BUTTON_HEIGHT = 32;  // "Work it out ..." in the card
inline constexpr float TAKE_BUTTON_HEIGHT = 40;  // "Use these" / "Use this"
inline constexpr float CLOSE_SIDE = 28;
inline constexpr float SIZE_FIELD_WIDTH = 112;
inline constexpr float CLOCK_FIELD_WIDTH = 84;
inline constexpr float GRID_COLUMN_GAP = 10;
inline constexpr float GRID_ROW_GAP = 6;
inline constexpr float OFFSETS_GAP = 24;   // between the diagram and the offset rows
inline constexpr float OFFSETS_DROP = 30;  // the rows start this much below the diagram's top
// How long a section body takes to slide fully open or shut.
inline constexpr float SLIDE_SECONDS = 0.2F;

// ---- Texts.
inline constexpr std::string_view SHRINKAGE_TITLE = "Shrinkage from a measured part";
inline constexpr std::string_view TIME_TITLE = "Unaccounted time from a print";
inline constexpr std::string_view NO_FIGURE = "\u2014";  // "—": no result
inline constexpr const char* CLOSE_GLYPH = "\uE4F6";
inline constexpr std::string_view CLOSE_HOVER = "Close  Esc";

// ---- The maths (no toolkit).

// The shrinkage calculator's result: per axis X, Y, Z the scale 100 × drawn / measured
// in percent (32-bit) and that scale clamped to 50 to 200, as the field holds it.
struct Shrinkage {
    std::array<float, 3> scale{};
    std::array<float, 3> held{};
    friend bool operator==(const Shrinkage&, const Shrinkage&) = default;
};
// The result when all six sizes are above 0 (tested X drawn, X measured, Y drawn, ...);
// none otherwise (NaN sizes give none too).
[[nodiscard]] std::optional<Shrinkage> shrinkage_result(const std::array<float, 3>& drawn_mm,
                                                        const std::array<float, 3>& measured_mm);
// One axis's scale figure: "{:.3f} %" of 100 × drawn / measured when both are above 0,
// else "—".
[[nodiscard]] std::string scale_text(float drawn_mm, float measured_mm);
// "The field takes {low} to {high} {unit}, so it will be held at {held:.2f}." with the
// range ends in their shortest form ("50", "-600").
[[nodiscard]] std::string held_note(float low, float high, std::string_view unit, float held);
// The note of the first axis (X, then Y, then Z) whose held value differs from its
// scale; none when all fit. Only one note, however many axes are out of range.
[[nodiscard]] std::optional<std::string> shrinkage_note(const Shrinkage& result);
// Writes the three held values to the shrink percentages; the switch is left alone.
void take_shrinkage(const Shrinkage& result, Compensation& compensation);

// The layer count of a typed float: truncated toward 0, negative and NaN giving 0,
// beyond 2^32 − 1 (infinity included) giving 2^32 − 1. Never an undefined conversion.
[[nodiscard]] std::uint32_t layer_count(float layers);
// 3600 × hours + 60 × minutes + seconds, in 32-bit floats.
[[nodiscard]] float clock_seconds(const std::array<float, 3>& clock);
// (actual − predicted) / layer count in seconds; none when the count is below 1.
[[nodiscard]] std::optional<float> per_layer(const std::array<float, 3>& predicted,
                                             const std::array<float, 3>& actual, float layers);
// The per-layer figure: "{:+.2f} s" (always signed), or "—" without a result.
[[nodiscard]] std::string per_layer_text(std::optional<float> seconds);
// The per-layer value clamped to −600 to 600 s, as the field holds it.
[[nodiscard]] float held_layer_time(float seconds);
// The note when the per-layer value lies outside −600 to 600 s; none otherwise or
// without a result.
[[nodiscard]] std::optional<std::string> layer_time_note(std::optional<float> seconds);
// Writes the clamped per-layer value to `layer_time_s`.
void take_layer_time(float seconds, Compensation& compensation);

// The modal's title for a mode.
[[nodiscard]] std::string_view title(Calculator mode);

// What the calculator mode becomes after the machines window's frame: none without a
// resin draft, or when the calculator closed itself (`closed`), took a result
// (`taken`) or the modal was dismissed (Escape or the backdrop, `dismissed`); else
// `mode` unchanged.
[[nodiscard]] std::optional<Calculator> after_frame(std::optional<Calculator> mode, bool has_resin_draft,
                                                    bool closed, bool taken, bool dismissed);

// The slide's opening fraction shown for a linear progress `t` in [0, 1]: the cubic
// ease-out 1 − (1 − t)³ (t outside [0, 1] is clamped first).
[[nodiscard]] float eased(float t);

// ---- Drawing.

// The compensation group, top to bottom: the three switch sections with their bodies,
// then "Print time". `calculator` is the settings state's mode, set by the two "Work it
// out" buttons.
void rows(Compensation& compensation, std::optional<Calculator>& calculator);

// One row: the 120 × 120 offset diagram, 24 of gap, then a column 30 lower holding the
// number rows "a" (the hole offset) and "b" (the outer offset), −10 to 10 mm.
void offsets(float& hole_offset_mm, float& outer_offset_mm);

// The calculator modal's content, 420 wide: the head row (`title_text` and the close
// square, which sets `close`), the part of `mode` over the inputs kept in `state`
// (`shrink_drawn_mm`, `shrink_measured_mm`, `time_predicted`, `time_actual`,
// `time_layers`), and the take button, which writes into `compensation` and sets
// `taken` when clicked with a result. Both flags are only ever set, never cleared.
void calculator(std::string_view title_text, bool& close, bool& taken, Calculator mode, Settings& state,
                Compensation& compensation);

// The shrinkage grid: head row, then X, Y, Z with the drawn and measured size fields
// and the scale figure.
void shrinkage(std::array<float, 3>& drawn_mm, std::array<float, 3>& measured_mm);
// The layer-time grid ("Predicted", "Actual", "Layers") and the "Per layer" panel.
void layer_time(std::array<float, 3>& predicted, std::array<float, 3>& actual, float& layers);
// One grid row: the label, then hours (0 to 99), minutes and seconds (0 to 59) fields,
// named "{label} hours", "{label} minutes", "{label} seconds". Inside a grid of
// `shrinkage` or `layer_time` (a toolkit table of 4 columns).
void clock_row(std::string_view label, std::array<float, 3>& clock);
// A grid row's label: the text at 12.5 in the label grey.
void row_label(std::string_view text);
// A computed value: the text at 13 in the light text colour.
void figure(std::string_view text);
// 10 of gap, the note as a hint line and 4 of gap when given, then a full-width button
// 40 high: the accent with dark text when enabled, the part fill with muted text when
// not. True when clicked (never while disabled).
bool take_button(std::string_view text, bool enabled, std::optional<std::string_view> note);

// The whole modal step of the machines window, for its frame: without a resin draft
// the mode is cleared; with one and a mode, the modal sheet titled `title(mode)` is
// shown with `calculator` inside (over the draft's working compensation) and the mode
// is settled by `after_frame`. `topmost`: no sheet is drawn above it this frame, so
// Escape is its own.
void modal(Settings& settings, bool topmost);

}  // namespace quorvel_app::panels::settings::compensation
