/*
 * Drives the writing pipeline over a plate of 40 layers, which is cut in windows of 16, 16 and 8
 * layers and rasterised in smaller groups. FakeWriter and its sink record what is pushed, Recorder
 * logs the observer's calls, and Budget and FailingSource inject stream and slicing failures.
 * After each run the tests compare those logs with the expected layers and look in the target
 * folder: a finished run replaces the target, while a cancelled or failed one leaves it as it was
 * with no temporary file beside it. The later tests use the real format writers, read their files
 * back through open_file, and check measure, which does the same work without writing.
 */
#include "core_pipeline/write.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core_base/stream.hpp"
#include "core_base/testing.hpp"
#include "core_format/error.hpp"
#include "core_format/writer.hpp"
#include "core_pipeline/format.hpp"
#include "core_pipeline/output.hpp"
#include "core_pipeline/read.hpp"
#include "format_goo/writer.hpp"
#include "write_testing.hpp"

namespace {

namespace fs = std::filesystem;

using core_base::testing::TempDir;
using core_format::error::FormatError;
using core_format::job::PrintJob;
using core_pipeline::error::PipelineError;
using core_pipeline::format::SlicedFormat;
using core_pipeline::write::Observer;
using core_pipeline::write::WriteRequest;
using core_pipeline::write::Written;
using core_raster::runs::LayerRuns;
using write_testing::Plate;

using Bytes = std::vector<std::uint8_t>;

// A file that cannot be read gives an empty vector, so the caller's comparison fails with a
// message instead of the test dereferencing an error.
Bytes bytes_of(const fs::path& path) {
    auto b = core_base::stream::read_file(path);
    return b ? std::move(*b) : Bytes{};
}

void put(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

// The names in a folder, sorted.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// `group` goes in as raster_window, the number of layers rasterised together. Values above the
// window size act like the window size, as the observer test shows with 100.
WriteRequest request_of(const Plate& plate, std::size_t group, SlicedFormat kind = SlicedFormat::goo()) {
    return WriteRequest{.measured = plate.measured,
                        .job_name = "plate",
                        .job = plate.job,
                        .source = plate.solid,
                        .windows = plate.windows,
                        .raster = plate.raster,
                        .raster_window = group,
                        .kind = kind};
}

// ------------------------------------------------------------------ a recording sink

struct Log {
    std::mutex mutex;
    std::size_t begins = 0;
    // Atomic because the pipeline may encode several layers at once. The plain vectors below have
    // no such protection in the sink and rely on begin, push and finish staying on one thread,
    // which the first test checks through `threads`.
    std::atomic<std::size_t> encodes{0};
    std::vector<LayerRuns> pushed;
    std::vector<float> finished;
    std::vector<std::thread::id> threads;  // of begin, each push and finish
};

// A sink whose encoded form is the layer itself, so that tests can compare what arrives at push
// with the expected rasters. It records into a shared Log, because the pipeline consumes the sink
// and the test needs the record afterwards.
class FakeSink {
public:
    using Encoded = LayerRuns;

    FakeSink(std::shared_ptr<Log> log, std::unique_ptr<core_format::ser::WriteSeek> out, std::size_t fail_at)
        : log_(std::move(log)), out_(std::move(out)), fail_at_(fail_at) {}

    // Const, as encoding must not depend on the sink's mutable state or on the order of layers.
    // The counter can still change because it is reached through the pointer.
    [[nodiscard]] Encoded encode(const LayerRuns& runs) const {
        ++log_->encodes;
        return runs;
    }
    std::expected<void, FormatError> push(Encoded layer) {
        log_->threads.push_back(std::this_thread::get_id());
        // Counts pushes from 1, so `fail_at_` 0 can never match. The failing layer is not
        // recorded, which leaves pushed.size() at k - 1 when push k fails.
        if (log_->pushed.size() + 1 == fail_at_) return std::unexpected(FormatError::Missing{"a test layer"});
        // Something of the layer reaches the file, so that a failure leaves bytes to remove.
        const std::string line =
            "layer " + std::to_string(log_->pushed.size()) + " runs " + std::to_string(layer.runs.size()) + "\n";
        if (auto w = out_->write_all({reinterpret_cast<const std::uint8_t*>(line.data()), line.size()}); !w) {
            return std::unexpected(FormatError(w.error()));
        }
        log_->pushed.push_back(std::move(layer));
        return {};
    }
    // Callable on an rvalue only, so finishing uses up the sink, as the real writers' sinks do in
    // write_all.
    std::expected<void, FormatError> finish(float volume_mm3) && {
        log_->threads.push_back(std::this_thread::get_id());
        log_->finished.push_back(volume_mm3);
        const std::string end = "end\n";
        if (auto w = out_->write_all({reinterpret_cast<const std::uint8_t*>(end.data()), end.size()}); !w) {
            return std::unexpected(FormatError(w.error()));
        }
        // A write error held back by buffering would surface here, before success is reported.
        if (auto f = out_->flush(); !f) return std::unexpected(FormatError(f.error()));
        return {};
    }

private:
    std::shared_ptr<Log> log_;
    std::unique_ptr<core_format::ser::WriteSeek> out_;
    std::size_t fail_at_;
};

struct FakeWriter {
    using Sink = FakeSink;
    // Shared by the writer, its copies and the sinks it makes, so the test can read the log
    // through its own writer after the run. It is also what lets the const begin() record
    // anything.
    std::shared_ptr<Log> log = std::make_shared<Log>();
    // Push number (from 1) that fails; 0 never.
    std::size_t fail_push = 0;

    [[nodiscard]] std::expected<FakeSink, FormatError> begin(const PrintJob& job,
                                                             std::unique_ptr<core_format::ser::WriteSeek> out) const {
        // Validation comes first, so a rejected job leaves `begins` at 0 and makes no sink.
        if (auto v = core_format::writer::validate(job); !v) return std::unexpected(v.error());
        ++log->begins;
        log->threads.push_back(std::this_thread::get_id());
        return FakeSink(log, std::move(out), fail_push);
    }
};

// Ties the fakes to the concepts the real writers satisfy, so a changed concept is reported here
// and not deep inside write_with.
static_assert(core_format::writer::SlicedFileWriter<FakeWriter>);
static_assert(core_format::writer::LayerSink<FakeSink>);

// Records the observer's calls: "w16" (a window of 16 layers), "c" (asked whether to
// stop), "l6/40" (layers done); answers true at the cancelled() call `stop_at` (from 0).
class Recorder final : public Observer {
public:
    // The default is a call number that is never reached, so such a recorder does not cancel.
    explicit Recorder(std::size_t stop_at = std::numeric_limits<std::size_t>::max()) : stop_at_(stop_at) {}

    void window(const core_slicer::sliced::Sliced& sliced) override {
        note("w" + std::to_string(sliced.layers.size()));
    }
    void layers(std::uint64_t done, std::uint64_t total) override {
        note("l" + std::to_string(done) + "/" + std::to_string(total));
    }
    bool cancelled() override {
        note("c");
        // The counter is compared before it is raised: stop_at 0 cancels at the first question and
        // 4 at the fifth. Just that one call answers true, so a pipeline that kept asking would be
        // told to go on, and the question count would give it away.
        return asked_++ == stop_at_;
    }

    std::vector<std::string> events;
    std::vector<std::thread::id> threads;

private:
    void note(std::string e) {
        // Text and thread id are appended together, so the two vectors stay the same length and
        // share indices.
        events.push_back(std::move(e));
        threads.push_back(std::this_thread::get_id());
    }
    std::size_t stop_at_;
    std::size_t asked_ = 0;
};

// The group sizes of the plate's 40 layers in windows of 16 and groups of `group`.
std::vector<std::size_t> groups_of(const Plate& plate, std::size_t group) {
    std::vector<std::size_t> sizes;
    const std::size_t n = plate.layer_count();
    for (std::size_t from = 0; from < n; from += plate.windows.window) {
        const std::size_t in_window = std::min(plate.windows.window, n - from);
        // A group never crosses a window's end. With groups of 3 a window of 16 gives 3, 3, 3, 3,
        // 3, 1 and the last window of 8 gives 3, 3, 2, which makes 15 groups in all.
        for (std::size_t g = 0; g < in_window; g += group) sizes.push_back(std::min(group, in_window - g));
    }
    return sizes;
}

// ------------------------------------------------------------------------------ tests

TEST(Write, PushesEveryLayerOnceInOrderAndFinishesWithTheMeasuredVolume) {
    const Plate plate;
    const auto expected = write_testing::expected_of(plate, 3);
    TempDir dir;
    const fs::path path = dir / "plate.fake";
    FakeWriter writer;
    Recorder observer;
    auto written = core_pipeline::write::write_with(writer, request_of(plate, 3), path, observer);
    // The result has two levels: the outer one holds an error or a value, and the inner optional
    // is empty when the observer cancelled.
    ASSERT_TRUE(written) << written.error().message();
    ASSERT_TRUE(written->has_value());
    const Written& w = **written;

    const Log& log = *writer.log;
    EXPECT_EQ(log.begins, 1U);
    // Exactly one encode per layer; repeated work would not show in the pushed layers.
    EXPECT_EQ(log.encodes.load(), 40U);
    ASSERT_EQ(log.pushed.size(), 40U);
    // Encoding may finish in any order, so comparing index by index is what proves that pushes
    // follow layer order.
    for (std::size_t i = 0; i < 40; ++i) EXPECT_EQ(log.pushed[i], expected.layers[i]) << "layer " << i;
    ASSERT_EQ(log.finished.size(), 1U);
    // finish takes a float while the measure is a double, so the expected value is narrowed first.
    // The full double is compared below.
    EXPECT_EQ(log.finished[0], static_cast<float>(expected.measured.volume_mm3));
    // Covers begin, the 40 pushes and finish, all of which must run on the thread that called
    // write_with.
    for (auto id : log.threads) EXPECT_EQ(id, std::this_thread::get_id());

    EXPECT_EQ(w.layers, 40U);
    EXPECT_EQ(w.measured, expected.measured);
    EXPECT_EQ(w.volume_mm3, expected.measured.volume_mm3);
    EXPECT_GT(w.volume_mm3, 0.0);
    // Count and maximum are worked out again from the per-layer clips. A layer counts as clipped
    // when its value is above zero.
    std::uint64_t clipped = 0;
    float largest = 0.0F;
    for (float c : expected.clips) {
        if (c > 0.0F) ++clipped;
        largest = std::max(largest, c);
    }
    // Fixes that the plate does clip in 8 layers; with none, the comparisons after it would pass
    // on zeros.
    EXPECT_EQ(clipped, 8U);
    EXPECT_EQ(w.clipped, clipped);
    EXPECT_EQ(w.largest_clip_px, largest);
    // Without defer_commit the file is already in place, so no uncommitted output is handed back.
    EXPECT_FALSE(w.output.has_value());

    // The file is at the target, whole, and nothing else is left in the folder.
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"plate.fake"});
    const Bytes b = bytes_of(path);
    const std::string text(b.begin(), b.end());
    EXPECT_TRUE(text.starts_with("layer 0 runs ")) << text;
    // The last layer's line followed directly by "end" shows that finish ran after push 40 and
    // that its bytes reached the file before the commit.
    EXPECT_TRUE(text.ends_with("layer 39 runs " + std::to_string(expected.layers[39].runs.size()) + "\nend\n"));
}

