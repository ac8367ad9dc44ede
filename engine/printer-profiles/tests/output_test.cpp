// The output format: its words, its TOML form (inside a printer profile) and its JSON
// forms (text and parsed tree), and what each reader refuses.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_base/json.hpp"
#include "core_base/toml.hpp"
#include "printer_profiles/printer.hpp"

namespace {

using core_base::record::Ctx;
using core_base::record::Result;
using core_base::record::Syntax;
using printer_profiles::printer::AnycubicExtension;
using printer_profiles::printer::OutputFormat;
using printer_profiles::printer::PhotonRevision;
using printer_profiles::printer::PrinterProfile;
using Kind = OutputFormat::Kind;

namespace pp = printer_profiles::printer;

// The position of a word must equal the numeric value of its Kind, because the tests cast the
// index straight to the enum: "anycubic" is at index 5, so static_cast<Kind>(5) has to be
// Kind::Anycubic. The same order is expected in the list that the error messages print, so a new
// kind goes at the matching place here.
const std::vector<std::string> kKinds = {"goo",    "ctb4", "ctb5", "cbddlp", "photon", "anycubic", "sl1",
                                         "sl1s",   "zip",  "cxdlp3", "cxdlp4", "svgx", "cws"};
// Seventeen words, again indexed by enum value: "pwmx" is 0, "pw0" is 4 and "pm5" is 16. The total
// also enters the expected size in the round-trip test.
const std::vector<std::string> kExtensions = {"pwmx", "pwmo", "pwms", "pmsq", "pw0",  "pwx",  "dlp",  "dl2p", "pwma",
                                              "pwmb", "px6s", "pmx2", "pm3n", "pm3",  "pm3m", "pm3r", "pm5"};
// Index 0 is V1, 1 is V516 and 2 is V517; the casts in the tests rely on that order.
const std::vector<std::string> kRevisions = {"v1", "v516", "v517"};

// Builds the tail of the "unknown variant" messages. The first word gets only an opening backquote
// and later ones get a comma and a space before it, so kRevisions gives "one of `v1`, `v516`,
// `v517`".
std::string listed(const std::vector<std::string>& words) {
    std::string out = "one of ";
    for (std::size_t i = 0; i < words.size(); ++i) out += (i > 0 ? ", `" : "`") + words[i] + "`";
    return out;
}

// Reads the value of `output` in a TOML document holding `fragment`.
Result<OutputFormat> from_toml(const std::string& fragment) {
    auto doc = core_base::toml::parse(fragment);
    // A fragment that is not valid TOML comes back as an error through the same channel as a
    // refused value, so the callers print or compare the message to tell which one happened.
    if (!doc) return std::unexpected(doc.error());
    const auto* v = doc->find("output");
    // A missing key is turned into an error here, before the pointer is dereferenced for the read
    // below.
    if (v == nullptr) return std::unexpected(core_base::record::ReadError("no output", Syntax::Toml, "", {}));
    Ctx ctx(Syntax::Toml);
    // The context made above tells the reader that the value came from TOML. That matters because
    // the two syntaxes differ in what they accept, for instance in lists of three values and in
    // unknown fields.
    return core_base::record::read<OutputFormat>(*v, ctx);
}

// Reads a JSON document first parsed into a tree, as the project manifest is.
Result<OutputFormat> from_tree(const std::string& json) {
    auto doc = core_base::json::parse(json);
    if (!doc) return std::unexpected(doc.error());
    // No context is passed here, unlike in from_toml. The tests compare this route with
    // output_format_from_json, which takes the text directly, and the two do not accept quite the
    // same documents.
    return core_base::record::read<OutputFormat>(*doc);
}

// Yields 63 values: the 12 kinds without fields, then each of the 17 extensions paired with each
// of the 3 revisions.
std::vector<OutputFormat> every_format() {
    std::vector<OutputFormat> out;
    for (std::size_t k = 0; k < kKinds.size(); ++k) {
        // Anycubic is left out of this loop because it is the kind that carries an extension and a
        // revision; the loops below add it with each combination of the two.
        if (static_cast<Kind>(k) != Kind::Anycubic) out.push_back(OutputFormat{.kind = static_cast<Kind>(k)});
    }
    for (std::size_t e = 0; e < kExtensions.size(); ++e) {
        for (std::size_t r = 0; r < kRevisions.size(); ++r) {
            out.push_back(OutputFormat::anycubic(static_cast<AnycubicExtension>(e), static_cast<PhotonRevision>(r)));
        }
    }
    return out;
}

// Each word is checked in both directions, from enum to word and back, so a word swapped on one
// side only is caught as well.
TEST(OutputWords, EveryValueHasItsWordInDeclarationOrder) {
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
        EXPECT_EQ(pp::word(static_cast<Kind>(i)), kKinds[i]);
        EXPECT_EQ(pp::output_kind_from_word(kKinds[i]), static_cast<Kind>(i));
    }
    for (std::size_t i = 0; i < kExtensions.size(); ++i) {
        EXPECT_EQ(pp::word(static_cast<AnycubicExtension>(i)), kExtensions[i]);
        EXPECT_EQ(pp::anycubic_extension_from_word(kExtensions[i]), static_cast<AnycubicExtension>(i));
    }
    for (std::size_t i = 0; i < kRevisions.size(); ++i) {
        EXPECT_EQ(pp::word(static_cast<PhotonRevision>(i)), kRevisions[i]);
        EXPECT_EQ(pp::photon_revision_from_word(kRevisions[i]), static_cast<PhotonRevision>(i));
    }
    // Lookup is an exact match: nothing is trimmed, folded to lower case or joined. The empty word
    // is refused too, and each case prints its word on failure because they share one line.
    for (const char* w : {"GOO", " goo", "goo ", "g oo", ""}) EXPECT_FALSE(pp::output_kind_from_word(w)) << w;
    EXPECT_FALSE(pp::anycubic_extension_from_word("PW0"));
    // The leading "v" is part of the word, so the bare number does not name a revision.
    EXPECT_FALSE(pp::photon_revision_from_word("516"));
}

