#include "quorvel_app/job/pipeline.hpp"

#include <gtest/gtest.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "quorvel_app/job/cancel.hpp"
#include "quorvel_app/job/channel.hpp"
#include "quorvel_app/job/lost.hpp"
#include "quorvel_app/job/progress.hpp"
#include "quorvel_app/job/spawn.hpp"

namespace {

namespace pipeline = quorvel_app::job::pipeline;
namespace lost = quorvel_app::job::lost;
using core_base::error::IoError;
using quorvel_app::job::CancelFlag;
using quorvel_app::job::channel;
using quorvel_app::job::Layers;
using quorvel_app::job::Missing;
using quorvel_app::job::Progress;
using quorvel_app::job::Stage;

// Generous: only a broken job ever waits this long.
std::chrono::steady_clock::time_point bound() { return std::chrono::steady_clock::now() + std::chrono::seconds(20); }

// An arena maker that refuses as a system out of threads would, remembering what it
// was asked for.
pipeline::ArenaMaker refusing(std::shared_ptr<std::atomic<int>> asked) {
    return [asked = std::move(asked)](int threads)
               -> std::expected<std::unique_ptr<tbb::task_arena>, core_base::error::SharedError> {
        asked->store(threads);
        return std::unexpected(core_base::error::share(IoError(std::error_code(EAGAIN, std::generic_category()))));
    };
}

// The CPUs of this process as the kernel lists them in /proc/self/status
// ("Cpus_allowed_list:\t0-3,6"): an oracle independent of sched_getaffinity.
std::optional<unsigned> cpus_allowed() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        const std::string key = "Cpus_allowed_list:";
        if (line.rfind(key, 0) != 0) continue;
        std::istringstream list(line.substr(key.size()));
        unsigned count = 0;
        std::string range;
        while (std::getline(list, range, ',')) {
            const auto dash = range.find('-');
            const unsigned first = std::stoul(range.substr(0, dash));
            const unsigned last = dash == std::string::npos ? first : std::stoul(range.substr(dash + 1));
            count += last - first + 1;
        }
        return count;
    }
    return std::nullopt;
}

TEST(JobPipelineCount, OneCoreIsLeftToTheUiThread) {
    struct Case {
        std::optional<unsigned> available;
        unsigned workers;
    };
    const Case cases[] = {
        {8, 7}, {2, 1}, {3, 2}, {1, 1}, {0, 1}, {std::nullopt, 1}, {4096, 4095},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pipeline::worker_count(c.available), c.workers)
            << (c.available ? std::to_string(*c.available) : std::string("unreadable"));
    }
}

TEST(JobPipelineCount, TheAvailableParallelismIsTheAffinityMask) {
    const auto oracle = cpus_allowed();
    ASSERT_TRUE(oracle.has_value());
    EXPECT_EQ(pipeline::available_parallelism(), oracle);
}

TEST(JobPipelinePool, TheArenaHasTheAskedThreadsAndAtLeastOne) {
    struct Case {
        unsigned asked;
        int threads;
    };
    for (const Case c : {Case{0, 1}, Case{1, 1}, Case{3, 3}, Case{8, 8}}) {
        auto pool = pipeline::thread_pool(c.asked);
        ASSERT_TRUE(pool.has_value()) << c.asked;
        EXPECT_EQ(pool->threads(), c.threads) << c.asked;
        EXPECT_EQ(pool->execute([] { return tbb::this_task_arena::max_concurrency(); }), c.threads) << c.asked;
    }
}

TEST(JobPipelinePool, LoopsRunOnThePoolsThreadsOnly) {
    // A pool of one thread has no workers: the whole loop runs on the job thread.
    // A larger pool never uses more threads than it has.
    for (const unsigned threads : {1U, 3U}) {
        auto pool = pipeline::thread_pool(threads);
        ASSERT_TRUE(pool.has_value());
        std::mutex lock;
        std::set<std::thread::id> seen;
        pool->execute([&] {
            tbb::parallel_for(tbb::blocked_range<int>(0, 20000, 1), [&](const tbb::blocked_range<int>&) {
                const std::scoped_lock guard(lock);
                seen.insert(std::this_thread::get_id());
            });
        });
        if (threads == 1) {
            EXPECT_EQ(seen, std::set<std::thread::id>{std::this_thread::get_id()});
        } else {
            EXPECT_LE(seen.size(), threads);
        }
    }
}

