// The machines window in a real window: a new user's road from the library to a machine
// with a resin tuned for it, its printer settings, a board bound by address and the
// removals; the Network tab of a machine sending to two printers with a third one
// found on the network; and a PrusaLink login typed while no secret store answers.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "board_peer.hpp"
#include "window_support.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using window_test::BoardPeer;

const char* const SHOT = QUORVEL_GUI_SHOT;

TEST(MachinesWindow, FromTheLibraryToAMachineWithItsResinBoardAndRemovals) {
    window_test::Folder folder;
    const std::string d = folder.path().string() + "/";
    auto board = BoardPeer::start("Bench", "MB-U", R"("CurrentStatus": [0])");
    ASSERT_TRUE(board);

    const fs::path config = folder / "config";
    const fs::path profiles = config / "profiles";
    fs::create_directories(profiles);
    const window_test::ScopedEnv profile_dir("QUORVEL_PROFILE_DIR", profiles.string());
    const window_test::ScopedEnv config_home("XDG_CONFIG_HOME", config.string());

    const fs::path written = window_test::written_pictures();
    const std::string p = written.string() + "/";
    window_test::write_text(folder / "script.txt",
                            "settle\n"
                            "click File\n"
                            "frames 2\n"
                            "click Machine and resin...\n"
                            "settle\n"
                            "click Add a machine\n"
                            "settle\n"
                            "move 1200 780\n"
                            "settle\n"
                            "shot " + p + "machines-library.png\n"
                            "state " + d + "library.json\n"
                            "click Search every machine\n"
                            "type saturn 4 ultra\n"
                            "settle\n"
                            "state " + d + "search.json\n"
                            // A list row takes a click once the pointer has rested on it.
                            "move 430 185\n"
                            "frames 2\n"
                            "click Elegoo Saturn 4 Ultra\n"
                            "settle\n"
                            "state " + d + "added.json\n"
                            "click Add the first resin\n"
                            "settle\n"
                            "state " + d + "resin.json\n"
                            "dclick Layer height\n"
                            "key Ctrl+A\n"
                            "type 0.03\n"
                            "key Enter\n"
                            "settle\n"
                            "move 1200 780\n"
                            "settle\n"
                            "shot " + p + "machines-resin-form.png\n"
                            "state " + d + "carried.json\n"
                            "scroll 900 500 -40\n"
                            "settle\n"
                            "wait 0.5\n"
                            "move 1200 780\n"
                            "settle\n"
                            "shot " + p + "machines-compensation.png\n"
                            "click Work it out from a measured part\n"
                            "settle\n"
                            "dclick Measured X\n"
                            "key Ctrl+A\n"
                            "type 8\n"
                            "key Enter\n"
                            "settle\n"
                            "move 1200 780\n"
                            "settle\n"
                            "shot " + p + "machines-calculator.png\n"
                            "state " + d + "calculator.json\n"
                            "key Escape\n"
                            "settle\n"
                            "state " + d + "calculated.json\n"
                            "click Machine\n"
                            "settle\n"
                            "scroll 900 500 -5\n"
                            "settle\n"
                            "wait 0.5\n"
                            "settle\n"
                            "dclick Volume Z\n"
                            "key Ctrl+A\n"
                            "type 200\n"
                            "key Enter\n"
                            "settle\n"
                            "state " + d + "taller.json\n"
                            "scroll 900 400 10\n"
                            "settle\n"
                            "wait 0.5\n"
                            "move 1200 780\n"
                            "settle\n"
                            "shot " + p + "machines-machine-tab.png\n"
                            "click Use the shipped profile\n"
                            "settle\n"
                            "state " + d + "shipped.json\n"
                            "scroll 900 500 -10\n"
                            "settle\n"
                            "wait 0.5\n"
                            "settle\n"
                            "click .goo\n"
                            "frames 2\n"
                            "click .ctb v5\n"
                            "settle\n"
                            "state " + d + "ctb5.json\n"
                            "click Network\n"
                            "settle\n"
                            "click SDCP\n"
                            "settle\n"
                            "click Printer address\n"
                            "type " + board->address + "\n"
                            "click Add\n"
                            "settle\n"
                            "wait-for Ready 60\n"
                            "settle\n"
                            "state " + d + "bound.json\n");
    const auto ran = window_test::run(
        {SHOT, "--network", "real", "--size", "1280x800", "--script", (folder / "script.txt").string()},
        folder.path());
    ASSERT_EQ(ran.status, 0) << ran.err;

    // What the first run left in the profile folder.
    const fs::path printers = profiles / "printers";
    const std::string machine_file = window_test::read_text(printers / "elegoo-saturn-4-ultra.toml");
    const json first_resin = window_test::read_json(folder / "resin.json");
    const std::string resin_id = first_resin["machines"]["resin_draft"].value("resin", std::string());
    const std::string resin_file = window_test::read_text(profiles / "resins" / (resin_id + ".toml"));

    // The program again over the same profile folder: the machine, its resin and the
    // plate's choice of them are where the first run left them.
    window_test::write_text(folder / "script2.txt",
                            "settle\n"
                            "click File\n"
                            "frames 2\n"
                            "click Machine and resin...\n"
                            "settle\n"
                            "state " + d + "again.json\n"
                            "move 426 262\n"
                            "frames 2\n"
                            "click New resin\n"
                            "settle\n"
                            "click Take off this machine\n"
                            "settle\n"
                            "state " + d + "take-off.json\n"
                            "click Take off\n"
                            "settle\n"
                            "state " + d + "taken.json\n"
                            "click Machine\n"
                            "settle\n"
                            "click Remove this machine\n"
                            "settle\n"
                            "click Remove\n"
                            "settle\n"
                            "state " + d + "removed.json\n");
    const auto again = window_test::run(
        {SHOT, "--network", "real", "--size", "1280x800", "--script", (folder / "script2.txt").string()},
        folder.path());
    ASSERT_EQ(again.status, 0) << again.err;

    // A fresh profile folder: the window opens on the library's brand grid.
    const json library = window_test::read_json(folder / "library.json");
    EXPECT_EQ(library["machines"]["open"], true);
    EXPECT_EQ(library["machines"]["library"], json({{"search", ""}, {"brand", nullptr}}));
    EXPECT_NE(window_test::widget(library, "button", "Elegoo"), nullptr);
    EXPECT_NE(window_test::widget(library, "button", "Custom printer"), nullptr);

    const json search = window_test::read_json(folder / "search.json");
    EXPECT_EQ(search["machines"]["library"]["search"], "saturn 4 ultra");

    // The model row made the user's own copy under the shipped id.
    const json added = window_test::read_json(folder / "added.json");
    EXPECT_EQ(added["machines"]["library"], nullptr);
    EXPECT_EQ(added["machines"]["selected"], json({{"printer", "elegoo-saturn-4-ultra"}}));
    // The first machine added is the plate's at once: the print chip names it.
    EXPECT_EQ(added["slicing"]["printer"], "elegoo-saturn-4-ultra");
    EXPECT_FALSE(machine_file.empty());

    // "Add the first resin": a new resin for this machine, open in its form.
    const json resin = window_test::read_json(folder / "resin.json");
    EXPECT_EQ(resin["machines"]["editing_resin"], true);
    ASSERT_TRUE(resin["machines"]["resin_draft"].is_object());
    EXPECT_EQ(resin_id.rfind("new-resin-", 0), 0U) << resin_id;

    // The layer height rescaled the exposure and the tuning went to the file.
    const json carried = window_test::read_json(folder / "carried.json");
    const json& from = carried["machines"]["resin_draft"]["carried"];
    ASSERT_TRUE(from.is_object()) << carried["machines"];
    EXPECT_NEAR(from["layer_height_mm"].get<double>(), 0.05, 1e-6);
    EXPECT_NE(resin_file.find("2.0468"), std::string::npos) << resin_file;

    // The shrinkage calculator over the window, its measured X held to the field's range;
    // Escape closes the calculator alone.
    const json calculator = window_test::read_json(folder / "calculator.json");
    EXPECT_EQ(calculator["machines"]["calculator"], "shrinkage");
    EXPECT_NE(window_test::widget(calculator, "label",
                                  "The field takes 50 to 200 %, so it will be held at 200.00."), nullptr);
    const json calculated = window_test::read_json(folder / "calculated.json");
    EXPECT_EQ(calculated["machines"]["calculator"], nullptr);
    EXPECT_EQ(calculated["machines"]["open"], true);

    // The first resin put on the plate's machine is the plate's too.
    EXPECT_EQ(resin["slicing"]["printer"], "elegoo-saturn-4-ultra");
    EXPECT_EQ(resin["slicing"]["resin_id"], resin_id);

    // The plate follows the machine's height, and the shipped profile puts it back.
    const json taller = window_test::read_json(folder / "taller.json");
    EXPECT_NEAR(taller["document"]["plate_mm"][2].get<double>(), 200.0, 1e-3);
    const json shipped = window_test::read_json(folder / "shipped.json");
    EXPECT_NEAR(shipped["document"]["plate_mm"][2].get<double>(), 220.0, 1e-3);

    const json ctb5 = window_test::read_json(folder / "ctb5.json");
    EXPECT_EQ(ctb5["slicing"]["format"], "ctb");
    EXPECT_NE(machine_file.find("ctb5"), std::string::npos) << machine_file;

    // The address found the board: the machine keeps its mainboard id.
    EXPECT_NE(machine_file.find(board->address), std::string::npos) << machine_file;
    EXPECT_NE(machine_file.find("MB-U"), std::string::npos) << machine_file;

    // The next start finds the machine and its resin in use.
    const json started = window_test::read_json(folder / "again.json");
    EXPECT_EQ(started["slicing"]["printer"], "elegoo-saturn-4-ultra");
    EXPECT_EQ(started["slicing"]["resin_id"], resin_id);

    // Taking the resin off asks first; it holds this machine's tuning, so only that
    // tuning goes and the resin stays.
    const json take_off = window_test::read_json(folder / "take-off.json");
    EXPECT_TRUE(take_off["question"].is_object()) << take_off["machines"];
    const json taken = window_test::read_json(folder / "taken.json");
    EXPECT_EQ(taken["question"], nullptr);
    EXPECT_EQ(taken["machines"]["selected"], json({{"printer", "elegoo-saturn-4-ultra"}}));
    EXPECT_TRUE(fs::exists(profiles / "resins" / (resin_id + ".toml")));

    // Removing the machine that was in use: its file is gone, no printer is chosen and
    // the plate falls back to 150 x 80 x 165.
    const json removed = window_test::read_json(folder / "removed.json");
    EXPECT_FALSE(fs::exists(printers / "elegoo-saturn-4-ultra.toml"));
    EXPECT_EQ(removed["slicing"]["printer"], nullptr);
    EXPECT_NEAR(removed["document"]["plate_mm"][0].get<double>(), 150.0, 1e-3);
    EXPECT_NEAR(removed["document"]["plate_mm"][1].get<double>(), 80.0, 1e-3);
    EXPECT_NEAR(removed["document"]["plate_mm"][2].get<double>(), 165.0, 1e-3);

    window_test::expect_matches_stored(written / "machines-library.png", "machines-library");
    window_test::expect_matches_stored(written / "machines-resin-form.png", "machines-resin-form");
    window_test::expect_matches_stored(written / "machines-machine-tab.png", "machines-machine-tab");
    window_test::expect_matches_stored(written / "machines-compensation.png", "machines-compensation");
    window_test::expect_matches_stored(written / "machines-calculator.png", "machines-calculator");
}

