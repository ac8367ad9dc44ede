// One frame of the viewport on the GPU side: the uploads of `prepare`, the contact
// shadow's cast and blur passes, the scene pass into the planes and the present
// triangle.

#include <epoxy/gl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core_base/log.hpp"
#include "core_base/siphash.hpp"
#include "quorvel_app/identity.hpp"
#include "quorvel_app/platform/graphics_calls.hpp"
#include "quorvel_app/render/callback.hpp"
#include "quorvel_app/render/gpu.hpp"

namespace quorvel_app::render::gpu {

namespace {

using pipelines::StateCache;
using pipelines::TextureUnit;

// The reference every stencil-tested draw compares with: "less" passes where the
// crossing count is 128 to 255 (negative), "greater or equal" where it is 0 to 127.
constexpr std::int32_t STENCIL_REFERENCE = 127;

// Bytes of one instance record in the hash and in the buffer.
constexpr std::uint64_t INSTANCE_BYTES = sizeof(vertex::ModelInstance);

// Maps 0 to 255 onto 0.0 to 1.0, so 51 becomes 0.2. Nothing is clamped: a channel outside the byte
// range comes out below 0 or above 1.
Vec4 from_bytes(const std::array<int, 4>& c) {
    return {static_cast<float>(c[0]) / 255.0F, static_cast<float>(c[1]) / 255.0F, static_cast<float>(c[2]) / 255.0F,
            static_cast<float>(c[3]) / 255.0F};
}

// A view, not a copy: the vector has to outlive the span and must not be resized while the span is
// in use. An empty vector gives an empty span.
template <class T>
std::span<const std::byte> bytes_of(const std::vector<T>& list) {
    return std::as_bytes(std::span(list));
}

// Narrows to the 32 bits that draw records and instance indices use; a size above 4294967295 would
// lose its high bits.
std::uint32_t count_of(std::size_t n) { return static_cast<std::uint32_t>(n); }

// The comparison comes before the subtraction because the bounds are unsigned: first 10 and end 25
// give 15, while an empty or reversed range gives 0 instead of wrapping to a huge count.
std::uint64_t triangles(const Drawn& d) { return d.end > d.first ? std::uint64_t{d.end} - d.first : 0; }

int to_pixel(float v) {
    // Half away from zero, as the toolkit rounds; nothing finite is lost at this size.
    if (!std::isfinite(v)) return 0;
    // The bound keeps the rounded value inside a 32-bit int, so the cast below is defined even for
    // enormous coordinates. NaN has to be gone by now, since clamping would let it through. 2.5
    // becomes 3 and -2.5 becomes -3.
    const float clamped = std::clamp(v, -1.0e9F, 1.0e9F);
    return static_cast<int>(std::lround(clamped));
}

std::shared_ptr<spdlog::logger> logger() { return core_base::log::logger("quorvel_app::render::gpu"); }

}  // namespace

// Fills the CPU copy of the uniform block that `prepare` uploads whole and that both the shadow
// passes and the scene pass read. Its layout has to match the block the shaders declare, so a
// field added here needs its counterpart there.
Globals globals_of(const callback::ViewportCallback& frame) {
    namespace c = constants;
    // Value-initialised, so the slots past the copied cuts, bands and pockets, and the plane's
    // fields while the plane is off, are zero instead of stack garbage.
    Globals g{};
    g.view_projection = frame.view_projection;
    g.key_towards = c::KEY_TOWARDS;
    g.fill_towards = c::FILL_TOWARDS;
    g.key_color = c::KEY_COLOR;
    g.fill_color = from_bytes(c::FILL_COLOR);
    g.sky = from_bytes(c::SKY);
    g.ground = from_bytes(c::GROUND);
    g.shadow_area = frame.shadow_area;
    g.shadow_color = from_bytes(c::SHADOW_COLOR);
    g.plate_color = from_bytes(c::PLATE_COLOR);
    g.grid_minor = from_bytes(c::GRID_MINOR);
    g.grid_major = from_bytes(c::GRID_MAJOR);
    g.grid = {c::GRID_MINOR_MM, c::GRID_MAJOR_MM, frame.grid ? 1.0F : 0.0F, 0.0F};
    g.eye = {frame.eye[0], frame.eye[1], frame.eye[2], frame.seen_through ? c::SEEN_THROUGH_KEEP : 0.0F};
    // Two pairs of height and on-flag, top cut first. The flag is separate because 0 is also a
    // possible height: a top cut at 0 gives 0, 1 while no top cut gives 0, 0.
    g.section = {frame.top_cut.on ? frame.top_cut.height : 0.0F, frame.top_cut.on ? 1.0F : 0.0F,
                 frame.bottom_cut.on ? frame.bottom_cut.height : 0.0F, frame.bottom_cut.on ? 1.0F : 0.0F};
    // Lists longer than the fixed arrays lose their tail. The same clamped numbers go into
    // `counts` and into the copies at the end, so the announced count cannot exceed what was
    // copied.
    const std::size_t cuts = std::min(frame.cuts.size(), MAX_CUTS);
    const std::size_t bands = std::min(frame.bands.size(), MAX_BANDS);
    const std::size_t pockets = std::min(frame.pockets.size(), MAX_POCKETS);
    // Three of the four floats are list lengths; the third is the band floor. Keep this order when
    // adding a value.
    g.counts = {static_cast<float>(cuts), static_cast<float>(bands), frame.band_floor, static_cast<float>(pockets)};
    g.overhang_color = from_bytes(c::OVERHANG_COLOR);
    g.inside_color = from_bytes(c::INSIDE_COLOR);
    g.volume = {frame.volume[0], frame.volume[1], frame.volume[2], 1.0F};
    g.outside_color = from_bytes(c::OUTSIDE_COLOR);
    if (frame.cut_plane.on) {
        const auto& p = frame.cut_plane;
        g.cut_plane = {p.normal[0], p.normal[1], p.normal[2], p.offset};
        // The fourth float of `cut_low` is 1 while the plane is on and stays 0 otherwise, which
        // tells an absent plane from one whose numbers are all zero.
        g.cut_low = {p.low[0], p.low[1], p.low[2], 1.0F};
        g.cut_high = {p.high[0], p.high[1], p.high[2], 0.0F};
    }
    g.cut_color = from_bytes(c::CUT_COLOR);
    std::copy_n(frame.cuts.begin(), cuts, g.cuts.begin());
    std::copy_n(frame.bands.begin(), bands, g.bands.begin());
    std::copy_n(frame.pockets.begin(), pockets, g.pockets.begin());
    return g;
}

// Hashes what the cast pass draws from: the shadow area, then each model and each relief in list
// order. The camera and the fade are left out, so orbiting the view does not lead to a new bake.
// Anything new that changes the silhouette has to be added here, or `shadow_due` will keep the old
// shadow.
std::uint64_t shadow_key(const callback::ViewportCallback& frame) {
    core_base::siphash::SipHasher h(core_base::siphash::Key{}, 1, 3);
    // The area is always there in this record: its presence word, then its floats.
    h.write_u64_le(1);
    for (const float v : frame.shadow_area) h.write_f32_le(v);
    for (const auto& draw : frame.models) {
        // The identity stands in for the geometry, so the cost does not grow with the triangle
        // count. The face range follows because two draws can show different parts of one mesh.
        h.write_u64_le(identity::of(draw.mesh));
        h.write_u32_le(draw.faces.first);
        h.write_u32_le(draw.faces.second);
        h.write_u64_le(INSTANCE_BYTES);
        // Raw bytes, so instances match only bit for bit: 0.0 and -0.0 give different keys.
        // Padding in the record would be hashed too and could change the key with no visible
        // change.
        h.write(std::as_bytes(std::span(&draw.instance, 1)));
    }
    for (const auto& draw : frame.reliefs) {
        h.write_u64_le(identity::of(draw.mapping));
        h.write_u64_le(INSTANCE_BYTES);
        h.write(std::as_bytes(std::span(&draw.instance, 1)));
    }
    return h.finish();
}

// Rounds the edges, not the size, so two rectangles sharing an edge in points share it in pixels.
// With points 10, 20, 110, 70, a scale of 1.5 and a window of 150 x 200, left is 15, top 30, right
// 165 cut to 150 and bottom 105: a rectangle of 135 x 75. Rows count from the top; the GL calls
// flip them later.
PixelRect to_pixels(const std::array<float, 4>& points, float pixels_per_point, int width_px, int height_px) {
    // std::clamp needs its low bound not above its high one, which a negative window size would
    // break.
    const int width = std::max(width_px, 0);
    const int height = std::max(height_px, 0);
    const int left = std::clamp(to_pixel(points[0] * pixels_per_point), 0, width);
    const int top = std::clamp(to_pixel(points[1] * pixels_per_point), 0, height);
    // The low bound is `left`, not 0, so a reversed rectangle collapses to width 0 instead of
    // going negative. The bottom edge works the same way with `top`.
    const int right = std::clamp(to_pixel(points[2] * pixels_per_point), left, width);
    const int bottom = std::clamp(to_pixel(points[3] * pixels_per_point), top, height);
    return {.left = left, .top = top, .width = right - left, .height = bottom - top};
}

// ---- Uploads.

void ViewportResources::prepare(const callback::ViewportCallback& frame, std::chrono::steady_clock::time_point now) {
    // 1. This frame's counters.
    caches.uploaded_triangles = 0;
    // `bake_shadow` sets this again later in the frame, so `counts` reports a bake just for the
    // frame in which one ran.
    record.shadow_baked = false;
    // Kept here because `present` runs later without the frame at hand.
    fade = frame.fade;

    // 2. Readings of earlier frames that have come in.
    if (timer) timer->collect(card_times, card_ms);

    // 3. The uniform block, whole.
    const Globals block = globals_of(frame);
    glBindBuffer(GL_UNIFORM_BUFFER, globals.name());
    // The size equals the allocation made in `build`; a larger write would be refused by GL and
    // leave the old values in place.
    glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof block, &block);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);

    // 4. Vertex lists; the bottom cap follows the top cap in one buffer.
    line_list.write(bytes_of(frame.lines));
    if (frame.bottom_cap.empty()) {
        // The usual case needs no joined copy.
        section_cap.write(bytes_of(frame.top_cap));
    } else {
        std::vector<vertex::LineVertex> caps;
        caps.reserve(frame.top_cap.size() + frame.bottom_cap.size());
        // `draw_scene` finds the bottom cap at vertex `record.top_caps`, so the top cap has to
        // come first: with 12 top and 6 bottom vertices the bottom cap is drawn from vertex 12 to
        // 17.
        caps.insert(caps.end(), frame.top_cap.begin(), frame.top_cap.end());
        caps.insert(caps.end(), frame.bottom_cap.begin(), frame.bottom_cap.end());
        section_cap.write(bytes_of(caps));
    }
    label_list.write(bytes_of(frame.label));

    // 5. The label atlas, when another one is given.
    if (frame.label_atlas != nullptr &&
        (!label_atlas || label_atlas_generation != frame.label_atlas->generation)) {
        const callback::Atlas& atlas = *frame.label_atlas;
        GLint largest = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
        // The signs are tested before the sizes are multiplied, and the product is taken in size_t
        // so it cannot overflow an int. A 256 x 64 atlas has to bring exactly 65536 bytes; with
        // fewer, glTexImage2D would read past the end of the list.
        const bool fits = atlas.width > 0 && atlas.height > 0 && atlas.width <= largest && atlas.height <= largest &&
                          atlas.rgba.size() == static_cast<std::size_t>(atlas.width) *
                                                   static_cast<std::size_t>(atlas.height) * 4;
        if (fits) {
            GLuint name = 0;
            glGenTextures(1, &name);
            gl::Object texture(gl::Kind::Texture, name);
            glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(TextureUnit::Label));
            glBindTexture(GL_TEXTURE_2D, name);
            // Just level 0 is uploaded. Without these two limits a mipmapping filter would find
            // the texture incomplete and sample black.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
            // The context is shared with the toolkit, so its alignment is read first and put back
            // after the upload.
            GLint alignment = 4;
            glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);  // rows of four-byte texels, tightly packed
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, atlas.width, atlas.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         atlas.rgba.data());
            glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
            glBindTexture(GL_TEXTURE_2D, 0);
            glActiveTexture(GL_TEXTURE0);
            gl::label(caches.labels, GL_TEXTURE, name, "viewport_label_atlas");
            // Texture and generation change together, after the upload. An atlas that does not fit
            // leaves both as they were, so the earlier label stays in use and the test runs again
            // at the next `prepare`.
            label_atlas = std::move(texture);
            label_atlas_generation = atlas.generation;
        } else {
            logger()->debug("the label atlas of {} x {} pixels ({} bytes) is not uploaded", atlas.width, atlas.height,
                            atlas.rgba.size());
        }
    }

    // 6. Instances and the record.
    write_geometry(frame);

    // 7. Where this frame's meshes are cut.
    const BreakLists breaks = break_lists(frame.models, frame.sections, frame.cut_draws);

    // 8. Model and section draws.
    record.models.reserve(frame.models.size());
    // Index i in this list is also the model's index in the instance buffer, so an entry may not
    // be skipped or reordered, even when it has nothing to draw.
    for (const auto& draw : frame.models) record.models.push_back(caches.drawn(draw, breaks, now));
    record.sections.reserve(frame.sections.size());
    for (const auto& draw : frame.sections) record.sections.push_back(caches.drawn(draw, breaks, now));

    // 9. Reliefs, cached once per mapping.
    record.reliefs.reserve(frame.reliefs.size());
    for (const auto& draw : frame.reliefs) {
        const std::uint64_t mapping = identity::of(draw.mapping);
        // Asked by mapping, so two draws sharing one upload it once. The passes ask again before
        // drawing, because caching here does not promise that the relief is there.
        if (!caches.has_relief(mapping)) caches.cache_relief(draw);
        // The second value picks the facing in `draw_relief`: 1 for a mirrored instance, whose
        // triangles wind the other way round, else 0.
        record.reliefs.emplace_back(mapping, draw.instance.mirrored() ? 1 : 0);
    }

    // 10. Both draws of each cut draw.
    record.cuts.reserve(frame.cut_draws.size());
    for (const auto& cut : frame.cut_draws) {
        Drawn body = caches.drawn(cut.body, breaks, now);
        Drawn material = caches.drawn(cut.material, breaks, now);
        record.cuts.emplace_back(body, material);
    }

    // 11. The shadow key: a held shadow keeps both keys as they are.
    if (frame.hold_shadow) {
        // With `hold` set, `shadow_due` is false whatever the keys say. A key from an earlier
        // frame stays, so plate and floor go on being drawn with the shadow last baked.
        shadow.hold = true;
    } else {
        shadow.hold = false;
        shadow.wanted_key = shadow_key(frame);
    }

    // 12. What went undrawn.
    std::vector<std::uint64_t> meshes_drawn;
    // Two entries per cut, one for the body and one for the material. A mesh may appear more than
    // once.
    meshes_drawn.reserve(record.models.size() + record.sections.size() + 2 * record.cuts.size());
    for (const Drawn& d : record.models) meshes_drawn.push_back(d.mesh);
    for (const Drawn& d : record.sections) meshes_drawn.push_back(d.mesh);
    for (const auto& [body, material] : record.cuts) {
        meshes_drawn.push_back(body.mesh);
        meshes_drawn.push_back(material.mesh);
    }
    std::vector<std::uint64_t> reliefs_drawn;
    reliefs_drawn.reserve(record.reliefs.size());
    for (const auto& [mapping, facing] : record.reliefs) reliefs_drawn.push_back(mapping);
    // Runs last because the lists must name what this frame's record refers to; a mesh missing
    // from them would count as undrawn although the passes still need it.
    caches.evict(meshes_drawn, reliefs_drawn, now);
}

