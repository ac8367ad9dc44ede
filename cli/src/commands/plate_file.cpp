/*
 * Turns a TOML plate file and the job's command-line options into a staged plate. `stage` calls
 * `plan`, which loads the text, has `read` parse it into a `PlateFile`, and then settles profiles,
 * layer height and one set of shaping options per model before `plate_of` gets the result. `read`
 * relies on the `Read` specialisations below, which check each value's kind and range and report
 * the place of a bad one through `Ctx`. Where both sources give a setting, the command line wins.
 * Each step returns its error at once, so a failed plan reaches no later step.
 */
#include "quorvel_cli/plate_file.hpp"

#include <cstddef>
#include <memory>
#include <utility>

#include "core_base/number.hpp"
#include "core_base/stream.hpp"
#include "core_base/text.hpp"
#include "core_base/toml.hpp"
#include "quorvel_cli/exit.hpp"
#include "quorvel_cli/options.hpp"

namespace quorvel_cli::plate_file {
namespace {

// The first N numbers of an array; values past them are not looked at.
template <std::size_t N>
struct Leading {
    std::array<float, N> values{};
};

// A file path written as a TOML string.
struct PathText {
    std::filesystem::path path{};
};

// A number that must be finite: NaN and infinities are refused where the file is read,
// naming their place, rather than meeting the geometry or the layer plan later.
struct Finite {
    float value = 0.0F;
};

// A layer height: finite, above 0 and at most `options::MAX_LAYER_MM`, as
// --layer-height takes it.
struct LayerMm {
    float value = 0.0F;
};

}  // namespace
}  // namespace quorvel_cli::plate_file