TEST(Write, CallsTheObserverOncePerWindowAndPerGroupOnTheCallingThread) {
    const Plate plate;
    // The sizes cover one layer at a time, sizes that do not divide 16, exactly one window, and
    // more than a window.
    for (std::size_t group : {1U, 3U, 5U, 16U, 100U}) {
        FakeWriter writer;
        Recorder observer;
        TempDir dir;
        // Run with many threads so that work can spread out, which gives the check on the
        // observer's thread at the end its meaning.
        auto written = core_base::testing::in_arena(core_base::testing::many_threads(), [&] {
            return core_pipeline::write::write_with(writer, request_of(plate, group), dir / "p.fake", observer);
        });
        ASSERT_TRUE(written && written->has_value());
        // Capped at 16 because a group cannot be larger than its window: a group of 100 yields 16,
        // 16, 8.
        const auto sizes = groups_of(plate, std::min<std::size_t>(group, 16));

        std::vector<std::string> windows;
        std::vector<std::string> layers;
        std::size_t asked = 0;
        std::size_t window = 0;
        std::size_t groups_before_window = 0;
        std::size_t layers_seen = 0;
        std::uint64_t done = 0;
        // Replays the event log in order, counting questions, windows and layer reports, and
        // checks at each event what must have come before it.
        for (std::size_t i = 0; i < observer.events.size(); ++i) {
            const std::string& e = observer.events[i];
            if (e == "c") {
                ++asked;
            } else if (e[0] == 'w') {
                windows.push_back(e);
                // Asked once for the window's first group, right before it is cut.
                EXPECT_EQ(asked, groups_before_window + 1) << "group " << group;
                EXPECT_EQ(observer.events[i - 1], "c");
                const std::size_t in_window = std::min<std::size_t>(16, 40 - window * 16);
                // Rounds up the number of groups in this window: for groups of 3 that is (16 + 2)
                // / 3 = 6, and (8 + 2) / 3 = 3 for the last window. The sum is how many questions
                // belong to the windows seen so far.
                groups_before_window +=
                    (in_window + std::min<std::size_t>(group, 16) - 1) / std::min<std::size_t>(group, 16);
                ++window;
            } else {
                // Reported after the group's pushes, never before its own question.
                ASSERT_LT(layers_seen, sizes.size());
                // Reports carry a running total over the whole plate, so with groups of 3 they
                // read 3, 6, 9, 12, 15, 16, 19 and so on, with the short step at the window's end.
                done += sizes[layers_seen];
                ++layers_seen;
                // At least, not exactly: the pipeline may already have asked about the next group
                // before the previous one is reported.
                EXPECT_GE(asked, layers_seen);
                EXPECT_EQ(e, "l" + std::to_string(done) + "/40") << "group " << group;
            }
        }
        EXPECT_EQ(windows, (std::vector<std::string>{"w16", "w16", "w8"})) << "group " << group;
        // One question per group and none after the last, so a finished run cannot be cancelled
        // late.
        EXPECT_EQ(asked, sizes.size()) << "group " << group;
        EXPECT_EQ(layers_seen, sizes.size()) << "group " << group;
        for (auto id : observer.threads) EXPECT_EQ(id, std::this_thread::get_id());
    }
}

