// What the program says of the plate against what it prints, in a real window: the
// tube's height and layer count, turned and lifted 5 mm on grown supports, then on a
// raft, read against the files the same plate slices into, and growing them again
// after the raft is on; a model three times the plate said in words on the stage with
// Slice turned off; the supports that found no room marked on the model and framed by
// a click on their line.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <string>

#include "core_pipeline/read.hpp"
#include "model_files.hpp"
#include "window_support.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const char* const SHOT = QUORVEL_GUI_SHOT;

// The plate card's value of the row `label`, or "" when there is none.
std::string row_of(const json& state, const std::string& label) {
    for (const json& row : state["plate_card"]["rows"]) {
        if (row[0] == label) return row[1];
    }
    return {};
}

std::uint32_t layers_in(const fs::path& path) {
    auto opened = core_pipeline::read::open_file(path);
    EXPECT_TRUE(opened.has_value()) << path;
    return opened ? opened->file().layer_count() : 0;
}

bool said(const json& state, const std::string& start) {
    for (const json& s : state["statuses"]) {
        if (s.get<std::string>().starts_with(start)) return true;
    }
    return false;
}

TEST(PlateReadingsWindow, TheTubeOnSupportsAndOnARaftReadsTheLayersOfItsFiles) {
    window_test::Folder folder;
    const std::string d = folder.path().string() + "/";
    const fs::path resin = fs::path(QUORVEL_SOURCE_DIR) / "samples/resin-standard-grey.toml";
    window_test::write_text(folder / "script.txt",
                            "printer elegoo-saturn-4\n"
                            "resin \"" + resin.string() + "\"\n"
                            "layer-height 0.25\n"
                            "settle\n"
                            "orient\n"
                            "settle\n"
                            "supports\n"
                            "settle\n"
                            "state " + d + "supports.json\n"
                            "slice " + d + "supports.goo\n"
                            "settle\n"
                            "tool Shape\n"
                            "settle\n"
                            "click Raft\n"
                            "settle\n"
                            "click Raft under the feet\n"
                            "settle\n"
                            "supports\n"
                            "settle\n"
                            "state " + d + "raft.json\n"
                            "slice " + d + "raft.goo\n"
                            "settle\n"
                            "state " + d + "sliced.json\n");
    const auto ran = window_test::run(
        {SHOT, "--size", "1280x800", "--script", (folder / "script.txt").string(), "--open", window_test::tube()},
        folder.path());
    ASSERT_EQ(ran.status, 0) << ran.err;
    ASSERT_TRUE(fs::exists(folder / "raft.goo")) << window_test::read_json(folder / "sliced.json")["statuses"];

    const json on_supports = window_test::read_json(folder / "supports.json");
    const json on_raft = window_test::read_json(folder / "raft.json");
    ASSERT_GT(on_supports["models"][0]["supports_standing"].get<int>(), 0);
    ASSERT_GT(on_raft["models"][0]["support_raise"].get<float>(), 0.0F) << "the raft raises the tube";
    for (const auto& [state, file] : {std::pair{&on_supports, "supports.goo"}, std::pair{&on_raft, "raft.goo"}}) {
        SCOPED_TRACE(file);
        const std::uint32_t layers = layers_in(folder / file);
        // The turned tube alone is under 25 mm: 100 layers; the file holds the 5 mm of
        // supports under it, and the raft, too.
        EXPECT_GT(layers, 100U);
        EXPECT_EQ(row_of(*state, "Layers"), std::to_string(layers));
        // The top of the highest part, which the last layer covers.
        const float height = std::stof(row_of(*state, "Height"));
        EXPECT_LE(height, static_cast<float>(layers) * 0.25F + 0.05F);
        EXPECT_GT(height, static_cast<float>(layers - 1) * 0.25F);
    }
    // Growing again with the raft on says what it grew, not that nothing needs holding up.
    EXPECT_FALSE(said(on_raft, "Nothing on the plate needs holding up")) << on_raft["statuses"];
    EXPECT_TRUE(said(on_raft, "Grew the ") || said(on_raft, "Placed ")) << on_raft["statuses"];
}

