/*
 * Checks a support profile on its way from TOML or JSON text to a value and back, together with
 * the rules that a value must meet. Fixed texts of the medium profile pin what the writers
 * produce, while `Doc` and `json_doc` build the smallest readable input, which the tables of cases
 * then alter one piece at a time. Small helpers reduce an outcome to one string, so that a
 * success, a reading failure and a failed check can be compared in the same way. TOML input is
 * read first and checked afterwards; JSON input is only read. The tests share nothing but
 * constants, so they can run in any order.
 */
#include "printer_profiles/support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core_base/json.hpp"
#include "core_base/testing.hpp"

namespace {

using core_base::json::Layout;
using core_base::record::Syntax;
using printer_profiles::error::ProfileError;
using printer_profiles::support::Bracing;
using printer_profiles::support::Branching;
using printer_profiles::support::ContactShape;
using printer_profiles::support::PlatformShape;
using printer_profiles::support::Raft;
using printer_profiles::support::RaftShape;
using printer_profiles::support::RaftStyle;
using printer_profiles::support::SmallPillar;
using printer_profiles::support::SUPPORT_TEXTS;
using printer_profiles::support::SupportProfile;
using ::testing::HasSubstr;

using Outcome = std::expected<SupportProfile, ProfileError>;

// NaN is unequal to itself, so a profile that holds one cannot be compared with ==. The tests look
// at the written text or the message instead.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

// The plain root values come before the first table, because a TOML key after a table header
// belongs to that table. This is why `land_on_model` and `z_lift_mm` stand higher here than in the
// JSON text. Whole floats keep their `.0`, while the integer `facets` has none.
const std::string MEDIUM_TOML = R"(name = "Medium"
facets = 12
density = 1.0
max_overhang_deg = 45.0
contact_spacing_mm = 4.0
clearance_mm = 0.6
land_on_model = true
z_lift_mm = 5.0

[tip]
shape = "plane"
contact_diameter_mm = 0.4
contact_depth_mm = 0.2

[top]
length_mm = 2.0

[middle]
diameter_mm = 1.0

[bottom]
shape = "cylinder"
platform_diameter_mm = 7.0
platform_thickness_mm = 1.0
lower_diameter_mm = 2.2

[small_pillar]
enabled = true
diameter_mm = 0.4
upper_depth_mm = 0.2
lower_depth_mm = 0.2
max_length_mm = 10.0

[branching]
enabled = true
max_angle_deg = 45.0
max_merge_distance_mm = 10.0
trunk_exponent = 2.5
max_trunk_diameter_mm = 2.0

[raft]
enabled = false
style = "skates"
shape = "hull"
margin_mm = 2.0
thickness_mm = 0.5
slope_deg = 30.0

[bracing]
enabled = true
diameter_mm = 1.0
max_spacing_mm = 8.0
start_height_mm = 3.0
rise_mm = 8.0
)";

// The members follow declaration order: `land_on_model` comes after `bottom`, and `z_lift_mm` is
// last. The values match MEDIUM_TOML, so a changed medium value has to be changed in both texts.
const std::string MEDIUM_COMPACT_JSON =
    R"({"name":"Medium","facets":12,"density":1.0,"max_overhang_deg":45.0,"contact_spacing_mm":4.0,"clearance_mm":0.6,"tip":{"shape":"plane","contact_diameter_mm":0.4,"contact_depth_mm":0.2},"top":{"length_mm":2.0},"middle":{"diameter_mm":1.0},"bottom":{"shape":"cylinder","platform_diameter_mm":7.0,"platform_thickness_mm":1.0,"lower_diameter_mm":2.2},"land_on_model":true,"small_pillar":{"enabled":true,"diameter_mm":0.4,"upper_depth_mm":0.2,"lower_depth_mm":0.2,"max_length_mm":10.0},"branching":{"enabled":true,"max_angle_deg":45.0,"max_merge_distance_mm":10.0,"trunk_exponent":2.5,"max_trunk_diameter_mm":2.0},"raft":{"enabled":false,"style":"skates","shape":"hull","margin_mm":2.0,"thickness_mm":0.5,"slope_deg":30.0},"bracing":{"enabled":true,"diameter_mm":1.0,"max_spacing_mm":8.0,"start_height_mm":3.0,"rise_mm":8.0},"z_lift_mm":5.0})";

// The block is indented for its place one level inside the root object, and it ends with the comma
// and line break that lead to the next member.
const std::string MEDIUM_PRETTY_RAFT = R"(  "raft": {
    "enabled": false,
    "style": "skates",
    "shape": "hull",
    "margin_mm": 2.0,
    "thickness_mm": 0.5,
    "slope_deg": 30.0
  },
)";

// A TOML profile document built from parts: root lines, then the tables that are
// present. The default parts give the smallest document that reads and passes the
// checks (only the five required keys).
struct Doc {
    // Tests append further root lines to this string, so it has to end with a line break.
    std::string root = "name = \"T\"\n";
    // `shape` is left out on purpose: it has a default, and the default document shows which keys
    // are really required. `bottom` leaves out its shape and `lower_diameter_mm` for the same
    // reason.
    std::optional<std::string> tip = "contact_diameter_mm = 0.4\ncontact_depth_mm = 0.2\n";
    std::optional<std::string> top = "length_mm = 2.0\n";
    std::optional<std::string> middle = "diameter_mm = 1.0\n";
    std::optional<std::string> bottom = "platform_diameter_mm = 7.0\nplatform_thickness_mm = 1.0\n";
    // An empty optional means that the table is absent from the text, and the reader then fills
    // the whole block with defaults. A table that is present must bring its own required keys.
    std::optional<std::string> small_pillar;
    std::optional<std::string> branching;
    std::optional<std::string> raft;
    std::optional<std::string> bracing;

    // Writes the root lines first and then each present table after a blank line, so nothing in
    // `root` can fall into a table by accident. The default document begins with `name = "T"`, a
    // blank line, `[tip]` and `contact_diameter_mm = 0.4`.
    [[nodiscard]] std::string text() const {
        std::string out = root;
        // The pairs point at the members instead of copying them. The array lives no longer than
        // this call, so the pointers stay valid.
        const std::pair<const char*, const std::optional<std::string>*> tables[] = {
            {"tip", &tip},       {"top", &top},           {"middle", &middle},       {"bottom", &bottom},
            {"small_pillar", &small_pillar}, {"branching", &branching}, {"raft", &raft}, {"bracing", &bracing},
        };
        for (const auto& [key, body] : tables) {
            // `body` is a pointer to an optional: one star gives the optional, two give its text.
            if (*body) out += "\n[" + std::string(key) + "]\n" + **body;
        }
        return out;
    }
};

// Reading through this function includes the checks, so a failure can come from either stage. The
// file name serves as the label in error messages; no such file is opened.
Outcome read(const Doc& d) { return SupportProfile::from_toml_str(d.text(), "t.toml"); }

// The reader's own text behind a `Parse` error, or a note of what came instead.
std::string parse_failure(const Outcome& r) {
    if (r.has_value()) return "read fine";
    // A failed check or an I/O error is no `Parse`, and `get` returns null for it. The note then
    // carries the debug text, so a table row that expected a reading error shows what really came.
    const auto* p = r.error().get<ProfileError::Parse>();
    if (p == nullptr) return "not Parse: " + r.error().debug();
    return p->source.text;
}

// Unlike `parse_failure`, this takes the outer message. That is the full sentence for a failed
// check, but only `cannot parse t.toml` for a reading failure.
std::string failure(const Outcome& r) { return r.has_value() ? "passed" : r.error().message(); }

// Runs the checks on a value built in code, without any text in between. The word `passed` matches
// the one from `failure`, so both can be compared with the same kind of table.
std::string check_message(const SupportProfile& p) {
    auto ok = p.validate();
    return ok.has_value() ? "passed" : ok.error().message();
}

// A JSON profile object with the five required members, then `extra` members.
std::string json_doc(const std::string& extra = "", bool with_tip = true) {
    std::string out = R"({"name":"T",)";
    // Leaving the tip out lets a caller put its own `tip` into `extra`; with both present the
    // reader would refuse the duplicate. The comma belongs to this piece, so the object stays well
    // formed either way.
    if (with_tip) out += R"("tip":{"contact_diameter_mm":0.4,"contact_depth_mm":0.2},)";
    out += R"("top":{"length_mm":2.0},"middle":{"diameter_mm":1.0},)"
           R"("bottom":{"platform_diameter_mm":7.0,"platform_thickness_mm":1.0})";
    // Callers pass members without a leading comma. For `"density":0.5` the text ends in
    // `"platform_thickness_mm":1.0},"density":0.5}`.
    if (!extra.empty()) out += "," + extra;
    return out + "}";
}

