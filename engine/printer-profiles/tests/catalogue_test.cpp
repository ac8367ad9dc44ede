// The catalogue: the compiled-in profiles, the user's folder laid over them, lookups,
// and saving and forgetting user profiles.

#include "printer_profiles/catalogue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core_base/error.hpp"
#include "core_base/testing.hpp"
#include "printer_profiles/damaged.hpp"
#include "profile_folder.hpp"

namespace {

using core_base::testing::TempDir;
using printer_profiles::catalogue::Catalogue;
using printer_profiles::catalogue::Entry;
using printer_profiles::catalogue::Kind;
using printer_profiles::catalogue::Shipped;
using printer_profiles::catalogue::User;
using printer_profiles::error::ProfileError;
using printer_profiles::material::MaterialProfile;
using printer_profiles::preset::Preset;
using printer_profiles::printer::PrinterProfile;
using printer_profiles::support::SupportProfile;
using profile_folder::read_file;
using profile_folder::write_file;

// A failed load is recorded as a test failure and an empty catalogue handed back, so the caller
// carries on without reading a value that isn't there. The streamed error text is evaluated only
// when the expectation fails, which is why error() may be written here at all.
Catalogue bundled() {
    auto c = Catalogue::bundled();
    EXPECT_TRUE(c.has_value()) << c.error().debug();
    return c.has_value() ? std::move(*c) : Catalogue{};
}

// Everything but the name and manufacturer keeps its default. Tests save this record and expect
// success, so the defaults have to pass the checks made on saving; a new required field would need
// a value here.
PrinterProfile printer_named(const std::string& name) {
    PrinterProfile p;
    p.name = name;
    p.manufacturer = "Workshop";
    return p;
}

// The result is dereferenced unchecked, so the record must be one that serialises. The same holds
// for the resin and preset versions below.
std::string printer_text(const std::string& name) { return *printer_named(name).to_toml_string("t.toml"); }

MaterialProfile resin_named(const std::string& name) {
    MaterialProfile r;
    r.name = name;
    return r;
}

std::string resin_text(const std::string& name) { return *resin_named(name).to_toml_string("t.toml"); }

// One setting is filled in so that comparing whole presets after a trip through a file tests more
// than the name. 2.0 is exact in binary, so no rounding can upset the equality.
Preset preset_named(const std::string& name) {
    Preset p;
    p.name = name;
    p.settings.emplace("diameter_mm", core_base::record::Value::of(2.0F));
    return p;
}

std::string preset_text(const std::string& name) { return *preset_named(name).to_toml_string("t.toml"); }

// Starts from the compiled-in medium profile and changes just the name, so a test tells the user's
// copy from the shipped one by name.
SupportProfile support_named(const std::string& name) {
    SupportProfile s = SupportProfile::medium();
    s.name = name;
    return s;
}

// For an entry that isn't the user's, get_if gives null and a placeholder path comes back. A
// comparison with the expected file then fails showing "<shipped>" instead of throwing, as
// std::get would.
template <class T>
std::filesystem::path user_path(const Entry<T>& e) {
    const auto* u = std::get_if<User>(&e.source);
    return u != nullptr ? u->path : std::filesystem::path("<shipped>");
}

// Keeps the map's own iteration order, which callers compare against literal lists. On the way it
// checks that each key equals the id stored in its entry; this has to be EXPECT, since ASSERT
// can't be used in a function that returns a value.
template <class Map>
std::vector<std::string> ids_of(const Map& map) {
    std::vector<std::string> out;
    for (const auto& [id, entry] : map) {
        EXPECT_EQ(id, entry.id);
        out.push_back(id);
    }
    return out;
}

TEST(Catalogue, DefaultIsEmpty) {
    Catalogue c;
    EXPECT_TRUE(c.printers.empty() && c.resins.empty() && c.supports.empty() && c.hollow.empty() && c.drain.empty());
    EXPECT_TRUE(c.unreadable.empty());
    // No store is attached until an overlay runs, and without one nothing can be saved or
    // forgotten.
    EXPECT_EQ(c.store, nullptr);
}

TEST(Catalogue, BundledHoldsTheCompiledInProfilesOnly) {
    Catalogue c = bundled();
    // The exact number of compiled-in printers. Later tests count from it, such as 101 after an
    // overlay that adds one new id, so adding a shipped printer means changing those numbers too.
    EXPECT_EQ(c.printers.size(), 100U);
    // The order is that of the ids as strings, not of how strong the supports are.
    EXPECT_EQ(ids_of(c.supports), (std::vector<std::string>{"heavy", "light", "medium"}));
    EXPECT_TRUE(c.resins.empty());
    EXPECT_TRUE(c.hollow.empty());
    EXPECT_TRUE(c.drain.empty());
    EXPECT_TRUE(c.unreadable.empty());
    EXPECT_EQ(c.store, nullptr);
    for (const auto& [id, e] : c.printers) EXPECT_TRUE(std::holds_alternative<Shipped>(e.source)) << id;
    for (const auto& [id, e] : c.supports) EXPECT_TRUE(std::holds_alternative<Shipped>(e.source)) << id;
    // The compiled-in entry and SupportProfile::medium() must stay equal field for field, because
    // other tests use the function in place of the entry.
    EXPECT_EQ(c.supports.at("medium").value, SupportProfile::medium());

    // Ids are filed in byte order: a prefix before the ids that extend it.
    const auto ids = ids_of(c.printers);
    // The next id must be exactly the -max one, so nothing may sort between the two. A new id such
    // as "anycubic-photon-m3-4k" would, since '4' comes before 'm', and would fail this check.
    const auto m3 = std::find(ids.begin(), ids.end(), "anycubic-photon-m3");
    ASSERT_NE(m3, ids.end());
    EXPECT_EQ(*(m3 + 1), "anycubic-photon-m3-max");
}

TEST(Catalogue, LookupsAreExact) {
    Catalogue c = bundled();
    auto m3 = c.printer("anycubic-photon-m3");
    ASSERT_TRUE(m3.has_value());
    EXPECT_EQ(m3->get().value.name, "Photon M3");
    EXPECT_EQ(m3->get().id, "anycubic-photon-m3");

    // One near miss each for letter case, a trailing space, a leading space and underscores in
    // place of hyphens. None is trimmed or folded, and the message repeats the id exactly as it
    // was asked for, spaces included.
    for (const char* id : {"Anycubic-Photon-M3", "anycubic-photon-m3 ", " anycubic-photon-m3", "anycubic_photon_m3"}) {
        auto miss = c.printer(id);
        ASSERT_FALSE(miss.has_value()) << id;
        EXPECT_EQ(miss.error().message(), std::string("there is no printer called ") + id + " in the catalogue");
    }
    auto resin = c.resin("any-resin");
    ASSERT_FALSE(resin.has_value());
    EXPECT_EQ(resin.error().message(), "there is no resin called any-resin in the catalogue");
}

TEST(Catalogue, ShippedPrinterIgnoresTheCatalogue) {
    TempDir root;
    Catalogue c = bundled();
    // Copied before the overlay, because the overlay replaces the entry under this id and the
    // original value would be gone from the map.
    const PrinterProfile compiled_in = c.printers.at("elegoo-mars-5").value;
    write_file(root / "printers" / "elegoo-mars-5.toml", printer_text("My Mars"));
    ASSERT_TRUE(c.overlay(root.path()).has_value());
    EXPECT_EQ(c.printers.at("elegoo-mars-5").value.name, "My Mars");

    // Asked of the class, not of c, so the user's "My Mars" can't show through. Comparing an
    // optional with a value holds only when it has one and the two are equal; ids that don't match
    // exactly give nullopt.
    EXPECT_EQ(Catalogue::shipped_printer("elegoo-mars-5"), compiled_in);
    EXPECT_EQ(Catalogue::shipped_printer("Elegoo-Mars-5"), std::nullopt);
    EXPECT_EQ(Catalogue::shipped_printer("elegoo-mars-6"), std::nullopt);
    EXPECT_EQ(Catalogue::shipped_printer(""), std::nullopt);
}

TEST(Catalogue, OverlayReplacesAndAddsEntries) {
    TempDir root;
    // The first printer file takes over a compiled-in id and the second brings a new one, so the
    // count below goes from 100 to 101.
    write_file(root / "printers" / "elegoo-saturn.toml", printer_text("Saturn, mine"));
    write_file(root / "printers" / "My Printer.toml", printer_text("Odd name"));
    write_file(root / "resins" / "grey.toml", resin_text("Grey"));
    write_file(root / "hollow" / "thin.toml", preset_text("Thin"));
    write_file(root / "drain" / "small.toml", preset_text("Small"));
    // The id comes from the file name and not from the name inside, so "My medium" is filed under
    // "medium" and takes the shipped entry's place.
    write_file(root / "supports" / "medium.toml", *support_named("My medium").to_toml_string("t"));

    Catalogue c = bundled();
    auto ok = c.overlay(root.path());
    ASSERT_TRUE(ok.has_value()) << ok.error().debug();

    EXPECT_EQ(c.printers.size(), 101U);
    const auto& saturn = c.printers.at("elegoo-saturn");
    EXPECT_EQ(saturn.value.name, "Saturn, mine");
    EXPECT_EQ(user_path(saturn), root / "printers" / "elegoo-saturn.toml");
    // Ids from file names are taken as they are.
    EXPECT_EQ(c.printers.at("My Printer").value.name, "Odd name");
    EXPECT_EQ(user_path(c.resins.at("grey")), root / "resins" / "grey.toml");
    EXPECT_EQ(c.supports.at("medium").value.name, "My medium");
    // Whole presets are compared, so the diameter_mm setting must survive being written and parsed
    // as well as the name.
    EXPECT_EQ(c.hollow.at("thin").value, preset_named("Thin"));
    EXPECT_EQ(c.drain.at("small").value, preset_named("Small"));
    ASSERT_NE(c.store, nullptr);
    // No file x.toml exists; the store works out the path from the kind and the id alone.
    EXPECT_EQ(c.store->path_of(Kind::Resin, "x"), root / "resins" / "x.toml");
}

TEST(Catalogue, MissingFolderAddsNothingAndAttachesTheStore) {
    TempDir root;
    Catalogue c = bundled();
    // A folder that doesn't exist counts as an empty one, not as an error, so a user who has saved
    // nothing yet still gets a working catalogue.
    ASSERT_TRUE(c.overlay(root / "not-yet").has_value());
    EXPECT_EQ(c.printers.size(), 100U);
    ASSERT_NE(c.store, nullptr);
    EXPECT_EQ(c.store->debug(), "DirStore { root: \"" + (root / "not-yet").string() + "\" }");
}

TEST(Catalogue, BrokenPresetIsNotedNotFatal) {
    TempDir root;
    // The array is never closed, so this isn't valid TOML. A broken preset goes into the
    // unreadable list and the overlay still succeeds, unlike a broken resin.
    write_file(root / "drain" / "broken.toml", "name = [");
    write_file(root / "hollow" / "h.toml", preset_text("H"));
    write_file(root / "printers" / "p.toml", printer_text("P"));

    Catalogue c = bundled();
    ASSERT_TRUE(c.overlay(root.path()).has_value());
    EXPECT_TRUE(c.hollow.contains("h"));
    EXPECT_TRUE(c.printers.contains("p"));
    EXPECT_TRUE(c.drain.empty());
    EXPECT_EQ(c.unreadable, std::vector<std::filesystem::path>{root / "drain" / "broken.toml"});

    // A second overlay of the same folder notes it again.
    ASSERT_TRUE(c.overlay(root.path()).has_value());
    // Each overlay appends to the list without clearing it or dropping duplicates: one path from
    // the first run and the same one from the second make two.
    EXPECT_EQ(c.unreadable.size(), 2U);
}

TEST(Catalogue, BrokenResinFailsTheOverlayButSavingStillWorks) {
    TempDir root;
    write_file(root / "printers" / "p-1.toml", printer_text("One"));
    write_file(root / "printers" / "p-2.toml", printer_text("Two"));
    // This is well-formed TOML, but the layer height is text where a number belongs. A wrong type
    // is reported as a Parse error just as bad syntax is.
    write_file(root / "resins" / "broken.toml", "name = \"Broken\"\nlayer_height_mm = \"thin\"\n");
    write_file(root / "supports" / "s.toml", *support_named("S").to_toml_string("t"));
    write_file(root / "hollow" / "h.toml", preset_text("H"));

    Catalogue c = bundled();
    auto r = c.overlay(root.path());
    ASSERT_FALSE(r.has_value());
    // get gives null when the error is of another kind, so the pointer is checked before its path
    // is read.
    const auto* parse = r.error().get<ProfileError::Parse>();
    ASSERT_NE(parse, nullptr) << r.error().debug();
    EXPECT_EQ(parse->path, root / "resins" / "broken.toml");
    EXPECT_EQ(r.error().message(), "cannot parse " + (root / "resins" / "broken.toml").string());

    // The printers were read before the resins; nothing after the broken file was.
    EXPECT_TRUE(c.printers.contains("p-1") && c.printers.contains("p-2"));
    EXPECT_FALSE(c.supports.contains("s"));
    EXPECT_TRUE(c.hollow.empty());

    // The store is attached all the same, so the user can still save, and can forget
    // the broken file.
    ASSERT_NE(c.store, nullptr);
    EXPECT_TRUE(c.store_for("new-resin").has_value());
    ASSERT_TRUE(c.save_resin("new-resin", resin_named("New")).has_value());
    // The broken resin never became an entry, so forgetting has to work from the file alone,
    // without first looking the id up in the catalogue.
    ASSERT_TRUE(c.forget_user_copy(Kind::Resin, "broken").has_value());
    EXPECT_FALSE(std::filesystem::exists(root / "resins" / "broken.toml"));

    // A fresh catalogue over the same folder shows that the broken file was the sole obstacle: the
    // support file skipped the first time is now read, and the resin saved meanwhile is found.
    Catalogue again = bundled();
    ASSERT_TRUE(again.overlay(root.path()).has_value());
    EXPECT_EQ(again.resins.at("new-resin").value.name, "New");
    EXPECT_TRUE(again.supports.contains("s"));
}

// Past damaged files a damaged printer, resin or support file costs only itself:
// everything else is filed, a compiled-in entry of a damaged file's id does not stand
// in for it, and each is answered with its own error.
TEST(Catalogue, DamagedFilesAreLeftOutAndAnswered) {
    TempDir root;
    // The files fail in different ways: here a string is never closed, the next has an unclosed
    // array under a shipped id, and the later ones are valid TOML with a value of the wrong type.
    write_file(root / "printers" / "b.toml", "name = \"B\n");
    write_file(root / "printers" / "elegoo-saturn.toml", "name = [unfinished");
    write_file(root / "printers" / "good.toml", printer_text("Good"));
    write_file(root / "resins" / "thin.toml", "name = \"Thin\"\nlayer_height_mm = \"thin\"\n");
    write_file(root / "resins" / "grey.toml", resin_text("Grey"));
    write_file(root / "supports" / "medium.toml", "name = 3\n");
    write_file(root / "drain" / "broken.toml", "name = [");

    // The plain overlay must refuse this same folder, which shows that the tolerance below comes
    // from the damaged version and not from the files.
    Catalogue stopped = bundled();
    EXPECT_FALSE(stopped.overlay(root.path()).has_value());

    Catalogue c = bundled();
    auto damaged =
        printer_profiles::damaged::overlay_store(c, std::make_shared<printer_profiles::store::DirStore>(root.path()));
    ASSERT_TRUE(damaged.has_value()) << damaged.error().debug();
    EXPECT_EQ(c.printers.size(), 100U);  // 100 compiled in, one added, one dropped
    EXPECT_TRUE(c.printers.contains("good"));
    EXPECT_FALSE(c.printers.contains("b"));
    EXPECT_FALSE(c.printers.contains("elegoo-saturn"));
    EXPECT_TRUE(c.resins.contains("grey"));
    EXPECT_FALSE(c.resins.contains("thin"));
    EXPECT_FALSE(c.supports.contains("medium"));
    EXPECT_TRUE(c.supports.contains("light"));
    // A broken preset is noted here and not in the damaged list, so five bad files give four
    // damaged entries and one unreadable path.
    EXPECT_EQ(c.unreadable, std::vector<std::filesystem::path>{root / "drain" / "broken.toml"});
    ASSERT_NE(c.store, nullptr);

    std::vector<std::pair<Kind, std::string>> noted;
    for (const auto& d : *damaged) {
        noted.emplace_back(d.kind, d.id);
        EXPECT_TRUE(d.error.is<ProfileError::Parse>()) << d.error.debug();
        EXPECT_EQ(d.error.message(), "cannot parse " + d.path.string());
    }
    // Pairs sort by kind first and then by id, so the expected list also relies on Printer, Resin
    // and Support being declared in that order.
    std::sort(noted.begin(), noted.end());  // in the store's order, which the folder decides
    EXPECT_EQ(noted, (std::vector<std::pair<Kind, std::string>>{{Kind::Printer, "b"},
                                                                 {Kind::Printer, "elegoo-saturn"},
                                                                 {Kind::Resin, "thin"},
                                                                 {Kind::Support, "medium"}}));

    // Both parts are moved in, so c and damaged must not be used after this. A find needs kind and
    // id to match together: "b" is damaged as a printer but gives null as a resin, and "good"
    // gives null because it was read without trouble.
    const printer_profiles::damaged::Spared spared{.catalogue = std::move(c), .damaged = std::move(*damaged)};
    ASSERT_NE(spared.find(Kind::Printer, "b"), nullptr);
    EXPECT_EQ(spared.find(Kind::Printer, "b")->path, root / "printers" / "b.toml");
    EXPECT_EQ(spared.find(Kind::Resin, "b"), nullptr);
    EXPECT_EQ(spared.find(Kind::Printer, "good"), nullptr);

    // The whole load, through the folder the environment names.
    profile_folder::ScopedEnv env("QUORVEL_PROFILE_DIR", root.path().string());
    // load is given no folder and takes it from the environment, so env has to stay in scope until
    // the call is done. The four damaged files are the same ones as above.
    auto loaded = printer_profiles::damaged::load();
    ASSERT_TRUE(loaded.has_value()) << loaded.error().debug();
    EXPECT_EQ(loaded->damaged.size(), 4U);
    EXPECT_TRUE(loaded->catalogue.printers.contains("good"));
}

// A profile file that cannot be read at all (bytes that are not UTF-8, a folder under
// a profile's name, a link to nothing) is damaged too: past damaged files it costs only
// itself, answered with the read error naming it; the plain overlay still fails on it.
TEST(Catalogue, FilesThatCannotBeReadAreLeftOutToo) {
    TempDir root;
    // In UTF-8 the byte E9 opens a three-byte character and must be followed by bytes from 80 to
    // BF. Here 's' (73) follows, so the text is invalid. The escape ends by itself before 's',
    // which is not a hex digit.
    write_file(root / "printers" / "latin1.toml", "name = \"R\xE9sine\"\n");
    write_file(root / "printers" / "good.toml", printer_text("Good"));
    // A folder whose name ends in .toml is listed like a profile, but there are no contents to
    // read. It must be reported under the id "folder" and not passed over.
    std::filesystem::create_directories(root / "resins" / "folder.toml");
    write_file(root / "resins" / "grey.toml", resin_text("Grey"));
    // The parent folder has to exist before the link is made. The link's target need not: it is
    // listed in the folder, but opening it fails.
    std::filesystem::create_directories(root / "supports");
    std::filesystem::create_symlink(root / "gone", root / "supports" / "medium.toml");
    std::filesystem::create_directories(root / "hollow" / "h.toml");
    write_file(root / "drain" / "d.toml", preset_text("D"));

    Catalogue stopped = bundled();
    auto failed = stopped.overlay(root.path());
    ASSERT_FALSE(failed.has_value());
    // The failure is of kind Io, not Parse, because it happens before there is any text to parse.
    EXPECT_TRUE(failed.error().is<ProfileError::Io>()) << failed.error().debug();

    Catalogue c = bundled();
    auto damaged =
        printer_profiles::damaged::overlay_store(c, std::make_shared<printer_profiles::store::DirStore>(root.path()));
    ASSERT_TRUE(damaged.has_value()) << damaged.error().debug();
    EXPECT_TRUE(c.printers.contains("good"));
    EXPECT_FALSE(c.printers.contains("latin1"));
    EXPECT_TRUE(c.resins.contains("grey"));
    EXPECT_FALSE(c.supports.contains("medium")) << "the compiled-in one does not stand in for the user's";
    EXPECT_TRUE(c.drain.contains("d"));
    // A preset that can't be read is treated like one that can't be parsed: its path goes into the
    // unreadable list and it stays out of the damaged one.
    EXPECT_EQ(c.unreadable, std::vector<std::filesystem::path>{root / "hollow" / "h.toml"});

    std::vector<std::pair<Kind, std::string>> noted;
    for (const auto& d : *damaged) {
        noted.emplace_back(d.kind, d.id);
        EXPECT_TRUE(d.error.is<ProfileError::Io>()) << d.error.debug();
        EXPECT_EQ(d.error.message(), "cannot read " + d.path.string());
    }
    std::sort(noted.begin(), noted.end());
    EXPECT_EQ(noted, (std::vector<std::pair<Kind, std::string>>{
                         {Kind::Printer, "latin1"}, {Kind::Resin, "folder"}, {Kind::Support, "medium"}}));
}

TEST(Catalogue, OverlayStoreAcceptsAnyStore) {
    TempDir root;
    write_file(root / "printers" / "p.toml", printer_text("P"));
    auto store = std::make_shared<printer_profiles::store::DirStore>(root.path());
    // Starts empty instead of bundled, so the ids found afterwards can have come from the store
    // alone.
    Catalogue c;
    ASSERT_TRUE(c.overlay_store(store).has_value());
    // Compares the pointers, so the catalogue must hold the very store it was given and not
    // another one for the same folder.
    EXPECT_EQ(c.store, store);
    EXPECT_EQ(ids_of(c.printers), std::vector<std::string>{"p"});
}

// With no store attached both checks would fail, so the error that comes back shows which ran
// first. A bad id gives BadId, and a well-formed one such as "saturn-2" gets as far as the missing
// store. The rule is stricter than the overlay's, which takes "My Printer" from a file name as it
// stands.
TEST(Catalogue, StoreForChecksTheIdBeforeTheStore) {
    Catalogue c;
    for (const char* bad : {"", "Bad_Id", "my printer"}) {
        auto r = c.store_for(bad);
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(r.error().is<ProfileError::BadId>()) << bad;
    }
    auto r = c.store_for("saturn-2");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "this platform has nowhere to keep your profiles; set QUORVEL_PROFILE_DIR");
}

