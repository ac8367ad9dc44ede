/*
 * Builds the command text of a print from the job alone, without touching any stream.
 * `layer_block` depends on nothing but the job and the index, so the blocks can be made one by one
 * as layers arrive; `program` later puts the header and start commands before them and the end
 * commands after. The header states volume, weight and price, so the job's volume must be set
 * before `program` runs. Lengths and speeds are printed through `mm` and delays through `ms`,
 * which keeps the number format the same throughout.
 */
#include "format_gcode_zip/gcode.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "core_base/number.hpp"
#include "core_base/text.hpp"
#include "core_format/exposure.hpp"
#include "core_format/writer.hpp"

namespace format_gcode_zip::gcode {

using core_format::job::PrintJob;
using printer_profiles::material::MaterialProfile;
using printer_profiles::material::PriceUnit;
using printer_profiles::material::WaitMode;

namespace {

// The waits of one layer by the resin's mode: the three rest waits, or the light-off
// wait; the others 0.
struct Waits {
    float before_lift_s = 0.0F;
    // This wait and the next are written only for a layer that lifts; `layer_block` leaves both
    // out when the lift distance is 0.
    float after_lift_s = 0.0F;
    float after_retract_s = 0.0F;
    float light_off_s = 0.0F;
};

// The two kinds of wait exclude each other: rest waits entered for a resin in another mode are
// ignored, and so is a light-off delay in rest mode.
Waits waits_of(const MaterialProfile& m) {
    if (m.waits.mode == WaitMode::Rest) {
        return Waits{m.waits.before_lift_s, m.waits.after_lift_s, m.waits.after_retract_s, 0.0F};
    }
    return Waits{0.0F, 0.0F, 0.0F, m.light_off_delay_s};
}

// The top of layer `index` rounded to micrometres; 0 when the job has no such boundary.
float top_of(const PrintJob& job, std::size_t boundary) {
    // Takes a boundary number, not a layer number. Boundary 0 is the underside of the first layer,
    // so callers pass index + 1: with heights 0, 0.05 and 0.1, layer 1 asks for boundary 2 and
    // gets 0.1.
    return boundary < job.heights_mm.size() ? core_format::exposure::round3(job.heights_mm[boundary]) : 0.0F;
}

}  // namespace

// Prints three decimals and then trims: 1.5 goes from "1.500" to "1.5", 50 from "50.000" through
// "50." to "50", and -0.0001 from "-0.000" to "-0" and then "0".
std::string mm(float v) {
    std::array<char, 64> buf{};
    // `to_chars` ignores the locale, so the decimal sign is a point everywhere. The largest float
    // needs 39 digits, a sign, the point and three decimals, 44 characters, which fit the buffer.
    auto [ptr, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), static_cast<double>(v),
                                   std::chars_format::fixed, 3);
    std::string_view text = ec == std::errc() ? std::string_view(buf.data(), ptr) : std::string_view("0");
    // Zeros may go only after a point. In "100.000" the trimming of zeros stops at the point, so
    // the zeros of 100 itself stay.
    if (text.find('.') != std::string_view::npos) {
        while (!text.empty() && text.back() == '0') text.remove_suffix(1);
        while (!text.empty() && text.back() == '.') text.remove_suffix(1);
    }
    // An empty text, or the sign of a value that rounds to zero, is "0".
    if (text.empty() || text == "-0") text = "0";
    return std::string(text);
}

// Turns seconds into whole milliseconds, the form a G4 P delay takes here: 2.5 gives "2500".
std::string ms(float seconds) {
    return std::to_string(core_base::number::round_to<std::uint32_t>(seconds * 1000.0F));
}

// The speed is printed as given, in mm/min. A z of 5.05 at speed 60 gives "G0 Z5.05 F60;" followed
// by the label.
std::string move_to(std::string_view label, float z, float speed) {
    std::string out = "G0 Z";
    out += mm(z);
    out += " F";
    out += mm(speed);
    out += ';';
    out += label;
    out += '\n';
    return out;
}

