// The report sheet in whole application frames: opened from the title bar's Alpha
// pill, its fields and switches, the report it composes, its three buttons with a
// recording clipboard, browser and save dialog, and its size on small and large
// windows.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app_frame.hpp"
#include "app_state.hpp"
#include "network_records.hpp"
#include "core_base/testing.hpp"
#include "headless.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_app/app/services.hpp"
#include "quorvel_app/frame.hpp"
#include "quorvel_app/panels/report_sheet.hpp"
#include "quorvel_app/panels/title_bar.hpp"
#include "quorvel_app/platform/clipboard.hpp"
#include "quorvel_app/platform/dialogs.hpp"
#include "quorvel_app/platform/events.hpp"
#include "quorvel_app/platform/url.hpp"
#include "quorvel_app/report.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/theme.hpp"

namespace quorvel_app::app {
namespace {

namespace ev = platform::events;
using testing::Headless;
using ui::access::Node;
using ui::access::Role;

// Heading that opens a composed report. Since shown_report finds the preview by this prefix, a
// change to the first heading would make it return an empty string, not the new text.
constexpr std::string_view REPORT_START = "## What happened, and what was expected";

// Copies the file's bytes unchanged, so line endings count in a comparison. A file that cannot be
// opened gives an empty string, which still fails against the non-empty texts expected here.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class ReportSheet : public ::testing::Test {
protected:
    explicit ReportSheet(float width = 1400, float height = 900)
        : h(Headless::Options{.width = width, .height = height}) {
        // ImGui works on one current context, so this must come before GetIO below; the tests' own
        // FindWindowByName calls rely on it too.
        ImGui::SetCurrentContext(h.context());
        platform::clipboard::attach(ImGui::GetIO(), clipboard);
        environment.temp_root = temp.path();
        // The environment shares ownership of the dialogs and the opener with the fixture, so a
        // test can read back what the application asked of them.
        environment.dialogs = dialogs;
        environment.opener = opener;
        // A fixed JSON text makes the tool settings section of the report predictable down to its
        // line breaks.
        services.tool_settings_json = [](state::Parts&) { return std::string("{\n  \"layers\": 1\n}"); };
    }
    // Destroys the application while the headless context, the clipboard and the temporary folder
    // still exist.
    ~ReportSheet() override { app_.reset(); }

    // Creates the application without a toolkit or OpenGL, then runs two frames so that its
    // controls can be found. The reference stays valid until the fixture is destroyed.
    SlicerApp& start() {
        frame::CreationContext creation{.toolkit = nullptr, .has_gl = false, .scale = 1};
        app_ = SlicerApp::create(creation, std::nullopt, services, environment);
        step();
        step();
        return *app_;
    }
    const frame::Frame& step(std::vector<ev::Event> events = {}) {
        return testing::app_frame(h, *app_, std::move(events));
    }
    // Press and release go into separate frames, so that the application sees the key held for one
    // frame.
    void key(int code) {
        step({ev::Key{code, ev::Action::Press, ev::NONE}});
        step({ev::Key{code, ev::Action::Release, ev::NONE}});
    }
    // Pointer to the node's centre, pressed in one frame, released in the next, and one
    // more frame to show the outcome.
    void click(Role role, std::string_view label) {
        // A failed assertion here returns only from this helper, and the calling test goes on. The
        // centre is computed before the first frame runs, so the node pointer is not needed once
        // frames advance.
        const Node* node = h.find(role, label);
        ASSERT_NE(node, nullptr) << label;
        click_at(Headless::centre(*node));
    }
    void click_at(ImVec2 at) {
        // The move gets a frame of its own because an ImGui control reacts to a press only when
        // the pointer is already over it.
        step({ev::PointerMove{at.x, at.y}});
        step({ev::PointerButton{0, true, ev::NONE}});
        step({ev::PointerButton{0, false, ev::NONE}});
        step();
    }
    // Goes through the pill as a user would, so the sheet must be closed when this is called. The
    // extra frame lets the sheet's controls be found afterwards.
    void open_sheet() {
        click(Role::Button, "Alpha");
        ASSERT_TRUE(app_->machine.report.open);
        step();
    }
    // The report as the sheet shows it (the preview's label).
    [[nodiscard]] std::string shown_report() const {
        // Takes the first matching label. With the sheet closed there is none and the result is
        // empty, so a test that checks for missing text must first know the report is not empty.
        for (const Node& node : h.tree().nodes()) {
            if (node.role == Role::Label && node.label.starts_with(REPORT_START)) return node.label;
        }
        return {};
    }
    [[nodiscard]] std::string status_text() const { return std::string(app_->machine.status.text()); }

