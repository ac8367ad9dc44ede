/*
 * Tests how pwmx files are opened and how their layers are decoded. Many tests start from
 * tiny_file, patch a field at an offset worked out by hand, and compare the outcome with an exact
 * error text. Opening reads the header, the layer table and the machine name, while layer data is
 * looked at only when layer(i) is called, so bad data shows up after a successful open. Other
 * tests read files made by the writer, either through a stream that fails at a chosen step or to
 * compare every field and pixel with the job that was written.
 */
#include "format_anycubic/reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "core_format/exposure.hpp"
#include "fixtures.hpp"

namespace {

using anycubic_testing::ByteVec;
using anycubic_testing::Golden;
using anycubic_testing::put_f32;
using anycubic_testing::put_u32;
using core_format::error::FormatError;
using core_format::testing::FailingReader;
using core_format::job::PrintJob;
using core_format::testing::owned_input;
using core_raster::runs::LayerRuns;
using GreyRun = core_raster::runs::Run;
using format_anycubic::reader::AnycubicFile;
using format_anycubic::reader::open;
using format_anycubic::writer::AnycubicFlavour;
using format_anycubic::writer::AnycubicWriter;
using printer_profiles::printer::PhotonRevision;

// A 1024-byte file made by hand: HEADER at 64 for a 10 × 10 panel of 50 µm pixels,
// LAYERDEF at 200 with `count` and two rows, layer data at 400 and 402, a MACHINE
// table at 600 that the address table names for versions 516 and 517.
constexpr std::size_t HEADER_AT = 64;
// A table opens with a 12-byte name and a 4-byte length, so the HEADER fields begin 16 bytes in,
// at 80. Tests patch fields by their distance from here: bottom layer count at +20, panel width at
// +44, panel height at +48.
constexpr std::size_t BODY_AT = HEADER_AT + 16;
// The row count sits 16 bytes in and the rows begin 20 bytes in. Rows are 32 bytes, so row 0
// starts at 220 and row 1 at 252.
constexpr std::size_t TABLE_AT = 200;
// The name field follows the 16-byte head and fills 96 bytes, from 616 up to 712.
constexpr std::size_t MACHINE_AT = 600;

// The sections are laid down in file order, and each zeros call pads to the next fixed offset. A
// section that outgrew its gap would make that unsigned subtraction wrap, so check the gaps before
// adding fields. `count` changes only the stated number: two rows are written whatever it says,
// which lets a test claim more rows than there are.
ByteVec tiny_file(std::uint32_t version, std::uint32_t count = 2) {
    Golden g;
    // The 4 after the version is the same for all three versions, although the writer's files
    // carry 4, 8 or 9 there. Versions 516 and 517 open all the same, so the reader does not depend
    // on this number.
    g.text("ANYCUBIC", 12).u32(version).u32(4);
    // The addresses are four bytes each from byte 20 on, which puts HEADER at 20, LAYERDEF at 36
    // and the MACHINE entry at 44. Tests overwrite those positions directly. A 0 stands for a
    // table that is not in the file.
    g.u32(HEADER_AT).u32(0).u32(0).u32(0).u32(TABLE_AT).u32(0).u32(version == 1 ? 400 : MACHINE_AT).u32(0).u32(0);
    g.zeros(HEADER_AT - g.size());
    g.text("HEADER", 12).u32(80);
    // The first value is the pixel size in µm: 10 pixels of 50 give the 0.5 mm display the test
    // expects. The last one, 1.5, is read back as 1500 mm³, so the volume is stored in
    // millilitres.
    g.f32(50.0F).f32(0.05F).f32(2.5F).f32(0.5F).f32(30.0F).f32(3.0F).f32(6.0F).f32(1.0F).f32(2.0F).f32(1.5F);
    // The print time of 3600 lies at +68 and ends at +72. That is as far as the reader needs to
    // go, which is why a cut header is reported as 72 bytes although the table states 80.
    g.u32(1).u32(10).u32(10).f32(1.65F).f32(0.0F).u32(0).u32(0).u32(3600).u32(0).u32(0);
    g.zeros(TABLE_AT - g.size());
    g.text("LAYERDEF", 12).u32(68).u32(count);
    // A row holds the thickness of its own layer and no height above the plate. The reader has to
    // add them up: 0.05 and 0.025 become z values of 0.05 and 0.075.
    g.u32(400).u32(2).f32(6.0F).f32(1.0F).f32(30.0F).f32(0.05F).u32(100).u32(0);
    g.u32(402).u32(3).f32(6.0F).f32(1.0F).f32(2.5F).f32(0.025F).u32(40).u32(0);
    g.zeros(400 - g.size());
    // 100 lit pixels; then 60 dark and 8 of code 8 (runs need not fill the panel).
    g.raw({0xF0, 0x64, 0x00, 0x3C, 0x88});
    g.zeros(MACHINE_AT - g.size());
    // The blanks around the name are deliberate, because the reader is expected to trim them and
    // return "Photon Mono X".
    g.text("MACHINE", 12).u32(156).text("  Photon Mono X ", 96);
    g.zeros(1024 - g.size());
    return g.bytes;
}

// The bytes are moved into the input that the opened file keeps, since later layer calls still
// read from it.
std::expected<AnycubicFile, FormatError> open_bytes(ByteVec bytes) { return open(owned_input(std::move(bytes))); }

// Folds both outcomes into one string, so a table of cases can hold "opened" next to error
// messages and check them with a single comparison.
std::string failure(ByteVec bytes) {
    auto file = open_bytes(std::move(bytes));
    return file ? std::string("opened") : file.error().message();
}

TEST(AnycubicReader, OpensAFileMadeByHand) {
    for (std::uint32_t version : {1U, 516U, 517U}) {
        auto file = open_bytes(tiny_file(version));
        ASSERT_TRUE(file.has_value()) << file.error().message();
        const auto& f = file->file();
        EXPECT_EQ(f.format, "pwmx");
        EXPECT_EQ(f.version, version);
        EXPECT_EQ(file->revision(), version == 1 ? PhotonRevision::V1
                                    : version == 516 ? PhotonRevision::V516 : PhotonRevision::V517);
        // Version 1 has no MACHINE table; the entry at 44 is the layer data there.
        EXPECT_EQ(f.machine, version == 1 ? std::nullopt : std::optional<std::string>("Photon Mono X"));
        EXPECT_EQ(f.width_px, 10U);
        EXPECT_EQ(f.height_px, 10U);
        EXPECT_EQ(f.display_mm, (core_format::reader::DisplaySize{0.5F, 0.5F}));
        EXPECT_EQ(f.layer_height_mm, 0.05F);
        EXPECT_EQ(f.exposure_s, 2.5F);
        EXPECT_EQ(f.bottom_exposure_s, 30.0F);
        EXPECT_EQ(f.bottom_layers, 3U);
        EXPECT_EQ(f.grey_steps, 16);
        EXPECT_EQ(f.print_time_s, 3600U);
        EXPECT_EQ(f.volume_mm3, 1500.0F);
        EXPECT_FALSE(f.slicer.has_value());
        EXPECT_FALSE(f.resin.has_value());
        ASSERT_EQ(f.layers.size(), 2U);
        EXPECT_EQ(f.layers[0], (core_format::reader::LayerEntry{400, 0.05F, 30.0F, 2}));
        // The second z is written as a float sum because the comparison is exact: the reader gets
        // there by the same addition, and a literal 0.075F might differ in its last bit.
        EXPECT_EQ(f.layers[1], (core_format::reader::LayerEntry{402, 0.05F + 0.025F, 2.5F, 3}));

        auto layer = file->layer(0);
        ASSERT_TRUE(layer.has_value());
        EXPECT_EQ(*layer, (LayerRuns{{GreyRun{100, 255}}, 10, 10}));
        layer = file->layer(1);
        ASSERT_TRUE(layer.has_value());
        // Code 8 comes back as grey 136, which is 8 × 17. The runs cover 68 of the 100 pixels and
        // are returned as they are, with no run added for the rest.
        EXPECT_EQ(*layer, (LayerRuns{{GreyRun{60, 0}, GreyRun{8, 136}}, 10, 10}));
        // Index 2 is the first one past the end, so this checks the bound itself; the message
        // counts layers from 0.
        auto none = file->layer(2);
        ASSERT_FALSE(none.has_value());
        EXPECT_EQ(none.error().message(), "layer 2 was asked for in a file of 2 layers");
    }
}

TEST(AnycubicReader, MagicLengthAndVersion) {
    ByteVec ctb = tiny_file(1);
    // Numbers are little-endian, so this replaces the first four bytes with 06 01 FD 12.
    put_u32(ctb, 0, 0x12FD0106);
    EXPECT_EQ(failure(ctb), "this is not a pwmx: the magic reads 0x12fd0106");
    ByteVec almost = tiny_file(1);
    // The whole name is compared, but the error shows only its first four bytes. Changing byte 7
    // is therefore refused with the number for "ANYC", 0x43594e41, which looks like a correct
    // start.
    almost[7] = 'X';
    EXPECT_EQ(failure(almost), "this is not a pwmx: the magic reads 0x43594e41");
    auto wrong = open_bytes(ctb);
    ASSERT_NE(wrong.error().get<FormatError::NotThisFormat>(), nullptr);
    EXPECT_EQ(wrong.error().get<FormatError::NotThisFormat>()->found, 0x12FD0106U);

    const ByteVec whole = tiny_file(516);
    // The position in these messages is where the read would have ended. The name needs bytes 0 to
    // 11 and so ends at 12; with 14 bytes the name fits, and the version field ends at 16.
    EXPECT_EQ(failure(ByteVec(whole.begin(), whole.begin() + 11)), "a block at 12 is past the end of a 11-byte file");
    EXPECT_EQ(failure(ByteVec{}), "a block at 12 is past the end of a 0-byte file");
    EXPECT_EQ(failure(ByteVec(whole.begin(), whole.begin() + 14)), "a block at 16 is past the end of a 14-byte file");

    for (std::uint32_t version : {0U, 2U, 515U, 518U}) {
        // Everything but the version stays valid, so nothing else can be the cause of the error.
        // 515 and 518 lie just outside the supported pair.
        ByteVec other = tiny_file(1);
        put_u32(other, 12, version);
        EXPECT_EQ(failure(other), "pwmx version " + std::to_string(version) + " is not supported");
    }
}

TEST(AnycubicReader, PanelSize) {
    struct Case {
        std::uint32_t width, height;
        bool opens;
    };
    // The limit is on the number of pixels and not on either side. 16384 × 16384 is 2^28 and
    // opens, and one more line is refused. 65536 × 65536 is 2^32, which would wrap to 0 in 32-bit
    // arithmetic and pass. A width of 0 makes the product 0, so even the largest height opens.
    for (const auto& c : std::vector<Case>{{16384, 16384, true},
                                           {16384, 16385, false},
                                           {65536, 65536, false},
                                           {0xFFFFFFFF, 2, false},
                                           {0, 0xFFFFFFFF, true}}) {
        ByteVec bytes = tiny_file(517);
        put_u32(bytes, BODY_AT + 44, c.width);
        put_u32(bytes, BODY_AT + 48, c.height);
        const auto message = failure(bytes);
        if (c.opens) {
            EXPECT_EQ(message, "opened") << c.width << "x" << c.height;
        } else {
            EXPECT_EQ(message, "the header states a " + std::to_string(c.width) + "x" + std::to_string(c.height) +
                                   " panel, which no printer has");
        }
    }
}

TEST(AnycubicReader, BottomLayerCountIsAFloat) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The file stores this count as a float, and converting a float outside the range of the
    // target integer is undefined in C++, so limits must apply before the cast. Negative values
    // and NaN give 0, fractions are cut (7.9 becomes 7) and 1e10 stops at 4294967295. 4294967040
    // is the largest float below 2^32 and must pass unchanged.
    for (const auto& [value, count] : std::vector<std::pair<float, std::uint32_t>>{
             {-3.0F, 0}, {7.9F, 7}, {0.0F, 0}, {1e10F, 4294967295U}, {4294967040.0F, 4294967040U}, {nan, 0}}) {
        ByteVec bytes = tiny_file(1);
        put_f32(bytes, BODY_AT + 20, value);
        auto file = open_bytes(bytes);
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(file->file().bottom_layers, count) << value;
        EXPECT_EQ(format_anycubic::reader::whole_count(value), count);
    }
}

