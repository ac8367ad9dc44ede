/*
 * Checks how the record readers turn JSON and TOML values into typed records, mostly by comparing
 * the exact text of their errors. Three local types get Read specialisations, and small documents
 * are pushed through them. JSON travels two roads: json::parse keeps text order, repeated keys and
 * positions and is read with Syntax::Json, while json::document keeps the last of repeated keys,
 * sorts keys by bytes, drops positions and is read with Syntax::Tree. Many tests are tables of
 * cases, where an empty error means that the read must succeed.
 */
#include "core_base/record.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <type_traits>
#include <utility>

#include "core_base/json.hpp"
#include "core_base/toml.hpp"

namespace {

using namespace core_base::record;

struct Panel {
    std::uint32_t width_px = 0;
    float width_mm = 0;
    std::uint8_t grey_floor = 0;
    std::optional<std::string> label;
};

// The enumerators must stay in the order of LINK_WORDS, because Read<Link> casts the index of the
// matched word straight to this type: "sdcp" is word 1 and becomes Sdcp.
enum class Link { None, Sdcp, PrusaLink };
constexpr std::string_view LINK_WORDS[] = {"none", "sdcp", "prusa-link"};

// A record read by the positional length rule, shaped like the tail of a stored
// settings record: a required value, an optional one (its element still required in
// the array form), a defaulted one and a required one after it.
struct Step {
    std::uint8_t samples = 0;
    std::optional<std::uint8_t> levels;
    std::uint32_t passes = 0;
    std::string format;
};

// The UnitWords test relies on "z" being at index 2.
constexpr std::string_view AXIS_WORDS[] = {"x", "y", "z"};

}  // namespace

// The specialisations sit at global scope because a template can be specialised only from a
// namespace that encloses it, which the unnamed one does not. They must also come before the first
// code that instantiates Read for their type.
template <>
struct core_base::record::Read<Step> {
    // The order of the calls in the chain is the element order of the array form, so
    // [7,null,2,"ctb"] gives samples 7, no levels, passes 2 and format "ctb". Reordering the calls
    // changes which arrays can be read. The chain writes into `s` by reference, and `s` is handed
    // out only when the whole read succeeded, so a half-filled record does not escape.
    static Result<Step> read(const Value& v, Ctx& ctx) {
        Step s;
        auto ok = Fields("Step", Unknown::Skip, Lengths::Positional)
                      .custom("samples", Presence::Required,
                              [&s](const Value& x, Ctx& c) -> Result<void> {
                                  // A plain u8 field would accept 0, so this one goes through
                                  // read_nonzero_u8. Its error is passed on unchanged, which keeps
                                  // the "expected a nonzero u8" wording and the position for the
                                  // caller.
                                  auto r = read_nonzero_u8(x, c);
                                  if (!r) return std::unexpected(r.error());
                                  s.samples = *r;
                                  return {};
                              })
                      .optional("levels", s.levels)
                      .defaulted("passes", s.passes, std::uint32_t{0})
                      .required("format", s.format)
                      .read(v, ctx);
        if (!ok) return std::unexpected(ok.error());
        return s;
    }
};

template <>
struct core_base::record::Read<Panel> {
    // No Lengths rule is given here, so an array of the wrong size is refused by its whole length:
    // [1,2,3,null,5] reports length 5 at the start of the array. Step, with Lengths::Positional,
    // reports "trailing characters" at the first extra element of a JSON text instead.
    static Result<Panel> read(const Value& v, Ctx& ctx) {
        Panel p;
        auto ok = Fields("Panel", Unknown::Refuse)
                      .required("width_px", p.width_px)
                      .required("width_mm", p.width_mm)
                      .defaulted("grey_floor", p.grey_floor, std::uint8_t{0})
                      .optional("label", p.label)
                      .read(v, ctx);
        if (!ok) return std::unexpected(ok.error());
        return p;
    }
};

template <>
struct core_base::record::Read<Link> {
    static Result<Link> read(const Value& v, Ctx& ctx) {
        // "Connection" appears in the message for a value of the wrong kind, "expected enum
        // Connection". The result is an index into LINK_WORDS, not the word itself.
        auto i = read_word(v, ctx, "Connection", LINK_WORDS);
        if (!i) return std::unexpected(i.error());
        return static_cast<Link>(*i);
    }
};

