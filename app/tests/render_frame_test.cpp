// The viewport frame without GL: the pixel rectangle of the viewport, the uniform
// block a frame fills, the contact shadow's key, the front word laid out from the
// toolkit's font, and the paint callback with no viewport resources.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "headless.hpp"
#include "quorvel_app/render/callback.hpp"
#include "quorvel_app/render/gpu.hpp"
#include "quorvel_app/render/label.hpp"
#include "quorvel_app/render/resources.hpp"
#include "quorvel_app/ui/fonts.hpp"
#include "quorvel_app/ui/kit.hpp"

namespace {

namespace gpu = quorvel_app::render::gpu;
namespace callback = quorvel_app::render::callback;
namespace label = quorvel_app::render::label;
namespace vertex = quorvel_app::render::vertex;
using quorvel_app::ui::fonts::Family;

// Each edge is scaled to pixels, rounded, then held to the screen, and the size is the difference
// of the finished edges. In the halves case 10.4 and 110.6 become 10 and 111, so the width is 101,
// although the unrounded width of 100.2 would round to 100.
TEST(ViewportFrameValues, ThePixelRectangleRoundsHalfAwayFromZeroAndStaysOnTheScreen) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        // Left, top, right and bottom edges in the toolkit's points, not a corner and a size.
        std::array<float, 4> points;
        float pixels_per_point;
        int width;
        int height;
        // Left, top, width and height in pixels, so the last two numbers can't be read against the
        // last two of the points.
        gpu::PixelRect expected;
    };
    // The fractional scale shows the rounding rule: 3 x 1.5 = 4.5 must give 5, where rounding
    // halves to even would give 4. A right or bottom edge that lies before its opposite edge gives
    // size 0, not a negative one. A NaN edge counts as 0, so a NaN bottom leaves a height of 0.
    const std::vector<Case> cases{
        {"whole points", {0, 0, 100, 50}, 1, 200, 100, {0, 0, 100, 50}},
        {"halves go up, below halves down", {10.4F, 20.5F, 110.6F, 70.49F}, 1, 200, 100, {10, 21, 101, 49}},
        {"two pixels a point", {10, 20, 60, 45}, 2, 200, 100, {20, 40, 100, 50}},
        {"a fractional scale", {3, 3, 33, 13}, 1.5F, 200, 100, {5, 5, 45, 15}},
        {"cut at the screen's edges", {-5, -5, 50, 50}, 1, 40, 30, {0, 0, 40, 30}},
        {"wholly right of the screen", {300, 10, 400, 20}, 1, 200, 100, {200, 10, 0, 10}},
        {"inverted", {50, 50, 10, 10}, 1, 200, 100, {50, 50, 0, 0}},
        {"not a number", {nan, 0, 10, nan}, 1, 200, 100, {0, 0, 10, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gpu::to_pixels(c.points, c.pixels_per_point, c.width, c.height), c.expected);
    }
}

// A frame with a different value in nearly every field, so that a swapped or dropped field shows
// up in the block. The lists are longer than the block's arrays: 70 cuts for 64 places, 9 bands
// for 8, 33 pockets for 32.
callback::ViewportCallback busy_frame() {
    callback::ViewportCallback f;
    // Sixteen different numbers, 0.5 to 15.5, so a transposed or shifted matrix would not compare
    // equal.
    for (int i = 0; i < 16; ++i) f.view_projection[static_cast<std::size_t>(i)] = static_cast<float>(i) + 0.5F;
    f.shadow_area = {-10, -20, 140, 160};
    f.eye = {1, 2, 3};
    f.seen_through = true;
    f.grid = false;
    f.top_cut = {.on = true, .height = 12.5F};
    // Off but with a height, to show that a cut that is off passes no height on.
    f.bottom_cut = {.on = false, .height = 3.0F};
    f.band_floor = 2.25F;
    f.volume = {120, 68, 150};
    f.cut_plane = {.on = true, .low = {1, 2, 3}, .high = {4, 5, 6}, .normal = {0, 0.6F, 0.8F}, .offset = 7.5F};
    for (int i = 0; i < 70; ++i) {
        const auto v = static_cast<float>(i);
        f.cuts.push_back({.mouth = {v, v, v, 1}, .tip = {v, v, v + 1, -2}});
    }
    for (int i = 0; i < 9; ++i) {
        f.bands.push_back({.span = {static_cast<float>(i), static_cast<float>(i) + 1, 0, 0}, .tint = {1, 0, 0, 0}});
    }
    for (int i = 0; i < 33; ++i) f.pockets.push_back({.low = {static_cast<float>(i), 0, 0, 0}, .high = {1, 1, 1, 0}});
    return f;
}

