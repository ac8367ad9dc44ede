#include "core_plate/mask.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "core_geometry/math.hpp"

namespace core_plate::mask {

namespace {

constexpr std::size_t WORD_BITS = 64;

std::size_t words_for(std::size_t columns) { return (columns + WORD_BITS - 1) / WORD_BITS; }

// The bits of a row's last word that lie inside `width` columns.
std::uint64_t last_word_mask(std::size_t width) {
    const std::size_t used = width % WORD_BITS;
    return used == 0 ? ~std::uint64_t{0} : (std::uint64_t{1} << used) - 1;
}

// row |= row << step (towards higher columns), in place over a whole row of words.
void or_shifted_in_place(std::span<std::uint64_t> row, std::size_t step) {
    const std::size_t ws = step / WORD_BITS;
    const std::size_t bs = step % WORD_BITS;
    for (std::size_t o = row.size(); o-- > ws;) {
        std::uint64_t v = row[o - ws] << bs;
        if (bs != 0 && o - ws >= 1) v |= row[o - ws - 1] >> (WORD_BITS - bs);
        row[o] |= v;
    }
}

// The cell holding coordinate v (measured from the mask's origin), when inside
// [0, n) cells; NaN and infinities are outside.
std::optional<std::size_t> cell_of(float v, float cell, std::size_t n) {
    const float c = std::floor(v / cell);
    if (!(c >= 0.0F) || !(c < static_cast<float>(n))) return std::nullopt;
    const auto i = static_cast<std::size_t>(c);
    if (i >= n) return std::nullopt;
    return i;
}

// The cells [first, last] whose index range meets [lo, hi] (coordinates from the
// origin), clamped to [0, n); nothing when the span misses the mask or is not a number.
std::optional<std::pair<std::size_t, std::size_t>> cell_span(float lo, float hi, float cell, std::size_t n) {
    const float a = std::floor(lo / cell);
    const float b = std::floor(hi / cell);
    if (std::isnan(a) || std::isnan(b) || b < 0.0F || a >= static_cast<float>(n)) return std::nullopt;
    const std::size_t first = a <= 0.0F ? 0 : static_cast<std::size_t>(a);
    const std::size_t last = b >= static_cast<float>(n - 1) ? n - 1 : static_cast<std::size_t>(b);
    if (first > last) return std::nullopt;
    return std::pair{first, last};
}

using Xy = std::array<float, 2>;

// Twice the signed area of (a, b, p): positive when p lies left of a → b.
float edge(Xy a, Xy b, Xy p) { return (b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0]); }

void mark_triangle(Mask& mask, Xy a, Xy b, Xy c, float cell) {
    // Interior: cell centres inside the triangle or on its edges, either winding.
    const auto cols = cell_span(std::min({a[0], b[0], c[0]}), std::max({a[0], b[0], c[0]}), cell, mask.width);
    const auto rows = cell_span(std::min({a[1], b[1], c[1]}), std::max({a[1], b[1], c[1]}), cell, mask.height);
    if (cols && rows) {
        for (std::size_t row = rows->first; row <= rows->second; ++row) {
            const float py = (static_cast<float>(row) + 0.5F) * cell;
            for (std::size_t col = cols->first; col <= cols->second; ++col) {
                const Xy p{(static_cast<float>(col) + 0.5F) * cell, py};
                const float e0 = edge(a, b, p);
                const float e1 = edge(b, c, p);
                const float e2 = edge(c, a, p);
                if ((e0 >= 0.0F && e1 >= 0.0F && e2 >= 0.0F) || (e0 <= 0.0F && e1 <= 0.0F && e2 <= 0.0F)) {
                    mask.set(col, row);
                }
            }
        }
    }

    // Edges: samples at least every half cell, so thin slivers whose interior holds no
    // cell centre still cover the cells they pass through.
    const std::array<std::pair<Xy, Xy>, 3> edges{std::pair{a, b}, std::pair{b, c}, std::pair{c, a}};
    for (const auto& [p, q] : edges) {
        const float dx = q[0] - p[0];
        const float dy = q[1] - p[1];
        const float steps = std::ceil(std::sqrt(dx * dx + dy * dy) / (cell / 2.0F));
        if (!std::isfinite(steps)) continue;
        const std::size_t n = steps < 1.0F ? 1 : static_cast<std::size_t>(steps);
        for (std::size_t k = 0; k <= n; ++k) {
            const float t = static_cast<float>(k) / static_cast<float>(n);
            const auto col = cell_of(p[0] + dx * t, cell, mask.width);
            const auto row = cell_of(p[1] + dy * t, cell, mask.height);
            if (col && row) mask.set(*col, *row);
        }
    }
}

}  // namespace

