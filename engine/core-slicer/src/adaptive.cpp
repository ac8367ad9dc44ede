#include "core_slicer/adaptive.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>
#include <utility>

#include "core_base/number.hpp"
#include "core_geometry/math.hpp"

namespace core_slicer::adaptive {

using core_base::number::saturate;
using core_geometry::math::Vec3;

namespace {

// Triangles per task of the lean fold.
constexpr std::size_t GRAIN = 2048;
// A triangle whose normal is within about 2.56 degrees of vertical is a flat face.
constexpr float FLAT_LEAN = 0.999F;
// Flat heights closer than this count as one; a flat face this close above a boundary
// is already behind it.
constexpr float FLAT_MERGE_MM = 1e-4F;
// Slack of the thickness test, so that a thickness equal to the limit up to rounding fits.
constexpr float THICKNESS_SLACK_MM = 1e-4F;

// The slot of height offset `v` (already divided by the slot height), clamped to the list.
std::size_t slot_of(float v, std::size_t slots) {
    const float f = std::floor(v);
    if (!(f > 0.0F)) return 0;
    if (f >= static_cast<float>(slots - 1)) return slots - 1;
    return static_cast<std::size_t>(f);
}

bool names_positions(const Mesh& mesh, const core_geometry::mesh::Triangle& t) {
    const std::size_t n = mesh.positions.size();
    return t[0] < n && t[1] < n && t[2] < n;
}

// |n_z| / |n| of the triangle's normal n = (p1 - p0) x (p2 - p0), or nothing for a
// zero-area or NaN triangle.
std::optional<float> lean_of(const Vec3& p0, const Vec3& p1, const Vec3& p2) {
    const Vec3 n = core_geometry::math::cross(p1 - p0, p2 - p0);
    const float inv = 1.0F / std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    if (!(std::isfinite(inv) && inv > 0.0F)) return std::nullopt;
    return std::fabs(n.z * inv);
}

// One task's share of the lean fold: its own lean list, made on first use.
struct LeanFold {
    const Mesh* mesh;
    float bottom;
    float min_height_mm;
    std::size_t slots;
    std::vector<float> lean;

    LeanFold(const Mesh& m, float b, float h, std::size_t s) : mesh(&m), bottom(b), min_height_mm(h), slots(s) {}
    LeanFold(LeanFold& other, tbb::split /*unused*/)
        : mesh(other.mesh), bottom(other.bottom), min_height_mm(other.min_height_mm), slots(other.slots) {}

    void operator()(const tbb::blocked_range<std::size_t>& range) {
        if (lean.empty()) lean.assign(slots, 0.0F);
        for (std::size_t i = range.begin(); i != range.end(); ++i) {
            const auto& t = mesh->triangles[i];
            if (!names_positions(*mesh, t)) continue;
            const Vec3& p0 = mesh->positions[t[0]];
            const Vec3& p1 = mesh->positions[t[1]];
            const Vec3& p2 = mesh->positions[t[2]];
            const auto l = lean_of(p0, p1, p2);
            if (!l || *l >= FLAT_LEAN) continue;
            const float zlo = std::min({p0.z, p1.z, p2.z});
            const float zhi = std::max({p0.z, p1.z, p2.z});
            const std::size_t lo = slot_of((zlo - bottom) / min_height_mm, slots);
            const std::size_t hi = slot_of((zhi - bottom) / min_height_mm, slots);
            for (std::size_t s = lo; s <= hi; ++s) lean[s] = std::max(lean[s], *l);
        }
    }

