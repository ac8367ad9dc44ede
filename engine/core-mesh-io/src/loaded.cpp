// Decoding of texture images into height maps: libspng reads PNG, stb_image reads
// JPEG and BMP. Both are asked for the image's dimensions first, so that an image
// whose header promises more than MAX_DECODED_IMAGE_BYTES is refused before any
// pixel memory is allocated.

#include "core_mesh_io/loaded.hpp"

#include <spng.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

// Only the decoders needed here, compiled into this file alone (static, so that no
// other user of stb_image in the program picks up this reduced build), reading from
// memory only.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_ONLY_JPEG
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

// Luminance with the integer Rec. 601 weights that stb_image applies to JPEG and BMP,
// so that every decoder reduces colour alike and a grey pixel keeps its level.
std::uint8_t luminance(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return static_cast<std::uint8_t>((r * 77 + g * 150 + b * 29) >> 8);
}

struct SpngFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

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

// JPEG and BMP; stb_image recognises either by its leading bytes and names anything
// else an unknown image type.
Decoded decode_stb(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::unexpected(std::string("the image file is larger than 2 GiB"));
    }
    const int length = static_cast<int>(bytes.size());
    int x = 0;
    int y = 0;
    int channels = 0;
    if (stbi_info_from_memory(bytes.data(), length, &x, &y, &channels) == 0) {
        return std::unexpected(std::string(stbi_failure_reason()));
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

    int w = 0;
    int h = 0;
    int n = 0;
    const std::unique_ptr<stbi_uc, StbFree> pixels(stbi_load_from_memory(bytes.data(), length, &w, &h, &n, 1));
    if (!pixels) return std::unexpected(std::string(stbi_failure_reason()));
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
    auto grey = is_png(bytes) ? decode_png(bytes) : decode_stb(bytes);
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
