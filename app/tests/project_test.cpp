// The document as a project file: opening with the printer, resin and tool options a
// project names, the note about profiles the catalogue lacks, saving with its picture
// and the recent list, the save dialog's extension rule and its question, and the
// zenity question itself.

#include "quorvel_app/project/document.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <expected>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core_engine/project.hpp"
#include "core_engine/project/blob.hpp"
#include "quorvel_app/recent/picture.hpp"
#include "quorvel_app/tool_settings.hpp"
#include "support/model_files.hpp"
#include "support/packages.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace cep = core_engine::project;
namespace fs = std::filesystem;
namespace project = quorvel_app::project;
namespace st = quorvel_app::state;
namespace dialogs = quorvel_app::platform::dialogs;
namespace picture = quorvel_app::recent::picture;
using quorvel_app::status::Status;
using quorvel_app::tool_settings::ToolSettings;

// The fixture's wall clock stands at this second, so the time stamp of a recent file can be
// compared exactly.
constexpr std::int64_t NOW_S = 1'700'000'000;

// Reads in binary mode, so no byte is changed. A file that cannot be opened gives an empty string,
// not an error.
std::string bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces what the file held before. The stream closes when the function returns, so the text is
// on hand for the next reader.
void put(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Puts "failed: " before an error, so one string tells an error from a message with the same
// words. Any other status, such as idle, gives an empty string.
std::string status_text(const Status& status) {
    if (const auto* m = status.get<Status::Message>()) return m->text;
    if (const auto* f = status.get<Status::Failed>()) return "failed: " + f->text;
    return "";
}

// A temporary folder removed with everything in it.
using Folder = quorvel_app::testing::TempFolder;

// Calls the project functions directly, without frames. The tests change the document, write or
// open files in the temporary folder and read the outcome from the status line, the document and
// the recent list. File dialogs are scripted: each one takes an answer prepared beforehand, and
// without one it counts as cancelled.
class ProjectDoc : public ::testing::Test {
protected:
    ProjectDoc() {
        profile = folder.path() / "quorvel" / "profiles";
        ::setenv("QUORVEL_PROFILE_DIR", profile.c_str(), 1);
        // The same folder as in the environment variable, so code that reads either of them stays
        // inside the test's folder.
        env.profile_dir = profile;
        env.wall = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(NOW_S)); };
        env.parallelism = 3;
        env.dialogs = scripted;
        machine.slicing = quorvel_app::slicing::Slicing::empty();
        // Taken once the slicing state is in place, so the document starts out clean and open()
        // does not stop to ask.
        doc.saved_digest = project::captured_digest(parts());
    }
    ~ProjectDoc() override {
        // The picture worker may still write into the folder.
        (void)picture::drain(std::chrono::minutes(1));
        ::unsetenv("QUORVEL_PROFILE_DIR");
    }

    st::Parts& parts() { return here; }

    // Two catalogue printers' ids (the catalogue holds a hundred).
    [[nodiscard]] std::string printer_id(std::size_t nth) const {
        // Ids come in the map's sorted order, so 0 and 1 give two different printers on every run.
        // nth must be below the number of printers, because the iterator is not checked against
        // the end.
        auto it = machine.slicing.catalogue.printers.begin();
        std::advance(it, static_cast<std::ptrdiff_t>(nth));
        return it->first;
    }

    // Adds a box from x to x + 10, standing on the plate. insert() places a model on the current
    // plate, so that is set first, and it stays set afterwards.
    quorvel_app::scene::ObjectId add_box(std::uint32_t plate, float x) {
        auto& scene = doc.scene;
        scene.current = plate;
        auto mesh = std::make_shared<const core_geometry::mesh::Mesh>(
            quorvel_app::testing::box_mesh({x, 10, 0}, {x + 10, 20, 10}));
        return scene.insert(quorvel_app::scene::Imported::make("box.stl", mesh, {}, {}));
    }

    // Writes a project of one box with `manifest`'s settings.
    fs::path saved_project(cep::Manifest manifest, const std::string& name = "x.quorvel") {
        // Plates and objects of the given manifest are replaced, so a test that needs others has
        // to change the file afterwards. The manifest's one object goes with the one mesh listed
        // below.
        manifest.plates = {"Plate 1"};
        cep::ObjectState box;
        box.name = "box.stl";
        manifest.objects = {box};
        cep::Project p{.manifest = std::move(manifest),
                       .meshes = {{.source = std::make_shared<const core_geometry::mesh::Mesh>(
                                       quorvel_app::testing::box_mesh({0, 0, 0}, {10, 10, 10})),
                                   .shell = nullptr}},
                       .preview = std::nullopt};
        const fs::path path = folder.path() / name;
        // EXPECT and not ASSERT, because an ASSERT returns without a value and cannot stand in a
        // function that returns a path.
        EXPECT_TRUE(cep::save(path, p).has_value());
        return path;
    }

    // Declared first and so destroyed last, after everything that might refer to files in it.
    Folder folder;
    fs::path profile;
    std::shared_ptr<dialogs::ScriptedDialogs> scripted = std::make_shared<dialogs::ScriptedDialogs>();
    quorvel_app::app::Environment env;
    bool layers = false;
    quorvel_app::workspace::Tool tool = quorvel_app::workspace::Tool::Select;
    st::Doc doc;
    st::View view;
    st::Tools tools;
    st::Machine machine;
    // Refers to the members above, so it has to be declared after them.
    st::Parts here{layers, tool, doc, view, tools, machine};
};

