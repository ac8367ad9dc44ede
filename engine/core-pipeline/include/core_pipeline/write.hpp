#pragma once
// The writing road: a plate sliced window by window, its layers folded (offset,
// rasterised, cured, measured) and encoded on the worker pool, and written in layer
// order through one sliced-file kind's layer sink; and the measuring road, which does
// the same work without encoding or writing anything.
//
// The calling thread drives both: it cuts the windows, begins the sink, measures and
// pushes the layers in order, finishes the sink and calls the observer. Rasterising,
// curing and encoding run on the pool of the calling thread (its oneTBB arena); the
// road starts no threads. So that the serial steps do not hold up the pool, the road
// overlaps them: while the calling thread measures group k and pushes group k − 1,
// the pool casts group k + 1 and encodes groups k − 1 and k. Every result is a
// function of the layers alone and is taken in layer order, so the written bytes and
// the measures never depend on the number of threads or the group size. At most one
// window of sliced layers and about two groups of rasterised and encoded layers are
// held at once.
//
// The output goes to a temporary file beside the target behind a 1 MiB buffer
// (`output::TempOutput`) and replaces the target only after the sink has finished: a
// failed or cancelled write leaves the target as it was.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core_analysis/stack.hpp"
#include "core_format/error.hpp"
#include "core_format/job.hpp"
#include "core_format/ser.hpp"
#include "core_format/writer.hpp"
#include "core_pipeline/error.hpp"
#include "core_pipeline/fold.hpp"
#include "core_pipeline/format.hpp"
#include "core_pipeline/output.hpp"
#include "core_raster/rasterizer.hpp"
#include "core_raster/runs.hpp"
#include "core_slicer/sliced.hpp"
#include "core_slicer/solid.hpp"
#include "core_slicer/windows.hpp"

namespace core_pipeline::write {

using core_analysis::stack::Measured;
using error::PipelineError;

// What a write slices: any slicing source, in practice a run's solid.
using Cut = core_slicer::solid::Source;

// The progress and stop hooks of a write or a measure. All three are called on the
// thread that drives the work, one call at a time.
class Observer {
public:
    virtual ~Observer() = default;
    // A window of layers has been cut; once per window, in order, before any of its
    // groups is folded.
    virtual void window(const core_slicer::sliced::Sliced& sliced) = 0;
    // `done` of `total` layers are in the file; once per group, after its last push.
    // A measure never calls it.
    virtual void layers(std::uint64_t done, std::uint64_t total) = 0;
    // Asked before each group of layers is folded (for a window's first group, before
    // the window is cut); true stops the work.
    virtual bool cancelled() = 0;
};

// Does nothing and never stops the work.
class NullObserver final : public Observer {
public:
    void window(const core_slicer::sliced::Sliced& /*sliced*/) override {}
    void layers(std::uint64_t /*done*/, std::uint64_t /*total*/) override {}
    bool cancelled() override { return false; }
};

// Everything a write needs.
struct WriteRequest {
    // The measures to fill (a run passes a copy of its own).
    Measured measured{};
    // The path's stem; the SL1 kinds name their layer images after it.
    std::string job_name{};
    // The job the file is written from. Its plan, panel and shading must be the ones
    // of `windows` and `raster`; its resin gives the tolerance (`Tolerance::of`).
    core_format::job::PrintJob job{};
    // The solid to slice; borrowed for the write.
    std::reference_wrapper<const Cut> source;
    // The plan: layers, sub-planes and the slice window.
    core_slicer::windows::Windows windows{};
    core_raster::rasterizer::RasterSettings raster{};
    // Layers per group, 0 counting as 1: the cadence of progress and cancelling, and
    // what bounds the layers held at once.
    std::size_t raster_window = 1;
    format::SlicedFormat kind{};
    // Hand the finished temporary file back in `Written::output` instead of renaming it
    // over the target, for a caller that judges the result first (and then commits or
    // discards it).
    bool defer_commit = false;
};

// The summary of a finished write.
struct Written {
    // The filled measures.
    Measured measured{};
    // Layers written.
    std::uint64_t layers = 0;
    // Layers that reached past the panel, and the farthest any did, in pixels.
    std::uint64_t clipped = 0;
    float largest_clip_px = 0.0F;
    // The resin volume of the stack (the measures' own, not narrowed).
    double volume_mm3 = 0.0;
    // The finished, flushed temporary file when the request deferred the commit.
    std::optional<output::TempOutput> output{};
};

// Writes the request's plate to `path` in the request's kind, through the kind's
// writer (one arm per kind, chosen at compile time). The road:
//   1. the temporary file beside `path` (`Create` on failure) and the sink's `begin`
//      with the job (`Write`; a job without layers is `EmptyJob`);
//   2. the windows [0, w), [w, 2w), … of the plan, each cut from the source (`Slice`)
//      and handed to `observer.window`;
//   3. each window's layers in groups of max(raster window, 1); before each group
//      `observer.cancelled()`: true stops the write, removes the temporary file and
//      gives nothing;
//   4. the group folded (`fold_group`, with the tolerance of the job's resin; `Raster`),
//      each layer encoded with its islands erased, pushed in layer order (`Write`),
//      then `observer.layers(done, total)`;
//   5. `finish` with the measured volume narrowed to f32 (`Write`), then the rename
//      over `path` (`Io`) unless the request defers it.
// On any error the temporary file is removed and `path` is left as it was.
[[nodiscard]] std::expected<std::optional<Written>, PipelineError> write(WriteRequest request,
                                                                         const std::filesystem::path& path,
                                                                         Observer& observer);

// Fills the measures as a write would, writing nothing: the plan cut window by window
// (each handed to `observer.window`), the layers folded in groups of max(pool threads,
// 1), `observer.cancelled()` asked before each group (true gives nothing). Never calls
// `observer.layers`. The first slicing or folding error ends it.
[[nodiscard]] std::expected<std::optional<Measured>, PipelineError> measure(
    const Cut& source, const core_slicer::windows::Windows& plan, const core_raster::rasterizer::RasterSettings& raster,
    const fold::Tolerance& tolerance, Measured measured, Observer& observer);

namespace detail {

// A kind's layer sink behind one interface, so that the road is compiled once. The
// encoded layers wait in numbered slots between `encode` and `push`.
class ErasedSink {
public:
    virtual ~ErasedSink() = default;
    // Makes room for `count` slots.
    virtual void slots(std::size_t count) = 0;
    // Encodes a layer into slot `slot`; called on pool threads, for different slots at
    // once, and only reads the sink.
    virtual void encode(std::size_t slot, const core_raster::runs::LayerRuns& runs) = 0;
    // Pushes the layer of slot `slot` and empties the slot.
    virtual std::expected<void, core_format::error::FormatError> push(std::size_t slot) = 0;
    // Finishes the file; the sink is spent.
    virtual std::expected<void, core_format::error::FormatError> finish(float volume_mm3) = 0;
};

template <core_format::writer::LayerSink S>
class SinkOf final : public ErasedSink {
public:
    explicit SinkOf(S sink) : sink_(std::move(sink)) {}

