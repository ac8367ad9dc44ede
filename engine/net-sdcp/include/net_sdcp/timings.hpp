#pragma once
// Every fixed wait of the SDCP client in one record: discovery, the control connection
// and its broker, the board commands, the upload and the local file server.
//
// Each operation that waits takes a `Timings` as its last parameter, defaulted to
// `Timings{}`, whose values are the protocol's own; a control connection keeps the
// record it was connected with. Tests pass shorter values. Error messages name waits
// in whole seconds (`whole_seconds`), so a test that checks a message text uses whole
// seconds.
//
// Waits that the caller chooses each time (how long discovery listens) are parameters
// of their operations, not fields here.

#include <chrono>
#include <cstdint>

namespace net_sdcp::timings {

// How long an upload may go without progress before the board is taken to have stopped
// answering: a chunk call without a byte either way (below a byte a second, connecting
// included), or a fetch whose reported offset does not move.
inline constexpr std::chrono::milliseconds STALL{30000};

struct Timings {
    using ms = std::chrono::milliseconds;

    // Board commands and the control connection.
    ms answer{8000};          // the reply to any request or command (also the upload's fetch command)
    ms status{8000};          // a status refresh: the board's status report after Cmd 0
    ms attributes{1000};      // the one wait for the attributes report after Cmd 1
    ms refresh_slice{200};    // pumping slice while a refresh or a command waits
    ms busy{60000};           // starting a print while the board checks the file
    ms busy_pause{2000};      // pause between tries while the board is busy
    ms connect{5000};         // connect time-out of the link layer's operations and the watch
    ms connect_upload{10000}; // connect time-out of an upload to a board on the MQTT transport
    ms accept_poll{100};      // the broker's poll of its non-blocking listening socket
    ms mqtt_read{100};        // receive time-out of one read on the broker's stream

    // Discovery.
    ms discovery_slice{200};  // receive time-out of the UDP socket: one listening slice

    // Upload.
    ms fetch_slice{500};      // pumping slice while a board fetches the file
    ms stall{STALL};          // longest time without a change of the reported offset, and of a
                              // chunk call crawling below a byte a second (whole seconds)
    ms http_call{60000};      // one HTTP call of the chunked upload, whole call
    ms picture{10000};        // fetching a task picture, whole call

    // Local file server.
    ms serve_poll{100};       // pause when no connection is waiting
    ms serve_receive{10000};  // receive time-out of an accepted connection
    ms serve_send{60000};     // send time-out of an accepted connection

    friend bool operator==(const Timings&, const Timings&) = default;
};

// The whole seconds of a wait, rounded down, as messages name them (1500 ms gives 1,
// 800 ms gives 0; a negative wait gives 0).
[[nodiscard]] constexpr std::uint64_t whole_seconds(std::chrono::milliseconds wait) {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
    return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

}  // namespace net_sdcp::timings
