// The Print settings tool: the layer and exposure rules on a real slicing state (the
// thickest layer adaptive slicing reaches, the exposure carried with the layer height
// and taken back, bands, looks, the integer rules, the transition step), then the six
// blocks in headless frames: the notes and paragraphs, the bands and their buttons,
// the looks and numbers of edge smoothing, the firmware notes, the carried exposure in
// "Layers", "Exposure" and "By height", waiting and motion.

#include "quorvel_app/panels/inspector/layers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app_state.hpp"
#include "headless.hpp"
#include "printer_profiles/material.hpp"
#include "printer_profiles/printer.hpp"
#include "quorvel_app/panels/inspector/arms.hpp"

namespace {

namespace layers = quorvel_app::panels::inspector::layers;
namespace print_settings = quorvel_app::panels::inspector::print_settings;
namespace keys = quorvel_app::testing::keys;
using core_format::exposure::ExposureRange;
using printer_profiles::material::MaterialProfile;
using printer_profiles::material::WaitMode;
using printer_profiles::printer::PrinterProfile;
using quorvel_app::slicing::Slicing;
using quorvel_app::testing::AppState;
using quorvel_app::testing::Headless;
using quorvel_app::ui::access::Role;

// One shared not-a-number for the tables below. It compares unequal to everything, itself
// included, so it serves as an input here and not as an expected result.
const float NaN = std::numeric_limits<float>::quiet_NaN();

// A printer whose firmware takes neither per-layer settings nor variable heights.
PrinterProfile header_only() {
    PrinterProfile p;
    p.firmware.per_layer_settings = false;
    p.firmware.variable_layer_height = false;
    return p;
}

// ---- Rules.

TEST(InspectorLayersRules, ThickestLayerReachedIsAWholeNumberOfThinnestLayers) {
    struct Case {
        float height;
        float thinnest;
        float reached;
    };
    // The height is cut to the whole layers that fit, then raised to one layer if none does: 0.05
    // over 0.02 is 2.5, so two layers and 0.04. A thinnest layer of zero, below zero or NaN cannot
    // be counted with, and the height comes back as it went in.
    const Case cases[] = {
        {0.05F, 0.02F, 0.04F},    // two thinnest layers fit
        {0.05F, 0.025F, 0.05F},   // exactly two
        {0.03F, 0.05F, 0.05F},    // thinner than the thinnest: raised to one
        {0.05F, 0.0F, 0.05F},     // no thinnest layer: the height itself
        {0.05F, -0.01F, 0.05F},
        {0.05F, NaN, 0.05F},
    };
    for (const Case& c : cases) {
        // The inputs are streamed after the check because all rows share this one line; without
        // them a failure would not say which row it came from.
        EXPECT_NEAR(layers::thickest_reached(c.height, c.thinnest), c.reached, 1e-7F)
            << c.height << " " << c.thinnest;
    }
}

TEST(InspectorLayersRules, ExposureOfAnotherLayerFollowsThePenetrationDepth) {
    // The expected factor is exp((new height - old height) / depth). With no depth given the depth
    // is 0.1 mm: (0.04 - 0.05) / 0.1 is -0.1, so 2.5 s becomes about 2.262 s. A depth of 0.2
    // halves the exponent to -0.05 and gives about 2.378 s.
    EXPECT_NEAR(layers::exposure_at(2.5F, 0.05F, 0.04F, std::nullopt), 2.5 * std::exp(-0.1), 1e-5);
    EXPECT_NEAR(layers::exposure_at(2.5F, 0.05F, 0.04F, 0.2F), 2.5 * std::exp(-0.05), 1e-5);
    EXPECT_NEAR(layers::exposure_at(2.5F, 0.05F, 0.04F, 0.0F), 2.5 * std::exp(-0.1), 1e-5) << "0 is no depth";
    // Compared exactly, unlike the lines above: with an old height of zero the exposure is handed
    // back unscaled, so there is no rounding to allow for.
    EXPECT_EQ(layers::exposure_at(2.5F, 0.0F, 0.04F, std::nullopt), 2.5F) << "no height to scale from";
}

TEST(InspectorLayersRules, CountsAreStoredTruncatedAndClamped) {
    struct Case {
        float shown;
        std::uint8_t zero_as;
        std::uint8_t stored;
    };
    // The order of the steps shows in the rows: 0.9 is cut to 0 first and only then replaced by
    // the zero value 1, while 300 stops at 255, the most a byte holds. Infinity gives the zero
    // value like NaN does, not 255, so the largest count is reached from finite numbers only.
    const Case cases[] = {
        {0.0F, 1, 1},   {0.9F, 1, 1},  {2.9F, 1, 2},   {5.0F, 1, 5},    {300.0F, 1, 255}, {-4.0F, 1, 1},
        {0.0F, 8, 8},   {16.7F, 8, 16}, {3.99F, 0, 3}, {0.0F, 0, 0},    {NaN, 8, 8},
        {std::numeric_limits<float>::infinity(), 1, 1},
    };
    for (const Case& c : cases) {
        // The byte is cast to int for the message because a stream prints std::uint8_t as a
        // character, which would make small counts unreadable.
        EXPECT_EQ(layers::stored_count(c.shown, c.zero_as), c.stored) << c.shown << " " << int(c.zero_as);
    }
}

TEST(InspectorLayersRules, LooksSetTheirNumbersAndOffKeepsGreysAndBlur) {
    Slicing s;
    s.anti_alias = true;
    s.grey_levels = 6;
    s.blur_px = 3;
    // Precondition for the rest: 6 levels with a blur of 3 belong to no look, so the numbers found
    // after set_look must have been written by it.
    ASSERT_EQ(layers::look_of(s), std::nullopt);

    layers::set_look(s, 1);
    EXPECT_TRUE(s.anti_alias);
    EXPECT_EQ(s.grey_levels, 4);
    EXPECT_EQ(s.blur_px, 0);
    EXPECT_EQ(layers::look_of(s), 1);

    // Hand-set numbers are put back before look 0 is chosen. Left at look 1's 4 and 0, the checks
    // below could not tell kept numbers from ones that look 0 wrote.
    s.grey_levels = 6;
    s.blur_px = 3;
    layers::set_look(s, 0);
    EXPECT_FALSE(s.anti_alias);
    EXPECT_EQ(s.grey_levels, 6);
    EXPECT_EQ(s.blur_px, 3);

    // Each look must be recognised again from the numbers it set. Look 0 comes last, so
    // anti-aliasing is off when the loop ends and look 2 below has to switch it on again.
    for (std::uint8_t look : {3, 2, 1, 0}) {
        layers::set_look(s, look);
        EXPECT_EQ(layers::look_of(s), look);
    }
    layers::set_look(s, 2);
    layers::set_look(s, 9);
    EXPECT_EQ(layers::look_of(s), 2) << "no such look: nothing changes";
}

TEST(InspectorLayersRules, TheCarriedExposureGoesBackWithItsBandsAtTheNewHeight) {
    Slicing s;
    s.exposure = {{.from_mm = 0, .to_mm = 10, .exposure_s = 4.0F}};
    // The numbers below are worked out from these two defaults, so a changed default stops the
    // test here instead of failing further down with a confusing value.
    ASSERT_FLOAT_EQ(s.resin.layer_height_mm, 0.05F);
    ASSERT_FLOAT_EQ(s.resin.exposure_s, 2.5F);

    s.set_layer_height(0.03F);
    ASSERT_TRUE(s.baseline.has_value());
    EXPECT_FLOAT_EQ(s.baseline->exposure_s, 2.5F);
    EXPECT_FLOAT_EQ(s.baseline->layer_height_mm, 0.05F);
    // From 0.05 to 0.03 mm over a depth of 0.1 mm the exponent is -0.2, a factor of about 0.819:
    // the resin goes from 2.5 to about 2.047 s and the band from 4 to about 3.275 s. The baseline
    // keeps the numbers from before the change.
    EXPECT_NEAR(s.resin.exposure_s, 2.5 * std::exp(-0.2), 1e-5);
    EXPECT_NEAR(s.exposure[0].exposure_s, 4.0 * std::exp(-0.2), 1e-5);

    layers::take_back(s);
    EXPECT_FALSE(s.baseline.has_value());
    // Exact equality on purpose: the old exposure has to come from the stored baseline. Scaling
    // 2.047 s back up could miss 2.5 by a rounding error, and the same holds for the band below.
    EXPECT_EQ(s.resin.exposure_s, 2.5F);
    EXPECT_EQ(s.exposure, (std::vector<ExposureRange>{{.from_mm = 0, .to_mm = 10, .exposure_s = 4.0F}}));
    EXPECT_FLOAT_EQ(s.resin.layer_height_mm, 0.03F) << "the height stays";
    // The layer height is held twice, in the working resin and in the slicing state itself. Taking
    // the exposure back must leave both at the new height, or the two would disagree.
    EXPECT_FLOAT_EQ(s.layer_height_mm, 0.03F);

    // With the baseline gone the second call has to leave everything alone, so callers need not
    // check for a carry first.
    layers::take_back(s);
    EXPECT_EQ(s.resin.exposure_s, 2.5F) << "nothing to take back";
}

TEST(InspectorLayersRules, BandsFollowEachOtherAndEndTheCarry) {
    Slicing s;
    s.set_layer_height(0.04F);
    ASSERT_TRUE(s.baseline.has_value());
    // Read before the first band is added. Both bands are expected to hold this scaled exposure,
    // about 2.262 s, which shows that ending the carry keeps the present numbers and drops only
    // the way back to 2.5 s.
    const float now = s.resin.exposure_s;
    layers::add_band(s);
    EXPECT_FALSE(s.baseline.has_value());
    layers::add_band(s);
    EXPECT_EQ(s.exposure, (std::vector<ExposureRange>{{.from_mm = 0, .to_mm = 10, .exposure_s = now},
                                                      {.from_mm = 10, .to_mm = 20, .exposure_s = now}}));
}

TEST(InspectorLayersRules, TheTransitionStepSharesTheDifferenceOutOverTheLayers) {
    MaterialProfile resin;  // bottom 30 s, exposure 2.5 s
    resin.transition_layers = 5;
    // The difference of 27.5 s is divided by the transition layers plus one, as the step onto the
    // first normal layer counts too: 27.5 / 6 is 4.583. With no transition layers the divisor is 1
    // and the whole difference falls in one step.
    EXPECT_EQ(fmt::format("{:.3f}", print_settings::step_between_layers(resin)), "4.583");
    resin.transition_layers = 0;
    EXPECT_EQ(fmt::format("{:.3f}", print_settings::step_between_layers(resin)), "27.500");
    // One more than 65535 is zero in 16 bits, so the divisor has to be worked out in a wider type.
    // The true step is small, about 0.0004 s, but still above zero.
    resin.transition_layers = 65535;
    EXPECT_GT(print_settings::step_between_layers(resin), 0.0) << "no wrap at the largest count";
}

TEST(InspectorLayersRules, FirmwareFactsCountAsYesWithoutAPrinter) {
    Slicing s;
    EXPECT_TRUE(layers::takes_per_layer(s));
    EXPECT_TRUE(layers::takes_variable_heights(s));
    s.printer = header_only();
    EXPECT_FALSE(layers::takes_per_layer(s));
    EXPECT_FALSE(layers::takes_variable_heights(s));
    // Only one of the two firmware facts is switched on, to show that variable heights are judged
    // apart from per-layer settings.
    s.printer->firmware.variable_layer_height = true;
    EXPECT_TRUE(layers::takes_variable_heights(s));
}

TEST(InspectorLayersRules, BandColoursRepeatEverySix) {
    EXPECT_EQ(layers::band_colour(0), (quorvel_app::ui::theme::Colour{79, 142, 201, 255}));
    EXPECT_EQ(layers::band_colour(5), (quorvel_app::ui::theme::Colour{209, 88, 76, 255}));
    EXPECT_EQ(layers::band_colour(6), layers::band_colour(0));
    // Index 13 is past two full rounds of six, and 13 - 12 leaves colour 1. It catches a wrap that
    // subtracts six only once.
    EXPECT_EQ(layers::band_colour(13), layers::band_colour(1));
}

// ---- Frames.

class InspectorLayersFrames : public ::testing::Test {
protected:
    InspectorLayersFrames() : h(Headless::Options{.width = 420, .height = 3000}) {}