Mask Mask::clear(std::size_t width, std::size_t height) {
    Mask m;
    m.width = width;
    m.height = height;
    m.stride = words_for(width);
    m.words.assign(m.stride * height, 0);
    return m;
}

bool Mask::get(std::size_t column, std::size_t row) const {
    if (column >= width || row >= height) return false;
    return ((words[row * stride + column / WORD_BITS] >> (column % WORD_BITS)) & 1U) != 0;
}

void Mask::set(std::size_t column, std::size_t row) {
    if (column >= width || row >= height) return;
    words[row * stride + column / WORD_BITS] |= std::uint64_t{1} << (column % WORD_BITS);
}

std::size_t Mask::count() const {
    std::size_t n = 0;
    for (const std::uint64_t w : words) n += static_cast<std::size_t>(std::popcount(w));
    return n;
}

void Mask::shifted_row(std::size_t row, std::size_t shift, std::size_t out_stride,
                       std::span<std::uint64_t> output) const {
    const std::size_t n = std::min(out_stride, output.size());
    std::fill_n(output.begin(), n, std::uint64_t{0});
    if (row >= height) return;
    const std::uint64_t* in = words.data() + row * stride;
    const std::size_t ws = shift / WORD_BITS;
    const std::size_t bs = shift % WORD_BITS;
    for (std::size_t w = 0; w < stride; ++w) {
        const std::uint64_t v = in[w];
        if (v == 0) continue;
        const std::size_t o = w + ws;
        if (o < n) output[o] |= v << bs;
        if (bs != 0 && o + 1 < n) output[o + 1] |= v >> (WORD_BITS - bs);
    }
}

bool Mask::hits(const Mask& plate, std::size_t x, std::size_t y) const {
    if (x > plate.width || width > plate.width - x) return true;
    if (y > plate.height || height > plate.height - y) return true;
    // Each row is shifted into the plate's word grid on the fly and tested word by
    // word; only the words the row can reach are looked at.
    const std::size_t ws = x / WORD_BITS;
    const std::size_t bs = x % WORD_BITS;
    for (std::size_t i = 0; i < height; ++i) {
        const std::uint64_t* in = words.data() + i * stride;
        const std::uint64_t* under = plate.words.data() + (y + i) * plate.stride;
        for (std::size_t w = 0; w < stride; ++w) {
            const std::uint64_t v = in[w];
            if (v == 0) continue;
            const std::size_t o = w + ws;
            if (o < plate.stride && ((v << bs) & under[o]) != 0) return true;
            if (bs != 0 && o + 1 < plate.stride && ((v >> (WORD_BITS - bs)) & under[o + 1]) != 0) return true;
        }
    }
    return false;
}

