#pragma once
// The Relief tool's inspector: the "Image" block (the models' own textures, or the
// chosen picture with its thumbnail, and the buttons that choose or drop it), the
// "Depth" block (depth, precision, the lattice the relief is cut on and, with a
// picture, its tile size and angle) and the foot's "Press it in".
//
// Besides the drawing, the pure parts the blocks are made of: name shortening, the
// texture names of the considered models, the lattice figure, the loading of a
// chosen picture (decoded whole, refused from its header when it would take more
// than 512 MiB decoded, reduced to at most 1024 px on its longer side by area
// averaging) and the thumbnail's pixels.
//
// The considered models are the visible models of the shown plate, only the picked
// ones among them when something is picked (the scene's three filters).
//
// UI thread only. Nothing here starts a thread except the foot's click, which hands
// the relief job its own.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core_base/error.hpp"
#include "core_geometry/mesh.hpp"
#include "core_geometry/uv.hpp"
#include "quorvel_app/files.hpp"
#include "quorvel_app/network.hpp"
#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/relief.hpp"
#include "quorvel_app/scene.hpp"

namespace quorvel_app::panels::inspector::relief {

// Names longer than this many characters are shortened...
inline constexpr std::size_t NAME_LIMIT = 22;
// ...to this many first and last characters around "…".
inline constexpr std::size_t NAME_KEEP = 10;
// The longest side a chosen picture is kept at (px).
inline constexpr std::size_t PICTURE_LIMIT = 1024;
// The thumbnail's side (px), and the name of its texture.
inline constexpr std::size_t THUMBNAIL_SIDE = 64;
inline constexpr std::string_view THUMBNAIL_NAME = "relief-thumbnail";

// Glyphs.
inline constexpr const char* PICTURE_GLYPH = "\uE256";
inline constexpr const char* BACK_GLYPH = "\uE038";
inline constexpr const char* PRESS_GLYPH = "\uEA48";

// ---- Names.

// `name` whole when it has at most 22 characters (Unicode scalar values; invalid
// UTF-8 counts a byte as one), else its first 10 characters, "…" and its last 10.
[[nodiscard]] std::string truncated(std::string_view name);

// The names of every texture of the considered models that have a texture mapping,
// sorted by bytes, each once.
[[nodiscard]] std::vector<std::string> texture_names(const scene::Scene& scene);

// ---- The lattice.

// The surface area (model coordinates, mm²) the relief press works its spacing from.
[[nodiscard]] double surface_area(const core_geometry::mesh::Mesh& mesh);

// The lattice spacing (mm) the relief press first cuts a surface of `area_mm2` on, at
// this depth and precision: the press's own rule.
[[nodiscard]] float lattice_mm(float amplitude_mm, float precision, double area_mm2);

// The surface areas of meshes by identity (`identity::of`), so that a frame that
// shows the lattice walks a mesh once rather than every frame.
class Areas {
public:
    // The largest surface area among the considered models (0 when none, or none
    // has a mesh). A mesh not seen on the last call is walked; the areas of meshes
    // no longer considered are forgotten.
    double largest(const scene::Scene& scene);
    // Meshes whose area is held.
    [[nodiscard]] std::size_t size() const { return by_mesh_.size(); }

private:
    std::map<std::uint64_t, double> by_mesh_;
};

// ---- Pictures.

// Why a picture could not be taken.
//
//   NoPixels {}              "the picture has no pixels"
//   Undecodable {reason}     "{reason}" (the decoder's own words)
class PictureError final : public core_base::error::Error {
public:
    struct NoPixels {};
    struct Undecodable {
        std::string reason;
    };
    using Variant = std::variant<NoPixels, Undecodable>;

    PictureError(NoPixels v) : variant_(v) {}                // NOLINT
    PictureError(Undecodable v) : variant_(std::move(v)) {}  // NOLINT

    [[nodiscard]] const Variant& variant() const { return variant_; }
    template <class V>
    [[nodiscard]] const V* get() const {
        return std::get_if<V>(&variant_);
    }

    [[nodiscard]] std::string message() const override;
    // `NoPixels`, `Undecodable { reason: "..." }`.
    [[nodiscard]] std::string debug() const override;

private:
    Variant variant_;
};

// A decoded picture: its grey values (already reduced) and its size as loaded.
struct Decoded {
    core_geometry::uv::Heightmap grey;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Decodes a whole picture file by its content: PNG, JPEG and BMP through the texture
// decoder of the mesh import, anything else as TGA. An image that its header says is
// empty fails with NoPixels before any decoding; one that would take more than
// `core_mesh_io::loaded::MAX_DECODED_IMAGE_BYTES` decoded, or more pixels than its
// file can hold, is refused from its header (Undecodable). Colour is reduced to
// luminance, alpha dropped; a picture longer than `PICTURE_LIMIT` on a side is
// reduced by `reduced`.
[[nodiscard]] std::expected<Decoded, PictureError> decode(std::span<const std::uint8_t> bytes);

// `picture` reduced to fit `limit` × `limit` keeping its aspect ratio (each side
// rounded, at least 1), every value the area-weighted mean of the source pixels its
// cell covers; a copy when it fits already.
[[nodiscard]] core_geometry::uv::Heightmap reduced(const core_geometry::uv::Heightmap& picture,
                                                   std::size_t limit = PICTURE_LIMIT);

// Reads the whole handed file and decodes it into a chosen picture named by
// `relief::picture_name`. Failures (reading, decoding, no pixels) come wrapped in the
// context "cannot read {path}".
[[nodiscard]] std::expected<quorvel_app::relief::Picture, core_base::error::Context> read_picture(
    const files::Handed& handed);

// The 64 × 64 opaque grey RGBA thumbnail of `picture`: the pixel in column x, row y
// (from the top) has the grey level round(clamp(sample(u, v), 0, 1) × 255) with u =
// (x + 0.5) / 64 and v = 1 − (y + 0.5) / 64.
[[nodiscard]] network::Pixels thumbnail(const core_geometry::uv::Heightmap& picture);

// ---- Drawing.

// The "Image" block's content.
void image(Window& window);
// The row of the chosen picture: the thumbnail, the shortened name and the size.
void chosen(Window& window, const quorvel_app::relief::Picture& picture);
// The "Depth" block's content.
void depth(Window& window);
// Both blocks, "Image" then "Depth".
void ui(Window& window);
// The foot: the running view while a relief is pressed, else "Press it in" with its
// hover text and, when disabled, the reason.
void action(Window& window);

}  // namespace quorvel_app::panels::inspector::relief
