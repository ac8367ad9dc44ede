#pragma once
// The layer mask view's two textures: "layer-preview", the whole current layer shrunk
// to at most 2048 × 2048 pixels, and "layer-detail", a window of at most 2048 × 2048
// pixels of it at full resolution around what is visible. Each is kept with the
// preview's `TextureKey` it was made for (and the detail with its pixel rectangle), so
// a still view uploads nothing.
//
// Texels are RGBA8 with nearest-neighbour sampling (single pixels stay sharp when
// zoomed in), clamped edges and no mipmaps, rows top first. Every reset of the preview
// grows its generation; `follow` frees both textures the first frame it sees a new
// one.
//
// UI thread only, with the window's GL context current for uploads; without a context
// (headless frames) a texture is "kept" with handle 0 so that nothing is rebuilt every
// frame, and nothing is drawn.

#include <cstdint>
#include <optional>

#include <imgui.h>

#include "core_raster/runs.hpp"
#include "quorvel_app/network.hpp"
#include "quorvel_app/preview.hpp"
#include "quorvel_app/preview/mask_view.hpp"

namespace quorvel_app::render::mask_textures {

// The island colour and the colours of lit and unlit pixels.
inline constexpr std::uint8_t ISLAND_RGB[3] = {239, 91, 75};

// The picture the view uploads: `printed`'s size, each pixel the island colour where
// both the island value and the grey value are non-zero, else grey v as (v, v, v, 255),
// over the shorter of the two buffers (pixels past it stay (0, 0, 0, 255)).
[[nodiscard]] network::Pixels coloured(const core_raster::runs::GreyMask& printed,
                                       const core_raster::runs::GreyMask& islands);

class MaskTextures {
public:
    MaskTextures() = default;
    ~MaskTextures();
    MaskTextures(const MaskTextures&) = delete;
    MaskTextures& operator=(const MaskTextures&) = delete;

    // Frees both textures when `generation` is not the one they were made in, and
    // remembers it.
    void follow(std::uint64_t generation);

    // The whole-layer texture when it was made for `key`; else null. Its handle may
    // be 0 (made without a GL context).
    [[nodiscard]] const network::Texture* whole(const preview::TextureKey& key) const;
    // Replaces the whole-layer texture with `pixels` for `key`.
    void keep_whole(const preview::TextureKey& key, const network::Pixels& pixels);

    // The detail texture and its rectangle when it was made for `key` and its
    // rectangle contains `visible`; else none.
    struct Detail {
        const network::Texture* texture = nullptr;
        preview::picture::PixelRect rect;
    };
    [[nodiscard]] std::optional<Detail> detail(const preview::TextureKey& key,
                                               const preview::picture::PixelRect& visible) const;
    // Replaces the detail texture with `pixels` of `rect` for `key`.
    void keep_detail(const preview::TextureKey& key, const preview::picture::PixelRect& rect,
                     const network::Pixels& pixels);

    // Frees both.
    void clear();

    // Uploads made so far (for tests: a still view makes none).
    [[nodiscard]] std::uint64_t uploads() const { return uploads_; }

private:
    struct Kept {
        preview::TextureKey key;
        network::Texture texture;
    };
    std::uint64_t generation_ = 0;
    std::optional<Kept> whole_;
    std::optional<Kept> detail_;
    preview::picture::PixelRect detail_rect_{};
    std::uint64_t uploads_ = 0;
};

// The program's one set, for the mask view of the main window.
[[nodiscard]] MaskTextures& shared();

// The toolkit's id of a texture.
[[nodiscard]] inline ImTextureID texture_id(const network::Texture& texture) {
    return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(texture.handle));  // NOLINT
}

}  // namespace quorvel_app::render::mask_textures
