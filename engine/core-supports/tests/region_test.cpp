// Face regions (marking, the stored count, the stored form) and the blocked faces of
// a placed model.

#include "core_supports/region.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "core_base/json.hpp"
#include "core_geometry/math.hpp"
#include "core_geometry/transform.hpp"
#include "fixtures.hpp"

namespace {

using core_geometry::math::Vec3;
using core_supports::region::Blocked;
using core_supports::region::Region;

// The unqualified write_json is found through the namespaces of its arguments, so it needs no
// using declaration here.
std::string to_text(const Region& region) {
    core_base::json::Writer writer;
    write_json(writer, region);
    return writer.take();
}

// Reads in two stages, text to a document tree and then the tree to a Region, while json::read
// goes from text directly. A failure of either stage comes back as the error of the one Result, so
// callers check once.
core_base::record::Result<Region> from_document(std::string_view text) {
    auto doc = core_base::json::document(text);
    if (!doc) return std::unexpected(doc.error());
    return core_base::record::read<Region>(*doc, core_base::record::Syntax::Tree);
}

TEST(Region, MarkingReportsChangesAndRecounts) {
    // The inputs are face and on; changed is the expected return value of set, while marked and
    // words are the count and the vector length expected after the step.
    struct Step {
        std::uint32_t face;
        bool on;
        bool changed;
        std::uint64_t marked;
        std::size_t words;
    };
    const Step steps[] = {
        {3, true, true, 1, 1},      {3, true, false, 1, 1},    {130, true, true, 2, 3},
        {64, false, false, 2, 3},   {1000, false, false, 2, 3},  // unmarking past the words adds none
        {130, false, true, 1, 3},                                // the words never shrink
        {63, true, true, 2, 3},     {64, true, true, 3, 3},      {3, false, true, 2, 3},
    };
    // One region carries through the whole table, so each row's expectations build on the rows
    // before it and the rows can't be reordered freely.
    Region r;
    for (const auto& s : steps) {
        EXPECT_EQ(r.set(s.face, s.on), s.changed) << s.face << " " << s.on;
        EXPECT_EQ(r.marked, s.marked) << s.face << " " << s.on;
        EXPECT_EQ(r.words.size(), s.words) << s.face << " " << s.on;
        EXPECT_EQ(r.test(s.face), s.on) << s.face;
    }
    // Face 63 is the top bit of word 0 and face 64 the lowest bit of word 1. The zero in word 2 is
    // left over from face 130, since 130 / 64 = 2.
    EXPECT_EQ(r.words, (std::vector<std::uint64_t>{std::uint64_t{1} << 63, 1, 0}));
    EXPECT_EQ(r.faces(), (std::vector<std::uint32_t>{63, 64}));
    EXPECT_TRUE(r.any());
    // Face 100000 would sit in word 1562, far past the three held, and has to read as unmarked.
    EXPECT_FALSE(r.test(100000));

    r.clear();
    // Clearing zeroes the words but keeps their number, so a cleared region does not compare equal
    // to a new one.
    EXPECT_EQ(r.words, (std::vector<std::uint64_t>{0, 0, 0}));
    EXPECT_EQ(r.marked, 0U);
    EXPECT_FALSE(r.any());
    EXPECT_TRUE(r.faces().empty());
}

TEST(Region, FacesComeInAscendingOrder) {
    Region r;
    // The faces are given out of order and straddle the word edges at 63/64 and 127. Face 200 = 3
    // * 64 + 8 needs four words, which leaves word 2 empty between marked ones.
    for (std::uint32_t f : {200U, 5U, 64U, 63U, 0U, 127U}) r.set(f, true);
    EXPECT_EQ(r.faces(), (std::vector<std::uint32_t>{0, 5, 63, 64, 127, 200}));
    // Bit j of word w is face 64 w + j.
    EXPECT_EQ(r.words, (std::vector<std::uint64_t>{1 | (1U << 5) | (std::uint64_t{1} << 63),
                                                   1 | (std::uint64_t{1} << 63), 0, std::uint64_t{1} << 8}));
    EXPECT_EQ(r.marked, 6U);
}

TEST(Region, AStoredCountIsKeptButNeverTrusted) {
    // The count says 7, the words mark faces 0 and 2.
    const std::string text = R"({"words":[5,0],"marked":7})";
    auto r = core_base::json::read<Region>(text);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->marked, 7U);
    // Writing puts out the stored 7 as it stands, so loading and saving a region leaves its text
    // unchanged even when the count disagrees with the words.
    EXPECT_EQ(to_text(*r), text);
    EXPECT_TRUE(r->any());
    EXPECT_EQ(r->faces(), (std::vector<std::uint32_t>{0, 2}));
    EXPECT_FALSE(r->set(2, true));  // no change, no recount
    EXPECT_EQ(r->marked, 7U);
    EXPECT_TRUE(r->set(70, true));
    // A real change counts the words afresh: faces 0, 2 and 70 give 3. Adding one to the stored
    // count would have given 8.
    EXPECT_EQ(r->marked, 3U);