Mask Mask::grown(std::size_t d) const {
    Mask out = clear(width + 2 * d, height + 2 * d);
    std::vector<std::uint64_t> row(out.stride);
    const std::size_t run = 2 * d + 1;
    for (std::size_t i = 0; i < height; ++i) {
        shifted_row(i, 0, out.stride, row);
        if (std::all_of(row.begin(), row.end(), [](std::uint64_t w) { return w == 0; })) continue;
        // Widen every set bit into a run of 2d + 1 bits by doubling the run length.
        for (std::size_t covered = 1; covered < run;) {
            const std::size_t step = std::min(covered, run - covered);
            or_shifted_in_place(row, step);
            covered += step;
        }
        for (std::size_t r = i; r < i + run; ++r) {
            std::uint64_t* target = out.words.data() + r * out.stride;
            for (std::size_t w = 0; w < out.stride; ++w) target[w] |= row[w];
        }
    }
    return out;
}

void Mask::paint(Mask& plate, std::size_t x, std::size_t y) const {
    if (plate.stride == 0) return;
    std::vector<std::uint64_t> row(plate.stride);
    const std::uint64_t keep = last_word_mask(plate.width);
    for (std::size_t i = 0; i < height && y + i < plate.height && y <= plate.height; ++i) {
        shifted_row(i, x, plate.stride, row);
        row.back() &= keep;
        std::uint64_t* target = plate.words.data() + (y + i) * plate.stride;
        for (std::size_t w = 0; w < plate.stride; ++w) target[w] |= row[w];
    }
}

std::optional<Footprint> Footprint::of_parts(std::span<const Part> parts, float cell_mm) {
    if (!(cell_mm > 0.0F)) return std::nullopt;
    const bool any_triangle =
        std::any_of(parts.begin(), parts.end(), [](const Part& p) { return !p.mesh.triangles.empty(); });
    if (!any_triangle) return std::nullopt;

    // Every vertex of every part on the plate, seen from above.
    std::vector<std::vector<Xy>> placed;
    placed.reserve(parts.size());
    float lo_x = std::numeric_limits<float>::infinity();
    float lo_y = lo_x;
    float hi_x = -lo_x;
    float hi_y = -lo_x;
    for (const Part& part : parts) {
        const core_geometry::math::Mat4 m = part.placement.to_matrix();
        auto& xy = placed.emplace_back();
        xy.reserve(part.mesh.positions.size());
        for (const auto& p : part.mesh.positions) {
            const core_geometry::math::Vec3 q = core_geometry::math::transform_point(m, p);
            xy.push_back({q.x, q.y});
            lo_x = std::min(lo_x, q.x);
            lo_y = std::min(lo_y, q.y);
            hi_x = std::max(hi_x, q.x);
            hi_y = std::max(hi_y, q.y);
        }
    }
    const float columns = std::ceil((hi_x - lo_x) / cell_mm);
    const float rows = std::ceil((hi_y - lo_y) / cell_mm);
    if (!std::isfinite(columns) || !std::isfinite(rows)) return std::nullopt;
    // Far-flung vertices (a model spanning 1e30 mm) would ask for a mask no memory
    // holds; no plate is that large, so such a footprint is refused like one without
    // finite bounds.
    if (static_cast<double>(columns) * static_cast<double>(rows) > MAX_CELLS) return std::nullopt;

    Footprint f;
    f.origin = {lo_x, lo_y};
    f.cell_mm = cell_mm;
    f.mask = Mask::clear(columns < 1.0F ? 1 : static_cast<std::size_t>(columns),
                         rows < 1.0F ? 1 : static_cast<std::size_t>(rows));

    for (std::size_t k = 0; k < parts.size(); ++k) {
        const auto& xy = placed[k];
        const auto from_origin = [&](std::uint32_t i) { return Xy{xy[i][0] - lo_x, xy[i][1] - lo_y}; };
        for (const auto& t : parts[k].mesh.triangles) {
            if (t[0] >= xy.size() || t[1] >= xy.size() || t[2] >= xy.size()) continue;
            mark_triangle(f.mask, from_origin(t[0]), from_origin(t[1]), from_origin(t[2]), cell_mm);
        }
    }
    return f;
}

}  // namespace core_plate::mask