// The block checked against the renderer's colour table, its numbers typed out here
// on their own.
TEST(ViewportFrameValues, TheUniformBlockCarriesTheFixedColoursAndTheFramesValues) {
    const callback::ViewportCallback f = busy_frame();
    const gpu::Globals g = gpu::globals_of(f);
    // Colours are typed as bytes and divided by 255 in float. The comparisons below are exact, so
    // the block must hold the very same floats, not merely close ones.
    const auto bytes = [](float r, float gr, float b, float a) {
        return gpu::Vec4{r / 255.0F, gr / 255.0F, b / 255.0F, a / 255.0F};
    };
    EXPECT_EQ(g.view_projection, f.view_projection);
    EXPECT_EQ(g.key_towards, (gpu::Vec4{0.4F, 0.55F, -0.85F, 0}));
    EXPECT_EQ(g.fill_towards, (gpu::Vec4{-0.75F, -0.55F, -0.3F, 0}));
    EXPECT_EQ(g.key_color, (gpu::Vec4{1, 1, 1, 1}));
    EXPECT_EQ(g.fill_color, bytes(255, 201, 168, 255));
    EXPECT_EQ(g.sky, bytes(223, 231, 242, 255));
    EXPECT_EQ(g.ground, bytes(26, 20, 16, 255));
    EXPECT_EQ(g.shadow_area, f.shadow_area);
    EXPECT_EQ(g.shadow_color, bytes(0, 0, 0, 140));
    EXPECT_EQ(g.plate_color, bytes(20, 24, 29, 255));
    EXPECT_EQ(g.grid_minor, bytes(38, 44, 52, 255));
    EXPECT_EQ(g.grid_major, bytes(57, 65, 75, 255));
    // The third number is the grid switch: 0 here since the frame turns the grid off, 1 for the
    // default frame further down.
    EXPECT_EQ(g.grid, (gpu::Vec4{10, 50, 0, 0}));
    // The eye's position takes three places; the fourth is 0.8 when the frame is seen through and
    // 0 when it is not.
    EXPECT_EQ(g.eye, (gpu::Vec4{1, 2, 3, 0.8F}));
    // Height and switch of the top cut, then of the bottom cut. The bottom cut is off, so its
    // height of 3 arrives as 0.
    EXPECT_EQ(g.section, (gpu::Vec4{12.5F, 1, 0, 0}));
    // Numbers of cuts and bands, the band floor, then the number of pockets. The counts are those
    // of the records that fit, 64 of 70, 8 of 9 and 32 of 33, so they never run past the arrays
    // they describe.
    EXPECT_EQ(g.counts, (gpu::Vec4{64, 8, 2.25F, 32}));
    EXPECT_EQ(g.overhang_color, bytes(240, 97, 64, 255));
    EXPECT_EQ(g.inside_color, bytes(237, 230, 219, 255));
    EXPECT_EQ(g.volume, (gpu::Vec4{120, 68, 150, 1}));
    EXPECT_EQ(g.outside_color, bytes(224, 47, 47, 255));
    EXPECT_EQ(g.cut_plane, (gpu::Vec4{0, 0.6F, 0.8F, 7.5F}));
    // The fourth number here is the plane's switch; the normal and the offset travel together in
    // the vector checked above.
    EXPECT_EQ(g.cut_low, (gpu::Vec4{1, 2, 3, 1}));
    EXPECT_EQ(g.cut_high, (gpu::Vec4{4, 5, 6, 0}));
    EXPECT_EQ(g.cut_color, bytes(168, 58, 18, 255));
    // The first records only.
    EXPECT_TRUE(std::equal(g.cuts.begin(), g.cuts.end(), f.cuts.begin()));
    // This form of std::equal runs to the end of the block's array, so the frame's list must be at
    // least as long, which the 9 bands and 33 pockets ensure.
    EXPECT_TRUE(std::equal(g.bands.begin(), g.bands.end(), f.bands.begin()));
    EXPECT_TRUE(std::equal(g.pockets.begin(), g.pockets.end(), f.pockets.begin()));

    // Fewer records than room: the rest stay zero. Plane off, grid on, not seen
    // through, only the bottom cut.
    callback::ViewportCallback few;
    few.cuts.push_back({.mouth = {1, 1, 1, 1}, .tip = {2, 2, 2, 1}});
    // The reverse of the busy frame: the bottom cut is on, and the top cut is off with a height of
    // 9 that must not come through.
    few.bottom_cut = {.on = true, .height = 4};
    few.top_cut = {.on = false, .height = 9};
    few.cut_plane = {.on = false, .low = {1, 1, 1}, .high = {2, 2, 2}, .normal = {0, 0, 1}, .offset = 3};
    const gpu::Globals h = gpu::globals_of(few);
    EXPECT_EQ(h.counts, (gpu::Vec4{1, 0, 0, 0}));
    EXPECT_EQ(h.cuts[1], gpu::DrainCut{});
    EXPECT_EQ(h.section, (gpu::Vec4{0, 0, 4, 1}));
    EXPECT_EQ(h.grid, (gpu::Vec4{10, 50, 1, 0}));
    EXPECT_EQ(h.eye[3], 0.0F);
    // A plane that is off clears all three vectors, although the frame still carries its normal,
    // offset and corners.
    EXPECT_EQ(h.cut_plane, gpu::Vec4{});
    EXPECT_EQ(h.cut_low, gpu::Vec4{});
    EXPECT_EQ(h.cut_high, gpu::Vec4{});
}

