#include "core_base/siphash.hpp"

#include <array>
#include <bit>
#include <cstring>

namespace core_base::siphash {

namespace {

// The words "somepseudorandomlygeneratedbytes" that start the four state words.
constexpr std::uint64_t INIT0 = 0x736f'6d65'7073'6575ULL;
constexpr std::uint64_t INIT1 = 0x646f'7261'6e64'6f6dULL;
constexpr std::uint64_t INIT2 = 0x6c79'6765'6e65'7261ULL;
constexpr std::uint64_t INIT3 = 0x7465'6462'7974'6573ULL;

void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
}

// Eight bytes as a little-endian word, whatever the machine's byte order.
std::uint64_t load_le(const std::byte* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
    return w;
}

// The `width` low bytes of `v`, least significant first.
template <std::size_t width>
std::array<std::byte, width> little_endian(std::uint64_t v) {
    std::array<std::byte, width> le{};
    for (std::byte& b : le) {
        b = static_cast<std::byte>(v & 0xFF);
        v >>= 8;
    }
    return le;
}

}  // namespace

Key Key::from_bytes(std::span<const std::byte, 16> bytes) {
    return Key{load_le(bytes.data()), load_le(bytes.data() + 8)};
}

SipHasher::SipHasher(Key key, unsigned compression, unsigned finalisation)
    : v0_(key.k0 ^ INIT0),
      v1_(key.k1 ^ INIT1),
      v2_(key.k0 ^ INIT2),
      v3_(key.k1 ^ INIT3),
      compression_(compression),
      finalisation_(finalisation) {}

void SipHasher::compress(std::uint64_t block, std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2,
                         std::uint64_t& v3) const {
    v3 ^= block;
    for (unsigned i = 0; i < compression_; ++i) sip_round(v0, v1, v2, v3);
    v0 ^= block;
}

SipHasher& SipHasher::write(std::span<const std::byte> bytes) {
    std::size_t at = 0;
    auto filled = static_cast<unsigned>(length_ % 8);
    length_ += bytes.size();
    // Complete the unfinished block first.
    if (filled != 0) {
        while (filled < 8 && at < bytes.size()) {
            tail_ |= std::to_integer<std::uint64_t>(bytes[at]) << (8 * filled);
            ++filled;
            ++at;
        }
        if (filled < 8) return *this;
        compress(tail_, v0_, v1_, v2_, v3_);
        tail_ = 0;
    }
    // The whole blocks with the state in locals, so that it stays in registers.
    std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
    const unsigned rounds = compression_;
    for (; bytes.size() - at >= 8; at += 8) {
        const std::uint64_t block = load_le(bytes.data() + at);
        v3 ^= block;
        for (unsigned i = 0; i < rounds; ++i) sip_round(v0, v1, v2, v3);
        v0 ^= block;
    }
    v0_ = v0; v1_ = v1; v2_ = v2; v3_ = v3;
    for (unsigned shift = 0; at < bytes.size(); ++at, shift += 8) {
        tail_ |= std::to_integer<std::uint64_t>(bytes[at]) << shift;
    }
    return *this;
}

SipHasher& SipHasher::write(std::string_view text) {
    return write(std::as_bytes(std::span<const char>(text.data(), text.size())));
}

SipHasher& SipHasher::write_u64_le(std::uint64_t v) { return write(little_endian<8>(v)); }
SipHasher& SipHasher::write_u32_le(std::uint32_t v) { return write(little_endian<4>(v)); }
SipHasher& SipHasher::write_u16_le(std::uint16_t v) { return write(little_endian<2>(v)); }
SipHasher& SipHasher::write_f32_le(float v) { return write_u32_le(std::bit_cast<std::uint32_t>(v)); }

std::uint64_t SipHasher::finish() const {
    std::uint64_t v0 = v0_;
    std::uint64_t v1 = v1_;
    std::uint64_t v2 = v2_;
    std::uint64_t v3 = v3_;
    // The last block: the remaining bytes, with the total length modulo 256 on top.
    compress(((length_ & 0xFF) << 56) | tail_, v0, v1, v2, v3);
    v2 ^= 0xFF;
    for (unsigned i = 0; i < finalisation_; ++i) sip_round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t hash(Key key, unsigned compression, unsigned finalisation, std::span<const std::byte> bytes) {
    return SipHasher(key, compression, finalisation).write(bytes).finish();
}

std::uint64_t siphash24(Key key, std::span<const std::byte> bytes) { return hash(key, 2, 4, bytes); }

std::uint64_t siphash13(Key key, std::span<const std::byte> bytes) { return hash(key, 1, 3, bytes); }

std::uint64_t siphash13_zero(std::span<const std::byte> bytes) { return hash(Key{}, 1, 3, bytes); }

}  // namespace core_base::siphash