namespace core_base::record {

using quorvel_cli::hollowing::Mode;
using quorvel_cli::plate_file::Finite;
using quorvel_cli::plate_file::LayerMm;
using quorvel_cli::plate_file::Leading;
using quorvel_cli::plate_file::ModelEntry;
using quorvel_cli::plate_file::PathText;
using quorvel_cli::plate_file::Scale;
using quorvel_cli::plate_file::Wall;

namespace {

// The array cut to its first `n` values, in `storage`, when it holds more; the value
// itself otherwise.
const Value& first_values(const Value& v, std::size_t n, Value& storage) {
    // Returns a reference either to `v` or to `storage`, so the caller's `storage` must outlive
    // its use. Arrays of `n` values or fewer pass untouched, which leaves a missing value for the
    // reader to report.
    if (v.kind != Kind::Array || v.array.size() <= n) return v;
    storage = v;
    storage.array.resize(n);
    return storage;
}

}  // namespace

// Reads exactly N numbers and accepts longer arrays. With N = 3, `[0, 90]` fails with "invalid
// length 2, expected an array of length 3", while `[0, 90, 0, 5]` gives 0, 90, 0.
template <std::size_t N>
struct Read<Leading<N>> {
    static Result<Leading<N>> read(const Value& v, Ctx& ctx) {
        const std::string expected = "an array of length " + std::to_string(N);
        if (v.kind != Kind::Array) return std::unexpected(ctx.invalid_type(v, expected));
        if (v.array.size() < N) {
            return std::unexpected(
                ctx.fail(v, "invalid length " + std::to_string(v.array.size()) + ", expected " + expected));
        }
        Leading<N> out;
        for (std::size_t i = 0; i < N; ++i) {
            // The index goes on the context's path before the read, so that an error names the
            // element. It comes off before the result is checked, which keeps push and pop paired
            // on the failing path too.
            ctx.push(std::to_string(i));
            // NaN and infinities are refused here, naming the key, like --rotate's.
            auto number = read_finite_f32(v.array[i], ctx);
            ctx.pop();
            if (!number) return std::unexpected(number.error());
            out.values[i] = *number;
        }
        return out;
    }
};

template <>
struct Read<Finite> {
    static Result<Finite> read(const Value& v, Ctx& ctx) {
        auto number = read_finite_f32(v, ctx);
        if (!number) return std::unexpected(number.error());
        return Finite{.value = *number};
    }
};

// Builds on `Read<Finite>`, so NaN and infinities are refused with that reader's message before
// the range is looked at. The range is open at 0 and closed at the top: 0 fails and `MAX_LAYER_MM`
// itself passes.
template <>
struct Read<LayerMm> {
    static Result<LayerMm> read(const Value& v, Ctx& ctx) {
        auto number = Read<Finite>::read(v, ctx);
        if (!number) return std::unexpected(number.error());
        if (!(number->value > 0.0F && number->value <= quorvel_cli::options::MAX_LAYER_MM)) {
            // The limit in the message is made from the constant, so the text follows if the
            // constant changes.
            const std::string range = core_base::number::text(quorvel_cli::options::MAX_LAYER_MM);
            return std::unexpected(
                ctx.fail(v, "invalid value: " + unexpected(v) + ", expected a number above 0 and at most " + range));
        }
        return LayerMm{.value = number->value};
    }
};

// Accepts a string only and keeps the path as written. Joining it to the plate file's folder is
// left to `plan`, since the reader does not know where the file lies.
template <>
struct Read<PathText> {
    static Result<PathText> read(const Value& v, Ctx& ctx) {
        if (v.kind != Kind::String) return std::unexpected(ctx.invalid_type(v, "path string"));
        // The operating system reads a path up to its first NUL: a path holding one
        // would open some other file than the one written.
        if (v.string.find('\0') != std::string::npos) {
            return std::unexpected(ctx.fail(v, "invalid value: " + unexpected(v) + ", expected path string"));
        }
        return PathText{.path = std::filesystem::path(v.string)};
    }
};

// Takes one factor for all axes, or an array of exactly three. Unlike `Leading`, a longer array is
// not cut: `[1, 1, 1, 1]` ends at the last error, as do strings and tables.
template <>
struct Read<Scale> {
    static Result<Scale> read(const Value& v, Ctx& ctx) {
        // NaN and infinities are refused here, naming the key, like --scale's.
        if (v.is_number()) {
            auto factor = read_finite_f32(v, ctx);
            if (!factor) return std::unexpected(factor.error());
            return Scale{.factors = *factor};
        }
        if (v.kind == Kind::Array && v.array.size() == 3) {
            std::array<float, 3> factors{};
            bool numbers = true;
            // The kinds are checked for the whole array before any element is converted. So `[1,
            // "a", 1]` skips the second loop and gets the general message, while three numbers of
            // which one is infinite get an error naming that element's index.
            for (std::size_t i = 0; i < 3; ++i) numbers = numbers && v.array[i].is_number();
            for (std::size_t i = 0; numbers && i < 3; ++i) {
                ctx.push(std::to_string(i));
                auto factor = read_finite_f32(v.array[i], ctx);
                ctx.pop();
                if (!factor) return std::unexpected(factor.error());
                factors[i] = *factor;
            }
            if (numbers) return Scale{.factors = factors};
        }
        return std::unexpected(ctx.fail(v, "data did not match any variant of untagged enum Scale"));
    }
};

template <>
struct Read<Mode> {
    static Result<Mode> read(const Value& v, Ctx& ctx) {
        // The order matters: `read_word` yields a position in this list, and the return below maps
        // 0 to `Internal` and everything else to `External`. A new word needs its own case there.
        static constexpr std::array<std::string_view, 2> WORDS = {"internal", "external"};
        // The word, or the table of one word; anything else is neither.
        if (v.kind != Kind::String && v.kind != Kind::Table) return std::unexpected(ctx.fail(v, "wanted string or table"));
        auto index = read_word(v, ctx, "Mode", WORDS);
        if (!index) return std::unexpected(index.error());
        return *index == 0 ? Mode::Internal : Mode::External;
    }
};

// Reads the wall through a local `Finite`, so a non-finite thickness is refused, then copies the
// plain float over. An absent mode becomes `Internal`.
template <>
struct Read<Wall> {
    static Result<Wall> read(const Value& v, Ctx& ctx) {
        Wall wall;
        Finite wall_mm;
        // Holds the shortened copy `first_values` may make, so it has to live until the read is
        // done. The 2 passed below equals the number of fields declared; adding a field means
        // raising it.
        Value storage;
        auto ok = Fields("Wall", Unknown::Refuse)
                      .required("wall_mm", wall_mm)
                      .defaulted("mode", wall.mode, Mode::Internal)
                      .read(first_values(v, 2, storage), ctx);
        if (!ok) return std::unexpected(ok.error());
        wall.wall_mm = wall_mm.value;
        return wall;
    }
};

// Fields whose checks need a helper type are read into locals and copied to the entry afterwards;
// the others are read straight into it. The 6 given to `first_values` is the number of fields
// declared here and must grow with them.
template <>
struct Read<ModelEntry> {
    static Result<ModelEntry> read(const Value& v, Ctx& ctx) {
        ModelEntry entry;
        PathText path;
        std::optional<Leading<3>> rotate;
        std::optional<Leading<2>> position;
        Value storage;
        auto ok = Fields("ModelEntry", Unknown::Refuse)
                      .required("path", path)
                      .optional("rotate", rotate)
                      .optional("scale", entry.scale)
                      .optional("position", position)
                      .optional("supports", entry.supports)
                      .optional("hollow", entry.hollow)
                      .read(first_values(v, 6, storage), ctx);
        if (!ok) return std::unexpected(ok.error());
        entry.path = std::move(path.path);
        // A missing key leaves the entry's optional empty instead of storing zeros, so
        // `shaping_of` can tell "not given" from a rotation of 0, 0, 0.
        if (rotate) entry.rotate = rotate->values;
        if (position) entry.position = position->values;
        return entry;
    }
};

}  // namespace core_base::record

