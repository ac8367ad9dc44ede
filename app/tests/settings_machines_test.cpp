// The machines window over a real catalogue in a temporary profile folder: the
// actions it carries out (new machines and resins with scripted id tails, copies of
// library models, duplicates, the machine and resin the plate uses), the confirmed
// questions (removing machines with their neighbour, taking resins off, deleting
// them, a removal that fails), and whole frames of the window: the hint, the
// selection, the library closed by the next action, the confirmation sheet, Escape
// and the calculator modal.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>

#include "app_state.hpp"
#include "headless.hpp"
#include "printer_profiles/catalogue.hpp"
#include "printer_profiles/material.hpp"
#include "printer_profiles/own_ids.hpp"
#include "printer_profiles/printer.hpp"
#include "quorvel_app/app/services.hpp"
#include "quorvel_app/panels/settings/machine_list.hpp"
#include "quorvel_app/panels/settings/machines.hpp"
#include "quorvel_app/panels/title_bar/chip.hpp"
#include "quorvel_app/settings.hpp"
#include "quorvel_app/ui/access.hpp"
#include "scoped_env.hpp"
#include "temp_folder.hpp"

namespace quorvel_app::panels::settings::machines {
namespace {

namespace fs = std::filesystem;
using printer_profiles::catalogue::Catalogue;
using printer_profiles::material::MaterialProfile;
using printer_profiles::material::PrinterTuning;
using printer_profiles::own_ids::RandomSource;
using printer_profiles::printer::Connection;
using printer_profiles::printer::NetworkMachine;
using printer_profiles::printer::PrinterProfile;
using printer_profiles::store::Kind;
using quorvel_app::settings::Calculator;
using quorvel_app::settings::Library;
using quorvel_app::testing::AppState;
using quorvel_app::testing::Headless;
using quorvel_app::testing::ScopedEnv;
using quorvel_app::testing::TempFolder;
using status::Status;
using ui::access::Role;
namespace keys = quorvel_app::testing::keys;

// Reads the file in binary, so two results can be compared byte for byte. A file that cannot be
// opened gives an empty string, not an error.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A random source handing out the given four-byte draws in order (the last one again
// once they run out).
class Draws {
public:
    // The list must hold at least one draw, because source() falls back on the last one.
    explicit Draws(std::vector<std::array<std::uint8_t, 4>> draws) : draws_(std::move(draws)) {}
    // The returned function keeps a pointer to this object, so the object must outlive it. The
    // position is kept here and not in the function, so a second source carries on where the first
    // one stopped.
    [[nodiscard]] RandomSource source() {
        return [this](std::span<std::uint8_t> bytes) -> std::expected<void, core_base::error::IoError> {
            // The index stops at the last draw: with three draws, the fourth call has next_ at 3
            // and takes draws_[min(3, 2)], the third draw again.
            const auto& draw = draws_[std::min(next_, draws_.size() - 1)];
            ++next_;
            // A request longer than four bytes is filled by repeating the draw, a shorter one
            // takes its first bytes.
            for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = draw[i % 4];
            return {};
        };
    }

private:
    std::vector<std::array<std::uint8_t, 4>> draws_;
    std::size_t next_ = 0;
};

// Each test gets its own profile folder, catalogue and application state. Tests either send an
// action through act() or answer a question through confirmed(), then look at the state, the
// catalogue and the files on disk.
class Machines : public ::testing::Test {
protected:
    // The variable is set in the initializer list so that it already points at the temporary
    // folder when Catalogue::load() runs in the body. root() reads folder here, which works
    // because folder is declared before env_.
    Machines() : env_("QUORVEL_PROFILE_DIR", root().string()) {
        auto loaded = Catalogue::load();
        // A constructor cannot use ASSERT, so a failed load is recorded here and the test body
        // still runs.
        EXPECT_TRUE(loaded.has_value());
        if (loaded) catalogue() = std::move(*loaded);
        // The window holds a plain pointer to the fixture's own services, which live as long as
        // the window does.
        window.services = &services;
    }

    [[nodiscard]] fs::path root() const { return folder.path() / "profiles"; }
    // Builds the path where a user's profile is expected, for example "printers" and "a-00000001"
    // give profiles/printers/a-00000001.toml. It does not check that the file exists.
    [[nodiscard]] fs::path file(std::string_view kind, std::string_view id) const {
        return root() / kind / (std::string(id) + ".toml");
    }
    Catalogue& catalogue() { return app.machine.slicing.catalogue; }
    quorvel_app::settings::Settings& s() { return app.machine.settings; }
    // Null unless the current status is a failure, so tests compare with nullptr for success and
    // must check for null before reading the text.
    [[nodiscard]] const Status::Failed* failed() const { return app.machine.status.get<Status::Failed>(); }

