// The unsaved-changes guard in toolkit frames: the frame loop over the real guard,
// the question found in the side tree by its sentence and buttons, and what each
// answer does to the window, the document and a pending restart.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core_engine/project.hpp"
#include "headless.hpp"
#include "model_files.hpp"
#include "quorvel_app/project/document.hpp"
#include "quorvel_app/recent/picture.hpp"
#include "quorvel_app/state/loop.hpp"
#include "temp_folder.hpp"

namespace {

namespace cep = core_engine::project;
namespace fs = std::filesystem;
namespace loop = quorvel_app::state::loop;
namespace project = quorvel_app::project;
namespace st = quorvel_app::state;
namespace app = quorvel_app::app;
using quorvel_app::frame::Command;
using quorvel_app::testing::Headless;
using quorvel_app::ui::access::Role;
namespace keys = quorvel_app::testing::keys;

using Folder = quorvel_app::testing::TempFolder;

// Drives the frame loop one frame at a time over state the fixture owns. frame() fills the inputs
// and has the toolkit call draw, which runs the loop and collects the commands it returns. A test
// then clicks a button and checks the commands, the document and the scripted dialogs, so an
// answer that takes effect a frame late can be told from one that acts at once.
class Guard : public ::testing::Test {
protected:
    Guard() {
        env.profile_dir = folder.path() / "quorvel" / "profiles";
        // Both clocks stand still, so nothing measured with them passes between two frames.
        env.wall = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)); };
        env.monotonic = [] { return std::chrono::steady_clock::time_point(); };
        env.dialogs = scripted;
        // The real guard is installed here; without it a close request would not be checked
        // against unsaved work.
        services.guard_close = project::guard_close;
        machine.slicing = quorvel_app::slicing::Slicing::empty();
        // Captured after the slicing state is set, so that the fresh document counts as clean.
        // Taken earlier, the digest would describe another slicing state.
        doc.saved_digest = project::captured_digest(parts());
        draw = [this] {
            // The world is put together anew for each frame, but from the same members, so changes
            // carry over to the next one.
            loop::World world{parts(), saved, services, env, std::nullopt};
            // exchange leaves empty inputs behind, so a close request counts for a single run of
            // the loop even if draw is called again.
            const auto out = loop::run(world, std::exchange(next, {}), hooks);
            // The commands pile up over all frames until a test clears them, so count() covers
            // everything since the start or the last clear.
            commands.insert(commands.end(), out.commands.begin(), out.commands.end());
        };
    }
    // The picture worker may still be writing into the temporary folder. The destructor's body
    // runs before the members are destroyed, so the worker is waited for while the folder still
    // exists.
    ~Guard() override { (void)quorvel_app::recent::picture::drain(std::chrono::minutes(1)); }

    st::Parts& parts() { return here; }

    // One frame, with a close request of the window system when asked.
    void frame(bool close = false) {
        // Set on every call, so a plain frame() states that there is no request.
        next.close_requested = close;
        h.frame(draw);
    }
    // Two more frames, so the sheet sized to its contents stands where it stays.
    void settle() { h.frames(2); }

    // Each call adds one more box, so two calls leave two objects. The assertion ends just this
    // helper, not the calling test, though the test is still marked as failed.
    void make_dirty() {
        auto mesh = std::make_shared<const core_geometry::mesh::Mesh>(
            quorvel_app::testing::box_mesh({10, 10, 0}, {20, 20, 10}));
        doc.scene.insert(quorvel_app::scene::Imported::make("box.stl", mesh, {}, {}));
        ASSERT_TRUE(project::is_dirty(parts()));
    }

    [[nodiscard]] bool question_shown() const { return h.find(Role::Label, project::QUESTION) != nullptr; }
    // The first two captions depend on what the user was about to do, while "Keep working" is the
    // same for each question.
    [[nodiscard]] bool buttons(std::string_view save, std::string_view discard) const {
        return h.find(Role::Button, save) && h.find(Role::Button, discard) && h.find(Role::Button, "Keep working");
    }
    [[nodiscard]] std::size_t count(Command c) const { return std::count(commands.begin(), commands.end(), c); }

    Folder folder;
    Headless h;
    std::function<void()> draw;
    loop::Inputs next;
    loop::Hooks hooks;
    std::vector<Command> commands;
    std::shared_ptr<quorvel_app::platform::dialogs::ScriptedDialogs> scripted =
        std::make_shared<quorvel_app::platform::dialogs::ScriptedDialogs>();
    app::Environment env;
    app::Services services;
    quorvel_app::prefs::Preferences saved;
    bool layers = false;
    quorvel_app::workspace::Tool tool = quorvel_app::workspace::Tool::Select;
    st::Doc doc;
    st::View view;
    st::Tools tools;
    st::Machine machine;
    // Declared last because it refers to the members above and members are initialised in the
    // order of their declaration.
    st::Parts here{layers, tool, doc, view, tools, machine};
};

