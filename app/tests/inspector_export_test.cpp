// The Export tool in headless frames, body and foot together as the inspector draws
// them: the readings and the file name, the scope row from two plates on, the way to
// the print settings, the destination picker and its notes, a board that answered from
// a new address, the network settings asked for, and the foot's buttons, refusals and
// presses. The network service runs on its scripted links (no network is touched).

#include "quorvel_app/panels/inspector/export.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_state.hpp"
#include "headless.hpp"
#include "model_files.hpp"
#include "network_records.hpp"
#include "quorvel_app/app/services.hpp"
#include "quorvel_app/panels/inspector/arms.hpp"
#include "quorvel_app/panels/printer_card.hpp"
#include "quorvel_app/platform/dialogs.hpp"
#include "quorvel_app/ui/memory.hpp"
#include "temp_folder.hpp"

namespace {

namespace inspector = quorvel_app::panels::inspector;
namespace export_ = quorvel_app::panels::inspector::export_;
namespace card = quorvel_app::panels::printer_card;
namespace slice = quorvel_app::panels::slice;
using printer_profiles::printer::Connection;
using printer_profiles::printer::PrinterProfile;
using quorvel_app::network::Trouble;
using quorvel_app::testing::AppState;
using quorvel_app::testing::Headless;
using quorvel_app::ui::access::Role;

constexpr std::string_view STICK_HINT =
    "This printer's profile takes files on a stick; choose its network in its settings to send from here.";
constexpr std::string_view NO_MACHINE_HINT = "No printer of this model is listed to send to yet.";
constexpr std::string_view BAR = "The printer this profile sends to";

class ExportFrames : public ::testing::Test {
protected:
    ExportFrames() : h(Headless::Options{.width = 380, .height = 1000}) {}

    // The body and the foot, as the inspector draws the Export tool.
    void run() {
        h.frame([this] {
            auto w = app.window();
            w.environment = &environment;
            w.private_dir = &private_dir;
            inspector::export_body(w);
            inspector::export_action(w);
        });
    }

    // A printer of this connection with a resin, and one visible model (without a mesh,
    // so that a slice started from here is refused by the slicing state at once).
    void ready(Connection kind = Connection::None) {
        auto& slicing = app.machine.slicing;
        slicing.printer = PrinterProfile{};
        slicing.printer->connection = kind;
        slicing.printer_id = "printer-a";
        slicing.resin_chosen = true;
        app.machine.network.bound = "printer-a";
        app.machine.network.connection = kind;
        app.doc.scene.objects.push_back(quorvel_app::testing::model_of(1, nullptr));
    }

    // An SDCP profile bound to the saved board "Bay" (board id mb-1 at 10.0.0.9).
    void bound_to_a_board() {
        ready(Connection::Sdcp);
        auto& net = app.machine.network;
        net.boards = {network_records::board("Bay", "mb-1", "10.0.0.9")};
        net.machines = {{.name = "Bay", .address = "10.0.0.9", .board = "mb-1"}};
    }

    [[nodiscard]] const quorvel_app::ui::access::Node* button(std::string_view label) const {
        return h.find(Role::Button, label);
    }
    [[nodiscard]] bool label(std::string_view text) const { return h.find(Role::Label, text) != nullptr; }
    [[nodiscard]] std::size_t labels(std::string_view text) const {
        std::size_t n = 0;
        while (h.find(Role::Label, text, n) != nullptr) ++n;
        return n;
    }
    [[nodiscard]] std::string status() const { return std::string(app.machine.status.text()); }

