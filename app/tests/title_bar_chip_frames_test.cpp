// Headless frames of the title bar's chip: the print chip's three zones (places,
// fills with their corners, glyphs, the "/", the seam, the outline and the focus
// rings), the room rule, the machine and resin menus and what a pick changes, the
// settings zone, and the round printer button with one printer and with two, over a
// network record whose links are scripted (no traffic).
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app_state.hpp"
#include "headless.hpp"
#include "network_records.hpp"
#include "printer_profiles/catalogue.hpp"
#include "quorvel_app/app/services.hpp"
#include "quorvel_app/network.hpp"
#include "quorvel_app/panels/title_bar.hpp"
#include "quorvel_app/panels/title_bar/chip.hpp"
#include "quorvel_app/settings.hpp"
#include "quorvel_app/status.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/widgets/button.hpp"

namespace {

namespace chip = quorvel_app::panels::title_bar;
namespace catalogue = printer_profiles::catalogue;
namespace button = quorvel_app::ui::widgets::button;
using printer_link::state::State;
using printer_profiles::material::MaterialProfile;
using printer_profiles::printer::PrinterProfile;
using quorvel_app::network::Reading;
using quorvel_app::testing::AppState;
using quorvel_app::testing::Headless;
using quorvel_app::ui::access::Node;
using quorvel_app::ui::access::Role;
using quorvel_app::ui::paint::to_imgui;
using quorvel_app::ui::theme::Colour;
using quorvel_app::workspace::Tool;

// nearest() compares packed vertex colours for exact equality, so each constant here has to match
// the drawn bytes; a channel one step off would find no vertex at all.
constexpr Colour TEXT{239, 235, 229, 255};
constexpr Colour SOFT{169, 167, 163, 255};
constexpr Colour FAINT{138, 142, 148, 255};
constexpr Colour AMBER{232, 176, 67, 255};
constexpr Colour ACCENT{242, 118, 58, 255};
constexpr Colour LIGHT_ACCENT{255, 177, 132, 255};
constexpr Colour ACTIVE_FILL{30, 35, 41, 255};
constexpr Colour HOVER_FILL{39, 45, 52, 255};
constexpr Colour EDGE{37, 42, 49, 255};

// The accessible name of the settings zone: the prefix "Print settings, " followed by the label as
// drawn. Width checks measure only the part after the prefix, since the prefix is not drawn.
constexpr const char* VALUES = "Print settings, 50 \u00B5m, 2.50 s";

ImRect rect_of(const Node& node) { return ImRect(node.x, node.y, node.x + node.width, node.y + node.height); }

ImFont* font_at(float size) { return button::proportional(size); }

// Expected zone widths are measured with the label's own font and size instead of being written as
// numbers, so they follow the font's metrics.
float width_of(std::string_view text) { return quorvel_app::ui::paint::text_width(text, font_at(12.5F), 12.5F); }

// The shortest distance from `corner` to a vertex of exactly `colour` inside `within`
// (infinity when none): a square corner of a filled shape has one about 0.7 away (the
// anti-aliased fill's inner edge lies half a point inside), a corner rounded by 6 none
// closer than 2.
float nearest(const Headless& h, Colour colour, ImVec2 corner, const ImRect& within) {
    // The transparent outer rim that ImGui gives an anti-aliased fill carries the same red, green
    // and blue with zero alpha, so it packs to another value and is skipped here.
    const ImU32 c = to_imgui(colour);
    // Starting from infinity makes a fill that was not drawn count as far from every corner, which
    // corners_of() then reports as four rounded corners.
    float best = std::numeric_limits<float>::infinity();
    for (const ImDrawVert& v : h.vertices()) {
        // ImRect::Contains takes in the top and left edges but not the right and bottom ones, so a
        // vertex exactly on Max does not count.
        if (v.col != c || !within.Contains(v.pos)) continue;
        best = std::min(best, std::hypot(v.pos.x - corner.x, v.pos.y - corner.y));
    }
    return best;
}

// The fields run clockwise from the top left. The tests fill them by position, so reordering them
// would change what each expected value means.
struct Corners {
    bool top_left, top_right, bottom_right, bottom_left;  // square (true) or rounded
    friend bool operator==(const Corners&, const Corners&) = default;
};

// Tells square corners from rounded ones by the nearest fill vertex. Because a missing fill gives
// the same answer as four rounded corners, callers first assert that the colour is present in the
// rectangle.
Corners corners_of(const Headless& h, Colour fill, const ImRect& r) {
    // The limit of 1 lies between the two cases: about 0.7 for a square corner, at least 2 for one
    // rounded by 6.
    const auto square = [&](ImVec2 c) { return nearest(h, fill, c, r) < 1.0F; };
    return Corners{square(r.Min), square(ImVec2(r.Max.x, r.Min.y)), square(r.Max), square(ImVec2(r.Min.x, r.Max.y))};
}

// Builds a catalogue entry whose source depends on `user`: a shipped one has no path, while id
// "acme-two" of the user's own gets "/profiles/printers/acme-two.toml". The machine menu lists by
// that source, so the flag decides whether the entry is offered.
catalogue::Entry<PrinterProfile> printer(const std::string& id, std::string maker, std::string name, bool user) {
    PrinterProfile p;
    p.manufacturer = std::move(maker);
    p.name = std::move(name);
    catalogue::Source source = catalogue::Shipped{};
    if (user) source = catalogue::User{.path = "/profiles/printers/" + id + ".toml"};
    return catalogue::Entry<PrinterProfile>{.id = id, .value = std::move(p), .source = std::move(source)};
}

// Builds a resin of the user's own with one tuning, filed under the printer id `tuned_for`. The
// tuning itself is left at its defaults, because the tests depend only on the key being there.
catalogue::Entry<MaterialProfile> resin(const std::string& id, std::string name, const std::string& tuned_for) {
    MaterialProfile r;
    r.name = std::move(name);
    r.printers.emplace(tuned_for, printer_profiles::material::PrinterTuning{});
    return catalogue::Entry<MaterialProfile>{
        .id = id, .value = std::move(r), .source = catalogue::User{.path = "/profiles/resins/" + id + ".toml"}};
}

// The application state with the chip drawn into the bar's row from x = 20, y = 40.
struct Bar {
    AppState app;
    quorvel_app::app::Services services = quorvel_app::app::Services::real();
    float budget = 900;
    // Starts at -1, so a chip that was never drawn cannot be mistaken for one that had no room and
    // reported 0.
    float used = -1;
    // The row is 44 high and a zone 32, so zones start at 40 + (44 - 32) / 2 = 46 and end at 78.
    ImRect row{20, 40, 980, 84};

