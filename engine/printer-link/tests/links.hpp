#pragma once
// Test peers of the link layer: the scripted WebSocket board (tests/peers/
// ws_board_many.py over net-sdcp's ws_board.py), the scripted PrusaLink printer of
// net-prusalink's tests, and short waits for both clients.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <cstring>  // the peers use std::strerror
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "../../net-prusalink/tests/server.hpp"
#include "../../net-sdcp/tests/peers.hpp"
#include "core_base/json.hpp"
#include "net_sdcp/printer.hpp"
#include "printer_link/wire.hpp"

namespace links {

using namespace std::chrono_literals;

inline const std::string WS_BOARD = std::string(QUORVEL_SOURCE_DIR) + "/engine/printer-link/tests/peers/ws_board_many.py";

// Waits short enough that every time-out ends within a second or two.
inline printer_link::wire::Timings quick() {
    printer_link::wire::Timings t;
    t.sdcp.connect = 2000ms;
    t.sdcp.answer = 2000ms;
    t.sdcp.status = 1000ms;
    t.sdcp.attributes = 300ms;
    t.sdcp.refresh_slice = 50ms;
    t.sdcp.busy = 1000ms;
    t.sdcp.busy_pause = 100ms;
    t.sdcp.discovery_slice = 100ms;
    t.sdcp.http_call = 5000ms;
    t.sdcp.picture = 2000ms;
    t.prusa.call = 2000ms;
    t.prusa.upload = 5000ms;
    return t;
}

inline net_sdcp::printer::Printer board_at(const std::string& address, net_sdcp::printer::Transport transport) {
    net_sdcp::printer::Printer p;
    p.name = "Lab";
    p.model = "Saturn";
    p.address = *net_sdcp::printer::Address::parse(address);
    p.mainboard_id = "MB1";
    p.brand_id = "brand";
    p.transport = transport;
    return p;
}

// An answer to the request being answered, with this reply data.
inline std::string answer(std::uint32_t cmd, const std::string& data) {
    return R"({"Topic": "sdcp/response/MB1", "Data": {"Cmd": )" + std::to_string(cmd) +
           R"(, "RequestID": "$RID", "Data": )" + data + "}}";
}

// Cmd 1 answered with these attributes (a JSON object's members).
inline std::string attributes(const std::string& members) {
    return R"("1": [[)" + answer(1, R"({"Ack": 0})") +
           R"(, {"Topic": "sdcp/attributes/MB1", "Attributes": {"Name": "Lab", "MachineName": "Saturn")" +
           (members.empty() ? "" : ", " + members) + "}}]]";
}

// Cmd 0 answered with a status report holding these members.
inline std::string status(const std::string& members) {
    return R"("0": [[)" + answer(0, R"({"Ack": 0})") + R"(, {"Topic": "sdcp/status/MB1", "Status": {)" + members +
           "}}]]";
}

// A WebSocket board on a claimed 127.0.0.N:3030.
struct Board {
    explicit Board(peers::Claim c) : claim(std::move(c)) {}
    peers::Claim claim;
    peers::TempFile script{"link-script"};
    peers::TempFile log{"link-log"};
    std::optional<peers::Process> process;

    [[nodiscard]] net_sdcp::printer::Printer printer() const {
        return board_at(claim.text(), net_sdcp::printer::Transport::WebSocket);
    }
    [[nodiscard]] printer_link::wire::Wire wire() const { return printer_link::wire::Sdcp{printer()}; }

    // The events of that kind in the board's log, in order.
    [[nodiscard]] std::vector<core_base::record::Value> events(std::string_view kind) const {
        std::vector<core_base::record::Value> out;
        std::ifstream in(log.path());
        for (std::string line; std::getline(in, line);) {
            auto v = core_base::json::parse(line);
            if (!v) continue;
            if (const auto* k = v->find("event"); k != nullptr && k->string == kind) out.push_back(std::move(*v));
        }
        return out;
    }
    // The command numbers the board received, in order.
    [[nodiscard]] std::vector<std::uint64_t> commands() const {
        std::vector<std::uint64_t> out;
        for (const auto& e : events("text")) {
            auto r = core_base::json::parse(e.find("data")->string);
            if (!r) continue;
            const auto* cmd = r->find("Data") ? r->find("Data")->find("Cmd") : nullptr;
            if (cmd != nullptr) out.push_back(cmd->kind == core_base::record::Kind::Int
                                                  ? static_cast<std::uint64_t>(cmd->int_value)
                                                  : cmd->uint_value);
        }
        return out;
    }
    // The WebSocket handshakes the board saw: one per control connection.
    [[nodiscard]] std::size_t connections() const { return events("request").size(); }
};

// Starts a board whose script is `{"respond": {answers...}}` plus `extra` members.
inline std::optional<Board> ws_board(const std::vector<std::string>& answers, const std::string& extra = "") {
    auto claim = peers::Claim::take({{3030, SOCK_STREAM}});
    if (!claim) {
        ADD_FAILURE() << "no free loopback address";
        return std::nullopt;
    }
    Board board(std::move(*claim));
    std::string table;
    for (const auto& a : answers) table += (table.empty() ? "" : ", ") + a;
    board.script.write("{\"respond\": {" + table + "}" + (extra.empty() ? "" : ", " + extra) + "}");
    auto started = peers::python("import runpy; runpy.run_path('" + WS_BOARD + "', run_name='__main__')",
                                 {"--host", board.claim.text(), "--script", board.script.path(), "--log",
                                  board.log.path(), "--lifetime", "20"});
    if (!started) return std::nullopt;
    board.process = std::move(started->first);
    return board;
}

// A PrusaLink link (API key "k") to the scripted printer.
inline printer_link::wire::Wire prusa_wire(const prusalink_peer::Server& server) {
    return printer_link::wire::Prusa{net_prusalink::link::Link::api_key(server.host(), "k")};
}

inline std::string prusa_script(const std::string& routes) {
    return R"({"auth": {"mode": "key", "key": "k"}, "routes": {)" + routes + "}}";
}

}  // namespace links
