// _NET_WM_MOVERESIZE, key characters and sent keys through Xlib (kept apart: Xlib's
// macros clash with ordinary names).

#include "quorvel_app/platform/x11.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace quorvel_app::platform::x11 {

namespace {

// Whether the frame driver's window is open: GLFW answers only then.
bool window_up = false;

::Display* display_of(GLFWwindow* window) {
    // A null window gives a null display, so the callers' single display test covers both cases.
    if (window == nullptr) return nullptr;
    return glfwGetX11Display();
}

}  // namespace

bool supports_move_resize(GLFWwindow* window) {
    ::Display* display = display_of(window);
    if (display == nullptr) return false;
    const Atom supported = XInternAtom(display, "_NET_SUPPORTED", False);
    const Atom wanted = XInternAtom(display, "_NET_WM_MOVERESIZE", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // Reads from the start of the property, at most 4096 32-bit units, which is 4096 atoms here.
    const int status = XGetWindowProperty(display, DefaultRootWindow(display), supported, 0, 4096, False, XA_ATOM,
                                          &type, &format, &count, &after, &data);
    bool found = false;
    // Xlib delivers format 32 data as an array of longs, even where a long has 64 bits. That is
    // why the cast to Atom, itself an unsigned long, steps correctly; any other format must not be
    // read this way.
    if (status == Success && data != nullptr && type == XA_ATOM && format == 32) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count && !found; ++i) found = atoms[i] == wanted;
    }
    if (data != nullptr) XFree(data);
    return found;
}

bool start_move_resize(GLFWwindow* window, int direction) {
    ::Display* display = display_of(window);
    if (display == nullptr) return false;
    const ::Window root = DefaultRootWindow(display);
    ::Window root_back = 0;
    ::Window child = 0;
    int root_x = 0;
    int root_y = 0;
    int win_x = 0;
    int win_y = 0;
    unsigned int mask = 0;
    // The message needs the pointer's position relative to the root window; the remaining outputs
    // are there because the call requires them.
    XQueryPointer(display, glfwGetX11Window(window), &root_back, &child, &root_x, &root_y, &win_x, &win_y, &mask);
    // The button press that led here leaves the pointer grabbed by this client. The window manager
    // cannot take the pointer over for the drag until that grab is released.
    XUngrabPointer(display, CurrentTime);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = glfwGetX11Window(window);
    event.xclient.message_type = XInternAtom(display, "_NET_WM_MOVERESIZE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = root_x;
    event.xclient.data.l[1] = root_y;
    event.xclient.data.l[2] = direction;
    event.xclient.data.l[3] = Button1;
    event.xclient.data.l[4] = 1;  // source: an ordinary application
    // Window managers listen on the root window with these masks, so the message goes there and
    // not to our own window. A nonzero result says only that the event was sent, not that a move
    // began.
    const Status sent =
        XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
    return sent != 0;
}

char32_t keysym_character(unsigned long keysym) {
    // In these two ranges the keysym equals the character code, so 0x61 is 'a'. The gaps hold
    // control codes.
    if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF)) {
        return static_cast<char32_t>(keysym);
    }
    // Other characters are encoded as 0x01000000 plus the code point: 0x010020AC gives 0x20AC, the
    // euro sign. Keysyms outside both forms, such as those of arrow keys, give 0, meaning no
    // character.
    if (keysym >= 0x01000100UL && keysym <= 0x0110FFFFUL) return static_cast<char32_t>(keysym - 0x01000000UL);
    return 0;
}

KeyCharacters key_characters(int scancode) {
    ::Display* display = glfwGetX11Display();
    if (display == nullptr || scancode <= 0 || scancode > 255) return {};
    XkbStateRec state{};
    // The active group is asked for on each call, so the answer follows a layout switch.
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return {};
    const auto code = static_cast<KeyCode>(scancode);
    return KeyCharacters{.base = keysym_character(XkbKeycodeToKeysym(display, code, state.group, 0)),
                         .shifted = keysym_character(XkbKeycodeToKeysym(display, code, state.group, 1))};
}

KeyCharacters characters_of(int key) {
    // The lower bound also turns away GLFW_KEY_UNKNOWN, which is -1.
    if (!window_up || key < GLFW_KEY_SPACE || key > GLFW_KEY_LAST) return {};
    return key_characters(glfwGetKeyScancode(key));
}

// Must be kept in step with the window's life: while this is false, characters_of returns empty
// characters without calling GLFW.
void window_open(bool open) { window_up = open; }

bool send_key(GLFWwindow* window, int scancode, bool press, unsigned state) {
    ::Display* display = display_of(window);
    // The range is tested before the number becomes a keycode, which has eight bits in X11.
    if (display == nullptr || scancode <= 0 || scancode > 255) return false;
    const ::Window target = glfwGetX11Window(window);
    XEvent event{};
    event.xkey.type = press ? KeyPress : KeyRelease;
    event.xkey.display = display;
    event.xkey.window = target;
    event.xkey.root = DefaultRootWindow(display);
    event.xkey.subwindow = None;
    // Time 0 (CurrentTime): GLFW lets every press through whatever came before.
    event.xkey.time = CurrentTime;
    event.xkey.x = 1;
    event.xkey.y = 1;
    event.xkey.x_root = 1;
    event.xkey.y_root = 1;
    event.xkey.state = state;
    event.xkey.keycode = static_cast<unsigned>(scancode);
    event.xkey.same_screen = True;
    const long mask = press ? KeyPressMask : KeyReleaseMask;
    const Status sent = XSendEvent(display, target, False, mask, &event);
    // Waits until the server has handled the request, and with False keeps the events already
    // queued. XFlush would only send it off.
    XSync(display, False);
    return sent != 0;
}

}  // namespace quorvel_app::platform::x11
