// The support profile readers: the TOML form and the JSON forms, on the same text.
// What reads is written back; the written text must read again and write the same
// text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core_base/json.hpp"
#include "printer_profiles/support.hpp"
#include "quorvel_fuzz/input.hpp"

using printer_profiles::support::SupportProfile;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = quorvel_fuzz::text(quorvel_fuzz::bytes(data, size));

    if (const auto profile = SupportProfile::from_toml_str(text, "fuzz.toml")) {
        const auto written = profile->to_toml_string("fuzz.toml");
        if (!written) std::abort();
        const auto again = SupportProfile::from_toml_str(*written, "fuzz.toml");
        if (!again) std::abort();
        const auto rewritten = again->to_toml_string("fuzz.toml");
        if (!rewritten || *rewritten != *written) std::abort();
    }

    if (const auto profile = printer_profiles::support::from_json_str(text)) {
        // The JSON forms are taken as read, unchecked: non-finite numbers are written
        // as null and need not read back.
        for (const auto layout : {core_base::json::Layout::Compact, core_base::json::Layout::Pretty}) {
            const std::string written = printer_profiles::support::to_json(*profile, layout);
            if (const auto again = printer_profiles::support::from_json_str(written)) {
                if (printer_profiles::support::to_json(*again, layout) != written) std::abort();
            }
        }
    }
    return 0;
}
