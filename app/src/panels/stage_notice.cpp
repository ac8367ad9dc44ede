/*
 * Draws the notices floating over the lower edge of the stage: running jobs, a sent file waiting
 * to print, broken models, a too large plate and the status message, or a resting word when there
 * are none. Each frame `ui` finds out which apply, has `order` line them up, measures the widest
 * and draws them from top to bottom. Cancel presses act at once, while the other clicks are
 * collected and carried out after the drawing. Two records live on between frames in the toolkit's
 * memory: when the present status was first seen, and which cards were last drawn.
 */
#include "quorvel_app/panels/stage_notice.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "core_base/display.hpp"
#include "core_base/siphash.hpp"
#include "quorvel_app/panels/slice.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/memory.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/theme.hpp"
#include "quorvel_app/ui/widgets/button.hpp"

namespace quorvel_app::panels::stage_notice {

namespace {

using ui::paint::to_imgui;
using ui::theme::Colour;
namespace button = ui::widgets::button;

constexpr Colour TEXT{239, 235, 229, 255};
constexpr Colour MUTED{169, 167, 163, 255};
constexpr Colour FAINT{138, 142, 148, 255};
constexpr Colour AMBER{232, 176, 67, 255};
constexpr Colour GOOD{79, 207, 138, 255};
constexpr Colour RED{239, 91, 75, 255};
constexpr Colour ACCENT{242, 118, 58, 255};
constexpr Colour CARD_FILL{22, 26, 31, 255};
constexpr Colour CARD_EDGE{37, 42, 49, 255};
constexpr Colour FAILURE_EDGE{120, 46, 38, 128};
constexpr Colour TRACK{39, 45, 52, 255};

constexpr float STACK_MARGIN = 96;
constexpr float STACK_MAX = 520;
constexpr float CARD_GAP = 6;
constexpr float CARD_ROUNDING = 8;
constexpr float MARGIN_X = 10;
constexpr float MARGIN_Y = 8;
constexpr float JOB_WIDTH = 360;
// `text_item` makes every text this high, and `ready_line` and `too_large` count on the same
// height to line up with it.
constexpr float ROW_HEIGHT = 32;  // the kit's interactive height
constexpr float ROW_GAP = 8;
constexpr float BAR_HEIGHT = 6;
constexpr float BAR_ROUNDING = 6;
constexpr float BAR_GAP = 4;
constexpr float SQUARE = 28;
constexpr float SQUARE_GLYPH = 16;
constexpr float LABEL_SIZE = 12.5F;
constexpr float PERCENT_SIZE = 11.5F;
constexpr float ICON_SIZE = 13;
// A wrapped card text: the height of each of its rows, and the most rows it takes.
constexpr float TEXT_LINE = 18;
constexpr int TOO_LARGE_ROWS = 3;
// The indeterminate bar: a segment of this share of the track sweeping across it.
constexpr float SWEEP_SHARE = 0.3F;
constexpr double SWEEP_SECONDS = 1.4;

constexpr const char* CROSS = "\uE4F6";
constexpr const char* PLAY = "\uE3D0";
constexpr const char* WRENCH = "\uE0B2";
constexpr const char* FAILURE_ICON = "\uE4E0";
constexpr const char* MESSAGE_ICON = "\uE2CE";

constexpr std::string_view PREVIEW_LABEL = "Cutting the layers to preview";
constexpr std::string_view READY_TEXT = "Ready";

// The fixed ids of the floating layer and of the stored status fingerprint.
constexpr const char* LAYER_ID = "##stage_notices";
constexpr const char* READY_LAYER_ID = "##stage_ready";
// Hashed from a fixed string and not through ImGui's id stack, so the key is the same wherever it
// is asked for, inside a layer or outside any window.
ImGuiID seen_id() { return ImHashStr("##stage_notice_seen"); }
ImGuiID shown_id() { return ImHashStr("##stage_notice_shown"); }

// The cards drawn in one frame, with that frame's number.
struct ShownRecord {
    // No ImGui frame has this number, so a record that was never filled cannot pass for the
    // current frame's.
    int frame = -1;
    std::vector<Shown> cards;
};

float width_of(std::string_view text, float size) {
    // The layer's width is summed from these measures before any card is drawn. A size given here
    // has to be the one the card's body draws with, or the text and its frame no longer match.
    return ui::paint::text_width(text, button::proportional(size), size);
}

void record_label(std::string_view text, const ImRect& rect) {
    ui::access::record(ui::access::Node{.id = 0,
                                        .role = ui::access::Role::Label,
                                        .label = std::string(text),
                                        .x = rect.Min.x,
                                        .y = rect.Min.y,
                                        .width = rect.GetWidth(),
                                        .height = rect.GetHeight()});
}

// One line of text, `width` wide, as an item at the cursor on a row `ROW_HEIGHT` high,
// its line box centred vertically; recorded as a label named `name`. Answers whether
// the pointer is over it.
bool text_item(std::string_view shown, std::string_view name, float width, float size, Colour colour) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImRect rect(at, ImVec2(at.x + width, at.y + ROW_HEIGHT));
    // `ItemSize` moves the cursor on and `ItemAdd` makes this rectangle the last item, which is
    // what `IsItemHovered` asks about at the end. The id is 0, so the text can be hovered but not
    // pressed.
    ImGui::ItemSize(rect.GetSize());
    ImGui::ItemAdd(rect, 0);
    button::text_left_centre(ImGui::GetWindowDrawList(), at.x, rect.GetCenter().y, shown, size, colour);
    // `shown` may be cut to fit, while `name` carries the full text for the record. An empty name,
    // as the message icon passes, records nothing.
    if (!name.empty()) record_label(name, rect);
    return ImGui::IsItemHovered();
}

// A 28 × 28 square with the cross at 16: the kit's square while enabled; while not, the
// same place sensed for hover only and the glyph in the weak colour.
bool cross_square(std::string_view hover_text, bool enabled) {
    if (enabled) {
        return button::square(CROSS, hover_text, button::SquareLook{.size = SQUARE, .glyph_size = SQUARE_GLYPH})
            .clicked;
    }
    // The disabled square is built by hand from the glyph and the hover text. The copy into a
    // `std::string` gives `GetID` the terminating zero that a view does not promise.
    ImGui::PushID(CROSS);
    const ImGuiID id = ImGui::GetID(std::string(hover_text).c_str());
    ImGui::PopID();
    const std::optional<button::Response> sensed = button::allocate(id, ImVec2(SQUARE, SQUARE), false);
    if (!sensed) return false;
    button::Response r = *sensed;
    // Set before recording, so that the button is listed as disabled. The tooltip still works, as
    // the response keeps its hover.
    r.enabled = false;
    button::record(r, ui::access::Role::Button, hover_text);
    button::glyph_centred(ImGui::GetWindowDrawList(), r.rect.GetCenter(), CROSS, SQUARE_GLYPH,
                          ui::theme::palette.text_weak);
    ui::tooltip::delayed_text(id, r.hovered, hover_text);
    return false;
}

// Starts the next item of a left-to-right row `gap` after the last one.
void next_in_row(float gap) { ImGui::SameLine(0, gap); }

// A card: the frame behind the content `body` draws at the cursor, the card `width`
// wide (margins included) centred in the layer `layer_width` wide.
template <class F>
void card(float layer_left, float layer_width, float width, bool failure, F&& body) {
    // The frame has to lie behind the content, but its height is known only once the content is
    // drawn. So the content goes into channel 1 first, the frame into channel 0 afterwards, and
    // the merge puts channel 0 underneath.
    ImDrawList* list = ImGui::GetWindowDrawList();
    // A card 380 wide in a layer of 500 starts 60 in. The floor at zero keeps a card wider than
    // the layer from starting left of it.
    const float left = layer_left + std::max((layer_width - width) / 2, 0.0F);
    const float top = ImGui::GetCursorScreenPos().y;
    ImDrawListSplitter splitter;
    splitter.Split(list, 2);
    splitter.SetCurrentChannel(list, 1);
    ImGui::SetCursorScreenPos(ImVec2(left + MARGIN_X, top + MARGIN_Y));
    // The group turns everything `body` draws into one item, so `GetItemRectMax` below gives the
    // lowest edge of all of it. One row of 32 makes a card 8 + 32 + 8 = 48 high.
    ImGui::BeginGroup();
    body();
    ImGui::EndGroup();
    const float bottom = ImGui::GetItemRectMax().y + MARGIN_Y;
    const ImRect rect(left, top, left + width, bottom);
    splitter.SetCurrentChannel(list, 0);
    const ImGuiViewport* view = ImGui::GetMainViewport();
    const ImRect all(view->Pos, ImVec2(view->Pos.x + view->Size.x, view->Pos.y + view->Size.y));
    // The last argument replaces the clip instead of narrowing it: the shadow reaches beyond the
    // layer's own window and would be cut off at its border.
    list->PushClipRect(all.Min, all.Max, false);
    ui::paint::shadow(list, rect, CARD_ROUNDING, ui::paint::window_shadow());
    list->AddRectFilled(rect.Min, rect.Max, to_imgui(CARD_FILL), CARD_ROUNDING);
    list->AddRect(ImVec2(rect.Min.x + 0.5F, rect.Min.y + 0.5F), ImVec2(rect.Max.x - 0.5F, rect.Max.y - 0.5F),
                  to_imgui(failure ? FAILURE_EDGE : CARD_EDGE), CARD_ROUNDING, 0, 1.0F);
    list->PopClipRect();
    splitter.Merge(list);
    // Back to the layer's left edge for the next card. The spacer is as wide as the layer and also
    // follows the last card, so the stack ends 6 above the stage's edge.
    ImGui::SetCursorScreenPos(ImVec2(layer_left, bottom));
    ImGui::Dummy(ImVec2(layer_width, CARD_GAP));
}

// The 6-high bar at the cursor, `width` wide: the fraction filled, or without one a
// segment sweeping across the track (a repaint asked for every frame it shows).
void progress_bar(float width, std::optional<float> fraction) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImRect track(at, ImVec2(at.x + width, at.y + BAR_HEIGHT));
    ImGui::ItemSize(track.GetSize());
    ImGui::ItemAdd(track, 0);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(track.Min, track.Max, to_imgui(TRACK), BAR_ROUNDING);
    if (fraction) {
        // A NaN would pass through `std::clamp` unchanged, so it is turned into an empty bar
        // first. A zero fraction draws only the track.
        const float f = std::isnan(*fraction) ? 0.0F : std::clamp(*fraction, 0.0F, 1.0F);
        if (f > 0) list->AddRectFilled(track.Min, ImVec2(at.x + width * f, track.Max.y), to_imgui(ACCENT), BAR_ROUNDING);
        return;
    }
    // The segment starts fully left of the track and ends fully right of it. On a bar 360 wide it
    // is 108 wide; at 0.7 s the phase is 0.5, so it starts at -108 + 0.5 × 468 = 126 and stands in
    // the middle.
    const double phase = std::fmod(ImGui::GetTime(), SWEEP_SECONDS) / SWEEP_SECONDS;
    const float segment = width * SWEEP_SHARE;
    const float x = at.x - segment + static_cast<float>(phase) * (width + segment);
    // Both ends are cut to the track. At phase 0 nothing of the segment is inside, the two edges
    // meet and no fill is drawn.
    const float from = std::max(x, track.Min.x);
    const float to = std::min(x + segment, track.Max.x);
    if (to > from) list->AddRectFilled(ImVec2(from, track.Min.y), ImVec2(to, track.Max.y), to_imgui(ACCENT), BAR_ROUNDING);
    ui::Kit::current().repaint_after(0);
}