// A new mesh on each call, with a single triangle, so the index range {0, 1} used below covers all
// of it.
std::shared_ptr<const core_geometry::mesh::Mesh> triangle_mesh() {
    auto mesh = std::make_shared<core_geometry::mesh::Mesh>();
    mesh->positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh->triangles = {{0, 1, 2}};
    return mesh;
}

// The shared records the changes below put in (their lambdas take no captures).
std::shared_ptr<const core_geometry::mesh::Mesh> twin_mesh;
std::shared_ptr<const quorvel_app::scene::Mapped> second_mapping;

// One key is taken from a base frame, then each case changes one thing in a copy and states
// whether the key must differ. A key that misses a change would leave an outdated shadow standing;
// one that reacts to too much would force needless bakes.
TEST(ViewportFrameValues, TheShadowKeyFollowsTheAreaTheModelDrawsAndTheReliefDraws) {
    const auto mesh = triangle_mesh();
    twin_mesh = std::make_shared<const core_geometry::mesh::Mesh>(*mesh);  // equal contents, another mesh
    second_mapping = std::make_shared<const quorvel_app::scene::Mapped>();
    const auto mapping = std::make_shared<const quorvel_app::scene::Mapped>();
    callback::ViewportCallback base;
    base.shadow_area = {0, 0, 100, 80};
    core_geometry::transform::Transform placement;
    placement.translation = {10, 20, 0};
    base.models.push_back({.cavity = std::nullopt,
                           .mesh = mesh,
                           .instance = vertex::ModelInstance::make(placement, vertex::pack(200, 10, 10, 255), -1),
                           .faces = {0, 1}});
    base.reliefs.push_back({.mesh = mesh, .mapping = mapping, .instance = base.models[0].instance});
    const std::uint64_t key = gpu::shadow_key(base);
    // The same frame must give the same key twice, or the comparisons below would prove nothing.
    EXPECT_EQ(gpu::shadow_key(base), key);

    struct Change {
        const char* name;
        // A plain function pointer, which a lambda converts to only without captures; the
        // replacement mesh and mapping therefore live at namespace scope.
        void (*apply)(callback::ViewportCallback&);
        bool changes;
    };
    const std::vector<Change> changes{
        {"the area", [](callback::ViewportCallback& f) { f.shadow_area[2] = 101; }, true},
        {"a model's colour", [](callback::ViewportCallback& f) { f.models[0].instance.colour[1] += 0.01F; }, true},
        {"a model's place", [](callback::ViewportCallback& f) { f.models[0].instance.model[12] += 1; }, true},
        {"a model's range", [](callback::ViewportCallback& f) { f.models[0].faces = {0, 0}; }, true},
        {"another mesh of the same shape", [](callback::ViewportCallback& f) { f.models[0].mesh = twin_mesh; }, true},
        {"one model more", [](callback::ViewportCallback& f) { f.models.push_back(f.models[0]); }, true},
        {"another mapping", [](callback::ViewportCallback& f) { f.reliefs[0].mapping = second_mapping; }, true},
        {"a relief's place", [](callback::ViewportCallback& f) { f.reliefs[0].instance.model[13] -= 1; }, true},
        {"one relief less", [](callback::ViewportCallback& f) { f.reliefs.clear(); }, true},
        // What the shadow does not depend on.
        {"the eye and the grid",
         [](callback::ViewportCallback& f) {
             f.eye = {5, 5, 5};
             f.grid = false;
         },
         false},
        {"lines and sections",
         [](callback::ViewportCallback& f) {
             // A section is added as a copy of a drawn model, yet the key must ignore it: it
             // follows the list a record is in, not just the record's contents.
             f.lines.push_back({});
             f.sections.push_back(f.models[0]);
         },
         false},
        {"the hold flag", [](callback::ViewportCallback& f) { f.hold_shadow = true; }, false},
        {"a relief's mesh", [](callback::ViewportCallback& f) { f.reliefs[0].mesh = twin_mesh; }, false},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        // Copying the frame copies its shared pointers, not the meshes behind them. The key tells
        // two equal meshes apart, so a deep copy here would change it in every case.
        callback::ViewportCallback changed = base;
        c.apply(changed);
        EXPECT_EQ(gpu::shadow_key(changed) != key, c.changes);
    }
    // Namespace-scope pointers would otherwise keep the mesh and the mapping alive after the test.
    twin_mesh.reset();
    second_mapping.reset();
}

