/*
 * Describes a sliced file, either as a whole or one layer at a time, and can save that layer as a
 * PNG. open picks a reader by the path or, failing that, by the content. Without a layer number,
 * summarise decodes the full stack and adds up light and volume; with one, one_layer decodes just
 * that layer. Both return plain values that no longer need the open file, and run prints them as
 * text or JSON once the file has been closed.
 */
#include "quorvel_cli/info.hpp"

#include <fmt/format.h>

#include <bitset>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core_base/stream.hpp"
#include "core_base/text.hpp"
#include "core_format/png.hpp"
#include "core_pipeline/output.hpp"
#include "quorvel_cli/args.hpp"
#include "quorvel_cli/json.hpp"
#include "quorvel_cli/stage.hpp"
#include "quorvel_cli/values.hpp"

namespace quorvel_cli::commands::info {
namespace {

using core_base::error::Context;
using core_base::error::IoError;
using core_base::error::SharedError;
using core_base::record::Value;
using core_base::stream::ReadSeek;
using core_base::stream::Whence;
using core_base::text::path_text;
using core_format::error::FormatError;
using core_format::reader::SlicedFile;
using core_pipeline::error::PipelineError;
using sliced_read::Band;

template <class T>
using Result = std::expected<T, SharedError>;

SharedError context(std::string text, SharedError cause) {
    return std::make_shared<const Context>(std::move(text), std::move(cause));
}

// Zero is refused because layers are counted from one. The upper bound is the largest 32-bit
// value, so the cast below loses nothing.
values::Read<std::uint32_t> layer_number(std::string_view text) {
    auto r = values::ranged(text, 1, 4294967295);
    if (!r) return std::unexpected(r.error());
    return static_cast<std::uint32_t>(*r);
}

// "cannot write {path}" over the system's error under a failure to replace the file.
SharedError cannot_write(const std::filesystem::path& path, const PipelineError& error) {
    SharedError cause;
    // These two kinds carry the system's error inside them; it is taken out so that it stands
    // directly under the path. Any other kind is passed on whole.
    if (const auto* create = error.get<PipelineError::Create>()) {
        cause = core_base::error::share(create->source);
    } else if (const auto* io = error.get<PipelineError::Io>()) {
        cause = core_base::error::share(io->source);
    } else {
        cause = core_base::error::share(error);
    }
    return context("cannot write " + path_text(path), std::move(cause));
}

// The bytes at `path`, replacing the file there only once they are all written.
Result<void> write_whole(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    auto out = core_pipeline::output::TempOutput::create(path, bytes.size());
    if (!out) return std::unexpected(cannot_write(path, out.error()));
    if (auto written = out->stream().write_all(bytes); !written) {
        // The temporary is dropped before returning, so the file already at `path` stays as it
        // was.
        std::move(*out).discard();
        return std::unexpected(context("cannot write " + path_text(path), core_base::error::share(written.error())));
    }
    if (auto committed = std::move(*out).commit(); !committed) {
        return std::unexpected(cannot_write(path, committed.error()));
    }
    return {};
}

// Null instead of leaving the key out, so a reader of the JSON can tell that the file does not
// say.
Value text_or_null(const std::optional<std::string>& text) { return text ? Value::of(*text) : Value::null(); }

Value band_value(const Band& b) {
    Value v = Value::make_table();
    v.set("from_layer", Value::of(b.from_layer));
    v.set("to_layer", Value::of(b.to_layer));
    v.set("from_mm", Value::of(b.from_mm));
    v.set("to_mm", Value::of(b.to_mm));
    v.set("from_exposure_s", Value::of(b.from_exposure_s));
    v.set("to_exposure_s", Value::of(b.to_exposure_s));
    return v;
}

// Most facts the file may lack are written as null and keep their key. `version` and the thinnest
// and thickest layer are the exceptions: they appear only when the file has a version or when its
// layers vary in height.
Value file_value(const SlicedFile& f) {
    Value v = Value::make_table();
    v.set("format", Value::of(f.format));
    if (f.version) v.set("version", Value::of(*f.version));
    v.set("machine", text_or_null(f.machine));
    v.set("slicer", text_or_null(f.slicer));
    v.set("resin", text_or_null(f.resin));
    v.set("width_px", Value::of(f.width_px));
    v.set("height_px", Value::of(f.height_px));
    v.set("display_mm", f.display_mm
                            ? Value::make_array({Value::of(f.display_mm->width), Value::of(f.display_mm->height)})
                            : Value::null());
    v.set("layers", Value::of(f.layer_count()));
    v.set("layer_height_mm", Value::of(f.layer_height_mm));
    if (const sliced_read::Extent e = sliced_read::extent_of(f); e.varying()) {
        v.set("thinnest_layer_mm", Value::of(e.thinnest));
        v.set("thickest_layer_mm", Value::of(e.thickest));
    }
    v.set("height_mm", Value::of(sliced_read::stack_height(f)));
    v.set("exposure_s", Value::of(f.exposure_s));
    v.set("bottom_exposure_s", Value::of(f.bottom_exposure_s));
    v.set("bottom_layers", Value::of(f.bottom_layers));
    v.set("grey_steps", Value::of(f.grey_steps));
    v.set("greys", Value::of(sliced_read::greys_of(f)));
    v.set("print_time_s", f.print_time_s ? Value::of(*f.print_time_s) : Value::null());
    v.set("volume_mm3", f.volume_mm3 ? Value::of(*f.volume_mm3) : Value::null());
    return v;
}

}  // namespace

void InfoCommand::augment_args(table::Command& command) {
    command.add(table::Positional{
        .id = "file",
        .value_name = "FILE",
        .help = "Sliced file in any container this writes, whoever wrote it",
        .required = true,
        .utf8 = false,
        .hint = table::Hint::File,
    });
    command.add(table::Opt{
        .id = "layer",
        .long_name = "layer",
        .value_name = "N",
        .help = "Report one layer instead of decoding them all, counted from one as a printer's screen counts: where "
                "it sits, how long it burns and how much of the panel it lights",
        .arity = table::Arity::One,
        .check = values::check<layer_number>,
    });
    // run looks at the image path only when a single layer is asked for, hence the tie to `layer`.
    command.add(table::Opt{
        .id = "png",
        .long_name = "png",
        .value_name = "PATH",
        .help = "Where `--layer` writes its image",
        .arity = table::Arity::One,
        .requires_ = {"layer"},
        .utf8 = false,
        .hint = table::Hint::File,
    });
}

// Only `file` has to be there. An empty `layer` is what later sends run down the whole-file path.
std::expected<InfoCommand, usage::Error> InfoCommand::from_arg_matches(const table::Matches& m) {
    InfoCommand c;
    std::optional<std::string> text;
    QUORVEL_TAKE(text, m.text("file"));
    if (!text) return std::unexpected(table::Matches::missing("file"));
    c.file = std::filesystem::path(*text);
    QUORVEL_TAKE(c.layer, m.optional<std::uint32_t>("layer", layer_number));
    QUORVEL_TAKE(text, m.text("png"));
    if (text) c.png = std::filesystem::path(*text);
    return c;
}

#undef QUORVEL_TAKE

// Opens the file behind a buffer and finds a reader for it. The errors keep two cases apart: the
// file could not be opened, or it opened but could not be read as a sliced file.
std::expected<core_pipeline::read::Opened, SharedError> open(const std::filesystem::path& path) {
    auto file = core_base::stream::FileReader::open(path);
    if (!file) {
        return std::unexpected(
            context("cannot open " + path_text(path), core_base::error::share(std::move(file.error()))));
    }
    auto stream = std::make_unique<core_base::stream::BufferedFile>(std::move(*file), READ_BUFFER_BYTES);
    // Shared by sniffing and opening, so both failures read the same to the user.
    const auto unreadable = [&path](FormatError error) {
        return context("cannot read " + path_text(path) + " as a sliced file",
                       core_base::error::share(std::move(error)));
    };
    // The path is asked first, and the content is sniffed only when no family claims the path.
    std::optional<core_pipeline::read::Family> family = core_pipeline::read::claimed_by(path);
    if (!family) {
        auto sniffed = core_pipeline::read::sniff(*stream);
        if (!sniffed) return std::unexpected(unreadable(std::move(sniffed.error())));
        family = *sniffed;
    }
    // The stream moves into the reader here and cannot be used afterwards. Sniffing reads from
    // this same stream, so the file is opened just once.
    auto opened = family->open_from(std::move(stream));
    if (!opened) return std::unexpected(unreadable(std::move(opened.error())));
    return std::move(*opened);
}

// Decodes each layer once and keeps running totals. The first layer that cannot be decoded, or
// that does not cover the panel exactly, ends the whole summary with an error.
std::expected<sliced_read::Info, SharedError> summarise(core_format::reader::OpenFile& opened) {
    const SlicedFile& f = opened.file();
    // Widened before multiplying: 65536 by 65536 pixels would wrap to 0 in 32 bits.
    const std::uint64_t panel = std::uint64_t{f.width_px} * std::uint64_t{f.height_px};
    float pixel_area = 0.0F;
    // Without a display size, or with a side of 0 pixels, the area stays 0, which avoids a
    // division by zero and later marks the volume as unknown. A display of 153.6 mm over 3072
    // pixels gives 0.05 mm a pixel.
    if (f.display_mm && f.width_px != 0 && f.height_px != 0) {
        pixel_area = (f.display_mm->width / static_cast<float>(f.width_px)) *
                     (f.display_mm->height / static_cast<float>(f.height_px));
    }
    const std::uint32_t count = f.layer_count();
    std::uint64_t lit_total = 0;
    double cured = 0.0;
    // One bit for each grey from 0 to 255. Bit 0 is never set below, so unlit pixels do not count
    // as a grey in use.
    std::bitset<256> greys;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint64_t covered = 0;
        std::uint64_t lit = 0;
        // Grey g cures g / 255 of its pixel, as the stack measurement of the run that
        // wrote the file counts it: one definition of the cured volume for both.
        std::uint64_t white_shares = 0;
        {
            // The decoded runs live only inside this block, so they are released before the next
            // layer is decoded.
            auto runs = opened.layer(i);
            if (!runs) {
                return std::unexpected(context(fmt::format("cannot decode layer {}", i),
                                               core_base::error::share(std::move(runs.error()))));
            }
            for (const core_raster::runs::Run& run : runs->runs) {
                // Unlit runs count here too, because the check after the loop compares all pixels
                // with the panel, not only the lit ones.
                covered += run.length;
                if (run.grey != 0) {
                    lit += run.length;
                    greys.set(run.grey);
                }
                // Kept as a whole number so the sum is exact. Ten pixels at 255 and five at 51
                // make 2805, which is 11 full pixels once divided by 255.
                white_shares += std::uint64_t{run.length} * run.grey;
            }
        }
        // Too many pixels are refused as well as too few, since either way the totals would not
        // describe this panel.
        if (covered != panel) {
            return std::unexpected(
                exit::message(fmt::format("layer {} covers {} pixels, not the panel's {}", i, covered, panel)));
        }
        lit_total += lit;
        const float thickness = sliced_read::thickness_of(f, i);
        // Full pixels times pixel area times this layer's own thickness: 11 pixels of 0.0025 mm²
        // in a 0.05 mm layer add 0.001375 mm³. The thickness is asked for per layer because it may
        // vary.
        cured += static_cast<double>(white_shares) / 255.0 * static_cast<double>(pixel_area) *
                 static_cast<double>(thickness);
    }
    sliced_read::Info info;
    info.greys_used = static_cast<std::uint32_t>(greys.count());
    // Left empty when the pixel size is unknown, so that a missing volume is not mistaken for
    // zero.
    if (pixel_area > 0.0F) info.cured_mm3 = cured;
    info.lit_px = lit_total;
    info.layers_decoded = count;
    info.file = f;
    return info;
}

