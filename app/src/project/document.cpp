/*
 * Turns the live document into a project file and back, and keeps unsaved work from being dropped
 * unasked. Saving captures the scene and settings as a manifest plus meshes; opening reads such a
 * project and rebuilds the scene from it. The manifest's digest is stored after each save, open
 * and clear, and comparing it with a fresh one tells whether anything changed. Opening, starting
 * anew or closing with changes only leaves a pending request in the document; guard_close, called
 * again and again, asks the question and carries out the answer.
 */
#include "quorvel_app/project/document.hpp"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <system_error>
#include <utility>

#include <imgui.h>
#include <imgui_internal.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "core_base/error.hpp"
#include "core_base/stream.hpp"
#include "core_base/text.hpp"
#include "core_engine/project/restore.hpp"
#include "core_geometry/bvh.hpp"
#include "core_geometry/validate.hpp"
#include "core_supports/model.hpp"
#include "quorvel_app/panels/modal.hpp"
#include "quorvel_app/panels/viewport_panel.hpp"
#include "quorvel_app/recent/picture.hpp"
#include "quorvel_app/state/errands.hpp"
#include "quorvel_app/state/state.hpp"
#include "quorvel_app/supports.hpp"
#include "quorvel_app/tool_settings.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/theme.hpp"
#include "quorvel_app/ui/widgets/button.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"

