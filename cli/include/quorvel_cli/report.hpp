#pragma once
// Values of several numbers read from the command line: three-number vectors for
// --rotate and --scale, and exposure bands for --exposure-at. Each piece is trimmed
// of white space; the messages are those the option errors quote.
//
// The import report: what loading, welding and repairing one model found, and
// whether it fits the printer, with its text form.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core_format/exposure.hpp"
#include "core_geometry/math.hpp"
#include "core_geometry/orient.hpp"
#include "core_geometry/validate.hpp"
#include "core_geometry/weld.hpp"
#include "quorvel_cli/stats.hpp"
#include "quorvel_cli/values.hpp"

namespace quorvel_cli::report {

using Vec3 = core_geometry::math::Vec3;

// "X,Y,Z", or one number alone when `single` allows it (repeated into all three).
// The count of pieces is judged before any piece is read.
[[nodiscard]] values::Read<Vec3> parse_vec3(std::string_view text, bool single);

// --scale: one factor or three.
[[nodiscard]] values::Read<Vec3> parse_scale(std::string_view text);

// --rotate: three angles in degrees.
[[nodiscard]] values::Read<Vec3> parse_rotation(std::string_view text);

// "FROM:TO:SECONDS": a band of print height and its exposure. Bands are not checked
// against each other.
[[nodiscard]] values::Read<core_format::exposure::ExposureRange> parse_exposure_band(std::string_view text);

// The option table's checks over the three parsers above.
[[nodiscard]] std::optional<std::string> check_scale(std::string_view text);
[[nodiscard]] std::optional<std::string> check_rotation(std::string_view text);
[[nodiscard]] std::optional<std::string> check_exposure_band(std::string_view text);

// How a model's bounds compare with a printer's build volume. Each value that is not
// above 0.001 mm (NaN included) is 0.
struct Fit {
    std::string printer{};  // the printer's name
    Vec3 overflow{};      // per axis: extent minus build volume, mm
    Vec3 outside{};       // per axis: the larger of -min and max minus build volume, mm
    // Per axis, which way `outside` reaches: below 0 (true) or past the build volume.
    std::array<bool, 3> below{};
    Vec3 volume{};        // the build volume the bounds were judged in, mm

    // All six values are exactly 0.
    [[nodiscard]] bool fits() const;
};

// The fit of the bounds `lo` .. `hi` (mm, plate coordinates) in a build volume of
// `volume` mm: per axis the overflow (extent past the volume) and how far the bounds
// reach out of it, and on which side; within 0.001 mm counts as fitting, so does NaN.
[[nodiscard]] Fit fit_in(std::string printer, Vec3 lo, Vec3 hi, Vec3 volume);

struct ImportReport {
    std::filesystem::path input{};  // the file path as passed in
    // The weld's merge count and the faces it dropped as degenerate; its mesh is
    // left empty.
    core_geometry::weld::Welded welded{};
    std::uint64_t doubled = 0;  // duplicate faces removed; 0 under --no-validate
    // Absent under --no-validate.
    std::optional<core_geometry::orient::Orientation> orientation{};
    std::optional<core_geometry::validate::MeshDiagnostics> diagnostics{};
    stats::MeshStats stats{};
    // Present exactly when a printer was chosen.
    std::optional<Fit> fit{};

    // The report's lines: the path, then "  vertices      ..." and the others, each
    // ending in a line break.
    [[nodiscard]] std::string text() const;
};

// "{printer}: yes", or "{printer}: no, over X by 1.000 mm, off the plate in Z by 2.000 mm
// below 0, Y by 3.000 mm past 120.000": how far and which way.
[[nodiscard]] std::string describe_fit(const Fit& fit);
// "yes (1 shell, euler 2)", "no (2 shells, 12 edges that do not close)".
[[nodiscard]] std::string describe_closure(const core_geometry::validate::MeshDiagnostics& diagnostics);
// "consistent", "fixed 3 inverted faces", "turned 1 inside-out shell outwards", ...
[[nodiscard]] std::string describe_orientation(const core_geometry::orient::Orientation& orientation);
// "4 open edges", "1 degenerate faces", ... each only when its count is not 0.
[[nodiscard]] std::vector<std::string> defects(const core_geometry::validate::MeshDiagnostics& diagnostics);

}  // namespace quorvel_cli::report
