// Decoding the pictures printers send (the current and past prints' previews) into
// straight-alpha RGBA. The bytes come from a device on the network and are treated as
// hostile: libspng reads PNG, libjpeg-turbo JPEG, and a reduced stb_image build BMP
// and TGA. Each decoder is asked for the picture's size first, so that a header
// promising more than PICTURE_SIDE_MAX pixels on a side, or more pixels than its file
// can hold, is refused before any pixel memory is allocated; the pixels are then
// decoded once, into the RGBA buffer at its final size where the decoder allows it.

#include <spng.h>
#include <turbojpeg.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core_base/log.hpp"
#include "core_base/text.hpp"
#include "quorvel_app/network.hpp"

// Only BMP and TGA, compiled into this file alone (static, so that the program's other
// reduced builds of stb_image stay apart), reading from memory only and refusing any
// side longer than a printer's picture may be. (Its JPEG decoder is not used: it reads
// corrupt files with undefined behaviour, past its tables and with overflowing
// arithmetic.)
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_MAX_DIMENSIONS 4096
#include <stb/stb_image.h>

namespace quorvel_app::network::errands {

namespace {

static_assert(STBI_MAX_DIMENSIONS == PICTURE_SIDE_MAX);

constexpr std::uint64_t SIDE_MAX = PICTURE_SIDE_MAX;

// The most bytes that deflate produces from one byte of compressed stream (258-byte
// copies at best cost a little under two bits each).
constexpr std::uint64_t DEFLATE_MAX_RATIO = 1032;
// A JPEG codes every 8 by 8 block of its full-resolution component with at least one
// Huffman code of at least one bit.
constexpr std::uint64_t JPEG_PIXELS_PER_BYTE = 64 * 8;
// A BMP that stb_image reads spends at least one bit per pixel on its pixel rows.
constexpr std::uint64_t BMP_PIXELS_PER_BYTE = 8;
// A TGA spends at least two bytes on a run of at most 128 pixels.
constexpr std::uint64_t TGA_PIXELS_PER_BYTE = 128;

using Decoded = std::expected<Pixels, std::string>;

std::string no_pixels() { return "the picture has no pixels"; }

std::string too_large(std::uint64_t width, std::uint64_t height) {
    return fmt::format("the picture of {} by {} pixels is larger than {} pixels on a side", width, height, SIDE_MAX);
}

std::string too_short(std::uint64_t width, std::uint64_t height, std::size_t file_bytes) {
    return fmt::format("the picture file of {} bytes is too short for {} by {} pixels", file_bytes, width, height);
}

// Why a header's size is refused, if it is.
std::optional<std::string> refused(std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0) return no_pixels();
    if (width > SIDE_MAX || height > SIDE_MAX) return too_large(width, height);
    return std::nullopt;
}

// The picture's RGBA buffer at its final size, made once; for a size `refused`
// passed (at most 4096 by 4096 by 4 bytes: no overflow).
Pixels sized(std::uint64_t width, std::uint64_t height) {
    Pixels out;
    out.width = static_cast<std::uint32_t>(width);
    out.height = static_cast<std::uint32_t>(height);
    out.rgba.resize(static_cast<std::size_t>(width * height * 4));
    return out;
}

struct SpngFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

// Samples per pixel of a PNG colour type (an unknown type fails in libspng first).
std::uint64_t samples_per_pixel(std::uint8_t color_type) {
    switch (color_type) {
        case SPNG_COLOR_TYPE_TRUECOLOR: return 3;
        case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: return 2;
        case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: return 4;
        default: return 1;
    }
}

Decoded decode_png(std::span<const std::uint8_t> bytes) {
    const std::unique_ptr<spng_ctx, SpngFree> ctx(spng_ctx_new(0));
    if (!ctx) return std::unexpected(std::string("out of memory"));
    // Ancillary chunks (text, profiles) are held in memory while reading; a file
    // cannot make them arbitrarily large.
    constexpr std::size_t CHUNK_LIMIT = std::size_t{64} * 1024 * 1024;
    int r = spng_set_chunk_limits(ctx.get(), CHUNK_LIMIT, CHUNK_LIMIT);
    if (r == 0) r = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size());
    spng_ihdr ihdr{};
    if (r == 0) r = spng_get_ihdr(ctx.get(), &ihdr);
    if (r != 0) return std::unexpected(std::string(spng_strerror(r)));
    if (auto why = refused(ihdr.width, ihdr.height)) return std::unexpected(std::move(*why));
    // The filtered rows (a filter byte and the packed samples each) come out of the
    // deflate stream, which the file must be able to hold; libspng would otherwise
    // fill the whole buffer before it notices the missing data.
    const std::uint64_t row_bits = std::uint64_t{ihdr.width} * ihdr.bit_depth * samples_per_pixel(ihdr.color_type);
    const std::uint64_t filtered = std::uint64_t{ihdr.height} * (1 + (row_bits + 7) / 8);
    if (filtered > DEFLATE_MAX_RATIO * bytes.size()) {
        return std::unexpected(too_short(ihdr.width, ihdr.height, bytes.size()));
    }
    std::size_t size = 0;
    r = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size);
    if (r != 0) return std::unexpected(std::string(spng_strerror(r)));
    Pixels out = sized(ihdr.width, ihdr.height);
    if (size != out.rgba.size()) return std::unexpected(std::string("the picture's size does not add up"));
    // Every colour type and depth comes out as 8-bit RGBA, a tRNS chunk's
    // transparency applied.
    r = spng_decode_image(ctx.get(), out.rgba.data(), out.rgba.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
    if (r != 0) return std::unexpected(std::string(spng_strerror(r)));
    return out;
}

