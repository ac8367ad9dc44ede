// The confirmation sheet: the question each kind of pending deletion asks, built from
// the catalogue as it is, and the sheet in headless frames (its width, and how each
// way out answers).

#include "quorvel_app/panels/settings/confirm.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "headless.hpp"
#include "printer_profiles/catalogue.hpp"
#include "quorvel_app/settings.hpp"
#include "quorvel_app/ui/access.hpp"

namespace {

namespace confirm = quorvel_app::panels::settings::confirm;
namespace catalogue = printer_profiles::catalogue;
using confirm::Answer;
using confirm::Question;
using printer_profiles::material::MaterialProfile;
using printer_profiles::material::PrinterTuning;
using printer_profiles::printer::PrinterProfile;
using printer_profiles::store::Kind;
using quorvel_app::settings::Deleting;
using quorvel_app::testing::Headless;
using quorvel_app::testing::keys::ESCAPE;
using quorvel_app::ui::access::Role;

// Has to be an id the compiled-in library knows: sample() looks the profile up by it, and the
// sentence about the library is expected for such ids only.
constexpr const char* SHIPPED = "anycubic-photon-m3";
// Expected word for word as the detail when the id of a removed machine is a compiled-in one.
constexpr const char* LIBRARY =
    "The machine stays in the library, so it can be added again with the numbers this build ships.";
// The detail of a take-off when no other printer is tuned for the resin, or when the catalogue
// does not hold the resin. With other printers left, the sentence names them instead.
constexpr const char* KEPT_ANYWHERE = "It stays in the pool, for this or any other printer to take back.";

// Marks an entry as coming from a user's file. The path is only a value here; no test in this file
// creates it on disk.
catalogue::User user_file(const std::string& id) { return catalogue::User{"/profiles/" + id + ".toml"}; }

// The id is both the map key and a field of the entry, so the two have to agree. Questions show
// the manufacturer, a blank and the name: "Lab" and "A" are asked about as "Lab A".
void add_printer(catalogue::Catalogue& c, const std::string& id, std::string manufacturer, std::string name) {
    PrinterProfile p;
    p.manufacturer = std::move(manufacturer);
    p.name = std::move(name);
    c.printers[id] = catalogue::Entry<PrinterProfile>{id, std::move(p), user_file(id)};
}

// Takes the resin by value because it writes the tunings into its own copy. The tunings stay at
// their defaults, so the questions can only go by which printer ids are present. An id need not
// belong to a printer of the catalogue: "zz-gone" does not.
void add_resin(catalogue::Catalogue& c, const std::string& id, MaterialProfile resin,
               const std::vector<std::string>& tuned_for) {
    for (const auto& printer : tuned_for) resin.printers[printer] = PrinterTuning{};
    c.resins[id] = catalogue::Entry<MaterialProfile>{id, std::move(resin), user_file(id)};
}

// The name is what sets these resins apart in the questions: "Mine" is tuned for "here" alone and
// still stays in the pool, while the stock resin in the same position is deleted.
MaterialProfile named(std::string name) {
    MaterialProfile r;
    r.name = std::move(name);
    return r;
}

// Printers "Lab A", "Lab B", the one being taken off ("here"), and the compiled-in
// Photon M3 under its own id and under a user id; resins and profiles beside them.
catalogue::Catalogue sample() {
    catalogue::Catalogue c;
    add_printer(c, "lab-a", "Lab", "A");
    add_printer(c, "lab-b", "Lab", "B");
    add_printer(c, "here", "Desk", "Printer");
    // The lookup can come back empty, and EXPECT_TRUE does not leave the function, so the branch
    // below guards the dereference. An ASSERT would not compile here, since it returns no value
    // and this function returns a catalogue.
    auto shipped = catalogue::Catalogue::shipped_printer(SHIPPED);
    EXPECT_TRUE(shipped.has_value());
    if (shipped) {
        // The same profile goes in under two ids. Both machines are therefore asked about by the
        // same display name, and only the detail can tell them apart.
        c.printers[SHIPPED] = catalogue::Entry<PrinterProfile>{SHIPPED, *shipped, catalogue::Shipped{}};
        c.printers["my-photon"] = catalogue::Entry<PrinterProfile>{"my-photon", *shipped, user_file("my-photon")};
    }
    // Three outcomes of taking a resin off "here": "grey" leaves two printers the catalogue knows,
    // "odd" leaves one known and one unknown, "mine" leaves none.
    add_resin(c, "grey", named("Grey"), {"here", "lab-a", "lab-b"});
    add_resin(c, "odd", named("Odd"), {"here", "lab-a", "zz-gone"});
    add_resin(c, "mine", named("Mine"), {"here"});
    // Two untouched stock resins that differ only in their printers. The second is also tuned for
    // "lab-a", and that alone turns its question from deleting into taking off.
    add_resin(c, "fresh", quorvel_app::settings::stock_resin(), {"here"});
    add_resin(c, "fresh-shared", quorvel_app::settings::stock_resin(), {"here", "lab-a"});
    // Tuned for no printer, so the question about deleting it has nothing to list and carries no
    // detail.
    add_resin(c, "bare", named("Bare"), {});
    printer_profiles::support::SupportProfile support;
    support.name = "My supports";
    c.supports["my-supports"] = catalogue::Entry<printer_profiles::support::SupportProfile>{
        "my-supports", support, user_file("my-supports")};
    printer_profiles::preset::Preset hollow;
    hollow.name = "Thin walls";
    // Hollow and drain presets share a type but live in separate maps. "thin" exists only in this
    // one, so asking for it as a drain profile has to fall back to the bare id.
    c.hollow["thin"] = catalogue::Entry<printer_profiles::preset::Preset>{"thin", hollow, user_file("thin")};
    printer_profiles::preset::Preset drain;
    drain.name = "Wide holes";
    c.drain["wide"] = catalogue::Entry<printer_profiles::preset::Preset>{"wide", drain, user_file("wide")};
    return c;
}

// Spells out one expected question. The callers pass title and action from string literals, which
// last as long as the program, so a view of them stays valid; body and detail are handed over as
// owned strings.
Question asked(std::string_view title, std::string body, std::optional<std::string> detail, std::string_view action,
               bool cannot_undo) {
    return Question{title, std::move(body), std::move(detail), action, cannot_undo};
}

// Every case goes through the same constant catalogue, so the order of the table does not matter.
// An id the catalogue lacks is no error: it takes the place of the name in the body.
TEST(ConfirmQuestion, EachRequestAsksAboutWhatItRemoves) {
    const catalogue::Catalogue c = sample();
    const auto machine = [](std::string id) { return Deleting{Deleting::Machine{std::move(id)}}; };
    // The printer is "here" in all of these requests, which is why "Desk Printer" appears in no
    // take-off detail, although deleting "grey" does list it.
    const auto take_off = [](std::string resin) { return Deleting{Deleting::TakeOff{"here", std::move(resin)}}; };
    const auto resin = [](std::string id) { return Deleting{Deleting::Resin{std::move(id)}}; };
    const auto profile = [](std::string id, Kind kind) { return Deleting{Deleting::Profile{std::move(id), kind}}; };
    constexpr std::string_view REMOVE_MACHINE = "Remove this machine";
    constexpr std::string_view TAKE_OFF = "Take this resin off";
    constexpr std::string_view DELETE_RESIN = "Delete this resin";
    constexpr std::string_view DELETE_PROFILE = "Delete this profile";
    const std::string photon = "Remove Anycubic Photon M3 and everything you changed on it?";

    // cannot_undo is false exactly where the action reads "Take off". The one take-off that
    // destroys the resin, "fresh", has the action "Delete" and the warning, like the other
    // deletions.
    const std::vector<std::pair<Deleting, Question>> cases = {
        // The compiled-in id keeps the machine in the library; a user id does not,
        // nor does an id that differs from a compiled-in one in one byte.
        {machine(SHIPPED), asked(REMOVE_MACHINE, photon, LIBRARY, "Remove", true)},
        {machine("my-photon"), asked(REMOVE_MACHINE, photon, std::nullopt, "Remove", true)},
        {machine("Anycubic-photon-m3"),
         asked(REMOVE_MACHINE, "Remove Anycubic-photon-m3 and everything you changed on it?", std::nullopt, "Remove",
               true)},
        {machine("lab-a"), asked(REMOVE_MACHINE, "Remove Lab A and everything you changed on it?", std::nullopt,
                                 "Remove", true)},
        {machine("gone-42"), asked(REMOVE_MACHINE, "Remove gone-42 and everything you changed on it?", std::nullopt,
                                   "Remove", true)},

        // Taking off: the other printers by display name (an unknown one by id), never
        // the one it comes off.
        {take_off("grey"), asked(TAKE_OFF, "Take Grey off this printer?",
                                 "It stays in the pool, measured on Lab A, Lab B.", "Take off", false)},
        {take_off("odd"), asked(TAKE_OFF, "Take Odd off this printer?",
                                "It stays in the pool, measured on Lab A, zz-gone.", "Take off", false)},
        {take_off("mine"), asked(TAKE_OFF, "Take Mine off this printer?", KEPT_ANYWHERE, "Take off", false)},
        // An untouched new resin of this printer alone goes altogether.
        {take_off("fresh"), asked(TAKE_OFF, "Delete New resin?",
                                  "Nothing was ever typed into it, so it is not kept in the pool.", "Delete", true)},
        {take_off("fresh-shared"), asked(TAKE_OFF, "Take New resin off this printer?",
                                         "It stays in the pool, measured on Lab A.", "Take off", false)},
        {take_off("gone"), asked(TAKE_OFF, "Take gone off this printer?", KEPT_ANYWHERE, "Take off", false)},

        // Deleting a resin names every printer it is tuned for.
        {resin("grey"), asked(DELETE_RESIN, "Delete Grey and the exposures measured for it?",
                              "It comes off Desk Printer, Lab A, Lab B as well.", "Delete", true)},
        {resin("bare"), asked(DELETE_RESIN, "Delete Bare and the exposures measured for it?", std::nullopt, "Delete",
                              true)},
        {resin("gone"), asked(DELETE_RESIN, "Delete gone and the exposures measured for it?", std::nullopt, "Delete",
                              true)},

        // Profiles by their names; printers, resins and unknown ids by id.
        {profile("my-supports", Kind::Support),
         asked(DELETE_PROFILE, "Delete My supports?", std::nullopt, "Delete", true)},
        {profile("nope", Kind::Support), asked(DELETE_PROFILE, "Delete nope?", std::nullopt, "Delete", true)},
        {profile("thin", Kind::Hollow), asked(DELETE_PROFILE, "Delete Thin walls?", std::nullopt, "Delete", true)},
        {profile("wide", Kind::Drain), asked(DELETE_PROFILE, "Delete Wide holes?", std::nullopt, "Delete", true)},
        {profile("thin", Kind::Drain), asked(DELETE_PROFILE, "Delete thin?", std::nullopt, "Delete", true)},
        {profile("lab-a", Kind::Printer), asked(DELETE_PROFILE, "Delete lab-a?", std::nullopt, "Delete", true)},
        {profile("grey", Kind::Resin), asked(DELETE_PROFILE, "Delete grey?", std::nullopt, "Delete", true)},
    };
    for (const auto& [request, expected] : cases) {
        const Question q = confirm::question(c, request);
        // The trace carries the body actually produced, so a failing field can be matched to its
        // case. The checks are EXPECTs, so one wrong field does not hide the others.
        SCOPED_TRACE(q.body);
        EXPECT_EQ(q.title, expected.title);
        EXPECT_EQ(q.body, expected.body);
        EXPECT_EQ(q.detail, expected.detail);
        EXPECT_EQ(q.action, expected.action);
        EXPECT_EQ(q.cannot_undo, expected.cannot_undo);
    }
}

TEST(ConfirmQuestion, TheLibrarySentenceNeedsOnlyTheCompiledInId) {
    // The catalogue no longer holds the machine: its id is shown, the id test still holds.
    const catalogue::Catalogue empty;
    const Question q = confirm::question(empty, Deleting{Deleting::Machine{SHIPPED}});
    EXPECT_EQ(q.body, "Remove anycubic-photon-m3 and everything you changed on it?");
    EXPECT_EQ(q.detail, std::optional<std::string>(LIBRARY));
    // Every compiled-in id passes; a prefix of one, or one with a trailing space, does not.
    for (const auto& row : catalogue::PRINTER_TEXTS) {
        // Only the presence of the detail is checked for these ids; its wording is compared once
        // above. The id is copied into a string because the request owns its text.
        EXPECT_TRUE(confirm::question(empty, Deleting{Deleting::Machine{std::string(row.id)}}).detail.has_value())
            << row.id;
    }
    // The whole id has to match byte for byte: leaving out the last character or adding a blank is
    // enough to lose the sentence.
    EXPECT_FALSE(confirm::question(empty, Deleting{Deleting::Machine{"anycubic-photon-m"}}).detail.has_value());
    EXPECT_FALSE(confirm::question(empty, Deleting{Deleting::Machine{"anycubic-photon-m3 "}}).detail.has_value());
    EXPECT_FALSE(confirm::question(empty, Deleting{Deleting::Machine{""}}).detail.has_value());
}

// ---- Frames.

struct Sheet {
    // The catalogue and the request are read again in each frame, so a test changes the request
    // before it draws the first one.
    catalogue::Catalogue c = sample();
    Deleting request{Deleting::Machine{SHIPPED}};
    // Gets one entry for each time the sheet is drawn, so a single click leaves one decided answer
    // among the undecided ones.
    std::vector<Answer> answers;

