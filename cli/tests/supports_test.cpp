// Supports on the slicing road: the support report's text, the support profile a run
// takes from --supports and --support-profile, standing one model on supports (under
// it, or seated with its summary set by hand), the raft's box and the fit check that
// counts the lift, plate building and plate files with supports, the model report's
// "supports" member, and `quorvel slice --supports` through the built program.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "core_base/json.hpp"
#include "core_base/testing.hpp"
#include "core_pipeline/read.hpp"
#include "model_files.hpp"
#include "printer_profiles/catalogue.hpp"
#include "printer_profiles/material.hpp"
#include "printer_profiles/printer.hpp"
#include "process.hpp"
#include "quorvel_cli/batch_report.hpp"
#include "quorvel_cli/exit.hpp"
#include "quorvel_cli/plate_file.hpp"
#include "quorvel_cli/stage.hpp"
#include "quorvel_cli/stats.hpp"
#include "quorvel_cli/supports.hpp"

namespace {

namespace fs = std::filesystem;
namespace files = quorvel_cli::testing;
namespace stage = quorvel_cli::stage;
using core_base::record::Value;
using core_base::testing::TempDir;
using files::Mesh;
using files::Vec3;
using printer_profiles::support::RaftStyle;
using printer_profiles::support::SupportProfile;
using quorvel_cli::args::JobArgs;
using quorvel_cli::args::SupportArgs;
using quorvel_cli::harness::Outcome;
using quorvel_cli::harness::Spawn;
using quorvel_cli::profiles::Chosen;
using quorvel_cli::supports::SupportReport;

// The build must define QUORVEL_PROGRAM as the program's path; the tests that spawn a process
// start this file, while the others call the library directly.
const std::string PROGRAM = QUORVEL_PROGRAM;

// Joins an error with its causes into one text, outermost first, with ": " between them. The
// pointer is dereferenced, so a success has nothing to pass here. Streaming it after an ASSERT is
// fine, because gtest evaluates the streamed text only when the assertion fails.
std::string chain(const core_base::error::SharedError& e) { return core_base::error::chain(*e); }

// Boxes as one mesh, each a closed shell of its own.
Mesh boxes(std::initializer_list<std::pair<Vec3, Vec3>> list) {
    Mesh m;
    for (const auto& [lo, hi] : list) m.append(files::box(lo, hi));
    return m;
}

// A stem under a cap that overhangs it by 2 mm on both sides, and beside them a block
// floating 2 mm above the plate: 10 x 2 x 4 mm around (15, 12), the middle of the
// test printer's plate.
Mesh tee() {
    // The stem spans x 12 to 14 under a cap from 10 to 16, so the overhang is in x only; in y all
    // three boxes share 11 to 13. The stem touches z 0 and the cap ends at 4, so a lift of 5 puts
    // the model between 5 and 9 mm, which the layer count in SliceWithSupports relies on.
    return boxes({{{12, 11, 0}, {14, 13, 3}}, {{10, 11, 3}, {16, 13, 4}}, {{18, 11, 2}, {20, 13, 3}}});
}

// A flat square facing up, open: nothing under it needs holding.
Mesh flat_square(float z) {
    Mesh m;
    // The corners run counter-clockwise seen from above, which makes both triangles face up.
    // Reversing the order would turn them into a downward face that does need holding.
    m.positions = {{13, 10, z}, {17, 10, z}, {17, 14, z}, {13, 14, z}};
    m.triangles = {{0, 1, 2}, {0, 2, 3}};
    return m;
}

// Leaves the support options unset, which means no supports; a test that wants them fills in
// j.support itself.
JobArgs job() {
    JobArgs j;
    j.import.weld_tolerance = 0.00001F;
    j.slice.cusp = 0.01F;
    j.slice.slice_window = 64;
    return j;
}

// Each call makes its own cancel flag, so stagings share no cancel state, and both text and
// progress output are off.
stage::Console quiet() {
    return stage::Console{.cancel = quorvel_cli::exit::make_cancel_flag(), .text = false, .progress = false};
}

// A printer 30 x 24 x 40 mm.
printer_profiles::printer::PrinterProfile tiny() {
    printer_profiles::printer::PrinterProfile p;
    p.name = "Tiny";
    p.machine_name = "Tiny";
    // 600 px over 30 mm and 480 px over 24 mm both give 20 px per mm, so the pixels are square.
    p.display = {.width_px = 600, .height_px = 480, .width_mm = 30.0F, .height_mm = 24.0F, .grey_floor = 0};
    p.build_volume = {.x = 30.0F, .y = 24.0F, .z = 40.0F};
    return p;
}

Chosen printing_on(std::optional<printer_profiles::printer::PrinterProfile> printer) {
    Chosen c;
    c.resin.name = "Test grey";
    c.resin.layer_height_mm = 0.1F;
    c.printer = std::move(printer);
    return c;
}

// Many expected numbers rest on this built-in profile: it lifts a model to 5 mm and has no raft. A
// change to either shows up as failures throughout these tests.
SupportProfile medium() { return SupportProfile::medium(); }

// Differs from medium in the raft alone, so a result that differs from a plain medium run comes
// from the raft.
SupportProfile with_raft(RaftStyle style, float thickness_mm) {
    SupportProfile p = medium();
    p.raft.enabled = true;
    p.raft.style = style;
    p.raft.thickness_mm = thickness_mm;
    return p;
}

// The result of aabb is dereferenced unchecked, so the mesh must have bounds; the callers pass
// meshes that hold vertices.
std::pair<Vec3, Vec3> bounds_of(const Mesh& mesh) { return *quorvel_cli::stats::aabb(mesh); }

// A whole number of a JSON document, however the reader kept it; -1 when absent.
std::int64_t whole(const Value* v) {
    if (v == nullptr) return -1;
    // The reader may keep a whole number as unsigned or signed, in separate fields, so the kind
    // decides which field is read. Counts are not negative, which leaves -1 free to mean that the
    // member is absent.
    if (v->kind == core_base::record::Kind::UInt) return static_cast<std::int64_t>(v->uint_value);
    return v->int_value;
}

// ---- the support report's text ------------------------------------------

TEST(SupportReportText, LinesInOrderWithTheLiftAndTheMissingOnlyWhenThereAreAny) {
    struct Case {
        SupportReport report;
        std::string text;
    };
    // The first case has 12 contacts and 10 standing, so 2 found no room. The last has more
    // standing than contacts, which must drop that line and not wrap around below zero. A lift of
    // 2.125 is exact in binary and prints as 2.12, since the tie goes to the even digit.
    const std::vector<Case> cases = {
        {{.contacts = std::vector<Vec3>(12), .standing = 10, .trunks = 4, .triangles = 2304, .lifted = 5.0F},
         "Supports\n  lifted         5.00 mm\n  contacts       12\n  standing       10\n  trunks         4\n"
         "  triangles      2304\n  no room for    2\n\n"},
        // Standing on the plate, every contact held.
        {{.contacts = std::vector<Vec3>(3), .standing = 3, .trunks = 2, .triangles = 360, .lifted = 0.0F},
         "Supports\n  contacts       3\n  standing       3\n  trunks         2\n  triangles      360\n\n"},
        // Nothing found to hold, lifted all the same; a lift of NaN shows none.
        {{.lifted = 2.125F},
         "Supports\n  lifted         2.12 mm\n  contacts       0\n  standing       0\n  trunks         0\n"
         "  triangles      0\n\n"},
        {{.contacts = std::vector<Vec3>(1), .standing = 2, .lifted = std::nanf("")},
         "Supports\n  contacts       1\n  standing       2\n  trunks         0\n  triangles      0\n\n"},
    };
    // The whole text is compared, with its closing blank line; support_block depends on that blank
    // line to find the end of the report.
    for (const Case& c : cases) EXPECT_EQ(c.report.text(), c.text);
}

// ---- the support profile of a run ----------------------------------------

TEST(SupportArgsProfile, TheFileWinsAndTheIdIsLookedUpOnlyWithoutOne) {
    TempDir dir;
    files::ProfileDir profiles(dir / "profiles");
    const auto catalogue = printer_profiles::catalogue::Catalogue::load();
    ASSERT_TRUE(catalogue);
    // The error text quotes the number of support profiles, so the expected number is taken from
    // the loaded catalogue and follows it when a profile is added.
    const std::string count = std::to_string(catalogue->supports.size());

    // Takes another name and lift than medium, so that comparing whole profiles tells the file's
    // profile from one found in the catalogue.
    SupportProfile mine = medium();
    mine.name = "Mine";
    mine.z_lift_mm = 3.0F;
    const fs::path file = dir / "mine.toml";
    files::write_text(file, *mine.to_toml_string(file));
    const fs::path broken = dir / "broken.toml";
    // Well-formed TOML that holds nothing but a name: the file can be read, yet it must still be
    // refused as a profile.
    files::write_text(broken, "name = \"Broken\"\n");
    const fs::path missing = dir / "missing.toml";

    struct Case {
        SupportArgs args;
        std::optional<SupportProfile> profile;  // expected on success
        std::string error;                      // the chain's start, on failure
    };
    // An empty error means success, and success with no profile means a run without supports. With
    // "nosuch" and a good file the result is still the file's profile, which shows that the id is
    // not looked up. With "medium" and a missing file the run fails: there is no falling back to
    // the id.
    const std::vector<Case> cases = {
        {{}, std::nullopt, ""},
        {{.supports = "medium"}, medium(), ""},
        {{.supports = "heavy", .support_profile = file}, mine, ""},
        {{.supports = "nosuch", .support_profile = file}, mine, ""},
        {{.supports = "medium", .support_profile = missing}, std::nullopt, "cannot load " + missing.string() + ": "},
        {{.support_profile = broken}, std::nullopt, "cannot load " + broken.string() + ": "},
        {{.supports = "nosuch"},
         std::nullopt,
         "run `quorvel profiles list` to see the " + count +
             " support profiles there are: there is no support profile called nosuch in the catalogue"},
    };
    for (const Case& c : cases) {
        const auto got = c.args.profile();
        const std::string label = c.args.supports.value_or("-") + " " + c.args.support_profile.value_or("-").string();
        if (c.error.empty()) {
            ASSERT_TRUE(got) << label << ": " << chain(got.error());
            EXPECT_EQ(*got, c.profile) << label;
        } else {
            ASSERT_FALSE(got) << label;
            // Searching backwards from position 0 can only match at the very start, so this is a
            // prefix test. The rest of the message comes from whatever failed underneath and is
            // left open.
            EXPECT_EQ(chain(got.error()).rfind(c.error, 0), 0U) << chain(got.error());
        }
    }

    // Every model's settings take it, or stop with its error.
    JobArgs j = job();
    j.support = {.supports = "nosuch", .support_profile = file};
    auto shaping = stage::Shaping::of(j);
    ASSERT_TRUE(shaping);
    EXPECT_EQ(shaping->support, mine);
    // Only the path changes; the unknown id stays. The error must name the file, so the id plays
    // no part here either.
    j.support.support_profile = missing;
    auto refused = stage::Shaping::of(j);
    ASSERT_FALSE(refused);
    EXPECT_EQ(chain(refused.error()).rfind("cannot load " + missing.string() + ": ", 0), 0U);
}

// ---- standing one model ------------------------------------------------

TEST(StandSupports, UnderTheModelLiftsItAndReportsWhatTheEngineBuilt) {
    Mesh mesh = tee();
    core_geometry::mesh::SharedMesh shell;
    stage::Part part;
    // Works in place: mesh is moved up and part receives the report, while the support mesh and
    // the raft's box come back in the result. The closing nullopt means there is no printer to
    // check the fit against.
    auto stood = stage::stand_supports(part, mesh, shell, medium(), 0.1F, std::nullopt);
    ASSERT_TRUE(stood) << chain(stood.error());
    ASSERT_TRUE(part.supports);
    const SupportReport& r = *part.supports;
    EXPECT_FLOAT_EQ(r.lifted, 5.0F);
    // The tee starts at z 0, so the height of its lowest point after the call is the lift itself.
    EXPECT_FLOAT_EQ(bounds_of(mesh).first.z, 5.0F);
    // The overhang on both sides and the floating block each need holding.
    EXPECT_GE(r.contacts.size(), 3U);
    // A contact that finds no room is counted without standing, so the two numbers may differ.
    EXPECT_LE(r.standing, r.contacts.size());
    EXPECT_GE(r.trunks, 1U);
    ASSERT_TRUE(stood->supports);
    // The report's number must be that of the mesh handed back, not a separate estimate.
    EXPECT_EQ(r.triangles, stood->supports->triangles.size());
    EXPECT_GT(r.triangles, 0U);
    // The supports reach from the plate up to the model.
    const auto [lo, hi] = bounds_of(*stood->supports);
    EXPECT_NEAR(lo.z, 0.0F, 1e-4);
    // The lowest part of the lifted model is at 5 mm, so supports that hold it must pass 4 mm.
    EXPECT_GT(hi.z, 4.0F);
    // Medium has no raft, so there is no box; and a model without drill bodies must keep its empty
    // shell pointer.
    EXPECT_FALSE(stood->raft);
    EXPECT_FALSE(shell);
}

TEST(StandSupports, NoContactUnderTheModelStillReportsButSeatedGetsNothing) {
    // Stood under: lifted to 5 mm with nothing found to hold; the report says so.
    Mesh square = flat_square(3.0F);
    core_geometry::mesh::SharedMesh shell;
    stage::Part under;
    auto stood = stage::stand_supports(under, square, shell, medium(), 0.1F, std::nullopt);
    ASSERT_TRUE(stood) << chain(stood.error());
    ASSERT_TRUE(under.supports);
    EXPECT_TRUE(under.supports->contacts.empty());
    // The lift reported is the distance moved, not the profile's height: the square starts at 3 mm
    // and ends at 5, which makes 2.
    EXPECT_FLOAT_EQ(under.supports->lifted, 2.0F);
    EXPECT_FALSE(stood->supports);

    // Seated (as an orientation would mark it) on the plate with nothing overhanging:
    // no supports, no report, not moved.
    Mesh cube = files::box({13, 10, 0}, {17, 14, 2});
    stage::Part seated;
    seated.orientation = quorvel_cli::pipeline::OrientSummary{.seated = true};
    // The profile asks for a raft as well, to show that a seated model with nothing to hold does
    // not get even that.
    stood = stage::stand_supports(seated, cube, shell, with_raft(RaftStyle::Skates, 0.5F), 0.1F, std::nullopt);
    ASSERT_TRUE(stood) << chain(stood.error());
    EXPECT_FALSE(seated.supports);
    EXPECT_FALSE(stood->supports);
    EXPECT_FALSE(stood->raft);
    // The whole corner is compared, so a shift sideways would fail as well as a lift.
    EXPECT_EQ(bounds_of(cube).first, (Vec3{13, 10, 0}));

    // Seated with overhangs: held where it stands, on the plate.
    Mesh t = tee();
    stage::Part seated_tee;
    seated_tee.orientation = quorvel_cli::pipeline::OrientSummary{.seated = true};
    stood = stage::stand_supports(seated_tee, t, shell, medium(), 0.1F, std::nullopt);
    ASSERT_TRUE(stood) << chain(stood.error());
    ASSERT_TRUE(seated_tee.supports);
    EXPECT_FALSE(seated_tee.supports->contacts.empty());
    // Seated, the tee must not rise although it has contacts: the same medium profile that lifts
    // an unseated model by 5 mm lifts this one by 0.
    EXPECT_EQ(seated_tee.supports->lifted, 0.0F);
    EXPECT_TRUE(stood->supports);
    EXPECT_EQ(bounds_of(t).first.z, 0.0F);
}

TEST(StandSupports, EngineErrorsAreNamed) {
    Mesh empty;
    core_geometry::mesh::SharedMesh shell;
    stage::Part part;
    auto stood = stage::stand_supports(part, empty, shell, medium(), 0.1F, std::nullopt);
    ASSERT_FALSE(stood);
    EXPECT_EQ(chain(stood.error()), "cannot stand supports under the model: nothing on the plate to slice");
    // A failed call must leave no report behind, or the part would claim supports that were not
    // built.
    EXPECT_FALSE(part.supports);
}

TEST(StandSupports, TheDrillBodiesRiseWithTheModel) {
    Mesh mesh = files::box({13, 10, 0}, {17, 14, 2});
    // Keeps a second pointer to the drill bodies, so that the test can still look at the original
    // mesh once shell has been replaced.
    const auto drill = std::make_shared<const Mesh>(files::box({14, 11, 0}, {16, 13, 1}));
    core_geometry::mesh::SharedMesh shell = drill;
    stage::Part part;
    ASSERT_TRUE(stage::stand_supports(part, mesh, shell, medium(), 0.1F, std::nullopt));
    ASSERT_TRUE(shell);
    // The mesh is shared and const, so the lift has to be made on a new mesh that shell then
    // points to. The drill bodies go from z 0 to 5 like the model, while the original held by
    // drill stays at 0 for its other owners.
    EXPECT_NE(shell, drill);
    EXPECT_EQ(bounds_of(*shell).first, (Vec3{14, 11, 5}));
    EXPECT_EQ(bounds_of(*drill).first, (Vec3{14, 11, 0}));
}

TEST(StandSupports, TheRaftsBoxRunsToItsCrest) {
    struct Case {
        SupportProfile profile;
        float crest;
    };
    // The crest is not the thickness for every style: skates 0.5 mm thick reach 1.0 mm, while the
    // grid and the connected raft end at their thickness here.
    const std::vector<Case> cases = {
        {with_raft(RaftStyle::Skates, 0.5F), 1.0F},
        {with_raft(RaftStyle::Grid, 1.5F), 1.5F},
        {with_raft(RaftStyle::Connected, 0.5F), 0.5F},
    };
    for (const Case& c : cases) {
        const std::string style(printer_profiles::support::word(c.profile.raft.style));
        // Built anew for each case, because stand_supports lifts the mesh in place and a reused
        // one would start from the last case's height.
        Mesh mesh = files::box({13, 10, 0}, {17, 14, 2});
        core_geometry::mesh::SharedMesh shell;
        stage::Part part;
        auto stood = stage::stand_supports(part, mesh, shell, c.profile, 0.1F, std::nullopt);
        ASSERT_TRUE(stood) << style << ": " << chain(stood.error());
        ASSERT_TRUE(stood->raft) << style;
        ASSERT_TRUE(stood->supports) << style;
        const stage::RaftBox& box = *stood->raft;
        EXPECT_EQ(box.min.z, 0.0F) << style;
        EXPECT_EQ(box.max.z, c.crest) << style;
        // Over every support vertex at or below the crest, and no wider.
        Vec3 lo{1e9F, 1e9F, 0}, hi{-1e9F, -1e9F, 0};
        for (const Vec3& p : stood->supports->positions) {
            // Supports above the crest may lean out further than the raft does; counting them
            // would make the expected box too wide.
            if (p.z > c.crest) continue;
            // Height is set to 0 in both corners, so the comparisons below are about x and y
            // alone.
            lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), 0};
            hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), 0};
        }
        // Compared without a tolerance: the sides of the box must be the very coordinates of the
        // outermost vertices, not rounded or padded ones.
        EXPECT_EQ((Vec3{box.min.x, box.min.y, 0}), lo) << style;
        EXPECT_EQ((Vec3{box.max.x, box.max.y, 0}), hi) << style;
        // The raft reaches past the model's footprint.
        EXPECT_LT(box.min.x, 13.0F) << style;
        EXPECT_GT(box.max.y, 14.0F) << style;
    }
}

