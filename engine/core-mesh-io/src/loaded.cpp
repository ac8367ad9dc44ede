// Decoding of texture images into height maps: libspng reads PNG, libjpeg-turbo
// JPEG and stb_image BMP. Each is asked for the image's dimensions first, so that an image
// whose header promises more than MAX_DECODED_IMAGE_BYTES, or more pixels than its
// file can hold, is refused before any pixel memory is allocated.

#include "core_mesh_io/loaded.hpp"

#include <spng.h>
#include <turbojpeg.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

// Only the decoder needed here, compiled into this file alone (static, so that no
// other user of stb_image in the program picks up this reduced build), reading from
// memory only. (Its JPEG decoder is not used: it reads corrupt files with undefined
// behaviour, past its tables and with overflowing arithmetic.)
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_ONLY_BMP
#include <stb/stb_image.h>

namespace core_mesh_io::loaded {

namespace {

using core_geometry::uv::Heightmap;
using error::MeshIoError;

constexpr std::string_view PNG_SIGNATURE = "\x89PNG\r\n\x1a\n";

// Grey levels of an 8-bit image, one byte per pixel, top row first.
struct Grey {
    std::vector<std::uint8_t> levels;
    std::size_t width = 0;
    std::size_t height = 0;
};

using Decoded = std::expected<Grey, std::string>;

std::string too_large(std::uint64_t width, std::uint64_t height) {
    return "the decoded image of " + std::to_string(width) + " by " + std::to_string(height) +
           " pixels would take more than the " + std::to_string(MAX_DECODED_IMAGE_BYTES) + " bytes allowed";
}

std::string too_short(std::uint64_t width, std::uint64_t height, std::size_t file_bytes) {
    return "the image file of " + std::to_string(file_bytes) + " bytes is too short for " + std::to_string(width) +
           " by " + std::to_string(height) + " pixels";
}

// The most bytes that deflate produces from one byte of compressed stream (258-byte
// copies at best cost a little under two bits each).
constexpr std::uint64_t DEFLATE_MAX_RATIO = 1032;
// A BMP spends at least one bit per pixel on its pixel rows.
constexpr std::uint64_t BMP_PIXELS_PER_BYTE = 8;
// A JPEG codes every 8 by 8 block of its full-resolution component with at least one
// Huffman code of at least one bit.
constexpr std::uint64_t JPEG_PIXELS_PER_BYTE = 64 * 8;

// Luminance with the integer Rec. 601 weights that stb_image applies to BMP, so that
// every decoder reduces colour alike and a grey pixel keeps its level.
std::uint8_t luminance(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return static_cast<std::uint8_t>((r * 77 + g * 150 + b * 29) >> 8);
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

    // Grey images of up to 8 bits come out as one byte per pixel; everything else as
    // 8-bit RGBA (16-bit samples reduced to 8 bits), reduced to grey here.
    const bool grey = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE && ihdr.bit_depth <= 8;
    const int format = grey ? SPNG_FMT_G8 : SPNG_FMT_RGBA8;
    std::size_t size = 0;
    r = spng_decoded_image_size(ctx.get(), format, &size);
    if (r != 0) return std::unexpected(std::string(spng_strerror(r)));
    if (size > MAX_DECODED_IMAGE_BYTES) return std::unexpected(too_large(ihdr.width, ihdr.height));
    // The filtered rows (a filter byte and the packed samples each) come out of the
    // deflate stream, which the file must be able to hold; libspng would otherwise
    // fill the whole buffer before it notices the missing data. Width and height are
    // below 2^31, so this cannot overflow.
    const std::uint64_t row_bits = std::uint64_t{ihdr.width} * ihdr.bit_depth * samples_per_pixel(ihdr.color_type);
    const std::uint64_t filtered = std::uint64_t{ihdr.height} * (1 + (row_bits + 7) / 8);
    if (filtered > DEFLATE_MAX_RATIO * bytes.size()) {
        return std::unexpected(too_short(ihdr.width, ihdr.height, bytes.size()));
    }

    std::vector<std::uint8_t> pixels(size);
    r = spng_decode_image(ctx.get(), pixels.data(), pixels.size(), format, 0);
    if (r != 0) return std::unexpected(std::string(spng_strerror(r)));

    Grey out{{}, ihdr.width, ihdr.height};
    if (grey) {
        out.levels = std::move(pixels);
    } else {
        out.levels.resize(size / 4);
        for (std::size_t i = 0; i < out.levels.size(); ++i) {
            out.levels[i] = luminance(pixels[4 * i], pixels[4 * i + 1], pixels[4 * i + 2]);
        }
    }
    return out;
}

struct StbFree {
    void operator()(stbi_uc* p) const { stbi_image_free(p); }
};

// stb_image keeps the reason of its last failure until the next one, and some of
// its failures give none: the reason is cleared before each call, so that a failure
// never reports the reason of an earlier one.
void clear_stb_failure() { stbi__g_failure_reason = nullptr; }

// stb_image's reason for the failure of the call just made.
std::string stb_failure() {
    const char* reason = stbi_failure_reason();
    return reason != nullptr ? std::string(reason) : std::string("corrupt image");
}

// Whether a JPEG codes its image progressively (or hierarchically): the decoder then
// holds a 16-bit coefficient per sample of the whole image. The walk visits the
// marker segments in order up to the first frame header, passing over stray bytes.
bool is_progressive_jpeg(std::span<const std::uint8_t> bytes) {
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i + 3 < n) {
        if (bytes[i] != 0xFF || bytes[i + 1] == 0xFF) {
            ++i;
            continue;
        }
        const std::uint8_t marker = bytes[i + 1];
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9)) {
            i += 2;
            continue;
        }
        // The frame headers: C0 to CF less DHT (C4), JPG (C8) and DAC (CC).
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            return marker != 0xC0 && marker != 0xC1 && marker != 0xC3 && marker != 0xC9 && marker != 0xCB;
        }
        i += 2 + ((std::size_t{bytes[i + 2]} << 8) | bytes[i + 3]);
    }
    return false;
}

