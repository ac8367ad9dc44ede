// A plate sliced for sending in a real window, on the driver's loopback links: a user
// printer "Bench SL1S" whose one machine is a scripted PrusaLink printer on a
// 127.0.0.N of the test's own, its API key in the preferences. The window scans,
// slices the plate into its private folder, uploads it, shows "… is on …" and starts
// it on request, while the watch reads the printer printing. The printer's record of
// every request, the uploaded bytes through unzip, and the preferences file written
// at the end are the checks. The same road to a scripted WebSocket SDCP board, whose
// past prints then answer a history errand and a picture errand.

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../../../engine/net-prusalink/tests/server.hpp"
#include "../../../engine/printer-link/tests/links.hpp"
#include "model_files.hpp"
#include "window_support.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using quorvel_app::testing::box_stl;
using quorvel_app::testing::two_boxes_stl;
using testing::HasSubstr;

const char* const SHOT = QUORVEL_GUI_SHOT;

// The one key the printer accepts; it must never show in a state file.
const std::string KEY = "bench-key-5e1f-77c2";


// The run's surroundings: the test's profile folder, a temporary folder of its own for
// the program's private folder, and no session bus, so that the secret store does not
// answer, as on a bare machine.
struct Sealed {
    Sealed(const fs::path& folder, const fs::path& profiles)
        : temp(make(folder / "tmp")),
          profile_dir("QUORVEL_PROFILE_DIR", profiles.string()),
          temp_dir("TMPDIR", temp.string()),
          bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt) {}
    static fs::path make(fs::path path) {
        fs::create_directories(path);
        return path;
    }
    fs::path temp;
    window_test::ScopedEnv profile_dir;
    window_test::ScopedEnv temp_dir;
    window_test::ScopedEnv bus;
};

// The bundled SL1S profile's fields, under a name and id of the user's own, reached
// over PrusaLink at `host`.
std::string bench_printer(const std::string& host) {
    return "name = \"Bench SL1S\"\n"
           "manufacturer = \"Prusa\"\n"
           "mirror_x = true\n"
           "mirror_y = false\n"
           "output = \"sl1s\"\n"
           "connection = \"prusa-link\"\n"
           "\n"
           "[[machines]]\n"
           "name = \"Bench SL1S\"\n"
           "address = \"" + host + "\"\n"
           "\n"
           "[display]\n"
           "width_px = 1620\n"
           "height_px = 2560\n"
           "width_mm = 81.0\n"
           "height_mm = 128.0\n"
           "grey_floor = 0\n"
           "\n"
           "[build_volume]\n"
           "x = 81.0\n"
           "y = 128.0\n"
           "z = 150.0\n"
           "\n"
           "[firmware]\n"
           "per_layer_settings = true\n"
           "variable_layer_height = false\n";
}

// The lines of an INI text as key → value.
std::map<std::string, std::string> ini_of(const std::string& text) {
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find(" = ");
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 3);
    }
    return out;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) out.push_back(line);
    }
    return out;
}

