// The Hollow and Drain tools' preset rows over a real catalogue in a profile folder of
// the test's own: the settings tables and the files they give (compared byte for byte
// and read back), matching in id order with exact numbers, the pick list's texts, picks
// in Plate and Model scope, saving under fresh ids and deleting, presets that do not
// read, a save with nowhere to go, and numbers that must not drift while shown.

#include "quorvel_app/panels/inspector/presets.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app_state.hpp"
#include "headless.hpp"
#include "model_files.hpp"
#include "printer_profiles/preset.hpp"
#include "quorvel_app/panels/inspector.hpp"
#include "quorvel_app/panels/inspector/drain.hpp"
#include "quorvel_app/panels/inspector/hollow.hpp"
#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
namespace inspector = quorvel_app::panels::inspector;
namespace presets = quorvel_app::panels::inspector::presets;
using printer_profiles::catalogue::Catalogue;
using printer_profiles::preset::Preset;
using printer_profiles::settings::DrainState;
using printer_profiles::settings::HollowMode;
using printer_profiles::settings::HollowState;
using printer_profiles::settings::InfillPattern;
using printer_profiles::store::Kind;
using quorvel_app::status::Status;
using quorvel_app::testing::AppState;
using quorvel_app::testing::Headless;
using quorvel_app::ui::access::Role;

// Neither precision nor density at 0.2 has an exact binary float, so widened to double they become
// the 0.20000000298023224 seen in THICK_FILE. The fixture puts these numbers on the plate before
// each test, so a change here has to be made in THICK_FILE too.
constexpr HollowState THICK{.thickness_mm = 2.0F,
                            .mode = HollowMode::Internal,
                            .precision = 0.2F,
                            .infill_on = true,
                            .infill = {.pattern = InfillPattern::Hive, .size_mm = 4.0F, .density = 0.2F},
                            .blocker_mm = 2.5F};
// Of the three numbers only 0.3 is inexact as a float, hence 0.30000001192092896 in WIDE_FILE
// beside a plain 3.0 and 0.5.
constexpr DrainState WIDE{.diameter_mm = 3.0F, .depth_mm = 0.3F, .taper = 0.5F};

// THICK as its preset file names it.
constexpr const char* THICK_FILE =
    "name = \"Thick walls\"\n"
    "\n"
    "[settings]\n"
    "blocker_mm = 2.5\n"
    "infill_on = true\n"
    "mode = \"internal\"\n"
    "precision = 0.20000000298023224\n"
    "thickness_mm = 2.0\n"
    "\n"
    "[settings.infill]\n"
    "density = 0.20000000298023224\n"
    "pattern = \"hive\"\n"
    "size_mm = 4.0\n";

// The name is the same as in THICK_FILE, so a hollow and a drain preset get the same id and only
// the folder keeps them apart.
constexpr const char* WIDE_FILE =
    "name = \"Thick walls\"\n"
    "\n"
    "[settings]\n"
    "depth_mm = 0.30000001192092896\n"
    "diameter_mm = 3.0\n"
    "taper = 0.5\n";

// A hand-written hollow preset file (keys in no particular order).
std::string hollow_text(const std::string& name, const std::string& mode, const std::string& density = "0.25") {
    // The density is spliced in as text, so a test can give a short decimal such as 0.0522, which
    // as a double is not the widened float that a saved preset holds.
    return "name = \"" + name + "\"\n[settings]\nmode = \"" + mode +
           "\"\nthickness_mm = 3\nprecision = 0.5\ninfill_on = false\nblocker_mm = 2.0\n"
           "[settings.infill]\nsize_mm = 4.0\npattern = \"grid\"\ndensity = " +
           density + "\n";
}
// What hollow_text gives for mode "internal" and the default density; the two must change
// together, since tests compare a picked preset with this for equality. All its numbers are exact
// as floats.
constexpr HollowState OTHER{.thickness_mm = 3.0F,
                            .mode = HollowMode::Internal,
                            .precision = 0.5F,
                            .infill_on = false,
                            .infill = {.pattern = InfillPattern::Grid, .size_mm = 4.0F, .density = 0.25F},
                            .blocker_mm = 2.0F};

// Read in binary so that line endings count in the comparison. A file that cannot be opened gives
// an empty string, which fails against any expected text that is not empty.
std::string bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// ---- Tier 1: the settings tables.

