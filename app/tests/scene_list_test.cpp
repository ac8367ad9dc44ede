// The scene list's rules: picks with and without modifiers, the precedence of a row's
// outcomes, the outcomes applied after the rows (toggle, move to plate, repair), the
// project label, the import mark's lines and kind, the Duplicate hover text, and the
// duplicate operation.

#include "quorvel_app/panels/scene_panel.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model_files.hpp"
#include "quorvel_app/state/state.hpp"

namespace {

namespace panel = quorvel_app::panels::scene_panel;
namespace scene = quorvel_app::scene;
using core_geometry::math::Vec3;
using panel::Modifiers;
using panel::RowEvents;
using panel::RowOutcome;
using Kind = RowOutcome::Kind;
using Ids = std::vector<scene::ObjectId>;

// Every call builds a new mesh and hands it out as shared and const, so a scene object and its
// copies can hold the same geometry without one changing it under the other.
std::shared_ptr<const core_geometry::mesh::Mesh> box(Vec3 low, Vec3 high) {
    return std::make_shared<const core_geometry::mesh::Mesh>(quorvel_app::testing::box_mesh(low, high));
}

// A scene with the named plates and one model per entry of `on`, lying on that plate
// (ids 0, 1, ...), each a 20 mm box placed 30 mm apart along Y.
scene::Scene scene_of(std::vector<std::string> plates, const std::vector<std::uint32_t>& on) {
    // The lists in the tests below name models by literal id. This works because a fresh scene
    // counts ids from 0 and objects are appended in the same order, so an id is also an index into
    // `objects` until something is removed.
    scene::Scene s;
    s.plates = std::move(plates);
    for (const std::uint32_t plate : on) {
        scene::SceneObject o;
        o.id = s.next_id++;
        o.name = "model " + std::to_string(o.id);
        o.plate = plate;
        o.mesh = box({0, 0, 0}, {20, 20, 20});
        // The box spans 0 to 20 before the move, so each model covers x 10 to 30. Along Y, model 2
        // starts at 60 and ends at 80, which leaves 10 mm free before the next one.
        o.transform.translation = Vec3{10, 30.0F * static_cast<float>(o.id), 0};
        s.objects.push_back(std::move(o));
    }
    return s;
}

// Plates come out in list order, one entry per object, so comparing with a whole expected list
// also fails when an object was added, lost or reordered.
std::vector<std::uint32_t> plates_of(const scene::Scene& s) {
    std::vector<std::uint32_t> out;
    for (const auto& o : s.objects) out.push_back(o.plate);
    return out;
}

TEST(SceneListRules, PicksByTheModifiersHeld) {
    constexpr Modifiers PLAIN{};
    constexpr Modifiers SHIFT{.shift = true};
    constexpr Modifiers CTRL{.command = true};
    constexpr Modifiers BOTH{.shift = true, .command = true};
    // One click and the keys held during it. A case applies its picks in turn to the same scene,
    // so a later pick works from the selection and anchor the earlier one left.
    struct Pick {
        scene::ObjectId id;
        Modifiers held;
    };
    struct Case {
        const char* what;
        Ids selection;
        // The row a shift-click spans from. A plain or ctrl pick moves it to the picked row, while
        // a span leaves it in place: with anchor 1, shift on 3 selects 1 to 3, then shift on 0
        // still starts at 1 and gives {0, 1}.
        std::optional<scene::ObjectId> anchor;
        std::vector<Pick> picks;
        // Compared element by element, so order counts. Ctrl appends, giving {2, 0}, while a span
        // follows the list whichever way it was drawn. A span also replaces the selection: after
        // ctrl takes 2 out of {0, 2}, shift on 3 yields {2, 3} and drops 0.
        Ids expected;
        std::optional<scene::ObjectId> expected_anchor;
    };
    // Models 0 to 3 lie on the shown plate, 4 on the second one.
    const Case cases[] = {
        {"plain", {0, 1}, 0, {{2, PLAIN}}, {2}, 2},
        {"shift without an anchor acts plain", {}, std::nullopt, {{2, SHIFT}}, {2}, 2},
        {"shift with the anchor on another plate acts plain", {4}, 4, {{1, SHIFT}}, {1}, 1},
        {"shift with a vanished anchor acts plain", {}, 77, {{3, SHIFT}}, {3}, 3},
        {"two shift-clicks span from the same anchor", {1}, 1, {{3, SHIFT}, {0, SHIFT}}, {0, 1}, 1},
        {"a span upwards is in list order", {3}, 3, {{1, SHIFT}}, {1, 2, 3}, 3},
        {"ctrl adds at the end", {2}, 2, {{0, CTRL}}, {2, 0}, 0},
        {"ctrl on a selected row removes it and anchors there", {0, 2}, 0, {{2, CTRL}, {3, SHIFT}}, {2, 3}, 2},
        {"shift wins over ctrl", {0}, 0, {{2, BOTH}}, {0, 1, 2}, 0},
        {"a vanished id changes nothing", {1}, 1, {{99, PLAIN}, {98, CTRL}}, {1}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Rebuilt for each case, as picks change the selection and anchor in place. The fifth
        // model exists to give an anchor that is a real id but has no row on the shown plate.
        scene::Scene s = scene_of({"Plate 1", "Plate 2"}, {0, 0, 0, 0, 1});
        s.selection = c.selection;
        s.anchor = c.anchor;
        for (const Pick& p : c.picks) panel::apply_pick(s, p.id, p.held);
        EXPECT_EQ(s.selection, c.expected);
        EXPECT_EQ(s.anchor, c.expected_anchor);
    }
}

TEST(SceneListRules, TheFirstOutcomeOfTheOrderWins) {
    // A plate other than the default index makes the comparison below also prove that the
    // outcome's plate number survives settling, not just its kind.
    const RowOutcome move{.kind = Kind::MoveToPlate, .plate = 2};
    const RowOutcome repair{.kind = Kind::Repair};
    const RowOutcome toggle{.kind = Kind::ToggleShown};
    const RowOutcome picked{.kind = Kind::Picked};
    struct Case {
        // What one row reported in a frame. Several flags may be set together, and settling
        // reduces them to a single outcome in the order menu, repair, toggle, pick.
        RowEvents events;
        std::optional<RowOutcome> expected;
    };
    // Each case drops the strongest event of an earlier one, so the next in rank has to surface.
    // In the second, `repair` is false, so the Repair result can only have come from the menu.
    const Case cases[] = {
        {{.menu = move, .repair = true, .toggle = true, .picked = true}, move},
        {{.menu = repair, .repair = false, .toggle = true, .picked = true}, repair},
        {{.menu = std::nullopt, .repair = true, .toggle = true, .picked = true}, repair},
        {{.menu = std::nullopt, .repair = false, .toggle = true, .picked = true}, toggle},
        {{.menu = std::nullopt, .repair = false, .toggle = false, .picked = true}, picked},
        {{}, std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        // Both sides are optionals: a row with no events must settle to no outcome at all, not to
        // a default one that would then be applied.
        EXPECT_EQ(panel::settle(cases[i].events), cases[i].expected);
    }
}

TEST(SceneListRules, MoveToPlateFromASelectedAndFromAnUnselectedRow) {
    // Plates are addressed by zero-based index, so 1 means "Plate 2", and index 2 in the cases
    // below is one past the end of the two plates.
    const RowOutcome to_second{.kind = Kind::MoveToPlate, .plate = 1};
    struct Case {
        const char* what;
        scene::ObjectId row;
        RowOutcome outcome;
        std::vector<std::uint32_t> plates;
        Ids selection;
    };
    // Models 0 to 2 on the shown plate with 0 and 1 selected.
    const Case cases[] = {
        {"a selected row moves every selected model", 1, to_second, {1, 1, 0}, {}},
        {"an unselected row moves only its model", 2, to_second, {0, 0, 1}, {0, 1}},
        {"onto the shown plate the moved stay selected", 0, {.kind = Kind::MoveToPlate, .plate = 0}, {0, 0, 0},
         {0, 1}},
        {"an index naming no plate moves nothing", 0, {.kind = Kind::MoveToPlate, .plate = 2}, {0, 0, 0}, {0, 1}},
        {"a vanished row moves nothing", 42, to_second, {0, 0, 0}, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scene::Scene s = scene_of({"Plate 1", "Plate 2"}, {0, 0, 0});
        // The same selection is set for every case, and the clicked row decides who moves. Row 1
        // is in it, so 0 and 1 both go; row 2 is not, so it goes alone and the selection is left
        // as it was.
        s.selection = {0, 1};
        quorvel_app::repair::Repairs repairs;
        quorvel_app::status::Status status;
        panel::apply_outcome(s, repairs, status, c.row, c.outcome);
        EXPECT_EQ(plates_of(s), c.plates);
        // Models that leave the shown plate also leave the selection, which is why the first case
        // ends empty. Moving onto plate 0, the shown one, takes nothing out of view and keeps {0,
        // 1}.
        EXPECT_EQ(s.selection, c.selection);
        // Moving models does not switch the view to their new plate.
        EXPECT_EQ(s.current, 0U);
        EXPECT_TRUE(repairs.jobs.empty());
    }
}

TEST(SceneListRules, ToggleAndRepairActOnTheRowsModelOnly) {
    scene::Scene s = scene_of({"Plate 1"}, {0, 0});
    // Open edges make model 1 count as broken, while model 0 stays whole, so the two rows can be
    // told apart in the repair step.
    s.objects[1].summary.diagnostics.boundary_edges = 4;
    quorvel_app::repair::Repairs repairs;
    quorvel_app::status::Status status;

    panel::apply_outcome(s, repairs, status, 0, {.kind = Kind::ToggleShown});
    EXPECT_FALSE(s.objects[0].visible);
    EXPECT_TRUE(s.objects[1].visible);
    EXPECT_TRUE(s.selection.empty());  // toggling selects nothing
    // The outcome carries no target state: it flips whatever the model holds, so applying it twice
    // restores visibility.
    panel::apply_outcome(s, repairs, status, 0, {.kind = Kind::ToggleShown});
    EXPECT_TRUE(s.objects[0].visible);

    // A vanished id: no toggle, no repair, no status.
    panel::apply_outcome(s, repairs, status, 9, {.kind = Kind::ToggleShown});
    panel::apply_outcome(s, repairs, status, 9, {.kind = Kind::Repair});
    // Checked before the valid repair below, so the single job counted there can only come from
    // row 1.
    EXPECT_TRUE(repairs.jobs.empty());
    EXPECT_EQ(status.text(), "");

    panel::apply_outcome(s, repairs, status, 1, {.kind = Kind::Repair});
    EXPECT_EQ(repairs.jobs.size(), 1U);
    EXPECT_EQ(status.text(), "Repairing model 1");
}

TEST(SceneListRules, ProjectLabel) {
    struct Case {
        // Empty for a project that has no file yet, which is a different case from a path that
        // yields no usable name.
        std::optional<std::filesystem::path> path;
        std::optional<std::string> expected;
    };
    // Only the last extension is cut, so "a.b.quorvel" keeps "a.b", and a leading dot does not
    // start an extension. A path that ends in a separator or in "..", or whose name is not UTF-8,
    // gives no label instead of a broken one.
    const Case cases[] = {
        {"/home/ana/road.quorvel", "road"},
        {"road.quorvel", "road"},
        {"/p/.quorvel", ".quorvel"},  // the only dot is the first character
        {"/p/a.b.quorvel", "a.b"},
        {"/p/notes", "notes"},
        {"/p/.hidden.quorvel", ".hidden"},
        {"/p/Straße.quorvel", "Straße"},
        {"/p/", std::nullopt},  // no file name
        {"/p/..", std::nullopt},
        {std::filesystem::path(std::string("/p/\xff\xfe.quorvel")), std::nullopt},  // not UTF-8
        {std::nullopt, std::nullopt},  // never saved
    };
    for (const Case& c : cases) {
        // The path is tested first because the last case holds none, and reading through an empty
        // optional is undefined.
        SCOPED_TRACE(c.path ? c.path->string() : std::string("none"));
        EXPECT_EQ(panel::project_label(c.path), c.expected);
    }
}

TEST(SceneListRules, ImportMarkLinesAndKind) {
    struct Case {
        const char* what;
        scene::ImportSummary summary;
        std::vector<std::string> lines;
        panel::MarkKind kind;
    };
    // The first four counts are defects or oddities still in the mesh, the last two are what the
    // import already mended. That split decides between Broken and Notice in the cases below.
    const auto summary = [](std::uint64_t open, std::uint64_t degenerate, std::uint64_t twice,
                            std::uint64_t unbalanced, std::uint64_t removed, std::uint64_t flipped) {
        scene::ImportSummary s;
        s.diagnostics.boundary_edges = open;
        s.diagnostics.degenerate_faces = degenerate;
        s.diagnostics.duplicate_faces = twice;
        s.diagnostics.unbalanced_edges = unbalanced;
        s.faces_removed = removed;
        s.orientation.flipped_faces = flipped;
        return s;
    };
    // Open edges are counted among the unbalanced ones too, so the folded line reports the
    // difference: 7 unbalanced less 3 open gives 4, and 3 less 3 gives no line. The counts are
    // unsigned, so 2 less 3 would wrap to a huge number, and the case with fewer unbalanced edges
    // guards against that.
    const Case cases[] = {
        {"nothing found", summary(0, 0, 0, 0, 0, 0), {}, panel::MarkKind::None},
        {"open edges",
         summary(3, 0, 0, 3, 0, 0),
         {"The surface is not closed: 3 edges have nothing on the other side"},
         panel::MarkKind::Broken},
        {"folded edges beyond the open ones, with the difference",
         summary(3, 0, 0, 7, 0, 0),
         {"The surface is not closed: 3 edges have nothing on the other side",
          "4 edges where faces lie folded onto each other, sliced as they stand"},
         panel::MarkKind::Broken},
        {"folded edges alone are no defect",
         summary(0, 0, 0, 5, 0, 0),
         {"5 edges where faces lie folded onto each other, sliced as they stand"},
         panel::MarkKind::Notice},
        {"fewer unbalanced than open edges tells nothing more", summary(3, 0, 0, 2, 0, 0),
         {"The surface is not closed: 3 edges have nothing on the other side"}, panel::MarkKind::Broken},
        {"repairs only",
         summary(0, 0, 0, 0, 2, 3),
         {"Repaired: 2 collapsed or doubled faces removed", "Repaired: 3 faces turned the right way round"},
         panel::MarkKind::Notice},
        {"defects come before repairs",
         summary(0, 1, 2, 0, 6, 0),
         {"1 faces with no area", "2 faces drawn twice over", "Repaired: 6 collapsed or doubled faces removed"},
         panel::MarkKind::Broken},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(panel::import_lines(c.summary), c.lines);
        EXPECT_EQ(panel::mark_kind(c.summary), c.kind);
        // Ties the two functions together: a defect is reported exactly when the mark is Broken.
        // Folded edges alone do produce a line and a Notice, yet must not count as a defect.
        EXPECT_EQ(panel::has_defect(c.summary), c.kind == panel::MarkKind::Broken);
    }
}

TEST(SceneListRules, DuplicateHoverText) {
    // With none or one selected the text is the same and names the shortcut; the count replaces it
    // for several models.
    EXPECT_EQ(panel::duplicate_hover(0), "Duplicate  Ctrl+D");
    EXPECT_EQ(panel::duplicate_hover(1), "Duplicate  Ctrl+D");
    EXPECT_EQ(panel::duplicate_hover(3), "Duplicate 3 models");
}

// ---- Duplicate.

scene::Bounds bounds_of(const scene::Scene& s, scene::ObjectId id) {
    // The id must name a model in the scene, since the result of the lookup is used unchecked.
    // Missing bounds are recorded as a failure with EXPECT, because a fatal ASSERT cannot be used
    // in a function that returns a value.
    const auto b = s.find(id)->world_bounds();
    EXPECT_TRUE(b.has_value());
    return b.value_or(scene::Bounds{});
}

TEST(SceneListDuplicate, TheCopyLiesTheGapBesideTheModel) {
    quorvel_app::state::Tools tools;
    tools.array.gap_mm = 5;
    scene::Scene s = scene_of({"Plate 1", "Plate 2"}, {0, 1});
    // The selected model lies on the second plate while the first is shown, so the plate check
    // below tells the source's plate from the shown one.
    s.selection = {1};
    panel::duplicate_selection(s, tools);
    ASSERT_EQ(s.objects.size(), 3U);
    const scene::SceneObject& copy = s.objects.back();
    EXPECT_EQ(s.selection, Ids{copy.id});
    EXPECT_EQ(copy.plate, 1U);  // on its source's plate
    const scene::Bounds source = bounds_of(s, 1);
    const scene::Bounds made = bounds_of(s, copy.id);
    // A 20 mm box at x 10..30: the copy at 35..55, 5 mm beyond the source.
    EXPECT_FLOAT_EQ(source.min.x, 10);
    // The shift along X is the model's width plus the gap: 20 + 5 = 25, taking the left edge from
    // 10 to 35. Y and Z must not change.
    EXPECT_FLOAT_EQ(made.min.x, 35);
    EXPECT_FLOAT_EQ(made.max.x, 55);
    EXPECT_FLOAT_EQ(made.min.x - source.max.x, 5);
    EXPECT_FLOAT_EQ(made.min.y, source.min.y);
    EXPECT_FLOAT_EQ(made.min.z, source.min.z);
}

TEST(SceneListDuplicate, EverySelectedModelGetsOneCopyAndOnlyTheCopiesStaySelected) {
    quorvel_app::state::Tools tools;  // gap 5 as a fresh tool state holds
    scene::Scene s = scene_of({"Plate 1"}, {0, 0, 0});
    // Deliberately out of list order and with a stale id in the middle: the copies must follow
    // this order, and 77 must be skipped without ending the loop, giving 3 + 2 = 5 objects.
    s.selection = {2, 77, 0};  // 77 names no model
    panel::duplicate_selection(s, tools);
    ASSERT_EQ(s.objects.size(), 5U);
    // The copies in selection order, both selected.
    EXPECT_EQ(s.selection, (Ids{s.objects[3].id, s.objects[4].id}));
    EXPECT_EQ(s.objects[3].name, "model 2");
    EXPECT_EQ(s.objects[4].name, "model 0");
    EXPECT_FLOAT_EQ(bounds_of(s, s.objects[3].id).min.x, 10 + 25);
    // Model 0 starts at y 0 and model 2 at y 60, so this also confirms that the second copy was
    // placed from its own source.
    EXPECT_FLOAT_EQ(bounds_of(s, s.objects[4].id).min.y, 0);

    // A model without a mesh has no width: its copy moves by the gap alone.
    scene::Scene bare;
    scene::SceneObject o;
    o.id = bare.next_id++;
    // Pushed as a copy, so `o.id` can still be read for the selection on the next line.
    bare.objects.push_back(o);
    bare.selection = {o.id};
    panel::duplicate_selection(bare, tools);
    ASSERT_EQ(bare.objects.size(), 2U);
    // The translation starts at 0 and the width counts as 0, so only the 5 mm gap remains.
    EXPECT_FLOAT_EQ(bare.objects[1].transform.translation.x, 5);
}

TEST(SceneListDuplicate, NothingSelectedAddsNothing) {
    quorvel_app::state::Tools tools;
    scene::Scene s = scene_of({"Plate 1"}, {0, 0});
    panel::duplicate_selection(s, tools);
    EXPECT_EQ(s.objects.size(), 2U);
    // An empty selection stays empty: the call must not fall back to some model of its own choice.
    EXPECT_TRUE(s.selection.empty());
}

}  // namespace
