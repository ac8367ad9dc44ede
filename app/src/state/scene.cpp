// The document's plates and placed models: ids, selection, plate bookkeeping, the
// placement edits and the cached world bounds.

#include "quorvel_app/scene.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "quorvel_app/identity.hpp"

namespace quorvel_app::scene {

namespace {

using core_geometry::math::Mat3;
using core_geometry::math::Quat;
using core_geometry::transform::Transform;

// Vertices per task of the bounds reduction: small meshes stay on one thread.
constexpr std::size_t BOUNDS_GRAIN = 16'384;

// 1 - 2^-22: a normal this close to straight down needs no turn, this close to
// straight up a half turn.
constexpr float FACING = 1.0F - 0x1p-22F;

// The smaller (larger) of two floats; a NaN on either side wins, so a broken
// placement gives NaN bounds whatever the order of the reduction.
float lower(float a, float b) { return (b < a || std::isnan(b)) ? b : a; }
float upper(float a, float b) { return (b > a || std::isnan(b)) ? b : a; }

// The axes are handled apart, so a NaN on one leaves the other two usable.
Vec3 lower(Vec3 a, Vec3 b) { return {lower(a.x, b.x), lower(a.y, b.y), lower(a.z, b.z)}; }
Vec3 upper(Vec3 a, Vec3 b) { return {upper(a.x, b.x), upper(a.y, b.y), upper(a.z, b.z)}; }

// The order and grouping of joins do not change the result, which lets the parallel reduction
// split the vertices as it likes.
Bounds join(const Bounds& a, const Bounds& b) { return {lower(a.min, b.min), upper(a.max, b.max)}; }

constexpr float INF = std::numeric_limits<float>::infinity();
// An inside-out box, the neutral start of a reduction: joined with a box it gives that box back.
constexpr Bounds EMPTY{{INF, INF, INF}, {-INF, -INF, -INF}};

// v scaled to length 1; none when its length is zero, infinite or not a number.
std::optional<Vec3> normalised(Vec3 v) {
    const float len = core_geometry::math::length(v);
    // Written as a negated test so that a NaN length, which fails every ordering, is turned away
    // as well.
    if (!(len > 0.0F) || !std::isfinite(len)) return std::nullopt;
    const Vec3 unit = v / len;
    if (!std::isfinite(unit.x) || !std::isfinite(unit.y) || !std::isfinite(unit.z)) return std::nullopt;
    return unit;
}

// 0 moved as little as possible into [low, high].
float clamped_shift(float low, float high) {
    // [2, 5] gives 2, [-5, -2] gives -2, and [-1, 3] gives 0. The callers pass low no greater than
    // high.
    float shift = 0.0F;
    if (shift < low) shift = low;
    if (shift > high) shift = high;
    return shift;
}

// The shift along one axis that brings a span of `total` starting at `min` into
// [0, extent]: the low edge to 0 when it cannot fit, else the least move.
float fit_shift(float min, float total, float extent) {
    // A span exactly as long as the extent also goes to 0. On an extent of 100, a span of 10
    // starting at -3 has the range 3 to 93 and moves by 3; one starting at 95 has -95 to -5 and
    // moves by -5, to end at 100.
    if (!(extent > total)) return -min;
    return clamped_shift(-min, extent - total - min);
}

// The bounds of positions[range] placed by `matrix`, joined with `acc`. Plain
// comparisons in the loop (so that it vectorises); an axis that met a NaN is made NaN
// at the end, as `join` would have made it.
Bounds reduced(const core_geometry::math::Mat4& matrix, const std::vector<Vec3>& positions,
               const tbb::blocked_range<std::size_t>& range, const Bounds& acc) {
    float lo_x = INF, lo_y = INF, lo_z = INF;
    float hi_x = -INF, hi_y = -INF, hi_z = -INF;
    bool nan_x = false, nan_y = false, nan_z = false;
    for (std::size_t i = range.begin(); i != range.end(); ++i) {
        const Vec3 p = core_geometry::math::transform_point(matrix, positions[i]);
        // A NaN loses this comparison and would vanish without trace, hence the flags below.
        lo_x = p.x < lo_x ? p.x : lo_x;
        lo_y = p.y < lo_y ? p.y : lo_y;
        lo_z = p.z < lo_z ? p.z : lo_z;
        hi_x = p.x > hi_x ? p.x : hi_x;
        hi_y = p.y > hi_y ? p.y : hi_y;
        hi_z = p.z > hi_z ? p.z : hi_z;
        // A value differs from itself when it is NaN, and the single | avoids the branch that ||
        // would bring.
        nan_x = nan_x | (p.x != p.x);
        nan_y = nan_y | (p.y != p.y);
        nan_z = nan_z | (p.z != p.z);
    }
    constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();
    const Bounds part{{nan_x ? NAN_F : lo_x, nan_y ? NAN_F : lo_y, nan_z ? NAN_F : lo_z},
                      {nan_x ? NAN_F : hi_x, nan_y ? NAN_F : hi_y, nan_z ? NAN_F : hi_z}};
    return join(acc, part);
}

Vec3 centre_of(const Bounds& b) { return (b.min + b.max) * 0.5F; }

// Falls back to the model's origin when there is no mesh or no centre of mass can be given.
Vec3 centre_of_mass(const core_geometry::mesh::SharedMesh& mesh) {
    if (!mesh) return {0.0F, 0.0F, 0.0F};
    return core_geometry::validate::center_of_mass(*mesh).value_or(Vec3{0.0F, 0.0F, 0.0F});
}

// Without a mesh the result is an empty hierarchy, not a null pointer.
SharedBvh hierarchy(const core_geometry::mesh::SharedMesh& mesh) {
    if (!mesh) return std::make_shared<const core_geometry::bvh::Bvh>();
    return std::make_shared<const core_geometry::bvh::Bvh>(core_geometry::bvh::Bvh::build(*mesh));
}

}  // namespace

// ---- Summary lines ----

std::vector<std::string> ImportSummary::defects() const {
    // Each count that is not zero gives one line, so an empty list means these three checks found
    // nothing.
    std::vector<std::string> lines;
    if (diagnostics.boundary_edges != 0) {
        lines.push_back("The surface is not closed: " + std::to_string(diagnostics.boundary_edges) +
                        " edges have nothing on the other side");
    }
    if (diagnostics.degenerate_faces != 0) {
        lines.push_back(std::to_string(diagnostics.degenerate_faces) + " faces with no area");
    }
    if (diagnostics.duplicate_faces != 0) {
        lines.push_back(std::to_string(diagnostics.duplicate_faces) + " faces drawn twice over");
    }
    return lines;
}

// Tells what the import has already changed, where defects tells what diagnostics still counts.
std::vector<std::string> ImportSummary::repairs() const {
    std::vector<std::string> lines;
    if (faces_removed != 0) {
        lines.push_back("Repaired: " + std::to_string(faces_removed) + " collapsed or doubled faces removed");
    }
    if (orientation.flipped_faces != 0) {
        lines.push_back("Repaired: " + std::to_string(orientation.flipped_faces) +
                        " faces turned the right way round");
    }
    if (orientation.inverted_shells != 0) {
        lines.push_back("Repaired: " + std::to_string(orientation.inverted_shells) +
                        " shells turned the right way out");
    }
    return lines;
}

// ---- Records of the import ----

Imported Imported::make(std::string name, core_geometry::mesh::SharedMesh mesh, Transform placement,
                        ImportSummary summary) {
    Imported imported;
    imported.name = std::move(name);
    // The hierarchy and the centre are taken from the mesh before it is moved into the record;
    // after that move the parameter can no longer be relied on.
    imported.bvh = hierarchy(mesh);
    imported.centre = centre_of_mass(mesh);
    imported.mesh = std::move(mesh);
    imported.placement = placement;
    imported.summary = std::move(summary);
    return imported;
}

Shaped Shaped::of(core_geometry::mesh::SharedMesh mesh) {
    Shaped shaped;
    shaped.bvh = hierarchy(mesh);
    shaped.centre = centre_of_mass(mesh);
    // Without a mesh the diagnostics keep their default values. As in Imported::make, the move
    // comes last.
    if (mesh) shaped.diagnostics = core_geometry::validate::diagnose(*mesh);
    shaped.mesh = std::move(mesh);
    return shaped;
}

// ---- Bounds cache ----

BoundsCache::BoundsCache(const BoundsCache& other) {
    // The entry is copied and the mutex is not: each cache has its own. The other cache is locked
    // because another thread may be storing into it.
    const std::lock_guard lock(other.mutex_);
    entry_ = other.entry_;
}

BoundsCache& BoundsCache::operator=(const BoundsCache& other) {
    // Needed before the lock below, which must not be given the same mutex twice.
    if (this == &other) return *this;
    // Takes both mutexes together, so two threads assigning a and b to each other cannot deadlock.
    const std::scoped_lock lock(mutex_, other.mutex_);
    entry_ = other.entry_;
    return *this;
}

// A hit needs the same placement and the same mesh serial. Nobody has to clear the cache after an
// edit: an entry for the old placement no longer matches, and the next store replaces it.
std::optional<Bounds> BoundsCache::find(const Transform& placement, std::uint64_t mesh) const {
    const std::lock_guard lock(mutex_);
    if (entry_ && entry_->mesh == mesh && entry_->placement == placement) return entry_->bounds;
    return std::nullopt;
}

// Const because the const world_bounds fills the cache as a side effect.
void BoundsCache::store(Entry entry) const {
    const std::lock_guard lock(mutex_);
    entry_ = std::move(entry);
}

std::optional<BoundsCache::Entry> BoundsCache::content() const {
    const std::lock_guard lock(mutex_);
    return entry_;
}

// ---- One model ----

std::optional<Bounds> SceneObject::world_bounds() const {
    const std::uint64_t serial = identity::of(mesh);
    if (auto cached = bounds_cache.find(transform, serial)) return cached;
    // No vertices means no bounds; without this test the caller would get the inside-out EMPTY
    // box.
    if (!mesh || mesh->positions.empty()) return std::nullopt;

    const auto matrix = transform.to_matrix();
    const auto& positions = mesh->positions;
    // Ranges of up to 16,384 vertices are not split further. The cache's lock is not held
    // meanwhile, so two threads may both do the work, each storing the bounds of the same
    // placement and mesh.
    const Bounds bounds = tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, positions.size(), BOUNDS_GRAIN), EMPTY,
        [&](const tbb::blocked_range<std::size_t>& range, const Bounds& acc) {
            return reduced(matrix, positions, range, acc);
        },
        join);
    bounds_cache.store({.placement = transform, .mesh = serial, .bounds = bounds});
    return bounds;
}

