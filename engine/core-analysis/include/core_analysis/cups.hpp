#pragma once
// Suction cups: pockets of uncured resin walled in by the part and sealed on the
// build-plate side, which every lift of the plate pulls on.
//
// `Holes::of` finds the dark regions that a layer's lit spans enclose (called by
// `layer::cure`); `track` follows them from layer to layer inside the stack
// measures, decides which are sealed from below and grows one `Cup` per pocket.
// Everything works on gaps between spans, never on pixels.

#include <cstdint>
#include <span>
#include <vector>

namespace core_analysis::layer {
struct Span;
}

namespace core_analysis::cups {

// One stretch of enclosed dark pixels of one row, between two lit spans.
struct Gap {
    std::uint32_t row = 0;
    std::uint32_t x_start = 0;  // end of the lit span on its left
    std::uint32_t x_end = 0;    // start of the lit span on its right
    std::uint32_t hole = 0;     // index into `Holes::holes`

    friend bool operator==(const Gap&, const Gap&) = default;
};

// One enclosed dark region of a layer. `Holes::of` leaves it unlinked and not open;
// `track` fills `linked`, `cup` and `open`.
struct Hole {
    std::uint32_t linked = 0;  // 1 once the hole is tied to a cup
    std::uint32_t cup = 0;     // index into the stack's cup list when linked
    std::uint64_t pixels = 0;
    double sum_x = 0;  // sum of (column + 0.5) over the pixels
    double sum_y = 0;  // sum of (row + 0.5) over the pixels
    bool open = false;  // reaches dark resin outside any hole through the layer below

    friend bool operator==(const Hole&, const Hole&) = default;
};

struct Holes {
    std::vector<Gap> gaps;    // row-major
    std::vector<Hole> holes;  // in order of their first gap

    // The enclosed dark regions of a layer from its spans (row-major, as `cure` writes
    // them) and its panel height. A dark stretch between two spans of a row belongs
    // to a hole unless it connects, through gaps above or below that overlap it, to a
    // gap that touches a row without lit pixels over its columns, a row outside the
    // panel, or a row whose lit extent does not cover it. Dark pixels before a row's
    // first span or after its last are never part of a hole.
    [[nodiscard]] static Holes of(std::span<const layer::Span> spans, std::uint32_t height);

    friend bool operator==(const Holes&, const Holes&) = default;
};

// One pocket followed through the stack.
struct Cup {
    std::uint64_t layer = 0;  // layer of the widest section so far
    float centroid_x_mm = 0;  // centroid of that section
    float centroid_y_mm = 0;
    float area_mm2 = 0;    // area of the widest section
    float volume_mm3 = 0;  // sum of section area × layer thickness

    friend bool operator==(const Cup&, const Cup&) = default;
};

// A cup with a widest section of at least 25 mm² holding at least 20 mm³ (0.02 ml)
// is a print risk.
inline constexpr float RISK_AREA_MM2 = 25.0f;
inline constexpr float RISK_VOLUME_MM3 = 20.0f;

[[nodiscard]] inline bool is_risk(const Cup& cup) {
    return cup.area_mm2 >= RISK_AREA_MM2 && cup.volume_mm3 >= RISK_VOLUME_MM3;
}

// The layer below as the cup tracking needs it: its spans as cured and its holes
// with the state the previous `track` call left in them.
struct Below {
    std::span<const layer::Span> spans;
    const Holes* holes = nullptr;
};

// Seals the holes of layer `layer` (with the given pitch and thickness) against the
// layer below and grows the cups; `below` is absent for the first layer, whose holes
// the build plate seals.
//
// A gap of this layer makes its hole open when part of it stands over dark resin
// outside any hole below, or over a hole below that is open. A hole that is not
// linked yet takes the cup of the first linked hole met below (gaps row-major, the
// gaps below in column order). Every hole that stays sealed adds its area × the
// thickness to its cup, starting a new cup when it has none, and moves the cup's
// widest section here when it is wider. Linear in the gaps and in the spans below.
void track(Holes& holes, const Below* below, double pitch_x_mm, double pitch_y_mm, float thickness_mm,
           std::uint64_t layer, std::vector<Cup>& cups);

}  // namespace core_analysis::cups