    core_base::testing::TempDir temp;
    Headless h;
    platform::clipboard::MemoryClipboard clipboard;
    std::shared_ptr<platform::dialogs::ScriptedDialogs> dialogs = std::make_shared<platform::dialogs::ScriptedDialogs>();
    std::shared_ptr<platform::url::RecordingUrlOpener> opener = std::make_shared<platform::url::RecordingUrlOpener>();
    Environment environment;
    Services services;
    std::unique_ptr<SlicerApp> app_;
};

TEST_F(ReportSheet, TheAlphaPillOpensItAndItsControlsCloseIt) {
    SlicerApp& app = start();
    const Node* pill = h.find(Role::Button, "Alpha");
    ASSERT_NE(pill, nullptr);
    EXPECT_EQ(pill->height, panels::title_bar::PILL_HEIGHT);
    // The last of the right group, 6 points from the keyboard-sheet square.
    const Node* sheet = h.find(Role::Button, "This sheet");
    ASSERT_NE(sheet, nullptr);
    EXPECT_FLOAT_EQ(pill->x + pill->width + 6, sheet->x);
    // The title label serves as the sign that the sheet is showing: absent here, present once
    // opened, absent again after closing.
    EXPECT_EQ(h.find(Role::Label, "Report a problem"), nullptr);

    // Closed by its head's close control, by Escape and by a click on the backdrop;
    // what was typed stays for the next opening.
    open_sheet();
    EXPECT_NE(h.find(Role::Label, "Report a problem"), nullptr);
    EXPECT_NE(h.find(Role::TextField, "What happened, and what you expected instead"), nullptr);
    EXPECT_NE(h.find(Role::TextField, "How to reproduce it"), nullptr);
    // The sheet's close control comes after the window's own Close button.
    const Node* close = h.find(Role::Button, "Close", 1);
    ASSERT_NE(close, nullptr);
    click_at(Headless::centre(*close));
    EXPECT_FALSE(app.machine.report.open);
    // The window's own close request stays unset, which shows that the click reached the sheet's
    // control and not the Close button of the window.
    EXPECT_FALSE(app.view.close_asked);
    EXPECT_EQ(h.find(Role::Label, "Report a problem"), nullptr);

    open_sheet();
    key(testing::keys::ESCAPE);
    step();
    EXPECT_FALSE(app.machine.report.open);

    open_sheet();
    // In the 1400 by 900 window this point is 5 points from the left edge and 20 from the bottom,
    // well away from the sheet.
    click_at(ImVec2(5, 880));
    EXPECT_FALSE(app.machine.report.open);
}

TEST_F(ReportSheet, TypedTextAndSwitchesShapeTheReport) {
    SlicerApp& app = start();
    open_sheet();
    std::string report = shown_report();
    // Without this check, the later searches for absent sections could pass on a preview that was
    // never found.
    ASSERT_FALSE(report.empty());
    EXPECT_NE(report.find("## What stands on the plate\n\n0 models, 0 triangles, 0 vertices."), std::string::npos);
    EXPECT_NE(report.find("## Tool settings\n\n```json\n{\n  \"layers\": 1\n}\n```"), std::string::npos);
    EXPECT_NE(report.find("## Resin profile"), std::string::npos);

    click(Role::TextField, "What happened, and what you expected instead");
    h.type("It froze at 40%");
    step();
    step();
    EXPECT_EQ(app.machine.report.what, "It froze at 40%");
    // An empty field is written as a dash; typed text takes its place directly under the heading,
    // with one blank line on each side.
    EXPECT_TRUE(shown_report().starts_with(std::string(REPORT_START) + "\n\nIt froze at 40%\n\n"));
    // Escape leaves the field with the text kept (and closes the sheet, the topmost).
    key(testing::keys::ESCAPE);
    step();
    EXPECT_EQ(app.machine.report.what, "It froze at 40%");

    // Reopens only when needed, because open_sheet expects a closed sheet.
    if (!app.machine.report.open) open_sheet();
    // Each box is looked up afresh, since the click before it has run several frames. All three
    // start selected, so one click turns each off.
    for (std::string_view label :
         {"The printer and resin profiles", "What the tool panels are set to", "How much stands on the plate"}) {
        const Node* box = h.find(Role::CheckBox, label);
        ASSERT_NE(box, nullptr) << label;
        EXPECT_TRUE(box->selected);
        click(Role::CheckBox, label);
    }
    EXPECT_FALSE(app.machine.report.with_profiles);
    EXPECT_FALSE(app.machine.report.with_tools);
    EXPECT_FALSE(app.machine.report.with_plate);
    report = shown_report();
    EXPECT_EQ(report.find("## What stands on the plate"), std::string::npos);
    EXPECT_EQ(report.find("## Resin profile"), std::string::npos);
    EXPECT_EQ(report.find("## Tool settings"), std::string::npos);
    // The closing line does not depend on the switches: it is still there with all three sections
    // left out.
    EXPECT_TRUE(report.ends_with("no printer address.\n"));
}

// The sheet shows the last failure already scrubbed: a saved PrusaLink host and a
// saved board's address as "...", a model's path as ".../*.stl".
TEST_F(ReportSheet, TheShownLastFailureHidesTheSavedPrintersAndThePath) {
    SlicerApp& app = start();
    app.machine.network.boards.push_back(network_records::board("Shelf", "MB-1", "192.168.7.40"));
    app.machine.network.prusas.push_back(network_records::prusa("resin-bench"));
    app.machine.status = status::Status::Failed{
        "cannot send /home/ana/parts/bracket.stl to resin-bench: 192.168.7.40 did not answer"};
    open_sheet();
    const std::string report = shown_report();
    EXPECT_NE(report.find("- **Last failure:** cannot send .../*.stl to ...: ... did not answer\n"), std::string::npos)
        << report;
    // Fragments catch a partly masked value as well as a whole one. They are searched for in the
    // entire report, so new wording that happens to contain one, such as "manage" with its "ana",
    // would fail here too.
    for (std::string_view secret : {"ana", "bracket", "resin-bench", "192.168"}) {
        EXPECT_EQ(report.find(secret), std::string::npos) << secret;
    }
}

TEST_F(ReportSheet, CopyPutsTheWholeReportOnTheClipboard) {
    SlicerApp& app = start();
    open_sheet();
    click(Role::Button, "Copy the report");
    const std::string copied = clipboard.get();
    EXPECT_TRUE(copied.starts_with("## What happened, and what was expected\n\n—\n\n"));
    // The version is spelled out here, in the closing line below and in the issue address of
    // another test, so all of them change together with the application's version.
    EXPECT_NE(copied.find("- **Version:** 0.4.0\n"), std::string::npos);
    EXPECT_NE(copied.find("- **Where it ran:** Linux, x86_64\n"), std::string::npos);
    EXPECT_NE(copied.find("- **Printer:** none chosen\n"), std::string::npos);
    EXPECT_TRUE(
        copied.ends_with("Written by Quorvel 0.4.0. It carries no model, no file name and no printer address.\n"));
    // What is copied is exactly what the preview shows, so the user has seen everything that is
    // handed on.
    EXPECT_EQ(copied, shown_report());
    EXPECT_EQ(status_text(), "The report is on your clipboard");
    EXPECT_TRUE(app.machine.report.open);
}

TEST_F(ReportSheet, TheIssueFormOpensOnlyWhenTheBuildNamesOne) {
    SlicerApp& app = start();
    // Emptied so that the first half of the test does not depend on an address the build may
    // supply.
    app.machine.report.issue_form.clear();
    open_sheet();
    const Node* issue = h.find(Role::Button, "Open an issue");
    ASSERT_NE(issue, nullptr);
    EXPECT_FALSE(issue->enabled);
    // A click on the disabled button must do neither of its two jobs: no page opens and the
    // clipboard stays empty.
    click(Role::Button, "Open an issue");
    EXPECT_TRUE(opener->opened().empty());
    EXPECT_TRUE(clipboard.get().empty());
    // Its hover text says why, after the tooltip delay.
    for (int i = 0; i < 30; ++i) step();
    // This is the name ImGui itself gives its first tooltip window. ImGui keeps a window after it
    // was last shown, so finding it is not enough and Active must be set as well.
    const ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
    EXPECT_TRUE(tooltip != nullptr && tooltip->Active);

    // An address that is not https is no issue form either.
    app.machine.report.issue_form = "http://example.org/issues/new";
    step();
    EXPECT_FALSE(h.find(Role::Button, "Open an issue")->enabled);

    app.machine.report.issue_form = "https://example.org/issues/new";
    app.machine.report.steps = "Slice the cube";
    app.machine.status = status::Status::Failed{"cannot reach 10.0.0.7:3030: refused"};
    step();
    ASSERT_TRUE(h.find(Role::Button, "Open an issue")->enabled);
    click(Role::Button, "Open an issue");
    ASSERT_EQ(opener->opened().size(), 1U);
    EXPECT_EQ(opener->opened()[0],
              "https://example.org/issues/new?template=bug.yml&version=0.4.0&os=Linux"
              "&log=cannot%20reach%20...%3A%20refused&steps=Slice%20the%20cube");
    // The address carries only a few fields, so the same click also copies the full report, with
    // the failure masked there too.
    EXPECT_TRUE(clipboard.get().starts_with(REPORT_START));
    EXPECT_NE(clipboard.get().find("- **Last failure:** cannot reach ...: refused\n"), std::string::npos);
    EXPECT_EQ(status_text(), "The report is on your clipboard: paste it into the issue");
}

TEST_F(ReportSheet, SaveAsksForAMarkdownFileAndWritesIt) {
    SlicerApp& app = start();
    open_sheet();
    const std::filesystem::path target = temp.path() / "bug.md";
    {
        // An existing file lets the test tell a cancelled save, which keeps this text, from a
        // confirmed one, which replaces it. The enclosing block closes the stream, so the text is
        // on disk before it is read.
        std::ofstream earlier(target);
        earlier << "an earlier report";
    }

    // Cancelled: nothing written, nothing said.
    const status::Status before = app.machine.status;
    // The answer must be queued before the click, because the dialog is answered while the click's
    // frames run.
    dialogs->answer(std::nullopt);
    click(Role::Button, "Save it as a file");
    ASSERT_EQ(dialogs->requests().size(), 1U);
    // The reference is used only before the next click, which adds another request to the list.
    const auto& request = dialogs->requests()[0];
    EXPECT_EQ(request.kind, platform::dialogs::ScriptedDialogs::Request::Kind::Save);
    EXPECT_EQ(request.filters, (std::vector<platform::dialogs::Filter>{{"Markdown", {"md"}}}));
    EXPECT_EQ(request.proposed_name, "quorvel-report.md");
    EXPECT_EQ(read_file(target), "an earlier report");
    EXPECT_EQ(app.machine.status, before);

    dialogs->answer(target);
    click(Role::Button, "Save it as a file");
    EXPECT_EQ(read_file(target), shown_report());
    EXPECT_EQ(status_text(), "Saved " + target.string());

    // The parent folder does not exist, so the write fails. The expected text includes the
    // system's own wording and error number for that case.
    const std::filesystem::path nowhere = temp.path() / "missing" / "bug.md";
    dialogs->answer(nowhere);
    click(Role::Button, "Save it as a file");
    EXPECT_EQ(status_text(), "cannot write the report to " + nowhere.string() +
                                 ": No such file or directory (os error 2)");
    // The text alone would not tell a failure from an ordinary message, so the kind of status is
    // checked as well.
    EXPECT_NE(app.machine.status.get<status::Status::Failed>(), nullptr);
    EXPECT_TRUE(app.machine.report.open);
}

// Colour channels grow by about 1.6 and are rounded: 34, 17 and 8 become 54, 27 and 13. A channel
// that would pass 255 stops there, as 200 does, and zero stays zero. Alpha is 58 in all three
// results, even when it started at 255.
TEST(AlphaPill, HoverFillLiftsTheTint) {
    using panels::title_bar::pill_hover_fill;
    EXPECT_EQ(pill_hover_fill(panels::title_bar::ALPHA_TINT), (ui::theme::Colour{53, 40, 14, 58}));
    EXPECT_EQ(pill_hover_fill(ui::theme::Colour{34, 17, 8, 36}), (ui::theme::Colour{54, 27, 13, 58}));
    EXPECT_EQ(pill_hover_fill(ui::theme::Colour{200, 0, 255, 255}), (ui::theme::Colour{255, 0, 255, 58}));
}

TEST_F(ReportSheet, ThePillShowsItsHoverFillUnderThePointer) {
    start();
    const Node* pill = h.find(Role::Button, "Alpha");
    ASSERT_NE(pill, nullptr);
    // 34 is the width of the pill when it shows its glyph only, so this window gives it room for
    // more.
    EXPECT_GT(pill->width, 34);
    const ImRect rect(pill->x, pill->y, pill->x + pill->width, pill->y + pill->height);
    const ImU32 hover = ui::paint::to_imgui(ui::theme::Colour{53, 40, 14, 58});
    // Checked before the pointer moves, and only inside the pill's rectangle: the hover colour
    // must be absent first, or finding it afterwards would prove nothing.
    EXPECT_TRUE(h.has_colour(ui::paint::to_imgui(panels::title_bar::ALPHA_TINT), &rect));
    EXPECT_FALSE(h.has_colour(hover, &rect));
    const ImVec2 c = Headless::centre(*pill);
    step({ev::PointerMove{c.x, c.y}});
    step();
    EXPECT_TRUE(h.has_colour(hover, &rect));
}

TEST(ReportSave, AFailedWriteLeavesTheTargetAndNoTemporaryFile) {
    core_base::testing::TempDir temp;
    const std::filesystem::path folder_target = temp.path() / "taken";
    // The target is a folder with something in it, so a file cannot take its place and the write
    // has to fail.
    std::filesystem::create_directories(folder_target / "inside");
    const auto failed = panels::report_sheet::write_replacing(folder_target, "text");
    EXPECT_FALSE(failed.has_value());
    EXPECT_TRUE(std::filesystem::is_directory(folder_target / "inside"));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(temp.path())) ++entries;
    // The only entry left is the target folder itself, so the failed write left no file beside it.
    EXPECT_EQ(entries, 1U);