// Under uneven scaling a normal does not turn as the points do. With a scale of (2, 1, 1), the
// normal (1, 1, 0) becomes (0.5, 1, 0), about (0.447, 0.894, 0) at length 1.
std::optional<Vec3> SceneObject::world_normal(Vec3 model_normal) const {
    // The inverse transpose of L has the columns (c1 x c2, c2 x c0, c0 x c1) / det L.
    const Mat3 linear = transform.linear();
    const Vec3& c0 = linear.cols[0];
    const Vec3& c1 = linear.cols[1];
    const Vec3& c2 = linear.cols[2];
    const float det = core_geometry::math::determinant(linear);
    const Mat3 inverse_transpose = Mat3::from_cols(core_geometry::math::cross(c1, c2) / det,
                                                   core_geometry::math::cross(c2, c0) / det,
                                                   core_geometry::math::cross(c0, c1) / det);
    // A flattened model has a determinant of 0, the divisions give infinities or NaN, and
    // normalised turns those into no result.
    return normalised(inverse_transpose * model_normal);
}

// Takes a normal in world space, since the turn is applied on top of the present placement. A
// normal without a direction returns false and changes nothing; a face that already looks down
// returns true and is still set on the plate.
bool SceneObject::lay_face_down(Vec3 normal) {
    const auto unit = normalised(normal);
    if (!unit) return false;
    const Vec3 down{0.0F, 0.0F, -1.0F};
    // The cosine of the angle between the normal and straight down: 1 means it looks down already,
    // -1 that it looks straight up.
    const float facing = core_geometry::math::dot(*unit, down);
    if (!(facing > FACING)) {
        Quat turn;
        // Here the cross product and 1 + facing both approach zero, so the general formula below
        // would divide by almost nothing.
        if (facing < -FACING) {
            // Half a turn about any axis across the normal.
            const Vec3 other = std::fabs(unit->x) < 0.9F ? Vec3{1.0F, 0.0F, 0.0F} : Vec3{0.0F, 1.0F, 0.0F};
            const Vec3 axis = normalised(core_geometry::math::cross(*unit, other)).value_or(Vec3{1.0F, 0.0F, 0.0F});
            // Half of 180° is 90°, whose cosine is 0 and sine is 1, so the axis itself is the
            // quaternion.
            turn = Quat{axis.x, axis.y, axis.z, 0.0F};
        } else {
            // The cross product with 1 + cosine as w, scaled to length 1, is the shortest turn
            // from one direction to the other without any trigonometry. For (1, 0, 0) the cross
            // product is (0, 1, 0) and w is 1, giving (0, 0.707, 0, 0.707): a quarter turn about
            // Y.
            const Vec3 c = core_geometry::math::cross(*unit, down);
            const float w = 1.0F + facing;
            const float len = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z + w * w);
            turn = Quat{c.x / len, c.y / len, c.z / len, w / len};
        }
        const Vec3 pivot = core_geometry::math::transform_point(transform.to_matrix(), centre);
        Transform turned = transform.turned(turn);
        // Solves pivot = linear * centre + translation for the translation, so the model turns
        // about its centre and does not swing round its origin.
        turned.translation = pivot - turned.linear() * centre;
        transform = turned;
    }
    // These bounds are those of the turned model, as the changed transform misses the cache. A
    // lowest point at 4.5 moves the model down by 4.5 to stand on z = 0, and the raft lift goes
    // back to 0 with it.
    if (const auto bounds = world_bounds()) {
        transform.translation.z = transform.translation.z - bounds->min.z;
        set_raft_lift_mm(0.0F);
    }
    return true;
}

