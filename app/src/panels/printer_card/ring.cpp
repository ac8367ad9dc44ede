/*
 * Draws a small round gauge for a printer, and the pop-up list whose rows each carry that gauge. A
 * printer's face and reading are first reduced to a Look; arc turns the Look into a start and a
 * length in fractions of a turn, arc_points turns those into screen points, and paint strokes them
 * over a full track. popup runs the same path for each visible row and hands back the chosen
 * printer's key through `answer`. No animation state is kept here: the waiting arc is placed from
 * the clock alone and moves because paint asks for another frame.
 */
#include "quorvel_app/panels/printer_card/ring.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string_view>
#include <variant>

#include <fmt/format.h>
#include <imgui_internal.h>

#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/fonts.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/paint.hpp"

namespace quorvel_app::panels::printer_card::ring {

namespace {

using ui::paint::to_imgui;

constexpr float TEXT_SIZE = 10;
constexpr float GLYPH_SCALE = 0.85F;
constexpr float LIT_GROWTH = 2;

// The pop-up row's parts.
constexpr float ROW_ROUNDING = 6;
// ROW_RING_X and ROW_TEXT_X are measured from the row's left edge, TIME_RIGHT from its right edge.
constexpr float ROW_RING_X = 19;
constexpr float ROW_RING_RADIUS = 11;
constexpr float ROW_TEXT_X = 38;
constexpr float LABEL_SIZE = 12;
constexpr float LABEL_ABOVE = 8;
constexpr float LINE_SIZE = 11;
constexpr float LINE_BELOW = 9;
constexpr float TIME_RIGHT = 8;
constexpr ui::theme::Colour ROW_HIGHLIGHT{39, 45, 52, 255};
constexpr ui::theme::Colour ROW_TEXT{239, 235, 229, 255};
constexpr ui::theme::Colour ROW_TIME{169, 167, 163, 255};
constexpr std::string_view ROW_HOVER = "Open this printer";

// NaN is tested first because std::clamp would hand it back unchanged, and segments would then
// convert it to an integer, which is undefined.
float clamped_sweep(float sweep) { return std::isnan(sweep) ? 0.0F : std::clamp(sweep, 0.0F, 1.0F); }

// Text centred on `at`, in the family's font baked nearest to `size`, drawn at `size`.
void centred(ImDrawList* list, ImVec2 at, float size, ui::theme::Colour colour, std::string_view text) {
    ImFont* font = ui::fonts::get(ui::fonts::Family::proportional(), size);
    if (font == nullptr || text.empty()) return;
    const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0, text.data(), text.data() + text.size());
    list->AddText(font, size, ImVec2(at.x - extent.x / 2, at.y - extent.y / 2), to_imgui(colour), text.data(),
                  text.data() + text.size());
}

// One row of text starting at `x`, vertically centred on `middle_y`; right-aligned to
// `x` when `from_right`.
void line(ImDrawList* list, float x, float middle_y, float size, ui::theme::Colour colour, std::string_view text,
          bool from_right = false) {
    ImFont* font = ui::fonts::get(ui::fonts::Family::proportional(), size);
    if (font == nullptr || text.empty()) return;
    const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0, text.data(), text.data() + text.size());
    // For right alignment the measured width is taken off first: text 30 points wide with `x` at
    // 200 starts at 170.
    const float left = from_right ? x - extent.x : x;
    list->AddText(font, size, ImVec2(left, middle_y - extent.y / 2), to_imgui(colour), text.data(),
                  text.data() + text.size());
}

}  // namespace

// Progress is kept only for a busy printer that has got past zero. A busy printer at 0.4 gets a
// progress arc; one at 0, or with no progress, is waiting if its tone is Working; an idle one gets
// neither, even if its state still carries a progress value.
Look Look::from(const Face& face, const network::Reading* reading) {
    Look look;
    look.tone = face.tone;
    const auto* state = reading != nullptr ? std::get_if<printer_link::state::State>(reading) : nullptr;
    const bool busy = state != nullptr && state->busy;
    // The comparison is false for NaN as well, so such a value counts as no progress.
    if (busy && state->progress && *state->progress > 0) look.progress = state->progress;
    // Must come after the line above, since it reads the progress just decided; this is what keeps
    // waiting and progress from both being set.
    look.waiting = face.tone == Tone::Working && busy && !look.progress;
    return look;
}