struct TjFree {
    void operator()(void* handle) const { tjDestroy(handle); }
};

// A JPEG through libjpeg-turbo: grey and colour images come out as their luminance
// (libjpeg's Y), CMYK and YCCK ones as CMYK reduced as stb_image reduces them.
// Missing data after the headers is only a warning to libjpeg: what the file holds
// is decoded and the rest reads as grey, as in every viewer.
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
    if (w <= 0 || h <= 0) return Grey{};
    const std::uint64_t width = static_cast<std::uint64_t>(w);
    const std::uint64_t height = static_cast<std::uint64_t>(h);
    const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    const std::uint64_t components = cmyk ? 4 : colorspace == TJCS_GRAY ? 1 : 3;
    // Both dimensions are below 2^16: no overflow.
    const std::uint64_t count = width * height;
    const std::uint64_t per_pixel = components * (is_progressive_jpeg(bytes) ? 2 : 1);
    if (count > MAX_DECODED_IMAGE_BYTES || count * per_pixel > MAX_DECODED_IMAGE_BYTES) {
        return std::unexpected(too_large(width, height));
    }
    // libjpeg would fill every promised pixel of a cut or forged file: the file must
    // be able to hold them.
    if (count > JPEG_PIXELS_PER_BYTE * bytes.size()) return std::unexpected(too_short(width, height, bytes.size()));

    // At most 500 scans: a progressive file cannot make the decoder pass over the
    // whole image again for every few bytes it holds.
    constexpr int FLAGS = TJFLAG_LIMITSCANS;
    const auto decoded = [&](int r) { return r == 0 || tjGetErrorCode(tj.get()) == TJERR_WARNING; };
    Grey out{std::vector<std::uint8_t>(static_cast<std::size_t>(count)), static_cast<std::size_t>(width),
             static_cast<std::size_t>(height)};
    if (!cmyk) {
        if (!decoded(tjDecompress2(tj.get(), bytes.data(), size, out.levels.data(), w, 0, h, TJPF_GRAY, FLAGS))) {
            return std::unexpected(failure());
        }
        return out;
    }
    std::vector<std::uint8_t> inks(static_cast<std::size_t>(count) * 4);
    if (!decoded(tjDecompress2(tj.get(), bytes.data(), size, inks.data(), w, 0, h, TJPF_CMYK, FLAGS))) {
        return std::unexpected(failure());
    }
    // Adobe's files store the inks inverted: each channel times the key is the colour.
    const auto times_key = [](unsigned v, unsigned k) { return static_cast<std::uint8_t>((v * k + 127) / 255); };
    for (std::size_t i = 0; i < out.levels.size(); ++i) {
        const std::uint8_t* p = &inks[4 * i];
        out.levels[i] = luminance(times_key(p[0], p[3]), times_key(p[1], p[3]), times_key(p[2], p[3]));
    }
    return out;
}