// A project's own tool records, each unlike the live defaults.
cep::Manifest distinct_manifest() {
    cep::Manifest m;
    m.slicing.blur_px = 2;
    m.slicing.remove_islands = true;
    m.supports.brush_radius_mm = 7.5F;
    m.hollow.thickness_mm = 2.75F;
    m.drain.diameter_mm = 4.5F;
    m.cut.height_mm = 42.0F;
    m.array.columns = 5;
    return m;
}

TEST_F(ProjectDoc, MissingProfilesKeepYoursAndAreNamedInTheNote) {
    machine.slicing.set_printer(machine.slicing.catalogue.printer(printer_id(0))->get().value, printer_id(0));
    // Choosing a printer changes the document's digest, so it is captured again. Otherwise open()
    // would ask about unsaved changes in place of opening.
    doc.saved_digest = project::captured_digest(parts());
    // A snapshot of the options before any project is opened, against which each case below is
    // compared.
    const auto live = ToolSettings::of(tools, machine.slicing);
    const auto resin_before = machine.slicing.resin_id;

    struct Case {
        std::optional<std::string> printer;
        std::optional<std::string> resin;
        std::string note;
    };
    // The catalogue has neither a-1 nor b-2. The cases cover the wording: one missing profile
    // takes "is" and "stays", two take "are" and "stay", and a project that names none gets no
    // note.
    const std::vector<Case> cases = {
        {"a-1", std::nullopt, "; the printer a-1 it names is not among yours, so yours stays"},
        {"a-1", "b-2", "; the printer a-1 and the resin b-2 it names are not among yours, so yours stay"},
        {std::nullopt, "b-2", "; the resin b-2 it names is not among yours, so yours stays"},
        {std::nullopt, std::nullopt, ""},
    };
    // Each case opens over the document the case before it left, which works because every opening
    // leaves the document clean.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        auto m = distinct_manifest();
        m.printer = c.printer;
        m.resin = c.resin;
        const fs::path path = saved_project(m);
        project::open(parts(), env, quorvel_app::files::Handed::path(path));

        EXPECT_EQ(status_text(machine.status), "Opened " + path.string() + c.note);
        // An unknown id must not replace the printer in use, nor clear it.
        EXPECT_EQ(machine.slicing.printer_id, printer_id(0));
        EXPECT_EQ(machine.slicing.resin_id, resin_before);
        const auto now = ToolSettings::of(tools, machine.slicing);
        // Without the project's printer the live slicing options stay, format included.
        EXPECT_EQ(now.slicing, live.slicing);
        EXPECT_EQ(now.slicing.format, live.slicing.format);
        // The other tools do not depend on the printer, so here the project's values are taken
        // over although its printer is missing.
        EXPECT_EQ(now.supports.brush_radius_mm, 7.5F);
        EXPECT_EQ(now.hollow.thickness_mm, 2.75F);
        EXPECT_EQ(now.drain.diameter_mm, 4.5F);
        EXPECT_EQ(now.cut.height_mm, 42.0F);
        EXPECT_EQ(now.array.columns, 5U);
        // The manifest says nothing of its own about the relief, and the live one comes through
        // unchanged.
        EXPECT_EQ(now.relief, live.relief);
        EXPECT_FALSE(project::is_dirty(parts()));
        EXPECT_EQ(doc.project_path, path);
        ASSERT_FALSE(machine.recent.files.empty());
        EXPECT_EQ(machine.recent.files.front().path, path);
        // The time comes from env.wall, not from the system's clock.
        EXPECT_EQ(machine.recent.files.front().opened_at_s, static_cast<std::uint64_t>(NOW_S));
    }
}

