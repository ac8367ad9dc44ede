#pragma once
// The one error of the orientation search.
//
//   NothingToOrient  {}            "the mesh has no face with any area, so it has no orientation"
//   Slice            {SliceError}  "cannot cut the model to measure its cross-section"
//
// Debug forms: `NothingToOrient`, `Slice(EmptyMesh)`.

#include <string>
#include <optional>
#include <type_traits>

#include "core_base/error.hpp"
#include "core_slicer/error.hpp"

namespace core_plate::error {

class PlateError final : public core_base::error::Error {
public:
    struct NothingToOrient {};
    struct Slice {
        core_slicer::error::SliceError source;
    };

    PlateError(NothingToOrient /*v*/) {}              // NOLINT
    PlateError(Slice v) : slice_(std::move(v)) {}      // NOLINT

    // The variant V when this error holds it, else nullptr.
    template <class V>
    [[nodiscard]] const V* get() const {
        static constexpr NothingToOrient NOTHING{};
        if constexpr (std::is_same_v<V, Slice>) {
            return slice_ ? &*slice_ : nullptr;
        } else {
            static_assert(std::is_same_v<V, NothingToOrient>);
            return slice_ ? nullptr : &NOTHING;
        }
    }

    [[nodiscard]] std::string message() const override;
    [[nodiscard]] std::string debug() const override;
    // The slicer's error for Slice, nothing for NothingToOrient.
    [[nodiscard]] const core_base::error::Error* source() const override;

private:
    // Two variants only, so the slicing error's presence tells them apart. (A
    // std::variant here makes GCC 12 warn of an uninitialised read when an error
    // holding nothing is moved.)
    std::optional<Slice> slice_;
};

}  // namespace core_plate::error
