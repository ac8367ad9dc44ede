// The 3D viewport in a real window: the calibration tube lit on the gridded plate with
// its contact shadow, the front word and the axis letters; a section cut at mid-height
// with its cap; a selected model beside a mirrored copy; a relief picture laid over a
// model; the F key framing and Ctrl+A selecting; a large model getting its lighter
// copies in the background. Each screenshot is compared with its stored picture.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "window_support.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const char* const SHOT = QUORVEL_GUI_SHOT;

json read_json(const fs::path& path) { return json::parse(window_test::read_text(path)); }

fs::path pictures() { return window_test::written_pictures(); }

std::string tube() { return (fs::path(QUORVEL_SOURCE_DIR) / "samples/calibration-tube.stl").string(); }

// A binary STL of a UV sphere of `rings` × `segments` quads (two triangles each) of
// radius `r` standing on z = 0.
std::string sphere_stl(int rings, int segments, float r) {
    std::vector<std::array<float, 3>> corners;
    const auto at = [&](int i, int j) {
        const double theta = M_PI * i / rings;
        const double phi = 2.0 * M_PI * j / segments;
        return std::array<float, 3>{static_cast<float>(r * std::sin(theta) * std::cos(phi)),
                                    static_cast<float>(r * std::sin(theta) * std::sin(phi)),
                                    static_cast<float>(r - r * std::cos(theta))};
    };
    std::string out(80, '\0');
    std::uint32_t count = 0;
    std::string body;
    const auto triangle = [&](std::array<float, 3> a, std::array<float, 3> b, std::array<float, 3> c) {
        char record[50] = {};
        std::memcpy(record + 12, a.data(), 12);
        std::memcpy(record + 24, b.data(), 12);
        std::memcpy(record + 36, c.data(), 12);
        body.append(record, sizeof record);
        ++count;
    };
    for (int i = 0; i < rings; ++i) {
        for (int j = 0; j < segments; ++j) {
            const auto a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
            if (i + 1 < rings) triangle(a, b, c);
            if (i > 0) triangle(a, c, d);
        }
    }
    char n[4];
    std::memcpy(n, &count, 4);
    out.append(n, 4);
    return out + body;
}

// A binary STL of a wedge: the right triangle (0, 0), (30, 0), (0, 12) raised 10 mm,
// wound outward. Mirrored across x it is a different shape.
std::string wedge_stl() {
    using P = std::array<float, 3>;
    const P a0{0, 0, 0}, b0{30, 0, 0}, c0{0, 12, 0}, a1{0, 0, 10}, b1{30, 0, 10}, c1{0, 12, 10};
    const std::vector<std::array<P, 3>> faces{{a0, c0, b0}, {a1, b1, c1}, {a0, b0, b1}, {a0, b1, a1},
                                              {b0, c0, c1}, {b0, c1, b1}, {c0, a0, a1}, {c0, a1, c1}};
    std::string out(80, '\0');
    const auto count = static_cast<std::uint32_t>(faces.size());
    char n[4];
    std::memcpy(n, &count, 4);
    out.append(n, 4);
    for (const auto& f : faces) {
        char record[50] = {};
        for (int k = 0; k < 3; ++k) std::memcpy(record + 12 + 12 * k, f[k].data(), 12);
        out.append(record, sizeof record);
    }
    return out;
}

// The colour of the picture's pixel (x, y).
std::array<int, 3> pixel(const window_test::Picture& p, unsigned x, unsigned y) {
    const std::size_t i = (std::size_t{y} * p.width + x) * 4;
    return {p.rgba[i], p.rgba[i + 1], p.rgba[i + 2]};
}

