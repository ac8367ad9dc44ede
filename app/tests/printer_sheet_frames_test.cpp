// Headless frames of the destination picker and the printer sheet over a fake network
// record: the picker's bar, drop-down, Open button and notes; the sheet's controls with
// the two-step stop, the camera rows, the Recent prints states and tiles, and the film
// line.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "headless.hpp"
#include "network_records.hpp"
#include "quorvel_app/network.hpp"
#include "quorvel_app/panels/printer_card.hpp"
#include "quorvel_app/panels/printer_card/controls.hpp"
#include "quorvel_app/panels/printer_card/sheet.hpp"
#include "quorvel_app/ui/fonts.hpp"
#include "quorvel_app/ui/paint.hpp"

namespace {

using printer_link::control::Action;
using printer_link::state::State;
using printer_profiles::printer::Connection;
using quorvel_app::network::Network;
using quorvel_app::network::Reading;
using quorvel_app::network::Target;
using quorvel_app::network::Trouble;
using quorvel_app::network::errands::Errand;
using quorvel_app::network::errands::Extras;
using quorvel_app::panels::printer_card::Chosen;
using quorvel_app::testing::Headless;
using quorvel_app::ui::access::Node;
using quorvel_app::ui::access::Role;
using quorvel_app::ui::paint::to_imgui;
using quorvel_app::ui::theme::Colour;
namespace card = quorvel_app::panels::printer_card;

// Both colours are written out as numbers here, so the colour checks below compare the drawn
// pixels' colour with a fixed value and fail if the panels start using another shade.
constexpr Colour AMBER{232, 176, 67, 255};
constexpr Colour FAINT{138, 142, 148, 255};
// Passed to the sheet as the present time in place of a clock, so ages such as "2 h ago" come out
// the same on each run.
constexpr std::uint64_t NOW = 1'700'000'000;

State idle() {
    State s;
    s.state = "idle";
    return s;
}

// The values reappear in the expected texts: 0.5 is shown as "50%", and "part.ctb" is both the
// job's label and a key under which its picture can be found. A test passes another stage to move
// the job to another phase.
State printing(std::optional<std::string> stage = "printing") {
    State s;
    s.state = "printing";
    s.busy = true;
    s.stage = std::move(stage);
    s.file = "part.ctb";
    s.progress = 0.5F;
    return s;
}

ImRect rect_of(const Node& node) { return ImRect(node.x, node.y, node.x + node.width, node.y + node.height); }

// ---- The destination picker.

// Three saved boards; the profile lists `machines` of them, Shelf's address chosen.
struct Picker {
    Network net;
    // Holds the latest answer across frames; a test that wants to see a fresh one resets it first.
    std::optional<Chosen> answer;
    bool request = false;
    Connection kind = Connection::Sdcp;

    // `machines` may be 0 to 3, since the slice below would run past the end of `all` with more.
    // With one machine no choice is stored; with two or more, Shelf's address is the stored
    // choice.
    explicit Picker(std::size_t machines) {
        net.boards.push_back(network_records::board("Bench", "mb-1", "10.0.0.7"));
        net.boards.push_back(network_records::board("Shelf", "mb-2", "10.0.0.8"));
        net.scanned = true;
        // The same "sdcp:" keys tie a board to its entry in `answered` and `watches`, and they
        // come back in the Open answer.
        net.answered = {"sdcp:mb-1", "sdcp:mb-2"};
        net.watches["sdcp:mb-1"].last = Reading{idle()};
        net.watches["sdcp:mb-2"].last = Reading{printing()};
        // The bound profile's key has to equal the key used in `chosen` below, or the stored
        // choice would belong to a different profile.
        net.bound = "p";
        const std::vector<printer_profiles::printer::NetworkMachine> all = {
            {.name = "Bench", .address = "10.0.0.7", .board = std::nullopt},
            {.name = " Shelf ", .address = "10.0.0.8", .board = std::nullopt},
            {.name = "  ", .address = "10.0.0.9", .board = std::nullopt},
        };
        net.machines.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(machines));
        if (machines > 1) net.chosen["p"] = "10.0.0.8";
    }
    // An empty return leaves `answer` alone, so an answer given in one of the frames of a click is
    // still there when the test looks at it later.
    void draw() {
        if (auto chosen = card::destination(net, kind, request)) answer = std::move(chosen);
    }
};

