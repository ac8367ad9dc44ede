// The Export tool: its body (the opened file or "The file", then "Send to a printer",
// with the automatic printer scan and the destination picked) and its foot ("Start the
// print", or the slice buttons and why they are off).

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>

#include "quorvel_app/panels/inspector/arms.hpp"
#include "quorvel_app/panels/inspector/looks.hpp"
#include "quorvel_app/panels/inspector/machine.hpp"
#include "quorvel_app/panels/inspector/opened.hpp"
#include "quorvel_app/panels/slice.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"

namespace quorvel_app::panels::inspector {

namespace layout = ui::widgets::layout;
using printer_profiles::printer::Connection;

namespace {

void the_file(Window& window) {
    state::Machine& machine = window.machine;
    const plate_summary::Tally tally = plate_summary::tally(window.doc.scene);
    std::vector<layout::Reading> rows = plate_summary::plate_readings(window.doc.scene, machine.slicing, tally);
    rows.resize(std::min<std::size_t>(rows.size(), 2));
    for (auto& row : plate_summary::print_readings(machine)) rows.push_back(std::move(row));

    bool print_settings = false;
    std::string& name = machine.slicing.file_name;
    const std::size_t plates = window.doc.scene.plates.size();
    layout::block("The file", std::nullopt, layout::NoControl{},
                  [&] { export_::file(rows, name, plates, print_settings); });
    if (print_settings) {
        window.tool = workspace::Tool::PrintSettings;
        window.view.inspector_open = true;
    }
}

void send_to_printer(Window& window, Connection kind) {
    state::Machine& machine = window.machine;
    network::Network& net = machine.network;
    bool machines = false;
    const auto result = layout::block("Send to a printer", std::nullopt,
                                      layout::ButtonControl{.glyph = "\uE038", .hover_text = "Look again"},
                                      [&] { return export_::send(machine, kind, machines); });
    if (result.control) net.start_scan();
    if (machines) {
        const slicing::Slicing& slicing = machine.slicing;
        std::optional<std::string_view> printer;
        if (slicing.printer && slicing.printer_id) printer = *slicing.printer_id;
        settings::Settings& settings = machine.settings;
        settings.open_machines(slicing.catalogue, printer, std::nullopt);
        // The machine page: the printer form with its connection. Without a machine
        // of the user's own the window stays on its library.
        if (settings.selected) {
            settings.resins_tab = false;
            settings.printer_form = true;
        }
    }
    if (result.body && *result.body) export_::keep_destination(net, **result.body);
}

}  // namespace

void export_body(Window& window) {
    state::Machine& machine = window.machine;
    const preview::Preview& preview = machine.preview;
    if (const preview::ReadFile* file = preview.source ? preview.source->file() : nullptr) {
        const std::vector<layout::Reading> rows = opened::summary(file->header);
        layout::block(opened::title(file->name), std::nullopt, layout::NoControl{},
                      [&] { opened::ui(rows, file->header); });
    } else {
        the_file(window);
    }

    const slicing::Slicing& slicing = machine.slicing;
    const Connection kind = slicing.printer ? slicing.printer->connection : Connection::None;
    slice::scan_when_due(machine.network, ImGui::GetTime());
    send_to_printer(window, kind);
}

void export_action(Window& window) {
    state::Machine& machine = window.machine;
    network::Network& net = machine.network;
    if (net.sent) {
        if (looks::main_button("\uE3D0", "Start the print", true,
                               "The file is on the machine. Nobody is standing at it yet.")) {
            net.start_print(machine.status);
        }
        return;
    }

    const scene::Scene& scene = window.doc.scene;
    slicing::Slicing& slicing = machine.slicing;
    const std::optional<std::string_view> reason = slice::refusal(scene, slicing);
    if (!reason) slice::broken_reminder(scene);
    const bool enabled = !reason && !slicing.job && !net.sending.has_value();

    const std::size_t plates = scene.plates.size();
    const bool every = export_::every_plate(plates);
    const std::string label = slice::label(slicing, plates, every);
    const auto slice_now = [&](slice::Plates which, bool send) { slice::start(window, which, send); };
    const slice::Plates scope = every ? slice::Plates::Every : slice::Plates::This;

    if (const auto bound = slice::bound_machine(machine, ImGui::GetTime())) {
        if (looks::main_button("\uE398", fmt::format("Slice and send to {}", bound->label),
                               enabled && !bound->trouble)) {
            slice_now(slice::Plates::This, true);
        }
        if (export_::action(label, enabled)) slice_now(scope, false);
        if (bound->trouble) looks::hint_line(*bound->trouble);
    } else if (looks::main_button("\uE466", label, enabled)) {
        slice_now(scope, false);
    }
    if (reason) looks::hint_line(*reason);
}

}  // namespace quorvel_app::panels::inspector
