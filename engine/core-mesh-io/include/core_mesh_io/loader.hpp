#pragma once
// The interface every model loader implements, the choice of a loader by file
// extension, and the reading of neighbour files (material libraries, textures)
// that a model names.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core_base/stream.hpp"
#include "core_mesh_io/error.hpp"
#include "core_mesh_io/loaded.hpp"

namespace core_mesh_io::loader {

using core_base::stream::ReadSeek;
using error::MeshIoError;
using loaded::Loaded;

// Given a file name as written inside a model, the whole content of that file, or
// nothing when it cannot (or may not) be read.
using Neighbour = std::function<std::optional<std::vector<std::uint8_t>>(std::string_view name)>;

// Neighbour files larger than this are refused before they are read.
inline constexpr std::uint64_t MAX_NEIGHBOUR_BYTES = std::uint64_t{512} * 1024 * 1024;

// The most a model may measure along any axis, in millimetres (100 m): no printer
// comes near it, and a stray coordinate such as 1e30 would otherwise shrink the rest
// of the model to nothing when it is scaled or placed.
inline constexpr double MAX_MODEL_SPAN_MM = 100000.0;

// What the shared check of `read` (see MeshLoader) reads of a model's positions: the
// first position that is not finite, and the box of the positions (meaningful only
// when all are finite). Joining measures of parts in any order gives the measure of
// the whole.
struct Extent {
    std::size_t first_bad = std::numeric_limits<std::size_t>::max();
    std::array<float, 3> lo{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::infinity()};
    std::array<float, 3> hi{-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};

    // Takes in `positions`, the first of which is position `first` of the model.
    void add(std::span<const core_geometry::mesh::Vec3> positions, std::size_t first);
    void join(const Extent& other);

    friend bool operator==(const Extent&, const Extent&) = default;
};

// The measure of all `positions`, in parallel on the caller's arena; the same
// whatever the thread count.
[[nodiscard]] Extent measure(std::span<const core_geometry::mesh::Vec3> positions);

// One implementation per file kind. Loaders are stateless and may be used from any
// thread for any number of reads.
//
// Every read goes through the same check once the file kind's reader is done: a
// model with a coordinate that is not a finite number, or one that measures more than
// MAX_MODEL_SPAN_MM along an axis, is refused as `Malformed` with the loader's format
// (its first extension in capitals). The readers themselves name the line (text
// forms) or the facet (binary STL) of a coordinate that is not finite; the shared
// check is the last word for what they let through, such as a 3MF transform that
// overflows.
class MeshLoader {
public:
    MeshLoader() = default;
    MeshLoader(const MeshLoader&) = delete;
    MeshLoader& operator=(const MeshLoader&) = delete;
    virtual ~MeshLoader() = default;

    // The file-name extensions this loader reads: lower case, without the dot.
    [[nodiscard]] virtual std::span<const std::string_view> extensions() const = 0;

    // Reads a model from `reader` through read_model, then checks its coordinates (see
    // above). `path` only names the model in errors and logs; it is never opened. Other
    // files are reached only through `neighbour`.
    [[nodiscard]] std::expected<Loaded, MeshIoError> read(const std::filesystem::path& path, ReadSeek& reader,
                                                          const Neighbour& neighbour) const;

    // Opens the file at `path` and reads it through an 8 KiB buffer, with neighbour
    // files looked up beside it (see read_beside). Fails with `Io` when the file
    // cannot be opened.
    [[nodiscard]] std::expected<Loaded, MeshIoError> load(const std::filesystem::path& path) const;

protected:
    // The file kind's own reading, which `read` checks. A reader that sees every
    // position while it reads (binary STL, say) may leave their measure in
    // `measured`, sparing the check a pass of its own over the mesh.
    [[nodiscard]] virtual std::expected<Loaded, MeshIoError> read_model(const std::filesystem::path& path,
                                                                        ReadSeek& reader, const Neighbour& neighbour,
                                                                        std::optional<Extent>& measured) const = 0;
};

// How a coordinate fault names the first position that is not finite: as a vertex
// of the mesh, or as the facet that owns it in a format whose facets carry three
// corners each, position 3i + k being corner k of facet i (binary STL).
enum class Numbering { Vertex, Facet };

// The shared check of `read` on a loaded model: nothing when every position is finite
// and the model measures at most MAX_MODEL_SPAN_MM along each axis, else the reason
// ("vertex 7 has a coordinate that is not a finite number: (nan, 0, 1)", "facet 3 has
// a corner that is not a finite number: (nan, 0, 1)", "the model measures 1e+30 x 2 x
// 3 mm, more than the 100 m a model may span"). Vertices and facets are numbered from
// 1. Runs in parallel on the caller's arena; the answer never depends on the thread
// count.
[[nodiscard]] std::optional<std::string> coordinate_fault(const core_geometry::mesh::Mesh& mesh);
// The same from the measure of `positions`.
[[nodiscard]] std::optional<std::string> coordinate_fault(const Extent& extent,
                                                          std::span<const core_geometry::mesh::Vec3> positions,
                                                          Numbering numbering = Numbering::Vertex);

// The loader for an extension given without the dot, compared after ASCII
// lower-casing; `UnsupportedExtension` with the lower-cased text when none reads it.
[[nodiscard]] std::expected<std::unique_ptr<MeshLoader>, MeshIoError> loader_for_extension(std::string_view extension);

// The folder that `load` looks up a model's neighbours in: the path without its last
// component, "." when there is none (an empty path or the root). A bare file name
// gives the empty folder: neighbours relative to the working directory.
[[nodiscard]] std::filesystem::path model_folder(const std::filesystem::path& path);

// The bytes of the file `name` (components separated by "/") inside `folder`, or
// nothing. A model may only name files in its own folder or below it, so a name with
// a root or a ".." component, or one that leads out of the folder through a symbolic
// link, gives nothing; so does anything that is not a regular file, a file larger
// than MAX_NEIGHBOUR_BYTES, and any read failure.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> read_beside(const std::filesystem::path& folder,
                                                                   std::string_view name);

}  // namespace core_mesh_io::loader
