#pragma once
// Shared pieces of the Photon Workshop tests: a byte builder for golden files
// written out field by field, the small printer and resin the golden files are made
// for, random layers, and a helper that writes a whole file.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <random>
#include <string_view>
#include <vector>

#include "core_format/job.hpp"
#include "core_raster/runs.hpp"
#include "format_anycubic/writer.hpp"
#include "printer_profiles/material.hpp"
#include "printer_profiles/printer.hpp"
#include "streams.hpp"

namespace anycubic_testing {

using core_format::job::PrintJob;
using core_raster::runs::LayerRuns;
using core_raster::runs::Run;
using ByteVec = std::vector<std::uint8_t>;

// Little-endian fields appended one by one.
struct Golden {
    ByteVec bytes;

    Golden& u8(std::uint8_t v) {
        bytes.push_back(v);
        return *this;
    }
    Golden& u16(std::uint16_t v) { return u8(static_cast<std::uint8_t>(v)).u8(static_cast<std::uint8_t>(v >> 8)); }
    Golden& u32(std::uint32_t v) { return u16(static_cast<std::uint16_t>(v)).u16(static_cast<std::uint16_t>(v >> 16)); }
    Golden& f32(float v) { return u32(std::bit_cast<std::uint32_t>(v)); }
    Golden& zeros(std::size_t n) {
        bytes.insert(bytes.end(), n, 0);
        return *this;
    }
    // ASCII text zero-filled to `width` bytes.
    Golden& text(std::string_view s, std::size_t width) {
        bytes.insert(bytes.end(), s.begin(), s.end());
        return zeros(width - s.size());
    }
    Golden& raw(std::initializer_list<std::uint8_t> b) {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
    [[nodiscard]] std::size_t size() const { return bytes.size(); }
};

inline void put_u32(ByteVec& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put_f32(ByteVec& b, std::size_t at, float v) { put_u32(b, at, std::bit_cast<std::uint32_t>(v)); }
inline std::uint32_t get_u32(const ByteVec& b, std::size_t at) {
    return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
           (std::uint32_t{b[at + 3]} << 24);
}
inline float get_f32(const ByteVec& b, std::size_t at) { return std::bit_cast<float>(get_u32(b, at)); }

// A 4 × 2 panel of 2 mm pixels (8 × 4 mm), 100 mm of travel; numbers chosen so that
// every value in the header is exact in 32 bits.
inline printer_profiles::printer::PrinterProfile small_printer() {
    printer_profiles::printer::PrinterProfile p;
    p.name = "Test Printer";
    p.machine_name = "Photon Test";
    p.display = {.width_px = 4, .height_px = 2, .width_mm = 8.0F, .height_mm = 4.0F, .grey_floor = 0};
    p.build_volume = {.x = 8.0F, .y = 4.0F, .z = 100.0F};
    p.firmware = {.per_layer_settings = true, .variable_layer_height = false};
    return p;
}

inline printer_profiles::material::MaterialProfile small_resin() {
    printer_profiles::material::MaterialProfile m;
    m.name = "Test Resin";
    m.layer_height_mm = 0.05F;
    m.exposure_s = 2.0F;
    m.bottom_exposure_s = 20.0F;
    m.bottom_layers = 1;
    m.transition_layers = 0;
    m.light_off_delay_s = 0.5F;
    m.lift_distance_mm = 5.0F;
    m.lift_speed_mm_min = 120.0F;     // 2 mm/s
    m.retract_speed_mm_min = 180.0F;  // 3 mm/s
    m.retract_distance_mm = 5.0F;
    m.bottom_lift_distance_mm = 7.0F;
    m.bottom_lift_speed_mm_min = 60.0F;      // 1 mm/s
    m.bottom_retract_speed_mm_min = 240.0F;  // 4 mm/s
    m.density_g_cm3 = 1.25F;
    m.details.price = 40.0F;
    m.details.price_per = printer_profiles::material::PriceUnit::Litre;
    m.details.currency = "€";
    return m;
}

// Two layers of 0.05 mm on the small printer.
inline PrintJob small_job() {
    PrintJob job;
    job.printer = small_printer();
    job.material = small_resin();
    job.heights_mm = {0.0F, 0.05F, 0.1F};
    job.top_mm = 0.1F;
    job.pixel_mm = {2.0F, 2.0F};
    job.panel_px = {4, 2};
    job.created_s = 1700000000;
    return job;
}

// Layer 0: 3 dark pixels then 5 white (bytes 00 03 F0 05); layer 1: 8 pixels of
// grey 128 (code 8, the byte 0x88).
inline std::vector<LayerRuns> small_layers() {
    return {LayerRuns{{Run{3, 0}, Run{5, 255}}, 4, 2}, LayerRuns{{Run{8, 128}}, 4, 2}};
}

// The HEADER table of the small job, field by field: with the volume of 500 ml
// once finished, with 0 for volume, weight and cost before.
inline ByteVec golden_header(printer_profiles::printer::PhotonRevision revision, std::uint32_t print_time,
                             bool finished) {
    using printer_profiles::printer::PhotonRevision;
    Golden g;
    const std::uint32_t body = revision == PhotonRevision::V1 ? 80 : revision == PhotonRevision::V516 ? 84 : 92;
    g.text("HEADER", 12).u32(body);
    g.f32(2000.0F)   // 8 mm / 4 px in µm
        .f32(0.05F)  // layer height
        .f32(2.0F)   // exposure
        .f32(0.5F)   // light-off delay
        .f32(20.0F)  // bottom exposure
        .f32(1.0F)   // bottom layers
        .f32(5.0F)   // lift distance
        .f32(2.0F)   // lift speed, mm/s
        .f32(3.0F)   // retract speed, mm/s
        .f32(finished ? 500.0F : 0.0F)  // ml
        .u32(1)
        .u32(4)
        .u32(2)
        .f32(finished ? 625.0F : 0.0F)  // g at 1.25 g/cm³
        .f32(finished ? 20.0F : 0.0F)   // 40 per litre × 0.5 l
        .u16(0x20AC)                    // €
        .u16(0)
        .u32(0)  // per-layer settings
        .u32(print_time)
        .u32(0)   // transition layers
        .u32(0);  // reserved
    if (revision != PhotonRevision::V1) g.u32(0);
    if (revision == PhotonRevision::V517) g.u16(0).u16(0).u32(0);
    return g.bytes;
}

// Writes a whole file into memory; the error of the first failing step, if any.
inline std::expected<ByteVec, core_format::error::FormatError> write_file(
    const format_anycubic::writer::AnycubicWriter& writer, const PrintJob& job, const std::vector<LayerRuns>& layers,
    float volume_mm3) {
    std::shared_ptr<ByteVec> bytes;
    auto sink = writer.begin(job, core_format::testing::owned_output(bytes));
    if (!sink) return std::unexpected(sink.error());
    for (const auto& layer : layers) {
        if (auto r = sink->push(sink->encode(layer)); !r) return std::unexpected(r.error());
    }
    if (auto r = std::move(*sink).finish(volume_mm3); !r) return std::unexpected(r.error());
    return *bytes;
}

// Random runs over a width × height panel: mostly long dark and lit stretches with
// some grey ones, long enough now and then to need several pieces.
inline LayerRuns random_layer(std::mt19937& rng, std::uint32_t width, std::uint32_t height) {
    LayerRuns layer{{}, width, height};
    const std::uint64_t total = std::uint64_t{width} * height;
    std::uint64_t done = 0;
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_int_distribution<int> grey(0, 255);
    while (done < total) {
        const int k = kind(rng);
        const std::uint32_t longest = k == 0 ? 9000 : k < 5 ? 60 : 20;
        const auto length = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(std::uniform_int_distribution<std::uint32_t>(1, longest)(rng), total - done));
        const auto g = static_cast<std::uint8_t>(k < 3 ? 0 : k < 6 ? 255 : grey(rng));
        layer.runs.push_back(Run{length, g});
        done += length;
    }
    return layer;
}

// The mask a reader gives back for a layer: every grey reduced to its colour code
// and read as code × 17.
inline core_raster::runs::GreyMask quantised(const LayerRuns& layer) {
    auto mask = layer.to_mask();
    for (auto& p : mask.pixels) p = static_cast<std::uint8_t>((p >> 4) * 17);
    return mask;
}

}  // namespace anycubic_testing
