/*
 * Pins the rules a sliced-file writer is built on: which jobs validate refuses and in what order,
 * and how LayerCounter holds a writer to the number and size of layers promised. A tiny file kind
 * then puts these together. TinyWriter validates the job and reserves a header, TinySink admits
 * and writes one byte per layer, and finish seeks back to fill in the header. The last tests run
 * that life cycle on a good stream, on a refused job, and on streams that fail at each call in
 * turn.
 */
#include "core_format/writer.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "streams.hpp"

namespace {

using core_format::error::FormatError;
using core_format::job::PrintJob;
using core_format::writer::validate;

// A job that passes validation, which tests then break one field at a time. The heights are layer
// boundaries starting at 0, so four of them describe three layers of 0.05 mm.
PrintJob valid_job() {
    PrintJob job;
    job.printer.name = "Panel Printer";
    job.printer.display.width_px = 40;
    job.printer.display.height_px = 30;
    job.printer.firmware.per_layer_settings = true;
    job.printer.firmware.variable_layer_height = false;
    job.panel_px = {40, 30};
    job.heights_mm = {0.0F, 0.05F, 0.1F, 0.15F};
    return job;
}

// Returns the message of the first rule the job breaks, or "ok", so that one string comparison
// tells both whether and why a job is refused.
std::string failure(const PrintJob& job) {
    auto r = validate(job);
    return r ? std::string("ok") : r.error().message();
}

TEST(Validate, AcceptsAnOrdinaryJob) { EXPECT_EQ(failure(valid_job()), "ok"); }

TEST(Validate, ChecksInOrder) {
    // The job starts out breaking several rules at once and is mended step by step. Each expected
    // message therefore shows which check comes next: layer count, per-layer support, exposure
    // values, even steps, panel size.
    PrintJob job = valid_job();
    // A single height is only the lower boundary and encloses no layer, so it counts as empty just
    // like the cleared list below.
    job.heights_mm = {0.0F};
    job.bands = {{0.0F, 1.0F, 0.0F}};
    job.panel_px = {1, 1};
    job.printer.firmware.per_layer_settings = false;
    EXPECT_EQ(failure(job), "job has no layers");
    job.heights_mm.clear();
    EXPECT_EQ(failure(job), "job has no layers");

    // Bands on a printer without per-layer tables fail even with a 0 s band.
    job.heights_mm = {0.0F, 0.05F, 0.05F, 0.11F};
    EXPECT_EQ(failure(job), "Panel Printer does not read the per-layer tables, so exposure cannot vary by height");

    job.printer.firmware.per_layer_settings = true;
    // Two bands are at fault, the second with 0 s and the third with -1 s. The one reported is the
    // first in list order, from 1.5 mm.
    job.bands = {{0.0F, 1.0F, 2.0F}, {1.5F, 2.0F, 0.0F}, {2.0F, 3.0F, -1.0F}};
    auto r = validate(job);
    ASSERT_FALSE(r.has_value());
    ASSERT_NE(r.error().get<FormatError::NonPositiveExposure>(), nullptr);
    EXPECT_EQ(r.error().get<FormatError::NonPositiveExposure>()->from_mm, 1.5F);
    EXPECT_EQ(r.error().message(), "an exposure band from 1.5 mm asks for 0 s");
    // NaN compares false with every number, so a plain "less than or equal to zero" test would let
    // it through; it has to be refused as well.
    job.bands[1].exposure_s = std::nanf("");
    EXPECT_EQ(failure(job), "an exposure band from 1.5 mm asks for NaN s");

    // With the bands in order, the heights set earlier come to light: their steps are 0.05, 0 and
    // 0.06 mm.
    job.bands = {{0.0F, 1.0F, 2.0F}};
    EXPECT_EQ(failure(job),
              "Panel Printer steps the plate by the header's layer height, so a stack of layers of different "
              "thicknesses cannot be printed");

    job.printer.firmware.variable_layer_height = true;
    EXPECT_EQ(failure(job), "the printer panel is 40x30 but the masks are 1x1");

    job.panel_px = {40, 30};
    EXPECT_EQ(failure(job), "ok");
}

TEST(Validate, LayerStepsWithinATenthOfAMicrometreAreEven) {
    PrintJob job = valid_job();
    // The last step is 0.05005 mm, which is 0.05 micrometres off the others and so inside the
    // tolerance. The 0.16 below makes a step of 0.06 mm, 10 micrometres off.
    job.heights_mm = {0.0F, 0.05F, 0.1F, 0.15005F};
    EXPECT_EQ(failure(job), "ok");
    job.heights_mm = {0.0F, 0.05F, 0.1F, 0.16F};
    EXPECT_NE(validate(job).error().get<FormatError::VariableHeightUnsupported>(), nullptr);
    // A NaN height makes two steps NaN, and these must count as uneven rather than slip past the
    // comparison.
    job.heights_mm = {0.0F, 0.05F, std::nanf(""), 0.15F};
    EXPECT_NE(validate(job).error().get<FormatError::VariableHeightUnsupported>(), nullptr);
    job.heights_mm = {0.0F, 0.05F, 0.06F};
    job.printer.firmware.variable_layer_height = true;
    EXPECT_EQ(failure(job), "ok");
}

TEST(LayerCounter, PushesAndFinish) {
    const PrintJob job = valid_job();  // 3 layers of 40 × 30
    core_format::writer::LayerCounter count(job);
    EXPECT_EQ(count.complete().error().message(), "the header promised 3 layers but 0 were written");

    // Width and height are swapped, so the pixel count is right but the shape is not. A refused
    // layer is not counted, and the next one is still layer 0.
    auto wrong = count.admit(30, 40);
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().message(), "layer 0 is 30x40 but the printer panel is 40x30");
    EXPECT_EQ(count.pushed(), 0U);

