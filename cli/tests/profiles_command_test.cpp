// `quorvel profiles` over a profile folder of its own: the listing text (columns,
// rounding, marks, headings) and document, one profile shown as TOML or written to a
// file, and imports of every kind that never write over a file the user has, with the
// refusals in the order they are checked. Command lines are parsed and run in this
// process against the program's own command table (standard output captured); the
// last test runs the built program itself for the streams and exit statuses.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core_base/error.hpp"
#include "core_base/log_capture.hpp"
#include "core_base/testing.hpp"
#include "files.hpp"
#include "json_values.hpp"
#include "model_files.hpp"
#include "printer_profiles/catalogue.hpp"
#include "printer_profiles/material.hpp"
#include "printer_profiles/preset.hpp"
#include "printer_profiles/printer.hpp"
#include "printer_profiles/support.hpp"
#include "process.hpp"
#include "quorvel_cli/commands.hpp"
#include "quorvel_cli/exit.hpp"
#include "quorvel_cli/parse.hpp"

namespace {

namespace fs = std::filesystem;
using core_base::record::Kind;
using core_base::record::Value;
using printer_profiles::material::MaterialProfile;
using printer_profiles::preset::Preset;
using printer_profiles::printer::PrinterProfile;
using printer_profiles::support::SupportProfile;
using quorvel_cli::harness::Child;
using quorvel_cli::harness::Outcome;
using quorvel_cli::harness::Spawn;
using quorvel_cli::testing::keys;
using quorvel_cli::testing::number;
using quorvel_cli::testing::parse_json;
using test_files::entries;
using test_files::read_file;

const std::string PROGRAM = QUORVEL_PROGRAM;
const std::string DASH = "\u2014";

// The compiled-in support profiles, from the numbers of their files (heavy: 5.5 mm,
// 35 deg, 0.5; light: 3.6 mm, 55 deg, 0.6; medium: 5.0 mm, 45 deg, 1.0).
const std::vector<std::string> SUPPORT_LINES = {
    "  heavy                    Heavy " + DASH + " 5.5 mm lift, 35 deg overhang, density 1.0",
    "  light                    Light " + DASH + " 3.6 mm lift, 55 deg overhang, density 0.6",
    "  medium                   Medium " + DASH + " 5.0 mm lift, 45 deg overhang, density 1.0",
};

// Writes a file, making its folders.
void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

const std::string HOLLOW_SETTINGS =
    "[settings]\n"
    "thickness_mm = 2.5\n"
    "mode = \"internal\"\n"
    "precision = 0.5\n"
    "infill_on = false\n"
    "blocker_mm = 0\n"
    "kept = \"as it was\"\n"
    "[settings.infill]\n"
    "pattern = \"grid\"\n"
    "size_mm = 5.0\n"
    "density = 0.2\n";

std::string hollow_preset(const std::string& name) { return "name = \"" + name + "\"\n" + HOLLOW_SETTINGS; }

std::string drain_preset(const std::string& name, bool taper = true) {
    return "name = \"" + name + "\"\n[settings]\ndiameter_mm = 3.0\ndepth_mm = 2.0\n" +
           (taper ? "taper = 0.5\n" : "");
}

// A printer of our own, "Shop Box": a 130.56 x 82.62 x 160 mm build volume over a
// 1620 x 2560 px panel.
PrinterProfile shop_box() {
    PrinterProfile p;
    p.manufacturer = "Shop";
    p.name = "Box";
    p.display = {.width_px = 1620, .height_px = 2560, .width_mm = 82.62F, .height_mm = 130.56F, .grey_floor = 0};
    p.build_volume = {.x = 130.56F, .y = 82.62F, .z = 160.0F};
    return p;
}

// A resin at 2.5 s and 0.05 mm, tuned for `printers`.
MaterialProfile grey(const std::vector<std::string>& printers) {
    MaterialProfile m;
    m.name = "Grey";
    m.exposure_s = 2.5F;
    m.layer_height_mm = 0.05F;
    for (const std::string& p : printers) m.printers[p].exposure_s = 3.0F;
    return m;
}

// What one command line did: the parser's refusal, or the run's result and what it
// printed on standard output.
struct Ran {
    std::optional<std::string> usage;
    std::optional<quorvel_cli::exit::RunResult> result;
    std::string out;

