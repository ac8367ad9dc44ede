// The frame driver: the window, the GL context, the toolkit and the frame loop.

#include "quorvel_app/platform/driver.hpp"

#include <epoxy/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "core_base/log.hpp"
#include "core_base/number.hpp"
#include "core_base/text.hpp"
#include "core_format/png.hpp"
#include "core_thumbnail/image.hpp"
#include "quorvel_app/platform/clipboard.hpp"
#include "quorvel_app/platform/graphics_calls.hpp"
#include "quorvel_app/platform/schedule.hpp"
#include "quorvel_app/platform/toolkit.hpp"
#include "quorvel_app/platform/x11.hpp"
#include "quorvel_app/render/callback.hpp"
#include "quorvel_app/render/resources.hpp"
#include "quorvel_app/ui/kit.hpp"

namespace quorvel_app::platform::driver {

namespace {



using core_base::error::SharedError;
using schedule::Edge;

// GLFW's own description of its last error.
class WindowError final : public core_base::error::Error {
public:
    // Keeps its own copy, because GLFW's description string lasts only until its next error or its
    // termination.
    explicit WindowError(std::string text) : text_(std::move(text)) {}
    [[nodiscard]] std::string message() const override { return text_; }
    [[nodiscard]] std::string debug() const override {
        return core_base::error::debug_tuple("WindowError", core_base::text::debug_quoted(text_));
    }

private:
    std::string text_;
};

// Asking GLFW for the error also clears it, so this must be called once, right after the failure.
// The fallback stands in when there is no description or an empty one.
SharedError window_error(std::string_view fallback) {
    const char* description = nullptr;
    glfwGetError(&description);
    std::string text = description != nullptr && *description != '\0' ? std::string(description) : std::string(fallback);
    return core_base::error::share(core_base::error::Context("cannot start the window", WindowError(std::move(text))));
}

// The palette's `deep`, the frame's background.
constexpr std::array<float, 3> DEEP = {17.0F / 255.0F, 20.0F / 255.0F, 24.0F / 255.0F};

// A drag the driver carries out itself: a resize from an edge zone, or a move by
// pointer deltas when no window manager does it.
struct Drag {
    // Chooses which fields count: a move uses the anchor, a resize uses the edge, the start
    // rectangle and the start point.
    bool move = false;
    Edge edge = Edge::None;
    // Stays fixed through a resize, so each step is worked out from the original rectangle and
    // rounding does not add up.
    schedule::Rect start;          // the window's rectangle at the start (screen)
    float start_x = 0;             // the pointer at the start (screen, for resizes)
    float start_y = 0;
    float anchor_x = 0;            // the window point held (screen units, for moves)
    float anchor_y = 0;
};

}  // namespace

// All that the driver and GLFW's callbacks share. GLFW holds its address as the window's user
// pointer, so it lives on the heap and must not move.
struct Driver::State {
    using Clock = std::chrono::steady_clock;

    Options options;
    GLFWwindow* window = nullptr;
    // Null until the toolkit's context exists; the destructor reads this and the renderer flag to
    // know how much of open() has to be undone.
    ImGuiContext* toolkit = nullptr;
    bool renderer = false;
    std::unique_ptr<clipboard::GlfwClipboard> clipboard;
    events::Queue queue;
    std::unique_ptr<frame::App> app;
    // The renderer's store for paint callbacks; released before the context goes.
    render::Resources resources;
    frame::Facts facts;
    // Begins with frames owed, so a new window is drawn without waiting for input.
    schedule::Plan plan{.settle_left = schedule::SETTLE_FRAMES + 1, .deadline = std::nullopt};
    Clock::time_point start = Clock::now();
    std::optional<double> previous;  // the previous frame's time
    // Set after a wait, so that frame_dt knows the gap since the last frame was idle time and not
    // a slow frame.
    bool after_idle = true;
    std::size_t frames = 0;
    bool closed = false;
    bool finished = false;
    // Screen units divided by this give points: 1250 units at 1.25 are 1000 points.
    float scale = 1;                 // points to screen units
    float pointer_x = -1;            // the pointer in points, window-relative
    float pointer_y = -1;
    bool pointer_inside = false;
    std::optional<Drag> drag;
    bool swallow_release = false;    // the edge-zone press was ours: so is its release
    // Indexed by CursorSlot; an entry stays null until that shape is first needed.
    std::array<GLFWcursor*, 6> cursors{};

    // Seconds since this state was made, on a steady clock, so changes to the system time do not
    // disturb deadlines.
    double now() const { return std::chrono::duration<double>(Clock::now() - start).count(); }

