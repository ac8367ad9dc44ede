// Models as other programs write them, along the road a user takes: every file of
// the exporter corpus (testdata/exporters/make_corpus.py: openscad, admesh, assimp,
// gmsh, meshio, numpy-stl and the text STL forms of other CAD programs) through
// `quorvel inspect --json --strict`, which must find it clean and closed with the
// volume numpy computes from the file, and one of the forms once refused (a bare
// "SOLID" line, capitals, CR LF, no "endsolid") through `quorvel slice`.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "json_values.hpp"
#include "model_commands.hpp"
#include "../../testdata/exporters/corpus.hpp"

namespace {

namespace fs = std::filesystem;
namespace files = quorvel_cli::testing;
using core_base::record::Value;
using files::number;
using files::parse_json;
using quorvel_cli::harness::Outcome;

class ExporterCorpus : public files::ModelCommand {
protected:
    void SetUp() override {
        ModelCommand::SetUp();
        corpus_ = exporter_corpus::make(work_ / "corpus", QUORVEL_TESTDATA_DIR);
        // Large enough for every model but the one in inches: 64 x 64 mm at 0.25 mm.
        files::write_small_printer(roomy_, 256, 256, 64.0F, 64.0F, 40.0F);
    }

    exporter_corpus::Corpus corpus_;
    fs::path roomy_ = dir_ / "roomy.toml";
};

TEST_F(ExporterCorpus, InspectFindsEveryFileCleanWithItsVolume) {
    ASSERT_TRUE(corpus_.failure.empty()) << corpus_.failure;
    EXPECT_EQ(exporter_corpus::exporters_of(corpus_), exporter_corpus::EXPORTERS);
    for (const auto& e : corpus_.entries) {
        SCOPED_TRACE(e.file);
        const Outcome o = quorvel({"inspect", "corpus/" + e.file, "--json", "--strict"});
        ASSERT_EQ(o.status, 0) << o.err;
        const Value doc = parse_json(o.out);
        EXPECT_EQ(doc.find("status")->string, "ok");
        const Value& repair = *doc.find("repair");
        EXPECT_TRUE(repair.find("closed")->boolean);
        EXPECT_EQ(number(repair.find("boundary_edges")), 0.0);
        EXPECT_EQ(number(repair.find("shells")), static_cast<double>(e.shells));
        const double volume = number(doc.find("model")->find("volume_mm3"));
        EXPECT_NEAR(volume, e.volume_mm3, 1e-4 * e.volume_mm3);
    }
}

TEST_F(ExporterCorpus, AFormOnceRefusedSlices) {
    ASSERT_TRUE(corpus_.failure.empty()) << corpus_.failure;
    const std::string file = "variants/bare_capital_solid_without_end.stl";
    const exporter_corpus::Entry* entry = nullptr;
    for (const auto& e : corpus_.entries) {
        if (e.file == file) entry = &e;
    }
    ASSERT_NE(entry, nullptr);
    const Outcome o = quorvel({"slice", "corpus/" + file, "--profile", roomy_.string(), "--material", resin_.string(),
                               "--center", "-o", "hole.goo", "--json"});
    ASSERT_EQ(o.status, 0) << o.err;
    const Value doc = parse_json(o.out);
    EXPECT_EQ(doc.find("status")->string, "ok");
    EXPECT_TRUE(doc.find("fit")->find("fits")->boolean);
    EXPECT_EQ(number(doc.find("slicing")->find("open_contours")), 0.0);
    // The 20 mm cube with its 8 mm hole, centred on the plate and cured in 0.25 mm
    // pixels and 0.1 mm layers.
    EXPECT_NEAR(number(doc.find("cured")->find("resin_mm3")), entry->volume_mm3, 0.03 * entry->volume_mm3);
    EXPECT_TRUE(fs::is_regular_file(work_ / "hole.goo"));
}

}  // namespace