    [[nodiscard]] bool ok() const { return result && result->has_value(); }
    // The error chain of a failed run, links joined by ": ".
    [[nodiscard]] std::string failure() const {
        if (!result || result->has_value()) return "(no failure)";
        return core_base::error::chain(*result->error());
    }
};

class Profiles : public ::testing::Test {
protected:
    // Parses the words as `quorvel` would and runs the chosen sub-command here.
    static Ran run(const std::vector<std::string>& words) {
        const quorvel_cli::table::Command root = quorvel_cli::commands::Table::program().root();
        std::vector<std::string> args = {"quorvel"};
        args.insert(args.end(), words.begin(), words.end());
        Ran r;
        auto matches = quorvel_cli::parse::parse(root, args);
        if (!matches) {
            r.usage = matches.error().headline();
            return r;
        }
        auto cli = quorvel_cli::commands::Cli::from_arg_matches(*matches, root);
        if (!cli) {
            r.usage = cli.error().headline();
            return r;
        }
        ::testing::internal::CaptureStdout();
        r.result = quorvel_cli::commands::run(*cli, quorvel_cli::exit::make_cancel_flag());
        r.out = ::testing::internal::GetCapturedStdout();
        return r;
    }

    fs::path file(const std::string& name, const std::string& text) const {
        const fs::path path = dir_ / name;
        write_text(path, text);
        return path;
    }

    // The user's profile file of a kind folder.
    fs::path stored(const std::string& folder, const std::string& id) const {
        return profiles_ / folder / (id + ".toml");
    }

    core_base::testing::TempDir dir_;
    fs::path profiles_ = dir_ / "profiles";
    quorvel_cli::testing::ProfileDir env_{profiles_};
};

TEST_F(Profiles, ListsTheCompiledInCatalogue) {
    fs::create_directories(profiles_);
    const Ran text = run({"profiles", "list"});
    ASSERT_TRUE(text.ok()) << text.failure();
    const std::vector<std::string> lines = lines_of(text.out);
    // 100 printers, an empty "Resins:", three supports, no preset headings.
    ASSERT_EQ(lines.size(), 1U + 100U + 2U + 2U + 3U) << text.out;
    EXPECT_EQ(lines[0], "Printers:");
    EXPECT_EQ(lines[101], "");
    EXPECT_EQ(lines[102], "Resins:");
    EXPECT_EQ(lines[103], "");
    EXPECT_EQ(lines[104], "Supports:");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 105, lines.end()), SUPPORT_LINES);
    EXPECT_EQ(text.out.find("[user]"), std::string::npos);
    EXPECT_EQ(text.out.find("presets:"), std::string::npos);
    EXPECT_TRUE(text.out.ends_with("\n"));

    const Ran doc = run({"profiles", "list", "--json"});
    ASSERT_TRUE(doc.ok()) << doc.failure();
    EXPECT_TRUE(doc.out.ends_with("}\n"));
    const Value v = parse_json(doc.out);
    EXPECT_EQ(keys(v), (std::vector<std::string>{"schema", "printers", "resins", "supports", "hollow", "drain"}));
    EXPECT_EQ(number(v.find("schema")), 1.0);
    const Value& printers = *v.find("printers");
    ASSERT_EQ(printers.array.size(), 100U);
    EXPECT_EQ(keys(printers.array[0]), (std::vector<std::string>{"id", "manufacturer", "name", "build_volume_mm",
                                                                  "width_px", "height_px", "user"}));
    EXPECT_EQ(v.find("resins")->kind, Kind::Array);
    EXPECT_TRUE(v.find("resins")->array.empty());
    EXPECT_TRUE(v.find("hollow")->array.empty());
    EXPECT_TRUE(v.find("drain")->array.empty());
    EXPECT_EQ(keys(v.find("supports")->array.at(0)),
              (std::vector<std::string>{"id", "name", "z_lift_mm", "max_overhang_deg", "density", "user"}));

    // Every printer line: the id padded to 24 (one blank after a longer one), the
    // maker and name before the em dash, the panel at the end; ids ascending as bytes.
    std::string previous;
    for (std::size_t i = 0; i < 100; ++i) {
        const Value& p = printers.array[i];
        const std::string id = p.find("id")->string;
        EXPECT_LT(previous, id);
        previous = id;
        const std::string& line = lines[1 + i];
        const std::size_t field = 2 + std::max<std::size_t>(id.size(), 24) + 1;
        EXPECT_EQ(line.substr(0, field), "  " + id + std::string(field - 2 - id.size(), ' ')) << line;
        EXPECT_NE(line[field], ' ') << line;
        EXPECT_EQ(line.substr(field, line.find(" " + DASH + " ") - field),
                  p.find("manufacturer")->string + " " + p.find("name")->string)
            << line;
        EXPECT_TRUE(line.ends_with(" x " + std::to_string(static_cast<long>(number(p.find("height_px")))) + " px"))
            << line;
        EXPECT_FALSE(p.find("user")->boolean);
    }

    // --quiet prints nothing; --json wins over it.
    const Ran quiet = run({"profiles", "list", "--quiet"});
    EXPECT_TRUE(quiet.ok());
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(run({"--quiet", "profiles", "list", "--json"}).out, doc.out);
}

