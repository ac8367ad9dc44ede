// The support profile's field groups: the ordering of the diameters, the thresholds of
// the "back to" buttons, the catalogue's saved profile by name, and the rows each
// group shows in headless frames.

#include "quorvel_app/panels/support_fields.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "headless.hpp"

namespace {

namespace sf = quorvel_app::panels::support_fields;
namespace support = printer_profiles::support;
using quorvel_app::testing::Headless;
using quorvel_app::ui::access::Role;
using support::SupportProfile;

// Each case starts again from the medium profile and changes one diameter, so a clamp left over
// from an earlier case cannot hide a fault. A wide pillar of 3.0 pulls the trunk cap and the flare
// up to 3.0, while a thin one of 0.3 pulls the small pillars down and leaves the wider parts
// alone.
TEST(SupportFields, DiametersAreKeptInOrder) {
    SupportProfile p = SupportProfile::medium();
    p.middle.diameter_mm = 3.0F;
    sf::keep_in_order(p);
    EXPECT_FLOAT_EQ(p.branching.max_trunk_diameter_mm, 3.0F);
    EXPECT_FLOAT_EQ(p.bottom.lower_diameter_mm, 3.0F);
    EXPECT_FLOAT_EQ(p.bottom.platform_diameter_mm, 7.0F) << "the pad was wide enough already";

    p = SupportProfile::medium();
    p.middle.diameter_mm = 0.3F;
    sf::keep_in_order(p);
    EXPECT_FLOAT_EQ(p.small_pillar.diameter_mm, 0.3F) << "small pillars narrowed to the pillar";
    EXPECT_FLOAT_EQ(p.branching.max_trunk_diameter_mm, SupportProfile::medium().branching.max_trunk_diameter_mm);
    EXPECT_FLOAT_EQ(p.bottom.lower_diameter_mm, SupportProfile::medium().bottom.lower_diameter_mm);

    p = SupportProfile::medium();
    p.bottom.platform_diameter_mm = 1.0F;
    sf::keep_in_order(p);
    // Medium's trunk cap is 2.0, so the 2.2 expected here comes from the flare; the pad may not
    // end up narrower than either.
    EXPECT_FLOAT_EQ(p.bottom.platform_diameter_mm, 2.2F) << "back to the larger of the flare and the trunk cap";

    // A NaN pillar does not spread into the fields ordered against it.
    p = SupportProfile::medium();
    // Comparisons with NaN are false, so a min or max written with its operands the wrong way
    // round would hand the NaN on. The three checks expect medium's own values.
    p.middle.diameter_mm = std::numeric_limits<float>::quiet_NaN();
    sf::keep_in_order(p);
    EXPECT_FLOAT_EQ(p.branching.max_trunk_diameter_mm, 2.0F);
    EXPECT_FLOAT_EQ(p.bottom.platform_diameter_mm, 7.0F);
    EXPECT_FLOAT_EQ(p.small_pillar.diameter_mm, 0.4F);
}

TEST(SupportFields, SavedAsTakesTheSmallestIdOfTheName) {
    printer_profiles::catalogue::Catalogue c;
    SupportProfile a = SupportProfile::medium();
    a.name = "Fine";
    SupportProfile b = a;
    b.density = 2.0F;
    // The larger id goes in first and the two profiles differ in density, so neither insertion
    // order nor equal values can stand in for the comparison of ids.
    c.supports["zeta"] = {.id = "zeta", .value = a, .source = {}};
    c.supports["alpha"] = {.id = "alpha", .value = b, .source = {}};
    const auto* found = sf::saved_as(c, "Fine");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->id, "alpha");
    EXPECT_EQ(sf::saved_as(c, "fine"), nullptr) << "names match byte for byte";
}

class SupportFieldRows : public ::testing::Test {
protected:
    SupportFieldRows() : h(Headless::Options{.width = 400, .height = 900}) {}
    void draw(sf::Group group) {
        // The group is captured by value, so the callback does not depend on this call's
        // parameter. EndChild must run whatever BeginChild returns, as ImGui requires, so the
        // result is not tested.
        h.frame([this, group] {
            ImGui::SetCursorScreenPos(ImVec2(20, 20));
            ImGui::BeginChild("##fields", ImVec2(320, 860));
            sf::show(group, profile, saved ? &*saved : nullptr);
            ImGui::EndChild();
        });
    }
    [[nodiscard]] std::size_t backs() const {
        std::size_t n = 0;
        // Searching backwards from position 0 can match just at the start of the label, which
        // makes this a prefix test. A label with the phrase further in is not counted.
        for (const auto& node : h.tree().nodes()) n += node.label.rfind("Back to ", 0) == 0 ? 1 : 0;
        return n;
    }
    Headless h;
    SupportProfile profile = SupportProfile::medium();
    // While this is empty, draw passes a null pointer and the rows have nothing to go back to.
    std::optional<SupportProfile> saved;
};

