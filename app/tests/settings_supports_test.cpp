// The settings window's Supports page over a real catalogue in a temporary profile
// folder: the table's cells and rows, the footer's states, adding and duplicating, the
// actions, the autosave (held pointer, idle frames, failing saves), renaming, and the
// form's one- and two-column layouts in headless frames.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app_state.hpp"
#include "core_base/testing.hpp"
#include "counting_store.hpp"
#include "headless.hpp"
#include "printer_profiles/catalogue.hpp"
#include "printer_profiles/store.hpp"
#include "printer_profiles/support.hpp"
#include "quorvel_app/panels/settings.hpp"
#include "quorvel_app/panels/settings/supports.hpp"
#include "quorvel_app/panels/support_fields.hpp"
#include "quorvel_app/settings.hpp"
#include "quorvel_app/ui/access.hpp"

namespace quorvel_app::panels::settings::supports {
namespace {

using printer_profiles::catalogue::Catalogue;
using printer_profiles::store::DirStore;
using printer_profiles::store::Kind;
using printer_profiles::store::ProfileStore;
using printer_profiles::store::StoredFile;
using printer_profiles::support::ContactShape;
using quorvel_app::testing::AppState;
using quorvel_app::testing::Headless;
using ui::access::Node;
using ui::access::Role;
namespace keys = quorvel_app::testing::keys;

using quorvel_app::testing::CountingStore;

// Reads the bytes unchanged, in binary mode. A file that cannot be opened gives an empty string,
// so a search in the result finds nothing and the calling test fails.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

using Users = std::vector<std::pair<std::string, std::string>>;

// The compiled-in catalogue with a temporary user folder laid over it, in an
// application state; user support profiles as given (id, name).
struct Page {
    // The user profiles are saved through the catalogue after the overlay, so they become files in
    // the temporary folder as well as entries. An id may repeat a shipped one: saving "medium"
    // replaces that entry rather than adding a fourth.
    explicit Page(const Users& users = {}) {
        auto bundled = Catalogue::bundled();
        // GoogleTest's ASSERT macros cannot be used in a constructor, so a failure is recorded
        // here and the next line falls back to an empty catalogue instead of dereferencing a
        // missing one.
        EXPECT_TRUE(bundled.has_value());
        Catalogue catalogue = bundled ? std::move(*bundled) : Catalogue{};
        auto counting = std::make_shared<CountingStore>(temp.path(), Kind::Support);
        // This pointer owns nothing. Once the constructor's own share is gone, it relies on the
        // catalogue holding the store, so a test must not replace the catalogue and then read the
        // counter.
        store = counting.get();
        EXPECT_TRUE(catalogue.overlay_store(counting).has_value());
        for (const auto& [id, name] : users) {
            // Every user profile has medium's values and differs in its name alone.
            SupportProfile p = SupportProfile::medium();
            p.name = name;
            EXPECT_TRUE(catalogue.save_support(id, p).has_value());
        }
        // The saves above went through the counting store. Starting again from zero lets each test
        // count just the writes it causes.
        store->writes = 0;
        app.machine.slicing.catalogue = std::move(catalogue);
    }

    // The file is named after the id, not the profile's display name, so a rename does not move
    // it.
    [[nodiscard]] std::filesystem::path file(std::string_view id) const {
        return temp.path() / "supports" / (std::string(id) + ".toml");
    }
    [[nodiscard]] quorvel_app::settings::Settings& s() { return app.machine.settings; }
    [[nodiscard]] Catalogue& catalogue() { return app.machine.slicing.catalogue; }
    void pick(std::string_view id) { s().pick_support(catalogue().supports, id); }
    // The supports folder replaced by a plain file, so every save fails; and back.
    void break_folder() {
        // Clearing the folder also deletes the files already saved in it, while the catalogue in
        // memory keeps its entries. A folder that does not exist is no error for remove_all.
        std::filesystem::remove_all(temp.path() / "supports");
        std::ofstream(temp.path() / "supports") << "in the way";
    }
    // Removes the obstacle but does not create the folder again; the next save has to manage that
    // itself.
    void mend_folder() { std::filesystem::remove(temp.path() / "supports"); }

