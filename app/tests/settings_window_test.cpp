// The settings window's frame and root: its geometry, the profile tables' columns, the
// form card's layout, the rename row's commit rule, profile export and import, and, in
// whole application frames, the page list, the heading and the keyboard while it is
// open.

#include <gtest/gtest.h>

#include <cstdint>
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

#include "app_frame.hpp"
#include "app_state.hpp"
#include "headless.hpp"
#include "temp_folder.hpp"
#include "printer_profiles/catalogue.hpp"
#include "printer_profiles/exchange.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_app/app/services.hpp"
#include "quorvel_app/frame.hpp"
#include "quorvel_app/panels/settings.hpp"
#include "quorvel_app/panels/settings/frame.hpp"
#include "quorvel_app/platform/dialogs.hpp"
#include "quorvel_app/platform/events.hpp"
#include "quorvel_app/settings.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/theme.hpp"

namespace quorvel_app::app {
namespace {

namespace ev = platform::events;
namespace sframe = panels::settings::frame;
using printer_profiles::catalogue::Catalogue;
using printer_profiles::store::Kind;
using settings::SettingsPage;
using testing::Headless;
using ui::access::Role;

// Codes as the key events carry them: the comma by its character, the letter by its capital, so
// Ctrl+Z is sent as 90 without Shift.
constexpr int KEY_COMMA = 44;
constexpr int KEY_Z = 90;

// Binary mode keeps line ends as they are on disk, so the result can be compared byte for byte. A
// file that cannot be opened gives an empty string.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Replaces the file whole, and the stream closes on return, so an import can read the full text
// straight after.
void write_file(const std::filesystem::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// ---- Geometry.

TEST(SettingsFrame, TheWindowIsTheContentLess48CappedAt1080By720) {
    struct Case {
        float w, h, width, height;
    };
    // Each side is the content less 48, held between 0 and the cap: 1400 gives 1352, cut to 1080;
    // 800 by 600 gives 752 by 552; 40 would give -8 and becomes 0.
    for (const Case c : {Case{1400, 900, 1080, 720}, Case{800, 600, 752, 552}, Case{40, 30, 0, 0},
                         Case{48, 2000, 0, 720}}) {
        const ImVec2 size = sframe::window_size(c.w, c.h);
        EXPECT_EQ(size.x, c.width) << c.w;
        EXPECT_EQ(size.y, c.height) << c.h;
    }
    EXPECT_EQ(sframe::list_width(1080), 260);
    // The list takes 28 percent of the width up to a cap: 752 * 0.28 = 210.56, while 1080 would
    // give 302.4 and stops at 260.
    EXPECT_FLOAT_EQ(sframe::list_width(752), 210.56F);
}

TEST(SettingsFrame, SplitAndFooterCutTheRectanglesWhereTheLinesGo) {
    // The rectangle is 1080 wide, so the list gets its full 260 and the divider falls at 100 + 260
    // = 360. The head is 48 high, inset by 16 on both sides, and the content starts one point past
    // the divider.
    const sframe::Split s = sframe::split(ImRect(100, 50, 1180, 770));
    EXPECT_EQ(s.head.Min.x, 116);
    EXPECT_EQ(s.head.Max.x, 1164);
    EXPECT_EQ(s.head.Max.y, 98);
    EXPECT_EQ(s.head_line, 98);
    EXPECT_EQ(s.divider, 360);
    EXPECT_EQ(s.list.Min.y, 98);
    EXPECT_EQ(s.list.Max.x, 360);
    EXPECT_EQ(s.content.Min.x, 361);
    EXPECT_EQ(s.content.Max.y, 770);

    // The line lies 52 above the bottom, 700 - 52 = 648. The body ends on it, the footer starts
    // one point below it, and the footer is inset by 20 on both sides.
    const sframe::Footed f = sframe::footed(ImRect(0, 100, 600, 700));
    EXPECT_EQ(f.line, 648);
    EXPECT_EQ(f.body.Max.y, 648);
    EXPECT_EQ(f.footer.Min.y, 649);
    EXPECT_EQ(f.footer.Max.y, 700);
    EXPECT_EQ(f.footer.Min.x, 20);
    EXPECT_EQ(f.footer.Max.x, 580);
}

TEST(SettingsFrame, ColumnsOfTheFourTablesAt600Points) {
    using C = sframe::Column;
    struct Case {
        const char* name;
        const sframe::Table* table;
        std::vector<C> columns;
    };
    const std::vector<Case> cases{
        {"supports", &sframe::SUPPORTS, {C{12, false}, C{252, false}, C{432, true}, C{516, true}, C{570, true}}},
        {"hollow", &sframe::HOLLOW, {C{12, false}, C{408, true}, C{498, true}, C{570, true}}},
        {"drain", &sframe::DRAIN, {C{12, false}, C{408, true}, C{498, true}, C{570, true}}},
        {"resins", &sframe::RESINS, {C{26, false}, C{276, false}, C{456, true}, C{528, true}, C{570, true}}},
    };
    for (const Case& c : cases) {
        const auto got = sframe::columns(*c.table, 0, 600);
        // A table with a different number of columns must stop here, because the loop reads both
        // lists by the same index.
        ASSERT_EQ(got.size(), c.columns.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].x, c.columns[i].x, 1e-3) << c.name << " column " << i;
            EXPECT_EQ(got[i].right, c.columns[i].right) << c.name << " column " << i;
        }
    }
    // The row's left edge moves every column with it.
    EXPECT_NEAR(sframe::columns(sframe::SUPPORTS, 100, 600)[1].x, 352, 1e-3);
}

// Below 460 the title goes above and the body keeps the whole width. From 460 on the title column
// takes 204, which leaves 460 - 204 = 256. A wide card stops growing its body at 460: 1000 would
// otherwise leave 796.
TEST(SettingsCards, TheTitleGoesBesideTheBodyFrom460On) {
    using panels::settings::CardLayout;
    EXPECT_EQ(panels::settings::card_layout(459), (CardLayout{false, 459}));
    EXPECT_EQ(panels::settings::card_layout(460), (CardLayout{true, 256}));
    EXPECT_EQ(panels::settings::card_layout(1000), (CardLayout{true, 460}));
}

TEST(SettingsNameRow, CommitsATrimmedChangedNameOnlyWhenTheFieldLetsGo) {
    struct Case {
        std::string_view edit;
        bool lost;
        std::optional<std::string> result;
    };
    // The current name is "Medium". Blanks are trimmed before the comparison, so " Medium\t"
    // counts as unchanged, and a name of blanks only counts as empty. Neither is committed.
    const std::vector<Case> cases{
        {" New name ", true, "New name"},
        {"New name", false, std::nullopt},
        {"", true, std::nullopt},
        {"   ", true, std::nullopt},
        {"Medium", true, std::nullopt},
        {" Medium\t", true, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(panels::settings::name_commit(c.edit, "Medium", c.lost), c.result) << "'" << c.edit << "'";
    }
}

// ---- The page list's rows, drawn alone.

TEST(SettingsNavRow, ThreeLooksAndTheFocusRing) {
    using ui::paint::to_imgui;
    using ui::theme::palette;
    Headless h(Headless::Options{.width = 400, .height = 300});
    int clicks = 0;
    // One list of three rows with Supports selected. Only the clicks on Hollow are counted, so it
    // is the row the rest of the test works on.
    const auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(260, 300));
        ImGui::Begin("##list", nullptr, ImGuiWindowFlags_NoDecoration);
        (void)panels::settings::nav_row("\uE67C", "Supports", true);
        if (panels::settings::nav_row("\uE602", "Hollow", false).clicked) ++clicks;
        (void)panels::settings::nav_row("\uE210", "Drain", false);
        ImGui::End();
    };
    h.frame(draw);
    h.frame(draw);
    // Turns a row's position and size into corners and returns them by value, so the rectangles
    // stay usable after later frames. A missing row gives an empty rectangle and a recorded
    // failure.
    const auto rect_of = [&](std::string_view label) {
        const ui::access::Node* n = h.find(Role::SelectableLabel, label);
        EXPECT_NE(n, nullptr) << label;
        return n == nullptr ? ImRect() : ImRect(n->x, n->y, n->x + n->width, n->y + n->height);
    };
    const ImRect supports = rect_of("Supports");
    const ImRect hollow = rect_of("Hollow");
    EXPECT_EQ(supports.GetHeight(), panels::settings::NAV_ROW_HEIGHT);
    EXPECT_TRUE(h.find(Role::SelectableLabel, "Supports")->selected);
    EXPECT_FALSE(h.find(Role::SelectableLabel, "Hollow")->selected);
    // Selected: the tint and the light accent; at rest: no fill, the secondary text.
    EXPECT_TRUE(h.has_colour(to_imgui(ui::theme::Colour{34, 17, 8, 36}), &supports));
    // The colour is searched for within the row's rectangle only, so the selected row's fill
    // cannot be mistaken for it.
    EXPECT_FALSE(h.has_colour(to_imgui(palette.hovered), &hollow));

