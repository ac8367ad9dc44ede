#pragma once
// The section column (46 wide, in its card at the window's right edge): the view
// switch (the model; the model and the layer side by side; the layer mask alone), a
// readout of the current layer with a typed layer field, a step up, the section
// slider, a step down and the play button.
//
// The panel works in one of two modes, chosen by the layer switch:
// - model mode (switch off): the slider moves the view's top and bottom cuts (mm) from
//   the plate to the top of what the shown plate prints (its visible models with
//   their supports and raft), counted in layers of the slicing layer height as the
//   slicing run counts them;
// - layers mode (switch on): the slider moves the layer preview's current layer and the
//   bottom cut through the preview's source (the live stack or an opened file).
//
// The maths is split from the drawing: `Reading::of`, `step`, `play`, `commit_layer`,
// `drag_top`, `drag_bottom`, `choose_bottom_handle`, `parse_layer`, `bins` and
// `band_span` are plain functions over the panel context, so the shortcuts, the frame
// loop and the tests share them with the panel. Playback itself runs in the frame loop
// (`state::errands::playback` and `sweep`).
//
// Everything runs on the UI thread. The panel keeps no state of its own beyond two
// entries in the kit's memory: the handle the current press on the slider moves, and
// the text being typed into the layer field while the field has keyboard focus.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "core_analysis/stack.hpp"
#include "core_format/exposure.hpp"
#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/scene.hpp"
#include "quorvel_app/state/state.hpp"
#include "quorvel_app/ui/theme.hpp"

namespace quorvel_app::panels::section {

// ---- Geometry (points) and glyphs.

inline constexpr float SWITCH_ROW = 30;     // each of the view switch's three rows
inline constexpr float SWITCH_GLYPH = 14;
inline constexpr float READOUT_HEIGHT = 52;
inline constexpr float GAP = 10;
inline constexpr float SLIDER_WIDTH = 40;
inline constexpr float TRACK_INSET = 5;     // the track inside the slider, top and bottom
inline constexpr float BUTTON_SIDE = 28;
inline constexpr float BUTTON_GLYPH = 16;
inline constexpr int TICKS = 18;

inline constexpr const char* ICON_MODEL = "\uE1DA";       // a cube
inline constexpr const char* ICON_SIDE_BY_SIDE = "\uE870";  // two columns
inline constexpr const char* ICON_MASK = "\uE462";        // a half-filled square
inline constexpr const char* ICON_UP = "\uE13C";          // caret up
inline constexpr const char* ICON_DOWN = "\uE136";        // caret down
inline constexpr const char* ICON_PLAY = "\uE3D0";
inline constexpr const char* ICON_PAUSE = "\uE39E";

// The three views, in the switch's order.
inline constexpr std::string_view VIEW_LABELS[3] = {"Model", "Model and layer side by side", "Layer mask"};

// The colours of the slider that the palette has no name for (premultiplied).
inline constexpr ui::theme::Colour TICK_GREY{57, 65, 75, 255};
inline constexpr ui::theme::Colour RANGE_FILL{182, 89, 44, 191};
inline constexpr ui::theme::Colour HANDLE_OUTLINE{145, 71, 35, 153};
inline constexpr ui::theme::Colour RISK_RED{239, 91, 75, 255};
inline constexpr ui::theme::Colour RISK_AMBER{232, 176, 67, 255};
// Exposure band tints by band position modulo 6 (the plate painting's).
inline constexpr ui::theme::Colour BAND_TINTS[6] = {
    {79, 142, 201, 255}, {122, 168, 92, 255}, {201, 127, 209, 255},
    {224, 163, 58, 255}, {79, 201, 187, 255}, {209, 88, 76, 255},
};

// ---- The panel context.

// What the body, `step`, `play` and `Reading::of` work on, borrowed for one frame.
struct Context {
    bool& layers;                  // the layer switch: layers mode while set
    const scene::Scene& scene;     // read only (the stack request's fingerprint)
    state::View& view;             // the cuts, the model playback, the mask-alone flag
    state::Machine& machine;       // the layer preview and the slicing state
    // What the shown plate prints (`print_span`): z from the plate to the top of
    // its highest visible model or support.
    std::optional<scene::Bounds> bounds;

    // The context of a window or of the application's parts, bounds measured now.
    [[nodiscard]] static Context of(Window& window);
    [[nodiscard]] static Context of(const state::Parts& parts);
};

// The shown plate's visible models' world bounds (`Scene::world_bounds`) with z from
// the plate (0) to `plate_summary::print_top`, supports and raft included: the span the
// slicing run cuts into layers. None without bounds.
[[nodiscard]] std::optional<scene::Bounds> print_span(const scene::Scene& scene);

// ---- What the readout and the slider show.

// A handle on the slider: its position (0 the bottom, 1 the top) and its 1-based
// layer number.
struct Handle {
    float fraction = 0;
    std::uint64_t layer = 0;
    friend bool operator==(const Handle&, const Handle&) = default;
};

struct Reading {
    // The first layer kept above the bottom cut; none when no bottom cut shows.
    std::optional<Handle> bottom;
    // The top layer shown; none when there is nothing to cut through.
    std::optional<Handle> top;
    // Layers of the stack, or layers the models would slice into.
    std::uint64_t layer_count = 0;
    // Top of the shown top layer (layers mode) or the top cut (model mode), mm.
    float top_mm = 0;
    // Top of the last layer (layers mode) or of the print (model mode), mm.
    float max_mm = 0;

