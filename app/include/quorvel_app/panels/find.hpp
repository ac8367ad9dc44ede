#pragma once
// The find palette: one query field over a list of every tool, every shortcut action
// and every model of the shown plate. Typing narrows the list, the arrow keys move a
// highlight, Enter or a click runs the highlighted entry (switches the tool, runs the
// action as its keys would, or selects the model) and closes the palette.
//
// The entries are rebuilt from the application state in every frame the palette is
// open (`found`); nothing about them is kept. The query and the highlighted index live
// in the kit's per-widget memory under the palette's fixed id while it is open and are
// removed when it closes, so every opening starts empty with the first entry
// highlighted.
//
// Matching: the query and each label are lower-cased with Unicode full lower case
// (`text::lower`), the query is split at white space into words, and an entry stays
// when every word occurs somewhere in its lower-cased label, in any order. Only labels
// are searched, never key texts. The kept entries are ordered stably: those whose
// lower-cased label starts with the trimmed, lower-cased query first.
//
// UI thread. `entries`, `keep` and `found` are pure and need no toolkit; `ui`, `rows`
// and `step` draw into the current toolkit window between Kit::begin_frame and
// Kit::end_frame.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/scene.hpp"
#include "quorvel_app/shortcuts.hpp"
#include "quorvel_app/workspace.hpp"

namespace quorvel_app::panels::find {

// What choosing an entry does: switch to a tool, run a shortcut action, or select a
// model by its id.
using Target = std::variant<workspace::Tool, shortcuts::Action, scene::ObjectId>;

// One row of the list.
struct Entry {
    std::string label;      // shown and matched
    std::string keys;       // the first key chord as text ("Ctrl+Z"); empty when none
    Target target;
    std::string_view icon;  // one glyph of the icon font, UTF-8 (static storage)
};

// Glyphs of the action and model rows.
inline constexpr std::string_view ACTION_GLYPH = "\uE2D8";
inline constexpr std::string_view MODEL_GLYPH = "\uE1DA";

// Sizes in points.
inline constexpr float WIDTH = 520;
inline constexpr float LIST_MAX_HEIGHT = 320;
inline constexpr float ROW_HEIGHT = 32;
inline constexpr float FIELD_MIN_HEIGHT = 32;
inline constexpr float MARGIN = 10;  // the sheet's inner margin

inline constexpr std::string_view HINT = "Find a tool, an action or a model";
inline constexpr std::string_view NOTHING = "Nothing goes by that name";

// Every entry, unfiltered, in building order:
// 1. the eleven tools in the rail's order, Select to Export (Print settings is not
//    offered): label the tool's name, keys its digit ("1" to "9", "0" for Check, none
//    for Export), the tool's rail glyph;
// 2. the 23 rows of the shortcut table that are neither a tool nor Find, in table
//    order: label the row's hover name, keys `shortcuts::text`, glyph ACTION_GLYPH;
// 3. the models of the shown plate in the scene's order: label the model's name, no
//    keys, glyph MODEL_GLYPH.
[[nodiscard]] std::vector<Entry> entries(const scene::Scene& scene);

// The entries matching `query`, ordered (see the module comment). A query of white
// space only keeps every entry in its order.
[[nodiscard]] std::vector<Entry> keep(std::vector<Entry> all, std::string_view query);

// `keep(entries(scene), query)`: what the palette lists for `query`.
[[nodiscard]] std::vector<Entry> found(std::string_view query, const scene::Scene& scene);

// The highlighted index after `downs` and `ups` arrow presses over `count` entries:
// index + downs − ups floored at 0, then capped at count − 1 (0 for no entries). No
// wrap-around.
[[nodiscard]] std::size_t moved(std::size_t index, std::size_t downs, std::size_t ups, std::size_t count);

// The list: one 32-high row per entry inside the current window (the caller's scroll
// area), no spacing between rows; each row records a selectable label named by its
// label, selected while highlighted. A click with the primary button, or Enter or
// Space on a row holding keyboard focus, puts the row's target into `chosen` (unless
// it already holds one). With `follow`, the highlighted row is scrolled into view with
// the least scrolling.
void rows(std::span<const Entry> list, std::size_t highlight, std::optional<Target>& chosen, bool follow);

// One frame of the palette's content inside its sheet: arrow keys (without modifiers)
// move `highlight` over `list`; the query field (hint HINT) keeps the keyboard focus
// and edits `query`, and an edit refilters `list` from `scene` and sets `highlight` to
// 0; Enter (any modifiers) chooses the highlighted entry; then the list in a scroll
// area at most 320 high, or NOTHING when empty. Answers the chosen target: Enter's
// wins over a click in the same frame.
[[nodiscard]] std::optional<Target> ui(std::string& query, std::size_t& highlight, std::vector<Entry>& list,
                                       const scene::Scene& scene);

// Runs a chosen target on the window's state: a tool becomes the current tool and the
// inspector is shown; an action runs through `shortcuts::act` as if its keys were
// pressed (nothing without services); a model becomes the whole selection and the
// span anchor, or both are emptied when the model has gone.
void apply(Window& window, const Target& target);

// The palette's per-widget memory id (the query as std::string, the highlight as
// std::size_t).
[[nodiscard]] unsigned memory_id();

// The frame's step for the palette: while the view's `find_open` is set, reads the
// query and highlight from memory, builds the entries, draws the palette in its sheet
// (inner margin 10) and, on a close request or a choice, clears `find_open` and
// forgets both memory entries (else stores them back), then applies a chosen target.
// `topmost`: no sheet drawn after it is open this frame.
void step(Window& window, bool topmost);

}  // namespace quorvel_app::panels::find
