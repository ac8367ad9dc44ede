// Importing picked profile and preset files into a catalogue over a private profile
// folder: free names and ids, files never replaced, failures that change nothing.

#include "quorvel_app/exchange.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core_base/testing.hpp"
#include "printer_profiles/material.hpp"
#include "printer_profiles/preset.hpp"
#include "printer_profiles/printer.hpp"
#include "quorvel_app/state/state.hpp"

namespace {

namespace fs = std::filesystem;
using printer_profiles::catalogue::Catalogue;
using printer_profiles::preset::Preset;
using printer_profiles::store::Kind;
using quorvel_app::files::Handed;

// Imports picked files into a catalogue laid over a temporary profile folder, then checks the
// returned id, the status line, the catalogue and the files on disk. The fixture owns the state,
// load() reads the folder into an empty catalogue, and import() bundles that state and runs the
// code under test on it. A file is known to the catalogue if it was written before load(); one
// written later exists on disk alone. Table-driven tests run their cases on one fixture, so each
// case first clears the folder.
const std::string HOLLOW_SETTINGS =
    "[settings]\n"
    "thickness_mm = 2\n"
    "mode = \"internal\"\n"
    "precision = 0.5\n"
    "infill_on = false\n"
    "blocker_mm = 3.5\n"
    "infill = { pattern = \"grid\", size_mm = 4, density = 0.2 }\n";
// The keys differ from those of the hollow settings, and a failure case below relies on that: this
// text read as a hollow preset must be refused.
const std::string DRAIN_SETTINGS = "[settings]\ndiameter_mm = 3\ndepth_mm = 2\ntaper = 1\n";

// The name goes in front of the [settings] header, because in TOML a key after the header would
// belong to that table. It is inserted unescaped, so it must hold no quote or backslash.
std::string hollow(const std::string& name) { return "name = \"" + name + "\"\n" + HOLLOW_SETTINGS; }
std::string drain(const std::string& name) { return "name = \"" + name + "\"\n" + DRAIN_SETTINGS; }

// Replaces an existing file. The stream is a temporary that closes at the end of its statement, so
// the content is complete on disk when the caller reads the folder.
void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened gives an empty string rather than an error.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Every file under the folder with its content, in path order.
std::vector<std::pair<fs::path, std::string>> files_in(const fs::path& root) {
    std::vector<std::pair<fs::path, std::string>> out;
    // The directory iterator would throw on a missing root, and the failure tests look at a folder
    // that may not have been made.
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file()) out.emplace_back(e.path(), read_file(e.path()));
    }
    // Directory iteration has no defined order; sorting the pairs by path makes two listings
    // comparable.
    std::sort(out.begin(), out.end());
    return out;
}

Handed bytes(std::string name, const std::string& content) {
    // The iterator range turns each char into one byte, so "\xff" stays a single 0xFF and can
    // stand for broken UTF-8.
    return Handed::Bytes{std::move(name),
                         std::make_shared<const std::vector<std::uint8_t>>(content.begin(), content.end()), nullptr};
}

class ExchangeImport : public ::testing::Test {
protected:
    // Members are initialised in the order of declaration, so the temporary folder has to come
    // before the root built from it.
    core_base::testing::TempDir temp;
    fs::path root = temp / "profiles";
    // These pieces of state stay in the fixture because the import changes them in place and the
    // tests read the result here afterwards.
    bool layers = false;
    quorvel_app::workspace::Tool tool{};
    quorvel_app::state::Doc doc;
    quorvel_app::state::View view;
    quorvel_app::state::Tools tools;
    quorvel_app::state::Machine machine;

    Catalogue& catalogue() { return machine.slicing.catalogue; }

    // The profile folder as it is now, laid over an empty catalogue.
    void load() {
        // Starting from an empty catalogue drops the presets that an earlier case of the same test
        // left behind.
        catalogue() = Catalogue{};
        auto laid = catalogue().overlay(root);
        // A fatal assertion in a helper ends the helper, not the test that called it.
        ASSERT_TRUE(laid.has_value());
    }

    // A picked file on disk holding `text`.
    Handed picked(const std::string& name, const std::string& text) {
        // Picked files lie beside the profile root, not in it, so files_in(root) does not count
        // them.
        const fs::path path = temp / "picked" / name;
        write_file(path, text);
        return Handed::path(path);
    }

    // Gives the id of the new entry, or nothing on failure, when the reason is in the status line.
    // The printer matters to the resin import below; the other calls leave it out.
    std::optional<std::string> import(Kind kind, const Handed& file,
                                      const std::optional<std::string>& printer = std::nullopt) {
        quorvel_app::state::Parts parts{layers, tool, doc, view, tools, machine};
        return quorvel_app::exchange::import_file(parts, kind, file, printer);
    }

