/*
 * Measures how long the card works on a stretch of drawing without making the processor wait for
 * the answer. A frame calls choose, begin, end and resolve in that order: choose finds a free
 * slot, begin and end stamp its two queries, and resolve marks the slot as waiting. A later
 * collect reads the slots whose stamps are both in, frees them and reports the time. GlQueries
 * talks to OpenGL behind the Queries interface, and over accepts another implementation of it.
 */
#include "quorvel_app/render/gpu/timer.hpp"

#include <epoxy/gl.h>

#include <array>

namespace quorvel_app::render::gpu::timer {

namespace {

// One tick of a GL timestamp is one nanosecond.
constexpr float TICK_NANOSECONDS = 1.0F;

}  // namespace

Queries::~Queries() = default;

std::unique_ptr<GlQueries> GlQueries::make(bool labels) {
    std::array<GLuint, QUERIES> names{};
    // Query names become objects on first use, and only objects take labels: where
    // the context can make them ahead of use, it does.
    const bool ahead = epoxy_gl_version() >= 45 || epoxy_has_gl_extension("GL_ARB_direct_state_access");
    if (ahead) {
        glCreateQueries(GL_TIMESTAMP, static_cast<GLsizei>(names.size()), names.data());
    } else {
        glGenQueries(static_cast<GLsizei>(names.size()), names.data());
    }
    auto queries = std::make_unique<GlQueries>();
    for (std::size_t i = 0; i < names.size(); ++i) {
        queries->objects_[i] = gl::Object(gl::Kind::Query, names[i]);
        // Without objects made ahead there is nothing to attach a label to yet, so labels alone is
        // not enough.
        gl::label(labels && ahead, GL_QUERY, names[i], "viewport_card_time");
    }
    return queries;
}

void GlQueries::stamp(std::size_t query) { glQueryCounter(objects_.at(query).name(), GL_TIMESTAMP); }

bool GlQueries::available(std::size_t query) {
    GLint ready = GL_FALSE;
    glGetQueryObjectiv(objects_.at(query).name(), GL_QUERY_RESULT_AVAILABLE, &ready);
    return ready != GL_FALSE;
}

// Asking for GL_QUERY_RESULT blocks until the card has the result, which is why collect asks
// available first.
std::uint64_t GlQueries::value(std::size_t query) {
    GLuint64 ticks = 0;
    glGetQueryObjectui64v(objects_.at(query).name(), GL_QUERY_RESULT, &ticks);
    return ticks;
}

// Slot i owns queries 2i and 2i + 1. With every slot waiting, chosen stays empty and begin, end
// and resolve do nothing, so that frame goes untimed.
std::optional<std::size_t> CardTimer::choose() {
    chosen.reset();
    for (std::size_t i = 0; i < SLOTS; ++i) {
        if (!slots[i].waiting) {
            chosen = i;
            break;
        }
    }
    return chosen;
}

void CardTimer::begin() {
    if (chosen && queries) queries->stamp(2 * *chosen);
}

void CardTimer::end() {
    if (chosen && queries) queries->stamp(2 * *chosen + 1);
}

void CardTimer::resolve(std::optional<std::uint64_t> lod_triangles) {
    if (!chosen) return;
    Slot& slot = slots[*chosen];
    slot.waiting = true;
    slot.lod_triangles = lod_triangles;
    chosen.reset();
}

void CardTimer::collect(const std::optional<job::Sender<frame_time::CardTime>>& sender,
                        std::optional<float>& latest_ms) {
    if (!queries) return;
    const float seconds_per_tick = TICK_NANOSECONDS * 1e-9F;
    for (std::size_t i = 0; i < SLOTS; ++i) {
        Slot& slot = slots[i];
        if (!slot.waiting) continue;
        // Results arrive in order: the end stamp is polled only once the start's is in.
        if (!queries->available(2 * i) || !queries->available(2 * i + 1)) continue;
        const std::uint64_t t0 = queries->value(2 * i);
        const std::uint64_t t1 = queries->value(2 * i + 1);
        const std::optional<std::uint64_t> lod_triangles = slot.lod_triangles;
        // The slot is freed before the stamps are judged, so an unusable pair cannot hold it
        // forever.
        slot = Slot{};
        // The stamps are unsigned: an end before its start would wrap to a huge duration.
        if (t1 <= t0) continue;
        // For example, 2,500,000 ticks give 0.0025 seconds, reported as 2.5 ms.
        const float seconds = static_cast<float>(t1 - t0) * seconds_per_tick;
        latest_ms = seconds * 1000.0F;
        if (sender && lod_triangles) {
            // A receiver that is gone drops the message; the timer carries on.
            static_cast<void>(sender->send({.lod_triangles = *lod_triangles, .seconds = seconds}));
        }
    }
}

std::optional<CardTimer> make(bool timestamps, bool labels) {
    if (!timestamps) return std::nullopt;
    return CardTimer(GlQueries::make(labels));
}

CardTimer over(std::unique_ptr<Queries> queries) { return CardTimer(std::move(queries)); }

}  // namespace quorvel_app::render::gpu::timer
