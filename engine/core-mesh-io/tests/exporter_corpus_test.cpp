// Models as other programs write them: testdata/exporters/make_corpus.py runs the
// exporters that scripts/install-deps installs (openscad, admesh, assimp, gmsh,
// meshio, numpy-stl) and writes text STL variants of other CAD programs; every file
// must load through the loader its extension picks, weld to a closed mesh with the
// expected number of shells, and enclose the volume that numpy computes from the
// file's own bytes, within 0.01 %. A missing exporter fails the corpus, it is not
// skipped.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <string>

#include "core_base/testing.hpp"
#include "core_geometry/orient.hpp"
#include "core_geometry/validate.hpp"
#include "core_geometry/weld.hpp"
#include "core_mesh_io/loader.hpp"
#include "../../../testdata/exporters/corpus.hpp"

namespace {

namespace fs = std::filesystem;

// The volume that the faces enclose, summed in double.
double enclosed_volume(const core_geometry::mesh::Mesh& mesh) {
    double six = 0.0;
    for (const auto& t : mesh.triangles) {
        const auto& a = mesh.positions[t[0]];
        const auto& b = mesh.positions[t[1]];
        const auto& c = mesh.positions[t[2]];
        const double ax = a.x, ay = a.y, az = a.z, bx = b.x, by = b.y, bz = b.z, cx = c.x, cy = c.y, cz = c.z;
        six += ax * (by * cz - bz * cy) - ay * (bx * cz - bz * cx) + az * (bx * cy - by * cx);
    }
    return six / 6.0;
}

TEST(ExporterCorpus, EveryExportedFileLoadsClosedWithItsVolume) {
    core_base::testing::TempDir tmp;
    const exporter_corpus::Corpus corpus = exporter_corpus::make(tmp / "corpus", QUORVEL_TESTDATA_DIR);
    ASSERT_TRUE(corpus.failure.empty()) << corpus.failure;

    // Every exporter wrote its share: a corpus that silently lost one proves nothing.
    EXPECT_EQ(exporter_corpus::exporters_of(corpus), exporter_corpus::EXPORTERS);
    std::set<std::string> extensions;
    for (const auto& e : corpus.entries) extensions.insert(fs::path(e.file).extension().string());
    EXPECT_EQ(extensions, (std::set<std::string>{".stl", ".obj", ".3mf"}));

    for (const auto& e : corpus.entries) {
        SCOPED_TRACE(e.file);
        const fs::path path = corpus.folder / e.file;
        auto loader = core_mesh_io::loader::loader_for_extension(path.extension().string().substr(1));
        ASSERT_TRUE(loader.has_value());
        auto loaded = (*loader)->load(path);
        ASSERT_TRUE(loaded.has_value()) << loaded.error().message();

        // The import's clean-up: weld at the desktop's tolerance, then turn the shells
        // outward.
        auto welded = core_geometry::weld::weld(loaded->mesh, 0.00001F);
        EXPECT_TRUE(welded.dropped_faces.empty()) << welded.dropped_faces.size() << " faces collapsed";
        core_geometry::orient::orient_outward(welded.mesh);
        const auto d = core_geometry::validate::diagnose(welded.mesh);
        EXPECT_EQ(d.boundary_edges, 0U);
        EXPECT_EQ(d.non_manifold_edges, 0U);
        EXPECT_EQ(d.unbalanced_edges, 0U);
        EXPECT_EQ(d.shells, e.shells);

        const double volume = enclosed_volume(welded.mesh);
        EXPECT_NEAR(volume, e.volume_mm3, 1e-4 * std::abs(e.volume_mm3))
            << "loaded " << volume << " mm3, numpy over the file gives " << e.volume_mm3;
    }
}

}  // namespace
