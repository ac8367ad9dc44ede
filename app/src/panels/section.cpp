// The section panel's maths: the reading, the moves, the typed layer, the handle
// choice and the slider's marks. The drawing is in section/body.cpp.

#include "quorvel_app/panels/section.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "core_base/number.hpp"
#include "core_slicer/plan.hpp"
#include "quorvel_app/panels/plate_summary.hpp"
#include "quorvel_app/preview.hpp"

namespace quorvel_app::panels::section {

namespace {

using core_base::number::round_to;

// A window taller than this many points does not exist; the profile never makes more
// bins than this, whatever height it is handed.
constexpr std::size_t MOST_ROWS = 16384;

// f clamped to [0, 1]; not-a-number gives 0.
float clamp01(float f) { return f > 0.0F ? (f < 1.0F ? f : 1.0F) : 0.0F; }

// The models' [min z, max z] when they have height.
std::optional<std::pair<float, float>> models(const Context& c) {
    // Written as a negated comparison so that not-a-number heights are refused along with flat
    // ones. Callers divide by max - min and rely on it being above zero.
    if (!c.bounds || !(c.bounds->max.z > c.bounds->min.z)) return std::nullopt;
    return std::pair{c.bounds->min.z, c.bounds->max.z};
}

// Zero stands for having no source too, so a count above zero also proves that `p.source` may be
// dereferenced.
std::size_t count_of(const Context& c) {
    const auto& p = c.machine.preview;
    return p.source ? p.source->layer_count : 0;
}

float layer_height(const Context& c) { return c.machine.slicing.layer_height_mm; }

// The top (mm) of layer `i` of the source; none past its layers.
std::optional<float> top_of(const preview::Source& s, std::size_t i) {
    if (i >= s.layer_count) return std::nullopt;
    const float t = s.top_of(i);
    // The largest float is taken as the source's mark for a layer without a top, and turned into
    // an empty answer before it can enter any arithmetic.
    if (t == std::numeric_limits<float>::max()) return std::nullopt;
    return t;
}

// The bottom (mm) of layer `i`: boundary i of a live plan, the top of the layer below
// in a file; none where that boundary or entry does not exist.
std::optional<float> bottom_of(const preview::Source& s, std::size_t i) {
    if (const auto* live = s.live()) {
        const auto& b = live->windows.plan.boundaries;
        // A plan of n layers needs n + 1 boundaries: with boundaries 0, 0.1 and 0.2, layer 1 runs
        // from 0.1 to 0.2.
        if (i < b.size()) return b[i];
        return std::nullopt;
    }
    // A file source is read by layer tops, so its first layer has no entry below it to serve as a
    // bottom.
    if (i == 0) return std::nullopt;
    return top_of(s, i - 1);
}

// x + 1 without wrapping past the largest count.
std::uint64_t plus_one(std::uint64_t x) { return x == std::numeric_limits<std::uint64_t>::max() ? x : x + 1; }

// `from` moved by `n`, kept within [0, last].
std::size_t moved(std::size_t from, std::int64_t n, std::size_t last) {
    // Brings a stale index back in range first; `last - from` below is unsigned and would wrap
    // otherwise.
    from = std::min(from, last);
    if (n >= 0) {
        const auto up = static_cast<std::uint64_t>(n);
        // Compares the distance left rather than the sum, so a huge step cannot overflow. From 5
        // by 10 with last 8, 10 >= 3 gives 8.
        return up >= last - from ? last : from + static_cast<std::size_t>(up);
    }
    // Adding 1 before negating keeps the smallest 64-bit value representable. For n = -3 this is 2
    // + 1 = 3, so 5 becomes 2.
    const std::uint64_t down = static_cast<std::uint64_t>(-(n + 1)) + 1;
    return down >= from ? 0 : from - static_cast<std::size_t>(down);
}

// The top cut at `h` within the models: none once it reaches their top.
std::optional<float> top_cut(float h, float top) {
    // An empty cut means the whole model is shown, so reaching the top clears the cut instead of
    // storing the top's height. A not-a-number `h` fails the comparison and clears it too.
    if (h < top) return h;
    return std::nullopt;
}

// Reads the handles from the shown layer index, with the bottom cut translated from millimetres
// back to a layer. Without layers the reading stays empty, and its missing top handle tells
// callers that there is nothing to show.
Reading layers_reading(const Context& c) {
    const auto& p = c.machine.preview;
    const std::size_t n = count_of(c);
    if (n == 0) return {};
    const preview::Source& src = *p.source;
    const std::size_t cur = std::min(p.shown, n - 1);
    const auto fraction_of = [n](std::size_t i) {
        // A single layer would give 0 / 0, so it sits at the top of the track. With 5 layers,
        // index 2 gives 2 / 4 = 0.5.
        return n == 1 ? 1.0F : std::min(1.0F, static_cast<float>(i) / static_cast<float>(n - 1));
    };
    Reading r;
    r.layer_count = n;
    r.top = Handle{.fraction = fraction_of(cur), .layer = plus_one(cur)};
    // On the first layer there is no layer below to cut away, so no bottom handle is reported.
    if (c.view.bottom_mm && cur > 0) {
        const float b = *c.view.bottom_mm;
        const std::optional<float> g = bottom_of(src, cur);
        // The cut may not lie above the bottom of the shown layer, or nothing would be left
        // between the handles.
        const float at = (!g || std::isnan(*g)) ? b : std::min(b, *g);
        const std::size_t k = p.layer_topping_near(at);
        // The first layer kept is the one above the layer that ends at the cut. With boundaries 0,
        // 0.1, 0.2, 0.3, layer index 2 shown and a cut at 0.1, a `k` of 0 gives j = 1, labelled
        // layer 2.
        const std::size_t j = std::min(cur, k + 1);
        r.bottom = Handle{.fraction = fraction_of(j), .layer = plus_one(j)};
    }
    r.top_mm = top_of(src, cur).value_or(0.0F);
    r.max_mm = top_of(src, n - 1).value_or(0.0F);
    return r;
}

// Reads the handles from the heights kept in the view; a missing section cut stands for the
// models' top. Layer numbers are derived from the layer height, so they work without a sliced
// stack.
Reading model_reading(const Context& c) {
    const auto span = models(c);
    if (!span) return {};
    const auto [lo, hi] = *span;
    const float t = c.view.section_mm.value_or(hi);
    std::optional<float> b;
    if (c.view.bottom_mm) {
        const float own = *c.view.bottom_mm;
        if (c.view.section_mm) {
            // std::min would pass a not-a-number first argument through, so that case is caught
            // here and falls back to the section cut.
            b = std::isnan(own) ? *c.view.section_mm : std::min(own, *c.view.section_mm);
        } else {
            b = own;
        }
    }
    const float lh = layer_height(c);
    std::uint64_t count = 0;
    std::uint64_t top_layer = 0;
    std::uint64_t bottom_layer = 1;
    if (lh > 0.0F) {
        // Counted as the slicing run counts its layers.
        count = core_slicer::plan::uniform_layer_count(lh, lo, hi);
        // The top handle names the last layer under the cut, the bottom one the first layer above
        // it. With 0.1 mm layers from 0, a top at 5 mm is layer 50, and a bottom cut at 2 mm is 20
        // + 1 = layer 21.
        top_layer = std::min(count, round_to<std::uint64_t>((t - lo) / lh));
        if (b) bottom_layer = plus_one(std::min(count, round_to<std::uint64_t>((*b - lo) / lh)));
    }
    Reading r;
    r.layer_count = count;
    r.top = Handle{.fraction = clamp01((t - lo) / (hi - lo)), .layer = top_layer};
    if (b) r.bottom = Handle{.fraction = clamp01((*b - lo) / (hi - lo)), .layer = bottom_layer};
    r.top_mm = t;
    r.max_mm = hi;
    return r;
}

}  // namespace

// Keeps the horizontal extent of the scene's bounds but replaces the height with the range from
// the plate at 0 to the top of the print. A scene without bounds or a print top has no span.
std::optional<scene::Bounds> print_span(const scene::Scene& scene) {
    auto bounds = scene.world_bounds();
    const std::optional<float> top = plate_summary::print_top(scene);
    if (!bounds || !top) return std::nullopt;
    bounds->min.z = 0.0F;
    bounds->max.z = *top;
    return bounds;
}

// The span is worked out at this call, so a context kept while the scene is edited would still
// hold the old one.
Context Context::of(Window& window) {
    return Context{.layers = window.layers,
                   .scene = window.doc.scene,
                   .view = window.view,
                   .machine = window.machine,
                   .bounds = print_span(window.doc.scene)};
}

Context Context::of(const state::Parts& parts) {
    return Context{.layers = parts.layers,
                   .scene = parts.doc.scene,
                   .view = parts.view,
                   .machine = parts.machine,
                   .bounds = print_span(parts.doc.scene)};
}

Reading Reading::of(const Context& context) {
    return context.layers ? layers_reading(context) : model_reading(context);
}

// In layers view this moves the shown index, in model view the section cut by n layer heights.
// Either way a running animation stops, so it does not fight the user's move.
void step(Context& context, std::int64_t n) {
    if (context.layers) {
        auto& p = context.machine.preview;
        const std::size_t count = count_of(context);
        p.shown = count == 0 ? 0 : moved(p.shown, n, count - 1);
        p.playing = false;
        return;
    }
    const auto span = models(context);
    if (!span) return;
    const auto [lo, hi] = *span;
    // An uncut model counts as cut at its top. With a top of 10 mm and 0.1 mm layers, one step
    // down gives 9.9; a step up is clamped to 10, which `top_cut` turns back into no cut.
    const float h = context.view.section_mm.value_or(hi) + static_cast<float>(n) * layer_height(context);
    context.view.section_mm = top_cut(std::clamp(h, lo, hi), hi);
    context.view.sweeping = false;
}

// The stored preview flag alone does not count as playing: there must be layers to play through.
bool playing(const Context& context) {
    if (context.layers) return context.machine.preview.playing && count_of(context) > 0;
    return context.view.sweeping;
}

void play(Context& context) {
    if (context.layers) {
        auto& p = context.machine.preview;
        // Negates the effective state from `playing`, not the raw flag, so the button's icon and
        // its action agree.
        p.playing = !playing(context);
        // Started on the top layer, playback runs again from the first one.
        const std::size_t count = count_of(context);
        if (p.playing && count > 0 && p.shown >= count - 1) p.shown = 0;
        return;
    }
    if (context.view.sweeping) {
        context.view.sweeping = false;
    } else {
        // A sweep needs a height range to travel through, so without one it does not start.
        context.view.sweeping = models(context).has_value();
    }
}

// Accepts digits with outer blanks and one leading plus: " +12 " gives 12, while "-3", "1.5", "+"
// and blank text give nothing.
std::optional<std::uint64_t> parse_layer(std::string_view text) {
    const auto space = [](char ch) { return std::isspace(static_cast<unsigned char>(ch)) != 0; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    constexpr std::uint64_t MOST = std::numeric_limits<std::uint64_t>::max();
    for (const char ch : text) {
        if (ch < '0' || ch > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(ch - '0');
        // Tests before multiplying, because an unsigned overflow would wrap silently. The greatest
        // value, 18446744073709551615, still passes; ending in 6 instead, its last digit is
        // refused.
        if (value > (MOST - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

void commit_layer(Context& context, std::uint64_t n) {
    if (context.layers) {
        const std::size_t count = count_of(context);
        if (count == 0) return;
        auto& p = context.machine.preview;
        // Typed numbers start at 1 and indices at 0. The lower limit comes before the subtraction
        // so that 0 does not wrap: 0 and 1 both give index 0, and 12 of 10 layers ends at index 9.
        const std::uint64_t index = std::max<std::uint64_t>(n, 1) - 1;
        p.shown = static_cast<std::size_t>(std::min<std::uint64_t>(index, count - 1));
        p.playing = false;
        return;
    }
    const auto span = models(context);
    if (!span) return;
    const auto [lo, hi] = *span;
    // The cut goes to the top edge of layer n: layer 40 at 0.05 mm from 0 gives 2 mm. Numbers past
    // the print clear the cut through `top_cut`.
    context.view.section_mm = top_cut(lo + static_cast<float>(n) * layer_height(context), hi);
    context.view.sweeping = false;
}

// Screen y grows downwards, so the fraction is measured from the bottom: on a track from 100 to
// 300, y = 150 gives 150 / 200 = 0.75. A track without height gives 1, the top.
float fraction_at(float track_top, float track_bottom, float y) {
    const float height = track_bottom - track_top;
    if (!(height > 0.0F)) return 1.0F;
    return clamp01((track_bottom - y) / height);
}

bool choose_bottom_handle(float y, float top_y, float bottom_y) {
    const float to_top = std::abs(y - top_y);
    const float to_bottom = std::abs(y - bottom_y);
    if (to_top > to_bottom) return true;
    if (to_top < to_bottom || std::isnan(to_top) || std::isnan(to_bottom)) return false;
    // Equal distances, as when the handles coincide: with both at 200, a press at 205 takes the
    // bottom handle and one at 195 the top, so each can be pulled away in its own direction.
    return y > bottom_y;
}

void drag_top(Context& context, float f) {
    if (context.layers) {
        auto& p = context.machine.preview;
        const std::size_t count = count_of(context);
        const std::size_t last = count == 0 ? 0 : count - 1;
        // Rounds to the nearest layer: with 11 layers, f = 0.33 gives 3.3 and so index 3.
        p.shown = std::min(round_to<std::size_t>(f * static_cast<float>(last)), last);
        p.playing = false;
        return;
    }
    const auto span = models(context);
    if (!span) return;
    const auto [lo, hi] = *span;
    context.view.section_mm = top_cut(lo + f * (hi - lo), hi);
    context.view.sweeping = false;
}

// Stores the cut as a height in both views, which lets it carry over when the user switches
// between them. At the lower end of the track the cut is removed.
void drag_bottom(Context& context, float f) {
    if (context.layers) {
        const std::size_t count = count_of(context);
        if (count == 0) {
            context.view.bottom_mm.reset();
            return;
        }
        const auto& p = context.machine.preview;
        // Held at the shown layer, so the bottom handle cannot pass the top one.
        const std::size_t j = std::min(round_to<std::size_t>(f * static_cast<float>(count - 1)), p.shown);
        context.view.bottom_mm = j == 0 ? std::nullopt : bottom_of(*p.source, j);
        return;
    }
    const auto span = models(context);
    if (!span) return;
    const auto [lo, hi] = *span;
    const float h = lo + f * (hi - lo);
    if (h > lo) {
        context.view.bottom_mm = std::min(h, context.view.section_mm.value_or(hi));
    } else {
        context.view.bottom_mm.reset();
    }
}

// Spreads the layers over `rows` equal bins from the bottom up, keeps the largest area of each bin
// and scales the result so that the greatest is 1. Bins that no layer falls into stay 0, as
// happens when there are more rows than layers.
std::vector<float> bins(std::size_t rows, const std::vector<core_analysis::layer::LayerMeasure>& layers) {
    // At least one row, since the code below divides by `rows` and reads a largest element.
    rows = std::clamp<std::size_t>(rows, 1, MOST_ROWS);
    std::vector<float> out(rows, 0.0F);
    const std::size_t m = layers.size();
    // With 10 layers in 4 rows, k * 4 / 10 puts layers 0 to 2 in bin 0, 3 and 4 in bin 1, 5 to 7
    // in bin 2, and 8 and 9 in bin 3.
    for (std::size_t k = 0; k < m; ++k) {
        const float v = layers[k].area_mm2;
        if (std::isnan(v)) continue;
        // k < m, so the bin is below `rows`; the product fits 64 bits below 2^50 layers.
        const std::size_t bin =
            k <= std::numeric_limits<std::size_t>::max() / rows
                ? k * rows / m
                : std::min(rows - 1, static_cast<std::size_t>(static_cast<long double>(k) * rows / m));
        out[bin] = std::max(out[bin], v);
    }
    const float largest = *std::max_element(out.begin(), out.end());
    // With no positive area all bins stay 0, and the division by zero is avoided.
    if (largest > 0.0F) {
        for (float& v : out) v /= largest;
    }
    return out;
}

Marks marks_of(const core_analysis::stack::Measured& measured, float top_y, float bottom_y) {
    Marks marks;
    marks.top_y = top_y;
    marks.bottom_y = bottom_y;
    // One bin per point of track height, and at least one for an empty or inverted span.
    const std::size_t rows = std::max<std::size_t>(core_base::number::saturate<std::size_t>(bottom_y - top_y), 1);
    marks.bins = bins(rows, measured.layers);
    const std::size_t m = measured.layers.size();
    // Positions run from 0 at the first layer to 1 at the last: layer 5 of 21 lies at 5 / 20 =
    // 0.25. The lower limit of 1 covers stacks of one layer or none.
    const float last = static_cast<float>(std::max<std::size_t>(m == 0 ? 0 : m - 1, 1));
    for (const auto& risk : measured.risks()) {
        using core_analysis::stack::Kind;
        const bool red = risk.kind == Kind::Island || risk.kind == Kind::Hanging;
        marks.risks.push_back({.position = static_cast<float>(risk.layer) / last, .colour = red ? RISK_RED : RISK_AMBER});
    }
    return marks;
}

// Finds the measurement to draw and the part of the track it covers. In layers view it fills the
// track; in model view it is placed by height, and only while it still belongs to the scene as it
// stands.
std::optional<Shown> measurement_shown(const Context& context) {
    const auto& slicing = context.machine.slicing;
    const auto& p = context.machine.preview;
    const auto raster = preview::panel_of(slicing);
    if (!raster) return std::nullopt;
    const core_analysis::stack::Measured* measured = p.measured(*raster, preview::measure_settings(slicing));
    if (measured == nullptr) return std::nullopt;
    if (context.layers) return Shown{.measured = measured, .from = 0.0F, .to = 1.0F};
    const preview::LiveStack* live = p.source ? p.source->live() : nullptr;
    if (live == nullptr) return std::nullopt;
    // The live stack was made from an earlier state of the scene if the fingerprints differ; its
    // marks would then sit against the wrong shape.
    if (live->fingerprint != preview::stack_fingerprint(context.scene, preview::stack_request(slicing))) {
        return std::nullopt;
    }
    const auto span = models(context);
    const std::size_t n = p.source->layer_count;
    const auto& boundaries = live->windows.plan.boundaries;
    // boundaries[n] is the top of the last layer, so the plan must have more than n entries.
    if (!span || n == 0 || n >= boundaries.size()) return std::nullopt;
    const auto [lo, hi] = *span;
    return Shown{.measured = measured,
                 .from = clamp01((0.0F - lo) / (hi - lo)),
                 .to = clamp01((boundaries[n] - lo) / (hi - lo))};
}

std::optional<std::pair<float, float>> band_span(const Context& context,
                                                 const core_format::exposure::ExposureRange& band) {
    float lo = 0.0F;
    float hi = 0.0F;
    if (context.layers) {
        const auto& p = context.machine.preview;
        const preview::LiveStack* live = p.source ? p.source->live() : nullptr;
        const std::size_t n = p.source ? p.source->layer_count : 0;
        if (live == nullptr || n == 0 || n >= live->windows.plan.boundaries.size()) return std::nullopt;
        hi = live->windows.plan.boundaries[n];
        if (!(hi > 0.0F)) return std::nullopt;
    } else {
        const auto span = models(context);
        if (!span) return std::nullopt;
        std::tie(lo, hi) = *span;
    }
    const float from = clamp01((band.from_mm - lo) / (hi - lo));
    const float to = clamp01((band.to_mm - lo) / (hi - lo));
    // A band outside the range has both ends clamped to the same side and drops out. Over 0 to 20
    // mm, a band from 5 to 10 gives 0.25 to 0.5, while 25 to 30 gives 1 and 1 and is not drawn.
    if (!(from < to)) return std::nullopt;
    return std::pair{from, to};
}

}  // namespace quorvel_app::panels::section
