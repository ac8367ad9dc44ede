// The stored forms of the volume records: the readers on JSON text, on a parsed
// document and on TOML, the writers in both layouts, and the refusal of numbers that
// would not read back.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <type_traits>
#include <string>
#include <vector>

#include "core_base/json.hpp"
#include "core_base/record.hpp"
#include "core_base/toml.hpp"
#include "core_volume/drain.hpp"
#include "core_volume/hollow.hpp"
#include "core_volume/infill.hpp"
#include "core_volume/stored.hpp"

namespace {

using core_base::json::Layout;
using core_base::record::Ctx;
using core_base::record::Result;
using core_base::record::Syntax;
using core_geometry::math::Vec3;
using core_volume::drain::Channel;
using core_volume::drain::DrainHole;
using core_volume::hollow::Blocker;
using core_volume::hollow::HollowMode;
using core_volume::infill::InfillPattern;
using core_volume::infill::InfillSettings;

// The non-finite values that the write tests plant in single fields. `-kInf` is used there as
// well, so a refusal is exercised for both signs of infinity and not just for NaN.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// 1e39 as the reader shows the value it found.
const std::string kHuge = "1000000000000000000000000000000000000000.0";

// One name for each type the read table covers. A table row can only hold a run-time value, so the
// second `outcome` switches on this to pick the template argument; a new entry here needs a branch
// there too.
enum class Which { Infill, OptionalInfill, Pattern, Mode, Blocker, Hole, Channel };

// Gives the text that `outcome` compares. The enum writers return a plain string because they have
// no number to refuse, while the record writers return a result that may hold an error; `if
// constexpr` keeps each type from compiling the other's path. An error's message is returned in
// place of the text, so a failed write shows up as a mismatch instead of a dereference of an empty
// result.
template <class T>
std::string compact(const T& record) {
    if constexpr (std::is_same_v<T, InfillPattern>) {
        return core_volume::infill::to_json(record);
    } else if constexpr (std::is_same_v<T, HollowMode>) {
        return core_volume::hollow::to_json(record);
    } else if constexpr (std::is_same_v<T, std::optional<InfillSettings>>) {
        // The optional goes through a `Writer` by hand, and an empty one comes out as the bare
        // word `null`. `take()` is called only once the write has succeeded.
        core_base::json::Writer writer;
        auto ok = core_volume::infill::write_json(writer, record);
        return ok ? writer.take() : ok.error().message();
    } else {
        using core_volume::drain::to_json;
        using core_volume::hollow::to_json;
        using core_volume::infill::to_json;
        // The three using-declarations above put the modules' overloads into one set, so this
        // single call resolves by the type of the record.
        auto text = to_json(record);
        return text ? *text : text.error().message();
    }
}

// "= <the record written compact>" when the read succeeds, else the error's message.
template <class T>
std::string outcome(const core_base::record::Value& doc, Syntax syntax) {
    // The context carries the syntax into the reader, which shapes its messages: the table expects
    // a line and column for JSON text, neither for a tree, and a dotted key as well for TOML.
    Ctx ctx(syntax);
    const core_base::record::Value* v = &doc;
    // A TOML document is always a table at its root, so a bare string or array cannot be tested
    // there directly. JSON and the tree pass the root value itself.
    if (syntax == Syntax::Toml) {
        // TOML holds the value under the key `v` of the document.
        v = doc.find("v");
        if (v == nullptr) return "no key v";
        // Pushing the key puts it at the head of the path in error messages: a bad `size_mm`
        // inside is reported as `v.size_mm`, and a fault of the value itself as `v`.
        ctx.push("v");
    }
    // The reader is called directly, not through `record::read`, so that it receives the context
    // with the key already pushed.
    Result<T> r = core_base::record::Read<T>::read(*v, ctx);
    if (!r) return r.error().message();
    return "= " + compact(*r);
}

// Parses the text with the parser that belongs to the syntax, then hands the document to the
// template above. The parsed document stays in `doc` for the whole call, because the template
// keeps a pointer into it.
std::string outcome(Which which, Syntax syntax, const std::string& text) {
    Result<core_base::record::Value> doc = syntax == Syntax::Json   ? core_base::json::parse(text)
                                           : syntax == Syntax::Tree ? core_base::json::document(text)
                                                                    : core_base::toml::parse(text);
    // The prefix tells text that did not parse from text that parsed but was refused by a record's
    // reader; no row of the table expects it.
    if (!doc) return "parse: " + doc.error().message();
    switch (which) {
        case Which::Infill: return outcome<InfillSettings>(*doc, syntax);
        case Which::OptionalInfill: return outcome<std::optional<InfillSettings>>(*doc, syntax);
        case Which::Pattern: return outcome<InfillPattern>(*doc, syntax);
        case Which::Mode: return outcome<HollowMode>(*doc, syntax);
        case Which::Blocker: return outcome<Blocker>(*doc, syntax);
        case Which::Hole: return outcome<DrainHole>(*doc, syntax);
        case Which::Channel: return outcome<Channel>(*doc, syntax);
    }
    // Reached only by a value outside the enumerators, since each of them returns from the switch.
    return "unknown";
}

// Compares full messages, positions included, so a change in wording or in the place an error is
// blamed on fails here as surely as a wrong value does.
TEST(VolumeRecordRead, FormsAndMessages) {
    struct Case {
        Which which;
        Syntax syntax;
        std::string text;
        // The leading "= " keeps the two kinds apart, so an error can never pass for a record or a
        // record for an error.
        std::string expect;  // "= " and the record written back compact, or the message
    };
    // The expected text differs from the input on purpose: an input of `4` is read into a float
    // and written as `4.0`, so integer and fractional spellings of a number meet in one expected
    // string.
    const std::string grid = R"({"pattern":"grid","size_mm":4.0,"density":0.2})";
    // Both ends are the same point, which the reader accepts: it checks the shape and the number
    // range, not whether the geometry makes sense.
    const std::string ball = R"({"from":[1.0,2.0,3.0],"to":[1.0,2.0,3.0],"radius_mm":0.5})";
    const std::string hole =
        R"({"at":[0.0,0.0,10.0],"axis":[0.0,0.0,-1.0],"diameter_mm":2.0,"depth_mm":3.0,"taper":0.0,"lift_mm":0.0})";
    // Columns count from 1 and point at the offending value, not its key. In the duplicate row the
    // second `size_mm` key starts at column 31 and its value `5` stands at column 41, which is the
    // one reported. A missing field or a wrong array length has no value of its own, so the
    // position is that of the enclosing object or array: column 1 for the record itself, column 9
    // for the two-element `from`.
    const std::vector<Case> cases{
        // JSON text: keys in any order, extra keys skipped, writing in table order.
        {Which::Infill, Syntax::Json, R"({"pattern":"grid","size_mm":4,"density":0.2})", "= " + grid},
        {Which::Infill, Syntax::Json, R"({"density":0.2,"note":{"a":[1]},"size_mm":4,"pattern":"grid"})", "= " + grid},
        {Which::Infill, Syntax::Json, R"(["grid",4,0.2])", "= " + grid},
        {Which::Infill, Syntax::Json, R"({"pattern":{"grid":null},"size_mm":4,"density":0.2})", "= " + grid},
        {Which::Infill, Syntax::Json, R"({"pattern":"hive","size_mm":0,"density":1})",
         R"(= {"pattern":"hive","size_mm":0.0,"density":1.0})"},
        {Which::Infill, Syntax::Json, R"({"pattern":"grid","size_mm":4})", "missing field `density` at line 1 column 1"},
        {Which::Infill, Syntax::Json, "{}", "missing field `pattern` at line 1 column 1"},
        {Which::Infill, Syntax::Json, R"({"pattern":"grid","size_mm":4,"size_mm":5,"density":0.2})",
         "duplicate field `size_mm` at line 1 column 41"},
        {Which::Infill, Syntax::Json, R"({"pattern":"Grid","size_mm":4,"density":0.2})",
         "unknown variant `Grid`, expected one of `hive`, `grid`, `scaffold` at line 1 column 12"},
        {Which::Infill, Syntax::Json, R"({"pattern":{"grid":1},"size_mm":4,"density":0.2})",
         "invalid type: integer `1`, expected unit variant at line 1 column 20"},
        {Which::Infill, Syntax::Json, R"({"pattern":{"grid":{}},"size_mm":4,"density":0.2})",
         "invalid type: map, expected unit variant at line 1 column 20"},
        {Which::Infill, Syntax::Json, R"(["grid",4])",
         "invalid length 2, expected struct InfillSettings with 3 elements at line 1 column 1"},
        {Which::Infill, Syntax::Json, "null", "invalid type: null, expected struct InfillSettings at line 1 column 1"},
        {Which::Infill, Syntax::Json, R"({"pattern":"grid","size_mm":"4","density":0.2})",
         "invalid type: string \"4\", expected f32 at line 1 column 29"},
        {Which::Infill, Syntax::Json, "{\"pattern\":\"grid\",\n \"size_mm\":1e39,\"density\":0.2}",
         "invalid type: floating point `" + kHuge + "`, expected f32 at line 2 column 12"},
        {Which::OptionalInfill, Syntax::Json, "null", "= null"},
        {Which::OptionalInfill, Syntax::Json, R"(["grid",4,0.2])", "= " + grid},
        {Which::Pattern, Syntax::Json, R"("scaffold")", R"(= "scaffold")"},
        {Which::Pattern, Syntax::Json, R"("Hive")",
         "unknown variant `Hive`, expected one of `hive`, `grid`, `scaffold` at line 1 column 1"},
        {Which::Mode, Syntax::Json, R"({"external":null})", R"(= "external")"},
        {Which::Mode, Syntax::Json, R"("Internal")",
         "unknown variant `Internal`, expected `internal` or `external` at line 1 column 1"},
        {Which::Blocker, Syntax::Json, R"({"radius_mm":0.5,"to":[1,2,3],"from":[1,2,3]})", "= " + ball},
        {Which::Blocker, Syntax::Json, R"([[1,2,3],[1,2,3],0.5])", "= " + ball},
        {Which::Blocker, Syntax::Json, R"([[1,2,3],[4,5,6]])",
         "invalid length 2, expected struct Blocker with 3 elements at line 1 column 1"},
        {Which::Blocker, Syntax::Json, R"({"from":[1,2],"to":[1,2,3],"radius_mm":0.5})",
         "invalid length 2, expected an array of length 3 at line 1 column 9"},
        {Which::Blocker, Syntax::Json, R"({"from":[1,2,null],"to":[1,2,3],"radius_mm":0.5})",
         "invalid type: null, expected f32 at line 1 column 14"},
        {Which::Blocker, Syntax::Json, R"({"from":{"x":1},"to":[1,2,3],"radius_mm":0.5})",
         "invalid type: map, expected an array of length 3 at line 1 column 9"},
        {Which::Hole, Syntax::Json,
         R"({"at":[0,0,10],"axis":[0,0,-1],"diameter_mm":2,"depth_mm":3,"taper":0,"lift_mm":0})", "= " + hole},
        {Which::Hole, Syntax::Json, R"([[0,0,10],[0,0,-1],2,3,0,0])", "= " + hole},
        {Which::Hole, Syntax::Json, R"({"at":[0,0,10],"axis":[0,0,-1],"diameter_mm":2,"depth_mm":3,"taper":0})",
         "missing field `lift_mm` at line 1 column 1"},
        {Which::Hole, Syntax::Json, R"([[0,0,10],[0,0,-1],2,3,0])",
         "invalid length 5, expected struct DrainHole with 6 elements at line 1 column 1"},
        {Which::Hole, Syntax::Json, R"("hole")", "invalid type: string \"hole\", expected struct DrainHole at line 1 column 1"},
        {Which::Channel, Syntax::Json, R"({"points":[[0,0,0]],"diameter_mm":1.5})",
         R"(= {"points":[[0.0,0.0,0.0]],"diameter_mm":1.5})"},
        {Which::Channel, Syntax::Json, R"([[],1])", R"(= {"points":[],"diameter_mm":1.0})"},
        {Which::Channel, Syntax::Json, R"({"points":[[0,0,0],[1,2]],"diameter_mm":1})",
         "invalid length 2, expected an array of length 3 at line 1 column 20"},
        {Which::Channel, Syntax::Json, R"({"points":null,"diameter_mm":1})",
         "invalid type: null, expected a sequence at line 1 column 11"},
        {Which::Channel, Syntax::Json, R"([[[0,0,0]]])",
         "invalid length 1, expected struct Channel with 2 elements at line 1 column 1"},
        // The parsed document: no positions, and the one-key body is null there too.
        {Which::Infill, Syntax::Tree, R"({"pattern":{"scaffold":null},"size_mm":2,"density":0.1})",
         R"(= {"pattern":"scaffold","size_mm":2.0,"density":0.1})"},
        {Which::Infill, Syntax::Tree, R"({"pattern":{"scaffold":[]},"size_mm":2,"density":0.1})",
         "invalid type: sequence, expected unit variant"},
        {Which::Infill, Syntax::Tree, R"({"pattern":"grid","size_mm":4})", "missing field `density`"},
        {Which::Hole, Syntax::Tree, R"({"at":[0,0,1e39],"axis":[0,0,-1],"diameter_mm":2,"depth_mm":3,"taper":0,"lift_mm":0})",
         "invalid type: floating point `" + kHuge + "`, expected f32"},
        // TOML: the one-key body is an empty table or array; nan and infinities refused.
        {Which::Infill, Syntax::Toml, "v = { pattern = \"grid\", size_mm = 4, density = 0.2 }", "= " + grid},
        {Which::Infill, Syntax::Toml, "[v]\ndensity = 0.2\nnote = \"x\"\nsize_mm = 4.0\npattern = \"grid\"\n",
         "= " + grid},
        {Which::Infill, Syntax::Toml, "v = [\"grid\", 4, 0.2]", "= " + grid},
        {Which::Infill, Syntax::Toml, "v = { pattern = { grid = {} }, size_mm = 4, density = 0.2 }", "= " + grid},
        {Which::Infill, Syntax::Toml, "v = { pattern = { grid = [] }, size_mm = 4, density = 0.2 }", "= " + grid},
        {Which::Infill, Syntax::Toml, "v = { pattern = { grid = 1 }, size_mm = 4, density = 0.2 }",
         "invalid type: integer `1`, expected unit variant for key `v.pattern.grid` at line 1 column 26"},
        {Which::Infill, Syntax::Toml, "v = { pattern = \"Grid\", size_mm = 4, density = 0.2 }",
         "unknown variant `Grid`, expected one of `hive`, `grid`, `scaffold` for key `v.pattern` at line 1 column 17"},
        {Which::Infill, Syntax::Toml, "v = { pattern = \"grid\", size_mm = 4 }",
         "missing field `density` for key `v` at line 1 column 5"},
        {Which::Infill, Syntax::Toml, "v = \"grid\"",
         "invalid type: string \"grid\", expected struct InfillSettings for key `v` at line 1 column 5"},
        {Which::Infill, Syntax::Toml, "v = { pattern = \"grid\", size_mm = nan, density = 0.2 }",
         "invalid type: floating point `NaN`, expected f32 for key `v.size_mm` at line 1 column 35"},
        {Which::Infill, Syntax::Toml, "v = { pattern = \"grid\", size_mm = 4, density = inf }",
         "invalid type: floating point `inf`, expected f32 for key `v.density` at line 1 column 48"},
        {Which::Infill, Syntax::Toml, "v = { pattern = \"grid\", size_mm = -inf, density = 0.2 }",
         "invalid type: floating point `-inf`, expected f32 for key `v.size_mm` at line 1 column 35"},
        {Which::Infill, Syntax::Toml, "v = { pattern = \"grid\", size_mm = 1e39, density = 0.2 }",
         "invalid type: floating point `" + kHuge + "`, expected f32 for key `v.size_mm` at line 1 column 35"},
        {Which::Mode, Syntax::Toml, "v = { internal = {} }", R"(= "internal")"},
        {Which::Mode, Syntax::Toml, "v = \"Outside\"",
         "unknown variant `Outside`, expected `internal` or `external` for key `v` at line 1 column 5"},
    };
    // `EXPECT_EQ` lets the remaining rows run after a mismatch, and the input text is printed
    // because the rows carry no names.
    for (const auto& c : cases) EXPECT_EQ(outcome(c.which, c.syntax, c.text), c.expect) << c.text;
}

// A hollow preset's infill numbers are read as they stand, like its other numbers,
// so that the preset's value check names the dotted key of a bad one
// ("infill.density") as it does for the wall; the import refuses it there.
TEST(VolumeRecordRead, HollowPresetWithAHugeInfillReadsAsItStands) {
    using printer_profiles::settings::HollowState;
    // 1e39 is above the largest finite float, about 3.4e38. Read as a bare `InfillSettings` this
    // number is an error, as the table above shows; inside the preset it has to come through as
    // infinity.
    const std::string preset = "thickness_mm = 2\nmode = \"internal\"\nprecision = 0.5\ninfill_on = true\n"
                               "blocker_mm = 3\ninfill = { pattern = \"hive\", size_mm = 4, density = 1e39 }\n";
    auto r = core_base::toml::read<HollowState>(preset);
    // The assertion must come before the next line, which dereferences the result.
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_TRUE(std::isinf(r->infill.density));
    // The same preset with an ordinary density, to show that the nested infill is really read and
    // not just tolerated. 0.25 is exact in binary, so the comparison needs no tolerance.
    auto fine = core_base::toml::read<HollowState>(
        "thickness_mm = 2\nmode = \"internal\"\nprecision = 0.5\ninfill_on = true\n"
        "blocker_mm = 3\ninfill = { pattern = \"hive\", size_mm = 4, density = 0.25 }\n");
    ASSERT_TRUE(fine.has_value()) << fine.error().message();
    EXPECT_EQ(fine->infill, (InfillSettings{InfillPattern::Hive, 4.0F, 0.25F}));
}

// Pins the text byte for byte: key order, spacing, indentation and the spelling of numbers, none
// of which the round-trip test would notice changing.
TEST(VolumeRecordWrite, ExactTextInBothLayouts) {
    // 0.05F has no exact binary form. Widened to double it would print as 0.05000000074505806, so
    // the expected `0.05` shows that the digits are chosen for a float.
    const InfillSettings infill{InfillPattern::Scaffold, 2.5F, 0.05F};
    EXPECT_EQ(*core_volume::infill::to_json(infill), R"({"pattern":"scaffold","size_mm":2.5,"density":0.05})");
    EXPECT_EQ(*core_volume::infill::to_json(infill, Layout::Pretty),
              "{\n  \"pattern\": \"scaffold\",\n  \"size_mm\": 2.5,\n  \"density\": 0.05\n}");
    // An enum is a single string with nothing to indent, so the pretty layout gives the same text
    // as the compact one. No dereference is needed because these writers cannot fail.
    EXPECT_EQ(core_volume::infill::to_json(InfillPattern::Grid, Layout::Pretty), R"("grid")");
    EXPECT_EQ(core_volume::hollow::to_json(HollowMode::External), R"("external")");

    // The numbers cover a zero, a negative whole number, a fraction that is inexact in binary, and
    // 1e-3F, which has to come out as `0.001` and not in exponent form.
    const Channel channel{{{0.0F, 1.0F, 2.0F}, {-3.0F, 0.1F, 1e-3F}}, 2.0F};
    EXPECT_EQ(*core_volume::drain::to_json(channel),
              R"({"points":[[0.0,1.0,2.0],[-3.0,0.1,0.001]],"diameter_mm":2.0})");
    EXPECT_EQ(*core_volume::drain::to_json(channel, Layout::Pretty),
              "{\n  \"points\": [\n    [\n      0.0,\n      1.0,\n      2.0\n    ],\n    [\n      -3.0,\n"
              "      0.1,\n      0.001\n    ]\n  ],\n  \"diameter_mm\": 2.0\n}");

    // Lists and the absent infill, as containers embed them.
    core_base::json::Writer writer;
    // The caller writes the keys and the outer braces; each `write_json` adds just one value at
    // the place the writer has reached. A key must therefore come right before each call.
    writer.begin_object().key("blockers");
    ASSERT_TRUE(core_volume::hollow::write_json(writer, std::vector<Blocker>{}).has_value());
    writer.key("drains");
    const std::vector<DrainHole> drains{{{1, 2, 3}, {0, 0, 1}, 2, 3, 1, 0.5F}};
    ASSERT_TRUE(core_volume::drain::write_json(writer, drains).has_value());
    writer.key("infill");
    ASSERT_TRUE(core_volume::infill::write_json(writer, std::optional<InfillSettings>{}).has_value());
    writer.end_object();
    EXPECT_EQ(writer.text(), R"({"blockers":[],"drains":[{"at":[1.0,2.0,3.0],"axis":[0.0,0.0,1.0],)"
                             R"("diameter_mm":2.0,"depth_mm":3.0,"taper":1.0,"lift_mm":0.5}],"infill":null})");
    // And they read back: an empty list, the list, the absent infill.
    auto doc = core_base::json::parse(writer.text());
    // The reads below dereference `find` without a check, which holds because the three keys were
    // written just above and the exact text has been compared.
    ASSERT_TRUE(doc.has_value());
    auto blockers = core_base::record::read<std::vector<Blocker>>(*doc->find("blockers"), Syntax::Json);
    auto drains_back = core_base::record::read<std::vector<DrainHole>>(*doc->find("drains"), Syntax::Json);
    auto absent = core_base::record::read<std::optional<InfillSettings>>(*doc->find("infill"), Syntax::Json);
    ASSERT_TRUE(blockers.has_value() && drains_back.has_value() && absent.has_value());
    EXPECT_TRUE(blockers->empty());
    EXPECT_EQ(*drains_back, drains);
    // Two layers are tested: `absent.has_value()` above says that the read succeeded, while this
    // one says that the optional it produced is empty, which is how `null` is read.
    EXPECT_FALSE(absent->has_value());
}

// Any finite f32, drawn from its bits so that subnormals, extremes and long fractions
// all appear.
class Draw {
public:
    // The standard fixes the output of `mt19937` for a given seed, so a failing record turns up
    // again on the next run.
    explicit Draw(std::uint32_t seed) : rng_(seed) {}