    // Saves straight through the catalogue, past the window's actions, so the plate's machine and
    // the selection are left alone. Tests give different heights when they need to tell from the
    // plate's volume which machine is in use. A failed ASSERT leaves this helper but does not stop
    // the calling test.
    void add(const std::string& id, const std::string& manufacturer, const std::string& name, float z = 165) {
        PrinterProfile p;
        p.manufacturer = manufacturer;
        p.name = name;
        p.build_volume.z = z;
        ASSERT_TRUE(catalogue().save_printer(id, p).has_value());
    }
    void add_resin(const std::string& id, const MaterialProfile& resin) {
        ASSERT_TRUE(catalogue().save_resin(id, resin).has_value());
    }
    // Lets a selection be passed without wrapping it; the wrapped value then goes to the overload
    // below.
    void act(Action::Select a) { act(Action{std::move(a)}); }
    // Carries the action out directly, with no frame drawn. Every call makes a new source over the
    // same draws, so id tails continue from one action to the next within a test.
    void act(const Action& action) { carry_out(window, action, draws.source()); }
    [[nodiscard]] std::optional<Node> selected() const { return app.machine.settings.selected; }
    static Node printer(const std::string& id) { return Node{Node::Printer{id}}; }
    static Node resin(const std::string& p, const std::string& r) { return Node{Node::Resin{p, r}}; }
    // A stock resin tuned (emptily) for the printers given.
    static MaterialProfile stock_for(std::initializer_list<std::string> printers) {
        MaterialProfile r = quorvel_app::settings::stock_resin();
        // An empty tuning still lists the resin for that printer; it just changes none of the
        // resin's own values.
        for (const auto& p : printers) r.printers.emplace(p, PrinterTuning{});
        return r;
    }

