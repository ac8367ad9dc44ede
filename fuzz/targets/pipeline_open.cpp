// Opening a sliced file by path: the first byte picks the file name's extension (one
// of every family's, an unknown one, or none, which leave the choice to the content);
// the rest is the file. Opens it, then reads its first and last layers. The file is
// one per process in the temporary folder, removed after each input.

#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core_pipeline/read.hpp"
#include "sliced_checks.hpp"

using namespace sliced_checks;

namespace {

constexpr std::array<std::string_view, 16> EXTENSIONS = {
    ".ctb", ".cbddlp", ".photon", ".goo", ".sl1", ".sl1s", ".zip", ".cxdlp",
    ".svgx", ".cws", ".pwmx", ".pw0", ".PWMA", ".bin", "", ".CTB"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string_view ext = EXTENSIONS[data[0] % EXTENSIONS.size()];
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("quorvel-fuzz-open-" + std::to_string(::getpid()) + std::string(ext));
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
        check(static_cast<bool>(out), "the temporary file is written");
    }

    auto opened = core_pipeline::read::open_file(path);
    if (!opened) {
        touch(opened.error());
    } else {
        read_ends(*opened);
    }
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return 0;
}
