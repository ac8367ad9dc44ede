// The CXDLP reader, versions 3 and 4: header, layer index, first and last layer.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "format_creality/reader.hpp"
#include "sliced_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sliced_checks::open_and_read({data, size}, [&](std::unique_ptr<core_format::de::ReadSeek> in) {
        return format_creality::reader::CxdlpReader{}.open(std::move(in));
    });
    return 0;
}
