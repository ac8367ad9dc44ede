#pragma once
// The triangle budget: the renderer reports measured GPU frame times on a channel
// kept here.

#include <utility>

#include "quorvel_app/job/channel.hpp"
#include "quorvel_app/render/frame_time.hpp"

namespace quorvel_app::render::lod::budget {

struct Budget {
    Budget() : Budget(job::channel<frame_time::CardTime>()) {}
    job::Sender<frame_time::CardTime> sender;
    job::Receiver<frame_time::CardTime> receiver;

private:
    explicit Budget(std::pair<job::Sender<frame_time::CardTime>, job::Receiver<frame_time::CardTime>> ends)
        : sender(std::move(ends.first)), receiver(std::move(ends.second)) {}
};

}  // namespace quorvel_app::render::lod::budget