TEST(DestinationFrames, OneMachineHasNoCaretAndIgnoresClicks) {
    Headless h;
    Picker p(1);
    // The function handed over here is drawn again by the later calls that pass none. It captures
    // by reference, so changes to `p` between frames show up in the next one.
    h.frame([&] { p.draw(); });
    const Node* bar = h.find(Role::ComboBox, "The printer this profile sends to");
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->enabled);
    const ImRect bar_rect = rect_of(*bar);
    ImFont* glyphs = quorvel_app::ui::fonts::get(quorvel_app::ui::fonts::Family::proportional(), 14);
    // This glyph is expected in the bar with three machines and must be missing with one. The
    // rectangle limits the search to the bar.
    EXPECT_FALSE(h.drew_glyph(glyphs, 0xE136, &bar_rect));
    EXPECT_TRUE(h.drew_glyph(glyphs, 0xE3DC, &bar_rect));
    // The label and the headline, in the Ready tone.
    EXPECT_NE(h.find(Role::Label, "Bench"), nullptr);
    ASSERT_NE(h.find(Role::Label, "Ready"), nullptr);
    const ImRect headline = rect_of(*h.find(Role::Label, "Ready"));
    // Without a caret the headline ends 10 short of the bar's right edge; the test with three
    // machines expects 30, which leaves 20 more for the caret.
    EXPECT_NEAR(headline.Max.x, bar_rect.Max.x - 10, 0.5);
    EXPECT_TRUE(h.has_colour(to_imgui(card::tone_colour(card::Tone::Ready)), &bar_rect));

    ASSERT_TRUE(h.click(Role::ComboBox, "The printer this profile sends to"));
    // A true result from click does not mean the control reacted: the bar is disabled and the
    // click still has to succeed. The checks after it show that no list opened and no answer came.
    h.frames(2);
    EXPECT_EQ(h.find(Role::SelectableLabel, "Bench  \u00B7  Ready"), nullptr);
    EXPECT_EQ(p.answer, std::nullopt);

    // The Open button names the resolved board.
    ASSERT_TRUE(h.click(Role::Button, "Open the printer"));
    // The machine's own `board` is empty, so the key in this answer comes from the saved board the
    // picker matched to it.
    EXPECT_EQ(p.answer, (Chosen{Chosen::Open{"sdcp:mb-1"}}));
}