    // ~Driver has already destroyed and nulled these on the usual path; the null test keeps a
    // cursor from being destroyed twice.
    ~State() {
        for (GLFWcursor* c : cursors) {
            if (c != nullptr) glfwDestroyCursor(c);
        }
    }
};

namespace {

// Valid only once open() has set the user pointer, which it does before it installs the callbacks.
Driver::State& state_of(GLFWwindow* window) { return *static_cast<Driver::State*>(glfwGetWindowUserPointer(window)); }

// Translates bit by bit, so other GLFW bits such as the lock keys are dropped.
std::uint8_t mods_of(int glfw_mods) {
    std::uint8_t out = events::NONE;
    if ((glfw_mods & GLFW_MOD_SHIFT) != 0) out |= events::SHIFT;
    if ((glfw_mods & GLFW_MOD_CONTROL) != 0) out |= events::CTRL;
    if ((glfw_mods & GLFW_MOD_ALT) != 0) out |= events::ALT;
    if ((glfw_mods & GLFW_MOD_SUPER) != 0) out |= events::SUPER;
    return out;
}

void install_callbacks(GLFWwindow* window) {
    // The callbacks run inside GLFW's poll and wait calls. Nearly all of them just queue an event;
    // draw_frame takes the queue and acts on it, so no application code runs from within GLFW.
    glfwSetKeyCallback(window, [](GLFWwindow* w, int key, int, int action, int mods) {
        const auto a = action == GLFW_PRESS    ? events::Action::Press
                       : action == GLFW_REPEAT ? events::Action::Repeat
                                               : events::Action::Release;
        state_of(w).queue.push(events::Key{.key = key, .action = a, .mods = mods_of(mods)});
    });
    glfwSetCharCallback(window, [](GLFWwindow* w, unsigned int code) {
        state_of(w).queue.push(events::Character{.code = static_cast<char32_t>(code)});
    });
    glfwSetCursorPosCallback(window, [](GLFWwindow* w, double x, double y) {
        auto& s = state_of(w);
        // GLFW reports the pointer in screen units, while the queue carries points.
        s.queue.push(events::PointerMove{.x = static_cast<float>(x) / s.scale, .y = static_cast<float>(y) / s.scale});
    });
    glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int button, int action, int mods) {
        state_of(w).queue.push(
            events::PointerButton{.button = button, .down = action == GLFW_PRESS, .mods = mods_of(mods)});
    });
    glfwSetScrollCallback(window, [](GLFWwindow* w, double dx, double dy) {
        state_of(w).queue.push(events::Scroll{.dx = static_cast<float>(dx), .dy = static_cast<float>(dy)});
    });
    glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int entered) {
        state_of(w).queue.push(events::PointerEnter{.inside = entered == GLFW_TRUE});
    });
    glfwSetDropCallback(window, [](GLFWwindow* w, int count, const char** paths) {
        // GLFW frees the path strings once the callback returns, so they are copied.
        events::Dropped dropped;
        for (int i = 0; i < count; ++i) dropped.paths.emplace_back(paths[i]);
        state_of(w).queue.push(std::move(dropped));
    });
    glfwSetWindowCloseCallback(window, [](GLFWwindow* w) {
        // Clears GLFW's flag, because closing is the application's decision: the event becomes a
        // fact of the next frame, and the Close command does the closing.
        glfwSetWindowShouldClose(w, GLFW_FALSE);
        state_of(w).queue.push(events::CloseRequested{});
    });
    glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int focused) {
        state_of(w).queue.push(events::Focus{.focused = focused == GLFW_TRUE});
    });
    glfwSetWindowSizeCallback(window, [](GLFWwindow* w, int width, int height) {
        auto& s = state_of(w);
        int pw = 0;
        int ph = 0;
        glfwGetFramebufferSize(w, &pw, &ph);
        // The size in points is cut to whole numbers, 1001 units at 1.25 giving 800, while the
        // framebuffer size stays in pixels.
        s.queue.push(events::Resize{.width = static_cast<int>(static_cast<float>(width) / s.scale),
                                    .height = static_cast<int>(static_cast<float>(height) / s.scale),
                                    .pixel_width = pw,
                                    .pixel_height = ph});
    });
    glfwSetWindowContentScaleCallback(window, [](GLFWwindow* w, float x, float y) {
        state_of(w).queue.push(events::ContentScale{.x = x, .y = y});
    });
    // Queues no event, so this does not count as input. A larger number of owed frames is kept: 0
    // becomes 1, but 3 stays 3.
    glfwSetWindowRefreshCallback(window, [](GLFWwindow* w) {
        // An expose: the next frame is due at once.
        state_of(w).plan.settle_left = std::max(state_of(w).plan.settle_left, 1);
    });
}

// The order must match the shapes in cursor_for, and the count must match the size of
// State::cursors.
enum CursorSlot { ARROW, IBEAM, HAND, HRESIZE, VRESIZE, CROSSHAIR };

GLFWcursor* cursor_for(Driver::State& s, CursorSlot slot) {
    static constexpr std::array<int, 6> shapes = {GLFW_ARROW_CURSOR,   GLFW_IBEAM_CURSOR,   GLFW_HAND_CURSOR,
                                                  GLFW_HRESIZE_CURSOR, GLFW_VRESIZE_CURSOR, GLFW_CROSSHAIR_CURSOR};
    // If the shape cannot be made the entry stays null and is tried again next time; GLFW shows
    // its default arrow for a null cursor.
    if (s.cursors[slot] == nullptr) s.cursors[slot] = glfwCreateStandardCursor(shapes[slot]);
    return s.cursors[slot];
}