// Moves the model along x and y and leaves its height alone. The plate runs from 0 to width and 0
// to depth; a model larger than that is lined up with the 0 edge.
void SceneObject::slide_onto_plate(float width, float depth) {
    const auto bounds = world_bounds();
    if (!bounds) return;
    const float shift_x = fit_shift(bounds->min.x, bounds->max.x - bounds->min.x, width);
    const float shift_y = fit_shift(bounds->min.y, bounds->max.y - bounds->min.y, depth);
    transform.translation.x = transform.translation.x + shift_x;
    transform.translation.y = transform.translation.y + shift_y;
}

// Swaps in a new mesh together with what was computed from it. The id, name, plate and transform
// stay.
void SceneObject::reshape(const Shaped& shaped) {
    mesh = shaped.mesh;
    bvh = shaped.bvh;
    centre = shaped.centre;
    // The rest of the summary still describes the import and is kept.
    summary.diagnostics = shaped.diagnostics;
    // Supports, hollowing, pockets and mapped are reset together with the mesh; keeping them would
    // tie data made for the old surface to the new one.
    supports = core_supports::model::ModelSupports{};
    hollow = core_volume::model::ModelHollow{};
    set_raft_lift_mm(0.0F);
    pockets.clear();
    mapped.reset();
}

// ---- The scene ----

