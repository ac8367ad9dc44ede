// Bad numbers are refused where they are read, by the built program, with the option
// or key and the range it takes; failures name what really failed. One table, one
// command line per row.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core_base/testing.hpp"
#include "model_files.hpp"
#include "printer_profiles/material.hpp"
#include "printer_profiles/printer.hpp"
#include "process.hpp"

namespace {

namespace fs = std::filesystem;
namespace files = quorvel_cli::testing;
using quorvel_cli::harness::Outcome;
using quorvel_cli::harness::Spawn;

const std::string PROGRAM = QUORVEL_PROGRAM;

// The text with the line that starts with `key` replaced by `line`, or, when there is
// none, with `table` and `line` added at the end.
std::string with_line(std::string text, const std::string& key, const std::string& line, const std::string& table) {
    const std::size_t at = text.starts_with(key) ? 0 : text.find("\n" + key);
    if (at == std::string::npos) return text + table + line + "\n";
    const std::size_t from = at == 0 ? 0 : at + 1;
    const std::size_t to = text.find('\n', from);
    return text.replace(from, to == std::string::npos ? std::string::npos : to - from, line);
}

class Messages : public ::testing::Test {
protected:
    void SetUp() override {
        files::write_stl(dir_ / "cube.stl", files::box({13, 10, 0}, {17, 14, 2}));
        printer_profiles::printer::PrinterProfile p;
        p.name = "Tiny";
        p.display = {.width_px = 600, .height_px = 480, .width_mm = 30.0F, .height_mm = 24.0F, .grey_floor = 0};
        p.build_volume = {.x = 30.0F, .y = 24.0F, .z = 40.0F};
        const std::string printer = *p.to_toml_string("tiny.toml");
        files::write_text(dir_ / "tiny.toml", printer);
        printer_profiles::material::MaterialProfile m;
        m.name = "Grey";
        const std::string resin = *m.to_toml_string("grey.toml");
        files::write_text(dir_ / "grey.toml", resin);

        // The same profiles with one number past a 32-bit float.
        files::write_text(dir_ / "tall.toml", with_line(printer, "z = ", "z = 1e39", ""));
        files::write_text(dir_ / "dear.toml", with_line(resin, "price = ", "price = 1e39", "\n[details]\n"));
        files::write_text(dir_ / "bright.toml", with_line(resin, "exposure_s = ", "exposure_s = 1e39", ""));
        // Finite, but past what a printer or a sliced file's fields take.
        files::write_text(dir_ / "slow.toml", with_line(resin, "exposure_s = ", "exposure_s = 1e30", ""));
        files::write_text(dir_ / "patient.toml", with_line(resin, "after_lift_s = ", "after_lift_s = 3600.5", ""));
        files::write_text(dir_ / "dim.toml", with_line(resin, "light_off_delay_s = ", "light_off_delay_s = 7200", ""));
        files::write_text(dir_ / "bottomless.toml",
                          with_line(resin, "bottom_layers = ", "bottom_layers = 4294967295", ""));
        files::write_text(dir_ / "wider.toml", with_line(resin, "bottom_layers = ", "bottom_layers = 4294967296", ""));
    }

    Outcome quorvel(const std::vector<std::string>& words, const std::string& profile_dir) const {
        Spawn s{.args = {PROGRAM}};
        s.args.insert(s.args.end(), words.begin(), words.end());
        s.env = {{"QUORVEL_PROFILE_DIR", profile_dir}, {"NO_COLOR", "1"}};
        s.cwd = dir_.path().string();
        return quorvel_cli::harness::run(s);
    }