    // Gives both names a value but sets no printer id. Without a printer the resin counts as tuned
    // and is drawn in SOFT; tests that need AMBER or a filtered resin menu set the id themselves.
    Bar() {
        app.doc.plate.name = "Acme One";
        app.machine.slicing.resin_chosen = true;
        app.machine.slicing.resin.name = "Tough grey";
    }
    // The print chip alone.
    void print_chip() {
        auto w = app.window();
        w.services = &services;
        used = chip::print_chip(w, row, budget);
    }
    // The centred chip: the button and the print chip.
    void centred_chip() {
        auto w = app.window();
        w.services = &services;
        used = chip::centred_chip(w, row, budget);
    }
    // Fills the catalogue with two printers of the user's own, one shipped printer, and one resin
    // tuned for each of the user's printers, so that both the source filter and the tuning filter
    // have something to leave out.
    void user_library() {
        auto& c = app.machine.slicing.catalogue;
        // "acme-two" goes in before "acme-one", so a menu sorted by id cannot owe its order to
        // insertion. The elements of a braced list are const, hence the copy in `e`, which can be
        // moved from.
        for (auto e : {printer("acme-two", "Acme", "Two", true), printer("acme-one", "Acme", "One", true),
                       printer("bundled", "Elegoo", "Mars 4", false)}) {
            c.printers.emplace(e.id, std::move(e));
        }
        for (auto e : {resin("r-tuned", "Tuned grey", "acme-one"), resin("r-other", "Other clear", "acme-two")}) {
            c.resins.emplace(e.id, std::move(e));
        }
    }
};

// ---- The zones.

TEST(PrintChipFrames, ZonesSitSideBySideWithTheirGlyphsSlashSeamAndOutline) {
    Headless h(Headless::Options{.width = 1000, .height = 300});
    Bar b;
    // Headless keeps this callback and runs it again for later frames, clicks and hovers. Changes
    // made to `b` between frames therefore show up without passing the callback again.
    h.frame([&] { b.print_chip(); });
    const Node* m = h.find(Role::Button, "Machine, Acme One");
    const Node* r = h.find(Role::Button, "Resin, Tough grey");
    const Node* s = h.find(Role::Button, VALUES);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(s, nullptr);
    const ImRect mr = rect_of(*m);
    const ImRect rr = rect_of(*r);
    const ImRect sr = rect_of(*s);

    // 32 high, centred on the 44-point row; widths from the labels (+40, the resin's
    // caret +56); 10 points between machine and resin, none before the settings.
    for (const ImRect& z : {mr, rr, sr}) {
        EXPECT_FLOAT_EQ(z.Min.y, 46);
        EXPECT_FLOAT_EQ(z.GetHeight(), 32);
    }
    EXPECT_FLOAT_EQ(mr.Min.x, 20);
    EXPECT_FLOAT_EQ(mr.GetWidth(), width_of("Acme One") + 40);
    EXPECT_FLOAT_EQ(rr.Min.x, mr.Max.x + 10);
    EXPECT_FLOAT_EQ(rr.GetWidth(), width_of("Tough grey") + 56);
    EXPECT_FLOAT_EQ(sr.Min.x, rr.Max.x);
    EXPECT_FLOAT_EQ(sr.GetWidth(), width_of("50 \u00B5m, 2.50 s") + 40);
    // `used` is a width measured from the row's left edge at 20, not a position: machine, gap of
    // 10, resin and settings added together.
    EXPECT_FLOAT_EQ(b.used, sr.Max.x - 20);

    // Icons at 14, the caret at 11 after the resin's name only, the "/" in the gap.
    EXPECT_TRUE(h.drew_glyph(font_at(14), 0xE3DC, &mr));
    EXPECT_TRUE(h.drew_glyph(font_at(14), 0xE79E, &rr));
    EXPECT_TRUE(h.drew_glyph(font_at(14), 0xE434, &sr));
    EXPECT_TRUE(h.drew_glyph(font_at(11), 0xE136, &rr));
    EXPECT_FALSE(h.drew_glyph(font_at(11), 0xE136, &mr));
    const ImRect gap(mr.Max.x, mr.Min.y, rr.Min.x, mr.Max.y);
    EXPECT_TRUE(h.drew_glyph(font_at(12.5F), '/', &gap));
    EXPECT_TRUE(h.has_colour(to_imgui(FAINT), &gap));
    // The names in their colours: the machine's in text, the (tuned: no printer) resin's grey.
    EXPECT_TRUE(h.has_colour(to_imgui(TEXT), &mr));
    EXPECT_TRUE(h.has_colour(to_imgui(SOFT), &rr));
    EXPECT_FALSE(h.has_colour(to_imgui(AMBER)));

    // The seam where resin meets settings, and the outline round the whole box.
    // (The outline's straight runs have no vertices away from the corners.)
    const ImRect near_seam(sr.Min.x - 2, 40, sr.Min.x + 2, 84);
    const auto seam = h.bounds_of(to_imgui(EDGE), &near_seam);
    ASSERT_TRUE(seam);
    // The seam is one point wide and straddles the shared edge, half a point on each side, over
    // the full height of the zones.
    EXPECT_FLOAT_EQ(seam->Min.x, sr.Min.x - 0.5F);
    EXPECT_FLOAT_EQ(seam->Max.x, sr.Min.x + 0.5F);
    EXPECT_FLOAT_EQ(seam->Min.y, 46);
    EXPECT_FLOAT_EQ(seam->Max.y, 78);
    // A strip of the same width inside the resin zone finds no EDGE colour, which confirms that
    // the strip above measured the seam and not the outline passing by.
    const ImRect middle_of_resin(rr.GetCenter().x - 2, 40, rr.GetCenter().x + 2, 84);
    EXPECT_FALSE(h.has_colour(to_imgui(EDGE), &middle_of_resin));
    // With no rectangle given, the bounds take in every EDGE vertex of the frame, the seam
    // included. The slack of 1.5 allows for the line's thickness and for which side of the box's
    // edge it lies on.
    const auto outline = h.bounds_of(to_imgui(EDGE));
    ASSERT_TRUE(outline);
    EXPECT_NEAR(outline->Min.x, 20, 1.5);
    EXPECT_NEAR(outline->Max.x, sr.Max.x, 1.5);
    EXPECT_NEAR(outline->Min.y, 46, 1.5);
    EXPECT_NEAR(outline->Max.y, 78, 1.5);
    // No fill at rest.
    EXPECT_FALSE(h.has_colour(to_imgui(HOVER_FILL)));
    EXPECT_FALSE(h.has_colour(to_imgui(ACTIVE_FILL)));
}

TEST(PrintChipFrames, FillsHaveTheirOwnCornersAndTheActiveSettingsZoneIsLit) {
    Headless h(Headless::Options{.width = 1000, .height = 300});
    Bar b;
    h.frame([&] { b.print_chip(); });
    // The labels stay the same throughout this test, so rectangles taken from the first frame
    // remain right for every hover below.
    const ImRect mr = rect_of(*h.find(Role::Button, "Machine, Acme One"));
    const ImRect rr = rect_of(*h.find(Role::Button, "Resin, Tough grey"));
    const ImRect sr = rect_of(*h.find(Role::Button, VALUES));

    ASSERT_TRUE(h.hover(Role::Button, "Machine, Acme One"));
    ASSERT_TRUE(h.has_colour(to_imgui(HOVER_FILL), &mr));
    // The machine zone stands apart behind the gap, so all four of its corners are rounded. Resin
    // and settings touch, so each is square on the shared side and rounded on the outer one, which
    // lets their fills meet at the seam.
    EXPECT_EQ(corners_of(h, HOVER_FILL, mr), (Corners{false, false, false, false}));
    EXPECT_FALSE(h.has_colour(to_imgui(HOVER_FILL), &rr));

    ASSERT_TRUE(h.hover(Role::Button, "Resin, Tough grey"));
    ASSERT_TRUE(h.has_colour(to_imgui(HOVER_FILL), &rr));
    EXPECT_EQ(corners_of(h, HOVER_FILL, rr), (Corners{false, true, true, false}));

    ASSERT_TRUE(h.hover(Role::Button, VALUES));
    ASSERT_TRUE(h.has_colour(to_imgui(HOVER_FILL), &sr));
    EXPECT_EQ(corners_of(h, HOVER_FILL, sr), (Corners{true, false, false, true}));
    EXPECT_FALSE(h.has_colour(to_imgui(LIGHT_ACCENT), &sr));

    // Print settings current: filled and its glyph light, without the pointer, and
    // the pointer over it does not change that.
    b.app.tool = Tool::PrintSettings;
    // y = 250 is far below the row's bottom at 84, so no zone is hovered and the fill found next
    // can only come from the current tool.
    h.move(500, 250);
    h.frame();
    EXPECT_FALSE(h.has_colour(to_imgui(HOVER_FILL)));
    ASSERT_TRUE(h.has_colour(to_imgui(ACTIVE_FILL), &sr));
    EXPECT_EQ(corners_of(h, ACTIVE_FILL, sr), (Corners{true, false, false, true}));
    EXPECT_TRUE(h.has_colour(to_imgui(LIGHT_ACCENT), &sr));
    EXPECT_TRUE(h.drew_glyph(font_at(14), 0xE434, &sr));
    ASSERT_TRUE(h.hover(Role::Button, VALUES));
    // When the zone is both current and hovered, the active fill replaces the hover fill; the two
    // are not drawn on top of each other.
    EXPECT_FALSE(h.has_colour(to_imgui(HOVER_FILL), &sr));
    EXPECT_TRUE(h.has_colour(to_imgui(ACTIVE_FILL), &sr));
}

TEST(PrintChipFrames, TabMovesAFocusRingFromZoneToZone) {
    Headless h(Headless::Options{.width = 1000, .height = 300});
    Bar b;
    h.frame([&] { b.print_chip(); });
    EXPECT_FALSE(h.has_colour(to_imgui(ACCENT)));
    h.key(quorvel_app::testing::keys::TAB);
    // Keyboard focus in ImGui settles over the frames after the key press, so the tree is read
    // only after a few of them.
    h.frames(3);
    const Node* m = h.find(Role::Button, "Machine, Acme One");
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(m->focused);
    const ImRect mr = rect_of(*m);
    // No ACCENT was on screen before Tab, and these bounds cover the whole frame. Their matching
    // the machine zone therefore also shows that no other zone has a ring.
    const auto ring = h.bounds_of(to_imgui(ACCENT));
    ASSERT_TRUE(ring);
    EXPECT_NEAR(ring->Min.x, mr.Min.x, 1.5);
    EXPECT_NEAR(ring->Max.x, mr.Max.x, 1.5);
    EXPECT_NEAR(ring->Min.y, mr.Min.y, 1.5);
    EXPECT_NEAR(ring->Max.y, mr.Max.y, 1.5);

    h.key(quorvel_app::testing::keys::TAB);
    h.frames(3);
    const Node* r = h.find(Role::Button, "Resin, Tough grey");
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->focused);
    const ImRect rr = rect_of(*r);
    EXPECT_TRUE(h.has_colour(to_imgui(ACCENT), &rr));
    EXPECT_FALSE(h.has_colour(to_imgui(ACCENT), &mr));

