// The machines window's list column: the order and filter of machines, the empty
// texts, the second line and the marks, making a machine the plate's, and the column
// in headless frames over a real catalogue in a temporary profile folder (rows,
// selection, marks, the filter typed, the footer's two buttons).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app_state.hpp"
#include "headless.hpp"
#include "printer_profiles/catalogue.hpp"
#include "printer_profiles/printer.hpp"
#include "quorvel_app/app/services.hpp"
#include "quorvel_app/panels/settings/machine_list.hpp"
#include "quorvel_app/panels/settings/machines.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/fonts.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/theme.hpp"
#include "quorvel_app/ui/widgets/button.hpp"
#include "scoped_env.hpp"
#include "temp_folder.hpp"

namespace quorvel_app::panels::settings::machines {
namespace {

using printer_profiles::catalogue::Catalogue;
using printer_profiles::catalogue::Shipped;
using printer_profiles::catalogue::User;
using printer_profiles::printer::AnycubicExtension;
using printer_profiles::printer::Connection;
using printer_profiles::printer::OutputFormat;
using printer_profiles::printer::PhotonRevision;
using printer_profiles::printer::PrinterProfile;
using printer_profiles::store::Kind;
using quorvel_app::testing::AppState;
using quorvel_app::testing::Headless;
using quorvel_app::testing::ScopedEnv;
using quorvel_app::testing::TempFolder;
using ui::access::Role;
using ui::theme::palette;

// One row of a test catalogue. `compiled` picks the source: true gives a `Shipped` entry, false a
// `User` entry, and the source is what puts an entry ahead of or behind the others in the sorted
// list.
struct Made {
    std::string id;
    bool compiled = false;
    std::string manufacturer;
    std::string name;
};

// A catalogue holding exactly these entries (no files: only the order is asked).
Catalogue catalogue_of(const std::vector<Made>& made) {
    Catalogue c;
    for (const Made& m : made) {
        PrinterProfile p;
        p.manufacturer = m.manufacturer;
        p.name = m.name;
        printer_profiles::catalogue::Source source = Shipped{};
        // A user entry needs a path in its source, so one is made up from the id, as in
        // "/nowhere/p1.toml". Nothing in this helper opens it.
        if (!m.compiled) source = User{"/nowhere/" + m.id + ".toml"};
        c.printers.emplace(m.id, PrinterEntry{m.id, p, source});
    }
    return c;
}

// Reduces entries to their ids, in order, so that one vector comparison checks both which entries
// came back and where each stands.
std::vector<std::string> ids(const Entries& entries) {
    std::vector<std::string> out;
    for (const PrinterEntry& e : entries) out.push_back(e.id);
    return out;
}

// ---- Order and filter.

TEST(SettingsMachineListOrder, UserFirstThenLowerCasedManufacturerAndNameThenId) {
    // e4 and e5 both fold to "acme" and "alpha", so the id decides between them. e2 follows with
    // "beta", then e1 with "zed". "é" begins with byte 0xC3, above "z" at 0x7A, which puts e6 last
    // of the user's. The compiled-in e0 would lead by its name, "able", but comes after every user
    // entry.
    const Catalogue c = catalogue_of({
        {"e1", false, "Zed", "One"},
        {"e2", false, "acme", "Beta"},
        {"e3", true, "Acme", "Alpha"},
        {"e4", false, "ACME", "alpha"},
        {"e5", false, "Acme", "Alpha"},
        {"e6", false, "\xC3\x89lan", "X"},  // "Élan": "é" sorts after every ASCII letter
        {"e0", true, "Able", "Zero"},
    });
    EXPECT_EQ(ids(sorted(c, "")), (std::vector<std::string>{"e4", "e5", "e2", "e1", "e6", "e0", "e3"}));
    // The same order with the compiled-in e0 and e3 cut from the end.
    EXPECT_EQ(ids(own_machines(c, "")), (std::vector<std::string>{"e4", "e5", "e2", "e1", "e6"}));
}

TEST(SettingsMachineListOrder, TheFilterMatchesTheJoinedNameInLowerCase) {
    // Unfiltered, the user's entries run "lab", "other", "élite", and the compiled-in p3 ends the
    // list although its name sorts before p1's.
    const Catalogue c = catalogue_of({
        {"p1", false, "Lab", "Bench 2"},
        {"p2", false, "\xC3\x89lite", "Box"},  // "Élite"
        {"p3", true, "Lab", "Bench"},
        {"p4", false, "Other", "Thing"},
    });
    struct Case {
        std::string_view filter;
        std::vector<std::string> sorted;
    };
    // The filter is looked for inside manufacturer, one space, name: "lab be" is found in "lab
    // bench 2" and in "lab bench". Lower-casing has to work on characters rather than on ASCII
    // bytes, or "É" (C3 89) would not find "é" (C3 A9).
    const std::vector<Case> cases{
        {"", {"p1", "p4", "p2", "p3"}},
        {"  \t", {"p1", "p4", "p2", "p3"}},  // blanks only: no filter
        {"lab be", {"p1", "p3"}},           // over the space between the two
        {"lab  bench", {}},                 // two spaces are not one
        {" BENCH ", {"p1", "p3"}},          // trimmed and lower-cased
        {"\xC3\x89", {"p2"}},               // "É" against "é"
        {"\xC3\xA9lite box", {"p2"}},       // "élite box"
        {"nothing", {}},
    };
    for (const Case& k : cases) {
        // The filter is streamed into the message because the loop shares one assertion, and the
        // line number alone would not tell which case failed.
        EXPECT_EQ(ids(sorted(c, k.filter)), k.sorted) << k.filter;
    }
    // The list itself leaves the compiled-in entry out.
    EXPECT_EQ(ids(own_machines(c, "lab be")), (std::vector<std::string>{"p1"}));
}

// The empty text depends on the filter alone. A filter of blanks counts as none and gives the text
// for a list without machines; " x " still holds a letter after trimming and gives the text for a
// failed search.
TEST(SettingsMachineListTexts, EmptyTextsSecondLineAndMarks) {
    EXPECT_EQ(empty_text(""), NO_MACHINE);
    EXPECT_EQ(empty_text("   "), NO_MACHINE);
    EXPECT_EQ(empty_text(" x "), NO_MATCH);
    EXPECT_EQ(NO_MACHINE, "No machine yet. Add one from the library below.");
    EXPECT_EQ(NO_MATCH, "No machine of that name.");

    PrinterProfile p;
    p.manufacturer = "Acme";
    struct Out {
        OutputFormat output;
        std::string line;
    };
    // The line is the manufacturer, a comma and the file extension. The format's number does not
    // show: `Ctb5` reads ".ctb" and `Cxdlp4` reads ".cxdlp". The Anycubic format carries its
    // extension as a value of its own, here `Pwma`.
    for (const Out& o : {Out{OutputFormat{}, "Acme, .goo"}, Out{OutputFormat{OutputFormat::Kind::Ctb5}, "Acme, .ctb"},
                         Out{OutputFormat::anycubic(AnycubicExtension::Pwma, PhotonRevision::V516), "Acme, .pwma"},
                         Out{OutputFormat{OutputFormat::Kind::Cxdlp4}, "Acme, .cxdlp"}}) {
        p.output = o.output;
        EXPECT_EQ(second_line(p), o.line);
    }

    struct MarkCase {
        bool in_use;
        bool networked;
        std::vector<Mark> marks;
    };
    // The last number is the distance from the row's right edge. The in-use mark takes 16 whenever
    // it is shown; the network mark takes 16 when alone and moves to 38, which is 16 + 22, when it
    // has to share the row.
    const Mark use{IN_USE_ICON, palette.accent_light, 16};
    const std::vector<MarkCase> cases{
        {false, false, {}},
        {true, false, {use}},
        {false, true, {Mark{NETWORK_ICON, palette.good, 16}}},
        {true, true, {use, Mark{NETWORK_ICON, palette.good, 38}}},
    };
    for (const MarkCase& k : cases) {
        const Marks got = marks(k.in_use, k.networked);
        // Fatal on purpose: the loop below indexes `k.marks` up to `got.count`, and a larger count
        // would read past the end of the expected marks.
        ASSERT_EQ(got.count, k.marks.size());
        for (std::size_t i = 0; i < got.count; ++i) EXPECT_EQ(got.shown[i], k.marks[i]);
    }
    // The marks above are compared with the palette itself, so a changed palette would pass there.
    // These two lines pin the actual colour values.
    EXPECT_EQ(palette.good, (ui::theme::Colour{79, 207, 138, 255}));
    EXPECT_EQ(palette.accent_light, (ui::theme::Colour{255, 177, 132, 255}));
}

// ---- A real catalogue in a temporary profile folder.

class MachineList : public ::testing::Test {
protected:
    // The variable is set in the initialiser list so that `Catalogue::load()` in the body already
    // finds the temporary folder and not the profile folder of whoever runs the tests.
    MachineList() : env_("QUORVEL_PROFILE_DIR", (folder.path() / "profiles").string()) {
        auto loaded = Catalogue::load();
        EXPECT_TRUE(loaded.has_value());
        // `EXPECT_TRUE` does not stop the constructor, and an `ASSERT_` macro cannot be used in
        // one, so the guard keeps a failed load from being dereferenced.
        if (loaded) catalogue() = std::move(*loaded);
        // The window keeps a pointer to the fixture's own `services`, so both have to live in the
        // same object for the length of the test.
        window.services = &services;
    }

