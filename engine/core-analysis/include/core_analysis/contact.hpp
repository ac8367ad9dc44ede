#pragma once
// Contacts between a cured layer and the one below it: which pieces rest on which,
// over how many pixels and where. A piece that rests on nothing is an island.

#include <cstdint>
#include <span>
#include <vector>

#include "core_analysis/layer.hpp"
#include "core_raster/runs.hpp"

namespace core_analysis::contact {

// Where one piece of a layer rests on one piece of the layer below.
struct Contact {
    std::uint64_t pixels = 0;  // pixel positions lit in both layers
    double sum_x = 0;          // sum of (column + 0.5) over them
    double sum_y = 0;          // sum of (row + 0.5) over them
    std::uint32_t piece = 0;   // piece of this layer
    std::uint32_t below = 0;   // piece of the layer below
    double sum_xx = 0;         // sum of (column + 0.5)² over them
    double sum_yy = 0;         // sum of (row + 0.5)²
    double sum_xy = 0;         // sum of (column + 0.5) × (row + 0.5)

    friend bool operator==(const Contact&, const Contact&) = default;
};

// Areas below this are never reported as islands: a few stray pixels.
inline constexpr float MIN_ISLAND_MM2 = 0.01f;

// Finds contacts with buffers that are kept from call to call, so that a caller
// measuring layer after layer does not allocate for every layer.
class Finder {
public:
    // The contacts of `spans` (row-major, as `cure` writes them) with the layer
    // below, sorted by (piece, below), one per pair. Valid until the next call.
    [[nodiscard]] std::span<const Contact> find(std::span<const layer::Span> spans, const layer::Cured& below);

private:
    std::vector<Contact> contacts_;
    std::vector<std::uint32_t> last_;  // per piece below: the contact opened last for it
};

// The contacts of a layer's spans with the cured layer below, sorted by (piece,
// below), one entry per pair.
[[nodiscard]] std::vector<Contact> contacts(std::span<const layer::Span> spans, const layer::Cured& below);

// One flag per piece of `cured`: true when no contact names it and its area is at
// least 0.01 mm².
[[nodiscard]] std::vector<bool> islands(const layer::Cured& cured, const layer::Cured& below);

// A layer of the same size as `runs` with every pixel of an island piece at 255 and
// every other pixel at 0; both layers are cured with the given pitch.
[[nodiscard]] core_raster::runs::LayerRuns island_runs(const core_raster::runs::LayerRuns& runs,
                                                       const core_raster::runs::LayerRuns& below,
                                                       float pitch_x_mm, float pitch_y_mm);

}  // namespace core_analysis::contact
