#pragma once
// The contact shadow under the models: a silhouette of everything on the plate drawn
// from above into a 512 x 512 single-channel target, blurred into a second one that
// the shadow floor reads. Baking happens only when the wanted key differs from the
// baked one (the renderer's part); this record is made at start-up with both keys
// absent.
//
// UI thread only, with the window's GL context current.

#include <cstdint>
#include <optional>

#include "quorvel_app/render/gl.hpp"
#include "quorvel_app/render/gpu/pipelines.hpp"

namespace quorvel_app::render::gpu::shadow {

inline constexpr std::int32_t SIZE = 512;

// One GL_R8 texture of SIZE x SIZE texels (one level, zero at start) with the
// framebuffer that draws into it.
struct Target {
    gl::Object texture;
    gl::Object framebuffer;
};

// A target labelled `label` (texture and framebuffer); nothing, with an error logged,
// when the framebuffer is not complete.
[[nodiscard]] std::optional<Target> make_target(const char* label, bool labels);

struct ContactShadow {
    std::optional<std::uint64_t> baked_key;
    std::optional<std::uint64_t> wanted_key;
    bool hold = false;
    Target silhouette;  // "viewport_shadow_silhouette"
    Target blurred;     // "viewport_shadow_blurred"
    pipelines::Shadowing pipelines;
    // Both on the shadow unit with the shadow floor's sampler: the first reads the
    // silhouette (the blur pass), the second the blurred texture (the floor).
    pipelines::Binding reads_silhouette;
    pipelines::Binding reads_blurred;
};

}  // namespace quorvel_app::render::gpu::shadow
