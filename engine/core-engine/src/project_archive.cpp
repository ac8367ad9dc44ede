/*
 * Loads and saves a project as a zip archive holding a JSON manifest, an optional preview and one
 * or two mesh blobs per object. Loading parses the manifest first, because its object list decides
 * which mesh entries are looked up. One pass over the mesh headers then adds up the stated sizes,
 * and only after that does a second pass allocate and read the meshes. Saving checks the project
 * and builds the manifest text before it creates a temporary output, writes the archive into that
 * and commits it last. Failures come back as `ProjectError` values, running out of memory during a
 * read included.
 */
#include "core_engine/project_archive.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <new>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "core_base/text.hpp"
#include "core_engine/project/blob.hpp"
#include "core_format/de.hpp"
#include "core_pipeline/output.hpp"

namespace core_engine::project {

namespace {

using core_base::error::IoError;
using core_format::zip::Entry;
using core_format::zip::ZipReader;
using core_format::zip::ZipWriter;

constexpr std::string_view MANIFEST_ENTRY = "project.json";
constexpr std::string_view PREVIEW_ENTRY = "preview.png";

// Both overloads end in `ProjectError::Io`; the text one gives the error the kind `Other`, for
// refusals decided here and not reported by the system.
ProjectError io(IoError e) { return ProjectError::Io{std::move(e)}; }
ProjectError io(std::string text) { return io(IoError(IoError::Kind::Other, std::move(text))); }

// The native string knows its own length, so a NUL in the middle is found. C-style file calls stop
// at the first one and would take "a", NUL, "b" for the file "a".
bool has_nul(const std::filesystem::path& path) {
    return path.native().find('\0') != std::filesystem::path::string_type::npos;
}

ProjectError nul_in_path() { return io("file name contained an unexpected NUL byte"); }

// A file behind a read buffer, owned as one source.
class BufferedFile final : public core_base::stream::ReadSeek {
public:
    explicit BufferedFile(core_base::stream::FileReader file)
        : file_(std::move(file)), buffered_(file_, FILE_BUFFER_BYTES) {}
    // `buffered_` is built over the `file_` of this very object. Deleting the copy also suppresses
    // the implicit move, so the object stays at one address and is handed on through a pointer.
    BufferedFile(const BufferedFile&) = delete;
    BufferedFile& operator=(const BufferedFile&) = delete;

