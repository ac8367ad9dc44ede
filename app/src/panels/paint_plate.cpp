// Plate painting: the frame's draw list of the 3D viewport.

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <numbers>
#include <span>
#include <utility>

#include "core_geometry/math.hpp"
#include "core_geometry/ray.hpp"
#include "core_volume/drain.hpp"
#include "quorvel_app/panels/viewport_panel.hpp"
#include "quorvel_app/render/grid.hpp"
#include "quorvel_app/render/lod/budget.hpp"
#include "quorvel_app/ui/fonts.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/paint.hpp"

namespace quorvel_app::panels::viewport_panel {

namespace {

using core_geometry::math::Mat4;
using core_geometry::math::Vec3;
using core_geometry::mesh::SharedMesh;
using core_geometry::transform::Transform;
using render::callback::Cut;
using render::callback::CutDraw;
using render::callback::Draws;
using render::callback::Ghost;
using render::callback::ModelDraw;
using render::callback::ViewportCallback;
using render::gpu::draws::Faces;
using render::vertex::ModelInstance;
using Tool = workspace::Tool;

// How far each cut height is moved into the kept part (mm), so a face lying exactly
// at the cut height is cut on one side only.
constexpr float CUT_NUDGE_MM = 0.001F;
// Depth pull of support group meshes per group position.
constexpr float PULL_PER_GROUP = 0.0001F;
// Where the front word lies: centred on the plate's front edge, 6 mm in front of it,
// 8.4 mm high, just above the plate.
constexpr float LABEL_SIZE_MM = 8.4F;
constexpr float LABEL_GAP_MM = 6.0F;
constexpr float LABEL_LIFT_MM = 0.02F;
// The axis letters: 35 mm along their axes, "plex-sans-semibold" at 11 points.
constexpr float LETTER_MM = 35.0F;
constexpr float LETTER_SIZE = 11.0F;
// An orthographic camera casts the letters' occlusion ray from this many orbit
// distances back, outside anything in view.
constexpr float ORTHO_BACK = 10.0F;

// A null mesh gives an empty range, so callers can build a draw without checking first.
Faces all_faces(const SharedMesh& mesh) {
    return {0, static_cast<std::uint32_t>(mesh ? mesh->triangles.size() : 0)};
}

std::uint32_t face_count(const SharedMesh& mesh) { return mesh ? static_cast<std::uint32_t>(mesh->triangles.size()) : 0; }

bool has_defect(const scene::SceneObject& object) {
    const auto& d = object.summary.diagnostics;
    return d.boundary_edges != 0 || d.degenerate_faces != 0 || d.duplicate_faces != 0;
}

bool shown(const scene::Scene& scene, const scene::SceneObject& object) {
    return scene.on_plate(object) && scene::Scene::printable(object);
}

bool selected(const scene::Scene& scene, scene::ObjectId id) {
    return std::ranges::find(scene.selection, id) != scene.selection.end();
}

// Step 1: the mapping each model is previewed with while the Relief tool is open.
// With a picture, the laid mappings of the targets; without one (the cache emptied),
// the imported textures of the shown models.
std::map<scene::ObjectId, scene::SharedMapped> relief_mappings(const Stage& stage) {
    if (stage.tool != Tool::Relief) return {};
    relief::LaidMappings map = stage.relief.lay(stage.scene);
    if (!stage.relief.picture) {
        for (const auto& object : stage.scene.objects) {
            // emplace leaves an existing entry alone, so a mapping that was laid for a target wins
            // over the model's imported one.
            if (shown(stage.scene, object) && object.mapped) map.emplace(object.id, object.mapped);
        }
    }
    return map;
}

// Step 2: the sine of the overhang limit while the support tools are open, else -1.
float overhang_value(const Stage& stage) {
    // -1 lies outside the 0 to 1 range returned below and so means off; draws that must not show
    // overhangs pass the same value.
    if (stage.tool != Tool::Supports && stage.tool != Tool::Paint) return -1.0F;
    const auto& tool = stage.tools.supports;
    const printer_profiles::support::SupportProfile* profile = &tool.profile;
    // The first selected model decides: its own profile for the active support kind replaces the
    // tool's. A missing model or a missing entry keeps the tool's profile.
    if (!stage.scene.selection.empty()) {
        if (const auto* first = stage.scene.find(stage.scene.selection.front())) {
            if (const auto own = first->own.supports.find(tool.active); own != first->own.supports.end()) {
                profile = &own->second;
            }
        }
    }
    const float radians = profile->max_overhang_deg * (std::numbers::pi_v<float> / 180.0F);
    // A limit of 30 degrees gives 0.5. The clamp keeps a negative angle at 0, so it can't be
    // mistaken for the off value.
    return std::clamp(std::sin(radians), 0.0F, 1.0F);
}

// Step 4: the two cut heights before the nudge.
std::pair<Cut, Cut> section_cuts(const Stage& stage) {
    const state::View& view = stage.view;
    Cut top;
    Cut bottom;
    if (stage.layers) {
        // In layer mode the free section height is ignored, so without a layer span nothing is cut
        // at all.
        if (!view.layer_span) return {top, bottom};
        const auto [layer_bottom, layer_top] = *view.layer_span;
        top = {.on = true, .height = layer_top};
        if (view.bottom_mm && stage.machine.preview.shown != 0) {
            const float own = *view.bottom_mm;
            // NaN stands for no lower layer bound here. The test must come before std::min, which
            // would return its NaN first argument. With a span starting at 2 mm and an own bottom
            // of 1 mm the cut lies at 1; with an own bottom of 3 it stays at 2, so the shown layer
            // is never cut away from below.
            bottom = {.on = true, .height = std::isnan(layer_bottom) ? own : std::min(layer_bottom, own)};
        }
        return {top, bottom};
    }
    if (view.section_mm) top = {.on = true, .height = *view.section_mm};
    if (view.bottom_mm) {
        const float own = *view.bottom_mm;
        float height = own;
        // The bottom cut may not rise above the top one: an own height of 12 under a top cut at 8
        // becomes 8. A NaN own height takes the top height, because std::min would pass the NaN
        // on.
        if (top.on) height = std::isnan(own) ? top.height : std::min(own, top.height);
        bottom = {.on = true, .height = height};
    }
    return {top, bottom};
}

// Step 6: the Cut tool's traced plane through the last selected model.
render::callback::CutPlane cut_plane(const Stage& stage) {
    // Every early return hands back this untouched plane; `on` is set only after the tool, the
    // target and its bounds have all been found.
    render::callback::CutPlane plane;
    if (stage.tool != Tool::Cut || stage.scene.selection.empty()) return plane;
    const scene::SceneObject* target = stage.scene.find(stage.scene.selection.back());
    if (target == nullptr) return plane;
    const auto& cut = stage.tools.cut.state;
    const int axis = cut.axis == core_engine::project::Axis::X ? 0 : (cut.axis == core_engine::project::Axis::Y ? 1 : 2);
    Vec3 normal{0, 0, 0};
    normal[axis] = 1.0F;
    float offset = cut.height_mm;
    // For X and Y the height counts from the model's centre as placed on the plate: a centre at x
    // = 40 and a height of 5 put the plane at 45. For Z the height is used as it stands, measured
    // from the plate's origin.
    if (axis != 2) {
        offset += core_geometry::math::transform_point(target->transform.to_matrix(), target->centre)[axis];
    }
    const auto bounds = target->world_bounds();
    if (!bounds) return plane;
    plane.on = true;
    plane.low = {bounds->min.x, bounds->min.y, bounds->min.z};
    plane.high = {bounds->max.x, bounds->max.y, bounds->max.z};
    plane.normal = {normal.x, normal.y, normal.z};
    plane.offset = offset;
    return plane;
}

// The mesh a model is drawn with (step 7.3), whether it is the hollowed mesh and
// whether it is a lighter copy.
struct Chosen {
    SharedMesh mesh;
    // The range of cavity faces as first face and count, given only with the hollowed mesh because
    // it indexes that mesh's triangles.
    std::optional<Faces> cavity;
    bool lighter_copy = false;
};

Chosen chosen_mesh(const scene::SceneObject& object, const std::map<scene::ObjectId, SharedMesh>& levels) {
    // The level of detail is tried first, then the hollowed mesh, then the plain one. A null level
    // counts as no level. Under a section cut the caller empties `levels`, so the full meshes are
    // drawn there.
    if (const auto level = levels.find(object.id); level != levels.end() && level->second) {
        return {level->second, {}, true};
    }
    if (const auto& built = object.hollow.built; built && built->mesh) {
        return {built->mesh, Faces{static_cast<std::uint32_t>(built->cavity_faces.first),
                                   static_cast<std::uint32_t>(built->cavity_faces.second)}};
    }
    return {object.mesh, {}};
}

// The built cavity's hollowed mesh, or null.
SharedMesh hollowed(const scene::SceneObject& object) {
    return object.hollow.built && object.hollow.built->mesh ? object.hollow.built->mesh : nullptr;
}

// Pairs the drilled bodies with the material they cut, both under one instance. The bodies mesh
// holds BODY_COPIES copies of the same faces, and the body draw takes only the first share: with
// two copies in 600 faces it would cover faces 0 to 299. The material is drawn whole, with the
// cavity range it came with.
CutDraw cut_draw(const SharedMesh& bodies, const Chosen& material, const ModelInstance& instance) {
    return CutDraw{
        .body = ModelDraw{.cavity = std::nullopt,
                          .mesh = bodies,
                          .instance = instance,
                          .faces = {0, face_count(bodies) / static_cast<std::uint32_t>(core_volume::drain::BODY_COPIES)}},
        .material = ModelDraw{.cavity = material.cavity,
                              .mesh = material.mesh,
                              .instance = instance,
                              .faces = all_faces(material.mesh),
                              .lighter_copy = material.lighter_copy},
    };
}

// Step 7: one model's draws.
void add_model(Draws& draws, const Stage& stage, const scene::SceneObject& object, float overhang,
               const std::map<scene::ObjectId, scene::SharedMapped>& reliefs,
               const std::map<scene::ObjectId, SharedMesh>& levels) {
    // Kept apart from the colour because it also decides below whether the model is passed to
    // draws.solid. Selecting a defective model changes its colour but not that decision.
    const bool defect = has_defect(object);
    const render::vertex::Packed colour =
        selected(stage.scene, object.id) ? colours::SELECTED : (defect ? colours::DEFECT : colours::MODEL);
    const Transform& placement = object.transform;
    const auto& hollow = object.hollow;

    // The cuts get the model's placement here, so they have to be gathered again whenever the
    // model moves; this runs for each shown model in every frame.
    const auto cuts = render::callback::cuts_of(hollow.pierced, hollow.channels, placement);
    draws.cuts.insert(draws.cuts.end(), cuts.begin(), cuts.end());

    const Chosen chosen = chosen_mesh(object, levels);
    const SharedMesh cavity_mesh = hollowed(object);
    const ModelInstance instance = ModelInstance::make(placement, colour, overhang);

    const auto mapping = reliefs.find(object.id);
    // A mapping belongs to the plain mesh, so a hollowed model is drawn normally even when it has
    // one. The relief draw replaces the model draw and uses the full mesh, never a lighter copy,
    // so exactly one of the two lists receives the model.
    if (mapping != reliefs.end() && !cavity_mesh) {
        draws.reliefs.push_back({.mesh = object.mesh, .mapping = mapping->second, .instance = instance});
    } else {
        draws.models.push_back({.cavity = chosen.cavity,
                                .mesh = chosen.mesh,
                                .instance = instance,
                                .faces = all_faces(chosen.mesh),
                                .lighter_copy = chosen.lighter_copy});
    }

    // Takes the full hollowed or plain mesh even when a lighter copy is on screen, so the solid
    // does not change with the level of detail.
    if (!defect) draws.solid(cavity_mesh ? cavity_mesh : object.mesh, placement);

    if (hollow.bodies) {
        if (!defect) draws.solid(hollow.bodies, placement);
        // Same placement and colour as the model, but with the overhang value off, so the cut draw
        // does not take part in the overhang display.
        draws.cut_draws.push_back(cut_draw(hollow.bodies, chosen, ModelInstance::make(placement, colour, -1.0F)));
    }

    if (hollow.markers) {
        draws.models.push_back({.cavity = std::nullopt,
                                .mesh = hollow.markers,
                                .instance = ModelInstance::make(placement, colours::MARKERS, -1.0F),
                                .faces = all_faces(hollow.markers)});
    }

    // Patches and support meshes are drawn without the model's placement, so their vertices must
    // already be in plate coordinates. Using the model's transform here would move them twice.
    const Transform identity;
    const auto& supports = object.supports;
    for (const auto& [patch, patch_colour] :
         {std::pair{supports.painted_patch, colours::PAINTED}, std::pair{supports.blocked_patch, colours::BLOCKED}}) {
        if (!patch) continue;
        draws.models.push_back({.cavity = std::nullopt,
                                .mesh = patch,
                                .instance = ModelInstance::make(identity, patch_colour, -1.0F),
                                .faces = all_faces(patch)});
    }

    if (supports.built) {
        const auto& meshes = supports.built->meshes;
        const auto& groups = stage.tools.supports.groups;
        const std::size_t n = meshes.size();
        for (std::size_t i = 0; i < n; ++i) {
            const SharedMesh& mesh = meshes[i];
            if (!mesh || mesh->triangles.empty()) continue;
            // `groups` can be shorter than `meshes`; a mesh without a group entry counts as
            // visible. A hidden group is left out of the solids as well as the picture.
            if (i < groups.size() && groups[i].hidden) continue;
            ModelInstance group = ModelInstance::make(identity, colours::GROUPS[i % colours::GROUPS.size()], -1.0F);
            // Earlier groups get the larger pull: with three meshes the values are 0.0003, 0.0002
            // and 0.0001. Each group thus has its own depth offset, which settles the order where
            // faces of two groups coincide. Skipped meshes still count in `i` and `n`, so hiding
            // one group changes neither the pull nor the colour of the others.
            group.pull = static_cast<float>(n - i) * PULL_PER_GROUP;
            draws.models.push_back(
                {.cavity = std::nullopt, .mesh = mesh, .instance = group, .faces = all_faces(mesh)});
            draws.solid(mesh, identity);
        }
    }
}

// Step 8: the pockets of trapped resin of one model and the volume drawn inside them.
void add_trapped(Draws& draws, const scene::SceneObject& object) {
    const SharedMesh mesh = hollowed(object);
    // Past this check object.hollow.built is known to be set, which the cavity lookup further down
    // relies on.
    if (!mesh || object.pockets.empty()) return;
    const Mat4 m = object.transform.to_matrix();
    for (const auto& pocket : object.pockets) {
        // Starting from inverted infinities lets the first corner set both bounds without a
        // special case.
        constexpr float far = std::numeric_limits<float>::infinity();
        Vec3 low{far, far, far};
        Vec3 high{-far, -far, -far};
        // Each bit of `corner` picks the low or high side of one axis: corner 5 is binary 101, so
        // it takes max x, min y and max z. All eight are needed because a rotated model can turn
        // any of them into an extreme; transforming only the two box ends would give a box that is
        // too small.
        for (int corner = 0; corner < 8; ++corner) {
            const Vec3 p{(corner & 1) != 0 ? pocket.box_max.x : pocket.box_min.x,
                         (corner & 2) != 0 ? pocket.box_max.y : pocket.box_min.y,
                         (corner & 4) != 0 ? pocket.box_max.z : pocket.box_min.z};
            const Vec3 w = core_geometry::math::transform_point(m, p);
            for (int k = 0; k < 3; ++k) {
                low[k] = std::min(low[k], w[k]);
                high[k] = std::max(high[k], w[k]);
            }
        }
        draws.pockets.push_back({.low = {low.x, low.y, low.z, 0.0F}, .high = {high.x, high.y, high.z, 0.0F}});
    }
    // The limit covers all models together, since they append to one list; pockets of models
    // earlier in the scene are kept first.
    if (draws.pockets.size() > MAX_POCKETS) draws.pockets.resize(MAX_POCKETS);

    const auto& cavity = object.hollow.built->cavity_faces;
    const Faces faces{static_cast<std::uint32_t>(cavity.first), static_cast<std::uint32_t>(cavity.second)};
    ModelInstance instance = ModelInstance::make(object.transform, colours::TRAPPED, -1.0F);
    instance.surface = 0.0F;
    // Adds the cavity faces a second time, on top of the model's own draw and in the trapped
    // colour. `faces` limits the draw to that range, so the outer skin is not tinted.
    draws.models.push_back({.cavity = faces, .mesh = mesh, .instance = instance, .faces = faces});
}

// Step 9: what a click would add.
void add_ghost(Draws& draws, const scene::Scene& scene, const Ghost& ghost,
               const std::map<scene::ObjectId, SharedMesh>& levels) {
    // The return at the end of this branch matters: the std::get below throws if the variant does
    // not hold a drain ghost.
    if (const auto* mesh = std::get_if<render::callback::MeshGhost>(&ghost)) {
        draws.models.push_back({.cavity = std::nullopt,
                                .mesh = mesh->mesh,
                                .instance = ModelInstance::make(mesh->placement, mesh->colour, -1.0F),
                                .faces = all_faces(mesh->mesh)});
        return;
    }
    const auto& drain = std::get<render::callback::DrainGhost>(ghost);
    const scene::SceneObject* model = scene.find(drain.model);
    // The ghost names its model by id, and the model may be gone from the scene by now; then
    // nothing is previewed.
    if (model == nullptr) return;
    const std::span<const core_volume::drain::DrainHole> hole(&drain.hole, 1);
    // Drills just the hovered hole, with no channels. A failed or empty result drops the preview
    // without touching `draws`, because nothing has been added yet.
    auto drilled = core_volume::drain::drill(hole, {});
    if (!drilled || drilled->triangles.empty()) return;
    const SharedMesh bodies = std::make_shared<const core_geometry::mesh::Mesh>(std::move(*drilled));

    const auto cuts = render::callback::cuts_of(hole, {}, model->transform);
    // The previewed hole's cuts go ahead of those gathered from the models, while its cut draw
    // goes to the end of its list.
    draws.cuts.insert(draws.cuts.begin(), cuts.begin(), cuts.end());
    // The material is picked by the same rule as in add_model, so the preview cuts into the mesh
    // the model has at its current level of detail.
    draws.cut_draws.push_back(
        cut_draw(bodies, chosen_mesh(*model, levels), ModelInstance::make(model->transform, drain.colour, -1.0F)));
}

// Step 10: the front word on the plate.
void add_label(ViewportCallback& record, const render::label::Word* word, float width) {
    if (word == nullptr) return;
    const auto colour = render::vertex::unpack(colours::LABEL);
    // The callback's vertices are laid out in plate millimetres. On a plate 120 mm wide, a corner
    // at (0, 0) lands at x = 60, y = -6 and one at (0, 1) at x = 60, y = -14.4: the word's y runs
    // downwards, so it is negated to grow away from the plate.
    record.label.reserve(word->corners.size());
    for (const auto& corner : word->corners) {
        record.label.push_back({
            .position = {width / 2.0F + LABEL_SIZE_MM * corner.position[0],
                         -LABEL_GAP_MM - LABEL_SIZE_MM * corner.position[1], LABEL_LIFT_MM},
            .uv = corner.uv,
            .colour = colour,
        });
    }
    record.label_atlas = word->atlas;
}

// Whether a visible model of the shown plate stands between the ray's origin and
// `anchor`.
bool occluded(const scene::Scene& scene, Vec3 origin, Vec3 anchor) {
    const Vec3 d = anchor - origin;
    const float length = core_geometry::math::length(d);
    // A zero length would divide by zero in the next step, and the negated comparison catches NaN
    // too. Such a letter counts as visible.
    if (!(length > 0.0F) || !std::isfinite(length)) return false;
    const core_geometry::ray::Ray ray{origin, d / length};
    // Stops a little short of the anchor, at 99.899 for a length of 100, so a surface that touches
    // the letter's own point does not hide it.
    const float reach = 0.999F * length - 0.001F;
    for (const auto& object : scene.objects) {
        // Models without a mesh or a bvh can't be tested and hide nothing. The test runs against
        // the full mesh, whatever level of detail is drawn.
        if (!shown(scene, object) || !object.mesh || !object.bvh) continue;
        const auto hit = core_geometry::ray::raycast_placed(*object.mesh, *object.bvh, object.transform, ray);
        if (hit && hit->distance < reach) return true;
    }
    return false;
}

// Step 16: the axis letters in view and in front of every model; `vp` maps onto
// `rect`.
std::vector<Letter> letters(const scene::Scene& scene, const camera::OrbitCamera& camera, const Mat4& vp,
                            const ImRect& rect) {
    static constexpr std::array<std::pair<char, render::vertex::Packed>, 3> AXES{
        {{'X', render::grid::X_AXIS}, {'Y', render::grid::Y_AXIS}, {'Z', render::grid::Z_AXIS}}};
    std::vector<Letter> out;
    const Vec3 eye = camera.eye();
    for (std::size_t axis = 0; axis < AXES.size(); ++axis) {
        Vec3 anchor{0, 0, 0};
        anchor[static_cast<int>(axis)] = LETTER_MM;
        const auto clip = camera::clip_of(vp, anchor);
        // With w at or below zero the point is not in front of the camera, and dividing would
        // mirror it into view or fail. NaN is dropped here as well.
        if (!(clip[3] > 0.0F)) continue;
        // Clip coordinates from -1 to 1 become 0 to 1 across the rectangle: 0.5 in a rectangle
        // starting at 100 and 800 wide gives 0.75, so x = 700. The next line flips y, because clip
        // y points up and screen y points down.
        const float x = rect.Min.x + (clip[0] / clip[3] * 0.5F + 0.5F) * rect.GetWidth();
        const float y = rect.Min.y + (0.5F - clip[1] / clip[3] * 0.5F) * rect.GetHeight();
        if (!rect.Contains(ImVec2(x, y))) continue;
        Vec3 origin = eye;
        // Orthographic view rays are parallel, so a ray from the eye would have the wrong
        // direction for an anchor off the centre. The origin is the anchor itself moved back along
        // the view direction, by 2000 for an orbit distance of 200. If eye and target coincide the
        // origin equals the anchor, and occluded() then reports false.
        if (camera.orthographic) {
            const Vec3 back = eye - camera.target;
            const float length = core_geometry::math::length(back);
            const Vec3 unit = length > 0.0F ? back / length : Vec3{0, 0, 0};
            origin = anchor + unit * (ORTHO_BACK * camera.distance);
        }
        if (occluded(scene, origin, anchor)) continue;
        out.push_back({.text = AXES[axis].first, .at = {x, y}, .colour = AXES[axis].second});
    }
    return out;
}

// The toolkit's straight-alpha colour of a packed premultiplied one.
ImU32 toolkit_colour(render::vertex::Packed c) {
    // Red sits in the lowest byte and alpha in the highest: 0xFF332211 splits into r 0x11, g 0x22,
    // b 0x33 and a 0xFF.
    return ui::paint::to_imgui(ui::theme::Colour{.r = static_cast<std::uint8_t>(c & 0xFFU),
                                                 .g = static_cast<std::uint8_t>((c >> 8U) & 0xFFU),
                                                 .b = static_cast<std::uint8_t>((c >> 16U) & 0xFFU),
                                                 .a = static_cast<std::uint8_t>((c >> 24U) & 0xFFU)});
}

}  // namespace

// Builds the frame without drawing: time, scale, fade and the front word come in through `moment`,
// and the result goes back to paint_plate. The order of steps carries data: the cuts must be known
// before the levels of detail, the levels before the models and the ghost, and the matrix before
// the letters.
Painted plate_frame(const Stage& stage, const ImRect& rect, const std::optional<Ghost>& ghost, const Moment& moment) {
    const scene::Scene& scene = stage.scene;
    const ScreenRect drawn{rect.Min.x, rect.Min.y, rect.Max.x, rect.Max.y};
    // An aim without area leaves the camera aimed at the whole rectangle.
    ScreenRect aim = stage.aim.value_or(drawn);
    // Written as negated comparisons so that a NaN edge also counts as an aim without area.
    if (!(aim[2] - aim[0] > 0.0F) || !(aim[3] - aim[1] > 0.0F)) aim = drawn;
    const auto& volume = stage.plate.volume_mm;
    const float w = volume[0];
    const float d = volume[1];
    Painted painted;
    auto record = std::make_shared<ViewportCallback>();

    // 1, 2. Relief mappings and the overhang value.
    const auto reliefs = relief_mappings(stage);
    const float overhang = overhang_value(stage);

    // 4. Section heights, nudged into the kept part.
    auto [top, bottom] = section_cuts(stage);
    // Only material below the top cut and above the bottom cut is kept, so a top of 10 becomes
    // 9.999 and a bottom of 2 becomes 2.001. The outlines, the caps and the record all use these
    // nudged heights; reading the unnudged ones in one place would set it off from the rest.
    if (top.on) top.height -= CUT_NUDGE_MM;
    if (bottom.on) bottom.height += CUT_NUDGE_MM;
    const bool section_cut = top.on || bottom.on;

    // 5. Levels of detail, none under a cut.
    auto shown_levels = stage.view.budget.step(
        stage.view.lods, render::lod::budget::Frame{.scene = scene,
                                                    .camera = stage.view.camera,
                                                    .viewport_px = (aim[3] - aim[1]) * moment.pixels_per_point,
                                                    .t = moment.t,
                                                    .dt = moment.dt,
                                                    .section_cut = section_cut});
    // The budget is stepped even under a cut, and only its results are dropped here. With `levels`
    // empty, chosen_mesh falls back to the full meshes. The repaint requests below are still
    // passed on.
    if (section_cut) {
        shown_levels.levels.clear();
        shown_levels.lod_triangles.reset();
        shown_levels.hold_shadow = false;
    }
    painted.repaint = shown_levels.repaint;
    painted.repaint_after = shown_levels.repaint_after;

    // 6. The Cut tool's plane.
    record->cut_plane = cut_plane(stage);

    // 7, 8. Models, then trapped resin.
    Draws draws;
    for (const auto& object : scene.objects) {
        if (shown(scene, object)) add_model(draws, stage, object, overhang, reliefs, shown_levels.levels);
    }
    // A second pass, so the trapped resin of every model comes after all the models in the draw
    // list; merging the loops would interleave them.
    for (const auto& object : scene.objects) {
        if (shown(scene, object)) add_trapped(draws, object);
    }

    // 9. The ghost.
    if (ghost) add_ghost(draws, scene, *ghost, shown_levels.levels);

    // 10. The front word.
    add_label(*record, moment.word, w);

    // 11. Plate lines and section outlines.
    record->lines = render::grid::plate_lines(volume);
    if (top.on) render::grid::section_outline(record->lines, w, d, top.height);
    if (bottom.on) render::grid::section_outline(record->lines, w, d, bottom.height);

    // 12. Camera and caps.
    const camera::OrbitCamera& camera = stage.view.camera;
    // The matrix covers the whole drawn rectangle, with `aim` choosing the part the camera centres
    // on. The letters are projected with this same matrix and rectangle, which keeps them in step
    // with the 3D picture.
    const Mat4 vp = aimed_view_projection(camera, drawn, aim);
    // Flattens the matrix column by column: column 3, row 0 goes to index 12.
    for (std::size_t c = 0; c < 4; ++c) {
        for (std::size_t r = 0; r < 4; ++r) record->view_projection[c * 4 + r] = vp.cols[c][r];
    }
    if (top.on) record->top_cap = render::callback::cap_quad(scene, w, d, top.height);
    if (bottom.on) record->bottom_cap = render::callback::cap_quad(scene, w, d, bottom.height);

    // 13. Exposure bands.
    const auto& slicing = stage.machine.slicing;
    // Ranges past MAX_BANDS are left out, while the tints repeat once the colour table runs out.
    const std::size_t bands = std::min(slicing.exposure.size(), MAX_BANDS);
    for (std::size_t i = 0; i < bands; ++i) {
        const auto& range = slicing.exposure[i];
        record->bands.push_back({.span = {range.from_mm, range.to_mm, 0.0F, 0.0F},
                                 .tint = render::vertex::unpack(colours::BANDS[i % colours::BANDS.size()])});
    }
    const auto& resin = slicing.resin;
    // The height up to which the bottom and transition layers reach: 5 and 3 layers of 0.05 mm
    // give 0.4 mm. The sum is widened to 64 bits first so that two large counts can't wrap round.
    record->band_floor =
        static_cast<float>(static_cast<std::uint64_t>(resin.bottom_layers) + resin.transition_layers) *
        resin.layer_height_mm;

    // 14. The eye.
    const Vec3 eye = camera.eye();
    record->eye = {eye.x, eye.y, eye.z};

    // 15. The record.
    record->lod_triangles = shown_levels.lod_triangles;
    record->card_times = stage.view.budget.sender;
    record->rect = {rect.Min.x, rect.Min.y, rect.Max.x, rect.Max.y};
    record->shadow_area = {0.0F, 0.0F, w, d};
    // From here on `draws` is being emptied into the record, so anything that adds to it has to
    // run earlier.
    record->models = std::move(draws.models);
    record->sections = std::move(draws.sections);
    record->cuts = std::move(draws.cuts);
    record->cut_draws = std::move(draws.cut_draws);
    record->pockets = std::move(draws.pockets);
    record->reliefs = std::move(draws.reliefs);
    record->top_cut = top;
    record->bottom_cut = bottom;
    record->volume = volume;
    record->ui_ms = stage.view.ui_ms;
    record->seen_through = stage.view.see_through;
    record->grid = stage.view.plate_grid;
    record->hold_shadow = shown_levels.hold_shadow;
    record->fade = moment.fade;
    // `record` is null after this move; later steps must go through painted.record.
    painted.record = std::move(record);

    // 16. The axis letters.
    painted.letters = letters(scene, camera, vp, rect);
    return painted;
}

void paint_plate(ImDrawList& list, const Stage& stage, const ImRect& rect, const std::optional<Ghost>& ghost) {
    // 3. The backdrop, under the 3D picture.
    list.AddRectFilled(rect.Min, rect.Max, toolkit_colour(colours::BACKDROP));

    const ImGuiIO& io = ImGui::GetIO();
    // A framebuffer scale of zero or less falls back to 1, since the budget multiplies the aim's
    // height by it and would otherwise see a viewport without pixels. The style's alpha goes in as
    // the fade, so the 3D picture can follow the interface's transparency.
    const Moment moment{.t = ImGui::GetTime(),
                        .dt = io.DeltaTime,
                        .pixels_per_point = io.DisplayFramebufferScale.y > 0.0F ? io.DisplayFramebufferScale.y : 1.0F,
                        .fade = ImGui::GetStyle().Alpha,
                        .word = render::label::prime()};
    Painted painted = plate_frame(stage, rect, ghost, moment);

    // 15. The paint callback after the backdrop.
    render::callback::add(list, painted.record);

    // 16. The letters over it.
    ui::Kit* kit = ui::Kit::find();
    // Without a kit the letters are still drawn, in the toolkit's current font, but at the same
    // size.
    ImFont* font = kit != nullptr ? ui::fonts::get(ui::fonts::Family::semibold(), LETTER_SIZE) : ImGui::GetFont();
    for (const Letter& letter : painted.letters) {
        const char text[2] = {letter.text, '\0'};
        // Measured first so that the letter can be centred on its anchor: a size of 8 by 11 at
        // (200, 100) starts at (196, 94.5). The end pointer text + 1 limits both calls to the one
        // character.
        const ImVec2 size = font->CalcTextSizeA(LETTER_SIZE, FLT_MAX, 0.0F, text, text + 1);
        const ImVec2 at(letter.at[0] - size.x / 2.0F, letter.at[1] - size.y / 2.0F);
        list.AddText(font, LETTER_SIZE, at, toolkit_colour(letter.colour), text, text + 1);
    }

    if (kit != nullptr) {
        // A delay of zero asks for the next frame at once, while the optional value asks for one
        // later; both can be set in the same frame. Without a kit the requests are dropped.
        if (painted.repaint) kit->repaint_after(0.0);
        if (painted.repaint_after) kit->repaint_after(*painted.repaint_after);
    }
}

}  // namespace quorvel_app::panels::viewport_panel
