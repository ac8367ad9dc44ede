// The layer preview's frame steps: the fingerprints against their byte layouts, the
// layer nearest a height, the cut's and the measurement's outcomes fed through real
// channels by real threads, and the refresh starting real preview and measure jobs on
// small boxes (waited for with bounded waits).

#include "quorvel_app/state/preview_steps.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core_base/siphash.hpp"
#include "model_files.hpp"
#include "quorvel_app/identity.hpp"
#include "quorvel_app/job/lost.hpp"
#include "quorvel_app/preview.hpp"

namespace {

namespace st = quorvel_app::state;
namespace steps = quorvel_app::state::preview_steps;
namespace pv = quorvel_app::preview;
namespace jp = quorvel_app::job::preview;
namespace jm = quorvel_app::job::measure;
using core_geometry::mesh::Mesh;
using quorvel_app::status::Status;
using quorvel_app::testing::box_mesh;
using quorvel_app::testing::Vec3;
using quorvel_app::workspace::Tool;

// Upper bound for the two polling loops in the fixture below. It is reached when a job never
// delivers, and then turns a hang into a failed assertion.
constexpr auto kPatience = std::chrono::minutes(1);

// ---- Byte layouts for the fingerprints.

struct Bytes {
    // Grows by appending, so the order of the calls is the layout. A test must write its fields in
    // exactly the order the fingerprint hashes them.
    std::vector<std::byte> data;
    void u32(std::uint32_t v) {
        // Lowest byte first, independent of the host's byte order: 0x01020304 is stored as 04 03
        // 02 01.
        for (int i = 0; i < 4; ++i) data.push_back(std::byte((v >> (8 * i)) & 0xFFU));
    }
    void u64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) data.push_back(std::byte((v >> (8 * i)) & 0xFFU));
    }
    // Keeps the bit pattern rather than the numeric value, so 0.0 gives 00 00 00 00 and -0.0 gives
    // 00 00 00 80. The two compare equal as floats but hash differently.
    void f32(float v) { u32(std::bit_cast<std::uint32_t>(v)); }
    [[nodiscard]] std::uint64_t digest() const { return core_base::siphash::siphash13_zero(data); }
};

// Each call allocates a new mesh, so two calls with the same corners yield two identities. Tests
// that want models to share a mesh must keep one result in a variable.
core_geometry::mesh::SharedMesh box(Vec3 low = {0, 0, 0}, Vec3 high = {4, 4, 1}) {
    return std::make_shared<const Mesh>(box_mesh(low, high));
}

quorvel_app::scene::SceneObject model(std::uint64_t id, core_geometry::mesh::SharedMesh mesh, Vec3 at = {3, 3, 0},
                                      std::uint32_t plate = 0, bool visible = true) {
    quorvel_app::scene::SceneObject o;
    o.id = id;
    o.plate = plate;
    o.visible = visible;
    o.mesh = std::move(mesh);
    o.transform.translation = at;
    return o;
}

