/*
 * Writes jobs into memory with the ChiTu writers, opens the bytes with the reader and compares the
 * header facts and the decoded pixels with the job. The damage tests start from such a file,
 * overwrite single little-endian words at fixed header or table positions with `put32`, and check
 * which error comes back and with what message. Opening reads the header and the layer table,
 * while layer data is read and decoded when `layer(i)` is called, so an error can belong to either
 * stage. The last tests swap the input stream for one that fails or returns short reads.
 */
#include "format_chitu/reader.hpp"

#include <gtest/gtest.h>

#include <random>

#include "core_format/de.hpp"
#include "fixtures.hpp"

namespace {

using chitu_test::Bytes;
using chitu_test::le32;
using chitu_test::put32;
using chitu_test::small_job;
using chitu_test::small_layers;
using core_format::error::FormatError;
using core_format::job::PrintJob;
using core_raster::runs::LayerRuns;
using format_chitu::reader::ChituFile;
using format_chitu::reader::open;

// The bytes move into a stream that the opened file then owns, so later `layer` calls need nothing
// from the caller. `photon` selects the format name that a CBDDLP file is reported under.
std::expected<ChituFile, FormatError> open_bytes(Bytes bytes, bool photon = false) {
    return open(core_format::testing::owned_input(std::move(bytes)), photon);
}

// The volume 1500 is the figure that `expect_round_trip` looks for, so the two must change
// together. If writing fails, the test is marked as failed and goes on with an empty byte string.
Bytes ctb(const PrintJob& job, bool v5 = true, const std::vector<LayerRuns>& layers = small_layers()) {
    auto out = chitu_test::write_ctb(job, layers, v5, 1500.0F);
    EXPECT_TRUE(out.has_value());
    return out.value_or(Bytes{});
}

Bytes cbddlp(const PrintJob& job, const std::vector<LayerRuns>& layers = small_layers()) {
    auto out = chitu_test::write_cbddlp(job, layers, 1500.0F);
    EXPECT_TRUE(out.has_value());
    return out.value_or(Bytes{});
}

// Gives "ok" for a file that opened, so a missing refusal shows up as a readable mismatch with the
// expected message.
std::string failure(std::expected<ChituFile, FormatError> r) {
    return r ? std::string("ok") : r.error().message();
}

// Checks every header fact and every layer of an opened file against the job it was
// written from and the layers pushed, through `expected_grey` for each kind's codec.
void expect_round_trip(ChituFile& opened, const PrintJob& job, const std::vector<LayerRuns>& layers,
                       std::uint8_t (*expected_grey)(std::uint8_t)) {
    const auto& f = opened.file();
    EXPECT_EQ(f.width_px, job.panel_px.width);
    EXPECT_EQ(f.height_px, job.panel_px.height);
    EXPECT_EQ(f.layer_height_mm, job.nominal_height_mm());
    EXPECT_EQ(f.exposure_s, job.header_exposure_s());
    EXPECT_EQ(f.bottom_exposure_s, job.material.bottom_exposure_s);
    EXPECT_EQ(f.bottom_layers, job.material.bottom_layers);
    EXPECT_EQ(f.print_time_s, job.print_time_s());
    EXPECT_EQ(f.volume_mm3, 1500.0F);
    // The reader leaves these three unset for both kinds of file, since none of them can be
    // recovered from what the writers put down.
    EXPECT_FALSE(f.display_mm.has_value());
    EXPECT_FALSE(f.slicer.has_value());
    EXPECT_FALSE(f.resin.has_value());
    ASSERT_EQ(f.layers.size(), layers.size());
    for (std::uint32_t i = 0; i < layers.size(); ++i) {
        // `heights_mm` holds one more entry than there are layers, beginning with 0, so layer i
        // ends at entry i + 1. The expected height is rounded to a thousandth of a millimetre,
        // which hides float noise from multiplying by the step.
        EXPECT_EQ(f.layers[i].z_mm, std::round(job.heights_mm[i + 1] * 1000.0F) / 1000.0F) << i;
        EXPECT_EQ(f.layers[i].exposure_s, job.exposure_of_layer_s(i)) << i;
        auto decoded = opened.layer(i);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().debug();
        EXPECT_EQ(decoded->width, job.panel_px.width);
        EXPECT_EQ(decoded->height, job.panel_px.height);
        // The codecs drop grey levels, so the written mask goes through the same quantisation
        // before the comparison. Grey 200, for instance, reads back as 201 from a CTB and as 191
        // from a CBDDLP.
        std::vector<std::uint8_t> expected = chitu_test::mask_of(layers[i]);
        for (auto& g : expected) g = expected_grey(g);
        EXPECT_EQ(chitu_test::mask_of(*decoded), expected) << "layer " << i;
    }
    // An index equal to the layer count is the first one out of range. It must give an error value
    // with both numbers in it.
    auto past = opened.layer(static_cast<std::uint32_t>(layers.size()));
    ASSERT_FALSE(past.has_value());
    EXPECT_EQ(past.error().message(), "layer " + std::to_string(layers.size()) + " was asked for in a file of " +
                                          std::to_string(layers.size()) + " layers");
}

TEST(ChituRead, RoundTripsEveryKindOnRandomJobs) {
    std::mt19937 rng(2024);
    for (int round = 0; round < 12; ++round) {
        // Panels start at 1 × 1 and stacks at one layer, so the smallest sizes are drawn too.
        // `bottom_layers` can be 2 in a one-layer job, which makes the bottom count larger than
        // the stack.
        const std::uint32_t w = 1 + rng() % 40;
        const std::uint32_t h = 1 + rng() % 30;
        const std::uint32_t n = 1 + rng() % 6;
        PrintJob job = chitu_test::sized_job(w, h, n, round % 2 == 0 ? 0.05F : 0.03F);
        job.material.bottom_layers = rng() % 3;
        job.material.transition_layers = static_cast<std::uint16_t>(rng() % 2);
        if (round % 3 == 0) chitu_test::set_rest_mode(job);
        // Without a machine name the CTB carries the printer's own name, hence the `value_or` that
        // builds `machine` below.
        if (round % 4 == 1) job.printer.machine_name.reset();
        std::vector<LayerRuns> layers;
        for (std::uint32_t i = 0; i < n; ++i) layers.push_back(chitu_test::random_layer(rng, w, h));
        const std::string machine = job.printer.machine_name.value_or(job.printer.name);

        for (const bool v5 : {false, true}) {
            auto opened = open_bytes(ctb(job, v5, layers));
            ASSERT_TRUE(opened.has_value()) << opened.error().debug();
            EXPECT_EQ(opened->file().format, "ctb");
            EXPECT_EQ(opened->file().version, v5 ? 5U : 4U);
            EXPECT_EQ(opened->file().machine, machine);
            // A CTB keeps the upper seven bits of a grey, which leaves 128 values: 0, then the odd
            // numbers 3 to 255.
            EXPECT_EQ(opened->file().grey_steps, 128);
            EXPECT_TRUE(opened->is_ctb());
            // Key 0 marks layer data that is stored plain, which is how the writer leaves it.
            EXPECT_EQ(opened->layer_key(), 0U);
            expect_round_trip(*opened, job, layers, chitu_test::ctb_grey);
        }
        for (const bool photon : {false, true}) {
            auto opened = open_bytes(cbddlp(job, layers), photon);
            ASSERT_TRUE(opened.has_value()) << opened.error().debug();
            EXPECT_EQ(opened->file().format, photon ? "photon" : "cbddlp");
            EXPECT_EQ(opened->file().version, 2U);
            EXPECT_FALSE(opened->file().machine.has_value());
            // Eight passes give nine outcomes per pixel, from no lit pass to eight: 0, 31, 63 and
            // so on up to 255.
            EXPECT_EQ(opened->file().grey_steps, 9);
            EXPECT_EQ(opened->passes(), 8U);
            expect_round_trip(*opened, job, layers, chitu_test::cbddlp_grey);
        }
    }
}

TEST(ChituRead, TheOlderCtbMagicReadsTheSame) {
    Bytes bytes = ctb(small_job());
    auto plain = open_bytes(bytes);
    // The magic is the first word of the file. Nothing else changes, so all the facts, the format
    // name included, must equal those of the unpatched file.
    put32(bytes, 0, 0x12FD0086);
    auto older = open_bytes(bytes);
    ASSERT_TRUE(plain.has_value());
    ASSERT_TRUE(older.has_value());
    EXPECT_EQ(older->file(), plain->file());
    EXPECT_EQ(older->file().format, "ctb");
    EXPECT_EQ(chitu_test::mask_of(*older->layer(1)), chitu_test::mask_of(*plain->layer(1)));

    put32(bytes, 0, 0x12FD0106 + 1);
    auto other = open_bytes(bytes);
    ASSERT_FALSE(other.has_value());
    ASSERT_NE(other.error().get<FormatError::NotThisFormat>(), nullptr);
    EXPECT_EQ(other.error().message(), "this is not a ctb: the magic reads 0x12fd0107");
}

TEST(ChituRead, PanelsUpTo2To28PixelsOpen) {
    const Bytes bytes = ctb(small_job());
    struct Case {
        std::uint32_t w;
        std::uint32_t h;
        bool ok;
    };
    // The limit applies to the product and includes 2^28 itself: 16384 × 16384 opens and one more
    // row does not. 65536 × 65536 is 2^32, which would wrap to 0 in 32 bits and slip through, so
    // the product needs 64 bits. A zero width gives zero pixels and passes, however large the
    // height.
    for (const Case c : {Case{16384, 16384, true}, Case{16384, 16385, false}, Case{65536, 65536, false},
                         Case{0xFFFF'FFFF, 2, false}, Case{0, 0xFFFF'FFFF, true}}) {
        Bytes patched = bytes;
        // The panel's width and height stand at bytes 52 and 56 of the header. The layer data
        // stays that of the small panel, which does no harm because no layer is read here.
        put32(patched, 52, c.w);
        put32(patched, 56, c.h);
        auto r = open_bytes(patched);
        EXPECT_EQ(r.has_value(), c.ok) << c.w << "x" << c.h;
        if (!c.ok) {
            ASSERT_NE(r.error().get<FormatError::PanelTooLarge>(), nullptr);
            EXPECT_EQ(r.error().message(), "the header states a " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                                               " panel, which no printer has");
        }
    }
}

TEST(ChituRead, AntiAliasingLevelSetsThePasses) {
    const Bytes bytes = cbddlp(small_job());
    Bytes one = bytes;
    // Byte 92 holds the anti-aliasing level. Level 0 is read as one pass, not as none.
    put32(one, 92, 0);
    auto opened = open_bytes(one);
    ASSERT_TRUE(opened.has_value()) << opened.error().debug();
    EXPECT_EQ(opened->passes(), 1U);
    EXPECT_EQ(opened->file().grey_steps, 2);
    // One pass: pass 0 alone, the pixels of grey 255 lit once.
    auto layer0 = opened->layer(0);
    // One lit pass reads as 32 × 1 − 1 = 31, although the layer was written with grey 255. Layer 1
    // has no 255, so pass 0 leaves it dark. The second table row is therefore pass 0 of layer 1
    // and not pass 1 of layer 0, which would be lit.
    ASSERT_TRUE(layer0.has_value());
    EXPECT_EQ(chitu_test::mask_of(*layer0), std::vector<std::uint8_t>(32, 31));
    auto layer1 = opened->layer(1);
    ASSERT_TRUE(layer1.has_value());
    EXPECT_EQ(chitu_test::mask_of(*layer1), std::vector<std::uint8_t>(32, 0));

    Bytes nine = bytes;
    // Nine is the first level beyond the codec's eight passes, and the file is refused when it
    // opens, before any layer is read.
    put32(nine, 92, 9);
    auto refused = open_bytes(nine);
    ASSERT_FALSE(refused.has_value());
    ASSERT_NE(refused.error().get<FormatError::Encoding>(), nullptr);
    EXPECT_EQ(refused.error().message(),
              "the layer passes could not be encoded: the header states 9, more than the 8 the codec carries");

    // A CTB always has one pass, whatever its level says.
    Bytes c = ctb(small_job());
    put32(c, 92, 9);
    auto ctb_opened = open_bytes(c);
    ASSERT_TRUE(ctb_opened.has_value());
    EXPECT_EQ(ctb_opened->passes(), 1U);
}

TEST(ChituRead, AScrambledCtbReadsLikeItsPlainTwin) {
    std::mt19937 rng(5);
    PrintJob job = chitu_test::sized_job(23, 17, 5);
    std::vector<LayerRuns> layers;
    for (int i = 0; i < 5; ++i) layers.push_back(chitu_test::random_layer(rng, 23, 17));
    layers[3] = LayerRuns{{}, 23, 17};  // an empty layer block stays empty
    const Bytes plain = ctb(job, true, layers);
    auto plain_file = open_bytes(plain);
    ASSERT_TRUE(plain_file.has_value());

    // The keys go from a very small one to one with its top bit set, so the 32-bit wrap-around of
    // the keystream arithmetic is exercised as well.
    for (const std::uint32_t key : {1U, 0x12345678U, 0xDEADBEEFU}) {
        // Scramble every layer's data with the keystream of its index and set the key.
        Bytes scrambled = plain;
        // The key is the header word at byte 100. It has to match the key used for the scrambling
        // below, because the reader derives each layer's keystream from it and the layer's index.
        put32(scrambled, 100, key);
        for (std::uint32_t i = 0; i < 5; ++i) {
            // XOR keeps lengths and positions, so the table of the plain file also describes the
            // scrambled copy. Layer 3 has length 0 and gets an empty stream.
            const auto& e = plain_file->file().layers[i];
            // The stream comes from the test's own expansion and not from the library, so a
            // mistake in the library's keystream cannot cancel itself out here.
            const Bytes stream = chitu_test::keystream_bytes(key, i, e.length);
            for (std::uint32_t b = 0; b < e.length; ++b) scrambled[e.offset + b] ^= stream[b];
        }
        auto opened = open_bytes(scrambled);
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(opened->layer_key(), key);
        // The key is not among the file facts, so the scrambled file and its plain twin compare
        // equal.
        EXPECT_EQ(opened->file(), plain_file->file());
        for (std::uint32_t i = 0; i < 5; ++i) {
            auto a = opened->layer(i);
            auto b = plain_file->layer(i);
            ASSERT_TRUE(a.has_value()) << key << " " << i << " " << a.error().debug();
            ASSERT_TRUE(b.has_value());
            // Compares the runs themselves and not just the pixels, so the split into runs must
            // agree too.
            EXPECT_EQ(*a, *b) << std::hex << key << " layer " << i;
        }
        // Read as plain, the scrambled bytes decode to something else or fail.
        auto wrong = format_chitu::reader::decode_ctb_layer(
            Bytes(scrambled.begin() + plain_file->file().layers[0].offset,
                  scrambled.begin() + plain_file->file().layers[0].offset + plain_file->file().layers[0].length),
            0, 0);
        // Either outcome is accepted, since scrambled bytes can happen to form valid runs. What
        // must not happen is that they give the plain layer's runs.
        EXPECT_TRUE(!wrong.has_value() || *wrong != plain_file->layer(0)->runs);
    }
}

TEST(ChituRead, MachineNameAndVolumeWhenTheBlocksAreMissing) {
    Bytes bytes = ctb(small_job());
    auto opened = open_bytes(bytes);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->file().machine, "CL-89");
    // Header byte 104 points to the slicer information. Within that block the machine name's
    // offset is at 28 and its length at 32.
    const std::uint32_t s = le32(bytes, 104);

