/*
 * Paints a pair of grey masks into one RGBA picture and keeps up to two uploaded pictures as GL
 * textures, a whole one and a detail cut, each beside the key it was made for. The lookups compare
 * keys but not generations, so follow has to run before them to drop what an older generation
 * left. After a miss, keep_whole or keep_detail frees the old texture and uploads the new one, and
 * both count in uploads_. The slots hold plain handles, which is why each path that empties one
 * calls textures::release first.
 */
#include "quorvel_app/render/mask_textures.hpp"

#include <epoxy/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>

#include "quorvel_app/platform/graphics_calls.hpp"
#include "quorvel_app/render/textures.hpp"

namespace quorvel_app::render::mask_textures {

namespace {

// Uploads through the kit's texture upload, then turns its sampling to nearest
// neighbour; the 2D binding is put back. Handle 0 without a GL context or when the
// upload is refused.
network::Texture upload(const char* name, const network::Pixels& pixels) {
    auto made = textures::upload(name, pixels);
    if (!made) return network::Texture{.handle = 0, .width = pixels.width, .height = pixels.height};
    [[maybe_unused]] const platform::GraphicsCalls calls;
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(made->handle));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    return *made;
}

}  // namespace

network::Pixels coloured(const core_raster::runs::GreyMask& printed, const core_raster::runs::GreyMask& islands) {
    network::Pixels out;
    out.width = printed.width;
    out.height = printed.height;
    const std::size_t n = std::size_t{printed.width} * printed.height;
    out.rgba.assign(n * 4, 0);
    for (std::size_t i = 0; i < n; ++i) out.rgba[i * 4 + 3] = 255;
    // Pixels are matched by index, and those past the shorter mask stay opaque black. With a 2 × 2
    // printed mask of 0, 90, 255, 255 and only three island values 0, 0, 255, shared is 3: the
    // result is black, grey 90, the island colour and black.
    const std::size_t shared = std::min({n, printed.pixels.size(), islands.pixels.size()});
    for (std::size_t i = 0; i < shared; ++i) {
        const std::uint8_t v = printed.pixels[i];
        std::uint8_t* p = &out.rgba[i * 4];
        if (v != 0 && islands.pixels[i] != 0) {
            p[0] = ISLAND_RGB[0];
            p[1] = ISLAND_RGB[1];
            p[2] = ISLAND_RGB[2];
        } else {
            p[0] = v;
            p[1] = v;
            p[2] = v;
        }
    }
    return out;
}

// At the program's end the window's GL context, and with it every texture, is gone
// already; nothing is left to free.
MaskTextures::~MaskTextures() = default;

void MaskTextures::follow(std::uint64_t generation) {
    if (generation == generation_) return;
    clear();
    generation_ = generation;
}

const network::Texture* MaskTextures::whole(const preview::TextureKey& key) const {
    // The pointer leads into the slot, so it is good only until the next keep_whole or clear. A
    // refused upload is kept too, with handle 0, and is found here under its key like any other.
    return whole_ && whole_->key == key ? &whole_->texture : nullptr;
}

void MaskTextures::keep_whole(const preview::TextureKey& key, const network::Pixels& pixels) {
    // The release comes before the reset, since the reset forgets the only copy of the handle kept
    // here.
    if (whole_) textures::release(whole_->texture);
    whole_.reset();
    whole_ = Kept{.key = key, .texture = upload("layer-preview", pixels)};
    ++uploads_;
}

std::optional<MaskTextures::Detail> MaskTextures::detail(const preview::TextureKey& key,
                                                         const preview::picture::PixelRect& visible) const {
    // A cut serves any visible part that lies wholly inside it, so small moves need no new upload;
    // the caller gets the cut's own rectangle to place it by.
    if (!detail_ || !(detail_->key == key) || !detail_rect_.contains(visible)) return std::nullopt;
    return Detail{.texture = &detail_->texture, .rect = detail_rect_};
}

void MaskTextures::keep_detail(const preview::TextureKey& key, const preview::picture::PixelRect& rect,
                               const network::Pixels& pixels) {
    if (detail_) textures::release(detail_->texture);
    detail_.reset();
    detail_ = Kept{.key = key, .texture = upload("layer-detail", pixels)};
    detail_rect_ = rect;
    ++uploads_;
}

void MaskTextures::clear() {
    if (whole_) textures::release(whole_->texture);
    if (detail_) textures::release(detail_->texture);
    whole_.reset();
    detail_.reset();
}

MaskTextures& shared() {
    static MaskTextures textures;
    return textures;
}

}  // namespace quorvel_app::render::mask_textures
