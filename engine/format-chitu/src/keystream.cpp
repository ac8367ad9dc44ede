/*
 * XORs layer bytes with a stream derived from the key and the layer index, so applying it again
 * with the same pair restores them.
 */
#include "format_chitu/keystream.hpp"

namespace format_chitu::keystream {

Keystream::Keystream(std::uint32_t key, std::uint32_t layer)
    : step_(key * 0x2D83'CDACU + 0xD8A8'3423U), word_((layer * 0x1E15'30CDU + 0xEC3D'47CDU) * step_) {}

// A word of 0x11223344 yields 44, 33, 22, 11 before the step is added.
std::uint8_t Keystream::next() {
    if (used_ == 4) {
        word_ += step_;
        used_ = 0;
    }
    return static_cast<std::uint8_t>(word_ >> (8 * used_++));
}

void apply(std::span<std::uint8_t> data, std::uint32_t key, std::uint32_t layer) {
    if (key == 0) return;
    Keystream stream(key, layer);
    for (std::uint8_t& b : data) b ^= stream.next();
}

}  // namespace format_chitu::keystream
