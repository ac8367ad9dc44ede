// The find palette's entries without a window: what is offered, in which order, how a
// query narrows and orders them, the highlight's arithmetic, and what a choice does.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quorvel_app/app/services.hpp"
#include "quorvel_app/panels/find.hpp"
#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/scene.hpp"
#include "quorvel_app/shortcuts.hpp"
#include "quorvel_app/state/state.hpp"
#include "quorvel_app/workspace.hpp"

namespace {

namespace find = quorvel_app::panels::find;
namespace scene = quorvel_app::scene;
using quorvel_app::shortcuts::Action;
using quorvel_app::workspace::Tool;

// The 23 action rows, in the shortcut table's order, as the palette labels them.
const std::vector<std::string> ACTIONS{
    "Select all",      "Deselect",       "Duplicate",     "Remove from the plate", "Undo",
    "Redo",            "Next view",      "Previous view", "Frame the view",        "Settings",
    "This sheet",      "One layer on",   "One layer back", "Ten layers on",        "Ten layers back",
    "Play",            "New plate",      "New project",   "Open a project",        "Save the project",
    "Save the project as", "Import a model", "Slice"};

const std::vector<std::string> TOOLS{"Select",   "Measure", "Hollow", "Drain", "Cut",   "Relief",
                                     "Supports", "Paint",   "Shape",  "Check", "Export"};

// Two plates: "bracket" alone on the second, the others on the first (shown).
scene::Scene two_plates() {
    scene::Scene s;
    s.plates = {"Plate 1", "Plate 2"};
    const std::vector<std::pair<std::string, std::uint32_t>> models{
        {"gear.stl", 0}, {"bracket.stl", 1}, {"ÉTÉ.obj", 0}, {"layer test.3mf", 0}, {"undo stand.stl", 0}};
    for (const auto& [name, plate] : models) {
        scene::SceneObject o;
        o.id = s.next_id++;
        o.name = name;
        o.plate = plate;
        s.objects.push_back(std::move(o));
    }
    return s;
}

std::vector<std::string> labels(const std::vector<find::Entry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.label);
    return out;
}

std::size_t index_of(const std::vector<std::string>& list, std::string_view label) {
    return static_cast<std::size_t>(std::ranges::find(list, label) - list.begin());
}

TEST(FindEntries, ABlankQueryListsToolsThenActionsThenTheShownPlatesModels) {
    const scene::Scene s = two_plates();
    for (const std::string_view query : {"", "   ", "\t \n"}) {
        const std::vector<find::Entry> all = find::found(query, s);
        ASSERT_EQ(all.size(), 11U + 23U + 4U) << '"' << query << '"';

        std::vector<std::string> expected = TOOLS;
        expected.insert(expected.end(), ACTIONS.begin(), ACTIONS.end());
        for (const char* m : {"gear.stl", "ÉTÉ.obj", "layer test.3mf", "undo stand.stl"}) expected.emplace_back(m);
        EXPECT_EQ(labels(all), expected);
    }

    const std::vector<find::Entry> all = find::entries(s);
    // Tools: their digits ("0" for Check, none for Export), their targets, their rail glyphs.
    const std::vector<std::string> digits{"1", "2", "3", "4", "5", "6", "7", "8", "9", "0", ""};
    for (std::size_t i = 0; i < TOOLS.size(); ++i) {
        EXPECT_EQ(all[i].keys, digits[i]) << TOOLS[i];
        EXPECT_EQ(all[i].target, find::Target(quorvel_app::workspace::TOOLS[i])) << TOOLS[i];
        EXPECT_FALSE(all[i].icon.empty());
    }
    // Actions: keys of their first chord, the shortcut glyph, their table action.
    const auto action = [&](std::string_view label) { return all[11 + index_of(ACTIONS, label)]; };
    EXPECT_EQ(action("Undo").keys, "Ctrl+Z");
    EXPECT_EQ(action("Undo").target, find::Target(Action{Action::Undo}));
    EXPECT_EQ(action("Redo").keys, "Ctrl+Shift+Z");
    EXPECT_EQ(action("Remove from the plate").keys, "Backspace");
    EXPECT_EQ(action("This sheet").keys, "?");
    EXPECT_EQ(action("Ten layers back").keys, "Shift+↓");
    EXPECT_EQ(action("Ten layers back").target, find::Target(Action{Action::Layers, -10}));
    EXPECT_EQ(action("Previous view").target, find::Target(Action{Action::View, -1}));
    EXPECT_EQ(action("Slice").keys, "Ctrl+Enter");
    EXPECT_EQ(action("Undo").icon, find::ACTION_GLYPH);
    // Models: no keys, their ids, the model glyph.
    const find::Entry& ete = all[11 + 23 + 1];
    EXPECT_EQ(ete.label, "ÉTÉ.obj");
    EXPECT_EQ(ete.keys, "");
    EXPECT_EQ(ete.target, find::Target(scene::ObjectId{2}));
    EXPECT_EQ(ete.icon, find::MODEL_GLYPH);
}

