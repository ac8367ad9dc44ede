// Model import over the real loaders, on small files written here: names and
// extensions, placement on the plate, the clean-up counts, textures found beside a
// path or among handed files and their mapping carried through the clean-up, and the
// document's import jobs on real threads (held at a stage by a latch, never by
// sleeping).

#include "model_files.hpp"
#include "quorvel_app/import.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core_base/log_capture.hpp"
#include "core_base/testing.hpp"
#include "quorvel_app/platform/dialogs.hpp"

namespace {

using quorvel_app::testing::ImportLatch;

namespace fs = std::filesystem;
namespace ji = quorvel_app::job::import;
using core_geometry::math::Vec3;
using quorvel_app::files::Handed;
using quorvel_app::files::Sibling;
using quorvel_app::import::Imports;
using quorvel_app::import::PlateSize;
using quorvel_app::import::prepare;
using quorvel_app::scene::Imported;
using quorvel_app::status::Status;
using ji::ImportStage;
using Bytes = std::vector<std::uint8_t>;

constexpr PlateSize PLATE{100.0F, 60.0F};

Bytes bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

quorvel_app::files::SharedBytes shared(Bytes b) { return std::make_shared<const Bytes>(std::move(b)); }

void write(const fs::path& path, const Bytes& content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
}

// ---- Models.

// The unit cube [0, 1]^3 with its faces pointing outward.
constexpr std::array<std::array<float, 3>, 8> CUBE = {
    {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}};
using Face = std::array<std::uint32_t, 3>;
const std::vector<Face> CUBE_FACES = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                                      {2, 3, 7}, {2, 7, 6}, {1, 2, 6}, {1, 6, 5}, {3, 0, 4}, {3, 4, 7}};

// The cube's faces with face 5 turned inside out, then a collapsed face (two corners
// on one vertex), then a repeat of face 0: the import drops the last two (by welding
// and as a duplicate) and turns face 5 back.
std::vector<Face> messy_faces() {
    std::vector<Face> faces = CUBE_FACES;
    faces[5] = {0, 4, 5};
    faces.push_back({0, 0, 1});
    faces.push_back(CUBE_FACES[0]);
    return faces;
}

// A binary STL of the cube faces, the cube scaled by `size` and moved to `min`; every
// face repeats its corners, as STL does.
Bytes stl(const std::vector<Face>& faces, Vec3 min = {0, 0, 0}, Vec3 size = {1, 1, 1}) {
    Bytes out(80, 0);
    const auto put = [&](const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    };
    const auto count = static_cast<std::uint32_t>(faces.size());
    put(&count, 4);
    for (const Face& f : faces) {
        const std::array<float, 3> normal{0, 0, 0};
        put(normal.data(), 12);
        for (const std::uint32_t c : f) {
            const std::array<float, 3> p{min.x + CUBE[c][0] * size.x, min.y + CUBE[c][1] * size.y,
                                         min.z + CUBE[c][2] * size.z};
            put(p.data(), 12);
        }
        const std::uint16_t attribute = 0;
        put(&attribute, 2);
    }
    return out;
}

// A grey PNG, one row of the given levels.
Bytes png(const Bytes& levels) {
    Bytes out = quorvel_app::testing::grey_png(static_cast<std::uint32_t>(levels.size()), 1, levels);
    EXPECT_FALSE(out.empty());
    return out;
}

// An OBJ of the messy faces, every face textured with material "skin" from
// "cube.mtl": corner k of face f at (u, v) = (f, k), so each entry of the UV map
// tells which face and corner it came from.
Bytes obj() {
    std::string out = "mtllib cube.mtl\nusemtl skin\n";
    for (const auto& v : CUBE) {
        out += "v " + std::to_string(v[0]) + " " + std::to_string(v[1]) + " " + std::to_string(v[2]) + "\n";
    }
    const auto faces = messy_faces();
    for (std::size_t f = 0; f < faces.size(); ++f) {
        for (int k = 0; k < 3; ++k) out += "vt " + std::to_string(f) + " " + std::to_string(k) + "\n";
    }
    for (std::size_t f = 0; f < faces.size(); ++f) {
        out += "f";
        for (std::size_t k = 0; k < 3; ++k) {
            out += " " + std::to_string(faces[f][k] + 1) + "/" + std::to_string(f * 3 + k + 1);
        }
        out += "\n";
    }
    return bytes_of(out);
}