TEST(ViewportFrameWord, TheBakedTableHoldsTheViewportsTwoSizes) {
    quorvel_app::testing::Headless h;
    const auto& entries = h.kit().fonts().entries();
    // Looks for an exact pair of family and size; a face baked at a nearby size does not count.
    const auto baked = [&](const Family& family, float size) {
        return std::ranges::any_of(entries, [&](const auto& e) { return e.family == family && e.size == size; });
    };
    EXPECT_TRUE(baked(Family::medium(), 48));
    EXPECT_TRUE(baked(Family::semibold(), 11));
    // The big face holds the word's letters.
    ImFont* font = h.kit().fonts().get(Family::medium(), 48);
    ASSERT_NE(font, nullptr);
    for (const char c : std::string("Front")) {
        const ImFontGlyph* glyph = font->FindGlyph(static_cast<ImWchar>(c));
        ASSERT_NE(glyph, nullptr);
        // FindGlyph hands back the font's fallback glyph for a character it lacks, so a non-null
        // result alone does not show that the letter was baked.
        EXPECT_EQ(static_cast<unsigned>(glyph->Codepoint), static_cast<unsigned>(c));
    }
}

TEST(ViewportFrameWord, FrontIsLaidOutOnceAsTwoTrianglesAGlyphOnACopyOfTheAtlas) {
    quorvel_app::testing::Headless h;
    // Read before the word is asked for. An earlier test in the same process may have laid the
    // word out already, on an atlas of another generation, and the pixel comparison below depends
    // on knowing that.
    const std::uint64_t generation = quorvel_app::ui::fonts::atlas_generation();
    const label::Word* word = label::prime();
    ASSERT_NE(word, nullptr);
    EXPECT_EQ(label::prime(), word);  // once per run
    ASSERT_TRUE(label::LAID_OUT.has_value());
    // The returned pointer refers to the stored word itself, not to a copy.
    EXPECT_EQ(&*label::LAID_OUT, word);

    // Five visible glyphs, two triangles each.
    EXPECT_EQ(word->corners.size() % 3, 0U);
    EXPECT_EQ(word->corners.size(), 30U);

    // One unit high about the middle of the text's rectangle.
    float min_x = 1e9F;
    float max_x = -1e9F;
    for (const label::Corner& c : word->corners) {
        min_x = std::min(min_x, c.position[0]);
        max_x = std::max(max_x, c.position[0]);
        EXPECT_GE(c.position[1], -0.5F - 1e-3F);
        EXPECT_LE(c.position[1], 0.5F + 1e-3F);
        EXPECT_GE(c.uv[0], 0.0F);
        EXPECT_LE(c.uv[0], 1.0F);
        EXPECT_GE(c.uv[1], 0.0F);
        EXPECT_LE(c.uv[1], 1.0F);
    }
    // "Front" is wider than high, and about centred (side bearings only).
    EXPECT_GT(max_x - min_x, 1.5F);
    // The sum of the two ends is twice the middle, so 0.15 allows the word to sit 0.075 off
    // centre.
    EXPECT_NEAR(min_x + max_x, 0.0F, 0.15F);

    // The atlas copy: when this test laid the word out, the toolkit's atlas as it is.
    ASSERT_NE(word->atlas, nullptr);
    const callback::Atlas& atlas = *word->atlas;
    // Four bytes a texel. This is an assertion that stops the test, because the loops below index
    // the buffer by width and height.
    ASSERT_EQ(atlas.rgba.size(), static_cast<std::size_t>(atlas.width) * atlas.height * 4);
    // Skipped when the word came from an earlier atlas, as the toolkit's present pixels need not
    // match the copy then.
    if (atlas.generation == generation) {
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        EXPECT_EQ(atlas.width, width);
        EXPECT_EQ(atlas.height, height);
        EXPECT_TRUE(std::equal(atlas.rgba.begin(), atlas.rgba.end(), pixels));
    }
    // Every glyph's quad covers inked texels of the copy.
    for (std::size_t g = 0; g < word->corners.size(); g += 6) {
        SCOPED_TRACE(g / 6);
        const auto& top_left = word->corners[g].uv;
        const auto& bottom_right = word->corners[g + 2].uv;
        const int x0 = static_cast<int>(top_left[0] * static_cast<float>(atlas.width));
        const int y0 = static_cast<int>(top_left[1] * static_cast<float>(atlas.height));
        const int x1 = static_cast<int>(bottom_right[0] * static_cast<float>(atlas.width));
        const int y1 = static_cast<int>(bottom_right[1] * static_cast<float>(atlas.height));
        int inked = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                // Byte 3 of each texel is its alpha; a texel counts as inked when it is more than
                // about half opaque.
                inked += atlas.rgba[(static_cast<std::size_t>(y) * atlas.width + x) * 4 + 3] > 128 ? 1 : 0;
            }
        }
        EXPECT_GT(inked, 20);
        // The triangles of a glyph: (top left, top right, bottom right), (top left,
        // bottom right, bottom left).
        EXPECT_EQ(word->corners[g + 3].position, word->corners[g].position);
        EXPECT_EQ(word->corners[g + 4].position, word->corners[g + 2].position);
    }

    // Rebuilding the atlas bumps the counter; the word keeps the copy it refers to.
    ASSERT_TRUE(h.kit().rescale(2.0F).has_value());
    EXPECT_GT(quorvel_app::ui::fonts::atlas_generation(), atlas.generation);
    // The word's texture coordinates belong to the atlas copy it was laid out on. After a rebuild,
    // word and copy must stay paired, since the new atlas may place the glyphs elsewhere.
    EXPECT_EQ(label::prime(), word);
    EXPECT_EQ(word->atlas->generation, atlas.generation);
}

