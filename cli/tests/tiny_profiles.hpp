#pragma once
// The small printer and resin the command-line tests slice with: a 30 x 24 mm plate
// of 600 x 480 px (0.05 mm), 40 mm tall, and a grey resin.

#include <filesystem>

#include "model_files.hpp"
#include "printer_profiles/material.hpp"
#include "printer_profiles/printer.hpp"

namespace quorvel_cli::testing {

inline void write_tiny_printer(const std::filesystem::path& path) {
    printer_profiles::printer::PrinterProfile p;
    p.name = "Tiny";
    p.display = {.width_px = 600, .height_px = 480, .width_mm = 30.0F, .height_mm = 24.0F, .grey_floor = 0};
    p.build_volume = {.x = 30.0F, .y = 24.0F, .z = 40.0F};
    write_text(path, *p.to_toml_string(path));
}

inline void write_grey_resin(const std::filesystem::path& path, float layer_mm) {
    printer_profiles::material::MaterialProfile m;
    m.name = "Test grey";
    m.layer_height_mm = layer_mm;
    m.exposure_s = 2.5F;
    write_text(path, *m.to_toml_string(path));
}

}  // namespace quorvel_cli::testing