// Decodes one layer, `number` being counted from one. Unlike summarise, it does not refuse a layer
// whose runs stop short of the panel but pads it.
std::expected<sliced_read::Layer, SharedError> one_layer(core_format::reader::OpenFile& opened, std::uint32_t number) {
    const SlicedFile& f = opened.file();
    const std::uint32_t count = f.layer_count();
    // Zero is tested first because `number - 1` would wrap around. In a file of 100 layers, 100 is
    // the last one accepted and 101 is refused.
    if (number == 0 || number - 1 >= count) {
        return std::unexpected(
            exit::message(fmt::format("layer {} was asked for in a file of {} layers", number, count)));
    }
    // From here on the index counts from zero, as the reader and `f.layers` do; the messages keep
    // the number the user gave.
    const std::uint32_t index = number - 1;
    auto decoded = opened.layer(index);
    if (!decoded) {
        return std::unexpected(context(fmt::format("cannot decode layer {}", number),
                                       core_base::error::share(std::move(decoded.error()))));
    }
    std::uint64_t lit = 0;
    core_raster::runs::RunBuilder fitted(core_raster::runs::panel_pixels(f.width_px, f.height_px));
    // One more than was decoded, leaving room for the run that padding may add.
    fitted.reserve(decoded->runs.size() + 1);
    for (const core_raster::runs::Run& run : decoded->runs) {
        if (run.grey != 0) lit += run.length;
        fitted.push(run.length, run.grey);
    }
    // Has to come before take(), so that the runs handed on reach the end of the panel and the
    // image has its full size.
    fitted.pad_to_end();

    sliced_read::Layer layer;
    layer.runs = core_raster::runs::LayerRuns{.runs = fitted.take(), .width = f.width_px, .height = f.height_px};
    layer.lit_px = lit;
    layer.panel_px = std::uint64_t{f.width_px} * std::uint64_t{f.height_px};
    layer.layer = number;
    layer.of = count;
    layer.z_mm = f.layers[index].z_mm;
    layer.thickness_mm = sliced_read::thickness_of(f, index);
    layer.exposure_s = f.layers[index].exposure_s;
    return layer;
}

