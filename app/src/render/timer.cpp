#include "quorvel_app/render/gpu/timer.hpp"

#include <epoxy/gl.h>

#include <array>

namespace quorvel_app::render::gpu::timer {

std::optional<CardTimer> make(bool timestamps, bool labels) {
    if (!timestamps) return std::nullopt;
    std::array<GLuint, SLOTS * 2> names{};
    // Query names become objects on first use, and only objects take labels: where
    // the context can make them ahead of use, it does.
    const bool ahead = epoxy_gl_version() >= 45 || epoxy_has_gl_extension("GL_ARB_direct_state_access");
    if (ahead) {
        glCreateQueries(GL_TIMESTAMP, static_cast<GLsizei>(names.size()), names.data());
    } else {
        glGenQueries(static_cast<GLsizei>(names.size()), names.data());
    }
    CardTimer timer;
    for (std::size_t i = 0; i < names.size(); ++i) {
        timer.slots[i / 2].queries[i % 2] = gl::Object(gl::Kind::Query, names[i]);
        gl::label(labels && ahead, GL_QUERY, names[i], "viewport_card_time");
    }
    return timer;
}

}  // namespace quorvel_app::render::gpu::timer
