// The machines window's Resins tab over a real catalogue in a temporary profile folder:
// the types and rows lists, the pool's offers, the cells and their tuned values, the
// plate flag and the footer's states, the rename (in place and split off, its
// failures), and headless frames of the chips, the add menu, the table's swatches and
// in-use glyph, the footer's states and labels and the form page.

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <span>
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
#include "printer_profiles/material.hpp"
#include "printer_profiles/store.hpp"
#include "quorvel_app/panels/settings/machines.hpp"
#include "quorvel_app/panels/settings/resins.hpp"
#include "quorvel_app/settings.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/theme.hpp"
#include "quorvel_app/ui/widgets/button.hpp"

namespace quorvel_app::panels::settings::machines::resins {
namespace {

using printer_profiles::material::PrinterTuning;
using printer_profiles::store::DirStore;
using printer_profiles::store::Kind;
using printer_profiles::store::ProfileStore;
using printer_profiles::store::StoredFile;
using quorvel_app::settings::Deleting;
using quorvel_app::testing::AppState;
using quorvel_app::testing::Headless;
using Role = ui::access::Role;
using SettingsNode = quorvel_app::settings::Node;

// Tab uses each id as the printer's name too, and alpha sorts before beta, which decides the last
// printer of a resin tuned for both.
constexpr std::string_view ALPHA = "alpha";
constexpr std::string_view BETA = "beta";

using quorvel_app::testing::CountingStore;

// Opened in binary mode so that line ends come through unchanged. A missing file gives an empty
// string, so a search in the result then fails instead of throwing.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// What a test resin looks like: its id, name, type, the printers it is tuned for (each
// with an exposure of its own, or none for an empty tuning) and its colour.
struct Recipe {
    std::string id;
    std::string name;
    std::string kind;
    // A key alone puts the resin on that machine; nullopt means a tuning without any value of its
    // own. A resin without entries belongs to no machine and shows up only in the pool.
    std::map<std::string, std::optional<float>> printers;
    std::array<std::uint8_t, 3> color{128, 128, 128};
};

MaterialProfile made(const Recipe& recipe) {
    // Whatever the recipe leaves out comes from the stock resin, among it 0.05 mm, 2.5 s and a
    // bottom exposure of 30 s.
    MaterialProfile p = quorvel_app::settings::stock_resin();
    p.name = recipe.name;
    p.details.kind = recipe.kind;
    p.details.color = recipe.color;
    for (const auto& [printer, exposure] : recipe.printers) {
        PrinterTuning t;
        t.exposure_s = exposure;
        // Added even when the exposure is empty, because the lists go by the presence of the key
        // and not by what the tuning holds.
        p.printers.emplace(printer, t);
    }
    // The map is ordered, so this is the alphabetically first printer. A resin on no machine keeps
    // last_printer unset.
    if (!recipe.printers.empty()) p.last_printer = recipe.printers.begin()->first;
    return p;
}

// An application state whose catalogue holds the two machines "alpha" and "beta" and
// the given resins, in a temporary profile folder with a counting store.
struct Tab {
    explicit Tab(const std::vector<Recipe>& resins = {}) {
        auto counting = std::make_shared<CountingStore>(temp.path(), Kind::Resin);
        // Non-owning: the counter can be read after the constructor because the catalogue holds
        // the shared pointer.
        store = counting.get();
        // Begins empty, without the bundled profiles, so the lists hold just the given recipes and
        // a test can check the exact number of resins.
        Catalogue catalogue;
        EXPECT_TRUE(catalogue.overlay_store(counting).has_value());
        for (const std::string_view id : {ALPHA, BETA}) {
            printer_profiles::printer::PrinterProfile printer;
            printer.name = std::string(id);
            EXPECT_TRUE(catalogue.save_printer(id, printer).has_value());
        }
        for (const Recipe& recipe : resins) EXPECT_TRUE(catalogue.save_resin(recipe.id, made(recipe)).has_value());
        // The setup saves above went through the same store; from here on the count covers what
        // the test itself causes.
        store->writes = 0;
        app.machine.slicing.catalogue = std::move(catalogue);
    }

    [[nodiscard]] quorvel_app::settings::Settings& s() { return app.machine.settings; }
    [[nodiscard]] Catalogue& catalogue() { return app.machine.slicing.catalogue; }
    [[nodiscard]] const Resins& resins() { return catalogue().resins; }
    // The path by which a test reads a saved resin directly, without going through the catalogue's
    // reader.
    [[nodiscard]] std::filesystem::path file(std::string_view id) const {
        return temp.path() / "resins" / (std::string(id) + ".toml");
    }
    void pick(std::string_view printer, std::string_view resin) {
        s().pick(catalogue(), SettingsNode{SettingsNode::Resin{std::string(printer), std::string(resin)}});
    }
    // Sets the two ids and does not load the resin itself. Where a test later finds chosen_resin
    // filled, the call under test has read it from the catalogue.
    void plate(std::optional<std::string> printer, std::string resin) {
        app.machine.slicing.printer_id = std::move(printer);
        app.machine.slicing.resin_id = std::move(resin);
    }
    // The resins folder replaced by a plain file, so every resin save fails.
    void break_folder() {
        // Files saved earlier go as well, while the profiles in the catalogue's memory stay; the
        // rename tests check those after the failure.
        std::filesystem::remove_all(temp.path() / "resins");
        std::ofstream(temp.path() / "resins") << "in the way";
    }