void wait(std::string& buffer, std::string_view label, float seconds) {
    // Written as a negation so that a not-a-number wait is dropped too, along with zero and
    // negative ones.
    if (!(seconds > 0.0F)) return;
    buffer += "G4 P";
    buffer += ms(seconds);
    buffer += ';';
    buffer += label;
    buffer += '\n';
}

// Both parts go through `without_controls`, because a line break in a resin or machine name would
// end the comment line and leave the rest standing as a command.
void Header::text(std::string_view key, std::string_view value) {
    lines += ';';
    lines += core_base::text::without_controls(key);
    lines += ':';
    lines += core_base::text::without_controls(value);
    lines += '\n';
}

void Header::integer(std::string_view key, std::uint32_t value) { text(key, std::to_string(value)); }

std::string header_block(const PrintJob& job) {
    const auto& m = job.material;
    const auto& p = job.printer;
    const float volume_ml = job.volume_mm3 / 1000.0F;
    const float weight_g = volume_ml * m.density_g_cm3;
    float price = 0.0F;
    if (m.details.price > 0.0F) {
        // The price is per litre or, otherwise, per kilogram. For 20000 mm³ at 1.1 g/cm³, that is
        // 0.02 litres or 0.022 kg, a price of 40 gives 0.8 or 0.88.
        const float amount = m.details.price_per == PriceUnit::Litre ? job.volume_mm3 / 1000000.0F : weight_g / 1000.0F;
        price = m.details.price * amount;
    }
    const bool mirrored = p.mirror_x || p.mirror_y;
    // Is 0 in rest mode. The resin has one light-off delay, so bottom and normal layers state the
    // same value.
    const float light_off = waits_of(m).light_off_s;

    Header h;
    h.text("fileName", "");
    h.text("machineType", p.machine_name ? *p.machine_name : p.name);
    h.text("estimatedPrintTime", mm(static_cast<float>(job.print_time_s())));
    h.text("volume", mm(volume_ml));
    h.text("resin", m.name);
    h.text("weight", mm(weight_g));
    h.text("price", mm(price));
    h.text("layerHeight", mm(job.nominal_height_mm()));
    h.integer("resolutionX", job.panel_px.width);
    h.integer("resolutionY", job.panel_px.height);
    h.text("machineX", mm(p.display.width_mm));
    h.text("machineY", mm(p.display.height_mm));
    h.text("machineZ", mm(p.build_volume.z));
    h.text("projectType", mirrored ? "LCD_mirror" : "Normal");
    h.text("normalExposureTime", mm(job.header_exposure_s()));
    // The bottom exposure and the bottom layer count each appear under two spellings of the key; a
    // change to one has to be made to its twin as well.
    h.text("bottomLayExposureTime", mm(m.bottom_exposure_s));
    h.text("bottomLayerExposureTime", mm(m.bottom_exposure_s));
    h.text("normalDropSpeed", mm(m.retract_speed_mm_min));
    h.text("normalLayerLiftSpeed", mm(m.lift_speed_mm_min));
    h.text("normalLayerLiftHeight", mm(m.lift_distance_mm));
    h.text("zSlowUpDistance", mm(0.0F));
    h.integer("bottomLayCount", m.bottom_layers);
    h.integer("bottomLayerCount", m.bottom_layers);
    h.integer("mirror", mirrored ? 1 : 0);
    h.integer("totalLayer", job.layer_count());
    h.text("bottomLayerLiftHeight", mm(m.bottom_lift_distance_mm));
    h.text("bottomLayerLiftSpeed", mm(m.bottom_lift_speed_mm_min));
    h.text("bottomLightOffTime", mm(light_off));
    h.text("lightOffTime", mm(light_off));
    h.integer("bottomPWMLight", m.bottom_light_pwm);
    h.integer("PWMLight", m.light_pwm);
    h.integer("antiAliasLevel", job.binary ? 1 : 8);
    // A member of a local object is not moved on return by itself; without the explicit move the
    // whole text would be copied.
    return std::move(h.lines);
}

