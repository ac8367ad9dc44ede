/*
 * Writes small jobs with the version 3 and version 4 writers and reads the bytes back through the
 * common entry points, which use the version in the header to pick the decoding rules. The bytes
 * go from a writer into a memory buffer, are patched or damaged in some tests, and are then opened
 * as an owned input. An opened file holds its header facts, while its layers are decoded by index
 * on request. The random cases use fixed seeds, so a failing round can be repeated.
 */
#include "format_creality/reader.hpp"

#include <gtest/gtest.h>

#include <random>

#include "cxdlp_fixtures.hpp"
#include "format_creality/v3/writer.hpp"
#include "format_creality/v4/writer.hpp"
#include "streams.hpp"

namespace {

using core_format::error::FormatError;
using core_format::job::PrintJob;
using core_format::testing::MemoryStream;
using core_format::testing::owned_input;
using core_raster::runs::LayerRuns;
using cxdlp_test::ByteVec;
using format_creality::reader::CxdlpReader;

template <class Writer>
ByteVec write_file(const Writer& writer, const PrintJob& job, const std::vector<LayerRuns>& layers) {
    auto stream = std::make_unique<MemoryStream>();
    // The buffer handle must be taken before the stream is moved into the writer, because the
    // stream can no longer be reached from here afterwards.
    auto bytes = stream->buffer();
    auto r = cxdlp_test::write_all(writer, job, layers, std::move(stream), 1234.5F);
    // EXPECT and not ASSERT, since a gtest ASSERT returns without a value and cannot stand in a
    // function that returns bytes.
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return *bytes;
}

// A random small job: panel, layer count, thickness and masks.
struct RandomJob {
    PrintJob job;
    std::vector<ByteVec> masks;
    std::vector<LayerRuns> layers;
};

RandomJob random_job(std::mt19937& rng) {
    std::uniform_int_distribution<std::uint32_t> side(1, 40);
    std::uniform_int_distribution<std::uint32_t> count(1, 7);
    RandomJob r;
    const std::uint32_t w = side(rng);
    const std::uint32_t h = side(rng);
    r.job = cxdlp_test::halot_job(w, h, count(rng));
    // Zero to three bottom layers against one to seven layers gives jobs without bottom layers as
    // well as jobs made of nothing else.
    r.job.material.bottom_layers = std::uniform_int_distribution<std::uint32_t>(0, 3)(rng);
    for (std::uint32_t i = 0; i < r.job.layer_count(); ++i) {
        r.masks.push_back(cxdlp_test::random_mask(rng, w, h));
        r.layers.push_back(cxdlp_test::from_mask(r.masks.back(), w, h));
    }
    return r;
}

// What a version 4 reader gives back for a grey: the top seven bits, the lowest set
// when any is.
std::uint8_t rle7_grey(std::uint8_t g) { return core_format::rle7::grey_of(static_cast<std::uint8_t>(g >> 1)); }

TEST(CxdlpOpen, RoundTripsRandomJobsInBothVersions) {
    std::mt19937 rng(31337);
    for (int round = 0; round < 40; ++round) {
        const RandomJob r = random_job(rng);
        const std::uint32_t n = r.job.layer_count();
        for (const int version : {3, 4}) {
            const ByteVec bytes = version == 3 ? write_file(format_creality::v3::writer::CxdlpWriter{}, r.job, r.layers)
                                               : write_file(format_creality::v4::writer::CxdlpV4Writer{}, r.job, r.layers);
            auto opened = format_creality::reader::open(owned_input(bytes));
            ASSERT_TRUE(opened.has_value()) << opened.error().message();
            auto& file = **opened;
            EXPECT_EQ(file.file().version, static_cast<std::uint32_t>(version));
            EXPECT_EQ(file.file().width_px, r.job.panel_px.width);
            EXPECT_EQ(file.file().height_px, r.job.panel_px.height);
            EXPECT_EQ(file.file().bottom_layers, r.job.material.bottom_layers);
            ASSERT_EQ(file.file().layer_count(), n);
            for (std::uint32_t i = 0; i < n; ++i) {
                auto layer = file.layer(i);
                ASSERT_TRUE(layer.has_value()) << layer.error().message();
                ByteVec expected = r.masks[i];
                // Version 4 drops the lowest bit of a grey, so the mask has to be reduced before
                // the comparison: 200 and 201 both shift to 100 and come back as one value.
                if (version == 4) {
                    for (auto& g : expected) g = rle7_grey(g);
                }
                ASSERT_EQ(layer->to_mask().pixels, expected) << "round " << round << " v" << version << " layer " << i;
                // Layers come back as normalised runs.
                std::uint64_t total = 0;
                // With no zero length, no equal neighbours and a total of exactly width times
                // height, only one run list can pass for a given mask.
                for (std::size_t k = 0; k < layer->runs.size(); ++k) {
                    EXPECT_GT(layer->runs[k].length, 0U);
                    if (k > 0) {
                        EXPECT_NE(layer->runs[k].grey, layer->runs[k - 1].grey);
                    }
                    total += layer->runs[k].length;
                }
                EXPECT_EQ(total, std::uint64_t{r.job.panel_px.width} * r.job.panel_px.height);
                EXPECT_EQ(file.file().layers[i].exposure_s,
                          i < r.job.material.bottom_layers ? 30.0F : 2.5F);
            }
            // Valid indexes end at n - 1, so n is the first one that must be refused.
            auto past = file.layer(n);
            ASSERT_FALSE(past.has_value());
            EXPECT_EQ(past.error().message(),
                      "layer " + std::to_string(n) + " was asked for in a file of " + std::to_string(n) + " layers");
        }
    }
}

TEST(CxdlpOpen, TheVersionBytesChooseTheReader) {
    auto job = cxdlp_test::halot_job(4, 3, 1);
    const std::vector<LayerRuns> layers{cxdlp_test::from_mask(ByteVec(12, 200), 4, 3)};
    ByteVec v3 = write_file(format_creality::v3::writer::CxdlpWriter{}, job, layers);
    // A version 3 file that claims version 4 is read by the version 4 rules and fails
    // there, not as an unsupported version.
    cxdlp_test::put_be16(v3, 13, 4);
    auto r = CxdlpReader{}.open(owned_input(v3));
    // Opening succeeds here, and the 128 grey steps show that the version 4 rules were applied: a
    // file read as version 3 reports 256.
    ASSERT_TRUE(r.has_value()) << r.error().debug();
    EXPECT_EQ(r->file().version, 4U);
    EXPECT_EQ(r->file().grey_steps, 128);
    // The version stands at offset 13, after a four-byte count and the nine bytes of text it
    // counts.
    cxdlp_test::put_be16(v3, 13, 7);
    r = CxdlpReader{}.open(owned_input(v3));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "cxdlp version 7 is not supported");