namespace quorvel_app::project {
namespace {

namespace cep = core_engine::project;
namespace fs = std::filesystem;
using Parts = ::quorvel_app::state::Parts;
using core_base::error::Context;
using status::Status;

// The one filter of the project dialogs.
const platform::dialogs::Filter& project_filter() {
    // Static because callers keep a reference to it: open_dialog passes a span over this one
    // object.
    static const platform::dialogs::Filter filter{"Quorvel project", {"quorvel"}};
    return filter;
}
constexpr std::string_view EXTENSION = "quorvel";
constexpr std::string_view NO_DIALOGS = "cannot show the file dialog: no file dialogs are available";

// The question's look: the sentence, the space under it and the gap between buttons.
constexpr float SENTENCE_SIZE = 14;
constexpr float SENTENCE_GAP = 8;
constexpr float BUTTON_GAP = 8;
constexpr float MARGIN = 20;

// An error known only by its text (the picture encoder's).
class TextError final : public core_base::error::Error {
public:
    explicit TextError(std::string text) : text_(std::move(text)) {}
    [[nodiscard]] std::string message() const override { return text_; }
    [[nodiscard]] std::string debug() const override {
        return core_base::error::debug_tuple("Picture", core_base::text::debug_quoted(text_));
    }

private:
    std::string text_;
};

std::string shown(const fs::path& path) { return core_base::text::path_text(path); }

// A file on disk is loaded by its path, anything else through its reader. A reader that fails is
// wrapped as an Io error, so the caller has one error type to handle.
std::expected<cep::Project, cep::ProjectError> read(const files::Handed& file) {
    if (const auto* on_disk = file.get<files::Handed::Path>()) return cep::load(on_disk->path);
    auto reader = file.reader();
    if (!reader) return std::unexpected(cep::ProjectError::Io{std::move(reader.error())});
    return cep::read_from(std::move(*reader));
}

cep::Summary summary_of(const scene::ImportSummary& summary) {
    return cep::Summary{.vertices_merged = summary.vertices_merged,
                        .faces_removed = summary.faces_removed,
                        .orientation = summary.orientation,
                        .diagnostics = summary.diagnostics};
}

scene::ImportSummary summary_of(const cep::Summary& summary) {
    scene::ImportSummary out;
    out.diagnostics = summary.diagnostics;
    out.vertices_merged = summary.vertices_merged;
    out.faces_removed = summary.faces_removed;
    out.orientation = summary.orientation;
    return out;
}

// Describes a built shell without its mesh, which captured stores next to the source mesh. An
// object that is not hollowed gives nothing.
std::optional<cep::BuiltCavity> built_of(const core_volume::model::ModelHollow& hollow) {
    if (!hollow.built) return std::nullopt;
    const core_volume::model::Shell& shell = *hollow.built;
    cep::BuiltCavity built{
        .wall = cep::Cavity{.thickness_mm = shell.params.thickness_mm,
                            .mode = shell.params.mode,
                            .precision = shell.params.precision,
                            .infill = shell.params.infill},
        .cavity_faces = cep::FaceRange{.start = shell.cavity_faces.first, .end = shell.cavity_faces.second},
        .cavity_mm3 = shell.cavity_mm3,
        .voxel_mm = shell.voxel_mm,
        .coarsened = shell.coarsened,
        .stretched = std::nullopt,
    };
    cep::set_shape(built, shell.unturned);
    return built;
}

// Copies one scene object into its stored form; restore_objects is the way back. A setting left
// out here is neither saved nor noticed by is_dirty, so a new one has to be added in both places.
cep::ObjectState object_of(const scene::SceneObject& model) {
    cep::ObjectState object;
    object.name = model.name;
    object.plate = model.plate;
    object.transform = model.transform;
    object.visible = model.visible;
    object.summary = summary_of(model.summary);
    const auto& supports = model.supports;
    object.supports = cep::ObjectSupportState{.points = supports.points,
                                              .painted = supports.painted,
                                              .blocked = supports.blocked,
                                              .frozen = supports.frozen,
                                              .grown = core_supports::model::grown(supports, model.transform),
                                              .raft_lift_mm = supports.raft_lift_mm};
    const auto& hollow = model.hollow;
    object.hollow = cep::ObjectHollowState{
        .blockers = hollow.blockers, .drains = hollow.drains, .channels = hollow.channels, .built = built_of(hollow)};
    object.own_hollow = model.own.hollow;
    object.own_drain = model.own.drain;
    for (const auto& [group, profile] : model.own.supports) {
        object.own_supports.push_back(cep::OwnSupportState{.group = group, .profile = profile});
    }
    object.own_raft = model.own.raft;
    return object;
}

// The manifest alone, for the digest (no meshes gathered).
cep::Manifest manifest_of(const Parts& parts) {
    cep::Manifest m;
    m.version = cep::CURRENT_FORMAT;
    const slicing::Slicing& s = parts.machine.slicing;
    // The id is stored only when a profile is set as well. Without it the field stays empty, and
    // opening the project then leaves the user's printer alone.
    if (s.printer_id && s.printer) m.printer = *s.printer_id;
    if (!s.resin_id.empty()) m.resin = s.resin_id;
    const auto options = tool_settings::ToolSettings::of(parts.tools, s);
    m.slicing = options.slicing;
    m.supports = options.supports;
    m.hollow = options.hollow;
    m.drain = options.drain;
    m.cut = options.cut;
    m.array = options.array;
    const scene::Scene& scene = parts.doc.scene;
    m.plates = scene.plates;
    m.active_plate = scene.current;
    m.objects.reserve(scene.objects.size());
    // Objects keep the scene's order, which captured repeats for the meshes; the two lists belong
    // together by index alone.
    for (const auto& model : scene.objects) m.objects.push_back(object_of(model));
    return m;
}

// The hierarchy and centre of mass of one source mesh.
struct Derived {
    scene::SharedBvh bvh;
    scene::Vec3 centre{0.0F, 0.0F, 0.0F};
};

// Inserts the project's models into `scene`: the hierarchies are built on the worker
// pool (one task per mesh pair) while this thread waits, then every object is
// inserted in order with its own settings, supports and hollowing.
void restore_objects(scene::Scene& scene, const cep::Project& project, const supports::SupportTool& tool,
                     unsigned parallelism) {
    const auto& meshes = project.meshes;
    std::vector<Derived> derived(meshes.size());
    // The arena needs at least one thread, so a parallelism of 0 counts as 1. execute returns only
    // when the loop is done, so the results can be read right after it.
    tbb::task_arena arena(static_cast<int>(std::max(parallelism, 1U)));
    arena.execute([&] {
        tbb::parallel_for(std::size_t{0}, meshes.size(), [&](std::size_t i) {
            const auto& mesh = meshes[i].source;
            // Without a source mesh the entry keeps its null hierarchy and a centre at the origin.
            // Each task writes only its own entry, so no lock is needed.
            if (!mesh) return;
            derived[i].bvh = std::make_shared<const core_geometry::bvh::Bvh>(core_geometry::bvh::Bvh::build(*mesh));
            derived[i].centre = core_geometry::validate::center_of_mass(*mesh).value_or(scene::Vec3{0.0F, 0.0F, 0.0F});
        });
    });

    const auto table = tool.table();
    const auto& objects = project.manifest.objects;
    // Objects and meshes are paired by index and the shortest list decides: three objects with two
    // meshes insert two.
    const std::size_t count = std::min({objects.size(), meshes.size(), derived.size()});
    for (std::size_t i = 0; i < count; ++i) {
        const cep::ObjectState& object = objects[i];
        scene::Imported imported;
        imported.name = object.name;
        imported.mesh = meshes[i].source;
        imported.bvh = derived[i].bvh;
        imported.placement = object.transform;
        imported.summary = summary_of(object.summary);
        imported.centre = derived[i].centre;
        const scene::ObjectId id = scene.insert(std::move(imported));
        // insert takes only the name, geometry, placement and summary. Everything else is set on
        // the stored object, which is looked up by its new id.
        scene::SceneObject& model = *scene.find(id);
        model.plate = object.plate;
        model.visible = object.visible;

        model.own.hollow = object.own_hollow;
        model.own.drain = object.own_drain;
        model.own.raft = object.own_raft;
        auto own = object.own_supports;
        // The stable sort keeps entries of one group in file order, so the last one wins in the
        // map: groups 2, 1, 2 leave group 1 and the second entry of 2.
        std::stable_sort(own.begin(), own.end(), [](const cep::OwnSupportState& a, const cep::OwnSupportState& b) {
            return a.group < b.group;
        });
        for (auto& entry : own) model.own.supports.insert_or_assign(entry.group, std::move(entry.profile));

        // Has to follow the object's own settings above, because with_own reads them from the
        // model to adapt the shared table. The supports are then restored with the resulting
        // profiles.
        const auto profiles = supports::with_own(table, model, tool.raft);
        model.supports = cep::restore::supports_of(object.supports, model.mesh, model.bvh, object.transform, profiles);
        model.hollow = cep::restore::hollow_of(object.hollow, meshes[i]);
    }
}

// "the printer a-1 and the resin b-2 it names are not among yours, so yours stay".
std::optional<std::string> note_of(const state::NotHere& missing) {
    std::vector<std::string> items;
    if (missing.printer) items.push_back(fmt::format("the {} {}", "printer", *missing.printer));
    if (missing.resin) items.push_back(fmt::format("the {} {}", "resin", *missing.resin));
    if (items.empty()) return std::nullopt;
    const bool one = items.size() == 1;
    const std::string joined = one ? items[0] : items[0] + " and " + items[1];
    // The wording follows the count. With only the resin missing it reads "the resin b-2 it names
    // is not among yours, so yours stays".
    return fmt::format("{} it names {} not among yours, so yours stay{}", joined, one ? "is" : "are",
                       one ? "s" : "");
}

// What the user is leaving to do, as the question's buttons name it: "close", "start
// a new project" or "open {file name}".
std::string doing(const Leaving& leaving) {
    switch (leaving.kind) {
    case Leaving::Kind::Close: return "close";
    case Leaving::Kind::NewProject: return "start a new project";
    case Leaving::Kind::Open: break;
    }
    // Only Open gets here. A request without a file gives an empty name, so the optional is not
    // dereferenced while empty.
    const fs::path name = leaving.file ? leaving.file->name().filename() : fs::path();
    return fmt::format("open {}", shown(name));
}

std::string save_label(const Leaving& leaving) { return "Save and " + doing(leaving); }

std::string discard_label(const Leaving& leaving) {
    std::string what = doing(leaving);
    // Turns "close" into "Close without saving" by ASCII arithmetic, so each text from doing has
    // to begin with a letter from a to z.
    what[0] = static_cast<char>(what[0] - 'a' + 'A');
    return what + " without saving";
}

// Carries out what the user was leaving to do, once the document may go.
void leave(Parts& parts, const app::Environment& env, Leaving leaving, app::GuardAnswer& answer) {
    switch (leaving.kind) {
    case Leaving::Kind::Close:
        // Once this is set, guard_close returns at its first check and does not ask again.
        parts.doc.may_close = true;
        answer.close = true;
        break;
    case Leaving::Kind::NewProject: clear(parts); break;
    case Leaving::Kind::Open:
        // open_now and not open: the question has been answered, and open would find the plate
        // still changed after a discard and ask once more.
        if (leaving.file) open_now(parts, env, std::move(*leaving.file));
        break;
    }
}

enum class Choice : std::uint8_t { None, Save, Discard, Keep };

// The question as the kit's modal, without a title; what the user clicked this frame.
// Escape and a click beside the sheet are ignored: the question stays until answered.
Choice ask(const Leaving& leaving) {
    namespace button = ui::widgets::button;
    Choice choice = Choice::None;
    (void)panels::modal::show(panels::modal::Sheet{.id = "##unsaved_changes", .margin = MARGIN}, [&] {
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(BUTTON_GAP, 0));
        ui::widgets::layout::line(QUESTION, SENTENCE_SIZE, ui::theme::palette.text);
        ImGui::Dummy(ImVec2(0, SENTENCE_GAP));
        if (button::inline_button("", save_label(leaving), true).clicked) choice = Choice::Save;
        ImGui::SameLine(0, BUTTON_GAP);
        if (button::inline_button("", discard_label(leaving)).clicked) choice = Choice::Discard;
        ImGui::SameLine(0, BUTTON_GAP);
        if (button::inline_button("", "Keep working").clicked) choice = Choice::Keep;
        ImGui::PopStyleVar();
    });
    return choice;
}

// ImGui widgets may only be submitted between the start and end of a frame, and the question also
// needs the kit. Outside of that the callers skip drawing, and the request stays pending.
bool in_toolkit_frame() {
    const ImGuiContext* toolkit = ImGui::GetCurrentContext();
    return toolkit != nullptr && toolkit->WithinFrameScope && ui::Kit::find() != nullptr;
}

}  // namespace

