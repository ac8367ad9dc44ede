/*
 * Reads scale, rotation and exposure-band arguments, and words the report on an imported model.
 * The parsers split the text, read each piece as a finite float and stop at the first refusal; the
 * check functions run the same parsers and keep only the reason. For the report, fit_in measures a
 * model's box against a printer's volume, and the describe functions turn results into phrases.
 * ImportReport::text puts these together, one labelled line each.
 */
#include "quorvel_cli/report.hpp"

#include <array>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "core_base/display.hpp"
#include "core_base/number.hpp"
#include "core_base/text.hpp"
#include "printer_profiles/material.hpp"

namespace quorvel_cli::report {
namespace {

// Every piece between separators, empty ones included, each trimmed.
std::vector<std::string_view> pieces(std::string_view text, char separator) {
    // The result has one piece more than there are separators: "1,,2" gives three and an empty
    // text gives one. A missing number therefore reaches number() and is refused there. The pieces
    // are views into the caller's text, which must outlive them.
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            out.push_back(values::trim(text.substr(start)));
            return out;
        }
        out.push_back(values::trim(text.substr(start, end - start)));
        start = end + 1;
    }
}

// One finite number: NaN, infinities and values beyond a float's range are refused
// here, where the text is read, rather than meeting the geometry later.
values::Read<float> number(std::string_view piece) {
    // Gives every unreadable piece the same wording, with the piece quoted. "nan", "inf" and
    // "1e40" pass this test, since f32 reads them, and are refused by the next line.
    if (!values::f32(piece)) return std::unexpected(core_base::text::debug_quoted(piece) + " is not a number");
    return values::finite_f32(piece);
}

template <class T>
std::optional<std::string> refusal(const values::Read<T>& r) {
    // Nothing returned means the text was accepted.
    if (r) return std::nullopt;
    return r.error();
}

}  // namespace

// Three pieces become x, y and z in that order. With `single`, one number fills all three, so "2"
// gives 2, 2, 2. Two pieces are refused either way, and of several bad numbers the first is
// reported.
values::Read<Vec3> parse_vec3(std::string_view text, bool single) {
    const std::vector<std::string_view> parts = pieces(text, ',');
    if (parts.size() == 3) {
        Vec3 v;
        for (int i = 0; i < 3; ++i) {
            auto n = number(parts[static_cast<std::size_t>(i)]);
            if (!n) return std::unexpected(n.error());
            v[i] = *n;
        }
        return v;
    }
    if (parts.size() == 1 && single) {
        auto n = number(parts.front());
        if (!n) return std::unexpected(n.error());
        return Vec3{*n, *n, *n};
    }
    return std::unexpected(std::string(single ? "expected one number or three separated by commas"
                                              : "expected three numbers separated by commas"));
}

// A scale may be one number for all axes; a rotation must name all three.
values::Read<Vec3> parse_scale(std::string_view text) { return parse_vec3(text, true); }

values::Read<Vec3> parse_rotation(std::string_view text) { return parse_vec3(text, false); }

// Expects the start and end of the band in millimetres, then its exposure in seconds. The order of
// the checks decides which reason is given when several apply.
values::Read<core_format::exposure::ExposureRange> parse_exposure_band(std::string_view text) {
    const std::vector<std::string_view> parts = pieces(text, ':');
    if (parts.size() != 3) return std::unexpected(std::string("expected FROM:TO:SECONDS"));
    float read[3] = {};
    for (std::size_t i = 0; i < 3; ++i) {
        auto n = number(parts[i]);
        if (!n) return std::unexpected(n.error());
        read[i] = *n;
    }
    const float from = read[0];
    const float to = read[1];
    const float seconds = read[2];
    // An empty band, where both ends are equal, is refused too. number() has already kept out NaN,
    // which would slip through this comparison and the two below.
    if (from >= to) {
        return std::unexpected("a band from " + core_base::number::text(from) + " mm to " +
                               core_base::number::text(to) + " mm holds no layers");
    }
    if (seconds <= 0.0F) return std::unexpected(core_base::number::text(seconds) + " s is not an exposure");
    // The bound a resin's own exposures have.
    if (seconds > printer_profiles::material::LONGEST_TIME_S) {
        return std::unexpected(core_base::number::text(seconds) + " s is more than an hour, expected at most " +
                               core_base::number::text(printer_profiles::material::LONGEST_TIME_S) + " s");
    }
    return core_format::exposure::ExposureRange{.from_mm = from, .to_mm = to, .exposure_s = seconds};
}

