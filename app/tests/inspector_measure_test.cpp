// The Measure tool's inspector blocks: the readings worked out by hand for points and
// for faces on either side of the parallel limit, and in headless frames the mode and
// snap controls (Alt shows Free and stores nothing), the hints, and the foot that only
// finished readings get.

#include "quorvel_app/panels/inspector/measure.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "headless.hpp"
#include "quorvel_app/measure.hpp"

namespace {

namespace im = quorvel_app::panels::inspector::measure;
namespace ms = quorvel_app::measure;
namespace events = quorvel_app::platform::events;
using core_geometry::math::Vec3;
using quorvel_app::testing::Headless;
using quorvel_app::ui::access::Role;

constexpr int LEFT_ALT = 342;  // GLFW_KEY_LEFT_ALT

// Sets just the two fields that the readings are worked out from and leaves the others at their
// defaults.
ms::Plane plane(Vec3 point, Vec3 normal) {
    ms::Plane p;
    p.point = point;
    p.normal = normal;
    return p;
}

// The unit normal tilted from +Z towards +X by `degrees`.
Vec3 tilted(double degrees) {
    // The sine goes to X and the cosine to Z, so the length stays 1. At 0 degrees this is +Z
    // itself, at 90 it is +X, and beyond 90 it points downwards.
    const double r = degrees * std::numbers::pi / 180.0;
    return {static_cast<float>(std::sin(r)), 0.0F, static_cast<float>(std::cos(r))};
}

// Turns the readings into plain pairs of strings, so that a whole list, its order included, can be
// compared in one check.
std::vector<std::pair<std::string, std::string>> rows_of(const std::vector<quorvel_app::ui::widgets::layout::Reading>& rows) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& r : rows) out.emplace_back(std::string(r.label), r.value);
    return out;
}

using Rows = std::vector<std::pair<std::string, std::string>>;

TEST(InspectorMeasureReadings, PointsGiveTheDistanceAndTheSignedLegs) {
    // A 3-4-5 triangle: sqrt(9 + 16) = 5. The distance has no sign, while the legs keep theirs.
    EXPECT_EQ(rows_of(im::point_readings({0, 0, 0}, {3, -4, 0})),
              (Rows{{"Distance", "5.00 mm"}, {"dX", "3.00 mm"}, {"dY", "-4.00 mm"}, {"dZ", "0.00 mm"}}));
    // Second minus first: swapping the picks turns the legs' signs.
    EXPECT_EQ(rows_of(im::point_readings({3, -4, 0}, {0, 0, 0})),
              (Rows{{"Distance", "5.00 mm"}, {"dX", "-3.00 mm"}, {"dY", "4.00 mm"}, {"dZ", "0.00 mm"}}));
}

TEST(InspectorMeasureReadings, FacesWithinOneDegreeGetAGapOtherwiseTheDistanceBetweenCentres) {
    // The second centre lies 4 above the first plane and 3 along it: 5 apart.
    const ms::Plane first = plane({0, 0, 0}, {0, 0, 1});
    struct Case {
        Vec3 normal;
        bool parallel;
        Rows rows;
    };
    // 0.9° and 1.1° lie on either side of the limit. Angles are folded into 0 to 90: a normal
    // tilted by 150° gives 30°, and an opposite one gives 0°. Parallel faces list the gap first,
    // the others the angle and then the distance between centres.
    const Case cases[] = {
        {tilted(0.9), true, {{"Gap", "4.00 mm"}, {"Angle", "0.9°"}}},
        {tilted(1.1), false, {{"Angle", "1.1°"}, {"Between centres", "5.00 mm"}}},
        // Faces that face each other are parallel: the lines of the normals count.
        {{0, 0, -1}, true, {{"Gap", "4.00 mm"}, {"Angle", "0.0°"}}},
        {tilted(180 - 30), false, {{"Angle", "30.0°"}, {"Between centres", "5.00 mm"}}},
        {{1, 0, 0}, false, {{"Angle", "90.0°"}, {"Between centres", "5.00 mm"}}},
    };
    for (const Case& c : cases) {
        const im::PlaneReadings r = im::plane_readings(first, plane({3, 0, 4}, c.normal));
        EXPECT_EQ(r.parallel, c.parallel) << c.rows[0].second;
        EXPECT_EQ(rows_of(r.rows), c.rows);
    }
    // The gap is taken along the first plane's normal, whichever side the second is on.
    const im::PlaneReadings below = im::plane_readings(first, plane({3, 0, -4}, {0, 0, 1}));
    EXPECT_EQ(rows_of(below.rows), (Rows{{"Gap", "4.00 mm"}, {"Angle", "0.0°"}}));
}

