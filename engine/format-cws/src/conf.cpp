/*
 * Builds the settings text of a job and takes settings and the program name back out of such a
 * text. Each written setting passes through one helper, which keeps the column layout and blanks
 * control characters in the value. The two reading functions work on the text independently of
 * each other and report no errors: a line that does not fit is left out. Values stay strings, so
 * turning them into numbers is up to the caller.
 */
#include "format_cws/conf.hpp"

#include "core_format/lines.hpp"
#include "core_format/writer.hpp"
#include "format_cws/forms.hpp"

namespace format_cws::conf {

namespace lines = core_format::lines;

namespace {

// Pads with KEY_WIDTH minus the key's length, so "xppm" gets 20 spaces; a key of 24 characters or
// more gets none.
void line(std::string& out, std::string_view key, std::string_view value) {
    out += key;
    if (key.size() < KEY_WIDTH) out.append(KEY_WIDTH - key.size(), ' ');
    out += "= ";
    out += forms::line_safe(value);
    out += '\n';
}

}  // namespace

std::string settings_text(const core_format::job::PrintJob& job) {
    using printer_profiles::material::WaitMode;
    const auto& m = job.material;
    std::string out;
    out += "# ";
    out += core_format::writer::SOFTWARE_LABEL;
    out += "\n# conf version 1.0\n\n";
    line(out, "xppm", forms::three_decimals(1.0F / job.pixel_mm.x));
    line(out, "yppm", forms::three_decimals(1.0F / job.pixel_mm.y));
    line(out, "xres", forms::integer(job.panel_px.width));
    line(out, "yres", forms::integer(job.panel_px.height));
    line(out, "thickness", forms::three_decimals(job.nominal_height_mm()));
    line(out, "layers_num", forms::integer(job.layer_count()));
    line(out, "head_layers_num", forms::integer(m.bottom_layers));
    line(out, "layers_expo_ms", forms::ms(job.header_exposure_s()));
    line(out, "head_layers_expo_ms", forms::ms(m.bottom_exposure_s));
    line(out, "wait_before_expo_ms", forms::ms(m.waits.mode == WaitMode::LightOff ? m.light_off_delay_s : 0.0F));
    line(out, "lift_distance", forms::three_decimals(m.lift_distance_mm));
    line(out, "lift_up_speed", forms::whole(m.lift_speed_mm_min));
    line(out, "lift_down_speed", forms::whole(m.retract_speed_mm_min));
    // Half the build height in whole millimetres: 165 gives 82.5, which is written as 83.
    line(out, "lift_when_finished", forms::whole(job.printer.build_volume.z * 0.5F));
    return out;
}

std::map<std::string, std::string> parse(std::string_view text) {
    std::map<std::string, std::string> out;
    for (const std::string_view raw : lines::split(text)) {
        const std::string_view l = lines::trim(raw);
        if (l.starts_with('#')) continue;
        const std::size_t eq = l.find('=');
        if (eq == std::string_view::npos) continue;
        // "a = b = c" gives the key "a" and the value "b = c".
        out.insert_or_assign(std::string(lines::trim(l.substr(0, eq))), std::string(lines::trim(l.substr(eq + 1))));
    }
    return out;
}

std::optional<std::string> slicer(std::string_view text) {
    const std::size_t lf = text.find('\n');
    std::string_view first = text.substr(0, lf);
    if (lf != std::string_view::npos && first.ends_with('\r')) first.remove_suffix(1);
    // Skips a set of characters, not a fixed prefix: "## Name" and "# Name" both give "Name".
    const std::size_t start = first.find_first_not_of("# ");
    if (start == std::string_view::npos) return std::nullopt;
    first.remove_prefix(start);
    if (first.starts_with("conf version")) return std::nullopt;
    return std::string(first);
}

}  // namespace format_cws::conf
