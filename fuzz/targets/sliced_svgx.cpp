// The SVGX reader: header, document scan, print parameters, first and last layer drawn.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "format_svgx/reader.hpp"
#include "sliced_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sliced_checks::open_and_read({data, size}, [&](std::unique_ptr<core_format::de::ReadSeek> in) {
        return format_svgx::reader::open(std::move(in));
    });
    return 0;
}
