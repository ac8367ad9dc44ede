#pragma once
// The JSON texts exchanged with an SDCP board over the control connection, the same on
// the WebSocket and the MQTT transport but for the request's "Topic".
//
// Requests are written compactly, keys in a fixed order:
//   {"Id":brand_id,"Data":{"Cmd":n,"Data":T,"RequestID":token,"MainboardID":id,
//    "TimeStamp":seconds,"From":0},"Topic":"sdcp/request/"+mainboard_id}
// "Topic" only on the WebSocket transport; strings with JSON's escapes.
//
// Everything a board sends reads as an `Envelope`: an optional status report,
// optional attributes and an optional answer (`ResponseBody` with its `Payload`). Listed
// keys are matched exactly and refused when given twice ("duplicate field `RequestID`");
// other keys are skipped, except in a payload, where they form the reply data. A JSON
// null counts as the key's absence. The three message records are read from objects
// only (the status and attributes inside keep their array forms). Decode errors name
// the records "struct Envelope", "struct ResponseBody" and "struct Payload".
//
// Reading and writing keep no state and run on any thread. `token` may be called from
// any number of threads at once: one atomic counter, a hash key per thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core_base/json.hpp"
#include "core_base/record.hpp"
#include "core_base/siphash.hpp"
#include "net_sdcp/printer.hpp"

namespace net_sdcp::message {

// A fresh request token: 32 lowercase hexadecimal digits, different on every call in
// the process. Takes no lock: one atomic add and two SipHash-1-3 runs under the
// calling thread's key (drawn once per thread with getrandom(2)).
[[nodiscard]] std::string token();

// The token's text from its parts: a = SipHash-1-3(key, c), b = SipHash-1-3(key, s ^ c),
// c and s ^ c each as 8 little-endian bytes; a then b as 16 hexadecimal digits each,
// leading zeros kept. `token` calls it with its thread's key (then raises the key's
// first word by 1), the counter's value before its rise and `unix_seconds(now)`.
[[nodiscard]] std::string token_from(core_base::siphash::Key key, std::uint64_t counter, std::uint64_t seconds);

// Whole seconds since the Unix epoch; 0 for a time before it.
[[nodiscard]] std::uint64_t unix_seconds(std::chrono::system_clock::time_point t);

// The data of Cmd 0 and 1: written as null.
struct NoData {
    friend bool operator==(const NoData&, const NoData&) = default;
};
[[nodiscard]] core_base::record::Value to_value(const NoData& n);

// One request, ready to be written. T is the command's data record: NoData, or one of
// net_sdcp::control's and net_sdcp::upload's records (anything with a `to_value`).
template <class T>
struct Request {
    std::string id;            // the printer's brand_id
    std::uint32_t cmd = 0;
    T data{};
    std::string request_id;    // the token the answer carries back
    std::string mainboard_id;
    std::uint64_t timestamp = 0;
    printer::Transport transport = printer::Transport::WebSocket;  // "Topic" only for WebSocket
};

// A request to `printer` of command `cmd` with `data`, a fresh token and the time
// `now` (the system clock's time by default).
template <class T>
[[nodiscard]] Request<T> request(const printer::Printer& printer, std::uint32_t cmd, T data,
                                 std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) {
    Request<T> r;
    r.id = printer.brand_id;
    r.cmd = cmd;
    r.data = std::move(data);
    r.request_id = token();
    r.mainboard_id = printer.mainboard_id;
    r.timestamp = unix_seconds(now);
    r.transport = printer.transport;
    return r;
}

// The envelope's text with the data already as a value; see to_json.
[[nodiscard]] std::string write_request(std::string_view id, std::uint32_t cmd, const core_base::record::Value& data,
                                        std::string_view request_id, std::string_view mainboard_id,
                                        std::uint64_t timestamp, printer::Transport transport);

// The compact request text (module comment). Writing cannot fail.
template <class T>
[[nodiscard]] std::string to_json(const Request<T>& r) {
    return write_request(r.id, r.cmd, to_value(r.data), r.request_id, r.mainboard_id, r.timestamp, r.transport);
}

// An answer's payload. `reply` is a table of every key other than "Ack" and
// "ErrorCode", each once, in the order of its first appearance, holding its last
// value; objects at every depth of the reply data are kept the same way.
struct Payload {
    std::optional<std::uint32_t> ack;        // absent or null: none
    std::optional<std::string> error_code;   // the board's error reports carry it
    core_base::record::Value reply = core_base::record::Value::make_table();

    // The answer code, 0 when the board gave none.
    [[nodiscard]] std::uint32_t ack_or_zero() const { return ack.value_or(0); }
    // The reply data's value under `key`, or nullptr.
    [[nodiscard]] const core_base::record::Value* find(std::string_view key) const { return reply.find(key); }
};

// An answer: the token of the request it answers and what it holds.
struct ResponseBody {
    std::optional<std::string> request_id;
    std::optional<Payload> data;
    std::optional<printer::Status> status;          // a status report inside "Data"
    std::optional<printer::Attributes> attributes;  // attributes inside "Data"
};

// One message of the board.
struct Envelope {
    std::string topic;  // its segment "/response/", "/status/", ... names the kind
    std::optional<printer::Status> status;
    std::optional<printer::Attributes> attributes;
    std::optional<ResponseBody> data;
};

// Reads one message of the board. Trailing text, nesting deeper than 128 levels, a
// value of the wrong type and a listed key given twice are errors; nothing is kept
// from a message that fails.
[[nodiscard]] core_base::record::Result<Envelope> read_envelope(std::string_view text);

// Every object at every depth of `v` with each key once, at the place where it first
// appears, holding its last value (as a JSON object read by Python's json module).
// Time O(n log n) in the number of keys of an object.
[[nodiscard]] core_base::record::Value last_values(const core_base::record::Value& v);

}  // namespace net_sdcp::message

namespace core_base::record {

template <>
struct Read<net_sdcp::message::Payload> {
    static Result<net_sdcp::message::Payload> read(const Value& v, Ctx& ctx);
};
template <>
struct Read<net_sdcp::message::ResponseBody> {
    static Result<net_sdcp::message::ResponseBody> read(const Value& v, Ctx& ctx);
};
template <>
struct Read<net_sdcp::message::Envelope> {
    static Result<net_sdcp::message::Envelope> read(const Value& v, Ctx& ctx);
};

}  // namespace core_base::record