    // Declared first and so destroyed last, after the application state that has its catalogue in
    // this folder.
    core_base::testing::TempDir temp;
    CountingStore* store = nullptr;
    AppState app;
};

// Rows refer to catalogue entries instead of owning them, so the ids are copied out. The order is
// kept, which lets the tests check sorting along with content.
std::vector<std::string> ids(const std::vector<Row>& rows) {
    std::vector<std::string> out;
    for (const Row& r : rows) out.push_back(r.get().id);
    return out;
}

// ---- The lists.

TEST(SettingsResinsLists, TypesAreTrimmedSortedByLowerCaseAndKeptPerExactText) {
    Tab tab({{"a", "A", " SLA ", {{"alpha", {}}}},
             {"b", "B", "sla", {{"alpha", {}}}},
             {"c", "C", "Tough", {{"alpha", {}}}},
             {"d", "D", "ABS-like", {{"alpha", {}}}},
             {"e", "E", "SLA", {{"alpha", {}}}},   // the same text as "a" after trimming
             {"f", "F", "  ", {{"alpha", {}}}},    // blank: no chip
             {"g", "G", "", {{"alpha", {}}}},
             {"h", "H", "Éco", {{"alpha", {}}}},   // full lower case: "éco", after the ASCII ones
             {"i", "I", "zeta", {{"beta", {}}}},   // another machine's
             {"j", "J", "Water", {}}});            // no machine's
    // Compared in lower case the order is abs-like, sla, tough, éco; the é is encoded with bytes
    // above ASCII and so comes last. SLA and sla are equal for sorting but stay two entries, as
    // duplicates are judged by the exact trimmed text.
    EXPECT_EQ(types(tab.resins(), "alpha"), (std::vector<std::string>{"ABS-like", "SLA", "sla", "Tough", "Éco"}));
    EXPECT_EQ(types(tab.resins(), "beta"), (std::vector<std::string>{"zeta"}));
    EXPECT_TRUE(types(tab.resins(), "gamma").empty());
}

TEST(SettingsResinsLists, CaseVariantsInterleavedStillGiveOneChipPerText) {
    Tab tab({{"a", "A", "SLA", {{"alpha", {}}}}, {"b", "B", "sla", {{"alpha", {}}}}, {"c", "C", "SLA", {{"alpha", {}}}}});
    // Sorted by lower case alone, the three would be ties and could stay as SLA, sla, SLA.
    // Dropping equal neighbours would then leave three chips, so the duplicates have to be found
    // by exact text.
    EXPECT_EQ(types(tab.resins(), "alpha"), (std::vector<std::string>{"SLA", "sla"}));
}

TEST(SettingsResinsLists, RowsAreTheMachinesResinsByExactTrimmedType) {
    Tab tab({{"a", "A", " SLA ", {{"alpha", {}}}},
             {"b", "B", "sla", {{"alpha", {}}, {"beta", {}}}},
             {"c", "C", "SLA", {{"beta", {}}}},
             {"d", "D", "", {{"alpha", {}}}}});
    struct Case {
        std::string_view printer;
        std::optional<std::string> type;
        std::vector<std::string> ids;
    };
    // The resin's type is trimmed before the comparison but the filter is not: "SLA" finds the
    // type " SLA ", while the filter " SLA " finds nothing. Without a filter the untyped resin is
    // listed too.
    for (const Case& c : {Case{ALPHA, std::nullopt, {"a", "b", "d"}}, Case{ALPHA, "SLA", {"a"}},
                          Case{ALPHA, "sla", {"b"}}, Case{ALPHA, " SLA ", {}}, Case{ALPHA, "Tough", {}},
                          Case{BETA, std::nullopt, {"b", "c"}}, Case{BETA, "SLA", {"c"}}}) {
        SCOPED_TRACE(std::string(c.printer) + " " + c.type.value_or("(all)"));
        EXPECT_EQ(ids(rows(tab.resins(), std::string(c.printer), c.type)), c.ids);
    }
}

TEST(SettingsResinsLists, ThePoolOffersEveryResinNotOnThisMachine) {
    Tab tab({{"a", "On alpha", "", {{"alpha", {}}}},
             {"b", "On both", "", {{"alpha", {}}, {"beta", {}}}},
             {"c", "On beta", "", {{"beta", {}}}},
             {"d", "On none", "", {}}});
    // The pool is the counterpart of rows(): whatever has no entry for this machine, in id order.
    // A resin on no machine is offered to both, and an unknown machine is offered everything.
    EXPECT_EQ(ids(offers(tab.resins(), "alpha")), (std::vector<std::string>{"c", "d"}));
    EXPECT_EQ(ids(offers(tab.resins(), "beta")), (std::vector<std::string>{"a", "d"}));
    EXPECT_EQ(ids(offers(tab.resins(), "gamma")), (std::vector<std::string>{"a", "b", "c", "d"}));
}

// ---- Cells.

TEST(SettingsResinsCells, RoundWholeNumbersHalvesToEven) {
    struct Case {
        float value;
        std::string layer;
        std::string bottom;
    };
    // Each value goes through both functions, as millimetres for the layer and as seconds for the
    // bottom exposure. 0.0625 mm is exactly 62.5 µm and becomes 62; 30.5 s becomes 30 but 31.5 s
    // becomes 32, which neither rounding halves up nor cutting off would give for both.
    for (const Case& c : {Case{0.05F, "50 µm", "0 s"}, Case{0.0625F, "62 µm", "0 s"}, Case{0.0025F, "2 µm", "0 s"},
                          Case{30.0F, "30000 µm", "30 s"}, Case{30.5F, "30500 µm", "30 s"},
                          Case{31.5F, "31500 µm", "32 s"}, Case{2.5F, "2500 µm", "2 s"}}) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(layer_cell(c.value), c.layer);
        EXPECT_EQ(bottom_cell(c.value), c.bottom);
    }
    // The exposure keeps one decimal, also for whole numbers, so 2.04682 shows as 2.0 and 12 as
    // 12.0.
    EXPECT_EQ(exposure_cell(2.5F), "2.5 s");
    EXPECT_EQ(exposure_cell(2.04682F), "2.0 s");
    EXPECT_EQ(exposure_cell(12.0F), "12.0 s");
}

TEST(SettingsResinsCells, ShowTheValuesTunedForTheMachineAsTheStartingPointDoes) {
    MaterialProfile resin = quorvel_app::settings::stock_resin();
    resin.details.kind = " Tough ";
    PrinterTuning alpha;
    alpha.layer_height_mm = 0.03F;
    alpha.exposure_s = 2.0468F;
    PrinterTuning beta;
    beta.bottom_exposure_s = 41.5F;
    resin.printers.emplace("alpha", alpha);
    resin.printers.emplace("beta", beta);
    // The last printer matters for a machine without a tuning of its own: gamma takes beta's
    // values when beta was last, and the base values when there is no last printer or it has no
    // tuning.
    for (const std::optional<std::string>& last : {std::optional<std::string>{}, std::optional<std::string>{"beta"},
                                                   std::optional<std::string>{"gone"}}) {
        resin.last_printer = last;
        for (const std::string printer : {"alpha", "beta", "gamma"}) {
            SCOPED_TRACE(printer + " after " + last.value_or("none"));
            const MaterialProfile start = resin.starting_point(printer);
            // tuned() picks out just three numbers, and they must agree with the full
            // starting_point() for every pairing, or the table would show other values than the
            // form opens with.
            EXPECT_EQ(tuned(resin, printer), (Tuned{start.layer_height_mm, start.exposure_s, start.bottom_exposure_s}));
        }
    }
    resin.last_printer = "beta";
    // The type appears as it is stored, blanks included; trimming is for the chips and the filter.
    // The bottom exposure is the stock 30 s, since alpha does not tune it.
    EXPECT_EQ(cells(resin, "alpha"), (Cells{"New resin", " Tough ", "30 µm", "2.0 s", "30 s"}));
    // With beta as the last printer, gamma inherits its bottom exposure: 41.5 s, a half that goes
    // to the even 42.
    EXPECT_EQ(cells(resin, "gamma"), (Cells{"New resin", " Tough ", "50 µm", "2.5 s", "42 s"}));
    // The buffer form overwrites a longer earlier row.
    Cells reused{"A much longer name than the next", "x", "1000 µm", "100.0 s", "100 s"};
    // This overload takes tuned values worked out beforehand and fills existing strings, so all
    // five cells have to be replaced and not appended to.
    cells(resin, tuned(resin, "beta"), reused);
    EXPECT_EQ(reused, (Cells{"New resin", " Tough ", "50 µm", "2.5 s", "42 s"}));
}

// ---- The footer's states.

TEST(SettingsResinsFooter, ThePlateFlagAndTheUseButton) {
    struct Case {
        std::optional<std::string> plate_printer;
        std::string plate_resin;
        std::optional<std::string> selected;
        bool flag;
        UseButton use;
    };
    const UseButton off{"Use this resin", false, false};
    const UseButton on{"Use this resin", true, true};
    const UseButton here{"The plate prints with this", false, false};
    // The flag compares the plate's machine with the open one and the plate's resin with the
    // selection, where an empty resin id counts as none. With neither set they agree, so the flag
    // is true although there is nothing to print with.
    for (const Case& c : {
             Case{"alpha", "r", "r", true, here},
             Case{"alpha", "r", "s", false, on},
             Case{"alpha", "", std::nullopt, true, off},    // neither: the flag holds, nothing to use
             Case{"alpha", "r", std::nullopt, false, off},
             Case{"alpha", "", "r", false, on},
             Case{"beta", "r", "r", false, on},              // the same resin on another machine
             Case{std::nullopt, "r", "r", false, on},
             Case{std::nullopt, "", std::nullopt, false, off},
         }) {
        SCOPED_TRACE(c.plate_printer.value_or("-") + "/" + c.plate_resin + "/" + c.selected.value_or("-"));
        const bool flag = plate_flag(c.plate_printer, c.plate_resin, "alpha", c.selected);
        EXPECT_EQ(flag, c.flag);
        // The missing selection has to be considered before the flag: in the third case the flag
        // is true, and the button must still read "Use this resin".
        EXPECT_EQ(use_button(c.selected.has_value(), flag), c.use);
    }
    // The id of the row that carries the glyph: given only when the plate is on the open machine
    // and its resin id is not empty.
    EXPECT_EQ(in_use("alpha", "r", "alpha"), "r");
    EXPECT_EQ(in_use("alpha", "", "alpha"), std::nullopt);
    EXPECT_EQ(in_use("beta", "r", "alpha"), std::nullopt);
    EXPECT_EQ(in_use(std::nullopt, "r", "alpha"), std::nullopt);
}

TEST(SettingsResinsFooter, OnlyAResinNodeSelectsAResinWhateverMachineItNames) {
    EXPECT_EQ(selected_resin(std::nullopt), std::nullopt);
    EXPECT_EQ(selected_resin(SettingsNode{SettingsNode::Printer{"alpha"}}), std::nullopt);
    // The node names beta and the resin is still returned, so a caller who cares about the machine
    // has to compare it separately.
    EXPECT_EQ(selected_resin(SettingsNode{SettingsNode::Resin{"beta", "r"}}), "r");
}

// ---- The rename.

TEST(SettingsResinsRename, InPlaceForAResinOfThisMachineAlone) {
    Tab tab({{"only", "Old", "SLA", {{"alpha", 3.0F}}}});
    tab.pick(ALPHA, "only");
    tab.s().editing_resin = true;
    tab.plate("alpha", "only");
    // With no other machine on the resin, the rename keeps the id and returns it, so everything
    // that refers to the resin by id stays valid.
    EXPECT_EQ(rename(tab.app.machine, "Renamed"), "only");
    EXPECT_TRUE(tab.app.machine.status.idle()) << tab.app.machine.status.text();
    ASSERT_EQ(tab.resins().size(), 1U);
    const MaterialProfile& kept = tab.resins().at("only").value;
    EXPECT_EQ(kept.name, "Renamed");
    EXPECT_EQ(kept.printers.at("alpha").exposure_s, 3.0F);
    // Looked up in the file's own text, which shows that the new name was written and not merely
    // changed in memory.
    EXPECT_NE(read_file(tab.file("only")).find("name = \"Renamed\""), std::string::npos);
    EXPECT_EQ(tab.store->writes, 1);
    // The draft opened afresh on it, the form still open, the plate on the same id.
    ASSERT_TRUE(tab.s().resin_draft.has_value());
    EXPECT_EQ(tab.s().resin_draft->resin, "only");
    EXPECT_EQ(tab.s().resin_draft->working.name, "Renamed");
    EXPECT_TRUE(tab.s().editing_resin);
    EXPECT_EQ(tab.app.machine.slicing.resin_id, "only");
    // The plate's copy of the resin is refreshed even though its id did not change; plate() had
    // set only the ids.
    EXPECT_EQ(tab.app.machine.slicing.chosen_resin.name, "Renamed");
}

TEST(SettingsResinsRename, ASharedResinIsSplitOffAndThePlateFollows) {
    Tab tab({{"shared", "Old", "SLA", {{"alpha", 3.0F}, {"beta", 4.0F}}}});
    tab.pick(ALPHA, "shared");
    tab.s().editing_resin = true;
    // Set beforehand to show that moving the selection to the split-off resin leaves the filter as
    // it was.
    tab.s().type_filter = "SLA";
    tab.plate("alpha", "shared");
    const auto id = rename(tab.app.machine, "Mine");
    ASSERT_TRUE(id.has_value()) << tab.app.machine.status.text();
    EXPECT_NE(*id, "shared");
    // The new id begins with the lower-cased name and goes on after a dash. The ending is left
    // open here, so the later checks use the returned id.
    EXPECT_TRUE(id->starts_with("mine-")) << *id;

    // The other machine keeps the old resin; this machine has the copy with its values.
    const MaterialProfile& old = tab.resins().at("shared").value;
    EXPECT_EQ(old.name, "Old");
    EXPECT_FALSE(old.is_tuned_for("alpha"));
    EXPECT_EQ(old.printers.at("beta").exposure_s, 4.0F);
    const MaterialProfile& copy = tab.resins().at(*id).value;
    EXPECT_EQ(copy.name, "Mine");
    // Alpha's values are folded into the copy's base: its tuned 3 s becomes the base exposure. The
    // tuning for alpha is then empty, but its key stays, as it is what puts the copy on the
    // machine.
    EXPECT_EQ(copy.exposure_s, 3.0F);
    EXPECT_EQ(copy.printers.size(), 1U);
    EXPECT_EQ(copy.printers.at("alpha"), PrinterTuning{});
    EXPECT_EQ(ids(rows(tab.resins(), "alpha", std::nullopt)), std::vector<std::string>{*id});
    EXPECT_EQ(ids(rows(tab.resins(), "beta", std::nullopt)), std::vector<std::string>{"shared"});

    EXPECT_EQ(tab.app.machine.slicing.resin_id, *id);
    EXPECT_EQ(tab.app.machine.slicing.chosen_resin.name, "Mine");
    EXPECT_EQ(tab.s().resin_draft->resin, *id);
    // Plate, draft and selection must all move to the new id. One left on "shared" would point at
    // a resin that alpha no longer has.
    EXPECT_EQ(tab.s().selected, (SettingsNode{SettingsNode::Resin{"alpha", *id}}));
    EXPECT_TRUE(tab.s().editing_resin);
    EXPECT_EQ(tab.s().type_filter, "SLA");
}

TEST(SettingsResinsRename, ThePlateOnAnotherMachineKeepsItsResin) {
    Tab tab({{"shared", "Old", "", {{"alpha", {}}, {"beta", {}}}}});
    tab.pick(ALPHA, "shared");
    tab.plate("beta", "shared");
    ASSERT_TRUE(rename(tab.app.machine, "Mine").has_value());
    EXPECT_EQ(tab.app.machine.slicing.resin_id, "shared");
    // The plate's resin is read again under its old id, so beta goes on with the old name and not
    // with the copy made for alpha.
    EXPECT_EQ(tab.app.machine.slicing.chosen_resin.name, "Old");
}

TEST(SettingsResinsRename, FailuresAreReportedAndChangeNothing) {
    {
        // The resin left the catalogue after it was opened.
        Tab tab({{"gone", "Old", "", {{"alpha", {}}}}});
        tab.pick(ALPHA, "gone");
        // Comes after the pick, so the draft names a resin the catalogue no longer has. No bundled
        // profile lies beneath it here, so forgetting the user copy removes it altogether.
        ASSERT_TRUE(tab.catalogue().forget_user_copy(Kind::Resin, "gone").has_value());
        EXPECT_EQ(rename(tab.app.machine, "New"), std::nullopt);
        EXPECT_EQ(tab.app.machine.status.text(), "cannot rename the resin: there is no resin called gone in the catalogue");
        EXPECT_EQ(tab.s().resin_draft->resin, "gone");
        EXPECT_TRUE(tab.resins().empty());
    }
    // One pass takes the in-place rename, the other the split, as the added beta makes the resin
    // shared. Both have to write to the folder and so both fail.
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared);
        Recipe recipe{"r", "Old", "", {{"alpha", {}}}};
        if (shared) recipe.printers.emplace("beta", std::nullopt);
        Tab tab({recipe});
        tab.pick(ALPHA, "r");
        tab.break_folder();
        EXPECT_EQ(rename(tab.app.machine, "New"), std::nullopt);
        EXPECT_TRUE(tab.app.machine.status.text().starts_with("cannot rename the resin: ")) << tab.app.machine.status.text();
        // A split that stopped halfway would leave a copy beside the original or take alpha off
        // it. One resin with its old name shows that neither the catalogue nor the draft moved on.
        ASSERT_EQ(tab.resins().size(), 1U);
        EXPECT_EQ(tab.resins().at("r").value.name, "Old");
        EXPECT_EQ(tab.s().resin_draft->resin, "r");
        EXPECT_EQ(tab.s().resin_draft->working.name, "Old");
    }
    {
        Tab tab;
        // The empty result alone does not mean an error: without a draft the status stays idle,
        // whereas a failed rename also leaves a message there.
        EXPECT_EQ(rename(tab.app.machine, "New"), std::nullopt);  // no draft: nothing at all
        EXPECT_TRUE(tab.app.machine.status.idle());
    }
}

