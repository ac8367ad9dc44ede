/*
 * Holds the command line's options as data: groups of rows, each giving an option's names, help,
 * arity, default, choices, ties to other options and a check on the typed text. The whole table is
 * built once, at the first call of an accessor, and the accessors then hand out references into
 * it. Commands add whole groups to themselves, and values are read back later by a row's id, so an
 * id is a contract with the code that reads it. Defaults are kept as text, in the same form as
 * typed values.
 */
#include "quorvel_cli/options.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "core_base/number.hpp"
#include "quorvel_cli/args.hpp"
#include "quorvel_cli/hollowing.hpp"
#include "quorvel_cli/report.hpp"
#include "quorvel_cli/sliced_file.hpp"

namespace quorvel_cli::options {
namespace {

using table::Arity;
using table::Choice;
using table::Group;
using table::Hint;
using table::Opt;
namespace number = core_base::number;

// Typed defaults, turned into their shortest text when the table is built.
constexpr float WELD_TOLERANCE_MM = 0.00001F;
// The --cusp row does not require --adaptive, so this default stands on a run with even layers
// too.
constexpr float CUSP_MM = 0.01F;
// A whole number, so it goes into its row through std::to_string and not through the float
// formatter.
constexpr std::size_t SLICE_WINDOW = 64;
// Zero asks for no extra layers after the islands are gone. The type matches the row's check,
// whose upper end, 4294967295, is the largest 32-bit unsigned value.
constexpr std::uint32_t HANGING_PASSES = 0;
// Used by --relief-tile, which requires --relief-image, which in turn requires --relief. Typing a
// tile width therefore calls for all three options.
constexpr float RELIEF_TILE_MM = 12.0F;
constexpr float RELIEF_ANGLE_DEG = 0.0F;
// One value serves two features: the lattice of --relief and the lattice of --hollow are both cut
// at this precision, so changing it alters the default result of both.
constexpr float PRECISION = 0.5F;
constexpr float INFILL_SIZE_MM = 5.0F;
// Counts only when --infill is given, since request_of otherwise leaves the infill unset. Together
// with the 5 mm cell above it gives grid walls of about 0.39 mm.
constexpr float INFILL_DENSITY = 0.15F;
constexpr float DRAIN_MM = 3.0F;
// A least depth rather than a fixed one: reaching in hollowing.cpp deepens a hole when the lift,
// the wall and two lattice cells together come to more than this. With no lift, a 4 mm wall and a
// 0.25 mm lattice, the hole is 4.5 mm deep.
constexpr float DRAIN_DEPTH_MM = 3.0F;
// The far end is as wide as the mouth, so holes are straight cylinders unless a smaller fraction
// is typed.
constexpr float DRAIN_TAPER = 1.0F;
// One diameter for the whole run: dug gives it to every channel, however many times --channel is
// repeated.
constexpr float CHANNEL_MM = 2.0F;

// A layer thickness, refused where it is read when it is no number, too large or not
// above zero, with the range the option takes; a text that is no number at all gets
// the float reader's words.
std::optional<std::string> check_layer_mm(std::string_view text) {
    // Read with the plain float reader and not finite_f32, because the branches below word NaN and
    // the infinities themselves and add the range to each message.
    auto v = values::f32(text);
    if (!v) return v.error();
    const std::string range = ", expected a number above 0 and at most " + number::text(MAX_LAYER_MM);
    // NaN has to be tested first. Every comparison with it is false, so it would slip past the
    // next two tests and be reported at the last one as a number that is not above 0.
    if (std::isnan(*v)) return "not a number" + range;
    // Positive infinity is caught here as well, being larger than the limit.
    if (*v > MAX_LAYER_MM) return "too large" + range;
    // Only negative infinity is left by now, which is why any infinity at this point is called too
    // small.
    if (std::isinf(*v)) return "too small" + range;
    // Catches zero and the finite negatives. The message leads with the value as read, so -1 is
    // answered with "-1 is not above 0" followed by the range.
    if (!(*v > 0.0F)) return number::text(*v) + " is not above 0" + range;
    // No text means the value is accepted; a returned string is the reason for refusing it.
    return std::nullopt;
}

// Takes the names from sliced_file's own list, in its order, so a revision added there is offered
// here without a second list to keep in step. The second field of each choice is left empty.
std::vector<Choice> ctb_choices() {
    std::vector<Choice> out;
    for (std::string_view n : sliced_file::CTB_REVISION_NAMES) out.push_back({std::string(n), {}});
    return out;
}

// Builds the row apart from the table that holds it. The default is the name sliced_file gives V4,
// and it has to be one of the names ctb_choices lists, or the row would offer a default that it
// does not accept when typed.
Opt ctb_version_row() {
    return Opt{.id = "ctb_version",
               .long_name = "ctb-version",
               .value_name = "N",
               .help = "Which `.ctb` revision to write, when the output is one",
               .arity = Arity::One,
               .default_text = std::string(sliced_file::name(sliced_file::CtbRevision::V4)),
               .choices = ctb_choices()};
}

// Every group is filled by its member initialiser, so constructing the struct builds the whole
// table. A row that leaves out its arity is a plain switch, one that takes a value says One or
// Many, and Count is for a switch whose repeats add up. A row without default text leaves the
// option absent when it is not typed, which lets the reading code tell "not given" from any value.
struct TableOfOptions {
    // Each row here is marked global, which the rows of the other groups are not; a row added to
    // this group needs the mark too. Quiet and verbose name each other as conflicts, so the rule
    // reads the same from either side. Verbose is counted: -vv is one option seen twice, not two
    // options. The config path is not required to be UTF-8, since a file name need not be valid
    // text.
    Group global{
        .name = "global",
        .heading = std::nullopt,
        .options = {
            Opt{.id = "json",
                .long_name = "json",
                .help = "Print one JSON document to stdout in place of the text report; logs and progress stay on "
                        "stderr",
                .global = true},
            Opt{.id = "quiet",
                .long_name = "quiet",
                .short_name = 'q',
                .help = "Print nothing but errors: no stage reports, no progress, no log below error",
                .conflicts = {"verbose"},
                .global = true},
            Opt{.id = "verbose",
                .long_name = "verbose",
                .short_name = 'v',
                .help = "Log more: -v for debug, -vv for trace. RUST_LOG, when set, wins over both",
                .arity = Arity::Count,
                .conflicts = {"quiet"},
                .global = true},
            Opt{.id = "no_progress",
                .long_name = "no-progress",
                .help = "Draw no progress bar, even on a terminal",
                .global = true},
            Opt{.id = "config",
                .long_name = "config",
                .value_name = "PATH",
                .help = "Flags written down in a TOML file, a table per subcommand; a flag typed here wins",
                .arity = Arity::One,
                .utf8 = false,
                .global = true,
                .hint = Hint::File},
        }};

