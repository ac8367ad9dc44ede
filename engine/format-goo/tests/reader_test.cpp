/*
 * Checks that goo files are opened and their layers decoded correctly, and that damaged or failing
 * input ends in the right error. write_goo makes files with the real writer, and GooReader opens
 * them from memory or from streams that give short reads or fail on purpose. Opening parses the
 * header and walks the layer records to build a table of offsets, lengths and exposures; layer(i)
 * later fetches and decodes one layer. Many tests therefore check separately what open refuses and
 * what shows up only when a layer is read. Sample holds a small valid file, which the damage tests
 * copy before changing.
 */
#include "format_goo/reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "format_goo/writer.hpp"
#include "goo_testing.hpp"

namespace {

using core_format::error::FormatError;
using core_format::job::PrintJob;
using core_format::testing::FailingReader;
using core_format::testing::owned_input;
using core_format::testing::ShortReader;
using core_raster::runs::LayerRuns;
using format_goo::reader::GooFile;
using format_goo::reader::GooReader;
using format_goo::reader::parse_version;
using goo_testing::Bytes;
using goo_testing::put_be16;
using goo_testing::put_be32;
using printer_profiles::material::WaitMode;

// The header's size, and so the offset of the first layer record.
constexpr std::size_t FIRST_RECORD = 195477;

// Writes a whole file in the order the sink needs: begin, one push per encoded layer, then finish,
// which uses up the sink and takes the volume. The bytes pointer starts out null and is handed to
// owned_output, and it is dereferenced only once finish is done.
Bytes write_goo(const PrintJob& job, const std::vector<LayerRuns>& layers, float volume) {
    std::shared_ptr<Bytes> bytes;
    auto sink = format_goo::writer::GooWriter{}.begin(job, core_format::testing::owned_output(bytes));
    EXPECT_TRUE(sink.has_value()) << sink.error().message();
    for (const auto& layer : layers) EXPECT_TRUE(sink->push(sink->encode(layer)).has_value());
    EXPECT_TRUE(std::move(*sink).finish(volume).has_value());
    return *bytes;
}

// Takes the bytes by value, so a test can go on changing its own copy after the file is opened.
std::expected<GooFile, FormatError> open_bytes(Bytes bytes) { return GooReader{}.open(owned_input(std::move(bytes))); }

float round3(float x) { return std::round(x * 1000.0F) / 1000.0F; }

// A small two-layer file to damage.
struct Sample {
    PrintJob job = goo_testing::base_job(20, 10, 2);
    std::vector<LayerRuns> layers;
    Bytes bytes;
    Sample() {
        std::mt19937 rng(5);
        // A braced list is evaluated left to right, so the two calls draw from rng in a fixed
        // order and the sample is the same on each run.
        layers = {goo_testing::random_layer(rng, 20, 10), goo_testing::random_layer(rng, 20, 10)};
        bytes = write_goo(job, layers, 42.0F);
    }
    // Where the second record starts.
    [[nodiscard]] std::size_t second_record() const {
        // The size field at 66 counts the layer data plus 2 bytes, and a record is 74 bytes plus
        // its data, so the next record starts 72 plus the size field after this one. With 100
        // bytes of data the field reads 102 and the record is 174 bytes long.
        return FIRST_RECORD + 72 + goo_testing::be32(bytes, FIRST_RECORD + 66);
    }
};

// Writes jobs with random sizes, wait modes and layers, and expects the reader to give back what
// went in. The fixed seed makes a failing round repeatable, and SCOPED_TRACE names that round.
TEST(GooReader, RandomJobsRoundTripLayerByLayer) {
    std::mt19937 rng(2024);
    for (int round = 0; round < 16; ++round) {
        SCOPED_TRACE(round);
        const std::uint32_t w = 1 + rng() % 200;
        const std::uint32_t h = 1 + rng() % 60;
        const std::uint32_t n = 1 + rng() % 6;
        PrintJob job = goo_testing::base_job(w, h, n);
        job.material.waits.mode = rng() % 2 == 0 ? WaitMode::Rest : WaitMode::LightOff;
        // Up to 3 bottom layers, which may be more than the job has layers; the exposure check
        // below then expects the bottom exposure throughout.
        job.material.bottom_layers = rng() % 4;
        job.binary = rng() % 3 == 0;
        if (rng() % 2 == 0) job.printer.machine_name = "Machine " + std::to_string(round);
        std::vector<LayerRuns> layers;
        for (std::uint32_t i = 0; i < n; ++i) layers.push_back(goo_testing::random_layer(rng, w, h));
        // Eighths below 12500 are exact in a float, so the volume can be compared with plain
        // equality after the round trip.
        const float volume = static_cast<float>(rng() % 100000) / 8.0F;
        const Bytes bytes = write_goo(job, layers, volume);

        // Read through a stream that hands out a few bytes at a time and is interrupted.
        auto opened = GooReader{}.open(std::make_unique<ShortReader>(bytes, 1 + rng() % 13, true));
        ASSERT_TRUE(opened.has_value()) << opened.error().message();
        core_format::reader::OpenFile& file = *opened;
        const auto& f = file.file();
        EXPECT_EQ(f.format, "goo");
        // Version 3.0 is reported as 3 * 10 + 0.
        EXPECT_EQ(f.version, 30U);
        EXPECT_EQ(f.slicer, "Quorvel 0.4.0");
        // Without a machine_name the header carries the printer's own name.
        EXPECT_EQ(f.machine, job.printer.machine_name.value_or("Bench Printer"));
        EXPECT_EQ(f.resin, "Grey Resin");
        EXPECT_EQ(f.width_px, w);
        EXPECT_EQ(f.height_px, h);
        ASSERT_TRUE(f.display_mm.has_value());
        EXPECT_EQ(f.display_mm->width, static_cast<float>(w) * 0.05F);
        EXPECT_EQ(f.display_mm->height, static_cast<float>(h) * 0.04F);
        EXPECT_EQ(f.layer_height_mm, 0.05F);
        EXPECT_EQ(f.exposure_s, job.header_exposure_s());
        EXPECT_EQ(f.bottom_exposure_s, 30.0F);
        EXPECT_EQ(f.bottom_layers, job.material.bottom_layers);
        EXPECT_EQ(f.grey_steps, 256);
        EXPECT_EQ(f.print_time_s, job.print_time_s());
        EXPECT_EQ(f.volume_mm3, volume);
        ASSERT_EQ(f.layer_count(), n);
        // Follows the expected start of each record, so the reader's offsets are checked against a
        // separate sum.
        std::uint64_t offset = FIRST_RECORD;
        for (std::uint32_t i = 0; i < n; ++i) {
            const auto encoded = format_goo::rle::EncodedLayer::encode(layers[i]);
            // A record has 71 bytes before its data, and the listed offset points at the data
            // itself, not at the record.
            EXPECT_EQ(f.layers[i].offset, offset + 71);
            EXPECT_EQ(f.layers[i].length, encoded.data.size());
            // Layer i is listed at entry i + 1 of heights_mm, so the list needs one entry more
            // than there are layers.
            EXPECT_EQ(f.layers[i].z_mm, round3(job.heights_mm[i + 1]));
            EXPECT_EQ(f.layers[i].exposure_s, i < job.material.bottom_layers ? 30.0F : 2.5F);
            // 71 bytes before the data and 3 after it.
            offset += 74 + encoded.data.size();
        }
        // Layers in any order.
        for (std::uint32_t k = 0; k < n; ++k) {
            // n is at most 6 and so shares no factor with 7, which means each layer is visited
            // exactly once. For n = 5 the order is 3, 0, 2, 4, 1.
            const std::uint32_t i = (k * 7 + 3) % n;
            auto layer = file.layer(i);
            ASSERT_TRUE(layer.has_value()) << layer.error().message();
            EXPECT_EQ(*layer, layers[i]) << "layer " << i;
        }
        // The first index past the end must give an error that states both the index and the layer
        // count.
        auto past = file.layer(n);
        ASSERT_FALSE(past.has_value());
        EXPECT_EQ(past.error().message(),
                  "layer " + std::to_string(n) + " was asked for in a file of " + std::to_string(n) + " layers");
    }
}

// The version number is major * 10 + minor, so 10.4 gives 104. Each part may carry one plus sign
// and leading zeros, but both parts must be there, with no spaces, minus signs or third part. The
// result must fit 32 bits: 429496729.5 gives 4294967295, the largest value, and 429496729.6 is one
// too many.
TEST(GooReader, ParsesVersionTexts) {
    const std::vector<std::pair<std::string_view, std::optional<std::uint32_t>>> cases = {
        {"3.0", 30},          {"2.5", 25},       {"10.4", 104},   {"+3.+0", 30},     {"03.00", 30},
        {"0.0", 0},           {"3", std::nullopt}, {"3.", std::nullopt}, {".0", std::nullopt},
        {"3.0.1", std::nullopt}, {"-3.0", std::nullopt}, {"3.-0", std::nullopt}, {"++3.0", std::nullopt},
        {"+.0", std::nullopt}, {" 3.0", std::nullopt}, {"3.0 ", std::nullopt}, {"a.b", std::nullopt},
        {"", std::nullopt},    {"429496729.5", 4294967295U}, {"429496729.6", std::nullopt},
        {"4294967296.0", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_version(text), expected) << text;
}

// The text must start with a capital V followed by a version that parses. Otherwise the version is
// left unset, but the file still opens.
TEST(GooReader, VersionComesFromTheTextAfterV) {
    const Sample s;
    const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
        {std::string("V3.0", 4), 30},
        {std::string("V2.6", 4), 26},
        {std::string("3.0\0", 4), std::nullopt},
        {std::string("v3.0", 4), std::nullopt},
        {std::string("VX.0", 4), std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        Bytes bytes = s.bytes;
        // Each text is exactly four bytes, so the copy replaces the version text and leaves the
        // magic, which starts at byte 4, as it was.
        std::copy(text.begin(), text.end(), bytes.begin());
        auto opened = open_bytes(bytes);
        ASSERT_TRUE(opened.has_value()) << opened.error().message();
        EXPECT_EQ(opened->file().version, expected) << text;
    }
}

// Each case damages a fresh copy of the sample and expects open itself to fail with the exact
// message, offsets included.
TEST(GooReader, RefusesDamagedFiles) {
    const Sample s;
    const std::size_t second = s.second_record();
    // Kept as 64 bits and taken before any damage, for the messages that quote the length of the
    // undamaged file.
    const std::uint64_t L = s.bytes.size();
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        std::string message;
    };
    // The magic message quotes bytes 4 to 7, so damage at byte 11 still shows 0x07000000. A panel
    // of 16384 x 16385 is just over 2^28 pixels. A size field below 2 is corrupt because 2 of the
    // bytes it counts are not layer data. With size 0xFFFFFFF0 the next record would lie past 4
    // GiB, so its offset needs 64-bit sums; 32 bits would wrap back to a small number. Reading of
    // a record starts 6 bytes in, hence the + 6 in the expected offsets.
    const std::vector<Case> cases = {
        {"shorter than the magic", [](Bytes& b) { b.resize(11); }, "a block at 12 is past the end of a 11-byte file"},
        {"empty", [](Bytes& b) { b.clear(); }, "a block at 12 is past the end of a 0-byte file"},
        {"another magic", [](Bytes& b) { put_be32(b, 4, 0x12FD0086); },
         "this is not a goo: the magic reads 0x12fd0086"},
        {"last magic byte", [](Bytes& b) { b[11] = 1; }, "this is not a goo: the magic reads 0x07000000"},
        {"header cut short", [](Bytes& b) { b.resize(195476); },
         "a block at 195477 is past the end of a 195476-byte file"},
        {"panel past 2^28 pixels", [](Bytes& b) { put_be32(b, 195314, 0x40004001); },
         "the header states a 16384x16385 panel, which no printer has"},
        {"largest u16 panel", [](Bytes& b) { put_be32(b, 195314, 0xFFFFFFFF); },
         "the header states a 65535x65535 panel, which no printer has"},
        {"layer count past the file", [](Bytes& b) { put_be32(b, 195310, 0xFFFFFFFF); },
         "a header field claims 4294967295 layers, more than the " + std::to_string(L) + " bytes behind it"},
        {"one layer more than written", [](Bytes& b) { put_be32(b, 195310, 3); },
         "a block at " + std::to_string(second + 74 + goo_testing::be32(s.bytes, second + 66) - 2 + 6) +
             " is past the end of a " + std::to_string(L) + "-byte file"},
        {"size field 1", [](Bytes& b) { put_be32(b, FIRST_RECORD + 66, 1); },
         "run-length data is corrupt at byte " + std::to_string(FIRST_RECORD + 66)},
        {"size field 0 on the second layer", [second](Bytes& b) { put_be32(b, second + 66, 0); },
         "run-length data is corrupt at byte " + std::to_string(second + 66)},
        {"size field past the file", [](Bytes& b) { put_be32(b, FIRST_RECORD + 66, 0xFFFFFFF0); },
         "a block at " + std::to_string(FIRST_RECORD + 72 + 0xFFFFFFF0ULL + 6) + " is past the end of a " +
             std::to_string(L) + "-byte file"},
        {"size field cut off", [second](Bytes& b) { b.resize(second + 68); },
         "a block at " + std::to_string(second + 66) + " is past the end of a " + std::to_string(second + 68) +
             "-byte file"},
        {"exposure cut off", [second](Bytes& b) { b.resize(second + 12); },
         "a block at " + std::to_string(second + 6) + " is past the end of a " + std::to_string(second + 12) +
             "-byte file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = s.bytes;
        c.damage(bytes);
        auto opened = open_bytes(bytes);
        // Must stop here if the file opened, since there is no error to read on the next line.
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error().message(), c.message);
    }

    // Exactly 2^28 pixels is a panel some printer may have.
    Bytes square = s.bytes;
    // 0x4000 is 16384, and 16384 * 16384 is 2^28 exactly, so the limit itself is allowed.
    put_be32(square, 195314, 0x40004000);
    // The layers still cover only 20 x 10 pixels, but opening does not compare them with the
    // panel.
    auto opened = open_bytes(square);
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    EXPECT_EQ(opened->file().width_px, 16384U);
}

// Damage inside the layer data, or in the last record's size, gets past open and is reported by
// layer(i). After such an error the same open file must still give its other layer.
TEST(GooReader, LayerFailures) {
    const Sample s;
    const std::size_t second = s.second_record();

    // A broken chunk is reported at its byte within the layer's data.
    Bytes broken = s.bytes;
    // Byte 71 of the record is the first byte of data, and 0x00 is a chunk of length 0, which the
    // decoder refuses. The error says byte 0 because it counts from the start of the layer's data,
    // not of the file.
    broken[FIRST_RECORD + 71] = 0x00;
    auto opened = open_bytes(broken);
    ASSERT_TRUE(opened.has_value());
    auto layer = opened->layer(0);
    ASSERT_FALSE(layer.has_value());
    EXPECT_EQ(layer.error().message(), "run-length data is corrupt at byte 0");
    EXPECT_EQ(opened->layer(1).value(), s.layers[1]);

    // The last layer's size points past the end: found when the layer is read.
    Bytes long_last = s.bytes;
    // No record follows the last one, so open has no later read that would fail on this size.
    put_be32(long_last, second + 66, 0x7FFFFFFF);
    opened = open_bytes(long_last);
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    // The listed length is the size field less 2, taken as stated and not cut to what the file
    // holds.
    EXPECT_EQ(opened->file().layers[1].length, 0x7FFFFFFDU);
    layer = opened->layer(1);
    ASSERT_FALSE(layer.has_value());
    // The stated length must be refused as impossible, not reported as a failed read.
    ASSERT_NE(layer.error().get<FormatError::ImpossibleCount>(), nullptr) << layer.error().debug();
    EXPECT_EQ(opened->layer(0).value(), s.layers[0]);

    // A record whose data runs to the end without its checksum still reads.
    Bytes cut = s.bytes;
    // Cuts the file right after the last data byte: 71 bytes of record, then the size field less
    // 2.
    cut.resize(second + 71 + goo_testing::be32(s.bytes, second + 66) - 2);
    opened = open_bytes(cut);
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    EXPECT_EQ(opened->layer(1).value(), s.layers[1]);
    // One byte less cuts into the data itself. The file still opens, but its last layer can't be
    // read.
    cut.pop_back();
    opened = open_bytes(cut);
    ASSERT_TRUE(opened.has_value());
    EXPECT_FALSE(opened->layer(1).has_value());
}

// Every read and seek of an open and of every layer read is made to fail in turn.
TEST(GooReader, ReportsEveryStreamFailure) {
    const Sample s;
    // Read failures are tried first, then seek failures, each with its own count.
    for (const bool seeks : {false, true}) {
        bool done = false;
        std::uint64_t failures = 0;
        // The k-th call fails, with k rising until it passes the number of calls made; that run
        // then succeeds and ends the loop. The limit of 400 keeps the loop finite, and reaching it
        // leaves done false, which fails the test.
        for (std::uint64_t k = 1; k < 400 && !done; ++k) {
            FailingReader::Plan plan;
            (seeks ? plan.fail_seek : plan.fail_read) = k;
            auto opened = GooReader{}.open(std::make_unique<FailingReader>(s.bytes, plan));
            // Starts out as success and is replaced by the first error, which also stops the layer
            // loop.
            std::expected<void, FormatError> result;
            if (!opened) {
                result = std::unexpected(opened.error());
            } else {
                for (std::uint32_t i = 0; i < 2 && result; ++i) {
                    auto layer = opened->layer(i);
                    if (!layer) {
                        result = std::unexpected(layer.error());
                    } else {
                        // A layer that is returned must be right even in a run where a later call
                        // fails.
                        EXPECT_EQ(*layer, s.layers[i]);
                    }
                }
            }
            if (result) {
                done = true;
                break;
            }
            ++failures;
            // A stream failure must come back as Io and not be mistaken for a damaged file.
            ASSERT_NE(result.error().get<FormatError::Io>(), nullptr) << result.error().debug();
        }
        EXPECT_TRUE(done);
        // Guards against a plan that hardly fails anything, which would let the loop end early and
        // prove little.
        EXPECT_GT(failures, 10U);
    }
}

// Damaged bytes anywhere but in the previews: opening and decoding fail with an
// error or give layers over the stated panel, and never read out of bounds.
TEST(GooReader, DamagedBytesGiveErrorsNotCrashes) {
    const Sample s;
    std::mt19937 rng(77);
    std::uniform_int_distribution<int> byte(0, 255);
    // Ten bytes before the layer count, so damage from here on reaches the panel size, the
    // settings and the records.
    const std::size_t tail_start = 195300;
    const std::size_t tail = s.bytes.size() - tail_start;
    int opened_count = 0;
    for (int round = 0; round < 1500; ++round) {
        Bytes bytes = s.bytes;
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < flips; ++k) {
            // A third of the changes fall in the first 200 bytes, with the version, magic and
            // names, and the rest in the tail. Spread evenly, most would land in the previews,
            // which fill the bulk of the header.
            const std::size_t at = rng() % 3 == 0 ? rng() % 200 : tail_start + rng() % tail;
            bytes[at] = static_cast<std::uint8_t>(byte(rng));
        }
        // About one file in four is also cut short, somewhere from tail_start on.
        if (rng() % 4 == 0) bytes.resize(tail_start + rng() % tail);
        auto opened = open_bytes(bytes);
        if (!opened) continue;
        ++opened_count;
        const auto& f = opened->file();
        // 268435456 is 2^28, the largest panel open accepts, so a damaged size can't get past it.
        ASSERT_LE(std::uint64_t{f.width_px} * f.height_px, 268435456ULL);
        for (std::uint32_t i = 0; i < f.layer_count(); ++i) {
            auto layer = opened->layer(i);
            if (layer) {
                EXPECT_EQ(layer->width, f.width_px);
            } else {
                // The stream itself works, so a failure here must be reported as bad data and not
                // as Io.
                EXPECT_EQ(layer.error().get<FormatError::Io>(), nullptr) << layer.error().debug();
            }
        }
    }
    // If damage made nearly all files fail at open, the layer checks above would hardly run; this
    // makes sure enough of them do.
    EXPECT_GT(opened_count, 100);
}

}  // namespace