TEST(DestinationFrames, ThreeMachinesDropDownSelectsByAddressAndAnswersTheRowClicked) {
    // The size matters further down: the click at (590, 390) has to fall inside the window but
    // away from the list.
    Headless h(Headless::Options{.width = 600, .height = 400});
    Picker p(3);
    h.frame([&] { p.draw(); });
    const Node* bar = h.find(Role::ComboBox, "The printer this profile sends to");
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->enabled);
    const ImRect bar_rect = rect_of(*bar);
    ImFont* glyphs = quorvel_app::ui::fonts::get(quorvel_app::ui::fonts::Family::proportional(), 14);
    EXPECT_TRUE(h.drew_glyph(glyphs, 0xE136, &bar_rect));
    // The chosen machine's name trimmed, its headline 30 in from the right.
    EXPECT_NE(h.find(Role::Label, "Shelf"), nullptr);
    ASSERT_NE(h.find(Role::Label, "Printing"), nullptr);
    EXPECT_NEAR(h.find(Role::Label, "Printing")->x + h.find(Role::Label, "Printing")->width, bar_rect.Max.x - 30,
                0.5);

    ASSERT_TRUE(h.click(Role::ComboBox, "The printer this profile sends to"));
    h.frames(2);
    // Each row joins the name and the headline with a dot that has two spaces on either side. The
    // find calls need the exact text.
    const Node* bench = h.find(Role::SelectableLabel, "Bench  \u00B7  Ready");
    const Node* shelf = h.find(Role::SelectableLabel, "Shelf  \u00B7  Printing");
    const Node* blank = h.find(Role::SelectableLabel, "10.0.0.9  \u00B7  Not answering");
    ASSERT_NE(bench, nullptr);
    ASSERT_NE(shelf, nullptr);
    ASSERT_NE(blank, nullptr);
    EXPECT_FALSE(bench->selected);
    EXPECT_TRUE(shelf->selected);
    EXPECT_FALSE(blank->selected);
    // Rows keep the order of the profile's machines, and the list starts at or below the bar's
    // lower edge.
    EXPECT_LT(bench->y, shelf->y);
    EXPECT_LT(shelf->y, blank->y);
    EXPECT_GE(bench->y, bar_rect.Max.y);
    // The list is as wide as the bar, its rows across it.
    EXPECT_NEAR(bench->x, bar_rect.Min.x, 12);
    // The 24 allows 12 at each side, the same tolerance as for the left edge.
    EXPECT_GT(bench->width, bar_rect.GetWidth() - 24);
    // Opening the list must not count as a choice.
    EXPECT_EQ(p.answer, std::nullopt);

    ASSERT_TRUE(h.click(Role::SelectableLabel, "10.0.0.9  \u00B7  Not answering"));
    // A row answers with the machine's address, which also works for a machine without a saved
    // board. Nothing here writes the answer back to `net.chosen`, so Shelf stays the stored choice
    // for the rest of the test.
    EXPECT_EQ(p.answer, (Chosen{Chosen::Machine{"10.0.0.9"}}));
    h.frames(2);
    EXPECT_EQ(h.find(Role::SelectableLabel, "Bench  \u00B7  Ready"), nullptr);

    // A second click on the bar closes the list; a third opens it again.
    p.answer.reset();
    ASSERT_TRUE(h.click(Role::ComboBox, "The printer this profile sends to"));
    h.frames(2);
    ASSERT_NE(h.find(Role::SelectableLabel, "Bench  \u00B7  Ready"), nullptr);
    ASSERT_TRUE(h.click(Role::ComboBox, "The printer this profile sends to"));
    // If the press closed the list and the same click then opened it again, the list would still
    // be there after these frames.
    h.frames(2);
    EXPECT_EQ(h.find(Role::SelectableLabel, "Bench  \u00B7  Ready"), nullptr);
    ASSERT_TRUE(h.click(Role::ComboBox, "The printer this profile sends to"));
    h.frames(2);
    ASSERT_NE(h.find(Role::SelectableLabel, "Bench  \u00B7  Ready"), nullptr);

    // A click elsewhere closes the list and answers nothing.
    h.move(590, 390);
    // Press and release go into separate frames, so the interface sees the button held down for
    // one frame, as with a real click.
    h.press();
    h.frame();
    h.release();
    h.frames(2);
    EXPECT_EQ(h.find(Role::SelectableLabel, "Bench  \u00B7  Ready"), nullptr);
    // The answer was reset before the list was opened again, so this covers the clicks on the bar
    // as well as the one outside.
    EXPECT_EQ(p.answer, std::nullopt);
}

TEST(DestinationFrames, NotesShowOnlyOverTheHeadlinePart) {
    Headless h;
    Picker p(1);
    // The board found is an SDCP one, so a profile set to PrusaLink produces the mismatch note;
    // setting the kind back to Sdcp below removes its cause.
    p.kind = Connection::PrusaLink;
    const std::string note =
        "Bench speaks SDCP, but this profile sends over PrusaLink: set its network in the printer's settings.";
    h.frame([&] { p.draw(); });
    // A copy of the node, because its position is still needed after further frames have been
    // drawn.
    const Node bar = *h.find(Role::ComboBox, "The printer this profile sends to");
    const float middle = bar.y + bar.height / 2;

    // Over the label: the plain hover text, no notes.
    h.move(bar.x + 40, middle);
    // Time passes with the pointer at rest, so a hover text that waits before showing has had its
    // chance. Without this the check for a missing note would prove little.
    h.advance(0.6);
    EXPECT_EQ(h.find(Role::Label, note), nullptr);

    // Over the headline: the notes panel lists them.
    h.move(bar.x + bar.width - 14, middle);
    // With one machine the headline ends 10 in from the right edge, so a point 14 in lies 4 inside
    // its text.
    h.advance(0.6);
    const Node* shown = h.find(Role::Label, note);
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(h.has_colour(to_imgui(AMBER)));

    // Without notes nothing of the kind shows there.
    p.kind = Connection::Sdcp;
    // The pointer has not moved; the changed kind alone has to make the note go away.
    h.advance(0.6);
    EXPECT_EQ(h.find(Role::Label, note), nullptr);
}

