#pragma once
// Finding the layer groups and print parameters of an SVGX document without parsing
// it as XML: a small tag scanner fed one byte at a time. It reads untrusted bytes:
// a tag keeps at most 1024 bytes, every byte costs constant work (a tag's text is
// decoded once, at its end), and nothing it holds outgrows the bytes it was fed.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "core_format/de.hpp"
#include "core_format/error.hpp"

namespace format_svgx::index {

// One layer group: the absolute position of its "<" and its length through the ">"
// of its "</g>".
struct Group {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    friend bool operator==(const Group&, const Group&) = default;
};

// What a scan finds.
struct Found {
    // Every `printparams`, `projectiontime`, `projectionadjust` and `printrange` start
    // tag (from its "<" up to its ">", not included), each followed by a line feed.
    std::string params;
    // Whether any such tag was seen.
    bool has_params = false;
    // The layer groups in document order.
    std::vector<Group> groups;
};

// The scanner's state machine.
class Walk {
public:
    // The most bytes of one tag that are kept; later bytes of a longer tag are dropped.
    static constexpr std::size_t TAG_LIMIT = 1024;

    // Takes the byte at absolute file position `position`; positions increase.
    void byte(std::uint8_t b, std::uint64_t position);

    [[nodiscard]] const Found& found() const { return found_; }
    [[nodiscard]] Found take() && { return std::move(found_); }

private:
    enum class Open { None, Layer, Background };

    void end_tag(std::uint64_t position);

    bool in_tag_ = false;
    std::string tag_;
    std::uint64_t tag_at_ = 0;
    std::uint8_t quote_ = 0;  // the open quote inside a tag, 0 outside quotes
    Open open_ = Open::None;
    std::uint64_t open_at_ = 0;
    Found found_;
};

// The bytes are read in chunks of at most this size.
inline constexpr std::size_t CHUNK = 65536;

// Feeds the bytes from `start` to `length` through a `Walk`: `AddressPastEnd`
// (start, length) when the file is shorter than the start, `Missing` ("the
// document's print parameters") without a print parameter tag, `Io` when the stream
// fails or ends early.
[[nodiscard]] std::expected<Found, core_format::error::FormatError> scan(core_format::de::ReadSeek& in,
                                                                         std::uint64_t start, std::uint64_t length);

}  // namespace format_svgx::index