    for (int i = 0; i < 2; ++i) ASSERT_TRUE(count.admit(40, 30).has_value());
    EXPECT_EQ(count.complete().error().message(), "the header promised 3 layers but 2 were written");
    ASSERT_TRUE(count.admit(40, 30).has_value());
    EXPECT_TRUE(count.complete().has_value());

    // One push too many fails on the count before the size is looked at.
    auto extra = count.admit(1, 1);
    // The message names 4 layers, the number this push would have made, yet the counter stays at 3
    // and complete() still succeeds afterwards.
    ASSERT_FALSE(extra.has_value());
    EXPECT_EQ(extra.error().message(), "the header promised 3 layers but 4 were written");
    EXPECT_TRUE(count.complete().has_value());
}

// A minimal kind that follows the contracts: a header of the layer count, then one
// byte per layer, the count patched in at finish.
struct TinyLayer {
    std::uint8_t first = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Keeps the grey of the first run and the size, which is all that the one-byte format and the
    // admission check need. A layer without runs encodes as 0.
    static TinyLayer encode(const core_raster::runs::LayerRuns& runs) {
        return {runs.runs.empty() ? std::uint8_t{0} : runs.runs.front().grey, runs.width, runs.height};
    }
};

class TinySink : public core_format::writer::DefaultEncode<TinyLayer> {
public:
    using Encoded = TinyLayer;
    TinySink(PrintJob job, std::unique_ptr<core_format::ser::WriteSeek> out)
        : job_(std::move(job)), out_(std::move(out)), count_(job_) {}

    // Admission comes before the write, so a layer of the wrong size, or one too many, leaves no
    // byte in the file.
    std::expected<void, FormatError> push(TinyLayer layer) {
        if (auto ok = count_.admit(layer.width, layer.height); !ok) return ok;
        core_format::ser::Fields f(*out_);
        return f.u8(layer.first);
    }
    // Consumes the sink. The count is checked first, so a file with missing layers fails before
    // its zeroed header is overwritten.
    std::expected<void, FormatError> finish(float volume_mm3) && {
        job_.volume_mm3 = volume_mm3;
        if (auto ok = count_.complete(); !ok) return ok;
        if (auto s = out_->seek(0, core_format::ser::Whence::Start); !s) return std::unexpected(FormatError(s.error()));
        core_format::ser::Fields f(*out_);
        // The u32 count and the f32 volume fill exactly the 8 zero bytes that begin wrote.
        // Changing one side without the other would overwrite layer bytes or leave a gap.
        if (auto ok = f.u32_le(count_.pushed()); !ok) return ok;
        if (auto ok = f.f32_le(job_.volume_mm3); !ok) return ok;
        if (auto fl = out_->flush(); !fl) return std::unexpected(FormatError(fl.error()));
        // Lets go of the stream only after a successful flush, as a flush error could no longer be
        // reported once it is gone.
        out_.reset();
        return {};
    }

private:
    // Must stay declared before count_, which is initialised from this member after the
    // constructor parameter has been moved from.
    PrintJob job_;
    std::unique_ptr<core_format::ser::WriteSeek> out_;
    core_format::writer::LayerCounter count_;
};