TEST(PresetTables, NumbersAreWrittenAsTheirWidenedFloatsAndReadBackExactly) {
    const auto hollow = presets::settings_table(THICK);
    std::vector<std::string> keys;
    // Gathered in the table's own iteration order, which is alphabetical; the nested infill table
    // counts as one key here.
    for (const auto& [key, value] : hollow) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"blocker_mm", "infill", "infill_on", "mode", "precision",
                                              "thickness_mm"}));
    // The number is held as a double, not marked as a single float, so the text carries the digits
    // of the double. The expected value is 0.2F widened, about 0.200000003, which is not equal to
    // the double 0.2.
    EXPECT_FALSE(hollow.at("precision").single);
    EXPECT_EQ(hollow.at("precision").float_value, static_cast<double>(0.2F));

    const Preset thick{.name = "Thick walls", .settings = hollow};
    EXPECT_EQ(thick.to_toml_string("hollow/thick-walls.toml"), THICK_FILE);
    const Preset wide{.name = "Thick walls", .settings = presets::settings_table(WIDE)};
    EXPECT_EQ(wide.to_toml_string("drain/thick-walls.toml"), WIDE_FILE);

    // Through the text and back: the very same numbers, for awkward floats too.
    HollowState odd = THICK;
    // This state differs from THICK in both enums and in the switch, and 1.1, 0.0522 and 0.15 have
    // no exact binary form. A number lost or rounded on the way through the text would show in the
    // comparison below.
    odd.mode = HollowMode::External;
    odd.infill = {.pattern = InfillPattern::Scaffold, .size_mm = 1.1F, .density = 0.0522F};
    odd.thickness_mm = 0.15F;
    odd.infill_on = false;
    for (const HollowState& numbers : {THICK, odd}) {
        const auto text = Preset{.name = "n", .settings = presets::settings_table(numbers)}.to_toml_string("h.toml");
        ASSERT_TRUE(text.has_value());
        const auto back = Preset::from_toml_str(*text, "h.toml");
        ASSERT_TRUE(back.has_value());
        // A read that failed holds no state and so compares unequal, which lets this one line
        // check both success and the exact numbers.
        EXPECT_EQ(back->read<HollowState>("h.toml"), numbers);
    }
    const DrainState drain{.diameter_mm = 0.7F, .depth_mm = 12.3F, .taper = 0.1F};
    const auto text = Preset{.name = "n", .settings = presets::settings_table(drain)}.to_toml_string("d.toml");
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(Preset::from_toml_str(*text, "d.toml")->read<DrainState>("d.toml"), drain);
}

// ---- Tier 2: the rows in headless frames.

class PresetFrames : public ::testing::Test {
protected:
    // The members, the application state among them, are built before this body runs, so the
    // environment variable can only affect the catalogue through the reload() below. That call has
    // to stay after the variable is set.
    PresetFrames() : h(Headless::Options{.width = 360, .height = 700}) {
        // Copied into a string because the pointer from getenv may no longer hold the old value
        // once setenv has replaced it.
        if (const char* before = std::getenv("QUORVEL_PROFILE_DIR")) saved_dir_ = before;
        ::setenv("QUORVEL_PROFILE_DIR", root().c_str(), 1);
        reload();
        app.tools.hollow.options = THICK;
        app.tools.drain = WIDE;
    }
    // Puts the variable back as it was, and unsets it if there was none, so later tests in the
    // same process do not look in this test's folder. The body runs before the members are
    // destroyed, so the folder object still exists at this point.
    ~PresetFrames() override {
        if (saved_dir_) {
            ::setenv("QUORVEL_PROFILE_DIR", saved_dir_->c_str(), 1);
        } else {
            ::unsetenv("QUORVEL_PROFILE_DIR");
        }
    }

    // A subfolder that nothing creates up front: put() makes it when needed, and otherwise it
    // appears with the first save. Tests can therefore check that a refused save left no "hollow"
    // folder behind.
    [[nodiscard]] fs::path root() const { return folder.path() / "profiles"; }
    Catalogue& catalogue() { return app.machine.slicing.catalogue; }
    Status& status() { return app.machine.status; }
    // The plate-wide hollow numbers, used when no model is selected; a model's own numbers live in
    // its scene object.
    HollowState& plate() { return app.tools.hollow.options; }

