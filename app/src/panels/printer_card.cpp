/*
 * Turns what is known of a network printer into the words and colours of its card, and draws the
 * picker for the printer a profile sends to. face reduces a reach and an optional reading to a
 * headline, tone, job and temperatures; summary, machine_face and, through it, the picker build on
 * that, so they agree on what a state is called. notes gathers the warnings as plain text and
 * destination shows them as a tooltip. The network is read and not changed here: destination hands
 * a click back through its return value or its request flag, for the caller to act on.
 */
#include "quorvel_app/panels/printer_card.hpp"

#include "printer_card/lines.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "core_base/display.hpp"
#include "quorvel_app/text.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/fonts.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/widgets/button.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"

namespace quorvel_app::panels::printer_card {

namespace {

using printer_profiles::printer::Connection;
using printer_profiles::printer::NetworkMachine;
using ui::paint::to_imgui;
using ui::theme::Colour;
namespace button = ui::widgets::button;
namespace layout = ui::widgets::layout;

// Carries its own spaces, so joined adds none around it.
constexpr std::string_view SEPARATOR = " \u00B7 ";

constexpr Colour TEXT{239, 235, 229, 255};
constexpr Colour FAINT{138, 142, 148, 255};
constexpr Colour AMBER{232, 176, 67, 255};
constexpr Colour CARD_FILL{12, 14, 17, 255};
constexpr Colour CARD_LINE{37, 42, 49, 255};
constexpr Colour HOVER_LINE{57, 65, 75, 255};

// The job row.
constexpr float JOB_NAME_SIZE = 12.5F;
constexpr float JOB_PERCENT_SIZE = 12;
constexpr float JOB_ROW_HEIGHT = 30;
// Width the name must leave free for the percentage. job_lines cuts the name to the row's width
// less this, so in a row 200 wide the name gets 160.
constexpr float JOB_PERCENT_ROOM = 40;

// The destination picker.
constexpr std::string_view STICK_HINT =
    "This printer's profile takes files on a stick; choose its network in its settings to send from here.";
constexpr std::string_view NO_MACHINE_HINT = "No printer of this model is listed to send to yet.";
constexpr std::string_view CHOOSE_MACHINES = "Choose them in its network settings";
constexpr const char* CHOOSE_GLYPH = "\uE4EA";
constexpr const char* OPEN_GLYPH = "\uE5DE";
constexpr std::string_view OPEN_HOVER = "Open the printer";
constexpr std::string_view BAR_LABEL = "The printer this profile sends to";
constexpr std::string_view BAR_HOVER_MANY = "The printer this profile sends to; press for the others it lists";
constexpr float BAR_HEIGHT = 32;
constexpr float BAR_ROUNDING = 6;
constexpr float BAR_GLYPH_SIZE = 14;
// Measured from the bar's edge to the glyph's centre, not to its side. The printer glyph on the
// left and the chevron on the right share it.
constexpr float BAR_GLYPH_INSET = 16;
constexpr float BAR_LABEL_X = 30;
constexpr float BAR_LABEL_SIZE = 12;
constexpr float BAR_HEADLINE_SIZE = 11;
constexpr float BAR_DOT_RADIUS = 3.5F;
constexpr float BAR_DOT_GAP = 8;
constexpr float BAR_LABEL_CLEARANCE = 12;
// How far left of the dot's centre the notes' hover area begins. It exceeds the dot's radius of
// 3.5, so pointing anywhere on the dot counts.
constexpr float BAR_NOTES_REACH = 4;
constexpr float NOTES_WIDTH = 280;
constexpr float NOTE_SIZE = 11;
constexpr float ROW_HEIGHT = 26;
constexpr float ROW_TEXT_X = 8;

// Every kind but Sdcp reads as PrusaLink, None included, so a caller must rule out None first, as
// notes does.
std::string_view link_word(Connection kind) { return kind == Connection::Sdcp ? "SDCP" : "PrusaLink"; }

// The answer is a view into the caller's text and must not outlive it. Blank text gives an empty
// view. In " ab " the first kept index is 1 and the last is 2; both are inclusive, so the length
// is 2 - 1 + 1 = 2.
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view SPACE = " \t\n\r\f\v";
    const std::size_t first = text.find_first_not_of(SPACE);
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(SPACE);
    return text.substr(first, last - first + 1);
}

// A machine as the picker names it: its trimmed name, or its address when the name is
// blank, its control characters shown escaped (the name is what the printer called
// itself).
std::string machine_label(const NetworkMachine& machine) {
    const std::string_view name = trimmed(machine.name);
    return core_base::display::shown(name.empty() ? std::string_view(machine.address) : name);
}

// One row of text with its left edge at `left` and its line box centred on `centre_y`,
// recorded as a label; answers the text's rectangle.
ImRect text_at(ImDrawList* list, float left, float centre_y, std::string_view text, float size, Colour colour) {
    ImFont* font = ui::fonts::get(ui::fonts::Family::proportional(), size);
    const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0, text.data(), text.data() + text.size());
    const ImVec2 at(left, centre_y - extent.y / 2);
    list->AddText(font, size, at, to_imgui(colour), text.data(), text.data() + text.size());
    const ImRect rect(at, ImVec2(at.x + extent.x, at.y + extent.y));
    // Empty text records no label, but its rectangle still comes back with its left edge in place,
    // so a caller can position the next piece from it.
    if (!text.empty()) lines::record_label(text, rect);
    return rect;
}

