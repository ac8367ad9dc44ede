#include "bins.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace core_slicer::bins {

namespace {

constexpr std::uint32_t MAX_BINS = 1024;
// Triangles per work item of the binning passes. Fixed, so that the layout of the
// bins never depends on how the work was split.
constexpr std::size_t CHUNK = 16384;
constexpr std::uint32_t SKIPPED = std::numeric_limits<std::uint32_t>::max();

// The smaller and the larger of two heights, a NaN giving way to a number.
float lower(float a, float b) { return (b < a || a != a) ? b : a; }
float higher(float a, float b) { return (b > a || a != a) ? b : a; }

}  // namespace

// min(B - 1, floor((v - zmin) / step)), 0 for negative or NaN quotients. For a
// positive quotient, truncation is the floor, and comparing before or after the floor
// with a whole number gives the same answer.
std::uint32_t Bins::bin_of(float v) const {
    const float q = (v - zmin_) / step_;
    if (!(q > 0.0F)) return 0;
    const auto last = static_cast<float>(count_ - 1);
    if (q >= last) return count_ - 1;
    return static_cast<std::uint32_t>(q);
}

Bins Bins::build(const core_geometry::mesh::Mesh& mesh, std::span<const float> planes) {
    Bins bins;
    float zmin = std::numeric_limits<float>::infinity();
    float zmax = -std::numeric_limits<float>::infinity();
    bool any = false;
    for (float z : planes) {
        if (std::isnan(z)) continue;
        zmin = std::min(zmin, z);
        zmax = std::max(zmax, z);
        any = true;
    }
    if (!any) return bins;

    const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(planes.size(), MAX_BINS));
    bins.count_ = count;
    bins.zmin_ = zmin;
    bins.zmax_ = zmax;
    bins.step_ = std::max((zmax - zmin) / static_cast<float>(count), std::numeric_limits<float>::min());

    const auto& positions = mesh.positions;
    const auto& triangles = mesh.triangles;
    const std::size_t n = triangles.size();
    const std::size_t chunks = (n + CHUNK - 1) / CHUNK;

    // Pass 1: each triangle's bin span (first bin in the high half, last in the low
    // half) and per chunk the number of entries of every bin.
    // Written for every triangle in pass 1, so left uninitialised here.
    const auto span = std::make_unique_for_overwrite<std::uint32_t[]>(n);
    std::vector<std::size_t> per_chunk(chunks * count, 0);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t c = r.begin(); c != r.end(); ++c) {
            std::size_t* counts = per_chunk.data() + c * count;
            const std::size_t end = std::min(n, (c + 1) * CHUNK);
            for (std::size_t t = c * CHUNK; t < end; ++t) {
                const auto& tri = triangles[t];
                span[t] = SKIPPED;
                if (tri[0] >= positions.size() || tri[1] >= positions.size() || tri[2] >= positions.size()) continue;
                const float z0 = positions[tri[0]].z;
                const float z1 = positions[tri[1]].z;
                const float z2 = positions[tri[2]].z;
                const float lo = lower(lower(z0, z1), z2);
                const float hi = higher(higher(z0, z1), z2);
                if (lo > zmax || lo >= hi || zmin > hi) continue;
                const std::uint32_t first = bins.bin_of(lo);
                const std::uint32_t last = bins.bin_of(hi);
                span[t] = (first << 16U) | last;
                for (std::uint32_t b = first; b <= last; ++b) ++counts[b];
            }
        }
    });

    // Offsets of the bins, and where each chunk writes inside every bin: chunks in
    // order, so every bin lists its triangles in ascending order.
    bins.offsets_.assign(count + 1, 0);
    std::size_t total = 0;
    for (std::uint32_t b = 0; b < count; ++b) {
        bins.offsets_[b] = total;
        for (std::size_t c = 0; c < chunks; ++c) {
            std::size_t& slot = per_chunk[c * count + b];
            const std::size_t k = slot;
            slot = total;
            total += k;
        }
    }
    bins.offsets_[count] = total;
    bins.triangles_.resize(total);

    // Pass 2: fill.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t c = r.begin(); c != r.end(); ++c) {
            std::size_t* cursor = per_chunk.data() + c * count;
            const std::size_t end = std::min(n, (c + 1) * CHUNK);
            for (std::size_t t = c * CHUNK; t < end; ++t) {
                const std::uint32_t s = span[t];
                if (s == SKIPPED) continue;
                for (std::uint32_t b = s >> 16U; b <= (s & 0xFFFFU); ++b) {
                    bins.triangles_[cursor[b]++] = static_cast<std::uint32_t>(t);
                }
            }
        }
    });
    return bins;
}

std::span<const std::uint32_t> Bins::of_plane(float z) const {
    if (count_ == 0 || !(z >= zmin_ && z <= zmax_)) return {};
    const std::uint32_t b = bin_of(z);
    return std::span<const std::uint32_t>(triangles_).subspan(offsets_[b], offsets_[b + 1] - offsets_[b]);
}

}  // namespace core_slicer::bins