    Bytes no_name = bytes;
    // A zero in any of the three places, name length, name offset or block offset, means there is
    // no name. The file must still open.
    put32(no_name, s + 32, 0);  // length 0
    EXPECT_FALSE(open_bytes(no_name)->file().machine.has_value());
    no_name = bytes;
    put32(no_name, s + 28, 0);  // offset 0
    EXPECT_FALSE(open_bytes(no_name)->file().machine.has_value());
    no_name = bytes;
    put32(no_name, 104, 0);  // no slicer information
    EXPECT_FALSE(open_bytes(no_name)->file().machine.has_value());

    Bytes no_volume = bytes;
    // Byte 84 points to the block that holds the volume. Without the block the volume is 0 and not
    // an error.
    put32(no_volume, 84, 0);
    EXPECT_EQ(open_bytes(no_volume)->file().volume_mm3, 0.0F);

    // Blank padding around a name is trimmed; a name running past the end is refused.
    Bytes long_name = bytes;
    // A name as long as the whole file must run past the end wherever it starts. This counts as an
    // impossible count, not as a bad address, because the offset itself is valid.
    put32(long_name, s + 32, static_cast<std::uint32_t>(bytes.size()));
    auto r = open_bytes(long_name);
    ASSERT_FALSE(r.has_value());
    ASSERT_NE(r.error().get<FormatError::ImpossibleCount>(), nullptr);
}

