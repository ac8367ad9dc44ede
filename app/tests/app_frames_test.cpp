// The real application in headless frames: key presses through its raw-input hook to
// the shortcuts and to focused widgets, the window it draws, files dropped on it, and
// the Close button and a restart request through the close guard.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "core_base/testing.hpp"
#include "app_frame.hpp"
#include "headless.hpp"
#include "model_files.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_app/app/services.hpp"
#include "quorvel_app/frame.hpp"
#include "quorvel_app/platform/events.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/widgets/button.hpp"
#include "quorvel_app/updates/updates.hpp"

namespace quorvel_app::app {
namespace {

namespace ev = platform::events;
using frame::Command;
using testing::Headless;
using ui::access::Role;
using workspace::Tool;

// GLFW key codes beyond the harness's own.
constexpr int KEY_1 = 49;
constexpr int KEY_2 = 50;
constexpr int KEY_3 = 51;
constexpr int KEY_7 = 55;
constexpr int KEY_Z = 90;
constexpr int KEY_DELETE = 261;

ev::Event press(int key, std::uint8_t mods = ev::NONE) { return ev::Key{key, ev::Action::Press, mods}; }
ev::Event release(int key, std::uint8_t mods = ev::NONE) { return ev::Key{key, ev::Action::Release, mods}; }

class AppFrames : public ::testing::Test {
protected:
    AppFrames() : h(Headless::Options{.width = 1400, .height = 900}) {
        environment.temp_root = temp.path();
        services.import_open = [this](state::Parts&, files::Handed handed) {
            opened.push_back("model " + handed.name().string());
        };
        services.project_open = [this](state::Parts&, const Environment&, files::Handed handed) {
            opened.push_back("project " + handed.name().string());
        };
        services.history_undo = [this](state::Parts&) { ++scene_undos; };
        services.remove_selected = [this](scene::Scene&) {
            ++removals;
            return std::size_t{0};
        };
        services.section_play = [this](state::Parts&) { ++plays; };
        services.section_step = [this](state::Parts&, int n) { steps.push_back(n); };
    }
    ~AppFrames() override { app_.reset(); }

    // Start-up with the services as the test set them, without a toolkit of its own:
    // the harness's kit draws.
    SlicerApp& start() {
        frame::CreationContext creation{.toolkit = nullptr, .has_gl = false, .scale = 1};
        app_ = SlicerApp::create(creation, std::nullopt, services, environment);
        return *app_;
    }

    // One frame as the driver runs it: the raw-input hook gets this frame's events
    // with the facts of the toolkit so far and takes what it wants, the toolkit gets
    // the rest, then the application's frame runs (and after it the test's own
    // drawing). At most one transition per key and button a call.
    const frame::Frame& step(std::vector<ev::Event> events = {}) {
        const frame::Frame& f = testing::app_frame(h, *app_, std::move(events), extra);
        commands.insert(commands.end(), f.commands().begin(), f.commands().end());
        return f;
    }
    // A key pressed in one frame and released in the next.
    void key(int code, std::uint8_t mods = ev::NONE) {
        step({press(code, mods)});
        step({release(code, mods)});
    }
    // A key with the character it types, as the window system gives them.
    void type_key(int code, char32_t c) {
        step({press(code), ev::Character{c}});
        step({release(code)});
    }
    // The pointer to the node's centre, pressed in one frame, released in the next:
    // answers the frame of the release (the click's).
    const frame::Frame& click(Role role, std::string_view label, std::size_t nth = 0) {
        const ui::access::Node* node = h.find(role, label, nth);
        EXPECT_NE(node, nullptr) << label;
        const ImVec2 c = node != nullptr ? Headless::centre(*node) : ImVec2(-1, -1);
        step({ev::PointerMove{c.x, c.y}});
        step({ev::PointerButton{0, true, ev::NONE}});
        return step({ev::PointerButton{0, false, ev::NONE}});
    }

    [[nodiscard]] bool inspector_shown() const {
        const ImGuiWindow* w = ImGui::FindWindowByName("##inspector_card");
        return w != nullptr && w->Active;
    }

    core_base::testing::TempDir temp;
    Environment environment;
    Services services;
    Headless h;
    // Drawn after the application, inside the same frame.
    std::function<void()> extra;

