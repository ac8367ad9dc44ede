// The settings window's root: its page list, heading and pages, and the pieces every
// page is made of (form cards, the rename row, profile export and import).

#include <algorithm>
#include <cfloat>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "printer_profiles/exchange.hpp"
#include "quorvel_app/exchange.hpp"
#include "quorvel_app/files.hpp"
#include "quorvel_app/panels/report_sheet.hpp"
#include "quorvel_app/panels/settings.hpp"
#include "quorvel_app/panels/settings/frame.hpp"
#include "quorvel_app/panels/settings/general.hpp"
#include "quorvel_app/panels/settings/presets.hpp"
#include "quorvel_app/panels/settings/supports.hpp"
#include "quorvel_app/panels/settings/updates.hpp"
#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/fonts.hpp"
#include "quorvel_app/ui/memory.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/theme.hpp"
#include "quorvel_app/ui/widgets/field.hpp"

namespace quorvel_app::panels::settings {

namespace {

namespace button = ui::widgets::button;
namespace field = ui::widgets::field;
using printer_profiles::store::Kind;
using quorvel_app::settings::SettingsPage;
using ui::paint::to_imgui;
using ui::theme::palette;

constexpr ui::theme::Colour SELECTION{34, 17, 8, 36};
constexpr ui::theme::Colour NAME_FILL{30, 35, 41, 255};
constexpr float NAME_HEIGHT = 32;
constexpr float NAME_TEXT = 12.5F;
constexpr float HEADING_HEIGHT = 64;
constexpr float HEADING_TITLE = 18;
constexpr float HEADING_GAP = 8;

constexpr const char* SETTINGS_ICON = "\uE270";
constexpr const char* NEW_ICON = "\uE3D4";
constexpr const char* IMPORT_ICON = "\uE010";

struct PageRow {
    const char* icon;
    SettingsPage page;
};
// Each table is drawn top to bottom in this order. A page added here also needs a case in
// page_label and one in the switch inside window, or it gets the fallback label and an empty
// content area.
constexpr PageRow PROFILE_PAGES[] = {{"\uE67C", SettingsPage::Supports},
                                     {"\uE602", SettingsPage::Hollow},
                                     {"\uE210", SettingsPage::Drain}};
constexpr PageRow OPTION_PAGES[] = {{"\uE432", SettingsPage::General}, {"\uE030", SettingsPage::Updates}};

// The cards being drawn, innermost last.
struct OpenCard {
    bool beside = false;
    float saved_work_max_x = 0;
    float saved_content_max_x = 0;
};
// Holds what end_card needs while the caller draws the body between the two calls. Being a stack,
// it lets a card lie inside another's body, provided that every begin_card has its end_card.
std::vector<OpenCard>& open_cards() {
    static std::vector<OpenCard> cards;
    return cards;
}

// The separator block of the page list: 10 of space, a 1-point line, 10 of space.
void list_separator() {
    // ImGui adds the item spacing after the previous item on its own, so it comes off the 10
    // first. With the spacing of 2 that the page list pushes, the space asked for is 8.
    frame::space(10 - ImGui::GetStyle().ItemSpacing.y);
    frame::separator();
    frame::space(10 - ImGui::GetStyle().ItemSpacing.y);
}

// A page row of the list, acted on at once.
void page_row(state::Machine& machine, const PageRow& row) {
    auto& s = machine.settings;
    if (nav_row(row.icon, page_label(row.page), s.settings_page == row.page).clicked) s.show_page(row.page);
}

}  // namespace

// Measures the text, reserves that size as a layout item and then draws straight into the draw
// list at the place the cursor had before. A wrap of 0 means no wrapping.
void text(std::string_view shown, const ui::fonts::Family& family, float size, ui::theme::Colour colour, float wrap) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    ImFont* font = ui::fonts::get(family, size);
    const char* begin = shown.data();
    const char* end = begin + shown.size();
    const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, wrap, begin, end);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(extent);
    if (w->SkipItems) return;
    w->DrawList->AddText(font, size, at, to_imgui(colour), begin, end, wrap);
    ui::access::record(ui::access::Node{.role = ui::access::Role::Label,
                                        .label = std::string(shown),
                                        .x = at.x,
                                        .y = at.y,
                                        .width = extent.x,
                                        .height = extent.y});
}

// ---- Form cards.