    // The catalogue as the program loads it at start, from the folder as it is now.
    void reload() {
        // An ASSERT leaves only this helper, not the test that called it, so after a failed load
        // the test goes on with the previous catalogue.
        auto loaded = Catalogue::load();
        ASSERT_TRUE(loaded.has_value());
        catalogue() = std::move(*loaded);
    }
    void put(const std::string& relative, const std::string& text) {
        // The kind's folder may not exist yet, and an ofstream does not create folders.
        fs::create_directories((root() / relative).parent_path());
        // The temporary stream closes at the end of the statement, so the text is on disk before a
        // following reload() reads it. The catalogue does not change until that call.
        std::ofstream(root() / relative, std::ios::binary) << text;
    }

    // Frames of the Hollow tool's "Settings" block contents (or the Drain tool's).
    void run(Kind kind = Kind::Hollow, int n = 2) {
        // The frame body takes kind by value, so it does not depend on the argument of a call that
        // has already returned.
        for (int i = 0; i < n; ++i) h.frame([this, kind] {
                auto w = app.window();
                if (kind == Kind::Hollow) {
                    (void)inspector::hollow::own_numbers(w);
                } else {
                    (void)inspector::drain::own_numbers(w);
                }
            });
    }
    // Types `name` into the save row's field and presses Save.
    void save_as(const std::string& name) {
        // Nothing here empties the field first, so it should be empty when this is called. A
        // successful save clears it; a failed one leaves the typed name in place.
        ASSERT_TRUE(h.click(Role::TextField, "Name these settings"));
        h.type(name);
        h.frames(2);
        ASSERT_TRUE(h.click(Role::Button, "Save"));
        h.frames(2);
    }
    // Opens the pick list and clicks the nth entry named `name`.
    void pick(const std::string& name, std::size_t nth = 0) {
        // The entries exist only once the list has been drawn open, hence the frame between the
        // two clicks. Entries are found by name, and nth tells apart presets that share one.
        ASSERT_TRUE(h.click(Role::ComboBox, "Profile"));
        h.frame();
        ASSERT_TRUE(h.click(Role::SelectableLabel, name, nth));
        h.frames(2);
    }
    // A click on empty space below the rows closes the open pick list.
    void close_list() {
        // The point lies just inside the 360 × 700 window. Press and release fall in different
        // frames, and the check at the end stops a list left open from covering the rows for the
        // next step.
        h.move(340, 680);
        h.press();
        h.frame();
        h.release();
        h.frames(2);
        EXPECT_TRUE(listed().empty());
    }
    [[nodiscard]] bool shows(Role role, const std::string& label) const { return h.find(role, label) != nullptr; }
    // False both for a greyed button and for no button at all, as when the numbers match a preset
    // and Delete takes the place of Save. Tests that must tell these apart also check shows().
    [[nodiscard]] bool save_enabled() const {
        const auto* save = h.find(Role::Button, "Save");
        return save != nullptr && save->enabled;
    }
    // Each entry's text with its selected mark, in tree order. The result is empty when the list
    // is closed and also when it is open with no presets, so a test opens the list before reading
    // it.
    [[nodiscard]] std::vector<std::pair<std::string, bool>> listed() const {
        std::vector<std::pair<std::string, bool>> out;
        for (const auto& n : h.tree().nodes()) {
            if (n.role == Role::SelectableLabel) out.emplace_back(n.label, n.selected);
        }
        return out;
    }

    quorvel_app::testing::TempFolder folder;
    AppState app;
    Headless h;

private:
    std::optional<std::string> saved_dir_;
};

