// The machine library: brands, models, search and the custom printer.

#include "quorvel_app/panels/settings/library.hpp"

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "quorvel_app/panels/settings.hpp"
#include "quorvel_app/panels/settings/frame.hpp"
#include "quorvel_app/panels/settings/machine_list.hpp"
#include "quorvel_app/text.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/fonts.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/theme.hpp"
#include "quorvel_app/ui/widgets/button.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"
#include "quorvel_app/ui/widgets/list.hpp"

namespace quorvel_app::panels::settings::machines::library {

namespace {

namespace button = ui::widgets::button;
using ui::theme::Colour;
using ui::theme::palette;

constexpr float TITLE_SIZE = 12;
constexpr float HEADER_GAP = 8;       // after "All brands"
constexpr float SEARCH_ABOVE = 8;
constexpr float SEARCH_BELOW = 10;
constexpr float SEARCH_TEXT_SIZE = 12.5F;
constexpr float SEARCH_MARGIN = 10;   // the search text's inset from the field's ends
constexpr float COLUMN_GAP = 8;       // between the grid's columns
constexpr float TILE_ICON_SIZE = 20;
constexpr float TILE_ICON_X = 20;     // the icon's centre from the tile's left
// The icon's 20 wide box is centred at 20 and so ends at 30, which leaves 12 before the texts.
constexpr float TILE_TEXT_X = 42;     // the texts' left from the tile's left
constexpr float TILE_NAME_SIZE = 12.5F;
constexpr float TILE_COUNT_SIZE = 11;
constexpr float CHEVRON_SIZE = 14;
constexpr float CHEVRON_X = 14;       // the chevron's centre from the tile's right
// The 14 wide chevron, centred 14 from the edge, reaches 21 inwards, so 7 remain between it and
// the name.
constexpr float CHEVRON_ROOM = 28;    // kept free of the name at the tile's right
constexpr float MODEL_GAP = 1;        // between model rows: the frame shows through
constexpr float MODEL_ROUNDING = 6;
constexpr Colour TILE_BORDER{57, 65, 75, 255};
constexpr Colour TILE_FILL{30, 35, 41, 255};
constexpr Colour TILE_HOVER{39, 45, 52, 255};

// The entries of the machine list's order as pointers.
std::vector<const PrinterEntry*> pointers(const Entries& entries) {
    std::vector<const PrinterEntry*> out;
    out.reserve(entries.size());
    // Addresses are kept, not copies, so the printer entries have to outlive the returned list.
    for (const PrinterEntry& entry : entries) out.push_back(&entry);
    return out;
}

// The vertical extent of one text row at `size` in the proportional family.
float line_height(ImFont* font, float size) { return (font->Ascent - font->Descent) * (size / font->FontSize); }

// Text painted straight into a draw list is not an ImGui item, so its place has to be recorded by
// hand.
void record_label(std::string_view label, const ImVec2& at, float width, float height) {
    ui::access::record(ui::access::Node{
        .role = ui::access::Role::Label, .label = std::string(label), .x = at.x, .y = at.y, .width = width,
        .height = height});
}

// One brand tile over `rect`; true when it was pressed.
bool tile(const BrandCount& brand, const ImRect& rect) {
    const std::string_view name = brand.manufacturer;
    // Manufacturers are unique in the list made by `brand_counts`, so the name is enough to tell
    // tiles apart within the pushed id scope.
    const ImGuiID id = ImGui::GetID(name.data(), name.data() + name.size());
    const auto sensed = button::sense_at(id, rect, true);
    // A tile that is not sensed is neither painted nor recorded, and counts as not pressed.
    if (!sensed) return false;
    ImDrawList* list = ImGui::GetWindowDrawList();
    button::fill(list, rect, sensed->hovered ? TILE_HOVER : TILE_FILL, TILE_ROUNDING);
    button::stroke_inside(list, rect, TILE_BORDER, TILE_ROUNDING);

    const float mid = rect.GetCenter().y;
    button::glyph_centred(list, ImVec2(rect.Min.x + TILE_ICON_X, mid), TILE_GLYPH, TILE_ICON_SIZE, palette.text_soft);

    const float text_x = rect.Min.x + TILE_TEXT_X;
    ImFont* name_font = button::proportional(TILE_NAME_SIZE);
    // The name gets what lies between the text edge and the chevron's room: a tile 200 wide leaves
    // 200 - 28 - 42 = 130.
    const std::string shown =
        ui::paint::ellipsize(name, rect.Max.x - CHEVRON_ROOM - text_x, name_font, TILE_NAME_SIZE);
    const float name_height = line_height(name_font, TILE_NAME_SIZE);
    // The name's bottom ends 1 above the middle and the count starts 2 below it, so the two lines
    // are 3 apart.
    const ImVec2 name_at(text_x, mid - 1 - name_height);
    ui::paint::text(list, name_at, palette.text, shown, name_font, TILE_NAME_SIZE);
    // The label carries the text as shown, possibly shortened; the button recorded at the end
    // carries the full name.
    record_label(shown, name_at, ui::paint::text_width(shown, name_font, TILE_NAME_SIZE), name_height);

    ImFont* count_font = button::proportional(TILE_COUNT_SIZE);
    const std::string count = count_text(brand.count);
    const ImVec2 count_at(text_x, mid + 2);
    ui::paint::text(list, count_at, palette.text_weak, count, count_font, TILE_COUNT_SIZE);
    record_label(count, count_at, ui::paint::text_width(count, count_font, TILE_COUNT_SIZE),
                 line_height(count_font, TILE_COUNT_SIZE));

    button::glyph_centred(list, ImVec2(rect.Max.x - CHEVRON_X, mid), CHEVRON_GLYPH, CHEVRON_SIZE, palette.text_weak);
    ui::focus::ring(id, rect, TILE_ROUNDING);
    if (sensed->hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    button::record(*sensed, ui::access::Role::Button, name);
    return sensed->clicked;
}

}  // namespace

// The search field over `search`: the available width, at least 32 high.
void search_field(std::string& search) {
    ImFont* font = button::proportional(SEARCH_TEXT_SIZE);
    // The font has to be pushed before the padding is worked out, since `GetFontSize` reads the
    // current font.
    ImGui::PushFont(font);
    // ImGui makes a field as high as its font plus twice the padding. For a height of 32 and a
    // font of 12.5 the padding is 9.75; a font taller than the field gets no padding and makes the
    // field grow.
    const float pad_y = std::max((SEARCH_HEIGHT - ImGui::GetFontSize()) * 0.5F, 0.0F);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(SEARCH_MARGIN, pad_y));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, button::ROUNDING);
    const ImVec4 sunken = ui::paint::to_imgui_vec4(palette.sunken);
    // All three states share one colour, so the field does not change its fill when hovered or
    // edited.
    ImGui::PushStyleColor(ImGuiCol_FrameBg, sunken);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, sunken);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, sunken);
    // ImGui draws the hint of an empty field in the disabled text colour.
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, ui::paint::to_imgui_vec4(palette.text_weak));
    ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x, 1.0F));
    (void)ImGui::InputTextWithHint("##library-search", SEARCH_HINT.data(), &search);
    // Reads the item submitted last, so nothing may come between the input and this call.
    button::Response r = button::last_item(false);
    // Focus is taken to mean that the field is being edited, replacing whatever `last_item`
    // reported.
    r.focused = ImGui::IsItemActive();
    // The counts have to match the pushes above: four colours, two variables and one font.
    ImGui::PopStyleColor(4);
    ImGui::PopStyleVar(2);
    ImGui::PopFont();
    button::record(r, ui::access::Role::TextField, SEARCH_HINT);
}

