#include "core_mesh_io/three_mf.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core_base/log.hpp"
#include "core_base/text.hpp"
#include "three_mf_package.hpp"
#include "zip_reader.hpp"

namespace core_mesh_io::three_mf {

namespace {

namespace fs = std::filesystem;
namespace text = core_base::text;
using core_base::stream::BufferedReader;
using core_base::stream::ReadSeek;
using core_geometry::math::Mat3;
using core_geometry::math::Mat4;
using core_geometry::math::Vec3;
using core_geometry::uv::Mapping;
using core_geometry::uv::UvMap;
using error::MeshIoError;
using loaded::Loaded;
using loaded::Texture;
using package::ModelPart;
using package::Object;
using package::Package;
using zip_reader::ZipArchive;

constexpr std::string_view FORMAT = "3MF";
constexpr std::array<std::string_view, 1> EXTENSIONS = {"3mf"};

MeshIoError malformed(const fs::path& path, std::string reason) {
    return MeshIoError::malformed(path, std::string(FORMAT), std::move(reason));
}

// A * B, column j being A's columns weighted by B's column j, summed left to right.
Mat4 multiply(const Mat4& a, const Mat4& b) {
    Mat4 r;
    for (std::size_t j = 0; j < 4; ++j) {
        const auto& c = b.cols[j];
        for (std::size_t i = 0; i < 4; ++i) {
            r.cols[j][i] = a.cols[0][i] * c[0] + a.cols[1][i] * c[1] + a.cols[2][i] * c[2] + a.cols[3][i] * c[3];
        }
    }
    return r;
}

// The columns (m00, m01, m02, 0), (m10, m11, m12, 0), (m20, m21, m22, 0),
// (m30, m31, m32, 1): a point goes to x·(m00, m01, m02) + y·(m10, m11, m12) +
// z·(m20, m21, m22) + (m30, m31, m32).
Mat4 matrix_of(const std::optional<package::Transform>& t) {
    if (!t) return Mat4::identity();
    const package::Transform& m = *t;
    Mat4 r;
    r.cols = {{{m[0], m[1], m[2], 0.0F}, {m[3], m[4], m[5], 0.0F}, {m[6], m[7], m[8], 0.0F}, {m[9], m[10], m[11], 1.0F}}};
    return r;
}

// The placed geometry of the build, and the texture images its faces use.
class Collected {
public:
    std::vector<Vec3> positions;
    std::vector<core_geometry::mesh::Triangle> triangles;

    // Position of an image path in the texture path list, added when new.
    std::size_t texture_index(const std::string& path) {
        if (&path == last_path_) return last_index_;
        const auto [it, added] = texture_lookup_.try_emplace(path, texture_paths_.size());
        if (added) texture_paths_.push_back(path);
        last_path_ = &path;
        last_index_ = it->second;
        return it->second;
    }

    // The mapping of the triangle appended last.
    void push_mapping(const std::optional<Mapping>& mapping) {
        // Until a face is mapped the list stays empty: an untextured model costs nothing.
        if (mapping && !any_mapped_) {
            // The triangles were reserved for the whole build: so is the mapping.
            face_mappings_.reserve(triangles.capacity());
            face_mappings_.resize(triangles.size() - 1);
            any_mapped_ = true;
        }
        if (any_mapped_) face_mappings_.push_back(mapping);
    }

    struct Textured {
        std::vector<Texture> textures;
        std::optional<UvMap> mapping;
    };

