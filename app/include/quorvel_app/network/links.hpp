#pragma once
// How the printer network service reaches printers: the eight printer-link calls it
// makes, behind one interface so that the program uses the real links and tests use
// scripted ones that touch no network (no test ever broadcasts on the machine's own
// interfaces).
//
// Every call blocks its thread like the link layer's own; the service makes them only
// on threads of its own, so an implementation must be safe to call from several
// threads at once. The service holds its links as a shared pointer and copies it into
// each thread, so the links outlive every call in flight.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net_prusalink/link.hpp"
#include "net_sdcp/printer.hpp"
#include "net_sdcp/task.hpp"
#include "printer_link/control.hpp"
#include "printer_link/error.hpp"
#include "printer_link/scan.hpp"
#include "printer_link/state.hpp"
#include "printer_link/watch.hpp"
#include "printer_link/wire.hpp"

namespace quorvel_app::network {

class Links {
public:
    using Wire = printer_link::wire::Wire;
    using SendError = printer_link::error::SendError;

    Links() = default;
    Links(const Links&) = delete;
    Links& operator=(const Links&) = delete;
    virtual ~Links() = default;

    // Broadcast discovery for `wait`, then each saved address, then each link's version.
    [[nodiscard]] virtual printer_link::scan::Found scan(std::chrono::milliseconds wait,
                                                         std::span<const net_sdcp::printer::Address> saved,
                                                         std::span<const net_prusalink::link::Link> links) = 0;
    // One reading per `period` handed to `sink` until `stop` answers true.
    virtual void watch(const Wire& wire, std::chrono::milliseconds period, const printer_link::watch::Stop& stop,
                       const printer_link::watch::Sink& sink) = 0;
    // Sends the file at `path`; gives its name on the printer.
    [[nodiscard]] virtual std::expected<std::string, SendError> upload(const Wire& wire,
                                                                       const std::filesystem::path& path,
                                                                       const printer_link::wire::Progress& progress,
                                                                       const printer_link::wire::CancelCheck& cancel) = 0;
    // Starts printing `name`, a file already on the printer.
    [[nodiscard]] virtual std::expected<void, SendError> start_print(const Wire& wire, std::string_view name) = 0;
    // Pauses, resumes or stops the running print.
    [[nodiscard]] virtual std::expected<void, SendError> control(const Wire& wire,
                                                                 printer_link::control::Action action) = 0;
    // At most `limit` past prints.
    [[nodiscard]] virtual std::expected<std::vector<net_sdcp::task::Task>, SendError> history(const Wire& wire,
                                                                                             std::size_t limit) = 0;
    // The bytes of the current print's picture (no task) or of a past print's; none
    // when there is no picture.
    [[nodiscard]] virtual std::expected<std::optional<std::string>, SendError> picture(
        const Wire& wire, const printer_link::state::State& reading,
        const std::optional<net_sdcp::task::Task>& task) = 0;
    // Turns the camera stream on or off; gives its address when the printer gives one.
    [[nodiscard]] virtual std::expected<std::optional<std::string>, SendError> camera(const Wire& wire,
                                                                                      bool on) = 0;
};

// The program's links: the printer-link calls themselves, with the protocols' own
// waits. A scan broadcasts on every interface.
class PrinterLinks : public Links {
public:
    [[nodiscard]] printer_link::scan::Found scan(std::chrono::milliseconds wait,
                                                 std::span<const net_sdcp::printer::Address> saved,
                                                 std::span<const net_prusalink::link::Link> links) override;
    void watch(const Wire& wire, std::chrono::milliseconds period, const printer_link::watch::Stop& stop,
               const printer_link::watch::Sink& sink) override;
    [[nodiscard]] std::expected<std::string, SendError> upload(const Wire& wire, const std::filesystem::path& path,
                                                               const printer_link::wire::Progress& progress,
                                                               const printer_link::wire::CancelCheck& cancel) override;
    [[nodiscard]] std::expected<void, SendError> start_print(const Wire& wire, std::string_view name) override;
    [[nodiscard]] std::expected<void, SendError> control(const Wire& wire,
                                                         printer_link::control::Action action) override;
    [[nodiscard]] std::expected<std::vector<net_sdcp::task::Task>, SendError> history(const Wire& wire,
                                                                                     std::size_t limit) override;
    [[nodiscard]] std::expected<std::optional<std::string>, SendError> picture(
        const Wire& wire, const printer_link::state::State& reading,
        const std::optional<net_sdcp::task::Task>& task) override;
    [[nodiscard]] std::expected<std::optional<std::string>, SendError> camera(const Wire& wire, bool on) override;
};

// Links for tests: every call answers from a script the test sets and is counted; none
// touches the network. Safe to call from any thread; set the script before the calls
// it is meant for (the setters and the counts take the same lock as the calls).
//
// Unscripted calls answer as a network without printers would: a scan finds nothing
// and gives the discovery failure `quiet_failure()`; a watch reads nothing; every other
// call fails with `quiet_failure()`.
class ScriptedLinks final : public Links {
public:
    enum class Call : std::uint8_t { Scan, Watch, Upload, StartPrint, Control, History, Picture, Camera };

