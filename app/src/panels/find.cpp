/*
 * Runs the find palette, a modal sheet in which typing filters one list of tools, shortcut actions
 * and models on the plate. On each frame that it is open, the step function takes the query and
 * highlight from UI memory, rebuilds the list from the scene, and draws the sheet. Arrow keys move
 * the highlight, an edit refilters the list within the same frame, and Enter or a click yields a
 * target. The palette's memory is then cleared and the palette closed before the target is applied
 * to the window. Query and highlight share one memory key and are told apart by type.
 */
#include "quorvel_app/panels/find.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "quorvel_app/panels/cards.hpp"
#include "quorvel_app/panels/modal.hpp"
#include "quorvel_app/panels/tool_rail.hpp"
#include "quorvel_app/text.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/fonts.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/memory.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/theme.hpp"
#include "quorvel_app/ui/widgets/button.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"

namespace quorvel_app::panels::find {

namespace {

using ui::theme::palette;
using ui::fonts::Family;

constexpr std::size_t OFFERED_TOOLS = 11;  // Select to Export; Print settings is not offered
constexpr float FIELD_FONT = 13;
constexpr float FIELD_MARGIN_X = 10;
constexpr float GAP = 6;
constexpr float ICON_SIZE = 14;
constexpr float ICON_CENTRE = 14;
constexpr float LABEL_SIZE = 12.5F;
constexpr float LABEL_LEFT = 30;
constexpr float KEYS_SIZE = 11;
constexpr float KEYS_RIGHT = 12;
constexpr float ROUNDING = 6;

constexpr std::string_view SHEET_ID = "##find_palette";

// Compares plain characters instead of calling std::isspace, which depends on the locale and is
// undefined for negative char values such as the bytes of UTF-8 text.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result is a view into the caller's text, so that text has to outlive it.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// The query's words, split at white space (lower case already).
std::vector<std::string_view> words_of(std::string_view s) {
    // The words are views into `s` as well; keep() holds the lowered query in a local for as long
    // as it uses them.
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && is_space(s[i])) ++i;
        const std::size_t from = i;
        while (i < s.size() && !is_space(s[i])) ++i;
        // White space at the end leaves `i` equal to `from`, and no empty word is added. " a  b "
        // gives "a" and "b", and a blank query gives no words.
        if (i > from) words.push_back(s.substr(from, i - from));
    }
    return words;
}

// Arrow keys pressed with a modifier don't move the highlight.
bool no_modifiers() {
    const ImGuiIO& io = ImGui::GetIO();
    return !io.KeyCtrl && !io.KeyShift && !io.KeyAlt && !io.KeySuper;
}

// Presses of a key in this frame, auto-repeats included.
std::size_t presses(ImGuiKey key) { return ImGui::IsKeyPressedMap(key, true) ? 1 : 0; }

// GetID hashes with the current ID stack, so this equals the input field's own ID only when called
// in the same window and ID scope as the field.
ImGuiID field_id() { return ImGui::GetID("##find_query"); }