// These answer with the reason a text is refused, or nothing if it is good. Going through the
// parsers keeps both in agreement on what is accepted.
std::optional<std::string> check_scale(std::string_view text) { return refusal(parse_scale(text)); }
std::optional<std::string> check_rotation(std::string_view text) { return refusal(parse_rotation(text)); }
std::optional<std::string> check_exposure_band(std::string_view text) { return refusal(parse_exposure_band(text)); }

namespace {

// In the order of Vec3's components, so one index serves both.
constexpr std::array<char, 3> AXES = {'X', 'Y', 'Z'};

std::string joined(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += separator;
        out += pieces[i];
    }
    return out;
}

// Two spaces, the label padded to 14 columns, the value, a line break. A value can
// quote a name from a file (the printer's, a model's): it stays on its line, its
// control characters escaped.
void line(std::string& out, std::string_view label, std::string_view value) {
    // The width is a minimum: a label of 14 characters or more is not cut and runs straight into
    // its value.
    out += fmt::format("  {:<14}{}\n", label, core_base::display::shown(value));
}

}  // namespace

// The exact comparison with zero works because fit_in stores a plain 0 for anything within its
// tolerance. Written as a negated equality, it also counts a NaN in either field as not fitting.
bool Fit::fits() const {
    for (int i = 0; i < 3; ++i) {
        if (!(overflow[i] == 0.0F) || !(outside[i] == 0.0F)) return false;
    }
    return true;
}

// Measures two things per axis: how much larger the box is than the volume, and how far it reaches
// outside 0 to volume where it stands. With a volume of 100, a box from 90 to 110 has no overflow
// but lies 10 outside, past the far end; one from -5 to 95 lies 5 outside, below 0.
Fit fit_in(std::string printer, Vec3 lo, Vec3 hi, Vec3 volume) {
    Fit fit;
    fit.printer = std::move(printer);
    fit.volume = volume;
    for (int i = 0; i < 3; ++i) {
        const float over = (hi[i] - lo[i]) - volume[i];
        const float below = -lo[i];
        const float beyond = hi[i] - volume[i];
        // Only the larger overhang is kept. A box that sticks out at both ends is larger than the
        // volume, so its overflow reports it.
        const float out = below > beyond ? below : beyond;
        // Within a thousandth of a millimetre counts as fitting; NaN does too.
        fit.overflow[i] = over > 0.001F ? over : 0.0F;
        fit.outside[i] = out > 0.001F ? out : 0.0F;
        // Means something only where `outside` is above zero.
        fit.below[static_cast<std::size_t>(i)] = below > beyond;
    }
    return fit;
}

// An axis that is too large is listed only as "over", since moving the model would not make it
// fit. The others are listed with the side they stick out on, as in "no, over X by 2.000 mm, off
// the plate in Y by 5.000 mm below 0".
std::string describe_fit(const Fit& fit) {
    if (fit.fits()) return fit.printer + ": yes";
    std::vector<std::string> over;
    std::vector<std::string> off;
    for (std::size_t i = 0; i < 3; ++i) {
        const int a = static_cast<int>(i);
        if (fit.overflow[a] > 0.0F) {
            over.push_back(fmt::format("{} by {:.3f} mm", AXES[i], fit.overflow[a]));
        } else if (fit.outside[a] > 0.0F) {
            const std::string side = fit.below[i] ? std::string("below 0") : fmt::format("past {:.3f}", fit.volume[a]);
            off.push_back(fmt::format("{} by {:.3f} mm {}", AXES[i], fit.outside[a], side));
        }
    }
    std::vector<std::string> lists;
    if (!over.empty()) lists.push_back("over " + joined(over, ", "));
    if (!off.empty()) lists.push_back("off the plate in " + joined(off, ", "));
    return fit.printer + ": no, " + joined(lists, ", ");
}

// Only unbalanced edges make a mesh count as open. Branching edges are mentioned after a "yes",
// and the Euler characteristic is given for closed meshes alone.
std::string describe_closure(const core_geometry::validate::MeshDiagnostics& d) {
    const std::string_view word = d.shells == 1 ? "shell" : "shells";
    if (d.unbalanced_edges != 0) {
        return fmt::format("no ({} {}, {} edges that do not close)", d.shells, word, d.unbalanced_edges);
    }
    const std::string branching =
        d.non_manifold_edges != 0 ? fmt::format(", {} branching edges", d.non_manifold_edges) : std::string();
    return fmt::format("yes ({} {}, euler {}{})", d.shells, word, d.euler_characteristic, branching);
}

