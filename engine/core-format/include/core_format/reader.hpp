#pragma once
// The read contract of the sliced-file kinds: a reader opens a file into its header
// facts and layer index (no layer data); the opened file decodes single layers.

#include <concepts>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core_format/de.hpp"
#include "core_format/error.hpp"
#include "core_raster/runs.hpp"

namespace core_format::reader {

using error::FormatError;

// One layer of the index.
struct LayerEntry {
    // Byte position of the layer's data; 0 for kinds whose layers are found by name
    // or number.
    std::uint64_t offset = 0;
    // Height of the layer's top above the plate.
    float z_mm = 0.0F;
    float exposure_s = 0.0F;
    // Byte length of the layer's data; 0 where the kind does not use it.
    std::uint32_t length = 0;

    friend bool operator==(const LayerEntry&, const LayerEntry&) = default;
};

// A panel size in mm.
struct DisplaySize {
    float width = 0.0F;
    float height = 0.0F;
    friend bool operator==(const DisplaySize&, const DisplaySize&) = default;
};

// The header facts of an opened file.
struct SlicedFile {
    // The family's short name (a static text).
    std::string_view format{};
    std::optional<std::uint32_t> version{};
    std::optional<std::string> machine{};
    // The program that wrote the file.
    std::optional<std::string> slicer{};
    std::optional<std::string> resin{};
    std::uint32_t width_px = 0;
    std::uint32_t height_px = 0;
    std::optional<DisplaySize> display_mm{};
    float layer_height_mm = 0.0F;
    float exposure_s = 0.0F;
    float bottom_exposure_s = 0.0F;
    std::uint32_t bottom_layers = 0;
    // Grey steps of the masks; 1 or 2 mean black and white.
    std::uint16_t grey_steps = 0;
    std::optional<std::uint32_t> print_time_s{};
    std::optional<float> volume_mm3{};
    // From the plate upwards.
    std::vector<LayerEntry> layers{};

    [[nodiscard]] std::uint32_t layer_count() const;
    friend bool operator==(const SlicedFile&, const SlicedFile&) = default;
};

// A kind family's reader:
//   Opened open(std::unique_ptr<ReadSeek>) const
// reads the header and the whole layer index, no layer data; a failed magic check is
// `NotThisFormat` with the magic found. `Opened` holds the `SlicedFile` and what the
// family needs to find its layers again, and owns the stream.
template <class R>
concept SlicedFileReader = requires(const R& reader, std::unique_ptr<de::ReadSeek> in) {
    typename R::Opened;
    { reader.open(std::move(in)) } -> std::same_as<std::expected<typename R::Opened, FormatError>>;
};

// An opened file of any family, as the drivers hold it.
class OpenFile {
public:
    virtual ~OpenFile() = default;
    [[nodiscard]] virtual const SlicedFile& file() const = 0;
    // Decodes layer `index` (from 0); at or past the layer count `NoSuchLayer`.
    virtual std::expected<core_raster::runs::LayerRuns, FormatError> layer(std::uint32_t index) = 0;
};

// `NoSuchLayer` (index, count) when `index` is at or past `layer_count`.
[[nodiscard]] std::expected<void, FormatError> check_layer_index(std::uint32_t index, std::uint32_t layer_count);

}  // namespace core_format::reader