// Draws the inspector block on a Measure state that the test owns. Tests can set picks directly
// before a run, or click and then read from the state what was stored.
class InspectorMeasureFrames : public ::testing::Test {
protected:
    InspectorMeasureFrames() : h(Headless::Options{.width = 320, .height = 800}) {}
    // Draws two frames unless told otherwise, so what the first one changes in the state is on
    // screen in the second.
    void run(int n = 2) {
        for (int i = 0; i < n; ++i) h.frame([this] { im::ui(state); });
    }
    bool shows(Role role, const std::string& label) const { return h.find(role, label) != nullptr; }
    // False both for a segment that is not chosen and for one that is not drawn at all, so only a
    // true result says something certain.
    bool selected(const std::string& segment) const {
        const auto* n = h.find(Role::RadioButton, segment);
        return n != nullptr && n->selected;
    }
    // Sends a single event. The key then counts as held through later frames and clicks until a
    // release is sent.
    void alt(bool down) {
        h.push(events::Key{.key = LEFT_ALT, .action = down ? events::Action::Press : events::Action::Release});
    }
    // A reading is drawn as two labels, its name and then its value; this returns the value, or
    // nothing when the name is not shown.
    std::optional<std::string> reading(const std::string& label) const { return h.label_after(label); }
    // Looks in the texts that belong to buttons, unlike shows with Role::Label, so a prompt found
    // here need not exist as a label.
    bool described(const std::string& text) const { return h.button_mentions(text); }

    ms::Measure state;
    Headless h;
};

TEST_F(InspectorMeasureFrames, PlanesModeShowsOnlyTheModeControl) {
    run();
    // A fresh state measures points and snaps to edges, which is why the snap segments and the
    // text about edges are there before any click.
    EXPECT_TRUE(shows(Role::RadioButton, "Corner"));
    EXPECT_TRUE(shows(Role::CheckBox, "Show dX, dY, dZ in the view"));
    EXPECT_TRUE(described("The nearest edge where the surface turns catches a click."));

    ASSERT_TRUE(h.click(Role::RadioButton, "Planes"));
    run();
    // The click writes into the caller's state; the selected segment checked next is drawn from
    // it.
    EXPECT_TRUE(state.planes);
    EXPECT_TRUE(selected("Planes"));
    EXPECT_TRUE(shows(Role::RadioButton, "Points"));
    // Snapping and the three legs belong to points alone, so in this mode their controls are
    // absent, not just disabled.
    for (const char* gone : {"Corner", "Edge", "Free"}) EXPECT_FALSE(shows(Role::RadioButton, gone)) << gone;
    EXPECT_FALSE(shows(Role::Label, "Snap to"));
    EXPECT_FALSE(shows(Role::CheckBox, "Show dX, dY, dZ in the view"));
    EXPECT_FALSE(shows(Role::Label, "Hold Alt to measure freely."));
    EXPECT_TRUE(described("Click two flat faces on a model."));
}

TEST_F(InspectorMeasureFrames, AltShowsFreeAndAClickMeanwhileStoresNothing) {
    run();
    EXPECT_TRUE(selected("Edge"));
    alt(true);
    run();
    EXPECT_TRUE(selected("Free"));
    EXPECT_TRUE(shows(Role::Label, "Free while Alt is held."));
    EXPECT_TRUE(described("Exactly where the click lands."));

    ASSERT_TRUE(h.click(Role::RadioButton, "Corner"));
    run();
    // Still the value from before the key was pressed: Alt overrides what is shown without
    // touching the stored choice.
    EXPECT_EQ(state.snap, ms::SNAP_EDGE) << "a click with Alt held is not stored";
    EXPECT_TRUE(selected("Free"));

    alt(false);
    run();
    EXPECT_TRUE(selected("Edge")) << "the stored choice shows again on release";
    // The same click as before, now without Alt, is stored. This proves that the key was what held
    // it back earlier.
    ASSERT_TRUE(h.click(Role::RadioButton, "Corner"));
    run();
    EXPECT_EQ(state.snap, ms::SNAP_CORNER);
}

