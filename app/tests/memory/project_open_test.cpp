// Opening a project on a machine short of memory: an allocation refused while the file
// is read, or while its models are restored onto the plate, ends the open with a
// message on the status line instead of an abort, and leaves no half-opened document
// behind (nothing that a save would write over the file).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>

#include "core_base/short_memory.hpp"
#include "core_engine/project_archive.hpp"
#include "quorvel_app/project/document.hpp"
#include "quorvel_app/recent/picture.hpp"
#include "app_state.hpp"
#include "model_files.hpp"
#include "temp_folder.hpp"

namespace {

namespace cep = core_engine::project;
namespace fs = std::filesystem;
namespace project = quorvel_app::project;
namespace st = quorvel_app::state;
namespace short_memory = core_base::testing::short_memory;
using core_geometry::mesh::Mesh;
using quorvel_app::status::Status;

std::string status_text(const Status& status) {
    if (const auto* m = status.get<Status::Message>()) return m->text;
    if (const auto* f = status.get<Status::Failed>()) return "failed: " + f->text;
    return "";
}

// `count` separate 1 mm boxes in a row of rows: a valid mesh of 8 × count vertices and
// 12 × count triangles.
Mesh boxes(std::uint32_t count) {
    Mesh all;
    for (std::uint32_t i = 0; i < count; ++i) {
        const float x = static_cast<float>(i % 100) * 1.5F;
        const float y = static_cast<float>(i / 100) * 1.5F;
        const Mesh one = quorvel_app::testing::box_mesh({x, y, 0}, {x + 1, y + 1, 1});
        const auto base = static_cast<std::uint32_t>(all.positions.size());
        all.positions.insert(all.positions.end(), one.positions.begin(), one.positions.end());
        for (const auto& t : one.triangles) all.triangles.push_back({t[0] + base, t[1] + base, t[2] + base});
    }
    return all;
}

class ShortOfMemory : public ::testing::Test {
protected:
    ShortOfMemory() {
        ::setenv("QUORVEL_PROFILE_DIR", (folder.path() / "profiles").c_str(), 1);
        env.profile_dir = folder.path() / "profiles";
        env.wall = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)); };
        env.parallelism = 3;
        machine.slicing = quorvel_app::slicing::Slicing::empty();
        doc.saved_digest = project::captured_digest(here);
    }
    ~ShortOfMemory() override {
        (void)quorvel_app::recent::picture::drain(std::chrono::minutes(1));
        ::unsetenv("QUORVEL_PROFILE_DIR");
    }

    // A project of one model, `mesh`, on one plate.
    fs::path saved(const Mesh& mesh, const std::string& name) {
        cep::Project p;
        p.manifest.plates = {"Plate 1"};
        cep::ObjectState o;
        o.name = "boxes.stl";
        p.manifest.objects = {o};
        p.meshes = {{.source = std::make_shared<const Mesh>(mesh), .shell = nullptr}};
        const fs::path path = folder.path() / name;
        EXPECT_TRUE(cep::save(path, p).has_value());
        return path;
    }

    void add_box() {
        auto mesh = std::make_shared<const Mesh>(quorvel_app::testing::box_mesh({10, 10, 0}, {20, 20, 10}));
        doc.scene.insert(quorvel_app::scene::Imported::make("box.stl", mesh, {}, {}));
    }

    quorvel_app::testing::TempFolder folder;
    quorvel_app::app::Environment env;
    quorvel_app::testing::AppState state;
    st::Parts here = state.parts();
    st::Doc& doc = state.doc;
    st::Machine& machine = state.machine;
};

TEST_F(ShortOfMemory, AProjectWhoseMeshCannotBeHeldIsNotOpenedAndTheDocumentStays) {
    const Mesh mesh = boxes(20'000);
    const fs::path path = saved(mesh, "large.quorvel");
    add_box();
    const std::uint64_t refused_before = short_memory::refused();
    {
        // Less than the triangle list of the one model.
        const short_memory::Limit limit(12 * mesh.triangles.size() / 2);
        project::open_now(here, env, quorvel_app::files::Handed::path(path));
    }
    EXPECT_GT(short_memory::refused(), refused_before);
    EXPECT_EQ(status_text(machine.status), "failed: cannot open the project " + path.string() +
                                               ": cannot read the project file: out of memory");
    EXPECT_EQ(doc.scene.objects.size(), 1U);
    EXPECT_FALSE(doc.project_path);
    EXPECT_TRUE(machine.recent.files.empty());

    // With the memory back the same file opens.
    project::open_now(here, env, quorvel_app::files::Handed::path(path));
    EXPECT_EQ(status_text(machine.status), "Opened " + path.string());
    ASSERT_EQ(doc.scene.objects.size(), 1U);
    EXPECT_EQ(doc.scene.objects[0].mesh->triangles.size(), mesh.triangles.size());
}

TEST_F(ShortOfMemory, AProjectReadButNotRestoredLeavesAnEmptyUntitledPlate) {
    const Mesh mesh = boxes(20'000);
    const fs::path path = saved(mesh, "large.quorvel");
    add_box();
    const std::uint64_t refused_before = short_memory::refused();
    {
        // Room for the lists the file holds, not for the larger ones the plate builds
        // over them.
        const short_memory::Limit limit(12 * mesh.triangles.size() + 4096);
        project::open_now(here, env, quorvel_app::files::Handed::path(path));
    }
    EXPECT_GT(short_memory::refused(), refused_before);
    EXPECT_EQ(status_text(machine.status), "failed: cannot open the project " + path.string() + ": out of memory");
    EXPECT_TRUE(doc.scene.objects.empty());
    EXPECT_FALSE(doc.project_path);
    EXPECT_TRUE(machine.recent.files.empty());
}

}  // namespace
