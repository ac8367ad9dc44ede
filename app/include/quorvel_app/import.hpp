#pragma once
// Model import: turning a handed mesh file (STL, OBJ with its material and textures,
// 3MF) into a model standing on the shown plate, and the document's bookkeeping of
// the imports that run in the background.
//
// `prepare` is the whole pipeline (read, weld, drop duplicate faces, orient outward,
// carry the texture mapping along, diagnose, place, index); it runs on an import
// job's thread, one thread per file. `Imports` lives on the UI thread: `open` starts
// a job, `poll` (once per frame) takes what the jobs reported and inserts finished
// models into the scene in the order the jobs were started.
//
// Placement: the model's box is centred on the plate in X and Y and its lowest point
// rests on the plate (Z = 0); no rotation, scale 1. A model with open edges or other
// defects is imported as it is, with the counts in its summary.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core_base/error.hpp"
#include "core_geometry/mesh.hpp"
#include "core_geometry/transform.hpp"
#include "core_mesh_io/error.hpp"
#include "quorvel_app/files.hpp"
#include "quorvel_app/job/import.hpp"
#include "quorvel_app/platform/dialogs.hpp"
#include "quorvel_app/scene.hpp"
#include "quorvel_app/status.hpp"

namespace quorvel_app::import {

// The plate a model is placed on: the chosen printer's plate width (X) and depth (Y)
// in mm. The application state converts its plate record into it.
struct PlateSize {
    float width_mm = 0.0F;
    float depth_mm = 0.0F;

    friend bool operator==(const PlateSize&, const PlateSize&) = default;
};

// Why a file could not be imported.
//
//   NoExtension {name}         "{name} has no file extension"
//   Load        {name, cause}  "cannot load {name}" over the loader's error (also when
//                              no loader takes the extension)
//   NoVertices  {name}         "{name} has no vertices"
class ImportError final : public core_base::error::Error {
public:
    struct NoExtension {
        std::string name;
    };
    struct Load {
        std::string name;
        core_mesh_io::error::MeshIoError cause;
    };
    struct NoVertices {
        std::string name;
    };

    using Variant = std::variant<NoExtension, Load, NoVertices>;

    // Implicit, so that any variant converts where an error is expected.
    ImportError(NoExtension v) : variant_(std::move(v)) {}  // NOLINT
    ImportError(Load v) : variant_(std::move(v)) {}         // NOLINT
    ImportError(NoVertices v) : variant_(std::move(v)) {}   // NOLINT

    [[nodiscard]] const Variant& variant() const { return variant_; }
    template <class V>
    [[nodiscard]] const V* get() const {
        return std::get_if<V>(&variant_);
    }

