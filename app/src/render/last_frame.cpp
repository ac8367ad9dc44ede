// The record of the last prepared viewport frame, for the window test driver's
// state file.

#include "quorvel_app/render/callback.hpp"

namespace quorvel_app::render::callback {

namespace {

LastFrame& kept() {
    static LastFrame frame;
    return frame;
}

}  // namespace

const LastFrame& last_frame() { return kept(); }

void note_frame(const LastFrame& frame) { kept() = frame; }

}  // namespace quorvel_app::render::callback