CardLayout card_layout(float available) {
    if (available < CARD_BESIDE) return CardLayout{false, std::max(available, 0.0F)};
    // The title column and gutter come off first and the rest goes to the body, kept between 0 and
    // CARD_BODY_MAX, so a wide window leaves the card's right side empty.
    return CardLayout{true, std::clamp(available - CARD_TITLE_WIDTH - CARD_GUTTER, 0.0F, CARD_BODY_MAX)};
}

namespace detail {

// Opens a card and leaves its body group open for the caller's widgets, so end_card must follow in
// the same window. With the title beside it, the body also has narrowed right edges and a pushed
// style variable, which end_card undoes from the entry stored here.
void begin_card(std::string_view title) {
    frame::space(CARD_SPACE);
    const CardLayout layout = card_layout(ImGui::GetContentRegionAvail().x);
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    OpenCard card{layout.beside, w->WorkRect.Max.x, w->ContentRegionRect.Max.x};
    const auto title_text = [&](float wrap) {
        text(title, ui::fonts::Family::medium(), CARD_TITLE_SIZE, palette.text_soft, wrap);
    };
    if (!layout.beside) {
        title_text(0);
        // Takes back the item spacing ImGui added after the title and moves on by 4, so the body
        // starts 4 below the title whatever the style's spacing is.
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + 4);
        ImGui::BeginGroup();
    } else {
        const float left = ImGui::GetCursorScreenPos().x;
        ImGui::BeginGroup();
        frame::space(4 - ImGui::GetStyle().ItemSpacing.y);
        title_text(CARD_TITLE_WIDTH);
        ImGui::Dummy(ImVec2(CARD_TITLE_WIDTH, 0));
        ImGui::EndGroup();
        ImGui::SameLine(0, 0);
        ImGui::SetCursorScreenPos(ImVec2(left + CARD_TITLE_WIDTH + CARD_GUTTER, ImGui::GetCursorScreenPos().y));
        const float right = left + CARD_TITLE_WIDTH + CARD_GUTTER + layout.body_width;
        // Widgets that fill the available width, such as the field in name_row, measure up to the
        // window's right edge. Moving it in holds the body to body_width without a child window.
        w->WorkRect.Max.x = right;
        w->ContentRegionRect.Max.x = right;
        ImGui::BeginGroup();
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 8));
    }
    open_cards().push_back(card);
}

void end_card() {
    if (open_cards().empty()) return;
    const OpenCard card = open_cards().back();
    open_cards().pop_back();
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    // Popped before EndGroup, which adds the item spacing after the group: the card is then
    // followed by the outer spacing and not by the body's 8.
    if (card.beside) ImGui::PopStyleVar();
    ImGui::EndGroup();
    w->WorkRect.Max.x = card.saved_work_max_x;
    w->ContentRegionRect.Max.x = card.saved_content_max_x;
    frame::space(CARD_SPACE);
    frame::separator();
}

}  // namespace detail

// ---- The rename row.

std::optional<std::string> name_commit(std::string_view edit, std::string_view current, bool lost_focus) {
    // Gives a new name only when focus is lost, so a half-typed one is not applied. Blank text,
    // and text that equals the current name once trimmed, give nothing. With "Fine" as current, "
    // Fine " is dropped, while " Fine 2 " has first 1 and last 6 and yields the six characters
    // "Fine 2".
    if (!lost_focus) return std::nullopt;
    const auto first = edit.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return std::nullopt;
    const auto last = edit.find_last_not_of(" \t\r\n\f\v");
    const std::string_view trimmed = edit.substr(first, last - first + 1);
    if (trimmed == current) return std::nullopt;
    return std::string(trimmed);
}

