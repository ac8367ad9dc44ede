// The 100 compiled-in printer texts: ids and their order, the rules every row obeys
// (outputs, mirrors, connections, firmware keys, panels, build volumes, comments),
// the rows stated in full, and the machine table they are made from.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core_base/toml.hpp"
#include "printer_profiles/catalogue.hpp"
#include "printer_profiles/exchange.hpp"
#include "profile_folder.hpp"

namespace {

using core_base::record::Value;
using printer_profiles::catalogue::Catalogue;
using printer_profiles::catalogue::PRINTER_TEXTS;
using printer_profiles::printer::AnycubicExtension;
using printer_profiles::printer::Connection;
using printer_profiles::printer::OutputFormat;
using printer_profiles::printer::PhotonRevision;
using printer_profiles::printer::PrinterProfile;

// Compares the compiled-in printer texts with expectations written out here. rows() parses the
// texts once, row() and ids_where() pick from that shared result, and the tests match ids, counts
// and values against sets built from this list with with_prefix() and joined(). The list must stay
// above kCtbNote, which reads it while the globals of this file are initialised from top to
// bottom. Its order is that of the file names with .toml added, so anycubic-photon-m3-max comes
// before anycubic-photon-m3: '-' sorts before '.'.
const std::vector<std::string> kIds = {
    "anycubic-photon-d2", "anycubic-photon-m3-max", "anycubic-photon-m3-plus", "anycubic-photon-m3-premium",
    "anycubic-photon-m3", "anycubic-photon-mono-2", "anycubic-photon-mono-4k", "anycubic-photon-mono-m5",
    "anycubic-photon-mono-se", "anycubic-photon-mono-sq", "anycubic-photon-mono-x-6k", "anycubic-photon-mono-x-6ks",
    "anycubic-photon-mono-x", "anycubic-photon-mono-x2", "anycubic-photon-mono", "anycubic-photon-ultra",
    "anycubic-photon-x", "anycubic-photon-zero", "anycubic-photon", "creality-ct-005-pro", "creality-ct-133-pro",
    "creality-halot-lite-cl-89l", "creality-halot-mage-cl-103l", "creality-halot-mage-pro-cl-103",
    "creality-halot-max-cl-133", "creality-halot-one-cl-60", "creality-halot-one-plus-cl-79",
    "creality-halot-one-pro-cl-70", "creality-halot-ray-cl925", "creality-halot-sky-cl-89",
    "creality-halot-sky-plus-cl-92", "creality-ld-002h", "creality-ld-002r", "creality-ld-006", "elegoo-jupiter-2",
    "elegoo-mars-2-pro", "elegoo-mars-2", "elegoo-mars-3-pro", "elegoo-mars-4-dlp", "elegoo-mars-4-max",
    "elegoo-mars-4-ultra", "elegoo-mars-4", "elegoo-mars-5", "elegoo-mars-c", "elegoo-mars", "elegoo-saturn-3-ultra",
    "elegoo-saturn-3", "elegoo-saturn-4-ultra", "elegoo-saturn-4", "elegoo-saturn", "epax-e10-mono", "epax-e6-mono",
    "epax-x1", "epax-x10-4k-mono", "epax-x10", "epax-x133-4k-mono", "epax-x156-4k-color", "epax-x1k-2k-mono",
    "flashforge-explorer-max", "flashforge-focus-13-3", "flashforge-focus-8-9", "flashforge-foto-13-3",
    "flashforge-foto-6-0", "flashforge-foto-8-9", "flashforge-foto-8-9s", "flashforge-hunter", "kelant-s400",
    "nova3d-bene4", "nova3d-bene6", "nova3d-elfin", "nova3d-elfin2", "nova3d-elfin3-mini", "peopoly-phenom-l",
    "peopoly-phenom-noir", "peopoly-phenom-xxl", "peopoly-phenom", "phrozen-shuffle-16", "phrozen-shuffle-4k",
    "phrozen-shuffle-lite", "phrozen-shuffle-xl-lite", "phrozen-shuffle-xl", "phrozen-shuffle", "phrozen-sonic-4k",
    "phrozen-sonic-mighty-4k", "phrozen-sonic-mini-4k", "phrozen-sonic-mini-8k-s", "phrozen-sonic-mini-8k",
    "phrozen-sonic", "phrozen-transform", "prusa-sl1", "prusa-sl1s-speed", "qidi-i-box-mono", "qidi-s-box",
    "qidi-shadow5-5", "qidi-shadow6-0-pro", "uniformation-gktwo", "voxelab-proxima-6-svgx", "wanhao-cgr-mini-mono",
    "wanhao-cgr-mono", "wanhao-d8",
};

// rfind with position 0 can match only at the very start, so a long text is not searched to its
// end. An empty prefix matches any string.
bool starts_with(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

// Reads kIds, not the parsed rows, so an expected set built from it stays independent of the texts
// under test. The trailing hyphen in calls such as "epax-" ties the match to the whole maker part
// of the id. A new id under one of these prefixes joins each expected set built from that prefix
// without further edits.
std::set<std::string> with_prefix(const std::string& prefix) {
    std::set<std::string> out;
    for (const auto& id : kIds) {
        if (starts_with(id, prefix)) out.insert(id);
    }
    return out;
}

// Takes the first set by value and grows that copy, so the caller's set is untouched and calls can
// be nested. An id present in both sets is kept once, which means a size check on the result
// counts distinct rows.
std::set<std::string> joined(std::set<std::string> a, const std::set<std::string>& b) {
    a.insert(b.begin(), b.end());
    return a;
}

// The rows that take each plain output word.
const std::map<std::string, std::set<std::string>>& plain_outputs() {
    // Built on the first call and kept for the rest of the run, so the returned reference stays
    // valid. The ten sets hold 82 ids; with the 18 rows of kAnycubic that makes the full 100.
    static const auto m = [] {
        std::map<std::string, std::set<std::string>> m;
        m["photon"] = {"anycubic-photon"};
        m["cxdlp3"] = {"creality-ct-005-pro",          "creality-ct-133-pro",          "creality-halot-lite-cl-89l",
                       "creality-halot-max-cl-133",    "creality-halot-one-cl-60",     "creality-halot-one-plus-cl-79",
                       "creality-halot-one-pro-cl-70", "creality-halot-ray-cl925",     "creality-halot-sky-cl-89",
                       "creality-halot-sky-plus-cl-92"};
        m["cxdlp4"] = {"creality-halot-mage-cl-103l", "creality-halot-mage-pro-cl-103"};
        // 16 ids come from the three prefixes (8 + 4 + 4) and 15 are named one by one, giving the
        // 31 that the Outputs test expects. The Creality, Elegoo and Phrozen ids are named singly
        // because those makers also have rows with other outputs.
        m["ctb4"] = joined(joined(joined(with_prefix("epax-"), with_prefix("peopoly-")), with_prefix("qidi-")),
                           {"creality-ld-002h", "creality-ld-002r", "creality-ld-006", "elegoo-mars-2-pro",
                            "elegoo-mars-2", "elegoo-mars-3-pro", "elegoo-mars-c", "elegoo-mars", "elegoo-saturn",
                            "phrozen-shuffle-16", "phrozen-sonic-4k", "phrozen-sonic-mighty-4k",
                            "phrozen-sonic-mini-4k", "phrozen-sonic-mini-8k", "uniformation-gktwo"});
        m["goo"] = {"elegoo-jupiter-2",      "elegoo-mars-4-dlp",     "elegoo-mars-4-max", "elegoo-mars-4-ultra",
                    "elegoo-mars-4",         "elegoo-mars-5",         "elegoo-saturn-3-ultra", "elegoo-saturn-3",
                    "elegoo-saturn-4-ultra", "elegoo-saturn-4",       "phrozen-sonic-mini-8k-s"};
        m["svgx"] = joined(with_prefix("flashforge-"), {"voxelab-proxima-6-svgx"});
        m["zip"] = {"kelant-s400",          "phrozen-shuffle-4k", "phrozen-shuffle-lite", "phrozen-shuffle-xl-lite",
                    "phrozen-shuffle-xl",   "phrozen-shuffle",    "phrozen-sonic",        "phrozen-transform",
                    "wanhao-cgr-mini-mono", "wanhao-cgr-mono",    "wanhao-d8"};
        m["cws"] = with_prefix("nova3d-");
        m["sl1"] = {"prusa-sl1"};
        m["sl1s"] = {"prusa-sl1s-speed"};
        return m;
    }();
    return m;
}

// Expected extension and revision for the rows whose output is a table instead of a plain word.
// The extension alone does not settle the revision: pwmb goes with v517 on the M3 Plus and with
// v516 on the Mono X 6K. The plain anycubic-photon row is left out because its output is the word
// "photon". The Layout test also uses these keys to decide where the output belongs in a text.
const std::map<std::string, std::pair<std::string, std::string>> kAnycubic = {
    {"anycubic-photon-d2", {"dl2p", "v517"}},        {"anycubic-photon-m3-max", {"pm3m", "v516"}},
    {"anycubic-photon-m3-plus", {"pwmb", "v517"}},   {"anycubic-photon-m3-premium", {"pm3r", "v517"}},
    {"anycubic-photon-m3", {"pm3", "v516"}},         {"anycubic-photon-mono-2", {"pm3n", "v517"}},
    {"anycubic-photon-mono-4k", {"pwma", "v516"}},   {"anycubic-photon-mono-m5", {"pm5", "v517"}},
    {"anycubic-photon-mono-se", {"pwms", "v516"}},   {"anycubic-photon-mono-sq", {"pmsq", "v516"}},
    {"anycubic-photon-mono-x-6k", {"pwmb", "v516"}}, {"anycubic-photon-mono-x-6ks", {"px6s", "v517"}},
    {"anycubic-photon-mono-x", {"pwmx", "v516"}},    {"anycubic-photon-mono-x2", {"pmx2", "v517"}},
    {"anycubic-photon-mono", {"pwmo", "v516"}},      {"anycubic-photon-ultra", {"dlp", "v516"}},
    {"anycubic-photon-x", {"pwx", "v1"}},            {"anycubic-photon-zero", {"pw0", "v1"}},
};

// The rows whose comment block must carry the note about CTB files below version 4. They are the
// 31 ctb4 rows less elegoo-mars-2-pro, elegoo-mars-2, elegoo-mars-3-pro, phrozen-sonic-mini-8k and
// uniformation-gktwo, which leaves 26. FirmwareKeys uses the same set for the rows that switch
// per-layer settings off, so a change here affects both tests.
const std::set<std::string> kCtbNote = joined(
    joined(joined(with_prefix("epax-"), with_prefix("peopoly-")), with_prefix("qidi-")),
    {"creality-ld-002h", "creality-ld-002r", "creality-ld-006", "elegoo-mars-c", "elegoo-mars", "elegoo-saturn",
     "phrozen-shuffle-16", "phrozen-sonic-4k", "phrozen-sonic-mighty-4k", "phrozen-sonic-mini-4k"});

// These five rows are tested for two things at once: the short form of the warning in their
// comments, and the absence of grey_floor. They are not all alike otherwise: elegoo-saturn-4-ultra
// still has a [firmware] table, and both it and elegoo-mars-4-ultra write their connection.
const std::set<std::string> kShortWarning = {"elegoo-mars-3-pro", "elegoo-mars-4-ultra", "elegoo-saturn-4-ultra",
                                             "phrozen-sonic-mini-8k", "uniformation-gktwo"};

// One compiled-in text, parsed twice: as a profile and as a bare document, so that
// the tests can tell a key that is absent from one that holds its default.
struct Row {
    std::string id;
    std::string text;
    // Holds defaults wherever the text leaves a key out, so it cannot show whether the key was
    // written. Ask has() for that.
    PrinterProfile profile;
    Value doc;

    // Looks up a key in the bare document; an empty table name means the top level. The result is
    // null both when the table is missing and when only the key is, so callers need no separate
    // test for the table. The pointer refers into doc and lives only as long as this row.
    [[nodiscard]] const Value* key(const std::string& table, const std::string& key) const {
        const Value* t = table.empty() ? &doc : doc.find(table);
        return t == nullptr ? nullptr : t->find(key);
    }
    // True even when the written value equals the default, which the parsed profile alone could
    // not tell. Tables count as keys of the top level, so has("", "firmware") asks whether the
    // [firmware] table exists.
    [[nodiscard]] bool has(const std::string& table, const std::string& k) const { return key(table, k) != nullptr; }
};

// All tests share this one parsed list. It is never changed after it is built, so references and
// pointers into it stay good for the whole run. Parsing happens inside whichever test asks first,
// and a text that fails to parse is reported under that test's name.
const std::vector<Row>& rows() {
    static const std::vector<Row> all = [] {
        std::vector<Row> out;
        for (const auto& t : PRINTER_TEXTS) {
            Row r{std::string(t.id), std::string(t.text), {}, {}};
            auto p = PrinterProfile::from_toml_str(t.text, r.id + ".toml");
            // The streamed message is evaluated only when the check fails, so error() is reached
            // only when there is no profile.
            EXPECT_TRUE(p.has_value()) << r.id << ": " << p.error().debug();
            if (p) r.profile = *p;
            auto d = core_base::toml::parse(t.text);
            EXPECT_TRUE(d.has_value()) << r.id;
            if (d) r.doc = *d;
            // The row is kept even if a parse failed, with a default profile or document in place
            // of the result. The list therefore keeps one entry per text in the original order.
            out.push_back(std::move(r));
        }
        return out;
    }();
    return all;
}

const Row& row(const std::string& id) {
    for (const auto& r : rows()) {
        if (r.id == id) return r;
    }
    // A mistyped id marks the test as failed but does not stop it. The caller gets an empty row,
    // static so that the returned reference outlives the call, and its later checks then run
    // against defaults.
    ADD_FAILURE() << "no row " << id;
    static const Row none{};
    return none;
}

// Turns a property of a row into the set of ids that have it. Comparing such sets names the rows
// that are extra or missing, where a bare count would only say that something changed.
template <class Pred>
std::set<std::string> ids_where(Pred pred) {
    std::set<std::string> out;
    for (const auto& r : rows()) {
        if (pred(r)) out.insert(r.id);
    }
    return out;
}

// Splits on line breaks and drops them. Empty lines inside the text are kept, but the final break
// adds no extra entry: "a\n\nb\n" gives "a", "" and "b". Layout and Comments rely on those empty
// entries to find tables and the end of the comment block.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(PrinterTexts, IdsAndOrder) {
    // Fatal, so a wrong total stops this test before the longer list comparison.
    ASSERT_EQ(PRINTER_TEXTS.size(), 100U);
    std::vector<std::string> ids;
    for (const auto& t : PRINTER_TEXTS) ids.emplace_back(t.id);
    EXPECT_EQ(ids, kIds);
    for (std::size_t i = 1; i < ids.size(); ++i) {
        // The suffix is part of the comparison because plain ids sort differently:
        // "anycubic-photon-m3" comes before "anycubic-photon-m3-max", yet with .toml added it
        // comes after. The loop starts at 1 because each step looks back at the previous id.
        EXPECT_LT(ids[i - 1] + ".toml", ids[i] + ".toml") << ids[i];
    }
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 100U);
}

