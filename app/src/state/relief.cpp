// The relief tool: its persisted state, the per-model cache of laid pictures and
// the projection that lays a picture on a mesh.

#include "quorvel_app/relief.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <utility>

#include "core_base/text.hpp"
#include "quorvel_app/identity.hpp"

namespace quorvel_app::relief {

namespace {

using core_geometry::math::Mat3;
using core_geometry::math::Vec3;
using core_geometry::uv::Mapping;

// Degrees to radians, as a 32-bit float.
constexpr float RADIANS_PER_DEGREE = 0.017453292F;

// Faces handed to one task of the parallel loop.
constexpr std::size_t FACES_PER_TASK = 4096;

}  // namespace

// The two keys must match those Read<ReliefState> asks for at the end of the file, where both are
// required: renaming one here alone makes saved state unreadable.
void write(core_base::json::Writer& writer, const ReliefState& state) {
    writer.begin_object();
    writer.key("amplitude_mm").value(state.amplitude_mm);
    writer.key("precision").value(state.precision);
    writer.end_object();
}

// Builds the same two fields as write, but as a record table, so a field added to one has to be
// added to the other and to the reader.
core_base::record::Value to_json_value(const ReliefState& state) {
    core_base::record::Value out = core_base::record::Value::make_table();
    out.set("amplitude_mm", core_base::record::Value::of(state.amplitude_mm));
    out.set("precision", core_base::record::Value::of(state.precision));
    return out;
}

std::string to_json(const ReliefState& state) {
    core_base::json::Writer writer;
    write(writer, state);
    return writer.take();
}

// Parsing ends in the Read<ReliefState> specialization below, so a missing field or a non-finite
// number comes back as an error and not as a default.
core_base::record::Result<ReliefState> from_json(std::string_view text) {
    return core_base::json::read<ReliefState>(text);
}

// Projects each face straight onto the coordinate plane it faces most, after applying the matrix,
// then turns and scales the result so that 1.0 in uv spans tile_mm. With tile_mm 10 and angle 0, a
// corner at (20, 5, 0) of a face looking along Z gets uv (2, 0.5). Since tile_mm is a divisor, it
// must not be zero.
core_geometry::uv::UvMap tiled(const core_geometry::mesh::Mesh& mesh, const Mat3& matrix, float tile_mm,
                               float angle_deg) {
    const float radians = angle_deg * RADIANS_PER_DEGREE;
    const float c = std::cos(radians);
    const float s = std::sin(radians);

    core_geometry::uv::UvMap out;
    // Sized before the loop starts: each task then writes only the slots of its own faces, so no
    // lock is needed.
    out.faces.resize(mesh.triangles.size());
    const std::size_t vertices = mesh.positions.size();

    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, mesh.triangles.size(), FACES_PER_TASK),
        [&](const tbb::blocked_range<std::size_t>& range) {
            for (std::size_t f = range.begin(); f != range.end(); ++f) {
                const auto& t = mesh.triangles[f];
                // A face naming a vertex that does not exist keeps its empty slot, so faces still
                // line up by index with the mesh's triangles.
                if (t[0] >= vertices || t[1] >= vertices || t[2] >= vertices) continue;
                const std::array<Vec3, 3> corner{matrix * mesh.positions[t[0]], matrix * mesh.positions[t[1]],
                                                 matrix * mesh.positions[t[2]]};
                // Left unnormalized because only the relative sizes of its components matter. A
                // face without area gives zeros, which tie, and so takes the X case below.
                const Vec3 n = core_geometry::math::cross(corner[1] - corner[0], corner[2] - corner[0]);
                const float ax = std::fabs(n.x);
                const float ay = std::fabs(n.y);
                const float az = std::fabs(n.z);
                // The two axes of the plane the face faces most: X before Y before Z.
                int p_axis = 0;
                int q_axis = 1;
                // The dropped axis is the one with the largest normal component, which keeps the
                // picture from being stretched along steep faces. A normal of (0, -3, 2) drops Y
                // and keeps x and z; the sign plays no part, so opposite sides share one
                // projection.
                if (ax >= ay && ax >= az) {
                    p_axis = 1;
                    q_axis = 2;
                } else if (ay >= az) {
                    p_axis = 0;
                    q_axis = 2;
                }
                Mapping mapping;
                for (std::size_t k = 0; k < 3; ++k) {
                    const float p = corner[k][p_axis];
                    const float q = corner[k][q_axis];
                    // A plain rotation about the origin, then the scale. At 90 degrees and tile_mm
                    // 20, p = 10 and q = 0 come out as about (0, 0.5).
                    mapping.uv[k] = {((p * c) - (q * s)) / tile_mm, ((p * s) + (q * c)) / tile_mm};
                }
                out.faces[f].emplace(mapping);
            }
        });
    return out;
}