// A profile that differs from `medium` in every field the writers treat differently:
// other words, the land switch off, a name needing escapes, tiny and whole numbers.
SupportProfile unusual_profile() {
    // Fields not named below keep their medium values. The result still has to pass the checks,
    // because the round trip through TOML runs them.
    SupportProfile p = SupportProfile::medium();
    // The name holds quotes, a backslash and a tab, which have to be escaped in both formats.
    p.name = "Fine \"pointy\" \\ tips\tv2";
    p.facets = 7;
    p.density = 0.3F;
    p.clearance_mm = 0.0F;
    p.tip.shape = ContactShape::Sphere;
    p.tip.contact_depth_mm = 0.15F;
    p.bottom.shape = PlatformShape::Skate;
    p.land_on_model = false;
    p.small_pillar.enabled = false;
    p.branching.enabled = false;
    p.branching.trunk_exponent = 3.0F;
    // The margin is small enough that common float formatting would switch to an exponent; a later
    // test expects the plain decimals.
    p.raft = Raft{.enabled = true,
                  .style = RaftStyle::Connected,
                  .shape = RaftShape::Rectangle,
                  .margin_mm = 0.0000001F,
                  .thickness_mm = 0.75F,
                  .slope_deg = 60.0F};
    p.bracing.enabled = false;
    p.z_lift_mm = 12.0F;
    return p;
}

// ---- written forms ---------------------------------------------------------------

TEST(SupportText, MediumWritesTheExactTomlText) {
    // The writer returns a result that may hold an error, so it is tested before the text is taken
    // out. The comparison covers every byte, including the final line break.
    auto text = SupportProfile::medium().to_toml_string("medium.toml");
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, MEDIUM_TOML);
}

TEST(SupportText, MediumWritesTheExactCompactJson) {
    // `to_json` is found through the namespaces of its arguments; no using declaration names it.
    EXPECT_EQ(to_json(SupportProfile::medium(), Layout::Compact), MEDIUM_COMPACT_JSON);
}

TEST(SupportText, PrettyJsonHoldsTheRaftAtItsPlaceInDeclarationOrder) {
    const std::string pretty = to_json(SupportProfile::medium(), Layout::Pretty);
    // The line break in front ties the block to the start of a line, so the same text at a deeper
    // level would not match.
    EXPECT_THAT(pretty, HasSubstr("\n" + MEDIUM_PRETTY_RAFT));
    // The opening is 21 characters long: 2 for the brace and line break, 2 spaces, 6 for the
    // quoted key, 2 for colon and space, 8 for the quoted name and 1 comma.
    EXPECT_EQ(pretty.substr(0, 21), "{\n  \"name\": \"Medium\",");
    const std::string tail = "    \"rise_mm\": 8.0\n  },\n  \"z_lift_mm\": 5.0\n}";
    // Comparing the last `tail.size()` characters also shows that no line break follows the
    // closing brace, unlike the TOML form.
    EXPECT_EQ(pretty.substr(pretty.size() - tail.size()), tail);
    // The pretty form is the compact one with white space added outside strings.
    std::string squeezed;
    // Dropping each space and line break is valid for this profile because none of its strings
    // contains one. A name with a space would need a filter that knows about quotes.
    for (char c : pretty) {
        if (c != ' ' && c != '\n') squeezed += c;
    }
    EXPECT_EQ(squeezed, MEDIUM_COMPACT_JSON);
}

TEST(SupportText, PrettyJsonNestedUnderAKeyIsIndentedOneLevelDeeper) {
    // One writer produces the outer object and the nested profile, so the profile has to take its
    // indentation from the writer's current depth rather than start again at zero.
    core_base::json::Writer w(Layout::Pretty);
    w.begin_object();
    w.key("profile");
    write_json(w, SupportProfile::medium());
    w.key("raft");
    // An empty optional still has to produce a value, since its key has already been written. It
    // comes out as null.
    write_json(w, std::optional<Raft>{});
    w.key("own_raft");
    // A default `Raft` is 1.5 mm thick and the medium one 0.5 mm, so the search for 1.5 below can
    // only be met by this block.
    write_json(w, std::optional<Raft>{Raft{}});
    w.end_object();
    const std::string text = w.take();
    EXPECT_THAT(text, HasSubstr("{\n  \"profile\": {\n    \"name\": \"Medium\",\n"));
    EXPECT_THAT(text, HasSubstr("\n    \"raft\": {\n      \"enabled\": false,\n"));
    // One text spans the end of the profile, the null and the start of the next object, which pins
    // the commas and the return to the outer indentation.
    EXPECT_THAT(text, HasSubstr("\n    \"z_lift_mm\": 5.0\n  },\n  \"raft\": null,\n  \"own_raft\": {\n"));
    EXPECT_THAT(text, HasSubstr("\"thickness_mm\": 1.5,"));

    core_base::json::Writer compact(Layout::Compact);
    compact.begin_object().key("raft");
    write_json(compact, std::optional<Raft>{});
    compact.key("profile");
    write_json(compact, unusual_profile());
    compact.end_object();
    const std::string c = compact.take();
    // The 24 characters run up to and including the brace that opens the profile.
    EXPECT_EQ(c.substr(0, 24), R"({"raft":null,"profile":{)");
    // No white space at all outside the name (whose tab is escaped anyway).
    EXPECT_EQ(c.find_first_of(" \n\t\r"), c.find("Fine") + 4);
    // The first blank of any kind was the space after the four letters of `Fine`. This line adds
    // that the tab in the name is written as a backslash and a `t`, not as the raw character.
    EXPECT_EQ(c.find_first_of("\n\t\r"), std::string::npos);
}

