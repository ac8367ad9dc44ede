#pragma once
// Measured GPU time of a frame's stage card.

namespace quorvel_app::render::frame_time {

struct CardTime {
    float ms = 0.0F;
};

}  // namespace quorvel_app::render::frame_time