TEST(OutputWords, FileExtensions) {
    EXPECT_EQ(OutputFormat{.kind = Kind::Goo}.file_extension(), ".goo");
    EXPECT_EQ(OutputFormat{.kind = Kind::Ctb4}.file_extension(), ".ctb");
    EXPECT_EQ(OutputFormat{.kind = Kind::Ctb5}.file_extension(), ".ctb");
    EXPECT_EQ(OutputFormat{.kind = Kind::Cxdlp3}.file_extension(), ".cxdlp");
    EXPECT_EQ(OutputFormat{.kind = Kind::Cxdlp4}.file_extension(), ".cxdlp");
    EXPECT_EQ(OutputFormat{.kind = Kind::Sl1s}.file_extension(), ".sl1s");
    // For Anycubic the file extension follows the extension field rather than the kind: Pm3m gives
    // ".pm3m", not ".anycubic".
    EXPECT_EQ(OutputFormat::anycubic(AnycubicExtension::Pm3m, PhotonRevision::V516).file_extension(), ".pm3m");
    // Two formats may share a file extension and still be different: both Ctb kinds write ".ctb"
    // and both Cxdlp kinds ".cxdlp". The kind therefore cannot be recovered from a file name
    // alone.
    EXPECT_NE(OutputFormat{.kind = Kind::Ctb4}, OutputFormat{.kind = Kind::Ctb5});
    EXPECT_NE(OutputFormat{.kind = Kind::Cxdlp3}, OutputFormat{.kind = Kind::Cxdlp4});
}

