// The start page's drawing: the column, the drop zone, the switch card, the shelves
// and their tiles, and what a click opens.

#include "quorvel_app/panels/start.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <system_error>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "core_base/text.hpp"
#include "quorvel_app/app/open.hpp"
#include "quorvel_app/files.hpp"
#include "quorvel_app/recent/picture.hpp"
#include "quorvel_app/render/textures.hpp"
#include "quorvel_app/samples.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/fonts.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/memory.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/theme.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"
#include "quorvel_app/ui/widgets/toggle.hpp"

namespace quorvel_app::panels::start {

namespace fs = std::filesystem;
using ui::theme::Colour;
using ui::fonts::Family;

namespace {

constexpr Colour FILL{17, 20, 24};
constexpr Colour FILL_HOVER{30, 35, 41};
constexpr Colour DROP_HOVER{34, 17, 8, 36};
constexpr Colour EDGE{57, 65, 75};
constexpr Colour EDGE_HOVER{201, 83, 31};
constexpr Colour GLYPH{138, 142, 148};
constexpr Colour GLYPH_SOFT{169, 167, 163};
constexpr Colour GLYPH_HOVER{255, 177, 132};
constexpr Colour TEXT{239, 235, 229};
constexpr Colour WEAK{138, 142, 148};
constexpr Colour FAILURE{239, 91, 75};
constexpr Colour BOX{12, 14, 17};
// The cards and tiles and their focus rings share this radius, so a ring follows the corners it
// surrounds.
constexpr float RADIUS = 10;

// This text is also hashed into the drop zone's ImGui id, besides being its recorded name, so new
// wording gives the zone a new id.
constexpr const char* DROP_LABEL = "Open a model or a project";
constexpr const char* OPEN_MODEL = "Open a model";
constexpr const char* OPEN_PROJECT = "Open a project";
constexpr const char* EMPTY_TEXT = "Nothing opened yet. A model or a project you open is shown here.";

// ImHashStr does not look at ImGui's id stack, so show_shelf and shelf reach the same entry from
// any window and under any pushed id.
ImGuiID shelf_id() {
    static const ImGuiID id = ImHashStr("start-page shelf");
    return id;
}

// One test print's picture as kept for the run (none when it could not be uploaded,
// so it is not rendered again every frame).
struct SamplePicture {
    std::optional<network::Texture> texture;
};

// The index is widened to 64 bits and its bytes are hashed from a seed of their own, so the id
// depends on the index alone and not on where in the page it is asked for.
ImGuiID sample_id(std::size_t index) {
    static const ImGuiID seed = ImHashStr("sample-picture");
    const auto i = static_cast<std::uint64_t>(index);
    return ImHashData(&i, sizeof i, seed);
}

// For text painted straight into a draw list, which creates no ImGui item; the caller passes the
// rectangle it painted.
void record_label(std::string_view text, const ImRect& rect) {
    ui::access::record(ui::access::Node{.role = ui::access::Role::Label,
                                        .label = std::string(text),
                                        .x = rect.Min.x,
                                        .y = rect.Min.y,
                                        .width = rect.GetWidth(),
                                        .height = rect.GetHeight()});
}

// One row of text at `size` in `font` with its top-left at `at`; its rectangle.
ImRect text_at(ImDrawList* list, ImVec2 at, std::string_view text, ImFont* font, float size, Colour colour) {
    ui::paint::text(list, at, colour, text, font, size);
    // The height is the font size, not a measured line height, so callers that place something
    // below the text count from `size`.
    return ImRect(at, ImVec2(at.x + ui::paint::text_width(text, font, size), at.y + size));
}

// A rectangle's edge in dashes 4 long with gaps of 4, square corners, stroke 1.
void dashed(ImDrawList* list, const ImRect& r, Colour colour) {
    const ImU32 c = ui::paint::to_imgui(colour);
    const ImRect e(ImVec2(r.Min.x + 0.5F, r.Min.y + 0.5F), ImVec2(r.Max.x - 0.5F, r.Max.y - 0.5F));
    const auto run = [&](ImVec2 from, ImVec2 to) {
        const float length = std::max(std::abs(to.x - from.x), std::abs(to.y - from.y));
        // Each side is horizontal or vertical, so the larger difference is its length and `step`
        // moves one unit along it. Dividing by at least 1 keeps a side of no length from dividing
        // by zero; the loop then draws nothing.
        const ImVec2 step((to.x - from.x) / std::max(length, 1.0F), (to.y - from.y) / std::max(length, 1.0F));
        // A dash begins every 8 units and the last one is cut at the corner: a side of 18 gets 0
        // to 4, 8 to 12 and 16 to 18.
        for (float s = 0; s < length; s += 8) {
            const float end = std::min(s + 4, length);
            list->AddLine(ImVec2(from.x + step.x * s, from.y + step.y * s),
                          ImVec2(from.x + step.x * end, from.y + step.y * end), c, 1);
        }
    };
    // The sides are walked clockwise, each from the corner where the last one ended. The pattern
    // starts afresh on each side, so every corner has a dash leaving it.
    run(e.Min, ImVec2(e.Max.x, e.Min.y));
    run(ImVec2(e.Max.x, e.Min.y), e.Max);
    run(e.Max, ImVec2(e.Min.x, e.Max.y));
    run(ImVec2(e.Min.x, e.Max.y), e.Min);
}

void focus_ring(ImGuiID id, const ImRect& rect) { ui::focus::ring(id, rect, RADIUS); }

// The file dialog of `wanted`, the chosen file opened.
void pick_and_open(Window& window, const files::Wanted& wanted) {
    // Without services, an environment or dialogs the click does nothing, and no status is set
    // here.
    if (window.services == nullptr || window.environment == nullptr || !window.environment->dialogs) return;
    if (auto chosen = files::pick(*window.environment->dialogs, window.machine.status, wanted)) {
        app::open_by_what_it_is(*window.services, *window.environment, window.parts(), std::move(*chosen));
    }
}

// Seconds since the epoch by the environment's clock, or by the system clock when there is no
// environment. A time before the epoch becomes 0, since a cast of -5 to unsigned would give a huge
// number.
std::uint64_t now_s(const Window& window) {
    const auto now = window.environment != nullptr ? window.environment->wall() : std::chrono::system_clock::now();
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

// The returned function holds a copy of the services pointer and not the window, so it may be
// called after the window reference is gone, but the services themselves must still exist. With
// null services, or when make_texture fails, it returns an empty optional.
Uploader uploader_of(const Window& window) {
    return [services = window.services](const std::string& name, const network::Pixels& pixels) {
        std::optional<network::Texture> made;
        if (services == nullptr) return made;
        if (auto t = services->make_texture(name, pixels)) made = *t;
        return made;
    };
}

// A test print's picture, rendered and uploaded the first time it is needed.
std::optional<network::Texture> sample_picture(const Window& window, std::size_t index) {
    ui::memory::Memory& memory = ui::memory::current();
    const ImGuiID id = sample_id(index);
    // An entry ends the search even when its texture is empty; only a missing entry leads to
    // building and rendering the mesh.
    if (const SamplePicture* kept = memory.get<SamplePicture>(id)) return kept->texture;
    const samples::Sample& sample = samples::SAMPLES[index];
    const recent::picture::Model model{std::make_shared<const core_geometry::mesh::Mesh>(sample.build()),
                                       core_geometry::transform::Transform{}};
    const std::vector<std::uint8_t> rgb =
        recent::picture::pixels(std::span(&model, 1), recent::picture::BACKGROUND, recent::picture::MODEL);
    network::Pixels pixels{.width = recent::picture::WIDTH, .height = recent::picture::HEIGHT, .rgba = {}};
    // The renderer's three bytes a pixel become four: 6 bytes in give 8 bytes out.
    pixels.rgba.reserve(rgb.size() / 3 * 4);
    // Testing `i + 2` keeps all three reads inside the buffer, so an incomplete group at the end
    // would be skipped. The added 255 makes each pixel opaque.
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        pixels.rgba.insert(pixels.rgba.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
    }
    SamplePicture made{uploader_of(window)(std::string(sample.name), pixels)};
    memory.put(id, made);
    return made.texture;
}

// Lays out `count` tiles in rows of `grid.columns` from the cursor; the index of the
// tile clicked this frame, if any. The cursor ends below the grid.
template <class Draw>
std::optional<std::size_t> grid(std::size_t count, const Grid& grid, Draw&& draw) {
    // Every tile is placed from this saved origin, so whatever `draw` does to the cursor cannot
    // shift the next tile.
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    std::optional<std::size_t> chosen;
    for (std::size_t i = 0; i < count; ++i) {
        // Tiles fill a row from left to right: with 3 columns, index 7 lands in column 1 of row 2,
        // both counted from 0. The column count must be at least 1, as it is a divisor here and
        // below.
        const auto column = static_cast<float>(i % grid.columns);
        const auto row = static_cast<float>(i / grid.columns);
        ImGui::SetCursorScreenPos(ImVec2(origin.x + column * (grid.tile_width + GAP),
                                         origin.y + row * (grid.tile_height + GAP)));
        // The index on the id stack lets `draw` use the same id text for each tile, as tile()
        // does, and still get distinct ids.
        ImGui::PushID(static_cast<int>(i));
        // The loop goes on after a click, so the remaining tiles are still drawn in that frame and
        // the caller acts once the grid is complete.
        if (draw(i)) chosen = i;
        ImGui::PopID();
    }
    // Rounds up so that a part-filled last row counts: 7 tiles in 3 columns give (7 + 2) / 3 = 3
    // rows.
    const std::size_t rows = (count + grid.columns - 1) / grid.columns;
    // There is a gap between rows but none after the last, so 3 rows take three tile heights and
    // two gaps. No rows is a case of its own, because the formula would give a negative height.
    const float height = rows == 0 ? 0.0F : static_cast<float>(rows) * (grid.tile_height + GAP) - GAP;
    ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + height));
    return chosen;
}

// The shelf heading row: the shelf's glyph and name.
void shelf_heading(Shelf shown, float width) {
    const float height = ImGui::GetFrameHeight();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImDrawList* list = ImGui::GetWindowDrawList();
    const bool recent = shown == Shelf::Recent;
    const float mid = at.y + height / 2;
    const float glyph_w = ui::paint::text_width(recent ? "\uE1A0" : "\uE25A", button::proportional(15), 15);
    button::glyph_centred(list, ImVec2(at.x + glyph_w / 2, mid), recent ? "\uE1A0" : "\uE25A", 15, GLYPH);
    const std::string_view name = recent ? "Recent" : "Test prints";
    ImFont* font = ui::fonts::get(Family::medium(), 13);
    const ImRect r = text_at(list, ImVec2(at.x + glyph_w + 8, mid - 13.0F / 2), name, font, 13, TEXT);
    record_label(name, r);
    // The glyph and name went straight into the draw list, which reserves no room; this item takes
    // up the row in the layout.
    ImGui::Dummy(ImVec2(width, height));
}

}  // namespace