    // Members are built from top to bottom, and the order matters: folder gives env_ its path, and
    // app must exist before window is made from it. They are destroyed in reverse, so the folder
    // goes last.
    TempFolder folder;
    ScopedEnv env_;
    AppState app;
    app::Services services = app::Services::real();
    Window window = app.window();
    // The tails are these bytes in hexadecimal: deadbeef twice, then 01020304. The repeat is there
    // to make a second new id collide with the first.
    Draws draws{{{0xde, 0xad, 0xbe, 0xef}, {0xde, 0xad, 0xbe, 0xef}, {0x01, 0x02, 0x03, 0x04}}};
};

// ---- Adding machines.

TEST_F(Machines, TwoBlankMachinesGetTwoTailsAndATakenTailIsDrawnAgain) {
    // The library is opened by hand first, so that the check after the action shows that adding a
    // machine closes it.
    s().library = Library{"acme", std::nullopt};
    act(Action{Action::AddBlank{}});
    EXPECT_FALSE(s().library.has_value());
    ASSERT_TRUE(fs::exists(file("printers", "new-printer-deadbeef")));
    EXPECT_EQ(selected(), printer("new-printer-deadbeef"));
    ASSERT_TRUE(s().printer_draft.has_value());
    EXPECT_EQ(s().printer_draft->id, "new-printer-deadbeef");
    // A blank machine is a default profile, and its draft starts with no changes to it.
    EXPECT_EQ(s().printer_draft->working, PrinterProfile{});

    // The second draw repeats the first tail, which is taken: a third one is drawn.
    act(Action{Action::AddBlank{}});
    // The first action used draw 0. This one takes draw 1, finds new-printer-deadbeef in use, and
    // goes on to draw 2, which gives 01020304.
    EXPECT_EQ(selected(), printer("new-printer-01020304"));
    EXPECT_TRUE(catalogue().printers.at("new-printer-deadbeef").is_user());
    EXPECT_TRUE(catalogue().printers.at("new-printer-01020304").is_user());
    EXPECT_EQ(failed(), nullptr);
}

TEST_F(Machines, ALibraryModelIsCopiedUnderItsIdOnceAndAMissingOneIsReported) {
    // Takes whichever model stands first in the library, so the test does not depend on a
    // particular printer.
    const std::string id(printer_profiles::catalogue::PRINTER_TEXTS[0].id);
    // Before the action the entry is the shipped one; adding it turns the same id into a user's
    // entry and adds no new id.
    ASSERT_FALSE(catalogue().printers.at(id).is_user());
    act(Action{Action::AddMachine{id}});
    ASSERT_TRUE(catalogue().printers.at(id).is_user());
    EXPECT_EQ(catalogue().printers.at(id).value, *Catalogue::shipped_printer(id));
    EXPECT_EQ(selected(), printer(id));

    // Already the user's: nothing is written over it, and it is selected.
    {
        // A trailing comment leaves the profile's values as they are, but a rewrite from the
        // parsed profile would not reproduce it. Comparing the bytes therefore catches even a save
        // of equal values. The temporary stream closes at the end of the statement, before the
        // file is read.
        std::ofstream(file("printers", id), std::ios::app) << "\n# kept by hand\n";
    }
    const std::string before = read_file(file("printers", id));
    // Cleared so that the check below can pass only if the second action selects the machine
    // again.
    s().selected.reset();
    act(Action{Action::AddMachine{id}});
    EXPECT_EQ(read_file(file("printers", id)), before);
    EXPECT_EQ(selected(), printer(id));

    act(Action{Action::AddMachine{"no-such-printer"}});
    ASSERT_NE(failed(), nullptr);
    EXPECT_EQ(failed()->text, "cannot add the machine: there is no printer called no-such-printer in the catalogue");
    // The failed action leaves the earlier selection in place.
    EXPECT_EQ(selected(), printer(id));
}

TEST_F(Machines, AFailedBlankMachineIsReportedAndSelectsNothing) {
    // Without a store the catalogue has nowhere to write, so the save fails after the action has
    // started. The status then carries the action's own prefix followed by the store's reason.
    catalogue().store.reset();
    act(Action{Action::AddBlank{}});
    ASSERT_NE(failed(), nullptr);
    EXPECT_EQ(failed()->text,
              "cannot add a printer: this platform has nowhere to keep your profiles; set QUORVEL_PROFILE_DIR");
    EXPECT_FALSE(selected().has_value());
}

// The print chip stops asking once the first machine arrives: that machine becomes
// the plate's, and later ones leave it be.
TEST_F(Machines, TheFirstMachineAddedBecomesThePlatesAndLaterOnesDoNot) {
    auto& slicing = app.machine.slicing;
    // The starting condition for the rule under test: a plate with no machine takes the first one
    // added.
    ASSERT_FALSE(slicing.printer_id.has_value());
    const std::string first(printer_profiles::catalogue::PRINTER_TEXTS[0].id);
    act(Action{Action::AddMachine{first}});
    EXPECT_EQ(slicing.printer_id, std::optional<std::string>(first));
    const PrinterProfile& model = catalogue().printers.at(first).value;
    // The plate's caption is the maker and the model name joined by one space.
    EXPECT_EQ(app.doc.plate.name, std::optional<std::string>(model.manufacturer + " " + model.name));

    act(Action{Action::AddBlank{}});
    // Copying a library model used no draw, so the blank machine still gets the first tail. It is
    // selected in the window, but the plate stays with the earlier machine.
    EXPECT_EQ(selected(), printer("new-printer-deadbeef"));
    EXPECT_EQ(slicing.printer_id, std::optional<std::string>(first));
}

TEST_F(Machines, ABlankFirstMachineIsThePlatesToo) {
    act(Action{Action::AddBlank{}});
    EXPECT_EQ(app.machine.slicing.printer_id, std::optional<std::string>("new-printer-deadbeef"));
    // A printer of no maker: the caption joins with one space all the same.
    EXPECT_EQ(app.doc.plate.name, std::optional<std::string>(" New printer"));
}

// The first resin put on the plate's machine is the plate's; one put on another
// machine, or once a resin is chosen, is not.
TEST_F(Machines, TheFirstResinOnThePlatesMachineBecomesThePlates) {
    add("acme-a-00000001", "Acme", "A");
    add("acme-b-00000001", "Acme", "B");
    // add() does not touch the plate, so the machine in use has to be set by an action before the
    // resin rules can apply.
    act(Action{Action::UsePrinter{"acme-a-00000001"}});
    auto& slicing = app.machine.slicing;
    ASSERT_FALSE(slicing.resin_chosen);
    // Listed for no machine at all, so it starts out as a resin that either machine can still
    // take.
    MaterialProfile grey = stock_for({});
    grey.name = "Grey";
    add_resin("grey-00000001", grey);

    // Machine B is not the plate's, so the resin joins B's list and the plate still has no chosen
    // resin.
    act(Action{Action::AddResin{"acme-b-00000001", "grey-00000001"}});
    EXPECT_FALSE(slicing.resin_chosen);
    act(Action{Action::AddResin{"acme-a-00000001", "grey-00000001"}});
    EXPECT_TRUE(slicing.resin_chosen);
    EXPECT_EQ(slicing.resin_id, "grey-00000001");
    EXPECT_EQ(slicing.chosen_resin.name, "Grey");

    // This one is on the plate's machine, but a resin is already chosen: the new resin is selected
    // in the window while the plate keeps Grey.
    act(Action{Action::NewResin{"acme-a-00000001"}});
    EXPECT_EQ(selected(), resin("acme-a-00000001", "new-resin-deadbeef"));
    EXPECT_EQ(slicing.resin_id, "grey-00000001");
}

// ---- Adding resins.

TEST_F(Machines, ANewResinIsTheStockResinListedForThisMachineOnlyAndOpensTheForm) {
    add("acme-a-00000001", "Acme", "A");
    add("acme-b-00000001", "Acme", "B");
    act(Action{Action::NewResin{"acme-a-00000001"}});
    EXPECT_EQ(selected(), resin("acme-a-00000001", "new-resin-deadbeef"));
    EXPECT_TRUE(s().editing_resin);
    ASSERT_TRUE(s().resin_draft.has_value());
    EXPECT_EQ(s().resin_draft->resin, "new-resin-deadbeef");

    const MaterialProfile& made = catalogue().resins.at("new-resin-deadbeef").value;
    // The new resin differs from the stock one in its printer list and perhaps its last printer.
    // With both removed, the rest must be equal, so a field changed by accident in NewResin would
    // show here.
    MaterialProfile bare = made;
    bare.printers.clear();
    bare.last_printer.reset();
    EXPECT_EQ(bare, quorvel_app::settings::stock_resin());
    EXPECT_EQ(made.name, "New resin");
    ASSERT_EQ(made.printers.size(), 1U);
    // The machine is listed with an empty tuning, so the resin's own values apply to it unchanged.
    EXPECT_EQ(made.printers.at("acme-a-00000001"), PrinterTuning{});
    EXPECT_FALSE(made.is_tuned_for("acme-b-00000001"));
}

TEST_F(Machines, APoolResinJoinsWithWhereItStandsForTheMachineAsItsTuning) {
    add("acme-a-00000001", "Acme", "A");
    add("acme-b-00000001", "Acme", "B");
    MaterialProfile grey = stock_for({});
    grey.name = "Grey";
    // The resin's own exposure and A's tuning differ on purpose, so the value B ends up with shows
    // where it came from: 2.0 would be the resin's own, 3.0 is A's.
    grey.exposure_s = 2.0F;
    PrinterTuning tuned;
    tuned.exposure_s = 3.0F;
    grey.printers.emplace("acme-a-00000001", tuned);
    grey.last_printer = "acme-a-00000001";
    add_resin("grey-00000001", grey);

    act(Action{Action::AddResin{"acme-b-00000001", "grey-00000001"}});
    EXPECT_EQ(failed(), nullptr);
    const MaterialProfile& stored = catalogue().resins.at("grey-00000001").value;
    ASSERT_TRUE(stored.is_tuned_for("acme-b-00000001"));
    // B starts from A's tuning (the last printer's), written as B's own changes.
    EXPECT_EQ(stored.printers.at("acme-b-00000001").exposure_s, std::optional<float>(3.0F));
    // Joining B must not alter A's tuning or the resin's own values; apart from B's new entry, the
    // last printer is what moves, from A to B.
    EXPECT_EQ(stored.printers.at("acme-a-00000001"), tuned);
    EXPECT_EQ(stored.exposure_s, 2.0F);
    EXPECT_EQ(stored.last_printer, std::optional<std::string>("acme-b-00000001"));
    EXPECT_EQ(selected(), resin("acme-b-00000001", "grey-00000001"));
    ASSERT_TRUE(s().resin_draft.has_value());
    // The draft shows the values as they apply on B, so it holds 3.0 from B's tuning and not the
    // resin's own 2.0.
    EXPECT_EQ(s().resin_draft->working.exposure_s, 3.0F);

    act(Action{Action::AddResin{"acme-b-00000001", "gone-00000001"}});
    ASSERT_NE(failed(), nullptr);
    EXPECT_EQ(failed()->text, "cannot add the resin: there is no resin called gone-00000001 in the catalogue");
}

TEST_F(Machines, ADuplicateIsNamedCopyTakesThisMachinesValuesAndStaysOffTheForm) {
    add("acme-a-00000001", "Acme", "A");
    MaterialProfile grey = stock_for({});
    grey.name = "Grey";
    PrinterTuning tuned;
    tuned.exposure_s = 3.5F;
    grey.printers.emplace("acme-a-00000001", tuned);
    // A second listing, for a printer that is not in the catalogue, to show that the copy does not
    // take over other machines' entries.
    grey.printers.emplace("other-00000001", PrinterTuning{});
    add_resin("grey-00000001", grey);

    act(Action{Action::DuplicateResin{"acme-a-00000001", "grey-00000001"}});
    // The id is formed from the new name and a drawn tail: "Grey copy" gives grey-copy-deadbeef.
    EXPECT_EQ(selected(), resin("acme-a-00000001", "grey-copy-deadbeef"));
    EXPECT_FALSE(s().editing_resin);
    const MaterialProfile& copy = catalogue().resins.at("grey-copy-deadbeef").value;
    EXPECT_EQ(copy.name, "Grey copy");
    // The 3.5 was a tuning on the original. In the copy it becomes the resin's own exposure, and
    // the machine is listed with an empty tuning, so the value that applies there is the same.
    EXPECT_EQ(copy.exposure_s, 3.5F);
    ASSERT_EQ(copy.printers.size(), 1U);
    EXPECT_EQ(copy.printers.at("acme-a-00000001"), PrinterTuning{});
    // The original keeps its tunings.
    EXPECT_EQ(catalogue().resins.at("grey-00000001").value.printers.size(), 2U);
}

// ---- The plate's machine and resin.

TEST_F(Machines, UsingTheMachineInUseChangesNothingAndAMissingResinOnlyMovesThePrinter) {
    add("acme-a-00000001", "Acme", "A", 200);
    add("acme-b-00000001", "Acme", "B", 120);
    auto& slicing = app.machine.slicing;
    act(Action{Action::UsePrinter{"acme-a-00000001"}});
    EXPECT_EQ(slicing.printer_id, std::optional<std::string>("acme-a-00000001"));
    EXPECT_EQ(app.doc.plate.volume_mm[2], 200.0F);
    const auto revision = slicing.revision;
    // Puts in a volume no machine here has. If the second UsePrinter applied the machine again, it
    // would be overwritten with A's volume, whose height is 200.
    app.doc.plate.volume_mm = {1, 2, 3};
    act(Action{Action::UsePrinter{"acme-a-00000001"}});
    EXPECT_EQ(slicing.revision, revision);
    EXPECT_EQ(app.doc.plate.volume_mm, (std::array<float, 3>{1, 2, 3}));
    // Using a machine on the plate does not select it in the window.
    EXPECT_FALSE(selected().has_value());

    const std::string resin_before = slicing.resin_id;
    // The resin does not exist, yet the printer half still takes effect: the height goes from A's
    // 200 to B's 120, the resin stays as it was, and no failure is reported.
    act(Action{Action::UsePrinterAndResin{"acme-b-00000001", "gone-00000001"}});
    EXPECT_EQ(slicing.printer_id, std::optional<std::string>("acme-b-00000001"));
    EXPECT_EQ(app.doc.plate.volume_mm[2], 120.0F);
    EXPECT_EQ(slicing.resin_id, resin_before);
    EXPECT_EQ(failed(), nullptr);

    MaterialProfile grey = stock_for({"acme-b-00000001"});
    grey.name = "Grey";
    grey.exposure_s = 4.0F;
    add_resin("grey-00000001", grey);
    act(Action{Action::UsePrinterAndResin{"acme-b-00000001", "grey-00000001"}});
    EXPECT_EQ(slicing.resin_id, "grey-00000001");
    EXPECT_TRUE(slicing.resin_chosen);
    EXPECT_EQ(slicing.chosen_resin.name, "Grey");
    // Grey's tuning for B is empty, so the resin in effect keeps its own exposure of 4.0.
    EXPECT_EQ(slicing.resin.exposure_s, 4.0F);
}

TEST_F(Machines, OpeningTheLibraryAndAskingLeaveTheirState) {
    add("acme-a-00000001", "Acme", "A");
    act(Action{Action::OpenLibrary{}});
    EXPECT_EQ(s().library, Library{});
    // Asking only records the question and closes the library. The file must still be there
    // afterwards, since removal waits for confirmed().
    const Deleting question{Deleting::Machine{"acme-a-00000001"}};
    act(Action{Action::AskDelete{question}});
    EXPECT_FALSE(s().library.has_value());
    EXPECT_EQ(s().deleting, question);
    EXPECT_TRUE(fs::exists(file("printers", "acme-a-00000001")));
}

// ---- Confirmed questions.

TEST_F(Machines, TheNeighbourIsTheNextMachineOrThePreviousForTheLast) {
    // Saved in the order c, a, b, so an answer that followed the order of saving would fail the
    // cases below.
    add("c-00000001", "Acme", "Gamma");
    add("a-00000001", "Acme", "Alpha");
    add("b-00000001", "Acme", "Beta");
    struct Case {
        std::string removed;
        std::optional<std::string> neighbour;
    };
    // The user's machines are listed as a, b, c: a gives the one after it, b, and b gives c. c has
    // none after it, so the one before, b, is given. An id that is not there and a library model
    // the user has not added are both outside that list and have no neighbour.
    for (const Case& c : {Case{"a-00000001", "b-00000001"}, Case{"b-00000001", "c-00000001"},
                          Case{"c-00000001", "b-00000001"}, Case{"not-there", std::nullopt},
                          Case{std::string(printer_profiles::catalogue::PRINTER_TEXTS[0].id), std::nullopt}}) {
        EXPECT_EQ(neighbour(catalogue(), c.removed), c.neighbour) << c.removed;
    }
    // Built by hand with a single user entry; the path is only a value in the entry, and no file
    // is made for it.
    const Catalogue one = [] {
        Catalogue c;
        c.printers.emplace("x", PrinterEntry{"x", PrinterProfile{}, printer_profiles::catalogue::User{"/x.toml"}});
        return c;
    }();
    EXPECT_EQ(neighbour(one, "x"), std::nullopt);
}

TEST_F(Machines, RemovingTheLastMachineSelectsTheOneBeforeAndAnotherTheOneAfter) {
    add("a-00000001", "Acme", "Alpha");
    add("b-00000001", "Acme", "Beta");
    add("c-00000001", "Acme", "Gamma");
    act(Action::Select{printer("c-00000001")});

    // Calls the answer directly, without drawing the sheet. c is the last in the list, so the
    // selection falls back to b.
    confirmed(window, Deleting{Deleting::Machine{"c-00000001"}});
    EXPECT_FALSE(fs::exists(file("printers", "c-00000001")));
    EXPECT_FALSE(catalogue().printers.contains("c-00000001"));
    EXPECT_EQ(selected(), printer("b-00000001"));

    // With c already gone, b is the machine after a. The selection and the draft must agree on b,
    // since the form edits the draft.
    confirmed(window, Deleting{Deleting::Machine{"a-00000001"}});
    EXPECT_EQ(selected(), printer("b-00000001"));
    ASSERT_TRUE(s().printer_draft.has_value());
    EXPECT_EQ(s().printer_draft->id, "b-00000001");
    EXPECT_EQ(failed(), nullptr);
}

TEST_F(Machines, RemovingThePlatesMachineHandsThePlateToTheNeighbour) {
    add("a-00000001", "Acme", "Alpha", 200);
    add("b-00000001", "Acme", "Beta", 120);
    act(Action{Action::UsePrinter{"a-00000001"}});
    // The plate, its volume and the network binding have to move together. Were one left behind,
    // the plate would show one machine while the network state still belonged to the removed one.
    confirmed(window, Deleting{Deleting::Machine{"a-00000001"}});
    EXPECT_EQ(app.machine.slicing.printer_id, std::optional<std::string>("b-00000001"));
    EXPECT_EQ(app.doc.plate.volume_mm[2], 120.0F);
    EXPECT_EQ(app.machine.network.bound, std::optional<std::string>("b-00000001"));
    EXPECT_EQ(selected(), printer("b-00000001"));
}

TEST_F(Machines, RemovingTheOnlyMachineInUseLeavesNoPrinterAndTheBarePlate) {
    // Built here and not with add(), because this test needs a connection and a network machine in
    // the profile.
    PrinterProfile p;
    p.manufacturer = "Acme";
    p.name = "Alpha";
    p.connection = Connection::Sdcp;
    p.machines.push_back(NetworkMachine{.name = "Shelf", .address = "192.168.1.42", .board = std::nullopt});
    ASSERT_TRUE(catalogue().save_printer("a-00000001", p).has_value());
    act(Action::Select{printer("a-00000001")});
    act(Action{Action::UsePrinter{"a-00000001"}});
    // Confirms that using the printer filled the network state; without this the checks for an
    // empty state after the removal would prove nothing.
    ASSERT_EQ(app.machine.network.machines.size(), 1U);
    ASSERT_EQ(app.machine.network.connection, Connection::Sdcp);

    confirmed(window, Deleting{Deleting::Machine{"a-00000001"}});
    const auto& slicing = app.machine.slicing;
    EXPECT_FALSE(slicing.printer_id.has_value());
    EXPECT_FALSE(slicing.printer.has_value());
    const auto& network = app.machine.network;
    EXPECT_FALSE(network.bound.has_value());
    EXPECT_TRUE(network.machines.empty());
    EXPECT_EQ(network.connection, Connection::None);
    // With no printer left the plate goes back to 150 by 80 by 165 mm and has no caption.
    EXPECT_EQ(app.doc.plate.volume_mm, (std::array<float, 3>{150, 80, 165}));
    EXPECT_FALSE(app.doc.plate.name.has_value());
    // No other machine: the selection and the draft stay as they were.
    EXPECT_EQ(selected(), printer("a-00000001"));
    EXPECT_TRUE(s().printer_draft.has_value());
}

TEST_F(Machines, AMachineWhoseFileCannotGoIsReportedAndEverythingElseStays) {
    add("a-00000001", "Acme", "Alpha", 200);
    add("b-00000001", "Acme", "Beta", 120);
    act(Action::Select{printer("a-00000001")});
    act(Action{Action::UsePrinter{"a-00000001"}});
    // A folder where the file was: unlinking it fails.
    fs::remove(file("printers", "a-00000001"));
    // The folder is given a folder inside it, because std::filesystem::remove also deletes an
    // empty directory and the removal would then succeed.
    fs::create_directories(file("printers", "a-00000001") / "inside");
    // Taken after the machine is in use, so that an unchanged number shows that the failed removal
    // did not touch the slicing state.
    const auto revision = app.machine.slicing.revision;

    confirmed(window, Deleting{Deleting::Machine{"a-00000001"}});
    ASSERT_NE(failed(), nullptr);
    // Only the prefix is compared, so the test does not depend on how the reason after it is
    // worded.
    EXPECT_TRUE(failed()->text.starts_with("cannot remove the machine: ")) << failed()->text;
    EXPECT_TRUE(catalogue().printers.contains("a-00000001"));
    EXPECT_EQ(app.machine.slicing.printer_id, std::optional<std::string>("a-00000001"));
    EXPECT_EQ(app.machine.slicing.revision, revision);
    EXPECT_EQ(app.doc.plate.volume_mm[2], 200.0F);
    EXPECT_EQ(selected(), printer("a-00000001"));
}

TEST_F(Machines, TakingOffDeletesAnUntouchedResinAndOtherwiseOnlyThisMachinesTuning) {
    add("a-00000001", "Acme", "Alpha");
    add("b-00000001", "Acme", "Beta");
    // A stock resin with nothing changed, listed for one machine: taking it off there leaves
    // nothing worth keeping, so the whole resin is deleted. Grey has a name of its own and a
    // second machine, so it only loses its entry for a.
    add_resin("new-resin-00000001", stock_for({"a-00000001"}));
    MaterialProfile grey = stock_for({"a-00000001", "b-00000001"});
    grey.name = "Grey";
    add_resin("grey-00000001", grey);
    act(Action::Select{resin("a-00000001", "grey-00000001")});

    confirmed(window, Deleting{Deleting::TakeOff{"a-00000001", "new-resin-00000001"}});
    EXPECT_FALSE(catalogue().resins.contains("new-resin-00000001"));
    EXPECT_FALSE(fs::exists(file("resins", "new-resin-00000001")));
    // The selection moves from the resin up to its machine.
    EXPECT_EQ(selected(), printer("a-00000001"));

    confirmed(window, Deleting{Deleting::TakeOff{"a-00000001", "grey-00000001"}});
    ASSERT_TRUE(catalogue().resins.contains("grey-00000001"));
    const MaterialProfile& kept = catalogue().resins.at("grey-00000001").value;
    EXPECT_FALSE(kept.is_tuned_for("a-00000001"));
    EXPECT_TRUE(kept.is_tuned_for("b-00000001"));
    EXPECT_EQ(failed(), nullptr);

    // A resin that has gone is reported as a failure and does not pass silently.
    confirmed(window, Deleting{Deleting::TakeOff{"a-00000001", "gone-00000001"}});
    ASSERT_NE(failed(), nullptr);
    EXPECT_EQ(failed()->text, "cannot take the resin off: there is no resin called gone-00000001 in the catalogue");
}

TEST_F(Machines, DeletingAResinTakesItOffTheCatalogueAndThePlate) {
    add("a-00000001", "Acme", "Alpha");
    MaterialProfile grey = stock_for({"a-00000001"});
    grey.name = "Grey";
    add_resin("grey-00000001", grey);
    act(Action{Action::UsePrinterAndResin{"a-00000001", "grey-00000001"}});
    ASSERT_EQ(app.machine.slicing.resin_id, "grey-00000001");

    confirmed(window, Deleting{Deleting::Resin{"grey-00000001"}});
    EXPECT_FALSE(catalogue().resins.contains("grey-00000001"));
    EXPECT_FALSE(fs::exists(file("resins", "grey-00000001")));
    // The plate's resin id is cleared as well, so it does not go on naming a resin that is no
    // longer in the catalogue.
    EXPECT_EQ(app.machine.slicing.resin_id, "");
    EXPECT_EQ(failed(), nullptr);

    // A profile question is the settings window's: nothing happens here.
    const auto supports = catalogue().supports.size();
    confirmed(window, Deleting{Deleting::Profile{"heavy", Kind::Support}});
    EXPECT_EQ(catalogue().supports.size(), supports);
}

// ---- Whole frames of the window.

class MachinesFrames : public Machines {
protected:
    MachinesFrames() : h(Headless::Options{.width = 1200, .height = 800}) {}

