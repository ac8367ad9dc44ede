// The keyboard shortcuts: the table as the user sees it (every row's chords in display
// form), the take step's choice among chords, the focus rules, the key and hover
// texts, and what each action does in which window state (operations of other parts
// of the program are counting fakes in the services table).

#include "quorvel_app/shortcuts.hpp"

#include "quorvel_app/app/services.hpp"
#include "quorvel_app/files.hpp"
#include "quorvel_app/state/state.hpp"

#include <gtest/gtest.h>

#include <array>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

using namespace quorvel_app::shortcuts;
namespace ev = quorvel_app::platform::events;

// GLFW's key codes, written out so that the table is checked against independent values.
constexpr int K_1 = 49;
// For keys that make a character, the code is the ASCII code of the character on a US keyboard,
// letters in capitals: 51 is '3', 77 is 'M', 47 is '/'.
constexpr int K_3 = 51;
constexpr int K_M = 77;
constexpr int K_Z = 90;
// Keys that make no printable character are numbered from 256 on, so they cannot collide with an
// ASCII code.
constexpr int K_UP = 265;
constexpr int K_DOWN = 264;
constexpr int K_LEFT = 263;
constexpr int K_ESC = 256;
constexpr int K_ENTER = 257;
constexpr int K_SPACE = 32;
constexpr int K_DEL = 261;
constexpr int K_SLASH = 47;
constexpr int K_F1 = 290;
constexpr int K_Q = 81;

// Modifiers come before the action here but after it in ev::Key, so a call can name modifiers and
// leave the action at Press. Repeats and releases have to spell out all three arguments.
ev::Event press(int key, std::uint8_t mods = ev::NONE, ev::Action action = ev::Action::Press) {
    return ev::Key{key, action, mods};
}

// The '+' goes in front of a part once something has been written, so no chord starts or ends with
// one: the parts "Ctrl", "Shift" and "Z" become "Ctrl+Shift+Z", and a plain M stays "M".
std::string joined(const Chord& chord) {
    std::string out;
    for (std::string_view part : chord_keys(chord)) {
        if (!out.empty()) out += '+';
        out += part;
    }
    return out;
}

// Every row as displayed: chords joined with "; ", with its action and group.
TEST(ShortcutTable, RowsAsDisplayed) {
    struct Row {
        Action action;
        const char* chords;
        int group;
        const char* name;
    };
    // Rows are compared by position, so a moved row fails even if its contents are right. The
    // tools run with the digit row of the keyboard: tool n sits on digit n + 1, and tool 9 on 0,
    // which stands after 9.
    const std::vector<Row> expected{
        {{Action::Tool, 0}, "1", 0, "Select"},
        {{Action::Tool, 1}, "2", 0, "Measure"},
        {{Action::Tool, 2}, "3", 0, "Hollow"},
        {{Action::Tool, 3}, "4", 0, "Drain"},
        {{Action::Tool, 4}, "5", 0, "Cut"},
        {{Action::Tool, 5}, "6", 0, "Relief"},
        {{Action::Tool, 6}, "7", 0, "Supports"},
        {{Action::Tool, 7}, "8", 0, "Paint"},
        {{Action::Tool, 8}, "9", 0, "Shape"},
        {{Action::Tool, 9}, "0", 0, "Check"},
        {{Action::SelectAll}, "Ctrl+A", 1, "Select all"},
        {{Action::Deselect}, "Esc", 1, "Deselect"},
        {{Action::Duplicate}, "Ctrl+D", 1, "Duplicate"},
        {{Action::Remove}, "Backspace; Del", 1, "Remove from the plate"},
        {{Action::Undo}, "Ctrl+Z", 1, "Undo"},
        {{Action::Redo}, "Ctrl+Shift+Z", 1, "Redo"},
        {{Action::View, 1}, "M", 2, "Next view"},
        {{Action::View, -1}, "Shift+M", 2, "Previous view"},
        {{Action::FrameView}, "F", 2, "Frame the view"},
        {{Action::Settings}, "Ctrl+,", 2, "Settings"},
        {{Action::Find}, "Ctrl+K", 2, "Find"},
        {{Action::Sheet}, "?; F1", 2, "This sheet"},
        {{Action::Layers, 1}, "↑", 3, "One layer on"},
        {{Action::Layers, -1}, "↓", 3, "One layer back"},
        {{Action::Layers, 10}, "Shift+↑", 3, "Ten layers on"},
        {{Action::Layers, -10}, "Shift+↓", 3, "Ten layers back"},
        {{Action::Play}, "Space", 3, "Play"},
        {{Action::NewPlate}, "Ctrl+N", 4, "New plate"},
        {{Action::NewProject}, "Ctrl+Shift+N", 4, "New project"},
        {{Action::OpenProject}, "Ctrl+O", 4, "Open a project"},
        {{Action::SaveProject}, "Ctrl+S", 4, "Save the project"},
        {{Action::SaveProjectAs}, "Ctrl+Shift+S", 4, "Save the project as"},
        {{Action::ImportModel}, "Ctrl+I", 4, "Import a model"},
        {{Action::Slice}, "Ctrl+Enter", 4, "Slice"},
    };
    // This has to be an ASSERT, which leaves the test on failure: the loop below indexes SHORTCUTS
    // up to the size of the expected list and would read past the end of a shorter table.
    ASSERT_EQ(SHORTCUTS.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const Shortcut& s = SHORTCUTS[i];
        EXPECT_EQ(s.action, expected[i].action);
        EXPECT_EQ(s.group, expected[i].group);
        EXPECT_EQ(s.name, expected[i].name);
        std::string chords;
        // The order of chords within a row matters too, because the key texts show the first one.
        // Remove is therefore labelled Backspace, although Del triggers it just as well.
        for (const Chord& c : s.chords()) {
            if (!chords.empty()) chords += "; ";
            chords += joined(c);
            // "Ctrl" in the table is the logical command key, never the physical flag;
            // no chord asks for alt or the Mac command key.
            EXPECT_FALSE(c.mods.ctrl || c.mods.alt || c.mods.mac_cmd);
        }
        EXPECT_EQ(chords, expected[i].chords);
    }
    // The values of the kinds are fixed.
    EXPECT_EQ(static_cast<int>(Action::Undo), 1);
    EXPECT_EQ(static_cast<int>(Action::View), 7);
    EXPECT_EQ(static_cast<int>(Action::Layers), 12);
    EXPECT_EQ(static_cast<int>(Action::Slice), 20);
}

