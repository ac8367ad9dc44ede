// The Check tool's block contents: the verdict card and its fixes, the risk rows and
// their filter, the list, the peel readings and the "Checking" notes.

#include "quorvel_app/panels/inspector/check.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "core_analysis/pull.hpp"
#include "core_supports/model.hpp"
#include "quorvel_app/panels/inspector/looks.hpp"
#include "quorvel_app/panels/inspector/machine.hpp"
#include "quorvel_app/panels/printer_card/controls.hpp"
#include "quorvel_app/preview.hpp"
#include "quorvel_app/ui/fonts.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/memory.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/widgets/button.hpp"
#include "quorvel_app/ui/widgets/toggle.hpp"
#include "quorvel_app/text.hpp"

namespace quorvel_app::panels::inspector {

namespace layout = ui::widgets::layout;
namespace button = ui::widgets::button;
namespace toggle = ui::widgets::toggle;
using core_analysis::stack::Kind;
using core_analysis::stack::Measured;
using core_analysis::stack::Risk;
using ui::theme::Colour;

namespace check {

namespace {

// ---- Looks.

constexpr const char* NOTHING_GLYPH = "\uE184";
constexpr const char* WARNING_GLYPH = "\uE4E0";
constexpr const char* ERASER_GLYPH = "\uE21E";
constexpr const char* BACK_GLYPH = "\uE038";
constexpr const char* SUPPORT_GLYPH = "\uE67C";
constexpr const char* DROP_GLYPH = "\uE210";

constexpr Colour CARD{30, 35, 41, 255};
constexpr Colour RED_WASH{34, 13, 11, 36};
constexpr Colour AMBER_WASH{33, 25, 9, 36};
constexpr Colour TEXT{239, 235, 229, 255};
constexpr Colour SECONDARY{169, 167, 163, 255};
constexpr Colour HINT{138, 142, 148, 255};
constexpr Colour LIST_FILL{37, 42, 49, 255};
constexpr Colour ROW_FILL{30, 35, 41, 255};
constexpr Colour ROW_HOVER{39, 45, 52, 255};
constexpr Colour ROW_SHOWN{25, 12, 6, 26};
constexpr Colour ACCENT_LIGHT{255, 177, 132, 255};

constexpr float CARD_MARGIN_X = 10;
constexpr float CARD_MARGIN_Y = 8;
constexpr float CARD_ROUNDING = 8;
constexpr float CARD_GAP = 8;  // between the icon and the column
constexpr float VERDICT_ICON = 22;
constexpr float VERDICT_COLUMN_GAP = 3;
constexpr float REMOVED_ICON = 18;
constexpr float REMOVED_TITLE = 12.5F;
constexpr float REMOVED_COLUMN_GAP = 2;
constexpr float SMALL = 11;
constexpr float FIX_GAP = 4;

constexpr float LIST_ROUNDING = 6;
constexpr float ROW_HEIGHT = 30;
constexpr float ROW_SPACING = 1;
constexpr float DOT_RADIUS = 3.5F;
constexpr float DOT_LEFT = 14;
constexpr float TITLE_LEFT = 25;
constexpr float TITLE_SIZE = 12.5F;
constexpr float DETAIL_RIGHT = 12;
constexpr float DETAIL_SIZE = 11;

// The smallest width a thin section's strength divides by: 2^-23.
constexpr float THIN_FLOOR = 1.1920929e-7F;

// Sets the order in which issues() offers the categories. Counts and rows are looked up through
// slot(), by enum value, so reordering this array changes only the order on screen.
constexpr std::array<Filter, CATEGORY_COUNT> CATEGORIES = {Filter::Islands, Filter::Levers, Filter::Peel,
                                                           Filter::Cups, Filter::Thin};

// Turns a category into its index in Facts::present and Facts::rows_by_category. Filter::All has
// no slot, so callers must rule it out first, as choice() and shown_rows() do; category_of() never
// returns it.
std::size_t slot(Filter category) { return static_cast<std::size_t>(category) - 1; }

// Held to at least 1, so a squeezed panel never gives a card a zero or negative width.
float width_left() { return std::max(ImGui::GetContentRegionAvail().x, 1.0F); }

// What one risk gives its row.
struct Share {
    // Added up over the risks merged into one row, in mm2: the area of islands, hanging parts and
    // cups.
    float total = 0;
    // Ranks the risks within a row. The details shown are those of the risk with the highest
    // strength, so its unit differs by kind and it compares only within one category.
    float strength = 0;
    // The lever in mm for a neck, zero for the other kinds.
    float detail_a = 0;
    // The diameter in mm for a thin section, zero for the other kinds.
    float detail_b = 0;
};

// Maps a risk onto fields that rows() can merge without knowing its kind: total is summed,
// strength is compared, and the details follow the strongest. Fields a kind doesn't set stay zero.
Share share_of(const Risk& r) {
    switch (r.kind) {
        case Kind::Island:
        case Kind::Hanging: return {.total = r.area_mm2};
        case Kind::Neck: return {.strength = r.stress_mpa, .detail_a = r.lever_mm};
        case Kind::Peel: return {.strength = r.pull};
        case Kind::SuctionCup: return {.total = r.area_mm2, .strength = r.volume_mm3};
        // The reciprocal makes the thinnest section the strongest: 0.5 mm gives 2 and 0.25 mm
        // gives 4, so a merged row keeps 0.25. The floor keeps a zero diameter from dividing by
        // zero; it gives 8388608 instead.
        case Kind::Thin: return {.strength = 1.0F / std::max(r.diameter_mm, THIN_FLOOR), .detail_b = r.diameter_mm};
    }
    return {};
}

// ---- Telling one measurement from another without sorting it: a new measurement
// comes with other settings, counts or readings; the ends of each list catch the rest
// that a hand-made one might change.

std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

// A cheap fingerprint of a measurement, compared member by member in facts(). The address alone
// wouldn't do, since a new measurement can land where an old one was, so settings, counts and
// sample readings are compared too.
struct Stamp {
    const Measured* address = nullptr;
    std::uint64_t from_layer = 0;
    bool remove_islands = false;
    std::uint32_t hanging_passes = 0;
    std::uint64_t removed = 0;
    std::uint64_t volume = 0;
    std::size_t layers = 0;
    // In the order islands, hanging, thin, peels, necks, cups, as stamp_of() fills it.
    std::array<std::size_t, 6> sizes{};
    // First and last risk of each list, in pairs: islands at 0 and 1, hanging at 2 and 3, thin at
    // 4 and 5, peels at 6 and 7, necks at 8 and 9. A pair stays empty when its list is.
    std::array<std::optional<Risk>, 10> ends{};
    std::array<std::optional<core_analysis::cups::Cup>, 2> cups{};
    std::optional<Risk> peel;
    // A layer with the bits of its reading. Compared as bits, a NaN equals itself, so such a
    // reading doesn't make the stamp look new on each frame.
    std::optional<std::pair<std::uint64_t, std::uint32_t>> hardest;
    std::optional<std::pair<std::uint64_t, std::uint32_t>> widest;

