#pragma once
// The project file: one ZIP archive holding the manifest, an optional picture of
// the plate and one mesh blob per model and per hollow shell.
//
//   "project.json"           always           the pretty manifest text     deflated, level 6
//   "preview.png"            with a picture   the picture's bytes          stored
//   "models/{i}/source.mesh" every object i   the blob of its own mesh     deflated, level 6
//   "models/{i}/shell.mesh"  hollowed objects the blob of its shell        deflated, level 6
//
// Entries are written in this order (object i's before object i+1's), all dated
// 1980-01-01 00:00, mode 0644, without ZIP64, comment or folders, so saving the same
// project twice gives the same bytes. Readers look entries up by exact name and
// ignore every other entry, mesh entries of positions without an object and shell
// entries of objects without a built cavity.
//
// Saving replaces the file atomically: the archive is written to a temporary file
// beside the target and renamed over it only when finished, so a failed save leaves
// the previous file byte for byte as it was (and never reports success for an
// archive it did not finish). Nothing that a reader would refuse is written: the
// invariants below are checked before the disk is touched.
//
// Reading trusts nothing from the file: every entry is read whole into memory, and
// sizes are checked before anything is allocated for them: "project.json" and
// "preview.png" may state at most `core_format::de::ENTRY_LIMIT` bytes; no entry may
// state more data than the file holds; a deflated entry may not state more than
// deflate can expand its data to (`core_format::zip::DEFLATE_MAX_RATIO`), nor a
// stored one other than its stored size; a mesh entry's stated size must be the one
// its 12-byte header announces; and the mesh entries an archive needs may not state
// more than MESH_BYTES_LIMIT together, nor (above MESH_RATIO_FLOOR) more than
// MESH_MAX_RATIO times their compressed sizes: what a project may cost to open
// follows what its file can plausibly hold. All of that is checked from the headers
// before any mesh is allocated, and a mesh is read straight into its own lists (no
// copy of its blob is held). An archive holding two entries of one name is refused
// as ambiguous. Entry names are fixed; nothing from the archive becomes a path.
//
// Every operation opens its file, does its whole work on the caller's thread and
// closes it; nothing is shared between calls. The meshes read are immutable and
// shared, so they may be handed to other threads afterwards.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core_base/stream.hpp"
#include "core_engine/project.hpp"
#include "core_engine/project_error.hpp"
#include "core_format/zip.hpp"
#include "core_geometry/mesh.hpp"
#include "core_volume/budget.hpp"

