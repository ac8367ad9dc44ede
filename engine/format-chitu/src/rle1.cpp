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
    std::vector<std::uint8_t> lit(pixel_count, 0);
    for (const auto& pass : passes) {
        std::uint32_t position = 0;
        for (std::size_t i = 0; i < pass.size(); ++i) {
            const std::uint8_t b = pass[i];
            const std::uint32_t length = b & 0x7FU;
            if (length > pixel_count - position) {
                return std::unexpected(core_format::error::FormatError::MalformedRun{i});
            }
            if ((b & 0x80U) != 0) {
                const auto from = lit.begin() + position;
                std::for_each(from, from + length, [](std::uint8_t& c) { c = c < PASSES ? c + 1 : c; });
            }
            position += length;
        }
    }

    std::vector<Run> runs;
    for (const std::uint8_t count : lit) {
        // Counts stop at 8: more passes than the codec carries cannot pass 255.
        const std::uint32_t c = count;
        const auto grey = static_cast<std::uint8_t>(c == 0 ? 0 : 32 * c - 1);
        if (!runs.empty() && runs.back().grey == grey) {
            ++runs.back().length;
        } else {
            runs.push_back(Run{1, grey});
        }
    }
    return runs;
}

}  // namespace format_chitu::rle1
