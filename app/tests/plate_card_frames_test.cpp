// The plate card in headless frames: the plate's heading and rows, the shown layer's
// heading, stage and rows, the tally kept in the kit's memory across frames, and the
// broken-model reminder drawn only when nothing else stops the slice.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app_state.hpp"
#include "headless.hpp"
#include "model_files.hpp"
#include "quorvel_app/panels/plate_summary.hpp"
#include "quorvel_app/panels/scene_panel.hpp"
#include "quorvel_app/panels/slice.hpp"
#include "quorvel_app/ui/memory.hpp"

namespace {

namespace summary = quorvel_app::panels::plate_summary;
namespace slice = quorvel_app::panels::slice;
using quorvel_app::testing::AppState;
using quorvel_app::testing::Headless;
using quorvel_app::ui::access::Role;

// Each test starts with its own headless context and application state. A test changes app, calls
// draw(), then reads the tree of the frame just drawn, so a change shows up only after another
// draw(). app is declared after h and is therefore destroyed before it.
class PlateCardFrames : public ::testing::Test {
protected:
    void draw() {
        h.frame([this] {
            auto w = app.window();
            quorvel_app::panels::scene_panel::this_plate(w);
        });
    }
    [[nodiscard]] bool has_label(std::string_view text) const { return h.find(Role::Label, text) != nullptr; }
    // Collects the label of each node whatever its role, in tree order and with repeats kept. The
    // strings are copies, so a list taken from one frame can be compared with later ones.
    [[nodiscard]] std::vector<std::string> labels() const {
        std::vector<std::string> out;
        for (const auto& node : h.tree().nodes()) out.push_back(node.label);
        return out;
    }

