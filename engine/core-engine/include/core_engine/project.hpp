#pragma once
// The project manifest: the JSON document a project archive keeps as "project.json",
// with every project-wide setting and the state of every model (the geometry stays
// in the mesh blobs). `Manifest` is its root record; this header also brings in the
// records nested in it, the project error and the digest.
//
// Written forms: the pretty text of the saved file (two spaces per level) and the
// compact text the digest hashes (no whitespace). Both hold the twelve top-level
// keys in the order of the fields below, always all of them, and differ only in
// whitespace. Floats are written in their shortest form that reads back as the same
// f32; a manifest holding a float that is not finite is never written (JSON has no
// form for it and the file could not be opened again).
//
// Reading: the format number first (`Version`); format 5 is read from the text
// itself (a repeated key refused, the first faulty value in document order
// reported, messages ending " at line L column C"); format 4 is parsed into a
// document whose objects keep the last value of a repeated key with their keys
// sorted, converted (`by_ids`) and read from there (messages without position, of
// several faulty values the one under the key that sorts first). Keys of other names
// are skipped and dropped on the next save. Nothing here checks ids, plate indices
// or group numbers against anything.
//
// Pure functions of their arguments, on the caller's thread; safe on any number of
// threads at once.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core_base/json.hpp"
#include "core_base/record.hpp"
#include "core_engine/project_digest.hpp"
#include "core_engine/project_error.hpp"
#include "core_engine/project_object.hpp"
#include "core_engine/project_settings.hpp"

namespace core_engine::project {

// The root record of a project. Written as {"version", "printer", "resin",
// "slicing", "supports", "hollow", "drain", "cut", "array", "plates",
// "active_plate", "objects"}; `printer` and `resin` are written as null when none
// and may be absent when read, every other key is required. The array form takes
// the twelve values in that order.
struct Manifest {
    std::uint32_t version = CURRENT_FORMAT;  // 5 in every manifest built or read
    std::optional<std::string> printer;      // the printer profile's catalogue id
    std::optional<std::string> resin;        // the resin profile's catalogue id
    SlicingState slicing;
    SupportState supports;
    HollowState hollow;
    DrainState drain;
    CutState cut;
    Array array;
    std::vector<std::string> plates;  // plate names, in plate order
    std::uint32_t active_plate = 0;   // index into `plates` of the plate shown on opening, not checked
    std::vector<ObjectState> objects;  // every model, in scene order; object i owns the meshes "models/i/..."

    friend bool operator==(const Manifest&, const Manifest&) = default;
};

// The format number of a manifest text: the key `version` of the top-level object
// (every other key skipped, its value only checked to be well-formed JSON), or the
// one element of a top-level array.
struct Version {
    std::uint32_t version = 0;

    friend bool operator==(const Version&, const Version&) = default;
};

// Reads a manifest text: its format number, then a format-5 manifest from the text
// or a format-4 manifest through `by_ids`. The result always has `version` 5.
// Errors: `WrongVersion` for a format number other than 4 and 5; `BadManifest` with
// the reader's error for everything else (text that is not JSON, a missing,
// repeated or faulty key, a number beyond the f32 range in a float). Never a partial
// manifest.
[[nodiscard]] std::expected<Manifest, ProjectError> read_manifest(std::string_view text);

// Reads a format-4 manifest from its parsed document (`core_base::json::document`):
// in a top-level object, `printer` and `resin` that are objects with a member `id`
// become that member's value, any other value of theirs becomes null (absent keys
// stay absent), and `version` becomes 5; the document is then read as a format-5
// manifest without positions. A document that is not an object is read unconverted
// (and refused: an array of one element as "invalid length 1, expected struct
// Manifest with 12 elements"). Errors are `BadManifest`.
[[nodiscard]] std::expected<Manifest, ProjectError> by_ids(core_base::record::Value document);

// The first float of the manifest, in written order, that is not finite, named by
// its path from the top ("objects[2].transform.translation[1]"); none when every
// float is finite.
[[nodiscard]] std::optional<NotFinite> first_non_finite(const Manifest& manifest);

// Appends the manifest as one JSON object at the writer's position, or refuses it,
// writing nothing, when a float in it is not finite.
[[nodiscard]] std::expected<void, NotFinite> write(core_base::json::Writer& writer, const Manifest& manifest);

// The manifest's text in the given layout (nothing before the opening brace or after
// the closing one), or `BadManifest` over an error naming the first non-finite float
// by its path: "objects[2].transform.translation[1] is not a finite number". The
// text of any manifest returned reads back to an equal manifest.
[[nodiscard]] std::expected<std::string, ProjectError> write_manifest(const Manifest& manifest,
                                                                      core_base::json::Layout layout);

// The project digest: `digest_text` of the compact text, or of the empty text when
// the writer refuses the manifest. Equal manifests give equal digests in every run
// and on every machine. Never fails.
[[nodiscard]] std::uint64_t digest(const Manifest& manifest);

}  // namespace core_engine::project

// The readers, usable on either road (the syntax of the `Ctx` chooses the
// messages). Type errors name "struct Manifest" and "struct Version"; the array
// forms' length errors "struct Manifest with 12 elements" and "struct Version with
// 1 element". A manifest that reads always writes: a number beyond the f32 range
// anywhere in it is refused as "invalid type: floating point `...`, expected f32".
template <>
struct core_base::record::Read<core_engine::project::Version> {
    static Result<core_engine::project::Version> read(const Value& v, Ctx& ctx);
};
template <>
struct core_base::record::Read<core_engine::project::Manifest> {
    static Result<core_engine::project::Manifest> read(const Value& v, Ctx& ctx);
};

// The project file that holds a manifest with its meshes and picture.
#include "core_engine/project_archive.hpp"  // IWYU pragma: export
