#include "core_base/display.hpp"

#include <cstdio>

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

std::string shown(std::string_view raw) {
    const std::string text = text::lossy_utf8(raw);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (const std::size_t n = escape_control(out, text, i); n > 0) {
            i += n - 1;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace core_base::display