// Fixes the instance order that the passes index by: models, sections, reliefs, then body and
// material of each cut. With 3 models, 2 sections, 1 relief and 2 cuts, sections start at 3,
// reliefs at 5 and cuts at 6; the second cut's body is 8 and its material 9. A change here needs
// the same change in the three `first_` values and in `draw_scene`.
void ViewportResources::write_geometry(const callback::ViewportCallback& frame) {
    std::vector<vertex::ModelInstance> list;
    list.reserve(frame.models.size() + frame.sections.size() + frame.reliefs.size() + 2 * frame.cut_draws.size());
    for (const auto& draw : frame.models) list.push_back(draw.instance);
    for (const auto& draw : frame.sections) list.push_back(draw.instance);
    for (const auto& draw : frame.reliefs) list.push_back(draw.instance);
    for (const auto& cut : frame.cut_draws) {
        list.push_back(cut.body.instance);
        list.push_back(cut.material.instance);
    }
    instances.write(bytes_of(list));

    record.lines = count_of(frame.lines.size());
    record.labels = count_of(frame.label.size());
    record.top_caps = count_of(frame.top_cap.size());
    record.bottom_caps = count_of(frame.bottom_cap.size());
    record.first_section = count_of(frame.models.size());
    record.first_relief = count_of(frame.models.size() + frame.sections.size());
    record.first_cut = count_of(frame.models.size() + frame.sections.size() + frame.reliefs.size());
    record.section = frame.top_cut.on;
    record.bottom_cut = frame.bottom_cut.on;
    record.seen_through = frame.seen_through;
    // Last frame's draws go, the vectors' storage stays. `prepare` appends to these lists
    // afterwards, so this call has to come before steps 8 to 10.
    record.models.clear();
    record.sections.clear();
    record.cuts.clear();
    record.reliefs.clear();
}