// A reading that went down counts as good and one that went up as bad; an unchanged one stays
// muted.
Colour trend_colour(status::Trend trend) {
    switch (trend) {
        case status::Trend::Lower: return GOOD;
        case status::Trend::Higher: return RED;
        case status::Trend::Same: break;
    }
    return MUTED;
}

float inline_width(std::string_view icon, std::string_view label) {
    // Predicts the room `button::inline_button` takes, before it is drawn. The card widths below
    // add this up, so a change to that button's padding needs one here too.
    return button::label_width(label) + button::icon_slot(icon) + 32;
}

// The file's name is the one the printer keeps it under.
std::string waiting_text(const network::Sent& sent) {
    return core_base::display::shown(fmt::format("{} is on {}", sent.name, sent.label));
}

// The status's text as the card shows it: messages quote names from files and
// printers, whose control characters are shown escaped, so that none breaks the line.
std::string shown_text(const status::Status& status) { return core_base::display::shown(status.text()); }

// The content widths of the waiting and broken cards.
float waiting_width(const network::Sent& sent) {
    // Adds up the items in the order `waiting_to_print` draws them, without the card's margins,
    // which `ui` adds.
    return width_of(waiting_text(sent), LABEL_SIZE) + ROW_GAP +
           inline_width(PLAY, "Start print");
}
float broken_width(const scene::Scene& scene, const std::vector<scene::ObjectId>& ids) {
    // The button's label is chosen by the same count as in `broken`; the two tests have to change
    // together, or the frame is measured for the other label.
    return width_of(broken_title(scene, ids), LABEL_SIZE) + ROW_GAP +
           inline_width(WRENCH, ids.size() == 1 ? "Repair" : "Repair all") + ROW_GAP + SQUARE;
}