// A machine that sends to two printers, one answering and one nowhere to be found, with
// a third printer on the network not yet bound to it.
TEST(MachinesWindow, TheNetworkTabListsTheBoundPrintersAndTheOnesFound) {
    window_test::Folder folder;
    const std::string d = folder.path().string() + "/";
    auto bench = BoardPeer::start("Bench", "MB-A", R"("CurrentStatus": [0])");
    auto attic = BoardPeer::start("Attic", "MB-B", R"("CurrentStatus": [0])");
    ASSERT_TRUE(bench);
    ASSERT_TRUE(attic);

    const fs::path config = folder / "config";
    const fs::path profiles = config / "profiles";
    fs::create_directories(profiles / "printers");
    window_test::write_text(profiles / "printers" / "bench-printer.toml",
                            window_test::sdcp_printer_toml("Saturn 3", "Bench", bench->address, "MB-A") +
                                "\n[[machines]]\nname = \"Garage\"\naddress = \"127.0.0.250\"\n");
    window_test::write_text(config / "preferences.json",
                            json{{"boards", {bench->saved("Bench")}}, {"addresses", {bench->address, attic->address}}}
                                .dump());
    const window_test::ScopedEnv profile_dir("QUORVEL_PROFILE_DIR", profiles.string());
    const window_test::ScopedEnv config_home("XDG_CONFIG_HOME", config.string());

    const fs::path written = window_test::written_pictures();
    window_test::write_text(folder / "script.txt",
                            "settle\n"
                            "click File\n"
                            "frames 2\n"
                            "click Machine and resin...\n"
                            "settle\n"
                            "click Network\n"
                            "settle\n"
                            "scan\n"
                            "settle\n"
                            "wait-for Ready 60\n"
                            "wait-for \"Not found on the network\" 60\n"
                            "settle\n"
                            "move 1200 780\n"
                            "settle\n"
                            "shot " + (written / "machines-network.png").string() + "\n"
                            "state " + d + "network.json\n");
    const auto ran = window_test::run(
        {SHOT, "--network", "real", "--size", "1280x800", "--script", (folder / "script.txt").string()},
        folder.path());
    ASSERT_EQ(ran.status, 0) << ran.err;

    const json network = window_test::read_json(folder / "network.json");
    EXPECT_EQ(network["machines"]["page"], "Network");
    EXPECT_NE(window_test::widget(network, "label", "Not found on the network"), nullptr);
    EXPECT_NE(window_test::widget(network, "label", "Printers this machine sends to"), nullptr);
    EXPECT_NE(window_test::widget(network, "label", "Found on the network"), nullptr);
    window_test::expect_matches_stored(written / "machines-network.png", "machines-network");
}

