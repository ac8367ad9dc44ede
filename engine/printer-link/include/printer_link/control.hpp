#pragma once
// Steering one printer whichever protocol it speaks: pause, resume and stop the
// running print, switch the camera stream, list recent prints and fetch the picture of
// the current or a past print.
//
// Every operation blocks the calling thread and keeps no state. Each SDCP operation
// opens its own control connection (timings.sdcp.connect, 5 s) and closes it before it
// returns (`picture` closes it before fetching). PrusaLink operations make their own
// sessions; `camera` and `history` on PrusaLink touch no network.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net_sdcp/task.hpp"
#include "printer_link/error.hpp"
#include "printer_link/state.hpp"
#include "printer_link/wire.hpp"

namespace printer_link::control {

enum class Action { Pause, Resume, Stop };

// The SDCP command of an action: 129, 131, 130.
[[nodiscard]] std::uint32_t command(Action action);
// The subject Control::ask names in a refusal: "pause", "resume", "stop".
[[nodiscard]] std::string_view subject(Action action);

// - Sdcp: Control::ask with the action's command and subject, data {}; the answer's
//   data is dropped. Sent whatever the board is doing; its answer decides.
// - Prusa: the current job (net_prusalink::job::job); none gives Idle {link's host}
//   ("10.0.0.5 is not printing anything"); otherwise job pause, resume or stop by id.
[[nodiscard]] std::expected<void, error::SendError> control(const wire::Wire& wire, Action action,
                                                            const wire::Timings& timings = {});

// Switches the camera stream; gives the stream address when the board gives one.
// - Sdcp: Control::video(on).
// - Prusa: none, at once.
[[nodiscard]] std::expected<std::optional<std::string>, error::SendError> camera(const wire::Wire& wire, bool on,
                                                                                 const wire::Timings& timings = {});

// The board's past prints, at most `limit`, in the board's order.
// - Sdcp: Control::history; the first `limit` ids; none left gives an empty list
//   without a second request; otherwise Control::tasks of those ids.
// - Prusa: an empty list, at once.
[[nodiscard]] std::expected<std::vector<net_sdcp::task::Task>, error::SendError> history(
    const wire::Wire& wire, std::size_t limit, const wire::Timings& timings = {});

// The picture's bytes as the printer sends them, or none.
// - Sdcp with `task`: its Thumbnail; empty gives none; else net_sdcp::task::picture.
// - Sdcp without `task`: `reading.job_id`; none gives none without a connection; else
//   Control::tasks of that id, the first task's Thumbnail (no task or an empty text
//   gives none), the connection closed, then net_sdcp::task::picture.
// - Prusa: net_prusalink::job::job; no job or no thumbnail gives none; else
//   net_prusalink::job::picture of that path.
[[nodiscard]] std::expected<std::optional<std::string>, error::SendError> picture(
    const wire::Wire& wire, const state::State& reading, const std::optional<net_sdcp::task::Task>& task,
    const wire::Timings& timings = {});

}  // namespace printer_link::control
