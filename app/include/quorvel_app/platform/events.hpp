#pragma once
// The program's own input queue. GLFW's callbacks (and, in tests, scripts) push events
// here; each frame the driver takes them, hands them to the application's raw-input
// hook as a mutable list, and feeds what is left to the toolkit.
//
// The toolkit keeps key and button state only (down or up), so a press and its release
// inside one frame would be lost: `take` lets through at most one transition per key
// and per pointer button in a frame and keeps the later ones, in order, for the next
// frame (`pending` then reports that another frame is needed at once).

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace quorvel_app::platform::events {

// Modifier bits, as GLFW gives them.
enum Mods : std::uint8_t { NONE = 0, SHIFT = 1, CTRL = 2, ALT = 4, SUPER = 8 };

enum class Action : std::uint8_t { Press, Repeat, Release };

// A key by its GLFW key code (GLFW_KEY_*), with the action and the modifiers held.
struct Key {
    int key = 0;
    Action action = Action::Press;
    std::uint8_t mods = NONE;
    bool operator==(const Key&) const = default;
};
// One Unicode character typed.
struct Character {
    char32_t code = 0;
    bool operator==(const Character&) const = default;
};
// The pointer's position in window points.
struct PointerMove {
    float x = 0;
    float y = 0;
    bool operator==(const PointerMove&) const = default;
};
// A pointer button: 0 left, 1 right, 2 middle.
struct PointerButton {
    int button = 0;
    bool down = false;
    std::uint8_t mods = NONE;
    bool operator==(const PointerButton&) const = default;
};
// Scroll notches (y up positive, x right positive).
struct Scroll {
    float dx = 0;
    float dy = 0;
    bool operator==(const Scroll&) const = default;
};
struct PointerEnter {
    bool inside = true;
    bool operator==(const PointerEnter&) const = default;
};
// Paths dropped on the window, byte for byte.
struct Dropped {
    std::vector<std::string> paths;
    bool operator==(const Dropped&) const = default;
};
struct CloseRequested {
    bool operator==(const CloseRequested&) const = default;
};
struct Focus {
    bool focused = true;
    bool operator==(const Focus&) const = default;
};
// The window's new size in points and its framebuffer size in pixels.
struct Resize {
    int width = 0;
    int height = 0;
    int pixel_width = 0;
    int pixel_height = 0;
    bool operator==(const Resize&) const = default;
};
struct ContentScale {
    float x = 1;
    float y = 1;
    bool operator==(const ContentScale&) const = default;
};

using Event = std::variant<Key, Character, PointerMove, PointerButton, Scroll, PointerEnter, Dropped, CloseRequested,
                           Focus, Resize, ContentScale>;

// Thread-safe: GLFW pushes on the UI thread, tests may push from anywhere.
class Queue {
public:
    void push(Event event);
    // The events of this frame, in order: every event up to (not including) the second
    // transition of any one key or pointer button; the rest stay queued.
    [[nodiscard]] std::vector<Event> take();
    // Events are still queued (a frame is needed at once).
    [[nodiscard]] bool pending() const;

private:
    mutable std::mutex mutex_;
    std::deque<Event> queue_;
};

}  // namespace quorvel_app::platform::events