    // Reads and seeks both go through the buffer; moving `file_` directly would leave buffered
    // bytes that belong to the old position.
    std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buf) override { return buffered_.read(buf); }
    std::expected<std::uint64_t, IoError> seek(std::int64_t offset, core_base::stream::Whence whence) override {
        return buffered_.seek(offset, whence);
    }

private:
    // Must stay declared before `buffered_`: members are initialised in declaration order, and
    // destroyed in reverse, so the file exists for as long as its buffer does.
    core_base::stream::FileReader file_;
    core_base::stream::BufferedReader buffered_;
};

// ---------------------------------------------------------------- reading entries

bool interrupted(const IoError& e) { return e.code() == std::make_error_code(std::errc::interrupted); }

// Fills `out` from the entry; fewer bytes than asked is an unexpected end.
std::expected<void, IoError> fill(Entry& entry, std::span<std::uint8_t> out) {
    // A read may return less than asked, so the loop asks for the rest: for 12 bytes, reads of 5
    // and 7 take `got` to 5 and then 12. An empty `out` succeeds without touching the entry.
    std::size_t got = 0;
    while (got < out.size()) {
        auto n = entry.read(out.subspan(got));
        if (!n) {
            // An interrupted read is tried again with `got` unchanged, so the bytes already in
            // place are kept.
            if (interrupted(n.error())) continue;
            return std::unexpected(n.error());
        }
        // Without this test an entry that ends early would keep the loop running for ever.
        if (*n == 0) return std::unexpected(IoError::unexpected_eof());
        got += *n;
    }
    return {};
}

// Reads on past the stated size: the entry must end there. Reaching the end is also
// what makes the archive reader check the CRC-32.
std::expected<void, IoError> at_end(Entry& entry) {
    // One byte of room is needed, since a read into an empty span could return 0 before the end is
    // reached.
    std::array<std::uint8_t, 1> extra{};
    for (;;) {
        auto n = entry.read(extra);
        if (!n) {
            if (interrupted(n.error())) continue;
            return std::unexpected(n.error());
        }
        if (*n == 0) return {};
        return std::unexpected(IoError(IoError::Kind::Other, "the archive entry " + entry.name() +
                                                                 " holds more than the " +
                                                                 std::to_string(entry.declared_size()) +
                                                                 " bytes it states"));
    }
}

// The entry's stated sizes are possible: its data lies within the archive's stream,
// a stored entry states its stored size, a deflated one no more than deflate can
// expand its data to.
std::expected<void, ProjectError> plausible(const Entry& entry, std::uint64_t archive_length) {
    // Both sizes are what the archive states, not what has been read, so callers run these checks
    // before they allocate from them.
    const std::uint64_t size = entry.declared_size();
    const std::uint64_t packed = entry.compressed_size();
    if (packed > archive_length) {
        return std::unexpected(io("the archive entry " + entry.name() + " states " + std::to_string(packed) +
                                  " bytes of data in a file of " + std::to_string(archive_length)));
    }
    const auto method = static_cast<core_format::zip::Method>(entry.method());
    if (method == core_format::zip::Method::Stored && size != packed) {
        return std::unexpected(io("the archive entry " + entry.name() + " states " + std::to_string(size) +
                                  " bytes stored in " + std::to_string(packed)));
    }
    constexpr std::uint64_t RATIO = core_format::zip::DEFLATE_MAX_RATIO;
    // The division guards the multiplication: where `packed * RATIO` would not fit in 64 bits, no
    // 64-bit size can exceed it, so the entry passes. With `packed` at 0 a size of 1 is refused,
    // as 1 > 0. Methods other than these two get the length check alone.
    if (method == core_format::zip::Method::Deflated && packed <= UINT64_MAX / RATIO && size > packed * RATIO) {
        return std::unexpected(io("the archive entry " + entry.name() + " states " + std::to_string(size) +
                                  " bytes from " + std::to_string(packed) +
                                  " compressed, more than deflate can expand to"));
    }
    return {};
}

// A whole small entry ("project.json", "preview.png"): at most ENTRY_LIMIT bytes,
// allocated once at its stated size.
std::expected<std::vector<std::uint8_t>, ProjectError> read_small(Entry& entry, std::uint64_t archive_length) {
    // Comes before the allocation and the cast to `size_t`; `plausible` alone would accept a large
    // stated size as long as the compressed data could expand to it.
    if (entry.declared_size() > core_format::de::ENTRY_LIMIT) {
        return std::unexpected(io("the archive entry " + entry.name() + " states " +
                                  std::to_string(entry.declared_size()) + " bytes, more than the " +
                                  std::to_string(core_format::de::ENTRY_LIMIT) + " an entry may hold"));
    }
    if (auto r = plausible(entry, archive_length); !r) return std::unexpected(r.error());
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(entry.declared_size()));
    if (auto r = fill(entry, bytes); !r) return std::unexpected(io(r.error()));
    if (auto r = at_end(entry); !r) return std::unexpected(io(r.error()));
    return bytes;
}

// Tells whether an object needs a shell beside its source: loading looks for the shell entry, and
// saving insists on the shell mesh, when this holds.
bool built(const ObjectState& object) { return object.hollow.built.has_value(); }

}  // namespace

// Names follow the object's position in the manifest, counted from 0, so the third object has
// "models/2/source.mesh". Loading and saving both build names here; reordering objects without
// their meshes would pair them wrongly.
std::string source_entry(std::size_t object) { return "models/" + std::to_string(object) + "/source.mesh"; }
std::string shell_entry(std::size_t object) { return "models/" + std::to_string(object) + "/shell.mesh"; }

namespace {

// The opened mesh entry `name` with its stated sizes checked, and the counts its
// header announces (none for an entry too short to hold a header); `BadMesh` when it
// cannot be found or opened, or its stated size is not the one its counts give.
struct MeshEntry {
    // Already read past the header when `counts` is set, otherwise still at its first byte.
    Entry entry;
    std::optional<blob::Counts> counts;
};

std::expected<MeshEntry, ProjectError> open_mesh(ZipReader& archive, std::string_view name) {
    const auto missing = [&] { return std::unexpected(ProjectError(ProjectError::BadMesh{std::string(name)})); };
    const std::optional<std::uint64_t> index = archive.find(name);
    if (!index) return missing();
    auto entry = archive.open_entry(*index);
    if (!entry) return missing();
    // Impossible sizes are reported as `Io`, as are read failures below, and not as `BadMesh`.
    if (auto r = plausible(*entry, archive.length()); !r) return std::unexpected(r.error());
    const std::uint64_t size = entry->declared_size();
    if (size < blob::HEADER_BYTES) return MeshEntry{std::move(*entry), std::nullopt};
    std::array<std::uint8_t, blob::HEADER_BYTES> head{};
    if (auto r = fill(*entry, head); !r) return std::unexpected(io(r.error()));
    const std::optional<blob::Counts> counts = blob::counts(head);
    // Ties the counts to the stated size. `read_archive` budgets by stated size while `mesh_at`
    // allocates by counts, so the budget covers the allocation only because the two agree.
    if (!counts || blob::size_of(*counts) != size) return missing();
    return MeshEntry{std::move(*entry), counts};
}

}  // namespace

