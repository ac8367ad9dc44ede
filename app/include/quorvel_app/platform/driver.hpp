#pragma once
// The frame driver: owns the one window (GLFW, OpenGL 3.3 core), the toolkit context
// and its OpenGL renderer, and the application, and runs the frames.
//
// One frame: take this frame's events from the queue (at most one transition per key
// and pointer button), hand them to the application's `raw_input_hook`, feed what is
// left to the toolkit, `NewFrame`, `Kit::begin_frame`, `App::ui`, `Kit::end_frame`;
// when the application asked to discard the layout, end the toolkit frame unrendered
// and draw once more with the same input and no new clicks; then render (cleared to
// the palette's `deep`) and swap. Window commands the application issued are carried
// out after the frame.
//
// Between frames the driver sleeps in `glfwWaitEvents` / `glfwWaitEventsTimeout` until
// input arrives or the earliest repaint deadline passes, so an idle program draws
// nothing. `wake` (any thread) ends such a wait.
//
// A close request from the window manager only sets `Facts::close_requested` for the
// frame; the window stays open until the application issues `Command::Close`.
//
// Everything but `wake` and `push` runs on the thread that opened the driver (the UI
// thread). Not copyable, not movable.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "core_base/error.hpp"
#include "quorvel_app/frame.hpp"
#include "quorvel_app/platform/events.hpp"

namespace quorvel_app::platform::driver {

// The window's pixels for its icon: straight-alpha RGBA8, row-major from the top left.
struct IconPixels {
    int width = 0;
    int height = 0;
    std::span<const std::uint8_t> rgba;
};

// Sizes are in points; the window is made at the monitor's content scale (points and
// pixels coincide at scale 1, as under Xvfb).
struct Options {
    int width = 1280;       // inner size
    int height = 800;
    int min_width = 900;    // size limits; the window never gets smaller
    int min_height = 560;
    std::string title = "Quorvel";  // also the X11 class and instance name
    IconPixels icon;        // none when empty
    bool visible = true;
    // Replaces the window's content scale (tests of other scales); <= 0: the window's own.
    float scale = 0;
};

class Driver {
public:
    // Opens the window and the GL context, sets up the toolkit context and its renderer,
    // logs the GL version and renderer (info, target `quorvel_app::platform`), then calls
    // `create` once. Fails with "cannot start the window" over GLFW's own description
    // (no display, no OpenGL 3.3 core context, ...); nothing stays open on failure.
    [[nodiscard]] static std::expected<std::unique_ptr<Driver>, core_base::error::SharedError> open(
        const Options& options, const frame::Creator& create);

    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // Runs frames, waiting while nothing is pending, until the application issues
    // `Command::Close`; then hides the window and calls `finish`.
    void run();

    // Queues an event as if the window had received it (scripted input) and wakes a
    // waiting loop. Any thread.
    void push(events::Event event);
    // Ends a wait between frames from any thread (glfwPostEmptyEvent).
    static void wake();

    // Draws one frame now, whatever is pending, after polling the window's own events.
    void step();
    // Whether another frame is due now or later: queued events, settle frames after
    // input, or a repaint request (its deadline may lie ahead).
    [[nodiscard]] bool pending() const;
    // Draws frames while anything is under way, waiting for repaint deadlines, at most
    // `max_seconds` of wall time; a timer further ahead than a second (a message's
    // expiry) is not waited for. True when nothing is under way any more; false when
    // the limit came first or the application closed the window.
    bool settle(double max_seconds);
    // Draws the frames that repaint deadlines ask for until none is owed (a message's
    // expiry included), at most `max_seconds`; true when none is owed any more.
    bool settle_timers(double max_seconds);
    // The frame loop as `run` drives it, waiting for events and repaint deadlines and
    // drawing only the frames they bring, for `seconds` of wall time or until the
    // window closes.
    void run_for(double seconds);

    // Frames drawn (rendered and swapped) since the driver opened; discarded passes do
    // not count.
    [[nodiscard]] std::size_t frames_drawn() const;

    // The last drawn frame's pixels as an RGB PNG file, top row first: the frame's draw
    // data is drawn again into the back buffer (not swapped) and read back with
    // glReadPixels. Fails on an unwritable file (the file is written whole or not at all).
    [[nodiscard]] std::expected<void, core_base::error::SharedError> screenshot(const std::filesystem::path& path);

    // The application the creator made.
    [[nodiscard]] frame::App& app();
    // The application issued `Command::Close` (the window is hidden, frames stop).
    [[nodiscard]] bool closed() const;
    // The facts of the last frame (size, scale, maximised...).
    [[nodiscard]] const frame::Facts& facts() const;

    // Calls the application's `on_exit` once (later calls do nothing). `run` calls it
    // after the close; a scripted caller calls it when its window is done. The
    // destructor never calls it.
    void finish();

    struct State;

private:
    explicit Driver(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace quorvel_app::platform::driver
