/*
 * Words a plate error as a sentence or a debug string, and hands out the slicing error it wraps,
 * if there is one, as its source.
 */
#include "core_plate/error.hpp"

namespace core_plate::error {

std::string PlateError::message() const {
    if (get<NothingToOrient>() != nullptr) return "the mesh has no face with any area, so it has no orientation";
    return "cannot cut the model to measure its cross-section";
}

std::string PlateError::debug() const {
    if (const auto* s = get<Slice>()) return core_base::error::debug_tuple("Slice", s->source.debug());
    return "NothingToOrient";
}

const core_base::error::Error* PlateError::source() const {
    // Points into the stored alternative, so it must not outlive this error.
    if (const auto* s = get<Slice>()) return &s->source;
    return nullptr;
}

}  // namespace core_plate::error