TEST(OutputEquality, AnycubicComparesItsFieldsTheOtherKindsDoNot) {
    EXPECT_EQ(OutputFormat{.kind = Kind::Goo}, OutputFormat{.kind = Kind::Goo});
    // Each of these two comparisons changes one field and holds the other, so an equality that
    // forgot either field would fail one of them.
    EXPECT_NE(OutputFormat::anycubic(AnycubicExtension::Pm3m, PhotonRevision::V516),
              OutputFormat::anycubic(AnycubicExtension::Pm3m, PhotonRevision::V517));
    EXPECT_NE(OutputFormat::anycubic(AnycubicExtension::Pm3, PhotonRevision::V516),
              OutputFormat::anycubic(AnycubicExtension::Pm3n, PhotonRevision::V516));
    // The Anycubic fields mean nothing for another kind.
    EXPECT_EQ((OutputFormat{Kind::Zip, AnycubicExtension::Pm5, PhotonRevision::V517}), OutputFormat{.kind = Kind::Zip});
}

TEST(OutputJson, WrittenForms) {
    EXPECT_EQ(pp::to_json(OutputFormat{.kind = Kind::Goo}), R"("goo")");
    EXPECT_EQ(pp::to_json(OutputFormat{.kind = Kind::Cxdlp4}), R"("cxdlp4")");
    // The written form is compact, without spaces, and puts the extension before the revision. The
    // comparison is on the whole string, so swapping the members would fail here even though the
    // readers take them in either order.
    EXPECT_EQ(pp::to_json(OutputFormat::anycubic(AnycubicExtension::Pm3m, PhotonRevision::V516)),
              R"({"anycubic":{"extension":"pm3m","revision":"v516"}})");
}

TEST(OutputRoundTrip, EveryKindAndEveryAnycubicPairInTomlJsonAndTree) {
    const auto formats = every_format();
    // Fixes the number of formats at 12 + 51 = 63, so that a shortened word list cannot quietly
    // reduce what the loop below covers.
    ASSERT_EQ(formats.size(), 12U + 17U * 3U);
    for (const auto& f : formats) {
        PrinterProfile p;
        // Only the output is set and the rest of the profile keeps its defaults, so the trip
        // through TOML runs with the format as the one thing that varies.
        p.output = f;
        auto text = p.to_toml_string("p.toml");
        ASSERT_TRUE(text.has_value());
        auto back = PrinterProfile::from_toml_str(*text, "p.toml");
        ASSERT_TRUE(back.has_value()) << *text;
        // The comparison is on the format rather than on the text. The TOML is attached to the
        // failure message so that the offending form can be seen.
        EXPECT_EQ(back->output, f) << *text;

        // One JSON string feeds both readers, the one for text and the one for a parsed tree, so
        // whatever the writer produces must be accepted by each of them.
        const std::string json = pp::to_json(f);
        auto from_text = pp::output_format_from_json(json);
        ASSERT_TRUE(from_text.has_value()) << json;
        EXPECT_EQ(*from_text, f);
        auto tree = from_tree(json);
        ASSERT_TRUE(tree.has_value()) << json;
        EXPECT_EQ(*tree, f);
    }
}

TEST(OutputToml, AcceptedNotations) {
    const auto pm3m = OutputFormat::anycubic(AnycubicExtension::Pm3m, PhotonRevision::V516);
    struct Case {
        std::string toml;
        OutputFormat want;
    };
    // A kind without fields may be a plain word or a table with that one key holding an empty
    // table or an empty list. Anycubic may be a table, written as a section, with dotted keys or
    // inline and with its fields in either order, or a list where position decides: extension
    // first, revision second. The extension word itself may also take the one-key table form.
    const std::vector<Case> cases = {
        {R"(output = "ctb4")", {.kind = Kind::Ctb4}},
        {"output = { goo = {} }", {.kind = Kind::Goo}},
        {"output = { svgx = [] }", {.kind = Kind::Svgx}},
        {"[output.anycubic]\nextension = \"pm3m\"\nrevision = \"v516\"\n", pm3m},
        {"[output]\nanycubic.extension = \"pm3m\"\nanycubic.revision = \"v516\"\n", pm3m},
        {R"(output = { anycubic = { revision = "v516", extension = "pm3m" } })", pm3m},
        {R"(output = { anycubic = ["pm3m", "v516"] })", pm3m},
        // TOML leaves the values after the second unread.
        {R"(output = { anycubic = ["pm3m", "v516", 7] })", pm3m},
        {R"(output = { anycubic = { extension = { pm3m = {} }, revision = "v516" } })", pm3m},
    };
    for (const auto& c : cases) {
        auto r = from_toml(c.toml);
        // Stops at the first refused notation, since the next line dereferences the result. The
        // reader's message is evaluated only when the check fails, so asking for the error here is
        // valid.
        ASSERT_TRUE(r.has_value()) << c.toml << "\n" << r.error().message();
        EXPECT_EQ(*r, c.want) << c.toml;
    }
}

