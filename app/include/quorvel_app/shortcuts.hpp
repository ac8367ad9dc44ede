#pragma once
// The keyboard shortcuts: a fixed table of 34 rows for the tools, editing, views, the
// layer slider and files, the step that takes matching key presses out of a frame's
// input before the toolkit sees it, what each action does in which window state, and
// the texts through which the rest of the interface shows a shortcut (its key text in
// menus, the find palette and the section slider; its hover text on buttons).
//
// Letters, digits and symbols are chosen by the character the user's keyboard layout
// makes, so Ctrl+Z is the key marked Z on a QWERTY, AZERTY or QWERTZ keyboard alike and
// "?" is whatever key makes "?" there. Keys without a character (arrows, F-keys, Esc,
// Enter, Tab, Backspace, Del, Space) are chosen by the platform layer's key code
// (GLFW's: the key's place, numbered as on a US keyboard). A key that makes no Latin
// character (a Cyrillic or Greek layout, or input that names no characters, such as a
// script) is taken by its place on a US keyboard. "Ctrl" in the table always means
// the logical command key, which is Ctrl on Linux.
//
// Everything here runs on the UI thread inside a frame; the table is constant and no
// function keeps state between calls.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel_app/frame.hpp"
#include "quorvel_app/platform/events.hpp"
#include "quorvel_app/platform/x11.hpp"

namespace quorvel_app::app {
struct Services;
struct Environment;
}
namespace quorvel_app::platform::dialogs {
class FileDialogs;
}
namespace quorvel_app::state {
struct Doc;
struct Machine;
struct Parts;
}  // namespace quorvel_app::state

namespace quorvel_app::shortcuts {

// What a shortcut (or a row of the find palette) asks for: a kind and a payload. A
// small value, copied freely.
struct Action {
    // The kinds, in the order of their stored values 0 to 20.
    enum Kind : std::uint8_t {
        Tool = 0,           // payload: the tool's index in the tool order (0 Select ... 11 Print settings)
        Undo = 1,
        Redo = 2,
        SelectAll = 3,
        Deselect = 4,
        Duplicate = 5,
        Remove = 6,
        View = 7,           // payload: the step through the three views (+1 or -1)
        FrameView = 8,
        Settings = 9,
        Sheet = 10,
        Find = 11,
        Layers = 12,        // payload: the number of layers to move the section by (+1, -1, +10, -10)
        Play = 13,
        NewPlate = 14,
        NewProject = 15,
        OpenProject = 16,
        SaveProject = 17,
        SaveProjectAs = 18,
        ImportModel = 19,
        Slice = 20,
    };

    Kind kind = Tool;
    // The payload of Tool, View and Layers; 0 for the other kinds.
    std::int64_t value = 0;

    friend bool operator==(const Action&, const Action&) = default;
};

// Key codes the table uses (the platform layer's, GLFW's values).
namespace key {
inline constexpr int SPACE = 32;
inline constexpr int COMMA = 44;
inline constexpr int SLASH = 47;
inline constexpr int D0 = 48;  // the main keyboard's digits, D0 + n
inline constexpr int A = 65;   // the letters, A + n
inline constexpr int BACKSLASH = 92;
inline constexpr int ESCAPE = 256;
inline constexpr int ENTER = 257;
inline constexpr int TAB = 258;
inline constexpr int BACKSPACE = 259;
inline constexpr int DELETE = 261;
inline constexpr int RIGHT = 262;
inline constexpr int LEFT = 263;
inline constexpr int DOWN = 264;
inline constexpr int UP = 265;
inline constexpr int F1 = 290;  // F1 to F25, F1 + n
}  // namespace key

// A modifier state, five flags in this order: alt, the physical Ctrl key, shift, the
// Mac command key and the logical command key (Ctrl on Linux).
struct Modifiers {
    bool alt = false;
    bool ctrl = false;
    bool shift = false;
    bool mac_cmd = false;
    bool command = false;

    [[nodiscard]] bool any() const { return alt || ctrl || shift || mac_cmd || command; }
    friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

// The modifiers held, from the platform's modifier bits: on Linux Ctrl is both the
// physical Ctrl and the logical command key, and the Mac command key is never held
// (the Super key is not it).
[[nodiscard]] Modifiers held(std::uint8_t mods);

// A chord: the modifiers it asks for and one key, either a key without a character by
// its key code, or the character a key makes on the user's layout.
struct Chord {
    Modifiers mods;
    // The key code of a key without a character; 0 in a character chord.
    int key = 0;
    // A character chord's character: a lower-case ASCII letter, a digit or a symbol
    // ("?", ","); 0 in a key chord.
    char32_t character = 0;

    friend bool operator==(const Chord&, const Chord&) = default;
};

// A key press as the choice sees it: the key's code and the characters it makes on the
// layout in use without and with Shift (0 where unknown or none).
struct Pressed {
    int key = 0;
    char32_t base = 0;
    char32_t shifted = 0;
};

// Whether a press is the key of a chord, with Shift held or not (the modifiers are
// `choose`'s business). A key chord: the same key code. A character chord, when the
// key makes a Latin character (ASCII) at either level: the character it makes with
// that Shift state, letters in either case; a digit also answers to a key that makes
// it at its other level, so on a layout whose digits need Shift (AZERTY) the key
// marked 1 still chooses the first tool. When the key makes no Latin character: the
// character's place on a US keyboard ("?" is Shift+Slash there).
[[nodiscard]] bool is_key_of(const Chord& chord, const Pressed& press, bool shift);

// One row of the table: the action, one to three chords in order, the group (0 to 4)
// under which the shortcuts sheet lists it, and its hover name.
struct Shortcut {
    Action action;
    std::array<Chord, 3> chord_slots{};
    std::uint8_t chord_count = 0;
    std::uint8_t group = 0;
    std::string_view name;