// Opens the entry anew by name, so it can be called after `open_mesh` has already looked at the
// same entry. The header's counts give the lists their sizes, the entry's remaining bytes fill
// them, and the indices are checked last.
std::expected<Mesh, ProjectError> mesh_at(ZipReader& archive, std::string_view name) {
    auto opened = open_mesh(archive, name);
    if (!opened) return std::unexpected(opened.error());
    Entry& entry = opened->entry;
    if (!opened->counts) {
        // Too short for a blob; read it all the same, so that a damaged entry is `Io`.
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(entry.declared_size()));
        if (auto r = fill(entry, bytes); !r) return std::unexpected(io(r.error()));
        if (auto r = at_end(entry); !r) return std::unexpected(io(r.error()));
        // Fewer than `HEADER_BYTES` bytes give no counts, so this ends in `BadMesh`.
        return blob::read(bytes, name);
    }
    // The lists are read straight into the mesh: no copy of the blob is held.
    auto mesh = blob::sized(*opened->counts, name);
    // Refuses triangles without vertices before anything is allocated.
    if (!mesh) return std::unexpected(mesh.error());
    for (std::span<std::uint8_t> list : blob::list_bytes(*mesh)) {
        // Carries on right after the header that `open_mesh` consumed; the spans come in blob
        // order, positions and then triangles.
        if (auto r = fill(entry, list); !r) return std::unexpected(io(r.error()));
    }
    // Runs before `settle`, so that data failing its checksum is reported as `Io` and not as a bad
    // index.
    if (auto r = at_end(entry); !r) return std::unexpected(io(r.error()));
    if (auto r = blob::settle(*mesh, name); !r) return std::unexpected(r.error());
    // `*mesh` is a value inside the `expected`, so a plain return would copy both lists.
    return std::move(*mesh);
}

namespace {

// Two entries of one name make an archive that readers take apart differently (the
// first wins in some, the last in others): refused whole.
std::expected<void, ProjectError> names_unique(const ZipReader& archive) {
    std::unordered_set<std::string> seen;
    for (std::uint64_t i = 0; i < archive.entry_count(); ++i) {
        auto name = archive.name(i);
        if (!name) continue;
        // `second` is false when the name was already in the set. Names are compared byte for
        // byte, so "A" and "a" are two different entries.
        if (!seen.insert(*name).second) {
            return std::unexpected(ProjectError::NotAProject{"the archive holds more than one entry named " +
                                                             core_base::text::debug_quoted(*name)});
        }
    }
    return {};
}

std::expected<Project, ProjectError> read_archive(std::unique_ptr<core_base::stream::ReadSeek> source) {
    auto archive = ZipReader::open(std::move(source));
    // Builds `NotAProject` from the message alone, without the conversion from `ZipError`, so a
    // read failure during opening is also reported this way.
    if (!archive) return std::unexpected(ProjectError::NotAProject{archive.error().message()});
    if (auto r = names_unique(*archive); !r) return std::unexpected(r.error());

    Project project;
    {
        const std::optional<std::uint64_t> index = archive->find(MANIFEST_ENTRY);
        std::optional<Entry> entry;
        if (index) {
            if (auto opened = archive->open_entry(*index)) entry.emplace(std::move(*opened));
        }
        // A manifest that is absent and one that cannot be opened get the same answer; one that
        // opens but cannot be read is reported as `Io` below.
        if (!entry) return std::unexpected(ProjectError::NotAProject{"no " + std::string(MANIFEST_ENTRY) + " inside"});
        auto bytes = read_small(*entry, archive->length());
        if (!bytes) return std::unexpected(bytes.error());
        // Only a view into `bytes`, which therefore has to live until the manifest is parsed.
        const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        if (!core_base::text::is_utf8(text)) {
            return std::unexpected(io(IoError(IoError::Kind::Other, "stream did not contain valid UTF-8")));
        }
        auto manifest = read_manifest(text);
        if (!manifest) return std::unexpected(manifest.error());
        project.manifest = std::move(*manifest);
    }

    // What the meshes will make us allocate, from the counts in their headers, before
    // any of them is read.
    const std::vector<ObjectState>& objects = project.manifest.objects;
    std::uint64_t stated = 0;
    std::uint64_t packed = 0;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // An empty name stands for "no shell" and is skipped. Source before shell is also the
        // order in which the second pass reads them.
        for (const std::string& name : {source_entry(i), built(objects[i]) ? shell_entry(i) : std::string()}) {
            if (name.empty()) continue;
            auto opened = open_mesh(*archive, name);
            if (!opened) return std::unexpected(opened.error());
            if (!opened->counts) {
                // Shorter than a header: no blob at all, read here so that it fails in
                // object order (a few bytes at most).
                if (auto short_mesh = mesh_at(*archive, name); !short_mesh) return std::unexpected(short_mesh.error());
            }
            stated += opened->entry.declared_size();
            packed += opened->entry.compressed_size();
            // Tested after each addition, so the sum is within the limit before the next one. A
            // blob's two 32-bit counts keep its size near 12 * 2^33 bytes at most, which cannot
            // wrap the 64-bit sum.
            if (stated > MESH_BYTES_LIMIT) {
                return std::unexpected(io("the meshes of the project state more than the " +
                                          std::to_string(MESH_BYTES_LIMIT) + " bytes a project may hold"));
            }
        }
    }
    // Projects at or below the floor skip this test. Dividing avoids an overflow and rounds in the
    // project's favour: were the ratio 100, 1050 stated bytes would give 10, and 10 packed bytes
    // would pass.
    if (stated > MESH_RATIO_FLOOR && stated / MESH_MAX_RATIO > packed) {
        return std::unexpected(io("the meshes of the project state " + std::to_string(stated) + " bytes from " +
                                  std::to_string(packed) + " compressed, more than meshes compress to"));
    }

