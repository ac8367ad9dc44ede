// Seeds of the layer-decoder, sliced-file and pipeline targets: a three-layer job on
// a 24 x 16 px panel written through each kind's own writer, and the layer data of one
// mask in each layer encoding.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core_base/stream.hpp"
#include "core_format/error.hpp"
#include "core_format/job.hpp"
#include "core_format/png.hpp"
#include "core_format/rle7.hpp"
#include "core_format/writer.hpp"
#include "core_pipeline/output.hpp"
#include "core_raster/runs.hpp"
#include "format_anycubic/reader.hpp"
#include "format_anycubic/rle.hpp"
#include "format_anycubic/tables.hpp"
#include "format_anycubic/writer.hpp"
#include "format_chitu/cbddlp.hpp"
#include "format_chitu/keystream.hpp"
#include "format_chitu/reader.hpp"
#include "format_chitu/rle1.hpp"
#include "format_chitu/writer.hpp"
#include "format_creality/v3/lines.hpp"
#include "format_creality/v3/writer.hpp"
#include "format_creality/v4/writer.hpp"
#include "format_cws/writer.hpp"
#include "format_gcode_zip/writer.hpp"
#include "format_goo/rle.hpp"
#include "format_goo/writer.hpp"
#include "format_sl1/writer.hpp"
#include "format_svgx/header.hpp"
#include "format_svgx/index.hpp"
#include "format_svgx/reader.hpp"
#include "format_svgx/writer.hpp"
#include "printer_profiles/printer.hpp"
#include "quorvel_fuzz/seeds.hpp"

namespace {

using core_format::job::PrintJob;
using core_raster::runs::LayerRuns;
using quorvel_fuzz::seeds::Seed;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t WIDTH = 24;
constexpr std::uint32_t HEIGHT = 16;
constexpr float PITCH_MM = 0.05F;
constexpr std::uint32_t LAYERS = 3;

PrintJob job(bool binary) {
    PrintJob j;
    j.printer.name = "Fuzz bench";
    j.printer.machine_name = "Halot One CL-60";
    j.printer.display.width_px = WIDTH;
    j.printer.display.height_px = HEIGHT;
    j.printer.display.width_mm = static_cast<float>(WIDTH) * PITCH_MM;
    j.printer.display.height_mm = static_cast<float>(HEIGHT) * PITCH_MM;
    j.printer.display.grey_floor = 0;
    j.printer.mirror_x = false;
    j.printer.mirror_y = false;
    j.material.layer_height_mm = 0.05F;
    j.material.bottom_layers = 1;
    j.material.exposure_s = 2.5F;
    j.material.bottom_exposure_s = 20.0F;
    for (std::uint32_t i = 0; i <= LAYERS; ++i) j.heights_mm.push_back(static_cast<float>(i) * 0.05F);
    j.top_mm = j.heights_mm.back();
    j.pixel_mm = {PITCH_MM, PITCH_MM};
    j.panel_px = {WIDTH, HEIGHT};
    j.binary = binary;
    j.created_s = 1'700'000'000;
    return j;
}

// Layer `index`: a lit frame whose left edge moves with the index, a dark hole in it
// and, for grey jobs, a grey rim on its right edge.
LayerRuns mask(std::uint32_t index, bool binary) {
    core_raster::runs::RunBuilder b(WIDTH * HEIGHT);
    const std::uint32_t left = 2 + index % 5;
    for (std::uint32_t y = 0; y < HEIGHT; ++y) {
        for (std::uint32_t x = 0; x < WIDTH; ++x) {
            const bool frame = x >= left && x < WIDTH - 3 && y >= 3 && y < HEIGHT - 2;
            const bool hole = x >= 10 && x < 13 && y >= 7 && y < 9;
            const bool rim = !binary && x == WIDTH - 3 && y >= 3 && y < HEIGHT - 2;
            b.push(1, rim ? 100 : frame && !hole ? 255 : 0);
        }
    }
    return LayerRuns{.runs = b.take(), .width = WIDTH, .height = HEIGHT};
}

template <core_format::writer::SlicedFileWriter W>
Bytes written(const W& writer, bool binary = true) {
    core_base::stream::VecWriter bytes;
    const PrintJob j = job(binary);
    auto sink = writer.begin(j, std::make_unique<core_pipeline::output::BorrowedStream>(bytes));
    if (!sink) return {};
    for (std::uint32_t i = 0; i < j.layer_count(); ++i) {
        auto encoded = std::as_const(*sink).encode(mask(i, binary));
        if (!sink->push(std::move(encoded))) return {};
    }
    if (!std::move(*sink).finish(12.5F)) return {};
    return bytes.bytes();
}

Bytes ctb(bool v5) { return written(format_chitu::writer::CtbWriter{v5}); }

// A CTB whose layers are scrambled with a non-zero layer key, as other programs write.
Bytes keyed_ctb() {
    Bytes bytes = ctb(true);
    constexpr std::uint32_t KEY = 0x1234'5678;
    auto opened = format_chitu::reader::open(std::make_unique<core_base::stream::OwnedMemoryReader>(bytes));
    if (!opened) return {};
    const auto& layers = opened->file().layers;
    for (std::uint32_t i = 0; i < layers.size(); ++i) {
        const auto& entry = opened->entry(i, 0);
        format_chitu::keystream::apply(std::span(bytes).subspan(entry.offset, entry.length), KEY, i);
    }
    for (int k = 0; k < 4; ++k) bytes[100 + k] = static_cast<std::uint8_t>(KEY >> (8 * k));
    return bytes;
}

std::uint32_t le32(const Bytes& b, std::size_t at) {
    return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
           (std::uint32_t{b[at + 3]} << 24);
}

void put_le32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
}