namespace {

struct Case {
    const char* text;
    const char* error;  // empty when the read succeeds
};

// The whole message is compared, place included. Columns count from 1 and point at the start of a
// value, not of its key: in the duplicate case the second `width_px` key starts at column 16, but
// the error names column 27, where its value 11 stands. A missing field has no value of its own,
// so it is reported at the start of the object.
TEST(RecordReader, JsonMessages) {
    const Case cases[] = {
        {R"({"width_px":10,"width_mm":1.5})", ""},
        {R"({"width_px":10,"width_mm":300,"zz":null})", "unknown field `zz`, expected one of `width_px`, `width_mm`, "
                                                       "`grey_floor`, `label` at line 1 column 36"},
        {R"({"width_mm":1.5})", "missing field `width_px` at line 1 column 1"},
        {R"({"width_px":10,"width_px":11,"width_mm":1})", "duplicate field `width_px` at line 1 column 27"},
        {"{\n  \"width_px\": \"10\"\n}", "invalid type: string \"10\", expected u32 at line 2 column 15"},
        {R"({"width_px":1440.0,"width_mm":1})", "invalid type: floating point `1440.0`, expected u32 at line 1 column 13"},
        {R"({"width_px":-5,"width_mm":1})", "invalid value: integer `-5`, expected u32 at line 1 column 13"},
        {R"({"width_px":5,"width_mm":1,"grey_floor":300})", "invalid value: integer `300`, expected u8 at line 1 column 41"},
        {R"({"width_px":5,"width_mm":"x"})", "invalid type: string \"x\", expected f32 at line 1 column 26"},
        {R"({"width_px":5,"width_mm":true})", "invalid type: boolean `true`, expected f32 at line 1 column 26"},
        {R"({"width_px":5,"width_mm":1,"label":7})", "invalid type: integer `7`, expected a string at line 1 column 36"},
        {R"("x")", "invalid type: string \"x\", expected struct Panel at line 1 column 1"},
        {R"([1,2])", "invalid length 2, expected struct Panel with 4 elements at line 1 column 1"},
        {R"([1,2,3,null,5])", "invalid length 5, expected struct Panel with 4 elements at line 1 column 1"},
        {R"([1,2,3,"a"])", ""},
        {R"({"width_px":18446744073709551615,"width_mm":1})",
         "invalid value: integer `18446744073709551615`, expected u32 at line 1 column 13"},
    };
    // Streamed text is evaluated only when a check fails, so error() is not touched on a
    // successful read. In the other branch the ASSERT has to come before error() is used; when it
    // fails it leaves the test, and the remaining cases do not run.
    for (const auto& c : cases) {
        auto r = core_base::json::read<Panel>(c.text);
        if (*c.error == '\0') {
            EXPECT_TRUE(r.has_value()) << c.text << ": " << r.error().message();
        } else {
            ASSERT_FALSE(r.has_value()) << c.text;
            EXPECT_EQ(r.error().message(), c.error) << c.text;
        }
    }
}

TEST(RecordReader, ValuesAndDefaults) {
    // The keys are given in a different order from the one in Panel's reader, which is allowed.
    // What causes the refusal is `extra`, and it does so although its value is a nested object.
    auto a = core_base::json::read<Panel>(R"({"width_mm":300,"width_px":10,"extra":{"deep":[1]}})");
    EXPECT_FALSE(a.has_value());  // Panel refuses unknown keys
    auto b = core_base::json::read<Panel>(R"({"width_mm":300,"width_px":10})");
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->width_mm, 300.0F);  // an integer reads as a float
    EXPECT_EQ(b->grey_floor, 0);
    EXPECT_FALSE(b->label.has_value());
    // The array form fills the fields by position, here with a float that is not a whole number
    // and with the defaulted and optional elements both present.
    auto c = core_base::json::read<Panel>(R"([7, 0.05, 9, "x"])");
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->width_px, 7U);
    EXPECT_EQ(c->width_mm, 0.05F);
    EXPECT_EQ(c->grey_floor, 9);
    // An empty optional compares unequal to a value, so this also proves that the label was set.
    EXPECT_EQ(c->label, "x");
}

// A unit variant can be written as a bare word or as an object with that word as its one key.
// Words match exactly, so "PrusaLink" is refused although an enumerator has that name. A faulty
// body is reported at the place of the body: in {"sdcp":1} the 1 is at column 9.
TEST(RecordReader, EnumerationWords) {
    const Case cases[] = {
        {R"("sdcp")", ""},
        {R"({"prusa-link":null})", ""},
        {R"("PrusaLink")", "unknown variant `PrusaLink`, expected one of `none`, `sdcp`, `prusa-link` at line 1 column 1"},
        {R"({"sdcp":1})", "invalid type: integer `1`, expected unit variant at line 1 column 9"},
        // JSON has null for a body that carries nothing; an empty object or array is a body.
        {R"({"sdcp":{}})", "invalid type: map, expected unit variant at line 1 column 9"},
        {R"({"none":[]})", "invalid type: sequence, expected unit variant at line 1 column 9"},
        {R"(5)", "invalid type: integer `5`, expected enum Connection at line 1 column 1"},
        {R"({"none":null,"sdcp":null})", "invalid value: map, expected map with a single key at line 1 column 1"},
    };
    for (const auto& c : cases) {
        auto r = core_base::json::read<Link>(c.text);
        if (*c.error == '\0') {
            EXPECT_TRUE(r.has_value()) << c.text;
        } else {
            ASSERT_FALSE(r.has_value()) << c.text;
            EXPECT_EQ(r.error().message(), c.error) << c.text;
        }
    }
    // The table checks only that a read succeeds; this checks that the word ends up as the right
    // enumerator.
    auto sdcp = core_base::json::read<Link>(R"({"sdcp":null})");
    ASSERT_TRUE(sdcp.has_value());
    EXPECT_EQ(*sdcp, Link::Sdcp);
}

