#pragma once
// The one error of the volume engine: field builds, hollowing, infill, drainage and
// relief all return it.
//
// Sixteen variants, in this order (`variant().index()` is the position):
//
//   0  EmptyMesh       {}                                  "a field needs a mesh with at least one face"
//   1  Cancelled       {}                                  "the run was stopped"
//   2  BadVoxelSize    (voxel size, mm)                    "the voxel size must be a positive length, got 0 mm"
//   3  BadBand         (band width, voxels)                "the band must be at least one voxel wide, got 0.5 voxels"
//   4  BadIsoLevel     (iso level, mm)                     "the isosurface must be at a finite distance ..., got inf mm"
//   5  BadThickness    (wall thickness, mm)                "the wall must be a positive thickness, got -1.5 mm"
//   6  BadScale        (placement without translation)     "a model placed by [[-1, 0, 0], ...] has a direction ..."
//   7  BadAmplitude    (relief amplitude, mm)              "a relief needs an amplitude to move the surface by, got 0 mm"
//   8  BadTile         (tile size, mm)                     "a tiled relief needs a tile of positive size, got 0 mm"
//   9  UnmappedMesh    {faces, mapped}                     "the texture covers 10 of the mesh's 12 faces"
//  10  MissingTexture  {wanted, given}                     "the map is textured from 3 images and 2 were handed over"
//  11  BadCell         (infill cell size, mm)              "the infill cell must be a positive length, got 0 mm"
//  12  BadDensity      (infill density)                    "the infill density must be between 0 and 1, got 1"
//  13  BadDrain        {index}                             "drain hole 2 has no width, no depth or no direction ..."
//  14  BadChannel      {index}                             "drain channel 0 needs a width and at least two points ..."
//  15  TooFine         {needed_bytes, budget_bytes,        "a 0.05 mm lattice over this model needs 1907 MB, past the
//                       voxel_mm, fits_at_mm}               1536 MB it may take; 0.056 mm fits"
//
// Message rules: floats in their shortest positional form without ".0" ("2", "-0",
// "0.05", "NaN", "inf", "-inf"); counts in plain decimal; bytes in MB as the count
// shifted right by 20 bits (rounded down, so under 1 MiB reads 0); the matrix as its
// three columns [[x, y, z], [x, y, z], [x, y, z]].
//
// Debug forms: the variant name; a variant with one unnamed value adds it in
// parentheses, one with named values adds `name: value` pairs in braces, in declaration
// order. Floats there keep ".0" on whole numbers: `BadThickness(0.0)`,
// `UnmappedMesh { faces: 12, mapped: 10 }`, `BadScale([[1.0, 0.0, 0.0], ...])`.
//
// No variant wraps another error: `source()` is always nullptr. Values raised by an
// inner operation pass unchanged through the operations that called it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "core_base/error.hpp"
#include "core_geometry/math.hpp"