namespace quorvel_cli::plate_file {
namespace {

using core_base::error::SharedError;
using core_geometry::math::Vec3;

using exit::message;

// The model's settings: the command line's, with the file filling in what it leaves
// open.
std::expected<quorvel_cli::stage::Shaping, SharedError> shaping_of(const quorvel_cli::stage::Shaping& base,
                                                                   const ModelEntry& entry) {
    // Works on a copy, because `plan` passes the same `base` for each model and one entry's
    // settings must not leak into the next.
    quorvel_cli::stage::Shaping shaping = base;
    auto& transform = shaping.import.transform;
    // Rotation and scale are settled one by one: with a rotation on the command line and both in
    // the file, the file's scale still applies. A rotation is replaced as a whole, not axis by
    // axis.
    if (!transform.rotate && entry.rotate) {
        transform.rotate = Vec3{(*entry.rotate)[0], (*entry.rotate)[1], (*entry.rotate)[2]};
    }
    if (!transform.scale && entry.scale) transform.scale = entry.scale->per_axis();
    // A support profile of the command line is never replaced, so the model's id is
    // not even looked up.
    if (!shaping.support && entry.supports) {
        auto support = profiles::support(*entry.supports);
        if (!support) return std::unexpected(support.error());
        shaping.support = std::move(*support);
    }
    // A wall of the command line takes its own mode too; the model's table is ignored.
    if (!shaping.hollow.thickness_mm && entry.hollow) {
        // Thickness and mode are set as a pair, so the file's mode is never combined with a wall
        // thickness from the command line.
        shaping.hollow.thickness_mm = entry.hollow->wall_mm;
        shaping.hollow.mode = entry.hollow->mode;
    }
    // Taken from the file without looking at `base`: an entry with no position leaves this one
    // empty.
    shaping.position = entry.position;
    return shaping;
}

}  // namespace

// Spreads a single factor over the three axes, so 2 becomes (2, 2, 2); an array is taken in order
// as x, y, z factors.
Vec3 Scale::per_axis() const {
    if (const auto* one = std::get_if<float>(&factors)) return Vec3{*one, *one, *one};
    const auto& three = std::get<std::array<float, 3>>(factors);
    return Vec3{three[0], three[1], three[2]};
}

// Parses the text, then reads the table into a `PlateFile`. Syntax errors and bad values both
// leave as a `ReadError`, so `placed` can print either. Unknown keys are refused, which catches a
// misspelt setting instead of ignoring it.
std::expected<PlateFile, core_base::record::ReadError> read(std::string_view text) {
    using core_base::record::Fields;
    using core_base::record::Unknown;
    auto doc = core_base::toml::parse(text);
    if (!doc) return std::unexpected(doc.error());
    PlateFile plate;
    // Read through `LayerMm` for its range check; the plain number is copied to the plate only
    // when the key was present.
    std::optional<LayerMm> layer_height_mm;
    core_base::record::Ctx ctx(core_base::record::Syntax::Toml);
    auto ok = Fields("PlateFile", Unknown::Refuse)
                  .optional("printer", plate.printer)
                  .optional("resin", plate.resin)
                  .optional("layer_height_mm", layer_height_mm)
                  .defaulted("arrange", plate.arrange, false)
                  .required("model", plate.model)
                  .read(*doc, ctx);
    if (!ok) return std::unexpected(ok.error());
    if (layer_height_mm) plate.layer_height_mm = layer_height_mm->value;
    return plate;
}

std::string placed(const core_base::record::ReadError& error) {
    if (!error.position) return error.text;
    return "line " + std::to_string(error.position->line) + ", column " + std::to_string(error.position->column) +
           ": " + error.text;
}

// Cheap checks on the file come first, then profiles, then the shaping of models. The layer height
// can fall back on the chosen resin, so it has to be settled after `resolve` has succeeded.
std::expected<Planned, SharedError> plan(const std::filesystem::path& path, bool arrange, const args::JobArgs& job) {
    const std::string shown = core_base::text::path_text(path);
    auto text = core_base::stream::read_text_file(path);
    if (!text) {
        return std::unexpected(std::make_shared<const core_base::error::Context>("cannot read " + shown, text.error()));
    }
    auto plate = read(*text);
    if (!plate) {
        return std::unexpected(std::make_shared<const core_base::error::Context>(shown + " is not a plate file",
                                                                                 exit::Message(placed(plate.error()))));
    }
    // `read` only demands that the key is there; a list without entries is refused here, so the
    // code below can count on at least one model.
    if (plate->model.empty()) return std::unexpected(message(shown + " names no [[model]]"));

    Planned planned;
    // Either source can turn arranging on and neither can turn it off: a file that says `arrange =
    // true` is arranged even when the caller passes false. The position check below uses the
    // combined value, so it also catches a fixed position in a file when only the caller asks for
    // arranging.
    planned.arrange = arrange || plate->arrange;
    if (planned.arrange) {
        for (const ModelEntry& entry : plate->model) {
            if (entry.position) {
                return std::unexpected(
                    message("a plate that is arranged places every model itself; drop `position` or `arrange`"));
            }
        }
    }

    const args::ProfileArgs& options = job.profile;
    // Printer and resin fall back to the file's names one at a time. The profile and material
    // options come from the command line alone.
    auto chosen = profiles::resolve(options.printer ? options.printer : plate->printer, options.profile,
                                    options.resin ? options.resin : plate->resin, options.material);
    if (!chosen) return std::unexpected(chosen.error());
    planned.chosen = std::move(*chosen);
    // The first source that has a value wins: command line, file, resin. With no option given,
    // 0.03 in the file and 0.05 in the resin, the result is 0.03.
    planned.layer_height = job.slice.layer_height     ? *job.slice.layer_height
                           : plate->layer_height_mm ? *plate->layer_height_mm
                                                    : planned.chosen.resin.layer_height_mm;

    auto base = quorvel_cli::stage::Shaping::of(job);
    if (!base) return std::unexpected(base.error());
    // The number of models is checked against the shared settings before any entry is shaped.
    auto fits = quorvel_cli::stage::fits_several(*base, plate->model.size());
    if (!fits) return std::unexpected(fits.error());

    // A bare file name has no parent: its models are found from the working directory.
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    planned.models.reserve(plate->model.size());
    // Models keep the file's order. For `plates/a.toml`, an entry `parts/b.stl` becomes
    // `plates/parts/b.stl`. The first entry that fails ends the whole plan.
    for (const ModelEntry& entry : plate->model) {
        auto shaping = shaping_of(*base, entry);
        if (!shaping) return std::unexpected(shaping.error());
        // An absolute path replaces the folder when joined.
        planned.models.emplace_back(folder / entry.path, std::move(*shaping));
    }
    return planned;
}

std::expected<quorvel_cli::stage::Staged, SharedError> stage(const std::filesystem::path& path, bool arrange,
                                                             const args::JobArgs& job,
                                                             const quorvel_cli::stage::Console& console) {
    // The plan stays in this local for the whole call below, and its errors are passed on
    // unchanged.
    auto planned = plan(path, arrange, job);
    if (!planned) return std::unexpected(planned.error());
    return quorvel_cli::stage::plate_of(planned->models, planned->arrange, job, planned->chosen,
                                        planned->layer_height, console);
}

}  // namespace quorvel_cli::plate_file
