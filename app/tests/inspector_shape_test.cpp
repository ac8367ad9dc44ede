// The Shape tool's profile row and part block in headless frames over a real catalogue
// (the compiled-in support profiles with a temporary user store): the matched profile,
// the "(edited)" mark, both saves and their failure, the way into the settings window,
// whose profile an edit lands on while models are picked, the remembered part and
// view, and where raft edits go.

#include "quorvel_app/panels/inspector/shape.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app_state.hpp"
#include "headless.hpp"
#include "model_files.hpp"
#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
namespace shape = quorvel_app::panels::inspector::shape;
namespace scene = quorvel_app::scene;
using printer_profiles::catalogue::Catalogue;
using printer_profiles::support::Raft;
using printer_profiles::support::SupportProfile;
using quorvel_app::testing::AppState;
using quorvel_app::testing::Headless;
using quorvel_app::testing::add_box;
using quorvel_app::ui::access::Role;

class ShapeFrames : public ::testing::Test {
protected:
    ShapeFrames() {
        auto bundled = Catalogue::bundled();
        EXPECT_TRUE(bundled.has_value());
        app.machine.slicing.catalogue = std::move(*bundled);
        EXPECT_TRUE(app.machine.slicing.catalogue.overlay(store()).has_value());
    }
    fs::path store() const { return folder.path() / "profiles"; }

    // Frames of the Shape tool (or of the Supports and Paint tools' profile row).
    void shape(int n = 2) {
        for (int i = 0; i < n; ++i) h.frame([this] {
                auto w = app.window();
                shape::ui(w);
            });
    }
    void row_only(int n = 2) {
        for (int i = 0; i < n; ++i) h.frame([this] {
                auto w = app.window();
                shape::profile_section(w);
            });
    }
    bool enabled(const char* label) const {
        const auto* node = h.find(Role::Button, label);
        EXPECT_NE(node, nullptr) << label;
        return node != nullptr && node->enabled;
    }
    bool shows(Role role, const std::string& label) const { return h.find(role, label) != nullptr; }
    // The label of the profile list's face.
    std::string face() const {
        for (const auto& node : h.tree().nodes()) {
            if (node.role == Role::ComboBox) return node.label;
        }
        return "";
    }
    // Opens the profile list and answers its rows (name, shown as selected).
    std::vector<std::pair<std::string, bool>> list() {
        EXPECT_TRUE(h.click(Role::ComboBox, face()));
        h.frame();
        std::vector<std::pair<std::string, bool>> rows;
        for (const auto& node : h.tree().nodes()) {
            if (node.role == Role::SelectableLabel) rows.emplace_back(node.label, node.selected);
        }
        return rows;
    }
    SupportProfile& profile() { return app.tools.supports.profile; }
    scene::SceneObject& model(scene::ObjectId id) { return *app.doc.scene.find(id); }

    quorvel_app::testing::TempFolder folder;
    AppState app;
    // Tall enough for the whole section.
    Headless h{Headless::Options{.width = 420, .height = 1600}};
};

TEST_F(ShapeFrames, ACatalogueProfileReadsItsNameAndCannotBeSaved) {
    shape();
    EXPECT_EQ(face(), "Medium");
    EXPECT_FALSE(enabled("Save"));
    EXPECT_FALSE(enabled("Save as new"));
    EXPECT_TRUE(shows(Role::Button, "Edit support profiles"));
    const auto rows = list();
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[0], (std::pair<std::string, bool>{"Heavy", false}));
    EXPECT_EQ(rows[1], (std::pair<std::string, bool>{"Light", false}));
    EXPECT_EQ(rows[2], (std::pair<std::string, bool>{"Medium", true}));
}

TEST_F(ShapeFrames, AnyChangeIsEditedAndSaveNeedsAProfileOfThatName) {
    profile().density = 2.5F;
    shape();
    EXPECT_EQ(face(), "Medium (edited)");
    EXPECT_TRUE(enabled("Save"));
    EXPECT_TRUE(enabled("Save as new"));
    for (const auto& [name, selected] : list()) EXPECT_FALSE(selected) << name;

    profile().name = "Mine";
    shape();
    EXPECT_EQ(face(), "Mine (edited)");
    EXPECT_FALSE(enabled("Save")) << "no saved profile bears the name";
    EXPECT_TRUE(enabled("Save as new"));
}

