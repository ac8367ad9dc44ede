#pragma once
// The application frame's interface to the application: what one frame knows (its
// facts), what the application may ask of it (repaints, window commands, one discard
// of the frame's layout), and the three hooks the application implements.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "quorvel_app/platform/events.hpp"

struct ImGuiContext;
namespace quorvel_app::render {
class Resources;
}

namespace quorvel_app::frame {

// What the driver tells the application about this frame.
struct Facts {
    float dt = 1.0F / 60.0F;          // seconds since the previous frame (1/60 after an idle wait, at most 0.1)
    double time = 0;                  // seconds since the driver started (the toolkit's clock)
    bool close_requested = false;     // the window manager asked to close during this frame's input
    bool pointer_down = false;        // any pointer button held
    bool dragging = false;            // something is being dragged (a held button that moved)
    bool text_focus = false;          // a text field has keyboard focus
    bool widget_focus = false;        // any widget has keyboard focus
    bool maximised = false;
    float width = 0;                  // the window's inner size in points
    float height = 0;
    float scale = 1;                  // content scale (points to pixels)
};

// Window commands the application may issue.
enum class Command { Close, CancelClose, Minimise, ToggleMaximise, StartMove };

// One frame's exchange with the driver. The driver fills `facts`, hands the frame to
// the application's `ui`, then reads the requests.
class Frame {
public:
    using Clock = std::chrono::steady_clock;

    Facts facts;

    // Another frame as soon as this one is shown.
    void repaint() { repaint_after(0.0); }
    // Another frame after `seconds` at the latest (the earliest request wins).
    void repaint_after(double seconds) {
        if (!repaint_in_ || seconds < *repaint_in_) repaint_in_ = seconds < 0 ? 0 : seconds;
    }
    [[nodiscard]] std::optional<double> repaint_in() const { return repaint_in_; }

    void command(Command c) { commands_.push_back(c); }
    [[nodiscard]] const std::vector<Command>& commands() const { return commands_; }

    // Asks to throw this frame's layout away and draw the window again with the same
    // input and no new clicks. Granted once a frame: true when granted now.
    bool discard() {
        if (redoing_ || discard_asked_) return false;
        discard_asked_ = true;
        return true;
    }
    [[nodiscard]] bool discard_asked() const { return discard_asked_; }
    // This pass is the redo of a discarded one.
    [[nodiscard]] bool redoing() const { return redoing_; }

    // Driver side: start the redo pass (clears the discard request, keeps the rest).
    void begin_redo() {
        discard_asked_ = false;
        redoing_ = true;
    }

private:
    std::optional<double> repaint_in_;
    std::vector<Command> commands_;
    bool discard_asked_ = false;
    bool redoing_ = false;
};

// What the application's creator receives: the toolkit context (fonts and style are
// installed by the application's set-up) and whether a GL context exists (the
// headless test tier has none).
struct CreationContext {
    ImGuiContext* toolkit = nullptr;
    // The renderer's store for the paint callbacks; null without GL.
    render::Resources* resources = nullptr;
    bool has_gl = false;
    float scale = 1;
    // Timestamp queries are available for measuring GPU time.
    bool gpu_timestamps = false;
};

// The application: the frame calls `raw_input_hook` with each frame's events before
// the toolkit sees them (it may remove events), then `ui` once per pass, and `on_exit`
// once after the window has closed.
class App {
public:
    virtual ~App() = default;
    virtual void raw_input_hook(std::vector<platform::events::Event>& /*events*/, const Facts& /*facts*/) {}
    virtual void ui(Frame& frame) = 0;
    virtual void on_exit() {}
};

using Creator = std::function<std::unique_ptr<App>(CreationContext&)>;

}  // namespace quorvel_app::frame
