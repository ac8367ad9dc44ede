// Id stems, taken ids, profile import (names, ids, resin set-up) and export.

#include "printer_profiles/exchange.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_base/testing.hpp"
#include "profile_folder.hpp"

namespace {

using core_base::testing::TempDir;
using printer_profiles::catalogue::Catalogue;
using printer_profiles::catalogue::Kind;
using printer_profiles::error::ProfileError;
using printer_profiles::exchange::export_profile;
using printer_profiles::exchange::import_profile;
using printer_profiles::exchange::slug;
using printer_profiles::material::MaterialProfile;
using printer_profiles::material::PrinterTuning;
using printer_profiles::printer::PrinterProfile;
using printer_profiles::support::SupportProfile;
using profile_folder::counting_random;
using profile_folder::read_file;

TEST(Slug, Cases) {
    const struct {
        std::string text;
        std::string slug;
    } cases[] = {
        {"Anycubic Photon M3 Max (imported)", "anycubic-photon-m3-max-imported"},
        {" R\xC3\xA9sine grise", "r-sine-grise"},
        {"--a__b", "a-b"},
        {"FlashForge Focus 13.3", "flashforge-focus-13-3"},
        {"Creality Halot One Plus CL-79", "creality-halot-one-plus-cl-79"},
        {"Voxelab Proxima 6 - SVGX", "voxelab-proxima-6-svgx"},
        {"trailing !!", "trailing"},
        {"\xF0\x9F\x98\x80 smile \xF0\x9F\x98\x80", "smile"},
        {"", ""},
        {"   \t ", ""},
        {"---", ""},
        {"\xC3\xA9\xC3\xA8", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(slug(c.text), c.slug) << c.text;
}

// A catalogue of the compiled-in profiles over a fresh folder.
struct Folder {
    TempDir root;
    Catalogue catalogue;
    profile_folder::ScriptedRandom random = counting_random();

    explicit Folder(bool with_store = true) {
        auto c = Catalogue::bundled();
        EXPECT_TRUE(c.has_value());
        if (c) catalogue = std::move(*c);
        if (with_store) {
            EXPECT_TRUE(catalogue.overlay(root.path()).has_value());
        }
    }

    std::expected<std::string, ProfileError> import(Kind kind, const std::string& text,
                                                    std::optional<std::string_view> printer = std::nullopt) {
        return import_profile(catalogue, kind, text, "/from/friend.toml", printer, random);
    }
};

std::string exported(const Catalogue& c, Kind kind, const std::string& id) {
    auto text = export_profile(c, kind, id);
    EXPECT_TRUE(text.has_value()) << id;
    return text.value_or("");
}

std::string printer_text(const std::string& manufacturer, const std::string& name) {
    PrinterProfile p;
    p.manufacturer = manufacturer;
    p.name = name;
    return *p.to_toml_string("t");
}

std::string resin_text(const MaterialProfile& r) { return *r.to_toml_string("t"); }

TEST(Import, PrinterNamedLikeACompiledInOne) {
    Folder f;
    const std::string text = "# Sent by a friend\n" + exported(f.catalogue, Kind::Printer, "anycubic-photon-m3-max");

    auto id = f.import(Kind::Printer, text);
    ASSERT_TRUE(id.has_value()) << id.error().debug();
    EXPECT_EQ(*id, "anycubic-photon-m3-max-imported-00000001");
    const auto& entry = f.catalogue.printers.at(*id);
    EXPECT_EQ(entry.value.name, "Photon M3 Max (imported)");
    EXPECT_EQ(entry.value.manufacturer, "Anycubic");
    // The stored file is the record written afresh, not the text brought in.
    const auto path = f.root / "printers" / (*id + ".toml");
    EXPECT_EQ(read_file(path), *entry.value.to_toml_string(path));

    auto second = f.import(Kind::Printer, text);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, "anycubic-photon-m3-max-imported-2-00000002");
    EXPECT_EQ(f.catalogue.printers.at(*second).value.name, "Photon M3 Max (imported 2)");
}

TEST(Import, PrintersClashOnTheWholeDisplayKey) {
    Folder f;
    // Same name, another maker: no clash.
    auto id = f.import(Kind::Printer, printer_text("Someone", "Photon M3 Max"));
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(f.catalogue.printers.at(*id).value.name, "Photon M3 Max");
    EXPECT_EQ(*id, "someone-photon-m3-max-00000001");

    // "A B" + "C" and "A" + "B C" make the same key.
    ASSERT_TRUE(f.import(Kind::Printer, printer_text("A B", "C")).has_value());
    id = f.import(Kind::Printer, printer_text("A", "B C"));
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(f.catalogue.printers.at(*id).value.name, "B C (imported)");
    EXPECT_EQ(f.catalogue.printers.at(*id).value.manufacturer, "A");
}

TEST(Import, TakenIdsDrawAgain) {
    Folder f;
    f.random = profile_folder::ScriptedRandom{.bytes = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2}};
    ASSERT_EQ(f.import(Kind::Printer, printer_text("Shop", "Box")), "shop-box-00000001");
    // Another maker's "Box" slugs the same way; its first draw is taken.
    ASSERT_EQ(f.import(Kind::Printer, printer_text("Shop!", "Box")), "shop-box-00000002");
}

TEST(Import, SupportProfileNames) {
    Folder f;
    const std::string medium = exported(f.catalogue, Kind::Support, "medium");
    auto id = f.import(Kind::Support, medium);
    ASSERT_TRUE(id.has_value()) << id.error().debug();
    EXPECT_EQ(*id, "medium-imported");
    EXPECT_EQ(f.catalogue.supports.at(*id).value.name, "Medium (imported)");
    id = f.import(Kind::Support, medium);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(*id, "medium-imported-2");
    EXPECT_EQ(f.catalogue.supports.at(*id).value.name, "Medium (imported 2)");
    EXPECT_EQ(*f.random.draws, 0U);

    // A name that slugs to a taken id gets the first free "-N".
    SupportProfile odd = SupportProfile::medium();
    odd.name = "heavy!";
    ASSERT_EQ(f.import(Kind::Support, *odd.to_toml_string("t")), "heavy-2");
    odd.name = "Heavy?";
    ASSERT_EQ(f.import(Kind::Support, *odd.to_toml_string("t")), "heavy-3");
}

TEST(Import, ResinWithoutLettersOrDigitsIsAProfile) {
    Folder f;
    MaterialProfile r;
    r.name = "\xC3\xA9\xC3\xA9 \xE2\x80\x94";
    auto id = f.import(Kind::Resin, resin_text(r));
    ASSERT_TRUE(id.has_value()) << id.error().debug();
    EXPECT_EQ(*id, "profile-00000001");
    EXPECT_EQ(f.catalogue.resins.at(*id).value, r);
}

TEST(Import, ResinNamesClashWithUserResins) {
    Folder f;
    MaterialProfile r;
    r.name = "Grey";
    ASSERT_EQ(f.import(Kind::Resin, resin_text(r)), "grey-00000001");
    auto id = f.import(Kind::Resin, resin_text(r));
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(*id, "grey-imported-00000002");
    EXPECT_EQ(f.catalogue.resins.at(*id).value.name, "Grey (imported)");
}

TEST(Import, ResinSetUpForAPrinter) {
    PrinterTuning three;
    three.exposure_s = 3.0F;

    {
        // Already tuned for it: the tunings stay, only the last printer changes.
        Folder f;
        MaterialProfile r;
        r.name = "Tuned";
        r.printers["shop-p"] = three;
        r.last_printer = "other";
        auto id = f.import(Kind::Resin, resin_text(r), "shop-p");
        ASSERT_TRUE(id.has_value()) << id.error().debug();
        const auto& got = f.catalogue.resins.at(*id).value;
        EXPECT_EQ(got.printers, r.printers);
        EXPECT_EQ(got.last_printer, "shop-p");
    }
    {
        // No tuning and no last printer: an empty tuning.
        Folder f;
        MaterialProfile r;
        r.name = "Plain";
        auto id = f.import(Kind::Resin, resin_text(r), "never-looked-up");
        ASSERT_TRUE(id.has_value());
        const auto& got = f.catalogue.resins.at(*id).value;
        EXPECT_EQ(got.printers, (std::map<std::string, PrinterTuning>{{"never-looked-up", PrinterTuning{}}}));
        EXPECT_EQ(got.last_printer, "never-looked-up");
    }
    {
        // The new printer starts from the tuning of the last printer.
        Folder f;
        MaterialProfile r;
        r.name = "Moving";
        r.printers["old"] = three;
        r.last_printer = "old";
        auto id = f.import(Kind::Resin, resin_text(r), "new");
        ASSERT_TRUE(id.has_value());
        const auto& got = f.catalogue.resins.at(*id).value;
        EXPECT_EQ(got.printers, (std::map<std::string, PrinterTuning>{{"new", three}, {"old", three}}));
        EXPECT_EQ(got.last_printer, "new");
    }
    {
        // Printer and support imports ignore the printer.
        Folder f;
        auto id = f.import(Kind::Printer, printer_text("Shop", "P"), "whatever");
        ASSERT_TRUE(id.has_value());
    }
}

TEST(Import, FailuresChangeNothing) {
    {
        Folder f;
        auto r = f.import(Kind::Hollow, "name = \"x\"\n[settings]\n");
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), "there is no hollow profile called /from/friend.toml in the catalogue");
        r = f.import(Kind::Drain, "");
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), "there is no drain profile called /from/friend.toml in the catalogue");
    }
    {
        Folder f;
        auto r = f.import(Kind::Printer, "name = ");
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), "cannot parse /from/friend.toml");
        EXPECT_EQ(f.catalogue.printers.size(), 100U);
        EXPECT_FALSE(std::filesystem::exists(f.root / "printers"));
    }
    {
        Folder f;
        f.random = profile_folder::ScriptedRandom{};
        auto r = import_profile(f.catalogue, Kind::Resin, resin_text(MaterialProfile{}), "r.toml", std::nullopt,
                                profile_folder::failing_random);
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(r.error().is<ProfileError::NoRandomness>());
        EXPECT_TRUE(f.catalogue.resins.empty());
    }
    {
        // Without a store the profile is named and given an id, then the save fails.
        Folder f(false);
        auto r = f.import(Kind::Support, exported(f.catalogue, Kind::Support, "light"));
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(r.error().is<ProfileError::NoUserDir>());
        EXPECT_EQ(f.catalogue.supports.size(), 3U);
    }
}

