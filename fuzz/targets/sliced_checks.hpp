#pragma once
// What the layer-decoder, sliced-file and pipeline targets check besides "no crash":
// an opened file states a panel within the readers' cap, its first and last layers
// decode or fail with an error that prints, one past the last is `NoSuchLayer`, and
// a decoded layer comes back over the file's panel and expands to a mask.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "core_base/stream.hpp"
#include "core_format/error.hpp"
#include "core_format/reader.hpp"
#include "core_raster/runs.hpp"

namespace sliced_checks {

using core_format::error::FormatError;
using core_raster::runs::LayerRuns;
using core_raster::runs::Run;

// The most pixels a reader lets a panel have.
inline constexpr std::uint64_t PANEL_LIMIT = std::uint64_t{1} << 28;
// Layers up to this many pixels are also expanded to a mask (larger ones would only
// slow the run down).
inline constexpr std::uint64_t MASK_LIMIT = std::uint64_t{1} << 20;

// Stops the run with a message when a property does not hold.
inline void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

// An error must print in both forms.
inline void touch(const core_base::error::Error& e) {
    check(!e.message().empty(), "an error has a message");
    check(!e.debug().empty(), "an error has a debug form");
}

// The runs with zero lengths dropped and equal neighbours merged, in 64 bits: what a
// decoder's output means, whatever the record boundaries.
struct Span64 {
    std::uint64_t length = 0;
    std::uint8_t grey = 0;
    friend bool operator==(const Span64&, const Span64&) = default;
};
inline std::vector<Span64> merged(std::span<const Run> runs) {
    std::vector<Span64> out;
    for (const Run& r : runs) {
        if (r.length == 0) continue;
        if (!out.empty() && out.back().grey == r.grey) {
            out.back().length += r.length;
        } else {
            out.push_back({r.length, r.grey});
        }
    }
    return out;
}

inline std::uint64_t total(std::span<const Run> runs) {
    std::uint64_t n = 0;
    for (const Run& r : runs) n += r.length;
    return n;
}

// A small layer expands to a mask of its panel's size.
inline void expand(const LayerRuns& layer) {
    const std::uint64_t pixels = std::uint64_t{layer.width} * layer.height;
    if (pixels > MASK_LIMIT) return;
    const auto mask = layer.to_mask();
    check(mask.pixels.size() == pixels, "a mask has one byte per panel pixel");
}

// Reads layer `index` of an opened file.
inline void read_layer(core_format::reader::OpenFile& f, std::uint32_t index) {
    const auto& file = f.file();
    auto layer = f.layer(index);
    if (!layer) {
        touch(layer.error());
        return;
    }
    check(layer->width == file.width_px && layer->height == file.height_px, "a layer comes over the file's panel");
    expand(*layer);
}

// The checks of an opened file: its panel, its first and last layers and the one
// past the last.
inline void read_ends(core_format::reader::OpenFile& f) {
    const auto& file = f.file();
    check(std::uint64_t{file.width_px} * file.height_px <= PANEL_LIMIT, "an opened panel is within 2^28 pixels");
    const std::uint32_t n = file.layer_count();
    check(n == file.layers.size(), "the layer count is the index's size");
    if (n > 0) read_layer(f, 0);
    if (n > 1) read_layer(f, n - 1);
    auto past = f.layer(n);
    check(!past && past.error().is<FormatError::NoSuchLayer>(), "the layer past the last is NoSuchLayer");
}

// Opens the bytes with `open` (a callable taking the stream) and reads the ends of
// what it opened.
template <class Open>
void open_and_read(std::span<const std::uint8_t> bytes, Open open) {
    auto opened = open(std::make_unique<core_base::stream::MemoryReader>(bytes));
    if (!opened) {
        touch(opened.error());
        return;
    }
    read_ends(*opened);
}

}  // namespace sliced_checks
