// The settings window's Hollow and Drain pages over a real catalogue in a temporary
// profile folder: the cells, the rows in id order without unreadable presets, the empty
// texts, renaming (kept id, failing save), the actions, and the page in headless
// frames (picking, the name card, the footer's states, a rename typed into the card).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app_state.hpp"
#include "core_base/record.hpp"
#include "core_base/testing.hpp"
#include "headless.hpp"
#include "printer_profiles/catalogue.hpp"
#include "printer_profiles/preset.hpp"
#include "printer_profiles/settings.hpp"
#include "printer_profiles/store.hpp"
#include "quorvel_app/panels/inspector/presets.hpp"
#include "quorvel_app/panels/settings/presets.hpp"
#include "quorvel_app/settings.hpp"
#include "quorvel_app/ui/access.hpp"

namespace quorvel_app::panels::settings::presets {
namespace {

using core_base::record::Value;
using printer_profiles::settings::DrainState;
using printer_profiles::settings::HollowState;
using quorvel_app::testing::AppState;
using quorvel_app::testing::Headless;
using ui::access::Node;
using ui::access::Role;
namespace keys = quorvel_app::testing::keys;

// Gives the file's raw bytes. A missing file gives an empty string, so a search for expected text
// in it fails the test.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Sets the numbers the cells show, plus a fixed infill size that no cell shows; the other fields
// keep their defaults.
HollowState hollow(float wall, bool infill_on, float density, float blocker) {
    HollowState h;
    h.thickness_mm = wall;
    h.infill_on = infill_on;
    h.infill.density = density;
    h.infill.size_mm = 4;
    h.blocker_mm = blocker;
    return h;
}

DrainState drain(float diameter, float depth, float taper) { return DrainState{diameter, depth, taper}; }

// Turns the numbers into the settings table a preset stores. The table does not pick the kind:
// that is chosen when the preset is kept, which lets a test put drain settings among the hollow
// ones.
Preset preset(std::string name, const HollowState& numbers) {
    return Preset{std::move(name), inspector::presets::settings_table(numbers)};
}
Preset preset(std::string name, const DrainState& numbers) {
    return Preset{std::move(name), inspector::presets::settings_table(numbers)};
}

// A catalogue over a temporary profile folder, in an application state.
struct Presets {
    Presets() {
        // Lays the temporary folder straight over the catalogue, so these tests set no environment
        // variable. The body runs once temp and app are both built.
        EXPECT_TRUE(app.machine.slicing.catalogue.overlay(temp.path()).has_value());
    }
    void keep(Kind kind, const std::string& id, const Preset& p) {
        // Saves to the folder and the catalogue together. A failure is recorded, but the test goes
        // on.
        EXPECT_TRUE(catalogue().save_preset(kind, id, p).has_value());
    }
    [[nodiscard]] Catalogue& catalogue() { return app.machine.slicing.catalogue; }
    // Each kind has its own folder, so one id can exist once per kind without the files clashing.
    [[nodiscard]] std::filesystem::path file(Kind kind, const std::string& id) const {
        return temp.path() / std::string(printer_profiles::store::folder_of(kind)) / (id + ".toml");
    }

