#include "format_creality/crc.hpp"

#include <array>
#include <cstddef>

namespace format_creality::crc {

namespace {

constexpr std::uint32_t POLY = 0xEDB88320U;

// Table k is the register change of a byte followed by k zero bytes, so eight bytes
// are taken per step (table 0 is the standard 256-entry table).
using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Tables make_tables() {
    Tables t{};
    for (std::uint32_t k = 0; k < 256; ++k) {
        std::uint32_t r = k;
        for (int bit = 0; bit < 8; ++bit) r = (r & 1U) != 0 ? (r >> 1) ^ POLY : r >> 1;
        t[0][k] = r;
    }
    for (std::size_t k = 0; k < 256; ++k) {
        for (std::size_t s = 1; s < 8; ++s) t[s][k] = (t[s - 1][k] >> 8) ^ t[0][t[s - 1][k] & 0xFFU];
    }
    return t;
}

// Built at compile time: one shared, read-only table for every thread.
constexpr Tables TABLES = make_tables();

using Matrix = std::array<std::uint32_t, 32>;

std::uint32_t times(const Matrix& m, std::uint32_t v) {
    std::uint32_t sum = 0;
    for (std::size_t k = 0; v != 0; ++k, v >>= 1) {
        if ((v & 1U) != 0) sum ^= m[k];
    }
    return sum;
}

Matrix square(const Matrix& m) {
    Matrix out{};
    for (std::size_t k = 0; k < 32; ++k) out[k] = times(m, m[k]);
    return out;
}

}  // namespace

void Crc32::update(std::span<const std::uint8_t> bytes) {
    std::uint32_t r = crc;
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    for (; i + 8 <= n; i += 8) {
        const std::uint32_t lo = r ^ (static_cast<std::uint32_t>(bytes[i]) | static_cast<std::uint32_t>(bytes[i + 1]) << 8 |
                                      static_cast<std::uint32_t>(bytes[i + 2]) << 16 |
                                      static_cast<std::uint32_t>(bytes[i + 3]) << 24);
        r = TABLES[7][lo & 0xFFU] ^ TABLES[6][(lo >> 8) & 0xFFU] ^ TABLES[5][(lo >> 16) & 0xFFU] ^
            TABLES[4][lo >> 24] ^ TABLES[3][bytes[i + 4]] ^ TABLES[2][bytes[i + 5]] ^ TABLES[1][bytes[i + 6]] ^
            TABLES[0][bytes[i + 7]];
    }
    for (; i < n; ++i) r = (r >> 8) ^ TABLES[0][(r ^ bytes[i]) & 0xFFU];
    crc = r;
    count += n;
}

Crc32 Crc32::followed_by(const Crc32& next) const {
    if (next.count == 0) return Crc32{count, crc};
    // The operator of one zero bit: the polynomial in the first column, a shift by
    // one in the others.
    Matrix odd{};
    odd[0] = POLY;
    for (std::size_t k = 1; k < 32; ++k) odd[k] = 1U << (k - 1);
    Matrix even = square(odd);  // two zero bits
    odd = square(even);         // four zero bits

    // Each squaring doubles the operator: the first gives one zero byte, then two,
    // four, ... bytes; the ones the length's bits name are applied.
    std::uint32_t r = crc;
    std::uint64_t len = next.count;
    for (;;) {
        even = square(odd);
        if ((len & 1U) != 0) r = times(even, r);
        len >>= 1;
        if (len == 0) break;
        odd = square(even);
        if ((len & 1U) != 0) r = times(odd, r);
        len >>= 1;
        if (len == 0) break;
    }
    return Crc32{count + next.count, r ^ next.crc};
}

Crc32 Crc32::of(std::span<const std::uint8_t> bytes) {
    Crc32 c;
    c.update(bytes);
    return c;
}

}  // namespace format_creality::crc