// `cured_mm3` is left out, not set to null, when the display size was unknown.
Value to_value(const sliced_read::Info& info) {
    Value body = Value::make_table();
    body.set("file", file_value(info.file));
    Value bands = Value::make_array();
    for (const Band& b : sliced_read::bands_of(info.file)) bands.array.push_back(band_value(b));
    body.set("exposure_bands", std::move(bands));
    Value stack = Value::make_table();
    stack.set("layers_decoded", Value::of(info.layers_decoded));
    stack.set("lit_px", Value::of(info.lit_px));
    stack.set("greys_used", Value::of(info.greys_used));
    if (info.cured_mm3) stack.set("cured_mm3", Value::of(*info.cured_mm3));
    body.set("stack", std::move(stack));
    return body;
}

// The pixels themselves are not part of the document, only their counts. The `png` key appears
// only when an image was asked for.
Value to_value(const sliced_read::Layer& layer, const std::optional<std::filesystem::path>& png) {
    Value l = Value::make_table();
    l.set("layer", Value::of(layer.layer));
    l.set("of", Value::of(layer.of));
    l.set("z_mm", Value::of(layer.z_mm));
    l.set("thickness_mm", Value::of(layer.thickness_mm));
    l.set("exposure_s", Value::of(layer.exposure_s));
    l.set("lit_px", Value::of(layer.lit_px));
    l.set("panel_px", Value::of(layer.panel_px));
    Value body = Value::make_table();
    body.set("layer", std::move(l));
    if (png) body.set("png", Value::of(path_text(*png)));
    return body;
}