// A name field that holds its own unfinished text. While the field is active, the text lives in
// ui::memory under a key made from salt and the caller gets nothing. In the frame the field is
// left, name_commit decides whether there is a name to return. Things that can be renamed need
// different salts, or they would share one unfinished edit.
std::optional<std::string> name_row(std::string_view salt, std::string_view current) {
    ImGui::PushID("name");
    // Hashed over the exact length, so salt need not end in a null character. The "name" scope
    // keeps the key apart from ids made from the same salt outside it.
    const ImGuiID key = ImGui::GetID(salt.data(), salt.data() + salt.size());
    ImGui::PopID();
    const std::string* kept = ui::memory::get<std::string>(key);
    std::string edit = kept != nullptr ? *kept : std::string(current);

    std::optional<std::string> result;
    ImGui::PushID(static_cast<int>(key));
    const float row_top = ImGui::GetCursorScreenPos().y;
    ImGui::BeginGroup();
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x,
                                     row_top + (NAME_HEIGHT - NAME_TEXT) * 0.5F - 2));
    field::field_label("Name", palette.text_soft, "");
    ImGui::SameLine();
    // Back to the row's top, since SameLine would leave the field at the height of the lowered
    // label.
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, row_top));
    ImGui::PushFont(button::proportional(NAME_TEXT));
    // InputText is as high as its font plus twice this padding: 12.5 + 2 * 9.75 gives the 32 of
    // NAME_HEIGHT.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10, std::max((NAME_HEIGHT - NAME_TEXT) * 0.5F, 0.0F)));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, button::ROUNDING);
    const ImVec4 fill = ui::paint::to_imgui_vec4(NAME_FILL);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, fill);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, fill);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, fill);
    // ImGui reads a width of 0 as its default and a negative one as a distance from the right
    // edge, so a row without room asks for 1.
    ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x, 1.0F));
    ImGui::InputText("##name", &edit);
    // These queries concern the last item submitted, so they come right after the field; past
    // EndGroup the last item would be the group.
    const ImGuiID id = ImGui::GetItemID();
    const bool active = ImGui::IsItemActive();
    const bool lost = ImGui::IsItemDeactivated();
    button::Response r;
    r.id = id;
    r.rect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    r.enabled = button::scope_enabled();
    r.focused = active;
    r.visible = true;
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar(2);
    ImGui::PopFont();
    ImGui::EndGroup();
    ImGui::PopID();
    button::record(r, ui::access::Role::TextField, "Name");

    if (active) {
        ui::memory::put(key, edit);
        return std::nullopt;
    }
    // Reached when the field is idle or has just been left. Dropping the kept text makes the next
    // frame start from current again, so a rejected edit leaves the old name showing.
    ui::memory::remove<std::string>(key);
    result = name_commit(edit, current, lost);
    return result;
}

// ---- Profile files.

void export_profile(state::Machine& machine, const app::Environment& environment, Kind kind, std::string_view id) {
    auto text_of = report(machine.status, "cannot export the profile",
                          printer_profiles::exchange::export_profile(machine.slicing.catalogue, kind, id));
    if (!text_of) return;
    if (environment.dialogs == nullptr) {
        machine.status = status::Status::Failed{"cannot export the profile: no file dialog can be shown here"};
        return;
    }
    const platform::dialogs::Filter filter{"Profile", {"toml"}};
    // Three outcomes follow: an error from the dialog goes to the status, an empty answer leaves
    // the status alone, and a path is written to. An id of "fine" suggests the file name
    // fine.toml.
    auto answer = environment.dialogs->save_file("", filter, fmt::format("{}.toml", id));
    if (!answer) {
        machine.status = status::Status::failed(answer.error());
        return;
    }
    if (!answer->has_value()) return;  // cancelled
    const std::filesystem::path& path = **answer;
    // Written beside the target and renamed over it, so a failed write leaves an
    // earlier file as it was.
    auto written = report_sheet::write_replacing(path, *text_of);
    if (!written) {
        machine.status = status::Status::failed(
            core_base::error::Context(fmt::format("cannot write {}", path.string()), written.error()));
        return;
    }
    machine.status = status::Status::Message{fmt::format("Exported {}", path.string())};
}

// Lets the user choose a profile file, imports it and then selects the result in the state that
// belongs to its kind. The early returns come before the switch, so none of them changes the
// selection here.
void ask_for_profile(state::Parts& parts, const app::Environment& environment, Kind kind) {
    state::Machine& machine = parts.machine;
    if (environment.dialogs == nullptr) return;
    auto handed = files::pick(*environment.dialogs, machine.status, files::wanted::Profile{kind});
    if (!handed) return;
    auto& s = machine.settings;
    std::optional<std::string> printer;
    // A resin is selected by printer and resin id together, so the printer is taken from the
    // present selection before the import. For the other kinds it stays empty.
    if (kind == Kind::Resin && s.selected) printer = s.selected->printer();
    const auto id = exchange::import_file(parts, kind, *handed, printer);
    if (!id) return;
    const auto& catalogue = machine.slicing.catalogue;
    switch (kind) {
        case Kind::Printer:
            s.library.reset();
            s.pick(catalogue, quorvel_app::settings::Node{quorvel_app::settings::Node::Printer{*id}});
            break;
        case Kind::Resin:
            // With nothing selected there is no printer to place the resin under, so it is
            // imported but not selected.
            if (!printer) break;
            s.editing_resin = false;
            s.pick(catalogue, quorvel_app::settings::Node{quorvel_app::settings::Node::Resin{*printer, *id}});
            break;
        case Kind::Support:
            s.support_form_open = false;
            s.pick_support(catalogue.supports, *id);
            break;
        case Kind::Hollow:
        case Kind::Drain: s.selected_preset = *id; break;
    }
}

