/*
 * Reports how many layers a sliced file holds as a 32-bit count and turns an index at or past a
 * given count into an error.
 */
#include "core_format/reader.hpp"

#include <limits>

namespace core_format::reader {

std::uint32_t SlicedFile::layer_count() const {
    // Saturates, because a plain cast would wrap.
    return layers.size() > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                                      : static_cast<std::uint32_t>(layers.size());
}

std::expected<void, FormatError> check_layer_index(std::uint32_t index, std::uint32_t layer_count) {
    if (index >= layer_count) return std::unexpected(FormatError::NoSuchLayer{index, layer_count});
    return {};
}

}  // namespace core_format::reader