TEST(SupportText, NumbersAndNamesTakeTheirOneWrittenForm) {
    SupportProfile p = unusual_profile();
    auto text = p.to_toml_string("x");
    ASSERT_TRUE(text.has_value());
    // The value is one ten-millionth, written out in full instead of as `1e-7`.
    EXPECT_THAT(*text, HasSubstr("\nmargin_mm = 0.0000001\n"));
    EXPECT_THAT(*text, HasSubstr("\nclearance_mm = 0.0\n"));
    EXPECT_THAT(*text, HasSubstr("\nz_lift_mm = 12.0\n\n[tip]\nshape = \"sphere\"\n"));
    EXPECT_THAT(*text, HasSubstr("\nstyle = \"connected\"\nshape = \"rectangle\"\n"));
    // A char plus a string gives the string `e-`, so this line looks for a negative exponent
    // anywhere in the text. No key or word of the profile contains that pair.
    EXPECT_EQ(text->find('e' + std::string("-")), std::string::npos);
    // Without a layout argument the text is compact, as the patterns below without spaces show.
    const std::string json = to_json(p);
    EXPECT_THAT(json, HasSubstr(R"("name":"Fine \"pointy\" \\ tips\tv2")"));
    EXPECT_THAT(json, HasSubstr(R"("margin_mm":0.0000001,)"));
    EXPECT_THAT(json, HasSubstr(R"("facets":7,)"));

    // Values that are not numbers have a TOML form; JSON writes null for them.
    p.density = NaN;
    // The sign of a negative zero survives in the TOML text, whereas the sign of the NaN on the
    // next line is dropped.
    p.clearance_mm = -0.0F;
    p.raft.slope_deg = -NaN;
    p.z_lift_mm = Inf;
    p.bracing.rise_mm = -Inf;
    // Writing does not run the checks: this profile would fail on its density, yet it is written
    // without an error.
    text = p.to_toml_string("x");
    ASSERT_TRUE(text.has_value());
    EXPECT_THAT(*text, HasSubstr("\ndensity = nan\n"));
    EXPECT_THAT(*text, HasSubstr("\nclearance_mm = -0.0\n"));
    EXPECT_THAT(*text, HasSubstr("\nslope_deg = nan\n"));
    EXPECT_THAT(*text, HasSubstr("\nz_lift_mm = inf\n"));
    EXPECT_THAT(*text, HasSubstr("\nrise_mm = -inf\n"));
    // JSON has no notation for NaN or infinity. A profile written with such values cannot be read
    // back, because the reader expects a number where the null stands.
    EXPECT_THAT(to_json(p), HasSubstr(R"("density":null,)"));
    // The closing brace in the pattern shows that `z_lift_mm` is the last member.
    EXPECT_THAT(to_json(p), HasSubstr(R"("z_lift_mm":null})"));
}

// ---- round trips -----------------------------------------------------------------

TEST(SupportText, EveryFormReadsBackToAnEqualProfile) {
    // The medium profile covers the plain case and the unusual one the escapes, the other words
    // and the tiny number.
    for (const SupportProfile& p : {SupportProfile::medium(), unusual_profile()}) {
        SCOPED_TRACE(p.name);
        auto text = p.to_toml_string("x.toml");
        ASSERT_TRUE(text.has_value());
        auto back = SupportProfile::from_toml_str(*text, "x.toml");
        ASSERT_TRUE(back.has_value()) << back.error().message();
        // Floats are compared exactly, so the written decimals must lead back to the same 32-bit
        // value. For 0.3F or 0.0000001F a writer that rounded too early would fail here.
        EXPECT_EQ(*back, p);

        for (Layout layout : {Layout::Compact, Layout::Pretty}) {
            auto json = printer_profiles::support::from_json_str(to_json(p, layout));
            ASSERT_TRUE(json.has_value()) << json.error().message();
            // Both layouts have to give the same value, so white space between the tokens means
            // nothing to the reader.
            EXPECT_EQ(*json, p);
            // The same through a parsed tree.
            auto tree = core_base::json::parse(to_json(p, layout));
            ASSERT_TRUE(tree.has_value());
            // This takes a second way in: the text is first parsed into a tree, and the record is
            // read from that tree instead of straight from the text.
            auto from_tree = core_base::record::read<SupportProfile>(*tree, Syntax::Tree);
            ASSERT_TRUE(from_tree.has_value()) << from_tree.error().message();
            EXPECT_EQ(*from_tree, p);
        }
    }
}

TEST(SupportText, AnyTomlLayoutReadsTheSameAndComesBackInTheWritersLayout) {
    // Tables and keys stand in an unusual order, and whole numbers stand where floats are
    // expected. Both must make no difference.
    const std::string shuffled = R"(# a hand-written profile
[bracing]
rise_mm = 8
start_height_mm = 3
max_spacing_mm = 8
diameter_mm = 1
enabled = true

[tip]
contact_depth_mm = 0.2
contact_diameter_mm = 0.4

[middle]
diameter_mm = 1.0
)";
    // Root keys after a table would belong to it: put them in a table-free prefix.
    const std::string text = "name = \"Medium\"\nz_lift_mm = 5\nsmall_pillar = { enabled = true, diameter_mm = 0.4, "
                             "upper_depth_mm = 0.2, lower_depth_mm = 0.2 }\n"
                             "raft = { thickness_mm = 0.5, slope_deg = 30, enabled = false }\n"
                             "branching.enabled = true\nbranching.max_angle_deg = 45\n"
                             "branching.max_merge_distance_mm = 10\nbranching.trunk_exponent = 2.5\n"
                             "branching.max_trunk_diameter_mm = 2\n"
                             "top = [2]\nbottom = [\"cylinder\", 7, 1]\n" +
                             shuffled;
    // The prefix mixes inline tables, dotted keys and arrays. An array fills the fields by
    // position, so `[2]` sets the length of `top`, and the three values of `bottom` leave
    // `lower_diameter_mm` at its default of 2.2. The other keys left out, such as `facets` and the
    // raft's `margin_mm`, also have defaults equal to the medium values, which is why the result
    // can equal medium.
    auto p = SupportProfile::from_toml_str(text, "hand.toml");
    ASSERT_TRUE(p.has_value()) << p.error().message();
    EXPECT_EQ(*p, SupportProfile::medium());
    // The profile keeps no trace of the source layout. The comment line and the order of the input
    // are lost when it is written again.
    EXPECT_EQ(p->to_toml_string("hand.toml").value(), MEDIUM_TOML);
}

// ---- reading: defaults and missing keys ------------------------------------------

TEST(SupportRead, MissingKeysTakeTheirOwnDefaultsNotMediums) {
    // With just the required keys present, each value checked below comes from a default.
    auto p = read(Doc{});
    ASSERT_TRUE(p.has_value()) << p.error().message();
    EXPECT_EQ(p->facets, 12U);
    EXPECT_EQ(p->density, 1.0F);
    EXPECT_EQ(p->max_overhang_deg, 45.0F);
    EXPECT_EQ(p->contact_spacing_mm, 4.0F);
    EXPECT_EQ(p->clearance_mm, 0.6F);
    EXPECT_EQ(p->tip.shape, ContactShape::Plane);
    EXPECT_EQ(p->bottom.shape, PlatformShape::Cylinder);
    EXPECT_EQ(p->bottom.lower_diameter_mm, 2.2F);
    EXPECT_TRUE(p->land_on_model);
    EXPECT_EQ(p->z_lift_mm, 2.0F);  // medium: 5.0
    // Here the defaults part from medium: the strut is 0.5 mm wide instead of 0.4, branching
    // merges over 12 mm instead of 10, the raft is 1.5 mm thick instead of 0.5, and bracing is off
    // instead of on.
    EXPECT_EQ(p->small_pillar, (SmallPillar{true, 0.5F, 0.2F, 0.2F, 10.0F}));
    EXPECT_EQ(p->branching, (Branching{true, 45.0F, 12.0F, 2.5F, 3.0F}));
    EXPECT_EQ(p->raft, (Raft{false, RaftStyle::Skates, RaftShape::Hull, 2.0F, 1.5F, 30.0F}));
    EXPECT_EQ(p->bracing, (Bracing{false, 0.8F, 12.0F, 8.0F, 10.0F}));
    // The default-constructed blocks are those defaults.
    EXPECT_EQ(p->small_pillar, SmallPillar{});
    // This holds for the single blocks only. A default-constructed `SupportProfile` equals medium,
    // blocks included, so it must not be used as the expected value for a document with missing
    // tables.
    EXPECT_EQ(p->branching, Branching{});
    EXPECT_EQ(p->raft, Raft{});
    EXPECT_EQ(p->bracing, Bracing{});

    // Inside a present block only the keys with defaults may be left out.
    Doc d;
    // Just `max_length_mm` is missing, so the block takes 10 for it and keeps the four given
    // values.
    d.small_pillar = "enabled = false\ndiameter_mm = 0.3\nupper_depth_mm = 0.1\nlower_depth_mm = 0.1\n";
    // Missing here are `style`, `shape` and `margin_mm`. The result below therefore holds skates,
    // hull and 2.0 beside the given numbers.
    d.raft = "enabled = true\nthickness_mm = 0.5\nslope_deg = 30\n";
    p = read(d);
    ASSERT_TRUE(p.has_value()) << p.error().message();
    EXPECT_EQ(p->small_pillar, (SmallPillar{false, 0.3F, 0.1F, 0.1F, 10.0F}));
    EXPECT_EQ(p->raft, (Raft{true, RaftStyle::Skates, RaftShape::Hull, 2.0F, 0.5F, 30.0F}));
}

TEST(SupportRead, TheFirstMissingRequiredKeyInDeclarationOrderIsReported) {
    struct Case {
        const char* what;
        // Each case edits a fresh default document, either by dropping whole tables or by
        // replacing the body of one.
        std::function<void(Doc&)> change;
        const char* text;
    };
    // Several rows leave out two things at once, which shows that declaration order decides and
    // not the order of the text. The message gives the bare key, without the table it belongs to.
    // Switching a block off does not excuse its numbers: `enabled = false` alone still fails on
    // `max_angle_deg`.
    const std::vector<Case> cases = {
        {"no name, no tip",
         [](Doc& d) {
             d.root = "";
             d.tip.reset();
         },
         "missing field `name`"},
        {"no name, no bottom",
         [](Doc& d) {
             d.root = "";
             d.bottom.reset();
         },
         "missing field `name`"},
        {"no top, no bottom",
         [](Doc& d) {
             d.top.reset();
             d.bottom.reset();
         },
         "missing field `top`"},
        {"no middle", [](Doc& d) { d.middle.reset(); }, "missing field `middle`"},
        {"tip without numbers", [](Doc& d) { d.tip = "shape = \"plane\"\n"; }, "missing field `contact_diameter_mm`"},
        {"bottom without pad", [](Doc& d) { d.bottom = "platform_thickness_mm = 1\n"; },
         "missing field `platform_diameter_mm`"},
        {"small pillar without switch",
         [](Doc& d) { d.small_pillar = "diameter_mm = 0.4\nupper_depth_mm = 0.2\nlower_depth_mm = 0.2\n"; },
         "missing field `enabled`"},
        {"branching switched off, no numbers", [](Doc& d) { d.branching = "enabled = false\n"; },
         "missing field `max_angle_deg`"},
        {"bracing without rise",
         [](Doc& d) { d.bracing = "enabled = true\ndiameter_mm = 1\nmax_spacing_mm = 8\nstart_height_mm = 3\n"; },
         "missing field `rise_mm`"},
        {"bracing without diameter and rise",
         [](Doc& d) { d.bracing = "enabled = true\nmax_spacing_mm = 8\nstart_height_mm = 3\n"; },
         "missing field `diameter_mm`"},
        {"raft without switch", [](Doc& d) { d.raft = "thickness_mm = 0.5\nslope_deg = 30\n"; },
         "missing field `enabled`"},
        {"raft with switch only", [](Doc& d) { d.raft = "enabled = true\n"; }, "missing field `thickness_mm`"},
    };
    for (const auto& c : cases) {
        Doc d;
        c.change(d);
        // The comparison also fails if the document reads or a check reports the error, since the
        // helper then returns another text.
        EXPECT_EQ(parse_failure(read(d)), c.text) << c.what;
    }
}