    // A test that changes slicing() directly must call this before it looks for widgets, since the
    // fixture draws the panel nowhere else. The window is fetched anew for each frame.
    void run(int n = 2) {
        for (int i = 0; i < n; ++i) {
            h.frame([this] {
                auto w = app.window();
                quorvel_app::panels::inspector::print_body(w);
            });
        }
    }
    // Double-clicks the nth field of this name, replaces its text and ends with Enter.
    void type_into(const std::string& name, const std::string& text, std::size_t nth = 0) {
        // Lets time pass so that a click left over from an earlier edit is not counted together
        // with the two below.
        h.advance(0.4);
        // No frame is run between the two clicks, so they arrive as a double-click. A failed
        // ASSERT leaves only this helper, not the test that called it, so later failures in the
        // same test may just follow from this one.
        ASSERT_TRUE(h.click(Role::ValueField, name, nth)) << name;
        ASSERT_TRUE(h.click(Role::ValueField, name, nth)) << name;
        run(1);
        ASSERT_TRUE(h.find(Role::ValueField, name, nth)->focused) << name;
        h.key(keys::BACKSPACE);
        run(2);
        h.type(text);
        run(2);
        h.key(keys::ENTER);
        run(3);
    }
    // Frames are run after the click, so callers can check the state and the widgets straight
    // away.
    void click(Role role, const std::string& label, std::size_t nth = 0) {
        ASSERT_TRUE(h.click(role, label, nth)) << label;
        run();
    }
    // nth counts from zero, so asking for 1 is true only when at least two widgets share the role
    // and name. Several tests rely on this to show that a button stands in two blocks.
    bool shows(Role role, const std::string& label, std::size_t nth = 0) const {
        return h.find(role, label, nth) != nullptr;
    }
    // The longer paragraphs are found through buttons and not as labels, so a shows() check with
    // Role::Label is no substitute. Part of the text is enough to match.
    bool described(const std::string& text) const { return h.button_mentions(text); }
    Slicing& slicing() { return app.machine.slicing; }

