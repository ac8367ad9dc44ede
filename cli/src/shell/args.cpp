/*
 * Declares the options that commands share and reads them back into typed structs. Each group
 * comes as a pair: augment_args adds its options to a command, and from_arg_matches fetches the
 * same names from the parsed matches. A name changed on one side has to change on the other.
 * JobArgs joins the other groups in both directions, and the small readers at the top adapt
 * parsing functions to the form the matches take.
 */
#include "quorvel_cli/args.hpp"

#include <array>

#include "core_base/text.hpp"
#include "quorvel_cli/options.hpp"
#include "quorvel_cli/profiles.hpp"
#include "quorvel_cli/report.hpp"

namespace quorvel_cli::args {
namespace {

// An option that was not given stays empty and does not become an empty path, so callers can tell
// the two apart.
std::optional<std::filesystem::path> as_path(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::filesystem::path(*text);
}

// A whole number in lo..=hi, as the option's check reads it.
template <class T, std::int64_t Lo, std::int64_t Hi>
values::Read<T> ranged(std::string_view text) {
    // The bounds are template parameters, so each instantiation is a plain function that can be
    // handed over as a reader. The number is read in 64 bits and checked first; the cast below
    // keeps its value as long as Lo to Hi fits T.
    auto r = values::ranged(text, Lo, Hi);
    if (!r) return std::unexpected(r.error());
    return static_cast<T>(*r);
}

values::Read<sliced_file::CtbRevision> ctb(std::string_view text) {
    // Turns the empty result of an unknown revision into an error with a message, which is the
    // form a reader has to return.
    if (auto r = sliced_file::ctb_revision(text)) return *r;
    return std::unexpected(std::string("not a CTB revision"));
}

// The parser has already refused a name the option does not list, so a miss here
// means the table and the enumeration disagree.
values::Read<Goal> goal(std::string_view text) {
    if (auto g = goal_named(text)) return *g;
    return std::unexpected(std::string("not one of the names --orient-goal takes"));
}

}  // namespace

void ProfileArgs::augment_args(table::Command& command) { command.add(options::printer_and_resin()); }

std::expected<ProfileArgs, usage::Error> ProfileArgs::from_arg_matches(const table::Matches& m) {
    ProfileArgs a;
    std::optional<std::string> text;
    // `text` serves two options in turn, so each has to be turned into a path before the next one
    // is read into it.
    QUORVEL_TAKE(text, m.text("profile"));
    a.profile = as_path(text);
    QUORVEL_TAKE(a.printer, m.text("printer"));
    QUORVEL_TAKE(text, m.text("material"));
    a.material = as_path(text);
    QUORVEL_TAKE(a.resin, m.text("resin"));
    return a;
}

const std::vector<table::Choice>& goal_choices() {
    // Built on the first call and kept for the whole run, so the returned reference stays valid.
    // The order matters: goal_named pairs these names with its goals by position.
    static const std::vector<table::Choice> choices{
        {"fewest-supports", "The least resin in the supports"},
        {"least-peel", "The lightest pull on the film"},
        {"shortest-print", "The shortest stack"},
        {"auto", "Every goal at once, each giving up as even a share of its best as it can"},
    };
    return choices;
}

std::optional<Goal> goal_named(std::string_view name) {
    // Matches goal_choices() by index, so "least-peel" at 1 gives LeastPeel. Reordering one list
    // alone would give names the wrong goal without any error. The loop stops at the shorter list,
    // so a name added without a goal is reported as unknown.
    constexpr std::array GOALS = {Goal::FewestSupports, Goal::LeastPeel, Goal::ShortestPrint, Goal::Auto};
    const std::vector<table::Choice>& choices = goal_choices();
    for (std::size_t i = 0; i < choices.size() && i < GOALS.size(); ++i) {
        if (choices[i].name == name) return GOALS[i];
    }
    return std::nullopt;
}

void TransformArgs::augment_args(table::Command& command) { command.add(options::placement()); }

std::expected<TransformArgs, usage::Error> TransformArgs::from_arg_matches(const table::Matches& m) {
    TransformArgs a;
    // The rotation and scale have parsers of their own because each becomes a Vec3, whereas
    // max_tilt is a single number.
    QUORVEL_TAKE(a.rotate, m.optional<Vec3>("rotate", report::parse_rotation));
    QUORVEL_TAKE(a.scale, m.optional<Vec3>("scale", report::parse_scale));
    QUORVEL_TAKE(a.center, m.flag("center"));
    QUORVEL_TAKE(a.orient, m.flag("orient"));
    QUORVEL_TAKE(a.orient_goal, m.defaulted<Goal>("orient_goal", goal));
    QUORVEL_TAKE(a.max_tilt, m.optional<float>("max_tilt", values::f32));
    return a;
}

// The placement options come in through TransformArgs, so a command that takes ImportArgs must not
// add TransformArgs as well, or they would be declared twice.
void ImportArgs::augment_args(table::Command& command) {
    command.add(options::model());
    TransformArgs::augment_args(command);
    command.add(options::relief());
}

std::expected<ImportArgs, usage::Error> ImportArgs::from_arg_matches(const table::Matches& m) {
    ImportArgs a;
    QUORVEL_TAKE(a.weld_tolerance, m.defaulted<float>("weld_tolerance", values::f32));
    QUORVEL_TAKE(a.no_validate, m.flag("no_validate"));
    // The nested group reads from the same matches: groups are nested in the structs but flat on
    // the command line.
    QUORVEL_TAKE(a.transform, TransformArgs::from_arg_matches(m));
    QUORVEL_TAKE(a.relief, m.optional<float>("relief", values::f32));
    std::optional<std::string> image;
    QUORVEL_TAKE(image, m.text("relief_image"));
    a.relief_image = as_path(image);
    QUORVEL_TAKE(a.relief_tile, m.defaulted<float>("relief_tile", values::f32));
    QUORVEL_TAKE(a.relief_angle, m.defaulted<float>("relief_angle", values::f32));
    QUORVEL_TAKE(a.precision, m.defaulted<float>("precision", values::f32));
    return a;
}

void SupportArgs::augment_args(table::Command& command) { command.add(options::supports()); }

std::expected<SupportArgs, usage::Error> SupportArgs::from_arg_matches(const table::Matches& m) {
    SupportArgs a;
    QUORVEL_TAKE(a.supports, m.text("supports"));
    std::optional<std::string> text;
    QUORVEL_TAKE(text, m.text("support_profile"));
    a.support_profile = as_path(text);
    return a;
}

// Finds the support profile to use. A file given by path wins over a named one when both are
// present. With neither, the result is a success that holds an empty optional, so callers have to
// check twice: first for an error, then for a profile.
std::expected<std::optional<printer_profiles::support::SupportProfile>, core_base::error::SharedError>
SupportArgs::profile() const {
    using Profile = std::optional<printer_profiles::support::SupportProfile>;
    if (support_profile) {
        auto loaded = printer_profiles::support::SupportProfile::load(*support_profile);
        if (!loaded) {
            // The load error is wrapped so that the message names the file. The failed lookup of a
            // name further down is passed on as it is.
            return std::unexpected(std::make_shared<const core_base::error::Context>(
                "cannot load " + core_base::text::path_text(*support_profile), std::move(loaded.error())));
        }
        return Profile(std::move(*loaded));
    }
    if (supports) {
        auto found = profiles::support(*supports);
        if (!found) return std::unexpected(found.error());
        return Profile(std::move(*found));
    }
    return Profile();
}

void SliceArgs::augment_args(table::Command& command) { command.add(options::slicing()); }

std::expected<SliceArgs, usage::Error> SliceArgs::from_arg_matches(const table::Matches& m) {
    SliceArgs a;
    QUORVEL_TAKE(a.layer_height, m.optional<float>("layer_height", values::f32));
    // Read as a list, because exposures can be set for more than one range of heights.
    QUORVEL_TAKE(a.exposure_at, m.many<core_format::exposure::ExposureRange>("exposure_at", report::parse_exposure_band));
    QUORVEL_TAKE(a.adaptive, m.flag("adaptive"));
    QUORVEL_TAKE(a.cusp, m.defaulted<float>("cusp", values::f32));
    QUORVEL_TAKE(a.min_layer_height, m.optional<float>("min_layer_height", values::f32));
    QUORVEL_TAKE(a.samples_per_layer, m.defaulted<std::uint8_t>("samples_per_layer", values::nonzero_u8));
    QUORVEL_TAKE(a.slice_window, m.defaulted<std::size_t>("slice_window", values::usize));
    QUORVEL_TAKE(a.check_drainage, m.flag("check_drainage"));
    return a;
}

void RasterArgs::augment_args(table::Command& command) { command.add(options::masks()); }

std::expected<RasterArgs, usage::Error> RasterArgs::from_arg_matches(const table::Matches& m) {
    RasterArgs a;
    QUORVEL_TAKE(a.no_anti_alias, m.flag("no_anti_alias"));
    QUORVEL_TAKE(a.grey_levels, m.optional<std::uint8_t>("grey_levels", values::nonzero_u8));
    // Zero is a valid floor, so this takes a range from 0, unlike the level count above, which is
    // read with nonzero_u8.
    QUORVEL_TAKE(a.grey_floor, m.optional<std::uint8_t>("grey_floor", ranged<std::uint8_t, 0, 255>));
    QUORVEL_TAKE(a.blur, m.defaulted<std::uint8_t>("blur", ranged<std::uint8_t, 0, 8>));
    QUORVEL_TAKE(a.remove_islands, m.flag("remove_islands"));
    // The upper bound is the largest 32-bit unsigned value, so the range covers the whole type. It
    // would not fit a signed 32-bit number, which is why the bounds are 64 bits wide.
    QUORVEL_TAKE(a.hanging_passes, m.defaulted<std::uint32_t>("hanging_passes", ranged<std::uint32_t, 0, 4294967295>));
    QUORVEL_TAKE(a.raster_window, m.optional<std::size_t>("raster_window", values::usize));
    QUORVEL_TAKE(a.ctb_version, m.defaulted<sliced_file::CtbRevision>("ctb_version", ctb));
    return a;
}

// Adds every group a full job needs, so a command built on JobArgs must not add one of them again.
void JobArgs::augment_args(table::Command& command) {
    ProfileArgs::augment_args(command);
    ImportArgs::augment_args(command);
    hollowing::HollowArgs::augment_args(command);
    SupportArgs::augment_args(command);
    SliceArgs::augment_args(command);
    RasterArgs::augment_args(command);
    command.add(options::job());
}

// All groups read from one set of matches, so option names have to be unique across them:
// "profile" belongs to the printer and "support_profile" to the supports. Only "strict" is read
// here directly.
std::expected<JobArgs, usage::Error> JobArgs::from_arg_matches(const table::Matches& m) {
    JobArgs a;
    QUORVEL_TAKE(a.profile, ProfileArgs::from_arg_matches(m));
    QUORVEL_TAKE(a.import, ImportArgs::from_arg_matches(m));
    QUORVEL_TAKE(a.hollow, hollowing::HollowArgs::from_arg_matches(m));
    QUORVEL_TAKE(a.support, SupportArgs::from_arg_matches(m));
    QUORVEL_TAKE(a.slice, SliceArgs::from_arg_matches(m));
    QUORVEL_TAKE(a.raster, RasterArgs::from_arg_matches(m));
    QUORVEL_TAKE(a.strict, m.flag("strict"));
    return a;
}

#undef QUORVEL_TAKE

}  // namespace quorvel_cli::args
