/*
 * Turns a version 4 file into a SlicedFile and, on request, one of its layers into runs of grey.
 * The header is read front to back, then the parameters block and the layer table are reached
 * through offsets the header gave. The resulting entries carry the position and size of each
 * layer's run data, so a layer is decoded only when it is asked for, using the panel size stored
 * in the same SlicedFile. The first failed read or check ends the work and its error is passed up.
 */
#include "format_creality/v4/reader.hpp"

#include "core_format/rle7.hpp"
#include "format_creality/family.hpp"
#include "format_creality/v3/reader.hpp"
#include "format_creality/v4/blocks.hpp"

namespace format_creality::v4::reader {

using core_format::de::Reads;
using core_format::reader::LayerEntry;
using core_format::reader::SlicedFile;

namespace {

// This is 2^28, for example 16384 x 16384. The two u16 sides alone could ask for 65535 x 65535 =
// 4294836225 pixels.
constexpr std::uint64_t MAX_PANEL_PIXELS = 268435456;

// Carries an error from an expected of one value type to a function returning another. Call it
// only after `r` has tested false, as error() is undefined on an expected that holds a value.
template <class T>
std::unexpected<FormatError> fail(const std::expected<T, FormatError>& r) {
    return std::unexpected(r.error());
}

}  // namespace

// Text is laid out as in version 3, so a change to that reader changes this one too.
std::expected<std::optional<std::string>, FormatError> read_text(Reads& in) { return v3::reader::read_text(in); }

// Either every row passes its checks or the whole table is refused; no partial list is returned.
std::expected<std::vector<LayerEntry>, FormatError> read_table(Reads& in, std::uint64_t table_offset,
                                                               std::uint32_t count, std::uint64_t file_length) {
    // Checked before reserve, so that a corrupt count cannot ask for more memory than a file of
    // this length could justify. The product is taken in 64 bits because a u32 one could wrap and
    // pass.
    if (std::uint64_t{count} * blocks::ROW_SIZE > file_length) {
        return std::unexpected(FormatError::ImpossibleCount{"layer table rows", count, file_length});
    }
    std::vector<LayerEntry> entries;
    entries.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Each row is found from its index, not from where the last read stopped, so reading the
        // first 20 bytes of a row is enough.
        const std::uint64_t e = table_offset + std::uint64_t{blocks::ROW_SIZE} * i;
        if (e > file_length) return std::unexpected(FormatError::AddressPastEnd{e, file_length});
        if (auto r = in.seek_to(e); !r) return std::unexpected(r.error());
        const auto top = in.f32_le();
        if (!top) return fail(top);
        const auto exposure = in.f32_le();
        if (!exposure) return fail(exposure);
        if (auto r = in.skip(4); !r) return std::unexpected(r.error());  // the light-off delay
        const auto offset = in.u32_le();
        if (!offset) return fail(offset);
        const auto length = in.u32_le();
        if (!length) return fail(length);
        // Must come before the subtraction below, which would otherwise go under zero. A length of
        // exactly MOTION_SIZE passes and gives an entry with no run data.
        if (*length < blocks::MOTION_SIZE) {
            return std::unexpected(FormatError::Missing{"layer " + std::to_string(i) + "'s motion block"});
        }
        // Offset and length are both u32, so their sum needs 64 bits. A record that ends exactly
        // at the end of the file is accepted.
        if (std::uint64_t{*offset} + *length > file_length) {
            return std::unexpected(FormatError::AddressPastEnd{std::uint64_t{*offset} + blocks::MOTION_SIZE, file_length});
        }
        // The stored offset and length cover the motion block too. Moving the start forward and
        // shortening the length by the same amount leaves just the run data, which read_layer
        // hands to the decoder as it is.
        entries.push_back(LayerEntry{
            .offset = std::uint64_t{*offset} + blocks::MOTION_SIZE,
            .z_mm = *top,
            .exposure_s = *exposure,
            .length = *length - blocks::MOTION_SIZE,
        });
    }
    return entries;
}

