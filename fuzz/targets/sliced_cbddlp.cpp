// The ChiTu reader on CBDDLP and PHOTON files (pass-major layer tables): open, first and last
// layer. An odd-sized input is opened as PHOTON.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "format_chitu/reader.hpp"
#include "sliced_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sliced_checks::open_and_read({data, size}, [&](std::unique_ptr<core_format::de::ReadSeek> in) {
        return format_chitu::reader::open(std::move(in), size % 2 == 1);
    });
    return 0;
}
