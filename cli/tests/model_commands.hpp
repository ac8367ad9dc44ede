#pragma once
// What the tests of `batch`, `inspect` and `estimate` share: a working folder with a
// small printer (a 64 x 32 px panel over 32 x 16 mm, 20 mm tall, reading GOO) and a
// resin tuned at 0.1 mm, the program run in that folder with an empty user profile
// folder, and a waiter for a file to appear.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core_base/testing.hpp"
#include "model_files.hpp"
#include "printer_profiles/material.hpp"
#include "printer_profiles/printer.hpp"
#include "process.hpp"

namespace quorvel_cli::testing {

// A printer of `w` x `h` px over `w_mm` x `h_mm`, the build volume as large as the
// panel and `z_mm` tall, writing `output`.
inline void write_small_printer(const std::filesystem::path& path, std::uint32_t w, std::uint32_t h, float w_mm,
                                float h_mm, float z_mm,
                                printer_profiles::printer::OutputFormat output = {}) {
    printer_profiles::printer::PrinterProfile p;
    p.name = "Small";
    p.output = output;
    p.display = {.width_px = w, .height_px = h, .width_mm = w_mm, .height_mm = h_mm, .grey_floor = 0};
    p.build_volume = {.x = w_mm, .y = h_mm, .z = z_mm};
    write_text(path, *p.to_toml_string(path));
}

// Waits until `path` exists or the time is up.
inline bool appears(const std::filesystem::path& path, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class ModelCommand : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(work_);
        std::filesystem::create_directories(dir_ / "profiles");
        write_small_printer(small_, 64, 32, 32.0F, 16.0F, 20.0F);
        printer_profiles::material::MaterialProfile m;
        m.name = "Test grey";
        m.layer_height_mm = 0.1F;
        m.exposure_s = 2.5F;
        write_text(resin_, *m.to_toml_string(resin_));
    }

    [[nodiscard]] harness::Spawn spawn(std::vector<std::string> args) const {
        harness::Spawn s;
        s.args.push_back(QUORVEL_PROGRAM);
        s.args.insert(s.args.end(), args.begin(), args.end());
        s.env = {{"QUORVEL_PROFILE_DIR", (dir_ / "profiles").string()}, {"NO_COLOR", "1"}};
        s.cwd = work_.string();
        return s;
    }

    [[nodiscard]] harness::Outcome quorvel(std::vector<std::string> args) const { return harness::run(spawn(args)); }

    // --profile small.toml --material resin.toml
    [[nodiscard]] std::vector<std::string> profiles() const {
        return {"--profile", small_.string(), "--material", resin_.string()};
    }

    core_base::testing::TempDir dir_;
    std::filesystem::path work_ = dir_ / "work";
    std::filesystem::path small_ = dir_ / "small.toml";
    std::filesystem::path resin_ = dir_ / "resin.toml";
};

}  // namespace quorvel_cli::testing