    friend bool operator==(const Stamp&, const Stamp&) = default;
};

std::optional<std::pair<std::uint64_t, std::uint32_t>> at_layer(const std::optional<core_analysis::stack::AtLayer>& a) {
    if (!a) return std::nullopt;
    return std::pair{a->layer, bits(a->value)};
}

// Reads only sizes, ends and single values, so the cost doesn't grow with the number of risks. A
// field added to Measured that changes what facts_of() produces needs a place here too, or facts()
// may go on returning old facts.
Stamp stamp_of(const Measured& m) {
    Stamp s;
    s.address = &m;
    s.from_layer = m.from_layer;
    s.remove_islands = m.remove_islands;
    s.hanging_passes = m.hanging_passes;
    s.removed = m.islands_removed;
    s.volume = std::bit_cast<std::uint64_t>(m.volume_mm3);
    s.layers = m.layers.size();
    s.sizes = {m.islands.size(), m.hanging.size(), m.thin.size(), m.peels.size(), m.necks.size(), m.cups.size()};
    const std::vector<Risk>* lists[] = {&m.islands, &m.hanging, &m.thin, &m.peels};
    for (std::size_t i = 0; i < 4; ++i) {
        // front() and back() are undefined on an empty list, so its two ends stay unset.
        if (lists[i]->empty()) continue;
        s.ends[2 * i] = lists[i]->front();
        s.ends[2 * i + 1] = lists[i]->back();
    }
    // The necks are keyed entries rather than a plain list, so their risks are taken from the
    // second half of the first and last entry, outside the loop above.
    if (!m.necks.empty()) {
        s.ends[8] = m.necks.begin()->second;
        s.ends[9] = m.necks.rbegin()->second;
    }
    if (!m.cups.empty()) s.cups = {m.cups.front(), m.cups.back()};
    s.peel = m.peel;
    s.hardest = at_layer(m.hardest_pull);
    s.widest = at_layer(m.widest_step);
    return s;
}

// The one entry facts() keeps between frames. The stamp describes the measurement the facts were
// built from, so both must be replaced together; null facts mean nothing has been built yet.
struct Kept {
    Stamp stamp;
    std::shared_ptr<const Facts> facts;
};

// Hashed from the bare string, not through the window's ID stack, so the key is the same from
// whichever window or block asks. It is computed once, on first use.
ImGuiID kept_id() {
    static const ImGuiID id = ImHashStr("check facts");
    return id;
}

// ---- Drawing helpers.

ImVec2 text_size(ImFont* font, float size, std::string_view text, float wrap = 0) {
    // A wrap of 0 means no wrapping to ImGui. The end pointer is passed because a string_view need
    // not end in a null character.
    return font->CalcTextSizeA(size, FLT_MAX, wrap, text.data(), text.data() + text.size());
}

void draw_text(ImDrawList* list, ImFont* font, float size, ImVec2 at, Colour colour, std::string_view text,
               float wrap = 0) {
    list->AddText(font, size, at, ui::paint::to_imgui(colour), text.data(), text.data() + text.size(), wrap);
}

// Publishes text that was drawn straight to the draw list, which ImGui doesn't track as an item,
// as a label in the access tree.
void record_label(std::string_view text, ImVec2 at, ImVec2 size) {
    ui::access::record(
        ui::access::Node{.role = ui::access::Role::Label, .label = std::string(text), .x = at.x, .y = at.y,
                         .width = size.x, .height = size.y});
}

// A card as wide as the block: `fill` behind margins of 10 and 8, corners of 8; the
// icon at `icon_size` in `icon_colour`, then a column of the title and the note, `gap`
// apart, the note wrapping to the width. The card's rectangle.
struct CardText {
    ImFont* font;
    float size;
    Colour colour;
    // A view, not a copy: the string behind it must live until card() returns. verdict() and
    // removed_block() therefore hold their formatted titles in locals.
    std::string_view text;
};

// Measures first, then reserves the room, then draws, because the height depends on how the text
// wraps. Nothing here senses the mouse; verdict() does that with the returned rectangle.
ImRect card(Colour fill, std::string_view icon, float icon_size, Colour icon_colour, const CardText& title,
            const CardText& note, float gap) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = width_left();
    ImFont* icon_font = button::proportional(icon_size);
    const ImVec2 icon_extent = text_size(icon_font, icon_size, icon);
    const float column_left = at.x + CARD_MARGIN_X + icon_extent.x + CARD_GAP;
    // With a block 300 wide and an icon 22 wide, the column starts at 10 + 22 + 8 = 40 and wraps
    // at 300 - 10 - 40 = 250. The floor of 1 matters because ImGui takes a wrap of 0 as no
    // wrapping.
    const float wrap = std::max(at.x + width - CARD_MARGIN_X - column_left, 1.0F);
    const ImVec2 title_extent = text_size(title.font, title.size, title.text, wrap);
    const ImVec2 note_extent = text_size(note.font, note.size, note.text, wrap);
    const float column = title_extent.y + gap + note_extent.y;
    // The taller of the two sides sets the height. An icon 22 high beside a title of 18, a gap of
    // 3 and a note of 26 gives 47, and 63 with both margins.
    const float inner = std::max(icon_extent.y, column);
    const ImRect rect(at, ImVec2(at.x + width, at.y + inner + 2 * CARD_MARGIN_Y));
    // Reserved before the visibility test, so a card scrolled out of sight still takes its height
    // and the content below doesn't jump.
    ImGui::ItemSize(rect.GetSize());
    if (!ImGui::IsRectVisible(rect.Min, rect.Max)) return rect;