    // The images of the texture path list, taken from the package's attachments, and
    // the faces' mappings renumbered to them; faces whose image the package lacks
    // become unmapped. Nothing is read when no face is mapped.
    std::expected<Textured, MeshIoError> mapping(const Package& package, ZipArchive& zip, std::uint64_t budget,
                                                 const fs::path& path) {
        if (!any_mapped_) return Textured{};
        constexpr std::size_t DROPPED = std::numeric_limits<std::size_t>::max();
        Textured out;
        std::vector<std::size_t> renumbered(texture_paths_.size(), DROPPED);
        std::uint64_t held = 0;
        for (std::size_t i = 0; i < texture_paths_.size(); ++i) {
            const auto attachment = package.attachments.find(texture_paths_[i]);
            if (attachment == package.attachments.end()) continue;
            auto bytes = read_held(zip, attachment->second, held, budget);
            if (!bytes) return std::unexpected(malformed(path, std::move(bytes.error())));
            renumbered[i] = out.textures.size();
            out.textures.push_back(Texture{texture_paths_[i], std::move(*bytes)});
        }
        bool any = false;
        for (auto& mapping : face_mappings_) {
            if (!mapping) continue;
            mapping->texture = renumbered[mapping->texture];
            if (mapping->texture == DROPPED) {
                mapping.reset();
            } else {
                any = true;
            }
        }
        if (!any) return Textured{};
        face_mappings_.resize(triangles.size());
        out.mapping = UvMap{std::move(face_mappings_)};
        return out;
    }

private:
    // An attachment's bytes, counted against the budget shared by every part held.
    static std::expected<std::vector<std::uint8_t>, std::string> read_held(ZipArchive& zip, std::size_t index,
                                                                           std::uint64_t& held, std::uint64_t budget) {
        const std::uint64_t declared = zip.declared_size(index);
        if (declared > budget - held) return std::unexpected("the package holds more than 1 GiB of parts");
        auto entry = zip.open_entry(index);
        if (!entry) return std::unexpected(std::move(entry.error()));
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(declared));
        std::size_t got = 0;
        for (;;) {
            // Once the declared bytes are in, one more byte shows an entry that
            // inflates past them (the entry refuses it).
            std::uint8_t probe = 0;
            const std::span<std::uint8_t> room =
                got < bytes.size() ? std::span(bytes).subspan(got) : std::span(&probe, 1);
            auto n = entry->read(room);
            if (!n) return std::unexpected(std::move(n.error()));
            if (*n == 0) break;
            got += *n;
        }
        bytes.resize(got);
        held += got;
        return bytes;
    }

    // One entry per triangle once any face is mapped; texture indices point into
    // the texture path list until `mapping` renumbers them.
    std::vector<std::optional<Mapping>> face_mappings_;
    bool any_mapped_ = false;
    // Image-part paths in order of first use by a face.
    std::vector<std::string> texture_paths_;
    std::unordered_map<std::string, std::size_t> texture_lookup_;
    // Consecutive faces mostly share a texture: its path's address saves the lookup.
    const std::string* last_path_ = nullptr;
    std::size_t last_index_ = 0;
};

// What the flattened build will hold, counted before any of it is built: every
// placed vertex and triangle, and a texture mapping per triangle when any placed mesh
// lies in a part with texture groups; and how many objects it places. A component
// tree that repeats objects ends here, with an error, once either count passes its
// limit.
class Measure {
public:
    Measure(std::uint64_t budget, const fs::path& path) : budget_(budget), path_(path) {}

    std::expected<void, MeshIoError> place() {
        if (++placed_ > MAX_PLACED_OBJECTS) {
            return std::unexpected(
                malformed(path_, "the build places more than " + std::to_string(MAX_PLACED_OBJECTS) + " objects"));
        }
        return {};
    }

    std::expected<void, MeshIoError> mesh(const ModelPart& part, const Object& object, const Mat4& /*m*/) {
        positions_ += object.vertices.size();
        triangles_ += object.triangles.size();
        textured_ = textured_ || !part.groups.empty();
        return charge(object.vertices.size() * sizeof(Vec3) +
                      object.triangles.size() * sizeof(core_geometry::mesh::Triangle));
    }

    // The bytes of the whole build with its mapping, once the walk is through.
    [[nodiscard]] std::expected<std::uint64_t, MeshIoError> total() const {
        std::uint64_t bytes = bytes_;
        if (textured_) bytes += triangles_ * sizeof(std::optional<Mapping>);
        if (bytes > budget_) return std::unexpected(too_large());
        return bytes;
    }

    [[nodiscard]] std::uint64_t positions() const { return positions_; }
    [[nodiscard]] std::uint64_t triangles() const { return triangles_; }

private:
    std::expected<void, MeshIoError> charge(std::uint64_t bytes) {
        // The count never passes the budget, so the difference cannot wrap; one
        // object's bytes are bounded by the parsed parts' own budget.
        if (bytes > budget_ - bytes_) return std::unexpected(too_large());
        bytes_ += bytes;
        return {};
    }

    [[nodiscard]] MeshIoError too_large() const {
        return malformed(path_, "the build places more than 1 GiB of geometry");
    }

    std::uint64_t budget_;
    const fs::path& path_;
    std::uint64_t bytes_ = 0;
    std::uint64_t placed_ = 0;
    std::uint64_t positions_ = 0;
    std::uint64_t triangles_ = 0;
    bool textured_ = false;
};

// The walk of the build over the parsed package; the model's path names it in
// error texts.
class Build {
public:
    Build(const Package& package, const fs::path& path) : package_(package), path_(path) {}

    // The root model part when the path is absent, else the model part stored under
    // exactly that path.
    [[nodiscard]] std::expected<const ModelPart*, MeshIoError> model(const std::optional<std::string>& part) const {
        if (!part || *part == package_.root.path) return &package_.root;
        const auto found = package_.others.find(*part);
        if (found == package_.others.end()) {
            return std::unexpected(malformed(path_, "no model part at " + text::lossy_utf8(*part)));
        }
        return &found->second;
    }