    // Hovered: the hover fill.
    h.move(hollow.GetCenter().x, hollow.GetCenter().y);
    // ImGui works out what lies under the pointer from the windows of the frame before, so the
    // look is read after a second frame.
    h.frame(draw);
    h.frame(draw);
    EXPECT_TRUE(h.has_colour(to_imgui(palette.hovered), &hollow));
    EXPECT_FALSE(h.has_colour(to_imgui(palette.accent), &hollow)) << "no ring without the focus";

    // A click, and keyboard activation once it holds the focus, both count.
    ASSERT_TRUE(h.click(Role::SelectableLabel, "Hollow"));
    h.frame(draw);
    EXPECT_EQ(clicks, 1);
    // Takes the pointer off the list, which is 260 wide, so that what follows comes from the
    // keyboard focus and not from hovering.
    h.move(390, 290);
    // Tab may pass another row first, so it is pressed until Hollow has the focus. The limit of
    // three, one for each row, keeps a broken focus order from looping for ever.
    for (int i = 0; i < 3 && !h.find(Role::SelectableLabel, "Hollow")->focused; ++i) {
        h.key(testing::keys::TAB);
        h.frames(2);
    }
    ASSERT_TRUE(h.find(Role::SelectableLabel, "Hollow")->focused);
    EXPECT_TRUE(h.has_colour(to_imgui(palette.accent), &hollow)) << "the focus ring";
    h.key(testing::keys::ENTER);
    h.frames(2);
    // One from the mouse and one from Enter: a key press that counted twice or not at all would
    // show here.
    EXPECT_EQ(clicks, 2);
}

