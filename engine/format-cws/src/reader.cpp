/*
 * Opens an archive into header facts and a layer index, and later decodes layer images one at a
 * time on request. Opening goes from the settings text through the first G-code entry to the
 * sorted image names, and then joins them: the G-code block at a position describes the image at
 * the same position. The ZIP reader moves into the opened file, which is how layers can still be
 * read after opening.
 */
#include "format_cws/reader.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include "core_base/number.hpp"
#include "core_base/text.hpp"
#include "core_format/lines.hpp"
#include "core_format/png.hpp"
#include "format_cws/conf.hpp"
#include "format_cws/gcode.hpp"

namespace format_cws::reader {

namespace lines = core_format::lines;

using core_base::number::saturate;
using core_format::zip::ZipError;
using core_format::zip::ZipReader;

namespace {

std::string text_of(const std::vector<std::uint8_t>& bytes) {
    return core_base::text::lossy_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// A missing key and an unreadable number both come back as nothing, so callers need one default
// for both.
std::optional<float> float_of(const std::map<std::string, std::string>& conf, const std::string& key) {
    const auto it = conf.find(key);
    if (it == conf.end()) return std::nullopt;
    return lines::read_f32(it->second);
}

// The value of the first parameter of that name, when it is not empty.
std::optional<std::string> first_param(const gcode::Parsed& parsed, std::string_view key) {
    // The first match decides, even when its value is empty; a later duplicate is not tried. In
    // the settings text it is the last duplicate that wins.
    for (const auto& [k, v] : parsed.params) {
        if (k == key) return v.empty() ? std::nullopt : std::optional<std::string>(v);
    }
    return std::nullopt;
}

}  // namespace

FormatError archive(const ZipError& e) {
    // The stream's error is taken out only for this kind.
    if (e.kind() == ZipError::Kind::Io) return FormatError::Io{*e.io()};
    return FormatError::NotThisFormat{FORMAT, 0};
}

std::expected<std::vector<std::uint8_t>, FormatError> entry_bytes(ZipReader& zip, std::string_view name) {
    const auto index = zip.find(name);
    if (!index) return std::unexpected(FormatError::Missing{"the archive entry " + std::string(name)});
    auto entry = zip.open_entry(*index);
    if (!entry) return std::unexpected(archive(entry.error()));
    return core_format::zip::read_entry(*entry);
}

// Collects the digits of the whole name, not just the last run: "a1b02.png" gives 3 and "102". The
// count is compared first, so "9" sorts before "10" without a conversion that could overflow.
// Leading zeros count too, so "010" sorts after "11", and a name without digits comes first.
NaturalKey natural(std::string_view name) {
    NaturalKey key;
    for (const char c : name) {
        if (c >= '0' && c <= '9') key.text += c;
    }
    key.digits = key.text.size();
    return key;
}

std::expected<std::vector<std::string>, FormatError> layer_names(const ZipReader& zip) {
    std::vector<std::pair<NaturalKey, std::string>> kept;
    for (std::uint64_t i = 0; i < zip.entry_count(); ++i) {
        auto name = zip.name(i);
        if (!name) return std::unexpected(archive(name.error()));
        // A slash means the entry lies in a folder, so its image is not taken for a layer.
        if (name->find('/') != std::string::npos) continue;
        if (!core_base::text::ascii_lower(*name).ends_with(".png")) continue;
        // The name is moved only inside emplace_back, after natural has read it.
        kept.emplace_back(natural(*name), std::move(*name));
    }
    // Only the keys are compared, so names with the same digits, such as "a1.png" and "b1.png",
    // keep their archive order.
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    out.reserve(kept.size());
    for (auto& [key, name] : kept) out.push_back(std::move(name));
    return out;
}

std::expected<core_raster::runs::LayerRuns, FormatError> CwsFile::layer(std::uint32_t index) {
    // Clamped because a plain cast would wrap: 2^32 names would become a count of 0.
    const std::uint32_t count = names_.size() > 0xFFFF'FFFFu ? 0xFFFF'FFFFu : static_cast<std::uint32_t>(names_.size());
    // Must come before the name is looked up, as the vector access below does no bounds check.
    if (auto ok = core_format::reader::check_layer_index(index, count); !ok) return std::unexpected(ok.error());
    auto bytes = entry_bytes(zip_, names_[index]);
    if (!bytes) return std::unexpected(std::move(bytes).error());
    auto runs = core_format::png::decode_grey(*bytes);
    if (!runs) return std::unexpected(std::move(runs).error());
    return core_raster::runs::LayerRuns{std::move(*runs), file_.width_px, file_.height_px};
}

std::expected<CwsFile, FormatError> open(std::unique_ptr<core_format::de::ReadSeek> stream) {
    auto opened = ZipReader::open(std::move(stream));
    if (!opened) return std::unexpected(archive(opened.error()));
    ZipReader zip = std::move(*opened);

    auto conf_bytes = entry_bytes(zip, conf::NAME);
    if (!conf_bytes) return std::unexpected(std::move(conf_bytes).error());
    const std::string conf_text = text_of(*conf_bytes);
    const auto settings = conf::parse(conf_text);

    gcode::Parsed parsed;
    for (std::uint64_t i = 0; i < zip.entry_count(); ++i) {
        auto name = zip.name(i);
        if (!name) return std::unexpected(archive(name.error()));
        // Unlike the images, the G-code may lie in a folder. If no entry matches, the parsed
        // result stays empty and the layers below take their values from the settings.
        if (!core_base::text::ascii_lower(*name).ends_with(".gcode")) continue;
        auto bytes = entry_bytes(zip, *name);
        if (!bytes) return std::unexpected(std::move(bytes).error());
        parsed = gcode::parse(text_of(*bytes));
        break;
    }

    auto names = layer_names(zip);
    if (!names) return std::unexpected(std::move(names).error());

    SlicedFile file;
    file.format = FORMAT;
    file.layer_height_mm = float_of(settings, "thickness").value_or(0.0F);
    const auto exposure_ms = float_of(settings, "layers_expo_ms");
    file.exposure_s = exposure_ms ? *exposure_ms / 1000.0F : 0.0F;
    const auto bottom_ms = float_of(settings, "head_layers_expo_ms");
    // Without a bottom exposure of their own, the bottom layers get the normal one.
    file.bottom_exposure_s = bottom_ms ? *bottom_ms / 1000.0F : file.exposure_s;
    // Counts are read as floats, so "5.0" is accepted; converting an out-of-range float with a
    // plain cast would be undefined behaviour.
    file.bottom_layers = saturate<std::uint32_t>(float_of(settings, "head_layers_num").value_or(0.0F));

    const auto xres = float_of(settings, "xres");
    const auto yres = float_of(settings, "yres");
    // Both sizes come from the same source: if only one setting is readable, it is ignored and the
    // image gives both.
    if (xres && yres) {
        file.width_px = saturate<std::uint32_t>(*xres);
        file.height_px = saturate<std::uint32_t>(*yres);
    } else {
        if (names->empty()) return std::unexpected(FormatError::Missing{"any layer image"});
        auto first = entry_bytes(zip, names->front());
        if (!first) return std::unexpected(std::move(first).error());
        auto shape = core_format::png::png_shape(*first);
        if (!shape) return std::unexpected(std::move(shape).error());
        file.width_px = shape->width;
        file.height_px = shape->height;
    }
    // Multiplied in 64 bits, where two 32-bit sizes cannot overflow. 16384 × 16384 is exactly the
    // limit and passes; one more column is refused.
    const std::uint64_t pixels = std::uint64_t{file.width_px} * file.height_px;
    if (pixels > 0xFFFF'FFFFull || pixels > MAX_PANEL_PIXELS) {
        return std::unexpected(FormatError::PanelTooLarge{file.width_px, file.height_px});
    }

    file.layers.reserve(names->size());
    for (std::size_t i = 0; i < names->size(); ++i) {
        LayerEntry e;
        // Matched by position: surplus blocks are ignored, and images beyond the last block use
        // the fallback, where index 9 at 0.05 mm sits at 0.5 mm.
        if (i < parsed.blocks.size()) {
            e.z_mm = parsed.blocks[i].z_mm;
            e.exposure_s = parsed.blocks[i].exposure_s;
        } else {
            e.z_mm = static_cast<float>(i + 1) * file.layer_height_mm;
            e.exposure_s = file.exposure_s;
        }
        file.layers.push_back(e);
    }

    file.machine = first_param(parsed, "Machine Type");
    file.slicer = conf::slicer(conf_text);
    if (!file.slicer) file.slicer = first_param(parsed, "Slicer");
    file.resin = first_param(parsed, "Resin");
    const auto xppm = float_of(settings, "xppm");
    const auto yppm = float_of(settings, "yppm");
    // Pixels divided by pixels per millimetre: 3840 at 20 gives 192 mm. The size stays unset
    // unless both pitches are positive, which also rules out a division by zero.
    if (xppm && yppm && *xppm > 0.0F && *yppm > 0.0F) {
        file.display_mm = core_format::reader::DisplaySize{static_cast<float>(file.width_px) / *xppm,
                                                           static_cast<float>(file.height_px) / *yppm};
    }
    file.grey_steps = 256;

    // The names and the layer entries have the same length and order, so one index serves both.
    return CwsFile(std::move(zip), std::move(file), std::move(*names));
}

}  // namespace format_cws::reader