// The choice lives in the interface memory under shelf_id. ui() reads it once near its start, so a
// switch made while the page is being drawn shows in the next frame.
void show_shelf(Shelf shown) { ui::memory::current().put(shelf_id(), shown); }

// Until show_shelf has stored a choice, the answer is the recent files.
Shelf shelf() {
    const Shelf* kept = ui::memory::get<Shelf>(shelf_id());
    return kept != nullptr ? *kept : Shelf::Recent;
}

void drop_zone(Window& window, float width) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImRect rect(at, ImVec2(at.x + width, at.y + CARD_HEIGHT));
    const float mid = rect.GetCenter().y;
    ImDrawList* list = ImGui::GetWindowDrawList();

    // The texts' right end decides whether the two buttons fit beside them.
    ImFont* title_font = ui::fonts::get(Family::semibold(), 17);
    ImFont* small_font = button::proportional(11);
    const std::string_view title = "Drop a model here";
    const std::string_view kinds = "STL, OBJ, 3MF, or a .quorvel project";
    const float glyph_half = ui::paint::text_width("\uE4C0", button::proportional(26), 26) / 2;
    // The furthest right of the glyph, the title and the line of file kinds. The glyph is centred
    // 40 from the left edge, so only half its width is added.
    const float text_right = std::max({rect.Min.x + 40 + glyph_half,
                                       rect.Min.x + 72 + ui::paint::text_width(title, title_font, 17),
                                       rect.Min.x + 72 + ui::paint::text_width(kinds, small_font, 11)});
    const float model_w = button::label_width(OPEN_MODEL) + 32;
    const float project_w = button::label_width(OPEN_PROJECT) + 32;
    // Counted back from the right edge: a margin of 24, the project button, a gap of 8, the model
    // button. In a zone 600 wide starting at 0, with buttons of 120 and 130, the group starts at
    // 600 - 24 - 130 - 8 - 120 = 318, and the buttons appear if the texts end at 294 or before.
    const float group_left = rect.Max.x - 24 - project_w - 8 - model_w;
    // When the buttons do not fit they are left out altogether; a click on the zone itself still
    // offers both models and projects.
    const bool buttons = group_left >= text_right + 24;

    // The buttons are laid out first so that they, not the zone under them, take the
    // pointer; the zone is painted beneath them in the first channel.
    ImDrawListSplitter splitter;
    // Channel 0 is drawn below channel 1 whatever the order of the calls. Every path from here
    // must reach Merge, or the window's draw list stays split.
    splitter.Split(list, 2);
    splitter.SetCurrentChannel(list, 1);
    bool open_model = false;
    bool open_project = false;
    bool over_button = false;
    if (buttons) {
        ImGui::SetCursorScreenPos(ImVec2(group_left, mid - button::HEIGHT / 2));
        const button::Response m = button::inline_button("", OPEN_MODEL, true);
        ImGui::SetCursorScreenPos(ImVec2(group_left + model_w + 8, mid - button::HEIGHT / 2));
        const button::Response p = button::inline_button("", OPEN_PROJECT, false);
        open_model = m.clicked;
        open_project = p.clicked;
        over_button = m.hovered || p.hovered;
    }
    splitter.SetCurrentChannel(list, 0);

    // Back to the zone's own corner, so that its item covers the full rectangle, the buttons
    // included.
    ImGui::SetCursorScreenPos(at);
    const ImGuiID id = ImGui::GetID(DROP_LABEL);
    // With no response from allocate, the zone takes an unseen one and is not recorded, but the
    // function runs on: the splitter still has to be merged and the cursor moved below the zone.
    const std::optional<button::Response> sensed = button::allocate(id, rect.GetSize(), true);
    const button::Response r = sensed ? *sensed : button::unseen(id, true);
    if (sensed) button::record(r, ui::access::Role::Button, DROP_LABEL);
    // While the pointer is on a button the zone is not the hovered item, so the buttons' hover is
    // added to keep the zone lit.
    const bool hovered = r.hovered || over_button;

    list->AddRectFilled(rect.Min, rect.Max, ui::paint::to_imgui(hovered ? DROP_HOVER : FILL), RADIUS);
    dashed(list, rect, hovered ? EDGE_HOVER : EDGE);
    button::glyph_centred(list, ImVec2(rect.Min.x + 40, mid), "\uE4C0", 26, hovered ? GLYPH_HOVER : GLYPH);
    ui::paint::text(list, ImVec2(rect.Min.x + 72, mid - 11 - 17.0F / 2), TEXT, title, title_font, 17);
    button::text_left_centre(list, rect.Min.x + 72, mid + 13, kinds, 11, WEAK);
    focus_ring(id, rect);
    splitter.Merge(list);
    ImGui::SetCursorScreenPos(ImVec2(at.x, rect.Max.y));

    // One dialog at most opens per frame, and a button's narrower choice comes before the zone's
    // general one. This waits until the draw list is merged and the cursor is set.
    if (open_model) {
        pick_and_open(window, files::wanted::Mesh{});
    } else if (open_project) {
        pick_and_open(window, files::wanted::Project{});
    } else if (r.clicked) {
        pick_and_open(window, files::wanted::ModelOrProject{});
    }
}

