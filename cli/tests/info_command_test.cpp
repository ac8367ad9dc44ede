// `quorvel info` on tiny files (8 x 4 px, 5 layers) that our own writers make for every
// kind: the text and JSON reports with what each header states, lit pixels counted by
// hand, recognising a file by its magic, damaged and hostile files, one layer as a PNG
// (read back by python3's zlib and checked by pngcheck), and the quiet and JSON forms.
// The command lines run in this process through the program's own parser and command
// table (starting the sanitised program costs half a second); a few run through the
// built program itself.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core_base/testing.hpp"
#include "core_pipeline/format.hpp"
#include "core_pipeline/read.hpp"
#include "files.hpp"
#include "json_values.hpp"
#include "process.hpp"
#include "sliced_files.hpp"
#include "tiny_profiles.hpp"

namespace {

namespace fs = std::filesystem;
namespace sliced = quorvel_cli::testing::sliced;
using core_base::record::Kind;
using core_base::record::Value;
using core_pipeline::format::SlicedFormat;
using quorvel_cli::harness::Outcome;
using quorvel_cli::harness::Spawn;
using quorvel_cli::testing::keys;
using quorvel_cli::testing::number;
using quorvel_cli::testing::parse_json;

const std::string PROGRAM = QUORVEL_PROGRAM;

// Offsets in a GOO header: the layer count (u32), then width and height (u16), all
// big-endian.
constexpr std::size_t GOO_LAYER_COUNT = 195310;
constexpr std::size_t GOO_WIDTH = GOO_LAYER_COUNT + 4;
constexpr std::size_t GOO_HEIGHT = GOO_LAYER_COUNT + 6;
// The layer count of a CTB header (u32, little-endian).
constexpr std::size_t CTB_LAYER_COUNT = 68;

// Lit pixels of the five tiny masks, counted by hand: 8 + 10 + 12 + 8 + 10.
constexpr std::uint64_t TINY_LIT = 48;

// Prints the width, the height, the bit depth, the colour type and the pixels (hex)
// of an 8-bit grey PNG, undoing the row filters itself.
constexpr const char* PNG_READER = R"(
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
assert data[:8] == b'\x89PNG\r\n\x1a\n'
pos, idat = 8, b''
while pos < len(data):
    n, kind = struct.unpack('>I4s', data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + n]
    if kind == b'IHDR':
        w, h, depth, colour = struct.unpack('>IIBB', body[:10])
    elif kind == b'IDAT':
        idat += body
    pos += 12 + n
raw = zlib.decompress(idat)
rows, prev, at = [], bytearray(w), 0
for y in range(h):
    f, line = raw[at], bytearray(raw[at + 1:at + 1 + w])
    at += 1 + w
    for x in range(w):
        a = line[x - 1] if x else 0
        b, c = prev[x], (prev[x - 1] if x else 0)
        if f == 1: line[x] = (line[x] + a) & 255
        elif f == 2: line[x] = (line[x] + b) & 255
        elif f == 3: line[x] = (line[x] + (a + b) // 2) & 255
        elif f == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    rows.append(bytes(line))
    prev = line
print(w, h, depth, colour, b''.join(rows).hex())
)";

class InfoRun : public ::testing::Test {
protected:
    // Through the built program, in the test's folder.
    Outcome quorvel(std::vector<std::string> args) const {
        Spawn s;
        s.args.push_back(PROGRAM);
        s.args.insert(s.args.end(), args.begin(), args.end());
        s.env = {{"QUORVEL_PROFILE_DIR", (dir_ / "profiles").string()}, {"NO_COLOR", "1"}};
        s.cwd = dir_.path().string();
        return quorvel_cli::harness::run(s);
    }

    // In this process; every word naming a file of the test's folder is given as
    // "@name" and passed as its full path.
    sliced::Ran run(std::vector<std::string> words) const {
        for (std::string& w : words) {
            if (w.starts_with("@")) w = at(w.substr(1));
        }
        return sliced::in_process(std::move(words));
    }

