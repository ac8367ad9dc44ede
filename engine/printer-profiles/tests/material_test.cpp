/*
 * Checks how a resin profile is read from TOML, validated, written back, compared, fitted to a
 * printer and rescaled to another layer height. Most reading tests start from the text REQUIRED,
 * change a line with with() or append tables, and pass it through parse(); failure() turns a
 * refusal into one string to compare. The writing and tuning tests start from the default profile
 * or from rich(), which has three tunings, and often read the written text back. A reading error
 * carries the file's path in front, while a failed check gives its bare message, and the expected
 * strings depend on that difference. The tests share constants and helpers but no changing state,
 * so their order does not matter.
 */
#include "printer_profiles/material.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core_base/error.hpp"

namespace {

using printer_profiles::compensation::Compensation;
using printer_profiles::error::ProfileError;
using printer_profiles::material::MaterialProfile;
using printer_profiles::material::PriceUnit;
using printer_profiles::material::PrinterTuning;
using printer_profiles::material::ResinDetails;
using printer_profiles::material::WaitMode;
using printer_profiles::material::Waits;

// The nine required keys, at the values of the default profile.
const std::string REQUIRED =
    "name = \"Generic resin\"\n"
    "layer_height_mm = 0.05\n"
    "exposure_s = 2.5\n"
    "bottom_exposure_s = 30\n"
    "bottom_layers = 6\n"
    "light_off_delay_s = 0.5\n"
    "lift_distance_mm = 6\n"
    "lift_speed_mm_min = 65\n"
    "retract_speed_mm_min = 150\n";

// The text is passed in directly and nothing is read from disk. The path serves as the label that
// the expected error messages begin with.
std::expected<MaterialProfile, ProfileError> parse(const std::string& text) {
    return MaterialProfile::from_toml_str(text, "resins/test.toml");
}

// The whole chain of a failed read: "cannot parse resins/test.toml: <reader's error>".
std::string failure(const std::string& text) {
    auto r = parse(text);
    // A text that is accepted by mistake gives "(read)", which shows up as a plain mismatch;
    // asking a successful result for its error would be undefined.
    if (r) return "(read)";
    return core_base::error::chain(r.error());
}

// The line of `key` in `text` replaced (or removed with an empty replacement).
std::string with(const std::string& key, const std::string& line, const std::string& text = REQUIRED) {
    // The replacement must bring its own newline, or the next line would be joined to it. A key
    // that does not occur leaves the text unchanged without any sign, so a misspelt key makes a
    // case test the plain text.
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        // The text must end in a newline. Without one, find gives npos, adding 1 wraps to 0, and
        // the walk would begin again at the top without end.
        const std::size_t end = text.find('\n', start) + 1;
        const std::string current = text.substr(start, end - start);
        // Matching at the start of the line and including " =" keeps similar keys apart:
        // `exposure_s` does not touch the line of `bottom_exposure_s`.
        out += current.starts_with(key + " =") ? line : current;
        start = end;
    }
    return out;
}

TEST(MaterialRead, NineRequiredKeysGiveEveryDefault) {
    // Comparing with MaterialProfile{} ties the reader's defaults to those of the struct. The
    // literal values after it pin the numbers themselves, which the comparison would miss if both
    // sides changed together.
    auto r = parse(REQUIRED);
    ASSERT_TRUE(r.has_value()) << core_base::error::chain(r.error());
    EXPECT_EQ(*r, MaterialProfile{});
    EXPECT_EQ(r->retract_distance_mm, 6.0F);
    EXPECT_EQ(r->bottom_lift_distance_mm, 8.0F);
    EXPECT_EQ(r->bottom_lift_speed_mm_min, 65.0F);
    EXPECT_EQ(r->bottom_retract_speed_mm_min, 150.0F);
    EXPECT_EQ(r->light_pwm, 255);
    EXPECT_EQ(r->bottom_light_pwm, 255);
    EXPECT_EQ(r->transition_layers, 0);
    EXPECT_EQ(r->density_g_cm3, 1.1F);
    // Two fields have no default value and stay absent, so that "not given" can be told from a
    // real number or id.
    EXPECT_FALSE(r->penetration_depth_mm.has_value());
    EXPECT_FALSE(r->last_printer.has_value());
    EXPECT_EQ(r->details.kind, "");
    EXPECT_EQ(r->details.color, (std::array<std::uint8_t, 3>{128, 128, 128}));
    EXPECT_EQ(r->details.price, 0.0F);
    EXPECT_EQ(r->details.currency, "€");
    EXPECT_EQ(r->details.price_per, PriceUnit::Kilogram);
    EXPECT_EQ(r->waits, Waits{});
    EXPECT_EQ(r->compensation, Compensation{});
    EXPECT_TRUE(r->printers.empty());
}

TEST(MaterialRead, FirstMissingRequiredKeyInDeclarationOrder) {
    // Without `name` (and without two later required keys) the error names `name`;
    // a key spelt with a capital is an unknown key, skipped.
    EXPECT_EQ(failure(with("name", "") + "\n"), "cannot parse resins/test.toml: missing field `name` at line 1 column 1");
    EXPECT_EQ(failure(with("name", "Name = \"x\"\n")), "cannot parse resins/test.toml: missing field `name` at line 1 column 1");
    // Eight keys are missing here, and the one declared first is reported.
    EXPECT_EQ(failure("exposure_s = 2\n"), "cannot parse resins/test.toml: missing field `name` at line 1 column 1");
    EXPECT_EQ(failure(with("retract_speed_mm_min", "")),
              "cannot parse resins/test.toml: missing field `retract_speed_mm_min` at line 1 column 1");
    EXPECT_EQ(failure(with("bottom_layers", "")),
              "cannot parse resins/test.toml: missing field `bottom_layers` at line 1 column 1");
    // An empty string counts as present: the reader asks for the key, not for a useful name.
    auto empty_name = parse(with("name", "name = \"\"\n"));
    ASSERT_TRUE(empty_name.has_value());
    EXPECT_EQ(empty_name->name, "");
}

