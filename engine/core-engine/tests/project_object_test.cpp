/*
 * Tests how object records and the records nested in them are read from and written to JSON. The
 * reading tests are tables: refused and reads build a Case from a text and its outcome, and run
 * feeds each text through both roads, where a refusal on the text road carries a line and column
 * and one on the document road does not. The hand-written texts are pieced together from shared
 * constants, and many expected positions are found by searching the finished text. The writing
 * tests compare exact output, key order and the paths of refused floats. The round trips then
 * write random records from Filler and expect them back unchanged.
 */
#include "core_engine/project_object.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core_base/json.hpp"
#include "core_base/record.hpp"
#include "project_roads.hpp"

namespace {

namespace record = core_base::record;
using core_base::json::Layout;
using core_base::json::Writer;
using core_engine::project::BuiltCavity;
using core_engine::project::Cavity;
using core_engine::project::FaceRange;
using core_engine::project::HollowMode;
using core_engine::project::InfillPattern;
using core_engine::project::InfillSettings;
using core_engine::project::ObjectHollowState;
using core_engine::project::ObjectState;
using core_engine::project::ObjectSupportState;
using core_engine::project::Summary;
using core_geometry::math::Mat3;
using core_geometry::math::Vec3;

// ---- Reading on either road ----

using project_roads::read_on;
using project_roads::Road;
using project_roads::without_whitespace;

// " at line L column C" for the first byte of `needle` in `text` (its `nth` match):
// where the text reader stands when it meets that value.
std::string at(std::string_view text, std::string_view needle, std::size_t nth = 0) {
    // Matches are counted from zero, so nth 1 is the second one. In object("0", ...) with
    // own_supports null, the first "null}" closes the hollow record, and only the second belongs
    // to the tail.
    return project_roads::position(text, needle, nth);
}

// One case of a reading table: the text, and on each road either the message of the
// refusal (the text road's with its position) or a check of the value read.
template <class T>
struct Case {
    // Goes into the trace with the road and the whole text, so a failing row can be told from its
    // neighbours.
    std::string what;
    std::string text;
    std::optional<std::string> text_error;      // none: reads on the text road
    std::optional<std::string> document_error;  // none: reads on the document road
    // Called only where a road is expected to read the text, with the same check for both roads.
    // Left empty, it means that a successful read is all the case asks for.
    std::function<void(const T&)> check = {};
};

// Reads each text once per road and compares the whole message, not a part of it. A fatal
// assertion returns from this function, so after one wrong outcome the rest of the table is not
// run.
template <class T>
void run(const std::vector<Case<T>>& cases) {
    for (const Case<T>& c : cases) {
        for (const Road road : project_roads::ROADS) {
            SCOPED_TRACE(c.what + " on the " + std::string(project_roads::name(road)) + " road: " + c.text);
            const auto& expected = road == Road::Text ? c.text_error : c.document_error;
            auto r = read_on<T>(road, c.text);
            // A message set for this road means that the read must fail. The two roads are judged
            // apart, so one case can expect a refusal on one road and a value on the other, as the
            // repeated keys do.
            if (expected) {
                // Fatal because the next line takes the error out of the result, which exists only
                // if the read failed.
                ASSERT_FALSE(r.has_value());
                EXPECT_EQ(r.error().message(), *expected);
            } else {
                ASSERT_TRUE(r.has_value()) << r.error().message();
                if (c.check) c.check(*r);
            }
        }
    }
}

// The same refusal on both roads: `message` with the position of `needle` on the
// text road, without it on the document road.
template <class T>
Case<T> refused(std::string what, std::string text, const std::string& message, std::string_view needle,
                std::size_t nth = 0) {
    // The position is appended to the text road's message only. The search needs the finished
    // text, so a case whose needle also occurs earlier has to pass a longer needle or an nth.
    const std::string position = at(text, needle, nth);
    return Case<T>{std::move(what), text, message + position, message};
}

template <class T>
Case<T> reads(std::string what, std::string text, std::function<void(const T&)> check = {}) {
    // Two empty errors mean that both roads must accept the text.
    return Case<T>{std::move(what), std::move(text), std::nullopt, std::nullopt, std::move(check)};
}

// ---- Texts written by hand ----

// 1e39 as the reader quotes a number it cannot take as a finite f32: positionally.
const std::string kE39 = "1" + std::string(39, '0') + ".0";
// Built from kE39, which therefore has to be defined first: these strings are initialized in the
// order they stand in. The same holds for the record constants below that are joined from smaller
// ones.
const std::string kPastF32 = "invalid type: floating point `" + kE39 + "`, expected f32";

// Holds the first "[0,0,0]" of an object text. The placement case finds that one and swaps its
// seven characters for "[0,1e39,0]"; the rotation "[0,0,0,1]" does not match the search.
const std::string kTransform = R"({"translation":[0,0,0],"rotation":[0,0,0,1],"scale":[1,1,1]})";
const std::string kOrientation = R"({"flipped_faces":0,"inverted_shells":0,"orientable":true})";
// All the numbers here are whole and the last is euler_characteristic 2, so "2}" occurs in every
// object text. Needles for values added after it must allow for that.
const std::string kDiagnostics =
    R"({"vertices":8,"faces":12,"degenerate_faces":0,"duplicate_faces":0,"unreferenced_vertices":0,)"
    R"("boundary_edges":0,"non_manifold_edges":0,"unbalanced_edges":0,"shells":1,"euler_characteristic":2})";
// The counts 3 and 1, and the diagnostics inside, are the ones bare() sets in code, so the reading
// and writing tests describe the same model.
const std::string kSummary =
    R"({"vertices_merged":3,"faces_removed":1,"orientation":)" + kOrientation + R"(,"diagnostics":)" + kDiagnostics +
    "}";
const std::string kRegion = R"({"words":[],"marked":0})";
const std::string kSupports =
    R"({"points":[],"painted":)" + kRegion + R"(,"blocked":)" + kRegion +
    R"(,"frozen":[],"grown":[],"raft_lift_mm":0})";
// The null at its end is the first "null}" of an object text with a numeric plate. Adding another
// before it would shift the nth given for own_supports null.
const std::string kHollow = R"({"blockers":[],"drains":[],"channels":[],"built":null})";
// The null here is followed by a brace and not by a comma, which lets the voxel_mm case search for
// "null," and land on its own value.
const std::string kCavity = R"({"thickness_mm":2,"mode":"internal","precision":0.5,"infill":null})";
const std::string kBuilt = R"({"wall":)" + kCavity +
                           R"(,"cavity_faces":{"start":3,"end":10},"cavity_mm3":100,"voxel_mm":0.25,"coarsened":false,)"
                           R"("scale":[1,1,1]})";

// An object record: `head` (keys before the seven, may be empty), the seven required
// keys with `plate` as given, then `tail` (keys after them, with a leading comma).
std::string object(const std::string& plate = "0", const std::string& tail = "") {
    // The plate text is pasted in unquoted, so a caller can pass a number, a quoted string or
    // null. It stands before the other numbers of the record, so a needle such as "-1" or "1.0"
    // finds the plate with its first match.
    return R"({"name":"cube","plate":)" + plate + R"(,"transform":)" + kTransform + R"(,"visible":true,"summary":)" +
           kSummary + R"(,"supports":)" + kSupports + R"(,"hollow":)" + kHollow + tail + "}";
}

// The seven values of an object record in order, for its array form.
std::string seven() {
    // Comes without brackets, so callers can close it after seven values or go on with the
    // optional ones. The order must be that of the record's keys, as the array form has only
    // position to tell values apart.
    return R"("cube",0,)" + kTransform + ",true," + kSummary + "," + kSupports + "," + kHollow;
}

// ---- Writing ----

std::string written(const ObjectState& o, Layout layout = Layout::Compact) {
    // A refused write is reported without ending the helper, and the caller still gets a text
    // back. Its own comparison then most likely fails as well, with the refusal's message printed
    // first.
    return project_roads::written(layout, [&o](Writer& w) {
        auto ok = core_engine::project::write(w, o);
        EXPECT_TRUE(ok.has_value()) << (ok ? "" : ok.error().message());
    });
}

// The keys of the top-level object of a compact text, in order.
std::vector<std::string> top_keys(std::string_view text) {
    // A text that does not parse yields an empty list, which fails the comparison in the caller
    // instead of reading a missing document. The expected lists are not alphabetical, so they test
    // the order of writing and not just which keys are present.
    auto doc = core_base::json::parse(text);
    std::vector<std::string> keys;
    if (!doc) return keys;
    for (const auto& e : doc->table) keys.push_back(e.key);
    return keys;
}

// ==== Reading tables ====

TEST(ObjectStateReading, KeysPlatesArrayFormsAndOwnSettings) {
    // Covers the seven required keys, the optional own settings and the array form. Seven elements
    // read, with the own settings left unset; six are refused, and that message names all 11
    // elements although seven are enough. The key "shell" is skipped along with the 1e39 inside
    // it, which would be refused as an f32 in a known field.
    const std::string seven_values = seven();
    // Seven required values, the four own settings and one more. The text road stops at the
    // twelfth element, the 5, while the document road reports the full length of 12.
    const std::string twelve = "[" + seven_values + ",null,null,[],null,5]";
    std::vector<Case<ObjectState>> cases{
        reads<ObjectState>("the seven required keys", object(),
                           [](const ObjectState& o) {
                               EXPECT_EQ(o.name, "cube");
                               EXPECT_EQ(o.plate, 0U);
                               EXPECT_TRUE(o.visible);
                               EXPECT_EQ(o.summary.vertices_merged, 3U);
                               EXPECT_EQ(o.summary.diagnostics.euler_characteristic, 2);
                               // The keys of the own settings are absent from this text: the three
                               // optional ones stay unset and the list stays empty. Null is also
                               // accepted for the three, but own_supports refuses it, as a list
                               // has to be a sequence.
                               EXPECT_FALSE(o.own_hollow || o.own_drain || o.own_raft);
                               EXPECT_TRUE(o.own_supports.empty());
                               EXPECT_FALSE(o.hollow.built);
                           }),
        reads<ObjectState>("plate 4294967295", object("4294967295"),
                           [](const ObjectState& o) { EXPECT_EQ(o.plate, 4294967295U); }),
        refused<ObjectState>("plate -1", object("-1"), "invalid value: integer `-1`, expected u32", "-1"),
        refused<ObjectState>("plate 4294967296", object("4294967296"),
                             "invalid value: integer `4294967296`, expected u32", "4294967296"),
        refused<ObjectState>("plate 1.0", object("1.0"), "invalid type: floating point `1.0`, expected u32", "1.0"),
        refused<ObjectState>("plate \"1\"", object("\"1\""), "invalid type: string \"1\", expected u32", "\"1\""),
        refused<ObjectState>("plate null", object("null"), "invalid type: null, expected u32", "null"),
        refused<ObjectState>("own_supports null", object("0", R"(,"own_supports":null)"),
                             "invalid type: null, expected a sequence", "null}", 1),
        reads<ObjectState>("own settings given as null",
                           object("0", R"(,"own_hollow":null,"own_drain":null,"own_raft":null)"),
                           [](const ObjectState& o) { EXPECT_FALSE(o.own_hollow || o.own_drain || o.own_raft); }),
        reads<ObjectState>("an unknown key", object("0", R"(,"shell":{"x":[1e39]})"),
                           [](const ObjectState& o) { EXPECT_EQ(o.name, "cube"); }),
        reads<ObjectState>("the array form of seven", "[" + seven_values + "]",
                           [](const ObjectState& o) {
                               EXPECT_EQ(o.name, "cube");
                               EXPECT_FALSE(o.own_hollow || o.own_drain || o.own_raft);
                               EXPECT_TRUE(o.own_supports.empty());
                           }),
        refused<ObjectState>("the array form of six",
                             "[\"cube\",0," + kTransform + ",true," + kSummary + "," + kSupports + "]",
                             "invalid length 6, expected struct ObjectState with 11 elements", "["),
        {"the array form of twelve", twelve, "trailing characters" + at(twelve, "5]"),
         "invalid length 12, expected fewer elements in array"},
        refused<ObjectState>("a boolean", "true", "invalid type: boolean `true`, expected struct ObjectState", "true"),
        refused<ObjectState>("without hollow", R"({"name":"a","plate":0,"transform":)" + kTransform +
                                                   R"(,"visible":true,"summary":)" + kSummary + R"(,"supports":)" +
                                                   kSupports + "}",
                             "missing field `hollow`", "{"),
        refused<ObjectState>("without name and hollow", R"({"plate":0,"transform":)" + kTransform +
                                                            R"(,"visible":true,"summary":)" + kSummary +
                                                            R"(,"supports":)" + kSupports + "}",
                             "missing field `name`", "{"),
        refused<ObjectState>("a number past the f32 range in the placement",
                             object("0").replace(object("0").find("[0,0,0]"), 7, "[0,1e39,0]"),
                             kPastF32,
                             "1e39"),
        refused<ObjectState>("own_raft past the f32 range",
                             object("0", R"(,"own_raft":{"enabled":true,"thickness_mm":1,"slope_deg":-1e39})"),
                             "invalid type: floating point `-" + kE39 + "`, expected f32", "-1e39"),
        reads<ObjectState>("own_raft in its array form",
                           object("0", R"(,"own_raft":[true,"grid","rectangle",3,1,45])"),
                           [](const ObjectState& o) {
                               // Fatal, since the next line reads through the optional.
                               ASSERT_TRUE(o.own_raft);
                               // The slope is the last of the six elements, so 45 arriving here
                               // shows that the ones before it were taken in their places.
                               EXPECT_EQ(o.own_raft->slope_deg, 45.0F);
                           }),
    };
    // A repeated key: refused where it stands in the text, the last value in a document.
    const std::string twice = object("1", R"(,"plate":2)");
    // The first "2}" is the end of the summary's euler_characteristic, so nth 1 picks the second
    // plate value. The document road accepts the same text and keeps 2, not 1.
    cases.push_back({"plate twice", twice, "duplicate field `plate`" + at(twice, "2}", 1), std::nullopt,
                     [](const ObjectState& o) { EXPECT_EQ(o.plate, 2U); }});
    // Two faulty values: the first in the text, the first by sorted key in a document.
    const std::string two_faults = R"({"visible":1,"name":5,"plate":0})";
    // Most required keys are missing here too, yet the message is about a value: a faulty value is
    // reported before missing fields are looked for. The text road meets visible first, while in
    // sorted order name comes before it.
    cases.push_back({"two faulty values", two_faults,
                     "invalid type: integer `1`, expected a boolean" + at(two_faults, "1,"),
                     "invalid type: integer `5`, expected a string"});
    run(cases);
}

// The first element is in object form and the second in array form, so one list may mix them.
// Their plates differ, 1 and 0, which shows that the order of the list is kept.
TEST(ObjectStateReading, AListOfObjectsReadsNestedOnBothRoads) {
    const std::string list = "[" + object("1") + ",[" + seven() + "]]";
    for (const Road road : project_roads::ROADS) {
        auto r = read_on<std::vector<ObjectState>>(road, list);
        ASSERT_TRUE(r.has_value()) << r.error().message();
        ASSERT_EQ(r->size(), 2U);
        EXPECT_EQ((*r)[0].plate, 1U);
        EXPECT_EQ((*r)[1].plate, 0U);
        // An empty list is a valid value and not a missing one.
        auto empty = read_on<std::vector<ObjectState>>(road, "[]");
        ASSERT_TRUE(empty.has_value());
        EXPECT_TRUE(empty->empty());
    }
}

// Counts take the full unsigned 64-bit range, up to 18446744073709551615. A negative integer is
// refused as an invalid value, as it has the right type but is out of range, whereas 1.5 is
// refused as an invalid type.
TEST(SummaryReading, CountsOfTheMachineWordAndTheArrayForm) {
    // Pastes the count in as raw text, so a case can give a negative number or a fraction that the
    // field's own type could not hold.
    auto summary = [](const std::string& merged) {
        return R"({"vertices_merged":)" + merged + R"(,"faces_removed":0,"orientation":)" + kOrientation +
               R"(,"diagnostics":)" + kDiagnostics + "}";
    };
    // The last 0 is one element too many. It is the only "0]" in the text, so the search cannot
    // stop at a zero inside the nested records.
    const std::string five = "[1,2," + kOrientation + "," + kDiagnostics + ",0]";
    run(std::vector<Case<Summary>>{
        reads<Summary>("the largest count", summary("18446744073709551615"),
                       [](const Summary& s) { EXPECT_EQ(s.vertices_merged, 18446744073709551615ULL); }),
        refused<Summary>("a negative count", summary("-1"), "invalid value: integer `-1`, expected usize", "-1"),
        refused<Summary>("a fraction", summary("1.5"), "invalid type: floating point `1.5`, expected usize", "1.5"),
        refused<Summary>("a string", R"("x")", "invalid type: string \"x\", expected struct Summary", "\"x\""),
        reads<Summary>("the array form", "[1,2," + kOrientation + "," + kDiagnostics + "]",
                       [](const Summary& s) {
                           EXPECT_EQ(s.vertices_merged, 1U);
                           EXPECT_EQ(s.faces_removed, 2U);
                           EXPECT_EQ(s.diagnostics.faces, 12U);
                       }),
        refused<Summary>("the array form of three", "[1,2," + kOrientation + "]",
                         "invalid length 3, expected struct Summary with 4 elements", "["),
        {"the array form of five", five, "trailing characters" + at(five, "0]"),
         "invalid length 5, expected fewer elements in array"},
        refused<Summary>("without diagnostics",
                         R"({"vertices_merged":1,"faces_removed":2,"orientation":)" + kOrientation + "}",
                         "missing field `diagnostics`", "{"),
    });
}

// Of the six fields only raft_lift_mm may be left out. It then reads as 0, and since it is last,
// the array form may end after five elements. An explicit null is still refused, because the field
// is a plain number and not an optional one.
TEST(ObjectSupportStateReading, ListsRegionsAndTheRaftLift) {
    // Starts with a comma because each user puts a points key in front of it. Leaves raft_lift_mm
    // out on purpose.
    const std::string lists = R"(,"painted":)" + kRegion + R"(,"blocked":)" + kRegion + R"(,"frozen":[],"grown":[])";
    // The second node hangs on node 0 and names support point 4. The landing gives only base and
    // on_model, so this case also shows that the rest of a landing may be absent.
    const std::string tree =
        R"({"nodes":[{"position":[0,0,5],"radius_mm":0.5,"parent":null,"point":null},)"
        R"({"position":[0,0,9],"radius_mm":0.25,"parent":0,"point":4}],"root":0,)"
        R"("landing":{"base":[0,0,0],"on_model":false},"group":1})";
    // The first list is empty and the second has one point of group 2, so the document road's
    // choice of the last value can be seen. The needle starts at the second list, where the text
    // road refuses the repeated key.
    const std::string twice = R"({"points":[],"points":[{"contact":[1,2,3],"group":2}])" + lists + "}";
    run(std::vector<Case<ObjectSupportState>>{
        reads<ObjectSupportState>("without raft_lift_mm", R"({"points":[])" + lists + "}",
                                  [](const ObjectSupportState& s) { EXPECT_EQ(s.raft_lift_mm, 0.0F); }),
        reads<ObjectSupportState>("the array form of five", "[[]," + kRegion + "," + kRegion + ",[],[]]",
                                  [](const ObjectSupportState& s) { EXPECT_EQ(s.raft_lift_mm, 0.0F); }),
        refused<ObjectSupportState>("the array form of four", "[[]," + kRegion + "," + kRegion + ",[]]",
                                    "invalid length 4, expected struct ObjectSupportState with 6 elements", "["),
        reads<ObjectSupportState>("a tree whose root has no parent and no point",
                                  R"({"points":[],"painted":)" + kRegion + R"(,"blocked":)" + kRegion +
                                      R"(,"frozen":[)" + tree + R"(],"grown":[],"raft_lift_mm":1.5})",
                                  [](const ObjectSupportState& s) {
                                      // The sizes are checked fatally first, as the lines below
                                      // index into both lists.
                                      ASSERT_EQ(s.frozen.size(), 1U);
                                      ASSERT_EQ(s.frozen[0].nodes.size(), 2U);
                                      // Null means no parent, which must stay distinct from parent
                                      // 0, the link that the second node has to the first.
                                      EXPECT_FALSE(s.frozen[0].nodes[0].parent);
                                      EXPECT_FALSE(s.frozen[0].nodes[0].point);
                                      // The points list of this text is empty, so index 4 refers
                                      // to nothing. Reading keeps such an index as it stands and
                                      // does not check it against the list.
                                      EXPECT_EQ(s.frozen[0].nodes[1].point, 4U);
                                      EXPECT_EQ(s.raft_lift_mm, 1.5F);
                                  }),
        {"points twice", twice, "duplicate field `points`" + at(twice, "[{\"contact\""), std::nullopt,
         [](const ObjectSupportState& s) {
             // One entry shows that the later list replaced the earlier one; a point of group 2
             // shows which list it came from.
             ASSERT_EQ(s.points.size(), 1U);
             EXPECT_EQ(s.points[0].group, 2U);
         }},
        refused<ObjectSupportState>("without painted and grown",
                                    R"({"points":[],"blocked":)" + kRegion + R"(,"frozen":[]})",
                                    "missing field `painted`", "{"),
        refused<ObjectSupportState>("points null", R"({"points":null})", "invalid type: null, expected a sequence",
                                    "null"),
        refused<ObjectSupportState>("raft_lift_mm null", R"({"raft_lift_mm":null})", "invalid type: null, expected f32",
                                    "null"),
        refused<ObjectSupportState>("raft_lift_mm past the f32 range", R"({"raft_lift_mm":1e39})",
                                    kPastF32,
                                    "1e39"),
        refused<ObjectSupportState>("a string", "\"x\"",
                                    "invalid type: string \"x\", expected struct ObjectSupportState", "\"x\""),
    });
}

// An absent key and null both mean that nothing is built, while {} is read as a cavity and fails
// at its first required field, wall. In the array form the fourth place has to be there: three
// elements are refused, although the object form may leave the key out.
TEST(ObjectHollowStateReading, TheBuiltCavityIsOptionalButNeverEmpty) {
    // The three required lists without braces, so that each case can add its own built value or
    // none.
    const std::string lists = R"("blockers":[],"drains":[],"channels":[])";
    run(std::vector<Case<ObjectHollowState>>{
        reads<ObjectHollowState>("without built", "{" + lists + "}",
                                 [](const ObjectHollowState& h) { EXPECT_FALSE(h.built); }),
        reads<ObjectHollowState>("built null", "{" + lists + R"(,"built":null})",
                                 [](const ObjectHollowState& h) { EXPECT_FALSE(h.built); }),
        reads<ObjectHollowState>("a built cavity", "{" + lists + R"(,"built":)" + kBuilt + "}",
                                 [](const ObjectHollowState& h) {
                                     // Fatal, as the checks below read through the optional.
                                     ASSERT_TRUE(h.built);
                                     EXPECT_EQ(h.built->cavity_faces, (FaceRange{3, 10}));
                                     EXPECT_EQ(h.built->voxel_mm, 0.25F);
                                 }),
        reads<ObjectHollowState>("the array form of four", "[[],[],[],null]",
                                 [](const ObjectHollowState& h) { EXPECT_FALSE(h.built); }),
        refused<ObjectHollowState>("the array form of three", "[[],[],[]]",
                                   "invalid length 3, expected struct ObjectHollowState with 4 elements", "["),
        refused<ObjectHollowState>("built as an empty object", "{" + lists + R"(,"built":{}})", "missing field `wall`",
                                   "{}"),
        refused<ObjectHollowState>("built false", "{" + lists + R"(,"built":false})",
                                   "invalid type: boolean `false`, expected struct BuiltCavity", "false"),
        refused<ObjectHollowState>("a channel point past the f32 range",
                                   R"({"blockers":[],"drains":[],)"
                                   R"("channels":[{"points":[[0,0,-1e39]],"diameter_mm":1}]})",
                                   "invalid type: floating point `-" + kE39 + "`, expected f32",
                                   "-1e39"),
    });
}

// The face range takes two forms, an object with start and end or an array of two. Unlike the
// object record, it refuses a key it does not know. The stretched matrix may be absent or null,
// and as the last field it may also be missing from the array form, which then has six elements.
TEST(BuiltCavityReading, FaceRangeScaleAndStretched) {
    // Pastes the faces and the scale in as raw text, with an optional tail behind the scale. The
    // voxel_mm case relies on the only "0.25" in here: it finds it and replaces those four
    // characters with null.
    auto built = [](const std::string& faces, const std::string& scale, const std::string& tail = "") {
        return R"({"wall":)" + kCavity + R"(,"cavity_faces":)" + faces +
               R"(,"cavity_mm3":100,"voxel_mm":0.25,"coarsened":true,"scale":)" + scale + tail + "}";
    };
    const std::string faces = R"({"start":3,"end":10})";
    // The third number is 11 so that it can be searched for; the numbers before it are 3 and 10.
    // The text road stops at it, while the document road reports length 3.
    const std::string long_range = built("[3,10,11]", "[1,1,1]");
    // A scale has three elements. The 4 is the surplus one, and the text road's position points at
    // it.
    const std::string long_scale = built(faces, "[1,2,3,4]");
    run(std::vector<Case<BuiltCavity>>{
        reads<BuiltCavity>("cavity_faces as [3, 10]", built("[3,10]", "[2,1,0.5]"),
                           [](const BuiltCavity& b) {
                               EXPECT_EQ(b.cavity_faces, (FaceRange{3, 10}));
                               EXPECT_EQ(b.scale, (std::array<float, 3>{2.0F, 1.0F, 0.5F}));
                               EXPECT_FALSE(b.stretched);
                               // Given as true because the field is false when nothing sets it, as
                               // the expected output in the writing test shows. A flag that was
                               // not read would fail here.
                               EXPECT_TRUE(b.coarsened);
                           }),
        refused<BuiltCavity>("cavity_faces with an extra key", built(R"({"start":3,"end":10,"step":1})", "[1,1,1]"),
                             "unknown field `step`, expected `start` or `end`", "1}"),
        refused<BuiltCavity>("cavity_faces without end", built(R"({"start":3})", "[1,1,1]"), "missing field `end`",
                             "{\"start\":3}"),
        refused<BuiltCavity>("cavity_faces of one number", built("[3]", "[1,1,1]"),
                             "invalid length 1, expected struct Range", "[3]"),
        {"cavity_faces of three numbers", long_range, "trailing characters" + at(long_range, "11"),
         "invalid length 3, expected fewer elements in array"},
        refused<BuiltCavity>("a negative face", built(R"({"start":-1,"end":10})", "[1,1,1]"),
                             "invalid value: integer `-1`, expected usize", "-1"),
        refused<BuiltCavity>("cavity_faces as a string", built(R"("3..10")", "[1,1,1]"),
                             "invalid type: string \"3..10\", expected struct Range", "\"3..10\""),
        refused<BuiltCavity>("a scale past the f32 range", built(faces, "[1,1e39,1]"),
                             kPastF32,
                             "1e39"),
        refused<BuiltCavity>("a scale of two", built(faces, "[1,2]"),
                             "invalid length 2, expected an array of length 3", "[1,2]"),
        {"a scale of four", long_scale, "trailing characters" + at(long_scale, "4]"),
         "invalid length 4, expected fewer elements in array"},
        refused<BuiltCavity>("a scale as a number", built(faces, "1"),
                             "invalid type: integer `1`, expected an array of length 3",
                             "1}"),
        refused<BuiltCavity>("stretched of eight", built(faces, "[1,1,1]", R"(,"stretched":[1,0,0,0,1,0,0,0])"),
                             "invalid length 8, expected an array of length 9", "[1,0,0,0,1,0,0,0]"),
        reads<BuiltCavity>("stretched null", built(faces, "[1,1,1]", R"(,"stretched":null)"),
                           [](const BuiltCavity& b) { EXPECT_FALSE(b.stretched); }),
        reads<BuiltCavity>("stretched", built(faces, "[1,1,1]", R"(,"stretched":[1,0,0,0.5,1,0,0,0,1])"),
                           [](const BuiltCavity& b) {
                               ASSERT_TRUE(b.stretched);
                               // Element 3 of the column-by-column matrix is row 0 of column 1. An
                               // entry off the diagonal is used so that it could not come from the
                               // scale.
                               EXPECT_EQ((*b.stretched)[3], 0.5F);
                           }),
        reads<BuiltCavity>("the array form of six", "[" + kCavity + ",[0,4],1,0.5,false,[1,1,1]]",
                           [](const BuiltCavity& b) { EXPECT_FALSE(b.stretched); }),
        refused<BuiltCavity>("the array form of five", "[" + kCavity + ",[0,4],1,0.5,false]",
                             "invalid length 5, expected struct BuiltCavity with 7 elements", "["),
        refused<BuiltCavity>("voxel_mm null",
                             built(faces, "[1,1,1]").replace(built(faces, "[1,1,1]").find("0.25"), 4, "null"),
                             "invalid type: null, expected f32", "null,"),
    });
}

// The infill key may be missing from the object form, but the array form needs its fourth element,
// be it null. The mode is matched by exact case, and a one-key object with null is accepted in
// place of the plain string.
TEST(CavityReading, ModeAndInfill) {
    run(std::vector<Case<Cavity>>{
        reads<Cavity>("without infill", R"({"thickness_mm":2,"mode":"internal","precision":0.5})",
                      [](const Cavity& c) { EXPECT_FALSE(c.infill); }),
        reads<Cavity>("an infill", R"({"thickness_mm":2,"mode":"external","precision":0.5,)"
                                   R"("infill":{"pattern":"grid","size_mm":4,"density":0.2}})",
                      [](const Cavity& c) {
                          EXPECT_EQ(c.mode, HollowMode::External);
                          ASSERT_TRUE(c.infill);
                          // The density 0.2 has no exact f32. The comparison holds because the
                          // value read is the same nearest float as the literal 0.2F.
                          EXPECT_EQ(*c.infill, (InfillSettings{InfillPattern::Grid, 4.0F, 0.2F}));
                      }),
        reads<Cavity>("the mode as a one-key object", R"({"thickness_mm":2,"mode":{"external":null},"precision":0.5})",
                      [](const Cavity& c) { EXPECT_EQ(c.mode, HollowMode::External); }),
        refused<Cavity>("the mode Internal", R"({"thickness_mm":2,"mode":"Internal","precision":0.5})",
                        "unknown variant `Internal`, expected `internal` or `external`", "\"Internal\""),
        reads<Cavity>("the array form of four", R"([2,"internal",0.5,null])",
                      [](const Cavity& c) { EXPECT_EQ(c.precision, 0.5F); }),
        refused<Cavity>("the array form of three", R"([2,"internal",0.5])",
                        "invalid length 3, expected struct Cavity with 4 elements", "["),
        refused<Cavity>("thickness as a string", R"({"thickness_mm":"2"})", "invalid type: string \"2\", expected f32",
                        "\"2\""),
        refused<Cavity>("a number", "7", "invalid type: integer `7`, expected struct Cavity", "7"),
    });
}

// ==== Writing ====

ObjectState bare() {
    // Sets just the name and the summary counts. The rest keeps its defaults, which the expected
    // text of the next test spells out: plate 0, visible, an identity placement and nothing built.
    // A changed default therefore shows up there.
    ObjectState o;
    o.name = "cube";
    o.summary.vertices_merged = 3;
    o.summary.faces_removed = 1;
    o.summary.diagnostics.vertices = 8;
    o.summary.diagnostics.faces = 12;
    o.summary.diagnostics.shells = 1;
    o.summary.diagnostics.euler_characteristic = 2;
    return o;
}

// Unset own settings leave no trace in the text, not even a null, whereas an absent built cavity
// inside hollow is written as null.
TEST(ObjectStateWriting, AModelWithoutOwnSettingsHasExactlySevenKeys) {
    // Compared character by character, so it also fixes how numbers are written: a float keeps a
    // fraction even when whole, as in 0.0, while counts have none.
    const std::string expected =
        R"({"name":"cube","plate":0,"transform":{"translation":[0.0,0.0,0.0],"rotation":[0.0,0.0,0.0,1.0],)"
        R"("scale":[1.0,1.0,1.0]},"visible":true,"summary":{"vertices_merged":3,"faces_removed":1,)"
        R"("orientation":{"flipped_faces":0,"inverted_shells":0,"orientable":true},)"
        R"("diagnostics":{"vertices":8,"faces":12,"degenerate_faces":0,"duplicate_faces":0,)"
        R"("unreferenced_vertices":0,"boundary_edges":0,"non_manifold_edges":0,"unbalanced_edges":0,)"
        R"("shells":1,"euler_characteristic":2}},)"
        R"("supports":{"points":[],"painted":{"words":[],"marked":0},"blocked":{"words":[],"marked":0},)"
        R"("frozen":[],"grown":[],"raft_lift_mm":0.0},)"
        R"("hollow":{"blockers":[],"drains":[],"channels":[],"built":null}})";
    EXPECT_EQ(written(bare()), expected);
    EXPECT_EQ(top_keys(expected),
              (std::vector<std::string>{"name", "plate", "transform", "visible", "summary", "supports", "hollow"}));
    const std::string pretty = written(bare(), Layout::Pretty);
    // Both layouts must differ in whitespace alone. The start of the pretty text is compared
    // separately, since the indentation is lost in this comparison.
    EXPECT_EQ(without_whitespace(pretty), expected);
    EXPECT_TRUE(
        pretty.starts_with("{\n  \"name\": \"cube\",\n  \"plate\": 0,\n  \"transform\": {\n    \"translation\": [\n"))
        << pretty;
}

// Checks two ways of writing an absent value: own settings and stretched drop their key, while
// infill, parent and point are written as null.
TEST(ObjectStateWriting, OwnSettingsAreWrittenOnlyWhenPresentAndNoneAsNullWhereTheRecordsSaySo) {
    ObjectState o = bare();
    // Sets only two of the four own settings, so the first key list shows that each appears by
    // itself and does not bring the others along.
    o.own_drain = core_engine::project::DrainState{.diameter_mm = 3.0F, .depth_mm = 4.0F, .taper = 1.0F};
    o.own_raft = printer_profiles::support::Raft{};
    EXPECT_EQ(top_keys(written(o)), (std::vector<std::string>{"name", "plate", "transform", "visible", "summary",
                                                             "supports", "hollow", "own_drain", "own_raft"}));
    // These two are filled in after the drain and the raft, yet own_hollow is expected before
    // own_drain. The order of the keys is that of the record, not that in which a caller sets the
    // fields.
    o.own_hollow = core_engine::project::HollowState{};
    o.own_supports.push_back(core_engine::project::OwnSupportState{});
    EXPECT_EQ(top_keys(written(o)),
              (std::vector<std::string>{"name", "plate", "transform", "visible", "summary", "supports", "hollow",
                                        "own_hollow", "own_drain", "own_supports", "own_raft"}));

    // A built cavity without infill and stretch, and a root node without point.
    ObjectState b = bare();
    BuiltCavity cavity;
    cavity.wall = Cavity{.thickness_mm = 2.0F, .mode = HollowMode::Internal, .precision = 0.5F, .infill = std::nullopt};
    cavity.cavity_faces = {3, 10};
    cavity.cavity_mm3 = 100.0F;
    cavity.voxel_mm = 0.25F;
    // Set by hand without set_shape, so stretched stays unset and the scale must be the last key
    // of the built cavity.
    cavity.scale = {2.0F, 1.0F, 0.5F};
    b.hollow.built = cavity;
    core_supports::tree::SupportTree tree;
    tree.nodes.push_back(core_supports::tree::TreeNode{Vec3{0, 0, 5}, 0.5F, std::nullopt, std::nullopt});
    b.supports.grown.push_back(tree);
    const std::string text = written(b);
    // The two braces at the end close the cavity and the hollow record directly after the scale. A
    // stretched key, even one with null, would break the match.
    EXPECT_NE(text.find(R"("built":{"wall":{"thickness_mm":2.0,"mode":"internal","precision":0.5,"infill":null},)"
                        R"("cavity_faces":{"start":3,"end":10},"cavity_mm3":100.0,"voxel_mm":0.25,"coarsened":false,)"
                        R"("scale":[2.0,1.0,0.5]}})"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("nodes":[{"position":[0.0,0.0,5.0],"radius_mm":0.5,"parent":null,"point":null}])"),
              std::string::npos)
        << text;
    // No own setting is set on this record, so the prefix must not occur anywhere in its text.
    EXPECT_EQ(text.find("own_"), std::string::npos);
}

// set_shape stores the diagonal as the scale and keeps the whole matrix only when the diagonal
// alone does not give it back. The outcomes in the table are those of plain float comparison: -0
// equals 0 and infinity equals itself, so neither needs the matrix, while a NaN equals nothing and
// forces it.
TEST(ShapeRule, StretchedOnlyWhenTheDiagonalDoesNotCarryTheMatrix) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct ShapeCase {
        const char* what;
        Mat3 shape;
        bool stretched;
    };
    const Mat3 diagonal = Mat3::diagonal(Vec3{2.0F, 1.0F, 0.5F});
    Mat3 sheared = diagonal;
    // Row 0 of column 2, which is element 6 in the stored order and appears as the seventh number
    // of the written matrix below.
    sheared(0, 2) = 0.001F;
    Mat3 negative_zero = diagonal;
    // Equal to zero, so the matrix counts as diagonal and the sign of this entry is not kept.
    negative_zero(1, 0) = -0.0F;
    Mat3 nan_diagonal = diagonal;
    nan_diagonal(1, 1) = nan;
    Mat3 nan_off = diagonal;
    nan_off(2, 1) = nan;
    Mat3 infinite = diagonal;
    infinite(2, 2) = std::numeric_limits<float>::infinity();
    const std::vector<ShapeCase> cases{
        {"diag(2, 1, 0.5)", diagonal, false},          {"one off-diagonal 0.001", sheared, true},
        {"an off-diagonal -0", negative_zero, false},  {"a NaN on the diagonal", nan_diagonal, true},
        {"a NaN off the diagonal", nan_off, true},     {"an infinity on the diagonal", infinite, false},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.what);
        BuiltCavity b;
        b.stretched = std::array<float, 9>{};  // replaced, not kept
        core_engine::project::set_shape(b, c.shape);
        // Bits are compared because a NaN on the diagonal would not equal itself, and because a
        // lost sign of zero would go unnoticed.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(b.scale[0]), std::bit_cast<std::uint32_t>(c.shape(0, 0)));
        EXPECT_EQ(std::bit_cast<std::uint32_t>(b.scale[1]), std::bit_cast<std::uint32_t>(c.shape(1, 1)));
        EXPECT_EQ(std::bit_cast<std::uint32_t>(b.scale[2]), std::bit_cast<std::uint32_t>(c.shape(2, 2)));
        // Fatal, since the loop below reads through the optional.
        ASSERT_EQ(b.stretched.has_value(), c.stretched);
        if (c.stretched) {
            // Column by column: element 6 is row 0 of column 2.
            const auto& m = *b.stretched;
            for (int k = 0; k < 9; ++k) {
                // k % 3 is the row and k / 3 the column: k = 6 gives row 0 and column 2, where the
                // sheared case has its 0.001.
                EXPECT_EQ(std::bit_cast<std::uint32_t>(m[static_cast<std::size_t>(k)]),
                          std::bit_cast<std::uint32_t>(c.shape(k % 3, k / 3)))
                    << k;
            }
        }
    }
    // Written: diag(2, 1, 0.5) as the scale alone; the sheared one with the whole matrix.
    BuiltCavity b;
    core_engine::project::set_shape(b, diagonal);
    ObjectState o = bare();
    o.hollow.built = b;
    EXPECT_NE(written(o).find(R"("scale":[2.0,1.0,0.5]})"), std::string::npos);
    // Reuses the cavity that was just written as purely diagonal, so stretched has to be set again
    // from the new matrix. The scale is the same in both texts.
    core_engine::project::set_shape(b, sheared);
    o.hollow.built = b;
    EXPECT_NE(written(o).find(R"("scale":[2.0,1.0,0.5],"stretched":[2.0,0.0,0.0,0.0,1.0,0.0,0.001,0.0,0.5]})"),
              std::string::npos);
    // Read back: the matrix itself, or the absolute diagonal without `stretched`.
    EXPECT_EQ(core_engine::project::shape_matrix(b), sheared);
    // Negative entries show that the sign is dropped: -2, 1, -0.5 comes back as diag(2, 1, 0.5).
    b.scale = {-2.0F, 1.0F, -0.5F};
    // Without this the sheared matrix would still be stored, and it is what shape_matrix returned
    // just above while it was present.
    b.stretched.reset();
    EXPECT_EQ(core_engine::project::shape_matrix(b), diagonal);
}