    // Takes 32 random bits as the float itself, which spreads the draws over all exponents instead
    // of a chosen range. Bits 0x3F800000 give 1.0; 0x7F800000 give infinity and are drawn again.
    // Only patterns whose exponent bits are all ones are rejected, 1 in 256, so the loop seldom
    // repeats.
    float number() {
        for (;;) {
            const std::uint32_t bits = static_cast<std::uint32_t>(rng_());
            float f = 0.0F;
            // Copying the bytes is the well-defined way to reinterpret the bits; reading the
            // integer through a float pointer would break the aliasing rules.
            std::memcpy(&f, &bits, sizeof f);
            if (std::isfinite(f)) return f;
        }
    }
    // Elements of a braced list are evaluated from left to right, so x, y and z take their draws
    // in a fixed order. With ordinary call arguments the order could differ between compilers.
    Vec3 vec3() { return {number(), number(), number()}; }
    // Gives a value from 0 to n - 1. `n` must not be zero, as the remainder would then be
    // undefined.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }

private:
    std::mt19937 rng_;
};

// Follows one record through both layouts and, for each, both reading routes: straight from the
// text, and through a parsed document. A failed `ASSERT` returns from this function only, so the
// calling test goes on with its next record; it also requires the function to return void.
template <class T>
void expect_round_trip(const T& record) {
    using core_volume::drain::to_json;
    using core_volume::hollow::to_json;
    using core_volume::infill::to_json;
    for (const Layout layout : {Layout::Compact, Layout::Pretty}) {
        auto text = to_json(record, layout);
        ASSERT_TRUE(text.has_value()) << text.error().message();
        auto on_text = core_base::json::read<T>(*text);
        ASSERT_TRUE(on_text.has_value()) << *text << ": " << on_text.error().message();
        // Compared without a tolerance: the written digits must lead back to the very same float.
        EXPECT_EQ(*on_text, record) << *text;
        auto doc = core_base::json::document(*text);
        ASSERT_TRUE(doc.has_value()) << *text;
        auto on_doc = core_base::record::read<T>(*doc, Syntax::Tree);
        ASSERT_TRUE(on_doc.has_value()) << *text << ": " << on_doc.error().message();
        EXPECT_EQ(*on_doc, record) << *text;
        // Written again, the text is the same: nothing drifts between saves.
        EXPECT_EQ(to_json(*on_text, layout), text);
    }
}

// Each round sends four records through the helper. The values are finite but otherwise arbitrary,
// negative sizes and huge densities included, so the test relies on the readers and writers
// checking nothing beyond finiteness and float range.
TEST(VolumeRecordWrite, RandomFiniteRecordsRoundTrip) {
    Draw draw(20261217);
    for (int round = 0; round < 300; ++round) {
        // `below(3)` gives 0, 1 or 2, so the cast needs the three patterns to be numbered from 0
        // without gaps.
        expect_round_trip(InfillSettings{static_cast<InfillPattern>(draw.below(3)), draw.number(), draw.number()});
        expect_round_trip(Blocker{draw.vec3(), draw.vec3(), draw.number()});
        expect_round_trip(
            DrainHole{draw.vec3(), draw.vec3(), draw.number(), draw.number(), draw.number(), draw.number()});
        Channel channel;
        // Zero to four points, so channels with an empty list are drawn too.
        channel.points.resize(draw.below(5));
        for (Vec3& p : channel.points) p = draw.vec3();
        channel.diameter_mm = draw.number();
        expect_round_trip(channel);
    }
    // The enums are tested apart because their `to_json` returns a plain string, which
    // `expect_round_trip` could not ask for `has_value()`.
    for (const auto pattern : {InfillPattern::Hive, InfillPattern::Grid, InfillPattern::Scaffold}) {
        auto back = core_base::json::read<InfillPattern>(core_volume::infill::to_json(pattern));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, pattern);
    }
    for (const auto mode : {HollowMode::Internal, HollowMode::External}) {
        auto back = core_base::json::read<HollowMode>(core_volume::hollow::to_json(mode));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, mode);
    }
}