// The glyph, name and count come from switch_text, given the shelf now shown and the number of
// recent files. A click stores the opposite shelf.
void switch_card(Window& window, float width) {
    const Shelf shown = shelf();
    const SwitchText text = switch_text(shown, window.machine.recent.files.size());
    const ImGuiID id = ImGui::GetID("start-page switch");
    const std::optional<button::Response> sensed = button::allocate(id, ImVec2(width, CARD_HEIGHT), true);
    if (!sensed) return;
    const button::Response& r = *sensed;
    button::record(r, ui::access::Role::Button, text.name);

    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImRect& rect = r.rect;
    list->AddRectFilled(rect.Min, rect.Max, ui::paint::to_imgui(r.hovered ? FILL_HOVER : FILL), RADIUS);
    list->AddRect(rect.Min, rect.Max, ui::paint::to_imgui(r.hovered ? EDGE_HOVER : EDGE), RADIUS, 0, 1);
    ui::paint::text(list, ImVec2(rect.Min.x + 18, rect.Min.y + 18), r.hovered ? GLYPH_HOVER : GLYPH_SOFT,
                    text.glyph, button::proportional(22), 22);
    // The two lower texts are placed from the card's bottom edge: the name ends 36 above it and
    // the count spans 29 to 18 above it, which leaves 7 between them whatever CARD_HEIGHT is.
    ui::paint::text(list, ImVec2(rect.Min.x + 18, rect.Max.y - 36 - 13), TEXT, text.name,
                    ui::fonts::get(Family::medium(), 13), 13);
    ui::paint::text(list, ImVec2(rect.Min.x + 18, rect.Max.y - 18 - 11), WEAK, text.count, button::proportional(11),
                    11);
    focus_ring(id, rect);
    if (r.clicked) show_shelf(shown == Shelf::Recent ? Shelf::TestPrints : Shelf::Recent);
}