    button::fill(list, rect, fill, CARD_ROUNDING);
    const float top = at.y + CARD_MARGIN_Y;
    draw_text(list, icon_font, icon_size, ImVec2(at.x + CARD_MARGIN_X, top), icon_colour, icon);
    const ImVec2 title_at(column_left, top);
    draw_text(list, title.font, title.size, title_at, title.colour, title.text, wrap);
    const ImVec2 note_at(column_left, top + title_extent.y + gap);
    draw_text(list, note.font, note.size, note_at, note.colour, note.text, wrap);
    record_label(title.text, title_at, title_extent);
    record_label(note.text, note_at, note_extent);
    return rect;
}

// Returns true on the frame of the press. The gap comes first, so each fix stands clear of what is
// above it and callers add no spacing of their own.
bool fix(std::string_view icon, std::string_view label) {
    looks::gap(FIX_GAP);
    return looks::secondary_button(icon, label, true);
}

}  // namespace

// ---- Words and tones.

bool is_island(Kind kind) { return kind == Kind::Island || kind == Kind::Hanging; }

// Red for both island kinds and amber for the rest, matching the split verdict() uses for its
// card.
Colour tone_of(Kind kind) { return is_island(kind) ? RED : AMBER; }

std::string count_phrase(std::uint64_t n, std::string_view singular, std::string_view plural) {
    return text::counted(n, singular, plural);
}

// Layers count from 0 inside and from 1 on screen, so a risk on layer 0 reads "on layer 1".
std::string verdict_title(const Risk& risk) {
    return fmt::format("{} on layer {}", core_analysis::stack::title(risk.kind), risk.layer + 1);
}

std::string explanation(const Risk& r) {
    switch (r.kind) {
        case Kind::Island:
            return fmt::format(
                "An island of {:.2f} mm2 cures over nothing: it sticks to the film and stays in the vat. Support it, "
                "or remove it.",
                r.area_mm2);
        case Kind::Hanging:
            return fmt::format(
                "An island under it was taken out, so {:.2f} mm2 here hangs over nothing and the rest of that part "
                "with it. Support it.",
                r.area_mm2);
        case Kind::Neck:
            return fmt::format(
                "The neck under it, {:.2f} mm2, takes about {:.0f} MPa from a pull {:.1f} mm off to one side. Support "
                "it nearer its middle.",
                r.area_mm2, r.stress_mpa, r.lever_mm);
        case Kind::Peel:
            return fmt::format("The film pulls on this layer with about {:.0f} N. Tilt the model, hollow it, or lift "
                               "slower.",
                               r.pull);
        case Kind::SuctionCup:
            // The volume comes in mm3 and is shown in ml, 1000 mm3 to the millilitre: 2500 mm3
            // reads "2.50 ml".
            return fmt::format(
                "A hole of {:.0f} mm2 holding {:.2f} ml is sealed from below, so each lift pulls on it. A drain hole "
                "lets the air in.",
                r.area_mm2, r.volume_mm3 / 1000.0F);
        case Kind::Thin:
            return fmt::format(
                "A section {:.2f} mm across stands over a millimetre tall. It may not form; thicken it if it matters.",
                r.diameter_mm);
    }
    return {};
}

// ---- Categories and rows.

std::string_view label(Filter filter) {
    switch (filter) {
        case Filter::All: return "All";
        case Filter::Islands: return "Islands";
        case Filter::Levers: return "Levers";
        case Filter::Peel: return "Peel";
        case Filter::Cups: return "Cups";
        case Filter::Thin: return "Thin";
    }
    return "";
}

// Both island kinds share one category, so the filter lists them together; rows() still keeps them
// in separate rows through its hanging flag.
Filter category_of(Kind kind) {
    switch (kind) {
        case Kind::Island:
        case Kind::Hanging: return Filter::Islands;
        case Kind::Neck: return Filter::Levers;
        case Kind::Peel: return Filter::Peel;
        case Kind::SuctionCup: return Filter::Cups;
        case Kind::Thin: return Filter::Thin;
    }
    return Filter::Islands;
}

// Merges neighbouring risks of the same layer, category and hanging flag into one row, keeping the
// order given. Only the last row is looked at, so like risks must already stand next to each
// other; the same layer met again later starts a new row.
std::vector<Row> rows(std::span<const Risk> risks) {
    std::vector<Row> out;
    for (const Risk& risk : risks) {
        const Share s = share_of(risk);
        const Filter category = category_of(risk.kind);
        const bool hanging = risk.kind == Kind::Hanging;
        if (!out.empty()) {
            Row& row = out.back();
            if (row.layer == risk.layer && row.category == category && row.hanging == hanging) {
                ++row.count;
                row.total += s.total;
                // Two necks on a layer, 12 MPa with a 1.5 mm lever and then 30 MPa with 0.8 mm,
                // end as a count of 2, strongest 30 and detail_a 0.8. The comparison is strict, so
                // on a tie the first risk's details stay.
                if (s.strength > row.strongest) {
                    row.strongest = s.strength;
                    row.detail_a = s.detail_a;
                    row.detail_b = s.detail_b;
                }
                continue;
            }
        }
        out.push_back(Row{.layer = risk.layer,
                          .count = 1,
                          .tone = tone_of(risk.kind),
                          .total = s.total,
                          .strongest = s.strength,
                          .detail_a = s.detail_a,
                          .detail_b = s.detail_b,
                          .category = category,
                          .hanging = hanging});
    }
    return out;
}

std::string row_title(const Row& row) { return fmt::format("Layer {}", row.layer + 1); }

// Words a row by its category, with the plural form and the merged figures once it stands for more
// than one risk. Hanging is tested before the switch because those rows also carry Filter::Islands
// and would otherwise read as plain islands.
std::string row_detail(const Row& row) {
    const bool many = row.count > 1;
    if (row.hanging) return fmt::format("hangs over nothing \u00B7 {:.2f} mm2", row.total);
    switch (row.category) {
        case Filter::All:
        case Filter::Islands:
            if (many) return fmt::format("{} islands \u00B7 {:.2f} mm2", row.count, row.total);
            return fmt::format("island \u00B7 {:.2f} mm2", row.total);
        case Filter::Levers:
            if (many) return fmt::format("{} levers \u00B7 {:.0f} MPa", row.count, row.strongest);
            return fmt::format("lever \u00B7 {:.1f} mm \u00B7 {:.0f} MPa", row.detail_a, row.strongest);
        case Filter::Peel: return fmt::format("peel \u00B7 {:.0f} N", row.strongest);
        case Filter::Cups:
            if (many) return fmt::format("{} suction cups \u00B7 {:.1f} mm2", row.count, row.total);
            return fmt::format("suction cup \u00B7 {:.0f} mm2", row.total);
        case Filter::Thin:
            // detail_b belongs to the strongest risk, which share_of() makes the thinnest, so the
            // figure is the smallest diameter on the layer.
            if (many) return fmt::format("{} thin \u00B7 {:.2f} mm", row.count, row.detail_b);
            return fmt::format("thin \u00B7 {:.2f} mm", row.detail_b);
    }
    return {};
}

std::string summary(std::size_t risks, std::size_t layers) {
    return fmt::format("{} on {}", count_phrase(risks, "issue", "issues"), count_phrase(layers, "layer", "layers"));
}

// Does all the counting and grouping in one go, so that drawing a frame only reads the result.
// Risks are counted one by one, while rows stand for merged ones, so the two numbers can differ.
Facts facts_of(const Measured& measured) {
    Facts f;
    f.risks = measured.risks();
    f.worst = measured.worst();
    f.removed = measured.islands_removed;
    f.rows = rows(f.risks);
    // Copies of the same rows split by category, in the same order, so that shown_rows() can hand
    // out a span for a filter without building a list.
    for (const Row& row : f.rows) f.rows_by_category[slot(row.category)].push_back(row);
    for (const Risk& r : f.risks) {
        ++f.present[slot(category_of(r.kind))];
        // Includes the hanging ones, which are also counted on their own just below. Five plain
        // islands and two hanging make islands 7 and hanging 2.
        if (is_island(r.kind)) ++f.islands;
        if (r.kind == Kind::Hanging) ++f.hanging;
        if (r.kind == Kind::SuctionCup) ++f.cups;
    }
    // The rows follow the layers upwards, so each new layer starts a row.
    for (std::size_t i = 0; i < f.rows.size(); ++i) {
        // Rows on layers 3, 3 and 7 count as 2 layers: the second row shares its layer with the
        // one before it.
        if (i == 0 || f.rows[i].layer != f.rows[i - 1].layer) ++f.layers;
    }
    f.summary = summary(f.risks.size(), f.layers);
    return f;
}

// Returns the kept facts while the stamp matches and rebuilds them when it doesn't. The caller
// shares ownership, so facts held through a frame stay valid even if the kept entry is replaced
// meanwhile.
std::shared_ptr<const Facts> facts(const Measured& measured) {
    // With no Kit the kept entry isn't used, so the facts are built afresh on each call.
    if (ui::Kit::find() == nullptr) return std::make_shared<const Facts>(facts_of(measured));
    Kept& kept = ui::memory::get_or<Kept>(kept_id());
    Stamp stamp = stamp_of(measured);
    // The null test covers the first call, when the entry has just been made and holds no facts.
    if (!kept.facts || !(kept.stamp == stamp)) {
        kept.facts = std::make_shared<const Facts>(facts_of(measured));
        kept.stamp = std::move(stamp);
    }
    return kept.facts;
}

// Falls back to All when nothing is stored or the stored category has no risks left. The stored
// value isn't touched, so the user's filter comes back if such risks reappear.
Filter choice(const Facts& facts, std::optional<Filter> stored) {
    if (!stored || *stored == Filter::All) return Filter::All;
    return facts.present[slot(*stored)] > 0 ? *stored : Filter::All;
}

// The span points into facts, so it is valid only as long as the caller keeps them alive.
std::span<const Row> shown_rows(const Facts& facts, Filter choice) {
    if (choice == Filter::All) return facts.rows;
    return facts.rows_by_category[slot(choice)];
}

// ---- The verdict.

bool verdict(const std::optional<Risk>& worst) {
    ImFont* heading = ui::fonts::get(ui::theme::TextStyle::Heading);
    const float heading_size = heading != nullptr ? heading->FontSize : 15;
    ImFont* small = button::proportional(SMALL);
    if (!worst) {
        (void)card(CARD, NOTHING_GLYPH, VERDICT_ICON, GREY, CardText{heading, heading_size, TEXT, NOTHING_TITLE},
                   CardText{small, SMALL, SECONDARY, NOTHING_TEXT}, VERDICT_COLUMN_GAP);
        return false;
    }
    const bool red = is_island(worst->kind);
    const std::string title = verdict_title(*worst);
    const std::string text = explanation(*worst);
    const ImRect rect = card(red ? RED_WASH : AMBER_WASH, WARNING_GLYPH, VERDICT_ICON, red ? RED : AMBER,
                             CardText{heading, heading_size, TEXT, title}, CardText{small, SMALL, SECONDARY, text},
                             VERDICT_COLUMN_GAP);
    // The whole card senses clicks; its name is its title.
    const ImGuiID id = ImGui::GetID("verdict card");
    // Sensed after drawing, because the rectangle is known only once card() has laid out the
    // wrapped text.
    const std::optional<button::Response> r = button::sense_at(id, rect, true);
    if (!r) return false;
    if (r->hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ui::focus::ring(id, rect, CARD_ROUNDING);
    button::record(*r, ui::access::Role::Button, title);
    return r->clicked;
}

// The count comes from the measurement, so zero means that it took no islands out.
std::string removed_title(std::uint64_t count) {
    if (count == 0) return "No islands to take out";
    return fmt::format("{} taken out of the file", count_phrase(count, "island", "islands"));
}

void removed_block(std::uint64_t count) {
    const std::string title = removed_title(count);
    (void)card(CARD, ERASER_GLYPH, REMOVED_ICON, SECONDARY,
               CardText{button::proportional(REMOVED_TITLE), REMOVED_TITLE, TEXT, title},
               CardText{button::proportional(SMALL), SMALL, HINT,
                        "Erased from the file; anything left hanging is listed below."},
               REMOVED_COLUMN_GAP);
}

// Moves the preview to a layer, limited to the last one: layer 200 in a stack of 120 becomes 119.
// Without a source, or with an empty one, it goes to layer 0.
void show_layer(preview::Preview& preview, std::uint64_t layer) {
    std::uint64_t last = 0;
    if (preview.source && preview.source->layer_count > 0) last = preview.source->layer_count - 1;
    preview.shown = static_cast<std::size_t>(std::min(layer, last));
    // Playback is stopped so that the preview stays on the chosen layer.
    preview.playing = false;
}

void ui(Window& window, const Facts& facts) {
    slicing::Slicing& slicing = window.machine.slicing;
    // verdict() returns true only when there is a worst risk; the second test keeps the
    // dereference visibly guarded.
    if (verdict(facts.worst) && facts.worst) show_layer(window.machine.preview, facts.worst->layer);

    // The presses change the settings at once; a new measurement shows what they did.
    if (slicing.remove_islands) {
        looks::gap(FIX_GAP);
        removed_block(facts.removed);
        if (slicing.hanging_passes > 0) {
            layout::hint(fmt::format("And {} more of what stood on them.",
                                     count_phrase(slicing.hanging_passes, "layer", "layers")));
        }
        if (facts.hanging > 0) {
            if (fix(ERASER_GLYPH, fmt::format("Remove the next {}", count_phrase(facts.hanging, "island", "islands")))) {
                // Raises only the number of passes in the settings; facts still describes the last
                // measurement for the rest of this frame.
                ++slicing.hanging_passes;
            }
            layout::describe("Takes one layer more off each part left hanging, the one it starts on, and checks again.");
        }
        if (fix(BACK_GLYPH, "Put the islands back")) {
            slicing.remove_islands = false;
            // Cleared together with the switch, so that a later removal starts with the islands
            // alone and not with the passes of the earlier one.
            slicing.hanging_passes = 0;
        }
    } else if (facts.islands > 0) {
        if (fix(ERASER_GLYPH, fmt::format("Remove {}", count_phrase(facts.islands, "island", "islands")))) {
            slicing.remove_islands = true;
        }
        layout::describe(
            "Erases them from the written file and checks again. Only the islands go; what stood on them stays, and "
            "is listed to be supported.");
    }
    // Offered whether or not removal is on, since parts left hanging count as islands too. The
    // count is tested first, so the button isn't even drawn when there are none.
    if (facts.islands > 0 && fix(SUPPORT_GLYPH, "Support every island")) support_every_island(window, facts.risks);
    if (facts.cups > 0 && fix(DROP_GLYPH, "Drill the suction cups")) {
        // Drills nothing itself: it switches to the Drain tool and opens the inspector so that its
        // panel is in view.
        window.tool = workspace::Tool::Drain;
        window.view.inspector_open = true;
    }
}

// Turns each island risk into a point in space, asks the support tool where supports can stand,
// then adds those to their objects under one shared group. It works in that order so that an empty
// result leaves the group list and the objects unchanged here.
void support_every_island(Window& window, std::span<const Risk> risks) {
    const slicing::Slicing& slicing = window.machine.slicing;
    const preview::Preview& preview = window.machine.preview;
    const preview::LiveStack* live = preview.source ? preview.source->live() : nullptr;
    const auto raster = preview::panel_of(slicing);
    if (!slicing.printer || live == nullptr || !raster) return;

    // The heights the live cut was cut at, one per layer. A risk's point lies on the
    // panel the stack was measured on, whose origin is the plate's; only a mirrored
    // axis (none on the measuring panel) runs the other way across the display.
    const std::vector<float>& heights = live->windows.middles;
    // Pitch times pixels gives the panel's size in mm: 0.05 mm by 1920 px is 96 mm. On a mirrored
    // axis a point at 10 mm then lands at 86 mm.
    const float display_width = raster->pitch_x_mm * static_cast<float>(raster->width_px);
    const float display_height = raster->pitch_y_mm * static_cast<float>(raster->height_px);
    std::vector<core_geometry::math::Vec3> points;
    for (const Risk& r : risks) {
        // Layer 0 has no layer below it to hang over. The upper bound protects the lookup in
        // heights, in case a risk's layer lies beyond the live stack.
        if (!is_island(r.kind) || r.layer == 0 || r.layer >= heights.size()) continue;
        const float x = raster->mirror_x ? display_width - r.x_mm : r.x_mm;
        const float y = raster->mirror_y ? display_height - r.y_mm : r.y_mm;
        points.push_back({x, y, heights[r.layer]});
    }
    float step = 0;
    // The largest distance between neighbouring layers, as heights may be unevenly spaced: 0.025,
    // 0.075 and 0.15 give 0.075. With fewer than two heights it stays 0, and then the loop above
    // has let no point through either.
    for (std::size_t i = 1; i < heights.size(); ++i) step = std::max(step, heights[i] - heights[i - 1]);

    supports::SupportTool& tool = window.tools.supports;
    scene::Scene& scene = window.doc.scene;
    const std::vector<supports::IslandSupport> found = tool.support_islands(points, step, scene);
    if (found.empty()) {
        window.machine.status = status::Status::Message{"No island had an underside to stand a support on"};
        return;
    }

    // Looked up by name, so pressing again adds to the same group instead of making another. It is
    // turned into an index at once, because the push_back below may move the groups and invalidate
    // the iterator.
    const auto named = std::ranges::find(tool.groups, supports::ISLANDS_GROUP, &supports::SupportGroup::name);
    std::size_t group = static_cast<std::size_t>(named - tool.groups.begin());
    if (named == tool.groups.end()) {
        // Group numbers are 16-bit: no room for one more group.
        if (tool.groups.size() > std::numeric_limits<std::uint16_t>::max()) return;
        // Stores the tool's current profile in the active group before the list grows. The new
        // group starts from the same profile, and the active group stays the one it was.
        if (tool.active < tool.groups.size()) tool.groups[tool.active].profile = tool.profile;
        tool.groups.push_back(supports::SupportGroup{.name = std::string(supports::ISLANDS_GROUP),
                                                     .profile = tool.profile,
                                                     .hidden = false});
        group = tool.groups.size() - 1;
    }
    std::size_t stood = 0;
    // A support names its object by id. One whose object isn't found in the scene is skipped and
    // left out of the number reported.
    for (const supports::IslandSupport& s : found) {
        scene::SceneObject* o = scene.find(s.id);
        if (o == nullptr) continue;
        // The cast is lossless for a new group: the size check above keeps its index at 65535 or
        // below.
        core_supports::model::add(o->supports, s.point, o->transform, static_cast<std::uint16_t>(group));
        ++stood;
    }
    window.machine.status = status::Status::Message{
        stood == 1 ? fmt::format("Stood 1 support in {}", supports::ISLANDS_GROUP)
                   : fmt::format("Stood {} supports in {}", stood, supports::ISLANDS_GROUP)};
}

// ---- Issues.

void issues(Window& window, const Facts& facts) {
    const ImGuiID stored_id = ImGui::GetID("category");
    const Filter* stored = ui::memory::get<Filter>(stored_id);
    // Worked out on each frame, because the stored filter may name a category the current
    // measurement no longer has.
    Filter chosen = choice(facts, stored != nullptr ? std::optional<Filter>(*stored) : std::nullopt);

    std::size_t present = 0;
    for (const std::size_t n : facts.present) present += n > 0 ? 1 : 0;
    // With a single category a filter would have nothing to separate, so the control is left out
    // and all rows are shown.
    if (present >= 2) {
        // Owns the labels that options only views. It is a fixed array, so the strings don't move
        // while options fills, and it must outlive the show() call.
        std::array<std::string, CATEGORY_COUNT> texts;
        std::vector<std::pair<std::string_view, Filter>> options;
        options.reserve(CATEGORY_COUNT + 1);
        options.emplace_back(label(Filter::All), Filter::All);
        for (const Filter c : CATEGORIES) {
            const std::size_t n = facts.present[slot(c)];
            if (n == 0) continue;
            texts[slot(c)] = fmt::format("{} {}", label(c), n);
            options.emplace_back(texts[slot(c)], c);
        }
        const toggle::Segmented<Filter> control{.width = looks::available(), .options = options};
        // Stored only when the user changes it, so a fallback to All made by choice() never
        // overwrites the user's own filter. The rows are picked after this, so a change shows in
        // the same frame.
        if (control.show(chosen)) ui::memory::put<Filter>(stored_id, chosen);
    } else {
        chosen = Filter::All;
    }

    const std::span<const Row> shown = shown_rows(facts, chosen);
    const std::optional<std::uint64_t> clicked = listing(shown, window.machine.preview.shown);
    if (shown.size() > MOST_ROWS) layout::hint(fmt::format("and {} more layers", shown.size() - MOST_ROWS));
    if (clicked) show_layer(window.machine.preview, *clicked);
}

// Draws at most MOST_ROWS rows and returns the zero-based layer of a clicked one, leaving it to
// the caller to move the preview. Each row on the shown layer is highlighted, which can be several
// when a layer has risks of different categories.
std::optional<std::uint64_t> listing(std::span<const Row> rows, std::size_t shown) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return std::nullopt;
    const std::size_t count = std::min(rows.size(), MOST_ROWS);
    // Also keeps count - 1 below from wrapping round on an empty list.
    if (count == 0) return std::nullopt;
    ImDrawList* list = window->DrawList;
    const float width = looks::available();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Three rows take 3 * 30 + 2 * 1 = 92. The backing drawn at this height shows through as thin
    // lines between the rows, so it must agree with the item spacing pushed below.
    const float height = static_cast<float>(count) * ROW_HEIGHT + static_cast<float>(count - 1) * ROW_SPACING;
    const ImRect frame(at, ImVec2(at.x + width, at.y + height));
    if (ImGui::IsRectVisible(frame.Min, frame.Max)) button::fill(list, frame, LIST_FILL, LIST_ROUNDING);

    ImFont* detail_font = button::proportional(DETAIL_SIZE);
    std::optional<std::uint64_t> clicked;
    ImGui::PushID("issue rows");
    // Sets the vertical gap ImGui puts between items to the one used in the height above; the
    // horizontal spacing is kept.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, ROW_SPACING));
    ImGui::BeginGroup();
    for (std::size_t i = 0; i < count; ++i) {
        const Row& row = rows[i];
        const ImGuiID id = window->GetID(static_cast<int>(i));
        // Rows out of sight take their room and nothing else.
        const std::optional<button::Response> r = button::allocate(id, ImVec2(width, ROW_HEIGHT), true);
        if (!r) continue;
        const bool on_shown = row.layer == shown;
        const Colour fill = on_shown ? ROW_SHOWN : r->hovered ? ROW_HOVER : ROW_FILL;
        // Starts from the explicit None flag because ImGui reads an absence of corner flags as
        // rounding all of them. A lone row is both first and last, so it gets all four corners.
        ImDrawFlags corners = ImDrawFlags_RoundCornersNone;
        if (i == 0) corners |= ImDrawFlags_RoundCornersTop;
        if (i + 1 == count) corners |= ImDrawFlags_RoundCornersBottom;
        button::fill(list, r->rect, fill, corners == ImDrawFlags_RoundCornersNone ? 0 : LIST_ROUNDING, corners);
        const float cy = r->rect.GetCenter().y;
        list->AddCircleFilled(ImVec2(r->rect.Min.x + DOT_LEFT, cy), DOT_RADIUS, ui::paint::to_imgui(row.tone));
        const std::string title = row_title(row);
        const std::string detail = row_detail(row);
        button::text_left_centre(list, r->rect.Min.x + TITLE_LEFT, cy, title, TITLE_SIZE,
                                 on_shown ? ACCENT_LIGHT : TEXT);
        // Measured so that the detail can be set flush right: its left edge is the row's right
        // edge less the margin and this width.
        const float detail_width = ui::paint::text_width(detail, detail_font, DETAIL_SIZE);
        button::text_left_centre(list, r->rect.Max.x - DETAIL_RIGHT - detail_width, cy, detail, DETAIL_SIZE,
                                 SECONDARY);
        if (r->hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        ui::focus::ring(id, r->rect, 0);
        button::record(*r, ui::access::Role::Button, fmt::format("{}, {}", title, detail), on_shown);
        if (r->clicked) clicked = row.layer;
    }
    ImGui::EndGroup();
    ImGui::PopStyleVar();
    ImGui::PopID();
    return clicked;
}

// ---- Peel.

std::array<layout::Reading, 4> peel(const Measured& measured) {
    std::array<layout::Reading, 4> rows{{
        {"Hardest pull", "measuring"},
        {"Pulls like a disc of", "measuring"},
        {"Widest step", "measuring"},
        {"Grows by", "measuring"},
    }};
    if (const auto& pull = measured.hardest_pull) {
        rows[0].value = fmt::format("layer {}", pull->layer + 1);
        rows[1].value =
            fmt::format("{:.1f} mm", core_analysis::pull::equivalent_disc_mm(static_cast<double>(pull->value)));
    }
    if (const auto& step = measured.widest_step) {
        rows[2].value = fmt::format("layer {}", step->layer + 1);
        rows[3].value = fmt::format("{:.0f} mm2", step->value);
    }
    return rows;
}

void pull(const state::Machine& machine) {
    // Asks for the measurement again instead of using the one check_body() started from, since a
    // press in the blocks above may have changed what the machine keeps.
    const Measured* measured = check_measurement(machine);
    if (measured == nullptr) return;
    const auto rows = peel(*measured);
    layout::readings(rows);
}

// ---- Checking.

void waiting(bool reading) {
    if (reading) {
        printer_card::controls::spinner(READING_NOTE);
        return;
    }
    layout::hint(IDLE_NOTE);
}

}  // namespace check

}  // namespace quorvel_app::panels::inspector
