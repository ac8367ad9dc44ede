#pragma once
// Jobs, byte builders and byte readers shared by the ChiTu tests. Expected files are
// assembled here field by field from the layouts, independently of the writers.

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core_format/job.hpp"
#include "core_raster/runs.hpp"
#include "format_chitu/cbddlp.hpp"
#include "format_chitu/writer.hpp"
#include "streams.hpp"

namespace chitu_test {

using Bytes = std::vector<std::uint8_t>;
using core_format::job::PrintJob;
using core_raster::runs::LayerRuns;
using core_raster::runs::Run;

// A little-endian byte builder.
struct Builder {
    Bytes b;

    Builder& u8(std::uint8_t v) {
        b.push_back(v);
        return *this;
    }
    Builder& u16(std::uint16_t v) {
        for (int i = 0; i < 2; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    Builder& u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    Builder& f32(float v) { return u32(std::bit_cast<std::uint32_t>(v)); }
    Builder& zeros(std::size_t n) {
        b.insert(b.end(), n, 0);
        return *this;
    }
    Builder& text(std::string_view s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    Builder& bytes(std::span<const std::uint8_t> s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    [[nodiscard]] std::uint32_t at() const { return static_cast<std::uint32_t>(b.size()); }
};

inline std::uint32_t le32(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(b.at(at)) | static_cast<std::uint32_t>(b.at(at + 1)) << 8 |
           static_cast<std::uint32_t>(b.at(at + 2)) << 16 | static_cast<std::uint32_t>(b.at(at + 3)) << 24;
}
inline std::uint16_t le16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b.at(at) | b.at(at + 1) << 8);
}
inline float lef32(const Bytes& b, std::size_t at) { return std::bit_cast<float>(le32(b, at)); }
inline void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}

// The first position where two byte strings differ, or the shorter length when one is
// a prefix of the other; -1 when they are equal.
inline long first_difference(const Bytes& a, const Bytes& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return static_cast<long>(i);
    }
    return a.size() == b.size() ? -1 : static_cast<long>(n);
}

// The test's own keystream, straight from its definition.
inline Bytes keystream_bytes(std::uint32_t key, std::uint32_t layer, std::size_t n) {
    const std::uint32_t c = key * 0x2D83CDACU + 0xD8A83423U;
    std::uint32_t x = (layer * 0x1E1530CDU + 0xEC3D47CDU) * c;
    Bytes out;
    while (out.size() < n) {
        for (int i = 0; i < 4 && out.size() < n; ++i) out.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
        x += c;
    }
    return out;
}

// A small job on an 8 × 4 panel with two layers of 0.05 mm, every motion value
// distinct so that swapped fields show.
inline PrintJob small_job() {
    PrintJob job;
    auto& p = job.printer;
    p.name = "Bench Printer";
    p.machine_name = "CL-89";
    p.display = {.width_px = 8, .height_px = 4, .width_mm = 1.6F, .height_mm = 0.8F, .grey_floor = 0};
    p.build_volume = {.x = 1.6F, .y = 0.8F, .z = 120.0F};
    p.mirror_x = false;
    p.mirror_y = true;
    p.firmware.per_layer_settings = true;
    p.firmware.variable_layer_height = false;

    auto& m = job.material;
    m.name = "Grey Standard";
    m.layer_height_mm = 0.05F;
    m.exposure_s = 2.5F;
    m.bottom_exposure_s = 30.0F;
    m.bottom_layers = 1;
    m.transition_layers = 0;
    m.light_off_delay_s = 0.5F;
    m.lift_distance_mm = 5.0F;
    m.lift_speed_mm_min = 60.0F;
    m.retract_distance_mm = 5.0F;
    m.retract_speed_mm_min = 170.0F;
    m.bottom_lift_distance_mm = 7.0F;
    m.bottom_lift_speed_mm_min = 55.0F;
    m.bottom_retract_speed_mm_min = 140.0F;
    m.light_pwm = 200;
    m.bottom_light_pwm = 250;
    m.density_g_cm3 = 1.25F;
    m.waits = {.mode = printer_profiles::material::WaitMode::LightOff,
               .before_lift_s = 1.5F,
               .after_lift_s = 2.25F,
               .after_retract_s = 3.75F};

    job.heights_mm = {0.0F, 0.05F, 0.1F};
    job.top_mm = 0.1F;
    job.pixel_mm = {0.2F, 0.2F};
    job.panel_px = {8, 4};
    job.created_s = 1'700'000'000;
    return job;
}

inline void set_rest_mode(PrintJob& job) { job.material.waits.mode = printer_profiles::material::WaitMode::Rest; }

// Layer 0 fully lit, layer 1 ten dark pixels then grey 200.
inline std::vector<LayerRuns> small_layers() {
    return {LayerRuns{{{32, 255}}, 8, 4}, LayerRuns{{{10, 0}, {22, 200}}, 8, 4}};
}

// A job of `layers` layers of `step` mm on a width × height panel, otherwise like
// `small_job`.
inline PrintJob sized_job(std::uint32_t width, std::uint32_t height, std::uint32_t layers, float step = 0.05F) {
    PrintJob job = small_job();
    job.printer.display.width_px = width;
    job.printer.display.height_px = height;
    job.panel_px = {width, height};
    job.heights_mm.clear();
    for (std::uint32_t i = 0; i <= layers; ++i) job.heights_mm.push_back(static_cast<float>(i) * step);
    job.top_mm = job.heights_mm.back();
    return job;
}

// Random runs over a width × height panel: greys from a small palette that has every
// edge of both codecs (0, 1, 30, 31, 32, 254, 255) and lengths up to 300.
inline LayerRuns random_layer(std::mt19937& rng, std::uint32_t width, std::uint32_t height) {
    static constexpr std::uint8_t palette[] = {0, 0, 0, 1, 2, 30, 31, 32, 63, 100, 127, 128, 200, 223, 254, 255, 255};
    LayerRuns layer{{}, width, height};
    std::uint32_t left = width * height;
    while (left > 0) {
        const std::uint32_t n = std::min<std::uint32_t>(left, 1 + rng() % 300);
        layer.runs.push_back(Run{n, palette[rng() % std::size(palette)]});
        left -= n;
    }
    return layer;
}

// The grey a CTB reader gives back for a written grey.
inline std::uint8_t ctb_grey(std::uint8_t g) {
    const std::uint8_t v = g >> 1;
    return v == 0 ? 0 : static_cast<std::uint8_t>((v << 1) | 1);
}
// The grey a CBDDLP reader gives back for a written grey: pass 0 lights 255, pass k
// (1 to 7) every grey from 32k − 1; c lit passes read as 32c − 1.
inline std::uint8_t cbddlp_grey(std::uint8_t g) {
    std::uint32_t lit = g == 255 ? 1 : 0;
    for (std::uint32_t k = 1; k < 8; ++k) {
        if (g >= 32 * k - 1) ++lit;
    }
    return lit == 0 ? 0 : static_cast<std::uint8_t>(32 * lit - 1);
}

// Writes a whole file through a writer: begin, encode and push every layer, finish.
template <class Writer>
std::expected<Bytes, core_format::error::FormatError> write_file(const Writer& writer, const PrintJob& job,
                                                                 const std::vector<LayerRuns>& layers,
                                                                 float volume_mm3 = 0.0F) {
    std::shared_ptr<Bytes> bytes;
    auto sink = writer.begin(job, core_format::testing::owned_output(bytes));
    if (!sink) return std::unexpected(sink.error());
    for (const LayerRuns& layer : layers) {
        if (auto r = sink->push(sink->encode(layer)); !r) return std::unexpected(r.error());
    }
    if (auto r = std::move(*sink).finish(volume_mm3); !r) return std::unexpected(r.error());
    return *bytes;
}

inline std::expected<Bytes, core_format::error::FormatError> write_ctb(const PrintJob& job,
                                                                       const std::vector<LayerRuns>& layers,
                                                                       bool v5, float volume_mm3 = 0.0F) {
    return write_file(format_chitu::writer::CtbWriter(v5), job, layers, volume_mm3);
}

inline std::expected<Bytes, core_format::error::FormatError> write_cbddlp(const PrintJob& job,
                                                                          const std::vector<LayerRuns>& layers,
                                                                          float volume_mm3 = 0.0F) {
    return write_file(format_chitu::cbddlp::CbddlpWriter(), job, layers, volume_mm3);
}

// A black RGB15 preview record of width × height at the builder's end: runs of up to
// 4095 pixels (colour word with the run flag, then 0x3000 + count − 1), shorter
// remainders as single words.
inline void black_preview(Builder& g, std::uint32_t width, std::uint32_t height) {
    Builder runs;
    std::uint32_t left = width * height;
    while (left > 0) {
        const std::uint32_t c = std::min<std::uint32_t>(left, 4095);
        if (c > 2) {
            runs.u16(0x0020).u16(static_cast<std::uint16_t>(0x3000 | (c - 1)));
        } else {
            for (std::uint32_t i = 0; i < c; ++i) runs.u16(0);
        }
        left -= c;
    }
    const std::uint32_t at = g.at();
    g.u32(width).u32(height).u32(at + 32).u32(static_cast<std::uint32_t>(runs.b.size())).zeros(16).bytes(runs.b);
}

inline std::vector<std::uint8_t> mask_of(const LayerRuns& layer) { return layer.to_mask().pixels; }

}  // namespace chitu_test
