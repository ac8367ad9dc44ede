// The orientation tool: standing a model on a pose, stepping through the kept poses,
// the pose status, recognising a repeated request and picking a flat face region.

#include "quorvel_app/orient.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "core_supports/region.hpp"
#include "quorvel_app/identity.hpp"
#include "quorvel_app/supports.hpp"

namespace quorvel_app::orient {

namespace {

namespace cg = core_geometry;

// The rotation a then b (b applied after a): b ⊗ a.
Quat multiply(const Quat& b, const Quat& a) {
    return Quat{b.w * a.x + b.x * a.w + b.y * a.z - b.z * a.y, b.w * a.y - b.x * a.z + b.y * a.w + b.z * a.x,
                b.w * a.z + b.x * a.y - b.y * a.x + b.z * a.w, b.w * a.w - b.x * a.x - b.y * a.y - b.z * a.z};
}

Quat conjugate(const Quat& q) { return Quat{-q.x, -q.y, -q.z, q.w}; }

// v turned by the unit quaternion q: v + 2w (u × v) + 2 u × (u × v), u = (x, y, z).
Vec3 rotate(const Quat& q, Vec3 v) {
    const Vec3 u{q.x, q.y, q.z};
    const Vec3 t = cg::math::cross(u, v) * 2.0F;
    return v + t * q.w + cg::math::cross(u, t);
}

bool finite(const Quat& q) {
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

// A reading's text and its trend against the earlier value, judged on the texts.
status::Reading reading(std::string text, double now, std::optional<std::string> before_text,
                        std::optional<double> before) {
    status::Trend trend = status::Trend::Same;
    // 12.339 ml and 12.341 ml both print as 12.34, so the trend stays Same; comparing the numbers
    // would report a rise the reader cannot see.
    if (before && before_text && *before_text != text) {
        trend = now < *before ? status::Trend::Lower : status::Trend::Higher;
    }
    return status::Reading{.text = std::move(text), .trend = trend};
}

std::string supports_text(double ml) { return fmt::format("{:.2f} ml of supports", ml); }
std::string pull_text(double n) { return fmt::format("{:.1f} N of pull", n); }
std::string height_text(double mm) { return fmt::format("{:.1f} mm tall", mm); }

// Whether two shared meshes are the very same object (or both absent).
template <class M>
bool same_mesh(const std::shared_ptr<M>& a, const std::shared_ptr<M>& b) {
    return identity::of(a) == identity::of(b);
}

// Leaves out `down`, because stepping through the poses turns the model and so changes it;
// found_for compares it with the kept pose instead.
bool same_task(const job::orient::OrientTask& a, const job::orient::OrientTask& b) {
    return a.id == b.id && same_mesh(a.mesh, b.mesh) && same_mesh(a.hollowed, b.hollowed) &&
           same_mesh(a.drain_bodies, b.drain_bodies) && a.vents == b.vents && a.size == b.size &&
           a.support == b.support && a.lift_mm == b.lift_mm;
}

bool within(Vec3 a, Vec3 b, float tolerance) {
    return std::abs(a.x - b.x) <= tolerance && std::abs(a.y - b.y) <= tolerance && std::abs(a.z - b.z) <= tolerance;
}

}  // namespace

OrientOptions default_options() {
    OrientOptions o;
    o.pull_limit_on = true;
    o.pull_limit_n = 30.0F;
    o.cone_on = false;
    o.fit_on = false;
    o.plate_mm = {0.0F, 0.0F, 0.0F};
    o.sphere_count = 200;
    o.shortlist_by_score = 8;
    o.cut_heights = 24;
    o.overhang_deg = 45.0F;
    o.tip_radius_mm = 4.0F;
    o.lift_mm = 5.0F;
    o.cup_min_mm2 = 25.0F;
    o.present = Vec3{0.0F, 0.0F, -1.0F};
    o.held = false;
    o.try_seated = false;
    o.goal = std::nullopt;
    return o;
}

// The direction in the model's own space that ends up pointing down. The identity gives (0, 0,
// -1); a half turn about x, (1, 0, 0, 0), gives (0, 0, 1), so the model's top faces the plate. A
// further spin about the vertical axis leaves the result unchanged.
Vec3 down_of(Quat rotation) { return rotate(conjugate(rotation), Vec3{0.0F, 0.0F, -1.0F}); }

// Turns the model, keeps its middle in place, slides it onto the plate and seats it, then adds the
// lift for a pose off the plate. Returns true only for a turn of more than half a degree, so false
// can still mean the model was moved. A rotation with a NaN or infinite part changes nothing.
bool stand(scene::SceneObject& model, bool on_plate, Quat rotation, float lift_mm, float width, float depth) {
    if (!finite(rotation)) return false;
    const std::optional<scene::Bounds> before = model.world_bounds();
    // The turn still missing: first undo the current rotation, then apply the wanted one.
    const Quat delta = multiply(rotation, conjugate(model.transform.rotation));
    const cg::transform::Transform turned = model.transform.turned(delta);
    if (turned != model.transform || delta == Quat{0.0F, 0.0F, 0.0F, 1.0F}) {
        model.transform = turned;
        // Written exactly over what turned() worked out, so rounding in the product does not build
        // up over many steps.
        model.transform.rotation = rotation;
    }

    if (const std::optional<scene::Bounds> after = model.world_bounds(); before && after) {
        // Puts the middle of the bounding box back where it was: 0 to 10 before and 2 to 16 after
        // have middles 5 and 9, so x moves by -4.
        model.transform.translation.x += (before->min.x + before->max.x) * 0.5F - (after->min.x + after->max.x) * 0.5F;
        model.transform.translation.y += (before->min.y + before->max.y) * 0.5F - (after->min.y + after->max.y) * 0.5F;
    }
    model.slide_onto_plate(width, depth);
    if (const std::optional<scene::Bounds> seated = model.world_bounds()) {
        // Brings the lowest point to z = 0. That also takes away any raft lift held in z, so the
        // stored lift must go to zero, or the next lift pass would work from a lift that is gone.
        model.transform.translation.z -= seated->min.z;
        model.set_raft_lift_mm(0.0F);
    }
    if (!on_plate) model.transform.translation.z += lift_mm;

    const float vector = cg::math::length(Vec3{delta.x, delta.y, delta.z});
    // Rotation angle in degrees: a quarter turn has vector and w both near 0.7071, so twice the 45
    // degrees from atan2 is 90. The first test is needed because w near -1 with almost no vector
    // part is no turn, yet would read as 360.
    return vector >= 1e-8F && 2.0F * std::atan2(vector, delta.w) * 57.29578F > 0.5F;
}

status::Status costed(std::string title, const std::optional<Cost>& now, const std::optional<Cost>& before) {
    if (!now) return status::Status::Message{std::move(title)};
    // Formats the earlier cost with the same function as the new one, so the texts can be
    // compared; with no earlier cost each trend is Same.
    const auto was = [&](auto field, auto format) -> std::pair<std::optional<std::string>, std::optional<double>> {
        if (!before) return {std::nullopt, std::nullopt};
        const double value = static_cast<double>((*before).*field);
        return {format(value), value};
    };
    std::vector<status::Reading> lines;
    {
        const double v = static_cast<double>(now->supports_ml);
        auto [text, value] = was(&Cost::supports_ml, supports_text);
        lines.push_back(reading(supports_text(v), v, text, value));
    }
    {
        const double v = now->pull_n;
        auto [text, value] = was(&Cost::pull_n, pull_text);
        lines.push_back(reading(pull_text(v), v, text, value));
    }
    {
        const double v = static_cast<double>(now->height_mm);
        auto [text, value] = was(&Cost::height_mm, height_text);
        lines.push_back(reading(height_text(v), v, text, value));
    }
    return status::Status::Readings{.text = std::move(title), .lines = std::move(lines)};
}

// Moves each searched model on to its next kept pose. A single searched model gets its pose number
// and the cost against the pose before; several get a count of the models stood.
status::Status OrientTool::step(std::span<scene::SceneObject> models, float width, float depth) {
    std::size_t stood = 0;
    bool stepped = false;
    std::size_t previous = 0;
    for (Found& kept : found) {
        const std::size_t count = kept.turn.poses.size();
        if (count < 2) continue;
        stepped = true;
        previous = kept.at < count ? kept.at : 0;
        // Wraps round: with 3 poses, 1 goes to 2 and 2 goes back to 0.
        kept.at = kept.at + 1 < count ? kept.at + 1 : 0;
        const Pose& pose = kept.turn.poses[kept.at];
        const auto model =
            std::ranges::find_if(models, [&](const scene::SceneObject& m) { return m.id == kept.turn.id; });
        // A model whose mesh changed since the search is not the model searched.
        if (model == models.end() || identity::of(model->mesh) != identity::of(kept.turn.mesh)) continue;
        (void)stand(*model, pose.on_plate, pose.rotation, kept.turn.lift_mm, width, depth);
        ++stood;
    }
    if (found.size() == 1 && stepped) {
        const Turn& turn = found.front().turn;
        const std::size_t at = found.front().at;
        return costed(fmt::format("Pose {} of {}", at + 1, turn.poses.size()), turn.poses[at].cost,
                      turn.poses[previous].cost);
    }
    if (stood == 1) return status::Status::Message{"Stood 1 model its next good way"};
    if (stood > 1) return status::Status::Message{fmt::format("Stood {} models their next good way", stood)};
    return status::Status::Message{std::string(NO_OTHER_POSE)};
}

bool OrientTool::found_for(const job::orient::Asked& request) const {
    if (!asked) return false;
    if (!(request.options == asked->options)) return false;
    if (!(request.profiles == asked->profiles)) return false;
    if (request.tasks.size() != asked->tasks.size()) return false;
    for (std::size_t i = 0; i < request.tasks.size(); ++i) {
        if (!same_task(request.tasks[i], asked->tasks[i])) return false;
    }
    if (request.tasks.empty()) return true;
    if (found.empty()) return false;
    // Each model must still face down the way its current pose left it, to 0.0001 on each axis. A
    // model tilted since then fails this and gets a new search, while one only spun about the
    // vertical still matches.
    return std::ranges::all_of(request.tasks, [&](const job::orient::OrientTask& task) {
        return std::ranges::any_of(found, [&](const Found& kept) {
            return kept.turn.id == task.id && kept.at < kept.turn.poses.size() &&
                   within(down_of(kept.turn.poses[kept.at].rotation), task.down, 1e-4F);
        });
    });
}

void OrientTool::point_at(const scene::SceneObject& model, std::uint32_t face) {
    const std::uint64_t serial = identity::of(model.mesh);
    // Pointing within the same flat region ends here without a new flood. The binary search needs
    // `faces` in ascending order.
    if (picked && picked->id == model.id && picked->mesh == serial && std::ranges::binary_search(picked->faces, face)) {
        return;
    }
    if (!model.mesh) {
        picked.reset();
        return;
    }
    const cg::mesh::Mesh& mesh = *model.mesh;
    // Building the adjacency covers the whole mesh, so it is kept until another mesh is pointed at
    // or picking stops.
    if (!adjacency || adjacency->mesh != serial || !adjacency->adjacency) {
        adjacency = CachedAdjacency{.mesh = serial,
                                    .adjacency = std::make_shared<const cg::topology::Adjacency>(
                                        cg::topology::Adjacency::of(mesh))};
    }
    core_supports::region::Region region;
    (void)region.flood(mesh, *adjacency->adjacency, face, true, 1.0F);
    std::vector<std::uint32_t> faces = region.faces();

    // Cross products grow with area, so large faces weigh more in the normal. No transform is
    // applied: the normal stays in model space.
    Vec3 sum{0.0F, 0.0F, 0.0F};
    for (const std::uint32_t f : faces) {
        if (f >= mesh.triangles.size()) continue;
        const auto& t = mesh.triangles[f];
        if (t[0] >= mesh.positions.size() || t[1] >= mesh.positions.size() || t[2] >= mesh.positions.size()) continue;
        const Vec3 a = mesh.positions[t[0]];
        sum = sum + cg::math::cross(mesh.positions[t[1]] - a, mesh.positions[t[2]] - a);
    }
    const float length = cg::math::length(sum);
    const float reciprocal = 1.0F / length;
    // A zero length gives an infinite reciprocal, so a region without a usable normal clears the
    // pick.
    if (!std::isnormal(reciprocal) || reciprocal <= 0.0F) {
        picked.reset();
        return;
    }
    picked = Picked{.faces = std::move(faces), .id = model.id, .mesh = serial, .normal = sum / length};
}

// Returns a status when the answer is at hand, and nullopt when a search was started and its
// outcome must be awaited from the job.
std::optional<status::Status> OrientTool::auto_orient(scene::Scene& scene, const supports::SupportTool& supports,
                                                      const printer_profiles::printer::PrinterProfile* printer,
                                                      const printer_profiles::material::MaterialProfile* material,
                                                      float width, float depth, std::optional<scene::ObjectId> only,
                                                      job::orient::Search search) {
    job::orient::Asked request{.tasks = job::orient::orient_tasks(scene, supports, only),
                               .profiles = std::nullopt,
                               .options = job::orient::asked_options(options, printer)};
    if (request.tasks.empty()) return status::Status::Failed{std::string(NOTHING_TO_ORIENT)};
    // Set only when both profiles are known, and before found_for, which compares them with those
    // of the last request.
    if (printer != nullptr && material != nullptr) request.profiles.emplace(*printer, *material);
    if (found_for(request)) return step(scene.objects, width, depth);
    found.clear();
    stop_picking();
    // Copied before the request is moved into the job; found_for compares the next request with
    // this copy.
    asked = request;
    job = job::orient::OrientJob::spawn(std::move(request), std::move(search));
    return std::nullopt;
}

void OrientTool::stop_picking() {
    picking = false;
    picked.reset();
    adjacency.reset();
}

}  // namespace quorvel_app::orient
