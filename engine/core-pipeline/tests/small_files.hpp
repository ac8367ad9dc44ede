#pragma once
// Small sliced files for the reading and converting tests: a printer with a tiny
// panel, a job of a few layers, masks of a frame with a hole that moves from layer to
// layer, and every kind written straight through its own format writer.

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core_base/stream.hpp"
#include "core_format/error.hpp"
#include "core_format/job.hpp"
#include "core_format/writer.hpp"
#include "core_pipeline/format.hpp"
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

namespace small_files {

using core_format::error::FormatError;
using core_format::job::PrintJob;
using core_pipeline::format::Kind;
using core_pipeline::format::SlicedFormat;
using core_raster::runs::LayerRuns;
using printer_profiles::printer::PrinterProfile;

inline constexpr std::uint32_t WIDTH = 24;
inline constexpr std::uint32_t HEIGHT = 16;
inline constexpr float PITCH_MM = 0.05F;

// A printer with a 24 × 16 px panel of 0.05 mm pixels, with a Creality model code.
inline PrinterProfile printer() {
    PrinterProfile p;
    p.name = "Test bench";
    p.machine_name = "Halot One CL-60";
    p.display.width_px = WIDTH;
    p.display.height_px = HEIGHT;
    p.display.width_mm = static_cast<float>(WIDTH) * PITCH_MM;
    p.display.height_mm = static_cast<float>(HEIGHT) * PITCH_MM;
    p.display.grey_floor = 0;
    p.mirror_x = false;
    p.mirror_y = false;
    return p;
}

// A job of `layers` layers of 0.05 mm on `printer()`, black-and-white masks.
inline PrintJob job(std::uint32_t layers) {
    PrintJob j;
    j.printer = printer();
    j.material.layer_height_mm = 0.05F;
    j.material.bottom_layers = 2;
    j.material.exposure_s = 2.5F;
    j.material.bottom_exposure_s = 20.0F;
    for (std::uint32_t i = 0; i <= layers; ++i) j.heights_mm.push_back(static_cast<float>(i) * 0.05F);
    j.top_mm = j.heights_mm.back();
    j.pixel_mm = {PITCH_MM, PITCH_MM};
    j.panel_px = {WIDTH, HEIGHT};
    j.binary = true;
    j.created_s = 1'700'000'000;
    return j;
}

// Layer `index`: a lit frame whose left edge moves right with the index, with a dark
// 3 × 2 hole in it; 0 and 255 only.
inline LayerRuns mask(std::uint32_t index) {
    core_raster::runs::RunBuilder b(WIDTH * HEIGHT);
    const std::uint32_t left = 2 + index % 5;
    for (std::uint32_t y = 0; y < HEIGHT; ++y) {
        for (std::uint32_t x = 0; x < WIDTH; ++x) {
            const bool frame = x >= left && x < WIDTH - 3 && y >= 3 && y < HEIGHT - 2;
            const bool hole = x >= 10 && x < 13 && y >= 7 && y < 9;
            b.push(1, frame && !hole ? 255 : 0);
        }
    }
    return LayerRuns{.runs = b.take(), .width = WIDTH, .height = HEIGHT};
}

// The lit pixels of `mask(index)`.
inline std::uint64_t lit_of(std::uint32_t index) {
    const std::uint32_t left = 2 + index % 5;
    return std::uint64_t{WIDTH - 3 - left} * (HEIGHT - 2 - 3) - 6;
}

template <core_format::writer::SlicedFileWriter W>
std::expected<void, FormatError> write_all(const W& writer, const PrintJob& job,
                                           std::unique_ptr<core_base::stream::WriteSeek> out) {
    auto sink = writer.begin(job, std::move(out));
    if (!sink) return std::unexpected(sink.error());
    for (std::uint32_t i = 0; i < job.layer_count(); ++i) {
        auto encoded = std::as_const(*sink).encode(mask(i));
        if (auto pushed = sink->push(std::move(encoded)); !pushed) return pushed;
    }
    return std::move(*sink).finish(12.5F);
}

// Writes `job` with the masks above in `kind`, through the kind's own writer.
inline std::expected<void, FormatError> write_kind(SlicedFormat kind, const PrintJob& job,
                                                   std::unique_ptr<core_base::stream::WriteSeek> out) {
    switch (kind.kind()) {
        case Kind::Ctb: return write_all(format_chitu::writer::CtbWriter{kind.ctb_v5()}, job, std::move(out));
        case Kind::Cbddlp: return write_all(format_chitu::cbddlp::CbddlpWriter{}, job, std::move(out));
        case Kind::Anycubic:
            return write_all(format_anycubic::writer::AnycubicWriter{.revision = kind.anycubic_revision(),
                                                                     .flavour = {.extension = kind.anycubic_extension()}},
                             job, std::move(out));
        case Kind::Goo: return write_all(format_goo::writer::GooWriter{}, job, std::move(out));
        case Kind::Cxdlp:
            if (kind.cxdlp_v4()) return write_all(format_creality::v4::writer::CxdlpV4Writer{}, job, std::move(out));
            return write_all(format_creality::v3::writer::CxdlpWriter{}, job, std::move(out));
        case Kind::Sl1:
            return write_all(format_sl1::writer::Sl1Writer{.job_dir = "cube", .sl1s = kind.is_sl1s()}, job,
                             std::move(out));
        case Kind::GcodeZip: return write_all(format_gcode_zip::writer::GcodeZipWriter{}, job, std::move(out));
        case Kind::Svgx: return write_all(format_svgx::writer::SvgxWriter{}, job, std::move(out));
        case Kind::Cws: return write_all(format_cws::writer::CwsWriter{}, job, std::move(out));
    }
    return std::unexpected(FormatError::UnknownContainer{});
}

// Writes the file at `path`; fails the test when the writer fails.
inline void write_file(SlicedFormat kind, const PrintJob& job, const std::filesystem::path& path) {
    auto out = core_base::stream::FileWriter::create(path);
    ASSERT_TRUE(out.has_value()) << path;
    auto written = write_kind(kind, job, std::make_unique<core_base::stream::FileWriter>(std::move(*out)));
    ASSERT_TRUE(written.has_value()) << kind.label() << ": " << written.error().debug();
}

// The mask of a layer as one grey byte per pixel, for comparisons.
inline std::vector<std::uint8_t> pixels(const LayerRuns& layer) { return layer.to_mask().pixels; }

}  // namespace small_files
