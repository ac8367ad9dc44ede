#include "format_svgx/index.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "streams.hpp"

namespace format_svgx::index {
// Readable failure output.
inline void PrintTo(const Group& g, std::ostream* os) { *os << "{" << g.offset << ", " << g.length << "}"; }
}  // namespace format_svgx::index

namespace {

using format_svgx::index::Found;
using format_svgx::index::Group;
using format_svgx::index::scan;
using format_svgx::index::Walk;

Found walk(std::string_view text, std::uint64_t base = 0) {
    Walk w;
    for (std::size_t i = 0; i < text.size(); ++i) w.byte(static_cast<std::uint8_t>(text[i]), base + i);
    return std::move(w).take();
}

// The group's bytes in `text`, which was fed from `base`.
std::string_view group_text(std::string_view text, const Group& g, std::uint64_t base = 0) {
    return text.substr(static_cast<std::size_t>(g.offset - base), static_cast<std::size_t>(g.length));
}

TEST(Walk, FindsGroupsAndPrintParameters) {
    const std::string doc =
        "<?xml version=\"1.0\"?>\n<svg>\n"
        "<printparams a=\"1\" b='x>y'>\n<projectiontime c=\"2\" />\n<projectionadjust x=\"100\" />\n"
        "<printrange minz=\"0\" />\n</printparams>\n"
        "<g id=\"background\">\n</g>\n"
        "<g id=\"layer-0\" area=\"1\">\n<path d=\"M 0 0 Z\" />\n</g>\n"
        "<g  id='layer-1'\n data=\"a>b\" >x</g >\n"
        "<g id=\"layer-2\"></ g>\n"
        "</svg>\n";
    const auto found = walk(doc, 1000);
    EXPECT_TRUE(found.has_params);
    EXPECT_EQ(found.params,
              "<printparams a=\"1\" b='x>y'\n<projectiontime c=\"2\" /\n<projectionadjust x=\"100\" /\n"
              "<printrange minz=\"0\" /\n");
    ASSERT_EQ(found.groups.size(), 3U);
    EXPECT_EQ(group_text(doc, found.groups[0], 1000), "<g id=\"layer-0\" area=\"1\">\n<path d=\"M 0 0 Z\" />\n</g>");
    EXPECT_EQ(group_text(doc, found.groups[1], 1000), "<g  id='layer-1'\n data=\"a>b\" >x</g >");
    EXPECT_EQ(group_text(doc, found.groups[2], 1000), "<g id=\"layer-2\"></ g>");
}

TEST(Walk, TellsLayerGroupsFromOtherTags) {
    struct Case {
        const char* doc;
        std::vector<Group> groups;
    };
    const Case cases[] = {
        // The background in double quotes, wherever it stands in the tag, is no layer.
        {"<g class=\"background\"></g>", {}},
        {"<g id='background'></g>", {{0, 23}}},
        // Nested groups: the inner one replaces the outer, whose end then closes nothing.
        {"<g id=\"a\"><g id=\"b\"></g></g>", {{10, 14}}},
        {"<g id=\"background\"><g id=\"b\"></g></g>", {{19, 14}}},
        {"<g id=\"a\"><g id=\"background\"></g></g>", {}},
        // Leading "<" characters, a self-closing tag and names that only start with g.
        {"<<g></g>", {{0, 8}}},
        {"<g/></g>", {{0, 8}}},
        {"<gx></g><svg:g></g>", {}},
        {"</g></g>", {}},
        // Not an end tag of a group.
        {"<g></gg></g>", {{0, 12}}},
        {"<g></g/></g>", {{0, 12}}},
        // Cut short: an open tag, an open quote or an open group leaves no group.
        {"<g id=\"layer-0\"></g", {}},
        {"<g id=\"layer-0></g>", {}},
        {"<g id=\"layer-0\"><path d=\"M 0 0\" />", {}},
        // Text and stray ">" outside tags.
        {"a > b <g>></g> c", {{6, 8}}},
    };
    for (const auto& c : cases) {
        const auto found = walk(c.doc);
        EXPECT_EQ(found.groups, c.groups) << c.doc;
        EXPECT_FALSE(found.has_params) << c.doc;
    }
}

TEST(Walk, NamesEndAtTabLineFeedBlankOrSlash) {
    EXPECT_TRUE(walk("<printparams\tx=\"1\">").has_params);
    EXPECT_TRUE(walk("<printrange/>").has_params);
    EXPECT_TRUE(walk("<<projectiontime\n>").has_params);
    // A carriage return does not end a name.
    EXPECT_FALSE(walk("<printparams\r\nx=\"1\">").has_params);
    EXPECT_FALSE(walk("<printparamsx>").has_params);
    EXPECT_FALSE(walk("</printparams>").has_params);
}

TEST(Walk, KeepsAtMostATagLimitOfOneTag) {
    std::string long_tag = "<printparams a=\"" + std::string(3000, 'x') + "\" resolutionx=\"5\">";
    const std::string doc = long_tag + "<g " + std::string(5000, ' ') + "></g>";
    const auto found = walk(doc);
    EXPECT_EQ(found.params.size(), Walk::TAG_LIMIT + 1);
    EXPECT_EQ(found.params.find("resolutionx"), std::string::npos);
    ASSERT_EQ(found.groups.size(), 1U);
    EXPECT_EQ(found.groups[0].offset, long_tag.size());
    EXPECT_EQ(found.groups[0].length, 5008U);
}

TEST(Walk, KeptTextIsValidUtf8) {
    const auto found = walk("<printparams n=\"\xFF\xC3\">");
    EXPECT_EQ(found.params, "<printparams n=\"\xEF\xBF\xBD\xEF\xBF\xBD\"\n");
}

// Random bytes drawn mostly from the characters that drive the state machine: every
// group found lies inside the input from a "<" to a ">", groups do not overlap, and
// the kept text never outgrows what was fed.
TEST(Walk, GarbageNeverLeadsOutOfBounds) {
    std::mt19937 rng(7);
    const std::string alphabet = "<>/\"' \n\tg=bckrounditpams\xFF";
    for (int round = 0; round < 400; ++round) {
        const std::size_t n = std::uniform_int_distribution<std::size_t>(0, 3000)(rng);
        std::string doc(n, ' ');
        for (auto& c : doc) {
            c = std::uniform_int_distribution<int>(0, 9)(rng) == 0
                    ? static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng))
                    : alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
        }
        const std::uint64_t base = 193288;
        const auto found = walk(doc, base);
        std::uint64_t previous_end = base;
        for (const auto& g : found.groups) {
            ASSERT_GE(g.offset, previous_end);
            ASSERT_LE(g.offset + g.length, base + n);
            ASSERT_GE(g.length, 4U);
            EXPECT_EQ(doc[g.offset - base], '<');
            EXPECT_EQ(doc[g.offset - base + g.length - 1], '>');
            previous_end = g.offset + g.length;
        }
        // Each kept tag adds at most three bytes per byte fed (U+FFFD for a lone byte)
        // plus its line feed.
        EXPECT_LE(found.params.size(), 4 * n);
    }
}

