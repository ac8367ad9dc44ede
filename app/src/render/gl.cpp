/*
 * Deletes GL objects through one owning type and attaches debug names where the driver can take
 * them.
 */
#include "quorvel_app/render/gl.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <type_traits>

namespace quorvel_app::render::gl {

// The header spells these types without including GL; if they differed, the addresses passed to
// glDelete* would point at the wrong type.
static_assert(std::is_same_v<Name, GLuint>);
static_assert(std::is_same_v<Enum, GLenum>);

void Object::reset() {
    if (name_ == 0) return;
    // Zeroed before the delete, so a second `reset` returns at once.
    const GLuint n = std::exchange(name_, 0);
    switch (kind_) {
        case Kind::Buffer: glDeleteBuffers(1, &n); break;
        case Kind::Texture: glDeleteTextures(1, &n); break;
        case Kind::Sampler: glDeleteSamplers(1, &n); break;
        case Kind::VertexArray: glDeleteVertexArrays(1, &n); break;
        case Kind::Framebuffer: glDeleteFramebuffers(1, &n); break;
        case Kind::Program: glDeleteProgram(n); break;
        case Kind::Query: glDeleteQueries(1, &n); break;
        case Kind::Renderbuffer: glDeleteRenderbuffers(1, &n); break;
    }
}

bool labels_offered() { return epoxy_gl_version() >= 43 || epoxy_has_gl_extension("GL_KHR_debug"); }

void label(bool offered, Enum identifier, Name name, std::string_view text) {
    if (!offered || name == 0) return;
    // The length is passed explicitly because a string_view need not end in a zero byte; text
    // beyond 255 bytes is cut.
    const auto length = static_cast<GLsizei>(std::min<std::size_t>(text.size(), 255));
    glObjectLabel(identifier, name, length, text.data());
}

}  // namespace quorvel_app::render::gl
