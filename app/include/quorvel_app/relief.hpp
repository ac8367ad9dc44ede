#pragma once
// The relief tool: what the user chose for pressing a texture into models (depth and
// precision, an optional picture tiled over any model with its tile size and turn),
// and the picture laid on each targeted model as texture coordinates for the
// viewport.
//
// Laying is cached per model by what it was laid for (`LaidFor`): the mesh's and the
// picture's identity serials, the tile, the angle and the model's size matrix. Moving
// or turning a model keeps its mapping; a new mesh (even one with equal contents), a
// new picture, another tile, angle, scale or stretch lays it again. Identities are
// serials (`identity::of`), never addresses, so a key never matches an object that
// happens to reuse a freed one's memory.
//
// Everything here belongs to the UI thread. The per-face loop of a new mapping runs
// in parallel in the calling thread's oneTBB arena; its result never depends on the
// number of threads.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core_base/json.hpp"
#include "core_base/record.hpp"
#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"
#include "core_geometry/uv.hpp"
#include "quorvel_app/files.hpp"
#include "quorvel_app/job/relief.hpp"
#include "quorvel_app/scene.hpp"

namespace quorvel_app::relief {

// Depth and precision of a relief; kept with the tool settings under "relief".
struct ReliefState {
    // How far white moves the surface out (mm); negative sinks the texture in.
    float amplitude_mm = 0.5F;
    // How fine the lattice the relief is cut on is, 0 to 1 (the engine clamps it and
    // derives the lattice cell from it).
    float precision = 0.5F;

    friend bool operator==(const ReliefState&, const ReliefState&) = default;
};

// The JSON form: {"amplitude_mm": number, "precision": number}, in that order. A
// number that is not finite is written as null, which reading refuses.
void write(core_base::json::Writer& writer, const ReliefState& state);
[[nodiscard]] core_base::record::Value to_json_value(const ReliefState& state);
[[nodiscard]] std::string to_json(const ReliefState& state);

// Reads the JSON form (through `Read<ReliefState>`): both keys required ("missing
// field `precision`"), each at most once ("duplicate field `precision`"), unknown
// keys skipped; each value a number that is a finite 32-bit float. As every stored
// record of the engine, the array form [amplitude_mm, precision] is accepted too.
// Errors point into the text.
[[nodiscard]] core_base::record::Result<ReliefState> from_json(std::string_view text);

// A chosen picture.
struct Picture {
    // What `picture_name` gave for the file it was read from; shown by the inspector,
    // used in "Pressing {}" and in the "cannot read {}" error.
    std::string name;
    // The picture in grey levels; shared read-only (the relief job takes it too). At
    // most 1024 px on its longer side: a larger picture is reduced when it is loaded.
    std::shared_ptr<const core_geometry::uv::Heightmap> height;
    // The picture's pixel size as it was loaded, before any reduction (what the
    // inspector shows as "{} × {} px").
    std::uint32_t width_px = 0;
    std::uint32_t height_px = 0;
};

// What a laid mapping was laid for. Numbers compare by ordered equality (NaN never
// matches, so a NaN tile or size is laid again on every pass).
struct LaidFor {
    // `identity::of` the model's mesh.
    std::uint64_t mesh = 0;
    // `identity::of` the picture's height picture.
    std::uint64_t picture = 0;
    float tile_mm = 0.0F;
    float angle_deg = 0.0F;
    // The linear part of the model's size-only placement (`sizing().linear()`).
    core_geometry::math::Mat3 matrix;

    friend bool operator==(const LaidFor&, const LaidFor&) = default;
};

// One model's laid mapping with what it was laid for.
struct Laid {
    LaidFor key;
    scene::SharedMapped mapped;
};

// Each laid model's mapping, by id.
using LaidMappings = std::map<scene::ObjectId, scene::SharedMapped>;

struct ReliefTool {
    // The chosen picture; absent means every model uses its own texture.
    std::optional<Picture> picture;
    ReliefState state;
    // Side of one picture tile (mm).
    float tile_mm = 12.0F;
    // Turn of the picture (degrees).
    float angle_deg = 0.0F;
    // The models of the last `lay` pass, exactly.
    std::map<scene::ObjectId, Laid> laid;
    // The running relief job; replacing it leaves the old job's outcome unread.
    std::optional<job::relief::ReliefJob> job;

    // Lays the chosen picture on every model that is on the shown plate, visible and
    // targeted (the scene's three filters, in that order), in scene order, and
    // returns each one's mapping. A model whose key equals the one it was last laid
    // for keeps that very mapping (the same shared object); any other is laid anew
    // with `tiled`. `laid` is replaced by this pass's models, so models gone, hidden,
    // on another plate or no longer targeted are dropped. Without a picture nothing
    // is laid: the answer and `laid` are empty. A model without a mesh gets a mapping
    // with no faces.
    //
    // A laid mapping has one texture (named by the picture's `name`), the picture's
    // height picture as its height, and one entry per face of the mesh.
    LaidMappings lay(const scene::Scene& scene);
};

// The per-face texture coordinates of `mesh` with the picture tiled every `tile_mm`
// and turned by `angle_deg`, after the mesh is taken through `matrix`; one entry per
// face, in face order, each with texture 0.
//
// For every face: a corner index at or past the vertex count gives no entry.
// Otherwise the corners a, b, c are taken through `matrix`, the normal is
// n = (b - a) x (c - a), and the face is read from the plane it faces most: (y, z)
// when |n.x| >= |n.y| and |n.x| >= |n.z|, else (x, z) when |n.y| >= |n.z|, else
// (x, y) (ties go to X before Y before Z; a NaN normal reads (x, y)). Each corner's
// plane coordinates (p, q) become ((p*c - q*s) / tile_mm, (p*s + q*c) / tile_mm) with
// c and s the f32 cosine and sine of angle_deg * 0.017453292. A zero or non-finite
// tile gives infinite or NaN coordinates, as the division does.
//
// Faces run in parallel in the calling thread's arena; nothing is allocated beyond
// the returned list.
[[nodiscard]] core_geometry::uv::UvMap tiled(const core_geometry::mesh::Mesh& mesh,
                                             const core_geometry::math::Mat3& matrix, float tile_mm,
                                             float angle_deg);

// The name of a picture's file: the last component of the handed file's path (of its
// name, read as a path, for bytes in memory), decoded as UTF-8 with every invalid
// sequence replaced by U+FFFD. "." components and trailing slashes are passed over
// ("a/b/." gives "b"); empty when what is left ends in a root, "." or "..".
[[nodiscard]] std::string picture_name(const files::Handed& handed);

}  // namespace quorvel_app::relief

template <>
struct core_base::record::Read<quorvel_app::relief::ReliefState> {
    static Result<quorvel_app::relief::ReliefState> read(const Value& v, Ctx& ctx);
};