    void slots(std::size_t count) override { slots_.resize(count); }
    void encode(std::size_t slot, const core_raster::runs::LayerRuns& runs) override {
        slots_[slot].emplace(std::as_const(sink_).encode(runs));
    }
    std::expected<void, core_format::error::FormatError> push(std::size_t slot) override {
        auto layer = std::move(*slots_[slot]);
        slots_[slot].reset();
        return sink_.push(std::move(layer));
    }
    std::expected<void, core_format::error::FormatError> finish(float volume_mm3) override {
        return std::move(sink_).finish(volume_mm3);
    }

private:
    S sink_;
    std::vector<std::optional<typename S::Encoded>> slots_;
};

// Begins a sink on the job and the stream.
using Begin = std::function<std::expected<std::unique_ptr<ErasedSink>, core_format::error::FormatError>(
    const core_format::job::PrintJob&, std::unique_ptr<core_format::ser::WriteSeek>)>;

// The road of `write` with the sink that `begin` gives.
[[nodiscard]] std::expected<std::optional<Written>, PipelineError> write_through(const Begin& begin,
                                                                                 WriteRequest request,
                                                                                 const std::filesystem::path& path,
                                                                                 Observer& observer);

}  // namespace detail

// The road of `write` through a given writer instead of the request's kind (which is
// then not read): for writers of other kinds than the built-in ones, and for tests.
template <core_format::writer::SlicedFileWriter W>
[[nodiscard]] std::expected<std::optional<Written>, PipelineError> write_with(const W& writer, WriteRequest request,
                                                                              const std::filesystem::path& path,
                                                                              Observer& observer) {
    static_assert(core_format::writer::LayerSink<typename W::Sink>);
    const detail::Begin begin = [&writer](const core_format::job::PrintJob& job,
                                          std::unique_ptr<core_format::ser::WriteSeek> out)
        -> std::expected<std::unique_ptr<detail::ErasedSink>, core_format::error::FormatError> {
        auto sink = writer.begin(job, std::move(out));
        if (!sink) return std::unexpected(std::move(sink.error()));
        return std::make_unique<detail::SinkOf<typename W::Sink>>(std::move(*sink));
    };
    return detail::write_through(begin, std::move(request), path, observer);
}

}  // namespace core_pipeline::write