// ---- Frames.

struct Frames {
    explicit Frames(const std::vector<Recipe>& resins = {}, float width = 1000)
        : tab(resins), h(Headless::Options{.width = width, .height = 640}) {}

    void draw() {
        // The harness keeps this function and runs it again in later f.h.frame() calls. It
        // captures `this`, so the Frames object has to stay where it is while h is in use.
        h.frame([this] {
            panels::Window window = tab.app.window();
            const ImRect area(ImVec2(12, 12), ImVec2(h.options().width - 12, h.options().height - 12));
            Slot slot;
            machines::resins::tab(window, area, printer, slot);
            // Kept only when a frame produced an action, so it survives the quiet frames after a
            // click. It also survives into the next check unless reset. The action is recorded and
            // not carried out; tests that need its effect apply it themselves.
            if (slot) last = std::move(slot);
        });
    }
    // Draws two frames (the second sees what the first laid out) with `last` cleared.
    void settle() {
        last.reset();
        draw();
        h.frame();
    }
    // The pointers lead into the tree that h holds for the frame just drawn, so they are meant to
    // be used before another frame is drawn.
    [[nodiscard]] std::vector<const ui::access::Node*> rows() const {
        std::vector<const ui::access::Node*> out;
        for (const auto& n : h.tree().nodes()) {
            if (n.role == Role::SelectableLabel) out.push_back(&n);
        }
        return out;
    }
    [[nodiscard]] std::vector<std::string> row_names() const {
        std::vector<std::string> out;
        for (const auto* n : rows()) out.push_back(n->label);
        return out;
    }
    [[nodiscard]] const ui::access::Node* button(std::string_view label) const { return h.find(Role::Button, label); }
    // Whether the chip of `label` is drawn on: its outline in the deep accent.
    [[nodiscard]] bool chip_on(std::string_view label) const {
        const ui::access::Node* chip = button(label);
        // A chip that is not drawn counts as off. Where that difference matters, a test has to
        // look for the button itself.
        if (chip == nullptr) return false;
        const ImRect rect(chip->x, chip->y, chip->x + chip->width, chip->y + chip->height);
        return h.has_colour(ui::paint::to_imgui(ui::theme::palette.accent_deep), &rect);
    }

