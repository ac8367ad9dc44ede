// The support editor in a real window: the Shape card with the Medium profile on the
// tip, on the branching body, on a skates raft switched on and on the small pillar,
// each beside its dimensioned drawing; the Paint card with three groups, supports
// grown into the third by a real support job on the ledges of the built-in detail
// test, and the confirmation its drop asks for, which Escape does not close.
// Each screenshot is compared with its stored picture.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "window_support.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Plays one long script per test against a window of 1280 by 800 and checks the state files and
// pictures it leaves. Widgets are looked up by kind and visible label, so a changed caption breaks
// both the clicks in the script and the checks. The steps build on each other inside a script: a
// later snapshot carries the selections, groups and supports made before it. In the second test a
// number read from the first snapshot is used to form the texts expected in the later ones.
const char* const SHOT = QUORVEL_GUI_SHOT;

using window_test::read_json;

using window_test::tube;

using window_test::widget;

// The comparison is with a whole state name, and a widget with an empty list of states has none.
bool has_state(const json& w, std::string_view what) {
    for (const json& s : w["states"]) {
        if (s == what) return true;
    }
    return false;
}

// False means either that no radio button has this label or that it is there but not chosen. A
// check that a button is absent therefore has to ask widget directly, as the small pillar's check
// does.
bool selected(const json& state, std::string_view label) {
    const json* w = widget(state, "radio button", label);
    return w != nullptr && has_state(*w, "selected");
}

TEST(SupportEditorWindow, TheShapeCardDrawsEachPartBesideItsNumbers) {
    window_test::Folder folder;
    const std::string d = folder.path().string() + "/";
    // The script's shot lines and the comparisons both get their paths from here, so they cannot
    // drift apart: shape-tip gives shape-tip.png in the folder of written pictures.
    const auto shot = [](const char* name) { return (window_test::written_pictures() / name).string() + ".png"; };
    // The order matters. Raft chooses the part to edit, and only then is the raft switched on and
    // given its Skates form. The small pillar comes last because it takes the row of parts away,
    // and with it the Body and Raft buttons the earlier lines click.
    window_test::write_text(folder / "script.txt",
                            "settle\n"
                            "key F\n"
                            "key 9\n"
                            "settle\n"
                            "state " + d + "tip.json\n"
                            "shot " + shot("shape-tip") + "\n"
                            "click Body\n"
                            "settle\n"
                            "state " + d + "body.json\n"
                            "shot " + shot("shape-body") + "\n"
                            "click Raft\n"
                            "settle\n"
                            "click Raft under the feet\n"
                            "settle\n"
                            "click Skates\n"
                            "settle\n"
                            "state " + d + "raft.json\n"
                            "shot " + shot("shape-raft") + "\n"
                            "click Small pillar\n"
                            "settle\n"
                            "state " + d + "pillar.json\n"
                            "shot " + shot("shape-pillar") + "\n");
    const auto ran = window_test::run({SHOT, "--size", "1280x800", "--script", (folder / "script.txt").string(),
                                       "--open", tube()},
                                      folder.path());
    ASSERT_EQ(ran.status, 0) << ran.err;

    const json tip = read_json(folder / "tip.json");
    EXPECT_EQ(tip["inspector"]["title"], "Shape");
    EXPECT_EQ(tip["inspector"]["summary"], "Medium");
    // The box is labelled with the name of the profile it shows, so finding it under Medium also
    // checks the choice.
    EXPECT_NE(widget(tip, "combo box", "Medium"), nullptr) << "the catalogue's Medium profile, unedited";
    EXPECT_TRUE(selected(tip, "Regular"));
    EXPECT_TRUE(selected(tip, "Tip"));
    EXPECT_NE(widget(tip, "value field", "Contact"), nullptr);
    window_test::expect_matches_stored(shot("shape-tip"), "shape-tip");

    const json body = read_json(folder / "body.json");
    EXPECT_TRUE(selected(body, "Body"));
    EXPECT_NE(widget(body, "check box", "Branching"), nullptr);
    window_test::expect_matches_stored(shot("shape-body"), "shape-body");

    const json raft = read_json(folder / "raft.json");
    EXPECT_TRUE(selected(raft, "Raft"));
    EXPECT_TRUE(selected(raft, "Skates"));
    // The button named Raft only shows which part is being edited; whether the plate has a raft is
    // this separate check box.
    const json* on = widget(raft, "check box", "Raft under the feet");
    ASSERT_NE(on, nullptr);
    EXPECT_TRUE(has_state(*on, "selected")) << "the plate's raft switched on";
    EXPECT_NE(widget(raft, "combo box", "Medium"), nullptr) << "a raft edit does not edit the profile";
    window_test::expect_matches_stored(shot("shape-raft"), "shape-raft");

    const json pillar = read_json(folder / "pillar.json");
    EXPECT_TRUE(selected(pillar, "Small pillar"));
    // A null result is the expected one here: the Tip button must be gone, not merely unselected.
    EXPECT_EQ(widget(pillar, "radio button", "Tip"), nullptr) << "no part row for the small pillar";
    window_test::expect_matches_stored(shot("shape-pillar"), "shape-pillar");
}