// Puts one NaN or infinity at a time into an otherwise writable record, from its top level down to
// nested lists. The path must name the exact element, with zero-based indices.
TEST(ObjectStateWriting, AFloatThatIsNotFiniteIsRefusedWithItsPathAndNothingIsWritten) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct FloatCase {
        // Works on a fresh bare() record and creates whatever optional or list element it needs
        // before it spoils a number.
        std::function<void(ObjectState&)> spoil;
        std::string path;
    };
    // A finite node, used twice in the frozen tree so that only the second is spoiled and the path
    // has to say nodes[1].
    const core_supports::tree::TreeNode node{Vec3{0, 0, 1}, 0.5F, std::nullopt, std::nullopt};
    // Matrix elements are numbered column by column: stretch(0, 1) is row 0 of column 1 and
    // becomes stretch[3]. A vector's parts are numbered from x, so z is [2].
    const std::vector<FloatCase> cases{
        {[&](ObjectState& o) { o.transform.translation.y = nan; }, "transform.translation[1]"},
        {[&](ObjectState& o) { o.transform.stretch(0, 1) = inf; }, "transform.stretch[3]"},
        {[&](ObjectState& o) {
             o.supports.points.push_back({Vec3{0, 0, -inf}, 0});
         },
         "supports.points[0].contact[2]"},
        {[&](ObjectState& o) {
             core_supports::tree::SupportTree t;
             t.nodes = {node, node};
             t.nodes[1].radius_mm = nan;
             o.supports.frozen.push_back(t);
         },
         "supports.frozen[0].nodes[1].radius_mm"},
        {[&](ObjectState& o) {
             core_supports::tree::SupportTree t;
             t.landing.pad_offset[1] = nan;
             o.supports.grown.push_back(t);
         },
         "supports.grown[0].landing.pad_offset[1]"},
        {[&](ObjectState& o) { o.supports.raft_lift_mm = nan; }, "supports.raft_lift_mm"},
        {[&](ObjectState& o) {
             o.hollow.channels.push_back({{Vec3{}, Vec3{0, 0, nan}}, 1.0F});
         },
         "hollow.channels[0].points[1][2]"},
        {[&](ObjectState& o) {
             BuiltCavity b;
             b.wall.infill = InfillSettings{InfillPattern::Hive, 2.0F, nan};
             o.hollow.built = b;
         },
         "hollow.built.wall.infill.density"},
        {[&](ObjectState& o) {
             BuiltCavity b;
             // Element 4 is the middle of the diagonal. It is set directly in the array, because
             // set_shape would copy the same NaN into the scale as well.
             b.stretched = std::array<float, 9>{1, 0, 0, 0, nan, 0, 0, 0, 1};
             o.hollow.built = b;
         },
         "hollow.built.stretched[4]"},
        {[&](ObjectState& o) {
             o.own_hollow = core_engine::project::HollowState{};
             o.own_hollow->infill.size_mm = inf;
         },
         "own_hollow.infill.size_mm"},
        {[&](ObjectState& o) {
             // Two entries with only the second spoiled, so that the index in the path is seen to
             // count and is not a fixed 0.
             o.own_supports.resize(2);
             o.own_supports[1].profile.tip.contact_diameter_mm = nan;
         },
         "own_supports[1].profile.tip.contact_diameter_mm"},
        {[&](ObjectState& o) {
             o.own_raft = printer_profiles::support::Raft{};
             o.own_raft->slope_deg = nan;
         },
         "own_raft.slope_deg"},
    };
    for (const FloatCase& c : cases) {
        SCOPED_TRACE(c.path);
        ObjectState o = bare();
        c.spoil(o);
        Writer w;
        auto r = core_engine::project::write(w, o);
        ASSERT_FALSE(r.has_value());
        // The path starts at the object itself, as the writer does not know where the caller keeps
        // it.
        EXPECT_EQ(r.error().path(), c.path);
        // A caller that writes a list adds the outer part with within, which joins the two with a
        // dot: objects[2] and own_raft.slope_deg become objects[2].own_raft.slope_deg.
        EXPECT_EQ(r.error().within("objects[2]").message(), "objects[2]." + c.path + " is not a finite number");
        // Holds for faults near the end of the record too, such as own_raft, when a writer that
        // checked as it went would already have put out the name and plate.
        EXPECT_EQ(w.text(), "");
    }
}