// The separator goes in once there is something before it, so one part stands alone and an empty
// list gives an empty string.
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) {
        if (!out.empty()) out += SEPARATOR;
        out += part;
    }
    return out;
}

}  // namespace

// Quiet breaks out to the last return, which also catches a value outside the enumerators. Without
// a default label, a compiler that warns about unhandled enumerators can point here when a Tone is
// added.
ui::theme::Colour tone_colour(Tone tone) {
    switch (tone) {
        case Tone::Working: return {242, 118, 58, 255};
        case Tone::Ready: return {79, 207, 138, 255};
        case Tone::Paused: return {232, 176, 67, 255};
        case Tone::Fault: return {239, 91, 75, 255};
        case Tone::Quiet: break;
    }
    return {138, 142, 148, 255};
}

// Rounds up to whole minutes, so zero seconds alone gives "Almost done": 1 s is "1 min left", 3600
// s is "1 h left", and 5430 s is 90 minutes and a half, hence 91, shown as "1 h 31 min left".
// Testing the remainder instead of adding 59 first keeps a huge count from overflowing.
std::string left(std::uint64_t remaining_s) {
    const std::uint64_t m = remaining_s / 60 + (remaining_s % 60 != 0 ? 1 : 0);
    if (m == 0) return "Almost done";
    if (m < 60) return fmt::format("{} min left", m);
    const std::uint64_t h = m / 60;
    const std::uint64_t r = m % 60;
    if (r == 0) return fmt::format("{} h left", h);
    return fmt::format("{} h {} min left", h, r);
}

std::string capitalised(std::string_view word) { return text::upper_first(word); }