TEST(Catalogue, WithoutStoreEverySaveAndForgetFailsAndChangesNothing) {
    Catalogue c = bundled();
    const auto before = ids_of(c.printers);
    // Checks the kind of error instead of its text, and prints the actual error if it is another.
    auto expect_no_dir = [](const ProfileError& e) { EXPECT_TRUE(e.is<ProfileError::NoUserDir>()) << e.debug(); };
    expect_no_dir(c.save_printer("elegoo-mars", printer_named("X")).error());
    expect_no_dir(c.save_resin("r", resin_named("R")).error());
    expect_no_dir(c.save_support("s", SupportProfile::medium()).error());
    expect_no_dir(c.save_preset(Kind::Hollow, "h", preset_named("H")).error());
    expect_no_dir(c.forget_user_copy(Kind::Printer, "elegoo-mars").error());
    // The refused save and forget of "elegoo-mars" must leave both the set of ids and the shipped
    // value alone, so the name is checked as well as the list.
    EXPECT_EQ(ids_of(c.printers), before);
    EXPECT_EQ(c.printers.at("elegoo-mars").value.name, "Mars");
    EXPECT_TRUE(c.resins.empty());

    // A bad id is reported as such even here.
    EXPECT_TRUE(c.save_printer("Mars 2", printer_named("X")).error().is<ProfileError::BadId>());
}