// The message card's content width before any cut: icon, text, items, square.
float message_natural(const status::Status& status) {
    const bool failure = status.get<status::Status::Failed>() != nullptr;
    // Must add up the same pieces as `message` does. When the card gets this full width, the room
    // left there for the text comes out at the text's own width and nothing is cut.
    float out =
        width_of(failure ? FAILURE_ICON : MESSAGE_ICON, ICON_SIZE) + ROW_GAP + width_of(shown_text(status), LABEL_SIZE);
    if (const auto* r = status.get<status::Status::Readings>()) {
        for (const status::Reading& line : r->lines) out += ROW_GAP + width_of(line.text, LABEL_SIZE);
    }
    if (failure) out += ROW_GAP + SQUARE;
    return out;
}

// With nothing to show, the status line's resting word in the faint colour, where a
// message card's text would stand, with no card behind it. It lies in a bare layer of
// its own over the 3D view that takes no input: a press there still reaches the view.
void ready_line(const ImRect& stage) {
    const float text_width = width_of(READY_TEXT, LABEL_SIZE);
    // `std::clamp` needs its upper bound not below the lower one. The inner `max` sees to that
    // when the stage is narrower than the word, which then starts at the stage's left edge.
    const float left = std::clamp(stage.GetCenter().x - text_width / 2, stage.Min.x,
                                  std::max(stage.Min.x, stage.Max.x - text_width));
    // The word's row starts 6 + 8 + 32 = 46 above the stage's lower edge, just where the row of a
    // lowest card starts.
    const float top = stage.Max.y - CARD_GAP - MARGIN_Y - ROW_HEIGHT;
    const ImRect rect(left, top, left + text_width, top + ROW_HEIGHT);
    ImGui::SetNextWindowPos(rect.Min, ImGuiCond_Always);
    ImGui::SetNextWindowSize(rect.GetSize(), ImGuiCond_Always);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0F);
    // ImGui's usual minimum window size could make this small layer larger than its text. `Begin`
    // reads all three variables, so they are popped right after it and do not reach anything else.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(0, 0));
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                       ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoBackground |
                                       ImGuiWindowFlags_NoInputs;
    // The result is not needed, but `End` has to follow whatever `Begin` answers.
    ImGui::Begin(READY_LAYER_ID, nullptr, flags);
    ImGui::PopStyleVar(3);
    button::text_left_centre(ImGui::GetWindowDrawList(), left, rect.GetCenter().y, READY_TEXT, LABEL_SIZE, FAINT);
    record_label(READY_TEXT, rect);
    ImGui::End();
}

}  // namespace

