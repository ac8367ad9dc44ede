/*
 * Writes one 36-byte row of the layer table, stopping at the first failed write. The first 20
 * bytes are the fields read_table takes back; the caller chooses the size field.
 */
#include "format_chitu/layer.hpp"

namespace format_chitu::layer {

std::expected<void, core_format::error::FormatError> LayerDef::write(core_format::ser::Fields& out,
                                                                     std::uint32_t size_field) const {
    if (auto r = out.f32_le(z_mm); !r) return r;
    if (auto r = out.f32_le(exposure_s); !r) return r;
    if (auto r = out.f32_le(light_off_s); !r) return r;
    if (auto r = out.u32_le(data_offset); !r) return r;
    if (auto r = out.u32_le(data_size); !r) return r;
    if (auto r = out.u32_le(0); !r) return r;
    if (auto r = out.u32_le(size_field); !r) return r;
    return out.zeros(8);
}

}  // namespace format_chitu::layer