    // Slot-wise maximum: exact and order-free, so the merged list does not depend on
    // how the triangles were split.
    void join(LeanFold& rhs) {
        if (rhs.lean.empty()) return;
        if (lean.empty()) {
            lean = std::move(rhs.lean);
            return;
        }
        for (std::size_t s = 0; s < slots; ++s) lean[s] = std::max(lean[s], rhs.lean[s]);
    }
};

// The lowest and highest z over all positions, NaN ignored; (+inf, -inf) for none.
std::pair<float, float> z_range(const Mesh& mesh) {
    float lowest = std::numeric_limits<float>::infinity();
    float highest = -std::numeric_limits<float>::infinity();
    for (const Vec3& p : mesh.positions) {
        if (p.z < lowest) lowest = p.z;
        if (p.z > highest) highest = p.z;
    }
    return {lowest, highest};
}

// The first u in [from, to) whose thickness of u + 1 units exceeds `limit`, or `to`.
// The thickness only grows with u (a rounded product of a growing factor), so the
// search finds what stepping one unit at a time would.
std::uint64_t first_too_thick(std::uint64_t from, std::uint64_t to, float min_height_mm, float limit) {
    while (from < to) {
        const std::uint64_t mid = from + (to - from) / 2;
        if (static_cast<float>(mid + 1) * min_height_mm > limit) {
            to = mid;
        } else {
            from = mid + 1;
        }
    }
    return from;
}

}  // namespace

std::vector<float> steepest_lean(const Mesh& mesh, float bottom, float min_height_mm, std::size_t slots) {
    if (slots == 0) return {};
    LeanFold fold(mesh, bottom, min_height_mm, slots);
    tbb::parallel_reduce(tbb::blocked_range<std::size_t>(0, mesh.triangles.size(), GRAIN), fold);
    if (fold.lean.empty()) fold.lean.assign(slots, 0.0F);
    return std::move(fold.lean);
}

std::vector<float> flat_heights(const Mesh& mesh, float bottom, float top) {
    std::vector<float> heights;
    for (const auto& t : mesh.triangles) {
        if (!names_positions(mesh, t)) continue;
        const Vec3& p0 = mesh.positions[t[0]];
        const Vec3& p1 = mesh.positions[t[1]];
        const Vec3& p2 = mesh.positions[t[2]];
        const auto l = lean_of(p0, p1, p2);
        if (!l || *l < FLAT_LEAN) continue;
        const float centroid = (p0.z + p1.z + p2.z) / 3.0F;
        if (bottom < centroid && centroid < top) heights.push_back(centroid);
    }
    std::ranges::sort(heights, [](float a, float b) { return std::strong_order(a, b) < 0; });
    std::vector<float> kept;
    for (const float h : heights) {
        if (kept.empty() || h - kept.back() > FLAT_MERGE_MM) kept.push_back(h);
    }
    return kept;
}

std::expected<LayerPlan, SliceError> plan_under(const Mesh& mesh, const AdaptiveSettings& settings, float limit) {
    const float min_h = settings.min_height_mm;
    const float max_h = settings.max_height_mm;
    const float cusp = settings.cusp_mm;

    // A NaN thinnest layer would leave no unit to count layers in: refused with the
    // non-positive heights.
    if (!(min_h > 0.0F)) return std::unexpected(SliceError::non_positive_layer_height(min_h));
    if (min_h > max_h) return std::unexpected(SliceError::upside_down_range(min_h, max_h));
    if (cusp <= 0.0F) return std::unexpected(SliceError::non_positive_cusp(cusp));
    if (mesh.positions.empty() || mesh.triangles.empty()) return std::unexpected(SliceError::empty_mesh());

    const float highest = z_range(mesh).second;
    const float top = limit < highest ? limit : highest;
    if (top <= 0.0F) return std::unexpected(SliceError::under_the_plate(top));
    // From the plate, as a uniform stack: the empty layers under a model that floats
    // take the thickest layer allowed.
    const float bottom = 0.0F;
    if (bottom >= top) return LayerPlan{.boundaries = {}, .top = top};

    // The slot count bounds the lean list and the number of layers: checked before
    // anything is allocated for it.
    const float slot_count = std::ceil((top - bottom) / min_h);
    if (slot_count > static_cast<float>(error::MAX_LAYERS)) {
        return std::unexpected(SliceError::too_many_layers(min_h, saturate<std::uint64_t>(slot_count)));
    }
    const std::size_t slots = std::max<std::size_t>(saturate<std::uint64_t>(slot_count), 1);

    const std::vector<float> lean = steepest_lean(mesh, bottom, min_h, slots);
    const std::vector<float> flats = flat_heights(mesh, bottom, top);

    // next_limit[s]: the first slot at or after s that limits the thickness (a lean that
    // gives a number), `slots` when none does. Runs of slots that limit nothing are
    // crossed in one search instead of one unit at a time.
    std::vector<std::uint32_t> next_limit(slots + 1);
    next_limit[slots] = static_cast<std::uint32_t>(slots);
    for (std::size_t s = slots; s-- > 0;) {
        const bool limits = lean[s] > 0.0F && !std::isnan(cusp / lean[s]);
        next_limit[s] = limits ? static_cast<std::uint32_t>(s) : next_limit[s + 1];
    }

    const std::uint64_t units = std::max<std::uint64_t>(saturate<std::uint64_t>(std::floor(max_h / min_h)), 1);

    std::vector<float> boundaries{bottom};
    float z = bottom;
    float base = bottom;
    std::uint64_t r = 0;
    std::size_t j = 0;
    for (;;) {
        while (j < flats.size() && flats[j] <= z + FLAT_MERGE_MM) ++j;

        const float wf = std::floor((z - bottom) / min_h);
        const std::size_t w = wf > 0.0F ? (wf >= static_cast<float>(slots) ? slots : static_cast<std::size_t>(wf)) : 0;

        // Grow the layer one unit at a time while every slot it covers still allows
        // it: a surface of lean L tolerates a thickness of cusp / L.
        float thickest = max_h;
        std::uint64_t k = 0;
        std::uint64_t u = 0;
        while (u < units) {
            const bool in_slots = w < slots && u < slots - w;
            const std::size_t s = in_slots ? w + static_cast<std::size_t>(u) : slots;
            if (in_slots && next_limit[s] == s) {
                const float allowed = cusp / lean[s];
                if (allowed < thickest) thickest = allowed;
                if (static_cast<float>(u + 1) * min_h > thickest + THICKNESS_SLACK_MM) break;
                k = ++u;
            } else {
                const std::uint64_t end = in_slots ? std::min<std::uint64_t>(units, next_limit[s] - w) : units;
                const std::uint64_t first = first_too_thick(u, end, min_h, thickest + THICKNESS_SLACK_MM);
                k = first;
                if (first < end) break;
                u = end;
            }
        }
        k = std::max<std::uint64_t>(k, 1);

        // Land on a flat face ahead when it lies at least one unit above and inside
        // the layer; it becomes the height units are counted from.
        float next = 0.0F;
        bool landed = false;
        if (j < flats.size()) {
            const float d = flats[j] - z;
            if (min_h <= d && d < static_cast<float>(k) * min_h) {
                next = z + d;
                base = next;
                r = 0;
                landed = true;
            }
        }
        if (!landed) {
            r = r > std::numeric_limits<std::uint64_t>::max() - k ? std::numeric_limits<std::uint64_t>::max() : r + k;
            next = static_cast<float>(r) * min_h + base;
        }
        boundaries.push_back(next);
        z = next;
        if (!(z < top)) break;
    }

    if (boundaries.size() < 2) boundaries.clear();
    return LayerPlan{.boundaries = std::move(boundaries), .top = top};
}

core_base::record::Value to_json_value(const std::optional<AdaptiveSettings>& settings) {
    using core_base::record::Value;
    if (!settings) return Value::null();
    Value v = Value::make_table();
    v.set("cusp_mm", Value::of(settings->cusp_mm));
    v.set("min_height_mm", Value::of(settings->min_height_mm));
    v.set("max_height_mm", Value::of(settings->max_height_mm));
    return v;
}

std::string to_json(const std::optional<AdaptiveSettings>& settings, core_base::json::Layout layout) {
    core_base::json::Writer writer(layout);
    write_json(writer, settings);
    return writer.take();
}

void write_json(core_base::json::Writer& writer, const AdaptiveSettings& settings) {
    writer.begin_object();
    writer.key("cusp_mm").value(settings.cusp_mm);
    writer.key("min_height_mm").value(settings.min_height_mm);
    writer.key("max_height_mm").value(settings.max_height_mm);
    writer.end_object();
}

void write_json(core_base::json::Writer& writer, const std::optional<AdaptiveSettings>& settings) {
    if (settings) {
        write_json(writer, *settings);
    } else {
        writer.null();
    }
}

core_base::record::Result<std::optional<AdaptiveSettings>> from_json(std::string_view text) {
    return core_base::json::read<std::optional<AdaptiveSettings>>(text);
}

core_base::record::Result<std::optional<AdaptiveSettings>> from_json_value(const core_base::record::Value& value) {
    core_base::record::Ctx ctx(core_base::record::Syntax::Json);
    return core_base::record::Read<std::optional<AdaptiveSettings>>::read(value, ctx);
}

}  // namespace core_slicer::adaptive

namespace core_base::record {

Result<core_slicer::adaptive::AdaptiveSettings> Read<core_slicer::adaptive::AdaptiveSettings>::read(const Value& v,
                                                                                                     Ctx& ctx) {
    core_slicer::adaptive::AdaptiveSettings s;
    auto ok = Fields("AdaptiveSettings", Unknown::Skip)
                  .required("cusp_mm", s.cusp_mm)
                  .required("min_height_mm", s.min_height_mm)
                  .required("max_height_mm", s.max_height_mm)
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return s;
}

}  // namespace core_base::record
