// The undo history: the scene's fingerprint, the once-a-frame recording of scene and
// tool changes, undo and redo, and standing the models on their rafts again.

#include "quorvel_app/undo.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core_base/siphash.hpp"
#include "core_geometry/mesh.hpp"
#include "quorvel_app/scene.hpp"
#include "quorvel_app/slicing.hpp"
#include "quorvel_app/state/state.hpp"
#include "quorvel_app/tool_settings.hpp"

namespace {

namespace scene = quorvel_app::scene;
namespace state = quorvel_app::state;
namespace undo = quorvel_app::undo;
using core_geometry::mesh::Mesh;
using quorvel_app::tool_settings::ToolSettings;

// Builds a new one-triangle mesh on each call. The fingerprint takes a mesh by the identity of its
// object and not by its content, so two calls give meshes that hash differently although their
// numbers are equal.
core_geometry::mesh::SharedMesh a_mesh() {
    Mesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    m.triangles = {{0, 1, 2}};
    return std::make_shared<const Mesh>(std::move(m));
}

// The id is given by the caller and nothing here checks it against the scene, so a caller must
// keep the ids distinct and set the scene's next_id itself. The mesh is the model's own, shared
// with no other model made here.
scene::SceneObject model(scene::ObjectId id, std::string name) {
    scene::SceneObject o;
    o.id = id;
    o.name = std::move(name);
    o.mesh = a_mesh();
    return o;
}

// A plate with two models, one of them with supports.
scene::Scene two_models() {
    scene::Scene s;
    s.objects.push_back(model(0, "a.stl"));
    s.objects.push_back(model(1, "b.stl"));
    // The contact belongs to the second model alone. This is what lets a case below swap the
    // contacts of the two models and expect a different fingerprint.
    s.objects[1].supports.points.push_back({.contact = {0.5F, 0.5F, 0.0F}, .group = 0});
    // One past the ids 0 and 1 used above, so the next model inserted cannot take an id already on
    // the plate.
    s.next_id = 2;
    return s;
}

TEST(UndoFingerprint, HasherGivesThePublishedSipHash24Vectors) {
    // The reference vectors: key 00..0f, message 00..(n-1).
    std::vector<std::byte> key(16);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::byte>(i);
    // The key is exactly 16 bytes, so the span has a fixed extent and the length is given by hand;
    // the vector above must have that size for the span to be valid.
    const auto k = core_base::siphash::Key::from_bytes(std::span<const std::byte, 16>(key.data(), 16));
    const struct {
        std::size_t n;
        std::uint64_t expected;
    } cases[] = {
        {0, 0x726fdb47dd0e0e31ULL}, {1, 0x74f839c593dc67fdULL},  {2, 0x0d6c8009d9a94f5aULL},
        {3, 0x85676696d7fb7e2dULL}, {15, 0xa129ca6149be45e5ULL}, {63, 0x958a324ceb064572ULL},
    };
    // Length 0 writes an empty message and must still finish with a defined value. Lengths 15 and
    // 63 leave 7 bytes after whole 8-byte words (8 + 7 and 56 + 7), so the longest tail is covered
    // after one word and after seven.
    for (const auto& c : cases) {
        std::vector<std::byte> message(c.n);
        for (std::size_t i = 0; i < c.n; ++i) message[i] = static_cast<std::byte>(i);
        // The two numbers are the rounds per word and the rounds at the end, so this is
        // SipHash-2-4, for which the vectors hold. The scene test below expects a 1-3 value, so
        // these vectors check the hasher and not the scene's own choice of rounds.
        core_base::siphash::SipHasher h(k, 2, 4);
        h.write(message);
        EXPECT_EQ(h.finish(), c.expected) << "length " << c.n;
    }
}

TEST(UndoFingerprint, FeedsTheSceneInItsByteLayout) {
    // The expected value is Python's own SipHash-1-3 (PYTHONHASHSEED=0) of the byte
    // string packed with `struct` field by field: counts and ids as u64, plate
    // indices as u32, groups as u16, flags as one byte, texts closed by 0xFF.
    scene::Scene s;
    // The second name is split in two literals because a hex escape takes as many hex digits as
    // follow it: unsplit, the letters c and e would be read as part of \xa8. The two escapes are
    // one letter in UTF-8, so the test also covers a text with more bytes than letters.
    s.plates = {"Plate 1", "Pi\xc3\xa8" "ce 2"};
    s.current = 1;
    scene::SceneObject o;
    o.id = 7;
    o.name = "part.stl";
    o.plate = 1;
    o.visible = false;  // no mesh: its identity is 0
    o.transform.translation = {1.0F, 2.5F, -3.0F};
    o.transform.scale = {1.0F, 1.0F, 2.0F};
    // The first word has bits 0 and 2 set and the second its top bit, which makes three marks; the
    // count set on the next line agrees with them.
    o.supports.painted.words = {0x5, 0x8000000000000000ULL};
    o.supports.painted.marked = 3;
    core_supports::tree::SupportTree tree;
    tree.group = 2;
    tree.nodes.resize(2);
    tree.nodes[0].position = {1, 1, 1};
    tree.nodes[1].position = {1, 1, 0};
    tree.landing.base = {1, 1, 0};
    o.supports.frozen = {tree};
    o.supports.points = {{.contact = {0.5F, 0.25F, 4.0F}, .group = 1}, {.contact = {0, 0, 0}, .group = 0}};
    o.hollow.blockers = {{.from = {0, 0, 0}, .to = {0, 0, 1}, .radius_mm = 0.5F}};
    o.hollow.pierced = {{.at = {1, 0, 0}, .axis = {0, 0, -1}, .diameter_mm = 2.0F, .depth_mm = 3.0F}};
    o.hollow.channels = {{.points = {{0, 0, 0}, {1, 1, 1}}, .diameter_mm = 1.0F}};
    o.hollow.drawing.resize(2);
    s.objects.push_back(std::move(o));
    // The value is fixed, so a change in the order, width or closing byte of a hashed field fails
    // here even where two scenes would still compare rightly with each other. The model has no
    // mesh for this reason: a mesh's identity differs from object to object and could not be part
    // of a constant.
    EXPECT_EQ(undo::fingerprint(s), 0x775755f39986695bULL);
}

TEST(UndoFingerprint, ChangesWithWhatItCoversOnly) {
    const scene::Scene base = two_models();
    const std::uint64_t before = undo::fingerprint(base);
    EXPECT_EQ(undo::fingerprint(base), before);
    EXPECT_EQ(undo::fingerprint(scene::Scene(base)), before) << "a copy shares its meshes";

    // The rows that expect no change come first: selection, anchor, id counter, pockets and placed
    // drains may change without making an undo step. The minus zero row expects a change although
    // -0.0F == 0.0F, because the hash reads bits. The blocked count row alters the counter and
    // leaves the words alone, so the counter must be hashed too.
    const struct {
        const char* what;
        std::function<void(scene::Scene&)> edit;
        bool changes;
    } cases[] = {
        {"selection", [](scene::Scene& s) { s.selection = {1, 0}; }, false},
        {"span anchor", [](scene::Scene& s) { s.anchor = 1; }, false},
        {"next id", [](scene::Scene& s) { s.next_id = 99; }, false},
        {"trapped pockets", [](scene::Scene& s) { s.objects[0].pockets.resize(1); }, false},
        {"holes as placed only", [](scene::Scene& s) { s.objects[0].hollow.drains.resize(1); }, false},
        {"an equal new mesh object", [](scene::Scene& s) { s.objects[0].mesh = std::make_shared<const Mesh>(*s.objects[0].mesh); }, true},
        {"moved", [](scene::Scene& s) { s.objects[0].transform.translation.z = 1.0F; }, true},
        {"minus zero", [](scene::Scene& s) { s.objects[0].transform.translation.x = -0.0F; }, true},
        {"stretched", [](scene::Scene& s) { s.objects[0].transform.stretch.cols[2].x = 0.1F; }, true},
        {"renamed", [](scene::Scene& s) { s.objects[0].name = "c.stl"; }, true},
        {"hidden", [](scene::Scene& s) { s.objects[0].visible = false; }, true},
        {"plate of a model", [](scene::Scene& s) { s.objects[0].plate = 1; }, true},
        {"plate added", [](scene::Scene& s) { s.plates.push_back("Plate 2"); }, true},
        {"plate shown", [](scene::Scene& s) { s.current = 1; }, true},
        {"order", [](scene::Scene& s) { std::swap(s.objects[0], s.objects[1]); }, true},
        {"own drain", [](scene::Scene& s) { s.objects[0].own.drain = printer_profiles::settings::DrainState{}; }, true},
        {"own group profile", [](scene::Scene& s) { s.objects[0].own.supports[3] = {}; }, true},
        {"own raft", [](scene::Scene& s) { s.objects[0].own.raft = printer_profiles::support::Raft{}; }, true},
        {"painted", [](scene::Scene& s) { s.objects[0].supports.painted.set(5, true); }, true},
        {"blocked count", [](scene::Scene& s) { s.objects[0].supports.blocked.marked = 1; }, true},
        {"contact group", [](scene::Scene& s) { s.objects[1].supports.points[0].group = 1; }, true},
        {"contact moved to the other model", [](scene::Scene& s) { std::swap(s.objects[0].supports.points, s.objects[1].supports.points); }, true},
        {"channel point drawn", [](scene::Scene& s) { s.objects[0].hollow.drawing.resize(1); }, true},
        {"hollow built", [](scene::Scene& s) { s.objects[0].hollow.built.emplace(); }, true},
    };
    // Each edit starts from a new copy of the base. Edits cannot add up, and as the copy shares
    // its meshes with the base, a different fingerprint can come from the row's edit alone.
    for (const auto& c : cases) {
        scene::Scene s = base;
        c.edit(s);
        // Checks both directions: an edit that should count must change the hash, and one that
        // should not must leave it exactly as it was.
        EXPECT_EQ(undo::fingerprint(s) != before, c.changes) << c.what;
    }

    // A NaN is hashed by its bits: the same scene keeps its fingerprint.
    scene::Scene nan = base;
    nan.objects[0].transform.translation.y = std::numeric_limits<float>::quiet_NaN();
    // A NaN is unequal to itself, so comparing the numbers would find a change in a scene nobody
    // touched. Comparing hashes of the same bits does not.
    EXPECT_EQ(undo::fingerprint(nan), undo::fingerprint(scene::Scene(nan)));
}

// The live state the recorder watches and undo changes: the scene, the tools and the
// slicing state, with the history of one document.
class UndoHistory : public ::testing::Test {
protected:
    UndoHistory() : slicing(quorvel_app::slicing::Slicing::empty()) {}