TEST(OutputToml, RefusedShapesAndWords) {
    struct Case {
        std::string toml;
        std::string error;  // the start of the reader's message
    };
    // The message depends on where the value goes wrong. A bad word lists the allowed ones in
    // order, a table without exactly one key is refused as a map, and a wrong payload names what
    // the chosen kind expected. With both Anycubic fields absent, the extension is the one
    // reported. Unlike JSON, TOML refuses an extra field such as `model`.
    const std::vector<Case> cases = {
        {R"(output = "GOO")", "unknown variant `GOO`, expected " + listed(kKinds)},
        {R"(output = " goo")", "unknown variant ` goo`, expected " + listed(kKinds)},
        {R"(output = "goo ")", "unknown variant `goo `, expected " + listed(kKinds)},
        {R"(output = "anycubic")", "invalid type: unit variant, expected struct variant OutputFormat::Anycubic"},
        {"output = {}", "invalid value: map, expected map with a single key"},
        {R"(output = { goo = {}, anycubic = {} })", "invalid value: map, expected map with a single key"},
        {"output = 3", "invalid type: integer `3`, expected enum OutputFormat"},
        {"output = true", "invalid type: boolean `true`, expected enum OutputFormat"},
        {R"(output = ["goo"])", "invalid type: sequence, expected enum OutputFormat"},
        {"output = 1979-05-27", "invalid type: datetime, expected enum OutputFormat"},
        {"output = { goo = 1 }", "invalid type: integer `1`, expected unit variant"},
        {"output = { goo = { a = 1 } }", "invalid type: map, expected unit variant"},
        {"output = { anycubic = 1 }", "invalid type: integer `1`, expected struct variant OutputFormat::Anycubic"},
        {R"(output = { anycubic = "pm3m" })",
         "invalid type: string \"pm3m\", expected struct variant OutputFormat::Anycubic"},
        {R"(output = { anycubic = ["pm3m"] })",
         "invalid length 1, expected struct variant OutputFormat::Anycubic with 2 elements"},
        {"[output.anycubic]\nextension = \"pm3m\"\n", "missing field `revision`"},
        {"[output.anycubic]\n", "missing field `extension`"},
        {"[output.anycubic]\nextension = \"pm3m\"\nrevision = \"v516\"\nmodel = \"M5\"\n",
         "unknown field `model`, expected `extension` or `revision`"},
        {"[output.anycubic]\nextension = \"PM3M\"\nrevision = \"v516\"\n",
         "unknown variant `PM3M`, expected " + listed(kExtensions)},
        {"[output.anycubic]\nextension = \"pm3m\"\nrevision = \"516\"\n",
         "unknown variant `516`, expected " + listed(kRevisions)},
        {"[output.anycubic]\nextension = \"pm3m\"\nrevision = \"V516\"\n",
         "unknown variant `V516`, expected " + listed(kRevisions)},
        {"[output.anycubic]\nextension = \"pm3m\"\nrevision = 516\n",
         "invalid type: integer `516`, expected enum PhotonRevision"},
    };
    for (const auto& c : cases) {
        auto r = from_toml(c.toml);
        ASSERT_FALSE(r.has_value()) << c.toml;
        // Compares only as many characters as the expected text has, so the reader may add more
        // after it. A message that is shorter than expected still fails, because substr then
        // returns less than c.error.
        EXPECT_EQ(r.error().text.substr(0, c.error.size()), c.error) << c.toml << "\n" << r.error().message();
    }
}

