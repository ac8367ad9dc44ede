/*
 * Builds the two settings texts of an SL1 archive from a print job. Each function fills a local
 * `Ini` in a fixed key order and returns its text; reals pass through `trimmed`, and integers and
 * reals both end up in `Ini::text`, the one place where a line is put together. Exposure times,
 * layer height, model and printer profile are written to both texts from the same sources, so they
 * agree. The job is read as it stands at the call, so its volume must be set before `config_ini`
 * runs.
 */
#include "format_sl1/config.hpp"

#include <charconv>
#include <string>

#include "core_base/text.hpp"
#include "core_format/writer.hpp"
#include "format_sl1/name.hpp"

namespace format_sl1::config {

using core_format::job::PrintJob;

std::string trimmed(float value) {
    // Fixed notation with a precision rounds the exact binary value, halves to even.
    // The widest float has 39 digits before the point.
    std::array<char, 64> buf{};
    // The longest result is a sign, 39 digits, the point and 4 decimals, 45 characters in all, so
    // the buffer of 64 is large enough.
    const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, 4);
    std::string text = ec == std::errc() ? std::string(buf.data(), end) : std::string();
    // Zeros go first and the point after them, so the point stops the first loop and whole-number
    // zeros survive: "10.0000" becomes "10." and then "10".
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0') text.pop_back();
        while (!text.empty() && text.back() == '.') text.pop_back();
    }
    // Zero itself comes out of the loops as "0"; the text is empty only when the conversion
    // failed.
    if (text.empty()) return "0";
    return text;
}

void Ini::text(std::string_view key, std::string_view value) {
    text_ += core_base::text::without_controls(key);
    text_ += " = ";
    text_ += core_base::text::without_controls(value);
    // The line feed is added after the filtering, so it is the only one in the line. An "=" in a
    // value stays as it is, which suits a reader that splits at the first one.
    text_ += '\n';
}

void Ini::integer(std::string_view key, std::uint32_t value) { text(key, std::to_string(value)); }

void Ini::real(std::string_view key, float value) { text(key, trimmed(value)); }

// The fallback applies only when no `machine_name` is set; one that is set but empty is used as it
// is.
std::string printer_profile(const PrintJob& job) { return job.printer.machine_name.value_or(job.printer.name); }

std::string config_ini(const PrintJob& job, std::string_view job_dir, bool sl1s) {
    const auto& resin = job.material;
    Ini ini;
    ini.text("action", "print");
    // Reducing a name that is already safe leaves it unchanged, so this value still matches the
    // stem of the layer images when the sink passes its reduced name.
    ini.text("jobDir", name::safe_component(job_dir));
    ini.real("expTime", job.header_exposure_s());
    ini.real("expTimeFirst", resin.bottom_exposure_s);
    ini.integer("expUserProfile", 0);
    ini.text("fileCreationTimestamp", job.created_utc());
    ini.integer("hollow", 0);
    ini.real("layerHeight", job.nominal_height_mm());
    ini.text("materialName", resin.name);
    ini.integer("numFade", resin.transition_layers);
    // The full layer count goes here and "numSlow" stays 0, so the two add up to the number of
    // layers.
    ini.integer("numFast", job.layer_count());
    ini.integer("numSlow", 0);
    ini.text("printProfile", core_format::writer::SOFTWARE_LABEL);
    ini.integer("printTime", job.print_time_s());
    ini.text("printerModel", model(sl1s));
    ini.text("printerProfile", printer_profile(job));
    ini.text("printerVariant", "default");
    ini.text("prusaSlicerVersion", core_format::writer::SOFTWARE_LABEL);
    // A millilitre is 1000 mm³, so a volume of 12345 is written as "12.345".
    ini.real("usedMaterial", job.volume_mm3 / 1000.0F);
    return ini.str();
}

std::string prusaslicer_ini(const PrintJob& job, bool sl1s) {
    const auto& printer = job.printer;
    const auto& display = printer.display;
    const std::string layer_height = trimmed(job.nominal_height_mm());
    const std::string x = trimmed(printer.build_volume.x);
    const std::string y = trimmed(printer.build_volume.y);
    std::string thumbnails;
    for (const PreviewSize& p : PREVIEWS) {
        // The comma goes in front of every size but the first, giving "400x400,800x480".
        if (!thumbnails.empty()) thumbnails += ',';
        thumbnails += std::to_string(p.width) + "x" + std::to_string(p.height);
    }

    Ini ini;
    ini.text("printer_technology", "SLA");
    ini.text("printer_model", model(sl1s));
    ini.text("printer_variant", "default");
    ini.text("printer_vendor", printer.manufacturer);
    ini.text("printer_settings_id", printer_profile(job));
    // This stays "SL1" for both kinds; only "printer_model" tells them apart.
    ini.text("sla_archive_format", MODEL_SL1);
    ini.real("display_width", display.width_mm);
    ini.real("display_height", display.height_mm);
    ini.integer("display_pixels_x", display.width_px);
    ini.integer("display_pixels_y", display.height_px);
    // The comparison is strict, so a square panel counts as portrait.
    ini.text("display_orientation", display.height_px < display.width_px ? "landscape" : "portrait");
    ini.integer("display_mirror_x", printer.mirror_x ? 1 : 0);
    ini.integer("display_mirror_y", printer.mirror_y ? 1 : 0);
    ini.real("max_print_height", printer.build_volume.z);
    // The corners run around the bed from the origin: a 120 by 68 mm plate gives
    // "0x0,120x0,120x68,0x68".
    ini.text("bed_shape", "0x0," + x + "x0," + x + "x" + y + ",0x" + y);
    ini.text("layer_height", layer_height);
    ini.text("initial_layer_height", layer_height);
    ini.real("exposure_time", job.header_exposure_s());
    ini.real("initial_exposure_time", job.material.bottom_exposure_s);
    ini.integer("faded_layers", job.material.transition_layers);
    ini.text("material_name", job.material.name);
    ini.real("material_density", job.material.density_g_cm3);
    ini.text("thumbnails", thumbnails);
    return ini.str();
}

}  // namespace format_sl1::config
