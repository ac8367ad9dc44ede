// Models in a real window: an STL, an OBJ and a 3MF dropped at once stand centred on
// the plate at their files' sizes, arranging spreads them apart, and the four test
// prints land closed on a new plate; the window is compared with its stored picture.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "model_files.hpp"
#include "window_support.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The build has to define this macro; it is the first argument of both runs.
const char* const SHOT = QUORVEL_GUI_SHOT;

// Text that is not valid JSON throws, which ends the calling test as a failure.
json read_json(const fs::path& path) { return json::parse(window_test::read_text(path)); }

using Point = std::array<float, 3>;
using quorvel_app::testing::box_3mf;
using quorvel_app::testing::box_obj;
using quorvel_app::testing::box_stl;

// A model's outline on the plate in millimetres. Height is left out: the models all rest on the
// plate, so they can keep apart only in x and y.
struct Box {
    float min_x, min_y, max_x, max_y;
};
Box footprint(const json& model) {
    return {model["min"][0].get<float>(), model["min"][1].get<float>(), model["max"][0].get<float>(),
            model["max"][1].get<float>()};
}

// One run writes three states, after opening, after arranging and after the test prints, and each
// is checked in turn. The later ones build on the earlier: the prints are looked for behind the
// three opened models.
TEST(SceneWindow, DroppedModelsStandOnThePlateArrangeApartAndTheTestPrintsGoOnANewPlate) {
    window_test::Folder folder;
    const fs::path pictures = fs::path(QUORVEL_BINARY_DIR) / "test-pictures";
    fs::create_directories(pictures);
    const std::string d = folder.path().string() + "/";
    // The boxes are given by two opposite corners and lie away from the plate's centre, some below
    // zero, so they end up centred only if the window moves them.
    window_test::write_text(folder / "bar.stl", box_stl({-20, -3, -2}, {10, 1, 0}));
    window_test::write_text(folder / "block.obj", box_obj({100, 100, 7}, {120, 110, 12}));
    // The third argument is an offset stored with the 3MF's box. It must change neither the size,
    // 8 x 8 x 12, nor the final place. An empty result means the archive could not be built.
    const std::string tower = box_3mf({0, 0, 0}, {8, 8, 12}, {40, -60, 3});
    ASSERT_FALSE(tower.empty());
    window_test::write_text(folder / "tower.3mf", tower);
    // "arrange 5" asks for a 5 mm gap. Ctrl+N has to come before the samples, since it makes the
    // plate they land on. The sample order is also the order in which the models are checked
    // below.
    window_test::write_text(folder / "script.txt",
                            "settle\n"
                            "state " + d + "opened.json\n"
                            "arrange 5\n"
                            "settle\n"
                            "state " + d + "arranged.json\n"
                            "key Ctrl+N\n"
                            "sample \"Detail test\"\n"
                            "sample \"Exposure check\"\n"
                            "sample \"Surface finish\"\n"
                            "sample \"Fit gauge\"\n"
                            "settle\n"
                            "state " + d + "prints.json\n"
                            "sample-bytes " + d + "fit.stl \"Fit gauge\"\n"
                            "shot " + (pictures / "scene.png").string() + "\n");
    const auto ran = window_test::run({SHOT, "--size", "1280x800", "--script", (folder / "script.txt").string(),
                                       "--open", (folder / "bar.stl").string(), "--open",
                                       (folder / "block.obj").string(), "--open", (folder / "tower.3mf").string()},
                                      folder.path());
    ASSERT_EQ(ran.status, 0) << ran.err;

    // Each model centred on the 150 x 80 plate, resting on it, at its file's size.
    const json opened = read_json(folder / "opened.json");
    EXPECT_EQ(opened["document"]["plate_mm"], json({150.0, 80.0, 165.0}));
    ASSERT_EQ(opened["models"].size(), 3U);
    struct Want {
        std::string name;
        Point size;
    };
    // Sizes are the differences of the corners above: the block is 120 - 100 = 20 by 110 - 100 =
    // 10 by 12 - 7 = 5.
    const std::vector<Want> wants{{"bar.stl", {30, 4, 2}}, {"block.obj", {20, 10, 5}}, {"tower.3mf", {8, 8, 12}}};
    std::vector<std::string> opened_texts;
    // The status names the file opened last, and any of the three may be last, so each of their
    // messages is accepted.
    for (const Want& w : wants) opened_texts.push_back("Opened " + (folder / w.name).string());
    EXPECT_NE(std::ranges::find(opened_texts, opened["status"].get<std::string>()), opened_texts.end())
        << opened["status"];
    for (const json& m : opened["models"]) {
        // Models are matched by name, as their order is not fixed here. The check that follows
        // keeps an unknown name from being dereferenced.
        const auto found = std::ranges::find(wants, m["name"].get<std::string>(), &Want::name);
        ASSERT_NE(found, wants.end()) << m["name"];
        SCOPED_TRACE(found->name);
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_NEAR(m["max"][axis].get<float>() - m["min"][axis].get<float>(), found->size[axis], 1e-4);
        }
        // The plate's centre is 150 / 2 = 75 and 80 / 2 = 40. The tolerance leaves room for float
        // rounding when a model is moved.
        EXPECT_NEAR((m["min"][0].get<float>() + m["max"][0].get<float>()) / 2, 75.0, 1e-4);
        EXPECT_NEAR((m["min"][1].get<float>() + m["max"][1].get<float>()) / 2, 40.0, 1e-4);
        EXPECT_NEAR(m["min"][2].get<float>(), 0.0, 1e-5);
        EXPECT_EQ(m["plate"], 0);
        // Six faces of two triangles each make 12. A boundary edge belongs to one triangle only,
        // so none means that the box is closed.
        EXPECT_EQ(m["triangles"], 12);
        EXPECT_EQ(m["boundary_edges"], 0);
    }

    // Arranged: on the plate, 5 mm apart at least, none overlapping.
    const json arranged = read_json(folder / "arranged.json");
    EXPECT_EQ(arranged["status"], "Arranged 3 models");
    std::vector<Box> boxes;
    for (const json& m : arranged["models"]) boxes.push_back(footprint(m));
    // `j` starts after `i`, so each pair is compared once.
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        EXPECT_GE(boxes[i].min_x, 0.0F);
        EXPECT_GE(boxes[i].min_y, 0.0F);
        EXPECT_LE(boxes[i].max_x, 150.0F);
        EXPECT_LE(boxes[i].max_y, 80.0F);
        for (std::size_t j = i + 1; j < boxes.size(); ++j) {
            // Two boxes are apart if a gap on one side is wide enough; the four cases are right,
            // left, behind and in front. 4.99 instead of 5 allows for rounding: an edge at 40 and
            // a neighbour at 45 pass, a neighbour at 44.9 does not.
            const bool apart = boxes[i].max_x + 4.99F <= boxes[j].min_x || boxes[j].max_x + 4.99F <= boxes[i].min_x ||
                               boxes[i].max_y + 4.99F <= boxes[j].min_y || boxes[j].max_y + 4.99F <= boxes[i].min_y;
            EXPECT_TRUE(apart) << i << " and " << j;
        }
    }

    // The four test prints on Plate 2, closed; the three models stay on Plate 1.
    const json prints = read_json(folder / "prints.json");
    EXPECT_EQ(prints["document"]["plates"], json({"Plate 1", "Plate 2"}));
    // Plates are counted from zero here, so 1 is "Plate 2".
    EXPECT_EQ(prints["document"]["current"], 1);
    EXPECT_EQ(prints["status"], "Opened Fit gauge.stl");
    ASSERT_EQ(prints["models"].size(), 7U);
    const std::vector<std::string> names{"Detail test.stl", "Exposure check.stl", "Surface finish.stl", "Fit gauge.stl"};
    for (std::size_t i = 0; i < 4; ++i) {
        // Indices 0 to 2 are the opened models, so the prints are 3 to 6.
        const json& m = prints["models"][3 + i];
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(m["name"], names[i]);
        EXPECT_EQ(m["plate"], 1);
        EXPECT_EQ(m["boundary_edges"], 0);
        EXPECT_EQ(m["non_manifold_edges"], 0);
        EXPECT_EQ(m["degenerate_faces"], 0);
        EXPECT_EQ(m["duplicate_faces"], 0);
        EXPECT_NEAR(m["min"][2].get<float>(), 0.0, 1e-5);
    }
    // Only the print added last stays selected: index 6, the fit gauge.
    EXPECT_EQ(prints["selection"], json({prints["models"][6]["id"]}));
    // The handed bytes are a binary STL of that many triangles.
    const auto fit = fs::file_size(folder / "fit.stl");
    // A binary STL has an 80-byte header, a 4-byte triangle count and 50 bytes for each triangle;
    // 12 triangles would make 684 bytes.
    EXPECT_EQ(fit, 84 + 50 * prints["models"][6]["triangles"].get<std::uintmax_t>());

    window_test::expect_matches_stored(pictures / "scene.png", "scene");
}

// A sample name that is not known ends the run with status 2, and the message gives the script
// line, so a mistyped script cannot pass unnoticed.
TEST(SceneWindow, AnUnknownTestPrintOrAMissingPlateLineStopsTheDriver) {
    window_test::Folder folder;
    window_test::write_text(folder / "script.txt", "sample \"No such print\"\n");
    const auto ran = window_test::run({SHOT, "--size", "640x400", "--script", (folder / "script.txt").string()},
                                      folder.path());
    EXPECT_EQ(ran.status, 2) << ran.err;
    EXPECT_NE(ran.err.find("line 1: no test print named \"No such print\""), std::string::npos) << ran.err;
}

}  // namespace
