#include "quorvel_app/job/cancel.hpp"
#include "quorvel_app/job/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using quorvel_app::job::CancelFlag;
using quorvel_app::job::channel;
using quorvel_app::job::Handle;
using quorvel_app::job::Missing;

// Generous: only a broken channel ever waits this long.
std::chrono::steady_clock::time_point bound() { return std::chrono::steady_clock::now() + std::chrono::seconds(20); }

TEST(JobChannel, AnswersAMessageNothingYetAndTheSenderGone) {
    auto [tx, rx] = channel<std::string>();
    EXPECT_EQ(rx.try_receive(), std::unexpected(Missing::Empty));

    // A worker holds the sender; it sends once it is told to go, then goes away.
    auto go = channel<int>();
    std::thread worker([tx = std::move(tx), go_rx = std::move(go.second)]() mutable {
        ASSERT_TRUE(go_rx.receive_until(bound()).has_value());
        tx.send("layers ready");
    });
    // Nothing yet: the worker is still waiting for the go.
    EXPECT_EQ(rx.try_receive(), std::unexpected(Missing::Empty));
    go.first.send(1);

    EXPECT_EQ(rx.receive_until(bound()), std::string("layers ready"));
    worker.join();
    // The worker and its sender are gone, nothing is left.
    EXPECT_EQ(rx.try_receive(), std::unexpected(Missing::Disconnected));
    EXPECT_EQ(rx.receive_until(bound()), std::unexpected(Missing::Disconnected));
}

TEST(JobChannel, MessagesSentBeforeTheSendersWentAreDeliveredFirst) {
    std::optional<quorvel_app::job::Receiver<int>> rx;
    {
        auto [tx, r] = channel<int>();
        rx.emplace(std::move(r));
        tx.send(1);
        tx.send(2);
    }
    EXPECT_EQ(rx->try_receive(), 1);
    EXPECT_EQ(rx->try_receive(), 2);
    EXPECT_EQ(rx->try_receive(), std::unexpected(Missing::Disconnected));
}

TEST(JobChannel, ManyProducersEachKeepTheirOrder) {
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    auto [tx, rx] = channel<std::pair<int, int>>();
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([tx, t] {  // a copy of the sender per thread
            for (int i = 0; i < kEach; ++i) tx.send({t, i});
        });
    }
    { auto drop = std::move(tx); }  // only the producers' copies remain

    std::vector<int> next(kThreads, 0);
    int received = 0;
    for (;;) {
        auto m = rx.receive_until(bound());
        if (!m) {
            EXPECT_EQ(m.error(), Missing::Disconnected);
            break;
        }
        EXPECT_EQ(m->second, next[m->first]) << "producer " << m->first;
        next[m->first] = m->second + 1;
        ++received;
    }
    for (auto& p : producers) p.join();
    EXPECT_EQ(received, kThreads * kEach);
}

TEST(JobChannel, SendingToAGoneReceiverFails) {
    auto [tx, rx] = channel<std::shared_ptr<int>>();
    auto payload = std::make_shared<int>(7);
    EXPECT_TRUE(tx.send(payload));
    EXPECT_FALSE(tx.receiver_gone());
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.receiver_gone());
    EXPECT_FALSE(tx.send(payload));
    // The queued copy went with the receiver.
    EXPECT_EQ(payload.use_count(), 1);
}

TEST(JobHandle, DroppingTheHandleRaisesTheFlagAndEndsTheJob) {
    auto [tx, rx] = channel<std::string>();
    std::optional<Handle> handle = Handle::start([tx = std::move(tx)](const CancelFlag& flag) {
        tx.send("started");
        // Works until it is told to stop; the bound only guards against a broken flag.
        const auto end = bound();
        while (!flag.raised() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
        tx.send(flag.raised() ? "cancelled" : "ran out");
    });
    EXPECT_EQ(rx.receive_until(bound()), std::string("started"));
    const CancelFlag flag = handle->flag();
    EXPECT_FALSE(flag.raised());
    EXPECT_TRUE(flag.keep_going()());

    handle.reset();  // raises the flag and waits for the job's thread
    EXPECT_TRUE(flag.raised());
    EXPECT_FALSE(flag.keep_going()());
    EXPECT_EQ(rx.try_receive(), std::string("cancelled"));
    EXPECT_EQ(rx.try_receive(), std::unexpected(Missing::Disconnected));
}

TEST(JobHandle, AssigningANewJobStopsTheOldOne) {
    CancelFlag first;
    Handle handle(first);
    CancelFlag second;
    handle = Handle(second);
    EXPECT_TRUE(first.raised());
    EXPECT_FALSE(second.raised());
    // Moving the handle moves the ownership: the moved-from handle raises nothing.
    Handle moved = std::move(handle);
    { Handle gone = std::move(handle); }
    EXPECT_FALSE(second.raised());
    moved.cancel();
    EXPECT_TRUE(second.raised());
}

}  // namespace