TEST(MaterialRead, NumberForms) {
    // An integer serves where a float is expected; never the reverse.
    auto two = parse(with("exposure_s", "exposure_s = 2\n"));
    ASSERT_TRUE(two.has_value());
    EXPECT_EQ(two->exposure_s, 2.0F);
    // 65535 is the top of the 16-bit range and 0 the bottom of the 8-bit one; the failures further
    // down step just outside such limits.
    auto most = parse(REQUIRED + "transition_layers = 65535\nlight_pwm = 0\n");
    ASSERT_TRUE(most.has_value());
    EXPECT_EQ(most->transition_layers, 65535);
    EXPECT_EQ(most->light_pwm, 0);
    // A float is narrowed to 32 bits: 0.1 reads as 0.1f.
    auto narrow = parse(REQUIRED + "density_g_cm3 = 1.2000000000000001\n");
    ASSERT_TRUE(narrow.has_value());
    EXPECT_EQ(narrow->density_g_cm3, 1.2F);

    const std::string prefix = "cannot parse resins/test.toml: ";
    // A wrong type and a number out of range are worded differently: 4.0 for a count is an
    // "invalid type", although it is whole, while 256 for a u8 is an "invalid value". The position
    // is that of the value: `bottom_layers = ` takes 16 characters, so column 17.
    EXPECT_EQ(failure(with("bottom_layers", "bottom_layers = 4.0\n")),
              prefix + "invalid type: floating point `4.0`, expected u32 for key `bottom_layers` at line 5 column 17");
    EXPECT_EQ(failure(REQUIRED + "light_pwm = 256\n"),
              prefix + "invalid value: integer `256`, expected u8 for key `light_pwm` at line 10 column 13");
    EXPECT_EQ(failure(REQUIRED + "light_pwm = -1\n"),
              prefix + "invalid value: integer `-1`, expected u8 for key `light_pwm` at line 10 column 13");
    EXPECT_EQ(failure(REQUIRED + "transition_layers = 65536\n"),
              prefix + "invalid value: integer `65536`, expected u16 for key `transition_layers` at line 10 column 21");
    EXPECT_EQ(failure(with("bottom_layers", "bottom_layers = -1\n")),
              prefix + "invalid value: integer `-1`, expected u32 for key `bottom_layers` at line 5 column 17");
    EXPECT_EQ(failure(with("name", "name = 3\n")),
              prefix + "invalid type: integer `3`, expected a string for key `name` at line 1 column 8");
}

TEST(MaterialRead, UnknownKeysSkippedOutsideTuningsAndCompensation) {
    const std::string extra = "colour = [1, 2]\n";
    // The extra line comes before REQUIRED and right after each header, so it lands once at the
    // top level and once in each table. The same key in different tables is no duplicate in TOML.
    auto top = parse(extra + REQUIRED + "[details]\n" + extra + "[waits]\n" + extra + "mode = \"rest\"\n");
    ASSERT_TRUE(top.has_value()) << core_base::error::chain(top.error());
    EXPECT_EQ(top->waits.mode, WaitMode::Rest);

    // In a tuning an unknown key is an error, so a misspelt override cannot be dropped unnoticed.
    // The message lists the 17 keys a tuning may hold, in the order the array form uses; adding a
    // field changes this text.
    EXPECT_EQ(failure(REQUIRED + "[printers.alpha]\n" + extra),
              "cannot parse resins/test.toml: unknown field `colour`, expected one of `layer_height_mm`, "
              "`exposure_s`, `bottom_exposure_s`, `bottom_layers`, `transition_layers`, `light_off_delay_s`, "
              "`light_pwm`, `bottom_light_pwm`, `lift_distance_mm`, `lift_speed_mm_min`, `retract_distance_mm`, "
              "`retract_speed_mm_min`, `bottom_lift_distance_mm`, `bottom_lift_speed_mm_min`, "
              "`bottom_retract_speed_mm_min`, `waits`, `compensation` for key `printers.alpha.colour` at line 11 "
              "column 10");
    // Keys of the resin that a tuning cannot hold are unknown there.
    EXPECT_THAT(failure(REQUIRED + "[printers.alpha]\ndensity_g_cm3 = 1.2\n"),
                ::testing::HasSubstr("unknown field `density_g_cm3`"));
    EXPECT_THAT(failure(REQUIRED + "[compensation]\npwm = 3\n"),
                ::testing::HasSubstr("unknown field `pwm`, expected one of `shrinkage_on`"));
    // The strictness reaches the compensation block nested in a tuning, and the error gives the
    // full dotted path to the key.
    EXPECT_THAT(failure(REQUIRED + "[printers.alpha.compensation]\npwm = 3\n"),
                ::testing::HasSubstr("for key `printers.alpha.compensation.pwm`"));
    // The same key at the top level is skipped.
    EXPECT_TRUE(parse(REQUIRED + "pwm = 3\n").has_value());
}