    // Declared before the application state, so it is destroyed after it: the catalogue and its
    // store go while their folder still exists.
    core_base::testing::TempDir temp;
    // Counts attempts, failed ones included: three failing saves and one good one make 4.
    CountingStore* store = nullptr;
    AppState app;
};

// ---- Cells, footer states, the action table.

TEST(SettingsSupportsCells, AreFormattedPerColumn) {
    // The changed numbers are exact in binary, so the expected texts do not depend on how a tie or
    // a nearby value is rounded.
    SupportProfile sphere = SupportProfile::medium();
    sphere.name = "Fine";
    sphere.tip.shape = ContactShape::Sphere;
    sphere.tip.contact_diameter_mm = 0.25F;
    sphere.middle.diameter_mm = 1.5F;
    sphere.contact_spacing_mm = 2.5F;
    struct Case {
        SupportProfile profile;
        // In column order: name, contact shape, contact diameter, middle diameter, spacing. The
        // diameters have two decimals and the spacing one, so 1.5 becomes "1.50 mm" and 2.5
        // becomes "2.5 mm".
        std::array<std::string, 5> cells;
    };
    for (const Case& c : {Case{SupportProfile::medium(), {"Medium", "Plane", "0.40 mm", "1.00 mm", "4.0 mm"}},
                          Case{sphere, {"Fine", "Sphere", "0.25 mm", "1.50 mm", "2.5 mm"}}}) {
        EXPECT_EQ(cells(c.profile), c.cells);
    }
}

TEST(SettingsSupportsFooter, DeleteIsRefusedForTheShippedIdsOnly) {
    // The two flags say whether a profile is picked and whether it may be deleted; the text is the
    // reason for a refusal. With nothing picked both are off and no reason is given.
    EXPECT_EQ(footer_state(std::nullopt), (FooterState{false, false, ""}));
    for (const char* shipped : {"heavy", "light", "medium"}) {
        SCOPED_TRACE(shipped);
        EXPECT_FALSE(deletable(shipped));
        EXPECT_EQ(footer_state(shipped), (FooterState{true, false, "A profile this build ships cannot be deleted."}));
    }
    // These near misses fix the comparison: the whole id must match, so "medium-2" is deletable,
    // and case counts, so "Medium" is too. An empty id is still an id, unlike nullopt above.
    for (const char* own : {"mine", "medium-2", "Medium", ""}) {
        SCOPED_TRACE(own);
        EXPECT_TRUE(deletable(own));
        EXPECT_EQ(footer_state(own), (FooterState{true, true, ""}));
    }
}

TEST(SettingsSupportsActions, PickOpenAndDeleteChangeTheSettingsState) {
    Page page(Users{{"mine", "Mine"}});
    auto& s = page.s();
    // Picking needs no environment, so null is passed. It loads the draft but leaves the form
    // closed, which is what separates it from Open below.
    apply(page.app.machine, nullptr, Pick{"mine"});
    ASSERT_TRUE(s.support_draft.has_value());
    EXPECT_EQ(s.support_draft->id, "mine");
    EXPECT_EQ(s.support_draft->working.name, "Mine");
    EXPECT_FALSE(s.support_form_open);

    apply(page.app.machine, nullptr, Open{"heavy"});
    EXPECT_EQ(s.support_draft->id, "heavy");
    EXPECT_EQ(s.support_draft->saved.name, "Heavy");
    EXPECT_TRUE(s.support_form_open);

    // Exporting without an environment does nothing; deleting only asks.
    const status::Status before = page.app.machine.status;
    apply(page.app.machine, nullptr, Export{"mine"});
    apply(page.app.machine, nullptr, Delete{"mine"});
    EXPECT_EQ(page.app.machine.status, before);
    ASSERT_TRUE(s.deleting.has_value());
    // A complete Deleting is built just to obtain a `what` of the same type to compare with.
    EXPECT_EQ(s.deleting->what, (quorvel_app::settings::Deleting{quorvel_app::settings::Deleting::Profile{"mine", Kind::Support}}.what));
    // The profile's file was written by the Page constructor and must survive until the question
    // is answered.
    EXPECT_TRUE(std::filesystem::exists(page.file("mine")));

    // An id that has left the catalogue leaves no draft.
    apply(page.app.machine, nullptr, Pick{"gone"});
    // The draft for "heavy" was still there before this pick, so an unknown id clears the old
    // draft instead of leaving it in place.
    EXPECT_FALSE(s.support_draft.has_value());
}

// ---- Adding and duplicating.

TEST(SettingsSupportsAdd, NewProfileTwiceGivesTwoProfilesEachOpened) {
    Page page;
    auto& s = page.s();
    add(page.app.machine, std::nullopt);
    ASSERT_TRUE(s.support_draft.has_value());
    // Copied, not referenced, because the second add replaces the draft.
    const std::string first = s.support_draft->id;
    EXPECT_TRUE(s.support_form_open);
    // Closed by hand so that the check after the second add proves that it opens the form itself.
    s.support_form_open = false;
    add(page.app.machine, std::nullopt);
    const std::string second = s.support_draft->id;
    // Both profiles are called "New profile", so the ids must be made distinct or the second would
    // overwrite the first.
    EXPECT_NE(first, second);
    EXPECT_TRUE(s.support_form_open);
    EXPECT_EQ(page.store->writes, 2);
    for (const std::string& id : {first, second}) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(page.catalogue().supports.contains(id));
        SupportProfile expected = SupportProfile::medium();
        expected.name = "New profile";
        // Comparing whole profiles shows that a new one takes medium's values and changes nothing
        // but the name.
        EXPECT_EQ(page.catalogue().supports.at(id).value, expected);
        EXPECT_TRUE(std::filesystem::exists(page.file(id)));
    }
    // The draft starts out equal to the stored entry, so the autosave has no difference to write.
    EXPECT_EQ(s.support_draft->working, page.catalogue().supports.at(second).value);
    EXPECT_TRUE(page.app.machine.status.idle());
}

TEST(SettingsSupportsAdd, DuplicateCopiesTheSourceUnderItsNameWithCopy) {
    Page page;
    auto& s = page.s();
    apply(page.app.machine, nullptr, Duplicate{"medium"});
    ASSERT_TRUE(s.support_draft.has_value());
    EXPECT_NE(s.support_draft->id, "medium");
    EXPECT_EQ(s.support_draft->working.name, "Medium copy");
    EXPECT_TRUE(s.support_form_open);
    // The new name must be in the file of the new id, which shows that the copy reached the disk
    // and not just the catalogue.
    EXPECT_NE(read_file(page.file(s.support_draft->id)).find("Medium copy"), std::string::npos);
    EXPECT_EQ(page.catalogue().supports.at("medium").value.name, "Medium");
}

TEST(SettingsSupportsAdd, FailuresChangeNoDraft) {
    Page page;
    auto& s = page.s();
    // A draft is picked first so that there is something a failed add could wrongly replace.
    page.pick("light");
    add(page.app.machine, "gone");
    EXPECT_EQ(page.app.machine.status.text(),
              "cannot add a support profile: there is no support profile called gone in the catalogue");
    EXPECT_EQ(s.support_draft->id, "light");
    EXPECT_FALSE(s.support_form_open);

    page.break_folder();
    add(page.app.machine, std::nullopt);
    // Just the start of the message is compared, since the rest depends on how the save failed.
    EXPECT_TRUE(page.app.machine.status.text().starts_with("cannot add a support profile: "));
    EXPECT_EQ(s.support_draft->id, "light");
    EXPECT_FALSE(s.support_form_open);
    // Still the three shipped profiles: an add whose save fails leaves no entry behind in memory.
    EXPECT_EQ(page.catalogue().supports.size(), 3U);
}

// ---- The autosave.

TEST(SettingsSupportsAutosave, SavesOnceWhenChangedAndReleased) {
    Page page(Users{{"mine", "Mine"}});
    page.pick("mine");
    // Refers into the optional, so it is usable as long as the draft is not cleared.
    auto& draft = *page.s().support_draft;
    autosave(page.app.machine, false);
    EXPECT_EQ(page.store->writes, 0);  // nothing changed

    draft.working.contact_spacing_mm = 6.5F;
    // The second argument says that the pointer is held. The change stays in the working copy and
    // waits, so a drag does not write at every step.
    autosave(page.app.machine, true);
    EXPECT_EQ(page.store->writes, 0);  // the pointer is held
    EXPECT_NE(draft.saved, draft.working);

    autosave(page.app.machine, false);
    // The second call finds the saved and working copies equal, so the count stays at 1.
    autosave(page.app.machine, false);
    EXPECT_EQ(page.store->writes, 1);
    EXPECT_EQ(draft.saved, draft.working);
    EXPECT_EQ(page.catalogue().supports.at("mine").value.contact_spacing_mm, 6.5F);
    EXPECT_NE(read_file(page.file("mine")).find("contact_spacing_mm = 6.5"), std::string::npos);
}

TEST(SettingsSupportsAutosave, AFailedSaveIsTriedAndReportedAgainUntilItSucceeds) {
    Page page(Users{{"mine", "Mine"}});
    page.pick("mine");
    auto& draft = *page.s().support_draft;
    draft.working.name = "Renamed";
    page.break_folder();
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        // Cleared before each attempt, so the message checked next must come from this attempt and
        // not from the one before.
        page.app.machine.status = status::Status{};
        autosave(page.app.machine, false);
        EXPECT_TRUE(page.app.machine.status.text().starts_with("cannot save the support profile: "))
            << page.app.machine.status.text();
        // The saved copy and the catalogue follow only after a successful save. The difference
        // that remains is what makes the next call try again.
        EXPECT_EQ(draft.saved.name, "Mine");
        EXPECT_EQ(page.catalogue().supports.at("mine").value.name, "Mine");
    }
    page.mend_folder();
    page.app.machine.status = status::Status{};
    // Nothing is edited between the failures and this call; the difference left over is enough to
    // trigger the save.
    autosave(page.app.machine, false);
    EXPECT_TRUE(page.app.machine.status.idle());
    EXPECT_EQ(draft.saved.name, "Renamed");
    EXPECT_NE(read_file(page.file("mine")).find("Renamed"), std::string::npos);
    EXPECT_EQ(page.store->writes, 4);
}

