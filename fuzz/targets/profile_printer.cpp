// The printer profile reader (TOML) and the output format reader (JSON) on the same
// text. What reads is written back; the written text must read again and write the
// same text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "printer_profiles/printer.hpp"
#include "quorvel_fuzz/input.hpp"

using printer_profiles::printer::PrinterProfile;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = quorvel_fuzz::text(quorvel_fuzz::bytes(data, size));

    if (const auto profile = PrinterProfile::from_toml_str(text, "fuzz.toml")) {
        const auto written = profile->to_toml_string("fuzz.toml");
        if (!written) std::abort();  // a profile that passed the checks can be written
        const auto again = PrinterProfile::from_toml_str(*written, "fuzz.toml");
        if (!again) std::abort();
        const auto rewritten = again->to_toml_string("fuzz.toml");
        if (!rewritten || *rewritten != *written) std::abort();
    }

    if (const auto format = printer_profiles::printer::output_format_from_json(text)) {
        const std::string written = printer_profiles::printer::to_json(*format);
        const auto again = printer_profiles::printer::output_format_from_json(written);
        if (!again || !(*again == *format)) std::abort();
    }
    return 0;
}
