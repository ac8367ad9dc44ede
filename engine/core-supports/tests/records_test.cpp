// The stored forms of support points, landings and trees on both reading roads (JSON
// text, and the settled document), and what consumers do with trees whose stored
// indices do not hold together.

#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core_base/json.hpp"
#include "core_base/record.hpp"
#include "core_supports/column.hpp"
#include "core_supports/mesher.hpp"
#include "core_supports/tree.hpp"

namespace {

using core_base::record::Result;
using core_supports::column::Landing;
using core_supports::column::SupportPoint;
using core_supports::tree::SupportTree;
using core_supports::tree::TreeNode;

// Serves single records. The unqualified write_json call depends on T, so lookup at instantiation
// also searches the namespaces of the writer and of the record. For a std::vector, the overload
// below is more specialised and wins.
template <class T>
std::string to_text(const T& record) {
    core_base::json::Writer writer;
    write_json(writer, record);
    return writer.take();
}

// A list as the project writes its point lists.
template <class T>
std::string to_text(const std::vector<T>& records) {
    // The brackets are written here and each element goes through its own write_json, so a list of
    // two points becomes one JSON array holding two objects.
    core_base::json::Writer writer;
    writer.begin_array();
    for (const T& r : records) write_json(writer, r);
    writer.end_array();
    return writer.take();
}

// The text road: the record is read straight from the JSON text, so errors carry a line and
// column, and a repeated key is refused.
template <class T>
Result<T> from_text(std::string_view text) {
    return core_base::json::read<T>(text);
}

// The document road: the whole text is first settled into a document, and the record is then read
// from that. Positions and repeated keys are gone by the second step, so messages here end without
// "at line ... column ...".
template <class T>
Result<T> from_document(std::string_view text) {
    auto doc = core_base::json::document(text);
    // Text that does not parse at all fails here, and its error is passed on as if the record read
    // had failed.
    if (!doc) return std::unexpected(doc.error());
    return core_base::record::read<T>(*doc, core_base::record::Syntax::Tree);
}

// Writes, then reads back on both roads.
template <class T>
void expect_round_trip(const T& record, std::string_view expected_text = {}) {
    // Both reads below start from this freshly written text, so a fault in the writer can show up
    // as a failed read as well as a text mismatch.
    const std::string text = to_text(record);
    // An empty expected_text means the caller pins no exact wording; only the two read-backs are
    // then checked.
    if (!expected_text.empty()) {
        EXPECT_EQ(text, expected_text);
    }
    auto a = from_text<T>(text);
    // ASSERT leaves just this helper, so a failed text read skips the document read while the
    // calling test carries on with its next record. It also guards the dereference below.
    ASSERT_TRUE(a.has_value()) << text << ": " << a.error().message();
    EXPECT_EQ(*a, record) << text;
    auto b = from_document<T>(text);
    ASSERT_TRUE(b.has_value()) << text << ": " << b.error().message();
    EXPECT_EQ(*b, record) << text;
}

// A tip hanging from a neck node that stands on the plate.
SupportTree two_node_tree() {
    SupportTree t;
    // Node 0 is the root and so has no parent; node 1 names it by index as its parent and carries
    // the point. The same tree serves as the pinned JSON text and as a well-formed example, so a
    // change here affects both tests.
    t.nodes = {TreeNode{{1.0F, 2.0F, 3.0F}, 0.4F, std::nullopt, std::nullopt},
               TreeNode{{1.0F, 2.0F, 4.5F}, 0.4F, 0u, 7u}};
    t.root = 0;
    t.landing = Landing{{1.0F, 2.0F, 0.0F}, false, {0.0F, 0.0F}, false};
    t.group = 2;
    return t;
}

TEST(StoredForms, WriteKeysInOrderAndReadBackOnBothRoads) {
    // Whole floats are written with ".0" and integers without it. The exact text is compared, so
    // reordering keys or changing the number format breaks this test even if reading still works.
    expect_round_trip(SupportPoint{{1.5F, -2.0F, 0.1F}, 3}, R"({"contact":[1.5,-2.0,0.1],"group":3})");
    // 65535 is the top of the u16 range; the refusal test below uses 65536, one past it.
    expect_round_trip(SupportPoint{{0.0F, 0.0F, 0.0F}, 65535});
    expect_round_trip(Landing{{-4.25F, 8.0F, 0.0F}, false, {0.6F, -0.3F}, false},
                      R"({"base":[-4.25,8.0,0.0],"on_model":false,"pad_offset":[0.6,-0.3],"on_support":false})");
    // Both flags are set here and both are clear in the record above, so a reader that mixed up a
    // flag with its default would be caught.
    expect_round_trip(Landing{{3.0F, 1.0F, 7.5F}, true, {0.0F, 0.0F}, true});
    // The largest f32 and the smallest subnormal come back exactly.
    expect_round_trip(TreeNode{{3.4028235e38F, -1.0e-45F, 0.0F}, 1.0e-45F, std::nullopt, 4294967295u});
    expect_round_trip(two_node_tree(),
                      R"({"nodes":[{"position":[1.0,2.0,3.0],"radius_mm":0.4,"parent":null,"point":null},)"
                      R"({"position":[1.0,2.0,4.5],"radius_mm":0.4,"parent":0,"point":7}],"root":0,)"
                      R"("landing":{"base":[1.0,2.0,0.0],"on_model":false,"pad_offset":[0.0,0.0],"on_support":false},)"
                      R"("group":2})");
    // Picks the list overload of to_text, then reads back as a vector on both roads.
    expect_round_trip(std::vector<SupportPoint>{{{1, 2, 3}, 0}, {{4, 5, 6}, 1}});
}

TEST(StoredForms, DefaultsAndArrayForms) {
    struct LandingCase {
        const char* text;
        Landing expected;
    };
    // In array form, values are matched by position in the order in which the keys are written.
    // Landing may stop after its second element: pad_offset then reads as zeros and on_support as
    // false. The last row shows that the keyed form takes keys in another order and skips an
    // unknown one, nested value included.
    const LandingCase landings[] = {
        {R"([[1,2,3],true])", Landing{{1, 2, 3}, true, {0, 0}, false}},
        {R"([[1,2,3],true,[0.5,-1]])", Landing{{1, 2, 3}, true, {0.5F, -1.0F}, false}},
        {R"([[1,2,3],false,[0,0],true])", Landing{{1, 2, 3}, false, {0, 0}, true}},
        {R"({"on_model":true,"base":[1,2,3],"note":{"x":[1]}})", Landing{{1, 2, 3}, true, {0, 0}, false}},
    };
    for (const auto& c : landings) {
        auto a = from_text<Landing>(c.text);
        ASSERT_TRUE(a.has_value()) << c.text << ": " << a.error().message();
        EXPECT_EQ(*a, c.expected) << c.text;
        auto b = from_document<Landing>(c.text);
        ASSERT_TRUE(b.has_value()) << c.text << ": " << b.error().message();
        EXPECT_EQ(*b, c.expected) << c.text;
    }

    // A node without "parent" and "point" reads both as none and writes them as null.
    auto node = from_text<TreeNode>(R"({"position":[0,0,1],"radius_mm":0.5})");
    ASSERT_TRUE(node.has_value()) << node.error().message();
    EXPECT_FALSE(node->parent.has_value());
    EXPECT_FALSE(node->point.has_value());
    EXPECT_EQ(to_text(*node), R"({"position":[0.0,0.0,1.0],"radius_mm":0.5,"parent":null,"point":null})");
    // The array form gives all four elements, with null standing for no parent.
    auto array_node = from_text<TreeNode>(R"([[0,0,1],0.5,null,3])");
    ASSERT_TRUE(array_node.has_value()) << array_node.error().message();
    EXPECT_EQ(*array_node, (TreeNode{{0, 0, 1}, 0.5F, std::nullopt, 3u}));
}

struct Refusal {
    const char* text;
    // The position is that of the offending value, or of the enclosing record when a field is
    // missing or its array has the wrong length. In {"contact":[1,2,3],"group":65536} the number
    // starts at column 28, hence "column 28".
    const char* message;  // on the text road, position included
};

// T cannot be deduced from the cases, so callers name it. The first text that is wrongly accepted
// ends the helper and leaves later rows unchecked, whereas a wrong message is reported and the
// loop goes on.
template <class T>
void expect_refusals(std::span<const Refusal> cases) {
    for (const auto& c : cases) {
        auto r = from_text<T>(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().message(), c.message) << c.text;
    }
}

TEST(StoredForms, RefusalsOnTheTextRoad) {
    // A duplicate is placed at the second value, not at its key: in the third row the second
    // "group" key starts at column 30 and its value at 38. Fixed-size arrays are refused for being
    // too short as well as too long.
    const Refusal points[] = {
        {R"({"group":1})", "missing field `contact` at line 1 column 1"},
        {R"({"contact":[1,2,3],"group":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 28"},
        {R"({"contact":[1,2,3],"group":1,"group":2})", "duplicate field `group` at line 1 column 38"},
        {R"({"contact":[1,2],"group":1})", "invalid length 2, expected an array of length 3 at line 1 column 12"},
        {R"({"contact":[1,2,3,4],"group":1})", "invalid length 4, expected an array of length 3 at line 1 column 12"},
        {R"({"contact":"up","group":1})", "invalid type: string \"up\", expected an array of length 3 at line 1 column 12"},
        {R"({"contact":[1,null,3],"group":1})", "invalid type: null, expected f32 at line 1 column 15"},
        {R"([[1,2,3]])", "invalid length 1, expected struct SupportPoint with 2 elements at line 1 column 1"},
        {R"(7)", "invalid type: integer `7`, expected struct SupportPoint at line 1 column 1"},
    };
    expect_refusals<SupportPoint>(points);

    // Only base and on_model are required. An array of one element lacks on_model, and one of five
    // exceeds the four fields, yet both messages name the full count of 4.
    const Refusal landings[] = {
        {R"({"on_model":true})", "missing field `base` at line 1 column 1"},
        {R"({"base":[0,0,0]})", "missing field `on_model` at line 1 column 1"},
        {R"([[1,2,3]])", "invalid length 1, expected struct Landing with 4 elements at line 1 column 1"},
        {R"([[1,2,3],true,[0,0],false,1])", "invalid length 5, expected struct Landing with 4 elements at line 1 column 1"},
        {R"({"base":[0,0,0],"on_model":true,"pad_offset":[1]})",
         "invalid length 1, expected an array of length 2 at line 1 column 46"},
        {R"(true)", "invalid type: boolean `true`, expected struct Landing at line 1 column 1"},
    };
    expect_refusals<Landing>(landings);

    // Unlike Landing, the array form of a node is refused when its last elements are left out,
    // although the keyed form may omit "parent" and "point". Null is accepted for those two but
    // not for radius_mm.
    const Refusal nodes[] = {
        {R"({"position":[0,0,0]})", "missing field `radius_mm` at line 1 column 1"},
        {R"([[0,0,0],1])", "invalid length 2, expected struct TreeNode with 4 elements at line 1 column 1"},
        {R"({"position":[0,0,0],"radius_mm":1,"parent":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 44"},
        {R"({"position":[0,0,0],"radius_mm":null})", "invalid type: null, expected f32 at line 1 column 33"},
    };
    expect_refusals<TreeNode>(nodes);

    // A fault inside a nested record names that record's type: a string in place of the landing is
    // reported as a wrong struct Landing, at the column of the string.
    const Refusal trees[] = {
        {R"({"root":0,"landing":[[0,0,0],false],"group":0})", "missing field `nodes` at line 1 column 1"},
        {R"({"nodes":[],"nodes":[],"root":0,"landing":[[0,0,0],false],"group":0})",
         "duplicate field `nodes` at line 1 column 21"},
        {R"([[],0])", "invalid length 2, expected struct SupportTree with 4 elements at line 1 column 1"},
        {R"({"nodes":{},"root":0,"landing":[[0,0,0],false],"group":0})",
         "invalid type: map, expected a sequence at line 1 column 10"},
        {R"({"nodes":[],"root":0,"landing":"plate","group":0})",
         "invalid type: string \"plate\", expected struct Landing at line 1 column 32"},
        {R"({"nodes":[],"root":0,"landing":[[0,0,0],false],"group":65536})",
         "invalid value: integer `65536`, expected u16 at line 1 column 56"},
    };
    expect_refusals<SupportTree>(trees);
}

TEST(StoredForms, NumbersBeyondTheF32RangeAreRefusedOnBothRoads) {
    // The message spells the number out in full instead of echoing the 1e39 of the input. The
    // largest f32 is about 3.4e38, so 1e39 fits a double but not the field.
    const std::string big = "1000000000000000000000000000000000000000.0";
    const std::string text = R"({"nodes":[{"position":[0,0,0],"radius_mm":1e39}],"root":0,)"
                             R"("landing":[[0,0,0],false],"group":0})";
    auto a = from_text<SupportTree>(text);
    ASSERT_FALSE(a.has_value());
    EXPECT_EQ(a.error().message(), "invalid type: floating point `" + big + "`, expected f32 at line 1 column 43");
    // The path joins keys and list indices with dots, so the first node's radius is
    // nodes.0.radius_mm.
    EXPECT_EQ(a.error().path, "nodes.0.radius_mm");
    auto b = from_document<SupportTree>(text);
    ASSERT_FALSE(b.has_value());
    EXPECT_EQ(b.error().message(), "invalid type: floating point `" + big + "`, expected f32");

    // Every stored float goes through the same check: positions, landings, pad offsets.
    const char* elsewhere[] = {
        R"({"contact":[0,-1e39,0],"group":0})",
        R"({"base":[0,0,0],"on_model":false,"pad_offset":[1e39,0]})",
        R"({"base":[0,0,1e300],"on_model":false})",
    };
    auto point = from_text<SupportPoint>(elsewhere[0]);
    ASSERT_FALSE(point.has_value());
    // The text member holds the message without the position that message() adds on the text road.
    EXPECT_EQ(point.error().text, "invalid type: floating point `-" + big + "`, expected f32");
    for (const char* t : {elsewhere[1], elsewhere[2]}) {
        EXPECT_FALSE(from_text<Landing>(t).has_value()) << t;
        EXPECT_FALSE(from_document<Landing>(t).has_value()) << t;
    }
}

TEST(StoredForms, TheDocumentRoadKeepsTheLastValueAndReportsTheKeyThatSortsFirst) {
    const char* repeated = R"({"group":1,"contact":[0,0,0],"group":2})";
    auto doc = from_document<SupportPoint>(repeated);
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    // The second value, 2, replaces the earlier 1 when the document is settled, so the same text
    // that is accepted here is refused on the text road below.
    EXPECT_EQ(doc->group, 2);
    auto text = from_text<SupportPoint>(repeated);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().message(), "duplicate field `group` at line 1 column 38");