    Catalogue& catalogue() { return app.machine.slicing.catalogue; }
    // Saves a printer through the catalogue, which makes it one of the user's machines. The
    // `ASSERT_TRUE` inside returns from this helper only; the calling test goes on after a failed
    // save.
    void add(const std::string& id, const std::string& manufacturer, const std::string& name,
             Connection connection = Connection::None, float z = 165) {
        PrinterProfile p;
        p.manufacturer = manufacturer;
        p.name = name;
        p.connection = connection;
        p.build_volume.z = z;
        ASSERT_TRUE(catalogue().save_printer(id, p).has_value());
    }

    // The order of these members matters. `env_` reads `folder.path()` in its initialiser, so
    // `folder` must be declared first, and `window` is made from `app`. Destruction runs
    // backwards, so `env_` goes before the folder it names.
    TempFolder folder;
    ScopedEnv env_;
    AppState app;
    app::Services services = app::Services::real();
    Window window = app.window();
};

TEST_F(MachineList, UsePrinterMakesTheMachineThePlatesOnceAndIgnoresAMissingId) {
    // A height of 200 differs from the helper's default of 165, so finding 200 on the plate shows
    // that the value came from this printer.
    add("acme-one-00000001", "Acme", "One", Connection::None, 200);
    auto& slicing = app.machine.slicing;

    // An unknown id is passed over silently: no printer is set and no failure is put in the
    // status.
    use_printer(window, "not-there");
    EXPECT_FALSE(slicing.printer_id.has_value());
    EXPECT_EQ(app.machine.status.get<status::Status::Failed>(), nullptr);

    use_printer(window, "acme-one-00000001");
    ASSERT_TRUE(slicing.printer_id.has_value());
    EXPECT_EQ(*slicing.printer_id, "acme-one-00000001");
    EXPECT_EQ(app.doc.plate.volume_mm[2], 200.0F);
    EXPECT_EQ(app.doc.plate.name, std::optional<std::string>("Acme One"));
    EXPECT_EQ(app.machine.network.bound, std::optional<std::string>("acme-one-00000001"));

    // Already the plate's: nothing runs again, the plate is left as it stands.
    const auto revision = slicing.revision;
    // A volume the printer could not have given. If the second call applied the printer again, the
    // height would go back to 200 and the comparison below would fail.
    app.doc.plate.volume_mm = {1, 2, 3};
    use_printer(window, "acme-one-00000001");
    EXPECT_EQ(slicing.revision, revision);
    EXPECT_EQ(app.doc.plate.volume_mm, (std::array<float, 3>{1, 2, 3}));
}

// ---- Headless frames of the column.

class MachineListFrames : public MachineList {
protected:
    MachineListFrames() : h(Headless::Options{.width = 300, .height = 600}) {}

