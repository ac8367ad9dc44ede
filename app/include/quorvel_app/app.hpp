#pragma once
// The application object the window drives: it owns the widget kit (fonts and look),
// the path given on the command line and the self-updater's record, and answers the
// frame's three hooks. For now its frame draws nothing (the window shows only its
// background) and closes the window when the window manager asks or the updater
// requests a restart; its raw-input hook takes nothing; at exit it starts the updated
// build when one was recorded.
//
// Created once by the frame's creator on the UI thread, before the first frame; every
// hook runs on that thread.

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "quorvel_app/frame.hpp"
#include "quorvel_app/updates/updates.hpp"

namespace quorvel_app::ui {
class Kit;
}

namespace quorvel_app::app {

class SlicerApp final : public frame::App {
public:
    // Installs the fonts and the look on the creation context's toolkit context at its
    // content scale (the kit's set-up) and keeps `path`. Cannot fail: when the fonts
    // cannot be built, that is logged (target `quorvel_app::app`) and the toolkit's own
    // font and look stay.
    [[nodiscard]] static std::unique_ptr<SlicerApp> create(frame::CreationContext& context,
                                                         std::optional<std::filesystem::path> path);
    ~SlicerApp() override;
    SlicerApp(const SlicerApp&) = delete;
    SlicerApp& operator=(const SlicerApp&) = delete;

    void raw_input_hook(std::vector<platform::events::Event>& events, const frame::Facts& facts) override;
    void ui(frame::Frame& frame) override;
    // Starts the build the self-updater recorded for a restart, if any (once; the
    // record is cleared).
    void on_exit() override;

    // The path from the command line, opened at start-up by later parts of the program.
    [[nodiscard]] const std::optional<std::filesystem::path>& path() const { return path_; }
    [[nodiscard]] updates::Updates& updates() { return updates_; }
    // The kit installed at creation, or null when its set-up failed.
    [[nodiscard]] ui::Kit* kit() { return kit_.get(); }

private:
    SlicerApp() = default;

    std::unique_ptr<ui::Kit> kit_;
    std::optional<std::filesystem::path> path_;
    updates::Updates updates_;
};

// The creator the window is run with: makes the application with `path`.
[[nodiscard]] frame::Creator creator(std::optional<std::filesystem::path> path);

}  // namespace quorvel_app::app
