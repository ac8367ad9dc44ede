/*
 * Checks the CBDDLP writer against a whole file built independently from the job, then checks its
 * layer counting, its stream errors and its 4 GiB limit. golden_cbddlp lays out the expected bytes
 * and small_passes supplies the encoded passes of the fixture layers. The layout under test stores
 * pass data layer by layer, but orders the table by pass first. The sink is driven as begin, then
 * encode and push for each layer, then finish.
 */
#include "format_chitu/cbddlp.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "null_stream.hpp"

namespace {

using chitu_test::Builder;
using chitu_test::Bytes;
using chitu_test::le32;
using chitu_test::lef32;
using chitu_test::small_job;
using chitu_test::small_layers;
using core_format::error::FormatError;
using core_format::job::PrintJob;
using core_raster::runs::LayerRuns;
using format_chitu::cbddlp::CbddlpWriter;
using format_chitu::rle1::EncodedPasses;

// The passes of `small_layers`: layer 0 lit everywhere (32 = 0xA0 in every pass);
// layer 1 ten dark pixels then 22 of grey 200 (lit in passes 1 to 6).
std::vector<Bytes> small_passes(std::uint32_t layer) {
    // A panel of 8 × 4 has 32 pixels, so a fully lit pass fits in one byte, 0x80 | 32.
    if (layer == 0) return std::vector<Bytes>(8, Bytes{0xA0});
    std::vector<Bytes> passes(8, Bytes{0x0A, 0x80 | 22});
    // Grey 200 does not reach the thresholds of passes 0 and 7. There the 10 black and 22 grey
    // pixels are both dark and merge into one run of 32.
    passes[0] = Bytes{32};
    passes[7] = Bytes{32};
    return passes;
}

// The whole expected file of `job` with the given passes per layer.
Bytes golden_cbddlp(const PrintJob& job, const std::vector<std::vector<Bytes>>& layers, float volume_mm3,
                    std::uint32_t* table = nullptr) {
    const auto& m = job.material;
    const bool rest = m.waits.mode == printer_profiles::material::WaitMode::Rest;
    const float light_off = rest ? 0.0F : m.light_off_delay_s;
    const auto n = static_cast<std::uint32_t>(layers.size());
    // The top of layer i is entry i + 1, as the list starts with the base, rounded to thousandths.
    const auto z_of = [&](std::uint32_t i) { return std::round(job.heights_mm[i + 1] * 1000.0F) / 1000.0F; };

    Builder g;
    // Holds the header's place. Its fields need addresses that are known only after the rest has
    // been laid out, so it is copied in at the end.
    g.zeros(112);
    chitu_test::black_preview(g, 400, 300);
    const std::uint32_t small = g.at();
    chitu_test::black_preview(g, 200, 125);
    const std::uint32_t pp = g.at();
    const float ml = volume_mm3 / 1000.0F;
    g.f32(m.bottom_lift_distance_mm).f32(m.bottom_lift_speed_mm_min).f32(m.lift_distance_mm);
    g.f32(m.lift_speed_mm_min).f32(m.retract_speed_mm_min).f32(ml).f32(ml * m.density_g_cm3).f32(0.0F);
    g.f32(light_off).f32(light_off).u32(m.bottom_layers).zeros(16);

    const std::uint32_t t = g.at();
    // Pass data in push order; the table pass-major.
    std::vector<std::vector<std::uint32_t>> offsets(n);
    // Data begins behind 8 rows of 36 bytes per layer, which is 576 bytes for two layers.
    std::uint32_t at = t + 8 * 36 * n;
    // The addresses are worked out before any row is written, because the table comes before the
    // data it points to.
    for (std::uint32_t i = 0; i < n; ++i) {
        for (const Bytes& pass : layers[i]) {
            offsets[i].push_back(at);
            at += static_cast<std::uint32_t>(pass.size());
        }
    }
    // Pass is the outer loop here, while the data loops above and below have the layer outside.
    // With two layers, pass 0 of layers 0 and 1 comes first, then pass 1 of both.
    for (std::uint32_t k = 0; k < 8; ++k) {
        for (std::uint32_t i = 0; i < n; ++i) {
            g.f32(z_of(i)).f32(job.exposure_of_layer_s(i)).f32(light_off).u32(offsets[i][k]);
            g.u32(static_cast<std::uint32_t>(layers[i][k].size())).u32(0).u32(36).zeros(8);
        }
    }
    for (const auto& passes : layers) {
        for (const Bytes& pass : passes) g.bytes(pass);
    }

    Builder h;
    // The fields take 112 bytes in all and must keep that size, since they are copied over the
    // zeros at the front and anything longer would overwrite the large preview.
    h.u32(0x12FD0019).u32(2).f32(job.printer.build_volume.x).f32(job.printer.build_volume.y);
    h.f32(job.printer.build_volume.z).zeros(8).f32(z_of(n - 1)).f32(job.nominal_height_mm());
    h.f32(job.header_exposure_s()).f32(m.bottom_exposure_s).f32(light_off).u32(m.bottom_layers);
    h.u32(job.panel_px.width).u32(job.panel_px.height).u32(112).u32(t).u32(n).u32(small).u32(job.print_time_s());
    h.u32(job.printer.mirror_x || job.printer.mirror_y ? 1 : 0).u32(pp).u32(60).u32(8);
    h.u16(m.light_pwm).u16(m.bottom_light_pwm).u32(0).u32(0).u32(0);
    std::copy(h.b.begin(), h.b.end(), g.b.begin());
    // Hands the table's address to a caller that wants to read rows directly.
    if (table != nullptr) *table = t;
    return g.b;
}

// Both wait modes are compared, as the mode changes the light-off value in the header, the print
// parameters and every table row. first_difference gives -1 when the files agree.
TEST(CbddlpWriter, WritesTheGoldenFile) {
    for (const bool rest : {false, true}) {
        auto job = small_job();
        if (rest) chitu_test::set_rest_mode(job);
        auto out = chitu_test::write_cbddlp(job, small_layers(), 800.0F);
        ASSERT_TRUE(out.has_value()) << out.error().debug();
        const Bytes golden = golden_cbddlp(job, {small_passes(0), small_passes(1)}, 800.0F);
        EXPECT_EQ(chitu_test::first_difference(*out, golden), -1) << "rest " << rest;
    }
}

TEST(CbddlpWriter, HeaderStatesVersion2AndEightPassesWhateverTheJob) {
    auto job = small_job();
    // The long name and the transition layers are set so that their absence from the file means
    // something: this format has no field for either.
    job.printer.machine_name = "Something Long";
    job.material.transition_layers = 2;
    auto out = chitu_test::write_cbddlp(job, small_layers());
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(le32(*out, 0), 0x12FD0019U);
    EXPECT_EQ(le32(*out, 4), 2U);
    EXPECT_EQ(le32(*out, 68), 2U) << "the layer count, not the number of definitions";
    EXPECT_EQ(le32(*out, 92), 8U);
    // The last three header words stay 0; the slicer information's address and size sit at 104 and
    // 108 in the CTB header.
    EXPECT_EQ(le32(*out, 100), 0U);
    EXPECT_EQ(le32(*out, 104), 0U);
    EXPECT_EQ(le32(*out, 108), 0U);
    EXPECT_EQ(std::search(out->begin(), out->end(), job.printer.machine_name->begin(), job.printer.machine_name->end()),
              out->end())
        << "no machine name anywhere";
}

TEST(CbddlpWriter, TableIsPassMajor) {
    auto job = small_job();
    std::uint32_t t = 0;
    // Called only for the table's address; the bytes it returns are dropped.
    golden_cbddlp(job, {small_passes(0), small_passes(1)}, 0.0F, &t);
    auto out = chitu_test::write_cbddlp(job, small_layers());
    ASSERT_TRUE(out.has_value());
    // Entry k × 2 + i belongs to pass k of layer i: its data is that pass's bytes.
    std::uint32_t previous_end = t + 16 * 36;
    // The loops follow the order of the data, layer by layer, while the row is worked out pass
    // first. Pass 3 of layer 1 is entry 7, at t + 252.
    for (std::uint32_t i = 0; i < 2; ++i) {
        for (std::uint32_t k = 0; k < 8; ++k) {
            const std::uint32_t row = t + 36 * (k * 2 + i);
            const std::uint32_t offset = le32(*out, row + 12);
            const std::uint32_t size = le32(*out, row + 16);
            EXPECT_EQ(offset, previous_end) << "layer " << i << " pass " << k << " follows the one before";
            EXPECT_EQ(Bytes(out->begin() + offset, out->begin() + offset + size), small_passes(i)[k]);
            EXPECT_EQ(lef32(*out, row), i == 0 ? 0.05F : 0.1F);
            EXPECT_EQ(lef32(*out, row + 4), i == 0 ? 30.0F : 2.5F);
            EXPECT_EQ(le32(*out, row + 24), 36U);
            previous_end = offset + size;
        }
    }
    // The last pass ends the file, so with the checks above the data has no gaps, overlaps or
    // trailing bytes.
    EXPECT_EQ(previous_end, out->size());
}

TEST(CbddlpWriter, CountsAndSizesTheLayers) {
    const auto job = small_job();
    std::shared_ptr<Bytes> bytes;
    auto sink = CbddlpWriter().begin(job, core_format::testing::owned_output(bytes));
    ASSERT_TRUE(sink.has_value());
    // A layer of the wrong size is refused and not counted: both proper layers still fit
    // afterwards.
    auto wrong = sink->push(EncodedPasses{std::vector<Bytes>(8, Bytes{0x81}), 1, 1});
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().message(), "layer 0 is 1x1 but the printer panel is 8x4");
    for (const auto& layer : small_layers()) ASSERT_TRUE(sink->push(sink->encode(layer)).has_value());
    // The size is taken before the surplus push to show that the refusal comes before any write.
    const std::size_t before = bytes->size();
    auto extra = sink->push(sink->encode(small_layers()[0]));
    ASSERT_FALSE(extra.has_value());
    EXPECT_EQ(extra.error().message(), "the header promised 2 layers but 3 were written");
    EXPECT_EQ(bytes->size(), before);