struct TjFree {
    void operator()(void* handle) const { tjDestroy(handle); }
};

// A JPEG through libjpeg-turbo. Missing data after the headers is only a warning to
// libjpeg: what the file holds is decoded and the rest reads as grey, as in every
// viewer.
Decoded decode_jpeg(std::span<const std::uint8_t> bytes) {
    const std::unique_ptr<void, TjFree> tj(tjInitDecompress());
    if (!tj) return std::unexpected(std::string("out of memory"));
    const auto failure = [&] { return std::string(tjGetErrorStr2(tj.get())); };
    const auto size = static_cast<unsigned long>(bytes.size());
    int w = 0;
    int h = 0;
    int subsampling = 0;
    int colorspace = 0;
    if (tjDecompressHeader3(tj.get(), bytes.data(), size, &w, &h, &subsampling, &colorspace) != 0) {
        return std::unexpected(failure());
    }
    const auto width = static_cast<std::uint64_t>(std::max(w, 0));
    const auto height = static_cast<std::uint64_t>(std::max(h, 0));
    if (auto why = refused(width, height)) return std::unexpected(std::move(*why));
    // libjpeg would fill every promised pixel of a cut or forged file: the file must
    // be able to hold them.
    if (width * height > JPEG_PIXELS_PER_BYTE * bytes.size()) {
        return std::unexpected(too_short(width, height, bytes.size()));
    }
    Pixels out = sized(width, height);

    // At most 500 scans: a progressive file cannot make the decoder pass over the
    // whole picture again for every few bytes it holds.
    constexpr int FLAGS = TJFLAG_LIMITSCANS;
    const auto decoded = [&](int r) { return r == 0 || tjGetErrorCode(tj.get()) == TJERR_WARNING; };
    // libjpeg cannot turn inks into RGB: CMYK and YCCK pictures come out as CMYK,
    // four bytes a pixel like RGBA, and are turned into RGBA in place.
    const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    std::uint8_t* pixels = out.rgba.data();
    if (!decoded(tjDecompress2(tj.get(), bytes.data(), size, pixels, w, 0, h, cmyk ? TJPF_CMYK : TJPF_RGBA, FLAGS))) {
        return std::unexpected(failure());
    }
    if (cmyk) {
        // Adobe's files store the inks inverted: each channel times the key is the colour.
        const auto times_key = [](unsigned v, unsigned k) { return static_cast<std::uint8_t>((v * k + 127) / 255); };
        for (std::size_t i = 0; i < out.rgba.size(); i += 4) {
            std::uint8_t* p = pixels + i;
            const std::uint8_t key = p[3];
            p[0] = times_key(p[0], key);
            p[1] = times_key(p[1], key);
            p[2] = times_key(p[2], key);
            p[3] = 255;
        }
    }
    return out;
}

