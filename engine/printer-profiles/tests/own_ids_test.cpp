// Own ids for user copies: random tails, which copies are bare, and moving them (and
// the resins' tunings) to ids of their own without ever losing a profile.

#include "printer_profiles/own_ids.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core_base/testing.hpp"
#include "profile_folder.hpp"

namespace {

using core_base::testing::TempDir;
using printer_profiles::catalogue::Catalogue;
using printer_profiles::catalogue::Kind;
using printer_profiles::error::ProfileError;
using printer_profiles::material::MaterialProfile;
using printer_profiles::material::PrinterTuning;
using printer_profiles::own_ids::bare;
using printer_profiles::own_ids::give_own_ids;
using printer_profiles::own_ids::has_tail;
using printer_profiles::own_ids::Renamed;
using printer_profiles::own_ids::retarget_tuning;
using printer_profiles::own_ids::tail;
using printer_profiles::printer::PrinterProfile;
using profile_folder::counting_random;
using profile_folder::names_in;
using profile_folder::ScriptedRandom;
using profile_folder::write_file;

// The maker is the same for all printers built here, so two profiles differ only by name and a
// whole-profile comparison tells which one ended up under an id.
PrinterProfile printer_named(const std::string& name) {
    PrinterProfile p;
    p.name = name;
    p.manufacturer = "Workshop";
    return p;
}

MaterialProfile resin_named(const std::string& name) {
    MaterialProfile r;
    r.name = name;
    return r;
}

// The exposure serves as a marker: after ids have moved, the number shows which original tuning is
// now stored under a key.
PrinterTuning tuning_with_exposure(float s) {
    PrinterTuning t;
    t.exposure_s = s;
    return t;
}

// A catalogue of the compiled-in profiles over a fresh folder.
struct Folder {
    TempDir root;
    Catalogue catalogue;

    // Uses EXPECT because the fatal ASSERT macros return from the function and cannot be used in a
    // constructor. If the bundled profiles fail to load, the catalogue stays default-constructed
    // and the test is already marked as failed.
    Folder() {
        auto c = Catalogue::bundled();
        EXPECT_TRUE(c.has_value());
        if (c) catalogue = std::move(*c);
    }
    // Writes the files, then lays the folder over the catalogue.
    void overlay() {
        // The files have to be in place before this call, which is why the tests put their
        // profiles first. A fatal check in a helper leaves only the helper, not the calling test.
        auto ok = catalogue.overlay(root.path());
        ASSERT_TRUE(ok.has_value()) << ok.error().debug();
    }
    void put_printer(const std::string& id, const PrinterProfile& p) {
        // The id becomes the file name and is not checked here, so tests can also create names
        // such as "My Printer" that break the id rule.
        write_file(root / "printers" / (id + ".toml"), *p.to_toml_string("t"));
    }
    void put_resin(const std::string& id, const MaterialProfile& r) {
        write_file(root / "resins" / (id + ".toml"), *r.to_toml_string("t"));
    }
    [[nodiscard]] std::vector<std::string> files(const std::string& folder) const {
        // A kind for which nothing was written may have no folder at all; that counts as no files
        // instead of being an error from listing it.
        return std::filesystem::exists(root.path() / folder) ? names_in(root.path() / folder)
                                                             : std::vector<std::string>{};
    }
    // Reads the file afresh from disk, apart from the catalogue, so a test can show that memory
    // and disk agree. When loading fails it records the failure and returns a default profile,
    // which lets the caller's comparison go on without touching a missing value.
    [[nodiscard]] MaterialProfile resin_file(const std::string& id) const {
        auto r = MaterialProfile::load(root.path() / "resins" / (id + ".toml"));
        EXPECT_TRUE(r.has_value()) << id;
        return r.value_or(MaterialProfile{});
    }
};

TEST(Tail, EightLowerCaseDigitsInTheOrderDrawn) {
    // Four bytes give eight digits, two for each byte with the high digit first: 0x0A becomes "0a"
    // and 0x7B becomes "7b". The values cover upper-case letters and dropped zeros, the two likely
    // slips in formatting.
    ScriptedRandom r{.bytes = {0x0A, 0xFF, 0x00, 0x7B}};
    EXPECT_EQ(tail(r), "0aff007b");
    // Each byte is below 16, so without padding the tail would shrink to "1234" and no longer have
    // its fixed length.
    ScriptedRandom small{.bytes = {1, 2, 3, 4}};
    EXPECT_EQ(tail(small), "01020304");

    // The system's source.
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        auto t = tail();
        ASSERT_TRUE(t.has_value());
        ASSERT_EQ(t->size(), 8U);
        EXPECT_EQ(t->find_first_not_of("0123456789abcdef"), std::string::npos) << *t;
        seen.insert(*t);
    }
    // Asks only for two different tails among twenty. Demanding twenty different ones would allow
    // a rare chance failure, while twenty equal draws would mean a source that does not vary.
    EXPECT_GT(seen.size(), 1U);
}