// "Not An Id" is also malformed as an id, so getting the "there is no" message and not BadId shows
// that the kind is checked before the id.
TEST(Catalogue, SavePresetRefusesOtherKindsFirst) {
    TempDir root;
    Catalogue c;
    ASSERT_TRUE(c.overlay(root.path()).has_value());
    const struct {
        Kind kind;
        const char* label;
    } cases[] = {{Kind::Printer, "printer"}, {Kind::Resin, "resin"}, {Kind::Support, "support profile"}};
    for (const auto& k : cases) {
        auto r = c.save_preset(k.kind, "Not An Id", preset_named("P"));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), std::string("there is no ") + k.label + " called Not An Id in the catalogue");
    }
    // The refusal comes before anything touches the disk, so not even the folders for these kinds
    // are created.
    EXPECT_FALSE(std::filesystem::exists(root / "printers"));
    EXPECT_FALSE(std::filesystem::exists(root / "resins"));
    EXPECT_FALSE(std::filesystem::exists(root / "supports"));
}

TEST(Catalogue, SavingWritesTheFileAndFilesAUserEntry) {
    TempDir root;
    Catalogue c = bundled();
    ASSERT_TRUE(c.overlay(root.path()).has_value());

    auto path = c.save_resin("grey", resin_named("Grey"));
    ASSERT_TRUE(path.has_value()) << path.error().debug();
    // A save returns the path it wrote, and the entry's source must name the same file, with no
    // new overlay needed to see it.
    EXPECT_EQ(*path, root / "resins" / "grey.toml");
    EXPECT_EQ(user_path(c.resins.at("grey")), *path);

    // Saving again under the id: one file, one entry, the second record.
    path = c.save_resin("grey", resin_named("Grey, darker"));
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(c.resins.size(), 1U);
    EXPECT_EQ(c.resins.at("grey").value.name, "Grey, darker");
    // Reads the file back from disk, since the checks above look at the entry in memory and would
    // pass even if the second save had not reached the file.
    EXPECT_EQ(MaterialProfile::from_toml_str(read_file(*path), *path)->name, "Grey, darker");
    // Lists the whole folder, so a temporary file left behind by a save would fail here too.
    EXPECT_EQ(profile_folder::names_in(root / "resins"), std::vector<std::string>{"grey.toml"});

    // Presets of both kinds go to their own folders.
    ASSERT_EQ(c.save_preset(Kind::Hollow, "thin", preset_named("Thin")), root / "hollow" / "thin.toml");
    // Comparing the result directly with a path also covers failure, as a result holding an error
    // never equals a path.
    ASSERT_EQ(c.save_preset(Kind::Drain, "wide", preset_named("Wide")), root / "drain" / "wide.toml");
    EXPECT_EQ(c.hollow.at("thin").value, preset_named("Thin"));
    EXPECT_EQ(c.drain.at("wide").value, preset_named("Wide"));

    ASSERT_EQ(c.save_support("mine", SupportProfile::medium()), root / "supports" / "mine.toml");
    EXPECT_EQ(user_path(c.supports.at("mine")), root / "supports" / "mine.toml");
}

