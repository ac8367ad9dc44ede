/*
 * Checks the CTB writer against a second assembly of the same file, built here field by field from
 * the job. golden_ctb returns that expected file and, on request, the offsets of its blocks, which
 * the tests use to read single fields out of the real output. The first tests compare versions,
 * wait modes, names, bottom layers and heights. The later ones mostly drive the sink by hand, in
 * the order begin, one push per layer, finish, to see what is on the stream at each stage and how
 * wrong sizes, wrong counts, failing streams and oversized files are refused.
 */
#include "format_chitu/writer.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <set>

#include "core_base/log.hpp"
#include "fixtures.hpp"
#include "null_stream.hpp"

namespace {

using chitu_test::Builder;
using chitu_test::Bytes;
using chitu_test::le32;
using chitu_test::lef32;
using chitu_test::small_job;
using chitu_test::small_layers;
using chitu_test::write_ctb;
using core_format::error::FormatError;
using core_format::job::PrintJob;
using core_format::rle7::Rle7Layer;
using core_raster::runs::LayerRuns;
using format_chitu::writer::CtbWriter;
using printer_profiles::material::WaitMode;

// The notice text, as the format fixes it.
constexpr std::string_view NOTICE =
    "Layout and record format for the ctb and cbddlp file types are the copyrighted programs or codes of CBD "
    "Technology (China) Inc..The Customer or User shall not in any manner reproduce, distribute, modify, "
    "decompile, disassemble, decrypt, extract, reverse engineer, lease, assign, or sublicense the said programs "
    "or codes.";

// Where the blocks of a written CTB start.
struct Layout {
    // Offsets count from the start of the file; machine_length is a byte length instead.
    std::uint32_t print_parameters = 0;
    std::uint32_t s = 0;  // slicer information
    std::uint32_t e = 0;  // extended parameters
    std::uint32_t t = 0;  // layer table
    std::uint32_t machine_length = 0;
    // Start of each layer's 84-byte record, which opens with a copy of the layer's table row; the
    // RLE7 bytes follow at record + 84.
    std::vector<std::uint32_t> records;
};

// The whole expected CTB file of `job` with the given RLE7 layer bytes, assembled from
// the layout tables.
Bytes golden_ctb(const PrintJob& job, const std::vector<Bytes>& data, bool v5, float volume_mm3,
                 Layout* layout = nullptr) {
    const auto& m = job.material;
    // The wait modes exclude each other: Rest zeroes the light-off delay, and any other mode
    // zeroes the three rest times. The same four values then fill the header, the parameter blocks
    // and every layer.
    const bool rest = m.waits.mode == WaitMode::Rest;
    const float light_off = rest ? 0.0F : m.light_off_delay_s;
    const float before_lift = rest ? m.waits.before_lift_s : 0.0F;
    const float after_lift = rest ? m.waits.after_lift_s : 0.0F;
    const float after_retract = rest ? m.waits.after_retract_s : 0.0F;
    const std::string machine = job.printer.machine_name.value_or(job.printer.name);
    const auto n = static_cast<std::uint32_t>(data.size());
    // The name is stored without terminator or padding, so the blocks after it move with its
    // length: a 5-byte name puts e at s + 76 + 5 + 320 = s + 401.
    const auto L = static_cast<std::uint32_t>(machine.size());
    const auto M = static_cast<std::uint32_t>(m.name.size());
    // heights_mm starts with the base height, so layer i ends at entry i + 1. The rounding keeps
    // three decimals: 0.0496 becomes 49.6, then 50, then 0.05.
    const auto z_of = [&](std::uint32_t i) { return std::round(job.heights_mm[i + 1] * 1000.0F) / 1000.0F; };

    Builder g;
    // Keeps room for the header, which holds offsets of blocks not placed yet. It is built in h at
    // the end and copied over these zeros.
    g.zeros(112);
    chitu_test::black_preview(g, 400, 300);
    const std::uint32_t small = g.at();
    chitu_test::black_preview(g, 200, 125);
    const std::uint32_t pp = g.at();
    // 1000 mm³ make one millilitre, and the weight is the millilitres times the density: 2500 mm³
    // at 1.25 g/cm³ give 2.5 ml and 3.125 g.
    const float ml = volume_mm3 / 1000.0F;
    // Eight floats, the light-off delay twice, the bottom layer count and 16 zero bytes make 60
    // bytes, the size the header states next to pp.
    g.f32(m.bottom_lift_distance_mm).f32(m.bottom_lift_speed_mm_min).f32(m.lift_distance_mm);
    g.f32(m.lift_speed_mm_min).f32(m.retract_speed_mm_min).f32(ml).f32(ml * m.density_g_cm3).f32(0.0F);
    g.f32(light_off).f32(light_off).u32(m.bottom_layers).zeros(16);

    const std::uint32_t s = g.at();
    // Needed before the builder gets there, because the slicer block stores this offset itself.
    // The check on g.at() below fails if the bytes appended do not add up to this sum.
    const std::uint32_t e = s + 76 + L + 320;
    g.zeros(28).u32(s + 76).u32(L).u8(0x0F).zeros(2).u8(v5 ? 0x50 : 0x40);
    // The creation time is stored in whole minutes; the remaining seconds are dropped.
    g.u32(static_cast<std::uint32_t>(job.created_s / 60)).u32(1).u32(v5 ? 0x02000000 : 0x01090000);
    g.f32(after_retract).f32(after_lift).u32(m.transition_layers).u32(e).zeros(8).text(machine).text(NOTICE);

    EXPECT_EQ(g.at(), e);
    g.f32(m.bottom_retract_speed_mm_min).zeros(8).f32(4.0F).u32(0).f32(4.0F);
    g.f32(after_retract).f32(after_lift).f32(before_lift).zeros(12).u32(5).u32(n - 1).zeros(16);
    // The block is 464 bytes long in both versions. In version 5 the resin block follows at e +
    // 464 and its offset is stored here; in version 4 the field is 0 and the layer table starts at
    // that place.
    g.u32(s + 76 + L).u32(320).u32(v5 ? e + 464 : 0).zeros(380);
    if (v5) {
        const std::uint32_t r = g.at();
        // Offsets and lengths of three texts that follow the 40 fixed bytes: "UV Resin" at r + 40
        // with length 8, the material name at r + 48 with length M, and the machine name at r + 48
        // + M with length L. The machine's offset comes first and its length last, apart from each
        // other.
        g.zeros(8).u32(r + 48 + M).u32(8).u32(r + 40).u32(M).u32(r + 48).u32(L).f32(m.density_g_cm3).u32(0);
        g.text("UV Resin").text(m.name).text(machine);
    }

    const std::uint32_t t = g.at();
    std::vector<std::uint32_t> records;
    // Records follow the table of 36-byte rows, each one 84 bytes plus its data. With two layers
    // of 2 and 4 bytes they start at t + 72 and t + 158.
    std::uint32_t at = t + 36 * n;
    for (const Bytes& d : data) {
        records.push_back(at);
        at += 84 + static_cast<std::uint32_t>(d.size());
    }
    // Writes the 36 bytes that appear twice per layer, once as the table row and once at the head
    // of the record. Both copies point at the data itself, 84 bytes past the start of the record.
    const auto definition = [&](std::uint32_t i) {
        g.f32(z_of(i)).f32(job.exposure_of_layer_s(i)).f32(light_off).u32(records[i] + 84);
        g.u32(static_cast<std::uint32_t>(data[i].size())).u32(0).u32(84).zeros(8);
    };
    for (std::uint32_t i = 0; i < n; ++i) definition(i);
    for (std::uint32_t i = 0; i < n; ++i) {
        const bool bottom = i < m.bottom_layers;
        definition(i);
        // Length of the whole record, data included: 86 for a layer of 2 bytes.
        g.u32(84 + static_cast<std::uint32_t>(data[i].size()));
        g.f32(bottom ? m.bottom_lift_distance_mm : m.lift_distance_mm);
        g.f32(bottom ? m.bottom_lift_speed_mm_min : m.lift_speed_mm_min).zeros(8);
        g.f32(bottom ? m.bottom_retract_speed_mm_min : m.retract_speed_mm_min).zeros(8);
        g.f32(before_lift).f32(after_lift).f32(after_retract);
        // The record holds the light level as a float, whereas the header stores the same two
        // settings as u16.
        g.f32(static_cast<float>(bottom ? m.bottom_light_pwm : m.light_pwm));
        g.bytes(data[i]);
    }

    // Built last, once pp, s, t and the small preview's offset are known. Its fields must add up
    // to exactly 112 bytes, or the copy below would leave zeros or run into the large preview.
    Builder h;
    h.u32(0x12FD0106).u32(v5 ? 5 : 4).f32(job.printer.build_volume.x).f32(job.printer.build_volume.y);
    h.f32(job.printer.build_volume.z).zeros(8).f32(z_of(n - 1)).f32(job.nominal_height_mm());
    h.f32(job.header_exposure_s()).f32(m.bottom_exposure_s).f32(light_off).u32(m.bottom_layers);
    h.u32(job.panel_px.width).u32(job.panel_px.height).u32(112).u32(t).u32(n).u32(small).u32(job.print_time_s());
    // The small job's masks carry every grey: the firmware's finest anti-aliasing level.
    h.u32(job.printer.mirror_x || job.printer.mirror_y ? 1 : 0).u32(pp).u32(60).u32(16);
    h.u16(m.light_pwm).u16(m.bottom_light_pwm).u32(0).u32(s).u32(76);
    std::copy(h.b.begin(), h.b.end(), g.b.begin());

    if (layout != nullptr) *layout = Layout{pp, s, e, t, L, records};
    return g.b;
}

// The RLE7 bytes of `small_layers`: 32 pixels of 255, then 10 of 0 and 22 of 200.
const std::vector<Bytes> SMALL_DATA = {{0xFF, 0x20}, {0x80, 0x0A, 0xE4, 0x16}};

Bytes written(const PrintJob& job, bool v5, float volume = 0.0F, const std::vector<LayerRuns>& layers = small_layers()) {
    auto bytes = write_ctb(job, layers, v5, volume);
    // The message is evaluated only when the check fails, so error() is not called on a good
    // result. ASSERT cannot be used here, as it returns without a value.
    EXPECT_TRUE(bytes.has_value()) << bytes.error().debug();
    return bytes.value_or(Bytes{});
}

TEST(CtbWriter, WritesTheGoldenFileForBothVersions) {
    for (const bool v5 : {false, true}) {
        for (const bool rest : {false, true}) {
            auto job = small_job();
            if (rest) chitu_test::set_rest_mode(job);
            // A volume other than zero brings the millilitre and weight fields into the
            // comparison; with 0 both would be 0.
            const Bytes out = written(job, v5, 1234.5F);
            const Bytes golden = golden_ctb(job, SMALL_DATA, v5, 1234.5F);
            // first_difference gives -1 when the two files are equal.
            EXPECT_EQ(chitu_test::first_difference(out, golden), -1) << "v5 " << v5 << " rest " << rest;
        }
    }
}

// The header's anti-aliasing level follows the grey steps the masks were made with,
// read back as the u32 at 92.
TEST(CtbWriter, AntiAliasingLevelMatchesTheGreySteps) {
    struct Case {
        bool binary;
        std::uint8_t levels;
        std::uint32_t level;
    };
    // Binary masks give level 1 whatever grey_levels says. Otherwise the level is the number of
    // steps, with 16 as the ceiling: 17 and 255 both give 16, and so does 0.
    const Case cases[] = {
        {true, 0, 1},   {true, 8, 1},    {false, 1, 1},  {false, 2, 2},  {false, 4, 4},
        {false, 8, 8},  {false, 16, 16}, {false, 0, 16}, {false, 17, 16}, {false, 255, 16},
    };
    for (const Case& c : cases) {
        auto job = small_job();
        job.binary = c.binary;
        job.grey_levels = c.levels;
        const Bytes out = written(job, true);
        // Stops the test before the reads of bytes 92 to 95 if the file is too short.
        ASSERT_GE(out.size(), 96U);
        const std::uint32_t level = static_cast<std::uint32_t>(out[92]) | (static_cast<std::uint32_t>(out[93]) << 8) |
                                    (static_cast<std::uint32_t>(out[94]) << 16) |
                                    (static_cast<std::uint32_t>(out[95]) << 24);
        EXPECT_EQ(level, c.level) << "binary " << c.binary << " levels " << int{c.levels};
    }
}

TEST(CtbWriter, VersionsDifferOnlyWhereTheLayoutsDiffer) {
    const auto job = small_job();
    const Bytes v4 = written(job, false);
    const Bytes v5 = written(job, true);
    Layout l4;
    Layout l5;
    golden_ctb(job, SMALL_DATA, false, 0.0F, &l4);
    golden_ctb(job, SMALL_DATA, true, 0.0F, &l5);
    // The resin block of this job: 40 fixed bytes and the 8 of "UV Resin", then 13 for the
    // material name and 5 for the machine name, 66 in all.
    const std::uint32_t resin_block = 48 + 13 + 5;
    // Must hold before the loops below, which index both files by this fixed distance.
    ASSERT_EQ(v5.size(), v4.size() + resin_block);
    ASSERT_EQ(l4.e, l5.e);
    const std::uint32_t e = l4.e;

    // Up to the end of the extended parameters only these fields differ (each one
    // checked by value below): the version, the table offset, the revision byte, the
    // version code and the resin parameters offset.
    const std::vector<std::pair<std::size_t, std::size_t>> fields = {
        {4, 4}, {64, 4}, {l4.s + 39, 1}, {l4.s + 48, 4}, {e + 80, 4}};
    // Covers the common part of both files, from the header to the last byte of the extended
    // parameters. A differing byte is accepted only inside one of the listed fields.
    for (std::size_t i = 0; i < e + 464U; ++i) {
        if (v4[i] == v5[i]) continue;
        const bool in_field =
            std::any_of(fields.begin(), fields.end(), [&](const auto& f) { return i >= f.first && i < f.first + f.second; });
        EXPECT_TRUE(in_field) << "byte " << i;
    }
    EXPECT_EQ(le32(v4, 4), 4U);
    EXPECT_EQ(le32(v5, 4), 5U);
    EXPECT_EQ(v4[l4.s + 39], 0x40);
    EXPECT_EQ(v5[l4.s + 39], 0x50);
    EXPECT_EQ(le32(v4, l4.s + 48), 0x01090000U);
    EXPECT_EQ(le32(v5, l4.s + 48), 0x02000000U);
    EXPECT_EQ(le32(v4, e + 80), 0U);
    EXPECT_EQ(le32(v5, e + 80), e + 464);
    EXPECT_EQ(le32(v5, 64), le32(v4, 64) + resin_block);

    // After it, the same bytes shifted by the resin block, but for the data offsets of
    // the table rows and of the records' copies.
    std::set<std::size_t> offsets;  // relative to the table
    for (std::size_t i = 0; i < 2; ++i) {
        // Offset 12 of a row is its data offset. For this job the set becomes 12 and 48 in the
        // table, and 84 and 170 in the records' copies.
        offsets.insert(36 * i + 12);
        offsets.insert(l4.records[i] - l4.t + 12);
        EXPECT_EQ(le32(v5, l5.t + 36 * i + 12), le32(v4, l4.t + 36 * i + 12) + resin_block);
        EXPECT_EQ(le32(v5, l5.records[i] + 12), le32(v4, l4.records[i] + 12) + resin_block);
    }
    // In version 4 the table starts exactly at e + 464, so i - l4.t starts at 0 and cannot wrap
    // around.
    for (std::size_t i = e + 464; i < v4.size(); ++i) {
        if (v4[i] == v5[i + resin_block]) continue;
        const std::size_t at = i - l4.t;
        const bool in_field =
            std::any_of(offsets.begin(), offsets.end(), [&](std::size_t f) { return at >= f && at < f + 4; });
        EXPECT_TRUE(in_field) << "byte " << at << " after the table start";
    }
}

TEST(CtbWriter, NoticeTextSitsAfterTheMachineName) {
    const Bytes out = written(small_job(), true);
    Layout l;
    golden_ctb(small_job(), SMALL_DATA, true, 0.0F, &l);
    // The offset is read from the written file and then compared with the computed one, so the
    // notice is found the way a reader of the file would find it.
    const std::uint32_t at = le32(out, l.e + 72);
    EXPECT_EQ(at, l.s + 76 + 5);
    EXPECT_EQ(le32(out, l.e + 76), 320U);
    const Bytes notice(out.begin() + at, out.begin() + at + 320);
    EXPECT_EQ(std::string(notice.begin(), notice.end()), NOTICE);
    EXPECT_EQ((Bytes{notice[0], notice[1], notice[2], notice[3]}), (Bytes{0x4C, 0x61, 0x79, 0x6F}));
    EXPECT_EQ((Bytes{notice[316], notice[317], notice[318], notice[319]}), (Bytes{0x64, 0x65, 0x73, 0x2E}));
    // The literal bytes above and this checksum test the notice without going through NOTICE,
    // which golden_ctb uses too.
    EXPECT_EQ(crc32(0, notice.data(), 320), 0xCD83AD70UL);
    EXPECT_EQ(at + 320, l.e) << "no terminator, no padding";
}

TEST(CtbWriter, MachineNameFallsBackToThePrinterName) {
    auto job = small_job();
    // Without a machine name the printer's own name is used, here 13 bytes instead of 5, so e and
    // everything after it move by 8.
    job.printer.machine_name.reset();
    const Bytes out = written(job, true);
    Layout l;
    EXPECT_EQ(chitu_test::first_difference(out, golden_ctb(job, SMALL_DATA, true, 0.0F, &l)), -1);
    EXPECT_EQ(le32(out, l.s + 28), l.s + 76);
    EXPECT_EQ(le32(out, l.s + 32), 13U);
    EXPECT_EQ(std::string(out.begin() + l.s + 76, out.begin() + l.s + 89), "Bench Printer");
    // The name stands in the resin block as well, after 48 bytes and the 13 of the material name.
    const std::uint32_t r = l.e + 464;
    EXPECT_EQ(le32(out, r + 28), 13U);
    EXPECT_EQ(std::string(out.begin() + r + 48 + 13, out.begin() + r + 48 + 26), "Bench Printer");

    // An optional holding an empty string still has a value, so there is no fallback to the
    // printer name here.
    job.printer.machine_name = "";
    const Bytes empty = written(job, true);
    EXPECT_EQ(chitu_test::first_difference(empty, golden_ctb(job, SMALL_DATA, true, 0.0F, &l)), -1);
    EXPECT_EQ(le32(empty, l.s + 28), l.s + 76) << "the offset is filled even for an empty name";
    EXPECT_EQ(le32(empty, l.s + 32), 0U);
}

TEST(CtbWriter, BottomLayersTakeTheBottomMotion) {
    // With 0, no layer is a bottom layer; with 1, only layer 0 is. Layer 1 must keep the normal
    // values in both runs.
    for (const std::uint32_t bottom : {0U, 1U}) {
        auto job = small_job();
        job.material.bottom_layers = bottom;
        const Bytes out = written(job, false);
        Layout l;
        EXPECT_EQ(chitu_test::first_difference(out, golden_ctb(job, SMALL_DATA, false, 0.0F, &l)), -1);
        const std::uint32_t r0 = l.records[0];
        const std::uint32_t r1 = l.records[1];
        EXPECT_EQ(lef32(out, r0 + 40), bottom == 1 ? 7.0F : 5.0F);
        EXPECT_EQ(lef32(out, r0 + 44), bottom == 1 ? 55.0F : 60.0F);
        EXPECT_EQ(lef32(out, r0 + 56), bottom == 1 ? 140.0F : 170.0F);
        EXPECT_EQ(lef32(out, r0 + 80), bottom == 1 ? 250.0F : 200.0F);
        EXPECT_EQ(lef32(out, r1 + 40), 5.0F);
        EXPECT_EQ(lef32(out, r1 + 80), 200.0F);
        // The exposure switches along with the motion, and it shows in the table row too.
        EXPECT_EQ(lef32(out, l.t + 4), bottom == 1 ? 30.0F : 2.5F);
        EXPECT_EQ(le32(out, 48), bottom);
    }
}

TEST(CtbWriter, RestModeAndLightOffModeFillOppositeFields) {
    for (const bool rest : {false, true}) {
        auto job = small_job();
        if (rest) chitu_test::set_rest_mode(job);
        Layout l;
        golden_ctb(job, SMALL_DATA, true, 0.0F, &l);
        const Bytes out = written(job, true);
        // The light-off delay must agree in all its places: header, both print parameter fields,
        // table row and record.
        const float off = rest ? 0.0F : 0.5F;
        EXPECT_EQ(lef32(out, 44), off);
        EXPECT_EQ(lef32(out, l.print_parameters + 32), off);
        EXPECT_EQ(lef32(out, l.print_parameters + 36), off);
        EXPECT_EQ(lef32(out, l.t + 8), off);
        EXPECT_EQ(lef32(out, l.records[1] + 8), off);
        const float before = rest ? 1.5F : 0.0F;
        const float lift = rest ? 2.25F : 0.0F;
        const float retract = rest ? 3.75F : 0.0F;
        EXPECT_EQ(lef32(out, l.s + 52), retract);
        EXPECT_EQ(lef32(out, l.s + 56), lift);
        EXPECT_EQ(lef32(out, l.e + 24), retract);
        EXPECT_EQ(lef32(out, l.e + 28), lift);
        EXPECT_EQ(lef32(out, l.e + 32), before);
        for (const std::uint32_t r : l.records) {
            EXPECT_EQ(lef32(out, r + 68), before);
            EXPECT_EQ(lef32(out, r + 72), lift);
            EXPECT_EQ(lef32(out, r + 76), retract);
        }
    }
}

TEST(CtbWriter, HeightsAreRoundedToMicrometres) {
    auto job = small_job();
    // 49.6 µm rounds up to 50 and 99.2 µm down to 99, so both directions are covered.
    job.heights_mm = {0.0F, 0.0496F, 0.0992F};
    const Bytes out = written(job, false);
    Layout l;
    EXPECT_EQ(chitu_test::first_difference(out, golden_ctb(job, SMALL_DATA, false, 0.0F, &l)), -1);
    EXPECT_EQ(lef32(out, l.t), 0.05F);
    EXPECT_EQ(lef32(out, l.records[0]), 0.05F);
    EXPECT_EQ(lef32(out, l.t + 36), 0.099F);
    // The header repeats the height of the last layer, rounded the same way.
    EXPECT_EQ(lef32(out, 28), 0.099F);
}

TEST(CtbWriter, VolumeAndWeightArriveAtFinish) {
    const auto job = small_job();
    // Shared with the output that the sink owns, so the test can look at the bytes while the file
    // is still being written.
    std::shared_ptr<Bytes> bytes;
    auto sink = CtbWriter(true).begin(job, core_format::testing::owned_output(bytes));
    ASSERT_TRUE(sink.has_value());
    Layout l;
    // The volume changes no block size, so a golden file of volume 0 gives valid offsets.
    golden_ctb(job, SMALL_DATA, true, 0.0F, &l);
    // The volume is known only when finish is called; until then the two fields hold zeros.
    EXPECT_EQ(lef32(*bytes, l.print_parameters + 20), 0.0F);
    EXPECT_EQ(lef32(*bytes, l.print_parameters + 24), 0.0F);
    // begin has already written the two 36-byte table rows as zeros, hence t + 72.
    EXPECT_EQ(bytes->size(), l.t + 72U) << "everything up to the zero-filled table";
    EXPECT_EQ(std::count(bytes->begin(), bytes->begin() + 112, 0), 112) << "the header comes last";
    for (const auto& layer : small_layers()) ASSERT_TRUE(sink->push(sink->encode(layer)).has_value());
    // finish is called on an rvalue: the sink is given up and must not be used afterwards.
    ASSERT_TRUE(std::move(*sink).finish(2500.0F).has_value());
    EXPECT_EQ(lef32(*bytes, l.print_parameters + 20), 2.5F);
    EXPECT_EQ(lef32(*bytes, l.print_parameters + 24), 2.5F * 1.25F);
}

TEST(CtbWriter, RefusesALayerOfAnotherSize) {
    auto job = chitu_test::sized_job(3840, 2400, 1);
    std::shared_ptr<Bytes> bytes;
    auto sink = CtbWriter(false).begin(job, core_format::testing::owned_output(bytes));
    ASSERT_TRUE(sink.has_value());
    const std::size_t before = bytes->size();
    // The layer's declared size is what gets refused, before any of its data reaches the stream.
    auto r = sink->push(Rle7Layer{{0x80, 0x20}, 1920, 1080});
    ASSERT_FALSE(r.has_value());
    const auto* e = r.error().get<FormatError::ResolutionMismatch>();
    // get returns a pointer, checked here because the next line dereferences it.
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->index, 0U);
    EXPECT_EQ(r.error().message(), "layer 0 is 1920x1080 but the printer panel is 3840x2400");
    EXPECT_EQ(bytes->size(), before) << "nothing written for the refused layer";
}