    Headless h;
    AppState app;
    quorvel_app::testing::TempFolder folder;
    std::optional<std::filesystem::path> private_dir = folder.path();
    std::shared_ptr<quorvel_app::platform::dialogs::ScriptedDialogs> dialogs =
        std::make_shared<quorvel_app::platform::dialogs::ScriptedDialogs>();
    quorvel_app::app::Environment environment = [this] {
        quorvel_app::app::Environment e;
        e.dialogs = dialogs;
        return e;
    }();
};

// ---- "The file".

TEST_F(ExportFrames, OnePlateHasNoScopeRowAndTheFileNameIsTheSlicingStates) {
    ready();
    // "All" chosen while there were more plates: one plate slices this plate.
    h.kit().memory().put<bool>(export_::scope_id(), true);
    run();
    EXPECT_EQ(h.find(Role::ComboBox, "Slice"), nullptr);
    ASSERT_NE(button("Slice to .goo"), nullptr);
    EXPECT_TRUE(button("Slice to .goo")->enabled);
    // The plate card's first two rows, then the print's (not measured yet).
    EXPECT_EQ(h.label_after("Height"), "0.0 mm");
    EXPECT_EQ(h.label_after("Layers"), "0");
    EXPECT_EQ(h.label_after("Volume"), "-");
    EXPECT_EQ(h.label_after("Weight"), "-");
    EXPECT_EQ(h.label_after("Price"), "-");
    EXPECT_FALSE(label("Vertices"));

    // Typed as it stands, spaces kept.
    ASSERT_TRUE(h.click(Role::TextField, "File name"));
    h.type(" part 7");
    h.frames(2);
    EXPECT_EQ(app.machine.slicing.file_name, " part 7");
}

TEST_F(ExportFrames, TwoPlatesPickTheScopeInTheDropDown) {
    ready();
    app.doc.scene.plates.emplace_back("Plate 2");
    run();
    ASSERT_NE(h.find(Role::ComboBox, "Slice"), nullptr);
    EXPECT_TRUE(label("This plate"));
    EXPECT_NE(button("Slice to .goo"), nullptr);

    ASSERT_TRUE(h.click(Role::ComboBox, "Slice"));
    h.frame();  // the list is laid out in its first frame
    ASSERT_NE(h.find(Role::SelectableLabel, "All 2 plates"), nullptr);
    EXPECT_TRUE(h.find(Role::SelectableLabel, "This plate")->selected);
    ASSERT_TRUE(h.click(Role::SelectableLabel, "All 2 plates"));
    run();
    EXPECT_TRUE(label("All 2 plates"));
    EXPECT_NE(button("Slice all 2 plates to .goo"), nullptr);
    const bool* every = h.kit().memory().get<bool>(export_::scope_id());
    ASSERT_NE(every, nullptr);
    EXPECT_TRUE(*every);

    // Down to one plate: read as off, kept for when the second plate comes back.
    app.doc.scene.plates.pop_back();
    run();
    EXPECT_NE(button("Slice to .goo"), nullptr);
    app.doc.scene.plates.emplace_back("Plate 2");
    run();
    EXPECT_NE(button("Slice all 2 plates to .goo"), nullptr);

    ASSERT_TRUE(h.click(Role::ComboBox, "Slice"));
    h.frame();
    ASSERT_TRUE(h.click(Role::SelectableLabel, "This plate"));
    run();
    EXPECT_NE(button("Slice to .goo"), nullptr);
}

TEST_F(ExportFrames, LayersExposureAndEdgesChoosesPrintSettings) {
    app.view.inspector_open = false;
    run();
    ASSERT_TRUE(h.click(Role::Button, "Layers, exposure and edges"));
    EXPECT_EQ(app.tool, quorvel_app::workspace::Tool::PrintSettings);
    EXPECT_TRUE(app.view.inspector_open);
}

// ---- "Send to a printer".

TEST_F(ExportFrames, UsbOnlyShowsTheStickHintAndNoSendButton) {
    ready(Connection::None);
    // Machines listed by a profile that sends over USB do not matter.
    app.machine.network.boards = {network_records::board("Bay", "mb-1", "10.0.0.9")};
    app.machine.network.machines = {{.name = "Bay", .address = "10.0.0.9", .board = "mb-1"}};
    run();
    EXPECT_EQ(labels(STICK_HINT), 1U);
    EXPECT_EQ(h.find(Role::ComboBox, BAR), nullptr);
    EXPECT_EQ(button("Open the printer"), nullptr);
    EXPECT_EQ(button("Slice and send to Bay"), nullptr);
    ASSERT_NE(button("Slice to .goo"), nullptr);
    EXPECT_TRUE(button("Slice to .goo")->enabled);
}

TEST_F(ExportFrames, NoMachineListedAsksForTheNetworkSettingsOnce) {
    app.machine.slicing = quorvel_app::slicing::Slicing::empty();
    auto& slicing = app.machine.slicing;
    ASSERT_FALSE(slicing.catalogue.printers.empty());
    const auto& [id, entry] = *slicing.catalogue.printers.begin();
    slicing.set_printer(entry.value, id);
    slicing.printer->connection = Connection::Sdcp;
    const std::string printer_id = id;
    run();
    EXPECT_EQ(labels(NO_MACHINE_HINT), 1U);
    ASSERT_EQ(h.find(Role::Button, "Choose them in its network settings", 1), nullptr);
    ASSERT_TRUE(h.click(Role::Button, "Choose them in its network settings"));
    const auto& settings = app.machine.settings;
    EXPECT_TRUE(settings.machines_open);
    ASSERT_TRUE(settings.selected);
    EXPECT_EQ(settings.selected->printer(), printer_id);
    EXPECT_EQ(settings.page, quorvel_app::settings::MachinePage::Network);
    EXPECT_FALSE(settings.editing_resin);
}

TEST_F(ExportFrames, APrusaMachineOnAnSdcpProfileIsANoteAndNoSend) {
    ready(Connection::Sdcp);
    auto& net = app.machine.network;
    net.prusas = {network_records::prusa("10.0.0.2")};
    net.machines = {{.name = "Lab", .address = "10.0.0.2", .board = std::nullopt}};
    net.names["prusa:10.0.0.2"] = "Lab";
    run();
    const auto* bar = h.find(Role::ComboBox, BAR);
    ASSERT_NE(bar, nullptr);
    EXPECT_NE(button("Open the printer"), nullptr);
    EXPECT_EQ(button("Slice and send to Lab"), nullptr);
    ASSERT_NE(button("Slice to .goo"), nullptr);

    // The note shows over the bar's headline, at its right end.
    const std::string note =
        "Lab speaks PrusaLink, but this profile sends over SDCP: set its network in the printer's settings.";
    EXPECT_FALSE(label(note));
    h.move(bar->x + bar->width - 14, bar->y + bar->height / 2);
    h.advance(0.5);
    EXPECT_TRUE(label(note));
}

TEST(ExportNotes, FailuresStandUnderTheirLineAndProbesMatchTheTrimmedAddress) {
    quorvel_app::network::Network net;
    net.bound = "p";
    net.machines = {{.name = "Bench", .address = " 10.0.0.7\t", .board = std::nullopt}};
    const auto at = [](const char* a) { return *net_sdcp::printer::Address::parse(a); };
    net.probed = {{at("10.0.0.70"), std::nullopt},
                  {at("10.0.0.7"), Trouble{"timed out", true}},
                  {at("10.0.0.8"), Trouble{"refused", false}},
                  {at("10.0.0.7"), std::nullopt}};
    const auto texts = [&] {
        std::vector<std::string> out;
        for (const card::Note& n : card::notes(net, Connection::Sdcp)) out.push_back(n.text);
        return out;
    };
    EXPECT_EQ(texts(), (std::vector<std::string>{"Nothing answered at 10.0.0.7", "timed out",
                                                 "Nothing answered at 10.0.0.7"}));

    // A broadcast failure is its line and its text; an empty text adds nothing.
    net.probed.clear();
    net.scan_trouble = Trouble{"no interface could send", false};
    EXPECT_EQ(texts(), (std::vector<std::string>{"The search could not go out on any network",
                                                 "no interface could send"}));
    net.scan_trouble = Trouble{"", false};
    EXPECT_EQ(texts(), (std::vector<std::string>{"The search could not go out on any network"}));
}

TEST_F(ExportFrames, PickingAMachineOrOpeningThePrinter) {
    bound_to_a_board();
    auto& net = app.machine.network;
    net.machines.push_back({.name = "Lab", .address = " 10.0.0.2", .board = std::nullopt});
    run();
    ASSERT_TRUE(h.click(Role::ComboBox, BAR));
    h.frame();
    ASSERT_TRUE(h.click(Role::SelectableLabel, "Lab  \u00B7  Not asked yet"));
    EXPECT_EQ(net.chosen, (std::map<std::string, std::string>{{"printer-a", " 10.0.0.2"}}));
    EXPECT_EQ(net.chosen_machine(), &net.machines[1]);
    // Lab names no saved printer: nothing to open, nothing to send to.
    run();
    EXPECT_EQ(button("Open the printer"), nullptr);
    EXPECT_EQ(button("Slice and send to Lab"), nullptr);

    net.chosen.clear();
    run();
    ASSERT_TRUE(h.click(Role::Button, "Open the printer"));
    EXPECT_EQ(net.sheet, "sdcp:mb-1");
}

TEST_F(ExportFrames, ABoardThatAnsweredFromANewAddressOffersIt) {
    bound_to_a_board();
    auto& net = app.machine.network;
    net.names["sdcp:mb-1"] = "Bay on the bench";
    net.moved["sdcp:mb-1"] = network_records::board("Bay", "mb-1", "10.0.0.20");
    const std::string hint =
        "Bay on the bench answers at 10.0.0.20 now; sends go to 10.0.0.9 until you use the new address.";
    run();
    EXPECT_TRUE(label(hint));
    ASSERT_NE(button("Use 10.0.0.20"), nullptr);
    // Sends still go to the confirmed address.
    EXPECT_NE(button("Slice and send to Bay on the bench"), nullptr);

    ASSERT_TRUE(h.click(Role::Button, "Use 10.0.0.20"));
    ASSERT_EQ(net.boards.size(), 1U);
    EXPECT_EQ(net.boards[0].address.text(), "10.0.0.20");
    EXPECT_TRUE(net.moved.empty());
    run();
    EXPECT_FALSE(label(hint));
    EXPECT_EQ(button("Use 10.0.0.20"), nullptr);
}

TEST_F(ExportFrames, AMovedBoardOtherThanTheChosenOneSaysNothing) {
    bound_to_a_board();
    auto& net = app.machine.network;
    net.boards.push_back(network_records::board("Far", "mb-2", "10.0.0.30"));
    net.moved["sdcp:mb-2"] = network_records::board("Far", "mb-2", "10.0.0.31");
    run();
    EXPECT_EQ(button("Use 10.0.0.31"), nullptr);
    // Nor on a profile that sends over USB, where there is no destination at all.
    app.machine.slicing.printer->connection = Connection::None;
    net.moved["sdcp:mb-1"] = network_records::board("Bay", "mb-1", "10.0.0.20");
    run();
    EXPECT_EQ(button("Use 10.0.0.20"), nullptr);
}

// ---- The foot.

TEST_F(ExportFrames, WithTwoPlatesAndAllSendSlicesTheShownPlateOnly) {
    bound_to_a_board();
    auto& scene = app.doc.scene;
    auto& slicing = app.machine.slicing;
    scene.objects.clear();
    scene.plates.emplace_back("Plate 2");
    quorvel_app::testing::add_box(scene, {0, 0, 0}, {4, 4, 4});
    const auto second = quorvel_app::testing::add_box(scene, {0, 0, 0}, {4, 4, 4});
    scene.find(second)->plate = 1;
    slicing.file_name = "part";
    h.kit().memory().put<bool>(export_::scope_id(), true);
    run();
    ASSERT_NE(button("Slice and send to Bay"), nullptr);
    ASSERT_NE(button("Slice all 2 plates to .goo"), nullptr);

    // The slice button takes every plate beside the file the dialog names.
    const std::filesystem::path chosen = folder.path() / "part.goo";
    dialogs->answer(chosen);
    ASSERT_TRUE(h.click(Role::Button, "Slice all 2 plates to .goo"));
    ASSERT_EQ(dialogs->requests().size(), 1U);
    EXPECT_EQ(dialogs->requests()[0].proposed_name, "part.goo");
    EXPECT_EQ(status().rfind("Slicing 2 plates beside ", 0), 0U) << status();
    EXPECT_TRUE(slicing.job);
    EXPECT_EQ(slicing.queue.size(), 1U);
    EXPECT_FALSE(slicing.send_after);
    // Both are off while it slices.
    run();
    EXPECT_FALSE(button("Slice and send to Bay")->enabled);
    EXPECT_FALSE(button("Slice all 2 plates to .goo")->enabled);

    // The send road: the shown plate alone into the private folder, no dialog.
    slicing.job.reset();
    slicing.queue.clear();
    run();
    ASSERT_TRUE(h.click(Role::Button, "Slice and send to Bay"));
    EXPECT_EQ(dialogs->requests().size(), 1U);
    EXPECT_EQ(status(), "Slicing");
    EXPECT_TRUE(slicing.job);
    EXPECT_TRUE(slicing.send_after);
    EXPECT_TRUE(slicing.queue.empty());
    slicing.job.reset();
}

TEST_F(ExportFrames, RefusalsGreyBothButtonsAndKeepTheirOrder) {
    // No printer and an empty plate: the printer comes first.
    run();
    ASSERT_NE(button("Slice to ."), nullptr);
    EXPECT_FALSE(button("Slice to .")->enabled);
    EXPECT_TRUE(label("Pick a machine to know the panel to slice for."));
    EXPECT_FALSE(label("Nothing visible on the plate to slice."));

    // Bands on a printer that reads the header alone, otherwise ready to send.
    bound_to_a_board();
    app.machine.slicing.printer->firmware.per_layer_settings = false;
    app.machine.slicing.exposure.resize(1);
    run();
    const std::string_view header_only = "This printer reads the header alone, so exposure cannot vary by height.";
    ASSERT_NE(button("Slice and send to Bay"), nullptr);
    EXPECT_FALSE(button("Slice and send to Bay")->enabled);
    EXPECT_FALSE(button("Slice to .goo")->enabled);
    EXPECT_TRUE(label(header_only));

    app.machine.slicing.exposure.clear();
    run();
    EXPECT_TRUE(button("Slice and send to Bay")->enabled);
    EXPECT_TRUE(button("Slice to .goo")->enabled);
    EXPECT_FALSE(label(header_only));
}

TEST_F(ExportFrames, ABusyPrinterGreysOnlyTheSendButton) {
    bound_to_a_board();
    printer_link::state::State printing;
    printing.busy = true;
    printing.file = "bracket.goo";
    app.machine.network.watches["sdcp:mb-1"].last = quorvel_app::network::Reading{printing};
    run();
    ASSERT_NE(button("Slice and send to Bay"), nullptr);
    EXPECT_FALSE(button("Slice and send to Bay")->enabled);
    EXPECT_TRUE(button("Slice to .goo")->enabled);
    EXPECT_TRUE(label("Bay is printing bracket.goo"));
}

TEST_F(ExportFrames, StartThePrintStandsAloneWhileAFileWaits) {
    bound_to_a_board();
    app.doc.scene.plates.emplace_back("Plate 2");
    app.machine.network.sent = quorvel_app::network::Sent{.label = "Bay", .name = "part.goo"};
    run();
    ASSERT_NE(button("Start the print"), nullptr);
    EXPECT_EQ(button("Slice and send to Bay"), nullptr);
    EXPECT_EQ(button("Slice to .goo"), nullptr);
    // Whatever the plate holds: a refused plate changes nothing.
    app.doc.scene.objects.clear();
    run();
    ASSERT_NE(button("Start the print"), nullptr);
    EXPECT_FALSE(label("Nothing visible on the plate to slice."));

    ASSERT_TRUE(h.click(Role::Button, "Start the print"));
    EXPECT_EQ(status(), "Starting part.goo on Bay");
}

TEST(ExportFoot, OnePressAFrameAndTheSlicePressWins) {
    using slice::Plates;
    using slice::Request;
    struct Case {
        bool send;
        bool slice;
        bool every;
        std::optional<Request> want;
    };
    const std::vector<Case> cases = {
        {false, false, true, std::nullopt},
        {true, false, true, Request{.plates = Plates::This, .send = true}},
        {false, true, false, Request{.plates = Plates::This, .send = false}},
        {false, true, true, Request{.plates = Plates::Every, .send = false}},
        {true, true, false, Request{.plates = Plates::This, .send = false}},
        {true, true, true, Request{.plates = Plates::Every, .send = false}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(export_::taken(c.send, c.slice, c.every), c.want) << c.send << c.slice << c.every;
    }
}

}  // namespace
