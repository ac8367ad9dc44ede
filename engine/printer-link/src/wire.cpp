/*
 * Gives both kinds of printer the same calls for name, state, upload and starting a print. Each
 * call looks at which alternative the wire holds, goes through that client and turns its error
 * into a SendError. For an Sdcp wire, state and start_print open a control connection that lasts
 * just for the call. An upload to a WebSocket board first compares the file's extension with the
 * types the board lists, over a connection of its own.
 */
#include "printer_link/wire.hpp"

#include <string>
#include <vector>

#include "net_prusalink/status.hpp"
#include "net_prusalink/upload.hpp"
#include "net_sdcp/control.hpp"
#include "net_sdcp/upload.hpp"

namespace printer_link::wire {

namespace {

using net_sdcp::control::Control;
using net_sdcp::error::SdcpError;

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        // Puts the separator before each item but the first: "ctb" and "goo" become "ctb, goo".
        if (!out.empty()) out += ", ";
        out += item;
    }
    return out;
}

// The WebSocket board's file-type check; nothing when the file may go.
std::expected<void, SdcpError> check_file_type(const net_sdcp::printer::Printer& printer,
                                               const std::filesystem::path& path, const Timings& timings) {
    // Takes the extension from the remote name, the one the board will see, not from the local
    // path. A name without one is checked as an empty extension.
    const std::string extension = net_sdcp::upload::extension(net_sdcp::upload::remote_name(path)).value_or("");
    auto control = Control::connect(printer, timings.sdcp.connect, timings.sdcp);
    if (!control) return std::unexpected(std::move(control.error()));
    auto attributes = control->query_attributes();
    if (!attributes) return std::unexpected(std::move(attributes.error()));
    const net_sdcp::printer::Attributes& a = attributes->get();
    // A board that lists no types has nothing to check against, so the file may go.
    if (!a.support_file_type.empty() && !a.accepts(extension)) {
        return std::unexpected(SdcpError::UnsupportedFileType{
            .printer = printer.name, .extension = extension, .supported = joined(a.support_file_type)});
    }
    return {};
}

}  // namespace

std::string name(const Wire& wire) {
    if (const auto* s = std::get_if<Sdcp>(&wire)) return s->printer.name;
    // Relies on the wire having just two alternatives; with a third, std::get would throw here.
    return std::get<Prusa>(wire).link.host;
}

std::expected<state::State, error::SendError> state(const Wire& wire, const Timings& timings) {
    if (const auto* s = std::get_if<Sdcp>(&wire)) {
        auto control = Control::connect(s->printer, timings.sdcp.connect, timings.sdcp);
        if (!control) return std::unexpected(std::move(control.error()));
        auto status = control->refresh_status();
        if (!status) return std::unexpected(std::move(status.error()));
        // The State is built as a value of its own while the control connection is still open, so
        // nothing in it refers to the connection afterwards.
        return state::State::of_board(status->get());
    }
    auto status = net_prusalink::status::status(std::get<Prusa>(wire).link, timings.prusa);
    if (!status) return std::unexpected(std::move(status.error()));
    return state::State::of_prusa(*status);
}

std::expected<std::string, error::SendError> upload(const Wire& wire, const std::filesystem::path& path,
                                                    const Progress& progress, const CancelCheck& cancel,
                                                    const Timings& timings) {
    if (const auto* s = std::get_if<Sdcp>(&wire)) return upload_sdcp(s->printer, path, progress, cancel, timings);
    // `progress` is not handed on: an upload to PrusaLink reports nothing, and only the cancel
    // check reaches the client.
    auto name = net_prusalink::upload::upload(std::get<Prusa>(wire).link, path, cancel, timings.prusa);
    if (!name) return std::unexpected(std::move(name.error()));
    return std::move(*name);
}

std::expected<std::string, error::SendError> upload_sdcp(const net_sdcp::printer::Printer& printer,
                                                         const std::filesystem::path& path, const Progress& progress,
                                                         const CancelCheck& cancel, const Timings& timings) {
    // Only WebSocket boards are checked, because the check itself needs a WebSocket control
    // connection.
    if (printer.transport == net_sdcp::printer::Transport::WebSocket) {
        // The connection of the check is closed here, before the transfer begins.
        if (auto checked = check_file_type(printer, path, timings); !checked) {
            return std::unexpected(std::move(checked.error()));
        }
    }
    // The result means "go on", the opposite of `stop` below, hence the negation. Progress is told
    // before cancel is asked, so a transfer step is still reported when the cancel follows it.
    // Both callbacks may be empty.
    const net_sdcp::upload::Progress adapter = [&](net_sdcp::upload::Transfer transfer) {
        if (progress) progress(transfer);
        return !(cancel && cancel());
    };
    // Asked again while a chunk is on its way, so that a stop is heard within about a
    // second and not only between chunks.
    const net_sdcp::upload::Stop stop = [&] { return cancel && cancel(); };
    auto name = net_sdcp::upload::upload(printer, path, adapter, stop, timings.sdcp);
    if (!name) return std::unexpected(std::move(name.error()));
    // The name from the client, which start_print takes to pick the file.
    return std::move(*name);
}

// Starts a file that is already on the printer; `name` is what upload returned, not a local path.
std::expected<void, error::SendError> start_print(const Wire& wire, std::string_view name, const Timings& timings) {
    if (const auto* s = std::get_if<Sdcp>(&wire)) {
        auto control = Control::connect(s->printer, timings.sdcp.connect, timings.sdcp);
        if (!control) return std::unexpected(std::move(control.error()));
        auto started = control->start_print(name, 0);
        if (!started) return std::unexpected(std::move(started.error()));
        return {};
    }
    auto started = net_prusalink::upload::start_print(std::get<Prusa>(wire).link, name, timings.prusa);
    if (!started) return std::unexpected(std::move(started.error()));
    return {};
}

}  // namespace printer_link::wire