// Paints from the outside in: the icon centred near the left edge, the keys flush right, and last
// the label in the room between them. The highlight hides the hover fill when both apply.
void draw_row(ImDrawList* list, const ImRect& r, const Entry& entry, bool highlighted, bool hovered) {
    if (highlighted) {
        ui::widgets::button::fill(list, r, palette.accent_soft, ROUNDING);
    } else if (hovered) {
        ui::widgets::button::fill(list, r, palette.hovered, ROUNDING);
    }
    const ui::theme::Colour colour = highlighted ? palette.accent_light : palette.text;
    const float middle = r.GetCenter().y;

    ImFont* icon_font = ui::fonts::get(Family::proportional(), ICON_SIZE);
    const float icon_w = ui::paint::text_width(entry.icon, icon_font, ICON_SIZE);
    ui::paint::text(list, ImVec2(r.Min.x + ICON_CENTRE - icon_w / 2, middle - ICON_SIZE / 2), colour, entry.icon,
                    icon_font, ICON_SIZE);

    ImFont* keys_font = ui::fonts::get(Family::proportional(), KEYS_SIZE);
    float keys_left = r.Max.x - KEYS_RIGHT;
    if (!entry.keys.empty()) {
        const float w = ui::paint::text_width(entry.keys, keys_font, KEYS_SIZE);
        keys_left -= w;
        ui::paint::text(list, ImVec2(keys_left, middle - KEYS_SIZE / 2), palette.text_weak, entry.keys, keys_font,
                        KEYS_SIZE);
    }

    ImFont* label_font = ui::fonts::get(Family::proportional(), LABEL_SIZE);
    // The label ends 8 short of the keys. In a row 300 wide with keys 40 wide, the keys start at
    // 300 - 12 - 40 = 248 and the label gets 248 - 8 - 30 = 210 before it is cut. Without keys it
    // may run to 280.
    const float room = keys_left - 8 - (r.Min.x + LABEL_LEFT);
    const std::string label = ui::paint::ellipsize(entry.label, room, label_font, LABEL_SIZE);
    ui::paint::text(list, ImVec2(r.Min.x + LABEL_LEFT, middle - LABEL_SIZE / 2), colour, label, label_font,
                    LABEL_SIZE);
}

}  // namespace

// Builds the unfiltered list in a fixed order: tools, then shortcut actions, then models. keep()
// preserves this order within its two runs, so it also decides which match comes first.
std::vector<Entry> entries(const scene::Scene& scene) {
    std::vector<Entry> out;
    out.reserve(OFFERED_TOOLS + shortcuts::SHORTCUTS.size() + scene.objects.size());
    for (std::size_t i = 0; i < OFFERED_TOOLS; ++i) {
        const workspace::Tool tool = workspace::TOOLS[i];
        // The tool's position in workspace::TOOLS doubles as the number in its shortcut action, so
        // the key text depends on the order of that array.
        out.push_back(Entry{.label = std::string(workspace::label(tool)),
                            .keys = shortcuts::text(shortcuts::Action{shortcuts::Action::Tool,
                                                                      static_cast<std::int64_t>(i)}),
                            .target = tool,
                            .icon = cards::tool_text(tool).icon});
    }
    for (const shortcuts::Shortcut& row : shortcuts::SHORTCUTS) {
        // Tool shortcuts are left out because the loop above has listed the tools, and Find
        // because the palette is already open when this list is shown.
        if (row.action.kind == shortcuts::Action::Tool || row.action.kind == shortcuts::Action::Find) continue;
        out.push_back(Entry{.label = std::string(row.name),
                            .keys = shortcuts::text(row.action),
                            .target = row.action,
                            .icon = ACTION_GLYPH});
    }
    for (const scene::SceneObject& object : scene.objects) {
        if (!scene.on_plate(object)) continue;
        // The target is the model's id and not a pointer, so an entry doesn't depend on where the
        // object is stored.
        out.push_back(Entry{.label = object.name, .keys = {}, .target = object.id, .icon = MODEL_GLYPH});
    }
    return out;
}

std::vector<Entry> keep(std::vector<Entry> all, std::string_view query) {
    const std::string lowered = text::lower(query);
    const std::vector<std::string_view> words = words_of(lowered);
    // A blank query keeps the whole list in building order.
    if (words.empty()) return all;
    // The words may match anywhere and in any order, but the ranking uses the trimmed query as one
    // piece, inner spaces included. For "arm", a model "Armour" goes to the first run and "Left
    // arm" to the second. For "arm left", "Left arm" still matches, again in the second run.
    const std::string_view start = trimmed(lowered);

    // Matching entries split in two runs (label starts with the query, or not), each
    // in building order: a stable partition without a second pass over the labels.
    std::vector<Entry> first;
    std::vector<Entry> rest;
    for (Entry& entry : all) {
        const std::string label = text::lower(entry.label);
        const bool all_words = std::ranges::all_of(
            words, [&](std::string_view w) { return label.find(w) != std::string::npos; });
        if (!all_words) continue;
        (label.starts_with(start) ? first : rest).push_back(std::move(entry));
    }
    first.reserve(first.size() + rest.size());
    std::ranges::move(rest, std::back_inserter(first));
    return first;
}