TEST(PrinterTexts, EveryTextReadsChecksAndNamesItsId) {
    std::map<std::string, int> makers;
    for (const auto& r : rows()) {
        // An id also serves as a file name and as a lookup key, so it has to satisfy the store's
        // own rule as well as match the list.
        EXPECT_TRUE(printer_profiles::store::is_valid_id(r.id)) << r.id;
        EXPECT_TRUE(r.profile.check().has_value()) << r.id;
        // One line break at the end.
        ASSERT_GE(r.text.size(), 2U);
        EXPECT_EQ(r.text.back(), '\n') << r.id;
        EXPECT_NE(r.text[r.text.size() - 2], '\n') << r.id;
        // Ties the id to the text's own fields: renaming a printer or its maker without changing
        // the id fails here. For example "Voxelab" and "Proxima 6 - SVGX" must give
        // voxelab-proxima-6-svgx, with the spaces and the dash between them reduced to one hyphen.
        EXPECT_EQ(printer_profiles::exchange::slug(r.profile.manufacturer + " " + r.profile.name), r.id);
        ++makers[r.profile.manufacturer];
    }
    // The counts add up to 100. The expected map stands in its own parentheses because the macro
    // would otherwise take the commas between its template arguments as separators.
    EXPECT_EQ(makers, (std::map<std::string, int>{{"Anycubic", 19},
                                                  {"Creality", 15},
                                                  {"Elegoo", 16},
                                                  {"EPAX", 8},
                                                  {"FlashForge", 8},
                                                  {"Kelant", 1},
                                                  {"Nova3D", 5},
                                                  {"Peopoly", 4},
                                                  {"Phrozen", 13},
                                                  {"Prusa", 2},
                                                  {"QIDI", 4},
                                                  {"UniFormation", 1},
                                                  {"Voxelab", 1},
                                                  {"Wanhao", 3}}));
    // Two names whose spelling the id does not preserve: the slug would be the same with other
    // capitals, so they are compared directly.
    EXPECT_EQ(row("voxelab-proxima-6-svgx").profile.name, "Proxima 6 - SVGX");
    EXPECT_EQ(row("creality-halot-one-plus-cl-79").profile.name, "Halot One Plus CL-79");
}