    // Two faulty values: the text road reports the first in the text, the document
    // road the one under the key that sorts first ("contact" < "group").
    const char* faulty = R"({"group":70000,"contact":"x"})";
    auto on_text = from_text<SupportPoint>(faulty);
    ASSERT_FALSE(on_text.has_value());
    EXPECT_EQ(on_text.error().message(), "invalid value: integer `70000`, expected u16 at line 1 column 10");
    auto on_doc = from_document<SupportPoint>(faulty);
    ASSERT_FALSE(on_doc.has_value());
    EXPECT_EQ(on_doc.error().message(), "invalid type: string \"x\", expected an array of length 3");

    // Nested records too: "landing" sorts before "nodes".
    const char* nested = R"({"nodes":[{"position":[0,0,0],"radius_mm":"wide"}],"root":0,)"
                         R"("landing":{"base":[0,0,0]},"group":0})";
    // The text holds two faults, a string radius in the first node and a landing without on_model.
    // Only the landing is reported, although the node comes first in the text.
    auto tree = from_document<SupportTree>(nested);
    ASSERT_FALSE(tree.has_value());
    EXPECT_EQ(tree.error().message(), "missing field `on_model`");
    // For a missing field the path ends at the record that lacks it, not at the field's own name.
    EXPECT_EQ(tree.error().path, "landing");
}

