/*
 * Tests turning an opened sliced file into a new one of another kind. The `JobOf` tests pass
 * headers, without any masks, to `job_of` and look at the job or the refusal. The `Layers` and
 * `Destination` tests go on from there: a source file feeds `Layers`, which decodes the masks and
 * sums their volume, and `Destination::write` encodes them into a memory stream. `job_of` has to
 * come first where a file is written, since `Layers` takes its layer boundaries from the job.
 * `Recording` keeps the observer's calls in order, so the tests can check how far a write got.
 */
#include "core_pipeline/convert.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core_base/error.hpp"
#include "core_base/stream.hpp"
#include "core_base/testing.hpp"
#include "core_pipeline/read.hpp"
#include "small_files.hpp"
#include "streams.hpp"

namespace {

using core_format::error::FormatError;
using core_format::reader::LayerEntry;
using core_format::reader::SlicedFile;
using core_pipeline::convert::Destination;
using core_pipeline::convert::job_of;
using core_pipeline::convert::Layers;
using core_pipeline::convert::Target;
using core_pipeline::error::PipelineError;
using core_pipeline::format::SlicedFormat;
using core_raster::runs::LayerRuns;
using GreyRun = core_raster::runs::Run;
using printer_profiles::material::MaterialProfile;
using printer_profiles::printer::PrinterProfile;

// A header of `layers` layers of 0.05 mm on the small panel.
SlicedFile header(std::uint32_t layers) {
    // `display_mm` and `volume_mm3` are left unset, so a test that needs them adds them itself.
    // The tops are 0.05, 0.10, 0.15 and so on, and the first two layers get 25 s to agree with
    // `bottom_layers`, so the exposures need no bands unless a test changes one.
    SlicedFile f;
    f.format = "goo";
    f.width_px = small_files::WIDTH;
    f.height_px = small_files::HEIGHT;
    f.layer_height_mm = 0.05F;
    f.exposure_s = 3.0F;
    f.bottom_exposure_s = 25.0F;
    f.bottom_layers = 2;
    f.grey_steps = 256;
    for (std::uint32_t i = 0; i < layers; ++i) {
        f.layers.push_back(LayerEntry{.z_mm = static_cast<float>(i + 1) * 0.05F, .exposure_s = i < 2 ? 25.0F : 3.0F});
    }
    return f;
}

// The printer and resin a conversion aims at. Tests change the fields first and call `target()`
// afterwards, so that the target carries the change.
struct Fixture {
    PrinterProfile printer = small_files::printer();
    MaterialProfile resin{};

