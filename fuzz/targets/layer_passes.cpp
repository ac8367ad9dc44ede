// The bit-plane passes of CBDDLP and PHOTON layers. The first four bytes give the
// pixel count (up to 2^28, the readers' panel cap); then come up to 9 passes (one more
// than the codec carries), each a 16-bit little-endian length and that many bytes (a
// length past the end takes what is left). Decoded greys cover exactly the pixel
// count; up to 2^16 pixels they match the passes counted pixel by pixel, and up to
// 2^20 encoding them again as 8 passes decodes to the same greys.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "format_chitu/rle1.hpp"
#include "sliced_checks.hpp"

using namespace sliced_checks;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const std::uint32_t pixels =
        (data[0] | (data[1] << 8) | (data[2] << 16) | (std::uint32_t{data[3]} << 24)) % ((1U << 28) + 1);
    std::vector<std::vector<std::uint8_t>> passes;
    std::size_t at = 4;
    while (at + 2 <= size && passes.size() < format_chitu::rle1::PASSES + 1) {
        const std::size_t length = std::min<std::size_t>(data[at] | (data[at + 1] << 8), size - at - 2);
        passes.emplace_back(data + at + 2, data + at + 2 + length);
        at += 2 + length;
    }

    auto runs = format_chitu::rle1::decode_passes(passes, pixels);
    if (!runs) {
        touch(runs.error());
        return 0;
    }
    check(total(*runs) == pixels, "the passes decode to the pixel count");
    for (const Run& r : *runs) {
        check(r.grey == 0 || (r.grey + 1) % 32 == 0, "a grey is 0 or 32 x passes - 1");
    }

    if (pixels <= (1U << 16)) {
        std::vector<std::uint8_t> lit(pixels, 0);
        for (const auto& pass : passes) {
            std::uint32_t p = 0;
            for (const std::uint8_t b : pass) {
                for (std::uint32_t k = 0; k < (b & 0x7FU); ++k) {
                    if ((b & 0x80U) != 0 && lit[p + k] < 8) ++lit[p + k];
                }
                p += b & 0x7FU;
            }
        }
        std::vector<Run> counted;
        for (const std::uint8_t c : lit) counted.push_back({1, static_cast<std::uint8_t>(c == 0 ? 0 : 32 * c - 1)});
        check(merged(counted) == merged(*runs), "the greys are the lit passes counted per pixel");
    }

    // Encoding writes a byte per 125 pixels: only small layers, for speed.
    if (pixels > MASK_LIMIT) return 0;
    const LayerRuns layer{*runs, pixels, 1};
    const auto encoded = format_chitu::rle1::EncodedPasses::encode(layer);
    check(encoded.passes.size() == format_chitu::rle1::PASSES, "encoding gives 8 passes");
    auto again = format_chitu::rle1::decode_passes(encoded.passes, pixels);
    check(again.has_value(), "encoded passes decode");
    check(merged(*again) == merged(*runs), "encoding the decoded greys keeps them");
    return 0;
}
