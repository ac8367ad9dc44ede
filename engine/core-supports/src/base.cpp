#include "core_supports/base.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "core_supports/clear.hpp"

namespace core_supports::base {

namespace {

using core_geometry::math::Vec3;
using printer_profiles::support::SupportProfile;

// Braces a pair gets at most: a rise that nothing validates must not make the work
// unbounded.
constexpr std::uint32_t MAX_PER_PAIR = 256;
// Nearest tall neighbours each trunk is tied to.
constexpr std::size_t MAX_NEIGHBOURS = 4;
// A rise at or below this braces nothing.
constexpr float LEAST_RISE = 0.0001F;

std::int32_t total_order_key(float f) {
    const auto bits = std::bit_cast<std::int32_t>(f);
    return bits < 0 ? bits ^ std::numeric_limits<std::int32_t>::max() : bits;
}

bool total_less(float a, float b) { return total_order_key(a) < total_order_key(b); }

bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// A trunk that may be braced: from its root straight to its landing's base.
struct Trunk {
    std::uint32_t tree = 0;
    Vec3 root;
    Vec3 base;
    float foot = 0.0F;  // where the trunk meets its pad, the raft or the model
    bool on_model = false;
    const SupportProfile* profile = nullptr;
};

// The point of the trunk's axis at height z (root.z > base.z).
Vec3 on_axis(const Trunk& t, float z) {
    const float f = (t.root.z - z) / (t.root.z - t.base.z);
    return {t.root.x + (t.base.x - t.root.x) * f, t.root.y + (t.base.y - t.root.y) * f, z};
}

float horizontal(const Trunk& a, const Trunk& b) {
    const float dx = b.root.x - a.root.x;
    const float dy = b.root.y - a.root.y;
    return std::sqrt(dx * dx + dy * dy);
}

// The tall trunks that stand on no other support, in tree order.
std::vector<Trunk> tall_trunks(std::span<const tree::SupportTree> trees,
                               std::span<const SupportProfile> profiles) {
    std::vector<Trunk> out;
    for (std::size_t i = 0; i < trees.size(); ++i) {
        const tree::SupportTree& tree = trees[i];
        if (tree.landing.on_support || !tree::well_formed(tree)) continue;
        const SupportProfile& profile = column::profile_of(profiles, tree.group);
        const printer_profiles::support::Bracing& bracing = profile.bracing;
        if (!bracing.enabled || !(bracing.rise_mm > LEAST_RISE)) continue;
        const Vec3 root = tree.nodes[tree.root].position;
        const Vec3 base = tree.landing.base;
        if (!finite(root) || !finite(base)) continue;
        const bool on_model = tree.landing.on_model;
        const float lowest = on_model ? base.z - column::sink_of(profile) : base.z;
        if (!(root.z - lowest >= bracing.rise_mm + bracing.start_height_mm)) continue;
        if (!(root.z > base.z)) continue;  // an axis must run down to its base
        const float foot = on_model ? base.z : base.z + column::floor_of(profile);
        out.push_back({static_cast<std::uint32_t>(i), root, base, foot, on_model, &profile});
    }
    return out;
}

// The pairs to tie, as indices into `trunks` (first < second), sorted.
std::vector<std::pair<std::size_t, std::size_t>> pairs_of(const std::vector<Trunk>& trunks) {
    // Trunks sorted by root x, so that each looks only at those within its reach in x.
    std::vector<std::size_t> by_x(trunks.size());
    for (std::size_t i = 0; i < by_x.size(); ++i) by_x[i] = i;
    std::stable_sort(by_x.begin(), by_x.end(),
                     [&](std::size_t a, std::size_t b) { return total_less(trunks[a].root.x, trunks[b].root.x); });

    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    std::vector<std::pair<float, std::size_t>> near;
    for (std::size_t i = 0; i < trunks.size(); ++i) {
        const Trunk& t = trunks[i];
        const float reach = t.profile->bracing.max_spacing_mm;
        if (!(reach >= 0.0F)) continue;
        const auto from = std::partition_point(by_x.begin(), by_x.end(), [&](std::size_t k) {
            return trunks[k].root.x < t.root.x - reach;
        });
        near.clear();
        for (auto it = from; it != by_x.end() && trunks[*it].root.x <= t.root.x + reach; ++it) {
            const std::size_t j = *it;
            if (j == i) continue;
            const Trunk& o = trunks[j];
            if (t.on_model && o.on_model) continue;  // one of the two stands on the plate or the raft
            const float d = horizontal(t, o);
            if (!(d <= std::min(reach, o.profile->bracing.max_spacing_mm))) continue;
            near.emplace_back(d, j);
        }
        std::sort(near.begin(), near.end(), [](const auto& a, const auto& b) {
            if (total_order_key(a.first) != total_order_key(b.first)) return total_less(a.first, b.first);
            return a.second < b.second;
        });
        if (near.size() > MAX_NEIGHBOURS) near.resize(MAX_NEIGHBOURS);
        for (const auto& [d, j] : near) pairs.emplace_back(std::min(i, j), std::max(i, j));
    }
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    return pairs;
}

}  // namespace

std::vector<Brace> braces(std::span<const tree::SupportTree> trees, const column::PlacedModel& model,
                          std::span<const SupportProfile> profiles) {
    std::vector<Brace> out;
    if (profiles.empty()) return out;
    const std::vector<Trunk> trunks = tall_trunks(trees, profiles);
    const bool has_model = model.mesh != nullptr && model.bvh != nullptr;

    for (const auto& [i, j] : pairs_of(trunks)) {
        const Trunk& first = trunks[i];
        const Trunk& second = trunks[j];
        // The earlier tree's profile draws the pair's braces.
        const SupportProfile& profile = *first.profile;
        const float rise = profile.bracing.rise_mm;
        const float radius = profile.bracing.diameter_mm / 2.0F;
        const float probe = radius + profile.clearance_mm;
        const float start = std::max(first.foot, second.foot) + profile.bracing.start_height_mm;
        const float top = std::min(first.root.z, second.root.z);
        const std::uint16_t group = trees[first.tree].group;
        for (std::uint32_t k = 0; k < MAX_PER_PAIR; ++k) {
            const float low = start + static_cast<float>(k) * rise;
            const float high = start + static_cast<float>(k + 1) * rise;
            if (!(high <= top)) break;
            // The zigzag leaves the earlier trunk first and alternates.
            const Trunk& lower = k % 2 == 0 ? first : second;
            const Trunk& upper = k % 2 == 0 ? second : first;
            const Vec3 a = on_axis(lower, low);
            const Vec3 b = on_axis(upper, high);
            if (has_model && !clear::clear(model, a, b, probe, probe)) continue;
            out.push_back({a, b, radius, group});
        }
    }
    return out;
}

}  // namespace core_supports::base
