// `quorvel inspect` through the built program on small models written here: the
// verdict with and without --strict for a clean model, one with an open edge, one too
// large for the printer and one that touches the build limits exactly; the JSON model
// report, with and without a printer; and a file name that is not UTF-8.

#include <gtest/gtest.h>

#include "json_values.hpp"
#include "model_commands.hpp"

namespace {

namespace fs = std::filesystem;
namespace files = quorvel_cli::testing;
using core_base::record::Value;
using files::keys;
using files::number;
using files::parse_json;
using quorvel_cli::harness::Outcome;

class Inspect : public files::ModelCommand {
protected:
    void SetUp() override {
        ModelCommand::SetUp();
        files::write_stl(work_ / "cube.stl", files::box({14, 6, 0}, {18, 10, 2}));
        files::Mesh open = files::box({14, 6, 0}, {18, 10, 2});
        open.triangles.pop_back();
        files::write_stl(work_ / "open.stl", open);
        // The build volume is 32 x 16 x 20 mm.
        files::write_stl(work_ / "wide.stl", files::box({0, 0, 0}, {33, 4, 2}));
        files::write_stl(work_ / "exact.stl", files::box({0, 0, 0}, {32, 16, 20}));
    }

    Outcome inspect(const std::string& model, std::vector<std::string> more, bool printer = true) const {
        std::vector<std::string> args = {"inspect", model};
        if (printer) {
            const auto p = profiles();
            args.insert(args.end(), p.begin(), p.end());
        }
        args.insert(args.end(), more.begin(), more.end());
        return quorvel(args);
    }
};

TEST_F(Inspect, VerdictAndReport) {
    struct Case {
        std::string model;
        bool clean;
        bool fits;
        std::uint64_t boundary_edges;
    };
    const Case cases[] = {
        {"cube.stl", true, true, 0},
        {"open.stl", false, true, 3},
        {"wide.stl", false, false, 0},
        {"exact.stl", true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        const Outcome json = inspect(c.model, {"--json", "--strict"});
        EXPECT_EQ(json.status, c.clean ? 0 : 3) << json.err;
        const Value doc = parse_json(json.out);
        EXPECT_EQ(keys(doc), (std::vector<std::string>{"schema", "input", "model", "repair", "fit", "status",
                                                       "seconds"}));
        EXPECT_EQ(doc.find("input")->string, c.model);
        EXPECT_EQ(doc.find("status")->string, c.clean ? "ok" : "unclean");
        EXPECT_EQ(doc.find("fit")->find("fits")->boolean, c.fits);
        EXPECT_EQ(doc.find("fit")->find("printer")->string, "Small");
        EXPECT_EQ(number(doc.find("repair")->find("boundary_edges")), c.boundary_edges);
        EXPECT_GE(number(doc.find("seconds")), 0.0);
    }
}

TEST_F(Inspect, StrictPrintsTheSameText) {
    const Outcome lax = inspect("open.stl", {});
    const Outcome strict = inspect("open.stl", {"--strict"});
    EXPECT_EQ(lax.status, 0);
    EXPECT_EQ(strict.status, 3) << strict.err;
    EXPECT_EQ(strict.out, lax.out);
    EXPECT_TRUE(strict.out.starts_with("open.stl\n  vertices      8 (welded from 33)\n")) << strict.out;
    EXPECT_NE(strict.out.find("  defect        3 open edges\n"), std::string::npos) << strict.out;
    EXPECT_TRUE(strict.out.ends_with("  fits          Small: yes\n")) << strict.out;
}

TEST_F(Inspect, WithoutAPrinterNoFit) {
    // Too wide for the printer, but no printer is named: nothing to misfit.
    const Outcome o = inspect("wide.stl", {"--json", "--quiet", "--strict"}, false);
    EXPECT_EQ(o.status, 0) << o.err;
    const Value doc = parse_json(o.out);
    EXPECT_EQ(keys(doc), (std::vector<std::string>{"schema", "input", "model", "repair", "status", "seconds"}));
    EXPECT_EQ(doc.find("status")->string, "ok");
    const Value& model = *doc.find("model");
    EXPECT_EQ(number(model.find("vertices")), 8);
    EXPECT_EQ(number(model.find("faces")), 12);
    EXPECT_EQ(number(model.find("volume_mm3")), 33.0 * 4.0 * 2.0);
    ASSERT_EQ(model.find("size_mm")->array.size(), 3U);
    EXPECT_EQ(number(&model.find("size_mm")->array[0]), 33.0);

    // --quiet alone prints nothing.
    const Outcome quiet = inspect("wide.stl", {"--quiet"}, false);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
}

TEST_F(Inspect, AModelThatCannotBeLoadedIsAnErrorNotAReport) {
    files::write_text(work_ / "cut.stl", "solid x\n facet normal 0 0 0\n  outer loop\n   vertex 1 2");
    const Outcome o = inspect("cut.stl", {"--json"});
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(o.err.starts_with("error: cannot load cut.stl: ")) << o.err;
    // Only the error document: never a report with "failed".
    const Value doc = parse_json(o.out);
    EXPECT_EQ(keys(doc), (std::vector<std::string>{"schema", "error"}));
}

TEST_F(Inspect, NameThatIsNotUtf8) {
    const std::string name = "m\xff\xfe.stl";
    files::write_stl(work_ / name, files::box({14, 6, 0}, {18, 10, 2}));
    const Outcome o = inspect(name, {"--json"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(parse_json(o.out).find("input")->string, "m\xEF\xBF\xBD\xEF\xBF\xBD.stl");
}

}  // namespace
