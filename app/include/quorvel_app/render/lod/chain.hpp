#pragma once
// The level-of-detail chains of the models: level threads send (object id, level)
// pairs on a channel whose both ends are kept here.

#include <cstdint>
#include <utility>

#include "quorvel_app/job/channel.hpp"

namespace quorvel_app::render::lod::chain {

// A level made for a model: its object id and the level.
using Made = std::pair<std::uint64_t, std::uint8_t>;

struct Lods {
    Lods() : Lods(job::channel<Made>()) {}
    job::Sender<Made> sender;
    job::Receiver<Made> receiver;

private:
    explicit Lods(std::pair<job::Sender<Made>, job::Receiver<Made>> ends)
        : sender(std::move(ends.first)), receiver(std::move(ends.second)) {}
};

}  // namespace quorvel_app::render::lod::chain
