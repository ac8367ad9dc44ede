// The embedded window icon and its decoding with libspng.

#include "quorvel_app/platform/icon.hpp"

#include <spng.h>

#include <memory>
#include <string>

// The PNG file itself, placed in read-only data by the assembler (the build makes this
// file depend on the picture, so a new picture rebuilds it).
extern "C" const unsigned char quorvel_app_icon_png[];
// Only the address of this symbol is used: it marks one past the picture's last byte, so
// subtracting the start symbol gives the length.
extern "C" const unsigned char quorvel_app_icon_png_end[];

// Switching sections with a push and a pop leaves the compiler's own current section as it was for
// the code that follows. No padding may stand between the included bytes and the end label, or the
// length would grow with it.
asm(".pushsection .rodata\n"
    ".balign 16\n"
    ".globl quorvel_app_icon_png\n"
    ".hidden quorvel_app_icon_png\n"
    ".globl quorvel_app_icon_png_end\n"
    ".hidden quorvel_app_icon_png_end\n"
    ".type quorvel_app_icon_png, @object\n"
    "quorvel_app_icon_png:\n"
    ".incbin \"" QUORVEL_APP_RESOURCES "/icon.png\"\n"
    "quorvel_app_icon_png_end:\n"
    ".popsection\n");

namespace quorvel_app::platform::icon {

std::span<const std::uint8_t> embedded() {
    return {quorvel_app_icon_png, static_cast<std::size_t>(quorvel_app_icon_png_end - quorvel_app_icon_png)};
}

std::string DecodeError::message() const { return spng_strerror(code_); }

std::string DecodeError::debug() const {
    return core_base::error::debug_tuple("DecodeError", std::to_string(code_));
}

std::expected<Pixels, core_base::error::SharedError> decode(std::span<const std::uint8_t> png) {
    const auto fail = [](int code) {
        return std::unexpected(
            core_base::error::share(core_base::error::Context("the window icon", DecodeError(code))));
    };
    const std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), &spng_ctx_free);
    if (!ctx) return fail(SPNG_EMEM);
    // Larger pictures are refused when the header is read, so the buffer below stays within 4096 x
    // 4096 x 4 bytes, which is 64 MiB.
    if (const int e = spng_set_image_limits(ctx.get(), 4096, 4096); e != 0) return fail(e);
    if (const int e = spng_set_png_buffer(ctx.get(), png.data(), png.size()); e != 0) return fail(e);
    spng_ihdr ihdr{};
    if (const int e = spng_get_ihdr(ctx.get(), &ihdr); e != 0) return fail(e);
    std::size_t size = 0;
    if (const int e = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size); e != 0) return fail(e);
    Pixels out{.width = ihdr.width, .height = ihdr.height, .rgba = std::vector<std::uint8_t>(size)};
    // The flag carries transparency kept in a separate tRNS chunk into the alpha bytes; without it
    // such pixels would come out opaque.
    if (const int e = spng_decode_image(ctx.get(), out.rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS); e != 0) {
        return fail(e);
    }
    return out;
}

}  // namespace quorvel_app::platform::icon