// Values under one key of the root, read through the whole TOML profile reader.
TEST(SupportRead, RecordValuesOfEveryKind) {
    struct Case {
        const char* key;  // the record, taken out of the tables
        const char* value;
        const char* text;  // the reader's error text, or "" when the value reads
    };
    // The length in an array error is the position of the first value that is missing and has no
    // default. For the raft, `[true]` reports 4: style, shape and margin at positions 1 to 3 take
    // defaults, and the thickness at position 4 cannot. An empty raft reports 0, because the
    // switch itself is required. An empty tip reports 1, because its shape has a default.
    const std::vector<Case> cases = {
        {"tip", "[]", "invalid length 1, expected struct TipSegment with 3 elements"},
        {"tip", "[\"plane\"]", "invalid length 1, expected struct TipSegment with 3 elements"},
        {"tip", "[\"plane\", 0.4]", "invalid length 2, expected struct TipSegment with 3 elements"},
        {"tip", "\"plane\"", "invalid type: string \"plane\", expected struct TipSegment"},
        {"tip", "1979-05-27", "missing field `contact_diameter_mm`"},
        {"tip", "{ shape = \"Plane\", contact_diameter_mm = 0.4, contact_depth_mm = 0.2 }",
         "unknown variant `Plane`, expected `sphere` or `plane`"},
        {"tip", "{ shape = 1, contact_diameter_mm = 0.4, contact_depth_mm = 0.2 }",
         "invalid type: integer `1`, expected enum ContactShape"},
        {"tip", "{ shape = { plane = { a = 1 } }, contact_diameter_mm = 0.4, contact_depth_mm = 0.2 }",
         "invalid type: map, expected unit variant"},
        {"tip", "{ shape = {}, contact_diameter_mm = 0.4, contact_depth_mm = 0.2 }",
         "invalid value: map, expected map with a single key"},
        {"tip", "{ contact_diameter_mm = \"0.4\", contact_depth_mm = 0.2 }",
         "invalid type: string \"0.4\", expected f32"},
        {"top", "[]", "invalid length 0, expected struct TopSegment with 1 element"},
        {"top", "{ length_mm = \"2\" }", "invalid type: string \"2\", expected f32"},
        {"top", "{ length_mm = true }", "invalid type: boolean `true`, expected f32"},
        {"middle", "[]", "invalid length 0, expected struct MiddleSegment with 1 element"},
        {"bottom", "[\"cone\"]", "invalid length 1, expected struct BottomSegment with 4 elements"},
        {"bottom", "{ shape = \"disc\", platform_diameter_mm = 7, platform_thickness_mm = 1 }",
         "unknown variant `disc`, expected one of `cylinder`, `cone`, `prism`, `cube`, `skate`"},
        {"small_pillar", "true", "invalid type: boolean `true`, expected struct SmallPillar"},
        {"small_pillar", "[true, 0.4, 0.2]", "invalid length 3, expected struct SmallPillar with 5 elements"},
        {"small_pillar", "{ enabled = 1, diameter_mm = 0.4, upper_depth_mm = 0.2, lower_depth_mm = 0.2 }",
         "invalid type: integer `1`, expected a boolean"},
        {"small_pillar", "{ enabled = \"true\", diameter_mm = 0.4, upper_depth_mm = 0.2, lower_depth_mm = 0.2 }",
         "invalid type: string \"true\", expected a boolean"},
        {"branching", "[true, 45.0, 10.0, 2.5]", "invalid length 4, expected struct Branching with 5 elements"},
        {"branching", "3", "invalid type: integer `3`, expected struct Branching"},
        {"bracing", "[]", "invalid length 0, expected struct Bracing with 5 elements"},
        {"bracing", "1979-05-27T07:32:00Z", "missing field `enabled`"},
        {"bracing", "{ enabled = true, diameter_mm = 1, max_spacing_mm = 8, start_height_mm = 3, rise_mm = \"8\" }",
         "invalid type: string \"8\", expected f32"},
        {"raft", "[]", "invalid length 0, expected struct Raft with 6 elements"},
        {"raft", "[true]", "invalid length 4, expected struct Raft with 6 elements"},
        {"raft", "[true, \"grid\", \"rectangle\", 1.0]", "invalid length 4, expected struct Raft with 6 elements"},
        {"raft", "[true, \"grid\", \"rectangle\", 1.0, 0.8]",
         "invalid length 5, expected struct Raft with 6 elements"},
        {"raft", "\"none\"", "invalid type: string \"none\", expected struct Raft"},
        {"raft", "07:32:00", "missing field `enabled`"},
        {"raft", "{ enabled = true, style = \"Grid\", thickness_mm = 1, slope_deg = 30 }",
         "unknown variant `Grid`, expected one of `skates`, `grid`, `connected`"},
        {"raft", "{ enabled = true, shape = \"oval\", thickness_mm = 1, slope_deg = 30 }",
         "unknown variant `oval`, expected `hull` or `rectangle`"},
        {"facets", "12.0", "invalid type: floating point `12.0`, expected u32"},
        {"facets", "-3", "invalid value: integer `-3`, expected u32"},
        {"facets", "4294967296", "invalid value: integer `4294967296`, expected u32"},
        {"name", "5", "invalid type: integer `5`, expected a string"},
        {"land_on_model", "1", "invalid type: integer `1`, expected a boolean"},
        {"z_lift_mm", "\"5\"", "invalid type: string \"5\", expected f32"},
        // Values that read.
        {"tip", "[\"sphere\", 0.4, 0.2]", ""},
        {"tip", "[\"plane\", 0.4, 0.2, \"surplus\"]", ""},
        {"tip", "{ shape = { sphere = [] }, contact_diameter_mm = 0.4, contact_depth_mm = 0.2, x = [1, {}] }", ""},
        {"bottom", "[\"cone\", 7.0, 1.0]", ""},
        {"bottom", "{ shape = \"skate\", platform_diameter_mm = 7, platform_thickness_mm = 1 }", ""},
        {"small_pillar", "[true, 0.4, 0.2, 0.2]", ""},
        {"bracing", "[true, 1.0, 8.0, 3.0, 8.0, 9.0]", ""},
        {"raft", "[true, \"grid\", \"rectangle\", 1.0, 0.8, 45.0, 7]", ""},
        {"raft", "{ enabled = false, style = { connected = {} }, thickness_mm = 1, slope_deg = 30 }", ""},
        {"facets", "4294967295", ""},
        {"z_lift_mm", "5", ""},
    };
    // Dates and times behave like a table without known keys, so they end in a missing field
    // instead of a wrong type. Surplus array values are dropped in TOML, whereas the JSON reader
    // refuses them.
    for (const auto& c : cases) {
        Doc d;
        const std::string key = c.key;
        // The default table has to go first. Otherwise the key would be defined twice, and the
        // text would fail as TOML before the value is looked at.
        if (key == "tip") d.tip.reset();
        if (key == "top") d.top.reset();
        if (key == "middle") d.middle.reset();
        if (key == "bottom") d.bottom.reset();
        // `name` lives in the root lines and not in a table, so the root is cleared and the line
        // below becomes its only content.
        if (key == "name") d.root.clear();
        // The new line joins the root, ahead of the first table header, so even a record is given
        // here as a single value.
        d.root += key + " = " + c.value + "\n";
        auto r = read(d);
        const std::string expected = *c.text == '\0' ? "read fine" : c.text;
        // The checks run as well, so a row that is meant to read must also hold valid values; a
        // failed check would show up as `not Parse`.
        EXPECT_EQ(parse_failure(r), expected) << key << " = " << c.value;
    }
}