CursorSlot edge_cursor(Edge e) {
    switch (e) {
        case Edge::Left:
        case Edge::Right: return HRESIZE;
        case Edge::Top:
        case Edge::Bottom: return VRESIZE;
        case Edge::None: return ARROW;
        default: return CROSSHAIR;  // GLFW 3.3 has no diagonal resize cursor
    }
}

// Paints the toolkit's latest draw data into the back buffer without swapping, which lets
// screenshot() use it as well as draw_frame. Before the first rendered frame there is no draw
// data, and only the background is cleared.
void render_draw_data(Driver::State& s) {
    int fw = 0;
    int fh = 0;
    glfwGetFramebufferSize(s.window, &fw, &fh);
    glViewport(0, 0, fw, fh);
    glClearColor(DEEP[0], DEEP[1], DEEP[2], 1.0F);
    glClear(GL_COLOR_BUFFER_BIT);
    if (ImDrawData* data = ImGui::GetDrawData(); data != nullptr) {
        const GraphicsCalls graphics;
        ImGui_ImplOpenGL3_RenderDrawData(data);
    }
    // The viewport's records and the meshes they hold go with the frame they painted.
    render::callback::end_frame();
}

// The viewport's passes of this frame, into its own planes, before the toolkit draws.
void prepare_viewport(Driver::State& s) {
    // Must run before render_draw_data, which ends by dropping the records that are prepared here.
    int fw = 0;
    int fh = 0;
    glfwGetFramebufferSize(s.window, &fw, &fh);
    const ImGuiIO& io = ImGui::GetIO();
    render::callback::prepare_all(&s.resources, {.width_px = fw,
                                                 .height_px = fh,
                                                 .pixels_per_point = io.DisplayFramebufferScale.x > 0
                                                                         ? io.DisplayFramebufferScale.x
                                                                         : 1.0F});
}

// Position and size are both in screen units, as GLFW counts them, not in points.
schedule::Rect window_rect(GLFWwindow* window) {
    schedule::Rect r;
    glfwGetWindowPos(window, &r.x, &r.y);
    glfwGetWindowSize(window, &r.width, &r.height);
    return r;
}

// The window-level part of the events: edge-zone resizes and moves by pointer deltas
// take their pointer events away from the toolkit.
void window_events(Driver::State& s, std::vector<events::Event>& list) {
    // Events are taken in order and the pointer state is updated along the way, so a press is
    // judged by the move that came before it in the same batch. Whatever is not taken here is kept
    // for the hook and the toolkit.
    std::vector<events::Event> kept;
    kept.reserve(list.size());
    for (auto& event : list) {
        if (const auto* move = std::get_if<events::PointerMove>(&event)) {
            s.pointer_x = move->x;
            s.pointer_y = move->y;
            s.pointer_inside = true;
            if (s.drag) {
                // Read afresh for each move, because an earlier one in this batch may have shifted
                // the window and the pointer is relative to it.
                const schedule::Rect now = window_rect(s.window);
                if (s.drag->move) {
                    // Moves the window so that the held point comes back under the pointer. The
                    // event is still kept, so the toolkit sees this motion.
                    const auto to = schedule::move({now.x, now.y}, s.drag->anchor_x, s.drag->anchor_y,
                                                   move->x * s.scale, move->y * s.scale);
                    glfwSetWindowPos(s.window, to.x, to.y);
                } else {
                    // Works in screen position, since dragging the left or top edge moves the
                    // window's own origin. With the window at 100, scale 2 and the pointer going
                    // from 2 to 12 points, the position goes from 104 to 124, a change of 20.
                    const float sx = static_cast<float>(now.x) + move->x * s.scale;
                    const float sy = static_cast<float>(now.y) + move->y * s.scale;
                    const auto to = schedule::resize(
                        s.drag->start, s.drag->edge, core_base::number::round_to<int>(sx - s.drag->start_x),
                        core_base::number::round_to<int>(sy - s.drag->start_y),
                        core_base::number::round_to<int>(static_cast<float>(s.options.min_width) * s.scale),
                        core_base::number::round_to<int>(static_cast<float>(s.options.min_height) * s.scale));
                    // Dragging the right or bottom edge leaves the corner in place, so the
                    // position is set only when it differs.
                    if (to.x != now.x || to.y != now.y) glfwSetWindowPos(s.window, to.x, to.y);
                    glfwSetWindowSize(s.window, to.width, to.height);
                    continue;  // a resize's pointer moves are ours
                }
            }
        } else if (const auto* enter = std::get_if<events::PointerEnter>(&event)) {
            s.pointer_inside = enter->inside;
        } else if (const auto* button = std::get_if<events::PointerButton>(&event); button && button->button == 0) {
            // Only the left button gets here. A maximised window has no edge zones, and a drag
            // under way is not started again.
            if (button->down && !s.facts.maximised && !s.drag) {
                const Edge edge = schedule::edge_at(s.pointer_x, s.pointer_y, s.facts.width, s.facts.height);
                if (edge != Edge::None && s.pointer_inside) {
                    // The window manager is asked first; the driver resizes by itself only if that
                    // is unsupported or refused.
                    if (!x11::supports_move_resize(s.window) ||
                        !x11::start_move_resize(s.window, schedule::net_wm_direction(edge))) {
                        const schedule::Rect r = window_rect(s.window);
                        s.drag = Drag{.move = false,
                                      .edge = edge,
                                      .start = r,
                                      .start_x = static_cast<float>(r.x) + s.pointer_x * s.scale,
                                      .start_y = static_cast<float>(r.y) + s.pointer_y * s.scale};
                    }
                    // Set in both cases: the toolkit never saw this press, so it must not see a
                    // release for it either.
                    s.swallow_release = true;
                    continue;
                }
            } else if (!button->down) {
                // Read before the reset below clears it. The release after a move is passed on,
                // since the press that began it went to the toolkit.
                const bool resizing = s.drag && !s.drag->move;
                s.drag.reset();
                if (s.swallow_release || resizing) {
                    s.swallow_release = false;
                    continue;
                }
            }
        } else if (std::holds_alternative<events::CloseRequested>(event)) {
            s.facts.close_requested = true;
        } else if (const auto* scale = std::get_if<events::ContentScale>(&event)) {
            // A scale set in the options outranks the monitor's; non-positive values are ignored.
            if (s.options.scale <= 0 && scale->x > 0) s.scale = scale->x;
        }
        kept.push_back(std::move(event));
    }
    // From here on, the hook and the toolkit see only what was kept.
    list = std::move(kept);
}

