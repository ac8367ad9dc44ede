// Turning the printer-and-resin choices into profiles, against a user profile folder
// made for each test (never the real home).

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core_base/error.hpp"
#include "core_base/log.hpp"
#include "core_base/testing.hpp"
#include "model_files.hpp"
#include "printer_profiles/catalogue.hpp"
#include "quorvel_cli/profiles.hpp"

namespace {

using core_base::testing::TempDir;
using printer_profiles::material::MaterialProfile;
using printer_profiles::material::PrinterTuning;
using printer_profiles::printer::PrinterProfile;
namespace profiles = quorvel_cli::profiles;
namespace fs = std::filesystem;

// The id must be one the catalogue ships, since PrinterByIdAloneHasNoResin dereferences the
// shipped printer of this id. Folder also uses it as the key of the tuned resin's numbers.
constexpr const char* PRINTER = "elegoo-saturn-4";

// Flattens an error and its causes into one line, outermost first, joined by ": ", so a test can
// compare the whole text or just its start.
std::string chain(const core_base::error::SharedError& e) { return core_base::error::chain(*e); }

// A user profile folder with a resin "tuned-resin" carrying numbers for PRINTER and a
// resin "plain-resin" carrying none.
class Folder {
public:
    Folder() : env_(dir_.path()) {
        fs::create_directories(dir_ / "resins");
        MaterialProfile plain;
        plain.name = "Plain";
        plain.exposure_s = 2.0F;
        write(dir_ / "resins" / "plain-resin.toml", plain);
        // Copying keeps the resin's own exposure at 2.0, so a result of 3.5 can only have come
        // from the entry for PRINTER.
        MaterialProfile tuned = plain;
        tuned.name = "Tuned";
        PrinterTuning tuning;
        tuning.exposure_s = 3.5F;
        tuned.printers[PRINTER] = tuning;
        write(dir_ / "resins" / "tuned-resin.toml", tuned);
    }

    // ASSERT_TRUE needs a function returning void, and on failure it leaves only this function:
    // the test is marked failed but the caller carries on. The path goes to the serialiser as well
    // as to the writer. Being static, it can also write resin files outside the resins folder.
    static void write(const fs::path& path, const MaterialProfile& m) {
        auto text = m.to_toml_string(path);
        ASSERT_TRUE(text);
        quorvel_cli::testing::write_text(path, *text);
    }

    // A printer file the catalogue cannot parse.
    void break_it() {
        fs::create_directories(dir_ / "printers");
        quorvel_cli::testing::write_text(dir_ / "printers" / "broken.toml", "this is not = = toml");
    }

