// The inspector in a real window: the Select card of the picked calibration tube and
// its place buttons; the Cut card with alignment pins beside the plane traced on the
// model, a cut and its undo; the Relief card with a picture chosen through the file
// dialog, its thumbnail, and the picture laid over the model. Each screenshot is
// compared with its stored picture.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "window_support.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Each test works in a Folder of its own: it writes a script there, runs the SHOT program on it
// with the tube open, and checks the results only after that program has ended. The state files
// are snapshots taken at chosen points of the script, so one run gives the before and after that
// the checks compare. Pictures go to the shared folder of written pictures instead, under a
// different name for each test.
const char* const SHOT = QUORVEL_GUI_SHOT;

using window_test::read_json;

using window_test::tube;

using window_test::widget;

TEST(InspectorWindow, TheSelectCardOfThePickedTubeAndItsPlaceButtons) {
    window_test::Folder folder;
    const std::string d = folder.path().string() + "/";
    const fs::path shot = window_test::written_pictures() / "inspector-select.png";
    // State and picture are both taken before the click on Scale to fit, so they show the same
    // untouched tube, and picked.json serves as the baseline for the undo count below.
    window_test::write_text(folder / "script.txt",
                            "settle\n"
                            "key F\n"
                            "key Ctrl+A\n"
                            "settle\n"
                            "state " + d + "picked.json\n"
                            "shot " + shot.string() + "\n"
                            "click Scale to fit\n"
                            "settle\n"
                            "state " + d + "fitted.json\n");
    const auto ran = window_test::run(
        {SHOT, "--size", "1280x800", "--script", (folder / "script.txt").string(), "--open", tube()}, folder.path());
    // A failed run has to end the test here, because the state files read next may not have been
    // written.
    ASSERT_EQ(ran.status, 0) << ran.err;

    const json picked = read_json(folder / "picked.json");
    // The size is asserted before models[0] is read, since indexing a const JSON array past its
    // end is undefined.
    ASSERT_EQ(picked["models"].size(), 1U);
    EXPECT_EQ(picked["inspector"]["title"], "Select");
    EXPECT_EQ(picked["inspector"]["summary"], picked["models"][0]["name"]) << "one picked model: its name";
    for (const char* block : {"Move", "Rotation", "Scale", "Place", "Mirror"}) {
        EXPECT_NE(widget(picked, "collapsible header", block), nullptr) << block;
    }
    window_test::expect_matches_stored(shot, "inspector-select");

    // Scale to fit grows the tube until it meets the build volume and stands it on the plate.
    const json fitted = read_json(folder / "fitted.json");
    const json& m = fitted["models"][0];
    // The x scale stands for the whole factor; comparing y and z with it shows that the tube grew
    // evenly and kept its proportions.
    const float factor = m["scale"][0].get<float>();
    EXPECT_GT(factor, 1.0F);
    EXPECT_FLOAT_EQ(m["scale"][1].get<float>(), factor);
    EXPECT_FLOAT_EQ(m["scale"][2].get<float>(), factor);
    EXPECT_NEAR(m["min"][2].get<float>(), 0.0F, 1e-3F) << "set on the plate";
    const auto& volume = fitted["document"]["plate_mm"];
    // With one factor for three axes, the side that reaches its limit first stops the growth, so a
    // single match is enough. For example, a 20 × 20 × 50 model in a 200 × 100 × 200 volume could
    // grow 10, 5 or 4 times; 4 wins, and only its height meets the volume.
    bool touches = false;
    for (int k = 0; k < 3; ++k) {
        const float extent = m["max"][k].get<float>() - m["min"][k].get<float>();
        touches = touches || std::abs(extent - volume[k].get<float>()) < 0.01F;
    }
    EXPECT_TRUE(touches) << "one side meets the build volume";
    // Scaling and setting down on the plate must together add a single undo step.
    EXPECT_EQ(fitted["document"]["undo"].get<int>(), picked["document"]["undo"].get<int>() + 1);
}