TEST(CtbWriter, CountsTheLayers) {
    const auto job = small_job();
    const auto layers = small_layers();
    {
        std::shared_ptr<Bytes> bytes;
        auto sink = CtbWriter(true).begin(job, core_format::testing::owned_output(bytes));
        ASSERT_TRUE(sink.has_value());
        for (const auto& layer : layers) ASSERT_TRUE(sink->push(sink->encode(layer)).has_value());
        const std::size_t before = bytes->size();
        // One layer more than heights_mm promised. The message counts the refused layer, hence 3,
        // yet the stream does not grow.
        auto r = sink->push(sink->encode(layers[0]));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), "the header promised 2 layers but 3 were written");
        EXPECT_EQ(bytes->size(), before);
    }
    {
        std::shared_ptr<Bytes> bytes;
        auto sink = CtbWriter(true).begin(job, core_format::testing::owned_output(bytes));
        ASSERT_TRUE(sink->push(sink->encode(layers[0])).has_value());
        // One layer too few shows only at finish, which must fail before it writes the header.
        auto r = std::move(*sink).finish(0.0F);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), "the header promised 2 layers but 1 were written");
        EXPECT_EQ(std::count(bytes->begin(), bytes->begin() + 112, 0), 112) << "no header after a refused finish";
    }
}