    Tab tab;
    Headless h;
    std::string printer{ALPHA};
    Slot last;
};

Action select_of(std::string_view resin) {
    // Fixed to alpha, which is also the machine a Frames object shows by default.
    return Action{Action::Select{SettingsNode{SettingsNode::Resin{std::string(ALPHA), std::string(resin)}}}};
}

TEST(SettingsResinsFrames, AnEmptyCatalogueOffersTheFirstResinAndNothingElse) {
    Frames f;
    f.settle();
    EXPECT_TRUE(f.chip_on("All types"));
    EXPECT_NE(f.button("Import"), nullptr);
    EXPECT_EQ(f.button("Add a resin"), nullptr);
    ASSERT_NE(f.button("Add the first resin"), nullptr);
    EXPECT_NE(f.h.find(Role::Label, "No resin on this machine yet. Add one with Add a resin above."), nullptr);
    for (const char* label : {"Edit", "Duplicate", "Export", "Take off this machine", "Use this resin"}) {
        SCOPED_TRACE(label);
        ASSERT_NE(f.button(label), nullptr);
        // Without a selection the footer's buttons stay in place, greyed, instead of disappearing.
        EXPECT_FALSE(f.button(label)->enabled);
    }
    // Greyed, each says why once the pointer rests on it.
    for (const char* label : {"Edit", "Duplicate", "Export", "Take off this machine", "Use this resin"}) {
        SCOPED_TRACE(label);
        ASSERT_TRUE(f.h.hover(Role::Button, label));
        // The tooltip appears only after the pointer has rested for a while, so time has to pass
        // between the hover and the check.
        f.h.advance(0.5);
        EXPECT_EQ(f.h.kit().tooltip(), "Choose a resin in the list first");
    }
    // Takes the pointer outside the window, so that no tooltip or hover state is left when the
    // positions are compared.
    f.h.move(-10, -10);
    f.settle();
    // "Import" left of the add button, both at the right end of the row.
    EXPECT_LT(f.button("Import")->x, f.button("Add the first resin")->x);
    EXPECT_GT(f.button("Import")->x, f.button("All types")->x + 200);

    ASSERT_TRUE(f.h.click(Role::Button, "Add the first resin"));
    // With no resin to offer, the button asks for a new one at once instead of opening the menu.
    EXPECT_EQ(f.last, (Action{Action::NewResin{"alpha"}}));
    ASSERT_TRUE(f.h.click(Role::Button, "Import"));
    EXPECT_EQ(f.last, (Action{Action::Import{Kind::Resin}}));
}

