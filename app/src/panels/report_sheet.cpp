// The problem-report sheet: the form, the composed report and the three ways to hand
// it over.

#include "quorvel_app/panels/report_sheet.hpp"

#include <algorithm>
#include <cstdint>
#include <cfloat>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "core_pipeline/output.hpp"

#include "quorvel_app/panels/modal.hpp"
#include "quorvel_app/platform/dialogs.hpp"
#include "quorvel_app/platform/url.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/fonts.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/theme.hpp"
#include "quorvel_app/ui/widgets/button.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"
#include "quorvel_app/ui/widgets/toggle.hpp"

namespace quorvel_app::panels::report_sheet {

namespace {

namespace button = ui::widgets::button;
namespace layout = ui::widgets::layout;
namespace toggle = ui::widgets::toggle;
using ui::paint::to_imgui;
using ui::theme::palette;

constexpr const char* BUG_GLYPH = "\uE5F4";
constexpr const char* COPY_GLYPH = "\uE198";
constexpr const char* SAVE_GLYPH = "\uE248";
constexpr float MARGIN = 18;
constexpr float FIELD_HEIGHT = 56;
constexpr float FIELD_FONT = 12.5F;
constexpr float LABEL_FONT = 11;
constexpr float REPORT_FONT = 11;
// The margin lies on all four sides of the preview text, so the frame is 2 * 8 = 16 pixels wider
// and taller than the area the text scrolls in.
constexpr float PREVIEW_MARGIN = 8;

constexpr std::string_view INTRO =
    "Quorvel is in alpha, and a report is how a bug gets fixed. Nothing is sent from here: what you see below "
    "stays on this machine until you hand it over yourself.";
constexpr std::string_view MODEL_NOTE =
    "Your model is never in the report. Attach it to the issue yourself only if it is yours to share \u2014 a "
    "small shape that shows the same bug is better for everyone.";
constexpr std::string_view NO_FORM_HOVER =
    "This build names no issue form: copy the report or save it as a file instead";

// Vertical space of exactly `height` (the sheet lays out with no item spacing).
void gap(float height) { ImGui::Dummy(ImVec2(0, height)); }

// The sheet's contents for one frame.
void contents(Window& window, const report::Facts& facts, const Size& size) {
    // A reference into the window's state: what the fields and switches change below is still
    // there in the next frame, and after the sheet is closed.
    report::ReportForm& form = window.machine.report;
    // The vertical spacing of 0 makes each gap() exact. The horizontal 8 matters too: handed_over
    // reads it back from the style to space its buttons, so this style must stay pushed until that
    // call is done.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 0));

    // The content width, which the sheet fits itself to.
    ImGui::Dummy(ImVec2(size.width, 0));
    // Closing just clears the flag. The rest of this frame is still drawn, so the pushes and pops
    // below stay balanced, and step returns early from the next frame on.
    if (layout::dialog_head(BUG_GLYPH, "Report a problem")) form.open = false;
    gap(8);
    {
        const ImVec2 pos = ImGui::GetCursorScreenPos();
        ImGui::GetWindowDrawList()->AddRectFilled(pos, ImVec2(pos.x + size.width, pos.y + 1),
                                                  to_imgui(palette.border));
        ImGui::Dummy(ImVec2(size.width, 1));
    }
    gap(10);

    // Declared outside the child because it is composed inside it, between the switches and the
    // preview, and is needed again by handed_over after EndChild.
    std::string report_text;
    // The form and the preview share one child of fixed height, so they scroll together while the
    // head above and the buttons below stay in place.
    ImGui::BeginChild("##report_form", ImVec2(size.width, size.height), false, ImGuiWindowFlags_NoBackground);
    layout::hint(INTRO);
    gap(12);
    asked("What happened, and what you expected instead", form.what);
    asked("How to reproduce it", form.steps);
    toggle::switch_(form.with_profiles, "The printer and resin profiles");
    toggle::switch_(form.with_tools, "What the tool panels are set to");
    toggle::switch_(form.with_plate, "How much stands on the plate");
    gap(8);
    layout::hint(MODEL_NOTE);
    gap(12);
    // Composed after the fields and switches have run, so the preview and the text handed over
    // already hold this frame's edits. Moved above them, both would lag one frame behind the form.
    report_text = report::compose(form, facts);
    layout::heading("The report");
    gap(4);
    shown(report_text, size.preview);
    ImGui::EndChild();

    gap(12);
    // Takes the same string that the preview shows, so what is copied or saved is what the user
    // can read.
    handed_over(window, report_text, facts);
    ImGui::PopStyleVar();
}

// Puts the report on the clipboard (the toolkit hands it to the platform's).
void to_clipboard(const std::string& text) { ImGui::SetClipboardText(text.c_str()); }

// Asks for a path and writes the report there. It dereferences window.environment without a test,
// so the caller must have checked it; handed_over does. A missing dialog or a dialog error ends as
// a failed status, and a cancelled dialog leaves the status as it was.
void save(Window& window, const std::string& report_text) {
    status::Status& status = window.machine.status;
    if (window.environment->dialogs == nullptr) {
        status = status::Status::Failed{"cannot save the report: no file dialog can be shown here"};
        return;
    }
    const platform::dialogs::Filter filter{"Markdown", {"md"}};
    auto answer = window.environment->dialogs->save_file("Save the report", filter, "quorvel-report.md");
    if (!answer) {
        status = status::Status::failed(answer.error());
        return;
    }
    if (!answer->has_value()) return;  // cancelled
    // The answer has two layers: the outer one tells whether the dialog worked, the inner one
    // whether a path was chosen. Both have been tested by now. The reference points into `answer`,
    // which lives until the function returns.
    const std::filesystem::path& path = **answer;
    auto written = write_replacing(path, report_text);
    // A default-constructed std::expected<void, ...> means success, so only a failed write has to
    // set it.
    std::expected<void, core_base::error::Context> outcome;
    if (!written) {
        outcome = std::unexpected(
            core_base::error::Context(fmt::format("cannot write the report to {}", path.string()), written.error()));
    }
    // Success and failure share this call: the text describes the good ending, and the outcome
    // carries the error, with the path in its message, if there was one.
    status.report(fmt::format("Saved {}", path.string()), std::move(outcome));
}

}  // namespace

// Leaves room around the sheet within fixed bounds. A 1280 x 800 screen gives a width of 520 (1184
// clamped), a height of 420 (594 clamped) and a preview of 0.45 * 420 = 189. At 360 x 300 the
// lower bounds win: 300, 160 and 120, so on a very small screen the sheet can be wider than the
// screen less its 96-pixel allowance.
Size size_for(float w, float h) {
    const float width = std::clamp(w - 96.0F, 300.0F, 520.0F);
    const float height = std::clamp(h - 206.0F, 160.0F, 420.0F);
    return Size{width, height, std::max(0.45F * height, 120.0F)};
}

// Builds the facts anew from the window's current state on each call. Parts that are absent, such
// as a failure or the services, leave their field at its default.
report::Facts facts_of(Window& window) {
    const state::Machine& m = window.machine;
    const slicing::Slicing& s = m.slicing;
    report::Facts facts;
    // Picks up a failure just while it is the current status; once another status has replaced it,
    // last_failure stays unset.
    if (const auto* failed = m.status.get<status::Status::Failed>()) facts.last_failure = failed->text;
    facts.printer = s.printer;
    facts.printer_id = s.printer_id;
    facts.resin = s.resin;
    // An empty id is left out, so a resin_id that is set always holds some text.
    if (!s.resin_id.empty()) facts.resin_id = s.resin_id;
    facts.format = s.format;

    const scene::Scene& scene = window.doc.scene;
    for (const scene::SceneObject& object : scene.objects) {
        // A model must pass both tests to be counted; one that fails either adds nothing to the
        // model, triangle or vertex totals.
        if (!scene.on_plate(object) || !scene::Scene::printable(object)) continue;
        const auto& built = object.hollow.built;
        // The built hollow mesh takes the place of the object's own mesh when there is one, so the
        // totals describe the hollowed shape. If the chosen mesh is null, the model is still
        // counted but adds no triangles or vertices.
        const core_geometry::mesh::SharedMesh& mesh = built && built->mesh ? built->mesh : object.mesh;
        ++facts.plate.models;
        if (mesh) {
            facts.plate.triangles += mesh->triangles.size();
            facts.plate.vertices += mesh->positions.size();
        }
    }

    if (window.services != nullptr) {
        auto parts = window.parts();
        facts.tool_settings = window.services->tool_settings_json(parts);
    }

    // Gathers addresses from several places: boards, printer links, the address list, the two
    // drafts as typed so far, and the machines of both the network state and the chosen printer.
    // The same address can occur more than once, since nothing here removes duplicates.
    const network::Network& n = m.network;
    auto& known = facts.known_addresses;
    for (const auto& board : n.boards) known.push_back(board.address.text());
    for (const auto& prusa : n.prusas) known.push_back(prusa.link.host);
    known.insert(known.end(), n.addresses.begin(), n.addresses.end());
    known.push_back(n.address_draft);
    known.push_back(n.prusa_draft.host);
    for (const auto& machine : n.machines) known.push_back(machine.address);
    if (s.printer) {
        for (const auto& machine : s.printer->machines) known.push_back(machine.address);
    }
    // Runs after all sources have been added, so one pass drops the empty strings that untouched
    // drafts or blank hosts leave behind.
    std::erase_if(known, [](const std::string& k) { return k.empty(); });
    return facts;
}

// Runs once per frame and does nothing while the form is closed. When it is open, it measures the
// screen, gathers the facts and lets modal::show call contents, which draws the form and handles
// the buttons.
void step(Window& window, bool topmost) {
    report::ReportForm& form = window.machine.report;
    if (!form.open) return;
    const ImRect screen = modal::screen();
    const Size size = size_for(screen.GetWidth(), screen.GetHeight());
    const report::Facts facts = facts_of(window);
    // The lambda captures by reference, which needs `facts` and `size` to outlive the call; both
    // are locals declared above it.
    const bool close = modal::show(modal::Sheet{.id = "##report_sheet", .margin = MARGIN, .topmost = topmost},
                                   [&] { contents(window, facts, size); });
    // The second way to close, beside the head's own button in contents. Neither clears the typed
    // text or the switches, so reopening the sheet finds them unchanged.
    if (close) form.open = false;
}

// Draws one labelled text field that edits `text` in place, and records it for accessibility. The
// label also serves as the ID scope, so two fields in the same window need different labels.
void asked(std::string_view label, std::string& text) {
    ui::widgets::layout::line(label, LABEL_FONT, palette.text_soft);
    gap(4);
    // Both fields use the name "##field", and this scope keeps them apart. The begin and end form
    // is used because a string_view need not end in a null character.
    ImGui::PushID(label.data(), label.data() + label.size());
    // Worked out ahead of the field, in the same ID scope, so it equals the ID the field will use.
    // The Escape test below has to come before InputTextMultiline, which would otherwise handle
    // the key first.
    const ImGuiID id = ImGui::GetID("##field");
    // Escape leaves the field with what was typed (the toolkit would restore the text
    // the edit started with).
    if (ImGui::GetActiveID() == id && ImGui::IsKeyPressedMap(ImGuiKey_Escape, false)) ImGui::ClearActiveID();
    ImGui::PushFont(ui::fonts::get(ui::fonts::Family::proportional(), FIELD_FONT));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, ui::paint::to_imgui_vec4(palette.raised));
    ImGui::PushStyleColor(ImGuiCol_Text, ui::paint::to_imgui_vec4(palette.text));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, button::ROUNDING);
    // Kept at 1 or more because the toolkit reads a width of zero or less as a request for a
    // default or right-aligned size.
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0F);
    ImGui::InputTextMultiline("##field", &text, ImVec2(width, FIELD_HEIGHT));
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(2);
    ImGui::PopFont();
    // The rectangle belongs to the last submitted item, so it is read before the gap below adds
    // another one.
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    ui::access::record(ui::access::Node{.id = id,
                                        .role = ui::access::Role::TextField,
                                        .label = std::string(label),
                                        .focused = ImGui::GetActiveID() == id,
                                        .x = min.x,
                                        .y = min.y,
                                        .width = max.x - min.x,
                                        .height = max.y - min.y});
    ImGui::PopID();
    gap(10);
}