    // Enter on the focused zone opens its menu.
    b.user_library();
    h.key(quorvel_app::testing::keys::ENTER);
    h.frames(2);
    EXPECT_NE(h.find(Role::Button, "Edit this resin..."), nullptr);
}

// ---- Room.

TEST(PrintChipFrames, NothingIsDrawnBelow48PointsForTheNamesAndAllAt48) {
    Headless h(Headless::Options{.width = 1000, .height = 300});
    Bar b;
    // An empty frame comes before the measuring, so that the chip's very first frame already has
    // the budget under test.
    h.frame([&] {});
    // The infinite limit keeps the label from being cut, so this is the full width of the settings
    // zone, which does not give way to the names.
    const float settings =
        chip::Part::make(chip::SLIDERS_GLYPH, "50 \u00B5m, 2.50 s", SOFT, std::numeric_limits<float>::infinity(), {})
            .width;
    // The budget is the settings zone, the gap of 10, the fixed 40 of the machine zone, the fixed
    // 56 of the resin zone and 48 for the names. Float rounding may leave names_room() a hair
    // under 48, so the loop steps to the next representable value until the limit is really met.
    float at_48 = settings + 10 + 40 + 56 + 48;
    while (chip::names_room(at_48, settings) < 48) at_48 = std::nextafter(at_48, 1e9F);

    b.budget = at_48;
    h.frame([&] { b.print_chip(); });
    EXPECT_NE(h.find(Role::Button, "Machine, Acme One"), nullptr);
    EXPECT_NE(h.find(Role::Button, "Resin, Tough grey"), nullptr);
    EXPECT_NE(h.find(Role::Button, VALUES), nullptr);
    EXPECT_GT(b.used, 0);

    // Open a menu, then shrink to 47.9 for the names: no zone, no paint, no menu.
    b.user_library();
    ASSERT_TRUE(h.click(Role::Button, "Machine, Acme One"));
    ASSERT_NE(h.find(Role::Button, "Machine and resin..."), nullptr);
    // A tenth of a point less leaves 47.9 for the names. The chip then drops out as a whole
    // instead of shrinking further, taking the open menu with it.
    b.budget = at_48 - 0.1F;
    h.frame();
    EXPECT_TRUE(h.tree().nodes().empty());
    EXPECT_TRUE(h.vertices().empty());
    EXPECT_FLOAT_EQ(b.used, 0);
    // Given room again, the chip comes back with its menu closed.
    b.budget = at_48;
    // The second frame gives a menu that was still held open the chance to appear, so its absence
    // below means that it was really closed.
    h.frames(2);
    EXPECT_NE(h.find(Role::Button, "Machine, Acme One"), nullptr);
    EXPECT_EQ(h.find(Role::Button, "Machine and resin..."), nullptr);
}