// BMP; stb_image recognises it by its leading bytes and names anything else an
// unknown image type.
Decoded decode_bmp(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::unexpected(std::string("the image file is larger than 2 GiB"));
    }
    const int length = static_cast<int>(bytes.size());
    int x = 0;
    int y = 0;
    int channels = 0;
    clear_stb_failure();
    if (stbi_info_from_memory(bytes.data(), length, &x, &y, &channels) == 0) {
        return std::unexpected(stb_failure());
    }
    // The header's values as the file states them: a BMP stored top row first has a
    // negative height, and a width with the top bit set reads as negative.
    const std::uint64_t width = static_cast<std::uint32_t>(x);
    const std::uint64_t height = y < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(y))
                                       : static_cast<std::uint64_t>(y);
    if (width == 0 || height == 0) return Grey{};
    // stb_image decodes into the file's own channels before reducing them to grey.
    const std::uint64_t per_pixel = static_cast<std::uint64_t>(std::max(channels, 1));
    // Width below 2^32 and height at most 2^31: the pixel count cannot overflow.
    const std::uint64_t count = width * height;
    if (count > MAX_DECODED_IMAGE_BYTES || count * per_pixel > MAX_DECODED_IMAGE_BYTES) {
        return std::unexpected(too_large(width, height));
    }
    // stb_image reads missing data as zeros and would decode every promised pixel of
    // a cut or forged file: the file must be able to hold them.
    if (count > BMP_PIXELS_PER_BYTE * bytes.size()) {
        return std::unexpected(too_short(width, height, bytes.size()));
    }

    int w = 0;
    int h = 0;
    int n = 0;
    clear_stb_failure();
    const std::unique_ptr<stbi_uc, StbFree> pixels(stbi_load_from_memory(bytes.data(), length, &w, &h, &n, 1));
    if (!pixels) return std::unexpected(stb_failure());
    if (w <= 0 || h <= 0) return Grey{};
    Grey out{{}, static_cast<std::size_t>(w), static_cast<std::size_t>(h)};
    out.levels.assign(pixels.get(), pixels.get() + out.width * out.height);
    return out;
}

bool is_png(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= PNG_SIGNATURE.size() &&
           std::memcmp(bytes.data(), PNG_SIGNATURE.data(), PNG_SIGNATURE.size()) == 0;
}

}  // namespace

std::expected<Heightmap, MeshIoError> Texture::decode() const {
    // A JPEG starts with a marker (0xFF), a BMP with "BM".
    auto grey = is_png(bytes)                          ? decode_png(bytes)
                : !bytes.empty() && bytes[0] == 0xFF ? decode_jpeg(bytes)
                                                     : decode_bmp(bytes);
    if (!grey) return std::unexpected(MeshIoError::undecodable_texture(name, std::move(grey.error())));
    if (grey->width == 0 || grey->height == 0) {
        return std::unexpected(MeshIoError::undecodable_texture(name, "the image has no pixels"));
    }
    Heightmap map{{}, grey->width, grey->height};
    map.values.resize(grey->levels.size());
    std::ranges::transform(grey->levels, map.values.begin(),
                           [](std::uint8_t g) { return static_cast<float>(g) / 255.0F; });
    return map;
}

}  // namespace core_mesh_io::loaded