// ==== Round trips ====

class Filler {
public:
    // A fixed seed gives the same records on each run of a build, so a failing round can be
    // repeated.
    explicit Filler(std::uint32_t seed) : rng_(seed) {}

    // Finite floats of every kind: the edges first, then any finite bit pattern.
    float f() {
        // Values that random bits would hardly ever hit: both zeros, the smallest and largest
        // magnitudes, and 0.1, which has no exact binary form. A quarter of the draws come from
        // here.
        static constexpr std::array<float, 7> edges{-0.0F,
                                                    0.0F,
                                                    std::numeric_limits<float>::denorm_min(),
                                                    -std::numeric_limits<float>::denorm_min(),
                                                    std::numeric_limits<float>::max(),
                                                    std::numeric_limits<float>::lowest(),
                                                    0.1F};
        if (pick(4) == 0) return edges[pick(edges.size())];
        for (;;) {
            const float v = std::bit_cast<float>(static_cast<std::uint32_t>(rng_()));
            // NaN and infinity are drawn again, because write refuses them. They take up one in
            // 256 of the bit patterns, those with all exponent bits set, so the loop seldom runs
            // twice.
            if (std::isfinite(v)) return v;
        }
    }
    Vec3 v3() { return Vec3{f(), f(), f()}; }
    // Gives 0 to n - 1. n must not be 0, as the remainder would be undefined; pick(2) == 0 serves
    // as a coin toss.
    std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }
    // The cast comes before the shift so that the high word has 64 bits to move into. The results
    // cover the whole range, including counts above the signed maximum.
    std::uint64_t u64() { return (static_cast<std::uint64_t>(rng_()) << 32U) | rng_(); }

    // Makes one to four nodes with links that need not make sense as a support, since only reading
    // and writing are tested.
    core_supports::tree::SupportTree tree() {
        core_supports::tree::SupportTree t;
        const std::size_t n = 1 + pick(4);
        for (std::size_t i = 0; i < n; ++i) {
            core_supports::tree::TreeNode node{v3(), f(), std::nullopt, std::nullopt};
            // Picks among the nodes before this one, so node 2 gets parent 0 or 1. The first node
            // has no choice and stays without a parent.
            if (i > 0) node.parent = static_cast<std::uint32_t>(pick(i));
            if (pick(2) == 0) node.point = static_cast<std::uint32_t>(rng_());
            t.nodes.push_back(node);
        }
        // May go past the nodes: with one node, pick(3) gives 0, 1 or 2, and only 0 exists.
        t.root = static_cast<std::uint32_t>(pick(n + 2));  // not checked here
        t.landing = core_supports::column::Landing{v3(), pick(2) == 0, {f(), f()}, pick(2) == 0};
        t.group = static_cast<std::uint16_t>(rng_());
        return t;
    }

    // Fills the whole record, and tosses a coin for most optional parts so that the rounds see
    // them both present and absent. The name comes from the caller, which picks texts that need
    // escaping.
    ObjectState object(std::string name) {
        ObjectState o;
        o.name = std::move(name);
        o.plate = static_cast<std::uint32_t>(rng_());
        o.transform.translation = v3();
        o.transform.rotation = {f(), f(), f(), f()};
        o.transform.scale = v3();
        if (pick(2) == 0) o.transform.stretch = Mat3::from_cols(v3(), v3(), v3());
        o.visible = pick(2) == 0;
        // Positional, in the order of the summary's fields: the two counts, the orientation, then
        // nine diagnostic counts. The Euler characteristic is signed, and the cast turns the upper
        // half of the random values into negative ones.
        o.summary = Summary{u64(), u64(), {u64(), u64(), pick(2) == 0},
                            {u64(), u64(), u64(), u64(), u64(), u64(), u64(), u64(), u64(),
                             static_cast<std::int64_t>(u64())}};
        // Counting down draws the length once. With pick(4) in the loop condition, a new limit
        // would be drawn on each turn.
        for (std::size_t i = pick(4); i > 0; --i) {
            o.supports.points.push_back({v3(), static_cast<std::uint16_t>(rng_())});
        }
        // Stored as found: `marked` need not count the set bits.
        o.supports.painted = {{u64(), 0, u64()}, 7};
        // No words at all, but in some rounds a marked count of 5: a mismatch that has to come
        // back as it was.
        o.supports.blocked = {{}, pick(2) == 0 ? 0U : 5U};
        for (std::size_t i = pick(3); i > 0; --i) o.supports.frozen.push_back(tree());
        for (std::size_t i = pick(3); i > 0; --i) o.supports.grown.push_back(tree());
        o.supports.raft_lift_mm = f();
        for (std::size_t i = pick(3); i > 0; --i) o.hollow.blockers.push_back({v3(), v3(), f()});
        for (std::size_t i = pick(3); i > 0; --i) o.hollow.drains.push_back({v3(), v3(), f(), f(), f(), f()});
        for (std::size_t i = pick(3); i > 0; --i) {
            core_volume::drain::Channel c;
            // Zero to three points, so a channel may have an empty list.
            for (std::size_t k = pick(4); k > 0; --k) c.points.push_back(v3());
            c.diameter_mm = f();
            o.hollow.channels.push_back(c);
        }
        if (pick(3) != 0) {
            BuiltCavity b;
            b.wall = Cavity{f(), pick(2) == 0 ? HollowMode::Internal : HollowMode::External, f(), std::nullopt};
            if (pick(2) == 0) b.wall.infill = InfillSettings{InfillPattern::Scaffold, f(), f()};
            // Two independent draws, so the end may lie before the start. The round trip still
            // expects the range back as it is.
            b.cavity_faces = {u64(), u64()};
            b.cavity_mm3 = f();
            b.voxel_mm = f();
            b.coarsened = pick(2) == 0;
            // Goes through set_shape so that the scale and the matrix agree. A diagonal leaves
            // stretched unset, and three random columns nearly always set it, so both written
            // forms occur.
            core_engine::project::set_shape(b, pick(2) == 0 ? Mat3::diagonal(v3()) : Mat3::from_cols(v3(), v3(), v3()));
            o.hollow.built = b;
        }
        if (pick(2) == 0) {
            o.own_hollow = core_engine::project::HollowState{f(), HollowMode::External, f(), pick(2) == 0,
                                                             InfillSettings{InfillPattern::Grid, f(), f()}, f()};
        }
        if (pick(2) == 0) o.own_drain = core_engine::project::DrainState{f(), f(), f()};
        for (std::size_t i = pick(3); i > 0; --i) {
            core_engine::project::OwnSupportState own;
            own.group = static_cast<std::uint16_t>(rng_());
            // The quotes inside the name have to be escaped, here in a string nested several
            // records deep.
            own.profile.name = "own \"" + std::to_string(i) + "\"";
            own.profile.z_lift_mm = f();
            o.own_supports.push_back(own);
        }
        if (pick(2) == 0) {
            o.own_raft = printer_profiles::support::Raft{};
            o.own_raft->slope_deg = f();
        }
        return o;
    }