TEST(Export, WritesAnyEntryAfresh) {
    Folder f(false);
    // Compiled-in, without a store; the text is the record's, without the comments.
    const std::string text = exported(f.catalogue, Kind::Printer, "elegoo-mars");
    EXPECT_EQ(text, *f.catalogue.printers.at("elegoo-mars").value.to_toml_string("x"));
    EXPECT_EQ(text.find('#'), std::string::npos);
    EXPECT_EQ(PrinterProfile::from_toml_str(text, "x"), f.catalogue.printers.at("elegoo-mars").value);

    // A preset, found by walking.
    printer_profiles::preset::Preset p;
    p.name = "Thin";
    f.catalogue.hollow.emplace("thin", printer_profiles::catalogue::Entry<printer_profiles::preset::Preset>{
                                           "thin", p, printer_profiles::catalogue::Shipped{}});
    EXPECT_EQ(exported(f.catalogue, Kind::Hollow, "thin"), *p.to_toml_string("thin"));

    const struct {
        Kind kind;
        const char* message;
    } misses[] = {
        {Kind::Printer, "there is no printer called nope in the catalogue"},
        {Kind::Resin, "there is no resin called nope in the catalogue"},
        {Kind::Support, "there is no support profile called nope in the catalogue"},
        {Kind::Hollow, "there is no hollow profile called nope in the catalogue"},
        {Kind::Drain, "there is no drain profile called nope in the catalogue"},
    };
    for (const auto& m : misses) {
        auto r = export_profile(f.catalogue, m.kind, "nope");
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), m.message);
    }
}

