/*
 * Pins down the byte form of a mesh: a magic, the vertex count, the triangle count, then three
 * floats per vertex and three indices per triangle, each field four bytes with the low byte first.
 * One hand-made triangle and its 60 bytes are the reference for writing, reading, counting and
 * sizing, and several malformed inputs are small edits of those same bytes. Reads that must fail
 * go through one helper that also checks the error's kind and entry name; reads that must succeed
 * are compared by bit pattern.
 */
#include "core_engine/project/blob.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using core_engine::project::ProjectError;
namespace blob = core_engine::project::blob;
using core_geometry::mesh::Mesh;

constexpr const char* NAME = "models/3/shell.mesh";

// One triangle over three vertices, and its blob written out by hand.
Mesh one_triangle() {
    Mesh m;
    // The -0.0 catches a lost sign of zero: its stored form is 00 00 00 80, not four zero bytes.
    m.positions = {{1.0F, -2.0F, 0.5F}, {0.0F, 3.0F, -0.0F}, {4.0F, 0.25F, 8.0F}};
    m.triangles = {{2, 0, 1}};
    return m;
}

const std::vector<std::uint8_t> ONE_TRIANGLE_BLOB{
    'Q',  'V',  'L',  'M',                              // magic
    0x03, 0x00, 0x00, 0x00,                             // V = 3
    0x01, 0x00, 0x00, 0x00,                             // T = 1
    0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0,  // 1.0, -2.0
    0x00, 0x00, 0x00, 0x3F,                             // 0.5
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x40,  // 0.0, 3.0
    0x00, 0x00, 0x00, 0x80,                             // -0.0
    0x00, 0x00, 0x80, 0x40, 0x00, 0x00, 0x80, 0x3E,  // 4.0, 0.25
    0x00, 0x00, 0x00, 0x41,                             // 8.0
    0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 2, 0
    0x01, 0x00, 0x00, 0x00,                             // 1
};

// True only when the read fails with BadMesh and that error carries NAME. A failure of another
// kind, or one under another name, counts as not refused.
bool refused(const std::vector<std::uint8_t>& bytes) {
    auto r = blob::read(bytes, NAME);
    if (r) return false;
    const auto* bad = r.error().get<ProjectError::BadMesh>();
    return bad != nullptr && bad->name == NAME;
}

// Bit-for-bit equality of two meshes (NaN and -0 included).
bool same_bits(const Mesh& a, const Mesh& b) {
    if (a.positions.size() != b.positions.size() || a.triangles != b.triangles) return false;
    for (std::size_t i = 0; i < a.positions.size(); ++i) {
        for (int k = 0; k < 3; ++k) {
            // Comparing the floats with == would fail on an unchanged NaN and would let -0.0 turn
            // into 0.0 unnoticed.
            if (std::bit_cast<std::uint32_t>(a.positions[i][k]) != std::bit_cast<std::uint32_t>(b.positions[i][k])) {
                return false;
            }
        }
    }
    return true;
}

TEST(MeshBlob, OneTriangleIsWrittenAsItsHandMadeBytes) {
    const Mesh m = one_triangle();
    EXPECT_EQ(blob::write(m), ONE_TRIANGLE_BLOB);
    EXPECT_EQ(blob::size(m), ONE_TRIANGLE_BLOB.size());
    EXPECT_EQ(blob::counts(ONE_TRIANGLE_BLOB), (blob::Counts{3, 1}));
    // 12 bytes of header, 3 * 12 of positions and 1 * 12 of indices make 60.
    EXPECT_EQ(blob::size_of(blob::Counts{3, 1}), ONE_TRIANGLE_BLOB.size());

    auto back = blob::read(ONE_TRIANGLE_BLOB, NAME);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_TRUE(same_bits(*back, m));
}

TEST(MeshBlob, EmptyMeshIsTwelveBytes) {
    const std::vector<std::uint8_t> empty = blob::write(Mesh{});
    EXPECT_EQ(empty, (std::vector<std::uint8_t>{'Q', 'V', 'L', 'M', 0, 0, 0, 0, 0, 0, 0, 0}));
    auto back = blob::read(empty, NAME);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->positions.empty());
    EXPECT_TRUE(back->triangles.empty());
}

