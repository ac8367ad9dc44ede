#pragma once
// The system clipboard behind an interface (GLFW's in the window, a string in tests),
// and its hook into the toolkit's copy and paste.

#include <string>
#include <string_view>

struct GLFWwindow;
struct ImGuiIO;

namespace quorvel_app::platform::clipboard {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // The clipboard's text; empty when it holds none.
    [[nodiscard]] virtual std::string get() = 0;
    virtual void set(std::string_view text) = 0;

    // `get` kept until the next call, for the toolkit's paste (which takes a pointer).
    const char* held_text() {
        held_ = get();
        return held_.c_str();
    }

private:
    std::string held_;
};

// The window system's clipboard through GLFW (UI thread only).
class GlfwClipboard final : public Clipboard {
public:
    explicit GlfwClipboard(GLFWwindow* window) : window_(window) {}
    [[nodiscard]] std::string get() override;
    void set(std::string_view text) override;

private:
    GLFWwindow* window_;
};

// A clipboard that is only a string (tests, headless frames).
class MemoryClipboard final : public Clipboard {
public:
    [[nodiscard]] std::string get() override { return text_; }
    void set(std::string_view text) override { text_ = text; }

private:
    std::string text_;
};

// Routes the toolkit's copy and paste to `clipboard`, which must outlive the toolkit
// context (or the next `attach`).
void attach(ImGuiIO& io, Clipboard& clipboard);

}  // namespace quorvel_app::platform::clipboard