// ---- Rules.

std::string query_of(std::string_view search) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const auto first = search.find_first_not_of(blanks);
    // Blanks alone count as no search at all: `shop` then shows brands or the chosen brand's
    // models.
    if (first == std::string_view::npos) return {};
    const auto last = search.find_last_not_of(blanks);
    // For "  Foo X " the first kept index is 2 and the last 6, so 5 characters remain and the
    // result is "foo x"; blanks inside are kept.
    return quorvel_app::text::lower(search.substr(first, last - first + 1));
}

std::vector<const PrinterEntry*> matching(const Catalogue& catalogue, std::string_view query) {
    // The machine list's own filter: it trims and lower-cases again, which leaves a
    // query made by `query_of` as it is.
    return pointers(sorted(catalogue, query));
}

// The comparison is exact, case included. That suits a brand chosen from a tile, which is copied
// from the same manufacturer field. An unknown brand gives an empty list, and the order is that of
// `sorted`.
std::vector<const PrinterEntry*> of_brand(const Catalogue& catalogue, std::string_view brand) {
    std::vector<const PrinterEntry*> out;
    for (const PrinterEntry& entry : sorted(catalogue, {})) {
        if (entry.value.manufacturer == brand) out.push_back(&entry);
    }
    return out;
}

// Counts first, then sorts by name without regard to case. Grouping itself does regard case, so
// "Alpha" and "ALPHA" become two brands.
std::vector<BrandCount> brand_counts(const Catalogue& catalogue) {
    std::vector<BrandCount> counts;
    for (const PrinterEntry* entry : matching(catalogue, {})) {
        const std::string& manufacturer = entry->value.manufacturer;
        auto found = std::find_if(counts.begin(), counts.end(),
                                  [&](const BrandCount& c) { return c.manufacturer == manufacturer; });
        if (found != counts.end()) {
            ++found->count;
        } else {
            counts.push_back(BrandCount{manufacturer, 1});
        }
    }
    // The lower-cased name is made once per brand and kept beside it, rather than anew in every
    // comparison.
    std::vector<std::pair<std::string, BrandCount>> keyed;
    keyed.reserve(counts.size());
    // Both arguments are evaluated before the element is built, so the name is still intact when
    // it is lower-cased; `std::move` alone moves nothing.
    for (BrandCount& c : counts) keyed.emplace_back(quorvel_app::text::lower(c.manufacturer), std::move(c));
    // Stable, so brands that differ only in case keep the order in which they were first met.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    counts.clear();
    for (auto& [key, c] : keyed) counts.push_back(std::move(c));
    return counts;
}

