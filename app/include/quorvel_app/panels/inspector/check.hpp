#pragma once
// The Check tool's block contents: the verdict card and its one-press fixes, the risk
// rows with their category filter, and the peel readings, all read from the layer
// preview's kept stack measurement (`core_analysis::stack::Measured`).
//
// What a frame needs of a measurement (its sorted risk list, the worst risk, the rows,
// the present categories) is worked out once per measurement (`facts_of`) and kept
// in the kit's per-widget memory (`facts`): `Measured::risks` sorts a new list on each
// call, which a frame with thousands of risks cannot afford.
//
// The drawing functions run inside their open block (`layout::block`), on the UI
// thread, between Kit::begin_frame and Kit::end_frame; the pure functions need no
// toolkit. Nothing here changes the measurement: the fixes change the slicing state's
// `remove_islands` and `hanging_passes`, the preview's shown layer and playing flag,
// the current tool, the support tool and the models' support points.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core_analysis/stack.hpp"
#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/state/state.hpp"
#include "quorvel_app/ui/theme.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"

namespace quorvel_app::panels::inspector {

namespace check {

// ---- Words and tones.

// The tones: islands and parts left hanging, every other risk, nothing found.
inline constexpr ui::theme::Colour RED{239, 91, 75, 255};
inline constexpr ui::theme::Colour AMBER{232, 176, 67, 255};
inline constexpr ui::theme::Colour GREY{169, 167, 163, 255};

// RED for `Island` and `Hanging`, AMBER otherwise.
[[nodiscard]] ui::theme::Colour tone_of(core_analysis::stack::Kind kind);
// Whether the kind is an island: `Island` or `Hanging`.
[[nodiscard]] bool is_island(core_analysis::stack::Kind kind);

// "1 {singular}" for 1, "{n} {plural}" otherwise.
[[nodiscard]] std::string count_phrase(std::uint64_t n, std::string_view singular, std::string_view plural);

// ---- The verdict.

inline constexpr std::string_view NOTHING_TITLE = "Nothing found to fail on";
inline constexpr std::string_view NOTHING_TEXT =
    "No islands, no neck pulled past its limit, and no layer pulling the film too hard.";

// "{kind's title} on layer {layer + 1}".
[[nodiscard]] std::string verdict_title(const core_analysis::stack::Risk& risk);
// The card's explanation of the risk's kind with its readings: islands and hanging
// parts their area (2 decimals); a weak neck its area, stress and offset, in that order
// (2, 0, 1 decimals); a hard peel its pull (0); a suction cup its area (0) and held
// volume in ml (2); a thin section its width (2).
[[nodiscard]] std::string explanation(const core_analysis::stack::Risk& risk);

// ---- Categories and rows.

// The list's categories, in the control's order: All stands for every category.
enum class Filter : std::uint8_t { All, Islands, Levers, Peel, Cups, Thin };
inline constexpr std::size_t CATEGORY_COUNT = 5;  // Islands to Thin

// "All", "Islands", "Levers", "Peel", "Cups", "Thin".
[[nodiscard]] std::string_view label(Filter filter);
// Islands for `Island` and `Hanging`, Levers for `Neck`, Peel, Cups for `SuctionCup`,
// Thin.
[[nodiscard]] Filter category_of(core_analysis::stack::Kind kind);

// One line of the list: neighbouring risks of one layer, one category and one
// hanging flag.
struct Row {
    std::uint64_t layer = 0;  // 0-based
    std::size_t count = 1;
    ui::theme::Colour tone = RED;
    float total = 0;      // the summed readings: areas of islands and cups
    float strongest = 0;  // the largest strength: stress, pull, held volume, 1 / width
    float detail_a = 0;   // the strongest neck's offset
    float detail_b = 0;   // the strongest thin section's width
    Filter category = Filter::Islands;
    bool hanging = false;

