// The allotment: a min-heap of each model's next level by (value bits, model index).

#include "quorvel_app/render/lod/allot.hpp"

#include <bit>
#include <functional>
#include <queue>
#include <utility>

namespace quorvel_app::render::lod::allot {

// Every model starts at level 0, and the one with the smallest next value steps down until the
// total fits. With a budget of 100 and two models going from 80 to 40 triangles at values 0.2 and
// 0.1, the second drops first (120), then the first (80). The total can stay over budget once no
// candidates are left.
std::vector<std::size_t> allot(std::span<const std::vector<Entry>> models, std::uint64_t budget, float largest) {
    std::vector<std::size_t> chosen(models.size(), 0);
    std::uint64_t total = 0;
    for (const auto& levels : models) {
        if (!levels.empty()) total += levels[0].triangles;
    }

    using Candidate = std::pair<std::uint32_t, std::size_t>;  // (value bits, model index)
    // Bits of non-negative floats sort as their values do, and equal values go to the lower model
    // index.
    std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> heap;
    // NaN compares false, so it never qualifies.
    const auto qualifies = [largest](float value) { return value <= largest; };
    for (std::size_t i = 0; i < models.size(); ++i) {
        if (models[i].size() >= 2 && qualifies(models[i][1].value)) {
            heap.emplace(std::bit_cast<std::uint32_t>(models[i][1].value), i);
        }
    }
    while (total > budget && !heap.empty()) {
        const std::size_t i = heap.top().second;
        heap.pop();
        const auto& levels = models[i];
        const std::size_t j = chosen[i];
        total = total - levels[j].triangles + levels[j + 1].triangles;
        chosen[i] = j + 1;
        // A next level that fails the limit ends this model's descent, even if a later one would
        // pass.
        if (j + 2 < levels.size() && qualifies(levels[j + 2].value)) {
            heap.emplace(std::bit_cast<std::uint32_t>(levels[j + 2].value), i);
        }
    }
    return chosen;
}

}  // namespace quorvel_app::render::lod::allot
