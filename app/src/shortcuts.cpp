/*
 * Turns key presses into actions and carries them out. raw_input takes the presses that match a
 * row of SHORTCUTS out of the event list and queues their actions; run_pending later hands each
 * one to act, which decides by what is open whether it closes a window, edits a settings draft or
 * changes the plate. The same table supplies the key names in menus and tooltips, so a changed
 * chord shows up in both places. Matching goes by the character a key makes in the user's layout,
 * and falls back to US key positions where the layout makes no Latin characters.
 */
#include "quorvel_app/shortcuts.hpp"

#include "quorvel_app/app/services.hpp"
#include "quorvel_app/files.hpp"
#include "quorvel_app/panels/title_bar.hpp"
#include "quorvel_app/panels/tool_rail.hpp"
#include "quorvel_app/state/state.hpp"
#include "quorvel_app/workspace.hpp"
#include "quorvel_app/text.hpp"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <limits>

#include <optional>
#include <utility>
#include <variant>

namespace quorvel_app::shortcuts {

// The key codes above are GLFW's own.
static_assert(key::SPACE == GLFW_KEY_SPACE && key::COMMA == GLFW_KEY_COMMA && key::SLASH == GLFW_KEY_SLASH);
// One letter and one digit are enough to check: GLFW numbers A to Z and 0 to 9 in sequence, and
// the code below counts on from key::A and key::D0.
static_assert(key::D0 == GLFW_KEY_0 && key::A == GLFW_KEY_A && key::BACKSLASH == GLFW_KEY_BACKSLASH);
static_assert(key::ESCAPE == GLFW_KEY_ESCAPE && key::ENTER == GLFW_KEY_ENTER && key::TAB == GLFW_KEY_TAB);
static_assert(key::BACKSPACE == GLFW_KEY_BACKSPACE && key::DELETE == GLFW_KEY_DELETE);
static_assert(key::RIGHT == GLFW_KEY_RIGHT && key::LEFT == GLFW_KEY_LEFT && key::DOWN == GLFW_KEY_DOWN &&
              key::UP == GLFW_KEY_UP && key::F1 == GLFW_KEY_F1);

namespace {

namespace events = platform::events;

constexpr Modifiers NO_MODS{};
constexpr Modifiers SHIFT{.shift = true};
constexpr Modifiers CMD{.command = true};
constexpr Modifiers CMD_SHIFT{.shift = true, .command = true};

// The three overloads differ only in how many of the fixed slots they fill; chord_count must agree
// with that number.
constexpr Shortcut row(Action action, std::uint8_t group, std::string_view name, Chord a) {
    return Shortcut{.action = action, .chord_slots = {a, Chord{}, Chord{}}, .chord_count = 1, .group = group,
                    .name = name};
}
constexpr Shortcut row(Action action, std::uint8_t group, std::string_view name, Chord a, Chord b) {
    return Shortcut{.action = action, .chord_slots = {a, b, Chord{}}, .chord_count = 2, .group = group, .name = name};
}
constexpr Shortcut row(Action action, std::uint8_t group, std::string_view name, Chord a, Chord b, Chord c) {
    return Shortcut{.action = action, .chord_slots = {a, b, c}, .chord_count = 3, .group = group, .name = name};
}
constexpr Action tool(std::int64_t i) { return Action{Action::Tool, i}; }
// A chord is found either by character or by key code. A character other than 0 decides, and key
// is then ignored, so these helpers leave it at 0.
constexpr Chord digit(int d) { return Chord{.mods = NO_MODS, .key = 0, .character = static_cast<char32_t>(U'0' + d)}; }
// Letters are stored in lower case, 'Z' as U'z', because is_key_of lowers the typed character
// before comparing. Shift is asked for through the modifiers, never through a capital.
constexpr Chord letter(Modifiers m, char c) {
    return Chord{.mods = m, .key = 0, .character = static_cast<char32_t>(U'a' + (c - 'A'))};
}
constexpr Chord symbol(Modifiers m, char32_t c) { return Chord{.mods = m, .key = 0, .character = c}; }

// Indexed by the value of a Tool action. The last two names have no row in SHORTCUTS, so their
// tooltips show a name without keys.
constexpr std::array<std::string_view, 12> TOOL_NAMES{
    "Select", "Measure", "Hollow", "Drain", "Cut", "Relief", "Supports", "Paint", "Shape", "Check", "Export",
    "Print settings"};

}  // namespace

// The order matters: row_of finds the tools at 0 to 9, the views at 16 and 17 and the layer steps
// at 22 to 25 by position. A row inserted before or among them shifts those indices, and they must
// be changed along with it. Where two chords match with equal weight, the later row wins.
const std::array<Shortcut, 34> SHORTCUTS{
    row(tool(0), 0, "Select", digit(1)),
    row(tool(1), 0, "Measure", digit(2)),
    row(tool(2), 0, "Hollow", digit(3)),
    row(tool(3), 0, "Drain", digit(4)),
    row(tool(4), 0, "Cut", digit(5)),
    row(tool(5), 0, "Relief", digit(6)),
    row(tool(6), 0, "Supports", digit(7)),
    row(tool(7), 0, "Paint", digit(8)),
    row(tool(8), 0, "Shape", digit(9)),
    row(tool(9), 0, "Check", digit(0)),
    row({Action::SelectAll}, 1, "Select all", letter(CMD, 'A')),
    row({Action::Deselect}, 1, "Deselect", Chord{NO_MODS, key::ESCAPE}),
    row({Action::Duplicate}, 1, "Duplicate", letter(CMD, 'D')),
    row({Action::Remove}, 1, "Remove from the plate", Chord{NO_MODS, key::BACKSPACE}, Chord{NO_MODS, key::DELETE}),
    row({Action::Undo}, 1, "Undo", letter(CMD, 'Z')),
    row({Action::Redo}, 1, "Redo", letter(CMD_SHIFT, 'Z')),
    row({Action::View, 1}, 2, "Next view", letter(NO_MODS, 'M')),
    row({Action::View, -1}, 2, "Previous view", letter(SHIFT, 'M')),
    row({Action::FrameView}, 2, "Frame the view", letter(NO_MODS, 'F')),
    row({Action::Settings}, 2, "Settings", symbol(CMD, U',')),
    row({Action::Find}, 2, "Find", letter(CMD, 'K')),
    row({Action::Sheet}, 2, "This sheet", symbol(NO_MODS, U'?'), Chord{NO_MODS, key::F1}),
    row({Action::Layers, 1}, 3, "One layer on", Chord{NO_MODS, key::UP}),
    row({Action::Layers, -1}, 3, "One layer back", Chord{NO_MODS, key::DOWN}),
    row({Action::Layers, 10}, 3, "Ten layers on", Chord{SHIFT, key::UP}),
    row({Action::Layers, -10}, 3, "Ten layers back", Chord{SHIFT, key::DOWN}),
    row({Action::Play}, 3, "Play", Chord{NO_MODS, key::SPACE}),
    row({Action::NewPlate}, 4, "New plate", letter(CMD, 'N')),
    row({Action::NewProject}, 4, "New project", letter(CMD_SHIFT, 'N')),
    row({Action::OpenProject}, 4, "Open a project", letter(CMD, 'O')),
    row({Action::SaveProject}, 4, "Save the project", letter(CMD, 'S')),
    row({Action::SaveProjectAs}, 4, "Save the project as", letter(CMD_SHIFT, 'S')),
    row({Action::ImportModel}, 4, "Import a model", letter(CMD, 'I')),
    row({Action::Slice}, 4, "Slice", Chord{CMD, key::ENTER}),
};

// Control fills both ctrl and command, so the chords written with CMD answer to Ctrl. mac_cmd is
// never set here.
Modifiers held(std::uint8_t mods) {
    const bool ctrl = (mods & events::CTRL) != 0;
    return Modifiers{.alt = (mods & events::ALT) != 0,
                     .ctrl = ctrl,
                     .shift = (mods & events::SHIFT) != 0,
                     .mac_cmd = false,
                     .command = ctrl};
}

namespace {

// Whether the held modifiers satisfy what a chord asks for.
bool satisfies(const Modifiers& ask, const Modifiers& held) {
    // Extra Alt or Shift does not rule a chord out; choose settles such cases by weight.
    // Ctrl+Shift+Z satisfies both Undo and Redo, and Redo wins with 2 against 1.
    if (ask.alt && !held.alt) return false;
    if (ask.shift && !held.shift) return false;
    if (ask.mac_cmd) return held.mac_cmd && held.ctrl == ask.ctrl;
    // Control is strict where Alt and Shift are not: a plain M must not fire while Ctrl+M is held.
    if (!ask.ctrl && !ask.command) return !held.ctrl && !held.command;
    if (ask.ctrl && !held.ctrl) return false;
    if (ask.command && !held.command) return false;
    return true;
}

// The number of modifiers asked for, with the control and command flags counted as one, since held
// sets them together. Shift+M weighs 1 and beats plain M at 0, so it steps to the previous view.
int weight(const Modifiers& ask) {
    return (ask.alt ? 1 : 0) + (ask.shift ? 1 : 0) + (ask.ctrl || ask.command || ask.mac_cmd ? 1 : 0);
}

// Where a US keyboard has a character: its key and whether Shift is needed. The
// letters and digits are worked out; the symbols are listed.
struct UsPlace {
    int key = 0;
    bool shift = false;
};

struct UsSymbol {
    char32_t character;
    int key;
    bool shift;
};
// Shifted digits appear here as symbols of their own: '!' is key 1 with Shift. The first match is
// used, so each character is listed once.
constexpr std::array<UsSymbol, 32> US_SYMBOLS{{
    {U',', GLFW_KEY_COMMA, false},        {U'<', GLFW_KEY_COMMA, true},
    {U'.', GLFW_KEY_PERIOD, false},       {U'>', GLFW_KEY_PERIOD, true},
    {U'/', GLFW_KEY_SLASH, false},        {U'?', GLFW_KEY_SLASH, true},
    {U';', GLFW_KEY_SEMICOLON, false},    {U':', GLFW_KEY_SEMICOLON, true},
    {U'\'', GLFW_KEY_APOSTROPHE, false},  {U'"', GLFW_KEY_APOSTROPHE, true},
    {U'[', GLFW_KEY_LEFT_BRACKET, false}, {U'{', GLFW_KEY_LEFT_BRACKET, true},
    {U']', GLFW_KEY_RIGHT_BRACKET, false}, {U'}', GLFW_KEY_RIGHT_BRACKET, true},
    {U'\\', GLFW_KEY_BACKSLASH, false},   {U'|', GLFW_KEY_BACKSLASH, true},
    {U'`', GLFW_KEY_GRAVE_ACCENT, false}, {U'~', GLFW_KEY_GRAVE_ACCENT, true},
    {U'-', GLFW_KEY_MINUS, false},        {U'_', GLFW_KEY_MINUS, true},
    {U'=', GLFW_KEY_EQUAL, false},        {U'+', GLFW_KEY_EQUAL, true},
    {U'!', GLFW_KEY_1, true},             {U'@', GLFW_KEY_2, true},
    {U'#', GLFW_KEY_3, true},             {U'$', GLFW_KEY_4, true},
    {U'%', GLFW_KEY_5, true},             {U'^', GLFW_KEY_6, true},
    {U'&', GLFW_KEY_7, true},             {U'*', GLFW_KEY_8, true},
    {U'(', GLFW_KEY_9, true},             {U')', GLFW_KEY_0, true},
}};

// Expects lower-case letters, as chords store them: U'c' gives key::A + 2 without Shift. A capital
// or a character outside ASCII has no place.
std::optional<UsPlace> us_place(char32_t c) {
    if (c >= U'a' && c <= U'z') return UsPlace{.key = key::A + static_cast<int>(c - U'a'), .shift = false};
    if (c >= U'0' && c <= U'9') return UsPlace{.key = key::D0 + static_cast<int>(c - U'0'), .shift = false};
    for (const UsSymbol& s : US_SYMBOLS) {
        if (s.character == c) return UsPlace{.key = s.key, .shift = s.shift};
    }
    return std::nullopt;
}

// Printable ASCII without the space, 0x21 to 0x7E. A layout that makes no character reports 0,
// which fails this test too.
bool is_latin(char32_t c) { return c > U' ' && c < 0x7F; }

char32_t lower(char32_t c) { return c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c; }

// Keys a focused widget uses itself to move, confirm or cancel. Backspace and Delete are not among
// them, so Remove still works while a widget has focus.
bool stays_with_focused_widget(int k) {
    return k == key::UP || k == key::DOWN || k == key::LEFT || k == key::RIGHT || k == key::ESCAPE ||
           k == key::ENTER || k == key::SPACE;
}

// The row an action's texts come from, if it has one.
const Shortcut* row_of(const Action& action) {
    // Tools, views and layer steps share one kind across several rows, so their value picks the
    // row. For other kinds the first row of that kind is used and the value is ignored.
    switch (action.kind) {
        case Action::Tool:
            // Tools from 10 on have no row and give null; text then returns an empty string.
            return action.value >= 0 && action.value <= 9 ? &SHORTCUTS[static_cast<std::size_t>(action.value)]
                                                          : nullptr;
        case Action::View:
            if (action.value == 1) return &SHORTCUTS[16];
            if (action.value == -1) return &SHORTCUTS[17];
            return nullptr;
        case Action::Layers:
            switch (action.value) {
                case 1: return &SHORTCUTS[22];
                case -1: return &SHORTCUTS[23];
                case 10: return &SHORTCUTS[24];
                case -10: return &SHORTCUTS[25];
                default: return nullptr;
            }
        default:
            for (const Shortcut& s : SHORTCUTS) {
                if (s.action.kind == action.kind) return &s;
            }
            return nullptr;
    }
}

std::string_view key_name(int k) {
    switch (k) {
        case key::DOWN: return "↓";
        case key::UP: return "↑";
        case key::LEFT: return "←";
        case key::RIGHT: return "→";
        case key::ESCAPE: return "Esc";
        case key::BACKSPACE: return "Backspace";
        case key::ENTER: return "Enter";
        case key::SPACE: return "Space";
        case key::DELETE: return "Del";
        case key::COMMA: return ",";
        case key::BACKSLASH: return "\\";
        case key::SLASH: return "/";
        case key::TAB: return "Tab";
        case GLFW_KEY_INSERT: return "Insert";
        case GLFW_KEY_HOME: return "Home";
        case GLFW_KEY_END: return "End";
        case GLFW_KEY_PAGE_UP: return "PageUp";
        case GLFW_KEY_PAGE_DOWN: return "PageDown";
        case GLFW_KEY_MINUS: return "-";
        case GLFW_KEY_EQUAL: return "=";
        case GLFW_KEY_PERIOD: return ".";
        case GLFW_KEY_SEMICOLON: return ";";
        case GLFW_KEY_APOSTROPHE: return "'";
        case GLFW_KEY_LEFT_BRACKET: return "[";
        case GLFW_KEY_RIGHT_BRACKET: return "]";
        case GLFW_KEY_GRAVE_ACCENT: return "`";
        default: break;
    }
    static constexpr std::string_view DIGITS = "0123456789";
    static constexpr std::string_view LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    static constexpr std::array<std::string_view, 25> FUNCTION_KEYS{
        "F1",  "F2",  "F3",  "F4",  "F5",  "F6",  "F7",  "F8",  "F9",  "F10", "F11", "F12", "F13",
        "F14", "F15", "F16", "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24", "F25"};
    // The remaining names are cut out by distance from the first key: key::A + 25 gives "Z" and
    // key::F1 + 11 gives "F12".
    if (k >= key::D0 && k < key::D0 + 10) return DIGITS.substr(static_cast<std::size_t>(k - key::D0), 1);
    if (k >= key::A && k < key::A + 26) return LETTERS.substr(static_cast<std::size_t>(k - key::A), 1);
    if (k >= key::F1 && k < key::F1 + 25) return FUNCTION_KEYS[static_cast<std::size_t>(k - key::F1)];
    return "Unknown";
}

// A character chord's name: the character as keyboards print it (letters in upper
// case); chords hold ASCII characters only.
std::string_view character_name(char32_t c) {
    // One entry for each character from '!' to '~', with capitals standing in the lower-case
    // places. 'a' is 0x61, which gives index 64 and so "A". The assertion below keeps the length
    // in step with that range.
    static constexpr std::string_view PRINTED =
        "!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`ABCDEFGHIJKLMNOPQRSTUVWXYZ{|}~";
    static_assert(PRINTED.size() == 0x7E - 0x20);
    if (!is_latin(c)) return "Unknown";
    return PRINTED.substr(static_cast<std::size_t>(c - U'!'), 1);
}

// Tools take their name from TOOL_NAMES rather than a row, so those without a shortcut are named
// as well. An index outside the list gives an empty name.
std::string_view name_of(const Action& action) {
    switch (action.kind) {
        case Action::Tool:
            return action.value >= 0 && action.value < static_cast<std::int64_t>(TOOL_NAMES.size())
                       ? TOOL_NAMES[static_cast<std::size_t>(action.value)]
                       : std::string_view{};
        case Action::View: return action.value > 0 ? "Next view" : "Previous view";
        case Action::Layers:
            if (action.value == -1) return "One layer back";
            if (action.value == 1) return "One layer on";
            return action.value > 0 ? "Ten layers on" : "Ten layers back";
        default: {
            const Shortcut* s = row_of(action);
            return s != nullptr ? s->name : std::string_view{};
        }
    }
}

}  // namespace

// Whether the pressed key is the one a chord means; modifiers are left to satisfies. Shift matters
// here only for choosing which of the key's characters was typed.
bool is_key_of(const Chord& chord, const Pressed& press, bool shift) {
    if (chord.character == 0) return chord.key == press.key;
    if (is_latin(press.base) || is_latin(press.shifted)) {
        // A key with no shifted character of its own counts as its base one.
        const char32_t made = shift && press.shifted != 0 ? press.shifted : press.base;
        if (lower(made) == chord.character) return true;
        const bool digit = chord.character >= U'0' && chord.character <= U'9';
        // A digit matches on either level of the key. On a French keyboard the key that types '&'
        // gives '1' only with Shift, and it should choose the first tool without it.
        return digit && (press.base == chord.character || press.shifted == chord.character);
    }
    const std::optional<UsPlace> place = us_place(chord.character);
    // Reached when neither character is Latin, as on a Cyrillic layout: the key in the US position
    // of the chord's character counts. '?' then needs Shift on the slash key, while a letter
    // matches with Shift or without.
    return place && place->key == press.key && (shift || !place->shift);
}

const Shortcut* choose(std::span<const Shortcut> table, const Pressed& press, const Modifiers& held,
                       bool widget_focus) {
    // With any modifier held the key is offered to the table again, so Shift+Up still steps ten
    // layers while a widget has focus.
    if (widget_focus && !held.any() && stays_with_focused_widget(press.key)) return nullptr;
    const Shortcut* best = nullptr;
    // Lower than any weight, so a chord without modifiers can be the first candidate.
    int best_weight = -1;
    for (const Shortcut& s : table) {
        for (const Chord& c : s.chords()) {
            if (!is_key_of(c, press, held.shift) || !satisfies(c.mods, held)) continue;
            // ">=": on equal weights the later candidate wins.
            if (const int w = weight(c.mods); w >= best_weight) {
                best = &s;
                best_weight = w;
            }
        }
    }
    return best;
}

// Splits the events in two: presses that match a shortcut become actions and leave the list, and
// the rest stay in their old order for whoever reads the list next. Any key action other than a
// release counts as a press, and releases always stay.
std::vector<Action> take(std::vector<events::Event>& events, bool widget_focus, const Layout& layout) {
    std::vector<Action> taken;
    std::vector<events::Event> kept;
    kept.reserve(events.size());
    for (events::Event& event : events) {
        const auto* press = std::get_if<events::Key>(&event);
        if (press != nullptr && press->action != events::Action::Release) {
            // Without a layout both characters are 0, and is_key_of then works by US key positions
            // alone.
            const platform::x11::KeyCharacters made = layout ? layout(press->key) : platform::x11::KeyCharacters{};
            const Pressed pressed{.key = press->key, .base = made.base, .shifted = made.shifted};
            if (const Shortcut* chosen = choose(SHORTCUTS, pressed, held(press->mods), widget_focus)) {
                taken.push_back(chosen->action);
                continue;
            }
        }
        kept.push_back(std::move(event));
    }
    // The loop has moved the surviving events out one by one, so the old list must be replaced
    // before anyone reads it.
    events = std::move(kept);
    return taken;
}

void raw_input(std::vector<Action>& pending, std::vector<events::Event>& events, const frame::Facts& facts) {
    // While a text field has the keyboard the events are left untouched, so typing an M does not
    // change the view.
    if (facts.text_focus) return;
    std::vector<Action> taken = take(events, facts.widget_focus, platform::x11::characters_of);
    pending.insert(pending.end(), taken.begin(), taken.end());
}

std::vector<std::string_view> chord_keys(const Chord& chord) {
    std::vector<std::string_view> parts;
    if (chord.mods.ctrl || chord.mods.command) parts.emplace_back("Ctrl");
    if (chord.mods.alt) parts.emplace_back("Alt");
    if (chord.mods.shift) parts.emplace_back("Shift");
    // A character chord shows its character, not the key that makes it, so the sheet's first chord
    // reads "?" rather than Shift and a slash.
    parts.push_back(chord.character != 0 ? character_name(chord.character) : key_name(chord.key));
    return parts;
}

// Shows the first chord of the row only: Remove gives "Backspace" and leaves out Del, and saving
// under a new name gives "Ctrl+Shift+S".
std::string text(const Action& action) {
    const Shortcut* s = row_of(action);
    if (s == nullptr || s->chords().empty()) return {};
    std::string out;
    for (std::string_view part : chord_keys(s->chords().front())) {
        if (!out.empty()) out += '+';
        out += part;
    }
    return out;
}

std::string tooltip(const Action& action) {
    std::string out(name_of(action));
    if (const std::string keys = text(action); !keys.empty()) {
        // Two spaces set the keys apart from the name, as in "Undo  Ctrl+Z".
        out += "  ";
        out += keys;
    }
    return out;
}

namespace {

// The three views: 0 the model, 1 model and layer side by side, 2 the layer mask.
void step_view(state::Parts& parts, std::int64_t step) {
    // The view is not stored as a number but derived from two flags, and mask_only counts only
    // while layers is on.
    const std::int64_t current = !parts.layers ? 0 : (parts.view.mask_only ? 2 : 1);
    // The remainder is taken before adding so that a large step cannot overflow. C++ keeps the
    // sign, so going back from 0 gives -1, which the next line turns into 2.
    std::int64_t next = (current + step % 3) % 3;
    if (next < 0) next += 3;
    parts.layers = next != 0;
    parts.view.mask_only = next == 2;
}

void choose_tool(state::Parts& parts, std::int64_t index) {
    // The index comes from an action's value and is checked before it reaches the TOOLS array; an
    // index outside it does nothing.
    if (index < 0 || index >= static_cast<std::int64_t>(workspace::TOOL_COUNT)) return;
    panels::tool_rail::choose(parts.tool, parts.view, parts.layers, workspace::TOOLS[static_cast<std::size_t>(index)]);
}

// With the Measure tool in use, a measurement that has a pick goes first and the selection
// survives; otherwise any picking for orientation stops and the selection is dropped along with
// its anchor.
void deselect(state::Parts& parts, const app::Services& services) {
    if (parts.tool == workspace::Tool::Measure && parts.tools.measure.has_pick()) {
        services.measure_clear(parts.tools.measure);
        return;
    }
    services.stop_picking(parts.tools.orient);
    parts.doc.scene.selection.clear();
    parts.doc.scene.anchor.reset();
}

// Does nothing without file dialogs, or when the dialog hands back no file.
void import_model(state::Parts& parts, const app::Services& services, platform::dialogs::FileDialogs* dialogs) {
    if (dialogs == nullptr) return;
    if (std::optional<files::Handed> handed = files::pick(*dialogs, parts.machine.status, files::wanted::Mesh{})) {
        services.import_open(parts, std::move(*handed));
    }
}

// Action values are 64 bits wide and section_step takes an int; clamping keeps a huge value at the
// limit instead of letting the cast change its sign.
int layer_step(std::int64_t n) {
    return static_cast<int>(std::clamp<std::int64_t>(n, std::numeric_limits<int>::min(),
                                                      std::numeric_limits<int>::max()));
}

}  // namespace

void remove(const app::Services& services, state::Doc& doc, state::Machine& machine) {
    const std::size_t removed = services.remove_selected(doc.scene);
    // With nothing removed the status line keeps its earlier message.
    if (removed > 0) machine.status = status::Status::Message{"Removed " + text::counted(removed, "model", "models")};
}

// An open question about deleting is dismissed first and the window stays; the next call closes
// it.
void leave_settings(state::Machine& machine) {
    settings::Settings& s = machine.settings;
    if (s.deleting) {
        s.deleting.reset();
        return;
    }
    s.settings_open = false;
    s.support_form_open = false;
}

// The checks run from what lies in front to what lies behind, and the first that applies decides.
// An action stopped by one of them is dropped, not kept for later, so a new overlay has to be
// placed in this order with care.
void act(state::Parts& parts, const app::Services& services, const app::Environment& env, const Action& action) {
    settings::Settings& settings = parts.machine.settings;
    // The sheet's own shortcut closes it as well as opening it; all else is swallowed while it is
    // up.
    if (parts.view.shortcuts_open) {
        if (action.kind == Action::Deselect || action.kind == Action::Sheet) parts.view.shortcuts_open = false;
        return;
    }
    if (parts.machine.report.open) {
        if (action.kind == Action::Deselect) parts.machine.report.open = false;
        return;
    }
    // The find palette's field takes the keyboard a frame after the palette opens;
    // keys pressed before that reach here.
    if (parts.view.find_open) {
        if (action.kind == Action::Deselect) parts.view.find_open = false;
        return;
    }
    // The unsaved-changes question waits for one of its buttons: behind it no shortcut
    // acts (Escape leaves it on screen too), so nothing changes the plate it asks about.
    if (parts.doc.leaving) return;
    // So does the Paint tool's question before a group goes with its supports.
    if (parts.tools.supports.dropping && parts.tool == workspace::Tool::Paint) return;
    // With either window open, undo and redo go to the settings drafts and never to the plate's
    // history. Actions not named here do nothing.
    if (settings.machines_open || settings.settings_open) {
        switch (action.kind) {
            case Action::Undo: services.settings_undo(settings); break;
            case Action::Redo: services.settings_redo(settings); break;
            case Action::Deselect:
                // Escape takes away one layer at a time. The machines window is handled first, as
                // in Settings::front: its delete question goes, then its calculator, then the
                // window itself.
                if (!settings.machines_open) {
                    leave_settings(parts.machine);
                } else if (settings.deleting) {
                    settings.deleting.reset();
                } else if (settings.calculator) {
                    settings.calculator.reset();
                } else {
                    services.close_machines(settings);
                }
                break;
            // Ctrl+, closes the settings window it would open (not the machines window).
            case Action::Settings:
                if (!settings.machines_open) panels::title_bar::toggle_settings(parts.machine);
                break;
            default: break;
        }
        return;
    }
    // Escape reaches no sheet through the toolkit: the printer sheet closes here.
    if (parts.machine.network.sheet && action.kind == Action::Deselect) {
        parts.machine.network.sheet.reset();
        return;
    }
    switch (action.kind) {
        case Action::Tool: choose_tool(parts, action.value); break;
        case Action::Undo: services.history_undo(parts); break;
        case Action::Redo: services.history_redo(parts); break;
        case Action::SelectAll: services.select_here(parts.doc.scene); break;
        case Action::Deselect: deselect(parts, services); break;
        case Action::Duplicate: services.duplicate_selection(parts.doc, parts.tools); break;
        case Action::Remove: remove(services, parts.doc, parts.machine); break;
        case Action::View: step_view(parts, action.value); break;
        case Action::FrameView: services.frame_view(parts.doc.scene, parts.doc.plate, parts.view); break;
        case Action::Settings: panels::title_bar::toggle_settings(parts.machine); break;
        case Action::Sheet: parts.view.shortcuts_open = true; break;
        case Action::Find: parts.view.find_open = true; break;
        case Action::Layers: services.section_step(parts, layer_step(action.value)); break;
        case Action::Play: services.section_play(parts); break;
        case Action::NewPlate: services.add_plate(parts.doc.scene); break;
        case Action::NewProject: services.new_project(parts); break;
        case Action::OpenProject: services.project_open_dialog(parts, env); break;
        // The outcome is dropped on purpose here and in the next case: nothing in this function
        // depends on whether the project was saved.
        case Action::SaveProject: static_cast<void>(services.save_open(parts, env)); break;
        case Action::SaveProjectAs: static_cast<void>(services.save_dialog(parts, env)); break;
        case Action::ImportModel: import_model(parts, services, env.dialogs.get()); break;
        case Action::Slice: services.slice_this_plate(parts, services, env); break;
    }
}

void run_pending(std::vector<Action>& pending, state::Parts& parts, const app::Services& services,
                 const app::Environment& env) {
    // The queue is emptied before the first action runs, so no action is carried out twice and the
    // loop walks a list nobody else can change. The actions run in the order pressed, each seeing
    // what the last one did: Ctrl+K followed by Escape opens the find palette and closes it again.
    const std::vector<Action> actions = std::exchange(pending, {});
    for (const Action& action : actions) act(parts, services, env, action);
}

}  // namespace quorvel_app::shortcuts