TEST(Tail, FailingSourceGivesNoRandomness) {
    auto t = tail(profile_folder::failing_random);
    ASSERT_FALSE(t.has_value());
    // The failure has its own kind with a fixed message, and the cause from the source stays
    // reachable beneath it through source().
    EXPECT_TRUE(t.error().is<ProfileError::NoRandomness>());
    EXPECT_EQ(t.error().message(), "this platform gave no randomness to name a profile with");
    ASSERT_NE(t.error().source(), nullptr);
    EXPECT_EQ(t.error().source()->message(), "no entropy");
}

TEST(OwnIds, TailRule) {
    // A tail is a hyphen and exactly eight lower-case hexadecimal digits at the very end, after a
    // stem that is not empty. Digits alone or letters alone are enough, and the stem may itself
    // end in a hyphen, as in "x--ffffffff".
    for (const char* tailed : {"shop-0a1b2c3d", "a-b-00000000", "x--ffffffff", "my-printer-deadbeef"}) {
        EXPECT_TRUE(has_tail(tailed)) << tailed;
    }
    // Each id misses the rule in one way: upper case, seven digits, nine digits, an empty stem, no
    // hyphen, a letter beyond f, a hyphen after the digits, an empty id, and no tail at all.
    for (const char* plain : {"x-0A1B2C3D", "x-0a1b2c3", "x-0a1b2c3d4", "-0a1b2c3d", "0a1b2c3d", "x-0a1b2c3g",
                              "shop-0a1b2c3d-", "", "my-printer"}) {
        EXPECT_FALSE(has_tail(plain)) << plain;
    }
}

TEST(OwnIds, BareListsUserCopiesWithoutTailsInIdOrder) {
    Folder f;
    // Written in reverse order on purpose, so the sorted result cannot come from the order in
    // which the files were made.
    f.put_printer("zeta", printer_named("Z"));
    f.put_printer("alpha", printer_named("A"));
    f.put_printer("elegoo-mars-5", printer_named("Own Mars"));  // a compiled-in id keeps it
    f.put_printer("shop-0a1b2c3d", printer_named("S"));
    f.put_resin("grey", resin_named("Grey"));
    f.put_resin("grey-0a1b2c3d", resin_named("Tailed grey"));
    f.overlay();
    EXPECT_EQ(bare(f.catalogue, Kind::Printer), (std::vector<std::string>{"alpha", "zeta"}));
    EXPECT_EQ(bare(f.catalogue, Kind::Resin), std::vector<std::string>{"grey"});
    // No support profile was written, so the user has none to list; the compiled-in ones do not
    // count as user copies.
    EXPECT_TRUE(bare(f.catalogue, Kind::Support).empty());
}

TEST(OwnIds, MovesABarePrinterToAnIdOfItsOwn) {
    Folder f;
    f.put_printer("my-printer", printer_named("Mine"));
    f.overlay();
    // The counting source makes the tails predictable: the first draw gives 00000001, the second
    // 00000002, and so on through the run.
    auto renamed = give_own_ids(f.catalogue, counting_random());
    ASSERT_TRUE(renamed.has_value()) << renamed.error().debug();
    EXPECT_EQ(*renamed, (std::vector<Renamed>{{Kind::Printer, "my-printer", "my-printer-00000001"}}));
    EXPECT_EQ(f.files("printers"), std::vector<std::string>{"my-printer-00000001.toml"});
    // The catalogue in memory is moved along with the files, so callers can go on with it without
    // loading the folder again. Any id they still hold from before must be translated through the
    // returned list.
    EXPECT_FALSE(f.catalogue.printers.contains("my-printer"));
    EXPECT_EQ(f.catalogue.printers.at("my-printer-00000001").value, printer_named("Mine"));

    // Nothing is left to do.
    auto again = give_own_ids(f.catalogue, counting_random());
    // The new id has a tail and so is no longer bare, which makes a second run a harmless no-op
    // even with a fresh counter.
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->empty());
}