// Trees whose stored indices do not hold together: read and written back as they
// were stored, refused by `well_formed`, and drawn as nothing by `Style::of`.
TEST(StoredTrees, BrokenIndicesAreKeptAndNeverFollowed) {
    const std::string landing = R"("landing":{"base":[0.0,0.0,0.0],"on_model":true,"pad_offset":[0.0,0.0],"on_support":false})";
    // Builds one node exactly as the writer would print it, with ".0" on floats and both optional
    // keys present, since the test compares the rewritten text with the input. Parent and point
    // are passed as text so that "null" can be given.
    auto node = [](const char* z, const char* parent, const char* point) {
        return std::string(R"({"position":[0.0,0.0,)") + z + R"(],"radius_mm":0.5,"parent":)" + parent +
               R"(,"point":)" + point + "}";
    };
    struct Case {
        const char* what;
        std::string text;
    };
    // Most rows break a single link. In the two-node loop, nodes 1 and 2 name each other, so
    // following parents from node 1 gives 2, 1, 2 and never reaches root 0. A root of 2 with two
    // nodes is just past the last valid index, 1.
    const Case cases[] = {
        {"root out of range", R"({"nodes":[)" + node("1.0", "null", "null") + "," + node("2.0", "0", "0") +
                                  R"(],"root":2,)" + landing + R"(,"group":0})"},
        {"root far out of range", R"({"nodes":[)" + node("1.0", "null", "0") + R"(],"root":4294967295,)" + landing +
                                      R"(,"group":0})"},
        {"parent out of range", R"({"nodes":[)" + node("1.0", "null", "null") + "," + node("2.0", "5", "0") +
                                    R"(],"root":0,)" + landing + R"(,"group":0})"},
        {"root with a parent", R"({"nodes":[)" + node("1.0", "1", "null") + "," + node("2.0", "0", "0") +
                                   R"(],"root":0,)" + landing + R"(,"group":0})"},
        {"two-node loop", R"({"nodes":[)" + node("1.0", "null", "null") + "," + node("2.0", "2", "0") + "," +
                              node("3.0", "1", "null") + R"(],"root":0,)" + landing + R"(,"group":0})"},
        {"node pointing at itself", R"({"nodes":[)" + node("1.0", "null", "null") + "," + node("2.0", "1", "0") +
                                        R"(],"root":0,)" + landing + R"(,"group":0})"},
        {"a second root", R"({"nodes":[)" + node("1.0", "null", "null") + "," + node("2.0", "null", "0") +
                              R"(],"root":0,)" + landing + R"(,"group":0})"},
        {"no nodes", R"({"nodes":[],"root":0,)" + landing + R"(,"group":0})"},
    };
    for (const auto& c : cases) {
        for (bool document : {false, true}) {
            auto t = document ? from_document<SupportTree>(c.text) : from_text<SupportTree>(c.text);
            ASSERT_TRUE(t.has_value()) << c.what << ": " << t.error().message();
            // The faulty indices must come back unchanged: reading neither repairs nor drops them,
            // and judging them is left to well_formed.
            EXPECT_EQ(to_text(*t), c.text) << c.what;
            EXPECT_FALSE(core_supports::tree::well_formed(*t)) << c.what;
            // Small pillars are enabled, the maximum is huge, the landing is on the model, and
            // each tree that has nodes holds exactly one point. That leaves the broken indices as
            // the reason for the refusal.
            EXPECT_FALSE(core_supports::mesher::Style::of(*t, true, 1.0e30F)) << c.what;
        }
    }
}

