#pragma once
// Stand-in programs for the desktop's tests: a folder put first on PATH while the
// object lives, followed by the system folders the scripts themselves need (or alone,
// for "not installed"). Each stand-in records its argument vector, NUL-separated.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core_base/testing.hpp"
#include "file_bytes.hpp"

namespace quorvel_app::testing {

class StandIns {
public:
    explicit StandIns(bool with_system = true) {
        const char* old = std::getenv("PATH");
        saved_ = old ? std::optional<std::string>(old) : std::nullopt;
        std::filesystem::create_directories(dir_ / "bin");
        std::string path = (dir_ / "bin").native();
        if (with_system) path += ":/usr/bin:/bin";
        ::setenv("PATH", path.c_str(), 1);
    }
    StandIns(const StandIns&) = delete;
    StandIns& operator=(const StandIns&) = delete;
    ~StandIns() {
        if (saved_) {
            ::setenv("PATH", saved_->c_str(), 1);
        } else {
            ::unsetenv("PATH");
        }
    }

    // A program `name` that records its arguments in `record` and then runs `rest`.
    void program(const std::string& name, const std::string& rest) const {
        const std::filesystem::path p = dir_ / "bin" / name;
        std::ofstream(p) << "#!/bin/sh\n"
                         << "printf '%s\\0' \"$@\" > '" << record().native() << ".part'\n"
                         << "mv '" << record().native() << ".part' '" << record().native() << "'\n"
                         << rest;
        std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    }

    [[nodiscard]] std::filesystem::path record() const { return dir_ / "record"; }
    [[nodiscard]] std::filesystem::path file(const std::string& name) const { return dir_ / name; }
    // The arguments the last stand-in recorded.
    [[nodiscard]] std::vector<std::string> arguments() const { return split_nul(read_file(record())); }

private:
    core_base::testing::TempDir dir_;
    std::optional<std::string> saved_;
};

}  // namespace quorvel_app::testing