const Bytes MTL = bytes_of("newmtl skin\nmap_Kd textures/skin.png\n");

// A 3MF package (deflated ZIP written by libzip) holding the unit cube.
Bytes three_mf() {
    const std::string types = R"(<?xml version="1.0" encoding="UTF-8"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
 <Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
 <Default Extension="model" ContentType="application/vnd.ms-package.3dmanufacturing-3dmodel+xml"/>
</Types>)";
    const std::string rels = R"(<?xml version="1.0" encoding="UTF-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
 <Relationship Target="/3D/3dmodel.model" Id="rel0" Type="http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel"/>
</Relationships>)";
    std::string model = R"(<?xml version="1.0" encoding="UTF-8"?>
<model unit="millimeter" xml:lang="en-US" xmlns="http://schemas.microsoft.com/3dmanufacturing/core/2015/02">
<resources><object id="1" type="model"><mesh><vertices>
)";
    for (const auto& v : CUBE) {
        model += "<vertex x=\"" + std::to_string(v[0]) + "\" y=\"" + std::to_string(v[1]) + "\" z=\"" +
                 std::to_string(v[2]) + "\"/>\n";
    }
    model += "</vertices><triangles>\n";
    for (const Face& t : CUBE_FACES) {
        model += "<triangle v1=\"" + std::to_string(t[0]) + "\" v2=\"" + std::to_string(t[1]) + "\" v3=\"" +
                 std::to_string(t[2]) + "\"/>\n";
    }
    model += "</triangles></mesh></object></resources>\n<build><item objectid=\"1\"/></build>\n</model>\n";
    const std::vector<std::pair<std::string, std::string>> parts = {
        {"[Content_Types].xml", types}, {"_rels/.rels", rels}, {"3D/3dmodel.model", model}};

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_source_keep(buffer);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    EXPECT_NE(archive, nullptr);
    for (const auto& [name, content] : parts) {
        zip_source_t* s = zip_source_buffer(archive, content.data(), content.size(), 0);
        EXPECT_GE(zip_file_add(archive, name.c_str(), s, ZIP_FL_ENC_UTF_8), 0) << name;
    }
    EXPECT_EQ(zip_close(archive), 0);
    EXPECT_EQ(zip_source_open(buffer), 0);
    zip_source_seek(buffer, 0, SEEK_END);
    Bytes out(static_cast<std::size_t>(zip_source_tell(buffer)));
    zip_source_seek(buffer, 0, SEEK_SET);
    EXPECT_EQ(zip_source_read(buffer, out.data(), out.size()), static_cast<zip_int64_t>(out.size()));
    zip_source_close(buffer);
    zip_source_free(buffer);
    zip_error_fini(&error);
    return out;
}

// The UV map the messy OBJ ends with: faces 0..11 in order, face 5's second and third
// corners exchanged (the face was turned), the collapsed face and the repeat gone.
core_geometry::uv::UvMap cleaned_uv() {
    core_geometry::uv::UvMap map;
    for (std::size_t f = 0; f < 12; ++f) {
        const auto u = static_cast<float>(f);
        core_geometry::uv::Mapping m{.texture = 0, .uv = {{{u, 0.0F}, {u, 1.0F}, {u, 2.0F}}}};
        if (f == 5) std::swap(m.uv[1], m.uv[2]);
        map.faces.emplace_back(m);
    }
    return map;
}

std::expected<Imported, std::string> prepared(const Handed& handed, PlateSize plate = PLATE,
                                              std::vector<ImportStage>* stages = nullptr) {
    auto got = prepare(handed, plate, [&](ImportStage s) {
        if (stages != nullptr) stages->push_back(s);
    });
    if (!got) return std::unexpected(core_base::error::chain(got.error()));
    return std::move(*got);
}

// ---- prepare.

