// The GPU frame timer's slot rotation over scripted queries, and the frame log's
// slow-frame events and once-a-second summaries under an injected clock.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core_base/log_capture.hpp"
#include "quorvel_app/job/channel.hpp"
#include "quorvel_app/render/frame_time.hpp"
#include "quorvel_app/render/gpu/timer.hpp"

namespace {

namespace timer = quorvel_app::render::gpu::timer;
namespace frame_time = quorvel_app::render::frame_time;
using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// Queries whose results the test hands out: a stamped query is available once the
// test says so, with the value it set.
struct Script {
    std::vector<std::size_t> stamped;
    std::array<bool, timer::QUERIES> ready{};
    std::array<std::uint64_t, timer::QUERIES> values{};
    std::size_t polls = 0;
};

class ScriptedQueries final : public timer::Queries {
public:
    explicit ScriptedQueries(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    void stamp(std::size_t query) override { script_->stamped.push_back(query); }
    bool available(std::size_t query) override {
        ++script_->polls;
        return script_->ready.at(query);
    }
    std::uint64_t value(std::size_t query) override { return script_->values.at(query); }

private:
    std::shared_ptr<Script> script_;
};

class RenderTimer : public testing::Test {
protected:
    std::shared_ptr<Script> script_ = std::make_shared<Script>();
    timer::CardTimer timer_ = timer::over(std::make_unique<ScriptedQueries>(script_));