TEST(InspectorWindow, TheCutCardWithPinsBesideThePlaneAndACutThatUndoes) {
    window_test::Folder folder;
    const std::string d = folder.path().string() + "/";
    const fs::path shot = window_test::written_pictures() / "inspector-cut.png";
    // pins.json is written before the cut, so it also holds the name that the undone state must
    // bring back.
    window_test::write_text(folder / "script.txt",
                            "settle\n"
                            "key F\n"
                            "key Ctrl+A\n"
                            "key 5\n"
                            "settle\n"
                            "click Alignment pins\n"
                            "settle\n"
                            "state " + d + "pins.json\n"
                            "shot " + shot.string() + "\n"
                            "click#2 Cut\n"
                            "settle\n"
                            "state " + d + "cut.json\n"
                            "key Ctrl+Z\n"
                            "settle\n"
                            "state " + d + "undone.json\n");
    const auto ran = window_test::run(
        {SHOT, "--size", "1280x800", "--script", (folder / "script.txt").string(), "--open", tube()}, folder.path());
    ASSERT_EQ(ran.status, 0) << ran.err;

    const json pins = read_json(folder / "pins.json");
    EXPECT_EQ(pins["inspector"]["title"], "Cut");
    EXPECT_TRUE(pins["inspector"]["summary"].is_null());
    const json* pins_switch = widget(pins, "check box", "Alignment pins");
    ASSERT_NE(pins_switch, nullptr);
    EXPECT_NE(widget(pins, "value field", "Pins"), nullptr) << "the pin rows show once the switch is on";
    window_test::expect_matches_stored(shot, "inspector-cut");

    const json cut = read_json(folder / "cut.json");
    // The tube has become two models; if not, the status text printed here may tell why.
    ASSERT_EQ(cut["models"].size(), 2U) << cut["status"];
    const std::string status = cut["status"];
    EXPECT_NE(status.find("Cut "), std::string::npos) << status;
    const json undone = read_json(folder / "undone.json");
    // One model again means that the undo took away both pieces and not just one of them.
    ASSERT_EQ(undone["models"].size(), 1U);
    EXPECT_EQ(undone["models"][0]["name"], pins["models"][0]["name"]);
}

TEST(InspectorWindow, TheReliefCardShowsTheChosenPicturesThumbnail) {
    window_test::Folder folder;
    const std::string d = folder.path().string() + "/";
    // Stripes, dark and light, 96 × 64.
    window_test::Picture stripes;
    stripes.width = 96;
    stripes.height = 64;
    // Four bytes per pixel, 24576 in all; the buffer needs its full size before the loop takes
    // pointers into it.
    stripes.rgba.resize(96 * 64 * 4);
    for (unsigned y = 0; y < 64; ++y) {
        for (unsigned x = 0; x < 96; ++x) {
            // Integer division makes stripes 8 pixels wide: x 0 to 7 gives 0 and is light, x 8 to
            // 15 gives 1 and is dark, up to the twelfth stripe at x 88 to 95, which is dark.
            const std::uint8_t v = ((x / 8) % 2 == 0) ? 255 : 0;
            // Rows lie one after another without padding: x 2, y 1 is pixel 98 and starts at byte
            // 392.
            std::uint8_t* p = &stripes.rgba[(y * 96 + x) * 4];
            p[0] = p[1] = p[2] = v;
            p[3] = 255;
        }
    }
    ASSERT_TRUE(window_test::write_png(folder / "stripes.png", stripes));
    const fs::path shot = window_test::written_pictures() / "inspector-relief.png";
    // The answer line comes before the click that opens the file dialog, so the path is already
    // there when the dialog asks for it.
    window_test::write_text(folder / "script.txt",
                            "settle\n"
                            "key F\n"
                            "key 6\n"
                            "settle\n"
                            "answer " + (folder / "stripes.png").string() + "\n"
                            "click Choose a picture\n"
                            "settle\n"
                            "state " + d + "chosen.json\n"
                            "shot " + shot.string() + "\n");
    const auto ran = window_test::run(
        {SHOT, "--size", "1280x800", "--script", (folder / "script.txt").string(), "--open", tube()}, folder.path());
    ASSERT_EQ(ran.status, 0) << ran.err;

    const json chosen = read_json(folder / "chosen.json");
    EXPECT_EQ(chosen["inspector"]["title"], "Relief");
    // The button read "Choose a picture" when the script clicked it; the new label shows that the
    // card now holds one.
    EXPECT_NE(widget(chosen, "button", "Choose another"), nullptr);
    // The size in the label is that of the stripes made above, so changing their width or height
    // means changing this text too.
    EXPECT_NE(widget(chosen, "label", "96 × 64 px"), nullptr) << chosen["widgets"].dump();
    EXPECT_NE(widget(chosen, "button", "Press it in"), nullptr);
    window_test::expect_matches_stored(shot, "inspector-relief");
}

}  // namespace