    // Visits the object `id` of the part `holder`, placed by `m`, with its components
    // below it; a build item is depth 0. `visit.place()` is told of every object
    // placed, `visit.mesh(part, object, m)` of every mesh; either may end the walk
    // with an error.
    template <class Visit>
    std::expected<void, MeshIoError> walk(const ModelPart& holder, std::uint32_t id, const Mat4& m, int depth,
                                          Visit& visit) const {
        if (depth > MAX_COMPONENT_DEPTH) {
            return std::unexpected(
                malformed(path_, "components nest more than " + std::to_string(MAX_COMPONENT_DEPTH) + " deep"));
        }
        const Object* object = holder.object(id);
        if (object == nullptr) return std::unexpected(malformed(path_, "no object with id " + std::to_string(id)));
        if (auto r = visit.place(); !r) return r;
        switch (object->kind) {
            case package::Kind::None:
                return {};
            case package::Kind::BooleanShape:
                return std::unexpected(MeshIoError::unimplemented("3MF boolean shapes"));
            case package::Kind::DisplacementMesh:
                return std::unexpected(MeshIoError::unimplemented("3MF displacement meshes"));
            case package::Kind::Components:
                for (const package::Component& c : object->components) {
                    // A component without a path names an object of the part that
                    // holds it (the production extension's rule for non-root parts;
                    // in the root part it is the root itself).
                    const ModelPart* part = &holder;
                    if (c.path) {
                        auto found = model(c.path);
                        if (!found) return std::unexpected(std::move(found.error()));
                        part = *found;
                    }
                    if (auto r = walk(*part, c.object, multiply(m, matrix_of(c.transform)), depth + 1, visit); !r) {
                        return r;
                    }
                }
                return {};
            case package::Kind::Mesh:
                return visit.mesh(holder, *object, m);
        }
        return {};
    }

    // Places the object `id` of the part `holder` by `m` into `out`, with its
    // components below it (the walk that `Measure` has passed).
    std::expected<void, MeshIoError> append(const ModelPart& holder, std::uint32_t id, const Mat4& m,
                                            Collected& out) const {
        struct Append {
            const Build& build;
            Collected& out;
            std::expected<void, MeshIoError> place() { return {}; }
            std::expected<void, MeshIoError> mesh(const ModelPart& part, const Object& object, const Mat4& m) {
                return build.append_mesh(part, object, m, out);
            }
        } visit{*this, out};
        return walk(holder, id, m, 0, visit);
    }

private:
    std::expected<void, MeshIoError> append_mesh(const ModelPart& model, const Object& object, const Mat4& m,
                                                 Collected& out) const {
        const std::size_t base = out.positions.size();
        const std::size_t n = object.vertices.size();
        for (const Vec3& v : object.vertices) out.positions.push_back(core_geometry::math::transform_point(m, v));

        // A mirroring placement reverses every face (and its UVs) so that faces keep
        // pointing outward; a singular one does not.
        const bool mirrored = core_geometry::math::determinant(Mat3::from_cols(m.col3(0), m.col3(1), m.col3(2))) < 0.0F;
        for (const package::Triangle& t : object.triangles) {
            const std::uint32_t largest = std::max({t.v[0], t.v[1], t.v[2]});
            if (largest >= n) {
                return std::unexpected(malformed(
                    path_, "a triangle names vertex " + std::to_string(largest) + " of " + std::to_string(n)));
            }
            // The budget keeps the build's positions far below 2^32.
            const auto at = [&](std::size_t i) { return static_cast<std::uint32_t>(base + t.v[i]); };
            out.triangles.push_back(mirrored ? core_geometry::mesh::Triangle{at(0), at(2), at(1)}
                                             : core_geometry::mesh::Triangle{at(0), at(1), at(2)});
            out.push_mapping(face_mapping(model, object, t, mirrored, out));
        }
        return {};
    }