// ---- Profile files.

class SettingsFiles : public ::testing::Test {
protected:
    // Starts from the bundled catalogue and lays an empty temporary folder over it, so profiles
    // saved or imported by a test land there. The failures are EXPECT checks because an ASSERT
    // cannot be used in a constructor.
    SettingsFiles() {
        auto bundled = Catalogue::bundled();
        EXPECT_TRUE(bundled.has_value());
        if (bundled) state.machine.slicing.catalogue = std::move(*bundled);
        EXPECT_TRUE(state.machine.slicing.catalogue.overlay(profiles.path()).has_value());
        env.dialogs = dialogs;
    }
    [[nodiscard]] std::string status_text() const { return std::string(state.machine.status.text()); }

    testing::TempFolder profiles;
    // Stands for a place the user picks in a dialog, kept apart from the folder the catalogue
    // writes to.
    testing::TempFolder out;
    // Shared with the environment, so a test can queue an answer before a call and read the
    // requests after it. An empty answer is a cancel.
    std::shared_ptr<platform::dialogs::ScriptedDialogs> dialogs =
        std::make_shared<platform::dialogs::ScriptedDialogs>();
    Environment env;
    testing::AppState state;
};

TEST_F(SettingsFiles, ExportProposesTheIdAndWritesTheCatalogueText) {
    // A marker text: after the cancel it must still be there, which shows that a cancelled export
    // reports nothing.
    state.machine.status = status::Status::Message{"before"};
    // Cancelled: the status line stays.
    dialogs->answer(std::nullopt);
    panels::settings::export_profile(state.machine, env, Kind::Support, "medium");
    ASSERT_EQ(dialogs->requests().size(), 1U);
    EXPECT_EQ(dialogs->requests()[0].proposed_name, "medium.toml");
    ASSERT_EQ(dialogs->requests()[0].filters.size(), 1U);
    EXPECT_EQ(dialogs->requests()[0].filters[0], (platform::dialogs::Filter{"Profile", {"toml"}}));
    EXPECT_EQ(status_text(), "before");

    // Over an earlier file: replaced whole by the catalogue's text.
    const auto target = out.path() / "medium.toml";
    // The old bytes would break the comparison below if the export appended to the file or left
    // part of it in place.
    write_file(target, "an earlier file that is much longer than nothing at all");
    dialogs->answer(target);
    panels::settings::export_profile(state.machine, env, Kind::Support, "medium");
    // The same function gives the expected text, so this test pins that the file holds exactly
    // that text, not what the text says.
    const auto expected =
        printer_profiles::exchange::export_profile(state.machine.slicing.catalogue, Kind::Support, "medium");
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(read_file(target), *expected);
    EXPECT_EQ(status_text(), "Exported " + target.string());
}

