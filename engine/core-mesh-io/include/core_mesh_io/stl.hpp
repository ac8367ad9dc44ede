#pragma once
// The loader of STL files, binary and text. Every facet becomes one face with three
// positions of its own; merging coincident corners is left to the import's welding.

#include "core_mesh_io/loader.hpp"

namespace core_mesh_io::stl {

class StlLoader final : public loader::MeshLoader {
public:
    // "stl".
    [[nodiscard]] std::span<const std::string_view> extensions() const override;

protected:
    // Facet i becomes face (3i, 3i + 1, 3i + 2) over its three corners, copied
    // exactly and in corner order; normals and attribute words are dropped. No
    // textures, no mapping. Every failure is `Malformed` with format "STL". The
    // neighbour function is never called. Binary records are decoded and text
    // blocks scanned in parallel on the caller's arena; the mesh and the error
    // never depend on the thread count. A long text file is held a window (32 MiB)
    // at a time; one that does not read cleanly window by window is read again
    // whole, so that its error is the one-pass reader's.
    //
    // The form: text when the first line is the word "solid" in any letter case,
    // alone or followed by a blank, a tab or a carriage return; binary otherwise. A
    // text start whose facets do not parse is still binary when the file holds the
    // records its count promises; a binary start too short for its count whose head
    // is text (a blank line before "solid", say) is read as text. Keywords are read
    // in any letter case, any white space separates tokens, numbers take every form
    // of std::from_chars and a leading "+", several solids make one model, and a text
    // that ends cleanly after a facet needs no final "endsolid" (logged at debug
    // level). A corner that is not a finite 32-bit number fails with its line (text)
    // or its facet (binary).
    //
    // A file that reads neither way is described in the form its bytes show:
    // "it reads as text STL but line 12 has "verteks" where "vertex" was expected",
    // "it is a binary STL whose header promises 1,204 triangles but holds 37"; a read
    // error of the source is passed on as it is.
    [[nodiscard]] std::expected<loaded::Loaded, error::MeshIoError> read_model(
        const std::filesystem::path& path, loader::ReadSeek& reader, const loader::Neighbour& neighbour,
        std::optional<loader::Extent>& measured) const override;
};

// The facets of a whole text-form STL `text`, read as `StlLoader::read` reads a text
// file but cut into blocks of about `block_bytes` (0: one block) at line starts, so
// that tests can place the cuts; the result never depends on the cuts. The error is
// the reason text of the `Malformed` that `read` would give. Runs on the caller's arena.
[[nodiscard]] std::expected<core_geometry::mesh::Mesh, std::string> read_text_in_blocks(std::string_view text,
                                                                                      std::size_t block_bytes);

// An STL source read as `StlLoader::read` reads it, but with text held in windows of
// `window_bytes` (texts longer than two windows) and scanned in blocks of about
// `block_bytes` (at least 1), so that tests can place the windows' cuts too; the
// result never depends on them. The error is the reason text of the `Malformed` that
// `read` would give. Runs on the caller's arena.
[[nodiscard]] std::expected<core_geometry::mesh::Mesh, std::string> read_in_windows(loader::ReadSeek& source,
                                                                                  std::size_t window_bytes,
                                                                                  std::size_t block_bytes);

}  // namespace core_mesh_io::stl