TEST_F(ProjectDoc, ItsPrinterChangesTheSlicingStateButNotThePlateNorTheNetwork) {
    machine.slicing.set_printer(machine.slicing.catalogue.printer(printer_id(0))->get().value, printer_id(0));
    doc.saved_digest = project::captured_digest(parts());
    // Set after the digest was captured, yet open() below goes ahead without a question: the
    // plate's name and size do not count as unsaved changes.
    doc.plate = st::Plate{.name = "Mine", .volume_mm = {120.0F, 70.0F, 150.0F}};
    printer_profiles::printer::NetworkMachine bound;
    bound.address = "10.0.0.9";
    // Stands for a printer already bound, whose address has to survive the opening.
    machine.network.machines = {bound};
    const auto plate_before = doc.plate;
    const auto revision = machine.slicing.revision;

    auto m = distinct_manifest();
    m.printer = printer_id(1);
    const fs::path path = saved_project(m);
    project::open(parts(), env, quorvel_app::files::Handed::path(path));

    EXPECT_EQ(status_text(machine.status), "Opened " + path.string());
    EXPECT_EQ(machine.slicing.printer_id, printer_id(1));
    // The higher revision marks the slicing state as changed; by how much it grows is left open.
    EXPECT_GT(machine.slicing.revision, revision);
    // The project's printer is in the catalogue this time, so its slicing options are taken over
    // too: blur_px is 2, as distinct_manifest() sets it.
    EXPECT_EQ(ToolSettings::of(tools, machine.slicing).slicing.blur_px, 2);
    // Opening switches the printer for slicing alone. Making a printer current everywhere, plate
    // and network included, is the task of apply_printer.
    EXPECT_EQ(doc.plate.name, plate_before.name);
    EXPECT_EQ(doc.plate.volume_mm, plate_before.volume_mm);
    ASSERT_EQ(machine.network.machines.size(), 1U);
    EXPECT_EQ(machine.network.machines[0].address, "10.0.0.9");
    EXPECT_FALSE(project::is_dirty(parts()));
}

TEST_F(ProjectDoc, PlatesModelsAndTheActivePlateComeBack) {
    doc.scene.plates = {"Left", "Middle", "Right"};
    // One box on the first plate, two on the second and one on the third, inserted in plate order,
    // so the objects come back at indices 0 to 3 as a, b, c and d.
    const auto a = add_box(0, 10);
    const auto b = add_box(1, 40);
    const auto c = add_box(1, 70);
    const auto d = add_box(2, 100);
    doc.scene.find(c)->visible = false;
    // An option of this one object, apart from the drain tool's settings, so the file has to carry
    // it with the object.
    doc.scene.find(d)->own.drain = printer_profiles::settings::DrainState{.diameter_mm = 1.5F, .depth_mm = 3.0F, .taper = 1.0F};
    doc.scene.show_plate(1);
    // Kept for the comparison at the end. It is taken after the last change and before clear()
    // empties the document.
    const auto before = project::captured(parts());
    const fs::path path = folder.path() / "plates.quorvel";
    ASSERT_TRUE(project::write(parts(), env, path));
    EXPECT_FALSE(project::is_dirty(parts()));

    // Empties the document first, so that whatever is found after the opening must come from the
    // file.
    project::clear(parts());
    EXPECT_EQ(status_text(machine.status), "New project");
    EXPECT_EQ(doc.scene.plates.size(), 1U);
    EXPECT_FALSE(doc.project_path);
    EXPECT_FALSE(project::is_dirty(parts()));

    // Opened from bytes in memory, named by the file name.
    const std::string file = bytes_of(path);
    // The file's characters are copied into unsigned bytes, and the shared pointer keeps them
    // alive for as long as the handed file needs them.
    auto shared = std::make_shared<const std::vector<std::uint8_t>>(file.begin(), file.end());
    project::open(parts(), env,
                  quorvel_app::files::Handed::Bytes{.name = "plates.quorvel", .bytes = shared, .siblings = {}});
    EXPECT_EQ(status_text(machine.status), "Opened plates.quorvel");
    const auto& scene = doc.scene;
    EXPECT_EQ(scene.plates, (std::vector<std::string>{"Left", "Middle", "Right"}));
    EXPECT_EQ(scene.current, 1U);
    ASSERT_EQ(scene.objects.size(), 4U);
    std::vector<std::uint32_t> on;
    for (const auto& o : scene.objects) on.push_back(o.plate);
    EXPECT_EQ(on, (std::vector<std::uint32_t>{0, 1, 1, 2}));
    // Index 2 is c, the box hidden before saving.
    EXPECT_FALSE(scene.objects[2].visible);
    ASSERT_TRUE(scene.objects[3].own.drain);
    EXPECT_EQ(scene.objects[3].own.drain->diameter_mm, 1.5F);
    // Ids stay unique across the replacement: the counter kept growing.
    EXPECT_GT(scene.objects[0].id, std::max({a, b, c, d}));
    // The models on the shown plate are selected on opening, the hidden one among them.
    EXPECT_EQ(scene.selection,
              (std::vector<quorvel_app::scene::ObjectId>{scene.objects[1].id, scene.objects[2].id}));
    EXPECT_FALSE(scene.anchor);
    // The search tree and the centre are not just left empty after loading: box a runs from x 10
    // to 20, so its centre is at 15.
    ASSERT_TRUE(scene.objects[0].bvh);
    EXPECT_NEAR(scene.objects[0].centre.x, 15.0F, 1e-4F);
    // The same manifest as saved, so the document is clean.
    EXPECT_EQ(project::captured(parts()).manifest, before.manifest);
    EXPECT_FALSE(project::is_dirty(parts()));
    // Bytes in memory come with a name but no folder, so the project path is that bare name.
    EXPECT_EQ(doc.project_path, fs::path("plates.quorvel"));
}

