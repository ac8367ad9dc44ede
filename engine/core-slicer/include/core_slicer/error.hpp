#pragma once
// The one error of slicing and layer planning.

#include <cstdint>
#include <string>
#include <variant>

#include "core_base/error.hpp"

namespace core_slicer::error {

// The most layers (or planning slots of the thinnest layer) one plan may hold. A count
// above it comes from a layer height far too small for the model and is refused before
// anything is allocated for it.
inline constexpr std::uint64_t MAX_LAYERS = 1'000'000;

class SliceError final : public core_base::error::Error {
public:
    struct NonPositiveLayerHeight {
        float layer_height_mm = 0.0F;
    };
    struct NonPositiveCusp {
        float cusp_mm = 0.0F;
    };
    struct UpsideDownRange {
        float min_mm = 0.0F;
        float max_mm = 0.0F;
    };
    struct EmptyMesh {};
    struct UnderThePlate {
        float top_mm = 0.0F;
    };
    // The layer height (or thinnest layer) would cut `layers` layers, more than
    // MAX_LAYERS; `layers` saturates at the largest u64.
    struct TooManyLayers {
        float layer_height_mm = 0.0F;
        std::uint64_t layers = 0;
    };

    using Variant =
        std::variant<NonPositiveLayerHeight, NonPositiveCusp, UpsideDownRange, EmptyMesh, UnderThePlate, TooManyLayers>;

    // Implicit, so that any variant converts where an error is expected.
    SliceError(NonPositiveLayerHeight v) : variant_(v) {}  // NOLINT
    SliceError(NonPositiveCusp v) : variant_(v) {}         // NOLINT
    SliceError(UpsideDownRange v) : variant_(v) {}         // NOLINT
    SliceError(EmptyMesh v) : variant_(v) {}               // NOLINT
    SliceError(UnderThePlate v) : variant_(v) {}           // NOLINT
    SliceError(TooManyLayers v) : variant_(v) {}           // NOLINT

    static SliceError non_positive_layer_height(float layer_height_mm) { return NonPositiveLayerHeight{layer_height_mm}; }
    static SliceError non_positive_cusp(float cusp_mm) { return NonPositiveCusp{cusp_mm}; }
    static SliceError upside_down_range(float min_mm, float max_mm) { return UpsideDownRange{min_mm, max_mm}; }
    static SliceError empty_mesh() { return EmptyMesh{}; }
    static SliceError under_the_plate(float top_mm) { return UnderThePlate{top_mm}; }
    static SliceError too_many_layers(float layer_height_mm, std::uint64_t layers) {
        return TooManyLayers{layer_height_mm, layers};
    }

    [[nodiscard]] const Variant& variant() const { return variant_; }
    // The variant V when this error holds it, else nullptr.
    template <class V>
    [[nodiscard]] const V* get() const {
        return std::get_if<V>(&variant_);
    }

    // "layer height must be greater than zero, got 0", "mesh has no triangles", ...
    [[nodiscard]] std::string message() const override;
    // `NonPositiveLayerHeight(0.0)`, `UpsideDownRange { min_mm: 0.2, max_mm: 0.1 }`, ...
    [[nodiscard]] std::string debug() const override;

private:
    Variant variant_;
};

}  // namespace core_slicer::error
