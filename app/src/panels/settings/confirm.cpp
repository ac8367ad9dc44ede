/*
 * Words the question asked before something is removed from the settings and shows it in a modal
 * sheet. question() picks the wording by the kind of request, looking names up in the catalogue,
 * and ask() builds it anew on each call, draws it and reports what was pressed. Nothing is deleted
 * here: the caller acts on the answer, and Undecided means the sheet has to be shown again.
 */
#include "quorvel_app/panels/settings/confirm.hpp"

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "quorvel_app/panels/modal.hpp"
#include "quorvel_app/panels/settings.hpp"
#include "quorvel_app/panels/settings/frame.hpp"
#include "quorvel_app/ui/fonts.hpp"
#include "quorvel_app/ui/theme.hpp"
#include "quorvel_app/ui/widgets/button.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"

namespace quorvel_app::panels::settings::confirm {

namespace {

namespace button = ui::widgets::button;
namespace layout = ui::widgets::layout;
using printer_profiles::catalogue::Catalogue;
using printer_profiles::store::Kind;
using quorvel_app::settings::Deleting;
using ui::theme::palette;

constexpr std::string_view SHEET_ID = "##confirm_sheet";
constexpr float CONTENT_WIDTH = 380;
constexpr float MARGIN = 12;
constexpr float ROUNDING = 8;
constexpr float TITLE_SIZE = 15;
constexpr float BODY_SIZE = 12.5F;
constexpr float TITLE_GAP = 6;
constexpr float PARAGRAPH_GAP = 6;
constexpr float ROW_GAP = 8;
constexpr float BUTTON_GAP = 8;

constexpr std::string_view CANNOT_UNDO = "This cannot be undone.";

// Whether the id is one of the compiled-in printers' (bytes compared as they are).
bool shipped(std::string_view id) {
    return std::ranges::any_of(printer_profiles::catalogue::PRINTER_TEXTS,
                               [&](const printer_profiles::catalogue::CompiledText& row) { return row.id == id; });
}

// An id the catalogue does not know stands in for the name, so the question still says what it is
// about. A known one gives maker and name, such as "Acme One".
std::string machine_name(const Catalogue& catalogue, std::string_view id) {
    const auto found = catalogue.printers.find(id);
    if (found == catalogue.printers.end()) return std::string(id);
    return fmt::format("{} {}", found->second.value.manufacturer, found->second.value.name);
}

// Works on maps whose entries carry `value.name`; as in machine_name, an unknown id is shown as it
// is.
template <class Map>
std::string name_in(const Map& map, std::string_view id) {
    const auto found = map.find(id);
    return found != map.end() ? found->second.value.name : std::string(id);
}

std::string profile_name(const Catalogue& catalogue, Kind kind, std::string_view id) {
    // Printers and resins have question builders of their own, so here they fall through to the
    // bare id. There is no default case, which lets a compiler's switch warning point out a Kind
    // added later.
    switch (kind) {
        case Kind::Support: return name_in(catalogue.supports, id);
        case Kind::Hollow: return name_in(catalogue.hollow, id);
        case Kind::Drain: return name_in(catalogue.drain, id);
        case Kind::Printer:
        case Kind::Resin: break;
    }
    return std::string(id);
}

// The printers other than `printer` the resin is tuned for; none when the lookup fails.
std::vector<std::string> others(const Catalogue& catalogue, std::string_view printer, std::string_view resin) {
    auto names = quorvel_app::settings::other_printers(catalogue, printer, resin);
    return names ? std::move(*names) : std::vector<std::string>{};
}

// The separator goes in front of a name once there is text before it, so {"A", "B"} gives "A, B"
// and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) {
        if (!out.empty()) out += ", ";
        out += name;
    }
    return out;
}

Question machine(const Catalogue& catalogue, const Deleting::Machine& m) {
    Question q;
    q.title = "Remove this machine";
    q.body = fmt::format("Remove {} and everything you changed on it?", machine_name(catalogue, m.printer));
    // The removal is final for the user's changes even when the machine itself can be added again,
    // so `cannot_undo` is set either way and this detail only softens it.
    if (shipped(m.printer)) {
        q.detail = "The machine stays in the library, so it can be added again with the numbers this build ships.";
    }
    q.action = "Remove";
    q.cannot_undo = true;
    return q;
}

Question take_off(const Catalogue& catalogue, const Deleting::TakeOff& t) {
    const std::string name = resin_name(catalogue.resins, t.resin);
    const auto thrown = quorvel_app::settings::is_thrown_away_with_the_printer(catalogue.resins, t.printer, t.resin);
    Question q;
    q.title = "Take this resin off";
    // The lookup can fail, so the result must be both present and true for the delete wording. In
    // the other cases the take-off wording below is used, which leaves `cannot_undo` false.
    if (thrown && *thrown) {
        q.body = fmt::format("Delete {}?", name);
        q.detail = "Nothing was ever typed into it, so it is not kept in the pool.";
        q.action = "Delete";
        q.cannot_undo = true;
        return q;
    }
    const std::vector<std::string> names = others(catalogue, t.printer, t.resin);
    q.body = fmt::format("Take {} off this printer?", name);
    q.detail = names.empty() ? std::string("It stays in the pool, for this or any other printer to take back.")
                             : fmt::format("It stays in the pool, measured on {}.", joined(names));
    q.action = "Take off";
    q.cannot_undo = false;
    return q;
}

