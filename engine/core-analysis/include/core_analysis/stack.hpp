#pragma once
// The running measures of a layer stack: islands that cure over nothing, parts left
// hanging when islands are taken out, weak necks, hard peels, suction cups and thin
// sections, plus per-layer area and pull, the resin volume, the hardest pull and the
// widest step.
//
// The writing road pushes every cured layer strictly in layer order on one thread
// and erases from the written layer whatever `push` returns. `push` is the serial
// step of the pipeline: its work is linear in the layer's spans and pieces and it
// reuses its buffers from layer to layer.

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core_analysis/contact.hpp"
#include "core_analysis/cups.hpp"
#include "core_analysis/layer.hpp"

namespace core_analysis::stack {

// Numbered 0 to 5 in this order.
enum class Kind : std::uint8_t { Island, Hanging, Neck, Peel, SuctionCup, Thin };

// "Unsupported island", "Part left hanging", "Weak neck", "Hard peel", "Suction cup",
// "Thin section".
[[nodiscard]] std::string_view title(Kind kind);

// One print risk. Values the kind does not carry stay 0.
struct Risk {
    Kind kind = Kind::Island;
    std::uint64_t layer = 0;
    float x_mm = 0;
    float y_mm = 0;
    float area_mm2 = 0;     // Island, Hanging: the piece; Neck: the neck section; SuctionCup: the widest section
    float volume_mm3 = 0;   // SuctionCup
    float stress_mpa = 0;   // Neck
    float lever_mm = 0;     // Neck
    float pull = 0;         // Peel: the layer's total pull, newtons
    float diameter_mm = 0;  // Thin

    // How bad the risk is within its kind: infinite for islands and hanging parts,
    // the stress of a neck, the pull of a peel, the volume of a cup and
    // 1 / diameter of a thin section.
    [[nodiscard]] float severity() const;

    friend bool operator==(const Risk&, const Risk&) = default;
};

// A column of thin sections followed upwards.
struct ThinChain {
    float diameter_mm = 0;  // diameter of the section that started it
    std::uint64_t start_layer = 0;
    float x_mm = 0;  // centroid of the section that started it
    float y_mm = 0;
    float height_mm = 0;
    bool reported = false;

    friend bool operator==(const ThinChain&, const ThinChain&) = default;
};

// What `push` remembers of each piece of the previous layer.
struct Carried {
    bool removed = false;     // taken out of the written file
    std::uint32_t depth = 0;  // removed: 0 for an island, else the hanging passes it took
    bool grounded = false;    // stands, through grounded pieces, on the first layer
    bool island = false;      // had no contact with the layer below
    std::uint32_t part = 0;   // id of its part
    double section_x_mm = 0;  // centroid of the part's supporting section
    double section_y_mm = 0;
    double section_mm2 = 0;   // area of that section
    std::optional<ThinChain> chain;
    // The section's second moments about its centroid (mm⁴): the integrals of
    // (x − x̄)², (y − ȳ)² and (x − x̄)(y − ȳ) over it. Tips standing apart resist a
    // bending pull far better than their area gathered into one stem would.
    double section_xx_mm4 = 0;
    double section_yy_mm4 = 0;
    double section_xy_mm4 = 0;

    friend bool operator==(const Carried&, const Carried&) = default;
};

// A layer index with a value.
struct AtLayer {
    std::uint64_t layer = 0;
    float value = 0;

    friend bool operator==(const AtLayer&, const AtLayer&) = default;
};

// The stretches taken out of one layer.
struct Erased {
    std::uint64_t layer = 0;
    std::vector<layer::Stretch> stretches;

    friend bool operator==(const Erased&, const Erased&) = default;
};

// The last pushed layer as it was cured (removed pieces included; its holes carry
// the sealing state for the next layer) and what was decided for its pieces.
struct Previous {
    layer::Cured cured;
    std::vector<Carried> carried;

    friend bool operator==(const Previous&, const Previous&) = default;
};

// Buffers `push` reuses from layer to layer. They hold nothing between calls, so a
// copy starts empty and every two compare equal.
struct Scratch {
    contact::Finder finder;
    std::vector<Carried> carried;

    Scratch() = default;
    Scratch(const Scratch&) {}
    Scratch(Scratch&&) noexcept = default;
    Scratch& operator=(const Scratch&) { return *this; }
    Scratch& operator=(Scratch&&) noexcept = default;
    ~Scratch() = default;

    friend bool operator==(const Scratch&, const Scratch&) { return true; }
};

// The measures of one print. Create it with the three settings, e.g.
// `Measured{.from_layer = 10, .remove_islands = true, .hanging_passes = 2}`, push
// every layer once in order, then read it. Copies are deep. (Every member has an
// initialiser so that designated initialisers may leave the rest out.)
struct Measured {
    // Necks, peels, thin sections, the hardest pull and the widest step are judged
    // only from this layer index on; earlier layers are still measured.
    std::uint64_t from_layer = 0;
    // Take islands out of the written file.
    bool remove_islands = false;
    // How many layers of what hangs over a removed island are taken out as well.
    std::uint32_t hanging_passes = 0;

    std::vector<layer::LayerMeasure> layers{};  // one per pushed layer
    float thickness_mm = 0;                     // of the last pushed layer
    double volume_mm3 = 0;                      // sum of layer area × thickness
    std::optional<AtLayer> hardest_pull{};      // greatest total pull, newtons
    std::optional<AtLayer> widest_step{};       // greatest growth of area over the layer before, mm²
    std::vector<Risk> islands{};
    std::vector<Risk> hanging{};
    std::vector<Risk> thin{};
    std::vector<Risk> peels{};              // closed hard-peel episodes
    std::optional<Risk> peel{};             // the hardest layer of the episode still open
    std::map<std::uint32_t, Risk> necks{};  // the worst neck of each part
    std::vector<cups::Cup> cups{};
    std::optional<Previous> previous{};
    std::uint32_t next_part = 0;  // last part id given out
    std::uint64_t islands_removed = 0;
    std::vector<Erased> erased{};
    Scratch scratch{};

    // Measures the next layer (index = `layers.size()`) of the given thickness and
    // returns the stretches to erase from its runs before it is encoded (empty unless
    // islands or what hangs on them are taken out).
    std::vector<layer::Stretch> push(layer::Cured cured, float thickness_mm);

    // Every risk, sorted stably by layer: islands, hanging parts, necks by part id,
    // closed and open peels, cups that are risks, thin sections.
    [[nodiscard]] std::vector<Risk> risks() const;

    // The single worst risk: the lowest island or hanging part, else the worst neck,
    // else the hardest peel, else the largest cup, else the thinnest section.
    [[nodiscard]] std::optional<Risk> worst() const;

    friend bool operator==(const Measured&, const Measured&) = default;
};

// A peel episode is a run of layers whose total pull is at least this.
inline constexpr float HARD_PEEL_N = 30.0f;
// A neck whose stress reaches this is a risk.
inline constexpr double WEAK_NECK_MPA = 5.0;
// Sections thinner than this start or continue a thin chain ...
inline constexpr float THIN_DIAMETER_MM = 0.15f;
// ... which is a risk once it is this tall.
inline constexpr float THIN_HEIGHT_MM = 0.9999f;

}  // namespace core_analysis::stack
