/*
 * Reads points and polylines out of text, where commas part the numbers of a point and colons part
 * the points of a line. A polyline is cut at its colons and each piece goes through the point
 * reader, so the first bad piece ends the read with its error.
 */
#include "quorvel_cli/hollowing.hpp"

#include "core_base/text.hpp"

namespace quorvel_cli::hollowing {

values::Read<Point> point(std::string_view text) {
    float read[3] = {};
    std::size_t count = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(',', start);
        const std::string_view piece =
            values::trim(end == std::string_view::npos ? text.substr(start) : text.substr(start, end - start));
        auto v = values::f32(piece);
        if (!v) return std::unexpected(v.error());
        // Counting goes on past three while the store is guarded, so "1,2,3,4" ends with a count
        // of 4 and is refused below instead of being cut short.
        if (count < 3) read[count] = *v;
        ++count;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (count != 3) return std::unexpected("a point is three numbers, got " + core_base::text::debug_quoted(text));
    return Point{read[0], read[1], read[2]};
}

values::Read<Polyline> polyline(std::string_view text) {
    Polyline out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(':', start);
        auto p = point(end == std::string_view::npos ? text.substr(start) : text.substr(start, end - start));
        if (!p) return std::unexpected(p.error());
        out.push_back(*p);
        // One point is enough for success, while a trailing colon leaves an empty last piece,
        // which the point reader refuses.
        if (end == std::string_view::npos) return out;
        start = end + 1;
    }
}

}  // namespace quorvel_cli::hollowing