TEST(PrintChipFrames, ALongMachineNameGivesWayToAShortResinName) {
    Headless h(Headless::Options{.width = 1000, .height = 300});
    Bar b;
    const std::string long_name = "Acme Extraordinarily Long Printer Name For Tests";
    b.app.doc.plate.name = long_name;
    b.app.machine.slicing.resin.name = "Grey";
    h.frame([&] {});
    const float settings =
        chip::Part::make(chip::SLIDERS_GLYPH, "50 \u00B5m, 2.50 s", SOFT, std::numeric_limits<float>::infinity(), {})
            .width;
    const float r = width_of("Grey");
    // The case needs a resin name narrower than half of the 80 points. A wider font would make
    // this a different case, so the test stops here instead of failing on the widths below.
    ASSERT_LT(r, 40);
    b.budget = settings + 10 + 40 + 56 + 80;  // 80 for the two names
    h.frame([&] { b.print_chip(); });

    const Node* m = h.find(Role::Button, "Machine, " + long_name);
    const Node* res = h.find(Role::Button, "Resin, Grey");
    ASSERT_NE(m, nullptr);
    ASSERT_NE(res, nullptr);
    EXPECT_FLOAT_EQ(res->width, r + 56);
    // The machine's name gets what the resin's name leaves over. If "Grey" were 28 wide, the limit
    // would be 80 - 28 = 52 and the zone at most 52 + 40 = 92; the 0.01 absorbs float rounding.
    EXPECT_LE(m->width, 80 - r + 40 + 0.01F);
    // A cut falls between characters, so the zone may end a little short of its share. Being 12
    // points or more short would mean that room was left unused.
    EXPECT_GT(m->width, 80 - r + 40 - 12);

    // The part itself: cut to the limit and ended with "…"; the limit never cuts a
    // name that fits.
    const chip::Part cut = chip::Part::make(chip::PRINTER_GLYPH, long_name, TEXT, 60, {});
    EXPECT_TRUE(cut.label.ends_with("\u2026"));
    EXPECT_LE(cut.label_width, 60);
    EXPECT_FLOAT_EQ(cut.width, cut.label_width + 40);
    // The caret accounts for the 16 points by which 56 exceeds 40. Passing {} for the last
    // argument leaves it out.
    const chip::Part whole = chip::Part::make(chip::FLASK_GLYPH, "Grey", SOFT, 60, chip::CARET_GLYPH);
    EXPECT_EQ(whole.label, "Grey");
    EXPECT_FLOAT_EQ(whole.width, r + 56);
    // A negative limit is treated as no room for any character: the label shrinks to the "…" alone
    // and never becomes empty.
    const chip::Part none = chip::Part::make(chip::PRINTER_GLYPH, long_name, TEXT, -5, {});
    EXPECT_EQ(none.label, "\u2026");
}