std::vector<Entry> found(std::string_view query, const scene::Scene& scene) { return keep(entries(scene), query); }

// Gives the highlight after key presses, held within the list. With 4 rows, index 3 and one press
// down it gives min(4, 3) = 3; index 0 and one press up stays 0. With no presses it still pulls an
// index left over from a longer list back to the last row, and an empty list gives 0.
std::size_t moved(std::size_t index, std::size_t downs, std::size_t ups, std::size_t count) {
    // index + downs − ups, floored at 0, in unsigned arithmetic.
    const std::size_t up = index + downs;
    std::size_t next = up >= ups ? up - ups : 0;
    const std::size_t last = count == 0 ? 0 : count - 1;
    return std::min(next, last);
}

// Draws the rows inside the current scrolling window. `chosen` is written only on a click and only
// while empty, and `follow` asks for the highlighted row to be brought into view.
void rows(std::span<const Entry> list, std::size_t highlight, std::optional<Target>& chosen, bool follow) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const float width = ImGui::GetContentRegionAvail().x;
    const ImVec2 origin = ImGui::GetCursorScreenPos();

    if (follow && highlight < list.size()) {
        // The least scrolling that shows the highlighted row.
        const float top = static_cast<float>(highlight) * ROW_HEIGHT;
        const float shown = window->InnerRect.GetHeight();
        const float scroll = ImGui::GetScrollY();
        if (top < scroll) {
            ImGui::SetScrollY(top);
        } else if (top + ROW_HEIGHT > scroll + shown) {
            // Puts the row's lower edge at the bottom of the view. If rows were 24 high in a view
            // of 240 scrolled to 0, row 10 would end at 264 and the scroll would become 24.
            ImGui::SetScrollY(top + ROW_HEIGHT - shown);
        }
    }

    // Without item spacing the rows touch, which matches the ROW_HEIGHT pitch given to the clipper
    // and used in the scroll sums.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(list.size()), ROW_HEIGHT);
    if (follow && highlight < list.size()) {
        // SetScrollY takes effect only when the window is next begun, so the clipper still works
        // with the old scroll and could skip the highlighted row. Forcing it has the row submitted
        // in this frame too. The call must come before the first Step, and the end index is
        // exclusive.
        clipper.ForceDisplayRangeByIndices(static_cast<int>(highlight), static_cast<int>(highlight) + 1);
    }
    ImDrawList* draw = ImGui::GetWindowDrawList();
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            const auto n = static_cast<std::size_t>(i);
            const Entry& entry = list[n];
            // The position comes from the row number and not from the running cursor, so rows
            // skipped by the clipper don't shift those after them.
            ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + static_cast<float>(i) * ROW_HEIGHT));
            // The ID follows the row's position and not its label, so two models with the same
            // name still get separate controls.
            ImGui::PushID(i);
            const ImGuiID id = ImGui::GetID("##find_row");
            ImGui::PopID();
            const auto r = ui::widgets::button::allocate(id, ImVec2(width, ROW_HEIGHT), true);
            if (!r) continue;
            const bool highlighted = n == highlight;
            draw_row(draw, r->rect, entry, highlighted, r->hovered);
            ui::focus::ring(id, r->rect, ROUNDING);
            ui::widgets::button::record(*r, ui::access::Role::SelectableLabel, entry.label, highlighted);
            if (r->clicked && !chosen) chosen = entry.target;
        }
    }
    clipper.End();
    ImGui::PopStyleVar();
}