TEST(Write, ACancelLeavesNoFileAndTheTargetAsItWas) {
    const Plate plate;
    const std::size_t group = 3;
    const auto sizes = groups_of(plate, group);
    // Groups of 3 make 15 groups. 0 cancels before anything is cut, 6 is the first group of the
    // second window, and 14 is the last group.
    for (std::size_t k : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{6}, sizes.size() - 1}) {
        for (bool existing : {false, true}) {
            TempDir dir;
            const fs::path path = dir / "plate.fake";
            if (existing) put(path, "the user's previous file");
            FakeWriter writer;
            Recorder observer(k);
            auto written = core_pipeline::write::write_with(writer, request_of(plate, group), path, observer);
            // Cancelling is not an error: the outer result succeeds and just the inner optional is
            // empty.
            ASSERT_TRUE(written) << written.error().message();
            EXPECT_FALSE(written->has_value()) << "cancel at group " << k;
            std::size_t before = 0;
            for (std::size_t g = 0; g < k; ++g) before += sizes[g];
            // An upper bound, since groups rasterised before the cancel need not have been pushed
            // yet. For k = 2 at most 3 + 3 = 6 layers may have gone in.
            EXPECT_LE(writer.log->pushed.size(), before) << "no layer of group " << k << " or later is pushed";
            EXPECT_TRUE(writer.log->finished.empty());
            // Questions 0 to k and no more: once told to stop, the pipeline does not ask again.
            EXPECT_EQ(std::count(observer.events.begin(), observer.events.end(), "c"),
                      static_cast<std::ptrdiff_t>(k + 1));
            if (existing) {
                EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"plate.fake"});
                const Bytes b = bytes_of(path);
                EXPECT_EQ(std::string(b.begin(), b.end()), "the user's previous file");
            } else {
                EXPECT_TRUE(listing(dir.path()).empty()) << "cancel at group " << k;
            }
        }
    }
}