TEST_F(PresetFrames, WithNoPresetTheListIsEmptyAndABlankNameCannotBeSaved) {
    run();
    ASSERT_TRUE(shows(Role::ComboBox, "Profile"));
    EXPECT_TRUE(shows(Role::Label, "None saved yet"));
    EXPECT_FALSE(h.button_mentions("Delete"));
    EXPECT_FALSE(save_enabled());
    ASSERT_TRUE(h.click(Role::ComboBox, "Profile"));
    h.frame();
    EXPECT_TRUE(listed().empty());
    close_list();

    // Greyed, "Save" says why once the pointer rests on it, in either tool.
    for (const Kind kind : {Kind::Drain, Kind::Hollow}) {
        // Hollow comes second in the loop, so the steps after it type into the Hollow tool's field
        // and look for hollow presets.
        run(kind);
        ASSERT_TRUE(h.hover(Role::Button, "Save"));
        // The tooltip appears only after the pointer has rested for a while, so the clock is moved
        // on by half a second.
        h.advance(0.5);
        EXPECT_EQ(h.kit().tooltip(), "Type a name for the preset first");
    }

    ASSERT_TRUE(h.click(Role::TextField, "Name these settings"));
    // Spaces alone count as no name, because the name is trimmed before it is judged.
    h.type("   ");
    h.frames(2);
    EXPECT_FALSE(save_enabled());
    // The click finds the greyed button and so returns true; the three checks after it show that
    // it had no effect on the status, the catalogue or the disk.
    ASSERT_TRUE(h.click(Role::Button, "Save"));
    EXPECT_TRUE(status().idle());
    EXPECT_TRUE(catalogue().hollow.empty());
    EXPECT_FALSE(fs::exists(root() / "hollow"));
}

TEST_F(PresetFrames, SavingWritesTheFileMatchesFromTheNextFrameAndTakesAFreshIdAfterAChange) {
    run();
    // The exclamation mark stays in the shown name but not in the id: "Thick walls!" is saved as
    // thick-walls.toml.
    save_as("Thick walls!");
    EXPECT_EQ(status().get<Status::Message>()->text, "Saved Thick walls!");
    const fs::path first = root() / "hollow" / "thick-walls.toml";
    std::string expected = THICK_FILE;
    // Only the first line differs from THICK_FILE, so the name line alone is swapped and the rest
    // must still agree byte for byte.
    expected.replace(0, std::string("name = \"Thick walls\"").size(), "name = \"Thick walls!\"");
    EXPECT_EQ(bytes_of(first), expected);
    ASSERT_TRUE(catalogue().hollow.contains("thick-walls"));
    EXPECT_EQ(catalogue().hollow.at("thick-walls").value.read<HollowState>(first), THICK);
    EXPECT_TRUE(shows(Role::Label, "Thick walls!"));
    EXPECT_TRUE(shows(Role::Button, "Delete Thick walls!"));
    // Once the numbers match a saved preset the row offers Delete with its name instead of Save.
    EXPECT_FALSE(shows(Role::Button, "Save"));
    EXPECT_EQ(plate(), THICK);

    // A changed number: nothing matches, and the field was emptied by the save.
    plate().thickness_mm = 2.5F;
    run();
    EXPECT_TRUE(shows(Role::Label, "Unsaved"));
    EXPECT_FALSE(h.button_mentions("Delete"));
    EXPECT_FALSE(save_enabled());

    // The outer spaces are trimmed, giving "Thick walls" and the id thick-walls. That id belongs
    // to "Thick walls!", so the preset goes to thick-walls-2 and the first file keeps its bytes.
    save_as("  Thick walls  ");
    EXPECT_EQ(status().get<Status::Message>()->text, "Saved Thick walls");
    ASSERT_TRUE(catalogue().hollow.contains("thick-walls-2"));
    EXPECT_EQ(catalogue().hollow.at("thick-walls-2").value.name, "Thick walls");
    EXPECT_EQ(bytes_of(first), expected);
    EXPECT_TRUE(shows(Role::Button, "Delete Thick walls"));
    ASSERT_TRUE(h.click(Role::ComboBox, "Profile"));
    h.frame();
    // The order is that of the ids, thick-walls before thick-walls-2, and the mark is on the
    // preset whose numbers are now on the plate, with thickness 2.5.
    EXPECT_EQ(listed(), (std::vector<std::pair<std::string, bool>>{{"Thick walls!", false}, {"Thick walls", true}}));

    // Picking the first brings its numbers back.
    ASSERT_TRUE(h.click(Role::SelectableLabel, "Thick walls!"));
    h.frames(2);
    EXPECT_EQ(plate(), THICK);
    EXPECT_TRUE(shows(Role::Button, "Delete Thick walls!"));
}