TEST_F(Guard, ACleanDocumentClosesAtOnce) {
    // With nothing to lose there is no question: the close goes through in the very frame that
    // asked for it.
    frame(true);
    EXPECT_EQ(commands, std::vector<Command>{Command::Close});
    EXPECT_TRUE(doc.may_close);
    EXPECT_FALSE(question_shown());
}

// The redo of a discarded layout runs no guard step; the question is drawn again all
// the same, answering nothing, so it never drops out of the frame left on screen.
TEST_F(Guard, TheRedoOfADiscardedLayoutStillShowsTheQuestion) {
    make_dirty();
    frame(true);
    settle();
    ASSERT_TRUE(buttons("Save and close", "Close without saving"));
    // Drops the CancelClose of the first frame, so that the check for no commands speaks for the
    // redrawn question alone.
    commands.clear();
    // This frame draws the question directly in place of draw, so neither the loop nor the guard
    // runs.
    h.frame([this] { project::show_question(parts()); });
    EXPECT_TRUE(question_shown());
    EXPECT_TRUE(buttons("Save and close", "Close without saving"));
    EXPECT_TRUE(commands.empty());
    EXPECT_TRUE(doc.leaving.has_value());

    // Without a question it draws nothing.
    doc.leaving.reset();
    h.frame([this] { project::show_question(parts()); });
    EXPECT_FALSE(question_shown());
}

TEST_F(Guard, ADirtyDocumentAsksAndTheQuestionStaysUntilAnswered) {
    make_dirty();
    frame(true);
    // CancelClose keeps the window open while the question waits for its answer.
    EXPECT_EQ(commands, std::vector<Command>{Command::CancelClose});
    ASSERT_TRUE(doc.leaving);
    EXPECT_EQ(doc.leaving->kind, project::Leaving::Kind::Close);
    EXPECT_TRUE(question_shown());
    settle();
    EXPECT_TRUE(buttons("Save and close", "Close without saving"));

    // Escape, a click beside the sheet and another close request change nothing.
    h.key(keys::ESCAPE);
    h.frames(3);
    h.move(4, 4);
    h.press();
    // Press and release fall into separate frames, so the toolkit sees a complete click and not
    // two events at once.
    frame();
    h.release();
    frame();
    frame(true);
    EXPECT_TRUE(question_shown());
    ASSERT_TRUE(doc.leaving);
    EXPECT_EQ(doc.leaving->kind, project::Leaving::Kind::Close);
    EXPECT_EQ(count(Command::Close), 0U);
    // One for each of the two close requests; the frames between them asked for nothing and so
    // cancel nothing.
    EXPECT_EQ(count(Command::CancelClose), 2U);
    EXPECT_FALSE(doc.may_close);
}