TEST_F(ShapeFrames, SaveWritesOverTheProfileOfTheSameName) {
    profile().density = 2.5F;
    shape();
    ASSERT_TRUE(h.click(Role::Button, "Save"));
    shape();
    EXPECT_EQ(app.machine.status.text(), "Saved the support profile");
    const auto& entry = app.machine.slicing.catalogue.supports.at("medium");
    EXPECT_TRUE(entry.is_user());
    EXPECT_FLOAT_EQ(entry.value.density, 2.5F);
    EXPECT_TRUE(fs::exists(store() / "supports" / "medium.toml")) << "written to the user's store";
    EXPECT_EQ(face(), "Medium") << "the numbers on show are the saved profile now";
    EXPECT_FALSE(enabled("Save"));
}

TEST_F(ShapeFrames, SaveAsNewKeepsTheNameUnderAFreshIdAndOpensTheSettings) {
    auto& settings = app.machine.settings;
    profile().density = 2.5F;
    shape();
    ASSERT_TRUE(h.click(Role::Button, "Save as new"));
    shape();
    const auto& supports = app.machine.slicing.catalogue.supports;
    ASSERT_EQ(supports.size(), 4U);
    ASSERT_TRUE(supports.contains("medium-2"));
    EXPECT_EQ(supports.at("medium-2").value.name, "Medium");
    EXPECT_FLOAT_EQ(supports.at("medium").value.density, SupportProfile::medium().density) << "the old one stays";
    EXPECT_TRUE(settings.settings_open);
    EXPECT_TRUE(settings.support_form_open);
    EXPECT_EQ(settings.settings_page, quorvel_app::settings::SettingsPage::Supports);
    ASSERT_TRUE(settings.support_draft.has_value());
    EXPECT_EQ(settings.support_draft->id, "medium-2");
    EXPECT_EQ(face(), "Medium");

    // A renamed profile goes under an id made from its new name.
    profile().name = "Fine Detail";
    shape();
    ASSERT_TRUE(h.click(Role::Button, "Save as new"));
    shape();
    EXPECT_TRUE(supports.contains("fine-detail"));
    EXPECT_EQ(settings.support_draft->id, "fine-detail");
}

TEST_F(ShapeFrames, EqualProfilesSelectAndOpenTheSmallerId) {
    auto& catalogue = app.machine.slicing.catalogue;
    ASSERT_TRUE(catalogue.save_support("a-copy", SupportProfile::medium()).has_value());
    shape();
    EXPECT_EQ(face(), "Medium");
    ASSERT_TRUE(h.click(Role::Button, "Edit support profiles"));
    shape();
    ASSERT_TRUE(app.machine.settings.support_draft.has_value());
    EXPECT_EQ(app.machine.settings.support_draft->id, "a-copy");
    const auto rows = list();
    ASSERT_EQ(rows.size(), 4U);
    EXPECT_EQ(rows[0], (std::pair<std::string, bool>{"Medium", true})) << "a-copy";
    EXPECT_EQ(rows[3], (std::pair<std::string, bool>{"Medium", false})) << "medium";
}

TEST_F(ShapeFrames, ChoosingTheProfileOnShowStillTakesItUp) {
    // Taking up a profile of the shown name drops the picked models' own profiles for
    // the group: the mark that the choice went through.
    const auto id = add_box(app.doc.scene, {0, 0, 0}, {10, 10, 10});
    SupportProfile own = SupportProfile::medium();
    own.density = 3.0F;
    model(id).own.supports[0] = own;
    app.doc.scene.selection = {id};
    shape();
    EXPECT_EQ(face(), "Medium (edited)") << "the picked model's numbers are on show";
    list();
    ASSERT_TRUE(h.click(Role::SelectableLabel, "Medium"));
    shape();
    EXPECT_FALSE(model(id).own.supports.contains(0));
    EXPECT_EQ(face(), "Medium");
}