TEST_F(Profiles, ListsTheUsersOwnMarked) {
    // A user copy of a compiled-in printer, a printer with a 24-character id, a resin
    // tuned for two catalogue printers and one elsewhere, a support profile, presets
    // of both kinds and a hollow preset file that does not read.
    auto bundled = printer_profiles::catalogue::Catalogue::bundled();
    ASSERT_TRUE(bundled.has_value());
    PrinterProfile mars = bundled->printers.at("elegoo-mars").value;
    mars.name = "Mars (mine)";
    write_text(stored("printers", "elegoo-mars"), *mars.to_toml_string("x"));
    write_text(stored("printers", "abcdefghijklmnopqrstuvwx"), *shop_box().to_toml_string("x"));
    write_text(stored("resins", "grey"),
               *grey({"elegoo-mars", "abcdefghijklmnopqrstuvwx", "not-in-the-catalogue"}).to_toml_string("x"));
    SupportProfile tall = SupportProfile::medium();
    tall.name = "Tall";
    tall.max_overhang_deg = 60.0F;
    tall.density = 0.7F;
    write_text(stored("supports", "tall"), *tall.to_toml_string("x"));
    write_text(stored("hollow", "thick-walls"), hollow_preset("Thick walls"));
    write_text(stored("hollow", "broken"), "name = [unfinished");
    write_text(stored("drain", "small"), drain_preset("Small"));

    core_base::testing::LogCapture log;
    const Ran o = run({"profiles", "list"});
    ASSERT_TRUE(o.ok()) << o.failure();
    EXPECT_EQ(log.warnings("quorvel_cli::profiles"),
              std::vector<std::string>{stored("hollow", "broken").string() + " is not a preset and was left out"});
    const std::vector<std::string> lines = lines_of(o.out);
    ASSERT_EQ(lines.size(), 1U + 101U + 3U + 6U + 3U + 3U) << o.out;
    EXPECT_EQ(lines[1], "  abcdefghijklmnopqrstuvwx Shop Box " + DASH + " 131 x 83 x 160 mm, 1620 x 2560 px  [user]");
    std::size_t mars_lines = 0;
    for (const std::string& line : lines) {
        if (line.starts_with("  elegoo-mars ")) {
            ++mars_lines;
            EXPECT_TRUE(line.starts_with("  elegoo-mars              Elegoo Mars (mine) " + DASH)) << line;
            EXPECT_TRUE(line.ends_with(" px  [user]")) << line;
        }
    }
    EXPECT_EQ(mars_lines, 1U);
    const std::vector<std::string> tail(lines.end() - 15, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{
                        "",
                        "Resins:",
                        "  grey                     Grey " + DASH +
                            " 2.50 s at 0.050 mm, tuned for 2 of 101 printers  [user]",
                        "",
                        "Supports:",
                        SUPPORT_LINES[0],
                        SUPPORT_LINES[1],
                        SUPPORT_LINES[2],
                        "  tall                     Tall " + DASH + " 5.0 mm lift, 60 deg overhang, density 0.7  [user]",
                        "",
                        "Hollow presets:",
                        "  thick-walls              Thick walls",
                        "",
                        "Drain presets:",
                        "  small                    Small",
                    }));

    const Ran doc = run({"profiles", "list", "--json"});
    ASSERT_TRUE(doc.ok()) << doc.failure();
    const Value v = parse_json(doc.out);
    const Value& first = v.find("printers")->array.at(0);
    // Floats as the shortest text that reads back as the same f32.
    EXPECT_EQ(number(&first.find("build_volume_mm")->array.at(0)), 130.56);
    EXPECT_EQ(number(&first.find("build_volume_mm")->array.at(1)), 82.62);
    EXPECT_TRUE(first.find("user")->boolean);
    const Value& resin = v.find("resins")->array.at(0);
    EXPECT_EQ(keys(resin),
              (std::vector<std::string>{"id", "name", "exposure_s", "layer_height_mm", "tuned_for", "user"}));
    EXPECT_EQ(number(resin.find("tuned_for")), 2.0);
    EXPECT_NE(doc.out.find("\"layer_height_mm\": 0.05,"), std::string::npos) << doc.out;
    EXPECT_EQ(v.find("supports")->array.at(3).find("id")->string, "tall");
    ASSERT_EQ(v.find("hollow")->array.size(), 1U);
    EXPECT_EQ(keys(v.find("hollow")->array[0]), (std::vector<std::string>{"id", "name"}));
    EXPECT_EQ(v.find("drain")->array.at(0).find("name")->string, "Small");
}