TEST(PrinterTexts, Outputs) {
    std::map<std::string, std::set<std::string>> plain;
    std::set<std::string> tables;
    for (const auto& r : rows()) {
        // Read from the bare document because the form matters here: a string for a plain output,
        // a table for an Anycubic extension with its revision. The parsed profile has the same
        // shape for both.
        const Value* out = r.key("", "output");
        ASSERT_NE(out, nullptr) << r.id;
        if (out->kind == core_base::record::Kind::String) {
            plain[out->string].insert(r.id);
            // Links the two parses: the word written in the text must be the one the library gives
            // back for the kind it read.
            EXPECT_EQ(std::string(printer_profiles::printer::word(r.profile.output.kind)), out->string);
            continue;
        }
        tables.insert(r.id);
        const auto it = kAnycubic.find(r.id);
        // Fatal because the lines below read through the iterator, which is not valid when the id
        // is missing from kAnycubic.
        ASSERT_NE(it, kAnycubic.end()) << r.id;
        EXPECT_EQ(r.profile.output.kind, OutputFormat::Kind::Anycubic);
        EXPECT_EQ(std::string(printer_profiles::printer::word(r.profile.output.extension)), it->second.first) << r.id;
        EXPECT_EQ(std::string(printer_profiles::printer::word(r.profile.output.revision)), it->second.second) << r.id;
    }
    // Comparing the whole map also catches an output word that is not expected at all, since it
    // would appear as an extra key.
    EXPECT_EQ(plain, plain_outputs());
    EXPECT_EQ(plain.at("ctb4").size(), 31U);
    EXPECT_EQ(tables.size(), 18U);
    // The table form covers the Anycubic rows from the D2 to the Zero.
    EXPECT_EQ(tables,
              ids_where([](const Row& r) { return starts_with(r.id, "anycubic-") && r.id != "anycubic-photon"; }));
}

