// The settings and machines windows' drafts: undo and redo of the draft in front with
// and without a recorded step, the 64-step bound, which draft the windows' flags put
// in front, picking and opening machines and resins against a catalogue over a
// temporary profile folder, and the rules that store, take off, name and list resins
// and support profiles.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>
#include <string>
#include <utility>
#include <vector>

#include "core_base/testing.hpp"
#include "printer_profiles/catalogue.hpp"
#include "printer_profiles/material.hpp"
#include "printer_profiles/printer.hpp"
#include "printer_profiles/support.hpp"
#include "quorvel_app/settings.hpp"

namespace quorvel_app::settings {
namespace {

using printer_profiles::catalogue::Entry;
using printer_profiles::catalogue::Shipped;
using printer_profiles::material::PrinterTuning;

// A compiled-in printer id (its file is "<id>.toml" among the compiled-in texts).
constexpr std::string_view SHIPPED_ID = "anycubic-photon-m3";

// A catalogue whose user store is a fresh temporary folder.
struct Folder {
    // EXPECT rather than ASSERT here and in reread: a fatal GoogleTest assertion returns from the
    // function it stands in, which works only where the return type is void.
    Folder() { EXPECT_TRUE(catalogue.overlay(temp.path()).has_value()); }

    // A fatal failure in this helper or in resin() leaves the helper alone. The calling test runs
    // on, so a failed save may show up again further down as a missing entry.
    void printer(const std::string& id, std::string manufacturer = "Acme", std::string name = "One") {
        PrinterProfile p;
        p.manufacturer = std::move(manufacturer);
        p.name = std::move(name);
        ASSERT_TRUE(catalogue.save_printer(id, p).has_value());
    }
    void resin(const std::string& id, const MaterialProfile& m) { ASSERT_TRUE(catalogue.save_resin(id, m).has_value()); }
    // The resin as a fresh catalogue reads it back from the folder.
    [[nodiscard]] MaterialProfile reread(const std::string& id) const {
        // Reading through a second catalogue proves that a change reached the files and not just
        // the entries in memory. An id missing from the folder makes at() throw, which fails the
        // test.
        Catalogue fresh;
        EXPECT_TRUE(fresh.overlay(temp.path()).has_value());
        return fresh.resins.at(id).value;
    }

