/*
 * Makes control characters visible in text and decides whether coloured output is wanted. Raw
 * bytes are repaired to valid UTF-8 first and then walked once, with escape_control finding the
 * characters to spell out.
 */
#include "core_base/display.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "core_base/text.hpp"

namespace core_base::display {

std::size_t escape_control(std::string& out, std::string_view text, std::size_t at) {
    const auto c = static_cast<unsigned char>(text[at]);
    unsigned code = 0;
    std::size_t length = 0;
    if (c < 0x20 || c == 0x7F) {
        code = c;
        length = 1;
    } else if (c == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) < 0xA0) {
        // C1 control characters U+0080..U+009F.
        code = static_cast<unsigned char>(text[at + 1]);
        length = 2;
    } else {
        return 0;
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u{%x}", code);
    out += buf;
    return length;
}

namespace {

std::string escaped(std::string_view raw, bool keep_layout) {
    const std::string text = text::lossy_utf8(raw);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (keep_layout && (text[i] == '\n' || text[i] == '\t')) {
            out += text[i];
        } else if (const std::size_t n = escape_control(out, text, i); n > 0) {
            // The loop adds one more, so a two-byte character is stepped over whole.
            i += n - 1;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

std::string shown(std::string_view raw) { return escaped(raw, false); }

std::string shown_lines(std::string_view raw) { return escaped(raw, true); }

bool colour_wanted(const char* no_color, const char* term, bool terminal) {
    // An empty NO_COLOR counts as unset.
    if (no_color != nullptr && *no_color != '\0') return false;
    if (term == nullptr || *term == '\0' || std::string_view(term) == "dumb") return false;
    return terminal;
}

bool colour_wanted_on(int fd) { return colour_wanted(std::getenv("NO_COLOR"), std::getenv("TERM"), ::isatty(fd) == 1); }

}  // namespace core_base::display
