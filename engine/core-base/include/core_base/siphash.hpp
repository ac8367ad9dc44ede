#pragma once
// SipHash, the keyed 64-bit hash of Aumasson and Bernstein, with the number of
// compression rounds (per 8-byte block) and finalisation rounds as parameters:
// SipHash-2-4 is (2, 4), SipHash-1-3 is (1, 3).
//
// Bytes may be fed in pieces of any length; the result depends only on the key, the
// round counts and the whole byte string fed, never on where it was split. Nothing
// here allocates, and the hasher holds no state beyond its own members.
//
// The all-zero key suits change detection (the same bytes give the same number on
// every run and machine). It gives no protection against chosen inputs: tables keyed
// by untrusted content need a random key.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace core_base::siphash {

// The 128-bit key as two 64-bit words.
struct Key {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;

    // k0 from bytes 0..7 and k1 from bytes 8..15, each little-endian (the published
    // byte form of the key).
    [[nodiscard]] static Key from_bytes(std::span<const std::byte, 16> bytes);

    friend bool operator==(const Key&, const Key&) = default;
};

class SipHasher {
public:
    // A hasher with `compression` rounds per block and `finalisation` rounds at the
    // end. Any counts are taken, 0 included (which is no longer a hash worth the name).
    SipHasher(Key key, unsigned compression, unsigned finalisation);

    // Appends bytes to the message; an empty span changes nothing.
    SipHasher& write(std::span<const std::byte> bytes);
    // Appends the bytes of the text as they are (no terminator, no length).
    SipHasher& write(std::string_view text);
    // Appends the 8 bytes of `v`, least significant first.
    SipHasher& write_u64_le(std::uint64_t v);
    // The same for 4 and 2 bytes, and for a float by its bit pattern (4 bytes).
    SipHasher& write_u32_le(std::uint32_t v);
    SipHasher& write_u16_le(std::uint16_t v);
    SipHasher& write_f32_le(float v);

    // The hash of everything written so far. Leaves the hasher as it was, so more
    // bytes may follow and `finish` be asked again.
    [[nodiscard]] std::uint64_t finish() const;

private:
    void compress(std::uint64_t block, std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2,
                  std::uint64_t& v3) const;

    std::uint64_t v0_;
    std::uint64_t v1_;
    std::uint64_t v2_;
    std::uint64_t v3_;
    std::uint64_t tail_ = 0;    // the bytes of the unfinished block, little-endian
    std::uint64_t length_ = 0;  // bytes written in all, modulo 2^64
    unsigned compression_;
    unsigned finalisation_;
};

// SipHash with the given round counts of a whole byte string.
[[nodiscard]] std::uint64_t hash(Key key, unsigned compression, unsigned finalisation,
                                 std::span<const std::byte> bytes);

// SipHash-2-4 and SipHash-1-3 of a whole byte string.
[[nodiscard]] std::uint64_t siphash24(Key key, std::span<const std::byte> bytes);
[[nodiscard]] std::uint64_t siphash13(Key key, std::span<const std::byte> bytes);

// SipHash-1-3 with the all-zero key (as Python's bytes hash and our change digests use).
[[nodiscard]] std::uint64_t siphash13_zero(std::span<const std::byte> bytes);

}  // namespace core_base::siphash