// Zero takes the plural as well: "0 machines".
std::string count_text(std::size_t count) {
    return count == 1 ? std::string("1 machine") : fmt::format("{} machines", count);
}

// Search results mix brands and need the manufacturer in front; under a chosen brand it would only
// repeat the title.
std::string row_text(const PrinterEntry& entry, bool show_brands) {
    if (!show_brands) return entry.value.name;
    return fmt::format("{} {}", entry.value.manufacturer, entry.value.name);
}

// ---- Drawing.

void header(std::optional<std::string>& brand, std::optional<Picked>& pick) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0F);
    float x = at.x;
    if (brand) {
        if (button::inline_button(ALL_BRANDS_GLYPH, "All brands").clicked) brand.reset();
        // The button was drawn in this frame even if its click has just cleared `brand`, so its
        // width is still stepped over.
        x += button::label_width("All brands") + button::icon_slot(ALL_BRANDS_GLYPH) + 32 + HEADER_GAP;
    }
    // `brand` may have been cleared just now: the title follows in the same frame.
    const std::string title = brand ? *brand : std::string("Add a machine");
    ImFont* title_font = ui::fonts::get(ui::fonts::Family::semibold(), TITLE_SIZE);
    const float title_height = line_height(title_font, TITLE_SIZE);
    ImGui::SetCursorScreenPos(ImVec2(x, at.y + (button::HEIGHT - title_height) * 0.5F));
    quorvel_app::panels::settings::text(title, ui::fonts::Family::semibold(), TITLE_SIZE, palette.text_soft);

    const float custom_width = button::label_width("Custom printer") + button::icon_slot(CUSTOM_GLYPH) + 32;
    // Puts the button against the right edge: at 100 with 500 available and a 140 wide button, it
    // starts at 460. The lower bound stops it from sliding left of the title's start when room is
    // short.
    ImGui::SetCursorScreenPos(ImVec2(std::max(at.x + width - custom_width, x), at.y));
    if (button::inline_button(CUSTOM_GLYPH, "Custom printer").clicked) pick = Custom{};

    // The row's own height, whatever its items took.
    ImGui::SetCursorScreenPos(at);
    // Claims the row as one item from its corner, so that the title's offset and the buttons
    // cannot alter where the next part starts.
    ImGui::Dummy(ImVec2(width, button::HEIGHT));
}

void brands(std::span<const BrandCount> row, std::optional<std::string>& chosen) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0F);
    // The gaps lie only between columns, one fewer than there are tiles. With two per row, a width
    // of 408 gives (408 - 8) / 2 = 200 each.
    const float column = std::max((width - COLUMN_GAP * (TILES_PER_ROW - 1)) / TILES_PER_ROW, 0.0F);
    // Reserves the room for the whole row at once, because the tiles are placed by rectangle and
    // do not advance the layout themselves.
    ImGui::ItemSize(ImVec2(width, TILE_HEIGHT));
    ImGui::PushID("brand-tiles");
    // Tiles beyond a full row are ignored. A short last row keeps the same column width and leaves
    // its right side empty.
    for (std::size_t i = 0; i < row.size() && i < TILES_PER_ROW; ++i) {
        const float left = at.x + static_cast<float>(i) * (column + COLUMN_GAP);
        const ImRect rect(ImVec2(left, at.y), ImVec2(left + column, at.y + TILE_HEIGHT));
        // `chosen` is written only on a press, so one variable can be passed through all rows
        // without a later row wiping it.
        if (tile(row[i], rect)) chosen = row[i].manufacturer;
    }
    ImGui::PopID();
    ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + TILE_HEIGHT + ROW_GAP));
}