// ---- Frames.

// The page drawn over the harness's window area.
void draw_page(AppState& app, const Headless& h) {
    panels::Window window = app.window();
    // Leaves a margin of 12 on each side: a harness of 1300 by 700 gives an area from (12, 12) to
    // (1288, 688).
    const ImRect area(ImVec2(12, 12), ImVec2(h.options().width - 12, h.options().height - 12));
    show(window, area);
}

TEST(SettingsSupportsFrames, TheTableListsEveryProfileInIdOrder) {
    struct Case {
        Users users;
        std::vector<std::string> names;
    };
    // In the second case the ids sort as aaa, heavy, light, medium, so "Zed" comes first; sorting
    // by name would put it last. The user's "medium" takes the shipped row's place, which leaves
    // four rows, not five.
    for (const Case& c : {Case{{}, {"Heavy", "Light", "Medium"}},
                          Case{{{"medium", "Mine medium"}, {"aaa", "Zed"}}, {"Zed", "Heavy", "Light", "Mine medium"}}}) {
        SCOPED_TRACE(c.names.back());
        Page page(c.users);
        Headless h;
        h.frame([&] { draw_page(page.app, h); });
        // These point into the tree of the frame just drawn, so they are used before another frame
        // runs.
        std::vector<const Node*> rows;
        for (const Node& n : h.tree().nodes()) {
            if (n.role == Role::SelectableLabel) rows.push_back(&n);
        }
        // Must stop the test on a mismatch, because the loop below indexes the expected names by
        // row number.
        ASSERT_EQ(rows.size(), c.names.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i]->label, c.names[i]);
            EXPECT_FALSE(rows[i]->selected);
            // The positions are compared too, so the rows must be ordered on screen and not just
            // in the tree.
            if (i > 0) {
                EXPECT_GT(rows[i]->y, rows[i - 1]->y);
            }
        }
        EXPECT_NE(h.find(Role::Label, "Spacing"), nullptr);
    }
}