    // The texture mapping of one triangle, looked up in the part that holds its
    // object. Only the triangle's own p1, p2, p3 place it on the image.
    static std::optional<Mapping> face_mapping(const ModelPart& model, const Object& object,
                                               const package::Triangle& t, bool mirrored, Collected& out) {
        const std::uint32_t pid = t.pid != 0 ? t.pid : object.pid;
        if (pid == 0 || model.groups.empty()) return std::nullopt;
        const package::Texture2dGroup* group = model.group(pid);
        if (group == nullptr) return std::nullopt;
        const package::Texture2d* texture = model.texture(group->texture);
        if (texture == nullptr) return std::nullopt;
        // The image is registered before the corners are checked: a face that ends
        // unmapped still fixes the image's place in the list.
        const std::size_t index = out.texture_index(texture->path);
        if (!t.all_p()) return std::nullopt;
        const auto& coords = group->coords;
        if (t.p[0] >= coords.size() || t.p[1] >= coords.size() || t.p[2] >= coords.size()) return std::nullopt;
        Mapping mapping{index, {coords[t.p[0]], coords[t.p[1]], coords[t.p[2]]}};
        if (mirrored) std::swap(mapping.uv[1], mapping.uv[2]);
        return mapping;
    }

    const Package& package_;
    const fs::path& path_;
};

}  // namespace

std::span<const std::string_view> ThreeMfLoader::extensions() const { return EXTENSIONS; }

std::expected<Loaded, MeshIoError> ThreeMfLoader::read_model(const fs::path& path, loader::ReadSeek& reader,
                                                             const loader::Neighbour& /*neighbour*/,
                                                             std::optional<loader::Extent>& /*measured*/) const {
    return read_with_budget(path, reader, HELD_PARTS_BUDGET);
}

std::expected<Loaded, MeshIoError> read_with_budget(const fs::path& path, loader::ReadSeek& reader,
                                                    std::uint64_t held_parts_budget) {
    BufferedReader buffered(reader, BufferedReader::DEFAULT_CAPACITY);
    auto zip = ZipArchive::open(buffered);
    if (!zip) return std::unexpected(malformed(path, std::move(zip.error())));

    // Every entry's local header must be sound, and no entry may claim more than
    // MAX_DECLARED_PART_BYTES; nothing is inflated yet.
    for (std::size_t i = 0; i < zip->size(); ++i) {
        auto entry = zip->open_entry(i);
        if (!entry) return std::unexpected(malformed(path, std::move(entry.error())));
        if (zip->declared_size(i) > MAX_DECLARED_PART_BYTES) {
            return std::unexpected(malformed(path, "the part " + text::lossy_utf8(zip->name(i)) + " claims " +
                                                       std::to_string(zip->declared_size(i)) + " bytes"));
        }
    }
    if (auto r = zip->rewind(); !r) return std::unexpected(MeshIoError::io(path, std::move(r.error())));

    auto package = package::read_package(*zip, held_parts_budget);
    if (!package) return std::unexpected(malformed(path, std::move(package.error())));

    const Build build(*package, path);
    Collected collected;
    const float s = package->root.unit_scale;
    Mat4 unit;
    unit.cols = {{{s, 0.0F, 0.0F, 0.0F}, {0.0F, s, 0.0F, 0.0F}, {0.0F, 0.0F, s, 0.0F}, {0.0F, 0.0F, 0.0F, 1.0F}}};
    // Object types and printable flags are not consulted: every item is placed. The
    // first walk measures the build against the budget, the second builds it.
    Measure measure(held_parts_budget - package->held, path);
    for (const package::Item& item : package->root.items) {
        auto model = build.model(item.path);
        if (!model) return std::unexpected(std::move(model.error()));
        if (auto r = build.walk(**model, item.object, Mat4::identity(), 0, measure); !r) {
            return std::unexpected(std::move(r.error()));
        }
    }
    const auto geometry = measure.total();
    if (!geometry) return std::unexpected(geometry.error());
    collected.positions.reserve(static_cast<std::size_t>(measure.positions()));
    collected.triangles.reserve(static_cast<std::size_t>(measure.triangles()));
    for (const package::Item& item : package->root.items) {
        auto model = build.model(item.path);
        if (!model) return std::unexpected(std::move(model.error()));
        if (auto r = build.append(**model, item.object, multiply(unit, matrix_of(item.transform)), collected); !r) {
            return std::unexpected(std::move(r.error()));
        }
    }

    // The images share what the parsed parts and the geometry left of the budget.
    auto textured = collected.mapping(*package, *zip, held_parts_budget - package->held - *geometry, path);
    if (!textured) return std::unexpected(std::move(textured.error()));

    Loaded loaded{core_geometry::mesh::Mesh{std::move(collected.positions), std::move(collected.triangles)},
                  std::move(textured->textures), std::move(textured->mapping)};
    core_base::log::logger("core_mesh_io::three_mf")
        ->debug("loaded 3MF path={} items={} faces={} mapped={} textures={}",
                text::debug_quoted(text::path_text(path)), package->root.items.size(), loaded.mesh.triangles.size(),
                loaded.mapping.has_value(), loaded.textures.size());
    return loaded;
}

}  // namespace core_mesh_io::three_mf