// One key press alone: which action it gives, if any, with and without widget focus.
TEST(ShortcutTake, ChoiceByWeightAndOrder) {
    // An empty action means that the press must give nothing and must stay in the event list.
    struct Case {
        const char* what;
        int key;
        std::uint8_t mods;
        bool widget_focus;
        std::optional<Action> action;
    };
    const std::uint8_t CS = ev::CTRL | ev::SHIFT;
    // Held Shift or Alt beyond what a chord asks for does not rule it out, but extra Ctrl does:
    // Alt+1 still selects tool 0, while Ctrl+1 gives nothing. Undo's Ctrl+Z therefore also fits a
    // press of Ctrl+Shift+Z, and Redo gets that press only because its chord asks for more
    // modifiers.
    const std::vector<Case> cases{
        {"Ctrl+Z", K_Z, ev::CTRL, false, Action{Action::Undo}},
        {"Ctrl+Shift+Z beats Undo", K_Z, CS, false, Action{Action::Redo}},
        {"Ctrl+Alt+Z: alt beyond the chord is allowed", K_Z, ev::CTRL | ev::ALT, false, Action{Action::Undo}},
        {"Z alone asks for Ctrl", K_Z, ev::NONE, false, std::nullopt},
        {"M", K_M, ev::NONE, false, Action{Action::View, 1}},
        {"Shift+M", K_M, ev::SHIFT, false, Action{Action::View, -1}},
        {"Ctrl+M: Ctrl not asked", K_M, ev::CTRL, false, std::nullopt},
        {"Arrow up", K_UP, ev::NONE, false, Action{Action::Layers, 1}},
        {"Shift+Arrow up", K_UP, ev::SHIFT, false, Action{Action::Layers, 10}},
        {"Shift+Arrow down", K_DOWN, ev::SHIFT, false, Action{Action::Layers, -10}},
        {"Alt+1 still Select", K_1, ev::ALT, false, Action{Action::Tool, 0}},
        {"Ctrl+1 nothing", K_1, ev::CTRL, false, std::nullopt},
        {"Super does not count as Ctrl", K_Z, ev::SUPER, false, std::nullopt},
        {"Shift+Slash", K_SLASH, ev::SHIFT, false, Action{Action::Sheet}},
        {"Slash alone", K_SLASH, ev::NONE, false, std::nullopt},
        {"F1", K_F1, ev::NONE, false, Action{Action::Sheet}},
        {"Delete", K_DEL, ev::NONE, false, Action{Action::Remove}},
        {"Ctrl+Enter", K_ENTER, ev::CTRL, false, Action{Action::Slice}},
        {"Q has no row", K_Q, ev::NONE, false, std::nullopt},
        // The focus rule: plain navigation keys stay with a focused widget.
        {"focused: Space", K_SPACE, ev::NONE, true, std::nullopt},
        {"focused: Enter", K_ENTER, ev::NONE, true, std::nullopt},
        {"focused: Escape", K_ESC, ev::NONE, true, std::nullopt},
        {"focused: Arrow up", K_UP, ev::NONE, true, std::nullopt},
        {"focused: Arrow left", K_LEFT, ev::NONE, true, std::nullopt},
        {"focused: Shift+Arrow up acts", K_UP, ev::SHIFT, true, Action{Action::Layers, 10}},
        {"focused: Ctrl+Enter acts", K_ENTER, ev::CTRL, true, Action{Action::Slice}},
        {"focused: M acts", K_M, ev::NONE, true, Action{Action::View, 1}},
        {"focused: Delete acts", K_DEL, ev::NONE, true, Action{Action::Remove}},
        {"unfocused: Space plays", K_SPACE, ev::NONE, false, Action{Action::Play}},
        {"unfocused: Escape deselects", K_ESC, ev::NONE, false, Action{Action::Deselect}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ev::Event> events{press(c.key, c.mods)};
        // take edits the list it is given, so each case needs a fresh one. No layout is passed
        // here; the cases that depend on one are in the next test.
        const std::vector<Action> taken = take(events, c.widget_focus);
        if (c.action) {
            EXPECT_EQ(taken, std::vector<Action>{*c.action});
            // A press that became an action has to leave the list, or whatever reads the same
            // events afterwards would respond to it a second time.
            EXPECT_TRUE(events.empty());
        } else {
            EXPECT_TRUE(taken.empty());
            // The unused press must still be there for the widgets, such as a Space that activates
            // the focused button.
            EXPECT_EQ(events.size(), 1U);
        }
    }
}

// Presses as real layouts make them (the key's place, then what it makes without and
// with Shift): letters and symbols go by the character the key makes, so the chords
// are the keys marked so on AZERTY and QWERTZ keyboards; digits also answer unshifted
// where the layout puts them on Shift; keys of non-Latin layouts go by their place.
TEST(ShortcutTake, LettersAndSymbolsFollowTheKeyboardLayout) {
    // These codes name places on a US keyboard, not what is printed on the key. K_W is the place
    // right of Q, whose key is marked Z on a French keyboard.
    constexpr int K_A = 65;
    constexpr int K_W = 87;
    constexpr int K_Y = 89;
    constexpr int K_2 = 50;
    constexpr int K_7 = 55;
    constexpr int K_MINUS = 45;
    constexpr int K_SEMICOLON = 59;
    constexpr int K_COMMA = 44;
    struct Case {
        const char* what;
        int key;
        char32_t base;
        char32_t shifted;
        std::uint8_t mods;
        std::optional<Action> action;
    };
    // Take the French key at the US place of M, which makes ',' alone and '?' with Shift. With
    // Shift it opens the sheet, although by its place it would be Shift+M, the previous view. With
    // Ctrl its ',' gives the settings, and alone it gives nothing, since no row has a plain ','.
    // The Russian key that makes 'я' has no Latin character to go by, so its place, 90, decides
    // and Ctrl on it is Undo.
    const std::vector<Case> cases{
        // AZERTY (fr).
        {"fr: Ctrl on the key marked Z undoes", K_W, U'z', U'Z', ev::CTRL, Action{Action::Undo}},
        {"fr: Ctrl+Shift on it redoes", K_W, U'z', U'Z', ev::CTRL | ev::SHIFT, Action{Action::Redo}},
        {"fr: Ctrl on the key marked W is nothing", K_Z, U'w', U'W', ev::CTRL, std::nullopt},
        {"fr: Ctrl on the key marked A selects all", K_Q, U'a', U'A', ev::CTRL, Action{Action::SelectAll}},
        {"fr: Ctrl on the key marked Q is nothing", K_A, U'q', U'Q', ev::CTRL, std::nullopt},
        {"fr: the key marked M is the next view", K_SEMICOLON, U'm', U'M', ev::NONE, Action{Action::View, 1}},
        {"fr: Shift on it the previous view", K_SEMICOLON, U'm', U'M', ev::SHIFT, Action{Action::View, -1}},
        {"fr: the key that makes ? with Shift opens the sheet", K_M, U',', U'?', ev::SHIFT, Action{Action::Sheet}},
        {"fr: Ctrl on that key (,) is the settings", K_M, U',', U'?', ev::CTRL, Action{Action::Settings}},
        {"fr: that key alone (,) is nothing", K_M, U',', U'?', ev::NONE, std::nullopt},
        {"fr: the key marked 1 unshifted (&)", K_1, U'&', U'1', ev::NONE, Action{Action::Tool, 0}},
        {"fr: the key marked 1 with Shift", K_1, U'&', U'1', ev::SHIFT, Action{Action::Tool, 0}},
        {"fr: the key marked 2 (é)", K_2, U'é', U'2', ev::NONE, Action{Action::Tool, 1}},
        // QWERTZ (de).
        {"de: Ctrl on the key marked Z undoes", K_Y, U'z', U'Z', ev::CTRL, Action{Action::Undo}},
        {"de: Ctrl on the key marked Y is nothing", K_Z, U'y', U'Y', ev::CTRL, std::nullopt},
        {"de: Shift+ß makes ? and opens the sheet", K_MINUS, U'ß', U'?', ev::SHIFT, Action{Action::Sheet}},
        {"de: Shift on US slash's place (-, _) is nothing", K_SLASH, U'-', U'_', ev::SHIFT, std::nullopt},
        {"de: Ctrl+, on its own key", K_COMMA, U',', U';', ev::CTRL, Action{Action::Settings}},
        {"de: Shift+7 makes / and still chooses tool 7", K_7, U'7', U'/', ev::SHIFT, Action{Action::Tool, 6}},
        // US, with the characters named.
        {"us: Shift+/ makes ?", K_SLASH, U'/', U'?', ev::SHIFT, Action{Action::Sheet}},
        {"us: / alone is nothing", K_SLASH, U'/', U'?', ev::NONE, std::nullopt},
        // A non-Latin layout (ru) goes by the key's place.
        {"ru: Ctrl on US Z's place undoes", K_Z, U'я', U'Я', ev::CTRL, Action{Action::Undo}},
        {"ru: Ctrl on US comma's place is the settings", K_COMMA, U'б', U'Б', ev::CTRL, Action{Action::Settings}},
        // Keys without a character go by their code whatever they are said to make.
        {"Esc", K_ESC, 0x1B, 0, ev::NONE, Action{Action::Deselect}},
        {"Arrow up", K_UP, 0, 0, ev::SHIFT, Action{Action::Layers, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ev::Event> events{press(c.key, c.mods)};
        const auto layout = [&c](int) { return quorvel_app::platform::x11::KeyCharacters{c.base, c.shifted}; };
        // Widget focus is off, so the focus rule cannot hold back the Esc case and hide a mistake
        // in the layout handling.
        const std::vector<Action> taken = take(events, false, layout);
        if (c.action) {
            EXPECT_EQ(taken, std::vector<Action>{*c.action});
        } else {
            EXPECT_TRUE(taken.empty());
            EXPECT_EQ(events.size(), 1U);
        }
    }
}

// The choice rule over tables of our own, where table order alone would choose wrongly.
TEST(ShortcutTake, ChoiceRuleOverOtherTables) {
    // The same type describes what a chord asks for and what is held down. It has two flags for
    // Ctrl: command is the logical key that is shown as Ctrl, and ctrl is the physical one.
    // Setting them separately shows which of the two a rule looks at.
    const Modifiers none{};
    const Modifiers cmd{.command = true};
    const Modifiers cmd_shift{.shift = true, .command = true};
    const Modifiers phys_ctrl{.ctrl = true};
    const Modifiers mac{.mac_cmd = true};
    const Modifiers mac_ctrl{.ctrl = true, .mac_cmd = true};
    const Modifiers alt{.alt = true};
    // A row has three chord slots and a count of those in use. The count has to match the chords
    // given, because the slots left over hold default chords that must not be taken for real ones.
    auto row = [](Action action, Chord first, std::optional<Chord> second = std::nullopt) {
        return Shortcut{.action = action,
                        .chord_slots = {first, second.value_or(Chord{}), Chord{}},
                        .chord_count = static_cast<std::uint8_t>(second ? 2 : 1),
                        .group = 0,
                        .name = "row"};
    };
    const Shortcut redo = row({Action::Redo}, Chord{cmd_shift, K_Z});
    const Shortcut undo = row({Action::Undo}, Chord{cmd, K_Z});
    const Shortcut find = row({Action::Find}, Chord{none, K_Q}, Chord{cmd, K_Q});
    const Shortcut play = row({Action::Play}, Chord{cmd, K_Q});
    const Shortcut sheet = row({Action::Sheet}, Chord{alt, K_Q});
    const Shortcut phys = row({Action::Slice}, Chord{phys_ctrl, K_M});
    const Shortcut on_mac = row({Action::Settings}, Chord{mac, K_1});
    const Shortcut on_mac_ctrl = row({Action::Remove}, Chord{mac_ctrl, K_3});

    // A null result means that no chord in the table fits. It becomes nullopt so that hits and
    // misses can be compared in the same way.
    auto chosen = [](std::span<const Shortcut> table, int key, Modifiers held_mods) -> std::optional<Action> {
        const Shortcut* s = choose(table, Pressed{.key = key}, held_mods, false);
        if (s == nullptr) return std::nullopt;
        return s->action;
    };
    // Both Ctrl flags are expected to come out of this one event bit: the checks below match it
    // against Undo's chord, which asks for command, and against one that asks for ctrl.
    const Modifiers ctrl_held = held(ev::CTRL);
    const Modifiers ctrl_shift_held = held(ev::CTRL | ev::SHIFT);
    // The heavier chord wins although it comes first.
    const std::array<Shortcut, 2> redo_first{redo, undo};
    // With Ctrl and Shift held both rows fit. If the last fitting row simply won, this would be
    // Undo; the number of modifiers asked for has to be compared before the position in the table.
    EXPECT_EQ(chosen(redo_first, K_Z, ctrl_shift_held), Action{Action::Redo});
    // Without Shift the Redo chord does not fit at all, so its greater weight plays no part.
    EXPECT_EQ(chosen(redo_first, K_Z, ctrl_held), Action{Action::Undo});
    // Equal weights: the later row wins over a row's second chord, and the reverse.
    const std::array<Shortcut, 2> find_then_play{find, play};
    const std::array<Shortcut, 2> play_then_find{play, find};
    // Three chords are on Q here. Find's plain Q drops out because it does not ask for the held
    // Ctrl, which leaves Find's second chord and Play's only one, both Ctrl+Q. They weigh the
    // same, so the later row, Play, is chosen.
    EXPECT_EQ(chosen(find_then_play, K_Q, ctrl_held), Action{Action::Play});
    // The same tie with the rows swapped. Find is now the later row and wins through its second
    // chord, so the slot within a row does not count against it.
    EXPECT_EQ(chosen(play_then_find, K_Q, ctrl_held), Action{Action::Find});
    // With nothing held, Play's chord lacks its Ctrl and Find's plain Q is the only fit.
    EXPECT_EQ(chosen(play_then_find, K_Q, none), Action{Action::Find});
    // Alt asked and held beats the plain chord, wherever it stands.
    const std::array<Shortcut, 2> sheet_then_find{sheet, find};
    // Extra Alt is allowed, so Find's plain Q fits as well and stands later in the table. Sheet
    // still wins, which shows that Alt adds to a chord's weight when the chord asks for it.
    EXPECT_EQ(chosen(sheet_then_find, K_Q, held(ev::ALT)), Action{Action::Sheet});
    EXPECT_EQ(chosen(sheet_then_find, K_Q, none), Action{Action::Find});
    // A chord asking for the physical Ctrl needs it; Linux's Ctrl is both.
    const std::array<Shortcut, 1> p{phys};
    EXPECT_EQ(chosen(p, K_M, ctrl_held), Action{Action::Slice});
    // The logical key alone, without the physical one, is what a platform would report whose
    // command key is not Ctrl. It must not satisfy a chord that asks for the physical key.
    EXPECT_EQ(chosen(p, K_M, Modifiers{.command = true}), std::nullopt);
    // The Mac command key: it must be held, and Ctrl exactly as asked.
    const std::array<Shortcut, 2> macs{on_mac, on_mac_ctrl};
    // The logical command flag held along with the Mac key does not disturb a chord that asks for
    // the Mac key alone.
    EXPECT_EQ(chosen(macs, K_1, Modifiers{.mac_cmd = true, .command = true}), Action{Action::Settings});
    // Here the additional key is the physical Ctrl, and the chord on 1 does not ask for it. Unlike
    // extra Shift or Alt, that rules the chord out.
    EXPECT_EQ(chosen(macs, K_1, Modifiers{.ctrl = true, .mac_cmd = true}), std::nullopt);
    EXPECT_EQ(chosen(macs, K_1, ctrl_held), std::nullopt);
    EXPECT_EQ(chosen(macs, K_3, Modifiers{.ctrl = true, .mac_cmd = true}), Action{Action::Remove});
    // The reverse of the check on 1: the chord on 3 asks for Ctrl together with the Mac key, so
    // the Mac key alone is too little.
    EXPECT_EQ(chosen(macs, K_3, Modifiers{.mac_cmd = true}), std::nullopt);
}

// Takes presses and repeats in event order, leaves releases and other events in order.
TEST(ShortcutTake, KeepsWhatItDoesNotTake) {
    // Of these eight events four are taken: the first press and repeat of the up arrow, the press
    // of 3 and the last repeat. The Character event for '3' stays although the press of the same
    // key goes, since typed text and key presses are separate events. Q stays because no row has
    // it.
    std::vector<ev::Event> events{
        ev::PointerMove{3, 4},
        press(K_UP),
        press(K_UP, ev::NONE, ev::Action::Repeat),
        press(K_UP, ev::NONE, ev::Action::Release),
        ev::Character{U'3'},
        press(K_3),
        press(K_Q),
        press(K_UP, ev::NONE, ev::Action::Repeat),
    };
    const std::vector<Action> taken = take(events, false);
    // A repeat gives the same action as a press, so holding the arrow down keeps stepping through
    // the layers. The release gives none, or a single tap would step twice.
    EXPECT_EQ(taken, (std::vector<Action>{{Action::Layers, 1}, {Action::Layers, 1}, {Action::Tool, 2},
                                          {Action::Layers, 1}}));
    EXPECT_EQ(events, (std::vector<ev::Event>{ev::PointerMove{3, 4}, press(K_UP, ev::NONE, ev::Action::Release),
                                               ev::Character{U'3'}, press(K_Q)}));
}

// The hook leaves every key to a focused text field; otherwise it appends.
TEST(ShortcutTake, RawInputHook) {
    const std::vector<ev::Event> input{press(K_Z, ev::CTRL), press(K_DEL), press(K_3), press(K_SPACE)};
    {
        std::vector<Action> pending;
        std::vector<ev::Event> events = input;
        quorvel_app::frame::Facts facts;
        // A focused text field counts as a focused widget too, so both flags are set. The text
        // flag has to decide first: with widget focus alone, Ctrl+Z, Del and 3 would all be taken,
        // as the next block shows.
        facts.text_focus = true;
        facts.widget_focus = true;
        raw_input(pending, events, facts);
        EXPECT_TRUE(pending.empty());
        EXPECT_EQ(events, input);
    }
    {
        // The queue starts with an action already in it to show that the hook adds behind what is
        // waiting and does not replace it.
        std::vector<Action> pending{{Action::Find}};
        std::vector<ev::Event> events = input;
        quorvel_app::frame::Facts facts;
        facts.widget_focus = true;
        raw_input(pending, events, facts);
        EXPECT_EQ(pending, (std::vector<Action>{{Action::Find}, {Action::Undo}, {Action::Remove}, {Action::Tool, 2}}));
        // Space is left over because a widget has the focus and no modifier is held; the other
        // three presses are not plain navigation keys.
        EXPECT_EQ(events, std::vector<ev::Event>{press(K_SPACE)});
    }
}

TEST(ShortcutTexts, KeyAndHoverTexts) {
    struct Case {
        Action action;
        const char* text;
        const char* tooltip;
    };
    // A tooltip is the name, two spaces and the first chord, or just the name when there is no
    // chord. Tools 10 and 11 have no row in the table and still have names. Amounts without a row
    // of their own take the name by their sign: Layers 5 has no key text but reads "Ten layers
    // on", and Layers -7 reads "Ten layers back".
    const std::vector<Case> cases{
        {{Action::Undo}, "Ctrl+Z", "Undo  Ctrl+Z"},
        {{Action::Tool, 0}, "1", "Select  1"},
        {{Action::Tool, 9}, "0", "Check  0"},
        {{Action::Tool, 10}, "", "Export"},
        {{Action::Tool, 11}, "", "Print settings"},
        {{Action::Remove}, "Backspace", "Remove from the plate  Backspace"},
        {{Action::Sheet}, "?", "This sheet  ?"},
        {{Action::Settings}, "Ctrl+,", "Settings  Ctrl+,"},
        {{Action::Redo}, "Ctrl+Shift+Z", "Redo  Ctrl+Shift+Z"},
        {{Action::View, 1}, "M", "Next view  M"},
        {{Action::View, -1}, "Shift+M", "Previous view  Shift+M"},
        {{Action::View, 2}, "", "Next view"},
        {{Action::View, -2}, "", "Previous view"},
        {{Action::Layers, -1}, "↓", "One layer back  ↓"},
        {{Action::Layers, 10}, "Shift+↑", "Ten layers on  Shift+↑"},
        {{Action::Layers, 5}, "", "Ten layers on"},
        {{Action::Layers, -7}, "", "Ten layers back"},
        {{Action::Deselect}, "Esc", "Deselect  Esc"},
        {{Action::Slice}, "Ctrl+Enter", "Slice  Ctrl+Enter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tooltip);
        EXPECT_EQ(text(c.action), c.text);
        EXPECT_EQ(tooltip(c.action), c.tooltip);
    }
}

TEST(ShortcutTexts, ChordKeysOrderAndNames) {
    using V = std::vector<std::string_view>;
    // Ctrl (either flag), Alt, Shift, then the key; the Mac command key is not shown.
    EXPECT_EQ(chord_keys(Chord{{.alt = true, .ctrl = true, .shift = true, .mac_cmd = true}, K_Z}),
              (V{"Ctrl", "Alt", "Shift", "Z"}));
    EXPECT_EQ(chord_keys(Chord{{.mac_cmd = true}, K_Q}), V{"Q"});
    // The logical command key is displayed as Ctrl, the same as the physical one in the first
    // check. The code 92 is the ASCII backslash.
    EXPECT_EQ(chord_keys(Chord{{.command = true}, 92}), (V{"Ctrl", "\\"}));
    EXPECT_EQ(chord_keys(Chord{{}, K_ESC}), V{"Esc"});
    EXPECT_EQ(chord_keys(Chord{{}, K_DEL}), V{"Del"});
    // Function keys are numbered in sequence from F1 at 290, so F12 is 290 + 11 = 301.
    EXPECT_EQ(chord_keys(Chord{{}, 301}), V{"F12"});
}

// ---- Acting on the application state.

using quorvel_app::workspace::Tool;
namespace settings = quorvel_app::settings;

// The application state's parts and a services table whose fakes count their calls.
struct Fixture {
    bool layers = false;
    Tool tool = Tool::Select;
    quorvel_app::state::Doc doc;
    quorvel_app::state::View view;
    quorvel_app::state::Tools tools;
    quorvel_app::state::Machine machine;
    // Parts refers to the members above instead of copying them, which is why a test can set
    // f.tool or f.view and read the outcome there after act. The fakes also capture this, so a
    // Fixture must not be copied or moved: the copy would go on working on the original.
    quorvel_app::state::Parts parts{layers, tool, doc, view, tools, machine};
    quorvel_app::app::Services services;
    // Reading a name that was never counted inserts it with 0, so checks for "not called" need no
    // lookup first, and such entries add nothing to the total.
    std::map<std::string, int> calls;
    // Layer steps are recorded here with their amounts and are not entered in calls, so
    // total_calls does not include them.
    std::vector<int> steps;
    // The number of models that the fake remove_selected claims to have removed.
    std::size_t removable = 0;

    Fixture() {
        // The generic parameter list lets one helper stand in for operations with different
        // signatures. It keeps the bare pointer to the name, which is fine for the string literals
        // passed below. Operations that have to return, change or record something are written out
        // separately.
        auto count = [this](const char* name) { return [this, name](auto&&...) { ++calls[name]; }; };
        services.history_undo = count("history_undo");
        services.history_redo = count("history_redo");
        services.settings_undo = count("settings_undo");
        services.settings_redo = count("settings_redo");
        // This fake has to clear the flag as well as count. The test sends a further Escape
        // afterwards and expects it to reach the settings window beneath, which cannot happen
        // while the machines window still counts as open.
        services.close_machines = [this](settings::Settings& s) {
            ++calls["close_machines"];
            s.machines_open = false;
        };
        services.select_here = [this](quorvel_app::scene::Scene&) {
            ++calls["select_here"];
            return true;
        };
        services.remove_selected = [this](quorvel_app::scene::Scene&) {
            ++calls["remove_selected"];
            return removable;
        };
        // The pick is really cleared here, because the next Deselect must find none and go on to
        // the selection.
        services.measure_clear = [this](quorvel_app::measure::Measure& m) {
            ++calls["measure_clear"];
            m.clear();
        };
        services.stop_picking = count("stop_picking");
        services.duplicate_selection = count("duplicate_selection");
        services.frame_view = count("frame_view");
        services.section_step = [this](quorvel_app::state::Parts&, int n) { steps.push_back(n); };
        services.section_play = count("section_play");
        services.add_plate = count("add_plate");
        services.new_project = count("new_project");
        services.project_open_dialog = count("project_open_dialog");
        services.save_open = [this](quorvel_app::state::Parts&, const quorvel_app::app::Environment&) {
            ++calls["save_open"];
            return true;
        };
        services.save_dialog = [this](quorvel_app::state::Parts&, const quorvel_app::app::Environment&) {
            ++calls["save_dialog"];
            return true;
        };
        services.import_open = [this](quorvel_app::state::Parts&, quorvel_app::files::Handed handed) {
            ++calls["import_open"];
            const auto* p = handed.get<quorvel_app::files::Handed::Path>();
            // The check leaves the lambda when something other than a path was handed over, before
            // the pointer is used. ASSERT macros need a function that returns void, which this
            // lambda does.
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->path, "/models/part.stl");
        };
        services.slice_this_plate = count("slice_this_plate");
    }

    void run(const Action& action, quorvel_app::platform::dialogs::FileDialogs* dialogs = nullptr) {
        // Without dialogs the environment keeps its defaults. Otherwise the pointer is wrapped by
        // the aliasing constructor of shared_ptr with an empty owner, so nothing is deleted at the
        // end. The dialogs object therefore has to outlive the call to act.
        quorvel_app::app::Environment env;
        // The test's dialogs, lent without owning them.
        if (dialogs != nullptr) env.dialogs = std::shared_ptr<quorvel_app::platform::dialogs::FileDialogs>(
                                    std::shared_ptr<void>(), dialogs);
        act(parts, services, env, action);
    }
    int total_calls() const {
        int n = 0;
        for (const auto& [name, c] : calls) n += c;
        return n;
    }
};

// A file dialog that answers with one path.
class OneFile final : public quorvel_app::platform::dialogs::FileDialogs {
public:
    quorvel_app::platform::dialogs::Answer open_file(std::string_view,
                                                     std::span<const quorvel_app::platform::dialogs::Filter>) override {
        // Counted so that the import test can tell one question to the user from none or several.
        ++asked;
        return std::optional<std::filesystem::path>("/models/part.stl");
    }
    quorvel_app::platform::dialogs::Answer save_file(std::string_view,
                                                     std::span<const quorvel_app::platform::dialogs::Filter>,
                                                     std::string_view,
                                                     const std::optional<std::filesystem::path>&) override {
        // The one test that uses this class runs only ImportModel, which needs open_file. This
        // function and ask are here because the interface requires them.
        return std::optional<std::filesystem::path>{};
    }
    std::expected<bool, quorvel_app::platform::dialogs::DialogError> ask(std::string_view) override { return false; }
    int asked = 0;
};

TEST(ShortcutAct, ToolChoiceTogglesTheInspector) {
    Fixture f;
    // "3" while Select is current: Hollow with its inspector shown.
    f.view.inspector_open = false;
    // The number is the tool's index, not its digit: index 2 is on key 3. The inspector starts
    // hidden so that showing it is a visible change.
    f.run({Action::Tool, 2});
    EXPECT_EQ(f.tool, Tool::Hollow);
    EXPECT_TRUE(f.view.inspector_open);
    // "3" again hides, and once more shows, the inspector; the tool stays.
    f.run({Action::Tool, 2});
    EXPECT_EQ(f.tool, Tool::Hollow);
    EXPECT_FALSE(f.view.inspector_open);
    f.run({Action::Tool, 2});
    EXPECT_TRUE(f.view.inspector_open);
    // Another tool with the inspector hidden shows it.
    f.run({Action::Tool, 2});
    // The call before this one has hidden the inspector again. Choosing a different tool must show
    // it and not toggle it, and index 11 is valid although no key leads to it.
    f.run({Action::Tool, 11});
    EXPECT_EQ(f.tool, Tool::PrintSettings);
    EXPECT_TRUE(f.view.inspector_open);
    // No tool past Print settings.
    f.run({Action::Tool, 12});
    // Indices on both sides of the range are ignored entirely. The second must not be taken as a
    // repeated choice of the current tool either, which would hide the inspector.
    f.run({Action::Tool, -1});
    EXPECT_EQ(f.tool, Tool::PrintSettings);
    EXPECT_TRUE(f.view.inspector_open);
}

TEST(ShortcutAct, ViewsStepWithWrapAround) {
    // Views as (view-mode flag, mask flag): 0 model, 1 side by side, 2 mask alone.
    struct Case {
        int from;
        std::int64_t step;
        int to;
    };
    // Stepping back from view 0 is the delicate case: 0 - 1 is -1, and the remainder by 3 of that
    // is still -1 in C++, not 2. The wrap-around has to bring it to 2, the mask alone.
    const std::vector<Case> cases{{0, 1, 1}, {1, 1, 2}, {2, 1, 0}, {0, -1, 2}, {2, -1, 1}, {1, -1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " by " << c.step);
        Fixture f;
        // View 2 has both flags set, and view 1 only the view-mode flag.
        f.layers = c.from != 0;
        f.view.mask_only = c.from == 2;
        f.run({Action::View, c.step});
        EXPECT_EQ(f.layers, c.to != 0);
        EXPECT_EQ(f.view.mask_only, c.to == 2);
    }
    // With the view-mode flag off, a stale mask flag is still view 0.
    Fixture f;
    // If the mask flag alone counted as view 2, one step on would lead to view 0. Counted as view
    // 0 it leads to view 1, and the step must also clear the stale flag, or the result would be
    // view 2.
    f.view.mask_only = true;
    f.run({Action::View, 1});
    EXPECT_TRUE(f.layers);
    EXPECT_FALSE(f.view.mask_only);
}

TEST(ShortcutAct, OpenSheetsAndWindowsTakeTheirActionsFirst) {
    {
        // The shortcuts sheet: Escape closes only the sheet; Sheet closes it too;
        // everything else is ignored.
        Fixture f;
        f.view.shortcuts_open = true;
        // Two sheets are open at once to show the order: the shortcuts sheet decides first, and
        // the Escape that closes it must reach neither the report sheet nor the selection.
        f.machine.report.open = true;
        f.doc.scene.selection = {4};
        f.run({Action::Undo});
        f.run({Action::Tool, 3});
        EXPECT_EQ(f.total_calls(), 0);
        EXPECT_EQ(f.tool, Tool::Select);
        f.run({Action::Deselect});
        EXPECT_FALSE(f.view.shortcuts_open);
        EXPECT_TRUE(f.machine.report.open);
        EXPECT_EQ(f.doc.scene.selection, std::vector<quorvel_app::scene::ObjectId>{4});
        // The sheet is opened by hand again because the Escape above has closed it.
        f.view.shortcuts_open = true;
        f.run({Action::Sheet});
        EXPECT_FALSE(f.view.shortcuts_open);
    }
    {
        // The problem-report sheet: only Escape closes it.
        Fixture f;
        f.machine.report.open = true;
        f.run({Action::Sheet});
        f.run({Action::Remove});
        EXPECT_TRUE(f.machine.report.open);
        // The Sheet action was swallowed, so no second sheet has opened on top of the report.
        EXPECT_FALSE(f.view.shortcuts_open);
        EXPECT_EQ(f.total_calls(), 0);
        f.run({Action::Deselect});
        EXPECT_FALSE(f.machine.report.open);
    }
    {
        // The machines window with a pending deletion and a calculator: three Escapes
        // dismiss them one at a time; Undo and Redo step the drafts' history.
        Fixture f;
        f.machine.settings.machines_open = true;
        // The settings window is open underneath from the start. It must stay untouched until
        // everything belonging to the machines window is gone.
        f.machine.settings.settings_open = true;
        f.machine.settings.deleting = settings::Deleting{settings::Deleting::Profile{.id = "mine"}};
        f.machine.settings.calculator = settings::Calculator::Shrinkage;
        f.run({Action::Undo});
        f.run({Action::Redo});
        // Redo runs twice and Undo once, so the different counts would reveal the two being mixed
        // up.
        f.run({Action::Redo});
        f.run({Action::Settings});
        EXPECT_EQ(f.calls["settings_undo"], 1);
        EXPECT_EQ(f.calls["settings_redo"], 2);
        // The drafts have a history of their own; the plate's history must not move while one of
        // these windows is open.
        EXPECT_EQ(f.calls["history_undo"] + f.calls["history_redo"], 0);
        EXPECT_TRUE(f.machine.settings.settings_open);
        f.run({Action::Deselect});
        EXPECT_FALSE(f.machine.settings.deleting);
        EXPECT_EQ(f.machine.settings.calculator, std::optional(settings::Calculator::Shrinkage));
        f.run({Action::Deselect});
        EXPECT_FALSE(f.machine.settings.calculator.has_value());
        EXPECT_TRUE(f.machine.settings.machines_open);
        // Two Escapes have gone by, one for the pending deletion and one for the calculator, and
        // only the third may close the window.
        EXPECT_EQ(f.calls["close_machines"], 0);
        f.run({Action::Deselect});
        EXPECT_EQ(f.calls["close_machines"], 1);
        EXPECT_FALSE(f.machine.settings.machines_open);
        // Now the settings window below it decides: Escape leaves it.
        f.machine.settings.support_form_open = true;
        f.run({Action::Deselect});
        EXPECT_FALSE(f.machine.settings.settings_open);
        EXPECT_FALSE(f.machine.settings.support_form_open);
    }
    {
        // The settings window: Escape drops a pending deletion first, then leaves;
        // Ctrl+, closes it and forgets the deletion; Undo goes to the drafts.
        Fixture f;
        f.machine.settings.settings_open = true;
        f.machine.settings.support_form_open = true;
        f.machine.settings.deleting = settings::Deleting{settings::Deleting::Profile{.id = "mine"}};
        f.run({Action::Undo});
        // Choosing a tool is ignored while the settings cover the workspace.
        f.run({Action::Tool, 4});
        EXPECT_EQ(f.calls["settings_undo"], 1);
        EXPECT_EQ(f.tool, Tool::Select);
        f.run({Action::Deselect});
        EXPECT_FALSE(f.machine.settings.deleting);
        EXPECT_TRUE(f.machine.settings.settings_open);
        f.run({Action::Deselect});
        EXPECT_FALSE(f.machine.settings.settings_open);
        EXPECT_FALSE(f.machine.settings.support_form_open);

        f.run({Action::Settings});
        EXPECT_TRUE(f.machine.settings.settings_open);
        f.machine.settings.support_form_open = true;
        f.machine.settings.deleting = settings::Deleting{settings::Deleting::Profile{.id = "mine"}};
        // A single press is enough here even with a deletion pending, where Escape needs two. The
        // deletion must be forgotten along with the window, or it would still be waiting when the
        // settings are next opened.
        f.run({Action::Settings});
        EXPECT_FALSE(f.machine.settings.settings_open);
        EXPECT_FALSE(f.machine.settings.support_form_open);
        EXPECT_FALSE(f.machine.settings.deleting);
    }
    {
        // The find palette before its field holds the keyboard: Escape closes it,
        // nothing else runs.
        Fixture f;
        f.view.find_open = true;
        f.doc.scene.selection = {4};
        f.run({Action::Tool, 3});
        f.run({Action::Layers, 1});
        EXPECT_EQ(f.tool, Tool::Select);
        EXPECT_EQ(f.total_calls(), 0);
        f.run({Action::Deselect});
        EXPECT_FALSE(f.view.find_open);
        // The selection is intact because one Escape does one thing: it closed the palette and
        // went no further.
        EXPECT_EQ(f.doc.scene.selection, std::vector<quorvel_app::scene::ObjectId>{4});
    }
    {
        // The printer sheet: Escape drops its request and keeps the selection; other
        // actions still do their work.
        Fixture f;
        f.machine.network.sheet = "sdcp:abc";
        f.doc.scene.selection = {4};
        f.run({Action::Deselect});
        EXPECT_FALSE(f.machine.network.sheet);
        EXPECT_EQ(f.doc.scene.selection, std::vector<quorvel_app::scene::ObjectId>{4});
        // With the request gone, the second Escape is an ordinary deselection.
        f.run({Action::Deselect});
        EXPECT_TRUE(f.doc.scene.selection.empty());
    }
}

TEST(ShortcutAct, DeselectClearsAMeasuringPickFirst) {
    {
        Fixture f;
        f.tool = Tool::Measure;
        // Taking one point leaves a measurement held, which is what the first Escape should drop
        // while the Measure tool is current.
        f.tools.measure.take_point({1, 2, 3}, quorvel_app::measure::CAUGHT_CORNER);
        f.doc.scene.selection = {1, 2};
        f.doc.scene.anchor = 2;
        f.run({Action::Deselect});
        EXPECT_EQ(f.calls["measure_clear"], 1);
        // The first Escape ends at the measurement, so neither picking nor the selection is
        // touched.
        EXPECT_EQ(f.calls["stop_picking"], 0);
        EXPECT_EQ(f.doc.scene.selection.size(), 2U);
        // With the pick gone the selection goes.
        f.run({Action::Deselect});
        EXPECT_EQ(f.calls["stop_picking"], 1);
        EXPECT_TRUE(f.doc.scene.selection.empty());
        // The anchor has to go with the selection, as it would otherwise name an object that is no
        // longer selected.
        EXPECT_FALSE(f.doc.scene.anchor);
    }
    {
        // A pick held while another tool is current does not stop the deselection.
        Fixture f;
        f.tool = Tool::Supports;
        f.tools.measure.take_point({1, 2, 3}, quorvel_app::measure::CAUGHT_CORNER);
        f.doc.scene.selection = {1};
        f.doc.scene.anchor = 1;
        f.run({Action::Deselect});
        // The pick is left alone as well: it belongs to a tool that is not current, so Escape
        // passes it by and deselects at once.
        EXPECT_EQ(f.calls["measure_clear"], 0);
        EXPECT_EQ(f.calls["stop_picking"], 1);
        EXPECT_TRUE(f.doc.scene.selection.empty());
        EXPECT_FALSE(f.doc.scene.anchor);
    }
}

TEST(ShortcutAct, RemoveReportsOnlyWhatWasRemoved) {
    Fixture f;
    // A known message is set first, so the check after a removal of nothing can tell an untouched
    // status from one that was overwritten.
    f.machine.status = quorvel_app::status::Status::Message{"before"};
    f.removable = 0;
    f.run({Action::Remove});
    EXPECT_EQ(f.calls["remove_selected"], 1);
    EXPECT_EQ(f.machine.status, quorvel_app::status::Status(quorvel_app::status::Status::Message{"before"}));
    f.removable = 3;
    f.run({Action::Remove});
    EXPECT_EQ(f.machine.status.text(), "Removed 3 models");
    f.removable = 1;
    // Called directly this time, not through act, with just the parts the removal needs. A count
    // of 1 has to give the singular "model".
    remove(f.services, f.doc, f.machine);
    EXPECT_EQ(f.machine.status.text(), "Removed 1 model");
}

TEST(ShortcutAct, EachOtherActionRunsItsOperationOnce) {
    struct Case {
        Action action;
        const char* call;
    };
    const std::vector<Case> cases{
        {{Action::Undo}, "history_undo"},
        {{Action::Redo}, "history_redo"},
        {{Action::SelectAll}, "select_here"},
        {{Action::Duplicate}, "duplicate_selection"},
        {{Action::FrameView}, "frame_view"},
        {{Action::Play}, "section_play"},
        {{Action::NewPlate}, "add_plate"},
        {{Action::NewProject}, "new_project"},
        {{Action::OpenProject}, "project_open_dialog"},
        {{Action::SaveProject}, "save_open"},
        {{Action::SaveProjectAs}, "save_dialog"},
        {{Action::Slice}, "slice_this_plate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        Fixture f;
        f.run(c.action);
        // The named operation must have run once, and the total of 1 rules out that a second one
        // ran along with it.
        EXPECT_EQ(f.calls[c.call], 1);
        EXPECT_EQ(f.total_calls(), 1);
    }
    Fixture f;
    for (std::int64_t n : {1, -1, 10, -10}) f.run({Action::Layers, n});
    EXPECT_EQ(f.steps, (std::vector<int>{1, -1, 10, -10}));
    f.run({Action::Sheet});
    EXPECT_TRUE(f.view.shortcuts_open);
    // An open sheet swallows the actions that follow, so it has to be closed by hand before Find
    // can be tried. The same holds for the palette before the import.
    f.view.shortcuts_open = false;
    f.run({Action::Find});
    EXPECT_TRUE(f.view.find_open);
    f.view.find_open = false;
    EXPECT_EQ(f.total_calls(), 0);
    // Import: the mesh dialog's answer goes to the importer; without dialogs nothing.
    f.run({Action::ImportModel});
    // The environment has no dialogs here, so the import must notice that before asking for a
    // file.
    EXPECT_EQ(f.total_calls(), 0);
    OneFile dialogs;
    // The path from open_file should arrive at import_open wrapped as a Handed::Path; the fake
    // itself checks the wrapping and the path.
    f.run({Action::ImportModel}, &dialogs);
    EXPECT_EQ(dialogs.asked, 1);
    EXPECT_EQ(f.calls["import_open"], 1);
}

TEST(ShortcutAct, PendingActionsRunInOrderAndLeaveTheQueueEmpty) {
    Fixture f;
    // Each action acts on the state the one before it left. The first Tool 1 chooses Measure with
    // the inspector shown and the second hides the inspector. View -1 goes from view 0 around to
    // view 2, which sets both flags. Sheet then opens the sheet, Deselect closes it, and only
    // after that can Undo get through.
    std::vector<Action> pending{{Action::Tool, 1}, {Action::Tool, 1}, {Action::View, -1}, {Action::Sheet},
                                {Action::Deselect}, {Action::Undo}};
    run_pending(pending, f.parts, f.services, quorvel_app::app::Environment{});
    EXPECT_TRUE(pending.empty());
    EXPECT_EQ(f.tool, Tool::Measure);
    EXPECT_FALSE(f.view.inspector_open);
    EXPECT_TRUE(f.layers);
    EXPECT_TRUE(f.view.mask_only);
    // Escape closed the sheet that Sheet opened, so Undo reached the history.
    EXPECT_FALSE(f.view.shortcuts_open);
    EXPECT_EQ(f.calls["history_undo"], 1);
    // The Escape was used up by the sheet and never became a deselection, which would have stopped
    // the picking.
    EXPECT_EQ(f.calls["stop_picking"], 0);
}

}  // namespace