// A PrusaLink login typed while no secret store answers (no session bus here): the
// form says it lasts only until the program closes, and the file left behind names
// the host as unsettled and holds no login.
TEST(MachinesWindow, ALoginTypedWithoutASecretStoreIsSaidToLastUntilClose) {
    window_test::Folder folder;
    const std::string d = folder.path().string() + "/";
    const fs::path config = folder / "config";
    const fs::path profiles = config / "profiles";
    fs::create_directories(profiles / "printers");
    window_test::write_text(profiles / "printers" / "bench-printer.toml",
                            window_test::sdcp_printer_toml("Saturn 3", "Bench", "127.0.0.250", "MB-A"));
    const window_test::ScopedEnv profile_dir("QUORVEL_PROFILE_DIR", profiles.string());
    const window_test::ScopedEnv config_home("XDG_CONFIG_HOME", config.string());
    const window_test::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "");

    window_test::write_text(folder / "script.txt",
                            "settle\n"
                            "click File\n"
                            "frames 2\n"
                            "click Machine and resin...\n"
                            "settle\n"
                            "click Network\n"
                            "settle\n"
                            "click PrusaLink\n"
                            "settle\n"
                            "click Host\n"
                            "type mk4.lan\n"
                            "click Password\n"
                            "type pw-8812\n"
                            "settle\n"
                            "click \"Keep this login\"\n"
                            "settle\n"
                            "state " + d + "kept.json\n");
    const auto ran =
        window_test::run({SHOT, "--size", "1280x800", "--script", (folder / "script.txt").string()}, folder.path());
    ASSERT_EQ(ran.status, 0) << ran.err;

    const json kept = window_test::read_json(folder / "kept.json");
    EXPECT_NE(window_test::widget(kept, "label",
                                  "The login for mk4.lan is kept only until Quorvel closes: no secret store answers"),
              nullptr);
    const std::string file = window_test::read_text(config / "preferences.json");
    EXPECT_NE(file.find("\"unsettled_logins\""), std::string::npos) << file;
    EXPECT_NE(file.find("mk4.lan"), std::string::npos) << file;
    EXPECT_EQ(file.find("pw-8812"), std::string::npos) << file;
}

}  // namespace