TEST(MeshBlob, MalformedBlobsAreRefusedWithTheEntryName) {
    // Edits a fresh copy, so the shared reference bytes stay intact for the next case.
    auto with = [](auto change) {
        std::vector<std::uint8_t> b = ONE_TRIANGLE_BLOB;
        change(b);
        return b;
    };
    const std::vector<std::uint8_t> magic_only{'Q', 'V', 'L', 'M', 0, 0, 0, 0, 0, 0, 0};
    struct Case {
        std::string what;
        std::vector<std::uint8_t> bytes;
    };
    // The edited offsets follow from the 60-byte layout. Byte 8 is the low byte of T, and T = 2
    // would need 72 bytes. Byte 56 starts the last index, where 3 equals V. Byte 51 is the high
    // byte of the first index, which becomes 0x80000002.
    const std::vector<Case> cases{
        {"nothing", {}},
        {"11 bytes beginning with the magic", magic_only},
        {"another magic", with([](auto& b) { b[3] = 'N'; })},
        {"one byte more", with([](auto& b) { b.push_back(0); })},
        {"one byte less", with([](auto& b) { b.pop_back(); })},
        {"a count that disagrees with the length", with([](auto& b) { b[8] = 2; })},
        {"an index equal to V", with([](auto& b) { b[b.size() - 4] = 3; })},
        {"an index far past V in its high byte", with([](auto& b) { b[b.size() - 9] = 0x80; })},
        // V = 0 with one triangle of the right length: no index can be below 0.
        {"V = 0 with a triangle", {'Q', 'V', 'L', 'M', 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        // Counts that would need 48 GiB, on a 12-byte input.
        {"counts far past the length", {'Q', 'V', 'L', 'M', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) EXPECT_TRUE(refused(c.bytes)) << c.what;

    // The counts alone are also withheld when the header is cut short or the magic is wrong.
    EXPECT_EQ(blob::counts(magic_only), std::nullopt);
    EXPECT_EQ(blob::counts(with([](auto& b) { b[0] = 'q'; })), std::nullopt);
}

TEST(MeshBlob, IndexBelowVIsAcceptedAsStored) {
    // V − 1 is the highest index accepted; a triangle naming one vertex twice and
    // unused vertices are kept as they are.
    Mesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}};
    m.triangles = {{0, 1, 2}, {2, 2, 2}, {3, 0, 0}};
    auto back = blob::read(blob::write(m), NAME);
    ASSERT_TRUE(back);
    EXPECT_TRUE(same_bits(*back, m));
}

TEST(MeshBlob, CoordinatesThatAreNotFiniteSurviveBitForBit) {
    Mesh m;
    m.positions = {
        {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
         -std::numeric_limits<float>::infinity()},
        {std::bit_cast<float>(0xFFC0'1234U), std::bit_cast<float>(0x7F80'0001U), -0.0F},
        {std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max(), -1.5F},
    };
    m.triangles = {{0, 1, 2}};
    // Vertex 1 starts at 12 + 12 = 24, and its x has the bits 0xFFC01234, so the bytes from 24 on
    // are 34 12 C0 FF.
    const std::vector<std::uint8_t> bytes = blob::write(m);
    // The payload of the quiet NaN at vertex 1, x, byte for byte in the file.
    EXPECT_EQ(bytes[24], 0x34);
    EXPECT_EQ(bytes[25], 0x12);
    EXPECT_EQ(bytes[26], 0xC0);
    EXPECT_EQ(bytes[27], 0xFF);
    auto back = blob::read(bytes, NAME);
    ASSERT_TRUE(back);
    EXPECT_TRUE(same_bits(*back, m));
}

TEST(MeshBlob, ReadsFromUnalignedBytes) {
    // The blob starts one byte into the buffer, so its four-byte fields are off their natural
    // alignment and the reader may not rely on it.
    std::vector<std::uint8_t> shifted(ONE_TRIANGLE_BLOB.size() + 1);
    std::copy(ONE_TRIANGLE_BLOB.begin(), ONE_TRIANGLE_BLOB.end(), shifted.begin() + 1);
    auto back = blob::read(std::span(shifted).subspan(1), NAME);
    ASSERT_TRUE(back);
    EXPECT_TRUE(same_bits(*back, one_triangle()));
}

}  // namespace