struct TinyWriter {
    using Sink = TinySink;
    std::expected<TinySink, FormatError> begin(const PrintJob& job,
                                               std::unique_ptr<core_format::ser::WriteSeek> out) const {
        // Validation runs before the stream is touched, which is why a refused job leaves the
        // output empty.
        if (auto ok = validate(job); !ok) return std::unexpected(ok.error());
        core_format::ser::Fields f(*out);
        if (auto ok = f.zeros(8); !ok) return std::unexpected(ok.error());
        return TinySink(job, std::move(out));
    }
};

// Checked at compile time, so a change to the writer contracts that this minimal kind no longer
// meets stops the build here.
static_assert(core_format::writer::SlicedFileWriter<TinyWriter>);
static_assert(core_format::writer::LayerSink<TinySink>);

// One run of a single grey covers the whole layer; at the default size that is 1200 pixels,
// matching the panel of valid_job.
core_raster::runs::LayerRuns layer_of(std::uint8_t grey, std::uint32_t w = 40, std::uint32_t h = 30) {
    return {{{w * h, grey}}, w, h};
}

TEST(WriteLifeCycle, BeginPushFinish) {
    std::shared_ptr<std::vector<std::uint8_t>> bytes;
    auto sink = TinyWriter{}.begin(valid_job(), core_format::testing::owned_output(bytes));
    ASSERT_TRUE(sink.has_value());
    for (std::uint8_t g : {10, 20, 30}) ASSERT_TRUE(sink->push(sink->encode(layer_of(g))).has_value());
    ASSERT_TRUE(std::move(*sink).finish(2.5F).has_value());
    // The count 3 in little-endian order, then 2.5F, which is 0x40200000, then one byte for each
    // layer.
    EXPECT_EQ(*bytes, (std::vector<std::uint8_t>{3, 0, 0, 0, 0x00, 0x00, 0x20, 0x40, 10, 20, 30}));
}

TEST(WriteLifeCycle, AnEmptyJobWritesNothing) {
    PrintJob job = valid_job();
    job.heights_mm = {0.0F};
    std::shared_ptr<std::vector<std::uint8_t>> bytes;
    auto sink = TinyWriter{}.begin(job, core_format::testing::owned_output(bytes));
    ASSERT_FALSE(sink.has_value());
    EXPECT_EQ(sink.error().message(), "job has no layers");
    EXPECT_TRUE(bytes->empty());
}

TEST(WriteLifeCycle, EveryStreamFailureIsIo) {
    // Fail each write, seek and flush in turn until the whole file goes through.
    for (int kind = 0; kind < 3; ++kind) {
        // Each round moves the failure one call further, until k is beyond the last call of that
        // kind and the file goes through, which ends the inner loop.
        for (std::uint64_t k = 1;; ++k) {
            core_format::testing::FailingWriter::Plan plan;
            (kind == 0 ? plan.fail_write : kind == 1 ? plan.fail_seek : plan.fail_flush) = k;
            auto out = std::make_unique<core_format::testing::FailingWriter>(plan);
            // Starts out as success. The guards below skip the remaining steps after a failure, so
            // the first error is the one examined.
            std::expected<void, FormatError> result;
            auto sink = TinyWriter{}.begin(valid_job(), std::move(out));
            if (!sink) {
                result = std::unexpected(sink.error());
            } else {
                for (std::uint8_t g : {1, 2, 3}) {
                    if (result) result = sink->push(sink->encode(layer_of(g)));
                }
                if (result) result = std::move(*sink).finish(0.0F);
            }
            if (result) break;
            EXPECT_TRUE(result.error().is<FormatError::Io>()) << result.error().debug();
            EXPECT_EQ(core_base::error::chain(result.error()), "cannot write output: Input/output error (os error 5)");
            // Stops the test if the writer keeps failing, where the loop would otherwise have no
            // end.
            ASSERT_LT(k, 100U);
        }
    }
}

}  // namespace
