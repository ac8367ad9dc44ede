// The machine page of the machines window in headless frames: the heading band with its
// tabs and the accent bar, the Machine tab's footer and its "Use this machine" action,
// the Network tab's card and autosave, and both tabs without a machine.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app_state.hpp"
#include "core_base/testing.hpp"
#include "headless.hpp"
#include "printer_profiles/catalogue.hpp"
#include "printer_profiles/printer.hpp"
#include "printer_profiles/store.hpp"
#include "quorvel_app/panels/settings/machine_page.hpp"
#include "quorvel_app/panels/settings/machines.hpp"
#include "quorvel_app/settings.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/theme.hpp"

namespace quorvel_app::panels::settings::machines {
namespace {

using printer_profiles::catalogue::Catalogue;
using printer_profiles::store::DirStore;
using printer_profiles::store::Kind;
using quorvel_app::settings::Deleting;
using quorvel_app::testing::AppState;
using quorvel_app::testing::Headless;
using ui::access::Role;

ImU32 colour(ui::theme::Colour c) { return ui::paint::to_imgui(c); }

// ---- Plain parts.

TEST(SettingsMachinePageParts, TabLabelsAndThePageUnderTheBand) {
    EXPECT_EQ(tab_label(MachinePage::Resins), "Resins");
    EXPECT_EQ(tab_label(MachinePage::Machine), "Machine");
    EXPECT_EQ(tab_label(MachinePage::Network), "Network");
    // The page loses 65 pixels at the top, from 100 to 165, and keeps the other three edges of the
    // area it was given.
    const ImRect area = page_area(ImRect(300, 100, 1000, 700));
    EXPECT_EQ(area.Min.x, 300);
    EXPECT_EQ(area.Min.y, 165);
    EXPECT_EQ(area.Max.x, 1000);
    EXPECT_EQ(area.Max.y, 700);
}

// ---- The heading.

struct Heading {
    // Draws the heading with itself captured by `this`, and the harness repeats that lambda in
    // later frames, so a `Heading` must stay where it was built. `heading` changes `page` on a
    // click, which the tests read back.
    Heading() {
        profile.name = "Bench";
        profile.manufacturer = "Lab";
        h.frame([this] { heading(band, profile, page); });
        h.frame();
    }
    [[nodiscard]] ImRect rect_of(std::string_view tab) const {
        const auto* n = h.find(Role::SelectableLabel, tab);
        // A missing tab gives an empty rectangle at the origin, so the position checks fail with
        // numbers instead of dereferencing null.
        return n == nullptr ? ImRect() : ImRect(n->x, n->y, n->x + n->width, n->y + n->height);
    }
    Headless h;
    const ImRect band{ImVec2(20, 40), ImVec2(860, 104)};
    PrinterProfile profile;
    MachinePage page = MachinePage::Resins;
};

TEST(SettingsMachinePageHeading, TheTabsReadResinsMachineNetworkAtTheRightEnd) {
    Heading t;
    ASSERT_NE(t.h.find(Role::Label, "Bench"), nullptr);
    ASSERT_NE(t.h.find(Role::Label, "Lab"), nullptr);
    EXPECT_LT(t.h.find(Role::Label, "Bench")->x, t.h.find(Role::Label, "Lab")->x);
    EXPECT_NEAR(t.h.find(Role::Label, "Bench")->x, t.band.Min.x + HEADING_INSET, 0.5);

    const ImRect resins = t.rect_of("Resins");
    const ImRect machine = t.rect_of("Machine");
    const ImRect network = t.rect_of("Network");
    // The tabs are laid against the right end: Network ends one inset before the band's edge, and
    // Machine and Resins stand to its left with one gap between neighbours.
    EXPECT_NEAR(network.Max.x, t.band.Max.x - HEADING_INSET, 0.5);
    EXPECT_NEAR(machine.Min.x - resins.Max.x, TAB_GAP, 0.5);
    EXPECT_NEAR(network.Min.x - machine.Max.x, TAB_GAP, 0.5);
    for (const ImRect& r : {resins, machine, network}) {
        EXPECT_EQ(r.GetHeight(), TAB_HEIGHT);
        // The band runs from 40 to 104, so the middle of each tab should lie at 72.
        EXPECT_NEAR((r.Min.y + r.Max.y) * 0.5F, (t.band.Min.y + t.band.Max.y) * 0.5F, 0.5);
    }
    EXPECT_TRUE(t.h.find(Role::SelectableLabel, "Resins")->selected);
    EXPECT_FALSE(t.h.find(Role::SelectableLabel, "Machine")->selected);
    EXPECT_FALSE(t.h.find(Role::SelectableLabel, "Network")->selected);

    // The accent bar: 2 high along the bottom of the current tab only.
    const auto bar = t.h.bounds_of(colour(ui::theme::palette.accent));
    ASSERT_TRUE(bar.has_value());
    EXPECT_NEAR(bar->Min.x, resins.Min.x, 0.5);
    EXPECT_NEAR(bar->Max.x, resins.Max.x, 0.5);
    EXPECT_NEAR(bar->Min.y, resins.Max.y - TAB_BAR, 0.5);
    EXPECT_NEAR(bar->Max.y, resins.Max.y, 0.5);
    // The divider along the band's bottom.
    const ImRect under(ImVec2(t.band.Min.x, t.band.Max.y - 0.5F), ImVec2(t.band.Max.x, t.band.Max.y + 1.5F));
    EXPECT_TRUE(t.h.has_colour(colour(ui::theme::palette.border), &under));
}

TEST(SettingsMachinePageHeading, AClickOnATabSwitchesThePageAndTheBar) {
    Heading t;
    ASSERT_TRUE(t.h.click(Role::SelectableLabel, "Network"));
    EXPECT_EQ(t.page, MachinePage::Network);
    // One more frame draws the tabs from the new `page`; the selected flags and the bar are read
    // from that frame.
    t.h.frame();
    EXPECT_TRUE(t.h.find(Role::SelectableLabel, "Network")->selected);
    EXPECT_FALSE(t.h.find(Role::SelectableLabel, "Resins")->selected);
    const auto bar = t.h.bounds_of(colour(ui::theme::palette.accent));
    ASSERT_TRUE(bar.has_value());
    EXPECT_NEAR(bar->Min.x, t.rect_of("Network").Min.x, 0.5);

    ASSERT_TRUE(t.h.click(Role::SelectableLabel, "Machine"));
    EXPECT_EQ(t.page, MachinePage::Machine);
    ASSERT_TRUE(t.h.click(Role::SelectableLabel, "Resins"));
    EXPECT_EQ(t.page, MachinePage::Resins);
}

// ---- The footer action.

TEST(SettingsMachinePageActions, UseThisMachineOrThePlatePrintsOnThis) {
    struct Case {
        std::optional<std::string> slicing;
        const char* shown;
        bool enabled;
    };
    // No printer and another printer both offer the action. Only when the plate already has this
    // machine's id does the button change its text and become disabled.
    for (const Case& c : {Case{std::nullopt, "Use this machine", true}, Case{"other", "Use this machine", true},
                          Case{"mine", "The plate prints on this", false}}) {
        SCOPED_TRACE(c.shown);
        Headless h;
        // The slot starts with an unrelated action so that the two outcomes differ: an enabled
        // button replaces it, a disabled one leaves it in place.
        Slot slot = Action{Action::OpenLibrary{}};
        float width = 0;
        h.frame([&] {
            // The width is asked for before the button is drawn and compared with the drawn one
            // below, because a caller that places the button from the right needs the two to
            // agree.
            width = machine_actions_width(c.slicing, "mine");
            machine_actions(c.slicing, "mine", slot);
        });
        const auto* button = h.find(Role::Button, c.shown);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->enabled, c.enabled);
        EXPECT_NEAR(button->width, width, 0.5);
        EXPECT_EQ(h.find(Role::Button, c.enabled ? "The plate prints on this" : "Use this machine"), nullptr);
        // The result is not asserted, since this also clicks the disabled button; the slot tells
        // what happened.
        h.click(Role::Button, c.shown);
        if (c.enabled) {
            EXPECT_EQ(slot, (Slot{Action{Action::UsePrinter{"mine"}}}));  // the earlier action dropped
        } else {
            EXPECT_EQ(slot, (Slot{Action{Action::OpenLibrary{}}}));
        }
    }
}

// ---- The tabs over a catalogue.

struct Page {
    // The steps depend on each other. The store on the temporary folder is laid over the bundled
    // printers before "mine" is saved, and the finished catalogue is moved into `app` before
    // `pick` looks the machine up there. The pick leaves the draft that the Network test edits.
    Page() {
        auto bundled = Catalogue::bundled();
        EXPECT_TRUE(bundled.has_value());
        Catalogue catalogue = bundled ? std::move(*bundled) : Catalogue{};
        EXPECT_TRUE(catalogue.overlay_store(std::make_shared<DirStore>(temp.path())).has_value());
        PrinterProfile p;
        p.name = "Bench";
        p.manufacturer = "Lab";
        EXPECT_TRUE(catalogue.save_printer("mine", p).has_value());
        app.machine.slicing.catalogue = std::move(catalogue);
        app.machine.settings.pick(app.machine.slicing.catalogue,
                                  quorvel_app::settings::Node{quorvel_app::settings::Node::Printer{"mine"}});
    }
    // Draws one tab 12 pixels inside the harness window, so 900 by 700 gives an area from 12 to
    // 888 and from 12 to 688. Only the Machine tab gets the slot; the Network tab has no action to
    // hand back.
    void draw(const Headless& h, bool network_tab) {
        panels::Window w = app.window();
        const ImRect area(ImVec2(12, 12), ImVec2(h.options().width - 12, h.options().height - 12));
        if (network_tab) {
            network(w, area);
        } else {
            machine(w, area, slot);
        }
    }
    core_base::testing::TempDir temp;
    AppState app;
    Slot slot;
};

TEST(SettingsMachinePageTabs, TheMachineFooterExportsRemovesAndUses) {
    Page page;
    Headless h(Headless::Options{.width = 900, .height = 700});
    h.frame([&] { page.draw(h, false); });
    h.frame();
    const auto* exported = h.find(Role::Button, "Export");
    const auto* remove = h.find(Role::Button, "Remove this machine");
    const auto* use = h.find(Role::Button, "Use this machine");
    ASSERT_NE(exported, nullptr);
    ASSERT_NE(remove, nullptr);
    ASSERT_NE(use, nullptr);
    // Along the footer row under the form, "Use this machine" at its right end.
    EXPECT_GT(exported->y, 700 - 12 - 52);
    EXPECT_LT(exported->x, remove->x);
    // The right edge is expected at 868: the window's 900 less the margin of 12 and an inset of
    // 20.
    EXPECT_NEAR(use->x + use->width, 900 - 12 - 20, 1);
    EXPECT_NEAR(use->y, exported->y, 0.5);

    // Each click overwrites the slot, so the checks run in turn without clearing it.
    ASSERT_TRUE(h.click(Role::Button, "Export"));
    EXPECT_EQ(page.slot, (Slot{Action{Action::Export{Kind::Printer, "mine"}}}));
    ASSERT_TRUE(h.click(Role::Button, "Remove this machine"));
    EXPECT_EQ(page.slot, (Slot{Action{Action::AskDelete{Deleting{Deleting::Machine{"mine"}}}}}));
    ASSERT_TRUE(h.click(Role::Button, "Use this machine"));
    EXPECT_EQ(page.slot, (Slot{Action{Action::UsePrinter{"mine"}}}));
    // Nothing was carried out by the page itself.
    EXPECT_FALSE(page.app.machine.slicing.printer_id.has_value());
    EXPECT_FALSE(page.app.machine.settings.deleting.has_value());
}

TEST(SettingsMachinePageTabs, TheNetworkTabHoldsOneCardAndSavesTheDraft) {
    Page page;
    Headless h(Headless::Options{.width = 900, .height = 700});
    h.frame([&] { page.draw(h, true); });
    h.frame();
    ASSERT_NE(h.find(Role::Label, "Network"), nullptr);
    // The form's "Display" heading and the "Export" button stay away, which shows that neither the
    // Machine tab's form nor its footer is drawn here.
    EXPECT_EQ(h.find(Role::Label, "Display"), nullptr);
    EXPECT_EQ(h.find(Role::Button, "Export"), nullptr);

    // What the card changes reaches the file at the end of a frame without a held button.
    auto& draft = *page.app.machine.settings.printer_draft;
    // The draft is changed directly instead of through the card's fields, so this tests the saving
    // alone and not the input.
    draft.working.machines.push_back({"Left", "192.168.1.5", std::nullopt});
    h.frame();
    EXPECT_EQ(draft.saved, draft.working);
    // The save is followed to three places: the draft's saved copy, the catalogue's printer, and
    // the network names, which are keyed by address.
    EXPECT_EQ(page.app.machine.slicing.catalogue.printer("mine")->get().value.machines.size(), 1U);
    EXPECT_EQ(page.app.machine.network.names.at("192.168.1.5"), "Left");
}

TEST(SettingsMachinePageTabs, WithoutAMachineBothTabsAreEmptyAndSaveNothing) {
    for (const bool network_tab : {false, true}) {
        SCOPED_TRACE(network_tab);
        Page page;
        // `Page` has picked "mine" by now, so dropping the draft is what leaves the tabs without a
        // machine; the catalogue still holds it.
        page.app.machine.settings.printer_draft.reset();
        Headless h(Headless::Options{.width = 900, .height = 700});
        h.frame([&] { page.draw(h, network_tab); });
        h.frames(3);
        // Each drawn node fails with its own label, which says more than a wrong count would.
        for (const auto& n : h.tree().nodes()) ADD_FAILURE() << "drawn: " << n.label;
        EXPECT_FALSE(page.slot.has_value());
        // An idle status shows that the frames reported nothing, neither a save nor a failed one.
        EXPECT_TRUE(page.app.machine.status.idle());
    }
}

}  // namespace
}  // namespace quorvel_app::panels::settings::machines
