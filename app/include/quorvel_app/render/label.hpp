#pragma once
// The word laid along the plate's front edge: "Front" in "plex-sans-medium" at 48
// points, laid out once per run from the toolkit font's glyph quads and kept with a
// copy of the font atlas it was laid out on.
//
// The layout is two triangles a glyph, corners in order (top left, top right, bottom
// right) and (top left, bottom right, bottom left). Positions are the toolkit's (x to
// the right, y downward) taken from the middle of the text's rectangle and divided by
// the rectangle's height (at least 1.1920929e-7), so the word is one unit high whatever
// the size it was baked at; atlas coordinates are the glyphs' own (0 to 1 over the
// atlas). Plate painting places the corners on the plate.
//
// UI thread only. The toolkit's fonts must be built (the kit's set-up) before the word
// can be laid out.

#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "quorvel_app/render/callback.hpp"

struct ImFont;

namespace quorvel_app::render::label {

inline constexpr std::string_view TEXT = "Front";
inline constexpr float SIZE = 48.0F;

struct Corner {
    std::array<float, 2> position{};
    std::array<float, 2> uv{};
};

struct Word {
    // Three corners a triangle.
    std::vector<Corner> corners;
    // The font atlas as it was right after the layout, with the font code's atlas
    // counter (`ui::fonts::atlas_generation`) of that moment.
    std::shared_ptr<const callback::Atlas> atlas;
};

// The word once laid out: empty until `prime` first succeeds, then the same word for
// the rest of the run.
extern const std::optional<Word>& LAID_OUT;

// Lays the word out on first use and answers it; later calls answer the same word.
// Null, laying out nothing, while there is no kit with built fonts or its table has no
// "plex-sans-medium" font (a later call tries again).
const Word* prime();

// The layout itself: "Front" in `font` at `size` points, with `atlas` as the atlas of
// the word; no corners for a null font. For `prime` and tests.
[[nodiscard]] Word lay_out(const ImFont* font, float size, std::shared_ptr<const callback::Atlas> atlas);

}  // namespace quorvel_app::render::label
