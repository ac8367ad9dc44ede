#pragma once
// The control connection with one SDCP board, and the data records of the commands
// sent over it.
//
// A `Control` is opened for a saved printer over the link its transport names: a
// WebSocket to the board's port 3030, or our own one-client MQTT broker to which the
// board is invited over UDP. Requests go out with `Link::send`; `Control::pump` reads
// what the board sends, keeps the latest status and attributes, hands the answer of an
// awaited request to the operation waiting for it and logs the board's error reports
// (target "net_sdcp::control"). The board commands built on it (status, attributes,
// start a print, history, camera) are declared here and written in task.cpp.
//
// A `Control` has no thread and no lock: the broker runs inside `connect` and `pump`
// on the caller's thread, and every wait is a deadline on the monotonic clock. It
// stays usable after a time-out; after `BoardClosed` or a `Socket` failure every
// later receive fails again and the caller drops it. Dropping it closes the board's
// stream at once, sending nothing. Everything the board sends is bounded before it is
// kept: a WebSocket message by websocket::MAX_MESSAGE, an MQTT packet by
// mqtt::MAX_BODY.
//
// Command data records and their JSON forms (the "Data" of a request body, see
// net_sdcp::message::Request):
//   Empty         {}                                      Cmd 129, 130, 131, 320
//   StartPrint    {"Filename":"x.ctb","StartLayer":0}     Cmd 128
//   TaskIds       {"Id":["a","b"]}                        Cmd 321
//   VideoSwitch   {"Enable":1} or {"Enable":0}            Cmd 386 (a number, never a boolean)
//   ReportPeriod  {"TimePeriod":5000}                     Cmd 512
//
// Each `to_value` gives the keys in this order; writing cannot fail.


#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core_base/record.hpp"
#include "net_sdcp/error.hpp"
#include "net_sdcp/mqtt.hpp"
#include "net_sdcp/printer.hpp"
#include "net_sdcp/task.hpp"
#include "net_sdcp/timings.hpp"
#include "net_sdcp/websocket.hpp"

namespace net_sdcp::control {

// The command numbers the control connection sends.
namespace cmd {
inline constexpr std::uint32_t STATUS = 0;
inline constexpr std::uint32_t ATTRIBUTES = 1;
inline constexpr std::uint32_t START_PRINT = 128;
inline constexpr std::uint32_t PAUSE = 129;
inline constexpr std::uint32_t STOP = 130;
inline constexpr std::uint32_t RESUME = 131;
inline constexpr std::uint32_t FETCH = 256;
inline constexpr std::uint32_t HISTORY = 320;
inline constexpr std::uint32_t TASKS = 321;
inline constexpr std::uint32_t VIDEO = 386;
inline constexpr std::uint32_t REPORT_PERIOD = 512;
}  // namespace cmd

// No data, written as an empty object.
struct Empty {
    friend bool operator==(const Empty&, const Empty&) = default;
};

// Start printing a file already stored on the board.
struct StartPrint {
    std::string filename;
    std::uint32_t start_layer = 0;
    friend bool operator==(const StartPrint&, const StartPrint&) = default;
};

// The past prints to describe, in the order given (an empty list is still sent).
struct TaskIds {
    std::vector<std::string> ids;
    friend bool operator==(const TaskIds&, const TaskIds&) = default;
};

// Switch the camera stream on or off.
struct VideoSwitch {
    bool enable = false;
    friend bool operator==(const VideoSwitch&, const VideoSwitch&) = default;
};

// The period of the board's status reports in milliseconds.
struct ReportPeriod {
    std::uint32_t time_period = 5000;
    friend bool operator==(const ReportPeriod&, const ReportPeriod&) = default;
};

[[nodiscard]] core_base::record::Value to_value(const Empty& e);
[[nodiscard]] core_base::record::Value to_value(const StartPrint& s);
[[nodiscard]] core_base::record::Value to_value(const TaskIds& t);
[[nodiscard]] core_base::record::Value to_value(const VideoSwitch& v);
[[nodiscard]] core_base::record::Value to_value(const ReportPeriod& r);

// Fixed values of the control connection.
inline constexpr std::uint16_t WEBSOCKET_PORT = 3030;
inline constexpr std::uint16_t INVITATION_PORT = 3000;

}  // namespace net_sdcp::control

namespace net_sdcp::message {

// One board message as the pump sees it (`Control::take`).
namespace incoming {
// An answer: the token it carries (empty when none), its "Ack" and its reply data (the
// inner "Data" without "Ack" and "ErrorCode"; an empty table when absent).
struct Response {
    std::string request_id;
    std::optional<std::uint32_t> ack;
    core_base::record::Value data = core_base::record::Value::make_table();
};
struct Status {
    printer::Status status;
};
struct Attributes {
    printer::Attributes attributes;
};
// The board's error report: its "ErrorCode".
struct Error {
    std::string code;
};
// Anything the control connection does not use.
struct Other {};
}  // namespace incoming

using Incoming = std::variant<incoming::Response, incoming::Status, incoming::Attributes, incoming::Error,
                              incoming::Other>;

}  // namespace net_sdcp::message

