/*
 * Turns layers of grey runs into a compact byte stream and reads such a stream back. Codes 0 and
 * 15 take two bytes, four bits of code then twelve of length; codes 1 to 14 take one byte, code
 * then length. For example, 3 dark pixels and 5 white ones become 00 03 F0 05.
 */
#include "format_anycubic/rle.hpp"

#include <algorithm>

namespace format_anycubic::rle {

using core_format::error::FormatError;
using core_raster::runs::LayerRuns;
using core_raster::runs::Run;

// A length of 0 writes nothing, which lets `encode` flush unconditionally at the end, even for an
// empty layer.
void emit_run(std::vector<std::uint8_t>& out, std::uint8_t code, std::uint64_t length) {
    code &= 0x0F;
    if (code == 0 || code == 15) {
        while (length > 0) {
            const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, MAX_LONG_PIECE));
            const std::uint32_t word = std::uint32_t{code} * 4096 + piece;
            out.push_back(static_cast<std::uint8_t>(word >> 8));
            out.push_back(static_cast<std::uint8_t>(word));
            length -= piece;
        }
        return;
    }
    while (length > 0) {
        const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, MAX_SHORT_PIECE));
        out.push_back(static_cast<std::uint8_t>(code * 16 + piece));
        length -= piece;
    }
}

EncodedLayer EncodedLayer::encode(const LayerRuns& layer) {
    EncodedLayer out{.data = {}, .width = layer.width, .height = layer.height, .lit_pixels = 0};
    // Merged lengths may pass 32 bits (decoded layers need not be normalised).
    std::uint64_t pending = 0;
    std::uint8_t code = 0;
    for (const Run& run : layer.runs) {
        // An empty run neither writes nor separates its neighbours.
        if (run.length == 0) continue;
        const std::uint8_t c = code_of(run.grey);
        // Codes are compared, not greys, so neighbouring greys that share a code merge into one
        // run.
        if (pending > 0 && c != code) {
            emit_run(out.data, code, pending);
            pending = 0;
        }
        if (pending == 0) code = c;
        pending += run.length;
        // Pixels whose grey reduces to code 0 count as dark.
        if (c != 0) out.lit_pixels += run.length;
    }
    emit_run(out.data, code, pending);
    return out;
}

std::expected<std::vector<Run>, FormatError> decode(std::span<const std::uint8_t> data) {
    std::vector<Run> runs;
    // At most one run per byte; usually far fewer.
    runs.reserve(data.size() / 2);
    const std::size_t n = data.size();
    std::size_t p = 0;
    while (p < n) {
        const std::uint8_t b = data[p];
        const std::uint8_t code = b >> 4;
        // Codes 1 to 14: 0x88 is 8 pixels of code 8.
        if (b >= 0x10 && b < 0xF0) {
            runs.push_back(Run{static_cast<std::uint32_t>(b & 0x0F), grey_of(code)});
            ++p;
            continue;
        }
        if (n - p < 2) return std::unexpected(FormatError::MalformedRun{static_cast<std::uint64_t>(p)});
        const std::uint32_t length = (std::uint32_t{b} & 0x0F) * 256 + data[p + 1];
        runs.push_back(Run{length, grey_of(code)});
        p += 2;
    }
    // The runs may have length 0 (byte 0x10) or repeat their neighbour's grey.
    return runs;
}

}  // namespace format_anycubic::rle