namespace core_volume::error {

class VolumeError final : public core_base::error::Error {
public:
    // The mesh has no vertices.
    struct EmptyMesh {
        friend bool operator==(const EmptyMesh&, const EmptyMesh&) = default;
    };
    // The caller's cancel hook answered true.
    struct Cancelled {
        friend bool operator==(const Cancelled&, const Cancelled&) = default;
    };
    // The voxel size is zero, negative, infinite or not a number.
    struct BadVoxelSize {
        float voxel_mm = 0.0F;
        friend bool operator==(const BadVoxelSize&, const BadVoxelSize&) = default;
    };
    // The band is narrower than one voxel.
    struct BadBand {
        float band_voxels = 0.0F;
        friend bool operator==(const BadBand&, const BadBand&) = default;
    };
    // The iso level is infinite or not a number.
    struct BadIsoLevel {
        float iso_mm = 0.0F;
        friend bool operator==(const BadIsoLevel&, const BadIsoLevel&) = default;
    };
    // The wall thickness is zero, negative, infinite or not a number.
    struct BadThickness {
        float thickness_mm = 0.0F;
        friend bool operator==(const BadThickness&, const BadThickness&) = default;
    };
    // The model's placement without its translation has an entry that is not finite or
    // a determinant of 0 or less.
    struct BadScale {
        core_geometry::math::Mat3 placement;
        friend bool operator==(const BadScale&, const BadScale&) = default;
    };
    // The relief amplitude is zero, infinite or not a number (negative is allowed).
    struct BadAmplitude {
        float amplitude_mm = 0.0F;
        friend bool operator==(const BadAmplitude&, const BadAmplitude&) = default;
    };
    // The relief tile size is zero, negative, infinite or not a number.
    struct BadTile {
        float tile_mm = 0.0F;
        friend bool operator==(const BadTile&, const BadTile&) = default;
    };
    // The texture map does not map every face, or maps none: `faces` is the mesh's
    // face count, `mapped` the number of mapped faces.
    struct UnmappedMesh {
        std::size_t faces = 0;
        std::size_t mapped = 0;
        friend bool operator==(const UnmappedMesh&, const UnmappedMesh&) = default;
    };
    // A mapped face names an image beyond those handed over: `wanted` is the highest
    // image index named plus 1, `given` the number of images handed over.
    struct MissingTexture {
        std::size_t wanted = 0;
        std::size_t given = 0;
        friend bool operator==(const MissingTexture&, const MissingTexture&) = default;
    };
    // The infill's cell size is zero, negative, infinite or not a number.
    struct BadCell {
        float cell_mm = 0.0F;
        friend bool operator==(const BadCell&, const BadCell&) = default;
    };
    // The infill's density is not in (0, 1).
    struct BadDensity {
        float density = 0.0F;
        friend bool operator==(const BadDensity&, const BadDensity&) = default;
    };
    // The first drain hole (counting from 0) that cannot be drilled.
    struct BadDrain {
        std::size_t index = 0;
        friend bool operator==(const BadDrain&, const BadDrain&) = default;
    };
    // The first channel (counting from 0) that cannot be dug.
    struct BadChannel {
        std::size_t index = 0;
        friend bool operator==(const BadChannel&, const BadChannel&) = default;
    };
    // The field's estimated memory exceeds the caller's budget (not 0). `voxel_mm` is
    // the voxel size asked for; `fits_at_mm` is that size times the square root of
    // needed_bytes / budget_bytes (the ratio in 64-bit floats), worked out by the raiser.
    struct TooFine {
        std::uint64_t needed_bytes = 0;
        std::uint64_t budget_bytes = 0;
        float voxel_mm = 0.0F;
        float fits_at_mm = 0.0F;
        friend bool operator==(const TooFine&, const TooFine&) = default;
    };

    using Variant = std::variant<EmptyMesh, Cancelled, BadVoxelSize, BadBand, BadIsoLevel, BadThickness, BadScale,
                                 BadAmplitude, BadTile, UnmappedMesh, MissingTexture, BadCell, BadDensity, BadDrain,
                                 BadChannel, TooFine>;

    // Implicit, so that any variant converts where an error is expected.
    VolumeError(EmptyMesh v) : variant_(v) {}       // NOLINT
    VolumeError(Cancelled v) : variant_(v) {}       // NOLINT
    VolumeError(BadVoxelSize v) : variant_(v) {}    // NOLINT
    VolumeError(BadBand v) : variant_(v) {}         // NOLINT
    VolumeError(BadIsoLevel v) : variant_(v) {}     // NOLINT
    VolumeError(BadThickness v) : variant_(v) {}    // NOLINT
    VolumeError(BadScale v) : variant_(v) {}        // NOLINT
    VolumeError(BadAmplitude v) : variant_(v) {}    // NOLINT
    VolumeError(BadTile v) : variant_(v) {}         // NOLINT
    VolumeError(UnmappedMesh v) : variant_(v) {}    // NOLINT
    VolumeError(MissingTexture v) : variant_(v) {}  // NOLINT
    VolumeError(BadCell v) : variant_(v) {}         // NOLINT
    VolumeError(BadDensity v) : variant_(v) {}      // NOLINT
    VolumeError(BadDrain v) : variant_(v) {}        // NOLINT
    VolumeError(BadChannel v) : variant_(v) {}      // NOLINT
    VolumeError(TooFine v) : variant_(v) {}         // NOLINT

    [[nodiscard]] const Variant& variant() const { return variant_; }
    // The variant V when this error holds it, else nullptr.
    template <class V>
    [[nodiscard]] const V* get() const {
        return std::get_if<V>(&variant_);
    }

    // Same variant with equal values (float equality: a NaN value never compares equal).
    friend bool operator==(const VolumeError& a, const VolumeError& b) { return a.variant_ == b.variant_; }

    // The fixed message of the variant with its values written in (see above).
    [[nodiscard]] std::string message() const override;
    // `EmptyMesh`, `BadThickness(-1.5)`, `BadDrain { index: 2 }`, ...
    [[nodiscard]] std::string debug() const override;

private:
    Variant variant_;
};

}  // namespace core_volume::error