// The body of the one-key form is chosen by the road: null on a parsed JSON document,
// an empty table or array in TOML (which has no null).
TEST(RecordReader, EnumerationBodyFollowsTheSyntax) {
    // A row sets exactly one of `json` and `toml`, and the loop picks the road by testing `json`
    // for null.
    struct BodyCase {
        const char* json;  // a JSON document, read on the document road; or nullptr
        const char* toml;  // a TOML document whose key `link` holds the value; or nullptr
        const char* error;
    };
    const BodyCase cases[] = {
        {R"({"sdcp":null})", nullptr, ""},
        {R"({"sdcp":{}})", nullptr, "invalid type: map, expected unit variant"},
        {R"({"sdcp":[]})", nullptr, "invalid type: sequence, expected unit variant"},
        {nullptr, "link = { sdcp = {} }", ""},
        {nullptr, "link = { sdcp = [] }", ""},
        {nullptr, "link = { sdcp = [0] }", "invalid type: sequence, expected unit variant"},
        {nullptr, "link = { sdcp = { a = 1 } }", "invalid type: map, expected unit variant"},
        {nullptr, "link = { sdcp = 1 }", "invalid type: integer `1`, expected unit variant"},
    };
    for (const auto& c : cases) {
        Result<Link> r;
        std::string shown;
        if (c.json != nullptr) {
            shown = c.json;
            auto doc = core_base::json::document(c.json);
            ASSERT_TRUE(doc.has_value()) << shown;
            r = read<Link>(*doc, Syntax::Tree);
        } else {
            shown = c.toml;
            auto doc = core_base::toml::parse(c.toml);
            ASSERT_TRUE(doc.has_value()) << shown;
            // The value is read from below the document root, so the test enters the key `link` in
            // the context itself. The reader adds the variant's key, which gives the path
            // "link.sdcp" checked further down. Without the push the path would lack its first
            // part.
            Ctx ctx(Syntax::Toml);
            ctx.push("link");
            // The pointer from find is used unchecked, so a TOML row has to define `link`.
            r = Read<Link>::read(*doc->find("link"), ctx);
        }
        if (*c.error == '\0') {
            ASSERT_TRUE(r.has_value()) << shown << ": " << r.error().message();
            // The rows that succeed all use the word `sdcp`, so one fixed enumerator is enough. A
            // new row with another word would need its own expected value.
            EXPECT_EQ(*r, Link::Sdcp) << shown;
        } else {
            ASSERT_FALSE(r.has_value()) << shown;
            EXPECT_EQ(r.error().text, c.error) << shown;
            if (c.toml != nullptr) {
                EXPECT_EQ(r.error().path, "link.sdcp") << shown;
            }
        }
    }
}

// The wording depends on the count: one word stands alone, two are joined by "or", and three take
// the "one of" list with commas. Messages for unknown fields and unknown variants end in the same
// forms.
TEST(RecordReader, ExpectedListForms) {
    const std::string_view one[] = {"a"};
    const std::string_view two[] = {"light-off", "rest"};
    EXPECT_EQ(expected_one_of(one), "`a`");
    EXPECT_EQ(expected_one_of(two), "`light-off` or `rest`");
    EXPECT_EQ(expected_one_of(LINK_WORDS), "one of `none`, `sdcp`, `prusa-link`");
}

TEST(RecordReader, TomlErrorsNameTheKeyAndPlace) {
    auto ok = core_base::toml::read<Panel>("width_px = 10\nwidth_mm = 2\n");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->width_mm, 2.0F);

    // The column is that of the value: `width_px = ` takes 11 characters, so 1440.0 starts at
    // column 12. Unlike the JSON messages, this one also names the key. A float is refused for an
    // integer field even when it is a whole number.
    auto bad = core_base::toml::read<Panel>("width_px = 1440.0\nwidth_mm = 2\n");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message(),
              "invalid type: floating point `1440.0`, expected u32 for key `width_px` at line 1 column 12");

    // Only `text` is compared here, which is the message without the key and the place.
    auto missing = core_base::toml::read<Panel>("width_mm = 2\n");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text, "missing field `width_px`");

    // TOML itself refuses a key given twice.
    auto twice = core_base::toml::read<Panel>("width_px = 1\nwidth_px = 2\nwidth_mm = 2\n");
    ASSERT_FALSE(twice.has_value());
    ASSERT_TRUE(twice.error().position.has_value());
    // The position is on the line of the second `width_px`, not of the first.
    EXPECT_EQ(twice.error().position->line, 2U);
}

