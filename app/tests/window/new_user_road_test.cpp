// A new user's whole road in a real window, through the panels only: the start page,
// a model opened through the file dialog, a machine added from the library with its
// first resin and a network printer bound by address, the plate oriented, supported
// and hollowed, sliced to a file that opens again, the layers stepped through, the
// project saved, replaced and reopened, the plate sliced and sent to the printer,
// started, paused from the printer's sheet, and Quit. The printer is a scripted
// WebSocket board on a 127.0.0.N of the test's own network namespace.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "board_peer.hpp"
#include "window_support.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using window_test::BoardPeer;

const char* const SHOT = QUORVEL_GUI_SHOT;
const char* const CLI = QUORVEL_CLI;

const json& model_of(const json& state) { return state["models"].at(0); }

// The plate card's value of the row `label`, or "" when there is none.
std::string row_of(const json& state, const std::string& label) {
    for (const json& row : state["plate_card"]["rows"]) {
        if (row[0] == label) return row[1];
    }
    return {};
}

// Named as the road is run: quorvel_app_window.new_user_road.
TEST(new_user_road, FromTheStartPageToAPausedPrintOnANetworkPrinter) {
    window_test::Folder folder;
    // The state files stay beside the pictures, for a look after a failure.
    const fs::path states = window_test::written_pictures() / "new-user-road";
    fs::remove_all(states);
    fs::create_directories(states);
    const std::string d = states.string() + "/";
    // The board: idle until the print starts, then printing its file; paused on Pause.
    const std::string id = "MB-R";
    const std::string file = "calibration-tube.goo";
    const std::string ack = R"({"Ack": 0})";
    const auto reports = [&](bool paused) {
        return "[[" + BoardPeer::answer(id, 0, ack) + ", " +
               window_test::status_of(id, window_test::printing(file, 12, paused)) + "]]";
    };
    auto board = BoardPeer::start("Bench", id, R"("CurrentStatus": [0])", R"({"Ack": 0, "HistoryData": []})",
                                  R"({"Ack": 0, "HistoryDetailList": []})",
                                  BoardPeer::respond(id, 128, ack) + ", " + BoardPeer::respond(id, 129, ack),
                                  R"("128": {"0": )" + reports(false) + R"(}, "129": {"0": )" + reports(true) + "}",
                                  300);
    ASSERT_TRUE(board);

    // A fresh profile folder with its preferences beside it, and a private temporary
    // folder of the test's own.
    const fs::path config = folder / "config";
    const fs::path profiles = config / "profiles";
    const fs::path temp = folder / "tmp";
    fs::create_directories(profiles);
    fs::create_directories(temp);
    const window_test::ScopedEnv profile_dir("QUORVEL_PROFILE_DIR", profiles.string());
    const window_test::ScopedEnv config_home("XDG_CONFIG_HOME", config.string());
    const window_test::ScopedEnv temp_dir("TMPDIR", temp.string());

    const std::string model = window_test::tube();
    const fs::path sliced = folder / "tube.goo";
    const fs::path project = folder / "tube.quorvel";
    const std::string p = window_test::written_pictures().string() + "/";
    // The pointer rests where it covers nothing before each picture.
    const std::string rest = "move 1100 796\nsettle\n";
    const std::string script =
        // 1. The start page.
        rest +
        "state " + d + "start.json\n"
        "shot " + p + "road-start.png\n"
        // 2. A model through the drop zone's button and the file dialog.
        "answer " + model + "\n"
        "click Open a model\n"
        "settle\n"
        "state " + d + "imported.json\n"
        // 3. A machine from the library, its first resin, its printer on the network.
        "click Machine, Select a printer\n"
        "frames 3\n"
        "state " + d + "no-machine.json\n"
        "click Machine and resin...\n"
        "settle\n"
        "click Add a machine\n"
        "settle\n"
        "click Search every machine\n"
        "type saturn 4 ultra\n"
        "settle\n"
        // A list row takes a click once the pointer has rested on it.
        "move 430 185\n"
        "frames 2\n"
        "click Elegoo Saturn 4 Ultra\n"
        "settle\n"
        "click Add the first resin\n"
        "settle\n"
        "click Network\n"
        "settle\n"
        "click Printer address\n"
        "type " + board->address + "\n"
        "click Add\n"
        "settle\n"
        "wait-for Ready 20\n"
        "settle\n" +
        rest +
        "state " + d + "network.json\n"
        "shot " + p + "road-network.png\n"
        "click Close\n"
        "settle\n"
        "click Home view\n"
        "settle\n" +
        rest +
        "state " + d + "chosen.json\n"
        "shot " + p + "road-plate.png\n"
        // 4. Orient.
        "click Edit\n"
        "frames 2\n"
        "click Auto-orient plate\n"
        "settle\n"
        "state " + d + "oriented.json\n"
        // 5. Support.
        "click Supports\n"
        "settle\n"
        "click Grow the supports\n"
        "settle\n"
        "state " + d + "supported.json\n"
        // 6. Hollow: the rail's item, then the inspector foot's button.
        "click Hollow\n"
        "settle\n"
        "click#2 Hollow\n"
        "settle\n"
        "move 660 420\n"
        "key F\n"
        "settle\n"
        "click See through models\n"
        "settle\n" +
        rest +
        "state " + d + "hollowed.json\n"
        "shot " + p + "road-supports-hollow.png\n"
        "click See through models\n"
        "settle\n"
        // 7. Slice through the save dialog. The job is held once its first layer is
        // written, so the state shows its card however fast the machine slices, and
        // let go once the state is written.
        "hold-slice 1\n"
        "answer " + sliced.string() + "\n"
        "click Slice to .goo\n"
        "wait-for Cancel 60\n"
        "state " + d + "slicing.json\n"
        "release-slice\n"
        "settle\n"
        "state " + d + "sliced.json\n"
        // 8. The layers beside the model, stepped through and typed; the rail's
        // current tool clicked again puts the inspector away.
        "click Hollow\n"
        "settle\n"
        "click Model and layer side by side\n"
        "settle\n"
        "click One layer back\n"
        "settle\n"
        "state " + d + "stepped.json\n"
        "click Layer 594, type a layer to go to\n"
        "frames 2\n"
        "key Ctrl+A\n"
        "type 150\n"
        "key Enter\n"
        "settle\n" +
        rest +
        "state " + d + "layer.json\n"
        "shot " + p + "road-layers.png\n"
        "answer " + sliced.string() + "\n"
        "click File\n"
        "frames 2\n"
        "click Open sliced file...\n"
        "settle\n"
        "state " + d + "opened.json\n"
        "click Model\n"
        "settle\n"
        "click File\n"
        "frames 2\n"
        "click Close sliced file\n"
        "settle\n"
        "state " + d + "closed-file.json\n"
        // 9. Save, start anew, reopen from the recent list.
        "answer " + project.string() + "\n"
        "click File\n"
        "frames 2\n"
        "click Save project as...\n"
        "settle\n"
        "click File\n"
        "frames 2\n"
        "click New project\n"
        "settle\n"
        "state " + d + "new.json\n"
        "click File\n"
        "frames 2\n"
        "click Open recent\n"
        "frames 3\n"
        "click tube.quorvel\n"
        "settle\n"
        "state " + d + "reopened.json\n"
        // 10. Slice and send, start, and pause from the printer's sheet.
        "click Slice every plate, or slice and send\n"
        "frames 2\n"
        "click Slice and send to Bench\n"
        "settle\n"
        "state " + d + "sending.json\n"
        "wait-for \"Start print\" 20\n"
        "state " + d + "sent.json\n"
        "click Start print\n"
        "settle\n"
        "click Printers on the network\n"
        "settle\n"
        "wait-for Pause 20\n"
        "state " + d + "started.json\n" +
        rest +
        "state " + d + "sheet.json\n"
        "shot " + p + "road-printer.png\n"
        "click Pause\n"
        "settle\n"
        "wait-for Resume 20\n"
        "settle\n"
        "state " + d + "paused.json\n"
        "key Escape\n"
        "settle\n"
        // 11. Quit: nothing changed since the project was opened.
        "click File\n"
        "frames 2\n"
        "click Quit\n"
        "settle\n"
        "state " + d + "end.json\n";
    window_test::write_text(folder / "script.txt", script);
    // Each line's time goes to the driver's standard error, shown when the run fails.
    const window_test::ScopedEnv times("QUORVEL_SHOT_TIMES", "1");
    const auto ran = window_test::run(
        {SHOT, "--network", "real", "--size", "1280x800", "--script", (folder / "script.txt").string()},
        folder.path());
    ASSERT_EQ(ran.status, 0) << ran.err;
    const auto state = [&](const std::string& name) { return window_test::read_json(states / (name + ".json")); };

    // 1. The start page first, the chip asking for both.
    const json start = state("start");
    EXPECT_EQ(start["start_page"], true);
    EXPECT_EQ(start["models"], json::array());
    EXPECT_EQ(start["title_bar"]["chip"]["machine"], "Select a printer");
    EXPECT_EQ(start["title_bar"]["chip"]["resin"], "Select a resin");
    EXPECT_EQ(start["slicing"]["printer"], nullptr);
    // Nothing runs behind the user's back: no slicing, no preview, no send.
    EXPECT_EQ(start["slicing"]["label"], nullptr);
    EXPECT_EQ(start["preview"]["source"], "none");
    EXPECT_EQ(start["network"]["sending"], nullptr);
    EXPECT_EQ(start["network"]["probed"], json::array());

    // 2. The tube (20 x 20 x 15 mm) centred on the stock plate, which cannot slice yet.
    const json imported = state("imported");
    EXPECT_EQ(imported["start_page"], false);
    ASSERT_EQ(imported["models"].size(), 1U);
    const auto plate = imported["document"]["plate_mm"];
    const auto near = [](const json& v, std::vector<double> want) {
        for (std::size_t i = 0; i < want.size(); ++i) {
            if (std::abs(v[i].get<double>() - want[i]) > 1e-3) return false;
        }
        return true;
    };
    EXPECT_TRUE(near(model_of(imported)["min"], {plate[0].get<double>() / 2 - 10, plate[1].get<double>() / 2 - 10, 0}))
        << model_of(imported);
    EXPECT_TRUE(near(model_of(imported)["max"], {plate[0].get<double>() / 2 + 10, plate[1].get<double>() / 2 + 10, 15}))
        << model_of(imported);
    EXPECT_EQ(imported["plate_card"]["slice"]["enabled"], false);
    EXPECT_EQ(imported["plate_card"]["slice"]["hover"], "Pick a machine to know the panel to slice for.");
    EXPECT_NE(window_test::widget(state("no-machine"), "label", "No machine yet. Add one in Machine and resin."),
              nullptr);

    // 3. The machine and resin named by the chip, the plate the machine's, the board bound.
    const json network = state("network");
    EXPECT_EQ(network["machines"]["selected"]["printer"], "elegoo-saturn-4-ultra");
    EXPECT_EQ(network["network"]["scan_trouble"], "network call failed: Network is unreachable (os error 101)");
    const json chosen = state("chosen");
    EXPECT_EQ(chosen["sheets"], json::array());
    EXPECT_EQ(chosen["title_bar"]["chip"]["machine"], "Elegoo Saturn 4 Ultra");
    EXPECT_EQ(chosen["title_bar"]["chip"]["resin"], "New resin");
    EXPECT_EQ(chosen["slicing"]["printer"], "elegoo-saturn-4-ultra");
    EXPECT_EQ(chosen["slicing"]["resin_chosen"], true);
    EXPECT_TRUE(near(chosen["document"]["plate_mm"], {218.88, 122.88, 220})) << chosen["document"];
    EXPECT_EQ(chosen["network"]["bound"], "elegoo-saturn-4-ultra");
    EXPECT_EQ(chosen["plate_card"]["slice"]["enabled"], true);

    // 4. Turned and standing: the tube's size changed, its bottom is not below the plate.
    const json oriented = state("oriented");
    const json& turned = model_of(oriented);
    EXPECT_NE(turned["rotation"], model_of(chosen)["rotation"]);
    EXPECT_GE(turned["min"][2].get<double>(), -1e-4);
    EXPECT_GT(turned["max"][2].get<double>() - turned["min"][2].get<double>(), 15.5) << turned;

    // 5 and 6. Supports standing, then a hollow built with its message.
    const json supported = state("supported");
    EXPECT_GT(model_of(supported)["supports_standing"].get<int>(), 0);
    EXPECT_EQ(model_of(supported)["supports_standing"], model_of(supported)["supports_placed"]);
    const json hollowed = state("hollowed");
    EXPECT_EQ(model_of(hollowed)["hollowed"], true);
    EXPECT_TRUE(hollowed["status"].get<std::string>().starts_with("Hollowed 1 model, saving ")) << hollowed["status"];
    EXPECT_GT(model_of(hollowed)["supports_standing"].get<int>(), 0);

    // 7. The slicing notice, then the file, read back by the command line's reader:
    // layers from the plate to above the model's top.
    const json slicing = state("slicing");
    ASSERT_FALSE(slicing["notices"].empty()) << slicing["status"];
    EXPECT_EQ(slicing["notices"][0]["kind"], "slicing");
    const json done = state("sliced");
    EXPECT_TRUE(done["status"].get<std::string>().starts_with("Wrote " + sliced.string() + ": ")) << done["status"];
    const auto info = window_test::run({CLI, "info", sliced.string(), "--json"}, folder.path());
    ASSERT_EQ(info.status, 0) << info.err;
    const json read = json::parse(info.out);
    const double top = model_of(hollowed)["max"][2].get<double>();
    const double h = read["file"]["layer_height_mm"].get<double>();
    EXPECT_EQ(read["file"]["format"], "goo");
    EXPECT_EQ(read["file"]["layers"].get<long>(), std::lround(read["file"]["height_mm"].get<double>() / h));
    EXPECT_GE(read["file"]["height_mm"].get<double>(), top - 1e-3);
    EXPECT_LT(read["file"]["height_mm"].get<double>(), top + h);
    EXPECT_EQ(read["stack"]["layers_decoded"], read["file"]["layers"]);
    EXPECT_GT(read["stack"]["lit_px"].get<long>(), 0);

    // 8. The plate card reads the shown layer: one back from the top, then layer 150.
    const json stepped = state("stepped");
    const long layers = read["file"]["layers"].get<long>();
    EXPECT_EQ(stepped["preview"]["source"], "live");
    EXPECT_EQ(stepped["preview"]["layers"], layers);
    EXPECT_EQ(stepped["plate_card"]["heading"], "Layer " + std::to_string(layers - 1));
    const json layer = state("layer");
    EXPECT_EQ(layer["plate_card"]["heading"], "Layer 150");
    EXPECT_EQ(row_of(layer, "Z height"), "7.500 mm");
    EXPECT_EQ(row_of(layer, "Exposure"), "2.50 s");
    EXPECT_NE(row_of(layer, "Cured area"), "0 mm2");
    const json opened = state("opened");
    EXPECT_EQ(opened["preview"]["source"], "file");
    EXPECT_EQ(opened["preview"]["name"], sliced.string());
    EXPECT_EQ(opened["preview"]["layers"], layers);
    EXPECT_EQ(state("closed-file")["preview"]["source"], "none");

    // 9. The reopened project: the model turned, supported and hollowed, on the same
    // plate and machine, and nothing changed since.
    const json fresh = state("new");
    EXPECT_EQ(fresh["models"], json::array());
    EXPECT_EQ(fresh["document"]["project_path"], nullptr);
    const json reopened = state("reopened");
    ASSERT_EQ(reopened["models"].size(), 1U);
    EXPECT_EQ(reopened["document"]["project_path"], project.string());
    EXPECT_EQ(reopened["document"]["dirty"], false);
    EXPECT_EQ(reopened["document"]["plate_mm"], chosen["document"]["plate_mm"]);
    EXPECT_EQ(reopened["slicing"]["printer"], "elegoo-saturn-4-ultra");
    const json& back = model_of(reopened);
    EXPECT_TRUE(near(back["min"], {turned["min"][0], turned["min"][1], turned["min"][2]})) << back;
    EXPECT_TRUE(near(back["max"], {turned["max"][0], turned["max"][1], turned["max"][2]})) << back;
    EXPECT_EQ(back["supports_standing"], model_of(hollowed)["supports_standing"]);
    EXPECT_EQ(back["hollowed"], true);

    // 10. Uploaded, started and paused: the board holds the file and took both commands.
    const json sent = state("sent");
    EXPECT_EQ(sent["network"]["sent"], json({{"label", "Bench"}, {"name", file}}));
    EXPECT_EQ(sent["status"], file + " is on Bench");
    const std::string key = "sdcp:" + id;
    const json started = state("started");
    ASSERT_TRUE(started["network"]["readings"][key].is_object()) << started["network"];
    EXPECT_EQ(started["network"]["readings"][key]["busy"], true);
    EXPECT_EQ(started["title_bar"]["printer_button"], key) << started["title_bar"];
    const json sheet = state("sheet");
    EXPECT_EQ(sheet["network"]["sheet"], key);
    const json paused = state("paused");
    EXPECT_EQ(paused["network"]["readings"][key]["stage"], "paused") << paused["network"];
    // The file went up in chunks, one after another, that add up to the whole of it.
    const auto uploads = board->board.events("upload");
    ASSERT_FALSE(uploads.empty());
    std::int64_t offset = 0;
    for (const auto& chunk : uploads) {
        EXPECT_EQ(chunk.find("filename")->string, file);
        const auto* fields = chunk.find("fields");
        ASSERT_NE(fields, nullptr);
        EXPECT_EQ(fields->find("Offset")->string, std::to_string(offset));
        offset += chunk.find("size")->int_value;
    }
    EXPECT_EQ(uploads.back().find("fields")->find("TotalSize")->string, std::to_string(offset));
    EXPECT_GT(offset, 0);
    const auto commands = board->board.commands();
    const auto start_at = std::find(commands.begin(), commands.end(), 128U);
    ASSERT_NE(start_at, commands.end());
    EXPECT_NE(std::find(start_at, commands.end(), 129U), commands.end());

    // 11. Quit asked nothing.
    const json end = state("end");
    EXPECT_EQ(end["closed"], true) << end["question"] << end["sheets"];
    // The file sliced for sending went once it was on the printer; the private folder
    // went with the program.
    for (const auto& entry : fs::recursive_directory_iterator(temp)) ADD_FAILURE() << "left behind: " << entry.path();

    for (const char* name : {"road-start", "road-network", "road-plate", "road-supports-hollow", "road-layers",
                             "road-printer"}) {
        window_test::expect_matches_stored(p + name + ".png", name);
    }
}

}  // namespace
