// The start page's rules that need no toolkit, and its picture loading.

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "core_base/text.hpp"
#include "core_format/png.hpp"
#include "quorvel_app/files.hpp"
#include "quorvel_app/panels/start.hpp"
#include "quorvel_app/platform/icon.hpp"
#include "quorvel_app/recent/picture.hpp"
#include "quorvel_app/samples.hpp"
#include "quorvel_app/ui/memory.hpp"
#include "quorvel_app/ui/widgets/list.hpp"

namespace quorvel_app::panels::start {

namespace fs = std::filesystem;

// A space narrower than the margin gives 0, not a negative width.
float page_width(float available) { return std::clamp(available - SIDE_MARGIN, 0.0F, MAX_WIDTH); }

// n columns need n * COLUMN_MIN + (n - 1) * GAP, so adding one GAP to the width lets it divide
// evenly by COLUMN_MIN + GAP. A width below COLUMN_MIN gives 0, which callers must handle.
std::size_t columns(float width) {
    const float c = std::floor((width + GAP) / (COLUMN_MIN + GAP));
    // Tested before the cast, since converting a negative float to an unsigned type is undefined.
    return c > 0 ? static_cast<std::size_t>(c) : 0;
}

namespace {

// The width of one of `n` columns across `width` with gaps of 16.
float column_width(float width, std::size_t n) {
    // `n` must be at least 1: it is unsigned, so n - 1 would wrap at 0.
    const float gaps = GAP * static_cast<float>(n - 1);
    return std::max(std::floor((width - gaps) / static_cast<float>(n)), 0.0F);
}

}  // namespace

ActionRow action_row(float width) {
    const std::size_t c = columns(width);
    // Zero columns lands here too, so column_width is not reached with n = 0.
    if (c <= 1) return ActionRow{.stacked = true, .drop_zone = width, .switch_card = width};
    // The same column count and width as in grid_of, so the switch card is as wide as a tile. The
    // drop zone takes the rest, including what the floor cut off: three columns across 1000 give a
    // card of 322 and a drop zone of 662.
    const float w = column_width(width, std::min(c, MOST_COLUMNS));
    return ActionRow{.stacked = false, .drop_zone = std::max(width - w - GAP, 0.0F), .switch_card = w};
}

Grid grid_of(float width) {
    // Raised to 1 so that a page too narrow for a full column still gets one.
    const std::size_t n = std::clamp<std::size_t>(columns(width), 1, MOST_COLUMNS);
    const float t = column_width(width, n);
    // std::round rounds halves away from zero.
    const float box = std::max(std::round((t - 16) * 2 / 3), 0.0F);
    // A tile 316 wide has a box of 300 * 2 / 3 = 200 and so a height of 260.
    return Grid{.columns = n, .tile_width = t, .tile_height = box + 8 + 52};
}

// The card describes the shelf it leads to, not the one in `shown`.
SwitchText switch_text(Shelf shown, std::size_t recent_files) {
    if (shown == Shelf::Recent) {
        return SwitchText{"\uE25A", "Test prints", fmt::format("{} models", samples::SAMPLES.size())};
    }
    return SwitchText{"\uE1A0", "Recent", recent_files == 1 ? std::string("1 file")
                                                            : fmt::format("{} files", recent_files)};
}

// Cuts the name on the path's raw bytes and makes it valid UTF-8 only at the end.
std::string recent_name(const recent::RecentFile& file) {
    const std::string& whole = file.path.native();
    const std::optional<std::string_view> last = files::last_component(whole);
    if (!last || last->empty()) return file.name();
    std::string_view stem = *last;
    if (const std::optional<std::string_view> ext = files::extension(*last)) {
        // The extra 1 is the dot: "part.stl" keeps 8 - 3 - 1 = 4 bytes, "part".
        stem = stem.substr(0, stem.size() - ext->size() - 1);
    }
    if (stem.empty()) return file.name();
    return core_base::text::lossy_utf8(stem);
}

std::string recent_badge(const fs::path& path) {
    const std::optional<std::string_view> ext = files::extension(path.native());
    if (!ext || ext->empty() || !core_base::text::is_utf8(*ext)) return {};
    // The match is case-sensitive; other spellings fall through to the upper-casing below.
    if (*ext == "quorvel") return "Project";
    std::string upper(*ext);
    for (char& c : upper) {
        // Only ASCII letters change, so the bytes of multi-byte characters stay intact and the
        // badge remains valid UTF-8.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

Tile recent_tile(const recent::RecentFile& file, std::uint64_t now_s) {
    return Tile{.picture = std::nullopt,
                .name = recent_name(file),
                .caption = ui::widgets::ago(file.opened_at_s, now_s),
                .badge = recent_badge(file.path)};
}

// An empty file gives an empty vector; nullopt means that reading failed.
std::optional<std::vector<std::uint8_t>> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

std::optional<network::Pixels> decode_picture(std::span<const std::uint8_t> bytes) {
    // The header first: any file can sit in the folder, so nothing is decoded before
    // its size is known to be sane.
    const auto shape = core_format::png::png_shape(bytes);
    if (!shape || shape->width == 0 || shape->height == 0 || shape->width > PICTURE_LIMIT ||
        shape->height > PICTURE_LIMIT) {
        return std::nullopt;
    }
    auto decoded = platform::icon::decode(bytes);
    if (!decoded) return std::nullopt;
    // Opaque RGB: whatever alpha the file had is dropped.
    network::Pixels pixels{.width = decoded->width, .height = decoded->height, .rgba = std::move(decoded->rgba)};
    // Alpha is the fourth byte of each pixel, hence the start at 3 and the step of 4.
    for (std::size_t i = 3; i < pixels.rgba.size(); i += 4) pixels.rgba[i] = 255;
    return pixels;
}

namespace {

// One recent file's picture as kept for the run (the absence of one included).
struct RecentPicture {
    // Empty means that loading was tried and gave no picture; a file not yet tried has no entry at
    // all.
    std::optional<network::Texture> texture;
};

// Hashes the path as spelled, so two spellings of one file get separate entries.
ImGuiID picture_id(const fs::path& file) {
    static const ImGuiID seed = ImHashStr("start-page recent picture");
    const std::string& bytes = file.native();
    return ImHashData(bytes.data(), bytes.size(), seed);
}

std::optional<network::Texture> load(const fs::path& file, const std::optional<fs::path>& profile_dir,
                                     const Reader& read, const Uploader& upload) {
    const std::optional<fs::path> folder = recent::picture::folder_of(profile_dir);
    if (!folder) return std::nullopt;
    const std::optional<std::vector<std::uint8_t>> bytes = read(recent::picture::picture_path(*folder, file));
    if (!bytes) return std::nullopt;
    const std::optional<network::Pixels> pixels = decode_picture(*bytes);
    if (!pixels) return std::nullopt;
    return upload(fmt::format("recent {}", core_base::text::path_text(file)), *pixels);
}

}  // namespace

// Runs load once per path and keeps the result, failures included, so a missing picture is not
// read again on every call. While the entry lasts, a picture written later or a different
// `profile_dir` has no effect.
std::optional<network::Texture> recent_picture(const fs::path& file, const std::optional<fs::path>& profile_dir,
                                               const Reader& read, const Uploader& upload) {
    ui::memory::Memory& memory = ui::memory::current();
    const ImGuiID id = picture_id(file);
    if (const RecentPicture* kept = memory.get<RecentPicture>(id)) return kept->texture;
    RecentPicture made{load(file, profile_dir, read, upload)};
    memory.put(id, made);
    return made.texture;
}

}  // namespace quorvel_app::panels::start
