#pragma once
// The fixed waits of the PrusaLink client in one record.
//
// Every operation that talks to a printer takes a `Timings` as its last parameter,
// defaulted to `Timings{}`, whose values are the printer interface's own: 10 s for an
// ordinary call and 1200 s for an upload, each the whole call (name lookup and
// connecting included, until the answer's body has been read), and 30 s of a stalled
// transfer (less than a byte a second either way) in any call, after which the printer
// is taken to have stopped answering. Tests pass shorter ones.

#include <chrono>

namespace net_prusalink::timings {

// How long a call may go without a byte either way (below a byte a second, taken over
// libcurl's last few seconds; connecting included) before the printer is taken to have
// stopped answering: the transfer fails saying so.
inline constexpr std::chrono::milliseconds STALL{30000};

struct Timings {
    using ms = std::chrono::milliseconds;

    ms call{10000};     // every request but the file upload, whole call
    ms upload{1200000}; // the PUT of a file, whole call
    ms stall{STALL};    // any call, below a byte a second either way (whole seconds)

    friend bool operator==(const Timings&, const Timings&) = default;
};

}  // namespace net_prusalink::timings
