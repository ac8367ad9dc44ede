// Model import: the pipeline from a handed file to a placed model, and the
// document's bookkeeping of the running import jobs.

#include "quorvel_app/import.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core_base/log.hpp"
#include "core_base/text.hpp"
#include "core_geometry/chain.hpp"
#include "core_geometry/orient.hpp"
#include "core_geometry/uv.hpp"
#include "core_geometry/weld.hpp"
#include "core_mesh_io/loader.hpp"

namespace quorvel_app::import {

namespace {

using core_geometry::math::Vec3;
using job::import::ImportStage;

// Welding merges vertices closer than this (in the file's units).
constexpr float WELD_TOLERANCE = 0.00001F;

// Merges lambdas into one visitor for `std::visit`. A variant alternative that no lambda accepts
// fails to compile, so a new error kind cannot be forgotten below.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

std::string quoted(const std::string& name) { return core_base::text::debug_quoted(name); }

// The extension of the last component of `whole`: after its last dot, none when the
// component has no dot, when its only dot is its first character, or when there is
// no ordinary last component ("..", "/").
std::optional<std::string_view> raw_extension(std::string_view whole) {
    const auto last = files::last_component(whole);
    if (!last) return std::nullopt;
    return files::extension(*last);
}

// The texture mapping of the cleaned mesh, or none when a texture cannot be decoded
// (logged once).
scene::SharedMapped carry_mapping(const core_mesh_io::loaded::Loaded& loaded, const core_geometry::uv::UvMap& uv,
                                  const std::vector<std::uint32_t>& welded_away,
                                  const std::vector<std::uint32_t>& duplicates,
                                  const std::vector<core_geometry::mesh::Triangle>& before_orienting,
                                  const core_geometry::mesh::Mesh& oriented, const std::string& name) {
    // Names and height maps are pushed together, so the same index in both means the same texture.
    auto mapped = std::make_shared<scene::Mapped>();
    for (const auto& texture : loaded.textures) {
        auto height = texture.decode();
        if (!height) {
            core_base::log::logger("quorvel_app::import")
                ->warn("the texture cannot be read model={} texture={} error={}", quoted(name),
                       quoted(texture.name), quoted(core_base::error::chain(height.error())));
            // One undecodable texture drops the mapping as a whole; the import itself goes on with
            // a null mapping.
            return nullptr;
        }
        mapped->textures.push_back(texture.name);
        mapped->heights.push_back(std::make_shared<const core_geometry::uv::Heightmap>(std::move(*height)));
    }
    std::vector<std::uint32_t> flipped;
    const std::size_t common = std::min(before_orienting.size(), oriented.triangles.size());
    for (std::size_t f = 0; f < common; ++f) {
        // Orienting changes the order of a triangle's vertices but not its place in the list, so a
        // difference at index f means face f was turned.
        if (before_orienting[f] != oriented.triangles[f]) flipped.push_back(static_cast<std::uint32_t>(f));
    }
    // The order matters, because each list counts faces as they stood at its own step: the weld's
    // in the loaded mesh, the duplicates in the welded one, the flips in the final one. If the
    // weld drops face 2, the former face 3 is face 2 for the next list.
    mapped->uv = uv.without(welded_away).without(duplicates).flipping(flipped);
    return mapped;
}

}  // namespace

// ---- ImportError.

std::string ImportError::message() const {
    // The cause of a failed load is left out of this text; callers reach it through `source`.
    return std::visit(Overloaded{
                          [](const NoExtension& e) { return e.name + " has no file extension"; },
                          [](const Load& e) { return "cannot load " + e.name; },
                          [](const NoVertices& e) { return e.name + " has no vertices"; },
                      },
                      variant_);
}

std::string ImportError::debug() const {
    using core_base::error::DebugStruct;
    return std::visit(Overloaded{
                          [](const NoExtension& e) {
                              return DebugStruct("NoExtension").field("name", quoted(e.name)).finish();
                          },
                          [](const Load& e) {
                              return DebugStruct("Load").field("name", quoted(e.name)).field("cause", e.cause).finish();
                          },
                          [](const NoVertices& e) {
                              return DebugStruct("NoVertices").field("name", quoted(e.name)).finish();
                          },
                      },
                      variant_);
}

const core_base::error::Error* ImportError::source() const {
    // The pointer refers into this object, so it must not outlive the error.
    if (const auto* load = std::get_if<Load>(&variant_)) return &load->cause;
    return nullptr;
}

// ---- The pipeline.

std::string display_name(const files::Handed& handed) {
    // This text is for display only: invalid UTF-8 is replaced, which is why `prepare` takes the
    // extension from the raw name instead. A name without an ordinary last component is shown in
    // full.
    const std::string whole = handed.name().native();
    const auto last = files::last_component(whole);
    return core_base::text::lossy_utf8(last ? *last : std::string_view(whole));
}

// Returns the shift that puts the box's middle over the plate's middle and its lowest point at z
// 0. On a plate 100 wide, a model from x 10 to 30 moves by 50 - 20 = 30 and then spans 40 to 60; a
// lowest z of -2 gives a shift of 2. `max.z` is not read.
Vec3 centring(PlateSize plate, Vec3 min, Vec3 max) {
    const float x = plate.width_mm / 2.0F - (min.x + max.x) / 2.0F;
    const float y = plate.depth_mm / 2.0F - (min.y + max.y) / 2.0F;
    return Vec3{x, y, -min.z};
}

// Runs the import from name to placed model and reports each stage as it begins; an empty `stage`
// is allowed. Failures come back as ImportError and nothing here touches the scene, which is left
// to `Imports::poll`.
std::expected<scene::Imported, ImportError> prepare(const files::Handed& handed, PlateSize plate,
                                                    const std::function<void(ImportStage)>& stage) {
    const auto report = [&](ImportStage s) {
        if (stage) stage(s);
    };

    // Name and extension.
    std::string name = display_name(handed);
    const std::string whole = handed.name().native();
    const auto extension = raw_extension(whole);
    if (!extension || !core_base::text::is_utf8(*extension)) return std::unexpected(ImportError::NoExtension{name});

    // The loader is chosen before any reading, so an unsupported extension fails without a stage
    // being reported.
    auto loader = core_mesh_io::loader::loader_for_extension(*extension);
    if (!loader) return std::unexpected(ImportError::Load{name, std::move(loader.error())});

    // Read.
    report(ImportStage::Reading);
    auto loaded = [&]() -> std::expected<core_mesh_io::loaded::Loaded, core_mesh_io::error::MeshIoError> {
        // A file on disk is loaded by its path. Bytes held in memory go through a reader, and
        // `beside` lets the loader ask for companion files by name; it refers to `handed`, which
        // outlives the call.
        if (const auto* path = handed.get<files::Handed::Path>()) return (*loader)->load(path->path);
        const auto& bytes = std::get<files::Handed::Bytes>(handed.form());
        auto reader = handed.reader();
        if (!reader) {
            return std::unexpected(core_mesh_io::error::MeshIoError::io(bytes.name, std::move(reader.error())));
        }
        const core_mesh_io::loader::Neighbour beside = [&handed](std::string_view asked) {
            return handed.beside(asked);
        };
        return (*loader)->read(bytes.name, **reader, beside);
    }();
    if (!loaded) return std::unexpected(ImportError::Load{name, std::move(loaded.error())});

    // Clean up.
    report(ImportStage::Repairing);
    // Welding must come first: the check works on the faces and vertices that remain after
    // merging, and `carry_mapping` relies on that order.
    core_geometry::weld::Welded welded = core_geometry::weld::weld(loaded->mesh, WELD_TOLERANCE);
    core_geometry::mesh::Mesh mesh = std::move(welded.mesh);
    loaded->mesh = core_geometry::mesh::Mesh{};  // the loader's copy is no longer needed
    std::vector<core_geometry::mesh::Triangle> before_orienting;
    // The check changes `mesh` in place. The triangles from before orienting are requested only
    // when there is a mapping, as nothing else needs them.
    core_geometry::chain::Checked checked =
        core_geometry::chain::check(mesh, loaded->mapping ? &before_orienting : nullptr);
    const std::vector<std::uint32_t> duplicates = std::move(checked.duplicates);
    const core_geometry::orient::Orientation orientation = checked.orientation;

    scene::SharedMapped mapped;
    if (loaded->mapping) {
        // Needs `mesh` in its final face order and must run before the mesh is moved into the
        // shared pointer below.
        mapped = carry_mapping(*loaded, *loaded->mapping, welded.dropped_faces, duplicates, before_orienting, mesh,
                               name);
    }

    scene::ImportSummary summary{
        .diagnostics = checked.diagnostics,
        .vertices_merged = static_cast<std::uint64_t>(welded.merged_vertices),
        .faces_removed = static_cast<std::uint64_t>(welded.dropped_faces.size()) +
                         static_cast<std::uint64_t>(duplicates.size()),
        .orientation = orientation,
    };
    // An empty mesh has to be turned away here, since the bounds start from the first vertex.
    if (mesh.positions.empty()) return std::unexpected(ImportError::NoVertices{name});

    // `max.z` keeps the first vertex's value because `centring` has no use for it.
    Vec3 min = mesh.positions.front();
    Vec3 max = min;
    for (const Vec3& p : mesh.positions) {
        min.x = std::min(min.x, p.x);
        min.y = std::min(min.y, p.y);
        min.z = std::min(min.z, p.z);
        max.x = std::max(max.x, p.x);
        max.y = std::max(max.y, p.y);
    }

    // Place and index.
    report(ImportStage::Indexing);
    core_geometry::transform::Transform placement;
    // The model is centred by its placement alone; the vertices keep the file's coordinates.
    placement.translation = centring(plate, min, max);
    scene::Imported imported = scene::Imported::make(
        std::move(name), std::make_shared<const core_geometry::mesh::Mesh>(std::move(mesh)), placement, summary);
    imported.mapped = std::move(mapped);
    return imported;
}

// ---- The bookkeeping.

bool poll_job(std::vector<Finished>& finished, job::import::ImportJob& job) {
    // Takes in what the job has sent and returns true while it still runs. On false, exactly one
    // entry was added to `finished`, so the caller can drop the job.
    const auto ended = [&](job::import::ImportOutcome outcome) {
        // The plate is the one the job was started with, which lets `poll` correct the placement
        // if another is shown by now.
        finished.push_back(Finished{.name = job.handed.name(),
                                    .from_path = job.handed.get<files::Handed::Path>() != nullptr,
                                    .outcome = std::move(outcome),
                                    .plate = PlateSize{.width_mm = job.plate_mm[0], .depth_mm = job.plate_mm[1]}});
    };
    for (;;) {
        auto report = job.receiver.try_receive();
        if (!report) {
            // An empty channel only means nothing new has come. Any other error means that no
            // outcome will follow, so the job is ended as a failure and does not stay in the list
            // for good.
            if (report.error() == job::Missing::Empty) return true;
            ended(std::unexpected(std::string(STOPPED)));
            return false;
        }
        if (auto* stage = std::get_if<ImportStage>(&*report)) {
            // Waiting stage reports are read in one go, so only the latest remains visible.
            job.stage = *stage;
            continue;
        }
        ended(std::move(std::get<job::import::ImportOutcome>(*report)));
        return false;
    }
}

void Imports::open(files::Handed handed, PlateSize plate, status::Status& status) {
    // The status text is built before `handed` is moved into the job.
    status = status::Status::Message{"Opening " + core_base::text::path_text(handed.name())};
    jobs.push_back(job::import::start(std::move(handed), plate, reached));
}

void Imports::open_dialog(platform::dialogs::FileDialogs* dialogs, PlateSize plate, status::Status& status) {
    if (dialogs == nullptr) {
        status = status::Status::Failed{"cannot show the file dialog: no file dialogs are available"};
        return;
    }
    // When `pick` returns nothing, no job starts and the status stays as `pick` left it.
    if (auto handed = files::pick(*dialogs, status, files::wanted::Mesh{})) open(std::move(*handed), plate, status);
}

// Collects the jobs that have ended, inserts their models and returns true if at least one was
// added. If several end in the same call, the last one decides the status.
bool Imports::poll(scene::Scene& scene, status::Status& status, std::optional<PlateSize> shown) {
    std::vector<Finished> finished;
    // The predicate also does the polling: it reads the job's channel and fills `finished` before
    // the job is erased.
    std::erase_if(jobs, [&](job::import::ImportJob& job) { return !poll_job(finished, job); });

    bool inserted = false;
    for (auto& entry : finished) {
        if (!entry.outcome) {
            status = status::Status::Failed{std::move(entry.outcome.error())};
            continue;
        }
        scene::Imported& model = *entry.outcome;
        if (shown && *shown != entry.plate) {
            // The model was centred on the plate known at the start, so half the size difference
            // moves it to the new centre: from 100 to 140 wide is 20 more in x.
            model.placement.translation.x += (shown->width_mm - entry.plate.width_mm) / 2.0F;
            model.placement.translation.y += (shown->depth_mm - entry.plate.depth_mm) / 2.0F;
        }
        // Has to precede the insert, which moves `model` away, and to follow the shift, so that
        // the noted placement is the final one. Only files opened by path are noted.
        if (entry.from_path) opened.push_back(ToNote{.path = entry.name, .models = {{model.mesh, model.placement}}});
        scene.insert(std::move(model));
        status = status::Status::Message{"Opened " + core_base::text::path_text(entry.name)};
        inserted = true;
    }

    // Progress is shown only when no job ended in this call, so it does not overwrite a fresh
    // result. Three running jobs give the first one's label and ", and 2 more".
    if (finished.empty() && !jobs.empty()) {
        std::string label = jobs.front().label();
        if (jobs.size() > 1) label += ", and " + std::to_string(jobs.size() - 1) + " more";
        status = status::Status::Message{std::move(label)};
    }
    return inserted;
}

}  // namespace quorvel_app::import
