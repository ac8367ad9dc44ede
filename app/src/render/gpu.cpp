/*
 * Builds all that the viewport keeps on the GPU, once per context: the uniform block, the linked
 * programs, a pipeline for each kind of draw, the shadow targets, the growable buffers and the
 * frame timer. Small helpers describe a pipeline as a row of defaults that wrappers then alter,
 * and `build` turns these rows into pipelines. The depth and stencil settings chosen here work
 * only together with the draw order in `draw_scene`, so change the two side by side. `install`
 * runs `build` at start-up and hands the result to the context's resource store.
 */
#include "quorvel_app/render/gpu.hpp"

#include <epoxy/gl.h>

#include <chrono>
#include <utility>

#include "core_base/log.hpp"
#include "quorvel_app/frame.hpp"
#include "quorvel_app/render/resources.hpp"

namespace quorvel_app::render::gpu {

namespace {

using pipelines::Blend;
using pipelines::Description;
using pipelines::StencilFace;
using pipelines::TextureUnit;

// Pass: decrement-wrap on front faces, increment-wrap on back faces; every other
// outcome keeps. Counts the surfaces crossed in front of a point.
constexpr StencilFace CROSSING_FRONT{.compare = GL_ALWAYS, .fail = GL_KEEP, .depth_fail = GL_KEEP, .pass = GL_DECR_WRAP};
// Both directions wrap, so the order in which surfaces are drawn does not matter: front then back
// goes 0, 255, 0 and back then front goes 0, 1, 0. Without the wrap a front face at 0 would stay
// at 0 and its crossing would be lost.
constexpr StencilFace CROSSING_BACK{.compare = GL_ALWAYS, .fail = GL_KEEP, .depth_fail = GL_KEEP, .pass = GL_INCR_WRAP};
// GL puts the reference on the left: with 127, a stencil of 255 passes because 127 < 255, and 0
// does not.
constexpr StencilFace LESS_KEEP{.compare = GL_LESS, .fail = GL_KEEP, .depth_fail = GL_KEEP, .pass = GL_KEEP};
// The exact complement of the test above, so for one reference a pixel passes one of the two and
// not both.
constexpr StencilFace GREATER_EQUAL_KEEP{.compare = GL_GEQUAL, .fail = GL_KEEP, .depth_fail = GL_KEEP, .pass = GL_KEEP};
// Compares with nothing, so the reference handed to `use` has no effect on a reset.
constexpr StencilFace ZERO_ON_PASS{.compare = GL_ALWAYS, .fail = GL_KEEP, .depth_fail = GL_KEEP, .pass = GL_ZERO};

// A row of the pipeline table with the defaults of most rows: triangles, no culling,
// counter-clockwise front faces, colour written, stencil ignored.
Description row(const char* label, const char* vertex, const char* fragment, pipelines::VertexFormat buffers,
                GLenum depth_compare, bool depth_write) {
    // Fields left out here keep the defaults of `Description`; the wrappers below replace single
    // values.
    return {.label = label,
            .vertex_entry = vertex,
            .fragment_entry = fragment,
            .buffers = std::move(buffers),
            .depth_compare = depth_compare,
            .topology = GL_TRIANGLES,
            .cull = GL_NONE,
            .front_face = GL_CCW,
            .colour_write = true,
            .depth_write = depth_write};
}

// A write mask of 0 makes a draw test the counts without changing them, which the caps and the cut
// surface need.
Description with_stencil(Description d, StencilFace front, StencilFace back, std::uint32_t read, std::uint32_t write) {
    d.stencil_front = front;
    d.stencil_back = back;
    d.stencil_read_mask = read;
    d.stencil_write_mask = write;
    return d;
}

// Writes neither colour nor depth, just the stencil. Culling has to stay off: both faces must be
// drawn, or the count would not return to 0 behind a closed body.
Description crossings(const char* label, const char* fragment, GLenum depth_compare) {
    Description d = row(label, "model_vertex", fragment, pipelines::model_format(), depth_compare, false);
    d.colour_write = false;
    return with_stencil(std::move(d), CROSSING_FRONT, CROSSING_BACK, 0xFF, 0xFF);
}

// Drops back faces, so a cut's wall comes from the faces turned to the viewer alone.
Description culled(Description d) {
    d.cull = GL_BACK;
    return d;
}

Description without_colour(Description d) {
    d.colour_write = false;
    return d;
}

}  // namespace

// Returns null when there is no GL, a program does not link or a shadow target cannot be made;
// what was made until then is owned by `made` and goes with it. The context has to be current on
// the calling thread.
std::unique_ptr<ViewportResources> build(const Facts& facts, const pipelines::Sources& sources) {
    if (!facts.has_gl) return nullptr;
    // The resources often come with a new context: nothing known of the old one holds.
    pipelines::StateCache::shared().forget();
    const bool labels = gl::labels_offered();
    auto made = std::make_unique<ViewportResources>();
    ViewportResources& r = *made;

    // 1. The uniform block: zero bytes, as the GPU interface the viewport was written
    // for starts its buffers.
    {
        GLuint name = 0;
        glGenBuffers(1, &name);
        r.globals = gl::Object(gl::Kind::Buffer, name);
        const Globals zero{};
        glBindBuffer(GL_UNIFORM_BUFFER, name);
        // Allocates the full size once; `prepare` then overwrites it with glBufferSubData, which
        // cannot enlarge a buffer.
        glBufferData(GL_UNIFORM_BUFFER, sizeof(Globals), &zero, GL_DYNAMIC_DRAW);
        gl::label(labels, GL_BUFFER, name, "viewport_globals");
        glBindBuffer(GL_UNIFORM_BUFFER, 0);
    }

    // 2. Every program, then the builder.
    auto programs = pipelines::link_all(sources, labels);
    if (!programs) return nullptr;
    // Copied before the next line moves the same set into the builder; the other way round the
    // resources would keep an emptied set.
    r.programs = *programs;
    const pipelines::Builder builder(std::move(*programs), labels);

    // 3. Models and lines.
    r.models = builder.facing_on(row("viewport_models", "model_vertex", "model_fragment", pipelines::model_format(),
                                     GL_LESS, true));
    // Passes at any depth and writes none, so models behind others still show and later draws are
    // not hidden by them.
    r.models_seen_through = builder.facing_on(row("viewport_models_seen_through", "model_vertex", "model_fragment",
                                                  pipelines::model_format(), GL_ALWAYS, false));
    {
        Description lines = row("viewport_lines", "line_vertex", "line_fragment", pipelines::line_format(), GL_LESS, true);
        lines.topology = GL_LINES;
        // Lines write depth and are drawn before the models, so a nearer model covers them and a
        // farther one does not.
        r.lines = builder.plain(lines, Blend::Premultiplied, true);
    }

    // 4. Capping.
    r.capping.section_crossings =
        builder.facing_on(crossings("viewport_section_crossings", "section_crossing_fragment", GL_ALWAYS));
    r.capping.bottom_crossings =
        builder.facing_on(crossings("viewport_bottom_crossings", "bottom_crossing_fragment", GL_ALWAYS));
    // Tests the count and, with write mask 0, leaves it as it is. That is why `draw_scene` resets
    // the stencil before the bottom crossings.
    r.capping.section_cap = builder.plain(
        with_stencil(row("viewport_section_cap", "line_vertex", "line_fragment", pipelines::line_format(), GL_LESS, true),
                     LESS_KEEP, LESS_KEEP, 0xFF, 0),
        Blend::Premultiplied, true);

    // 5. Cutting.
    r.cutting.candidate = builder.facing_on(without_colour(culled(row(
        "viewport_cut_candidate", "model_vertex", "cut_candidate_fragment", pipelines::model_format(), GL_LESS, true))));
    // The depth test is what differs from the two section crossings: surfaces behind the candidate
    // wall must not count, so this one passes only nearer fragments.
    r.cutting.crossings = builder.facing_on(crossings("viewport_cut_crossings", "cut_crossing_fragment", GL_LESS));
    // Equality with the candidate's depth holds because both rows use the same vertex entry;
    // giving one of them another could shift the last bits and leave holes in the wall.
    r.cutting.surface = builder.facing_on(
        with_stencil(culled(row("viewport_cut_surface", "model_vertex", "model_fragment", pipelines::model_format(),
                                GL_EQUAL, true)),
                     LESS_KEEP, LESS_KEEP, 0xFF, 0));
    // Writes depth without a depth test of its own, so it can push back the nearer value that the
    // candidate left.
    r.cutting.wipe = builder.facing_on(
        with_stencil(without_colour(culled(row("viewport_cut_wipe", "model_vertex", "cut_wipe_fragment",
                                               pipelines::model_format(), GL_ALWAYS, true))),
                     GREATER_EQUAL_KEEP, GREATER_EQUAL_KEEP, 0xFF, 0));
    // Needs no vertex format, since the screen triangle is made from vertex numbers. Depth and
    // colour are left alone, so a reset between cuts does not show.
    r.cutting.stencil_reset = builder.plain(
        with_stencil(without_colour(row("viewport_cut_stencil_reset", "screen_vertex", "screen_fragment", {},
                                        GL_ALWAYS, false)),
                     ZERO_ON_PASS, ZERO_ON_PASS, 0xFF, 0xFF),
        Blend::Premultiplied, true);

    // 6. The label.
    r.label = builder.textured(
        row("viewport_label", "label_vertex", "label_fragment", pipelines::label_format(), GL_LESS, false),
        TextureUnit::Label);

    // 7. The relief.
    r.relief_sampler = pipelines::make_sampler("viewport_relief", true, labels);
    r.relief = builder.facing_on(
        row("viewport_relief", "relief_vertex", "relief_fragment", pipelines::relief_format(), GL_LESS, true));

    // 8. The shadowing group: silhouettes keep the larger value per texel, the blur
    // writes as computed; neither has a depth-stencil attachment.
    pipelines::Shadowing& shadowing = r.shadow.pipelines;
    shadowing.floor = builder.textured(
        row("viewport_shadow_floor", "floor_vertex", "floor_fragment", {}, GL_LESS, false), TextureUnit::Shadow);
    // With the maximum, overlapping models do not add up: 0.4 over 0.7 stays 0.7, in either order.
    shadowing.silhouette = builder.plain(row("viewport_shadow_silhouette", "silhouette_vertex", "silhouette_fragment",
                                             pipelines::model_format(), GL_ALWAYS, false),
                                         Blend::Maximum, false);
    // Same shaders as above; the row differs in the vertex format, because reliefs keep their
    // vertices in another layout.
    shadowing.silhouette_relief =
        builder.plain(row("viewport_shadow_silhouette_relief", "silhouette_vertex", "silhouette_fragment",
                          pipelines::relief_format(), GL_ALWAYS, false),
                      Blend::Maximum, false);
    shadowing.blur = builder.plain(row("viewport_shadow_blur", "blur_vertex", "blur_fragment", {}, GL_ALWAYS, false),
                                   Blend::None, false);
    shadowing.plate = builder.plain(row("viewport_plate", "floor_vertex", "plate_fragment", {}, GL_ALWAYS, false),
                                    Blend::Premultiplied, true);

    // 9. The contact-shadow targets and what reads them.
    auto silhouette = shadow::make_target("viewport_shadow_silhouette", labels);
    auto blurred = shadow::make_target("viewport_shadow_blurred", labels);
    // Both are needed: the cast draws into one, and the blur reads it while drawing into the
    // other.
    if (!silhouette || !blurred) return nullptr;
    r.shadow.silhouette = std::move(*silhouette);
    r.shadow.blurred = std::move(*blurred);
    // Filled after the move, from the textures' final owner. These are plain GL names without
    // ownership, so remaking a target means filling the bindings again.
    r.shadow.reads_silhouette = {.unit = TextureUnit::Shadow,
                                 .texture = r.shadow.silhouette.texture.name(),
                                 .sampler = shadowing.floor.sampler.name()};
    // Same unit and sampler as above, so blur and floor differ only in the texture they read.
    r.shadow.reads_blurred = {.unit = TextureUnit::Shadow,
                              .texture = r.shadow.blurred.texture.name(),
                              .sampler = shadowing.floor.sampler.name()};

    // 10. The growable vertex buffers.
    r.instances = buffers::DynamicBuffer::make("viewport_instances", labels);
    r.line_list = buffers::DynamicBuffer::make("viewport_lines", labels);
    r.section_cap = buffers::DynamicBuffer::make("viewport_section_cap", labels);
    r.label_list = buffers::DynamicBuffer::make("viewport_label", labels);
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    // 11. The scene target: the present pipeline; its planes come with the first frame.
    r.target.present = builder.plain(row("viewport_present", "present_vertex", "present_fragment", {}, GL_ALWAYS, false),
                                     Blend::Premultiplied, false);
    if (r.target.present.program != nullptr) {
        const GLuint present = r.target.present.program->object.name();
        // Gives -1 when the program has no active uniform of that name, and `present` then skips
        // setting it.
        r.present_fade = glGetUniformLocation(present, "fade");
        // Unfaded until a frame says otherwise.
        if (r.present_fade >= 0) {
            glUseProgram(present);
            // A uniform starts at 0 after linking, which could make a first picture without a fade
            // invisible. The value stays with the program until `present` sets another.
            glUniform1f(r.present_fade, 1.0F);
            glUseProgram(0);
        }
    }
    // The objects made later, such as the planes and the label atlas, read this flag instead of
    // asking the driver again.
    r.caches.labels = labels;

    // 12. The frame timer.
    r.timer = timer::make(facts.timestamps, labels);
    return made;
}

void install(frame::CreationContext& context) {
    // Without GL or a store nothing is built, and the store simply has no viewport resources.
    if (!context.has_gl || context.resources == nullptr) return;
    const auto start = std::chrono::steady_clock::now();
    // The clock covers this call alone. It is CPU time: work the driver puts off until the first
    // draw is not in it.
    auto made = build({.has_gl = true, .timestamps = context.gpu_timestamps});
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    // After a failed build nothing is inserted, so code that looks the resources up has to cope
    // with their absence.
    if (!made) return;
    context.resources->insert(std::move(made));
    core_base::log::logger("quorvel_app::render::gpu")->debug("viewport resources made in {:.1f} ms", took.count());
}

}  // namespace quorvel_app::render::gpu