TEST(Scan, ReadsFromTheStartInChunks) {
    // A group straddling the 64 KiB chunk boundary, read through a stream that hands
    // out a few bytes at a time.
    std::string doc = "<printparams resolutionx=\"4\">" + std::string(65500, ' ') + "<g id=\"layer-0\">" +
                      std::string(100, 'x') + "</g>";
    const std::string prefix(50, '#');
    const std::string file = prefix + doc;
    core_format::testing::ShortReader in(std::vector<std::uint8_t>(file.begin(), file.end()), 777);
    const auto found = scan(in, prefix.size(), file.size());
    ASSERT_TRUE(found.has_value()) << found.error().message();
    EXPECT_EQ(found->params, "<printparams resolutionx=\"4\"\n");
    ASSERT_EQ(found->groups.size(), 1U);
    EXPECT_EQ(found->groups[0].offset, prefix.size() + 29 + 65500);
    EXPECT_EQ(found->groups[0].length, 16U + 100U + 4U);
}

TEST(Scan, Failures) {
    const std::string doc = "<g></g>";
    const std::vector<std::uint8_t> bytes(doc.begin(), doc.end());
    {
        core_format::testing::MemoryStream in(bytes);
        const auto r = scan(in, 8, 7);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), "a block at 8 is past the end of a 7-byte file");
    }
    {
        core_format::testing::MemoryStream in(bytes);
        const auto r = scan(in, 0, 7);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), "the file is missing the document's print parameters");
    }
    {
        // The length handed in is more than the stream holds.
        core_format::testing::MemoryStream in(bytes);
        const auto r = scan(in, 0, 9);
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(r.error().is<core_format::error::FormatError::Io>());
    }
    for (const auto plan : {core_format::testing::FailingReader::Plan{.fail_read = 1},
                            core_format::testing::FailingReader::Plan{.fail_seek = 1}}) {
        core_format::testing::FailingReader in(bytes, plan);
        const auto r = scan(in, 0, 7);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), "cannot write output");
        EXPECT_NE(r.error().source(), nullptr);
    }
}

}  // namespace
