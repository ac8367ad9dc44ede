#pragma once
// Moves and resizes of the undecorated window handed to the X11 window manager with
// `_NET_WM_MOVERESIZE`, when the window manager lists it in `_NET_SUPPORTED`.

struct GLFWwindow;

namespace quorvel_app::platform::x11 {

// Whether the running window manager supports `_NET_WM_MOVERESIZE` (false with no
// window manager, as on bare Xvfb, or when the window is not on X11).
[[nodiscard]] bool supports_move_resize(GLFWwindow* window);

// Hands the pointer grab to the window manager and asks it to move (direction 8) or
// resize (0 top-left ... 7 left) the window with the left button, which is held at the
// pointer's current position. False when the request could not be sent.
bool start_move_resize(GLFWwindow* window, int direction);

}  // namespace quorvel_app::platform::x11