// Draws the palette's contents and returns the target chosen in this frame, if there is one. It
// changes the caller's query, highlight and list in place, and step() stores the first two for the
// next frame.
std::optional<Target> ui(std::string& query, std::size_t& highlight, std::vector<Entry>& list,
                         const scene::Scene& scene) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));

    // 2. Arrow keys, counted before the field so the field never sees them.
    std::size_t downs = 0;
    std::size_t ups = 0;
    if (no_modifiers()) {
        downs = presses(ImGuiKey_DownArrow);
        ups = presses(ImGuiKey_UpArrow);
    }
    bool follow = downs + ups > 0;
    // Runs without a key press too, because the list may have become shorter since the highlight
    // was stored. It also has to come before an edit resets the highlight to the first row.
    highlight = moved(highlight, downs, ups, list.size());

    // 3. The query field, holding the keyboard focus.
    const ImGuiID id = field_id();
    // Read before the field is submitted: Enter deactivates the field inside that call, and
    // afterwards it could not be told whether the field had been active.
    const bool had_focus = ImGui::GetActiveID() == id;
    // Not while another control is held (a row being clicked keeps its press).
    if (!had_focus && ImGui::GetActiveID() == 0) ImGui::SetKeyboardFocusHere();
    ImFont* font = ui::fonts::get(Family::proportional(), FIELD_FONT);
    ImGui::PushFont(font);
    // Shares the height the font leaves over between top and bottom, so it must come after
    // PushFont. For a minimum height of 30 and a font of 14 the padding is 8; a font taller than
    // the minimum gets 0.
    const float pad_y = std::max((FIELD_MIN_HEIGHT - ImGui::GetFontSize()) / 2, 0.0F);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(FIELD_MARGIN_X, pad_y));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, ROUNDING);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, ui::paint::to_imgui(palette.sunken));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, ui::paint::to_imgui(palette.sunken));
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, ui::paint::to_imgui(palette.sunken));
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, ui::paint::to_imgui(palette.text_weak));
    ImGui::SetNextItemWidth(WIDTH);
    const bool edited = ImGui::InputTextWithHint("##find_query", HINT.data(), &query);
    // Taken at once, because the next item submitted replaces the rectangle that ImGui reports.
    const ImRect field(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    // Enter ends a single-line edit; the field takes the keyboard straight back (its
    // edit state is still its own), so no frame passes in which keys reach the
    // shortcuts instead.
    const bool enter =
        ImGui::IsKeyPressedMap(ImGuiKey_Enter, false) || ImGui::IsKeyPressedMap(ImGuiKey_KeyPadEnter, false);
    if (had_focus && enter && ImGui::GetActiveID() == 0) {
        ImGui::SetActiveID(id, ImGui::GetCurrentWindow());
    }
    ImGui::PopStyleColor(4);
    ImGui::PopStyleVar(2);
    ImGui::PopFont();
    ui::access::record(ui::access::Node{.id = id,
                                        .role = ui::access::Role::TextField,
                                        .label = std::string(HINT),
                                        .focused = ImGui::GetActiveID() == id,
                                        .x = field.Min.x,
                                        .y = field.Min.y,
                                        .width = field.GetWidth(),
                                        .height = field.GetHeight()});
    if (edited) {
        // The list follows the text shown, in this very frame.
        list = found(query, scene);
        // The old index would point at an unrelated entry in the new list, so the best match is
        // highlighted and scrolled into view.
        highlight = 0;
        follow = true;
    }

    // 4. The gap.
    ImGui::Dummy(ImVec2(WIDTH, GAP));

    // 5. Enter chooses the highlighted entry, whatever the modifiers.
    std::optional<Target> by_enter;
    // The list already reflects an edit made in this frame, so text and Enter arriving together
    // choose the first match for the new text. With no matches Enter chooses nothing and the
    // palette stays open.
    if (enter && highlight < list.size()) {
        by_enter = list[highlight].target;
    }

    // 6. The list, or the word that nothing matches.
    std::optional<Target> by_click;
    if (!list.empty()) {
        // The list shrinks to its rows when there are few and scrolls once they pass the maximum
        // height.
        const float height = std::min(static_cast<float>(list.size()) * ROW_HEIGHT, LIST_MAX_HEIGHT);
        // The child window takes its padding when it begins, so the style is popped directly after
        // BeginChild and doesn't reach anything drawn inside.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::BeginChild("##find_list", ImVec2(WIDTH, height), false,
                          ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoNav);
        ImGui::PopStyleVar();
        rows(list, highlight, by_click, follow);
        ImGui::EndChild();
    } else {
        ui::widgets::layout::hint(NOTHING);
    }
    ImGui::PopStyleVar();

    // 7. Enter wins over a click in the same frame.
    return by_enter ? by_enter : by_click;
}

