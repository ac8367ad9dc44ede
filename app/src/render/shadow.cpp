/*
 * Makes a square single-channel texture and a framebuffer that draws into it, and hands both out
 * as one Target, or nothing, with an error logged, when GL cannot draw into it.
 */
#include "quorvel_app/render/gpu/shadow.hpp"

#include <epoxy/gl.h>

#include <cstdint>
#include <vector>

#include "core_base/log.hpp"

namespace quorvel_app::render::gpu::shadow {

std::optional<Target> make_target(const char* label, bool labels) {
    Target target;
    GLuint texture = 0;
    glGenTextures(1, &texture);
    target.texture = gl::Object(gl::Kind::Texture, texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // One level: without this a mipmapping sampler would find the texture incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    // Real zeros are uploaded because a null pointer would leave the contents undefined for anyone
    // who samples before the first draw.
    const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(SIZE) * SIZE);
    // Rows here are SIZE bytes with no padding, whereas the default alignment of 4 pads rows to a
    // multiple of four. The setting stays at 1 afterwards.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, SIZE, SIZE, 0, GL_RED, GL_UNSIGNED_BYTE, zeros.data());
    gl::label(labels, GL_TEXTURE, texture, label);
    glBindTexture(GL_TEXTURE_2D, 0);

    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    target.framebuffer = gl::Object(gl::Kind::Framebuffer, framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    // The check looks at the bound framebuffer, so it has to come before the unbinding below.
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    gl::label(labels, GL_FRAMEBUFFER, framebuffer, label);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        core_base::log::logger("quorvel_app::render::gpu")
            ->error("cannot draw into {}: its framebuffer is not complete (status 0x{:x})", label, status);
        return std::nullopt;
    }
    return target;
}

}  // namespace quorvel_app::render::gpu::shadow