TEST(OutputToml, ARefusedOutputMakesTheWholeProfileUnreadable) {
    // The name, the maker, the display and the build volume are all filled in, which leaves the
    // word "GOO" as the part under test.
    const std::string text =
        "name = \"P\"\nmanufacturer = \"M\"\noutput = \"GOO\"\n"
        "[display]\nwidth_px = 10\nheight_px = 10\nwidth_mm = 1\nheight_mm = 1\n"
        "[build_volume]\nx = 1\ny = 1\nz = 1\n";
    auto r = PrinterProfile::from_toml_str(text, "p.toml");
    ASSERT_FALSE(r.has_value());
    // Asks for the Parse alternative of the error; a null pointer means that the profile failed
    // for some other reason, and the check below stops the test before it is used.
    const auto* parse = r.error().get<printer_profiles::error::ProfileError::Parse>();
    ASSERT_NE(parse, nullptr);
    // The path names the key inside the document, not the file, so a user can be pointed to the
    // value that was refused.
    EXPECT_EQ(parse->source.path, "output");
    EXPECT_NE(parse->source.text.find("unknown variant `GOO`"), std::string::npos);
}

TEST(OutputJson, AcceptedForms) {
    const auto pw0 = OutputFormat::anycubic(AnycubicExtension::Pw0, PhotonRevision::V1);
    struct Case {
        std::string json;
        OutputFormat want;
        bool tree;  // a parsed tree accepts it too
    };
    // JSON differs from TOML in a few places. The payload of a kind without fields is null, not an
    // empty table, and the extra member `model` is skipped instead of refused. The last case is
    // the one where the two JSON routes part: the list form is read from text but not from a tree.
    const std::vector<Case> cases = {
        {R"("sl1")", {.kind = Kind::Sl1}, true},
        {R"({"goo": null})", {.kind = Kind::Goo}, true},
        {R"({"anycubic": {"extension": "pw0", "revision": "v1"}})", pw0, true},
        {R"({"anycubic": {"revision": "v1", "model": 5, "extension": "pw0"}})", pw0, true},
        {R"({"anycubic": {"extension": {"pw0": null}, "revision": "v1"}})", pw0, true},
        {R"({"anycubic": ["pw0", "v1"]})", pw0, false},
    };
    for (const auto& c : cases) {
        auto r = pp::output_format_from_json(c.json);
        ASSERT_TRUE(r.has_value()) << c.json << "\n" << r.error().message();
        EXPECT_EQ(*r, c.want) << c.json;
        auto t = from_tree(c.json);
        // Checks acceptance and refusal with one comparison, so a tree that began to accept the
        // list form would fail just as one that stopped accepting the others.
        EXPECT_EQ(t.has_value(), c.tree) << c.json;
        // The value can be compared only when the tree was accepted; for the list case there is
        // none.
        if (t) {
            EXPECT_EQ(*t, c.want) << c.json;
        }
    }
}

