// `quorvel slice` through the built program on small models written here: the
// container the output's extension picks (each file opened again, zipped ones checked
// with unzip and masks with pngcheck), the printer warnings, the text and JSON
// reports, --strict keeping a user's earlier file, the PNG stack's names and its
// clean-up, the cured volume of a cube, and Ctrl-C in the middle of a write.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <thread>

#include "core_base/json.hpp"
#include "core_base/testing.hpp"
#include "core_pipeline/read.hpp"
#include "json_values.hpp"
#include "model_files.hpp"
#include "printer_profiles/material.hpp"
#include "printer_profiles/printer.hpp"
#include "files.hpp"
#include "process.hpp"
#include "quorvel_cli/slicing.hpp"

namespace {

using test_files::read_file;
using test_files::entries;

namespace fs = std::filesystem;
namespace files = quorvel_cli::testing;
using core_base::record::Value;
using core_pipeline::read::Family;
using files::Vec3;
using quorvel_cli::harness::Child;
using quorvel_cli::harness::Outcome;
using quorvel_cli::harness::Spawn;

const std::string PROGRAM = QUORVEL_PROGRAM;


// A printer of our own: a panel of `w` x `h` px over `w_mm` x `h_mm`, the build
// volume as large as the panel and 40 mm tall, reading GOO. Its machine name carries
// a Creality model code so that CXDLP files can be written for it.
void write_printer(const fs::path& path, const std::string& name, std::uint32_t w, std::uint32_t h, float w_mm,
                   float h_mm) {
    printer_profiles::printer::PrinterProfile p;
    p.name = name;
    p.machine_name = "Halot One CL-60";
    p.display = {.width_px = w, .height_px = h, .width_mm = w_mm, .height_mm = h_mm, .grey_floor = 0};
    p.build_volume = {.x = w_mm, .y = h_mm, .z = 40.0F};
    files::write_text(path, *p.to_toml_string(path));
}

// A resin tuned at 0.1 mm layers, exposed 2.5 s, without a penetration depth.
void write_resin(const fs::path& path) {
    printer_profiles::material::MaterialProfile m;
    m.name = "Test grey";
    m.layer_height_mm = 0.1F;
    m.exposure_s = 2.5F;
    files::write_text(path, *m.to_toml_string(path));
}

using files::keys;
using files::number;
using files::parse_json;

// Everything of stdout from the slice report's first line on.
std::string from_slice_report(const std::string& out) {
    const std::size_t at = out.find("  layer height  ");
    return at == std::string::npos ? std::string() : out.substr(at);
}

// The layer files of a directory, by name.

class Slice : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(work_);
        fs::create_directories(dir_ / "profiles");
        // 600 x 480 px at 0.05 mm: a 30 x 24 mm plate.
        write_printer(tiny_, "Tiny", 600, 480, 30.0F, 24.0F);
        write_resin(resin_);
        // A 4 x 4 x 2 mm block in the middle of the plate: 20 layers of 0.1 mm.
        files::write_stl(work_ / "cube.stl", files::box({13, 10, 0}, {17, 14, 2}));
    }

    Outcome quorvel(std::vector<std::string> args) const {
        Spawn s;
        s.args.push_back(PROGRAM);
        s.args.insert(s.args.end(), args.begin(), args.end());
        s.env = {{"QUORVEL_PROFILE_DIR", (dir_ / "profiles").string()}, {"NO_COLOR", "1"}};
        s.cwd = work_.string();
        return quorvel_cli::harness::run(s);
    }

    // slice MODEL... --profile tiny.toml --material resin.toml, then `more`.
    Outcome slice(std::vector<std::string> models, std::vector<std::string> more) const {
        std::vector<std::string> args = {"slice"};
        args.insert(args.end(), models.begin(), models.end());
        for (const std::string& a :
             {std::string("--profile"), tiny_.string(), std::string("--material"), resin_.string()}) {
            args.push_back(a);
        }
        args.insert(args.end(), more.begin(), more.end());
        return quorvel(args);
    }

    core_base::testing::TempDir dir_;
    fs::path work_ = dir_ / "work";
    fs::path tiny_ = dir_ / "tiny.toml";
    fs::path resin_ = dir_ / "resin.toml";
};

