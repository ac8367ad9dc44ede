#include "format_chitu/rle1.hpp"

#include <algorithm>

namespace format_chitu::rle1 {

using core_raster::runs::LayerRuns;
using core_raster::runs::Run;

namespace {

// Appends `length` pixels as pieces of at most 125.
void emit(std::vector<std::uint8_t>& out, bool lit, std::uint64_t length) {
    while (length > 0) {
        const auto piece = static_cast<std::uint8_t>(std::min<std::uint64_t>(length, MAX_PIECE));
        out.push_back(lit ? static_cast<std::uint8_t>(0x80 | piece) : piece);
        length -= piece;
    }
}

std::vector<std::uint8_t> encode_pass(const std::vector<Run>& runs, std::uint8_t threshold) {
    std::vector<std::uint8_t> out;
    bool lit = false;
    std::uint64_t pending = 0;  // merged runs may add up past 32 bits
    for (const Run& run : runs) {
        if (run.length == 0) continue;  // never splits a merge
        const bool on = run.grey >= threshold;
        if (pending > 0 && on != lit) {
            emit(out, lit, pending);
            pending = 0;
        }
        lit = on;
        pending += run.length;
    }
    emit(out, lit, pending);
    return out;
}

}  // namespace

EncodedPasses EncodedPasses::encode(const LayerRuns& layer) {
    EncodedPasses out{.passes = {}, .width = layer.width, .height = layer.height};
    out.passes.reserve(PASSES);
    for (std::uint32_t k = 0; k < PASSES; ++k) out.passes.push_back(encode_pass(layer.runs, threshold(k)));
    return out;
}

std::expected<std::vector<Run>, core_format::error::FormatError> decode_passes(
    std::span<const std::vector<std::uint8_t>> passes, std::uint32_t pixel_count) {
    // Each pass's lit stretches become two edges: +1 where one starts, -1 where it
    // ends. Sweeping the edges in pixel order gives every pixel's count of lit passes
    // without a per-pixel buffer, so time and memory follow the passes' bytes and not
    // the panel that the header claims.
    struct Edge {
        std::uint32_t at = 0;
        int step = 0;
    };
    std::vector<Edge> edges;
    for (const auto& pass : passes) {
        std::uint32_t position = 0;
        std::uint32_t lit_from = 0;
        bool lit = false;
        for (std::size_t i = 0; i < pass.size(); ++i) {
            const std::uint8_t b = pass[i];
            const std::uint32_t length = b & 0x7FU;
            if (length > pixel_count - position) {
                return std::unexpected(core_format::error::FormatError::MalformedRun{i});
            }
            if (length == 0) continue;  // lights nothing and ends no stretch
            const bool on = (b & 0x80U) != 0;
            if (on && !lit) {
                lit_from = position;
                lit = true;
            } else if (!on && lit) {
                edges.push_back({lit_from, 1});
                edges.push_back({position, -1});
                lit = false;
            }
            position += length;
        }
        if (lit) {
            edges.push_back({lit_from, 1});
            edges.push_back({position, -1});
        }
    }
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.at < b.at; });

    // Counts stop at 8: more passes than the codec carries cannot pass 255.
    const auto grey_of = [](int count) {
        const std::uint32_t c = std::min(static_cast<std::uint32_t>(count), PASSES);
        return static_cast<std::uint8_t>(c == 0 ? 0 : 32 * c - 1);
    };
    core_raster::runs::RunBuilder runs(pixel_count);
    std::uint32_t position = 0;
    int count = 0;  // lit stretches over the pixels from `position`
    for (std::size_t k = 0; k < edges.size();) {
        const std::uint32_t at = edges[k].at;
        runs.push(at - position, grey_of(count));
        position = at;
        for (; k < edges.size() && edges[k].at == at; ++k) count += edges[k].step;
    }
    runs.push(pixel_count - position, grey_of(count));
    return runs.take();
}

}  // namespace format_chitu::rle1