TEST(SettingsResinsFrames, ChipsFilterTheTableFromTheFrameOfTheClick) {
    Frames f({{"a", "Alpha grey", " SLA ", {{"alpha", {}}}},
              {"b", "Bravo", "sla", {{"alpha", {}}}},
              {"c", "Charlie", "", {{"alpha", {}}}},
              {"d", "Delta", "SLA", {{"beta", {}}}}});
    f.settle();
    EXPECT_EQ(f.row_names(), (std::vector<std::string>{"Alpha grey", "Bravo", "Charlie"}));
    const auto* sla = f.button("SLA");
    const auto* lower = f.button("sla");
    ASSERT_TRUE(sla != nullptr && lower != nullptr);
    EXPECT_LT(f.button("All types")->x, sla->x);
    EXPECT_LT(sla->x, lower->x);
    EXPECT_TRUE(f.chip_on("All types"));
    EXPECT_FALSE(f.chip_on("SLA"));

    // The click's frame already lists only that type.
    f.h.move(quorvel_app::testing::Headless::centre(*lower).x, quorvel_app::testing::Headless::centre(*lower).y);
    // Press and release are sent by hand, with one frame each, so that the check below sees the
    // very frame in which the click takes effect.
    f.h.press();
    f.h.frame();
    f.h.release();
    f.h.frame();
    EXPECT_EQ(f.tab.s().type_filter, "sla");
    // The chips are handled before the table within a frame, so the table already uses the new
    // filter. The chips themselves were painted with the old one and need one more frame.
    EXPECT_EQ(f.row_names(), std::vector<std::string>{"Bravo"});
    f.h.frame();  // the chips were drawn before the click took effect
    EXPECT_TRUE(f.chip_on("sla"));
    EXPECT_FALSE(f.chip_on("All types"));

    // A filter that matches nothing any more: no chip selected, the empty text, and
    // "All types" brings the rows back.
    f.tab.s().type_filter = "Tough";
    f.h.frames(2);
    EXPECT_TRUE(f.row_names().empty());
    EXPECT_NE(f.h.find(Role::Label, "No resin on this machine yet. Add one with Add a resin above."), nullptr);
    for (const char* chip : {"All types", "SLA", "sla"}) EXPECT_FALSE(f.chip_on(chip)) << chip;
    ASSERT_TRUE(f.h.click(Role::Button, "All types"));
    EXPECT_EQ(f.tab.s().type_filter, std::nullopt);
    EXPECT_EQ(f.row_names().size(), 3U);
}