TEST(PrinterTexts, Mirrors) {
    // The four sets cover each combination of the two flags, so a row falls into exactly one of
    // them: 72 + 13 + 15 + 0 = 100. A row that changes its flags leaves one set and enters
    // another.
    const auto x_only = ids_where([](const Row& r) { return r.profile.mirror_x && !r.profile.mirror_y; });
    const auto y_only = ids_where([](const Row& r) { return !r.profile.mirror_x && r.profile.mirror_y; });
    const auto neither = ids_where([](const Row& r) { return !r.profile.mirror_x && !r.profile.mirror_y; });
    const auto both = ids_where([](const Row& r) { return r.profile.mirror_x && r.profile.mirror_y; });
    EXPECT_EQ(x_only.size(), 72U);
    EXPECT_EQ(y_only, joined(with_prefix("flashforge-"), with_prefix("nova3d-")));
    // phrozen-shuffle-xl-lite is not in this list although the other shuffle rows with zip output
    // are; it mirrors in x.
    EXPECT_EQ(neither, joined(plain_outputs().at("cxdlp3"), {"phrozen-shuffle-4k", "phrozen-shuffle-lite",
                                                             "phrozen-shuffle-xl", "phrozen-shuffle",
                                                             "phrozen-transform"}));
    EXPECT_TRUE(both.empty());
    // Both flags are written in every text.
    EXPECT_EQ(ids_where([](const Row& r) { return r.has("", "mirror_x") && r.has("", "mirror_y"); }).size(), 100U);
}

TEST(PrinterTexts, Connections) {
    const auto absent = ids_where([](const Row& r) { return !r.has("", "connection"); });
    EXPECT_EQ(absent, (std::set<std::string>{"elegoo-mars-3-pro", "phrozen-sonic-mini-8k", "uniformation-gktwo"}));
    const auto sdcp = ids_where([](const Row& r) { return r.profile.connection == Connection::Sdcp; });
    EXPECT_EQ(sdcp, (std::set<std::string>{"elegoo-mars-4-ultra", "elegoo-mars-5", "elegoo-saturn-3-ultra",
                                           "elegoo-saturn-4-ultra"}));
    const auto link = ids_where([](const Row& r) { return r.profile.connection == Connection::PrusaLink; });
    EXPECT_EQ(link, (std::set<std::string>{"prusa-sl1", "prusa-sl1s-speed"}));
    // Needs both conditions: a missing connection also reads as None, so without has() the three
    // rows of the first check would be counted here too. The four groups make 3 + 4 + 2 + 91 =
    // 100.
    const auto none = ids_where(
        [](const Row& r) { return r.has("", "connection") && r.profile.connection == Connection::None; });
    EXPECT_EQ(none.size(), 91U);
    // The shipped texts describe printer models, so none of them may bring along an entry in the
    // machines list.
    for (const auto& r : rows()) EXPECT_TRUE(r.profile.machines.empty()) << r.id;
}

TEST(PrinterTexts, FirmwareKeys) {
    const auto no_table = ids_where([](const Row& r) { return !r.has("", "firmware"); });
    EXPECT_EQ(no_table, (std::set<std::string>{"elegoo-mars-3-pro", "elegoo-mars-4-ultra", "phrozen-sonic-mini-8k",
                                               "uniformation-gktwo"}));
    const auto per_layer_false = ids_where([](const Row& r) {
        const Value* v = r.key("firmware", "per_layer_settings");
        // The null test comes first because rows without the key have no value to read. A missing
        // key belongs to neither the false nor the true group.
        return v != nullptr && !v->boolean;
    });
    EXPECT_EQ(per_layer_false, joined(kCtbNote, {"elegoo-saturn-4-ultra"}));
    EXPECT_EQ(per_layer_false.size(), 27U);
    const auto per_layer_true = ids_where([](const Row& r) {
        const Value* v = r.key("firmware", "per_layer_settings");
        return v != nullptr && v->boolean;
    });
    // 27 false and 69 true make 96, which is the 100 rows less the four without a [firmware]
    // table. So a row that has the table always states per_layer_settings.
    EXPECT_EQ(per_layer_true.size(), 69U);

    const auto variable = ids_where([](const Row& r) { return r.has("firmware", "variable_layer_height"); });
    // One fewer than the 96 rows with a [firmware] table: elegoo-saturn-4-ultra has the table but
    // leaves this key out. The loop below shows that the value is false whether written or not.
    EXPECT_EQ(variable.size(), 95U);
    for (const auto& r : rows()) EXPECT_FALSE(r.profile.firmware.variable_layer_height) << r.id;

    // The defaults stand in for what the short rows leave out.
    const auto& mars = row("elegoo-mars-3-pro").profile;
    EXPECT_EQ(mars.connection, Connection::None);
    EXPECT_EQ(mars.display.grey_floor, 0);
    EXPECT_EQ(mars.firmware, printer_profiles::printer::Firmware{});
}

TEST(PrinterTexts, GreyFloorAndMachineName) {
    const auto grey = ids_where([](const Row& r) { return r.has("display", "grey_floor"); });
    EXPECT_EQ(grey.size(), 95U);
    // Holds for all 100 rows, so the five that omit the key behave the same as the 95 that write
    // it as 0.
    for (const auto& r : rows()) EXPECT_EQ(r.profile.display.grey_floor, 0) << r.id;
    EXPECT_EQ(ids_where([](const Row& r) { return !r.has("display", "grey_floor"); }), kShortWarning);

    EXPECT_EQ(ids_where([](const Row& r) { return r.profile.machine_name.has_value(); }),
              std::set<std::string>{"elegoo-saturn-4-ultra"});
    EXPECT_EQ(row("elegoo-saturn-4-ultra").profile.machine_name, "ELEGOO Saturn 4 Ultra");
}

