#pragma once
// Moves and resizes of the undecorated window handed to the X11 window manager with
// `_NET_WM_MOVERESIZE`, when the window manager lists it in `_NET_SUPPORTED`; the
// characters a key makes on the keyboard layout in use; and key events sent to the
// window as the X server sends them, for the window test driver.
//
// Everything here runs on the thread that runs GLFW's event loop.

#include <cstdint>

struct GLFWwindow;

namespace quorvel_app::platform::x11 {

// Whether the running window manager supports `_NET_WM_MOVERESIZE` (false with no
// window manager, as on bare Xvfb, or when the window is not on X11).
[[nodiscard]] bool supports_move_resize(GLFWwindow* window);

// Hands the pointer grab to the window manager and asks it to move (direction 8) or
// resize (0 top-left ... 7 left) the window with the left button, which is held at the
// pointer's current position. False when the request could not be sent.
bool start_move_resize(GLFWwindow* window, int direction);

// What a key makes on the layout in use (the keyboard's current group): the
// characters of its first two levels, without and with Shift, as Unicode code points;
// 0 for a level that makes no character (a dead key, a function key, a keysym with no
// Unicode form) or when there is no X display.
struct KeyCharacters {
    char32_t base = 0;
    char32_t shifted = 0;
};

// The characters of the key with X keycode `scancode` (GLFW's scancode on X11).
// Asks the X server for the keyboard's group: one round trip.
[[nodiscard]] KeyCharacters key_characters(int scancode);

// The characters of the key at GLFW key code `key`'s place, while the frame driver's
// window is open; nothing (zeros) before it opens and after it closes, as in headless
// frames, and for codes GLFW does not know.
[[nodiscard]] KeyCharacters characters_of(int key);

// The frame driver says when its window (and so GLFW and the X display) is up.
void window_open(bool open);

// The Unicode character of an X keysym: Latin-1 keysyms are their own code points,
// keysyms from 0x01000100 carry one; 0 for any other (the legacy keysyms of
// non-Latin scripts included, which shortcuts never need).
[[nodiscard]] char32_t keysym_character(unsigned long keysym);

// Modifier bits of `send_key`, X's own masks.
inline constexpr unsigned X_SHIFT = 1U << 0;
inline constexpr unsigned X_CONTROL = 1U << 2;
inline constexpr unsigned X_ALT = 1U << 3;

// Sends the window a press or release of the key with X keycode `scancode` with the
// modifier masks `state` held, as the server delivers a key (the layout in use then
// decides what it makes), and waits until the server has handled it, so the next
// poll of GLFW's events sees it. False when it could not be sent.
bool send_key(GLFWwindow* window, int scancode, bool press, unsigned state);

}  // namespace quorvel_app::platform::x11
