/*
 * Builds the document as plain strings and picks single values back out of such text, each
 * function working from its arguments alone. On the way out `head` comes first and leaves the svg
 * element open, then `group` adds one layer at a time, sending pixel corners through a `Frame` and
 * `decimals`. On the way back `number` chains `attribute` and `parse_number`. The volume ties both
 * directions together: `volume_field` has a fixed width, so the place `volume_offset` finds can be
 * overwritten later without moving any other byte.
 */
#include "format_svgx/document.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <system_error>

#include "core_base/text.hpp"
#include "core_format/exposure.hpp"

namespace format_svgx::document {

namespace {

// Uses `std::to_chars`, so the point is a point in any locale. A double needs up to 311 characters
// for sign, 309 whole digits and point, which leaves room for 89 digits after it.
template <class T>
std::string fixed(T value, int digits) {
    // The widest value (±3.4e38 as float, ±1.8e308 as double) with its digits fits.
    std::array<char, 400> buf{};
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, digits);
    return std::string(buf.data(), r.ptr);
}

// The search resumes behind each match in the source, so inserted text is not scanned again and
// `to` may contain `from`. `from` must not be empty: it would match without advancing and the loop
// would not end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(s.size());
    std::size_t at = 0;
    for (std::size_t i = s.find(from); i != std::string::npos; i = s.find(from, at)) {
        out.append(s, at, i - at);
        out.append(to);
        at = i + from.size();
    }
    out.append(s, at, std::string::npos);
    s = std::move(out);
}

constexpr bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// The i-th point's text: "M x y ", "L x y " or "x y ".
void append_point(std::string& out, std::size_t i, trace::Corner c, const Frame& f) {
    // Only the first two points carry a letter; in SVG path data the bare pairs that follow an "L"
    // are further line ends.
    if (i == 0) out += "M ";
    if (i == 1) out += "L ";
    const float x = static_cast<float>(c.x) * f.pitch_x_mm - f.half_width_mm;
    const float y = static_cast<float>(c.y) * f.pitch_y_mm - f.half_height_mm;
    out += decimals(x, 3);
    out += ' ';
    out += decimals(y, 3);
    out += ' ';
}

}  // namespace

std::string decimals(float value, int digits) { return fixed(value, digits); }
std::string decimals(double value, int digits) { return fixed(value, digits); }

// Names reach the head only through here. Escaping in one pass over the bytes keeps the "&" of a
// fresh entity from being escaped again: `A&B` gives `A&amp;B`. Bytes of multi-byte UTF-8
// characters are all above the ASCII range, so they take the default branch unchanged.
std::string escaped(std::string_view name) {
    std::string clean = core_base::text::without_controls(name);
    replace_all(clean, "\xEF\xBF\xBE", " ");  // U+FFFE
    replace_all(clean, "\xEF\xBF\xBF", " ");  // U+FFFF
    std::string out;
    out.reserve(clean.size());
    for (const char c : clean) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string volume_field(float volume_ml) {
    // Written as a negated comparison so that NaN, which fails every comparison, also becomes 0.
    if (!(volume_ml > 0.0F)) volume_ml = 0.0F;
    std::string text = decimals(volume_ml, 3);
    if (text.size() < VOLUME_WIDTH) return std::string(VOLUME_WIDTH - text.size(), '0') + text;
    // Dropping leading digits keeps the width: 1234567936 prints as 14 characters and becomes
    // "234567936.000".
    return text.substr(text.size() - VOLUME_WIDTH);
}

std::optional<std::size_t> volume_offset(std::string_view text) {
    // The double quote is part of the key. In a head the names stand before this attribute, but
    // `escaped` has turned their double quotes into entities, so a name cannot produce an earlier
    // match.
    constexpr std::string_view key = "volume=\"";
    const std::size_t at = text.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    return at + key.size();
}

std::optional<std::string> attribute(std::string_view text, std::string_view name) {
    // An empty name would match at every position, and a blank followed by `="` would then pass
    // for an attribute.
    if (name.empty()) return std::nullopt;
    for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
        if (at == 0) continue;
        const char before = text[at - 1];
        // The blank in front rejects names that merely end in the wanted one: looking for `x`
        // skips the last letter of `resolutionx` and goes on to the next occurrence.
        if (before != '\t' && before != '\n' && before != '\r' && before != ' ') continue;
        const std::size_t equals = at + name.size();
        if (equals >= text.size() || text[equals] != '=') continue;
        const std::size_t open = equals + 1;
        if (open >= text.size() || (text[open] != '"' && text[open] != '\'')) continue;
        // The closing quote must be of the opening kind, so a double-quoted value may hold
        // apostrophes. If it is absent the search ends here, without trying later occurrences.
        const std::size_t close = text.find(text[open], open + 1);
        if (close == std::string_view::npos) return std::nullopt;
        std::string value(text.substr(open + 1, close - open - 1));
        if (value.find('&') != std::string::npos) {
            replace_all(value, "&lt;", "<");
            replace_all(value, "&gt;", ">");
            replace_all(value, "&quot;", "\"");
            replace_all(value, "&apos;", "'");
            // The ampersand comes last so that each entity is decoded once: `&amp;lt;` ends as
            // `&lt;`, whereas decoding it first would go on to give `<`.
            replace_all(value, "&amp;", "&");
        }
        return value;
    }
    return std::nullopt;
}

