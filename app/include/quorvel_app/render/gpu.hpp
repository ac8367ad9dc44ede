#pragma once
// The viewport's GPU resources: every object the 3D viewport draws with that does not
// depend on the scene, made once at start-up from the window's GL context and kept in
// the frame driver's store of paint-callback resources for the viewport's draw
// callback. No frame ever compiles a program or makes a pipeline.
//
// What is made: the uniform buffer "viewport_globals" (the `Globals` block, std140,
// 3,760 bytes, on binding 0); the 15 programs of `pipelines::program_table`; every
// pipeline of the view with its state and vertex format (the models, seen-through,
// section-crossings, bottom-crossings, cut-candidate, cut-crossings, cut-surface,
// cut-wipe and relief pairs; lines, section cap, stencil reset, label, the shadowing
// group and the present pipeline); the relief sampler; the contact shadow's two
// 512 x 512 GL_R8 targets and their bindings; four vertex buffers of 4,096 bytes; and
// the GPU frame timer when the context counts timestamps.
//
// Every shader compile and program link is checked. A failure logs its info log as
// an error and nothing is kept: the viewport then draws nothing, as without GL, and
// the program keeps running.
//
// UI thread only, with the window's GL context current; the record must be released
// while that context is still current.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "quorvel_app/render/gl.hpp"
#include "quorvel_app/render/gpu/buffers.hpp"
#include "quorvel_app/render/gpu/pipelines.hpp"
#include "quorvel_app/render/gpu/shadow.hpp"
#include "quorvel_app/render/gpu/timer.hpp"
#include "quorvel_app/render/target.hpp"

namespace quorvel_app::frame {
struct CreationContext;
}

namespace quorvel_app::render::gpu {

inline constexpr std::size_t MAX_CUTS = 64;
inline constexpr std::size_t MAX_BANDS = 8;
inline constexpr std::size_t MAX_POCKETS = 32;

using Vec4 = std::array<float, 4>;

// One end of a drain hole or channel segment each: xyz the point (mm), w its radius;
// a negative `tip.w` marks an end that opens (radius its absolute value).
struct DrainCut {
    Vec4 mouth{};
    Vec4 tip{};
};

// x, y the band's lower and upper height (mm); rgb of `tint` its wash.
struct ExposureBand {
    Vec4 span{};
    Vec4 tint{};
};

// The corners of the box a pocket of trapped resin stands in (mm).
struct TrapBox {
    Vec4 low{};
    Vec4 high{};
};

// The scene shader's uniform block as it lies in the buffer (std140). Colours are
// premultiplied; unused w components are 0.
struct Globals {
    std::array<float, 16> view_projection{};  // column-major, plate millimetres to clip space
    Vec4 key_towards{};
    Vec4 fill_towards{};
    Vec4 key_color{};
    Vec4 fill_color{};
    Vec4 sky{};
    Vec4 ground{};
    Vec4 shadow_area{};     // xy near corner, zw size (mm); zero while there is none
    Vec4 shadow_color{};
    Vec4 plate_color{};
    Vec4 grid_minor{};
    Vec4 grid_major{};
    Vec4 grid{};            // minor and major spacing (mm), z 1 while shown
    Vec4 eye{};             // camera position (mm), w the seen-through keep (0: not seen through)
    Vec4 section{};         // top height, top on, bottom height, bottom on
    Vec4 counts{};          // cuts, bands, band floor height, pockets
    Vec4 overhang_color{};
    Vec4 inside_color{};
    Vec4 volume{};          // build volume (mm), w 1 to mark models past it
    Vec4 outside_color{};
    Vec4 cut_plane{};       // normal, offset (mm)
    Vec4 cut_low{};         // w 1 while the plane is traced
    Vec4 cut_high{};
    Vec4 cut_color{};
    std::array<DrainCut, MAX_CUTS> cuts{};
    std::array<ExposureBand, MAX_BANDS> bands{};
    std::array<TrapBox, MAX_POCKETS> pockets{};
};

static_assert(sizeof(Globals) == 3760);
static_assert(offsetof(Globals, cut_color) == 416);
static_assert(offsetof(Globals, cuts) == 432);
static_assert(offsetof(Globals, bands) == 2480);
static_assert(offsetof(Globals, pockets) == 2736);

// What start-up knows of the GL context.
struct Facts {
    bool has_gl = false;      // a GL context is current
    bool timestamps = false;  // it counts GL_TIMESTAMP queries (bits > 0)
};

struct ViewportResources {
    gl::Object globals;  // "viewport_globals": a uniform buffer of sizeof(Globals) zero bytes
    // Every linked program in `program_table` order (the pipelines share them).
    std::vector<std::shared_ptr<const pipelines::Program>> programs;

    pipelines::Facing models;
    pipelines::Facing models_seen_through;
    pipelines::Pipeline lines;
    pipelines::Capping capping;
    pipelines::Cutting cutting;
    pipelines::Textured label;
    pipelines::Facing relief;
    gl::Object relief_sampler;  // "viewport_relief": repeats in u and v, on `TextureUnit::Relief`
    shadow::ContactShadow shadow;

    buffers::DynamicBuffer instances;    // "viewport_instances"
    buffers::DynamicBuffer line_list;    // "viewport_lines"
    buffers::DynamicBuffer section_cap;  // "viewport_section_cap"
    buffers::DynamicBuffer label_list;   // "viewport_label"

    target::SceneTarget target;
    std::optional<timer::CardTimer> timer;
};

// Makes the viewport resources in the context that is current (steps in the order
// above). Nothing without GL; nothing, with the info log logged as an error, when a
// shader does not compile or a program does not link, or with an error when a shadow
// target is not a complete framebuffer. No timer without timestamps. `sources`
// replaces the embedded shader sources (tests). Leaves no buffer, vertex array,
// texture, sampler, framebuffer or program bound.
[[nodiscard]] std::unique_ptr<ViewportResources> build(
    const Facts& facts, const pipelines::Sources& sources = pipelines::embedded_sources());

// Start-up: when the context has GL and a store of paint-callback resources, builds
// the resources from the context's facts and stores them there (replacing earlier
// ones); logs how long that took (debug). Nothing otherwise, and nothing stored when
// the build fails.
void install(frame::CreationContext& context);

}  // namespace quorvel_app::render::gpu
