/*
 * Checks reading of an SVGX file in layers of growing scope: panel facts from the print-parameter
 * text, outlines from one group's path data, then whole files opened from in-memory streams. The
 * tests start from one valid parameter text, alter an attribute or a few bytes, and compare the
 * result or the exact error message. Whole files are a 28-byte header followed by the document, so
 * a position in the document becomes a file offset by adding 28. The last tests fail single stream
 * operations and damage written files at random, where an error is as acceptable as a result.
 */
#include "format_svgx/reader.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "format_svgx/header.hpp"
#include "svgx_testing.hpp"

namespace {

using core_format::error::FormatError;
using core_slicer::contour::Contour;
using core_slicer::contour::Point;
using format_svgx::reader::contours_of;
using format_svgx::reader::open;
using format_svgx::reader::Panel;
using format_svgx::reader::panel_of;
using svgx_testing::Bytes;

// Both panel ratios, 120 / 240 and 68 / 136, are exactly 0.5 in binary, so pitches can be compared
// without a tolerance. The two names carry XML entities to show that open() decodes them. The
// exposure values sit in a second tag, so a lookup has to go beyond the first one.
const std::string PARAMS =
    "<printparams machinename=\"A &amp; B\" materialname=\"R&apos;s\" layerheight=\"0.050\" volume=\"000000001.235\" "
    "resolutionx=\"240\" resolutiony=\"136\" displaywidth=\"120.000\" displayheight=\"68.000\">\n"
    "<projectiontime attachlayer=\"2\" attachtime=\"30.00\" basetime=\"2.50\" />\n";

// A file of the header, no previews to speak of, and `doc` as the document.
Bytes file_with(const std::string& doc, std::uint32_t document_at = 28) {
    // document_at must not be smaller than the header, because the copy below overwrites these
    // zeros and does not grow the vector.
    Bytes file(document_at, 0);
    const auto header = format_svgx::header::header_bytes(28, 28, document_at);
    std::copy(header.begin(), header.end(), file.begin());
    file.insert(file.end(), doc.begin(), doc.end());
    return file;
}

// Changes only the first occurrence. `from` has to occur in the text: otherwise find() gives npos
// and replace() throws std::out_of_range, so a mistyped case cannot quietly test the unchanged
// text.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

TEST(PanelOf, ReadsSizeAndPitch) {
    const auto panel = panel_of(PARAMS);
    ASSERT_TRUE(panel.has_value()) << panel.error().message();
    EXPECT_EQ(*panel, (Panel{240, 136, 0.5F, 0.5F}));
    // Resolutions lose their fraction; the pitch divides by the number as written.
    const auto odd = panel_of(replaced(PARAMS, "resolutionx=\"240\"", "resolutionx=\"240.5\""));
    ASSERT_TRUE(odd.has_value());
    EXPECT_EQ(odd->width_px, 240U);
    EXPECT_EQ(odd->pitch_x_mm, 120.0F / 240.5F);
    // The settings carry the panel's size and pitch over and turn blurring off, so that a decoded
    // layer holds only full black and full white, as the run list in LayerIndexAndDecodingFailures
    // expects.
    const auto settings = panel->raster_settings();
    EXPECT_TRUE(settings.hard_edges);
    EXPECT_EQ(settings.width_px, 240U);
    EXPECT_EQ(settings.pitch_y_mm, 0.5F);
    EXPECT_EQ(settings.blur_px, 0);
}

// Absent, zero, negative, non-numeric and NaN values are treated alike and reported as missing.
// Sizes that do parse are then held to two limits: 2^28 pixels in total and 65536 on a side. 65537
// × 136 is only about 8.9 million pixels, so that case fails on the side alone. 1e30 does not fit
// 32 bits and is clamped to 4294967295 before it reaches the message.
TEST(PanelOf, NamesTheMissingAttribute) {
    struct Case {
        std::string from;
        std::string to;
        std::string message;
    };
    const Case cases[] = {
        {"resolutionx=\"240\"", "resolutionx=\"0\"", "the file is missing the document's resolutionx"},
        {"resolutionx=\"240\"", "resolutionx=\"-3\"", "the file is missing the document's resolutionx"},
        {"resolutiony=\"136\"", "resolutiony=\"wide\"", "the file is missing the document's resolutiony"},
        {"displaywidth=\"120.000\"", "", "the file is missing the document's displaywidth"},
        {"displayheight=\"68.000\"", "", "the file is missing the document's displayheight"},
        {"displayheight=\"68.000\"", "displayheight=\"NaN\"", "the file is missing the document's displayheight"},
        // The first problem in attribute order is reported.
        {"resolutionx=\"240\" resolutiony=\"136\"", "", "the file is missing the document's resolutionx"},
        {"resolutionx=\"240\"", "resolutionx=\"2000000\"",
         "the header states a 2000000x136 panel, which no printer has"},
        {"resolutionx=\"240\" resolutiony=\"136\"", "resolutionx=\"1e30\" resolutiony=\"1\"",
         "the header states a 4294967295x1 panel, which no printer has"},
        // Within 2^28 pixels but a side past 65536: drawing walks every row.
        {"resolutionx=\"240\" resolutiony=\"136\"", "resolutionx=\"1\" resolutiony=\"268435456\"",
         "the header states a 1x268435456 panel, which no printer has"},
        {"resolutionx=\"240\"", "resolutionx=\"65537\"", "the header states a 65537x136 panel, which no printer has"},
    };
    for (const auto& c : cases) {
        const auto r = panel_of(replaced(PARAMS, c.from, c.to));
        ASSERT_FALSE(r.has_value()) << c.from << " -> " << c.to;
        EXPECT_EQ(r.error().message(), c.message) << c.from << " -> " << c.to;
    }
    // 16384 × 16384 is the largest square that passes, 65536 the longest side.
    EXPECT_TRUE(panel_of(replaced(replaced(PARAMS, "\"240\"", "\"16384\""), "\"136\"", "\"16384\"")).has_value());
    // 65536 × 4096 is again 2^28, so this panel sits on both limits at once and shows that both
    // are inclusive.
    EXPECT_TRUE(panel_of(replaced(replaced(PARAMS, "\"240\"", "\"65536\""), "\"136\"", "\"4096\"")).has_value());
}

// Path coordinates are millimetres from the panel's centre, and contours are millimetres from its
// corner, so half the panel size is added. The panel is 120 × 68 mm: -58.5 + 60 = 1.5 and -31.5 +
// 34 = 2.5. The outline is that of pixel (3, 5) at a pitch of 0.5 mm.
TEST(ContoursOf, ReadsThePathBackToPanelCorners) {
    const Panel panel{240, 136, 0.5F, 0.5F};
    const std::string group =
        "<g id=\"layer-0\" area=\"0.250\" perimeter=\"2.000\">\n"
        "<path d=\"M -58.500 -31.500 L -58.000 -31.500 -58.000 -31.000 -58.500 -31.000 Z \" "
        "style=\"fill:white\" fill-rule=\"evenodd\" />\n</g>";
    const auto contours = contours_of(group, panel);
    ASSERT_EQ(contours.size(), 1U);
    EXPECT_EQ(contours[0], (Contour{{{1.5F, 2.5F}, {2.0F, 2.5F}, {2.0F, 3.0F}, {1.5F, 3.0F}}, false}));
}

TEST(ContoursOf, TokenRules) {
    // A 4 × 4 panel of 1 mm pixels: the centre is at (2, 2).
    const Panel panel{4, 4, 1.0F, 1.0F};
    struct Case {
        const char* name;
        std::string group;
        std::vector<Contour> expected;
    };
    // These are the path points below after the shift by 2, so -2 becomes 0 and -1 becomes 1. Both
    // lists hold the same corners; the order gives the signed area its sign, which is positive for
    // `square` and negative for `reversed`, and a negative one marks a hole.
    const std::vector<Point> square{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const std::vector<Point> reversed{{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    // Numbers are paired as x then y, and anything that is not a number discards an x still
    // waiting for its y. In "-1 junk -1 -2" the first -1 is dropped and (-1, -2) is read, so later
    // pairs stay aligned. Outlines with fewer than three points, no area or a NaN area are left
    // out. The attribute is found by the text d=" alone, which also matches the end of id=", hence
    // the case showing that the value layer-0 yields no points.
    const Case cases[] = {
        {"l is skipped, its numbers are absolute", "d=\"M -2 -2 l -1 -2 -1 -1 -2 -1 Z\"", {{square, false}}},
        {"m is skipped", "d=\"m -2 -2 -1 -2 -1 -1 -2 -1\"", {{square, false}}},
        {"a stray token drops the waiting x", "d=\"M -2 -2 -1 junk -1 -2 -1 -1 -2 -1 Z\"", {{square, false}}},
        {"a command drops the waiting x", "d=\"M -2 -2 -1 L -1 -2 -1 -1 -2 -1 Z\"", {{square, false}}},
        {"a negative turn makes a hole", "d=\"M -2 -2 -2 -1 -1 -1 -1 -2 Z\"", {{reversed, true}}},
        {"M ends a polyline",
         "d=\"M -2 -2 -1 -2 -1 -1 -2 -1 M 0 0 1 0 1 1 z\"",
         {{square, false}, {{{2, 2}, {3, 2}, {3, 3}}, false}}},
        {"too few points", "d=\"M -2 -2 -1 -2 Z M 0 0 Z\"", {}},
        {"no area", "d=\"M -2 -2 -1 -2 0 -2 Z\"", {}},
        {"a NaN area", "d=\"M -2 -2 nan -2 -1 -1 Z\"", {}},
        {"no closing quote", "<path d=\"M -2 -2 -1 -2 -1 -1 -2 -1 Z", {{square, false}}},
        {"every d=\" counts, the id's value gives nothing",
         "<g id=\"layer-0\"><path d=\"M -2 -2 -1 -2 -1 -1 -2 -1\"/><path d=\"M 0 0 1 0 1 1\"/></g>",
         {{square, false}, {{{2, 2}, {3, 2}, {3, 3}}, false}}},
        {"tabs, line feeds, form feeds and carriage returns separate",
         "d=\"M\t-2\n-2\f-1\r-2 -1 -1 -2 -1\"",
         {{square, false}}},
        {"no path", "<g id=\"layer-0\" area=\"-0.000\">\n</g>", {}},
        {"", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(contours_of(c.group, panel), c.expected) << c.name;
}

// Facts that the parameters do not state come back as nullopt, not as a zero or an empty string,
// so a caller can tell "unknown" from a real value. The background group stands before the layers
// and must not be counted or shift their indices.
TEST(OpenSvgx, ReadsTheFacts) {
    const std::string doc = PARAMS +
                            "<g id=\"background\">\n</g>\n"
                            "<g id=\"layer-0\">\n</g>\n<g id=\"layer-1\">\n</g>\n<g id=\"layer-2\">\n</g>\n";
    auto opened = open(core_format::testing::owned_input(file_with(doc)));
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    const auto& f = opened->file();
    EXPECT_EQ(f.format, "svgx");
    EXPECT_EQ(f.version, std::nullopt);
    EXPECT_EQ(f.machine, "A & B");
    EXPECT_EQ(f.slicer, std::nullopt);
    EXPECT_EQ(f.resin, "R's");
    EXPECT_EQ(f.width_px, 240U);
    EXPECT_EQ(f.height_px, 136U);
    EXPECT_EQ(f.display_mm, (core_format::reader::DisplaySize{120.0F, 68.0F}));
    EXPECT_EQ(f.layer_height_mm, 0.05F);
    EXPECT_EQ(f.exposure_s, 2.5F);
    EXPECT_EQ(f.bottom_exposure_s, 30.0F);
    EXPECT_EQ(f.bottom_layers, 2U);
    EXPECT_EQ(f.grey_steps, 2);
    EXPECT_EQ(f.print_time_s, std::nullopt);
    // The stated volume is multiplied by 1000 to give cubic millimetres, and its leading zeros
    // have no effect: 000000001.235 becomes 1235.
    EXPECT_EQ(f.volume_mm3, 1.235F * 1000.0F);
    ASSERT_EQ(f.layers.size(), 3U);
    // A layer group here takes 21 bytes: 16 for the opening tag, one line feed and 4 for the
    // closing tag. The line feed between groups makes the step from one offset to the next 22.
    const std::uint64_t first = 28 + doc.find("<g id=\"layer-0\"");
    // An entry holds the offset, the height of the layer's top, the exposure and the length.
    // Heights count from one, so layer 0 ends at 0.05 mm and layer 2 at three times that. With
    // attachlayer at 2, layers 0 and 1 get the 30 s attach time and layer 2 the 2.5 s base time.
    EXPECT_EQ(f.layers[0], (core_format::reader::LayerEntry{first, 0.05F, 30.0F, 21}));
    EXPECT_EQ(f.layers[1], (core_format::reader::LayerEntry{first + 22, 2.0F * 0.05F, 30.0F, 21}));
    EXPECT_EQ(f.layers[2], (core_format::reader::LayerEntry{first + 44, 3.0F * 0.05F, 2.5F, 21}));
}

// Unlike the panel attributes, these are optional: open() succeeds and falls back. A missing
// attachtime takes the base time. The layer count drops its fraction (2.7 gives 2), and is clamped
// to the 32-bit range, so -4 gives 0 and 1e20 gives 4294967295. Text that is no number counts as
// 0, as does an unusable layer height.
TEST(OpenSvgx, TimingDefaults) {
    struct Case {
        std::string from;
        std::string to;
        float bottom_exposure;
        std::uint32_t bottom_layers;
        float layer_height;
    };
    const Case cases[] = {
        {"attachtime=\"30.00\"", "", 2.5F, 2, 0.05F},
        {"attachlayer=\"2\"", "attachlayer=\"2.7\"", 30.0F, 2, 0.05F},
        {"attachlayer=\"2\"", "attachlayer=\"-4\"", 30.0F, 0, 0.05F},
        {"attachlayer=\"2\"", "attachlayer=\"1e20\"", 30.0F, 4294967295U, 0.05F},
        {"attachlayer=\"2\"", "attachlayer=\"two\"", 30.0F, 0, 0.05F},
        {"layerheight=\"0.050\"", "layerheight=\"NaN\"", 30.0F, 2, 0.0F},
        {"layerheight=\"0.050\"", "", 30.0F, 2, 0.0F},
    };
    for (const auto& c : cases) {
        auto opened = open(core_format::testing::owned_input(file_with(replaced(PARAMS, c.from, c.to))));
        ASSERT_TRUE(opened.has_value()) << c.to;
        EXPECT_EQ(opened->file().bottom_exposure_s, c.bottom_exposure) << c.to;
        EXPECT_EQ(opened->file().bottom_layers, c.bottom_layers) << c.to;
        EXPECT_EQ(opened->file().layer_height_mm, c.layer_height) << c.to;
    }
    // Without a base time there is nothing left to fall back on, so the exposure is 0. An
    // unreadable volume stays unset, since 0 would look like a real amount.
    auto no_times = open(core_format::testing::owned_input(
        file_with(replaced(replaced(PARAMS, "basetime=\"2.50\"", ""), "volume=\"000000001.235\"", "volume=\"?\""))));
    ASSERT_TRUE(no_times.has_value());
    EXPECT_EQ(no_times->file().exposure_s, 0.0F);
    EXPECT_EQ(no_times->file().volume_mm3, std::nullopt);
}

TEST(OpenSvgx, Failures) {
    const Bytes good = file_with(PARAMS);
    struct Case {
        const char* name;
        Bytes file;
        std::string message;
    };
    Bytes wrong_magic = good;
    wrong_magic[0] = 'X';
    Bytes low = good;
    // Byte 24 is the low byte of the little-endian document offset, so 28 becomes 27, which points
    // into the header itself.
    low[24] = 27;
    Bytes at_end = good;
    // An offset equal to the file size leaves no byte to read and is refused like one beyond the
    // end.
    const auto moved = format_svgx::header::header_bytes(28, 28, static_cast<std::uint32_t>(good.size()));
    std::copy(moved.begin(), moved.end(), at_end.begin());
    // The lengths step through the header checks in order: 15 bytes cannot hold the 16-byte magic,
    // 20 bytes end before the offset field at 24, and 26 bytes end inside it. The document's
    // content is looked at only once the header has passed.
    const Case cases[] = {
        {"empty", {}, "a header field claims 16 bytes, more than the 0 bytes behind it"},
        {"short", Bytes(good.begin(), good.begin() + 15),
         "a header field claims 16 bytes, more than the 15 bytes behind it"},
        {"magic", wrong_magic, "this is not a svgx: the magic reads 0x00000000"},
        {"no offset", Bytes(good.begin(), good.begin() + 20), "a block at 24 is past the end of a 20-byte file"},
        {"cut offset", Bytes(good.begin(), good.begin() + 26), "a block at 28 is past the end of a 26-byte file"},
        {"offset below the header", low,
         "a block at 27 is past the end of a " + std::to_string(good.size()) + "-byte file"},
        {"offset at the end", at_end,
         "a block at " + std::to_string(good.size()) + " is past the end of a " + std::to_string(good.size()) +
             "-byte file"},
        {"no parameters", file_with("<svg><g></g></svg>"), "the file is missing the document's print parameters"},
        {"no panel", file_with("<printparams resolutionx=\"4\">"), "the file is missing the document's resolutiony"},
    };
    for (const auto& c : cases) {
        const auto r = open(core_format::testing::owned_input(c.file));
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().message(), c.message) << c.name;
    }
    // "DLP-II" alone is enough of a magic.
    Bytes other_version = good;
    // Ten characters and the written zero make 11 bytes; the literal's own terminator is not
    // copied.
    std::memcpy(other_version.data(), "DLP-II 2.0\0", 11);
    EXPECT_TRUE(open(core_format::testing::owned_input(other_version)).has_value());
}

TEST(OpenSvgx, LayerIndexAndDecodingFailures) {
    // The square covers 1 × 1 mm from the panel's corner, which at a pitch of 0.5 mm is 2 × 2
    // pixels.
    const std::string doc = PARAMS + "<g id=\"layer-0\"><path d=\"M -60 -34 -59 -34 -59 -33 -60 -33\"/></g>";
    auto opened = open(core_format::testing::owned_input(file_with(doc)));
    ASSERT_TRUE(opened.has_value());
    const auto missing = opened->layer(1);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "layer 1 was asked for in a file of 1 layers");
    const auto first = opened->layer(0);
    ASSERT_TRUE(first.has_value()) << first.error().message();
    // Pixels (0, 0), (1, 0), (0, 1) and (1, 1) of the 240-pixel rows.
    EXPECT_EQ(first->runs, (std::vector<core_raster::runs::Run>{{2, 255}, {238, 0}, {2, 255}, {240 * 136 - 242, 0}}));

    // A resolution that rounds down to no pixel cannot be drawn.
    const auto r = format_svgx::reader::decode_group("", Panel{0, 4, 1.0F, 1.0F});
    ASSERT_FALSE(r.has_value());
    // rfind() with position 0 tests for a prefix, which leaves the wording after the colon open.
    EXPECT_EQ(r.error().message().rfind("a layer could not be encoded: ", 0), 0U) << r.error().message();
}

TEST(OpenSvgx, StreamFailuresAreIo) {
    const Bytes file = file_with(PARAMS + "<g></g>");
    // k picks which read or seek fails, counted from the first. A large k can lie beyond the last
    // one open() makes, in which case opening succeeds and there is nothing to check.
    for (std::uint64_t k = 1; k < 40; ++k) {
        for (const bool seek : {false, true}) {
            core_format::testing::FailingReader::Plan plan;
            (seek ? plan.fail_seek : plan.fail_read) = k;
            auto r = open(std::make_unique<core_format::testing::FailingReader>(file, plan));
            if (r) continue;
            EXPECT_TRUE(r.error().is<FormatError::Io>()) << k << " " << r.error().message();
        }
    }
}

// A written file with random bytes of its document replaced, cut short or both:
// opening and decoding every layer either works or fails with an error, and never
// reads out of bounds (the sanitiser build runs this too).
TEST(OpenSvgx, DamagedDocumentsFailCleanly) {
    // The fixed seed makes a failing round repeatable.
    std::mt19937 rng(99);
    auto job = svgx_testing::job_for(20, 12, 10.0F, 6.0F, 3);
    std::vector<core_raster::runs::LayerRuns> layers;
    for (int i = 0; i < 3; ++i) layers.push_back(svgx_testing::random_hard_layer(rng, 20, 12));
    const Bytes good = svgx_testing::write_file(job, layers, 10.0F);
    const std::string alphabet = "<>/\"'= \ngdMLZz0123456789.-e\xFF";
    int opened_count = 0;
    for (int round = 0; round < 300; ++round) {
        Bytes file = good;
        const int edits = std::uniform_int_distribution<int>(1, 6)(rng);
        for (int e = 0; e < edits; ++e) {
            // Mostly the document, now and then the header.
            const std::size_t from = e == 0 && round % 10 == 0 ? 0 : format_svgx::header::DOCUMENT_OFFSET;
            // The distribution includes both ends, hence 27 for the last header byte and size - 1
            // for the last byte of the file. The header is hit only by the first edit of every
            // tenth round, because most header damage would end the attempt before the document is
            // read.
            const std::size_t to = from == 0 ? 27 : file.size() - 1;
            const std::size_t at = std::uniform_int_distribution<std::size_t>(from, to)(rng);
            file[at] = static_cast<std::uint8_t>(
                alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)]);
        }
        // Cutting comes after the edits, whose positions rely on the full size.
        if (round % 3 == 0) file.resize(std::uniform_int_distribution<std::size_t>(0, file.size())(rng));
        auto opened = open(core_format::testing::owned_input(file));
        if (!opened) continue;
        ++opened_count;
        const auto& f = opened->file();
        // Damage can change how many groups are found, so the count comes from the opened file,
        // and at most ten layers are decoded to bound the work.
        for (std::uint32_t i = 0; i < f.layer_count() && i < 10; ++i) {
            const auto& entry = f.layers[i];
            // The index must fit the damaged file as it now is, including one that was cut short.
            EXPECT_LE(entry.offset + entry.length, file.size());
            const auto layer = opened->layer(i);
            if (layer) {
                EXPECT_EQ(layer->width, f.width_px);
                EXPECT_EQ(layer->height, f.height_px);
            }
        }
    }
    // Without this the test would also pass if no damaged file could be opened at all.
    EXPECT_GT(opened_count, 0);
}

}  // namespace