TEST(OwnIds, StemsComeFromTheOldIdAndTakenIdsAreDrawnAgain) {
    Folder f;
    // The short ending "-1" is not a tail, so it stays as part of the stem. The next id, made only
    // of hyphens, leaves no usable stem and falls back to "profile".
    f.put_printer("shop-1", printer_named("Office"));
    f.put_printer("---", printer_named("Dashes"));
    f.put_printer("x", printer_named("X"));
    f.put_printer("x-00000001", printer_named("Already there"));
    f.overlay();
    // Four draws of four bytes each, giving 1, 2, 1 and 3. "---" takes the first and "shop-1" the
    // second. "x" then draws 1, finds "x-00000001" in use and draws again to get 3.
    ScriptedRandom random{.bytes = {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 3}};
    auto renamed = give_own_ids(f.catalogue, random);
    ASSERT_TRUE(renamed.has_value()) << renamed.error().debug();
    // In the order of the old ids: "---", "shop-1", "x"; x's first draw is taken.
    EXPECT_EQ(*renamed, (std::vector<Renamed>{{Kind::Printer, "---", "profile-00000001"},
                                              {Kind::Printer, "shop-1", "shop-1-00000002"},
                                              {Kind::Printer, "x", "x-00000003"}}));
    // Three renames took four draws, which shows that only the clash caused another one.
    EXPECT_EQ(*random.draws, 4U);
    // The profile that already held the id keeps its content; a clash never overwrites it.
    EXPECT_EQ(f.catalogue.printers.at("x-00000001").value.name, "Already there");
}

TEST(OwnIds, ResinsFollowTheirPrinters) {
    Folder f;
    f.put_printer("my-printer", printer_named("Mine"));
    f.put_printer("elegoo-mars-5", printer_named("Own Mars"));
    // This resin already has a tail and keeps its id, but it must still be rewritten because it
    // names a printer that moves, both as a tuning key and as the last printer. Its tuning for the
    // compiled-in id has to stay as it is.
    MaterialProfile tuned = resin_named("Tuned");
    tuned.printers["my-printer"] = tuning_with_exposure(3.0F);
    tuned.printers["elegoo-mars-5"] = tuning_with_exposure(2.0F);
    tuned.last_printer = "my-printer";
    f.put_resin("tuned-0a1b2c3d", tuned);
    MaterialProfile bare_resin = resin_named("Bare");
    bare_resin.printers["my-printer"] = tuning_with_exposure(4.0F);
    f.put_resin("bare", bare_resin);
    f.put_resin("other-0a1b2c3d", resin_named("Other"));
    f.overlay();

    auto renamed = give_own_ids(f.catalogue, counting_random());
    ASSERT_TRUE(renamed.has_value()) << renamed.error().debug();
    // The list holds only changed ids. The tailed resin is missing although its content changes,
    // and the bare one takes the second draw because printers and resins share one source.
    EXPECT_EQ(*renamed, (std::vector<Renamed>{{Kind::Printer, "my-printer", "my-printer-00000001"},
                                              {Kind::Resin, "bare", "bare-00000002"}}));

    // Built from the original by exchanging the key and the last printer, so the comparison also
    // proves that the other tuning and the remaining fields came through unchanged.
    MaterialProfile expected = tuned;
    expected.printers.erase("my-printer");
    expected.printers["my-printer-00000001"] = tuning_with_exposure(3.0F);
    expected.last_printer = "my-printer-00000001";
    EXPECT_EQ(f.catalogue.resins.at("tuned-0a1b2c3d").value, expected);
    EXPECT_EQ(f.resin_file("tuned-0a1b2c3d"), expected);

    MaterialProfile moved = bare_resin;
    // A bare resin gets its new id and its retargeted tuning together; the copy under the new name
    // must not still refer to the old printer.
    moved.printers = {{"my-printer-00000001", tuning_with_exposure(4.0F)}};
    EXPECT_EQ(f.catalogue.resins.at("bare-00000002").value, moved);
    EXPECT_EQ(f.resin_file("bare-00000002"), moved);
    EXPECT_EQ(f.files("resins"),
              (std::vector<std::string>{"bare-00000002.toml", "other-0a1b2c3d.toml", "tuned-0a1b2c3d.toml"}));
    EXPECT_EQ(f.files("printers"), (std::vector<std::string>{"elegoo-mars-5.toml", "my-printer-00000001.toml"}));
}