void start_move(Driver::State& s) {
    // Edge::None stands for moving the whole window here, not for an edge.
    if (x11::supports_move_resize(s.window) && x11::start_move_resize(s.window, schedule::net_wm_direction(Edge::None))) {
        // The window manager holds the pointer now; GLFW may never see the release.
        s.queue.push(events::PointerButton{.button = 0, .down = false, .mods = events::NONE});
        return;
    }
    // The anchor is the held point measured from the window's corner in screen units;
    // window_events keeps it under the pointer until the release.
    s.drag = Drag{.move = true,
                  .edge = Edge::None,
                  .start = window_rect(s.window),
                  .anchor_x = s.pointer_x * s.scale,
                  .anchor_y = s.pointer_y * s.scale};
}

void carry_out(Driver::State& s, const std::vector<frame::Command>& commands) {
    for (const frame::Command c : commands) {
        switch (c) {
            case frame::Command::Close:
                // The loops test this after the frame, so the current frame ends normally; the
                // window is hidden at once and destroyed later by ~Driver.
                s.closed = true;
                glfwHideWindow(s.window);
                break;
            case frame::Command::CancelClose: glfwSetWindowShouldClose(s.window, GLFW_FALSE); break;
            case frame::Command::Minimise: glfwIconifyWindow(s.window); break;
            case frame::Command::ToggleMaximise:
                // Asks GLFW for the present state, because facts.maximised dates from the start of
                // the frame.
                if (glfwGetWindowAttrib(s.window, GLFW_MAXIMIZED) == GLFW_TRUE) {
                    glfwRestoreWindow(s.window);
                } else {
                    glfwMaximizeWindow(s.window);
                }
                break;
            case frame::Command::StartMove: start_move(s); break;
        }
    }
}

void update_cursor(Driver::State& s) {
    const ImGuiIO& io = ImGui::GetIO();
    // With this flag set, the toolkit's backend must leave the cursor alone.
    if ((io.ConfigFlags & ImGuiConfigFlags_NoMouseCursorChange) != 0) return;
    // The same tests as for a press in window_events, so the resize cursor appears where a press
    // would start a resize.
    const Edge edge = s.facts.maximised || !s.pointer_inside
                          ? Edge::None
                          : schedule::edge_at(s.pointer_x, s.pointer_y, s.facts.width, s.facts.height);
    CursorSlot slot = ARROW;
    // A running resize comes first, so its cursor holds even when the pointer leaves the edge
    // zone.
    if (s.drag && !s.drag->move) {
        slot = edge_cursor(s.drag->edge);
    } else if (edge != Edge::None && !ImGui::IsAnyItemActive()) {
        slot = edge_cursor(edge);
    } else {
        switch (ImGui::GetMouseCursor()) {
            case ImGuiMouseCursor_TextInput: slot = IBEAM; break;
            case ImGuiMouseCursor_Hand: slot = HAND; break;
            case ImGuiMouseCursor_ResizeEW: slot = HRESIZE; break;
            case ImGuiMouseCursor_ResizeNS: slot = VRESIZE; break;
            case ImGuiMouseCursor_ResizeAll:
            case ImGuiMouseCursor_ResizeNESW:
            case ImGuiMouseCursor_ResizeNWSE: slot = CROSSHAIR; break;
            // Covers the shapes without a slot, and also the toolkit's request for no cursor.
            default: slot = ARROW; break;
        }
    }
    glfwSetCursor(s.window, cursor_for(s, slot));
}