TEST(SettingsResinsFrames, TheAddMenuOffersThePoolWithBinsOrSaysAllAreHere) {
    Frames f({{"a", "Here", "", {{"alpha", {}}}}, {"b", "Beta's", "", {{"beta", {}}}}, {"c", "Loose", "", {}}});
    f.settle();
    EXPECT_EQ(f.button("New resin"), nullptr);
    ASSERT_TRUE(f.h.click(Role::Button, "Add a resin"));
    // The menu opens on the click and its entries can be found from the next frame on.
    f.h.frame();
    ASSERT_NE(f.button("New resin"), nullptr);
    EXPECT_NE(f.h.find(Role::Label, "From the pool"), nullptr);
    EXPECT_NE(f.button("Beta's"), nullptr);
    EXPECT_NE(f.button("Loose"), nullptr);
    EXPECT_EQ(f.button("Here"), nullptr);
    // The last argument picks among equal labels, counting from 0. Index 1 exists and index 2 does
    // not, so there are exactly two bins, one for each offered resin.
    EXPECT_NE(f.h.find(Role::Button, "Delete this resin", 1), nullptr);
    EXPECT_EQ(f.h.find(Role::Button, "Delete this resin", 2), nullptr);
    EXPECT_EQ(f.h.find(Role::Label, "Every resin you have is already on this machine."), nullptr);
    // The menu stands under the button, 240 wide, each bin at the right of its row.
    const auto* add = f.button("Add a resin");
    const auto* loose = f.button("Loose");
    const auto* bin = f.h.find(Role::Button, "Delete this resin", 1);
    EXPECT_GT(loose->y, add->y + add->height - 1);
    EXPECT_GT(bin->x, loose->x);
    // Bin 1 is compared with the second entry, Loose. Middles at the same height show that each
    // bin stands in its own row, which the equal labels alone would not tell.
    EXPECT_NEAR(bin->y + bin->height * 0.5F, loose->y + loose->height * 0.5F, 1.0F);

    // A pool entry adds it and closes the menu.
    ASSERT_TRUE(f.h.click(Role::Button, "Loose"));
    EXPECT_EQ(f.last, (Action{Action::AddResin{"alpha", "c"}}));
    f.h.frame();
    EXPECT_EQ(f.button("New resin"), nullptr);

    // The bin asks to delete that resin.
    ASSERT_TRUE(f.h.click(Role::Button, "Add a resin"));
    f.h.frame();
    // Bin 0 belongs to Beta's, hence the id "b" below. The action only asks; the resin remains in
    // the catalogue.
    ASSERT_TRUE(f.h.click(Role::Button, "Delete this resin", 0));
    EXPECT_EQ(f.last, (Action{Action::AskDelete{Deleting{Deleting::Resin{"b"}}}}));

    // "New resin".
    f.h.frame();
    // The menu may or may not still be open after a bin was clicked. It is opened again only if
    // needed, since the next step works the same either way.
    if (f.button("New resin") == nullptr) {
        ASSERT_TRUE(f.h.click(Role::Button, "Add a resin"));
        f.h.frame();
    }
    ASSERT_TRUE(f.h.click(Role::Button, "New resin"));
    EXPECT_EQ(f.last, (Action{Action::NewResin{"alpha"}}));

    // On beta's machine only "Here" and "Loose" are offered; with every resin on the
    // machine the menu says so.
    Frames all({{"a", "Here", "", {{"alpha", {}}}}});
    all.settle();
    ASSERT_TRUE(all.h.click(Role::Button, "Add a resin"));
    all.h.frame();
    EXPECT_NE(all.button("New resin"), nullptr);
    // The heading stays when the pool is empty, and the sentence takes the place of the entries.
    EXPECT_NE(all.h.find(Role::Label, "From the pool"), nullptr);
    EXPECT_NE(all.h.find(Role::Label, "Every resin you have is already on this machine."), nullptr);
    EXPECT_EQ(all.button("Delete this resin"), nullptr);
}