TEST(Export, RoundTripsThroughImport) {
    Folder f;
    MaterialProfile r;
    r.name = "Round trip";
    r.printers["p"].exposure_s = 2.0F;
    auto id = f.import(Kind::Resin, resin_text(r));
    ASSERT_TRUE(id.has_value());
    const std::string text = exported(f.catalogue, Kind::Resin, *id);
    EXPECT_EQ(text, read_file(f.root / "resins" / (*id + ".toml")));
    EXPECT_EQ(MaterialProfile::from_toml_str(text, "x"), r);
}

// An id counts as taken by an entry of its kind, by a preset file set aside as
// unreadable, or by any file where the store would write; never across kinds.
TEST(IsTaken, EntriesSetAsideFilesAndFilesOnDisk) {
    using printer_profiles::exchange::is_taken;
    Folder f;
    printer_profiles::preset::Preset p;
    p.name = "Thin";
    ASSERT_TRUE(f.catalogue.save_preset(Kind::Hollow, "thin", p).has_value());
    // Set aside by the catalogue, but no longer on disk: still taken.
    f.catalogue.unreadable.push_back(f.root / "drain" / "broken.toml");
    // On disk, but unknown to the catalogue: a file and a dangling link.
    profile_folder::write_file(f.root / "supports" / "late.toml", "garbage");
    std::filesystem::create_directories(f.root / "resins");
    std::filesystem::create_symlink(f.root / "nowhere.toml", f.root / "resins" / "dangling.toml");

    const struct {
        Kind kind;
        const char* id;
        bool taken;
    } cases[] = {
        {Kind::Printer, "elegoo-mars", true},  // compiled in
        {Kind::Printer, "elegoo-mars-9", false},
        {Kind::Support, "medium", true},
        {Kind::Resin, "medium", false},
        {Kind::Hollow, "thin", true},
        {Kind::Drain, "thin", false},
        {Kind::Drain, "broken", true},
        {Kind::Hollow, "broken", false},
        {Kind::Support, "late", true},
        {Kind::Printer, "late", false},
        {Kind::Resin, "dangling", true},
        {Kind::Resin, "Medium", false},  // no case folding
    };
    for (const auto& c : cases) EXPECT_EQ(is_taken(f.catalogue, c.kind, c.id), c.taken) << c.id;

    // Without a store, set-aside files still count by their folder's name.
    Folder bare(false);
    bare.catalogue.unreadable.push_back("/somewhere/hollow/thick.toml");
    EXPECT_TRUE(is_taken(bare.catalogue, Kind::Hollow, "thick"));
    EXPECT_FALSE(is_taken(bare.catalogue, Kind::Drain, "thick"));
}