// ---- Rules.

float stack_width(float stage_width) {
    // `std::clamp` would hand a NaN straight back, so it is caught here. Otherwise a stage of 500
    // gives 404, one of 616 or wider gives the full 520, and one of 96 or narrower gives 0.
    if (std::isnan(stage_width)) return 0;
    return std::clamp(stage_width - STACK_MARGIN, 0.0F, STACK_MAX);
}

// The list runs from top to bottom, so the message comes last and stands lowest, where the resting
// word appears when there are no cards.
std::vector<Card> order(const Present& p) {
    std::vector<Card> out;
    if (p.send) out.push_back(Card::Send);
    if (p.slicing) out.push_back(Card::Slicing);
    if (p.preview) out.push_back(Card::Preview);
    if (p.waiting) out.push_back(Card::Waiting);
    if (p.broken) out.push_back(Card::Broken);
    if (p.too_large) out.push_back(Card::TooLarge);
    if (p.message) out.push_back(Card::Message);
    return out;
}

std::string send_label(const network::SendJob& job) {
    // The order of the tests decides: a cancelled job says so whatever else it is doing, and
    // starting comes before any look at the transfer. The flag may be absent, so it is checked
    // before it is read.
    if (job.cancel && job.cancel->load()) return "Cancelling";
    if (job.starting) return fmt::format("Starting {}", job.label);
    if (job.transfer.total == 0 && job.sdcp) return fmt::format("Connecting to {}", job.label);
    return fmt::format("Sending to {}", job.label);
}

std::optional<float> send_progress(const network::SendJob& job) {
    // With no total yet there is nothing to divide by. The empty answer makes `job_card` leave out
    // the percentage and show the sweeping bar.
    if (job.transfer.total == 0) return std::nullopt;
    return static_cast<float>(static_cast<double>(job.transfer.sent) / static_cast<double>(job.transfer.total));
}

std::optional<float> slice_progress(const job::SliceJob& job) {
    if (job.total == 0) return std::nullopt;
    // Divided as doubles, so large counts keep their precision until the end: 30 of 120 gives
    // 0.25, shown as "25 %".
    return static_cast<float>(static_cast<double>(job.done) / static_cast<double>(job.total));
}

// Rounds to the nearest whole number, so 0.996 already reads "100 %". Unlike the bar, the number
// is not clamped.
std::string percentage(float fraction) { return fmt::format("{:.0f} %", fraction * 100.0F); }

// Keeps the scene's order and remembers nothing itself. As `ui` asks anew each frame, a model
// leaves the list when it is hidden, settled, under repair or on another plate, and comes back
// once none of that holds and it still has defects.
std::vector<scene::ObjectId> broken_models(const scene::Scene& scene, const repair::Repairs& repairs) {
    std::vector<scene::ObjectId> out;
    for (const scene::SceneObject& o : scene.objects) {
        if (o.plate != scene.current || !o.visible) continue;
        if (o.summary.defects().empty()) continue;
        if (std::find(repairs.settled.begin(), repairs.settled.end(), o.id) != repairs.settled.end()) continue;
        if (repairs.running(o.id)) continue;
        out.push_back(o.id);
    }
    return out;
}

std::string broken_title(const scene::Scene& scene, const std::vector<scene::ObjectId>& ids) {
    // A single model is named, several are only counted: three give "3 models on this plate are
    // broken". An id the scene no longer has leaves the name blank instead of failing.
    if (ids.size() == 1) {
        const scene::SceneObject* o = scene.find(ids.front());
        return fmt::format("{} is broken", o != nullptr ? o->name : std::string());
    }
    return fmt::format("{} models on this plate are broken", ids.size());
}

