#pragma once
// Small sliced files for the info and convert tests, written straight through each
// kind's own format writer from masks given here: a printer of a tiny panel (with a
// Creality model code, so that CXDLP files can be written for it), the job of a stack
// of masks, masks from pixel rows, and the files patched by hand where a test needs a
// damaged or hostile one.

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core_base/stream.hpp"
#include "core_format/error.hpp"
#include "core_format/job.hpp"
#include "core_format/writer.hpp"
#include "core_pipeline/format.hpp"
#include "core_pipeline/read.hpp"
#include "core_raster/runs.hpp"
#include "format_anycubic/writer.hpp"
#include "format_chitu/cbddlp.hpp"
#include "format_chitu/writer.hpp"
#include "format_creality/v3/writer.hpp"
#include "format_creality/v4/writer.hpp"
#include "format_cws/writer.hpp"
#include "format_gcode_zip/writer.hpp"
#include "format_goo/writer.hpp"
#include "format_sl1/writer.hpp"
#include "format_svgx/writer.hpp"
#include "printer_profiles/printer.hpp"
#include "quorvel_cli/commands.hpp"
#include "quorvel_cli/exit.hpp"
#include "quorvel_cli/parse.hpp"

namespace quorvel_cli::testing::sliced {

using core_format::error::FormatError;
using core_format::job::PrintJob;
using core_pipeline::format::Kind;
using core_pipeline::format::SlicedFormat;
using core_raster::runs::LayerRuns;
using printer_profiles::printer::PrinterProfile;

// A panel in pixels and the size of one pixel in mm.
struct Panel {
    std::uint32_t width = 8;
    std::uint32_t height = 4;
    float pitch_mm = 0.05F;
};

// A printer of that panel reading GOO, its build volume the panel's size and 40 mm tall.
inline PrinterProfile printer(Panel panel, const std::string& name = "Tiny") {
    PrinterProfile p;
    p.name = name;
    p.machine_name = "Halot One CL-60";
    p.display = {.width_px = panel.width,
                 .height_px = panel.height,
                 .width_mm = static_cast<float>(panel.width) * panel.pitch_mm,
                 .height_mm = static_cast<float>(panel.height) * panel.pitch_mm,
                 .grey_floor = 0};
    p.build_volume = {.x = p.display.width_mm, .y = p.display.height_mm, .z = 40.0F};
    p.mirror_x = false;
    p.mirror_y = false;
    return p;
}

// The printer as a profile file.
inline void write_printer(const std::filesystem::path& path, const PrinterProfile& p) {
    auto text = p.to_toml_string(path);
    ASSERT_TRUE(text.has_value());
    std::ofstream(path, std::ios::binary) << *text;
}

// A job of `layers` layers of `layer_mm` on the printer: 2 bottom layers at 20 s,
// then 2.5 s; black-and-white masks when `binary`.
inline PrintJob job(const PrinterProfile& p, std::uint32_t layers, float layer_mm = 0.05F, bool binary = true) {
    PrintJob j;
    j.printer = p;
    j.material.name = "Test grey";
    j.material.layer_height_mm = layer_mm;
    j.material.bottom_layers = 2;
    j.material.exposure_s = 2.5F;
    j.material.bottom_exposure_s = 20.0F;
    for (std::uint32_t i = 0; i <= layers; ++i) j.heights_mm.push_back(static_cast<float>(i) * layer_mm);
    j.top_mm = j.heights_mm.back();
    j.pixel_mm = {p.display.width_mm / static_cast<float>(p.display.width_px),
                  p.display.height_mm / static_cast<float>(p.display.height_px)};
    j.panel_px = {p.display.width_px, p.display.height_px};
    j.binary = binary;
    j.created_s = 1'700'000'000;
    return j;
}

// A mask from one grey byte per pixel, row after row.
inline LayerRuns mask(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& pixels) {
    core_raster::runs::RunBuilder b(width * height);
    for (const std::uint8_t g : pixels) b.push(1, g);
    b.pad_to_end();
    return LayerRuns{.runs = b.take(), .width = width, .height = height};
}

// The 8 x 4 masks of the tiny files: layer i lights a block of columns 1 to 4 + i % 3
// on rows 1 and 2, greys 0 and 255 only.
inline std::vector<LayerRuns> tiny_masks(std::uint32_t layers = 5) {
    std::vector<LayerRuns> out;
    for (std::uint32_t i = 0; i < layers; ++i) {
        std::vector<std::uint8_t> px(32, 0);
        for (std::uint32_t y = 1; y <= 2; ++y) {
            for (std::uint32_t x = 1; x <= 4 + i % 3; ++x) px[y * 8 + x] = 255;
        }
        out.push_back(mask(8, 4, px));
    }
    return out;
}

// Lit pixels of tiny mask i.
inline std::uint64_t tiny_lit(std::uint32_t i) { return 2 * (4 + i % 3); }

// The masks pushed as they are, one per layer of the job, from the first again when
// the job has more layers than masks.
template <core_format::writer::SlicedFileWriter W>
std::expected<void, FormatError> write_all(const W& writer, const PrintJob& job, const std::vector<LayerRuns>& masks,
                                           std::unique_ptr<core_base::stream::WriteSeek> out) {
    auto sink = writer.begin(job, std::move(out));
    if (!sink) return std::unexpected(sink.error());
    for (std::uint32_t i = 0; i < job.layer_count(); ++i) {
        auto encoded = std::as_const(*sink).encode(masks[i % masks.size()]);
        if (auto pushed = sink->push(std::move(encoded)); !pushed) return pushed;
    }
    return std::move(*sink).finish(12.5F);
}

inline std::expected<void, FormatError> write_kind(SlicedFormat kind, const PrintJob& job,
                                                   const std::vector<LayerRuns>& masks,
                                                   std::unique_ptr<core_base::stream::WriteSeek> out) {
    switch (kind.kind()) {
        case Kind::Ctb:
            return write_all(format_chitu::writer::CtbWriter{kind.ctb_v5()}, job, masks, std::move(out));
        case Kind::Cbddlp:
            return write_all(format_chitu::cbddlp::CbddlpWriter{}, job, masks, std::move(out));
        case Kind::Anycubic:
            return write_all(
                format_anycubic::writer::AnycubicWriter{.revision = kind.anycubic_revision(),
                                                        .flavour = {.extension = kind.anycubic_extension()}},
                job, masks, std::move(out));
        case Kind::Goo:
            return write_all(format_goo::writer::GooWriter{}, job, masks, std::move(out));
        case Kind::Cxdlp:
            if (kind.cxdlp_v4()) {
                return write_all(format_creality::v4::writer::CxdlpV4Writer{}, job, masks, std::move(out));
            }
            return write_all(format_creality::v3::writer::CxdlpWriter{}, job, masks, std::move(out));
        case Kind::Sl1:
            return write_all(format_sl1::writer::Sl1Writer{.job_dir = "tiny", .sl1s = kind.is_sl1s()}, job, masks,
                             std::move(out));
        case Kind::GcodeZip:
            return write_all(format_gcode_zip::writer::GcodeZipWriter{}, job, masks, std::move(out));
        case Kind::Svgx:
            return write_all(format_svgx::writer::SvgxWriter{}, job, masks, std::move(out));
        case Kind::Cws:
            return write_all(format_cws::writer::CwsWriter{}, job, masks, std::move(out));
    }
    return std::unexpected(FormatError::UnknownContainer{});
}

// Writes the masks as a file of `kind` at `path`; fails the test when the writer fails.
inline void write_file(SlicedFormat kind, const PrintJob& job, const std::vector<LayerRuns>& masks,
                       const std::filesystem::path& path) {
    auto out = core_base::stream::FileWriter::create(path);
    ASSERT_TRUE(out.has_value()) << path;
    auto written = write_kind(kind, job, masks, std::make_unique<core_base::stream::FileWriter>(std::move(*out)));
    ASSERT_TRUE(written.has_value()) << kind.label() << ": " << written.error().debug();
}

// The tiny file of a kind: 5 layers of the tiny masks on the 8 x 4 printer.
inline void write_tiny(SlicedFormat kind, const std::filesystem::path& path) {
    write_file(kind, job(printer(Panel{}), 5), tiny_masks(), path);
}

// Every layer of a file decoded and expanded to one grey byte per pixel, or a
// failure of the test.
inline std::vector<std::vector<std::uint8_t>> decoded_pixels(const std::filesystem::path& path) {
    std::vector<std::vector<std::uint8_t>> out;
    auto opened = core_pipeline::read::open_file(path);
    EXPECT_TRUE(opened.has_value()) << path;
    if (!opened) return out;
    for (std::uint32_t i = 0; i < opened->file().layer_count(); ++i) {
        auto layer = opened->layer(i);
        EXPECT_TRUE(layer.has_value()) << "layer " << i;
        if (!layer) return out;
        out.push_back(layer->to_mask().pixels);
    }
    return out;
}

// The whole file as bytes.
inline std::string bytes_of(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Writes a big-endian u32 or u16 into `bytes` at `at`.
inline void put_be32(std::string& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (24 - 8 * i));
}
inline void put_be16(std::string& bytes, std::size_t at, std::uint16_t v) {
    bytes[at] = static_cast<char>(v >> 8);
    bytes[at + 1] = static_cast<char>(v);
}

// Reads or writes a little-endian u32 of `bytes` at `at`.
inline std::uint32_t le32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    return v;
}
inline void put_le32(std::string& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
}