// The toolkit's draw callback with no viewport resources: the record is kept for the
// frame, the callback draws nothing (here without any GL: a GL call would fail), and
// the next frame drops it.
TEST(ViewportFrameCallback, WithoutResourcesPrepareReturnsAndPaintDrawsNothing) {
    quorvel_app::testing::Headless h;
    auto record = std::make_shared<callback::ViewportCallback>();
    record->rect = {10, 10, 200, 150};
    // Watches the record's lifetime without extending it.
    const std::weak_ptr<callback::ViewportCallback> watch = record;
    h.frame([&] {
        // The move gives up the test's own reference, so the expiry check at the end depends on
        // the callback's side alone. It also leaves the pointer null, so a body run more than once
        // adds the record once.
        if (record != nullptr) callback::add(*ImGui::GetWindowDrawList(), std::move(record));
    });
    ASSERT_EQ(callback::registered().size(), 1U);
    EXPECT_FALSE(watch.expired());

    // The paint callback, and the toolkit's state reset right after it.
    const ImDrawCmd* paint = nullptr;
    bool reset_follows = false;
    for (const ImDrawList* list : h.draw_lists()) {
        for (int i = 0; i < list->CmdBuffer.Size; ++i) {
            const ImDrawCmd& cmd = list->CmdBuffer[i];
            // ImDrawCallback_ResetRenderState is a marker value for the backend, not a function to
            // call, so it must be told apart from the paint callback.
            if (cmd.UserCallback == nullptr || cmd.UserCallback == ImDrawCallback_ResetRenderState) continue;
            // Points into the frame's draw list, so it has to be used before the next frame is
            // started below.
            paint = &cmd;
            reset_follows = i + 1 < list->CmdBuffer.Size &&
                            list->CmdBuffer[i + 1].UserCallback == ImDrawCallback_ResetRenderState;
            // The command carries a bare pointer, which owns nothing; the registered list is what
            // keeps the record alive until painting.
            EXPECT_EQ(cmd.UserCallbackData, callback::registered()[0].get());
        }
    }
    ASSERT_NE(paint, nullptr);
    EXPECT_TRUE(reset_follows);

    quorvel_app::render::Resources empty;
    const callback::Screen screen{.width_px = 900, .height_px = 560, .pixels_per_point = 1};
    // Both ways of having nothing to draw with are tried: a resources object left as constructed,
    // and none at all. Each is followed by a paint, in the order a real frame uses.
    callback::prepare_all(&empty, screen);
    // Calls the callback as a backend would. The command is passed because it holds the pointer to
    // the record; the parent list is null, so the callback must manage without it.
    paint->UserCallback(nullptr, paint);
    callback::prepare_all(nullptr, screen);
    paint->UserCallback(nullptr, paint);

    // An empty frame registers nothing new, and starting it releases the previous frame's records.
    h.frame([] {});
    EXPECT_TRUE(callback::registered().empty());
    // Shows that the record is really destroyed, not just taken off the list while something else
    // still holds it.
    EXPECT_TRUE(watch.expired());
}

}  // namespace
