#pragma once
// Helpers for the tests of the profile folder, the catalogue and the operations that
// write through it: files in a temporary folder, environment variables set for one
// test, and random sources that the tests control.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "core_base/error.hpp"

namespace profile_folder {

inline void write_file(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The names in a folder, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Sets (or, with nothing, unsets) an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A random source that hands out the given bytes in turn, then starts over; `draws`
// counts the requests.
struct ScriptedRandom {
    std::vector<std::uint8_t> bytes;
    std::shared_ptr<std::size_t> next = std::make_shared<std::size_t>(0);
    std::shared_ptr<std::size_t> draws = std::make_shared<std::size_t>(0);

    std::expected<void, core_base::error::IoError> operator()(std::span<std::uint8_t> out) const {
        ++*draws;
        for (auto& b : out) b = bytes[(*next)++ % bytes.size()];
        return {};
    }
};

// Tails 00000001, 00000002, ... in turn.
inline ScriptedRandom counting_random(std::uint8_t count = 8) {
    ScriptedRandom r;
    for (std::uint8_t i = 1; i <= count; ++i) r.bytes.insert(r.bytes.end(), {0, 0, 0, i});
    return r;
}

// A random source that always fails.
inline std::expected<void, core_base::error::IoError> failing_random(std::span<std::uint8_t>) {
    return std::unexpected(core_base::error::IoError(core_base::error::IoError::Kind::Other, "no entropy"));
}

}  // namespace profile_folder
