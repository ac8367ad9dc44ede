/*
 * Carries the program's calls to printers, in two forms with the same methods. PrinterLinks hands
 * each call on to the printer_link functions. ScriptedLinks touches no network: it records the
 * call, waits while calls of that kind are held, then answers from what was scripted, or with a
 * network failure when nothing was. Its scripts, records and holds share one mutex, and a single
 * condition variable serves both the held calls and those waiting to see them held. Scripts are
 * not used up, so repeated calls get the same answer until it is replaced.
 */
#include "quorvel_app/network/links.hpp"

#include <system_error>
#include <utility>

#include "core_base/error.hpp"
#include "net_sdcp/error.hpp"
#include "quorvel_app/network.hpp"

namespace quorvel_app::network {

using printer_link::error::SendError;

// ---- The program's links.

printer_link::scan::Found PrinterLinks::scan(std::chrono::milliseconds wait,
                                             std::span<const net_sdcp::printer::Address> saved,
                                             std::span<const net_prusalink::link::Link> links) {
    return printer_link::scan::scan(wait, saved, links);
}

void PrinterLinks::watch(const Wire& wire, std::chrono::milliseconds period, const printer_link::watch::Stop& stop,
                         const printer_link::watch::Sink& sink) {
    printer_link::watch::watch(wire, period, stop, sink);
}

std::expected<std::string, SendError> PrinterLinks::upload(const Wire& wire, const std::filesystem::path& path,
                                                           const printer_link::wire::Progress& progress,
                                                           const printer_link::wire::CancelCheck& cancel) {
    return printer_link::wire::upload(wire, path, progress, cancel);
}

std::expected<void, SendError> PrinterLinks::start_print(const Wire& wire, std::string_view name) {
    return printer_link::wire::start_print(wire, name);
}

std::expected<void, SendError> PrinterLinks::control(const Wire& wire, printer_link::control::Action action) {
    return printer_link::control::control(wire, action);
}

std::expected<std::vector<net_sdcp::task::Task>, SendError> PrinterLinks::history(const Wire& wire,
                                                                                 std::size_t limit) {
    return printer_link::control::history(wire, limit);
}

std::expected<std::optional<std::string>, SendError> PrinterLinks::picture(
    const Wire& wire, const printer_link::state::State& reading, const std::optional<net_sdcp::task::Task>& task) {
    return printer_link::control::picture(wire, reading, task);
}

std::expected<std::optional<std::string>, SendError> PrinterLinks::camera(const Wire& wire, bool on) {
    return printer_link::control::camera(wire, on);
}

// ---- Scripted links.

SendError ScriptedLinks::quiet_failure() {
    // The answer of a call nobody scripted: an unreachable network, so a forgotten script shows up
    // as a failed call and not as a success.
    return SendError(net_sdcp::error::SdcpError(net_sdcp::error::SdcpError::Io{
        core_base::error::IoError(std::make_error_code(std::errc::network_unreachable))}));
}

void ScriptedLinks::script_scan(printer_link::scan::Found found) {
    std::lock_guard lock(mutex_);
    found_ = std::move(found);
}

// `key` has to be spelt as binding_key writes it, for example "prusa:" followed by the host; under
// another spelling the watch delivers no readings. A second script for the same key replaces the
// first.
void ScriptedLinks::script_watch(const std::string& key, std::vector<printer_link::watch::Reading> readings) {
    std::lock_guard lock(mutex_);
    readings_[key] = std::move(readings);
}

void ScriptedLinks::script_upload(std::vector<net_sdcp::upload::Transfer> reports,
                                  std::expected<std::string, SendError> outcome) {
    std::lock_guard lock(mutex_);
    reports_ = std::move(reports);
    uploaded_ = std::move(outcome);
}

void ScriptedLinks::script_start_print(std::expected<void, SendError> outcome) {
    std::lock_guard lock(mutex_);
    started_ = std::move(outcome);
}

void ScriptedLinks::script_control(std::expected<void, SendError> outcome) {
    std::lock_guard lock(mutex_);
    controlled_ = std::move(outcome);
}

void ScriptedLinks::script_history(std::expected<std::vector<net_sdcp::task::Task>, SendError> outcome) {
    std::lock_guard lock(mutex_);
    history_ = std::move(outcome);
}

void ScriptedLinks::script_picture(std::expected<std::optional<std::string>, SendError> outcome) {
    std::lock_guard lock(mutex_);
    picture_ = std::move(outcome);
}

void ScriptedLinks::script_camera(std::expected<std::optional<std::string>, SendError> outcome) {
    std::lock_guard lock(mutex_);
    camera_ = std::move(outcome);
}

// Affects calls that reach their latch from now on; one already past it runs to its end.
void ScriptedLinks::hold(Call call) {
    std::lock_guard lock(mutex_);
    held_.insert(call);
}

void ScriptedLinks::release(Call call) {
    {
        std::lock_guard lock(mutex_);
        held_.erase(call);
    }
    // Notified after the lock is given up, so that a woken call can take the mutex at once.
    changed_.notify_all();
}

// Waits until at least `n` calls of this kind are blocked at the same moment, and returns false if
// that has not happened within `timeout`. Calls already released no longer count.
bool ScriptedLinks::wait_held(Call call, std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        const auto it = blocked_.find(call);
        return it != blocked_.end() && it->second >= n;
    });
}