TEST(ViewportWindow, TheCalibrationTubeIsLitOnTheGriddedPlateAndFramedAndSelected) {
    window_test::Folder folder;
    const std::string d = folder.path().string() + "/";
    const fs::path framed = pictures() / "viewport-tube.png";
    const fs::path selected = pictures() / "viewport-selected.png";
    window_test::write_text(folder / "script.txt",
                            "settle\n"
                            "key Escape\n"
                            "key F\n"
                            "settle\n"
                            "state " + d + "framed.json\n"
                            "shot " + framed.string() + "\n"
                            "key Ctrl+A\n"
                            "settle\n"
                            "state " + d + "selected.json\n"
                            "shot " + selected.string() + "\n");
    const auto ran = window_test::run(
        {SHOT, "--size", "1280x800", "--script", (folder / "script.txt").string(), "--open", tube()}, folder.path());
    ASSERT_EQ(ran.status, 0) << ran.err;

    const json state = read_json(folder / "framed.json");
    ASSERT_EQ(state["models"].size(), 1U);
    // Framing: the target is the middle of the tube's bounds.
    const json& model = state["models"][0];
    for (int k = 0; k < 3; ++k) {
        const float middle = (model["min"][k].get<float>() + model["max"][k].get<float>()) / 2.0F;
        EXPECT_NEAR(state["camera"]["target"][k].get<float>(), middle, 1e-3F) << k;
    }
    EXPECT_FALSE(state["camera"]["orthographic"].get<bool>());
    ASSERT_TRUE(state["stage"].is_array());
    EXPECT_GT(state["viewport"]["draws"].get<int>(), 0);
    window_test::expect_matches_stored(framed, "viewport-tube");

    // Ctrl+A selects it: the middle of the stage turns towards the selected amber.
    const json chosen = read_json(folder / "selected.json");
    EXPECT_EQ(chosen["selection"].size(), 1U);
    // The move and turn handles stand over the selected model in the Select tool.
    EXPECT_FALSE(state["gizmo"].get<bool>());
    EXPECT_TRUE(chosen["gizmo"].get<bool>());
    const auto before = window_test::read_png(framed);
    const auto after = window_test::read_png(selected);
    ASSERT_TRUE(before && after);
    const json& stage = state["stage"];
    const auto cx = static_cast<unsigned>(stage[0].get<float>() + stage[2].get<float>() / 2);
    const auto cy = static_cast<unsigned>(stage[1].get<float>() + stage[3].get<float>() / 2);
    const auto plain = pixel(*before, cx, cy);
    const auto amber = pixel(*after, cx, cy);
    EXPECT_GT(amber[0] - amber[2], plain[0] - plain[2] + 40) << "selected colour at the stage's centre";
    window_test::expect_matches_stored(selected, "viewport-selected");
}

// The columns of the picture's pixels of the model's lit blue-grey (blue well above
// red, as no card, line or backdrop is) in rows `top` to `bottom`, between the view
// cube and the view column: first and last.
std::optional<std::pair<unsigned, unsigned>> model_columns(const window_test::Picture& p, unsigned top,
                                                           unsigned bottom) {
    std::optional<std::pair<unsigned, unsigned>> span;
    for (unsigned y = top; y < bottom && y < p.height; ++y) {
        for (unsigned x = 0; x < p.width; ++x) {
            const auto c = pixel(p, x, y);
            if (c[2] - c[0] < 18 || c[1] - c[0] < 10) continue;
            if (!span) span = std::pair{x, x};
            span->first = std::min(span->first, x);
            span->second = std::max(span->second, x);
        }
    }
    return span;
}

// The stage between the cards, found from the drag edges of the cards beside it:
// the inspector's right edge and the scene list's left edge, each 8 away.
std::pair<float, float> stage_between_cards(const json& state) {
    const json* inspector = window_test::widget(state, "drag edge", "inspector-edge");
    const json* models = window_test::widget(state, "drag edge", "models-edge");
    if (inspector == nullptr || models == nullptr) return {0, 0};
    return {(*inspector)["rect"][0].get<float>() + 8, (*models)["rect"][0].get<float>() + 6 - 8};
}