TEST_F(SettingsFiles, AFailedExportSaysWhyAndTouchesNothing) {
    // An unknown id fails before any dialog.
    panels::settings::export_profile(state.machine, env, Kind::Support, "gone");
    // The profile is turned into text before the user is asked for a place, so a wrong id never
    // brings up a dialog.
    EXPECT_TRUE(dialogs->requests().empty());
    EXPECT_TRUE(status_text().starts_with("cannot export the profile: ")) << status_text();

    // A folder that is not there cannot be written.
    const auto target = out.path() / "missing" / "medium.toml";
    // The parent folder was never created, so opening the file for writing fails, and the export
    // must not create the folder either.
    dialogs->answer(target);
    panels::settings::export_profile(state.machine, env, Kind::Support, "medium");
    // Only the start is compared: the target path is known, while the reason after the colon is
    // left open.
    EXPECT_TRUE(status_text().starts_with("cannot write " + target.string() + ": ")) << status_text();
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_TRUE(state.machine.status.get<status::Status::Failed>() != nullptr);
}

TEST_F(SettingsFiles, AnImportPicksWhatItBroughtByKind) {
    auto& s = state.machine.settings;
    auto& catalogue = state.machine.slicing.catalogue;
    auto parts = state.parts();

    // A support profile: picked, its form closed.
    auto support_text = printer_profiles::exchange::export_profile(catalogue, Kind::Support, "light");
    ASSERT_TRUE(support_text.has_value());
    write_file(out.path() / "light.toml", *support_text);
    // Set so that the import has something to close; otherwise the later check would pass by
    // itself.
    s.support_form_open = true;
    dialogs->answer(out.path() / "light.toml");
    panels::settings::ask_for_profile(parts, env, Kind::Support);
    ASSERT_TRUE(s.support_draft.has_value());
    // The bundled profile already holds the id light, so the import takes another one instead of
    // overwriting it. The draft then points at the new entry.
    EXPECT_NE(s.support_draft->id, "light");
    EXPECT_TRUE(catalogue.supports.contains(s.support_draft->id));
    EXPECT_FALSE(s.support_form_open);

    // A resin with nothing selected in the machines window: imported, nothing picked.
    ASSERT_TRUE(catalogue.save_resin("lab-grey", settings::stock_resin()).has_value());
    auto resin_text = printer_profiles::exchange::export_profile(catalogue, Kind::Resin, "lab-grey");
    ASSERT_TRUE(resin_text.has_value());
    ASSERT_TRUE(catalogue.forget_user_copy(Kind::Resin, "lab-grey").has_value());
    write_file(out.path() / "grey.toml", *resin_text);
    // Counted after the saved copy is gone, so the import alone has to account for the one more.
    const std::size_t resins_before = catalogue.resins.size();
    dialogs->answer(out.path() / "grey.toml");
    panels::settings::ask_for_profile(parts, env, Kind::Resin);
    EXPECT_EQ(catalogue.resins.size(), resins_before + 1);
    // A resin is picked only with a machine selected. Without one the import still succeeds, but
    // the selection and the draft stay empty.
    EXPECT_FALSE(s.selected.has_value());
    EXPECT_FALSE(s.resin_draft.has_value());

    // A hollow preset that does not read: the import says so, nothing is chosen.
    write_file(out.path() / "walls.toml", "name = \"Walls\"\n[settings]\nthickness_mm = 2.5\n");
    // A value that no import would set, so a changed choice after the failed import cannot go
    // unnoticed.
    s.selected_preset = "before";
    dialogs->answer(out.path() / "walls.toml");
    panels::settings::ask_for_profile(parts, env, Kind::Hollow);
    EXPECT_EQ(s.selected_preset, std::optional<std::string>("before"));
    EXPECT_TRUE(status_text().starts_with("cannot import ")) << status_text();

    // A cancel picks nothing and changes nothing.
    const auto picked = s.selected_preset;
    dialogs->answer(std::nullopt);
    panels::settings::ask_for_profile(parts, env, Kind::Drain);
    EXPECT_EQ(s.selected_preset, picked);
}

