/*
 * Turns a volume error into text in two forms: a sentence that explains the problem, and a compact
 * form with the alternative's name and its values. Both work by visiting the error's variant with
 * a stateless function object that has one overload per alternative. An alternative added to the
 * variant needs an overload in both objects, or the visits at the end no longer compile. Numbers
 * pass through `text` for sentences and through `file_text` for the compact form, and the two
 * should not be mixed within one form.
 */
#include "core_volume/error.hpp"

#include "core_base/number.hpp"

namespace core_volume::error {

using core_base::error::debug_tuple;
using core_base::error::DebugStruct;
using core_base::number::file_text;
using core_base::number::text;

namespace {

using Mat3 = core_geometry::math::Mat3;

// Whole mebibytes, rounded down.
std::string megabytes(std::uint64_t bytes) { return std::to_string(bytes >> 20U); }

// [[x, y, z], [x, y, z], [x, y, z]], column by column, each float written by `write`.
template <class Write>
std::string columns(const Mat3& m, Write write) {
    // The separator is written ahead of every column but the first, so none trails at the end.
    // `write` has to return a std::string, because the chain starts with a literal and needs a
    // string operand to concatenate.
    std::string out = "[";
    for (std::size_t j = 0; j < m.cols.size(); ++j) {
        if (j != 0) out += ", ";
        const auto& c = m.cols[j];
        out += "[" + write(c.x) + ", " + write(c.y) + ", " + write(c.z) + "]";
    }
    out += "]";
    return out;
}

// The two wrappers differ only in the number formatter, so the bracket layout of a matrix is the
// same in a sentence and in the compact form.
std::string message_columns(const Mat3& m) {
    return columns(m, [](float v) { return text(v); });
}
std::string debug_columns(const Mat3& m) {
    return columns(m, [](float v) { return file_text(v); });
}

// Every overload returns std::string, as std::visit requires one common result type. Alternatives
// without values leave their parameter unnamed. Lengths are written with their unit here, while
// the compact form gives bare numbers.
struct Message {
    std::string operator()(const VolumeError::EmptyMesh& /*e*/) const {
        return "a field needs a mesh with at least one face";
    }
    std::string operator()(const VolumeError::Cancelled& /*e*/) const { return "the run was stopped"; }
    std::string operator()(const VolumeError::BadVoxelSize& e) const {
        return "the voxel size must be a positive length, got " + text(e.voxel_mm) + " mm";
    }
    std::string operator()(const VolumeError::BadBand& e) const {
        return "the band must be at least one voxel wide, got " + text(e.band_voxels) + " voxels";
    }
    std::string operator()(const VolumeError::BadIsoLevel& e) const {
        return "the isosurface must be at a finite distance from the mesh, got " + text(e.iso_mm) + " mm";
    }
    std::string operator()(const VolumeError::BadThickness& e) const {
        return "the wall must be a positive thickness, got " + text(e.thickness_mm) + " mm";
    }
    // The whole placement matrix is printed, because the fault lies in a direction of it and not
    // in one single number.
    std::string operator()(const VolumeError::BadScale& e) const {
        return "a model placed by " + message_columns(e.placement) + " has a direction with no size to hollow";
    }
    std::string operator()(const VolumeError::BadAmplitude& e) const {
        return "a relief needs an amplitude to move the surface by, got " + text(e.amplitude_mm) + " mm";
    }
    std::string operator()(const VolumeError::BadTile& e) const {
        return "a tiled relief needs a tile of positive size, got " + text(e.tile_mm) + " mm";
    }
    // The covered count comes before the total, so mapped = 3 and faces = 10 read as "covers 3 of
    // the mesh's 10 faces". The compact form lists the same two fields the other way round.
    std::string operator()(const VolumeError::UnmappedMesh& e) const {
        return "the texture covers " + std::to_string(e.mapped) + " of the mesh's " + std::to_string(e.faces) +
               " faces";
    }
    std::string operator()(const VolumeError::MissingTexture& e) const {
        return "the map is textured from " + std::to_string(e.wanted) + " images and " + std::to_string(e.given) +
               " were handed over";
    }
    std::string operator()(const VolumeError::BadCell& e) const {
        return "the infill cell must be a positive length, got " + text(e.cell_mm) + " mm";
    }
    // The density is a plain ratio, which is why no unit follows it.
    std::string operator()(const VolumeError::BadDensity& e) const {
        return "the infill density must be between 0 and 1, got " + text(e.density);
    }
    // The index is the zero-based position in the list given to drain::drill, so the first hole is
    // reported as "drain hole 0". Holes and channels are counted separately.
    std::string operator()(const VolumeError::BadDrain& e) const {
        return "drain hole " + std::to_string(e.index) + " has no width, no depth or no direction to be drilled in";
    }
    // The index names the channel, not the point or segment within it that could not be used.
    std::string operator()(const VolumeError::BadChannel& e) const {
        return "drain channel " + std::to_string(e.index) + " needs a width and at least two points to be dug along";
    }
    // Both byte counts are cut down to whole mebibytes: 1,610,612,736 bytes print as 1536, and
    // anything under 1,048,576 prints as 0. The compact form keeps the exact bytes. The sentence
    // ends with the voxel size carried in the error as one that fits, so the reader has a value to
    // try next.
    std::string operator()(const VolumeError::TooFine& e) const {
        return "a " + text(e.voxel_mm) + " mm lattice over this model needs " + megabytes(e.needed_bytes) +
               " MB, past the " + megabytes(e.budget_bytes) + " MB it may take; " + text(e.fits_at_mm) + " mm fits";
    }
};

// One-value alternatives go through debug_tuple, which takes no field name. DebugStruct is used
// where a field is named, either because there are several values to tell apart or because a lone
// number is an index. Field names repeat the member names, so renaming a member calls for changing
// the string as well.
struct Debug {
    std::string operator()(const VolumeError::EmptyMesh& /*e*/) const { return "EmptyMesh"; }
    std::string operator()(const VolumeError::Cancelled& /*e*/) const { return "Cancelled"; }
    std::string operator()(const VolumeError::BadVoxelSize& e) const {
        return debug_tuple("BadVoxelSize", file_text(e.voxel_mm));
    }
    std::string operator()(const VolumeError::BadBand& e) const {
        return debug_tuple("BadBand", file_text(e.band_voxels));
    }
    std::string operator()(const VolumeError::BadIsoLevel& e) const {
        return debug_tuple("BadIsoLevel", file_text(e.iso_mm));
    }
    std::string operator()(const VolumeError::BadThickness& e) const {
        return debug_tuple("BadThickness", file_text(e.thickness_mm));
    }
    std::string operator()(const VolumeError::BadScale& e) const {
        return debug_tuple("BadScale", debug_columns(e.placement));
    }
    std::string operator()(const VolumeError::BadAmplitude& e) const {
        return debug_tuple("BadAmplitude", file_text(e.amplitude_mm));
    }
    std::string operator()(const VolumeError::BadTile& e) const {
        return debug_tuple("BadTile", file_text(e.tile_mm));
    }
    std::string operator()(const VolumeError::UnmappedMesh& e) const {
        return DebugStruct("UnmappedMesh")
            .field("faces", std::to_string(e.faces))
            .field("mapped", std::to_string(e.mapped))
            .finish();
    }
    std::string operator()(const VolumeError::MissingTexture& e) const {
        return DebugStruct("MissingTexture")
            .field("wanted", std::to_string(e.wanted))
            .field("given", std::to_string(e.given))
            .finish();
    }
    std::string operator()(const VolumeError::BadCell& e) const {
        return debug_tuple("BadCell", file_text(e.cell_mm));
    }
    std::string operator()(const VolumeError::BadDensity& e) const {
        return debug_tuple("BadDensity", file_text(e.density));
    }
    std::string operator()(const VolumeError::BadDrain& e) const {
        return DebugStruct("BadDrain").field("index", std::to_string(e.index)).finish();
    }
    std::string operator()(const VolumeError::BadChannel& e) const {
        return DebugStruct("BadChannel").field("index", std::to_string(e.index)).finish();
    }
    // The fields appear in the order they are added, and `finish` must come last, since it yields
    // the string that is returned.
    std::string operator()(const VolumeError::TooFine& e) const {
        return DebugStruct("TooFine")
            .field("needed_bytes", std::to_string(e.needed_bytes))
            .field("budget_bytes", std::to_string(e.budget_bytes))
            .field("voxel_mm", file_text(e.voxel_mm))
            .field("fits_at_mm", file_text(e.fits_at_mm))
            .finish();
    }
};

}  // namespace

// The visitor is a temporary without state, so a call leaves nothing behind and the error itself
// is not changed.
std::string VolumeError::message() const { return std::visit(Message{}, variant_); }

std::string VolumeError::debug() const { return std::visit(Debug{}, variant_); }

}  // namespace core_volume::error
