// The Relief tool's inspector: the Image and Depth blocks, the loading of a chosen
// picture and its thumbnail, and the "Press it in" foot.

#include "quorvel_app/panels/inspector/relief.hpp"

#include "core_volume/relief.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include <imgui.h>
#include <imgui_internal.h>

#include "core_base/text.hpp"
#include "core_mesh_io/loaded.hpp"
#include "quorvel_app/identity.hpp"
#include "quorvel_app/job/relief.hpp"
#include "quorvel_app/panels/inspector/arms.hpp"
#include "quorvel_app/panels/inspector/looks.hpp"
#include "quorvel_app/render/textures.hpp"
#include "quorvel_app/ui/memory.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/widgets/field.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"
#include "quorvel_app/ui/widgets/toggle.hpp"

// TGA is the one picture kind the texture decoder does not read: stb_image's TGA
// decoder alone, compiled into this file only (static, so that it stays apart from
// the texture decoder's own build), reading from memory.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_ONLY_TGA
#include <stb/stb_image.h>

namespace quorvel_app::panels::inspector {

namespace relief {

namespace layout = ui::widgets::layout;
namespace field = ui::widgets::field;
namespace toggle = ui::widgets::toggle;
using core_geometry::uv::Heightmap;
using core_mesh_io::loaded::MAX_DECODED_IMAGE_BYTES;
using ui::theme::Colour;

namespace {

constexpr Colour NAME_INK{239, 235, 229, 255};
// Fills the thumbnail's square while no texture can be made for it.
constexpr Colour PLACEHOLDER{30, 35, 41, 255};
constexpr std::string_view ELLIPSIS = "\u2026";
constexpr std::string_view NO_PIXELS = "the picture has no pixels";
// What the texture decoder says of an image without pixels.
constexpr std::string_view DECODER_NO_PIXELS = "the image has no pixels";
// A TGA spends at least two bytes on a run of at most 128 pixels.
constexpr std::uint64_t TGA_PIXELS_PER_BYTE = 128;

// This and NO_TEXTURE are shown under the disabled button, while NOTHING_TO_PRESS goes to the
// status after a press that yields no tasks.
constexpr std::string_view NO_TARGET = "Nothing visible on the plate to press a texture into.";
constexpr std::string_view NO_TEXTURE =
    "None of these models carries a texture. Choose a picture to tile over them, or open an OBJ with its image "
    "beside it, or a 3MF with one inside it.";
constexpr std::string_view NOTHING_TO_PRESS = "nothing on the plate carries a texture to press in";
constexpr std::string_view NO_DIALOGS = "cannot show the file dialog: no file dialogs are available";

// ---- Header fields, read without trusting the file's length.

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
    // Each byte is widened before the shift: a plain byte would become a signed int, and one of
    // 0x80 or more shifted by 24 would not fit it. The caller must have checked that at + 3 is
    // inside the span. The bytes 00 00 01 00 give 256.
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           std::uint32_t{b[at + 3]};
}
// Least significant byte first, so 00 01 00 00 gives 256. As in the other readers here, the bounds
// are the caller's to check.
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
           (std::uint32_t{b[at + 3]} << 24);
}
std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8);
}

bool is_png(std::span<const std::uint8_t> b) {
    // All eight bytes must match, the line endings included, so a file mangled by a text transfer
    // does not count as a PNG.
    static constexpr std::uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    return b.size() >= 8 && std::memcmp(b.data(), SIGNATURE, 8) == 0;
}
bool is_jpeg(std::span<const std::uint8_t> b) { return !b.empty() && b[0] == 0xFF; }
bool is_bmp(std::span<const std::uint8_t> b) { return b.size() >= 2 && b[0] == 'B' && b[1] == 'M'; }