// Whether both files open with `open` to the same layers; a shortened seed is only
// kept when it reads as its original does.
template <class Open>
bool same_layers(const Bytes& a, const Bytes& b, Open open) {
    auto fa = open(std::make_unique<core_base::stream::MemoryReader>(a));
    auto fb = open(std::make_unique<core_base::stream::MemoryReader>(b));
    if (!fa || !fb || fa->file().layer_count() != fb->file().layer_count()) return false;
    for (std::uint32_t i = 0; i < fa->file().layer_count(); ++i) {
        auto la = fa->layer(i);
        auto lb = fb->layer(i);
        if (!la || !lb || *la != *lb) return false;
    }
    return true;
}

// A Photon Workshop file without its fixed-size PREVIEW table (which no reader looks
// at): the table's address becomes 0 (absent) and every address behind it moves down.
// Keeps the seeds small and the fuzzer's mutations on the bytes that are read.
Bytes anycubic(printer_profiles::printer::PhotonRevision revision) {
    namespace tables = format_anycubic::tables;
    const Bytes full = written(format_anycubic::writer::AnycubicWriter{.revision = revision, .flavour = {}}, false);
    if (full.size() < 40) return full;
    constexpr std::size_t PREVIEW_ENTRY = 28;
    const std::uint32_t preview = le32(full, PREVIEW_ENTRY);
    const std::uint32_t cut = tables::PREVIEW_LENGTH;
    if (preview == 0 || std::uint64_t{preview} + cut > full.size()) return full;
    Bytes b = full;
    b.erase(b.begin() + preview, b.begin() + preview + cut);
    const auto moved = [&](std::uint32_t v) { return v > preview ? v - cut : v; };
    for (std::uint32_t e = 0; e < tables::address_entries(revision); ++e) {
        const std::size_t at = 20 + 4 * std::size_t{e};
        put_le32(b, at, at == PREVIEW_ENTRY ? 0 : moved(le32(b, at)));
    }
    const std::uint32_t layerdef = le32(b, 36);
    const std::uint32_t count = le32(b, layerdef + 16);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t at = layerdef + tables::LAYER_TABLE_HEAD + std::size_t{tables::LAYER_ROW} * i;
        put_le32(b, at, moved(le32(b, at)));
    }
    const auto open = [](auto in) { return format_anycubic::reader::open(std::move(in)); };
    return same_layers(full, b, open) ? b : full;
}

