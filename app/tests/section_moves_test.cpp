// The section panel's maths: the reading in both modes, steps, play, the typed layer,
// the handle choice and drags, the measurement profile's bins and risk marks, the
// exposure band spans, and playback as the frame loop runs it.

#include "quorvel_app/panels/section.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "quorvel_app/preview.hpp"
#include "quorvel_app/state/errands.hpp"
#include "app_state.hpp"

namespace {

namespace section = quorvel_app::panels::section;
namespace preview = quorvel_app::preview;
namespace errands = quorvel_app::state::errands;
using section::Handle;
using section::Reading;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// A section context over state of its own: the switch, an empty scene, the view and
// the machine, with the models' bounds set directly.
struct Fixture {
    bool layers = false;
    quorvel_app::scene::Scene scene;
    quorvel_app::state::View view;
    quorvel_app::state::Machine machine;
    std::optional<quorvel_app::scene::Bounds> bounds;

    section::Context context() { return section::Context{layers, scene, view, machine, bounds}; }

    // Models spanning z = lo to hi, sliced at `lh` mm.
    void models(float lo, float hi, float lh) {
        layers = false;
        bounds = quorvel_app::scene::Bounds{.min = {0, 0, lo}, .max = {10, 10, hi}};
        machine.slicing.layer_height_mm = lh;
    }
    // An opened file of `n` layers 0.05 mm thick, showing layer `shown`.
    void file(std::size_t n, std::size_t shown) { quorvel_app::testing::open_layers(layers, machine.preview, n, shown); }
    // A live stack with these plan boundaries (one more than its layers).
    void live(std::vector<float> boundaries, std::size_t shown) {
        layers = true;
        preview::LiveStack stack;
        const std::size_t n = boundaries.size() - 1;
        stack.windows.plan.boundaries = std::move(boundaries);
        machine.preview.source = preview::Source{.layer_count = n, .content = std::move(stack)};
        machine.preview.layer_count = n;
        machine.preview.shown = shown;
    }
    [[nodiscard]] float top_of(std::size_t i) const { return machine.preview.source->top_of(i); }
};

// ---- The reading.

TEST(SectionReading, LayersMode) {
    Fixture f;
    f.layers = true;
    EXPECT_EQ(Reading::of(f.context()), Reading{}) << "no source: nothing";

    f.file(1, 0);
    Reading r = Reading::of(f.context());
    EXPECT_EQ(r.top, (Handle{1.0F, 1})) << "one layer reads 1 of 1 at the top";
    EXPECT_EQ(r.layer_count, 1U);
    EXPECT_FALSE(r.bottom);

    f.file(11, 5);
    r = Reading::of(f.context());
    EXPECT_EQ(r.top, (Handle{0.5F, 6}));
    EXPECT_EQ(r.top_mm, f.top_of(5));
    EXPECT_EQ(r.max_mm, f.top_of(10));
    EXPECT_FALSE(r.bottom) << "no bottom cut";

    // A bottom cut at the top of layer 1 keeps layer 2 (number 3) and up.
    f.view.bottom_mm = f.top_of(1);
    r = Reading::of(f.context());
    EXPECT_EQ(r.bottom, (Handle{0.2F, 3}));
    // A cut above the current layer's bottom shows the current layer as the first kept.
    f.view.bottom_mm = 0.5F;
    EXPECT_EQ(Reading::of(f.context()).bottom, (Handle{0.5F, 6}));
    // On the first layer no bottom shows.
    f.machine.preview.shown = 0;
    EXPECT_FALSE(Reading::of(f.context()).bottom);
}

TEST(SectionReading, ModelMode) {
    Fixture f;
    EXPECT_EQ(Reading::of(f.context()), Reading{}) << "no models";
    f.models(3.0F, 3.0F, 0.05F);
    EXPECT_EQ(Reading::of(f.context()), Reading{}) << "models without height";

    // 0.05 mm layers over models 0 to 10.02 mm: 201 layers, the top reads 200.
    f.models(0.0F, 10.02F, 0.05F);
    Reading r = Reading::of(f.context());
    EXPECT_EQ(r.layer_count, 201U);
    EXPECT_EQ(r.top, (Handle{1.0F, 200}));
    EXPECT_EQ(r.top_mm, 10.02F);
    EXPECT_EQ(r.max_mm, 10.02F);
    EXPECT_FALSE(r.bottom);

    f.models(0.0F, 10.0F, 0.5F);
    f.view.section_mm = 5.0F;
    r = Reading::of(f.context());
    EXPECT_EQ(r.top, (Handle{0.5F, 10}));
    EXPECT_EQ(r.top_mm, 5.0F);
    // The bottom never reads above the top cut; a NaN bottom yields to it.
    f.view.bottom_mm = 8.0F;
    EXPECT_EQ(Reading::of(f.context()).bottom, (Handle{0.5F, 11}));
    f.view.bottom_mm = NaN;
    EXPECT_EQ(Reading::of(f.context()).bottom, (Handle{0.5F, 11}));
    f.view.bottom_mm = 2.0F;
    EXPECT_EQ(Reading::of(f.context()).bottom, (Handle{0.2F, 5}));
    // A top cut below the models counts no layers and sits at the bottom.
    f.view.section_mm = -1.0F;
    EXPECT_EQ(Reading::of(f.context()).top, (Handle{0.0F, 0}));
    // Without a layer height: no count, top layer 0, bottom layer 1.
    f.view.section_mm = 5.0F;
    f.machine.slicing.layer_height_mm = 0.0F;
    r = Reading::of(f.context());
    EXPECT_EQ(r.layer_count, 0U);
    EXPECT_EQ(r.top, (Handle{0.5F, 0}));
    EXPECT_EQ(r.bottom, (Handle{0.2F, 1}));
}

// ---- Moves.

TEST(SectionMoves, StepInLayersModeClampsAndStopsPlayback) {
    Fixture f;
    f.file(10, 3);
    struct Case {
        std::size_t from;
        std::int64_t n;
        std::size_t to;
    };
    for (const Case c : {Case{3, 1, 4}, Case{3, 10, 9}, Case{3, -1, 2}, Case{3, -100, 0},
                         Case{0, std::numeric_limits<std::int64_t>::min(), 0},
                         Case{5, std::numeric_limits<std::int64_t>::max(), 9}}) {
        f.machine.preview.shown = c.from;
        f.machine.preview.playing = true;
        auto ctx = f.context();
        section::step(ctx, c.n);
        EXPECT_EQ(f.machine.preview.shown, c.to) << c.from << " + " << c.n;
        EXPECT_FALSE(f.machine.preview.playing);
    }
    f.layers = true;
    f.machine.preview.source.reset();
    f.machine.preview.shown = 4;
    auto ctx = f.context();
    section::step(ctx, 1);
    EXPECT_EQ(f.machine.preview.shown, 0U) << "no layers";
}

TEST(SectionMoves, StepInModelModeMovesTheTopCutAndTurnsItOffAtTheTop) {
    Fixture f;
    f.models(0.0F, 10.0F, 0.5F);
    f.view.sweeping = true;
    auto ctx = f.context();
    section::step(ctx, -1);
    EXPECT_EQ(f.view.section_mm, std::optional<float>(9.5F));
    EXPECT_FALSE(f.view.sweeping);
    section::step(ctx, 1);
    EXPECT_FALSE(f.view.section_mm) << "stepping onto the top turns the cut off";
    f.view.section_mm = 9.9F;
    section::step(ctx, 10);
    EXPECT_FALSE(f.view.section_mm) << "stepping past the top";
    f.view.section_mm = 1.0F;
    section::step(ctx, -100);
    EXPECT_EQ(f.view.section_mm, std::optional<float>(0.0F)) << "held at the models' bottom";

    // Nothing to cut through: the section stays.
    f.models(2.0F, 2.0F, 0.5F);
    f.view.section_mm = 1.0F;
    auto flat = f.context();
    section::step(flat, 1);
    EXPECT_EQ(f.view.section_mm, std::optional<float>(1.0F));
}

TEST(SectionMoves, PlayToggles) {
    Fixture f;
    f.file(10, 2);
    auto ctx = f.context();
    section::play(ctx);
    EXPECT_TRUE(f.machine.preview.playing);
    EXPECT_EQ(f.machine.preview.shown, 2U);
    section::play(ctx);
    EXPECT_FALSE(f.machine.preview.playing);
    // Played on the top layer it starts again from the first.
    f.machine.preview.shown = 9;
    section::play(ctx);
    EXPECT_TRUE(f.machine.preview.playing);
    EXPECT_EQ(f.machine.preview.shown, 0U);
    // Without layers the button never shows playing, so play always sets the flag.
    f.machine.preview.source.reset();
    f.machine.preview.playing = true;
    section::play(ctx);
    EXPECT_TRUE(f.machine.preview.playing);

    // Model mode: only models with height start a sweep.
    Fixture m;
    auto none = m.context();
    section::play(none);
    EXPECT_FALSE(m.view.sweeping);
    m.models(0.0F, 4.0F, 0.05F);
    auto mc = m.context();
    section::play(mc);
    EXPECT_TRUE(m.view.sweeping);
    EXPECT_TRUE(section::playing(mc));
    section::play(mc);
    EXPECT_FALSE(m.view.sweeping);
}

TEST(SectionMoves, TypedLayerNumbers) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> value;
    };
    const Case cases[] = {
        {"0", 0},
        {" 12 ", 12},
        {"\t7\n", 7},
        {"+5", 5},
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
        {"18446744073709551616", std::nullopt},
        {"-3", std::nullopt},
        {"12a", std::nullopt},
        {"1 2", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"++1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(section::parse_layer(c.text), c.value) << '"' << c.text << '"';

    Fixture f;
    f.file(20, 5);
    f.machine.preview.playing = true;
    auto ctx = f.context();
    section::commit_layer(ctx, 0);
    EXPECT_EQ(f.machine.preview.shown, 0U) << "0 goes to layer 1";
    EXPECT_FALSE(f.machine.preview.playing);
    section::commit_layer(ctx, 12);
    EXPECT_EQ(f.machine.preview.shown, 11U);
    section::commit_layer(ctx, 1000);
    EXPECT_EQ(f.machine.preview.shown, 19U) << "past the count: the top layer";

    f.models(0.0F, 10.0F, 0.5F);
    f.view.sweeping = true;
    auto mc = f.context();
    section::commit_layer(mc, 4);
    EXPECT_EQ(f.view.section_mm, std::optional<float>(2.0F));
    EXPECT_FALSE(f.view.sweeping);
    section::commit_layer(mc, 20);
    EXPECT_FALSE(f.view.section_mm) << "a layer reaching the models' top turns the cut off";
}

TEST(SectionMoves, HandleChoiceAndPointerFraction) {
    struct Case {
        float y, top_y, bottom_y;
        bool bottom;
    };
    const Case cases[] = {
        {150, 100, 200, false},  // exactly midway: the top handle
        {190, 100, 200, true},   // nearer the bottom handle
        {110, 100, 200, false},  // nearer the top handle
        {160, 150, 150, true},   // both at one height, pressed below them
        {140, 150, 150, false},  // ... and above them
        {NaN, 100, 200, false},  // no distance: the top handle
    };
    for (const auto& c : cases) {
        EXPECT_EQ(section::choose_bottom_handle(c.y, c.top_y, c.bottom_y), c.bottom) << c.y;
    }
    EXPECT_EQ(section::fraction_at(0, 100, 25), 0.75F);
    EXPECT_EQ(section::fraction_at(0, 100, -30), 1.0F);
    EXPECT_EQ(section::fraction_at(0, 100, 130), 0.0F);
    EXPECT_EQ(section::fraction_at(50, 50, 10), 1.0F) << "a track without height";
}

TEST(SectionMoves, DragsInLayersMode) {
    Fixture f;
    f.file(11, 5);
    f.machine.preview.playing = true;
    auto ctx = f.context();
    section::drag_top(ctx, 0.72F);
    EXPECT_EQ(f.machine.preview.shown, 7U);
    EXPECT_FALSE(f.machine.preview.playing);

    // The bottom handle never goes above the current layer; at the bottom it removes
    // the cut.
    f.machine.preview.playing = true;
    section::drag_bottom(ctx, 1.0F);
    EXPECT_EQ(f.view.bottom_mm, std::optional<float>(f.top_of(6))) << "bottom of layer 7";
    EXPECT_TRUE(f.machine.preview.playing) << "the bottom handle leaves playback alone";
    section::drag_bottom(ctx, 0.2F);
    EXPECT_EQ(f.view.bottom_mm, std::optional<float>(f.top_of(1)));
    section::drag_bottom(ctx, 0.0F);
    EXPECT_FALSE(f.view.bottom_mm);

    // A live stack: the bottom of layer j is boundary j.
    f.live({0.0F, 0.1F, 0.2F, 0.3F, 0.4F}, 3);
    auto live = f.context();
    section::drag_bottom(live, 0.34F);
    EXPECT_EQ(f.view.bottom_mm, std::optional<float>(0.1F));
}

TEST(SectionMoves, DragsInModelMode) {
    Fixture f;
    f.models(0.0F, 10.0F, 0.5F);
    f.view.sweeping = true;
    auto ctx = f.context();
    section::drag_top(ctx, 0.25F);
    EXPECT_EQ(f.view.section_mm, std::optional<float>(2.5F));
    EXPECT_FALSE(f.view.sweeping);
    section::drag_bottom(ctx, 0.1F);
    EXPECT_EQ(f.view.bottom_mm, std::optional<float>(1.0F));
    section::drag_bottom(ctx, 0.8F);
    EXPECT_EQ(f.view.bottom_mm, std::optional<float>(2.5F)) << "never above the top cut";
    section::drag_bottom(ctx, 0.0F);
    EXPECT_FALSE(f.view.bottom_mm);
    section::drag_top(ctx, 1.0F);
    EXPECT_FALSE(f.view.section_mm) << "dragged to the top: the models show whole";
    section::drag_bottom(ctx, 1.0F);
    EXPECT_EQ(f.view.bottom_mm, std::optional<float>(10.0F)) << "at most the models' top";
}

// ---- Marks.

TEST(SectionMarks, BinsKeepTheLargestAreaAndScaleToOne) {
    const auto layers = [](std::vector<float> areas) {
        std::vector<core_analysis::layer::LayerMeasure> out;
        for (float a : areas) out.push_back({.area_mm2 = a});
        return out;
    };
    EXPECT_EQ(section::bins(4, layers({1, 2, 3, 4, 5, 6, 7, 8})), (std::vector<float>{0.25F, 0.5F, 0.75F, 1.0F}));
    EXPECT_EQ(section::bins(4, layers({3, 6})), (std::vector<float>{0.5F, 0.0F, 1.0F, 0.0F})) << "more rows than layers";
    EXPECT_EQ(section::bins(2, layers({NaN, 2, 4, NaN})), (std::vector<float>{0.5F, 1.0F})) << "NaN ignored";
    EXPECT_EQ(section::bins(0, layers({5})), (std::vector<float>{1.0F})) << "at least one row";
    EXPECT_EQ(section::bins(3, layers({})), (std::vector<float>(3, 0.0F)));
    EXPECT_EQ(section::bins(2, layers({0, 0})), (std::vector<float>(2, 0.0F))) << "nothing cured: no scaling";
}

TEST(SectionMarks, RisksSitAlongTheRangeInTheirKindsColour) {
    core_analysis::stack::Measured m;
    m.layers.resize(11);
    using core_analysis::stack::Kind;
    m.islands.push_back({.kind = Kind::Island, .layer = 5});
    m.hanging.push_back({.kind = Kind::Hanging, .layer = 10});
    m.thin.push_back({.kind = Kind::Thin, .layer = 2});
    const auto marks = section::marks_of(m, 100.0F, 150.5F);
    EXPECT_EQ(marks.bins.size(), 50U) << "one bin per whole point row";
    ASSERT_EQ(marks.risks.size(), 3U);
    EXPECT_EQ(marks.risks[0].position, 0.2F);  // risks come sorted by layer
    EXPECT_EQ(marks.risks[0].colour, section::RISK_AMBER);
    EXPECT_EQ(marks.risks[1].position, 0.5F);
    EXPECT_EQ(marks.risks[1].colour, section::RISK_RED);
    EXPECT_EQ(marks.risks[2].position, 1.0F);
    EXPECT_EQ(marks.risks[2].colour, section::RISK_RED);
    // A one-layer measurement puts its risks at layer / 1.
    core_analysis::stack::Measured one;
    one.layers.resize(1);
    one.islands.push_back({.kind = Kind::Island, .layer = 0});
    EXPECT_EQ(section::marks_of(one, 0, 10).risks.at(0).position, 0.0F);
}

TEST(SectionMarks, MeasurementShownOnlyForTheCurrentLiveStack) {
    Fixture f;
    f.models(0.0F, 10.0F, 0.5F);
    EXPECT_FALSE(section::measurement_shown(f.context())) << "no printer";
    f.machine.slicing.printer = printer_profiles::printer::PrinterProfile{};
    auto& slicing = f.machine.slicing;
    const std::uint64_t stack = preview::stack_fingerprint(f.scene, preview::stack_request(slicing));
    f.live({0.0F, 2.0F, 4.0F, 6.0F}, 0);
    f.layers = false;
    std::get<preview::LiveStack>(f.machine.preview.source->content).fingerprint = stack;
    EXPECT_FALSE(section::measurement_shown(f.context())) << "no measurement";
    const auto key = preview::measure_key(slicing, stack);
    ASSERT_TRUE(key);
    f.machine.preview.measurement = preview::Measurement{.key = *key, .measured = {}};
    auto shown = section::measurement_shown(f.context());
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->from, 0.0F);
    EXPECT_EQ(shown->to, 0.6F) << "from the plate to the stack's top over the models";
    f.layers = true;
    shown = section::measurement_shown(f.context());
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->from, 0.0F);
    EXPECT_EQ(shown->to, 1.0F) << "layers mode: the whole track";
    // A stack cut for another request shows nothing over the models.
    f.layers = false;
    std::get<preview::LiveStack>(f.machine.preview.source->content).fingerprint = stack + 1;
    f.machine.preview.measurement->key.source = stack + 1;
    EXPECT_FALSE(section::measurement_shown(f.context()));
}

