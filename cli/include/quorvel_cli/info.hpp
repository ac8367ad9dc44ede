#pragma once
// The `info` sub-command: open any sliced file the pipeline reads, whoever wrote it,
// print what its header states and decode every layer to total the lit pixels and the
// resin the masks cure; or, with --layer N, report that one layer and optionally write
// it as an 8-bit grey PNG of the panel's size.
//
// Everything runs on the calling thread, one layer after another: no worker pool, no
// progress bar, no cancel flag (Ctrl-C ends the process at once). Memory stays at one
// decoded layer's runs plus the layer index however many layers the file has; nothing
// allocates width × height (coverage is checked on run sums in 64 bits, the one-layer
// fit keeps runs and the PNG is encoded from them). The file is read through one
// 8 KiB buffer, each layer's data fetched only when that layer is decoded.
//
// Chains, outermost first (paths as the system shows them, invalid UTF-8 replaced):
//   "cannot open {file}"                             <- the system's error
//   "cannot read {file} as a sliced file"            <- the reader's error, such as
//                                                       "no reader recognises this file"
//   "cannot decode layer {i}"                        <- the decoder's error
//   "layer {i} covers {n} pixels, not the panel's {p}"
//   "layer {N} was asked for in a file of {n} layers"
//   the PNG encoder's error, unwrapped
//   "cannot write {png}"                             <- the system's error
//   "{png} is not valid UTF-8, which a JSON document cannot hold"
// In the whole-stack report a layer is named by its index from 0; with --layer by its
// number N from 1.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

#include "core_base/error.hpp"
#include "core_base/record.hpp"
#include "core_pipeline/read.hpp"
#include "quorvel_cli/commands.hpp"
#include "quorvel_cli/exit.hpp"
#include "quorvel_cli/sliced_read.hpp"
#include "quorvel_cli/table.hpp"
#include "quorvel_cli/usage.hpp"

namespace quorvel_cli::commands::info {

// The read buffer in front of the file.
inline constexpr std::size_t READ_BUFFER_BYTES = 8192;

struct InfoCommand {
    std::filesystem::path file{};
    // Counted from one; the parser refuses 0.
    std::optional<std::uint32_t> layer{};
    // Only with `layer` (the parser refuses it alone).
    std::optional<std::filesystem::path> png{};

    // FILE, --layer N, --png PATH.
    static void augment_args(table::Command& command);
    static std::expected<InfoCommand, usage::Error> from_arg_matches(const table::Matches& matches);

    // Reads --json and --quiet of the global options. Prints the report (text, or one
    // JSON document; nothing with --quiet alone) only when everything succeeded; a
    // requested picture is written before anything is printed.
    [[nodiscard]] exit::RunResult run(const GlobalArgs& global) const;

    // The declaration of the sub-command with its binding; no Ctrl-C handling.
    [[nodiscard]] static table::Command command();
};

// Opens `path` through an 8 KiB read buffer: the family its extension claims, else
// the one its first 16 bytes show, then that family's reader. "cannot open {path}"
// over the system's error; "cannot read {path} as a sliced file" over the reader's.
[[nodiscard]] std::expected<core_pipeline::read::Opened, core_base::error::SharedError> open(
    const std::filesystem::path& path);

// Decodes every layer of `opened` in print order and totals it. The first layer that
// cannot be decoded, or whose runs do not cover width_px × height_px exactly, ends it.
[[nodiscard]] std::expected<sliced_read::Info, core_base::error::SharedError> summarise(
    core_format::reader::OpenFile& opened);

// `open` and `summarise`: the whole-stack report of the file at `path`, the file
// closed again when it returns.
[[nodiscard]] std::expected<sliced_read::Info, core_base::error::SharedError> whole_stack(
    const std::filesystem::path& path);

// Decodes layer `number` (from 1) of `opened` and fits it to the panel. A number past
// the layer count is refused before anything is decoded.
[[nodiscard]] std::expected<sliced_read::Layer, core_base::error::SharedError> one_layer(
    core_format::reader::OpenFile& opened, std::uint32_t number);

// The JSON bodies (without "schema"): {"file", "exposure_bands", "stack"} of a whole
// file; {"layer"} of one layer, then "png" with the path when one was written.
[[nodiscard]] core_base::record::Value to_value(const sliced_read::Info& info);
[[nodiscard]] core_base::record::Value to_value(const sliced_read::Layer& layer,
                                                const std::optional<std::filesystem::path>& png);

}  // namespace quorvel_cli::commands::info
