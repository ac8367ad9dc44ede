#pragma once
// The CRC-32 that closes every CXDLP file: the reflected CRC-32 of polynomial
// 0xEDB88320 with the standard table, but with an initial register of 0 and no final
// inversion. A state carries the register and the number of bytes it has taken, so
// that the CRCs of separately written parts combine into the CRC of the whole file
// without reading a byte back.

#include <cstdint>
#include <span>

namespace format_creality::crc {

struct Crc32 {
    // Bytes taken so far.
    std::uint64_t count = 0;
    // The register after the last byte taken; the CRC the file stores.
    std::uint32_t crc = 0;

    // Feeds the bytes in order.
    void update(std::span<const std::uint8_t> bytes);

    // The state of this sequence followed by the sequence `next` describes: this
    // register advanced over next.count zero bytes, XOR next's register. Takes time
    // logarithmic in next.count.
    [[nodiscard]] Crc32 followed_by(const Crc32& next) const;

    // The state of `bytes` alone.
    [[nodiscard]] static Crc32 of(std::span<const std::uint8_t> bytes);

    friend bool operator==(const Crc32&, const Crc32&) = default;
};

}  // namespace format_creality::crc