TEST(SupportRead, ValuesReadFromArraysAndShortForms) {
    Doc d;
    d.tip.reset();
    d.bottom.reset();
    // A key that the record does not know is skipped together with whatever is nested below it.
    d.top = "length_mm = 2\nunknown = { deep = [1, 2] }\n";
    // The root ends with a table of its own, which is harmless because `text` opens a new table
    // before it writes anything else. The unknown `id` and the unknown table are ignored as well.
    d.root = "name = \"\"\nid = \"ignored\"\ntip = [\"sphere\", 0.4, 0.2, \"dropped\"]\nbottom = [\"cone\", 7.0, 1.0]\n"
             "raft = [true, \"grid\", \"rectangle\", 1.0, 0.8, 45.0, \"dropped\"]\n"
             "bracing = [true, 1.0, 8.0, 3.0, 8.0, 9.0]\nsmall_pillar = [true, 0.4, 0.2, 0.2]\n"
             "[whatever]\nkey = 1\n";
    auto p = read(d);
    ASSERT_TRUE(p.has_value()) << p.error().message();
    EXPECT_EQ(p->name, "");
    EXPECT_EQ(p->tip.shape, ContactShape::Sphere);
    EXPECT_EQ(p->tip.contact_diameter_mm, 0.4F);
    EXPECT_EQ(p->tip.contact_depth_mm, 0.2F);
    EXPECT_EQ(p->top.length_mm, 2.0F);
    EXPECT_EQ(p->bottom.shape, PlatformShape::Cone);
    // The array for `bottom` has three values, so the fourth field falls back to its default.
    EXPECT_EQ(p->bottom.lower_diameter_mm, 2.2F);
    // Six values fill the raft in declaration order, and the seventh, a string, is dropped without
    // a look at its type.
    EXPECT_EQ(p->raft, (Raft{true, RaftStyle::Grid, RaftShape::Rectangle, 1.0F, 0.8F, 45.0F}));
    EXPECT_EQ(p->bracing, (Bracing{true, 1.0F, 8.0F, 3.0F, 8.0F}));
    // Four values were given, and the fifth, `max_length_mm`, comes from its default.
    EXPECT_EQ(p->small_pillar, (SmallPillar{true, 0.4F, 0.2F, 0.2F, 10.0F}));
}

TEST(SupportRead, TomlErrorsPointAtTheKey) {
    Doc d;
    // The last value is a string, so the reader gets through the other keys of the table before it
    // fails.
    d.bracing = "enabled = true\ndiameter_mm = 1\nmax_spacing_mm = 8\nstart_height_mm = 3\nrise_mm = \"8\"\n";
    auto r = read(d);
    ASSERT_FALSE(r.has_value());
    // The outer message names the file and nothing else. The key and its position are in the
    // source error, so a caller that shows just the message loses them.
    EXPECT_EQ(r.error().message(), "cannot parse t.toml");
    ASSERT_NE(r.error().source(), nullptr);
    // The pattern stops before the line number, so the test does not depend on how `Doc` lays out
    // its text.
    EXPECT_THAT(r.error().source()->message(), HasSubstr("for key `bracing.rise_mm` at line "));

    // Not TOML at all, and a key given twice.
    for (const char* text : {"name = \n", "name = \"a\"\nname = \"b\"\n"}) {
        // The second argument is a label that appears in the message as given; the file need not
        // exist.
        auto bad = SupportProfile::from_toml_str(text, "/p/x.toml");
        ASSERT_FALSE(bad.has_value());
        EXPECT_TRUE(bad.error().is<ProfileError::Parse>()) << text;
        EXPECT_EQ(bad.error().message(), "cannot parse /p/x.toml");
    }
}

// ---- reading JSON ----------------------------------------------------------------

TEST(SupportJson, ReadsLikeTomlButRefusesSurplusValuesAndNulls) {
    struct Case {
        std::string doc;
        const char* text;  // error text start, or "" when the text reads
    };
    // JSON is stricter than TOML in a few places: a null does not stand for a missing block, and
    // surplus array values are counted and refused. A word may be given as `{"sphere":null}`, but
    // not with an empty object, which TOML accepts as an empty table. The lengths follow the same
    // rule as before: `["T"]` reports 6, because the five values after the name have defaults and
    // the tip at position 6 has none.
    const std::vector<Case> cases = {
        {json_doc(), ""},
        {json_doc(R"("density":0.5,"density":0.7)"), "duplicate field `density`"},
        {json_doc(R"("bracing":null)"), "invalid type: null, expected struct Bracing"},
        {json_doc(R"("raft":null)"), "invalid type: null, expected struct Raft"},
        {json_doc(R"("bracing":[true,1.0,8.0,3.0,8.0,9.0])"),
         "invalid length 6, expected struct Bracing with 5 elements"},
        {json_doc(R"("raft":[true,"grid","rectangle",1.0,0.8,45.0,1])"),
         "invalid length 7, expected struct Raft with 6 elements"},
        {json_doc(R"("tip":["plane",0.4,0.2,1])", false), "invalid length 4, expected struct TipSegment with 3 elements"},
        {json_doc(R"("tip":{"shape":null,"contact_diameter_mm":0.4,"contact_depth_mm":0.2})", false),
         "invalid type: null, expected enum ContactShape"},
        {json_doc(R"("tip":{"shape":{"sphere":{}},"contact_diameter_mm":0.4,"contact_depth_mm":0.2})", false),
         "invalid type: map, expected unit variant"},
        {json_doc(R"("tip":{"shape":{"sphere":null},"contact_diameter_mm":0.4,"contact_depth_mm":0.2})", false), ""},
        {json_doc(R"("raft":{"enabled":true,"style":{"connected":null},"thickness_mm":1,"slope_deg":30})"), ""},
        {R"(["T",12,1.0,45.0,4.0,0.6,["plane",0.4,0.2],[2.0],[1.0],["cylinder",7.0,1.0]])", ""},
        {R"(["T"])", "invalid length 6, expected struct SupportProfile with 16 elements"},
        {R"(["T",12,1.0,45.0,4.0,0.6,["plane",0.4,0.2],[2.0],[1.0]])",
         "invalid length 9, expected struct SupportProfile with 16 elements"},
        {"\"Medium\"", "invalid type: string \"Medium\", expected struct SupportProfile"},
        {"null", "invalid type: null, expected struct SupportProfile"},
    };
    for (const auto& c : cases) {
        auto r = printer_profiles::support::from_json_str(c.doc);
        if (*c.text == '\0') {
            // The streamed part is evaluated only when the expectation fails, so `error()` is not
            // called on a result that holds a value.
            EXPECT_TRUE(r.has_value()) << c.doc << ": " << r.error().message();
        } else {
            ASSERT_FALSE(r.has_value()) << c.doc;
            // The bare `text` is compared because `message()` also appends the line and column.
            EXPECT_EQ(r.error().text, c.text) << c.doc;
        }
    }

    // 16 values read; a 17th is refused, pointing at it in the text.
    const std::string values = R"("T",7,1.0,45.0,4.0,0.6,["sphere",0.4,0.2],[2.0],[1.0],["cylinder",7.0,1.0],)"
                               R"(false,[true,0.4,0.2,0.2,10.0],[true,45,10,2.5,2],[false,"skates","hull",2,0.5,30],)"
                               R"([true,1,8,3,8],5.0)";
    // The 16 values stand in declaration order, the same order as the members of the compact JSON
    // text.
    auto full = printer_profiles::support::from_json_str("[" + values + "]");
    ASSERT_TRUE(full.has_value()) << full.error().message();
    // The remaining values of the array were chosen equal to medium, so four edits are enough.
    SupportProfile expected = SupportProfile::medium();
    expected.name = "T";
    expected.facets = 7;
    expected.tip.shape = ContactShape::Sphere;
    expected.land_on_model = false;
    EXPECT_EQ(*full, expected);
    auto longer = printer_profiles::support::from_json_str("[" + values + ",0]");
    ASSERT_FALSE(longer.has_value());
    // Columns count from 1. The bracket takes column 1, the values the next `size` columns, the
    // comma is at `size + 2`, and the surplus 0 at `size + 3`.
    EXPECT_EQ(longer.error().message(),
              "invalid length 17, expected struct SupportProfile with 16 elements at line 1 column " +
                  std::to_string(values.size() + 3));

    // Ten values: the six fields after `bottom` take their defaults, as in a table.
    auto ten = printer_profiles::support::from_json_str(
        R"(["T",12,1.0,45.0,4.0,0.6,["plane",0.4,0.2],[2.0],[1.0],["cylinder",7.0,1.0]])");
    ASSERT_TRUE(ten.has_value());
    auto table = printer_profiles::support::from_json_str(json_doc());
    ASSERT_TRUE(table.has_value());
    // Both documents spell out different parts and leave the rest to defaults, so equality shows
    // that arrays and objects use the same defaults.
    EXPECT_EQ(*ten, *table);
    EXPECT_EQ(ten->z_lift_mm, 2.0F);
    EXPECT_EQ(ten->raft.thickness_mm, 1.5F);

    // JSON is taken as read: values that the TOML checks refuse come through.
    auto unchecked = printer_profiles::support::from_json_str(json_doc(R"("density":0,"facets":2)"));
    // Callers that take JSON from outside have to call `validate` themselves; a zero density and
    // two facets get through the reader here.
    ASSERT_TRUE(unchecked.has_value());
    EXPECT_EQ(unchecked->density, 0.0F);
    EXPECT_FALSE(unchecked->validate().has_value());
}