TEST(StandSupports, TheFitCheckCountsTheLift) {
    const auto printer = tiny();
    // 36 mm tall fits the 40 mm build height alone, not 5 mm up on supports.
    Mesh mesh = files::box({13, 10, 0}, {17, 14, 36});
    core_geometry::mesh::SharedMesh shell;
    stage::Part part;
    // Stands for the verdict reached at import, before the lift: the printer is named and nothing
    // sticks out. The call below has to replace it with one that counts the supports.
    quorvel_cli::report::Fit fit{.printer = "Tiny"};
    part.import = quorvel_cli::report::ImportReport{};
    part.import->fit = fit;
    ASSERT_TRUE(stage::stand_supports(part, mesh, shell, medium(), 0.5F, printer));
    const auto& lifted = *part.import->fit;
    EXPECT_FALSE(lifted.fits());
    // The model is 36 mm tall and stands 5 mm up, so its top is at 41 mm, 1 mm over the build
    // height of 40. The width is untouched by the lift, so x must stay at 0.
    EXPECT_NEAR(lifted.overflow.z, 1.0F, 1e-4);
    EXPECT_NEAR(lifted.outside.z, 1.0F, 1e-4);
    EXPECT_EQ(lifted.overflow.x, 0.0F);
    EXPECT_EQ(quorvel_cli::report::describe_fit(lifted), "Tiny: no, over Z by 1.000 mm");

    // A short one still fits once lifted.
    Mesh low = files::box({13, 10, 0}, {17, 14, 2});
    stage::Part short_part;
    short_part.import = quorvel_cli::report::ImportReport{};
    short_part.import->fit = fit;
    ASSERT_TRUE(stage::stand_supports(short_part, low, shell, medium(), 0.5F, printer));
    // With its top at 2 + 5 = 7 mm the box is far below 40, so a lift does not by itself turn the
    // verdict to no.
    EXPECT_TRUE(short_part.import->fit->fits());
}