    // Second pass: one element is pushed per object, in order, so `meshes[i]` belongs to
    // `objects[i]`.
    project.meshes.reserve(objects.size());
    for (std::size_t i = 0; i < objects.size(); ++i) {
        ModelMeshes meshes;
        auto source_mesh = mesh_at(*archive, source_entry(i));
        if (!source_mesh) return std::unexpected(source_mesh.error());
        meshes.source = std::make_shared<const Mesh>(std::move(*source_mesh));
        // A shell entry stored for an object that is not built is left unread.
        if (built(objects[i])) {
            auto shell = mesh_at(*archive, shell_entry(i));
            if (!shell) return std::unexpected(shell.error());
            meshes.shell = std::make_shared<const Mesh>(std::move(*shell));
        }
        project.meshes.push_back(std::move(meshes));
    }

    // The preview is optional: if it is absent or cannot be opened, the project loads without one.
    // Once opened, though, a failed read fails the whole load.
    if (const std::optional<std::uint64_t> index = archive->find(PREVIEW_ENTRY)) {
        if (auto entry = archive->open_entry(*index)) {
            auto bytes = read_small(*entry, archive->length());
            if (!bytes) return std::unexpected(bytes.error());
            project.preview = std::move(*bytes);
        }
    }
    return project;
}

}  // namespace

std::expected<Project, ProjectError> read_from(std::unique_ptr<core_base::stream::ReadSeek> source) {
    // The budget above bounds what a file can make us ask for; memory can still run
    // out below it, and that ends the read like any other failure.
    try {
        return read_archive(std::move(source));
    } catch (const std::bad_alloc&) {
        // By now the exception has unwound `read_archive`, so the partly read project has been
        // freed before this text is allocated.
        return std::unexpected(io("out of memory"));
    }
}

std::expected<Project, ProjectError> load(const std::filesystem::path& path) {
    if (has_nul(path)) return std::unexpected(nul_in_path());
    auto file = core_base::stream::FileReader::open(path);
    if (!file) return std::unexpected(io(std::move(file.error())));
    return read_from(std::make_unique<BufferedFile>(std::move(*file)));
}

// ---------------------------------------------------------------- saving

