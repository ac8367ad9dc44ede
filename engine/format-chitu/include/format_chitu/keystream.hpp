#pragma once
// The per-layer keystream of CTB files whose header carries a non-zero layer key.
//
// All arithmetic is modulo 2^32:
//   c    = key × 0x2D83CDAC + 0xD8A83423
//   X[0] = (layer × 0x1E1530CD + 0xEC3D47CD) × c,   X[n + 1] = X[n] + c
// Byte i of a layer's encoded data is XORed with byte (i mod 4) of X[i div 4], lowest
// byte first; a last partial word uses the low bytes of its X. The operation is its
// own inverse. Key 0 means the layers are not scrambled. Only the encoded layer bytes
// are scrambled, never the fields of the layer record. Our writers always write key 0;
// the readers undo the scrambling of files that other programs wrote.

#include <cstdint>
#include <span>

namespace format_chitu::keystream {

// The keystream of one layer, one byte at a time.
class Keystream {
public:
    // `layer` is the layer's index in the layer table (the bottom layer is 0).
    Keystream(std::uint32_t key, std::uint32_t layer);

    [[nodiscard]] std::uint8_t next();

private:
    std::uint32_t step_;
    std::uint32_t word_;
    unsigned used_ = 0;  // bytes of `word_` handed out
};

// XORs `data` in place with the keystream of (key, layer); nothing for key 0.
void apply(std::span<std::uint8_t> data, std::uint32_t key, std::uint32_t layer);

}  // namespace format_chitu::keystream
