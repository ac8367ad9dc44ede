/*
 * Checks how every alternative of the volume error presents itself, from one table of hand-written
 * expectations. A row pairs an error value with its place in the variant, its sentence for the
 * user and its debug form. One loop then asks each value for all of these and also requires that
 * it names no underlying cause. The expected strings are literals, so any change of wording or
 * number format has to be repeated in the table.
 */
#include "core_volume/error.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

namespace {

using core_geometry::math::Mat3;
using core_volume::error::VolumeError;

// NaN never equals itself, so rows carrying it can be checked only through their text, where it is
// spelled NaN in both forms.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(VolumeError, MessagesAndDebugForms) {
    struct Case {
        VolumeError error;
        std::size_t index;  // the variant's position in the enumeration
        std::string message;
        // Floats keep a decimal point here but not in the message: 0.0F reads 0.0 here and 0
        // there.
        std::string debug;
    };
    // A mirror with a shear: written row by row it would read differently.
    const Mat3 mirror = Mat3::from_cols({-1.0F, 0.5F, 0.0F}, {0.0F, 2.0F, 0.0F}, {0.0F, 0.0F, 1.0F});
    // The columns are diagonal, so this matrix pins only how NaN and a negative infinity print
    // inside the brackets; the sheared one above pins that columns are written first.
    const Mat3 broken = Mat3::from_cols({1.0F, 0.0F, 0.0F}, {0.0F, kNaN, 0.0F}, {0.0F, 0.0F, -kInf});
    // Variants with a payload may take several rows, for signed zero, infinities or rounding.
    // Sizes in TooFine are whole units of 1048576 bytes, rounded down: 2000000000 gives 1907, and
    // 1048575, one byte short of a unit, gives 0. The largest 64-bit count must give
    // 17592186044415; adding before the division would wrap, and going through double would round
    // up to 17592186044416. Floats print in short form, so 0.05F reads 0.05.
    const std::vector<Case> cases{
        {VolumeError::EmptyMesh{}, 0, "a field needs a mesh with at least one face", "EmptyMesh"},
        {VolumeError::Cancelled{}, 1, "the run was stopped", "Cancelled"},
        {VolumeError::BadVoxelSize{0.0F}, 2, "the voxel size must be a positive length, got 0 mm",
         "BadVoxelSize(0.0)"},
        {VolumeError::BadVoxelSize{-0.0F}, 2, "the voxel size must be a positive length, got -0 mm",
         "BadVoxelSize(-0.0)"},
        {VolumeError::BadBand{0.5F}, 3, "the band must be at least one voxel wide, got 0.5 voxels", "BadBand(0.5)"},
        {VolumeError::BadIsoLevel{kInf}, 4, "the isosurface must be at a finite distance from the mesh, got inf mm",
         "BadIsoLevel(inf)"},
        {VolumeError::BadIsoLevel{-kInf}, 4,
         "the isosurface must be at a finite distance from the mesh, got -inf mm", "BadIsoLevel(-inf)"},
        {VolumeError::BadThickness{0.0F}, 5, "the wall must be a positive thickness, got 0 mm", "BadThickness(0.0)"},
        {VolumeError::BadThickness{-1.5F}, 5, "the wall must be a positive thickness, got -1.5 mm",
         "BadThickness(-1.5)"},
        {VolumeError::BadThickness{kNaN}, 5, "the wall must be a positive thickness, got NaN mm",
         "BadThickness(NaN)"},
        {VolumeError::BadScale{mirror}, 6,
         "a model placed by [[-1, 0.5, 0], [0, 2, 0], [0, 0, 1]] has a direction with no size to hollow",
         "BadScale([[-1.0, 0.5, 0.0], [0.0, 2.0, 0.0], [0.0, 0.0, 1.0]])"},
        {VolumeError::BadScale{broken}, 6,
         "a model placed by [[1, 0, 0], [0, NaN, 0], [0, 0, -inf]] has a direction with no size to hollow",
         "BadScale([[1.0, 0.0, 0.0], [0.0, NaN, 0.0], [0.0, 0.0, -inf]])"},
        {VolumeError::BadAmplitude{0.0F}, 7, "a relief needs an amplitude to move the surface by, got 0 mm",
         "BadAmplitude(0.0)"},
        {VolumeError::BadTile{-2.0F}, 8, "a tiled relief needs a tile of positive size, got -2 mm",
         "BadTile(-2.0)"},
        {VolumeError::UnmappedMesh{.faces = 12, .mapped = 10}, 9, "the texture covers 10 of the mesh's 12 faces",
         "UnmappedMesh { faces: 12, mapped: 10 }"},
        {VolumeError::MissingTexture{.wanted = 3, .given = 2}, 10,
         "the map is textured from 3 images and 2 were handed over", "MissingTexture { wanted: 3, given: 2 }"},
        {VolumeError::BadCell{0.0F}, 11, "the infill cell must be a positive length, got 0 mm", "BadCell(0.0)"},
        {VolumeError::BadDensity{1.0F}, 12, "the infill density must be between 0 and 1, got 1", "BadDensity(1.0)"},
        {VolumeError::BadDensity{0.05F}, 12, "the infill density must be between 0 and 1, got 0.05",
         "BadDensity(0.05)"},
        {VolumeError::BadDrain{2}, 13, "drain hole 2 has no width, no depth or no direction to be drilled in",
         "BadDrain { index: 2 }"},
        {VolumeError::BadChannel{0}, 14, "drain channel 0 needs a width and at least two points to be dug along",
         "BadChannel { index: 0 }"},
        {VolumeError::TooFine{.needed_bytes = 2'000'000'000,
                              .budget_bytes = 1'610'612'736,
                              .voxel_mm = 0.05F,
                              .fits_at_mm = 0.056F},
         15, "a 0.05 mm lattice over this model needs 1907 MB, past the 1536 MB it may take; 0.056 mm fits",
         "TooFine { needed_bytes: 2000000000, budget_bytes: 1610612736, voxel_mm: 0.05, fits_at_mm: 0.056 }"},
        {VolumeError::TooFine{.needed_bytes = 1'048'575, .budget_bytes = 1, .voxel_mm = 1.0F, .fits_at_mm = 1024.0F},
         15, "a 1 mm lattice over this model needs 0 MB, past the 0 MB it may take; 1024 mm fits",
         "TooFine { needed_bytes: 1048575, budget_bytes: 1, voxel_mm: 1.0, fits_at_mm: 1024.0 }"},
        {VolumeError::TooFine{.needed_bytes = std::numeric_limits<std::uint64_t>::max(),
                              .budget_bytes = 1'048'576,
                              .voxel_mm = 0.01F,
                              .fits_at_mm = 42.94967F},
         15,
         "a 0.01 mm lattice over this model needs 17592186044415 MB, past the 1 MB it may take; 42.94967 mm fits",
         "TooFine { needed_bytes: 18446744073709551615, budget_bytes: 1048576, voxel_mm: 0.01, fits_at_mm: "
         "42.94967 }"},
    };
    for (const Case& c : cases) {
        // Several rows share an index, so the debug text is what tells a failing row apart.
        SCOPED_TRACE(c.debug);
        // Pins the order of the alternatives: inserting one before the end shifts the index of all
        // that follow.
        EXPECT_EQ(c.error.variant().index(), c.index);
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_EQ(c.error.debug(), c.debug);
        // No alternative wraps another error, so the chain of causes ends here for each row.
        EXPECT_EQ(c.error.source(), nullptr);
    }
}

}  // namespace