    // A network-unreachable failure of the SDCP client: `is_unreachable` is true.
    [[nodiscard]] static SendError quiet_failure();

    // What the next scans give.
    void script_scan(printer_link::scan::Found found);
    // The readings a watch of the printer with this binding key hands over, one per
    // cycle, before it only waits for its stop.
    void script_watch(const std::string& key, std::vector<printer_link::watch::Reading> readings);
    // The transfer reports an upload makes (the cancel check asked after each), then
    // its outcome.
    void script_upload(std::vector<net_sdcp::upload::Transfer> reports, std::expected<std::string, SendError> outcome);
    void script_start_print(std::expected<void, SendError> outcome);
    void script_control(std::expected<void, SendError> outcome);
    void script_history(std::expected<std::vector<net_sdcp::task::Task>, SendError> outcome);
    void script_picture(std::expected<std::optional<std::string>, SendError> outcome);
    void script_camera(std::expected<std::optional<std::string>, SendError> outcome);

    // Latches: while a kind of call is held, each call of that kind is counted and
    // then blocks until the kind is released (an upload blocks after its reports, so a
    // cancel raised meanwhile is seen). `wait_held` waits up to `timeout` until `n`
    // calls of the kind are blocked; false when they were not.
    void hold(Call call);
    void release(Call call);
    [[nodiscard]] bool wait_held(Call call, std::size_t n, std::chrono::milliseconds timeout) const;

    // How many times a call was made.
    [[nodiscard]] std::size_t count(Call call) const;
    // The binding key of each call's printer, in call order (scans name none).
    [[nodiscard]] std::vector<std::pair<Call, std::string>> calls() const;

    [[nodiscard]] printer_link::scan::Found scan(std::chrono::milliseconds wait,
                                                 std::span<const net_sdcp::printer::Address> saved,
                                                 std::span<const net_prusalink::link::Link> links) override;
    // Hands the scripted readings over (asking `stop` before each), then waits in
    // slices of at most 200 ms until `stop` answers true.
    void watch(const Wire& wire, std::chrono::milliseconds period, const printer_link::watch::Stop& stop,
               const printer_link::watch::Sink& sink) override;
    [[nodiscard]] std::expected<std::string, SendError> upload(const Wire& wire, const std::filesystem::path& path,
                                                               const printer_link::wire::Progress& progress,
                                                               const printer_link::wire::CancelCheck& cancel) override;
    [[nodiscard]] std::expected<void, SendError> start_print(const Wire& wire, std::string_view name) override;
    [[nodiscard]] std::expected<void, SendError> control(const Wire& wire,
                                                         printer_link::control::Action action) override;
    [[nodiscard]] std::expected<std::vector<net_sdcp::task::Task>, SendError> history(const Wire& wire,
                                                                                     std::size_t limit) override;
    [[nodiscard]] std::expected<std::optional<std::string>, SendError> picture(
        const Wire& wire, const printer_link::state::State& reading,
        const std::optional<net_sdcp::task::Task>& task) override;
    [[nodiscard]] std::expected<std::optional<std::string>, SendError> camera(const Wire& wire, bool on) override;

private:
    void note(Call call, std::string key);
    // Blocks while `call` is held; `lock` holds `mutex_`.
    void latch(Call call, std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::set<Call> held_;
    std::map<Call, std::size_t> blocked_;
    std::vector<std::pair<Call, std::string>> calls_;
    std::optional<printer_link::scan::Found> found_;
    std::map<std::string, std::vector<printer_link::watch::Reading>> readings_;
    std::vector<net_sdcp::upload::Transfer> reports_;
    std::optional<std::expected<std::string, SendError>> uploaded_;
    std::optional<std::expected<void, SendError>> started_;
    std::optional<std::expected<void, SendError>> controlled_;
    std::optional<std::expected<std::vector<net_sdcp::task::Task>, SendError>> history_;
    std::optional<std::expected<std::optional<std::string>, SendError>> picture_;
    std::optional<std::expected<std::optional<std::string>, SendError>> camera_;
};

}  // namespace quorvel_app::network
