#pragma once
// The viewport's growable vertex buffers: made at 4,096 bytes, grown to the smallest
// power of two that holds a write, never shrunk. A frame with a little more geometry
// than the last one does not reallocate.
//
// UI thread only, with the window's GL context current.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "quorvel_app/render/gl.hpp"

namespace quorvel_app::render::gpu::buffers {

inline constexpr std::size_t INITIAL_CAPACITY = 4096;

// The capacity that holds `needed` bytes: `capacity` when it does already, else the
// smallest power of two not below `needed`.
[[nodiscard]] std::size_t grown_capacity(std::size_t capacity, std::size_t needed);

class DynamicBuffer {
public:
    // A vertex buffer of `INITIAL_CAPACITY` zero bytes, labelled `label` when labels
    // are offered.
    [[nodiscard]] static DynamicBuffer make(std::string label, bool labels);

    // Writes `bytes` at offset 0. An empty list changes nothing (the buffer keeps its
    // old contents). A list larger than the capacity first gives the buffer the
    // storage of `grown_capacity` (same name, same label; the old contents are lost).
    // Leaves the buffer bound to GL_ARRAY_BUFFER.
    void write(std::span<const std::byte> bytes);

    [[nodiscard]] gl::Name name() const { return buffer_.name(); }
    [[nodiscard]] std::size_t capacity() const { return capacity_; }
    [[nodiscard]] const std::string& label() const { return label_; }

private:
    std::string label_;
    gl::Object buffer_;
    std::size_t capacity_ = 0;
};

}  // namespace quorvel_app::render::gpu::buffers