// The id text is the same for every tile, so the caller must have pushed something distinct on the
// id stack, as grid() does.
button::Response tile(const Tile& t, float width, float height, std::string_view hover) {
    const ImGuiID id = ImGui::GetID("start-page tile");
    const std::optional<button::Response> sensed = button::allocate(id, ImVec2(width, height), true);
    if (!sensed) {
        // The tooltip call at the end is not reached for such a tile, so its tooltip state is
        // reset here.
        ui::tooltip::reset(id);
        return button::unseen(id, true);
    }
    const button::Response& r = *sensed;
    button::record(r, ui::access::Role::Button, t.name);

    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImRect& rect = r.rect;
    list->AddRectFilled(rect.Min, rect.Max, ui::paint::to_imgui(r.hovered ? FILL_HOVER : FILL), RADIUS);
    list->AddRect(rect.Min, rect.Max, ui::paint::to_imgui(r.hovered ? EDGE_HOVER : EDGE), RADIUS, 0, 1);

    // The picture is inset by 8 and stops 52 above the tile's bottom. In a tile 180 high it runs
    // from 8 to 128, the name from 138 to 150, and the caption is centred on 166.
    const ImRect box(ImVec2(rect.Min.x + 8, rect.Min.y + 8), ImVec2(rect.Max.x - 8, rect.Min.y + height - 52));
    if (t.picture) {
        list->AddImageRounded(render::textures::texture_id(*t.picture), box.Min, box.Max, ImVec2(0, 0),
                              ImVec2(1, 1), IM_COL32_WHITE, 6);
    } else {
        list->AddRectFilled(box.Min, box.Max, ui::paint::to_imgui(BOX), 6);
        button::glyph_centred(list, box.GetCenter(), "\uE1DA", 28, GLYPH);
    }

    ImFont* font = button::proportional(12);
    // The name has 12 free on either side; the clamp keeps the width from going negative in a very
    // narrow tile. Only the painted name is shortened, as the recorded one above is `t.name` in
    // full.
    const std::string name = ui::paint::ellipsize(t.name, std::max(width - 24, 0.0F), font, 12);
    ui::paint::text(list, ImVec2(rect.Min.x + 12, box.Max.y + 10), TEXT, name, font, 12);
    button::text_left_centre(list, rect.Min.x + 12, box.Max.y + 38, t.caption, 11, WEAK);
    if (!t.badge.empty()) {
        // The badge shares the caption's row and is measured first so that it can end 12 from the
        // right edge.
        const float badge_w = ui::paint::text_width(t.badge, button::proportional(11), 11);
        button::text_left_centre(list, rect.Max.x - 12 - badge_w, box.Max.y + 38, t.badge, 11, WEAK);
    }
    focus_ring(id, rect);
    ui::tooltip::delayed_text(id, r.hovered, hover);
    return r;
}