std::expected<SlicedFile, FormatError> read_file(Reads& in) {
    const auto version = family::read_magic(in);
    if (!version) return fail(version);
    if (*version != 4) return std::unexpected(FormatError::UnsupportedVersion{family::FORMAT, *version});
    SlicedFile file;
    file.format = family::FORMAT;
    file.version = 4;
    file.grey_steps = 128;

    auto machine = read_text(in);
    if (!machine) return fail(machine);
    file.machine = std::move(*machine);

    const auto width = in.u16_le();
    if (!width) return fail(width);
    const auto height = in.u16_le();
    if (!height) return fail(height);
    // Widened first, because two u16 operands are promoted to int and the largest product would
    // overflow it.
    if (std::uint64_t{*width} * *height > MAX_PANEL_PIXELS) {
        return std::unexpected(FormatError::PanelTooLarge{*width, *height});
    }
    file.width_px = *width;
    file.height_px = *height;

    const auto build_x = in.f32_le();
    if (!build_x) return fail(build_x);
    const auto build_y = in.f32_le();
    if (!build_y) return fail(build_y);
    file.display_mm = core_format::reader::DisplaySize{*build_x, *build_y};
    if (auto r = in.skip(8); !r) return std::unexpected(r.error());  // build z, stack height
    const auto layer_height = in.f32_le();
    if (!layer_height) return fail(layer_height);
    file.layer_height_mm = *layer_height;
    const auto bottom_layers = in.u32_le();
    if (!bottom_layers) return fail(bottom_layers);
    file.bottom_layers = *bottom_layers;
    if (auto r = in.skip(4); !r) return std::unexpected(r.error());  // small preview
    const auto table_offset = in.u32_le();
    if (!table_offset) return fail(table_offset);
    const auto count = in.u32_le();
    if (!count) return fail(count);
    if (auto r = in.skip(4); !r) return std::unexpected(r.error());  // large preview
    const auto print_time = in.u32_le();
    if (!print_time) return fail(print_time);
    file.print_time_s = *print_time;
    if (auto r = in.skip(4); !r) return std::unexpected(r.error());  // mirror
    const auto parameters = in.u32_le();
    if (!parameters) return fail(parameters);
    if (auto r = in.skip(12); !r) return std::unexpected(r.error());  // block size, 1, light powers
    const auto key = in.u32_le();
    if (!key) return fail(key);
    // Refused here, before the table is touched, so the caller learns the real reason instead of a
    // decoding error later.
    if (*key != 0) {
        return std::unexpected(
            FormatError::Encoding{"the layer data", "it is encrypted under key " + std::to_string(*key)});
    }

    // From here on the reads count from the start of the parameters block: volume at byte 20,
    // exposure at 44, bottom exposure at 48.
    if (auto r = in.seek_to(*parameters); !r) return std::unexpected(r.error());
    if (auto r = in.skip(20); !r) return std::unexpected(r.error());
    const auto volume_ml = in.f32_le();
    if (!volume_ml) return fail(volume_ml);
    // One millilitre is 1000 mm³, so 12.5 ml becomes 12500.
    file.volume_mm3 = *volume_ml * 1000.0F;
    if (auto r = in.skip(20); !r) return std::unexpected(r.error());
    const auto exposure = in.f32_le();
    if (!exposure) return fail(exposure);
    file.exposure_s = *exposure;
    const auto bottom_exposure = in.f32_le();
    if (!bottom_exposure) return fail(bottom_exposure);
    file.bottom_exposure_s = *bottom_exposure;

    const auto length = in.length();
    if (!length) return fail(length);
    // The table's rows are sought by absolute offset, so the position left by the parameters block
    // does not matter.
    auto layers = read_table(in, *table_offset, *count, *length);
    if (!layers) return fail(layers);
    file.layers = std::move(*layers);
    return file;
}

std::expected<core_raster::runs::LayerRuns, FormatError> read_layer(Reads& in, const SlicedFile& file,
                                                                    const LayerEntry& entry) {
    if (auto r = in.seek_to(entry.offset); !r) return std::unexpected(r.error());
    const auto bytes = in.bytes(entry.length);
    if (!bytes) return fail(bytes);
    const auto runs = core_format::rle7::decode_rle7(*bytes);
    if (!runs) return fail(runs);
    // The builder is sized from the header's panel, not from the data, and the padding below fills
    // out runs that stop short of it.
    core_raster::runs::RunBuilder panel(core_raster::runs::panel_pixels(file.width_px, file.height_px));
    panel.reserve(runs->size());
    for (const auto& run : *runs) panel.push(run.length, run.grey);
    panel.pad_to_end();
    return core_raster::runs::LayerRuns{panel.take(), file.width_px, file.height_px};
}

}  // namespace format_creality::v4::reader
