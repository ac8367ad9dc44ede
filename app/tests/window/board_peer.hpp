#pragma once
// A scripted WebSocket SDCP board with its probe responder on a claimed 127.0.0.N, for
// the window tests of network printers.

#include <sys/socket.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "../../../engine/printer-link/tests/links.hpp"

namespace window_test {

// Answers every probe on (argv[1]):3000 with the datagram argv[2]; stops after argv[3]
// seconds.
inline constexpr const char* RESPONDER = R"PY(
import os, socket, sys, threading
threading.Timer(float(sys.argv[3]), lambda: os._exit(0)).start()
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], 3000))
print('ready', flush=True)
while True:
    data, peer = s.recvfrom(65536)
    if data == b'M99999':
        s.sendto(sys.argv[2].encode(), peer)
)PY";

// A scripted WebSocket board with its probe responder: named `name`, mainboard `id`,
// its status report holding `status` (members of a JSON object), answering pause,
// resume and stop with an acknowledgement, and its past prints with `history`
// (the data of the history answer) and `tasks` (of the task details answer).
// `more` adds or replaces answers: members of the script's "respond" object; `then`
// the members of its "then" object (answers a command changes). Both processes stop
// after `lifetime_s`.
struct BoardPeer {
    std::string id;
    std::string address;
    links::Board board;
    std::optional<peers::Process> responder;

    static std::string answer(const std::string& id, std::uint32_t cmd, const std::string& data) {
        return R"({"Topic": "sdcp/response/)" + id + R"(", "Data": {"Cmd": )" + std::to_string(cmd) +
               R"(, "RequestID": "$RID", "Data": )" + data + "}}";
    }
    static std::string respond(const std::string& id, std::uint32_t cmd, const std::string& data) {
        return "\"" + std::to_string(cmd) + "\": [[" + answer(id, cmd, data) + "]]";
    }

    static std::optional<BoardPeer> start(const std::string& name, const std::string& id, const std::string& status,
                                          const std::string& history = R"({"Ack": 0, "HistoryData": []})",
                                          const std::string& tasks = R"({"Ack": 0, "HistoryDetailList": []})",
                                          const std::string& more = "", const std::string& then = "",
                                          int lifetime_s = 90) {
        auto claim = peers::Claim::take({{3030, SOCK_STREAM}, {3000, SOCK_DGRAM}});
        if (!claim) return std::nullopt;
        const std::string address = claim->text();
        BoardPeer peer{id, address, links::Board(std::move(*claim)), std::nullopt};
        auto responder = peers::python(
            RESPONDER, {address, R"({"Id": "brand", "Data": {"MainboardID": ")" + id + R"(", "Name": ")" + name +
                                     R"(", "MachineName": "Saturn 3", "BrandName": "Elegoo", "MainboardIP": ")" +
                                     address + R"(", "ProtocolVersion": "V3.0.0", "FirmwareVersion": "V1.2"}})",
                       std::to_string(lifetime_s)});
        if (!responder) return std::nullopt;
        peer.responder = std::move(responder->first);
        const std::string attributes =
            R"("1": [[)" + answer(id, 1, R"({"Ack": 0})") + R"(, {"Topic": "sdcp/attributes/)" + id +
            R"(", "Attributes": {"Name": ")" + name +
            R"(", "MachineName": "Saturn 3", "Capabilities": ["FILE_TRANSFER"], "ReleaseFilmMax": 100000}}]])";
        const std::string report = R"("0": [[)" + answer(id, 0, R"({"Ack": 0})") + R"(, {"Topic": "sdcp/status/)" +
                                   id + R"(", "Status": {)" + status + "}}]]";
        const std::string ack = R"({"Ack": 0})";
        if (!peer.board.script.write(R"({"respond": {)" + attributes + ", " + report + ", " +
                                     respond(id, 129, ack) + ", " + respond(id, 130, ack) + ", " +
                                     respond(id, 131, ack) + ", " + respond(id, 320, history) + ", " +
                                     respond(id, 321, tasks) + (more.empty() ? "" : ", " + more) + "}" +
                                     (then.empty() ? "" : R"(, "then": {)" + then + "}") + "}")) {
            return std::nullopt;
        }
        auto started = peers::python("import runpy; runpy.run_path('" + links::WS_BOARD + "', run_name='__main__')",
                                     {"--host", address, "--script", peer.board.script.path(), "--log",
                                      peer.board.log.path(), "--lifetime", std::to_string(lifetime_s)});
        if (!started) return std::nullopt;
        peer.board.process = std::move(started->first);
        return peer;
    }

    // The preferences' record of the board.
    [[nodiscard]] nlohmann::json saved(const std::string& name) const {
        return {{"name", name},          {"model", "Saturn 3"},    {"brand", "Elegoo"},
                {"address", address},    {"mainboard_id", id},     {"brand_id", "brand"},
                {"firmware", "V1.2"},    {"protocol", "V3.0.0"},   {"transport", "web-socket"}};
    }
};

// A status report of this board: `status` as the members of its object.
inline std::string status_of(const std::string& id, const std::string& status) {
    return R"({"Topic": "sdcp/status/)" + id + R"(", "Status": {)" + status + "}}";
}

// A board printing layer `layer` of 400 of `file`, or paused there.
inline std::string printing(const std::string& file, unsigned layer, bool paused) {
    return R"("CurrentStatus": [1], "PrintInfo": {"Status": )" + std::string(paused ? "6" : "3") +
           R"(, "CurrentLayer": )" + std::to_string(layer) + R"(, "TotalLayer": 400, "Filename": ")" + file +
           R"(", "TaskId": "t-)" + file + R"(", "CurrentTicks": 3600000, "TotalTicks": 7260000}, )"
           R"("TempOfUVLED": 31.6, "TempOfBox": 24.2, "ReleaseFilm": 90000)";
}

}  // namespace window_test
