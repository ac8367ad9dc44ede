/*
 * Opens a sliced file and rasterises its layers on demand. open() checks the signature, follows
 * the header's offset to the document, lets index::scan find the groups and parameters, and
 * derives the panel and the file's facts from them. The SvgxFile it returns keeps the stream, and
 * layer() seeks to one group and turns its paths into runs. No outline is decoded while opening,
 * so a malformed path shows up only when its layer is asked for.
 */
#include "format_svgx/reader.hpp"

#include <cmath>
#include <optional>
#include <string>

#include "core_base/number.hpp"
#include "core_base/text.hpp"
#include "format_svgx/document.hpp"
#include "format_svgx/header.hpp"

namespace format_svgx::reader {

using core_base::number::saturate;
using core_raster::runs::LayerRuns;
using core_slicer::contour::Contour;
using core_slicer::contour::Point;

namespace {

// An attribute's number; none when it is missing or not a number (NaN included).
std::optional<float> present_number(std::string_view params, std::string_view name) {
    const auto v = document::number(params, name);
    if (!v || std::isnan(*v)) return std::nullopt;
    return v;
}

constexpr bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Splits one path's data into polylines of points, as written (mm from the centre).
void polylines_of(std::string_view data, std::vector<std::vector<Point>>& out) {
    std::vector<Point> current;
    // The first number of a pair waits here until the second arrives.
    std::optional<float> x;
    const auto end_polyline = [&] {
        if (!current.empty()) out.push_back(std::move(current));
        current.clear();
    };
    std::size_t i = 0;
    while (i < data.size()) {
        while (i < data.size() && is_separator(data[i])) ++i;
        const std::size_t from = i;
        while (i < data.size() && !is_separator(data[i])) ++i;
        if (from == i) break;
        const std::string_view token = data.substr(from, i - from);
        // Only whole tokens between separators are recognised. "M 1 2 L 3 4 5 6 Z" gives one
        // polyline of (1, 2), (3, 4) and (5, 6).
        if (token == "M" || token == "Z" || token == "z") {
            x.reset();
            end_polyline();
        } else if (token == "L" || token == "l" || token == "m") {
            x.reset();
        } else if (const auto v = document::parse_number(token); !v) {
            // An unknown token also drops a waiting x, so the next number starts a new pair
            // instead of completing a broken one.
            x.reset();
        } else if (x) {
            current.push_back(Point{*x, *v});
            x.reset();
        } else {
            x = v;
        }
    }
    end_polyline();
}

}  // namespace

core_raster::rasterizer::RasterSettings Panel::raster_settings() const {
    core_raster::rasterizer::RasterSettings s;
    s.pitch_x_mm = pitch_x_mm;
    s.pitch_y_mm = pitch_y_mm;
    s.width_px = width_px;
    s.height_px = height_px;
    s.hard_edges = true;
    return s;
}

std::expected<Panel, FormatError> panel_of(std::string_view params) {
    float values[4] = {};
    constexpr std::string_view names[4] = {"resolutionx", "resolutiony", "displaywidth", "displayheight"};
    for (int k = 0; k < 4; ++k) {
        const auto v = document::number(params, names[k]);
        // Written as a negated comparison so that NaN is refused along with zero and negative
        // values. The pitches below divide by the first two values.
        if (!v || !(*v > 0.0F)) return std::unexpected(FormatError::Missing{"the document's " + std::string(names[k])});
        values[k] = *v;
    }
    const std::uint32_t width = saturate<std::uint32_t>(values[0]);
    const std::uint32_t height = saturate<std::uint32_t>(values[1]);
    // The product is taken in 64 bits, because 65536 × 65536 would wrap to 0 in 32 bits and pass
    // the limit.
    if (width > SIDE_LIMIT || height > SIDE_LIMIT || std::uint64_t{width} * height > PANEL_LIMIT) {
        return std::unexpected(FormatError::PanelTooLarge{width, height});
    }
    // The pitch is millimetres per pixel: a display width of 120 over 240 pixels gives 0.5.
    return Panel{width, height, values[2] / values[0], values[3] / values[1]};
}

std::vector<Contour> contours_of(std::string_view group, const Panel& panel) {
    constexpr std::string_view key = "d=\"";
    std::vector<std::vector<Point>> lines;
    // The key also matches the end of id="layer-0". That value is a single token that is no
    // number, so it adds no points.
    for (std::size_t at = group.find(key); at != std::string_view::npos; at = group.find(key, at + key.size())) {
        const std::size_t from = at + key.size();
        const std::size_t close = group.find('"', from);
        polylines_of(group.substr(from, close == std::string_view::npos ? std::string_view::npos : close - from),
                     lines);
        // Without a closing quote the rest of the group has been read as path data, and there is
        // nothing left to search.
        if (close == std::string_view::npos) break;
    }

    // Written coordinates have their origin at the panel's centre; adding half the panel moves it
    // to the corner. With 240 pixels of 0.5 mm the half is 60, so -58.5 becomes 1.5, the left edge
    // of column 3.
    const float half_x = panel.pitch_x_mm * static_cast<float>(panel.width_px) / 2.0F;
    const float half_y = panel.pitch_y_mm * static_cast<float>(panel.height_px) / 2.0F;
    std::vector<Contour> contours;
    for (auto& line : lines) {
        // Fewer than three points enclose nothing. Outlines whose area is zero or NaN are dropped
        // below for want of a usable direction.
        if (line.size() < 3) continue;
        for (auto& p : line) {
            p.x = p.x + half_x;
            p.y = p.y + half_y;
        }
        // Taken before the points are moved into the contour; its sign gives the contour's flag.
        const float twice = core_slicer::contour::doubled_signed_area(line);
        if (twice == 0.0F || std::isnan(twice)) continue;
        contours.push_back(Contour{std::move(line), twice < 0.0F});
    }
    return contours;
}

LayerRuns runs_of(const core_raster::rastered::Rastered& layer) { return layer.runs; }

// Decodes one group's text on its own: nothing carries over from other layers. A rasteriser
// failure comes back as an Encoding error with the rasteriser's message.
std::expected<LayerRuns, FormatError> decode_group(std::string_view group, const Panel& panel) {
    core_slicer::layer::Layer layer;
    layer.contours = contours_of(group, panel);
    auto rastered = core_raster::rasterizer::ScanlineRasterizer{}.rasterize(layer, panel.raster_settings());
    if (!rastered) return std::unexpected(FormatError::Encoding{"a layer", rastered.error().message()});
    return runs_of(*rastered);
}

std::expected<SlicedFile, FormatError> facts_of(std::string_view params, const Panel& panel,
                                                std::span<const index::Group> groups) {
    SlicedFile file;
    file.format = FORMAT;
    file.machine = document::attribute(params, "machinename");
    file.resin = document::attribute(params, "materialname");
    file.width_px = panel.width_px;
    file.height_px = panel.height_px;
    file.display_mm = core_format::reader::DisplaySize{static_cast<float>(panel.width_px) * panel.pitch_x_mm,
                                                       static_cast<float>(panel.height_px) * panel.pitch_y_mm};
    // Missing or NaN values do not fail the file. Height and exposure fall back to 0, the bottom
    // exposure to the normal one, and the bottom layer count to 0.
    file.layer_height_mm = present_number(params, "layerheight").value_or(0.0F);
    file.exposure_s = present_number(params, "basetime").value_or(0.0F);
    file.bottom_exposure_s = present_number(params, "attachtime").value_or(file.exposure_s);
    file.bottom_layers = saturate<std::uint32_t>(present_number(params, "attachlayer").value_or(0.0F));
    file.grey_steps = 2;
    // The document's volume is a thousandth of the one kept here; the writer divides by 1000 in
    // turn.
    if (const auto volume = present_number(params, "volume")) file.volume_mm3 = *volume * 1000.0F;

    file.layers.reserve(groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
        // An entry stores its length in 32 bits, so a longer group fails the whole open instead of
        // being cut.
        const auto length = core_format::error::to_u32_offset(groups[i].length);
        if (!length) return std::unexpected(length.error());
        // With 2 bottom layers, indexes 0 and 1 get the bottom exposure. Heights count from i + 1,
        // so at 0.05 mm the first layer is at 0.05 and not at 0.
        const bool bottom = i < file.bottom_layers;
        file.layers.push_back(LayerEntry{
            .offset = groups[i].offset,
            .z_mm = static_cast<float>(i + 1) * file.layer_height_mm,
            .exposure_s = bottom ? file.bottom_exposure_s : file.exposure_s,
            .length = *length,
        });
    }
    return file;
}

std::expected<LayerRuns, FormatError> SvgxFile::layer(std::uint32_t index) {
    if (auto ok = core_format::reader::check_layer_index(index, file_.layer_count()); !ok) {
        return std::unexpected(ok.error());
    }
    const LayerEntry& entry = file_.layers[index];
    // Each call seeks first, so layers can be read in any order and more than once.
    if (auto s = reads_.seek_to(entry.offset); !s) return std::unexpected(s.error());
    auto bytes = reads_.bytes(entry.length);
    if (!bytes) return std::unexpected(bytes.error());
    const std::string text =
        core_base::text::lossy_utf8(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    return decode_group(text, panel_);
}

std::expected<SvgxFile, FormatError> open(std::unique_ptr<core_format::de::ReadSeek> in) {
    core_format::de::Reads reads(std::move(in));
    const auto length = reads.length();
    if (!length) return std::unexpected(length.error());
    if (auto s = reads.seek_to(0); !s) return std::unexpected(s.error());
    const auto magic = reads.text(16);
    if (!magic) return std::unexpected(magic.error());
    // Sixteen bytes must be readable, but only the leading characters are compared.
    if (!magic->starts_with("DLP-II")) return std::unexpected(FormatError::NotThisFormat{FORMAT, 0});

    constexpr std::uint64_t field = header::DOCUMENT_OFFSET_FIELD;
    // Two checks let the error name the address that is out of reach: the field's start, or its
    // end four bytes on.
    if (*length < field) return std::unexpected(FormatError::AddressPastEnd{field, *length});
    if (*length < field + 4) return std::unexpected(FormatError::AddressPastEnd{field + 4, *length});
    if (auto s = reads.seek_to(field); !s) return std::unexpected(s.error());
    const auto document = reads.u32_le();
    if (!document) return std::unexpected(document.error());
    // The document may not begin inside the header, and at least one byte of it must exist.
    if (*document < header::HEADER_SIZE || *document >= *length) {
        return std::unexpected(FormatError::AddressPastEnd{*document, *length});
    }

    // The scan moves the shared stream to its end. That does no harm to later reads, as layer()
    // seeks before reading.
    auto found = index::scan(reads.stream(), *document, *length);
    if (!found) return std::unexpected(found.error());
    const auto panel = panel_of(found->params);
    if (!panel) return std::unexpected(panel.error());
    auto file = facts_of(found->params, *panel, found->groups);
    if (!file) return std::unexpected(file.error());
    return SvgxFile(std::move(*file), *panel, std::move(reads));
}

}  // namespace format_svgx::reader