std::string broken_hover(const scene::Scene& scene, const std::vector<scene::ObjectId>& ids) {
    std::string out;
    for (const scene::ObjectId id : ids) {
        const scene::SceneObject* o = scene.find(id);
        if (o == nullptr) continue;
        for (const std::string& line : o->summary.defects()) {
            // The line break goes before each line but the first, so the text neither starts nor
            // ends with one. Ids the scene cannot find are passed over.
            if (!out.empty()) out += '\n';
            out += line;
        }
    }
    return out;
}

void keep_as_is(repair::Repairs& repairs, const std::vector<scene::ObjectId>& ids) {
    for (const scene::ObjectId id : ids) {
        // Checked first, so that keeping the same model twice adds it once. `broken_models` skips
        // the settled ids, which is what takes the card away on the next frame.
        if (std::find(repairs.settled.begin(), repairs.settled.end(), id) == repairs.settled.end()) {
            repairs.settled.push_back(id);
        }
    }
}

std::uint64_t fingerprint(const status::Status& status) {
    core_base::siphash::SipHasher h(core_base::siphash::Key{}, 1, 3);
    // Each text is preceded by its length, so that no two different statuses feed the
    // same bytes.
    auto text = [&h](std::string_view t) {
        // Without the lengths, "ab" followed by "c" would feed the same bytes as "a" followed by
        // "bc".
        h.write_u64_le(t.size());
        h.write(t);
    };
    // The form goes in along with the text, so a failure and a plain message with the same words
    // count as two statuses.
    h.write_u32_le(static_cast<std::uint32_t>(status.form().index()));
    text(status.text());
    if (const auto* r = status.get<status::Status::Readings>()) {
        // Each reading's trend is part of the print too, so a reading whose text stays while its
        // trend turns starts a new showing time.
        for (const status::Reading& line : r->lines) {
            text(line.text);
            h.write_u32_le(static_cast<std::uint32_t>(line.trend));
        }
    }
    return h.finish();
}

MessageShow message_rule(const status::Status& status, std::optional<Seen>& seen, double now, bool job_card) {
    if (status.idle()) return {};
    const std::uint64_t print = fingerprint(status);
    // Only a different fingerprint restarts the time; setting an equal status again does not. This
    // happens before the job card is looked at, so a message hidden behind a running job grows
    // older all the same.
    if (!seen || seen->fingerprint != print) seen = Seen{print, now};
    // A failure has no time limit and stays up beside a job card, until it is put away or another
    // status replaces it.
    if (status.get<status::Status::Failed>() != nullptr) return {.shown = true, .repaint_in = std::nullopt};
    const double age = now - seen->since;
    if (age > MESSAGE_SECONDS || job_card) return {};
    // Asks to be drawn again when the time is up: with 4 s allowed and 1 s gone that is in 3 s. At
    // exactly the limit the message still shows and asks for a repaint at once.
    return {.shown = true, .repaint_in = MESSAGE_SECONDS - age};
}

// ---- Drawing.

bool job_card(std::string_view label, std::optional<float> progress, bool cancelling) {
    // Several job cards can stand in one layer, each with a cross called "Cancel". The label in
    // the id stack tells those crosses apart.
    ImGui::PushID(label.data(), label.data() + label.size());
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ROW_GAP, 0));
    const ImVec2 top = ImGui::GetCursorScreenPos();
    // Right to left: the square, the percentage, then the label in what is left.
    const std::string percent = progress ? percentage(*progress) : std::string();
    // The square starts at 360 - 28 = 332. With a percentage 30 wide, that one starts at 332 - 8 -
    // 30 = 294, and the label gets 294 - 8 = 286. Without a percentage its gap goes as well and
    // the label gets 324.
    const float percent_width = progress ? width_of(percent, PERCENT_SIZE) : 0.0F;
    const float square_left = top.x + JOB_WIDTH - SQUARE;
    const float percent_left = square_left - (progress ? ROW_GAP + percent_width : 0.0F);
    const float label_room = std::max(percent_left - ROW_GAP - top.x, 0.0F);
    const std::string shown = ui::paint::ellipsize(label, label_room, button::proportional(LABEL_SIZE), LABEL_SIZE);
    text_item(shown, label, label_room, LABEL_SIZE, TEXT);
    if (progress) {
        ImGui::SetCursorScreenPos(ImVec2(percent_left, top.y));
        text_item(percent, percent, percent_width, PERCENT_SIZE, MUTED);
    }
    // The square is 4 lower than the row, so it is moved down by 2 to sit in its middle.
    ImGui::SetCursorScreenPos(ImVec2(square_left, top.y + (ROW_HEIGHT - SQUARE) / 2));
    const bool clicked = cross_square("Cancel", !cancelling);
    // The items above were placed by hand, so the cursor is set again for the bar, 32 + 4 below
    // the card's first row.
    ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + ROW_HEIGHT + BAR_GAP));
    progress_bar(JOB_WIDTH, progress);
    ImGui::PopStyleVar();
    ImGui::PopID();
    return clicked && !cancelling;
}

