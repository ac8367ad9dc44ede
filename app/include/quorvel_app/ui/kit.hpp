#pragma once
// The widget kit's own machinery: what the kit's widgets expect of the toolkit and
// Dear ImGui 1.86 lacks, built once.
//
// One `Kit` belongs to each toolkit context (kept in ImGui::GetIO().UserData). It holds
// the fonts and the style installed at set-up, the per-widget memory, the accessibility
// side tree, the tooltip hover timers, the boolean animations and the keyboard focus of
// kit controls. The frame driver calls `begin_frame` right after ImGui::NewFrame and
// `end_frame` right before ImGui::Render; in between, widgets reach the kit through
// `Kit::current()` and the free functions below. Everything runs on the UI thread.
//
// Time is the toolkit's clock (ImGui::GetTime(), seconds) for animations and the
// frame's clock (its facts' time) for hover delays, so the tests' injected time steps
// drive tooltips and animations exactly. Pending tooltip delays and moving
// animations turn into repaint requests on the frame at `end_frame`.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include <imgui.h>
#include <imgui_internal.h>

#include "quorvel_app/frame.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/fonts.hpp"
#include "quorvel_app/ui/memory.hpp"
#include "quorvel_app/ui/theme.hpp"

namespace quorvel_app::ui {

class Kit {
public:
    // Use `set_up`.
    Kit(ImGuiContext& context, fonts::Definitions definitions, fonts::Table table, theme::Style style, float scale);
    // Detaches the kit from its toolkit context.
    ~Kit();
    Kit(const Kit&) = delete;
    Kit& operator=(const Kit&) = delete;

    // The kit of the current toolkit context; the kit must exist.
    [[nodiscard]] static Kit& current();
    // The kit of the current toolkit context, or null (no context or no kit).
    [[nodiscard]] static Kit* find();

    // Right after ImGui::NewFrame: starts recording the side tree of this pass (a second
    // pass of a discarded frame starts over), reads the clock and Tab/Enter/Space and
    // pointer presses for keyboard focus.
    void begin_frame(frame::Frame& frame);
    // Right before ImGui::Render: publishes the side tree as the last finished frame's,
    // forgets hover timers and animations not seen this frame, and turns pending tooltip
    // delays and moving animations into `frame.repaint_after`.
    void end_frame();

    // The frame being drawn (a kit-owned placeholder outside begin/end).
    [[nodiscard]] frame::Frame& frame() { return *frame_; }
    // The toolkit's clock at the start of this frame, seconds.
    [[nodiscard]] double now() const { return now_; }
    // The frame's own clock (its facts' time), seconds: the time that really passed,
    // also across an idle wait, where the toolkit's clock steps by one frame only.
    // Hover delays run on it, so a pointer at rest gets its text when the delay ends.
    [[nodiscard]] double wall() const { return wall_; }
    // The text of the hover text shown in the last finished frame ("" for none, or for
    // a hover drawn by its own body).
    [[nodiscard]] const std::string& tooltip() const { return tooltip_; }
    // Notes the hover text shown in this frame.
    void note_tooltip(std::string_view text) { recording_tooltip_ = text; }
    // Frames begun so far (1 in the first frame).
    [[nodiscard]] unsigned long frame_number() const { return frame_number_; }

    // The side tree of the last finished frame.
    [[nodiscard]] const access::Tree& tree() const { return finished_; }
    // The side tree being recorded in this frame.
    [[nodiscard]] access::Tree& recording() { return recording_; }

    [[nodiscard]] memory::Memory& memory() { return memory_; }
    [[nodiscard]] const theme::Style& style() const { return style_; }
    [[nodiscard]] const fonts::Definitions& definitions() const { return definitions_; }
    [[nodiscard]] const fonts::Table& fonts() const { return table_; }
    // Content scale given at set-up (fonts are rasterised at it).
    [[nodiscard]] float scale() const { return scale_; }

    // Bakes the fonts again for a new content scale (the window moved to another
    // screen) and makes the body font the default again. Call between frames; the
    // renderer must upload the font texture again afterwards (ImGui_ImplOpenGL3_
    // DestroyFontsTexture and CreateFontsTexture). On failure the old fonts are gone
    // and the message says why.
    std::expected<void, std::string> rescale(float scale);

    // Asks for a repaint `seconds` from now at the latest (collected, handed to the
    // frame at end_frame; the earliest wins).
    void repaint_after(double seconds);

