// Files that ask for more memory than there is, through the built programs: the forged
// project of a gigabyte in a megabyte refused before its mesh is allocated (the peak
// memory of the run shows it), and, through the program whose allocator refuses every
// request above QUORVEL_TEST_ALLOCATION_LIMIT bytes (as a machine short of memory
// refuses the allocation that does not fit), inputs of every road ending the run with
// an error line and status 1, never with an abort, and writing nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core_base/testing.hpp"
#include "core_engine/project.hpp"
#include "core_engine/project_archive.hpp"
#include "files.hpp"
#include "model_files.hpp"
#include "process.hpp"

namespace {

namespace fs = std::filesystem;
namespace files = quorvel_cli::testing;
using core_engine::project::ObjectState;
using core_engine::project::Project;
using core_geometry::mesh::Mesh;
using core_geometry::mesh::Vec3;
using quorvel_cli::harness::Outcome;
using quorvel_cli::harness::Spawn;

const std::string PROGRAM = QUORVEL_PROGRAM;
const std::string SHORT_OF_MEMORY = QUORVEL_SHORT_MEMORY_PROGRAM;
const fs::path FORGE = fs::path(QUORVEL_TESTDATA_DIR) / "projects" / "forge_mesh_bomb.py";

bool have(const std::string& tool) { return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0; }

// A manifest of one model on no particular printer.
Project one_model(const Mesh& mesh) {
    Project p;
    p.manifest.plates = {"plate"};
    ObjectState o;
    o.name = "model";
    p.manifest.objects = {o};
    p.meshes.push_back({.source = std::make_shared<const Mesh>(mesh), .shell = nullptr});
    return p;
}

// One vertex and `count` triangles on it, every index 0: a valid blob whose triangle
// list alone is 12 × count bytes.
Mesh degenerate(std::size_t count) {
    Mesh m;
    m.positions = {Vec3{0, 0, 0}};
    m.triangles.assign(count, {0, 0, 0});
    return m;
}

// `count` vertices at the origin and one triangle: 12 × count bytes of positions.
Mesh crowded(std::size_t count) {
    Mesh m;
    m.positions.assign(count, Vec3{0, 0, 0});
    m.triangles = {{0, 1, 2}};
    return m;
}

class OutOfMemory : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(dir_ / "profiles"); }

    Outcome run(const std::string& program, std::vector<std::string> args,
                std::optional<std::size_t> allocation_limit = std::nullopt) const {
        Spawn s;
        s.args.push_back(program);
        s.args.insert(s.args.end(), args.begin(), args.end());
        s.env = {{"QUORVEL_PROFILE_DIR", (dir_ / "profiles").string()}, {"NO_COLOR", "1"}};
        if (allocation_limit) s.env["QUORVEL_TEST_ALLOCATION_LIMIT"] = std::to_string(*allocation_limit);
        s.cwd = dir_.path().string();
        return quorvel_cli::harness::run(s);
    }

    // The names in the test's folder besides the profile folder.
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_.path())) {
            if (e.path().filename() != "profiles") names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    core_base::testing::TempDir dir_;
};

