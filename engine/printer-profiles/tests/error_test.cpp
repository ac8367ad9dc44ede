/*
 * Pins the text a ProfileError shows and the inner error it carries. Errors are built through the
 * factories and checked in three views: message() for the one-line report, debug() for the variant
 * with its fields, and source() for the wrapped error, which the core_base::error chain functions
 * also reach. The last test takes its error from PrinterProfile::from_toml_str instead, to show
 * that a failed read arrives as a Parse variant with the detail in the chain.
 */
#include "printer_profiles/error.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "printer_profiles/printer.hpp"

namespace {

using core_base::error::IoError;
using core_base::record::ReadError;
using core_base::record::Syntax;
using core_base::toml::WriteError;
using printer_profiles::error::ProfileError;

// Expected texts that include this error are built from it rather than spelled out, since the
// wording of a standard error code can vary by platform.
IoError not_found() { return IoError(std::make_error_code(std::errc::no_such_file_or_directory)); }

ReadError syntax_error() { return ReadError("expected a value", Syntax::Toml, "", core_base::record::Position{3, 7}); }

TEST(ProfileErrorMessage, EveryVariantHasItsFixedLine) {
    struct Case {
        ProfileError error;
        std::string message;
    };
    // The factories do not test the value they are given: 2.5 still yields `must be greater than
    // zero`, so the decision to refuse belongs to the caller. Whole floats print without a decimal
    // here (0, not 0.0), but zero keeps its sign. The too_few arguments run field, minimum, value;
    // out_of_order takes each name followed by its value.
    const std::vector<Case> cases = {
        {ProfileError::io("/p/printers/a.toml", not_found()), "cannot read /p/printers/a.toml"},
        {ProfileError::parse("a.toml", syntax_error()), "cannot parse a.toml"},
        {ProfileError::serialise("b.toml", WriteError("bad")), "cannot write b.toml"},
        {ProfileError::non_positive("display.width_mm", 0.0F), "display.width_mm must be greater than zero, got 0"},
        {ProfileError::non_positive("display.width_mm", -0.0F),
         "display.width_mm must be greater than zero, got -0"},
        {ProfileError::non_positive("exposure_s", 2.5F), "exposure_s must be greater than zero, got 2.5"},
        {ProfileError::negative("waits.before_lift_s", -0.1F), "waits.before_lift_s cannot be negative, got -0.1"},
        {ProfileError::no_address(0), "printer 0 on the network has no address"},
        {ProfileError::non_positive_tuning("saturn-4", "exposure_s", -1.0F),
         "tuning for printer saturn-4: exposure_s must be greater than zero, got -1"},
        {ProfileError::unknown("printer", "foo"), "there is no printer called foo in the catalogue"},
        {ProfileError::no_user_dir("QUORVEL_PROFILE_DIR"),
         "this platform has nowhere to keep your profiles; set QUORVEL_PROFILE_DIR"},
        {ProfileError::no_randomness(not_found()), "this platform gave no randomness to name a profile with"},
        {ProfileError::bad_id("My Printer"), "My Printer is not a usable profile name: use letters, digits and dashes"},
        {ProfileError::bad_id(""), " is not a usable profile name: use letters, digits and dashes"},
        {ProfileError::too_few("facets", 3, 2), "facets must be at least 3, got 2"},
        {ProfileError::out_of_order("max_overhang_deg", 95.0F, "a right angle", 90.0F),
         "max_overhang_deg (95) must not exceed a right angle (90)"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.message) << c.error.debug();
}

// A value that overflowed a 32-bit float reads as infinity: the message says it is too
// large, never that it is not above zero or that it is negative.
TEST(ProfileErrorMessage, NonFiniteValuesAreNamed) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Only positive infinity switches to the too-large wording. NaN and -inf keep the rule of
    // their factory, so details.price at -inf is reported as `cannot be negative, got -inf`. The
    // tuning variant keeps its printer prefix with either wording.
    const struct {
        ProfileError error;
        std::string message;
    } cases[] = {
        {ProfileError::non_positive("build_volume.z", nan), "build_volume.z must be greater than zero, got NaN"},
        {ProfileError::non_positive("build_volume.z", inf), "build_volume.z is too large for a 32-bit float, got inf"},
        {ProfileError::non_positive("exposure_s", -inf), "exposure_s must be greater than zero, got -inf"},
        {ProfileError::negative("details.price", inf), "details.price is too large for a 32-bit float, got inf"},
        {ProfileError::negative("details.price", -inf), "details.price cannot be negative, got -inf"},
        {ProfileError::non_positive_tuning("saturn-4", "exposure_s", inf),
         "tuning for printer saturn-4: exposure_s is too large for a 32-bit float, got inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.message) << c.error.debug();
}

TEST(ProfileErrorMessage, PathsWithInvalidUtf8ShowTheReplacementCharacter) {
    // The byte 0xFF cannot occur in UTF-8, so it gives way to U+FFFD, encoded as EF BF BD. The hex
    // escape stops at the dot, which is not a hex digit.
    const std::string raw = "bad\xff.toml";
    EXPECT_EQ(ProfileError::parse(raw, syntax_error()).message(), "cannot parse bad\xEF\xBF\xBD.toml");
}

TEST(ProfileErrorDebug, NamesTheVariantAndEveryFieldInOrder) {
    struct Case {
        ProfileError error;
        std::string debug;
    };
    // Unlike the messages, debug() writes whole floats with a decimal (95.0 where message() gives
    // 95), while integer fields stay bare. Strings are quoted and escaped, so the quote inside the
    // printer name comes out behind a backslash; the raw literals show it exactly as printed.
    const std::vector<Case> cases = {
        {ProfileError::no_address(2), "NoAddress { index: 2 }"},
        {ProfileError::unknown("printer", "x"), R"(Unknown { kind: "printer", id: "x" })"},
        {ProfileError::too_few("facets", 3, 2), R"(TooFew { field: "facets", minimum: 3, value: 2 })"},
        {ProfileError::out_of_order("max_overhang_deg", 95.0F, "a right angle", 90.0F),
         R"(OutOfOrder { smaller: "max_overhang_deg", smaller_value: 95.0, larger: "a right angle", larger_value: 90.0 })"},
        {ProfileError::non_positive("display.width_mm", 0.0F), R"(NonPositive { field: "display.width_mm", value: 0.0 })"},
        {ProfileError::negative("details.price", -0.5F), R"(Negative { field: "details.price", value: -0.5 })"},
        {ProfileError::non_positive_tuning("m7\"pro", "exposure_s", 0.0F),
         R"(NonPositiveTuning { printer: "m7\"pro", field: "exposure_s", value: 0.0 })"},
        {ProfileError::no_user_dir("QUORVEL_PROFILE_DIR"), R"(NoUserDir { variable: "QUORVEL_PROFILE_DIR" })"},
        {ProfileError::bad_id("a b"), R"(BadId { id: "a b" })"},
        {ProfileError::serialise("out.toml", WriteError("bad")),
         R"(Serialise { path: "out.toml", source: WriteError { message: "bad" } })"},
        {ProfileError::parse("a.toml", syntax_error()),
         R"(Parse { path: "a.toml", source: ReadError { message: "expected a value", line: 3, column: 7 } })"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.debug(), c.debug);

    // The wrapped system errors print in their own debug form, after the path.
    const auto io = ProfileError::io("a.toml", not_found());
    EXPECT_EQ(io.debug(), R"(Io { path: "a.toml", source: )" + not_found().debug() + " }");
    const auto random = ProfileError::no_randomness(not_found());
    EXPECT_EQ(random.debug(), "NoRandomness { source: " + not_found().debug() + " }");
}

TEST(ProfileErrorSource, OnlyTheWrappingVariantsHandOutTheirInnerError) {
    const auto io = ProfileError::io("a.toml", not_found());
    ASSERT_NE(io.source(), nullptr);
    // Two calls must give the same address: the inner error is held, not made afresh for each
    // call.
    EXPECT_EQ(io.source(), io.source());
    EXPECT_NE(dynamic_cast<const IoError*>(io.source()), nullptr);
    EXPECT_EQ(core_base::error::chain(io), "cannot read a.toml: " + not_found().message());

    const auto parse = ProfileError::parse("a.toml", syntax_error());
    EXPECT_NE(core_base::error::find<ReadError>(parse), nullptr);
    // Messages come outermost first, each as its own entry, where chain() joins them with a colon
    // and a space.
    EXPECT_EQ(core_base::error::chain_messages(parse),
              (std::vector<std::string>{"cannot parse a.toml", "expected a value at line 3 column 7"}));

    const auto ser = ProfileError::serialise("b.toml", WriteError("bad"));
    EXPECT_NE(core_base::error::find<WriteError>(ser), nullptr);

    // The message never shows the inner error; the chain does.
    const auto random = ProfileError::no_randomness(IoError(IoError::Kind::Other, "entropy pool empty"));
    // The inner error was given a text of its own so that there is a known word to search for:
    // `entropy` must be missing from message() but present in the chain.
    EXPECT_NE(dynamic_cast<const IoError*>(random.source()), nullptr);
    EXPECT_EQ(random.message().find("entropy"), std::string::npos);
    EXPECT_EQ(core_base::error::chain(random),
              "this platform gave no randomness to name a profile with: entropy pool empty");

    // These nine variants carry only plain fields, and the four wrapping ones are checked above. A
    // new variant belongs in one group or the other.
    const std::vector<ProfileError> plain = {
        ProfileError::non_positive("a", 0.0F), ProfileError::negative("a", -1.0F), ProfileError::no_address(0),
        ProfileError::non_positive_tuning("p", "a", 0.0F), ProfileError::unknown("resin", "r"),
        ProfileError::no_user_dir("V"), ProfileError::bad_id("x y"), ProfileError::too_few("f", 1, 0),
        ProfileError::out_of_order("a", 2.0F, "b", 1.0F),
    };
    for (const auto& e : plain) EXPECT_EQ(e.source(), nullptr) << e.debug();
}

TEST(ProfileErrorSource, AReaderFailureReachesTheReportOnlyThroughTheChain) {
    const std::string text =
        "name = \"P\"\nmanufacturer = \"M\"\n"
        "[display]\nwidth_px = 10\nheight_px = 10\nwidth_mm = 1\nheight_mm = 1\n"
        "[build_volume]\nx = 1\ny = 1\nz = 1\n"
        "[firmware]\nlift = true\n";
    auto r = printer_profiles::printer::PrinterProfile::from_toml_str(text, "printers/p.toml");
    ASSERT_FALSE(r.has_value());
    const ProfileError& e = r.error();
    ASSERT_TRUE(e.is<ProfileError::Parse>());
    EXPECT_EQ(e.message(), "cannot parse printers/p.toml");
    const auto messages = core_base::error::chain_messages(e);
    // An ASSERT, because messages[1] below would read past the end of a shorter list.
    ASSERT_EQ(messages.size(), 2U);
    EXPECT_EQ(messages[1],
              "unknown field `lift`, expected `per_layer_settings` or `variable_layer_height` for key "
              "`firmware.lift` at line 13 column 8");
}

}  // namespace