// Blocks the caller while its kind of call is held. `lock` must hold the mutex; the wait gives it
// up meanwhile, so that release and the script methods can run, and has it again on return.
void ScriptedLinks::latch(Call call, std::unique_lock<std::mutex>& lock) {
    if (!held_.contains(call)) return;
    ++blocked_[call];
    // Wakes wait_held, which waits on the same condition variable for this count to rise.
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_.contains(call); });
    --blocked_[call];
}

std::size_t ScriptedLinks::count(Call call) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& [made, key] : calls_) n += made == call ? 1 : 0;
    return n;
}

std::vector<std::pair<ScriptedLinks::Call, std::string>> ScriptedLinks::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

// The caller must hold the mutex, because count and calls read the same list from other threads.
void ScriptedLinks::note(Call call, std::string key) { calls_.emplace_back(call, std::move(key)); }

printer_link::scan::Found ScriptedLinks::scan(std::chrono::milliseconds /*wait*/,
                                              std::span<const net_sdcp::printer::Address> /*saved*/,
                                              std::span<const net_prusalink::link::Link> /*links*/) {
    std::unique_lock lock(mutex_);
    // Noted before the latch, so a held call is already counted. A scan concerns no single printer
    // and is recorded with an empty key.
    note(Call::Scan, {});
    latch(Call::Scan, lock);
    // Read after the latch: a result scripted while the scan was held is the one it returns. The
    // other calls do the same, apart from upload.
    if (found_) return *found_;
    printer_link::scan::Found nothing;
    nothing.discovery_error = quiet_failure();
    return nothing;
}

void ScriptedLinks::watch(const Wire& wire, std::chrono::milliseconds period, const printer_link::watch::Stop& stop,
                          const printer_link::watch::Sink& sink) {
    const std::string key = binding_key(wire);
    // The readings are copied out and the mutex released before the sink runs, so the sink may
    // itself call these links without a deadlock.
    std::vector<printer_link::watch::Reading> readings;
    {
        std::unique_lock lock(mutex_);
        note(Call::Watch, key);
        latch(Call::Watch, lock);
        if (const auto it = readings_.find(key); it != readings_.end()) readings = it->second;
    }
    for (auto& reading : readings) {
        // Asked before each reading, so nothing more is delivered once the stop is seen.
        if (stop()) return;
        sink(std::move(reading));
    }
    // However long the period, the stop is asked at least every slice.
    const auto slice = period > std::chrono::milliseconds::zero() && period < printer_link::watch::STOP_SLICE
                           ? period
                           : printer_link::watch::STOP_SLICE;
    while (!stop()) printer_link::watch::pause(slice, stop);
}

