/*
 * Describes a sliced file that has already been read, as a title and rows of label and value. The
 * rows are built separately from the drawing: summary() formats the file's fields into text, and
 * ui() draws the rows it is handed, consulting the file only to decide on the note about a missing
 * panel size. Optional header fields that are absent add no row.
 */
#include "quorvel_app/panels/inspector/opened.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include "core_base/display.hpp"
#include "core_base/text.hpp"
#include "quorvel_app/files.hpp"

namespace quorvel_app::panels::inspector::opened {

namespace layout = ui::widgets::layout;

std::string title(std::string_view path) {
    const auto last = files::last_component(path);
    if (!last) return "Opened file";
    return core_base::text::lossy_utf8(*last);
}

// Hours appear only when there are some, and the leading unit is not padded: 3725 gives 1h02m05s
// and 59 gives 0m59s.
std::string print_time(std::uint32_t seconds) {
    const std::uint32_t h = seconds / 3600;
    const std::uint32_t m = seconds % 3600 / 60;
    const std::uint32_t s = seconds % 60;
    if (h > 0) return fmt::format("{}h{:02}m{:02}s", h, m, s);
    return fmt::format("{}m{:02}s", m, s);
}

std::vector<layout::Reading> summary(const core_format::reader::SlicedFile& file) {
    std::vector<layout::Reading> rows;
    rows.push_back({"Format", file.version ? fmt::format(".{} v{}", file.format, *file.version)
                                           : fmt::format(".{}", file.format)});
    // Header texts as the file holds them, with their control characters escaped.
    if (file.machine) rows.push_back({"Machine", core_base::display::shown(*file.machine)});
    if (file.slicer) rows.push_back({"Slicer", core_base::display::shown(*file.slicer)});
    if (file.resin) rows.push_back({"Resin", core_base::display::shown(*file.resin)});
    if (file.display_mm) {
        rows.push_back({"Panel", fmt::format("{} x {} px, {:.2f} x {:.2f} mm", file.width_px, file.height_px,
                                             file.display_mm->width, file.display_mm->height)});
    } else {
        rows.push_back({"Panel", fmt::format("{} x {} px", file.width_px, file.height_px)});
    }
    const std::size_t count = file.layers.size();
    // The height is the z of the last layer. When there are no layers, or that z is not positive,
    // it falls back to count times layer height: 200 layers of 0.05 mm give 10.000 mm. The count
    // check also keeps back() off an empty list.
    const float top = count > 0 ? file.layers.back().z_mm : 0.0F;
    const float height = top > 0 ? top : static_cast<float>(count) * file.layer_height_mm;
    rows.push_back({"Stack", fmt::format("{} layers, {:.3f} mm tall", count, height)});
    rows.push_back({"Layer height", fmt::format("{:.4f} mm", file.layer_height_mm)});
    rows.push_back({"Exposure", fmt::format("{:.2f} s, {:.2f} s for the first {}", file.exposure_s,
                                            file.bottom_exposure_s, file.bottom_layers)});
    rows.push_back({"Greys", fmt::format("{}", file.grey_steps)});
    if (file.print_time_s) rows.push_back({"Print time", print_time(*file.print_time_s)});
    if (file.volume_mm3) {
        // 1000 cubic millimetres make one millilitre, so 2500 is shown as 2.500 ml.
        rows.push_back({"States", fmt::format("{:.3f} ml of resin", static_cast<double>(*file.volume_mm3) / 1000.0)});
    }
    return rows;
}

void ui(std::span<const layout::Reading> rows, const core_format::reader::SlicedFile& file) {
    // Only the vertical spacing changes. The hint is drawn before the pop so that it shares the
    // spacing of the rows.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 8));
    layout::readings(rows);
    if (!file.display_mm) layout::hint(NO_PANEL_SIZE);
    ImGui::PopStyleVar();
}

}  // namespace quorvel_app::panels::inspector::opened