    // One frame's timer steps around its scene pass; the slot it got.
    std::optional<std::size_t> frame(std::optional<std::uint64_t> lod_triangles) {
        const auto slot = timer_.choose();
        timer_.begin();
        timer_.end();
        timer_.resolve(lod_triangles);
        return slot;
    }
    // The slot's results arrive: t0 and t1 in nanoseconds.
    void finish(std::size_t slot, std::uint64_t t0, std::uint64_t t1) {
        script_->ready[2 * slot] = script_->ready[2 * slot + 1] = true;
        script_->values[2 * slot] = t0;
        script_->values[2 * slot + 1] = t1;
    }
};

TEST_F(RenderTimer, FourFramesInFlightAndTheFifthIsNotTimed) {
    for (std::size_t i = 0; i < timer::SLOTS; ++i) EXPECT_EQ(frame(i), i);
    EXPECT_EQ(script_->stamped, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    // Nothing has come back: the fifth frame finds no slot and writes no stamp.
    std::optional<float> latest;
    timer_.collect(std::nullopt, latest);
    EXPECT_EQ(frame(99), std::nullopt);
    EXPECT_EQ(script_->stamped.size(), 8U);
    EXPECT_FALSE(latest.has_value());
    for (const auto& slot : timer_.slots) EXPECT_TRUE(slot.waiting);

    // Slot 2 comes back; the next frame takes it, as the first free slot.
    finish(2, 1'000, 2'000);
    timer_.collect(std::nullopt, latest);
    EXPECT_FALSE(timer_.slots[2].waiting);
    EXPECT_EQ(frame(5), 2U);
    EXPECT_EQ(std::vector<std::size_t>(script_->stamped.end() - 2, script_->stamped.end()),
              (std::vector<std::size_t>{4, 5}));
}

TEST_F(RenderTimer, ReadSlotsReportTheirTimeAndFreeThemselves) {
    auto [sender, receiver] = quorvel_app::job::channel<frame_time::CardTime>();
    const std::optional<quorvel_app::job::Sender<frame_time::CardTime>> card_times = sender;
    std::optional<float> latest;

    ASSERT_EQ(frame(1'000), 0U);          // timed: 2.5 ms
    ASSERT_EQ(frame(std::nullopt), 1U);   // no level-of-detail count: 4 ms, not sent
    ASSERT_EQ(frame(3'000), 2U);          // t1 <= t0: nothing
    ASSERT_EQ(frame(4'000), 3U);          // only its first result has arrived
    finish(0, 10'000'000, 12'500'000);
    finish(1, 20'000'000, 24'000'000);
    finish(2, 30'000'000, 30'000'000);
    script_->ready[6] = true;
    timer_.collect(card_times, latest);

    // In slot order: the last time read is the latest.
    ASSERT_TRUE(latest.has_value());
    EXPECT_FLOAT_EQ(*latest, 4.0F);
    const auto sent = receiver.try_receive();
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->lod_triangles, 1'000U);
    EXPECT_FLOAT_EQ(sent->seconds, 0.0025F);
    EXPECT_FALSE(receiver.try_receive().has_value());
    EXPECT_EQ((std::array<bool, 4>{timer_.slots[0].waiting, timer_.slots[1].waiting, timer_.slots[2].waiting,
                                   timer_.slots[3].waiting}),
              (std::array<bool, 4>{false, false, false, true}));

    // Slot 3 finishes later; the slot's own count goes with it. A time that runs
    // backwards reports nothing and leaves the latest time as it was.
    finish(3, 5'000'000, 6'000'000);
    timer_.collect(card_times, latest);
    EXPECT_FLOAT_EQ(*latest, 1.0F);
    const auto later = receiver.try_receive();
    ASSERT_TRUE(later.has_value());
    EXPECT_EQ(later->lod_triangles, 4'000U);
    ASSERT_EQ(frame(7), 0U);
    finish(0, 9'000, 8'000);
    timer_.collect(card_times, latest);
    EXPECT_FLOAT_EQ(*latest, 1.0F);
    EXPECT_FALSE(timer_.slots[0].waiting);
    EXPECT_FALSE(receiver.try_receive().has_value());
}

TEST_F(RenderTimer, AReceiverThatIsGoneOrNoSenderChangesOnlyTheLatestTime) {
    std::optional<quorvel_app::job::Sender<frame_time::CardTime>> card_times;
    {
        auto [sender, receiver] = quorvel_app::job::channel<frame_time::CardTime>();
        card_times = sender;
    }
    std::optional<float> latest;
    ASSERT_EQ(frame(10), 0U);
    finish(0, 0, 3'000'000);
    timer_.collect(card_times, latest);
    EXPECT_FLOAT_EQ(latest.value_or(0.0F), 3.0F);
    ASSERT_EQ(frame(10), 0U);
    finish(0, 0, 7'000'000);
    timer_.collect(std::nullopt, latest);
    EXPECT_FLOAT_EQ(latest.value_or(0.0F), 7.0F);
    // A frame that chose no slot stamps nothing and resolves nothing.
    timer::CardTimer idle = timer::over(std::make_unique<ScriptedQueries>(script_));
    const auto before = script_->stamped.size();
    idle.begin();
    idle.end();
    idle.resolve(5);
    EXPECT_EQ(script_->stamped.size(), before);
    for (const auto& slot : idle.slots) EXPECT_FALSE(slot.waiting);
    EXPECT_FALSE(timer::make(false, false).has_value());
}

// ---- The frame log.

class RenderFrameLog : public testing::Test {
protected:
    const Clock::time_point t0_{std::chrono::hours(2)};
    core_base::testing::LogCapture capture_;
    frame_time::FrameLog log_;

    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (const auto& r : capture_.records()) {
            if (r.target == "frame_time") {
                EXPECT_EQ(r.level, core_base::log::Level::debug);
                out.push_back(r.message);
            }
        }
        return out;
    }
    // A frame ending at `at` whose prepare took 3 ms.
    void at(Clock::time_point at, const frame_time::FrameCounts& counts = {}, float ui_ms = 2.0F) {
        log_.record(at - milliseconds(3), ui_ms, counts, at);
    }
};

TEST_F(RenderFrameLog, AFrameIsSlowAboveFiftyMilliseconds) {
    struct Case {
        const char* name;
        microseconds interval;
        bool slow;
    };
    const std::vector<Case> cases{{"50.0 ms", microseconds(50'000), false},
                                  {"50.1 ms", microseconds(50'100), true},
                                  {"999 ms", microseconds(999'000), true}};
    frame_time::FrameCounts counts{.model_triangles = 100,
                                   .model_draws = 2,
                                   .cut_body_triangles = 10,
                                   .cut_material_triangles = 20,
                                   .cut_draws = 1,
                                   .section_triangles = 7,
                                   .section_draws = 1,
                                   .relief_draws = 3,
                                   .sections_on = 2,
                                   .uploaded_faces = 64,
                                   .shadow_baked = true,
                                   .card_ms = std::nullopt};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        frame_time::FrameLog log;
        log.record(t0_, 1.0F, counts, t0_);
        const auto before = events().size();
        log.record(t0_ + c.interval - milliseconds(4), 1.5F, counts, t0_ + c.interval);
        const auto all = events();
        ASSERT_EQ(all.size() - before, c.slow ? 1U : 0U);
        if (!c.slow) continue;
        // 2 x 100 + 3 x 10 + 20 + 2 x 7 faces; 2 x 2 + 4 + 2 x 1 + 3 draws.
        const std::string interval = c.interval == microseconds(50'100) ? "50.1" : "999";
        EXPECT_EQ(all.back(), "slow viewport frame interval_ms=" + interval +
                                  " ui_ms=1.5 prepare_ms=4 drawn_faces=264 draws=13 uploaded_faces=64 "
                                  "shadow_baked=1 card_ms=None");
    }
    counts.card_ms = 2.25F;
    counts.shadow_baked = false;
    frame_time::FrameLog log;
    log.record(t0_, 1.0F, counts, t0_);
    log.record(t0_ + milliseconds(55), 1.0F, counts, t0_ + milliseconds(60));
    EXPECT_EQ(events().back(),
              "slow viewport frame interval_ms=60 ui_ms=1 prepare_ms=5 drawn_faces=164 draws=11 uploaded_faces=64 "
              "shadow_baked=0 card_ms=2.25");
}

TEST_F(RenderFrameLog, APauseOfASecondStartsANewWindowAndAddsNothing) {
    at(t0_);
    EXPECT_EQ(log_.window_start(), t0_);
    at(t0_ + milliseconds(20));
    at(t0_ + milliseconds(40));
    EXPECT_EQ(log_.window().frames, 2U);
    // 999 ms later the frame counts (and is slow); a full second later it does not.
    at(t0_ + milliseconds(1'039));
    const auto logged = events();
    ASSERT_EQ(logged.size(), 2U);  // the slow frame, then the summary a second after t0
    EXPECT_EQ(logged[0].rfind("slow viewport frame interval_ms=999 ", 0), 0U) << logged[0];
    EXPECT_EQ(logged[1].rfind("viewport frames frames=3 ", 0), 0U) << logged[1];
    EXPECT_EQ(log_.window().frames, 0U);
    at(t0_ + milliseconds(1'060));
    EXPECT_EQ(log_.window().frames, 1U);
    at(t0_ + milliseconds(2'060), {.uploaded_faces = 500, .shadow_baked = true});
    EXPECT_EQ(log_.window().frames, 0U);
    EXPECT_EQ(log_.window().uploaded_faces, 0U);
    EXPECT_EQ(log_.window_start(), t0_ + milliseconds(2'060));
    EXPECT_EQ(events().size(), 2U);  // nothing logged for the pause
}

TEST_F(RenderFrameLog, OnceASecondASummaryOfTheWindow) {
    at(t0_);
    // Fifty frames, 20 ms apart: the fiftieth ends the window at one second.
    for (int k = 1; k <= 50; ++k) {
        frame_time::FrameCounts counts{.model_triangles = static_cast<std::uint64_t>(k), .model_draws = 1};
        if (k == 10) counts = {.model_triangles = 900, .model_draws = 5, .uploaded_faces = 300, .shadow_baked = true,
                               .card_ms = 6.5F};
        if (k == 20) counts.card_ms = 1.25F;
        if (k == 30) counts.uploaded_faces = 12;
        const float ui_ms = k == 40 ? 7.0F : 2.0F;
        const auto now = t0_ + milliseconds(20 * k);
        log_.record(now - milliseconds(k == 45 ? 5 : 3), ui_ms, counts, now);
        if (k < 50) {
            EXPECT_EQ(log_.window().frames, static_cast<std::uint32_t>(k));
        }
    }
    // ui: 49 x 2 + 7 = 105, avg 2.1; prepare: 49 x 3 + 5 = 152, avg 3.04; the baked
    // frame drew 2 x 900 faces in 2 x 5 draws.
    EXPECT_EQ(events(), (std::vector<std::string>{
                            "viewport frames frames=50 interval_avg_ms=20 interval_max_ms=20 ui_avg_ms=2.1 "
                            "ui_max_ms=7 prepare_avg_ms=3.04 prepare_max_ms=5 drawn_faces_max=1800 draws_max=10 "
                            "uploaded_faces=312 shadow_bakes=1 card_max_ms=6.5"}));
    EXPECT_EQ(log_.window().frames, 0U);
    EXPECT_EQ(log_.window_start(), t0_ + milliseconds(1'000));
    // The next window starts from there.
    for (int k = 1; k <= 49; ++k) at(t0_ + milliseconds(1'000 + 20 * k));
    EXPECT_EQ(events().size(), 1U);
    at(t0_ + milliseconds(2'000));
    EXPECT_EQ(events().size(), 2U);
    EXPECT_EQ(events().back(),
              "viewport frames frames=50 interval_avg_ms=20 interval_max_ms=20 ui_avg_ms=2 ui_max_ms=2 "
              "prepare_avg_ms=3 prepare_max_ms=3 drawn_faces_max=0 draws_max=0 uploaded_faces=0 shadow_bakes=0 "
              "card_max_ms=0");
}

TEST(RenderFrameCounts, FacesAndDrawsOfADrawRecord) {
    struct Case {
        frame_time::FrameCounts counts;
        std::uint64_t faces;
        std::uint32_t draws;
    };
    const std::vector<Case> cases{
        {{}, 0, 0},
        {{.model_triangles = 1'000, .model_draws = 4}, 1'000, 4},
        {{.model_triangles = 1'000, .model_draws = 4, .shadow_baked = true}, 2'000, 8},
        {{.cut_body_triangles = 5, .cut_material_triangles = 50, .cut_draws = 2}, 65, 8},
        {{.section_triangles = 30, .section_draws = 3, .relief_draws = 2, .sections_on = 0}, 0, 2},
        {{.section_triangles = 30, .section_draws = 3, .relief_draws = 2, .sections_on = 2}, 60, 8},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(frame_time::drawn_faces(c.counts), c.faces);
        EXPECT_EQ(frame_time::draw_calls(c.counts), c.draws);
    }
}

}  // namespace
