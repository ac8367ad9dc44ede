/*
 * Turns a raster error into text, either as a sentence for people or as a debug dump of its
 * fields. Each public method passes the stored variant to one of two visitors, which have one
 * overload per alternative, so a new alternative fails to compile until both can handle it. Only
 * the pitch sentence depends on the requested digit count.
 */
#include "core_raster/error.hpp"

#include <array>
#include <charconv>
#include <optional>

#include "core_base/number.hpp"

namespace core_raster::error {

using core_base::error::DebugStruct;
using core_base::error::debug_tuple;
using core_base::number::file_text;

namespace {

std::string size_text(std::uint32_t width, std::uint32_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// Fixed notation with `digits` digits after the point; the shortest form that
// reads back without one.
std::string pitch_text(float v, std::optional<int> digits) {
    if (!digits) return core_base::number::text(v);
    // 128 characters are enough for the longest case: a sign, the 39 whole digits of the largest
    // float, the point and 60 decimals make 101.
    std::array<char, 128> buf{};
    // The digit count is clamped to 0 … 60, so −3 prints like 0 and 75 like 60; the upper bound
    // keeps the result within the buffer.
    const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed,
                                         *digits < 0 ? 0 : (*digits > 60 ? 60 : *digits));
    if (ec != std::errc{}) return core_base::number::text(v);
    return {buf.data(), end};
}

struct Message {
    // Empty selects the shortest form that reads back; `Message{}` leaves it so.
    std::optional<int> digits;

    std::string operator()(const RasterError::ZeroResolution& e) const {
        return "mask resolution must be non-zero, got " + size_text(e.width, e.height);
    }
    std::string operator()(const RasterError::PanelTooLarge& e) const {
        return "a panel of " + size_text(e.width, e.height) + " has more pixels than a layer can index";
    }
    std::string operator()(const RasterError::NonPositivePixelPitch& e) const {
        return "pixel pitch must be greater than zero, got " + pitch_text(e.pitch_mm, digits) + " mm";
    }
};

struct Debug {
    std::string operator()(const RasterError::ZeroResolution& e) const {
        return DebugStruct("ZeroResolution")
            .field("width", std::to_string(e.width))
            .field("height", std::to_string(e.height))
            .finish();
    }
    std::string operator()(const RasterError::PanelTooLarge& e) const {
        return DebugStruct("PanelTooLarge")
            .field("width", std::to_string(e.width))
            .field("height", std::to_string(e.height))
            .finish();
    }
    std::string operator()(const RasterError::NonPositivePixelPitch& e) const {
        // The pitch goes through `file_text` here, so no digit count can change the debug form.
        return debug_tuple("NonPositivePixelPitch", file_text(e.pitch_mm));
    }
};

}  // namespace

std::string RasterError::message() const { return std::visit(Message{}, variant_); }

std::string RasterError::message(int digits) const { return std::visit(Message{digits}, variant_); }

std::string RasterError::debug() const { return std::visit(Debug{}, variant_); }

}  // namespace core_raster::error