TEST(PrintChipFrames, AnUntunedResinIsAmber) {
    Headless h(Headless::Options{.width = 1000, .height = 300});
    Bar b;
    auto& slicing = b.app.machine.slicing;
    // With a printer set, the resin must have a tuning under that printer's id. Here chosen_resin
    // has none, so the zone turns from SOFT to AMBER.
    slicing.printer_id = "acme-one";
    h.frame([&] { b.print_chip(); });
    const ImRect rr = rect_of(*h.find(Role::Button, "Resin, Tough grey"));
    EXPECT_TRUE(h.has_colour(to_imgui(AMBER), &rr));
    EXPECT_FALSE(h.has_colour(to_imgui(SOFT), &rr));

    // The colour follows the tunings in chosen_resin, while the label shows resin.name. Only the
    // tunings change here, so the zone keeps its place and `rr` stays valid.
    slicing.chosen_resin.printers.emplace("acme-one", printer_profiles::material::PrinterTuning{});
    h.frame();
    EXPECT_FALSE(h.has_colour(to_imgui(AMBER), &rr));
    EXPECT_TRUE(h.has_colour(to_imgui(SOFT), &rr));
}

// ---- The menus.

TEST(PrintChipFrames, MachineMenuOffersTheUsersPrintersAndMakesThePickCurrent) {
    Headless h(Headless::Options{.width = 1000, .height = 400});
    Bar b;
    // Without a plate name the machine zone shows "Select a printer", and its accessible name
    // changes with it.
    b.app.doc.plate.name.reset();
    b.user_library();
    h.frame([&] { b.print_chip(); });
    ASSERT_TRUE(h.click(Role::Button, "Machine, Select a printer"));
    h.frame();
    const Node* one = h.find(Role::Button, "Acme One");
    const Node* two = h.find(Role::Button, "Acme Two");
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_FALSE(one->selected);
    EXPECT_FALSE(two->selected);
    EXPECT_LT(one->y, two->y);  // by id
    EXPECT_EQ(h.find(Role::Button, "Elegoo Mars 4"), nullptr);
    EXPECT_NE(h.find(Role::Button, "Machine and resin..."), nullptr);
    // Under the zone.
    const Node* zone = h.find(Role::Button, "Machine, Select a printer");
    EXPECT_GE(one->y, zone->y + zone->height);

    // The zone closes what it opened.
    ASSERT_TRUE(h.click(Role::Button, "Machine, Select a printer"));
    h.frame();
    EXPECT_EQ(h.find(Role::Button, "Acme One"), nullptr);

    ASSERT_TRUE(h.click(Role::Button, "Machine, Select a printer"));
    h.frame();
    ASSERT_TRUE(h.click(Role::Button, "Acme Two"));
    h.frame();
    // A pick changes three places together: the printer used for slicing, the plate's name that
    // the zone shows, and the printer the network record is bound to.
    EXPECT_EQ(b.app.machine.slicing.printer_id, "acme-two");
    EXPECT_EQ(b.app.doc.plate.name, "Acme Two");
    EXPECT_EQ(b.app.machine.network.bound, "acme-two");
    EXPECT_EQ(h.find(Role::Button, "Acme One"), nullptr);
    ASSERT_NE(h.find(Role::Button, "Machine, Acme Two"), nullptr);

    ASSERT_TRUE(h.click(Role::Button, "Machine, Acme Two"));
    h.frame();
    ASSERT_NE(h.find(Role::Button, "Acme Two"), nullptr);
    EXPECT_TRUE(h.find(Role::Button, "Acme Two")->selected);
    EXPECT_FALSE(h.find(Role::Button, "Acme One")->selected);
    ASSERT_TRUE(h.click(Role::Button, "Machine and resin..."));
    h.frame();
    auto& settings = b.app.machine.settings;
    EXPECT_TRUE(settings.machines_open);
    EXPECT_FALSE(settings.editing_resin);
    // The window opens on the printer picked a moment ago, not merely on the first one in the
    // library.
    EXPECT_EQ(settings.selected, (quorvel_app::settings::Node{quorvel_app::settings::Node::Printer{"acme-two"}}));
    EXPECT_EQ(h.find(Role::Button, "Machine and resin..."), nullptr);
}