TEST(SettingsSupportsFrames, AClickPicksADoubleClickOpensTheForm) {
    Page page;
    auto& s = page.s();
    Headless h;
    // The function given here is the one later calls without an argument draw again. It captures
    // by reference, so the page has to outlive those frames.
    h.frame([&] { draw_page(page.app, h); });
    // Nothing picked: every footer button is off.
    for (const char* label : {"Edit", "Duplicate", "Export", "Delete"}) {
        SCOPED_TRACE(label);
        ASSERT_NE(h.find(Role::Button, label), nullptr);
        EXPECT_FALSE(h.find(Role::Button, label)->enabled);
    }

    ASSERT_TRUE(h.click(Role::SelectableLabel, "Light"));
    ASSERT_TRUE(s.support_draft.has_value());
    EXPECT_EQ(s.support_draft->id, "light");
    EXPECT_FALSE(s.support_form_open);
    // The tree describes the last frame drawn, so one more is needed before the new selection can
    // be read from it.
    h.frame();
    EXPECT_TRUE(h.find(Role::SelectableLabel, "Light")->selected);
    EXPECT_FALSE(h.find(Role::SelectableLabel, "Heavy")->selected);
    EXPECT_TRUE(h.find(Role::Button, "Edit")->enabled);
    EXPECT_TRUE(h.find(Role::Button, "Duplicate")->enabled);
    EXPECT_FALSE(h.find(Role::Button, "Delete")->enabled);

    // A second click soon after is a double click: the form opens on that row.
    ASSERT_TRUE(h.click(Role::SelectableLabel, "Heavy"));
    // Dear ImGui pairs two clicks only when they are close in both time and place, so the earlier
    // click on "Light" does not count towards this double click.
    ASSERT_TRUE(h.click(Role::SelectableLabel, "Heavy"));
    EXPECT_EQ(s.support_draft->id, "heavy");
    EXPECT_TRUE(s.support_form_open);
    h.frame();
    EXPECT_EQ(h.find(Role::SelectableLabel, "Heavy"), nullptr);
    EXPECT_NE(h.find(Role::Button, "Every profile"), nullptr);
    // Edit is gone while the form is open, but Duplicate stays and acts on the open profile.
    EXPECT_EQ(h.find(Role::Button, "Edit"), nullptr);
    EXPECT_TRUE(h.find(Role::Button, "Duplicate")->enabled);

    // "Every profile" brings the table back.
    ASSERT_TRUE(h.click(Role::Button, "Every profile"));
    EXPECT_FALSE(s.support_form_open);
    h.frame();
    // Closing the form keeps the draft, so the row that was being edited is still selected.
    EXPECT_TRUE(h.find(Role::SelectableLabel, "Heavy")->selected);
}