// Plays the scripted reports, then waits at the latch, then gives the outcome. A held upload has
// therefore already shown all its progress, unless it was cancelled on the way.
std::expected<std::string, SendError> ScriptedLinks::upload(const Wire& wire, const std::filesystem::path& /*path*/,
                                                            const printer_link::wire::Progress& progress,
                                                            const printer_link::wire::CancelCheck& cancel) {
    std::vector<net_sdcp::upload::Transfer> reports;
    std::optional<std::expected<std::string, SendError>> outcome;
    {
        std::lock_guard lock(mutex_);
        note(Call::Upload, binding_key(wire));
        // Reports and outcome are taken together before the latch, so a script set while the
        // upload is held only reaches the next one.
        reports = reports_;
        outcome = uploaded_;
    }
    const auto cancelled = [] {
        return std::unexpected(SendError(net_sdcp::error::SdcpError(net_sdcp::error::SdcpError::Cancelled{})));
    };
    for (const auto& report : reports) {
        if (progress) progress(report);
        // Asked after each report: a cancel raised while the second of five is shown leaves the
        // last three unplayed.
        if (cancel && cancel()) return cancelled();
    }
    {
        std::unique_lock lock(mutex_);
        latch(Call::Upload, lock);
    }
    // Asked once more because the cancel may have been raised while the upload was held; it then
    // wins over the scripted outcome.
    if (cancel && cancel()) return cancelled();
    if (!outcome) return std::unexpected(quiet_failure());
    return *outcome;
}

std::expected<void, SendError> ScriptedLinks::start_print(const Wire& wire, std::string_view /*name*/) {
    std::unique_lock lock(mutex_);
    note(Call::StartPrint, binding_key(wire));
    latch(Call::StartPrint, lock);
    if (!started_) return std::unexpected(quiet_failure());
    return *started_;
}

std::expected<void, SendError> ScriptedLinks::control(const Wire& wire, printer_link::control::Action /*action*/) {
    std::unique_lock lock(mutex_);
    note(Call::Control, binding_key(wire));
    latch(Call::Control, lock);
    if (!controlled_) return std::unexpected(quiet_failure());
    return *controlled_;
}

std::expected<std::vector<net_sdcp::task::Task>, SendError> ScriptedLinks::history(const Wire& wire,
                                                                                  std::size_t limit) {
    std::unique_lock lock(mutex_);
    note(Call::History, binding_key(wire));
    latch(Call::History, lock);
    // Three cases follow: no script gives the quiet failure, a scripted failure is returned as it
    // is, and scripted tasks are cut down to the limit.
    if (!history_) return std::unexpected(quiet_failure());
    if (!history_->has_value()) return *history_;
    // A copy is shortened, so the script stays whole for a later call with a larger limit. Five
    // scripted tasks with a limit of 3 give the first three.
    auto tasks = **history_;
    if (tasks.size() > limit) tasks.resize(limit);
    return tasks;
}

std::expected<std::optional<std::string>, SendError> ScriptedLinks::picture(
    const Wire& wire, const printer_link::state::State& /*reading*/,
    const std::optional<net_sdcp::task::Task>& /*task*/) {
    std::unique_lock lock(mutex_);
    note(Call::Picture, binding_key(wire));
    latch(Call::Picture, lock);
    if (!picture_) return std::unexpected(quiet_failure());
    return *picture_;
}

std::expected<std::optional<std::string>, SendError> ScriptedLinks::camera(const Wire& wire, bool /*on*/) {
    std::unique_lock lock(mutex_);
    note(Call::Camera, binding_key(wire));
    latch(Call::Camera, lock);
    if (!camera_) return std::unexpected(quiet_failure());
    return *camera_;
}

}  // namespace quorvel_app::network