TEST_F(ProjectDoc, APictureIsSavedOnlyForAPlateWithModels) {
    const fs::path empty = folder.path() / "empty.quorvel";
    ASSERT_TRUE(project::write(parts(), env, empty));
    EXPECT_EQ(status_text(machine.status), "Saved " + empty.string());
    auto read = cep::load(empty);
    ASSERT_TRUE(read.has_value());
    // With no model there is nothing to draw. The file is still complete, it enters the recent
    // list, and the preview is simply absent.
    EXPECT_FALSE(read->preview);
    ASSERT_EQ(machine.recent.files.size(), 1U);
    EXPECT_EQ(machine.recent.files[0].path, empty);

    add_box(0, 10);
    EXPECT_TRUE(project::is_dirty(parts()));
    const fs::path full = folder.path() / "full.quorvel";
    ASSERT_TRUE(project::write(parts(), env, full));
    EXPECT_FALSE(project::is_dirty(parts()));
    read = cep::load(full);
    ASSERT_TRUE(read.has_value());
    ASSERT_TRUE(read->preview);
    // The next check reads eight bytes from the start, so there must be at least that many.
    ASSERT_GT(read->preview->size(), 8U);
    // The eight bytes every PNG file begins with.
    EXPECT_EQ(std::string(read->preview->begin(), read->preview->begin() + 8), "\x89PNG\r\n\x1a\n");
    // The recent picture is the very PNG the project holds.
    ASSERT_TRUE(picture::drain(std::chrono::minutes(1)));
    // The picture is written by a worker, so its folder is looked at only once the worker has been
    // waited for.
    const auto pictures = picture::folder_of(profile);
    ASSERT_TRUE(pictures);
    const std::string kept = bytes_of(picture::picture_path(*pictures, full));
    EXPECT_EQ(kept, std::string(read->preview->begin(), read->preview->end()));
    EXPECT_EQ(machine.recent.files[0].path, full);
    EXPECT_EQ(doc.project_path, full);
}

TEST_F(ProjectDoc, AFailedWriteChangesNothing) {
    // A first write that succeeds gives the document a path, a digest and a recent entry, so the
    // test can see that a later failure leaves all three alone.
    const fs::path first = folder.path() / "first.quorvel";
    ASSERT_TRUE(project::write(parts(), env, first));
    // Copies, because the originals are the very state that must not change.
    const auto recent = machine.recent;
    const auto digest = doc.saved_digest;
    add_box(0, 10);

    // The parent folder does not exist, so the file cannot be created.
    const fs::path nowhere = folder.path() / "missing" / "x.quorvel";
    EXPECT_FALSE(project::write(parts(), env, nowhere));
    const std::string text = status_text(machine.status);
    // rfind with position 0 tests whether the text starts with the prefix. What follows it is the
    // system's own reason and is not compared.
    EXPECT_EQ(text.rfind("failed: cannot write the project " + nowhere.string() + ": cannot read the project file", 0),
              0U)
        << text;
    EXPECT_EQ(doc.project_path, first);
    EXPECT_EQ(doc.saved_digest, digest);
    EXPECT_EQ(machine.recent, recent);
    EXPECT_TRUE(project::is_dirty(parts()));

    // A picture that cannot be drawn: nothing is written, and the chain says why.
    const fs::path second = folder.path() / "second.quorvel";
    // write_with takes the function that draws the picture, so a failure can be brought about on
    // purpose. The document's one box must reach it before it fails.
    EXPECT_FALSE(project::write_with(parts(), env, second, [](std::span<const picture::Model> models) {
        EXPECT_EQ(models.size(), 1U);
        return std::expected<std::vector<std::uint8_t>, std::string>(std::unexpected("out of memory"));
    }));
    EXPECT_EQ(status_text(machine.status), "failed: cannot write the project " + second.string() +
                                               ": cannot draw the project's picture: out of memory");
    // Not even an empty file may remain, so the picture has to be drawn before the file is put in
    // place.
    EXPECT_FALSE(fs::exists(second));
    EXPECT_EQ(doc.project_path, first);
    EXPECT_EQ(doc.saved_digest, digest);
    EXPECT_EQ(machine.recent, recent);
}