// ---- The window.

button::Response nav_row(std::string_view icon, std::string_view label, bool selected) {
    const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0F);
    const ImGuiID id = ImGui::GetID(label.data(), label.data() + label.size());
    const auto sensed = button::allocate(id, ImVec2(width, NAV_ROW_HEIGHT), true);
    if (!sensed) return button::unseen(id, true);
    const ImRect rect = sensed->rect;
    ImDrawList* list = ImGui::GetWindowDrawList();
    if (selected) {
        button::fill(list, rect, SELECTION, button::ROUNDING);
    } else if (sensed->hovered) {
        button::fill(list, rect, palette.hovered, button::ROUNDING);
    }
    const ui::theme::Colour ink = selected ? palette.accent_light : sensed->hovered ? palette.text : palette.text_soft;
    const float centre = (rect.Min.y + rect.Max.y) * 0.5F;
    // The glyph is placed by its centre, so half its width is added to keep its left edge 12 from
    // the row's: an icon 14 wide is centred at 19. The label starts at 36 whatever the icon's
    // width.
    const float icon_width = button::proportional(15)->CalcTextSizeA(15, FLT_MAX, 0, icon.data(),
                                                                     icon.data() + icon.size()).x;
    button::glyph_centred(list, ImVec2(rect.Min.x + 12 + icon_width * 0.5F, centre), icon, 15, ink);
    button::text_left_centre(list, rect.Min.x + 36, centre, label, 13, ink);
    if (sensed->focused) {
        // Inset by half the 1.5 stroke, so the focus ring lies wholly inside the row.
        list->AddRect(ImVec2(rect.Min.x + 0.75F, rect.Min.y + 0.75F), ImVec2(rect.Max.x - 0.75F, rect.Max.y - 0.75F),
                      to_imgui(palette.accent), button::ROUNDING, 0, 1.5F);
    }
    button::record(*sensed, ui::access::Role::SelectableLabel, label, selected);
    return *sensed;
}

std::string_view page_label(SettingsPage page) {
    switch (page) {
        case SettingsPage::Supports: return "Supports";
        case SettingsPage::Hollow: return "Hollow";
        case SettingsPage::Drain: return "Drain";
        case SettingsPage::General: return "General";
        case SettingsPage::Updates: return "Updates";
    }
    return "Supports";
}

// Draws the title and the page's buttons and hands a click back as a request, which window carries
// out once the page is drawn.
std::optional<HeadingRequest> heading(SettingsPage page) {
    const float left = ImGui::GetCursorScreenPos().x;
    const float top = ImGui::GetCursorScreenPos().y;
    const float right = left + std::max(ImGui::GetContentRegionAvail().x, 0.0F);
    ImFont* title_font = ui::fonts::get(ui::fonts::Family::semibold(), HEADING_TITLE);
    const std::string_view title = page_label(page);
    const float title_height = title_font->CalcTextSizeA(HEADING_TITLE, FLT_MAX, 0, title.data(),
                                                        title.data() + title.size())
                                   .y;
    ImGui::SetCursorScreenPos(ImVec2(left, top + (button::HEIGHT - title_height) * 0.5F));
    text(title, ui::fonts::Family::semibold(), HEADING_TITLE, palette.text);
    if (page != SettingsPage::Supports && page != SettingsPage::Hollow && page != SettingsPage::Drain) {
        return std::nullopt;
    }
    std::optional<HeadingRequest> request;
    float x = right;
    if (page == SettingsPage::Supports) {
        // Buttons are placed from the right edge leftwards, so each width is needed before
        // drawing. This sum has to agree with the width inline_button takes up, or the button
        // misses the edge.
        x -= button::label_width("New profile") + button::icon_slot(NEW_ICON) + 32;
        ImGui::SetCursorScreenPos(ImVec2(x, top));
        if (button::inline_button(NEW_ICON, "New profile").clicked) request = HeadingRequest{true, Kind::Support};
        x -= HEADING_GAP;
    }
    x -= button::label_width("Import") + button::icon_slot(IMPORT_ICON) + 32;
    ImGui::SetCursorScreenPos(ImVec2(x, top));
    const Kind kind = page == SettingsPage::Supports ? Kind::Support
                      : page == SettingsPage::Hollow ? Kind::Hollow
                                                     : Kind::Drain;
    if (button::inline_button(IMPORT_ICON, "Import").clicked) request = HeadingRequest{false, kind};
    return request;
}

