#pragma once
// The GPU frame timer: four slots, each two GL_TIMESTAMP queries written around the
// scene pass and read back once their results are available (GL has no resolve or
// read-back buffers). It exists only when the context counts timestamps; without it
// no GPU time is ever reported. How slots are chosen and read is the renderer's.
//
// UI thread only, with the window's GL context current.

#include <array>
#include <cstddef>
#include <optional>

#include "quorvel_app/render/gl.hpp"

namespace quorvel_app::render::gpu::timer {

inline constexpr std::size_t SLOTS = 4;

struct Slot {
    // The timestamps before and after the scene pass.
    std::array<gl::Object, 2> queries;
    // Both timestamps were written and their results are not read yet.
    bool waiting = false;
};

struct CardTimer {
    std::array<Slot, SLOTS> slots;
};

// Eight timestamp queries in four idle slots, labelled "viewport_card_time" where the
// context can make query objects ahead of use (GL 4.5 or ARB_direct_state_access)
// and offers labels; nothing when `timestamps` is false.
[[nodiscard]] std::optional<CardTimer> make(bool timestamps, bool labels);

}  // namespace quorvel_app::render::gpu::timer
