#pragma once
// Handing a sliced file to a network printer, and starting a print already on it: one
// job per request, on a detached thread of its own, reporting over an unbounded
// channel and carrying a shared cancel flag.
//
// An upload job copies a written file to the printer and, when asked to, deletes the
// file afterwards whatever the outcome; a start job tells the printer to print a file
// it already holds. Each job sends any number of transfer reports (SDCP uploads only)
// and then exactly one final message: uploaded, started, cancelled or failed.

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "net_sdcp/upload.hpp"
#include "printer_link/wire.hpp"
#include "quorvel_app/job/channel.hpp"

namespace quorvel_app::network {
class Links;
}

namespace quorvel_app::job::send {

// Send the file at `path`; delete it after the attempt when `remove` is set (the
// path itself is removed, never a link's target).
struct Upload {
    std::filesystem::path path;
    bool remove = false;
};

// Print the file the printer holds under `name`.
struct Start {
    std::string name;
};

using SendAction = std::variant<Upload, Start>;

// What one job is asked to do; the job's thread owns it.
struct SendRequest {
    // The printer's display label when the request was made.
    std::string label;
    // A copy of the saved printer the job talks to.
    printer_link::wire::Wire wire;
    SendAction action;
};

namespace progress {

// The upload finished; `name` is what the printer keeps the file under.
struct Uploaded {
    std::string label;
    std::string name;
    friend bool operator==(const Uploaded&, const Uploaded&) = default;
};
// The printer accepted the start of `name`.
struct Started {
    std::string label;
    std::string name;
    friend bool operator==(const Started&, const Started&) = default;
};
// The job stopped because its cancel flag was raised.
struct Cancelled {
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
};
// Any other failure, with the error's message.
struct Failed {
    std::string text;
    friend bool operator==(const Failed&, const Failed&) = default;
};

}  // namespace progress

// One message from a job's thread: transfer reports, then one final message.
using SendProgress =
    std::variant<net_sdcp::upload::Transfer, progress::Uploaded, progress::Started, progress::Cancelled, progress::Failed>;

// The handle of a running job. Move-only; dropping it raises the cancel flag first,
// so an upload stops at its next cancel check and whatever the thread sends later
// goes nowhere.
struct SendJob {
    // The job's messages.
    job::Receiver<SendProgress> progress;
    // A copy of the request's label, for the panels.
    std::string label;
    // Raised by the user's cancel or by dropping the handle; the thread holds a share.
    std::shared_ptr<std::atomic<bool>> cancel;
    // The last transfer report the poll took: 0 of 0 until the first one.
    net_sdcp::upload::Transfer transfer;
    // The request is a start.
    bool starting = false;
    // The wire addresses an SDCP printer (PrusaLink uploads report no transfer).
    bool sdcp = false;

    // A handle with no thread behind it: its channel is closed already.
    SendJob();
    SendJob(SendJob&&) noexcept = default;
    SendJob& operator=(SendJob&& other) noexcept;
    SendJob(const SendJob&) = delete;
    SendJob& operator=(const SendJob&) = delete;
    ~SendJob();

    // Starts the job's thread with the request and a share of `links`, and returns at
    // once. When the system refuses the thread the channel is closed at once, so the
    // next poll reports the send as stopped without finishing.
    [[nodiscard]] static SendJob spawn(SendRequest request, std::shared_ptr<network::Links> links);

private:
    void raise() const;
};

// The job's thread body: makes the request's one link call, deletes the uploaded file
// when asked to, and sends the transfer reports and the final message to `out`
// (messages the closed receiver refuses are dropped).
// - Upload: `links.upload` with a progress callback that sends each report and a
//   cancel check reading `cancel`; success gives `Uploaded` with the label and the
//   printer's name for the file.
// - Start: `links.start_print`; success gives `Started` with the label and the name.
// - The link layer's "cancelled" error gives `Cancelled`; any other `Failed` with the
//   error's display text.
void run(SendRequest request, network::Links& links, const job::Sender<SendProgress>& out,
         const std::atomic<bool>& cancel);

}  // namespace quorvel_app::job::send
