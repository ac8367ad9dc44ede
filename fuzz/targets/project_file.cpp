// A project file as the desktop program opens it from bytes: the archive, the
// manifest and every mesh entry read (`read_from` over the bytes in memory), then
// every model restored as opening does: its supports stood with the medium profile
// and its hollow reinstated. Every success must keep what reading promises (one
// source mesh per object, indices below the vertex count, a shell exactly where the
// object has a built cavity); a refusal must render its messages.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core_base/stream.hpp"
#include "core_engine/project.hpp"
#include "core_engine/project/restore.hpp"
#include "core_geometry/bvh.hpp"
#include "printer_profiles/support.hpp"
#include "quorvel_fuzz/input.hpp"

namespace {

bool indices_in_range(const core_geometry::mesh::Mesh& mesh) {
    for (const auto& t : mesh.triangles) {
        for (const std::uint32_t i : t) {
            if (i >= mesh.positions.size()) return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace project = core_engine::project;
    auto read = project::read_from(std::make_unique<core_base::stream::MemoryReader>(quorvel_fuzz::bytes(data, size)));
    if (!read) {
        if (read.error().message().empty() || read.error().debug().empty()) std::abort();
        return 0;
    }
    const std::vector<project::ObjectState>& objects = read->manifest.objects;
    if (read->meshes.size() != objects.size()) std::abort();

    const std::vector<printer_profiles::support::SupportProfile> medium{
        printer_profiles::support::SupportProfile::medium()};
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const project::ModelMeshes& meshes = read->meshes[i];
        if (!meshes.source || !indices_in_range(*meshes.source)) std::abort();
        if ((meshes.shell != nullptr) != objects[i].hollow.built.has_value()) std::abort();
        if (meshes.shell && !indices_in_range(*meshes.shell)) std::abort();

        const auto hierarchy =
            std::make_shared<const core_geometry::bvh::Bvh>(core_geometry::bvh::Bvh::build(*meshes.source));
        const auto supports =
            project::restore::supports_of(objects[i].supports, meshes.source, hierarchy, objects[i].transform, medium);
        const auto hollow = project::restore::hollow_of(objects[i].hollow, meshes);
        (void)supports;
        (void)hollow;
    }
    return 0;
}