TEST(SectionMarks, ExposureBandSpans) {
    Fixture f;
    const core_format::exposure::ExposureRange band{.from_mm = 2.0F, .to_mm = 6.0F, .exposure_s = 3.0F};
    EXPECT_FALSE(section::band_span(f.context(), band)) << "no models";
    f.models(0.0F, 10.0F, 0.5F);
    EXPECT_EQ(section::band_span(f.context(), band), (std::pair{0.2F, 0.6F}));
    EXPECT_EQ(section::band_span(f.context(), {.from_mm = -5.0F, .to_mm = 20.0F}), (std::pair{0.0F, 1.0F}));
    EXPECT_FALSE(section::band_span(f.context(), {.from_mm = 12.0F, .to_mm = 20.0F})) << "clamped empty";
    EXPECT_FALSE(section::band_span(f.context(), {.from_mm = 5.0F, .to_mm = 5.0F}));
    // Layers mode: over the live stack's [0, top]; a file shows no bands.
    f.live({0.0F, 2.0F, 4.0F, 6.0F, 8.0F}, 0);
    EXPECT_EQ(section::band_span(f.context(), band), (std::pair{0.25F, 0.75F}));
    f.file(4, 0);
    EXPECT_FALSE(section::band_span(f.context(), band));
}

// ---- Playback, as the frame loop runs it.