// The reader is local, so the file is closed by the time the summary is returned.
std::expected<sliced_read::Info, SharedError> whole_stack(const std::filesystem::path& path) {
    auto opened = open(path);
    if (!opened) return std::unexpected(opened.error());
    return summarise(*opened);
}

namespace {

// The chosen layer of the file; the file is closed when it returns.
std::expected<sliced_read::Layer, SharedError> layer_of(const std::filesystem::path& path, std::uint32_t number) {
    auto opened = open(path);
    if (!opened) return std::unexpected(opened.error());
    return one_layer(*opened, number);
}

}  // namespace

// Gives Clean or an error, since a description has no unclean outcome. There are two separate
// paths, chosen by whether a layer number was given.
exit::RunResult InfoCommand::run(const GlobalArgs& global) const {
    if (!layer) {
        auto info = whole_stack(file);
        if (!info) return std::unexpected(info.error());
        if (global.json) {
            if (auto printed = json::print(to_value(*info)); !printed) return std::unexpected(printed.error());
        } else if (!global.quiet) {
            stage::print(sliced_read::text(*info));
        }
        return exit::RunVerdict::Clean;
    }

    auto one = layer_of(file, *layer);
    if (!one) return std::unexpected(one.error());
    if (png) {
        // Encoded in memory first, so a failure to encode never touches the file at the image
        // path.
        auto encoded = core_format::png::encode_grey(one->runs);
        if (!encoded) return std::unexpected(core_base::error::share(std::move(encoded.error())));
        if (auto written = write_whole(*png, *encoded); !written) return std::unexpected(written.error());
        // The JSON document would carry this path as a string, and JSON strings hold Unicode text.
        // The plain text output has no such limit and shows the path through path_text.
        if (global.json && !core_base::text::is_utf8(png->native())) {
            return std::unexpected(
                exit::message(path_text(*png) + " is not valid UTF-8, which a JSON document cannot hold"));
        }
    }
    // `--quiet` silences only the text; the image has been written by now in either case, and
    // `--json` still prints.
    if (global.json) {
        if (auto printed = json::print(to_value(*one, png)); !printed) return std::unexpected(printed.error());
    } else if (!global.quiet) {
        std::string out = sliced_read::text(*one);
        if (png) out += sliced_read::line("written to", path_text(*png));
        stage::print(out);
    }
    return exit::RunVerdict::Clean;
}

table::Command InfoCommand::command() {
    table::Command c;
    augment_args(c);
    // `ctrl_c` is left alone here, as run takes no cancel flag that it could act on.
    c.bind = bind<InfoCommand>();
    return c;
}

}  // namespace quorvel_cli::commands::info