    std::shared_ptr<Bytes> other;
    auto short_sink = CbddlpWriter().begin(job, core_format::testing::owned_output(other));
    // One layer of the promised two is pushed, so finish has to refuse.
    ASSERT_TRUE(short_sink->push(short_sink->encode(small_layers()[0])).has_value());
    auto r = std::move(*short_sink).finish(0.0F);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "the header promised 2 layers but 1 were written");
}

TEST(CbddlpWriter, EveryStreamFailureIsAnIoError) {
    using Plan = core_format::testing::FailingWriter::Plan;
    // Runs once each for writes, seeks and flushes.
    for (int which = 0; which < 3; ++which) {
        std::uint64_t k = 1;
        // Makes the k-th operation of the chosen kind fail and repeats the whole job with the next
        // k, so every such call gets its turn.
        for (;; ++k) {
            Plan plan;
            (which == 0 ? plan.fail_write : which == 1 ? plan.fail_seek : plan.fail_flush) = k;
            const auto job = small_job();
            std::optional<FormatError> failure;
            auto sink = CbddlpWriter().begin(job, std::make_unique<core_format::testing::FailingWriter>(plan));
            // A failure may come up in begin, in a push or in finish, depending on k. The first
            // one is kept and ends the run.
            if (!sink) {
                failure = sink.error();
            } else {
                for (const auto& layer : small_layers()) {
                    if (auto r = sink->push(sink->encode(layer)); !r) {
                        failure = r.error();
                        break;
                    }
                }
                if (!failure) {
                    if (auto r = std::move(*sink).finish(1.0F); !r) failure = r.error();
                }
            }
            // A run without failure means k has passed the number of such operations, so all of
            // them have been tried.
            if (!failure) break;
            EXPECT_TRUE(failure->is<FormatError::Io>()) << which << " " << k << " " << failure->debug();
            // Stops the loop if the writer kept failing for ever.
            ASSERT_LT(k, 10000U);
        }
        // At least k = 1 must have failed. Otherwise the job would never have used this kind of
        // operation and the loop would have proved nothing.
        EXPECT_GT(k, 1U);
    }
}