// An SVGX file without its two BMP previews (which no reader looks at): the header,
// then the document right behind it.
Bytes svgx() {
    namespace header = format_svgx::header;
    const Bytes full = written(format_svgx::writer::SvgxWriter{});
    if (full.size() < header::HEADER_SIZE) return full;
    const std::uint32_t document = le32(full, header::DOCUMENT_OFFSET_FIELD);
    if (document < header::HEADER_SIZE || document > full.size()) return full;
    Bytes b(full.begin(), full.begin() + header::HEADER_SIZE);
    b.insert(b.end(), full.begin() + document, full.end());
    const auto head = header::header_bytes(0, 0, header::HEADER_SIZE);
    std::copy(head.begin(), head.end(), b.begin());
    const auto open = [](auto in) { return format_svgx::reader::open(std::move(in)); };
    return same_layers(full, b, open) ? b : full;
}

// A panel prefix of the layer targets that picks the 24 x 16 panel.
Bytes panel_prefix() { return {WIDTH - 1, 0, HEIGHT - 1, 0}; }

Bytes prefixed(Bytes prefix, std::span<const std::uint8_t> rest) {
    prefix.insert(prefix.end(), rest.begin(), rest.end());
    return prefix;
}

// The text of the first layer group of an SVGX file.
Bytes first_svgx_group(const Bytes& file) {
    core_base::stream::MemoryReader in(file);
    auto found = format_svgx::index::scan(in, 0, file.size());
    if (!found || found->groups.empty()) return {};
    const auto& g = found->groups.front();
    return {file.begin() + static_cast<std::ptrdiff_t>(g.offset),
            file.begin() + static_cast<std::ptrdiff_t>(g.offset + g.length)};
}

}  // namespace

QUORVEL_FUZZ_SEEDS(sliced_ctb) {
    return {{"v4.ctb", ctb(false)}, {"v5.ctb", ctb(true)}, {"keyed.ctb", keyed_ctb()}};
}

QUORVEL_FUZZ_SEEDS(sliced_cbddlp) { return {{"grey.cbddlp", written(format_chitu::cbddlp::CbddlpWriter{}, false)}}; }

QUORVEL_FUZZ_SEEDS(sliced_goo) { return {{"grey.goo", written(format_goo::writer::GooWriter{}, false)}}; }

QUORVEL_FUZZ_SEEDS(sliced_anycubic) {
    using printer_profiles::printer::PhotonRevision;
    return {{"v1.pwmx", anycubic(PhotonRevision::V1)},
            {"v516.pwmx", anycubic(PhotonRevision::V516)},
            {"v517.pwmx", anycubic(PhotonRevision::V517)}};
}

QUORVEL_FUZZ_SEEDS(sliced_cxdlp) {
    return {{"v3.cxdlp", written(format_creality::v3::writer::CxdlpWriter{}, false)},
            {"v4.cxdlp", written(format_creality::v4::writer::CxdlpV4Writer{}, false)}};
}

QUORVEL_FUZZ_SEEDS(sliced_sl1) {
    return {{"grey.sl1", written(format_sl1::writer::Sl1Writer{.job_dir = "cube", .sl1s = false}, false)},
            {"grey.sl1s", written(format_sl1::writer::Sl1Writer{.job_dir = "cube", .sl1s = true}, false)}};
}

QUORVEL_FUZZ_SEEDS(sliced_cws) { return {{"grey.cws", written(format_cws::writer::CwsWriter{}, false)}}; }

QUORVEL_FUZZ_SEEDS(sliced_gcode_zip) {
    return {{"grey.zip", written(format_gcode_zip::writer::GcodeZipWriter{}, false)}};
}

QUORVEL_FUZZ_SEEDS(sliced_svgx) { return {{"plain.svgx", svgx()}}; }

// The first kilobyte of a file whose fixed-size previews make it large: enough for
// recognising it and reading its header's first fields.
Bytes head(Bytes b) {
    if (b.size() > 1024) b.resize(1024);
    return b;
}