// The width and height a picture's header states, when it can be read; what the
// decoders would make of the rest is theirs to say.
struct Stated {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

std::optional<Stated> stated_png(std::span<const std::uint8_t> b) {
    // Signature, the IHDR chunk's length and type, then width and height.
    if (b.size() < 24) return std::nullopt;
    // 8 bytes of signature, 4 of length and 4 of type put the width at 16 and the height at 20,
    // which is why 24 bytes are required.
    return Stated{be32(b, 16), be32(b, 20)};
}

std::optional<Stated> stated_jpeg(std::span<const std::uint8_t> b) {
    // The marker segments in order up to the first frame header.
    std::size_t i = 0;
    // The bound keeps the marker and the two length bytes after it readable.
    while (i + 3 < b.size()) {
        // Steps one byte at a time to the next marker. In a run of FF fill bytes, the last FF is
        // the one that pairs with the marker code.
        if (b[i] != 0xFF || b[i + 1] == 0xFF) {
            ++i;
            continue;
        }
        const std::uint8_t marker = b[i + 1];
        // These codes stand alone, with no length after them: the restart markers, start and end
        // of image, 01, and the stuffed 00. Reading a length here would jump to a wrong place.
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9)) {
            i += 2;
            continue;
        }
        // C0 to CF are frame headers except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
        // coding conditions), which hold no picture size.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            // Length (2), precision (1), height (2), width (2).
            if (i + 9 > b.size()) return std::nullopt;
            // The height comes first in the file, so the order is swapped here: 01 E0 02 80 from i
            // + 5 means 640 wide and 480 high.
            return Stated{(std::uint64_t{b[i + 7]} << 8) | b[i + 8], (std::uint64_t{b[i + 5]} << 8) | b[i + 6]};
        }
        // The length counts its own two bytes but not the marker's two, so a segment of length 16
        // moves i by 18. Even a length of 0 moves it by 2, so the loop always ends.
        i += 2 + ((std::size_t{b[i + 2]} << 8) | b[i + 3]);
    }
    // No frame header was found; decode then goes on without a stated size and lets the decoder
    // judge.
    return std::nullopt;
}

std::optional<Stated> stated_bmp(std::span<const std::uint8_t> b) {
    // 26 bytes reach to the end of a 32-bit height at offset 22.
    if (b.size() < 26) return std::nullopt;
    // The old OS/2 header holds 16-bit sizes; every later one 32-bit, a negative
    // height meaning top row first.
    if (le32(b, 14) == 12) return Stated{le16(b, 18), le16(b, 20)};
    // Read as signed, so that FFFFFF9C is -100 and comes out below as a height of 100.
    const auto height = static_cast<std::int32_t>(le32(b, 22));
    // Widened to 64 bits before taking the absolute value, since that of the lowest 32-bit number
    // does not fit 32 bits.
    return Stated{le32(b, 18), static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(height)))};
}

std::optional<Stated> stated_tga(std::span<const std::uint8_t> b) {
    // A TGA has no signature: only a header with a known colour map kind and image
    // kind counts as one.
    if (b.size() < 18 || b[1] > 1) return std::nullopt;
    // 1, 2 and 3 are the uncompressed colour-mapped, true-colour and grey images; 9, 10 and 11 are
    // the same three with run-length packing.
    const std::uint8_t kind = b[2];
    if (kind != 1 && kind != 2 && kind != 3 && kind != 9 && kind != 10 && kind != 11) return std::nullopt;
    return Stated{le16(b, 12), le16(b, 14)};
}

std::string too_large(std::uint64_t width, std::uint64_t height) {
    return fmt::format("the decoded image of {} by {} pixels would take more than the {} bytes allowed", width,
                       height, MAX_DECODED_IMAGE_BYTES);
}

// Lets a unique_ptr give the pixels back to stb_image on every return path of decode_tga.
struct StbFree {
    void operator()(stbi_uc* p) const { stbi_image_free(p); }
};

// stb_image's reason for the failure of the call just made (cleared before it, so
// that an earlier failure's reason is never reported).
std::string stb_failure() {
    const char* reason = stbi_failure_reason();
    return reason != nullptr ? std::string(reason) : std::string("corrupt image");
}