TEST(ImportPrepare, NamesExtensionsAndLoaderFailures) {
    core_base::testing::TempDir dir;
    struct Case {
        std::string file;  // written with a valid STL unless `missing`
        std::string failure;  // empty: loads
        bool missing = false;
    };
    const std::vector<Case> cases = {
        {"cube.STL", ""},
        {"sub/part.stl", ""},
        {".stl", ".stl has no file extension"},
        {"cube", "cube has no file extension"},
        {"cube.", "cannot load cube.: no loader registered for extension \"\""},
        {"cube.ply", "cannot load cube.ply: no loader registered for extension \"ply\""},
        {"gone.stl", "cannot load gone.stl: ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        if (!c.missing) write(dir / c.file, stl(CUBE_FACES));
        std::vector<ImportStage> stages;
        const auto got = prepared(Handed::path(dir / c.file), PLATE, &stages);
        if (c.failure.empty()) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(got->name, fs::path(c.file).filename().string());  // the extension stays
            EXPECT_EQ(got->mesh->triangles.size(), 12U);
            EXPECT_EQ(stages, (std::vector{ImportStage::Reading, ImportStage::Repairing, ImportStage::Indexing}));
        } else if (c.missing) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().rfind(c.failure, 0), 0U) << got.error();
            EXPECT_EQ(stages, std::vector{ImportStage::Reading});
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), c.failure);
            EXPECT_TRUE(stages.empty());
        }
    }

    // A file the loader takes that holds no triangle at all.
    write(dir / "empty.stl", stl({}));
    EXPECT_EQ(prepared(Handed::path(dir / "empty.stl")), std::unexpected(std::string("empty.stl has no vertices")));

    // Bytes: their handed name decides, folders in front are not part of it.
    const Handed handed(Handed::Bytes{"prints/Tiny.Stl", shared(stl(CUBE_FACES)), nullptr});
    const auto tiny = prepared(handed);
    ASSERT_TRUE(tiny) << tiny.error();
    EXPECT_EQ(tiny->name, "Tiny.Stl");
}

TEST(ImportPrepare, CentresTheBoxOnThePlateAndRestsItsLowestPointOnIt) {
    struct Case {
        Vec3 min;
        Vec3 size;
        PlateSize plate;
        Vec3 translation;
    };
    const std::vector<Case> cases = {
        // Centred on (0, 0), lowest point at z = -3, on a 100 x 60 plate.
        {{-2, -1, -3}, {4, 2, 2}, {100, 60}, {50, 30, 3}},
        // Off centre, floating above the plate.
        {{10, 0, 5}, {20, 4, 2}, {100, 60}, {30, 28, -5}},
        // Wider than the plate: still centred.
        {{0, 0, 0}, {200, 10, 1}, {150, 80}, {-25, 35, 0}},
    };
    for (const Case& c : cases) {
        const Handed handed(Handed::Bytes{"box.stl", shared(stl(CUBE_FACES, c.min, c.size)), nullptr});
        const auto got = prepared(handed, c.plate);
        ASSERT_TRUE(got) << got.error();
        core_geometry::transform::Transform expected;
        expected.translation = c.translation;
        EXPECT_EQ(got->placement, expected);
        EXPECT_EQ(got->mesh->positions.size(), 8U);
    }
}

TEST(ImportPrepare, CleansAndCountsWhatItCleaned) {
    const Handed handed(Handed::Bytes{"messy.stl", shared(stl(messy_faces())), nullptr});
    const auto got = prepared(handed);
    ASSERT_TRUE(got) << got.error();
    const auto& s = got->summary;
    EXPECT_EQ(s.vertices_merged, 14U * 3U - 8U);
    EXPECT_EQ(s.faces_removed, 2U);  // the collapsed face and the repeat
    EXPECT_EQ(s.orientation, (core_geometry::orient::Orientation{.flipped_faces = 1, .inverted_shells = 0,
                                                                  .orientable = true}));
    EXPECT_EQ(s.diagnostics.faces, 12U);
    EXPECT_EQ(s.diagnostics.vertices, 8U);
    EXPECT_EQ(s.diagnostics.boundary_edges, 0U);
    EXPECT_EQ(s.diagnostics.duplicate_faces, 0U);
    EXPECT_EQ(s.diagnostics.degenerate_faces, 0U);
    EXPECT_EQ(got->mesh->triangles.size(), 12U);
    ASSERT_NE(got->bvh, nullptr);
    EXPECT_EQ(got->mapped, nullptr);  // an STL has no texture

    // An open box (the top face pair missing) comes as it is, its defects counted.
    std::vector<Face> open = CUBE_FACES;
    open.erase(open.begin() + 2, open.begin() + 4);
    const auto box = prepared(Handed(Handed::Bytes{"open.stl", shared(stl(open)), nullptr}));
    ASSERT_TRUE(box) << box.error();
    EXPECT_EQ(box->summary.diagnostics.boundary_edges, 4U);
    EXPECT_EQ(box->mesh->triangles.size(), 10U);
}

