// The tool preset reader, and the reading of its settings as hollowing and drain
// settings. What reads is written back; the written text must read again to the same
// preset text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "printer_profiles/preset.hpp"
#include "printer_profiles/settings.hpp"
#include "quorvel_fuzz/input.hpp"

using printer_profiles::preset::Preset;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = quorvel_fuzz::text(quorvel_fuzz::bytes(data, size));

    const auto preset = Preset::from_toml_str(text, "fuzz.toml");
    if (!preset) return 0;
    (void)preset->read<printer_profiles::settings::HollowState>("fuzz.toml");
    (void)preset->read<printer_profiles::settings::DrainState>("fuzz.toml");

    const auto written = preset->to_toml_string("fuzz.toml");
    if (!written) return 0;
    const auto again = Preset::from_toml_str(*written, "fuzz.toml");
    if (!again) std::abort();
    const auto rewritten = again->to_toml_string("fuzz.toml");
    if (!rewritten || *rewritten != *written) std::abort();
    return 0;
}