TEST_F(PresetFrames, IdsComeFromTheNameWithinTheKind) {
    struct Case {
        const char* name;
        const char* id;
    };
    // A name with no usable character falls back to "profile", and the second one gets the suffix
    // -2. In "Dünn" the ü becomes a single dash although it is two bytes in UTF-8.
    const Case cases[] = {{"***", "profile"}, {"***", "profile-2"}, {"Dünn", "d-nn"}};
    run();
    float thickness = 1.0F;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The thickness runs 2, 3, 4, so the numbers never equal a preset saved earlier in the
        // loop. If they did, the row would show Delete and there would be no Save to press.
        plate().thickness_mm = thickness += 1.0F;
        run();
        save_as(c.name);
        ASSERT_TRUE(catalogue().hollow.contains(c.id));
        EXPECT_EQ(catalogue().hollow.at(c.id).value.name, c.name);
        EXPECT_TRUE(fs::exists(root() / "hollow" / (std::string(c.id) + ".toml")));
    }

    // The drain presets have ids of their own: "profile" is free there.
    run(Kind::Drain);
    save_as("***");
    EXPECT_TRUE(catalogue().drain.contains("profile"));
    EXPECT_EQ(catalogue().drain.size(), 1U);
}

TEST_F(PresetFrames, AHollowAndADrainPresetShareAnIdAndTheirTypedNamesStayApart) {
    run(Kind::Hollow);
    ASSERT_TRUE(h.click(Role::TextField, "Name these settings"));
    h.type("Thick walls");
    // The name is typed but not saved, so that it is still pending when the other tool is drawn.
    h.frames(2);
    run(Kind::Drain);
    EXPECT_FALSE(save_enabled());  // the drain kind's name is still empty
    save_as("Thick walls");
    EXPECT_EQ(status().get<Status::Message>()->text, "Saved Thick walls");
    EXPECT_EQ(bytes_of(root() / "drain" / "thick-walls.toml"), WIDE_FILE);
    EXPECT_TRUE(shows(Role::Button, "Delete Thick walls"));

    // Back in the Hollow tool the typed name waits; saving it takes the same id.
    run(Kind::Hollow);
    // The drain save in between cleared only its own field, so "Thick walls" is still here and can
    // be saved without typing it again.
    EXPECT_TRUE(save_enabled());
    ASSERT_TRUE(h.click(Role::Button, "Save"));
    h.frames(2);
    EXPECT_EQ(bytes_of(root() / "hollow" / "thick-walls.toml"), THICK_FILE);
    EXPECT_EQ(app.tools.drain, WIDE);
}

TEST_F(PresetFrames, TheFirstPresetInIdOrderWithExactlyTheNumbersMatches) {
    // Written as b before a, so the expected order cannot come from the order in which the files
    // were made.
    put("hollow/b.toml", hollow_text("Bee", "internal"));
    put("hollow/a.toml", hollow_text("Ay", "internal"));
    std::string outside = hollow_text("Outside", "external");
    // The 16 is the length of "thickness_mm = 3"; a different search text needs a different count.
    outside.replace(outside.find("thickness_mm = 3"), 16, "thickness_mm = 4");
    put("hollow/c.toml", outside);
    reload();
    plate() = OTHER;
    run();
    EXPECT_TRUE(shows(Role::Label, "Ay"));
    EXPECT_TRUE(shows(Role::Button, "Delete Ay"));
    EXPECT_FALSE(shows(Role::Button, "Save"));
    ASSERT_TRUE(h.click(Role::ComboBox, "Profile"));
    h.frame();
    // "Bee" holds the same numbers as "Ay" but is not marked: the match stops at the first id, a
    // before b.
    EXPECT_EQ(listed(),
              (std::vector<std::pair<std::string, bool>>{{"Ay", true}, {"Bee", false}, {"Outside", false}}));
    close_list();

    // Only the mode differs from "Outside": no match.
    plate().thickness_mm = 4.0F;
    // The plate now has thickness 4 and mode internal, while "Outside" has thickness 4 and mode
    // external.
    run();
    EXPECT_TRUE(shows(Role::Label, "Unsaved"));
    EXPECT_TRUE(shows(Role::Button, "Save"));
    plate().mode = HollowMode::External;
    run();
    EXPECT_TRUE(shows(Role::Label, "Outside"));

    // The catalogue's entry changed in place: the next frame sees it.
    catalogue().hollow.at("c").value.settings.at("mode") = core_base::record::Value::of("internal");
    // The entry now says internal and the plate still external, so a match remembered from the
    // frame before would wrongly show "Outside" here.
    run();
    EXPECT_TRUE(shows(Role::Label, "Unsaved"));
    plate().mode = HollowMode::Internal;
    run();
    EXPECT_TRUE(shows(Role::Label, "Outside"));
}