TEST_F(Slice, TheExtensionPicksTheContainer) {
    struct Case {
        std::string output;
        std::vector<std::string> more;
        Family::Kind family;
        std::optional<std::uint32_t> version;  // CTB revision, CXDLP version
        std::string warning;                   // after "quorvel_cli::sliced_file: "; empty for none
        bool zipped;
    };
    const Case cases[] = {
        {"cube.goo", {}, Family::Kind::Goo, std::nullopt, "", false},
        {"cube.ctb", {}, Family::Kind::ChiTu, 4, "Tiny reads .goo, and this is a .ctb v4 file", false},
        {"cube.CTB", {"--ctb-version", "5"}, Family::Kind::ChiTu, 5, "Tiny reads .goo, and this is a .ctb v5 file",
         false},
        {"cube.cbddlp", {}, Family::Kind::ChiTu, std::nullopt, "Tiny reads .goo, and this is a .cbddlp file", false},
        {"cube.photon", {}, Family::Kind::ChiTu, std::nullopt, "Tiny reads .goo, and this is a .photon file", false},
        {"cube.pwmx", {}, Family::Kind::Anycubic, std::nullopt, "Tiny reads .goo, and this is a .pwmx file", false},
        {"cube.pm3", {}, Family::Kind::Anycubic, std::nullopt, "Tiny reads .goo, and this is a .pm3 file", false},
        {"cube.sl1", {}, Family::Kind::Sl1, std::nullopt, "Tiny reads .goo, and this is a .sl1 file", true},
        {"cube.sl1s", {}, Family::Kind::Sl1, std::nullopt, "Tiny reads .goo, and this is a .sl1s file", true},
        {"cube.zip", {}, Family::Kind::GcodeZip, std::nullopt, "Tiny reads .goo, and this is a .zip file", true},
        {"cube.cxdlp", {}, Family::Kind::Cxdlp, 3, "Tiny reads .goo, and this is a .cxdlp file", false},
        {"cube.svgx", {}, Family::Kind::Svgx, std::nullopt, "Tiny reads .goo, and this is a .svgx file", false},
        {"cube.cws", {}, Family::Kind::Cws, std::nullopt, "Tiny reads .goo, and this is a .cws file", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        std::vector<std::string> more = {"-o", c.output};
        more.insert(more.end(), c.more.begin(), c.more.end());
        const Outcome o = slice({"cube.stl"}, more);
        ASSERT_EQ(o.status, 0) << o.err;
        if (c.warning.empty()) {
            EXPECT_EQ(o.err.find("WARN"), std::string::npos) << o.err;
        } else {
            EXPECT_NE(o.err.find("quorvel_cli::sliced_file: " + c.warning + "\n"), std::string::npos) << o.err;
        }
        const fs::path file = work_ / c.output;
        // The file itself, and nothing left beside it.
        EXPECT_EQ(entries(work_), (std::set<std::string>{"cube.stl", c.output}));

        // Read back by its content: the family, its version, the 20 layers.
        auto in = core_base::stream::FileReader::open(file);
        ASSERT_TRUE(in);
        auto family = core_pipeline::read::sniff(*in);
        ASSERT_TRUE(family);
        EXPECT_EQ(family->kind, c.family);
        auto opened = core_pipeline::read::open_file(file);
        ASSERT_TRUE(opened) << opened.error().message();
        EXPECT_EQ(opened->file().layer_count(), 20U);
        if (c.version) {
            EXPECT_EQ(opened->file().version, c.version);
        }

        if (c.zipped) {
            const Outcome unzip = quorvel_cli::harness::run("/usr/bin/unzip", {"-tq", file.string()});
            EXPECT_EQ(unzip.status, 0) << unzip.out << unzip.err;
        }
        fs::remove(file);
    }
}

TEST_F(Slice, PanelTooLargeForTheContainerAndExposureScaledToTheLayers) {
    write_printer(dir_ / "wide.toml", "Wide", 3840, 2160, 30.0F, 24.0F);
    const Outcome wide = quorvel({"slice", "cube.stl", "--profile", (dir_ / "wide.toml").string(), "--material",
                                  resin_.string(), "-l", "1", "-o", "cube.cbddlp"});
    ASSERT_EQ(wide.status, 0) << wide.err;
    EXPECT_NE(wide.err.find("quorvel_cli::sliced_file: no machine reading a .cbddlp has a panel over 1440 x 2560 px "
                            "and Wide has 3840 x 2160 px, so this file costs minutes and gigabytes where the .goo it "
                            "reads does not\n"),
              std::string::npos)
        << wide.err;

    // Measured at 0.1 mm with no penetration depth: at 0.2 mm, 2.5 s x e.
    const Outcome thick = slice({"cube.stl"}, {"-l", "0.2", "-o", "cube.goo"});
    ASSERT_EQ(thick.status, 0) << thick.err;
    EXPECT_NE(thick.err.find("quorvel_cli::sliced_file: Test grey was measured at 0.100 mm for 2.50 s; at 0.200 mm a "
                             "normal layer is exposed for 6.80 s\n"),
              std::string::npos)
        << thick.err;
}

TEST_F(Slice, TextReportLines) {
    const Outcome o = slice({"cube.stl"}, {"-o", "cube.goo"});
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string report = from_slice_report(o.out);
    const std::string head =
        "  layer height  0.100 mm\n"
        "  layers        20\n"
        "  contours      20 (up to 1 per layer)\n"
        "  sliced from   0.050 to 1.950 mm\n"
        "  panel         600 x 480 px at 0.0500 x 0.0500 mm\n"
        "  shading       coverage, exact pixel area, all 255 greys\n"
        "  masks         20 written to cube.goo\n"
        "  cured volume  32.000 mm^3\n";
    ASSERT_TRUE(report.starts_with(head)) << o.out;
    // The rest is risk lines only, each a known label.
    std::istringstream rest(report.substr(head.size()));
    for (std::string line; std::getline(rest, line);) {
        EXPECT_TRUE(line.starts_with("  hardest pull  layer ") || line.starts_with("  widest step   layer ") ||
                    line.starts_with("  risk          layer ") || line.starts_with("  likely fails  at layer "))
            << line;
    }
    // The resin's six bottom layers are not judged for pull: the block's first
    // judged layer is the seventh.
    EXPECT_NE(report.find("  hardest pull  layer 7, like a disc "), std::string::npos) << report;

    const Outcome quiet = slice({"cube.stl"}, {"-o", "cube.goo", "-q"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
}

TEST_F(Slice, OneModelPrintsTheModelReport) {
    const Outcome o = slice({"cube.stl"}, {"-o", "cube.goo", "--json"});
    ASSERT_EQ(o.status, 0) << o.err;
    const Value doc = parse_json(o.out);
    EXPECT_EQ(keys(doc), (std::vector<std::string>{"schema", "input", "model", "repair", "fit", "output", "status",
                                                   "seconds", "slicing", "cured"}));
    EXPECT_EQ(doc.find("schema")->int_value, 1);
    EXPECT_EQ(doc.find("input")->string, "cube.stl");
    EXPECT_EQ(doc.find("output")->string, "cube.goo");
    EXPECT_EQ(doc.find("status")->string, "ok");
    EXPECT_GT(number(doc.find("seconds")), 0.0);

    const Value& model = *doc.find("model");
    EXPECT_EQ(keys(model), (std::vector<std::string>{"vertices", "faces", "size_mm", "volume_mm3"}));
    EXPECT_EQ(number(model.find("vertices")), 8);
    EXPECT_EQ(number(model.find("faces")), 12);
    EXPECT_EQ(number(model.find("volume_mm3")), 32);
    const Value& fit = *doc.find("fit");
    EXPECT_EQ(fit.find("printer")->string, "Tiny");
    EXPECT_TRUE(fit.find("fits")->boolean);
    EXPECT_TRUE(doc.find("repair")->find("closed")->boolean);

    const Value& slicing = *doc.find("slicing");
    EXPECT_EQ(keys(slicing), (std::vector<std::string>{"layers", "layer_height_mm", "trapped_pockets", "trapped_mm3",
                                                       "open_contours"}));
    EXPECT_EQ(number(slicing.find("layers")), 20);
    EXPECT_EQ(static_cast<float>(number(slicing.find("layer_height_mm"))), 0.1F);
    EXPECT_EQ(number(slicing.find("trapped_pockets")), 0);
    EXPECT_EQ(number(slicing.find("open_contours")), 0);

    const Value& cured = *doc.find("cured");
    EXPECT_EQ(keys(cured).front(), "resin_mm3");
    EXPECT_NEAR(number(cured.find("resin_mm3")), 32.0, 0.01);
    EXPECT_EQ(number(cured.find("hardest_pull_layer")), 7);
    // The text reports stay away from a JSON run.
    EXPECT_TRUE(o.out.starts_with("{\n  \"schema\": 1,\n")) << o.out;
    EXPECT_TRUE(o.out.ends_with("}\n"));
}

TEST_F(Slice, SeveralModelsPrintThePlateReport) {
    files::write_obj(work_ / "other.obj", files::box({3, 3, 0}, {6, 6, 1}));
    const Outcome o = slice({"cube.stl", "other.obj"}, {"-o", "plate.goo", "--json"});
    ASSERT_EQ(o.status, 0) << o.err;
    const Value doc = parse_json(o.out);
    EXPECT_EQ(keys(doc),
              (std::vector<std::string>{"schema", "input", "output", "status", "seconds", "models", "slicing", "cured"}));
    ASSERT_EQ(doc.find("input")->array.size(), 2U);
    EXPECT_EQ(doc.find("input")->array[1].string, "other.obj");
    EXPECT_EQ(doc.find("output")->string, "plate.goo");
    EXPECT_EQ(doc.find("status")->string, "ok");
    const auto& models = doc.find("models")->array;
    ASSERT_EQ(models.size(), 2U);
    EXPECT_EQ(models[0].find("input")->string, "cube.stl");
    EXPECT_EQ(keys(models[1]), (std::vector<std::string>{"input", "model", "repair", "fit"}));
    EXPECT_EQ(number(doc.find("slicing")->find("layers")), 20);
    EXPECT_NEAR(number(doc.find("cured")->find("resin_mm3")), 32.0 + 9.0, 0.01);
}

TEST_F(Slice, StrictKeepsAnEarlierFileByteForByte) {
    // Half of this block hangs off the plate's left edge: it does not fit, and its
    // layers are clipped.
    files::write_stl(work_ / "off.stl", files::box({-2, 10, 0}, {2, 14, 2}));
    const std::string earlier = "the user's own file\n";
    files::write_text(work_ / "off.goo", earlier);

    const Outcome strict = slice({"off.stl"}, {"-o", "off.goo", "--strict"});
    EXPECT_EQ(strict.status, 3) << strict.err;
    EXPECT_NE(strict.out.find("  raster defect 20 layers clipped"), std::string::npos) << strict.out;
    EXPECT_TRUE(strict.out.ends_with("\n--strict: off.goo was not kept\n")) << strict.out;
    EXPECT_EQ(read_file(work_ / "off.goo"), earlier);
    EXPECT_EQ(entries(work_), (std::set<std::string>{"off.stl", "off.goo", "cube.stl"}));

    const Outcome json = slice({"off.stl"}, {"-o", "off.goo", "--strict", "--json"});
    EXPECT_EQ(json.status, 3) << json.err;
    EXPECT_EQ(parse_json(json.out).find("status")->string, "unclean");
    EXPECT_EQ(read_file(work_ / "off.goo"), earlier);

    // Without --strict the same run replaces the file and succeeds.
    const Outcome lax = slice({"off.stl"}, {"-o", "off.goo"});
    EXPECT_EQ(lax.status, 0) << lax.err;
    EXPECT_EQ(lax.out.find("--strict"), std::string::npos);
    EXPECT_NE(read_file(work_ / "off.goo"), earlier);
}

// An earlier stack of 30 layers, each file holding "old <n>".
void old_stack(const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (int i = 0; i < 30; ++i) {
        files::write_text(dir / quorvel_cli::pipeline::layer_file_name(static_cast<std::uint64_t>(i)),
                          "old " + std::to_string(i));
    }
}

// Whether the folder still holds exactly that earlier stack.
bool holds_old_stack(const fs::path& dir) {
    if (entries(dir).size() != 30) return false;
    for (int i = 0; i < 30; ++i) {
        if (read_file(dir / quorvel_cli::pipeline::layer_file_name(static_cast<std::uint64_t>(i))) !=
            "old " + std::to_string(i)) {
            return false;
        }
    }
    return true;
}

TEST_F(Slice, StrictKeepsTheEarlierStackWhole) {
    files::write_stl(work_ / "off.stl", files::box({-2, 10, 0}, {2, 14, 2}));
    old_stack(work_ / "stack");
    const Outcome unclean = slice({"off.stl"}, {"-o", "stack", "--strict"});
    EXPECT_EQ(unclean.status, 3) << unclean.err;
    EXPECT_TRUE(unclean.out.ends_with("\n--strict: stack was not kept\n")) << unclean.out;
    EXPECT_TRUE(holds_old_stack(work_ / "stack"));
    EXPECT_EQ(entries(work_), (std::set<std::string>{"off.stl", "stack", "cube.stl"}));

    // Into directories this run made: they go too.
    const Outcome fresh = slice({"off.stl"}, {"-o", "fresh/stack/", "--strict"});
    EXPECT_EQ(fresh.status, 3) << fresh.err;
    EXPECT_FALSE(fs::exists(work_ / "fresh"));

    // A clean stack replaces the earlier one whole: its 20 layers and no stale 21st.
    const Outcome clean = slice({"cube.stl"}, {"-o", "stack", "--strict"});
    EXPECT_EQ(clean.status, 0) << clean.err;
    std::set<std::string> twenty;
    for (std::uint64_t i = 0; i < 20; ++i) twenty.insert(quorvel_cli::pipeline::layer_file_name(i));
    EXPECT_EQ(entries(work_ / "stack"), twenty);
    EXPECT_TRUE(read_file(work_ / "stack" / "layer_0019.png").starts_with("\x89PNG\r\n\x1a\n"));
    EXPECT_EQ(entries(work_), (std::set<std::string>{"off.stl", "stack", "cube.stl"}));
}

// A run that fails midway (here every file may hold at most 512 bytes, as on a full
// disk) leaves the earlier stack whole and no fresh folder behind.
TEST_F(Slice, AFailedWriteLeavesTheEarlierStackWhole) {
    old_stack(work_ / "stack");
    // A layer of a 3000 x 2400 px panel cannot deflate below several kilobytes.
    write_printer(dir_ / "fine.toml", "Fine", 3000, 2400, 30.0F, 24.0F);
    Spawn s;
    s.args = {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 1; exec \"$@\"", "sh", PROGRAM, "slice", "cube.stl",
              "--profile", (dir_ / "fine.toml").string(), "--material", resin_.string(), "-o", "stack"};
    s.env = {{"QUORVEL_PROFILE_DIR", (dir_ / "profiles").string()}, {"NO_COLOR", "1"}};
    s.cwd = work_.string();
    const Outcome o = quorvel_cli::harness::run(s);
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_TRUE(o.err.starts_with("error: cannot write the mask stack to stack: cannot write ")) << o.err;
    EXPECT_NE(o.err.find("File too large"), std::string::npos) << o.err;
    EXPECT_TRUE(holds_old_stack(work_ / "stack"));
    EXPECT_EQ(entries(work_), (std::set<std::string>{"stack", "cube.stl"}));
}

TEST_F(Slice, PngStackCountsPastLayer9999) {
    // A 1 mm block cut into 0.0001 mm layers on a 20 x 20 px panel.
    write_printer(dir_ / "small.toml", "Small", 20, 20, 2.0F, 2.0F);
    files::write_stl(work_ / "tall.stl", files::box({0.5F, 0.5F, 0}, {1.5F, 1.5F, 1.0002F}));
    const Outcome o = quorvel({"slice", "tall.stl", "--profile", (dir_ / "small.toml").string(), "--material",
                               resin_.string(), "-l", "0.0001", "-o", "masks.png", "--json"});
    ASSERT_EQ(o.status, 0) << o.err;
    const auto layers = static_cast<std::uint64_t>(number(parse_json(o.out).find("slicing")->find("layers")));
    ASSERT_GT(layers, 10000U);
    // "masks.png" names no container: it is the directory, one file per layer.
    std::set<std::string> expected;
    for (std::uint64_t i = 0; i < layers; ++i) expected.insert(quorvel_cli::pipeline::layer_file_name(i));
    EXPECT_EQ(entries(work_ / "masks.png"), expected);
    EXPECT_TRUE(expected.contains("layer_9999.png") && expected.contains("layer_10000.png"));

    const Outcome check = quorvel_cli::harness::run("/usr/bin/pngcheck", {(work_ / "masks.png" / "layer_10000.png").string()});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find("(20x20, 8-bit grayscale"), std::string::npos) << check.out;
}

// Swapping a folder in replaces all it holds, so a target folder holding anything but
// layer files is refused before anything is written, and nothing in it is touched or
// followed.
TEST_F(Slice, AStackReplacesOnlyAStack) {
    struct Case {
        std::string what;
        std::function<void(const fs::path&)> add;
        std::string foreign;
    };
    const Case cases[] = {
        {"the user's notes", [](const fs::path& d) { files::write_text(d / "notes.txt", "mine\n"); }, "notes.txt"},
        {"a directory named like a layer", [](const fs::path& d) { fs::create_directory(d / "layer_0031.png"); },
         "layer_0031.png"},
        {"a dangling link named like a layer",
         [](const fs::path& d) { fs::create_symlink("../victim.png", d / "layer_0030.png"); }, "layer_0030.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path stack = work_ / "stack";
        old_stack(stack);
        c.add(stack);
        const std::set<std::string> before = entries(stack);

        const Outcome o = slice({"cube.stl"}, {"-o", "stack"});
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, "error: cannot write the mask stack to stack: stack holds " + c.foreign +
                             ", which is not a layer of a mask stack; a stack replaces its whole folder, so name a "
                             "new folder or one that holds only a stack\n");
        EXPECT_EQ(entries(stack), before);
        EXPECT_FALSE(fs::exists(work_ / "victim.png"));
        EXPECT_EQ(entries(work_), (std::set<std::string>{"stack", "cube.stl"}));
    }

    // The working directory itself holds the models: refused, nothing changed.
    const Outcome here = slice({"cube.stl"}, {"-o", ".", "--strict"});
    EXPECT_EQ(here.status, 1) << here.err;
    EXPECT_EQ(entries(work_), (std::set<std::string>{"stack", "cube.stl"}));
}

TEST_F(Slice, CubeVolumeWithinHalfAPercent) {
    files::write_stl(work_ / "cube20.stl", files::box({5, 2, 0}, {25, 22, 20}));
    const Outcome o = slice({"cube20.stl"}, {"-l", "0.05", "-o", "cube20.goo", "--json"});
    ASSERT_EQ(o.status, 0) << o.err;
    const Value doc = parse_json(o.out);
    EXPECT_EQ(number(doc.find("slicing")->find("layers")), 400);
    EXPECT_NEAR(number(doc.find("cured")->find("resin_mm3")), 8000.0, 40.0);
}

TEST_F(Slice, RefusalsBeforeAnythingIsWritten) {
    fs::create_directory(work_ / "models");
    const Outcome folder = quorvel({"slice", "models/"});
    EXPECT_EQ(folder.status, 1);
    EXPECT_EQ(folder.err, "error: models/ is a directory; `quorvel batch` slices a folder of models\n");

    const Outcome machine = quorvel({"slice", "cube.stl", "-o", "a.ctb"});
    EXPECT_EQ(machine.status, 1);
    EXPECT_EQ(machine.err, "error: writing a.ctb needs the machine it is for: name it with --printer or --profile\n");
    EXPECT_FALSE(fs::exists(work_ / "a.ctb"));
}

// A model with a coordinate that is not a finite number, or one larger than 100 m,
// is refused with the place of the fault, and nothing is written: a NaN corner once
// emptied every layer and the file was still written with exit 0.
TEST_F(Slice, ModelsWithCoordinatesNoPrinterCanHoldAreRefused) {
    const std::string cube = test_files::read_file(work_ / "cube.stl");
    // The text of cube.stl with its first corner line (line 4) holding `corner`.
    const auto first_corner = [&](const std::string& corner) {
        const std::size_t at = cube.find("vertex ");
        return cube.substr(0, at) + "vertex " + corner + cube.substr(cube.find('\n', at));
    };
    // A binary STL of one facet per corner triple, the second facet's third corner
    // being `bad`.
    const auto binary = [](Vec3 bad) {
        std::string out(80, ' ');
        const auto put = [&out](float v) {
            const auto bits = std::bit_cast<std::uint32_t>(v);
            for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(bits >> (8 * i)));
        };
        const std::array<std::array<Vec3, 3>, 2> facets = {{{{{10, 10, 0}, {14, 10, 0}, {10, 14, 0}}},
                                                           {{{10, 10, 0}, {10, 14, 0}, bad}}}};
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(i == 0 ? facets.size() : 0));
        for (const auto& f : facets) {
            for (int i = 0; i < 3; ++i) put(0.0F);
            for (const Vec3& c : f) {
                put(c.x);
                put(c.y);
                put(c.z);
            }
            out += std::string(2, '\0');
        }
        return out;
    };
    struct Case {
        std::string file;
        std::string content;
        std::string reason;  // after "error: cannot load FILE: FILE is not valid FORMAT: "
    };
    const std::string not_finite = ", which is not a finite 32-bit number";
    const Case cases[] = {
        {"nan.stl", first_corner("13 nan 0"), R"(it reads as text STL but line 4 has the coordinate "nan")" + not_finite},
        {"inf.stl", first_corner("-inf 10 0"), R"(it reads as text STL but line 4 has the coordinate "-inf")" + not_finite},
        {"overflow.stl", first_corner("13 10 1e39"), R"(it reads as text STL but line 4 has the coordinate "1e39")" + not_finite},
        {"far.stl", first_corner("1e30 10 0"),
         "the model measures 1e+30 x 4 x 2 mm, more than the 100 m a model may span"},
        {"binary_nan.stl", binary({std::numeric_limits<float>::quiet_NaN(), 0, 0}),
         "facet 2 has a corner that is not a finite number: (nan, 0, 0)"},
        {"binary_far.stl", binary({10, 10, 200000}),
         "the model measures 4 x 4 x 2e+05 mm, more than the 100 m a model may span"},
        {"nan.obj", "v 10 10 0\nv 14 10 0\nv 10 nan 0\nf 1 2 3\n", "line 3 has a position that is not a finite number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        files::write_text(work_ / c.file, c.content);
        const std::string format = c.file.ends_with(".obj") ? "OBJ" : "STL";
        const Outcome o = slice({c.file}, {"-o", "out.goo"});
        EXPECT_EQ(o.status, 1) << o.out;
        EXPECT_EQ(o.err, "error: cannot load " + c.file + ": " + c.file + " is not valid " + format + ": " + c.reason + "\n");
        EXPECT_FALSE(fs::exists(work_ / "out.goo"));
    }
}

TEST_F(Slice, WithoutAPrinterAStackIsOnlySliced) {
    const Outcome o = quorvel({"slice", "cube.stl", "-o", "stack", "-l", "0.1"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("quorvel_cli::pipeline: rasterisation needs --profile to know the panel; nothing was written"),
              std::string::npos)
        << o.err;
    EXPECT_TRUE(from_slice_report(o.out).ends_with("  sliced from   0.050 to 1.950 mm\n")) << o.out;
    EXPECT_FALSE(fs::exists(work_ / "stack"));

    const Outcome json = quorvel({"slice", "cube.stl", "-o", "stack", "-l", "0.1", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const Value doc = parse_json(json.out);
    EXPECT_NE(doc.find("slicing"), nullptr);
    EXPECT_EQ(doc.find("cured"), nullptr);
}

// True when the text holds no control character but line breaks.
bool plain_lines(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F); });
}

// Printer and resin names with an OSC title sequence, a bell and a line break that
// would forge an "error:" line: the slice's report and its warning line, and the
// catalogue's listing, show them escaped, one line each; JSON keeps them whole.
TEST_F(Slice, NamesFromFilesCannotSteerTheTerminal) {
    const std::string hostile = "E\x1b]0;t\x07\nerror: x";
    const std::string shown = "E\\u{1b}]0;t\\u{7}\\u{a}error: x";
    const fs::path printer = dir_ / "hostile.toml";
    write_printer(printer, hostile, 600, 480, 30.0F, 24.0F);
    printer_profiles::material::MaterialProfile m;
    m.name = hostile;
    m.layer_height_mm = 0.1F;
    m.exposure_s = 2.5F;
    m.details.currency = hostile;
    fs::create_directories(dir_ / "profiles" / "resins");
    const fs::path resin = dir_ / "profiles" / "resins" / "hostile.toml";
    files::write_text(resin, *m.to_toml_string(resin));

    // A GOO printer asked for a CTB file: the warning names the printer.
    const Outcome o = quorvel({"slice", "cube.stl", "--profile", printer.string(), "--material", resin.string(),
                               "-l", "0.1", "-o", "cube.ctb"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(plain_lines(o.out)) << o.out;
    EXPECT_TRUE(plain_lines(o.err)) << o.err;
    EXPECT_NE(o.out.find("fits          " + shown + ": yes\n"), std::string::npos) << o.out;
    EXPECT_NE(o.err.find(shown + " reads .goo, and this is a .ctb"), std::string::npos) << o.err;
    for (const std::string* text : {&o.out, &o.err}) {
        EXPECT_EQ(text->find("\nerror: x"), std::string::npos) << *text;
    }

    const Outcome json = quorvel({"--json", "slice", "cube.stl", "--profile", printer.string(), "--material",
                                  resin.string(), "-l", "0.1", "-o", "cube.goo"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(parse_json(json.out).find("fit")->find("printer")->string, hostile);

    // The estimate's cost line quotes the resin's currency.
    m.details.price = 30.0F;
    files::write_text(resin, *m.to_toml_string(resin));
    const Outcome cost = quorvel({"estimate", "cube.stl", "--profile", printer.string(), "--material",
                                  resin.string(), "-l", "0.1"});
    ASSERT_EQ(cost.status, 0) << cost.err;
    EXPECT_TRUE(plain_lines(cost.out)) << cost.out;
    EXPECT_NE(cost.out.find(" " + shown + "\n"), std::string::npos) << cost.out;

    const Outcome listed = quorvel({"profiles", "list"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_TRUE(plain_lines(listed.out)) << listed.out;
    EXPECT_NE(listed.out.find(" " + shown + " \u2014 "), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find("\nerror: x"), std::string::npos) << listed.out;
}

// Waits until `path` exists or the time is up.
bool appears(const fs::path& path, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Ctrl-C, and the signals that end a program from outside, leave no partial output:
// the earlier file and the earlier stack stay whole and no temporary is left behind.
TEST_F(Slice, SignalsLeaveNoPartialOutput) {
    // 2000 layers of a 20 mm block on a 3000 x 2400 px panel: seconds of work.
    write_printer(dir_ / "fine.toml", "Fine", 3000, 2400, 30.0F, 24.0F);
    files::write_stl(work_ / "block.stl", files::box({5, 2, 0}, {25, 22, 20}));
    const std::string earlier = "an earlier print\n";
    files::write_text(work_ / "block.goo", earlier);
    old_stack(work_ / "stack");

    struct Case {
        std::string output;
        fs::path started;  // exists once the write is under way
        int signal;
        int times;  // sent one after the other without a pause
    };
    const Case cases[] = {
        {"block.goo", work_ / ".block.goo.quorvel-tmp", SIGINT, 1},
        {"stack", work_ / ".stack.quorvel-tmp" / "layer_0005.png", SIGINT, 1},
        {"block.goo", work_ / ".block.goo.quorvel-tmp", SIGTERM, 1},
        {"stack", work_ / ".stack.quorvel-tmp" / "layer_0005.png", SIGHUP, 1},
        {"block.goo", work_ / ".block.goo.quorvel-tmp", SIGHUP, 1},
        {"stack", work_ / ".stack.quorvel-tmp" / "layer_0005.png", SIGTERM, 1},
        // A second Ctrl-C on the heels of the first ends the run at once.
        {"block.goo", work_ / ".block.goo.quorvel-tmp", SIGINT, 2},
        {"stack", work_ / ".stack.quorvel-tmp" / "layer_0005.png", SIGINT, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output + " " + strsignal(c.signal) + " x" + std::to_string(c.times));
        Spawn s;
        s.args = {PROGRAM, "slice", "block.stl", "--profile", (dir_ / "fine.toml").string(), "--material",
                  resin_.string(), "-l", "0.01", "--raster-window", "1", "-o", c.output};
        s.env = {{"QUORVEL_PROFILE_DIR", (dir_ / "profiles").string()}, {"NO_COLOR", "1"}};
        s.cwd = work_.string();
        Child child(s);
        ASSERT_TRUE(appears(c.started, std::chrono::seconds(60))) << "waited for " << c.started;
        for (int i = 0; i < c.times; ++i) child.send(c.signal);
        const Outcome o = child.finish();
        if (c.signal == SIGINT) {
            EXPECT_EQ(o.status, 130) << o.err;
            // One Ctrl-C unwinds and says so; the second may end it before a word.
            if (c.times == 1) EXPECT_TRUE(o.err.ends_with("cancelled\n")) << o.err;
        } else {
            EXPECT_EQ(o.signal, c.signal) << o.err;
        }
        EXPECT_EQ(entries(work_), (std::set<std::string>{"block.stl", "block.goo", "cube.stl", "stack"}));
        EXPECT_EQ(read_file(work_ / "block.goo"), earlier);
        EXPECT_TRUE(holds_old_stack(work_ / "stack"));
    }
}

}  // namespace

namespace {

// The README's run command, run as written on the bundled sample, prints what the
// README shows and writes a GOO file.
TEST(Readme, TheRunCommandPrintsWhatTheReadmeShows) {
    const fs::path source = QUORVEL_SOURCE_DIR;
    const std::string readme = read_file(source / "README.md");
    const std::string prompt = "    scripts/quorvel ";
    const std::size_t at = readme.find(prompt);
    ASSERT_NE(at, std::string::npos);
    const std::string command = readme.substr(at + prompt.size(), readme.find('\n', at) - at - prompt.size());
    std::vector<std::string> args;
    std::istringstream words(command);
    for (std::string w; words >> w;) args.push_back(w);

    // The block of indented lines after the sentence that introduces it.
    const std::string intro = "reports on the model, its layers and its masks:\n\n";
    const std::size_t block = readme.find(intro);
    ASSERT_NE(block, std::string::npos);
    std::string shown;
    std::istringstream lines(readme.substr(block + intro.size()));
    for (std::string line; std::getline(lines, line) && line.starts_with("    ");) shown += line.substr(4) + "\n";

    core_base::testing::TempDir dir;
    fs::create_directory_symlink(source / "samples", dir / "samples");
    fs::create_directory(dir / "profiles");
    Spawn s;
    s.args.push_back(PROGRAM);
    s.args.insert(s.args.end(), args.begin(), args.end());
    s.env = {{"QUORVEL_PROFILE_DIR", (dir / "profiles").string()}, {"NO_COLOR", "1"}};
    s.cwd = dir.path().string();
    const Outcome o = quorvel_cli::harness::run(s);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, shown);
    auto opened = core_pipeline::read::open_file(dir / "calibration-tube.goo");
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(opened->family().kind, Family::Kind::Goo);
    EXPECT_EQ(opened->file().layer_count(), 300U);
}

}  // namespace