namespace net_sdcp::control {

// The road to the board: a WebSocket, or our broker with the board's request topic.
class Link {
public:
    struct WebSocket {
        websocket::Client client;
    };
    struct Mqtt {
        mqtt::Broker broker;
        std::string topic;  // "/sdcp/request/{mainboard_id}", with its leading slash
    };

    explicit Link(WebSocket w) : road(std::move(w)) {}
    explicit Link(Mqtt m) : road(std::move(m)) {}

    // Sends one request text.
    // - WebSocket: one text message, written at once; a closed connection or a failed
    //   write gives Socket.
    // - Mqtt: one PUBLISH (type 3, flags 0: QoS 0, no retain, no packet identifier)
    //   whose body is the topic's length as 16 bits big-endian (at most 65535), the
    //   topic's bytes (cut after 65535), then the text; a failed write gives Io.
    [[nodiscard]] std::expected<void, error::SdcpError> send(std::string_view text);

    std::variant<WebSocket, Mqtt> road;
};

class Control {
public:
    using Clock = std::chrono::steady_clock;

    // Opens the control connection to `printer` (copied into the Control). `timeout`,
    // greater than zero, bounds each stage (callers pass timings.connect, 5 s, or
    // timings.connect_upload, 10 s, for an upload over MQTT); `timings` is kept for
    // the waits of the board commands and of the MQTT broker.
    //
    // WebSocket: a TCP connection to the printer's address at port 3030 (time-out
    // `timeout`), `timeout` as the stream's read time-out, then the client handshake
    // for "ws://{address}:3030/websocket" ("[v6]:3030" for IPv6). Nothing is sent after
    // it: status and attributes keep their defaults. Errors: Io when the connection
    // cannot be made; Socket when the handshake fails; TimedOut "the control
    // handshake" when it gets no answer within `timeout`.
    //
    // Mqtt: a non-blocking TCP listener on 0.0.0.0 at a port of the system's choice and
    // a UDP socket; the invitation "M66666 {port}" goes once to the printer's address
    // at UDP port 3000. Connections are accepted until the deadline (`timeout`),
    // polling every timings.accept_poll; a connection from any address other than the
    // printer's is closed at once (debug log "refusing a connection from another
    // address" with `from`) and accepting goes on. The listener is closed right after
    // the board's connection, which gets a read time-out of timings.mqtt_read and
    // no-delay. Then the broker runs until the board has subscribed to
    // "/sdcp/request/{mainboard_id}" (a second `timeout`), its client identifier is
    // checked, and Cmd 0, Cmd 1 and Cmd 512 {"TimePeriod":5000} are sent, each
    // awaited for timings.answer before the next (their Acks are not looked at).
    // Errors: Io for a socket that cannot be opened, configured or sent on;
    // TimedOut "the board's connection to our broker" with no connection in time;
    // TimedOut "the board subscribing to its own topic" when the subscription does
    // not come, or the board leaves first; BadPacket for a malformed packet meanwhile;
    // WrongBoard when the identifier is not the printer's mainboard_id; TimedOut
    // "the printer's reply" (seconds of timings.answer) for an opening request. Every
    // socket opened is closed on every failure.
    [[nodiscard]] static std::expected<Control, error::SdcpError> connect(
        const net_sdcp::printer::Printer& printer, std::chrono::milliseconds timeout,
        const net_sdcp::timings::Timings& timings = {});

    // A connection over a link already open: reply absent, status and attributes at
    // their defaults, fresh_status false. `connect` ends with it; tests build one over
    // a socket pair.
    Control(net_sdcp::printer::Printer printer, Link link, net_sdcp::timings::Timings timings = {});

    // Reads what the board sends until the answer with `request_id` arrives (its reply
    // data replaces `reply`; gives its Ack, 0 when it has none) or, when a receive
    // brings nothing, `deadline` has passed (gives none). Without a `request_id` it
    // also gives none once `deadline` has passed after a message, so a deadline
    // already past gives at most one message. Status reports replace `status` and set
    // `fresh_status`; attributes replace `attributes`; error reports are logged as
    // warnings ("the printer reported an error", `printer`, `code`); answers to other
    // requests and anything else are dropped; a text that does not read is logged at
    // debug level ("ignoring a report from the printer", `error`) and skipped.
    //
    // Over WebSocket a receive waits for bytes only until `deadline` (a silent board
    // makes the pump return at its deadline; a frame half received stays buffered for
    // the next call); over MQTT the pump may return about timings.mqtt_read after it.
    // Errors: Mqtt: BoardClosed when the board has closed or sent
    // DISCONNECT, Io, BadPacket; WebSocket: Socket for any failure other than a
    // receive time-out (a closed connection included).
    [[nodiscard]] std::expected<std::optional<std::uint32_t>, error::SdcpError> pump(
        std::optional<std::string_view> request_id, Clock::time_point deadline);