// A success returns true and writes nothing, so a later step that goes well does not wipe an
// earlier failure from the status line.
TEST_F(SettingsFiles, ReportOfASuccessLeavesAnEarlierFailure) {
    state.machine.status = status::Status::Failed{"cannot save the printer: disk full"};
    // An expected of void made without a value holds success.
    const std::expected<void, printer_profiles::error::ProfileError> fine;
    EXPECT_TRUE(panels::settings::report(state.machine.status, "cannot delete the profile", fine));
    EXPECT_EQ(status_text(), "cannot save the printer: disk full");
}

// ---- The window in whole application frames.

class SettingsWindow : public ::testing::Test {
protected:
    SettingsWindow() : h(Headless::Options{.width = 1400, .height = 900}) {
        // ImGui's current context is global, so it is pointed at this fixture's own before an app
        // is created and draws into it.
        ImGui::SetCurrentContext(h.context());
        // The temporary files and the profiles both go to folders of this test, so the app does
        // not read or change the user's own.
        environment.temp_root = temp.path();
        environment.profile_dir = profiles.path();
        environment.dialogs = dialogs;
        // Undo on the scene is counted and not carried out. It shows which of the two undo paths a
        // Ctrl+Z took.
        services.history_undo = [this](state::Parts&) { ++scene_undos; };
    }
    // The app goes first, while the ImGui context, the dialogs and the folders it was given still
    // exist.
    ~SettingsWindow() override { app_.reset(); }

    // Must be called before the other helpers, since they reach through app_, which is null until
    // then. Two frames without input run before a test acts on the window.
    SlicerApp& start() {
        frame::CreationContext creation{.toolkit = nullptr, .has_gl = false, .scale = 1};
        app_ = SlicerApp::create(creation, std::nullopt, services, environment);
        step();
        step();
        return *app_;
    }
    void step(std::vector<ev::Event> events = {}) { (void)testing::app_frame(h, *app_, std::move(events)); }
    // Press and release go into separate frames, as a real key would. The frame after them has no
    // input, so the tree that a test reads shows the result.
    void key(int code, std::uint8_t mods = ev::NONE) {
        step({ev::Key{code, ev::Action::Press, mods}});
        step({ev::Key{code, ev::Action::Release, mods}});
        step();
    }
    // Sends the click as platform events through whole application frames. A missing node ends
    // only this helper, not the calling test, but it is recorded as a failure.
    void click(Role role, std::string_view label) {
        const ui::access::Node* node = h.find(role, label);
        ASSERT_NE(node, nullptr) << label;
        // The centre is copied out before the first step, because the frames that follow rebuild
        // the tree the node belongs to.
        const ImVec2 at = Headless::centre(*node);
        // The move gets a frame of its own, so that the element is already under the pointer when
        // the button goes down.
        step({ev::PointerMove{at.x, at.y}});
        step({ev::PointerButton{0, true, ev::NONE}});
        step({ev::PointerButton{0, false, ev::NONE}});
        step();
    }
    // The shortcut toggles, so this may only be called while the window is closed; the check
    // catches a call that closed it instead.
    void open() {
        key(KEY_COMMA, ev::CTRL);
        ASSERT_TRUE(app_->machine.settings.settings_open);
    }
    // The live settings, not a copy: tests write to them to set up a state, then call step() so
    // that it is drawn.
    [[nodiscard]] settings::Settings& s() { return app_->machine.settings; }
    [[nodiscard]] bool shows(Role role, std::string_view label) const { return h.find(role, label) != nullptr; }