// Carries out a chosen target by its kind: a tool becomes the current one with the inspector
// opened, an action runs through the shortcuts, and an id becomes the whole selection.
void apply(Window& window, const Target& target) {
    if (const auto* tool = std::get_if<workspace::Tool>(&target)) {
        window.tool = *tool;
        window.view.inspector_open = true;
        tool_rail::leave_mask_view(window.view, window.layers);
    } else if (const auto* action = std::get_if<shortcuts::Action>(&target)) {
        // Actions need the services, so without them the choice has no effect beyond closing the
        // palette.
        if (window.services == nullptr) return;
        auto parts = window.parts();
        // Without the machine's facts the actions run with none: no dialogs, no clock.
        static const app::Environment none;
        shortcuts::act(parts, *window.services, window.environment != nullptr ? *window.environment : none, *action);
    } else if (const auto* id = std::get_if<scene::ObjectId>(&target)) {
        // A model that has gone leaves the selection empty and no anchor.
        window.doc.scene.select_many({*id});
    }
}

// Hashes the sheet's name alone, without the ID stack, so the key is the same from whichever
// window it is asked for.
unsigned memory_id() { return ImHashStr(SHEET_ID.data(), SHEET_ID.size()); }

// Runs the palette for one frame. Query and highlight are worked on as local copies and written
// back only while the palette stays open.
void step(Window& window, bool topmost) {
    const ImGuiID key = memory_id();
    if (!window.view.find_open) {
        // Closed elsewhere (Escape reaching the shortcuts before the field had the
        // keyboard): the palette still opens empty next time.
        ui::memory::remove<std::string>(key);
        ui::memory::remove<std::size_t>(key);
        return;
    }
    std::string query;
    std::size_t highlight = 0;
    // A freshly opened palette has nothing stored and keeps the defaults, an empty query and the
    // first row.
    if (const auto* q = ui::memory::get<std::string>(key)) query = *q;
    if (const auto* h = ui::memory::get<std::size_t>(key)) highlight = *h;

    // Rebuilt on each frame from the current scene, so models that were added, renamed or taken
    // off the plate show up correctly without the list having to be stored.
    std::vector<Entry> list = found(query, window.doc.scene);
    std::optional<Target> chosen;
    const bool close = modal::show(modal::Sheet{.id = SHEET_ID, .margin = MARGIN, .topmost = topmost},
                                   [&] { chosen = ui(query, highlight, list, window.doc.scene); });

    if (close || chosen) {
        ui::memory::remove<std::string>(key);
        ui::memory::remove<std::size_t>(key);
        // Closing comes before the target is applied, so whatever the chosen action does to
        // window.view is not overwritten here.
        window.view.find_open = false;
    } else {
        ui::memory::put(key, std::move(query));
        ui::memory::put(key, highlight);
    }
    // Applied after the sheet has been drawn, so the scene doesn't change while the palette is
    // reading it. The qualified name matters: Target is a std::variant, so a plain call would also
    // find std::apply through argument-dependent lookup, and that could be the better match.
    if (chosen) find::apply(window, *chosen);
}

}  // namespace quorvel_app::panels::find