// The reading is fetched once and given to both calls, so tone and progress describe the same
// moment.
Look Look::of(const network::Network& network, const network::Target& printer) {
    const network::Reading* reading = network.reading(printer);
    return from(face(network.reach(printer), reading), reading);
}

std::optional<Arc> arc(const Look& look, double time_s) {
    if (look.waiting) {
        // An infinite time would make the subtraction below give NaN, so the arc rests at phase 0
        // instead.
        const double turns = std::isfinite(time_s) ? WAITING_TURNS_PER_SECOND * time_s : 0.0;
        // Keeps the fraction of a turn: 3.25 turns gives 0.25. Because floor rounds down, -0.25
        // gives 0.75 and the phase is not negative.
        const double phase = turns - std::floor(turns);
        // The fraction of a value just below a whole number may round up to 1.
        return Arc{.phase = phase < 1.0 ? static_cast<float>(phase) : 0.0F, .sweep = WAITING_SWEEP};
    }
    if (look.progress) return Arc{.phase = 0, .sweep = clamped_sweep(*look.progress)};
    return std::nullopt;
}

// The count grows with the sweep, so short and long arcs look equally smooth: half a turn gets
// half of FULL_SEGMENTS, rounded up. The minimum of 1 matters to arc_points, which divides by this
// number.
std::uint32_t segments(float sweep) {
    const float s = clamped_sweep(sweep);
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::ceil(static_cast<float>(FULL_SEGMENTS) * s)));
}

// Returns one point more than there are segments, as both ends are included. A radius smaller than
// INSET puts the points on the centre rather than mirroring them across it.
std::vector<ImVec2> arc_points(ImVec2 centre, float radius, const Arc& arc) {
    const std::uint32_t n = segments(arc.sweep);
    const float s = clamped_sweep(arc.sweep);
    const float r = std::max(radius - INSET, 0.0F);
    std::vector<ImVec2> points;
    points.reserve(n + 1);
    for (std::uint32_t i = 0; i <= n; ++i) {
        // Spreads the points evenly from the phase to phase plus sweep: with phase 0, sweep 0.5
        // and 4 segments they fall at 0, 0.125, 0.25, 0.375 and 0.5 turns.
        const double turns = static_cast<double>(arc.phase) + static_cast<double>(i) * s / n;
        // Taking off a quarter turn puts 0 at the top. Screen y grows downwards, so rising values
        // run clockwise: 0.25 turns is the right-hand side and 0.5 the bottom.
        const double a = 2 * std::numbers::pi * turns - std::numbers::pi / 2;
        points.emplace_back(centre.x + static_cast<float>(std::cos(a)) * r,
                            centre.y + static_cast<float>(std::sin(a)) * r);
    }
    return points;
}

std::optional<std::string> middle_text(const Look& look, float radius) {
    // Written as a negated comparison so that a NaN radius also gives no text.
    if (!look.progress || !(radius > TEXT_RADIUS_MIN)) return std::nullopt;
    // A whole number without a percent sign: 0.426 becomes "43".
    return fmt::format("{:.0f}", *look.progress * 100.0F);
}

ui::theme::Colour track_colour(Tone tone) {
    return tone == Tone::Ready ? ui::theme::Colour{36, 93, 62, 115} : ui::theme::Colour{57, 65, 75, 255};
}

ui::theme::Colour glyph_colour(Tone tone) {
    return tone == Tone::Fault ? ui::theme::Colour{138, 142, 148, 255} : ui::theme::Colour{169, 167, 163, 255};
}