// Makes a catalogue entry marked as a user's own, with no folder behind it, so retarget_tuning can
// be tried without a store.
printer_profiles::catalogue::Entry<MaterialProfile> user_resin(const std::string& id, const MaterialProfile& r) {
    return {id, r, printer_profiles::catalogue::User{id + ".toml"}};
}

TEST(OwnIds, RetargetTuning) {
    Catalogue c;
    MaterialProfile r = resin_named("R");
    r.printers["a"] = tuning_with_exposure(1.0F);
    r.printers["b"] = tuning_with_exposure(2.0F);
    r.printers["c"] = tuning_with_exposure(3.0F);
    c.resins.emplace("r", user_resin("r", r));
    MaterialProfile untouched = resin_named("U");
    untouched.printers["z"] = tuning_with_exposure(1.0F);
    c.resins.emplace("u", user_resin("u", untouched));
    // Has no tuning at all, only a last printer, which must be enough to count the resin as
    // changed.
    MaterialProfile last_only = resin_named("L");
    last_only.last_printer = "b";
    c.resins.emplace("l", user_resin("l", last_only));

    // "a" and "c" both land on "c-new"; "c" sorts later and wins.
    const std::vector<Renamed> changes = {{Kind::Printer, "a", "c-new"}, {Kind::Printer, "c", "c-new"},
                                          {Kind::Printer, "b", "b-first"}, {Kind::Printer, "b", "b-second"}};
    const auto out = retarget_tuning(c, changes);
    // Only resins that change are returned, in id order. "u" is tuned for "z", which is not in the
    // list, so it is left out and would not be rewritten.
    ASSERT_EQ(out.size(), 2U);
    EXPECT_EQ(out[0].first, "l");
    EXPECT_EQ(out[0].second.last_printer, "b-first");
    EXPECT_EQ(out[1].first, "r");
    EXPECT_EQ(out[1].second.printers,
              (std::map<std::string, PrinterTuning>{{"b-first", tuning_with_exposure(2.0F)},
                                                    {"c-new", tuning_with_exposure(3.0F)}}));
    // A resin that had no last printer must not gain one from the renaming.
    EXPECT_EQ(out[1].second.last_printer, std::nullopt);
}

TEST(OwnIds, PrintersComeBeforeResinsEachInIdOrder) {
    Folder f;
    f.put_printer("p-b", printer_named("B"));
    f.put_printer("p-a", printer_named("A"));
    f.put_resin("r-b", resin_named("RB"));
    f.put_resin("r-a", resin_named("RA"));
    f.overlay();
    auto renamed = give_own_ids(f.catalogue, counting_random());
    ASSERT_TRUE(renamed.has_value());
    std::vector<std::string> old_ids;
    for (const auto& r : *renamed) old_ids.push_back(r.old_id);
    // Printers must be settled first because the resins' tunings refer to their new ids. Within
    // each kind the order follows the old id, although the files were written in reverse.
    EXPECT_EQ(old_ids, (std::vector<std::string>{"p-a", "p-b", "r-a", "r-b"}));
}

TEST(OwnIds, FileNamesThatBreakTheIdRuleAreMovedToo) {
    Folder f;
    f.put_printer("My Printer", printer_named("Mine"));
    f.put_resin("My Resin", resin_named("Resin"));
    f.overlay();
    auto renamed = give_own_ids(f.catalogue, counting_random());
    ASSERT_TRUE(renamed.has_value()) << renamed.error().debug();
    // The stem is made to fit the id rule before the tail is added: "My Printer" turns into
    // "my-printer" and then "my-printer-00000001". The returned entry keeps the old id exactly as
    // the file had it, so references to it can still be found.
    EXPECT_EQ(*renamed, (std::vector<Renamed>{{Kind::Printer, "My Printer", "my-printer-00000001"},
                                              {Kind::Resin, "My Resin", "my-resin-00000002"}}));
    EXPECT_EQ(f.files("printers"), std::vector<std::string>{"my-printer-00000001.toml"});
    EXPECT_EQ(f.files("resins"), std::vector<std::string>{"my-resin-00000002.toml"});
    EXPECT_FALSE(f.catalogue.printers.contains("My Printer"));
}