SceneObject* Scene::find(ObjectId id) {
    // The pointer leads into the objects vector, so it must not be used after objects are added or
    // removed.
    const auto it = std::ranges::find(objects, id, &SceneObject::id);
    return it == objects.end() ? nullptr : &*it;
}

const SceneObject* Scene::find(ObjectId id) const {
    const auto it = std::ranges::find(objects, id, &SceneObject::id);
    return it == objects.end() ? nullptr : &*it;
}

// The new model goes on the current plate and becomes the whole selection. Ids come from a counter
// that removal does not turn back.
ObjectId Scene::insert(Imported imported) {
    const ObjectId id = next_id++;
    SceneObject object;
    object.id = id;
    object.name = std::move(imported.name);
    object.plate = current;
    object.visible = true;
    object.mesh = std::move(imported.mesh);
    object.bvh = std::move(imported.bvh);
    object.centre = imported.centre;
    object.transform = imported.placement;
    object.summary = std::move(imported.summary);
    object.mapped = std::move(imported.mapped);
    objects.push_back(std::move(object));
    selection = {id};
    return id;
}

void Scene::remove(ObjectId id) {
    std::erase_if(objects, [id](const SceneObject& o) { return o.id == id; });
    // The id leaves the selection too. The anchor may still name the removed model, which is why
    // select_span_to looks it up before using it.
    std::erase(selection, id);
}