    const TempDir& dir() const { return dir_; }

private:
    // Must stay declared before env_, which is constructed from its path. Members are destroyed in
    // reverse order, so env_ goes first, while the folder object still exists.
    TempDir dir_;
    quorvel_cli::testing::ProfileDir env_;
};

// Catches the warnings of one call.
class Warnings {
public:
    Warnings() : sink_(std::make_shared<core_base::log::CaptureSink>()) {
        // The info level lets more than warnings through to the sink, which is why of() checks the
        // level again.
        core_base::log::install(sink_, core_base::log::Filter::level(core_base::log::Level::info));
    }
    // Returns the messages in the order they were recorded, keeping only warnings whose target
    // matches exactly.
    std::vector<std::string> of(std::string_view target) {
        std::vector<std::string> out;
        for (const auto& r : sink_->records()) {
            if (r.target == target && r.level == core_base::log::Level::warn) out.push_back(r.message);
        }
        return out;
    }

private:
    // Shared with the logger, which writes the records that of() reads back.
    std::shared_ptr<core_base::log::CaptureSink> sink_;
};

TEST(Resolve, NothingNamedReadsNoCatalogue) {
    Folder folder;
    // The broken file acts as a tripwire: reading the catalogue would log a "left out" warning, so
    // an empty list at the end shows it was not read.
    folder.break_it();
    Warnings warnings;
    auto got = profiles::resolve(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(got) << chain(got.error());
    EXPECT_FALSE(got->printer);
    // The flag is not simply "no resin given": it stays false here, and turns true when a printer
    // is named without a resin.
    EXPECT_FALSE(got->no_resin);
    EXPECT_EQ(got->resin, MaterialProfile{});
    EXPECT_TRUE(warnings.of("quorvel_cli::profiles").empty());
}

// A damaged printer file costs only itself: an id it does not carry resolves (with a
// warning naming the file and its first error), and its own id fails with its error.
TEST(Resolve, ADamagedFileCostsOnlyItself) {
    Folder folder;
    folder.break_it();
    const fs::path broken = folder.dir() / "printers" / "broken.toml";
    const auto printer_file = folder.dir() / "mine.toml";
    quorvel_cli::testing::write_text(printer_file, *PrinterProfile{}.to_toml_string(printer_file));
    Warnings warnings;
    // With both given, the printer file is used and the id is not looked up, so the damaged
    // catalogue does not matter. The next call, by id alone, does go through the catalogue.
    auto got = profiles::resolve(std::string(PRINTER), printer_file, std::nullopt, std::nullopt);
    ASSERT_TRUE(got) << chain(got.error());
    auto by_id = profiles::resolve(std::string(PRINTER), std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(by_id) << chain(by_id.error());

    auto named = profiles::resolve(std::string("broken"), std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(named);
    const std::string damaged =
        "the printer broken in " + broken.string() + " is damaged: cannot parse " + broken.string() + ": ";
    // rfind with position 0 can match only at the start, so this is a prefix test. The parser's
    // own wording follows the prefix and is left unpinned.
    EXPECT_EQ(chain(named.error()).rfind(damaged, 0), 0U) << chain(named.error());
    // Several calls share this capture, so the loop accepts the warning at any position and any
    // number of times. The return ends the test as passed, so a check added below the loop would
    // be skipped.
    for (const std::string& w : warnings.of("quorvel_cli::profiles")) {
        if (w.starts_with("left out " + broken.string() + ": cannot parse " + broken.string() + ": ")) return;
    }
    ADD_FAILURE() << "no warning named " << broken;
}

TEST(Resolve, PrinterByIdAloneHasNoResin) {
    Folder folder;
    auto got = profiles::resolve(std::string(PRINTER), std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(got) << chain(got.error());
    ASSERT_TRUE(got->printer);
    EXPECT_EQ(*got->printer, *printer_profiles::catalogue::Catalogue::shipped_printer(PRINTER));
    EXPECT_TRUE(got->no_resin);
    EXPECT_EQ(got->resin, MaterialProfile{});
}

TEST(Resolve, UnknownIdsNameHowManyThereAre) {
    Folder folder;
    // The printer id differs from PRINTER only in case, so this also pins that ids match
    // case-sensitively. The resin id is unknown too, yet the printer's error is the one returned.
    auto printer = profiles::resolve(std::string("Elegoo-Saturn-4"), std::nullopt, std::string("nope"), std::nullopt);
    ASSERT_FALSE(printer);
    // The total is part of the expected text, so a change in the number of shipped printers has to
    // be matched here.
    EXPECT_EQ(chain(printer.error()),
              "run `quorvel profiles list` to see the 100 printers there are: "
              "there is no printer called Elegoo-Saturn-4 in the catalogue");
    auto resin = profiles::resolve(std::nullopt, std::nullopt, std::string("nope"), std::nullopt);
    ASSERT_FALSE(resin);
    // The 2 are the plain-resin and tuned-resin files that Folder writes, so adding a resin there
    // changes this text.
    EXPECT_EQ(chain(resin.error()),
              "run `quorvel profiles list` to see the 2 resins there are: "
              "there is no resin called nope in the catalogue");
    auto support = profiles::support("nope");
    ASSERT_FALSE(support);
    EXPECT_EQ(chain(support.error()),
              "run `quorvel profiles list` to see the 3 support profiles there are: "
              "there is no support profile called nope in the catalogue");
    // Lookup goes by the lower-case id, while the profile's name is the display form.
    auto medium = profiles::support("medium");
    ASSERT_TRUE(medium) << chain(medium.error());
    EXPECT_EQ(medium->name, "Medium");
}

TEST(Resolve, ResinIdsAndTheirWarnings) {
    Folder folder;
    {
        // Each block has its own capture, so warnings from one call cannot show up in the next
        // comparison.
        Warnings warnings;
        auto got = profiles::resolve(std::nullopt, std::nullopt, std::string("plain-resin"), std::nullopt);
        ASSERT_TRUE(got) << chain(got.error());
        EXPECT_FALSE(got->printer);
        EXPECT_FALSE(got->no_resin);
        EXPECT_EQ(got->resin.name, "Plain");
        // Comparing the whole vector also checks that nothing else was warned about.
        EXPECT_EQ(warnings.of("quorvel_cli::profiles"),
                  std::vector<std::string>{
                      "plain-resin was not tuned for any printer here; its own numbers are a starting point"});
    }
    {
        Warnings warnings;
        auto got = profiles::resolve(std::string(PRINTER), std::nullopt, std::string("plain-resin"), std::nullopt);
        ASSERT_TRUE(got) << chain(got.error());
        EXPECT_FALSE(got->no_resin);
        EXPECT_FLOAT_EQ(got->resin.exposure_s, 2.0F);
        EXPECT_EQ(warnings.of("quorvel_cli::profiles"),
                  std::vector<std::string>{"plain-resin carries no numbers for elegoo-saturn-4; its own are a "
                                           "starting point, not a calibration"});
    }
    {
        Warnings warnings;
        auto got = profiles::resolve(std::string(PRINTER), std::nullopt, std::string("tuned-resin"), std::nullopt);
        ASSERT_TRUE(got) << chain(got.error());
        // The numbers for PRINTER replace the resin's own: 3.5 instead of 2.0. The per-printer
        // table is then emptied, as the next check shows.
        EXPECT_FLOAT_EQ(got->resin.exposure_s, 3.5F);
        EXPECT_TRUE(got->resin.printers.empty());
        EXPECT_TRUE(warnings.of("quorvel_cli::profiles").empty());
    }
}

TEST(Resolve, FilesWinOverIds) {
    Folder folder;
    MaterialProfile mine;
    mine.name = "Mine";
    PrinterTuning tuning;
    tuning.exposure_s = 7.0F;
    mine.printers[PRINTER] = tuning;
    const auto resin_file = folder.dir() / "mine-resin.toml";
    // Written beside the resins folder, not in it, so the profile is reached by path and not by
    // id.
    Folder::write(resin_file, mine);
    PrinterProfile bench;
    bench.name = "Bench";
    const auto printer_file = folder.dir() / "bench.toml";
    quorvel_cli::testing::write_text(printer_file, *bench.to_toml_string(printer_file));

    Warnings warnings;
    // A material file with a printer id: retuned for that printer, no warning; the resin id is not looked up.
    auto tuned = profiles::resolve(std::string(PRINTER), std::nullopt, std::string("nope"), resin_file);
    ASSERT_TRUE(tuned) << chain(tuned.error());
    EXPECT_EQ(tuned->resin.name, "Mine");
    EXPECT_FLOAT_EQ(tuned->resin.exposure_s, 7.0F);
    EXPECT_FALSE(tuned->no_resin);

    // A printer file wins over the id, and the resin is then not retuned.
    auto from_file = profiles::resolve(std::string("nope"), printer_file, std::nullopt, resin_file);
    ASSERT_TRUE(from_file) << chain(from_file.error());
    EXPECT_EQ(from_file->printer->name, "Bench");
    // Equality covers the per-printer table too: the 7.0 entry is still there and has not been
    // applied to the resin's own exposure.
    EXPECT_EQ(from_file->resin, mine);
    EXPECT_FALSE(from_file->no_resin);
    // One capture spans both calls, so neither may warn.
    EXPECT_TRUE(warnings.of("quorvel_cli::profiles").empty());
}

TEST(Resolve, UnreadableFiles) {
    Folder folder;
    const auto missing = folder.dir() / "missing.toml";
    auto printer = profiles::resolve(std::nullopt, missing, std::nullopt, std::nullopt);
    ASSERT_FALSE(printer);
    // Two layers are pinned, the failed load and the failed read beneath it, both naming the path.
    // Whatever follows is left open.
    EXPECT_EQ(chain(printer.error()).rfind("cannot load " + missing.string() + ": cannot read " + missing.string(), 0),
              0U)
        << chain(printer.error());
    // A folder where a file is expected.
    auto resin = profiles::resolve(std::nullopt, std::nullopt, std::nullopt, folder.dir() / "resins");
    ASSERT_FALSE(resin);
    // Only the outer layer is checked, so the reason a folder cannot be loaded is not fixed by
    // this test.
    EXPECT_EQ(chain(resin.error()).rfind("cannot load " + (folder.dir() / "resins").string() + ": ", 0), 0U);
    // A printer problem is reported before a resin problem.
    auto both = profiles::resolve(std::nullopt, missing, std::nullopt, folder.dir() / "resins");
    EXPECT_EQ(chain(both.error()).rfind("cannot load " + missing.string(), 0), 0U);
}

}  // namespace