TEST(PrintChipFrames, MachineMenuWithoutPrintersOfTheUsersOwnSaysHowToAddOne) {
    Headless h(Headless::Options{.width = 1000, .height = 400});
    Bar b;
    // The catalogue is not empty, but its only printer is a shipped one, which the menu does not
    // offer; it shows the hint instead.
    b.app.machine.slicing.catalogue.printers.emplace("bundled", printer("bundled", "Elegoo", "Mars 4", false));
    h.frame([&] { b.print_chip(); });
    ASSERT_TRUE(h.click(Role::Button, "Machine, Acme One"));
    h.frame();
    const Node* text = h.find(Role::Label, "No machine yet. Add one in Machine and resin.");
    const Node* more = h.find(Role::Button, "Machine and resin...");
    ASSERT_NE(text, nullptr);
    ASSERT_NE(more, nullptr);
    EXPECT_LT(text->y, more->y);
    EXPECT_EQ(h.find(Role::Button, "Elegoo Mars 4"), nullptr);
    ASSERT_TRUE(h.click(Role::Button, "Machine and resin..."));
    // The machines window opens on its library: there is no machine of the user's own.
    EXPECT_TRUE(b.app.machine.settings.machines_open);
    EXPECT_TRUE(b.app.machine.settings.library.has_value());
}

TEST(PrintChipFrames, ResinMenuOffersTheResinsTunedForThePrinterAndMakesThePickCurrent) {
    Headless h(Headless::Options{.width = 1000, .height = 400});
    Bar b;
    b.user_library();
    auto& slicing = b.app.machine.slicing;
    slicing.printer_id = "acme-one";
    // resin.name still holds "Tough grey", yet the zone asks for a resin: the flag decides whether
    // the name is shown.
    slicing.resin_chosen = false;
    h.frame([&] { b.print_chip(); });
    ASSERT_TRUE(h.click(Role::Button, "Resin, Select a resin"));
    h.frame();
    ASSERT_NE(h.find(Role::Button, "Tuned grey"), nullptr);
    EXPECT_FALSE(h.find(Role::Button, "Tuned grey")->selected);
    EXPECT_EQ(h.find(Role::Button, "Other clear"), nullptr);
    ASSERT_TRUE(h.click(Role::Button, "Tuned grey"));
    h.frame();
    EXPECT_EQ(slicing.resin_id, "r-tuned");
    EXPECT_TRUE(slicing.resin_chosen);
    // The pick fills both copies: chosen_resin, whose tunings decide the colour, and resin, whose
    // name the zone shows. Updating just one would leave label and colour describing different
    // resins.
    EXPECT_EQ(slicing.chosen_resin.name, "Tuned grey");
    EXPECT_EQ(slicing.resin.name, "Tuned grey");
    EXPECT_EQ(h.find(Role::Button, "Edit this resin..."), nullptr);
    ASSERT_NE(h.find(Role::Button, "Resin, Tuned grey"), nullptr);

    ASSERT_TRUE(h.click(Role::Button, "Resin, Tuned grey"));
    h.frame();
    ASSERT_NE(h.find(Role::Button, "Tuned grey"), nullptr);
    EXPECT_TRUE(h.find(Role::Button, "Tuned grey")->selected);
    ASSERT_TRUE(h.click(Role::Button, "Edit this resin..."));
    const auto& settings = b.app.machine.settings;
    EXPECT_TRUE(settings.machines_open);
    EXPECT_TRUE(settings.editing_resin);
    EXPECT_EQ(settings.selected,
              (quorvel_app::settings::Node{quorvel_app::settings::Node::Resin{"acme-one", "r-tuned"}}));

    // A printer none of the user's resins is tuned for.
    slicing.printer_id = "bundled";
    h.frame();
    ASSERT_TRUE(h.click(Role::Button, "Resin, Tuned grey"));
    h.frame();
    EXPECT_NE(h.find(Role::Label, "No resins on this printer yet. Add them in Machine and resin."), nullptr);
    // find() matches the whole name, so the zone "Resin, Tuned grey", still on screen, does not
    // count as the menu's entry.
    EXPECT_EQ(h.find(Role::Button, "Tuned grey"), nullptr);
    EXPECT_EQ(h.find(Role::Button, "Other clear"), nullptr);
    EXPECT_NE(h.find(Role::Button, "Edit this resin..."), nullptr);
}

