/*
 * Draws sample kit widgets in three cards side by side, anew in each frame as ImGui asks. show
 * opens a window over the whole display and calls widgets, which notes the layout cursor and has
 * column place one card per group: buttons, toggles, texts. What a click changes is kept in the
 * caller's State, so the next frame draws it. A status text travels the other way, from
 * open_a_file through buttons and widgets to the caller, and stays empty in a frame without that
 * click.
 */
#include "kit_page.hpp"

#include <imgui.h>

#include <array>
#include <string_view>
#include <utility>

#include "quorvel_app/platform/dialogs.hpp"
#include "quorvel_app/ui/fonts.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/theme.hpp"
#include "quorvel_app/ui/widgets/button.hpp"
#include "quorvel_app/ui/widgets/help.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"
#include "quorvel_app/ui/widgets/toggle.hpp"

namespace shot::kit_page {
namespace {

namespace button = quorvel_app::ui::widgets::button;
namespace toggle = quorvel_app::ui::widgets::toggle;
namespace layout = quorvel_app::ui::widgets::layout;
namespace icon = quorvel_app::ui::fonts::icon;
namespace paint = quorvel_app::ui::paint;
using quorvel_app::ui::theme::palette;

constexpr float MARGIN = 16;
constexpr float GAP = 16;
// Two margins and two gaps leave 900 - 32 - 32 = 836, so a column is about 278.7 wide. The third
// one starts at 16 + 2 * 294.7 = 605.3 and ends at 884, one margin short of WIDTH.
constexpr float COLUMN = (WIDTH - 2 * MARGIN - 2 * GAP) / 3;
constexpr float CARD_ROUNDING = 10;

// A column of the page: a child area without background, so that full-width widgets
// take the column's width.
template <class F>
void column(const char* id, ImVec2 origin, int index, F&& body) {
    // SetCursorPos counts from the window, while the draw list takes screen coordinates, so the
    // cursor is read back in screen terms below.
    ImGui::SetCursorPos(ImVec2(origin.x + MARGIN + static_cast<float>(index) * (COLUMN + GAP), origin.y + MARGIN));
    // The column is a card: `base` with a `border` outline, as panels sit on the window.
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + COLUMN, min.y + HEIGHT - 2 * MARGIN);
    ImDrawList* list = ImGui::GetWindowDrawList();
    // The card goes into the parent window's draw list before the child begins, so the child's
    // widgets lie over it.
    list->AddRectFilled(min, max, paint::to_imgui(palette.base), CARD_ROUNDING);
    list->AddRect(min, max, paint::to_imgui(palette.border), CARD_ROUNDING);
    // A child without a border drops its window padding unless AlwaysUseWindowPadding is set;
    // without the flag the widgets would touch the card's edge.
    ImGui::BeginChild(id, ImVec2(COLUMN, HEIGHT - 2 * MARGIN), false,
                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar |
                          ImGuiWindowFlags_AlwaysUseWindowPadding);
    std::forward<F>(body)();
    // ImGui wants EndChild whatever BeginChild returned, so that result is not read and the body
    // runs even when the child is clipped.
    ImGui::EndChild();
}

// Gives a text on every path. The answer has two layers: the outer one holds a failure, the inner
// one is empty when no file was chosen, so both are tested before the path is taken out.
std::optional<std::string> open_a_file(quorvel_app::platform::dialogs::FileDialogs* dialogs) {
    if (dialogs == nullptr) return std::string("No file dialogs");
    const std::array filters{quorvel_app::platform::dialogs::Filter{"Mesh", {"stl", "obj", "3mf"}}};
    auto answer = dialogs->open_file("Open a model", filters);
    if (!answer) return answer.error().message();
    if (!answer->has_value()) return std::string("Open cancelled");
    return "Opened " + (*answer)->string();
}

std::optional<std::string> buttons(State& state, quorvel_app::platform::dialogs::FileDialogs* dialogs) {
    std::optional<std::string> report;
    button::inline_button(icon::CUBE, "Slice plate", true);
    ImGui::SameLine();
    button::inline_button("", "Export");
    button::inline_button("", "Send", true, false);
    ImGui::SameLine();
    button::inline_button("", "Upload", false, false);

    button::quiet_button("", "Reset");
    ImGui::SameLine();
    button::quiet_button(icon::X, "Delete", true);
    ImGui::SameLine();
    button::quiet_button("", "Undo", false, false);
    ImGui::SameLine();
    button::quiet_button("", "Remove", true, false);

    // The chip is drawn with the old value and the page flips it afterwards, so the new look shows
    // from the next frame.
    if (button::filter_chip("Supports", state.chip_supports).clicked) state.chip_supports = !state.chip_supports;
    ImGui::SameLine();
    if (button::filter_chip("Models", state.chip_models).clicked) state.chip_models = !state.chip_models;

    constexpr std::array<std::pair<const char*, const char*>, 3> tools{
        {{icon::CUBE, "Models  M"}, {icon::PRINTER, "Printer  P"}, {icon::BUG, "Report a problem"}}};
    for (std::size_t i = 0; i < tools.size(); ++i) {
        if (i > 0) ImGui::SameLine();
        button::SquareLook look;
        // The comparison comes before this square's click is read. With tool 2 current, a click on
        // square 0 sets state.tool to 0 after square 0 was drawn unselected, and square 2 then
        // compares unequal too: for that one frame no square is selected.
        look.selected = state.tool == static_cast<int>(i);
        if (button::square(tools[i].first, tools[i].second, look).clicked) state.tool = static_cast<int>(i);
    }
    ImGui::SameLine();
    button::square(icon::KEYBOARD, "", button::SquareLook{});

    button::filled_button("", "A label far too long for its button", ImVec2(120, button::HEIGHT),
                          button::inline_colours(false, true));
    button::picker(icon::PRINTER, "Saturn 4 Ultra 16K");
    // The one place that fills report; a null dialogs pointer is handled by the callee.
    if (button::inline_button("", "Open a file").clicked) report = open_a_file(dialogs);
    return report;
}

void toggles(State& state) {
    toggle::switch_(state.hollow, "Hollow the model");
    toggle::switch_(state.drain, "Drain holes");
    // Items up to EndDisabled take no input, so these switches keep the values the caller passes
    // in. The State defaults give one on and one off, which shows both disabled looks.
    ImGui::BeginDisabled();
    toggle::switch_(state.locked_on, "Locked on");
    toggle::switch_(state.locked_off, "Locked off");
    ImGui::EndDisabled();

    static constexpr std::array<std::pair<std::string_view, bool>, 2> shapes{
        {{"Regular", false}, {"Small pillar", true}}};
    toggle::Segmented<bool>{COLUMN, shapes}.show(state.pillar);
    static constexpr std::array<std::pair<std::string_view, int>, 2> waits{{{"Light off", 0}, {"Resting", 1}}};
    toggle::Segmented<int>{std::nullopt, waits}.show(state.wait_mode);
    static constexpr std::array<std::pair<std::string_view, int>, 1> single{{{"Only", 0}}};
    // A control with a single choice has nothing to remember between frames, so a local set to
    // that choice's value, 0, stands in for a State member.
    int only = 0;
    ImGui::SameLine();
    toggle::Segmented<int>{std::nullopt, single}.show(only);
    ImGui::BeginDisabled();
    static constexpr std::array<std::pair<std::string_view, int>, 2> edges{{{"Look", 0}, {"Number", 1}}};
    // State starts edges at 1, so the disabled control shows its second choice, "Number", as the
    // chosen one.
    toggle::Segmented<int>{std::nullopt, edges}.show(state.edges);
    ImGui::EndDisabled();

    toggle::tone("Ready", palette.good);
    ImGui::SameLine();
    toggle::tone("Heating", palette.warning);
    ImGui::SameLine();
    toggle::tone("Offline", palette.error);
    ImGui::SameLine();
    toggle::tone("Idle", palette.text_weak);
}

void texts(State& state) {
    layout::dialog_head(icon::PRINTER, "Printer");
    layout::heading("Plate 1", "3 models");
    layout::subheading("Exposure");
    layout::hint("Times are per layer.");
    ImGui::SameLine();
    layout::help_mark("The bottom layers cure longer so that the print holds on the plate.");
    layout::subheading_with_switch("Anti-aliasing", state.anti_aliasing);
    layout::notice("Overhangs", "Some faces hang over the plate and need supports.");
    const std::array<layout::Reading, 3> rows{{
        {"Volume", "12.5 ml"},
        {"Print time", "2 h 14 min"},
        {"Note", "A value far too long for two rows of this narrow column: it goes on and on, so the "
                 "reading shows two rows and cuts the second one short"},
    }};
    layout::readings(rows);
    // The control gets a pointer to the caller's member, so a flip of the switch lands in State.
    layout::block("Hollowing", "2 mm", layout::SwitchControl{&state.hollowing}, [] {
        layout::describe("Hollowing leaves a shell of the given thickness.");
        layout::hint("Wall thickness 2 mm");
    });
    layout::block("Drainage", std::nullopt, layout::ButtonControl{icon::X, "Remove all holes"}, [] {
        layout::hint("No holes yet.");
    });
}

}  // namespace

std::optional<std::string> widgets(State& state, quorvel_app::platform::dialogs::FileDialogs* dialogs) {
    // Taken once, before the columns, since each column moves the cursor; reading it again later
    // would shift the second and third cards.
    const ImVec2 origin = ImGui::GetCursorPos();
    std::optional<std::string> report;
    column("buttons", origin, 0, [&] { report = buttons(state, dialogs); });
    column("toggles", origin, 1, [&] { toggles(state); });
    column("layout", origin, 2, [&] { texts(state); });
    // Leaves the cursor under the page, at the left edge it started from, so that whatever the
    // caller draws next does not land on the cards.
    ImGui::SetCursorPos(ImVec2(origin.x, origin.y + HEIGHT));
    return report;
}

std::optional<std::string> show(State& state, quorvel_app::platform::dialogs::FileDialogs* dialogs) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    // With zero padding the layout cursor starts at the window's corner, so the cards' margins
    // count from (0, 0).
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin("##kit-page", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoBackground);
    // Begin has read both values by now. Popping them before widgets runs gives the columns'
    // children the normal padding back; the count must match the two pushes above.
    ImGui::PopStyleVar(2);
    auto report = widgets(state, dialogs);
    ImGui::End();
    return report;
}

}  // namespace shot::kit_page