TEST(SettingsSupportsFrames, DeleteOfAShippedIdExplainsItselfWhenHovered) {
    // The first of these is the user's own copy under a shipped id. Deletion goes by the id alone,
    // so it is refused even though the name is the user's.
    Page page(Users{{"medium", "Mine medium"}, {"mine", "Mine"}});
    auto& s = page.s();
    Headless h;
    page.pick("medium");
    h.frame([&] { draw_page(page.app, h); });
    EXPECT_NE(h.find(Role::SelectableLabel, "Mine medium"), nullptr);
    EXPECT_FALSE(h.find(Role::Button, "Delete")->enabled);
    ASSERT_TRUE(h.hover(Role::Button, "Delete"));
    // Lets enough time pass for a hover text that appears after a delay.
    h.advance(0.5);
    // This is the name Dear ImGui gives its first tooltip window. Such a window stays registered
    // after it disappears, so Active must be checked as well as the pointer.
    const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    EXPECT_TRUE(tip != nullptr && tip->Active);
    // The result is not asserted because the button is disabled; what matters is that no question
    // is raised.
    h.click(Role::Button, "Delete");
    EXPECT_FALSE(s.deleting.has_value());

    // A profile of the user's own: no hover text, and Delete asks.
    page.pick("mine");
    // Takes the pointer off the button and lets the old tooltip go, so that the next hover starts
    // afresh.
    h.move(1, 1);
    h.frames(2);
    ASSERT_TRUE(h.hover(Role::Button, "Delete"));
    h.advance(0.5);
    tip = ImGui::FindWindowByName("##Tooltip_00");
    EXPECT_FALSE(tip != nullptr && tip->Active);
    ASSERT_TRUE(h.click(Role::Button, "Delete"));
    ASSERT_TRUE(s.deleting.has_value());
    EXPECT_EQ(s.deleting->what, (quorvel_app::settings::Deleting{quorvel_app::settings::Deleting::Profile{"mine", Kind::Support}}.what));
}