// ---- plate building and plate files --------------------------------------

TEST(PlateWithSupports, OnlyModelsWithAProfileStandOnSupports) {
    TempDir dir;
    const fs::path a = dir / "a.stl";
    const fs::path b = dir / "b.stl";
    // Model a stands far enough from the plate's edges for its raft: the fit counts the
    // raft too, which reaches a few millimetres past the model on every side.
    files::write_stl(a, files::box({10, 10, 0}, {14, 14, 2}));
    files::write_stl(b, files::box({20, 2, 0}, {24, 6, 2}));
    stage::Shaping bare;
    bare.import.weld_tolerance = 0.00001F;
    // Copied from bare so that the support profile is the one difference between the two models.
    stage::Shaping supported = bare;
    supported.support = with_raft(RaftStyle::Grid, 1.5F);
    auto staged = stage::plate_of({{a, supported}, {b, bare}}, false, job(), printing_on(tiny()), 0.1F, quiet());
    ASSERT_TRUE(staged) << chain(staged.error());
    ASSERT_EQ(staged->parts.size(), 2U);
    ASSERT_TRUE(staged->parts[0].supports);
    // The raft adds to the lift: 5 mm from the profile and 1.5 mm of raft make 6.5.
    EXPECT_FLOAT_EQ(staged->parts[0].supports->lifted, 6.5F);
    EXPECT_FALSE(staged->parts[1].supports);
    // The supports are kept in a list beside the model's own mesh, and the list stays empty for a
    // model without a profile.
    ASSERT_EQ(staged->models[0].supports.size(), 1U);
    EXPECT_TRUE(staged->models[1].supports.empty());
    EXPECT_FLOAT_EQ(bounds_of(*staged->models[0].mesh).first.z, 6.5F);
    EXPECT_EQ(bounds_of(*staged->models[1].mesh).first.z, 0.0F);
    // Only models with a raft add an entry, so positions in this list are not model numbers: two
    // models give one raft here.
    ASSERT_EQ(staged->rafts.size(), 1U);
    EXPECT_EQ(staged->rafts[0].max.z, 1.5F);
    EXPECT_TRUE(staged->parts[0].import->fit->fits());
}