    // Declared ahead of the catalogue and so destroyed after it: the temporary folder outlasts the
    // catalogue that stores into it.
    core_base::testing::TempDir temp;
    Catalogue catalogue;
};

// A resin tuned for these printers, each tuning setting the exposure to a value of its own.
MaterialProfile tuned(std::string name, const std::vector<std::string>& printers) {
    // Exposures follow the order of the list, not that of the ids: {"a-1", "c-3", "b-2"} gives a-1
    // 3.0, c-3 4.0 and b-2 5.0. Tunings that differ let a test notice when two of them are mixed
    // up.
    MaterialProfile m;
    m.name = std::move(name);
    float exposure = 3.0F;
    for (const auto& p : printers) {
        m.printers[p].exposure_s = exposure;
        exposure += 1.0F;
    }
    return m;
}

// Gives the draft four equal copies of the profile, so it starts with no edit pending and undo has
// nothing to return from. The ids are placeholders that the history tests do not look up. The move
// has to stay last, since the copies before it still read m.
ResinDraft resin_draft_of(MaterialProfile m) {
    ResinDraft d;
    d.printer = "p";
    d.resin = "r";
    d.working = m;
    d.saved = m;
    d.snapshot = m;
    d.stored = std::move(m);
    return d;
}

// ---- Undo and redo.

// The whole history walk on one draft kind: an unrecorded edit undone and redone, redo
// blocked by an unrecorded edit, 70 recorded steps keeping 64, and walking back and
// forth through all of them.
template <class D, class Edit>
void walk_history(Settings& s, D& d, Edit edit) {
    // A copy, not a reference: d.working is overwritten throughout the walk, while this stays the
    // state that everything is compared with.
    const auto original = d.working;
    // Each numbered state is built from the original and not from the one before it, so edited(8)
    // is the same value whenever it is asked for and can be compared with what the lists hold.
    const auto edited = [&](int i) {
        auto p = original;
        edit(p, i);
        return p;
    };

    // Undone before any recording: back to the snapshot, the undo list untouched.
    d.working = edited(1);
    // The working copy differs from the snapshot, so this undo returns to the snapshot and moves
    // the edit to the redo list instead of taking an entry from the undo list.
    s.undo();
    EXPECT_EQ(d.working, original);
    EXPECT_TRUE(d.undo.empty());
    ASSERT_EQ(d.redo.size(), 1U);
    // Redo brings the edit back and records the old snapshot.
    s.redo();
    EXPECT_EQ(d.working, edited(1));
    EXPECT_EQ(d.snapshot, edited(1));
    // Redo counts as a recorded step: the snapshot it leaves goes onto the undo list and the
    // restored edit becomes the new snapshot. The next undo therefore finds nothing unrecorded and
    // takes that entry.
    EXPECT_EQ(d.undo, std::vector{original});
    EXPECT_TRUE(d.redo.empty());

    // Undo of a recorded state takes the entry; an unrecorded edit then blocks redo
    // until it is recorded, which empties the redo list.
    s.undo();
    EXPECT_EQ(d.working, original);
    EXPECT_TRUE(d.undo.empty());
    d.working = edited(2);
    s.redo();
    EXPECT_EQ(d.working, edited(2));
    // The refused redo keeps its entry. It is the record() that follows which drops it, because
    // the recorded edit starts a new branch of the history.
    EXPECT_EQ(d.redo.size(), 1U);
    s.record();
    EXPECT_EQ(d.undo, std::vector{original});
    EXPECT_EQ(d.snapshot, edited(2));
    EXPECT_TRUE(d.redo.empty());
    // Recording without a change does nothing.
    s.record();
    EXPECT_EQ(d.undo.size(), 1U);

    // 70 more recorded steps: the list holds the last 64 snapshots.
    for (int i = 3; i <= 72; ++i) {
        // What record() pushes is the snapshot before the edit, so step 3 stores edited(2) and
        // step 72 stores edited(71). The newest state is never in the list itself but in the
        // snapshot.
        d.working = edited(i);
        s.record();
    }
    ASSERT_EQ(d.undo.size(), UNDO_LIMIT);
    // The list would hold 71 entries by now: the original, then edited(2) to edited(71). Keeping
    // 64 drops the oldest seven, the original and edited(2) to edited(7), which leaves edited(8)
    // in front.
    EXPECT_EQ(d.undo.front(), edited(8));
    EXPECT_EQ(d.undo.back(), edited(71));

    // From edited(72), 64 undos lead back to edited(8). The original is out of reach because its
    // entry was dropped.
    for (std::size_t i = 0; i < UNDO_LIMIT; ++i) s.undo();
    EXPECT_EQ(d.working, edited(8));
    s.undo();  // nothing left
    EXPECT_EQ(d.working, edited(8));
    // Still 64 after the 65th undo: an undo with nothing to take must not add a redo entry either.
    EXPECT_EQ(d.redo.size(), UNDO_LIMIT);
    for (std::size_t i = 0; i < UNDO_LIMIT; ++i) s.redo();
    EXPECT_EQ(d.working, edited(72));
    EXPECT_EQ(d.snapshot, edited(72));
    // Walking forward refills the undo list to exactly its bound, so the round trip loses no step.
    EXPECT_EQ(d.undo.size(), UNDO_LIMIT);
    s.redo();  // nothing left
    EXPECT_EQ(d.working, edited(72));
}

TEST(SettingsHistory, SupportDraft) {
    Settings s;
    // Both flags are needed to put the support draft in front. Without them undo, redo and record
    // would leave the draft alone and the walk would fail at its first check.
    s.settings_open = true;
    s.support_form_open = true;
    s.support_draft = Draft<SupportProfile>::make("mine", SupportProfile{});
    // Like the edits in the two tests below, this one must give a different value for each number.
    // Two equal states in a row would count as no change, record() would skip the step and the
    // counts in the walk would come out short.
    walk_history(s, *s.support_draft, [](SupportProfile& p, int i) { p.facets = 100 + static_cast<unsigned>(i); });
}

TEST(SettingsHistory, PrinterDraft) {
    Settings s;
    s.machines_open = true;
    // The printer's own page has to be showing; on the machines tab alone no draft is in front.
    s.page = MachinePage::Machine;
    s.printer_draft = Draft<PrinterProfile>::make("mine", PrinterProfile{});
    walk_history(s, *s.printer_draft, [](PrinterProfile& p, int i) { p.name = "Edited " + std::to_string(i); });
}

TEST(SettingsHistory, ResinDraftAndItsRescaleRecord) {
    Settings s;
    s.machines_open = true;
    s.editing_resin = true;
    s.resin_draft = resin_draft_of(MaterialProfile{});
    walk_history(s, *s.resin_draft,
                 [](MaterialProfile& p, int i) { p.exposure_s = 10.0F + static_cast<float>(i); });

    // Undo and redo drop the rescale record.
    ResinDraft& d = *s.resin_draft;
    // The walk ends on edited(72), an exposure of 10 + 72 = 82. This unrecorded 1.0 gives undo
    // something to take back to 82 and redo something to restore.
    d.working.exposure_s = 1.0F;
    d.carried = Carried{0.05F, 2.5F};
    s.undo();
    EXPECT_FALSE(d.carried.has_value());
    // Set again because the undo has just cleared it; otherwise the check after redo would pass
    // without redo doing anything.
    d.carried = Carried{0.05F, 2.5F};
    s.redo();
    EXPECT_EQ(d.working.exposure_s, 1.0F);
    EXPECT_FALSE(d.carried.has_value());
}

TEST(SettingsHistory, TheWindowsFlagsChooseTheDraftInFront) {
    // One row is a combination of window flags and the draft they should put in front.
    // printer_page stands for the page being MachinePage::Machine, and library for an open
    // library, whatever it holds.
    struct Case {
        const char* name;
        bool settings_open, support_form_open, support_held, machines_open, editing_resin, printer_page, library;
        Front front;
    };
    // Order of precedence in these rows: an open machines window hides the support page, even when
    // it has no draft in front itself. Within that window the library covers the printer page, and
    // the printer page covers the resins tab.
    const Case cases[] = {
        {"nothing open", false, false, false, false, false, false, false, Front::None},
        {"support page", true, true, false, false, false, false, false, Front::Support},
        {"support page held", true, true, true, false, false, false, false, Front::None},
        {"settings without its support page", true, false, false, false, false, false, false, Front::None},
        {"support page of a closed window", false, true, false, false, false, false, false, Front::None},
        {"machines tab", false, false, false, true, false, false, false, Front::None},
        {"resins tab", false, false, false, true, true, false, false, Front::Resin},
        {"printer form over the resins tab", false, false, false, true, true, true, false, Front::Printer},
        {"library over a printer page", false, false, false, true, true, true, true, Front::None},
        {"machines over the support page", true, true, false, true, false, false, false, Front::None},
        {"resins over the support page", true, true, false, true, true, false, false, Front::Resin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings s;
        s.settings_open = c.settings_open;
        s.support_form_open = c.support_form_open;
        s.support_held = c.support_held;
        s.machines_open = c.machines_open;
        s.editing_resin = c.editing_resin;
        // Without the flag the page keeps its default, which the row for the machines tab relies
        // on not being the printer page.
        if (c.printer_page) s.page = MachinePage::Machine;
        if (c.library) s.library = Library{};
        // Asked before any draft exists: the answer comes from the flags alone, so it can name a
        // draft that is absent. Undo, redo and record have to cope with that, as the end of this
        // test checks.
        EXPECT_EQ(s.front(), c.front);

        // Every draft holds an edit not yet recorded; undo reaches only the one in front.
        s.printer_draft = Draft<PrinterProfile>::make("p", PrinterProfile{});
        s.printer_draft->working.name = "edited";
        s.resin_draft = resin_draft_of(MaterialProfile{});
        s.resin_draft->working.name = "edited";
        s.support_draft = Draft<SupportProfile>::make("s", SupportProfile{});
        s.support_draft->working.name = "edited";
        s.undo();
        // Each comparison reads as "the edit survived exactly when this draft was not in front".
        // For Front::None all three edits must survive.
        EXPECT_EQ(s.printer_draft->working.name == "edited", c.front != Front::Printer);
        EXPECT_EQ(s.resin_draft->working.name == "edited", c.front != Front::Resin);
        EXPECT_EQ(s.support_draft->working.name == "edited", c.front != Front::Support);
    }

    // The draft in front is missing: nothing happens.
    Settings s;
    s.machines_open = true;
    s.page = MachinePage::Machine;
    s.undo();
    s.redo();
    s.record();
    EXPECT_FALSE(s.printer_draft.has_value());
}

// ---- Picking and the machines window.

TEST(SettingsPick, DraftsComeFromTheCatalogueAndReplaceTheEarlierOnes) {
    Folder f;
    // Saved under a compiled-in id, so a later pick finds a profile of the user's and the
    // compiled-in one can be seen to come along in the draft's extra.
    f.printer(std::string(SHIPPED_ID));
    f.printer("mine-0000aaaa");
    MaterialProfile r = tuned("Grey", {"mine-0000aaaa"});
    r.last_printer = "mine-0000aaaa";
    f.resin("grey", r);

    Settings s;
    s.type_filter = "Tough";
    s.editing_resin = true;
    s.pick(f.catalogue, Node{Node::Resin{"mine-0000aaaa", "grey"}});
    EXPECT_FALSE(s.type_filter.has_value());  // nothing was selected before
    EXPECT_TRUE(s.editing_resin);
    ASSERT_TRUE(s.printer_draft.has_value());
    EXPECT_EQ(s.printer_draft->id, "mine-0000aaaa");
    EXPECT_EQ(s.printer_draft->working.name, "One");
    EXPECT_FALSE(s.printer_draft->extra.has_value());  // not a compiled-in id
    ASSERT_TRUE(s.resin_draft.has_value());
    // tuned() gives the first printer 3.0. The draft carries that value as a plain exposure and
    // its own printers list is empty, so the form edits one flat profile.
    EXPECT_EQ(s.resin_draft->working.exposure_s, 3.0F);  // its tuning for that printer
    EXPECT_TRUE(s.resin_draft->working.printers.empty());
    EXPECT_EQ(s.resin_draft->snapshot, s.resin_draft->working);
    EXPECT_EQ(s.resin_draft->saved, s.resin_draft->working);
    // The profile as the catalogue has it, with its tunings for each printer, stays here untouched
    // beside the flattened working copy.
    EXPECT_EQ(s.resin_draft->stored, r);
    EXPECT_FALSE(s.resin_draft->second.has_value());
    EXPECT_EQ(s.selected, std::optional(Node{Node::Resin{"mine-0000aaaa", "grey"}}));

    // Another resin of the same printer keeps the type filter; the steps taken go.
    s.printer_draft->working.name = "edited";
    // The page and the open window put the printer draft in front, so that record() below stores
    // the step in it and not in the resin draft.
    s.page = MachinePage::Machine;
    s.machines_open = true;
    s.record();
    ASSERT_EQ(s.printer_draft->undo.size(), 1U);
    s.type_filter = "Tough";
    // Even with the same printer and an unknown resin, the printer draft is built afresh: the
    // recorded name "edited" falls back to "One" and the undo list is empty. Edits not saved
    // before a pick are gone.
    s.pick(f.catalogue, Node{Node::Resin{"mine-0000aaaa", "missing"}});
    EXPECT_EQ(s.type_filter, std::optional<std::string>("Tough"));
    EXPECT_TRUE(s.printer_draft->undo.empty());
    EXPECT_EQ(s.printer_draft->working.name, "One");
    EXPECT_FALSE(s.resin_draft.has_value());

    // A printer of another id: the filter goes, the machines tab shows, and a
    // compiled-in id brings its compiled-in profile along.
    s.pick(f.catalogue, Node{Node::Printer{std::string(SHIPPED_ID)}});
    EXPECT_FALSE(s.type_filter.has_value());
    EXPECT_FALSE(s.editing_resin);
    ASSERT_TRUE(s.printer_draft.has_value());
    EXPECT_EQ(s.printer_draft->extra, Catalogue::shipped_printer(SHIPPED_ID));
    // Needed beside the comparison above, because two empty optionals are equal and that check
    // would then pass with no profile at all.
    EXPECT_TRUE(s.printer_draft->extra.has_value());
    EXPECT_FALSE(s.resin_draft.has_value());

    // An id the catalogue lacks leaves no draft but is selected all the same.
    s.pick(f.catalogue, Node{Node::Printer{"gone"}});
    EXPECT_FALSE(s.printer_draft.has_value());
    EXPECT_EQ(s.selected, std::optional(Node{Node::Printer{"gone"}}));
}

TEST(SettingsPick, SupportProfilesByIdOrNone) {
    Folder f;
    SupportProfile p;
    p.name = "Mine";
    ASSERT_TRUE(f.catalogue.save_support("mine", p).has_value());
    Settings s;
    s.pick_support(f.catalogue.supports, "mine");
    ASSERT_TRUE(s.support_draft.has_value());
    EXPECT_EQ(s.support_draft->id, "mine");
    EXPECT_EQ(s.support_draft->working, p);
    EXPECT_EQ(s.support_draft->saved, p);
    EXPECT_EQ(s.support_draft->snapshot, p);
    EXPECT_FALSE(s.support_draft->extra.has_value());
    // An unknown id clears the draft instead of leaving the earlier one, so the form cannot go on
    // showing a profile that was not asked for.
    s.pick_support(f.catalogue.supports, "other");
    EXPECT_FALSE(s.support_draft.has_value());
}

TEST(SettingsMachines, OpenOnAMachineAndAResin) {
    struct Case {
        const char* name;
        std::optional<std::string_view> printer;
        std::optional<std::string_view> resin;
        std::optional<Node> selected;  // absent: the library for adding a machine
        bool editing_resin;
    };
    // The selected and editing_resin columns describe the round in which the user owns y-1 and
    // x-1. The fallback takes x-1 although y-1 is saved first, so "first" goes by id. In the row
    // with an unknown machine, grey is tuned for y-1 and not for x-1, so the fallback opens
    // without a resin.
    const Case cases[] = {
        {"the given machine and a resin tuned for it", "y-1", "grey", Node{Node::Resin{"y-1", "grey"}}, true},
        {"a resin not tuned for the machine", "x-1", "grey", Node{Node::Printer{"x-1"}}, false},
        {"an unknown resin", "y-1", "gone", Node{Node::Printer{"y-1"}}, false},
        {"no machine asked: the user's first", std::nullopt, std::nullopt, Node{Node::Printer{"x-1"}}, false},
        {"an unknown machine: the user's first", "gone", "grey", Node{Node::Printer{"x-1"}}, false},
        {"a compiled-in machine", SHIPPED_ID, std::nullopt, Node{Node::Printer{std::string(SHIPPED_ID)}}, false},
    };
    for (const bool own_machines : {true, false}) {
        auto bundled = Catalogue::bundled();
        ASSERT_TRUE(bundled.has_value());
        Folder f;
        // Replaces the catalogue that Folder had set up, including its link to the folder, so
        // overlay() has to be called again before anything is saved.
        f.catalogue = std::move(*bundled);
        ASSERT_TRUE(f.catalogue.overlay(f.temp.path()).has_value());
        if (own_machines) {
            f.printer("y-1");
            f.printer("x-1");
        }
        // Stored in both rounds. Without machines of the user's own, its tuning for y-1 names a
        // printer the catalogue lacks, and that must not be enough to open one.
        f.resin("grey", tuned("Grey", {"y-1"}));

        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (own_machines ? "" : ", no machine of the user's own"));
            Settings s;
            // Leftovers from an earlier use of the window. editing_resin starts as the opposite of
            // what is expected, so a call that left it alone would fail the check.
            s.page = MachinePage::Machine;
            s.type_filter = "Tough";
            s.editing_resin = !c.editing_resin;
            s.library = Library{"photon", "Anycubic"};
            s.open_machines(f.catalogue, c.printer, c.resin);
            EXPECT_TRUE(s.machines_open);
            EXPECT_EQ(s.page, MachinePage::Resins);
            EXPECT_FALSE(s.type_filter.has_value());

            // Compiled-in machines open when asked for by id but do not serve as the fallback:
            // with no machine of the user's own, a bundled catalogue still leads to the library.
            // An absent printer compares unequal to SHIPPED_ID.
            const bool found = own_machines || c.printer == SHIPPED_ID;
            if (!found) {
                // The library, empty and of no brand; nothing picked.
                EXPECT_EQ(s.library, std::optional(Library{}));
                EXPECT_FALSE(s.selected.has_value());
                EXPECT_FALSE(s.printer_draft.has_value());
                EXPECT_FALSE(s.resin_draft.has_value());
                continue;
            }
            EXPECT_FALSE(s.library.has_value());
            EXPECT_EQ(s.selected, c.selected);
            EXPECT_EQ(s.editing_resin, c.editing_resin);
            EXPECT_EQ(s.resin_draft.has_value(), c.editing_resin);
            EXPECT_TRUE(s.printer_draft.has_value());
        }
    }
}

TEST(SettingsMachines, ClosingKeepsTheDraftsAndTheSelection) {
    Settings s;
    s.machines_open = true;
    s.editing_resin = true;
    s.page = MachinePage::Machine;
    s.library = Library{};
    s.type_filter = "Tough";
    s.selected = Node{Node::Printer{"a-1"}};
    s.printer_draft = Draft<PrinterProfile>::make("a-1", PrinterProfile{});
    s.deleting = Deleting{Deleting::Machine{"a-1"}};
    s.calculator = Calculator::Time;
    // Closing ends what was under way in the window: the library, a pending deletion, the
    // calculator and resin editing. The page and type filter stay as they are here; it is
    // open_machines that resets those two.
    s.close_machines();
    EXPECT_FALSE(s.machines_open);
    EXPECT_FALSE(s.editing_resin);
    EXPECT_FALSE(s.library.has_value());
    EXPECT_FALSE(s.deleting.has_value());
    EXPECT_FALSE(s.calculator.has_value());
    EXPECT_EQ(s.page, MachinePage::Machine);
    EXPECT_EQ(s.type_filter, std::optional<std::string>("Tough"));
    EXPECT_TRUE(s.selected.has_value());
    EXPECT_TRUE(s.printer_draft.has_value());
}

// ---- Storing, taking off and listing.

TEST(SettingsResins, SaveAsOwnTunesForOnePrinterUnderAFreshId) {
    Folder f;
    // Occupies the id that the first draw, 01 02 03 04, would lead to.
    f.resin("grey-pro-01020304", MaterialProfile{});
    MaterialProfile r = tuned("Grey Pro!", {"a-1", "b-2"});
    r.last_printer = "b-2";
    r.exposure_s = 4.5F;

    // The first tail drawn is taken, so a second one is drawn.
    std::vector<std::vector<std::uint8_t>> draws{{0x01, 0x02, 0x03, 0x04}, {0xab, 0xcd, 0xef, 0x09}};
    std::size_t drawn = 0;
    // Plays back the prepared draws in order, copying as many bytes as the draw holds, so the span
    // passed in must have room for four. Asking for more draws than were prepared makes at() throw
    // and fails the test instead of looping.
    const auto random = [&](std::span<std::uint8_t> out) -> std::expected<void, core_base::error::IoError> {
        std::copy(draws.at(drawn).begin(), draws.at(drawn).end(), out.begin());
        ++drawn;
        return {};
    };
    const auto id = save_as_own(f.catalogue, "c-3", r, random);
    ASSERT_TRUE(id.has_value()) << id.error().message();
    // The name in lower case with a hyphen for the space and without the "!", then the four drawn
    // bytes as two hex digits each: 0x09 becomes "09", not "9".
    EXPECT_EQ(*id, "grey-pro-abcdef09");
    MaterialProfile expected = r;
    // The copy keeps the base values, such as the exposure of 4.5, but drops the tunings for a-1
    // and b-2. The new printer gets an empty tuning, so it starts from the base values.
    expected.printers = {{"c-3", PrinterTuning{}}};
    expected.last_printer = "c-3";
    EXPECT_EQ(f.catalogue.resins.at(*id).value, expected);
    EXPECT_EQ(f.reread(*id), expected);

    // A name without letters or digits, and a source that fails.
    MaterialProfile blank;
    blank.name = "★";
    // The lambda holds draws and drawn by reference, so refilling one and resetting the other is
    // enough to use it again.
    draws = {{0, 0, 0, 0}};
    drawn = 0;
    const auto plain = save_as_own(f.catalogue, "c-3", blank, random);
    ASSERT_TRUE(plain.has_value());
    // "profile" takes the place of a name that leaves no usable character, and a tail of zeros
    // still has its eight digits.
    EXPECT_EQ(*plain, "profile-00000000");
    const auto failing = [](std::span<std::uint8_t>) -> std::expected<void, core_base::error::IoError> {
        return std::unexpected(core_base::error::IoError(std::error_code(EIO, std::generic_category())));
    };
    const auto failed = save_as_own(f.catalogue, "c-3", blank, failing);
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().is<ProfileError::NoRandomness>());
}

