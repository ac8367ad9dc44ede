// Seeds of the project file target: projects written by `save` (an empty one; one
// hollowed model with a grown and a frozen tree, painted faces, a drain hole, a
// channel and a picture; two models, one hidden on a second plate), and a format-4
// project with a whole printer profile in its manifest.

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core_base/stream.hpp"
#include "core_engine/project.hpp"
#include "core_engine/project/blob.hpp"
#include "core_format/zip.hpp"
#include "quorvel_fuzz/seeds.hpp"

namespace {

namespace project = core_engine::project;
using core_geometry::mesh::Mesh;
using quorvel_fuzz::seeds::Seed;

// A closed cube of `edge` mm standing on z = 0, 8 vertices and 12 faces.
Mesh cube(float edge) {
    Mesh m;
    for (int i = 0; i < 8; ++i) {
        // The bits of i pick the corner: bit 0 is x, bit 1 is y and bit 2 is z, so vertex 5
        // (binary 101) is (edge, 0, edge).
        m.positions.push_back({(i & 1) != 0 ? edge : 0.0F, (i & 2) != 0 ? edge : 0.0F, (i & 4) != 0 ? edge : 0.0F});
    }
    // Two triangles a side, in the order bottom, top, y = 0, y = edge, x = 0, x = edge, all wound
    // so that their normals point outward.
    m.triangles = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                   {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    return m;
}

// The cube's shell: the same cube and, wound inward, a smaller one inside it.
Mesh shell_of(float edge, float wall) {
    Mesh outer = cube(edge);
    // The wall is taken off both sides, so `edge` must be more than twice `wall`. With 10 and 2
    // the inner cube has an edge of 6 and, once shifted, spans 2 to 8 on each axis.
    Mesh inner = cube(edge - 2.0F * wall);
    for (auto& p : inner.positions) p = {p.x + wall, p.y + wall, p.z + wall};
    for (auto& t : inner.triangles) std::swap(t[1], t[2]);
    // The outer cube's faces stay first, 0 to 11, and the inner one's follow as 12 to 23;
    // `cavity_faces` in hollowed_object relies on this order.
    outer.append(inner);
    return outer;
}

// A straight pillar of three nodes, each naming the one before it as its parent. With `top` at 5
// they stand at z = 0, 2.5 and 5; only the tip refers to a support point, and only if `point` is
// given.
core_supports::tree::SupportTree tree(float x, float y, float top, std::optional<std::uint32_t> point) {
    using core_supports::tree::TreeNode;
    core_supports::tree::SupportTree t;
    t.nodes = {TreeNode{{x, y, 0.0F}, 0.6F, std::nullopt, std::nullopt},
               TreeNode{{x, y, top * 0.5F}, 0.4F, 0U, std::nullopt},
               TreeNode{{x, y, top}, 0.2F, 1U, point}};
    t.landing.base = {x, y, 0.0F};
    return t;
}

project::ObjectState hollowed_object() {
    project::ObjectState o;
    o.name = "cube";
    o.transform.translation = {0.0F, 0.0F, 5.0F};
    o.supports.points = {{{2.0F, 2.0F, 0.0F}, 0}};
    o.supports.painted.words = {3};
    o.supports.painted.marked = 2;
    // The model is lifted by 5 mm, so its support point (2, 2, 0) lies at (2, 2, 5), where this
    // tree's tip ends. The frozen tree below refers to no point.
    o.supports.grown = {tree(2.0F, 2.0F, 5.0F, 0U)};
    o.supports.frozen = {tree(8.0F, 8.0F, 5.0F, std::nullopt)};
    o.supports.raft_lift_mm = 0.5F;
    o.hollow.drains = {{{5.0F, 5.0F, 0.0F}, {0.0F, 0.0F, 1.0F}, 2.0F, 3.0F, 0.8F, 0.0F}};
    // Runs between opposite corners of the cavity, which spans 2 to 8 on each axis.
    o.hollow.channels = {{{{2.0F, 2.0F, 2.0F}, {8.0F, 8.0F, 8.0F}}, 1.5F}};
    project::BuiltCavity built;
    built.wall = {2.0F, core_volume::hollow::HollowMode::Internal, 0.5F, std::nullopt};
    built.cavity_faces = {12, 24};
    // The volume of the 6 mm inner cube: 6 x 6 x 6 = 216.
    built.cavity_mm3 = 216.0F;
    built.voxel_mm = 0.5F;
    o.hollow.built = built;
    return o;
}

project::Project full_project() {
    project::Project p;
    p.manifest.printer = "elegoo-mars-3";
    p.manifest.plates = {"Plate 1", "Plate 2"};
    p.manifest.supports.groups = {
        project::Group{"Default", printer_profiles::support::SupportProfile::medium()}};
    p.manifest.objects = {hollowed_object()};
    // Entries go by the same index as `manifest.objects`, source mesh first and then the shell.
    // The shell's wall of 2 mm has to agree with `built.wall`.
    p.meshes = {{std::make_shared<const Mesh>(cube(10.0F)), std::make_shared<const Mesh>(shell_of(10.0F, 2.0F))}};
    // Just the eight-byte PNG signature, with no image behind it.
    p.preview = std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    return p;
}

// The bytes `save` writes for the project.
std::vector<std::uint8_t> saved(const project::Project& p) {
    // The process id keeps seed writers running at the same time off each other's file. Calls
    // within one process share the name, each removing the file before it returns it as bytes.
    const auto path = std::filesystem::temp_directory_path() /
                      ("quorvel-seed-" + std::to_string(::getpid()) + ".quorvel");
    if (!project::save(path, p)) return {};
    auto bytes = core_base::stream::read_file(path);
    std::filesystem::remove(path);
    return bytes ? *bytes : std::vector<std::uint8_t>{};
}

}  // namespace

QUORVEL_FUZZ_SEEDS(project_file) {
    std::vector<Seed> seeds;
    seeds.push_back({"empty.quorvel", saved(project::Project{})});
    const project::Project full = full_project();
    seeds.push_back({"hollowed-cube.quorvel", saved(full)});

    // The copy leaves `full` as it was for the format-4 seed below; the meshes themselves are
    // shared through their pointers.
    project::Project two = full;
    project::ObjectState hidden;
    hidden.name = "hidden";
    // Plates count from 0, so this is "Plate 2".
    hidden.plate = 1;
    hidden.visible = false;
    hidden.transform.translation = {20.0F, 0.0F, 0.0F};
    // The negative factor mirrors the model in x; its 4 mm cube comes out as 4 x 8 x 12 mm.
    hidden.transform.scale = {-1.0F, 2.0F, 3.0F};
    two.manifest.objects.push_back(hidden);
    // Keeps the meshes in step with the objects; a model that is not hollowed has no shell.
    two.meshes.push_back({std::make_shared<const Mesh>(cube(4.0F)), nullptr});
    two.preview.reset();
    seeds.push_back({"two-models.quorvel", saved(two)});

    // Format 4: the whole printer profile where format 5 keeps its id.
    auto text = project::write_manifest(full.manifest, core_base::json::Layout::Pretty);
    if (text) {
        std::string old = *text;
        // The pretty layout puts a space after the colon, hence 12 characters here and 26 for the
        // printer.
        old.replace(old.find("\"version\": 5"), 12, "\"version\": 4");
        old.replace(old.find("\"printer\": \"elegoo-mars-3\""), 26,
                    R"("printer": {"id": "elegoo-mars-3", "name": "Mars 3"})");
        core_format::zip::ZipWriter zip(std::make_unique<core_base::stream::VecWriter>());
        // After a failed entry the later ones are skipped, and the seed is left out while the
        // others are still returned.
        bool ok = zip.deflated_entry("project.json", quorvel_fuzz::seeds::to_bytes(old)).has_value();
        ok = ok && zip.deflated_entry("models/0/source.mesh", project::blob::write(*full.meshes[0].source)).has_value();
        ok = ok && zip.deflated_entry("models/0/shell.mesh", project::blob::write(*full.meshes[0].shell)).has_value();
        auto out = zip.finish();
        if (ok && out) {
            // `finish` hands back the stream given to the ZipWriter, so the cast finds the
            // VecWriter again and its bytes can be moved out.
            seeds.push_back(
                {"format-4.quorvel", std::move(dynamic_cast<core_base::stream::VecWriter&>(**out)).take()});
        }
    }
    return seeds;
}