// The printer's own texts (stage, state word, file name, error) are shown with their
// control characters escaped.
Face face(network::Reach reach, const network::Reading* reading) {
    Face out;
    if (reading == nullptr) {
        switch (reach) {
            case network::Reach::Answering: out.headline = "Connecting"; break;
            case network::Reach::NotAnswering:
                out.headline = "Not answering";
                out.tone = Tone::Fault;
                break;
            case network::Reach::NotAsked: out.headline = "Not asked yet"; break;
        }
        return out;
    }
    // A reading is a variant. Any alternative other than a State means the last attempt failed,
    // and the card says just that; the failure's own text reaches the user through notes.
    const auto* state = std::get_if<printer_link::state::State>(reading);
    if (state == nullptr) {
        out.headline = "Not answering";
        out.tone = Tone::Fault;
        return out;
    }

    // Tested before busy, so that a paused print is shown neither as "Ready" nor under its raw
    // stage word. A printer may report the pause in its stage or in its state word, and either is
    // enough; "pausing" already counts. An absent stage compares unequal to every word.
    const bool paused = state->stage == "paused" || state->stage == "pausing" || state->state == "paused";
    if (paused) {
        out.headline = "Paused";
        out.tone = Tone::Paused;
    } else if (!state->busy) {
        out.headline = "Ready";
        out.tone = Tone::Ready;
    } else {
        // The stage is the more exact word, so the state word is used when no stage is given.
        out.headline = core_base::display::shown(capitalised(state->stage ? *state->stage : state->state));
        out.tone = Tone::Working;
    }

    // Without a file there is no job, even on a busy printer. An idle printer that still names a
    // file gets a job too, whose detail tells how that print ended.
    if (state->file) {
        // The printer's own words (its stage, file name and error) are shown with their
        // control characters escaped: none becomes a line break on the card.
        Job job{.name = core_base::display::shown(*state->file), .detail = {}, .progress = std::nullopt};
        // The order of these branches matters: a running print shows its progress, then an error
        // goes ahead of the stage, so that a print stopped by a fault gives its reason and not a
        // bare "Stopped". Progress is set in the busy branch alone, which is why summary gives no
        // percentage for an old print.
        if (state->busy) {
            std::vector<std::string> parts;
            // A layer is shown when both numbers are known. If the remaining time is missing as
            // well, the detail stays empty.
            if (state->layer && state->layer_count) {
                parts.push_back(fmt::format("Layer {} of {}", *state->layer, *state->layer_count));
            }
            if (state->remaining_s) parts.push_back(left(*state->remaining_s));
            job.detail = joined(parts);
            job.progress = state->progress;
        } else if (state->error) {
            job.detail = fmt::format("Stopped: {}", core_base::display::shown(*state->error));
        } else if (state->stage == "stopped") {
            job.detail = "Stopped";
        } else if (state->stage == "complete") {
            job.detail = "Finished";
        } else {
            job.detail = "Last print";
        }
        out.job = std::move(job);
    }

    std::vector<std::string> temperatures;
    if (state->uv_led_c) temperatures.push_back(fmt::format("Light source {:.0f} \u00B0C", *state->uv_led_c));
    if (state->chamber_c) temperatures.push_back(fmt::format("Hood {:.0f} \u00B0C", *state->chamber_c));
    // Left unset when no temperature is reported, so the caller can tell "none" from an empty
    // line.
    if (!temperatures.empty()) out.temperatures = joined(temperatures);
    return out;
}

// A listed machine that resolves to a known printer gets that printer's face. For one that does
// not, the scan decides: after a scan its absence is a fault, before one it simply has not been
// looked for.
Face machine_face(const network::Network& network, const NetworkMachine& machine) {
    if (const auto target = network::resolve(network.boards, network.prusas, machine)) {
        return face(network.reach(*target), network.reading(*target));
    }
    Face out;
    if (network.scanned) {
        out.headline = "Not answering";
        out.tone = Tone::Fault;
    } else {
        out.headline = "Not asked yet";
        out.tone = Tone::Quiet;
    }
    return out;
}

// The progress is a fraction, so 0.42 reads as "42%". Without a job in progress the headline is
// the whole summary; f is not const so that the headline can be moved out.
std::string summary(network::Reach reach, const network::Reading* reading) {
    Face f = face(reach, reading);
    if (f.job && f.job->progress) {
        return fmt::format("{}, {}, {:.0f}%", f.headline, f.job->name, *f.job->progress * 100.0F);
    }
    return std::move(f.headline);
}

// The progress comes in already unwrapped; the optional one inside the job is not read here, so
// the caller decides what to do when there is none.
void job_lines(float progress, const Job& job) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0F);
    // Reserves the row and moves the cursor past it. The texts are then drawn over it from the
    // position saved above, so that position has to be read first.
    ImGui::Dummy(ImVec2(width, JOB_ROW_HEIGHT));
    ImDrawList* list = ImGui::GetWindowDrawList();
    const float middle = at.y + JOB_ROW_HEIGHT / 2;
    ImFont* font = ui::fonts::get(ui::fonts::Family::proportional(), JOB_NAME_SIZE);
    const std::string name =
        ui::paint::ellipsize(job.name, std::max(width - JOB_PERCENT_ROOM, 0.0F), font, JOB_NAME_SIZE);
    const ImRect name_rect = text_at(list, at.x, middle, name, JOB_NAME_SIZE, TEXT);
    const std::string percent = fmt::format("{:.0f}%", progress * 100.0F);
    const float percent_width = ui::paint::text_width(
        percent, ui::fonts::get(ui::fonts::Family::proportional(), JOB_PERCENT_SIZE), JOB_PERCENT_SIZE);
    // The percentage stands at the row's right end, never over the name.
    const float percent_left = std::max(at.x + width - percent_width, name_rect.Max.x + 8);
    text_at(list, percent_left, middle, percent, JOB_PERCENT_SIZE, TEXT);
}

