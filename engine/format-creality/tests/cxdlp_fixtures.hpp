#pragma once
// Shared pieces of the CXDLP tests: a byte builder for golden files written field by
// field, a reference CRC taken bit by bit, print jobs for a Halot printer, random
// layers, and a driver that runs a writer's whole life cycle.

#include <bit>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core_format/error.hpp"
#include "core_format/job.hpp"
#include "core_format/ser.hpp"
#include "core_raster/runs.hpp"
#include "printer_profiles/material.hpp"
#include "printer_profiles/printer.hpp"

namespace cxdlp_test {

using Byte = std::uint8_t;
using ByteVec = std::vector<Byte>;

// Appends fields in the width and byte order a layout names.
struct Bytes {
    ByteVec v;

    Bytes& u8(Byte b) {
        v.push_back(b);
        return *this;
    }
    Bytes& be16(std::uint16_t x) { return u8(static_cast<Byte>(x >> 8)).u8(static_cast<Byte>(x)); }
    Bytes& be32(std::uint32_t x) { return be16(static_cast<std::uint16_t>(x >> 16)).be16(static_cast<std::uint16_t>(x)); }
    Bytes& le16(std::uint16_t x) { return u8(static_cast<Byte>(x)).u8(static_cast<Byte>(x >> 8)); }
    Bytes& le32(std::uint32_t x) { return le16(static_cast<std::uint16_t>(x)).le16(static_cast<std::uint16_t>(x >> 16)); }
    Bytes& f32(float f) { return le32(std::bit_cast<std::uint32_t>(f)); }
    Bytes& text(std::string_view s) {
        v.insert(v.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& zeros(std::size_t n) {
        v.insert(v.end(), n, 0);
        return *this;
    }
    Bytes& crlf() { return u8(0x0D).u8(0x0A); }
    Bytes& raw(std::span<const Byte> b) {
        v.insert(v.end(), b.begin(), b.end());
        return *this;
    }
    // An ASCII text as a UTF-16BE field.
    Bytes& utf16(std::string_view ascii) {
        be32(static_cast<std::uint32_t>(ascii.size() * 2));
        for (const char c : ascii) be16(static_cast<std::uint16_t>(c));
        return *this;
    }
    [[nodiscard]] std::size_t size() const { return v.size(); }
};

inline std::uint32_t read_be32(std::span<const Byte> b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}
inline std::uint32_t read_le32(std::span<const Byte> b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}
inline float read_f32(std::span<const Byte> b, std::size_t at) { return std::bit_cast<float>(read_le32(b, at)); }
inline void put_le32(ByteVec& b, std::size_t at, std::uint32_t x) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<Byte>(x >> (8 * k));
}
inline void put_be16(ByteVec& b, std::size_t at, std::uint16_t x) {
    b[at] = static_cast<Byte>(x >> 8);
    b[at + 1] = static_cast<Byte>(x);
}

// The CRC of the family (reflected 0xEDB88320, register from 0, no final
// inversion), bit by bit: an oracle independent of the table-driven one.
inline std::uint32_t bitwise_crc(std::span<const Byte> bytes) {
    std::uint32_t r = 0;
    for (const Byte b : bytes) {
        r ^= b;
        for (int k = 0; k < 8; ++k) r = (r & 1U) != 0 ? (r >> 1) ^ 0xEDB88320U : r >> 1;
    }
    return r;
}

inline printer_profiles::printer::PrinterProfile halot_printer(std::uint32_t width, std::uint32_t height) {
    printer_profiles::printer::PrinterProfile p;
    p.name = "Creality Halot One";
    p.manufacturer = "Creality";
    p.machine_name = "Halot One CL-60";
    p.display = {.width_px = width, .height_px = height, .width_mm = 192.96F, .height_mm = 120.0F, .grey_floor = 0};
    p.build_volume = {.x = 127.0F, .y = 80.0F, .z = 160.0F};
    p.mirror_x = false;
    p.mirror_y = false;
    p.output.kind = printer_profiles::printer::OutputFormat::Kind::Cxdlp3;
    p.firmware = {.per_layer_settings = true, .variable_layer_height = false};
    return p;
}

inline printer_profiles::material::MaterialProfile grey_resin() {
    printer_profiles::material::MaterialProfile m;
    m.name = "Standard Grey";
    m.layer_height_mm = 0.05F;
    m.exposure_s = 2.5F;
    m.bottom_exposure_s = 30.0F;
    m.bottom_layers = 3;
    m.light_off_delay_s = 2.0F;
    m.lift_distance_mm = 6.0F;
    m.lift_speed_mm_min = 65.0F;
    m.retract_speed_mm_min = 150.0F;
    m.retract_distance_mm = 6.0F;
    m.bottom_lift_distance_mm = 8.0F;
    m.bottom_lift_speed_mm_min = 40.0F;
    m.bottom_retract_speed_mm_min = 90.0F;
    m.light_pwm = 200;
    m.bottom_light_pwm = 250;
    m.density_g_cm3 = 1.1F;
    return m;
}

// A job of `layers` layers of 0.05 mm on a width × height Halot panel, without a
// preview, created at 1700000000 s.
inline core_format::job::PrintJob halot_job(std::uint32_t width, std::uint32_t height, std::uint32_t layers) {
    core_format::job::PrintJob job;
    job.printer = halot_printer(width, height);
    job.material = grey_resin();
    for (std::uint32_t i = 0; i <= layers; ++i) job.heights_mm.push_back(static_cast<float>(i) * 0.05F);
    job.top_mm = job.heights_mm.back();
    job.pixel_mm = {0.1F, 0.1F};
    job.panel_px = {width, height};
    job.created_s = 1700000000;
    return job;
}

// A layer from a grey mask, as normalised runs.
inline core_raster::runs::LayerRuns from_mask(const ByteVec& mask, std::uint32_t width, std::uint32_t height) {
    core_raster::runs::RunBuilder b(core_raster::runs::panel_pixels(width, height));
    for (const Byte g : mask) b.push(1, g);
    b.pad_to_end();
    return {b.take(), width, height};
}

// A random mask with vertical and horizontal structure: stretches of one grey in
// rows, often repeated from the row above, among dark pixels.
inline ByteVec random_mask(std::mt19937& rng, std::uint32_t width, std::uint32_t height) {
    ByteVec mask(std::size_t{width} * height, 0);
    std::uniform_int_distribution<int> coin(0, 9);
    const std::array<Byte, 6> greys = {0, 255, 255, 128, 1, 200};
    std::uniform_int_distribution<std::size_t> pick(0, greys.size() - 1);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::size_t at = std::size_t{y} * width + x;
            if (y > 0 && coin(rng) < 6) {
                mask[at] = mask[at - width];
            } else if (x > 0 && coin(rng) < 5) {
                mask[at] = mask[at - 1];
            } else {
                mask[at] = greys[pick(rng)];
            }
        }
    }
    return mask;
}

// A writer's whole life cycle: begin, encode and push every layer, finish.
template <class Writer>
std::expected<void, core_format::error::FormatError> write_all(const Writer& writer,
                                                              const core_format::job::PrintJob& job,
                                                              const std::vector<core_raster::runs::LayerRuns>& layers,
                                                              std::unique_ptr<core_format::ser::WriteSeek> out,
                                                              float volume_mm3 = 0.0F) {
    auto sink = writer.begin(job, std::move(out));
    if (!sink) return std::unexpected(sink.error());
    for (const auto& layer : layers) {
        if (auto r = sink->push(sink->encode(layer)); !r) return r;
    }
    return std::move(*sink).finish(volume_mm3);
}

}  // namespace cxdlp_test
