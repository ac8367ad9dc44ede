// The left column in a real window: plate tabs, the Models list with its rows, eyes and
// import mark, the plate card's readings and the Slice row's menu with a bound
// printer; and a user's road from opening a model to slicing every plate, sending one
// to a scripted board and stopping a print on another through its sheet.

#include <cmath>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "board_peer.hpp"
#include "model_files.hpp"
#include "window_support.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using quorvel_app::testing::box_stl;
using quorvel_app::testing::open_box_stl;
using window_test::BoardPeer;

const char* const SHOT = QUORVEL_GUI_SHOT;
const char* const CLI = QUORVEL_CLI;


struct Bench {
    window_test::Folder folder;
    fs::path config = folder / "config";
    fs::path profiles = config / "profiles";
    std::string id = "bench-saturn-0badc0de";
    fs::path resin = fs::path(QUORVEL_SOURCE_DIR) / "samples/resin-standard-grey.toml";

    // The profile folder and the preferences: the printer bound to `idle`, and every
    // board saved and listed by address.
    void write(const BoardPeer& idle, const std::vector<const BoardPeer*>& others) {
        fs::create_directories(profiles / "printers");
        window_test::write_text(profiles / "printers" / (id + ".toml"), window_test::sdcp_printer_toml("Bench Saturn", "Bench", idle.address, idle.id));
        json boards = json::array({idle.saved("Bench")});
        json addresses = json::array({idle.address});
        for (const BoardPeer* other : others) {
            boards.push_back(other->saved("Attic"));
            addresses.push_back(other->address);
        }
        window_test::write_text(config / "preferences.json", json{{"boards", boards}, {"addresses", addresses}}.dump());
        ::setenv("QUORVEL_PROFILE_DIR", profiles.c_str(), 1);
    }
};

// The value of the plate card's row with this label, or null.
json row_of(const json& state, const std::string& label) {
    for (const json& row : state["plate_card"]["rows"]) {
        if (row[0] == label) return row[1];
    }
    return nullptr;
}

TEST(LeftColumnWindow, PlatesModelsAndThePlateCardWithItsSliceMenu) {
    auto idle = BoardPeer::start("Bench", "MB-A", R"("CurrentStatus": [0])");
    ASSERT_TRUE(idle);
    Bench bench;
    bench.write(*idle, {});
    const std::string d = bench.folder.path().string() + "/";
    window_test::write_text(bench.folder / "bracket.stl", box_stl({0, 0, 0}, {12, 8, 20}));
    window_test::write_text(bench.folder / "figure.stl", box_stl({0, 0, 0}, {10, 10, 30}));
    window_test::write_text(bench.folder / "base.stl", box_stl({0, 0, 0}, {20, 14, 4}));
    window_test::write_text(bench.folder / "shell with a long name that will not fit.stl",
                            open_box_stl({0, 0, 0}, {9, 9, 9}));

    const fs::path shot = window_test::written_pictures() / "left-column.png";
    // The opened files land before the printer is chosen, so every model stands on the
    // chosen plate's centre however long their imports take.
    window_test::write_text(bench.folder / "script.txt",
                            "settle\n"
                            "printer " + bench.id + "\n"
                            "resin \"" + bench.resin.string() + "\"\n"
                            "settle\n"
                            "scan\n"
                            "settle\n"
                            "click \"New plate\"\n"
                            "wait-for \"Plate 2\"\n"
                            "click \"New plate\"\n"
                            "wait-for \"Plate 3\"\n"
                            "click \"Plate 1\"\n"
                            "settle\n"
                            "click \"Show figure.stl\"\n"
                            "click bracket.stl\n"
                            "settle\n"
                            "click \"Slice every plate, or slice and send\"\n"
                            "wait-for \"Slice and send to Bench\"\n"
                            "move 640 780\n"
                            "shot " + shot.string() + "\n"
                            "state " + d + "A.json\n"
                            "key Escape\n"
                            "settle\n"
                            "state " + d + "B.json\n"
                            "settle\n"
                            "state " + d + "C.json\n");
    const auto ran = window_test::run(
        {SHOT, "--network", "loopback", "--size", "1280x800", "--script", (bench.folder / "script.txt").string(),
         "--open", d + "bracket.stl", "--open", d + "figure.stl", "--open", d + "base.stl", "--open",
         d + "shell with a long name that will not fit.stl"},
        bench.folder.path());
    ASSERT_EQ(ran.status, 0) << ran.err;

    const json a = window_test::read_json(bench.folder / "A.json");
    EXPECT_EQ(a["plate_card"]["heading"], "This plate");
    EXPECT_EQ(a["plate_card"]["reminder"], "1 model on this plate is broken; what is sliced from it may not print");
    EXPECT_EQ(a["plate_card"]["slice"]["label"], "Slice to .ctb");
    EXPECT_EQ(a["plate_card"]["slice"]["enabled"], true);
    // The hidden figure counts for nothing: the tallest shown model is the 20 mm bracket.
    EXPECT_EQ(row_of(a, "Height"), "20.0 mm");
    EXPECT_EQ(row_of(a, "Triangles"), "35");
    for (const char* tab : {"Plate 1", "Plate 2", "Plate 3"}) {
        EXPECT_NE(window_test::widget(a, "button", tab), nullptr) << tab;
    }
    EXPECT_NE(window_test::widget(a, "button", "What the import found"), nullptr);
    EXPECT_EQ(a["network"]["answered"], json::array({"sdcp:MB-A"}));
    window_test::expect_matches_stored(shot, "left-column");

    // Nothing of the column keeps the frame loop awake once the menu is closed: two
    // settles in a row draw at most a frame or two beyond the one frame a second the
    // printer watch asks for, however long a loaded machine takes over them.
    const json b = window_test::read_json(bench.folder / "B.json");
    const json c = window_test::read_json(bench.folder / "C.json");
    const double between = c["seconds_running"].get<double>() - b["seconds_running"].get<double>();
    EXPECT_LE(c["frames_drawn"].get<int>() - b["frames_drawn"].get<int>(), 2 + static_cast<int>(std::ceil(between)))
        << between << " s between the two states";
}