    core_base::testing::TempDir dir_;
};

TEST_F(Messages, EachRefusalSaysWhatIsWrongAndWhere) {
    const std::string range = ", expected a number above 0 and at most 10\n";
    const std::vector<std::string> slice = {"slice", "cube.stl", "--profile", "tiny.toml", "--material", "grey.toml"};
    const auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> words = slice;
        words.insert(words.end(), more.begin(), more.end());
        return words;
    };
    const struct {
        std::vector<std::string> words;
        int status;
        std::string first_line;
    } cases[] = {
        {with({"--layer-height", "nan"}), 2, "error: invalid value 'nan' for '--layer-height <MM>': not a number" + range},
        {with({"--layer-height", "inf"}), 2, "error: invalid value 'inf' for '--layer-height <MM>': too large" + range},
        {with({"-l", "1e308"}), 2, "error: invalid value '1e308' for '--layer-height <MM>': too large" + range},
        {with({"--layer-height", "-1"}), 2,
         "error: invalid value '-1' for '--layer-height <MM>': -1 is not above 0" + range},
        {with({"-l", "0"}), 2, "error: invalid value '0' for '--layer-height <MM>': 0 is not above 0" + range},
        {with({"-l", "10.5"}), 2, "error: invalid value '10.5' for '--layer-height <MM>': too large" + range},
        {with({"--adaptive", "--min-layer-height", "nan"}), 2,
         "error: invalid value 'nan' for '--min-layer-height <MM>': not a number" + range},
        {with({"--scale", "nan"}), 2, "error: invalid value 'nan' for '--scale <S>': \"nan\" is not a number\n"},
        {with({"--scale", "1,1e39,1"}), 2,
         "error: invalid value '1,1e39,1' for '--scale <S>': \"1e39\" is too large for a 32-bit float\n"},
        {with({"--rotate", "0,nan,0"}), 2,
         "error: invalid value '0,nan,0' for '--rotate <X,Y,Z>': \"nan\" is not a number\n"},
        // Every plain number option refuses NaN and infinities where it is read.
        {with({"--hollow", "nan"}), 2, "error: invalid value 'nan' for '--hollow <MM>': \"nan\" is not a number\n"},
        {with({"--hollow", "2", "--infill", "grid", "--infill-density", "inf"}), 2,
         "error: invalid value 'inf' for '--infill-density <0..1>': \"inf\" is too large for a 32-bit float\n"},
        {with({"--cusp", "1e39"}), 2,
         "error: invalid value '1e39' for '--cusp <MM>': \"1e39\" is too large for a 32-bit float\n"},
        {with({"--weld-tolerance", "NaN"}), 2,
         "error: invalid value 'NaN' for '--weld-tolerance <MM>': \"NaN\" is not a number\n"},
        {with({"--relief", "-inf"}), 2,
         "error: invalid value '-inf' for '--relief <MM>': \"-inf\" is too large for a 32-bit float\n"},
        {with({"--hollow", "2", "--drain-at", "15,nan,1"}), 2,
         "error: invalid value '15,nan,1' for '--drain-at <X,Y,Z>': \"nan\" is not a number\n"},
        {with({"--hollow", "2", "--channel", "15,12,1:15,12,1e39"}), 2,
         "error: invalid value '15,12,1:15,12,1e39' for '--channel <X,Y,Z:...>': \"1e39\" is too large for a 32-bit "
         "float\n"},
        // An exposure band is an exposure: at most an hour, as a resin's own.
        {with({"--exposure-at", "0:1:3601"}), 2,
         "error: invalid value '0:1:3601' for '--exposure-at <FROM:TO:SECONDS>': 3601 s is more than an hour, "
         "expected at most 3600 s\n"},
        {{"slice", "cube.stl", "--profile", "tall.toml", "--material", "grey.toml"}, 1,
         "error: cannot load tall.toml: build_volume.z is too large for a 32-bit float, got inf\n"},
        {{"slice", "cube.stl", "--profile", "tiny.toml", "--material", "dear.toml"}, 1,
         "error: cannot load dear.toml: details.price is too large for a 32-bit float, got inf\n"},
        {{"slice", "cube.stl", "--profile", "tiny.toml", "--material", "bright.toml"}, 1,
         "error: cannot load bright.toml: exposure_s is too large for a 32-bit float, got inf\n"},
        // Resin times past an hour are refused naming the key, whatever their form.
        {{"slice", "cube.stl", "--profile", "tiny.toml", "--material", "slow.toml"}, 1,
         "error: cannot load slow.toml: exposure_s (1000000000000000000000000000000) must not exceed an hour (3600)\n"},
        {{"slice", "cube.stl", "--profile", "tiny.toml", "--material", "patient.toml"}, 1,
         "error: cannot load patient.toml: waits.after_lift_s (3600.5) must not exceed an hour (3600)\n"},
        {{"slice", "cube.stl", "--profile", "tiny.toml", "--material", "dim.toml"}, 1,
         "error: cannot load dim.toml: light_off_delay_s (7200) must not exceed an hour (3600)\n"},
        // A count past the file's own field is a reader's refusal, naming the key.
        {{"slice", "cube.stl", "--profile", "tiny.toml", "--material", "wider.toml"}, 1,
         "error: cannot load wider.toml: cannot parse wider.toml: invalid value: integer `4294967296`, expected u32 "
         "for key `bottom_layers` at line 5 column 17\n"},
    };
    for (const auto& c : cases) {
        const Outcome o = quorvel(c.words, (dir_ / "profiles").string());
        std::string joined;
        for (const std::string& w : c.words) joined += w + " ";
        EXPECT_EQ(o.status, c.status) << joined << "\n" << o.err;
        EXPECT_EQ(o.err.substr(0, o.err.find('\n') + 1), c.first_line) << joined;
        EXPECT_EQ(o.out, "") << joined;
    }
}

// A bottom-layer count past the job's layers (the largest a resin file can hold) is
// lowered to the layer count with a warning, so that the written file's count agrees
// with its own layers, and the run still succeeds.
TEST_F(Messages, ABottomCountPastTheLayersIsLoweredToThem) {
    const Outcome sliced = quorvel(
        {"slice", "cube.stl", "--profile", "tiny.toml", "--material", "bottomless.toml", "-o", "cube.goo"},
        (dir_ / "profiles").string());
    ASSERT_EQ(sliced.status, 0) << sliced.err;
    // The cube stands 2 mm tall: 40 layers of the resin's 0.05 mm.
    EXPECT_NE(sliced.err.find(" WARN core_engine::run: the resin's bottom_layers (4294967295) is more than the "
                              "job's 40 layers: all 40 are bottom layers\n"),
              std::string::npos)
        << sliced.err;
    const Outcome info = quorvel({"info", "cube.goo", "--json"}, (dir_ / "profiles").string());
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("\"bottom_layers\": 40,"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("\"layers\": 40,"), std::string::npos) << info.out;
}

// Importing into a profile folder that cannot be written to is a failure to write,
// never one to read.
TEST_F(Messages, AnImportThatCannotWriteSaysSo) {
    // A folder inside /proc cannot be made, whoever runs the test.
    const Outcome o = quorvel({"profiles", "import", "grey.toml", "--kind", "resin"}, "/proc/self/quorvel");
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_TRUE(o.err.starts_with("error: cannot import grey.toml as a resin: cannot write /proc/self/quorvel/resins"))
        << o.err;
    EXPECT_EQ(o.err.find("cannot read"), std::string::npos) << o.err;
}

}  // namespace