struct StbFree {
    void operator()(stbi_uc* p) const { stbi_image_free(p); }
};

// stb_image's reason for the failure of the call just made (cleared before each call,
// so that an earlier failure's reason is never reported).
std::string stb_failure() {
    const char* reason = stbi_failure_reason();
    return reason != nullptr ? std::string(reason) : std::string("corrupt image");
}

// BMP (its bytes start with "BM") and TGA (no signature: stb_image takes a header with
// a known colour map kind and image kind for one); anything else is an unknown image
// type.
Decoded decode_bmp_or_tga(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::unexpected(std::string("the picture file is larger than 2 GiB"));
    }
    const int length = static_cast<int>(bytes.size());
    int x = 0;
    int y = 0;
    int channels = 0;
    stbi__g_failure_reason = nullptr;
    if (stbi_info_from_memory(bytes.data(), length, &x, &y, &channels) == 0) {
        return std::unexpected(stb_failure());
    }
    // The header's values as the file states them: a BMP stored top row first has a
    // negative height, and a width with the top bit set reads as negative.
    const std::uint64_t width = static_cast<std::uint32_t>(x);
    const std::uint64_t height =
        y < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(y)) : static_cast<std::uint64_t>(y);
    if (auto why = refused(width, height)) return std::unexpected(std::move(*why));
    // stb_image reads missing data as zeros and would decode every promised pixel of
    // a cut or forged file: the file must be able to hold them.
    const bool bmp = bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M';
    if (width * height > (bmp ? BMP_PIXELS_PER_BYTE : TGA_PIXELS_PER_BYTE) * bytes.size()) {
        return std::unexpected(too_short(width, height, bytes.size()));
    }
    int w = 0;
    int h = 0;
    int n = 0;
    stbi__g_failure_reason = nullptr;
    const std::unique_ptr<stbi_uc, StbFree> pixels(stbi_load_from_memory(bytes.data(), length, &w, &h, &n, 4));
    if (!pixels) return std::unexpected(stb_failure());
    if (static_cast<std::uint64_t>(w) != width || static_cast<std::uint64_t>(h) != height) {
        return std::unexpected(std::string("the picture's size does not add up"));
    }
    // stb_image allocates its own buffer: one copy into the picture's.
    Pixels out = sized(width, height);
    std::memcpy(out.rgba.data(), pixels.get(), out.rgba.size());
    return out;
}

bool is_png(std::span<const std::uint8_t> b) {
    static constexpr std::uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    return b.size() >= 8 && std::memcmp(b.data(), SIGNATURE, 8) == 0;
}

// The start-of-image marker; no BMP or TGA header can begin with it.
bool is_jpeg(std::span<const std::uint8_t> b) { return b.size() >= 2 && b[0] == 0xFF && b[1] == 0xD8; }

// A picture whose alpha is 0 everywhere was meant to be seen: it is made opaque.
void opaque_when_clear(Pixels& pixels) {
    for (std::size_t i = 3; i < pixels.rgba.size(); i += 4) {
        if (pixels.rgba[i] != 0) return;
    }
    for (std::size_t i = 3; i < pixels.rgba.size(); i += 4) pixels.rgba[i] = 255;
}

}  // namespace

std::optional<Pixels> decode(std::string_view picture) {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(picture.data()), picture.size());
    auto decoded = is_png(bytes) ? decode_png(bytes) : is_jpeg(bytes) ? decode_jpeg(bytes) : decode_bmp_or_tga(bytes);
    if (!decoded) {
        core_base::log::logger("quorvel_app::network::errands")
            ->debug("a printer's picture did not decode error={}", core_base::text::debug_quoted(decoded.error()));
        return std::nullopt;
    }
    opaque_when_clear(*decoded);
    return std::move(*decoded);
}

}  // namespace quorvel_app::network::errands