    const std::filesystem::path file = temp.path() / "r.md";
    ASSERT_TRUE(panels::report_sheet::write_replacing(file, "one").has_value());
    // The second write must replace the first text, not add to it.
    ASSERT_TRUE(panels::report_sheet::write_replacing(file, "two\n").has_value());
    EXPECT_EQ(read_file(file), "two\n");
}

// The last failure names a saved PrusaLink host (a bare name nothing else would mask),
// a saved board's address and a file: the report takes the private list from the
// printer network service itself.
TEST(ReportSheetFacts, TheLastFailureLosesTheSavedPrintersAndThePath) {
    testing::AppState s;
    s.machine.network.boards.push_back(network_records::board("Shelf", "MB-1", "192.168.7.40"));
    s.machine.network.prusas.push_back(network_records::prusa("resin-bench"));
    s.machine.status = status::Status(status::Status::Failed{
        "cannot send /home/ana/parts/bracket.stl to resin-bench: 192.168.7.40 did not answer"});
    auto window = s.window();
    // Gathers the facts without opening the sheet or running the application, so a failure here
    // points at the gathering or composing and not at the display.
    const report::Facts facts = panels::report_sheet::facts_of(window);
    ASSERT_TRUE(facts.last_failure.has_value());
    const std::string text = report::compose(report::ReportForm{}, facts);
    EXPECT_NE(text.find("- **Last failure:** cannot send .../*.stl to ...: ... did not answer\n"), std::string::npos)
        << text;
    for (std::string_view secret : {"ana", "bracket", "resin-bench", "192.168"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
}

// The window of 500 by 560 gives 404 and 354, which is 96 and 206 less. The small window would
// fall below the lower limits and gets 300 and 160; the large one stops at 520 and 420. The third
// value is 0.45 of the height, but at least 120: for 160 the share would be only 72.
TEST(ReportSheetSize, FollowsTheWindow) {
    using panels::report_sheet::Size;
    using panels::report_sheet::size_for;
    EXPECT_EQ(size_for(380, 300), (Size{300, 160, 120}));
    EXPECT_EQ(size_for(500, 560), (Size{404, 354, 0.45F * 354}));
    EXPECT_EQ(size_for(1000, 1000), (Size{520, 420, 0.45F * 420}));
}

// Each parameter pairs a window width with the content width expected for it; the window height
// stays at 700.
class ReportSheetWidth : public ReportSheet, public ::testing::WithParamInterface<std::pair<float, float>> {
protected:
    // GoogleTest sets the parameter before it builds the fixture, so GetParam can already be used
    // here to size the window.
    ReportSheetWidth() : ReportSheet(GetParam().first, 700) {}
};

TEST_P(ReportSheetWidth, TheSheetIsAsWideAsTheWindowAllows) {
    start();
    // Set directly in the state, so that the layout is tested without depending on a click on the
    // pill, whose width varies here.
    app_->machine.report.open = true;
    step();
    step();
    const ImGuiWindow* sheet = ImGui::FindWindowByName("##report_sheet");
    ASSERT_NE(sheet, nullptr);
    // The window adds 18 points of padding on each side: a content width of 300 makes a sheet 336
    // wide in the 380 window.
    EXPECT_FLOAT_EQ(sheet->Size.x, GetParam().second + 2 * 18);
    // The head spans the content width: its close control ends at the right edge.
    const Node* close = h.find(Role::Button, "Close", 1);
    ASSERT_NE(close, nullptr);
    EXPECT_FLOAT_EQ(close->x + close->width, sheet->Pos.x + 18 + GetParam().second);
    // A bar narrower than 720 (the window less its 8-point margins) shows the pill's
    // glyph only.
    const Node* alpha = h.find(Role::Button, "Alpha");
    ASSERT_NE(alpha, nullptr);
    // Compares two conditions, so it checks both directions. Widths 380 and 500 leave 364 and 484,
    // under 720, and need the 34-point pill; 1000 leaves 984 and must not have it.
    EXPECT_EQ(alpha->width == 34, GetParam().first - 16 < 720);
}

INSTANTIATE_TEST_SUITE_P(Windows, ReportSheetWidth,
                         ::testing::Values(std::pair{380.0F, 300.0F}, std::pair{500.0F, 404.0F},
                                           std::pair{1000.0F, 520.0F}));

}  // namespace
}  // namespace quorvel_app::app