// One pass of the application's drawing.
void pass(Driver::State& s, frame::Frame& f) {
    // Leaves the toolkit's frame open: draw_frame ends it, with Render to show it or with EndFrame
    // to drop it.
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    // The kit is optional; when there is one, it must begin before the application draws and end
    // after it.
    ui::Kit* kit = ui::Kit::find();
    if (kit != nullptr) kit->begin_frame(f);
    s.app->ui(f);
    if (kit != nullptr) kit->end_frame();
}

void draw_frame(Driver::State& s) {
    // One whole frame: take the queued events, refresh the facts, let the window, the hook and the
    // toolkit see the events in that order, run the application's pass, draw and swap, then plan
    // the next frame and carry out the commands.
    const auto began = std::chrono::steady_clock::now();
    const double now = s.now();
    // The first frame has no previous time, so it passes 0 and is treated as one after idling.
    const float dt = schedule::frame_dt(s.previous ? now - *s.previous : 0.0, s.after_idle || !s.previous);
    s.previous = now;
    s.after_idle = false;

    ImGuiIO& io = ImGui::GetIO();
    // Empties the queue, so events that arrive during the frame belong to the next one.
    std::vector<events::Event> list = s.queue.take();
    // Taken before window_events removes anything, so the pointer moves of a resize count as input
    // too.
    const bool had_input = !list.empty();

    // The facts as the hook sees them: this frame's window, the toolkit's state so far.
    s.facts.dt = dt;
    s.facts.time = now;
    // Cleared ahead of window_events, which sets it again if a request is in this batch; a request
    // therefore shows in one frame only.
    s.facts.close_requested = false;
    s.facts.maximised = glfwGetWindowAttrib(s.window, GLFW_MAXIMIZED) == GLFW_TRUE;
    int ww = 0;
    int wh = 0;
    glfwGetWindowSize(s.window, &ww, &wh);
    s.facts.width = static_cast<float>(ww) / s.scale;
    s.facts.height = static_cast<float>(wh) / s.scale;
    s.facts.pointer_down = std::ranges::any_of(io.MouseDown, [](bool d) { return d; });
    s.facts.dragging = ImGui::IsMouseDragging(ImGuiMouseButton_Left) || ImGui::IsMouseDragging(ImGuiMouseButton_Right) ||
                       ImGui::IsMouseDragging(ImGuiMouseButton_Middle) || s.drag.has_value();
    s.facts.text_focus = io.WantTextInput;
    s.facts.widget_focus = io.WantTextInput || (ui::Kit::find() != nullptr && ui::focus::any());

    window_events(s, list);
    // Copied after window_events, because a content scale event may just have changed it.
    s.facts.scale = s.scale;
    s.app->raw_input_hook(list, s.facts);
    toolkit::feed(io, list, x11::characters_of);

    int fw = 0;
    int fh = 0;
    glfwGetFramebufferSize(s.window, &fw, &fh);
    io.DisplaySize = ImVec2(s.facts.width, s.facts.height);
    // A minimised window can have size 0; the previous ratio is then kept instead of dividing by
    // zero. Otherwise 1500 pixels over 1000 points give 1.5.
    if (ww > 0 && wh > 0) {
        io.DisplayFramebufferScale = ImVec2(static_cast<float>(fw) / s.facts.width, static_cast<float>(fh) / s.facts.height);
    }
    io.DeltaTime = dt;

    frame::Frame f;
    f.facts = s.facts;
    pass(s, f);
    // Redone at most once: a further request from the second pass is not looked at in this frame.
    if (f.discard_asked()) {
        // Same input, no new clicks: the toolkit turned this frame's presses into clicks
        // already, and typed text and wheel steps went with the ended frame.
        ImGui::EndFrame();
        // The viewport records of the dropped pass go with it.
        render::callback::end_frame();
        f.begin_redo();
        // The toolkit needs a step above zero; one this small keeps its timers from advancing
        // twice in one frame.
        io.DeltaTime = 1e-6F;
        pass(s, f);
    }
    const auto passed = std::chrono::steady_clock::now();
    ImGui::Render();
    update_cursor(s);
    // Comes after the final pass, so only records of the frame that will be shown are prepared.
    prepare_viewport(s);
    const auto prepared = std::chrono::steady_clock::now();
    render_draw_data(s);
    {
        const GraphicsCalls graphics;
        // With a swap interval of 1 this can wait for the display, and the draw time logged below
        // includes that wait.
        glfwSwapBuffers(s.window);
    }
    static const auto log = core_base::log::logger("quorvel_app::platform");
    if (++s.frames == 1) {
        log->debug("first frame drawn {:.3f} s after the window began to open", s.now());
    }
    // Where each frame's time went: the application's pass, the viewport's
    // preparation, and drawing with the buffer swap.
    if (log->should_log(spdlog::level::trace)) {
        const auto ms = [](auto from, auto to) { return std::chrono::duration<double, std::milli>(to - from).count(); };
        const auto drawn = std::chrono::steady_clock::now();
        log->trace("frame {} took {:.1f} ms: pass {:.1f} ms, prepare {:.1f} ms, draw {:.1f} ms", s.frames,
                   ms(began, drawn), ms(began, passed), ms(passed, prepared), ms(prepared, drawn));
    }

    // Counts from the time the frame began, so a repaint asked for in 0.5 s is not put off by the
    // drawing time.
    s.plan = schedule::after_frame(s.plan, now, had_input, f.repaint_in());
    // Comes last, since commands may hide the window or start a move and the finished picture is
    // already out.
    carry_out(s, f.commands());
}

}  // namespace