// Gives the name the project extension, replacing another one: "a.stl" becomes "a.quorvel",
// "plate" becomes "plate.quorvel" and "v1.2" becomes "v1.quorvel". The comparison ignores case, so
// "a.QUORVEL" comes back as chosen.
fs::path with_extension(const fs::path& chosen) {
    const std::string name = chosen.filename().string();
    std::string stem = name;
    const std::size_t dot = name.rfind('.');
    // A leading dot starts no extension (".quorvel" is a name), nor do "." and "..".
    if (dot != std::string::npos && dot != 0 && name != "..") {
        if (core_base::text::ascii_lower(std::string_view(name).substr(dot + 1)) == EXTENSION) return chosen;
        stem = name.substr(0, dot);
    }
    fs::path out = chosen;
    out.replace_filename(stem + "." + std::string(EXTENSION));
    return out;
}

// Gathers all that a project file holds. There is one mesh entry for each object, hidden ones
// included, in the order of the manifest's objects, and its shell is null when the object is not
// hollowed.
cep::Project captured(const Parts& parts) {
    cep::Project project;
    project.manifest = manifest_of(parts);
    project.meshes.reserve(parts.doc.scene.objects.size());
    for (const auto& model : parts.doc.scene.objects) {
        project.meshes.push_back(cep::ModelMeshes{
            .source = model.mesh, .shell = model.hollow.built ? model.hollow.built->mesh : nullptr});
    }
    return project;
}