// Shows the image, lifts and retracts, waits, then cures. With z 0.05, lift 5 and retract 3, the
// moves go to 5.05, then 2.05, then 0.05.
std::string layer_block(const PrintJob& job, std::uint32_t index) {
    const auto& m = job.material;
    const bool bottom = index < m.bottom_layers;
    const float lift = bottom ? m.bottom_lift_distance_mm : m.lift_distance_mm;
    const float lift_speed = bottom ? m.bottom_lift_speed_mm_min : m.lift_speed_mm_min;
    const float retract_speed = bottom ? m.bottom_retract_speed_mm_min : m.retract_speed_mm_min;
    // The resin has no bottom retract distance: a bottom layer retracts by its lift.
    const float retract = bottom ? m.bottom_lift_distance_mm : m.retract_distance_mm;
    const std::uint8_t light = bottom ? m.bottom_light_pwm : m.light_pwm;
    const Waits waits = waits_of(m);
    const float z = top_of(job, std::size_t{index} + 1);

    std::string out = ";LAYER_START:";
    out += std::to_string(index);
    out += "\n;PositionZ:";
    out += mm(z);
    out += "mm\nM6054 \"";
    // Images count from 1 while LAYER_START counts from 0, and the name must match
    // `layer_image_name` of the writer. The sum is made in 64 bits so that the highest index
    // cannot wrap to 0.
    out += std::to_string(std::uint64_t{index} + 1);
    out += ".png\";Show image\n";
    wait(out, "Rest before lift", waits.before_lift_s);
    if (lift > 0.0F) {
        out += move_to("Z Lift (1)", z + lift, lift_speed);
        wait(out, "Wait after lift", waits.after_lift_s);
        // A retract shorter than the lift leaves a rest of the way, covered by a second move. One
        // as long or longer goes straight to z, so the plate never passes below the layer's
        // height.
        if (retract < lift) {
            out += move_to("Retract (1)", z + lift - retract, retract_speed);
            out += move_to("Retract (2)", z, retract_speed);
        } else {
            out += move_to("Retract (1)", z, retract_speed);
        }
        wait(out, "Wait after retract", waits.after_retract_s);
    } else {
        // Without a lift the plate must still rise to the new layer's height.
        out += move_to("Move Z", z, lift_speed);
    }
    wait(out, "Wait before cure", waits.light_off_s);
    out += "M106 S";
    out += std::to_string(light);
    out += ";Turn LED ON\nG4 P";
    // Goes through `ms` and not `wait`, so the delay line between LED on and LED off is present
    // even for an exposure of 0.
    out += ms(job.exposure_of_layer_s(index));
    out += ";Cure time/delay\nM106 S0;Turn LED OFF\n;<Slice> Blank\n;LAYER_END\n\n";
    return out;
}

std::string end_block(const PrintJob& job) {
    const std::size_t boundaries = job.heights_mm.size();
    const std::size_t last = boundaries >= 2 ? boundaries - 2 : 0;
    // The last boundary is the top of the print: four heights give `last` 2 and boundary 3. With
    // fewer than two heights boundary 1 does not exist and the top is 0.
    const float top = top_of(job, last + 1);
    const float zmax = job.printer.build_volume.z;
    const float lift = job.material.lift_distance_mm;
    const float speed = job.material.lift_speed_mm_min;
    // Not-a-number operands give way to the other one.
    const float park = std::fmin(top + lift, std::fmax(zmax, top));

    std::string out = ";START_GCODE_END\nM106 S0;Turn LED OFF\n";
    // The plate only ever rises here. With top 50, lift 5 and zmax 200 it goes to 55, then 200;
    // with top 198 it goes to 200 once; with top 205 it stays.
    if (park > top) out += move_to("Z Lift (1)", park, speed);
    if (zmax > park) out += move_to("Move Z", zmax, speed);
    out += "M18;Disable motors\n;END_GCODE_END\n;<Completed>\n";
    return out;
}

// The blocks are inserted unchanged, so they must already be in layer order and end with a line
// break.
std::string program(const PrintJob& job, std::string_view blocks) {
    std::string out = ";Generated by ";
    out += core_format::writer::SOFTWARE_LABEL;
    out += '\n';
    out += header_block(job);
    out += START_BLOCK;
    out += blocks;
    out += end_block(job);
    return out;
}

}  // namespace format_gcode_zip::gcode