private:
    // The one source of all draws. Adding, dropping or moving a draw changes every value after it,
    // and so the records of all later rounds.
    std::mt19937 rng_;
};

// Writes each record in both layouts and reads both texts on both roads, four readings a round.
// Each result must equal the record and also write to the same compact text.
TEST(ObjectStateRoundTrip, RandomRecordsComeBackEqualInBothFormsOnBothRoads) {
    // Names that strain the string code: empty, quoted, with control characters, beyond ASCII, and
    // 601 bytes long with 300 backslashes to escape. The control name gives its length of 27
    // because the NUL inside would otherwise end it early.
    const std::vector<std::string> names{
        "",
        "a \"quoted\" name with a back\\slash",
        std::string("control \x01\x1f\t\n\r and NUL \0 too", 27),
        "Würfel — 立方体 🧊",
        std::string(300, 'x') + "\"" + std::string(300, '\\'),
    };
    Filler fill(20261217);
    for (int round = 0; round < 40; ++round) {
        // 40 rounds over five names use each name eight times, with different random values around
        // it.
        const ObjectState o = fill.object(names[static_cast<std::size_t>(round) % names.size()]);
        const std::string compact = written(o, Layout::Compact);
        const std::string pretty = written(o, Layout::Pretty);
        // Some names contain spaces, so without_whitespace has to leave strings alone for this to
        // hold. Fatal, as the readings below compare against the compact text.
        ASSERT_EQ(without_whitespace(pretty), compact);
        for (const std::string* text : {&compact, &pretty}) {
            for (const Road road : project_roads::ROADS) {
                SCOPED_TRACE(std::string(project_roads::name(road)) + " road, round " + std::to_string(round) + ": " +
                             *text);
                auto back = read_on<ObjectState>(road, *text);
                ASSERT_TRUE(back.has_value()) << back.error().message();
                // Float comparison takes -0.0 and 0.0 as equal, so this check alone would miss a
                // lost sign; writing the value again catches it.
                EXPECT_EQ(*back, o);
                // Bit for bit (-0.0 stays -0.0): the same text again.
                EXPECT_EQ(written(*back), compact);
            }
        }
    }
}

