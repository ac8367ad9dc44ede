// The layer preview in a real window: with the Check tool chosen the shown plate is cut
// into its layers and measured in the background; a new layer height cuts it again. The
// calibration tube's sliced file, written by the program itself, opens beside the
// model at a middle layer; a live plate with a floating block shows the block's first
// layer as an island in red with a risk ring.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "model_files.hpp"
#include "window_support.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using quorvel_app::testing::box_stl;

json read_json(const fs::path& path) { return json::parse(window_test::read_text(path)); }

fs::path pictures() { return window_test::written_pictures(); }

// The picture at `path` halved on both axes (each pixel the mean of its 2 x 2 block),
// written over it: the stored pictures stay small.
void halve(const fs::path& path) {
    const auto full = window_test::read_png(path);
    ASSERT_TRUE(full.has_value()) << path;
    window_test::Picture half{.width = full->width / 2, .height = full->height / 2, .rgba = {}};
    half.rgba.resize(std::size_t{half.width} * half.height * 4);
    for (std::uint32_t y = 0; y < half.height; ++y) {
        for (std::uint32_t x = 0; x < half.width; ++x) {
            for (int c = 0; c < 4; ++c) {
                unsigned sum = 0;
                for (std::uint32_t dy = 0; dy < 2; ++dy) {
                    for (std::uint32_t dx = 0; dx < 2; ++dx) {
                        sum += full->rgba[((std::size_t{2 * y + dy} * full->width) + 2 * x + dx) * 4 + c];
                    }
                }
                half.rgba[(std::size_t{y} * half.width + x) * 4 + c] = static_cast<std::uint8_t>((sum + 2) / 4);
            }
        }
    }
    ASSERT_TRUE(window_test::write_png(path, half));
}

// A binary STL of several closed boxes in one mesh (zero header and normals).
std::string boxes_stl(const std::vector<std::pair<quorvel_app::testing::Vec3, quorvel_app::testing::Vec3>>& boxes) {
    std::vector<core_geometry::mesh::Mesh> meshes;
    std::uint32_t count = 0;
    for (const auto& [low, high] : boxes) {
        meshes.push_back(quorvel_app::testing::box_mesh(low, high));
        count += static_cast<std::uint32_t>(meshes.back().triangles.size());
    }
    std::string out(80, '\0');
    out.append(reinterpret_cast<const char*>(&count), 4);
    for (const auto& mesh : meshes) {
        for (const auto& t : mesh.triangles) {
            const float normal[3] = {0, 0, 0};
            out.append(reinterpret_cast<const char*>(normal), sizeof normal);
            for (const auto i : t) {
                const auto& p = mesh.positions[i];
                const float xyz[3] = {p.x, p.y, p.z};
                out.append(reinterpret_cast<const char*>(xyz), sizeof xyz);
            }
            out.append(2, '\0');
        }
    }
    return out;
}

// The colour of a pixel of a picture.
std::array<int, 3> pixel(const window_test::Picture& p, std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (std::size_t{y} * p.width + x) * 4;
    return {p.rgba[i], p.rgba[i + 1], p.rgba[i + 2]};
}

// How many pixels of the picture are within 12 of `rgb` on every channel.
std::size_t count_near(const window_test::Picture& p, std::array<int, 3> rgb) {
    std::size_t n = 0;
    for (std::uint32_t y = 0; y < p.height; ++y) {
        for (std::uint32_t x = 0; x < p.width; ++x) {
            const auto c = pixel(p, x, y);
            if (std::abs(c[0] - rgb[0]) <= 12 && std::abs(c[1] - rgb[1]) <= 12 && std::abs(c[2] - rgb[2]) <= 12) ++n;
        }
    }
    return n;
}

TEST(PreviewWindow, TheCheckToolCutsAndMeasuresThePlateAgainWhenTheLayerHeightChanges) {
    window_test::Folder folder;
    const std::string d = folder.path().string() + "/";
    window_test::write_text(folder / "box.stl", box_stl({0, 0, 0}, {20, 20, 10}));
    const fs::path resin = fs::path(QUORVEL_SOURCE_DIR) / "samples/resin-standard-grey.toml";
    window_test::write_text(folder / "script.txt",
                            "printer elegoo-saturn-4\n"
                            "resin \"" + resin.string() + "\"\n"
                            "layer-height 0.5\n"
                            "drop " + d + "box.stl\n"
                            "settle\n"
                            "state " + d + "before.json\n"
                            "key 0\n"
                            "settle\n"
                            "state " + d + "cut.json\n"
                            "layer-height 0.25\n"
                            "settle\n"
                            "state " + d + "again.json\n");
    const auto ran =
        window_test::run({QUORVEL_GUI_SHOT, "--size", "1280x800", "--script", (folder / "script.txt").string()},
                         folder.path());
    ASSERT_EQ(ran.status, 0) << ran.err;

    // Nothing is cut while the plate is only looked at.
    EXPECT_EQ(read_json(folder / "before.json")["preview"]["source"], "none");

    // A 10 mm box in layers of 0.5 mm, then of 0.25 mm: each cut measured, nothing left running.
    for (const auto& [file, layers] : {std::pair{"cut.json", 20}, std::pair{"again.json", 40}}) {
        SCOPED_TRACE(file);
        const json state = read_json(folder / file);
        EXPECT_EQ(state["tool"], "Check");
        const json& p = state["preview"];
        EXPECT_EQ(p["source"], "live");
        EXPECT_EQ(p["layers"], layers);
        EXPECT_FALSE(p["cutting"].get<bool>());
        EXPECT_FALSE(p["measuring"].get<bool>());
        EXPECT_TRUE(p["measured"].get<bool>());
        EXPECT_FALSE(state["status"].get<std::string>().starts_with("cannot")) << state["status"];
    }
}

