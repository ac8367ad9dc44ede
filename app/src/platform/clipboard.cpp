// The clipboard through GLFW and its hook into the toolkit.

#include "quorvel_app/platform/clipboard.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>

namespace quorvel_app::platform::clipboard {

std::string GlfwClipboard::get() {
    // GLFW gives null when the clipboard is empty or holds no text, and building a std::string
    // from null is undefined.
    const char* text = glfwGetClipboardString(window_);
    return text == nullptr ? std::string() : std::string(text);
}

// The view need not end in a null byte, so a terminated copy is handed over.
void GlfwClipboard::set(std::string_view text) { glfwSetClipboardString(window_, std::string(text).c_str()); }

void attach(ImGuiIO& io, Clipboard& clipboard) {
    // Only the address is kept, so the clipboard must outlive the toolkit's use of it.
    io.ClipboardUserData = &clipboard;
    io.GetClipboardTextFn = [](void* user) -> const char* { return static_cast<Clipboard*>(user)->held_text(); };
    io.SetClipboardTextFn = [](void* user, const char* text) { static_cast<Clipboard*>(user)->set(text); };
}

}  // namespace quorvel_app::platform::clipboard