    // Decodes one message text, with the MQTT topic it arrived on (none over
    // WebSocket, where the envelope's "Topic" decides). The first of "/status/",
    // "/attributes/", "/response/", "/error/" (tested in this order) that the topic
    // contains decides the kind; a status or attributes report is taken at the
    // envelope's level or else inside its "Data". A text that does not decode is
    // logged at debug level and gives Other.
    [[nodiscard]] static message::Incoming take(std::optional<std::string_view> topic, std::string_view text);

    // ---- Board commands (task.cpp). Each sends with Link::send, then waits with
    // `pump`; an answer is awaited for timings.answer (TimedOut "the printer's reply"),
    // and an answer without "Ack" counts as Ack 0.

    // Sends `cmd` with data null; gives the board's Ack, whatever it is (Cmd 0 and 1).
    [[nodiscard]] std::expected<std::uint32_t, error::SdcpError> request(std::uint32_t cmd);

    // Sends `cmd` with data {}; Ack 0 gives the reply data (taken out of `reply`, an
    // empty table when none), any other Ack CommandRefused {what, ack, "no reason
    // given"}. `what` is a fixed text ("pause", "list its prints", ...).
    [[nodiscard]] std::expected<core_base::record::Value, error::SdcpError> ask(std::uint32_t cmd,
                                                                                std::string_view what);

    // Asks for a status report (Cmd 0) and gives the stored status once a fresh one has
    // arrived, pumping in slices of timings.refresh_slice; TimedOut "the printer's
    // status" after timings.status. A report that arrived before the pump failed (the
    // board sent it, then closed) is still given.
    [[nodiscard]] std::expected<std::reference_wrapper<const net_sdcp::printer::Status>, error::SdcpError>
    refresh_status();

    // Asks for the attributes (Cmd 1); when none with a machine name are held yet,
    // pumps once for timings.attributes. Gives the stored attributes, possibly still
    // empty (never an error for their absence).
    [[nodiscard]] std::expected<std::reference_wrapper<const net_sdcp::printer::Attributes>, error::SdcpError>
    query_attributes();

    // Starts printing `filename`, already on the board, from `start_layer`. While the
    // board receives or checks a file (activity 2, or print status 10) it pumps for
    // timings.busy_pause and refreshes, up to timings.busy (TimedOut "the printer
    // checking the file"); Ack 1 while not printing is retried the same way with a new
    // token. Ack 0 succeeds; any other Ack, and Ack 1 while printing, gives
    // PrintRefused with the reason of the Ack. The deadline is looked at only before
    // each pause.
    [[nodiscard]] std::expected<void, error::SdcpError> start_print(std::string_view filename,
                                                                    std::uint32_t start_layer);

    // The board's past print ids in its order (Cmd 320, "HistoryData"). A missing list
    // gives BadPacket "an answer without the list it was asked for"; anything but an
    // array of strings Malformed; a refusal CommandRefused "list its prints".
    [[nodiscard]] std::expected<std::vector<std::string>, error::SdcpError> history();

    // The records of the past prints `ids` (Cmd 321 {"Id": ids}, all of them, an empty
    // list included), in the board's order ("HistoryDetailList"). Refusal:
    // CommandRefused "describe its prints"; errors of the list as for `history`.
    [[nodiscard]] std::expected<std::vector<task::Task>, error::SdcpError> tasks(std::span<const std::string> ids);

    // Switches the camera stream (Cmd 386 {"Enable":1|0}). Switching on gives the
    // "VideoUrl" when the board gives it as a string; otherwise none. Refusal:
    // CommandRefused "stream its camera" (Ack 1 "it is already streaming to as many
    // viewers as it allows", Ack 2 "it has no camera").
    [[nodiscard]] std::expected<std::optional<std::string>, error::SdcpError> video(bool on);

    // The data of the last matched answer; absent at first.
    std::optional<core_base::record::Value> reply;
    // The saved printer the connection was opened for.
    net_sdcp::printer::Printer printer;
    // The latest reports; the records' defaults until the first.
    net_sdcp::printer::Status status;
    net_sdcp::printer::Attributes attributes;
    Link link;
    // Set each time a status report is stored; cleared only by its readers.
    bool fresh_status = false;
    // The waits this connection was opened with.
    net_sdcp::timings::Timings timings;

private:
    // One exchange: send `cmd` with `data`, await its answer for timings.answer.
    std::expected<std::uint32_t, error::SdcpError> exchange(std::uint32_t cmd, const core_base::record::Value& data);
};

// The board's activity in a status report: the last non-zero number of its
// CurrentStatus, 0 when all are 0, none when the list is empty. 1 is printing, 2
// receiving a file.
[[nodiscard]] std::optional<std::uint32_t> activity(const net_sdcp::printer::Status& status);

}  // namespace net_sdcp::control