std::uint64_t captured_digest(const Parts& parts) { return cep::digest(manifest_of(parts)); }

// A document with no stored digest counts as changed. The manifest is built anew for each call, so
// the cost grows with the number of objects, and a plate brought back to its saved state counts as
// unchanged again.
bool is_dirty(const Parts& parts) {
    return !parts.doc.saved_digest || *parts.doc.saved_digest != captured_digest(parts);
}

// An unchanged plate is replaced at once. Otherwise the file is kept in the pending request until
// guard_close has the user's answer.
void open(Parts& parts, const app::Environment& env, files::Handed file) {
    if (!is_dirty(parts)) {
        open_now(parts, env, std::move(file));
        return;
    }
    // A question already on screen is answered first; the file is not kept waiting,
    // and the status line says so.
    if (parts.doc.leaving) {
        parts.machine.status = Status::Message{
            fmt::format("{} was not opened: answer the question about this plate's changes first", shown(file.name()))};
        return;
    }
    parts.doc.leaving = Leaving::open(std::move(file));
}

namespace {

// Declared ahead so that open_now can put its handler for running out of memory round the whole of
// the work.
void open_read(Parts& parts, const app::Environment& env, files::Handed file);

}  // namespace

void open_now(Parts& parts, const app::Environment& env, files::Handed file) {
    // Taken before the file is moved away, as the handler below still needs the name.
    const fs::path path = file.name();
    try {
        open_read(parts, env, std::move(file));
    } catch (const std::bad_alloc&) {
        // Running out of memory part way leaves no half-restored plate behind, and no
        // path that a save would overwrite with it.
        clear(parts);
        // Must come after clear, which sets a status of its own and would replace this one.
        parts.machine.status =
            Status::Failed{fmt::format("cannot open the project {}: out of memory", shown(path))};
    }
}