TEST(RecordReader, NestedPathsAndContainers) {
    // Table `a` is valid, so the error has to come from `b`. The path joins the map key and the
    // field name with a dot.
    auto r = core_base::toml::read<std::map<std::string, Panel>>(
        "[a]\nwidth_px = 1\nwidth_mm = 1\n[b]\nwidth_px = 1\nwidth_mm = \"wide\"\n");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().path, "b.width_mm");

    // A fixed-size array needs exactly its own number of elements; two out of three is an error,
    // and the missing one is not filled with zero.
    auto arr = core_base::json::read<std::array<float, 3>>("[1, 2]");
    ASSERT_FALSE(arr.has_value());
    EXPECT_EQ(arr.error().text, "invalid length 2, expected an array of length 3");

    auto vec = core_base::json::read<std::vector<float>>(R"({"a":1})");
    ASSERT_FALSE(vec.has_value());
    EXPECT_EQ(vec.error().text, "invalid type: map, expected a sequence");
}

// The column is where the parser gave up. For `{"a":1 "b":2}` it is the quote at column 8, found
// where a comma or brace was due. At the end of input it is one past the last character: `[1,2`
// has four characters and reports column 5, and the empty text reports column 1. The number
// `1e999` is judged after all of its five characters are read, hence column 6.
TEST(JsonParser, SyntaxErrors) {
    const Case cases[] = {
        {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        {R"({"a":1,})", "trailing comma at line 1 column 8"},
        {R"([1,2)", "EOF while parsing a list at line 1 column 5"},
        {"{\"a\":\n  tru}", "expected ident at line 2 column 3"},
        {R"(01)", "invalid number at line 1 column 2"},
        {R"("a\qb")", "invalid escape at line 1 column 4"},
        {R"({} x)", "trailing characters at line 1 column 4"},
        {R"({1:2})", "key must be a string at line 1 column 2"},
        {"\"\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
        {"1e999", "number out of range at line 1 column 6"},
        {"", "EOF while parsing a value at line 1 column 1"},
    };
    for (const auto& c : cases) {
        auto r = core_base::json::parse(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().message(), c.error) << c.text;
    }
    // The brackets are balanced, so the text is valid JSON and depth is the one thing left to
    // refuse. The limit keeps a hostile or broken nesting from growing without bound; 200 levels
    // must lie beyond it.
    std::string deep(200, '[');
    deep += std::string(200, ']');
    auto d = core_base::json::parse(deep);
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().text, "recursion limit exceeded");
}

TEST(JsonParser, ValuesAndEscapes) {
    auto v = core_base::json::parse(R"({"s":"\u00e9\ud83d\ude00\n","n":-3,"u":18446744073709551615,"f":1.5e2,"z":-0.0})");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->find("s")->string, "\xC3\xA9\xF0\x9F\x98\x80\n");
    EXPECT_EQ(v->find("n")->int_value, -3);
    EXPECT_EQ(v->find("u")->kind, Kind::UInt);
    EXPECT_EQ(v->find("f")->float_value, 150.0);
    // -0.0 == 0.0 is true, so an ordinary comparison would not notice a lost sign.
    EXPECT_TRUE(std::signbit(v->find("z")->float_value));
}

TEST(JsonParser, NumbersPastTheDoubleRangeAreRefusedAndTinyOnesReadAsZero) {
    // Whether a number is too large or too small is its magnitude, not the sign of its
    // exponent: 10^400 / 10 and 10^-400 * 10 are out of range either way.
    const std::string zeros(400, '0');
    // Doubles end near 1.8e308. "1", 400 zeros and "e-1" make 10^399, and 0.001e312 is 10^309, so
    // both are too large although one has a negative exponent and the other a small mantissa. The
    // last text has an exponent that does not fit in 64 bits itself, which must not wrap round to
    // a small one.
    const std::string too_large[] = {"1" + zeros + "e-1", "-1" + zeros + ".5e-90", "0.001e312", "1e99999999999999999999"};
    for (const auto& text : too_large) {
        auto r = core_base::json::parse(text);
        ASSERT_FALSE(r.has_value()) << text;
        EXPECT_EQ(r.error().text, "number out of range") << text;
    }
    // The mirror case: 400 zeros after the point, a 1 and "e8" make 10^-393, a positive exponent
    // on a number still far too small. -1000e-330 is -10^-327, under half of the smallest
    // subnormal double, so it rounds to zero.
    const std::string tiny[] = {"0." + zeros + "1e8", "1e-400", "-1000e-330", "1e-99999999999999999999"};
    for (const auto& text : tiny) {
        auto r = core_base::json::parse(text);
        ASSERT_TRUE(r.has_value()) << text;
        EXPECT_EQ(r->float_value, 0.0) << text;
        // Underflow keeps the sign, so -1000e-330 must come back as negative zero.
        EXPECT_EQ(std::signbit(r->float_value), text.starts_with('-')) << text;
    }
    // In range after all: the exponent brings a long mantissa back.
    auto back = core_base::json::parse("1" + zeros + "e-398");
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->float_value, 100.0);
}