// Draws the settings window for one frame. True means that it should close, and the caller then
// clears the flags. The rows that lead elsewhere clear settings_open themselves, so the caller
// must look at it again even after false.
bool window(Window& window, float width, float height, bool topmost) {
    state::Machine& machine = window.machine;
    auto& s = machine.settings;
    if (!s.settings_open) return false;
    static const app::Environment no_environment;
    const app::Environment& environment = window.environment != nullptr ? *window.environment : no_environment;

    bool close = false;
    const bool should_close = frame::show(
        "##settings_window", ImVec2(width, height), topmost, close, SETTINGS_ICON, "Settings",
        [&](const ImRect& list, const ImRect& content) {
            // The page list, acted on while it is drawn.
            frame::child("##pages", frame::inset(list, 12, 14, 12, 14), [&] {
                ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 2));
                for (const PageRow& row : PROFILE_PAGES) page_row(machine, row);
                list_separator();
                for (const PageRow& row : OPTION_PAGES) page_row(machine, row);
                list_separator();
                // The open support form and the pending deletion are cleared on leaving, so
                // neither comes back with the window. The rest of this frame is still drawn.
                if (nav_row("\uE3DC", "Machine and resin", false).clicked) {
                    s.settings_open = false;
                    s.support_form_open = false;
                    s.deleting.reset();
                    const auto& printer = machine.slicing.printer_id;
                    s.open_machines(machine.slicing.catalogue,
                                    printer ? std::optional<std::string_view>(*printer) : std::nullopt, std::nullopt);
                }
                if (nav_row("\uE2D8", "Shortcuts", false).clicked) {
                    s.settings_open = false;
                    s.support_form_open = false;
                    s.deleting.reset();
                    // sheets::show steps the shortcuts sheet before this window, so it appears on
                    // the next frame.
                    window.view.shortcuts_open = true;
                }
                ImGui::PopStyleVar();
            });

            // The heading band, then the page, then the heading's request.
            const SettingsPage page = s.settings_page;
            frame::horizontal_line(content.Min.x, content.Max.x, content.Min.y + HEADING_HEIGHT);
            std::optional<HeadingRequest> request;
            const ImRect band(ImVec2(content.Min.x + frame::PAGE_INSET, content.Min.y),
                              ImVec2(content.Max.x - frame::PAGE_INSET, content.Min.y + HEADING_HEIGHT));
            frame::child("##heading", band, [&] { request = heading(page); }, true);

            // Starts 1 below the line drawn at HEADING_HEIGHT, so the page does not cover it.
            const ImRect area(ImVec2(content.Min.x, content.Min.y + HEADING_HEIGHT + 1), content.Max);
            switch (page) {
                case SettingsPage::General:
                    frame::child("##general", area, [&] { frame::scrolled("##general_page", [&] { general::page(window); }); });
                    break;
                case SettingsPage::Updates:
                    frame::child("##updates", area, [&] { frame::scrolled("##updates_page", [&] { updates::page(window); }); });
                    break;
                case SettingsPage::Supports: supports::show(window, area); break;
                case SettingsPage::Hollow: presets::show(window, area, Kind::Hollow); break;
                case SettingsPage::Drain: presets::show(window, area, Kind::Drain); break;
            }

            // Carried out last, so that adding or importing does not change the catalogue or the
            // selection while the page is being drawn from them.
            if (request) {
                if (request->new_profile) {
                    supports::add(machine, std::nullopt);
                } else {
                    auto parts = window.parts();
                    ask_for_profile(parts, environment, request->kind);
                }
            }
        });
    return close || should_close;
}

}  // namespace quorvel_app::panels::settings
