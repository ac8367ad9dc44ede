#pragma once
// The write side of the sliced-file layer: the output stream every writer takes and
// the counting field writer of the binary kinds' headers and tables.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "core_base/stream.hpp"
#include "core_format/error.hpp"

namespace core_format::ser {

using core_base::stream::Whence;
// Any stream that can write and seek; a writer owns its own (std::unique_ptr).
using WriteSeek = core_base::stream::WriteSeek;

// Writes header and table fields through a borrowed stream, counting every byte.
// Every write goes through the stream's write-all; a failure is `Io`.
class Fields {
public:
    explicit Fields(WriteSeek& out) : out_(&out) {}

    [[nodiscard]] WriteSeek& stream() { return *out_; }
    // Bytes written through this writer so far.
    [[nodiscard]] std::uint64_t count() const { return count_; }
    // The stream's current position.
    std::expected<std::uint64_t, error::FormatError> position();

    std::expected<void, error::FormatError> bytes(std::span<const std::uint8_t> data);
    // `n` zero bytes, from a static block of zeros.
    std::expected<void, error::FormatError> zeros(std::uint64_t n);

    std::expected<void, error::FormatError> u8(std::uint8_t v);
    std::expected<void, error::FormatError> u16_le(std::uint16_t v);
    std::expected<void, error::FormatError> u32_le(std::uint32_t v);
    std::expected<void, error::FormatError> u64_le(std::uint64_t v);
    std::expected<void, error::FormatError> f32_le(float v);
    std::expected<void, error::FormatError> u16_be(std::uint16_t v);
    std::expected<void, error::FormatError> u32_be(std::uint32_t v);
    std::expected<void, error::FormatError> u64_be(std::uint64_t v);
    std::expected<void, error::FormatError> f32_be(float v);

    // A fixed-width text field of `width` bytes: the longest prefix of `s` that fits and
    // ends on a character boundary, then zero bytes up to the width. A text of `width`
    // bytes or more fills the field with no terminating zero.
    std::expected<void, error::FormatError> text(std::string_view s, std::size_t width);

private:
    WriteSeek* out_;
    std::uint64_t count_ = 0;
};

// The number of leading bytes of `s` that fit in `width` bytes without cutting a
// UTF-8 character (a byte sequence that is not UTF-8 is cut at the width).
[[nodiscard]] std::size_t fitting_prefix(std::string_view s, std::size_t width);

}  // namespace core_format::ser
