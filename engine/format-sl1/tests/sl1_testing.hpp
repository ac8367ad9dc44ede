#pragma once
// Shared pieces of the SL1 tests: a print job with distinct values in every field
// the settings texts state, random layers, and writing or reading whole archives in
// memory.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core_format/job.hpp"
#include "core_format/zip.hpp"
#include "core_raster/runs.hpp"
#include "format_sl1/reader.hpp"
#include "format_sl1/writer.hpp"
#include "streams.hpp"

namespace sl1_testing {

using Bytes = std::vector<std::uint8_t>;
using core_format::error::FormatError;
using core_format::job::PrintJob;
using core_raster::runs::LayerRuns;
using GreyRun = core_raster::runs::Run;

inline Bytes bytes_of(std::string_view s) { return {s.begin(), s.end()}; }
inline std::string text_of(const Bytes& b) { return {b.begin(), b.end()}; }

// Three layers of 0.05 mm on a 20 × 12 panel; a resin with one bottom layer and two
// transition layers, whose print time works out to 85.75 s:
//   exposures 30 + 20.8333 + 11.6667 = 62.5, light-off 3 × 0.75 = 2.25,
//   bottom motion 60 × (6/60 + 6/120) = 9, normal motion 2 × 60 × (5/100 + 5/100) = 12.
inline PrintJob sample_job() {
    PrintJob job;
    auto& p = job.printer;
    p.name = "Bench SL1";
    p.manufacturer = "Prusa Research";
    p.machine_name = "Original Prusa SL1";
    p.display = {.width_px = 20, .height_px = 12, .width_mm = 120.0F, .height_mm = 68.04F, .grey_floor = 0};
    p.build_volume = {.x = 120.0F, .y = 68.04F, .z = 150.0F};
    p.mirror_x = true;
    p.mirror_y = false;
    p.firmware.per_layer_settings = true;
    p.firmware.variable_layer_height = false;

    auto& m = job.material;
    m.name = "Tough Grey";
    m.layer_height_mm = 0.05F;
    m.exposure_s = 2.5F;
    m.bottom_exposure_s = 30.0F;
    m.bottom_layers = 1;
    m.transition_layers = 2;
    m.light_off_delay_s = 0.75F;
    m.waits.mode = printer_profiles::material::WaitMode::LightOff;
    m.lift_distance_mm = 5.0F;
    m.lift_speed_mm_min = 100.0F;
    m.retract_distance_mm = 5.0F;
    m.retract_speed_mm_min = 100.0F;
    m.bottom_lift_distance_mm = 6.0F;
    m.bottom_lift_speed_mm_min = 60.0F;
    m.bottom_retract_speed_mm_min = 120.0F;
    m.density_g_cm3 = 1.25F;
    m.compensation.layer_time_s = 0.0F;

    job.heights_mm = {0.0F, 0.05F, 0.1F, 0.15F};
    job.top_mm = 0.15F;
    job.pixel_mm = {6.0F, 5.67F};
    job.panel_px = {20, 12};
    job.created_s = 951782400;  // 2000-02-29 00:00:00
    return job;
}

// A layer of random runs over the panel, normalised (no zero lengths, neighbours of
// different grey), with long dark and lit stretches as well as noise.
inline LayerRuns random_layer(std::mt19937& rng, std::uint32_t width, std::uint32_t height) {
    const std::uint32_t total = width * height;
    core_raster::runs::RunBuilder b(total);
    while (b.emitted() < total) {
        const std::uint32_t len = std::uniform_int_distribution<std::uint32_t>(1, std::max(1U, total / 4))(rng);
        const int kind = std::uniform_int_distribution<int>(0, 3)(rng);
        const auto grey = static_cast<std::uint8_t>(kind == 0   ? 0
                                                    : kind == 1 ? 255
                                                                : std::uniform_int_distribution<int>(0, 255)(rng));
        b.push(len, grey);
    }
    return LayerRuns{b.take(), width, height};
}

// Layers of the job's panel, one per layer of the job.
inline std::vector<LayerRuns> random_layers(const PrintJob& job, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<LayerRuns> out;
    for (std::uint32_t i = 0; i < job.layer_count(); ++i) {
        out.push_back(random_layer(rng, job.panel_px.width, job.panel_px.height));
    }
    return out;
}

// The whole write: begin, one push per layer, finish.
inline std::expected<Bytes, FormatError> write_archive(const format_sl1::writer::Sl1Writer& writer,
                                                       const PrintJob& job, const std::vector<LayerRuns>& layers,
                                                       float volume_mm3 = 0.0F) {
    std::shared_ptr<Bytes> buffer;
    auto sink = writer.begin(job, core_format::testing::owned_output(buffer));
    if (!sink) return std::unexpected(sink.error());
    for (const LayerRuns& l : layers) {
        if (auto ok = sink->push(sink->encode(l)); !ok) return std::unexpected(ok.error());
    }
    if (auto ok = std::move(*sink).finish(volume_mm3); !ok) return std::unexpected(ok.error());
    return *buffer;
}

inline core_format::zip::ZipReader open_zip(const Bytes& archive) {
    auto zip = core_format::zip::ZipReader::open(core_format::testing::owned_input(archive));
    EXPECT_TRUE(zip.has_value()) << (zip ? "" : zip.error().message());
    return std::move(*zip);
}

// The entry names of an archive in directory order.
inline std::vector<std::string> names_of(const Bytes& archive) {
    auto zip = open_zip(archive);
    std::vector<std::string> names;
    for (std::uint64_t i = 0; i < zip.entry_count(); ++i) names.push_back(zip.name(i).value());
    return names;
}

inline Bytes entry_of(const Bytes& archive, std::string_view name) {
    auto zip = open_zip(archive);
    auto bytes = format_sl1::reader::entry_bytes(zip, name);
    EXPECT_TRUE(bytes.has_value()) << name << ": " << (bytes ? "" : bytes.error().message());
    return bytes.value_or(Bytes{});
}

// An archive of the given entries, written with the project's ZIP writer.
inline Bytes zip_of(const std::vector<std::pair<std::string, Bytes>>& entries) {
    std::shared_ptr<Bytes> buffer;
    core_format::zip::ZipWriter zip(core_format::testing::owned_output(buffer));
    for (const auto& [name, bytes] : entries) EXPECT_TRUE(core_format::zip::entry(zip, name, bytes).has_value());
    EXPECT_TRUE(core_format::zip::close(zip).has_value());
    return *buffer;
}

// Runs a shell command with the path appended; returns its exit status and output.
inline std::pair<int, std::string> run_tool(const std::string& tool, const std::filesystem::path& path) {
    FILE* p = popen((tool + " '" + path.string() + "' 2>&1").c_str(), "r");
    if (p == nullptr) return {-1, ""};
    std::string out;
    std::array<char, 4096> buf{};
    while (std::fgets(buf.data(), buf.size(), p) != nullptr) out += buf.data();
    return {pclose(p), out};
}

inline void save(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace sl1_testing