TEST(ChituRead, ShortAndDamagedFilesFailWithoutCrashing) {
    const Bytes bytes = ctb(small_job());
    const auto len = static_cast<std::uint64_t>(bytes.size());

    // Here and in the next case the message names address 32, although one file has 20 bytes and
    // the other 2. The address tells what the reader wanted, not where the file stopped.
    EXPECT_EQ(failure(open_bytes(Bytes(bytes.begin(), bytes.begin() + 20))),
              "a block at 32 is past the end of a 20-byte file");
    EXPECT_EQ(failure(open_bytes(Bytes(bytes.begin(), bytes.begin() + 2))),
              "a block at 32 is past the end of a 2-byte file");
    EXPECT_EQ(failure(open_bytes(Bytes(bytes.begin(), bytes.begin() + 60))),
              "a block at 64 is past the end of a 60-byte file");
    // These are the first bytes of a ZIP archive. Six bytes are also too few for a header, but the
    // magic is judged first, so the user learns that the file is of another kind.
    EXPECT_EQ(failure(open_bytes(Bytes{0x50, 0x4B, 0x03, 0x04, 0, 0})),
              "this is not a ctb: the magic reads 0x04034b50");

    Bytes p = bytes;
    // The block starts 22 bytes before the end, so its field at byte 20 begins at len − 2 and only
    // two of its bytes exist. The message gives the field's address, not the block's.
    put32(p, 84, static_cast<std::uint32_t>(len - 22));
    EXPECT_EQ(failure(open_bytes(p)), "a block at " + std::to_string(len - 2) + " is past the end of a " +
                                          std::to_string(len) + "-byte file");

    p = bytes;
    // The block starts exactly at the end of the file. The name offset at byte 28 is the first
    // thing wanted from it, hence len + 28.
    put32(p, 104, static_cast<std::uint32_t>(len));
    EXPECT_EQ(failure(open_bytes(p)), "a block at " + std::to_string(len + 28) + " is past the end of a " +
                                          std::to_string(len) + "-byte file");

    // A layer count whose table could not fit in the file, counted in 64 bits.
    p = bytes;
    put32(p, 68, 0xFFFF'FFFF);
    EXPECT_EQ(failure(open_bytes(p)), "a header field claims 4294967295 layer table rows, more than the " +
                                          std::to_string(len) + " bytes behind it");
    Bytes c = cbddlp(small_job());
    // The product would wrap to 0 in 32 bits and look like an empty table, so rows must be counted
    // in 64 bits.
    put32(c, 68, 0x2000'0000);  // × 8 passes = 2^32 rows
    auto many = open_bytes(c);
    ASSERT_FALSE(many.has_value());
    ASSERT_NE(many.error().get<FormatError::ImpossibleCount>(), nullptr);
    EXPECT_EQ(many.error().get<FormatError::ImpossibleCount>()->count, 0x1'0000'0000ULL);

    p = bytes;
    put32(p, 64, 0xFFFF'FFF0);
    EXPECT_EQ(failure(open_bytes(p)),
              "a block at 4294967280 is past the end of a " + std::to_string(len) + "-byte file");
    p = bytes;
    // A row takes 36 bytes. The first one fits, from len − 46 up to len − 10, and the second has
    // only 10 bytes left, so the message gives the start of the second row.
    put32(p, 64, static_cast<std::uint32_t>(len - 36 - 10));  // the second row's fields run out
    EXPECT_EQ(failure(open_bytes(p)), "a block at " + std::to_string(len - 10) + " is past the end of a " +
                                          std::to_string(len) + "-byte file");

    // Layer data outside the file fails when the layer is read, not when the file opens.
    p = bytes;
    // In a table row the data offset is at byte 12 and the data length at byte 16. The patches
    // spoil the offset of layer 0 and the length of layer 1, so each layer fails for a reason of
    // its own.
    const std::uint32_t t = le32(bytes, 64);
    put32(p, t + 12, 0xFFFF'FF00);
    put32(p, t + 36 + 16, 0xFFFF'FFFF);
    auto opened = open_bytes(p);
    ASSERT_TRUE(opened.has_value());
    auto far = opened->layer(0);
    ASSERT_FALSE(far.has_value());
    // A bad offset is reported as an address and a bad length as a count, so the message points to
    // the field that is wrong.
    EXPECT_TRUE(far.error().is<FormatError::AddressPastEnd>());
    auto big = opened->layer(1);
    ASSERT_FALSE(big.has_value());
    ASSERT_NE(big.error().get<FormatError::ImpossibleCount>(), nullptr);
    EXPECT_EQ(big.error().get<FormatError::ImpossibleCount>()->count, 0xFFFF'FFFFULL);

    // Corrupt run data reports the decoder's error.
    p = bytes;
    const std::uint32_t data0 = le32(bytes, t + 12);
    // The changed byte is the second of the layer's data, but the error names byte 0, where the
    // run it belongs to begins.
    p[data0 + 1] = 0xF0;
    auto corrupt = open_bytes(p);
    ASSERT_TRUE(corrupt.has_value());
    auto bad = corrupt->layer(0);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message(), "run-length data is corrupt at byte 0");
}

// A layer count above the rows of its table makes the reader take the first layer's
// record (or data) for more rows: the count and the table must agree, or the file is
// refused when it opens. A count below the table is a shorter stack and reads.
TEST(ChituRead, ALayerCountAboveItsTableIsRefused) {
    struct Case {
        const char* name;
        Bytes file;
        std::uint32_t passes;
    };
    // Layers of random pixels, so that the layers' data is longer than the rows read
    // on into it.
    const PrintJob job = chitu_test::sized_job(200, 100, 3);
    std::mt19937 rng(79);
    std::vector<LayerRuns> layers;
    for (int i = 0; i < 3; ++i) layers.push_back(chitu_test::random_layer(rng, 200, 100));
    const std::vector<Case> cases{
        {"ctb v4", ctb(job, false, layers), 1},
        {"ctb v5", ctb(job, true, layers), 1},
        {"cbddlp", cbddlp(job, layers), 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t n = le32(c.file, 68);
        ASSERT_EQ(n, layers.size());
        auto whole = open_bytes(c.file);
        ASSERT_TRUE(whole.has_value()) << whole.error().debug();
        for (std::uint32_t extra : {1U, 2U}) {
            Bytes p = c.file;
            put32(p, 68, n + extra);
            // The message sets rows against bytes, so its numbers look odd side by side. For a CTB
            // with one extra layer it says 4 rows and 108 bytes; the refusal comes from 4 × 36 =
            // 144 exceeding 3 × 36 = 108. A CBDDLP has eight rows per layer, so there it is 32
            // rows against 864 bytes.
            const std::uint64_t rows = std::uint64_t{n + extra} * c.passes;
            EXPECT_EQ(failure(open_bytes(p)), "a header field claims " + std::to_string(rows) +
                                                  " layer table rows, more than the " +
                                                  std::to_string(36 * std::uint64_t{n} * c.passes) +
                                                  " bytes behind it")
                << "count " << n + extra;
        }
        Bytes fewer = c.file;
        // Two layers out of three leave unused rows at the end of the table, which is allowed. The
        // test compares only the layer count, not the pixels.
        put32(fewer, 68, n - 1);
        auto shorter = open_bytes(fewer);
        ASSERT_TRUE(shorter.has_value()) << shorter.error().debug();
        EXPECT_EQ(shorter->file().layers.size(), n - 1);
    }
    // A row whose data starts before the table and runs into it.
    Bytes p = cases[0].file;
    const std::uint32_t t = le32(p, 64);
    // The data now covers t − 10 to t + 10 and so overlaps the table's first row. As it starts
    // before the table, no room is left for rows, and the message counts 0 bytes.
    put32(p, t + 12, t - 10);
    put32(p, t + 16, 20);
    EXPECT_EQ(failure(open_bytes(p)), "a header field claims " + std::to_string(le32(p, 68)) +
                                          " layer table rows, more than the 0 bytes behind it");
}

TEST(ChituRead, EveryTruncationFailsCleanly) {
    for (const Bytes& bytes : {ctb(small_job(), false), cbddlp(small_job())}) {
        // Tries each proper prefix, the empty one included. A prefix may open and may even decode,
        // so success is not ruled out; the rule is that a short file must not be reported as `Io`,
        // which is kept for failures of the stream.
        for (std::size_t n = 0; n < bytes.size(); ++n) {
            auto opened = open_bytes(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n)));
            if (!opened) {
                EXPECT_FALSE(opened.error().is<FormatError::Io>()) << n << " " << opened.error().debug();
                continue;
            }
            // A file that lost only layer data still opens, so both layers have to be read to
            // reach the cut.
            for (std::uint32_t i = 0; i < 2; ++i) {
                auto layer = opened->layer(i);
                if (!layer) {
                    EXPECT_FALSE(layer.error().is<FormatError::Io>()) << n << " " << layer.error().debug();
                }
            }
        }
    }
}

TEST(ChituRead, StreamFailuresAreIoErrors) {
    const Bytes bytes = ctb(small_job());
    // The first round makes reads fail and the second makes seeks fail. For each, k moves the
    // failure one call further until opening and reading both layers finishes before the failure
    // is reached, which covers every call on that path.
    for (int which = 0; which < 2; ++which) {
        std::uint64_t k = 1;
        for (;; ++k) {
            core_format::testing::FailingReader::Plan plan;
            (which == 0 ? plan.fail_read : plan.fail_seek) = k;
            auto opened = open(std::make_unique<core_format::testing::FailingReader>(bytes, plan));
            std::optional<FormatError> error;
            if (!opened) {
                error = opened.error();
            } else {
                // Stops at the first failing layer, so `error` holds the failure that the plan
                // caused.
                for (std::uint32_t i = 0; i < 2 && !error; ++i) {
                    if (auto l = opened->layer(i); !l) error = l.error();
                }
            }
            if (!error) break;
            EXPECT_TRUE(error->is<FormatError::Io>()) << which << " " << k << " " << error->debug();
            // Ends the test if the failures go on for 1000 steps, since the loop has no other
            // bound.
            ASSERT_LT(k, 1000U);
        }
        // At least one failure must have been met. Otherwise the loop would have stopped at k = 1
        // without testing anything.
        EXPECT_GT(k, 1U);
    }
}

TEST(ChituRead, ReadsInSmallPieces) {
    const Bytes bytes = cbddlp(small_job());
    // A stream may return fewer bytes than were asked for, so the reader has to keep reading until
    // a block is full. Taking a short read for the end of the file would fail here.
    auto opened = open(std::make_unique<core_format::testing::ShortReader>(bytes, 3, true));
    ASSERT_TRUE(opened.has_value()) << opened.error().debug();
    auto layer = opened->layer(1);
    ASSERT_TRUE(layer.has_value());
    std::vector<std::uint8_t> expected = chitu_test::mask_of(small_layers()[1]);
    for (auto& g : expected) g = chitu_test::cbddlp_grey(g);
    EXPECT_EQ(chitu_test::mask_of(*layer), expected);
}

TEST(ChituRead, TheReaderValueOpensPhoton) {
    const format_chitu::reader::ChituReader reader{.photon = true};
    auto opened = reader.open(core_format::testing::owned_input(cbddlp(small_job())));
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->file().format, "photon");
    // Reads the facts through the base class, as code that does not know the format would.
    const core_format::reader::OpenFile& as_open_file = *opened;
    EXPECT_EQ(as_open_file.file().layers.size(), 2U);
}

}  // namespace