TEST(ImportPrepare, ReadsA3mfPackage) {
    core_base::testing::TempDir dir;
    write(dir / "Part.3MF", three_mf());
    const auto got = prepared(Handed::path(dir / "Part.3MF"));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->name, "Part.3MF");
    EXPECT_EQ(got->mesh->triangles.size(), 12U);
    EXPECT_EQ(got->placement.translation, (Vec3{49.5F, 29.5F, 0.0F}));
    EXPECT_EQ(got->summary.diagnostics.boundary_edges, 0U);
}

// The height map of the texture every OBJ case writes: one row, black then white.
const Bytes SKIN = png({0, 255});
const core_geometry::uv::Heightmap SKIN_HEIGHTS{{0.0F, 1.0F}, 2, 1};

void expect_mapped(const std::expected<Imported, std::string>& got) {
    ASSERT_TRUE(got) << got.error();
    ASSERT_NE(got->mapped, nullptr);
    const auto& m = *got->mapped;
    EXPECT_EQ(m.textures, std::vector<std::string>{"textures/skin.png"});
    ASSERT_EQ(m.heights.size(), 1U);
    EXPECT_EQ(*m.heights[0], SKIN_HEIGHTS);
    // Entries of the welded and the repeated face dropped, the turned face's turned.
    EXPECT_EQ(m.uv, cleaned_uv());
    EXPECT_EQ(got->mesh->triangles.size(), m.uv.faces.size());
}

TEST(ImportPrepare, AnObjFromAPathFindsItsMaterialAndTextureBesideIt) {
    core_base::testing::TempDir dir;
    write(dir / "cube.obj", obj());
    write(dir / "cube.mtl", MTL);
    write(dir / "textures" / "skin.png", SKIN);
    const auto got = prepared(Handed::path(dir / "cube.obj"));
    expect_mapped(got);
    EXPECT_EQ(got->summary.orientation.flipped_faces, 1U);
    EXPECT_EQ(got->summary.faces_removed, 2U);
}

TEST(ImportPrepare, AnObjHandedAsBytesFindsItsCompanionsAmongTheHandedFiles) {
    const auto handed = [](std::vector<Sibling> siblings) {
        return Handed(Handed::Bytes{"cube.obj", shared(obj()),
                                    std::make_shared<const std::vector<Sibling>>(std::move(siblings))});
    };
    core_base::testing::LogCapture log;

    // "textures/skin.png" is found as "skin.png", whatever folder the file came from.
    expect_mapped(prepared(handed({{"cube.mtl", shared(MTL)}, {"dropped/skin.png", shared(SKIN)}})));

    // Names are compared with their case: "Skin.png" is another file, so the faces
    // stay untextured and there is no mapping (and nothing to warn about).
    const auto other_case = prepared(handed({{"cube.mtl", shared(MTL)}, {"Skin.png", shared(SKIN)}}));
    ASSERT_TRUE(other_case) << other_case.error();
    EXPECT_EQ(other_case->mapped, nullptr);
    EXPECT_TRUE(log.warnings("quorvel_app::import").empty());

    // A texture that cannot be decoded: one warning, no mapping, the model still comes.
    const auto bad = prepared(handed({{"cube.mtl", shared(MTL)}, {"skin.png", shared(bytes_of("not a picture"))}}));
    ASSERT_TRUE(bad) << bad.error();
    EXPECT_EQ(bad->mapped, nullptr);
    EXPECT_EQ(bad->mesh->triangles.size(), 12U);
    const auto warnings = log.warnings("quorvel_app::import");
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_NE(warnings[0].find("the texture cannot be read"), std::string::npos) << warnings[0];
}

TEST(ImportJobLabel, StageAndFileName) {
    struct Case {
        ImportStage stage;
        Handed handed;
        std::string label;
    };
    const std::vector<Case> cases = {
        {ImportStage::Reading, Handed::path("/models/part.stl"), "Reading part.stl"},
        {ImportStage::Repairing, Handed::path("part.stl"), "Repairing part.stl"},
        {ImportStage::Indexing, Handed(Handed::Bytes{"Fit gauge.stl", nullptr, nullptr}), "Indexing Fit gauge.stl"},
        {ImportStage::Reading, Handed::path("/models/b\xff.stl"), "Reading b\xEF\xBF\xBD.stl"},
        {ImportStage::Reading, Handed::path("/models/.."), "Reading /models/.."},
    };
    for (const Case& c : cases) {
        auto [tx, rx] = quorvel_app::job::channel<ji::Report>();
        const ji::ImportJob job{.receiver = std::move(rx), .handed = c.handed, .stage = c.stage};
        EXPECT_EQ(job.label(), c.label);
    }
}