    core_base::testing::TempDir temp;
    AppState app;
};

// ---- Cells, rows, texts.

TEST(SettingsPresetCells, HollowAndDrainNumbers) {
    // The infill is off, so the cell reads "None" although a density of 0.15 is set. The wall has
    // two decimals and the blocker one.
    EXPECT_EQ(hollow_cells("Thin", hollow(2, false, 0.15F, 0.5F)),
              (std::array<std::string, 4>{"Thin", "2.00 mm", "None", "0.5 mm"}));
    // With the infill on, the density is shown as a percentage: 0.15 becomes "15 %".
    EXPECT_EQ(hollow_cells("Filled", hollow(1.25F, true, 0.15F, 3)),
              (std::array<std::string, 4>{"Filled", "1.25 mm", "15 %", "3.0 mm"}));
    // Diameter and depth are in millimetres with two and one decimals; the taper is a bare number
    // with two.
    EXPECT_EQ(drain_cells("Hole", drain(3, 2, 0.5F)), (std::array<std::string, 4>{"Hole", "3.00 mm", "2.0 mm", "0.50"}));
}

TEST(SettingsPresetRows, AreInIdOrderWithoutUnreadablePresets) {
    Presets p;
    // Ids and names run in opposite orders, so Zulu (a-first) listed before Alpha (b-second) shows
    // that the rows go by id and not by name.
    p.keep(Kind::Hollow, "b-second", preset("Alpha", hollow(2, false, 0, 1)));
    p.keep(Kind::Hollow, "a-first", preset("Zulu", hollow(3, true, 0.2F, 1)));
    // A settings table that lacks most fields does not read as hollow settings.
    p.keep(Kind::Hollow, "c-broken", Preset{"Broken", {{"thickness_mm", Value::of(2.0)}}});
    // Drain settings are no hollow settings.
    p.keep(Kind::Hollow, "d-drain", preset("Holes", drain(3, 2, 0.5F)));
    // Settings that read but fail the checks an import makes (a NaN wall written by
    // hand, which the writer itself would refuse) are no usable preset either.
    Preset no_wall = preset("No wall", hollow(2, false, 0, 1));
    no_wall.settings.insert_or_assign("thickness_mm", Value::of(std::numeric_limits<double>::quiet_NaN()));
    using printer_profiles::catalogue::Entry;
    using printer_profiles::catalogue::User;
    // Put into the catalogue in memory, since a normal save would refuse it. The path is only part
    // of the entry; no file is written there.
    const Entry<Preset> entry{"e-nan", no_wall, User{p.file(Kind::Hollow, "e-nan")}};
    p.catalogue().hollow.insert_or_assign("e-nan", entry);
    p.keep(Kind::Drain, "hole", preset("Hole", drain(3, 2, 0.5F)));

    const std::vector<Row> listed = rows(p.catalogue(), Kind::Hollow);
    // Five hollow entries are in the catalogue, and the three unusable ones are left out without
    // an error.
    ASSERT_EQ(listed.size(), 2U);
    EXPECT_EQ(listed[0], (Row{"a-first", {"Zulu", "3.00 mm", "20 %", "1.0 mm"}}));
    EXPECT_EQ(listed[1], (Row{"b-second", {"Alpha", "2.00 mm", "None", "1.0 mm"}}));
    EXPECT_EQ(rows(p.catalogue(), Kind::Drain), (std::vector<Row>{Row{"hole", {"Hole", "3.00 mm", "2.0 mm", "0.50"}}}));
    EXPECT_TRUE(rows(p.catalogue(), Kind::Support).empty());
}

TEST(SettingsPresetTexts, NameTheKind) {
    EXPECT_EQ(empty_text(Kind::Hollow), "No hollow profile yet. Keep one from the tool's Profile row, or import one.");
    EXPECT_EQ(empty_text(Kind::Drain), "No drain profile yet. Keep one from the tool's Profile row, or import one.");
    EXPECT_EQ(word(Kind::Hollow), "hollow");
    EXPECT_EQ(word(Kind::Drain), "drain");
}

// ---- Renaming and the actions.

TEST(SettingsPresetRename, KeepsTheIdAndTheSettings) {
    Presets p;
    const Preset kept = preset("Thin", hollow(2, false, 0, 1));
    p.keep(Kind::Hollow, "thin", kept);
    // The same id under the other kind, to show that a rename looks in the given kind alone.
    p.keep(Kind::Drain, "thin", preset("Thin", drain(3, 2, 0.5F)));
    EXPECT_TRUE(rename(p.catalogue(), p.app.machine.status, Kind::Hollow, "thin", "Wall only"));
    // Still one entry, under the old id: only the name changes, so whatever refers to the preset
    // by id goes on finding it.
    ASSERT_EQ(p.catalogue().hollow.size(), 1U);
    const Preset& renamed = p.catalogue().hollow.at("thin").value;
    EXPECT_EQ(renamed.name, "Wall only");
    EXPECT_EQ(renamed.settings, kept.settings);
    EXPECT_NE(read_file(p.file(Kind::Hollow, "thin")).find("name = \"Wall only\""), std::string::npos);
    EXPECT_EQ(p.catalogue().drain.at("thin").value.name, "Thin");  // the other kind untouched
    EXPECT_TRUE(p.app.machine.status.idle());

    // A gone entry: nothing happens.
    EXPECT_FALSE(rename(p.catalogue(), p.app.machine.status, Kind::Hollow, "gone", "Name"));
    EXPECT_FALSE(p.catalogue().hollow.contains("gone"));
    EXPECT_TRUE(p.app.machine.status.idle());
}

TEST(SettingsPresetRename, AFailedSaveIsReportedAndKeepsTheOldName) {
    Presets p;
    p.keep(Kind::Drain, "hole", preset("Hole", drain(3, 2, 0.5F)));
    // Replaces the folder for drain presets with an ordinary file, so nothing can be written
    // beneath it and the save fails.
    std::filesystem::remove_all(p.temp.path() / "drain");
    std::ofstream(p.temp.path() / "drain") << "in the way";
    apply(p.app.machine, nullptr, Kind::Drain, Rename{"hole", "Wide hole"});
    EXPECT_TRUE(p.app.machine.status.text().starts_with("cannot rename the profile: ")) << p.app.machine.status.text();
    // The entry in memory keeps the old name when the save fails, so the list and the last saved
    // preset still agree.
    EXPECT_EQ(p.catalogue().drain.at("hole").value.name, "Hole");
}

TEST(SettingsPresetActions, PickAndDeleteChangeTheSettingsState) {
    Presets p;
    auto& s = p.app.machine.settings;
    // No preset called thin has been kept. Pick stores the id without looking it up, and Delete
    // below likewise only raises a question about an id.
    apply(p.app.machine, nullptr, Kind::Hollow, Pick{"thin"});
    EXPECT_EQ(s.selected_preset, "thin");
    apply(p.app.machine, nullptr, Kind::Drain, Delete{"hole"});
    ASSERT_TRUE(s.deleting.has_value());
    EXPECT_EQ(s.deleting->what, (quorvel_app::settings::Deleting{
                                     quorvel_app::settings::Deleting::Profile{"hole", Kind::Drain}}
                                     .what));
    // A copy, so that the comparison after the export sees any change to the status.
    const status::Status before = p.app.machine.status;
    apply(p.app.machine, nullptr, Kind::Drain, Export{"hole"});  // no environment: nothing
    EXPECT_EQ(p.app.machine.status, before);
}

// ---- Frames.

void draw_page(AppState& app, const Headless& h, Kind kind) {
    // A new window is made for each frame, so anything that must last between frames has to live
    // in the application state or in ImGui.
    panels::Window window = app.window();
    const ImRect area(ImVec2(12, 12), ImVec2(h.options().width - 12, h.options().height - 12));
    show(window, area, kind);
}

// Collects the preset rows in the order they were drawn. The pointers lead into the current
// frame's tree, so the rows must be collected again after another frame.
std::vector<const Node*> rows_of(const Headless& h) {
    std::vector<const Node*> out;
    for (const Node& n : h.tree().nodes()) {
        if (n.role == Role::SelectableLabel) out.push_back(&n);
    }
    return out;
}

TEST(SettingsPresetFrames, WithoutPresetsOnlyTheEmptyTextShows) {
    for (const Kind kind : {Kind::Hollow, Kind::Drain}) {
        SCOPED_TRACE(word(kind));
        Presets p;
        // A preset of the other kind is not listed here.
        p.keep(kind == Kind::Hollow ? Kind::Drain : Kind::Hollow, "other",
               kind == Kind::Hollow ? preset("Other", drain(3, 2, 0.5F)) : preset("Other", hollow(2, false, 0, 1)));
        Headless h;
        h.frame([&] { draw_page(p.app, h, kind); });
        EXPECT_NE(h.find(Role::Label, empty_text(kind)), nullptr);
        EXPECT_TRUE(rows_of(h).empty());
        EXPECT_EQ(h.find(Role::TextField, "Name"), nullptr);
        // The footer buttons are drawn even with nothing picked, but they are off.
        EXPECT_FALSE(h.find(Role::Button, "Export")->enabled);
        EXPECT_FALSE(h.find(Role::Button, "Delete")->enabled);
    }
}

TEST(SettingsPresetFrames, AClickPicksARowAndShowsItsNameCard) {
    Presets p;
    p.keep(Kind::Hollow, "b", preset("Same", hollow(2, false, 0, 1)));
    p.keep(Kind::Hollow, "a", preset("Same", hollow(3, true, 0.15F, 1)));
    auto& s = p.app.machine.settings;
    Headless h;
    h.frame([&] { draw_page(p.app, h, Kind::Hollow); });
    ASSERT_EQ(rows_of(h).size(), 2U);
    EXPECT_EQ(h.find(Role::Label, empty_text(Kind::Hollow)), nullptr);

    // Two rows of one name: the second (id "b") is picked by its own click.
    ASSERT_TRUE(h.click(Role::SelectableLabel, "Same", 1));
    EXPECT_EQ(s.selected_preset, "b");
    // Without a function, frame() draws the same page again, now with the new selection.
    h.frame();
    std::vector<const Node*> listed = rows_of(h);
    ASSERT_EQ(listed.size(), 2U);
    EXPECT_FALSE(listed[0]->selected);
    EXPECT_TRUE(listed[1]->selected);
    EXPECT_NE(h.find(Role::TextField, "Name"), nullptr);
    // The name card stands above the list, so its y is smaller than that of the first row.
    EXPECT_LT(h.find(Role::TextField, "Name")->y, listed[0]->y);
    EXPECT_TRUE(h.find(Role::Button, "Export")->enabled);
    EXPECT_TRUE(h.find(Role::Button, "Delete")->enabled);

    // Delete asks for this kind and id.
    ASSERT_TRUE(h.click(Role::Button, "Delete"));
    ASSERT_TRUE(s.deleting.has_value());
    EXPECT_EQ(s.deleting->what, (quorvel_app::settings::Deleting{
                                     quorvel_app::settings::Deleting::Profile{"b", Kind::Hollow}}
                                     .what));

    // A picked id that has gone: no card, no selected row, the footer still on.
    s.selected_preset = "gone";
    h.frame();
    EXPECT_EQ(h.find(Role::TextField, "Name"), nullptr);
    for (const Node* row : rows_of(h)) EXPECT_FALSE(row->selected);
    // The footer goes by whether an id is picked, while the card and the row highlight need the
    // preset itself.
    EXPECT_TRUE(h.find(Role::Button, "Export")->enabled);
}

TEST(SettingsPresetFrames, ANameTypedIntoTheCardRenamesOnEnter) {
    Presets p;
    p.keep(Kind::Drain, "hole", preset("Hole", drain(3, 2, 0.5F)));
    // Picked beforehand, so the name card is there in the first frame and can be clicked.
    p.app.machine.settings.selected_preset = "hole";
    Headless h;
    h.frame([&] { draw_page(p.app, h, Kind::Drain); });
    ASSERT_TRUE(h.click(Role::TextField, "Name"));
    // The text is added after the existing name, giving "Hole wide".
    h.type(" wide");
    h.frames(2);
    EXPECT_EQ(p.catalogue().drain.at("hole").value.name, "Hole");  // not yet committed
    // Only Enter commits the typed text: the frames before it leave the catalogue alone, and after
    // it the catalogue, the file and the listed row all carry the new name.
    h.key(keys::ENTER);
    h.frames(3);
    ASSERT_EQ(p.catalogue().drain.size(), 1U);
    EXPECT_EQ(p.catalogue().drain.at("hole").value.name, "Hole wide");
    EXPECT_NE(read_file(p.file(Kind::Drain, "hole")).find("Hole wide"), std::string::npos);
    EXPECT_NE(h.find(Role::SelectableLabel, "Hole wide"), nullptr);
    // The id did not change, so the selection still points at the renamed preset.
    EXPECT_EQ(p.app.machine.settings.selected_preset, "hole");
}

}  // namespace
}  // namespace quorvel_app::panels::settings::presets