TEST(VolumeRecordWrite, NonFiniteFieldsAreRefusedByName) {
    using core_volume::stored::WriteError;
    // A hole with finite fields throughout, the base for the single-field changes below. Whatever
    // error comes back is then due to the changed field.
    const DrainHole hole{{0, 0, 1}, {0, 0, -1}, 2, 3, 1, 0};
    struct Case {
        // Empty when the write was accepted.
        std::optional<WriteError> error;
        std::string message;
    };
    // Tries to write a record into an array that is already open and returns the error, or nothing
    // if it was accepted. The check inside is an `EXPECT` because a fatal assertion cannot be used
    // in a function that returns a value.
    auto refused = [](auto record) -> std::optional<WriteError> {
        using core_volume::drain::write_json;
        using core_volume::hollow::write_json;
        using core_volume::infill::write_json;
        core_base::json::Writer writer;
        // The open bracket stands for a document already under way. It must still be the whole
        // text after a refusal, even where the bad value comes late: a hole whose last field,
        // `lift_mm`, is infinite may not leave its earlier fields behind, nor a list its good
        // first blocker.
        writer.begin_array();
        auto ok = write_json(writer, record);
        if (ok) return std::nullopt;
        // A refused record leaves nothing behind in the document.
        EXPECT_EQ(writer.text(), "[") << ok.error().message();
        return ok.error();
    };
    // Changes a copy, so no case sees the change made by another.
    auto with = [&](auto change) {
        DrainHole h = hole;
        change(h);
        return refused(h);
    };
    // The writes happen while this list is being built, so the check inside `refused` reports
    // before the loop below starts. For a channel the message gives the zero-based index of the
    // bad point: the third point is `points[2]`, and it is named ahead of the diameter, which is
    // bad too.
    const std::vector<Case> cases{
        {refused(InfillSettings{InfillPattern::Grid, kNaN, 0.2F}), "the infill's size_mm is not a finite number"},
        {refused(InfillSettings{InfillPattern::Grid, 4.0F, -kInf}), "the infill's density is not a finite number"},
        {refused(std::optional<InfillSettings>(InfillSettings{InfillPattern::Hive, kInf, 0.2F})),
         "the infill's size_mm is not a finite number"},
        {refused(Blocker{{0, 0, 0}, {0, kNaN, 0}, 1}), "the blocker's to is not a finite number"},
        {refused(Blocker{{0, 0, 0}, {0, 0, 0}, kNaN}), "the blocker's radius_mm is not a finite number"},
        {with([](DrainHole& h) { h.at.x = kInf; }), "the drain hole's at is not a finite number"},
        {with([](DrainHole& h) { h.axis.z = kNaN; }), "the drain hole's axis is not a finite number"},
        {with([](DrainHole& h) { h.diameter_mm = kNaN; }), "the drain hole's diameter_mm is not a finite number"},
        {with([](DrainHole& h) { h.depth_mm = kNaN; }), "the drain hole's depth_mm is not a finite number"},
        {with([](DrainHole& h) { h.taper = kNaN; }), "the drain hole's taper is not a finite number"},
        {with([](DrainHole& h) { h.lift_mm = -kInf; }), "the drain hole's lift_mm is not a finite number"},
        // The first field in declaration order is named.
        {with([](DrainHole& h) { h.lift_mm = h.at.y = kNaN; }), "the drain hole's at is not a finite number"},
        {refused(Channel{{{0, 0, 0}, {1, 1, 1}, {kNaN, 0, 0}}, kNaN}), "the channel's points[2] is not a finite number"},
        {refused(Channel{{{0, 0, 0}}, kInf}), "the channel's diameter_mm is not a finite number"},
        // A list is refused as a whole at its first bad record.
        {refused(std::vector<DrainHole>{hole, DrainHole{}, hole}), ""},
        {refused(std::vector<Blocker>{{}, Blocker{{0, 0, 0}, {0, 0, 0}, kNaN}}),
         "the blocker's radius_mm is not a finite number"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        // An empty message marks a record that must be accepted. Here that is the list of three
        // holes, whose middle one is default-made and has to be finite in each field. The index is
        // printed because there is no message to tell the case by.
        if (c.message.empty()) {
            EXPECT_FALSE(c.error.has_value()) << i;
            continue;
        }
        // Fatal, because the next line reads through the optional.
        ASSERT_TRUE(c.error.has_value()) << c.message;
        EXPECT_EQ(c.error->message(), c.message);
    }
    // The debug form quotes both names as they were given, whereas `message()` works them into a
    // sentence.
    EXPECT_EQ(WriteError("drain hole", "taper").debug(), R"(NonFinite { record: "drain hole", field: "taper" })");
}

}  // namespace