    testing::TempFolder temp;
    testing::TempFolder profiles;
    Headless h;
    std::shared_ptr<platform::dialogs::ScriptedDialogs> dialogs =
        std::make_shared<platform::dialogs::ScriptedDialogs>();
    Environment environment;
    // The real services, with the undo of the scene replaced in the constructor.
    Services services = Services::real();
    std::unique_ptr<SlicerApp> app_;
    int scene_undos = 0;
};

TEST_F(SettingsWindow, CtrlCommaOpensOnTheFirstSupportProfileAndClosesAgain) {
    start();
    open();
    EXPECT_EQ(s().settings_page, SettingsPage::Supports);
    ASSERT_TRUE(s().support_draft.has_value());
    // Opening picks a profile without a click, so the form has something to show at once.
    EXPECT_EQ(s().support_draft->id, "heavy");
    const auto* supports = h.find(Role::SelectableLabel, "Supports");
    ASSERT_NE(supports, nullptr);
    EXPECT_TRUE(supports->selected);
    EXPECT_TRUE(shows(Role::Button, "New profile"));
    EXPECT_TRUE(shows(Role::Button, "Import"));
    EXPECT_TRUE(shows(Role::Button, "Close"));

    key(KEY_COMMA, ev::CTRL);
    EXPECT_FALSE(s().settings_open);
    EXPECT_FALSE(shows(Role::SelectableLabel, "Supports"));
}

TEST_F(SettingsWindow, PageRowsSwitchPagesClearingTheFormAndThePickedPreset) {
    start();
    open();
    // Both are set by hand first, so that the page switch has something to clear.
    s().support_form_open = true;
    s().selected_preset = "walls";
    click(Role::SelectableLabel, "Hollow");
    EXPECT_EQ(s().settings_page, SettingsPage::Hollow);
    EXPECT_FALSE(s().support_form_open);
    EXPECT_FALSE(s().selected_preset.has_value());
    ASSERT_TRUE(s().support_draft.has_value()) << "the support draft stays";
    EXPECT_TRUE(h.find(Role::SelectableLabel, "Hollow")->selected);
    EXPECT_FALSE(h.find(Role::SelectableLabel, "Supports")->selected);
    // Hollow and Drain import; only Supports adds.
    EXPECT_TRUE(shows(Role::Button, "Import"));
    EXPECT_FALSE(shows(Role::Button, "New profile"));

    // Updates comes last in the list because the check after the loop expects to be on that page.
    for (const char* page : {"General", "Updates"}) {
        click(Role::SelectableLabel, page);
        EXPECT_FALSE(shows(Role::Button, "Import")) << page;
        EXPECT_FALSE(shows(Role::Button, "New profile")) << page;
    }
    EXPECT_EQ(s().settings_page, SettingsPage::Updates);

    // Closed on Drain with a preset picked, it reopens there.
    click(Role::SelectableLabel, "Drain");
    // Set after the switch to Drain, as switching clears the picked preset. Closing does not,
    // which is what the reopening shows.
    s().selected_preset = "holes";
    click(Role::Button, "Close");
    EXPECT_FALSE(s().settings_open);
    open();
    EXPECT_EQ(s().settings_page, SettingsPage::Drain);
    EXPECT_EQ(s().selected_preset, std::optional<std::string>("holes"));
}

