#pragma once
// The plate file: a TOML text that describes a whole plate (printer, resin, layer
// height, whether the models are spread over the plate, and one table per model with
// its mesh file, rotation, scale, place on the plate, support profile and hollowing),
// and its staging.
//
//   printer = "elegoo-saturn-4"      # optional, stands in for --printer
//   resin = "grey"                   # optional, stands in for --resin
//   layer_height_mm = 0.05           # optional, stands in for --layer-height
//   arrange = false                  # optional, as --arrange
//   [[model]]                        # one or more
//   path = "parts/a.stl"             # from the plate file's folder, or absolute
//   rotate = [0, 0, 90]              # degrees about X, Y, Z
//   scale = 2                        # or [x, y, z]
//   position = [60, 40]              # X and Y of the model's centre on the plate, mm
//   supports = "medium"              # catalogue support profile id
//   hollow = { wall_mm = 2, mode = "internal" }
//
// The reader refuses keys it does not know at every level. Models may also be one
// inline array of tables; a model may be an array of its six values in key order, and
// `hollow` an array [wall_mm] or [wall_mm, mode]. `rotate`, `position`, the six-value
// model and the two-value `hollow` ignore values past their length; `scale` as an
// array takes exactly three numbers. Numbers may be TOML floats or integers and are
// held as 32-bit floats.
//
// An option given on the command line applies to every model and wins over the
// file; the file fills in what the command line leaves open.
//
// Staging's errors, outermost first:
//   "cannot read {plate}"            <- the read error (also: not UTF-8)
//   "{plate} is not a plate file"    <- "line L, column C: " + the reader's message
//   "{plate} names no [[model]]"
//   "a plate that is arranged places every model itself; drop `position` or `arrange`"
//   the checks of a plate of several models (see `stage::fits_several`), the profile
//   and support lookups, `Shaping::of` and plate building, passed on unchanged.

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core_base/error.hpp"
#include "core_base/record.hpp"
#include "core_geometry/math.hpp"
#include "quorvel_cli/args.hpp"
#include "quorvel_cli/hollowing.hpp"
#include "quorvel_cli/profiles.hpp"
#include "quorvel_cli/stage.hpp"

namespace quorvel_cli::plate_file {

// One factor for all three axes, or the factors of X, Y and Z.
struct Scale {
    std::variant<float, std::array<float, 3>> factors{1.0F};

    // The factors of X, Y and Z.
    [[nodiscard]] core_geometry::math::Vec3 per_axis() const;
    friend bool operator==(const Scale&, const Scale&) = default;
};

// Hollowing of one model.
struct Wall {
    float wall_mm = 0.0F;
    hollowing::Mode mode = hollowing::Mode::Internal;
    friend bool operator==(const Wall&, const Wall&) = default;
};

// One model of the plate.
struct ModelEntry {
    std::filesystem::path path{};                  // as written in the file
    std::optional<std::array<float, 3>> rotate{};  // degrees about X, Y, Z
    std::optional<Scale> scale{};
    std::optional<std::array<float, 2>> position{};  // X and Y on the plate, mm
    std::optional<std::string> supports{};          // catalogue support profile id
    std::optional<Wall> hollow{};
};

// The whole file.
struct PlateFile {
    std::optional<std::string> printer{};
    std::optional<std::string> resin{};
    std::optional<float> layer_height_mm{};
    bool arrange = false;
    std::vector<ModelEntry> model{};  // in file order
};

// The whole text as a plate file, or the TOML reader's error: a syntax error, or the
// first value that does not fit, with its place in the text when the reader knows it.
[[nodiscard]] std::expected<PlateFile, core_base::record::ReadError> read(std::string_view text);

// A reader's error as shown to the user: "line L, column C: " and its message, or the
// message alone when the place is unknown.
[[nodiscard]] std::string placed(const core_base::record::ReadError& error);

// What staging settles before any model is opened: the models with their mesh paths
// and settings, the profiles, the layer height and the arrange flag.
struct Planned {
    std::vector<quorvel_cli::stage::Input> models{};  // in file order
    profiles::Chosen chosen{};
    float layer_height = 0.0F;  // mm
    bool arrange = false;
};

// Reads the plate file at `path` (as typed) and settles the run's settings against the
// command line: everything of staging except plate building.
[[nodiscard]] std::expected<Planned, core_base::error::SharedError> plan(const std::filesystem::path& path,
                                                                         bool arrange, const args::JobArgs& job);

// The plate file at `path` onto one staged plate: `plan`, then plate building.
[[nodiscard]] std::expected<quorvel_cli::stage::Staged, core_base::error::SharedError> stage(
    const std::filesystem::path& path, bool arrange, const args::JobArgs& job,
    const quorvel_cli::stage::Console& console);

}  // namespace quorvel_cli::plate_file