// An import draws past ids that files of the folder already hold, and leaves those
// files as they were.
TEST(Import, NeverWritesOverAFileOfTheFolder) {
    Folder f;
    // A support file that appeared after the catalogue was read, under the slug.
    const auto late = f.root / "supports" / "wide.toml";
    profile_folder::write_file(late, "not a profile");
    SupportProfile wide = SupportProfile::medium();
    wide.name = "Wide";
    auto id = f.import(Kind::Support, *wide.to_toml_string("t"));
    ASSERT_TRUE(id.has_value()) << id.error().debug();
    EXPECT_EQ(*id, "wide-2");
    EXPECT_EQ(read_file(late), "not a profile");

    // A set-aside file under the support slug, gone from disk since: passed over too.
    f.catalogue.unreadable.push_back(f.root / "supports" / "narrow.toml");
    wide.name = "Narrow";
    ASSERT_EQ(f.import(Kind::Support, *wide.to_toml_string("t")), "narrow-2");

    // A printer whose first drawn id names a file on disk draws again.
    const auto taken = f.root / "printers" / "shop-box-00000001.toml";
    profile_folder::write_file(taken, "mine");
    ASSERT_EQ(f.import(Kind::Printer, printer_text("Shop", "Box")), "shop-box-00000002");
    EXPECT_EQ(read_file(taken), "mine");
    EXPECT_EQ(*f.random.draws, 2U);
}

}  // namespace

