#pragma once
// The desktop's slicing state: the profile catalogue, the chosen printer and resin,
// the stack settings and the record of the last finished slice.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "printer_profiles/catalogue.hpp"
#include "printer_profiles/material.hpp"
#include "printer_profiles/printer.hpp"

namespace quorvel_app::slicing {

// The file a finished slicing job wrote, and whether it is to be sent to the printer.
struct Finished {
    std::filesystem::path path;
    bool send = false;
};

struct Slicing {
    // The compiled-in catalogue (empty when it cannot be parsed; `empty` fills it).
    printer_profiles::catalogue::Catalogue catalogue;
    // The chosen printer and its id; none until one is chosen.
    std::optional<printer_profiles::printer::PrinterProfile> printer;
    std::optional<std::string> printer_id;
    // The chosen resin (the stock resin at first) and its id (empty for the stock one).
    printer_profiles::material::MaterialProfile resin;
    std::string resin_id;
    // The stack's layer height (mm).
    float layer_height_mm = 0.05F;
    // Set when a slicing job finished; taken by the frame that sends it.
    std::optional<Finished> finished;
    // Raised whenever the printer or the resin profile is replaced.
    std::uint64_t profile_generation = 0;

    // The empty form: the compiled-in catalogue, no printer, the stock resin.
    [[nodiscard]] static Slicing empty();
};

}  // namespace quorvel_app::slicing