// Works in two passes: the header alone is read first and its size checked against both the memory
// bound and the file's length, and only then are the pixels decoded. The checks must stay ahead of
// the load, which allocates for whatever size the header states.
std::expected<Heightmap, PictureError> decode_tga(std::span<const std::uint8_t> bytes) {
    // stb_image takes the length as an int, so a larger size could not be passed on.
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::unexpected(PictureError::Undecodable{"the image file is larger than 2 GiB"});
    }
    const int length = static_cast<int>(bytes.size());
    int x = 0;
    int y = 0;
    int channels = 0;
    stbi__g_failure_reason = nullptr;
    if (stbi_info_from_memory(bytes.data(), length, &x, &y, &channels) == 0) {
        return std::unexpected(PictureError::Undecodable{stb_failure()});
    }
    if (x <= 0 || y <= 0) return std::unexpected(PictureError::NoPixels{});
    const auto width = static_cast<std::uint64_t>(x);
    const auto height = static_cast<std::uint64_t>(y);
    // Both below 2^31: no overflow. stb_image decodes into the file's own channels
    // before reducing them to grey.
    const std::uint64_t count = width * height;
    // A channel count below 1 is taken as 1, so the bound still applies to the bare pixel count.
    if (count * static_cast<std::uint64_t>(std::max(channels, 1)) > MAX_DECODED_IMAGE_BYTES) {
        return std::unexpected(PictureError::Undecodable{too_large(width, height)});
    }
    // stb_image reads missing data as zeros: a cut or forged file must be able to
    // hold the pixels it promises.
    if (count > TGA_PIXELS_PER_BYTE * bytes.size()) {
        // A file of 100 bytes can hold at most 128 * 100 = 12800 pixels, so one that claims 200 by
        // 200, which is 40000, is refused here.
        return std::unexpected(PictureError::Undecodable{fmt::format(
            "the image file of {} bytes is too short for {} by {} pixels", bytes.size(), width, height)});
    }
    int w = 0;
    int h = 0;
    int n = 0;
    stbi__g_failure_reason = nullptr;
    // The final 1 asks for a single grey channel, so the buffer holds w * h bytes whatever the
    // file's own channel count, which goes into n.
    const std::unique_ptr<stbi_uc, StbFree> pixels(stbi_load_from_memory(bytes.data(), length, &w, &h, &n, 1));
    if (!pixels) return std::unexpected(PictureError::Undecodable{stb_failure()});
    if (w <= 0 || h <= 0) return std::unexpected(PictureError::NoPixels{});
    Heightmap out{{}, static_cast<std::size_t>(w), static_cast<std::size_t>(h)};
    out.values.resize(out.width * out.height);
    // Bytes become heights from 0 to 1: 0 stays 0, 51 becomes 0.2 and 255 becomes 1.
    std::transform(pixels.get(), pixels.get() + out.values.size(), out.values.begin(),
                   [](stbi_uc g) { return static_cast<float>(g) / 255.0F; });
    return out;
}

// Wraps the bytes in an unnamed Texture, so that pictures chosen here go through the same decoder
// as textures loaded with a model, and turns its errors into PictureError.
std::expected<Heightmap, PictureError> decode_texture(std::span<const std::uint8_t> bytes) {
    const core_mesh_io::loaded::Texture texture{.name = {}, .bytes = {bytes.begin(), bytes.end()}};
    auto grey = texture.decode();
    if (grey) return std::move(*grey);
    // Only an undecodable texture carries a bare reason; other errors are passed on with their
    // whole message.
    const auto* refused = grey.error().get<core_mesh_io::error::MeshIoError::UndecodableTexture>();
    if (refused == nullptr) return std::unexpected(PictureError::Undecodable{grey.error().message()});
    // The decoder tells an empty image apart only by its wording, so DECODER_NO_PIXELS has to
    // match that text exactly. Otherwise the error falls through to Undecodable.
    if (refused->reason == DECODER_NO_PIXELS) return std::unexpected(PictureError::NoPixels{});
    return std::unexpected(PictureError::Undecodable{refused->reason});
}