TEST_F(InspectorMeasureFrames, TheHintFollowsAltAndTheStoredSnap) {
    struct Case {
        std::uint8_t snap;
        bool alt;
        const char* hint;  // none when null
    };
    // Alt wins over whichever snap is stored. Without it, the advice to hold Alt is pointless when
    // the stored snap is already free, so that case shows no hint.
    const Case cases[] = {
        {ms::SNAP_EDGE, false, "Hold Alt to measure freely."},
        {ms::SNAP_CORNER, false, "Hold Alt to measure freely."},
        {ms::SNAP_FREE, false, nullptr},
        {ms::SNAP_FREE, true, "Free while Alt is held."},
        {ms::SNAP_CORNER, true, "Free while Alt is held."},
    };
    for (const Case& c : cases) {
        state.snap = c.snap;
        // Sent for each case because a key held in one case would otherwise stay down in the next.
        alt(c.alt);
        run(3);
        const bool hold = shows(Role::Label, "Hold Alt to measure freely.");
        const bool held = shows(Role::Label, "Free while Alt is held.");
        // A null hint matches neither sentence, so both labels must then be absent.
        const std::string hint = c.hint != nullptr ? c.hint : "";
        EXPECT_EQ(hold, hint == "Hold Alt to measure freely.") << int(c.snap) << c.alt;
        EXPECT_EQ(held, hint == "Free while Alt is held.") << int(c.snap) << c.alt;
    }
}

TEST_F(InspectorMeasureFrames, OnlyFinishedReadingsGetTheClearFoot) {
    struct Case {
        const char* what;
        // A plain function pointer is enough, since the lambdas of the table capture nothing.
        void (*set)(ms::Measure&);
        bool finished;
        const char* prompt;
    };
    const Case cases[] = {
        {"no point", [](ms::Measure&) {}, false, "Click two points on a model."},
        {"one point", [](ms::Measure& m) { m.first_point = Vec3{1, 1, 1}; }, false, "Click the second point."},
        {"two points",
         [](ms::Measure& m) {
             m.first_point = Vec3{0, 0, 0};
             m.second_point = Vec3{3, -4, 0};
         },
         true, nullptr},
        {"one face",
         [](ms::Measure& m) {
             m.planes = true;
             m.first_plane = plane({0, 0, 0}, {0, 0, 1});
         },
         false, "Click the second flat face."},
        {"two faces",
         [](ms::Measure& m) {
             m.planes = true;
             m.first_plane = plane({0, 0, 0}, {0, 0, 1});
             m.second_plane = plane({3, 0, 4}, tilted(1.1));
         },
         true, nullptr},
    };
    for (const Case& c : cases) {
        // Starts each case from a fresh state, so no pick or mode carries over. The last case's
        // state is kept on purpose for the checks after the loop.
        state = ms::Measure{};
        c.set(state);
        run();
        // The Esc note and the Clear button come and go together. A single pick does not bring
        // them up; it only changes the prompt to ask for the second one.
        EXPECT_EQ(shows(Role::Label, "Esc clears."), c.finished) << c.what;
        EXPECT_EQ(shows(Role::Button, "Clear"), c.finished) << c.what;
        if (c.prompt != nullptr) {
            EXPECT_TRUE(described(c.prompt)) << c.what;
        }
    }

    // The faces of the last case are 1.1° apart: no gap, and the note says why.
    EXPECT_EQ(reading("Angle"), "1.1°");
    EXPECT_EQ(reading("Between centres"), "5.00 mm");
    EXPECT_FALSE(reading("Gap").has_value());
    EXPECT_TRUE(described("Not parallel, so there is no one gap between them."));

    ASSERT_TRUE(h.click(Role::Button, "Clear"));
    run();
    // Both picks are gone, but the mode stays, so the prompt returns to the first step for faces
    // and not to the one for points.
    EXPECT_FALSE(state.has_pick());
    EXPECT_TRUE(state.planes) << "clearing keeps the mode";
    EXPECT_FALSE(shows(Role::Button, "Clear"));
    EXPECT_TRUE(described("Click two flat faces on a model."));
}

TEST_F(InspectorMeasureFrames, PointReadingsShowInTheBlock) {
    // The same points as in the test of the pure calls, so the block must show the same four
    // values, signs included.
    state.first_point = Vec3{0, 0, 0};
    state.second_point = Vec3{3, -4, 0};
    run();
    EXPECT_EQ(reading("Distance"), "5.00 mm");
    EXPECT_EQ(reading("dX"), "3.00 mm");
    EXPECT_EQ(reading("dY"), "-4.00 mm");
    EXPECT_EQ(reading("dZ"), "0.00 mm");
}

}  // namespace
