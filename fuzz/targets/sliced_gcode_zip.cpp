// The zipped G-code reader: archive, run.gcode, first and last layer image.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "format_gcode_zip/reader.hpp"
#include "sliced_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sliced_checks::open_and_read({data, size}, [&](std::unique_ptr<core_format::de::ReadSeek> in) {
        return format_gcode_zip::reader::open(std::move(in));
    });
    return 0;
}