Driver::Driver(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::expected<std::unique_ptr<Driver>, SharedError> Driver::open(const Options& options, const frame::Creator& create) {
    // Nothing has been made yet at this point, so this failure has nothing to undo.
    if (glfwInit() != GLFW_TRUE) return std::unexpected(window_error("the window system could not be reached"));
    auto s = std::make_unique<State>();
    s->options = options;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    // Without decorations the system offers no borders to pull, which is why window_events handles
    // the edge zones.
    glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
    // Stays hidden until the application has been created, so no empty window flashes up.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    // GLFW multiplies the requested size by the monitor's scale, so the options can give it
    // unscaled.
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, options.title.c_str());
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, options.title.c_str());
    {
        const GraphicsCalls graphics;
        s->window = glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
    }
    if (s->window == nullptr) {
        // The description is read before glfwTerminate, which would discard it. No Driver exists
        // yet, so GLFW is ended by hand.
        auto error = window_error("the window could not be made");
        glfwTerminate();
        return std::unexpected(std::move(error));
    }
    // From here on an early return destroys the driver, and ~Driver undoes whatever has been set
    // up so far.
    auto driver = std::unique_ptr<Driver>(new Driver(std::move(s)));
    State& st = *driver->state_;
    glfwSetWindowUserPointer(st.window, &st);
    {
        const GraphicsCalls graphics;
        // The context must be current before the OpenGL queries and the renderer's start below.
        glfwMakeContextCurrent(st.window);
        glfwSwapInterval(1);
    }

    float sx = 1;
    float sy = 1;
    glfwGetWindowContentScale(st.window, &sx, &sy);
    const float monitor_scale = sx > 0 ? sx : 1.0F;
    st.scale = options.scale > 0 ? options.scale : monitor_scale;
    // GLFW takes these limits in screen units: a minimum of 800 on a monitor with scale 1.5
    // becomes 1200.
    glfwSetWindowSizeLimits(st.window, core_base::number::round_to<int>(static_cast<float>(options.min_width) * monitor_scale),
                            core_base::number::round_to<int>(static_cast<float>(options.min_height) * monitor_scale),
                            GLFW_DONT_CARE, GLFW_DONT_CARE);
    // Requires four bytes per pixel, so that GLFW does not read past the end: a 48 by 48 icon
    // needs 9216. The cast comes first, so the product is worked out in size_t.
    if (options.icon.width > 0 && options.icon.height > 0 &&
        options.icon.rgba.size() >= static_cast<std::size_t>(options.icon.width) * options.icon.height * 4) {
        GLFWimage image{.width = options.icon.width,
                        .height = options.icon.height,
                        .pixels = const_cast<unsigned char*>(options.icon.rgba.data())};
        glfwSetWindowIcon(st.window, 1, &image);
    }

    const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    GLint timestamp_bits = 0;
    // A counter of zero bits means the OpenGL implementation offers no timestamps.
    glGetQueryiv(GL_TIMESTAMP, GL_QUERY_COUNTER_BITS, &timestamp_bits);
    const bool timestamps = timestamp_bits > 0;
    core_base::log::logger("quorvel_app::platform")
        ->info("OpenGL {}, renderer {}, timestamp queries {}", version != nullptr ? version : "?",
               renderer != nullptr ? renderer : "?", timestamps ? "available" : "unavailable");

    st.toolkit = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Null names keep the toolkit from writing its settings and log files into the working
    // directory.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    toolkit::set_up(io);
    io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
    st.clipboard = std::make_unique<clipboard::GlfwClipboard>(st.window);
    // The toolkit keeps a bare pointer to the clipboard. State owns it, and ~Driver destroys the
    // toolkit's context before the state.
    clipboard::attach(io, *st.clipboard);
    {
        const GraphicsCalls graphics;
        // This shader version goes with the 3.3 core context asked for above.
        st.renderer = ImGui_ImplOpenGL3_Init("#version 330 core");
    }
    // The context exists but the renderer does not; ~Driver sees the flag and skips the renderer's
    // shutdown.
    if (!st.renderer) {
        return std::unexpected(core_base::error::share(core_base::error::Context(
            "cannot start the window", WindowError("the toolkit's OpenGL renderer could not start"))));
    }
    install_callbacks(st.window);
    // From now on the shortcuts and the toolkit can ask what the keys make.
    x11::window_open(true);

    int ww = 0;
    int wh = 0;
    glfwGetWindowSize(st.window, &ww, &wh);
    // Filled in already here, so facts() gives a real size before the first frame.
    st.facts.width = static_cast<float>(ww) / st.scale;
    st.facts.height = static_cast<float>(wh) / st.scale;
    st.facts.scale = st.scale;
    // Holds pointers into the state, which stay valid until ~Driver; that destroys the application
    // before the store and the toolkit.
    frame::CreationContext context{.toolkit = st.toolkit,
                                   .resources = &st.resources,
                                   .has_gl = true,
                                   .scale = st.scale,
                                   .gpu_timestamps = timestamps};
    // Called with the OpenGL context current and the toolkit ready, so the application can make
    // its graphics resources at once.
    st.app = create(context);
    if (options.visible) glfwShowWindow(st.window);
    return driver;
}