// ---- The document's imports on real threads.

class ImportJobs : public ::testing::Test {
protected:
    void SetUp() override {
        write(dir / "a.stl", stl(CUBE_FACES));
        write(dir / "b.stl", stl(CUBE_FACES, {0, 0, 0}, {2, 2, 2}));
    }
    void TearDown() override {
        if (latch) latch->release();
    }
    void hold_at(std::optional<ImportStage> stage) {
        latch = std::make_shared<ImportLatch>(stage);
        imports.reached = ImportLatch::hook(latch);
    }

    core_base::testing::TempDir dir;
    Imports imports;
    quorvel_app::scene::Scene scene;
    Status status;
    std::shared_ptr<ImportLatch> latch;
};

TEST_F(ImportJobs, TwoFilesInOneFrameShowTheFirstLabelThenApplyInStartOrder) {
    hold_at(ImportStage::Repairing);
    imports.open(Handed::path(dir / "a.stl"), PLATE, status);
    EXPECT_EQ(status, Status(Status::Message{"Opening " + (dir / "a.stl").string()}));
    imports.open(Handed::path(dir / "b.stl"), PLATE, status);
    ASSERT_EQ(imports.jobs.size(), 2U);

    ASSERT_TRUE(latch->wait_held(2));
    EXPECT_FALSE(imports.poll(scene, status));
    EXPECT_EQ(status, Status(Status::Message{"Repairing a.stl, and 1 more"}));
    EXPECT_TRUE(scene.objects.empty());

    latch->release();
    ASSERT_TRUE(latch->wait_done(2));
    EXPECT_TRUE(imports.poll(scene, status));
    EXPECT_TRUE(imports.jobs.empty());
    ASSERT_EQ(scene.objects.size(), 2U);
    EXPECT_EQ(scene.objects[0].name, "a.stl");
    EXPECT_EQ(scene.objects[1].name, "b.stl");
    EXPECT_EQ(scene.selection, std::vector{scene.objects[1].id});
    const Status opened_b(Status::Message{"Opened " + (dir / "b.stl").string()});
    EXPECT_EQ(status, opened_b);
    ASSERT_EQ(imports.opened.size(), 2U);
    EXPECT_EQ(imports.opened[0].path, dir / "a.stl");
    EXPECT_EQ(imports.opened[1].path, dir / "b.stl");
    ASSERT_EQ(imports.opened[1].models.size(), 1U);
    EXPECT_EQ(imports.opened[1].models[0].first, scene.objects[1].mesh);
    EXPECT_EQ(imports.opened[1].models[0].second, scene.objects[1].transform);

    // Nothing runs any more: the last message stays.
    EXPECT_FALSE(imports.poll(scene, status));
    EXPECT_EQ(status, opened_b);
}

TEST_F(ImportJobs, OneRunningJobShowsItsLabelAlone) {
    hold_at(ImportStage::Indexing);
    imports.open(Handed::path(dir / "a.stl"), PLATE, status);
    ASSERT_TRUE(latch->wait_held(1));
    EXPECT_FALSE(imports.poll(scene, status));
    EXPECT_EQ(status, Status(Status::Message{"Indexing a.stl"}));
}

TEST_F(ImportJobs, HandedBytesAreInsertedButNeverNoted) {
    hold_at(std::nullopt);
    imports.open(Handed(Handed::Bytes{"Fit gauge.stl", shared(stl(CUBE_FACES)), nullptr}), PLATE, status);
    EXPECT_EQ(status, Status(Status::Message{"Opening Fit gauge.stl"}));
    ASSERT_TRUE(latch->wait_done(1));
    EXPECT_TRUE(imports.poll(scene, status));
    EXPECT_EQ(status, Status(Status::Message{"Opened Fit gauge.stl"}));
    ASSERT_EQ(scene.objects.size(), 1U);
    EXPECT_EQ(scene.objects[0].transform.translation, (Vec3{49.5F, 29.5F, 0.0F}));
    EXPECT_TRUE(imports.opened.empty());
}