TEST(ViewportWindow, FramingCentresTheModelOnTheStageBetweenTheCards) {
    window_test::Folder folder;
    const std::string d = folder.path().string() + "/";
    window_test::write_text(folder / "script.txt",
                            "settle\n"
                            "key Escape\n"
                            "key F\n"
                            "settle\n"
                            "state " + d + "model.json\n"
                            "shot " + d + "model.png\n"
                            "click Model and layer side by side\n"
                            "settle\n"
                            "key F\n"
                            "settle\n"
                            "state " + d + "side.json\n"
                            "shot " + d + "side.png\n");
    const auto ran = window_test::run(
        {SHOT, "--size", "1280x800", "--script", (folder / "script.txt").string(), "--open", tube()}, folder.path());
    ASSERT_EQ(ran.status, 0) << ran.err;

    // The model alone: the stage runs from the inspector to the scene list, and the
    // framed tube stands whole and in its middle, none of it under a card.
    const json model = read_json(folder / "model.json");
    const auto [left, right] = stage_between_cards(model);
    ASSERT_GT(right - left, 300.0F) << model["widgets"].dump();
    const auto alone = window_test::read_png(folder / "model.png");
    ASSERT_TRUE(alone);
    const auto whole = model_columns(*alone, 170, 660);
    ASSERT_TRUE(whole);
    EXPECT_GT(static_cast<float>(whole->first), left) << "the tube's left end is not under the inspector";
    EXPECT_LT(static_cast<float>(whole->second), right) << "nor its right end under the scene list";
    EXPECT_NEAR((whole->first + whole->second) / 2.0F, (left + right) / 2, 3.0F) << "centred between the cards";
    const json& stage = model["stage"];
    EXPECT_FLOAT_EQ(stage[0].get<float>(), left);
    EXPECT_FLOAT_EQ(stage[0].get<float>() + stage[2].get<float>(), right);

    // Side by side: the 3D part ends at the divider; the tube is framed into what is
    // left of the stage there, centred on it.
    const json side = read_json(folder / "side.json");
    ASSERT_EQ(side["view"], 1);
    const json* split = window_test::widget(side, "drag edge", "split");
    ASSERT_NE(split, nullptr);
    const float divider = (*split)["rect"][0].get<float>() + (*split)["rect"][2].get<float>() / 2;
    const float side_left = stage_between_cards(side).first;
    ASSERT_GT(divider - side_left, 150.0F);
    const auto beside = window_test::read_png(folder / "side.png");
    ASSERT_TRUE(beside);
    const auto part = model_columns(*beside, 170, 660);
    ASSERT_TRUE(part);
    EXPECT_GT(static_cast<float>(part->first), side_left);
    EXPECT_LT(static_cast<float>(part->second), divider);
    EXPECT_NEAR((part->first + part->second) / 2.0F, (side_left + divider) / 2, 3.0F);
}

TEST(ViewportWindow, ASectionAtMidHeightShowsTheFilledCap) {
    window_test::Folder folder;
    const fs::path shot = pictures() / "viewport-section.png";
    window_test::write_text(folder / "script.txt",
                            "settle\n"
                            "key F\n"
                            "section 10\n"
                            "settle\n"
                            "shot " + shot.string() + "\n");
    const auto ran = window_test::run(
        {SHOT, "--size", "1280x800", "--script", (folder / "script.txt").string(), "--open", tube()}, folder.path());
    ASSERT_EQ(ran.status, 0) << ran.err;
    window_test::expect_matches_stored(shot, "viewport-section");
}

TEST(ViewportWindow, DraggingTheXArrowMovesTheModelAlongXInOneUndoStep) {
    window_test::Folder folder;
    const std::string d = folder.path().string() + "/";
    // Framed from the front, the tube's handles stand at the centre of the stage
    // between the cards (671, 421) and the X arrow points right for 100 points. The
    // pointer rests on the arrow for a frame before the press, as a hand does.
    window_test::write_text(folder / "script.txt",
                            "settle\n"
                            "key Escape\n"
                            "key F\n"
                            "key Ctrl+A\n"
                            "settle\n"
                            "state " + d + "before.json\n"
                            "move 756 421\n"
                            "frames 2\n"
                            "drag 756 421 836 421 left 8\n"
                            "frames 3\n"
                            "state " + d + "moved.json\n"
                            "key Ctrl+Z\n"
                            "frames 3\n"
                            "state " + d + "undone.json\n");
    const auto ran = window_test::run(
        {SHOT, "--size", "1280x800", "--script", (folder / "script.txt").string(), "--open", tube()}, folder.path());
    ASSERT_EQ(ran.status, 0) << ran.err;

    const json before = read_json(folder / "before.json");
    const json moved = read_json(folder / "moved.json");
    const json undone = read_json(folder / "undone.json");
    ASSERT_TRUE(before["gizmo"].get<bool>());
    ASSERT_EQ(moved["models"].size(), 1U);
    const auto at = [](const json& state, int k) { return state["models"][0]["min"][k].get<float>(); };
    EXPECT_GT(at(moved, 0) - at(before, 0), 1.0F);
    EXPECT_NEAR(at(moved, 1), at(before, 1), 1e-4F);
    EXPECT_NEAR(at(moved, 2), at(before, 2), 1e-4F);
    // The press was on a handle: the camera did not orbit.
    EXPECT_EQ(moved["camera"]["yaw"], before["camera"]["yaw"]);
    // The whole drag is one step.
    ASSERT_EQ(undone["models"].size(), 1U);
    EXPECT_NEAR(at(undone, 0), at(before, 0), 1e-4F);
}