TEST(Catalogue, ARecordThatFailsItsChecksIsNotWritten) {
    TempDir root;
    Catalogue c = bundled();
    ASSERT_TRUE(c.overlay(root.path()).has_value());
    // A width of zero is refused as NonPositive. The checks must come before both the write and
    // the change to the map: no file may appear, and the entry for this id must still be the
    // shipped one.
    PrinterProfile bad = printer_named("Bad");
    bad.display.width_mm = 0.0F;
    auto r = c.save_printer("elegoo-mars", bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is<ProfileError::NonPositive>());
    EXPECT_FALSE(std::filesystem::exists(root / "printers" / "elegoo-mars.toml"));
    EXPECT_TRUE(std::holds_alternative<Shipped>(c.printers.at("elegoo-mars").source));
}

TEST(Catalogue, ForgettingAShippedPrinterBringsBackTheCompiledInOne) {
    TempDir root;
    Catalogue c = bundled();
    ASSERT_TRUE(c.overlay(root.path()).has_value());
    // A copy, not a reference, because the save below replaces the entry it is taken from.
    const PrinterProfile compiled_in = c.printers.at("prusa-sl1").value;

    auto path = c.save_printer("prusa-sl1", printer_named("My SL1"));
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(user_path(c.printers.at("prusa-sl1")), *path);
    EXPECT_EQ(c.printers.at("prusa-sl1").value.name, "My SL1");

    ASSERT_TRUE(c.forget_user_copy(Kind::Printer, "prusa-sl1").has_value());
    EXPECT_FALSE(std::filesystem::exists(*path));
    const auto& back = c.printers.at("prusa-sl1");
    EXPECT_TRUE(std::holds_alternative<Shipped>(back.source));
    EXPECT_EQ(back.value, compiled_in);
    // Saving over a shipped id and forgetting it again both work on the one entry, so the count
    // never leaves 100.
    EXPECT_EQ(c.printers.size(), 100U);
}