    std::string status() const { return std::string(machine.status.text()); }
};

// The picked preset is named "Thin". With "Thin" and "Thin (imported)" both taken it becomes "Thin
// (imported 2)", whose id is thin-imported-2. If a preset with another name already holds that id,
// a number is added to the id alone, giving thin-imported-2-2, and the name stays the same.
TEST_F(ExchangeImport, APresetGetsAFreeNameAndId) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> hollow_files;  // id, name
        std::vector<std::pair<std::string, std::string>> drain_files;
        std::string id;
    };
    const std::vector<Case> cases{
        {"both names taken", {{"thin", "Thin"}, {"thin-imported", "Thin (imported)"}}, {}, "thin-imported-2"},
        {"the slug taken by another name",
         {{"thin", "Thin"}, {"thin-imported", "Thin (imported)"}, {"thin-imported-2", "Other"}},
         {},
         "thin-imported-2-2"},
        {"ids are per kind", {{"thin", "Thin"}, {"thin-imported", "Thin (imported)"}}, {{"thin-imported-2", "D"}},
         "thin-imported-2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this the files of the previous case would still take names and ids.
        fs::remove_all(root);
        for (const auto& [id, name] : c.hollow_files) write_file(root / "hollow" / (id + ".toml"), hollow(name));
        for (const auto& [id, name] : c.drain_files) write_file(root / "drain" / (id + ".toml"), drain(name));
        load();
        const Handed file = picked("thin.toml", hollow("Thin"));

        EXPECT_EQ(import(Kind::Hollow, file), c.id);

        EXPECT_EQ(status(), "Imported " + (temp / "picked" / "thin.toml").string());
        // Checked fatally, because at() below throws on an id that is not there.
        ASSERT_TRUE(catalogue().hollow.contains(c.id));
        EXPECT_EQ(catalogue().hollow.at(c.id).value.name, "Thin (imported 2)");
        EXPECT_TRUE(catalogue().hollow.at(c.id).is_user());
        // Written to the folder; read back it is the same preset under the new name.
        auto back = Preset::from_toml_str(read_file(root / "hollow" / (c.id + ".toml")), "back");
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, catalogue().hollow.at(c.id).value);
        // One entry more than the folder held: the import added the preset and removed none of the
        // others.
        EXPECT_EQ(catalogue().hollow.size(), c.hollow_files.size() + 1);
    }
}