    // The full path of a file of the test's folder, as messages show it.
    std::string at(const std::string& name) const { return (dir_ / name).string(); }

    // A tiny GOO file at `name`.
    fs::path goo(const std::string& name) const {
        const fs::path p = dir_ / name;
        sliced::write_tiny(SlicedFormat::goo(), p);
        return p;
    }

    core_base::testing::TempDir dir_;
};

const Value* member(const Value& v, std::string_view key) { return v.find(key); }

TEST_F(InfoRun, EveryKindInTextAndJson) {
    for (const SlicedFormat kind : core_pipeline::format::all_choices()) {
        SCOPED_TRACE(std::string(kind.label()));
        const std::string name = "tiny." + std::string(kind.extension());
        sliced::write_tiny(kind, dir_ / name);
        auto opened = core_pipeline::read::open_file(dir_ / name);
        ASSERT_TRUE(opened.has_value());
        const core_format::reader::SlicedFile header = opened->file();

        const sliced::Ran json = run({"--json", "info", "@" + name});
        ASSERT_EQ(json.status, 0) << json.err;
        const Value doc = parse_json(json.out);
        EXPECT_EQ(keys(doc), (std::vector<std::string>{"schema", "file", "exposure_bands", "stack"}));
        const Value& file = *member(doc, "file");
        std::vector<std::string> expected = {"format"};
        if (header.version) expected.emplace_back("version");
        for (const char* k : {"machine", "slicer", "resin", "width_px", "height_px", "display_mm", "layers",
                              "layer_height_mm", "height_mm", "exposure_s", "bottom_exposure_s", "bottom_layers",
                              "grey_steps", "greys", "print_time_s", "volume_mm3"}) {
            expected.emplace_back(k);
        }
        EXPECT_EQ(keys(file), expected);
        EXPECT_EQ(member(file, "format")->string, header.format);
        if (header.version) {
            EXPECT_EQ(number(member(file, "version")), *header.version);
        }
        EXPECT_EQ(member(file, "machine")->kind == Kind::Null, !header.machine.has_value());
        EXPECT_EQ(member(file, "display_mm")->kind == Kind::Null, !header.display_mm.has_value());
        EXPECT_EQ(number(member(file, "width_px")), 8);
        EXPECT_EQ(number(member(file, "height_px")), 4);
        EXPECT_EQ(number(member(file, "layers")), 5);
        EXPECT_EQ(member(doc, "exposure_bands")->kind, Kind::Array);

        const Value& stack = *member(doc, "stack");
        EXPECT_EQ(number(member(stack, "layers_decoded")), 5);
        EXPECT_EQ(number(member(stack, "lit_px")), static_cast<double>(TINY_LIT));
        EXPECT_EQ(number(member(stack, "greys_used")), 1);  // the tiny masks are white on black
        if (header.display_mm) {
            ASSERT_EQ(keys(stack),
                      (std::vector<std::string>{"layers_decoded", "lit_px", "greys_used", "cured_mm3"}));
            // Lit pixels x pixel area x the 0.05 mm layers (as each kind stores them).
            const double area = (header.display_mm->width / 8.0F) * (header.display_mm->height / 4.0F);
            const double cured = static_cast<double>(TINY_LIT) * area * 0.05;
            EXPECT_NEAR(number(member(stack, "cured_mm3")), cured, cured * 1e-5);
        } else {
            EXPECT_EQ(keys(stack), (std::vector<std::string>{"layers_decoded", "lit_px", "greys_used"}));
        }

        const sliced::Ran text = run({"info", "@" + name});
        ASSERT_EQ(text.status, 0) << text.err;
        const std::string format_line = "  format        ." + std::string(header.format) +
                                        (header.version ? " v" + std::to_string(*header.version) : "") + "\n";
        EXPECT_TRUE(text.out.starts_with(format_line)) << text.out;
        EXPECT_NE(text.out.find("\n  stack         5 layers decoded, every pixel of the panel covered\n"
                                "  lit pixels    48 over the stack\n"),
                  std::string::npos)
            << text.out;
        EXPECT_EQ(text.out.find("  masks cure    ") != std::string::npos, header.display_mm.has_value());
        EXPECT_EQ(text.out.find("  panel         8 x 4 px over ") != std::string::npos, header.display_mm.has_value());
    }
}

TEST_F(InfoRun, ThroughTheProgram) {
    goo("tiny.goo");
    const Outcome json = quorvel({"--json", "info", "tiny.goo"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_TRUE(json.out.starts_with("{\n  \"schema\": 1,\n  \"file\": {\n    \"format\": \"goo\",\n")) << json.out;
    EXPECT_TRUE(json.out.ends_with("}\n"));
    EXPECT_EQ(number(member(*member(parse_json(json.out), "stack"), "lit_px")), static_cast<double>(TINY_LIT));

    const Outcome past = quorvel({"info", "tiny.goo", "--layer", "9"});
    EXPECT_EQ(past.status, 1);
    EXPECT_EQ(past.err, "error: layer 9 was asked for in a file of 5 layers\n");
    EXPECT_EQ(past.out, "");
}

// Header texts with an OSC title sequence, a bell and a line break that would forge an
// "error:" line: every kind's report shows them escaped, each on its own line.
TEST_F(InfoRun, HeaderTextsCannotSteerTheTerminal) {
    const std::string hostile = "E\x1b]0;t\x07\nerror: x";
    for (const SlicedFormat kind : core_pipeline::format::all_choices()) {
        SCOPED_TRACE(std::string(kind.label()));
        printer_profiles::printer::PrinterProfile printer = sliced::printer(sliced::Panel{}, hostile);
        printer.machine_name = hostile + " Halot One CL-60";  // CXDLP files need the model code
        core_format::job::PrintJob job = sliced::job(printer, 5);
        job.material.name = hostile;
        const std::string name = "hostile." + std::string(kind.extension());
        sliced::write_file(kind, job, sliced::tiny_masks(), dir_ / name);
        auto opened = core_pipeline::read::open_file(dir_ / name);
        ASSERT_TRUE(opened.has_value());
        const core_format::reader::SlicedFile& header = opened->file();
        const bool carried = (header.machine && header.machine->find('\x1b') != std::string::npos) ||
                             (header.resin && header.resin->find('\x1b') != std::string::npos);

        const Outcome o = quorvel({"info", name});
        ASSERT_EQ(o.status, 0) << o.err;
        for (const char c : o.out) {
            EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << "control byte " << int(c) << "\n" << o.out;
        }
        EXPECT_EQ(o.out.find("\nerror: x"), std::string::npos) << o.out;
        if (carried) {
            EXPECT_NE(o.out.find("E\\u{1b}]0;t\\u{7}\\u{a}error: x"), std::string::npos) << o.out;
        }

        // The document keeps the texts, JSON-escaped.
        const Outcome json = quorvel({"--json", "info", name});
        ASSERT_EQ(json.status, 0) << json.err;
        EXPECT_EQ(json.out.find('\x1b'), std::string::npos);
        const Value doc = parse_json(json.out);
        const Value* resin = member(*member(doc, "file"), "resin");
        if (header.resin) {
            EXPECT_EQ(resin->string, *header.resin);
        }
    }
}

TEST_F(InfoRun, ASlicedBlockCuresItsVolume) {
    // A 4 x 4 x 2 mm block sliced at 0.1 mm on the 600 x 480 px printer of the tests.
    quorvel_cli::testing::write_tiny_printer(dir_ / "printer.toml");
    quorvel_cli::testing::write_grey_resin(dir_ / "resin.toml", 0.1F);
    quorvel_cli::testing::write_stl(dir_ / "block.stl", quorvel_cli::testing::box({13, 10, 0}, {17, 14, 2}));
    const sliced::Ran sliced_block = run({"--quiet", "slice", "@block.stl", "--profile", "@printer.toml", "--material",
                                          "@resin.toml", "-o", "@block.goo"});
    ASSERT_EQ(sliced_block.status, 0) << sliced_block.err;

    const sliced::Ran o = run({"--json", "info", "@block.goo"});
    ASSERT_EQ(o.status, 0) << o.err;
    const Value doc = parse_json(o.out);
    EXPECT_EQ(number(member(*member(doc, "file"), "layers")), 20);
    EXPECT_NEAR(number(member(*member(doc, "file"), "height_mm")), 2.0, 1e-6);
    EXPECT_EQ(number(member(*member(doc, "stack"), "layers_decoded")), 20);
    EXPECT_NEAR(number(member(*member(doc, "stack"), "cured_mm3")), 32.0, 32.0 * 0.005);
}

TEST_F(InfoRun, TheExtensionDecidesFirstThenTheMagic) {
    const fs::path source = goo("tiny.goo");
    fs::copy_file(source, dir_ / "tiny.bin");
    fs::copy_file(source, dir_ / "tiny.ctb");
    sliced::write_bytes(dir_ / "noise.bin", std::string(64, 'x'));

    const sliced::Ran by_magic = run({"--json", "info", "@tiny.bin"});
    ASSERT_EQ(by_magic.status, 0) << by_magic.err;
    EXPECT_EQ(member(*member(parse_json(by_magic.out), "file"), "format")->string, "goo");

    struct Case {
        std::string file;
        std::string error;
    };
    const Case cases[] = {
        {"tiny.ctb", "error: cannot read " + at("tiny.ctb") + " as a sliced file: "},
        {"noise.bin", "error: cannot read " + at("noise.bin") + " as a sliced file: no reader recognises this file\n"},
        {"missing.goo", "error: cannot open " + at("missing.goo") + ": No such file or directory (os error 2)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const sliced::Ran o = run({"info", "@" + c.file});
        EXPECT_EQ(o.status, 1);
        EXPECT_TRUE(o.err.starts_with(c.error)) << o.err;
        EXPECT_EQ(o.out, "");
    }
}

TEST_F(InfoRun, DamagedAndHostileFiles) {
    const std::string whole = sliced::bytes_of(goo("tiny.goo"));
    auto opened = core_pipeline::read::open_file(dir_ / "tiny.goo");
    ASSERT_TRUE(opened.has_value());
    const core_format::reader::LayerEntry last = opened->file().layers.back();

    // Cut inside the header.
    sliced::write_bytes(dir_ / "header.goo", whole.substr(0, 1000));
    // Cut inside the last layer's data: the index still reads.
    sliced::write_bytes(dir_ / "short.goo", whole.substr(0, last.offset + 1));
    // A layer count that the file cannot hold.
    std::string count = whole;
    sliced::put_be32(count, GOO_LAYER_COUNT, 0xFFFFFFFFu);
    sliced::write_bytes(dir_ / "count.goo", count);
    // The largest panel the reader takes, 16384 x 16384, over masks of 32 pixels.
    std::string panel = whole;
    sliced::put_be16(panel, GOO_WIDTH, 16384);
    sliced::put_be16(panel, GOO_HEIGHT, 16384);
    sliced::write_bytes(dir_ / "panel.goo", panel);
    // A CTB v4 whose layer count (the u32 at 68) is one more than the rows of its
    // table: the first layer's record would be read as a sixth row.
    sliced::write_tiny(SlicedFormat::ctb(4), dir_ / "tiny.ctb");
    std::string past_table = sliced::bytes_of(dir_ / "tiny.ctb");
    ASSERT_EQ(sliced::le32(past_table, CTB_LAYER_COUNT), 5U);
    sliced::put_le32(past_table, CTB_LAYER_COUNT, 6);
    sliced::write_bytes(dir_ / "past-table.ctb", past_table);

    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{"info", "@header.goo"}, "error: cannot read " + at("header.goo") + " as a sliced file: "},
        {{"info", "@short.goo"}, "error: cannot decode layer 4: "},
        {{"info", "@short.goo", "--layer", "5"}, "error: cannot decode layer 5: "},
        {{"info", "@count.goo"}, "error: cannot read " + at("count.goo") + " as a sliced file: "},
        {{"info", "@panel.goo"}, "error: layer 0 covers 32 pixels, not the panel's 268435456\n"},
        {{"info", "@past-table.ctb"}, "error: cannot read " + at("past-table.ctb") +
                                          " as a sliced file: a header field claims 6 layer table rows, more than "
                                          "the 180 bytes behind it\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const sliced::Ran o = run(c.args);
        EXPECT_EQ(o.status, 1);
        EXPECT_TRUE(o.err.starts_with(c.error)) << o.err;
        EXPECT_EQ(o.out, "");
    }

    // Earlier layers of the cut file still read; one layer of the huge panel is kept as runs.
    EXPECT_EQ(run({"info", "@short.goo", "--layer", "4"}).status, 0);
    const sliced::Ran one = run({"--json", "info", "@panel.goo", "--layer", "1"});
    ASSERT_EQ(one.status, 0) << one.err;
    const Value doc = parse_json(one.out);
    const Value& layer = *member(doc, "layer");
    EXPECT_EQ(number(member(layer, "lit_px")), 8);
    EXPECT_EQ(number(member(layer, "panel_px")), 268435456.0);
}

TEST_F(InfoRun, AFileWithoutLayers) {
    std::string bytes = sliced::bytes_of(goo("tiny.goo"));
    sliced::put_be32(bytes, GOO_LAYER_COUNT, 0);
    sliced::write_bytes(dir_ / "empty.goo", bytes);

    const sliced::Ran o = run({"--json", "info", "@empty.goo"});
    ASSERT_EQ(o.status, 0) << o.err;
    const Value doc = parse_json(o.out);
    EXPECT_EQ(number(member(*member(doc, "file"), "layers")), 0);
    EXPECT_EQ(number(member(*member(doc, "file"), "height_mm")), 0);
    EXPECT_TRUE(member(doc, "exposure_bands")->array.empty());
    const Value& stack = *member(doc, "stack");
    EXPECT_EQ(number(member(stack, "layers_decoded")), 0);
    EXPECT_EQ(number(member(stack, "lit_px")), 0);
    EXPECT_EQ(number(member(stack, "cured_mm3")), 0);

    const sliced::Ran past = run({"info", "@empty.goo", "--layer", "1"});
    EXPECT_EQ(past.status, 1);
    EXPECT_EQ(past.err, "error: layer 1 was asked for in a file of 0 layers\n");

    // The option parser refuses a layer 0 and a picture without a layer.
    EXPECT_EQ(run({"info", "@empty.goo", "--layer", "0"}).status, 2);
    EXPECT_EQ(run({"info", "@empty.goo", "--png", "@x.png"}).status, 2);
    EXPECT_FALSE(fs::exists(dir_ / "x.png"));
}

TEST_F(InfoRun, AShortLayerFailsTheStackButReportsAlone) {
    // Layer 2 (from zero) stops after 20 of the 32 pixels, 6 of them lit.
    std::vector<core_raster::runs::LayerRuns> masks = sliced::tiny_masks();
    masks[2] = core_raster::runs::LayerRuns{.runs = {{10, 0}, {6, 255}, {4, 0}}, .width = 8, .height = 4};
    sliced::write_file(SlicedFormat::goo(), sliced::job(sliced::printer(sliced::Panel{}), 5), masks,
                       dir_ / "short.goo");

    const sliced::Ran stack = run({"info", "@short.goo"});
    EXPECT_EQ(stack.status, 1);
    EXPECT_EQ(stack.err, "error: layer 2 covers 20 pixels, not the panel's 32\n");

    const sliced::Ran one = run({"info", "@short.goo", "--layer", "3", "--png", "@three.png"});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out,
              "  layer         3 of 5\n"
              "  top           0.150 mm above the plate, 0.0500 mm thick\n"
              "  exposure      2.50 s\n"
              "  lit pixels    6 of 32 (18.75 %)\n"
              "  written to    " + at("three.png") + "\n");

    // The picture is the whole panel: the decoded pixels, then grey 0.
    const Outcome png = quorvel_cli::harness::run("/usr/bin/python3", {"-c", PNG_READER, at("three.png")});
    ASSERT_EQ(png.status, 0) << png.err;
    EXPECT_EQ(png.out, "8 4 8 0 " + std::string(20, '0') + std::string(12, 'f') + std::string(32, '0') + "\n");
}

TEST_F(InfoRun, OneLayerAsAPicture) {
    goo("tiny.goo");
    const sliced::Ran o = run({"--json", "info", "@tiny.goo", "--layer", "2", "--png", "@two.png"});
    ASSERT_EQ(o.status, 0) << o.err;
    const Value doc = parse_json(o.out);
    EXPECT_EQ(keys(doc), (std::vector<std::string>{"schema", "layer", "png"}));
    EXPECT_EQ(member(doc, "png")->string, at("two.png"));
    const Value& layer = *member(doc, "layer");
    EXPECT_EQ(keys(layer),
              (std::vector<std::string>{"layer", "of", "z_mm", "thickness_mm", "exposure_s", "lit_px", "panel_px"}));
    EXPECT_EQ(number(member(layer, "layer")), 2);
    EXPECT_EQ(number(member(layer, "of")), 5);
    EXPECT_EQ(number(member(layer, "z_mm")), 0.1);
    EXPECT_EQ(number(member(layer, "thickness_mm")), 0.05);
    EXPECT_EQ(number(member(layer, "exposure_s")), 20);
    EXPECT_EQ(number(member(layer, "lit_px")), 10);
    EXPECT_EQ(number(member(layer, "panel_px")), 32);

    // Rows 1 and 2 lit from column 1 to 5.
    const std::string row = "00ffffffffff0000";
    const Outcome png = quorvel_cli::harness::run("/usr/bin/python3", {"-c", PNG_READER, at("two.png")});
    ASSERT_EQ(png.status, 0) << png.err;
    EXPECT_EQ(png.out, "8 4 8 0 " + std::string(16, '0') + row + row + std::string(16, '0') + "\n");
    EXPECT_EQ(quorvel_cli::harness::run("/usr/bin/pngcheck", {at("two.png")}).status, 0);

    // A picture already there is replaced.
    const std::string before = sliced::bytes_of(dir_ / "two.png");
    ASSERT_EQ(run({"info", "@tiny.goo", "--layer", "1", "--png", "@two.png"}).status, 0);
    EXPECT_NE(sliced::bytes_of(dir_ / "two.png"), before);
    EXPECT_EQ(test_files::entries(dir_.path()), (std::set<std::string>{"tiny.goo", "two.png"}));
}

TEST_F(InfoRun, QuietJsonAndPathsThatAreNotUtf8) {
    goo("tiny.goo");
    const sliced::Ran quiet = run({"--quiet", "info", "@tiny.goo", "--layer", "1", "--png", "@one.png"});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "");
    EXPECT_TRUE(fs::exists(dir_ / "one.png"));
    EXPECT_EQ(run({"--quiet", "info", "@tiny.goo"}).out, "");

    const sliced::Ran both = run({"--json", "--quiet", "info", "@tiny.goo"});
    EXPECT_EQ(both.status, 0);
    EXPECT_EQ(number(member(*member(parse_json(both.out), "stack"), "lit_px")), static_cast<double>(TINY_LIT));

    // The picture is written, then the path cannot go into the document.
    const std::string bad = "\xff.png";
    const sliced::Ran o = run({"--json", "info", "@tiny.goo", "--layer", "1", "--png", "@" + bad});
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(fs::exists(dir_ / bad));
    EXPECT_EQ(o.err, "error: " + at("\xEF\xBF\xBD.png") + " is not valid UTF-8, which a JSON document cannot hold\n");
    EXPECT_EQ(o.out, "");

    // Without --json the text shows the path with the replacement character.
    const sliced::Ran text = run({"info", "@tiny.goo", "--layer", "1", "--png", "@" + bad});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_TRUE(text.out.ends_with("  written to    " + at("\xEF\xBF\xBD.png") + "\n")) << text.out;
}

}  // namespace
