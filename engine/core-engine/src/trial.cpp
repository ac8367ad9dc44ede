#include "core_engine/trial.hpp"

#include <limits>
#include <utility>

namespace core_engine::trial {

std::expected<std::vector<Proven>, error::EngineError> orient_for_print(
    const core_plate::cut::OrientPart& part, const core_plate::orient::OrientOptions& options) {
    auto found = core_plate::orient::finalists(part, options, std::numeric_limits<std::size_t>::max());
    if (!found) return std::unexpected(error::EngineError::Orient{std::move(found.error())});

    std::vector<Proven> out;
    out.reserve(found->size());
    for (const core_plate::orient::Oriented& o : *found) {
        out.push_back(Proven{.oriented = o, .trial = std::nullopt, .ruling = o.ruling});
    }
    return out;
}

}  // namespace core_engine::trial
