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
// the GPU frame timer when the context counts timestamps. Beside them it keeps what
// the frames change: the mesh and relief caches, the frame's draw record, the scene
// planes (made by the first frame, remade when the window's size changes), the label
// atlas texture, the frame log and the timer's latest reading.
//
// One frame (`prepare`, then the passes the paint callback records, then `present`):
// `prepare` fills `Globals` and writes it, writes the line, cap and label vertices,
// uploads the label atlas when its generation changed, writes the instances (model
// draws, section draws, relief draws, then two per cut draw: body and material),
// makes sure every drawn mesh and relief is cached, sets the contact shadow's wanted
// key (unless the frame holds the shadow) and evicts what went undrawn. `bake_shadow`
// draws the silhouette and blurs it when the wanted key differs from the baked one;
// `draw_scene` draws the whole view into the planes; `present` copies the planes into
// the window with one triangle. Each leaves the GL state as `restore` says or as the
// toolkit's renderer puts back itself.
//
// Every shader compile and program link is checked. A failure logs its info log as
// an error and nothing is kept: the viewport then draws nothing, as without GL, and
// the program keeps running.
//
// UI thread only, with the window's GL context current; the record must be released
// while that context is still current.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "quorvel_app/job/channel.hpp"
#include "quorvel_app/render/frame_time.hpp"
#include "quorvel_app/render/gl.hpp"
#include "quorvel_app/render/gpu/buffers.hpp"
#include "quorvel_app/render/gpu/cache.hpp"
#include "quorvel_app/render/gpu/draws.hpp"
#include "quorvel_app/render/gpu/pipelines.hpp"
#include "quorvel_app/render/gpu/shadow.hpp"
#include "quorvel_app/render/gpu/timer.hpp"
#include "quorvel_app/render/target.hpp"

namespace quorvel_app::frame {
struct CreationContext;
}

namespace quorvel_app::render::callback {
struct ViewportCallback;
}

namespace quorvel_app::render::gpu {

inline constexpr std::size_t MAX_CUTS = 64;
inline constexpr std::size_t MAX_BANDS = 8;
inline constexpr std::size_t MAX_POCKETS = 32;

using Vec4 = std::array<float, 4>;
using draws::DrainCut;
using draws::ExposureBand;
using draws::TrapBox;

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

// The colours and directions of `Globals` that no frame changes (premultiplied).
namespace constants {
inline constexpr Vec4 KEY_TOWARDS{0.4F, 0.55F, -0.85F, 0.0F};
inline constexpr Vec4 FILL_TOWARDS{-0.75F, -0.55F, -0.3F, 0.0F};
inline constexpr Vec4 KEY_COLOR{1.0F, 1.0F, 1.0F, 1.0F};
// Byte colours, each channel divided by 255 when written.
inline constexpr std::array<int, 4> FILL_COLOR{255, 201, 168, 255};
inline constexpr std::array<int, 4> SKY{223, 231, 242, 255};
inline constexpr std::array<int, 4> GROUND{26, 20, 16, 255};
inline constexpr std::array<int, 4> SHADOW_COLOR{0, 0, 0, 140};
inline constexpr std::array<int, 4> PLATE_COLOR{20, 24, 29, 255};
inline constexpr std::array<int, 4> GRID_MINOR{38, 44, 52, 255};
inline constexpr std::array<int, 4> GRID_MAJOR{57, 65, 75, 255};
inline constexpr std::array<int, 4> OVERHANG_COLOR{240, 97, 64, 255};
inline constexpr std::array<int, 4> INSIDE_COLOR{237, 230, 219, 255};
inline constexpr std::array<int, 4> OUTSIDE_COLOR{224, 47, 47, 255};
inline constexpr std::array<int, 4> CUT_COLOR{168, 58, 18, 255};
// Minor and major grid spacing (mm).
inline constexpr float GRID_MINOR_MM = 10.0F;
inline constexpr float GRID_MAJOR_MM = 50.0F;
// What a surface keeps of itself at least while models are seen through.
inline constexpr float SEEN_THROUGH_KEEP = 0.8F;
}  // namespace constants

// The uniform block of one frame: the constants above and the frame's values
// (view-projection, shadow area, eye, cuts, grid flag, the Cut tool's plane) with the
// first 64 drain cuts, 8 bands and 32 pockets, records past the frame's counts zero.
[[nodiscard]] Globals globals_of(const callback::ViewportCallback& frame);

// The contact shadow's key of a frame: SipHash-1-3 with zero keys over the shadow
// area (a presence word, then its four floats), then for each model draw its mesh
// identity, first and end triangle, the number 128 and its 128-byte instance, then
// for each relief draw its mapping identity, 128 and its instance. Equal inputs give
// equal keys; a change of any of them changes the key.
[[nodiscard]] std::uint64_t shadow_key(const callback::ViewportCallback& frame);

// A rectangle of framebuffer pixels: left and top from the framebuffer's top-left
// corner.
struct PixelRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// A rectangle in points (min x, min y, max x, max y) in whole pixels of a framebuffer
// of `width_px` x `height_px`: each side times `pixels_per_point`, rounded half away
// from zero, then kept within the framebuffer (left and top in 0 to the size, right
// and bottom between those and the size). A rectangle outside gives an empty one.
[[nodiscard]] PixelRect to_pixels(const std::array<float, 4>& points, float pixels_per_point, int width_px,
                                  int height_px);

// What the frame's passes draw, rebuilt by every `prepare` and read by its passes and
// its frame log.
struct DrawRecord {
    std::vector<Drawn> models;
    std::vector<Drawn> sections;
    std::vector<std::pair<Drawn, Drawn>> cuts;  // body, material
    // Mapping identity and facing member (1 for a mirrored placement).
    std::vector<std::pair<std::uint64_t, std::uint8_t>> reliefs;
    std::uint32_t lines = 0;  // vertices
    std::uint32_t labels = 0;
    std::uint32_t top_caps = 0;
    std::uint32_t bottom_caps = 0;
    // The first instance of the section, relief and cut draws.
    std::uint32_t first_section = 0;
    std::uint32_t first_relief = 0;
    std::uint32_t first_cut = 0;
    bool section = false;  // the top section cut is on
    bool bottom_cut = false;
    bool seen_through = false;
    bool shadow_baked = false;  // this frame baked the contact shadow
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
    // The present program's `fade` uniform (-1 when the program does not read it).
    std::int32_t present_fade = -1;
    std::optional<timer::CardTimer> timer;

