#pragma once
// The read side of the sliced-file layer: the input stream every reader owns, the
// reading cursor of the binary readers with its bounds checks, and the capped read of
// an archive entry.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core_base/stream.hpp"
#include "core_format/error.hpp"

namespace core_format::de {

using core_base::stream::Whence;
// Any stream that can read and seek; readers own theirs (std::unique_ptr).
using ReadSeek = core_base::stream::ReadSeek;

// The reading cursor of the binary readers. It owns the stream and measures the
// file's length on first need, then keeps it. Positions and counts taken from a file
// are checked against that length (in 64-bit arithmetic) before any seek or
// allocation. Every stream failure is `Io`.
class Reads {
public:
    explicit Reads(std::unique_ptr<ReadSeek> stream) : stream_(std::move(stream)) {}

    [[nodiscard]] ReadSeek& stream() { return *stream_; }
    // The file's length: the end position, measured once (the position is kept).
    std::expected<std::uint64_t, error::FormatError> length();
    std::expected<std::uint64_t, error::FormatError> position();

    // Moves n bytes forward; `AddressPastEnd` (p + n, L) past the end, position kept.
    std::expected<void, error::FormatError> skip(std::uint64_t n);
    // Moves to `offset`; exactly the length is allowed, past it `AddressPastEnd`.
    std::expected<void, error::FormatError> seek_to(std::uint64_t offset);
    // Exactly n bytes; `ImpossibleCount` ("bytes", n, available) when fewer are left,
    // before anything is allocated.
    std::expected<std::vector<std::uint8_t>, error::FormatError> bytes(std::uint64_t n);
    // A fixed-width text field of n bytes: cut at the first zero byte, decoded as UTF-8
    // with U+FFFD for invalid sequences, white space trimmed at both ends.
    std::expected<std::string, error::FormatError> text(std::uint64_t n);
    // Fills `out` from the stream (a short file is `Io` with an unexpected end).
    std::expected<void, error::FormatError> read_exact(std::span<std::uint8_t> out);

    std::expected<std::uint8_t, error::FormatError> u8();
    std::expected<std::uint16_t, error::FormatError> u16_le();
    std::expected<std::uint32_t, error::FormatError> u32_le();
    std::expected<std::uint64_t, error::FormatError> u64_le();
    std::expected<float, error::FormatError> f32_le();
    std::expected<std::uint16_t, error::FormatError> u16_be();
    std::expected<std::uint32_t, error::FormatError> u32_be();
    std::expected<std::uint64_t, error::FormatError> u64_be();
    std::expected<float, error::FormatError> f32_be();

private:
    std::unique_ptr<ReadSeek> stream_;
    std::uint64_t length_ = 0;
    bool measured_ = false;
};

// Decodes a fixed-width text field's bytes the way `Reads::text` does.
[[nodiscard]] std::string field_text(std::span<const std::uint8_t> raw);

// A plain byte source without seeking: an archive entry opened for reading.
class Read {
public:
    virtual ~Read() = default;
    // Reads up to buf.size() bytes; 0 means the end. An error whose code is
    // `std::errc::interrupted` means "try again".
    virtual std::expected<std::size_t, core_base::error::IoError> read(std::span<std::uint8_t> buf) = 0;
};

// The most bytes an archive entry may expand to (256 MiB).
inline constexpr std::uint64_t ENTRY_LIMIT = 268435456;

// Reads an archive entry to its end through a limit of ENTRY_LIMIT + 1 bytes. More
// than ENTRY_LIMIT bytes fail with `Encoding` { "an archive entry", "{name} expands
// past 268435456 bytes" }; read failures are `Io`; interrupted reads are retried.
std::expected<std::vector<std::uint8_t>, error::FormatError> read_entry(Read& entry, std::string_view name);

}  // namespace core_format::de