    // Two pairs of options name the same thing in two ways, by file or by catalogue id. Neither
    // pair is declared as a conflict, so both may be typed together, and the precedence the help
    // promises has to be applied where the values are read. The rows carry no check either, so an
    // unknown id or a path that does not exist gets past the table. Only the two paths are exempt
    // from UTF-8; the ids are not.
    Group printer_and_resin{
        .name = "printer and resin",
        .heading = "Printer and resin",
        .options = {
            Opt{.id = "profile",
                .long_name = "profile",
                .short_name = 'p',
                .value_name = "PATH",
                .help = "Printer profile as a TOML file. Wins over --printer",
                .arity = Arity::One,
                .utf8 = false,
                .hint = Hint::File},
            Opt{.id = "printer",
                .long_name = "printer",
                .value_name = "ID",
                .help = "Printer from the catalogue, by id: --printer elegoo-mars-4-ultra",
                .arity = Arity::One},
            Opt{.id = "material",
                .long_name = "material",
                .short_name = 'm',
                .value_name = "PATH",
                .help = "Resin profile as a TOML file, holding the exposure and lift settings. Wins over --resin",
                .arity = Arity::One,
                .utf8 = false,
                .hint = Hint::File},
            Opt{.id = "resin",
                .long_name = "resin",
                .value_name = "ID",
                .help = "Resin from the catalogue, by id. Its numbers are retuned for the chosen printer",
                .arity = Arity::One},
        }};

