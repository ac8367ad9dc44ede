/*
 * Reads one printer over and over and hands each reading or error to a sink until the stop
 * callback returns true. The wire decides the cycle: the Prusa and MQTT cycles take one reading
 * and return, while the WebSocket cycle holds its connection and loops by itself. An error ends
 * only the cycle; after a pause of one period, watch starts the next.
 */
#include "printer_link/watch.hpp"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string_view>

#include "net_prusalink/status.hpp"
#include "net_sdcp/control.hpp"
#include "net_sdcp/discover.hpp"

namespace printer_link::watch {

namespace {

using Clock = std::chrono::steady_clock;

// Sleeps for `span` on the monotonic clock; a signal cuts nothing short.
void sleep_for(std::chrono::nanoseconds span) {
    timespec left{};
    // Splits the span because tv_nsec must stay below one second: 1.25 s becomes 1 and 250000000.
    left.tv_sec = static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(span).count());
    left.tv_nsec = static_cast<long>((span - std::chrono::seconds(left.tv_sec)).count());
    // The call returns its error instead of setting errno. On EINTR it writes the unslept rest of
    // this relative sleep into `left`, so the next round goes on from there.
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
    }
}

// An empty Stop counts as one that never asks to stop.
bool asked_to_stop(const Stop& stop) { return stop && stop(); }

constexpr std::chrono::milliseconds REPORT_WAIT{1000};

void prusa_cycle(const net_prusalink::link::Link& link, const Sink& sink, const wire::Timings& timings) {
    auto status = net_prusalink::status::status(link, timings.prusa);
    if (status) {
        sink(state::State::of_prusa(*status));
    } else {
        sink(std::unexpected(error::SendError(std::move(status.error()))));
    }
}

void mqtt_cycle(const net_sdcp::printer::Printer& printer, const Sink& sink, const wire::Timings& timings) {
    auto status = net_sdcp::discover::report(printer.address, REPORT_WAIT, timings.sdcp);
    if (status) {
        sink(state::State::of_board(*status));
    } else {
        sink(std::unexpected(error::SendError(std::move(status.error()))));
    }
}

void websocket_cycle(const net_sdcp::printer::Printer& printer, std::chrono::milliseconds period, const Stop& stop,
                     const Sink& sink, const wire::Timings& timings) {
    auto control = net_sdcp::control::Control::connect(printer, timings.sdcp.connect, timings.sdcp);
    if (!control) {
        sink(std::unexpected(error::SendError(std::move(control.error()))));
        return;
    }
    // Asked once per connection: the camera and the film limit come from the attributes and are
    // added to each reading below.
    auto attributes = control->query_attributes();
    if (!attributes) {
        sink(std::unexpected(error::SendError(std::move(attributes.error()))));
        return;
    }
    const auto& caps = attributes->get().capabilities;
    const bool camera = std::find(caps.begin(), caps.end(), std::string_view("VIDEO_STREAM")) != caps.end();
    std::optional<std::uint32_t> film_lifts_max = attributes->get().release_film_max;
    // A reported maximum of 0 is treated as not known.
    if (film_lifts_max == 0U) film_lifts_max.reset();

    while (!asked_to_stop(stop)) {
        auto status = control->refresh_status();
        if (!status) {
            sink(std::unexpected(error::SendError(std::move(status.error()))));
            // Returning drops the connection; watch opens a new one after its pause.
            return;
        }
        state::State reading = state::State::of_board(status->get());
        reading.film_lifts_max = film_lifts_max;
        reading.camera = camera;
        sink(std::move(reading));
        pause(period, stop);
    }
}

}  // namespace

// Sleeps in slices of at most STOP_SLICE and asks between them, so a stop during a long period is
// heard early. The deadline is fixed once, which keeps the slices from adding up to more than the
// period by drift.
void pause(std::chrono::milliseconds period, const Stop& stop) {
    const auto deadline = Clock::now() + period;
    if (asked_to_stop(stop)) return;
    for (;;) {
        const auto now = Clock::now();
        if (now >= deadline) return;
        sleep_for(std::min<std::chrono::nanoseconds>(deadline - now, STOP_SLICE));
        if (asked_to_stop(stop)) return;
    }
}

void watch(const wire::Wire& wire, std::chrono::milliseconds period, const Stop& stop, const Sink& sink,
           const wire::Timings& timings) {
    if (asked_to_stop(stop)) return;
    for (;;) {
        if (const auto* prusa = std::get_if<wire::Prusa>(&wire)) {
            prusa_cycle(prusa->link, sink, timings);
        } else {
            const auto& printer = std::get<wire::Sdcp>(wire).printer;
            if (printer.transport == net_sdcp::printer::Transport::Mqtt) {
                mqtt_cycle(printer, sink, timings);
            } else {
                websocket_cycle(printer, period, stop, sink, timings);
            }
        }
        // When a stop ended the WebSocket cycle, pause asks first and returns without sleeping.
        pause(period, stop);
        if (asked_to_stop(stop)) return;
    }
}

}  // namespace printer_link::watch