TEST(Catalogue, ForgettingWithoutAUserFile) {
    TempDir root;
    Catalogue c = bundled();
    ASSERT_TRUE(c.overlay(root.path()).has_value());

    // A compiled-in id is parsed afresh.
    c.printers.at("elegoo-mars").value.name = "changed in memory";
    // Neither change is written to disk. Forgetting has to succeed with no user file present and
    // put the compiled-in value back, which wipes out edits held in memory.
    c.supports.at("light").value.name = "changed in memory";
    ASSERT_TRUE(c.forget_user_copy(Kind::Printer, "elegoo-mars").has_value());
    ASSERT_TRUE(c.forget_user_copy(Kind::Support, "light").has_value());
    EXPECT_EQ(c.printers.at("elegoo-mars").value.name, "Mars");
    EXPECT_NE(c.supports.at("light").value.name, "changed in memory");
    EXPECT_TRUE(std::holds_alternative<Shipped>(c.supports.at("light").source));

    // An id with neither file nor entry.
    ASSERT_TRUE(c.forget_user_copy(Kind::Drain, "nothing").has_value());
    // Forgetting an unknown id succeeds and changes nothing, so a caller may repeat it or call it
    // without checking first.
    ASSERT_TRUE(c.forget_user_copy(Kind::Printer, "nothing").has_value());
    EXPECT_EQ(c.printers.size(), 100U);
    EXPECT_TRUE(c.drain.empty());
}

