#pragma once
// The option records shared by several sub-commands. Each record adds its options to
// a command (`augment_args`, from the option table, under the group's help heading)
// and fills itself back from that command's parse result (`from_arg_matches`, each
// field by its option id, which is the field's name).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core_base/error.hpp"
#include "core_format/exposure.hpp"
#include "core_geometry/math.hpp"
#include "printer_profiles/support.hpp"
#include "quorvel_cli/hollowing.hpp"
#include "quorvel_cli/sliced_file.hpp"
#include "quorvel_cli/table.hpp"
#include "quorvel_cli/usage.hpp"

// Carries the first error out of a run of field reads: `target` takes the value of the
// expected `expr`, or the enclosing function returns its error.
#define QUORVEL_TAKE(target, expr)                           \
    do {                                                     \
        auto taken_ = (expr);                                \
        if (!taken_) return std::unexpected(taken_.error()); \
        target = std::move(*taken_);                         \
    } while (false)

namespace quorvel_cli::args {

using core_geometry::math::Vec3;

// Printer and resin, each by catalogue id or as a TOML file; the file wins.
struct ProfileArgs {
    std::optional<std::filesystem::path> profile;
    std::optional<std::string> printer;
    std::optional<std::filesystem::path> material;
    std::optional<std::string> resin;

    static void augment_args(table::Command& command);
    static std::expected<ProfileArgs, usage::Error> from_arg_matches(const table::Matches& matches);
};

// What the automatic orientation searches for.
enum class Goal : std::uint8_t {
    FewestSupports,  // the least resin in the supports
    LeastPeel,       // the lightest pull on the film
    ShortestPrint,   // the shortest stack
    Auto,            // every goal at once
};

// The names --orient-goal takes, each with its description, in the order of `Goal`
// (the order help lists them and a typed value is matched in). The option's default
// is the first name.
[[nodiscard]] const std::vector<table::Choice>& goal_choices();

// The goal of a name, matched exactly (case matters); nothing for any other text.
[[nodiscard]] std::optional<Goal> goal_named(std::string_view name);

// Where the model stands on the plate. No heading of its own: listed under "Model".
struct TransformArgs {
    std::optional<Vec3> rotate;  // degrees about X, Y and Z, applied in that order
    std::optional<Vec3> scale;   // per-axis factors
    bool center = false;         // centre on the plate and sit on z = 0
    bool orient = false;         // turn the model the way it prints best, at its scale, before anything else
    Goal orient_goal = Goal::FewestSupports;
    // How far the orientation may turn the model from the way its file stands it,
    // degrees; no limit when absent.
    std::optional<float> max_tilt;

    static void augment_args(table::Command& command);
    static std::expected<TransformArgs, usage::Error> from_arg_matches(const table::Matches& matches);
};

// What happens to a model on its way in: welding, validation, placement and relief,
// and how fine the volume lattice of relief and hollowing is. All under "Model", the
// relief options and --precision last.
struct ImportArgs {
    float weld_tolerance = 0.0F;  // millimetres
    bool no_validate = false;
    TransformArgs transform;
    std::optional<float> relief{};                        // depth in millimetres; negative sinks it in
    std::optional<std::filesystem::path> relief_image{};  // a picture tiled over the model, as typed
    float relief_tile = 12.0F;                            // width of one tile, millimetres
    float relief_angle = 0.0F;                            // turn of the tiles, degrees
    float precision = 0.5F;                               // 0 to 1, not checked here

    static void augment_args(table::Command& command);
    static std::expected<ImportArgs, usage::Error> from_arg_matches(const table::Matches& matches);
};

// What the models stand on: a support profile of the catalogue by id, or one read from
// a TOML file. Neither value is looked at while the command line is read.
struct SupportArgs {
    std::optional<std::string> supports{};                   // catalogue id
    std::optional<std::filesystem::path> support_profile{};  // TOML file, as typed

    static void augment_args(table::Command& command);
    static std::expected<SupportArgs, usage::Error> from_arg_matches(const table::Matches& matches);

    // The run's support profile: the file when one is given (the id is then not looked
    // up and the catalogue is not read), else the catalogue's profile of the id, else
    // none. A file that cannot be read or is not a valid support profile gives
    // "cannot load {path}" over the profile error; an id gives the catalogue lookup's
    // own chain ("run `quorvel profiles list` to see the {n} support profiles there
    // are" over "there is no support profile called {id} in the catalogue").
    [[nodiscard]] std::expected<std::optional<printer_profiles::support::SupportProfile>, core_base::error::SharedError>
    profile() const;
};

// How the model is cut into layers, and how long each is exposed.
struct SliceArgs {
    std::optional<float> layer_height;  // millimetres
    std::vector<core_format::exposure::ExposureRange> exposure_at;
    bool adaptive = false;
    float cusp = 0.0F;                       // millimetres
    std::optional<float> min_layer_height;   // millimetres
    std::uint8_t samples_per_layer = 1;      // never 0
    std::size_t slice_window = 0;            // layers
    bool check_drainage = false;

    static void augment_args(table::Command& command);
    static std::expected<SliceArgs, usage::Error> from_arg_matches(const table::Matches& matches);
};

// How each layer becomes a mask on the panel.
struct RasterArgs {
    bool no_anti_alias = false;
    std::optional<std::uint8_t> grey_levels;  // never 0
    std::optional<std::uint8_t> grey_floor;
    std::uint8_t blur = 0;                    // pixels, 0 to 8
    bool remove_islands = false;
    std::uint32_t hanging_passes = 0;
    std::optional<std::size_t> raster_window;
    sliced_file::CtbRevision ctb_version = sliced_file::CtbRevision::V4;

    static void augment_args(table::Command& command);
    static std::expected<RasterArgs, usage::Error> from_arg_matches(const table::Matches& matches);
};

// Everything one model's run is told, shared by slice, estimate and batch.
struct JobArgs {
    ProfileArgs profile;
    ImportArgs import;
    hollowing::HollowArgs hollow;
    SupportArgs support;
    SliceArgs slice;
    RasterArgs raster;
    bool strict = false;

    // Printer and resin, Model, Hollowing, Supports, Slicing, Masks, then --strict
    // (under "Masks").
    static void augment_args(table::Command& command);
    static std::expected<JobArgs, usage::Error> from_arg_matches(const table::Matches& matches);
};

}  // namespace quorvel_cli::args