TEST(ViewportWindow, ASelectedModelStandsBesideItsMirroredCopy) {
    window_test::Folder folder;
    const fs::path shot = pictures() / "viewport-mirrored.png";
    window_test::write_text(folder / "wedge.stl", wedge_stl());
    window_test::write_text(folder / "script.txt",
                            "settle\n"
                            "mirror x\n"
                            "arrange 6\n"
                            "key F\n"
                            "settle\n"
                            "shot " + shot.string() + "\n");
    const auto ran = window_test::run({SHOT, "--size", "1280x800", "--script", (folder / "script.txt").string(),
                                       "--open", (folder / "wedge.stl").string(), "--open",
                                       (folder / "wedge.stl").string()},
                                      folder.path());
    ASSERT_EQ(ran.status, 0) << ran.err;
    // The second import is the selected one, and the one mirrored.
    window_test::expect_matches_stored(shot, "viewport-mirrored");
}

TEST(ViewportWindow, AReliefPictureIsLaidOverTheModelBeforeItIsPressed) {
    window_test::Folder folder;
    // A picture of stripes, dark and light, 64 × 64.
    window_test::Picture stripes;
    stripes.width = 64;
    stripes.height = 64;
    stripes.rgba.resize(64 * 64 * 4);
    for (unsigned y = 0; y < 64; ++y) {
        for (unsigned x = 0; x < 64; ++x) {
            const std::uint8_t v = ((x / 8) % 2 == 0) ? 255 : 0;
            std::uint8_t* p = &stripes.rgba[(y * 64 + x) * 4];
            p[0] = p[1] = p[2] = v;
            p[3] = 255;
        }
    }
    ASSERT_TRUE(window_test::write_png(folder / "stripes.png", stripes));
    const fs::path shot = pictures() / "viewport-relief.png";
    window_test::write_text(folder / "script.txt",
                            "settle\n"
                            "key F\n"
                            "relief-picture " + (folder / "stripes.png").string() + "\n"
                            "settle\n"
                            "shot " + shot.string() + "\n");
    const auto ran = window_test::run(
        {SHOT, "--size", "1280x800", "--script", (folder / "script.txt").string(), "--open", tube()}, folder.path());
    ASSERT_EQ(ran.status, 0) << ran.err;
    window_test::expect_matches_stored(shot, "viewport-relief");
}

TEST(ViewportWindow, ALargeModelGetsItsLighterCopiesInTheBackground) {
    window_test::Folder folder;
    // 200 rings × 250 segments: 99,500 triangles.
    window_test::write_text(folder / "ball.stl", sphere_stl(200, 250, 20.0F));
    const std::string d = folder.path().string() + "/";
    window_test::write_text(folder / "script.txt", "settle\nkey F\nsettle\nstate " + d + "state.json\n");
    const auto ran = window_test::run({SHOT, "--size", "1280x800", "--script", (folder / "script.txt").string(),
                                       "--open", (folder / "ball.stl").string()},
                                      folder.path());
    ASSERT_EQ(ran.status, 0) << ran.err;
    const json state = read_json(folder / "state.json");
    ASSERT_EQ(state["models"].size(), 1U);
    const json& levels = state["models"][0]["levels"];
    ASSERT_GE(levels.size(), 3U) << state["models"][0].dump();
    // Each level has about half the triangles of the one before.
    std::uint64_t before = state["models"][0]["triangles"].get<std::uint64_t>();
    for (const auto& level : levels) {
        const auto n = level.get<std::uint64_t>();
        EXPECT_LT(n, before * 6 / 10);
        EXPECT_GT(n, before * 3 / 10);
        before = n;
    }
}

}  // namespace