TEST(Write, APushFailureRemovesTheTemporaryFileAndKeepsTheTarget) {
    const Plate plate;
    // These are the first and second pushes, one in the middle of a window, the first layer of the
    // second window (17) and the last layer of the plate.
    for (std::size_t k : {1U, 2U, 7U, 17U, 40U}) {
        TempDir dir;
        const fs::path path = dir / "plate.fake";
        put(path, "old bytes\n");
        FakeWriter writer{.fail_push = k};
        Recorder observer;
        auto written = core_pipeline::write::write_with(writer, request_of(plate, 3), path, observer);
        ASSERT_FALSE(written) << "push " << k;
        // get returns null for another kind of error, so the debug text is printed before the
        // pointer is used.
        const auto* w = written.error().get<PipelineError::Write>();
        ASSERT_NE(w, nullptr) << written.error().debug();
        EXPECT_TRUE(w->source.is<FormatError::Missing>());
        // The k - 1 layers before the failure went in and nothing was pushed after it, although
        // later layers may already have been encoded.
        EXPECT_EQ(writer.log->pushed.size(), k - 1);
        EXPECT_TRUE(writer.log->finished.empty());
        EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"plate.fake"}) << "push " << k;
        const Bytes b = bytes_of(path);
        EXPECT_EQ(std::string(b.begin(), b.end()), "old bytes\n");
    }
}

// A stream that fails every write once `budget` bytes have gone through.
class Budget final : public core_base::stream::WriteSeek {
public:
    Budget(std::unique_ptr<core_base::stream::WriteSeek> inner, std::uint64_t budget)
        : inner_(std::move(inner)), left_(budget) {}
    std::expected<std::size_t, core_base::error::IoError> write(std::span<const std::uint8_t> buf) override {
        // A buffer that does not fit is refused whole, with nothing passed on, so the inner stream
        // never receives more than `budget` bytes.
        if (buf.size() > left_)
            return std::unexpected(core_base::error::IoError(std::make_error_code(std::errc::no_space_on_device)));
        // Counts bytes sent, not the size of the file: going back to rewrite a header uses up
        // budget again.
        left_ -= buf.size();
        return inner_->write(buf);
    }
    std::expected<std::uint64_t, core_base::error::IoError> seek(std::int64_t offset,
                                                                 core_base::stream::Whence whence) override {
        return inner_->seek(offset, whence);
    }
    std::expected<void, core_base::error::IoError> flush() override { return inner_->flush(); }

private:
    std::unique_ptr<core_base::stream::WriteSeek> inner_;
    std::uint64_t left_;
};