// Draws the report read-only in a rounded box that is as tall as its text, up to `preview_height`;
// a longer text scrolls inside it.
void shown(std::string_view report_text, float preview_height) {
    ImFont* font = ui::fonts::get(ui::fonts::Family::monospace(), REPORT_FONT);
    const char* begin = report_text.data();
    const char* end = begin + report_text.size();
    // At least 2 * 8 + 1 = 17, so `inner` is at least 1. A wrap width of 0 would turn wrapping
    // off, and a child width of 0 would mean all the remaining space.
    const float outer = std::max(ImGui::GetContentRegionAvail().x, 2 * PREVIEW_MARGIN + 1);
    const float inner = outer - 2 * PREVIEW_MARGIN;
    // Wrapped at the box's width; when it scrolls, at the width beside the scroll bar.
    float wrap = inner;
    ImVec2 extent = font->CalcTextSizeA(REPORT_FONT, FLT_MAX, wrap, begin, end);
    // Measured twice because the scroll bar takes room from the text. With an outer width of 520,
    // `inner` is 504; a text too tall at 504 is measured again at 490 beside a 14-pixel bar.
    if (extent.y > preview_height) {
        wrap = std::max(inner - ImGui::GetStyle().ScrollbarSize, 1.0F);
        extent = font->CalcTextSizeA(REPORT_FONT, FLT_MAX, wrap, begin, end);
    }
    // A text 90 pixels high with a limit of 189 gets a 90-pixel child and a box 106 high; one 600
    // high gets 189 and scrolls.
    const float height = std::min(extent.y, preview_height);

    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const ImRect box(pos, ImVec2(pos.x + outer, pos.y + height + 2 * PREVIEW_MARGIN));
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(box.Min, box.Max, to_imgui(palette.deep), button::ROUNDING);
    list->AddRect(ImVec2(box.Min.x + 0.5F, box.Min.y + 0.5F), ImVec2(box.Max.x - 0.5F, box.Max.y - 0.5F),
                  to_imgui(palette.border), button::ROUNDING, 0, 1.0F);

    ImGui::SetCursorScreenPos(ImVec2(pos.x + PREVIEW_MARGIN, pos.y + PREVIEW_MARGIN));
    ImGui::BeginChild("##report_text", ImVec2(inner, height), false, ImGuiWindowFlags_NoBackground);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Text added to a draw list takes no room in the layout, so this item gives the child its
    // content size and with it the scroll range.
    ImGui::Dummy(extent);
    // Uses the child's own draw list, which clips the text to the child, and a start point that
    // moves with the scrolling. The wrap width must be the one `extent` was measured with, or the
    // end of the text could fall outside the scroll range.
    ImGui::GetWindowDrawList()->AddText(font, REPORT_FONT, at, to_imgui(palette.text_soft), begin, end, wrap);
    ui::access::record(ui::access::Node{.role = ui::access::Role::Label,
                                        .label = std::string(report_text),
                                        .x = at.x,
                                        .y = at.y,
                                        .width = extent.x,
                                        .height = extent.y});
    ImGui::EndChild();
    // The child ends one margin above the box's lower edge. Moving the cursor there and adding an
    // item of no height makes the parent count the whole box, margins included.
    ImGui::SetCursorScreenPos(ImVec2(pos.x, box.Max.y));
    ImGui::Dummy(ImVec2(outer, 0));
}

