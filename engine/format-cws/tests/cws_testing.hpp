#pragma once
// Shared pieces of the CWS tests: a small printer and resin whose texts are easy to
// write out by hand, random layers and jobs, a whole write into memory, archives
// built entry by entry for the reader, and running the command-line checkers.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/wait.h>

#include "core_format/job.hpp"
#include "core_format/zip.hpp"
#include "core_raster/runs.hpp"
#include "format_cws/writer.hpp"
#include "printer_profiles/material.hpp"
#include "printer_profiles/printer.hpp"
#include "streams.hpp"

namespace cws_testing {

using core_format::job::PrintJob;
using core_raster::runs::LayerRuns;
using core_raster::runs::Run;
using ByteVec = std::vector<std::uint8_t>;

// An 8 × 4 panel of 0.05 mm pixels, 165 mm of travel.
inline printer_profiles::printer::PrinterProfile small_printer() {
    printer_profiles::printer::PrinterProfile p;
    p.name = "Test Printer";
    p.machine_name = "Test Machine";
    p.display = {.width_px = 8, .height_px = 4, .width_mm = 0.4F, .height_mm = 0.2F, .grey_floor = 0};
    p.build_volume = {.x = 0.4F, .y = 0.2F, .z = 165.0F};
    p.mirror_x = false;
    p.mirror_y = false;
    p.firmware = {.per_layer_settings = true, .variable_layer_height = false};
    return p;
}

// One bottom layer; bottom and normal values all different, so that a mix-up shows.
inline printer_profiles::material::MaterialProfile small_resin() {
    printer_profiles::material::MaterialProfile m;
    m.name = "Test Resin";
    m.layer_height_mm = 0.05F;
    m.exposure_s = 2.5F;
    m.bottom_exposure_s = 30.0F;
    m.bottom_layers = 1;
    m.light_off_delay_s = 0.5F;
    m.lift_distance_mm = 6.0F;
    m.lift_speed_mm_min = 65.0F;
    m.retract_distance_mm = 6.0F;
    m.retract_speed_mm_min = 150.0F;
    m.bottom_lift_distance_mm = 8.0F;
    m.bottom_lift_speed_mm_min = 60.0F;
    m.bottom_retract_speed_mm_min = 120.0F;
    m.light_pwm = 200;
    m.bottom_light_pwm = 255;
    m.transition_layers = 0;
    m.waits = {.mode = printer_profiles::material::WaitMode::LightOff,
               .before_lift_s = 1.0F,
               .after_lift_s = 2.0F,
               .after_retract_s = 3.0F};
    return m;
}

// Two layers of 0.05 mm on the small printer: layer 0 a bottom layer, layer 1 not.
inline PrintJob small_job() {
    PrintJob job;
    job.printer = small_printer();
    job.material = small_resin();
    job.heights_mm = {0.0F, 0.05F, 0.1F};
    job.top_mm = 0.1F;
    job.pixel_mm = {0.05F, 0.05F};
    job.panel_px = {8, 4};
    job.created_s = 1700000000;
    return job;
}

// A layer of the panel in runs of random length and grey (normalised).
inline LayerRuns random_layer(std::mt19937& rng, std::uint32_t width, std::uint32_t height) {
    const std::uint32_t total = width * height;
    core_raster::runs::RunBuilder b(total);
    std::uniform_int_distribution<std::uint32_t> kind(0, 3);
    std::uniform_int_distribution<std::uint32_t> grey(0, 255);
    while (b.emitted() < total) {
        std::uniform_int_distribution<std::uint32_t> len(1, std::max<std::uint32_t>(1, width + 3));
        const std::uint32_t k = kind(rng);
        const auto g = static_cast<std::uint8_t>(k == 0 ? 0 : k == 1 ? 255 : grey(rng));
        b.push(len(rng), g);
    }
    return LayerRuns{b.take(), width, height};
}

// A random small job: panel up to 24 × 16, one to five layers, random bottom count.
inline PrintJob random_job(std::mt19937& rng) {
    PrintJob job = small_job();
    const std::uint32_t w = std::uniform_int_distribution<std::uint32_t>(1, 24)(rng);
    const std::uint32_t h = std::uniform_int_distribution<std::uint32_t>(1, 16)(rng);
    const std::uint32_t n = std::uniform_int_distribution<std::uint32_t>(1, 5)(rng);
    job.printer.display = {.width_px = w,
                           .height_px = h,
                           .width_mm = static_cast<float>(w) * 0.05F,
                           .height_mm = static_cast<float>(h) * 0.05F,
                           .grey_floor = 0};
    job.panel_px = {w, h};
    job.material.bottom_layers = std::uniform_int_distribution<std::uint32_t>(0, 3)(rng);
    job.heights_mm.clear();
    for (std::uint32_t i = 0; i <= n; ++i) job.heights_mm.push_back(static_cast<float>(i) * 0.05F);
    job.top_mm = job.heights_mm.back();
    return job;
}

// Writes a whole file into memory: begin, one push per layer, finish.
inline ByteVec write_file(const PrintJob& job, const std::vector<LayerRuns>& layers, float volume = 0.0F) {
    std::shared_ptr<ByteVec> bytes;
    auto sink = format_cws::writer::CwsWriter{}.begin(job, core_format::testing::owned_output(bytes));
    EXPECT_TRUE(sink.has_value());
    if (!sink) return {};
    for (const auto& l : layers) {
        auto ok = sink->push(sink->encode(l));
        EXPECT_TRUE(ok.has_value()) << (ok ? "" : ok.error().message());
    }
    auto done = std::move(*sink).finish(volume);
    EXPECT_TRUE(done.has_value()) << (done ? "" : done.error().message());
    return *bytes;
}

inline ByteVec bytes_of(std::string_view text) { return ByteVec(text.begin(), text.end()); }

// An archive of the given entries, in order, stored.
inline ByteVec archive_of(const std::vector<std::pair<std::string, ByteVec>>& entries) {
    std::shared_ptr<ByteVec> bytes;
    core_format::zip::ZipWriter zip(core_format::testing::owned_output(bytes));
    for (const auto& [name, content] : entries) EXPECT_TRUE(core_format::zip::entry(zip, name, content).has_value());
    EXPECT_TRUE(core_format::zip::close(zip).has_value());
    return *bytes;
}

// The entry names of an archive, in archive order, and their contents.
inline std::vector<std::pair<std::string, ByteVec>> entries_of(const ByteVec& archive) {
    std::vector<std::pair<std::string, ByteVec>> out;
    auto zip = core_format::zip::ZipReader::open(core_format::testing::owned_input(archive));
    EXPECT_TRUE(zip.has_value());
    if (!zip) return out;
    for (std::uint64_t i = 0; i < zip->entry_count(); ++i) {
        auto entry = zip->open_entry(i);
        EXPECT_TRUE(entry.has_value());
        if (!entry) continue;
        auto content = core_format::zip::read_entry(*entry);
        EXPECT_TRUE(content.has_value());
        out.emplace_back(entry->name(), content.value_or(ByteVec{}));
    }
    return out;
}

inline std::string text_of(const ByteVec& bytes) { return std::string(bytes.begin(), bytes.end()); }

inline void save(const std::filesystem::path& path, const ByteVec& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs a shell command; its exit status and its standard output and error together.
struct Ran {
    int status = -1;
    std::string output;
};
inline Ran run(const std::string& command) {
    Ran r;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return r;
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) r.output.append(buf, n);
    const int raw = ::pclose(pipe);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

inline std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// The lines of a text (split at line feeds; a last empty piece dropped).
inline std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            out.emplace_back(text.substr(start));
            break;
        }
        out.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

}  // namespace cws_testing