// A record can be written into a document that is already open, here as an element of an array
// under a key, and be read from that place again.
TEST(ObjectStateRoundTrip, AListWrittenNestedReadsBackOnBothRoads) {
    Filler fill(7);
    const std::vector<ObjectState> objects{fill.object("one"), fill.object("two"), fill.object("three")};
    Writer w(Layout::Pretty);
    w.begin_object().key("objects").begin_array();
    // Each write adds one complete element and leaves the array open, so the closing calls after
    // the loop still match the opening ones.
    for (const auto& o : objects) ASSERT_TRUE(core_engine::project::write(w, o).has_value());
    w.end_array().end_object();
    for (const Road road : project_roads::ROADS) {
        // The document has to stay alive while the list is read, as the read works on a value
        // found inside it.
        auto doc = project_roads::parsed(road, w.text());
        ASSERT_TRUE(doc.has_value());
        // Made anew for each road, with that road's syntax, so the context fits the way the
        // document was parsed.
        record::Ctx ctx(project_roads::syntax(road));
        auto back = record::read<std::vector<ObjectState>>(*doc->find("objects"), ctx);
        ASSERT_TRUE(back.has_value()) << back.error().message();
        EXPECT_EQ(*back, objects);
    }
}

// A name that is not valid UTF-8 does not make the write fail, but it is not kept either: this is
// a case where a record does not come back equal.
TEST(ObjectStateRoundTrip, InvalidUtf8InANameComesBackAsTheReplacementCharacter) {
    ObjectState o = bare();
    // The literal is split because b is a hex digit and would be taken into the escape before it.
    // The byte ff cannot occur in UTF-8, and c3 opens a two-byte character that never ends.
    o.name = "a\xff" "b\xc3";
    const std::string text = written(o);
    for (const Road road : project_roads::ROADS) {
        auto back = read_on<ObjectState>(road, text);
        ASSERT_TRUE(back.has_value()) << back.error().message();
        // Each bad byte becomes one U+FFFD, the three bytes EF BF BD, so the name grows from four
        // bytes to eight and the valid letters stay in place.
        EXPECT_EQ(back->name, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
    }
}

}  // namespace