    [[nodiscard]] Target target(SlicedFormat format = SlicedFormat::goo()) const {
        return Target{.job_name = "cube", .printer = printer, .resin = resin, .created_s = 42, .format = format};
    }
};

// Folds success into "ok", so a comparison of texts fails with a readable value instead of asking
// a successful result for its error.
std::string message_of(const std::expected<core_format::job::PrintJob, PipelineError>& r) {
    return r ? std::string("ok") : r.error().message();
}

// The header states 24 px across while the printer is widened to 32, so only the width differs;
// one differing side is enough for a refusal.
TEST(JobOf, RefusesMasksOfAnotherPanelSize) {
    Fixture fx;
    fx.printer.display.width_px = 32;
    const auto r = job_of(header(4), fx.target());
    ASSERT_FALSE(r.has_value());
    ASSERT_TRUE(r.error().is<PipelineError::PanelMismatch>());
    EXPECT_EQ(r.error().message(),
              "the file's masks are 24 x 16 px and the printer's panel is 32 x 16 px; a mask is not resampled");
    EXPECT_EQ(r.error().source(), nullptr);
    // Checked first: uneven layers on another panel still name the panel.
    SlicedFile uneven = header(4);
    // The last step becomes 0.85 mm against 0.05 mm for the others, which on a matching panel
    // would be refused as varying heights.
    uneven.layers[3].z_mm = 1.0F;
    EXPECT_TRUE(job_of(uneven, fx.target()).error().is<PipelineError::PanelMismatch>());
}

// The limit is one percent of the printer's own side, each side on its own: 1 mm of 100 and 0.5 mm
// of 50. A size exactly on the limit passes.
TEST(JobOf, AllowsOnePercentOfPanelSizeInMillimetres) {
    Fixture fx;
    fx.printer.display.width_mm = 100.0F;
    fx.printer.display.height_mm = 50.0F;
    // Steps to the neighbouring float, so a case lies just outside the limit and a change from an
    // inclusive to an exclusive comparison shows up.
    const auto up = [](float v) { return std::nextafter(v, 1000.0F); };
    const auto down = [](float v) { return std::nextafter(v, 0.0F); };
    struct Case {
        float width;
        float height;
        bool ok;
    };
    // The NaN row guards the direction of the comparison: every ordered comparison with NaN is
    // false, so a check written as "refuse when the difference is too large" would let it through.
    const Case cases[] = {
        {100.0F, 50.0F, true},      {101.0F, 50.0F, true},      {up(101.0F), 50.0F, false},
        {99.0F, 50.0F, true},       {down(99.0F), 50.0F, false}, {100.0F, 50.5F, true},
        {100.0F, up(50.5F), false}, {100.0F, 49.5F, true},      {100.0F, down(49.5F), false},
        {NAN, 50.0F, false},
    };
    for (const auto& c : cases) {
        SlicedFile h = header(3);
        h.display_mm = core_format::reader::DisplaySize{c.width, c.height};
        const auto r = job_of(h, fx.target());
        EXPECT_EQ(r.has_value(), c.ok) << c.width << " x " << c.height;
        if (!r) {
            EXPECT_TRUE(r.error().is<PipelineError::PanelSizeMismatch>());
        }
    }
    SlicedFile h = header(3);
    h.display_mm = core_format::reader::DisplaySize{102.0F, 50.0F};
    EXPECT_EQ(message_of(job_of(h, fx.target())),
              "the file's masks were drawn for a 102.00 x 50.00 mm panel and the printer's is 100.00 x 50.00 mm; "
              "the print would come out at the wrong scale");
    // A file that states no size is not checked.
    EXPECT_TRUE(job_of(header(3), fx.target()).has_value());
}

TEST(JobOf, RefusesStepsThatDifferByATenThousandthOfAMillimetre) {
    Fixture fx;
    const auto with_last_top = [](float top) {
        SlicedFile h = header(3);
        // 0.5 and 1.0 are exact in binary, so the first step is exactly 0.5 and the last is `top`
        // − 1.0 with no rounding from the other tops mixed in.
        h.layers[0].z_mm = 0.5F;
        h.layers[1].z_mm = 1.0F;
        h.layers[2].z_mm = top;
        return h;
    };
    // Steps of exactly 0.5, then 0.5 ± 0.0001 (to the float), then a little less.
    EXPECT_EQ(message_of(job_of(with_last_top(1.5001F), fx.target())),
              "the file's layers are not all one height, which a conversion cannot carry yet");
    EXPECT_FALSE(job_of(with_last_top(1.4999F), fx.target()).has_value());
    EXPECT_TRUE(job_of(with_last_top(1.50009F), fx.target()).has_value());
    EXPECT_TRUE(job_of(with_last_top(1.49991F), fx.target()).has_value());
    EXPECT_TRUE(job_of(with_last_top(1.5F), fx.target()).has_value());
    EXPECT_TRUE(job_of(with_last_top(1.5001F), fx.target()).error().is<PipelineError::VaryingHeights>());

    // The steps compared are those between layer tops; the first layer's own
    // thickness is not one of them.
    SlicedFile thick_first = header(4);
    // Tops at 0.1, 0.35, 0.6 and 0.85: every step is 0.25 although the first layer is only 0.1
    // thick.
    for (std::uint32_t i = 0; i < 4; ++i) thick_first.layers[i].z_mm = 0.1F + static_cast<float>(i) * 0.25F;
    EXPECT_TRUE(job_of(thick_first, fx.target()).has_value());
}

// The printer and the resin's name come from the target, while heights, exposures and the bottom
// layer count come from the file. The resin is given values that disagree with the file, so a
// field taken from the wrong side shows.
TEST(JobOf, TakesTheTargetAndCarriesTheSourcesHeightsAndExposures) {
    Fixture fx;
    fx.resin.layer_height_mm = 0.1F;  // another height than the file's: no thickness correction may follow
    fx.resin.transition_layers = 3;
    fx.resin.name = "Grey";
    SlicedFile h = header(7);
    h.volume_mm3 = 123.5F;
    auto job = job_of(h, fx.target());
    ASSERT_TRUE(job.has_value()) << job.error().debug();

    EXPECT_EQ(job->printer, fx.printer);
    EXPECT_EQ(job->material.name, "Grey");
    // Seven layers have eight boundaries: the plate at 0 and then the top of each layer, so layer
    // i lies between entries i and i + 1.
    ASSERT_EQ(job->heights_mm.size(), 8U);
    EXPECT_EQ(job->heights_mm[0], 0.0F);
    for (std::uint32_t i = 0; i < 7; ++i) EXPECT_EQ(job->heights_mm[i + 1], h.layers[i].z_mm);
    EXPECT_EQ(job->top_mm, h.layers[6].z_mm);
    EXPECT_EQ(job->material.exposure_s, 3.0F);
    EXPECT_EQ(job->material.bottom_exposure_s, 25.0F);
    EXPECT_EQ(job->material.bottom_layers, 2U);
    // The resin asked for 3 transition layers. They are dropped because a ramp would alter the
    // exposures of layers 2 to 4, which the file states as 3 s.
    EXPECT_EQ(job->material.transition_layers, 0U);
    EXPECT_TRUE(job->bands.empty());
    for (std::uint32_t i = 0; i < 7; ++i) EXPECT_EQ(job->exposure_of_layer_s(i), h.layers[i].exposure_s) << i;
    EXPECT_EQ(job->volume_mm3, 123.5F);
    EXPECT_EQ(job->created_s, 42U);
    EXPECT_EQ(job->panel_px, (core_format::job::PanelSize{small_files::WIDTH, small_files::HEIGHT}));
    EXPECT_EQ(job->pixel_mm, (core_format::job::PixelSize{small_files::PITCH_MM, small_files::PITCH_MM}));
    EXPECT_FALSE(job->binary);
    EXPECT_FALSE(job->mirror_x);
    EXPECT_FALSE(job->mirror_y);
    EXPECT_FALSE(job->preview.has_value());

    // An unstated volume becomes 0 instead of a refusal, and two grey steps, lit or unlit, make
    // the job binary.
    h.volume_mm3.reset();
    h.grey_steps = 2;
    job = job_of(h, fx.target());
    EXPECT_EQ(job->volume_mm3, 0.0F);
    EXPECT_TRUE(job->binary);

    // No layers: no boundaries at all, which the writers refuse as an empty job.
    job = job_of(header(0), fx.target());
    ASSERT_TRUE(job.has_value());
    EXPECT_TRUE(job->heights_mm.empty());
    EXPECT_EQ(job->layer_count(), 0U);
}

// Layers 4 and 5 share 4 s and layer 7 has 5 s, which makes two bands; layer 6 between them keeps
// the ordinary 3 s. A printer without per-layer settings gets no bands, and the conversion still
// succeeds.
TEST(JobOf, CarriesPerLayerExposuresAsBandsWhereThePrinterReadsThem) {
    Fixture fx;
    SlicedFile h = header(8);
    h.layers[4].exposure_s = 4.0F;
    h.layers[5].exposure_s = 4.0F;
    h.layers[7].exposure_s = 5.0F;
    auto job = job_of(h, fx.target());
    ASSERT_TRUE(job.has_value());
    EXPECT_EQ(job->bands.size(), 2U);
    for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(job->exposure_of_layer_s(i), h.layers[i].exposure_s) << i;

    fx.printer.firmware.per_layer_settings = false;
    job = job_of(h, fx.target());
    ASSERT_TRUE(job.has_value());
    EXPECT_TRUE(job->bands.empty());
}

// An opened file of masks kept in memory; layer `fail_at` cannot be decoded.
class MemoryFile final : public core_format::reader::OpenFile {
public:
    // The default `fail_at` is the largest index there is, so no layer of these small files
    // reaches it.
    MemoryFile(std::vector<LayerRuns> layers, std::uint32_t fail_at = UINT32_MAX)
        : layers_(std::move(layers)), fail_at_(fail_at) {
        // Counts `layers_` and not the parameter, which has been moved from by the time the body
        // runs.
        file_ = header(static_cast<std::uint32_t>(layers_.size()));
    }
    [[nodiscard]] const SlicedFile& file() const override { return file_; }
    std::expected<LayerRuns, FormatError> layer(std::uint32_t index) override {
        // Comes before the range check, so the chosen layer fails with a decoding error even when
        // its index is past the end. The offset 99 is there to be found again in the final
        // message.
        if (index == fail_at_) return std::unexpected(FormatError::MalformedRun{.offset = 99});
        if (index >= layers_.size()) {
            return std::unexpected(FormatError::NoSuchLayer{index, static_cast<std::uint32_t>(layers_.size())});
        }
        return layers_[index];
    }

private:
    SlicedFile file_;
    std::vector<LayerRuns> layers_;
    std::uint32_t fail_at_;
};

std::vector<LayerRuns> masks(std::uint32_t n) {
    std::vector<LayerRuns> out;
    for (std::uint32_t i = 0; i < n; ++i) out.push_back(small_files::mask(i));
    return out;
}

// Records the observer's calls; answers `cancelled` with true at its `cancel_at`-th
// question (counted from 1).
class Recording final : public core_pipeline::write::Observer {
public:
    // With the default of 0 the work is not stopped: `asked_` is raised before it is compared, so
    // the first question already counts as 1.
    explicit Recording(int cancel_at = 0) : cancel_at_(cancel_at) {}
    void window(const core_slicer::sliced::Sliced& /*sliced*/) override { calls.emplace_back("window"); }
    void layers(std::uint64_t done, std::uint64_t total) override {
        calls.push_back(std::to_string(done) + "/" + std::to_string(total));
    }
    bool cancelled() override {
        calls.emplace_back("?");
        return ++asked_ == cancel_at_;
    }
    std::vector<std::string> calls;

private:
    int cancel_at_;
    int asked_ = 0;
};

// A panel has 24 × 16 = 384 pixels. The first mask describes 10 + 384 = 394, so its last run is
// cut to 374. The second describes only 10: its empty run is dropped, the two equal runs are
// joined and the remaining 374 pixels are filled with black.
TEST(Layers, FitsDecodedMasksToThePanelAndAddsTheirVolume) {
    const std::uint32_t panel = small_files::WIDTH * small_files::HEIGHT;
    LayerRuns longer{.runs = {GreyRun{10, 0}, GreyRun{panel, 200}}, .width = small_files::WIDTH, .height = small_files::HEIGHT};
    LayerRuns shorter{.runs = {GreyRun{0, 9}, GreyRun{5, 255}, GreyRun{5, 255}}, .width = small_files::WIDTH,
                      .height = small_files::HEIGHT};
    MemoryFile file({longer, shorter});
    // The boundaries make the layers 0.5 and 0.25 mm thick, and 0.25 is the area of a pixel in
    // mm². Different thicknesses show that each layer is weighted by its own.
    Layers layers(file, {0.0F, 0.5F, 0.75F}, 0.25);
    EXPECT_EQ(layers.count(), 2U);

    auto a = layers.read(0);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->runs, (std::vector<GreyRun>{{10, 0}, {panel - 10, 200}}));
    auto b = layers.read(1);
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->runs, (std::vector<GreyRun>{{10, 255}, {panel - 10, 0}}));
    // (374 × 200 / 255 × 0.25 × 0.5) + (10 × 0.25 × 0.25): grey 200 cures 200 / 255 of
    // a pixel.
    EXPECT_DOUBLE_EQ(layers.volume_mm3(), 374.0 * 200.0 / 255.0 * 0.25 * 0.5 + 0.625);

    // The file's error comes back as it is, not yet wrapped in a `PipelineError`; that happens in
    // `Destination::write`.
    auto past = layers.read(2);
    ASSERT_FALSE(past.has_value());
    EXPECT_TRUE(past.error().is<FormatError::NoSuchLayer>());
}