class PlateFileSupports : public ::testing::Test {
protected:
    // The models are written beside the plate file, which names them by bare file name.
    void SetUp() override {
        fs::create_directories(dir_ / "profiles");
        files::write_stl(dir_ / "a.stl", files::box({2, 2, 0}, {6, 6, 2}));
        files::write_stl(dir_ / "b.stl", files::box({20, 2, 0}, {24, 6, 2}));
    }

    // Writes the plate file afresh on each call, so one test can stage several variants. The first
    // model's table has a supports id and the second's has none, which lets a test see whether an
    // id spills over to the next model.
    std::expected<stage::Staged, core_base::error::SharedError> staged(const std::string& first_supports,
                                                                       const JobArgs& j) {
        files::write_text(plate_, "[[model]]\npath = \"a.stl\"\nsupports = \"" + first_supports +
                                      "\"\n[[model]]\npath = \"b.stl\"\n");
        return quorvel_cli::plate_file::stage(plate_, false, j, quiet());
    }

    // Must stay the first member: the others build their paths from it when the fixture is
    // constructed, and it is destroyed after them.
    TempDir dir_;
    files::ProfileDir profiles_{dir_ / "profiles"};
    fs::path plate_ = dir_ / "plate.toml";
};

TEST_F(PlateFileSupports, TheModelsOwnIdSupportsOnlyThatModel) {
    auto got = staged("medium", job());
    ASSERT_TRUE(got) << chain(got.error());
    ASSERT_TRUE(got->parts[0].supports);
    // Compared with the profile's own value, as the box stands at z 0 and there is no raft to add.
    EXPECT_FLOAT_EQ(got->parts[0].supports->lifted, medium().z_lift_mm);
    EXPECT_FALSE(got->parts[1].supports);
    EXPECT_EQ(got->models[0].supports.size(), 1U);
    EXPECT_TRUE(got->models[1].supports.empty());
}

