#pragma once
// The one error of rasterising: settings that no panel can be drawn with.

#include <cstdint>
#include <string>
#include <variant>

#include "core_base/error.hpp"

namespace core_raster::error {

class RasterError final : public core_base::error::Error {
public:
    struct ZeroResolution {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
    };
    // width × height does not fit in 32 bits.
    struct PanelTooLarge {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
    };
    struct NonPositivePixelPitch {
        float pitch_mm = 0.0F;
    };

    using Variant = std::variant<ZeroResolution, PanelTooLarge, NonPositivePixelPitch>;

    // Implicit, so that any variant converts where an error is expected.
    RasterError(ZeroResolution v) : variant_(v) {}         // NOLINT
    RasterError(PanelTooLarge v) : variant_(v) {}          // NOLINT
    RasterError(NonPositivePixelPitch v) : variant_(v) {}  // NOLINT

    static RasterError zero_resolution(std::uint32_t width, std::uint32_t height) {
        return ZeroResolution{width, height};
    }
    static RasterError panel_too_large(std::uint32_t width, std::uint32_t height) {
        return PanelTooLarge{width, height};
    }
    static RasterError non_positive_pixel_pitch(float pitch_mm) { return NonPositivePixelPitch{pitch_mm}; }

    [[nodiscard]] const Variant& variant() const { return variant_; }
    // The variant V when this error holds it, else nullptr.
    template <class V>
    [[nodiscard]] const V* get() const {
        return std::get_if<V>(&variant_);
    }

    // "mask resolution must be non-zero, got 0x1080", ...; the pitch in its shortest
    // form that reads back.
    [[nodiscard]] std::string message() const override;
    // The same with the pitch written with `digits` digits after the point, for
    // callers that ask for a fixed precision.
    [[nodiscard]] std::string message(int digits) const;
    // `ZeroResolution { width: 0, height: 1080 }`, `NonPositivePixelPitch(0.0)`.
    [[nodiscard]] std::string debug() const override;

    friend bool operator==(const RasterError& a, const RasterError& b) { return a.debug() == b.debug(); }

private:
    Variant variant_;
};

}  // namespace core_raster::error
