// The tool settings record: what a fresh application gathers, how a record goes back
// into the live tool and slicing states, its two equalities, and its JSON form.

#include "quorvel_app/tool_settings.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core_base/json.hpp"
#include "core_pipeline/format.hpp"
#include "printer_profiles/printer.hpp"
#include "printer_profiles/support.hpp"
#include "quorvel_app/slicing.hpp"
#include "quorvel_app/state/state.hpp"
#include "quorvel_app/supports.hpp"

namespace {

using core_engine::project::Group;
using core_pipeline::format::SlicedFormat;
using printer_profiles::printer::AnycubicExtension;
using printer_profiles::printer::OutputFormat;
using printer_profiles::printer::PhotonRevision;
using printer_profiles::printer::PrinterProfile;
using printer_profiles::support::Raft;
using printer_profiles::support::SupportProfile;
using quorvel_app::slicing::Slicing;
using quorvel_app::state::Tools;
using quorvel_app::supports::SupportGroup;
using quorvel_app::tool_settings::ToolSettings;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A quiet NaN compares unequal to everything, itself included, so tests that plant it have to
// check for it through eq, same_bits, finite or the written null, not with EXPECT_EQ.
constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();

// A profile told apart from medium by its name and one field.
SupportProfile profile(std::string name, float density) {
    // Starting from medium leaves every other field alike, the raft included. A test that needs a
    // group with a raft of its own has to set it on the returned profile.
    SupportProfile p = SupportProfile::medium();
    p.name = std::move(name);
    p.density = density;
    return p;
}

// Thickness is the one thing that differs between two rafts made here, so a test can tell by the
// thickness which source a raft came from.
Raft raft(float thickness_mm) {
    return Raft{.enabled = true,
                .style = printer_profiles::support::RaftStyle::Grid,
                .shape = printer_profiles::support::RaftShape::Rectangle,
                .margin_mm = 1.0F,
                .thickness_mm = thickness_mm,
                .slope_deg = 45.0F};
}

// The compact JSON of a value written by one of the writers.
template <class W>
std::string json_of(W write) {
    // Each call gets its own writer, so pieces rendered separately can be joined into a larger
    // expected text.
    core_base::json::Writer writer;
    write(writer);
    return writer.take();
}

// A live state and a record gathered from it.
struct ToolSettingsTest : ::testing::Test {
    // The test framework builds a new fixture for each test, so changes to the live states last
    // within one test and do not reach the next.
    Tools tools;
    Slicing slicing = Slicing::empty();

    // Reads the live states at the moment of the call and returns a record by value. Records
    // gathered earlier do not follow later changes, so tests call this again after each apply.
    [[nodiscard]] ToolSettings gathered() const { return ToolSettings::of(tools, slicing); }

    // A record unlike the fresh one in every member; every float finite, the layer
    // height the stock resin's, so that gathering it back needs no rescaling.
    [[nodiscard]] ToolSettings unusual() const {
        // The layer height is inherited from the live state and not set below, so the promise
        // about the stock resin's height holds only while the fixture's slicing state still stands
        // there.
        ToolSettings r = gathered();
        r.slicing.adaptive = core_slicer::adaptive::AdaptiveSettings{
            .cusp_mm = 0.02F, .min_height_mm = 0.025F, .max_height_mm = 0.1F};
        // Two bands that meet at 5.5 mm, so that changing the second one and dropping it can be
        // tested as separate differences.
        r.slicing.exposure = {{.from_mm = 0.0F, .to_mm = 5.5F, .exposure_s = 3.25F},
                              {.from_mm = 5.5F, .to_mm = 12.0F, .exposure_s = 2.1F}};
        r.slicing.samples = 4;
        r.slicing.anti_alias = false;
        r.slicing.grey_levels = 16;
        r.slicing.blur_px = 2;
        r.slicing.remove_islands = true;
        r.slicing.hanging_passes = 3;
        r.slicing.format = OutputFormat::anycubic(AnycubicExtension::Pwms, PhotonRevision::V516);
        r.supports.groups = {Group{.name = "Light", .profile = profile("Light", 0.5F)},
                             Group{.name = "Heavy", .profile = profile("Heavy", 1.5F)}};
        // The second of two groups is current, so a profile under edit taken from the wrong group
        // would show up as Light instead of Heavy.
        r.supports.active = 1;
        // One spacing is absent and the other present, so both states of these optional values
        // pass through apply, gather and the JSON form.
        r.supports.fill = {.infill_spacing_mm = std::nullopt, .border_spacing_mm = 1.25F};
        r.supports.brush_radius_mm = 3.5F;
        r.supports.flood_angle_deg = 12.5F;
        r.supports.raft = raft(0.75F);
        r.hollow.thickness_mm = 1.2F;
        r.hollow.mode = printer_profiles::settings::HollowMode::External;
        r.hollow.precision = 0.7F;
        r.hollow.infill_on = true;
        r.hollow.infill = {.pattern = printer_profiles::settings::InfillPattern::Scaffold,
                           .size_mm = 4.0F,
                           .density = 0.3F};
        r.hollow.blocker_mm = 2.5F;
        r.drain = {.diameter_mm = 2.0F, .depth_mm = 4.5F, .taper = 0.8F};
        // A negative height makes sure the sign survives the trip through the live state and the
        // text.
        r.cut = {.axis = core_engine::project::Axis::X, .height_mm = -3.5F, .keep = core_engine::project::Keep::Above};
        r.relief = {.amplitude_mm = -0.25F, .precision = 0.9F};
        r.array = {.columns = 3, .rows = 4, .gap_mm = 1.5F};
        return r;
    }