// Draws from back to front: backdrop, track, arc, then the text or glyph. The order matters
// because later shapes cover earlier ones.
void paint(ImDrawList* painter, const Look& look, bool lit, ImVec2 centre, float radius) {
    if (painter == nullptr) return;
    if (lit) painter->AddCircleFilled(centre, radius + LIT_GROWTH, to_imgui(LIT_BACKDROP));
    // The same inset as in arc_points, so the arc lies exactly on the track. With a radius of
    // INSET or less neither is stroked, though the glyph is still drawn while the radius is above
    // zero.
    const float track = radius - INSET;
    if (track > 0) painter->AddCircle(centre, track, to_imgui(track_colour(look.tone)), 0, STROKE);

    if (const std::optional<Arc> a = arc(look, ImGui::GetTime())) {
        if (track > 0) {
            const std::vector<ImVec2> points = arc_points(centre, radius, *a);
            painter->AddPolyline(points.data(), static_cast<int>(points.size()), to_imgui(tone_colour(look.tone)),
                                 ImDrawFlags_None, STROKE);
        }
        // The quarter keeps turning only while some frame draws it.
        if (look.waiting) {
            if (ui::Kit* kit = ui::Kit::find()) kit->frame().repaint();
        }
    }

    if (const std::optional<std::string> text = middle_text(look, radius)) {
        centred(painter, centre, TEXT_SIZE, CENTRE_TEXT, *text);
    } else if (radius > 0) {
        centred(painter, centre, GLYPH_SCALE * radius, glyph_colour(look.tone), ui::fonts::icon::PRINTER);
    }
}

// `answer` is written only when a row is chosen and is otherwise left as the caller set it.
void popup(const network::Network& network, std::optional<std::string>& answer) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, ROW_GAP));
    const std::vector<network::Target> printers = network.in_view();
    // A zero-height item still gives an empty pop-up its usual width.
    if (printers.empty()) ImGui::ItemSize(ImVec2(ROW_WIDTH, 0));
    for (const network::Target& printer : printers) {
        const std::string key = network::binding_key(printer);
        // Rows share one item name, so the binding key is what tells them apart. It also keeps a
        // row's identity with its printer when the order of the list changes.
        ImGui::PushID(key.data(), key.data() + key.size());
        const ImGuiID id = ImGui::GetID("##ring_row");
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const ImRect rect(at, ImVec2(at.x + ROW_WIDTH, at.y + ROW_HEIGHT));
        // The row's space is taken up before the visibility test, so rows scrolled out of sight
        // still count towards the height of the list while their drawing is skipped.
        ImGui::ItemSize(rect.GetSize());
        const bool by_key = ui::focus::control(id, rect);
        if (ImGui::IsItemVisible()) {
            bool hovered = false;
            bool held = false;
            const bool clicked = ImGui::ButtonBehavior(rect, id, &hovered, &held);
            const std::string label = network.label(printer);
            ui::access::record(ui::access::Node{.id = id,
                                                .role = ui::access::Role::Button,
                                                .label = label,
                                                .focused = ui::focus::has(id),
                                                .x = rect.Min.x,
                                                .y = rect.Min.y,
                                                .width = rect.GetWidth(),
                                                .height = rect.GetHeight()});

            ImDrawList* list = ImGui::GetWindowDrawList();
            if (hovered) list->AddRectFilled(rect.Min, rect.Max, to_imgui(ROW_HIGHLIGHT), ROW_ROUNDING);

            const network::Reading* reading = network.reading(printer);
            const Face f = face(network.reach(printer), reading);
            const float middle = rect.GetCenter().y;
            paint(list, Look::from(f, reading), false, ImVec2(rect.Min.x + ROW_RING_X, middle), ROW_RING_RADIUS);

            line(list, rect.Min.x + ROW_TEXT_X, middle - LABEL_ABOVE, LABEL_SIZE, ROW_TEXT, label);
            // The job's name is added only when the job has progress, as in "Printing · bracket";
            // otherwise the headline stands alone.
            const std::string state_line = f.job && f.job->progress
                                               ? fmt::format("{} \u00B7 {}", f.headline, f.job->name)
                                               : f.headline;
            line(list, rect.Min.x + ROW_TEXT_X, middle + LINE_BELOW, LINE_SIZE, tone_colour(f.tone), state_line);

            const auto* state = reading != nullptr ? std::get_if<printer_link::state::State>(reading) : nullptr;
            if (state != nullptr && state->busy && state->remaining_s) {
                line(list, rect.Max.x - TIME_RIGHT, middle, LINE_SIZE, ROW_TIME, left(*state->remaining_s), true);
            }

            ui::focus::ring(id, rect, ROW_ROUNDING);
            ui::tooltip::delayed_text(id, hovered, ROW_HOVER);
            if (clicked || by_key) answer = key;
        }
        // Outside the visibility test, so that each PushID is matched for hidden rows too.
        ImGui::PopID();
    }
    ImGui::PopStyleVar();
}

}  // namespace quorvel_app::panels::printer_card::ring
