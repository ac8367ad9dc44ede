/*
 * Lays out the fixed-size binary front in memory, storing each number byte by byte in
 * little-endian order whatever the host's own order. `header_bytes` and `bmp` fill zeroed buffers
 * at fixed positions, so whatever they do not set stays zero; only `write_header` touches a
 * stream.
 */
#include "format_svgx/header.hpp"

#include <algorithm>

namespace format_svgx::header {

namespace {

void put_u16(std::uint8_t* at, std::uint16_t v) {
    at[0] = static_cast<std::uint8_t>(v);
    at[1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(std::uint8_t* at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) at[k] = static_cast<std::uint8_t>(v >> (8 * k));
}

}  // namespace

std::array<std::uint8_t, HEADER_SIZE> header_bytes(std::uint32_t small_preview, std::uint32_t large_preview,
                                                   std::uint32_t document) {
    std::array<std::uint8_t, HEADER_SIZE> out{};
    // The text covers bytes 0 to 10; bytes 11 to 15 keep their zeros.
    std::copy(MAGIC.begin(), MAGIC.end(), out.begin());
    put_u32(out.data() + 16, small_preview);
    put_u32(out.data() + 20, large_preview);
    put_u32(out.data() + 24, document);
    return out;
}

std::expected<void, core_format::error::FormatError> write_header(core_format::ser::WriteSeek& out,
                                                                  std::uint32_t small_preview,
                                                                  std::uint32_t large_preview, std::uint32_t document) {
    const auto bytes = header_bytes(small_preview, large_preview, document);
    if (auto w = out.write_all(bytes); !w) return std::unexpected(core_format::error::FormatError(w.error()));
    return {};
}

std::vector<std::uint8_t> bmp(const std::optional<core_thumbnail::image::Thumbnail>& picture, PreviewSize size) {
    constexpr std::uint32_t pixels_per_metre = 3780;
    const std::uint32_t data_size = size.width * size.height * 3;
    // The zero fill also supplies the black picture and the header fields not set below, among
    // them compression 0, which means uncompressed.
    std::vector<std::uint8_t> out(BMP_HEADER_SIZE + data_size, 0);
    std::uint8_t* h = out.data();
    h[0] = 'B';
    h[1] = 'M';
    put_u32(h + 2, bmp_size(size));
    put_u32(h + 10, BMP_HEADER_SIZE);
    put_u32(h + 14, 40);
    put_u32(h + 18, size.width);
    put_u32(h + 22, size.height);
    put_u16(h + 26, 1);
    put_u16(h + 28, 24);
    put_u32(h + 34, data_size);
    put_u32(h + 38, pixels_per_metre);
    put_u32(h + 42, pixels_per_metre);
    if (!picture) return out;

    const auto fitted = picture->fitted_to(size.width, size.height, {0, 0, 0});
    std::uint8_t* p = out.data() + BMP_HEADER_SIZE;
    // Testing before the decrement lets the unsigned row run from height - 1 down to 0. Rows get
    // no padding, which BMP permits only when width × 3 is a multiple of 4: 384 and 600 bytes for
    // the two previews.
    for (std::uint32_t row = size.height; row-- > 0;) {
        for (std::uint32_t x = 0; x < size.width; ++x) {
            const auto c = fitted.at(x, row);
            *p++ = c.b;
            *p++ = c.g;
            *p++ = c.r;
        }
    }
    return out;
}

}  // namespace format_svgx::header