TEST(FindEntries, WordsMatchInAnyOrderAndLabelsStartingWithTheQueryComeFirst) {
    const scene::Scene s = two_plates();
    struct Case {
        std::string_view query;
        std::vector<std::string> expected;
    };
    for (const Case& c : {
             Case{"layer ten", {"Ten layers on", "Ten layers back"}},
             Case{"ten layer", {"Ten layers on", "Ten layers back"}},
             Case{"  TEN\tLayer ", {"Ten layers on", "Ten layers back"}},
             Case{"view", {"Next view", "Previous view", "Frame the view"}},
             // The model whose name starts with the query leads the actions that only hold it.
             Case{"layer", {"layer test.3mf", "One layer on", "One layer back", "Ten layers on", "Ten layers back"}},
             // Both start with it: building order, the action before the model.
             Case{"undo", {"Undo", "undo stand.stl"}},
             // Unicode lower case on both sides.
             Case{"été", {"ÉTÉ.obj"}},
             Case{"ÉTÉ", {"ÉTÉ.obj"}},
             // Models of other plates are never offered.
             Case{"bracket", {}},
             // Only labels are searched, never key texts.
             Case{"ctrl", {}},
             Case{"nothing at all", {}},
         }) {
        EXPECT_EQ(labels(find::found(c.query, s)), c.expected) << c.query;
    }

    // With the second plate shown, its model is offered and the first plate's are not.
    scene::Scene other = two_plates();
    other.current = 1;
    EXPECT_EQ(labels(find::found("bracket", other)), std::vector<std::string>{"bracket.stl"});
    EXPECT_TRUE(find::found("gear", other).empty());
}

TEST(FindEntries, OneLetterPutsTheLabelsStartingWithItFirst) {
    const std::vector<std::string> kept = labels(find::found("s", two_plates()));
    // Every kept label holds an "s"; every label holding one is kept.
    std::vector<std::string> all = labels(find::found("", two_plates()));
    std::erase_if(all, [](const std::string& l) {
        return std::ranges::none_of(l, [](char c) { return c == 's' || c == 'S'; });
    });
    EXPECT_EQ(kept.size(), all.size());
    // The labels starting with it, in building order, then the rest.
    const std::vector<std::string> first{"Select",           "Supports",        "Shape",
                                         "Select all",       "Settings",        "Save the project",
                                         "Save the project as", "Slice"};
    ASSERT_GE(kept.size(), first.size());
    EXPECT_EQ(std::vector<std::string>(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(first.size())),
              first);
    EXPECT_EQ(kept[first.size()], "Measure");
}

TEST(FindEntries, ArrowsMoveTheHighlightWithoutWrapping) {
    struct Case {
        std::size_t index, downs, ups, count, expected;
    };
    for (const Case& c : {
             Case{0, 0, 1, 5, 0},  // up on the first stays
             Case{4, 1, 0, 5, 4},  // down on the last stays
             Case{2, 1, 0, 5, 3},
             Case{2, 0, 1, 5, 1},
             Case{3, 0, 7, 10, 0},
             Case{1, 2, 2, 5, 1},
             Case{9, 0, 0, 5, 4},  // a highlight past a shrunken list
             Case{0, 3, 0, 0, 0},  // no entries
             Case{0, 0, 0, 1, 0},
         }) {
        EXPECT_EQ(find::moved(c.index, c.downs, c.ups, c.count), c.expected)
            << c.index << " +" << c.downs << " -" << c.ups << " of " << c.count;
    }
}

// The application state's parts with a services table whose undo counts its calls.
struct Parts {
    bool layers = false;
    Tool tool = Tool::Select;
    quorvel_app::state::Doc doc;
    quorvel_app::state::View view;
    quorvel_app::state::Tools tools;
    quorvel_app::state::Machine machine;
    quorvel_app::app::Services services;
    quorvel_app::app::Environment environment;
    int undos = 0;

    Parts() {
        doc.scene = two_plates();
        services.history_undo = [this](quorvel_app::state::Parts&) { ++undos; };
    }
    quorvel_app::panels::Window window(bool with_services) {
        quorvel_app::panels::Window w{layers, tool, doc, view, tools, machine};
        if (with_services) {
            w.services = &services;
            w.environment = &environment;
        }
        return w;
    }
};

TEST(FindChoice, ATargetRunsAsTheToolTheShortcutOrTheSelection) {
    Parts p;
    p.view.inspector_open = false;
    auto w = p.window(true);

    find::apply(w, Tool::Export);
    EXPECT_EQ(p.tool, Tool::Export);
    EXPECT_TRUE(p.view.inspector_open);
    // Chosen again, the tool stays and the inspector stays shown (no toggling).
    find::apply(w, Tool::Export);
    EXPECT_EQ(p.tool, Tool::Export);
    EXPECT_TRUE(p.view.inspector_open);

    find::apply(w, Action{Action::Undo});
    EXPECT_EQ(p.undos, 1);
    find::apply(w, Action{Action::Sheet});
    EXPECT_TRUE(p.view.shortcuts_open);

    // A model: the whole selection and the anchor.
    p.doc.scene.selection = {0, 3};
    find::apply(w, scene::ObjectId{2});
    EXPECT_EQ(p.doc.scene.selection, std::vector<scene::ObjectId>{2});
    EXPECT_EQ(p.doc.scene.anchor, std::optional<scene::ObjectId>(2));
    // A model gone meanwhile: nothing selected, no anchor.
    find::apply(w, scene::ObjectId{99});
    EXPECT_TRUE(p.doc.scene.selection.empty());
    EXPECT_FALSE(p.doc.scene.anchor.has_value());

    // Without services an action does nothing.
    Parts bare;
    auto plain = bare.window(false);
    find::apply(plain, Action{Action::Sheet});
    EXPECT_FALSE(bare.view.shortcuts_open);
}

}  // namespace
