/*
 * Finds the layer groups and print parameters of a document in one forward pass, without holding
 * the whole text in memory. scan() reads the stream in chunks and hands each byte with its
 * position to a Walk, which gathers the text of one tag at a time and judges it when the tag ends.
 * Positions count from the start of the stream, so a group's offset can later be sought directly.
 */
#include "format_svgx/index.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

#include "core_base/text.hpp"

namespace format_svgx::index {

using core_format::error::FormatError;

namespace {

constexpr bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// The element name of a start tag's text: after the leading "<" characters up to the
// first tab, line feed, blank or "/".
std::string_view name_of(std::string_view tag) {
    const std::size_t from = std::min(tag.find_first_not_of('<'), tag.size());
    const std::size_t to = std::min(tag.find_first_of("\t\n /", from), tag.size());
    return tag.substr(from, to - from);
}

}  // namespace

void Walk::byte(std::uint8_t b, std::uint64_t position) {
    if (!in_tag_) {
        if (b == '<') {
            in_tag_ = true;
            tag_.assign(1, '<');
            tag_at_ = position;
            quote_ = 0;
        }
        return;
    }
    // A ">" inside a quoted value is part of the value, so only one outside quotes ends the tag.
    if (quote_ == 0) {
        if (b == '>') {
            in_tag_ = false;
            end_tag(position);
            return;
        }
        if (b == '"' || b == '\'') quote_ = b;
    } else if (b == quote_) {
        quote_ = 0;
    }
    // Bytes past the limit are dropped, but quotes and the closing ">" are still followed, so a
    // very long path costs bounded memory and the next tag starts at the right place.
    if (tag_.size() < TAG_LIMIT) tag_.push_back(static_cast<char>(b));
}

// The text has its "<" but not its ">". Both ends count in a group's length: "<g" at 100 and the
// last ">" at 149 give offset 100 and length 50.
void Walk::end_tag(std::uint64_t position) {
    const std::string text = core_base::text::lossy_utf8(tag_);
    const std::string_view tag(text);
    if (tag.starts_with("</") && trimmed(tag.substr(2)) == "g") {
        if (open_ == Open::Layer) found_.groups.push_back(Group{open_at_, position - open_at_ + 1});
        open_ = Open::None;
        return;
    }
    const std::string_view name = name_of(tag);
    if (name == "g") {
        open_ = tag.find("\"background\"") != std::string_view::npos ? Open::Background : Open::Layer;
        open_at_ = tag_at_;
    } else if (name == "printparams" || name == "projectiontime" || name == "projectionadjust" ||
               name == "printrange") {
        found_.params += tag;
        found_.params += '\n';
        found_.has_params = true;
    }
}

std::expected<Found, FormatError> scan(core_format::de::ReadSeek& in, std::uint64_t start, std::uint64_t length) {
    // Here length is the end position of the stream, not a count from start.
    if (length < start) return std::unexpected(FormatError::AddressPastEnd{start, length});
    // A position the stream's signed seek cannot name.
    if (start > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::unexpected(FormatError::AddressPastEnd{start, length});
    }
    if (auto s = in.seek(static_cast<std::int64_t>(start), core_base::stream::Whence::Start); !s) {
        return std::unexpected(FormatError(s.error()));
    }
    Walk walk;
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK, length - start)));
    for (std::uint64_t at = start; at < length;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), length - at));
        if (auto r = in.read_exact(std::span(chunk).first(n)); !r) return std::unexpected(FormatError(r.error()));
        for (std::size_t i = 0; i < n; ++i) walk.byte(chunk[i], at + i);
        at += n;
    }
    Found found = std::move(walk).take();
    if (!found.has_params) return std::unexpected(FormatError::Missing{"the document's print parameters"});
    return found;
}

}  // namespace format_svgx::index