// The GOO writer over a stream that runs out of room after `budget` bytes.
struct CrampedGoo {
    using Sink = format_goo::writer::GooSink;
    // With the default 0 the first write that is not empty fails.
    std::uint64_t budget = 0;
    [[nodiscard]] std::expected<Sink, FormatError> begin(const PrintJob& job,
                                                         std::unique_ptr<core_format::ser::WriteSeek> out) const {
        return format_goo::writer::GooWriter{}.begin(job, std::make_unique<Budget>(std::move(out), budget));
    }
};

TEST(Write, AFailingStreamOrAnInvalidLayerOfARealWriterKeepsTheTarget) {
    const Plate plate;
    {
        // Room for the header and a few layers only: a push fails part way.
        TempDir dir;
        const fs::path path = dir / "plate.goo";
        put(path, "previous");
        core_pipeline::write::NullObserver observer;
        // 197477 bytes may pass before the stream reports that the device is full.
        auto written =
            core_pipeline::write::write_with(CrampedGoo{.budget = 195477 + 2000}, request_of(plate, 4), path, observer);
        ASSERT_FALSE(written);
        const auto* w = written.error().get<PipelineError::Write>();
        ASSERT_NE(w, nullptr) << written.error().debug();
        // The stream's own error travels through the GOO sink as FormatError::Io and is wrapped
        // once more by the pipeline as Write.
        EXPECT_TRUE(w->source.is<FormatError::Io>());
        EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"plate.goo"});
        const Bytes b = bytes_of(path);
        EXPECT_EQ(std::string(b.begin(), b.end()), "previous");
    }
    {
        // Masks rasterised at another size than the job's panel: the first push fails.
        Plate other;
        // Just the raster's height changes; the job keeps its panel, so begin accepts the job and
        // the mismatch first shows when a layer arrives.
        other.raster.height_px = 40;
        TempDir dir;
        const fs::path path = dir / "plate.goo";
        put(path, "previous");
        core_pipeline::write::NullObserver observer;
        auto written = core_pipeline::write::write(request_of(other, 4), path, observer);
        ASSERT_FALSE(written);
        const auto* w = written.error().get<PipelineError::Write>();
        ASSERT_NE(w, nullptr) << written.error().debug();
        EXPECT_TRUE(w->source.is<FormatError::ResolutionMismatch>()) << w->source.debug();
        EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"plate.goo"});
        EXPECT_EQ(bytes_of(path), Bytes({'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));
    }
}

TEST(Write, ABeginFailureWritesNothing) {
    // One way to spoil a good plate, the kind to write, and a test for the error that begin has to
    // return.
    struct Case {
        const char* what;
        std::function<void(Plate&)> spoil;
        SlicedFormat kind;
        std::function<bool(const FormatError&)> is;
    };
    const Case cases[] = {
        {"a plan without layers",
         [](Plate& p) {
             // Boundaries and middles describe the same layers, so both are emptied. The job takes
             // its heights from the plan through set_plan and would otherwise still list the old
             // layers.
             p.windows.plan.boundaries.clear();
             p.windows.middles.clear();
             p.job.set_plan(p.windows.plan);
         },
         SlicedFormat::goo(), [](const FormatError& e) { return e.is<FormatError::EmptyJob>(); }},
        {"a printer of another panel", [](Plate& p) { p.job.printer.display.width_px = 100; }, SlicedFormat::ctb(4),
         [](const FormatError& e) { return e.is<FormatError::PanelMismatch>(); }},
        {"CXDLP for a printer without a model code", [](Plate& p) { p.job.printer.name = "Printer"; },
         SlicedFormat::cxdlp(false), [](const FormatError& e) { return e.is<FormatError::Missing>(); }},
    };
    for (const auto& c : cases) {
        Plate plate;
        c.spoil(plate);
        TempDir dir;
        const fs::path path = dir / ("plate." + std::string(c.kind.extension()));
        put(path, "previous");
        Recorder observer;
        auto written = core_pipeline::write::write(request_of(plate, 4, c.kind), path, observer);
        ASSERT_FALSE(written) << c.what;
        const auto* w = written.error().get<PipelineError::Write>();
        ASSERT_NE(w, nullptr) << c.what << ": " << written.error().debug();
        EXPECT_TRUE(c.is(w->source)) << c.what << ": " << w->source.debug();
        // begin fails before the first question and the first window, so the observer hears
        // nothing at all.
        EXPECT_TRUE(observer.events.empty()) << c.what;
        // The temporary file made for the attempt must be gone again, leaving the target alone in
        // the folder.
        EXPECT_EQ(listing(dir.path()), std::vector<std::string>{path.filename().string()}) << c.what;
        EXPECT_EQ(bytes_of(path), Bytes({'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'})) << c.what;
    }
    // "job has no layers" is what the user reads under the pipeline's own message.
    Plate empty;
    empty.windows.plan.boundaries.clear();
    empty.windows.middles.clear();
    empty.job.set_plan(empty.windows.plan);
    TempDir dir;
    core_pipeline::write::NullObserver observer;
    auto written = core_pipeline::write::write(request_of(empty, 4), dir / "e.goo", observer);
    ASSERT_FALSE(written);
    EXPECT_EQ(core_base::error::chain(written.error()), "cannot encode the sliced file: job has no layers");
}

TEST(Write, AFolderThatCannotTakeTheFileIsACreateError) {
    const Plate plate;
    TempDir dir;
    put(dir / "file", "x");
    core_pipeline::write::NullObserver observer;
    for (const fs::path& path : {dir / "missing" / "plate.goo", dir / "file" / "plate.goo"}) {
        auto written = core_pipeline::write::write(request_of(plate, 4), path, observer);
        ASSERT_FALSE(written);
        // Create, not Write: the failure belongs to making the output, so the user is told about
        // the path and not about the format.
        EXPECT_TRUE(written.error().is<PipelineError::Create>()) << written.error().debug();
    }
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"file"});
}