// Opening replaces the history (an undo then finds nothing of the old document) and
// frames the camera on the shown plate's models. An active plate past the end shows
// the last plate, as adding the plates one by one leaves it, with nothing selected.
TEST_F(ProjectDoc, OpeningEmptiesTheHistoryAndFramesTheCamera) {
    add_box(0, 10);
    // Recorded after each box, so that the second record finds a change and there is a step to
    // undo.
    doc.history.record_frame(doc.scene, tools, machine.slicing);
    add_box(0, 40);
    doc.history.record_frame(doc.scene, tools, machine.slicing);
    // Without a step to undo at this point, the count of 0 after opening would prove nothing.
    ASSERT_GT(doc.history.undo_count(), 0U);
    // Writing also leaves the document clean, so the open() below does not ask.
    ASSERT_TRUE(project::write(parts(), env, folder.path() / "two.quorvel"));
    // Moves the camera well away, so a view that was not framed again fails the checks.
    view.camera.target = {0, 0, 0};
    view.camera.distance = 1000.0F;

    project::open(parts(), env, quorvel_app::files::Handed::path(folder.path() / "two.quorvel"));
    EXPECT_EQ(doc.history.undo_count(), 0U);
    EXPECT_EQ(doc.history.redo_count(), 0U);
    // The two boxes span (10, 10, 0) to (50, 20, 10).
    EXPECT_NEAR(view.camera.target.x, 30.0F, 1e-4F);
    EXPECT_NEAR(view.camera.target.y, 15.0F, 1e-4F);
    EXPECT_NEAR(view.camera.target.z, 5.0F, 1e-4F);
    // Half the diagonal of a box of 40 by 10 by 10: sqrt(1800) is about 42.4, so r is about 21.2.
    // A sphere of that radius just fits the view at r / sin(fov / 2).
    const float r = 0.5F * std::sqrt(40.0F * 40.0F + 10.0F * 10.0F + 10.0F * 10.0F);
    EXPECT_NEAR(view.camera.distance, r / std::sin(view.camera.fov / 2.0F), 1e-3F);

    cep::Manifest far;
    far.active_plate = 7;
    const fs::path path = saved_project(far, "far.quorvel");
    // saved_project() writes a single plate whatever the manifest says, so the file is read back,
    // given two plates and saved again.
    auto written = cep::load(path);
    ASSERT_TRUE(written.has_value());
    written->manifest.plates = {"A", "B"};
    ASSERT_TRUE(cep::save(path, *written).has_value());
    project::open(parts(), env, quorvel_app::files::Handed::path(path));
    EXPECT_EQ(doc.scene.plates, (std::vector<std::string>{"A", "B"}));
    // Plate 7 does not exist among two plates, so the last index, 1, is shown.
    EXPECT_EQ(doc.scene.current, 1U);
    EXPECT_TRUE(doc.scene.selection.empty());
}

TEST_F(ProjectDoc, AnUnreadableProjectLeavesTheDocumentAlone) {
    add_box(0, 10);
    const fs::path bad = folder.path() / "bad.quorvel";
    put(bad, "not a zip");
    // The box makes the document dirty and open() would ask first; open_now() goes straight to
    // reading the file.
    project::open_now(parts(), env, quorvel_app::files::Handed::path(bad));
    const std::string text = status_text(machine.status);
    EXPECT_EQ(text.rfind("failed: cannot open the project " + bad.string() + ": this is not an Quorvel project", 0), 0U)
        << text;
    EXPECT_EQ(doc.scene.objects.size(), 1U);
    // A file that fails to open becomes neither the project path nor a recent entry.
    EXPECT_FALSE(doc.project_path);
    EXPECT_TRUE(machine.recent.files.empty());
}

