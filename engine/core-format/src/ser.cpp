/*
 * Writes fixed-width binary fields to a stream in either byte order. Every typed writer turns its
 * value into bytes and passes them to Fields::bytes, the one place that touches the stream and the
 * running count. Padding and fixed-width text go the same way, so the count covers them too.
 */
#include "core_format/ser.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace core_format::ser {

namespace {

constexpr std::array<std::uint8_t, 256> ZEROS{};

template <class T>
std::array<std::uint8_t, sizeof(T)> le_bytes(T v) {
    // Shifting instead of copying memory makes the result independent of the host's byte order:
    // 0x1234 gives 34 12.
    std::array<std::uint8_t, sizeof(T)> out{};
    for (std::size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
    return out;
}

template <class T>
std::array<std::uint8_t, sizeof(T)> be_bytes(T v) {
    std::array<std::uint8_t, sizeof(T)> out{};
    // The same shifts fill the array from its end, so 0x1234 gives 12 34.
    for (std::size_t i = 0; i < sizeof(T); ++i) out[sizeof(T) - 1 - i] = static_cast<std::uint8_t>(v >> (8 * i));
    return out;
}

}  // namespace

std::expected<std::uint64_t, error::FormatError> Fields::position() {
    auto p = out_->position();
    if (!p) return std::unexpected(error::FormatError(p.error()));
    return *p;
}

std::expected<void, error::FormatError> Fields::bytes(std::span<const std::uint8_t> data) {
    if (auto r = out_->write_all(data); !r) return std::unexpected(error::FormatError(r.error()));
    // Reached after a successful write, so a failed one is not counted.
    count_ += data.size();
    return {};
}

std::expected<void, error::FormatError> Fields::zeros(std::uint64_t n) {
    while (n > 0) {
        // Long padding goes out in pieces of the shared zero block: 600 bytes are written as 256,
        // 256 and 88.
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(n, ZEROS.size()));
        if (auto r = bytes(std::span(ZEROS).first(piece)); !r) return r;
        n -= piece;
    }
    return {};
}

std::expected<void, error::FormatError> Fields::u8(std::uint8_t v) { return bytes(std::span(&v, 1)); }
std::expected<void, error::FormatError> Fields::u16_le(std::uint16_t v) { return bytes(le_bytes(v)); }
std::expected<void, error::FormatError> Fields::u32_le(std::uint32_t v) { return bytes(le_bytes(v)); }
std::expected<void, error::FormatError> Fields::u64_le(std::uint64_t v) { return bytes(le_bytes(v)); }
// The float's bit pattern is written, not its value converted to an integer.
std::expected<void, error::FormatError> Fields::f32_le(float v) { return u32_le(std::bit_cast<std::uint32_t>(v)); }
std::expected<void, error::FormatError> Fields::u16_be(std::uint16_t v) { return bytes(be_bytes(v)); }
std::expected<void, error::FormatError> Fields::u32_be(std::uint32_t v) { return bytes(be_bytes(v)); }
std::expected<void, error::FormatError> Fields::u64_be(std::uint64_t v) { return bytes(be_bytes(v)); }
std::expected<void, error::FormatError> Fields::f32_be(float v) { return u32_be(std::bit_cast<std::uint32_t>(v)); }

std::size_t fitting_prefix(std::string_view s, std::size_t width) {
    // Past this return s is longer than width, so s[n] below stays within the string.
    if (s.size() <= width) return s.size();
    std::size_t n = width;
    // A UTF-8 continuation byte (10xxxxxx) at the cut means the cut splits a character.
    while (n > 0 && (static_cast<std::uint8_t>(s[n]) & 0xC0U) == 0x80U) --n;
    return n;
}

std::expected<void, error::FormatError> Fields::text(std::string_view s, std::size_t width) {
    const std::size_t n = fitting_prefix(s, width);
    if (auto r = bytes(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), n)); !r) return r;
    // The prefix is no longer than width, so this cannot wrap. A text that fills the width gets no
    // terminating zero.
    return zeros(width - n);
}

}  // namespace core_format::ser