TEST(JsonDocument, RepeatedKeysKeepTheLastValueAndKeysSortByBytes) {
    // `b` appears twice and must end up once, with the later 4. The bytes decide the order: B is
    // 42, a is 61, b is 62, and the accented letter starts with C3, so it goes last and upper case
    // comes before lower case.
    auto doc = core_base::json::document(R"({"b":1,"\u00e9":2,"B":3,"a":[{"z":1,"y":2,"z":3}],"b":4})");
    ASSERT_TRUE(doc.has_value());
    std::vector<std::string> keys;
    for (const Entry& e : doc->table) keys.push_back(e.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "b", "\xC3\xA9"}));
    EXPECT_EQ(doc->find("b")->int_value, 4);
    // Objects inside arrays are settled too, and no value keeps a position.
    const Value& inner = doc->find("a")->array.at(0);
    ASSERT_EQ(inner.table.size(), 2U);
    EXPECT_EQ(inner.table[0].key, "y");
    EXPECT_EQ(inner.table[1].key, "z");
    EXPECT_EQ(inner.table[1].value.int_value, 3);
    EXPECT_FALSE(doc->position.has_value());
    EXPECT_FALSE(inner.table[1].value.position.has_value());

    // The text road still keeps both entries, in text order, with their positions.
    auto text = core_base::json::parse(R"({"b":1,"a":2,"b":4})");
    ASSERT_TRUE(text.has_value());
    ASSERT_EQ(text->table.size(), 3U);
    EXPECT_EQ(text->table[0].key, "b");
    EXPECT_TRUE(text->table[0].value.position.has_value());
}

// The same faulty input can give different errors on the two roads, because the reader meets the
// entries in a different order. In a document `width_mm` sorts before `width_px` and `aa` before
// `zz`, whatever the text said.
TEST(JsonDocument, RecordsReadWithoutPositionsOrDuplicateRefusals) {
    const Case cases[] = {
        {R"({"width_px":10,"width_px":11,"width_mm":1})", ""},
        {R"({"width_mm":1.5})", "missing field `width_px`"},
        // Both values are faulty: the key that sorts first is reported.
        {R"({"width_px":"a","width_mm":"b"})", "invalid type: string \"b\", expected f32"},
        {R"({"width_px":1,"width_mm":1,"zz":0,"aa":0})",
         "unknown field `aa`, expected one of `width_px`, `width_mm`, `grey_floor`, `label`"},
    };
    for (const auto& c : cases) {
        auto doc = core_base::json::document(c.text);
        ASSERT_TRUE(doc.has_value()) << c.text;
        auto r = read<Panel>(*doc, Syntax::Tree);
        if (*c.error == '\0') {
            ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().message();
            // The one row that succeeds repeats `width_px` with 10 and then 11, so 11 shows that
            // the last value was kept.
            EXPECT_EQ(r->width_px, 11U);
        } else {
            ASSERT_FALSE(r.has_value()) << c.text;
            EXPECT_EQ(r.error().message(), c.error) << c.text;
            EXPECT_FALSE(r.error().position.has_value()) << c.text;
        }
    }
    // The text road reports the first faulty value in text order, with its place.
    auto text = core_base::json::read<Panel>(R"({"width_px":"a","width_mm":"b"})");
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().message(), "invalid type: string \"a\", expected u32 at line 1 column 13");
}

TEST(FiniteF32, RefusesWhatIsNotAFiniteFloatAfterConversion) {
    // 1e39 in full. Error messages write such a float with all its digits and ".0" instead of an
    // exponent.
    const std::string big = "1000000000000000000000000000000000000000.0";
    struct F32Case {
        const char* text;
        float value;        // when taken
        std::string error;  // the message on the document road; empty when taken
    };
    // What counts is the value after rounding to float. FLT_MAX is about 3.40282347e38 and the
    // halfway point to 2^128 about 3.40282357e38, so 3.4028236e38 rounds to infinity and is
    // refused, while 3.40282356e38 rounds back to FLT_MAX and is taken. 1e-45 lies above half of
    // the smallest subnormal, about 1.4e-45, and rounds up to it. 16777217 is 2^24 + 1, midway
    // between two floats, and goes to the even one, 16777216.
    const F32Case cases[] = {
        {"1e39", 0.0F, "invalid type: floating point `" + big + "`, expected f32"},
        {"-1e39", 0.0F, "invalid type: floating point `-" + big + "`, expected f32"},
        {"3.4028236e38", 0.0F,
         "invalid type: floating point `340282360000000000000000000000000000000.0`, expected f32"},
        {"3.4028235e38", FLT_MAX, ""},
        {"-3.40282356e38", -FLT_MAX, ""},  // just below the halfway point to the next power
        {"1e-45", std::numeric_limits<float>::denorm_min(), ""},
        {"1e-50", 0.0F, ""},  // underflow is a finite zero
        {"16777217", 16777216.0F, ""},
        {"\"x\"", 0.0F, "invalid type: string \"x\", expected f32"},
    };
    for (const auto& c : cases) {
        auto text = core_base::json::parse(c.text);
        auto doc = core_base::json::document(c.text);
        ASSERT_TRUE(text.has_value() && doc.has_value()) << c.text;
        // The syntax is part of the context, so the two roads need one context each. Both are made
        // anew for a case, so nothing carries over from an earlier failure.
        Ctx json_ctx(Syntax::Json);
        Ctx tree_ctx(Syntax::Tree);
        auto on_text = read_finite_f32(*text, json_ctx);
        auto on_doc = read_finite_f32(*doc, tree_ctx);
        if (c.error.empty()) {
            ASSERT_TRUE(on_text.has_value() && on_doc.has_value()) << c.text;
            EXPECT_EQ(*on_text, c.value) << c.text;
            EXPECT_EQ(*on_doc, c.value) << c.text;
        } else {
            ASSERT_FALSE(on_text.has_value()) << c.text;
            ASSERT_FALSE(on_doc.has_value()) << c.text;
            EXPECT_EQ(on_text.error().message(), c.error + " at line 1 column 1") << c.text;
            EXPECT_EQ(on_doc.error().message(), c.error) << c.text;
        }
    }
    // JSON has no way to write NaN or infinity, so these values are built directly. They carry no
    // position, and the message ends without a place.
    Ctx ctx;
    auto nan = read_finite_f32(Value::of(std::numeric_limits<double>::quiet_NaN()), ctx);
    ASSERT_FALSE(nan.has_value());
    EXPECT_EQ(nan.error().message(), "invalid type: floating point `NaN`, expected f32");
    EXPECT_FALSE(read_finite_f32(Value::of(std::numeric_limits<float>::infinity()), ctx).has_value());
}