    // The tolerance's default is formatted from the typed constant, so the help and the value used
    // cannot drift apart. Its check asks for a finite number and states no range of its own.
    Group model{
        .name = "model",
        .heading = "Model",
        .options = {
            Opt{.id = "weld_tolerance",
                .long_name = "weld-tolerance",
                .value_name = "MM",
                .help = "Distance below which vertices are merged, millimetres",
                .arity = Arity::One,
                .default_text = number::text(WELD_TOLERANCE_MM),
                .check = values::check<values::finite_f32>},
            Opt{.id = "no_validate",
                .long_name = "no-validate",
                .help = "Skip the topology check, dropping faces laid over others, and the orientation fix"},
        }};

    // Rotation and scale accept values that begin with a hyphen, since "-90,0,0" would otherwise
    // look like a flag. The goal and the tilt limit both require --orient. The default goal is
    // whichever stands first in goal_choices, so that list must not be empty, and putting a new
    // goal at its front changes the default. The tilt has no default, so leaving it out can be
    // told apart from a limit of 0.
    Group placement{
        .name = "placement",
        .heading = std::nullopt,
        .options = {
            Opt{.id = "rotate",
                .long_name = "rotate",
                .value_name = "X,Y,Z",
                .help = "Rotation in degrees around X, Y and Z, applied in that order",
                .arity = Arity::One,
                .hyphen_values = true,
                .check = report::check_rotation},
            Opt{.id = "scale",
                .long_name = "scale",
                .value_name = "S",
                .help = "Uniform factor, or per-axis factors as X,Y,Z",
                .arity = Arity::One,
                .hyphen_values = true,
                .check = report::check_scale},
            Opt{.id = "center", .long_name = "center", .help = "Centre the model on the plate and sit it on z = 0"},
            Opt{.id = "orient",
                .long_name = "orient",
                .help = "Turn the model the way it prints best, at its --scale and before anything else"},
            Opt{.id = "orient_goal",
                .long_name = "orient-goal",
                .value_name = "ORIENT_GOAL",
                .help = "What --orient searches for",
                .arity = Arity::One,
                .default_text = args::goal_choices().front().name,
                .choices = args::goal_choices(),
                .requires_ = {"orient"}},
            Opt{.id = "max_tilt",
                .long_name = "max-tilt",
                .value_name = "DEG",
                .help = "How far --orient may turn the model from the way its file stands it, degrees",
                .arity = Arity::One,
                .requires_ = {"orient"},
                .check = values::check<values::finite_f32>},
        }};

    // Declared after the placement options, so listed last under "Model".
    Group relief{
        .name = "relief",
        .heading = std::nullopt,
        .options = {
            Opt{.id = "relief",
                .long_name = "relief",
                .value_name = "MM",
                .help = "Press the file's own texture into the model as relief, this many millimetres deep. Negative "
                        "sinks it in. Needs a model carrying UVs and an image beside it, or --relief-image",
                .arity = Arity::One,
                .hyphen_values = true,
                .check = values::check<values::finite_f32>},
            Opt{.id = "relief_image",
                .long_name = "relief-image",
                .value_name = "PATH",
                .help = "Press this picture in instead, tiled over the model from three sides, so a model with no UVs "
                        "takes a relief too",
                .arity = Arity::One,
                .requires_ = {"relief"},
                .utf8 = false,
                .hint = Hint::File},
            Opt{.id = "relief_tile",
                .long_name = "relief-tile",
                .value_name = "MM",
                .help = "How wide one tile of --relief-image is on the model, millimetres",
                .arity = Arity::One,
                .default_text = number::text(RELIEF_TILE_MM),
                .requires_ = {"relief_image"},
                .check = values::check<values::finite_f32>},
            Opt{.id = "relief_angle",
                .long_name = "relief-angle",
                .value_name = "DEG",
                .help = "How far the tiles of --relief-image are turned, degrees",
                .arity = Arity::One,
                .default_text = number::text(RELIEF_ANGLE_DEG),
                .requires_ = {"relief_image"},
                .hyphen_values = true,
                .check = values::check<values::finite_f32>},
            Opt{.id = "precision",
                .long_name = "precision",
                .value_name = "0..1",
                .help = "How fine the lattice --relief and --hollow are cut on, 0 to 1. Not the layer height: the "
                        "outside of the model never passes through the lattice",
                .arity = Arity::One,
                .default_text = number::text(PRECISION),
                .check = values::check<values::finite_f32>},
        }};