    // A count that hides marked faces hides nothing.
    auto hidden = core_base::json::read<Region>(R"({"words":[0,8],"marked":0})");
    ASSERT_TRUE(hidden.has_value());
    EXPECT_TRUE(hidden->any());
    // The 8 in word 1 is bit 3, so the face is 64 + 3 = 67.
    EXPECT_EQ(hidden->faces(), (std::vector<std::uint32_t>{67}));
    auto claimed = core_base::json::read<Region>(R"({"words":[0],"marked":3})");
    ASSERT_TRUE(claimed.has_value());
    EXPECT_FALSE(claimed->any());
    EXPECT_EQ(to_text(*claimed), R"({"words":[0],"marked":3})");
}

TEST(Region, StoredForm) {
    Region r;
    // The middle word has all 64 bits set, a value that neither a signed 64-bit integer nor a
    // double can hold exactly, so both ways of reading must keep it as an unsigned integer. With
    // the single bit in the last word the count is 65.
    r.words = {0, 18446744073709551615ULL, 1};
    r.marked = 65;
    const std::string text = to_text(r);
    EXPECT_EQ(text, R"({"words":[0,18446744073709551615,1],"marked":65})");
    auto a = core_base::json::read<Region>(text);
    ASSERT_TRUE(a.has_value()) << a.error().message();
    EXPECT_EQ(*a, r);
    auto b = from_document(text);
    ASSERT_TRUE(b.has_value()) << b.error().message();
    EXPECT_EQ(*b, r);
    EXPECT_EQ(to_text(Region{}), R"({"words":[],"marked":0})");

    // The array form goes by position, words first and then marked.
    auto array = core_base::json::read<Region>(R"([[1,2],9])");
    ASSERT_TRUE(array.has_value()) << array.error().message();
    EXPECT_EQ(*array, (Region{{1, 2}, 9}));
    // An unknown key is skipped, and the known ones may come in any order.
    auto extra = core_base::json::read<Region>(R"({"brush":[1],"marked":1,"words":[2]})");
    ASSERT_TRUE(extra.has_value()) << extra.error().message();
    EXPECT_EQ(*extra, (Region{{2}, 1}));

    struct Case {
        const char* text;
        const char* message;
    };
    // Columns count from 1 and point at the start of the offending value; for a repeated key that
    // is its second value, at column 32. A missing field or a wrong length is reported at the
    // start of the enclosing object or array.
    const Case cases[] = {
        {R"({"marked":0})", "missing field `words` at line 1 column 1"},
        {R"({"words":[]})", "missing field `marked` at line 1 column 1"},
        {R"({"words":[],"marked":0,"words":[1]})", "duplicate field `words` at line 1 column 32"},
        {R"([[1]])", "invalid length 1, expected struct Region with 2 elements at line 1 column 1"},
        {R"([[1],1,1])", "invalid length 3, expected struct Region with 2 elements at line 1 column 1"},
        {R"("all")", "invalid type: string \"all\", expected struct Region at line 1 column 1"},
        {R"({"words":[-1],"marked":0})", "invalid value: integer `-1`, expected u64 at line 1 column 11"},
        {R"({"words":[1.5],"marked":0})", "invalid type: floating point `1.5`, expected u64 at line 1 column 11"},
        {R"({"words":7,"marked":0})", "invalid type: integer `7`, expected a sequence at line 1 column 10"},
    };
    for (const auto& c : cases) {
        auto bad = core_base::json::read<Region>(c.text);
        ASSERT_FALSE(bad.has_value()) << c.text;
        EXPECT_EQ(bad.error().message(), c.message) << c.text;
    }
    // The document road keeps the last of a repeated key and gives no position.
    auto last = from_document(R"({"words":[],"marked":0,"words":[1]})");
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->words, (std::vector<std::uint64_t>{1}));
    auto missing = from_document(R"({"marked":0})");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "missing field `words`");
}