TEST_F(ShapeFrames, AnEditWithModelsPickedChangesOnlyTheirOwnProfiles) {
    const auto a = add_box(app.doc.scene, {0, 0, 0}, {10, 10, 10});
    const auto b = add_box(app.doc.scene, {20, 0, 0}, {30, 10, 10});
    const auto c = add_box(app.doc.scene, {40, 0, 0}, {50, 10, 10});
    profile().density = 3.0F;
    const SupportProfile tool_profile = profile();
    SupportProfile own = SupportProfile::medium();
    own.tip.contact_diameter_mm = 0.5F;
    model(a).own.supports[0] = own;
    app.doc.scene.selection = {a, b};
    shape();
    EXPECT_EQ(face(), "Medium (edited)");
    ASSERT_TRUE(h.click(Role::Button, "Back to 0.40 mm")) << "the first picked model's contact is on show";
    shape();
    EXPECT_EQ(profile(), tool_profile) << "the tool's own profile is never edited while models are picked";
    ASSERT_TRUE(model(a).own.supports.contains(0));
    ASSERT_TRUE(model(b).own.supports.contains(0));
    EXPECT_EQ(model(a).own.supports.at(0), SupportProfile::medium());
    EXPECT_EQ(model(b).own.supports.at(0), SupportProfile::medium());
    EXPECT_FALSE(model(c).own.supports.contains(0)) << "not picked";
}

TEST_F(ShapeFrames, TheOtherToolsRowHasNoSettingsButtonAndAFullWidthList) {
    shape();
    const float narrow = h.find(Role::ComboBox, "Medium")->width;
    row_only();
    EXPECT_FALSE(shows(Role::Button, "Edit support profiles"));
    EXPECT_FALSE(shows(Role::CollapsibleHeader, "Part"));
    EXPECT_NEAR(h.find(Role::ComboBox, "Medium")->width, narrow + 36, 0.5);
}

TEST_F(ShapeFrames, AnEmptyCatalogueStillOpensTheSettingsOnTheOldDraft) {
    app.machine.slicing.catalogue.supports.clear();
    auto& settings = app.machine.settings;
    settings.support_draft = quorvel_app::settings::Draft<SupportProfile>::make("kept", SupportProfile::medium());
    shape();
    EXPECT_EQ(face(), "Medium (edited)");
    ASSERT_TRUE(h.click(Role::Button, "Edit support profiles"));
    shape();
    EXPECT_TRUE(settings.settings_open);
    EXPECT_EQ(settings.support_draft->id, "kept");
    EXPECT_TRUE(list().empty());
}

TEST_F(ShapeFrames, AStoreFailureIsShownAndChangesNothing) {
    // The store cannot make its folder for support profiles: a file stands in its way.
    fs::create_directories(store());
    std::ofstream(store() / "supports") << "in the way";
    profile().density = 2.5F;
    const SupportProfile before = profile();
    for (const char* button : {"Save", "Save as new"}) {
        shape();
        ASSERT_TRUE(h.click(Role::Button, button));
        shape();
        EXPECT_EQ(app.machine.status.text().rfind("cannot save the support profile: ", 0), 0U)
            << button << ": " << app.machine.status.text();
        EXPECT_EQ(profile(), before);
        EXPECT_EQ(app.machine.slicing.catalogue.supports.size(), 3U);
        EXPECT_FALSE(app.machine.settings.settings_open);
    }
}

// ---- The part block.

TEST_F(ShapeFrames, TheViewAndPartAreRememberedAcrossToolsAndAClosedBlock) {
    shape();
    const auto* regular = h.find(Role::RadioButton, "Regular");
    ASSERT_NE(regular, nullptr);
    EXPECT_TRUE(regular->selected);
    EXPECT_TRUE(h.find(Role::RadioButton, "Tip")->selected);
    EXPECT_TRUE(shows(Role::ValueField, "Contact"));

    ASSERT_TRUE(h.click(Role::RadioButton, "Body"));
    shape();
    EXPECT_TRUE(h.find(Role::RadioButton, "Body")->selected);
    EXPECT_TRUE(shows(Role::Label, "Pillar"));
    ASSERT_TRUE(shows(Role::CheckBox, "Branching"));
    ASSERT_TRUE(h.click(Role::CheckBox, "Branching"));
    shape();
    EXPECT_FALSE(profile().branching.enabled);
    EXPECT_FALSE(shows(Role::ValueField, "Branch angle"));

    // Closed and opened again, and after another tool's frames.
    ASSERT_TRUE(h.click(Role::CollapsibleHeader, "Part"));
    shape();
    EXPECT_FALSE(shows(Role::RadioButton, "Body"));
    ASSERT_TRUE(h.click(Role::CollapsibleHeader, "Part"));
    row_only();
    shape();
    EXPECT_TRUE(h.find(Role::RadioButton, "Body")->selected);

    ASSERT_TRUE(h.click(Role::RadioButton, "Small pillar"));
    shape();
    EXPECT_FALSE(shows(Role::RadioButton, "Body")) << "no part row for the small pillar";
    EXPECT_TRUE(shows(Role::CheckBox, "Thin these down") || shows(Role::ValueField, "Max length"));
    row_only();
    shape();
    EXPECT_TRUE(h.find(Role::RadioButton, "Small pillar")->selected);
}