TEST(SettingsResins, TakingAResinOffAPrinterKeepsTheResin) {
    struct Case {
        const char* name;
        std::vector<std::string> printers;
        std::optional<std::string> last_printer;
        std::vector<std::string> kept;
        std::optional<std::string> last_after;
    };
    // Kept ids are listed in the order of the printers map, which is sorted: {"a-1", "c-3", "b-2"}
    // without a-1 reads b-2, c-3. In the last row nothing is taken off, and an absent last printer
    // must not be filled in with b-2.
    const Case cases[] = {
        {"its last printer goes", {"a-1", "b-2"}, "a-1", {"b-2"}, "b-2"},
        {"the smallest id left takes over", {"a-1", "c-3", "b-2"}, "a-1", {"b-2", "c-3"}, "b-2"},
        {"another last printer stays", {"a-1", "b-2"}, "b-2", {"b-2"}, "b-2"},
        {"the only printer goes", {"a-1"}, "a-1", {}, std::nullopt},
        {"not tuned for it", {"b-2"}, std::nullopt, {"b-2"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder f;
        MaterialProfile r = tuned("Grey", c.printers);
        r.last_printer = c.last_printer;
        f.resin("grey", r);
        ASSERT_TRUE(remove_resin(f.catalogue, "a-1", "grey").has_value());
        // The entry in memory and the one read back from the folder must agree, so both go through
        // the same checks.
        for (const MaterialProfile& m : {f.catalogue.resins.at("grey").value, f.reread("grey")}) {
            std::vector<std::string> keys;
            for (const auto& [k, t] : m.printers) {
                keys.push_back(k);
                // The tunings that stay must be unchanged. In the second row c-3 has an exposure
                // of 4.0 and b-2 one of 5.0, so a mix-up would show.
                EXPECT_EQ(t, r.printers.at(k));
            }
            EXPECT_EQ(keys, c.kept);
            EXPECT_EQ(m.last_printer, c.last_after);
        }
    }

    Folder f;
    const auto missing = remove_resin(f.catalogue, "a-1", "gone");
    ASSERT_FALSE(missing.has_value());
    // get() gives a null pointer when the error is of another kind, so the check below has to stop
    // the test before the pointer is used.
    const auto* unknown = missing.error().get<ProfileError::Unknown>();
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->kind, "resin");
    EXPECT_EQ(unknown->id, "gone");
}

TEST(SettingsResins, OtherPrintersAreNamedOrGivenById) {
    Folder f;
    f.printer("a-1", "Acme", "One");
    f.printer("c-3", "Bolt", "Three");
    // d-4 is the printer being asked about and is left out of the answer. b-2 has no profile in
    // the catalogue, so its id appears in place of a manufacturer and name.
    f.resin("grey", tuned("Grey", {"c-3", "a-1", "b-2", "d-4"}));
    const auto names = other_printers(f.catalogue, "d-4", "grey");
    ASSERT_TRUE(names.has_value());
    // The order matches that of the ids a-1, b-2, c-3. Sorting the shown texts by character code
    // would put "Bolt Three" ahead of "b-2".
    EXPECT_EQ(*names, (std::vector<std::string>{"Acme One", "b-2", "Bolt Three"}));
    EXPECT_TRUE(other_printers(f.catalogue, "d-4", "gone").error().is<ProfileError::Unknown>());
}

TEST(SettingsResins, OnlyAnUntouchedNewResinOfThePrinterAloneIsThrownAway) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(MaterialProfile&);
        const char* printer;
        bool thrown_away;
    };
    // Thrown away means equal to the stock resin except for one empty tuning, for the printer
    // asked about; last_printer may name that printer too. Any edit, even a single override, makes
    // the resin worth keeping.
    const Case cases[] = {
        {"untouched", [](MaterialProfile&) {}, "p", true},
        {"its last printer is this one", [](MaterialProfile& m) { m.last_printer = "p"; }, "p", true},
        {"asked for another printer", [](MaterialProfile&) {}, "q", false},
        {"renamed", [](MaterialProfile& m) { m.name = "My resin"; }, "p", false},
        {"an override set", [](MaterialProfile& m) { m.printers["p"].bottom_layers = 4; }, "p", false},
        {"a base value changed", [](MaterialProfile& m) { m.exposure_s = 2.0F; }, "p", false},
        {"tuned for another printer too", [](MaterialProfile& m) { m.printers["q"]; }, "p", false},
    };
    Folder f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MaterialProfile m = stock_resin();
        // Indexing inserts an empty tuning when there is none, so this statement alone ties the
        // resin to p. The last row uses the same effect to add q.
        m.printers["p"];
        c.change(m);
        // Saved under the same id in each round, replacing the resin of the row before.
        f.resin("fresh", m);
        const auto answer = is_thrown_away_with_the_printer(f.catalogue.resins, c.printer, "fresh");
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, c.thrown_away);
    }
    EXPECT_EQ(stock_resin().name, "New resin");
    EXPECT_TRUE(
        is_thrown_away_with_the_printer(f.catalogue.resins, "p", "gone").error().is<ProfileError::Unknown>());
}

