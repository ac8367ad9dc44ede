/*
 * Steers a printer by asking the Wire which protocol it holds and then taking one of two roads. On
 * the SDCP road a local Control made by `open` serves a single call, so leaving its scope ends the
 * connection on success and failure alike. On the PrusaLink road free functions take the link with
 * `timings.prusa`. A failed step returns at once, so the requests after it are not sent, and the
 * client's error is moved into a SendError that keeps its type for `get<>()`.
 */
#include "printer_link/control.hpp"

#include <algorithm>

#include "net_prusalink/job.hpp"
#include "net_sdcp/control.hpp"

namespace printer_link::control {

namespace {

using net_sdcp::control::Control;

// The connection belongs to the Control handed back, so the caller's local variable decides how
// long it stays open.
std::expected<Control, error::SendError> open(const net_sdcp::printer::Printer& printer,
                                              const wire::Timings& timings) {
    auto control = Control::connect(printer, timings.sdcp.connect, timings.sdcp);
    if (!control) return std::unexpected(std::move(control.error()));
    return std::move(*control);
}

}  // namespace

std::uint32_t command(Action action) {
    switch (action) {
        case Action::Pause: return net_sdcp::control::cmd::PAUSE;
        case Action::Resume: return net_sdcp::control::cmd::RESUME;
        case Action::Stop: break;
    }
    // Stop leaves the switch to reach this return, which gives the function a value on every path.
    return net_sdcp::control::cmd::STOP;
}

// Must keep the same mapping as `command`: `control` passes both to one ask, and a mismatch would
// make a refusal name the wrong action.
std::string_view subject(Action action) {
    switch (action) {
        case Action::Pause: return "pause";
        case Action::Resume: return "resume";
        case Action::Stop: break;
    }
    return "stop";
}

std::expected<void, error::SendError> control(const wire::Wire& wire, Action action, const wire::Timings& timings) {
    if (const auto* s = std::get_if<wire::Sdcp>(&wire)) {
        auto control = open(s->printer, timings);
        if (!control) return std::unexpected(std::move(control.error()));
        auto answered = control->ask(command(action), subject(action));
        if (!answered) return std::unexpected(std::move(answered.error()));
        return {};
    }
    const auto& link = std::get<wire::Prusa>(wire).link;
    auto job = net_prusalink::job::job(link, timings.prusa);
    if (!job) return std::unexpected(std::move(job.error()));
    // Two layers are tested in turn: the outer result says whether the request worked, the inner
    // optional whether there is a job. Reading the id below relies on both tests.
    if (!*job) return std::unexpected(error::SendError::Idle{link.host});
    const std::uint64_t id = (*job)->id;
    // Starts out holding success and is overwritten by each case. An Action added without a case
    // here would therefore report success with no request sent.
    std::expected<void, net_prusalink::error::PrusaLinkError> done;
    switch (action) {
        case Action::Pause: done = net_prusalink::job::pause(link, id, timings.prusa); break;
        case Action::Resume: done = net_prusalink::job::resume(link, id, timings.prusa); break;
        case Action::Stop: done = net_prusalink::job::stop(link, id, timings.prusa); break;
    }
    if (!done) return std::unexpected(std::move(done.error()));
    return {};
}

std::expected<std::optional<std::string>, error::SendError> camera(const wire::Wire& wire, bool on,
                                                                   const wire::Timings& timings) {
    const auto* s = std::get_if<wire::Sdcp>(&wire);
    // An empty address is a success here, for switching on and off alike, so callers cannot read
    // it as a failure.
    if (s == nullptr) return std::optional<std::string>{};
    auto control = open(s->printer, timings);
    if (!control) return std::unexpected(std::move(control.error()));
    auto url = control->video(on);
    if (!url) return std::unexpected(std::move(url.error()));
    return std::move(*url);
}

std::expected<std::vector<net_sdcp::task::Task>, error::SendError> history(const wire::Wire& wire,
                                                                           std::size_t limit,
                                                                           const wire::Timings& timings) {
    const auto* s = std::get_if<wire::Sdcp>(&wire);
    if (s == nullptr) return std::vector<net_sdcp::task::Task>{};
    auto control = open(s->printer, timings);
    if (!control) return std::unexpected(std::move(control.error()));
    auto ids = control->history();
    if (!ids) return std::unexpected(std::move(ids.error()));
    // Trimming comes before the second request, so details are asked only for ids that will be
    // returned. With 10 ids and a limit of 3 the first 3 stay; with 2 ids nothing changes.
    if (ids->size() > limit) ids->resize(limit);
    // Tested after the trim, so it covers both a board without past prints and a limit of 0.
    if (ids->empty()) return std::vector<net_sdcp::task::Task>{};
    auto tasks = control->tasks(*ids);
    if (!tasks) return std::unexpected(std::move(tasks.error()));
    return std::move(*tasks);
}

std::expected<std::optional<std::string>, error::SendError> picture(const wire::Wire& wire,
                                                                    const state::State& reading,
                                                                    const std::optional<net_sdcp::task::Task>& task,
                                                                    const wire::Timings& timings) {
    if (const auto* prusa = std::get_if<wire::Prusa>(&wire)) {
        auto job = net_prusalink::job::job(prusa->link, timings.prusa);
        if (!job) return std::unexpected(std::move(job.error()));
        // The order matters: each test guards the dereference in the next one, from job to file to
        // thumbnail.
        if (!*job || !(*job)->file || !(*job)->file->refs.thumbnail) return std::optional<std::string>{};
        auto bytes = net_prusalink::job::picture(prusa->link, *(*job)->file->refs.thumbnail, timings.prusa);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        return std::optional<std::string>(std::move(*bytes));
    }
    const auto& printer = std::get<wire::Sdcp>(wire).printer;
    // Declared outside the branch below so that the text outlives the Control it may come from.
    std::string thumbnail;
    if (task) {
        // A given task wins over the reading, whose job id is then not looked at.
        thumbnail = task->thumbnail;
    } else {
        if (!reading.job_id) return std::optional<std::string>{};
        auto control = open(printer, timings);
        if (!control) return std::unexpected(std::move(control.error()));
        const std::vector<std::string> ids{*reading.job_id};
        auto tasks = control->tasks(ids);
        if (!tasks) return std::unexpected(std::move(tasks.error()));
        if (!tasks->empty()) thumbnail = tasks->front().thumbnail;
        // The connection closes here, before the picture is fetched.
    }
    // One test serves three cases: a given task with an empty thumbnail, a board that returned no
    // task for the id, and a returned task whose thumbnail is empty.
    if (thumbnail.empty()) return std::optional<std::string>{};
    auto bytes = net_sdcp::task::picture(printer, thumbnail, timings.sdcp);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return std::optional<std::string>(std::move(*bytes));
}

}  // namespace printer_link::control
