// The resin profile reader. What reads is written back; the written text must read
// again and write the same text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "printer_profiles/material.hpp"
#include "quorvel_fuzz/input.hpp"

using printer_profiles::material::MaterialProfile;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = quorvel_fuzz::text(quorvel_fuzz::bytes(data, size));

    const auto profile = MaterialProfile::from_toml_str(text, "fuzz.toml");
    if (!profile) return 0;
    const auto written = profile->to_toml_string("fuzz.toml");
    if (!written) std::abort();  // a profile that passed the checks can be written
    const auto again = MaterialProfile::from_toml_str(*written, "fuzz.toml");
    if (!again) std::abort();
    const auto rewritten = again->to_toml_string("fuzz.toml");
    if (!rewritten || *rewritten != *written) std::abort();

    // The views of one printer's tuning and another layer height pass the same checks.
    for (const auto& [printer, tuning] : profile->printers) {
        (void)profile->for_printer(printer);
        (void)profile->starting_point(printer);
    }
    (void)profile->rescaled_to(profile->layer_height_mm * 2.0F);
    (void)profile->price_label();
    return 0;
}