Question resin(const Catalogue& catalogue, const Deleting::Resin& r) {
    // An empty printer id excludes none: every printer the resin is tuned for.
    const std::vector<std::string> names = others(catalogue, "", r.resin);
    Question q;
    q.title = "Delete this resin";
    q.body = fmt::format("Delete {} and the exposures measured for it?", resin_name(catalogue.resins, r.resin));
    // With no printers to name the detail stays unset, and contents() then leaves out its
    // paragraph and the gap before it.
    if (!names.empty()) q.detail = fmt::format("It comes off {} as well.", joined(names));
    q.action = "Delete";
    q.cannot_undo = true;
    return q;
}

Question profile(const Catalogue& catalogue, const Deleting::Profile& p) {
    Question q;
    q.title = "Delete this profile";
    q.body = fmt::format("Delete {}?", profile_name(catalogue, p.kind, p.id));
    q.action = "Delete";
    q.cannot_undo = true;
    return q;
}

// The sheet's contents, `CONTENT_WIDTH` wide; the button pressed this frame, if any.
Answer contents(const Question& q) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    const float left = ImGui::GetCursorScreenPos().x;
    const float right = left + CONTENT_WIDTH;
    // Paragraphs wrap at the content width, whatever size the sheet had last frame.
    const float saved_work = w->WorkRect.Max.x;
    const float saved_content = w->ContentRegionRect.Max.x;
    w->WorkRect.Max.x = right;
    w->ContentRegionRect.Max.x = right;
    // Gaps are given exactly below.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(BUTTON_GAP, 0));

    Answer answer = Answer::Undecided;
    text(q.title, ui::fonts::Family::semibold(), TITLE_SIZE, palette.text, CONTENT_WIDTH);
    frame::space(TITLE_GAP);
    text(q.body, ui::fonts::Family::proportional(), BODY_SIZE, palette.text, CONTENT_WIDTH);
    if (q.detail) {
        frame::space(PARAGRAPH_GAP);
        layout::describe(*q.detail);
    }
    if (q.cannot_undo) {
        frame::space(PARAGRAPH_GAP);
        layout::describe(CANNOT_UNDO);
    }
    frame::space(ROW_GAP);
    if (button::inline_button("", q.action, true, true).clicked) answer = Answer::Confirmed;
    ImGui::SameLine(0, BUTTON_GAP);
    // Cancel takes what the action button leaves of the row. If that button is 100 wide, 380 - 100
    // - 8 leaves 272. The cursor is read after SameLine, so the gap is already counted, and the
    // floor of zero covers an action label wider than the row.
    const float rest = std::max(right - ImGui::GetCursorScreenPos().x, 0.0F);
    if (button::filled_button("", "Cancel", ImVec2(rest, button::HEIGHT), button::inline_colours(false, true))
            .clicked) {
        answer = Answer::Cancelled;
    }

    ImGui::PopStyleVar();
    // ImGui sizes a window's content from the furthest point reached, so this keeps the sheet at
    // full width even if the texts are short.
    w->DC.CursorMaxPos.x = std::max(w->DC.CursorMaxPos.x, right);
    w->WorkRect.Max.x = saved_work;
    w->ContentRegionRect.Max.x = saved_content;
    return answer;
}

}  // namespace

std::string resin_name(const quorvel_app::settings::Resins& resins, std::string_view id) {
    const auto found = resins.find(id);
    return found != resins.end() ? found->second.value.name : std::string(id);
}

Question question(const Catalogue& catalogue, const Deleting& request) {
    // One overload for each alternative of the request: an alternative added without its overload
    // fails to compile here instead of going unasked. The reference only has to live through the
    // visit.
    struct Visitor {
        const Catalogue& catalogue;
        Question operator()(const Deleting::Machine& m) const { return machine(catalogue, m); }
        Question operator()(const Deleting::TakeOff& t) const { return take_off(catalogue, t); }
        Question operator()(const Deleting::Resin& r) const { return resin(catalogue, r); }
        Question operator()(const Deleting::Profile& p) const { return profile(catalogue, p); }
    };
    return std::visit(Visitor{catalogue}, request.what);
}

Answer ask(const Catalogue& catalogue, const Deleting& request) {
    const Question q = question(catalogue, request);
    Answer pressed = Answer::Undecided;
    // Always the last sheet of the frame, so the topmost one.
    const modal::Sheet sheet{.id = SHEET_ID, .margin = MARGIN, .topmost = true, .rounding = ROUNDING};
    // contents() runs inside show() and writes `pressed` through the capture, so the value may be
    // read only after show() returns. It stays Undecided if no button was pressed.
    const bool close = modal::show(sheet, [&] { pressed = contents(q); });
    // Escape or a click beside the sheet cancels, whatever a button said.
    return close ? Answer::Cancelled : pressed;
}

}  // namespace quorvel_app::panels::settings::confirm