TEST(SettingsResins, ResinsOfAPrinterByType) {
    Folder f;
    MaterialProfile standard = tuned("Standard", {"p", "q"});
    // The padding is deliberate: the filter "Standard" must still find this resin, so the kind is
    // compared without the white space around it. Letter case does count, as the row for
    // "standard" expects nothing.
    standard.details.kind = "  Standard\t";
    MaterialProfile tough = tuned("Tough", {"p"});
    tough.details.kind = "Tough";
    // Stored ahead of a-tough, yet listed after it: the result goes by id and not by the order of
    // saving.
    f.resin("b-standard", standard);
    f.resin("a-tough", tough);
    f.resin("c-elsewhere", tuned("Elsewhere", {"q"}));
    // A resin that is not the user's is never listed.
    f.catalogue.resins.emplace("d-shipped", Entry<MaterialProfile>{"d-shipped", tuned("Shipped", {"p"}), Shipped{}});

    struct Case {
        std::optional<std::string> type;
        std::vector<std::string> ids;
    };
    for (const Case& c : {Case{std::nullopt, {"a-tough", "b-standard"}}, Case{"Standard", {"b-standard"}},
                          Case{"standard", {}}, Case{"Tough", {"a-tough"}}}) {
        SCOPED_TRACE(c.type.value_or("all types"));
        std::vector<std::string> ids;
        for (const auto& entry : resins_of(f.catalogue.resins, "p", c.type)) {
            ids.push_back(entry.get().id);
            // Compares addresses, not values: the list refers to the catalogue's own entries, so
            // it must not be used after those entries are gone.
            EXPECT_EQ(&entry.get(), &f.catalogue.resins.at(entry.get().id));
        }
        EXPECT_EQ(ids, c.ids);
    }
}

