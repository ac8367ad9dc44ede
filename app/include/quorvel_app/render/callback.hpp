#pragma once
// The record one frame of the 3D viewport hands to the GPU side, and the paint
// callback that draws it.
//
// Plate painting fills one `ViewportCallback` a frame, adds a toolkit draw callback
// carrying it to the stage's draw list (followed by the toolkit's reset of its render
// state) and registers it with `add`. The frame driver, after `ImGui::Render()` and
// before the toolkit's OpenGL renderer draws, calls `prepare_all` (uploads, the shadow
// passes and the scene pass into the viewport's own planes); the renderer then meets
// the draw callback and `paint` copies the planes into the window with one triangle.
// After drawing the driver calls `end_frame`, dropping the records and the meshes
// they hold. Without viewport resources (no GL, or a failed build) nothing is drawn.
//
// UI thread only.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "core_geometry/mesh.hpp"
#include "core_geometry/transform.hpp"
#include "core_volume/drain.hpp"
#include "quorvel_app/job/channel.hpp"
#include "quorvel_app/render/frame_time.hpp"
#include "quorvel_app/render/gpu/draws.hpp"
#include "quorvel_app/render/vertex.hpp"
#include "quorvel_app/scene.hpp"

struct ImDrawList;
struct ImDrawCmd;

namespace quorvel_app::render {
class Resources;
}

namespace quorvel_app::render::callback {

using gpu::draws::CutDraw;
using gpu::draws::DrainCut;
using gpu::draws::ExposureBand;
using gpu::draws::ModelDraw;
using gpu::draws::ReliefDraw;
using gpu::draws::TrapBox;

// The frame's six draw lists.
struct Draws {
    std::vector<ModelDraw> models;    // drawn lit
    std::vector<ModelDraw> sections;  // closed solids whose inside fills a section cap
    std::vector<DrainCut> cuts;
    std::vector<CutDraw> cut_draws;
    std::vector<TrapBox> pockets;
    std::vector<ReliefDraw> reliefs;

    // Appends a section draw of the whole mesh in the section fill colour.
    void solid(const core_geometry::mesh::SharedMesh& mesh, const core_geometry::transform::Transform& placement);
};

// A mesh drawn where it would go: a shared mesh with its placement and colour.
struct MeshGhost {
    core_geometry::mesh::SharedMesh mesh;
    core_geometry::transform::Transform placement;
    vertex::Packed colour = 0;
};

// A drain hole a click would drill into a model (the hole in the model's mesh space).
struct DrainGhost {
    scene::ObjectId model = 0;
    core_volume::drain::DrainHole hole;
    vertex::Packed colour = 0;
};

using Ghost = std::variant<MeshGhost, DrainGhost>;

struct Cut {
    bool on = false;
    float height = 0.0F;
    friend bool operator==(const Cut&, const Cut&) = default;
};

// The Cut tool's traced plane.
struct CutPlane {
    bool on = false;
    std::array<float, 3> low{};
    std::array<float, 3> high{};
    std::array<float, 3> normal{};
    float offset = 0.0F;
};

// The font atlas as RGBA pixels (rows tightly packed, top row first), with the
// counter value the font code had when it was copied: equal counters, equal atlas.
struct Atlas {
    std::uint64_t generation = 0;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

struct ViewportCallback {
    std::optional<std::uint64_t> lod_triangles;
    std::optional<job::Sender<frame_time::CardTime>> card_times;
    std::array<float, 4> rect{};  // min x, min y, max x, max y (points)
    std::array<float, 16> view_projection{};  // column-major
    std::array<float, 4> shadow_area{};
    std::vector<vertex::LineVertex> lines;
    std::vector<ModelDraw> models;
    std::vector<ModelDraw> sections;
    std::vector<vertex::LineVertex> top_cap;
    std::vector<vertex::LineVertex> bottom_cap;
    std::vector<vertex::LabelVertex> label;
    std::vector<DrainCut> cuts;
    std::vector<CutDraw> cut_draws;
    std::vector<TrapBox> pockets;
    std::vector<ReliefDraw> reliefs;
    std::vector<ExposureBand> bands;
    Cut top_cut;
    Cut bottom_cut;
    std::shared_ptr<const Atlas> label_atlas;
    CutPlane cut_plane;
    std::array<float, 3> eye{};
    float band_floor = 0.0F;
    std::array<float, 3> volume{};
    float ui_ms = 0.0F;
    bool seen_through = false;
    bool grid = true;
    bool hold_shadow = false;
    // The style alpha the stage was painted with (1 normally); the present pass
    // multiplies its output by it.
    float fade = 1.0F;
};

// The drain cuts of one model: its pierced holes, then its channels' segments, taken
// through the placement; at most 64.
[[nodiscard]] std::vector<DrainCut> cuts_of(std::span<const core_volume::drain::DrainHole> holes,
                                            std::span<const core_volume::drain::Channel> channels,
                                            const core_geometry::transform::Transform& placement);

// The six vertices (two triangles) of one section cap at `height` over the plate of
// width `w` and depth `d`, reaching 10 mm past the plate and the visible models.
[[nodiscard]] std::vector<vertex::LineVertex> cap_quad(const scene::Scene& scene, float w, float d, float height);

// What the driver knows of the screen when it prepares: the framebuffer size in
// pixels and the pixels per point.
struct Screen {
    int width_px = 0;
    int height_px = 0;
    float pixels_per_point = 1.0F;
};

// Adds the paint callback of `record` (and the toolkit's render-state reset after it)
// to `list`, and registers the record for this frame.
void add(ImDrawList& list, std::shared_ptr<ViewportCallback> record);

// The records registered this frame, in order.
[[nodiscard]] const std::vector<std::shared_ptr<ViewportCallback>>& registered();

// Runs `prepare` of every registered record against the viewport resources in
// `resources` (nothing when there are none), then puts back the GL state the
// toolkit's renderer does not set itself.
void prepare_all(Resources* resources, const Screen& screen);

// Drops this frame's records.
void end_frame();

// What the last prepared viewport frame drew: its level-of-detail triangles (absent
// while level of detail is off) and its draw calls in the scene pass.
struct LastFrame {
    std::optional<std::uint64_t> lod_triangles;
    std::uint64_t draws = 0;
};
[[nodiscard]] const LastFrame& last_frame();
// Kept by the frame's preparation.
void note_frame(const LastFrame& frame);

}  // namespace quorvel_app::render::callback