TEST(SupportEditorWindow, ThePaintCardAsksBeforeDroppingAGroupWithSupports) {
    window_test::Folder folder;
    const std::string d = folder.path().string() + "/";
    const fs::path shot = window_test::written_pictures() / "paint-drop.png";
    // The two New group clicks come before supports, so the job runs with the third group active
    // and its supports land there. click#3 then means the third group's own drop button, as the
    // same label appears once per group. Escape is pressed while the question is open, and the
    // drop is confirmed only after a snapshot has been taken in between.
    window_test::write_text(folder / "script.txt",
                            "sample \"Detail test\"\n"
                            "settle\n"
                            "key F\n"
                            "key 8\n"
                            "settle\n"
                            "click New group\n"
                            "settle\n"
                            "click New group\n"
                            "settle\n"
                            "supports\n"
                            "settle\n"
                            "state " + d + "grown.json\n"
                            "click#3 Drop this group\n"
                            "settle\n"
                            "state " + d + "asking.json\n"
                            "shot " + shot.string() + "\n"
                            "key Escape\n"
                            "settle\n"
                            "state " + d + "still.json\n"
                            "click Drop the group\n"
                            "settle\n"
                            "state " + d + "dropped.json\n");
    const auto ran =
        window_test::run({SHOT, "--size", "1280x800", "--script", (folder / "script.txt").string()}, folder.path());
    ASSERT_EQ(ran.status, 0) << ran.err;

    const json grown = read_json(folder / "grown.json");
    // Stops the test unless there are three groups, since reading element 2 of a shorter constant
    // array is undefined.
    ASSERT_EQ(grown["groups"].size(), 3U);
    EXPECT_EQ(grown["groups"][0]["name"], "Default");
    EXPECT_EQ(grown["groups"][1]["name"], "Group 2");
    EXPECT_EQ(grown["groups"][2]["name"], "Group 3");
    // Positions count from 0, so 2 is Group 3, the one made last.
    EXPECT_EQ(grown["active"], 2);
    const int placed = grown["models"][0]["supports_placed"].get<int>();
    // The number of supports is read from the run and not fixed here, so a change in how they are
    // placed does not break the test. It must be above zero, or there would be nothing for the
    // question to warn about; the status text is printed to help explain a failed job.
    ASSERT_GT(placed, 0) << grown["status"];
    EXPECT_GT(grown["models"][0]["supports_standing"].get<int>(), 0);

    // With 12 supports placed, the label has to read: Group 3 holds 12 supports, which go with it.
    // The whole text is matched, so the number in the question must agree with the number in the
    // model.
    const std::string question = "Group 3 holds " + std::to_string(placed) + " supports, which go with it.";
    const json asking = read_json(folder / "asking.json");
    EXPECT_NE(widget(asking, "label", question), nullptr) << asking["widgets"].dump();
    EXPECT_NE(widget(asking, "button", "Keep it"), nullptr);
    window_test::expect_matches_stored(shot, "paint-drop");

    const json still = read_json(folder / "still.json");
    EXPECT_NE(widget(still, "label", question), nullptr) << "Escape does not close the question";

    const json dropped = read_json(folder / "dropped.json");
    EXPECT_EQ(dropped["groups"].size(), 2U);
    // The active group was the one dropped, and the choice goes back to the first group, not to
    // Group 2 beside it.
    EXPECT_EQ(dropped["active"], 0);
    // The model itself stays in the list; only its supports went with the group, and the status
    // names the same number as the question did.
    EXPECT_EQ(dropped["models"][0]["supports_placed"], 0);
    EXPECT_EQ(dropped["status"], "Dropped Group 3 and " + std::to_string(placed) + " supports");
}

}  // namespace