// Reads the record as it stands, so it belongs after `bake_shadow`: called earlier, it would miss
// this frame's bake. `card_ms` is a reading from an earlier frame, since timer results arrive
// late.
frame_time::FrameCounts ViewportResources::counts() const {
    frame_time::FrameCounts c;
    for (const Drawn& d : record.models) c.model_triangles += triangles(d);
    c.model_draws = count_of(record.models.size());
    for (const auto& [body, material] : record.cuts) {
        c.cut_body_triangles += triangles(body);
        c.cut_material_triangles += triangles(material);
    }
    c.cut_draws = count_of(record.cuts.size());
    for (const Drawn& d : record.sections) c.section_triangles += triangles(d);
    c.section_draws = count_of(record.sections.size());
    c.relief_draws = count_of(record.reliefs.size());
    c.sections_on = (record.section ? 1U : 0U) + (record.bottom_cut ? 1U : 0U);
    c.uploaded_faces = caches.uploaded_triangles;
    c.shadow_baked = record.shadow_baked;
    c.card_ms = card_ms;
    return c;
}

// ---- Passes.

bool ViewportResources::shadow_due() const {
    // Without a wanted key there is nothing to bake; with one and no baked key the first bake is
    // due; after that, a bake is due when the two differ.
    return !shadow.hold && shadow.wanted_key.has_value() &&
           (!shadow.baked_key.has_value() || *shadow.baked_key != *shadow.wanted_key);
}