    // GoogleTest builds a new fixture for each test, so the state starts from its defaults every
    // time. Within one test it carries over from step to step.
    AppState app;
    Headless h;
};

TEST_F(InspectorLayersFrames, TheThickestLayerNoteNamesWhatAdaptiveSlicingReaches) {
    slicing().adaptive = layers::ADAPTIVE_START;  // thinnest 0.02 under a 0.05 mm layer
    run();
    EXPECT_TRUE(shows(Role::ValueField, "Thickest layer"));
    EXPECT_FALSE(shows(Role::ValueField, "Layer height"));
    // Two layers of 0.02 fit under 0.05, which gives 0.040 mm, and 2.5 s scaled to that height is
    // 2.262 s, shown as 2.26.
    EXPECT_TRUE(described("The thickest layer reached is 0.040 mm, not 0.050 mm, so a normal layer takes 2.26 s "
                          "rather than 2.50 s."));

    // Two layers of 0.025 reach 0.05 exactly. The height set is the height reached, so there is
    // nothing to note.
    slicing().adaptive->min_height_mm = 0.025F;
    run();
    EXPECT_FALSE(described("The thickest layer reached is"));

    // Thinnest above the height: one thinnest layer is the thickest.
    slicing().adaptive->min_height_mm = 0.08F;
    run();
    EXPECT_TRUE(described("The thickest layer reached is 0.080 mm, not 0.050 mm"));
}

TEST_F(InspectorLayersFrames, PlanesALayerStoresOneForZeroAndDropsItsParagraph) {
    constexpr const char* PARAGRAPH = "a feature thinner than a layer survives, at that many times the cut";
    run();
    EXPECT_FALSE(described(PARAGRAPH));
    type_into("Planes a layer", "3");
    EXPECT_EQ(slicing().samples, 3);
    EXPECT_TRUE(described(PARAGRAPH));

    // Zero planes would mean no cut at all, so it is stored as one. The paragraph speaks of a
    // count of cuts and goes away with a single plane.
    type_into("Planes a layer", "0");
    EXPECT_EQ(slicing().samples, 1);
    EXPECT_FALSE(described(PARAGRAPH));
}

TEST_F(InspectorLayersFrames, TheAdaptiveSwitchStartsFromTheSameNumbersEachTime) {
    run();
    EXPECT_FALSE(shows(Role::ValueField, "Cusp"));
    click(Role::CheckBox, "Adaptive height");
    ASSERT_TRUE(slicing().adaptive.has_value());
    EXPECT_EQ(*slicing().adaptive, layers::ADAPTIVE_START);
    EXPECT_TRUE(shows(Role::ValueField, "Cusp"));
    EXPECT_TRUE(shows(Role::ValueField, "Thinnest layer"));

    type_into("Cusp", "0.2");
    EXPECT_FLOAT_EQ(slicing().adaptive->cusp_mm, 0.2F);
    EXPECT_FLOAT_EQ(slicing().adaptive->max_height_mm, 0.1F) << "no row edits the thickest";

    // Switching off empties the optional and the typed cusp of 0.2 goes with it. Switching on
    // again fills in ADAPTIVE_START, unlike the rest times and the blur, which outlive being
    // hidden.
    click(Role::CheckBox, "Adaptive height");
    EXPECT_FALSE(slicing().adaptive.has_value());
    click(Role::CheckBox, "Adaptive height");
    EXPECT_EQ(slicing().adaptive, layers::ADAPTIVE_START);
}

TEST_F(InspectorLayersFrames, AHeaderHeightPrinterDisablesTheSwitchButKeepsTheRowsEditable) {
    slicing().printer = header_only();
    slicing().adaptive = layers::ADAPTIVE_START;
    run();
    const auto* adaptive = h.find(Role::CheckBox, "Adaptive height");
    ASSERT_NE(adaptive, nullptr);
    EXPECT_FALSE(adaptive->enabled);
    // The box is greyed out yet still ticked: the printer's limits do not clear an adaptive
    // setting made earlier.
    EXPECT_TRUE(adaptive->selected);
    EXPECT_TRUE(shows(Role::Label,
                      "This printer steps the plate by the header's height, so no layer can have one of its own."));
    ASSERT_TRUE(shows(Role::ValueField, "Cusp"));
    EXPECT_TRUE(h.find(Role::ValueField, "Cusp")->enabled);
    EXPECT_TRUE(h.find(Role::ValueField, "Thinnest layer")->enabled);

    click(Role::CheckBox, "Adaptive height");
    EXPECT_TRUE(slicing().adaptive.has_value()) << "a disabled switch does not toggle";
    type_into("Thinnest layer", "0.03");
    EXPECT_FLOAT_EQ(slicing().adaptive->min_height_mm, 0.03F);

    EXPECT_FALSE(app.machine.settings.machines_open);
    // Both firmware facts are off here, so the exposure block offers a button of this name as
    // well. This presses the first.
    click(Role::Button, "Open printer settings");
    EXPECT_TRUE(app.machine.settings.machines_open);
}

TEST_F(InspectorLayersFrames, AddABandStacksBandsTenMillimetresHigh) {
    run();
    EXPECT_TRUE(described("Every layer takes the resin's exposure. A band replaces it over a height."));
    click(Role::Button, "Add a band");
    click(Role::Button, "Add a band");
    EXPECT_EQ(slicing().exposure, (std::vector<ExposureRange>{{.from_mm = 0, .to_mm = 10, .exposure_s = 2.5F},
                                                              {.from_mm = 10, .to_mm = 20, .exposure_s = 2.5F}}));
    run();
    EXPECT_TRUE(shows(Role::Label, "Band 1"));
    EXPECT_TRUE(shows(Role::Label, "Band 2"));
    EXPECT_TRUE(shows(Role::Label, "2 bands"));
    // Index 1 is the second band's field, as each band has a "To" row of its own.
    EXPECT_TRUE(shows(Role::ValueField, "To", 1));
    EXPECT_TRUE(described("The bottom block keeps the resin's own exposure whatever a band says."));

    // The top is moved off the round number so that the next band shows where it starts: 14.5 from
    // the last band, then 10 mm more to 24.5. Counting bands times ten would give 20.
    type_into("To", "14.5", 1);
    EXPECT_FLOAT_EQ(slicing().exposure[1].to_mm, 14.5F);
    click(Role::Button, "Add a band");
    ASSERT_EQ(slicing().exposure.size(), 3U);
    EXPECT_FLOAT_EQ(slicing().exposure[2].from_mm, 14.5F) << "from the last band's top";
    EXPECT_FLOAT_EQ(slicing().exposure[2].to_mm, 24.5F);
}

TEST_F(InspectorLayersFrames, AHeaderOnlyPrinterListsOldBandsButOffersNoNewOne) {
    slicing().exposure = {{.from_mm = 0, .to_mm = 5, .exposure_s = 3.0F}};
    slicing().printer = header_only();
    // Set after the printer is assigned, since the optional is empty before. With variable heights
    // allowed only the exposure note remains, which is why a second settings button must be
    // missing below.
    slicing().printer->firmware.variable_layer_height = true;
    run();
    EXPECT_FALSE(shows(Role::Button, "Add a band"));
    EXPECT_TRUE(shows(Role::Label, "This printer reads the header alone, so exposure cannot vary by height."));
    EXPECT_TRUE(shows(Role::Label, "Band 1"));
    EXPECT_TRUE(shows(Role::ValueField, "From"));
    EXPECT_FALSE(shows(Role::Button, "Open printer settings", 1)) << "the layers note is not shown";
    type_into("From", "1");
    EXPECT_FLOAT_EQ(slicing().exposure[0].from_mm, 1.0F);

    click(Role::Button, "Open printer settings");
    EXPECT_TRUE(app.machine.settings.machines_open);
}

TEST_F(InspectorLayersFrames, RemovingABandMovesTheLaterOnesUpAndEndsTheCarry) {
    slicing().exposure = {{.from_mm = 0, .to_mm = 5, .exposure_s = 3.0F}, {.from_mm = 5, .to_mm = 9, .exposure_s = 4.0F}};
    slicing().set_layer_height(0.04F);
    ASSERT_TRUE(slicing().baseline.has_value());
    run();
    // The first of two bands is removed, so the one left must be the band that started at 5 mm,
    // now listed as Band 1.
    click(Role::Button, "Remove this band", 0);
    ASSERT_EQ(slicing().exposure.size(), 1U);
    EXPECT_FLOAT_EQ(slicing().exposure[0].from_mm, 5.0F);
    EXPECT_FALSE(slicing().baseline.has_value());
    run();
    EXPECT_TRUE(shows(Role::Label, "Band 1"));
    EXPECT_FALSE(shows(Role::Label, "Band 2"));
}

TEST_F(InspectorLayersFrames, EachBandGoesBackToItsCarriedExposure) {
    slicing().exposure = {{.from_mm = 0, .to_mm = 5, .exposure_s = 3.0F}, {.from_mm = 5, .to_mm = 9, .exposure_s = 4.0F}};
    run();
    type_into("Layer height", "0.03");
    ASSERT_TRUE(slicing().baseline.has_value());
    ASSERT_FLOAT_EQ(slicing().resin.layer_height_mm, 0.03F);
    // The Layers note, the Exposure row, then each band's row.
    EXPECT_TRUE(shows(Role::Button, "Back to 2.50 s", 1));
    EXPECT_TRUE(shows(Role::Button, "Back to 3.00 s"));
    EXPECT_TRUE(shows(Role::Button, "Back to 4.00 s"));

    // The button stands in one band's row but undoes the whole carry: the other band and the
    // resin's exposure go back too. Only the new layer height stays.
    click(Role::Button, "Back to 4.00 s");
    EXPECT_FALSE(slicing().baseline.has_value());
    EXPECT_EQ(slicing().exposure[0].exposure_s, 3.0F);
    EXPECT_EQ(slicing().exposure[1].exposure_s, 4.0F);
    EXPECT_EQ(slicing().resin.exposure_s, 2.5F);
    EXPECT_FLOAT_EQ(slicing().resin.layer_height_mm, 0.03F);
    run();
    EXPECT_FALSE(shows(Role::Button, "Back to 3.00 s"));
}

TEST_F(InspectorLayersFrames, EditingABandsExposureEndsTheCarry) {
    slicing().exposure = {{.from_mm = 0, .to_mm = 5, .exposure_s = 3.0F}};
    slicing().set_layer_height(0.03F);
    run();
    // Index 0 is the resin's own exposure, so index 1 is the first band's.
    type_into("Exposure", "5", 1);
    EXPECT_FLOAT_EQ(slicing().exposure[0].exposure_s, 5.0F);
    EXPECT_FALSE(slicing().baseline.has_value());
    EXPECT_FALSE(shows(Role::Button, "Back to 2.50 s"));
}

// What "Exposure" and "Layers" show while the exposure is carried from 0.05 to 0.03 mm.
constexpr const char* CARRIED_HINT = "Carried from 2.50 s at 0.050 mm to the 0.030 mm layer.";
// 2.5 s times exp(-0.2) is 2.047 s, shown as 2.05. Both texts hold only for the default exposure
// and height and a new layer of 0.03 mm.
constexpr const char* CARRIED_NOTE = "Exposure carried with the layer: 2.50 s at 0.050 mm is 2.05 s now.";

TEST_F(InspectorLayersFrames, BothBackButtonsRestoreTheExposureAndBandsAtTheNewHeight) {
    // 0: the note in "Layers"; 1: the "Exposure" row.
    for (std::size_t nth : {0U, 1U}) {
        SCOPED_TRACE(nth);
        // Both passes share one fixture, so the slicing state is reset; otherwise the second would
        // start at 0.03 mm and typing that height would carry nothing.
        slicing() = Slicing{};
        slicing().exposure = {{.from_mm = 0, .to_mm = 10, .exposure_s = 3.0F}};
        run();
        type_into("Layer height", "0.03");
        ASSERT_TRUE(slicing().baseline.has_value());
        EXPECT_TRUE(shows(Role::Label, CARRIED_HINT));
        EXPECT_TRUE(shows(Role::Label, CARRIED_NOTE));
        ASSERT_TRUE(shows(Role::Button, "Back to 2.50 s", 1));

        click(Role::Button, "Back to 2.50 s", nth);
        EXPECT_EQ(slicing().resin.exposure_s, 2.5F);
        EXPECT_EQ(slicing().exposure, (std::vector<ExposureRange>{{.from_mm = 0, .to_mm = 10, .exposure_s = 3.0F}}));
        EXPECT_FLOAT_EQ(slicing().resin.layer_height_mm, 0.03F);
        EXPECT_FALSE(slicing().baseline.has_value());
        EXPECT_FALSE(shows(Role::Label, CARRIED_HINT));
        EXPECT_FALSE(shows(Role::Label, CARRIED_NOTE));
        EXPECT_FALSE(shows(Role::Button, "Back to 2.50 s"));
    }
}

TEST_F(InspectorLayersFrames, TypingAnExposureEndsTheCarryInBothBlocks) {
    run();
    type_into("Layer height", "0.03");
    ASSERT_TRUE(shows(Role::Label, CARRIED_HINT));
    // A typed exposure becomes the resin's own number, so the carry ends and the way back to 2.50
    // s disappears from both blocks.
    type_into("Exposure", "3");
    EXPECT_EQ(slicing().resin.exposure_s, 3.0F);
    EXPECT_FALSE(slicing().baseline.has_value());
    EXPECT_FALSE(shows(Role::Label, CARRIED_HINT));
    EXPECT_FALSE(shows(Role::Label, CARRIED_NOTE));
    EXPECT_FLOAT_EQ(slicing().resin.layer_height_mm, 0.03F);
}

TEST_F(InspectorLayersFrames, TheTransitionStepAndItsCap) {
    slicing().resin.transition_layers = 5;
    run();
    EXPECT_EQ(h.label_after("Transition type"), "Linear");
    EXPECT_EQ(h.label_after("Step between layers"), "4.583 s");
    type_into("Transition layers", "0");
    EXPECT_EQ(slicing().resin.transition_layers, 0);
    EXPECT_EQ(h.label_after("Step between layers"), "27.500 s");
    type_into("Transition layers", "250");
    // The field itself can hold far more, as the 65535 used in the rules above shows; the limit of
    // 100 belongs to this row.
    EXPECT_EQ(slicing().resin.transition_layers, 100) << "the row's range";
}

TEST_F(InspectorLayersFrames, LightOffHidesTheRestTimesAndKeepsThem) {
    slicing().resin.waits.before_lift_s = 1.5F;
    run();
    EXPECT_TRUE(shows(Role::ValueField, "Light off"));
    EXPECT_FALSE(shows(Role::ValueField, "Before lift"));

    click(Role::RadioButton, "Resting");
    EXPECT_EQ(slicing().resin.waits.mode, WaitMode::Rest);
    for (const char* row : {"Before lift", "After lift", "After retract"}) EXPECT_TRUE(shows(Role::ValueField, row));
    EXPECT_FALSE(shows(Role::ValueField, "Light off"));
    type_into("After retract", "2.25");

    click(Role::RadioButton, "Light off");
    EXPECT_EQ(slicing().resin.waits.mode, WaitMode::LightOff);
    EXPECT_FALSE(shows(Role::ValueField, "After retract"));
    click(Role::RadioButton, "Resting");
    // The times hidden in between come back exactly. Both 1.5 and 2.25 have exact binary forms, so
    // equality is a fair check even for the one typed as text.
    EXPECT_EQ(slicing().resin.waits.before_lift_s, 1.5F);
    EXPECT_EQ(slicing().resin.waits.after_retract_s, 2.25F);
}

TEST_F(InspectorLayersFrames, EditsStayInTheWorkingResinUntilAResinIsChosen) {
    run();
    type_into("Bottom layers", "9");
    type_into("Bottom exposure", "41.5");
    type_into("Lift speed", "80");
    type_into("Retract speed", "2000");
    EXPECT_EQ(slicing().resin.bottom_layers, 9U);
    EXPECT_EQ(slicing().resin.bottom_exposure_s, 41.5F);
    EXPECT_EQ(slicing().resin.lift_speed_mm_min, 80.0F);
    EXPECT_EQ(slicing().resin.retract_speed_mm_min, 1000.0F) << "the row's range";
    // Edits go to the working copy only. No resin has been chosen yet, so the chosen one must
    // still equal a default profile.
    EXPECT_EQ(slicing().chosen_resin, MaterialProfile{}) << "the chosen resin keeps its own numbers";

    MaterialProfile other;
    other.name = "Other";
    other.bottom_layers = 4;
    other.bottom_exposure_s = 25.0F;
    slicing().set_material(other);
    run();
    EXPECT_EQ(slicing().resin.bottom_layers, 4U);
    EXPECT_EQ(slicing().resin.bottom_exposure_s, 25.0F);
    // This speed was never set on the new resin, so 65 is the profile's default. Choosing a resin
    // replaces the whole working copy, the typed 80 included.
    EXPECT_EQ(slicing().resin.lift_speed_mm_min, 65.0F);
}

TEST_F(InspectorLayersFrames, SharpReplacesHandSetNumbers) {
    constexpr const char* HAND_SET = "The numbers were set by hand. Pick a look to replace them.";
    slicing().grey_levels = 5;
    slicing().blur_px = 1;
    run();
    // Numbers matching no look open the block on "Number".
    ASSERT_NE(h.find(Role::RadioButton, "Number"), nullptr);
    EXPECT_TRUE(h.find(Role::RadioButton, "Number")->selected);
    EXPECT_TRUE(shows(Role::ValueField, "Grey levels"));

    click(Role::RadioButton, "Look");
    EXPECT_TRUE(shows(Role::Label, HAND_SET));
    for (const char* look : {"Off", "Sharp", "Balanced", "Soft"}) {
        ASSERT_TRUE(shows(Role::Button, look)) << look;
        // Five levels with a blur of 1 match none of the four, so no look may appear chosen while
        // the hand-set note is up.
        EXPECT_FALSE(h.find(Role::Button, look)->selected) << look;
    }
    click(Role::Button, "Sharp");
    EXPECT_TRUE(slicing().anti_alias);
    EXPECT_EQ(slicing().grey_levels, 4);
    EXPECT_EQ(slicing().blur_px, 0);
    run();
    EXPECT_TRUE(h.find(Role::Button, "Sharp")->selected);
    EXPECT_FALSE(shows(Role::Label, HAND_SET));
    EXPECT_TRUE(shows(Role::Label, "4 levels"));
}

TEST_F(InspectorLayersFrames, OffKeepsTheGreysAndBlurForTheNextSwitchOn) {
    slicing().grey_levels = 6;
    slicing().blur_px = 3;
    run();
    click(Role::RadioButton, "Look");
    click(Role::Button, "Off");
    EXPECT_FALSE(slicing().anti_alias);
    // Off counts as chosen although 6 and 3 belong to no look: with anti-aliasing off, the levels
    // and the blur play no part in the match.
    EXPECT_TRUE(h.find(Role::Button, "Off")->selected);

    click(Role::RadioButton, "Number");
    EXPECT_FALSE(shows(Role::ValueField, "Edge blur")) << "hidden while anti-aliasing is off";
    click(Role::CheckBox, "Anti-aliased masks");
    EXPECT_TRUE(slicing().anti_alias);
    EXPECT_EQ(slicing().grey_levels, 6);
    EXPECT_EQ(slicing().blur_px, 3);
    EXPECT_TRUE(shows(Role::ValueField, "Grey levels"));
    // The warning shows for the kept blur of 3. The next test finds it missing at 2, so it starts
    // above two pixels.
    EXPECT_TRUE(described("a wide blur dims the wall inside the edge as well; one or two pixels is usual"));
}

TEST_F(InspectorLayersFrames, RoundEdgeGreyAlwaysStartsAtEight) {
    slicing().grey_levels = 12;
    run();
    ASSERT_TRUE(h.find(Role::CheckBox, "Round edge grey")->selected);
    click(Role::CheckBox, "Round edge grey");
    // The switch has no field of its own: a level count of zero is what off means. The 12 is
    // overwritten by it, so switching on again cannot bring it back and starts at 8.
    EXPECT_EQ(slicing().grey_levels, 0);
    EXPECT_FALSE(shows(Role::ValueField, "Grey levels"));
    click(Role::CheckBox, "Round edge grey");
    EXPECT_EQ(slicing().grey_levels, 8);

    type_into("Grey levels", "40");
    EXPECT_EQ(slicing().grey_levels, 16) << "the row's range";
    type_into("Edge blur", "2");
    EXPECT_EQ(slicing().blur_px, 2);
    EXPECT_FALSE(described("a wide blur dims"));
}

}  // namespace