TEST(PrintChipFrames, SettingsZoneOpensPrintSettingsThenHidesAndShowsTheInspector) {
    Headless h(Headless::Options{.width = 1000, .height = 300});
    Bar b;
    // Starts from another tool with the inspector closed, so the first click has to change both.
    // From then on the clicks only toggle the inspector: open, closed, open, with the tool staying
    // on PrintSettings.
    b.app.tool = Tool::Cut;
    b.app.view.inspector_open = false;
    h.frame([&] { b.print_chip(); });
    ASSERT_TRUE(h.click(Role::Button, VALUES));
    EXPECT_EQ(b.app.tool, Tool::PrintSettings);
    EXPECT_TRUE(b.app.view.inspector_open);
    ASSERT_TRUE(h.click(Role::Button, VALUES));
    EXPECT_FALSE(b.app.view.inspector_open);
    ASSERT_TRUE(h.click(Role::Button, VALUES));
    EXPECT_TRUE(b.app.view.inspector_open);
    EXPECT_EQ(b.app.tool, Tool::PrintSettings);
}

// ---- The centred chip and its printer button.

State idle() {
    State s;
    s.state = "idle";
    return s;
}

// Saved boards that answer (a reading each), the chip's scan just started.
void answering(quorvel_app::network::Network& net, std::size_t n) {
    const std::vector<std::pair<std::string, std::string>> boards = {{"Bench", "mb-1"}, {"Shelf", "mb-2"}};
    for (std::size_t i = 0; i < n; ++i) {
        net.boards.push_back(
            network_records::board(boards[i].first, boards[i].second, "10.0.0." + std::to_string(7 + i)));
        // The key "sdcp:" plus the board's id is also what network.sheet holds once a printer is
        // picked, so the checks on the sheet depend on this form.
        net.watches["sdcp:" + boards[i].second].last = Reading{idle()};
    }
    // A scan marked as done at time 0 makes the next one due only after 30 seconds, so the short
    // tests using these boards start none.
    net.scanned = true;
    net.last_scan = 0.0;
}

TEST(CentredChipFrames, NoPrinterInViewLeavesTheWholeBudgetToThePrintChip) {
    Headless h(Headless::Options{.width = 1000, .height = 300});
    Bar b;
    // With a last scan at time 0 the chip does not start one on its first frame, and the record
    // stays without boards.
    b.app.machine.network.last_scan = 0.0;
    h.frame([&] { b.centred_chip(); });
    EXPECT_EQ(h.find(Role::Button, "Printers on the network"), nullptr);
    const Node* m = h.find(Role::Button, "Machine, Acme One");
    ASSERT_NE(m, nullptr);
    EXPECT_FLOAT_EQ(m->x, 20);
    const Node* s = h.find(Role::Button, VALUES);
    EXPECT_FLOAT_EQ(b.used, s->x + s->width - 20);
}

TEST(CentredChipFrames, OnePrinterButtonOpensItsSheetAndTakes38PointsOfTheBudget) {
    Headless h(Headless::Options{.width = 1000, .height = 300});
    Bar b;
    answering(b.app.machine.network, 1);
    h.frame([&] { b.centred_chip(); });
    const Node* button_node = h.find(Role::Button, "Printers on the network");
    ASSERT_NE(button_node, nullptr);
    const ImRect br = rect_of(*button_node);
    EXPECT_FLOAT_EQ(br.Min.x, 20);
    EXPECT_FLOAT_EQ(br.Min.y, 46);
    EXPECT_FLOAT_EQ(br.GetWidth(), 32);
    EXPECT_FLOAT_EQ(br.GetHeight(), 32);
    // The ring in the button; no badge (its disc is the only (30, 35, 41) there).
    EXPECT_TRUE(h.drew_glyph(font_at(0.85F * 14), 0xE3DC, &br));
    EXPECT_FALSE(h.has_colour(to_imgui(ACTIVE_FILL), &br));
    // The print chip after the toolkit's spacing.
    const Node* m = h.find(Role::Button, "Machine, Acme One");
    ASSERT_NE(m, nullptr);
    EXPECT_FLOAT_EQ(m->x, br.Max.x + ImGui::GetStyle().ItemSpacing.x);
    const Node* s = h.find(Role::Button, VALUES);
    EXPECT_FLOAT_EQ(b.used, s->x + s->width - 20);

    ASSERT_TRUE(h.click(Role::Button, "Printers on the network"));
    EXPECT_EQ(b.app.machine.network.sheet, "sdcp:mb-1");
    EXPECT_EQ(h.find(Role::Button, "Bench"), nullptr);  // no pop-up

    // A budget the print chip fits only without the button: the button alone shows.
    h.frame([&] {});
    const float settings =
        chip::Part::make(chip::SLIDERS_GLYPH, "50 \u00B5m, 2.50 s", SOFT, std::numeric_limits<float>::infinity(), {})
            .width;
    // Alone, the print chip would have 48 + 20 = 68 points for its names. The button takes 38,
    // which leaves 30, under the 48 it needs.
    b.budget = settings + 10 + 40 + 56 + 48 + 20;
    h.frame([&] { b.centred_chip(); });
    EXPECT_NE(h.find(Role::Button, "Printers on the network"), nullptr);
    EXPECT_EQ(h.find(Role::Button, "Machine, Acme One"), nullptr);
    // With the print chip gone, only the button's 32 points count; the spacing after it is not
    // included.
    EXPECT_FLOAT_EQ(b.used, 32);
}