bool waiting_to_print(const network::Sent& sent) {
    const std::string text = waiting_text(sent);
    // The row's top is kept because `next_in_row` is used only for the x position; setting y again
    // hangs the button from the same line as the text, whatever the heights of the two.
    const float y = ImGui::GetCursorScreenPos().y;
    text_item(text, text, width_of(text, LABEL_SIZE), LABEL_SIZE, TEXT);
    next_in_row(ROW_GAP);
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, y));
    return button::inline_button(PLAY, "Start print", true).clicked;
}

BrokenClick broken(const scene::Scene& scene, const std::vector<scene::ObjectId>& ids) {
    const std::string title = broken_title(scene, ids);
    const float y = ImGui::GetCursorScreenPos().y;
    const bool over = text_item(title, title, width_of(title, LABEL_SIZE), LABEL_SIZE, AMBER);
    // The title is drawn without an id, so the tooltip gets one of its own to time its delay by.
    // It lists the defects of all the models the card speaks of.
    ui::tooltip::delayed_text(ImGui::GetID("##broken_title"), over, broken_hover(scene, ids));
    next_in_row(ROW_GAP);
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, y));
    BrokenClick click = BrokenClick::None;
    if (button::inline_button(WRENCH, ids.size() == 1 ? "Repair" : "Repair all", true).clicked) {
        click = BrokenClick::Repair;
    }
    next_in_row(ROW_GAP);
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, y + (ROW_HEIGHT - SQUARE) / 2));
    // Both buttons only report what was pressed. `ui` acts on it later, when the list behind the
    // title is no longer being drawn.
    if (cross_square("Keep as it is", true)) click = BrokenClick::Keep;
    return click;
}

float too_large_width(std::string_view text, float width) {
    // A text of 300 in a room of 420 keeps its 300 and fits on one row; one of 700 takes the 420
    // and has to wrap. A negative room, as on a very narrow stage, counts as zero.
    return std::min(width_of(text, LABEL_SIZE), std::max(width, 0.0F));
}

void too_large(std::string_view text, float width) {
    // At least 1 wide, so that the wrapping never works with an empty or negative width.
    const std::vector<std::string> rows =
        ui::paint::wrap(text, std::max(width, 1.0F), TOO_LARGE_ROWS, button::proportional(LABEL_SIZE), LABEL_SIZE);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const auto count = static_cast<float>(rows.size());
    // One row sits in the kit's row height as the other cards' texts do; more rows
    // keep that padding above the first and below the last.
    const float pad = (ROW_HEIGHT - TEXT_LINE) / 2;
    // With a padding of (32 - 18) / 2 = 7, one row makes 32, the height of the other cards' rows,
    // and three rows make 14 + 54 = 68.
    const ImRect rect(at, ImVec2(at.x + width, at.y + 2 * pad + count * TEXT_LINE));
    ImGui::ItemSize(rect.GetSize());
    ImGui::ItemAdd(rect, 0);
    ImDrawList* list = ImGui::GetWindowDrawList();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Each row is placed by its middle: the first at 7 + 9 = 16 below the top, the second at
        // 34.
        const float centre = at.y + pad + (static_cast<float>(i) + 0.5F) * TEXT_LINE;
        button::text_left_centre(list, at.x, centre, rows[i], LABEL_SIZE, AMBER);
    }
    // One label over all the rows holds the text as it was given, not the wrapped pieces.
    record_label(text, rect);
}

bool message(const status::Status& status, float width) {
    const bool failure = status.get<status::Status::Failed>() != nullptr;
    const auto* readings = status.get<status::Status::Readings>();
    const std::string text = shown_text(status);
    const float y = ImGui::GetCursorScreenPos().y;
    const char* icon = failure ? FAILURE_ICON : MESSAGE_ICON;
    const float icon_width = width_of(icon, ICON_SIZE);
    // What follows the text: the items, and the square of a failure.
    float after = 0;
    if (readings != nullptr) {
        for (const status::Reading& line : readings->lines) after += ROW_GAP + width_of(line.text, LABEL_SIZE);
    }
    if (failure) after += ROW_GAP + SQUARE;
    // Only the text gives way when the card is narrow; icon, readings and square keep their sizes.
    // For a failure 400 wide with an icon of 13 the text gets 400 - 13 - 8 - 36 = 343.
    const float room = std::max(width - icon_width - ROW_GAP - after, 0.0F);
    const std::string shown = ui::paint::ellipsize(text, room, button::proportional(LABEL_SIZE), LABEL_SIZE);
    // A short text takes no more than its own width, so the readings follow right behind it and
    // not at the far end of the room.
    const float text_width = std::min(width_of(shown, LABEL_SIZE), room);

    text_item(icon, {}, icon_width, ICON_SIZE, failure ? RED : FAINT);
    next_in_row(ROW_GAP);
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, y));
    const bool over = text_item(shown, text, text_width, LABEL_SIZE, TEXT);
    // The tooltip gives the whole text, which is the only place to read it in full when the line
    // was cut.
    ui::tooltip::delayed_text(ImGui::GetID("##status_text"), over, text);
    if (readings != nullptr) {
        for (const status::Reading& line : readings->lines) {
            next_in_row(ROW_GAP);
            ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, y));
            text_item(line.text, line.text, width_of(line.text, LABEL_SIZE), LABEL_SIZE, trend_colour(line.trend));
        }
    }
    // Only a failure gets the square, as the other messages go away by themselves in
    // `message_rule`.
    if (!failure) return false;
    next_in_row(ROW_GAP);
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, y + (ROW_HEIGHT - SQUARE) / 2));
    return cross_square("Put away", true);
}