    // Stands for the end of one application frame. The history compares the live state with its
    // baseline and, on a difference, pushes the old state as a step; several edits made before one
    // call therefore become one step.
    void frame() { history.record_frame(scene, tools, slicing); }
    void undo() { history.undo(scene, tools, slicing); }
    void redo() { history.redo(scene, tools, slicing); }
    // A snapshot taken from both the tools and the slicing state, in the form the history stores.
    // Later edits of the live state do not show in a snapshot already taken.
    [[nodiscard]] ToolSettings options() const { return ToolSettings::of(tools, slicing); }
    // Uses at(), so a test that looks at a model which an undo has removed throws instead of
    // reading past the end.
    [[nodiscard]] float z(std::size_t i) const { return scene.objects.at(i).transform.translation.z; }

    // The scene with two models, recorded (the first frame records the empty scene
    // it replaced).
    void settle() {
        scene = two_models();
        // This first frame also takes the current options as their baseline. A test that wants an
        // option change to count must therefore settle first: an option changed before this call
        // would become the baseline and make no step.
        frame();
        ASSERT_EQ(history.undo_count(), 1U);
        ASSERT_EQ(history.redo_count(), 0U);
    }

    scene::Scene scene;
    state::Tools tools;
    quorvel_app::slicing::Slicing slicing;
    // Keeps the two lists and the baseline between calls but not the live state, which is handed
    // in at each call. The members above must be the same ones throughout a test, or the baseline
    // would describe another scene.
    undo::History history;
};

TEST_F(UndoHistory, AFreshHistoryMeasuresAgainstTheEmptyScene) {
    // A new history already has a scene to compare with, the empty one, so models present at the
    // first frame count as a change.
    EXPECT_EQ(history.baseline_fingerprint(), undo::fingerprint(scene::Scene{}));
    frame();  // nothing changed: the options become the baseline, no step
    EXPECT_EQ(history.undo_count(), 0U);

    scene = two_models();
    frame();
    ASSERT_EQ(history.undo_count(), 1U);
    // Undoing the first step empties the plate; the id counter never goes back.
    undo();
    EXPECT_TRUE(scene.objects.empty());
    // The empty scene that comes back does not bring its lower counter along. The ids 0 and 1 stay
    // used up, and a model added later gets 2.
    EXPECT_EQ(scene.next_id, 2U);
    // Undo moves the baseline to the scene it put back. Otherwise the next frame would take the
    // undo itself for an edit.
    EXPECT_EQ(history.baseline_fingerprint(), undo::fingerprint(scene));
    redo();
    EXPECT_EQ(scene.objects.size(), 2U);
    EXPECT_EQ(history.baseline_fingerprint(), undo::fingerprint(scene));
}

TEST_F(UndoHistory, KeepsTheNewest64Steps) {
    settle();
    // Every pass pushes the scene as it was before the edit: pass 1 pushes z = 0 and pass 65
    // pushes z = 64, while the live model ends at 65.
    for (int i = 1; i <= 65; ++i) {
        scene.objects[0].transform.translation.z = static_cast<float>(i);
        frame();
    }
    // 66 steps were pushed: the empty scene and z = 0 .. 64; the newest 64 remain.
    EXPECT_EQ(history.undo_count(), undo::MOST);
    // The two oldest steps, the empty scene and z = 0, have dropped out. The first undo goes from
    // 65 to 64 and the last stops at 1, so the plate is never emptied.
    for (int i = 64; i >= 1; --i) {
        undo();
        ASSERT_EQ(z(0), static_cast<float>(i));
    }
    EXPECT_EQ(history.undo_count(), 0U);
    const std::uint64_t kept = undo::fingerprint(scene);
    undo();  // the 65th does nothing
    EXPECT_EQ(undo::fingerprint(scene), kept);
    // Each of the 64 undos moved one step to the redo list, and the call that found nothing to
    // undo added none.
    EXPECT_EQ(history.redo_count(), 64U);
}

TEST_F(UndoHistory, RedoKeepsItsListUntilANewStep) {
    settle();
    for (int i = 1; i <= 3; ++i) {
        scene.objects[0].transform.translation.z = static_cast<float>(i);
        frame();
    }
    // Four steps are recorded here, one by settle and three by the loop. Two undos take z from 3
    // to 1 and leave two steps on each list; the redo then gives z = 2 with three steps to undo
    // and one to redo.
    undo();
    undo();
    EXPECT_EQ(z(0), 1.0F);
    redo();
    EXPECT_EQ(z(0), 2.0F);
    EXPECT_EQ(history.redo_count(), 1U);
    EXPECT_EQ(history.undo_count(), 3U);
    // A frame that recorded something here would also clear the redo list, so the count of 1 shows
    // that undo and redo both left the baseline in step with the scene.
    frame();  // undo and redo leave nothing to record
    EXPECT_EQ(history.redo_count(), 1U);

    scene.objects[1].name = "edited.stl";
    frame();
    EXPECT_EQ(history.redo_count(), 0U);
    const std::uint64_t edited = undo::fingerprint(scene);
    // The new edit has emptied the redo list, so this call must leave the renamed model as it is.
    redo();
    EXPECT_EQ(undo::fingerprint(scene), edited);
}

TEST_F(UndoHistory, ToolChangesGoBackThroughApplyAndRecordNothingMore) {
    settle();
    ASSERT_FLOAT_EQ(slicing.layer_height_mm, 0.05F);
    slicing.set_layer_height(0.1F);
    frame();
    ASSERT_EQ(history.undo_count(), 2U);
    const std::uint64_t scene_before = undo::fingerprint(scene);

    undo();
    EXPECT_FLOAT_EQ(slicing.layer_height_mm, 0.05F);
    // Read through a snapshot as well as from the slicing state, since the snapshot is what the
    // next frame compares.
    EXPECT_FLOAT_EQ(options().slicing.layer_height_mm, 0.05F);
    EXPECT_EQ(undo::fingerprint(scene), scene_before);
    // If the options put back differed from the new baseline in any way, this frame would add a
    // step and drop the redo. The counts of 1 and 1 rule that out.
    frame();
    EXPECT_EQ(history.undo_count(), 1U);
    EXPECT_EQ(history.redo_count(), 1U);

    redo();
    EXPECT_FLOAT_EQ(slicing.layer_height_mm, 0.1F);
    frame();
    EXPECT_EQ(history.undo_count(), 2U);
    EXPECT_EQ(history.redo_count(), 0U);
}

TEST_F(UndoHistory, APrinterChangeIsNoToolStepButTheSceneStillCounts) {
    settle();
    const std::uint64_t revision = slicing.revision;
    const ToolSettings before = options();
    slicing.set_printer(slicing.catalogue.printers.at("elegoo-mars").value, std::string("elegoo-mars"));
    // A precondition of the test: setting the printer has to move the revision, or the frame below
    // would not see a printer change.
    ASSERT_NE(slicing.revision, revision);
    tools.cut.state.height_mm = 42.0F;  // changed in the same frame: taken as the new baseline
    scene.objects[0].transform.translation.x = 5.0F;
    frame();
    ASSERT_EQ(history.undo_count(), 2U);
    // The options did change in that frame, so the one added step came from the moved model while
    // the options were left out of it.
    ASSERT_FALSE(options().eq(before));
    const ToolSettings after = options();

    // The new options became the baseline in the frame before; without that, the printer change
    // would be found again here and recorded late.
    frame();
    EXPECT_EQ(history.undo_count(), 2U);

    // The cut height and the printer stay, since the step holds the scene and no options. Undo
    // does not bring an earlier printer back.
    undo();  // the scene alone goes back
    EXPECT_EQ(scene.objects[0].transform.translation.x, 0.0F);
    EXPECT_TRUE(options().eq(after));
    EXPECT_EQ(slicing.printer_id, std::optional<std::string>("elegoo-mars"));

    // Later edits of the options are steps again.
    redo();
    tools.cut.state.height_mm = 7.0F;
    frame();
    EXPECT_EQ(history.undo_count(), 3U);
    undo();
    // It goes back to 42 and not to the height before the printer change, which shows that the
    // value set in that same frame was taken as the baseline.
    EXPECT_EQ(tools.cut.state.height_mm, 42.0F);
}

TEST_F(UndoHistory, ModelAndOptionChangedInOneFrameAreOneStep) {
    settle();
    scene.objects[1].transform.translation.y = 3.0F;
    tools.cut.state.height_mm = 25.0F;
    tools.drain.diameter_mm = 4.0F;
    frame();
    ASSERT_EQ(history.undo_count(), 2U);

    // One undo has to return the model and both options together. Had the frame pushed a step for
    // each kind of change, the count would be above 2 before this call and part of the edit would
    // remain after it.
    undo();
    EXPECT_EQ(history.undo_count(), 1U);
    EXPECT_EQ(scene.objects[1].transform.translation.y, 0.0F);
    EXPECT_EQ(tools.cut.state.height_mm, 10.0F);
    EXPECT_EQ(tools.drain.diameter_mm, 3.0F);

    redo();
    EXPECT_EQ(scene.objects[1].transform.translation.y, 3.0F);
    EXPECT_EQ(tools.cut.state.height_mm, 25.0F);
    EXPECT_EQ(tools.drain.diameter_mm, 4.0F);
}

TEST_F(UndoHistory, SelectingRecordsNothing) {
    settle();
    frame();
    // The first list names its type so that the two braced lists after it can be read as the same
    // type.
    for (const auto& pick : {std::vector<scene::ObjectId>{0}, {0, 1}, {}}) {
        scene.selection = pick;
        // An empty pick has no first element, so the anchor is cleared without calling front().
        scene.anchor = pick.empty() ? std::nullopt : std::optional<scene::ObjectId>(pick.front());
        frame();
    }
    EXPECT_EQ(history.undo_count(), 1U);
}

TEST_F(UndoHistory, ANaNOptionIsOneStepNotOnePerFrame) {
    settle();
    tools.cut.state.height_mm = std::numeric_limits<float>::quiet_NaN();
    frame();
    EXPECT_EQ(history.undo_count(), 2U);
    // Comparing the option as a number would find NaN different from NaN in each of these frames
    // and add three more steps.
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(history.undo_count(), 2U);
    undo();
    EXPECT_EQ(tools.cut.state.height_mm, 10.0F);
}

TEST_F(UndoHistory, EmptyListsChangeNothing) {
    // No frame is recorded, so the live scene differs from the history's baseline, the empty
    // scene. Undo with an empty list must not fall back to that baseline and clear the plate.
    scene = two_models();
    const std::uint64_t kept = undo::fingerprint(scene);
    const ToolSettings options_kept = options();
    undo();
    redo();
    EXPECT_EQ(undo::fingerprint(scene), kept);
    EXPECT_TRUE(options().eq(options_kept));
    EXPECT_EQ(history.undo_count(), 0U);
    EXPECT_EQ(history.redo_count(), 0U);
}

TEST_F(UndoHistory, PutBackReturnsTheInverse) {
    settle();
    scene::Scene other = two_models();
    other.objects.pop_back();
    other.next_id = 1;
    scene.next_id = 9;
    // Called directly and not through undo(), to see the step it gives back: it holds what was
    // live before the call, which is how an undo gets its redo. The step put back has next_id 1
    // and the live scene 9, and the larger one is kept.
    undo::Step inverse = history.put_back(undo::SceneOnly{other}, scene, tools, slicing);
    EXPECT_EQ(scene.objects.size(), 1U);
    EXPECT_EQ(scene.next_id, 9U) << "the larger id counter stays";
    EXPECT_EQ(history.baseline_fingerprint(), undo::fingerprint(scene));
    ASSERT_TRUE(std::holds_alternative<undo::SceneOnly>(inverse));
    EXPECT_EQ(std::get<undo::SceneOnly>(inverse).scene.objects.size(), 2U);

    // Starts from the live options so that the cut height is the one value that differs, going
    // from 10 to 3.
    ToolSettings wanted = options();
    wanted.cut.height_mm = 3.0F;
    undo::Step back = history.put_back(undo::ToolsOnly{std::make_unique<ToolSettings>(wanted)}, scene, tools, slicing);
    EXPECT_EQ(tools.cut.state.height_mm, 3.0F);
    ASSERT_TRUE(std::holds_alternative<undo::ToolsOnly>(back));
    EXPECT_EQ(std::get<undo::ToolsOnly>(back).tools->cut.height_mm, 10.0F);
    // The baseline options were dropped: the next frame takes the live ones as they are.
    const std::size_t steps = history.undo_count();
    frame();
    EXPECT_EQ(history.undo_count(), steps);
}

TEST_F(UndoHistory, UndoingARaftChangeReseatsSupportedModels) {
    // Each model stands at the lift of a 2.5 mm plate raft; undoing brings back a
    // 1 mm raft.
    tools.supports.raft = printer_profiles::support::Raft{.enabled = true, .thickness_mm = 2.5F};
    // An own raft of 3 mm differs from both plate rafts, 2.5 and 1 mm, so the expected lift shows
    // which raft was used.
    const auto own_raft = [](bool enabled) { return printer_profiles::support::Raft{.enabled = enabled, .thickness_mm = 3.0F}; };
    // A model with contact points or a frozen tree is lifted by its raft, and one with neither
    // stays at lift 0. A raft of the model's own goes before the plate's, also when it is switched
    // off, so the last two rows do not move when the plate's raft changes.
    const struct {
        const char* what;
        bool points;
        bool frozen;
        std::optional<printer_profiles::support::Raft> own;
        float lift;        // before the undo
        float lift_after;  // after it
    } cases[] = {
        {"contact points", true, false, std::nullopt, 2.5F, 1.0F},
        {"frozen tree only", false, true, std::nullopt, 2.5F, 1.0F},
        {"no supports", false, false, std::nullopt, 0.0F, 0.0F},
        {"own raft", true, false, own_raft(true), 3.0F, 3.0F},
        {"own raft off", true, false, own_raft(false), 0.0F, 0.0F},
    };
    scene = scene::Scene{};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto o = model(i, cases[i].what);
        if (cases[i].points) o.supports.points.push_back({.contact = {0, 0, 0}, .group = 0});
        if (cases[i].frozen) o.supports.frozen.emplace_back();
        o.own.raft = cases[i].own;
        // The height includes the lift, and the next line notes how much of it is lift. Undo can
        // then exchange one lift for another: 12.5 with a lift of 2.5 becomes 11 with a lift of 1,
        // and the 10 mm below it is kept.
        o.transform.translation.z = 10.0F + cases[i].lift;
        o.set_raft_lift_mm(cases[i].lift);
        scene.objects.push_back(std::move(o));
    }
    frame();
    ToolSettings thin = options();
    ASSERT_TRUE(thin.supports.raft.has_value());
    thin.supports.raft->thickness_mm = 1.0F;
    // Pushes a step made by hand, as if the raft had been 1 mm before. It lies above the step of
    // the frame before, so the undo below takes this one and leaves one step.
    history.record(undo::ToolsOnly{std::make_unique<ToolSettings>(thin)});

    undo();
    ASSERT_FLOAT_EQ(tools.supports.raft->thickness_mm, 1.0F);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_FLOAT_EQ(z(i), 10.0F + cases[i].lift_after) << cases[i].what;
        EXPECT_FLOAT_EQ(scene.objects[i].raft_lift_mm(), cases[i].lift_after) << cases[i].what;
    }
    EXPECT_EQ(history.baseline_fingerprint(), undo::fingerprint(scene)) << "the re-seated scene is the baseline";
    // Undoing changed the options and also moved two models. Both must be in the baseline, or this
    // frame would record the moves as an edit and clear the redo needed below.
    frame();
    EXPECT_EQ(history.undo_count(), 1U);

    // Redo brings back the 2.5 mm raft and seats the models by the same rule, so the two that went
    // down to 11 stand at 12.5 again.
    redo();
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_FLOAT_EQ(z(i), 10.0F + cases[i].lift) << cases[i].what;
}

}  // namespace
