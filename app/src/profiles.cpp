// Making a printer the current one: slicing state, network binding and names, plate.

#include "quorvel_app/profiles.hpp"

#include <utility>

#include "net_prusalink/link.hpp"
#include "quorvel_app/panels/viewport_panel.hpp"

namespace quorvel_app::profiles {

void apply_printer(state::Parts& parts, const app::Services& services, printer_profiles::printer::PrinterProfile printer,
                   std::optional<std::string> id) {
    std::string caption = printer.manufacturer + " " + printer.name;
    const std::array<float, 3> size{printer.build_volume.x, printer.build_volume.y, printer.build_volume.z};

    services.network_bind(parts.machine.network, id, printer.machines, printer);
    learn_printer_names(parts.machine.slicing.catalogue, parts.machine.network.names);
    parts.machine.slicing.set_printer(std::move(printer), std::move(id));
    stand_on(parts.doc, parts.view, std::move(caption), size);
}

void learn_printer_names(const printer_profiles::catalogue::Catalogue& catalogue,
                         std::map<std::string, std::string>& names) {
    names.clear();
    // The catalogue's map is ordered by id, so later printers win a shared key.
    for (const auto& [id, entry] : catalogue.printers) {
        for (const auto& machine : entry.value.machines) {
            if (net_prusalink::link::trim_white(machine.name).empty()) continue;
            if (machine.board) names.insert_or_assign("sdcp:" + *machine.board, machine.name);
            names.insert_or_assign(std::string(net_prusalink::link::trim_white(machine.address)), machine.name);
        }
    }
}

void stand_on(state::Doc& doc, state::View& view, std::string caption, std::array<float, 3> size_mm) {
    doc.plate.name = std::move(caption);
    doc.plate.volume_mm = size_mm;

    // Every plate, hidden models included: each stands alone on the new plate's
    // centre. Rotation, scale, supports and hollowing are left as they are.
    for (auto& object : doc.scene.objects) {
        const auto bounds = object.world_bounds();
        if (!bounds) continue;
        const float cx = (bounds->min.x + bounds->max.x) * 0.5F;
        const float cy = (bounds->min.y + bounds->max.y) * 0.5F;
        auto& t = object.transform.translation;
        t.x += size_mm[0] / 2.0F - cx;
        t.y += size_mm[1] / 2.0F - cy;
        t.z += -bounds->min.z;
    }

    panels::viewport_panel::frame_view(doc.scene, doc.plate, view);
}

}  // namespace quorvel_app::profiles