    std::vector<std::string> opened;
    int scene_undos = 0;
    int removals = 0;
    int plays = 0;
    std::vector<int> steps;
    std::vector<Command> commands;

private:
    std::unique_ptr<SlicerApp> app_;
};

TEST_F(AppFrames, ADigitPicksTheToolAndAgainTogglesTheInspector) {
    SlicerApp& app = start();
    step();
    step();
    ASSERT_FALSE(inspector_shown());  // the start page

    key(KEY_3);
    step();
    EXPECT_EQ(app.tool, Tool::Hollow);
    EXPECT_TRUE(inspector_shown());
    EXPECT_NE(h.find(Role::Label, "Hollow"), nullptr);

    key(KEY_3);
    step();
    EXPECT_EQ(app.tool, Tool::Hollow);
    EXPECT_FALSE(app.view.inspector_open);
    EXPECT_FALSE(inspector_shown());
    EXPECT_EQ(h.find(Role::DragEdge, "inspector-edge"), nullptr);

    key(KEY_3);
    step();
    EXPECT_TRUE(inspector_shown());
    EXPECT_NE(h.find(Role::DragEdge, "inspector-edge"), nullptr);
}

TEST_F(AppFrames, TwoFromTheStartPageShowsTheWorkingLayoutForGood) {
    SlicerApp& app = start();
    step();
    step();
    EXPECT_NE(ImGui::FindWindowByName("##start_page"), nullptr);
    EXPECT_FALSE(app.view.stage_shown);

    key(KEY_2);
    step();
    EXPECT_EQ(app.tool, Tool::Measure);
    EXPECT_TRUE(app.view.stage_shown);
    EXPECT_TRUE(inspector_shown());
    EXPECT_NE(h.find(Role::Label, "Measure"), nullptr);
    EXPECT_NE(h.find(Role::Button, "Click two points or two flat faces on a model."), nullptr);

    // Back to Select: the stage stays.
    key(KEY_1);
    step();
    EXPECT_EQ(app.tool, Tool::Select);
    EXPECT_TRUE(app.view.stage_shown);
    EXPECT_FALSE(ImGui::FindWindowByName("##start_page")->Active);
    EXPECT_NE(h.find(Role::Label, "Select"), nullptr);
}

TEST_F(AppFrames, TheInspectorShowsTheToolsHeaderBlocksAndFoot) {
    SlicerApp& app = start();
    app.doc.scene.objects.push_back(testing::model_of(
        0, std::make_shared<const core_geometry::mesh::Mesh>(testing::box_mesh({0, 0, 0}, {10, 10, 10}))));
    app.doc.scene.next_id = 1;
    step();
    key(KEY_3);
    step();
    ASSERT_EQ(app.tool, Tool::Hollow);
    EXPECT_NE(h.find(Role::Label, "2.00 mm"), nullptr) << "the wall in the header";
    for (const char* block : {"Settings", "Shell", "Infill", "Keep solid", "Already done"}) {
        EXPECT_NE(h.find(Role::CollapsibleHeader, block), nullptr) << block;
    }
    // The foot's button hollows the one model (the rail's "Hollow" item comes first).
    click(Role::Button, "Hollow", 1);
    EXPECT_TRUE(app.tools.hollow.job.has_value());
    EXPECT_EQ(app.machine.status.text(), "Hollowing");
    // Let the job end before the scene does (at most a minute).
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (app.tools.hollow.job && !app.tools.hollow.job->poll() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    app.tools.hollow.job.reset();

    key(KEY_7);
    step();
    ASSERT_EQ(app.tool, Tool::Supports);
    EXPECT_NE(h.find(Role::Button, "Grow the supports"), nullptr);
    for (const char* block : {"Where", "Picked", "Already done"}) {
        EXPECT_NE(h.find(Role::CollapsibleHeader, block), nullptr) << block;
    }
    // A closed block keeps its heading and draws no content; it opens again on a click.
    click(Role::CollapsibleHeader, "Where");
    step();
    const ui::access::Node* where = h.find(Role::CollapsibleHeader, "Where");
    ASSERT_NE(where, nullptr);
    EXPECT_FALSE(where->selected);
}

TEST_F(AppFrames, AFocusedTextFieldKeepsEveryKey) {
    SlicerApp& app = start();
    std::string text(32, '\0');
    bool focus_now = true;
    extra = [&] {
        ImGui::SetNextWindowPos(ImVec2(600, 400));
        ImGui::SetNextWindowSize(ImVec2(200, 60));
        if (focus_now) ImGui::SetNextWindowFocus();
        ImGui::Begin("##probe", nullptr, ImGuiWindowFlags_NoDecoration);
        if (focus_now) ImGui::SetKeyboardFocusHere();
        focus_now = false;
        ImGui::InputText("##field", text.data(), text.size());
        ImGui::End();
    };
    step();
    step();
    step();
    ASSERT_TRUE(ImGui::GetIO().WantTextInput);

    type_key(KEY_1, U'1');
    type_key(KEY_2, U'2');
    type_key(KEY_3, U'3');
    EXPECT_STREQ(text.c_str(), "123");
    EXPECT_EQ(app.tool, Tool::Select);
    EXPECT_TRUE(app.pending.empty());

    // Ctrl+Z undoes typing, not the scene.
    key(KEY_Z, ev::CTRL);
    EXPECT_STREQ(text.c_str(), "12");
    EXPECT_EQ(scene_undos, 0);

    // Delete deletes a character, not the selection.
    key(testing::keys::LEFT);
    key(KEY_DELETE);
    EXPECT_STREQ(text.c_str(), "1");
    EXPECT_EQ(removals, 0);
    step();
    EXPECT_EQ(app.tool, Tool::Select);
    EXPECT_TRUE(commands.empty());
}

TEST_F(AppFrames, AFocusedButtonKeepsSpaceWhileShiftUpActs) {
    start();
    int pressed = 0;
    bool focus_now = true;
    extra = [&] {
        ImGui::SetNextWindowPos(ImVec2(600, 400));
        ImGui::SetNextWindowSize(ImVec2(200, 60));
        if (focus_now) ImGui::SetNextWindowFocus();
        focus_now = false;
        ImGui::Begin("##probe", nullptr, ImGuiWindowFlags_NoDecoration);
        if (ui::widgets::button::quiet_button("", "Probe").clicked) ++pressed;
        ImGui::End();
    };
    step();
    step();
    key(testing::keys::TAB);
    step();
    step();
    const ui::access::Node* probe = h.find(Role::Button, "Probe");
    ASSERT_NE(probe, nullptr);
    ASSERT_TRUE(probe->focused);

    key(testing::keys::SPACE);
    step();
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(plays, 0);

    key(testing::keys::UP, ev::SHIFT);
    step();
    EXPECT_EQ(steps, std::vector<int>{10});
    EXPECT_EQ(pressed, 1);
    EXPECT_TRUE(h.find(Role::Button, "Probe")->focused);
}

TEST_F(AppFrames, FilesDroppedWhileAModalIsOpenAreOpened) {
    SlicerApp& app = start();
    app.view.shortcuts_open = true;
    extra = [] {
        ImGui::OpenPopup("##probe_modal");
        if (ImGui::BeginPopupModal("##probe_modal", nullptr, ImGuiWindowFlags_NoDecoration)) {
            ImGui::TextUnformatted("a question");
            ImGui::EndPopup();
        }
    };
    step();
    step();
    ASSERT_NE(ImGui::GetTopMostPopupModal(), nullptr);

    step({ev::Dropped{{"/models/part.stl", "/work/plate.QUORVEL"}}});
    EXPECT_EQ(opened, (std::vector<std::string>{"model /models/part.stl", "project /work/plate.QUORVEL"}));
    step();
    EXPECT_EQ(opened.size(), 2U);  // once
}

// The Close button and a restart request reach the window only through the close
// guard: the button's in the next frame, a restart request in the frame that finds it
// raised (one raised after the frame's errands took theirs: in the next frame, which
// is asked for at once).
TEST_F(AppFrames, CloseGoesThroughTheGuard) {
    enum class Source { Button, Restart, LateRestart };
    struct Case {
        const char* what;
        Source source;
        bool cancels;  // the guard keeps the window open
    };
    for (const Case c : {Case{"button, default guard", Source::Button, false},
                         Case{"button, guard cancels", Source::Button, true},
                         Case{"restart, default guard", Source::Restart, false},
                         Case{"restart, guard cancels", Source::Restart, true},
                         Case{"late restart, default guard", Source::LateRestart, false}}) {
        SCOPED_TRACE(c.what);
        int asked = 0;
        services.guard_close = [&](state::Parts&, const Environment&, const ErrandFacts& facts) {
            asked += facts.close_requested ? 1 : 0;
            return GuardAnswer{.cancel_close = c.cancels && facts.close_requested, .close = false};
        };
        bool raise_late = false;
        services.record_undo = [&](state::Parts& parts, const ErrandFacts&) {
            if (std::exchange(raise_late, false)) parts.machine.updates.restart_requested = true;
        };
        SlicerApp& app = start();
        // The pointer away from every control, and frames until one asks for no other
        // (hover fades and tooltips ask for frames too).
        step({ev::PointerMove{700, 600}});
        bool quiet = false;
        for (int i = 0; i < 120 && !quiet; ++i) quiet = !step().repaint_in().has_value();
        ASSERT_TRUE(quiet);
        commands.clear();

        if (c.source != Source::Restart) {
            const frame::Frame* asking = nullptr;
            if (c.source == Source::Button) {
                asking = &click(Role::Button, "Close");
                EXPECT_TRUE(app.view.close_asked);
            } else {
                raise_late = true;
                asking = &step();
            }
            EXPECT_EQ(asking->repaint_in(), std::optional<double>(0.0));
            EXPECT_TRUE(commands.empty());
            EXPECT_EQ(asked, 0);
        } else {
            app.updates().restart_requested = true;
        }

        const frame::Frame& deciding = step();
        EXPECT_FALSE(app.view.close_asked);
        EXPECT_FALSE(app.updates().restart_requested);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(deciding.commands(), c.cancels ? std::vector<Command>{} : std::vector<Command>{Command::Close});

        // Seen once: later frames ask nothing more.
        step();
        step();
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(commands, c.cancels ? std::vector<Command>{} : std::vector<Command>{Command::Close});
    }
}

}  // namespace
}  // namespace quorvel_app::app

namespace quorvel_app::app {
namespace {

// The answer an install thread sent, on a channel whose thread has ended.
job::Receiver<updates::InstallAnswer> installed_with(updates::InstallAnswer answer) {
    auto [tx, rx] = job::channel<updates::InstallAnswer>();
    (void)tx.send(std::move(answer));
    return std::move(rx);
}

// The install's answer is taken in the frame loop: success shows its text on the status
// line and asks the window to close in that same frame, through the guard; a failure
// shows its chain and keeps the window open.
TEST_F(AppFrames, AnInstallAnswerShowsItsTextAndASuccessClosesTheWindowAtOnce) {
    const updates::feed::Offer offer{.version = {0, 5, 0},
                                     .notes = {},
                                     .download = updates::feed::Download{
                                         .url = "https://h/o/p/releases/download/v0.5.0/q.tar.gz",
                                         .signature = "sig",
                                         .file = "q.tar.gz"}};
    struct Case {
        const char* what;
        bool succeeds;
        std::string status;
        bool closes;
    };
    const Case cases[] = {
        {"installed", true, "Quorvel 0.5.0 is installed", true},
        {"refused", false,
         "cannot install Quorvel 0.5.0: the signature is for `quorvel 0.5.1 q.tar.gz`, not `quorvel 0.5.0 q.tar.gz`",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int asked = 0;
        services.guard_close = [&](state::Parts&, const Environment&, const ErrandFacts& facts) {
            asked += facts.close_requested ? 1 : 0;
            return GuardAnswer{.cancel_close = false, .close = false};
        };
        SlicerApp& app = start();
        step({ev::PointerMove{700, 600}});
        step();
        commands.clear();

        auto& updates = app.updates();
        updates.exe = "/opt/quorvel/quorvel-gui";
        updates::InstallAnswer answer = {};
        if (!c.succeeds) {
            answer = std::unexpected(updates::UpdateError::Signed{.expected = "quorvel 0.5.0 q.tar.gz",
                                                                  .found = "quorvel 0.5.1 q.tar.gz"});
        }
        updates.stage = updates::Stage::Installing{.receiver = installed_with(std::move(answer)), .offer = offer};
        const frame::Frame& taking = step();
        EXPECT_EQ(app.machine.status.text(), c.status);
        EXPECT_EQ(taking.commands(), c.closes ? std::vector<Command>{Command::Close} : std::vector<Command>{});
        EXPECT_EQ(asked, c.closes ? 1 : 0);
        EXPECT_EQ(updates.relaunch.has_value(), c.closes);
        EXPECT_EQ(updates.stage.is<updates::Stage::Installed>(), c.succeeds);
        // Taken once: the next frames ask nothing more.
        step();
        EXPECT_EQ(asked, c.closes ? 1 : 0);
    }
}

}  // namespace
}  // namespace quorvel_app::app