TEST_F(PlateFileSupports, TheCommandLineWinsAndTheFilesIdIsNotLookedUp) {
    JobArgs j = job();
    // Set on the command line, so it must reach both models, including the second one, whose table
    // names no id.
    j.support.supports = "light";
    auto got = staged("nosuch", j);
    ASSERT_TRUE(got) << chain(got.error());
    const auto light = quorvel_cli::profiles::support("light");
    ASSERT_TRUE(light);
    for (const auto& part : got->parts) {
        ASSERT_TRUE(part.supports) << part.input;
        EXPECT_FLOAT_EQ(part.supports->lifted, light->z_lift_mm) << part.input;
    }
    // Without it the file's unknown id stops the staging.
    auto refused = staged("nosuch", job());
    // The same plate file as above now fails, which proves that the success came from skipping the
    // lookup and not from accepting the id.
    ASSERT_FALSE(refused);
    EXPECT_NE(chain(refused.error()).find("there is no support profile called nosuch in the catalogue"),
              std::string::npos);
}

// ---- the model report ---------------------------------------------------

TEST(ModelReportSupports, CountsAndWhatFoundNoRoom) {
    struct Case {
        std::size_t contacts;
        std::uint64_t standing;
        std::uint64_t no_room_for;
    };
    // The last row has 2 contacts and 3 standing. These counts are unsigned, so a plain
    // subtraction would wrap to a huge number; the report has to give 0.
    for (const Case& c : std::vector<Case>{{12, 10, 2}, {3, 3, 0}, {2, 3, 0}}) {
        stage::Part part;
        part.supports =
            SupportReport{.contacts = std::vector<Vec3>(c.contacts), .standing = c.standing, .trunks = 4, .lifted = 5};
        const Value v = quorvel_cli::batch::report::to_value(quorvel_cli::batch::report::PartReport::of(part));
        const Value* s = v.find("supports");
        ASSERT_NE(s, nullptr);
        std::vector<std::string> keys;
        for (const auto& e : s->table) keys.push_back(e.key);
        // The order of the keys is part of the check. Unlike the text report, which leaves the
        // line out, no_room_for is present even when it is 0.
        EXPECT_EQ(keys, (std::vector<std::string>{"lifted_mm", "contacts", "standing", "trunks", "no_room_for"}));
        EXPECT_EQ(whole(s->find("contacts")), static_cast<std::int64_t>(c.contacts));
        EXPECT_EQ(whole(s->find("standing")), static_cast<std::int64_t>(c.standing));
        EXPECT_EQ(whole(s->find("trunks")), 4);
        EXPECT_EQ(whole(s->find("no_room_for")), static_cast<std::int64_t>(c.no_room_for))
            << c.contacts << " " << c.standing;
        EXPECT_EQ(s->find("lifted_mm")->float_value, 5.0);
    }
    // A part without supports has no such member at all, so a reader can tell it from one that
    // stands on supports with no contacts.
    const Value bare = quorvel_cli::batch::report::to_value(quorvel_cli::batch::report::PartReport::of(stage::Part{}));
    EXPECT_EQ(bare.find("supports"), nullptr);
}