TEST(SettingsSupportsFrames, AnIdThatLeftTheCatalogueSelectsNoRow) {
    Page page(Users{{"mine", "Mine"}});
    auto& s = page.s();
    page.pick("mine");
    Headless h;
    h.frame([&] { draw_page(page.app, h); });
    EXPECT_TRUE(h.find(Role::SelectableLabel, "Mine")->selected);
    // The draft still holds "mine" after this, so the click on Edit acts on an id that the
    // catalogue no longer has.
    ASSERT_TRUE(page.catalogue().forget_user_copy(Kind::Support, "mine").has_value());
    // Edit on the gone id picks nothing, and no row is selected.
    ASSERT_TRUE(h.click(Role::Button, "Edit"));
    EXPECT_FALSE(s.support_draft.has_value());
    h.frame();
    for (const Node& n : h.tree().nodes()) {
        if (n.role == Role::SelectableLabel) {
            EXPECT_FALSE(n.selected) << n.label;
        }
    }
    // This button belongs to the open form, so its absence shows that Edit did not open a form
    // without a draft.
    EXPECT_EQ(h.find(Role::Button, "Every profile"), nullptr);
}

// The form open on `id` in a harness `width` wide.
struct Form {
    // The frame function captures `this`, so a Form must stay where it was built and not be copied
    // or moved.
    Form(std::string_view id, float width, const Users& users = {})
        : page(users), h(Headless::Options{.width = width, .height = 700}) {
        page.pick(id);
        page.s().support_form_open = true;
        h.frame([this] { draw_page(page.app, h); });
        // Dear ImGui sizes windows and scroll bars from the previous frame's content, so the
        // layout is read after a second frame.
        h.frame();
    }
    // Declared before the harness, so it is built first and destroyed last; the harness draws from
    // it.
    Page page;
    Headless h;
};

TEST(SettingsSupportsFrames, GroupCardsStandInOneColumnBelow720AndTwoAbove) {
    struct Case {
        float width;
        bool two;
    };
    // The harness's margins, the scroll bar and the form's insets take about 80 of the width.
    for (const Case c : {Case{760, false}, Case{1300, true}}) {
        SCOPED_TRACE(c.width);
        Form f("medium", c.width);
        std::vector<const Node*> titles;
        // The cast below relies on the groups being numbered from 0 without gaps.
        for (std::size_t g = 0; g < support_fields::GROUP_COUNT; ++g) {
            const auto title = support_fields::title(static_cast<support_fields::Group>(g));
            titles.push_back(f.h.find(Role::Label, title));
            ASSERT_NE(titles.back(), nullptr) << title;
        }
        ASSERT_NE(f.h.find(Role::Label, "Profile"), nullptr);
        EXPECT_LT(f.h.find(Role::Label, "Profile")->y, titles[0]->y);
        for (std::size_t g = 1; g < titles.size(); ++g) {
            SCOPED_TRACE(titles[g]->label);
            // With two columns, groups 0 to 3 fill the left one and group 4 begins the right one.
            // That is the single step where the next title goes up instead of down.
            if (c.two && g == 4) {
                EXPECT_GT(titles[g]->x, titles[0]->x + 200);  // the right column starts at the top
                EXPECT_LT(titles[g]->y, titles[3]->y);
                EXPECT_NEAR(titles[g]->y, titles[0]->y, 1);
            } else {
                EXPECT_GT(titles[g]->y, titles[g - 1]->y);
                // Each title lines up with the first of its column: with two columns, group 5 is
                // compared with group 4 and group 2 with group 0. With one column, all are
                // compared with group 0.
                EXPECT_EQ(titles[g]->x, titles[c.two && g > 4 ? 4 : 0]->x);
            }
        }
    }
}

TEST(SettingsSupportsFrames, AnOpenFormLeftAloneWritesNothing) {
    for (const char* id : {"heavy", "light", "medium"}) {
        SCOPED_TRACE(id);
        Form f(id, 1300);
        // Drawing the fields must not alter a value, for example by rounding it to what is
        // displayed, since the autosave would then write a profile nobody edited.
        f.h.frames(100);
        EXPECT_EQ(f.page.store->writes, 0);
        EXPECT_TRUE(f.page.app.machine.status.idle());
    }
}

