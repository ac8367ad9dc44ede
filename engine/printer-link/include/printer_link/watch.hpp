#pragma once
// Following one printer until the caller says stop: one reading (a State or a
// SendError) per period, handed to the caller's sink. Failures never end the watch and
// never grow the period; a WebSocket board is connected again one period after a
// failure. `stop` and `sink` are called only from the calling thread; `stop` is asked
// at least every 200 ms while waiting, so it must be cheap. The watch starts no
// thread.

#include <chrono>
#include <expected>
#include <functional>

#include "printer_link/error.hpp"
#include "printer_link/state.hpp"
#include "printer_link/wire.hpp"

namespace printer_link::watch {

// Answers true when the watch (or pause) should end.
using Stop = std::function<bool()>;
// One reading.
using Reading = std::expected<state::State, error::SendError>;
// Receives each reading by value.
using Sink = std::function<void(Reading)>;

// The longest sleep between two questions to `stop`.
inline constexpr std::chrono::milliseconds STOP_SLICE{200};

// Waits `period` on the monotonic clock unless `stop` answers true earlier: asks `stop`
// first, then sleeps in slices of at most STOP_SLICE, asking after each. A period of 0
// (or less) asks `stop` once and returns.
void pause(std::chrono::milliseconds period, const Stop& stop);

// Follows `wire` until `stop` answers true; returns without reading when it does so at
// once. Each cycle ends with pause(period, stop) and then `stop`.
// - Prusa: net_prusalink::status::status, read with State::of_prusa.
// - Sdcp over MQTT: net_sdcp::discover::report(address, 1 s), read with
//   State::of_board.
// - Sdcp over WebSocket: one connection per cycle (timings.sdcp.connect); its
//   attributes give camera ("Capabilities" holds "VIDEO_STREAM") and film_lifts_max
//   ("ReleaseFilmMax" when present and not 0) for every reading of that connection;
//   then refresh_status, reading, pause, until `stop` or a failure; a failure is one
//   reading, then the connection is closed and the cycle ends.
void watch(const wire::Wire& wire, std::chrono::milliseconds period, const Stop& stop, const Sink& sink,
           const wire::Timings& timings = {});

}  // namespace printer_link::watch