    void draw() {
        // The function needs its namespace here, because the plain name window finds the fixture's
        // member.
        h.frame([this] { machines::window(window, true); });
    }
    // Looks for a node of any role whose whole label equals the text; a label that merely contains
    // it does not count.
    [[nodiscard]] bool shows(std::string_view text) const {
        return std::any_of(h.tree().nodes().begin(), h.tree().nodes().end(),
                           [&](const auto& n) { return n.label == text; });
    }

    Headless h;
};

TEST_F(MachinesFrames, ClosedDrawsNothingAndOpenShowsTheHintUntilAMachineIsPicked) {
    add("a-00000001", "Acme", "Alpha");
    draw();
    EXPECT_FALSE(shows(TITLE));

    s().machines_open = true;
    draw();
    EXPECT_TRUE(shows(TITLE));
    EXPECT_TRUE(shows(HINT));
    ASSERT_NE(h.find(Role::TextField, FILTER_NAME), nullptr);

    // The selection is checked right after the click, with no draw() between: the click itself
    // runs the window far enough for the action to be carried out.
    ASSERT_TRUE(h.click(Role::Button, "Acme Alpha"));
    EXPECT_EQ(selected(), printer("a-00000001"));
    draw();
    EXPECT_FALSE(shows(HINT));
    // Looked up again after draw(), since the selected flag belongs to the newly drawn frame.
    const auto* row = h.find(Role::Button, "Acme Alpha");
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->selected);
}

TEST_F(MachinesFrames, TheLibraryHidesTheSelectionAndTheNextActionClosesIt) {
    add("a-00000001", "Acme", "Alpha");
    s().open_machines(catalogue(), "a-00000001", std::nullopt);
    draw();
    ASSERT_TRUE(h.click(Role::Button, ADD_LABEL));
    EXPECT_TRUE(s().library.has_value());
    draw();
    const auto* row = h.find(Role::Button, "Acme Alpha");
    ASSERT_NE(row, nullptr);
    // While the library is open the row is drawn as not selected, although open_machines picked
    // this machine.
    EXPECT_FALSE(row->selected);
    // Picking the machine that was picked before still counts as an action, so it closes the
    // library.
    ASSERT_TRUE(h.click(Role::Button, "Acme Alpha"));
    EXPECT_FALSE(s().library.has_value());
}

TEST_F(MachinesFrames, TheFirstMachineAddedFromTheLibraryIsWhatThePrintChipShows) {
    s().machines_open = true;
    s().library = Library{};
    draw();
    EXPECT_EQ(title_bar::machine_text(app.doc), title_bar::NO_PRINTER_TEXT);
    ASSERT_TRUE(h.click(Role::Button, "Custom printer"));
    EXPECT_EQ(title_bar::machine_text(app.doc), " New printer");
    // The window draws its own id tail; the new machine is the one selected.
    ASSERT_TRUE(app.machine.slicing.printer_id.has_value());
    // rfind with position 0 matches only at the start of the string. The tail here does not come
    // from draws, so only the part before it can be compared.
    EXPECT_EQ(app.machine.slicing.printer_id->rfind("new-printer-", 0), 0U);
    EXPECT_EQ(selected(), printer(*app.machine.slicing.printer_id));
}

TEST_F(MachinesFrames, TheSheetAsksOnACopyAndAConfirmedRemovalRuns) {
    add("a-00000001", "Acme", "Alpha");
    s().open_machines(catalogue(), "a-00000001", std::nullopt);
    s().deleting = Deleting{Deleting::Machine{"a-00000001"}};
    // The sheet takes its size from its contents a frame late.
    draw();
    draw();
    EXPECT_TRUE(shows("Remove Acme Alpha and everything you changed on it?"));
    ASSERT_TRUE(h.click(Role::Button, "Remove"));
    // One click clears the question and removes the file, so the sheet cannot ask again about a
    // machine that has gone.
    EXPECT_FALSE(s().deleting.has_value());
    EXPECT_FALSE(fs::exists(file("printers", "a-00000001")));
    draw();
    EXPECT_FALSE(shows("Remove this machine"));
}

TEST_F(MachinesFrames, EscapeAnswersTheQuestionFirstAndThenClosesTheWindow) {
    add("a-00000001", "Acme", "Alpha");
    s().open_machines(catalogue(), "a-00000001", std::nullopt);
    s().deleting = Deleting{Deleting::Machine{"a-00000001"}};
    draw();
    // Each Escape is used up by one thing. The first drops the question and leaves the window
    // open, the second closes the window, and neither deletes the machine.
    h.key(keys::ESCAPE);
    h.frames(2);
    EXPECT_FALSE(s().deleting.has_value());
    EXPECT_TRUE(s().machines_open);
    EXPECT_TRUE(fs::exists(file("printers", "a-00000001")));

    h.key(keys::ESCAPE);
    h.frames(2);
    EXPECT_FALSE(s().machines_open);
    EXPECT_TRUE(fs::exists(file("printers", "a-00000001")));
}

TEST_F(MachinesFrames, ClosingWithAQuestionUpDropsItAndDeletesNothing) {
    add("a-00000001", "Acme", "Alpha");
    s().open_machines(catalogue(), "a-00000001", std::nullopt);
    s().deleting = Deleting{Deleting::Machine{"a-00000001"}};
    draw();
    // Closes the window from outside while the question is still unanswered. The question must not
    // survive, or it would be waiting when the window is opened again.
    s().close_machines();
    draw();
    EXPECT_FALSE(shows(TITLE));
    EXPECT_FALSE(s().deleting.has_value());
    EXPECT_TRUE(fs::exists(file("printers", "a-00000001")));
}

TEST_F(MachinesFrames, TheCalculatorShowsOverTheWindowWhileAResinIsEditedAndEscapeClosesItAlone) {
    add("a-00000001", "Acme", "Alpha");
    add_resin("grey-00000001", stock_for({"a-00000001"}));
    s().open_machines(catalogue(), "a-00000001", std::nullopt);

    // No resin draft: the calculator cannot stay open.
    s().calculator = Calculator::Shrinkage;
    draw();
    EXPECT_FALSE(s().calculator.has_value());

    // Picking the resin makes the draft that the calculator depends on, so this time the
    // calculator stays open when the frame is drawn.
    s().pick(catalogue(), resin("a-00000001", "grey-00000001"));
    s().calculator = Calculator::Time;
    draw();
    EXPECT_TRUE(shows("Unaccounted time from a print"));
    h.key(keys::ESCAPE);
    h.frames(2);
    EXPECT_FALSE(s().calculator.has_value());
    // The Escape that closes the calculator must not also reach the machines window beneath it.
    EXPECT_TRUE(s().machines_open);
}

}  // namespace
}  // namespace quorvel_app::panels::settings::machines
