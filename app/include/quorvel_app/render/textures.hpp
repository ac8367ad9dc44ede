#pragma once
// Textures the toolkit draws with, made from pictures that arrived over the network
// (printer camera pictures, thumbnails of the print on the plate).
//
// A texture is an OpenGL 2D texture of RGBA8 texels with linear filtering, clamped at
// its edges and without mipmaps; its handle is the GL texture name, which the
// toolkit's OpenGL renderer takes as its texture id (`texture_id`). The picture's
// rows are uploaded top row first, as the toolkit's texture coordinates expect.
//
// Runs on the UI thread with the window's GL context current; with no current context
// nothing is made and nothing fails. The GL state the upload touches (the bound 2D
// texture, the unpack settings and buffer) is put back as it was.

#include <cstdint>
#include <expected>
#include <string>

#include <imgui.h>

#include "quorvel_app/network.hpp"

namespace quorvel_app::render::textures {

// Uploads the picture as a texture labelled `name` for GL debuggers (when the driver
// offers object labels: GL 4.3 or GL_KHR_debug; a name longer than the driver's label
// limit is cut). Answers `Unavailable`, uploading nothing, when no GL context is
// current; when the width or the height is 0 or above GL_MAX_TEXTURE_SIZE, or the
// pixels are not width × height × 4 bytes, or GL reports an error while uploading,
// the picture is `Refused` with a warning on the logger "quorvel_app::render".
[[nodiscard]] std::expected<network::Texture, network::NoTexture> upload(const std::string& name,
                                                                         const network::Pixels& pixels);

// Deletes the texture when a GL context is current; does nothing otherwise (the
// context's own end frees it) or for the handle 0.
void release(const network::Texture& texture);

// The toolkit's id of a texture made by `upload`.
[[nodiscard]] inline ImTextureID texture_id(const network::Texture& texture) {
    return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(texture.handle));  // NOLINT
}

}  // namespace quorvel_app::render::textures