std::optional<float> parse_number(std::string_view text) {
    text = trimmed(text);
    // `std::from_chars` takes a minus but no plus, so the plus is removed here; "+-5" must then be
    // refused explicitly, or it would read as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    // `std::from_chars` would accept the form "nan(...)", so any opening parenthesis is refused
    // beforehand.
    if (text.empty() || text.find('(') != std::string_view::npos) return std::nullopt;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    float value = 0.0F;
    const auto r = std::from_chars(first, last, value);
    // The whole text must be used up: "0x10" stops at the x and "5mm" at the first m, and both
    // give none.
    if (r.ptr != last) return std::nullopt;
    if (r.ec == std::errc()) return value;
    if (r.ec != std::errc::result_out_of_range) return std::nullopt;
    // Past the float range: the double's value rounded, so 1e50 reads inf and 1e-50 reads 0.
    double wide = 0.0;
    const auto w = std::from_chars(first, last, wide);
    // A text outside the double range as well, such as 1e400, gives none rather than infinity.
    if (w.ec != std::errc() || w.ptr != last) return std::nullopt;
    return static_cast<float>(wide);
}

// An absent attribute and an unreadable value both give none, so callers cannot tell them apart.
std::optional<float> number(std::string_view text, std::string_view name) {
    const auto value = attribute(text, name);
    if (!value) return std::nullopt;
    return parse_number(*value);
}

std::string head(const core_format::job::PrintJob& job) {
    const auto& printer = job.printer;
    const auto& material = job.material;
    const float width_mm = printer.display.width_mm;
    const float height_mm = printer.display.height_mm;
    const float top = job.heights_mm.size() >= 2 ? core_format::exposure::round3(job.heights_mm.back()) : 0.0F;
    // Puts the value in as it is, so text that may hold markup characters must go through
    // `escaped` first.
    const auto attr = [](std::string_view name, std::string_view value) {
        std::string s = " ";
        s += name;
        s += "=\"";
        s += value;
        s += '"';
        return s;
    };

    std::string out;
    out += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    out += "<svg version=\"1.1\" xmlns=\"http://www.w3.org/2000/svg\">\n";
    out += "<printparams";
    out += attr("machinename", escaped(printer.machine_name ? *printer.machine_name : printer.name));
    out += attr("materialname", escaped(material.name));
    out += attr("layerheight", decimals(job.nominal_height_mm(), 3));
    // `volume_offset` searches for this attribute's exact spelling, including the double quote,
    // and the value must keep its fixed width to be replaceable in place.
    out += attr("volume", volume_field(job.volume_mm3 / 1000.0F));
    out += attr("layercount", std::to_string(job.layer_count()));
    out += attr("lightintensity", "1");
    out += attr("resolutionx", std::to_string(job.panel_px.width));
    out += attr("resolutiony", std::to_string(job.panel_px.height));
    out += attr("displaywidth", decimals(width_mm, 3));
    out += attr("displayheight", decimals(height_mm, 3));
    out += attr("machinez", decimals(printer.build_volume.z, 2));
    // Left open, unlike the three tags below, which are nested in it and close themselves.
    out += ">\n";
    out += "<projectiontime";
    out += attr("attachlayer", std::to_string(material.bottom_layers));
    out += attr("buildinlayer", std::to_string(material.transition_layers));
    out += attr("attachtime", decimals(material.bottom_exposure_s, 2));
    out += attr("basetime", decimals(job.header_exposure_s(), 2));
    out += " />\n";
    out += "<projectionadjust x=\"100\" y=\"100\" />\n";
    out += "<printrange";
    out += attr("minx", decimals(-(width_mm / 2.0F), 3));
    out += attr("miny", decimals(-(height_mm / 2.0F), 3));
    out += attr("minz", "0");
    out += attr("maxx", decimals(width_mm / 2.0F, 3));
    out += attr("maxy", decimals(height_mm / 2.0F, 3));
    out += attr("maxz", decimals(top, 3));
    out += " />\n";
    out += "</printparams>\n";
    out += "<g id=\"background\">\n";
    out += "</g>\n";
    return out;
}

