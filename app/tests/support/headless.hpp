#pragma once
// Tier-2 test harness: a toolkit context with the kit and the font atlas built from the
// embedded fonts, but no window and no GL. Events go through the real
// `platform::events::Queue` (so a press and its release queued together are spread over
// two frames as in the program), time advances by injected steps, widgets are found in
// the kit's side tree by role and label, and the frame's draw lists can be read.
//
// A typical test:
//
//     quorvel_app::testing::Headless h;
//     bool clicked = false;
//     auto draw = [&] { clicked |= my_widget("Save"); };
//     h.frame(draw);                          // lays out; the side tree now holds "Save"
//     ASSERT_TRUE(h.click(Role::Button, "Save"));   // pointer to its centre, press, release
//     EXPECT_TRUE(clicked);
//
// Each frame: the queued events of this frame are taken from the queue and fed to the
// toolkit through the platform layer's own feeding (platform::toolkit::feed: pointer
// position and buttons, scroll, keys by GLFW key code, characters, focus), the clock
// advances by the step, then ImGui::NewFrame, Kit::begin_frame, the
// draw function inside one borderless window without background covering the display
// (position (0, 0), the style's 12-point window margin), Kit::end_frame,
// ImGui::Render. Pointer coordinates are display points. The atlas is built with
// GetTexDataAsRGBA32 and given a dummy texture id. Key codes are GLFW's (GLFW_KEY_TAB
// 258, GLFW_KEY_ENTER 257, GLFW_KEY_SPACE 32, GLFW_KEY_ESCAPE 256, ...), mapped by
// platform::toolkit::set_up as in the program. Keyboard focus of kit controls: a Tab
// lands on the next control in its frame and the control takes focus one frame later,
// so run two or three frames after `key(keys::TAB)`.
//
// One Headless at a time per thread (the toolkit's current context is global); it makes
// its context current on construction and destroys it on destruction.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "quorvel_app/frame.hpp"
#include "quorvel_app/platform/events.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/kit.hpp"

namespace quorvel_app::testing {

// GLFW key codes the tests use (so tests need not include GLFW).
namespace keys {
inline constexpr int SPACE = 32;
inline constexpr int ESCAPE = 256;
inline constexpr int ENTER = 257;
inline constexpr int TAB = 258;
inline constexpr int BACKSPACE = 259;
inline constexpr int RIGHT = 262;
inline constexpr int LEFT = 263;
inline constexpr int DOWN = 264;
inline constexpr int UP = 265;
}  // namespace keys

class Headless {
public:
    using Draw = std::function<void()>;

    struct Options {
        float width = 900;   // display size in points
        float height = 560;
        float scale = 1;     // content scale given to the kit's set-up
        double step = 1.0 / 60.0;  // seconds each frame advances the clock by default
    };

    Headless();
    explicit Headless(Options options);
    ~Headless();
    Headless(const Headless&) = delete;
    Headless& operator=(const Headless&) = delete;

    // Runs one frame with `draw` (remembered for later frames) and the default step; the
    // returned record holds the frame's repaint requests and commands (valid until the
    // next frame).
    const frame::Frame& frame(Draw draw);
    // The same with a step of `dt` seconds.
    const frame::Frame& frame(Draw draw, double dt);
    // Another frame with the last draw function (none: an empty frame).
    const frame::Frame& frame();
    // `n` frames with the last draw function, each `dt` seconds (default step when < 0).
    void frames(int n, double dt = -1);
    // Advances the clock by `seconds` in frames of the default step with the last draw
    // function (the last frame shortened so the total is exact).
    void advance(double seconds);

    // ---- Input, queued for the next frame through the real event queue.
    void push(platform::events::Event event);
    void move(float x, float y);
    void press(int button = 0);
    void release(int button = 0);
    // A press and a release of a key (the queue lets the release through a frame later).
    void key(int glfw_key, std::uint8_t mods = platform::events::NONE);
    // One Character event per code point of the UTF-8 text.
    void type(std::string_view text);

    // ---- The side tree of the last finished frame.
    [[nodiscard]] const ui::access::Tree& tree() const;
    [[nodiscard]] const ui::access::Node* find(ui::access::Role role, std::string_view label,
                                               std::size_t nth = 0) const;
    // Moves the pointer to the centre of the nth node with this role and label, presses
    // the left button in one frame and releases it in the next (the last draw function);
    // false (no frame run) when there is no such node.
    bool click(ui::access::Role role, std::string_view label, std::size_t nth = 0);
    // The text of the node recorded right after the first label `label` (a reading's
    // value after its label), or none.
    [[nodiscard]] std::optional<std::string> label_after(std::string_view label) const;
    // Whether some button's name holds `text` (a help mark is named by its texts).
    [[nodiscard]] bool button_mentions(std::string_view text) const;
    // Moves the pointer to the node's centre and runs one frame; false when none.
    bool hover(ui::access::Role role, std::string_view label, std::size_t nth = 0);
    // The centre of a node.
    [[nodiscard]] static ImVec2 centre(const ui::access::Node& node);

    // ---- The last frame's drawing (valid until the next frame).
    [[nodiscard]] std::vector<const ImDrawList*> draw_lists() const;
    // Every vertex of every draw list, in drawing order.
    [[nodiscard]] std::vector<ImDrawVert> vertices() const;
    // The bounding box of the vertices with exactly this colour (optionally only those
    // inside `within`), or nothing when none has it.
    [[nodiscard]] std::optional<ImRect> bounds_of(ImU32 colour, const ImRect* within = nullptr) const;
    // Whether some vertex has exactly this colour (optionally inside `within`).
    [[nodiscard]] bool has_colour(ImU32 colour, const ImRect* within = nullptr) const;
    // The distinct vertex colours inside `area`, in first-drawn order.
    [[nodiscard]] std::vector<ImU32> colours_in(const ImRect& area) const;
    // Whether the last frame drew the glyph (a textured quad whose UVs are the glyph's
    // in `font`), optionally inside `within`.
    [[nodiscard]] bool drew_glyph(ImFont* font, ImWchar code, const ImRect* within = nullptr) const;

    // ---- Access.
    [[nodiscard]] ui::Kit& kit() { return *kit_; }
    [[nodiscard]] ImGuiContext* context() { return context_; }
    [[nodiscard]] platform::events::Queue& queue() { return queue_; }
    [[nodiscard]] double now() const;
    [[nodiscard]] const Options& options() const { return options_; }

private:
    void feed(const std::vector<platform::events::Event>& events);

    Options options_;
    ImGuiContext* context_ = nullptr;
    std::unique_ptr<ui::Kit> kit_;
    platform::events::Queue queue_;
    frame::Frame last_;
    Draw draw_;
};

}  // namespace quorvel_app::testing