TEST(StoredTrees, WellFormedTrees) {
    EXPECT_TRUE(core_supports::tree::well_formed(two_node_tree()));

    // A root listed last, a branch of two tips and a long chain hanging from it.
    SupportTree t;
    t.landing = Landing{{0, 0, 0}, false, {0, 0}, false};
    t.nodes.push_back({{0, 0, 10}, 0.4F, 5u, 0u});  // tip over the joint
    t.nodes.push_back({{2, 0, 10}, 0.4F, 5u, 1u});  // second tip
    // Nodes 2, 3 and 4 sit at heights 7, 6 and 5, each with the next index as its parent. Node 4
    // is thereby given 5, the joint, which would close a loop.
    for (std::uint32_t i = 2; i < 5; ++i) t.nodes.push_back({{0, 0, 9.0F - static_cast<float>(i)}, 0.4F, i + 1, {}});
    t.nodes.push_back({{1, 0, 8}, 0.4F, 2u, {}});  // the joint, above the chain
    t.nodes.push_back({{0, 0, 1}, 0.5F, {}, {}});  // root
    // Redirects the end of the chain to the root, so both tips run 5, 2, 3, 4, 6. Parents may
    // therefore have a lower or a higher index than their children; list order carries no meaning.
    t.nodes[4].parent = 6;
    t.root = 6;
    EXPECT_TRUE(core_supports::tree::well_formed(t));

    // Closing the chain on itself breaks it.
    t.nodes[4].parent = 2;
    EXPECT_FALSE(core_supports::tree::well_formed(t));
}