// Pins the exact bytes: the plate index as 32 bits, then one record per counted model in scene
// order. A record holds the id, the mesh identity, the hollow and body parts, the support meshes
// and the placement. Changing a width or an order on either side breaks the equality.
TEST(PreviewFingerprints, PlateFollowsItsByteLayoutOverTheShownPlatesVisibleModels) {
    quorvel_app::scene::Scene scene;
    scene.plates = {"Plate 1", "Plate 2"};
    // Selects the plate with index 1. Model 1 then falls out by its plate and model 2 by its
    // visibility, which leaves models 3 and 4 in the expected bytes.
    scene.current = 1;
    const auto mesh = box();
    const auto hollowed = box({0, 0, 0}, {4, 4, 2});
    const auto bodies = box({1, 1, 0}, {2, 2, 1});
    const auto support_a = box({0, 0, 0}, {1, 1, 1});
    const auto support_b = box({0, 0, 0}, {1, 1, 2});
    scene.objects.push_back(model(1, mesh, {0, 0, 0}, 0));                 // another plate
    scene.objects.push_back(model(2, mesh, {0, 0, 0}, 1, false));          // hidden
    // The negative zero in y is deliberate input: its sign bit must reach the hash.
    auto plain = model(3, mesh, {1.5F, -0.0F, 2.0F}, 1);
    plain.transform.rotation = {0.0F, 0.0F, 0.6F, 0.8F};
    plain.transform.scale = {2.0F, 1.0F, 0.5F};
    // Nine different entries, so hashing the matrix by rows instead of by columns would give
    // another digest.
    plain.transform.stretch = core_geometry::math::Mat3::from_cols({1, 2, 3}, {4, 5, 6}, {7, 8, 9});
    scene.objects.push_back(plain);
    auto shelled = model(4, mesh, {7, 8, 0}, 1);
    shelled.hollow.built = core_volume::model::Shell{};
    shelled.hollow.built->mesh = hollowed;
    shelled.hollow.bodies = bodies;
    core_supports::model::Built build;
    // Two different meshes, because their order in this list is also their order in the hash.
    build.meshes = {support_a, support_b};
    shelled.supports.built = std::make_shared<const core_supports::model::Built>(std::move(build));
    scene.objects.push_back(shelled);

    Bytes b;
    b.u32(1);
    // Writes 10 floats for translation, rotation (w last) and scale, then 9 for the stretch
    // columns: 19 floats or 76 bytes per model.
    const auto placement = [&b](const core_geometry::transform::Transform& t) {
        for (float v : {t.translation.x, t.translation.y, t.translation.z, t.rotation.x, t.rotation.y, t.rotation.z,
                        t.rotation.w, t.scale.x, t.scale.y, t.scale.z}) {
            b.f32(v);
        }
        for (const auto& c : t.stretch.cols) {
            b.f32(c.x);
            b.f32(c.y);
            b.f32(c.z);
        }
    };
    b.u64(3);
    b.u64(quorvel_app::identity::of(mesh));
    // The two zeros say that there is no hollow mesh and no body mesh. Absent supports write
    // nothing, so the placement follows directly.
    b.u64(0);
    b.u64(0);
    placement(plain.transform);
    b.u64(4);
    b.u64(quorvel_app::identity::of(mesh));
    // A 1 precedes the hollow mesh and another the bodies, each followed by that mesh's identity.
    // The support identities come after them without a count of their own.
    b.u64(1);
    b.u64(quorvel_app::identity::of(hollowed));
    b.u64(1);
    b.u64(quorvel_app::identity::of(bodies));
    b.u64(quorvel_app::identity::of(support_a));
    b.u64(quorvel_app::identity::of(support_b));
    placement(shelled.transform);
    EXPECT_EQ(pv::plate_fingerprint(scene), b.digest());
}