TEST(SettingsResinsFrames, RowsShowTheirSwatchAndThePlatesResinItsGlyph) {
    Frames f({{"a", "Red", "", {{"alpha", {}}}, {200, 30, 40}}, {"b", "Blue", "", {{"alpha", {}}}, {20, 40, 210}}});
    f.tab.plate("alpha", "b");
    f.settle();
    const auto rows = f.rows();
    ASSERT_EQ(rows.size(), 2U);
    // Rows come in id order, so the first is Red. Each swatch is searched for by its own colour
    // inside its own row, so swapped colours would be noticed.
    for (const auto& [row, colour] : {std::pair{rows[0], ui::theme::Colour{200, 30, 40, 255}},
                                      std::pair{rows[1], ui::theme::Colour{20, 40, 210, 255}}}) {
        SCOPED_TRACE(row->label);
        const ImRect rect(row->x, row->y, row->x + row->width, row->y + row->height);
        const auto swatch = f.h.bounds_of(ui::paint::to_imgui(colour), &rect);
        ASSERT_TRUE(swatch.has_value());
        // The solid part of an anti-aliased fill lies half a point inside its edge.
        EXPECT_NEAR(swatch->GetWidth(), SWATCH - 1, 0.01F);
        EXPECT_NEAR(swatch->GetHeight(), SWATCH - 1, 0.01F);
        EXPECT_NEAR(swatch->GetCenter().x, row->x + SWATCH_LEFT + SWATCH * 0.5F, 0.01F);
        EXPECT_NEAR(swatch->GetCenter().y, row->y + row->height * 0.5F, 0.5F);
    }
    // The glyph is looked up in the font and size the table draws it with, so the same constant
    // has to be used here.
    ImFont* font = ui::widgets::button::proportional(IN_USE_SIZE);
    const ImRect red(rows[0]->x, rows[0]->y, rows[0]->x + rows[0]->width, rows[0]->y + rows[0]->height);
    const ImRect blue(rows[1]->x, rows[1]->y, rows[1]->x + rows[1]->width, rows[1]->y + rows[1]->height);
    EXPECT_FALSE(f.h.drew_glyph(font, 0xE182, &red));
    EXPECT_TRUE(f.h.drew_glyph(font, 0xE182, &blue));
    // Measured by colour within the row: the right edge may reach IN_USE_RIGHT from the row's end,
    // with half a point to spare, and the left edge lies less than 20 beyond that.
    const auto glyph = f.h.bounds_of(ui::paint::to_imgui(ui::theme::palette.accent_light), &blue);
    ASSERT_TRUE(glyph.has_value());
    EXPECT_LE(glyph->Max.x, blue.Max.x - IN_USE_RIGHT + 0.5F);
    EXPECT_GT(glyph->Min.x, blue.Max.x - IN_USE_RIGHT - 20);

    // On another machine's plate no row carries the glyph.
    f.tab.plate("beta", "b");
    f.h.frame();
    EXPECT_FALSE(f.h.drew_glyph(font, 0xE182, &blue));
}

TEST(SettingsResinsFrames, ClicksSelectDoubleClicksEditAndTheFooterActsOnTheSelection) {
    Frames f({{"a", "First", "", {{"alpha", {}}}}, {"b", "Second", "", {{"alpha", {}}, {"beta", {}}}}});
    f.settle();
    ASSERT_TRUE(f.h.click(Role::SelectableLabel, "Second"));
    EXPECT_EQ(f.last, select_of("b"));
    // The click merely reported a Select action. The test applies it, as the window's owner would,
    // before it checks the highlight and the footer.
    f.tab.pick(ALPHA, "b");
    f.h.frame();
    EXPECT_TRUE(f.rows()[1]->selected);
    EXPECT_FALSE(f.rows()[0]->selected);

    const SettingsNode node{SettingsNode::Resin{"alpha", "b"}};
    struct Case {
        const char* label;
        Action action;
    };
    for (const Case& c : {Case{"Edit", Action{Action::Edit{node}}},
                          Case{"Duplicate", Action{Action::DuplicateResin{"alpha", "b"}}},
                          Case{"Export", Action{Action::Export{Kind::Resin, "b"}}},
                          Case{"Take off this machine", Action{Action::AskDelete{Deleting{Deleting::TakeOff{"alpha", "b"}}}}},
                          Case{"Use this resin", Action{Action::UsePrinterAndResin{"alpha", "b"}}}}) {
        SCOPED_TRACE(c.label);
        // Without the reset, the action of the previous button could still be there when a click
        // brings nothing.
        f.last.reset();
        ASSERT_NE(f.button(c.label), nullptr);
        EXPECT_TRUE(f.button(c.label)->enabled);
        ASSERT_TRUE(f.h.click(Role::Button, c.label));
        // Taking the resin off goes through AskDelete, so the button asks first and changes
        // nothing by itself.
        EXPECT_EQ(f.last, c.action);
    }
    // The buttons stand left to right, "Use this resin" at the right end.
    EXPECT_LT(f.button("Edit")->x, f.button("Duplicate")->x);
    EXPECT_LT(f.button("Export")->x, f.button("Take off this machine")->x);
    EXPECT_GT(f.button("Use this resin")->x, f.h.options().width - 300);

    // With the plate on this machine and resin the footer says so and does nothing.
    f.tab.plate("alpha", "b");
    f.h.frame();
    // The button is looked up by its label, and the label changes with the plate: the old text is
    // gone and the new one stands on a disabled button.
    EXPECT_EQ(f.button("Use this resin"), nullptr);
    ASSERT_NE(f.button("The plate prints with this"), nullptr);
    EXPECT_FALSE(f.button("The plate prints with this")->enabled);

    // A second click soon after the first is a double click: the form is asked for.
    f.h.frames(30);
    f.last.reset();
    ASSERT_TRUE(f.h.click(Role::SelectableLabel, "First"));
    EXPECT_EQ(f.last, select_of("a"));
    // The second press is sent without its release: the Edit action comes on the press, after the
    // first click has already selected the row.
    f.h.press();
    f.h.frame();  // the second press is the double click
    EXPECT_EQ(f.last, (Action{Action::Edit{SettingsNode{SettingsNode::Resin{"alpha", "a"}}}}));
    f.h.release();
    f.h.frame();
}

