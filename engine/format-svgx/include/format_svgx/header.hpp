#pragma once
// The binary front of an SVGX file: the 28-byte header and the two BMP previews that
// precede the SVG document.
//
//   0       header: "DLP-II 1.1\n", 5 zero bytes, three u32 LE offsets (the two
//           previews and the document)
//   28      128 × 128 BMP (49206 bytes)
//   49234   200 × 240 BMP (144054 bytes)
//   193288  the SVG document, to the end of the file

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "core_format/error.hpp"
#include "core_format/ser.hpp"
#include "core_thumbnail/image.hpp"

namespace format_svgx::header {

inline constexpr std::string_view MAGIC = "DLP-II 1.1\n";
inline constexpr std::uint32_t HEADER_SIZE = 28;

// A preview's size in pixels.
struct PreviewSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
inline constexpr PreviewSize SMALL_PREVIEW{128, 128};
inline constexpr PreviewSize LARGE_PREVIEW{200, 240};

// The BMP's own header before the pixels.
inline constexpr std::uint32_t BMP_HEADER_SIZE = 54;

// 54 + width × height × 3.
[[nodiscard]] constexpr std::uint32_t bmp_size(PreviewSize size) {
    return BMP_HEADER_SIZE + size.width * size.height * 3;
}

// Where the parts of every file begin.
inline constexpr std::uint32_t SMALL_PREVIEW_OFFSET = HEADER_SIZE;
inline constexpr std::uint32_t LARGE_PREVIEW_OFFSET = SMALL_PREVIEW_OFFSET + bmp_size(SMALL_PREVIEW);
inline constexpr std::uint32_t DOCUMENT_OFFSET = LARGE_PREVIEW_OFFSET + bmp_size(LARGE_PREVIEW);
static_assert(LARGE_PREVIEW_OFFSET == 49234 && DOCUMENT_OFFSET == 193288);

// Where the document offset is stored in the header.
inline constexpr std::uint64_t DOCUMENT_OFFSET_FIELD = 24;

// The 28 header bytes.
[[nodiscard]] std::array<std::uint8_t, HEADER_SIZE> header_bytes(std::uint32_t small_preview,
                                                                 std::uint32_t large_preview, std::uint32_t document);

// Writes the header at the stream's position; a stream failure is `Io`.
[[nodiscard]] std::expected<void, core_format::error::FormatError> write_header(core_format::ser::WriteSeek& out,
                                                                                std::uint32_t small_preview,
                                                                                std::uint32_t large_preview,
                                                                                std::uint32_t document);

// A 24-bit uncompressed BMP of `size`: the picture fitted to it on black (all black
// without one), bottom row first, pixels blue, green, red, 3780 pixels per metre.
[[nodiscard]] std::vector<std::uint8_t> bmp(const std::optional<core_thumbnail::image::Thumbnail>& picture,
                                            PreviewSize size);

}  // namespace format_svgx::header