// The taps of one axis of `reduced`: output cell i covers [i * from, (i + 1) * from)
// in units of 1 / to of a source pixel, and source pixel j covers [j * to, (j + 1) *
// to); the overlaps are exact integers that add up to `from` for every cell.
struct Tap {
    // Index of the source pixel along the axis being reduced.
    std::size_t source = 0;
    // Length of the overlap; divided by `from`, it is this pixel's share of the cell.
    std::uint64_t weight = 0;
};
// One output cell's run of neighbouring entries in the shared tap list, which saves a vector per
// cell.
struct Cell {
    std::size_t first = 0;  // into the taps
    std::size_t count = 0;
};
// Fills both vectors afresh, so they can be reused for the second axis. From 5 to 2, cell 0 covers
// [0, 5) and takes pixels 0, 1 and 2 with weights 2, 2 and 1; cell 1 covers [5, 10) and takes
// pixels 2, 3 and 4 with weights 1, 2 and 2. Both add up to 5, and pixel 2 is split between them.
// `to` must not be 0.
void taps_of(std::size_t from, std::size_t to, std::vector<Cell>& cells, std::vector<Tap>& taps) {
    cells.resize(to);
    taps.clear();
    for (std::size_t i = 0; i < to; ++i) {
        const std::uint64_t lo = std::uint64_t{i} * from;
        const std::uint64_t hi = lo + from;
        cells[i].first = taps.size();
        // lo / to is the first source pixel that reaches into the cell, and the loop stops at the
        // first one starting at or past its end.
        for (std::uint64_t j = lo / to; j * to < hi; ++j) {
            const std::uint64_t a = std::max(lo, j * to);
            const std::uint64_t b = std::min(hi, (j + 1) * to);
            if (b > a) taps.push_back({static_cast<std::size_t>(j), b - a});
        }
        cells[i].count = taps.size() - cells[i].first;
    }
}

}  // namespace

// ---- Names.

std::string truncated(std::string_view name) {
    // Bad bytes are replaced first, so that the cuts below can rely on valid UTF-8 and never split
    // a character.
    std::string text = core_base::text::lossy_utf8(name);
    // Where each character starts (valid UTF-8 now: every byte that is not a
    // continuation byte).
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0U) != 0x80U) starts.push_back(i);
    }
    // The limit counts characters, not bytes, so accented names are not cut sooner than plain
    // ones.
    if (starts.size() <= NAME_LIMIT) return text;
    // More than NAME_LIMIT starts exist here, so both lookups stay in range as long as NAME_KEEP
    // is above zero and not above NAME_LIMIT.
    const std::size_t head_end = starts[NAME_KEEP];
    const std::size_t tail_start = starts[starts.size() - NAME_KEEP];
    return text.substr(0, head_end) + std::string(ELLIPSIS) + text.substr(tail_start);
}