    // The ids are the names HollowArgs::from_arg_matches asks for, and some differ from what is
    // typed: --hollow is thickness_mm and --channel is channels. The names under mode and infill
    // must keep the order of MODES and PATTERNS in hollow_args.cpp, because a name is turned into
    // a variant by its place in the row: "grid" is second here and so takes the second pattern.
    // Points and polylines are checked by the same functions that later read them, so both steps
    // agree on what is valid. Coordinates may be negative, hence the hyphen values on those two
    // rows.
    Group hollowing{
        .name = "hollowing",
        .heading = "Hollowing",
        .options = {
            Opt{.id = "thickness_mm",
                .long_name = "hollow",
                .value_name = "MM",
                .help = "Hollow the model, leaving a wall this many millimetres thick",
                .arity = Arity::One,
                .check = values::check<values::finite_f32>},
            Opt{.id = "mode",
                .long_name = "hollow-mode",
                .value_name = "MODE",
                .help = "Which surface the wall is measured from",
                .arity = Arity::One,
                .default_text = "internal",
                .choices = {{"internal", {}}, {"external", {}}}},
            Opt{.id = "infill",
                .long_name = "infill",
                .value_name = "PATTERN",
                .help = "Fill the cavity with a lattice",
                .arity = Arity::One,
                .choices = {{"hive", {}}, {"grid", {}}, {"scaffold", {}}}},
            Opt{.id = "size_mm",
                .long_name = "infill-size",
                .value_name = "MM",
                .help = "Side of one infill cell, millimetres. For a hive, a hexagon's diameter",
                .arity = Arity::One,
                .default_text = number::text(INFILL_SIZE_MM),
                .check = values::check<values::finite_f32>},
            Opt{.id = "density",
                .long_name = "infill-density",
                .value_name = "0..1",
                .help = "How much of the cavity the lattice fills, 0 to 1",
                .arity = Arity::One,
                .default_text = number::text(INFILL_DENSITY),
                .check = values::check<values::finite_f32>},
            Opt{.id = "drain_mm",
                .long_name = "drain",
                .value_name = "MM",
                .help = "Diameter of the drain holes, millimetres",
                .arity = Arity::One,
                .default_text = number::text(DRAIN_MM),
                .check = values::check<values::finite_f32>},
            Opt{.id = "drain_at",
                .long_name = "drain-at",
                .value_name = "X,Y,Z",
                .help = "Drill a drain hole into the surface nearest this point, in plate millimetres from the plate's "
                        "front left corner, after any placement; `inspect` prints a model's own bounds. Repeat for "
                        "more than one hole",
                .arity = Arity::Many,
                .hyphen_values = true,
                .check = values::check<quorvel_cli::hollowing::point>},
            Opt{.id = "drain_depth_mm",
                .long_name = "drain-depth",
                .value_name = "MM",
                .help = "How far past the surface a drain hole reaches, millimetres",
                .arity = Arity::One,
                .default_text = number::text(DRAIN_DEPTH_MM),
                .check = values::check<values::finite_f32>},
            Opt{.id = "drain_taper",
                .long_name = "drain-taper",
                .value_name = "0..1",
                .help = "Diameter of a hole's far end as a fraction of its mouth: 1 is a cylinder",
                .arity = Arity::One,
                .default_text = number::text(DRAIN_TAPER),
                .check = values::check<values::finite_f32>},
            Opt{.id = "channels",
                .long_name = "channel",
                .value_name = "X,Y,Z:...",
                .help = "Dig a drainage channel along a polyline of points, `x,y,z:x,y,z:...`, in the same plate "
                        "millimetres as --drain-at. Repeat for more than one channel",
                .arity = Arity::Many,
                .hyphen_values = true,
                .check = values::check<quorvel_cli::hollowing::polyline>},
            Opt{.id = "channel_mm",
                .long_name = "channel-size",
                .value_name = "MM",
                .help = "Diameter of the drainage channels, millimetres",
                .arity = Arity::One,
                .default_text = number::text(CHANNEL_MM),
                .check = values::check<values::finite_f32>},
        }};