// "-- / --" leaves nothing to build an id from, so the file is called profile, then profile-2,
// profile-3 and so on. The name inside the preset is kept as it was.
TEST_F(ExchangeImport, ANameWithoutLettersOrDigitsIsFiledAsProfile) {
    struct Case {
        const char* what;
        // A case that wants the catalogue to know its files calls load() again; the case with the
        // late file leaves that out, so the clash can be found on disk alone.
        std::function<void()> before;  // runs after the folder was laid over the catalogue
        std::string id;
    };
    const std::vector<Case> cases{
        {"a free folder", [] {}, "profile"},
        {"the id of another preset",
         [&] {
             write_file(root / "drain" / "profile.toml", drain("Standard"));
             load();
         },
         "profile-2"},
        {"a set-aside unreadable file",
         [&] {
             // Text that does not parse yields no preset, yet its file still occupies the name
             // profile.toml and must survive the import.
             write_file(root / "drain" / "profile.toml", "this is = = not toml");
             load();
             ASSERT_EQ(catalogue().unreadable.size(), 1U);
         },
         "profile-2"},
        {"a file that came after the folder was read",
         [&] { write_file(root / "drain" / "profile.toml", "written later"); }, "profile-2"},
        {"the first two numbers taken",
         [&] {
             write_file(root / "drain" / "profile.toml", drain("A"));
             write_file(root / "drain" / "profile-2.toml", drain("B"));
             load();
         },
         "profile-3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root);
        load();
        c.before();
        // Taken after the case's own setup, so the files it wrote are among those that must
        // survive.
        const auto before = files_in(root);

        EXPECT_EQ(import(Kind::Drain, picked("dashes.toml", drain("-- / --"))), c.id);

        EXPECT_EQ(catalogue().drain.at(c.id).value.name, "-- / --");
        // Nothing that was in the folder was replaced.
        const auto after = files_in(root);
        // The pairs hold path and content, so a file overwritten under the same name counts as
        // lost too.
        for (const auto& file : before) EXPECT_NE(std::find(after.begin(), after.end(), file), after.end());
        EXPECT_EQ(after.size(), before.size() + 1);
    }
}

// Each case must end with no id, a failed status and an unchanged catalogue and folder. An empty
// cause checks just the part up to the colon, since any text starts with an empty one.
TEST_F(ExchangeImport, AFailureNamesTheFileAndChangesNothing) {
    struct Case {
        const char* what;
        Kind kind;
        Handed file;
        // Bytes in memory are shown by their name, a file on disk by its whole path.
        std::string shown;
        // The cause that follows "cannot import {shown}: "; only its start for the
        // system's own texts.
        std::string cause;
        bool with_folder = true;
    };
    const fs::path missing = temp / "nowhere" / "gone.toml";
    const std::vector<Case> cases{
        {"not text", Kind::Hollow, bytes("bad.toml", "name = \"x\xff\"\n"), "bad.toml",
         "stream did not contain valid UTF-8"},
        {"no such file", Kind::Printer, Handed::path(missing), missing.string(), "No such file or directory"},
        {"not a preset", Kind::Drain, bytes("d.toml", "name = 3\n"), "d.toml", "cannot parse d.toml"},
        {"drain settings read as hollow", Kind::Hollow, bytes("h.toml", drain("D")), "h.toml", "cannot parse h.toml"},
        {"a printer that does not check", Kind::Printer, bytes("p.toml", "name = \"P\"\n[build_volume]\nx = -1\n"),
         "p.toml", ""},
        {"no profile folder", Kind::Drain, bytes("d.toml", drain("D")), "d.toml",
         "this platform has nowhere to keep your profiles", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root);
        if (c.with_folder) {
            load();
        } else {
            // No folder was laid over this catalogue, so there is nowhere to write an otherwise
            // valid preset.
            catalogue() = Catalogue{};
        }
        // Compared with the count from before, so the check holds whether or not a fresh catalogue
        // already has printers.
        const auto printers = catalogue().printers.size();
        // A message of another form replaces the failure left by the previous case, which could
        // otherwise satisfy the check below.
        machine.status = quorvel_app::status::Status::Message{"before"};

        EXPECT_EQ(import(c.kind, c.file), std::nullopt);

        ASSERT_NE(machine.status.get<quorvel_app::status::Status::Failed>(), nullptr);
        EXPECT_TRUE(status().starts_with("cannot import " + c.shown + ": " + c.cause)) << status();
        EXPECT_EQ(catalogue().printers.size(), printers);
        EXPECT_TRUE(catalogue().drain.empty());
        EXPECT_TRUE(catalogue().hollow.empty());
        EXPECT_TRUE(files_in(root).empty());
    }
}

// Follows a printer and then a resin from text to catalogue. The printer's id starts with maker
// and name, "maker-mini-", and the same id names its file. That id is then handed to the resin
// import, which must record it in the resin.
TEST_F(ExchangeImport, ProfilesGoThroughTheCatalogueImport) {
    load();
    printer_profiles::printer::PrinterProfile printer;
    printer.manufacturer = "Maker";
    printer.name = "Mini";
    auto printer_text = printer.to_toml_string("mini.toml");
    ASSERT_TRUE(printer_text.has_value());
    const Handed printer_file = picked("mini.toml", *printer_text);

    const auto printer_id = import(Kind::Printer, printer_file);

    ASSERT_TRUE(printer_id.has_value());
    EXPECT_TRUE(printer_id->starts_with("maker-mini-")) << *printer_id;
    ASSERT_TRUE(catalogue().printers.contains(*printer_id));
    EXPECT_EQ(catalogue().printers.at(*printer_id).value, printer);
    EXPECT_TRUE(fs::exists(root / "printers" / (*printer_id + ".toml")));
    EXPECT_EQ(status(), "Imported " + (temp / "picked" / "mini.toml").string());
    // The caller chooses it; the import alone does not.
    EXPECT_FALSE(machine.slicing.printer.has_value());

    // A resin meant for the new printer is tuned for it.
    printer_profiles::material::MaterialProfile resin;
    resin.name = "Grey";
    auto resin_text = resin.to_toml_string("grey.toml");
    ASSERT_TRUE(resin_text.has_value());

    const auto resin_id = import(Kind::Resin, picked("grey.toml", *resin_text), printer_id);

    ASSERT_TRUE(resin_id.has_value());
    ASSERT_TRUE(catalogue().resins.contains(*resin_id));
    EXPECT_EQ(catalogue().resins.at(*resin_id).value.last_printer, printer_id);
    EXPECT_TRUE(catalogue().resins.at(*resin_id).value.printers.contains(*printer_id));
    // Like the printer, the imported resin is not made the current choice.
    EXPECT_EQ(machine.slicing.resin_id, "");
}

}  // namespace
