// The 2D painter of the stage's marks: dashes cut to the clip rectangle, and the
// draw-list painter's colours and triangle primitives in a headless toolkit frame.

#include "quorvel_app/panels/viewport_panel/painter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "headless.hpp"

namespace {

namespace pt = quorvel_app::panels::viewport_panel::painter;
using Runs = std::vector<std::pair<float, float>>;  // x from, x to of horizontal runs

Runs xs(const std::vector<std::pair<ImVec2, ImVec2>>& runs) {
    Runs out;
    for (const auto& [a, b] : runs) out.emplace_back(a.x, b.x);
    return out;
}

void expect_runs(const Runs& got, const Runs& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].first, want[i].first, 1e-3F) << what << " run " << i;
        EXPECT_NEAR(got[i].second, want[i].second, 1e-3F) << what << " run " << i;
    }
}

TEST(DashRuns, DashesKeepTheirPlaceAndStayInsideTheClip) {
    const ImRect wide{-100.0F, -100.0F, 100.0F, 100.0F};
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::string name;
        ImVec2 a;
        ImVec2 b;
        float dash;
        float gap;
        ImRect clip;
        Runs want;
    };
    const std::vector<Case> cases{
        {"whole line", {0, 5}, {30, 5}, 6.0F, 3.6F, wide, {{0, 6}, {9.6F, 15.6F}, {19.2F, 25.2F}, {28.8F, 30}}},
        {"clipped, dashes where they were", {0, 5}, {30, 5}, 6.0F, 3.6F, {10, 0, 20, 10}, {{10, 15.6F}, {19.2F, 20}}},
        {"drawn backwards", {30, 5}, {0, 5}, 6.0F, 3.6F, wide, {{30, 24}, {20.4F, 14.4F}, {10.8F, 4.8F}, {1.2F, 0}}},
        {"outside the clip", {0, 500}, {30, 500}, 6.0F, 3.6F, wide, {}},
        {"a non-finite end", {0, 5}, {nan, 5}, 6.0F, 3.6F, wide, {}},
        {"an infinite end", {0, 5}, {inf, 5}, 6.0F, 3.6F, wide, {}},
        {"no dash length: solid", {0, 5}, {30, 5}, 0.0F, 3.6F, wide, {{0, 30}}},
        {"a negative gap: solid", {-200, 5}, {30, 5}, 6.0F, -1.0F, wide, {{-100, 30}}},
    };
    for (const auto& c : cases) expect_runs(xs(pt::dash_runs(c.a, c.b, c.dash, c.gap, c.clip)), c.want, c.name);

    // A line running 1e30 points past the screen gives only the dashes on screen.
    const auto far = pt::dash_runs({-1e30F, 5}, {1e30F, 5}, 6.0F, 3.6F, wide);
    EXPECT_GE(far.size(), 20U);
    EXPECT_LE(far.size(), 22U);
    for (const auto& [a, b] : far) {
        EXPECT_GE(std::min(a.x, b.x), -100.0F);
        EXPECT_LE(std::max(a.x, b.x), 100.0F);
    }
    // Dashes too fine to count are drawn solid.
    expect_runs(xs(pt::dash_runs({0, 5}, {100, 5}, 1e-6F, 1e-6F, wide)), {{0, 100}}, "too fine");
}

// Every vertex of the window's draw lists, with the command's vertex offset applied,
// as (position, colour) per triangle corner.
std::vector<ImDrawVert> drawn_corners() {
    std::vector<ImDrawVert> out;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImDrawList* list = data->CmdLists[l];
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback != nullptr) continue;
            for (unsigned i = 0; i < cmd.ElemCount; ++i) {
                const unsigned index = cmd.VtxOffset + list->IdxBuffer[static_cast<int>(cmd.IdxOffset + i)];
                out.push_back(list->VtxBuffer[static_cast<int>(index)]);
            }
        }
    }
    return out;
}

TEST(DrawListPainter, TranslucentColoursAreUnpremultipliedOnce) {
    quorvel_app::testing::Headless h;
    h.frame([] {
        pt::DrawListPainter painter(*ImGui::GetWindowDrawList(), ImRect{0, 0, 900, 560});
        // The hovered-part colour, premultiplied (140, 97, 73, 140): straight alpha
        // gives 255, 97·255/140 = 176.7 and 73·255/140 = 133.0, rounded.
        painter.dot({100, 100}, 5.0F, pt::Colour{140, 97, 73, 140});
    });
    bool found = false;
    for (const ImDrawVert& v : drawn_corners()) found |= v.col == IM_COL32(255, 177, 133, 140);
    EXPECT_TRUE(found);
}

TEST(DrawListPainter, ManyTrianglesKeepEveryCornerPastSixteenBitIndices) {
    quorvel_app::testing::Headless h;
    // The OpenGL renderer takes vertex offsets; the headless context says so too.
    ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    constexpr int COUNT = 30'000;  // 90,000 corners, past 65,536
    const pt::Colour wash{217, 107, 51, 217};
    const ImU32 straight = IM_COL32(255, 126, 60, 217);
    h.frame([&] {
        pt::DrawListPainter painter(*ImGui::GetWindowDrawList(), ImRect{0, 0, 900, 560});
        std::vector<pt::Corner> corners;
        for (int i = 0; i < COUNT; ++i) {
            const float x = static_cast<float>(i % 300) * 3.0F;
            const float y = static_cast<float>(i / 300) * 5.0F;
            corners.push_back({{x, y}, wash});
            corners.push_back({{x + 2.0F, y}, wash});
            corners.push_back({{x, y + 4.0F}, wash});
        }
        // A triangle with a NaN corner is left out.
        corners.push_back({{std::nanf(""), 1.0F}, wash});
        corners.push_back({{1.0F, 1.0F}, wash});
        corners.push_back({{2.0F, 2.0F}, wash});
        painter.triangles(corners);
    });
    std::vector<ImDrawVert> ours;
    for (const ImDrawVert& v : drawn_corners()) {
        if (v.col == straight) ours.push_back(v);
    }
    ASSERT_EQ(ours.size(), 3U * COUNT);
    // Each triangle's corners are the ones written, in order: indices never wrapped
    // onto another triangle's vertices.
    for (int i = 0; i < COUNT; ++i) {
        const float x = static_cast<float>(i % 300) * 3.0F;
        const float y = static_cast<float>(i / 300) * 5.0F;
        const auto& a = ours[static_cast<std::size_t>(3 * i)];
        const auto& c = ours[static_cast<std::size_t>(3 * i + 2)];
        ASSERT_EQ(a.pos.x, x) << "triangle " << i;
        ASSERT_EQ(a.pos.y, y) << "triangle " << i;
        ASSERT_EQ(c.pos.y, y + 4.0F) << "triangle " << i;
    }
}

}  // namespace