TEST_F(PresetFrames, APickInModelScopeChangesOnlyThatModel) {
    put("hollow/other.toml", hollow_text("Other", "internal"));
    reload();
    auto& scene = app.doc.scene;
    const auto a = quorvel_app::testing::add_box(scene, {0, 0, 0}, {10, 10, 10});
    const auto b = quorvel_app::testing::add_box(scene, {20, 0, 0}, {30, 10, 10});
    // The second model is given numbers of its own so that a pick reaching beyond the selected
    // model would show up as a change in them.
    scene.find(b)->own.hollow = THICK;
    scene.selection = {a};
    scene.find(a)->own.hollow = THICK;
    run();
    // The row looks at the selected model, whose THICK is not the preset's numbers.
    EXPECT_TRUE(shows(Role::Label, "Unsaved"));
    pick("Other");
    EXPECT_EQ(scene.find(a)->own.hollow, OTHER);
    EXPECT_EQ(scene.find(b)->own.hollow, THICK);
    EXPECT_EQ(plate(), THICK);
    EXPECT_TRUE(shows(Role::Label, "Other"));

    // Plate scope (nothing selected): the pick lands on the plate.
    scene.selection.clear();
    run();
    // With the selection cleared the row reads the plate, which still holds THICK because the
    // first pick went only to the model.
    EXPECT_TRUE(shows(Role::Label, "Unsaved"));
    pick("Other");
    EXPECT_EQ(plate(), OTHER);
    EXPECT_EQ(scene.find(b)->own.hollow, THICK);
}

TEST_F(PresetFrames, DeletingTheMatchedPresetKeepsTheNumbers) {
    struct Case {
        Kind kind;
        const char* file;
        const char* message;
    };
    const Case cases[] = {{Kind::Hollow, "hollow/thick-walls.toml", "Deleted the hollow profile"},
                          {Kind::Drain, "drain/thick-walls.toml", "Deleted the drain profile"}};
    // These files hold exactly the numbers the fixture starts with, so each tool shows its preset
    // as matched, with a Delete button, from the first frame.
    put("hollow/thick-walls.toml", THICK_FILE);
    put("drain/thick-walls.toml", WIDE_FILE);
    put("hollow/other.toml", hollow_text("Other", "internal"));
    reload();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        run(c.kind);
        ASSERT_TRUE(h.click(Role::Button, "Delete Thick walls"));
        h.frames(2);
        EXPECT_EQ(status().get<Status::Message>()->text, c.message);
        EXPECT_FALSE(fs::exists(root() / c.file));
        EXPECT_TRUE(shows(Role::Button, "Save"));
    }
    EXPECT_FALSE(catalogue().hollow.contains("thick-walls"));
    EXPECT_TRUE(catalogue().drain.empty());
    EXPECT_EQ(plate(), THICK);
    EXPECT_EQ(app.tools.drain, WIDE);
    EXPECT_TRUE(fs::exists(root() / "hollow" / "other.toml"));

    run(Kind::Hollow);
    // "other" is still in the hollow list, so the text is "Unsaved"; the drain list is now empty
    // and says "None saved yet" instead.
    EXPECT_TRUE(shows(Role::Label, "Unsaved"));
    run(Kind::Drain);
    EXPECT_TRUE(shows(Role::Label, "None saved yet"));
}

