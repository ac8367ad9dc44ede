/*
 * Packs a layer's grey runs into byte records with 7-bit greys and unpacks such records again.
 * Encoding halves each grey, merges neighbours that became equal and lets emit_run write the
 * records. Decoding reads the same length prefixes back and reports the offset of a record it
 * cannot parse.
 */
#include "core_format/rle7.hpp"

#include <algorithm>

namespace core_format::rle7 {

using core_raster::runs::LayerRuns;
using core_raster::runs::Run;

void emit_run(std::vector<std::uint8_t>& out, std::uint8_t v, std::uint64_t length) {
    v &= 0x7F;
    // A run longer than MAX_RECORD_LENGTH is split over several records; a length of zero writes
    // nothing.
    while (length > 0) {
        const auto c = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, MAX_RECORD_LENGTH));
        // A single pixel is one byte with the top bit clear. Longer runs set that bit and append a
        // length.
        if (length == 1) {
            out.push_back(v);
        } else {
            out.push_back(static_cast<std::uint8_t>(v | 0x80));
            // The leading one bits of the first length byte tell how many bytes follow, and the
            // rest is big-endian. Thus 300 pixels of 0x7F give FF 81 2C: 0x81 announces one more
            // byte, and 0x012C is 300.
            if (c <= 0x7F) {
                out.push_back(static_cast<std::uint8_t>(c));
            } else if (c <= 0x3FFF) {
                out.push_back(static_cast<std::uint8_t>((c >> 8) | 0x80));
                out.push_back(static_cast<std::uint8_t>(c));
            } else if (c <= 0x1F'FFFF) {
                out.push_back(static_cast<std::uint8_t>((c >> 16) | 0xC0));
                out.push_back(static_cast<std::uint8_t>(c >> 8));
                out.push_back(static_cast<std::uint8_t>(c));
            } else {
                out.push_back(static_cast<std::uint8_t>((c >> 24) | 0xE0));
                out.push_back(static_cast<std::uint8_t>(c >> 16));
                out.push_back(static_cast<std::uint8_t>(c >> 8));
                out.push_back(static_cast<std::uint8_t>(c));
            }
        }
        length -= c;
    }
}

Rle7Layer Rle7Layer::encode(const LayerRuns& layer) {
    Rle7Layer out{.data = {}, .width = layer.width, .height = layer.height};
    // Merged runs may add up past 32 bits (decoded layers need not be normalised).
    std::uint64_t pending = 0;
    std::uint8_t value = 0;
    for (const Run& run : layer.runs) {
        // Dropping the low bit makes greys 254 and 255 both 127, so runs that differ in the input
        // can merge here.
        const auto v = static_cast<std::uint8_t>(run.grey >> 1);
        if (pending > 0 && v != value) {
            emit_run(out.data, value, pending);
            pending = 0;
        }
        // After a flush, or while just zero-length runs have come by, the next run sets the value.
        if (pending == 0) value = v;
        pending += run.length;
    }
    // Writes the last run, or nothing for a layer without pixels.
    emit_run(out.data, value, pending);
    return out;
}

std::expected<std::vector<Run>, error::FormatError> decode_rle7(std::span<const std::uint8_t> data) {
    std::vector<Run> runs;
    const std::size_t n = data.size();
    std::size_t p = 0;
    while (p < n) {
        const std::uint8_t a = data[p];
        const std::uint8_t grey = grey_of(a & 0x7F);
        if ((a & 0x80) == 0) {
            runs.push_back(Run{1, grey});
            ++p;
            continue;
        }
        // The error carries the offset of the record's first byte, not of the byte that failed.
        const auto malformed = [&] {
            return std::unexpected(error::FormatError::MalformedRun{static_cast<std::uint64_t>(p)});
        };
        if (n - p < 2) return malformed();
        const std::uint8_t c = data[p + 1];
        std::uint32_t length = 0;
        std::size_t extra = 0;  // length bytes after c
        if ((c & 0x80) == 0) {
            length = c;
        } else if ((c & 0xC0) == 0x80) {
            length = c & 0x3Fu;
            extra = 1;
        } else if ((c & 0xE0) == 0xC0) {
            length = c & 0x1Fu;
            extra = 2;
        } else if ((c & 0xF0) == 0xE0) {
            length = c & 0x0Fu;
            extra = 3;
        } else {
            // Four or more leading ones fit none of the length forms.
            return malformed();
        }
        // The check above leaves at least two bytes, so this subtraction cannot wrap.
        if (n - p - 2 < extra) return malformed();
        // At most 4 + 24 bits are gathered, which fits 32.
        for (std::size_t i = 0; i < extra; ++i) length = (length << 8) | data[p + 2 + i];
        runs.push_back(Run{length, grey});
        p += 2 + extra;
    }
    return runs;
}

}  // namespace core_format::rle7