// The notes come in a fixed order: a mismatched link, the printer's last trouble, a failed search,
// then addresses that stayed silent. With no machine chosen there is nothing to explain and the
// list is empty.
std::vector<Note> notes(const network::Network& network, Connection kind) {
    std::vector<Note> out;
    const NetworkMachine* chosen = network.chosen_machine();
    if (chosen == nullptr) return out;
    if (const auto target = network::resolve(network.boards, network.prusas, *chosen)) {
        // The target is a variant of printer pointers, and the alternative it holds tells the
        // link.
        const Connection link = std::holds_alternative<const net_sdcp::printer::Printer*>(*target)
                                    ? Connection::Sdcp
                                    : Connection::PrusaLink;
        // A profile without a connection cannot disagree with the printer, and link_word has no
        // word for None.
        if (kind != Connection::None && link != kind) {
            out.push_back(Note{fmt::format("{} speaks {}, but this profile sends over {}: set its network in the "
                                           "printer's settings.",
                                           network.label(*target), link_word(link), link_word(kind))});
        }
        if (const network::Reading* reading = network.reading(*target)) {
            if (const auto* trouble = std::get_if<network::Trouble>(reading)) out.push_back(Note{trouble->text});
        }
    }
    // A failure's text is a note of its own, under the line it explains.
    if (network.scan_trouble) {
        out.push_back(Note{"The search could not go out on any network"});
        if (!network.scan_trouble->text.empty()) out.push_back(Note{network.scan_trouble->text});
    }
    // The stored address is trimmed before it is compared with the probed address's text, so stray
    // spaces around it do not hide a failed probe. Each matching probe adds its own note.
    const std::string_view address = trimmed(chosen->address);
    for (const auto& [probed, trouble] : network.probed) {
        std::string text = probed.text();
        if (text != address) continue;
        out.push_back(Note{fmt::format("Nothing answered at {}", text)});
        if (trouble) out.push_back(Note{trouble->text});
    }
    return out;
}