TEST(SupportJson, OptionalRaftIsNullWhenAbsent) {
    using Optional = std::optional<Raft>;
    auto absent = core_base::json::read<Optional>(" null");
    ASSERT_TRUE(absent.has_value());
    EXPECT_FALSE(absent->has_value());
    auto present = core_base::json::read<Optional>(R"({"enabled":true,"thickness_mm":0.5,"slope_deg":30})");
    ASSERT_TRUE(present.has_value());
    // An optional compares equal to a plain `Raft` only when it holds one, so this line checks
    // presence too.
    EXPECT_EQ(*present, (Raft{true, RaftStyle::Skates, RaftShape::Hull, 2.0F, 0.5F, 30.0F}));
    // Null alone stands for absence. An incomplete object is an error and does not turn into an
    // empty optional.
    auto bad = core_base::json::read<Optional>(R"({"enabled":true})");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().text, "missing field `thickness_mm`");

    core_base::json::Writer w;
    w.begin_array();
    write_json(w, Optional{});
    // `present` is a result around an optional, so one star yields the optional and the same
    // overload is used as for the null.
    write_json(w, *present);
    w.end_array();
    // The style, shape and margin were missing from the input but are written out: the writer does
    // not tell defaults from given values.
    EXPECT_EQ(w.take(),
              R"([null,{"enabled":true,"style":"skates","shape":"hull","margin_mm":2.0,"thickness_mm":0.5,"slope_deg":30.0}])");
}

// ---- equality --------------------------------------------------------------------

TEST(SupportProfileEquality, FieldByFieldWithFloatEquality) {
    const SupportProfile medium = SupportProfile::medium();
    // The default-constructed profile is the medium one, and the expected bundled profiles further
    // down build on this.
    EXPECT_EQ(SupportProfile{}, medium);

    SupportProfile renamed = medium;
    renamed.name = "Medium ";
    EXPECT_NE(renamed, medium);

    SupportProfile nan = medium;
    nan.density = NaN;
    // A copy with a NaN is unequal to its source, so equality cannot be used to find out whether
    // such a profile was changed.
    const SupportProfile nan_copy = nan;
    EXPECT_NE(nan_copy, nan);

    SupportProfile zero = medium;
    zero.clearance_mm = 0.0F;
    SupportProfile minus_zero = medium;
    // Equal profiles may still be written differently: the two zeros compare equal, but the TOML
    // text keeps the minus sign.
    minus_zero.clearance_mm = -0.0F;
    EXPECT_EQ(zero, minus_zero);

    Raft a;
    Raft b;
    a.slope_deg = 0.0F;
    b.slope_deg = -0.0F;
    EXPECT_EQ(a, b);
    // The NaN rule also holds for a single record compared on its own, even right after it was
    // assigned.
    a.margin_mm = NaN;
    b = a;
    EXPECT_NE(a, b);

    // Each record takes part.
    const std::vector<std::function<void(SupportProfile&)>> edits = {
        [](SupportProfile& p) { p.facets = 13; },
        [](SupportProfile& p) { p.tip.shape = ContactShape::Sphere; },
        [](SupportProfile& p) { p.top.length_mm = 2.5F; },
        [](SupportProfile& p) { p.middle.diameter_mm = 1.1F; },
        [](SupportProfile& p) { p.bottom.shape = PlatformShape::Cube; },
        [](SupportProfile& p) { p.land_on_model = false; },
        [](SupportProfile& p) { p.small_pillar.max_length_mm = 9.0F; },
        [](SupportProfile& p) { p.branching.trunk_exponent = 2.0F; },
        [](SupportProfile& p) { p.raft.style = RaftStyle::Grid; },
        [](SupportProfile& p) { p.bracing.enabled = false; },
        [](SupportProfile& p) { p.z_lift_mm = 5.5F; },
    };
    for (std::size_t i = 0; i < edits.size(); ++i) {
        // Each edit starts from a fresh copy, so one field alone must make the profiles differ.
        // Edits that piled up would hide a field missing from the comparison.
        SupportProfile p = medium;
        edits[i](p);
        EXPECT_NE(p, medium) << "edit " << i;
    }
}

// ---- checks ----------------------------------------------------------------------

// The checks in their order: each step breaks one more value, in reverse order, so
// that the newly broken one is the lowest failing check and must be the one reported.
TEST(SupportValidation, TheLowestFailingCheckIsReported) {
    struct Step {
        std::function<void(SupportProfile&)> edit;
        const char* message;
    };
    // The rows run from the last check to the first. In checking order, the zero bounds come
    // first, starting with the density, then the negative ones from the raft slope to the
    // clearance, then the right angle, the facets and the four comparisons between widths. Later
    // rows rely on earlier ones: the pillar of 9 exceeds a trunk that an earlier row has widened
    // to 8, and that trunk of 8 still exceeds the pad of 7.
    const std::vector<Step> steps = {
        {[](SupportProfile& p) { p.bottom.lower_diameter_mm = 7.5F; },
         "bottom lower_diameter_mm (7.5) must not exceed platform_diameter_mm (7)"},
        {[](SupportProfile& p) { p.branching.max_trunk_diameter_mm = 8.0F; },
         "max_trunk_diameter_mm (8) must not exceed platform_diameter_mm (7)"},
        {[](SupportProfile& p) { p.small_pillar.diameter_mm = 1.5F; },
         "small_pillar diameter_mm (1.5) must not exceed diameter_mm (1)"},
        {[](SupportProfile& p) { p.middle.diameter_mm = 9.0F; },
         "diameter_mm (9) must not exceed max_trunk_diameter_mm (8)"},
        {[](SupportProfile& p) { p.facets = 2; }, "facets must be at least 3, got 2"},
        {[](SupportProfile& p) { p.max_overhang_deg = 95.0F; },
         "max_overhang_deg (95) must not exceed a right angle (90)"},
        {[](SupportProfile& p) { p.clearance_mm = -0.5F; }, "clearance_mm cannot be negative, got -0.5"},
        {[](SupportProfile& p) { p.z_lift_mm = -1.0F; }, "z_lift_mm cannot be negative, got -1"},
        {[](SupportProfile& p) { p.bracing.start_height_mm = -0.5F; },
         "bracing start_height_mm cannot be negative, got -0.5"},
        {[](SupportProfile& p) { p.raft.slope_deg = -0.5F; }, "raft slope_deg cannot be negative, got -0.5"},
        {[](SupportProfile& p) { p.branching.max_merge_distance_mm = 0.0F; },
         "max_merge_distance_mm must be greater than zero, got 0"},
        {[](SupportProfile& p) { p.branching.max_trunk_diameter_mm = 0.0F; },
         "max_trunk_diameter_mm must be greater than zero, got 0"},
        {[](SupportProfile& p) { p.small_pillar.max_length_mm = 0.0F; },
         "small_pillar max_length_mm must be greater than zero, got 0"},
        {[](SupportProfile& p) { p.bottom.lower_diameter_mm = 0.0F; },
         "bottom lower_diameter_mm must be greater than zero, got 0"},
        {[](SupportProfile& p) { p.bottom.platform_thickness_mm = 0.0F; },
         "platform_thickness_mm must be greater than zero, got 0"},
        {[](SupportProfile& p) { p.bottom.platform_diameter_mm = -2.0F; },
         "platform_diameter_mm must be greater than zero, got -2"},
        {[](SupportProfile& p) { p.middle.diameter_mm = 0.0F; }, "diameter_mm must be greater than zero, got 0"},
        {[](SupportProfile& p) { p.top.length_mm = 0.0F; }, "length_mm must be greater than zero, got 0"},
        {[](SupportProfile& p) { p.tip.contact_depth_mm = 0.0F; },
         "contact_depth_mm must be greater than zero, got 0"},
        {[](SupportProfile& p) { p.tip.contact_diameter_mm = 0.0F; },
         "contact_diameter_mm must be greater than zero, got 0"},
        {[](SupportProfile& p) { p.contact_spacing_mm = 0.0F; },
         "contact_spacing_mm must be greater than zero, got 0"},
        {[](SupportProfile& p) { p.max_overhang_deg = 0.0F; }, "max_overhang_deg must be greater than zero, got 0"},
        {[](SupportProfile& p) { p.density = 0.0F; }, "density must be greater than zero, got 0"},
    };
    // A check that is added or dropped needs its row here, and the count is a reminder to keep the
    // two in step.
    ASSERT_EQ(steps.size(), 23U);
    SupportProfile p = SupportProfile::medium();
    // The start must pass, or the first message could come from a value that no row has touched.
    ASSERT_TRUE(p.validate().has_value());
    for (const auto& step : steps) {
        // The profile is not reset between rows, so the values broken earlier stay broken and the
        // new one has to win over them.
        step.edit(p);
        // Messages print whole floats without a fraction, `7` where the writers would put `7.0`.
        EXPECT_EQ(check_message(p), step.message);
    }
}