TEST(SectionPlayback, LayersAdvanceAtLeastOneAFrame) {
    EXPECT_EQ(errands::playback(0, 100, 0.001F).shown, 1U);
    EXPECT_EQ(errands::playback(0, 100, 0.1F).shown, 3U);
    EXPECT_EQ(errands::playback(0, 100, 1.0F / 20.0F).shown, 2U);
}

TEST(SectionPlayback, ModelPlaybackStartsAtTheBottomAndEndsAtTheTop) {
    Fixture f;
    f.models(1.0F, 2.0F, 0.05F);
    auto ctx = f.context();
    section::play(ctx);
    ASSERT_TRUE(f.view.sweeping);
    std::vector<float> heights;
    int frames = 0;
    while (f.view.sweeping && frames < 100) {
        const auto s = errands::sweep(f.view.section_mm, 1.0F, 2.0F, 0.1F, 0.05F);
        f.view.section_mm = s.height;
        f.view.sweeping = s.sweeping;
        if (s.height) heights.push_back(*s.height);
        ++frames;
    }
    ASSERT_FALSE(heights.empty());
    EXPECT_EQ(heights.front(), 1.0F) << "the first frame shows the models' bottom";
    // 30 layer heights a second: 0.15 mm a frame of 0.1 s.
    EXPECT_NEAR(heights[1] - heights[0], 0.15F, 1e-6F);
    EXPECT_EQ(frames, 8) << "1.0, 1.15, ... 1.9, then past the top";
    EXPECT_FALSE(f.view.section_mm) << "passing the top turns the cut off";
}

}  // namespace