TEST(SettingsResinsFrames, ASelectionThatLeftTheCatalogueKeepsTheButtonsAndHighlightsNoRow) {
    Frames f({{"a", "First", "", {{"alpha", {}}}}, {"b", "Gone", "", {{"alpha", {}}}}});
    f.tab.pick(ALPHA, "b");
    // The selection is made first and the resin removed afterwards, so the settings still name "b"
    // while the table has no such row.
    ASSERT_TRUE(f.tab.catalogue().forget_user_copy(Kind::Resin, "b").has_value());
    f.settle();
    EXPECT_EQ(f.row_names(), std::vector<std::string>{"First"});
    EXPECT_FALSE(f.rows()[0]->selected);
    ASSERT_TRUE(f.h.click(Role::Button, "Duplicate"));
    // The footer works from the selected id and not from the rows, so the action still names the
    // missing resin, and whoever carries it out has to cope with that.
    EXPECT_EQ(f.last, (Action{Action::DuplicateResin{"alpha", "b"}}));
    EXPECT_TRUE(f.button("Use this resin")->enabled);
}

TEST(SettingsResinsFrames, TheFormPageLeadsBackAndAnIdleFormWritesNothing) {
    Frames f({{"a", "First", "SLA", {{"alpha", 3.0F}}}});
    f.tab.pick(ALPHA, "a");
    // With a draft open, this flag swaps the table for the form. The footer stays except for
    // "Edit", which has no use on the form itself.
    f.tab.s().editing_resin = true;
    f.settle();
    ASSERT_NE(f.button("Every resin"), nullptr);
    EXPECT_EQ(f.button("Edit"), nullptr);
    EXPECT_TRUE(f.rows().empty());
    for (const char* label : {"Duplicate", "Export", "Take off this machine", "Use this resin"}) {
        ASSERT_NE(f.button(label), nullptr) << label;
        EXPECT_TRUE(f.button(label)->enabled) << label;
    }
    EXPECT_NE(f.h.find(Role::TextField, "Name"), nullptr);
    f.h.frames(100);
    EXPECT_EQ(f.tab.store->writes, 0);
    EXPECT_TRUE(f.tab.app.machine.status.idle()) << f.tab.app.machine.status.text();

    // A change is written once no pointer button is held.
    f.tab.s().resin_draft->working.details.kind = "Tough";
    f.h.move(f.h.options().width - 30, f.h.options().height - 120);
    // A held button puts the write off, as it would during a drag. Three frames pass without a
    // save, and three more after the release bring exactly one.
    f.h.press();
    f.h.frames(3);
    EXPECT_EQ(f.tab.store->writes, 0);
    f.h.release();
    f.h.frames(3);
    EXPECT_EQ(f.tab.store->writes, 1);
    EXPECT_EQ(f.tab.resins().at("a").value.details.kind, "Tough");

    ASSERT_TRUE(f.h.click(Role::Button, "Every resin"));
    EXPECT_FALSE(f.tab.s().editing_resin);
    // The click has only cleared the flag; the table is drawn by the frame after it.
    f.h.frame();
    EXPECT_EQ(f.row_names(), std::vector<std::string>{"First"});
    EXPECT_NE(f.button("Edit"), nullptr);
}

TEST(SettingsResinsFrames, ANameCommittedInTheFormRenamesTheResin) {
    Frames f({{"shared", "Old", "", {{"alpha", {}}, {"beta", {}}}}});
    f.tab.pick(ALPHA, "shared");
    f.tab.s().editing_resin = true;
    f.settle();
    ASSERT_TRUE(f.h.click(Role::TextField, "Name"));
    // Typed behind the existing text, which makes "Old own". Enter commits the name, and the
    // frames after it leave room for the rename and the newly opened draft.
    f.h.type(" own");
    f.h.key(quorvel_app::testing::keys::ENTER);
    f.h.frames(3);
    // Read after those frames, because the rename opens a new draft on the split-off resin. Beta
    // still uses the old one, so the id has to differ and "shared" keeps its name.
    const auto& draft = f.tab.s().resin_draft;
    ASSERT_TRUE(draft.has_value());
    EXPECT_NE(draft->resin, "shared");
    EXPECT_EQ(draft->working.name, "Old own");
    EXPECT_TRUE(f.tab.s().editing_resin);
    EXPECT_EQ(f.tab.resins().at("shared").value.name, "Old");
    EXPECT_FALSE(f.tab.resins().at("shared").value.is_tuned_for("alpha"));
}

}  // namespace
}  // namespace quorvel_app::panels::settings::machines::resins