// The layout is the layer height, the three shrink factors, the three adaptive values if set, and
// last the plate fingerprint. That makes 16 + 8 = 24 bytes without adaptive layers and 16 + 12 + 8
// = 36 with them.
TEST(PreviewFingerprints, StackFollowsItsByteLayout) {
    quorvel_app::scene::Scene scene;
    scene.objects.push_back(model(1, box()));
    const std::uint64_t plate = pv::plate_fingerprint(scene);
    struct Case {
        const char* name;
        bool shrinkage_on;
        float x, y, z;               // percentages
        // Kept apart from the percentages, so that the expected bytes come from values written by
        // hand and not from the conversion under test.
        float fx, fy, fz;            // the factors hashed
        bool adaptive;
    };
    // A percentage becomes a factor by dividing by 100, so 50 gives 0.5. Zero, negative and NaN
    // percentages fall back to 1, and with shrinkage off the percentages are ignored altogether.
    // The 102 case is written as a float division because a rounded literal might differ in its
    // last bit, which the hash would notice.
    const Case cases[] = {
        {"shrink on", true, 50.0F, 100.0F, 102.0F, 0.5F, 1.0F, 102.0F / 100.0F, false},
        {"not above 0 is 1", true, 0.0F, -3.0F, std::nanf(""), 1.0F, 1.0F, 1.0F, false},
        {"shrink off", false, 50.0F, 80.0F, 90.0F, 1.0F, 1.0F, 1.0F, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        core_engine::plate::SliceSettings request{.slice_window = 64, .layer_height_mm = 0.05F, .samples = 3};
        request.compensation.shrinkage_on = c.shrinkage_on;
        request.compensation.shrink_x_pct = c.x;
        request.compensation.shrink_y_pct = c.y;
        request.compensation.shrink_z_pct = c.z;
        if (c.adaptive) request.adaptive = core_slicer::adaptive::AdaptiveSettings{0.01F, 0.02F, 0.1F};
        Bytes b;
        b.f32(0.05F);
        b.f32(c.fx);
        b.f32(c.fy);
        b.f32(c.fz);
        // No marker tells whether adaptive settings are present; their 12 bytes are simply there
        // or not.
        if (c.adaptive) {
            b.f32(0.01F);
            b.f32(0.02F);
            b.f32(0.1F);
        }
        // The plate goes in as its finished 64-bit fingerprint, so whatever changes the plate
        // fingerprint changes this one too.
        b.u64(plate);
        EXPECT_EQ(pv::stack_fingerprint(scene, request), b.digest());
        // Neither the window nor the samples are part of it.
        auto other = request;
        other.slice_window = 1;
        other.samples = 1;
        EXPECT_EQ(pv::stack_fingerprint(scene, other), b.digest());
    }
}

TEST(PreviewFingerprints, PlateChangesWithWhatIsPrintedOnlyAndMeshesByIdentity) {
    quorvel_app::scene::Scene scene;
    scene.plates = {"Plate 1", "Plate 2"};
    scene.objects.push_back(model(1, box()));
    scene.objects.push_back(model(2, box(), {0, 0, 0}, 1));
    const std::uint64_t before = pv::plate_fingerprint(scene);

    // Applies one edit to a fresh copy of the scene, so the edits do not add up. The copy shares
    // its meshes with the original and keeps their identities, which is why an unrelated edit can
    // leave the fingerprint equal.
    auto changed = [&](auto&& edit) {
        auto copy = scene;
        edit(copy);
        return pv::plate_fingerprint(copy) != before;
    };
    EXPECT_FALSE(changed([](auto& s) { s.objects[1].transform.translation.x = 9; }));  // another plate
    EXPECT_FALSE(changed([](auto& s) { s.objects[0].name = "renamed"; }));
    EXPECT_TRUE(changed([](auto& s) { s.objects[0].visible = false; }));
    // An equal copy of the mesh is another mesh.
    EXPECT_TRUE(changed([](auto& s) { s.objects[0].mesh = std::make_shared<const Mesh>(*s.objects[0].mesh); }));
    // 0.0 and -0.0 differ.
    EXPECT_TRUE(changed([](auto& s) { s.objects[0].transform.translation.z = -0.0F; }));
    // The same objects, but now the model of the second plate is the one hashed.
    EXPECT_TRUE(changed([](auto& s) { s.current = 1; }));
}

// ---- The layer nearest a height.

pv::Source live_source(std::vector<float> boundaries, std::uint64_t fingerprint = 0) {
    core_slicer::windows::Windows w;
    // n + 1 boundaries enclose n layers. The empty list needs its own branch, because 0 - 1 on an
    // unsigned size would wrap to a huge count. This must also run before the next line moves the
    // list away.
    const std::size_t n = boundaries.empty() ? 0 : boundaries.size() - 1;
    w.plan.boundaries = std::move(boundaries);
    // Reads the list at its new place, since the parameter has been moved from by now.
    w.plan.top = w.plan.boundaries.empty() ? 0.0F : w.plan.boundaries.back();
    w.middles.assign(n, 0.0F);
    w.window = 64;
    return pv::Source{.layer_count = n,
                      .content = pv::LiveStack{.windows = std::move(w), .solid = {}, .fingerprint = fingerprint}};
}

// Takes layer tops, where live_source takes boundaries including the bottom one: tops {5, 10}
// match boundaries {0, 5, 10}. The plate argument is the fingerprint that the refresh compares
// with the scene, so it matters just to tests that refresh with a file open.
pv::Source file_source(const std::vector<float>& tops, std::uint64_t plate = 0) {
    pv::ReadFile file{.opened = nullptr, .header = {}, .name = "part.goo", .identity = 7, .plate = plate};
    for (const float top : tops) file.header.layers.push_back({.offset = 0, .z_mm = top});
    return pv::Source{.layer_count = tops.size(), .content = std::move(file)};
}

std::vector<float> tops_of(const pv::ReadFile& file) {
    std::vector<float> out;
    for (const auto& entry : file.header.layers) out.push_back(entry.z_mm);
    return out;
}

TEST(PreviewLayerToppingNear, HalvesOverTheTopsOfBothSources) {
    // Layer tops 5, 10, 12, 14, 20 in both forms.
    const auto source_of = [](bool live) {
        return live ? live_source({0, 5, 10, 12, 14, 20}) : file_source({5, 10, 12, 14, 20});
    };
    struct Case {
        float mm;
        std::size_t layer;
    };
    // The switch from one layer to the next lies halfway between their tops. Between 5 and 10 that
    // is 7.5, which still gives layer 0, while 7.6 gives layer 1. Heights below the first top or
    // above the last one clamp to the end layers, infinity goes to the last layer and NaN to layer
    // 0.
    const Case cases[] = {
        {-1.0F, 0}, {5.0F, 0},  {7.5F, 0},  {7.6F, 1}, {12.5F, 2}, {13.0F, 2},  // 13 is a tie: the lower
        {13.1F, 3}, {20.0F, 4}, {99.0F, 4}, {std::numeric_limits<float>::infinity(), 4}, {std::nanf(""), 0},
    };
    for (const bool live : {true, false}) {
        pv::Preview p;
        p.source = source_of(live);
        for (const auto& c : cases) EXPECT_EQ(p.layer_topping_near(c.mm), c.layer) << c.mm;
    }
    // Neither a missing source nor a source without layers has a layer to name, and both answer 0.
    // Callers can't tell that from a real layer 0 without looking at the layer count.
    pv::Preview none;
    EXPECT_EQ(none.layer_topping_near(3.0F), 0U);
    none.source = live_source({});
    EXPECT_EQ(none.layer_topping_near(3.0F), 0U);
}

// ---- The outcome steps, fed by real threads.

struct World {
    bool layers = false;
    Tool tool = Tool::Select;
    st::Doc doc;
    st::View view;
    st::Tools tools;
    st::Machine machine;
    // The steps write their results through this into the World, where the tests read them. The
    // World must therefore outlive it.
    st::Parts parts() { return {layers, tool, doc, view, tools, machine}; }
    pv::Preview& preview() { return machine.preview; }
};

// A preview job whose channel a thread has fed with `outcome` (none: the thread
// ended without one) and then left.
jp::PreviewJob fed_preview(std::optional<jp::PreviewOutcome> outcome, std::uint64_t fingerprint) {
    // The sender moves into the thread and ends with it. Because the thread is joined before the
    // job is returned, the channel already holds the outcome or is closed, and a single
    // take_preview settles it without polling.
    auto [tx, rx] = quorvel_app::job::channel<jp::PreviewOutcome>();
    std::thread([tx = std::move(tx), outcome = std::move(outcome)]() mutable {
        if (outcome) (void)tx.send(std::move(*outcome));
    }).join();
    return jp::PreviewJob{.receiver = std::move(rx), .fingerprint = fingerprint};
}

// Borrows live_source to build consistent windows and copies them out. The solid is an empty
// placeholder, which is enough for tests that look at layer counts and positions.
jp::Built stack_of(std::vector<float> boundaries) {
    auto source = live_source(std::move(boundaries));
    return jp::Built{.windows = source.live()->windows, .solid = std::make_shared<const core_slicer::solid::Solid>()};
}

std::vector<float> uniform(std::size_t n, float h) {
    std::vector<float> b;
    // Gives n + 1 boundaries from 0 to n * h; for 300 layers of 0.05 the last is 15. The extra
    // condition makes zero layers an empty list instead of a lone 0. Multiplying rather than
    // adding up keeps rounding errors from growing with the index.
    for (std::size_t i = 0; i <= n && n > 0; ++i) b.push_back(static_cast<float>(i) * h);
    return b;
}

TEST(PreviewOutcome, ANewStackBecomesTheLiveSourceAndPlacesTheShownLayer) {
    struct Case {
        const char* name;
        std::size_t layers;
        std::size_t shown;
        pv::LayerRequest request;
        std::size_t expected;
    };
    // Without a request the shown layer is kept, but limited to the last layer: 25 of 10 layers
    // becomes 9. A request overrides the old position, and with zero layers the result is 0 in
    // both ways.
    const Case cases[] = {
        {"clamped to the last layer", 10, 25, pv::NoRequest{}, 9},
        {"kept when inside", 10, 4, pv::NoRequest{}, 4},
        {"no layers", 0, 25, pv::NoRequest{}, 0},
        {"top requested", 300, 4, pv::TopLayer{}, 299},
        {"top of no layers", 0, 4, pv::TopLayer{}, 0},
        // Layers of 0.05 mm: the top of layer 249 is nearest 12.5 mm.
        {"near 12.5 mm", 300, 0, pv::NearHeight{12.5F}, 249},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        auto parts = w.parts();
        auto& p = w.preview();
        // An open file comes first, so the test also proves that a landed cut replaces a source of
        // the other kind.
        p.source = file_source({1, 2, 3});
        p.shown = c.shown;
        p.request = c.request;
        p.job = fed_preview(stack_of(uniform(c.layers, 0.05F)), 0xABCD);
        // False means that no cut is running after the call, whether it succeeded, failed or was
        // never there.
        EXPECT_FALSE(steps::take_preview(parts));
        EXPECT_FALSE(p.job.has_value());
        ASSERT_TRUE(p.source && p.source->live());
        EXPECT_EQ(p.source->live()->fingerprint, 0xABCDU);
        EXPECT_EQ(p.source->layer_count, c.layers);
        EXPECT_EQ(p.layer_count, c.layers);
        EXPECT_EQ(p.shown, c.expected);
        // The request is used up by the stack it was meant for; left in place, it would move the
        // shown layer again at the next cut.
        EXPECT_EQ(p.request, pv::LayerRequest(pv::NoRequest{}));
        EXPECT_TRUE(w.machine.status.idle());
    }
}

TEST(PreviewOutcome, AFailedOrLostCutKeepsTheSourceAndShowsWhy) {
    const std::string nothing = "cannot build the layer preview: nothing visible on the plate to preview";
    struct Case {
        std::optional<jp::PreviewOutcome> outcome;
        std::string text;
    };
    // Two ways to end without a stack: the job reports an error, whose text is shown as it is, or
    // its thread ends without sending, and the fixed text for a lost preview is shown.
    const Case cases[] = {
        {jp::PreviewOutcome(std::unexpect, nothing), nothing},
        {std::nullopt, std::string(quorvel_app::job::lost::PREVIEW)},
    };
    for (const auto& c : cases) {
        World w;
        auto parts = w.parts();
        auto& p = w.preview();
        p.source = file_source({1, 2, 3});
        p.layer_count = 3;
        p.shown = 2;
        p.job = fed_preview(c.outcome, 77);
        EXPECT_FALSE(steps::take_preview(parts));
        EXPECT_FALSE(p.job.has_value());
        EXPECT_EQ(w.machine.status, Status(Status::Failed{c.text}));
        ASSERT_TRUE(p.file_open());
        EXPECT_EQ(tops_of(*p.source->file()), (std::vector<float>{1, 2, 3}));
        EXPECT_EQ(p.shown, 2U);
        // The fingerprint of the failed cut is remembered, so that the refresh can tell a repeat
        // of the same cut from a new one.
        EXPECT_EQ(p.failed_cut, std::optional<std::uint64_t>(77));
    }
}

TEST(PreviewOutcome, ARunningCutOrMeasurementKeepsItsSlotAndNoneIsNotRunning) {
    World w;
    auto parts = w.parts();
    EXPECT_FALSE(steps::take_preview(parts));
    EXPECT_FALSE(steps::take_measurement(parts));

    // The senders must stay in scope up to the end of the test. Dropping one would close its
    // channel, and the step would then report a lost thread instead of a running job.
    auto [tx, rx] = quorvel_app::job::channel<jp::PreviewOutcome>();
    w.preview().job = jp::PreviewJob{.receiver = std::move(rx), .fingerprint = 1};
    auto [mtx, mrx] = quorvel_app::job::channel<jm::MeasureOutcome>();
    w.preview().measuring.emplace(pv::Measuring{.key = {}, .job = jm::MeasureJob(std::move(mrx), {})});
    EXPECT_TRUE(steps::take_preview(parts));
    EXPECT_TRUE(steps::take_measurement(parts));
    EXPECT_TRUE(w.preview().job.has_value());
    EXPECT_TRUE(w.preview().measuring.has_value());
    EXPECT_TRUE(w.machine.status.idle());
}

TEST(MeasureOutcome, MeasuresLandWithTheirKeyAndALostThreadKeepsTheLastOne) {
    World w;
    auto parts = w.parts();
    auto& p = w.preview();
    // The two keys differ in source and settings, so the checks below can tell which measurement
    // was kept and which one failed.
    const pv::MeasureKey first{.source = 1, .settings = {.from_layer = 6, .bottom_layers = 6}, .raster = {}};
    const pv::MeasureKey second{.source = 2, .settings = {}, .raster = {}};

    // Fills the measuring slot the way fed_preview does for cuts: the thread is joined first, so
    // one take_measurement is enough. The returned flag shares its state with the one handed to
    // the job.
    const auto feed = [&](const pv::MeasureKey& key, std::optional<jm::MeasureOutcome> outcome) {
        auto [tx, rx] = quorvel_app::job::channel<jm::MeasureOutcome>();
        std::thread([tx = std::move(tx), outcome = std::move(outcome)]() mutable {
            if (outcome) (void)tx.send(std::move(*outcome));
        }).join();
        quorvel_app::job::CancelFlag flag;
        p.measuring.emplace(pv::Measuring{.key = key, .job = jm::MeasureJob(std::move(rx), flag)});
        return flag;
    };

    const auto flag = feed(first, core_analysis::stack::Measured{.from_layer = 6, .volume_mm3 = 16.0});
    EXPECT_FALSE(steps::take_measurement(parts));
    // Taking the outcome leaves the job's cancel flag raised, even though the measurement finished
    // normally. A flag handed to a job can't be used again for the next one.
    EXPECT_TRUE(flag.raised());
    EXPECT_FALSE(p.measuring.has_value());
    ASSERT_TRUE(p.measurement.has_value());
    EXPECT_EQ(p.measurement->key, first);
    EXPECT_EQ(p.measurement->measured.volume_mm3, 16.0);
    EXPECT_TRUE(w.machine.status.idle());

    (void)feed(second, std::nullopt);
    EXPECT_FALSE(steps::take_measurement(parts));
    EXPECT_FALSE(p.measuring.has_value());
    EXPECT_EQ(w.machine.status, Status(Status::Failed{"the measuring thread stopped without finishing"}));
    ASSERT_TRUE(p.measurement.has_value());
    EXPECT_EQ(p.measurement->key, first);
    // The failed key is stored beside the last good measurement, not in place of it.
    EXPECT_EQ(p.failed_measure, std::optional<pv::MeasureKey>(second));
}

// ---- The refresh, with real jobs.

printer_profiles::printer::PrinterProfile ten_mm_printer() {
    printer_profiles::printer::PrinterProfile printer;
    // 10 mm over 100 pixels makes a pixel pitch of 0.1 mm, the value the measurement's raster is
    // checked against.
    printer.display = {.width_px = 100, .height_px = 100, .width_mm = 10.0F, .height_mm = 10.0F, .grey_floor = 0};
    printer.build_volume = {.x = 10.0F, .y = 10.0F, .z = 10.0F};
    return printer;
}

// A world with a 4 × 4 × 1 mm box at (3, 3) on a 10 mm panel, 0.1 mm layers, and
// counters around the real job starts.
struct Refreshing : ::testing::Test {
    Refreshing() {
        // Id 1 is used by this box, so next_id moves on to 2 to keep later ids unique.
        w.doc.scene.objects.push_back(model(1, box()));
        w.doc.scene.next_id = 2;
        w.machine.slicing.printer = ten_mm_printer();
        set_layer_height(0.1F);
        // Counts first and then starts the real job, so a test can check how many jobs a frame
        // started as well as what they deliver. The lambdas hold the fixture's address.
        starters.cut = [this](jp::PreviewRequest request) {
            ++cuts;
            return jp::spawn(std::move(request));
        };
        starters.measure = [this](jm::MeasureRequest request) {
            ++measures;
            // Must come before the spawn, which moves the request away.
            measured.push_back(request.raster);
            return jm::spawn(std::move(request));
        };
    }

    // The height is stored in two places, and both are set together so that they can't disagree.
    void set_layer_height(float h) {
        w.machine.slicing.resin.layer_height_mm = h;
        w.machine.slicing.layer_height_mm = h;
    }
    void refresh() {
        // Built anew for each simulated frame, so changes made to the World between two calls are
        // picked up.
        auto parts = w.parts();
        steps::refresh(parts, 2, starters);
    }
    // Takes the running cut's outcome, waiting at most a minute.
    void land_cut() {
        auto parts = w.parts();
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        // The step returns true while the cut runs, so the loop ends once it has landed, failed or
        // was not there at all. A timeout returns from this helper only; the calling test goes on
        // with its next line.
        while (steps::take_preview(parts)) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the cut never landed";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    void land_measurement() {
        auto parts = w.parts();
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (steps::take_measurement(parts)) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the measurement never landed";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Computed from the scene and settings as they are at the call. Compare it with a job's
    // fingerprint before changing either, or the two will differ.
    std::uint64_t stack_now() {
        return pv::stack_fingerprint(w.doc.scene, pv::stack_request(w.machine.slicing));
    }

    World w;
    steps::Starters starters;
    int cuts = 0;
    int measures = 0;
    std::vector<core_raster::rasterizer::RasterSettings> measured;
};

TEST_F(Refreshing, AMovedModelClosesAnOpenedFileWithItsMessage) {
    // The file carries the fingerprint of the present plate, so the first refresh finds a match
    // and leaves it open.
    w.preview().source = file_source({0.1F, 0.2F}, pv::plate_fingerprint(w.doc.scene));
    w.preview().layer_count = 2;
    w.preview().shown = 1;
    refresh();
    EXPECT_TRUE(w.preview().file_open());
    EXPECT_TRUE(w.machine.status.idle());

    // One moved coordinate changes the plate fingerprint, which no longer equals the one stored
    // with the file.
    w.doc.scene.objects[0].transform.translation.x += 1.0F;
    refresh();
    EXPECT_FALSE(w.preview().source.has_value());
    EXPECT_EQ(w.preview().layer_count, 0U);
    EXPECT_EQ(w.preview().shown, 0U);
    EXPECT_EQ(w.machine.status, Status(Status::Message{"The plate changed, so the opened file was closed"}));
    EXPECT_EQ(cuts, 0);  // the Select tool with the 3D stage wants no cut
}

TEST_F(Refreshing, WithCheckALayerHeightChangeCutsWhileAMeasurementChangeOnlyMeasures) {
    w.tool = Tool::Check;
    // The first frame has no source, so it starts a cut and no measurement; there is nothing to
    // measure until the cut lands.
    refresh();
    ASSERT_EQ(cuts, 1);
    ASSERT_TRUE(w.preview().job.has_value());
    EXPECT_EQ(w.preview().job->fingerprint, stack_now());
    land_cut();
    ASSERT_TRUE(w.preview().source && w.preview().source->live());
    // The box is 1 mm high, and 1 / 0.1 gives 10 layers.
    EXPECT_EQ(w.preview().layer_count, 10U);
    EXPECT_EQ(w.preview().source->live()->fingerprint, stack_now());

    // The cut is current: the next frame measures it, on the printer's panel.
    refresh();
    EXPECT_EQ(cuts, 1);
    ASSERT_EQ(measures, 1);
    ASSERT_TRUE(w.preview().measuring.has_value());
    EXPECT_EQ(w.preview().measuring->key.source, stack_now());
    EXPECT_EQ(measured[0].pitch_x_mm, 0.1F);
    EXPECT_EQ(measured[0].width_px, 100U);
    land_measurement();
    ASSERT_TRUE(w.preview().measurement.has_value());
    EXPECT_EQ(w.preview().measurement->measured.layers.size(), 10U);
    refresh();
    EXPECT_EQ(measures, 1);  // measured already

    // A setting of the measurement only.
    w.machine.slicing.remove_islands = true;
    refresh();
    EXPECT_EQ(cuts, 1);
    EXPECT_EQ(measures, 2);
    EXPECT_TRUE(w.preview().wanted.remove_islands);
    ASSERT_TRUE(w.preview().measuring.has_value());
    EXPECT_TRUE(w.preview().measuring->key.settings.remove_islands);
    EXPECT_FALSE(w.preview().job.has_value());
    refresh();
    EXPECT_EQ(measures, 2);  // running for this key already

    // The layer height is part of the stack.
    set_layer_height(0.2F);
    // The old stack is outdated now, so the frame starts a cut and no further measurement,
    // although one is still in its slot.
    refresh();
    EXPECT_EQ(cuts, 2);
    EXPECT_EQ(measures, 2);
    // Both slots are emptied here, so the test does not end with a job still running.
    land_cut();
    land_measurement();
    // The new height gives 1 / 0.2 = 5 layers.
    EXPECT_EQ(w.preview().layer_count, 5U);
}

TEST_F(Refreshing, ASecondChangeDuringACutStartsNothingMoreUntilItLands) {
    // Showing the layers is enough to want a cut, even with the Select tool.
    w.layers = true;
    refresh();
    ASSERT_EQ(cuts, 1);
    const std::uint64_t first = w.preview().job->fingerprint;

    // Two changes follow each other while the first cut runs. They are not queued: the frame after
    // landing compares fingerprints once and starts a single cut that covers both.
    set_layer_height(0.2F);
    w.doc.scene.objects[0].transform.translation.y += 1.0F;
    refresh();
    refresh();
    EXPECT_EQ(cuts, 1);
    EXPECT_EQ(w.preview().job->fingerprint, first);

    land_cut();
    refresh();
    EXPECT_EQ(cuts, 2);
    EXPECT_EQ(w.preview().job->fingerprint, stack_now());
    land_cut();
}

TEST_F(Refreshing, AFailedCutIsNotStartedAgainUntilTheFingerprintChanges) {
    // A mesh without a triangle bakes into nothing: the job's failure.
    w.doc.scene.objects[0].mesh = std::make_shared<const Mesh>();
    // The Export tool wants a cut as well, without the layer view being on. The object still
    // counts as visible, so the job really starts and fails inside.
    w.tool = Tool::Export;
    refresh();
    ASSERT_EQ(cuts, 1);
    land_cut();
    EXPECT_EQ(w.machine.status,
              Status(Status::Failed{"cannot build the layer preview: nothing visible on the plate to preview"}));
    EXPECT_FALSE(w.preview().source.has_value());

    for (int frame = 0; frame < 3; ++frame) refresh();
    EXPECT_EQ(cuts, 1);
    EXPECT_FALSE(w.preview().job.has_value());

    // A new height gives a new stack fingerprint, which no longer matches the remembered failure.
    // The cut is tried again, although the mesh is still empty.
    set_layer_height(0.2F);
    refresh();
    EXPECT_EQ(cuts, 2);
    land_cut();
}

TEST_F(Refreshing, NoPrinterOrNothingVisibleStartsNothingAndSaysNothing) {
    struct Case {
        const char* name;
        bool printer;
        bool visible;
    };
    const Case cases[] = {{"no printer", false, true}, {"nothing visible", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        w.machine.slicing.printer = c.printer ? std::optional(ten_mm_printer()) : std::nullopt;
        w.doc.scene.objects[0].visible = c.visible;
        // The layer view and the Check tool both ask for a cut, so if none starts, the missing
        // printer or the hidden model is the reason.
        w.layers = true;
        w.tool = Tool::Check;
        refresh();
        refresh();
        EXPECT_EQ(cuts, 0);
        EXPECT_FALSE(w.preview().job.has_value());
        EXPECT_TRUE(w.machine.status.idle());
    }
    // No printer with a live stack already there: still no cut and no measurement.
    w.machine.slicing.printer.reset();
    w.doc.scene.objects[0].visible = true;
    // The fingerprint 5 is made up and does not describe the scene, so this stack counts as
    // outdated; without a printer it is still neither cut again nor measured.
    w.preview().source = live_source({0, 1, 2}, 5);
    w.preview().layer_count = 2;
    refresh();
    EXPECT_EQ(cuts, 0);
    EXPECT_EQ(measures, 0);
}

TEST_F(Refreshing, TheSwitchFollowsTheSectionBothWays) {
    w.machine.slicing.printer.reset();  // no cut gets in the way
    // Layers of 0.5 mm: tops 0.5, 1.0, ..., 20.0.
    w.preview().source = live_source(uniform(40, 0.5F));
    w.preview().layer_count = 40;
    w.view.section_mm = 12.0F;

    w.layers = true;
    refresh();
    // The top of layer i is (i + 1) * 0.5, so 12.0 mm belongs to i = 23.
    EXPECT_EQ(w.preview().shown, 23U);  // the top of layer 23 is 12.0 mm
    // The refresh remembers the switch from the last frame and acts when it differs, which is what
    // makes a flip a one-time event.
    EXPECT_TRUE(w.preview().layers_before);

    // Back to the 3D stage below the last layer: the section at the shown layer's top.
    w.preview().shown = 5;
    w.layers = false;
    refresh();
    // Layer 5 ends at 6 * 0.5 = 3.0 mm, which replaces the earlier section at 12.
    EXPECT_EQ(w.view.section_mm, std::optional<float>(3.0F));

    // Without a section the last layer; back at the last layer no section.
    w.view.section_mm.reset();
    w.layers = true;
    refresh();
    EXPECT_EQ(w.preview().shown, 39U);
    // A section set while the layers are shown does not survive: the shown layer decides on the
    // way back, and the last layer stands for the whole model.
    w.view.section_mm = 7.0F;
    w.layers = false;
    refresh();
    EXPECT_FALSE(w.view.section_mm.has_value());

    // An unchanged switch leaves the shown layer alone.
    w.preview().shown = 2;
    refresh();
    EXPECT_EQ(w.preview().shown, 2U);
}

TEST_F(Refreshing, SwitchingToLayersDuringACutRequestsTheLayerForIt) {
    w.view.section_mm = 0.45F;
    w.layers = true;
    refresh();  // no source yet: the cut starts in this frame and gets the request
    ASSERT_EQ(cuts, 1);
    // The request stays pending while the cut runs, because the layers it refers to do not exist
    // yet. Landing the cut resolves it.
    EXPECT_EQ(w.preview().request, pv::LayerRequest(pv::NearHeight{0.45F}));
    land_cut();
    EXPECT_EQ(w.preview().shown, 3U);  // tops 0.1, 0.2, ...: 0.45 lies nearer 0.4 than 0.5
    EXPECT_EQ(w.preview().request, pv::LayerRequest(pv::NoRequest{}));

    w.layers = false;
    // This frame with the switch off is needed so that turning it on again counts as a flip. It
    // also sets a section at the shown layer's top, which the next line removes to get the case
    // without one.
    refresh();
    w.view.section_mm.reset();
    // Makes the existing 10-layer stack outdated, so the flip has to place its layer in the coming
    // cut rather than in the old source.
    set_layer_height(0.2F);
    w.layers = true;
    refresh();
    ASSERT_EQ(cuts, 2);
    EXPECT_EQ(w.preview().request, pv::LayerRequest(pv::TopLayer{}));
    land_cut();
    // The last of 1 / 0.2 = 5 layers has index 4.
    EXPECT_EQ(w.preview().shown, 4U);
}

}  // namespace