// A source that cuts like the solid until asked for layer `fail_from` or above.
class FailingSource final : public core_slicer::solid::Source {
public:
    // Keeps a reference, so the solid must outlive this source. The limit is a height compared
    // with the planes, not a layer number.
    FailingSource(const core_slicer::solid::Solid& solid, float fail_above) : solid_(solid), fail_above_(fail_above) {}
    [[nodiscard]] std::expected<core_slicer::sliced::Sliced, core_slicer::error::SliceError> slice_at(
        std::span<const float> planes) const override {
        for (float z : planes) {
            // One plane above the limit fails the whole call, so a window is cut completely or not
            // at all. A plane exactly at the limit still passes.
            if (z > fail_above_) return std::unexpected(core_slicer::error::SliceError::empty_mesh());
        }
        return solid_.slice_at(planes);
    }

private:
    const core_slicer::solid::Solid& solid_;
    float fail_above_;
};

TEST(Write, ASliceFailureComesAfterTheLayersBeforeItAndRemovesTheFile) {
    const Plate plate;
    const FailingSource source(plate.solid, 0.8F);  // the second window (layers 16-31) fails
    // With 3 the first window takes six groups. With 16 it is a single group, so the failing cut
    // follows directly after the first group.
    for (std::size_t group : {3U, 16U}) {
        TempDir dir;
        FakeWriter writer;
        Recorder observer;
        auto request = request_of(plate, group);
        // The windows and the raster stay those of the plate; just the cutting is replaced.
        request.source = source;
        auto written = core_base::testing::in_arena(core_base::testing::many_threads(), [&] {
            return core_pipeline::write::write_with(writer, std::move(request), dir / "p.fake", observer);
        });
        ASSERT_FALSE(written);
        EXPECT_TRUE(written.error().is<PipelineError::Slice>()) << written.error().debug();
        EXPECT_EQ(core_base::error::chain(written.error()), "cannot slice the model: mesh has no triangles");
        // The whole first window went in, as it would one group at a time.
        EXPECT_EQ(writer.log->pushed.size(), 16U) << "group " << group;
        // The report for layer 16 is the last event. A cut that fails does not throw away the
        // groups before it: they are still pushed and reported before the error is returned.
        EXPECT_EQ(observer.events.back(), "l16/40") << "group " << group;
        EXPECT_TRUE(writer.log->finished.empty());
        EXPECT_TRUE(listing(dir.path()).empty());
    }
}