namespace {

// Everything a save refuses before touching the disk; the manifest's text when none.
std::expected<std::string, ProjectError> prepare(const Project& project, std::uint64_t limit) {
    const std::vector<ObjectState>& objects = project.manifest.objects;
    // Names the first mesh that is lacking: with 3 objects and 2 meshes that is
    // "models/2/source.mesh". More meshes than objects are let through.
    if (project.meshes.size() < objects.size()) {
        return std::unexpected(ProjectError::BadMesh{source_entry(project.meshes.size())});
    }
    for (std::size_t i = 0; i < project.meshes.size(); ++i) {
        const ModelMeshes& m = project.meshes[i];
        // The size loop below and `write_archive` dereference `source` for every mesh, those
        // beyond the last object included, so a null pointer has to stop here.
        if (!m.source) return std::unexpected(ProjectError::BadMesh{source_entry(i)});
        // Meshes may outnumber objects, so `i` is checked before it indexes `objects`.
        if (i < objects.size() && built(objects[i]) && !m.shell) {
            return std::unexpected(ProjectError::BadMesh{shell_entry(i)});
        }
    }
    auto text = write_manifest(project.manifest, core_base::json::Layout::Pretty);
    if (!text) return std::unexpected(text.error());
    // A blob's size is known before it is built; the writer would refuse it anyway.
    for (std::size_t i = 0; i < project.meshes.size(); ++i) {
        const ModelMeshes& m = project.meshes[i];
        // A blob of exactly `limit` bytes is refused too: with a limit of 100, 99 bytes pass and
        // 100 do not. The `ZipError` turns into a `ProjectError` on return.
        if (blob::size(*m.source) >= limit) return std::unexpected(core_format::zip::ZipError::entry_too_large(source_entry(i)));
        if (m.shell && blob::size(*m.shell) >= limit) {
            return std::unexpected(core_format::zip::ZipError::entry_too_large(shell_entry(i)));
        }
    }
    return text;
}

// Copies nothing, so the text must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The whole archive into `zip`, finished and flushed.
std::expected<void, ProjectError> write_archive(ZipWriter& zip, const Project& project, std::string_view manifest) {
    // Relies on `prepare` having passed: source pointers are dereferenced below without another
    // check.
    if (auto r = zip.deflated_entry(MANIFEST_ENTRY, bytes_of(manifest)); !r) return std::unexpected(r.error());
    if (project.preview) {
        if (auto r = zip.start_entry(PREVIEW_ENTRY); !r) return std::unexpected(r.error());
        if (auto r = zip.write(*project.preview); !r) return std::unexpected(r.error());
    }
    for (std::size_t i = 0; i < project.meshes.size(); ++i) {
        const ModelMeshes& m = project.meshes[i];
        // The blob is a temporary that is gone once the call has returned, so this loop holds one
        // blob at a time.
        if (auto r = zip.deflated_entry(source_entry(i), blob::write(*m.source)); !r) return std::unexpected(r.error());
        // Goes by the pointer and not by `built`, so a shell present on an object that is not
        // built is written as well.
        if (m.shell) {
            if (auto r = zip.deflated_entry(shell_entry(i), blob::write(*m.shell)); !r) {
                return std::unexpected(r.error());
            }
        }
    }
    // A zip's directory of entries stands at its end, so this follows the last entry. The flush
    // then brings out late write errors while the caller can still discard the output.
    auto out = zip.finish();
    if (!out) return std::unexpected(out.error());
    if (auto r = (*out)->flush(); !r) return std::unexpected(io(std::move(r.error())));
    return {};
}

}  // namespace

std::expected<void, ProjectError> save(const std::filesystem::path& path, const Project& project) {
    return save(path, project, SaveHooks{});
}

std::expected<void, ProjectError> save(const std::filesystem::path& path, const Project& project,
                                       const SaveHooks& hooks) {
    if (has_nul(path)) return std::unexpected(nul_in_path());
    // Kept ahead of `create`, so a project that is refused leaves no temporary output behind.
    auto manifest = prepare(project, hooks.limit);
    if (!manifest) return std::unexpected(manifest.error());

    auto out = core_pipeline::output::TempOutput::create(path, FILE_BUFFER_BYTES);
    if (!out) {
        // Takes the I/O cause out of the pipeline's error when it is a `Create`; for other cases
        // only the message is kept.
        const auto* create = out.error().get<core_pipeline::error::PipelineError::Create>();
        return std::unexpected(create != nullptr ? io(create->source) : io(out.error().message()));
    }
    std::unique_ptr<core_base::stream::WriteSeek> stream = out->borrow();
    // The hook takes over the stream and returns the one to write to, so a caller can put its own
    // stream in between.
    if (hooks.wrap) stream = hooks.wrap(std::move(stream));
    {
        // The enclosing block ends the writer's life before `commit`, so no writer is left on the
        // borrowed stream by then.
        ZipWriter zip(std::move(stream), hooks.limit);
        if (auto r = write_archive(zip, project, *manifest); !r) {
            // Called while the error is still at hand, and in place of `commit`: a failed write
            // never reaches the commit below.
            std::move(*out).discard();
            return std::unexpected(r.error());
        }
    }
    if (auto r = std::move(*out).commit(); !r) {
        const auto* failed = r.error().get<core_pipeline::error::PipelineError::Io>();
        return std::unexpected(failed != nullptr ? io(failed->source) : io(r.error().message()));
    }
    return {};
}

}  // namespace core_engine::project