// Reads `text` on the text road (parsed with positions, Syntax::Json) and on the
// document road (settled document, Syntax::Tree).
template <class F>
std::pair<Result<void>, Result<void>> on_both_roads(const std::string& text, F reader) {
    auto parsed = core_base::json::parse(text);
    auto doc = core_base::json::document(text);
    EXPECT_TRUE(parsed.has_value() && doc.has_value()) << text;
    // ASSERT cannot be used in a function that returns a value, so a text that does not parse is
    // recorded by the EXPECT above and answered with two successes. A row that expects an error
    // then fails in the caller as well.
    if (!parsed || !doc) return {Result<void>{}, Result<void>{}};
    Ctx json_ctx(Syntax::Json);
    Ctx tree_ctx(Syntax::Tree);
    return {reader(*parsed, json_ctx), reader(*doc, tree_ctx)};
}

struct RoadCase {
    std::string text;
    std::string on_text;      // the whole message on the text road; empty when read
    std::string on_document;  // the whole message on the document road; empty when read
};

// An ASSERT that fails here leaves only this function, so the caller's loop goes on with the next
// row. It does skip the document check when the text check before it fails.
void check_roads(const RoadCase& c, const Result<void>& on_text, const Result<void>& on_doc) {
    if (c.on_text.empty()) {
        EXPECT_TRUE(on_text.has_value()) << c.text << ": " << on_text.error().message();
    } else {
        ASSERT_FALSE(on_text.has_value()) << c.text;
        EXPECT_EQ(on_text.error().message(), c.on_text) << c.text;
    }
    if (c.on_document.empty()) {
        EXPECT_TRUE(on_doc.has_value()) << c.text << ": " << on_doc.error().message();
    } else {
        ASSERT_FALSE(on_doc.has_value()) << c.text;
        EXPECT_EQ(on_doc.error().message(), c.on_document) << c.text;
    }
}

// Short arrays fail at the first missing element without a default; over-long ones
// at the first element too many in text, by their whole length in a document; a
// faulty element is met before either.
TEST(PositionalArrays, LengthErrorsOnBothRoads) {
    const std::string with4 = ", expected struct Step with 4 elements";
    // The reported length is the index of the first element that cannot be supplied, not always
    // the size of the array. [1,null] has two elements, but `passes` fills index 2 from its
    // default and `format` at index 3 is missing, so the length is 3. [1] stops at index 1, as
    // `levels` has no default. A null is not an absent element: in [1,null,null,"x"] it is refused
    // for `passes` instead of giving the default. In the over-long text, column 19 is where the 5
    // stands.
    const RoadCase cases[] = {
        {R"([1,null,3,"x"])", "", ""},
        {R"({"format":"x","samples":1})", "", ""},
        {R"([1,null,3])", "invalid length 3" + with4 + " at line 1 column 1", "invalid length 3" + with4},
        // `passes` takes its default; `format` after it is what is missing.
        {R"([1,null])", "invalid length 3" + with4 + " at line 1 column 1", "invalid length 3" + with4},
        // The optional value's element is still needed in the array form.
        {R"([1])", "invalid length 1" + with4 + " at line 1 column 1", "invalid length 1" + with4},
        {R"([])", "invalid length 0" + with4 + " at line 1 column 1", "invalid length 0" + with4},
        {R"([1, null, 3, "x", 5, 6])", "trailing characters at line 1 column 19",
         "invalid length 6, expected fewer elements in array"},
        {R"([0,null,3,"x",5])", "invalid value: integer `0`, expected a nonzero u8 at line 1 column 2",
         "invalid value: integer `0`, expected a nonzero u8"},
        {R"([1,0])", "invalid length 3" + with4 + " at line 1 column 1", "invalid length 3" + with4},
        {R"([1,null,null,"x"])", "invalid type: null, expected u32 at line 1 column 9", "invalid type: null, expected u32"},
    };
    for (const auto& c : cases) {
        auto [on_text, on_doc] =
            on_both_roads(c.text, [](const Value& v, Ctx& ctx) -> Result<void> {
                // The value is dropped so that the result fits Result<void>; the fields of a
                // successful read are checked after the loop.
                auto r = Read<Step>::read(v, ctx);
                if (!r) return std::unexpected(r.error());
                return {};
            });
        check_roads(c, on_text, on_doc);
    }
    auto read = core_base::json::read<Step>(R"([7,null,2,"ctb"])");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->samples, 7);
    EXPECT_FALSE(read->levels.has_value());
    EXPECT_EQ(read->passes, 2U);
    EXPECT_EQ(read->format, "ctb");
}