    // One frame of the column over the whole harness window.
    void draw() {
        // The lambda captures only `this`, because the harness draws it again in later frames,
        // after `draw()` has returned. State that has to outlast a frame is therefore kept in
        // members.
        h.frame([this] {
            // `slot` is emptied at the start of each frame, so an action raised in one frame is
            // gone in the next. `last` keeps the latest action for the tests to read after a
            // click.
            slot.reset();
            const ImVec2 at = ImGui::GetCursorScreenPos();
            origin = at;
            const ImRect column(at, ImVec2(at.x + 260, at.y + 520));
            // The views point into the member strings `selected` and `slicing`, which stay
            // unchanged while the frame is drawn.
            std::optional<std::string_view> chosen;
            if (selected) chosen = *selected;
            std::optional<std::string_view> plate;
            if (slicing) plate = *slicing;
            machine_list(column, catalogue(), filter, library_open, chosen, plate, slot);
            ImGui::SetCursorScreenPos(ImVec2(column.Min.x + FOOTER_INSET, column.Max.y - LIST_FOOTER + 12));
            ImGui::BeginGroup();
            ImGui::PushItemWidth(260 - 2 * FOOTER_INSET);
            // `footer_slot` is not emptied between frames, so it holds the last footer action
            // until another replaces it.
            add_machine(footer_slot);
            ImGui::PopItemWidth();
            ImGui::EndGroup();
            if (slot) last = slot;
        });
    }
    [[nodiscard]] std::vector<const ui::access::Node*> rows() const {
        std::vector<const ui::access::Node*> out;
        for (const auto& n : h.tree().nodes()) {
            // Rows are told from other buttons by their exact height; the footer's add button, for
            // one, is 32 high. The pointers go into the harness's tree, so the tests ask again
            // after drawing.
            if (n.role == Role::Button && n.height == MACHINE_ROW_HEIGHT) out.push_back(&n);
        }
        return out;
    }
    [[nodiscard]] bool shows_text(std::string_view text) const {
        return std::any_of(h.tree().nodes().begin(), h.tree().nodes().end(),
                           [&](const auto& n) { return n.role == Role::Label && n.label == text; });
    }