// A GOO file converted to every kind: the layers read back from the new file are the
// source's, the progress comes once per group of pool-thread-count layers, and the
// volume is the masks' (which the file's own stated volume does not change).
TEST(Destination, ConvertsAnOpenedFileToEveryKind) {
    core_format::testing::MemoryStream source;
    // Taken before the stream is moved into the writer, as the bytes are read through this handle
    // once the stream is gone.
    auto source_bytes = source.buffer();
    ASSERT_TRUE(small_files::write_kind(SlicedFormat::goo(), small_files::job(7),
                                        std::make_unique<core_format::testing::MemoryStream>(std::move(source)))
                    .has_value());

    Fixture fx;
    double expected_volume = 0.0;
    for (std::uint32_t i = 0; i < 7; ++i) {
        // Subtracts float tops, as the job's boundaries are floats. A plain 0.05 would differ by
        // far more than the few last places that `EXPECT_DOUBLE_EQ` allows.
        const float thickness = static_cast<float>(i + 1) * 0.05F - static_cast<float>(i) * 0.05F;
        expected_volume += static_cast<double>(small_files::lit_of(i)) * (0.05 * 0.05) * thickness;
    }

    for (const SlicedFormat kind : core_pipeline::format::all_choices()) {
        SCOPED_TRACE(std::string(kind.label()));
        // Opened anew for each kind, with a new `Layers` below: the volume adds up over the layers
        // read, so one reused across kinds would carry the earlier sums along.
        auto opened = core_pipeline::read::Family::of(core_pipeline::read::Family::Kind::Goo)
                          .open_from(std::make_unique<core_base::stream::OwnedMemoryReader>(*source_bytes));
        ASSERT_TRUE(opened.has_value());
        auto job = job_of(opened->file(), fx.target(kind));
        ASSERT_TRUE(job.has_value()) << job.error().debug();
        const double area = 0.05 * 0.05;
        Layers layers(*opened, job->heights_mm, area);
        const Destination destination{.job_name = "cube", .job = *job, .format = kind};

        core_format::testing::MemoryStream out;
        auto out_bytes = out.buffer();
        Recording observer;
        // Two threads fix the group size at 2, so the expected calls do not depend on the
        // machine's core count.
        auto written =
            core_base::testing::in_arena(2, [&] { return destination.write(out, layers, observer); });
        ASSERT_TRUE(written.has_value()) << written.error().debug();
        ASSERT_TRUE(written->has_value());
        EXPECT_EQ((*written)->layers, 7U);
        EXPECT_DOUBLE_EQ((*written)->volume_mm3, expected_volume);
        // Groups of 2, 2, 2 and 1 layers. Each is preceded by a question, and no "window" appears
        // because nothing is cut from a model here.
        EXPECT_EQ(observer.calls, (std::vector<std::string>{"?", "2/7", "?", "4/7", "?", "6/7", "?", "7/7"}));

        // The reader is picked by the extension the kind gives its files, so this also checks that
        // the extension leads back to a family able to read them.
        auto family = core_pipeline::read::claimed_by("x." + std::string(kind.extension()));
        ASSERT_TRUE(family.has_value());
        auto back = family->open_from(std::make_unique<core_base::stream::OwnedMemoryReader>(*out_bytes));
        ASSERT_TRUE(back.has_value()) << back.error().debug();
        ASSERT_EQ(back->file().layer_count(), 7U);
        for (std::uint32_t i = 0; i < 7; ++i) {
            auto layer = back->layer(i);
            ASSERT_TRUE(layer.has_value()) << layer.error().debug();
            EXPECT_EQ(small_files::pixels(*layer), small_files::pixels(small_files::mask(i))) << "layer " << i;
        }
    }
}