TEST(PrinterTexts, PanelsAndBuildVolumes) {
    for (const auto& r : rows()) {
        // Exact comparison of floats works here because both sides are read from decimal figures
        // in the same text; nothing is calculated. A build volume given to other decimals than the
        // panel fails.
        EXPECT_EQ(r.profile.build_volume.x, r.profile.display.width_mm) << r.id;
        EXPECT_EQ(r.profile.build_volume.y, r.profile.display.height_mm) << r.id;
    }
    EXPECT_EQ(ids_where([](const Row& r) { return r.profile.display.width_px < r.profile.display.height_px; }).size(),
              31U);

    // Pixels are square unless their pitches differ by more than 1e-5 mm.
    const auto non_square = ids_where([](const Row& r) {
        const auto& d = r.profile.display;
        const double across = static_cast<double>(d.width_mm) / d.width_px;
        const double down = static_cast<double>(d.height_mm) / d.height_px;
        // The tolerance absorbs panel sizes rounded in the data. flashforge-focus-13-3 has 292 /
        // 3842 and 165 / 2171, both about 0.0760 mm and less than 1e-6 apart, so it counts as
        // square. nova3d-elfin has 73 / 1410 and 131 / 2531, about 1.5e-5 apart, and does not.
        return std::abs(across - down) > 1e-5;
    });
    EXPECT_EQ(non_square, (std::set<std::string>{"anycubic-photon-mono-m5", "elegoo-saturn-3-ultra",
                                                 "elegoo-saturn-3", "elegoo-saturn-4-ultra", "elegoo-saturn-4",
                                                 "elegoo-jupiter-2", "wanhao-cgr-mono", "anycubic-photon-zero",
                                                 "uniformation-gktwo", "nova3d-elfin"}));
    // The last four by less than a micrometre.
    for (const char* id : {"anycubic-photon-zero", "uniformation-gktwo", "wanhao-cgr-mono", "nova3d-elfin"}) {
        const auto& d = row(id).profile.display;
        const double across = static_cast<double>(d.width_mm) / d.width_px;
        const double down = static_cast<double>(d.height_mm) / d.height_px;
        EXPECT_LT(std::abs(across - down), 1e-3) << id;
    }

    // No panel has pixels much longer one way than the other: the widest, the 19 x 24 um
    // of the 12K panels, stays within 1.3 to 1. Millimetres given across the pixels'
    // axes (1620 x 2560 px over 192 x 120 mm gives 119 x 47 um) break this.
    for (const auto& r : rows()) {
        const auto& d = r.profile.display;
        const double across = static_cast<double>(d.width_mm) / d.width_px;
        const double down = static_cast<double>(d.height_mm) / d.height_px;
        // Dividing the larger pitch by the smaller makes the check independent of which axis is
        // longer. elegoo-jupiter-2 lies right at the limit: 302.4 / 15120 = 0.020 and 161.98 /
        // 6230 = 0.026, a ratio of 1.3, which is why the bound carries a small allowance. A panel
        // entered with swapped millimetres, as in the note above, gives about 2.5.
        EXPECT_LE(std::max(across, down) / std::min(across, down), 1.3 + 1e-9) << r.id;
    }

    // The build heights run from 130 mm to 550 mm, each end on one row.
    const auto [lo, hi] = std::minmax_element(rows().begin(), rows().end(), [](const Row& a, const Row& b) {
        return a.profile.build_volume.z < b.profile.build_volume.z;
    });
    EXPECT_EQ(lo->id, "phrozen-sonic-mini-4k");
    EXPECT_EQ(lo->profile.build_volume.z, 130.0F);
    EXPECT_EQ(hi->id, "peopoly-phenom-xxl");
    EXPECT_EQ(hi->profile.build_volume.z, 550.0F);
    EXPECT_EQ(ids_where([](const Row& r) { return r.profile.build_volume.z == 130.0F; }).size(), 1U);
    EXPECT_EQ(ids_where([](const Row& r) { return r.profile.build_volume.z == 550.0F; }).size(), 1U);
}

// A row of the full table: flags as 1 / 0, -1 for an absent key.
struct Full {
    // The rows are filled in by position, so the order of these members must match the
    // initialisers in RowsGivenInFull. Swapping two members of the same type, such as width_mm and
    // height_mm, would still compile.
    const char* id;
    const char* name;
    const char* manufacturer;
    std::uint32_t width_px, height_px;
    float width_mm, height_mm, z;
    bool mirror_x, mirror_y;
    OutputFormat output;
    // An empty value and Connection::None are different expectations: the first says that the key
    // is not written, the second that it is written as none.
    std::optional<Connection> connection;  // nothing: absent
    // Only the presence of the key is compared in this table; that the value is 0 is checked for
    // all rows in GreyFloorAndMachineName.
    int grey_floor;                        // -1: absent
    int per_layer, variable;               // -1: absent; both -1 with no [firmware] table
};