namespace {

void open_read(Parts& parts, const app::Environment& env, files::Handed file) {
    const fs::path path = file.name();
    auto& status = parts.machine.status;
    // The whole project is read before any state changes, so a file that cannot be read leaves the
    // current plate, path and history as they were.
    auto read_project = read(file);
    if (!read_project) {
        status = Status::failed(Context(fmt::format("cannot open the project {}", shown(path)),
                                        std::move(read_project.error())));
        return;
    }
    cep::Project project = std::move(*read_project);
    const cep::Manifest& manifest = project.manifest;
    status = Status::Message{fmt::format("Opened {}", shown(path))};

    // Printer and resin: the slicing state only; the plate and the network keep what
    // the last printer change set.
    slicing::Slicing& slicing = parts.machine.slicing;
    state::NotHere missing;
    bool printer_applied = false;
    if (manifest.printer) {
        if (auto entry = slicing.catalogue.printer(*manifest.printer)) {
            // Copied out of the catalogue, since set_printer takes the profile by move and the
            // catalogue's entry has to stay whole.
            auto printer = entry->get().value;
            slicing.set_printer(std::move(printer), *manifest.printer);
            printer_applied = true;
        } else {
            missing.printer = *manifest.printer;
        }
    }
    if (manifest.resin) {
        if (auto entry = slicing.catalogue.resin(*manifest.resin)) {
            auto resin = entry->get().value;
            slicing.resin_id = *manifest.resin;
            slicing.set_material(std::move(resin));
        } else {
            missing.resin = *manifest.resin;
        }
    }

    // Tool options: the project's, but the slicing options only with its printer, and
    // never the relief options (projects do not keep them).
    auto options = tool_settings::ToolSettings::of(parts.tools, slicing);
    options.supports = manifest.supports;
    options.hollow = manifest.hollow;
    options.drain = manifest.drain;
    options.cut = manifest.cut;
    options.array = manifest.array;
    if (printer_applied) options.slicing = manifest.slicing;
    std::move(options).apply(parts.tools, slicing);

    // The plates as adding them one by one leaves them: the last one current until
    // the stored plate is shown (an index past the end shows none).
    scene::Scene fresh;
    // Without this check, size() - 1 would wrap round to the largest index for a project that
    // stores no plates.
    if (!manifest.plates.empty()) {
        fresh.plates = manifest.plates;
        fresh.current = static_cast<std::uint32_t>(fresh.plates.size() - 1);
    }
    scene::Scene& scene = parts.doc.scene;
    scene.replace_with(std::move(fresh));
    // Comes after the tool options, because the support table it uses is made from them, and after
    // replace_with, because the objects are inserted into the new scene.
    restore_objects(scene, project, parts.tools.supports, env.parallelism);

    scene.selection.clear();
    scene.anchor.reset();
    if (manifest.active_plate < scene.plates.size()) {
        scene.show_plate(manifest.active_plate);
        // Every object on the shown plate starts out selected. With an active plate past the end
        // the selection stays empty.
        for (const auto& model : scene.objects) {
            if (scene.on_plate(model)) scene.selection.push_back(model.id);
        }
    }

    if (const auto note = note_of(missing)) {
        status = Status::Message{fmt::format("Opened {}; {}", shown(path), *note)};
    }
    // Needs the restored scene: when the project holds no picture, remember draws one from the
    // objects now in it.
    remember(parts, env, path, std::move(project.preview));
    parts.doc.project_path = path;
    // Taken from the live state and not from the file's manifest. The two can differ, for instance
    // when the printer was not found and the user's stayed, and the file's digest would then mark
    // the plate as changed at once.
    parts.doc.saved_digest = captured_digest(parts);
    // Earlier undo steps belong to the scene that was just replaced.
    parts.doc.history = undo::History{};
    panels::viewport_panel::frame_view(scene, parts.doc.plate, parts.view);
}

}  // namespace

