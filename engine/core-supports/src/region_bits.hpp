#pragma once
// The bit operations behind a face region: one face's bit, setting it without
// recounting (a paint stroke writes many faces and recounts once), and the count of
// set bits.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace core_supports::region::bits {

inline std::uint64_t count(const std::vector<std::uint64_t>& words) {
    std::uint64_t n = 0;
    for (std::uint64_t w : words) n += static_cast<std::uint64_t>(std::popcount(w));
    return n;
}

// Sets or clears bit `face`; true when it changed. Setting grows the words as far as
// the face needs; clearing a face past the words changes nothing.
inline bool put(std::vector<std::uint64_t>& words, std::size_t face, bool on) {
    const std::size_t w = face / 64;
    const std::uint64_t mask = std::uint64_t{1} << (face % 64);
    if (w >= words.size()) {
        if (!on) return false;
        words.resize(w + 1, 0);
    }
    const bool was = (words[w] & mask) != 0;
    if (was == on) return false;
    if (on) {
        words[w] |= mask;
    } else {
        words[w] &= ~mask;
    }
    return true;
}

}  // namespace core_supports::region::bits
