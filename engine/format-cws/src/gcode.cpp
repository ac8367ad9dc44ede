/*
 * Writes the G-code program of a job and reads parameters and layer blocks back from such a text.
 * On the writing side the caller joins the layer blocks in order, and the program function sets
 * the parameters and start sequence before them and the end sequence after them. Reading is a
 * single pass over the lines that carries a running height, whether the light is on, and whether
 * moves still belong to the newest layer. It leans on the exact marker comments and on the order
 * of lines inside a layer block, so a change to the written form must be matched in the parser.
 */
#include "format_cws/gcode.hpp"

#include <algorithm>

#include "core_format/exposure.hpp"
#include "core_format/lines.hpp"
#include "core_format/writer.hpp"
#include "format_cws/forms.hpp"

namespace format_cws::gcode {

namespace lines = core_format::lines;

using core_format::job::PrintJob;
using printer_profiles::material::WaitMode;

namespace {

std::string_view yes_no(bool v) { return v ? "True" : "False"; }

// The wait after each layer's moves: the light-off delay, or the three rest times.
float layer_wait_s(const printer_profiles::material::MaterialProfile& m) {
    // The rest waits are summed because a block has one delay after its moves: 0.5, 1 and 2 s come
    // out as 3500.
    if (m.waits.mode == WaitMode::Rest) return m.waits.before_lift_s + m.waits.after_lift_s + m.waits.after_retract_s;
    return m.light_off_delay_s;
}

// Unlike layer_wait_s this gives 0 in the rest mode, so the parameters state no light-off wait
// there; the rest times then show only in the layer blocks.
float light_off_s(const printer_profiles::material::MaterialProfile& m) {
    return m.waits.mode == WaitMode::LightOff ? m.light_off_delay_s : 0.0F;
}

}  // namespace

// The key must hold no equals sign, as parse splits the pair at the first one; the value may.
std::string parameter_line(std::string_view key, std::string_view value) {
    std::string out = ";(";
    out += forms::comment_safe(key);
    out += " = ";
    out += forms::comment_safe(value);
    out += ")\n";
    return out;
}

// Pitch, resolution, thickness, exposures and the normal lift are repeated from the settings text
// in the same number forms, so the two texts of an archive agree. Speeds differ in form: three
// decimals here, whole numbers there.
std::string parameters(const PrintJob& job) {
    const auto& m = job.material;
    const auto& p = job.printer;
    const std::string blanking = forms::ms(light_off_s(m));
    std::string out;
    out += ";(****Build and Slicing Parameters****)\n";
    out += parameter_line("Pix per mm X", forms::three_decimals(1.0F / job.pixel_mm.x));
    out += parameter_line("Pix per mm Y", forms::three_decimals(1.0F / job.pixel_mm.y));
    out += parameter_line("X Resolution", forms::integer(job.panel_px.width));
    out += parameter_line("Y Resolution", forms::integer(job.panel_px.height));
    out += parameter_line("Layer Thickness", forms::three_decimals(job.nominal_height_mm()));
    out += parameter_line("Layer Time", forms::ms(job.header_exposure_s()));
    out += parameter_line("Render Outlines", "False");
    out += parameter_line("Outline Width Inset", "0");
    out += parameter_line("Outline Width Outset", "0");
    out += parameter_line("Bottom Layers Time", forms::ms(m.bottom_exposure_s));
    out += parameter_line("Number of Bottom Layers", forms::integer(m.bottom_layers));
    out += parameter_line("Blanking Layer Time", blanking);
    out += parameter_line("Build Direction", "Bottom_Up");
    out += parameter_line("Lift Distance", forms::three_decimals(m.lift_distance_mm));
    out += parameter_line("Slide/Tilt Value", "0");
    out += parameter_line("Use Mainlift GCode Tab", "False");
    out += parameter_line("Settle Time", blanking);
    out += parameter_line("Anti Aliasing", yes_no(!job.binary));
    out += parameter_line("Anti Aliasing Value", job.binary ? "1" : "8");
    out += parameter_line("Z Lift Feed Rate", forms::three_decimals(m.lift_speed_mm_min));
    out += parameter_line("Z Bottom Lift Feed Rate", forms::three_decimals(m.bottom_lift_speed_mm_min));
    out += parameter_line("Z Lift Retract Rate", forms::three_decimals(m.retract_speed_mm_min));
    out += parameter_line("Flip X", yes_no(p.mirror_x));
    out += parameter_line("Flip Y", yes_no(p.mirror_y));
    out += parameter_line("Number of Slices", forms::integer(job.layer_count()));
    out += ";(****Machine Configuration ******)\n";
    out += parameter_line("Platform X Size", forms::three_decimals(p.display.width_mm));
    out += parameter_line("Platform Y Size", forms::three_decimals(p.display.height_mm));
    out += parameter_line("Platform Z Size", forms::three_decimals(p.build_volume.z));
    out += parameter_line("Max X Feedrate", "200");
    out += parameter_line("Max Y Feedrate", "200");
    out += parameter_line("Max Z Feedrate", "200");
    out += parameter_line("Machine Type", "UV_LCD");
    out += ";(****Slicer Configuration ******)\n";
    // The reader looks up "Machine Type", "Slicer" and "Resin" by exactly these keys; the slicer
    // named here counts only when the settings text names none.
    out += parameter_line("Slicer", core_format::writer::SOFTWARE_LABEL);
    out += parameter_line("Resin", m.name);
    out += parameter_line("Bottom Layer Light PWM", forms::integer(m.bottom_light_pwm));
    out += parameter_line("Layer Light PWM", forms::integer(m.light_pwm));
    return out;
}

std::string layer_block(const PrintJob& job, std::uint32_t index) {
    const auto& m = job.material;
    // With 5 bottom layers, the indexes 0 to 4 take the bottom power, lift and speeds.
    const bool bottom = index < m.bottom_layers;
    const std::uint8_t pwm = bottom ? m.bottom_light_pwm : m.light_pwm;
    const float lift = bottom ? m.bottom_lift_distance_mm : m.lift_distance_mm;
    const float up_speed = bottom ? m.bottom_lift_speed_mm_min : m.lift_speed_mm_min;
    const float down_speed = bottom ? m.bottom_retract_speed_mm_min : m.retract_speed_mm_min;
    const float exposure = job.exposure_of_layer_s(index);
    const float thickness = core_format::exposure::round3(job.thickness_of_layer(index).value_or(m.layer_height_mm));

    std::string out = ";<Slice> ";
    out += forms::integer(index);
    out += '\n';
    // When the light stays off, the exposure delay is left out as well, so parse reports 0 for the
    // layer even if the job gives it a time.
    if (exposure > 0.0F && pwm != 0) {
        out += "M106 S";
        out += forms::integer(pwm);
        out += " ;UV on\n;<Delay> ";
        out += forms::ms(exposure);
        out += "\nM106 S0 ;UV off\n";
    }
    // parse takes this marker as light off, and opens no block for it because "Blank" is not a
    // number.
    out += ";<Slice> Blank\n";
    if (lift > 0.0F) {
        // A lift shorter than the layer would leave the plate short of the next layer:
        // go up by at least the thickness, so that the net step is the thickness.
        const float up = std::max(lift, thickness);
        out += "G1 Z";
        out += forms::three_decimals(up);
        out += " F";
        out += forms::whole(up_speed);
        // The minus sign is fixed text, so the number after it must not be negative; taking the
        // larger value above ensures that. A lift of 0.03 with a thickness of 0.05 gives Z0.050
        // and then Z-0.000.
        out += "\nG1 Z-";
        out += forms::three_decimals(up - thickness);
        out += " F";
        out += forms::whole(down_speed);
        out += '\n';
    } else {
        out += "G1 Z";
        out += forms::three_decimals(thickness);
        out += " F";
        out += forms::whole(up_speed);
        out += '\n';
    }
    // Written even for a wait of 0, since parse takes the first delay with the light off as the
    // end of the layer's moves. Without it, the closing move of the program would be added to the
    // height of the last layer.
    out += ";<Delay> ";
    out += forms::ms(layer_wait_s(m));
    out += "\n\n";
    return out;
}

std::string program(const PrintJob& job, std::string_view blocks) {
    std::string out = parameters(job);
    // G91 has to come before the blocks, because their moves are steps from the current height,
    // not positions.
    out += "\nG28 ;Auto Home\nG21 ;Set units to be mm\nG91 ;Relative Positioning\nM17 ;Enable motors\n"
           ";<Slice> Blank\nM106 S0\n\n";
    out += blocks;
    out += "M106 S0 ;UV off\nG1 Z";
    out += forms::three_decimals(job.printer.build_volume.z * 0.5F);
    out += " F";
    out += forms::whole(job.material.lift_speed_mm_min);
    out += "\nM18 ;Disable Motors\n;<Completed>\n";
    return out;
}

// "6.000 F65" gives 6 and "255 ;UV on" gives 255.
std::optional<float> number(std::string_view text) {
    std::string_view t = lines::trim(text);
    t = t.substr(0, t.find_first_of("; \t"));
    t = lines::trim(t);
    return lines::read_f32(t);
}

// For a first layer with a 2500 ms exposure and the moves 6.000 and -5.950, the block opens at
// height 0, gets 2.5 s from the lit delay, goes to 6 and back to 0.05, and is closed by the dark
// delay.
Parsed parse(std::string_view text) {
    Parsed out;
    float z = 0.0F;
    bool light = false;
    bool tracking = false;
    for (const std::string_view raw : lines::split(text)) {
        const std::string_view l = lines::trim(raw);
        if (l.size() < 2) continue;
        if (l.starts_with(";(")) {
            const std::size_t eq = l.find('=');
            if (l.ends_with(')') && eq != std::string_view::npos && eq >= 2 && eq < l.size() - 1) {
                // The inner text starts two characters into the line, so the equals sign moves
                // from eq to eq - 2: in ";(Resin = A)" it goes from 8 to 6.
                const std::string_view inner = l.substr(2, l.size() - 3);
                const std::size_t at = eq - 2;
                out.params.emplace_back(std::string(lines::trim(inner.substr(0, at))),
                                        std::string(lines::trim(inner.substr(at + 1))));
            }
            continue;
        }
        if (l == ";<Slice> Blank") {
            light = false;
            continue;
        }
        if (l.starts_with(";<Slice>")) {
            // The number only has to be readable; its value is not kept, so blocks are told apart
            // by their order in the text.
            if (lines::read_u32(lines::trim(l.substr(8)))) {
                // Starts at the height reached so far, which stays the layer's height if no move
                // follows.
                out.blocks.push_back(Block{z, 0.0F});
                tracking = true;
            }
            continue;
        }
        if (l.starts_with("M106 S")) {
            const auto v = number(l.substr(6));
            // An unreadable power counts as light off.
            light = v && *v > 0.0F;
            continue;
        }
        if (l.starts_with(";<Delay>")) {
            const auto v = number(l.substr(8));
            if (!out.blocks.empty()) {
                if (light) {
                    // A second lit delay in the same layer replaces the first; the times are not
                    // added up.
                    if (v) out.blocks.back().exposure_s = *v / 1000.0F;
                } else {
                    tracking = false;
                }
            } else {
                tracking = tracking && light;
            }
            continue;
        }
        if (l.starts_with("G1 Z")) {
            if (const auto v = number(l.substr(4))) {
                // The sum goes on even when the move belongs to no layer, so that the next block
                // starts from the right height.
                z = z + *v;
                if (!out.blocks.empty() && tracking) out.blocks.back().z_mm = z;
            }
            continue;
        }
    }
    return out;
}

}  // namespace format_cws::gcode