// A user's road through the column and the sheet, inside the test's own network
// namespace on the program's own links: one model opened, shown again, duplicated; a
// second plate with a second model; the shown plate sliced through the save dialog,
// then every plate; the plate sent to the bound idle board; and the sheet of a second,
// printing board paused and stopped in two steps.
TEST(LeftColumnWindow, AUserSlicesSendsAndStopsAPrintFromTheColumnAndTheSheet) {
    auto idle = BoardPeer::start("Bench", "MB-A", R"("CurrentStatus": [0])");
    auto busy = BoardPeer::start("Attic", "MB-B", window_test::printing("part.ctb", 200, false));
    ASSERT_TRUE(idle && busy);
    Bench bench;
    bench.write(*idle, {&*busy});
    const std::string d = bench.folder.path().string() + "/";
    const fs::path out = bench.folder / "out";
    fs::create_directories(out);
    window_test::write_text(bench.folder / "cube.stl", box_stl({0, 0, 0}, {20, 20, 10}));
    window_test::write_text(bench.folder / "post.stl", box_stl({0, 0, 0}, {6, 6, 15}));

    window_test::write_text(bench.folder / "script.txt",
                            "printer " + bench.id + "\n"
                            "resin \"" + bench.resin.string() + "\"\n"
                            "settle\n"
                            "state " + d + "A.json\n"
                            "click \"Show cube.stl\"\n"
                            "settle\n"
                            "click \"Show cube.stl\"\n"
                            "click cube.stl\n"
                            "click Duplicate\n"
                            "settle\n"
                            "state " + d + "B.json\n"
                            "click \"New plate\"\n"
                            "wait-for \"Plate 2\"\n"
                            "drop " + d + "post.stl\n"
                            "settle\n"
                            "click \"Plate 1\"\n"
                            "settle\n"
                            "answer " + (out / "road").string() + "\n"
                            "click \"Slice to .ctb\"\n"
                            "settle\n"
                            "state " + d + "C.json\n"
                            "answer " + (out / "every.ctb").string() + "\n"
                            "click \"Slice every plate, or slice and send\"\n"
                            "wait-for \"Slice all 2 plates\"\n"
                            "click \"Slice all 2 plates\"\n"
                            "settle\n"
                            "state " + d + "D.json\n"
                            "click \"Slice every plate, or slice and send\"\n"
                            "wait-for \"Slice and send to Bench\"\n"
                            "click \"Slice and send to Bench\"\n"
                            "settle\n"
                            "state " + d + "E.json\n"
                            "sheet sdcp:MB-B\n"
                            "wait-for Pause\n"
                            "state " + d + "F.json\n"
                            "click Pause\n"
                            "settle\n"
                            "click Stop\n"
                            "wait-for \"Keep printing\"\n"
                            "click \"Keep printing\"\n"
                            "wait-for Stop\n"
                            "click Stop\n"
                            "wait-for \"Stop the print\"\n"
                            "click \"Stop the print\"\n"
                            "settle\n");
    const auto body = [&] {
        const auto ran = window_test::run({SHOT, "--network", "real", "--size", "1280x800", "--script",
                                           (bench.folder / "script.txt").string(), "--open", d + "cube.stl"},
                                          bench.folder.path());
        ASSERT_EQ(ran.status, 0) << ran.err;
    };
    body();

    // The plate card reads the one 20 × 20 × 10 box at 0.05 mm layers.
    const json a = window_test::read_json(bench.folder / "A.json");
    EXPECT_EQ(row_of(a, "Height"), "10.0 mm");
    EXPECT_EQ(row_of(a, "Layers"), "200");
    EXPECT_EQ(row_of(a, "Triangles"), "12");
    EXPECT_EQ(row_of(a, "Model/supports"), "4.00/0.00 ml");

    // Shown again and duplicated: two boxes, the copy selected.
    const json b = window_test::read_json(bench.folder / "B.json");
    EXPECT_EQ(row_of(b, "Triangles"), "24");
    EXPECT_EQ(b["plate_card"]["heading"], "This plate");

    // The save road added the extension; every plate went beside the chosen name.
    const json c = window_test::read_json(bench.folder / "C.json");
    EXPECT_THAT(c["statuses"], testing::Contains("Slicing into " + (out / "road.ctb").string()));
    EXPECT_TRUE(fs::exists(out / "road.ctb"));
    std::size_t written = 0;
    for (const auto& entry : fs::directory_iterator(out)) written += entry.path().extension() == ".ctb" ? 1 : 0;
    EXPECT_EQ(written, 3U) << "road.ctb and one file per plate";
    // Each opens with the command line's reader, every layer decoding.
    for (const auto& entry : fs::directory_iterator(out)) {
        const auto read = window_test::run({CLI, "info", entry.path().string()}, bench.folder.path());
        EXPECT_EQ(read.status, 0) << entry.path() << ": " << read.err;
    }

    // Sent to the bound board, nothing left in the private folder.
    const json e = window_test::read_json(bench.folder / "E.json");
    EXPECT_EQ(e["private_files"], json::array());
    // The upload comes in chunks, each one POST of the same file.
    const auto uploads = idle->board.events("upload");
    ASSERT_FALSE(uploads.empty());
    for (const auto& upload : uploads) EXPECT_EQ(upload.find("filename")->string, "cube.ctb");
    EXPECT_THAT(e["statuses"], testing::Contains("cube.ctb is on Bench"));

    // The sheet of the printing board, and one pause and one stop reached it.
    const json f = window_test::read_json(bench.folder / "F.json");
    EXPECT_EQ(f["printer_sheet"]["title"], "Attic");
    EXPECT_EQ(f["printer_sheet"]["detail"], "Layer 200 of 400 \u00B7 1 h 1 min left");
    std::size_t pauses = 0;
    std::size_t stops = 0;
    for (const std::uint64_t cmd : busy->board.commands()) {
        pauses += cmd == 129 ? 1 : 0;
        stops += cmd == 130 ? 1 : 0;
    }
    EXPECT_EQ(pauses, 1U);
    EXPECT_EQ(stops, 1U);
}

}  // namespace