    // ---- What the frames change.
    Caches caches;
    DrawRecord record;
    // "viewport_label_atlas" (GL_RGBA8, one level) and the atlas generation it holds;
    // absent until the first frame with a label atlas.
    gl::Object label_atlas;
    std::optional<std::uint64_t> label_atlas_generation;
    // The current frame's level-of-detail triangle count and where measured GPU times
    // go (copies of the frame's).
    std::optional<std::uint64_t> lod_triangles;
    std::optional<job::Sender<frame_time::CardTime>> card_times;
    // The latest GPU time of a scene pass (ms), once one was read.
    std::optional<float> card_ms;
    frame_time::FrameLog frame_log;
    // The style alpha of the last prepared frame, which `present` fades by.
    float fade = 1.0F;

    // All uploads of a frame, in order: the uploaded-triangle count and the baked flag
    // cleared; the timer's finished readings collected; `Globals` written (3,760
    // bytes); line vertices, top then bottom cap vertices and label vertices written;
    // the label atlas uploaded when the frame has one of another generation than the
    // texture (or there is none); `write_geometry`; the frame's break lists; the model
    // and section draws, then the relief draws (cached when their mapping is not), then
    // both draws of each cut draw made sure of through the mesh cache; the shadow key
    // (held: the hold flag set and the keys left; otherwise the flag cleared and the
    // wanted key set to `shadow_key`); eviction as of `now`.
    void prepare(const callback::ViewportCallback& frame, std::chrono::steady_clock::time_point now);
    // Gathers the instances (model, section, relief draws, then body and material of
    // each cut draw) and writes them; stores the vertex counts, the first instances and
    // the three flags in the record and clears its lists.
    void write_geometry(const callback::ViewportCallback& frame);

    // The counts of the frame log from the record (after `prepare`, with the baked flag
    // after `bake_shadow`).
    [[nodiscard]] frame_time::FrameCounts counts() const;

    // Whether the contact shadow is to be baked now: not held, a wanted key, and none
    // baked or another one.
    [[nodiscard]] bool shadow_due() const;
    // The cast and blur passes: every cached piece of each model draw's range into the
    // silhouette, then each cached relief, then the blur into the blurred target; the
    // baked key becomes the wanted key and the record says the shadow was baked.
    void bake_shadow();
    // Makes the planes when there are none or they were made for another size
    // (`width` x `height` pixels, each at least 1): "viewport_colour" (GL_RGBA8, one
    // level), "viewport_depth" (a GL_DEPTH24_STENCIL8 renderbuffer) and the
    // framebuffer "viewport_frame". False, keeping none, when the framebuffer is not
    // complete.
    bool make_planes(int width, int height);
    // The scene pass into the planes (made at the framebuffer's size first): every
    // plane cleared with all writes on and no scissor (colour 0, depth 1, stencil 0),
    // then the twelve steps into `viewport`, a pixel rectangle of the `framebuffer_
    // height` pixels high framebuffer, timed when the timer has a free slot.
    void draw_scene(const PixelRect& viewport, int framebuffer_width, int framebuffer_height);
    // Puts back what the toolkit's renderer does not set itself: the window's
    // framebuffer, every write mask on, counter-clockwise front faces, additive blend
    // equation, no sampler on units 0 to 3, unit 0 active. The state cache is then
    // forgotten.
    void restore();
    // The present triangle inside `scissor` (framebuffer pixels from the top left of a
    // framebuffer `framebuffer_height` high), faded by `fade`; nothing without planes or
    // for an empty scissor. Leaves unit 0 active and the cache forgotten.
    void present(const PixelRect& scissor, int framebuffer_width, int framebuffer_height);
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