// The printer changes while a file is read: the model lands centred on the plate now
// shown, as the models already there were moved, whichever came first.
TEST_F(ImportJobs, AModelReadWhileThePrinterChangedLandsOnTheShownPlate) {
    hold_at(std::nullopt);
    imports.open(Handed::path(dir / "a.stl"), PLATE, status);
    imports.open(Handed::path(dir / "b.stl"), PlateSize{140.0F, 90.0F}, status);
    ASSERT_TRUE(latch->wait_done(2));
    EXPECT_TRUE(imports.poll(scene, status, PlateSize{140.0F, 90.0F}));
    ASSERT_EQ(scene.objects.size(), 2U);
    EXPECT_EQ(scene.objects[0].transform.translation, (Vec3{69.5F, 44.5F, 0.0F})) << "moved to the shown plate";
    const auto b = scene.objects[1].world_bounds();
    ASSERT_TRUE(b.has_value());
    EXPECT_FLOAT_EQ((b->min.x + b->max.x) / 2.0F, 70.0F) << "placed on the shown plate already";
    EXPECT_FLOAT_EQ((b->min.y + b->max.y) / 2.0F, 45.0F);
    ASSERT_EQ(imports.opened.size(), 2U);
    EXPECT_EQ(imports.opened[0].models[0].second, scene.objects[0].transform) << "noted where it landed";
}

TEST_F(ImportJobs, FailuresAndLostThreadsGoOnTheStatusLine) {
    hold_at(std::nullopt);
    write(dir / "cube.ply", stl(CUBE_FACES));
    imports.open(Handed::path(dir / "cube.ply"), PLATE, status);
    ASSERT_TRUE(latch->wait_done(1));
    EXPECT_FALSE(imports.poll(scene, status));
    EXPECT_EQ(status, Status(Status::Failed{"cannot load cube.ply: no loader registered for extension \"ply\""}));
    EXPECT_TRUE(imports.jobs.empty());
    EXPECT_TRUE(scene.objects.empty());
    EXPECT_TRUE(imports.opened.empty());

    // A thread that ends without an outcome, after reporting a stage.
    {
        auto [tx, rx] = quorvel_app::job::channel<ji::Report>();
        (void)tx.send(ImportStage::Repairing);
        imports.jobs.push_back({.receiver = std::move(rx), .handed = Handed::path(dir / "lost.stl")});
    }
    EXPECT_FALSE(imports.poll(scene, status));
    EXPECT_EQ(status, Status(Status::Failed{std::string(quorvel_app::import::STOPPED)}));
    EXPECT_TRUE(imports.jobs.empty());
}

TEST_F(ImportJobs, TheOpenDialogAsksForMeshes) {
    hold_at(std::nullopt);
    quorvel_app::platform::dialogs::ScriptedDialogs dialogs;

    // Cancelled: nothing happens.
    dialogs.answer(std::nullopt);
    imports.open_dialog(&dialogs, PLATE, status);
    EXPECT_TRUE(status.idle());
    EXPECT_TRUE(imports.jobs.empty());
    ASSERT_EQ(dialogs.requests().size(), 1U);
    EXPECT_EQ(dialogs.requests()[0].filters, quorvel_app::files::filters(quorvel_app::files::wanted::Mesh{}));

    // No zenity, or no dialogs at all: a failure on the status line.
    dialogs.fail(quorvel_app::platform::dialogs::DialogError::NotInstalled{});
    imports.open_dialog(&dialogs, PLATE, status);
    EXPECT_EQ(status, Status(Status::Failed{"cannot show the file dialog: zenity is not installed; install the "
                                            "zenity package"}));
    status = Status();
    imports.open_dialog(nullptr, PLATE, status);
    EXPECT_NE(status.get<Status::Failed>(), nullptr);
    EXPECT_TRUE(imports.jobs.empty());

    // A chosen file is opened as a path.
    dialogs.answer(dir / "a.stl");
    imports.open_dialog(&dialogs, PLATE, status);
    ASSERT_EQ(imports.jobs.size(), 1U);
    ASSERT_TRUE(latch->wait_done(1));
    EXPECT_TRUE(imports.poll(scene, status));
    EXPECT_EQ(imports.opened.size(), 1U);
}

}  // namespace
