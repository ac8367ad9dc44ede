// The application object: creation with the kit, its frame, its exit.

#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "core_base/testing.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_app/frame.hpp"
#include "quorvel_app/recent/picture.hpp"
#include "quorvel_app/ui/kit.hpp"

namespace quorvel_app::app {
namespace {

// Drives the application object with no window or GL: each test gets one from make(), which runs
// the real creator against the fixture's ImGui context, then calls ui(), raw_input_hook() or
// on_exit() directly and reads back commands and state. The fixture owns both context and app, and
// points the profile variable at a temporary folder for the length of a test. Teardown keeps an
// order: the app, then pending picture work, then the context, then the variable.
class SlicerAppTest : public ::testing::Test {
protected:
    // The real machine, but with a profile folder of the test's own: the preferences
    // and recent pictures beside it never touch the user's.
    SlicerAppTest() : context_(ImGui::CreateContext()) {
        // Copied into a string at once, because the pointer getenv returns need not survive the
        // setenv below.
        if (const char* before = std::getenv("QUORVEL_PROFILE_DIR")) saved_dir_ = before;
        ::setenv("QUORVEL_PROFILE_DIR", (temp_.path() / "profiles").c_str(), 1);
    }
    ~SlicerAppTest() override {
        // Reset by hand: members are destroyed only after this body, which would be after
        // DestroyContext.
        app_.reset();
        (void)recent::picture::drain(std::chrono::minutes(1));
        ImGui::DestroyContext(context_);
        if (saved_dir_) {
            ::setenv("QUORVEL_PROFILE_DIR", saved_dir_->c_str(), 1);
        } else {
            ::unsetenv("QUORVEL_PROFILE_DIR");
        }
    }
    SlicerApp& make(std::optional<std::filesystem::path> path) {
        app_.reset();  // one kit per context at a time
        frame::CreationContext creation{.toolkit = context_, .has_gl = false, .scale = 1};
        auto made = creator(std::move(path))(creation);
        // The downcast is unchecked and relies on creator() making a SlicerApp.
        app_.reset(static_cast<SlicerApp*>(made.release()));
        return *app_;
    }

private:
    core_base::testing::TempDir temp_;
    std::optional<std::string> saved_dir_;
    ImGuiContext* context_;
    std::unique_ptr<SlicerApp> app_;
};

TEST_F(SlicerAppTest, CreatorInstallsTheKitAndKeepsThePathByteForByte) {
    // It starts like an option and holds 0xff, a byte never valid in UTF-8, so parsing or
    // re-encoding would show.
    const std::filesystem::path odd("-x \xff.stl");
    SlicerApp& app = make(odd);
    ASSERT_NE(app.kit(), nullptr);
    EXPECT_EQ(ui::Kit::find(), app.kit());
    ASSERT_TRUE(app.path());
    EXPECT_EQ(app.path()->native(), odd.native());
    // This second make() destroys the first app, so `app` dangles from here on.
    EXPECT_FALSE(make(std::nullopt).path());
}

TEST_F(SlicerAppTest, ClosesOnACloseRequestOrARestartRequestOnly) {
    SlicerApp& app = make(std::nullopt);
    frame::Frame quiet;
    app.ui(quiet);
    EXPECT_TRUE(quiet.commands().empty());
    EXPECT_FALSE(quiet.repaint_in());

    frame::Frame asked;
    asked.facts.close_requested = true;
    app.ui(asked);
    EXPECT_EQ(asked.commands(), std::vector<frame::Command>{frame::Command::Close});

    app.updates().restart_requested = true;
    frame::Frame restart;
    app.ui(restart);
    EXPECT_EQ(restart.commands(), std::vector<frame::Command>{frame::Command::Close});
    // The frame that turns the request into a Close also clears it.
    EXPECT_FALSE(app.updates().restart_requested);

    std::vector<platform::events::Event> events = {platform::events::Character{.code = U'a'}};
    app.raw_input_hook(events, quiet.facts);
    EXPECT_EQ(events.size(), 1U);
}

TEST_F(SlicerAppTest, ExitWithNothingRecordedStartsNothing) {
    SlicerApp& app = make(std::nullopt);
    app.on_exit();
    EXPECT_FALSE(app.updates().relaunch);
}

}  // namespace
}  // namespace quorvel_app::app