// One file of each family (a GOO file only in part); pipeline_open takes the first byte as the extension's
// number (its table, in order: ctb cbddlp photon goo sl1 sl1s zip cxdlp svgx cws pwmx
// pw0 PWMA bin (none) CTB), so each seed carries a byte that names its own kind and
// one that leaves the choice to the content.
namespace {

std::vector<std::pair<std::uint8_t, Seed>> one_of_each() {
    using printer_profiles::printer::PhotonRevision;
    return {
        {0, {"v5.ctb", ctb(true)}},
        {1, {"grey.cbddlp", written(format_chitu::cbddlp::CbddlpWriter{}, false)}},
        {3, {"head.goo", head(written(format_goo::writer::GooWriter{}, false))}},
        {4, {"grey.sl1", written(format_sl1::writer::Sl1Writer{.job_dir = "cube", .sl1s = false}, false)}},
        {6, {"grey.zip", written(format_gcode_zip::writer::GcodeZipWriter{}, false)}},
        {7, {"v4.cxdlp", written(format_creality::v4::writer::CxdlpV4Writer{}, false)}},
        {8, {"plain.svgx", svgx()}},
        {9, {"grey.cws", written(format_cws::writer::CwsWriter{}, false)}},
        {10, {"v516.pwmx", anycubic(PhotonRevision::V516)}},
    };
}

}  // namespace

QUORVEL_FUZZ_SEEDS(pipeline_sniff) {
    std::vector<Seed> out;
    for (auto& [ext, seed] : one_of_each()) out.push_back(std::move(seed));
    return out;
}

QUORVEL_FUZZ_SEEDS(pipeline_open) {
    constexpr std::uint8_t NO_EXTENSION = 14;
    std::vector<Seed> out;
    for (auto& [ext, seed] : one_of_each()) {
        out.push_back({"named-" + seed.name, prefixed({ext}, seed.bytes)});
        out.push_back({"sniffed-" + seed.name, prefixed({NO_EXTENSION}, seed.bytes)});
    }
    return out;
}

QUORVEL_FUZZ_SEEDS(layer_rle7) {
    return {{"grey", prefixed(panel_prefix(), core_format::rle7::Rle7Layer::encode(mask(1, false)).data)}};
}

QUORVEL_FUZZ_SEEDS(layer_passes) {
    // The pixel count, then each pass with its 16-bit length.
    Bytes bytes = {WIDTH * HEIGHT % 256, WIDTH * HEIGHT / 256, 0, 0};
    for (const auto& pass : format_chitu::rle1::EncodedPasses::encode(mask(1, false)).passes) {
        bytes.push_back(static_cast<std::uint8_t>(pass.size()));
        bytes.push_back(static_cast<std::uint8_t>(pass.size() >> 8));
        bytes.insert(bytes.end(), pass.begin(), pass.end());
    }
    return {{"grey", bytes}};
}

QUORVEL_FUZZ_SEEDS(layer_anycubic_rle) {
    return {{"grey", prefixed(panel_prefix(), format_anycubic::rle::EncodedLayer::encode(mask(1, false)).data)}};
}

QUORVEL_FUZZ_SEEDS(layer_goo_rle) {
    return {{"grey", prefixed(panel_prefix(), format_goo::rle::EncodedLayer::encode(mask(1, false)).data)}};
}

QUORVEL_FUZZ_SEEDS(layer_cxdlp) {
    auto encoded = format_creality::v3::lines::EncodedLayer::encode(mask(1, false));
    if (!encoded) return {};
    return {{"grey", prefixed(panel_prefix(), encoded->bytes)}};
}

QUORVEL_FUZZ_SEEDS(layer_png) {
    auto png = core_format::png::encode_grey(mask(1, false));
    if (!png) return {};
    return {{"grey.png", std::move(*png)}};
}

QUORVEL_FUZZ_SEEDS(layer_svgx) {
    // The panel and a 0.05 mm pitch, then the group's text.
    Bytes prefix = panel_prefix();
    prefix.push_back(4);
    prefix.push_back(4);
    return {{"group", prefixed(std::move(prefix), first_svgx_group(svgx()))}};
}