TEST(PlateReadingsWindow, AModelThreeTimesThePlateIsSaidOnTheStageAndSliceIsOff) {
    window_test::Folder folder;
    const std::string d = folder.path().string() + "/";
    const fs::path shot = window_test::written_pictures() / "too-large.png";
    window_test::write_text(folder / "Head.stl", quorvel_app::testing::box_stl({0, 0, 0}, {216, 362, 80}));
    window_test::write_text(folder / "script.txt",
                            "printer elegoo-saturn-4\n"
                            "drop " + d + "Head.stl\n"
                            "settle\n"
                            "key F\n"
                            "settle\n"
                            "state " + d + "large.json\n"
                            "shot " + shot.string() + "\n");
    const auto ran =
        window_test::run({SHOT, "--size", "1280x800", "--script", (folder / "script.txt").string()}, folder.path());
    ASSERT_EQ(ran.status, 0) << ran.err;

    const json state = window_test::read_json(folder / "large.json");
    const std::string text = "Head is 216 × 362 mm, larger than the Saturn 4's 218.9 × 122.9 mm plate: scale it or "
                             "choose another printer";
    bool on_stage = false;
    for (const json& card : state["notices"]) on_stage = on_stage || (card["kind"] == "too large" && card["text"] == text);
    EXPECT_TRUE(on_stage) << state["notices"];
    EXPECT_EQ(state["plate_card"]["slice"]["enabled"], false);
    EXPECT_EQ(state["plate_card"]["slice"]["hover"], text);
    window_test::expect_matches_stored(shot, "too-large");
}

TEST(PlateReadingsWindow, SupportsWithNoRoomAreMarkedAndAClickOnTheirLineFramesThem) {
    window_test::Folder folder;
    const std::string d = folder.path().string() + "/";
    const fs::path shot = window_test::written_pictures() / "no-room.png";
    // The built-in detail test: two of the supports its ledges ask for find no room.
    const std::string grow = "printer elegoo-saturn-4\n"
                             "sample \"Detail test\"\n"
                             "settle\n"
                             "key F\n"
                             "supports\n"
                             "settle\n"
                             "tool Supports\n"
                             "settle\n"
                             "state " + d + "grown.json\n";
    // First the counts, which name the line; then the same road with a click on it.
    window_test::write_text(folder / "count.txt", grow);
    const auto counted =
        window_test::run({SHOT, "--size", "1280x800", "--script", (folder / "count.txt").string()}, folder.path());
    ASSERT_EQ(counted.status, 0) << counted.err;
    const json grown = window_test::read_json(folder / "grown.json");
    const int placed = grown["models"][0]["supports_placed"].get<int>();
    const int standing = grown["models"][0]["supports_standing"].get<int>();
    ASSERT_GT(standing, 0);
    ASSERT_LT(standing, placed) << "some have no room";
    const int missing = placed - standing;
    const std::string line = fmt::format("{} of {} supports {} no room to stand and {} not printed", missing, placed,
                                         missing == 1 ? "has" : "have", missing == 1 ? "is" : "are");
    ASSERT_NE(window_test::widget(grown, "button", line), nullptr) << grown["widgets"].dump();

    window_test::write_text(folder / "script.txt", grow + "click " + line + "\n" +
                                                       "settle\n"
                                                       "state " + d + "framed.json\n"
                                                       "shot " + shot.string() + "\n");
    const auto ran =
        window_test::run({SHOT, "--size", "1280x800", "--script", (folder / "script.txt").string()}, folder.path());
    ASSERT_EQ(ran.status, 0) << ran.err;
    // Framed: the marks of the contacts with no room, magenta on the model.
    window_test::expect_matches_stored(shot, "no-room");
    const json framed = window_test::read_json(folder / "framed.json");
    const json& before = grown["camera"];
    const json& after = framed["camera"];
    const auto& model = framed["models"][0];
    // Framed on contact points of the model: closer, and looking at a point within it.
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_GE(after["target"][axis].get<float>(), model["min"][axis].get<float>() - 0.5F) << axis;
        EXPECT_LE(after["target"][axis].get<float>(), model["max"][axis].get<float>() + 0.5F) << axis;
    }
    EXPECT_LT(after["distance"].get<float>(), before["distance"].get<float>());
}

}  // namespace