TEST(OutputJson, RefusedForms) {
    struct Case {
        std::string json;
        std::string error;  // the start of the reader's message (text and tree alike)
    };
    // Each document goes through both readers and must fail with the same words. The repeated
    // `revision` needs the parsed tree to keep both members, or the tree reader could not report
    // the duplicate. An empty object as the payload of goo is refused here, although TOML takes an
    // empty table.
    const std::vector<Case> cases = {
        {R"("GOO")", "unknown variant `GOO`, expected " + listed(kKinds)},
        {R"("anycubic")", "invalid type: unit variant, expected struct variant OutputFormat::Anycubic"},
        {R"({"goo": 1})", "invalid type: integer `1`, expected unit variant"},
        {R"({"goo": {}})", "invalid type: map, expected unit variant"},
        {R"({})", "invalid value: map, expected map with a single key"},
        {R"({"goo": null, "zip": null})", "invalid value: map, expected map with a single key"},
        {"7", "invalid type: integer `7`, expected enum OutputFormat"},
        {R"({"anycubic": {"extension": "pw0"}})", "missing field `revision`"},
        {R"({"anycubic": {"revision": "v1"}})", "missing field `extension`"},
        {R"({"anycubic": {"extension": "pw0", "revision": "v1", "revision": "v1"}})", "duplicate field `revision`"},
        {R"({"anycubic": {"extension": "Pw0", "revision": "v1"}})",
         "unknown variant `Pw0`, expected " + listed(kExtensions)},
        {R"({"anycubic": {"extension": "pw0", "revision": "v2"}})",
         "unknown variant `v2`, expected " + listed(kRevisions)},
        {R"({"anycubic": 1})", "invalid type: integer `1`, expected struct variant OutputFormat::Anycubic"},
    };
    for (const auto& c : cases) {
        auto r = pp::output_format_from_json(c.json);
        ASSERT_FALSE(r.has_value()) << c.json;
        EXPECT_EQ(r.error().text.substr(0, c.error.size()), c.error) << c.json << "\n" << r.error().message();
        auto t = from_tree(c.json);
        ASSERT_FALSE(t.has_value()) << c.json;
        EXPECT_EQ(t.error().text.substr(0, c.error.size()), c.error) << c.json << "\n" << t.error().message();
    }
    // Lists: JSON text refuses a list longer than two; a parsed tree takes no list at all.
    auto long_list = pp::output_format_from_json(R"({"anycubic": ["pw0", "v1", "x"]})");
    ASSERT_FALSE(long_list.has_value());
    // Sixteen characters is exactly the length of "invalid length 3", so the rest of the message
    // is left open. TOML accepts the same three-element shape and ignores the third value.
    EXPECT_EQ(long_list.error().text.substr(0, 16), "invalid length 3");
    auto short_list = pp::output_format_from_json(R"({"anycubic": ["pw0"]})");
    ASSERT_FALSE(short_list.has_value());
    EXPECT_EQ(short_list.error().text,
              "invalid length 1, expected struct variant OutputFormat::Anycubic with 2 elements");
    auto tree_list = from_tree(R"({"anycubic": ["pw0", "v1"]})");
    ASSERT_FALSE(tree_list.has_value());
    // The very list that text accepts is refused here for being a sequence at all, whatever its
    // length.
    EXPECT_EQ(tree_list.error().text, "invalid type: sequence, expected struct variant OutputFormat::Anycubic");
}

TEST(OutputJson, AsAFieldOfAnotherRecord) {
    // The project manifest reads the format as one member among others.
    struct Slicing {
        OutputFormat format;
        float layer_mm = 0.0F;
    };
    auto doc = core_base::json::parse(R"({"layer_mm": 0.05, "format": {"anycubic": {"extension": "pm5", "revision": "v517"}}})");
    ASSERT_TRUE(doc.has_value());
    Slicing s;
    Ctx ctx(Syntax::Json);
    // The reader fills the members of s in place, so they are valid to look at only after read has
    // succeeded. Unknown::Refuse applies to the members of Slicing itself. The document gives the
    // two members in the opposite order to these calls, which shows that they are matched by name.
    auto ok = core_base::record::Fields("Slicing", core_base::record::Unknown::Refuse)
                  .required("format", s.format)
                  .required("layer_mm", s.layer_mm)
                  .read(*doc, ctx);
    ASSERT_TRUE(ok.has_value()) << ok.error().message();
    EXPECT_EQ(s.format, OutputFormat::anycubic(AnycubicExtension::Pm5, PhotonRevision::V517));
}

}  // namespace