TEST(DestinationFrames, StickAndNoMachineStates) {
    Headless h;
    Picker p(1);
    // The kind is decided before the machines: one is listed, yet the sentence replaces the bar.
    p.kind = Connection::None;
    h.frame([&] { p.draw(); });
    EXPECT_NE(h.find(Role::Label, "This printer's profile takes files on a stick; choose its network in its "
                                  "settings to send from here."),
              nullptr);
    EXPECT_EQ(h.find(Role::ComboBox, "The printer this profile sends to"), nullptr);

    p.kind = Connection::Sdcp;
    p.net.machines.clear();
    // With the network kind back but no machines left, the picker offers a way to the settings
    // instead of an empty bar.
    h.frame();
    EXPECT_NE(h.find(Role::Label, "No printer of this model is listed to send to yet."), nullptr);
    EXPECT_FALSE(p.request);
    ASSERT_TRUE(h.click(Role::Button, "Choose them in its network settings"));
    // The wish to open the settings travels through `request`, apart from the answer, which stays
    // empty.
    EXPECT_TRUE(p.request);
    EXPECT_EQ(p.answer, std::nullopt);
}

// ---- The printer sheet.

// One saved board "Bench" with a state reading and extras whose history is read (so no
// history errand is asked by itself unless a test removes them).
struct Sheet {
    Network net;
    // Errands in the order they were asked, over all frames since the last clear. Nothing here
    // carries them out; the tests play the network's part by changing `extras()` themselves.
    std::vector<Errand> asked;
    bool close = false;

    explicit Sheet(State state) {
        auto board = network_records::board("Bench", "mb-1", "10.0.0.7");
        board.model = "Mars 4";
        board.firmware = "V1.2";
        net.boards.push_back(board);
        net.watches["sdcp:mb-1"].last = Reading{std::move(state)};
        Extras& e = net.extras["sdcp:mb-1"];
        // An empty list means the history was read and holds nothing, while an empty optional
        // means there is none to show. Together with `history_asked` this keeps the sheet from
        // asking for it.
        e.history = std::vector<net_sdcp::task::Task>{};
        e.history_asked = true;
    }
    // The lookup creates a missing entry, so calling this after `net.extras.clear()` would bring a
    // default one back.
    Extras& extras() { return net.extras["sdcp:mb-1"]; }
    // The last reading has to hold a State. With a Trouble in it, std::get throws
    // std::bad_variant_access.
    State& state() { return std::get<State>(*net.watches["sdcp:mb-1"].last); }
    void draw() {
        // A new, empty optional for each frame: the sheet can hand over at most one errand per
        // draw, and an old one is not counted twice.
        std::optional<Errand> errand;
        card::sheet::body(net, Target{&net.boards[0]}, NOW, close, errand);
        if (errand) asked.push_back(*errand);
    }
};

// Built directly in the caller's variable, as C++17 guarantees for a returned temporary, so
// Headless needs no copy or move here.
Headless tall() { return Headless(Headless::Options{.width = 900, .height = 900}); }

TEST(PrinterSheetFrames, HeadSubtitleAndJob) {
    Headless h = tall();
    State s = printing();
    s.layer = 10;
    s.layer_count = 200;
    // The two temperatures check rounding to the nearest degree in both directions: 31.6 becomes
    // 32, where cutting off would give 31, and 24.2 becomes 24.
    s.uv_led_c = 31.6F;
    s.chamber_c = 24.2F;
    Sheet sheet(s);
    h.frame([&] { sheet.draw(); });
    EXPECT_NE(h.find(Role::Label, "Bench"), nullptr);
    EXPECT_NE(h.find(Role::Label, "Mars 4 \u00B7 10.0.0.7 \u00B7 firmware V1.2"), nullptr);
    EXPECT_NE(h.find(Role::Label, "part.ctb"), nullptr);
    EXPECT_NE(h.find(Role::Label, "50%"), nullptr);
    EXPECT_NE(h.find(Role::Label, "Layer 10 of 200"), nullptr);
    EXPECT_NE(h.find(Role::Label, "Light source 32 \u00B0C \u00B7 Hood 24 \u00B0C"), nullptr);
    // The headline in the working tone.
    ASSERT_NE(h.find(Role::Label, "Printing"), nullptr);
    const ImRect headline = rect_of(*h.find(Role::Label, "Printing"));
    EXPECT_TRUE(h.has_colour(to_imgui(card::tone_colour(card::Tone::Working)), &headline));
    // The placeholder picture with the printer glyph at 36.
    ImFont* big = quorvel_app::ui::fonts::get(quorvel_app::ui::fonts::Family::proportional(), 36);
    EXPECT_TRUE(h.drew_glyph(big, 0xE3DC));
    EXPECT_FALSE(sheet.close);
    ASSERT_TRUE(h.click(Role::Button, "Close"));
    EXPECT_TRUE(sheet.close);
    // Closing goes through the flag and asks nothing of the printer.
    EXPECT_TRUE(sheet.asked.empty());
}