// With 2400 pixels of 0.05 mm on a 120 mm display, corner 0 lands at -60 mm and corner 2400 at 60
// mm.
Frame Frame::of(const core_format::job::PrintJob& job) {
    return Frame{job.pixel_mm.x, job.pixel_mm.y, job.printer.display.width_mm / 2.0F,
                 job.printer.display.height_mm / 2.0F};
}

double area_mm2(std::span<const trace::Polyline> polylines, float pitch_x_mm, float pitch_y_mm) {
    const float pixel = pitch_x_mm * pitch_y_mm;
    // Negative zero is the neutral start of a sum; a layer without polylines keeps it and prints
    // "-0.000", so starting from 0.0 would change the text of empty layers.
    double area = -0.0;
    for (const auto& line : polylines) {
        // Exact in wrapping 64-bit arithmetic: the true sum is far inside the signed range.
        std::uint64_t twice = 0;
        for (std::size_t k = 0; k < line.size(); ++k) {
            const auto& p = line[k];
            const auto& q = line[(k + 1) % line.size()];
            // Widening before the multiplication keeps the product from wrapping at 32 bits. The
            // unit square (0,0), (1,0), (1,1), (0,1) sums to 2, hence one pixel after the halving;
            // walked backwards it gives -2.
            twice += std::uint64_t{p.x} * q.y;
            twice -= std::uint64_t{p.y} * q.x;
        }
        area += static_cast<double>(std::bit_cast<std::int64_t>(twice)) * static_cast<double>(pixel) * 0.5;
    }
    return area;
}

double perimeter_mm(std::span<const trace::Polyline> polylines, float pitch_x_mm, float pitch_y_mm) {
    const float larger = std::fmax(pitch_x_mm, pitch_y_mm);
    double perimeter = -0.0;
    for (const auto& line : polylines) {
        std::uint64_t length = 0;
        for (std::size_t k = 0; k < line.size(); ++k) {
            const auto& p = line[k];
            const auto& q = line[(k + 1) % line.size()];
            // The coordinates are unsigned, so the smaller is taken from the larger. Holes add to
            // the length like outer outlines; one pixel of 0.05 by 0.06 mm counts 4 × 0.06 = 0.24
            // mm.
            length += (p.x > q.x ? p.x - q.x : q.x - p.x);
            length += (p.y > q.y ? p.y - q.y : q.y - p.y);
        }
        perimeter += static_cast<double>(length) * static_cast<double>(larger);
    }
    return perimeter;
}

std::string group(std::uint32_t index, const trace::Outlines& layer, const Frame& frame) {
    std::string out = "<g id=\"layer-" + std::to_string(index) + "\" ";
    out += "area=\"" + decimals(area_mm2(layer.polylines, frame.pitch_x_mm, frame.pitch_y_mm), 3) + "\" ";
    out += "perimeter=\"" + decimals(perimeter_mm(layer.polylines, frame.pitch_x_mm, frame.pitch_y_mm), 3) + "\">\n";
    // An unlit layer still gets its group, only without a path, so the groups keep matching the
    // layer count.
    if (!layer.polylines.empty()) {
        out += "<path d=\"";
        for (const auto& line : layer.polylines) {
            // Every token ends in a blank because the reader splits path data at white space. With
            // 0.05 mm pixels and half sizes of 0.1 mm, the first pixel reads "M -0.100 -0.100 L
            // -0.050 -0.100 -0.050 -0.050 -0.100 -0.050 Z ".
            for (std::size_t i = 0; i < line.size(); ++i) append_point(out, i, line[i], frame);
            out += "Z ";
        }
        out += "\" style=\"fill:white\" fill-rule=\"evenodd\" />\n";
    }
    out += "</g>\n";
    return out;
}

}  // namespace format_svgx::document
