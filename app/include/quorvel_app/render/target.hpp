#pragma once
// The scene's own target: the viewport is drawn into planes the size of the window
// before the toolkit's pass and copied into that pass by the present pipeline (one
// triangle, premultiplied blending, trimmed by the toolkit's viewport and scissor).
// The planes are absent at start-up; the renderer makes them at the window's size and
// again when it changes.
//
// UI thread only, with the window's GL context current.

#include <cstdint>
#include <optional>

#include "quorvel_app/render/gl.hpp"
#include "quorvel_app/render/gpu/pipelines.hpp"

namespace quorvel_app::render::target {

struct Planes {
    std::int32_t width = 0;  // pixels they were made for
    std::int32_t height = 0;
    gl::Object colour;       // "viewport_colour", read on `TextureUnit::Frame`
    gl::Object depth;        // "viewport_depth", GL_DEPTH24_STENCIL8
    gl::Object framebuffer;  // "viewport_frame"
};

struct SceneTarget {
    gpu::pipelines::Pipeline present;
    std::optional<Planes> planes;
};

}  // namespace quorvel_app::render::target