TEST(StoredTrees, SmallPillarStyle) {
    // Tip at (3, 4, 2) over a root at (0, 0, 2) standing on the model at (0, 0, 0):
    // 5 along the strut plus 2 down to the landing.
    auto pillar = [] {
        // The strut is level, so its length is the hypotenuse of 3 and 4, which is 5. With the
        // drop of 2 from the root to the base the total is 7, the limit used in the first row.
        SupportTree t;
        t.nodes = {TreeNode{{0, 0, 2}, 0.3F, {}, {}}, TreeNode{{3, 4, 2}, 0.3F, 0u, 0u}};
        t.root = 0;
        t.landing = Landing{{0, 0, 0}, true, {0, 0}, false};
        return t;
    };
    struct Case {
        const char* what;
        SupportTree tree;
        bool enabled;
        float max_length_mm;
        bool expected;
    };
    // Each variant changes one thing about the accepted pillar, and its row allows 100 mm, so
    // length cannot be what refuses it.
    SupportTree on_plate = pillar();
    on_plate.landing.on_model = false;
    SupportTree on_support = pillar();
    on_support.landing.on_support = true;
    SupportTree two_tips = pillar();
    // The extra tip hangs from the root with valid indices, so the tree stays well formed and only
    // the number of tips differs.
    two_tips.nodes.push_back(TreeNode{{0, 0, 3}, 0.3F, 0u, 1u});
    SupportTree no_tip = pillar();
    no_tip.nodes[1].point.reset();
    // The maximum is inclusive: 7.0 accepts a length of 7 and 6.99 does not. Any ordered
    // comparison with NaN is false, so a test written as "longer than the maximum" would let the
    // last row through, while "at most the maximum" refuses it.
    const Case cases[] = {
        {"exactly the maximum", pillar(), true, 7.0F, true},
        {"longer than the maximum", pillar(), true, 6.99F, false},
        {"small pillars disabled", pillar(), false, 100.0F, false},
        {"standing on the plate", on_plate, true, 100.0F, false},
        {"standing on another support", on_support, true, 100.0F, false},
        {"two tips", two_tips, true, 100.0F, false},
        {"no tip", no_tip, true, 100.0F, false},
        {"a maximum that is not a number", pillar(), true, std::nanf(""), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core_supports::mesher::Style::of(c.tree, c.enabled, c.max_length_mm), c.expected) << c.what;
    }
}

}  // namespace