namespace core_engine::project {

using core_geometry::mesh::Mesh;
using core_geometry::mesh::SharedMesh;

// The buffers between the archive and its file, both ways.
inline constexpr std::size_t FILE_BUFFER_BYTES = 8192;
// The most the mesh entries of one project may state together: the volume engine's
// memory budget (1.5 GiB, some 45 million triangles), far beyond a real plate, and a
// bound on what a crafted file of consistent meshes can make a reader allocate.
inline constexpr std::uint64_t MESH_BYTES_LIMIT = core_volume::build::MEMORY_BUDGET_BYTES;
// Mesh blobs, even of a regular grid, deflate about 5 to 1; only crafted data (runs of
// zeros) comes near deflate's 1032. Meshes stating more than MESH_RATIO_FLOOR bytes
// together may state at most MESH_MAX_RATIO times their compressed sizes, so that a
// file of 1 MB cannot make a reader allocate a gigabyte.
inline constexpr std::uint64_t MESH_MAX_RATIO = 64;
inline constexpr std::uint64_t MESH_RATIO_FLOOR = std::uint64_t{16} << 20;

// The geometry of one model.
struct ModelMeshes {
    SharedMesh source;  // the model's own mesh; never null in a project read from a file
    SharedMesh shell;   // its hollow shell; null when the model has none
};

// A whole project in memory.
struct Project {
    Manifest manifest;
    // One element per manifest object, in the same order (element i holds object
    // i's geometry); `shell` present exactly for objects whose hollow record has a
    // `built` cavity.
    std::vector<ModelMeshes> meshes;
    // The picture of the plate, PNG bytes made by the caller, stored unexamined.
    std::optional<std::vector<std::uint8_t>> preview;
};

// "models/{i}/source.mesh" and "models/{i}/shell.mesh".
[[nodiscard]] std::string source_entry(std::size_t object);
[[nodiscard]] std::string shell_entry(std::size_t object);

// Reads the project file at `path` through a buffer of FILE_BUFFER_BYTES: `Io` when
// the path holds a NUL byte ("file name contained an unexpected NUL byte"; nothing
// is opened) or the file cannot be opened; otherwise what `read_from` returns.
[[nodiscard]] std::expected<Project, ProjectError> load(const std::filesystem::path& path);

// Reads a project from any readable, seekable source (a buffered file, bytes in
// memory), which it consumes and releases. Steps, the first failure ending the read
// with nothing returned:
//  1. open the archive: any failure is `NotAProject` with the archive reader's text;
//  2. find and open "project.json", else `NotAProject` "no project.json inside";
//  3. read it whole as UTF-8 (size checks above; a failed or damaged read, or text
//     that is not UTF-8, is `Io`);
//  4. read the manifest (`read_manifest`: `BadManifest`, `WrongVersion`);
//  5. open each mesh entry the objects need (the source of each, the shell of each
//     with a `built` cavity), in object order, and read its 12-byte header: the
//     failures of `mesh_at` up to that header; then their stated sizes together
//     above MESH_BYTES_LIMIT, or above MESH_RATIO_FLOOR and more than MESH_MAX_RATIO
//     times their compressed sizes together, are `Io`;
//  6. read each of those mesh entries in object order with `mesh_at`;
//  7. find "preview.png": absent when it cannot be found or opened, else read whole
//     (size checks above; a failure is `Io`).
// Two entries of one name anywhere in the archive are `NotAProject` ("the archive
// holds more than one entry named ..."), checked right after step 1. Running out of
// memory on the way (std::bad_alloc) is `Io` "out of memory", never an exception.
[[nodiscard]] std::expected<Project, ProjectError> read_from(std::unique_ptr<core_base::stream::ReadSeek> source);

// Reads the mesh entry `name` of an opened archive: `BadMesh` {name} when it cannot
// be found or opened; `Io` when its stated sizes are impossible (above) or it cannot
// be read in full (a stream failure, damaged data, a wrong CRC-32, more or fewer
// bytes than it states); `BadMesh` when its stated size is not the length its first
// 12 bytes announce (checked before the rest is read, so before the CRC-32) or its
// bytes are not a valid blob. Allocates once per list of the mesh, reading the
// blob's lists straight into them (a blob shorter than its header is read whole).
[[nodiscard]] std::expected<Mesh, ProjectError> mesh_at(core_format::zip::ZipReader& archive, std::string_view name);

// What a test may change about a save to reach its failures: the archive's limit
// (`core_format::zip::ZipWriter`), and a wrapper put around the stream the archive
// is written to.
struct SaveHooks {
    std::uint64_t limit = core_format::zip::MAX_FILE_LENGTH;
    std::function<std::unique_ptr<core_base::stream::WriteSeek>(std::unique_ptr<core_base::stream::WriteSeek>)> wrap;
};

// Writes the project to the file at `path`, replacing it atomically (see
// `core_pipeline::output::TempOutput`: a new file gets 0666 before the umask, a
// replaced one keeps its permission bits, a symbolic link stays a link to the new
// file), through a write buffer of FILE_BUFFER_BYTES. The manifest is written as it
// is, its `version` included. Checked before the disk is touched, in this order:
//  - a NUL byte in the path: `Io` "file name contained an unexpected NUL byte";
//  - fewer mesh elements than objects: `BadMesh` naming the source entry of the
//    first object without one;
//  - an object whose hollow record has a `built` cavity but whose `shell` is null:
//    `BadMesh` naming its shell entry; a null `source`: `BadMesh` naming that entry;
//  - a float in the manifest that is not finite: `BadManifest` (`write_manifest`);
//  - a blob of 0xFFFFFFFF bytes or more: `NotAProject` "the entry {name} is 4 GiB or
//    more, which a project file cannot hold".
// Then: the temporary file cannot be made, a write fails, or the rename fails:
// `Io`; the archive would pass 4 GiB: `NotAProject` with the writer's text. On any
// failure the temporary file is removed and the previous file is left as it was.
// Extra mesh elements and extra shells are written (and ignored on reading).
[[nodiscard]] std::expected<void, ProjectError> save(const std::filesystem::path& path, const Project& project);
[[nodiscard]] std::expected<void, ProjectError> save(const std::filesystem::path& path, const Project& project,
                                                     const SaveHooks& hooks);

}  // namespace core_engine::project