TEST(CentredChipFrames, TwoPrintersShowABadgeAndThePopUpPicksTheSheet) {
    Headless h(Headless::Options{.width = 1000, .height = 400});
    Bar b;
    auto& net = b.app.machine.network;
    answering(net, 2);
    // A sheet from before makes it visible that opening the list changes nothing: with two
    // printers the button only offers a choice, whereas with one it sets the sheet directly.
    net.sheet = "sdcp:earlier";
    h.frame([&] { b.centred_chip(); });
    const ImRect br = rect_of(*h.find(Role::Button, "Printers on the network"));
    // The badge: a disc of radius 6.5 centred 4 left of the right edge, 5 below the top,
    // with "2" on it.
    const ImRect badge(br.Max.x - 4 - 6.5F, br.Min.y + 5 - 6.5F, br.Max.x - 4 + 6.5F, br.Min.y + 5 + 6.5F);
    const auto disc = h.bounds_of(to_imgui(ACTIVE_FILL), &badge);
    ASSERT_TRUE(disc);
    EXPECT_NEAR(disc->GetCenter().x, br.Max.x - 4, 0.6);
    EXPECT_NEAR(disc->GetCenter().y, br.Min.y + 5, 0.6);
    EXPECT_TRUE(h.drew_glyph(font_at(9), '2', &badge));
    EXPECT_TRUE(h.has_colour(to_imgui(TEXT), &badge));

    ASSERT_TRUE(h.click(Role::Button, "Printers on the network"));
    h.frame();
    EXPECT_EQ(net.sheet, "sdcp:earlier");
    const Node* shelf = h.find(Role::Button, "Shelf");
    ASSERT_NE(h.find(Role::Button, "Bench"), nullptr);
    ASSERT_NE(shelf, nullptr);
    EXPECT_GE(shelf->y, br.Max.y);

    // The button closes the list it opened; opened again, a pick names the sheet.
    ASSERT_TRUE(h.click(Role::Button, "Printers on the network"));
    h.frame();
    EXPECT_EQ(h.find(Role::Button, "Shelf"), nullptr);
    ASSERT_TRUE(h.click(Role::Button, "Printers on the network"));
    h.frame();
    ASSERT_TRUE(h.click(Role::Button, "Shelf"));
    h.frame();
    EXPECT_EQ(net.sheet, "sdcp:mb-2");
    EXPECT_EQ(h.find(Role::Button, "Shelf"), nullptr);

    // The keyboard: Tab reaches the button first, its ring round it; Enter opens the list.
    h.move(500, 250);
    h.key(quorvel_app::testing::keys::TAB);
    h.frames(3);
    ASSERT_TRUE(h.find(Role::Button, "Printers on the network")->focused);
    const auto ring = h.bounds_of(to_imgui(ACCENT));
    ASSERT_TRUE(ring);
    EXPECT_NEAR(ring->Min.x, br.Min.x, 1.5);
    EXPECT_NEAR(ring->Max.x, br.Max.x, 1.5);
    EXPECT_NEAR(ring->Min.y, br.Min.y, 1.5);
    EXPECT_NEAR(ring->Max.y, br.Max.y, 1.5);
    h.key(quorvel_app::testing::keys::ENTER);
    h.frames(2);
    EXPECT_NE(h.find(Role::Button, "Shelf"), nullptr);
}

TEST(CentredChipFrames, ScansAtOnceThenEveryThirtySecondsNeverTwiceAtATime) {
    Headless h(Headless::Options{.width = 1000, .height = 300});
    Bar b;
    auto& net = b.app.machine.network;
    // The frame loop takes each scan's (empty) result in.
    const auto finish_scan = [&] {
        quorvel_app::status::Status status;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (net.scan && std::chrono::steady_clock::now() < deadline) net.poll(status);
        ASSERT_FALSE(net.scan);
    };

    h.frame([&] { b.centred_chip(); });
    ASSERT_EQ(net.scans_started, 1U);
    ASSERT_TRUE(net.last_scan);
    const double first = *net.last_scan;
    // last_scan is stamped with the interface's clock, the one that h.advance() moves, which is
    // why the intervals below need no real waiting.
    EXPECT_DOUBLE_EQ(first, h.now());
    finish_scan();

    // The first scan must have been taken in by now, because one still pending would hold back the
    // next. At 29 seconds nothing is due yet; one more second brings it to 30 and the second scan
    // starts.
    h.advance(29);
    EXPECT_EQ(net.scans_started, 1U);
    h.advance(1.0);
    EXPECT_EQ(net.scans_started, 2U);
    EXPECT_GE(*net.last_scan, first + 30);
    // The chip can only notice that a scan is due when it is drawn, so the start may come slightly
    // after 30 seconds, by less than a tenth.
    EXPECT_LT(*net.last_scan, first + 30.1);

    // That scan is never taken in: it runs on as far as the chip can tell.
    const double second = *net.last_scan;
    // 31 seconds is past the interval, but net.scan is still set, so neither the count nor the
    // time stamp moves.
    h.advance(31);
    EXPECT_EQ(net.scans_started, 2U);
    EXPECT_EQ(*net.last_scan, second);
    finish_scan();
    h.frame();
    // The unchanged time stamp leaves the third scan overdue, so it starts on the first frame
    // after the second one is taken in, without another 30 seconds of waiting.
    EXPECT_EQ(net.scans_started, 3U);
}

}  // namespace