// The whole road to the PrusaLink printer with the driver's links of `mode`; the
// screenshot is compared only where `picture` is set.
void prusalink_road(const std::string& mode, bool picture) {
    window_test::Folder folder;
    const std::string d = folder.path().string() + "/";

    const std::string version =
        R"({"status": 200, "body": "{\"api\": \"2.0.0\", \"text\": \"PrusaLink\", )"
        R"(\"capabilities\": {\"upload-by-put\": true}}"})";
    const std::string status =
        R"({"status": 200, "body": "{\"printer\": {\"state\": \"PRINTING\"}, )"
        R"(\"job\": {\"id\": 7, \"progress\": 42, \"time_remaining\": 600}}"})";
    auto printer = prusalink_peer::start(
        R"({"auth": {"mode": "key", "key": ")" + KEY + R"("}, "routes": {)"
        R"("GET /api/version": )" + version + ", " +
        R"("GET /api/v1/status": )" + status + ", " +
        R"("POST /api/v1/files/local/cube.sl1s": {"status": 204}}})",
        120.0);
    ASSERT_TRUE(printer);
    const std::string host = printer->host();
    const std::string key_of_printer = "prusa:" + host;

    // The profile folder, the preferences beside it, and a temporary folder of the
    // test's own for the program's private folder.
    const fs::path config = folder / "config";
    const fs::path profiles = config / "profiles";
    fs::create_directories(profiles / "printers");
    const std::string id = "bench-sl1s-0badc0de";
    window_test::write_text(profiles / "printers" / (id + ".toml"), bench_printer(host));
    window_test::write_text(config / "preferences.json",
                            R"({"machines": [{"host": ")" + host + R"(", "auth": {"ApiKey": ")" + KEY +
                                R"("}, "storage": "local"}]})");
    const Sealed sealed(folder.path(), profiles);

    window_test::write_text(folder / "cube.stl", box_stl({0, 0, 0}, {10, 10, 10}));
    // A column with a block beside it that starts in mid-air: hollowed, both shells
    // hold resin, and the block's first layer is an island.
    window_test::write_text(folder / "pair.stl", two_boxes_stl({0, 0, 0}, {20, 20, 20}, {26, 7, 4}, {32, 13, 10}));
    const fs::path marks = window_test::written_pictures() / "rail-marks.png";
    const fs::path resin = fs::path(QUORVEL_SOURCE_DIR) / "samples/resin-standard-grey.toml";
    const fs::path shot = window_test::written_pictures() / "network-sent.png";
    window_test::write_text(folder / "script.txt",
                            "printer " + id + "\n"
                            "resin \"" + resin.string() + "\"\n"
                            "settle\n"
                            "scan\n"
                            "settle\n"
                            "wait-reading " + key_of_printer + " 60\n"
                            "state " + d + "A.json\n"
                            "send\n"
                            "settle\n"
                            "state " + d + "B.json\n"
                            "shot " + shot.string() + "\n" +
                            // While the file waits: a plate that holds resin and an
                            // island, checked, marks the rail three times.
                            (picture ? "drop " + d + "pair.stl\n"
                                       "settle\n"
                                       "key Ctrl+A\n"
                                       "hollow\n"
                                       "settle\n"
                                       "trapped\n"
                                       "settle\n"
                                       "tool Check\n"
                                       "settle\n"
                                       "move 1200 60\n"
                                       "settle\n"
                                       "state " + d + "marks.json\n"
                                       "shot " + marks.string() + "\n"
                                     : std::string()) +
                            "start-print\n"
                            "settle\n"
                            "wait-reading " + key_of_printer + " 60\n"
                            "state " + d + "C.json\n");
    const auto ran = window_test::run({SHOT, "--network", mode, "--size", "1280x800", "--script",
                                       (folder / "script.txt").string(), "--open", d + "cube.stl"},
                                      folder.path());
    ASSERT_EQ(ran.status, 0) << ran.err;

    // A: the scan reached the printer, the watch reads it, the key stayed in memory.
    const json a = window_test::read_json(folder / "A.json");
    EXPECT_EQ(a["slicing"]["printer"], id);
    EXPECT_EQ(a["slicing"]["format"], "sl1s");
    const json& net_a = a["network"];
    EXPECT_EQ(net_a["bound"], id);
    EXPECT_EQ(net_a["scanned"], true);
    // The loopback links send no broadcast; the program's own send it on the only
    // interface there is.
    if (mode == "loopback") {
        EXPECT_EQ(net_a["scan_trouble"], "network call failed: this run does not search the network");
    }
    EXPECT_EQ(net_a["prusas"],
              json::parse(R"([{"host": ")" + host + R"(", "auth": "api-key", "firmware": "PrusaLink"}])"));
    EXPECT_THAT(net_a["answered"], testing::Contains(key_of_printer));
    EXPECT_EQ(a["private_files"], json::array());

    // B: the upload went through and the status line says where the file is. The file
    // is named after the model, whose name is its file's.
    const json b = window_test::read_json(folder / "B.json");
    EXPECT_EQ(b["status"], "cube.sl1s is on Bench SL1S");
    EXPECT_EQ(b["network"]["sending"], nullptr);
    EXPECT_EQ(b["network"]["sent"], json::parse(R"({"label": "Bench SL1S", "name": "cube.sl1s"})"));
    // The sliced file went once it was on the printer.
    EXPECT_EQ(b["private_files"], json::array());
    if (picture) {
        window_test::expect_matches_stored(shot, "network-sent");
        const json m = window_test::read_json(folder / "marks.json");
        EXPECT_EQ(m["rail"]["names_shown"], true);
        EXPECT_EQ(m["rail"]["marks"], json({{"Drain", "red"}, {"Check", "red"}, {"Export", "orange"}}));
        window_test::expect_matches_stored(marks, "rail-marks");
    }

    // C: started; the watch reads the printer printing at 42 %.
    const json c = window_test::read_json(folder / "C.json");
    EXPECT_EQ(c["status"], "Bench SL1S is printing cube.sl1s");
    EXPECT_EQ(c["network"]["sent"], nullptr);
    EXPECT_EQ(c["private_files"], json::array());
    const json& reading = c["network"]["readings"][key_of_printer];
    ASSERT_TRUE(reading.is_object()) << c["network"]["readings"];
    EXPECT_EQ(reading["state"], "printing");
    EXPECT_EQ(reading["busy"], true);
    ASSERT_TRUE(reading["progress"].is_number()) << reading;
    EXPECT_NEAR(reading["progress"].get<double>(), 0.42, 1e-6);
    EXPECT_EQ(reading["job_id"], "7");

    // The key never reaches a state file.
    for (const char* name : {"A.json", "B.json", "C.json"}) {
        EXPECT_THAT(window_test::read_text(folder / name), testing::Not(HasSubstr(KEY))) << name;
    }

    // The printer: the key on every request, one upload, then one start of that name.
    const auto seen = printer->requests();
    ASSERT_FALSE(seen.empty());
    std::vector<std::string> puts;
    std::vector<std::string> posts;
    std::size_t statuses = 0;
    for (const auto& s : seen) {
        EXPECT_TRUE(s.authorized) << s.method << " " << s.path;
        EXPECT_EQ(s.header("X-Api-Key"), KEY) << s.method << " " << s.path;
        if (s.method == "PUT") {
            puts.push_back(s.path);
            EXPECT_EQ(s.checks, std::vector<std::string>{}) << s.path;
        }
        if (s.method == "POST") posts.push_back(s.path);
        if (s.method == "GET" && s.path == "/api/v1/status") ++statuses;
    }
    EXPECT_EQ(puts, std::vector<std::string>{"/api/v1/files/local/cube.sl1s"});
    EXPECT_EQ(posts, std::vector<std::string>{"/api/v1/files/local/cube.sl1s"});
    EXPECT_GE(statuses, 2U);
    std::size_t put_at = seen.size();
    std::size_t post_at = seen.size();
    for (std::size_t i = 0; i < seen.size(); ++i) {
        if (seen[i].method == "PUT") put_at = i;
        if (seen[i].method == "POST") post_at = i;
    }
    EXPECT_LT(put_at, post_at);

    // The uploaded bytes: a sound zip holding an SL1S print of the 10 mm cube.
    const fs::path uploaded = printer->files() / "cube.sl1s";
    ASSERT_TRUE(fs::exists(uploaded));
    const std::string unzip = peers::tool("unzip", "unzip");
    ASSERT_FALSE(unzip.empty());
    const auto tested = peers::run({unzip, "-t", uploaded.string()});
    EXPECT_EQ(tested.status, 0) << tested.out;
    const auto listed = peers::run({unzip, "-Z1", uploaded.string()});
    ASSERT_EQ(listed.status, 0) << listed.out;
    const auto entries = lines_of(listed.out);
    EXPECT_THAT(entries, testing::Contains("config.ini"));
    EXPECT_THAT(entries, testing::Contains("prusaslicer.ini"));
    std::size_t layers = 0;
    for (const std::string& e : entries) {
        if (e.ends_with(".png") && !e.starts_with("thumbnail/")) ++layers;
    }
    const auto ini = peers::run({unzip, "-p", uploaded.string(), "config.ini"});
    ASSERT_EQ(ini.status, 0);
    const auto fields = ini_of(ini.out);
    ASSERT_TRUE(fields.contains("numFast") && fields.contains("layerHeight")) << ini.out;
    EXPECT_EQ(fields.at("printerModel"), "SL1S");
    EXPECT_EQ(fields.at("printerProfile"), "Bench SL1S");
    EXPECT_EQ(std::stoul(fields.at("numFast")), layers);
    EXPECT_EQ(layers, static_cast<std::size_t>(std::lround(10.0 / std::stod(fields.at("layerHeight")))));

    // Nothing is left in the temporary folder, the private folder included.
    for (const auto& entry : fs::recursive_directory_iterator(sealed.temp)) {
        ADD_FAILURE() << "left behind: " << entry.path();
    }

    // The preferences written at the end hold the link with an empty key.
    const json prefs = window_test::read_json(config / "preferences.json");
    EXPECT_EQ(prefs["machines"],
              json::parse(R"([{"host": ")" + host + R"(", "auth": {"ApiKey": ""}, "storage": "local"}])"));
    EXPECT_EQ(prefs["printer"], id);
    EXPECT_THAT(window_test::read_text(config / "preferences.json"), testing::Not(HasSubstr(KEY)));
}