    // Both options are free to appear together, with no conflict declared, so the file's
    // precedence over the id must be settled by the code that reads them. The id is not held to a
    // list of choices, because it may also name a profile saved in the window.
    Group supports{
        .name = "supports",
        .heading = "Supports",
        .options = {
            Opt{.id = "supports",
                .long_name = "supports",
                .value_name = "ID",
                .help = "Stand supports under the model before slicing it, built to a profile of the catalogue: "
                        "light, medium, heavy or one saved in the window",
                .arity = Arity::One},
            Opt{.id = "support_profile",
                .long_name = "support-profile",
                .value_name = "PATH",
                .help = "Support profile as a TOML file. Wins over --supports",
                .arity = Arity::One,
                .utf8 = false,
                .hint = Hint::File},
        }};

    // The two layer heights share check_layer_mm and accept a leading hyphen, so a typed "-1"
    // reaches that check and is answered with the allowed range instead of being taken for a flag.
    // Neither has a default text, because each falls back on something known only later: the
    // material's own height, or half the layer height. Samples per layer must fit in 8 bits and
    // not be zero, so 1 to 255. The cusp and the thinnest layer are not tied to --adaptive by the
    // table.
    Group slicing{
        .name = "slicing",
        .heading = "Slicing",
        .options = {
            Opt{.id = "layer_height",
                .long_name = "layer-height",
                .short_name = 'l',
                .value_name = "MM",
                .help = "Layer thickness in millimetres. Defaults to the material profile's own height",
                .arity = Arity::One,
                .hyphen_values = true,
                .check = check_layer_mm},
            Opt{.id = "exposure_at",
                .long_name = "exposure-at",
                .value_name = "FROM:TO:SECONDS",
                .help = "Exposure over a band of print height, repeatable: --exposure-at 0:10:4.5. The bottom block "
                        "keeps the resin's own exposure whatever the bands say",
                .arity = Arity::Many,
                .check = report::check_exposure_band},
            Opt{.id = "adaptive",
                .long_name = "adaptive",
                .help = "Slice thick where the surface is vertical and thin where it is shallow, against the cusp "
                        "target of --cusp. --layer-height becomes the thickest layer allowed"},
            Opt{.id = "cusp",
                .long_name = "cusp",
                .value_name = "MM",
                .help = "Stair-step an adaptive stack may leave on the surface, millimetres",
                .arity = Arity::One,
                .default_text = number::text(CUSP_MM),
                .check = values::check<values::finite_f32>},
            Opt{.id = "min_layer_height",
                .long_name = "min-layer-height",
                .value_name = "MM",
                .help = "Thinnest layer an adaptive stack may use, millimetres. Every thickness is a whole number of "
                        "it; defaults to half the layer height, which always is one",
                .arity = Arity::One,
                .hyphen_values = true,
                .check = check_layer_mm},
            Opt{.id = "samples_per_layer",
                .long_name = "samples-per-layer",
                .value_name = "N",
                .help = "Sample this many planes inside each layer, so a feature thinner than a layer is not lost "
                        "to which side of the middle it fell on. Costs its own slicing pass each",
                .arity = Arity::One,
                .default_text = "1",
                .check = values::check<values::nonzero_u8>},
            Opt{.id = "slice_window",
                .long_name = "slice-window",
                .value_name = "N",
                .help = "Layers sliced at once. Fewer holds less of the stack and rebuilds the face index more "
                        "often, which trades memory for time",
                .arity = Arity::One,
                .default_text = std::to_string(SLICE_WINDOW),
                .check = values::check<values::usize>},
            Opt{.id = "check_drainage",
                .long_name = "check-drainage",
                .help = "Look for resin that cannot get out, on a model that was hollowed elsewhere. A run that "
                        "hollows checks anyway"},
        }};