TEST(MaterialRead, WordsColourAndRecordTypes) {
    const std::string prefix = "cannot parse resins/test.toml: ";
    struct Case {
        std::string tail;
        std::string error;
    };
    const Case cases[] = {
        {"[waits]\nmode = \"Rest\"\n",
         "unknown variant `Rest`, expected `light-off` or `rest` for key `waits.mode` at line 11 column 8"},
        {"[waits]\nmode = \"light_off\"\n",
         "unknown variant `light_off`, expected `light-off` or `rest` for key `waits.mode` at line 11 column 8"},
        {"[details]\nprice_per = \"liter\"\n",
         "unknown variant `liter`, expected `kilogram` or `litre` for key `details.price_per` at line 11 column 13"},
        {"[details]\ncolor = [255, 0]\n",
         "invalid length 2, expected an array of three u8 for key `details.color` at line 11 column 9"},
        {"[details]\ncolor = [255, 0, 256]\n",
         "invalid value: integer `256`, expected u8 for key `details.color.2` at line 11 column 18"},
        {"waits = 3\n", "invalid type: integer `3`, expected struct Waits for key `waits` at line 10 column 9"},
        {"details = \"x\"\n",
         "invalid type: string \"x\", expected struct ResinDetails for key `details` at line 10 column 11"},
        {"printers = 1\n", "invalid type: integer `1`, expected a map for key `printers` at line 10 column 12"},
        {"printers = { alpha = \"x\" }\n",
         "invalid type: string \"x\", expected struct PrinterTuning for key `printers.alpha` at line 10 column 22"},
        {"printers = { alpha = [0.05, 2] }\n",
         "invalid length 2, expected struct PrinterTuning with 17 elements for key `printers.alpha` at line 10 "
         "column 22"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(REQUIRED + c.tail), prefix + c.error) << c.tail;

    // Two colour values are refused above, but four are accepted: the first three are taken and
    // the 7 is dropped.
    auto four = parse(REQUIRED + "[details]\ncolor = [255, 0, 0, 7]\nprice_per = \"litre\"\n");
    ASSERT_TRUE(four.has_value());
    EXPECT_EQ(four->details.color, (std::array<std::uint8_t, 3>{255, 0, 0}));
    EXPECT_EQ(four->details.price_per, PriceUnit::Litre);
}

TEST(MaterialRead, TuningsOverrideOnlyWhatTheyHold) {
    auto r = parse(REQUIRED +
                   "[waits]\nmode = \"rest\"\nbefore_lift_s = 1.5\nafter_lift_s = 2\n"
                   "[printers.empty]\n"
                   "[printers.alpha]\nexposure_s = 3\nlight_pwm = 200\n"
                   "[printers.alpha.waits]\nmode = \"rest\"\n");
    ASSERT_TRUE(r.has_value()) << core_base::error::chain(r.error());
    ASSERT_EQ(r->printers.size(), 2U);
    // A header with nothing under it still makes an entry, one that overrides nothing.
    EXPECT_EQ(r->printers.at("empty"), PrinterTuning{});
    const PrinterTuning& alpha = r->printers.at("alpha");
    EXPECT_EQ(alpha.exposure_s, 3.0F);
    EXPECT_EQ(alpha.light_pwm, std::uint8_t{200});
    // A value the file leaves out of the tuning stays absent. It is not filled from the resin at
    // reading time, so a later change to the resin still reaches this printer.
    EXPECT_FALSE(alpha.layer_height_mm.has_value());
    EXPECT_FALSE(alpha.compensation.has_value());
    // The tuning's waits block is whole: its missing times are zero, not the resin's.
    EXPECT_EQ(alpha.waits, (Waits{WaitMode::Rest, 0.0F, 0.0F, 0.0F}));
}

TEST(MaterialRead, TuningArrayFormHoldsAllSeventeenValues) {
    // The array form has no keys, so position alone decides the field: 2 is the fifth value and
    // becomes transition_layers, 5.5 the eleventh and becomes retract_distance_mm. Changing the
    // order of a tuning's fields would silently give such files another meaning. The two nested
    // blocks keep their keys and may leave some out.
    auto r = parse(REQUIRED +
                   "printers = { alpha = [0.05, 3, 35, 4, 2, 1, 200, 210, 5, 60, 5.5, 140, 7, 50, 120, "
                   "{ mode = \"rest\" }, { layer_time_s = 1 }] }\n");
    ASSERT_TRUE(r.has_value()) << core_base::error::chain(r.error());
    const PrinterTuning& t = r->printers.at("alpha");
    EXPECT_EQ(t.transition_layers, std::uint16_t{2});
    EXPECT_EQ(t.retract_distance_mm, 5.5F);
    EXPECT_EQ(t.retract_speed_mm_min, 140.0F);
    EXPECT_EQ(t.bottom_retract_speed_mm_min, 120.0F);
    // Stops the test before the next line dereferences an absent optional.
    ASSERT_TRUE(t.compensation.has_value());
    EXPECT_EQ(t.compensation->layer_time_s, 1.0F);
}

// Each check with its exact message; the first failure in check order wins.
TEST(MaterialValidate, MessagesAndOrder) {
    struct Case {
        std::string text;
        std::string message;
    };
    const std::string tuned = "[printers.alpha]\n";
    // Zero, -0.0 and NaN fail the same check, since none of them is greater than zero. 1e39 is
    // above the largest 32-bit float, about 3.4e38, so it arrives as inf, passes that check and is
    // caught by the one for size. With several faults, the profile's own values come before its
    // tunings, and the tunings go by id: alpha is reported although the file lists beta first.
    const Case cases[] = {
        {with("exposure_s", "exposure_s = 0\n"), "exposure_s must be greater than zero, got 0"},
        {with("exposure_s", "exposure_s = -0.0\n"), "exposure_s must be greater than zero, got -0"},
        {with("exposure_s", "exposure_s = 0\n", with("layer_height_mm", "layer_height_mm = 0\n")),
         "layer_height_mm must be greater than zero, got 0"},
        {with("exposure_s", "exposure_s = nan\n"), "exposure_s must be greater than zero, got NaN"},
        {with("exposure_s", "exposure_s = inf\n"), "exposure_s is too large for a 32-bit float, got inf"},
        {with("exposure_s", "exposure_s = 1e39\n"), "exposure_s is too large for a 32-bit float, got inf"},
        {REQUIRED + "bottom_retract_speed_mm_min = -2.5\n",
         "bottom_retract_speed_mm_min must be greater than zero, got -2.5"},
        {REQUIRED + "density_g_cm3 = 0\n", "density_g_cm3 must be greater than zero, got 0"},
        {REQUIRED + "[details]\nprice = -1\n", "details.price cannot be negative, got -1"},
        {REQUIRED + "[details]\nprice = -inf\n", "details.price cannot be negative, got -inf"},
        {REQUIRED + "[details]\nprice = nan\n", "details.price cannot be negative, got NaN"},
        {REQUIRED + "[details]\nprice = 1e39\n", "details.price is too large for a 32-bit float, got inf"},
        {REQUIRED + "[waits]\nbefore_lift_s = -0.5\n", "waits.before_lift_s cannot be negative, got -0.5"},
        {REQUIRED + "[waits]\nafter_retract_s = -0.25\n[details]\nprice = -1\n",
         "waits.after_retract_s cannot be negative, got -0.25"},
        // Greater-than-zero checks come before the not-negative ones.
        {with("lift_speed_mm_min", "lift_speed_mm_min = 0\n") + "[details]\nprice = -1\n",
         "lift_speed_mm_min must be greater than zero, got 0"},
        // The profile's own values before its tunings.
        {with("exposure_s", "exposure_s = 0\n") + tuned + "exposure_s = 3\n",
         "exposure_s must be greater than zero, got 0"},
        {REQUIRED + tuned + "exposure_s = 0\n", "tuning for printer alpha: exposure_s must be greater than zero, got 0"},
        {REQUIRED + "[printers.beta]\nexposure_s = 0\n[printers.alpha]\nretract_speed_mm_min = -1\n",
         "tuning for printer alpha: retract_speed_mm_min must be greater than zero, got -1"},
        {REQUIRED + tuned + "[printers.alpha.waits]\nafter_lift_s = -3\n", "waits.after_lift_s cannot be negative, got -3"},
    };
    for (const auto& c : cases) {
        auto r = parse(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        // The text itself reads well, so the failure must come from the checks and carry no
        // "cannot parse" in front.
        EXPECT_FALSE(r.error().is<ProfileError::Parse>()) << c.text;
        EXPECT_EQ(core_base::error::chain(r.error()), c.message) << c.text;
    }
    // A value of a tuning that must be positive has its own error kind, which keeps the printer's
    // id as data besides naming it in the message.
    auto kinds = parse(REQUIRED + tuned + "exposure_s = 0\n");
    ASSERT_TRUE(kinds.error().is<ProfileError::NonPositiveTuning>());
    EXPECT_EQ(kinds.error().get<ProfileError::NonPositiveTuning>()->printer, "alpha");
    // Rest times in a tuning go through the same check as the resin's, so the error is the plain
    // Negative and its message names no printer.
    EXPECT_TRUE(parse(REQUIRED + tuned + "[printers.alpha.waits]\nafter_lift_s = -3\n")
                    .error()
                    .is<ProfileError::Negative>());

    // Unchecked: distances, delays, counts, powers, penetration depth, compensation,
    // and a tuning that leaves a checked value to the (valid) base.
    auto fine = parse(with("lift_distance_mm", "lift_distance_mm = 0\n",
                           with("light_off_delay_s", "light_off_delay_s = -1\n")) +
                      "light_pwm = 0\npenetration_depth_mm = -1\n"
                      "[compensation]\nshrink_x_pct = -5\nlayer_time_s = nan\n" +
                      tuned + "light_pwm = 0\n");
    // The delay of -1 passes because a delay has an upper limit but no lower one, and the NaN
    // passes because compensation values are not checked.
    EXPECT_TRUE(fine.has_value()) << core_base::error::chain(fine.error());
}

// No printer exposes or waits for an hour on one layer (and the narrowest format
// fields end at 6553.5 s): longer times are refused, naming the dotted key; an hour
// itself is the longest accepted.
TEST(MaterialValidate, TimesAboveAnHourAreRefusedNamingTheKey) {
    struct Case {
        std::string text;
        std::string message;  // empty: the profile reads
    };
    // The limit is inclusive: 3600 reads and 3600.5 does not. An infinite light_off_delay_s is
    // refused here with the hour message, whereas an infinite exposure_s is caught earlier as too
    // large for a float, so the hour check comes after that one.
    const Case cases[] = {
        {with("exposure_s", "exposure_s = 3600\n"), ""},
        {with("exposure_s", "exposure_s = 3600.5\n"), "exposure_s (3600.5) must not exceed an hour (3600)"},
        {with("bottom_exposure_s", "bottom_exposure_s = 7200\n"),
         "bottom_exposure_s (7200) must not exceed an hour (3600)"},
        {with("light_off_delay_s", "light_off_delay_s = 4000\n"),
         "light_off_delay_s (4000) must not exceed an hour (3600)"},
        {with("light_off_delay_s", "light_off_delay_s = inf\n"),
         "light_off_delay_s (inf) must not exceed an hour (3600)"},
        {REQUIRED + "[waits]\nbefore_lift_s = 3601\n", "waits.before_lift_s (3601) must not exceed an hour (3600)"},
        {REQUIRED + "[waits]\nafter_lift_s = 5000\n", "waits.after_lift_s (5000) must not exceed an hour (3600)"},
        {REQUIRED + "[waits]\nafter_retract_s = 3600\n", ""},
        {REQUIRED + "[waits]\nafter_retract_s = 86400\n",
         "waits.after_retract_s (86400) must not exceed an hour (3600)"},
        // A tuning's value names its key under the tuning.
        {REQUIRED + "[printers.alpha]\nexposure_s = 9000\n",
         "printers.alpha.exposure_s (9000) must not exceed an hour (3600)"},
        {REQUIRED + "[printers.alpha.waits]\nafter_lift_s = 3700\n",
         "printers.alpha.waits.after_lift_s (3700) must not exceed an hour (3600)"},
    };
    for (const auto& c : cases) {
        auto r = parse(c.text);
        // An empty message marks a case that must read. It has no error to look at, so the loop
        // moves on before the checks below.
        if (c.message.empty()) {
            EXPECT_TRUE(r.has_value()) << c.text << core_base::error::chain(r.error());
            continue;
        }
        ASSERT_FALSE(r.has_value()) << c.text;
        // Times over the limit are reported under the kind OutOfOrder, which sets them apart from
        // the non-positive and negative kinds above.
        EXPECT_TRUE(r.error().is<ProfileError::OutOfOrder>()) << c.text;
        EXPECT_EQ(core_base::error::chain(r.error()), c.message) << c.text;
    }
    // The record's own check, before any write: a 1e30 s exposure is refused, not written.
    MaterialProfile m;
    // 1e30 fits a 32-bit float, so the size check lets it through and the hour limit has to stop
    // it.
    m.exposure_s = 1e30F;
    auto written = m.to_toml_string("resins/test.toml");
    ASSERT_FALSE(written.has_value());
    // Just the start and the end of the message are compared, which leaves open how such a large
    // number is printed.
    EXPECT_TRUE(core_base::error::chain(written.error()).starts_with("exposure_s (")) << core_base::error::chain(written.error());
    EXPECT_TRUE(core_base::error::chain(written.error()).ends_with(") must not exceed an hour (3600)"));
}

// A profile with many values away from their defaults, so that a field lost in writing, reading or
// copying shows up as a difference. Several tests rely on its exact numbers; changing one here
// means changing the expected values there.
MaterialProfile rich() {
    MaterialProfile m;
    // The quotes and the backslash have to be escaped by the writer and restored by the reader for
    // the round trip to hold.
    m.name = "Tough \"grey\" \\ resin";
    m.layer_height_mm = 0.03F;
    m.exposure_s = 1.85F;
    m.bottom_exposure_s = 25.0F;
    m.bottom_layers = 4;
    m.light_off_delay_s = 0.0F;
    m.retract_distance_mm = 5.5F;
    m.light_pwm = 200;
    m.transition_layers = 3;
    m.density_g_cm3 = 1.13F;
    m.penetration_depth_mm = 0.12F;
    m.last_printer = "photon-mono";
    m.details = ResinDetails{"ABS-like", {10, 200, 33}, 39.9F, "$", PriceUnit::Litre};
    m.waits = Waits{WaitMode::Rest, 0.5F, 1.0F, 0.25F};
    m.compensation.shrink_x_pct = 100.8F;
    // Set against the default of true, so that a tuning's fresh compensation block visibly
    // replaces the resin's.
    m.compensation.tolerance_on = false;
    m.compensation.layer_time_s = -0.4F;

    PrinterTuning alpha;
    alpha.exposure_s = 2.2F;
    alpha.bottom_layers = 5;
    alpha.retract_distance_mm = 4.0F;
    alpha.retract_speed_mm_min = 120.0F;
    // These are the default waits, set on purpose: the resin itself rests, so this override must
    // be written and applied although its values look like nothing special.
    alpha.waits = Waits{WaitMode::LightOff, 0.0F, 0.0F, 0.0F};
    m.printers["photon-mono"] = alpha;
    // A tuning without overrides must survive writing and reading, because its presence alone
    // makes the resin tuned for that printer.
    m.printers["plain"] = PrinterTuning{};
    PrinterTuning odd;
    odd.compensation = Compensation{};
    odd.compensation->parity_offset_mm = 0.02F;
    // An id with a space and a dot needs quotes in a table header; unquoted, the dot would split
    // it into two levels.
    m.printers["my printer.v2"] = odd;
    return m;
}

TEST(MaterialWrite, DefaultProfileInOurLayout) {
    auto text = MaterialProfile{}.to_toml_string("resins/generic.toml");
    ASSERT_TRUE(text.has_value());
    // The exact text fixes the layout. Plain keys must come before the first table, since TOML
    // would count a later one as part of that table. Whole floats keep their `.0`, counts do not,
    // and the absent penetration depth and last printer are left out, as is a printers table when
    // there are no tunings.
    EXPECT_EQ(*text,
              "name = \"Generic resin\"\n"
              "layer_height_mm = 0.05\n"
              "exposure_s = 2.5\n"
              "bottom_exposure_s = 30.0\n"
              "bottom_layers = 6\n"
              "light_off_delay_s = 0.5\n"
              "lift_distance_mm = 6.0\n"
              "lift_speed_mm_min = 65.0\n"
              "retract_speed_mm_min = 150.0\n"
              "retract_distance_mm = 6.0\n"
              "bottom_lift_distance_mm = 8.0\n"
              "bottom_lift_speed_mm_min = 65.0\n"
              "bottom_retract_speed_mm_min = 150.0\n"
              "light_pwm = 255\n"
              "bottom_light_pwm = 255\n"
              "transition_layers = 0\n"
              "density_g_cm3 = 1.1\n"
              "\n"
              "[details]\n"
              "kind = \"\"\n"
              "color = [128, 128, 128]\n"
              "price = 0.0\n"
              "currency = \"€\"\n"
              "price_per = \"kilogram\"\n"
              "\n"
              "[waits]\n"
              "mode = \"light-off\"\n"
              "before_lift_s = 0.0\n"
              "after_lift_s = 0.0\n"
              "after_retract_s = 0.0\n"
              "\n"
              "[compensation]\n"
              "shrinkage_on = true\n"
              "tolerance_on = true\n"
              "bottom_tolerance_on = true\n"
              "shrink_x_pct = 100.0\n"
              "shrink_y_pct = 100.0\n"
              "shrink_z_pct = 100.0\n"
              "hole_offset_mm = 0.0\n"
              "outer_offset_mm = 0.0\n"
              "bottom_hole_offset_mm = 0.0\n"
              "bottom_outer_offset_mm = 0.0\n"
              "parity_offset_mm = 0.0\n"
              "layer_time_s = 0.0\n");
    // Reading the text back shows that the rounded numbers are exact enough: 0.05 gives the same
    // 32-bit float again.
    auto back = parse(*text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, MaterialProfile{});
}

TEST(MaterialWrite, TuningsInIdOrderWithOnlyTheirSetFields) {
    auto text = rich().to_toml_string("resins/tough.toml");
    ASSERT_TRUE(text.has_value()) << core_base::error::chain(text.error());
    // The two optional keys appear once they hold a value, after density_g_cm3 and still ahead of
    // the first table.
    EXPECT_THAT(*text, ::testing::HasSubstr("density_g_cm3 = 1.13\n"
                                            "penetration_depth_mm = 0.12\n"
                                            "last_printer = \"photon-mono\"\n"
                                            "\n[details]\n"));
    // The ids sort as `my printer.v2`, `photon-mono`, `plain`, whatever the order in which rich()
    // adds them. Numbers and tables a tuning does not set are left out, so they stay open to the
    // resin's values after reading, while a block that is set is written whole. The empty tuning
    // keeps its bare header.
    EXPECT_THAT(*text, ::testing::EndsWith("\n"
                                           "[printers.\"my printer.v2\".compensation]\n"
                                           "shrinkage_on = true\n"
                                           "tolerance_on = true\n"
                                           "bottom_tolerance_on = true\n"
                                           "shrink_x_pct = 100.0\n"
                                           "shrink_y_pct = 100.0\n"
                                           "shrink_z_pct = 100.0\n"
                                           "hole_offset_mm = 0.0\n"
                                           "outer_offset_mm = 0.0\n"
                                           "bottom_hole_offset_mm = 0.0\n"
                                           "bottom_outer_offset_mm = 0.0\n"
                                           "parity_offset_mm = 0.02\n"
                                           "layer_time_s = 0.0\n"
                                           "\n"
                                           "[printers.photon-mono]\n"
                                           "exposure_s = 2.2\n"
                                           "bottom_layers = 5\n"
                                           "retract_distance_mm = 4.0\n"
                                           "retract_speed_mm_min = 120.0\n"
                                           "\n"
                                           "[printers.photon-mono.waits]\n"
                                           "mode = \"light-off\"\n"
                                           "before_lift_s = 0.0\n"
                                           "after_lift_s = 0.0\n"
                                           "after_retract_s = 0.0\n"
                                           "\n"
                                           "[printers.plain]\n"));
    auto back = parse(*text);
    ASSERT_TRUE(back.has_value()) << core_base::error::chain(back.error());
    EXPECT_EQ(*back, rich());
}

// The writer runs the same checks as the reader, so a profile it has written is not refused for
// its values when loaded again.
TEST(MaterialWrite, RefusesAProfileThatFailsItsChecks) {
    MaterialProfile m;
    m.exposure_s = 0.0F;
    auto text = m.to_toml_string("resins/x.toml");
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().message(), "exposure_s must be greater than zero, got 0");
    // Starting afresh is needed: the profile's own values are checked first, so the zero exposure
    // would hide the fault in the tuning.
    m = MaterialProfile{};
    m.printers["alpha"].bottom_lift_speed_mm_min = -1.0F;
    EXPECT_TRUE(m.to_toml_string("resins/x.toml").error().is<ProfileError::NonPositiveTuning>());
}

TEST(MaterialEquality, CopiesTuningsAndNaN) {
    const MaterialProfile a = rich();
    MaterialProfile b = a;
    EXPECT_EQ(a, b);
    // Changes a value inside the map of tunings, which shows that equality looks into each tuning
    // and that the copy has a map of its own.
    b.printers["photon-mono"].exposure_s = 2.3F;
    EXPECT_NE(a, b);
    EXPECT_EQ(a.printers.at("photon-mono").exposure_s, 2.2F);  // the copy shares nothing

    // The copy is restored before each change, so each inequality rests on a single difference.
    b = a;
    b.printers["new"] = PrinterTuning{};  // a tuning that overrides nothing still counts
    EXPECT_NE(a, b);
    b = a;
    b.details.color[2] = 34;
    EXPECT_NE(a, b);
    b = a;
    b.penetration_depth_mm.reset();
    EXPECT_NE(a, b);
    b = a;
    // The resin's offset is 0, and -0 compares equal to it, so the sign of a zero is no
    // difference.
    b.compensation.hole_offset_mm = -0.0F;
    EXPECT_EQ(a, b);
    b.lift_distance_mm = std::numeric_limits<float>::quiet_NaN();
    // NaN is unequal to itself, so even an exact copy differs. Code that detects edits by
    // comparing profiles will see such a profile as changed.
    const MaterialProfile c = b;
    EXPECT_NE(b, c);

    // The order in which a file lists its tunings does not matter.
    auto one = parse(REQUIRED + "[printers.b]\nexposure_s = 3\n[printers.a]\nexposure_s = 2\n");
    auto two = parse(REQUIRED + "[printers.a]\nexposure_s = 2\n[printers.b]\nexposure_s = 3\n");
    ASSERT_TRUE(one.has_value() && two.has_value());
    EXPECT_EQ(*one, *two);
}

TEST(MaterialForPrinter, AppliesTheTuningAndDropsTheMap) {
    const MaterialProfile m = rich();
    // What a printer without a tuning should get: the resin's own values with the map of tunings
    // emptied.
    MaterialProfile base = m;
    base.printers.clear();

    EXPECT_EQ(m.for_printer("unknown"), base);
    EXPECT_EQ(m.for_printer("Photon-Mono"), base);  // ids match exactly
    // The calls above return new profiles; the resin keeps its three tunings.
    EXPECT_EQ(m.printers.size(), 3U);

    // Four numbers and the waits come from the tuning, and the remaining fields stay as in the
    // resin.
    MaterialProfile want = base;
    want.exposure_s = 2.2F;
    want.bottom_layers = 5;
    want.retract_distance_mm = 4.0F;
    want.retract_speed_mm_min = 120.0F;
    want.waits = Waits{};  // the tuning's whole block: light-off and no rest times
    EXPECT_EQ(m.for_printer("photon-mono"), want);

    // Name, details, density, penetration depth and last printer stay the resin's.
    const MaterialProfile view = m.for_printer("my printer.v2");
    // The tuning's compensation block replaces the resin's as a whole. The offset 0.02 is the
    // tuning's, but shrink_x_pct goes from 100.8 back to 100 and tolerance_on from false to true,
    // because the block holds those defaults.
    EXPECT_EQ(view.compensation.parity_offset_mm, 0.02F);
    EXPECT_EQ(view.compensation.shrink_x_pct, 100.0F);
    EXPECT_TRUE(view.compensation.tolerance_on);
    EXPECT_EQ(view.last_printer, m.last_printer);
    EXPECT_EQ(view.details, m.details);
    EXPECT_TRUE(view.printers.empty());

    // The tuning for `plain` overrides nothing and still counts: the test is whether the id is in
    // the map, with upper and lower case kept apart.
    EXPECT_TRUE(m.is_tuned_for("plain"));
    EXPECT_FALSE(m.is_tuned_for("Plain"));
}

TEST(MaterialStartingPoint, FallsBackToTheLastPrinter) {
    MaterialProfile m;
    // Three exposures tell the sources apart: 3 for alpha, 4 for gamma and the default 2.5 for the
    // resin itself.
    m.printers["alpha"].exposure_s = 3.0F;
    m.printers["gamma"].exposure_s = 4.0F;

    m.last_printer = "alpha";
    // beta has no tuning, so the values of the last printer, alpha, are used. The result has no
    // tunings left, as with for_printer.
    EXPECT_EQ(m.starting_point("beta").exposure_s, 3.0F);
    EXPECT_TRUE(m.starting_point("beta").printers.empty());
    EXPECT_EQ(m.starting_point("gamma").exposure_s, 4.0F);  // its own tuning first
    m.last_printer.reset();
    // With no last printer to fall back on, the resin's own 2.5 is the starting point.
    EXPECT_EQ(m.starting_point("beta").exposure_s, 2.5F);
    m.last_printer = "delta";  // names a printer without a tuning
    EXPECT_EQ(m.starting_point("beta").exposure_s, 2.5F);
}

TEST(MaterialOfChanges, SetsExactlyTheDifferingFields) {
    // No tuning has the id `none`, so this is the plain resin without its map of tunings.
    const MaterialProfile base = rich().for_printer("none");
    EXPECT_EQ(PrinterTuning::of_changes(base, base), PrinterTuning{});

    MaterialProfile edited = base;
    // Name, details and density belong to the resin and have no place in a tuning, so editing them
    // gives no override.
    edited.name = "other";
    edited.details.price = 1.0F;
    edited.density_g_cm3 = 2.0F;
    EXPECT_EQ(PrinterTuning::of_changes(base, edited), PrinterTuning{});

    edited = base;
    // One changed number puts the whole compensation block into the tuning, since a tuning holds
    // the block complete or not at all.
    edited.compensation.layer_time_s = 2.0F;
    PrinterTuning want;
    want.compensation = edited.compensation;
    EXPECT_EQ(PrinterTuning::of_changes(base, edited), want);

    MaterialProfile nan_base = base;
    // The two profiles hold the same NaN, but NaN compares unequal, so the field counts as
    // changed.
    nan_base.exposure_s = std::numeric_limits<float>::quiet_NaN();
    MaterialProfile nan_edited = nan_base;
    EXPECT_TRUE(PrinterTuning::of_changes(nan_base, nan_edited).exposure_s.has_value());

    // Applying the changes to the base gives back the edited values.
    edited = base;
    edited.layer_height_mm = 0.04F;
    edited.bottom_layers = 9;
    edited.transition_layers = 2;
    edited.bottom_light_pwm = 100;
    edited.bottom_retract_speed_mm_min = 90.0F;
    edited.waits.after_lift_s = 3.0F;
    // The base has 1.85 here, so -0 is a real change and is carried over. The values are not
    // checked on this path.
    edited.exposure_s = -0.0F;
    edited.light_off_delay_s = -0.0F;  // equal to the base's 0: no change
    const PrinterTuning t = PrinterTuning::of_changes(base, edited);
    EXPECT_FALSE(t.light_off_delay_s.has_value());
    EXPECT_FALSE(t.compensation.has_value());
    // Only after_lift_s was edited, yet the tuning takes the full waits block, including the
    // base's mode and other times.
    EXPECT_TRUE(t.waits.has_value());
    MaterialProfile applied = base;
    // The tuning is applied in place. The delay stays 0 in the result and is -0 in the edited
    // profile, which the comparison below accepts as equal.
    t.apply_to(applied);
    EXPECT_EQ(applied, edited);
}

TEST(MaterialRescale, ExposureFollowsTheCureDepthLaw) {
    const MaterialProfile m;  // 2.5 s at 0.05 mm, no penetration depth
    // The exposure is multiplied by exp(height change / penetration depth). The expected 4.1218 is
    // 2.5 * exp(0.05 / 0.1), so a depth of 0.1 mm stands in when the resin gives none. The bottom
    // exposure is left alone.
    const MaterialProfile thick = m.rescaled_to(0.1F);
    EXPECT_NEAR(thick.exposure_s, 4.1218F, 0.00005F);
    EXPECT_EQ(thick.layer_height_mm, 0.1F);
    EXPECT_EQ(thick.bottom_exposure_s, 30.0F);
    // A thinner layer gives a negative exponent: 2.5 * exp(-0.025 / 0.1) = 1.9470.
    const MaterialProfile thin = m.rescaled_to(0.025F);
    EXPECT_NEAR(thin.exposure_s, 1.9470F, 0.00005F);
    EXPECT_EQ(thin.bottom_exposure_s, 30.0F);

    // Within 0.0001 mm only the height changes.
    const MaterialProfile near = m.rescaled_to(0.05005F);
    // The heights differ by 0.00005 mm, half the tolerance, so the exposure stays exactly 2.5
    // while the new height is still stored.
    EXPECT_EQ(near.exposure_s, 2.5F);
    EXPECT_EQ(near.layer_height_mm, 0.05005F);

    // A penetration depth of 0 or below counts as absent; a positive one is used.
    MaterialProfile dp = m;
    // Zero would divide by zero and a negative depth would turn the law round, giving thicker
    // layers less light. Both therefore have to match the result without a depth.
    for (float bad : {0.0F, -1.0F}) {
        dp.penetration_depth_mm = bad;
        EXPECT_EQ(dp.rescaled_to(0.1F).exposure_s, thick.exposure_s);
    }
    dp.penetration_depth_mm = 0.2F;
    // The change of 0.05 mm over a depth of 0.2 mm gives the exponent 0.25, so about 3.21 s.
    EXPECT_NEAR(dp.rescaled_to(0.1F).exposure_s, 2.5F * std::exp(0.25F), 0.00005F);

    // No base height to scale from: only the height is replaced. Tunings are kept.
    MaterialProfile flat = rich();
    // A height of 0 would fail the checks of a file, but a profile built in code can hold it, and
    // rescaling must cope with it.
    flat.layer_height_mm = 0.0F;
    const MaterialProfile r = flat.rescaled_to(0.05F);
    EXPECT_EQ(r.exposure_s, flat.exposure_s);
    // The tunings are carried over unscaled: their exposures stay as they were set for each
    // printer.
    EXPECT_EQ(r.printers, flat.printers);
}

TEST(MaterialPriceLabel, CurrencySlashUnit) {
    MaterialProfile m;
    // The label uses the short forms kg and L, not the words `kilogram` and `litre` that the file
    // stores. The currency is free text put in as it stands, and the price itself does not appear.
    EXPECT_EQ(m.price_label(), "€/kg");
    m.details.price_per = PriceUnit::Litre;
    EXPECT_EQ(m.price_label(), "€/L");
    m.details.currency = "CHF";
    EXPECT_EQ(m.price_label(), "CHF/L");
}

}  // namespace