// Collects names from target objects alone, since those are what a press would work on. A texture
// shared by several models is listed once.
std::vector<std::string> texture_names(const scene::Scene& scene) {
    std::vector<std::string> names;
    for (const scene::SceneObject& object : scene.objects) {
        if (!scene.is_target(object)) continue;
        if (!object.mapped) continue;
        names.insert(names.end(), object.mapped->textures.begin(), object.mapped->textures.end());
    }
    // std::unique drops only neighbouring duplicates, so the sort must come first. It also keeps
    // the list in a steady order from frame to frame.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// ---- The lattice.

double surface_area(const core_geometry::mesh::Mesh& mesh) { return core_volume::relief::surface_area(mesh); }

float lattice_mm(float amplitude_mm, float precision, double area_mm2) {
    return core_volume::relief::spacing(area_mm2,
                                        core_volume::relief::ReliefSettings{.amplitude_mm = amplitude_mm, .precision = precision});
}

// Returns the largest area among the target meshes, or 0 when there are none. Areas come from the
// previous call's map where the mesh's identity is known, so an unchanged scene costs only
// lookups.
double Areas::largest(const scene::Scene& scene) {
    // Built anew on every call; objects that share a mesh meet in it, so the mesh is measured at
    // most once.
    std::map<std::uint64_t, double> seen;
    double most = 0.0;
    for (const scene::SceneObject& object : scene.objects) {
        if (!scene.is_target(object)) continue;
        if (!object.mesh) continue;
        const std::uint64_t id = identity::of(object.mesh);
        auto known = seen.find(id);
        if (known == seen.end()) {
            const auto old = by_mesh_.find(id);
            const double area = old != by_mesh_.end() ? old->second : surface_area(*object.mesh);
            known = seen.emplace(id, area).first;
        }
        most = std::max(most, known->second);
    }
    // Replacing the old map forgets meshes that are no longer on a target, which keeps it from
    // growing. A mesh that comes back later is measured again.
    by_mesh_ = std::move(seen);
    return most;
}

// ---- Pictures.

std::string PictureError::message() const {
    // One overload per alternative: a new kind of error will not compile until it is given a text
    // here and in debug.
    struct Text {
        std::string operator()(const NoPixels&) const { return std::string(NO_PIXELS); }
        std::string operator()(const Undecodable& e) const { return e.reason; }
    };
    return std::visit(Text{}, variant_);
}

std::string PictureError::debug() const {
    struct Debug {
        std::string operator()(const NoPixels&) const { return "NoPixels"; }
        std::string operator()(const Undecodable& e) const {
            return core_base::error::DebugStruct("Undecodable")
                .field("reason", core_base::text::debug_quoted(e.reason))
                .finish();
        }
    };
    return std::visit(Debug{}, variant_);
}

// Picks the decoder from the first bytes, refuses a header that states an empty picture, then
// decodes to grey and reduces what is over PICTURE_LIMIT. Data that matches no signature is tried
// as a TGA, which has none of its own.
std::expected<Decoded, PictureError> decode(std::span<const std::uint8_t> bytes) {
    const bool texture = is_png(bytes) || is_jpeg(bytes) || is_bmp(bytes);
    const std::optional<Stated> stated = is_png(bytes)    ? stated_png(bytes)
                                         : is_jpeg(bytes) ? stated_jpeg(bytes)
                                         : is_bmp(bytes)  ? stated_bmp(bytes)
                                                          : stated_tga(bytes);
    // Asked before decoding, so that an empty picture is reported as NoPixels rather than in the
    // decoder's own words. A header that could not be read is no refusal.
    if (stated && (stated->width == 0 || stated->height == 0)) return std::unexpected(PictureError::NoPixels{});

    auto grey = texture ? decode_texture(bytes) : decode_tga(bytes);
    if (!grey) return std::unexpected(std::move(grey.error()));
    if (grey->width == 0 || grey->height == 0) return std::unexpected(PictureError::NoPixels{});
    // Below the decoded-size bound, so both sides fit 32 bits.
    Decoded out{.grey = {}, .width = static_cast<std::uint32_t>(grey->width),
                .height = static_cast<std::uint32_t>(grey->height)};
    // Only the grey values are reduced. The width and height set above stay those of the file, and
    // are what the inspector shows beside the name.
    out.grey = std::max(grey->width, grey->height) > PICTURE_LIMIT ? reduced(*grey) : std::move(*grey);
    return out;
}

// Averages by area in two passes, first along rows and then down columns, which costs far less
// than weighing the whole rectangle for every output pixel. Each source pixel counts by exactly
// the part of it that a cell covers, so a flat picture stays flat.
Heightmap reduced(const Heightmap& picture, std::size_t limit) {
    const std::size_t w = picture.width;
    const std::size_t h = picture.height;
    const std::size_t longer = std::max(w, h);
    // Returned as it is when small enough, when the limit is 0, or when the values do not match
    // the stated size and indexing by w and h could run outside them.
    if (limit == 0 || longer <= limit || picture.values.size() != w * h) return picture;
    const auto side = [&](std::size_t n) {
        // Rounds to nearest and keeps at least one pixel. With a longer side of 4000 and a limit
        // of 1000, 4000 gives exactly 1000, while a side of 1 gives (1000 + 2000) / 4000 = 0 and
        // is raised to 1.
        return std::max<std::size_t>(1, static_cast<std::size_t>((std::uint64_t{n} * limit + longer / 2) / longer));
    };
    const std::size_t nw = side(w);
    const std::size_t nh = side(h);

    std::vector<Cell> cells;
    std::vector<Tap> taps;
    // Across first: every source row to nw values.
    std::vector<float> across(nw * h);
    taps_of(w, nw, cells, taps);
    for (std::size_t r = 0; r < h; ++r) {
        const float* row = picture.values.data() + r * w;
        for (std::size_t x = 0; x < nw; ++x) {
            double sum = 0.0;
            for (std::size_t k = 0; k < cells[x].count; ++k) {
                const Tap& tap = taps[cells[x].first + k];
                sum += static_cast<double>(row[tap.source]) * static_cast<double>(tap.weight);
            }
            // The weights of each cell add up to w, so this division makes the sum a mean.
            across[r * nw + x] = static_cast<float>(sum / static_cast<double>(w));
        }
    }
    // Then down: every column to nh values.
    Heightmap out{std::vector<float>(nw * nh), nw, nh};
    // Overwrites the taps of the first pass, which must be finished by now. The rows to be merged
    // are those of `across`, already nw wide.
    taps_of(h, nh, cells, taps);
    for (std::size_t y = 0; y < nh; ++y) {
        for (std::size_t x = 0; x < nw; ++x) {
            double sum = 0.0;
            for (std::size_t k = 0; k < cells[y].count; ++k) {
                const Tap& tap = taps[cells[y].first + k];
                sum += static_cast<double>(across[tap.source * nw + x]) * static_cast<double>(tap.weight);
            }
            // Here the weights add up to h, the length of the axis now being reduced.
            out.values[y * nw + x] = static_cast<float>(sum / static_cast<double>(h));
        }
    }
    return out;
}

// Opening, reading and decoding can each fail, and all three errors get the same "cannot read"
// context with the file's name.
std::expected<quorvel_app::relief::Picture, core_base::error::Context> read_picture(const files::Handed& handed) {
    const std::string context = "cannot read " + core_base::text::path_text(handed.name());
    auto reader = handed.reader();
    if (!reader) return std::unexpected(core_base::error::Context(context, std::move(reader.error())));
    auto bytes = (*reader)->read_to_end();
    if (!bytes) return std::unexpected(core_base::error::Context(context, std::move(bytes.error())));
    auto decoded = decode(*bytes);
    if (!decoded) return std::unexpected(core_base::error::Context(context, std::move(decoded.error())));
    // The heights are shared and constant, and the identity of this pointer is what the thumbnail
    // is cached under. A picture read again therefore gets its own thumbnail.
    return quorvel_app::relief::Picture{
        .name = quorvel_app::relief::picture_name(handed),
        .height = std::make_shared<const Heightmap>(std::move(decoded->grey)),
        .width_px = decoded->width,
        .height_px = decoded->height,
    };
}

// Samples the picture at THUMBNAIL_SIDE points each way, so one that is not square is squeezed to
// fit the square.
network::Pixels thumbnail(const Heightmap& picture) {
    constexpr std::size_t N = THUMBNAIL_SIDE;
    network::Pixels out{.width = N, .height = N, .rgba = std::vector<std::uint8_t>(N * N * 4)};
    for (std::size_t y = 0; y < N; ++y) {
        for (std::size_t x = 0; x < N; ++x) {
            // The half puts each sample at the middle of its pixel: on a side of 4, x = 0 reads u
            // = 0.125.
            const float u = (static_cast<float>(x) + 0.5F) / static_cast<float>(N);
            // Rows run downwards while v runs upwards, so the first row reads v close to 1.
            const float v = 1.0F - (static_cast<float>(y) + 0.5F) / static_cast<float>(N);
            // Clamped before scaling, so the rounded value always fits a byte.
            const float s = std::clamp(picture.sample(u, v), 0.0F, 1.0F);
            const auto grey = static_cast<std::uint8_t>(std::lround(s * 255.0F));
            std::uint8_t* p = &out.rgba[(y * N + x) * 4];
            p[0] = grey;
            p[1] = grey;
            p[2] = grey;
            p[3] = 255;
        }
    }
    return out;
}

// ---- Drawing.

namespace {

// Which thumbnail texture was built last, so that it is let go when another picture
// is shown.
struct ThumbnailShown {
    // Memory key under which the texture itself is kept, needed to remove that entry later.
    ImGuiID key = 0;
    network::Texture texture;
};

// The thumbnail's texture for `picture`, built once per picture (by the identity of
// its grey values) and kept in the GUI's memory; none while no texture can be made.
std::optional<network::Texture> thumbnail_texture(Window& window, const quorvel_app::relief::Picture& picture) {
    // Two entries are used: `base` holds the ThumbnailShown record, and `key`, mixed from `base`
    // and the picture's identity, holds the texture.
    const ImGuiID base = ImHashStr(THUMBNAIL_NAME.data(), THUMBNAIL_NAME.size());
    const std::uint64_t serial = identity::of(picture.height);
    const ImGuiID key = ImHashData(&serial, sizeof serial, base);
    ui::memory::Memory& memory = ui::memory::current();
    // The usual way out on every frame after the first for a picture.
    if (const network::Texture* kept = memory.get<network::Texture>(key)) return *kept;
    if (window.services == nullptr || !picture.height) return std::nullopt;
    auto made = window.services->make_texture(std::string(THUMBNAIL_NAME), thumbnail(*picture.height));
    if (!made) return std::nullopt;
    // The old texture is let go only once the new one exists, so a failed attempt leaves the
    // record and its texture as they were.
    if (const ThumbnailShown* last = memory.get<ThumbnailShown>(base)) {
        render::textures::release(last->texture);
        // Removed along with the release, or going back to that picture would find a texture that
        // has been let go.
        memory.remove<network::Texture>(last->key);
    }
    memory.put(key, *made);
    memory.put(base, ThumbnailShown{.key = key, .texture = *made});
    return *made;
}

// Runs from the dialog to the stored picture. The tool's picture is replaced only after a complete
// read, so a cancelled dialog or a bad file keeps the present one.
void choose(Window& window) {
    status::Status& status = window.machine.status;
    if (window.environment == nullptr || !window.environment->dialogs) {
        status = status::Status::Failed{std::string(NO_DIALOGS)};
        return;
    }
    // The status is handed to the picker; when nothing comes back, it is left as the picker left
    // it.
    auto handed = files::pick(*window.environment->dialogs, status, files::wanted::Picture{});
    if (!handed) return;
    auto picture = read_picture(*handed);
    if (!picture) {
        status = status::Status::failed(picture.error());
        return;
    }
    // Must come before the next line, which moves the picture and its name away.
    status = status::Status::Message{fmt::format("Pressing {}", picture->name)};
    window.tools.relief.picture = std::move(*picture);
}

}  // namespace

void chosen(Window& window, const quorvel_app::relief::Picture& picture) {
    const float side = static_cast<float>(THUMBNAIL_SIDE);
    ImGui::BeginGroup();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Reserves the square in the layout; drawing through the draw list alone would not move the
    // cursor, and the text would land on top.
    ImGui::Dummy(ImVec2(side, side));
    const ImVec2 end(at.x + side, at.y + side);
    if (const auto texture = thumbnail_texture(window, picture)) {
        ImGui::GetWindowDrawList()->AddImage(render::textures::texture_id(*texture), at, end);
    } else {
        ImGui::GetWindowDrawList()->AddRectFilled(at, end, ui::paint::to_imgui(PLACEHOLDER));
    }
    ImGui::SameLine(0, 12);
    // An inner group stacks the name and the size as one column to the right of the square.
    ImGui::BeginGroup();
    layout::line(truncated(picture.name), 12, NAME_INK);
    toggle::tone(fmt::format("{} × {} px", picture.width_px, picture.height_px), looks::HINT);
    ImGui::EndGroup();
    ImGui::EndGroup();
}

void image(Window& window) {
    auto& tool = window.tools.relief;
    if (tool.picture) {
        chosen(window, *tool.picture);
    } else {
        layout::describe(
            "A model's own texture becomes geometry: white moves the surface out, black leaves it where it is. Or "
            "choose a picture to tile over any model.");
        // Gathered anew each frame, but only while no picture is chosen, so the list follows the
        // models on the plate.
        const std::vector<std::string> names = texture_names(window.doc.scene);
        if (names.empty()) {
            toggle::tone(
                "No texture on the plate. It is read from the file a model is opened from, and is gone once it has "
                "been pressed in.",
                looks::HINT);
        } else {
            const std::string label = names.size() == 1 ? std::string("Texture") : fmt::format("{} textures", names.size());
            // The first name shares a row with the label; the others follow as plain lines from
            // index 1.
            const layout::Reading row{.label = label, .value = truncated(names.front())};
            layout::readings(std::span(&row, 1));
            for (std::size_t i = 1; i < names.size(); ++i) layout::line(truncated(names[i]), 11, looks::HINT);
        }
    }
    // Taken before the buttons, since choosing may set a picture halfway through. The button that
    // drops it then first appears in the next frame.
    const bool had = tool.picture.has_value();
    if (looks::secondary_button(PICTURE_GLYPH, had ? "Choose another" : "Choose a picture", true)) choose(window);
    // An empty picture is what makes the press use the models' own textures.
    if (had && looks::secondary_button(BACK_GLYPH, "Use the models' own textures", true)) tool.picture.reset();
}

void depth(Window& window) {
    auto& tool = window.tools.relief;
    field::number_row("Depth", tool.state.amplitude_mm, "mm", 0.05, {-2.0F, 2.0F}, 2);
    field::number_row("Precision", tool.state.precision, "", 0.01, {0.0F, 1.0F}, 2);
    // The areas are kept per mesh: walking a large model every frame would cost more
    // than the whole frame may.
    Areas& areas = ui::memory::get_or<Areas>(ImHashStr("relief-areas"));
    // Read after the two rows above, so the figure already follows an edit made in this frame. The
    // largest target mesh stands for them all.
    const float lattice = lattice_mm(tool.state.amplitude_mm, tool.state.precision, areas.largest(window.doc.scene));
    layout::describe(fmt::format("The relief is cut on a {:.2f} mm lattice, and the whole model is meshed again at "
                                 "it. A negative depth sinks the texture in.",
                                 lattice));
    // Tile size and angle concern only a chosen picture laid over the model, so they are not
    // offered for a model's own texture.
    if (!tool.picture) return;
    field::number_row("Tile size", tool.tile_mm, "mm", 0.1, {1.0F, 200.0F}, 1);
    field::number_row("Angle", tool.angle_deg, "°", 1.0, {0.0F, 360.0F}, 0);
    layout::describe(
        "The picture is laid from the three sides the model faces, and each face reads it from the side it faces "
        "most.");
}

// Image comes first, so a picture chosen in this frame already brings up the tile rows in Depth.
void ui(Window& window) {
    layout::block("Image", std::nullopt, layout::NoControl{}, [&] { image(window); });
    layout::block("Depth", std::nullopt, layout::NoControl{}, [&] { depth(window); });
}

// Draws the foot and starts the job. The button works only while no reason against it was found,
// and that same reason is shown below it.
void action(Window& window) {
    auto& tool = window.tools.relief;
    const scene::Scene& scene = window.doc.scene;
    // While a job is held there is no button at all, so a second press cannot start beside it.
    if (tool.job) {
        looks::running("Pressing...");
        return;
    }
    const bool any_target = std::any_of(scene.objects.begin(), scene.objects.end(), [&](const auto& object) {
        return scene.is_target(object);
    });
    const bool picture = tool.picture.has_value();
    std::string_view reason;
    // The missing target is named first, since without one the lack of a texture says nothing
    // useful. The texture question is asked only when no picture is chosen.
    if (!any_target) {
        reason = NO_TARGET;
    } else if (!picture && job::relief::relief_tasks(scene, false).empty()) {
        reason = NO_TEXTURE;
    }
    const std::string hover =
        fmt::format("Presses {} into {}. The model is replaced, so its supports and its cavity go with it.",
                    picture ? tool.picture->name : std::string("the texture"), scene.scope());
    if (looks::main_button(PRESS_GLYPH, "Press it in", reason.empty(), hover)) {
        // Built at the moment of the press, from the scene as it is now. The list can still be
        // empty with a picture chosen, as that case is not tested above, so it is checked again
        // before a job starts.
        auto tasks = job::relief::relief_tasks(scene, picture);
        if (tasks.empty()) {
            window.machine.status = status::Status::Failed{std::string(NOTHING_TO_PRESS)};
        } else {
            // The request takes over the tasks and reads the settings from the tool; keeping the
            // job in the tool is what switches this foot to "Pressing...".
            tool.job.emplace(job::relief::ReliefJob::spawn(job::relief::ReliefRequest::of(std::move(tasks), tool)));
            window.machine.status = status::Status::Message{"Pressing the relief"};
        }
    }
    if (!reason.empty()) looks::hint_line(reason);
}

}  // namespace relief

void relief_body(Window& window) { relief::ui(window); }

void relief_action(Window& window) { relief::action(window); }

}  // namespace quorvel_app::panels::inspector