TEST(JobPipelinePool, TheCallerWaitsForTheWorkAndGetsItsResult) {
    auto pool = pipeline::thread_pool(4);
    ASSERT_TRUE(pool.has_value());
    // A move-only result built by a parallel loop: the last step of the work is done
    // by the time execute returns.
    bool finished = false;
    auto sum = pool->execute([&] {
        std::vector<long> parts(1000);
        tbb::parallel_for(0, 1000, [&](int i) { parts[static_cast<std::size_t>(i)] = i; });
        auto total = std::make_unique<long>(0);
        for (const long p : parts) *total += p;
        finished = true;
        return total;
    });
    EXPECT_TRUE(finished);
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(*sum, 999L * 1000 / 2);

    // The same through the job thread's one-call form, with and without a value.
    EXPECT_EQ(pipeline::in_pool(2, [] { return tbb::this_task_arena::max_concurrency(); }), 2);
    int ran = 0;
    EXPECT_TRUE(pipeline::in_pool(2, [&] { ++ran; }).has_value());
    EXPECT_EQ(ran, 1);
}

TEST(JobPipelinePool, AFailedPoolCannotStartTheSlicingThreads) {
    auto asked = std::make_shared<std::atomic<int>>(-1);
    for (const auto& [threads, wanted] : {std::pair{5U, 5}, std::pair{0U, 1}}) {
        auto pool = pipeline::thread_pool(threads, refusing(asked));
        ASSERT_FALSE(pool.has_value());
        EXPECT_EQ(asked->load(), wanted);
        EXPECT_EQ(pool.error().message(), "cannot start the slicing threads");
        const std::string os = std::error_code(EAGAIN, std::generic_category()).message();
        EXPECT_EQ(core_base::error::chain(pool.error()),
                  "cannot start the slicing threads: " + os + " (os error " + std::to_string(EAGAIN) + ")");
        EXPECT_EQ(pool.error().debug().rfind("PoolError { source: Os { code: ", 0), 0U) << pool.error().debug();
    }
}

TEST(JobPipelinePool, AJobThatIsNotSlicingReportsTheSameFailure) {
    // A stand-in orienting job: its thread sizes its pool from the (injected)
    // parallelism, fails to build it and sends its failure with the outermost
    // message only.
    using Outcome = std::expected<int, std::string>;
    auto [tx, rx] = channel<Outcome>();
    auto asked = std::make_shared<std::atomic<int>>(-1);
    auto worked = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(quorvel_app::job::detached([tx = std::move(tx), make = refusing(asked), worked] {
        const auto turned = pipeline::in_pool(
            pipeline::worker_count(8),
            [&] {
                worked->store(true);
                return 90;
            },
            make);
        tx.send(turned ? Outcome(*turned) : std::unexpected(turned.error().message()));
    }));
    const auto outcome = rx.receive_until(bound());
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, std::unexpected(std::string("cannot start the slicing threads")));
    EXPECT_EQ(asked->load(), 7);
    EXPECT_FALSE(worked->load());
}

TEST(JobPipelineObservers, WorkerReportsLayersAndStopsOnTheFlag) {
    CancelFlag flag;
    std::vector<Progress> sent;
    const pipeline::ProgressSink sink = [&](Progress p) { sent.push_back(p); };
    pipeline::Worker worker(flag, sink);
    core_pipeline::write::Observer& observer = worker;

    EXPECT_FALSE(observer.cancelled());
    observer.layers(7, 640);
    observer.layers(14, 640);
    EXPECT_EQ(sent, (std::vector<Progress>{Layers{7, 640}, Layers{14, 640}}));

    flag.raise();
    EXPECT_TRUE(observer.cancelled());
    EXPECT_TRUE(observer.cancelled());  // stays raised
}

TEST(JobPipelineObservers, CancelOnlyAnswersTheFlag) {
    CancelFlag flag;
    const CancelFlag copy = flag;  // the job thread's reference to the same flag
    pipeline::Cancel cancel(copy);
    core_pipeline::write::Observer& observer = cancel;
    observer.layers(1, 2);
    EXPECT_FALSE(observer.cancelled());
    flag.raise();
    EXPECT_TRUE(observer.cancelled());
}

TEST(JobPipelineThreads, AJobEndingWithoutSendingLeavesTheChannelDisconnected) {
    auto [tx, rx] = channel<Progress>();
    ASSERT_TRUE(quorvel_app::job::detached([tx = std::move(tx)] {
        // The work gives up without an outcome; its sender goes with the thread.
    }));
    EXPECT_EQ(rx.receive_until(bound()), std::unexpected(Missing::Disconnected));
}