TEST(UnitWords, StringOrSingleKeyObjectOnBothRoads) {
    const std::string map1 = "invalid value: map, expected map with a single key";
    // On the text road a value that is neither a string nor an object with a key gives "expected
    // value", while the document road names what it found. A second key is reported at its value,
    // column 15 in {"z":null,"y":null}. The document road counts the keys before it looks at the
    // words, so with `q` and `z` it complains about the map and not about `q`. The body must be
    // null on both roads.
    const RoadCase cases[] = {
        {R"("z")", "", ""},
        {R"({"z":null})", "", ""},
        {R"("Z")", "unknown variant `Z`, expected one of `x`, `y`, `z` at line 1 column 1",
         "unknown variant `Z`, expected one of `x`, `y`, `z`"},
        {R"({"z":1})", "invalid type: integer `1`, expected unit at line 1 column 6",
         "invalid type: integer `1`, expected unit"},
        {R"({"z":{}})", "invalid type: map, expected unit at line 1 column 6", "invalid type: map, expected unit"},
        {R"({})", "expected value at line 1 column 1", map1},
        {R"({"z":null,"y":null})", "expected value at line 1 column 15", map1},
        // The text reader meets the unknown word before it sees the second key.
        {R"({"q":null,"z":null})", "unknown variant `q`, expected one of `x`, `y`, `z` at line 1 column 6", map1},
        {R"(5)", "expected value at line 1 column 1", "invalid type: integer `5`, expected string or map"},
        {R"(null)", "expected value at line 1 column 1", "invalid type: null, expected string or map"},
        {R"(["z"])", "expected value at line 1 column 1", "invalid type: sequence, expected string or map"},
    };
    for (const auto& c : cases) {
        auto [on_text, on_doc] = on_both_roads(c.text, [](const Value& v, Ctx& ctx) -> Result<void> {
            auto r = read_unit_word(v, ctx, AXIS_WORDS);
            if (!r) return std::unexpected(r.error());
            // The rows that succeed all name `z`, index 2. A wrong index is turned into an error
            // here, so that check_roads reports it as a failed read.
            if (*r != 2) return std::unexpected(ctx.fail(v, "read a word other than z"));
            return {};
        });
        check_roads(c, on_text, on_doc);
    }
    // The profiles' rule keeps its own expectation unless the caller names another.
    auto doc = core_base::json::document(R"({"sdcp":1})");
    ASSERT_TRUE(doc.has_value());
    Ctx ctx(Syntax::Tree);
    // The last argument replaces the default "unit variant" in the message.
    auto named = read_word(*doc, ctx, "Connection", LINK_WORDS, "unit");
    ASSERT_FALSE(named.has_value());
    EXPECT_EQ(named.error().text, "invalid type: integer `1`, expected unit");
}