TEST_F(SupportFieldRows, BackButtonsShowFromTheirThresholdAndSetTheSavedValue) {
    profile.tip.contact_diameter_mm = 0.45F;
    draw(sf::Group::Tip);
    EXPECT_EQ(backs(), 0U) << "no saved profile, no way back";
    ASSERT_NE(h.find(Role::ValueField, "Contact"), nullptr);

    saved = SupportProfile::medium();
    profile.tip.contact_diameter_mm = 0.404F;
    draw(sf::Group::Tip);
    EXPECT_EQ(backs(), 0U) << "0.004 mm is under the threshold";
    // The difference is now 0.01 mm, against 0.004 mm before, so the threshold lies between the
    // two.
    profile.tip.contact_diameter_mm = 0.41F;
    draw(sf::Group::Tip);
    ASSERT_EQ(backs(), 1U);
    // No draw stands between the click and the check, so the click has to take effect by itself.
    ASSERT_TRUE(h.click(Role::Button, "Back to 0.40 mm"));
    EXPECT_FLOAT_EQ(profile.tip.contact_diameter_mm, 0.4F);

    profile.branching.max_angle_deg = 52.3F;
    draw(sf::Group::Branching);
    ASSERT_TRUE(h.click(Role::Button, "Back to 45 deg"));
    // The comparison is exact because the button must copy the saved number, not step towards it
    // or parse its rounded label.
    EXPECT_EQ(profile.branching.max_angle_deg, 45.0F) << "exactly the saved angle";

    // The overhang's threshold is half a degree.
    profile.max_overhang_deg = 45.4F;
    draw(sf::Group::Lift);
    EXPECT_EQ(backs(), 0U);
    profile.max_overhang_deg = 46.0F;
    draw(sf::Group::Lift);
    EXPECT_EQ(backs(), 1U);
}

TEST_F(SupportFieldRows, SwitchesShowAndHideTheirRows) {
    profile.raft.enabled = true;
    profile.raft.style = support::RaftStyle::Connected;
    draw(sf::Group::Raft);
    EXPECT_EQ(h.find(Role::RadioButton, "Hull"), nullptr) << "a connected raft has no outline choice";
    ASSERT_TRUE(h.click(Role::RadioButton, "Grid"));
    EXPECT_EQ(profile.raft.style, support::RaftStyle::Grid);
    // A second draw is needed for the lookups to see rows built from the Grid style.
    draw(sf::Group::Raft);
    EXPECT_NE(h.find(Role::RadioButton, "Hull"), nullptr);
    EXPECT_NE(h.find(Role::ValueField, "Wall slope"), nullptr);

    profile.land_on_model = false;
    profile.small_pillar.enabled = true;
    // Small pillars stay enabled but hidden, because their rows also depend on landing on the
    // model. Turning that back on must bring them back without a second switch.
    draw(sf::Group::Pillars);
    EXPECT_EQ(h.find(Role::CheckBox, "Thin these down"), nullptr);
    EXPECT_TRUE(profile.small_pillar.enabled) << "the profile keeps them";
    profile.land_on_model = true;
    draw(sf::Group::Pillars);
    EXPECT_NE(h.find(Role::CheckBox, "Thin these down"), nullptr);
    EXPECT_NE(h.find(Role::ValueField, "Max length"), nullptr);

    profile.branching.enabled = false;
    draw(sf::Group::Branching);
    EXPECT_NE(h.find(Role::Label, "Every tip stands on a column of its own."), nullptr);
    EXPECT_EQ(h.find(Role::ValueField, "Branch angle"), nullptr);
}

TEST_F(SupportFieldRows, AGroupKeepsTheDiametersInOrderOnTheFrameItIsDrawn) {
    profile.middle.diameter_mm = 3.0F;
    // Body edits neither of the fields checked below. One draw without input must still widen
    // both, so the order does not wait for a click or for their own group.
    draw(sf::Group::Body);
    EXPECT_FLOAT_EQ(profile.branching.max_trunk_diameter_mm, 3.0F);
    EXPECT_FLOAT_EQ(profile.bottom.lower_diameter_mm, 3.0F);
}

}  // namespace