TEST_F(Guard, SavingWithoutAPathOpensTheDialogInTheNextFrame) {
    make_dirty();
    frame(true);
    settle();
    ASSERT_TRUE(h.click(Role::Button, "Save and close"));
    // The answer is only noted here: save_then is set and the question goes, but no dialog has
    // been asked for yet. It follows in the next frame.
    EXPECT_TRUE(doc.save_then);
    EXPECT_FALSE(doc.leaving);
    EXPECT_TRUE(scripted->requests().empty());

    // The dialog is cancelled: the window stays, with no question on screen.
    frame();
    EXPECT_EQ(scripted->requests().size(), 1U);
    frame();
    EXPECT_FALSE(doc.save_then);
    EXPECT_FALSE(doc.leaving);
    EXPECT_FALSE(question_shown());
    EXPECT_EQ(count(Command::Close), 0U);
    EXPECT_FALSE(doc.may_close);
}

TEST_F(Guard, ASuccessfulSaveThenCloses) {
    make_dirty();
    const fs::path path = folder.path() / "kept.quorvel";
    scripted->answer(path);
    frame(true);
    settle();
    ASSERT_TRUE(h.click(Role::Button, "Save and close"));
    // The click alone must not close the window, since the file is written in the frame after it.
    EXPECT_EQ(count(Command::Close), 0U);
    frame();
    EXPECT_EQ(count(Command::Close), 1U);
    EXPECT_TRUE(doc.may_close);
    EXPECT_TRUE(cep::load(path).has_value());
}

TEST_F(Guard, ClosingWithoutSavingClosesInTheSameFrame) {
    make_dirty();
    frame(true);
    settle();
    ASSERT_TRUE(h.click(Role::Button, "Close without saving"));
    // There is nothing to write, so unlike the saving answer this one needs no further frame.
    EXPECT_EQ(count(Command::Close), 1U);
    EXPECT_TRUE(doc.may_close);
    EXPECT_FALSE(doc.leaving);
}

TEST_F(Guard, KeepWorkingDropsThePendingRestart) {
    make_dirty();
    machine.updates.relaunch = fs::path("/opt/quorvel/quorvel-gui");
    machine.updates.restart_requested = true;
    // No close request of the window system here: the pending restart alone has to bring up the
    // question.
    frame();
    ASSERT_TRUE(doc.leaving);
    EXPECT_TRUE(question_shown());
    settle();
    ASSERT_TRUE(h.click(Role::Button, "Keep working"));
    EXPECT_FALSE(doc.leaving);
    // Both the path and the request have to go. A restart left pending would bring the question
    // back in the next frame.
    EXPECT_FALSE(machine.updates.relaunch);
    EXPECT_FALSE(machine.updates.restart_requested);
    frame();
    EXPECT_FALSE(question_shown());
    EXPECT_EQ(count(Command::Close), 0U);
    EXPECT_EQ(doc.scene.objects.size(), 1U);

    // "Restart now" while the update is installed asks again, through the same guard.
    machine.updates.exe = fs::path("/opt/quorvel/quorvel-gui");
    machine.updates.stage = quorvel_app::updates::Stage::Installed{quorvel_app::updates::feed::Offer{}};
    machine.updates.restart();
    // "Keep working" cleared the path above, so this value can only come from restart(), which
    // takes it from exe.
    EXPECT_EQ(machine.updates.relaunch, std::optional<fs::path>("/opt/quorvel/quorvel-gui"));
    frame();
    EXPECT_TRUE(doc.leaving);
    settle();
    EXPECT_TRUE(question_shown());
}