// Gives one phrase, the first that applies. Turned shells come before flipped faces, so when an
// orientable mesh has both, the flipped faces go unmentioned.
std::string describe_orientation(const core_geometry::orient::Orientation& o) {
    if (o.orientable) {
        if (o.inverted_shells > 0) {
            return fmt::format("turned {} inside-out {} outwards", o.inverted_shells,
                               o.inverted_shells == 1 ? "shell" : "shells");
        }
        if (o.flipped_faces > 0) return fmt::format("fixed {} inverted faces", o.flipped_faces);
        return "consistent";
    }
    if (o.flipped_faces > 0) return fmt::format("fixed {} inverted faces, the rest left as found", o.flipped_faces);
    return "left as found where no turning mends it";
}

// Lists the counts that are not zero, in a fixed order; a mesh with none of them gives an empty
// list.
std::vector<std::string> defects(const core_geometry::validate::MeshDiagnostics& d) {
    std::vector<std::string> out;
    const auto add = [&](std::uint64_t n, std::string_view what) {
        if (n != 0) out.push_back(fmt::format("{} {}", n, what));
    };
    add(d.boundary_edges, "open edges");
    add(d.degenerate_faces, "degenerate faces");
    add(d.duplicate_faces, "duplicate faces");
    add(d.unreferenced_vertices, "unused vertices");
    return out;
}

std::string ImportReport::text() const {
    std::string out = core_base::display::shown(core_base::text::path_text(input)) + "\n";

    std::string vertices = std::to_string(stats.vertices);
    // Adds the merged vertices back to show the count before welding: 100 left after merging 20
    // reads "100 (welded from 120)".
    if (welded.merged_vertices > 0) {
        vertices += fmt::format(" (welded from {})", stats.vertices + welded.merged_vertices);
    }
    line(out, "vertices", vertices);

    std::vector<std::string> dropped;
    if (!welded.dropped_faces.empty()) dropped.push_back(fmt::format("{} degenerate", welded.dropped_faces.size()));
    if (doubled != 0) dropped.push_back(fmt::format("{} doubled", doubled));
    std::string triangles = std::to_string(stats.faces);
    // Both reasons share one bracket, as in "12 (2 degenerate, 1 doubled dropped)".
    if (!dropped.empty()) triangles += " (" + joined(dropped, ", ") + " dropped)";
    line(out, "triangles", triangles);

    const Vec3 size = stats.max - stats.min;
    line(out, "size", fmt::format("{:.3f} x {:.3f} x {:.3f} mm", size.x, size.y, size.z));
    line(out, "bounds",
         fmt::format("[{:.3f}, {:.3f}, {:.3f}] .. [{:.3f}, {:.3f}, {:.3f}] mm", stats.min.x, stats.min.y, stats.min.z,
                     stats.max.x, stats.max.y, stats.max.z));
    line(out, "surface area", fmt::format("{:.3f} mm^2", stats.area_mm2));

    // Without diagnostics there is no telling whether the mesh is closed, so the volume is left
    // out along with the closure and defect lines.
    if (diagnostics) {
        const auto& d = *diagnostics;
        // An open surface encloses no definite volume, so the line appears only when every edge
        // balances.
        if (d.unbalanced_edges == 0) {
            std::string volume = fmt::format("{:.3f} mm^3", stats.volume_mm3);
            if (stats.overlapping) {
                volume += fmt::format(" ({} shells added up, so what they share counts twice)", d.shells);
            }
            line(out, "volume", volume);
        }
        line(out, "closed", describe_closure(d));
        for (const std::string& defect : defects(d)) line(out, "defect", defect);
        // Open edges already have their own defect line, so only the rest is noted: 10 unbalanced
        // with 4 open leaves 6. The test also keeps the difference above zero.
        if (d.unbalanced_edges > d.boundary_edges) {
            line(out, "note",
                 fmt::format("{} edges where faces lie folded together", d.unbalanced_edges - d.boundary_edges));
        }
    }
    if (orientation) line(out, "orientation", describe_orientation(*orientation));
    if (fit) line(out, "fits", describe_fit(*fit));
    return out;
}

}  // namespace quorvel_cli::report
