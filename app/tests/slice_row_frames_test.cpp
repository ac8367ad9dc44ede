// The Slice row in headless frames: the button's width beside the more button, its
// looks and hover texts, the drop-down's entries with their enabled states and hover
// texts, the reach dot and "Scan again", and the requests the clicks answer.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app_state.hpp"
#include "headless.hpp"
#include "model_files.hpp"
#include "palette.hpp"
#include "quorvel_app/panels/slice.hpp"
#include "quorvel_app/ui/paint.hpp"

namespace {

namespace slice = quorvel_app::panels::slice;
using quorvel_app::network::Reach;
using quorvel_app::testing::AppState;
using quorvel_app::testing::Headless;
using quorvel_app::ui::access::Node;
using quorvel_app::ui::access::Role;
using namespace quorvel_app::testing::palette;

// The palette holds theme colours while has_colour and bounds_of are asked for packed ones, so
// each expected colour passes through here first.
ImU32 u32(quorvel_app::ui::theme::Colour c) { return quorvel_app::ui::paint::to_imgui(c); }

ImRect rect_of(const Node& n) { return ImRect(n.x, n.y, n.x + n.width, n.y + n.height); }

// Serves both as the reason handed to the row and as the hover text expected back. A literal lives
// for the whole program, so the views made of it stay valid through all frames.
constexpr std::string_view NO_PRINTER = "Pick a machine to know the panel to slice for.";

// The row drawn every frame over the application state, with the requests it answered
// and the texts the toolkit rendered (tooltips are drawn as the toolkit's text).
struct Row {
    Headless h;
    AppState app;
    // A view, not a copy: the text behind it has to outlive the frames drawn with it.
    std::optional<std::string_view> reason;
    bool busy = false;
    std::optional<slice::Bound> bound;
    // Grows over all frames and is not cleared between them, so comparing it with a one-element
    // vector also proves that a click was answered once and not again in a later frame.
    std::vector<slice::Request> requests;
    // Read inside the frame and before the row is drawn, because the toolkit answers for the
    // window then open and from the current cursor position.
    float available = 0;
    std::string rendered;