std::size_t Scene::remove_selected() {
    anchor.reset();
    // Empties the selection and keeps the old ids at hand, both for the search below and for the
    // count returned.
    const std::vector<ObjectId> taken = std::exchange(selection, {});
    std::erase_if(objects, [&](const SceneObject& o) { return std::ranges::find(taken, o.id) != taken.end(); });
    return taken.size();
}

std::optional<ObjectId> Scene::duplicate(ObjectId id, Vec3 offset) {
    const SceneObject* source = find(id);
    if (source == nullptr) return std::nullopt;
    // A full copy, because push_back may move the vector's contents and leave source dangling. The
    // copy stays on the source's plate, whichever plate is current.
    SceneObject copy = *source;
    copy.id = next_id++;
    copy.transform.translation = copy.transform.translation + offset;
    const ObjectId made = copy.id;
    objects.push_back(std::move(copy));
    selection = {made};
    return made;
}

// The source itself is the grid's first cell and the returned ids are the copies alone. An empty
// result can mean too many cells, an unknown id or no bounds, but also a grid of one by one, where
// the source may still have been moved.
std::vector<ObjectId> Scene::array(ObjectId id, std::uint32_t columns, std::uint32_t rows, float gap, float width,
                                   float depth) {
    // Zero counts as one. In 64 bits the product of two 32-bit counts cannot overflow, so the
    // limit test below holds for huge inputs.
    const std::uint64_t cols = std::max<std::uint64_t>(columns, 1);
    const std::uint64_t rws = std::max<std::uint64_t>(rows, 1);
    if (cols * rws > ARRAY_LIMIT) return {};
    SceneObject* source = find(id);
    if (source == nullptr) return {};
    const auto bounds = source->world_bounds();
    if (!bounds) return {};

    const float size_x = bounds->max.x - bounds->min.x;
    const float size_y = bounds->max.y - bounds->min.y;
    const float step_x = gap + size_x;
    const float step_y = gap + size_y;
    // A size of 20 with a gap of 5 makes a step of 25, and three columns take 20 + 2 * 25 = 70.
    const float total_x = size_x + static_cast<float>(cols - 1) * step_x;
    const float total_y = size_y + static_cast<float>(rws - 1) * step_y;
    // The whole grid is fitted, not the source alone. With a total of 70, a plate of 100 and a
    // source starting at 60, the shift is -30: the source starts at 30 and the last column ends at
    // 100.
    source->transform.translation.x = source->transform.translation.x + fit_shift(bounds->min.x, total_x, width);
    source->transform.translation.y = source->transform.translation.y + fit_shift(bounds->min.y, total_y, depth);

    // Copied once: appending below moves the objects around.
    const SceneObject moved = *source;
    std::vector<ObjectId> made;
    made.reserve(static_cast<std::size_t>(cols * rws - 1));
    objects.reserve(objects.size() + static_cast<std::size_t>(cols * rws - 1));
    for (std::uint64_t r = 0; r < rws; ++r) {
        for (std::uint64_t c = 0; c < cols; ++c) {
            if (r == 0 && c == 0) continue;
            SceneObject copy = moved;
            copy.id = next_id++;
            copy.transform.translation.x = copy.transform.translation.x + static_cast<float>(c) * step_x;
            copy.transform.translation.y = copy.transform.translation.y + static_cast<float>(r) * step_y;
            made.push_back(copy.id);
            objects.push_back(std::move(copy));
        }
    }
    // The last copy becomes the selection; when nothing was made the old selection stays.
    if (!made.empty()) selection = {made.back()};
    return made;
}

