#pragma once
// The 36-byte layer definition of the ChiTu family: one per layer (one per pass in
// CBDDLP and PHOTON) in the layer table, and copied at the head of each CTB layer
// record.
//
//   0 f32 z (mm)   4 f32 exposure (s)   8 f32 light-off delay (s)
//  12 u32 data offset   16 u32 data size   20 u32 0   24 u32 size field   28 8 zero bytes

#include <cstdint>
#include <expected>

#include "core_format/error.hpp"
#include "core_format/ser.hpp"

namespace format_chitu::layer {

inline constexpr std::uint32_t LAYER_DEF_SIZE = 36;
// The size field of a CTB definition: the 36-byte copy plus the 48 bytes that follow
// it in the layer record.
inline constexpr std::uint32_t CTB_SIZE_FIELD = 84;
// The size field of a CBDDLP or PHOTON definition.
inline constexpr std::uint32_t CBDDLP_SIZE_FIELD = 36;

struct LayerDef {
    float z_mm = 0.0F;
    float exposure_s = 0.0F;
    float light_off_s = 0.0F;
    std::uint32_t data_offset = 0;
    std::uint32_t data_size = 0;

    // The 36 bytes, with `size_field` at offset 24.
    std::expected<void, core_format::error::FormatError> write(core_format::ser::Fields& out,
                                                               std::uint32_t size_field) const;

    friend bool operator==(const LayerDef&, const LayerDef&) = default;
};

}  // namespace format_chitu::layer
