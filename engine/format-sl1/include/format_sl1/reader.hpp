#pragma once
// Reading SL1 and SL1S archives: the settings of config.ini and prusaslicer.ini as
// one key map, the header facts taken from it, the layer images found by name, and
// the layer decoder of the opened file.
//
// A layer image is any entry whose name ends in five ASCII digits and ".png" (any
// prefix); the digits are its layer number. Layers are ordered by number (archive
// order among equal numbers), and a layer's height is (number + 1) × the layer
// height, so gaps in the numbering show in the heights.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core_format/de.hpp"
#include "core_format/error.hpp"
#include "core_format/reader.hpp"
#include "core_format/zip.hpp"
#include "core_raster/runs.hpp"

namespace format_sl1::reader {

using core_format::error::FormatError;
using core_format::reader::LayerEntry;
using core_format::reader::SlicedFile;

// The family's short names in `SlicedFile::format`.
inline constexpr std::string_view FORMAT_SL1 = "sl1";
inline constexpr std::string_view FORMAT_SL1S = "sl1s";
// The masks are eight-bit grey.
inline constexpr std::uint16_t GREY_STEPS = 256;

// The settings of both INI entries by key; a later line with the same key wins.
using KeyMap = std::map<std::string, std::string, std::less<>>;

// A layer image of the archive: its layer number and its entry name.
struct LayerName {
    std::uint32_t number = 0;
    std::string name;

    friend bool operator==(const LayerName&, const LayerName&) = default;
};

// The error to report for an archive that cannot be opened or read: `Io` for a
// stream failure, else `Encoding` ("the archive", the reader's message).
[[nodiscard]] FormatError archive(const core_format::zip::ZipError& e);

// The whole entry of this exact name: `Missing` (the name) when there is none, the
// errors of `core_format::zip::read_entry` while reading it.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, FormatError> entry_bytes(core_format::zip::ZipReader& zip,
                                                                                std::string_view name);

// The layer number of an entry name: at least 9 bytes, ending in ".png", with five
// ASCII digits before it (part100000.png is layer 0). None for any other name.
[[nodiscard]] std::optional<std::uint32_t> layer_number(std::string_view name);

// The layer images of the archive in archive order.
[[nodiscard]] std::expected<std::vector<LayerName>, FormatError> layer_names(const core_format::zip::ZipReader& zip);

// Adds the "key = value" lines of one INI text to the map: UTF-8 with invalid
// sequences replaced, lines split at line feeds with a carriage return before one
// dropped, split at the first "=", key and value trimmed of white space; lines
// without "=" are ignored.
void read_ini(std::span<const std::uint8_t> bytes, KeyMap& keys);

// The value when the whole text is a decimal floating-point number (an optional sign,
// digits with an optional point and exponent, or "inf", "infinity", "nan" in any
// case), rounded to a 32-bit float; out-of-range values give infinity or zero.
[[nodiscard]] std::optional<float> parse_number(std::string_view text);

// The number as an unsigned 32-bit count: the fraction dropped, NaN and negative
// values 0, values past the range 4294967295.
[[nodiscard]] std::uint32_t saturating_u32(float value);

// The header facts of the key map, with the panel size of the first layer image and
// the layer numbers in layer order.
[[nodiscard]] SlicedFile facts(const KeyMap& keys, std::uint32_t width_px, std::uint32_t height_px,
                               std::span<const std::uint32_t> numbers);

// An opened SL1 or SL1S archive: its header facts, its settings, and the archive with
// the entry names its layers are read from.
class Sl1File final : public core_format::reader::OpenFile {
public:
    Sl1File(SlicedFile file, KeyMap keys, core_format::zip::ZipReader zip, std::vector<std::string> names)
        : file_(std::move(file)), keys_(std::move(keys)), zip_(std::move(zip)), names_(std::move(names)) {}

    [[nodiscard]] const SlicedFile& file() const override { return file_; }
    // The layer's image decoded into runs over the panel the first image states;
    // `NoSuchLayer` past the last layer, then the errors of reading the entry and of
    // `core_format::png::decode_grey`.
    std::expected<core_raster::runs::LayerRuns, FormatError> layer(std::uint32_t index) override;

    // Both settings texts by key (prusaslicer.ini over config.ini).
    [[nodiscard]] const KeyMap& keys() const { return keys_; }
    // The entry names of the layers, in layer order.
    [[nodiscard]] const std::vector<std::string>& layer_entry_names() const { return names_; }

private:
    SlicedFile file_;
    KeyMap keys_;
    core_format::zip::ZipReader zip_;
    std::vector<std::string> names_;
};

// Opens an archive the caller has recognised as SL1 or SL1S and reads its settings
// and layer index (the first layer image's header, no layer data): the archive's own
// errors (`archive`), `Missing` for config.ini, prusaslicer.ini or "any layer image",
// then the errors of `core_format::png::png_shape` on the first layer image.
[[nodiscard]] std::expected<Sl1File, FormatError> open(std::unique_ptr<core_format::de::ReadSeek> in);

// The reader as the drivers dispatch to it.
struct Sl1Reader {
    using Opened = Sl1File;
    [[nodiscard]] std::expected<Sl1File, FormatError> open(std::unique_ptr<core_format::de::ReadSeek> in) const {
        return reader::open(std::move(in));
    }
};

static_assert(core_format::reader::SlicedFileReader<Sl1Reader>);

}  // namespace format_sl1::reader
