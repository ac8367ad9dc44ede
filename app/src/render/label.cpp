// The plate's front word, laid out from the toolkit font's glyph quads.

#include "quorvel_app/render/label.hpp"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <utility>

#include "quorvel_app/ui/fonts.hpp"
#include "quorvel_app/ui/kit.hpp"

namespace quorvel_app::render::label {

namespace {

// Empty until `prime` succeeds; after that `prime` returns this same word and does not lay it out
// again.
std::optional<Word> laid_out;

// The smallest height divided by: the single-precision machine epsilon.
constexpr float LEAST_HEIGHT = 1.1920929e-7F;

// The baked "plex-sans-medium" font nearest to the word's size, or null.
ImFont* medium_font(const ui::Kit& kit) {
    const ui::fonts::Table::Entry* best = nullptr;
    for (const auto& entry : kit.fonts().entries()) {
        if (entry.family != ui::fonts::Family::medium() || entry.font == nullptr) continue;
        // The strict comparison keeps the earlier entry when two sizes are equally near.
        if (best == nullptr || std::fabs(entry.size - SIZE) < std::fabs(best->size - SIZE)) best = &entry;
    }
    return best != nullptr ? best->font : nullptr;
}

}  // namespace

// A read-only reference to the same object, so readers see the word as soon as `prime` stores it.
const std::optional<Word>& LAID_OUT = laid_out;

Word lay_out(const ImFont* font, float size, std::shared_ptr<const callback::Atlas> atlas) {
    Word word;
    word.atlas = std::move(atlas);
    // The early return gives a word that holds the atlas but gets no corners. The negated test
    // also turns away a NaN font size, which would spoil `glyph_scale`.
    if (font == nullptr || !(font->FontSize > 0)) return word;
    const char* begin = TEXT.data();
    const char* end = begin + TEXT.size();
    // The rectangle the toolkit gives the text, from the origin.
    const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0F, begin, end);
    const float centre_x = extent.x / 2.0F;
    const float centre_y = extent.y / 2.0F;
    // Scales the text box to a height of 1, centred on the origin. A box of 40 by 20 gives 0.05,
    // so it spans -1 to 1 across and -0.5 to 0.5 down. The lower bound prevents a division by
    // zero.
    const float scale = 1.0F / std::max(extent.y, LEAST_HEIGHT);
    // Glyph by glyph as the toolkit draws text: each glyph's quad at the pen, the pen
    // moving by its advance.
    const float glyph_scale = size / font->FontSize;
    float pen = 0.0F;
    for (const char c : TEXT) {
        // Going through unsigned char keeps bytes above 127 from turning negative and widening to
        // a wrong code. Each byte is looked up as a character of its own, so multi-byte UTF-8
        // would not be decoded.
        const ImFontGlyph* glyph = font->FindGlyph(static_cast<ImWchar>(static_cast<unsigned char>(c)));
        if (glyph == nullptr) continue;
        // A glyph with nothing to draw, such as a space, adds no quad but still moves the pen
        // below.
        if (glyph->Visible != 0U) {
            const float x0 = pen + glyph->X0 * glyph_scale;
            const float x1 = pen + glyph->X1 * glyph_scale;
            const float y0 = glyph->Y0 * glyph_scale;
            const float y1 = glyph->Y1 * glyph_scale;
            const auto corner = [&](float x, float y, float u, float v) {
                return Corner{.position = {(x - centre_x) * scale, (y - centre_y) * scale}, .uv = {u, v}};
            };
            const Corner top_left = corner(x0, y0, glyph->U0, glyph->V0);
            const Corner top_right = corner(x1, y0, glyph->U1, glyph->V0);
            const Corner bottom_right = corner(x1, y1, glyph->U1, glyph->V1);
            const Corner bottom_left = corner(x0, y1, glyph->U0, glyph->V1);
            // Two triangles share the diagonal from top left to bottom right, giving six corners
            // per visible glyph and needing no index list.
            word.corners.insert(word.corners.end(), {top_left, top_right, bottom_right, top_left, bottom_right, bottom_left});
        }
        pen += glyph->AdvanceX * glyph_scale;
    }
    return word;
}

// Returns null while the kit, the font or its built atlas is not there yet. Nothing is stored in
// that case, so a later call tries again.
const Word* prime() {
    if (laid_out) return &*laid_out;
    const ui::Kit* kit = ui::Kit::find();
    if (kit == nullptr) return nullptr;
    ImFont* font = medium_font(*kit);
    if (font == nullptr || font->ContainerAtlas == nullptr || !font->ContainerAtlas->IsBuilt()) return nullptr;
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    font->ContainerAtlas->GetTexDataAsRGBA32(&pixels, &width, &height);
    if (pixels == nullptr || width <= 0 || height <= 0) return nullptr;
    auto atlas = std::make_shared<callback::Atlas>();
    atlas->generation = ui::fonts::atlas_generation();
    atlas->width = width;
    atlas->height = height;
    // Widened before multiplying so that the product is not computed in int. At four bytes a
    // pixel, 1024 by 512 gives 2,097,152 bytes.
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    // The pixels belong to the toolkit's atlas, so the word takes its own copy, which stays valid
    // if the toolkit frees or rebuilds them.
    atlas->rgba.assign(pixels, pixels + bytes);
    laid_out = lay_out(font, SIZE, std::move(atlas));
    return &*laid_out;
}

}  // namespace quorvel_app::render::label