    friend bool operator==(const Row&, const Row&) = default;
};

// The rows of `risks` (ordered by layer), in list order. A risk joins the previous
// row when both have the same layer, category and hanging flag (only neighbours are
// joined); a strictly greater strength then replaces the row's strongest and details.
[[nodiscard]] std::vector<Row> rows(std::span<const core_analysis::stack::Risk> risks);

// "Layer {layer + 1}".
[[nodiscard]] std::string row_title(const Row& row);
// The row's detail text, its parts joined by " · " (U+00B7), e.g. "3 levers · 7 MPa".
[[nodiscard]] std::string row_detail(const Row& row);

// The Issues heading's summary: "{issues} on {layers}", e.g. "3 issues on 2 layers".
[[nodiscard]] std::string summary(std::size_t risks, std::size_t layers);

// What the tool reads of one measurement, worked out once.
struct Facts {
    std::vector<core_analysis::stack::Risk> risks;  // `Measured::risks`
    std::optional<core_analysis::stack::Risk> worst;
    std::uint64_t removed = 0;  // islands taken out of the stack
    std::vector<Row> rows;      // `rows(risks)`
    // The rows of each category, Islands to Thin, in list order.
    std::array<std::vector<Row>, CATEGORY_COUNT> rows_by_category;
    // The number of risks of each category, Islands to Thin.
    std::array<std::size_t, CATEGORY_COUNT> present{};
    std::size_t layers = 0;   // distinct layers among the rows
    std::size_t islands = 0;  // risks of kinds `Island` and `Hanging`
    std::size_t hanging = 0;  // of kind `Hanging`
    std::size_t cups = 0;     // of kind `SuctionCup`
    std::string summary;      // `summary(risks, layers)`
};

// Works the facts out of `measured` (sorts its risks once).
[[nodiscard]] Facts facts_of(const core_analysis::stack::Measured& measured);

// The facts of `measured`, kept in the kit's memory while the same measurement is
// shown: worked out again only when another measurement takes its place (told apart
// by its settings, its counts, its volume, its peel readings and the first and last
// risk of each list). Shared, so that a holder keeps them past a later call for
// another measurement. Without a kit (no frame) they are worked out anew.
[[nodiscard]] std::shared_ptr<const Facts> facts(const core_analysis::stack::Measured& measured);

// The stored category when it is present in `facts`, else All.
[[nodiscard]] Filter choice(const Facts& facts, std::optional<Filter> stored);

// The rows a choice shows: every row for All, else the rows of that category.
[[nodiscard]] std::span<const Row> shown_rows(const Facts& facts, Filter choice);

// ---- Drawing.

// The verdict card: grey with "Nothing found to fail on" without a worst risk (it
// senses no clicks), else red or amber with the risk's title and explanation, sensing
// clicks over its whole frame (a button named by its title). True when clicked.
bool verdict(const std::optional<core_analysis::stack::Risk>& worst);

// The card of islands taken out: "{} taken out of the file" with the count phrase of
// islands, or "No islands to take out" for 0.
void removed_block(std::uint64_t count);
// Its title.
[[nodiscard]] std::string removed_title(std::uint64_t count);

// The "Verdict" body: the card (a click shows the risk's layer and stops playing),
// then the fixes: with `remove_islands` on, the removed card, the hint of further
// passes, "Remove the next {}" (with parts left hanging) and "Put the islands back";
// with it off and islands listed, "Remove {}"; with islands, "Support every island";
// with suction cups, "Drill the suction cups".
void ui(Window& window, const Facts& facts);

// The "Issues" body over non-empty facts: the category control (two or more present
// categories), the list of the chosen rows and "and {} more layers" past 200; a
// clicked row shows its layer and stops playing.
void issues(Window& window, const Facts& facts);

// At most 200 of `rows` drawn as the list, the row on `shown` tinted; the layer of
// the row clicked in this frame.
std::optional<std::uint64_t> listing(std::span<const Row> rows, std::size_t shown);
inline constexpr std::size_t MOST_ROWS = 200;

// The four Peel readings of `measured`: "Hardest pull" ("layer {}"), "Pulls like a
// disc of" ("{:.1} mm", the equivalent disc of the pull, 0 for a pull of 0 or less),
// "Widest step" ("layer {}"), "Grows by" ("{:.0} mm2"); each pair "measuring" while
// its reading is missing.
[[nodiscard]] std::array<ui::widgets::layout::Reading, 4> peel(const core_analysis::stack::Measured& measured);
// The "Peel" body: the readings of the kept measurement (nothing without one).
void pull(const state::Machine& machine);

// Shows `layer` in the layer preview: the smaller of it and the source's last layer
// (0 without a source), playing stopped.
void show_layer(preview::Preview& preview, std::uint64_t layer);

// "Support every island": stands a support under every island above the first layer
// that has an underside within reach, in the support group "Islands" (made once, with
// a copy of the edited profile, which the chosen group stores first). Nothing without
// a printer or without the live cut as the preview's source. The status line tells
// what was stood, or that nothing could be.
void support_every_island(Window& window, std::span<const core_analysis::stack::Risk> risks);

// The notes of the "Checking" block.
inline constexpr std::string_view IDLE_NOTE =
    "The check reads the layers, which are cut as soon as there is a model on the plate and a machine to cut it "
    "for.";
inline constexpr std::string_view READING_NOTE = "Reading every layer of the stack...";
// The "Checking" body: the spinner with `READING_NOTE` while the stack is cut or
// measured (`reading`), else the idle note.
void waiting(bool reading);

}  // namespace check

}  // namespace quorvel_app::panels::inspector
