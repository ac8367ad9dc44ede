/*
 * Keeps a set of marked mesh faces as one bit per face in 64-bit words, and turns such a set into
 * placed geometry for spatial queries. Region edits, lists and serialises the bits, with a stored
 * count beside them. Blocked trims a region to one mesh, copies the marked triangles into world
 * space, and builds a bounding volume hierarchy over them. It is a snapshot: later changes to the
 * region or the mesh do not reach it.
 */
#include "core_supports/region.hpp"

#include "region_bits.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>

namespace core_supports::region {

namespace {

// Bit `face` of `words`; false past the end.
bool bit(const std::vector<std::uint64_t>& words, std::size_t face) {
    // Face 130 is bit 2 of word 2.
    const std::size_t w = face / 64;
    if (w >= words.size()) return false;
    return ((words[w] >> (face % 64)) & 1U) != 0;
}

}  // namespace

bool Region::set(std::uint32_t face, bool on) {
    if (!bits::put(words, face, on)) return false;
    // The count is taken afresh from the words, so it cannot drift from them through repeated
    // edits.
    marked = bits::count(words);
    return true;
}

bool Region::test(std::uint32_t face) const { return bit(words, face); }

bool Region::any() const {
    for (std::uint64_t w : words) {
        if (w != 0) return true;
    }
    return false;
}

// Face indices come out in ascending order, without duplicates.
std::vector<std::uint32_t> Region::faces() const {
    std::vector<std::uint32_t> out;
    for (std::size_t w = 0; w < words.size(); ++w) {
        std::uint64_t bits = words[w];
        while (bits != 0) {
            const int j = std::countr_zero(bits);
            out.push_back(static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(j)));
            // Clears the lowest set bit, the one just listed, so the loop runs once per marked
            // face. Bit 3 of word 1 is face 67.
            bits &= bits - 1;
        }
    }
    return out;
}

// The words are zeroed but not removed, so the vector keeps its length.
void Region::clear() {
    for (std::uint64_t& w : words) w = 0;
    marked = 0;
}

// The two keys are the ones Read<Region> asks for below; rename them in both places.
void write_json(core_base::json::Writer& writer, const Region& region) {
    writer.begin_object().key("words").begin_array();
    for (std::uint64_t w : region.words) writer.value(w);
    writer.end_array().key("marked").value(region.marked).end_object();
}

// Gives nullopt when no marked bit falls on an existing face, so an empty region costs no
// geometry.
std::optional<Blocked> Blocked::make(const core_geometry::mesh::Mesh& mesh, const Region& region,
                                     const core_geometry::transform::Transform& placement) {
    const std::size_t faces = mesh.triangles.size();
    // Keep only the words that cover the mesh's faces, and in the last of them only
    // the bits of faces that exist.
    std::vector<std::uint64_t> words(region.words.begin(),
                                     region.words.begin() + static_cast<std::ptrdiff_t>(
                                                                std::min(region.words.size(), (faces + 63) / 64)));
    // For 70 faces the second word keeps its low 6 bits, faces 64 to 69. A multiple of 64 must
    // skip this, as the mask would be 0 and wipe a full word. A shorter region's last word is not
    // the mesh's last and needs no mask.
    if (!words.empty() && faces % 64 != 0 && words.size() == (faces + 63) / 64) {
        words.back() &= (std::uint64_t{1} << (faces % 64)) - 1;
    }
    bool any = false;
    for (std::uint64_t w : words) any = any || w != 0;
    if (!any) return std::nullopt;

    Blocked out;
    out.words_ = std::move(words);

    // The same mapping as transform_mesh: every corner through the placement's
    // matrix, and a mirroring placement swaps the second and third corners so the
    // world faces keep facing outward.
    const core_geometry::math::Mat4 m = placement.to_matrix();
    const bool mirrors = core_geometry::math::determinant(placement.linear()) < 0.0F;
    const std::size_t vertex_count = mesh.positions.size();
    for (std::size_t f = 0; f < faces; ++f) {
        if (!bit(out.words_, f)) continue;
        const core_geometry::mesh::Triangle& t = mesh.triangles[f];
        // A triangle with a corner outside the vertex list gets no geometry, though its bit stays
        // set in words_.
        if (t[0] >= vertex_count || t[1] >= vertex_count || t[2] >= vertex_count) continue;
        // Every copied triangle gets three vertices of its own, so nothing has to be remapped from
        // the mesh's vertex numbering.
        const auto base = static_cast<std::uint32_t>(out.world_.positions.size());
        for (std::uint32_t corner : t) {
            out.world_.positions.push_back(core_geometry::math::transform_point(m, mesh.positions[corner]));
        }
        if (mirrors) {
            out.world_.triangles.push_back({base, base + 2, base + 1});
        } else {
            out.world_.triangles.push_back({base, base + 1, base + 2});
        }
        // Grows in step with world_.triangles: entry k is the mesh face that world triangle k came
        // from.
        out.source_.push_back(static_cast<std::uint32_t>(f));
    }
    // Built last, once world_ holds all its triangles.
    out.bvh_ = core_geometry::bvh::Bvh::build(out.world_);
    return out;
}

// A null pointer stands for nothing blocked, so callers test it before use.
std::shared_ptr<const Blocked> Blocked::shared(const core_geometry::mesh::Mesh& mesh, const Region& region,
                                               const core_geometry::transform::Transform& placement) {
    auto blocked = make(mesh, region, placement);
    if (!blocked) return nullptr;
    return std::make_shared<const Blocked>(std::move(*blocked));
}

// Takes the mesh's own face index, not a position in world_.
bool Blocked::face(std::size_t face) const { return bit(words_, face); }

}  // namespace core_supports::region

core_base::record::Result<core_supports::region::Region> core_base::record::Read<core_supports::region::Region>::read(
    const Value& v, Ctx& ctx) {
    core_supports::region::Region region;
    auto ok = Fields("Region", Unknown::Skip)
                  .required("words", region.words)
                  .required("marked", region.marked)
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return region;
}
