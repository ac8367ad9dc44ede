/*
 * Reads integers, floats, byte blocks and text fields from a seekable stream and turns its stream
 * errors into FormatError. The number readers build their value from bytes fetched by read_exact,
 * and text takes its bytes from the bounds-checked bytes. Moves and block reads are first compared
 * with the stream's length, which is measured once and kept. read_entry works apart from this: it
 * drains a source up to a fixed ceiling without relying on a length.
 */
#include "core_format/de.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <system_error>

#include "core_base/text.hpp"
#include "core_format/lines.hpp"

namespace core_format::de {

using error::FormatError;

namespace {

std::unexpected<FormatError> io(const core_base::error::IoError& e) { return std::unexpected(FormatError(e)); }

// Shifts byte i up by 8 * i, so the bytes 34 12 give 0x1234 whatever the host's byte order. T must
// be unsigned; the outer cast brings the result back from int for the narrow types.
template <class T>
std::expected<T, FormatError> read_le(Reads& r) {
    std::array<std::uint8_t, sizeof(T)> b{};
    if (auto ok = r.read_exact(b); !ok) return std::unexpected(ok.error());
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>(v | (static_cast<T>(b[i]) << (8 * i)));
    return v;
}

// Pushes earlier bytes up as each new one arrives: 12 34 gives 0x12, then 0x1234. For one byte the
// shift by 8 is still defined, because v is promoted to int first.
template <class T>
std::expected<T, FormatError> read_be(Reads& r) {
    std::array<std::uint8_t, sizeof(T)> b{};
    if (auto ok = r.read_exact(b); !ok) return std::unexpected(ok.error());
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>((v << 8) | b[i]);
    return v;
}

bool interrupted(const core_base::error::IoError& e) {
    return e.kind() == core_base::error::IoError::Kind::Os && e.code() == std::errc::interrupted;
}

}  // namespace

std::expected<std::uint64_t, FormatError> Reads::length() {
    // A failed measurement leaves measured_ false, so the next call tries again. After a success,
    // later growth of the stream goes unnoticed.
    if (!measured_) {
        auto len = stream_->length();
        if (!len) return io(len.error());
        length_ = *len;
        measured_ = true;
    }
    return length_;
}

std::expected<std::uint64_t, FormatError> Reads::position() {
    auto p = stream_->position();
    if (!p) return io(p.error());
    return *p;
}

std::expected<void, FormatError> Reads::skip(std::uint64_t n) {
    auto p = position();
    if (!p) return std::unexpected(p.error());
    auto len = length();
    if (!len) return std::unexpected(len.error());
    // Compares n with what is left instead of adding, since the sum could wrap. At position 90 of
    // 100, skipping 10 lands on the end and passes, while 11 fails with the address 101.
    if (*p > *len || n > *len - *p) {
        // The reported target stops at the largest value instead of wrapping to a small,
        // misleading one.
        const std::uint64_t to = n > UINT64_MAX - *p ? UINT64_MAX : *p + n;
        return std::unexpected(FormatError::AddressPastEnd{to, *len});
    }
    if (auto s = stream_->seek(static_cast<std::int64_t>(*p + n), Whence::Start); !s) return io(s.error());
    return {};
}

std::expected<void, FormatError> Reads::seek_to(std::uint64_t offset) {
    auto len = length();
    if (!len) return std::unexpected(len.error());
    // An offset equal to the length is accepted and leaves the stream at its end.
    if (*len < offset) return std::unexpected(FormatError::AddressPastEnd{offset, *len});
    if (auto s = stream_->seek(static_cast<std::int64_t>(offset), Whence::Start); !s) return io(s.error());
    return {};
}

std::expected<std::vector<std::uint8_t>, FormatError> Reads::bytes(std::uint64_t n) {
    auto p = position();
    if (!p) return std::unexpected(p.error());
    auto len = length();
    if (!len) return std::unexpected(len.error());
    const std::uint64_t available = *len > *p ? *len - *p : 0;
    // Must come before the allocation, or a corrupt count could ask for a huge vector.
    if (available < n) return std::unexpected(FormatError::ImpossibleCount{"bytes", n, available});
    std::vector<std::uint8_t> out(static_cast<std::size_t>(n));
    if (auto r = read_exact(out); !r) return std::unexpected(r.error());
    return out;
}

// Consumes all n bytes even when the text ends early, so the stream then stands just after the
// field.
std::expected<std::string, FormatError> Reads::text(std::uint64_t n) {
    auto raw = bytes(n);
    if (!raw) return std::unexpected(raw.error());
    return field_text(*raw);
}

std::expected<void, FormatError> Reads::read_exact(std::span<std::uint8_t> out) {
    if (auto r = stream_->read_exact(out); !r) return io(r.error());
    return {};
}

std::expected<std::uint8_t, FormatError> Reads::u8() { return read_le<std::uint8_t>(*this); }
std::expected<std::uint16_t, FormatError> Reads::u16_le() { return read_le<std::uint16_t>(*this); }
std::expected<std::uint32_t, FormatError> Reads::u32_le() { return read_le<std::uint32_t>(*this); }
std::expected<std::uint64_t, FormatError> Reads::u64_le() { return read_le<std::uint64_t>(*this); }
std::expected<float, FormatError> Reads::f32_le() {
    auto v = read_le<std::uint32_t>(*this);
    if (!v) return std::unexpected(v.error());
    // Reinterprets the bits without converting the number: 0x3F800000 becomes 1.0. NaN and
    // infinity patterns pass through.
    return std::bit_cast<float>(*v);
}
std::expected<std::uint16_t, FormatError> Reads::u16_be() { return read_be<std::uint16_t>(*this); }
std::expected<std::uint32_t, FormatError> Reads::u32_be() { return read_be<std::uint32_t>(*this); }
std::expected<std::uint64_t, FormatError> Reads::u64_be() { return read_be<std::uint64_t>(*this); }
std::expected<float, FormatError> Reads::f32_be() {
    auto v = read_be<std::uint32_t>(*this);
    if (!v) return std::unexpected(v.error());
    return std::bit_cast<float>(*v);
}

// Cuts at the first zero byte before decoding, so leftovers behind the terminator never reach the
// text. Without a zero the whole span counts.
std::string field_text(std::span<const std::uint8_t> raw) {
    const auto zero = std::find(raw.begin(), raw.end(), std::uint8_t{0});
    const std::string_view cut(reinterpret_cast<const char*>(raw.data()),
                               static_cast<std::size_t>(zero - raw.begin()));
    return std::string(lines::trim(core_base::text::lossy_utf8(cut)));
}

// The first `used` bytes of out hold data; the rest is room for the next read. A read of 0 bytes
// marks the end.
std::expected<std::vector<std::uint8_t>, FormatError> read_entry(Read& entry, std::string_view name) {
    std::vector<std::uint8_t> out;
    std::size_t used = 0;
    for (;;) {
        std::size_t got = 0;
        if (used == out.size()) {
            if (out.size() == ENTRY_LIMIT) {
                // Full at the limit: one more byte means the entry is too large.
                std::array<std::uint8_t, 1> probe{};
                auto n = entry.read(probe);
                if (!n) {
                    if (interrupted(n.error())) continue;
                    return io(n.error());
                }
                // Lets an entry of exactly ENTRY_LIMIT bytes succeed.
                if (*n == 0) break;
                return std::unexpected(FormatError::Encoding{
                    "an archive entry",
                    std::string(name) + " expands past " + std::to_string(ENTRY_LIMIT) + " bytes"});
            }
            // Grows from 0 to 65536, then doubles up to the limit. Room must exist before the
            // read, as an empty span would yield 0 bytes and look like the end.
            out.resize(static_cast<std::size_t>(
                std::min<std::uint64_t>(std::max<std::uint64_t>(out.size() * 2, 65536), ENTRY_LIMIT)));
        }
        auto n = entry.read(std::span(out).subspan(used));
        if (!n) {
            if (interrupted(n.error())) continue;
            return io(n.error());
        }
        got = *n;
        if (got == 0) break;
        used += got;
    }
    // Drops the unfilled tail of the last growth.
    out.resize(used);
    return out;
}

}  // namespace core_format::de