TEST(PrinterSheetFrames, TwoStepStop) {
    Headless h = tall();
    Sheet sheet(printing());
    h.frame([&] { sheet.draw(); });
    ASSERT_NE(h.find(Role::Button, "Pause"), nullptr);
    ASSERT_NE(h.find(Role::Button, "Stop"), nullptr);
    EXPECT_EQ(h.find(Role::Button, "Resume"), nullptr);
    EXPECT_EQ(h.find(Role::Label, "Stop the print? It cannot be resumed."), nullptr);

    // "Stop" only arms.
    ASSERT_TRUE(h.click(Role::Button, "Stop"));
    // The click has set the mark; this further frame draws the sheet with the question and the
    // changed buttons.
    h.frame();
    const Node* question = h.find(Role::Label, "Stop the print? It cannot be resumed.");
    ASSERT_NE(question, nullptr);
    const ImRect line = rect_of(*question);
    EXPECT_TRUE(h.has_colour(to_imgui(AMBER), &line));
    EXPECT_NE(h.find(Role::Button, "Stop the print"), nullptr);
    EXPECT_EQ(h.find(Role::Button, "Pause"), nullptr);
    EXPECT_TRUE(sheet.asked.empty());

    // "Keep printing" disarms and sends nothing.
    ASSERT_TRUE(h.click(Role::Button, "Keep printing"));
    h.frame();
    EXPECT_NE(h.find(Role::Button, "Pause"), nullptr);
    EXPECT_EQ(h.find(Role::Label, "Stop the print? It cannot be resumed."), nullptr);
    EXPECT_TRUE(sheet.asked.empty());

    // The mark outlives an errand in flight, which shows its text and no buttons.
    ASSERT_TRUE(h.click(Role::Button, "Stop"));
    // Sets the errand in flight by hand while the stop is still armed.
    sheet.extras().busy = "Pausing";
    h.frame();
    EXPECT_NE(h.find(Role::Label, "Pausing"), nullptr);
    EXPECT_EQ(h.find(Role::Button, "Stop the print"), nullptr);
    EXPECT_EQ(h.find(Role::Button, "Pause"), nullptr);
    EXPECT_EQ(h.find(Role::Button, "Stop"), nullptr);
    sheet.extras().busy.reset();
    // "Stop" is not pressed again after this, so finding "Stop the print" next proves that the
    // armed mark survived the errand.
    h.frame();

    // "Stop the print" asks for one stop and disarms.
    ASSERT_TRUE(h.click(Role::Button, "Stop the print"));
    h.frames(2);
    // Comparing the whole list after two more frames also shows that the stop is asked once and
    // not repeated in later frames.
    EXPECT_EQ(sheet.asked, std::vector<Errand>{Errand::control(Action::Stop)});
    EXPECT_NE(h.find(Role::Button, "Pause"), nullptr);
    EXPECT_EQ(h.find(Role::Label, "Stop the print? It cannot be resumed."), nullptr);
}

TEST(PrinterSheetFrames, PauseOrResumeByPhase) {
    struct Case {
        const char* what;
        State state;
        const char* button;
        Action action;
    };
    // The stage still says "printing" while the status says "paused"; the status has to win, so
    // Resume is offered.
    State paused_status = printing("printing");
    paused_status.state = "paused";
    const std::vector<Case> cases = {
        {"printing", printing("printing"), "Pause", Action::Pause},
        {"pausing", printing("pausing"), "Resume", Action::Resume},
        {"paused", printing("paused"), "Resume", Action::Resume},
        {"paused status", paused_status, "Resume", Action::Resume},
    };
    // Each case gets its own Headless and Sheet, so no mark or errand carries over. A job that is
    // still pausing already offers Resume.
    for (const Case& c : cases) {
        Headless h = tall();
        Sheet sheet(c.state);
        h.frame([&] { sheet.draw(); });
        ASSERT_TRUE(h.click(Role::Button, c.button)) << c.what;
        // The errand is there without another frame, because click draws the frames it needs
        // itself.
        EXPECT_EQ(sheet.asked, std::vector<Errand>{Errand::control(c.action)}) << c.what;
    }
    // An idle printer has no controls.
    Headless h = tall();
    Sheet sheet(idle());
    h.frame([&] { sheet.draw(); });
    EXPECT_EQ(h.find(Role::Button, "Pause"), nullptr);
    EXPECT_EQ(h.find(Role::Button, "Stop"), nullptr);
}