TEST(PreviewWindow, TheTubesSlicedFileOpensBesideTheModelAtAMiddleLayer) {
    window_test::Folder folder;
    const std::string d = folder.path().string() + "/";
    const fs::path resin = fs::path(QUORVEL_SOURCE_DIR) / "samples/resin-standard-grey.toml";
    const fs::path tube = fs::path(QUORVEL_SOURCE_DIR) / "samples/calibration-tube.stl";
    const fs::path shot = pictures() / "preview-file.png";
    // The program centres the tube on the printer's plate and slices it in 0.25 mm layers,
    // then opens the file it wrote with the section at 7.5 mm: the layer topping nearest
    // it is current. Fifteen notches of scroll over the tube (the mask's centre) zoom the
    // mask e^3 times, close enough for full detail.
    window_test::write_text(folder / "script.txt",
                            "printer elegoo-saturn-4\n"
                            "resin \"" + resin.string() + "\"\n"
                            "layer-height 0.25\n"
                            "arrange 5\n"
                            "key F\n"
                            "settle\n"
                            "slice " + d + "tube.goo\n"
                            "settle\n"
                            "state " + d + "sliced.json\n"
                            "section 7.5\n"
                            "drop " + d + "tube.goo\n"
                            "settle\n"
                            "scroll 784 421 15\n"
                            "settle\n"
                            "state " + d + "opened.json\n"
                            "shot " + shot.string() + "\n");
    const auto ran = window_test::run({QUORVEL_GUI_SHOT, "--size", "1280x800", "--script",
                                       (folder / "script.txt").string(), "--open", tube.string()},
                                      folder.path());
    ASSERT_EQ(ran.status, 0) << ran.err;
    ASSERT_TRUE(fs::exists(folder / "tube.goo")) << read_json(folder / "sliced.json")["statuses"];

    const json state = read_json(folder / "opened.json");
    EXPECT_EQ(state["view"], 1);  // the layer beside the model
    const json& p = state["preview"];
    EXPECT_EQ(p["source"], "file");
    EXPECT_EQ(p["name"], d + "tube.goo");
    EXPECT_EQ(p["layers"], 60);
    EXPECT_EQ(p["current"], 29);  // layer 29 tops 7.5 mm
    EXPECT_FALSE(p["cutting"].get<bool>());
    EXPECT_TRUE(state["statuses"].dump().find("Opened " + d + "tube.goo") != std::string::npos) << state["statuses"];
    bool header = false;
    for (const auto& w : state["widgets"]) header = header || w["label"] == "Layer mask   1 : 1   x20.1   double-click to fit";
    EXPECT_TRUE(header) << state["widgets"].dump();

    halve(shot);
    window_test::expect_matches_stored(shot, "preview-file", 640, 400);
}

TEST(PreviewWindow, ALivePlatesFloatingBlockShowsItsIslandInRedWithARing) {
    window_test::Folder folder;
    const std::string d = folder.path().string() + "/";
    const fs::path resin = fs::path(QUORVEL_SOURCE_DIR) / "samples/resin-standard-grey.toml";
    const fs::path shot = pictures() / "preview-island.png";
    // One model: a slab on the plate and, beside it, a small block from 4 mm up with
    // nothing under it. Layers of 0.5 mm: layer 8 (4 to 4.5 mm) is the block's first.
    window_test::write_text(folder / "floating.stl", boxes_stl({{{0, 0, 0}, {12, 12, 2}}, {{16, 9, 4}, {17.5F, 10.5F, 8}}}));
    window_test::write_text(folder / "script.txt",
                            "printer elegoo-saturn-4\n"
                            "resin \"" + resin.string() + "\"\n"
                            "layer-height 0.5\n"
                            "drop " + d + "floating.stl\n"
                            "settle\n"
                            "section 4.4\n"
                            "key M\n"
                            "key M\n"
                            "settle\n"
                            "scroll 502 422 4\n"
                            "settle\n"
                            "state " + d + "island.json\n"
                            "shot " + shot.string() + "\n");
    const auto ran = window_test::run({QUORVEL_GUI_SHOT, "--size", "1280x800", "--script",
                                       (folder / "script.txt").string()},
                                      folder.path());
    ASSERT_EQ(ran.status, 0) << ran.err;

    const json state = read_json(folder / "island.json");
    EXPECT_EQ(state["view"], 2);  // the layer mask alone
    const json& p = state["preview"];
    EXPECT_EQ(p["source"], "live");
    EXPECT_EQ(p["name"], nullptr);
    EXPECT_EQ(p["layers"], 16);
    EXPECT_EQ(p["current"], 8);
    EXPECT_TRUE(p["measured"].get<bool>());
    EXPECT_FALSE(state["status"].get<std::string>().starts_with("cannot")) << state["status"];

    const auto picture = window_test::read_png(shot);
    ASSERT_TRUE(picture.has_value());
    // The island's pixels in red; the ring's 2-point outline in the same red, its fill
    // at 18 %.
    EXPECT_GT(count_near(*picture, {239, 91, 75}), 200U);
    EXPECT_GT(count_near(*picture, {43, 16, 14}) + count_near(*picture, {53, 29, 27}), 50U);

    halve(shot);
    window_test::expect_matches_stored(shot, "preview-island", 640, 400);
}

}  // namespace