    // The reading of the current state. Layers mode over the preview's source (count
    // n, current layer c): the top at c / (n - 1) (1 for one layer) numbered c + 1;
    // the bottom, with a bottom cut and c > 0, at the first layer kept (at most c).
    // Model mode over the context's [min z, max z] (the plate to the print's top):
    // the count is the slicing run's (`core_slicer::plan::uniform_layer_count`: the
    // ceiling of height / layer height, a quotient within a thousandth of a whole
    // number counting as that number), the top the top cut (or the print's
    // top) in layers, the bottom the bottom cut (never above the top cut) in layers
    // plus one. Nothing without layers, bounds or height.
    [[nodiscard]] static Reading of(const Context& context);
    friend bool operator==(const Reading&, const Reading&) = default;
};

// ---- Moves.

// Moves the section by `n` layers: in layers mode the current layer, clamped to the
// stack (layer playback stops); in model mode the top cut by n layer heights within the
// models (reaching their top turns the cut off; model playback stops). Nothing in model
// mode without bounds or height.
void step(Context& context, std::int64_t n);

// Starts or stops playback in the current mode. Layers mode: the flag becomes the
// opposite of what the play button shows (playing with layers); started on the top
// layer, playback starts again from the first layer. Model mode: stops a running
// sweep, else starts one when the models have height.
void play(Context& context);

// Whether the play button shows the playing state.
[[nodiscard]] bool playing(const Context& context);

// A typed layer number: white space around it trimmed, an optional "+", then decimal
// digits only, at most 2^64 - 1. None for anything else (empty, a lone sign, "-3",
// "12a", an overflow).
[[nodiscard]] std::optional<std::uint64_t> parse_layer(std::string_view text);

// Goes to the typed (1-based) layer `n`: layers mode the layer min(max(n, 1) - 1, count
// - 1) (playback stops; nothing without layers); model mode the top cut at min z + n ×
// layer height, turned off when it reaches the models' top (model playback stops;
// nothing without bounds or height).
void commit_layer(Context& context, std::uint64_t n);

// The slider position of the pointer: (track bottom - y) / (track bottom - track top)
// clamped to [0, 1]; 1 when the track has no height.
[[nodiscard]] float fraction_at(float track_top, float track_bottom, float y);

// The handle a press at `y` moves (true: the bottom one), given the handles' y
// positions (the bottom handle's at the track bottom when there is none): the farther
// handle loses; a not-a-number distance gives the top; on a tie the bottom handle when
// the pointer is below it, else the top.
[[nodiscard]] bool choose_bottom_handle(float y, float top_y, float bottom_y);

// The top handle dragged to fraction `f`: layers mode the nearest layer (playback
// stops); model mode the top cut at that height, off at the models' top (model
// playback stops; nothing without bounds or height).
void drag_top(Context& context, float f);

// The bottom handle dragged to fraction `f`: layers mode the bottom of the nearest
// layer, never above the current one (layer 0 or no layers: no bottom cut); model mode
// that height, never above the top cut or the models' top (at the models' bottom: no
// cut). Playback is not touched.
void drag_bottom(Context& context, float f);

// ---- Slider marks.

// The measurement profile: `rows` bins (at least 1), record k's cured area into bin
// floor(k × rows / m) keeping the largest (not-a-number ignored), then all divided by
// the largest when it is above 0.
[[nodiscard]] std::vector<float> bins(std::size_t rows, const std::vector<core_analysis::layer::LayerMeasure>& layers);

// The slider's measurement marks over a range of screen y: one bin per point row and
// the risk marks (position 0..1 along the range, colour).
struct Marks {
    float top_y = 0;
    float bottom_y = 0;
    std::vector<float> bins;
    struct Risk {
        float position = 0;
        ui::theme::Colour colour;
    };
    std::vector<Risk> risks;
};

// The marks of a measurement over the range [top_y, bottom_y]: bins per point row,
// risks at layer / max(m - 1, 1) of the range, red for islands and what hangs from
// them, amber for every other kind.
[[nodiscard]] Marks marks_of(const core_analysis::stack::Measured& measured, float top_y, float bottom_y);

// The measurement shown on the slider and the fractions of the track its range spans
// (from, to): none without a printer, without a measurement that `Preview::measured`
// answers for the chosen panel and the slicing state's settings, or in model mode
// unless the preview shows the live stack of the current stack request with layers and
// the models have height.
struct Shown {
    const core_analysis::stack::Measured* measured = nullptr;
    float from = 0;
    float to = 1;
};
[[nodiscard]] std::optional<Shown> measurement_shown(const Context& context);

// An exposure band's span as slider fractions (from, to), each clamped to [0, 1]: in
// model mode over the context's [min z, max z], in layers mode over [0, stack top] of a
// live stack with layers. None without those, or when the clamped from is not below
// the clamped to.
[[nodiscard]] std::optional<std::pair<float, float>> band_span(const Context& context,
                                                               const core_format::exposure::ExposureRange& band);

// ---- The body.

// Draws one step button (a square 28 × 16 with a caret up for n > 0, else down; the
// hover text is the tooltip of the shortcut that steps by n) at the layout cursor and
// calls `step` (context, n) when it is clicked.
void step_button(Context& context, std::int64_t n);

// The panel body at the layout cursor of the current window, as wide as its work
// rectangle and as tall as its remaining content region.
void ui(Context& context);
void ui(Window& window);

}  // namespace quorvel_app::panels::section