// ---- the built program ----------------------------------------------------

class SliceWithSupports : public ::testing::Test {
protected:
    // The printer and resin files lie outside the work folder and are passed by full path; the
    // models lie inside it, where the program runs. The resin's layer height of 0.2 mm sets the
    // layer count that the tests expect.
    void SetUp() override {
        fs::create_directories(work_);
        fs::create_directories(dir_ / "profiles");
        const auto printer = tiny();
        files::write_text(printer_, *printer.to_toml_string(printer_));
        printer_profiles::material::MaterialProfile m;
        m.name = "Test grey";
        m.layer_height_mm = 0.2F;
        m.exposure_s = 2.5F;
        files::write_text(resin_, *m.to_toml_string(resin_));
        files::write_stl(work_ / "tee.stl", tee());
    }

    // slice MODEL... --profile tiny.toml --material resin.toml, then `more`.
    Outcome slice(std::vector<std::string> models, std::vector<std::string> more) const {
        Spawn s;
        s.args = {PROGRAM, "slice"};
        s.args.insert(s.args.end(), models.begin(), models.end());
        for (const std::string& a : {std::string("--profile"), printer_.string(), std::string("--material"),
                                     resin_.string(), std::string("--no-progress")}) {
            s.args.push_back(a);
        }
        s.args.insert(s.args.end(), more.begin(), more.end());
        // Points the program at an empty profile folder, so that profiles of the machine's user
        // cannot change the catalogue or the count in its messages. NO_COLOR keeps colour codes
        // out of the text that the tests match exactly.
        s.env = {{"QUORVEL_PROFILE_DIR", (dir_ / "profiles").string()}, {"NO_COLOR", "1"}};
        s.cwd = work_.string();
        return quorvel_cli::harness::run(s);
    }