TEST(PrinterSheetFrames, CameraRows) {
    Headless h = tall();
    State s = printing();
    s.camera = true;
    Sheet sheet(s);
    h.frame([&] { sheet.draw(); });
    ASSERT_TRUE(h.click(Role::Button, "Camera stream"));
    EXPECT_EQ(sheet.asked, std::vector<Errand>{Errand::camera(true)});
    sheet.asked.clear();

    const std::string address = "rtsp://10.0.0.7:554/live";
    // Stands for the reply to the errand above: once an address is stored, the rows for a running
    // stream take the place of the "Camera stream" button.
    sheet.extras().camera = address;
    h.frame();
    EXPECT_NE(h.find(Role::Label, address), nullptr);
    EXPECT_NE(h.find(Role::Label, "The stream is RTSP: open the address in a player that takes it."), nullptr);
    ASSERT_TRUE(h.click(Role::Button, "Copy"));
    // Copying goes to the clipboard of the ImGui context and asks no errand.
    EXPECT_STREQ(ImGui::GetClipboardText(), address.c_str());
    EXPECT_TRUE(sheet.asked.empty());
    ASSERT_NE(h.find(Role::Button, "Turn the camera off"), nullptr);
    EXPECT_TRUE(h.find(Role::Button, "Turn the camera off")->enabled);

    // While an errand is in flight the camera cannot be turned off.
    sheet.extras().busy = "Pausing";
    h.frame();
    ASSERT_NE(h.find(Role::Button, "Turn the camera off"), nullptr);
    // Unlike Pause and Stop, which vanish during an errand, this button stays in place and is
    // disabled.
    EXPECT_FALSE(h.find(Role::Button, "Turn the camera off")->enabled);
    ASSERT_TRUE(h.click(Role::Button, "Turn the camera off"));
    EXPECT_TRUE(sheet.asked.empty());
    sheet.extras().busy.reset();
    h.frame();
    ASSERT_TRUE(h.click(Role::Button, "Turn the camera off"));
    EXPECT_EQ(sheet.asked, std::vector<Errand>{Errand::camera(false)});

    // Without a camera, no rows.
    sheet.state().camera = false;
    // The stored address is still in the extras; the state's `camera` flag alone hides the rows.
    h.frame();
    EXPECT_EQ(h.find(Role::Button, "Copy"), nullptr);
    EXPECT_EQ(h.find(Role::Button, "Camera stream"), nullptr);
}

TEST(PrinterSheetFrames, TheFirstErrandInDrawingOrderWins) {
    Headless h = tall();
    State s = printing();
    s.camera = true;
    Sheet sheet(s);
    sheet.net.extras.clear();
    // Without extras the history asks by itself, every frame.
    h.frame([&] { sheet.draw(); });
    // One frame, one errand. Nothing in the test sets `history_asked` in reply, so the next frames
    // would ask again.
    EXPECT_EQ(sheet.asked, std::vector<Errand>{Errand::history()});
    sheet.asked.clear();
    // The camera button is drawn before the history: its errand wins that frame.
    ASSERT_TRUE(h.click(Role::Button, "Camera stream"));
    // The click takes two frames. In the first the button is pressed but has not fired, so the
    // history asks as before; in the second it fires, and the camera errand takes the single place
    // that the history would have had.
    ASSERT_EQ(sheet.asked.size(), 2U);
    EXPECT_EQ(sheet.asked[0], Errand::history());
    EXPECT_EQ(sheet.asked[1], Errand::camera(true));
}