TEST(CbddlpWriter, RefusesPassesPastFourGibibytes) {
    auto stream = std::make_unique<core_format::testing::NullStream>();
    // The sink owns the stream from here on; this plain pointer is for moving its position and
    // reading its length, and is valid only while the sink holds it.
    auto* seen = stream.get();
    auto sink = CbddlpWriter().begin(small_job(), std::move(stream));
    ASSERT_TRUE(sink.has_value());
    // Eight one-byte passes end exactly at 0xFFFFFFFF.
    ASSERT_TRUE(seen->seek(0xFFFF'FFFFLL - 8, core_base::stream::Whence::Start).has_value());
    // The passes are made by hand, one byte each, so the end falls exactly on the largest 32-bit
    // offset, which is still allowed.
    ASSERT_TRUE(sink->push(EncodedPasses{std::vector<Bytes>(8, Bytes{0xA0}), 8, 4}).has_value());
    auto r = sink->push(EncodedPasses{std::vector<Bytes>(8, Bytes{0xA0}), 8, 4});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(),
              "the file could not be encoded: it would pass the 4 GiB that its 32-bit offsets can address");
    // The length has not moved, so the second layer was refused before any of its passes was
    // written.
    EXPECT_EQ(seen->length(), 0xFFFF'FFFFULL);
}

}  // namespace