class ShapeRaft : public ShapeFrames {
protected:
    void raft_part() {
        shape();
        ASSERT_TRUE(h.click(Role::RadioButton, "Raft"));
        shape();
    }
    Raft plate() const { return *app.tools.supports.raft; }
};

TEST_F(ShapeRaft, WithNothingPickedTheRaftIsThePlates) {
    raft_part();
    EXPECT_TRUE(shows(Role::Label, "The raft is the plate's: every model stands on it."));
    EXPECT_FALSE(shows(Role::Button, "Use the plate's raft"));
    EXPECT_FALSE(enabled("Use the raft of Medium")) << "the plate's raft is the profile's";
    ASSERT_TRUE(h.click(Role::CheckBox, "Raft under the feet"));
    shape();
    EXPECT_TRUE(plate().enabled);
    EXPECT_FALSE(profile().raft.enabled) << "the profile's own raft is left alone";
    EXPECT_EQ(face(), "Medium");
    EXPECT_TRUE(enabled("Use the raft of Medium"));
    ASSERT_TRUE(h.click(Role::Button, "Use the raft of Medium"));
    shape();
    EXPECT_EQ(plate(), SupportProfile::medium().raft);

    // A picked model without a raft of its own stands on the plate's too.
    app.doc.scene.selection = {add_box(app.doc.scene, {0, 0, 0}, {10, 10, 10})};
    shape();
    EXPECT_TRUE(shows(Role::Label, "The raft is the plate's: every model stands on it."));
    ASSERT_TRUE(h.click(Role::CheckBox, "Raft under the feet"));
    shape();
    EXPECT_TRUE(plate().enabled);
    EXPECT_FALSE(model(app.doc.scene.selection[0]).own.raft.has_value());
}

TEST_F(ShapeRaft, AModelsOwnRaftIsEditedOnEveryPickedModelThatHasOne) {
    auto& s = app.doc.scene;
    const auto a = add_box(s, {0, 0, 0}, {10, 10, 10});
    const auto b = add_box(s, {20, 0, 0}, {30, 10, 10});
    const auto c = add_box(s, {40, 0, 0}, {50, 10, 10});
    const auto d = add_box(s, {60, 0, 0}, {70, 10, 10});
    Raft own = plate();
    own.enabled = true;
    own.thickness_mm = 1.0F;
    model(a).own.raft = own;
    model(c).own.raft = own;
    model(d).own.raft = own;
    s.selection = {a, b, c};
    raft_part();
    EXPECT_TRUE(shows(Role::Label, "The raft is this model's own, brought by its project."));
    ASSERT_TRUE(h.click(Role::RadioButton, "Grid"));
    shape();
    EXPECT_EQ(model(a).own.raft->style, printer_profiles::support::RaftStyle::Grid);
    EXPECT_EQ(model(c).own.raft->style, printer_profiles::support::RaftStyle::Grid);
    EXPECT_FALSE(model(b).own.raft.has_value()) << "picked, but on the plate's raft";
    EXPECT_EQ(model(d).own.raft->style, own.style) << "not picked";
    EXPECT_EQ(plate(), SupportProfile::medium().raft);

    ASSERT_TRUE(h.click(Role::Button, "Use the plate's raft"));
    shape();
    EXPECT_FALSE(model(a).own.raft.has_value());
    EXPECT_FALSE(model(c).own.raft.has_value());
    EXPECT_TRUE(model(d).own.raft.has_value());
    EXPECT_TRUE(shows(Role::Label, "The raft is the plate's: every model stands on it."));
}

TEST_F(ShapeRaft, AnOwnRaftEditedUntilItIsThePlatesIsDropped) {
    const auto a = add_box(app.doc.scene, {0, 0, 0}, {10, 10, 10});
    Raft own = plate();
    own.enabled = !own.enabled;
    model(a).own.raft = own;
    app.doc.scene.selection = {a};
    raft_part();
    ASSERT_TRUE(h.click(Role::CheckBox, "Raft under the feet"));
    shape();
    EXPECT_FALSE(model(a).own.raft.has_value());
}

}  // namespace