// `path` should not refer to an element of the window's own recent list, because it is used again
// for the message after forget() has run. ui() passes a path from its copy.
void open_recent(Window& window, const fs::path& path) {
    std::error_code error;
    // The overload with an error code reports a failure through `error` instead of throwing out of
    // the drawing code.
    const fs::file_status found = fs::status(path, error);
    if (error || found.type() == fs::file_type::not_found) {
        window.machine.recent.forget(path);
        // ui() looks at the status above the shelf, so the message set by a click on a tile is
        // first drawn in the next frame.
        window.machine.status =
            status::Status::Failed{fmt::format("{} is no longer there", core_base::text::path_text(path))};
        return;
    }
    if (window.services == nullptr || window.environment == nullptr) return;
    app::open_by_what_it_is(*window.services, *window.environment, window.parts(), files::Handed::path(path));
}

void ui(Window& window) {
    const float available = ImGui::GetContentRegionAvail().x;
    const float width = page_width(available);
    const ImVec2 start = ImGui::GetCursorScreenPos();
    // Centres the column, with the offset rounded down to a whole number: 1001 available and a
    // column of 900 give 50, not 50.5.
    const float left = start.x + std::floor((available - width) / 2);
    ImDrawList* list = ImGui::GetWindowDrawList();
    // Read once, before the switch card can change it, so the heading and the tiles below belong
    // to the same shelf within a frame.
    const Shelf shown = shelf();

    // The heading and the lead line.
    float y = start.y + TOP;
    const ImRect heading = text_at(list, ImVec2(left, y), "Start a plate", ui::fonts::get(Family::semibold(), 26), 26,
                                   TEXT);
    record_label("Start a plate", heading);
    // text_at does not move ImGui's cursor, so the page keeps its own `y` and sets the cursor
    // before each part.
    y = heading.Max.y + 4;
    ImGui::SetCursorScreenPos(ImVec2(left, y));
    {
        ImGui::PushFont(button::proportional(14));
        ImGui::PushStyleColor(ImGuiCol_Text, ui::paint::to_imgui(GLYPH_SOFT));
        ImGui::PushTextWrapPos(left + width);
        const char* lead = "Open a model, or pick up where you left off.";
        ImGui::TextUnformatted(lead);
        record_label(lead, ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
        ImGui::PopFont();
    }
    // The last item is still the lead text, as record_label and the pops add none, so a lead that
    // wraps onto more lines pushes the rest of the page down.
    y = ImGui::GetItemRectMax().y;

    if (const auto* failed = window.machine.status.get<status::Status::Failed>()) {
        ImGui::SetCursorScreenPos(ImVec2(left, y + 8));
        ImGui::PushTextWrapPos(left + width);
        ui::widgets::toggle::tone(failed->text, FAILURE);
        ImGui::PopTextWrapPos();
        y = ImGui::GetItemRectMax().y;
    }

    // The action row.
    y += 28;
    const ActionRow row = action_row(width);
    ImGui::SetCursorScreenPos(ImVec2(left, y));
    drop_zone(window, row.drop_zone);
    if (row.stacked) {
        ImGui::SetCursorScreenPos(ImVec2(left, y + CARD_HEIGHT + GAP));
        switch_card(window, row.switch_card);
        // `y` advances by the fixed card heights and not by the cursor, so the shelf's place does
        // not depend on where the cards left it, even when switch_card returns early.
        y += 2 * CARD_HEIGHT + GAP;
    } else {
        ImGui::SetCursorScreenPos(ImVec2(left + row.drop_zone + GAP, y));
        switch_card(window, row.switch_card);
        y += CARD_HEIGHT;
    }

    // The shelf.
    y += 36;
    ImGui::SetCursorScreenPos(ImVec2(left, y));
    shelf_heading(shown, width);
    // The same frame height that shelf_heading gives its row, plus a gap of 12.
    y += ImGui::GetFrameHeight() + 12;
    ImGui::SetCursorScreenPos(ImVec2(left, y));

    const Grid g = grid_of(width);
    if (shown == Shelf::Recent) {
        // A copy: opening below may change the list.
        const std::vector<recent::RecentFile> files = window.machine.recent.files;
        if (files.empty()) {
            ImGui::PushTextWrapPos(left + width);
            ui::widgets::layout::describe(EMPTY_TEXT);
            ImGui::PopTextWrapPos();
        } else {
            // Taken once, so that every tile in the frame is measured against the same moment.
            const std::uint64_t now = now_s(window);
            const std::optional<fs::path> profile =
                window.environment != nullptr ? window.environment->profile_dir : std::nullopt;
            const Uploader upload = uploader_of(window);
            const auto chosen = grid(files.size(), g, [&](std::size_t i) {
                Tile t = recent_tile(files[i], now);
                t.picture = recent_picture(files[i].path, profile, read_file, upload);
                return tile(t, g.tile_width, g.tile_height, core_base::text::path_text(files[i].path)).clicked;
            });
            // The file is opened only after the grid has drawn every tile and popped every id.
            if (chosen) open_recent(window, files[*chosen].path);
        }
    } else {
        const auto chosen = grid(samples::SAMPLES.size(), g, [&](std::size_t i) {
            const samples::Sample& sample = samples::SAMPLES[i];
            // The picture is asked for before tile() finds out whether the tile can be seen, so
            // the first frame that shows this shelf builds and renders every test print not yet
            // kept.
            const Tile t{.picture = sample_picture(window, i),
                         .name = std::string(sample.name),
                         .caption = "Test print",
                         .badge = "STL"};
            return tile(t, g.tile_width, g.tile_height, sample.description).clicked;
        });
        if (chosen && window.services != nullptr && window.environment != nullptr) {
            app::open_by_what_it_is(*window.services, *window.environment, window.parts(),
                                    samples::SAMPLES[*chosen].handed());
        }
    }

    // The scrollable height: the column's content plus 48 (40 above it, 8 below).
    const float bottom = std::max(ImGui::GetCursorScreenPos().y, y);
    ImGui::SetCursorScreenPos(ImVec2(start.x, bottom));
    // Moving the cursor alone does not extend the content ImGui scrolls over; submitting an item
    // does. The width is kept at 1 or more for a window with no room left.
    ImGui::Dummy(ImVec2(std::max(available, 1.0F), 8));
}

}  // namespace quorvel_app::panels::start