    // The record comes in by value and the copy is given up to the apply call, which works on an
    // rvalue. The caller's record stays whole, so tests can compare against it or apply it again.
    void apply(ToolSettings r) { std::move(r).apply(tools, slicing); }
};

TEST_F(ToolSettingsTest, AFreshStateGathersTheDefaults) {
    const ToolSettings r = gathered();

    // Exact float equality is right here, because the defaults are expected to be the very values
    // of these literals and not results of arithmetic.
    EXPECT_EQ(r.slicing.layer_height_mm, 0.05F);
    EXPECT_FALSE(r.slicing.adaptive);
    EXPECT_TRUE(r.slicing.exposure.empty());
    EXPECT_EQ(r.slicing.samples, 1);
    EXPECT_TRUE(r.slicing.anti_alias);
    // An empty optional is how the record says that there are no grey levels; the slicing state
    // says the same with 0.
    EXPECT_FALSE(r.slicing.grey_levels);
    EXPECT_EQ(r.slicing.blur_px, 0);
    EXPECT_FALSE(r.slicing.remove_islands);
    EXPECT_EQ(r.slicing.hanging_passes, 0U);
    EXPECT_EQ(r.slicing.format.kind, OutputFormat::Kind::Goo);

    // An assertion that stops the test, since the next lines index the first group.
    ASSERT_EQ(r.supports.groups.size(), 1U);
    EXPECT_EQ(r.supports.groups[0].name, "Default");
    EXPECT_EQ(r.supports.groups[0].profile, SupportProfile::medium());
    EXPECT_EQ(r.supports.active, 0);
    // Comparing an optional with a plain value holds only if it is engaged and equal, so this also
    // checks that a spacing is present.
    EXPECT_EQ(r.supports.fill.infill_spacing_mm, 3.0F);
    EXPECT_EQ(r.supports.fill.border_spacing_mm, 2.0F);
    EXPECT_EQ(r.supports.brush_radius_mm, 2.0F);
    EXPECT_EQ(r.supports.flood_angle_deg, 30.0F);
    EXPECT_EQ(r.supports.raft, SupportProfile::medium().raft);

    EXPECT_EQ(r.hollow.thickness_mm, 2.0F);
    EXPECT_EQ(r.hollow.mode, printer_profiles::settings::HollowMode::Internal);
    EXPECT_EQ(r.hollow.precision, 0.5F);
    EXPECT_FALSE(r.hollow.infill_on);
    EXPECT_EQ(r.hollow.infill.pattern, printer_profiles::settings::InfillPattern::Hive);
    EXPECT_EQ(r.hollow.infill.size_mm, 5.0F);
    EXPECT_EQ(r.hollow.infill.density, 0.15F);
    EXPECT_EQ(r.hollow.blocker_mm, 4.0F);
    EXPECT_EQ(r.drain, (core_engine::project::DrainState{.diameter_mm = 3.0F, .depth_mm = 3.0F, .taper = 1.0F}));
    EXPECT_EQ(r.cut, (core_engine::project::CutState{.axis = core_engine::project::Axis::Z,
                                                     .height_mm = 10.0F,
                                                     .keep = core_engine::project::Keep::Both}));
    EXPECT_EQ(r.relief, (quorvel_app::relief::ReliefState{.amplitude_mm = 0.5F, .precision = 0.5F}));
    EXPECT_EQ(r.array, (core_engine::project::Array{.columns = 2, .rows = 2, .gap_mm = 5.0F}));
    EXPECT_TRUE(r.finite());

    // The written form: keys in member order, absent values as null.
    const std::string medium = printer_profiles::support::to_json(SupportProfile::medium());
    // The profile and raft texts come from their own writers, so the literal below pins the
    // record's layout without repeating theirs. A new profile field does not break this test.
    const std::string medium_raft = json_of([](auto& w) {
        printer_profiles::support::write_json(w, SupportProfile::medium().raft);
    });
    // The whole text is compared, so key order and number style count: floats keep a point even
    // when whole (3.0), integers have none (1). The absent adaptive settings and grey levels are
    // written as null and not left out.
    EXPECT_EQ(json_of([&](auto& w) { quorvel_app::tool_settings::write(w, r); }),
              R"({"slicing":{"layer_height_mm":0.05,"adaptive":null,"exposure":[],"samples":1,"anti_alias":true,)"
              R"("grey_levels":null,"blur_px":0,"remove_islands":false,"hanging_passes":0,"format":"goo"},)"
              R"("supports":{"groups":[{"name":"Default","profile":)" +
                  medium + R"(}],"active":0,"fill":{"infill_spacing_mm":3.0,"border_spacing_mm":2.0},)"
                           R"("brush_radius_mm":2.0,"flood_angle_deg":30.0,"raft":)" +
                  medium_raft +
                  R"(},"hollow":{"thickness_mm":2.0,"mode":"internal","precision":0.5,"infill_on":false,)"
                  R"("infill":{"pattern":"hive","size_mm":5.0,"density":0.15},"blocker_mm":4.0},)"
                  R"("drain":{"diameter_mm":3.0,"depth_mm":3.0,"taper":1.0},)"
                  R"("cut":{"axis":"z","height_mm":10.0,"keep":"both"},)"
                  R"("relief":{"amplitude_mm":0.5,"precision":0.5},)"
                  R"("array":{"columns":2,"rows":2,"gap_mm":5.0}})");
}

// Applies a record that differs from the defaults and gathers it again. A member that either
// direction forgets keeps its fresh value and makes the two records unequal, and this is why
// unusual() has to cover each new member.
TEST_F(ToolSettingsTest, ApplyingAndGatheringAgainGivesTheSameRecord) {
    const ToolSettings r = unusual();
    apply(r);
    const ToolSettings back = gathered();
    // The gathered record is printed on failure, because eq alone does not say which member
    // differs.
    EXPECT_TRUE(back.eq(r)) << quorvel_app::tool_settings::to_pretty_json(back);
    // Where the values went in the live state.
    EXPECT_EQ(slicing.format, SlicedFormat::anycubic(AnycubicExtension::Pwms, PhotonRevision::V516));
    EXPECT_EQ(slicing.grey_levels, 16);
    EXPECT_EQ(tools.supports.active, 1);
    // Applying also loads the current group's profile as the one under edit: index 1 gives Heavy
    // with density 1.5.
    EXPECT_EQ(tools.supports.profile, profile("Heavy", 1.5F));
    EXPECT_EQ(tools.supports.raft, raft(0.75F));
    EXPECT_EQ(tools.hollow.options, r.hollow);
    EXPECT_EQ(tools.relief.state, r.relief);

    // No grey levels in the record: none (0) in the slicing state.
    ToolSettings plain = r;
    // The slicing state still holds 16 from the first apply, so the 0 expected below proves that
    // an empty optional overwrites the old value and is not skipped.
    plain.slicing.grey_levels.reset();
    apply(plain);
    EXPECT_EQ(slicing.grey_levels, 0);
}


// The record keeps the bands as measured at the resin's own height (0.05 mm for the
// stock resin), the slicing state at its current height: applying takes them there.
// Exposures at height h are the measured ones times e^((h − 0.05) / 0.1).
TEST_F(ToolSettingsTest, BandsGoBackAtTheHeightTheyWereMeasuredFor) {
    // For 2.0 s measured at 0.05 mm this gives 2.0 × e^0.5, about 3.297 s, at 0.1 mm and 2.0 ×
    // e^-0.2, about 1.637 s, at 0.03 mm.
    const auto at = [](float measured_s, float h) {
        return measured_s * std::exp((h - 0.05F) / 0.1F);
    };
    ToolSettings r = gathered();
    r.slicing.exposure = {{.from_mm = 0.0F, .to_mm = 5.0F, .exposure_s = 2.0F}};

    struct Case {
        float live_mm;    // the height the slicing state stands at before applying
        float record_mm;  // the record's layer height
    };
    // The pairs cover no change at the resin's height and away from it, a step up, a step down to
    // the resin's height, and a step from above it to below it.
    for (const Case c : {Case{0.05F, 0.05F}, Case{0.05F, 0.1F}, Case{0.1F, 0.1F}, Case{0.1F, 0.05F},
                         Case{0.1F, 0.03F}}) {
        SCOPED_TRACE(::testing::Message() << c.live_mm << " -> " << c.record_mm);
        // Starting over keeps the bands of the previous case from reaching this one.
        slicing = Slicing::empty();
        // The live height has to be set before applying, as the case is about a record that meets
        // a state already standing at some height.
        slicing.set_layer_height(c.live_mm);
        r.slicing.layer_height_mm = c.record_mm;
        apply(r);
        ASSERT_EQ(slicing.exposure.size(), 1U);
        // The expected value depends on the record's height alone: 0.05 -> 0.1 and 0.1 -> 0.1 both
        // end at about 3.297 s. Scaling by the ratio between live and record height would fail in
        // the second of these.
        EXPECT_NEAR(slicing.exposure[0].exposure_s, at(2.0F, c.record_mm), 1e-5F);
        // Gathered again, the bands read as they were handed in.
        ASSERT_EQ(gathered().slicing.exposure.size(), 1U);
        // Gathering has to undo the scaling at the current height. If it did not, each round of
        // gathering and applying at 0.1 mm would multiply the exposure by about 1.65 again.
        EXPECT_NEAR(gathered().slicing.exposure[0].exposure_s, 2.0F, 1e-5F);
    }

    // Away from the resin's height, applying what was gathered changes nothing (an undo
    // of an unrelated option puts such a record back).
    slicing = Slicing::empty();
    // The height is set before the bands are assigned, so the 7.0 s below is the exposure at 0.1
    // mm and not a measured value that still has to be scaled.
    slicing.set_layer_height(0.1F);
    slicing.exposure = {{.from_mm = 0.0F, .to_mm = 5.0F, .exposure_s = 7.0F}};
    apply(gathered());
    ASSERT_EQ(slicing.exposure.size(), 1U);
    // Gathering turns 7.0 s into 7.0 / e^0.5, about 4.246 s, and applying multiplies it back. A
    // tolerance is needed because the two steps round.
    EXPECT_NEAR(slicing.exposure[0].exposure_s, 7.0F, 1e-5F);
    // And a return to the resin's height finds the applied bands, not older ones.
    slicing.set_layer_height(0.05F);
    ASSERT_EQ(slicing.exposure.size(), 1U);
    // About 4.246 s, the measured form of the applied 7.0 s. This fails if applying sets the
    // current bands but leaves an earlier measured set for the height change to start from.
    EXPECT_NEAR(slicing.exposure[0].exposure_s, 7.0F / std::exp(0.5F), 1e-5F);
}
// An active index past the end is accepted and pulled back: with three groups, 5 becomes 2. Index
// and profile under edit have to move together, or edits to one group would be shown under
// another.
TEST_F(ToolSettingsTest, TheActiveGroupIsClampedToTheLastGroup) {
    ToolSettings r = gathered();
    r.supports.groups = {Group{.name = "A", .profile = profile("A", 0.5F)},
                         Group{.name = "B", .profile = profile("B", 0.6F)},
                         Group{.name = "C", .profile = profile("C", 0.7F)}};
    r.supports.active = 5;
    apply(r);
    ASSERT_EQ(tools.supports.groups.size(), 3U);
    EXPECT_EQ(tools.supports.active, 2);
    // The profile follows the clamped index, so it is C's and not one left over from before.
    EXPECT_EQ(tools.supports.profile, profile("C", 0.7F));
    EXPECT_EQ(tools.supports.groups[2].profile, profile("C", 0.7F));
}

// Walks through the order in which a raft is looked for: the record's own, then that of the
// record's first group, then that of the first live group, for which the profile under edit stands
// in when that group is current.
TEST_F(ToolSettingsTest, WithoutARaftTheFirstGroupsRaftIsTaken) {
    // New groups: the first new group's raft.
    ToolSettings r = gathered();
    SupportProfile first = profile("A", 0.5F);
    first.raft = raft(0.9F);
    r.supports.groups = {Group{.name = "A", .profile = first}, Group{.name = "B", .profile = profile("B", 0.6F)}};
    // The second group is made current so that the first and the active group differ. Group B
    // carries medium's raft, so taking the active group's raft would not give 0.9.
    r.supports.active = 1;
    r.supports.raft.reset();
    apply(r);
    EXPECT_EQ(tools.supports.raft, raft(0.9F));

    // No groups in the record: the live groups, current group and profile under edit
    // stay, and the first live group gives the raft.
    tools.supports.groups = {SupportGroup{.name = "X", .profile = first, .hidden = true},
                             SupportGroup{.name = "Y", .profile = profile("Y", 0.8F), .hidden = false}};
    // With Y current, the profile under edit is not the first group's, so the raft has to come
    // from the stored profile of X.
    tools.supports.active = 1;
    // Differs from the stored Y in name and density, which shows whether applying reloads the
    // profile from its group and loses the edit.
    tools.supports.profile = profile("Y edited", 0.85F);
    // A thickness found in no group, so that keeping the old live raft cannot pass for taking the
    // first group's.
    tools.supports.raft = raft(2.0F);
    const auto groups_before = tools.supports.groups;
    ToolSettings empty = gathered();
    empty.supports.groups.clear();
    // With no groups this index refers to nothing, and the live index 1 is expected to stay.
    empty.supports.active = 0;
    empty.supports.raft.reset();
    apply(empty);
    EXPECT_EQ(tools.supports.groups, groups_before);
    EXPECT_EQ(tools.supports.active, 1);
    EXPECT_EQ(tools.supports.profile, profile("Y edited", 0.85F));
    EXPECT_EQ(tools.supports.raft, raft(0.9F));

    // The first group being the current one, its profile under edit gives the raft.
    SupportProfile edited = first;
    edited.raft = raft(1.1F);
    // The stored first group still has the 0.9 raft while the profile under edit has 1.1, so the
    // two possible sources can be told apart.
    tools.supports.active = 0;
    tools.supports.profile = edited;
    apply(empty);
    EXPECT_EQ(tools.supports.raft, raft(1.1F));

    // A record with a raft gives it whatever the groups hold.
    ToolSettings with_raft = empty;
    with_raft.supports.raft = raft(0.3F);
    apply(with_raft);
    EXPECT_EQ(tools.supports.raft, raft(0.3F));
}

// With no printer set the format is kept as asked. With a printer, a model code such as CL-60 must
// be found in its name, or the result falls back to Goo. A machine name, when present, replaces
// the name in that search, even if it holds no code.
TEST_F(ToolSettingsTest, CxdlpNeedsAModelCodeOnlyWithAPrinter) {
    struct Case {
        const char* what;
        std::optional<std::string> name;          // none: no printer
        std::optional<std::string> machine_name;  // read before the name
        SlicedFormat expected;
    };
    const std::vector<Case> cases = {
        {"no printer", std::nullopt, std::nullopt, SlicedFormat::cxdlp(4)},
        {"no model code", "Mars 4", std::nullopt, SlicedFormat::goo()},
        {"code in the name", "Halot One CL-60", std::nullopt, SlicedFormat::cxdlp(4)},
        {"code in the machine name", "My printer", "Halot Mage CL-103L", SlicedFormat::cxdlp(4)},
        {"the machine name without a code wins", "Halot One CL-60", "Halot", SlicedFormat::goo()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The empty state has no printer, which is what the first case relies on; it also drops
        // the printer of the case before.
        slicing = Slicing::empty();
        if (c.name) {
            PrinterProfile printer;
            printer.name = *c.name;
            printer.machine_name = c.machine_name;
            slicing.set_printer(printer, std::nullopt);
        }
        ToolSettings r = gathered();
        r.slicing.format = OutputFormat{.kind = OutputFormat::Kind::Cxdlp4};
        apply(r);
        // In the last case the name does hold CL-60, but the machine name Halot is the one read,
        // so the result is Goo.
        EXPECT_EQ(slicing.format, c.expected);
    }
    // Other kinds are never changed by the printer.
    ToolSettings r = gathered();
    // The slicing state still has the printer of the last case, the one without a usable model
    // code, so Ctb5 is tried under the printer that turned Cxdlp4 into Goo.
    r.slicing.format = OutputFormat{.kind = OutputFormat::Kind::Ctb5};
    apply(r);
    EXPECT_EQ(slicing.format, SlicedFormat::ctb(5));
}

// A record's groups have a name and a profile but no hidden flag, so applying has to take the flag
// from the live groups. It carries over where the old group at the same index has the same name;
// otherwise the group is shown.
TEST_F(ToolSettingsTest, AGroupStaysHiddenOnlyUnderTheSameNameAtTheSamePlace) {
    tools.supports.groups = {SupportGroup{.name = "A", .profile = profile("A", 0.5F), .hidden = true},
                             SupportGroup{.name = "B", .profile = profile("B", 0.6F), .hidden = true},
                             SupportGroup{.name = "C", .profile = profile("C", 0.7F), .hidden = true},
                             SupportGroup{.name = "D", .profile = profile("D", 0.8F), .hidden = true}};
    // All four groups start hidden, so each flag that is false later was dropped by the matching
    // and was not false to begin with.
    const ToolSettings same = gathered();
    apply(same);
    ASSERT_EQ(tools.supports.groups.size(), 4U);
    EXPECT_TRUE(tools.supports.groups[0].hidden);
    EXPECT_TRUE(tools.supports.groups[1].hidden);
    EXPECT_TRUE(tools.supports.groups[2].hidden);
    EXPECT_TRUE(tools.supports.groups[3].hidden);

    // A kept, B renamed, C moved one place down (into D's place), E new.
    ToolSettings moved = gathered();
    moved.supports.groups = {Group{.name = "A", .profile = profile("A", 0.5F)},
                             Group{.name = "B2", .profile = profile("B", 0.6F)},
                             Group{.name = "X", .profile = profile("X", 0.9F)},
                             Group{.name = "C", .profile = profile("C", 0.7F)},
                             Group{.name = "E", .profile = profile("E", 1.0F)}};
    apply(moved);
    ASSERT_EQ(tools.supports.groups.size(), 5U);
    EXPECT_TRUE(tools.supports.groups[0].hidden);
    // The profile is still B's, so a changed group name is enough to lose the flag.
    EXPECT_FALSE(tools.supports.groups[1].hidden);
    EXPECT_FALSE(tools.supports.groups[2].hidden);
    // C was hidden at index 2 and D at index 3, yet C at index 3 is shown: neither its old flag
    // nor that of the group it replaced is used.
    EXPECT_FALSE(tools.supports.groups[3].hidden);
    // Index 4 lies past the four old groups, so there is nothing to match and the group is shown.
    EXPECT_FALSE(tools.supports.groups[4].hidden);
}

TEST_F(ToolSettingsTest, AnyChangedValueMakesRecordsUnequal) {
    // The changes below reach into optional values and second elements, such as adaptive->cusp_mm
    // and exposure[1], which are present in this record but not in a fresh one.
    const ToolSettings base = unusual();
    EXPECT_TRUE(base.eq(base));
    EXPECT_TRUE(base.same_bits(base));
    EXPECT_TRUE(gathered().eq(gathered()));

    // Each entry makes one change to a copy of the base. A new member of the record needs an entry
    // here, as a comparison that leaves it out would otherwise go unnoticed.
    const std::vector<std::pair<const char*, std::function<void(ToolSettings&)>>> changes = {
        {"layer height", [](ToolSettings& r) { r.slicing.layer_height_mm = 0.1F; }},
        {"adaptive", [](ToolSettings& r) { r.slicing.adaptive.reset(); }},
        {"adaptive cusp", [](ToolSettings& r) { r.slicing.adaptive->cusp_mm = 0.03F; }},
        {"band", [](ToolSettings& r) { r.slicing.exposure[1].exposure_s = 2.2F; }},
        {"band count", [](ToolSettings& r) { r.slicing.exposure.pop_back(); }},
        {"samples", [](ToolSettings& r) { r.slicing.samples = 2; }},
        {"anti-alias", [](ToolSettings& r) { r.slicing.anti_alias = true; }},
        {"grey levels", [](ToolSettings& r) { r.slicing.grey_levels.reset(); }},
        {"blur", [](ToolSettings& r) { r.slicing.blur_px = 1; }},
        {"islands", [](ToolSettings& r) { r.slicing.remove_islands = false; }},
        {"hanging passes", [](ToolSettings& r) { r.slicing.hanging_passes = 4; }},
        {"format kind", [](ToolSettings& r) { r.slicing.format = OutputFormat{.kind = OutputFormat::Kind::Goo}; }},
        {"anycubic extension",
         [](ToolSettings& r) { r.slicing.format = OutputFormat::anycubic(AnycubicExtension::Pwmx, PhotonRevision::V516); }},
        {"anycubic revision",
         [](ToolSettings& r) { r.slicing.format = OutputFormat::anycubic(AnycubicExtension::Pwms, PhotonRevision::V517); }},
        {"group name", [](ToolSettings& r) { r.supports.groups[0].name = "Lighter"; }},
        {"profile name", [](ToolSettings& r) { r.supports.groups[0].profile.name = "Lighter"; }},
        {"profile tip", [](ToolSettings& r) { r.supports.groups[1].profile.tip.contact_depth_mm = 0.3F; }},
        {"profile raft", [](ToolSettings& r) { r.supports.groups[1].profile.raft.enabled = true; }},
        {"group count", [](ToolSettings& r) { r.supports.groups.pop_back(); }},
        {"active", [](ToolSettings& r) { r.supports.active = 0; }},
        {"infill spacing", [](ToolSettings& r) { r.supports.fill.infill_spacing_mm = 3.0F; }},
        {"border spacing", [](ToolSettings& r) { r.supports.fill.border_spacing_mm = 1.5F; }},
        {"brush", [](ToolSettings& r) { r.supports.brush_radius_mm = 3.0F; }},
        {"flood", [](ToolSettings& r) { r.supports.flood_angle_deg = 13.0F; }},
        {"raft", [](ToolSettings& r) { r.supports.raft.reset(); }},
        {"raft slope", [](ToolSettings& r) { r.supports.raft->slope_deg = 40.0F; }},
        {"hollow mode", [](ToolSettings& r) { r.hollow.mode = printer_profiles::settings::HollowMode::Internal; }},
        {"hollow infill", [](ToolSettings& r) { r.hollow.infill.density = 0.2F; }},
        {"hollow blocker", [](ToolSettings& r) { r.hollow.blocker_mm = 3.0F; }},
        {"drain taper", [](ToolSettings& r) { r.drain.taper = 0.9F; }},
        {"cut axis", [](ToolSettings& r) { r.cut.axis = core_engine::project::Axis::Y; }},
        {"cut keep", [](ToolSettings& r) { r.cut.keep = core_engine::project::Keep::Below; }},
        {"cut height", [](ToolSettings& r) { r.cut.height_mm = 3.5F; }},
        {"relief", [](ToolSettings& r) { r.relief.precision = 0.8F; }},
        {"array rows", [](ToolSettings& r) { r.array.rows = 5; }},
        {"array gap", [](ToolSettings& r) { r.array.gap_mm = 2.0F; }},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        ToolSettings changed = base;
        change(changed);
        EXPECT_FALSE(changed.eq(base));
        // Compared both ways round, so that a comparison led by one side alone, for instance by
        // its number of bands or groups, is caught.
        EXPECT_FALSE(base.eq(changed));
        EXPECT_FALSE(changed.same_bits(base));
    }

    // The revision of a format outside the Anycubic family means nothing.
    ToolSettings goo_a = base;
    ToolSettings goo_b = base;
    // Same kind, different revisions: value equality has to look at the kind before it lets the
    // revision count.
    goo_a.slicing.format = OutputFormat{.kind = OutputFormat::Kind::Goo, .revision = PhotonRevision::V1};
    goo_b.slicing.format = OutputFormat{.kind = OutputFormat::Kind::Goo, .revision = PhotonRevision::V517};
    EXPECT_TRUE(goo_a.eq(goo_b));
}

TEST_F(ToolSettingsTest, FloatsCompareByValueOrByBits) {
    const ToolSettings base = unusual();

    // A NaN anywhere: unequal to everything, itself included, yet the same bits as its copy.
    const std::vector<std::pair<const char*, std::function<void(ToolSettings&)>>> nans = {
        {"layer height", [](ToolSettings& r) { r.slicing.layer_height_mm = NAN_F; }},
        {"profile", [](ToolSettings& r) { r.supports.groups[1].profile.z_lift_mm = NAN_F; }},
        {"fill", [](ToolSettings& r) { r.supports.fill.border_spacing_mm = NAN_F; }},
        {"relief", [](ToolSettings& r) { r.relief.amplitude_mm = NAN_F; }},
    };
    for (const auto& [what, change] : nans) {
        SCOPED_TRACE(what);
        ToolSettings r = base;
        change(r);
        const ToolSettings copy = r;
        // A record compared with itself must still give false, so eq may not take a shortcut when
        // both sides are the same object.
        EXPECT_FALSE(r.eq(r));
        EXPECT_FALSE(r.eq(base));
        // Bitwise comparison is what can recognise an unchanged record that holds a NaN; by value
        // it would look changed each time.
        EXPECT_TRUE(r.same_bits(copy));
        EXPECT_FALSE(r.same_bits(base));
        EXPECT_FALSE(r.finite());
    }

    // 0.0 and -0.0: equal values, different bits.
    ToolSettings zero = base;
    ToolSettings minus_zero = base;
    zero.cut.height_mm = 0.0F;
    minus_zero.cut.height_mm = -0.0F;
    EXPECT_TRUE(zero.eq(minus_zero));
    // The two zeros differ in the sign bit, so bitwise equality is the stricter test here, while
    // for NaN it is the looser one.
    EXPECT_FALSE(zero.same_bits(minus_zero));

    ToolSettings infinite = base;
    // Infinity equals itself, so eq would not reveal it; finite() has to turn it down as well as
    // NaN.
    infinite.drain.depth_mm = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(infinite.finite());
    EXPECT_TRUE(base.finite());
}

TEST_F(ToolSettingsTest, EveryFloatIsVisited) {
    // Made NaN through the walk, every float is written as null: a float the walk
    // missed would still show as a number with a point.
    ToolSettings r = unusual();
    int count = 0;
    quorvel_app::tool_settings::for_each_float(r, [&count](float& x) {
        // The walk hands out references into the record, so the assignment changes the record
        // itself.
        x = NAN_F;
        ++count;
    });
    // Guards the walk itself: one that stops early gives a low count. It is a lower bound, so
    // added floats do not break it.
    EXPECT_GT(count, 60);
    const std::string text = quorvel_app::tool_settings::to_pretty_json(r);
    // A written float has a point or an exponent after a digit; integers have neither.
    const auto number_with_point = std::ranges::adjacent_find(
        text, [](char a, char b) { return a >= '0' && a <= '9' && (b == '.' || b == 'e' || b == 'E'); });
    // The scan covers names as well as numbers, so the group and profile names in unusual() must
    // not hold a digit followed by a point or an e.
    EXPECT_EQ(number_with_point, text.end()) << text;
    EXPECT_THAT(text, HasSubstr(R"("layer_height_mm": null)"));
}

TEST_F(ToolSettingsTest, WritingAndReadingBackGivesAnEqualRecord) {
    // The fresh record has its adaptive settings and grey levels absent, the other has them
    // present, so both forms are written and read.
    for (const ToolSettings& r : {gathered(), unusual()}) {
        const std::string text = quorvel_app::tool_settings::to_pretty_json(r);
        auto back = quorvel_app::tool_settings::from_json(text);
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_TRUE(back->eq(r)) << text;
        // Stricter than eq: the decimal text has to bring back each float bit for bit, so a writer
        // that rounds to too few digits fails here.
        EXPECT_TRUE(back->same_bits(r));
    }

    // Without a raft the key is left out, and reads back as none.
    ToolSettings no_raft = unusual();
    no_raft.supports.raft.reset();
    const std::string text = quorvel_app::tool_settings::to_pretty_json(no_raft);
    EXPECT_THAT(text, StartsWith("{\n  \"slicing\": {\n    \"layer_height_mm\": 0.05,"));
    // The raft is treated unlike the adaptive settings and grey levels, which are written as null
    // when absent.
    EXPECT_THAT(text, ::testing::Not(HasSubstr("\"raft\": null")));
    auto back = quorvel_app::tool_settings::from_json(text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_FALSE(back->supports.raft);
    EXPECT_TRUE(back->eq(no_raft));
}

TEST_F(ToolSettingsTest, ReadingRefusesMissingRepeatedAndMistypedMembers) {
    // The compact form matters, because the edits below cut and search this text by exact
    // characters.
    const std::string text = json_of([&](auto& w) { quorvel_app::tool_settings::write(w, gathered()); });
    const auto without = [&](const std::string& key) {
        auto doc = core_base::json::parse(text);
        EXPECT_TRUE(doc);
        auto& table = doc->table;
        // Entries are erased from the outermost table alone; a key of the same name inside a
        // nested record stays.
        std::erase_if(table, [&](const core_base::record::Entry& e) { return e.key == key; });
        return core_base::json::to_string(*doc);
    };
    const auto message = [](const std::string& json) {
        auto r = quorvel_app::tool_settings::from_json(json);
        // A successful read gives the word "read", so a text that is wrongly accepted fails the
        // message check in a readable way.
        return r ? std::string("read") : r.error().message();
    };

    for (const char* key : {"slicing", "supports", "hollow", "drain", "cut", "relief", "array"}) {
        EXPECT_THAT(message(without(key)), StartsWith(std::string("missing field `") + key + "`"));
    }
    const std::string cut = json_of([&](auto& w) { core_engine::project::write(w, gathered().cut); });
    // Drops the closing brace, adds a second cut and closes again. Both have the same value, so a
    // repeated key is refused even when the two agree.
    EXPECT_THAT(message(text.substr(0, text.size() - 1) + R"(,"cut":)" + cut + "}"),
                StartsWith("duplicate field `cut`"));
    EXPECT_THAT(message("\"tools\""), StartsWith("invalid type: string \"tools\", expected struct ToolSettings"));
    // A nested record's own rules: a float beyond the 32-bit range.
    std::string huge = text;
    // The 12 characters replaced are "gap_mm":5.0 with its quotes, so this depends on the default
    // gap of 5.0. The new value 1e39 fits a double but is above the largest float, about 3.4e38.
    huge.replace(huge.find(R"("gap_mm":5.0)"), 12, R"("gap_mm":1e39)");
    EXPECT_THAT(message(huge), HasSubstr("expected f32"));

    // Keys the record does not define are skipped.
    auto extra = quorvel_app::tool_settings::from_json(R"({"later":{"x":[1,2]},)" + text.substr(1));
    ASSERT_TRUE(extra) << extra.error().message();
    // The unknown key comes first and holds a nested object and list, so the reader has to skip a
    // whole value and still find each member after it.
    EXPECT_TRUE(extra->eq(gathered()));
}

}  // namespace