Driver::~Driver() {
    State& s = *state_;
    // Undoes open() in reverse. The application, the store and the renderer go while the OpenGL
    // context still exists, then the window, and GLFW last. A null toolkit means that open()
    // stopped before any of these were made.
    if (s.toolkit != nullptr) {
        ImGui::SetCurrentContext(s.toolkit);
        // Goes before the store, to which it was given a pointer.
        s.app.reset();
        // The paint callback must not find the store once it is gone.
        render::callback::end_frame();
        render::callback::prepare_all(nullptr, {});
        s.resources.clear();
        if (s.renderer) ImGui_ImplOpenGL3_Shutdown();
        ImGui::DestroyContext(s.toolkit);
    }
    s.app.reset();
    for (GLFWcursor*& c : s.cursors) {
        if (c != nullptr) glfwDestroyCursor(c);
        // Nulled so that ~State does not destroy the cursor again.
        c = nullptr;
    }
    x11::window_open(false);
    if (s.window != nullptr) glfwDestroyWindow(s.window);
    // Released before glfwTerminate, because its destructor may still call GLFW.
    state_.reset();
    glfwTerminate();
}

void Driver::run() {
    State& s = *state_;
    while (!s.closed) {
        // The plan decides how to wait: draw now, sleep until a deadline, or sleep until something
        // happens, so an idle window uses no processor time.
        const schedule::Wait wait = schedule::next(s.plan, s.now(), s.queue.pending());
        switch (wait.kind) {
            case schedule::Wait::Kind::Now: glfwPollEvents(); break;
            case schedule::Wait::Kind::Until:
                // The deadline may pass between the two clock readings, and GLFW does not accept a
                // negative timeout.
                glfwWaitEventsTimeout(std::max(wait.until - s.now(), 0.0));
                s.after_idle = true;
                break;
            case schedule::Wait::Kind::Forever:
                glfwWaitEvents();
                s.after_idle = true;
                break;
        }
        // Any return from the wait draws a frame, even if nothing was queued; this is how wake()
        // brings one about.
        draw_frame(s);
    }
    finish();
}

namespace {

// Draws frames while work is under way (or, with `timers`, while any repaint deadline
// is owed), waiting for deadlines, at most `max_seconds`; true when nothing is owed.
bool settle_loop(Driver::State& s, double max_seconds, bool timers) {
    // A fixed end time, so slow frames use up the allowance as well.
    const double limit = s.now() + max_seconds;
    while (!s.closed) {
        glfwPollEvents();
        const schedule::Wait wait = schedule::next(s.plan, s.now(), s.queue.pending());
        // With timers, a deadline still ahead counts as work and is waited for; without them,
        // schedule::settled decides.
        const bool done = timers ? wait.kind == schedule::Wait::Kind::Forever
                                 : schedule::settled(s.plan, s.now(), s.queue.pending());
        if (done) return true;
        // Tested after the check for being done, so work that finishes right at the limit still
        // counts as settled.
        if (s.now() >= limit) return false;
        if (wait.kind == schedule::Wait::Kind::Until) {
            glfwWaitEventsTimeout(std::max(std::min(wait.until, limit) - s.now(), 0.0));
            // Woken early with no event and the deadline still ahead: go round again without
            // drawing, so that the frame count stays meaningful.
            if (s.now() < wait.until && !s.queue.pending()) continue;
        }
        draw_frame(s);
    }
    // The window was closed before things had settled.
    return false;
}

}  // namespace

bool Driver::settle_timers(double max_seconds) { return settle_loop(*state_, max_seconds, true); }