void open_dialog(Parts& parts, const app::Environment& env) {
    if (!env.dialogs) {
        parts.machine.status = Status::Failed{std::string(NO_DIALOGS)};
        return;
    }
    auto answer = env.dialogs->open_file("", std::span(&project_filter(), 1));
    if (!answer) {
        parts.machine.status = Status::failed(answer.error());
        return;
    }
    // An empty answer means the dialog was cancelled, which leaves the status line as it was.
    if (!*answer) return;
    open(parts, env, files::Handed::path(std::move(**answer)));
}

// Returns true only when the project was written. Cancelling, declining to replace a file and
// failing all give false, and guard_close relies on that to stay with the document.
bool save_dialog(Parts& parts, const app::Environment& env) {
    if (!env.dialogs) {
        parts.machine.status = Status::Failed{std::string(NO_DIALOGS)};
        return false;
    }
    auto answer = env.dialogs->save_file("", project_filter(), fmt::format("plate.{}", EXTENSION));
    if (!answer) {
        parts.machine.status = Status::failed(answer.error());
        return false;
    }
    if (!*answer) return false;
    const fs::path& chosen = **answer;
    const fs::path target = with_extension(chosen);
    // The dialog asked about the name as chosen; a name the extension changed may
    // point at another file, which is replaced only when the user says so.
    std::error_code ignored;
    // Choosing "a.stl" leads to "a.quorvel", which the system dialog did not ask about.
    // symlink_status looks at the name itself, so a link whose target is gone also counts as
    // existing.
    if (target != chosen && fs::exists(fs::symlink_status(target, ignored))) {
        auto yes = env.dialogs->ask(fmt::format("{} already exists. Replace it?", shown(target.filename())));
        if (!yes) {
            parts.machine.status = Status::failed(yes.error());
            return false;
        }
        if (!*yes) return false;
    }
    return write(parts, env, target);
}

bool save_open(Parts& parts, const app::Environment& env) {
    if (parts.doc.project_path) {
        // A copy, because write_with assigns to project_path and its path argument should not
        // refer to the field being changed.
        const fs::path path = *parts.doc.project_path;
        return write(parts, env, path);
    }
    return save_dialog(parts, env);
}

// Saves with the usual picture encoder. write_with takes the drawing as a parameter, so another
// one can be passed in.
bool write(Parts& parts, const app::Environment& env, const fs::path& path) {
    return write_with(parts, env, path, [](std::span<const recent::picture::Model> models) {
        return recent::picture::encoded(models, recent::picture::BACKGROUND, recent::picture::MODEL);
    });
}

bool write_with(Parts& parts, const app::Environment& env, const fs::path& path, const Drawing& draw) {
    cep::Project project = captured(parts);
    // The digest belongs to the captured manifest that gets written. It is stored only after the
    // save has succeeded.
    const std::uint64_t digest = cep::digest(project.manifest);
    const std::string context = fmt::format("cannot write the project {}", shown(path));

    // Starts out as success. A picture that cannot be drawn turns it into an error, and the file
    // is then not written at all; a plate with no models skips the picture and is still saved.
    std::expected<void, Context> outcome;
    const auto models = recent::picture::of_plate(parts.doc.scene);
    if (!models.empty()) {
        auto png = draw(models);
        if (png) {
            project.preview = std::move(*png);
        } else {
            outcome = std::unexpected(
                Context(context, Context("cannot draw the project's picture", TextError(std::move(png.error())))));
        }
    }
    if (outcome) {
        auto saved = cep::save(path, project);
        if (!saved) outcome = std::unexpected(Context(context, std::move(saved.error())));
    }
    // Reports either outcome on the status line. On failure the path, digest and recent list stay
    // untouched, so the plate still counts as changed.
    if (!parts.machine.status.report(fmt::format("Saved {}", shown(path)), std::move(outcome))) return false;

    remember(parts, env, path, std::move(project.preview));
    parts.doc.project_path = path;
    parts.doc.saved_digest = digest;
    return true;
}