TEST(PrinterSheetFrames, HistoryStates) {
    Headless h = tall();
    Sheet sheet(idle());
    Extras& e = sheet.extras();
    // No history and not yet asked: the state in which the sheet asks by itself.
    e.history.reset();
    e.history_asked = false;
    h.frame([&] { sheet.draw(); });
    EXPECT_NE(h.find(Role::Label, "Recent prints"), nullptr);
    EXPECT_EQ(sheet.asked, std::vector<Errand>{Errand::history()});
    sheet.asked.clear();

    // Asked and being read: a spinner that keeps the frames coming.
    e.history_asked = true;
    e.history_loading = true;
    const auto& frame = h.frame();
    // Zero means the next frame is wanted at once, which keeps the spinner turning without any
    // input.
    EXPECT_EQ(frame.repaint_in(), std::optional<double>(0.0));
    EXPECT_EQ(h.find(Role::Button, "Read again"), nullptr);
    EXPECT_TRUE(sheet.asked.empty());

    // Read, and nothing came: the hint and "Read again".
    e.history_loading = false;
    // Asked, no longer loading and still without a list: the read brought nothing, so the sheet
    // offers a retry instead of asking by itself again.
    h.frame();
    ASSERT_NE(h.find(Role::Button, "Read again"), nullptr);
    // Now the list is there but empty, which gives a text of its own and keeps the retry button.
    e.history = std::vector<net_sdcp::task::Task>{};
    h.frame();
    EXPECT_NE(h.find(Role::Label, "It remembers no prints."), nullptr);
    ASSERT_TRUE(h.click(Role::Button, "Read again"));
    EXPECT_EQ(sheet.asked, std::vector<Errand>{Errand::history()});

    // Tiles: the name after its folder, the status line faint, a failed print amber.
    net_sdcp::task::Task stopped;
    stopped.task_id = "t-1";
    stopped.task_name = "jobs/part.ctb";
    stopped.task_status = 3;
    stopped.begin_time = NOW - 9000;
    // 7200 seconds before NOW are the 2 hours in the status line. The layers in it come from
    // `already_print_layer` and the total in the slice information, 120 of 400.
    stopped.end_time = NOW - 7200;
    stopped.already_print_layer = 120;
    stopped.slice_information = net_sdcp::task::SliceInformation{.total_layer_numbers = 400};
    // A copy, so the two tasks differ in id, name and status alone: status 3 reads "Stopped" and
    // status 2 "Failed". The second name has no folder to cut off.
    net_sdcp::task::Task failed = stopped;
    failed.task_id = "t-2";
    failed.task_name = "boat.goo";
    failed.task_status = 2;
    e.history = std::vector<net_sdcp::task::Task>{stopped, failed};
    // Pictures are found by task id, and just the failed task has one. The handle 77 is the mark
    // looked for in the draw commands below.
    e.pictures["t-2"] = quorvel_app::network::Texture{.handle = 77, .width = 40, .height = 30};
    // Reading again while a list is already there keeps the tiles and takes away "Read again".
    e.history_loading = true;
    h.frame();
    ASSERT_NE(h.find(Role::Label, "part.ctb"), nullptr);
    EXPECT_EQ(h.find(Role::Label, "jobs/part.ctb"), nullptr);
    EXPECT_EQ(h.find(Role::Button, "Read again"), nullptr);
    const Node* stopped_line = h.find(Role::Label, "Stopped at layer 120 of 400, 2 h ago");
    const Node* failed_line = h.find(Role::Label, "Failed at layer 120 of 400, 2 h ago");
    ASSERT_NE(stopped_line, nullptr);
    ASSERT_NE(failed_line, nullptr);
    const ImRect a = rect_of(*stopped_line);
    const ImRect b = rect_of(*failed_line);
    EXPECT_TRUE(h.has_colour(to_imgui(FAINT), &a));
    EXPECT_FALSE(h.has_colour(to_imgui(AMBER), &a));
    EXPECT_TRUE(h.has_colour(to_imgui(AMBER), &b));
    // Side by side, 10 apart, 147.5 wide each in a 620-wide area without a scroll bar.
    EXPECT_LT(a.Min.x, b.Min.x);
    // Equal tops put both tiles in one row. The widths above fit four to a row: 620 less three
    // gaps of 10 leaves 590, or 147.5 each.
    EXPECT_FLOAT_EQ(a.Min.y, b.Min.y);
    // The failed print shows its picture.
    bool textured = false;
    // ImGui passes a texture id through to its draw commands unchanged, so a command carrying the
    // handle shows that the picture was drawn. The integer is first widened to pointer size for
    // the cast.
    for (const ImDrawList* list : h.draw_lists()) {
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            textured |= cmd.TextureId == reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(77));
        }
    }
    EXPECT_TRUE(textured);
}

