#pragma once
// Which printer a link operation addresses (`Wire`), and the operations that read and
// feed one printer whichever protocol it speaks: one state reading (`state`), sending a
// sliced file (`upload`) and starting it (`start_print`). The usual send is `upload`,
// then `start_print` with the name the upload gave.
//
// Every operation blocks the calling thread until it is done and keeps no state: each
// SDCP operation opens its own control connection (time-out `timings.sdcp.connect`,
// 5 s) and closes it before it returns; each PrusaLink operation makes its own HTTP
// sessions. The progress callback and the cancel check run on the calling thread.
// Failures of the SDCP client come back as SendError holding the SdcpError, those of
// the PrusaLink client as SendError holding the PrusaLinkError.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "net_prusalink/link.hpp"
#include "net_prusalink/timings.hpp"
#include "net_sdcp/printer.hpp"
#include "net_sdcp/timings.hpp"
#include "net_sdcp/upload.hpp"
#include "printer_link/error.hpp"
#include "printer_link/state.hpp"

namespace printer_link::wire {

// An SDCP board; its transport says WebSocket or our MQTT broker.
struct Sdcp {
    net_sdcp::printer::Printer printer;
    friend bool operator==(const Sdcp&, const Sdcp&) = default;
};

// A printer with the PrusaLink HTTP interface.
struct Prusa {
    net_prusalink::link::Link link;
    friend bool operator==(const Prusa&, const Prusa&) = default;
};

using Wire = std::variant<Sdcp, Prusa>;

// The waits of both clients; the defaults are the protocols' own. Tests pass shorter.
struct Timings {
    net_sdcp::timings::Timings sdcp{};
    net_prusalink::timings::Timings prusa{};
};

// Hears each upload report on the uploading thread (SDCP only). May be empty.
using Progress = std::function<void(net_sdcp::upload::Transfer)>;
// Answers true when the caller wants the transfer to stop. May be empty (never stops).
using CancelCheck = std::function<bool()>;

// The printer's own name (SDCP) or the link's host (PrusaLink).
[[nodiscard]] std::string name(const Wire& wire);

// One reading, asked once, never retried.
// - Sdcp: Control::connect (timings.sdcp.connect), Control::refresh_status, then
//   State::of_board of the report (film_lifts_max none, camera false); the connection
//   is closed on every return.
// - Prusa: net_prusalink::status::status, then State::of_prusa.
[[nodiscard]] std::expected<state::State, error::SendError> state(const Wire& wire, const Timings& timings = {});

// Sends the local file at `path` and gives its name on the printer.
// - Prusa: net_prusalink::upload::upload with the cancel check (asked before the PUT
//   and about once a second while it runs); `progress` is not called.
// - Sdcp: `upload_sdcp`.
[[nodiscard]] std::expected<std::string, error::SendError> upload(const Wire& wire, const std::filesystem::path& path,
                                                                  const Progress& progress, const CancelCheck& cancel,
                                                                  const Timings& timings = {});

// The SDCP road of `upload`.
// 1. WebSocket boards only: the file's extension (net_sdcp::upload::extension of the
//    remote name; "" when none); a control connection (timings.sdcp.connect) asked for
//    its attributes; when their "SupportFileType" list is not empty and refuses the
//    extension, UnsupportedFileType {printer's name, extension, list joined by ", "}
//    ("Lab prints ctb, goo files, not .pwmx") and nothing is sent. The connection is
//    closed before the transfer. MQTT boards skip this step.
// 2. net_sdcp::upload::upload with a callback that hands each Transfer to `progress`
//    first, then asks `cancel`: true ends the upload as Cancelled. `cancel` is also
//    the upload's stop check, asked about once a second while a chunk is on its way,
//    so a cancel check true from the start ends the upload inside its first chunk,
//    with nothing reported.
[[nodiscard]] std::expected<std::string, error::SendError> upload_sdcp(const net_sdcp::printer::Printer& printer,
                                                                       const std::filesystem::path& path,
                                                                       const Progress& progress,
                                                                       const CancelCheck& cancel,
                                                                       const Timings& timings = {});

// Starts printing `name`, a file already on the printer.
// - Sdcp: a control connection (timings.sdcp.connect), Control::start_print(name, 0).
// - Prusa: net_prusalink::upload::start_print.
[[nodiscard]] std::expected<void, error::SendError> start_print(const Wire& wire, std::string_view name,
                                                                const Timings& timings = {});

}  // namespace printer_link::wire