TEST_F(Profiles, ShowsOneProfileAsToml) {
    auto bundled = printer_profiles::catalogue::Catalogue::bundled();
    ASSERT_TRUE(bundled.has_value());

    // The compiled-in profile written afresh: it reads back the same, without comments.
    const Ran medium = run({"profiles", "show", "medium"});
    ASSERT_TRUE(medium.ok()) << medium.failure();
    EXPECT_EQ(SupportProfile::from_toml_str(medium.out, "x"), bundled->supports.at("medium").value);
    EXPECT_EQ(medium.out.find('#'), std::string::npos);
    EXPECT_EQ(run({"profiles", "show", "medium", "--quiet"}).out, medium.out);

    EXPECT_EQ(run({"profiles", "show", "medium", "--kind", "printer"}).failure(),
              "no profile is called medium; `quorvel profiles list` says which");
    EXPECT_EQ(run({"profiles", "show", "Medium"}).failure(),
              "no profile is called Medium; `quorvel profiles list` says which");

    // A resin sharing the id: only --kind decides.
    write_text(stored("resins", "medium"), *grey({}).to_toml_string("x"));
    const Ran shared = run({"profiles", "show", "medium"});
    EXPECT_EQ(shared.failure(), "medium names more than one kind; pick one with --kind");
    EXPECT_EQ(shared.out, "");
    const Ran resin = run({"profiles", "show", "medium", "--kind", "resin"});
    ASSERT_TRUE(resin.ok()) << resin.failure();
    EXPECT_EQ(MaterialProfile::from_toml_str(resin.out, "x"), grey({}));

    // A preset.
    write_text(stored("drain", "small"), drain_preset("Small"));
    const Ran preset = run({"profiles", "show", "small"});
    ASSERT_TRUE(preset.ok()) << preset.failure();
    EXPECT_EQ(Preset::from_toml_str(preset.out, "x"), *Preset::from_toml_str(drain_preset("Small"), "y"));

    // The document without -o: keys in byte order, "toml" filled.
    const Ran doc = run({"--json", "profiles", "show", "small"});
    ASSERT_TRUE(doc.ok()) << doc.failure();
    const Value v = parse_json(doc.out);
    EXPECT_EQ(keys(v), (std::vector<std::string>{"schema", "id", "kind", "output", "toml"}));
    EXPECT_EQ(v.find("kind")->string, "drain profile");
    EXPECT_EQ(v.find("output")->kind, Kind::Null);
    EXPECT_EQ(v.find("toml")->string, preset.out);
}