// The wording of stored records' errors: "invalid type: " or "invalid value: ", the
// value found, ", expected " and the name. Every message is the same text on both
// roads; the text road adds the value's place.
TEST(ReaderWording, ExpectationNames) {
    using Reader = std::function<Result<void>(const Value&, Ctx&)>;
    // Adapts a reader of some value type to Result<void>, keeping the error and dropping the
    // value. `read` is captured by copy, so the adapted reader stays valid after this call.
    auto of = [](auto read) -> Reader {
        return [read](const Value& v, Ctx& ctx) -> Result<void> {
            auto r = read(v, ctx);
            if (!r) return std::unexpected(r.error());
            return {};
        };
    };
    // The type is passed as a std::type_identity argument so that T can be deduced from an
    // ordinary call. `of` is captured by reference, but it is called at once and the Reader it
    // returns does not refer to it.
    auto typed = [&of]<class T>(std::type_identity<T>) { return of([](const Value& v, Ctx& c) { return Read<T>::read(v, c); }); };
    // A record with a single field, for the singular "with 1 element".
    struct One {
        std::uint32_t version = 0;
    };
    const Reader one = [](const Value& v, Ctx& ctx) {
        One o;
        return Fields("Version", Unknown::Skip, Lengths::Positional).required("version", o.version).read(v, ctx);
    };
    // Two fields, for the plural "with 2 elements" and the two-name form "`start` or `end`". The
    // values read are thrown away, as only success or the error matters.
    const Reader range = [](const Value& v, Ctx& ctx) {
        std::uint32_t a = 0;
        std::uint32_t b = 0;
        return Fields("Range", Unknown::Refuse, Lengths::Positional)
            .required("start", a)
            .required("end", b)
            .read(v, ctx);
    };
    const Reader unit = of([](const Value& v, Ctx& c) { return read_unit_word(v, c, AXIS_WORDS); });
    struct Wording {
        Reader reader;
        const char* text;
        const char* message;  // on the document road
        const char* on_text = nullptr;  // on the text road when it words it otherwise
    };
    // A number of the right kind but out of range is an "invalid value", as 256 is for u8; a
    // number of the wrong kind is an "invalid type", as 2.0 is, even though it is whole. An
    // exponent makes a number a float, so 1e2 is shown as `100.0`. 9223372036854775808 is 2^63,
    // one more than an i64 can hold.
    const Wording cases[] = {
        {of(read_finite_f32), R"("0.05")", "invalid type: string \"0.05\", expected f32"},
        {of(read_finite_f32), "null", "invalid type: null, expected f32"},
        {typed(std::type_identity<std::uint8_t>{}), "256", "invalid value: integer `256`, expected u8"},
        {typed(std::type_identity<std::uint8_t>{}), "-1", "invalid value: integer `-1`, expected u8"},
        {typed(std::type_identity<std::uint8_t>{}), "1.5", "invalid type: floating point `1.5`, expected u8"},
        {typed(std::type_identity<std::uint8_t>{}), "2.0", "invalid type: floating point `2.0`, expected u8"},
        {of(read_nonzero_u8), "0", "invalid value: integer `0`, expected a nonzero u8"},
        {of(read_nonzero_u8), "256", "invalid value: integer `256`, expected a nonzero u8"},
        {of(read_nonzero_u8), "1e2", "invalid type: floating point `100.0`, expected a nonzero u8"},
        {typed(std::type_identity<std::uint16_t>{}), "65536", "invalid value: integer `65536`, expected u16"},
        {typed(std::type_identity<std::uint16_t>{}), "1.0", "invalid type: floating point `1.0`, expected u16"},
        {typed(std::type_identity<std::uint32_t>{}), "4294967296", "invalid value: integer `4294967296`, expected u32"},
        {typed(std::type_identity<std::uint32_t>{}), R"("1")", "invalid type: string \"1\", expected u32"},
        {typed(std::type_identity<std::uint64_t>{}), "-1", "invalid value: integer `-1`, expected u64"},
        {of([](const Value& v, Ctx& c) { return read_integer_as<std::size_t>(v, c, "usize"); }), "-1",
         "invalid value: integer `-1`, expected usize"},
        {of([](const Value& v, Ctx& c) { return read_integer_as<std::size_t>(v, c, "usize"); }), "true",
         "invalid type: boolean `true`, expected usize"},
        {typed(std::type_identity<std::int64_t>{}), "9223372036854775808",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {typed(std::type_identity<std::string>{}), "null", "invalid type: null, expected a string"},
        {typed(std::type_identity<bool>{}), "1", "invalid type: integer `1`, expected a boolean"},
        {typed(std::type_identity<std::vector<std::string>>{}), "null", "invalid type: null, expected a sequence"},
        {unit, R"({"x":true})", "invalid type: boolean `true`, expected unit"},
        {unit, "[]", "invalid type: sequence, expected string or map", "expected value"},
        {one, "false", "invalid type: boolean `false`, expected struct Version"},
        {one, "[]", "invalid length 0, expected struct Version with 1 element"},
        {range, R"({"start":3,"end":10,"x":1})", "unknown field `x`, expected `start` or `end`"},
        {range, "[3]", "invalid length 1, expected struct Range with 2 elements"},
        {range, R"("3")", "invalid type: string \"3\", expected struct Range"},
        {typed(std::type_identity<std::array<float, 3>>{}), "[1,2]", "invalid length 2, expected an array of length 3"},
        {typed(std::type_identity<std::array<float, 9>>{}), "{}", "invalid type: map, expected an array of length 9"},
    };
    for (const auto& c : cases) {
        auto [on_text, on_doc] = on_both_roads(c.text, c.reader);
        ASSERT_FALSE(on_doc.has_value()) << c.text;
        EXPECT_EQ(on_doc.error().message(), c.message) << c.text;
        ASSERT_FALSE(on_text.has_value()) << c.text;
        // The document road is compared by message(), which must carry no place at all, and the
        // text road by `text`, which leaves the place out. That the text road has a place is
        // checked on the next line, but not which one.
        EXPECT_EQ(on_text.error().text, c.on_text != nullptr ? c.on_text : c.message) << c.text;
        EXPECT_TRUE(on_text.error().position.has_value()) << c.text;
    }
    // Values read where the names above are refused.
    auto [range_text, range_doc] = on_both_roads("[3,10]", range);
    EXPECT_TRUE(range_text.has_value() && range_doc.has_value());
}

}  // namespace
