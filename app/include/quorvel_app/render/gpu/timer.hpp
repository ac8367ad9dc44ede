#pragma once
// The GPU frame timer: four slots in rotation, slot i owning timestamp queries 2i and
// 2i + 1, written at the start and the end of the scene pass. A slot's results are
// picked up one or more frames later, once the GL reports both available; nothing
// here ever waits for the GPU. A frame that finds every slot in flight is not timed.
//
// It exists only when the context counts timestamps (GL_QUERY_COUNTER_BITS of
// GL_TIMESTAMP above 0); without it no frame is timed and no GPU time is reported.
//
// The queries sit behind `Queries`, so that the slot rotation can be driven with
// scripted availability and values; `make` builds the timer over GL query objects.
// UI thread only; the GL-backed timer needs the window's GL context current.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "quorvel_app/job/channel.hpp"
#include "quorvel_app/render/frame_time.hpp"
#include "quorvel_app/render/gl.hpp"

namespace quorvel_app::render::gpu::timer {

inline constexpr std::size_t SLOTS = 4;
inline constexpr std::size_t QUERIES = 2 * SLOTS;

// Eight timestamp queries, numbered 0 to 7. Their values count ticks of one
// nanosecond.
class Queries {
public:
    virtual ~Queries();
    // Writes the GPU's time into `query` once the commands issued before have run.
    virtual void stamp(std::size_t query) = 0;
    // Whether the value of a stamped query can be read now (never waits).
    virtual bool available(std::size_t query) = 0;
    // The value of an available query.
    virtual std::uint64_t value(std::size_t query) = 0;
};

// The queries as GL query objects: `glQueryCounter(GL_TIMESTAMP)`, results polled
// with GL_QUERY_RESULT_AVAILABLE and read with GL_QUERY_RESULT.
class GlQueries final : public Queries {
public:
    // Eight query objects, labelled "viewport_card_time" where the context can make
    // them ahead of use (GL 4.5 or ARB_direct_state_access) and offers labels.
    [[nodiscard]] static std::unique_ptr<GlQueries> make(bool labels);

    void stamp(std::size_t query) override;
    bool available(std::size_t query) override;
    std::uint64_t value(std::size_t query) override;

    [[nodiscard]] const std::array<gl::Object, QUERIES>& objects() const { return objects_; }

private:
    std::array<gl::Object, QUERIES> objects_;
};

struct Slot {
    // Both timestamps are written and their results not read yet (GL needs no
    // resolve or mapping step: a written slot waits for availability directly).
    bool waiting = false;
    // The level-of-detail triangles of the frame it measures.
    std::optional<std::uint64_t> lod_triangles;
};

struct CardTimer {
    std::unique_ptr<Queries> queries;
    std::array<Slot, SLOTS> slots;
    // The slot chosen for the current frame, until `resolve`.
    std::optional<std::size_t> chosen;

    explicit CardTimer(std::unique_ptr<Queries> with) : queries(std::move(with)) {}

    // Before the scene pass: the first slot, in index order, that is not waiting,
    // remembered as the frame's; none when all four are in flight (the frame is not
    // timed).
    std::optional<std::size_t> choose();
    // At the start and at the end of the scene pass: stamps query 2i, then 2i + 1, of
    // the chosen slot i. Nothing when no slot is chosen.
    void begin();
    void end();
    // After the scene pass: the chosen slot waits for its results, carrying the
    // frame's `lod_triangles`; the frame's choice is cleared. Nothing when none.
    void resolve(std::optional<std::uint64_t> lod_triangles);
    // At the start of a frame: every waiting slot whose two results are available,
    // in slot order, is read and freed. When t0 < t1 its GPU time is
    // float(t1 - t0) * 1e-9 seconds: `latest_ms` becomes it in milliseconds, and a
    // `CardTime` is sent when there is a sender and the slot carries
    // `lod_triangles` (a receiver that is gone is ignored). When t1 <= t0 nothing is
    // reported. A slot with a result not yet available is left for later.
    void collect(const std::optional<job::Sender<frame_time::CardTime>>& sender, std::optional<float>& latest_ms);
};

// The timer over eight GL timestamp queries, in four idle slots; nothing when
// `timestamps` is false.
[[nodiscard]] std::optional<CardTimer> make(bool timestamps, bool labels);

// The timer over `queries` (tests script them).
[[nodiscard]] CardTimer over(std::unique_ptr<Queries> queries);

}  // namespace quorvel_app::render::gpu::timer