    // ---- State of the kit's helpers (use the free functions below).
    struct Hover {
        double since = 0;
        unsigned long seen = 0;
        int shown = 0;  // frames the tooltip has been drawn
    };
    struct Animation {
        float value = 0;     // 0 = false, 1 = true
        double updated = 0;  // clock of the last update
        unsigned long seen = 0;
    };
    struct Focus {
        ImGuiID id = 0;             // the kit control holding keyboard focus, 0 for none
        bool enter_or_space = false;  // Enter or Space went down this frame
        unsigned long seen = 0;       // the focused control was drawn in this frame
    };
    [[nodiscard]] Hover& hover(ImGuiID id);
    void forget_hover(ImGuiID id);
    [[nodiscard]] Animation* animation(ImGuiID id);
    Animation& start_animation(ImGuiID id, float value);
    [[nodiscard]] Focus& focus_state() { return focus_; }
    [[nodiscard]] const Focus& focus_state() const { return focus_; }

private:
    ImGuiContext* context_;
    fonts::Definitions definitions_;
    fonts::Table table_;
    theme::Style style_;
    float scale_;
    frame::Frame placeholder_;
    frame::Frame* frame_ = &placeholder_;
    double now_ = 0;
    double wall_ = 0;
    unsigned long frame_number_ = 0;
    std::string recording_tooltip_;
    std::string tooltip_;
    double repaint_in_ = -1;  // < 0: none
    access::Tree recording_;
    access::Tree finished_;
    memory::Memory memory_;
    std::unordered_map<ImGuiID, Hover> hovers_;
    std::unordered_map<ImGuiID, Animation> animations_;
    Focus focus_;
};

// The set-up of the fonts and the look, once at start-up on the current toolkit context
// (the application's creator calls it): turns the toolkit's ini file off, builds the
// program's font definitions, bakes the fonts in use at `scale` into io.Fonts (FreeType
// builder; the renderer uploads the atlas), makes the proportional body font the
// default, fills the kit's style with `theme::style` and copies it into the toolkit's
// style, and attaches a new kit to the context. Fails with a message when the atlas
// cannot be built. The caller keeps the kit alive as long as the context.
[[nodiscard]] std::expected<std::unique_ptr<Kit>, std::string> set_up(float scale = 1);

// ---- Tooltips with a delay (the toolkit shows them at once).

namespace tooltip {
// Call right after the item, every frame. While `hovered` holds, the item's hover timer
// runs; once it reached the style's delay (0.35 s) the tooltip shows with `body`
// drawing its content, and true is returned. Before that a repaint is asked for when
// the delay ends; when not hovered the timer resets.
bool delayed(ImGuiID id, bool hovered, const std::function<void()>& body);
// The same with the last item's hover state (ImGui::IsItemHovered()).
bool delayed(ImGuiID id, const std::function<void()>& body);
// A tooltip holding one text, wrapped at 320 points; an empty text shows nothing.
bool delayed_text(ImGuiID id, bool hovered, std::string_view text);
// Resets the item's hover timer (e.g. while a pinned pop-up is open).
void reset(ImGuiID id);
}  // namespace tooltip

// ---- Boolean animations.

// The animated value of a boolean, in [0, 1]: it moves linearly toward 1 (true) or 0
// (false), taking `seconds` for the whole way, by the clock's time since the previous
// call for this id. The first time an id is seen it starts at its end value. While it
// moves, a repaint is asked for. `seconds` 0 or less jumps.
float animate_bool(ImGuiID id, bool value, float seconds = 0.12F);

// ---- Keyboard focus of kit controls.

namespace focus {
// Adds the control to the current window as an item that Tab reaches (ImGui::ItemAdd
// with the toolkit's focusable-item flag), in place of ImGui::ItemAdd. Returns what
// ItemAdd returns (false when clipped). A control reached by Tab takes keyboard focus
// (one frame after the Tab); a pointer press anywhere, Escape, another item becoming
// active, or a frame without the control drops it. Disabled items are skipped by Tab.
bool tab_stop(ImGuiID id, const ImRect& rect);
// tab_stop, then whether Enter or Space pressed the control in this frame (it must hold
// keyboard focus). Use ImGui::IsItemVisible() for the clipping answer.
bool control(ImGuiID id, const ImRect& rect);
// Whether Enter or Space pressed this control in this frame (for controls that call
// ItemAdd themselves with ImGuiItemFlags_Inputable).
bool pressed(ImGuiID id);
// The control holds keyboard focus.
[[nodiscard]] bool has(ImGuiID id);
// Any kit control holds keyboard focus.
[[nodiscard]] bool any();
// Draws the focus ring when the control holds keyboard focus: a stroke 1.5 wide in
// `accent` inside `rect`. Call after painting the control.
void ring(ImGuiID id, const ImRect& rect, float rounding = 6);
// Drops keyboard focus.
void clear();
}  // namespace focus

// Closes the toolkit's pop-up `id` and every pop-up opened over it; nothing when it is
// not open.
void close_popup(ImGuiID id);

}  // namespace quorvel_app::ui