using supports_test::box;

core_geometry::transform::Transform turned_and_moved() {
    // A quarter turn about z, then 100 along x and 50 along y: model (x, y, z) is
    // placed at (100 - y, 50 + x, z).
    core_geometry::transform::Transform t;
    // The quaternion takes the sine and cosine of half the angle. Half a quarter turn is 45
    // degrees, where both are about 0.7071, so s serves for z and for w.
    const float s = std::sin(std::numbers::pi_v<float> / 4.0F);
    t.rotation = {0.0F, 0.0F, s, s};
    t.translation = {100.0F, 50.0F, 0.0F};
    return t;
}

TEST(Blocked, NoneWhenNoFaceOfTheMeshIsMarked) {
    const auto mesh = box(0, 0, 0, 10, 10, 10);  // 12 faces
    Region empty;
    EXPECT_FALSE(Blocked::make(mesh, empty, {}).has_value());
    EXPECT_EQ(Blocked::shared(mesh, empty, {}), nullptr);

    // This region still holds a word, only with no bit set, so having words is not enough to give
    // a blocked set.
    Region cleared;
    cleared.set(4, true);
    cleared.clear();
    EXPECT_FALSE(Blocked::make(mesh, cleared, {}).has_value());

    // Face 12 is the first one past the mesh, yet shares word 0 with the real faces 0 to 11. The
    // limit therefore has to work per face, not per word; 64 covers a word wholly past the mesh.
    Region past;
    past.set(12, true);
    past.set(63, true);
    past.set(64, true);
    EXPECT_FALSE(Blocked::make(mesh, past, {}).has_value());
    EXPECT_EQ(Blocked::shared(mesh, past, {}), nullptr);

    // Bits past the mesh are ignored beside a real one.
    past.set(2, true);
    auto b = Blocked::make(mesh, past, {});
    ASSERT_TRUE(b.has_value());
    EXPECT_TRUE(b->face(2));
    EXPECT_FALSE(b->face(12));
    EXPECT_FALSE(b->face(64));
    EXPECT_FALSE(b->face(1U << 20));
    EXPECT_EQ(b->source(), (std::vector<std::uint32_t>{2}));
}

TEST(Blocked, LeavesOutFacesThatNameAMissingVertex) {
    auto mesh = box(0, 0, 0, 10, 10, 10);
    mesh.triangles.push_back({0, 1, 99});  // face 12
    Region r;
    r.set(12, true);
    r.set(3, true);
    auto b = Blocked::make(mesh, r, {});
    ASSERT_TRUE(b.has_value());
    // The mark alone decides face(), whereas source() and the world triangles hold only faces that
    // can be placed. The two can differ, as here for face 12.
    EXPECT_TRUE(b->face(12));
    EXPECT_EQ(b->source(), (std::vector<std::uint32_t>{3}));
    EXPECT_EQ(b->world().triangles.size(), 1U);
}

