#include "core_format/png.hpp"

#include <gtest/gtest.h>
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "core_base/testing.hpp"

namespace {

using core_format::error::FormatError;
using core_format::png::decode_grey;
using core_format::png::encode_colour;
using core_format::png::encode_grey;
using core_format::png::png_shape;
using core_format::png::Shape;
using core_raster::runs::GreyMask;
using core_raster::runs::LayerRuns;
using GreyRun = core_raster::runs::Run;
using core_thumbnail::image::Rgb;
using core_thumbnail::image::Thumbnail;
using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------- helpers

std::vector<GreyRun> runs_of(const Bytes& pixels) {
    std::vector<GreyRun> out;
    for (const std::uint8_t p : pixels) {
        if (!out.empty() && out.back().grey == p) {
            ++out.back().length;
        } else {
            out.push_back(GreyRun{1, p});
        }
    }
    return out;
}

LayerRuns layer_of(std::uint32_t w, std::uint32_t h, const Bytes& pixels) { return LayerRuns{runs_of(pixels), w, h}; }

// A layer of a few anti-aliased discs, like a rasterised plate.
LayerRuns discs(std::uint32_t w, std::uint32_t h, int count, unsigned seed) {
    std::mt19937 rng(seed);
    struct Disc {
        double x, y, r;
    };
    std::vector<Disc> ds;
    for (int i = 0; i < count; ++i) {
        const double r = 5 + static_cast<double>(rng() % (std::min(w, h) / 3));
        ds.push_back({static_cast<double>(rng() % w), static_cast<double>(rng() % h), r});
    }
    Bytes px(std::size_t{w} * h, 0);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            double best = 0;
            for (const Disc& d : ds) {
                const double dist = std::hypot(x + 0.5 - d.x, y + 0.5 - d.y);
                best = std::max(best, std::clamp(d.r - dist + 0.5, 0.0, 1.0));
            }
            px[std::size_t{y} * w + x] = static_cast<std::uint8_t>(std::lround(best * 255));
        }
    }
    return layer_of(w, h, px);
}

