// Recognising a sliced file by its first bytes, then opening it with the family found
// and reading its first and last layers. Sniffing leaves the stream at 0 and gives
// the same family when asked again.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core_base/stream.hpp"
#include "core_pipeline/read.hpp"
#include "sliced_checks.hpp"

using namespace sliced_checks;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    core_base::stream::MemoryReader in({data, size});
    auto family = core_pipeline::read::sniff(in);
    auto at = in.position();
    check(at.has_value() && *at == 0, "sniffing leaves the stream at 0");
    if (!family) {
        check(family.error().is<FormatError::UnknownContainer>(), "an unknown file is UnknownContainer");
        touch(family.error());
        return 0;
    }
    auto again = core_pipeline::read::sniff(in);
    check(again.has_value() && *again == *family, "sniffing twice gives the same family");

    auto opened = family->open_from(std::make_unique<core_base::stream::MemoryReader>(std::span(data, size)));
    if (!opened) {
        touch(opened.error());
        return 0;
    }
    check(opened->family() == *family, "the opened file is of the sniffed family");
    read_ends(*opened);
    return 0;
}
