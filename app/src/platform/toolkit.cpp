// Our events into the toolkit's input record.

#include "quorvel_app/platform/toolkit.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <cfloat>
#include <cstddef>
#include <variant>

namespace quorvel_app::platform::toolkit {

namespace {

// Merges several lambdas into one visitor for std::visit by inheriting each one and exposing all
// their call operators. Where a lambda names the event's type exactly, overload resolution prefers
// it to a generic const auto& one, so the generic lambda in feed takes only the kinds that have no
// handler of their own.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};

bool held(const ImGuiIO& io, int left, int right) { return io.KeysDown[left] || io.KeysDown[right]; }

// The key the toolkit counts: a key that makes a Latin letter on the user's layout
// counts as that letter's key, so the text fields' Ctrl+A, C, V, X, Y and Z are the keys
// marked so; any other key (and any key when the layout is unknown) by its place.
int counted_key(const events::Key& e, x11::KeyCharacters (*layout)(int key)) {
    if (layout == nullptr) return e.key;
    // The unshifted character decides. If the key at GLFW's Q position types 'a' on the user's
    // layout, 'a' - 'a' is 0 and the result is GLFW_KEY_A. A key without a character gives 0,
    // misses both letter ranges and keeps its own code.
    char32_t c = layout(e.key).base;
    if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
    if (c >= U'a' && c <= U'z') return GLFW_KEY_A + static_cast<int>(c - U'a');
    return e.key;
}

}  // namespace

void set_up(ImGuiIO& io) {
    io.BackendPlatformName = "quorvel_app::platform";
    // The toolkit looks up its named keys through this table as indexes into KeysDown. feed writes
    // KeysDown by GLFW code, so the values here must be GLFW codes too, and the table must be
    // filled before the toolkit reads any key.
    io.KeyMap[ImGuiKey_Tab] = GLFW_KEY_TAB;
    io.KeyMap[ImGuiKey_LeftArrow] = GLFW_KEY_LEFT;
    io.KeyMap[ImGuiKey_RightArrow] = GLFW_KEY_RIGHT;
    io.KeyMap[ImGuiKey_UpArrow] = GLFW_KEY_UP;
    io.KeyMap[ImGuiKey_DownArrow] = GLFW_KEY_DOWN;
    io.KeyMap[ImGuiKey_PageUp] = GLFW_KEY_PAGE_UP;
    io.KeyMap[ImGuiKey_PageDown] = GLFW_KEY_PAGE_DOWN;
    io.KeyMap[ImGuiKey_Home] = GLFW_KEY_HOME;
    io.KeyMap[ImGuiKey_End] = GLFW_KEY_END;
    io.KeyMap[ImGuiKey_Insert] = GLFW_KEY_INSERT;
    io.KeyMap[ImGuiKey_Delete] = GLFW_KEY_DELETE;
    io.KeyMap[ImGuiKey_Backspace] = GLFW_KEY_BACKSPACE;
    io.KeyMap[ImGuiKey_Space] = GLFW_KEY_SPACE;
    io.KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
    io.KeyMap[ImGuiKey_Escape] = GLFW_KEY_ESCAPE;
    io.KeyMap[ImGuiKey_KeyPadEnter] = GLFW_KEY_KP_ENTER;
    io.KeyMap[ImGuiKey_A] = GLFW_KEY_A;
    io.KeyMap[ImGuiKey_C] = GLFW_KEY_C;
    io.KeyMap[ImGuiKey_V] = GLFW_KEY_V;
    io.KeyMap[ImGuiKey_X] = GLFW_KEY_X;
    io.KeyMap[ImGuiKey_Y] = GLFW_KEY_Y;
    io.KeyMap[ImGuiKey_Z] = GLFW_KEY_Z;
}

void feed(ImGuiIO& io, std::span<const events::Event> events, x11::KeyCharacters (*layout)(int key)) {
    constexpr auto key_count = static_cast<int>(sizeof(io.KeysDown) / sizeof(io.KeysDown[0]));
    constexpr auto button_count = static_cast<int>(sizeof(io.MouseDown) / sizeof(io.MouseDown[0]));
    // Modifiers an event carried this frame (a scripted chord need not press the
    // modifier keys themselves).
    std::uint8_t carried = events::NONE;
    for (const auto& event : events) {
        std::visit(Overload{
                       [&](const events::Key& e) {
                           // A release adds no modifiers, so letting go of a key cannot turn one
                           // on; a repeat still does.
                           if (e.action != events::Action::Release) carried |= e.mods;
                           const int k = counted_key(e, layout);
                           // GLFW_KEY_UNKNOWN is -1 and would index before the array, so the range
                           // test comes before the write. A repeat leaves the held state as it is,
                           // because the toolkit times its own repeats from how long a key stays
                           // down.
                           if (k < 0 || k >= key_count || e.action == events::Action::Repeat) return;
                           io.KeysDown[k] = e.action == events::Action::Press;
                       },
                       [&](const events::Character& e) { io.AddInputCharacter(static_cast<unsigned>(e.code)); },
                       [&](const events::PointerMove& e) { io.MousePos = ImVec2(e.x, e.y); },
                       [&](const events::PointerButton& e) {
                           if (e.down) carried |= e.mods;
                           if (e.button >= 0 && e.button < button_count) io.MouseDown[e.button] = e.down;
                       },
                       [&](const events::Scroll& e) {
                           // Added rather than assigned, since several scroll events may arrive in
                           // one call.
                           io.MouseWheel += e.dy;
                           io.MouseWheelH += e.dx;
                       },
                       [&](const events::PointerEnter& e) {
                           // -FLT_MAX is the toolkit's mark for no pointer. Entering needs no
                           // action here, as the next PointerMove sets a real position.
                           if (!e.inside) io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
                       },
                       [&](const events::Focus& e) { io.AddFocusEvent(e.focused); },
                       [](const auto&) {},
                   },
                   event);
    }
    // Worked out after the loop so that it sees the final key states. A press of A carrying CTRL
    // sets KeyCtrl for this call only: carried starts empty next time, so unless a Ctrl key is
    // itself down the flag drops, even while A stays held.
    io.KeyCtrl = held(io, GLFW_KEY_LEFT_CONTROL, GLFW_KEY_RIGHT_CONTROL) || (carried & events::CTRL) != 0;
    io.KeyShift = held(io, GLFW_KEY_LEFT_SHIFT, GLFW_KEY_RIGHT_SHIFT) || (carried & events::SHIFT) != 0;
    io.KeyAlt = held(io, GLFW_KEY_LEFT_ALT, GLFW_KEY_RIGHT_ALT) || (carried & events::ALT) != 0;
    io.KeySuper = held(io, GLFW_KEY_LEFT_SUPER, GLFW_KEY_RIGHT_SUPER) || (carried & events::SUPER) != 0;
}

}  // namespace quorvel_app::platform::toolkit