std::uint32_t be32(const Bytes& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

struct Chunk {
    std::string type;
    Bytes data;
};

// The chunks of a PNG, checking each one's CRC.
std::vector<Chunk> chunks_of(const Bytes& png) {
    std::vector<Chunk> out;
    std::size_t at = 8;
    while (at + 12 <= png.size()) {
        const std::uint32_t len = be32(png, at);
        Chunk c{std::string(png.begin() + at + 4, png.begin() + at + 8),
                Bytes(png.begin() + at + 8, png.begin() + at + 8 + len)};
        const auto crc = static_cast<std::uint32_t>(crc32(0, png.data() + at + 4, len + 4));
        EXPECT_EQ(crc, be32(png, at + 8 + len)) << c.type;
        out.push_back(std::move(c));
        at += 12 + len;
    }
    EXPECT_EQ(at, png.size());
    return out;
}

Bytes inflate_idat(const std::vector<Chunk>& chunks, std::size_t expected) {
    Bytes z;
    for (const Chunk& c : chunks) {
        if (c.type == "IDAT") z.insert(z.end(), c.data.begin(), c.data.end());
    }
    Bytes out(expected + 1);
    uLongf n = out.size();
    EXPECT_EQ(uncompress(out.data(), &n, z.data(), z.size()), Z_OK);
    out.resize(n);
    return out;
}

void put32(Bytes& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

void put_chunk(Bytes& png, const std::string& type, const Bytes& data) {
    put32(png, static_cast<std::uint32_t>(data.size()));
    Bytes body(type.begin(), type.end());
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    put32(png, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// A PNG written independently of the encoder under test: the given header and the
// given filtered scanlines, deflated by zlib.
Bytes raw_png(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t colour, std::uint8_t interlace,
              const Bytes& scanlines) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    put32(ihdr, w);
    put32(ihdr, h);
    ihdr.insert(ihdr.end(), {depth, colour, 0, 0, interlace});
    put_chunk(png, "IHDR", ihdr);
    if (colour == 3) put_chunk(png, "PLTE", {0, 0, 0, 255, 255, 255});
    uLongf n = compressBound(static_cast<uLong>(scanlines.size()));
    Bytes z(n);
    EXPECT_EQ(compress(z.data(), &n, scanlines.data(), static_cast<uLong>(scanlines.size())), Z_OK);
    z.resize(n);
    put_chunk(png, "IDAT", z);
    put_chunk(png, "IEND", {});
    return png;
}

// Scanlines with filter 0 of an 8-bit grey image, Adam7-interlaced or not.
Bytes grey_scanlines(std::uint32_t w, std::uint32_t h, const Bytes& px, bool adam7) {
    Bytes out;
    if (!adam7) {
        for (std::uint32_t y = 0; y < h; ++y) {
            out.push_back(0);
            out.insert(out.end(), px.begin() + std::size_t{y} * w, px.begin() + std::size_t{y + 1} * w);
        }
        return out;
    }
    constexpr std::array<std::array<std::uint32_t, 4>, 7> passes = {{
        {0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}};
    for (const auto& [x0, y0, dx, dy] : passes) {
        if (x0 >= w || y0 >= h) continue;  // an empty pass has no scanlines
        for (std::uint32_t y = y0; y < h; y += dy) {
            out.push_back(0);
            for (std::uint32_t x = x0; x < w; x += dx) out.push_back(px[std::size_t{y} * w + x]);
        }
    }
    return out;
}

// The filtered scanlines of an image, pixel by pixel: each row with the filter whose
// output has the smallest sum of absolute values (bytes read as signed), the lowest
// filter number on a tie.
Bytes filtered_scanlines(const Bytes& px, std::uint32_t w, std::uint32_t h) {
    Bytes out;
    out.reserve(std::size_t{w + 1} * h);
    std::array<Bytes, 5> candidates;
    for (std::uint32_t y = 0; y < h; ++y) {
        std::array<std::uint64_t, 5> sums{};
        for (Bytes& c : candidates) c.clear();
        for (std::uint32_t x = 0; x < w; ++x) {
            const int v = px[std::size_t{y} * w + x];
            const int a = x > 0 ? px[std::size_t{y} * w + x - 1] : 0;
            const int b = y > 0 ? px[std::size_t{y - 1} * w + x] : 0;
            const int c = x > 0 && y > 0 ? px[std::size_t{y - 1} * w + x - 1] : 0;
            const int p = a + b - c;
            const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            const int paeth = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
            const std::array<int, 5> f = {v, v - a, v - b, v - (a + b) / 2, v - paeth};
            for (int t = 0; t < 5; ++t) {
                const auto byte = static_cast<std::uint8_t>(f[t]);
                candidates[t].push_back(byte);
                sums[t] += byte < 128 ? byte : 256 - byte;
            }
        }
        int best = 0;
        for (int t = 1; t < 5; ++t) {
            if (sums[t] < sums[best]) best = t;
        }
        out.push_back(static_cast<std::uint8_t>(best));
        out.insert(out.end(), candidates[best].begin(), candidates[best].end());
    }
    return out;
}

std::string encoding_reason(const FormatError& e) {
    const auto* enc = e.get<FormatError::Encoding>();
    return enc == nullptr ? "(not Encoding: " + e.debug() + ")" : std::string(enc->what) + " | " + enc->reason;
}

// Runs pngcheck on the bytes and returns its verbose report, or "" when it fails.
std::string pngcheck(const core_base::testing::TempDir& dir, const std::string& name, const Bytes& png) {
    const auto path = dir / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                static_cast<std::streamsize>(png.size()));
    const std::string cmd = "/usr/bin/pngcheck -v '" + path.string() + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return "";
    std::string report;
    std::array<char, 4096> buf{};
    while (std::fgets(buf.data(), buf.size(), p) != nullptr) report += buf.data();
    const int status = pclose(p);
    EXPECT_EQ(status, 0) << report;
    return status == 0 ? report : "";
}

// ---------------------------------------------------------------- layer images

TEST(PngLayer, RoundTripsThroughTheDecoder) {
    std::mt19937 rng(3);
    Bytes noise(61 * 17);
    for (auto& p : noise) p = static_cast<std::uint8_t>(rng());
    Bytes column(50);
    for (std::size_t i = 0; i < column.size(); ++i) column[i] = static_cast<std::uint8_t>(i * 5);

    const std::vector<LayerRuns> layers = {
        layer_of(4, 2, {0, 0, 9, 9, 9, 9, 0, 0}),
        LayerRuns{{GreyRun{37 * 5, 0}}, 37, 5},
        LayerRuns{{GreyRun{16 * 16, 255}}, 16, 16},
        discs(300, 200, 6, 1),
        layer_of(61, 17, noise),
        layer_of(1, 50, column),
        layer_of(50, 1, column),
        LayerRuns{{GreyRun{1, 200}}, 1, 1},
    };
    for (const LayerRuns& layer : layers) {
        auto png = encode_grey(layer);
        ASSERT_TRUE(png.has_value()) << encoding_reason(png.error());
        EXPECT_EQ(png_shape(*png).value(), (Shape{layer.width, layer.height}));
        auto runs = decode_grey(*png);
        ASSERT_TRUE(runs.has_value()) << encoding_reason(runs.error());
        // The decoder merges equal pixels across row ends: the normalised runs.
        EXPECT_EQ(*runs, runs_of(layer.to_mask().pixels)) << layer.width << "x" << layer.height;
    }
    // The example image decodes to three runs.
    EXPECT_EQ(decode_grey(encode_grey(layers[0]).value()).value(),
              (std::vector<GreyRun>{GreyRun{2, 0}, GreyRun{4, 9}, GreyRun{2, 0}}));
}

// Runs straight from a decoder need not be normalised; the image shows the pixels the
// layer means: missing pixels 0, pixels past the panel ignored.
TEST(PngLayer, EncodesLayersThatAreNotNormalised) {
    const std::vector<LayerRuns> layers = {
        LayerRuns{{GreyRun{0, 9}, GreyRun{3, 7}, GreyRun{3, 7}, GreyRun{0, 0}, GreyRun{4, 255}}, 5, 2},
        LayerRuns{{GreyRun{7, 100}}, 5, 3},                    // short: the rest is 0
        LayerRuns{{GreyRun{12, 100}, GreyRun{50, 255}}, 5, 3},     // long: cut at the panel
        LayerRuns{{}, 3, 3},                               // nothing at all
        LayerRuns{{GreyRun{2, 1}, GreyRun{0xFFFF'FFFF, 2}}, 4, 4},  // a run far past the panel
    };
    for (const LayerRuns& layer : layers) {
        auto png = encode_grey(layer);
        ASSERT_TRUE(png.has_value());
        EXPECT_EQ(decode_grey(*png).value(), runs_of(layer.to_mask().pixels));
    }
}

// Each row carries the filter whose output has the smallest sum of absolute values
// (bytes read as signed, the lowest filter number on a tie), checked pixel by pixel
// against the unfiltered image.
TEST(PngLayer, RowsCarryTheAdaptiveFilterChoice) {
    std::mt19937 rng(5);
    Bytes noise(40 * 30);
    for (auto& p : noise) p = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() : 0);
    const std::vector<LayerRuns> layers = {discs(200, 120, 5, 2), discs(64, 64, 3, 9), layer_of(40, 30, noise),
                                           LayerRuns{{GreyRun{100, 0}, GreyRun{700, 131}, GreyRun{1, 7}}, 40, 30}};
    std::array<int, 5> used{};
    for (const LayerRuns& layer : layers) {
        const Bytes png = encode_grey(layer).value();
        const std::uint32_t w = layer.width;
        const std::uint32_t h = layer.height;
        const Bytes data = inflate_idat(chunks_of(png), std::size_t{w + 1} * h);
        const Bytes want = filtered_scanlines(layer.to_mask().pixels, w, h);
        ASSERT_EQ(data.size(), want.size());
        for (std::uint32_t y = 0; y < h; ++y) {
            const auto row = want.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * (w + 1));
            ASSERT_TRUE(std::equal(row, row + w + 1, data.begin() + (row - want.begin()))) << "row " << y;
            ++used[*row];
        }
    }
    for (int t = 0; t < 5; ++t) EXPECT_GT(used[t], 0) << "filter " << t << " was never chosen";
}

// A layer of random runs: lengths from single pixels to several rows, greys mostly
// from a few values so that runs meet equal neighbours and rows repeat, some fully
// random; the runs end short of the panel or run past it now and then.
LayerRuns random_runs(std::uint32_t w, std::uint32_t h, unsigned seed) {
    std::mt19937 rng(seed);
    const std::array<std::uint8_t, 4> common = {0, 255, 1, 128};
    const std::uint64_t size = std::uint64_t{w} * h;
    const std::uint64_t end = rng() % 8 == 0 ? size - rng() % size : size + rng() % 5;
    std::vector<GreyRun> runs;
    for (std::uint64_t at = 0; at < end;) {
        std::uint32_t n = 0;
        switch (rng() % 4) {
            case 0: n = 1 + rng() % 3; break;
            case 1: n = 1 + rng() % (w + 3); break;
            case 2: n = 1 + rng() % (3 * w + 300); break;
            default: n = 1 + rng() % 300; break;
        }
        n = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, end - at));
        const std::uint8_t grey = rng() % 3 == 0 ? static_cast<std::uint8_t>(rng()) : common[rng() % common.size()];
        runs.push_back(GreyRun{n, grey});
        at += n;
    }
    return LayerRuns{std::move(runs), w, h};
}

// The zlib stream of the image data: CMF/FLG, deflate blocks, Adler-32.
Bytes zlib_stream(const std::vector<Chunk>& chunks) {
    Bytes z;
    for (const Chunk& c : chunks) {
        if (c.type == "IDAT") z.insert(z.end(), c.data.begin(), c.data.end());
    }
    return z;
}

// Every layout of runs comes back exactly: zlib inflates the image data to the
// filtered scanlines built pixel by pixel here, the stream's Adler-32 is zlib's over
// those bytes, the decoder returns the pixels and pngcheck accepts the file. The cases
// cover row widths around the longest match (258), runs that join across row ends,
// rows that differ only in their filter byte and many blocks and chunks.
TEST(PngLayer, EveryRunLayoutDeflatesToTheFilteredRows) {
    std::vector<std::pair<std::string, LayerRuns>> cases;
    for (const std::uint32_t w : {1U, 2U, 3U, 4U, 257U, 258U, 259U, 260U, 517U, 11520U}) {
        for (unsigned seed = 0; seed < 4; ++seed) {
            const std::uint32_t h = w == 11520 ? 3 + seed : 1 + (seed * 7 + w) % 40;
            cases.emplace_back("random " + std::to_string(w) + "/" + std::to_string(seed),
                               random_runs(w, h, seed * 1000 + w));
        }
        cases.emplace_back("blank " + std::to_string(w), LayerRuns{{}, w, 9});
        cases.emplace_back("lit " + std::to_string(w), LayerRuns{{GreyRun{w * 9, 255}}, w, 9});
    }
    // Pixels alternate along the row, and between rows.
    Bytes alternating(301 * 20);
    for (std::size_t i = 0; i < alternating.size(); ++i) alternating[i] = (i % 2 == 0) ? 255 : 0;
    cases.emplace_back("alternating", layer_of(301, 20, alternating));
    // Row y is grey y, and grey 255 - y: a row of each grey, a change of one per row.
    Bytes up(300 * 256);
    Bytes down(300 * 256);
    for (std::size_t i = 0; i < up.size(); ++i) {
        up[i] = static_cast<std::uint8_t>(i / 300);
        down[i] = static_cast<std::uint8_t>(255 - i / 300);
    }
    cases.emplace_back("every grey rising", layer_of(300, 256, up));
    cases.emplace_back("every grey falling", layer_of(300, 256, down));
    // Stripes two rows high: the rows filter to the same zeros, but the first of each
    // pair is Sub and the second Up, so only the filter byte tells them apart.
    Bytes stripes(700 * 40);
    for (std::size_t i = 0; i < stripes.size(); ++i) stripes[i] = static_cast<std::uint8_t>(i / 700 / 2 * 9);
    cases.emplace_back("stripes", layer_of(700, 40, stripes));
    // Noise: mostly literals, several blocks and IDAT chunks.
    std::mt19937 rng(21);
    Bytes noise(800 * 700);
    for (auto& p : noise) p = static_cast<std::uint8_t>(rng());
    cases.emplace_back("noise", layer_of(800, 700, noise));
    cases.emplace_back("discs", discs(1500, 400, 9, 3));
    // Greys with counts in the Fibonacci sequence, shuffled: a plain Huffman code for
    // them needs codes longer than deflate's 15 bits.
    Bytes skewed;
    for (std::uint32_t k = 0, a = 1, b = 1; k < 23; ++k, b = a + b, a = b - a) {
        skewed.insert(skewed.end(), a, static_cast<std::uint8_t>(22 - k));
    }
    std::shuffle(skewed.begin(), skewed.end(), rng);
    skewed.resize(skewed.size() / 1000 * 1000);
    cases.emplace_back("skewed", layer_of(1000, static_cast<std::uint32_t>(skewed.size() / 1000), skewed));
    // Runs far longer than 65521 bytes, also across many rows.
    cases.emplace_back("wide blank", LayerRuns{{}, 11520, 400});
    cases.emplace_back("wide lit", LayerRuns{{GreyRun{11520 * 400, 255}}, 11520, 400});

    core_base::testing::TempDir dir;
    int files = 0;
    for (const auto& [name, layer] : cases) {
        SCOPED_TRACE(name);
        const std::uint32_t w = layer.width;
        const std::uint32_t h = layer.height;
        const Bytes pixels = layer.to_mask().pixels;
        const Bytes want = filtered_scanlines(pixels, w, h);
        const Bytes png = encode_grey(layer).value();
        const auto chunks = chunks_of(png);
        ASSERT_GE(chunks.size(), 3U);
        // Every IDAT chunk but the last is full.
        for (std::size_t i = 1; i + 2 < chunks.size(); ++i) EXPECT_EQ(chunks[i].data.size(), std::size_t{1} << 18);
        const Bytes z = zlib_stream(chunks);
        ASSERT_GE(z.size(), 7U);
        EXPECT_EQ(z[2] >> 1 & 3, 2) << "the first block has dynamic Huffman codes";
        EXPECT_EQ(inflate_idat(chunks, want.size()), want);
        const auto adler = static_cast<std::uint32_t>(adler32(adler32(0, nullptr, 0), want.data(),
                                                              static_cast<uInt>(want.size())));
        EXPECT_EQ(be32(z, z.size() - 4), adler);
        auto runs = decode_grey(png);
        ASSERT_TRUE(runs.has_value()) << runs.error().debug();
        EXPECT_EQ(*runs, runs_of(pixels));
        EXPECT_FALSE(pngcheck(dir, "layer" + std::to_string(files++) + ".png", png).empty());
    }
}

// Blank rows cost a few bits, and plates compress about as well as zlib's run-length
// deflate of the same filtered rows; a whole dark panel still decodes (it is close to
// the most deflate can expand).
TEST(PngLayer, ImagesStaySmall) {
    const auto zlib_rle = [](const Bytes& scanlines) {
        z_stream z{};
        EXPECT_EQ(deflateInit2(&z, 1, Z_DEFLATED, 15, 8, Z_RLE), Z_OK);
        Bytes out(deflateBound(&z, static_cast<uLong>(scanlines.size())));
        z.next_in = const_cast<Bytef*>(scanlines.data());
        z.avail_in = static_cast<uInt>(scanlines.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
        const std::size_t n = z.total_out;
        deflateEnd(&z);
        return n;
    };
    for (const LayerRuns& layer : {discs(2000, 1000, 6, 4), discs(1200, 700, 40, 5)}) {
        const std::size_t ours = zlib_stream(chunks_of(encode_grey(layer).value())).size();
        const std::size_t zlib = zlib_rle(filtered_scanlines(layer.to_mask().pixels, layer.width, layer.height));
        EXPECT_LE(ours, zlib * 13 / 10) << layer.width << "x" << layer.height;
    }
    const LayerRuns dark{{}, 11520, 5120};
    const Bytes png = encode_grey(dark).value();
    EXPECT_LT(png.size(), 60'000U);  // about 2 bits per 258 bytes
    EXPECT_EQ(decode_grey(png).value(), (std::vector<GreyRun>{{11520 * 5120, 0}}));
    const LayerRuns lit{{GreyRun{11520 * 5120, 255}}, 11520, 5120};
    EXPECT_EQ(decode_grey(encode_grey(lit).value()).value(), (std::vector<GreyRun>{{11520 * 5120, 255}}));
}

TEST(PngLayer, HeaderAndChunksAreMinimal) {
    const Bytes png = encode_grey(discs(1000, 700, 4, 4)).value();
    ASSERT_GE(png.size(), 8U);
    EXPECT_EQ(Bytes(png.begin(), png.begin() + 8), (Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
    const auto chunks = chunks_of(png);
    ASSERT_GE(chunks.size(), 3U);
    EXPECT_EQ(chunks.front().type, "IHDR");
    EXPECT_EQ(chunks.front().data, (Bytes{0, 0, 0x03, 0xE8, 0, 0, 0x02, 0xBC, 8, 0, 0, 0, 0}));
    EXPECT_EQ(chunks.back().type, "IEND");
    for (std::size_t i = 1; i + 1 < chunks.size(); ++i) EXPECT_EQ(chunks[i].type, "IDAT");
    // The zlib header states the fastest compression level (FLEVEL 0).
    EXPECT_EQ(chunks[1].data[1] >> 6, 0);
}

TEST(PngLayer, ImagesWithoutPixelsCannotBeEncoded) {
    for (const auto& [w, h] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 0}, {0, 5}, {5, 0}}) {
        auto png = encode_grey(LayerRuns{{}, w, h});
        ASSERT_FALSE(png.has_value());
        EXPECT_EQ(png.error().message(), "a layer image could not be encoded: a " + std::to_string(w) + "x" +
                                             std::to_string(h) +
                                             " image has no pixels, and a PNG image needs at least one");
    }
    auto wide = encode_grey(LayerRuns{{}, 0x8000'0000, 1});
    ASSERT_FALSE(wide.has_value());
    EXPECT_EQ(encoding_reason(wide.error()),
              "a layer image | a PNG image is at most 2147483647 pixels wide and high, not 2147483648x1");
}

// ---------------------------------------------------------------- previews

TEST(PngPreview, RoundTripsTheColours) {
    Thumbnail t = Thumbnail::filled(33, 21, Rgb{26, 28, 32});
    for (std::uint32_t y = 5; y < 15; ++y) {
        for (std::uint32_t x = 3; x < 30; ++x) {
            t.pixels[std::size_t{y} * 33 + x] =
                Rgb{static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 11), 216};
        }
    }
    const Bytes png = encode_colour(t).value();
    const auto chunks = chunks_of(png);
    ASSERT_EQ(chunks.front().type, "IHDR");
    EXPECT_EQ(chunks.front().data, (Bytes{0, 0, 0, 33, 0, 0, 0, 21, 8, 2, 0, 0, 0}));
    for (const Chunk& c : chunks) EXPECT_TRUE(c.type == "IHDR" || c.type == "IDAT" || c.type == "IEND") << c.type;
    EXPECT_EQ(chunks[1].data[1] >> 6, 2) << "zlib header states the default level (6)";

    spng_ctx* ctx = spng_ctx_new(0);
    ASSERT_EQ(spng_set_png_buffer(ctx, png.data(), png.size()), 0);
    Bytes rgb(33 * 21 * 3);
    ASSERT_EQ(spng_decode_image(ctx, rgb.data(), rgb.size(), SPNG_FMT_RGB8, 0), 0);
    spng_ctx_free(ctx);
    EXPECT_EQ(std::memcmp(rgb.data(), t.pixels.data(), rgb.size()), 0);
}

TEST(PngPreview, AnEmptyPictureIsAnEncodingError) {
    auto png = encode_colour(Thumbnail{});
    ASSERT_FALSE(png.has_value());
    EXPECT_EQ(png.error().message(), "a preview could not be encoded: invalid image width");
}

TEST(PngFiles, PngcheckFindsNothingToComplainAbout) {
    core_base::testing::TempDir dir;
    const std::string grey = pngcheck(dir, "layer.png", encode_grey(discs(1200, 800, 7, 8)).value());
    EXPECT_NE(grey.find("1200 x 800 image, 8-bit grayscale, non-interlaced"), std::string::npos) << grey;
    EXPECT_NE(grey.find("No errors detected"), std::string::npos) << grey;
    EXPECT_EQ(pngcheck(dir, "tiny.png", encode_grey(LayerRuns{{GreyRun{1, 255}}, 1, 1}).value()).empty(), false);
    EXPECT_EQ(pngcheck(dir, "dark.png", encode_grey(LayerRuns{{}, 3000, 7}).value()).empty(), false);

    Thumbnail t = Thumbnail::filled(200, 125, Rgb{26, 28, 32});
    for (std::size_t i = 0; i < t.pixels.size(); i += 3) t.pixels[i] = Rgb{63, 140, 216};
    const std::string colour = pngcheck(dir, "preview.png", encode_colour(t).value());
    EXPECT_NE(colour.find("200 x 125 image, 24-bit RGB, non-interlaced"), std::string::npos) << colour;
    for (const std::string& report : {grey, colour}) {
        std::size_t chunks = 0;
        for (std::size_t at = report.find("chunk "); at != std::string::npos; at = report.find("chunk ", at + 1)) {
            const std::string type = report.substr(at + 6, 4);
            EXPECT_TRUE(type == "IHDR" || type == "IDAT" || type == "IEND") << type;
            ++chunks;
        }
        EXPECT_GE(chunks, 3U);
    }
}

// ---------------------------------------------------------------- decoding

TEST(PngDecode, ReadsImagesOfOtherWriters) {
    std::mt19937 rng(13);
    for (const auto& [w, h] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 1}, {4, 2}, {9, 13}, {37, 3}}) {
        Bytes px(std::size_t{w} * h);
        for (auto& p : px) p = static_cast<std::uint8_t>(rng() % 3 * 100);
        for (const bool adam7 : {false, true}) {
            const Bytes png = raw_png(w, h, 8, 0, adam7 ? 1 : 0, grey_scanlines(w, h, px, adam7));
            auto runs = decode_grey(png);
            ASSERT_TRUE(runs.has_value()) << encoding_reason(runs.error());
            EXPECT_EQ(*runs, runs_of(px)) << w << "x" << h << (adam7 ? " interlaced" : "");
        }
    }
}

TEST(PngDecode, OnlyEightBitGreyIsALayer) {
    struct Case {
        std::uint8_t colour;
        std::uint8_t depth;
        std::string names;
    };
    const std::vector<Case> cases = {
        {2, 8, "Rgb at Eight"},        {4, 16, "GrayscaleAlpha at Sixteen"}, {3, 1, "Indexed at One"},
        {0, 16, "Grayscale at Sixteen"}, {0, 1, "Grayscale at One"},        {0, 4, "Grayscale at Four"},
        {6, 8, "Rgba at Eight"},       {3, 2, "Indexed at Two"},
    };
    for (const Case& c : cases) {
        const Bytes png = raw_png(4, 4, c.depth, c.colour, 0, Bytes(4 * 40, 0));
        EXPECT_EQ(png_shape(png).value(), (Shape{4, 4})) << "the size is read whatever the pixels";
        auto runs = decode_grey(png);
        ASSERT_FALSE(runs.has_value());
        EXPECT_EQ(runs.error().message(), "a layer image could not be encoded: it is " + c.names + ", not eight-bit grey");
    }
}

// The size is checked from the header alone, before the pixels are looked at and
// before the colour type: there are no pixels behind these headers.
TEST(PngDecode, PanelsPastTwoToTheTwentyEightFailFromTheHeader) {
    const auto header_only = [](std::uint32_t w, std::uint32_t h, std::uint8_t colour) {
        Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        Bytes ihdr;
        put32(ihdr, w);
        put32(ihdr, h);
        ihdr.insert(ihdr.end(), {8, colour, 0, 0, 0});
        put_chunk(png, "IHDR", ihdr);
        return png;
    };
    EXPECT_EQ(png_shape(header_only(16384, 16384, 0)).value(), (Shape{16384, 16384})) << "2^28 pixels exactly";
    for (const auto& [w, h, colour] : std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint8_t>>{
             {20000, 20000, 0}, {16384, 16385, 0}, {20000, 20000, 2}, {0x7FFF'FFFF, 0x7FFF'FFFF, 0}}) {
        const Bytes png = header_only(w, h, colour);
        for (const auto& e : {png_shape(png).error(), decode_grey(png).error()}) {
            const auto* too_large = e.get<FormatError::PanelTooLarge>();
            ASSERT_NE(too_large, nullptr) << e.debug();
            EXPECT_EQ(too_large->width_px, w);
            EXPECT_EQ(too_large->height_px, h);
        }
    }
    EXPECT_EQ(png_shape(header_only(20000, 20000, 0)).error().message(),
              "the header states a 20000x20000 panel, which no printer has");
}

// A few bytes of image data cannot stand for a huge image: deflate expands at most
// 1032-fold, so these fail as cut short before a row of the claimed width exists.
TEST(PngDecode, ImageDataTooShortForTheClaimedSizeIsCutShort) {
    struct Case {
        std::uint32_t w;
        std::uint32_t h;
        std::uint8_t interlace;
    };
    for (const Case& c : {Case{16384, 16384, 0}, Case{16384, 16384, 1}, Case{1U << 28, 1, 0}, Case{1, 1U << 28, 0}}) {
        const Bytes png = raw_png(c.w, c.h, 8, 0, c.interlace, Bytes(1000, 0));
        EXPECT_EQ(png_shape(png).value(), (Shape{c.w, c.h}));
        auto runs = decode_grey(png);
        ASSERT_FALSE(runs.has_value()) << c.w << "x" << c.h;
        EXPECT_EQ(encoding_reason(runs.error()), "a layer image | it ends before the image does") << c.w << "x" << c.h;
    }
    // A dark image deflates about 1026-fold, close to the bound, and still decodes.
    constexpr std::uint32_t side = 2048;
    const Bytes dark = raw_png(side, side, 8, 0, 0, Bytes(std::size_t{side + 1} * side, 0));
    auto runs = decode_grey(dark);
    ASSERT_TRUE(runs.has_value()) << runs.error().debug();
    EXPECT_EQ(*runs, (std::vector<GreyRun>{{side * side, 0}}));
}

// The reader's own failures, in our words.
TEST(PngDecode, DamagedImagesNameWhatIsWrong) {
    const LayerRuns layer = discs(64, 48, 3, 6);
    const Bytes good = encode_grey(layer).value();
    const auto idat_at = [&] { return std::size_t{8 + 25}; }();  // IHDR chunk is 25 bytes
    ASSERT_EQ(std::string(good.begin() + idat_at + 4, good.begin() + idat_at + 8), "IDAT");

    Bytes bad_crc = good;
    bad_crc[8 + 8 + 3] ^= 0x01;  // the IHDR's width, under its CRC

    Bytes filtered(64 * 48 + 48, 0);
    filtered[0] = 5;  // no such filter
    const Bytes bad_filter = raw_png(64, 48, 8, 0, 0, filtered);

    // IDAT whose zlib stream is damaged, with a valid chunk CRC.
    Bytes bad_zlib = raw_png(64, 48, 8, 0, 0, Bytes(64 * 48 + 48, 0));
    {
        const std::size_t at = 8 + 25;
        const std::uint32_t len = be32(bad_zlib, at);
        for (std::size_t i = at + 8 + 2; i < at + 8 + len - 4; ++i) bad_zlib[i] = 0xFF;
        const auto crc = static_cast<std::uint32_t>(crc32(0, bad_zlib.data() + at + 4, len + 4));
        Bytes c;
        put32(c, crc);
        std::copy(c.begin(), c.end(), bad_zlib.begin() + static_cast<std::ptrdiff_t>(at + 8 + len));
    }

    struct Case {
        std::string name;
        Bytes png;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"empty", {}, "it ends before the image does"},
        {"not a png", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0}, "it does not start with the PNG signature"},
        {"signature only", Bytes(good.begin(), good.begin() + 8), "it ends before the image does"},
        {"cut in the header", Bytes(good.begin(), good.begin() + 20), "it ends before the image does"},
        {"cut in the pixels", Bytes(good.begin(), good.begin() + idat_at + 30), "it ends before the image does"},
        {"header checksum", bad_crc, "a chunk does not match its checksum"},
        {"unknown filter", bad_filter, "a row names a filter that does not exist"},
        {"damaged deflate", bad_zlib, "its compressed pixel data is damaged"},
    };
    for (const Case& c : cases) {
        auto runs = decode_grey(c.png);
        ASSERT_FALSE(runs.has_value()) << c.name;
        EXPECT_EQ(encoding_reason(runs.error()), "a layer image | " + c.reason) << c.name;
    }
    EXPECT_EQ(decode_grey(Bytes{'G', 'I', 'F'}).error().message(),
              "a layer image could not be encoded: it does not start with the PNG signature");
}

// Untrusted bytes: mutated and cut images decode to a whole panel or fail, never more.
TEST(PngDecode, MutatedImagesDecodeWholeOrFail) {
    const Bytes good = encode_grey(discs(40, 30, 3, 12)).value();
    std::mt19937 rng(17);
    int decoded = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        Bytes png = good;
        if (trial % 3 == 0) {
            png.resize(rng() % png.size());
        } else {
            for (int i = 0, n = 1 + static_cast<int>(rng() % 4); i < n; ++i) png[rng() % png.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
        }
        auto runs = decode_grey(png);
        auto shape = png_shape(png);
        if (!runs.has_value()) continue;
        ++decoded;
        ASSERT_TRUE(shape.has_value());
        std::uint64_t total = 0;
        for (const GreyRun& r : *runs) total += r.length;
        EXPECT_EQ(total, std::uint64_t{shape->width} * shape->height);
    }
    EXPECT_GT(decoded, 0);
}

}  // namespace