    // Files too short to hold the version, and other kinds of files.
    for (const ByteVec& odd : {ByteVec{}, ByteVec{0, 0, 0, 9, 'C'}, ByteVec(20, 0x12)}) {
        // No bytes at all, a correct count with only one byte of text behind it, and a file of
        // full header start length with the wrong content.
        r = CxdlpReader{}.open(owned_input(odd));
        ASSERT_FALSE(r.has_value());
    }
    r = CxdlpReader{}.open(owned_input(ByteVec(20, 0x12)));
    EXPECT_EQ(r.error().message(), "this is not a cxdlp: the magic reads 0x12121212");
}

TEST(CxdlpOpen, DamagedFilesFailCleanly) {
    // Random damage to the fields and records of both versions: every outcome is a
    // file or an error, and every layer of an opened file decodes or fails.
    std::mt19937 rng(4242);
    auto job = cxdlp_test::halot_job(12, 9, 4);
    std::vector<LayerRuns> layers;
    for (int i = 0; i < 4; ++i) layers.push_back(cxdlp_test::from_mask(cxdlp_test::random_mask(rng, 12, 9), 12, 9));
    const ByteVec v3 = write_file(format_creality::v3::writer::CxdlpWriter{}, job, layers);
    const ByteVec v4 = write_file(format_creality::v4::writer::CxdlpV4Writer{}, job, layers);
    // Where the interesting bytes are: the fields around the v3 pictures and all of v4.
    const std::size_t v3_texts = 363400;

    int opened = 0;
    for (int round = 0; round < 600; ++round) {
        const bool is_v3 = round % 2 == 0;
        ByteVec bytes = is_v3 ? v3 : v4;
        std::uniform_int_distribution<int> hits(1, 6);
        for (int k = hits(rng); k > 0; --k) {
            std::size_t at = 0;
            // Half of the version 3 hits land in the first 40 bytes, where the counts, the version
            // and the panel size are. The rest go behind the pictures, which fill most of the file
            // and would otherwise take nearly every hit.
            if (is_v3 && rng() % 2 == 0) {
                at = rng() % 40;
            } else {
                const std::size_t from = is_v3 ? v3_texts : 0;
                at = from + rng() % (bytes.size() - from);
            }
            // A third of the hits write 0xFF, which turns counts and lengths into very large
            // values more often than random bytes would.
            bytes[at] = static_cast<std::uint8_t>(rng() % 3 == 0 ? 0xFF : rng());
        }
        // One round in five also loses up to 63 bytes at the end, so records and the file's tail
        // can be cut short.
        if (rng() % 5 == 0) bytes.resize(bytes.size() - rng() % 64);

        auto file = format_creality::reader::open(owned_input(bytes));
        if (!file) continue;
        ++opened;
        // The limit of 64 keeps a round short when damage has raised the layer count.
        for (std::uint32_t i = 0; i < (*file)->file().layer_count() && i < 64; ++i) {
            auto layer = (*file)->layer(i);
            // Normalised runs: never more than the (possibly damaged) panel's pixels.
            if (layer) {
                // One factor is widened first, because a damaged width and height could overflow a
                // 32-bit product.
                EXPECT_LE(layer->runs.size(),
                          std::uint64_t{(*file)->file().width_px} * (*file)->file().height_px);
            }
        }
    }
    // Without a single opened file the layer checks above would never run and the test would prove
    // nothing about them.
    EXPECT_GT(opened, 0);
}

}  // namespace
