/*
 * Draws the controls of a running print and its camera stream, and answers a click as an Errand
 * for the caller to carry out; no command goes to the printer from here. While the extras report
 * an errand under way, buttons shows a spinner in place of its controls and camera ignores clicks
 * that would start another. What lasts between frames is whether the stop question is showing,
 * kept in ui::memory under an id made from the printer's key.
 */
#include "quorvel_app/panels/printer_card/controls.hpp"

#include <cmath>
#include <numbers>

#include <imgui_internal.h>

#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/fonts.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/memory.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/widgets/button.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"

namespace quorvel_app::panels::printer_card::controls {

namespace {

using network::errands::Errand;
using printer_link::control::Action;
using ui::theme::Colour;
namespace button = ui::widgets::button;
namespace layout = ui::widgets::layout;

constexpr Colour TEXT{239, 235, 229, 255};
constexpr Colour MUTED{169, 167, 163, 255};
constexpr Colour AMBER{232, 176, 67, 255};
constexpr Colour GREEN{79, 207, 138, 255};

constexpr std::string_view NARROW_SPACE = "\u202F";
constexpr const char* STOP_GLYPH = "\uE46C";
constexpr const char* RESUME_GLYPH = "\uE3D0";
constexpr const char* PAUSE_GLYPH = "\uE39E";
constexpr const char* CAMERA_GLYPH = "\uE4DA";
constexpr const char* COPY_GLYPH = "\uE198";
constexpr std::string_view STOP_QUESTION = "Stop the print? It cannot be resumed.";
constexpr std::string_view RTSP_HINT = "The stream is RTSP: open the address in a player that takes it.";

constexpr float SPINNER_SIZE = layout::SPINNER_SIZE;
constexpr float SMALL_TEXT = 11;
constexpr float GLYPH_SIZE = 14;

// The same test that face makes for its headline. The two have to change together, or a card could
// say "Paused" and still offer Pause.
bool paused(const printer_link::state::State& state) {
    return state.stage == "paused" || state.stage == "pausing" || state.state == "paused";
}

}  // namespace

// A space goes in wherever the digits still to come are a multiple of three: 1234567 has six left
// at index 1 and three left at index 4, giving 1 234 567. The check for index 0 keeps 123456 from
// starting with a space.
std::string grouped(std::uint32_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0) out += NARROW_SPACE;
        out += digits[i];
    }
    return out;
}

// Hashed from the key and a fixed seed, not from the window's id stack, so the same key gives the
// same id wherever it is asked for.
ImGuiID stop_armed_id(std::string_view key) {
    return ImHashStr(key.data(), key.size(), ImHashStr("printer-stop-armed"));
}

void spinner(std::string_view text) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    layout::spinner_arc(MUTED);
    if (text.empty()) return;
    ImGui::SameLine(0, 6);
    // The text's line box centred on the arc.
    ImFont* font = ui::fonts::get(ui::fonts::Family::proportional(), SMALL_TEXT);
    // One letter is enough, since the height of a single line does not depend on its text.
    const float text_height = font->CalcTextSizeA(SMALL_TEXT, FLT_MAX, 0, "A").y;
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, at.y + (SPINNER_SIZE - text_height) / 2));
    layout::line(text, SMALL_TEXT, MUTED);
}

// Two kinds of busy meet here: the state's means a print is running, and without it there is
// nothing to control; the extras' means an errand is in progress, and its text is shown instead of
// the buttons.
std::optional<Errand> buttons(std::string_view key, const printer_link::state::State& state,
                              const network::errands::Extras* extras) {
    if (!state.busy) return std::nullopt;
    if (extras != nullptr && extras->busy) {
        spinner(*extras->busy);
        return std::nullopt;
    }
    const ImGuiID id = stop_armed_id(key);
    // No stored value counts as not armed.
    const bool* stored = ui::memory::get<bool>(id);
    bool armed = stored != nullptr && *stored;
    std::optional<Errand> out;
    ImGui::PushID(key.data(), key.data() + key.size());
    // Stopping takes two clicks: the first arms the question, the second sends the errand. The
    // branch is picked before the clicks are read, so a change of armed shows in the next frame.
    if (armed) {
        layout::line(STOP_QUESTION, SMALL_TEXT, AMBER);
        if (button::quiet_button(STOP_GLYPH, "Stop the print", true).clicked) {
            out = Errand::control(Action::Stop);
            armed = false;
        }
        ImGui::SameLine();
        if (button::quiet_button("", "Keep printing").clicked) armed = false;
    } else {
        if (paused(state)) {
            if (button::quiet_button(RESUME_GLYPH, "Resume").clicked) out = Errand::control(Action::Resume);
        } else {
            if (button::quiet_button(PAUSE_GLYPH, "Pause").clicked) out = Errand::control(Action::Pause);
        }
        ImGui::SameLine();
        if (button::quiet_button(STOP_GLYPH, "Stop", true).clicked) armed = true;
    }
    ImGui::PopID();
    ui::memory::put<bool>(id, armed);
    return out;
}

// A known address means the stream is on, so the row offers to copy it or turn the camera off;
// otherwise the one button asks for the stream. Copying stays possible during an errand, as it
// sends nothing.
std::optional<Errand> camera(const network::errands::Extras* extras) {
    std::optional<Errand> out;
    if (extras != nullptr && extras->camera) {
        const std::string& address = *extras->camera;
        const bool idle = !extras->busy;
        // The glyph and the address on one row, the glyph centred on the text.
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImDrawList* list = ImGui::GetWindowDrawList();
        ImGui::Dummy(ImVec2(GLYPH_SIZE + 4, GLYPH_SIZE));
        button::glyph_centred(list, ImVec2(at.x + GLYPH_SIZE / 2, at.y + GLYPH_SIZE / 2), CAMERA_GLYPH, GLYPH_SIZE,
                              GREEN);
        ImGui::SameLine(0, 4);
        ImFont* font = ui::fonts::get(ui::fonts::Family::proportional(), SMALL_TEXT);
        const float text_height = font->CalcTextSizeA(SMALL_TEXT, FLT_MAX, 0, "A").y;
        ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, at.y + (GLYPH_SIZE - text_height) / 2));
        layout::line(address, SMALL_TEXT, TEXT);
        if (button::quiet_button(COPY_GLYPH, "Copy").clicked) ImGui::SetClipboardText(address.c_str());
        ImGui::SameLine();
        if (button::quiet_button("", "Turn the camera off", false, idle).clicked && idle) out = Errand::camera(false);
        layout::hint(RTSP_HINT);
        return out;
    }
    // Missing extras count as idle, so the stream can be asked for before anything else is known.
    const bool enabled = extras == nullptr || !extras->busy;
    if (button::quiet_button(CAMERA_GLYPH, "Camera stream", false, enabled).clicked && enabled) {
        out = Errand::camera(true);
    }
    return out;
}

}  // namespace quorvel_app::panels::printer_card::controls