TEST(SupportValidation, ErrorsCarryTheirLabelsAndValues) {
    SupportProfile p = SupportProfile::medium();
    // Half a degree above the limit is enough. Exactly 90 passes, as the table of bounds below
    // shows.
    p.max_overhang_deg = 90.5F;
    auto e = p.validate();
    ASSERT_FALSE(e.has_value());
    // Callers can get at the labels and numbers through the typed error and need not take the
    // message apart. Here the larger side is no field but a fixed limit, so its label is a phrase.
    const auto* order = e.error().get<ProfileError::OutOfOrder>();
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->smaller, "max_overhang_deg");
    EXPECT_EQ(order->smaller_value, 90.5F);
    EXPECT_EQ(order->larger, "a right angle");
    EXPECT_EQ(order->larger_value, 90.0F);

    p = SupportProfile::medium();
    p.facets = 0;
    e = p.validate();
    ASSERT_FALSE(e.has_value());
    const auto* few = e.error().get<ProfileError::TooFew>();
    ASSERT_NE(few, nullptr);
    EXPECT_EQ(few->field, "facets");
    EXPECT_EQ(few->minimum, 3U);
    // The count is unsigned, so zero is the lowest value this check can meet.
    EXPECT_EQ(few->value, 0U);
    EXPECT_EQ(e.error().message(), "facets must be at least 3, got 0");

    p = SupportProfile::medium();
    p.raft.slope_deg = -0.5F;
    e = p.validate();
    ASSERT_FALSE(e.has_value());
    const auto* negative = e.error().get<ProfileError::Negative>();
    ASSERT_NE(negative, nullptr);
    // The label carries the name of the block in front of the field. `diameter_mm` occurs in more
    // than one block, so a bare field name can be ambiguous.
    EXPECT_EQ(negative->field, "raft slope_deg");
    EXPECT_EQ(negative->value, -0.5F);

    p = SupportProfile::medium();
    p.small_pillar.max_length_mm = -1.0F;
    e = p.validate();
    ASSERT_FALSE(e.has_value());
    // A value below zero is reported here as not positive rather than as negative. The kind
    // follows the bound of the field, not the sign of the value.
    const auto* non_positive = e.error().get<ProfileError::NonPositive>();
    ASSERT_NE(non_positive, nullptr);
    EXPECT_EQ(non_positive->field, "small_pillar max_length_mm");
}

TEST(SupportValidation, BoundsAndValuesThatAreNotChecked) {
    struct Case {
        const char* what;
        std::function<void(SupportProfile&)> edit;
        const char* message;  // "passed" when the checks pass
    };
    // Equality is accepted in the comparisons between two widths and at the right angle. A
    // negative zero fails where a value must be greater than zero and passes where it just must
    // not be negative.
    const std::vector<Case> cases = {
        {"small density", [](SupportProfile& p) { p.density = 0.01F; }, "passed"},
        {"minus zero density", [](SupportProfile& p) { p.density = -0.0F; },
         "density must be greater than zero, got -0"},
        {"zero lift", [](SupportProfile& p) { p.z_lift_mm = 0.0F; }, "passed"},
        {"minus zero lift", [](SupportProfile& p) { p.z_lift_mm = -0.0F; }, "passed"},
        {"zero clearance", [](SupportProfile& p) { p.clearance_mm = 0.0F; }, "passed"},
        {"zero slope", [](SupportProfile& p) { p.raft.slope_deg = 0.0F; }, "passed"},
        {"zero brace start", [](SupportProfile& p) { p.bracing.start_height_mm = 0.0F; }, "passed"},
        {"overhang a right angle", [](SupportProfile& p) { p.max_overhang_deg = 90.0F; }, "passed"},
        {"three facets", [](SupportProfile& p) { p.facets = 3; }, "passed"},
        {"pillar as wide as the trunk", [](SupportProfile& p) { p.middle.diameter_mm = 2.0F; }, "passed"},
        {"pillar wider than the trunk, branching off",
         [](SupportProfile& p) {
             // Switching the block off does not switch off its checks: 2.0001 against a trunk of 2
             // still fails.
             p.branching.enabled = false;
             p.middle.diameter_mm = 2.0001F;
         },
         "diameter_mm (2.0001) must not exceed max_trunk_diameter_mm (2)"},
        {"strut as wide as the pillar", [](SupportProfile& p) { p.small_pillar.diameter_mm = 1.0F; }, "passed"},
        {"strut wider than the pillar, switched off",
         [](SupportProfile& p) {
             // The same holds for the struts, whose 1.25 is compared with the pillar's 1 although
             // they are disabled.
             p.small_pillar.enabled = false;
             p.small_pillar.diameter_mm = 1.25F;
         },
         "small_pillar diameter_mm (1.25) must not exceed diameter_mm (1)"},
        {"flare as wide as the pad", [](SupportProfile& p) { p.bottom.lower_diameter_mm = 7.0F; }, "passed"},
        {"density and facets both bad",
         [](SupportProfile& p) {
             // The density is checked before the facets, so it alone is reported.
             p.density = 0.0F;
             p.facets = 2;
         },
         "density must be greater than zero, got 0"},
        {"pillar and trunk both zero",
         [](SupportProfile& p) {
             // Two zeros would satisfy the comparison between pillar and trunk. The test for
             // positive values refuses them, and it looks at the pillar first.
             p.middle.diameter_mm = 0.0F;
             p.branching.max_trunk_diameter_mm = 0.0F;
         },
         "diameter_mm must be greater than zero, got 0"},
        {"values without checks",
         [](SupportProfile& p) {
             p.name.clear();
             p.small_pillar.upper_depth_mm = -1.0F;
             p.small_pillar.lower_depth_mm = -1.0F;
             // The strut has an upper bound and no lower one, so -1 passes, and so does a depth
             // below zero.
             p.small_pillar.diameter_mm = -1.0F;
             p.branching.max_angle_deg = -10.0F;
             p.branching.trunk_exponent = 0.0F;
             p.raft.margin_mm = -3.0F;
             // These fields take part in no check at all. Code that uses them has to cope with
             // zero and negative values itself.
             p.raft.thickness_mm = 0.0F;
             p.bracing.diameter_mm = 0.0F;
             p.bracing.max_spacing_mm = -1.0F;
             p.bracing.rise_mm = -1.0F;
         },
         "passed"},
        // Values that are not finite fail the checks that see them.
        {"NaN density", [](SupportProfile& p) { p.density = NaN; }, "density must be greater than zero, got NaN"},
        {"infinite spacing", [](SupportProfile& p) { p.contact_spacing_mm = Inf; },
         "contact_spacing_mm is too large for a 32-bit float, got inf"},
        {"infinite lift", [](SupportProfile& p) { p.z_lift_mm = Inf; }, "z_lift_mm is too large for a 32-bit float, got inf"},
        {"NaN slope", [](SupportProfile& p) { p.raft.slope_deg = NaN; }, "raft slope_deg cannot be negative, got NaN"},
        {"minus infinite clearance", [](SupportProfile& p) { p.clearance_mm = -Inf; },
         "clearance_mm cannot be negative, got -inf"},
        {"NaN strut", [](SupportProfile& p) { p.small_pillar.diameter_mm = NaN; },
         "small_pillar diameter_mm (NaN) must not exceed diameter_mm (1)"},
        {"minus infinite strut", [](SupportProfile& p) { p.small_pillar.diameter_mm = -Inf; },
         "small_pillar diameter_mm (-inf) must not exceed diameter_mm (1)"},
    };
    for (const auto& c : cases) {
        SupportProfile p = SupportProfile::medium();
        c.edit(p);
        // A NaN fails whichever check sees it, with that check's own wording. Minus infinity fails
        // as a strut width although it is below the pillar's 1, whereas the finite -1 above
        // passes. Infinity gets a message about size, because a number too large for a float turns
        // into it.
        EXPECT_EQ(check_message(p), c.message) << c.what;
    }
}

