#include "core_pipeline/write.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <array>
#include <span>

#include "casting.hpp"
#include "core_analysis/layer.hpp"
#include "core_base/pool.hpp"
#include "writers.hpp"

namespace core_pipeline::write {

namespace {

using core_raster::runs::LayerRuns;
using fold::detail::Cast;

// A group of consecutive layers of one window.
struct Span {
    std::uint64_t first = 0;
    std::size_t count = 0;
};

// A group being cast on the pool.
struct Casting {
    Span span;
    std::vector<Cast> cast;
    std::expected<void, PipelineError> result;
};

// A measured group: what its encoders read and what its pushes count.
struct Held {
    Span span;
    std::vector<fold::Folded> folded;  // runs emptied as each layer is encoded
};

// Drives one write or measure. The groups go through four steps: cast (pool), measure
// (calling thread, in order), encode (pool) and push (calling thread, in order). While
// the calling thread measures group k and pushes group k − 1, the pool casts group
// k + 1 and encodes groups k − 1 and k, so the serial steps stay off the pool's path;
// two of each buffer alternate by the group's parity.
class Road {
public:
    Road(const Cut& source, const core_slicer::windows::Windows& plan,
         const core_raster::rasterizer::RasterSettings& raster, const fold::Tolerance& tolerance, Measured& measured,
         Observer& observer, std::size_t group, detail::ErasedSink* sink)
        : source_(source),
          plan_(plan),
          raster_(raster),
          tolerance_(tolerance),
          measured_(measured),
          observer_(observer),
          group_(std::max<std::size_t>(group, 1)),
          sink_(sink),
          total_(plan.layer_count()) {}

    Road(const Road&) = delete;
    Road& operator=(const Road&) = delete;
    // Nothing may still run on the buffers when they go.
    ~Road() { settle(); }

    // True when every layer went through, false when the observer stopped the work.
    std::expected<bool, PipelineError> run();

    [[nodiscard]] std::uint64_t pushed() const { return pushed_; }
    [[nodiscard]] std::uint64_t clipped() const { return clipped_; }
    [[nodiscard]] float largest_clip_px() const { return largest_clip_; }

private:
    void settle() {
        for (auto& g : casting_) g.wait();
        for (auto& g : encoding_) g.wait();
    }

    // Asks the observer, cuts the next window when the next group starts one, and
    // starts casting the next group on the pool. False when the observer said stop.
    std::expected<bool, PipelineError> start_casting(std::size_t parity);
    // Measures a cast group in layer order into held_[parity].
    void measure(std::size_t parity);
    // Starts encoding held_[parity] into the sink's slots of that parity.
    void start_encoding(std::size_t parity);
    // Pushes held_[parity] in layer order and reports the layers done.
    std::expected<void, PipelineError> push(std::size_t parity);

    const Cut& source_;
    const core_slicer::windows::Windows& plan_;
    const core_raster::rasterizer::RasterSettings& raster_;
    const fold::Tolerance& tolerance_;
    Measured& measured_;
    Observer& observer_;
    const std::size_t group_;
    detail::ErasedSink* sink_;
    const std::uint64_t total_;

    // The window being cast from, and the index of its first layer.
    core_slicer::sliced::Sliced window_;
    std::uint64_t window_from_ = 0;
    std::uint64_t window_to_ = 0;
    // The first layer of the next group to cast.
    std::uint64_t next_ = 0;

    std::array<Casting, 2> cast_;
    std::array<Held, 2> held_;
    std::array<tbb::task_group, 2> casting_;
    std::array<tbb::task_group, 2> encoding_;

    std::uint64_t pushed_ = 0;
    std::uint64_t clipped_ = 0;
    float largest_clip_ = 0.0F;
};

std::expected<bool, PipelineError> Road::start_casting(std::size_t parity) {
    if (observer_.cancelled()) return false;
    if (next_ == window_to_) {
        // Every group of the window is cast: its contours can go before the next is cut.
        window_ = {};
        const std::uint64_t to = std::min<std::uint64_t>(next_ + std::max<std::size_t>(plan_.window, 1), total_);
        auto sliced = plan_.cut(source_, next_, to);
        if (!sliced) return std::unexpected(PipelineError::Slice{std::move(sliced.error())});
        window_ = std::move(*sliced);
        window_from_ = next_;
        window_to_ = to;
        observer_.window(window_);
    }
    Casting& c = cast_[parity];
    c.span = Span{next_, static_cast<std::size_t>(std::min<std::uint64_t>(group_, window_to_ - next_))};
    next_ += c.span.count;
    const std::span<const core_slicer::layer::Layer> layers(window_.layers.data() + (c.span.first - window_from_),
                                                            c.span.count);
    casting_[parity].run(
        [this, &c, layers] { c.result = fold::detail::cast_all(layers, c.span.first, raster_, tolerance_, c.cast); });
    return true;
}

void Road::measure(std::size_t parity) {
    Casting& c = cast_[parity];
    Held& h = held_[parity];
    h.span = c.span;
    fold::detail::measure_all(c.cast, c.span.first, plan_.plan, measured_, h.folded);
}

void Road::start_encoding(std::size_t parity) {
    Held& h = held_[parity];
    const std::size_t base = parity * group_;
    encoding_[parity].run([this, &h, base] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, h.span.count, 1),
                          [&](const tbb::blocked_range<std::size_t>& r) {
                              for (std::size_t i = r.begin(); i != r.end(); ++i) {
                                  fold::Folded& f = h.folded[i];
                                  if (f.stretches.empty()) {
                                      sink_->encode(base + i, f.runs);
                                  } else {
                                      sink_->encode(base + i, core_analysis::layer::erase(f.runs, f.stretches));
                                  }
                                  f.runs = LayerRuns{};
                              }
                          });
    });
}