    [[nodiscard]] std::span<const Chord> chords() const { return {chord_slots.data(), chord_count}; }
};

// The 34 rows, in their fixed order: the tools Select to Check on the digits 1 to 9
// and 0, then editing, views, the layer slider and files.
extern const std::array<Shortcut, 34> SHORTCUTS;

// The row of `table` whose chord a key press with the `held` modifiers chooses, or
// null. Alt and shift may be held beyond what a chord asks; a chord asking for the Mac
// command key needs it held and the physical Ctrl held exactly when it asks for Ctrl;
// a chord asking for neither Ctrl flag needs both released; otherwise each Ctrl flag
// it asks for must be held. Among the matches the chord asking for the most (alt,
// shift, any Ctrl or command key) wins, and on a tie the later one in table order
// (a later chord of the same row counts as later). With `widget_focus` and nothing
// held, an arrow key, Escape, Enter or Space chooses nothing.
[[nodiscard]] const Shortcut* choose(std::span<const Shortcut> table, const Pressed& press, const Modifiers& held,
                                     bool widget_focus);

// What each key code makes on the user's keyboard layout (`platform::x11::characters_of`
// for the window's display); empty: nothing known, every key goes by its place.
using Layout = std::function<platform::x11::KeyCharacters(int key)>;

// The take step over one frame's events: removes every key press (auto-repeats
// included) that matches a chord, the press read with `layout`, and returns the rows'
// actions in event order. Key releases and every other event stay, in order.
//
// With `widget_focus` (a widget holds keyboard focus), an unmodified arrow key,
// Escape, Enter or Space stays with the toolkit for that widget. Alt and Shift may be
// held beyond what a chord asks; Ctrl (physical or logical) only when the chord asks
// for one of them. Among the matching chords the one asking for the most (alt, shift,
// any Ctrl) wins, and on a tie the later one in table order (so Ctrl+Shift+Z is Redo,
// Shift+M the previous view, Alt+1 still the Select tool, and Ctrl+1 nothing).
[[nodiscard]] std::vector<Action> take(std::vector<platform::events::Event>& events, bool widget_focus,
                                       const Layout& layout = {});

// The application's raw-input hook: while a text field holds keyboard focus every key
// stays with it (Ctrl+Z undoes typing, not the scene); otherwise the take step runs
// with the frame's widget focus and the window's keyboard layout, and its actions are
// appended to `pending`.
void raw_input(std::vector<Action>& pending, std::vector<platform::events::Event>& events,
               const frame::Facts& facts);

// The parts of a chord as display names, in order: "Ctrl" (when it asks for Ctrl or
// the logical command key), "Alt", "Shift" and last the key's name ("↑", "Esc", "Del",
// "F1" ...) or, for a character chord, the character as keyboards print it (",", "?",
// "A", "1"), which is the key the user's layout marks with it. The Mac command key is
// not shown.
[[nodiscard]] std::vector<std::string_view> chord_keys(const Chord& chord);

// The key text of the action's first chord, its parts joined with "+" ("Ctrl+Z",
// "Backspace", "?"); empty when the action has no row (a tool above 9, a view step
// other than +-1, a layer step other than +-1 or +-10).
[[nodiscard]] std::string text(const Action& action);

// The hover text: the action's name, then two spaces and its key text when there is
// one ("Undo  Ctrl+Z", "Export").
[[nodiscard]] std::string tooltip(const Action& action);

// Runs one action on the application state; the operations of other parts of the
// program go through `services`, and the Import action's file dialog through
// `dialogs` (none: the action does nothing). The first window state that holds
// decides, and the actions it does not name are ignored:
// 1. the shortcuts sheet is open: Deselect and Sheet close it;
// 2. the problem-report sheet is open: Deselect closes it; likewise the find palette
//    (before its field holds the keyboard);
// 3. the machines window is open: Undo and Redo step the settings drafts' history;
//    Deselect drops a pending delete confirmation, else closes the compensation
//    calculator, else closes the machines window;
// 4. the settings window is open: Undo and Redo as in 3; Deselect is
//    `leave_settings`; Settings closes the window;
// 5. the printer sheet is asked for: Deselect drops the request (the others go on);
// 6. otherwise every action does its own work. A tool's action makes that tool
//    current with its inspector shown, or toggles the inspector when the tool is
//    current already; View steps through the three views (model; model and layer side
//    by side; layer mask) with wrap-around; Deselect clears a measuring pick while
//    the Measure tool holds one, else stops the orientation tool's face picking and
//    empties the selection and the last-picked model.
// Payloads without meaning (a tool past Print settings) do nothing. Runs on the UI
// thread inside a frame (after the raw-input hook) or from the find palette.
void act(state::Parts& parts, const app::Services& services, const app::Environment& env, const Action& action);

// The frame's run of the queued actions: takes the whole list (leaving it empty) and
// runs each action in order through `act`.
void run_pending(std::vector<Action>& pending, state::Parts& parts, const app::Services& services,
                 const app::Environment& env);

// The Remove action: removes the selected models; when any was removed the status line
// says "Removed 1 model" or "Removed {} models" with the count, else the status is left alone.
void remove(const app::Services& services, state::Doc& doc, state::Machine& machine);

// Escape while the settings window is open: a pending delete confirmation is dropped
// (nothing is deleted); without one the window closes, its support-profile editor
// with it.
void leave_settings(state::Machine& machine);

}  // namespace quorvel_app::shortcuts