bool Scene::mirror(ObjectId id, int axis) {
    if (axis < 0 || axis > 2) return false;
    SceneObject* object = find(id);
    if (object == nullptr) return false;
    const auto before = object->world_bounds();
    if (!before) return false;
    // Reversing one sign of the scale mirrors about the model's own origin, which can throw it to
    // another place.
    object->transform.scale[axis] = -object->transform.scale[axis];
    const auto after = object->world_bounds();
    if (!after) return false;
    // Puts the box's centre back where it was. A box from 10 to 20 mirrored to -20 to -10 has its
    // centre moved from 15 to -15, so the shift is +30.
    object->transform.translation = object->transform.translation + (centre_of(*before) - centre_of(*after));
    return true;
}

std::uint32_t Scene::add_plate() {
    std::uint64_t number = 1;
    while (std::ranges::find(plates, "Plate " + std::to_string(number)) != plates.end()) ++number;
    // Takes the lowest free number, so with "Plate 1" and "Plate 3" present the new one is "Plate
    // 2". It still goes to the end of the list: a plate's name does not tell its index.
    plates.push_back("Plate " + std::to_string(number));
    current = static_cast<std::uint32_t>(plates.size() - 1);
    selection.clear();
    return current;
}

void Scene::remove_plate(std::uint32_t plate) {
    // The last remaining plate cannot be removed.
    if (plates.size() < 2 || plate >= plates.size()) return;
    plates.erase(plates.begin() + plate);
    std::erase_if(objects, [plate](const SceneObject& o) { return o.plate == plate; });
    for (auto& object : objects) {
        // Objects name their plate by index, so those above the gap move down by one: after plate
        // 1 is removed, 2 becomes 1 and 3 becomes 2. The removed plate's own objects must be gone
        // before this.
        if (object.plate > plate) --object.plate;
    }
    current = std::min(current, static_cast<std::uint32_t>(plates.size() - 1));
    std::erase_if(selection, [this](ObjectId id) { return find(id) == nullptr; });
}

std::optional<std::uint32_t> Scene::duplicate_plate(std::uint32_t plate) {
    if (plate >= plates.size()) return std::nullopt;
    const std::string base = plates[plate] + " copy";
    std::string name = base;
    // A second copy of "A" is named "A copy 2", as "A copy" is taken by then.
    for (std::uint64_t n = 2; std::ranges::find(plates, name) != plates.end(); ++n) {
        name = base + " " + std::to_string(n);
    }
    plates.push_back(std::move(name));
    const auto made = static_cast<std::uint32_t>(plates.size() - 1);
    // Fixed before the loop, which appends to the same vector and need not walk over its own
    // copies.
    const std::size_t count = objects.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (objects[i].plate != plate) continue;
        // Copied by value and reached by index, since push_back can move the vector's contents.
        // The copies keep their positions and get new ids.
        SceneObject copy = objects[i];
        copy.id = next_id++;
        copy.plate = made;
        objects.push_back(std::move(copy));
    }
    current = made;
    selection.clear();
    return made;
}

