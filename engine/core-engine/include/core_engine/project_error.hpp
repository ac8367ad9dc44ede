#pragma once
// The one error of project files: reading or writing a project archive, reading a
// manifest and decoding a mesh blob all return their result or a `ProjectError`.
//
//   Io           {IoError}       "cannot read the project file"
//   NotAProject  {text}          "this is not an Quorvel project: " + text
//   WrongVersion {found}         "this project is of format " + found + ", and this build
//                                 reads 5: open the models it was built from and build the
//                                 plate again"
//   BadManifest  {ReadError}     "the project's manifest is damaged"
//   BadMesh      {name}          "the model " + name + " in the project is missing or damaged"
//
// Messages are fixed texts. `Io` says "read" for writing too; neither it nor
// `BadManifest` repeats its wrapped error's text (the I/O error, the reader's or
// writer's error), which follows as the next link of the chain (its source), so a
// report names the cause once. The programs put their own context in front ("cannot
// open the project x.quorvel").

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "core_base/error.hpp"
#include "core_base/record.hpp"
#include "core_format/zip.hpp"

namespace core_engine::project {

// The manifest format this build writes and reads directly; 4 is still read by
// conversion, every other number is `WrongVersion`.
inline constexpr std::uint32_t CURRENT_FORMAT = 5;

class ProjectError final : public core_base::error::Error {
public:
    // The file or its stream failed, on reading or writing.
    struct Io {
        core_base::error::IoError source;
    };
    // The file is not a project archive (or the archive writer refused an entry);
    // `text` says why.
    struct NotAProject {
        std::string text;
    };
    // The manifest carries a format number other than 4 and CURRENT_FORMAT.
    struct WrongVersion {
        std::uint32_t found = 0;
    };
    // The manifest does not read (its reader's error, with line and column on the text
    // road), or a manifest cannot be written so that it reads back (the writer's error,
    // naming the key by its path).
    struct BadManifest {
        core_base::record::ReadError source;
    };
    // A model's mesh entry (`name`, the archive entry name) is missing or does not decode.
    struct BadMesh {
        std::string name;
    };

    using Variant = std::variant<Io, NotAProject, WrongVersion, BadManifest, BadMesh>;

    // Implicit, so that any variant converts where an error is expected.
    ProjectError(Io v) : variant_(std::move(v)) {}            // NOLINT
    ProjectError(NotAProject v) : variant_(std::move(v)) {}   // NOLINT
    ProjectError(WrongVersion v) : variant_(v) {}             // NOLINT
    ProjectError(BadManifest v) : variant_(std::move(v)) {}   // NOLINT
    ProjectError(BadMesh v) : variant_(std::move(v)) {}       // NOLINT

    // An error of the ZIP archive writer (or reader): a failed stream becomes `Io` with
    // the stream's IoError; every other kind becomes `NotAProject` with the archive
    // error's message, and the archive error itself is dropped. Implicit, so that an
    // archive failure returns as `std::unexpected(zip_error)` where a ProjectError is
    // expected.
    ProjectError(const core_format::zip::ZipError& e);  // NOLINT

    [[nodiscard]] const Variant& variant() const { return variant_; }
    // The variant V when this error holds it, else nullptr.
    template <class V>
    [[nodiscard]] const V* get() const {
        return std::get_if<V>(&variant_);
    }

    // The messages of the table above.
    [[nodiscard]] std::string message() const override;
    // `Io(Os { code: 2, message: "..." })`, `NotAProject("no project.json inside")`,
    // `WrongVersion { found: 6 }`, `BadManifest(ReadError { ... })`,
    // `BadMesh { name: "models/0/source.mesh" }`.
    [[nodiscard]] std::string debug() const override;
    // The I/O error for `Io`, the reader's or writer's error for `BadManifest`; nothing
    // for the other variants.
    [[nodiscard]] const core_base::error::Error* source() const override;

private:
    Variant variant_;
};

}  // namespace core_engine::project