TEST(CtbWriter, ValidatesBeforeWritingAnything) {
    auto job = small_job();
    // Only the base height is left, which makes zero layers.
    job.heights_mm = {0.0F};
    std::shared_ptr<Bytes> bytes;
    auto sink = CtbWriter(false).begin(job, core_format::testing::owned_output(bytes));
    ASSERT_FALSE(sink.has_value());
    EXPECT_EQ(sink.error().message(), "job has no layers");
    EXPECT_TRUE(bytes->empty());

    job = small_job();
    job.panel_px = {4, 4};
    auto mismatch = CtbWriter(false).begin(job, core_format::testing::owned_output(bytes));
    ASSERT_FALSE(mismatch.has_value());
    EXPECT_TRUE(mismatch.error().is<FormatError::PanelMismatch>());
    EXPECT_TRUE(bytes->empty());
}

// Runs the whole life cycle over an output that fails its k-th write, seek or flush;
// returns the error, or nothing when every step succeeded.
template <class Writer>
std::optional<FormatError> life_cycle(const Writer& writer, core_format::testing::FailingWriter::Plan plan) {
    const auto job = small_job();
    auto sink = writer.begin(job, std::make_unique<core_format::testing::FailingWriter>(plan));
    // Each stage hands back its own error and ends the cycle there, so the caller learns of the
    // first failure whichever step met it.
    if (!sink) return sink.error();
    for (const auto& layer : small_layers()) {
        if (auto r = sink->push(sink->encode(layer)); !r) return r.error();
    }
    if (auto r = std::move(*sink).finish(10.0F); !r) return r.error();
    return std::nullopt;
}

