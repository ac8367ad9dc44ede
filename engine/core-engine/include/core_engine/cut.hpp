#pragma once
// Cutting: a baked plate turned into its slicing plan, from the plate up to the top of
// the solid, with uniform or adaptive layers. Nothing is removed from the geometry:
// what reaches under the plate is simply not covered by the plan, and is reported once
// as a warning (target "core_engine::cut").

#include <expected>

#include "core_engine/bake.hpp"
#include "core_engine/error.hpp"
#include "core_engine/plate.hpp"
#include "core_slicer/windows.hpp"

namespace core_engine::cut {

// The warning logged when the baked plate's bottom lies under the plate (z < 0); it
// carries one field, `bottom_mm`.
inline constexpr const char* UNDER_THE_PLATE = "the model reaches under the plate, and what is under it is not cut";

// The plan of the baked plate's distinct geometry (repeated pieces once each) up to
// its top. A planner's refusal is `EngineError::Plan`.
[[nodiscard]] std::expected<core_slicer::windows::Windows, error::EngineError> cut(
    const bake::Baked& baked, const plate::SliceSettings& settings);

}  // namespace core_engine::cut