// Hostile project files, made here with libzip: each is refused with the reader's
// cause named once, and the document stays as it was.
TEST_F(ProjectDoc, HostileProjectsAreRefusedWithTheirCauseAndTheDocumentStays) {
    namespace packages = quorvel_app::testing::packages;
    // Gives the document something to lose, so each refusal can be checked to leave it in place.
    add_box(0, 10);
    const auto manifest_text = [](const cep::Manifest& m) {
        // The pretty layout puts a blank after the colon, which the search for the layer height
        // below relies on.
        auto text = cep::write_manifest(m, core_base::json::Layout::Pretty);
        EXPECT_TRUE(text.has_value());
        return text.value_or("");
    };
    cep::Manifest one;
    one.plates = {"Plate 1"};
    one.objects = {cep::ObjectState{}};
    cep::Manifest two = one;
    two.objects.push_back(cep::ObjectState{});
    // One valid mesh is used for both small archives, so the refusal is down to the names or the
    // manifest and not to the mesh.
    const packages::Bytes box = cep::blob::write(quorvel_app::testing::box_mesh({0, 0, 0}, {10, 10, 10}));

    // Two entries named models/0/source.mesh: the second written as models/1/source.mesh
    // and renamed in the bytes (libzip refuses to add a name twice).
    packages::Bytes twice = packages::zip_bytes({packages::file("project.json", manifest_text(two)),
                                                 packages::file("models/0/source.mesh", box),
                                                 packages::file("models/1/source.mesh", box)});
    const std::string second = "models/1/source.mesh";
    // A zip archive holds each name twice, before the data and in the directory at its end, so the
    // search goes on until no match is left. A renamed match no longer fits, so searching again
    // from the same place moves on.
    for (auto it = std::search(twice.begin(), twice.end(), second.begin(), second.end()); it != twice.end();
         it = std::search(it, twice.end(), second.begin(), second.end())) {
        // "models/" is seven characters long, so index 7 is the digit. Swapping one character for
        // another keeps the length, and with it the archive's offsets.
        it[7] = '0';
    }
    // A float no f32 holds, written out in 309 digits by other writers.
    std::string huge = manifest_text(one);
    const std::string height = "\"layer_height_mm\": 0.05";
    // Were the text not found, replace() would be called with npos and throw, so the test stops
    // here with a clearer failure.
    ASSERT_NE(huge.find(height), std::string::npos);
    // A 1 and 308 zeros make 1e308. A double can still hold that, but a float ends near 3.4e38, so
    // the number parses and then does not fit the field.
    huge.replace(huge.find(height), height.size(), "\"layer_height_mm\": 1" + std::string(308, '0'));
    // 32 MiB of a valid mesh (256 vertices at the origin, indices below 256) that
    // deflates about 100 to 1: within what deflate can expand to, beyond what a mesh
    // compresses to.
    constexpr std::uint32_t VERTICES = 256;
    constexpr std::uint32_t TRIANGLES = 2'795'947;
    // Twelve bytes of header, twelve for each vertex and twelve for each triangle: 12 + 3072 +
    // 33551364 = 33554448, the number in the expected message. Everything starts as zero, which
    // leaves the vertices at the origin.
    packages::Bytes dense(12 + 12 * std::size_t{VERTICES} + 12 * std::size_t{TRIANGLES}, 0);
    // Writes the lowest byte first: 256 becomes 0, 1, 0, 0.
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) dense[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    std::copy_n("QVLM", 4, dense.begin());
    put32(4, VERTICES);
    put32(8, TRIANGLES);
    // Writes one index in 97 and leaves the others at 0. The values run 0, 167, 78 and so on,
    // since 334 % 256 is 78, and all stay below the number of vertices. These scattered values
    // keep the data from being one long run of zeros.
    for (std::size_t at = 12 + 12 * std::size_t{VERTICES}, k = 0; at < dense.size(); at += 4 * 97, ++k) {
        put32(at, static_cast<std::uint32_t>(k * 167 % VERTICES));
    }

    struct Case {
        std::string name;
        packages::Bytes file;
        std::string message;  // after "failed: cannot open the project {path}: "; a prefix when it ends in "..."
    };
    const std::vector<Case> cases{
        {"twice.quorvel", twice,
         "this is not an Quorvel project: the archive holds more than one entry named \"models/0/source.mesh\""},
        {"huge.quorvel",
         packages::zip_bytes({packages::file("project.json", huge), packages::file("models/0/source.mesh", box)}),
         "the project's manifest is damaged: invalid type: floating point `1e+308`, expected f32 at line ..."},
        {"dense.quorvel",
         packages::zip_bytes(
             {packages::file("project.json", manifest_text(one)), packages::file("models/0/source.mesh", dense)}),
         "cannot read the project file: the meshes of the project state 33554448 bytes from ..."},
    };
    // The same document serves all the cases, which works because each refusal has to leave it as
    // it was.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder.path() / c.name;
        put(path, std::string(c.file.begin(), c.file.end()));
        project::open_now(parts(), env, quorvel_app::files::Handed::path(path));
        const std::string text = status_text(machine.status);
        const std::string expected = "failed: cannot open the project " + path.string() + ": " + c.message;
        // Cuts off the three dots and compares the start only, since the rest of the message
        // depends on positions and sizes in the file.
        if (expected.ends_with("...")) {
            EXPECT_EQ(text.rfind(expected.substr(0, expected.size() - 3), 0), 0U) << text;
        } else {
            EXPECT_EQ(text, expected);
        }
        // The message has to give the huge number in its short form, 1e+308. Ten zeros in a row
        // would mean that its digits had been copied out.
        EXPECT_EQ(text.find("0000000000"), std::string::npos) << text;
        EXPECT_EQ(doc.scene.objects.size(), 1U);
        EXPECT_FALSE(doc.project_path);
        EXPECT_TRUE(machine.recent.files.empty());
    }
}