TEST(PrinterTexts, RowsGivenInFull) {
    using K = OutputFormat::Kind;
    // Builds an output that has only its kind set, for the plain words. The Anycubic rows use
    // OutputFormat::anycubic instead, since they need an extension and a revision too.
    const auto fmt = [](K k) { return OutputFormat{.kind = k}; };
    const std::vector<Full> full = {
        {"anycubic-photon", "Photon", "Anycubic", 1440, 2560, 68.04F, 120.96F, 155.0F, true, false, fmt(K::Photon),
         Connection::None, 0, 1, 0},
        {"anycubic-photon-x", "Photon X", "Anycubic", 2560, 1600, 192.0F, 120.0F, 245.0F, true, false,
         OutputFormat::anycubic(AnycubicExtension::Pwx, PhotonRevision::V1), Connection::None, 0, 1, 0},
        {"anycubic-photon-zero", "Photon Zero", "Anycubic", 480, 854, 55.4F, 98.63F, 150.0F, true, false,
         OutputFormat::anycubic(AnycubicExtension::Pw0, PhotonRevision::V1), Connection::None, 0, 1, 0},
        {"anycubic-photon-mono-m5", "Photon Mono M5", "Anycubic", 11520, 5120, 218.88F, 122.88F, 200.0F, true, false,
         OutputFormat::anycubic(AnycubicExtension::Pm5, PhotonRevision::V517), Connection::None, 0, 1, 0},
        {"creality-halot-mage-cl-103l", "Halot Mage CL-103L", "Creality", 7680, 4320, 228.096F, 128.304F, 230.0F, true,
         false, fmt(K::Cxdlp4), Connection::None, 0, 1, 0},
        {"creality-halot-one-cl-60", "Halot One CL-60", "Creality", 1620, 2560, 81.0F, 128.0F, 160.0F, false, false,
         fmt(K::Cxdlp3), Connection::None, 0, 1, 0},
        {"creality-ld-002h", "LD-002H", "Creality", 1620, 2560, 82.62F, 130.56F, 160.0F, true, false, fmt(K::Ctb4),
         Connection::None, 0, 0, 0},
        {"elegoo-jupiter-2", "Jupiter 2", "Elegoo", 15120, 6230, 302.4F, 161.98F, 300.0F, true, false, fmt(K::Goo),
         Connection::None, 0, 1, 0},
        {"elegoo-mars-3-pro", "Mars 3 Pro", "Elegoo", 4098, 2560, 143.43F, 89.6F, 175.0F, true, false, fmt(K::Ctb4),
         std::nullopt, -1, -1, -1},
        {"elegoo-mars-4-ultra", "Mars 4 Ultra", "Elegoo", 8520, 4320, 153.36F, 77.76F, 165.0F, true, false,
         fmt(K::Goo), Connection::Sdcp, -1, -1, -1},
        {"elegoo-mars-5", "Mars 5", "Elegoo", 4098, 2560, 143.43F, 89.6F, 150.0F, true, false, fmt(K::Goo),
         Connection::Sdcp, 0, 1, 0},
        {"elegoo-saturn-3-ultra", "Saturn 3 Ultra", "Elegoo", 11520, 5120, 218.88F, 122.88F, 260.0F, true, false,
         fmt(K::Goo), Connection::Sdcp, 0, 1, 0},
        {"elegoo-saturn-4-ultra", "Saturn 4 Ultra", "Elegoo", 11520, 5120, 218.88F, 122.88F, 220.0F, true, false,
         fmt(K::Goo), Connection::Sdcp, -1, 0, -1},
        {"flashforge-focus-13-3", "Focus 13.3", "FlashForge", 3842, 2171, 292.0F, 165.0F, 400.0F, false, true,
         fmt(K::Svgx), Connection::None, 0, 1, 0},
        {"nova3d-elfin3-mini", "Elfin3 Mini", "Nova3D", 1079, 1904, 68.0F, 120.0F, 150.0F, false, true, fmt(K::Cws),
         Connection::None, 0, 1, 0},
        {"phrozen-shuffle-4k", "Shuffle 4K", "Phrozen", 2160, 3840, 68.04F, 120.96F, 170.0F, false, false,
         fmt(K::Zip), Connection::None, 0, 1, 0},
        {"phrozen-sonic-mini-8k", "Sonic Mini 8K", "Phrozen", 7500, 3240, 165.0F, 71.28F, 180.0F, true, false,
         fmt(K::Ctb4), std::nullopt, -1, -1, -1},
        {"prusa-sl1", "SL1", "Prusa", 1440, 2560, 68.04F, 120.96F, 150.0F, true, false, fmt(K::Sl1),
         Connection::PrusaLink, 0, 1, 0},
        {"prusa-sl1s-speed", "SL1S Speed", "Prusa", 1620, 2560, 81.0F, 128.0F, 150.0F, true, false, fmt(K::Sl1s),
         Connection::PrusaLink, 0, 1, 0},
        {"uniformation-gktwo", "GKtwo", "UniFormation", 7680, 4320, 228.0F, 128.0F, 245.0F, true, false, fmt(K::Ctb4),
         std::nullopt, -1, -1, -1},
        // The printer table gives 192 x 120 mm across these pixels; the millimetres follow
        // the pixels' axes here.
        {"wanhao-cgr-mono", "CGR Mono", "Wanhao", 1620, 2560, 120.0F, 192.0F, 200.0F, true, false, fmt(K::Zip),
         Connection::None, 0, 1, 0},
    };
    ASSERT_EQ(full.size(), 21U);
    for (const Full& f : full) {
        // Adds the id to each failure in this pass of the loop, as the checks below do not name
        // the row themselves.
        SCOPED_TRACE(f.id);
        const Row& r = row(f.id);
        const PrinterProfile& p = r.profile;
        EXPECT_EQ(p.name, f.name);
        EXPECT_EQ(p.manufacturer, f.manufacturer);
        EXPECT_EQ(p.display.width_px, f.width_px);
        EXPECT_EQ(p.display.height_px, f.height_px);
        EXPECT_EQ(p.display.width_mm, f.width_mm);
        EXPECT_EQ(p.display.height_mm, f.height_mm);
        EXPECT_EQ(p.build_volume.z, f.z);
        EXPECT_EQ(p.mirror_x, f.mirror_x);
        EXPECT_EQ(p.mirror_y, f.mirror_y);
        EXPECT_EQ(p.output, f.output);
        EXPECT_EQ(r.has("", "connection"), f.connection.has_value());
        // Compared only when a value is expected. For rows without the key, the line above has
        // already asked for its absence.
        if (f.connection) {
            EXPECT_EQ(p.connection, *f.connection);
        }
        EXPECT_EQ(r.has("display", "grey_floor"), f.grey_floor >= 0);
        // The table is expected as soon as either of its keys is. elegoo-saturn-4-ultra has 0 and
        // -1: the table and per_layer_settings must exist, variable_layer_height must not.
        EXPECT_EQ(r.has("", "firmware"), f.per_layer >= 0 || f.variable >= 0);
        EXPECT_EQ(r.has("firmware", "per_layer_settings"), f.per_layer >= 0);
        EXPECT_EQ(r.has("firmware", "variable_layer_height"), f.variable >= 0);
        // -1 means the key is absent, so there is no written value to compare; otherwise 1 stands
        // for true and 0 for false.
        if (f.per_layer >= 0) {
            EXPECT_EQ(p.firmware.per_layer_settings, f.per_layer == 1);
        }
    }
}

// Three rows whose panels were checked against published figures: pixels, panel
// millimetres (and so the pitch) and build height.
TEST(PrinterTexts, RowsCheckedAgainstPublishedPanels) {
    struct Checked {
        const char* id;
        std::uint32_t width_px, height_px;
        float width_mm, height_mm, z;
        // Given to one decimal and expected along both axes, so it checks the pixel counts and the
        // millimetres against each other.
        double pitch_um;
    };
    const Checked checked[] = {
        {"kelant-s400", 2560, 1600, 192.0F, 120.0F, 200.0F, 75.0},
        {"nova3d-elfin", 1410, 2531, 73.0F, 131.0F, 150.0F, 51.8},
        {"peopoly-phenom-noir", 3840, 2160, 293.76F, 165.24F, 400.0F, 76.5},
    };
    for (const Checked& c : checked) {
        SCOPED_TRACE(c.id);
        const PrinterProfile& p = row(c.id).profile;
        EXPECT_EQ(p.display.width_px, c.width_px);
        EXPECT_EQ(p.display.height_px, c.height_px);
        EXPECT_EQ(p.display.width_mm, c.width_mm);
        EXPECT_EQ(p.display.height_mm, c.height_mm);
        EXPECT_EQ(p.build_volume.z, c.z);
        // The tolerance is half of the last digit given. For nova3d-elfin, 73000 / 1410 is 51.77
        // and 131000 / 2531 is 51.76, and both round to 51.8.
        EXPECT_NEAR(1000.0 * p.display.width_mm / p.display.width_px, c.pitch_um, 0.05);
        EXPECT_NEAR(1000.0 * p.display.height_mm / p.display.height_px, c.pitch_um, 0.05);
        const Value* source = row(c.id).key("", "source");
        ASSERT_NE(source, nullptr);
        // A row listed here must not have a source note that begins by calling its figures
        // recalled.
        EXPECT_FALSE(source->string.starts_with("as recalled"));
    }
}

