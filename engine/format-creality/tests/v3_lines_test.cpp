#include "format_creality/v3/lines.hpp"

#include <gtest/gtest.h>

#include <random>

#include "cxdlp_fixtures.hpp"

namespace {

using core_format::error::FormatError;
using core_raster::runs::LayerRuns;
using PixelRun = core_raster::runs::Run;
using cxdlp_test::ByteVec;
using format_creality::v3::lines::decode;
using format_creality::v3::lines::EncodedLayer;
using format_creality::v3::lines::Segment;

// The segments as the layout describes them: expand the layer to its mask, walk each
// column from the top, and append every segment as it ends.
EncodedLayer column_walk(const LayerRuns& layer) {
    const auto mask = layer.to_mask();
    EncodedLayer out;
    out.width_px = layer.width;
    out.height_px = layer.height;
    const auto emit = [&](std::uint32_t x, std::uint32_t y0, std::uint32_t y1, std::uint8_t g) {
        const auto b = format_creality::v3::lines::pack(Segment{y0, y1, x, g});
        out.bytes.insert(out.bytes.end(), b.begin(), b.end());
        out.lit_px += y1 - y0 + 1;
        ++out.segments;
    };
    for (std::uint32_t x = 0; x < layer.width; ++x) {
        std::uint32_t y = 0;
        while (y < layer.height) {
            const std::uint8_t g = mask.pixels[std::size_t{y} * layer.width + x];
            if (g == 0) {
                ++y;
                continue;
            }
            std::uint32_t end = y + 1;
            while (end < layer.height && mask.pixels[std::size_t{end} * layer.width + x] == g) ++end;
            emit(x, y, end - 1, g);
            y = end;
        }
    }
    return out;
}

// The layer a decoder should give: the segments painted in order onto a dark grid.
std::vector<PixelRun> painted(const std::vector<Segment>& segments, std::uint32_t w, std::uint32_t h) {
    ByteVec grid(std::size_t{w} * h, 0);
    for (const auto& s : segments) {
        for (std::uint32_t y = s.y0; y <= s.y1; ++y) grid[std::size_t{y} * w + s.x] = s.grey;
    }
    return cxdlp_test::from_mask(grid, w, h).runs;
}

ByteVec bytes_of(const std::vector<Segment>& segments) {
    ByteVec out;
    for (const auto& s : segments) {
        const auto b = format_creality::v3::lines::pack(s);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

TEST(LineSegment, PacksFieldsIntoSixBytes) {
    // Column 1, rows 0 to 2, grey 255.
    EXPECT_EQ(format_creality::v3::lines::pack({0, 2, 1, 255}), (std::array<std::uint8_t, 6>{0x00, 0x00, 0x00, 0x80, 0x01, 0xFF}));
    // Every field at its largest: 13, 13, 14 and 8 bits.
    EXPECT_EQ(format_creality::v3::lines::pack({8191, 8191, 16383, 255}),
              (std::array<std::uint8_t, 6>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    // y0 = 0b1'0000'0001 (257), y1 = 0b10'0000'0011 (515), x = 0b1'0000'0000'0101 (4101), grey 7:
    // y0 >> 5 = 8; (y0 & 31) << 3 | y1 >> 10 = 8; (y1 >> 2) & 255 = 128; (y1 & 3) << 6 | x >> 8 = 0xD0; x & 255 = 5.
    const std::array<std::uint8_t, 6> b = {0x08, 0x08, 0x80, 0xD0, 0x05, 0x07};
    EXPECT_EQ(format_creality::v3::lines::pack({257, 515, 4101, 7}), b);
    EXPECT_EQ(format_creality::v3::lines::unpack(b), (Segment{257, 515, 4101, 7}));
}

TEST(LinesEncode, LayoutExamples) {
    // A 2 × 3 layer lit only in column 1, rows 0 to 2, at 255.
    auto one = EncodedLayer::encode(cxdlp_test::from_mask({0, 255, 0, 255, 0, 255}, 2, 3));
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->bytes, (ByteVec{0x00, 0x00, 0x00, 0x80, 0x01, 0xFF}));
    EXPECT_EQ(one->lit_px, 3U);
    EXPECT_EQ(one->segments, 1U);
    EXPECT_EQ(one->width_px, 2U);
    EXPECT_EQ(one->height_px, 3U);

    // A column of greys 200, 200, 100, 0, 100 from the top: three segments.
    auto three = EncodedLayer::encode(cxdlp_test::from_mask({200, 200, 100, 0, 100}, 1, 5));
    ASSERT_TRUE(three.has_value());
    EXPECT_EQ(three->bytes, bytes_of({{0, 1, 0, 200}, {2, 2, 0, 100}, {4, 4, 0, 100}}));
    EXPECT_EQ(three->lit_px, 4U);
    EXPECT_EQ(three->segments, 3U);

    // Column order first, then rows: the segment of column 0 low down comes before
    // the one of column 1 at the top.
    auto order = EncodedLayer::encode(cxdlp_test::from_mask({0, 9, 0, 0, 5, 0}, 2, 3));
    ASSERT_TRUE(order.has_value());
    EXPECT_EQ(order->bytes, bytes_of({{2, 2, 0, 5}, {0, 0, 1, 9}}));

    // Dark and empty layers encode to nothing.
    auto dark = EncodedLayer::encode(cxdlp_test::from_mask(ByteVec(12, 0), 4, 3));
    ASSERT_TRUE(dark.has_value());
    EXPECT_TRUE(dark->bytes.empty());
    EXPECT_EQ(dark->segments, 0U);
    EXPECT_EQ(dark->lit_px, 0U);
    auto empty = EncodedLayer::encode(LayerRuns{{}, 0, 0});
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->bytes.empty());
}

TEST(LinesEncode, PanelLimits) {
    // The largest panel a line can name; its far corner packs every field full.
    LayerRuns big{{PixelRun{16384U * 8192U - 1, 0}, PixelRun{1, 255}}, 16384, 8192};
    auto ok = EncodedLayer::encode(big);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->bytes, (ByteVec{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));

    for (const auto& [w, h] : {std::pair{16385U, 8192U}, std::pair{16384U, 8193U}}) {
        auto refused = EncodedLayer::encode(LayerRuns{{PixelRun{w * h, 0}}, w, h});
        ASSERT_FALSE(refused.has_value());
        const auto* e = refused.error().get<FormatError::Encoding>();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->what, "a layer");
        EXPECT_EQ(refused.error().message(), "a layer could not be encoded: a " + std::to_string(w) + "x" +
                                                 std::to_string(h) + " panel is past the 16383x8191 a line can name");
    }
}

TEST(LinesEncode, RowByRowBuilderEqualsTheColumnWalk) {
    std::mt19937 rng(2024);
    std::uniform_int_distribution<std::uint32_t> side(1, 23);
    for (int round = 0; round < 400; ++round) {
        const std::uint32_t w = side(rng);
        const std::uint32_t h = side(rng);
        LayerRuns layer = cxdlp_test::from_mask(cxdlp_test::random_mask(rng, w, h), w, h);
        // Every fourth layer with runs as decoders may leave them: split, with zero
        // lengths, and short of or past the panel.
        if (round % 4 == 3) {
            std::vector<PixelRun> loose;
            for (const PixelRun& r : layer.runs) {
                loose.push_back(PixelRun{r.length / 2, r.grey});
                loose.push_back(PixelRun{0, 77});
                loose.push_back(PixelRun{r.length - r.length / 2, r.grey});
            }
            if (round % 8 == 3) {
                loose.push_back(PixelRun{5, 255});
            } else if (!loose.empty()) {
                loose.back().length /= 2;
            }
            layer.runs = loose;
        }
        auto fast = EncodedLayer::encode(layer);
        ASSERT_TRUE(fast.has_value());
        ASSERT_EQ(*fast, column_walk(layer)) << "round " << round << " " << w << "x" << h;

        // And the segments decode back to the layer's mask.
        auto back = decode(fast->bytes, w, h);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ((LayerRuns{*back, w, h}.to_mask()), layer.to_mask()) << "round " << round;
    }
}

TEST(LinesDecode, OverlapsAndGaps) {
    // No bytes: one dark run over the panel, none for an empty panel.
    EXPECT_EQ(decode({}, 4, 3).value(), (std::vector<PixelRun>{{12, 0}}));
    EXPECT_TRUE(decode({}, 0, 3).value().empty());

    // Two segments over the same pixel: the later one's grey stays.
    const auto overlapping = bytes_of({{0, 2, 1, 100}, {1, 1, 1, 200}});
    EXPECT_EQ(decode(overlapping, 2, 3).value(), (std::vector<PixelRun>{{1, 0}, {1, 100}, {1, 0}, {1, 200}, {1, 0}, {1, 100}}));
    const auto reversed = bytes_of({{1, 1, 1, 200}, {0, 2, 1, 100}});
    EXPECT_EQ(decode(reversed, 2, 3).value(), (std::vector<PixelRun>{{1, 0}, {1, 100}, {1, 0}, {1, 100}, {1, 0}, {1, 100}}));

    // Equal pixels merge across row ends.
    EXPECT_EQ(decode(bytes_of({{0, 1, 1, 9}, {1, 1, 0, 9}}), 2, 2).value(), (std::vector<PixelRun>{{1, 0}, {3, 9}}));
}

TEST(LinesDecode, RandomSegmentsMatchPaintingInOrder) {
    std::mt19937 rng(99);
    std::uniform_int_distribution<std::uint32_t> side(1, 17);
    std::uniform_int_distribution<int> count(0, 30);
    std::uniform_int_distribution<int> grey(0, 3);
    for (int round = 0; round < 400; ++round) {
        const std::uint32_t w = side(rng);
        const std::uint32_t h = side(rng);
        std::vector<Segment> segments;
        for (int k = count(rng); k > 0; --k) {
            std::uniform_int_distribution<std::uint32_t> col(0, w - 1);
            std::uniform_int_distribution<std::uint32_t> row(0, h - 1);
            std::uint32_t a = row(rng);
            std::uint32_t b = row(rng);
            if (a > b) std::swap(a, b);
            // Few columns and greys, so that overlaps and equal neighbours are common;
            // grey 0 paints dark over earlier segments.
            segments.push_back({a, b, col(rng) % 3 % w, static_cast<std::uint8_t>(grey(rng) * 60)});
        }
        auto got = decode(bytes_of(segments), w, h);
        ASSERT_TRUE(got.has_value());
        ASSERT_EQ(*got, painted(segments, w, h)) << "round " << round;
    }
}

TEST(LinesDecode, RefusesBrokenRecords) {
    const auto at = [](const std::expected<std::vector<PixelRun>, FormatError>& r) -> std::int64_t {
        if (r.has_value()) return -1;
        const auto* m = r.error().get<FormatError::MalformedRun>();
        return m == nullptr ? -2 : static_cast<std::int64_t>(m->offset);
    };
    // An incomplete record: the offset where it starts.
    EXPECT_EQ(at(decode(ByteVec(7, 0), 4, 4)), 6);
    EXPECT_EQ(at(decode(ByteVec(5, 0), 4, 4)), 0);
    // Last row above the first, column or last row outside the panel: that record.
    EXPECT_EQ(at(decode(bytes_of({{0, 0, 0, 1}, {2, 1, 0, 1}}), 4, 4)), 6);
    EXPECT_EQ(at(decode(bytes_of({{0, 0, 0, 1}, {0, 0, 1, 1}, {0, 0, 4, 1}}), 4, 4)), 12);
    EXPECT_EQ(at(decode(bytes_of({{0, 4, 3, 1}}), 4, 4)), 0);
    EXPECT_EQ(decode(bytes_of({{0, 3, 3, 1}}), 4, 4).has_value(), true);
    EXPECT_EQ(decode(ByteVec(7, 0), 4, 4).error().message(), "run-length data is corrupt at byte 6");
}

TEST(LinesDecode, WidePanelsKeepTheUnnamedColumnsDark) {
    // Columns from 16384 on cannot be named; a panel wider than that decodes with
    // them dark.
    const std::uint32_t w = 20000;
    auto got = decode(bytes_of({{1, 1, 16383, 5}}), w, 2);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, (std::vector<PixelRun>{{w + 16383, 0}, {1, 5}, {w - 16384, 0}}));
}

}  // namespace