TEST(SettingsSupportsFrames, ChangesWhileThePointerIsHeldAreSavedOnceOnRelease) {
    Form f("mine", 1300, Users{{"mine", "Mine"}});
    auto& draft = *f.page.s().support_draft;
    // Held on an empty spot of the page while the value moves, as a drag does.
    f.h.move(f.h.options().width - 40, f.h.options().height - 120);
    // The press lands on no control, so the form itself changes nothing and the loop below is the
    // sole source of the new values.
    f.h.press();
    for (int i = 0; i < 10; ++i) {
        // The last step is i = 9, giving 4.0 + 2.25 = 6.25, the value expected in the catalogue
        // after the release.
        draft.working.contact_spacing_mm = 4.0F + 0.25F * static_cast<float>(i);
        f.h.frame();
    }
    EXPECT_EQ(f.page.store->writes, 0);
    f.h.release();
    // More frames than the save needs, to show that the later ones do not write again.
    f.h.frames(5);
    EXPECT_EQ(f.page.store->writes, 1);
    EXPECT_EQ(f.page.catalogue().supports.at("mine").value.contact_spacing_mm, 6.25F);
    EXPECT_EQ(draft.saved, draft.working);
}

TEST(SettingsSupportsFrames, AFailingSaveIsReportedEveryFrameUntilItSucceeds) {
    Form f("mine", 1300, Users{{"mine", "Mine"}});
    auto& draft = *f.page.s().support_draft;
    draft.working.contact_spacing_mm = 5.5F;
    f.page.break_folder();
    for (int frame = 0; frame < 3; ++frame) {
        // Cleared before each frame, so the page's own autosave must report the failure anew every
        // time.
        f.page.app.machine.status = status::Status{};
        f.h.frame();
        EXPECT_TRUE(f.page.app.machine.status.text().starts_with("cannot save the support profile: "));
    }
    f.page.mend_folder();
    f.page.app.machine.status = status::Status{};
    f.h.frames(3);
    EXPECT_TRUE(f.page.app.machine.status.idle());
    // Three failing frames and the first one after mending make 4; the two frames that follow find
    // nothing to save.
    EXPECT_EQ(f.page.store->writes, 4);
    EXPECT_EQ(draft.saved.contact_spacing_mm, 5.5F);
}

TEST(SettingsSupportsFrames, ARenameKeepsTheIdAndSavesTheName) {
    Form f("mine", 1300, Users{{"mine", "Mine"}});
    auto& s = f.page.s();
    ASSERT_TRUE(f.h.click(Role::TextField, "Name"));
    f.h.type(" own");
    f.h.frames(2);
    // The typed text stays in the field's own buffer until Enter, so half a name never reaches the
    // draft or the disk.
    EXPECT_EQ(s.support_draft->working.name, "Mine");  // not yet committed
    EXPECT_EQ(f.page.store->writes, 0);
    f.h.key(keys::ENTER);
    f.h.frames(3);
    EXPECT_EQ(s.support_draft->id, "mine");
    EXPECT_EQ(s.support_draft->working.name, "Mine own");
    EXPECT_EQ(f.page.store->writes, 1);
    // Three shipped profiles and "mine": the rename changed the entry in place and did not add one
    // under a new id.
    EXPECT_EQ(f.page.catalogue().supports.size(), 4U);
    EXPECT_EQ(f.page.catalogue().supports.at("mine").value.name, "Mine own");
    EXPECT_NE(read_file(f.page.file("mine")).find("name = \"Mine own\""), std::string::npos);
}

TEST(SettingsSupportsFrames, TheSettingsWindowShowsThePageAndItsNewProfileOpensTheForm) {
    Page page;
    auto& s = page.s();
    s.settings_open = true;
    Headless h(Headless::Options{.width = 1300, .height = 860});
    // Draws through the whole settings window instead of the page alone, so this also covers how
    // the window reaches the page.
    const auto draw = [&] {
        panels::Window window = page.app.window();
        (void)panels::settings::window(window, 1200, 760, true);
    };
    h.frame(draw);
    h.frame();
    EXPECT_NE(h.find(Role::SelectableLabel, "Medium"), nullptr);
    ASSERT_TRUE(h.click(Role::Button, "New profile"));
    ASSERT_TRUE(s.support_draft.has_value());
    EXPECT_TRUE(s.support_form_open);
    h.frame();
    EXPECT_EQ(h.find(Role::SelectableLabel, "Medium"), nullptr);
    EXPECT_NE(h.find(Role::Button, "Every profile"), nullptr);
    EXPECT_NE(h.find(Role::Label, "Automatic"), nullptr);
    // The three shipped profiles and the new one, which is stored as soon as the button is
    // clicked, before any edit.
    EXPECT_EQ(page.catalogue().supports.size(), 4U);
}

}  // namespace
}  // namespace quorvel_app::panels::settings::supports