std::expected<void, PipelineError> Road::push(std::size_t parity) {
    const Held& h = held_[parity];
    const std::size_t base = parity * group_;
    for (std::size_t i = 0; i < h.span.count; ++i) {
        if (auto pushed = sink_->push(base + i); !pushed) {
            return std::unexpected(PipelineError::Write{std::move(pushed.error())});
        }
        ++pushed_;
        const float clip = h.folded[i].clip_px;
        if (clip > 0.0F) {
            ++clipped_;
            largest_clip_ = std::max(largest_clip_, clip);
        }
    }
    observer_.layers(pushed_, total_);
    return {};
}

std::expected<bool, PipelineError> Road::run() {
    if (total_ == 0) return true;
    if (sink_ != nullptr) sink_->slots(2 * group_);

    auto started = start_casting(0);
    if (!started) return std::unexpected(std::move(started.error()));
    if (!*started) return false;

    bool previous = false;  // the group before this one is measured and not yet pushed
    for (std::size_t g = 0;; ++g) {
        const std::size_t parity = g % 2;
        const std::size_t other = 1 - parity;
        casting_[parity].wait();
        if (!cast_[parity].result) {
            // The groups before this one still go in first, as they would one group
            // at a time, so that the error reported does not depend on the overlap.
            PipelineError failed = std::move(cast_[parity].result.error());
            if (previous) {
                encoding_[other].wait();
                if (auto p = push(other); !p) return std::unexpected(std::move(p.error()));
            }
            return std::unexpected(std::move(failed));
        }

        // An error met while cutting ahead; this group still goes in first.
        std::optional<PipelineError> ahead;
        const bool more = next_ < total_;
        if (more) {
            auto next = start_casting(other);
            if (!next) {
                ahead = std::move(next.error());
            } else if (!*next) {
                return false;
            }
        }

        measure(parity);
        if (sink_ != nullptr) {
            start_encoding(parity);
            if (previous) {
                encoding_[other].wait();
                if (auto p = push(other); !p) return std::unexpected(std::move(p.error()));
            }
            previous = true;
        }
        if (!more || ahead) {
            if (sink_ != nullptr) {
                encoding_[parity].wait();
                if (auto p = push(parity); !p) return std::unexpected(std::move(p.error()));
            }
            if (ahead) return std::unexpected(std::move(*ahead));
            return true;
        }
    }
}

std::expected<std::optional<Written>, PipelineError> finish_write(std::unique_ptr<detail::ErasedSink> sink,
                                                                  output::TempOutput out, Measured measured,
                                                                  const Road& road, bool defer_commit) {
    auto finished = sink->finish(static_cast<float>(measured.volume_mm3));
    sink.reset();
    if (!finished) {
        std::move(out).discard();
        return std::unexpected(PipelineError::Write{std::move(finished.error())});
    }
    Written written;
    written.layers = road.pushed();
    written.clipped = road.clipped();
    written.largest_clip_px = road.largest_clip_px();
    written.volume_mm3 = measured.volume_mm3;
    written.measured = std::move(measured);
    if (defer_commit) {
        written.output.emplace(std::move(out));
    } else if (auto committed = std::move(out).commit(); !committed) {
        return std::unexpected(std::move(committed.error()));
    }
    return written;
}

}  // namespace

namespace detail {

std::expected<std::optional<Written>, PipelineError> write_through(const Begin& begin, WriteRequest request,
                                                                   const std::filesystem::path& path,
                                                                   Observer& observer) {
    auto out = output::TempOutput::create(path);
    if (!out) return std::unexpected(std::move(out.error()));
    auto sink = begin(request.job, out->borrow());
    if (!sink) {
        std::move(*out).discard();
        return std::unexpected(PipelineError::Write{std::move(sink.error())});
    }
    const fold::Tolerance tolerance = fold::Tolerance::of(request.job.material);
    std::expected<bool, PipelineError> ran = false;
    {
        Road road(request.source.get(), request.windows, request.raster, tolerance, request.measured, observer,
                  request.raster_window, sink->get());
        ran = road.run();
        if (ran && *ran) {
            return finish_write(std::move(*sink), std::move(*out), std::move(request.measured), road,
                                request.defer_commit);
        }
    }
    // The sink goes before its stream's file is removed.
    sink->reset();
    std::move(*out).discard();
    if (!ran) return std::unexpected(std::move(ran.error()));
    return std::nullopt;
}

}  // namespace detail

std::expected<std::optional<Written>, PipelineError> write(WriteRequest request, const std::filesystem::path& path,
                                                           Observer& observer) {
    // The kind and the SL1 folder name are copied into the writer before the request
    // moves on.
    const format::SlicedFormat kind = request.kind;
    const std::string job_name = request.job_name;
    return core_pipeline::detail::with_writer(kind, job_name, [&](const auto& writer) {
        return write_with(writer, std::move(request), path, observer);
    });
}

std::expected<std::optional<Measured>, PipelineError> measure(const Cut& source,
                                                              const core_slicer::windows::Windows& plan,
                                                              const core_raster::rasterizer::RasterSettings& raster,
                                                              const fold::Tolerance& tolerance, Measured measured,
                                                              Observer& observer) {
    const auto threads = static_cast<std::size_t>(std::max(core_base::pool::threads(), 1));
    std::expected<bool, PipelineError> ran = false;
    {
        Road road(source, plan, raster, tolerance, measured, observer, threads, nullptr);
        ran = road.run();
    }
    if (!ran) return std::unexpected(std::move(ran.error()));
    if (!*ran) return std::nullopt;
    return measured;
}

}  // namespace core_pipeline::write