    Headless h{Headless::Options{.width = 320, .height = 600}};
    AppState app;
};

TEST_F(PlateCardFrames, PlateModeReadsThePlate) {
    // Two separate 20 mm cubes: 2 × 8 vertices, 2 × 12 triangles and 2 × 8000 mm3 = 16 ml. The 20
    // mm height over 400 layers means 0.05 mm a layer.
    quorvel_app::testing::add_box(app.doc.scene, {0, 0, 0}, {20, 20, 20});
    quorvel_app::testing::add_box(app.doc.scene, {30, 0, 0}, {50, 20, 20});
    draw();
    const auto* heading = h.find(Role::Label, "This plate");
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(h.label_after("Height"), "20.0 mm");
    EXPECT_EQ(h.label_after("Layers"), "400");
    EXPECT_EQ(h.label_after("Vertices"), "16");
    EXPECT_EQ(h.label_after("Triangles"), "24");
    EXPECT_EQ(h.label_after("Model/supports"), "16.00/0.00 ml");
    const auto* height = h.find(Role::Label, "Height");
    ASSERT_NE(height, nullptr);
    // y grows downwards, so a larger y is lower on the card.
    EXPECT_GT(height->y, heading->y) << "the rows under the heading";
    EXPECT_FALSE(has_label("Z height"));
    EXPECT_FALSE(has_label("Volume")) << "the plate card shows no print rows for the plate";
}

TEST_F(PlateCardFrames, LayerModeReadsTheShownLayer) {
    auto& resin = app.machine.slicing.resin;
    // With 4 bottom and 2 transition layers, indices 0 to 3 are the bottom block, 4 and 5 the
    // transition, and 6 onwards the body. The cases take the first index of each stage; k counts
    // from 0 and the heading from 1.
    resin.bottom_layers = 4;
    resin.transition_layers = 2;
    resin.bottom_exposure_s = 30;
    resin.exposure_s = 2.5F;
    struct Case {
        std::size_t k;
        const char* heading;
        const char* stage;
    };
    const Case cases[] = {{0, "Layer 1", "bottom block"}, {4, "Layer 5", "transition"}, {6, "Layer 7", "body"}};
    for (const Case& c : cases) {
        quorvel_app::testing::open_layers(app.layers, app.machine.preview, 8, c.k);
        draw();
        EXPECT_TRUE(has_label(c.heading)) << c.heading;
        EXPECT_TRUE(has_label(c.stage)) << c.heading;
        EXPECT_FALSE(has_label("This plate")) << c.heading;
        // The height is that of the layer's top, hence k + 1: index 0 reads 0.050 mm and index 6
        // reads 0.350 mm.
        EXPECT_EQ(h.label_after("Z height"), fmt::format("{:.3f} mm", 0.05F * static_cast<float>(c.k + 1)));
        // The resin set above would give 30 s or 2.5 s here, so 0.00 s shows that the row doesn't
        // come from the resin settings.
        EXPECT_EQ(h.label_after("Exposure"), "0.00 s") << "the file's own entry";
        EXPECT_EQ(h.label_after("Cured area"), "0 mm2");
        EXPECT_FALSE(has_label("Volume")) << "an opened file has no print rows";
    }

    // The layer switch off: the plate again.
    app.layers = false;
    // The preview is still loaded, so the switch alone decides which card is drawn.
    draw();
    EXPECT_TRUE(has_label("This plate"));
    EXPECT_FALSE(has_label("Z height"));
}

TEST_F(PlateCardFrames, TallyKeptInTheKitsMemoryBetweenFrames) {
    const auto id = quorvel_app::testing::add_box(app.doc.scene, {0, 0, 0}, {20, 20, 20});
    auto& model = *app.doc.scene.find(id);
    // Looks the slot up again on each call and gives 0 while none is stored, so no pointer is held
    // across frames.
    const auto counts = [] {
        const auto* slot = quorvel_app::ui::memory::get<summary::Slot>(summary::tally_id());
        return slot == nullptr ? 0U : slot->counts;
    };
    draw();
    // A second frame with nothing changed must reuse the tally, leaving the count at 1.
    draw();
    EXPECT_EQ(counts(), 1U);
    model.transform.translation = {40, 10, 0};
    draw();
    EXPECT_EQ(counts(), 1U) << "a move keeps the tally";
    // Doubling the height of the 8 ml cube gives 16 ml, so the tally has to be taken again.
    model.transform.scale = {1, 1, 2};
    draw();
    EXPECT_EQ(counts(), 2U);
    EXPECT_EQ(h.label_after("Model/supports"), "16.00/0.00 ml");
}

TEST_F(PlateCardFrames, ReminderOnlyWhenNothingStopsTheSlice) {
    for (int i = 0; i < 2; ++i) {
        const auto id = quorvel_app::testing::add_box(app.doc.scene, {30.0F * i, 0, 0}, {30.0F * i + 20, 20, 20});
        // Marks the model as broken through its diagnostics alone; the mesh stays a closed box.
        app.doc.scene.find(id)->summary.diagnostics.boundary_edges = 3;
    }
    // What the reminder draws by itself.
    h.frame([this] { slice::broken_reminder(app.doc.scene); });
    // Taken from a frame holding only the reminder, so the test follows its wording without
    // spelling it out.
    const std::vector<std::string> reminder = labels();

    // No printer: the readiness rule gives a reason and the reminder stays away.
    ASSERT_TRUE(slice::refusal(app.doc.scene, app.machine.slicing));
    draw();
    const std::vector<std::string> refused = labels();
    for (const auto& line : reminder) {
        EXPECT_EQ(std::count(refused.begin(), refused.end(), line), 0) << line;
    }

    // Ready to slice: the reminder's lines are in the card.
    app.machine.slicing.printer = printer_profiles::printer::PrinterProfile{};
    // The assertion below confirms that the printer and the resin choice together lift the
    // refusal, so a failure there points to this setup and not to the card.
    app.machine.slicing.resin_chosen = true;
    ASSERT_FALSE(slice::refusal(app.doc.scene, app.machine.slicing));
    draw();
    const std::vector<std::string> ready = labels();
    for (const auto& line : reminder) {
        EXPECT_NE(std::count(ready.begin(), ready.end(), line), 0) << line;
    }
    // The reminder is added to the plate's card and doesn't replace it.
    EXPECT_TRUE(has_label("This plate"));
}

}  // namespace