// Empties the scene, history and path but leaves the printer, resin and tool options. The digest
// is taken after the scene is emptied, so the new plate counts as unchanged.
void clear(Parts& parts) {
    parts.doc.scene.replace_with(scene::Scene{});
    parts.doc.history = undo::History{};
    parts.doc.project_path.reset();
    parts.doc.saved_digest = captured_digest(parts);
    parts.machine.status = Status::Message{"New project"};
}

void new_project(Parts& parts) {
    // A question on screen waits for its answer; it is never replaced by another.
    if (parts.doc.leaving) return;
    if (!is_dirty(parts)) {
        clear(parts);
        return;
    }
    parts.doc.leaving = Leaving::new_project();
}

// Puts the path in the recent list with the current time. A picture passed in is kept as it is;
// without one it is drawn from the scene, so the scene must already hold the project's objects.
void remember(Parts& parts, const app::Environment& env, const fs::path& path,
              std::optional<std::vector<std::uint8_t>> picture) {
    recent::Recent& list = parts.machine.recent;
    list.note(path, ::quorvel_app::state::errands::unix_seconds(env.wall()));
    if (picture) {
        recent::picture::keep_png(list, path, env.profile_dir, std::move(*picture));
    } else {
        recent::picture::keep(list, path, env.profile_dir, recent::picture::of_plate(parts.doc.scene));
    }
}

// Called repeatedly, it handles a close request first, then a save chosen earlier, then the
// question on screen. The answer says whether to cancel a close under way or to close now, and a
// default one asks for neither.
app::GuardAnswer guard_close(Parts& parts, const app::Environment& env, const app::ErrandFacts& facts) {
    app::GuardAnswer answer;
    ::quorvel_app::state::Doc& doc = parts.doc;
    if (doc.may_close) return answer;

    if (facts.close_requested) {
        if (doc.leaving) {
            // The question on screen stays as it is.
            answer.cancel_close = true;
        } else if (doc.save_then || is_dirty(parts)) {
            // A save that was chosen but has not yet run holds the close back too, just as unsaved
            // changes do.
            answer.cancel_close = true;
            doc.leaving = Leaving::close();
        } else {
            doc.may_close = true;
            answer.close = true;
            return answer;
        }
    }

    // The request is taken out before saving, so a save that fails or is cancelled is not tried
    // again at the next call.
    if (auto then = std::exchange(doc.save_then, std::nullopt)) {
        const bool saved = save_open(parts, env);
        // A failed or cancelled save ends the attempt: no close, no clear, no question.
        if (saved) leave(parts, env, std::move(*then), answer);
        return answer;
    }

    // Outside a frame nothing can be drawn, so the request waits for a later call.
    if (!doc.leaving || !in_toolkit_frame()) return answer;
    switch (ask(*doc.leaving)) {
    case Choice::None: break;
    case Choice::Save:
        // The save is only noted here and runs in the next call, ahead of any question. The
        // repaint asks for that next frame at once, so the save need not wait for more input.
        doc.save_then = std::exchange(doc.leaving, std::nullopt);
        ui::Kit::current().repaint_after(0);
        break;
    case Choice::Discard: {
        Leaving leaving = std::move(*doc.leaving);
        // Moving from the optional leaves it engaged, so it is reset by hand. This comes before
        // leave, so that the answered question is no longer pending while the action runs.
        doc.leaving.reset();
        leave(parts, env, std::move(leaving), answer);
        break;
    }
    case Choice::Keep:
        doc.leaving.reset();
        // The restart into an installed update was what asked to close: it is off.
        parts.machine.updates.relaunch.reset();
        parts.machine.updates.restart_requested = false;
        break;
    }
    return answer;
}

// Draws the pending question without acting on it: the click is dropped, and only guard_close
// carries out an answer.
void show_question(Parts& parts) {
    if (parts.doc.leaving && in_toolkit_frame()) (void)ask(*parts.doc.leaving);
}

}  // namespace quorvel_app::project
