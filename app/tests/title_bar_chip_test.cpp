// The title bar's chip without a window: its texts, the resin warning, the room for
// the names and how it is shared, the printer the round button shows, the rows of the
// machine and resin menus, and the settings zone's click.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "network_records.hpp"
#include "printer_profiles/catalogue.hpp"
#include "quorvel_app/network.hpp"
#include "quorvel_app/panels/title_bar/chip.hpp"
#include "quorvel_app/slicing.hpp"
#include "quorvel_app/state/state.hpp"
#include "quorvel_app/workspace.hpp"

namespace {

namespace chip = quorvel_app::panels::title_bar;
namespace catalogue = printer_profiles::catalogue;
using printer_link::state::State;
using printer_profiles::material::MaterialProfile;
using printer_profiles::printer::PrinterProfile;
using quorvel_app::network::Network;
using quorvel_app::network::Reading;
using quorvel_app::network::Target;
using quorvel_app::network::Trouble;
using quorvel_app::ui::theme::Colour;
using quorvel_app::workspace::Tool;

// These tests call the chip's plain functions with hand-built state and compare the texts,
// colours, widths, keys and rows they return with literal values. The printer tests share `Three`,
// which fills a `Network` and turns the index picked by `shown_printer` into a printer key. The
// menu tests share `library`, a small catalogue that mixes user and shipped entries so that the
// filtering shows. The settings test is a sequence, where each click starts from the state the
// click before it left.
constexpr Colour AMBER{232, 176, 67, 255};
constexpr Colour GREY{169, 167, 163, 255};

// ---- Texts.

TEST(TitleBarChipTexts, ValuesAreWorkedOutIn32BitFloats) {
    struct Case {
        float layer_mm;
        float exposure_s;
        const char* text;
    };
    // 2.345 is just below 2.345 as a 64-bit number (2.34) but just above it as a 32-bit
    // one (2.35); 0.05 × 1000 is exactly 50 in 32 bits.
    const std::vector<Case> cases = {
        {0.05F, 2.5F, "50 \u00B5m, 2.50 s"},
        {0.1F, 2.345F, "100 \u00B5m, 2.35 s"},
        {0.025F, 12.0F, "25 \u00B5m, 12.00 s"},
    };
    for (const Case& c : cases) {
        MaterialProfile resin;
        resin.layer_height_mm = c.layer_mm;
        resin.exposure_s = c.exposure_s;
        EXPECT_EQ(chip::values_text(resin), c.text) << c.layer_mm << " " << c.exposure_s;
    }
}

// The two placeholders go by different things. The machine text falls back while the plate has no
// name, but the resin text goes by `resin_chosen`: "Stock grey" is already set as the name and
// still must not show until the flag is true.
TEST(TitleBarChipTexts, PlaceholdersUntilAPrinterAndAResinAreChosen) {
    quorvel_app::state::Doc doc;
    EXPECT_EQ(chip::machine_text(doc), "Select a printer");
    doc.plate.name = "Elegoo Mars 4";
    EXPECT_EQ(chip::machine_text(doc), "Elegoo Mars 4");

    quorvel_app::slicing::Slicing slicing;
    slicing.resin.name = "Stock grey";
    EXPECT_EQ(chip::resin_text(slicing), "Select a resin");
    slicing.resin_chosen = true;
    EXPECT_EQ(chip::resin_text(slicing), "Stock grey");
}

TEST(TitleBarChipTexts, ResinIsAmberOnlyWhenChosenAndNotTunedForTheCurrentPrinter) {
    struct Case {
        const char* what;
        std::optional<std::string> printer;
        bool chosen;
        bool tuned;  // the chosen resin holds a tuning for "mars"
        Colour colour;
        const char* hover;
    };
    const std::vector<Case> cases = {
        {"untuned", "mars", true, false, AMBER, "The resin, not measured on this printer"},
        {"tuned", "mars", true, true, GREY, "The resin"},
        {"nothing chosen", "mars", false, false, GREY, "The resin"},
        {"no printer", std::nullopt, true, false, GREY, "The resin"},
    };
    for (const Case& c : cases) {
        quorvel_app::slicing::Slicing slicing;
        slicing.printer_id = c.printer;
        slicing.resin_chosen = c.chosen;
        // Tunings are keyed by printer id, so a resin counts as measured when its map holds the id
        // in `printer_id`. An empty tuning is enough, as the key's presence decides and not the
        // values.
        if (c.tuned) slicing.chosen_resin.printers.emplace("mars", printer_profiles::material::PrinterTuning{});
        // The effective resin never carries tunings: the warning reads the chosen one.
        slicing.resin.printers.emplace("mars", printer_profiles::material::PrinterTuning{});
        // Colour and hover text are compared as one value, so the amber colour can't appear
        // without its warning text. In the "untuned" row the effective resin does hold "mars", and
        // amber is still expected.
        EXPECT_EQ(chip::resin_look(slicing), (chip::ResinLook{c.colour, c.hover})) << c.what;
    }
}

// ---- Room and sharing.

TEST(TitleBarChipRoom, NamesGetWhatIsLeftBesideTheSettingsZone) {
    // 300 − 100 − 10 − 40 − 56.
    EXPECT_FLOAT_EQ(chip::names_room(300, 100), 94);
    // A part is its name's width plus 40, and the flag adds 16 more: 50 + 40 = 90, then 90 + 16 =
    // 106.
    EXPECT_FLOAT_EQ(chip::part_width(50, false), 90);
    EXPECT_FLOAT_EQ(chip::part_width(50, true), 106);
}

// A name that fits in half the room keeps its full width and the other gets what remains. With 100
// and 20 in a room of 80, the half is 40, so the resin keeps 20 and the machine is cut to 60. When
// both are wider than the half they are cut equally, and a negative room gives zero widths, not
// negative ones.
TEST(TitleBarChipRoom, SharingGivesTheNarrowNameItsWidth) {
    struct Case {
        float m, r, room;
        chip::Shares out;
    };
    const std::vector<Case> cases = {
        {100, 20, 80, {60, 20}},   // the resin fits in half: the machine gets the rest
        {20, 100, 80, {20, 60}},   // and the other way round
        {100, 100, 80, {40, 40}},  // neither fits in half
        {30, 50, 80, {30, 50}},    // both fit exactly
        {40, 40, 79, {39.5F, 39.5F}},
        {10, 10, -5, {0, 0}},      // no room at all
    };
    for (const Case& c : cases) {
        // Exact comparison is fine here because the expected widths, 39.5 included, have exact
        // 32-bit values.
        EXPECT_EQ(chip::share(c.m, c.r, c.room), c.out) << c.m << " " << c.r << " " << c.room;
    }
}

// ---- The printer the button shows.

State idle() {
    State s;
    s.state = "idle";
    return s;
}

State busy() {
    State s;
    s.state = "printing";
    // The flag is set beside the state's text because "busy" is a field of its own. `idle` leaves
    // it at its default.
    s.busy = true;
    return s;
}

// Three saved boards; the profile's one machine is Shelf's address.
struct Three {
    Network net;
    Three() {
        net.boards.push_back(network_records::board("Bench", "mb-1", "10.0.0.7"));
        net.boards.push_back(network_records::board("Shelf", "mb-2", "10.0.0.8"));
        net.boards.push_back(network_records::board("Attic", "mb-3", "10.0.0.9"));
        net.scanned = true;
        net.bound = "p";
        // With `board` empty there is no board identity to match, so the link to the saved printer
        // has to come from the entry's other fields.
        net.machines = {{.name = "Shelf", .address = "10.0.0.8", .board = std::nullopt}};
    }
    // Indexing creates the watch on first use, so a board that no test reads has no reading at
    // all, which stands for a silent printer. The key must have the form "sdcp:" plus the board's
    // id; a mistyped one would add a stray watch without any error.
    void read(const std::string& key, Reading reading) { net.watches[key].last = std::move(reading); }
    // The chosen index counts within `in_view`, not within `boards`, and moves when a silent
    // printer drops out of view. Turning it into a key lets the tests name the printer they
    // expect.
    [[nodiscard]] std::optional<std::string> shown() const {
        const std::vector<Target> in_view = net.in_view();
        const auto i = chip::shown_printer(net, in_view, chip::bound_key(net));
        if (!i) return std::nullopt;
        return quorvel_app::network::binding_key(in_view[*i]);
    }
};

TEST(TitleBarChipPrinter, BoundKeyFollowsTheChosenMachineToASavedPrinter) {
    Three t;
    EXPECT_EQ(chip::bound_key(t.net), "sdcp:mb-2");
    // An address that no saved board has gives no key. Below, an empty machine list gives none
    // either, though `bound` still holds "p".
    t.net.machines = {{.name = "Gone", .address = "10.0.0.99", .board = std::nullopt}};
    EXPECT_EQ(chip::bound_key(t.net), std::nullopt);
    t.net.machines.clear();
    EXPECT_EQ(chip::bound_key(t.net), std::nullopt);
}

TEST(TitleBarChipPrinter, BoundWhenItAnswersElseTheFirstBusyElseTheFirst) {
    {
        Three t;  // the bound one answers, another one prints
        t.read("sdcp:mb-1", Reading{busy()});
        t.read("sdcp:mb-2", Reading{idle()});
        // mb-1 is both first in view and busy, so either fallback would pick it. Getting mb-2
        // shows that the bound printer comes before both.
        EXPECT_EQ(t.shown(), "sdcp:mb-2");
    }
    {
        Three t;  // the bound one is silent: the first busy one
        t.read("sdcp:mb-1", Reading{idle()});
        t.read("sdcp:mb-2", Reading{Trouble{.text = "timed out", .unreachable = true}});
        t.read("sdcp:mb-3", Reading{busy()});
        // mb-1 answers and stands first, but it is idle, so the busy mb-3 wins over it.
        EXPECT_EQ(t.shown(), "sdcp:mb-3");
    }
    {
        Three t;  // nobody busy, nobody bound: the first in view
        t.net.machines.clear();
        t.read("sdcp:mb-2", Reading{idle()});
        t.read("sdcp:mb-3", Reading{idle()});
        // mb-1 has no reading and is out of view, so "first" means mb-2 and not the first saved
        // board.
        EXPECT_EQ(t.shown(), "sdcp:mb-2");
    }
    {
        Three t;  // nobody answers
        EXPECT_EQ(t.shown(), std::nullopt);
    }
}

// The failure's text contains "printing", the very word `busy` uses as its state, so a choice made
// by searching the text would be caught here. The list is built by hand because the check needs
// the failed printer to be in it.
TEST(TitleBarChipPrinter, AFailureReadingIsNeverTakenForBusy) {
    Three t;
    t.net.machines.clear();
    t.read("sdcp:mb-1", Reading{Trouble{.text = "printing went wrong", .unreachable = false}});
    t.read("sdcp:mb-2", Reading{idle()});
    // A list holding a printer whose reading is a failure (as a caller may hand in).
    const std::vector<Target> list = {Target{&t.net.boards[0]}, Target{&t.net.boards[1]}};
    // Nobody is busy, so the first of the list is taken even though its reading is a failure.
    EXPECT_EQ(chip::shown_printer(t.net, list, std::nullopt), 0U);
    t.read("sdcp:mb-2", Reading{busy()});
    EXPECT_EQ(chip::shown_printer(t.net, list, std::nullopt), 1U);
    // A bound key outside the list counts for nothing.
    EXPECT_EQ(chip::shown_printer(t.net, list, std::string("sdcp:mb-3")), 1U);
}

// The first line takes its name from the board, the second from `names`, which overrides the
// board's own "Shelf". The stage is shown instead of the state "printing", with a capital, and
// progress 0.5 becomes 50%. An idle printer gets "Ready" with no file or percentage.
TEST(TitleBarChipPrinter, HoverTextNamesThePrinterAndSaysWhatItDoes) {
    Three t;
    State half = busy();
    half.stage = "exposing";
    half.file = "part.ctb";
    half.progress = 0.5F;
    t.read("sdcp:mb-1", Reading{half});
    t.read("sdcp:mb-2", Reading{idle()});
    t.net.names["sdcp:mb-2"] = "Lab shelf";
    EXPECT_EQ(chip::printer_hover(t.net, Target{&t.net.boards[0]}), "Bench: Exposing, part.ctb, 50%");
    EXPECT_EQ(chip::printer_hover(t.net, Target{&t.net.boards[1]}), "Lab shelf: Ready");
}

// ---- The menus' rows.

catalogue::Entry<PrinterProfile> printer(const std::string& id, std::string maker, std::string name, bool user) {
    PrinterProfile p;
    p.manufacturer = std::move(maker);
    p.name = std::move(name);
    catalogue::Source source = catalogue::Shipped{};
    // The source is what separates the user's own entries from shipped ones, and the menus offer
    // just the former. The path is made up and no file is written.
    if (user) source = catalogue::User{.path = "/profiles/printers/" + id + ".toml"};
    return catalogue::Entry<PrinterProfile>{.id = id, .value = std::move(p), .source = std::move(source)};
}

catalogue::Entry<MaterialProfile> resin(const std::string& id, std::string name, std::vector<std::string> tuned,
                                        bool user) {
    MaterialProfile r;
    r.name = std::move(name);
    // Each listed printer id gets an empty tuning, since the rows depend on which ids are present.
    for (const std::string& p : tuned) r.printers.emplace(p, printer_profiles::material::PrinterTuning{});
    catalogue::Source source = catalogue::Shipped{};
    if (user) source = catalogue::User{.path = "/profiles/resins/" + id + ".toml"};
    return catalogue::Entry<MaterialProfile>{.id = id, .value = std::move(r), .source = std::move(source)};
}

// Entries go in out of id order, "zeta" before "alpha" and "r-b" before "r-a", so a menu that kept
// the order of insertion would fail the tests.
catalogue::Catalogue library() {
    catalogue::Catalogue c;
    // The loop variable is a copy because elements of an initializer list are const and could not
    // be moved from.
    for (auto e : {printer("zeta", "Acme", "Zeta", true), printer("alpha", "Acme", "Alpha", true),
                   printer("bundled", "Elegoo", "Mars 4", false)}) {
        c.printers.emplace(e.id, std::move(e));
    }
    for (auto e : {resin("r-b", "Tough grey", {"alpha"}, true), resin("r-a", "Clear", {"zeta"}, true),
                   resin("r-c", "Water washable", {}, true), resin("r-shipped", "Stock", {"alpha"}, false)}) {
        c.resins.emplace(e.id, std::move(e));
    }
    return c;
}

TEST(TitleBarChipMenus, MachineRowsAreTheUsersPrintersByIdWithTheCurrentSelected) {
    const catalogue::Catalogue c = library();
    using Row = chip::MenuRow;
    EXPECT_EQ(chip::machine_rows(c, std::string("zeta")),
              (std::vector<Row>{{"alpha", "Acme Alpha", false}, {"zeta", "Acme Zeta", true}}));
    // A compiled-in printer is current: offered nowhere, so nothing is selected.
    EXPECT_EQ(chip::machine_rows(c, std::string("bundled")),
              (std::vector<Row>{{"alpha", "Acme Alpha", false}, {"zeta", "Acme Zeta", false}}));
    EXPECT_EQ(chip::machine_rows(c, std::nullopt),
              (std::vector<Row>{{"alpha", "Acme Alpha", false}, {"zeta", "Acme Zeta", false}}));
    catalogue::Catalogue shipped_only;
    shipped_only.printers.emplace("bundled", printer("bundled", "Elegoo", "Mars 4", false));
    EXPECT_TRUE(chip::machine_rows(shipped_only, std::nullopt).empty());
}

TEST(TitleBarChipMenus, ResinRowsAreTunedOnesWithAPrinterAndAllWithout) {
    const catalogue::Catalogue c = library();
    using Row = chip::MenuRow;
    // r-b is the one match for "alpha": r-a is tuned for "zeta", r-c for nothing, and r-shipped is
    // tuned for "alpha" but isn't the user's.
    EXPECT_EQ(chip::resin_rows(c, std::string("alpha"), "r-b"), (std::vector<Row>{{"r-b", "Tough grey", true}}));
    // Without a printer the tuning filter is off, so r-c appears although it has no tuning. The
    // empty id matches no row, so none is selected.
    EXPECT_EQ(chip::resin_rows(c, std::nullopt, ""), (std::vector<Row>{{"r-a", "Clear", false},
                                                                        {"r-b", "Tough grey", false},
                                                                        {"r-c", "Water washable", false}}));
    EXPECT_EQ(chip::resin_rows(c, std::nullopt, "r-c"), (std::vector<Row>{{"r-a", "Clear", false},
                                                                           {"r-b", "Tough grey", false},
                                                                           {"r-c", "Water washable", true}}));
    // No user resin tuned for this printer: nothing is offered (the shipped one neither).
    EXPECT_TRUE(chip::resin_rows(c, std::string("bundled"), "").empty());
}

// ---- The settings zone.

TEST(TitleBarChipSettings, ThreeClicksShowHideAndShowTheInspector) {
    Tool tool = Tool::Supports;
    quorvel_app::state::View view;
    view.inspector_open = false;
    const std::vector<std::pair<Tool, bool>> after = {
        {Tool::PrintSettings, true}, {Tool::PrintSettings, false}, {Tool::PrintSettings, true}};
    // Tool and view carry over from turn to turn. The first click leaves Supports and opens the
    // inspector; the second finds the settings already showing and hides them without changing the
    // tool; the third shows them again.
    for (const auto& [want_tool, want_shown] : after) {
        chip::settings_click(tool, view, false);
        EXPECT_EQ(tool, want_tool);
        EXPECT_EQ(view.inspector_open, want_shown);
    }
}

}  // namespace