TEST(Write, CanHandTheFinishedFileBackUncommitted) {
    const Plate plate;
    for (bool commit : {true, false}) {
        TempDir dir;
        const fs::path path = dir / "plate.goo";
        put(path, "previous");
        auto request = request_of(plate, 4);
        // Tells the pipeline to finish the file but leave the last step to the caller, who gets
        // the TempOutput in `output` and either commits or discards it.
        request.defer_commit = true;
        core_pipeline::write::NullObserver observer;
        auto written = core_pipeline::write::write(std::move(request), path, observer);
        ASSERT_TRUE(written && written->has_value());
        ASSERT_TRUE((*written)->output.has_value());
        // A reference into the result, so the commit or discard below uses up the output held
        // there and not a copy.
        auto& out = *(*written)->output;
        EXPECT_EQ(out.target(), path);
        EXPECT_TRUE(fs::exists(out.temp_path()));
        EXPECT_EQ(bytes_of(path), Bytes({'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'})) << "not replaced yet";
        // Read before the commit, to show that the temporary file is already complete: the
        // committed target must equal these bytes.
        const Bytes finished = bytes_of(out.temp_path());
        EXPECT_GT(finished.size(), 195477U);
        if (commit) {
            ASSERT_TRUE(std::move(out).commit());
            EXPECT_EQ(bytes_of(path), finished);
        } else {
            std::move(out).discard();
            EXPECT_EQ(bytes_of(path), Bytes({'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));
        }
        (*written)->output.reset();
        // The result's output has been reset by now, so the listing also shows that destroying a
        // used output neither leaves nor removes anything.
        EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"plate.goo"});
    }
}

TEST(Write, TheBytesDoNotDependOnThreadsOrGroups) {
    const Plate plate;
    // Runs one write in a folder of its own and returns the bytes with the measures. The bytes are
    // read before the TempDir goes out of scope and takes the file with it.
    auto bytes = [&](int threads, std::size_t group) {
        TempDir dir;
        const fs::path path = dir / "plate.goo";
        core_pipeline::write::NullObserver observer;
        auto written = core_base::testing::in_arena(
            threads, [&] { return core_pipeline::write::write(request_of(plate, group), path, observer); });
        EXPECT_TRUE(written && written->has_value());
        return std::pair(bytes_of(path), (*written)->measured);
    };
    const auto [one, one_measured] = bytes(1, 4);
    // bytes_of gives an empty vector on failure, so without this lower bound two failed reads
    // could pass as equal files.
    ASSERT_GT(one.size(), 195477U);
    const int many = core_base::testing::many_threads();
    // Against one thread with groups of 4, these vary the threads, the group size, or both. Groups
    // of 7 do not divide a window of 16, which splits into 7, 7 and 2.
    for (const auto& [threads, group] : {std::pair{many, std::size_t{4}}, std::pair{many, std::size_t{1}},
                                         std::pair{many, std::size_t{7}}, std::pair{1, std::size_t{16}}}) {
        const auto [b, m] = bytes(threads, group);
        EXPECT_EQ(b, one) << threads << " threads, groups of " << group;
        EXPECT_EQ(m, one_measured) << threads << " threads, groups of " << group;
    }
}

// ------------------------------------------------------------------ written, then read

// Writes the plate in `kind` and reads every layer back through open_file, by the
// file's extension and again by its content under a name without one.
void round_trip(const Plate& plate, SlicedFormat kind) {
    // Carried in the messages, because many kinds go through here and a bare failure would not
    // tell which one it was.
    const std::string what = std::string(kind.label());
    const auto expected = write_testing::expected_of(plate, 5);
    TempDir dir;
    const fs::path path = dir / ("plate." + std::string(kind.extension()));
    core_pipeline::write::NullObserver observer;
    auto written = core_pipeline::write::write(request_of(plate, 5, kind), path, observer);
    ASSERT_TRUE(written) << what << ": " << core_base::error::chain(written.error());
    ASSERT_TRUE(written->has_value());
    EXPECT_EQ((*written)->layers, 40U);

    // A copy without an extension leaves open_file nothing but the content to go by.
    fs::copy_file(path, dir / "unnamed");
    for (const fs::path& p : {path, dir / "unnamed"}) {
        auto opened = core_pipeline::read::open_file(p);
        ASSERT_TRUE(opened) << what << ": " << core_base::error::chain(opened.error());
        const auto& file = opened->file();
        ASSERT_EQ(file.layer_count(), 40U) << what;
        EXPECT_EQ(file.width_px, write_testing::WIDTH) << what;
        EXPECT_EQ(file.height_px, write_testing::HEIGHT) << what;
        for (std::uint32_t i = 0; i < 40; ++i) {
            auto layer = opened->layer(i);
            ASSERT_TRUE(layer) << what << " layer " << i << ": " << layer.error().message();
            LayerRuns fitted = *layer;
            // Width and height are set to the plate's before unpacking, so the comparison below is
            // about pixels and not about the size a reader attached to the runs. The file's own
            // size was checked above.
            fitted.width = write_testing::WIDTH;
            fitted.height = write_testing::HEIGHT;
            // ASSERT stops at the first wrong layer instead of reporting up to 40. It leaves this
            // helper alone, so the test goes on with the next kind.
            ASSERT_EQ(fitted.to_mask(), expected.layers[i].to_mask()) << what << " layer " << i;
        }
    }
}

TEST(WriteRoundTrip, EveryKindGivesBackEveryLayerOfABlackAndWhitePlate) {
    // Black and white, so that kinds storing fewer grey levels must also return the exact pixels.
    const Plate plate(true);
    // Oracles that need no folding: the hole is dark, the wall lit, the island erased.
    const auto expected = write_testing::expected_of(plate, 5);
    EXPECT_EQ(write_testing::grey_at(expected.layers[10], 24, 24), 0);
    EXPECT_EQ(write_testing::grey_at(expected.layers[10], 10, 10), 255);
    // The same pixel is dark in layer 20 and lit in layer 22, so a mix-up of layers around here
    // cannot go unnoticed.
    EXPECT_EQ(write_testing::grey_at(expected.layers[20], 50, 35), 0);
    EXPECT_EQ(write_testing::grey_at(expected.layers[22], 50, 35), 255);
    for (const SlicedFormat kind : core_pipeline::format::all_choices()) round_trip(plate, kind);
    // Two more Anycubic pairs of extension and revision, run in addition to whatever all_choices
    // lists.
    for (const SlicedFormat kind : {SlicedFormat::anycubic(printer_profiles::printer::AnycubicExtension::Pm5,
                                                           printer_profiles::printer::PhotonRevision::V517),
                                    SlicedFormat::anycubic(printer_profiles::printer::AnycubicExtension::Pw0,
                                                           printer_profiles::printer::PhotonRevision::V1)}) {
        round_trip(plate, kind);
    }
}

TEST(WriteRoundTrip, EightBitKindsGiveBackEveryGrey) {
    // A plate with grey levels. The round trip demands equal pixels, so it is run just for kinds
    // that keep every level.
    const Plate plate(false);
    for (const SlicedFormat kind : {SlicedFormat::goo(), SlicedFormat::sl1(), SlicedFormat::sl1s(),
                                    SlicedFormat::gcode_zip(), SlicedFormat::cws()}) {
        round_trip(plate, kind);
    }
}

// ---------------------------------------------------------------------------- measure

TEST(Measure, FillsTheMeasuresAsAWriteDoesWithoutWritingOrReportingLayers) {
    const Plate plate;
    const auto expected = write_testing::expected_of(plate, 3);
    for (int threads : {1, 3}) {
        Recorder observer;
        auto measured = core_base::testing::in_arena(threads, [&] {
            // Takes neither a writer nor a path: the measures come from cutting and rasterising
            // alone and must still equal those of a full write.
            return core_pipeline::write::measure(plate.solid, plate.windows, plate.raster, plate.tolerance(),
                                                 plate.measured, observer);
        });
        ASSERT_TRUE(measured) << measured.error().message();
        ASSERT_TRUE(measured->has_value());
        EXPECT_EQ(**measured, expected.measured) << threads << " threads";
        // Groups of the pool's thread count; no layers() call.
        EXPECT_EQ(std::count(observer.events.begin(), observer.events.end(), "c"),
                  static_cast<std::ptrdiff_t>(groups_of(plate, static_cast<std::size_t>(threads)).size()));
        // With the questions filtered out the windows must be all that is left, so a stray
        // layers() call would appear as an extra "l" entry.
        std::vector<std::string> rest;
        for (const auto& e : observer.events) {
            if (e != "c") rest.push_back(e);
        }
        EXPECT_EQ(rest, (std::vector<std::string>{"w16", "w16", "w8"}));
    }
}

TEST(Measure, StopsWhenTheObserverSaysSoAndNeverWithTheNullObserver) {
    const Plate plate;
    // Call number 4 is the fifth question. With three threads the first window has six groups, so
    // the stop falls inside that window.
    Recorder observer(4);
    auto stopped = core_base::testing::in_arena(3, [&] {
        return core_pipeline::write::measure(plate.solid, plate.windows, plate.raster, plate.tolerance(),
                                             plate.measured, observer);
    });
    // As with writing, a stop is a success with an empty optional, not an error.
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(stopped->has_value());
    EXPECT_EQ(std::count(observer.events.begin(), observer.events.end(), "c"), 5);

    core_pipeline::write::NullObserver null;
    auto all = core_pipeline::write::measure(plate.solid, plate.windows, plate.raster, plate.tolerance(),
                                             plate.measured, null);
    ASSERT_TRUE(all && all->has_value());
    EXPECT_EQ((*all)->layers.size(), 40U);
}

TEST(Measure, PassesOnTheFirstSlicingOrRasterError) {
    Plate plate;
    core_pipeline::write::NullObserver observer;
    const FailingSource source(plate.solid, 0.8F);
    auto sliced =
        core_pipeline::write::measure(source, plate.windows, plate.raster, plate.tolerance(), plate.measured, observer);
    ASSERT_FALSE(sliced);
    EXPECT_TRUE(sliced.error().is<PipelineError::Slice>());

    // A pixel pitch of zero cannot be rasterised. It is set after the slicing check, which needs a
    // raster that works for the first window.
    plate.raster.pitch_x_mm = 0.0F;
    auto rastered = core_pipeline::write::measure(plate.solid, plate.windows, plate.raster, plate.tolerance(),
                                                  plate.measured, observer);
    ASSERT_FALSE(rastered);
    const auto* r = rastered.error().get<PipelineError::Raster>();
    ASSERT_NE(r, nullptr);
    // The pitch is wrong for every layer alike, so several may fail together. The error has to
    // name the first in layer order, not whichever failed first in time.
    EXPECT_EQ(r->layer, 0U);
}

}  // namespace