// The key lines of a text in order, comments and blank lines left out; a table
// header stands for itself.
std::vector<std::string> layout(const std::string& text) {
    std::vector<std::string> out;
    for (const auto& line : lines_of(text)) {
        // The empty test has to come first, because line[0] is meaningful only for a line with
        // text.
        if (line.empty() || line[0] == '#') continue;
        // A key is cut off before " = ", so "width_px = 1440" becomes "width_px". If the separator
        // is not found, the whole line is kept and shows up as a mismatch in the Layout test.
        out.push_back(line[0] == '[' ? line : line.substr(0, line.find(" = ")));
    }
    return out;
}

TEST(PrinterTexts, Layout) {
    for (const auto& r : rows()) {
        SCOPED_TRACE(r.id);
        // The expected order is built up per row, with optional keys added only where the parsed
        // document has them. This test therefore checks order and stray keys; which rows may omit
        // a key is settled by the tests above.
        std::vector<std::string> expected = {"name", "manufacturer"};
        if (r.has("", "machine_name")) expected.emplace_back("machine_name");
        expected.emplace_back("source");
        expected.insert(expected.end(), {"mirror_x", "mirror_y"});
        // A plain output is a top-level key and has to come before the first table, since TOML
        // gives any key after a header to that table. The Anycubic form is a table itself and
        // follows [build_volume].
        const bool table_output = kAnycubic.contains(r.id);
        if (!table_output) expected.emplace_back("output");
        if (r.has("", "connection")) expected.emplace_back("connection");
        expected.insert(expected.end(), {"[display]", "width_px", "height_px", "width_mm", "height_mm"});
        if (r.has("display", "grey_floor")) expected.emplace_back("grey_floor");
        expected.insert(expected.end(), {"[build_volume]", "x", "y", "z"});
        if (table_output) expected.insert(expected.end(), {"[output.anycubic]", "extension", "revision"});
        if (r.has("", "firmware")) {
            expected.emplace_back("[firmware]");
            expected.emplace_back("per_layer_settings");
            if (r.has("firmware", "variable_layer_height")) expected.emplace_back("variable_layer_height");
        }
        EXPECT_EQ(layout(r.text), expected);

        // Every table follows one empty line; lengths carry a decimal point.
        const auto lines = lines_of(r.text);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (!lines[i].empty() && lines[i][0] == '[') {
                // Fatal because the next check reads the line before; at index 0 the subtraction
                // would wrap round.
                ASSERT_GT(i, 0U);
                EXPECT_EQ(lines[i - 1], "") << lines[i];
            }
            // The names are matched from the start of the line, so "x = " finds the build volume
            // key and not part of a longer name. The point matters because TOML reads 192 as an
            // integer and 192.0 as a float.
            for (const char* key : {"width_mm = ", "height_mm = ", "x = ", "y = ", "z = "}) {
                if (starts_with(lines[i], key)) {
                    EXPECT_NE(lines[i].find('.'), std::string::npos) << lines[i];
                }
            }
        }
    }
}

TEST(PrinterTexts, Comments) {
    std::size_t long_warnings = 0;
    std::set<std::string> recalled_warnings;
    std::set<std::string> looked_up_warnings;
    std::set<std::string> short_warnings;
    std::set<std::string> ctb_notes;
    for (const auto& r : rows()) {
        SCOPED_TRACE(r.id);
        const auto lines = lines_of(r.text);
        ASSERT_GE(lines.size(), 3U);
        EXPECT_EQ(lines[0], "# " + r.profile.manufacturer + " " + r.profile.name + ".");
        EXPECT_EQ(lines[1], "#");
        // The comment block ends at the first empty line; keys follow it.
        const auto blank = std::find(lines.begin(), lines.end(), "");
        // Fatal because the loop below runs up to this position and reads the first character of
        // each line before it. Those lines are not empty, since this is the first empty one.
        ASSERT_NE(blank, lines.end());
        std::string block;
        for (auto it = lines.begin(); it != blank; ++it) {
            EXPECT_EQ((*it)[0], '#');
            // The line break is put back so that a phrase running over two lines can be found,
            // such as the "published machine\n# specification" searched for next. Rewrapping the
            // comments in the texts can therefore break these searches.
            block += *it + "\n";
        }
        if (block.find("published machine\n# specification, not measured") != std::string::npos) ++long_warnings;
        if (block.find("were recalled, not checked") != std::string::npos) recalled_warnings.insert(r.id);
        if (block.find("looked up in the source that `source` names") != std::string::npos) {
            looked_up_warnings.insert(r.id);
        }
        // Only a row the printer table states in full claims the maker's own figures.
        const Value* source = r.key("", "source");
        ASSERT_NE(source, nullptr);
        const bool stated = source->string.starts_with("stated in full by the printer table");
        if (!stated) {
            EXPECT_EQ(block.find("transcribed"), std::string::npos);
        }
        // A text never denies what its note says: figures whose note names the
        // maker's own repository or page are not said to come from elsewhere.
        if (source->string.find("maker's") != std::string::npos) {
            EXPECT_EQ(block.find("not from the maker's"), std::string::npos) << source->string;
        }
        // Works in both directions: a row not stated in full must mention the owner's own screen
        // or manual, and a row stated in full must not.
        EXPECT_EQ(block.find("own screen or manual") != std::string::npos, !stated);
        if (block.find("published specifications, not from measurement") != std::string::npos) {
            short_warnings.insert(r.id);
        }
        if (block.find("CTB file below version 4") != std::string::npos) ctb_notes.insert(r.id);
    }
    // The four kinds of warning add up to the number of texts: 16 long, 68 recalled, 11 looked up
    // and 5 short make 100.
    EXPECT_EQ(long_warnings, 16U);
    // 79 rows the printer table does not state in full: 68 recalled, 11 looked up in
    // the source their note names, such as the three checked panels.
    EXPECT_EQ(recalled_warnings.size(), 68U);
    EXPECT_EQ(looked_up_warnings.size(), 11U);
    for (const char* id : {"kelant-s400", "nova3d-elfin", "peopoly-phenom-noir"}) {
        EXPECT_TRUE(looked_up_warnings.contains(id)) << id;
    }
    EXPECT_FALSE(recalled_warnings.contains("wanhao-cgr-mono"));
    EXPECT_EQ(short_warnings, kShortWarning);
    EXPECT_EQ(ctb_notes, kCtbNote);
    EXPECT_EQ(ctb_notes.size(), 26U);

    // Comments that stand above a key.
    auto above = [](const std::string& id, const std::string& key) {
        const auto lines = lines_of(row(id).text);
        for (std::size_t i = 1; i < lines.size(); ++i) {
            if (starts_with(lines[i], key + " = ")) return lines[i - 1];
        }
        return std::string("no key ") + key;
    };
    EXPECT_NE(above("elegoo-mars-4-ultra", "connection").find("SDCP discovery"), std::string::npos);
    EXPECT_NE(above("elegoo-saturn-4-ultra", "connection").find("SDCP discovery"), std::string::npos);
    // rfind with position 0 looks only at the first character, so this says that the line above is
    // not a comment. elegoo-mars-5 uses SDCP as well, but carries no note on it.
    EXPECT_EQ(above("elegoo-mars-5", "connection").rfind('#', 0), std::string::npos);
    EXPECT_NE(above("elegoo-saturn-4-ultra", "machine_name").find("slicer wrote"), std::string::npos);
    EXPECT_NE(above("elegoo-saturn-4-ultra", "per_layer_settings").find("stalls the plate"), std::string::npos);
}