std::optional<Picked> models(std::span<const PrinterEntry* const> entries, bool show_brands) {
    std::optional<Picked> picked;
    // Returning here also keeps the height below from going negative, as no entries would count as
    // minus one gap.
    if (entries.empty()) return picked;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0F);
    const float count = static_cast<float>(entries.size());
    // Gaps lie only between rows: three entries take three row heights plus 2.
    const float height = count * ui::widgets::list::ROW_HEIGHT + (count - 1) * MODEL_GAP;
    // Painted before the rows so that it lies behind them; what remains visible between them looks
    // like divider lines.
    button::fill(ImGui::GetWindowDrawList(), ImRect(at, ImVec2(at.x + width, at.y + height)), palette.border,
                 MODEL_ROUNDING);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, MODEL_GAP));
    ImGui::PushID("models");
    std::string shown;
    for (const PrinterEntry* entry : entries) {
        shown = row_text(*entry, show_brands);
        // The entry's id and not its text identifies the row, so machines with equal names do not
        // share input state.
        ImGui::PushID(entry->id.data(), entry->id.data() + entry->id.size());
        const auto row = ui::widgets::list::list_row(shown, std::nullopt, false, std::nullopt, std::nullopt,
                                                     std::nullopt, std::nullopt);
        ImGui::PopID();
        if (row.clicked) picked = Listed{entry->id};
    }
    ImGui::PopID();
    ImGui::PopStyleVar();
    // The frame's own height, whatever spacing the last row asked for.
    ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + height));
    // An item of no height makes ImGui count the frame's full extent as content after the cursor
    // was set by hand.
    ImGui::Dummy(ImVec2(width, 0));
    return picked;
}

}  // namespace quorvel_app::panels::settings::machines::library

namespace quorvel_app::panels::settings::machines {

// Draws the library for one frame and returns the machine picked in it, or nothing. Brand and
// search text live in `state` and so carry over between frames. A search goes through all brands,
// otherwise the brand tiles are shown until one is chosen, and then that brand's models.
std::optional<library::Picked> shop(quorvel_app::settings::Library& state,
                                    const printer_profiles::catalogue::Catalogue& catalogue) {
    namespace lib = library;
    std::optional<lib::Picked> pick;
    ImGui::PushID("machine-library");
    // Gaps are the library's own; the toolkit's item spacing is left out.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));

    lib::header(state.brand, pick);
    frame::space(lib::SEARCH_ABOVE);
    lib::search_field(state.search);
    frame::space(lib::SEARCH_BELOW);

    // Read after the field was drawn, so a key typed in this frame already filters the list below.
    const std::string query = lib::query_of(state.search);
    std::optional<lib::Picked> listed;
    // A search takes precedence over the chosen brand without clearing it, so emptying the field
    // leads back to that brand's models.
    if (!query.empty()) {
        const std::vector<const lib::PrinterEntry*> entries = lib::matching(catalogue, query);
        if (entries.empty()) ui::widgets::layout::hint(lib::NO_MATCH);
        // Once the header has yielded a pick, the model list is skipped for this frame and cannot
        // compete with it.
        if (!pick) listed = lib::models(entries, true);
    } else if (!state.brand) {
        const std::vector<lib::BrandCount> counts = lib::brand_counts(catalogue);
        std::optional<std::string> chosen;
        for (std::size_t i = 0; i < counts.size(); i += lib::TILES_PER_ROW) {
            // The last row takes what is left: five brands at two per row give rows of 2, 2 and 1.
            const std::size_t n = std::min(lib::TILES_PER_ROW, counts.size() - i);
            lib::brands(std::span<const lib::BrandCount>(counts).subspan(i, n), chosen);
        }
        // Applied only after the loop, so this frame still shows the full set of tiles; the models
        // follow in the next.
        if (chosen) state.brand = std::move(chosen);
    } else {
        const std::vector<const lib::PrinterEntry*> entries = lib::of_brand(catalogue, *state.brand);
        if (!pick) listed = lib::models(entries, false);
    }

    ImGui::PopStyleVar();
    ImGui::PopID();
    // At most one of the two is set, since the lists are drawn only without a pick from the
    // header.
    return pick ? pick : listed;
}

}  // namespace quorvel_app::panels::settings::machines