// The third question is answered with stop after two groups of two layers, so 4 of 7 are done and
// nothing is reported afterwards.
TEST(Destination, StopsWhenTheObserverCancels) {
    Fixture fx;
    MemoryFile file(masks(7));
    auto job = job_of(file.file(), fx.target());
    ASSERT_TRUE(job.has_value());
    Layers layers(file, job->heights_mm, 0.0025);
    const Destination destination{.job_name = "cube", .job = *job, .format = SlicedFormat::goo()};
    core_format::testing::MemoryStream out;
    Recording observer(3);
    auto written = core_base::testing::in_arena(2, [&] { return destination.write(out, layers, observer); });
    // Stopping is not an error: the outer result holds a value, and the optional inside it is
    // empty.
    ASSERT_TRUE(written.has_value());
    EXPECT_FALSE(written->has_value());
    EXPECT_EQ(observer.calls, (std::vector<std::string>{"?", "2/7", "?", "4/7", "?"}));
}

// Layer 3 is in the second group, layers 2 and 3. The first group is reported, the second question
// is asked, and the failure arrives before "4/7" can be.
TEST(Destination, NamesTheLayerThatCannotBeDecoded) {
    Fixture fx;
    MemoryFile file(masks(7), 3);
    auto job = job_of(file.file(), fx.target());
    ASSERT_TRUE(job.has_value());
    Layers layers(file, job->heights_mm, 0.0025);
    const Destination destination{.job_name = "cube", .job = *job, .format = SlicedFormat::ctb(5)};
    core_format::testing::MemoryStream out;
    Recording observer;
    auto written = core_base::testing::in_arena(2, [&] { return destination.write(out, layers, observer); });
    ASSERT_FALSE(written.has_value());
    ASSERT_TRUE(written.error().is<PipelineError::Decode>());
    // The index counts from 0 and is that of the whole file, not of the group.
    EXPECT_EQ(core_base::error::chain(written.error()), "cannot decode layer 3: run-length data is corrupt at byte 99");
    EXPECT_EQ(observer.calls, (std::vector<std::string>{"?", "2/7", "?"}));
}