    // The `.ctb` row must stay last, because ctb_version finds it as the final row of this group;
    // new rows go above it. Blur is held to 0 to 8 pixels and the grey floor to 0 to 255, the
    // range of an 8-bit grey. Grey levels, grey floor and raster window have no default, since
    // leaving them out means something a number could not say: keep all greys, use the printer
    // profile's floor, or follow the thread count. Hanging passes require --remove-islands.
    Group masks{
        .name = "masks",
        .heading = "Masks",
        .options = {
            Opt{.id = "no_anti_alias",
                .long_name = "no-anti-alias",
                .help = "Expose each pixel fully or not at all, for panels that do not honour grey"},
            Opt{.id = "grey_levels",
                .long_name = "grey-levels",
                .value_name = "N",
                .help = "Round anti-aliased edges to this many greys, white included. Off keeps all 255",
                .arity = Arity::One,
                .check = values::check<values::nonzero_u8>},
            Opt{.id = "grey_floor",
                .long_name = "grey-floor",
                .value_name = "VALUE",
                .help = "Dimmest grey to write, overriding what the printer profile claims its panel cures",
                .arity = Arity::One,
                .check = values::check_range<0, 255>},
            Opt{.id = "blur",
                .long_name = "blur",
                .value_name = "PX",
                .help = "Fade every edge over a box this many pixels either side, before the floor cuts it",
                .arity = Arity::One,
                .default_text = "0",
                .check = values::check_range<0, 8>},
            Opt{.id = "remove_islands",
                .long_name = "remove-islands",
                .help = "Take every island out of the written file: a piece cured over nothing, and nothing that "
                        "stood on it"},
            Opt{.id = "hanging_passes",
                .long_name = "hanging-passes",
                .value_name = "N",
                .help = "With --remove-islands, take this many layers more of whatever is left hanging over a "
                        "removed island, one layer of it a pass",
                .arity = Arity::One,
                .default_text = std::to_string(HANGING_PASSES),
                .requires_ = {"remove_islands"},
                .check = values::check_range<0, 4294967295>},
            Opt{.id = "raster_window",
                .long_name = "raster-window",
                .value_name = "N",
                .help = "Layers rasterised at once. Peak memory is this many masks; defaults to the number of "
                        "threads",
                .arity = Arity::One,
                .check = values::check<values::usize>},
            ctb_version_row(),
        }};

    // A group with a single switch, so a command can take --strict without taking any other option
    // with it.
    Group job{
        .name = "job",
        .heading = std::nullopt,
        .options = {
            Opt{.id = "strict",
                .long_name = "strict",
                .help = "Exit with code 3 when the model has defects or does not fit"},
        }};
};

// The static is built on the first call and only once, even when several threads arrive together.
// Building it lazily also matters because the rows call functions and read names from other source
// files, whose own globals might not be ready yet if this were a global object.
const TableOfOptions& the_table() {
    static const TableOfOptions table;
    return table;
}

}  // namespace

// Each accessor returns a reference into the one shared table, valid until the program ends, so
// callers may keep it or loop over its rows without copying. The table is const, and a change for
// a single command has to be made on a copy.
const Group& global() { return the_table().global; }
const Group& printer_and_resin() { return the_table().printer_and_resin; }
const Group& model() { return the_table().model; }
const Group& placement() { return the_table().placement; }
const Group& relief() { return the_table().relief; }
const Group& hollowing() { return the_table().hollowing; }
const Group& supports() { return the_table().supports; }
const Group& slicing() { return the_table().slicing; }
const Group& masks() { return the_table().masks; }
const Group& job() { return the_table().job; }
// The same row that masks() already contains, for a command that wants the revision without the
// other mask options. A command that adds both would declare the id twice.
const Opt& ctb_version() { return the_table().masks.options.back(); }

}  // namespace quorvel_cli::options
