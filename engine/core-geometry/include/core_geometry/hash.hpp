#pragma once
// The fast non-cryptographic hasher of every hash map and set keyed by integers,
// integer tuples and grid cells (vertex welding, edge maps, face groups, voxel tiles).
//
// One 64-bit state, 0 at the start. A byte b or a whole word w is mixed in as
//   state = (rotl(state, 5) ^ b) * K     (wrapping)
// and the result is (state ^ (state >> 32)) * K. Keys are fed field by field:
//   - an 8, 16 or 32-bit integer: its little-endian bytes;
//   - a 64-bit or machine-word integer: one word step;
//   - a fixed array of n integers: a word step with n, then every element's
//     little-endian bytes as one byte string;
//   - a pair or tuple: each field in turn by its own rule, no count in front.
// Records of integers of your own: specialise `Feed<T>`.

#include <array>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace core_geometry::hash {

class FastHasher {
public:
    static constexpr std::uint64_t K = 0x517cc1b727220a95ULL;

    constexpr void write_bytes(std::span<const std::uint8_t> bytes) {
        for (std::uint8_t b : bytes) step(b);
    }
    // One step with the whole value: 64-bit integers and machine words.
    constexpr void write_word(std::uint64_t w) { step(w); }
    constexpr void write_u64(std::uint64_t v) { step(v); }
    constexpr void write_i64(std::int64_t v) { step(static_cast<std::uint64_t>(v)); }
    constexpr void write_usize(std::size_t v) { step(static_cast<std::uint64_t>(v)); }
    // Narrow integers go in as their little-endian bytes.
    constexpr void write_u8(std::uint8_t v) { step(v); }
    constexpr void write_i8(std::int8_t v) { step(static_cast<std::uint8_t>(v)); }
    constexpr void write_u16(std::uint16_t v) { write_le(v, 2); }
    constexpr void write_i16(std::int16_t v) { write_le(static_cast<std::uint16_t>(v), 2); }
    constexpr void write_u32(std::uint32_t v) { write_le(v, 4); }
    constexpr void write_i32(std::int32_t v) { write_le(static_cast<std::uint32_t>(v), 4); }

    [[nodiscard]] constexpr std::uint64_t finish() const { return (state_ ^ (state_ >> 32)) * K; }

    // The little-endian bytes of v's low `count` bytes, as part of a byte string.
    constexpr void write_le(std::uint64_t v, int count) {
        for (int i = 0; i < count; ++i) step((v >> (8 * i)) & 0xFFU);
    }

private:
    constexpr void step(std::uint64_t x) { state_ = (std::rotl(state_, 5) ^ x) * K; }

    std::uint64_t state_ = 0;
};

// Integers the hasher takes (bool is left out on purpose).
template <class T>
concept HashInteger = std::integral<T> && !std::same_as<T, bool>;

// How a key of type T is fed. Specialise for records of your own, feeding each field
// in declaration order with `Feed<Field>::feed`.
template <class T>
struct Feed;

template <HashInteger T>
struct Feed<T> {
    static constexpr void feed(FastHasher& h, T v) {
        if constexpr (sizeof(T) == 8) {
            h.write_word(static_cast<std::uint64_t>(v));
        } else {
            h.write_le(static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<T>>(v)), sizeof(T));
        }
        static_assert(sizeof(T) <= 8, "integers wider than 64 bits are not hashed");
    }
};

template <HashInteger T, std::size_t N>
struct Feed<std::array<T, N>> {
    static constexpr void feed(FastHasher& h, const std::array<T, N>& a) {
        h.write_word(N);
        for (T v : a) h.write_le(static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<T>>(v)), sizeof(T));
    }
};

template <class A, class B>
struct Feed<std::pair<A, B>> {
    static constexpr void feed(FastHasher& h, const std::pair<A, B>& p) {
        Feed<A>::feed(h, p.first);
        Feed<B>::feed(h, p.second);
    }
};

template <class... Ts>
struct Feed<std::tuple<Ts...>> {
    static constexpr void feed(FastHasher& h, const std::tuple<Ts...>& t) {
        std::apply([&h](const Ts&... v) { (Feed<Ts>::feed(h, v), ...); }, t);
    }
};

// The hash of one key with a fresh hasher.
template <class Key>
[[nodiscard]] constexpr std::uint64_t hash_one(const Key& key) {
    FastHasher h;
    Feed<Key>::feed(h, key);
    return h.finish();
}

// The Hash of std::unordered_map and std::unordered_set.
template <class Key>
struct FastHash {
    [[nodiscard]] constexpr std::size_t operator()(const Key& key) const {
        return static_cast<std::size_t>(hash_one(key));
    }
};

template <class Key, class Value>
using FastMap = std::unordered_map<Key, Value, FastHash<Key>>;

template <class Key>
using FastSet = std::unordered_set<Key, FastHash<Key>>;

}  // namespace core_geometry::hash