// Does not ask `shadow_due` itself; that is the caller's part. It needs `prepare` to have filled
// the record, the instances and the globals, and it leaves its own framebuffer and viewport set,
// which `restore` and the next pass replace.
void ViewportResources::bake_shadow() {
    // Only GL calls from here: what the driver keeps of its first draws is not ours.
    [[maybe_unused]] const platform::GraphicsCalls calls;
    StateCache& cache = StateCache::shared();
    const pipelines::Shadowing& p = shadow.pipelines;

    // "viewport_shadow_cast": every model's silhouette, then every cached relief's.
    glBindFramebuffer(GL_FRAMEBUFFER, shadow.silhouette.framebuffer.name());
    glViewport(0, 0, shadow::SIZE, shadow::SIZE);
    // glClear obeys the write masks and the scissor test, and earlier draws may have left those
    // narrowed, hence this call ahead of each clear.
    cache.for_clear();
    glClearColor(0.0F, 0.0F, 0.0F, 0.0F);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindBufferBase(GL_UNIFORM_BUFFER, pipelines::GLOBALS_BINDING, globals.name());
    p.silhouette.use();
    for (std::size_t i = 0; i < record.models.size(); ++i) {
        // Models come first in the instance buffer, so the list index needs no offset.
        caches.draw_pieces(p.silhouette, record.models[i], instances.name(), count_of(i));
    }
    p.silhouette_relief.use();
    for (std::size_t i = 0; i < record.reliefs.size(); ++i) {
        const std::uint64_t mapping = record.reliefs[i].first;
        // Skipping moves on to the next i and leaves the others' instance indices untouched.
        if (!caches.has_relief(mapping)) continue;
        caches.draw_relief_with(p.silhouette_relief, mapping, instances.name(), record.first_relief + count_of(i));
    }

    // "viewport_shadow_blur": the silhouette blurred into the texture the floor reads.
    glBindFramebuffer(GL_FRAMEBUFFER, shadow.blurred.framebuffer.name());
    cache.for_clear();
    glClear(GL_COLOR_BUFFER_BIT);
    p.blur.use();
    shadow.reads_silhouette.bind();
    // No vertex buffer is attached; the vertex shader places the corners from the vertex number,
    // and one triangle covers the whole target.
    glDrawArrays(GL_TRIANGLES, 0, 3);

    // Set after both passes, so `shadow_due` turns false until a later `prepare` asks for another
    // key.
    shadow.baked_key = shadow.wanted_key;
    record.shadow_baked = true;
}