TEST(AnycubicReader, HostileCountsAndOffsets) {
    // 0x08000000 rows would be 4 GiB of table in a 1 KB file.
    EXPECT_EQ(failure(tiny_file(1, 0x0800'0000)),
              "a header field claims 134217728 layer table rows, more than the 1024 bytes behind it");
    EXPECT_EQ(failure(tiny_file(1, 0xFFFF'FFFF)),
              "a header field claims 4294967295 layer table rows, more than the 1024 bytes behind it");
    // 32 rows fit in 1024 bytes by count, but the rows from 220 run off the end:
    // row 25 starts at 1020 and its fields end at 1044.
    EXPECT_EQ(failure(tiny_file(1, 32)), "a block at 1044 is past the end of a 1024-byte file");
    // No layers at all is a file too (the writers never make one).
    auto empty = open_bytes(tiny_file(1, 0));
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->file().layers.empty());

    struct Patch {
        std::size_t at;
        std::uint32_t value;
        std::string message;
    };
    // Tables are checked piece by piece, and the position reported is the end of the piece that
    // failed. A LAYERDEF at 1006 has room for its 16-byte head but not for the count, which ends
    // at 1026. At 1002 the count fits, and the first row's fields run from 1022 to 1046. An
    // address of 0xFFFFFFFF plus 16 is reported as 4294967311, so the sum is not cut to 32 bits.
    const std::vector<Patch> patches = {
        // HEADER past the end, or its facts cut by the end.
        {20, 5000, "a block at 5016 is past the end of a 1024-byte file"},
        {20, 0xFFFFFFFF, "a block at 4294967311 is past the end of a 1024-byte file"},
        {20, 1000, "a header field claims 72 bytes, more than the 8 bytes behind it"},
        // LAYERDEF past the end: its count, then its rows.
        {36, 5000, "a block at 5016 is past the end of a 1024-byte file"},
        {36, 1006, "a block at 1026 is past the end of a 1024-byte file"},
        {36, 1002, "a block at 1046 is past the end of a 1024-byte file"},
        // MACHINE past the end, or its name cut by the end.
        {44, 5000, "a block at 5016 is past the end of a 1024-byte file"},
        {44, 950, "a header field claims 96 bytes, more than the 58 bytes behind it"},
    };
    for (const auto& p : patches) {
        ByteVec bytes = tiny_file(516);
        put_u32(bytes, p.at, p.value);
        // A moved LAYERDEF lands on zero padding and would state 0 rows, which opens as an empty
        // file. Writing a count of 1 makes the reader go on to the row. The size test keeps this
        // write inside the buffer for the addresses 5000 and 1006.
        if (p.at == 36 && p.value + 20 <= bytes.size()) put_u32(bytes, p.value + 16, 1);  // one row
        EXPECT_EQ(failure(bytes), p.message) << p.at << " = " << p.value;
    }
}

TEST(AnycubicReader, MachineName) {
    // A name ends at its first zero byte, is trimmed, and counts as absent when nothing is left.
    // The explicit length of 11 keeps the zero inside the string. The literal after \xFF is split
    // because a hex escape would otherwise swallow the letters of "bad". That byte is not UTF-8
    // and is replaced by U+FFFD.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"Photon Mono X", "Photon Mono X"},
        {"  \t", std::nullopt},
        {"", std::nullopt},
        {std::string("Mono\0Hidden", 11), "Mono"},
        {"\xFF" "bad", "\xEF\xBF\xBD" "bad"},
    };
    for (const auto& [raw, name] : cases) {
        ByteVec bytes = tiny_file(517);
        // The whole field is cleared first, or the tail of the name from tiny_file would show
        // behind a shorter one.
        std::fill(bytes.begin() + MACHINE_AT + 16, bytes.begin() + MACHINE_AT + 16 + 96, 0);
        std::copy(raw.begin(), raw.end(), bytes.begin() + MACHINE_AT + 16);
        auto file = open_bytes(bytes);
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(file->file().machine, name) << raw;
    }
    ByteVec unnamed = tiny_file(516);
    // An address of 0 means there is no MACHINE table, which leaves the name unset without being
    // an error.
    put_u32(unnamed, 44, 0);
    EXPECT_EQ(open_bytes(unnamed)->file().machine, std::nullopt);
}

TEST(AnycubicReader, BadLayerData) {
    struct Patch {
        std::uint32_t offset, length;
        std::string message;
    };
    // An empty block may start exactly at the end of the file, so offset 1024 with length 0 is
    // accepted. With offset 400 there are 1024 - 400 = 624 bytes left for the 5000 claimed.
    const std::vector<Patch> patches = {
        {2000, 2, "a block at 2000 is past the end of a 1024-byte file"},
        {400, 5000, "a header field claims 5000 bytes, more than the 624 bytes behind it"},
        {1024, 0, "ok"},
        // From 404: 0x88 is a whole run, the 0x00 after it lacks its second byte.
        {404, 2, "run-length data is corrupt at byte 1"},
    };
    for (const auto& p : patches) {
        ByteVec bytes = tiny_file(1);
        // 20 skips the head and count of the table and 32 skips row 0, so this is the data offset
        // of layer 1; its length follows four bytes later.
        put_u32(bytes, TABLE_AT + 20 + 32, p.offset);
        put_u32(bytes, TABLE_AT + 20 + 36, p.length);
        auto file = open_bytes(bytes);
        ASSERT_TRUE(file.has_value());
        // Layer 0 still decodes, because each layer is checked on its own when it is asked for.
        EXPECT_TRUE(file->layer(0).has_value());
        auto layer = file->layer(1);
        EXPECT_EQ(layer ? std::string("ok") : layer.error().message(), p.message) << p.offset;
    }
}

// A stream that fails at its k-th read or seek, for every k until opening and
// decoding every layer succeeds: every failure comes back as `Io`.
TEST(AnycubicReader, EveryStreamFailureIsIo) {
    const auto bytes = anycubic_testing::write_file({.revision = PhotonRevision::V517, .flavour = {}},
                                                    anycubic_testing::small_job(),
                                                    anycubic_testing::small_layers(), 500000.0F);
    ASSERT_TRUE(bytes.has_value());
    for (int which = 0; which < 2; ++which) {
        for (std::uint64_t k = 1;; ++k) {
            // Ends the search if success never comes, which would otherwise loop forever.
            ASSERT_LT(k, 1000U);
            FailingReader::Plan plan{};
            (which == 0 ? plan.fail_read : plan.fail_seek) = k;
            std::optional<FormatError> error;
            auto file = open(std::make_unique<FailingReader>(*bytes, plan));
            if (!file) {
                error = file.error();
            } else {
                // Stops at the first error, so that the error checked below is the one the planned
                // failure caused.
                for (std::uint32_t i = 0; i < file->file().layer_count() && !error; ++i) {
                    if (auto layer = file->layer(i); !layer) error = layer.error();
                }
            }
            // No error means that k lies past the last read or seek, so each earlier one has had
            // its turn to fail.
            if (!error) break;
            ASSERT_TRUE(error->is<FormatError::Io>()) << which << " at " << k << ": " << error->debug();
        }
    }
}

// Every prefix of a file, and many files with a few bytes changed, open or fail with
// a format error, and so does decoding every layer they list.
TEST(AnycubicReader, DamagedFilesFailCleanly) {
    // The results are dropped on purpose. Opening and decoding may succeed or return an error, and
    // the test fails only if the code crashes or throws.
    const auto check = [](ByteVec bytes) {
        auto file = open_bytes(std::move(bytes));
        if (!file) return;
        for (std::uint32_t i = 0; i < file->file().layer_count(); ++i) (void)file->layer(i);
    };
    for (std::uint32_t version : {1U, 516U, 517U}) {
        const ByteVec whole = tiny_file(version);
        // The upper bound is inclusive: n = 0 is the empty file and the last n is the complete
        // one.
        for (std::size_t n = 0; n <= whole.size(); ++n) check(ByteVec(whole.begin(), whole.begin() + n));
    }
    // A fixed seed repeats the same damage on each run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 rng(1836);
    const ByteVec whole = tiny_file(517);
    // The name field ends at 712 and the bytes after it are zeros, so changes stay in the part
    // that holds content.
    std::uniform_int_distribution<std::size_t> where(0, 719);
    std::uniform_int_distribution<int> value(0, 255);
    for (int round = 0; round < 4000; ++round) {
        ByteVec bytes = whole;
        // Gives one to four changes in turn. The same position may be drawn twice, so the number
        // of bytes that differ can be lower.
        const int changes = 1 + round % 4;
        for (int c = 0; c < changes; ++c) bytes[where(rng)] = static_cast<std::uint8_t>(value(rng));
        check(std::move(bytes));
    }
}

// Write, open and decode: every flavour in every revision, on random small jobs;
// every layer reads back as the colour codes of what was written.
TEST(AnycubicRoundTrip, EveryFlavourInEveryRevision) {
    std::mt19937 rng(107);
    const float steps[] = {0.05F, 0.03F, 0.1F, 0.025F};
    int files = 0;
    for (const auto flavour : format_anycubic::writer::all_flavours()) {
        // The implied revision is one of the three that follow, so it is tried twice, each time
        // with a new random job.
        for (auto revision : {flavour.implied_revision(), PhotonRevision::V1, PhotonRevision::V516,
                              PhotonRevision::V517}) {
            SCOPED_TRACE(testing::Message() << flavour.word() << " revision " << static_cast<int>(revision));
            const bool big = std::uniform_int_distribution<int>(0, 3)(rng) == 0;
            const std::uint32_t w = std::uniform_int_distribution<std::uint32_t>(1, big ? 160 : 40)(rng);
            const std::uint32_t h = std::uniform_int_distribution<std::uint32_t>(1, big ? 90 : 30)(rng);
            const std::uint32_t n = std::uniform_int_distribution<std::uint32_t>(1, 6)(rng);

            PrintJob job;
            job.printer = anycubic_testing::small_printer();
            // The display is built from the pixel size of 0.5 mm, which must agree with pixel_mm
            // and panel_px below.
            job.printer.display = {.width_px = w, .height_px = h, .width_mm = 0.5F * static_cast<float>(w),
                                   .height_mm = 0.5F * static_cast<float>(h), .grey_floor = 0};
            job.printer.firmware.variable_layer_height = true;
            if (rng() % 2 == 0) job.printer.machine_name.reset();
            job.material = anycubic_testing::small_resin();
            job.material.bottom_layers = std::uniform_int_distribution<std::uint32_t>(0, 3)(rng);
            job.material.transition_layers = static_cast<std::uint16_t>(rng() % 3);
            if (rng() % 2 == 0) job.bands = {{0.1F, 0.2F, 4.0F}};
            // Heights are layer boundaries starting at 0, so n layers need n + 1 entries.
            job.heights_mm = {0.0F};
            for (std::uint32_t i = 0; i < n; ++i) job.heights_mm.push_back(job.heights_mm.back() + steps[rng() % 4]);
            // This has to equal the pixel size of the printer's display, or begin refuses the job
            // with PanelMismatch.
            job.panel_px = {w, h};
            job.pixel_mm = {0.5F, 0.5F};
            std::vector<LayerRuns> layers;
            for (std::uint32_t i = 0; i < n; ++i) layers.push_back(anycubic_testing::random_layer(rng, w, h));

            const AnycubicWriter writer{.revision = revision, .flavour = flavour};
            const auto bytes = anycubic_testing::write_file(writer, job, layers, 2000.0F);
            ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
            auto file = open_bytes(*bytes);
            ASSERT_TRUE(file.has_value()) << file.error().message();

            const auto& f = file->file();
            EXPECT_EQ(f.format, "pwmx");
            EXPECT_EQ(f.version, revision == PhotonRevision::V1 ? 1U : revision == PhotonRevision::V516 ? 516U : 517U);
            EXPECT_EQ(file->revision(), revision);
            if (revision == PhotonRevision::V1) {
                EXPECT_FALSE(f.machine.has_value());
            } else {
                // A printer without its own machine name is written under its profile name, which
                // is why half of the jobs above clear it.
                EXPECT_EQ(f.machine, job.printer.machine_name.value_or(job.printer.name));
            }
            EXPECT_EQ(f.width_px, w);
            EXPECT_EQ(f.height_px, h);
            EXPECT_EQ(f.display_mm, (core_format::reader::DisplaySize{job.printer.display.width_mm,
                                                                      job.printer.display.height_mm}));
            EXPECT_EQ(f.layer_height_mm, job.nominal_height_mm());
            EXPECT_EQ(f.exposure_s, job.header_exposure_s());
            EXPECT_EQ(f.bottom_exposure_s, job.material.bottom_exposure_s);
            EXPECT_EQ(f.bottom_layers, job.material.bottom_layers);
            EXPECT_EQ(f.grey_steps, 16);
            EXPECT_EQ(f.print_time_s, job.print_time_s());
            EXPECT_EQ(f.volume_mm3, 2000.0F);
            ASSERT_EQ(f.layer_count(), n);

            float z = 0.0F;
            for (std::uint32_t i = 0; i < n; ++i) {
                // The same roundings and additions in the same order as in the file, because the z
                // values are compared exactly. Subtracting two accumulated heights leaves float
                // noise, which round3 takes off before the sum.
                z += core_format::exposure::round3(job.heights_mm[i + 1] - job.heights_mm[i]);
                EXPECT_EQ(f.layers[i].z_mm, z) << i;
                EXPECT_EQ(f.layers[i].exposure_s, job.exposure_of_layer_s(i)) << i;
                auto layer = file->layer(i);
                ASSERT_TRUE(layer.has_value()) << layer.error().message();
                EXPECT_EQ(layer->width, w);
                EXPECT_EQ(layer->height, h);
                // The file keeps only 16 greys, so the decoded mask is compared with the quantised
                // original and not with the original itself.
                EXPECT_TRUE(layer->to_mask() == anycubic_testing::quantised(layers[i])) << "layer " << i;
            }
            ++files;
        }
    }
    // Catches a flavour missing from the list or a loop that did not run: 17 flavours by 4
    // revisions are 68 files.
    EXPECT_EQ(files, 17 * 4);
}

}  // namespace