TEST(Catalogue, ForgettingUserProfilesRemovesThem) {
    TempDir root;
    // A broken hollow preset doesn't stop the overlay, so the saves that follow have a store to
    // write to.
    write_file(root / "hollow" / "broken.toml", "not toml at all [");
    Catalogue c = bundled();
    ASSERT_TRUE(c.overlay(root.path()).has_value());
    ASSERT_TRUE(c.save_resin("grey", resin_named("Grey")).has_value());
    ASSERT_TRUE(c.save_support("own", SupportProfile::medium()).has_value());
    ASSERT_TRUE(c.save_printer("own-printer", printer_named("Own")).has_value());

    // These ids have no compiled-in profile to fall back on, so forgetting removes the entry as
    // well as the file, and a later lookup fails like one for an id that never existed.
    ASSERT_TRUE(c.forget_user_copy(Kind::Resin, "grey").has_value());
    ASSERT_TRUE(c.forget_user_copy(Kind::Support, "own").has_value());
    ASSERT_TRUE(c.forget_user_copy(Kind::Printer, "own-printer").has_value());
    EXPECT_FALSE(c.supports.contains("own"));
    EXPECT_FALSE(c.printers.contains("own-printer"));
    auto r = c.resin("grey");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "there is no resin called grey in the catalogue");
    EXPECT_FALSE(std::filesystem::exists(root / "resins" / "grey.toml"));

    // The list of unreadable presets is left alone.
    ASSERT_TRUE(c.forget_user_copy(Kind::Hollow, "broken").has_value());
    EXPECT_FALSE(std::filesystem::exists(root / "hollow" / "broken.toml"));
    EXPECT_EQ(c.unreadable, std::vector<std::filesystem::path>{root / "hollow" / "broken.toml"});
}

TEST(Catalogue, FailedForgetKeepsTheEntry) {
    TempDir root;
    // An overlay of an empty folder onto an empty catalogue serves just to attach the store.
    Catalogue c;
    ASSERT_TRUE(c.overlay(root.path()).has_value());
    ASSERT_TRUE(c.save_resin("grey", resin_named("Grey")).has_value());
    // The file is replaced by a folder that cannot be deleted as a file.
    std::filesystem::remove(root / "resins" / "grey.toml");
    // The folder is empty, and std::filesystem::remove deletes empty folders as well as files, so
    // a forget relying on that call alone would succeed here and fail the test.
    std::filesystem::create_directories(root / "resins" / "grey.toml");
    auto r = c.forget_user_copy(Kind::Resin, "grey");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is<ProfileError::Io>());
    // The entry may be dropped only once the file is gone. In the other order a failed delete
    // would hide the resin now, and it could come back at the next overlay.
    EXPECT_TRUE(c.resins.contains("grey"));
}

}  // namespace