    // The function holds a pointer to this Sheet and is run again by later frames and clicks. The
    // Sheet must therefore stay where it is and outlive the Headless; the tests declare it first.
    Headless::Draw draw() {
        return [this] { answers.push_back(confirm::ask(c, request)); };
    }
    // The answers other than Undecided, in order.
    [[nodiscard]] std::vector<Answer> decided() const {
        // Repeats are kept: an answer given in two frames shows up twice and fails the tests that
        // expect exactly one.
        std::vector<Answer> out;
        std::ranges::copy_if(answers, std::back_inserter(out), [](Answer a) { return a != Answer::Undecided; });
        return out;
    }
};

TEST(ConfirmSheet, ShowsTheQuestionInA380WideColumn) {
    Sheet s;
    Headless h;
    // The first call hands over the draw function and the next two frames run it again. ImGui can
    // need the measurements of an earlier frame to place a window, so positions are read only
    // after that.
    h.frame(s.draw());
    h.frames(2);
    // No frame is drawn between these lookups and the checks below, so all the positions belong to
    // the same frame.
    const auto* title = h.find(Role::Label, "Remove this machine");
    const auto* body = h.find(Role::Label, "Remove Anycubic Photon M3 and everything you changed on it?");
    const auto* detail = h.find(Role::Label, LIBRARY);
    const auto* undo = h.find(Role::Label, "This cannot be undone.");
    const auto* action = h.find(Role::Button, "Remove");
    const auto* cancel = h.find(Role::Button, "Cancel");
    // ASSERTs, because the position checks below dereference each of these pointers.
    ASSERT_NE(title, nullptr);
    ASSERT_NE(body, nullptr);
    ASSERT_NE(detail, nullptr);
    ASSERT_NE(undo, nullptr);
    ASSERT_NE(action, nullptr);
    ASSERT_NE(cancel, nullptr);
    // Top to bottom, then the row: the action first, "Cancel" filling the rest.
    EXPECT_LT(title->y, body->y);
    EXPECT_LT(body->y, detail->y);
    EXPECT_LT(detail->y, undo->y);
    EXPECT_LT(undo->y, action->y);
    EXPECT_EQ(action->y, cancel->y);
    EXPECT_EQ(title->x, action->x);
    EXPECT_LT(action->x + action->width, cancel->x);
    EXPECT_EQ(cancel->height, 32);
    // Measured from the left edge of the title to the right edge of "Cancel", which is the whole
    // column.
    EXPECT_FLOAT_EQ(cancel->x + cancel->width - title->x, 380);
    const ImGuiWindow* window = ImGui::FindWindowByName("##confirm_sheet");
    ASSERT_NE(window, nullptr);
    // The window adds 12 on each side of the column: 380 + 2 * 12 = 404.
    EXPECT_FLOAT_EQ(window->Size.x, 380 + 2 * 12);
    // Centred on the display.
    EXPECT_FLOAT_EQ(window->Pos.x + window->Size.x / 2, h.options().width / 2);
    // Showing the sheet is no answer in itself: with no input, each of the frames has to come back
    // undecided.
    EXPECT_TRUE(std::ranges::all_of(s.answers, [](Answer a) { return a == Answer::Undecided; }));
}

TEST(ConfirmSheet, OnlyTheKeptTakeOffLeavesOutTheWarning) {
    // Both requests are take-offs from "here". They differ in what becomes of the resin: "grey"
    // stays in the pool, "fresh" is deleted.
    for (const auto& [resin, warned] : std::vector<std::pair<std::string, bool>>{{"grey", false}, {"fresh", true}}) {
        SCOPED_TRACE(resin);
        Sheet s;
        s.request = Deleting{Deleting::TakeOff{"here", resin}};
        Headless h;
        h.frame(s.draw());
        h.frames(2);
        // Compares presence with the flag, so the line has to be missing for "grey" just as it has
        // to be there for "fresh".
        EXPECT_EQ(h.find(Role::Label, "This cannot be undone.") != nullptr, warned);
        EXPECT_NE(h.find(Role::Button, warned ? "Delete" : "Take off"), nullptr);
    }
}

TEST(ConfirmSheet, EveryWayOutAnswers) {
    struct Case {
        const char* name;
        Answer expected;
    };
    for (const Case c : {Case{"action", Answer::Confirmed}, Case{"cancel", Answer::Cancelled},
                         Case{"escape", Answer::Cancelled}, Case{"backdrop", Answer::Cancelled},
                         Case{"sheet", Answer::Undecided}}) {
        SCOPED_TRACE(c.name);
        // Each way out gets its own sheet and its own headless context, so no answer or input
        // state carries over from the case before.
        Sheet s;
        Headless h;
        h.frame(s.draw());
        h.frames(2);
        // Made a std::string so that the comparisons below look at the text and not at the
        // pointers.
        const std::string way = c.name;
        if (way == "action") {
            ASSERT_TRUE(h.click(Role::Button, "Remove"));
        } else if (way == "cancel") {
            ASSERT_TRUE(h.click(Role::Button, "Cancel"));
        } else if (way == "escape") {
            h.key(ESCAPE);
        } else if (way == "backdrop") {
            // A point close to the display's corner, away from the centred sheet, so the press
            // lands on the backdrop.
            h.move(4, 4);
            h.press();
            h.release();
        } else {
            // A click on the sheet's own text is no answer.
            ASSERT_TRUE(h.click(Role::Label, "Remove this machine"));
        }
        // The frames after the input give a late answer time to arrive and would also reveal one
        // that is repeated.
        h.frames(3);
        if (c.expected == Answer::Undecided) {
            EXPECT_TRUE(s.decided().empty());
        } else {
            EXPECT_EQ(s.decided(), std::vector<Answer>{c.expected});
        }
    }
}

TEST(ConfirmSheet, TheFocusedActionAnswersTheKeysAsPressed) {
    // Tab onto the action button: Enter confirms, Escape still cancels.
    for (const auto& [key, expected] :
         std::vector<std::pair<int, Answer>>{{quorvel_app::testing::keys::ENTER, Answer::Confirmed},
                                             {ESCAPE, Answer::Cancelled}}) {
        SCOPED_TRACE(key);
        Sheet s;
        Headless h;
        h.frame(s.draw());
        h.frames(2);
        // The action comes first in the button row, and a single Tab is expected to reach it.
        h.key(quorvel_app::testing::keys::TAB);
        h.frames(3);
        const auto* action = h.find(Role::Button, "Remove");
        ASSERT_NE(action, nullptr);
        // Without the focus the Enter case would prove nothing about the button, so the test stops
        // here if Tab went elsewhere.
        ASSERT_TRUE(action->focused);
        h.key(key);
        // The sheet goes on being drawn after the key, so a key that answered more than once would
        // leave more than one entry.
        h.frames(3);
        EXPECT_EQ(s.decided(), std::vector<Answer>{expected});
    }
}

}  // namespace
