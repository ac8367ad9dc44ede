/*
 * Checks how the project settings records are read from JSON and written back, down to the exact
 * error messages. The reading tests build tables of cases, each a text with the outcome expected
 * on the text road and on the document road, and one runner takes the table through both. The
 * writing tests compare whole output strings, so key order, nulls and number forms are pinned as
 * well. The round-trip tests draw records from a seeded generator, write them, read them back and
 * compare both the values and the rewritten text. Hollow and drain records go through their own
 * reader functions, the others through the generic `Read<T>`.
 */
#include "core_engine/project_settings.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "project_roads.hpp"

namespace {

using core_base::json::Layout;
using core_base::json::Writer;
using core_base::record::Ctx;
using core_base::record::Result;
using core_base::record::Value;
using core_engine::project::Array;
using core_engine::project::Axis;
using core_engine::project::CutState;
using core_engine::project::DrainState;
using core_engine::project::Group;
using core_engine::project::HollowMode;
using core_engine::project::HollowState;
using core_engine::project::InfillPattern;
using core_engine::project::Keep;
using core_engine::project::OwnSupportState;
using core_engine::project::SlicingState;
using core_engine::project::SupportState;
using printer_profiles::support::Raft;
using printer_profiles::support::SupportProfile;
using project_roads::Road;

// "msg at line 1 column C", C where `needle` starts in the one-line `text`.
std::string at(const std::string& message, const std::string& text, const std::string& needle) {
    // The first match counts, so a needle has to be long enough to hit the faulty value and
    // nothing before it. With `samples` set to 0 in the slicing text, a bare `0` would match
    // inside `0.05`, which is why that case searches for `0,"anti_alias"`.
    const auto i = text.find(needle);
    EXPECT_NE(i, std::string::npos) << needle << " in " << text;
    // `find` counts from 0 and columns from 1, so a match at the very start gives column 1. A
    // needle that is not in the text has already failed the check above; `npos + 1` then wraps to
    // 0 and the message ends in column 0.
    return message + " at line 1 column " + std::to_string(i + 1);
}

// One reading of a text: the message expected on each road ("" when it reads), and
// what a value read must hold.
template <class T>
struct Case {
    // Printed with each failure, as the cases of a table share the same assertion lines in `run`.
    std::string label;
    std::string text;
    std::string on_text;      // the whole message on the text road; "" when it reads
    std::string on_document;  // the whole message on the document road; "" when it reads
    // Called on the value after a successful read, on whichever road succeeded. It may stay empty
    // when it is enough that the text reads at all.
    std::function<void(const T&)> check = {};
};

// The same failure on both roads: positioned at `needle` in text, bare in a document.
template <class T>
Case<T> refused(std::string label, std::string text, const std::string& message, const std::string& needle,
                std::function<void(const T&)> check = {}) {
    // Built before the return because `text` is moved from there. Inside the braces the
    // initialisers run left to right, so a call to `at` placed after `std::move(text)` could
    // search an emptied string.
    std::string positioned = at(message, text, needle);
    return Case<T>{std::move(label), std::move(text), std::move(positioned), message, std::move(check)};
}

// A case that reads on both roads. The two empty strings stand for "no error expected", which is
// how `run` tells success from refusal, so an empty error message cannot itself be expected.
template <class T>
Case<T> reads(std::string label, std::string text, std::function<void(const T&)> check = {}) {
    // `check` runs once per road, so it must hold for the value from either of them.
    return Case<T>{std::move(label), std::move(text), "", "", std::move(check)};
}

// Runs each case on the text road and then on the document road, reading with `reader`. The ASSERT
// macros return from this function, so a case that reads when it should not, or the reverse, ends
// the table there; a wrong message or a failed check lets the remaining cases run.
template <class T, class Reader>
void run(const std::vector<Case<T>>& cases, Reader reader) {
    for (const auto& c : cases) {
        for (const Road road : project_roads::ROADS) {
            // The roads are allowed to differ: a repeated key, for instance, has a message in
            // `on_text` and an empty `on_document`, so the same case expects a refusal first and a
            // value second.
            const std::string& expected = road == Road::Text ? c.on_text : c.on_document;
            auto r = project_roads::read_on<T>(road, c.text, reader);
            if (expected.empty()) {
                ASSERT_TRUE(r.has_value()) << c.label << " on the " << project_roads::name(road)
                                           << " road: " << r.error().message();
                // The assertion above has to come first, since `*r` needs a result that holds a
                // value.
                if (c.check) c.check(*r);
            } else {
                ASSERT_FALSE(r.has_value()) << c.label << " on the " << project_roads::name(road) << " road";
                EXPECT_EQ(r.error().message(), expected) << c.label << " on the " << project_roads::name(road)
                                                         << " road";
            }
        }
    }
}

// The same for records that have a `Read<T>`. Tests that must go through a particular reader
// function, as for `HollowState` and `DrainState`, call the other overload.
template <class T>
void run(const std::vector<Case<T>>& cases) {
    run(cases, [](const Value& v, Ctx& ctx) { return core_base::record::Read<T>::read(v, ctx); });
}

// The compact text of a record, using the `write` overload for its type. Expected strings are
// compared with it byte for byte, so they contain no spaces between tokens.
template <class T>
std::string compact(const T& value) {
    return project_roads::written(Layout::Compact, [&](Writer& w) { core_engine::project::write(w, value); });
}

// The medium profile as JSON, made by the profile's own writer. Tests paste it in where a profile
// is needed and compare what was read with `SupportProfile::medium()`, so they need not spell out
// its keys and they follow any change to its values.
std::string profile_text() {
    return project_roads::written(Layout::Compact, [](Writer& w) {
        printer_profiles::support::write_json(w, SupportProfile::medium());
    });
}

// 1e39 with its digits written out, which is how the messages quote it. It lies just past the
// largest finite f32, about 3.4e38, but is an ordinary double, so the number parses and it is the
// f32 read that refuses it.
const std::string kBig = "1000000000000000000000000000000000000000.0";

// ---- SlicingState ----

// An object's members as (key, value text) pairs, in text order.
using Members = std::vector<std::pair<std::string, std::string>>;

// Joins the members in the order given. Values are pasted in as raw JSON, so a string value must
// bring its own quotes, and keys are not escaped. No members give `{}`.
std::string object(const Members& members) {
    std::string out = "{";
    for (const auto& [key, value] : members) {
        // The text starts as a single brace, so a size above 1 means that a member is already in
        // it and a comma is due.
        if (out.size() > 1) out += ',';
        out += '"' + key + "\":" + value;
    }
    return out + "}";
}

// Works on its own copy, so the shared list stays as it was and calls can be nested. A key that
// exists keeps its place and gets the new value. The place matters: the text road reports the
// first faulty value in text order, and several needles include the key that follows.
Members with(Members members, const std::string& key, const std::string& value) {
    for (auto& m : members) {
        if (m.first == key) {
            m.second = value;
            return members;
        }
    }
    // A key that is not in the list yet goes to the end.
    members.emplace_back(key, value);
    return members;
}

// Drops the members with this key from a copy. A key that is not there leaves the list unchanged,
// without a failure, so a misspelt key would quietly test the full object.
Members without(Members members, const std::string& key) {
    std::erase_if(members, [&](const auto& m) { return m.first == key; });
    return members;
}

// One complete slicing object, the base that the cases change a key at a time. The order is the
// field order that the writer and the array form use. `samples` stands before `anti_alias`, which
// a case with two faulty values relies on.
const Members kSlicing = {
    {"layer_height_mm", "0.05"},
    {"adaptive", R"({"cusp_mm":0.1,"min_height_mm":0.03,"max_height_mm":0.1})"},
    {"exposure", R"([{"from_mm":0.0,"to_mm":1.0,"exposure_s":2.5}])"},
    {"samples", "4"},
    {"anti_alias", "true"},
    {"grey_levels", "16"},
    {"blur_px", "2"},
    {"remove_islands", "false"},
    {"hanging_passes", "3"},
    {"format", R"("ctb5")"},
};

std::string slicing() { return object(kSlicing); }
// `value` is raw JSON text: `"\"0.05\""` gives a string and `"0.05"` a number.
std::string slicing_with(const std::string& key, const std::string& value) { return object(with(kSlicing, key, value)); }

// The array form in field order, with everything but the last element, `format`. It is one short
// of the ten that are required.
const std::string kSlicingArray9 = R"([0.05,null,[],4,true,null,2,false,3])";

// Covers the object form: which keys may be absent or null, the integer limits, the f32 range, and
// the cases where the two roads answer differently.
TEST(SlicingStateReading, ObjectFormsOnBothRoads) {
    using C = Case<SlicingState>;
    // `substr(1)` cuts the opening brace so that another member can be put in front. Here
    // `samples` comes first as 3 and later as 4: the text road refuses the second one, at the 4,
    // while the document road keeps the last and reads 4.
    const std::string dup = R"({"samples":3,)" + slicing().substr(1);
    // Both replacements happen in place, so in the text `samples` still comes before `anti_alias`,
    // while in sorted order `anti_alias` comes first. Each road therefore names a different one of
    // the two faults.
    const std::string both_text = object(with(with(kSlicing, "samples", R"("4")"), "anti_alias", R"("yes")"));
    // Needles such as `null,"format"` include the next key because a shorter one could match
    // earlier in the text. When both `samples` and `format` are missing, `samples` is named, being
    // the earlier field, although `format` was the first to be removed; a missing field is
    // positioned at the opening brace.
    const std::vector<C> cases = {
        reads<SlicingState>("every key", slicing(),
                            [](const SlicingState& s) {
                                EXPECT_EQ(s.layer_height_mm, 0.05F);
                                // An assertion inside a lambda leaves just the lambda. That is
                                // enough here, as it keeps the next line from dereferencing an
                                // empty optional.
                                ASSERT_TRUE(s.adaptive.has_value());
                                EXPECT_EQ(s.adaptive->min_height_mm, 0.03F);
                                ASSERT_EQ(s.exposure.size(), 1U);
                                EXPECT_EQ(s.exposure[0].exposure_s, 2.5F);
                                EXPECT_EQ(s.samples, 4);
                                EXPECT_TRUE(s.anti_alias);
                                // Compared as an optional, so an absent value fails the check
                                // without being dereferenced.
                                EXPECT_EQ(s.grey_levels, std::optional<std::uint8_t>(16));
                                EXPECT_EQ(s.blur_px, 2);
                                EXPECT_EQ(s.hanging_passes, 3U);
                                EXPECT_EQ(s.format.kind, printer_profiles::printer::OutputFormat::Kind::Ctb5);
                            }),
        reads<SlicingState>("optional keys left out",
                            object(without(without(without(kSlicing, "adaptive"), "grey_levels"), "hanging_passes")),
                            [](const SlicingState& s) {
                                // Leaving out an optional key gives an empty optional, and leaving
                                // out `hanging_passes` gives 0.
                                EXPECT_FALSE(s.adaptive.has_value());
                                EXPECT_FALSE(s.grey_levels.has_value());
                                EXPECT_EQ(s.hanging_passes, 0U);
                            }),
        reads<SlicingState>("null adaptive and grey levels",
                            object(with(with(kSlicing, "adaptive", "null"), "grey_levels", "null")),
                            [](const SlicingState& s) {
                                // For these two fields null means the same as absent.
                                // `hanging_passes` is different: it has a default for a missing
                                // key but refuses null, as the next case shows.
                                EXPECT_FALSE(s.adaptive.has_value());
                                EXPECT_FALSE(s.grey_levels.has_value());
                            }),
        refused<SlicingState>("hanging_passes null", slicing_with("hanging_passes", "null"),
                              "invalid type: null, expected u32", "null,\"format\""),
        reads<SlicingState>("samples 255", slicing_with("samples", "255"), [](const SlicingState& s) { EXPECT_EQ(s.samples, 255); }),
        refused<SlicingState>("samples 0", slicing_with("samples", "0"), "invalid value: integer `0`, expected a nonzero u8",
                              "0,\"anti_alias\""),
        refused<SlicingState>("samples 256", slicing_with("samples", "256"), "invalid value: integer `256`, expected a nonzero u8",
                              "256"),
        refused<SlicingState>("grey_levels 0", slicing_with("grey_levels", "0"),
                              "invalid value: integer `0`, expected a nonzero u8", "0,\"blur_px\""),
        reads<SlicingState>("blur_px 255", slicing_with("blur_px", "255"),
                            [](const SlicingState& s) { EXPECT_EQ(s.blur_px, 255); }),
        refused<SlicingState>("blur_px 256", slicing_with("blur_px", "256"), "invalid value: integer `256`, expected u8",
                              "256"),
        refused<SlicingState>("blur_px -1", slicing_with("blur_px", "-1"), "invalid value: integer `-1`, expected u8",
                              "-1"),
        refused<SlicingState>("blur_px 1.5", slicing_with("blur_px", "1.5"),
                              "invalid type: floating point `1.5`, expected u8", "1.5"),
        refused<SlicingState>("blur_px 2.0", slicing_with("blur_px", "2.0"),
                              "invalid type: floating point `2.0`, expected u8", "2.0"),
        reads<SlicingState>("an integer layer height", slicing_with("layer_height_mm", "1"),
                            [](const SlicingState& s) { EXPECT_EQ(s.layer_height_mm, 1.0F); }),
        refused<SlicingState>("a layer height as text", slicing_with("layer_height_mm", "\"0.05\""),
                              "invalid type: string \"0.05\", expected f32", "\"0.05\""),
        refused<SlicingState>("a layer height past the f32 range", slicing_with("layer_height_mm", "1e39"),
                              "invalid type: floating point `" + kBig + "`, expected f32", "1e39"),
        reads<SlicingState>("no exposure bands", slicing_with("exposure", "[]"),
                            [](const SlicingState& s) { EXPECT_TRUE(s.exposure.empty()); }),
        refused<SlicingState>("exposure null", slicing_with("exposure", "null"),
                              "invalid type: null, expected a sequence", "null"),
        reads<SlicingState>("a key of another name", R"({"zz":{"a":[1,{}]},)" + slicing().substr(1)),
        refused<SlicingState>("samples and format missing", object(without(without(kSlicing, "format"), "samples")),
                              "missing field `samples`", "{"),
        // samples is met first in the text; anti_alias sorts first in the document.
        C{"samples and anti_alias both text", both_text,
          at("invalid type: string \"4\", expected a nonzero u8", both_text, "\"4\""),
          "invalid type: string \"yes\", expected a boolean"},
        C{"samples twice", dup, at("duplicate field `samples`", dup, "4,\"anti_alias\""), "",
          [](const SlicingState& s) { EXPECT_EQ(s.samples, 4); }},
        refused<SlicingState>("a string", R"("ctb5")", "invalid type: string \"ctb5\", expected struct SlicingState",
                              "\""),
    };
    run(cases);
}

// Covers the positional form, in which the elements follow the field order. It is stricter than
// the object form: `grey_levels` may be left out of an object, but an array that stops before it,
// at five elements, is refused for its length.
TEST(SlicingStateReading, ArrayFormsOnBothRoads) {
    using C = Case<SlicingState>;
    const std::string ten = R"([0.05,null,[],4,true,null,2,false,3,"goo"])";
    const std::string eight = R"([0.05,null,[],4,true,null,2,false])";
    // The extra element is seen differently on each road. The text road stops at the 7 and calls
    // it trailing characters; the document road knows the whole size and reports length 11 without
    // a position.
    const std::string eleven = R"([0.05,null,[],4,true,null,2,false,3,"goo",7])";
    // `samples`, the fourth element, is 0 here and `format` is missing. Elements are read in
    // order, so the bad value is reported and the length error is not reached.
    const std::string nine_faulty = R"([0.05,null,[],0,true,null,2,false,3])";
    // Shared by the nine and the eight element cases, which fail with the same length.
    const std::string length9 = "invalid length 9, expected struct SlicingState with 10 elements";
    const std::vector<C> cases = {
        reads<SlicingState>("ten elements", ten,
                            [](const SlicingState& s) {
                                EXPECT_EQ(s.hanging_passes, 3U);
                                EXPECT_FALSE(s.adaptive.has_value());
                                EXPECT_EQ(s.format.kind, printer_profiles::printer::OutputFormat::Kind::Goo);
                            }),
        refused<SlicingState>("nine elements", kSlicingArray9, length9, "["),
        // hanging_passes takes its default, so eight elements also fail at position 9.
        refused<SlicingState>("eight elements", eight, length9, "["),
        refused<SlicingState>("five elements", R"([0.05,null,[],4,true])",
                              "invalid length 5, expected struct SlicingState with 10 elements", "["),
        C{"eleven elements", eleven, at("trailing characters", eleven, "7]"),
          "invalid length 11, expected fewer elements in array"},
        // A faulty element is met before the missing one.
        refused<SlicingState>("a faulty element in a short array", nine_faulty,
                              "invalid value: integer `0`, expected a nonzero u8", "0,true"),
    };
    run(cases);
}

// ---- CutState, Axis, Keep, Array ----

std::string cut(const std::string& axis, const std::string& keep = R"("both")") {
    // A cut object around the given axis and keep, both raw JSON, so a test can pass a word, an
    // object, a number or null. The height is fixed at 1.5, which the checks in the test below
    // count on.
    return R"({"axis":)" + axis + R"(,"height_mm":1.5,"keep":)" + keep + "}";
}

// An axis or keep value can be a word or an object whose one key is the word and whose value is
// null. Words are matched by exact case. Anything else is refused, and for wrong shapes the two
// roads have messages of their own.
TEST(CutStateReading, WordsAndObjectsOnBothRoads) {
    using C = Case<CutState>;
    // What the document road says when the object has no key or two keys. The text road says
    // `expected value` instead; with two keys it points at the second value, which is where the
    // needle `null}` first matches, since the first null is followed by a comma.
    const std::string single = "invalid value: map, expected map with a single key";
    auto is = [](Axis a, Keep k) {
        // Captures by value, as the returned check outlives this call inside a `std::function`. It
        // also expects the height of 1.5, so it fits the texts made by `cut` alone.
        return [a, k](const CutState& c) {
            EXPECT_EQ(c.axis, a);
            EXPECT_EQ(c.keep, k);
            EXPECT_EQ(c.height_mm, 1.5F);
        };
    };
    // The text road refuses the second height at 2.5; the document road lets it replace the 1.
    const std::string twice = R"({"axis":"x","height_mm":1,"keep":"both","height_mm":2.5})";
    const std::vector<C> cases = {
        reads<CutState>("strings", cut(R"("y")", R"("below")"), is(Axis::Y, Keep::Below)),
        reads<CutState>("one-key objects", cut(R"({"z":null})", R"({"above":null})"), is(Axis::Z, Keep::Above)),
        refused<CutState>("keep Both", cut(R"("x")", R"("Both")"),
                          "unknown variant `Both`, expected one of `both`, `below`, `above`", "\"Both\""),
        refused<CutState>("keep BELOW", cut(R"("x")", R"("BELOW")"),
                          "unknown variant `BELOW`, expected one of `both`, `below`, `above`", "\"BELOW\""),
        refused<CutState>("axis X", cut(R"("X")"), "unknown variant `X`, expected one of `x`, `y`, `z`", "\"X\""),
        refused<CutState>("axis z with a body", cut(R"({"z":1})"), "invalid type: integer `1`, expected unit", "1}"),
        C{"axis as an empty object", cut("{}"), at("expected value", cut("{}"), "{}"), single},
        C{"axis as an object of two keys", cut(R"({"z":null,"x":null})"),
          at("expected value", cut(R"({"z":null,"x":null})"), "null}"), single},
        C{"axis as a number", cut("5"), at("expected value", cut("5"), "5"),
          "invalid type: integer `5`, expected string or map"},
        C{"axis null", cut("null"), at("expected value", cut("null"), "null"),
          "invalid type: null, expected string or map"},
        refused<CutState>("keep missing", R"({"axis":"x","height_mm":1})", "missing field `keep`", "{"),
        C{"height_mm twice", twice, at("duplicate field `height_mm`", twice, "2.5"), "",
          [](const CutState& c) { EXPECT_EQ(c.height_mm, 2.5F); }},
        reads<CutState>("the array form", R"(["z",2,"above"])",
                        [](const CutState& c) {
                            EXPECT_EQ(c.axis, Axis::Z);
                            EXPECT_EQ(c.height_mm, 2.0F);
                            EXPECT_EQ(c.keep, Keep::Above);
                        }),
        refused<CutState>("an array of two", R"(["z",2])", "invalid length 2, expected struct CutState with 3 elements",
                          "["),
        C{"an array of four", R"(["z",2,"above",0])", at("trailing characters", R"(["z",2,"above",0])", "0]"),
          "invalid length 4, expected fewer elements in array"},
        refused<CutState>("a boolean", "true", "invalid type: boolean `true`, expected struct CutState", "true"),
    };
    run(cases);
}

TEST(ArrayReading, FormsAndWidthsOnBothRoads) {
    using C = Case<Array>;
    // The counts must be integers that fit in u32: 4294967295 reads, 4294967296 and -1 are invalid
    // values, and 1.0 is an invalid type although it is whole. Whether the numbers make sense is
    // not the reader's concern, so zero rows and a gap of -1 both read.
    const std::vector<C> cases = {
        reads<Array>("three numbers", "[3,2,5]",
                     [](const Array& a) {
                         EXPECT_EQ(a.columns, 3U);
                         EXPECT_EQ(a.rows, 2U);
                         EXPECT_EQ(a.gap_mm, 5.0F);
                     }),
        refused<Array>("two numbers", "[3,2]", "invalid length 2, expected struct Array with 3 elements", "["),
        C{"four numbers", "[3,2,5,1]", at("trailing characters", "[3,2,5,1]", "1]"),
          "invalid length 4, expected fewer elements in array"},
        reads<Array>("the largest u32 and nothing", R"({"columns":4294967295,"rows":0,"gap_mm":-1})",
                     [](const Array& a) {
                         EXPECT_EQ(a.columns, 4294967295U);
                         EXPECT_EQ(a.gap_mm, -1.0F);
                     }),
        refused<Array>("columns past u32", R"({"columns":4294967296,"rows":0,"gap_mm":1})",
                       "invalid value: integer `4294967296`, expected u32", "4294967296"),
        refused<Array>("rows negative", R"({"columns":1,"rows":-1,"gap_mm":1})",
                       "invalid value: integer `-1`, expected u32", "-1"),
        refused<Array>("rows 1.0", R"({"columns":1,"rows":1.0,"gap_mm":1})",
                       "invalid type: floating point `1.0`, expected u32", "1.0"),
        refused<Array>("gap missing", R"({"columns":1,"rows":1})", "missing field `gap_mm`", "{"),
    };
    run(cases);
}

// ---- SupportState, Group, OwnSupportState ----

std::string supports(const std::string& active = "0", const std::string& groups = "[]") {
    // A support object without a raft. The tests add one with `insert(1, ...)`, which puts it
    // right behind the opening brace, so the inserted text has to end in a comma.
    return R"({"groups":)" + groups + R"(,"active":)" + active +
           R"(,"fill":{"infill_spacing_mm":3.0,"border_spacing_mm":2.0},"brush_radius_mm":2.5,"flood_angle_deg":30})";
}

// 1e39 as the reader quotes a number it cannot take as a finite f32: positionally.
const std::string E39 = "1" + std::string(39, '0') + ".0";

// The text with the number under `key` (up to the next comma or brace) replaced.
std::string number_replaced(std::string text, const std::string& key, const std::string& number) {
    // Quotes and colon are part of the search, so a key that merely ends in the same letters, or a
    // string value with the same text, does not match.
    const std::string quoted = "\"" + key + "\":";
    const std::size_t at = text.find(quoted);
    EXPECT_NE(at, std::string::npos) << key;
    // Without this return `npos` would go into the sum below and wrap round to a small offset, and
    // some other part of the text would be replaced.
    if (at == std::string::npos) return text;
    const std::size_t begin = at + quoted.size();
    // Ends the old value at the first comma or brace, which works for plain numbers but not for
    // strings, arrays or objects that contain those characters. In `"slope_deg":45}` the range
    // covers `45` and the brace stays.
    const std::size_t end = text.find_first_of(",}", begin);
    return text.replace(begin, end - begin, number);
}

// Covers nested records in both forms, the raft that may be left out, the u16 limits of `active`,
// and numbers past the f32 range inside the nested profile and raft.
TEST(SupportStateReading, ObjectAndArrayFormsOnBothRoads) {
    using C = Case<SupportState>;
    const std::string profile = profile_text();
    // The first group is an object and the second an array of name and profile, so one list mixes
    // both forms.
    const std::string two_groups = R"([{"name":"a","profile":)" + profile + R"(},["b",)" + profile + "]]";
    // Leaves out `margin_mm`, which the raft record also has; the raft still reads.
    const std::string raft = R"({"enabled":true,"thickness_mm":0.5,"slope_deg":45})";
    // Stops before the raft, the last field. Unlike `grey_levels` in the slicing array, the raft
    // may be missing here, so five elements read and four do not. The fill is in array form, with
    // a null for the border spacing.
    const std::string five = R"([[],1,[3,null],2.5,30])";
    const std::string seven = R"([[],1,[3,null],2.5,30,null,0])";
    // `brush_radius_mm` comes before `active` in the text but after it in sorted order, so each
    // road meets a different faulty value first.
    const std::string both_faulty = R"({"groups":[],"brush_radius_mm":"a","active":"b","fill":[3,2],"flood_angle_deg":1})";
    // The inner lambda takes `n` by value because it is called long after `active_is` has
    // returned.
    auto active_is = [](std::uint16_t n) { return [n](const SupportState& s) { EXPECT_EQ(s.active, n); }; };
    const std::vector<C> cases = {
        reads<SupportState>("no raft", supports(),
                            [](const SupportState& s) {
                                EXPECT_TRUE(s.groups.empty());
                                EXPECT_FALSE(s.raft.has_value());
                                EXPECT_EQ(s.fill.infill_spacing_mm, std::optional<float>(3.0F));
                                EXPECT_EQ(s.flood_angle_deg, 30.0F);
                            }),
        reads<SupportState>("raft null", supports().insert(1, R"("raft":null,)"),
                            [](const SupportState& s) { EXPECT_FALSE(s.raft.has_value()); }),
        reads<SupportState>("a raft", supports().insert(1, R"("raft":)" + raft + ","),
                            [](const SupportState& s) {
                                ASSERT_TRUE(s.raft.has_value());
                                EXPECT_EQ(s.raft->thickness_mm, 0.5F);
                            }),
        reads<SupportState>("two groups, one of them an array, active beyond them", supports("3", two_groups),
                            [](const SupportState& s) {
                                ASSERT_EQ(s.groups.size(), 2U);
                                EXPECT_EQ(s.groups[1].name, "b");
                                EXPECT_EQ(s.groups[1].profile, SupportProfile::medium());
                                // `active` is not checked against the number of groups: 3 is read
                                // as it stands although there are two, so code that uses it as an
                                // index must check the range itself.
                                EXPECT_EQ(s.active, 3);
                            }),
        reads<SupportState>("active 65535", supports("65535"), active_is(65535)),
        refused<SupportState>("active 65536", supports("65536"), "invalid value: integer `65536`, expected u16",
                              "65536"),
        refused<SupportState>("active -1", supports("-1"), "invalid value: integer `-1`, expected u16", "-1"),
        refused<SupportState>("active 1.0", supports("1.0"), "invalid type: floating point `1.0`, expected u16",
                              "1.0"),
        refused<SupportState>("groups null", supports("0", "null"), "invalid type: null, expected a sequence",
                              "null"),
        refused<SupportState>("a group without name", supports("0", R"([{"profile":)" + profile + "}]"),
                              "missing field `name`", "{\"profile\""),
        refused<SupportState>("a group named null", supports("0", R"([{"name":null,"profile":)" + profile + "}]"),
                              "invalid type: null, expected a string", "null"),
        reads<SupportState>("five elements: no raft", five,
                            [](const SupportState& s) {
                                EXPECT_FALSE(s.raft.has_value());
                                EXPECT_FALSE(s.fill.border_spacing_mm.has_value());
                                EXPECT_EQ(s.active, 1);
                            }),
        reads<SupportState>("six elements, the last null", R"([[],1,[3,null],2.5,30,null])",
                            [](const SupportState& s) { EXPECT_FALSE(s.raft.has_value()); }),
        refused<SupportState>("four elements", R"([[],1,[3,null],2.5])",
                              "invalid length 4, expected struct SupportState with 6 elements", "["),
        C{"seven elements", seven, at("trailing characters", seven, "0]"),
          "invalid length 7, expected fewer elements in array"},
        // The profile and raft readers alone would take these as infinities.
        refused<SupportState>("a raft past the f32 range",
                              supports().insert(1, R"("raft":)" + number_replaced(raft, "slope_deg", "1e39") + ","),
                              "invalid type: floating point `" + E39 + "`, expected f32", "1e39"),
        refused<SupportState>("a profile past the f32 range",
                              supports("0", R"([{"name":"a","profile":)" +
                                                number_replaced(profile, "clearance_mm", "-1e39") + "}]"),
                              "invalid type: floating point `-" + E39 + "`, expected f32", "-1e39"),
        // brush_radius_mm comes first in the text; active sorts first in the document.
        C{"two faulty values", both_faulty, at("invalid type: string \"a\", expected f32", both_faulty, "\"a\""),
          "invalid type: string \"b\", expected u16"},
    };
    run(cases);
}

TEST(OwnSupportStateReading, RequiredKeysInTableOrder) {
    const std::string profile = profile_text();
    // With both keys missing, the message names `group`, the first in field order.
    const std::vector<Case<OwnSupportState>> cases = {
        refused<OwnSupportState>("neither key", "{}", "missing field `group`", "{"),
        refused<OwnSupportState>("group past u16", R"({"group":65536,"profile":)" + profile + "}",
                                 "invalid value: integer `65536`, expected u16", "65536"),
        reads<OwnSupportState>("the array form", "[2," + profile + "]",
                               [](const OwnSupportState& o) {
                                   EXPECT_EQ(o.group, 2);
                                   EXPECT_EQ(o.profile, SupportProfile::medium());
                               }),
        refused<OwnSupportState>("one element", "[2]", "invalid length 1, expected struct OwnSupportState with 2 elements",
                                 "["),
        refused<OwnSupportState>("a string", R"("g")", "invalid type: string \"g\", expected struct OwnSupportState",
                                 "\"g\""),
    };
    run(cases);
}

// ---- HollowState, DrainState ----

const std::string kHollow =
    R"({"thickness_mm":2,"mode":"external","precision":0.5,"infill_on":false,)"
    R"("infill":{"pattern":"grid","size_mm":4,"density":0.25},"blocker_mm":1})";

// Uses the project's own hollow reader, passed to `run` explicitly at the end. A repeated null or
// an unknown key aside, the rules match the other records: unknown keys are skipped, array lengths
// are exact and values past the f32 range are refused.
TEST(HollowStateReading, ProjectRulesOnBothRoads) {
    using C = Case<HollowState>;
    auto with_mode = [](const std::string& mode) {
        std::string s = kHollow;
        // The 10 is the length of `"external"` with its two quotes, so `mode` has to bring its own
        // quotes, or be an object. The edit is made on a copy because `kHollow` is shared.
        return s.replace(s.find("\"external\""), 10, mode);
    };
    const std::string seven = R"([2,"internal",0.5,true,["hive",3,0.2],1,9])";
    const std::vector<C> cases = {
        reads<HollowState>("every key, infill kept while off", kHollow,
                           [](const HollowState& h) {
                               // The infill settings are read and kept even when `infill_on` is
                               // false, so switching infill off and saving does not lose them.
                               EXPECT_EQ(h.mode, HollowMode::External);
                               EXPECT_FALSE(h.infill_on);
                               EXPECT_EQ(h.infill.pattern, InfillPattern::Grid);
                               EXPECT_EQ(h.infill.density, 0.25F);
                           }),
        reads<HollowState>("a key of another name", R"({"shell":[1],)" + kHollow.substr(1)),
        refused<HollowState>("mode External", with_mode(R"("External")"),
                             "unknown variant `External`, expected `internal` or `external`", "\"External\""),
        refused<HollowState>("mode outside", with_mode(R"("outside")"),
                             "unknown variant `outside`, expected `internal` or `external`", "\"outside\""),
        reads<HollowState>("mode as a one-key object", with_mode(R"({"internal":null})"),
                           [](const HollowState& h) { EXPECT_EQ(h.mode, HollowMode::Internal); }),
        refused<HollowState>("a thickness past the f32 range",
                             std::string(kHollow).replace(kHollow.find(":2,"), 3, ":-1e39,"),
                             "invalid type: floating point `-" + kBig + "`, expected f32", "-1e39"),
        refused<HollowState>("infill_on missing", R"({"thickness_mm":1,"mode":"internal","precision":1})",
                             "missing field `infill_on`", "{"),
        reads<HollowState>("the array form", R"([2,"internal",0.5,true,["hive",3,0.2],1])",
                           [](const HollowState& h) { EXPECT_TRUE(h.infill_on); }),
        C{"an array of seven", seven, at("trailing characters", seven, "9]"),
          "invalid length 7, expected fewer elements in array"},
        refused<HollowState>("an array of five", R"([2,"internal",0.5,true,["hive",3,0.2]])",
                             "invalid length 5, expected struct HollowState with 6 elements", "["),
        refused<HollowState>("a number", "2", "invalid type: integer `2`, expected struct HollowState", "2"),
    };
    run(cases, core_engine::project::read_hollow_state);
}

TEST(DrainStateReading, ProjectRulesOnBothRoads) {
    using C = Case<DrainState>;
    // The needle `5}` marks the second depth, where the text road refuses the repeat; the document
    // road takes the 5.
    const std::string twice = R"({"diameter_mm":3,"depth_mm":4,"taper":1,"depth_mm":5})";
    const std::string four = "[3,4,1,0]";
    const std::vector<C> cases = {
        reads<DrainState>("an integer taper", R"({"diameter_mm":3,"depth_mm":4,"taper":1})",
                          [](const DrainState& d) { EXPECT_EQ(d.taper, 1.0F); }),
        refused<DrainState>("a taper as text", R"({"diameter_mm":3,"depth_mm":4,"taper":"1"})",
                            "invalid type: string \"1\", expected f32", "\"1\""),
        C{"depth_mm twice", twice, at("duplicate field `depth_mm`", twice, "5}"), "",
          [](const DrainState& d) { EXPECT_EQ(d.depth_mm, 5.0F); }},
        // A faulty value is reported before a missing key, on both roads.
        refused<DrainState>("a faulty diameter and no depth", R"({"diameter_mm":"3","taper":1})",
                            "invalid type: string \"3\", expected f32", "\"3\""),
        refused<DrainState>("a diameter past the f32 range", R"({"diameter_mm":1e39,"depth_mm":4,"taper":1})",
                            "invalid type: floating point `" + kBig + "`, expected f32", "1e39"),
        reads<DrainState>("the array form", "[3,4,0.5]", [](const DrainState& d) { EXPECT_EQ(d.taper, 0.5F); }),
        refused<DrainState>("two elements", "[3,4]", "invalid length 2, expected struct DrainState with 3 elements",
                            "["),
        C{"four elements", four, at("trailing characters", four, "0]"),
          "invalid length 4, expected fewer elements in array"},
    };
    run(cases, core_engine::project::read_drain_state);
}

// ---- Writing ----

TEST(SettingsWriting, KeysInFieldOrderAndWhatIsLeftOutOrNull) {
    // Fields that are not set here, such as `anti_alias` and `hanging_passes`, show their default
    // values in the expected text.
    SlicingState s;
    s.layer_height_mm = 0.05F;
    s.samples = 4;
    s.blur_px = 2;
    s.format = printer_profiles::printer::OutputFormat::anycubic(printer_profiles::printer::AnycubicExtension::Pm3m,
                                                                 printer_profiles::printer::PhotonRevision::V517);
    // An empty optional is written as null, not left out. Floats come out in the short form of an
    // f32, so 0.05F gives `0.05` and not the longer digits of the double nearest to it.
    EXPECT_EQ(compact(s),
              R"({"layer_height_mm":0.05,"adaptive":null,"exposure":[],"samples":4,"anti_alias":false,)"
              R"("grey_levels":null,"blur_px":2,"remove_islands":false,"hanging_passes":0,)"
              R"("format":{"anycubic":{"extension":"pm3m","revision":"v517"}}})");
    // The same record again with its optional parts filled in, to show that the keys keep their
    // places whether the value is null or not.
    s.adaptive = core_slicer::adaptive::AdaptiveSettings{.cusp_mm = 0.1F, .min_height_mm = 0.03F, .max_height_mm = 0.1F};
    s.exposure = {{.from_mm = 0.0F, .to_mm = 1.0F, .exposure_s = 2.5F}};
    s.grey_levels = 255;
    EXPECT_EQ(compact(s),
              R"({"layer_height_mm":0.05,"adaptive":{"cusp_mm":0.1,"min_height_mm":0.03,"max_height_mm":0.1},)"
              R"("exposure":[{"from_mm":0.0,"to_mm":1.0,"exposure_s":2.5}],"samples":4,"anti_alias":false,)"
              R"("grey_levels":255,"blur_px":2,"remove_islands":false,"hanging_passes":0,)"
              R"("format":{"anycubic":{"extension":"pm3m","revision":"v517"}}})");

    SupportState supports;
    supports.active = 3;
    supports.fill.infill_spacing_mm = 3.0F;
    supports.brush_radius_mm = 2.5F;
    supports.flood_angle_deg = 30.0F;
    // No raft: the key is left out, not written as null.
    EXPECT_EQ(compact(supports),
              R"({"groups":[],"active":3,"fill":{"infill_spacing_mm":3.0,"border_spacing_mm":null},)"
              R"("brush_radius_mm":2.5,"flood_angle_deg":30.0})");
    // The raft goes last, after `flood_angle_deg`. Just the start of it is searched for, so the
    // test does not depend on the raft's other keys.
    supports.raft = Raft{};
    EXPECT_NE(compact(supports).find(R"("flood_angle_deg":30.0,"raft":{"enabled":)"), std::string::npos);

    HollowState hollow{.thickness_mm = 2.0F,
                       .mode = HollowMode::External,
                       .precision = 0.5F,
                       .infill_on = false,
                       .infill = {.pattern = InfillPattern::Grid, .size_mm = 4.0F, .density = 0.25F},
                       .blocker_mm = 1.0F};
    // The infill is written although it is off. Whole floats keep a decimal, as in `2.0`, while
    // the integer fields of other records do not.
    EXPECT_EQ(compact(hollow), R"({"thickness_mm":2.0,"mode":"external","precision":0.5,"infill_on":false,)"
                               R"("infill":{"pattern":"grid","size_mm":4.0,"density":0.25},"blocker_mm":1.0})");
    EXPECT_EQ(compact(DrainState{.diameter_mm = 3.0F, .depth_mm = 4.5F, .taper = 1.0F}),
              R"({"diameter_mm":3.0,"depth_mm":4.5,"taper":1.0})");
    EXPECT_EQ(compact(Array{.columns = 3, .rows = 2, .gap_mm = 5.0F}), R"({"columns":3,"rows":2,"gap_mm":5.0})");
    EXPECT_EQ(compact(OwnSupportState{.group = 7, .profile = SupportProfile::medium()}),
              R"({"group":7,"profile":)" + profile_text() + "}");

    // The pretty form, nested as the value of a key one level down.
    const std::string pretty = project_roads::written(Layout::Pretty, [](Writer& w) {
        // The object is opened by hand so that the records are written at depth one. Their members
        // must then be indented by four spaces and their closing braces by two, which shows that
        // `write` follows the writer's depth.
        w.begin_object();
        w.key("cut");
        // The height is negative zero on purpose: its sign has to survive as `-0.0`.
        core_engine::project::write(w, CutState{.axis = Axis::Z, .height_mm = -0.0F, .keep = Keep::Below});
        w.key("array");
        core_engine::project::write(w, Array{});
        w.end_object();
    });
    EXPECT_EQ(pretty,
              "{\n"
              "  \"cut\": {\n"
              "    \"axis\": \"z\",\n"
              "    \"height_mm\": -0.0,\n"
              "    \"keep\": \"below\"\n"
              "  },\n"
              "  \"array\": {\n"
              "    \"columns\": 1,\n"
              "    \"rows\": 1,\n"
              "    \"gap_mm\": 0.0\n"
              "  }\n"
              "}");
}

// What was read from a longer form is written back in the written form: absent
// optional keys as null or 0, `raft: null` left out, keys of other names dropped.
TEST(SettingsWriting, ReadThenWrittenBack) {
    // Besides leaving out optional keys, this gives the height as an integer, which comes back as
    // `1.0`, and the format as a one-key object, which comes back as the plain word `sl1`.
    const std::string slicing_in = R"({"layer_height_mm":1,"exposure":[],"samples":1,"anti_alias":true,)"
                                   R"("blur_px":0,"remove_islands":true,"format":{"sl1":null},"extra":1})";
    // An empty fill object reads as two absent spacings, and both are then written as null.
    const std::string supports_in = R"({"raft":null,"groups":[],"active":0,"fill":{},"brush_radius_mm":1,)"
                                    R"("flood_angle_deg":2})";
    for (const Road road : project_roads::ROADS) {
        auto s = project_roads::read_on<SlicingState>(road, slicing_in);
        ASSERT_TRUE(s.has_value()) << s.error().message();
        EXPECT_EQ(compact(*s), R"({"layer_height_mm":1.0,"adaptive":null,"exposure":[],"samples":1,"anti_alias":true,)"
                               R"("grey_levels":null,"blur_px":0,"remove_islands":true,"hanging_passes":0,)"
                               R"("format":"sl1"})");
        auto sup = project_roads::read_on<SupportState>(road, supports_in);
        ASSERT_TRUE(sup.has_value()) << sup.error().message();
        EXPECT_EQ(compact(*sup), R"({"groups":[],"active":0,"fill":{"infill_spacing_mm":null,"border_spacing_mm":null},)"
                                 R"("brush_radius_mm":1.0,"flood_angle_deg":2.0})");
        // The one-key form of the axis is accepted on input but written back as a word.
        auto cut_read = project_roads::read_on<CutState>(road, R"({"axis":{"z":null},"height_mm":1,"keep":"both"})");
        ASSERT_TRUE(cut_read.has_value());
        EXPECT_EQ(compact(*cut_read), R"({"axis":"z","height_mm":1.0,"keep":"both"})");
    }
}

// ---- Nested reading ----

struct Outer {
    // A required record with a generic reader, next to a required one, an optional one and a list
    // that may be absent.
    CutState cut;
    DrainState drain;
    // Empty both when the key is missing and when its value is null.
    std::optional<HollowState> own;
    std::vector<OwnSupportState> own_supports;
};

Result<Outer> read_outer(const Value& v, Ctx& ctx) {
    using core_base::record::Fields;
    using core_base::record::Lengths;
    using core_base::record::Presence;
    using core_base::record::Unknown;
    // The field table below fills the members of `o` directly, so `o` must exist before the table
    // is built and stay in place until `read` returns.
    Outer o;
    // `drain` and `own` are added as custom fields because they are read by the project's own
    // functions, through `field_reader`. A defaulted custom field also needs a step for the
    // missing key, which here empties `own`.
    auto ok = Fields("Outer", Unknown::Skip, Lengths::Positional)
                  .required("cut", o.cut)
                  .custom("drain", Presence::Required, core_engine::project::field_reader(o.drain))
                  .custom("own", Presence::Defaulted, core_engine::project::field_reader(o.own), [&o] { o.own.reset(); })
                  .defaulted("own_supports", o.own_supports, std::vector<OwnSupportState>{})
                  .read(v, ctx);
    // Passes the inner error on unchanged, so the position found deep in a nested record is still
    // there for the caller.
    if (!ok) return std::unexpected(ok.error());
    return o;
}

TEST(NestedReading, PositionsAndRoadsCarryThrough) {
    // The fault is the third element of `drain`, on the third line. After two spaces, `"drain":`
    // and a space, the bracket stands in column 12 and the string in column 19, so the position is
    // counted in the whole text and not from the nested value.
    const std::string text = "{\n  \"cut\": {\"axis\": \"x\", \"height_mm\": 1, \"keep\": \"both\"},\n"
                             "  \"drain\": [3, 4, \"x\"]\n}";
    auto on_text = project_roads::read_on<Outer>(Road::Text, text, read_outer);
    ASSERT_FALSE(on_text.has_value());
    EXPECT_EQ(on_text.error().message(), "invalid type: string \"x\", expected f32 at line 3 column 19");
    auto on_doc = project_roads::read_on<Outer>(Road::Document, text, read_outer);
    ASSERT_FALSE(on_doc.has_value());
    // The same message without a position, as the document road has none to give.
    EXPECT_EQ(on_doc.error().message(), "invalid type: string \"x\", expected f32");

    // The keys come in another order than in the field table, and the records use the array form,
    // also within the list of own supports.
    const std::string good = R"({"own":null,"cut":["y",0,"above"],"drain":[3,4,1],"own_supports":[[1,)" +
                             profile_text() + "]]}";
    for (const Road road : project_roads::ROADS) {
        auto r = project_roads::read_on<Outer>(road, good, read_outer);
        ASSERT_TRUE(r.has_value()) << r.error().message();
        EXPECT_EQ(r->cut.keep, Keep::Above);
        EXPECT_FALSE(r->own.has_value());
        ASSERT_EQ(r->own_supports.size(), 1U);
        EXPECT_EQ(r->own_supports[0].group, 1);
    }
    // `own` is filled here, which shows that the optional is set when the key holds an object; the
    // list is left out and takes its default.
    auto with_own = project_roads::read_on<Outer>(Road::Text, R"({"cut":["y",0,"above"],"drain":[3,4,1],"own":)" +
                                                                  kHollow + "}",
                                                  read_outer);
    ASSERT_TRUE(with_own.has_value()) << with_own.error().message();
    ASSERT_TRUE(with_own->own.has_value());
    EXPECT_EQ(with_own->own->blocker_mm, 1.0F);
}

// ---- Round trips ----

// Floats drawn to cover the edges of the f32 text form.
float edge_float(std::mt19937& rng) {
    // Both zeros, the smallest and largest magnitudes, and values that are hard to print briefly.
    // 16777217 is 2^24 + 1, which an f32 cannot hold, so that entry is really 16777216.
    static constexpr float kEdges[] = {-0.0F,     0.0F,     std::numeric_limits<float>::denorm_min(),
                                       FLT_MAX,   -FLT_MAX, FLT_MIN,
                                       0.1F,      1e-7F,    16777217.0F,
                                       123456.78F};
    // Ten of the fourteen outcomes pick a table entry and the other four a random bit pattern. The
    // limit of 10 below has to match the size of the table.
    std::uniform_int_distribution<int> pick(0, 13);
    const int i = pick(rng);
    if (i < 10) return kEdges[i];
    // Any finite bit pattern.
    std::uniform_int_distribution<std::uint32_t> bits;
    float f = 0.0F;
    // Draws again while the pattern is an infinity or a NaN. The reader refuses numbers outside
    // the f32 range, and a NaN would not even compare equal to itself.
    do {
        f = std::bit_cast<float>(bits(rng));
    } while (!std::isfinite(f));
    return f;
}

// Draws values that the reader accepts, not ones that make sense as settings: the heights and
// exposure bands may be negative or out of order, because reading does not compare them.
SlicingState random_slicing(std::mt19937& rng) {
    std::uniform_int_distribution<int> coin(0, 1);
    // Starts at 1 because `samples` and `grey_levels` refuse 0.
    std::uniform_int_distribution<int> byte(1, 255);
    SlicingState s;
    s.layer_height_mm = edge_float(rng);
    if (coin(rng)) {
        s.adaptive = core_slicer::adaptive::AdaptiveSettings{edge_float(rng), edge_float(rng), edge_float(rng)};
    }
    // A remainder of 0, 1 or 2, so an empty list turns up as well.
    const int bands = byte(rng) % 3;
    for (int b = 0; b < bands; ++b) s.exposure.push_back({edge_float(rng), edge_float(rng), edge_float(rng)});
    s.samples = static_cast<std::uint8_t>(byte(rng));
    s.anti_alias = coin(rng) != 0;
    if (coin(rng)) s.grey_levels = static_cast<std::uint8_t>(byte(rng));
    // `blur_px` may be 0, so the range is moved down by one, to 0 through 254. The value 255 has a
    // reading case of its own.
    s.blur_px = static_cast<std::uint8_t>(byte(rng) - 1);
    s.remove_islands = coin(rng) != 0;
    s.hanging_passes = std::uniform_int_distribution<std::uint32_t>()(rng);
    // The remainder runs from 0 to 12, and each of these has to be a kind that the writer and
    // reader know. A change to the enumerators needs a change here too.
    s.format.kind = static_cast<printer_profiles::printer::OutputFormat::Kind>(byte(rng) % 13);
    // Extension and revision are part of the text for this kind. A format such as `ctb5` is
    // written as a bare word, so values set for it would be lost on the way back and the records
    // would not be equal.
    if (s.format.kind == printer_profiles::printer::OutputFormat::Kind::Anycubic) {
        s.format.extension = printer_profiles::printer::AnycubicExtension::Pm5;
        s.format.revision = printer_profiles::printer::PhotonRevision::V516;
    }
    return s;
}

SupportState random_supports(std::mt19937& rng) {
    std::uniform_int_distribution<int> coin(0, 1);
    SupportState s;
    // An empty name, plain text, characters that JSON must escape, a raw control character, and
    // UTF-8 sequences of two and three bytes. The index drawn below runs from 0 to 4 and has to
    // match this list.
    const std::string names[] = {"", "Medium", "quote \" back \\ slash", "tab\tnew\nline\x01", "\xC3\xA9t\xC3\xA9 \xE2\x9C\x93"};
    const int groups = std::uniform_int_distribution<int>(0, 2)(rng);
    for (int g = 0; g < groups; ++g) {
        // The 300 added letters make each name long, so strings of that size pass through the
        // writer and both readers; the empty entry becomes a name of just those letters.
        Group group{names[std::uniform_int_distribution<int>(0, 4)(rng)] + std::string(300, 'n'), SupportProfile::medium()};
        // Two floats of the profile vary and the rest stay at the medium values.
        group.profile.density = edge_float(rng);
        group.profile.z_lift_mm = edge_float(rng);
        s.groups.push_back(group);
    }
    // Takes in the whole u16 range, so it is mostly beyond the groups, which reading accepts.
    s.active = std::uniform_int_distribution<std::uint16_t>()(rng);
    if (coin(rng)) s.fill.infill_spacing_mm = edge_float(rng);
    if (coin(rng)) s.fill.border_spacing_mm = edge_float(rng);
    s.brush_radius_mm = edge_float(rng);
    s.flood_angle_deg = edge_float(rng);
    if (coin(rng)) {
        Raft raft;
        raft.enabled = coin(rng) != 0;
        raft.margin_mm = edge_float(rng);
        raft.thickness_mm = edge_float(rng);
        raft.slope_deg = edge_float(rng);
        s.raft = raft;
    }
    return s;
}

template <class T>
auto writer_of() {
    // `write` is a set of overloads and cannot be passed by its bare name to a template that
    // deduces the type. The lambda picks the overload for `T`.
    return [](Writer& w, const T& value) { core_engine::project::write(w, value); };
}

// The text of a record read back is the text it was read from: this also tells a
// negative zero from a positive one, which float equality does not.
template <class T, class Reader>
void expect_same_text(const T& value, Reader reader) {
    // The first text serves as the reference. Since 0.0F == -0.0F holds, a lost sign would pass
    // the comparison of records, but here `-0.0` and `0.0` differ as text.
    const std::string text = compact(value);
    for (const Road road : project_roads::ROADS) {
        auto back = project_roads::read_on<T>(road, text, reader);
        ASSERT_TRUE(back.has_value()) << back.error().message();
        EXPECT_EQ(compact(*back), text) << project_roads::name(road);
    }
}

// The same with `Read<T>` as the reader.
template <class T>
void expect_same_text(const T& value) {
    expect_same_text(value, [](const Value& v, Ctx& ctx) { return core_base::record::Read<T>::read(v, ctx); });
}

TEST(SettingsRoundTrip, RandomRecordsBothFormsBothRoads) {
    // The fixed seed repeats the same draws on each run with a given standard library. All records
    // share one generator, so an added or removed draw changes every record after it.
    std::mt19937 rng(20261217);
    for (int i = 0; i < 40; ++i) {
        const SlicingState slicing = random_slicing(rng);
        project_roads::expect_round_trips(slicing, writer_of<SlicingState>(), "slicing");
        expect_same_text(slicing);

        const SupportState supports = random_supports(rng);
        project_roads::expect_round_trips(supports, writer_of<SupportState>(), "supports");
        expect_same_text(supports);

        // Axis changes each round and keep every third, so nine rounds go through all nine pairs:
        // round 5 gives axis 2 and keep 1.
        const CutState cut{static_cast<Axis>(i % 3), edge_float(rng), static_cast<Keep>((i / 3) % 3)};
        project_roads::expect_round_trips(cut, writer_of<CutState>(), "cut");
        expect_same_text(cut);

        const Array array{std::uniform_int_distribution<std::uint32_t>()(rng), static_cast<std::uint32_t>(i),
                          edge_float(rng)};
        project_roads::expect_round_trips(array, writer_of<Array>(), "array");
        expect_same_text(array);

        // The largest group is 39 * 1000 = 39000, which fits in a u16; more than 66 rounds would
        // wrap. The profile comes from the first random group when there is one, so it often
        // carries edge floats.
        const OwnSupportState own{static_cast<std::uint16_t>(i * 1000), supports.groups.empty()
                                                                           ? SupportProfile::medium()
                                                                           : supports.groups.front().profile};
        project_roads::expect_round_trips(own, writer_of<OwnSupportState>(), "own supports");

        const HollowState hollow{edge_float(rng),
                                 static_cast<HollowMode>(i % 2),
                                 edge_float(rng),
                                 (i % 3) == 0,
                                 {static_cast<InfillPattern>(i % 3), edge_float(rng), edge_float(rng)},
                                 edge_float(rng)};
        // The reader is passed by name, so the project's own hollow rules are what reads the text
        // back.
        project_roads::expect_round_trips_with(hollow, writer_of<HollowState>(), core_engine::project::read_hollow_state,
                                               "hollow");
        expect_same_text(hollow, core_engine::project::read_hollow_state);

        const DrainState drain{edge_float(rng), edge_float(rng), edge_float(rng)};
        project_roads::expect_round_trips_with(drain, writer_of<DrainState>(), core_engine::project::read_drain_state,
                                               "drain");
        expect_same_text(drain, core_engine::project::read_drain_state);
        // An ASSERT inside the helpers returns from the helper alone. Without this check the loop
        // would go on after a failed read and bury the first message under those of later rounds.
        if (HasFatalFailure()) return;
    }
}

// Invalid UTF-8 in a group name is written as U+FFFD and comes back as it.
TEST(SettingsRoundTrip, InvalidUtf8InANameComesBackReplaced) {
    SupportState s;
    // The literal is split because `b` is a hex digit: in one piece, `\xFFb` would be read as a
    // single escape.
    s.groups.push_back(Group{"a\xFF" "b", SupportProfile::medium()});
    // Done by hand and not with the round-trip helpers, which expect the value read to equal the
    // one written; here the name changes on the way.
    const std::string text = compact(s);
    for (const Road road : project_roads::ROADS) {
        auto back = project_roads::read_on<SupportState>(road, text);
        ASSERT_TRUE(back.has_value()) << back.error().message();
        ASSERT_EQ(back->groups.size(), 1U);
        // The bytes EF BF BD are U+FFFD in UTF-8: the one bad byte becomes one replacement
        // character, and the letters on both sides stay.
        EXPECT_EQ(back->groups[0].name, "a\xEF\xBF\xBD" "b");
    }
}

}  // namespace