    // Declared ahead of the paths because their initialisers use it; members are built in the
    // order of declaration.
    TempDir dir_;
    fs::path work_ = dir_ / "work";
    fs::path printer_ = dir_ / "tiny.toml";
    fs::path resin_ = dir_ / "resin.toml";
};

// The lines of the support report in `out`, from "Supports" to the empty line.
std::string support_block(const std::string& out) {
    // The line breaks on both sides make the heading match as a whole line. A report at the very
    // start of the output would not be found, and without a match the result is empty.
    const std::size_t at = out.find("\nSupports\n");
    if (at == std::string::npos) return {};
    // Starts one past the line break before the heading and keeps both line breaks of the blank
    // line. With at = 10 and the blank line found at 50, the length is 50 + 2 - 11 = 41.
    return out.substr(at + 1, out.find("\n\n", at + 1) + 2 - (at + 1));
}

// One line of the support report: the label padded to 15 after two spaces.
std::string fmt_line(const std::string& label, std::uint64_t n) {
    // The label may have 15 characters at most, or the unsigned subtraction wraps. "trunks" has 6
    // and gets 9 spaces, so the number begins at column 17.
    return "  " + label + std::string(15 - label.size(), ' ') + std::to_string(n) + "\n";
}

std::uint64_t count_in(const std::string& block, const std::string& label) {
    const std::size_t at = block.find("  " + label);
    if (at == std::string::npos) return 0;
    // Skips the two leading spaces and the 15 columns of the label, the same layout that fmt_line
    // writes; stoull then stops at the line's end. A label that is not there counts as 0.
    return std::stoull(block.substr(at + 17));
}

TEST_F(SliceWithSupports, TheModelStandsOnSupportsFromThePlateUp) {
    const Outcome o = slice({"tee.stl"}, {"--supports", "medium", "--strict", "-o", "tee.goo"});
    // The support meshes leave the slicer nothing to mend: clean under --strict.
    ASSERT_EQ(o.status, 0) << o.err << o.out;
    const std::string block = support_block(o.out);
    const std::uint64_t contacts = count_in(block, "contacts");
    const std::uint64_t standing = count_in(block, "standing");
    const std::uint64_t trunks = count_in(block, "trunks");
    const std::uint64_t triangles = count_in(block, "triangles");
    EXPECT_GE(contacts, 3U) << block;
    EXPECT_GE(trunks, 1U) << block;
    EXPECT_GT(triangles, 0U) << block;
    // Rebuilds the report from the numbers read out of it. That leaves the counts free to change
    // with the engine, while the order, the labels and the spacing must match to the character.
    std::string expected = "Supports\n  lifted         5.00 mm\n" + fmt_line("contacts", contacts) +
                           fmt_line("standing", standing) + fmt_line("trunks", trunks) +
                           fmt_line("triangles", triangles);
    // Follows the report's own rule of showing this line only when something was left out, and the
    // condition also keeps the unsigned difference from wrapping.
    if (contacts > standing) expected += fmt_line("no room for", contacts - standing);
    EXPECT_EQ(block, expected + "\n");
    // A single model gets no path heading before its support report.
    EXPECT_EQ(o.out.find("tee.stl\nSupports\n"), std::string::npos);
    // Held everywhere: no island.
    EXPECT_EQ(o.out.find("island of"), std::string::npos) << o.out;

    // From the plate to the top of the lifted model (5 + 4 mm at 0.2 mm), every layer
    // is lit.
    auto opened = core_pipeline::read::open_file(work_ / "tee.goo");
    ASSERT_TRUE(opened) << opened.error().message();
    // The model is 4 mm tall and starts at 5 mm, so 9 mm at 0.2 mm a layer make 45 layers. The
    // first 5 mm hold nothing but supports.
    ASSERT_EQ(opened->file().layer_count(), 45U);
    for (std::uint32_t i = 0; i < opened->file().layer_count(); ++i) {
        auto layer = opened->layer(i);
        ASSERT_TRUE(layer) << "layer " << i;
        bool lit = false;
        // A run counts only with both a grey above 0 and a length above 0; black runs and empty
        // ones put no light on the layer.
        for (const auto& run : layer->runs) lit = lit || (run.grey > 0 && run.length > 0);
        EXPECT_TRUE(lit) << "layer " << i << " is dark";
    }

    // The same run's model report in JSON.
    const Outcome json = slice({"tee.stl"}, {"--supports", "medium", "--json", "-o", "tee.goo"});
    ASSERT_EQ(json.status, 0) << json.err;
    auto doc = core_base::json::parse(json.out);
    ASSERT_TRUE(doc) << json.out;
    const Value* s = doc->find("supports");
    ASSERT_NE(s, nullptr) << json.out;
    EXPECT_EQ(s->find("lifted_mm")->float_value, 5.0);
    // The expected counts come from the earlier text run, so this also needs the engine to build
    // the same supports twice from the same input.
    EXPECT_EQ(whole(s->find("contacts")), static_cast<std::int64_t>(contacts));
    EXPECT_EQ(whole(s->find("standing")), static_cast<std::int64_t>(standing));
    EXPECT_EQ(whole(s->find("trunks")), static_cast<std::int64_t>(trunks));
    EXPECT_EQ(whole(s->find("no_room_for")), static_cast<std::int64_t>(contacts > standing ? contacts - standing : 0));

    // Without supports the floating block is an island, and there is no support report.
    const Outcome bare = slice({"tee.stl"}, {"-o", "bare.goo"});
    ASSERT_EQ(bare.status, 0) << bare.err;
    // The counterpart of the check above: the same model does report an island when nothing holds
    // it, so the absence of one with supports means something.
    EXPECT_NE(bare.out.find("island of"), std::string::npos) << bare.out;
    EXPECT_EQ(bare.out.find("Supports\n"), std::string::npos);
}