// Makes the colour texture and the depth-stencil buffer the scene is drawn into, or keeps them
// when the size is unchanged. False means that there are no planes, and `draw_scene` then stops.
bool ViewportResources::make_planes(int width, int height) {
    // A minimised window can report 0, and an attachment of zero size would make the framebuffer
    // incomplete.
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (target.planes && target.planes->width == width && target.planes->height == height) return true;
    // Dropped before the new ones are made, so both sets need not fit in memory together. After a
    // failure `target.planes` stays empty and `present` draws nothing.
    target.planes.reset();

    target::Planes planes;
    planes.width = width;
    planes.height = height;
    GLuint name = 0;
    glGenTextures(1, &name);
    planes.colour = gl::Object(gl::Kind::Texture, name);
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(TextureUnit::Frame));
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    // `present` reads this texture with sampler 0, so the texture's own filters count. GL's
    // default minifying filter expects mipmaps, which this texture lacks.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    gl::label(caches.labels, GL_TEXTURE, name, "viewport_colour");

    glGenRenderbuffers(1, &name);
    planes.depth = gl::Object(gl::Kind::Renderbuffer, name);
    glBindRenderbuffer(GL_RENDERBUFFER, name);
    // Eight stencil bits match the 0xFF masks of the pipelines and the wrap at 256 that the
    // crossing counts rely on.
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    gl::label(caches.labels, GL_RENDERBUFFER, name, "viewport_depth");

    glGenFramebuffers(1, &name);
    planes.framebuffer = gl::Object(gl::Kind::Framebuffer, name);
    glBindFramebuffer(GL_FRAMEBUFFER, name);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, planes.colour.name(), 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, planes.depth.name());
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    gl::label(caches.labels, GL_FRAMEBUFFER, name, "viewport_frame");
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        logger()->error("cannot draw the viewport into planes of {} x {} pixels: the framebuffer is not complete "
                        "(status 0x{:x})",
                        width, height, status);
        return false;
    }
    // Handed over once the framebuffer is known to be complete, so other methods do not meet
    // half-made planes.
    target.planes = std::move(planes);
    return true;
}

