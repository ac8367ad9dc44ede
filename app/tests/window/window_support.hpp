#pragma once
// Helpers of the window tests: a private folder per test, running programs with an
// argument vector (never a shell) and their output kept in files, and PNG pictures
// read, compared and written with libspng.

#include <fcntl.h>
#include <spawn.h>
#include <spng.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "scoped_env.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace window_test {

using quorvel_app::testing::ScopedEnv;

namespace fs = std::filesystem;

// A private folder made with mkdtemp, removed at the end.
class Folder {
public:
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "quorvel-window-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
        path_ = pattern;
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    [[nodiscard]] const fs::path& path() const { return path_; }
    [[nodiscard]] fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

inline std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A user printer profile named `name` that writes CTB v4 on a 4098 x 2560 panel of
// 143.43 x 89.6 mm and sends over SDCP to one machine, `machine`, the board `board` at
// `address`.
inline std::string sdcp_printer_toml(const std::string& name, const std::string& machine,
                                     const std::string& address, const std::string& board) {
    return "name = \"" + name + "\"\n"
           "manufacturer = \"Elegoo\"\n"
           "mirror_x = true\n"
           "mirror_y = false\n"
           "output = \"ctb4\"\n"
           "connection = \"sdcp\"\n"
           "\n"
           "[[machines]]\n"
           "name = \"" + machine + "\"\n"
           "address = \"" + address + "\"\n"
           "board = \"" + board + "\"\n"
           "\n"
           "[display]\n"
           "width_px = 4098\n"
           "height_px = 2560\n"
           "width_mm = 143.43\n"
           "height_mm = 89.6\n"
           "grey_floor = 0\n"
           "\n"
           "[build_volume]\n"
           "x = 143.43\n"
           "y = 89.6\n"
           "z = 150.0\n";
}

// The folder the window tests write their pictures to (made when missing).
// A state file of the driver. Every screen a state was taken of drew its text only at
// baked sizes: a size missing from the baked table is a scaled, blurred font.
inline nlohmann::json read_json(const fs::path& path) {
    nlohmann::json state = nlohmann::json::parse(read_text(path));
    if (state.is_object() && state.contains("unbaked_fonts")) {
        EXPECT_EQ(state["unbaked_fonts"], nlohmann::json::array()) << "text drawn at sizes not baked, in " << path;
    }
    return state;
}

// The widget with this role and label in a state file, or null.
inline const nlohmann::json* widget(const nlohmann::json& state, std::string_view role, std::string_view label) {
    for (const nlohmann::json& w : state["widgets"]) {
        if (w["role"] == role && w["label"] == label) return &w;
    }
    return nullptr;
}


// The bundled calibration tube.
inline std::string tube() { return (fs::path(QUORVEL_SOURCE_DIR) / "samples/calibration-tube.stl").string(); }

inline fs::path written_pictures() {
    const fs::path p = fs::path(QUORVEL_BINARY_DIR) / "test-pictures";
    fs::create_directories(p);
    return p;
}

inline void write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

struct Ran {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Runs `argv` to its end with standard output and error in files of `folder`.
inline Ran run(const std::vector<std::string>& argv, const fs::path& folder) {
    const fs::path out = folder / "stdout.txt";
    const fs::path err = folder / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int started = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    Ran ran;
    if (started != 0) {
        ran.err = std::string("cannot start ") + argv[0] + ": " + std::strerror(started);
        return ran;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ran.out = read_text(out);
    ran.err = read_text(err);
    return ran;
}

// An 8-bit RGBA picture, rows from the top.
struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

inline std::optional<Picture> read_png(const fs::path& path) {
    const std::string bytes = read_text(path);
    if (bytes.empty()) return std::nullopt;
    spng_ctx* ctx = spng_ctx_new(0);
    Picture p;
    bool ok = spng_set_png_buffer(ctx, bytes.data(), bytes.size()) == 0;
    spng_ihdr ihdr{};
    ok = ok && spng_get_ihdr(ctx, &ihdr) == 0;
    std::size_t size = 0;
    ok = ok && spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0;
    if (ok) {
        p.width = ihdr.width;
        p.height = ihdr.height;
        p.rgba.resize(size);
        ok = spng_decode_image(ctx, p.rgba.data(), size, SPNG_FMT_RGBA8, 0) == 0;
    }
    spng_ctx_free(ctx);
    if (!ok) return std::nullopt;
    return p;
}

// Writes an RGB PNG of the picture (alpha dropped).
inline bool write_png(const fs::path& path, const Picture& p) {
    std::vector<std::uint8_t> rgb;
    rgb.reserve(std::size_t{p.width} * p.height * 3);
    for (std::size_t i = 0; i + 3 < p.rgba.size(); i += 4) rgb.insert(rgb.end(), &p.rgba[i], &p.rgba[i] + 3);
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = p.width;
    ihdr.height = p.height;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    bool ok = spng_set_ihdr(ctx, &ihdr) == 0 &&
              spng_encode_image(ctx, rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0;
    std::size_t len = 0;
    int error = 0;
    void* buffer = ok ? spng_get_png_buffer(ctx, &len, &error) : nullptr;
    spng_ctx_free(ctx);
    if (buffer == nullptr) return false;
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(buffer), static_cast<std::streamsize>(len));
    std::free(buffer);
    return static_cast<bool>(out);
}

struct Comparison {
    std::size_t differing = 0;  // pixels with a channel off by more than the tolerance
    int largest = 0;            // the largest channel difference
    Picture difference;         // differing pixels in full red over a dimmed copy of `got`
};

// Compares RGB channels of two pictures of one size.
inline Comparison compare(const Picture& got, const Picture& want, int tolerance) {
    Comparison c;
    c.difference = got;
    for (std::size_t i = 0; i + 3 < got.rgba.size(); i += 4) {
        int worst = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            worst = std::max(worst, std::abs(int{got.rgba[i + k]} - int{want.rgba[i + k]}));
        }
        c.largest = std::max(c.largest, worst);
        std::uint8_t* d = &c.difference.rgba[i];
        if (worst > tolerance) {
            ++c.differing;
            d[0] = 255;
            d[1] = 0;
            d[2] = 0;
        } else {
            for (std::size_t k = 0; k < 3; ++k) d[k] = static_cast<std::uint8_t>(d[k] / 4);
        }
        d[3] = 255;
    }
    return c;
}

// The picture written by the driver against the stored one: every channel within 6,
// at most 0.2 % of the pixels off. QUORVEL_UPDATE_PICTURES=1 stores it instead.
inline void expect_matches_stored(const fs::path& written, const std::string& name, unsigned width = 1280,
                                  unsigned height = 800) {
    const fs::path stored = fs::path(QUORVEL_SOURCE_DIR) / "app/tests/pictures" / (name + ".png");
    const fs::path difference = written.parent_path() / (name + "-difference.png");
    fs::remove(difference);
    const auto got = window_test::read_png(written);
    ASSERT_TRUE(got.has_value()) << written;
    ASSERT_EQ(got->width, width);
    ASSERT_EQ(got->height, height);
    const char* update = std::getenv("QUORVEL_UPDATE_PICTURES");
    if (update != nullptr && std::string(update) == "1") {
        fs::copy_file(written, stored, fs::copy_options::overwrite_existing);
        return;
    }
    const auto want = window_test::read_png(stored);
    ASSERT_TRUE(want.has_value()) << "no stored picture " << stored
                                  << " (QUORVEL_UPDATE_PICTURES=1 writes it; look at it first)";
    ASSERT_EQ(want->width, got->width);
    ASSERT_EQ(want->height, got->height);
    const auto comparison = window_test::compare(*got, *want, 6);
    const std::size_t allowed = std::size_t{got->width} * got->height * 2 / 1000;
    if (comparison.differing > allowed) window_test::write_png(difference, comparison.difference);
    EXPECT_LE(comparison.differing, allowed)
        << name << ": largest channel difference " << comparison.largest << "; see " << written << " and "
        << difference;
}

}  // namespace window_test