TEST(CtbWriter, EveryStreamFailureIsAnIoError) {
    using Plan = core_format::testing::FailingWriter::Plan;
    for (const bool v5 : {false, true}) {
        for (int which = 0; which < 3; ++which) {
            // k counts up from the first call of one kind. Each round fails a later call, until k
            // passes the last one and the cycle succeeds, so every write, seek and flush of the
            // cycle fails once.
            std::uint64_t k = 1;
            for (;; ++k) {
                // Only one of the three limits is set per round: 0 selects writes, 1 seeks and 2
                // flushes.
                Plan plan;
                (which == 0 ? plan.fail_write : which == 1 ? plan.fail_seek : plan.fail_flush) = k;
                auto failure = life_cycle(CtbWriter(v5), plan);
                if (!failure) break;
                EXPECT_TRUE(failure->is<FormatError::Io>()) << which << " " << k << " " << failure->debug();
                EXPECT_EQ(failure->message(), "cannot write output");
                // Ends the test if the cycle never succeeds; without it the loop would have no
                // bound.
                ASSERT_LT(k, 10000U);
            }
            // If k were still 1, no call of this kind would have failed and the loop would have
            // checked nothing.
            EXPECT_GT(k, 1U) << "the write reached the stream call " << which;
        }
    }
}

