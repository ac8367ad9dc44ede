#pragma once
// A hidden window whose GL context stays current for a test's own GL calls: the
// renderer's tests draw through the real context of the frame driver without showing
// anything. Everything a test makes in the context must be released before the
// window goes.

#include <epoxy/gl.h>

#include <functional>
#include <memory>

#include "core_base/error.hpp"
#include "quorvel_app/frame.hpp"
#include "quorvel_app/platform/driver.hpp"
#include "quorvel_app/render/gpu.hpp"

namespace window_test {

// An application that draws nothing.
class Blank final : public quorvel_app::frame::App {
public:
    void ui(quorvel_app::frame::Frame& /*frame*/) override {}
};

struct GlWindow {
    std::unique_ptr<quorvel_app::platform::driver::Driver> driver;
    // What the creation context said of the GL context, and its store of paint-callback
    // resources.
    quorvel_app::render::gpu::Facts facts;
    quorvel_app::render::Resources* store = nullptr;
};

// Opens a hidden window of `width` × `height` points with its context current, hands
// the creation context to `at_creation` (when given) and clears the GL errors the
// opening left. Fails with the driver's error chain.
inline std::expected<GlWindow, std::string> open_hidden(
    int width, int height, const std::function<void(quorvel_app::frame::CreationContext&)>& at_creation = {}) {
    quorvel_app::platform::driver::Options options;
    options.width = width;
    options.height = height;
    options.visible = false;
    GlWindow window;
    auto made = quorvel_app::platform::driver::Driver::open(options, [&](quorvel_app::frame::CreationContext& context) {
        window.facts = {.has_gl = context.has_gl, .timestamps = context.gpu_timestamps};
        window.store = context.resources;
        if (at_creation) at_creation(context);
        return std::make_unique<Blank>();
    });
    if (!made) return std::unexpected(core_base::error::chain(*made.error()));
    window.driver = std::move(*made);
    while (glGetError() != GL_NO_ERROR) {
    }
    return window;
}

}  // namespace window_test
