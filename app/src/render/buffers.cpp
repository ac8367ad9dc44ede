/*
 * Keeps a labelled OpenGL array buffer whose storage starts zeroed at a fixed size and is replaced
 * by a larger one when a write does not fit.
 */
#include "quorvel_app/render/gpu/buffers.hpp"

#include <epoxy/gl.h>

#include <bit>
#include <utility>
#include <vector>

namespace quorvel_app::render::gpu::buffers {

// Never shrinks: capacity 256 stays 256 for 200 needed bytes, and becomes 512 for 300.
std::size_t grown_capacity(std::size_t capacity, std::size_t needed) {
    if (needed <= capacity) return capacity;
    return std::bit_ceil(needed);
}

DynamicBuffer DynamicBuffer::make(std::string label, bool labels) {
    DynamicBuffer made;
    GLuint name = 0;
    glGenBuffers(1, &name);
    made.buffer_ = gl::Object(gl::Kind::Buffer, name);
    made.label_ = std::move(label);
    made.capacity_ = INITIAL_CAPACITY;
    // Zero bytes, as a buffer of the GPU interface the viewport was written for starts.
    const std::vector<std::byte> zeros(INITIAL_CAPACITY);
    glBindBuffer(GL_ARRAY_BUFFER, name);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(INITIAL_CAPACITY), zeros.data(), GL_DYNAMIC_DRAW);
    gl::label(labels, GL_BUFFER, name, made.label_);
    return made;
}

void DynamicBuffer::write(std::span<const std::byte> bytes) {
    if (bytes.empty()) return;
    glBindBuffer(GL_ARRAY_BUFFER, buffer_.name());
    const std::size_t wanted = grown_capacity(capacity_, bytes.size());
    if (wanted != capacity_) {
        // Null data gives the same buffer name new, undefined storage, so the old contents are
        // lost and only the bytes written below are defined.
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(wanted), nullptr, GL_DYNAMIC_DRAW);
        capacity_ = wanted;
    }
    glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes.size()), bytes.data());
}

}  // namespace quorvel_app::render::gpu::buffers