TEST(SupportValidation, TomlTextsAreCheckedAfterReading) {
    struct Case {
        std::string root;
        const char* message;
    };
    // The literal 1e39 lies beyond the largest 32-bit float, about 3.4e38, so it arrives at the
    // checks as infinity. In the row with two bad values the facets come first in the text, yet
    // the density is reported, because the checks follow their own order.
    const std::vector<Case> cases = {
        {"density = 0\n", "density must be greater than zero, got 0"},
        {"density = nan\n", "density must be greater than zero, got NaN"},
        {"density = 1e39\n", "density is too large for a 32-bit float, got inf"},
        {"z_lift_mm = -inf\n", "z_lift_mm cannot be negative, got -inf"},
        {"max_overhang_deg = 95\n", "max_overhang_deg (95) must not exceed a right angle (90)"},
        {"facets = 2\ndensity = 0\n", "density must be greater than zero, got 0"},
        {"z_lift_mm = -0.0\n", "passed"},
    };
    for (const auto& c : cases) {
        Doc d;
        d.root += c.root;
        EXPECT_EQ(failure(read(d)), c.message) << c.root;
    }
    // A reading failure is never reported as a check.
    Doc d;
    // This replaces the root instead of adding to it, so the name is gone and the density is bad
    // as well. Reading fails first, and the checks never see the zero.
    d.root = "density = 0\n";
    auto r = read(d);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "cannot parse t.toml");
    EXPECT_EQ(parse_failure(r), "missing field `name`");
}

// ---- compiled-in profiles ----------------------------------------------------------

SupportProfile expected_heavy() {
    // The start is the medium profile, so just the differences are set here and in the light one.
    // A change to the medium values therefore reaches these expectations too.
    SupportProfile p;
    p.name = "Heavy";
    // As dense as Medium: a heavier profile never holds a part with fewer contacts.
    p.density = 1.0F;
    p.max_overhang_deg = 35.0F;
    p.tip.contact_diameter_mm = 0.6F;
    p.top.length_mm = 2.4F;
    p.middle.diameter_mm = 1.2F;
    // The values follow declaration order: shape, pad diameter, pad thickness, lower diameter.
    // They satisfy the width checks: the lower 5 fits the pad of 10, and the pillar of 1.2 fits
    // the trunk of 2.2.
    p.bottom = {PlatformShape::Cylinder, 10.0F, 1.0F, 5.0F};
    p.land_on_model = false;
    p.small_pillar = {true, 0.5F, 0.2F, 0.2F, 10.0F};
    // Branching is off, but its numbers still have to be valid and still take part in the
    // comparison.
    p.branching = {false, 70.0F, 10.0F, 2.5F, 2.2F};
    p.raft = {false, RaftStyle::Skates, RaftShape::Rectangle, 2.0F, 0.5F, 30.0F};
    p.bracing = {true, 1.0F, 10.0F, 8.0F, 13.0F};
    p.z_lift_mm = 5.5F;
    return p;
}

SupportProfile expected_light() {
    SupportProfile p;
    p.name = "Light";
    p.density = 0.6F;
    p.max_overhang_deg = 55.0F;
    p.tip.contact_diameter_mm = 0.2F;
    p.top.length_mm = 1.5F;
    p.middle.diameter_mm = 0.7F;
    // The widths have to fit here as well: the lower 3.45 within the pad of 7, the strut of 0.3
    // within the pillar of 0.7, and the pillar within the trunk of 1.
    p.bottom = {PlatformShape::Cylinder, 7.0F, 0.5F, 3.45F};
    // `land_on_model` is not set anywhere in this function, so it keeps the medium value, true.
    p.small_pillar = {true, 0.3F, 0.15F, 0.2F, 10.0F};
    p.branching = {true, 50.0F, 7.0F, 2.5F, 1.0F};
    p.raft = {false, RaftStyle::Skates, RaftShape::Hull, 2.0F, 0.5F, 30.0F};
    p.bracing = {true, 0.6F, 8.0F, 5.0F, 8.5F};
    p.z_lift_mm = 3.6F;
    return p;
}

TEST(SupportBundled, TheThreeTextsReadAndPassTheirChecks) {
    ASSERT_EQ(SUPPORT_TEXTS.size(), 3U);
    // The rows are sorted by id. The array of expected profiles below uses the same order, so a
    // new text has to be entered at the matching place in both.
    EXPECT_EQ(SUPPORT_TEXTS[0].id, "heavy");
    EXPECT_EQ(SUPPORT_TEXTS[1].id, "light");
    EXPECT_EQ(SUPPORT_TEXTS[2].id, "medium");

    const SupportProfile expected[] = {expected_heavy(), expected_light(), SupportProfile::medium()};
    for (std::size_t i = 0; i < SUPPORT_TEXTS.size(); ++i) {
        const auto& row = SUPPORT_TEXTS[i];
        SCOPED_TRACE(std::string(row.id));
        // The label in angle brackets stands in for a path in error messages, since the text is
        // compiled in and has no file.
        auto p = SupportProfile::from_toml_str(row.text, "<bundled>/supports/" + std::string(row.id) + ".toml");
        ASSERT_TRUE(p.has_value()) << p.error().message();
        // For the last row this ties the bundled text to the values in `medium()`. Changing one
        // without the other fails here.
        EXPECT_EQ(*p, expected[i]);
        // Index 0 is the heavy profile, the one that does not land on the model.
        EXPECT_EQ(p->land_on_model, i != 0);
        EXPECT_EQ(*p == SupportProfile::medium(), row.id == "medium");
        EXPECT_EQ(row.text.substr(0, 2), "# ");
        EXPECT_EQ(row.text.back(), '\n');
        // Three line breaks in a row would mean two blank lines, and the texts allow themselves
        // one at most.
        EXPECT_EQ(row.text.find("\n\n\n"), std::string_view::npos);
        // The other two texts leave the key to its default of true. This is a plain text search,
        // so naming the key in one of their comments would fail it too.
        EXPECT_EQ(row.text.find("land_on_model") != std::string_view::npos, row.id == "heavy");
    }
    // `medium()` is called directly here and does not pass through the TOML reader, so its values
    // are checked separately.
    EXPECT_TRUE(SupportProfile::medium().validate().has_value());
}

// ---- loading a file ----------------------------------------------------------------

TEST(SupportLoad, ReadsChecksAndNamesThePath) {
    core_base::testing::TempDir dir;
    const auto write = [&](const std::string& name, const std::string& bytes) {
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before the path is handed to `load`. Binary mode keeps the bytes as given.
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return dir / name;
    };
    auto ok = SupportProfile::load(write("medium.toml", MEDIUM_TOML));
    ASSERT_TRUE(ok.has_value()) << ok.error().message();
    EXPECT_EQ(*ok, SupportProfile::medium());

    const auto missing = dir / "missing.toml";
    // The byte E9 is followed by a quote instead of a continuation byte, so the content is not
    // valid UTF-8.
    const auto latin1 = write("latin.toml", "name = \"Caf\xe9\"\n");
    std::filesystem::create_directory(dir / "folder.toml");
    // A missing file, undecodable content and a folder in place of a file are all reported as I/O
    // errors with the path. A missing file is an error here, whereas a missing kind folder in the
    // profile store reads as empty.
    for (const auto& path : {missing, latin1, dir / "folder.toml"}) {
        auto r = SupportProfile::load(path);
        ASSERT_FALSE(r.has_value()) << path;
        EXPECT_TRUE(r.error().is<ProfileError::Io>()) << r.error().debug();
        EXPECT_EQ(r.error().message(), "cannot read " + path.string());
        EXPECT_NE(r.error().source(), nullptr);
    }

    // The text is sound TOML but lacks the required tables, so the failure is one of parsing and
    // not of I/O.
    const auto broken = write("broken.toml", "name = \"B\"\n");
    auto r = SupportProfile::load(broken);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "cannot parse " + broken.string());
    std::string zero = MEDIUM_TOML;
    // The pattern is 13 characters long, the same as its replacement. If the medium text ever lost
    // this line, `find` would return npos and `replace` would throw.
    zero.replace(zero.find("density = 1.0"), 13, "density = 0.0");
    auto bad_value = SupportProfile::load(write("zero.toml", zero));
    ASSERT_FALSE(bad_value.has_value());
    // A failed check does not mention the file, unlike the reading errors above. A caller that
    // loads several files has to add the path itself.
    EXPECT_EQ(bad_value.error().message(), "density must be greater than zero, got 0");
}

}  // namespace