void Scene::show_plate(std::uint32_t plate) {
    if (plate >= plates.size() || plate == current) return;
    current = plate;
    // The selection keeps to the plate shown, so models left behind on another plate drop out of
    // it.
    std::erase_if(selection, [this](ObjectId id) {
        const SceneObject* object = find(id);
        return object == nullptr || object->plate != current;
    });
}

// Selects in the order of the objects and sets the anchor to the first, from which select_span_to
// then reaches. Returns whether anything was selected.
bool Scene::select_here() {
    selection.clear();
    for (const auto& object : objects) {
        if (on_plate(object)) selection.push_back(object.id);
    }
    anchor = selection.empty() ? std::nullopt : std::optional<ObjectId>(selection.front());
    return !selection.empty();
}

// Keeps the order of the ids given and passes over unknown ones.
void Scene::select_many(const std::vector<ObjectId>& ids) {
    selection.clear();
    for (const ObjectId id : ids) {
        // A repeated id is kept once, where it first came.
        if (find(id) != nullptr && std::ranges::find(selection, id) == selection.end()) selection.push_back(id);
    }
    anchor = selection.empty() ? std::nullopt : std::optional<ObjectId>(selection.front());
}

// Selects the run between the anchor and id among the models on this plate. With 3, 5, 8, 9 there,
// the anchor 8 and the id 3, the selection is 3, 5, 8. The anchor stays, so the next span starts
// from the same model.
void Scene::select_span_to(ObjectId id) {
    if (anchor && find(*anchor) != nullptr) {
        std::vector<ObjectId> here;
        for (const auto& object : objects) {
            if (on_plate(object)) here.push_back(object.id);
        }
        const auto from = std::ranges::find(here, *anchor);
        const auto to = std::ranges::find(here, id);
        if (from != here.end() && to != here.end()) {
            // The id may lie before or after the anchor, so the two are put in order first; the +
            // 1 below takes in the far end.
            const auto [first, last] = std::minmax(from, to);
            selection.assign(first, last + 1);
            return;
        }
    }
    // Without a usable anchor on this plate the id is selected alone and becomes the anchor; an
    // unknown id clears both.
    if (find(id) != nullptr) {
        selection = {id};
        anchor = id;
    } else {
        selection.clear();
        anchor.reset();
    }
}

std::optional<Bounds> Scene::world_bounds() const {
    std::optional<Bounds> all;
    for (const auto& object : objects) {
        if (!on_plate(object) || !printable(object)) continue;
        const auto bounds = object.world_bounds();
        if (!bounds) continue;
        // The first box is taken as it is and later ones are joined to it, so a plate with nothing
        // to print gives no bounds.
        all = all ? join(*all, *bounds) : *bounds;
    }
    return all;
}

std::string Scene::scope() const {
    std::size_t count = 0;
    if (!selection.empty()) {
        // Counts the objects that is_target accepts, not the length of the selection, so the
        // number can be smaller than the selection.
        for (const auto& object : objects) {
            if (is_target(object)) ++count;
        }
        return count == 1 ? "the selected model" : "the " + std::to_string(count) + " selected models";
    }
    for (const auto& object : objects) {
        if (on_plate(object) && printable(object)) ++count;
    }
    return count == 1 ? "the one model on the plate" : "all " + std::to_string(count) + " models on the plate";
}

// An empty selection stands for every object, matching the wording scope gives.
bool Scene::targets(const SceneObject& object) const {
    return selection.empty() || std::ranges::find(selection, object.id) != selection.end();
}

void Scene::replace_with(Scene other) {
    // Read before the assignment overwrites next_id. Keeping the higher counter means new ids do
    // not repeat ones already handed out: with 12 here and 5 in the other scene, the next id is
    // 12.
    const ObjectId counter = std::max(next_id, other.next_id);
    *this = std::move(other);
    next_id = counter;
}

}  // namespace quorvel_app::scene