// Answers every probe on (argv[1]):3000 with the datagram argv[2]; stops after 60 s.
constexpr const char* RESPONDER = R"PY(
import os, socket, sys, threading
threading.Timer(60, lambda: os._exit(0)).start()
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], 3000))
print('ready', flush=True)
while True:
    data, peer = s.recvfrom(65536)
    if data == b'M99999':
        s.sendto(sys.argv[2].encode(), peer)
)PY";

TEST(NetworkSendWindow, APlateSlicedForAPrusaLinkPrinterReachesItAndStartsPrinting) { prusalink_road("loopback", true); }

// The same road on the program's own links, which broadcast when they scan: only inside
// a network namespace of the test's own, where loopback is the one interface.
TEST(NetworkSendWindow, TheProgramsOwnLinksTakeTheSameRoadInsideANamespace) {
    const auto run = peers::in_namespace({.veth = false}, [] {
        testing::TestPartResultArray failures;
        {
            const testing::ScopedFakeTestPartResultReporter reporter(
                testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
            prusalink_road("real", false);
        }
        std::string complaint;
        for (int i = 0; i < failures.size(); ++i) {
            const auto& failure = failures.GetTestPartResult(i);
            complaint += std::string(failure.file_name() != nullptr ? failure.file_name() : "") + ":" +
                         std::to_string(failure.line_number()) + ": " + failure.message() + "\n";
        }
        return complaint;
    });
    if (run.skipped) GTEST_SKIP() << "no network namespace could be made here: " << run.message;
    EXPECT_TRUE(run.ok) << run.message;
}

TEST(NetworkSendWindow, APlateSlicedForAWebSocketBoardReachesItAndItsPastPrintsAnswer) {
    window_test::Folder folder;
    const std::string d = folder.path().string() + "/";

    // The board: probes answered on 3000/udp, the control connection and uploads on
    // 3030/tcp, one past print whose picture the board does not have.
    auto claim = peers::Claim::take({{3030, SOCK_STREAM}, {3000, SOCK_DGRAM}});
    ASSERT_TRUE(claim);
    const std::string address = claim->text();
    auto responder = peers::python(
        RESPONDER, {address, R"({"Id": "brand", "Data": {"MainboardID": "MB1", "Name": "Lab", "MachineName": )"
                             R"("Saturn", "BrandName": "Elegoo", "MainboardIP": ")" + address +
                                 R"(", "ProtocolVersion": "V3.0.0", "FirmwareVersion": "V1.0"}})"});
    ASSERT_TRUE(responder);
    links::Board board(std::move(*claim));
    const std::string ids = R"("320": [[)" + links::answer(320, R"({"Ack": 0, "HistoryData": ["t1"]})") + "]]";
    const std::string tasks = R"("321": [[)" +
                              links::answer(321, R"({"Ack": 0, "HistoryDetailList": [{"TaskId": "t1", )"
                                                 R"("TaskName": "old.ctb", "Thumbnail": "http://)" + address +
                                                     R"(:3030/thumbnail/t1.png"}]})") +
                              "]]";
    ASSERT_TRUE(board.script.write(R"({"respond": {)" + links::attributes(R"("Capabilities": ["FILE_TRANSFER"])") +
                                   ", " + links::status(R"("CurrentStatus": [0])") + ", " + ids + ", " + tasks +
                                   "}}"));
    auto started = peers::python("import runpy; runpy.run_path('" + links::WS_BOARD + "', run_name='__main__')",
                                 {"--host", address, "--script", board.script.path(), "--log", board.log.path(),
                                  "--lifetime", "90"});
    ASSERT_TRUE(started);
    board.process = std::move(started->first);

    const fs::path config = folder / "config";
    const fs::path profiles = config / "profiles";
    fs::create_directories(profiles / "printers");
    const std::string id = "bench-mars-0badc0de";
    window_test::write_text(profiles / "printers" / (id + ".toml"),
                            window_test::sdcp_printer_toml("Bench Mars", "Bench Mars", address, "MB1"));
    window_test::write_text(config / "preferences.json",
                            R"({"boards": [{"name": "Lab", "model": "Saturn", "brand": "Elegoo", "address": ")" +
                                address +
                                R"(", "mainboard_id": "MB1", "brand_id": "brand", "firmware": "V1.0", )"
                                R"("protocol": "V3.0.0", "transport": "web-socket"}]})");
    const Sealed sealed(folder.path(), profiles);

    window_test::write_text(folder / "cube.stl", box_stl({0, 0, 0}, {10, 10, 10}));
    // A column with a block beside it that starts in mid-air: hollowed, both shells
    // hold resin, and the block's first layer is an island.
    window_test::write_text(folder / "pair.stl", two_boxes_stl({0, 0, 0}, {20, 20, 20}, {26, 7, 4}, {32, 13, 10}));
    const fs::path marks = window_test::written_pictures() / "rail-marks.png";
    const fs::path resin = fs::path(QUORVEL_SOURCE_DIR) / "samples/resin-standard-grey.toml";
    window_test::write_text(folder / "script.txt",
                            "printer " + id + "\n"
                            "resin \"" + resin.string() + "\"\n"
                            "settle\n"
                            "scan\n"
                            "settle\n"
                            "wait-reading sdcp:MB1 60\n"
                            "state " + d + "A.json\n"
                            "send\n"
                            "settle\n"
                            "state " + d + "B.json\n"
                            "errand sdcp:MB1 history\n"
                            "settle\n"
                            "state " + d + "D.json\n");
    const auto ran = window_test::run({SHOT, "--network", "loopback", "--size", "1280x800", "--script",
                                       (folder / "script.txt").string(), "--open", d + "cube.stl"},
                                      folder.path());
    ASSERT_EQ(ran.status, 0) << ran.err;

    const json a = window_test::read_json(folder / "A.json");
    EXPECT_THAT(a["network"]["answered"], testing::Contains("sdcp:MB1"));
    const json& reading = a["network"]["readings"]["sdcp:MB1"];
    ASSERT_TRUE(reading.is_object()) << a["network"];
    EXPECT_EQ(reading["state"], "idle");

    const json b = window_test::read_json(folder / "B.json");
    EXPECT_EQ(b["status"], "cube.ctb is on Bench Mars");
    EXPECT_EQ(b["network"]["sent"], json::parse(R"({"label": "Bench Mars", "name": "cube.ctb"})"));
    EXPECT_EQ(b["private_files"], json::array());

    // The board took one upload of that name.
    const auto uploads = board.events("upload");
    ASSERT_EQ(uploads.size(), 1U);
    EXPECT_EQ(uploads[0].find("filename")->string, "cube.ctb");
    EXPECT_GT(uploads[0].find("size")->int_value, 0);
    // The MD5 the board worked out over the bytes it read is the one the program sent.
    const auto* fields = uploads[0].find("fields");
    ASSERT_NE(fields, nullptr);
    ASSERT_NE(fields->find("S-File-MD5"), nullptr);
    EXPECT_EQ(fields->find("S-File-MD5")->string, uploads[0].find("md5")->string);

    // The history errand: one past print, and its picture asked for and answered.
    const json d_state = window_test::read_json(folder / "D.json");
    const json& extras = d_state["network"]["extras"]["sdcp:MB1"];
    ASSERT_TRUE(extras.is_object()) << d_state["network"]["extras"];
    EXPECT_EQ(extras["history"], 1);
    ASSERT_TRUE(extras["pictures"].contains("t1")) << extras;
    // The board has no picture at that address: the errand came back with none.
    EXPECT_EQ(extras["pictures"]["t1"], "missing") << extras;
    EXPECT_EQ(extras["busy"], nullptr);

    for (const auto& entry : fs::recursive_directory_iterator(sealed.temp)) ADD_FAILURE() << "left behind: " << entry.path();
}

}  // namespace