void Driver::run_for(double seconds) {
    State& s = *state_;
    // Works like run() but with an end time, and it does not call finish(), so the driver can be
    // used further afterwards.
    const double limit = s.now() + seconds;
    while (!s.closed && s.now() < limit) {
        const schedule::Wait wait = schedule::next(s.plan, s.now(), s.queue.pending());
        switch (wait.kind) {
            case schedule::Wait::Kind::Now: glfwPollEvents(); break;
            case schedule::Wait::Kind::Until:
                // Sleeps until the earlier of the deadline and the end of the run: with 2 s to the
                // deadline and 0.5 s left, it waits 0.5 s.
                glfwWaitEventsTimeout(std::max(std::min(wait.until, limit) - s.now(), 0.0));
                s.after_idle = true;
                break;
            case schedule::Wait::Kind::Forever:
                glfwWaitEventsTimeout(std::max(limit - s.now(), 0.0));
                s.after_idle = true;
                break;
        }
        // A wait that ran out at the limit, with nothing come due, draws nothing.
        if (wait.kind != schedule::Wait::Kind::Now && !s.queue.pending() &&
            (wait.kind == schedule::Wait::Kind::Forever || s.now() < wait.until)) {
            continue;
        }
        draw_frame(s);
    }
}

void Driver::push(events::Event event) {
    state_->queue.push(std::move(event));
    // Without this, a loop asleep in GLFW's wait would not notice the new event.
    glfwPostEmptyEvent();
}

// GLFW allows this call from any thread, so a worker can use it to end the wait of the main loop.
void Driver::wake() { glfwPostEmptyEvent(); }

void Driver::step() {
    // Draws exactly one frame without asking the plan whether one is due.
    glfwPollEvents();
    draw_frame(*state_);
}

bool Driver::pending() const {
    const State& s = *state_;
    // A deadline in the future counts as pending too, unlike in settle().
    return schedule::next(s.plan, s.now(), s.queue.pending()).kind != schedule::Wait::Kind::Forever;
}

bool Driver::settle(double max_seconds) { return settle_loop(*state_, max_seconds, false); }

std::size_t Driver::frames_drawn() const { return state_->frames; }

std::expected<void, SharedError> Driver::screenshot(const std::filesystem::path& path) {
    State& s = *state_;
    // The back buffer's content is undefined after a swap, so the last draw data is painted again
    // before it is read.
    render_draw_data(s);
    int fw = 0;
    int fh = 0;
    glfwGetFramebufferSize(s.window, &fw, &fh);
    // Negative sizes become 0, so the conversion to unsigned cannot wrap to a huge buffer.
    const auto width = static_cast<std::uint32_t>(std::max(fw, 0));
    const auto height = static_cast<std::uint32_t>(std::max(fh, 0));
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    // By default OpenGL pads rows to 4 bytes: a width of 5 would take 16 bytes a row instead of 15
    // and overrun the buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, fw, fh, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    core_thumbnail::image::Thumbnail picture;
    picture.width = width;
    picture.height = height;
    picture.pixels.resize(static_cast<std::size_t>(width) * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        // OpenGL gives the bottom row first and the picture starts at the top: with a height of
        // 480, row 0 is read from row 479.
        const std::uint8_t* row = rgb.data() + static_cast<std::size_t>(height - 1 - y) * width * 3;
        for (std::uint32_t x = 0; x < width; ++x) {
            picture.pixels[static_cast<std::size_t>(y) * width + x] = {row[x * 3], row[x * 3 + 1], row[x * 3 + 2]};
        }
    }
    auto png = core_format::png::encode_colour(picture);
    if (!png) return std::unexpected(core_base::error::share(std::move(png.error())));
    // Written beside the target and renamed over it: the file is whole or absent.
    std::filesystem::path temporary = path;
    // "shot.png" is written as "shot.png.part" in the same folder, so the rename stays within one
    // file system and replaces the target in one step.
    temporary += ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
        // Closed before the test, because an error may show only when the buffered bytes are
        // flushed.
        out.close();
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return std::unexpected(core_base::error::share(core_base::error::IoError::last_os_error()));
        }
    }
    std::error_code code;
    std::filesystem::rename(temporary, path, code);
    if (code) return std::unexpected(core_base::error::share(core_base::error::IoError(code)));
    return {};
}

frame::App& Driver::app() { return *state_->app; }

bool Driver::closed() const { return state_->closed; }

const frame::Facts& Driver::facts() const { return state_->facts; }

// Ends the session once, however often it is called. ~Driver does not call it, so on_exit runs
// only through run() or a direct call.
void Driver::finish() {
    State& s = *state_;
    if (s.finished) return;
    // Set before on_exit, so a call back into finish() from there returns at once.
    s.finished = true;
    // After a Close command the window is already hidden; otherwise this also makes the loops
    // stop.
    if (!s.closed) {
        s.closed = true;
        glfwHideWindow(s.window);
    }
    // The window, the OpenGL context and the toolkit all still exist here, so the application can
    // use them for its last work.
    if (s.app) s.app->on_exit();
}

}  // namespace quorvel_app::platform::driver
