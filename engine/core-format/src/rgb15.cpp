/*
 * Turns 8-bit RGB pixels into run-length coded 16-bit words and writes them as a preview block.
 * encode_rgb15 gathers equal neighbouring colours and hands each finished run to emit, which picks
 * the shorter coding. write_preview encodes first, since the header states the encoded length,
 * then writes header and runs through the field writer and returns the block's own offset.
 */
#include "core_format/rgb15.hpp"

namespace core_format::rgb15 {

namespace {

void put_word(std::vector<std::uint8_t>& out, std::uint16_t w) {
    out.push_back(static_cast<std::uint8_t>(w));
    out.push_back(static_cast<std::uint8_t>(w >> 8));
}

void emit(std::vector<std::uint8_t>& out, std::uint16_t c, std::uint32_t count) {
    // A run takes two words whatever its length, so it pays off from three pixels on. Bit 0x20
    // marks a colour word that a count word follows: five pixels of 0xF800 become 0xF820, 0x3004,
    // stored as 20 F8 04 30.
    if (count > 2) {
        put_word(out, static_cast<std::uint16_t>(c | 0x20));
        put_word(out, static_cast<std::uint16_t>((count - 1) | 0x3000));
    } else {
        // The mark bit is cleared so that the next colour is not read as a count.
        for (std::uint32_t i = 0; i < count; ++i) put_word(out, static_cast<std::uint16_t>(c & 0xFFDF));
    }
}

}  // namespace

std::vector<std::uint8_t> encode_rgb15(std::span<const std::uint8_t> rgb) {
    std::vector<std::uint8_t> out;
    // One or two leftover bytes at the end are dropped.
    const std::size_t pixels = rgb.size() / 3;
    if (pixels == 0) return out;
    const auto colour_at = [&](std::size_t i) { return rgb565(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]); };
    std::uint16_t current = colour_at(0);
    std::uint32_t count = 1;
    for (std::size_t i = 1; i < pixels; ++i) {
        const std::uint16_t c = colour_at(i);
        // A run that reaches MAX_RUN is emitted and the same colour starts a new one, which bounds
        // the count that emit packs beside 0x3000.
        if (c == current && count < MAX_RUN) {
            ++count;
        } else {
            emit(out, current, count);
            current = c;
            count = 1;
        }
    }
    // The loop emits a run when the next one begins, so the last is still pending here.
    emit(out, current, count);
    return out;
}

std::vector<std::uint8_t> encode_rgb15(std::span<const core_thumbnail::image::Rgb> pixels) {
    // The cast below reads the pixels as packed channel bytes; padding in Rgb would shift the
    // channels.
    static_assert(sizeof(core_thumbnail::image::Rgb) == 3);
    return encode_rgb15(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(pixels.data()), pixels.size() * 3));
}

std::expected<std::uint32_t, error::FormatError> write_preview(ser::Fields& out, std::uint32_t width,
                                                               std::uint32_t height,
                                                               std::span<const std::uint8_t> rgb) {
    // Taken before anything is written, as both offsets in this block count from it. Every range
    // check also precedes the first write, so a value too large for its field leaves the stream
    // untouched.
    const auto start = out.position();
    if (!start) return std::unexpected(start.error());
    const std::vector<std::uint8_t> runs = encode_rgb15(rgb);

    // The block's own position (for the caller's header), the data's offset and its
    // length must fit their u32 fields.
    const auto p = error::to_u32_offset(*start);
    if (!p) return std::unexpected(p.error());
    const auto data_offset = error::to_u32_offset(*start + BLOCK_HEADER_SIZE);
    if (!data_offset) return std::unexpected(data_offset.error());
    const auto length = error::to_u32_offset(runs.size());
    if (!length) return std::unexpected(length.error());

    for (const std::uint32_t v : {width, height, *data_offset, *length}) {
        if (auto r = out.u32_le(v); !r) return std::unexpected(r.error());
    }
    if (auto r = out.zeros(16); !r) return std::unexpected(r.error());
    if (auto r = out.bytes(runs); !r) return std::unexpected(r.error());
    return *p;
}

std::expected<std::uint32_t, error::FormatError> write_preview(ser::Fields& out,
                                                               const core_thumbnail::image::Thumbnail& picture) {
    return write_preview(out, picture.width, picture.height,
                         std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(picture.pixels.data()),
                                                       picture.pixels.size() * 3));
}

}  // namespace core_format::rgb15