void ui(Window& window, const ImRect& stage) {
    state::Machine& m = window.machine;
    state::Doc& doc = window.doc;
    const float w = stack_width(stage.GetWidth());

    // Worked out once and used for the title, the width, the drawing and the click, so a press on
    // Repair or Keep covers exactly the models the card spoke of.
    const std::vector<scene::ObjectId> listed = broken_models(doc.scene, doc.repairs);
    const std::optional<std::string> large =
        m.slicing.printer ? slice::too_large(doc.scene, *m.slicing.printer) : std::nullopt;
    // The message is left out here, as its rule has to know first whether a job card is shown.
    Present present{.send = m.network.sending.has_value(),
                    .slicing = m.slicing.job.has_value(),
                    .preview = m.preview.job.has_value(),
                    .waiting = m.network.sent.has_value(),
                    .broken = !listed.empty(),
                    .too_large = large.has_value()};
    const bool job_shown = present.send || present.slicing || present.preview;
    // A reference into the toolkit's memory: what `message_rule` writes through it is found again
    // on the next frame, and that is how a message gets older.
    auto& seen = ui::memory::get_or<std::optional<Seen>>(seen_id());
    // The frame's wall clock, not the toolkit's: that one moves a sixtieth of a second
    // per frame after an idle wait, so the repaint asked for 4 s ahead would find the
    // message barely older and keep it up for ever in an idle window.
    const MessageShow shown = message_rule(m.status, seen, ui::Kit::current().frame().facts.time, job_shown);
    present.message = shown.shown;
    // Without this an idle window would draw no further frame, and the message would stay on
    // screen after its time.
    if (shown.repaint_in) ui::Kit::current().repaint_after(*shown.repaint_in);
    const std::vector<Card> cards = order(present);
    ShownRecord& record = ui::memory::get_or<ShownRecord>(shown_id());
    // Filled in before the early return below, so that a frame with only the resting word reports
    // an empty list and not an earlier one.
    record.frame = ImGui::GetFrameCount();
    record.cards.clear();
    if (cards.empty()) {
        ready_line(stage);
        return;
    }

    // The layer is as wide as its widest card, kept inside the stage when it can be.
    const float job_card_width = JOB_WIDTH + 2 * MARGIN_X;
    // Only the message and the too large text are held to the stack's width, as they can be cut or
    // wrapped. The job, waiting and broken cards keep their full width on a narrow stage too.
    const float message_width =
        present.message ? std::min(message_natural(m.status) + 2 * MARGIN_X, w) : 0.0F;
    // The margins come off before the text is fitted and go back on afterwards: a stack 404 wide
    // leaves the text 384.
    const float large_width = large ? too_large_width(*large, w - 2 * MARGIN_X) + 2 * MARGIN_X : 0.0F;
    float layer_width = 0;
    for (const Card c : cards) {
        switch (c) {
            case Card::Send:
            case Card::Slicing:
            case Card::Preview: layer_width = std::max(layer_width, job_card_width); break;
            case Card::Waiting:
                layer_width = std::max(layer_width, waiting_width(*m.network.sent) + 2 * MARGIN_X);
                break;
            case Card::Broken:
                layer_width = std::max(layer_width, broken_width(doc.scene, listed) + 2 * MARGIN_X);
                break;
            case Card::TooLarge: layer_width = std::max(layer_width, large_width); break;
            case Card::Message: layer_width = std::max(layer_width, message_width); break;
        }
    }
    const float centre = stage.GetCenter().x;
    // A layer wider than the stage starts at the stage's left edge and runs over on the right.
    const float left = std::clamp(centre - layer_width / 2, stage.Min.x,
                                  std::max(stage.Min.x, stage.Max.x - layer_width));

    bool start_print = false;
    BrokenClick broken_click = BrokenClick::None;
    bool put_away = false;
    // The pivot puts the layer's lower left corner on the stage's lower edge, so the stack grows
    // upwards as cards are added.
    card_at({.id = LAYER_ID,
             .at = {left, stage.Max.y},
             .pivot = {0, 1},
             .width = layer_width,
             .margin = {0, 0},
             .spacing = {ROW_GAP, 0},
             .styled = false},
            [&] {
                const float layer_left = ImGui::GetCursorScreenPos().x;
                for (const Card c : cards) {
                    switch (c) {
                        case Card::Send: {
                            network::SendJob& job = *m.network.sending;
                            const bool cancelling = job.cancel && job.cancel->load();
                            card(layer_left, layer_width, job_card_width, false, [&] {
                                // The label is asked for once and then drawn from the record. Its
                                // wording depends on the cancel flag, so a second call could give
                                // a text that differs from the recorded one.
                                record.cards.push_back({Card::Send, send_label(job)});
                                if (job_card(record.cards.back().text, send_progress(job), cancelling) && job.cancel) {
                                    // Only raises the flag. The card stays for as long as the job
                                    // is there, now reading "Cancelling" and with its cross
                                    // disabled.
                                    job.cancel->store(true);
                                }
                            });
                            break;
                        }
                        case Card::Slicing: {
                            const job::SliceJob& job = *m.slicing.job;
                            record.cards.push_back({Card::Slicing, job.label()});
                            card(layer_left, layer_width, job_card_width, false, [&] {
                                if (job_card(job.label(), slice_progress(job), job.cancelling())) job.cancel();
                            });
                            break;
                        }
                        case Card::Preview:
                            record.cards.push_back({Card::Preview, std::string(PREVIEW_LABEL)});
                            card(layer_left, layer_width, job_card_width, false, [&] {
                                // Unlike the two jobs above, this one is dropped on the spot, so
                                // its card is gone on the next frame and never shows as
                                // cancelling.
                                if (job_card(PREVIEW_LABEL, std::nullopt, false)) m.preview.job.reset();
                            });
                            break;
                        case Card::Waiting: {
                            const network::Sent sent = *m.network.sent;
                            record.cards.push_back({Card::Waiting, waiting_text(sent)});
                            card(layer_left, layer_width, waiting_width(sent) + 2 * MARGIN_X, false,
                                 [&] { start_print = waiting_to_print(sent); });
                            break;
                        }
                        case Card::Broken:
                            record.cards.push_back({Card::Broken, broken_title(doc.scene, listed)});
                            // The same sum as in the loop that sized the layer; were the two to
                            // differ, the card could end up wider than the layer it is centred in.
                            card(layer_left, layer_width, broken_width(doc.scene, listed) + 2 * MARGIN_X, false,
                                 [&] { broken_click = broken(doc.scene, listed); });
                            break;
                        case Card::TooLarge:
                            record.cards.push_back({Card::TooLarge, *large});
                            card(layer_left, layer_width, large_width, false,
                                 [&] { too_large(*large, large_width - 2 * MARGIN_X); });
                            break;
                        case Card::Message: {
                            const bool failure = m.status.get<status::Status::Failed>() != nullptr;
                            record.cards.push_back({Card::Message, shown_text(m.status)});
                            card(layer_left, layer_width, message_width, failure, [&] {
                                // `message` gets the width inside the margins. On a very narrow
                                // stage that would be negative, so it stops at zero.
                                put_away = message(m.status, std::max(message_width - 2 * MARGIN_X, 0.0F));
                            });
                            break;
                        }
                    }
                }
            });

    // What changes the scene, the network or the status happens after every card is drawn.
    if (start_print) m.network.start_print(m.status);
    if (broken_click == BrokenClick::Repair) {
        // One repair is started per listed model. `broken_models` leaves out those that are
        // running, so the card shrinks or goes while they are at work.
        for (const scene::ObjectId id : listed) doc.repairs.start(doc.scene, id, m.status);
    } else if (broken_click == BrokenClick::Keep) {
        keep_as_is(doc.repairs, listed);
    }
    // A failure never times out, so this press is how the user clears it from the card.
    if (put_away) m.status = status::Status{};
}

std::vector<Shown> shown_this_frame() {
    const ShownRecord* record = ui::memory::get<ShownRecord>(shown_id());
    // Answers only for a frame in which `ui` has already run; before that, or when it did not run,
    // the stored cards belong to an earlier frame and the list is empty. The caller gets a copy.
    if (record == nullptr || record->frame != ImGui::GetFrameCount()) return {};
    return record->cards;
}

std::string_view card_name(Card card) {
    switch (card) {
        case Card::Send: return "send";
        case Card::Slicing: return "slicing";
        case Card::Preview: return "preview";
        case Card::Waiting: return "waiting";
        case Card::Broken: return "broken";
        case Card::TooLarge: return "too large";
        case Card::Message: return "message";
    }
    // Reached only by a value outside the enumeration, as the switch names each card.
    return "message";
}

}  // namespace quorvel_app::panels::stage_notice
