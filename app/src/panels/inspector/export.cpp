// The Export tool: its body (the opened file or "The file", the automatic printer scan,
// then "Send to a printer" with the destination picked) and its foot.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "quorvel_app/panels/inspector/arms.hpp"
#include "quorvel_app/panels/inspector/export.hpp"
#include "quorvel_app/panels/inspector/opened.hpp"
#include "quorvel_app/panels/plate_summary.hpp"
#include "quorvel_app/panels/slice.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"

namespace quorvel_app::panels::inspector {

namespace layout = ui::widgets::layout;
using printer_profiles::printer::Connection;

namespace {

void the_file(Window& window) {
    // Rows are gathered first, then drawn inside the block. The click on the settings button comes
    // back through a flag and is acted on after the block has closed.
    state::Machine& machine = window.machine;
    // The plate card's first two rows ("Height", "Layers") and the measured print's.
    const plate_summary::Tally tally = plate_summary::tally(window.doc.scene);
    std::vector<layout::Reading> rows = plate_summary::plate_readings(window.doc.scene, machine.slicing, tally);
    // The minimum matters when there are fewer than two readings: resizing one row to 2 would add
    // a blank one.
    rows.resize(std::min<std::size_t>(rows.size(), 2));
    for (auto& row : plate_summary::print_readings(machine)) rows.push_back(std::move(row));

    bool print_settings = false;
    const std::size_t plates = window.doc.scene.plates.size();
    layout::block("The file", std::nullopt, layout::NoControl{},
                  [&] { export_::file(rows, machine.slicing.file_name, plates, print_settings); });
    // Relies on the block running its body before it returns, as the flag is set from inside the
    // lambda.
    if (print_settings) {
        // As the tool rail chooses a tool that is not the current one.
        window.tool = workspace::Tool::PrintSettings;
        window.view.inspector_open = true;
    }
}

void send_to_printer(Window& window, Connection kind) {
    state::Machine& machine = window.machine;
    network::Network& net = machine.network;
    bool machines = false;
    // The body's answer is an optional within an optional. The outer one is empty when the block
    // gives no body result, the inner one when the body ran but no destination was picked. Both
    // must be filled before the choice is stored.
    const auto result = layout::block("Send to a printer", std::nullopt,
                                      layout::ButtonControl{.glyph = "\uE038", .hover_text = "Look again"},
                                      [&] { return export_::send(net, kind, machines); });
    // The three outcomes are handled once the block is done, so the network state is not changed
    // by them while its rows are being drawn.
    if (result.control) net.start_scan();
    if (machines) export_::open_network_settings(machine);
    if (result.body && *result.body) export_::keep_destination(net, **result.body);
}

}  // namespace

void export_body(Window& window) {
    state::Machine& machine = window.machine;
    const preview::Preview& preview = machine.preview;
    // There may be no preview source, or a source without a file. Both fall through to the block
    // for the plate's own file.
    if (const preview::ReadFile* file = preview.source ? preview.source->file() : nullptr) {
        const std::vector<layout::Reading> rows = opened::summary(file->header);
        layout::block(opened::title(file->name), std::nullopt, layout::NoControl{},
                      [&] { opened::ui(rows, file->header); });
    } else {
        the_file(window);
    }

    const slicing::Slicing& slicing = machine.slicing;
    // Without a printer profile the kind is None, and the send block then shows the destination
    // picker alone.
    const Connection kind = slicing.printer ? slicing.printer->connection : Connection::None;
    // Called each time the body is drawn, with the current time to judge by, and ahead of the
    // block that shows the machines.
    slice::scan_when_due(machine.network, ImGui::GetTime());
    send_to_printer(window, kind);
}

void export_action(Window& window) { export_::action(window); }

}  // namespace quorvel_app::panels::inspector