// Leaving through either row closes the settings window and opens the other one, so the two are
// never open together here.
TEST_F(SettingsWindow, TheWaysOutOpenTheMachinesWindowOrTheShortcutsSheet) {
    start();
    open();
    s().deleting = settings::Deleting{settings::Deleting::Profile{"heavy", Kind::Support}};
    step();
    // The confirmation sheet covers the list: cancel it first.
    key(testing::keys::ESCAPE);
    ASSERT_FALSE(s().deleting.has_value());
    // Escape must have closed the sheet only; the rows clicked next need the window still open.
    ASSERT_TRUE(s().settings_open);

    // With no printer chosen there is nothing to select in the machines window, so it has to open
    // on its library.
    app_->machine.slicing.printer_id.reset();
    click(Role::SelectableLabel, "Machine and resin");
    EXPECT_FALSE(s().settings_open);
    EXPECT_TRUE(s().machines_open);
    // No machine of the user's own and none chosen for slicing: the library.
    EXPECT_TRUE(s().library.has_value());

    // The machines window has to be gone before the settings are opened for the second way out.
    s().close_machines();
    step();
    open();
    click(Role::SelectableLabel, "Shortcuts");
    EXPECT_FALSE(s().settings_open);
    EXPECT_TRUE(app_->view.shortcuts_open);
}

TEST_F(SettingsWindow, MachineAndResinOpensOnThePrinterChosenForSlicing) {
    start();
    auto& slicing = app_->machine.slicing;
    // Any printer of the catalogue will do, so the first is taken. The id is copied, so the later
    // comparison does not depend on the catalogue.
    const std::string id = slicing.catalogue.printers.begin()->first;
    slicing.printer_id = id;
    open();
    click(Role::SelectableLabel, "Machine and resin");
    ASSERT_TRUE(s().selected.has_value());
    EXPECT_EQ(s().selected->printer(), id);
}

// One press closes one layer: the first drops the question and leaves the window open, the second
// closes the window.
TEST_F(SettingsWindow, EscapeDropsTheQuestionFirstThenClosesTheWindow) {
    start();
    open();
    s().deleting = settings::Deleting{settings::Deleting::Profile{"heavy", Kind::Support}};
    step();
    key(testing::keys::ESCAPE);
    EXPECT_FALSE(s().deleting.has_value());
    EXPECT_TRUE(s().settings_open);
    key(testing::keys::ESCAPE);
    EXPECT_FALSE(s().settings_open);
    EXPECT_FALSE(s().support_form_open);
}

TEST_F(SettingsWindow, CtrlZUndoesTheDraftNeverTheScene) {
    start();
    open();
    s().support_form_open = true;
    ASSERT_TRUE(s().support_draft.has_value());
    const float before = s().support_draft->working.contact_spacing_mm;
    // The change goes straight into the draft, past the form's widgets. The two frames after it
    // are what gives the draft's undo a chance to notice it before Ctrl+Z arrives.
    s().support_draft->working.contact_spacing_mm = before + 1;
    step();
    step();
    key(KEY_Z, ev::CTRL);
    ASSERT_TRUE(s().support_draft.has_value());
    EXPECT_FLOAT_EQ(s().support_draft->working.contact_spacing_mm, before);
    // While the window is open the key must stop at the draft. A count of 1 would mean that the
    // scene was changed behind it.
    EXPECT_EQ(scene_undos, 0);
    // Closed, Ctrl+Z goes to the scene again.
    key(KEY_COMMA, ev::CTRL);
    key(KEY_Z, ev::CTRL);
    // Exactly one: the press made while the window was open was not kept and passed on later.
    EXPECT_EQ(scene_undos, 1);
}

}  // namespace
}  // namespace quorvel_app::app