// The reproduction: 89,478,485 triangles (1,073,741,844 bytes of mesh) in a megabyte,
// made by Python's zipfile. The run used to allocate and mesh them (4.9 GB, exit 0);
// now the reader refuses them from the counts in the header, and the whole run stays
// far below the gigabyte the mesh would have taken.
TEST_F(OutOfMemory, TheForgedGigabyteProjectIsRefusedBeforeItsMeshIsAllocated) {
    if (!have("python3")) GTEST_SKIP() << "python3 is not installed";
    Project p = one_model(degenerate(1));
    p.meshes.clear();
    auto manifest = core_engine::project::write_manifest(p.manifest, core_base::json::Layout::Pretty);
    ASSERT_TRUE(manifest.has_value());
    files::write_text(dir_ / "project.json", *manifest);
    const std::string forge = "python3 '" + FORGE.string() + "' '" + (dir_ / "forged.quorvel").string() + "' '" +
                              (dir_ / "project.json").string() + "' 89478485";
    ASSERT_EQ(std::system(forge.c_str()), 0) << forge;
    fs::remove(dir_ / "project.json");
    ASSERT_LT(fs::file_size(dir_ / "forged.quorvel"), 2'000'000U);

    const Outcome o = run(PROGRAM, {"slice", "forged.quorvel", "-o", "forged.goo"});
    EXPECT_EQ(o.signal, 0) << o.err;
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_TRUE(o.err.starts_with("error: cannot open the project forged.quorvel: cannot read the project file: the "
                                  "meshes of the project state 1073741844 bytes from "))
        << o.err;
    EXPECT_TRUE(o.err.ends_with(" compressed, more than meshes compress to\n")) << o.err;
    EXPECT_LT(o.peak_kib, 512L * 1024) << "KiB at the run's peak";
    EXPECT_EQ(listing(), std::vector<std::string>{"forged.quorvel"});
}

// Under a machine's memory limit every road a file takes into the program ends with an
// error line and status 1 when an allocation is refused: the project reader says so
// in its own words, and any other road ends with the program's own line. Nothing is
// written.
TEST_F(OutOfMemory, ARefusedAllocationOnAFilesRoadEndsTheRunWithAMessage) {
    constexpr std::size_t LIMIT = 8U << 20;
    // 15 MiB of triangles: within every budget of the reader (under the 16 MiB above
    // which the compression ratio is asked), read into one list larger than the limit.
    auto saved = core_engine::project::save(dir_ / "large.quorvel", one_model(degenerate((15U << 20) / 12)));
    ASSERT_TRUE(saved.has_value()) << saved.error().message();
    // A 3MF whose 1,000,000 vertices (12 MB of positions) deflate to little, a binary
    // STL whose 200,000 triangles (9.6 MB of corners) fill a 10 MB file, and the same
    // positions in OBJ text.
    ASSERT_TRUE(files::write_3mf(dir_ / "crowded.3mf", crowded(1'000'000)));
    Mesh spread;
    for (std::uint32_t i = 0; i < 200'000; ++i) {
        const float x = static_cast<float>(i % 500) * 0.01F;
        const float y = static_cast<float>(i / 500) * 0.01F;
        spread.positions.push_back({x, y, 0});
        spread.positions.push_back({x + 0.005F, y, 0});
        spread.positions.push_back({x, y + 0.005F, 0.005F});
        spread.triangles.push_back({3 * i, 3 * i + 1, 3 * i + 2});
    }
    files::write_stl(dir_ / "spread.stl", spread);
    files::write_obj(dir_ / "crowded.obj", crowded(1'000'000));
    const std::vector<std::string> inputs = {"crowded.3mf", "crowded.obj", "large.quorvel", "spread.stl"};

    struct Case {
        std::string input;
        std::string error;
    };
    const std::string out_of_memory = "error: out of memory: the input needs more memory than this computer has\n";
    const std::vector<Case> cases{
        {"large.quorvel", "error: cannot open the project large.quorvel: cannot read the project file: out of memory\n"},
        {"crowded.3mf", out_of_memory},
        {"spread.stl", out_of_memory},
        {"crowded.obj", out_of_memory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // With memory to spare the input reads (and the run goes on to its own end).
        const Outcome roomy = run(SHORT_OF_MEMORY, {"slice", c.input, "-o", "out.goo"});
        EXPECT_EQ(roomy.signal, 0) << roomy.err;
        EXPECT_EQ(roomy.err.find("out of memory"), std::string::npos) << roomy.err;
        if (fs::exists(dir_ / "out.goo")) fs::remove(dir_ / "out.goo");

        const Outcome o = run(SHORT_OF_MEMORY, {"slice", c.input, "-o", "out.goo"}, LIMIT);
        EXPECT_EQ(o.signal, 0) << o.err;
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_EQ(o.err, c.error);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(listing(), inputs);
    }
}

}  // namespace