TEST_F(ProjectDoc, OpeningOverUnsavedWorkAsksFirst) {
    add_box(0, 10);
    const fs::path path = saved_project(distinct_manifest());
    project::open(parts(), env, quorvel_app::files::Handed::path(path));
    // Stops here if there is no question, as the lines below read from it.
    ASSERT_TRUE(doc.leaving);
    EXPECT_EQ(doc.leaving->kind, project::Leaving::Kind::Open);
    // The question remembers the file, so that the answer can still open it; until then the
    // document keeps its one box.
    EXPECT_EQ(doc.leaving->file->name(), path);
    EXPECT_EQ(doc.scene.objects.size(), 1U);
    EXPECT_FALSE(doc.project_path);
}

TEST_F(ProjectDoc, TheOpenDialogOffersProjectsAndOpensTheChosenOne) {
    const fs::path path = saved_project(distinct_manifest());
    // No answer is scripted, so the dialog is cancelled: no message, no project.
    project::open_dialog(parts(), env);
    EXPECT_TRUE(machine.status.idle());
    EXPECT_FALSE(doc.project_path);

    scripted->answer(path);
    project::open_dialog(parts(), env);
    // The cancelled dialog was recorded as well, so the answered one is at index 1.
    ASSERT_EQ(scripted->requests().size(), 2U);
    EXPECT_EQ(scripted->requests()[1].kind, dialogs::ScriptedDialogs::Request::Kind::Open);
    EXPECT_EQ(scripted->requests()[1].filters, (std::vector<dialogs::Filter>{{"Quorvel project", {"quorvel"}}}));
    EXPECT_EQ(doc.project_path, path);
    EXPECT_EQ(doc.scene.objects.size(), 1U);
}

TEST(ProjectExtension, TheChosenNameTakesTheProjectExtension) {
    // An extension that already matches, in upper or lower case, is kept as typed. Any other is
    // replaced, but just the last one: archive.tar.gz becomes archive.tar.quorvel. A name that is
    // nothing but a leading dot and letters has no extension and so gets one, and a dot at the end
    // is not doubled.
    const std::vector<std::pair<fs::path, fs::path>> cases = {
        {"report.STL", "report.quorvel"},
        {"x.QUORVEL", "x.QUORVEL"},
        {"y.quorvel", "y.quorvel"},
        {".quorvel", ".quorvel.quorvel"},
        {"plain", "plain.quorvel"},
        {"/a.b/plate.", "/a.b/plate.quorvel"},
        {"/a.b/plate", "/a.b/plate.quorvel"},
        {"/d/archive.tar.gz", "/d/archive.tar.quorvel"},
    };
    for (const auto& [chosen, saved] : cases) EXPECT_EQ(project::with_extension(chosen), saved) << chosen;
}

