/*
 * Turns the runs of a layer into GOO's run-length chunks and back. The top two bits of a chunk's
 * first byte give its kind: dark, lit and grey chunks keep the low 4 bits of the length there and
 * up to three more length bytes behind it, while a step chunk holds the difference from the
 * previous grey. `encode` and `decode` both carry that previous grey along, starting at 0, so
 * chunks have to be handled in order from the first.
 */
#include "format_goo/rle.hpp"

#include <algorithm>

namespace format_goo::rle {

using core_format::error::FormatError;
using core_raster::runs::LayerRuns;
using core_raster::runs::Run;

namespace {

constexpr std::uint8_t KIND_DARK = 0x00;
constexpr std::uint8_t KIND_GREY = 0x40;
constexpr std::uint8_t KIND_STEP = 0x80;
constexpr std::uint8_t KIND_LIT = 0xC0;

// The low 4 bits hold the size of the difference; this bit makes it negative.
constexpr std::uint8_t STEP_DOWN = 0x20;
// Set when a length byte follows; clear means a length of 1.
constexpr std::uint8_t STEP_LENGTH = 0x10;

// The size class of a value chunk's length: how many bytes follow the first.
std::uint8_t size_class(std::uint64_t length) {
    // The first byte holds 4 bits of the length and each further byte 8, hence limits of 2^4, 2^12
    // and 2^20.
    if (length < 16) return 0;
    if (length < 4096) return 1;
    if (length < 1048576) return 2;
    return 3;
}

// Appends the chunks of one run; `previous` is the grey of the last chunk written.
void emit(std::vector<std::uint8_t>& out, std::uint8_t grey, std::uint32_t length, std::uint8_t& previous) {
    std::uint64_t left = length;
    while (left > 0) {
        const int difference = int{grey} - int{previous};
        // Dark and lit runs stay value chunks, which need no grey byte. A step also needs a chunk
        // before it, a length that fits one byte and a difference that fits 4 bits.
        const bool step = grey >= 1 && grey <= 254 && !out.empty() && left <= 255 && difference >= -15 &&
                          difference <= 15;
        if (step) {
            // From grey 100 to 95 over 3 pixels gives 0x80 | 0x20 | 0x10 | 5 = 0xB5, then 0x03; a
            // single pixel is just 0xA5.
            std::uint8_t first = KIND_STEP;
            if (difference < 0) first |= STEP_DOWN;
            if (left != 1) first |= STEP_LENGTH;
            first |= static_cast<std::uint8_t>(difference < 0 ? -difference : difference);
            out.push_back(first);
            if (left != 1) out.push_back(static_cast<std::uint8_t>(left));
            left = 0;
        } else {
            const std::uint8_t kind = grey == 0 ? KIND_DARK : grey == 255 ? KIND_LIT : KIND_GREY;
            const std::uint8_t cls = size_class(left);
            // What is over the limit stays in `left` for the next round, where a grey remainder of
            // up to 255 becomes a step of difference 0.
            const std::uint64_t written = std::min<std::uint64_t>(left, MAX_CHUNK_LENGTH);
            // 1000 lit pixels are 0x3E8, class 1: 0xC0 | 0x10 | 0x08 = 0xD8, then 0x3E.
            out.push_back(static_cast<std::uint8_t>(kind | (cls << 4) | (written & 0x0F)));
            if (kind == KIND_GREY) out.push_back(grey);
            for (int k = cls; k >= 1; --k) {
                // Class 1 appends length >> 4; class 2 >> 12 then >> 4; class 3 >> 20 too.
                out.push_back(static_cast<std::uint8_t>(written >> (4 + 8 * (k - 1))));
            }
            left -= written;
        }
        previous = grey;
    }
}

}  // namespace

// The complement of the byte sum modulo 256: the bytes 01 02 give 0xFC, and empty data gives 0xFF.
std::uint8_t checksum_of(std::span<const std::uint8_t> data) {
    std::uint8_t sum = 0;
    for (const std::uint8_t b : data) sum = static_cast<std::uint8_t>(sum + b);
    return static_cast<std::uint8_t>(~sum);
}

EncodedLayer EncodedLayer::encode(const LayerRuns& layer) {
    EncodedLayer out;
    out.width = layer.width;
    out.height = layer.height;
    // Most runs take one or two bytes.
    out.data.reserve(layer.runs.size() * 2);
    std::uint8_t previous = 0;
    // A run of length 0 writes nothing and leaves `previous` as it was.
    for (const Run& run : layer.runs) emit(out.data, run.grey, run.length, previous);
    out.checksum = checksum_of(out.data);
    return out;
}

std::expected<std::vector<Run>, FormatError> decode(std::span<const std::uint8_t> data) {
    std::vector<Run> runs;
    std::uint8_t previous = 0;
    std::size_t p = 0;
    const std::size_t n = data.size();
    while (p < n) {
        const std::size_t start = p;
        // The error names the chunk's first byte, counted from the start of `data` and not of the
        // file.
        const auto bad = [start] { return std::unexpected(FormatError::MalformedRun{start}); };
        const std::uint8_t first = data[p++];
        const std::uint8_t kind = first & 0xC0;
        std::uint8_t grey = 0;
        std::uint32_t length = 0;
        if (kind == KIND_STEP) {
            const std::uint8_t delta = first & 0x0F;
            if ((first & STEP_DOWN) != 0) {
                // A step that would leave the range 0 to 255 is refused, not wrapped.
                if (delta > previous) return bad();
                grey = static_cast<std::uint8_t>(previous - delta);
            } else {
                if (int{previous} + int{delta} > 255) return bad();
                grey = static_cast<std::uint8_t>(previous + delta);
            }
            length = 1;
            if ((first & STEP_LENGTH) != 0) {
                if (p >= n || data[p] == 0) return bad();
                length = data[p++];
            }
        } else {
            if (kind == KIND_GREY) {
                if (p >= n) return bad();
                grey = data[p++];
            } else {
                grey = kind == KIND_LIT ? 255 : 0;
            }
            const int cls = (first >> 4) & 0x03;
            // `p` is at most `n` here, so the subtraction cannot wrap.
            if (n - p < static_cast<std::size_t>(cls)) return bad();
            length = first & 0x0FU;
            // Highest byte first, as `emit` writes them: D8 3E gives 8 | 0x3E << 4 = 1000. The
            // length has at most 28 bits.
            for (int k = cls; k >= 1; --k) length |= std::uint32_t{data[p++]} << (4 + 8 * (k - 1));
            if (length == 0) return bad();
        }
        runs.push_back(Run{length, grey});
        previous = grey;
    }
    return runs;
}

}  // namespace format_goo::rle
