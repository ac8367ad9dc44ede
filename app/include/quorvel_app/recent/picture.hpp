#pragma once
// The pictures of the recent files: a 480 x 320 PNG of each listed file's models in
// the folder "recent" beside the profile folder, named by the FNV-1a 64 hash of the
// path as listed.
//
// The UI thread only hashes paths and queues works; one background worker takes the
// works in the order they were queued, and each renders (or takes the given bytes),
// writes through "<hash>.part" and a rename, then removes the pictures its own list
// no longer names. A work prunes against the list it was handed, which is never
// older than the works before it, so a listed file keeps its picture. Nothing is
// reported back: failures only leave the old picture in place.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core_geometry/mesh.hpp"
#include "core_geometry/transform.hpp"
#include "quorvel_app/recent.hpp"

namespace quorvel_app::scene {
struct Scene;
}

namespace quorvel_app::recent::picture {

// A model drawn in a picture: its shared mesh and its placement.
using Model = std::pair<core_geometry::mesh::SharedMesh, core_geometry::transform::Transform>;
using Rgb = std::array<std::uint8_t, 3>;

// The picture size and colours every recent, project and test-print picture uses.
inline constexpr std::uint32_t WIDTH = 480;
inline constexpr std::uint32_t HEIGHT = 320;
inline constexpr Rgb BACKGROUND{12, 14, 17};
inline constexpr Rgb MODEL{127, 166, 182};

// The 64-bit FNV-1a hash of the bytes.
[[nodiscard]] std::uint64_t fnv1a(std::string_view bytes);
// The folder of pictures beside the profile folder (its last component replaced by
// "recent"); none without a profile folder.
[[nodiscard]] std::optional<std::filesystem::path> folder_of(const std::optional<std::filesystem::path>& profile_dir);
// "<16 lowercase hex digits>.png" in `folder` for the path as listed.
[[nodiscard]] std::filesystem::path picture_path(const std::filesystem::path& folder,
                                                 const std::filesystem::path& file);

// The models rendered at 960 x 640 (`core_thumbnail::render::render`) and reduced by
// 2 x 2 averages rounded down: 480 x 320 RGB, rows from the top (460,800 bytes).
[[nodiscard]] std::vector<std::uint8_t> pixels(std::span<const Model> models, Rgb background, Rgb model);
// `pixels` as a PNG (fast compression, adaptive row filters), or the encoder's error.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encoded(std::span<const Model> models,
                                                                            Rgb background, Rgb model);
// Writes through "<name>.part" and a rename, making the folder first.
[[nodiscard]] std::expected<void, std::error_code> write(const std::filesystem::path& picture,
                                                         std::span<const std::uint8_t> bytes);
// Deletes the lowercase ".png" files of `folder` that are not in `keep` (path
// equality of `recent::same_path`); other files are never touched. Only the
// listing's error is returned.
[[nodiscard]] std::expected<void, std::error_code> prune(const std::filesystem::path& folder,
                                                         std::span<const std::filesystem::path> keep);
// The visible models of the scene's current plate, in scene order.
[[nodiscard]] std::vector<Model> of_plate(const scene::Scene& scene);

// Yields the picture's bytes on the worker, or nothing to end the work.
using Make = std::function<std::optional<std::vector<std::uint8_t>>()>;

// Queues the picture work for `file` with the list as it is now (after `note`):
// nothing without a profile folder. `keep` renders the models (nothing at all for an
// empty list); `keep_png` stores the given bytes unchanged.
void keep_with(const Recent& list, const std::filesystem::path& file,
               const std::optional<std::filesystem::path>& profile_dir, Make make);
void keep(const Recent& list, const std::filesystem::path& file,
          const std::optional<std::filesystem::path>& profile_dir, std::vector<Model> models);
void keep_png(const Recent& list, const std::filesystem::path& file,
              const std::optional<std::filesystem::path>& profile_dir, std::vector<std::uint8_t> png);

// Waits until every queued work has finished, at most `limit`; true when the queue
// drained. The window test driver and the tests use it; the program never waits.
bool drain(std::chrono::milliseconds limit);

}  // namespace quorvel_app::recent::picture