void ViewportResources::draw_scene(const PixelRect& viewport, int framebuffer_width, int framebuffer_height) {
    // Planes at the window's size (made, when they are, outside the pass below).
    if (!make_planes(framebuffer_width, framebuffer_height)) return;
    [[maybe_unused]] const platform::GraphicsCalls calls;
    StateCache& cache = StateCache::shared();
    const GLuint buffer = instances.name();

    // "viewport_scene": the planes cleared whole, then the view inside its rectangle
    // (GL counts rows from the bottom), timed when a slot is free.
    std::optional<std::size_t> slot;
    // May yield no slot. Begin, end and resolve all hang on this one value, so the query calls
    // stay paired.
    if (timer) slot = timer->choose();
    glBindFramebuffer(GL_FRAMEBUFFER, target.planes->framebuffer.name());
    if (slot) timer->begin();
    cache.for_clear();
    glClearColor(0.0F, 0.0F, 0.0F, 0.0F);
    glClearDepth(1.0);
    // Crossing counts start from 0; the first cut and the top cap both rely on it.
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    // With planes 200 high, a top of 30 and a height of 75, the lower edge is 200 - 105 = 95. The
    // clear above ignores this rectangle, which is why it empties the whole plane.
    glViewport(viewport.left, target.planes->height - (viewport.top + viewport.height), viewport.width,
               viewport.height);

    // 1. Globals.
    glBindBufferBase(GL_UNIFORM_BUFFER, pipelines::GLOBALS_BINDING, globals.name());
    // The pass's stencil reference until a step sets it.
    std::int32_t reference = 0;

    // 2. The plate, once the shadow has a key.
    if (shadow.wanted_key) {
        // The plate passes at any depth and writes none, so it has to come first: drawn later it
        // would cover the scene.
        shadow.pipelines.plate.use(reference);
        glDrawArrays(GL_TRIANGLES, 0, 6);
    }

    // 3. Lines.
    if (record.lines > 0) {
        lines.use(reference);
        lines.attach(0, line_list.name());
        // The topology comes from the pipeline because this one draws line pairs, not triangles.
        glDrawArrays(lines.state.topology, 0, static_cast<GLsizei>(record.lines));
    }

    // 4. The instances sit at slot 1 of every draw below (attached per draw).

    // 5. Each cut: its far wall into depth, the material in front of it counted, the
    // wall drawn where it stands inside the material and wiped where it does not, and
    // the stencil back to 0 for the next cut.
    for (std::size_t k = 0; k < record.cuts.size(); ++k) {
        const auto& [body, material] = record.cuts[k];
        // Each cut takes two instances: with `first_cut` 6, cut 1 has its body at 8 and its
        // material at 9.
        const std::uint32_t c = record.first_cut + 2 * count_of(k);
        caches.draw_mesh(cutting.candidate, body, buffer, c, reference);
        // Counts the material's surfaces nearer than the depth just written. One front face takes
        // the count from 0 to 255, which means inside; a back face on top of it brings it back to
        // 0, which means outside.
        caches.draw_mesh(cutting.crossings, material, buffer, c + 1, reference);
        reference = STENCIL_REFERENCE;
        // Repaints the candidate's own fragments: its depth test is equality, so both draws need
        // the same body, instance and vertex shader. The stencil lets through 127 < 255 and stops
        // 127 < 0.
        caches.draw_mesh(cutting.surface, body, buffer, c, reference);
        // The complement of the draw above: where the count is 0 to 127 the depth is rewritten, so
        // a wall that is not shown does not go on hiding what is drawn later.
        caches.draw_mesh(cutting.wipe, body, buffer, c, reference);
        cutting.stencil_reset.use(reference);
        glDrawArrays(GL_TRIANGLES, 0, 3);
    }

    // 6. Crossings above the top cut.
    if (record.section) {
        for (std::size_t i = 0; i < record.sections.size(); ++i) {
            // Depth is ignored here, so hidden surfaces count too. The models drawn next leave the
            // stencil alone, and the count survives until the cap is drawn.
            caches.draw_mesh(capping.section_crossings, record.sections[i], buffer,
                             record.first_section + count_of(i), reference);
        }
    }

    // 7. Models.
    const pipelines::Facing& pair = record.seen_through ? models_seen_through : models;
    for (std::size_t i = 0; i < record.models.size(); ++i) {
        caches.draw_mesh(pair, record.models[i], buffer, count_of(i), reference);
    }

    // 8. Reliefs whose mapping is cached.
    for (std::size_t i = 0; i < record.reliefs.size(); ++i) {
        const auto& [mapping, facing] = record.reliefs[i];
        // The record lists each relief of the frame, cached or not; without this test the draw
        // would ask for buffers that may not exist.
        if (!caches.has_relief(mapping)) continue;
        caches.draw_relief(relief, facing, mapping, buffer, record.first_relief + count_of(i),
                           relief_sampler.name(), reference);
    }

    // 9. The top cap where the crossings left a negative count.
    if (record.section && record.top_caps > 0) {
        reference = STENCIL_REFERENCE;
        // Drawn after the models and tested against their depth, so a model in front hides the
        // cap. The pipeline does not write the stencil, so the counts remain.
        capping.section_cap.use(reference);
        capping.section_cap.attach(0, section_cap.name());
        glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(record.top_caps));
    }

    // 10. The bottom cap: counts start again from 0, below the bottom cut.
    if (record.bottom_cut && record.bottom_caps > 0) {
        // Whatever the top cut counted is still in the stencil and would be added to the bottom
        // crossings.
        cutting.stencil_reset.use(reference);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        for (std::size_t i = 0; i < record.sections.size(); ++i) {
            caches.draw_mesh(capping.bottom_crossings, record.sections[i], buffer,
                             record.first_section + count_of(i), reference);
        }
        reference = STENCIL_REFERENCE;
        capping.section_cap.use(reference);
        capping.section_cap.attach(0, section_cap.name());
        // Starts behind the top cap's vertices, which share the buffer, even when the top cap
        // itself was not drawn.
        glDrawArrays(GL_TRIANGLES, static_cast<GLint>(record.top_caps), static_cast<GLsizei>(record.bottom_caps));
    }

    // 11. The front word.
    if (label_atlas && record.labels > 0) {
        label.pipeline.use(reference);
        pipelines::Binding{.unit = label.unit, .texture = label_atlas.name(), .sampler = label.sampler.name()}.bind();
        label.pipeline.attach(0, label_list.name());
        glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(record.labels));
    }

    // 12. The contact shadow on the floor.
    if (shadow.wanted_key) {
        // Comes last and is tested against all the depth written so far, so the floor stays hidden
        // behind models and caps. A due `bake_shadow` has to run before this pass, since the
        // blurred texture is read here.
        shadow.pipelines.floor.pipeline.use(reference);
        shadow.reads_blurred.bind();
        glDrawArrays(GL_TRIANGLES, 0, 6);
    }

    if (slot) {
        timer->end();
        timer->resolve(lod_triangles);
    }
}

