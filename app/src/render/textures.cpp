/*
 * Uploads RGBA pictures of four bytes a pixel into GL textures and deletes them again. upload
 * checks the context, the sides and the byte count before it makes anything, loads the pixels
 * while a Restore object guards the binding and unpack state, and then asks GL whether an error
 * came up. Unavailable means there is no current context; Refused means the picture or GL turned
 * the upload down, with a warning logged. The returned handle frees nothing by itself, so its
 * holder has to pass it to release.
 */
#include "quorvel_app/render/textures.hpp"

#include <epoxy/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core_base/log.hpp"

#include "quorvel_app/platform/graphics_calls.hpp"

namespace quorvel_app::render::textures {

namespace {

using platform::GraphicsCalls;

auto logger() { return core_base::log::logger("quorvel_app::render"); }

// The unpack state and the 2D binding the upload changes, put back on scope exit.
class Restore {
public:
    Restore() {
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture_);
        glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &buffer_);
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment_);
        glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row_length_);
        glGetIntegerv(GL_UNPACK_SKIP_ROWS, &skip_rows_);
        glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &skip_pixels_);
    }
    ~Restore() {
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture_));
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(buffer_));
        glPixelStorei(GL_UNPACK_ALIGNMENT, alignment_);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, row_length_);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, skip_rows_);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, skip_pixels_);
    }
    Restore(const Restore&) = delete;
    Restore& operator=(const Restore&) = delete;

private:
    GLint texture_ = 0;
    GLint buffer_ = 0;
    GLint alignment_ = 4;
    GLint row_length_ = 0;
    GLint skip_rows_ = 0;
    GLint skip_pixels_ = 0;
};

// glObjectLabel is core since GL 4.3 and comes with the KHR_debug extension before that.
bool has_labels() { return epoxy_gl_version() >= 43 || epoxy_has_gl_extension("GL_KHR_debug"); }

void label(GLuint texture, const std::string& name) {
    if (!has_labels()) return;
    GLint limit = 0;
    glGetIntegerv(GL_MAX_LABEL_LENGTH, &limit);
    if (limit <= 1) return;
    // One character is held back from the limit: with a limit of 256, a name of 300 characters is
    // cut to 255.
    const auto length = std::min<std::size_t>(name.size(), static_cast<std::size_t>(limit - 1));
    glObjectLabel(GL_TEXTURE, texture, static_cast<GLsizei>(length), name.data());
}

}  // namespace

std::expected<network::Texture, network::NoTexture> upload(const std::string& name, const network::Pixels& pixels) {
    if (glfwGetCurrentContext() == nullptr) return std::unexpected(network::NoTexture::Unavailable);
    [[maybe_unused]] const GraphicsCalls calls;

    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    // A negative answer would turn into a huge limit when cast to unsigned; as 0 it refuses every
    // picture instead.
    const auto limit = static_cast<std::uint32_t>(std::max(max_size, 0));
    if (pixels.width == 0 || pixels.height == 0 || pixels.width > limit || pixels.height > limit) {
        logger()->warn("the picture {} of {} × {} pixels is not shown: the GPU takes 1 to {} pixels a side", name,
                       pixels.width, pixels.height, limit);
        return std::unexpected(network::NoTexture::Refused);
    }
    // Computed in 64 bits, since 32768 × 32768 × 4 is 4294967296, which wraps to 0 in 32 bits. The
    // exact match matters because glTexImage2D reads that many bytes from the pointer without
    // knowing the buffer's size.
    const std::uint64_t bytes = std::uint64_t{pixels.width} * pixels.height * 4;
    if (pixels.rgba.size() != bytes) {
        logger()->warn("the picture {} is not shown: {} bytes of pixels for {} × {} pixels", name,
                       pixels.rgba.size(), pixels.width, pixels.height);
        return std::unexpected(network::NoTexture::Refused);
    }

    // Errors left by others are not this upload's.
    while (glGetError() != GL_NO_ERROR) {
    }
    GLuint texture = 0;
    {
        // The inner scope puts the state back before glGetError is asked, so an error raised by
        // the restoring also counts against this upload.
        const Restore restore;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        // With an unpack buffer bound, GL would take the pixel pointer below as an offset into
        // that buffer.
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        // Row length 0 means rows are as long as the picture is wide; a value left over from
        // another upload would read the rows from wrong places.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // Only level 0 exists; without this limit a mipmapping filter would find the texture
        // incomplete.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(pixels.width),
                     static_cast<GLsizei>(pixels.height), 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.rgba.data());
    }
    if (const GLenum error = glGetError(); error != GL_NO_ERROR || texture == 0) {
        if (texture != 0) glDeleteTextures(1, &texture);
        logger()->warn("the picture {} of {} × {} pixels is not shown: GL error 0x{:04x} while uploading it", name,
                       pixels.width, pixels.height, error);
        return std::unexpected(network::NoTexture::Refused);
    }
    label(texture, name);
    // A label the driver refused leaves its error behind; it is no one else's.
    while (glGetError() != GL_NO_ERROR) {
    }
    return network::Texture{.handle = texture, .width = pixels.width, .height = pixels.height};
}

void release(const network::Texture& texture) {
    // Handle 0 stands for a picture that was never uploaded. Without a current context no GL call
    // can be made, so the handle is just let go.
    if (texture.handle == 0 || glfwGetCurrentContext() == nullptr) return;
    [[maybe_unused]] const GraphicsCalls calls;
    const auto name = static_cast<GLuint>(texture.handle);
    glDeleteTextures(1, &name);
}

}  // namespace quorvel_app::render::textures
