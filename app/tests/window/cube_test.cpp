// The view cube in a real window: a click on its Top-Front-Right corner turns the
// camera to look along that diagonal, and the cube, redrawn in the new orientation,
// shows the three faces around the corner. The cube's corner of the window is
// compared with its stored picture.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string>

#include "quorvel_app/panels/view_cube.hpp"
#include "window_support.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
namespace cube = quorvel_app::panels::view_cube;

const char* const SHOT = QUORVEL_GUI_SHOT;

json read_json(const fs::path& path) { return json::parse(window_test::read_text(path)); }

fs::path pictures() { return window_test::written_pictures(); }

std::string tube() { return (fs::path(QUORVEL_SOURCE_DIR) / "samples/calibration-tube.stl").string(); }

// The widget's rectangle [x, y, width, height] from a state file, or empty.
json rect_of(const json& state, const std::string& label) {
    for (const auto& w : state["widgets"]) {
        if (w["label"] == label) return w["rect"];
    }
    return {};
}

// The part of a picture from (x, y), w × h pixels.
window_test::Picture crop(const window_test::Picture& p, unsigned x, unsigned y, unsigned w, unsigned h) {
    window_test::Picture out{.width = w, .height = h, .rgba = {}};
    for (unsigned row = 0; row < h; ++row) {
        const auto* from = &p.rgba[(std::size_t{y + row} * p.width + x) * 4];
        out.rgba.insert(out.rgba.end(), from, from + std::size_t{w} * 4);
    }
    return out;
}

std::string point(ImVec2 p) { return std::to_string(static_cast<int>(std::lround(p.x))) + " " +
                                     std::to_string(static_cast<int>(std::lround(p.y))); }

TEST(CubeWindow, ATopFrontRightTurnShowsTheThreeFacesAroundTheCorner) {
    window_test::Folder folder;
    // First the layout: where the cube sits and how the camera looks.
    window_test::write_text(folder / "look.txt", "settle\nstate " + (folder / "look.json").string() + "\n");
    auto ran = window_test::run(
        {SHOT, "--size", "1280x800", "--script", (folder / "look.txt").string(), "--open", tube()}, folder.path());
    ASSERT_EQ(ran.status, 0) << ran.err;
    const json look = read_json(folder / "look.json");
    const json r = rect_of(look, "View cube");
    ASSERT_TRUE(r.is_array()) << "no view cube on the stage";
    const ImVec2 centre(r[0].get<float>() + r[2].get<float>() / 2, r[1].get<float>() + r[3].get<float>() / 2);
    quorvel_app::camera::OrbitCamera camera;
    camera.yaw = look["camera"]["yaw"].get<float>();
    camera.pitch = look["camera"]["pitch"].get<float>();
    // The Front face's corner cell next to Top and Right.
    const ImVec2 corner = cube::project(cube::orientation(camera), centre, cube::SIDE, {0.8F, -1.0F, 0.8F});

    const fs::path full = pictures() / "view-cube-window.png";
    const std::string turned = (folder / "turned.json").string();
    window_test::write_text(folder / "turn.txt", "settle\n"
                                                 "move " + point(corner) + "\n"
                                                 "frames 2\n"
                                                 "press " + point(corner) + "\n"
                                                 "release\n"
                                                 "settle\n"
                                                 "move 5 400\n"
                                                 "settle\n"
                                                 "state " + turned + "\n"
                                                 "shot " + full.string() + "\n");
    ran = window_test::run(
        {SHOT, "--size", "1280x800", "--script", (folder / "turn.txt").string(), "--open", tube()}, folder.path());
    ASSERT_EQ(ran.status, 0) << ran.err;

    const json state = read_json(turned);
    EXPECT_NEAR(state["camera"]["yaw"].get<float>(), -std::numbers::pi_v<float> / 4, 1e-4F);
    EXPECT_NEAR(state["camera"]["pitch"].get<float>(), 0.6154797F, 1e-4F);
    EXPECT_FALSE(state["camera"]["orthographic"].get<bool>());
    // The view's switches as the driver reports them: untouched by a turn.
    const json& flags = state["view_flags"];
    EXPECT_EQ(flags["grid"], true);
    EXPECT_EQ(flags["see_through"], false);
    EXPECT_TRUE(flags["top_cut"].is_null());
    EXPECT_TRUE(flags["bottom_cut"].is_null());
    EXPECT_EQ(flags["axes"], "global");

    // The cube's corner of the window: the cube and its home button, 4 points around.
    const auto picture = window_test::read_png(full);
    ASSERT_TRUE(picture);
    const auto x = static_cast<unsigned>(r[0].get<float>()) - 4;
    const auto y = static_cast<unsigned>(r[1].get<float>()) - 4;
    constexpr unsigned W = 84;
    constexpr unsigned H = 116;
    ASSERT_LE(x + W, picture->width);
    ASSERT_LE(y + H, picture->height);
    const fs::path small = pictures() / "view-cube.png";
    ASSERT_TRUE(window_test::write_png(small, crop(*picture, x, y, W, H)));
    window_test::expect_matches_stored(small, "view-cube", W, H);
}

}  // namespace