// Puts back the GL state the passes change and the toolkit's renderer does not expect. The masks
// matter most: a mask left closed would make that renderer's own clears and draws do nothing.
void ViewportResources::restore() {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glStencilMask(0xFF);
    glFrontFace(GL_CCW);
    glBlendEquation(GL_FUNC_ADD);
    // A bound sampler overrides the filters of any texture on its unit. The loop relies on Frame
    // being the highest unit; one numbered above it would keep its sampler.
    for (GLuint unit = 0; unit <= static_cast<GLuint>(TextureUnit::Frame); ++unit) glBindSampler(unit, 0);
    glActiveTexture(GL_TEXTURE0);
    // Last, because the calls above bypass the cache and make what it remembers untrue.
    StateCache::shared().forget();
}

void ViewportResources::present(const PixelRect& scissor, int framebuffer_width, int framebuffer_height) {
    // Without planes there is no picture to show, and glScissor raises an error for a negative
    // size.
    if (!target.planes || scissor.width <= 0 || scissor.height <= 0) return;
    [[maybe_unused]] const platform::GraphicsCalls calls;
    // The toolkit's renderer has had the context since the frame was prepared.
    StateCache& cache = StateCache::shared();
    cache.forget();
    // The viewport spans the whole window so that plane and window pixels coincide one to one; the
    // scissor box alone narrows the drawing to the visible part.
    glViewport(0, 0, framebuffer_width, framebuffer_height);
    cache.scissor(true);
    // Flipped to GL's bottom-up rows: in a window 1080 high, a top of 40 and a height of 600 give
    // 440.
    glScissor(scissor.left, framebuffer_height - (scissor.top + scissor.height), scissor.width, scissor.height);
    target.present.use();
    // The location is -1 when the linked program has no such uniform. glUniform1f writes to the
    // current program, so `use` has to come first.
    if (present_fade >= 0) glUniform1f(present_fade, fade);
    pipelines::Binding{.unit = TextureUnit::Frame, .texture = target.planes->colour.name(), .sampler = 0}.bind();
    glDrawArrays(GL_TRIANGLES, 0, 3);
    // The plane is the next scene pass's target: it is not left bound for reading
    // while it is drawn into.
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    // The toolkit draws next and changes state unseen by the cache, so nothing remembered may
    // carry over.
    cache.forget();
}

}  // namespace quorvel_app::render::gpu