// Draws the three buttons first and acts on their clicks afterwards. Each action reports through
// the window's status, so a later result replaces an earlier one.
void handed_over(Window& window, const std::string& report_text, const report::Facts& facts) {
    report::ReportForm& form = window.machine.report;
    status::Status& status = window.machine.status;
    // The issue button needs an address that is present and passes the URL check; otherwise it is
    // drawn disabled, with a hover text naming the other two ways.
    const bool has_form = !form.issue_form.empty() && platform::url::check(form.issue_form).has_value();

    // One row; a button that would pass the sheet's right edge starts the next row.
    const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
    // Foretells the next button's width and measures from the last item, so it has to be called
    // between two buttons. If the last one ends at 300 and the row at 520, a 130-wide button with
    // spacing 14 ends at 444 and stays; after one ending at 400 it would reach 544 and wraps. The
    // half pixel absorbs rounding.
    const auto next_to = [right](std::string_view icon, std::string_view label, float spacing) {
        const float width = button::label_width(label) + button::icon_slot(icon) + 32.0F;
        const float x = ImGui::GetItemRectMax().x + spacing;
        if (x + width <= right + 0.5F) {
            ImGui::SameLine(0, spacing);
        } else {
            gap(8);
        }
    };
    const button::Response issue = button::inline_button(BUG_GLYPH, "Open an issue", true, has_form);
    if (!has_form) ui::tooltip::delayed_text(issue.id, issue.hovered, NO_FORM_HOVER);
    // Inside the sheet this is 8 + 6 = 14 pixels, which sets the issue button a little apart from
    // the other two, themselves 8 apart.
    next_to(COPY_GLYPH, "Copy the report", ImGui::GetStyle().ItemSpacing.x + 6);
    const button::Response copy = button::inline_button(COPY_GLYPH, "Copy the report");
    next_to(SAVE_GLYPH, "Save it as a file", ImGui::GetStyle().ItemSpacing.x);
    const button::Response save_it = button::inline_button(SAVE_GLYPH, "Save it as a file");

    // The clipboard is filled before the browser is asked to open, so the report is at hand even
    // if opening fails. In that case the error replaces the message set just before; without an
    // opener the message stands.
    if (issue.clicked && has_form) {
        to_clipboard(report_text);
        status = status::Status::Message{"The report is on your clipboard: paste it into the issue"};
        if (window.environment != nullptr && window.environment->opener != nullptr) {
            auto opened = window.environment->opener->open(report::issue_address(form.issue_form, form, facts));
            if (!opened) status = status::Status::failed(opened.error());
        }
    }
    if (copy.clicked) {
        to_clipboard(report_text);
        status = status::Status::Message{"The report is on your clipboard"};
    }
    if (save_it.clicked && window.environment != nullptr) save(window, report_text);
}

// Hands the bytes to the pipeline's file replacement and narrows its error to the plain I/O error
// that save wraps with the path.
std::expected<void, core_base::error::IoError> write_replacing(const std::filesystem::path& target,
                                                               std::string_view bytes) {
    using core_base::error::IoError;
    // The system error under a failed create, sync or rename.
    const auto io_of = [](const core_pipeline::error::PipelineError& e) {
        if (const auto* c = e.get<core_pipeline::error::PipelineError::Create>()) return c->source;
        if (const auto* i = e.get<core_pipeline::error::PipelineError::Io>()) return i->source;
        // Other kinds of pipeline error have no source picked out here, so they become a generic
        // I/O error and the caller still gets a failure.
        return IoError(std::make_error_code(std::errc::io_error));
    };
    // Views the caller's bytes in place without copying them, so `bytes` must stay alive until
    // replace_file returns.
    const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()),  // NOLINT
                                             bytes.size());
    if (auto replaced = core_pipeline::output::replace_file(target, data); !replaced) {
        return std::unexpected(io_of(replaced.error()));
    }
    return {};
}

}  // namespace quorvel_app::panels::report_sheet
