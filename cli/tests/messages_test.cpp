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
        {{"slice", "cube.stl", "--profile", "tall.toml", "--material", "grey.toml"}, 1,
         "error: cannot load tall.toml: build_volume.z is too large for a 32-bit float, got inf\n"},
        {{"slice", "cube.stl", "--profile", "tiny.toml", "--material", "dear.toml"}, 1,
         "error: cannot load dear.toml: details.price is too large for a 32-bit float, got inf\n"},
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