    [[nodiscard]] std::string message() const override;
    // `NoExtension { name: "cube" }`, `Load { name: "a.ply", cause: ... }`.
    [[nodiscard]] std::string debug() const override;
    // The loader's error of `Load`; nothing otherwise.
    [[nodiscard]] const core_base::error::Error* source() const override;

private:
    Variant variant_;
};

// The name a handed file is shown under: the last component of its path (or
// in-memory name) with invalid UTF-8 replaced, extension kept; the whole path as text
// when it ends in no ordinary component.
[[nodiscard]] std::string display_name(const files::Handed& handed);

// Reads, cleans, places and indexes one handed file; runs on an import job's thread
// (the kernel's parallel steps run in the calling thread's oneTBB arena).
//
// The loader is chosen by the extension of the file name, without regard to case.
// A path is loaded from disk with its companion files (an OBJ's material and
// textures) read from beside it; bytes are read under their handed name, companions
// coming from the files handed along (`Handed::beside`, by last path component, case
// kept). The mesh is welded (tolerance 0.00001), rid of duplicate faces and turned
// outward; a texture mapping follows the faces through those steps (entries of
// dropped faces removed, those of turned faces turned). A texture that cannot be
// decoded is no failure: one warning is logged ("quorvel_app::import") and the model
// comes without a mapping. `stage` is called with `Reading`, `Repairing` and
// `Indexing`, in that order, on the calling thread.
//
// Fails with `NoExtension` ("cube", ".stl", ".."), with `Load` when no loader takes the
// extension or the loader fails, and with `NoVertices` when nothing is left.
[[nodiscard]] std::expected<scene::Imported, ImportError> prepare(
    const files::Handed& handed, PlateSize plate, const std::function<void(job::import::ImportStage)>& stage);

// The translation that centres a box spanning [min_x, max_x] x [min_y, max_y] on the
// plate and sets its lowest point `min_z` on it: (width / 2 - (min_x + max_x) / 2,
// depth / 2 - (min_y + max_y) / 2, -min_z).
[[nodiscard]] core_geometry::math::Vec3 centring(PlateSize plate, core_geometry::math::Vec3 min,
                                                 core_geometry::math::Vec3 max);

// A file imported from disk whose models still wait to be noted in the recent list.
struct ToNote {
    std::filesystem::path path;
    std::vector<std::pair<core_geometry::mesh::SharedMesh, core_geometry::transform::Transform>> models;
};

// One import that ended this frame.
struct Finished {
    // The handed path, or the name of handed bytes.
    std::filesystem::path name;
    // The handed file was a path on disk.
    bool from_path = false;
    job::import::ImportOutcome outcome;
    // The plate the model was placed on.
    PlateSize plate{};
};

// The failure text of a job whose thread ended without an outcome.
inline constexpr std::string_view STOPPED = "the import thread stopped without finishing";

// The document's imports. UI thread only; nothing of it is saved.
struct Imports {
    // The running import jobs, in start order.
    std::vector<job::import::ImportJob> jobs;
    // Files imported from a path whose model was inserted, with the mesh and its
    // placement; the frame loop notes them in the recent list at the start of the next
    // frame and empties the list. Bytes (test prints) never enter it.
    std::vector<ToNote> opened;
    // Handed to every job started from now on (see `job::import::Reached`); empty in
    // the program. Tests hold jobs at a stage with it.
    job::import::Reached reached;

    // Starts the import of one handed file on a thread of its own: the status line
    // becomes "Opening {}" (the handed path or in-memory name) and the job joins
    // `jobs` at stage `Reading`. Failures arrive later through `poll`.
    void open(files::Handed handed, PlateSize plate, status::Status& status);

    // Asks for one file with the "Mesh" filter (stl, obj, 3mf) and opens the chosen
    // path. A cancel does nothing; a dialog that cannot be shown (zenity missing), or
    // no dialogs at all (`dialogs` null), leaves its failure on the status line.
    void open_dialog(platform::dialogs::FileDialogs* dialogs, PlateSize plate, status::Status& status);

    // Once per frame, never waiting: takes every job's reports in `jobs` order (a
    // stage replaces the job's stage; an outcome or a lost thread ends the job), then
    // applies the ended ones in start order: a failure goes on the status line as
    // failed; a model is inserted on the shown plate as the only selection, noted in
    // `opened` when it came from a path, and the status line says "Opened {}". Each
    // result overwrites the status line, so the last one shows. When nothing ended but
    // jobs run, the status line shows the first job's label, or "{}, and {} more" with
    // the count of the others. True when a model was inserted (the caller then frames
    // the view). A model placed on another plate than `shown` (the printer changed
    // while it was being read) is moved to stand centred on `shown`, as a change of
    // printer moves the models already there, so that where it lands does not depend
    // on which came first.
    bool poll(scene::Scene& scene, status::Status& status, std::optional<PlateSize> shown = std::nullopt);
};

// The step `poll` takes for one running job while it filters the job list: takes
// every ready report without waiting; a stage replaces the job's stage; the outcome
// appends an entry to `finished` and answers false (drop the job); nothing ready
// answers true (keep it); a sender gone without an outcome appends an entry failing
// with `STOPPED` and answers false.
[[nodiscard]] bool poll_job(std::vector<Finished>& finished, job::import::ImportJob& job);

}  // namespace quorvel_app::import