// Draws the picker and answers a value just in the frame of a click, otherwise nothing. A profile
// without a connection gets a hint, and an empty list gets a hint with a button. That button
// raises request; it is never lowered here, so the caller has to clear it.
std::optional<Chosen> destination(const network::Network& network, Connection kind, bool& request) {
    if (kind == Connection::None) {
        layout::hint(STICK_HINT);
        return std::nullopt;
    }
    if (network.machines.empty()) {
        layout::hint(NO_MACHINE_HINT);
        const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0F);
        if (button::filled_button(CHOOSE_GLYPH, CHOOSE_MACHINES, ImVec2(width, button::HEIGHT),
                                  button::inline_colours(false, true))
                .clicked) {
            request = true;
        }
        return std::nullopt;
    }
    const NetworkMachine* chosen = network.chosen_machine();
    // The list has entries but none is the chosen one, so there is no bar to draw.
    if (chosen == nullptr) return std::nullopt;
    const auto target = network::resolve(network.boards, network.prusas, *chosen);
    // With a single machine there is nothing to pick: the bar gets no chevron and no focus ring,
    // and a click opens no list.
    const bool many = network.machines.size() >= 2;
    std::optional<Chosen> answer;

    // The Open button, only for a machine that names a saved printer.
    if (target) {
        const ImVec2 start = ImGui::GetCursorScreenPos();
        // Centred on the bar's height.
        ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + (BAR_HEIGHT - 28) / 2));
        if (button::square(OPEN_GLYPH, OPEN_HOVER, button::SquareLook{.size = 28, .glyph_size = 16}).clicked) {
            answer = Chosen{Chosen::Open{network::binding_key(*target)}};
        }
        ImGui::SameLine();
        // SameLine would keep the button's lowered top, (32 - 28) / 2 = 2 below the row's, so the
        // height is put back for the bar.
        ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, start.y));
    }

    // The bar.
    const ImGuiID id = ImGui::GetID("##destination-bar");
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Measured after the Open button, so the bar takes whatever width that button leaves.
    const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0F);
    const ImRect rect(at, ImVec2(at.x + width, at.y + BAR_HEIGHT));
    ImGui::ItemSize(rect.GetSize());
    const std::optional<button::Response> sensed = button::sense_at(id, rect, many);
    const button::Response response = sensed ? *sensed : button::unseen(id, many);
    const std::string label = machine_label(*chosen);
    button::record(response, ui::access::Role::ComboBox, BAR_LABEL);

    const ImGuiID list_id = ImHashStr("##destination-list", 0, id);
    // A click while the list is already open does not open it afresh.
    if (many && response.clicked && !ImGui::IsPopupOpen(list_id, ImGuiPopupFlags_None)) ImGui::OpenPopupEx(list_id);

    // Painting and tooltips are all that depend on visibility. The drop-down below stays outside,
    // because an open pop-up has to be submitted in every frame or the toolkit closes it.
    if (response.visible) {
        ImDrawList* list = ImGui::GetWindowDrawList();
        const float middle = rect.GetCenter().y;
        button::fill(list, rect, CARD_FILL, BAR_ROUNDING);
        button::stroke_inside(list, rect, response.hovered && many ? HOVER_LINE : CARD_LINE, BAR_ROUNDING);
        button::glyph_centred(list, ImVec2(rect.Min.x + BAR_GLYPH_INSET, middle), ui::fonts::icon::PRINTER,
                              BAR_GLYPH_SIZE, FAINT);
        if (many) {
            button::glyph_centred(list, ImVec2(rect.Max.x - BAR_GLYPH_INSET, middle), button::PICKER_CHEVRON,
                                  BAR_GLYPH_SIZE, FAINT);
        }
        // The 30 clears the chevron, which is centred 16 from the edge and reaches 7 further in;
        // without a chevron 10 is enough.
        const float right_limit = rect.Max.x - (many ? 30.0F : 10.0F);
        const Face f = machine_face(network, *chosen);
        const Colour tone = tone_colour(f.tone);
        const float headline_width = ui::paint::text_width(
            f.headline, ui::fonts::get(ui::fonts::Family::proportional(), BAR_HEADLINE_SIZE), BAR_HEADLINE_SIZE);
        // The bar is laid out from the right, and the label gets what remains. With the chevron,
        // in a bar 300 wide with a headline 80 wide, the limit is 270, the headline starts at 190,
        // the dot sits at 182, and the label runs from 30 to 170, a room of 140.
        const float headline_left = right_limit - headline_width;
        text_at(list, headline_left, middle, f.headline, BAR_HEADLINE_SIZE, tone);
        const float dot_x = headline_left - BAR_DOT_GAP;
        list->AddCircleFilled(ImVec2(dot_x, middle), BAR_DOT_RADIUS, to_imgui(tone));
        const float label_left = rect.Min.x + BAR_LABEL_X;
        const float label_room = std::max(dot_x - BAR_LABEL_CLEARANCE - label_left, 0.0F);
        ImFont* label_font = ui::fonts::get(ui::fonts::Family::proportional(), BAR_LABEL_SIZE);
        text_at(list, label_left, middle, ui::paint::ellipsize(label, label_room, label_font, BAR_LABEL_SIZE),
                BAR_LABEL_SIZE, TEXT);
        if (many) ui::focus::ring(id, rect, BAR_ROUNDING);

        // The notes show over the headline part; the plain hover text elsewhere.
        const std::vector<Note> found = notes(network, kind);
        const ImRect notes_part(ImVec2(dot_x - BAR_NOTES_REACH, rect.Min.y), ImVec2(right_limit, rect.Max.y));
        // The last argument turns off clipping to the current clip rectangle; the test for
        // hovering the bar itself is already part of the condition.
        const bool over_notes =
            !found.empty() && response.hovered && ImGui::IsMouseHoveringRect(notes_part.Min, notes_part.Max, false);
        const ImGuiID notes_id = ImHashStr("##destination-notes", 0, id);
        ui::tooltip::delayed(notes_id, over_notes, [&] {
            // The text width is the tooltip's width less the padding on both sides. The empty item
            // below it has that width and no height, and keeps the tooltip from shrinking around
            // short notes.
            const float wrap = NOTES_WIDTH - 2 * ImGui::GetStyle().WindowPadding.x;
            ImGui::Dummy(ImVec2(wrap, 0));
            ImFont* font = ui::fonts::get(ui::fonts::Family::proportional(), NOTE_SIZE);
            for (const Note& note : found) {
                for (const std::string& row : ui::paint::wrap(note.text, wrap, 8, font, NOTE_SIZE)) {
                    const ImVec2 pos = ImGui::GetCursorScreenPos();
                    const ImVec2 extent =
                        font->CalcTextSizeA(NOTE_SIZE, FLT_MAX, 0, row.data(), row.data() + row.size());
                    ImGui::Dummy(extent);
                    ImGui::GetWindowDrawList()->AddText(font, NOTE_SIZE, pos, to_imgui(AMBER), row.data(),
                                                        row.data() + row.size());
                }
                lines::record_label(note.text, ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
            }
        });
        ui::tooltip::delayed_text(id, response.hovered && !over_notes, many ? BAR_HOVER_MANY : BAR_LABEL);
    }

    // The drop-down of every machine the profile lists; whether it is open is the
    // toolkit's pop-up state under an id derived from the bar's.
    ImGui::SetNextWindowPos(ImVec2(rect.Min.x, rect.Max.y + 4));
    // As wide as the bar, as high as its rows.
    ImGui::SetNextWindowSizeConstraints(ImVec2(rect.GetWidth(), 0), ImVec2(rect.GetWidth(), FLT_MAX));
    // The position and size set above are used up by this call, so nothing that opens a window may
    // come between. EndPopup belongs inside the branch, as it may be called only when this answers
    // true.
    if (ImGui::BeginPopupEx(list_id, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove)) {
        for (std::size_t i = 0; i < network.machines.size(); ++i) {
            const NetworkMachine& machine = network.machines[i];
            const std::string row = fmt::format("{}  \u00B7  {}", machine_label(machine),
                                                machine_face(network, machine).headline);
            // Machines are matched by address, so two entries with the same address are both
            // marked.
            const bool selected = machine.address == chosen->address;
            // Every row uses the same "##machine" label, and names may repeat, so the index is
            // what keeps the rows' ids apart.
            ImGui::PushID(static_cast<int>(i));
            const ImVec2 row_at = ImGui::GetCursorScreenPos();
            // The text is drawn as given, never parsed as a toolkit label.
            const bool clicked = ImGui::Selectable("##machine", selected, ImGuiSelectableFlags_None,
                                                   ImVec2(0, ROW_HEIGHT));
            // The full row is recorded here, while the text drawn below may be cut to fit.
            button::record(button::last_item(clicked), ui::access::Role::SelectableLabel, row, selected);
            ImFont* font = ui::fonts::get(ui::fonts::Family::proportional(), BAR_LABEL_SIZE);
            const float room = std::max(ImGui::GetItemRectSize().x - 2 * ROW_TEXT_X, 0.0F);
            const std::string shown = ui::paint::ellipsize(row, room, font, BAR_LABEL_SIZE);
            const ImVec2 extent =
                font->CalcTextSizeA(BAR_LABEL_SIZE, FLT_MAX, 0, shown.data(), shown.data() + shown.size());
            ImGui::GetWindowDrawList()->AddText(font, BAR_LABEL_SIZE,
                                                ImVec2(row_at.x + ROW_TEXT_X, row_at.y + (ROW_HEIGHT - extent.y) / 2),
                                                to_imgui(TEXT), shown.data(), shown.data() + shown.size());
            // Clicking the row that is already selected answers as well; the caller gets the
            // address, not the index.
            if (clicked) answer = Chosen{Chosen::Machine{machine.address}};
            ImGui::PopID();
        }
        ImGui::EndPopup();
    }
    return answer;
}

}  // namespace quorvel_app::panels::printer_card