TEST(SettingsSupports, KeepSupportTakesTheFirstFreeNumber) {
    Folder f;
    SupportProfile p;
    for (const char* id : {"heavy", "heavy-2"}) ASSERT_TRUE(f.catalogue.save_support(id, p).has_value());
    struct Case {
        const char* name;
        const char* id;
    };
    // The rows build on one another. The first saves heavy-3, which is why the same name gives
    // heavy-4 in the second; reordering them changes the expected ids. A name with no number
    // needed gets none, and an empty name becomes "profile".
    for (const Case c : {Case{"Heavy", "heavy-3"}, Case{"Heavy", "heavy-4"}, Case{"My Profile", "my-profile"},
                         Case{"", "profile"}}) {
        SCOPED_TRACE(c.name);
        p.name = c.name;
        const auto id = keep_support(f.catalogue, p);
        ASSERT_TRUE(id.has_value()) << id.error().message();
        EXPECT_EQ(*id, c.id);
        EXPECT_EQ(f.catalogue.supports.at(*id).value, p);
        EXPECT_TRUE(std::filesystem::exists(f.temp.path() / "supports" / (*id + ".toml")));
    }

    // Without a user store the catalogue's error comes back.
    Catalogue bare;
    // No overlay() was called on this catalogue, so it has no folder to save into.
    EXPECT_TRUE(keep_support(bare, p).error().is<ProfileError::NoUserDir>());
}

}  // namespace
}  // namespace quorvel_app::settings