TEST(Blocked, WorldFacesAreThePlacedModelsFaces) {
    const auto mesh = box(0, 0, 0, 10, 10, 10);
    Region r;
    for (std::uint32_t f : {2U, 6U, 7U, 11U}) r.set(f, true);  // top, right (x = 10), one of the left

    core_geometry::transform::Transform mirrored = turned_and_moved();
    // The negative x scale turns the model into its mirror image, and the differing z scale makes
    // the scaling uneven.
    mirrored.scale = {-1.0F, 1.0F, 2.0F};
    for (const auto& placement : {core_geometry::transform::Transform{}, turned_and_moved(), mirrored}) {
        auto b = Blocked::make(mesh, r, placement);
        ASSERT_TRUE(b.has_value());
        // World triangle i stems from mesh face source()[i]. The loop below indexes the placed
        // mesh through this list, so a mismatch must stop the test here.
        ASSERT_EQ(b->source(), (std::vector<std::uint32_t>{2, 6, 7, 11}));
        // Corner for corner the faces that transform_mesh places, mirrored winding included.
        const auto placed = core_geometry::transform::transform_mesh(mesh, placement);
        ASSERT_EQ(b->world().triangles.size(), 4U);
        for (std::size_t i = 0; i < 4; ++i) {
            const auto& want = placed.triangles[b->source()[i]];
            const auto& got = b->world().triangles[i];
            for (std::size_t k = 0; k < 3; ++k) {
                // Positions are compared rather than vertex indices, as the world set may number
                // its vertices differently from the mesh.
                EXPECT_EQ(b->world().positions[got[k]], placed.positions[want[k]]) << i << " " << k;
            }
        }
    }
}

TEST(Blocked, TheWorldSetFindsTheBlockedFaceWhereTheTurnedModelHasIt) {
    const auto mesh = box(0, 0, 0, 10, 10, 10);
    Region r;
    r.set(6, true);  // the right side, x = 10, facing +x
    r.set(7, true);
    auto b = Blocked::make(mesh, r, turned_and_moved());
    ASSERT_TRUE(b.has_value());

    // Turned a quarter about z, the side faces +y at y = 60, over x 90 to 100.
    const core_geometry::ray::Ray down_y{{95.0F, 80.0F, 5.0F}, {0.0F, -1.0F, 0.0F}};
    auto hit = b->bvh().raycast(b->world(), down_y);
    ASSERT_TRUE(hit.has_value());
    // The ray starts at y = 80 and meets the side at y = 60, hence 20.
    EXPECT_NEAR(hit->second, 20.0F, 1e-4F);
    // A hit names a triangle of the world set; source() turns that into the face number of the
    // mesh.
    const std::uint32_t source = b->source()[hit->first];
    // The ray lands at (95, 60, 5), which is model point (10, 5, 5), the centre of the side. Both
    // triangles share that point on their common diagonal, so either may be reported.
    EXPECT_TRUE(source == 6 || source == 7) << source;
    const auto& t = b->world().triangles[hit->first];
    const Vec3 n = core_geometry::math::cross(b->world().positions[t[1]] - b->world().positions[t[0]],
                                              b->world().positions[t[2]] - b->world().positions[t[0]]);
    EXPECT_GT(n.y, 0.0F);  // still facing out of the model

    // Where the unturned model had the side, there is nothing.
    const core_geometry::ray::Ray old_place{{20.0F, 5.0F, 5.0F}, {-1.0F, 0.0F, 0.0F}};
    // This ray runs along y = 5 and z = 5 towards -x and would cross x = 10, where the side lies
    // before placement.
    EXPECT_FALSE(b->bvh().raycast(b->world(), old_place).has_value());

    // The query point lies 4 beyond the side at y = 60 and within its extent, x 90 to 100 and z 0
    // to 10. The nearest point is therefore straight across, at (93, 60, 2).
    auto nearest = b->bvh().closest(b->world(), {93.0F, 64.0F, 2.0F});
    ASSERT_TRUE(nearest.has_value());
    EXPECT_NEAR(nearest->distance, 4.0F, 1e-4F);
    EXPECT_NEAR(nearest->point.y, 60.0F, 1e-4F);
    const std::uint32_t closest_source = b->source()[nearest->face];
    EXPECT_TRUE(closest_source == 6 || closest_source == 7) << closest_source;
}

}  // namespace