namespace {

// A hollow preset with the infill on and a drain preset, each number on a line of its
// own so that one line can be swapped.
const std::string HOLLOW_PRESET =
    "name = \"H\"\n[settings]\nthickness_mm = 2\nmode = \"internal\"\nprecision = 0.5\ninfill_on = true\n"
    "blocker_mm = 1\n[settings.infill]\npattern = \"grid\"\nsize_mm = 4\ndensity = 0.2\n";
const std::string DRAIN_PRESET = "name = \"D\"\n[settings]\ndiameter_mm = 3\ndepth_mm = 2\ntaper = 0.5\n";

// The text with the line "{name} = ...", `name` the last word of the dotted `key`, given `value`.
std::string with_value(std::string text, const std::string& key, const std::string& value) {
    const std::string name = key.substr(key.rfind('.') + 1);
    const std::size_t at = text.find("\n" + name + " = ") + 1;
    return text.replace(at, text.find('\n', at) - at, name + " = " + value);
}

}  // namespace

// Every number of a preset is checked alike, wherever it sits in the table: NaN and
// the infinities, written as TOML's own nan and inf, are refused naming the dotted
// key, never with a reader's words about types; nothing is saved.
TEST(Import, PresetNumbersAreCheckedAlikeNaNIncluded) {
    const struct {
        Kind kind;
        std::string key;
        std::string rule;  // the words of the check between the key and the value
    } keys[] = {
        {Kind::Hollow, "thickness_mm", " must be greater than zero, got "},
        {Kind::Hollow, "precision", " cannot be negative, got "},
        {Kind::Hollow, "blocker_mm", " cannot be negative, got "},
        {Kind::Hollow, "infill.size_mm", " must be greater than zero, got "},
        {Kind::Hollow, "infill.density", " cannot be negative, got "},
        {Kind::Drain, "diameter_mm", " must be greater than zero, got "},
        {Kind::Drain, "depth_mm", " must be greater than zero, got "},
        {Kind::Drain, "taper", " cannot be negative, got "},
    };
    for (const auto& k : keys) {
        const std::string& base = k.kind == Kind::Hollow ? HOLLOW_PRESET : DRAIN_PRESET;
        const struct {
            std::string toml;
            std::string message;
        } values[] = {
            {"nan", k.key + k.rule + "NaN"},
            {"-nan", k.key + k.rule + "NaN"},
            {"inf", k.key + " is too large for a 32-bit float, got inf"},
            {"-inf", k.key + k.rule + "-inf"},
            {"1e39", k.key + " is too large for a 32-bit float, got inf"},
        };
        for (const auto& v : values) {
            Folder f;
            const std::string text = with_value(base, k.key, v.toml);
            auto r = printer_profiles::exchange::import_preset(f.catalogue, k.kind, text, "/from/friend.toml");
            ASSERT_FALSE(r.has_value()) << text;
            EXPECT_EQ(r.error().message(), v.message) << text;
            EXPECT_EQ(r.error().source(), nullptr) << "a check, not a reader's error: " << r.error().debug();
            EXPECT_TRUE(f.catalogue.hollow.empty() && f.catalogue.drain.empty());
        }
        // The same preset with a sound value imports.
        Folder f;
        EXPECT_TRUE(printer_profiles::exchange::import_preset(f.catalogue, k.kind, base, "/from/friend.toml"))
            << base;
    }

    // With the infill off its numbers are kept for later and need only be finite.
    const std::string off = with_value(HOLLOW_PRESET, "infill_on", "false");
    Folder f;
    EXPECT_TRUE(printer_profiles::exchange::import_preset(f.catalogue, Kind::Hollow,
                                                          with_value(off, "infill.size_mm", "0"), "/from/friend.toml"));
    auto r = printer_profiles::exchange::import_preset(f.catalogue, Kind::Hollow,
                                                       with_value(off, "infill.size_mm", "nan"), "/from/friend.toml");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "infill.size_mm must be greater than zero, got NaN");

    // A preset read from the catalogue is checked the same way.
    using printer_profiles::settings::HollowState;
    auto preset =
        printer_profiles::preset::Preset::from_toml_str(with_value(HOLLOW_PRESET, "thickness_mm", "nan"), "h.toml");
    ASSERT_TRUE(preset.has_value());
    auto numbers = printer_profiles::exchange::checked_settings<HollowState>(*preset, "h.toml");
    ASSERT_FALSE(numbers.has_value());
    EXPECT_EQ(numbers.error().message(), "thickness_mm must be greater than zero, got NaN");
}