// Returns a mapping for each target object and rebuilds the cache as it goes. Entries still wanted
// are moved from laid into next; whatever stays behind belongs to objects that are gone, are no
// longer targets or have changed, and is released when next replaces laid.
LaidMappings ReliefTool::lay(const scene::Scene& scene) {
    std::map<scene::ObjectId, Laid> next;
    LaidMappings answer;
    if (!picture) {
        // Without a picture nothing can be laid, so the whole cache is dropped too.
        laid = std::move(next);
        return answer;
    }
    const std::uint64_t picture_id = identity::of(picture->height);

    for (const scene::SceneObject& object : scene.objects) {
        if (!scene.is_target(object)) continue;

        // The key holds the inputs that tiled works from, plus the picture's heights. An input
        // added to the projection must be added here, or stale mappings would be reused. The
        // matrix is 3x3 and carries no offset, so the pattern stays anchored to the mesh's own
        // origin.
        LaidFor key{
            .mesh = identity::of(object.mesh),
            .picture = picture_id,
            .tile_mm = tile_mm,
            .angle_deg = angle_deg,
            .matrix = object.transform.sizing().linear(),
        };

        // The old entry moves over whole when it was laid for the same key.
        auto old = laid.extract(object.id);
        if (!old.empty() && old.mapped().key == key) {
            // Read before the next line, which empties the node handle.
            answer.emplace(object.id, old.mapped().mapped);
            next.insert(std::move(old));
            continue;
        }

        auto mapped = std::make_shared<scene::Mapped>();
        mapped->textures.push_back(picture->name);
        mapped->heights.push_back(picture->height);
        // An object without a mesh still gets an entry with the picture's name and heights, only
        // its uv stays at the default.
        if (object.mesh) mapped->uv = tiled(*object.mesh, key.matrix, tile_mm, angle_deg);
        scene::SharedMapped shared = std::move(mapped);
        // The answer takes its share first, because the next line moves the pointer into the
        // cache.
        answer.emplace(object.id, shared);
        next.insert_or_assign(object.id, Laid{.key = key, .mapped = std::move(shared)});
    }
    laid = std::move(next);
    return answer;
}

// Gives an empty string when the path has no last component. The conversion is lossy, so a name
// that is not valid UTF-8 still yields text.
std::string picture_name(const files::Handed& handed) {
    const std::filesystem::path path = handed.name();
    const auto last = files::last_component(path.native());
    if (!last) return {};
    return core_base::text::lossy_utf8(*last);
}

}  // namespace quorvel_app::relief

namespace core_base::record {

Result<quorvel_app::relief::ReliefState> Read<quorvel_app::relief::ReliefState>::read(const Value& v, Ctx& ctx) {
    quorvel_app::relief::ReliefState state;
    // Makes a reader that writes straight into the given field, and only once the value has proved
    // finite. It holds a reference to that field, so it must not outlive state.
    const auto finite = [](float& out) {
        return [&out](const Value& x, Ctx& c) -> Result<void> {
            auto r = read_finite_f32(x, c);
            if (!r) return std::unexpected(r.error());
            out = *r;
            return {};
        };
    };
    // Unknown fields are skipped, so text with extra keys still loads. Only finiteness is checked;
    // no range is enforced on either number.
    auto ok = Fields("ReliefState", Unknown::Skip, Lengths::Positional)
                  .custom("amplitude_mm", Presence::Required, finite(state.amplitude_mm))
                  .custom("precision", Presence::Required, finite(state.precision))
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return state;
}

}  // namespace core_base::record