TEST_F(ProjectDoc, TheSaveDialogAsksBeforeReplacingAFileTheExtensionNamed) {
    const fs::path existing = folder.path() / "report.quorvel";
    put(existing, "old");

    // The chosen name becomes report.quorvel, a file the dialog did not show to the user as the
    // one to be replaced. That is why a question of its own is needed.
    scripted->answer(folder.path() / "report.STL");
    // Answers no: nothing may be written, and the old contents have to stay.
    scripted->reply(false);
    EXPECT_FALSE(project::save_dialog(parts(), env));
    EXPECT_EQ(bytes_of(existing), "old");
    ASSERT_EQ(scripted->questions().size(), 1U);
    EXPECT_EQ(scripted->questions()[0], "report.quorvel already exists. Replace it?");
    ASSERT_EQ(scripted->requests().size(), 1U);
    const auto& request = scripted->requests()[0];
    EXPECT_EQ(request.kind, dialogs::ScriptedDialogs::Request::Kind::Save);
    EXPECT_EQ(request.proposed_name, "plate.quorvel");
    EXPECT_EQ(request.filters, (std::vector<dialogs::Filter>{{"Quorvel project", {"quorvel"}}}));
    EXPECT_FALSE(doc.project_path);

    scripted->answer(folder.path() / "report.STL");
    scripted->reply(true);
    EXPECT_TRUE(project::save_dialog(parts(), env));
    // The file held "old" before, so being readable as a project shows that it was replaced.
    EXPECT_TRUE(cep::load(existing).has_value());
    EXPECT_EQ(doc.project_path, existing);

    // A name chosen with the extension was confirmed by the dialog itself.
    scripted->answer(existing);
    EXPECT_TRUE(project::save_dialog(parts(), env));
    // Still two questions, one for each time the extension was changed.
    EXPECT_EQ(scripted->questions().size(), 2U);

    // A cancel saves nothing and says nothing.
    machine.status = Status{};
    EXPECT_FALSE(project::save_dialog(parts(), env));
    EXPECT_TRUE(machine.status.idle());

    // A dialog that cannot be shown must be told apart from a cancel: both return false, but this
    // one leaves a failure in the status.
    scripted->fail(dialogs::DialogError::NotInstalled{});
    EXPECT_FALSE(project::save_dialog(parts(), env));
    EXPECT_EQ(status_text(machine.status),
              "failed: cannot show the file dialog: zenity is not installed; install the zenity package");

    // Without any dialogs at all the save has to end in a message too, not in a null pointer being
    // used.
    env.dialogs = nullptr;
    EXPECT_FALSE(project::save_dialog(parts(), env));
    EXPECT_EQ(status_text(machine.status), "failed: cannot show the file dialog: no file dialogs are available");
}

TEST_F(ProjectDoc, SaveOpenWritesToTheProjectPathWithoutADialog) {
    const fs::path path = folder.path() / "kept.quorvel";
    scripted->answer(path);
    // The document has no path yet, so this first save uses the one scripted answer and takes its
    // path from it.
    ASSERT_TRUE(project::save_open(parts(), env));
    add_box(0, 10);
    ASSERT_TRUE(project::save_open(parts(), env));
    // A second dialog would have been recorded as a second request.
    EXPECT_EQ(scripted->requests().size(), 1U);
    EXPECT_EQ(cep::load(path)->manifest.objects.size(), 1U);
}

// ---- The question through zenity, with a stand-in zenity on PATH.

class Zenity : public ::testing::Test {
protected:
    // PATH is replaced, not extended, so a zenity installed on the machine cannot be found. getenv
    // gives null for an unset variable, which must not be turned into a string, hence the check.
    Zenity() : old_path(::getenv("PATH") != nullptr ? ::getenv("PATH") : "") {
        ::setenv("PATH", folder.path().c_str(), 1);
    }
    ~Zenity() override { ::setenv("PATH", old_path.c_str(), 1); }

    // A zenity that writes its arguments, one a line, and ends with `status`.
    void stand_in(int status) {
        const fs::path script = folder.path() / "zenity";
        // The shell is named by its full path, as PATH leads to the test's folder alone. The
        // arguments overwrite those of the run before, so the file shows the latest call.
        put(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                        (folder.path() / "args").string() + "\"\nexit " + std::to_string(status) + "\n");
        // The file is written without the right to execute it, which has to be added before it can
        // be started.
        fs::permissions(script, fs::perms::owner_all);
    }

    Folder folder;
    std::string old_path;
};

TEST_F(Zenity, TheQuestionIsAnsweredByTheExitStatus) {
    dialogs::ZenityDialogs zenity;
    // The folder is still empty here, so there is no program to start.
    auto missing = zenity.ask("a.quorvel already exists. Replace it?");
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().get<dialogs::DialogError::NotInstalled>(), nullptr);

    stand_in(0);
    // Zenity reads its text as markup, so the five special characters have to arrive as entities;
    // a bare < or & would break the question. Status 0 means yes.
    EXPECT_EQ(zenity.ask("<b>&'\" already exists. Replace it?"), true);
    EXPECT_EQ(bytes_of(folder.path() / "args"),
              "--question\n--text=&lt;b&gt;&amp;&apos;&quot; already exists. Replace it?\n");
    stand_in(1);
    // Status 1 is an answer, not an error: it means no.
    EXPECT_EQ(zenity.ask("q"), false);
    // Any status with no meaning as an answer has to come back as an error, or a broken dialog
    // would pass for a decision of the user.
    stand_in(5);
    auto failed = zenity.ask("q");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "cannot show the file dialog: zenity ended with status 5");
}

}  // namespace