    Headless h;
    ImVec2 origin{0, 0};
    std::string filter;
    bool library_open = false;
    std::optional<std::string> selected;
    std::optional<std::string> slicing;
    Slot slot;
    Slot last;
    Slot footer_slot;
};

TEST_F(MachineListFrames, OnlyCompiledInPrintersShowTheEmptyTexts) {
    draw();
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(shows_text(NO_MACHINE));
    // A filter that compiled-in printers would match still finds no machine of the user's.
    filter = "elegoo";
    draw();
    EXPECT_TRUE(shows_text(NO_MATCH));
    EXPECT_FALSE(shows_text(NO_MACHINE));
}

TEST_F(MachineListFrames, RowsInListOrderSelectedOnlyWhileTheLibraryIsClosed) {
    // Added in the reverse of the expected order, so the rows cannot come out right by insertion
    // order alone.
    add("b-00000001", "Acme", "Beta");
    add("a-00000002", "Acme", "Alpha");
    add("a-00000001", "Acme", "Alpha");
    selected = "a-00000002";
    draw();
    const auto shown = rows();
    ASSERT_EQ(shown.size(), 3U);
    EXPECT_EQ(shown[0]->label, "Acme Alpha");
    EXPECT_EQ(shown[1]->label, "Acme Alpha");
    EXPECT_EQ(shown[2]->label, "Acme Beta");
    EXPECT_FALSE(shown[0]->selected);  // a-00000001 comes first of the equal pair
    EXPECT_TRUE(shown[1]->selected);
    EXPECT_EQ(shown[0]->width, 260);

    // `selected` stays set here; the open library alone takes the highlight off the row.
    library_open = true;
    draw();
    for (const auto* row : rows()) EXPECT_FALSE(row->selected);

    // A click asks for the machine's printer node.
    library_open = false;
    draw();
    ASSERT_TRUE(h.click(Role::Button, "Acme Beta"));
    // Read from `last`, since a frame after the click may already have emptied `slot`.
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(*last, (Action{Action::Select{Node{Node::Printer{"b-00000001"}}}}));
}

TEST_F(MachineListFrames, TypingFiltersInTheSameFrame) {
    add("a-00000001", "Lab", "Bench");
    add("b-00000001", "Acme", "Beta");
    draw();
    const auto* field = h.find(Role::TextField, FILTER_NAME);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->x, origin.x + 12);
    EXPECT_EQ(field->width, 260 - 24);
    // Press and release fall in separate frames so that the field sees a full click and has the
    // keyboard before the text arrives.
    h.move(Headless::centre(*field).x, Headless::centre(*field).y);
    h.press();
    h.frame();
    h.release();
    h.frame();
    // "b be" runs over the space in "lab bench". "acme beta" has "e be" at that place, so it drops
    // out.
    h.type("b be");
    h.frame();
    EXPECT_EQ(filter, "b be");
    const auto shown = rows();
    ASSERT_EQ(shown.size(), 1U);
    EXPECT_EQ(shown[0]->label, "Lab Bench");
}

TEST_F(MachineListFrames, MarksEndSixteenAndThirtyEightFromTheRight) {
    // Two different connection kinds, to show that the network mark does not belong to one of
    // them. Only the first machine is the plate's.
    add("a-00000001", "Acme", "Alpha", Connection::Sdcp);
    add("b-00000001", "Acme", "Beta", Connection::PrusaLink);
    slicing = "a-00000001";
    draw();
    const auto shown = rows();
    ASSERT_EQ(shown.size(), 2U);
    const auto box = [](const ui::access::Node* n) { return ImRect(n->x, n->y, n->x + n->width, n->y + n->height); };
    const ImU32 green = ui::paint::to_imgui(palette.good);
    const ImU32 light = ui::paint::to_imgui(palette.accent_light);
    // In use and networked: the in-use mark at the edge, the network mark 22 further left.
    const ImRect first = box(shown[0]);
    // The search is kept to the row's box because both rows paint a green mark, and bounds over
    // the whole frame would span the two.
    const auto in_use = h.bounds_of(light, &first);
    const auto net = h.bounds_of(green, &first);
    ASSERT_TRUE(in_use.has_value());
    ASSERT_TRUE(net.has_value());
    EXPECT_NEAR(in_use->Max.x, first.Max.x - 16, 2.0);
    EXPECT_NEAR(net->Max.x, first.Max.x - 38, 2.0);
    EXPECT_NEAR(net->GetCenter().y, first.GetCenter().y, 2.0);
    // Networked alone: the network mark takes the edge.
    const ImRect second = box(shown[1]);
    const auto alone = h.bounds_of(green, &second);
    ASSERT_TRUE(alone.has_value());
    EXPECT_NEAR(alone->Max.x, second.Max.x - 16, 2.0);
    EXPECT_FALSE(h.bounds_of(light, &second).has_value());
}

TEST_F(MachineListFrames, ARowReachedByTabWearsTheFocusRing) {
    add("a-00000001", "Acme", "Alpha");
    draw();
    const ImU32 accent = ui::paint::to_imgui(palette.accent);
    const auto* row = h.find(Role::Button, "Acme Alpha");
    ASSERT_NE(row, nullptr);
    const ImRect box(row->x, row->y, row->x + row->width, row->y + row->height);
    // Checked before any key is pressed, so the accent found at the end must come from the focus
    // and not from the row's usual look.
    EXPECT_FALSE(h.has_colour(accent, &box));
    // The filter field takes the first Tab, the row the second.
    for (int i = 0; i < 2; ++i) {
        h.key(quorvel_app::testing::keys::TAB);
        h.frames(3);
    }
    row = h.find(Role::Button, "Acme Alpha");
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->focused);
    EXPECT_TRUE(h.has_colour(accent, &box));
}

TEST_F(MachineListFrames, TheFooterImportsOrOpensTheLibrary) {
    draw();
    ASSERT_TRUE(h.click(Role::Button, "Import a machine from a file"));
    ASSERT_TRUE(footer_slot.has_value());
    EXPECT_EQ(*footer_slot, (Action{Action::Import{Kind::Printer}}));
    ASSERT_TRUE(h.click(Role::Button, ADD_LABEL));
    // The second click replaces the import action without the slot being cleared in between.
    EXPECT_EQ(*footer_slot, (Action{Action::OpenLibrary{}}));
    const auto* add = h.find(Role::Button, ADD_LABEL);
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->height, 32);
}

}  // namespace
}  // namespace quorvel_app::panels::settings::machines