TEST_F(Profiles, ShowWritesAFileInPlaceOfPrinting) {
    fs::create_directories(profiles_);
    const fs::path out = dir_ / "mine.toml";
    write_text(out, "an older file");
    fs::permissions(out, fs::perms::owner_read | fs::perms::owner_write);

    const Ran o = run({"profiles", "show", "light", "-o", out.string()});
    ASSERT_TRUE(o.ok()) << o.failure();
    EXPECT_EQ(o.out, "support profile light written to " + out.string() + "\n");
    const std::string written = read_file(out);
    auto bundled = printer_profiles::catalogue::Catalogue::bundled();
    ASSERT_TRUE(bundled.has_value());
    EXPECT_EQ(SupportProfile::from_toml_str(written, "x"), bundled->supports.at("light").value);
    EXPECT_EQ(fs::status(out).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // --json: the file, then "output" with the path and "toml" null.
    fs::remove(out);
    const Ran doc = run({"profiles", "show", "light", "--output", out.string(), "--json", "--quiet"});
    ASSERT_TRUE(doc.ok()) << doc.failure();
    EXPECT_EQ(read_file(out), written);
    const Value v = parse_json(doc.out);
    EXPECT_EQ(keys(v), (std::vector<std::string>{"schema", "id", "kind", "output", "toml"}));
    EXPECT_EQ(v.find("id")->string, "light");
    EXPECT_EQ(v.find("kind")->string, "support profile");
    EXPECT_EQ(v.find("output")->string, out.string());
    EXPECT_EQ(v.find("toml")->kind, Kind::Null);

    // --quiet alone prints nothing.
    EXPECT_EQ(run({"profiles", "show", "light", "-o", out.string(), "--quiet"}).out, "");

    // A folder that is not there: nothing printed, nothing left behind.
    const fs::path nowhere = dir_ / "no" / "such.toml";
    const Ran missing = run({"profiles", "show", "light", "-o", nowhere.string()});
    EXPECT_EQ(missing.out, "");
    EXPECT_TRUE(missing.failure().starts_with("cannot write " + nowhere.string() + ": ")) << missing.failure();
    EXPECT_FALSE(fs::exists(dir_ / "no"));
    EXPECT_EQ(entries(dir_.path()), (std::set<std::string>{"mine.toml", "profiles"}));
}

TEST_F(Profiles, ImportsEveryKind) {
    // A printer: stored as it came (comments aside), under its slug and a random tail.
    const fs::path box = file("box.toml", "# from a friend\n" + *shop_box().to_toml_string("x"));
    const Ran printer = run({"profiles", "import", box.string(), "--kind", "printer"});
    ASSERT_TRUE(printer.ok()) << printer.failure();
    const std::string prefix = "printer " + box.string() + " imported as ";
    ASSERT_TRUE(printer.out.starts_with(prefix + "shop-box-")) << printer.out;
    ASSERT_EQ(printer.out.size(), prefix.size() + 17 + 1) << printer.out;
    const std::string printer_id = printer.out.substr(prefix.size(), 17);
    for (const char c : printer_id.substr(9)) {
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f')) << printer_id;
    }
    EXPECT_EQ(PrinterProfile::from_toml_str(read_file(stored("printers", printer_id)), "x"), shop_box());

    // A resin set up on a catalogue printer; its other tuning stays.
    const fs::path resin = file("grey.toml", *grey({"elsewhere"}).to_toml_string("x"));
    const Ran r = run({"profiles", "import", resin.string(), "--kind", "resin", "--printer", "elegoo-mars", "--json"});
    ASSERT_TRUE(r.ok()) << r.failure();
    const Value rv = parse_json(r.out);
    EXPECT_EQ(keys(rv), (std::vector<std::string>{"schema", "id", "kind"}));
    EXPECT_EQ(rv.find("kind")->string, "resin");
    const std::string resin_id = rv.find("id")->string;
    EXPECT_TRUE(resin_id.starts_with("grey-") && resin_id.size() == 13) << resin_id;
    const auto got = MaterialProfile::from_toml_str(read_file(stored("resins", resin_id)), "x");
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(got->printers.contains("elegoo-mars"));
    EXPECT_TRUE(got->printers.contains("elsewhere"));
    EXPECT_EQ(got->last_printer, "elegoo-mars");

    // A support profile named like a compiled-in one.
    SupportProfile medium = SupportProfile::medium();
    const fs::path support = file("medium.toml", *medium.to_toml_string("x"));
    const Ran s = run({"profiles", "import", support.string(), "--kind", "support"});
    ASSERT_TRUE(s.ok()) << s.failure();
    EXPECT_EQ(s.out, "support profile " + support.string() + " imported as medium-imported\n");
    medium.name = "Medium (imported)";
    EXPECT_EQ(SupportProfile::from_toml_str(read_file(stored("supports", "medium-imported")), "x"), medium);

    // The same hollow preset three times; its settings kept as read.
    const fs::path thick = file("thick.toml", hollow_preset("Thick walls"));
    const struct {
        const char* id;
        const char* name;
    } rounds[] = {{"thick-walls", "Thick walls"},
                  {"thick-walls-imported", "Thick walls (imported)"},
                  {"thick-walls-imported-2", "Thick walls (imported 2)"}};
    for (const auto& round : rounds) {
        const Ran h = run({"profiles", "import", thick.string(), "--kind", "hollow"});
        ASSERT_TRUE(h.ok()) << h.failure();
        EXPECT_EQ(h.out, "hollow profile " + thick.string() + " imported as " + round.id + "\n");
        const auto p = Preset::from_toml_str(read_file(stored("hollow", round.id)), "x");
        ASSERT_TRUE(p.has_value()) << round.id;
        EXPECT_EQ(p->name, round.name);
        EXPECT_EQ(p->settings, Preset::from_toml_str(hollow_preset("x"), "y")->settings);
    }

    // A drain preset may share the hollow one's name and id.
    const Ran d = run({"profiles", "import", file("drain.toml", drain_preset("Thick walls")).string(), "--kind",
                       "drain", "--json"});
    ASSERT_TRUE(d.ok()) << d.failure();
    EXPECT_EQ(parse_json(d.out).find("id")->string, "thick-walls");
    EXPECT_EQ(parse_json(d.out).find("kind")->string, "drain profile");
    const auto drain = Preset::from_toml_str(read_file(stored("drain", "thick-walls")), "x");
    ASSERT_TRUE(drain.has_value());
    EXPECT_EQ(drain->name, "Thick walls");

    // Names without letters or digits: "profile", then "profile-2". (The same name
    // again would be "... (imported)", slug "imported".)
    const Ran first = run({"profiles", "import", file("odd.toml", drain_preset("!!! \xE2\x80\x94")).string(),
                           "--kind", "drain", "--quiet"});
    EXPECT_TRUE(first.ok()) << first.failure();
    EXPECT_EQ(first.out, "");
    EXPECT_TRUE(fs::exists(stored("drain", "profile")));
    const Ran again = run({"profiles", "import", file("odder.toml", drain_preset("???")).string(), "--kind", "drain"});
    EXPECT_TRUE(again.out.ends_with(" imported as profile-2\n")) << again.out << again.failure();
}

TEST_F(Profiles, ImportNeverWritesOverAFile) {
    // An unreadable preset file under the slug: left as it is, the import takes the
    // next id (the catalogue does not hold it, so the name stays).
    write_text(stored("hollow", "thick-walls"), "name = [unfinished");
    const fs::path thick = file("thick.toml", hollow_preset("Thick walls"));
    const Ran o = run({"profiles", "import", thick.string(), "--kind", "hollow"});
    ASSERT_TRUE(o.ok()) << o.failure();
    EXPECT_TRUE(o.out.ends_with(" imported as thick-walls-2\n")) << o.out;
    EXPECT_EQ(read_file(stored("hollow", "thick-walls")), "name = [unfinished");
    const auto stored_preset = Preset::from_toml_str(read_file(stored("hollow", "thick-walls-2")), "x");
    ASSERT_TRUE(stored_preset.has_value());
    EXPECT_EQ(stored_preset->name, "Thick walls");

    // The name is borne now as well.
    const Ran again = run({"profiles", "import", thick.string(), "--kind", "hollow"});
    ASSERT_TRUE(again.ok()) << again.failure();
    EXPECT_TRUE(again.out.ends_with(" imported as thick-walls-imported\n")) << again.out;
    EXPECT_EQ(entries(profiles_ / "hollow"),
              (std::set<std::string>{"thick-walls.toml", "thick-walls-2.toml", "thick-walls-imported.toml"}));
}

TEST_F(Profiles, ImportRefusals) {
    const fs::path no_taper = file("no-taper.toml", drain_preset("Loose", false));
    const fs::path missing = dir_ / "missing.toml";
    const fs::path resin = file("grey.toml", *grey({}).to_toml_string("x"));
    const fs::path hollow = file("hollow.toml", hollow_preset("Thick walls"));

    // The chains' outer links (inner ones are the system's and the readers' own).
    const struct {
        std::vector<std::string> words;
        std::string chain;
    } refused[] = {
        {{"--kind", "drain", no_taper.string()},
         "cannot import " + no_taper.string() + " as a drain profile: cannot parse " + no_taper.string() + ": "},
        {{missing.string(), "--kind", "support", "--printer", "x"}, "cannot read " + missing.string() + ": "},
        {{resin.string(), "--kind", "resin", "--printer", "nope"},
         "run `quorvel profiles list` to see the printers there are: there is no printer called nope in the "
         "catalogue"},
        {{resin.string(), "--kind", "printer"}, "cannot import " + resin.string() + " as a printer: "},
        {{hollow.string(), "--kind", "drain"},
         "cannot import " + hollow.string() + " as a drain profile: cannot parse " + hollow.string() + ": "},
    };
    for (const auto& r : refused) {
        std::vector<std::string> words = {"profiles", "import"};
        words.insert(words.end(), r.words.begin(), r.words.end());
        const Ran o = run(words);
        EXPECT_EQ(o.out, "");
        EXPECT_TRUE(o.failure().starts_with(r.chain)) << o.failure();
    }
    EXPECT_FALSE(fs::exists(profiles_)) << "nothing was written";

    // --printer on another kind fails before the catalogue is read.
    write_text(stored("printers", "broken"), "name = [unfinished");
    EXPECT_EQ(run({"profiles", "import", hollow.string(), "--kind", "support", "--printer", "x"}).failure(),
              "--printer sets a resin up on a machine; a support profile has none");
    // A damaged printer file costs only itself: commands that do not name it go on,
    // and those that do fail with the file's own error.
    const std::string damaged = "the printer broken in " + stored("printers", "broken").string() +
                                " is damaged: cannot parse " + stored("printers", "broken").string() + ": ";
    EXPECT_TRUE(run({"profiles", "list"}).ok());
    EXPECT_TRUE(run({"profiles", "show", "medium"}).ok());
    EXPECT_TRUE(run({"profiles", "show", "broken"}).failure().starts_with(damaged)) << run({"profiles", "show", "broken"}).failure();
    EXPECT_TRUE(run({"profiles", "import", resin.string(), "--kind", "resin", "--printer", "broken"})
                    .failure()
                    .starts_with(damaged));
    EXPECT_FALSE(fs::exists(profiles_ / "resins")) << "nothing was imported";

    // The parser's own refusals.
    EXPECT_TRUE(run({"profiles", "import", resin.string()}).usage);
    EXPECT_TRUE(run({"profiles", "import", resin.string(), "--kind", "Resin"}).usage);
    EXPECT_TRUE(run({"profiles", "show"}).usage);
    EXPECT_TRUE(run({"profiles", "show", "x", "--printer", "y"}).usage);
    EXPECT_TRUE(run({"profiles"}).usage);
}

// The built program over a folder with one damaged file: listing works and warns
// once, naming the file and its first error; a command that names the profile fails
// there with that error. A file that does not parse and one that cannot be read at
// all (bytes that are not UTF-8, a folder or a dangling link under a profile's name)
// are damaged alike.
TEST_F(Profiles, ADamagedFileCostsOnlyItself) {
    const fs::path model = dir_ / "cube.stl";
    quorvel_cli::testing::write_stl(model, quorvel_cli::testing::box({10, 10, 0}, {12, 12, 1}));
    const auto program = [&](std::vector<std::string> words) {
        Spawn s{.args = {PROGRAM}};
        s.args.insert(s.args.end(), words.begin(), words.end());
        s.env = {{"QUORVEL_PROFILE_DIR", profiles_.string()}, {"NO_COLOR", "1"}};
        return Child(s).finish();
    };
    const std::string goo = (dir_ / "b.goo").string();
    const struct {
        std::string folder, id, label;
        std::function<void(const fs::path&)> damage;
        std::string cause;  // the file's first error, after its path
        std::vector<std::string> naming;
    } cases[] = {
        {"printers", "b", "printer", [](const fs::path& f) { write_text(f, "name = \"B\n"); }, "cannot parse ",
         {"slice", model.string(), "--printer", "b", "-o", goo}},
        {"printers", "latin1", "printer", [](const fs::path& f) { write_text(f, "name = \"R\xE9sine\"\n"); },
         "cannot read ", {"slice", model.string(), "--printer", "latin1", "-o", goo}},
        {"resins", "folder", "resin", [](const fs::path& f) { fs::create_directories(f); }, "cannot read ",
         {"slice", model.string(), "--printer", "elegoo-mars-4-ultra", "--resin", "folder", "-o", goo}},
        {"supports", "medium", "support profile",
         [](const fs::path& f) {
             fs::create_directories(f.parent_path());
             fs::create_symlink(f.parent_path() / "gone", f);
         },
         "cannot read ",
         {"slice", model.string(), "--printer", "elegoo-mars-4-ultra", "--supports", "medium", "-o", goo}},
    };
    for (const auto& c : cases) {
        fs::remove_all(profiles_);
        const fs::path path = stored(c.folder, c.id);
        c.damage(path);
        const std::string file = path.string();

        const Outcome list = program({"profiles", "list"});
        EXPECT_EQ(list.status, 0) << file << "\n" << list.err;
        EXPECT_TRUE(list.out.starts_with("Printers:\n  ")) << list.out;
        const std::string warning = " WARN quorvel_cli::profiles: left out " + file + ": " + c.cause + file;
        const std::size_t at = list.err.find(warning);
        EXPECT_NE(at, std::string::npos) << list.err;
        EXPECT_EQ(list.err.find(warning, at + 1), std::string::npos) << "warned twice:\n" << list.err;

        const Outcome built_in = program({"profiles", "show", "elegoo-mars-4-ultra"});
        EXPECT_EQ(built_in.status, 0) << file << "\n" << built_in.err;

        const std::string damaged =
            "error: the " + c.label + " " + c.id + " in " + file + " is damaged: " + c.cause + file;
        const Outcome shown = program({"profiles", "show", c.id});
        EXPECT_EQ(shown.status, 1) << file;
        EXPECT_NE(shown.err.find(damaged), std::string::npos) << shown.err;

        const Outcome named = program(c.naming);
        EXPECT_EQ(named.status, 1) << file;
        EXPECT_NE(named.err.find(damaged), std::string::npos) << named.err;
        EXPECT_FALSE(fs::exists(goo));
    }
}

// The built program: what goes to standard output and standard error, and the exit
// statuses, for a few command lines run side by side.
TEST_F(Profiles, ThroughTheProgram) {
    write_text(stored("hollow", "broken"), "name = [unfinished");
    core_base::testing::TempDir other;
    const fs::path thick = file("thick.toml", hollow_preset("Thick walls"));
    const fs::path out = dir_ / "light.toml";

    const struct {
        std::vector<std::string> words;
        fs::path folder;
    } lines[] = {
        {{"profiles", "list"}, profiles_},
        {{"profiles", "show", "light", "-o", out.string(), "--json"}, profiles_},
        {{"profiles", "show", "medium", "--kind", "printer"}, profiles_},
        {{"profiles", "import", thick.string(), "--kind", "hollow"}, other.path()},
        {{"profiles", "import", thick.string()}, other.path()},
    };
    std::vector<std::unique_ptr<Child>> children;
    for (const auto& l : lines) {
        Spawn s;
        s.args.push_back(PROGRAM);
        s.args.insert(s.args.end(), l.words.begin(), l.words.end());
        s.env = {{"QUORVEL_PROFILE_DIR", l.folder.string()}, {"NO_COLOR", "1"}};
        s.cwd = dir_.path().string();
        children.push_back(std::make_unique<Child>(s));
    }
    std::vector<Outcome> o;
    for (auto& c : children) o.push_back(c->finish());

    EXPECT_EQ(o[0].status, 0) << o[0].err;
    EXPECT_TRUE(o[0].out.starts_with("Printers:\n  ")) << o[0].out;
    EXPECT_NE(o[0].err.find(stored("hollow", "broken").string() + " is not a preset and was left out"),
              std::string::npos)
        << o[0].err;

    EXPECT_EQ(o[1].status, 0) << o[1].err;
    EXPECT_EQ(o[1].err, "");
    EXPECT_EQ(parse_json(o[1].out).find("output")->string, out.string());
    EXPECT_TRUE(fs::exists(out));

    EXPECT_EQ(o[2].status, 1);
    EXPECT_EQ(o[2].out, "");
    EXPECT_EQ(o[2].err, "error: no profile is called medium; `quorvel profiles list` says which\n");

    EXPECT_EQ(o[3].status, 0) << o[3].err;
    EXPECT_EQ(o[3].out, "hollow profile " + thick.string() + " imported as thick-walls\n");
    EXPECT_TRUE(fs::exists(other / "hollow" / "thick-walls.toml"));

    EXPECT_EQ(o[4].status, 2) << o[4].err;
    EXPECT_NE(o[4].err.find("--kind <KIND>"), std::string::npos) << o[4].err;
    EXPECT_EQ(o[4].out, "");
}

}  // namespace