TEST(OwnIds, NothingBareNeedsNoStore) {
    auto c = Catalogue::bundled();
    ASSERT_TRUE(c.has_value());
    // The source fails on use, so success here shows that nothing was drawn. The catalogue also
    // has no folder laid over it, and the call must return early instead of asking for one.
    auto renamed = give_own_ids(*c, profile_folder::failing_random);
    ASSERT_TRUE(renamed.has_value());
    EXPECT_TRUE(renamed->empty());
}

TEST(OwnIds, NoRandomnessChangesNothing) {
    Folder f;
    f.put_printer("my-printer", printer_named("Mine"));
    f.overlay();
    auto renamed = give_own_ids(f.catalogue, profile_folder::failing_random);
    ASSERT_FALSE(renamed.has_value());
    EXPECT_TRUE(renamed.error().is<ProfileError::NoRandomness>());
    // The failed draw leaves the file and the catalogue entry under the old id, so the same call
    // can be tried again later.
    EXPECT_EQ(f.files("printers"), std::vector<std::string>{"my-printer.toml"});
    EXPECT_TRUE(f.catalogue.printers.contains("my-printer"));
}

// A folder store whose deletions fail.
class NoDeleteStore final : public printer_profiles::store::ProfileStore {
public:
    explicit NoDeleteStore(std::filesystem::path root) : inner_(std::move(root)) {}
    [[nodiscard]] std::filesystem::path path_of(Kind kind, std::string_view id) const override {
        return inner_.path_of(kind, id);
    }
    [[nodiscard]] std::expected<std::vector<printer_profiles::store::StoredFile>, ProfileError> read_all(
        Kind kind) const override {
        return inner_.read_all(kind);
    }
    [[nodiscard]] std::expected<void, ProfileError> write(Kind kind, std::string_view id,
                                                          std::string_view text) override {
        return inner_.write(kind, id, text);
    }
    [[nodiscard]] std::expected<void, ProfileError> remove(Kind kind, std::string_view id) override {
        // Returns the error without calling the inner store, so no file disappears. It carries the
        // path, as an I/O failure from a real folder would.
        return std::unexpected(ProfileError::io(
            path_of(kind, id), core_base::error::IoError(std::make_error_code(std::errc::read_only_file_system))));
    }
    [[nodiscard]] std::string debug() const override { return "NoDeleteStore"; }

private:
    printer_profiles::store::DirStore inner_;
};

TEST(OwnIds, EverythingNewIsWrittenBeforeAnythingOldIsDeleted) {
    Folder f;
    f.put_printer("my-printer", printer_named("Mine"));
    MaterialProfile tuned = resin_named("Tuned");
    tuned.printers["my-printer"] = tuning_with_exposure(3.0F);
    f.put_resin("tuned-0a1b2c3d", tuned);
    f.put_resin("bare", resin_named("Bare"));
    // The store is handed over before the renaming, so the writes and deletions of give_own_ids
    // pass through it instead of going to a plain folder store.
    ASSERT_TRUE(f.catalogue.overlay_store(std::make_shared<NoDeleteStore>(f.root.path())).has_value());

    auto renamed = give_own_ids(f.catalogue, counting_random());
    // A failed deletion is reported even though the new copies are complete, so an error from
    // give_own_ids does not mean that the folder is unchanged.
    ASSERT_FALSE(renamed.has_value());
    EXPECT_TRUE(renamed.error().is<ProfileError::Io>());

    // Every new copy exists and the resin names the new printer id; the old copies
    // are still there, so nothing is lost.
    EXPECT_EQ(f.files("printers"), (std::vector<std::string>{"my-printer-00000001.toml", "my-printer.toml"}));
    // The bare resin exists twice, under its old and its new name. The tailed one appears once
    // because it keeps its id and is rewritten in place, with no second file to delete.
    EXPECT_EQ(f.files("resins"),
              (std::vector<std::string>{"bare-00000002.toml", "bare.toml", "tuned-0a1b2c3d.toml"}));
    EXPECT_EQ(f.resin_file("tuned-0a1b2c3d").printers.count("my-printer-00000001"), 1U);
}

}  // namespace