TEST_F(PresetFrames, APresetThatDoesNotReadIsListedButDoesNothing) {
    // A key missing, and a value of the wrong type.
    put("hollow/half.toml", "name = \"Half\"\n[settings]\nthickness_mm = 2.0\n");
    std::string worded = hollow_text("Worded", "internal");
    // The quotes turn the number into a string, so the file is still a well-formed preset and
    // fails only when read as a HollowState.
    worded.replace(worded.find("thickness_mm = 3"), 16, "thickness_mm = \"3\"");
    put("hollow/worded.toml", worded);
    // Not a preset at all: left out of the catalogue, and never written over.
    put("hollow/thick-walls.toml", "name = \n");
    reload();
    // Only thick-walls.toml counts here. "Half" and "Worded" load as presets, since their settings
    // are not checked against the hollow numbers until they are read.
    EXPECT_EQ(catalogue().unreadable.size(), 1U);
    run();
    EXPECT_TRUE(shows(Role::Label, "Unsaved"));
    ASSERT_TRUE(h.click(Role::ComboBox, "Profile"));
    h.frame();
    EXPECT_EQ(listed(), (std::vector<std::pair<std::string, bool>>{{"Half", false}, {"Worded", false}}));
    close_list();
    // Picking either one leaves the plate as it was and raises no message, so the numbers still
    // match nothing.
    pick("Worded");
    pick("Half");
    EXPECT_EQ(plate(), THICK);
    EXPECT_TRUE(status().idle());
    EXPECT_TRUE(shows(Role::Label, "Unsaved"));

    save_as("Thick walls");
    // The catalogue holds no thick-walls entry, yet the file is on disk. The fresh id has to avoid
    // files as well as catalogue entries, which is why the save goes to thick-walls-2.
    EXPECT_TRUE(catalogue().hollow.contains("thick-walls-2"));
    EXPECT_EQ(bytes_of(root() / "hollow" / "thick-walls.toml"), "name = \n");
}

TEST_F(PresetFrames, AFailedSaveKeepsTheTypedName) {
    // Without a store the catalogue has no folder to write to, so the save fails before it makes a
    // file or an entry.
    catalogue().store.reset();
    run();
    save_as("Thick walls");
    const auto* failed = status().get<Status::Failed>();
    // Stops the test here if the status is of another kind, as the next line dereferences the
    // pointer.
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->text, "this platform has nowhere to keep your profiles; set QUORVEL_PROFILE_DIR");
    EXPECT_TRUE(catalogue().hollow.empty());
    EXPECT_FALSE(fs::exists(root() / "hollow"));
    EXPECT_TRUE(save_enabled());

    // Once the folder is there again, the same name saves as it was typed.
    ASSERT_TRUE(catalogue().overlay(root()).has_value());
    // Save is pressed without typing, so the file can only carry the name kept from the failed
    // attempt.
    ASSERT_TRUE(h.click(Role::Button, "Save"));
    h.frames(2);
    EXPECT_EQ(status().get<Status::Message>()->text, "Saved Thick walls");
    EXPECT_EQ(bytes_of(root() / "hollow" / "thick-walls.toml"), THICK_FILE);
}

TEST_F(PresetFrames, NumbersFromAPresetDoNotDriftWhileTheToolIsShown) {
    // The file says 0.0522 as a double, while the state holds 0.0522F. The preset is still shown
    // as matched below, so the match has to work on the numbers as read into floats.
    put("hollow/fine.toml", hollow_text("Fine", "internal", "0.0522"));
    reload();
    auto read = catalogue().hollow.at("fine").value.read<HollowState>("fine.toml");
    ASSERT_TRUE(read.has_value());
    read->infill_on = true;
    // hollow_text writes infill_on = false, so the switch is turned on both in the state and in
    // the catalogue entry; with only one of them changed the preset would not match.
    catalogue().hollow.at("fine").value.settings.at("infill_on") = core_base::record::Value::of(true);
    plate() = *read;
    auto& doc = app.doc;
    auto& history = doc.history;
    history.record_frame(doc.scene, app.tools, app.machine.slicing);
    // The count is taken after the starting state is recorded, so any later rise comes from the
    // frames below.
    const std::size_t steps = history.undo_count();
    for (int i = 0; i < 4; ++i) {
        h.frame([this] {
            auto w = app.window();
            // This draws the tool's whole inspector body rather than only the settings rows that
            // run() draws, so every number field shown there gets its chance to write back a
            // rounded value.
            inspector::body(w, quorvel_app::workspace::Tool::Hollow);
        });
        // Recorded after each frame, so a field that changed a number merely by showing it would
        // add an undo step and fail the last check.
        history.record_frame(doc.scene, app.tools, app.machine.slicing);
    }
    EXPECT_EQ(plate(), *read);
    EXPECT_EQ(plate().infill.density, 0.0522F);
    EXPECT_TRUE(shows(Role::Button, "Delete Fine"));
    EXPECT_EQ(history.undo_count(), steps);
}

}  // namespace