TEST(PrinterTexts, LookupsFindTheExactRow) {
    // One id here is the beginning of the other, and the longer one comes first in the list, so a
    // lookup that accepted a partial match could return the wrong printer. The last two checks
    // show that capitals and a trailing space are not forgiven.
    EXPECT_EQ(Catalogue::shipped_printer("anycubic-photon-m3")->name, "Photon M3");
    EXPECT_EQ(Catalogue::shipped_printer("anycubic-photon-m3-max")->name, "Photon M3 Max");
    EXPECT_FALSE(Catalogue::shipped_printer("Anycubic-Photon-M3").has_value());
    EXPECT_FALSE(Catalogue::shipped_printer("anycubic-photon-m3 ").has_value());
}

std::vector<std::vector<std::string>> machine_table() {
    // The path starts from a directory set by the build, so the test does not depend on where it
    // is run. If the file cannot be opened the loop reads nothing, and the caller's check on the
    // number of rows fails.
    std::ifstream in(std::string(QUORVEL_SOURCE_DIR) + "/engine/printer-profiles/data/printers.tsv");
    std::vector<std::vector<std::string>> out;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> cells;
        std::istringstream s(line);
        // An empty cell between two tabs is kept, so later columns do not shift. An empty cell at
        // the end of a line is not: "a\tb\t" gives two cells, and a row without its last column
        // falls short of the caller's minimum of nine.
        for (std::string cell; std::getline(s, cell, '\t');) cells.push_back(cell);
        out.push_back(cells);
    }
    return out;
}

TEST(PrinterTexts, FiguresComeFromTheMachineTable) {
    const auto table = machine_table();
    // One header line and 100 printers. It is fatal because the first line is read straight after.
    ASSERT_EQ(table.size(), 101U);
    EXPECT_EQ(table[0][0], "id");
    std::size_t stated = 0;
    for (std::size_t i = 1; i < table.size(); ++i) {
        const auto& c = table[i];
        // Guards the fixed indexes below. In order the cells are id, name, manufacturer, the
        // panel's pixels across and down, its millimetres across and down, build height, and
        // source.
        ASSERT_GE(c.size(), 9U);
        SCOPED_TRACE(c[0]);
        EXPECT_EQ(c[0], kIds[i - 1]);
        const PrinterProfile& p = row(c[0]).profile;
        EXPECT_EQ(p.name, c[1]);
        EXPECT_EQ(p.manufacturer, c[2]);
        // Compared as text, so the table must write pixel counts as bare digits: "01440" would
        // fail although the number is the same.
        EXPECT_EQ(std::to_string(p.display.width_px), c[3]);
        EXPECT_EQ(std::to_string(p.display.height_px), c[4]);
        // The cell is read as a float, the type the expected values in this file use, so an exact
        // comparison is fair. A double read from 68.04 would differ from the float in its last
        // digits.
        EXPECT_EQ(p.display.width_mm, std::stof(c[5]));
        EXPECT_EQ(p.display.height_mm, std::stof(c[6]));
        EXPECT_EQ(p.build_volume.z, std::stof(c[7]));
        ASSERT_NE(row(c[0]).key("", "source"), nullptr);
        EXPECT_EQ(row(c[0]).key("", "source")->string, c[8]);
        // The same opening words decide in the Comments test which rows may say that their figures
        // were transcribed. 21 such rows leave the 79 that must carry a recalled or looked-up
        // warning.
        if (c[8].starts_with("stated in full by the printer table")) ++stated;
    }
    EXPECT_EQ(stated, 21U);
}

TEST(PrinterTexts, OneFilePerPrinterBesideTheTable) {
    // These files lie in the build directory, not among the sources, so the build has to have
    // written them before this test runs. If the folder is missing, the directory iterator throws
    // and the test fails.
    const std::filesystem::path folder =
        std::filesystem::path(QUORVEL_BINARY_DIR) / "engine" / "printer-profiles" / "generated" / "printers";
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        if (e.path().extension() == ".toml") ++files;
    }
    // The count finds files left over from a removed or renamed printer, which the loop below
    // would not notice because it visits only the compiled-in ids.
    EXPECT_EQ(files, 100U);
    for (const auto& t : PRINTER_TEXTS) {
        // Compares the complete contents, comments and line breaks included, so a file and its
        // compiled-in text cannot drift apart even where both would parse to the same profile.
        EXPECT_EQ(profile_folder::read_file(folder / (std::string(t.id) + ".toml")), t.text) << t.id;
    }
}

}  // namespace