TEST_F(Guard, ACloseDuringTheNewProjectQuestionKeepsThatQuestion) {
    make_dirty();
    project::new_project(parts());
    frame(true);
    EXPECT_EQ(commands, std::vector<Command>{Command::CancelClose});
    ASSERT_TRUE(doc.leaving);
    // The close must not turn the question into one about closing, or the buttons would change
    // their meaning just as the user reaches for them.
    EXPECT_EQ(doc.leaving->kind, project::Leaving::Kind::NewProject);
    settle();
    EXPECT_TRUE(buttons("Save and start a new project", "Start a new project without saving"));

    settle();
    ASSERT_TRUE(h.click(Role::Button, "Start a new project without saving"));
    EXPECT_TRUE(doc.scene.objects.empty());
    EXPECT_FALSE(project::is_dirty(parts()));
    EXPECT_EQ(machine.status.get<quorvel_app::status::Status::Message>()->text, "New project");
    // The cancelled close request is not remembered: the answer starts a new project and leaves
    // the window open.
    EXPECT_EQ(count(Command::Close), 0U);
}

TEST_F(Guard, SavingToTheProjectPathThenStartsANewProject) {
    make_dirty();
    const fs::path path = folder.path() / "known.quorvel";
    // Writing sets the project path and leaves the document clean; the second box below then makes
    // it dirty again.
    ASSERT_TRUE(project::write(parts(), env, path));
    make_dirty();
    project::new_project(parts());
    frame();
    settle();
    ASSERT_TRUE(h.click(Role::Button, "Save and start a new project"));
    frame();
    EXPECT_TRUE(scripted->requests().empty());
    // Both boxes are in the file, so it was written before the scene was cleared. Since the
    // project had a path, no dialog was asked for.
    EXPECT_EQ(cep::load(path)->manifest.objects.size(), 2U);
    EXPECT_TRUE(doc.scene.objects.empty());
    EXPECT_FALSE(doc.project_path);
}

TEST_F(Guard, OpeningOverUnsavedWorkAsksAndDiscardingOpens) {
    cep::Project other;
    other.manifest.plates = {"Theirs"};
    // The captions below show just the file name, not the folder it lies in.
    const fs::path path = folder.path() / "x.quorvel";
    ASSERT_TRUE(cep::save(path, other).has_value());

    make_dirty();
    project::open(parts(), env, quorvel_app::files::Handed::path(path));
    frame();
    EXPECT_TRUE(question_shown());
    settle();
    EXPECT_TRUE(buttons("Save and open x.quorvel", "Open x.quorvel without saving"));
    // Until the question is answered the file is not opened and the box stays.
    EXPECT_EQ(doc.scene.objects.size(), 1U);

    settle();
    ASSERT_TRUE(h.click(Role::Button, "Open x.quorvel without saving"));
    EXPECT_FALSE(doc.leaving);
    EXPECT_EQ(doc.project_path, path);
    EXPECT_EQ(doc.scene.plates, std::vector<std::string>{"Theirs"});
    EXPECT_TRUE(doc.scene.objects.empty());
    EXPECT_FALSE(project::is_dirty(parts()));
    EXPECT_EQ(count(Command::Close), 0U);
}

TEST_F(Guard, SavingBeforeOpeningOpensOnceSaved) {
    cep::Project other;
    other.manifest.plates = {"Theirs"};
    const fs::path path = folder.path() / "x.quorvel";
    ASSERT_TRUE(cep::save(path, other).has_value());
    const fs::path mine = folder.path() / "mine.quorvel";
    // This answer is for the save dialog, as the unsaved document has no path yet. It is a
    // different file from the one to be opened, so the two steps can be told apart.
    scripted->answer(mine);

    make_dirty();
    project::open(parts(), env, quorvel_app::files::Handed::path(path));
    frame();
    settle();
    ASSERT_TRUE(h.click(Role::Button, "Save and open x.quorvel"));
    frame();
    // One object in the user's own file shows that saving came before opening; the other way round
    // it would hold the opened project, which has none. The project path ends on the opened file,
    // not on the saved one.
    EXPECT_EQ(cep::load(mine)->manifest.objects.size(), 1U);
    EXPECT_EQ(doc.project_path, path);
    EXPECT_EQ(doc.scene.plates, std::vector<std::string>{"Theirs"});
}

}  // namespace