TEST(CtbWriter, RefusesRecordsPastFourGibibytes) {
    auto job = small_job();
    auto stream = std::make_unique<core_format::testing::NullStream>();
    // The sink takes ownership of the stream; this pointer stays usable only as long as the sink
    // keeps it alive.
    auto* seen = stream.get();
    auto sink = CtbWriter(false).begin(job, std::move(stream));
    ASSERT_TRUE(sink.has_value());
    // A first record of 84 + 2 bytes ends exactly at 0xFFFFFFFF; the next cannot start.
    ASSERT_TRUE(seen->seek(0xFFFF'FFFFLL - 86, core_base::stream::Whence::Start).has_value());
    // One run of 32 pixels fills the 8 x 4 panel in 2 bytes, which gives the 86-byte record that
    // just fits.
    ASSERT_TRUE(sink->push(Rle7Layer{{0xFF, 0x20}, 8, 4}).has_value());
    EXPECT_EQ(seen->length(), 0xFFFF'FFFFULL);
    // Counts bytes written rather than length, which the seek above has already pushed far beyond
    // them.
    const std::uint64_t written_before = seen->written();
    auto r = sink->push(Rle7Layer{{0x80, 0x0A, 0xE4, 0x16}, 8, 4});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(),
              "the file could not be encoded: it would pass the 4 GiB that its 32-bit offsets can address");
    EXPECT_EQ(seen->written(), written_before) << "nothing of the refused record is written";
}

TEST(CtbWriter, LogsTheHead) {
    auto capture = std::make_shared<core_base::log::CaptureSink>();
    // Debug level is needed, as the message looked for is logged at that level. The sink has to be
    // in place before the file is written.
    core_base::log::install(capture, core_base::log::Filter::level(core_base::log::Level::debug));
    const Bytes out = written(small_job(), false);
    Layout l;
    golden_ctb(small_job(), SMALL_DATA, false, 0.0F, &l);
    // Without this flag the test would also pass if no matching record had been logged, since the
    // checks sit inside the loop.
    bool found = false;
    for (const auto& rec : capture->records()) {
        if (rec.target == "format_chitu::writer" && rec.message.starts_with("ctb header written")) {
            found = true;
            EXPECT_EQ(rec.level, core_base::log::Level::debug);
            EXPECT_EQ(rec.message, "ctb header written layers=2 table=" + std::to_string(l.t));
        }
    }
    EXPECT_TRUE(found);
    // Puts a fresh sink at info level in place, so that later tests do not go on logging into this
    // capture.
    core_base::log::install(std::make_shared<core_base::log::CaptureSink>(),
                            core_base::log::Filter::level(core_base::log::Level::info));
}

}  // namespace