TEST(PrinterSheetFrames, NoRecentPrintsWithoutABoardState) {
    {
        Headless h = tall();
        Sheet sheet(idle());
        // The reading is now a Trouble, so `sheet.state()` must not be called in this block.
        sheet.net.watches["sdcp:mb-1"].last = Reading{Trouble{"connection refused", true}};
        sheet.net.extras.clear();
        h.frame([&] { sheet.draw(); });
        EXPECT_EQ(h.find(Role::Label, "Recent prints"), nullptr);
        EXPECT_NE(h.find(Role::Label, "Not answering"), nullptr);
        ASSERT_NE(h.find(Role::Label, "connection refused"), nullptr);
        const ImRect failure = rect_of(*h.find(Role::Label, "connection refused"));
        EXPECT_TRUE(h.has_colour(to_imgui(AMBER), &failure));
        EXPECT_EQ(h.find(Role::Button, "Pause"), nullptr);
        // The extras were cleared, so a drawn history section would have asked for its list. No
        // errand means the section was not run at all.
        EXPECT_TRUE(sheet.asked.empty());
    }
    {
        Headless h = tall();
        // Sheet is tied to a saved board, so the Prusa record gets its own network and draw
        // function here. Its watch key is "prusa:" followed by the address.
        Network net;
        net.prusas.push_back(network_records::prusa("10.0.0.2"));
        net.watches["prusa:10.0.0.2"].last = Reading{printing()};
        std::vector<Errand> asked;
        bool close = false;
        h.frame([&] {
            std::optional<Errand> errand;
            card::sheet::body(net, Target{&net.prusas[0]}, NOW, close, errand);
            if (errand) asked.push_back(*errand);
        });
        EXPECT_NE(h.find(Role::Label, "not reached yet"), nullptr);
        EXPECT_NE(h.find(Role::Button, "Pause"), nullptr);
        // The printer has a State and gets its Pause button, yet no history section: a State alone
        // is not enough for Recent prints.
        EXPECT_EQ(h.find(Role::Label, "Recent prints"), nullptr);
        EXPECT_TRUE(asked.empty());
    }
}

TEST(PrinterSheetFrames, FilmWearAndTheLastErrandsFailure) {
    struct Case {
        std::uint32_t lifts;
        const char* text;
        Colour colour;
    };
    // The two cases sit on either side of the limit: 90 000 of 100 000 lifts is exactly 90 % and
    // amber, one lift fewer is still faint. The thousands are split by a narrow no-break space,
    // U+202F, which the search text has to match.
    const std::vector<Case> cases = {
        {90000, "Release film 90\u202F000 of 100\u202F000 lifts", AMBER},
        {89999, "Release film 89\u202F999 of 100\u202F000 lifts", FAINT},
    };
    for (const Case& c : cases) {
        Headless h = tall();
        State s = idle();
        s.film_lifts = c.lifts;
        s.film_lifts_max = 100000;
        Sheet sheet(s);
        // The failure of the last errand is shown although the printer itself answers and is idle.
        sheet.extras().trouble = Trouble{"the board refused the command", false};
        h.frame([&] { sheet.draw(); });
        const Node* film = h.find(Role::Label, c.text);
        ASSERT_NE(film, nullptr) << c.text;
        const ImRect r = rect_of(*film);
        // The whole list of colours is compared, so the line must be drawn in one colour with
        // nothing else inside its rectangle.
        EXPECT_EQ(h.colours_in(r), std::vector<ImU32>{to_imgui(c.colour)}) << c.text;
        ASSERT_NE(h.find(Role::Label, "the board refused the command"), nullptr);
    }
}

TEST(PrinterSheetFrames, CurrentPictureByTaskIdThenFileName) {
    struct Case {
        const char* what;
        const char* key;
        bool shown;
    };
    // "task-7" is the state's `job_id` and "part.ctb" the file set by `printing()`. "other"
    // matches neither, so a picture under an unrelated key must not be shown.
    const std::vector<Case> cases = {
        {"task id", "task-7", true},
        {"file name", "part.ctb", true},
        {"another key", "other", false},
    };
    for (const Case& c : cases) {
        Headless h = tall();
        State s = printing();
        s.job_id = "task-7";
        Sheet sheet(s);
        sheet.extras().pictures[c.key] = quorvel_app::network::Texture{.handle = 42, .width = 320, .height = 240};
        h.frame([&] { sheet.draw(); });
        bool textured = false;
        for (const ImDrawList* list : h.draw_lists()) {
            for (const ImDrawCmd& cmd : list->CmdBuffer) {
                textured |= cmd.TextureId == reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(42));
            }
        }
        EXPECT_EQ(textured, c.shown) << c.what;
        ImFont* big = quorvel_app::ui::fonts::get(quorvel_app::ui::fonts::Family::proportional(), 36);
        // Picture and placeholder exclude each other: the large printer glyph is expected exactly
        // when no picture was found.
        EXPECT_EQ(h.drew_glyph(big, 0xE3DC), !c.shown) << c.what;
    }
}

}  // namespace