    // The callback captures this, and later clicks and h.frames calls draw through it again
    // without a new call of frame(). A Row therefore has to stay at its address once it has drawn,
    // and changes to its fields show in the next frame.
    void frame() {
        h.frame([this] {
            auto w = app.window();
            available = ImGui::GetContentRegionAvail().x;
            if (const auto r = slice::ui(w, reason, busy, bound)) requests.push_back(*r);
        });
    }
    // Null when no such button was drawn, which is how the tests prove that an entry is absent.
    // The tests look a button up again after a click instead of keeping the earlier pointer.
    const Node* button(std::string_view label) const { return h.find(Role::Button, label); }
    // Opens the drop-down and lets it settle at its place.
    void open_menu() {
        // The more button is found by its hover text, which is its name in the tree. A failed
        // assertion here leaves this helper and not the calling test, whose own lookups then fail.
        ASSERT_TRUE(h.click(Role::Button, slice::MORE_HOVER));
        h.frames(2);
    }
    // Whether resting the pointer on the button `label` shows a tooltip of `text`: the
    // tooltip is open and as wide as that text laid out at the tooltip's wrap width
    // (the sentences compared here differ in width by far more than the tolerance).
    bool shows(std::string_view label, std::string_view text) {
        // An EXPECT, since the ASSERT macros return without a value and so cannot be used in a
        // function returning bool.
        EXPECT_TRUE(h.hover(Role::Button, label)) << label;
        h.advance(0.5);
        // This is the name the toolkit gives its first tooltip window. The window object outlives
        // the tooltip, so finding it is not enough: Active tells whether it is being shown now.
        const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
        if (tip == nullptr || !tip->Active) return false;
        // Measured from begin to end because a string_view need not end in a null byte. The 320 is
        // the wrap width, so a long sentence is compared by its widest wrapped line.
        const float width = ImGui::CalcTextSize(text.data(), text.data() + text.size(), false, 320).x;
        EXPECT_NEAR(tip->ContentSize.x, width, 1.5) << text;
        return std::abs(tip->ContentSize.x - width) <= 1.5F;
    }
};

TEST(SliceRowFrames, TheMoreButtonShowsWithTwoPlatesOrABoundPrinter) {
    Row row;
    row.frame();
    const Node* alone = row.button("Slice to .goo");
    ASSERT_NE(alone, nullptr);
    // With one plate and no printer bound the drop-down would have no entry to offer, so the
    // button is left out and the slice button takes the whole width.
    EXPECT_EQ(row.button(slice::MORE_HOVER), nullptr);
    EXPECT_FLOAT_EQ(alone->width, row.available);
    EXPECT_FLOAT_EQ(alone->height, 40);

    // Either condition is enough by itself, so each is tried on a fresh row without the other.
    for (const bool bound : {false, true}) {
        SCOPED_TRACE(bound ? "a bound printer" : "two plates");
        Row r;
        if (bound) {
            r.bound = slice::Bound{.label = "Bench", .trouble = std::nullopt, .reach = Reach::Answering};
        } else {
            // The document starts with one plate, so this makes two.
            r.app.doc.scene.plates.emplace_back("Plate 2");
        }
        r.frame();
        const Node* slice_button = r.button("Slice to .goo");
        const Node* more = r.button(slice::MORE_HOVER);
        ASSERT_NE(slice_button, nullptr);
        ASSERT_NE(more, nullptr);
        // The 42 is the more button's 40 plus a gap of 2. With 300 available the slice button is
        // 258 wide, and the more button covers 260 to 300.
        EXPECT_FLOAT_EQ(slice_button->width, r.available - 42);
        EXPECT_FLOAT_EQ(more->x, slice_button->x + slice_button->width + 2);
        EXPECT_FLOAT_EQ(more->y, slice_button->y);
        EXPECT_FLOAT_EQ(more->width, 40);
        EXPECT_FLOAT_EQ(more->height, 40);
        const ImRect more_area = rect_of(*more);
        EXPECT_TRUE(r.h.has_colour(u32(BORDER_STRONG), &more_area));
    }
}

TEST(SliceRowFrames, TheSliceButtonsLooksAndHoverTexts) {
    struct Case {
        const char* name;
        std::optional<std::string_view> reason;
        bool busy;
        bool enabled;
        std::string_view hover;
    };
    const Case cases[] = {
        {"ready", std::nullopt, false, true, slice::SLICE_HOVER},
        {"busy: the default sentence", std::nullopt, true, false, slice::SLICE_HOVER},
        {"a reason", NO_PRINTER, false, false, NO_PRINTER},
        {"a reason while busy", NO_PRINTER, true, false, NO_PRINTER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Row row;
        row.reason = c.reason;
        row.busy = c.busy;
        row.frame();
        const Node* b = row.button("Slice to .goo");
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->enabled, c.enabled);
        // Copied out now because the hover and the click below draw further frames, and the
        // colours are looked up in the same place after them.
        const ImRect area = rect_of(*b);
        EXPECT_EQ(row.h.has_colour(u32(ACCENT), &area), c.enabled);
        EXPECT_EQ(row.h.has_colour(u32(RAISED), &area), !c.enabled);
        // The tooltip has to appear on the disabled button too, as that is where the user learns
        // the reason.
        EXPECT_TRUE(row.shows("Slice to .goo", c.hover));
        if (c.enabled) {
            EXPECT_TRUE(row.h.has_colour(u32(ACCENT_LIGHT), &area));  // hovered
        }

        // The click lands on a disabled button as well; what differs is that no request comes of
        // it.
        ASSERT_TRUE(row.h.click(Role::Button, "Slice to .goo"));
        if (c.enabled) {
            EXPECT_EQ(row.requests, (std::vector<slice::Request>{{.plates = slice::Plates::This, .send = false}}));
        } else {
            EXPECT_TRUE(row.requests.empty());
        }
    }
}

TEST(SliceRowFrames, SliceAllCountsEveryPlateAndFollowsTheReason) {
    for (const bool ready : {false, true}) {
        SCOPED_TRACE(ready ? "ready" : "no printer");
        Row row;
        // Two of the three plates hold nothing; they count all the same.
        row.app.doc.scene.plates = {"Plate 1", "Plate 2", "Plate 3"};
        // The reason disables the entry but does not hide it, so the lookup below succeeds in both
        // rounds.
        if (!ready) row.reason = NO_PRINTER;
        row.frame();
        EXPECT_EQ(row.button("Slice all 3 plates"), nullptr);  // closed at first
        row.open_menu();
        const Node* all = row.button("Slice all 3 plates");
        ASSERT_NE(all, nullptr);
        EXPECT_EQ(all->enabled, ready);
        // No printer is bound here, so the two entries that belong to one are absent even though
        // the menu is open.
        EXPECT_EQ(row.button("Slice and send to Bench"), nullptr);
        EXPECT_EQ(row.button("Scan again"), nullptr);

        ASSERT_TRUE(row.h.click(Role::Button, "Slice all 3 plates"));
        // Gives the menu time to close before the tree is searched for its entry again.
        row.h.frames(2);
        if (ready) {
            EXPECT_EQ(row.requests, (std::vector<slice::Request>{{.plates = slice::Plates::Every, .send = false}}));
            EXPECT_EQ(row.button("Slice all 3 plates"), nullptr);  // a choice closes the menu
        } else {
            EXPECT_TRUE(row.requests.empty());
        }
    }
}

TEST(SliceRowFrames, TheMoreButtonOpensAndClosesTheMenu) {
    Row row;
    row.app.doc.scene.plates.emplace_back("Plate 2");
    row.frame();
    row.open_menu();
    EXPECT_NE(row.button("Slice all 2 plates"), nullptr);
    // The menu is open when the button is pressed. If the press closed it and the same click
    // opened it again, the entry would still be found below.
    ASSERT_TRUE(row.h.click(Role::Button, slice::MORE_HOVER));
    row.h.frames(2);
    EXPECT_EQ(row.button("Slice all 2 plates"), nullptr);
    row.open_menu();
    EXPECT_NE(row.button("Slice all 2 plates"), nullptr);
    // Opening and closing are not choices, so three clicks on the more button leave no request.
    EXPECT_TRUE(row.requests.empty());
}

TEST(SliceRowFrames, TheSendEntryAndItsHoverTexts) {
    struct Case {
        const char* name;
        std::optional<std::string> trouble;
        std::optional<std::string_view> reason;
        bool busy;
        bool enabled;
        std::string hover;
    };
    // The order of precedence for the hover text: the row's reason first, then the printer's
    // trouble, then the plain label. Being busy disables the entry without changing its text.
    const Case cases[] = {
        {"ready", std::nullopt, std::nullopt, false, true, "Slice and send to Bench"},
        {"printing", "Bench is printing part.goo", std::nullopt, false, false, "Bench is printing part.goo"},
        {"a reason wins over the trouble", "Bench is printing part.goo", NO_PRINTER, false, false,
         std::string(NO_PRINTER)},
        {"busy", std::nullopt, std::nullopt, true, false, "Slice and send to Bench"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Row row;
        row.bound = slice::Bound{.label = "Bench", .trouble = c.trouble, .reach = Reach::Answering};
        row.reason = c.reason;
        row.busy = c.busy;
        row.frame();
        row.open_menu();
        // One plate: no "Slice all".
        EXPECT_EQ(row.button("Slice all 1 plates"), nullptr);
        // Named without its glyph.
        const Node* send = row.button("Slice and send to Bench");
        ASSERT_NE(send, nullptr);
        EXPECT_EQ(send->enabled, c.enabled);
        // Checked before the click, since choosing an enabled entry closes the menu and would
        // leave nothing to hover.
        EXPECT_TRUE(row.shows("Slice and send to Bench", c.hover));

        ASSERT_TRUE(row.h.click(Role::Button, "Slice and send to Bench"));
        if (c.enabled) {
            EXPECT_EQ(row.requests, (std::vector<slice::Request>{{.plates = slice::Plates::This, .send = true}}));
        } else {
            EXPECT_TRUE(row.requests.empty());
        }
    }
}

TEST(SliceRowFrames, TheReachDotAndScanAgain) {
    struct Case {
        Reach reach;
        quorvel_app::ui::theme::Colour colour;
        const char* hover;
    };
    const Case cases[] = {
        {Reach::Answering, {79, 207, 138, 255}, "Bench answered the last scan"},
        {Reach::NotAnswering, {239, 91, 75, 255}, "Bench did not answer the last scan"},
        {Reach::NotAsked, {138, 142, 148, 255}, "Bench has not been asked yet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hover);
        Row row;
        row.bound = slice::Bound{.label = "Bench", .trouble = std::nullopt, .reach = c.reach};
        row.frame();
        row.open_menu();
        const Node* again = row.button("Scan again");
        ASSERT_NE(again, nullptr);
        // The 14-point cell left of the button, centred on its row.
        const float middle = again->y + again->height / 2;
        // For a button at x 100, y 200 and height 24 the middle is 212, and the cell runs from 84
        // to 98 across and from 205 to 219 down. The 2 is the gap between the cell and the button.
        const ImRect cell(again->x - 2 - 14, middle - 7, again->x - 2, middle + 7);
        const auto dot = row.h.bounds_of(u32(c.colour), &cell);
        ASSERT_TRUE(dot);
        // The solid part of the anti-aliased dot: radius 4 less half a point of fringe.
        EXPECT_NEAR(dot->GetWidth(), 7, 0.5);
        EXPECT_NEAR(dot->GetCenter().x, cell.GetCenter().x, 0.5);
        EXPECT_NEAR(dot->GetCenter().y, cell.GetCenter().y, 0.5);
        // The dot's meaning in words is carried by the button beside it.
        EXPECT_TRUE(row.shows("Scan again", c.hover));
    }
}

TEST(SliceRowFrames, ScanAgainStartsOneScanOnceTheMenuIsDrawn) {
    Row row;
    row.bound = slice::Bound{.label = "Bench", .trouble = std::nullopt, .reach = Reach::NotAsked};
    row.frame();
    row.open_menu();
    auto& net = row.app.machine.network;
    EXPECT_EQ(net.scans_started, 0U);
    ASSERT_TRUE(row.h.click(Role::Button, "Scan again"));
    EXPECT_EQ(net.scans_started, 1U);
    EXPECT_TRUE(net.scan);
    // The menu was drawn whole in that frame, and stays open to show what comes back.
    EXPECT_NE(row.button("Slice and send to Bench"), nullptr);
    // Further frames without a click would raise the count if the scan were started from a state
    // that lasts and not from the click itself.
    row.h.frames(3);
    EXPECT_EQ(net.scans_started, 1U);
    EXPECT_TRUE(row.requests.empty());
}

TEST(SliceRowFrames, TheReminderIsAWarningLineOnlyOverBrokenModels) {
    Headless h;
    AppState app;
    // The boundary edges in the summary are what make a model count as broken here; visibility is
    // set apart from that so the two conditions can be told from each other.
    const auto broken = [](quorvel_app::scene::ObjectId id, bool visible) {
        auto model = quorvel_app::testing::model_of(id, nullptr);
        model.visible = visible;
        model.summary.diagnostics.boundary_edges = 2;
        return model;
    };
    // Captures by reference, so the same callback draws whatever object list the scene holds at
    // the time of the next frame.
    const auto draw = [&] { slice::broken_reminder(app.doc.scene); };
    // Broken but hidden: nothing at all may be drawn, not even an empty line.
    app.doc.scene.objects = {broken(1, false)};
    h.frame(draw);
    EXPECT_TRUE(h.tree().nodes().empty());

    // Two visible and one hidden, all broken: the line has to say 2 and not 3.
    app.doc.scene.objects = {broken(1, true), broken(2, true), broken(3, false)};
    h.frame(draw);
    const Node* line =
        h.find(Role::Label, "2 models on this plate are broken; what is sliced from them may not print");
    ASSERT_NE(line, nullptr);
    const ImRect area = rect_of(*line);
    EXPECT_TRUE(h.has_colour(u32(WARNING), &area));
}

}  // namespace