TEST_F(SliceWithSupports, AProfileFileForTwoModelsGivesEachItsHeadingAndReport) {
    SupportProfile mine = medium();
    mine.name = "Low";
    // Set apart from medium's 5 mm, so that the 3.00 mm in the output can only come from this
    // file.
    mine.z_lift_mm = 3.0F;
    files::write_text(work_ / "low.toml", *mine.to_toml_string(work_ / "low.toml"));
    files::write_stl(work_ / "a.stl", files::box({3, 3, 0}, {6, 6, 1}));
    files::write_stl(work_ / "b.stl", files::box({20, 14, 0}, {23, 17, 1}));
    // The file wins over an id the catalogue does not hold.
    const Outcome o = slice({"a.stl", "b.stl"},
                            {"--supports", "nosuch", "--support-profile", "low.toml", "-o", "two.goo"});
    ASSERT_EQ(o.status, 0) << o.err;
    for (const std::string name : {"a.stl", "b.stl"}) {
        // With more than one model, the path stands on a line of its own directly above its
        // report. Matching both together ties each report to its model.
        const std::size_t at = o.out.find("\n" + name + "\nSupports\n  lifted         3.00 mm\n");
        EXPECT_NE(at, std::string::npos) << name << "\n" << o.out;
    }
    std::size_t reports = 0;
    // Each search starts one character after the last match, so no heading is counted twice. Two
    // in all rules out an extra report for the whole plate.
    for (std::size_t at = o.out.find("Supports\n"); at != std::string::npos; at = o.out.find("Supports\n", at + 1)) {
        ++reports;
    }
    EXPECT_EQ(reports, 2U);
}

TEST_F(SliceWithSupports, AProfileThatCannotBeHadStopsTheRun) {
    // The file is read even though the id exists.
    const Outcome unreadable =
        slice({"tee.stl"}, {"--supports", "medium", "--support-profile", "missing.toml", "-o", "x.goo"});
    EXPECT_EQ(unreadable.status, 1);
    // The path appears as it was typed, relative to the work folder, and not as a full path.
    EXPECT_EQ(unreadable.err.rfind("error: cannot load missing.toml: ", 0), 0U) << unreadable.err;

    const Outcome unknown = slice({"tee.stl"}, {"--supports", "nosuch", "-o", "x.goo"});
    EXPECT_EQ(unknown.status, 1);
    // Compares all of the error output, so a second message or a warning would fail too. The
    // number 3 is written out and has to change with the built-in catalogue.
    EXPECT_EQ(unknown.err, "error: run `quorvel profiles list` to see the 3 support profiles there are: there is no "
                           "support profile called nosuch in the catalogue\n");
    // Both runs name this output file, so one check covers them: neither may leave a file behind
    // when its profile cannot be had.
    EXPECT_FALSE(fs::exists(work_ / "x.goo"));
}

TEST(SliceHelp, TheSupportOptionsStandBetweenModelAndSlicing) {
    const Outcome o = quorvel_cli::harness::run(PROGRAM, {"slice", "--help"});
    ASSERT_EQ(o.status, 0) << o.err;
    const std::size_t model = o.out.find("\nModel:\n");
    const std::size_t supports = o.out.find("\nSupports:\n");
    const std::size_t slicing = o.out.find("\nSlicing:\n");
    // Checked first because the group's text is cut out from this position, and substr throws when
    // it starts past the end.
    ASSERT_NE(supports, std::string::npos) << o.out;
    EXPECT_LT(model, supports);
    EXPECT_LT(supports, slicing);
    // Cuts out the Supports group alone, so an option listed under another heading cannot satisfy
    // the checks below.
    const std::string group = o.out.substr(supports, slicing - supports);
    EXPECT_NE(group.find("--supports <ID>"), std::string::npos) << group;
    EXPECT_NE(group.find("Stand supports under the model before slicing it"), std::string::npos) << group;
    EXPECT_NE(group.find("--support-profile <PATH>"), std::string::npos) << group;
    EXPECT_NE(group.find("Support profile as a TOML file. Wins over --supports"), std::string::npos) << group;
}

}  // namespace