TEST(JobPipelineThreads, TheEndOfTheProgramWaitsForJobThreadsWithinItsBound) {
    // A job still running when the program ends holds the wait until it returns, and
    // what it owned is gone by then.
    auto gate = std::make_shared<std::atomic<bool>>(false);
    auto owned = std::make_shared<int>(7);
    const std::weak_ptr<int> watched = owned;
    ASSERT_TRUE(quorvel_app::job::detached([gate, owned = std::move(owned)] {
        while (!gate->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }));
    EXPECT_FALSE(quorvel_app::job::settle_detached(std::chrono::milliseconds(50)));
    gate->store(true);
    EXPECT_TRUE(quorvel_app::job::settle_detached(std::chrono::seconds(10)));
    EXPECT_TRUE(watched.expired());
    // Nothing left: the wait returns at once.
    EXPECT_TRUE(quorvel_app::job::settle_detached(std::chrono::milliseconds(0)));
}

TEST(JobPipelineThreads, ProgressAfterTheReceiverIsGoneIsDiscarded) {
    auto [tx, rx] = channel<Progress>();
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.send(Stage::Rasterising));
    // The slicing job's observer sends through a sink that ignores the failure.
    CancelFlag flag;
    const pipeline::ProgressSink sink = [&tx](Progress p) { (void)tx.send(p); };
    pipeline::Worker worker(flag, sink);
    worker.layers(1, 10);
    EXPECT_FALSE(worker.cancelled());
}

// What a slicing job's handle shows, and its poll: drains the channel without
// waiting, each message updating the fields; a channel found disconnected is the
// thread lost.
struct Shown {
    Stage stage = Stage::Slicing;
    std::uint64_t done = 0;
    std::uint64_t total = 0;

    // Nothing while the job goes on; the failure text once its thread is gone.
    std::optional<std::string> poll(quorvel_app::job::Receiver<Progress>& rx) {
        for (;;) {
            auto message = rx.try_receive();
            if (!message) {
                if (message.error() == Missing::Empty) return std::nullopt;
                return std::string(lost::SLICING);
            }
            if (const auto* stage_now = std::get_if<Stage>(&*message)) stage = *stage_now;
            if (const auto* layers = std::get_if<Layers>(&*message)) {
                done = layers->done;
                total = layers->total;
            }
        }
    }
};

TEST(JobPipelineThreads, MessagesQueuedBetweenTwoPollsAreAllTakenAndTheLastWins) {
    auto [tx, rx] = channel<Progress>();
    auto [sent_tx, sent_rx] = channel<int>();
    auto [go_tx, go_rx] = channel<int>();
    // A job: its stages from its own thread, its layers through the observer on its
    // pool, then it waits to be let go and ends without an outcome.
    ASSERT_TRUE(quorvel_app::job::detached(
        [tx = std::move(tx), sent_tx = std::move(sent_tx), go_rx = std::move(go_rx)]() mutable {
            const CancelFlag flag;
            const pipeline::ProgressSink sink = [&tx](Progress p) { (void)tx.send(p); };
            tx.send(Stage::Slicing);
            tx.send(Stage::Rasterising);
            (void)pipeline::in_pool(3, [&] {
                pipeline::Worker worker(flag, sink);
                for (std::uint64_t done = 7; done <= 21; done += 7) worker.layers(done, 640);
            });
            sent_tx.send(1);
            (void)go_rx.receive_until(bound());
        }));

    Shown shown;
    ASSERT_EQ(sent_rx.receive_until(bound()), 1);
    EXPECT_EQ(shown.poll(rx), std::nullopt);
    EXPECT_EQ(shown.stage, Stage::Rasterising);
    EXPECT_EQ(shown.done, 21U);
    EXPECT_EQ(shown.total, 640U);
    EXPECT_EQ(quorvel_app::job::word(shown.stage), "Rasterising");

    // Nothing new: the poll changes nothing and does not wait.
    EXPECT_EQ(shown.poll(rx), std::nullopt);
    EXPECT_EQ(shown.done, 21U);

    go_tx.send(1);
    // The job's thread ends without an outcome; once its sender is gone the next
    // poll reports it.
    EXPECT_EQ(rx.receive_until(bound()), std::unexpected(Missing::Disconnected));
    EXPECT_EQ(shown.poll(rx), std::string("the slicing thread stopped without finishing"));
}

}  // namespace
