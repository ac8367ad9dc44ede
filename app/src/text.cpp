#include "quorvel_app/text.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>
#include <unicode/utf8.h>
#include <unicode/utypes.h>

namespace quorvel_app::text {

std::string counted(std::uint64_t n, std::string_view singular, std::string_view plural) {
    std::string out = std::to_string(n);
    out += ' ';
    out += n == 1 ? singular : plural;
    return out;
}

std::string lower(std::string_view text) {
    const bool ascii = std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    // ICU measures in 32-bit lengths; a text longer than that is no name to search.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return std::string(text);
    std::string out;
    out.reserve(text.size());
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    // "" is the root locale (a null locale would be the process's default one).
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())), sink,
                              nullptr, status);
    if (U_FAILURE(status)) return std::string(text);
    return out;
}

std::string upper_first(std::string_view text) {
    if (text.empty()) return {};
    // A UTF-8 character is at most 4 bytes; U8_NEXT reads no further than that.
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), 4));
    std::int32_t end = 0;
    UChar32 code = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), end, length, code);
    if (code < 0) return std::string(text);
    std::string out;
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    // "" is the root locale (a null locale would be the process's default one).
    icu::CaseMap::utf8ToUpper("", 0, icu::StringPiece(text.data(), end), sink, nullptr, status);
    if (U_FAILURE(status)) return std::string(text);
    out.append(text.substr(static_cast<std::size_t>(end)));
    return out;
}

}  // namespace quorvel_app::text