// What a command line did when run in this process: the exit status the program
// would give (0, 1, 2 for a refused command line, 130 when cancelled), standard output,
// and the program's error line ("error: " and the chain) or the parser's headline.
struct Ran {
    int status = 0;
    std::string out;
    std::string err;
};

// Parses `words` (without the program's name) against the program's own command table
// and runs the chosen sub-command here, with its standard output captured. Each run
// costs far less than starting the program.
inline Ran in_process(std::vector<std::string> words,
                      const quorvel_cli::exit::CancelFlag& cancel = quorvel_cli::exit::make_cancel_flag()) {
    const quorvel_cli::table::Command root = quorvel_cli::commands::Table::program().root();
    words.insert(words.begin(), "quorvel");
    auto matches = quorvel_cli::parse::parse(root, words);
    if (!matches) return {.status = 2, .out = "", .err = matches.error().headline()};
    auto cli = quorvel_cli::commands::Cli::from_arg_matches(*matches, root);
    if (!cli) return {.status = 2, .out = "", .err = cli.error().headline()};
    ::testing::internal::CaptureStdout();
    const quorvel_cli::exit::RunResult result = quorvel_cli::commands::run(*cli, cancel);
    Ran ran{.status = 0, .out = ::testing::internal::GetCapturedStdout(), .err = ""};
    if (!result) {
        ran.status = quorvel_cli::exit::is_cancelled(*result.error()) ? quorvel_cli::exit::INTERRUPTED
                                                                      : quorvel_cli::exit::FAILURE;
        ran.err = "error: " + core_base::error::chain(*result.error()) + "\n";
    } else {
        ran.status = quorvel_cli::exit::status(*result);
    }
    return ran;
}

}  // namespace quorvel_cli::testing::sliced
