/*
 * Tests the fixed tables of a pwmx file without writing a whole file: where each table lies, what
 * the header fields contain, and how versions map to revisions. Layout::of turns a revision and a
 * layer count into all offsets at once, or into an error when they would not fit in 32 bits. The
 * table writers are run through written, which collects their output in memory for comparison with
 * bytes or floats at known offsets.
 */
#include "format_anycubic/tables.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "fixtures.hpp"

namespace {

using core_format::error::FormatError;
using core_format::ser::Fields;
using format_anycubic::tables::Layout;
using printer_profiles::material::PriceUnit;
using printer_profiles::material::WaitMode;
using printer_profiles::printer::PhotonRevision;
using Bytes = std::vector<std::uint8_t>;

// Runs one table writer on a memory stream and returns its bytes. It also checks that the count
// kept by Fields equals the bytes that arrived, since the two would drift apart if something
// bypassed the count.
template <class F>
Bytes written(F&& write) {
    core_base::stream::VecWriter out;
    Fields fields(out);
    auto r = write(fields);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    EXPECT_EQ(fields.count(), out.bytes().size());
    return out.bytes();
}

TEST(AnycubicLayout, OffsetsOfTwoLayersInEveryRevision) {
    struct Case {
        PhotonRevision revision;
        Layout layout;
        std::vector<std::uint32_t> table;
    };
    // Each offset is the previous one plus the length of the table there. In revision 516, PREVIEW
    // at 152 plus 75292 gives the palette at 75444, and its 28 bytes lead to LAYERDEF at 75472.
    // With two rows that table takes 20 + 64 bytes and ends at 75556. An offset of 0 means the
    // revision lacks the table. In the address list the data entry comes before MODEL, although
    // MODEL lies first in the file.
    const std::vector<Case> cases = {
        // H 48, A 80: PREVIEW at 144; no grey palette; LAYERDEF at 75436; L = 75500.
        {PhotonRevision::V1,
         {PhotonRevision::V1, 2, 48, 144, 0, 75436, 0, 0, 0, 0, 75520},
         {48, 0, 144, 0, 75436, 0, 75520}},
        // H 52, A 84: PREVIEW at 152, palette at 75444, LAYERDEF at 75472, L = 75536.
        {PhotonRevision::V516,
         {PhotonRevision::V516, 2, 52, 152, 75444, 75472, 75556, 75628, 0, 0, 75784},
         {52, 0, 152, 75444, 75472, 75556, 75628, 75784}},
        // H 56, A 92: PREVIEW at 164, palette at 75456, LAYERDEF at 75484, L = 75548.
        {PhotonRevision::V517,
         {PhotonRevision::V517, 2, 56, 164, 75456, 75484, 75568, 75640, 75796, 75960, 76008},
         {56, 75796, 164, 75456, 75484, 75568, 75640, 76008, 75960}},
    };
    for (const auto& c : cases) {
        auto layout = Layout::of(c.revision, 2);
        ASSERT_TRUE(layout.has_value());
        EXPECT_EQ(*layout, c.layout) << static_cast<int>(c.revision);
        const auto table = layout->address_table();
        // The array has room for the longest list, so only the entries this revision uses are
        // compared: 7, 8 or 9.
        EXPECT_EQ(std::vector<std::uint32_t>(table.begin(), table.begin() + layout->address_count()), c.table);
    }
}

TEST(AnycubicLayout, TablesPastFourGibibytesAreRefused) {
    // A hostile count: 0x08000000 rows alone are 4 GiB.
    for (auto revision : {PhotonRevision::V1, PhotonRevision::V516, PhotonRevision::V517}) {
        auto layout = Layout::of(revision, 0x0800'0000);
        ASSERT_FALSE(layout.has_value());
        EXPECT_EQ(layout.error().message(),
                  "the file could not be encoded: it would pass the 4 GiB that its 32-bit offsets can address");
    }
    // Revision 517: the data starts at 75484 + 32N + 460, which must stay below 2^32.
    auto last = Layout::of(PhotonRevision::V517, 134215354);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->layer_data, 75484U + 32U * 134215354U + 460U);
    EXPECT_FALSE(Layout::of(PhotonRevision::V517, 134215355).has_value());
}

TEST(AnycubicHeader, FieldByFieldInEveryRevision) {
    auto job = anycubic_testing::small_job();
    job.volume_mm3 = 500000.0F;
    for (auto revision : {PhotonRevision::V1, PhotonRevision::V516, PhotonRevision::V517}) {
        const auto bytes =
            written([&](Fields& f) { return format_anycubic::tables::write_header(f, job, revision); });
        const auto golden = anycubic_testing::golden_header(revision, job.print_time_s(), true);
        // The body grows with the revision. Together with the 16-byte head it accounts for the
        // distance from HEADER to PREVIEW, for example 48 + 96 = 144 in the first revision.
        const std::size_t body = revision == PhotonRevision::V1 ? 80 : revision == PhotonRevision::V516 ? 84 : 92;
        EXPECT_EQ(golden.size(), 16U + body);
        EXPECT_EQ(bytes, golden) << static_cast<int>(revision);
    }
}

TEST(AnycubicHeader, RestModeWritesNoLightOffDelay) {
    auto job = anycubic_testing::small_job();
    job.material.waits = {.mode = WaitMode::Rest, .before_lift_s = 1.0F, .after_lift_s = 2.0F, .after_retract_s = 3.0F};
    const auto bytes =
        written([&](Fields& f) { return format_anycubic::tables::write_header(f, job, PhotonRevision::V1); });
    // 16 skips the head and 12 skips three floats, which leads to the light-off delay. In rest
    // mode it must be 0 even though all three waits are set.
    EXPECT_EQ(anycubic_testing::get_f32(bytes, 16 + 12), 0.0F);
    job.material.waits.mode = WaitMode::LightOff;
    EXPECT_EQ(format_anycubic::tables::light_off_s(job), 0.5F);
}

TEST(AnycubicHeader, ResinCost) {
    struct Case {
        float price;
        PriceUnit per;
        float volume_mm3;
        float cost;
    };
    // Half a litre at 40 a litre costs 20. A price that is zero, negative or NaN gives 0, so
    // neither a negative cost nor a NaN reaches the file.
    const std::vector<Case> cases = {
        {40.0F, PriceUnit::Litre, 500000.0F, 20.0F},
        // 500 ml at 1.25 g/cm³ is 0.625 kg.
        {30.0F, PriceUnit::Kilogram, 500000.0F, 18.75F},
        {0.0F, PriceUnit::Litre, 500000.0F, 0.0F},
        {-5.0F, PriceUnit::Kilogram, 500000.0F, 0.0F},
        {std::nanf(""), PriceUnit::Litre, 500000.0F, 0.0F},
        {40.0F, PriceUnit::Litre, 0.0F, 0.0F},
    };
    for (const auto& c : cases) {
        auto job = anycubic_testing::small_job();
        job.material.details.price = c.price;
        job.material.details.price_per = c.per;
        job.volume_mm3 = c.volume_mm3;
        const auto bytes =
            written([&](Fields& f) { return format_anycubic::tables::write_header(f, job, PhotonRevision::V516); });
        // The cost lies 56 bytes into the body. The comparison can be exact because 20 and 18.75
        // have exact float values.
        EXPECT_EQ(anycubic_testing::get_f32(bytes, 16 + 56), c.cost) << c.price;
    }
}

TEST(AnycubicHeader, CurrencyIsOneUtf16Unit) {
    // The field is four bytes: one little-endian UTF-16 unit and two zeros. Only the first
    // character counts, so "£ GBP" is written as £. For U+1D11E the high surrogate is 0xD800 +
    // (0xD11E >> 10) = 0xD834.
    const std::vector<std::pair<std::string, Bytes>> cases = {
        {"€", {0xAC, 0x20, 0x00, 0x00}},
        {"$", {0x24, 0x00, 0x00, 0x00}},
        {"", {0x00, 0x00, 0x00, 0x00}},
        {"£ GBP", {0xA3, 0x00, 0x00, 0x00}},
        {"元", {0x43, 0x51, 0x00, 0x00}},
        // U+1D11E past U+FFFF: its high surrogate.
        {"\xF0\x9D\x84\x9E", {0x34, 0xD8, 0x00, 0x00}},
        // Not UTF-8: the replacement character.
        {"\xFF\xFE", {0xFD, 0xFF, 0x00, 0x00}},
        {"\xE2\x82", {0xFD, 0xFF, 0x00, 0x00}},
    };
    for (const auto& [currency, bytes] : cases) {
        EXPECT_EQ(written([&](Fields& f) { return format_anycubic::tables::write_currency(f, currency); }), bytes)
            << currency;
    }
}

TEST(AnycubicTables, MachineNameFallsBackToTheProfileName) {
    auto job = anycubic_testing::small_job();
    EXPECT_EQ(format_anycubic::tables::machine_name(job), "Photon Test");
    job.printer.machine_name.reset();
    EXPECT_EQ(format_anycubic::tables::machine_name(job), "Test Printer");
}

TEST(AnycubicTables, VersionsAndRevisions) {
    using format_anycubic::tables::revision_of_version;
    EXPECT_EQ(revision_of_version(1), PhotonRevision::V1);
    EXPECT_EQ(revision_of_version(516), PhotonRevision::V516);
    EXPECT_EQ(revision_of_version(517), PhotonRevision::V517);
    // 0x01000000 is version 1 with its bytes reversed, which must not be taken for version 1.
    for (std::uint32_t v : {0U, 2U, 515U, 518U, 0x01000000U}) EXPECT_FALSE(revision_of_version(v).has_value()) << v;
}

}  // namespace