// Both refusals come before the first layer is asked for, so the observer hears nothing. No arena
// is needed, as the group size plays no part.
TEST(Destination, PassesOnTheWritersRefusal) {
    Fixture fx;
    // With both names set to a bare "Printer", the CXDLP writer of version 4 answers `Missing`.
    fx.printer.machine_name = "Printer";
    fx.printer.name = "Printer";
    MemoryFile file(masks(3));
    auto job = job_of(file.file(), fx.target());
    ASSERT_TRUE(job.has_value());
    Layers layers(file, job->heights_mm, 0.0025);
    core_format::testing::MemoryStream out;
    auto bytes = out.buffer();
    Recording observer;
    const Destination cxdlp{.job_name = "cube", .job = *job, .format = SlicedFormat::cxdlp(4)};
    auto written = cxdlp.write(out, layers, observer);
    ASSERT_FALSE(written.has_value());
    ASSERT_TRUE(written.error().is<PipelineError::Write>());
    EXPECT_TRUE(written.error().get<PipelineError::Write>()->source.is<FormatError::Missing>());
    EXPECT_EQ(written.error().message(), "cannot encode the sliced file");
    // A refused write leaves the output empty, with no partial header in it.
    EXPECT_TRUE(bytes->empty());
    EXPECT_TRUE(observer.calls.empty());

    // A job without layers is refused by `begin`.
    MemoryFile empty({});
    auto none = job_of(empty.file(), fx.target());
    // `job_of` accepts a file without layers; the refusal is left to the writer.
    ASSERT_TRUE(none.has_value());
    Layers no_layers(empty, none->heights_mm, 0.0025);
    const Destination goo{.job_name = "cube", .job = *none, .format = SlicedFormat::goo()};
    written = goo.write(out, no_layers, observer);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(core_base::error::chain(written.error()), "cannot encode the sliced file: job has no layers");
}

}  // namespace
