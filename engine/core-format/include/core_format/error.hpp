#pragma once
// The one error of the sliced-file layer: every writer, sink, reader and codec
// reports through it. Each variant has one fixed message; only `Io` has a source.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "core_base/error.hpp"

namespace core_format::error {

class FormatError final : public core_base::error::Error {
public:
    // A stream failed, in either direction.
    struct Io {
        core_base::error::IoError error{};
    };
    struct EmptyJob {};
    struct PanelMismatch {
        std::uint32_t printer_width = 0;
        std::uint32_t printer_height = 0;
        std::uint32_t raster_width = 0;
        std::uint32_t raster_height = 0;
    };
    struct ResolutionMismatch {
        std::uint64_t index = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint32_t expected_width = 0;
        std::uint32_t expected_height = 0;
    };
    struct LayerCountMismatch {
        std::uint32_t expected = 0;
        std::uint32_t written = 0;
    };
    struct MalformedRun {
        std::uint64_t offset = 0;
    };
    struct PerLayerUnsupported {
        std::string printer{};
    };
    struct NonPositiveExposure {
        float from_mm = 0.0F;
        float exposure_s = 0.0F;
    };
    struct VariableHeightUnsupported {
        std::string printer{};
    };
    struct UnsupportedVersion {
        std::string_view format{};
        std::uint32_t version = 0;
    };
    struct FixedForWholeStack {
        std::string_view format{};
        std::string_view field{};
    };
    struct AddressPastEnd {
        std::uint64_t offset = 0;
        std::uint64_t end = 0;
    };
    struct ImpossibleCount {
        std::string_view what{};
        std::uint64_t count = 0;
        std::uint64_t available = 0;
    };
    struct PanelTooLarge {
        std::uint32_t width_px = 0;
        std::uint32_t height_px = 0;
    };
    struct NotThisFormat {
        std::string_view format{};
        std::uint32_t found = 0;
    };
    struct UnknownContainer {};
    struct Missing {
        std::string what{};
    };
    struct NoSuchLayer {
        std::uint32_t index = 0;
        std::uint32_t layer_count = 0;
    };
    struct Encoding {
        std::string_view what{};
        std::string reason{};
    };

    // The `std::string_view` fields hold static texts (string literals) only.
    using Variant = std::variant<Io, EmptyJob, PanelMismatch, ResolutionMismatch, LayerCountMismatch, MalformedRun,
                                 PerLayerUnsupported, NonPositiveExposure, VariableHeightUnsupported,
                                 UnsupportedVersion, FixedForWholeStack, AddressPastEnd, ImpossibleCount,
                                 PanelTooLarge, NotThisFormat, UnknownContainer, Missing, NoSuchLayer, Encoding>;

    // Implicit, so that any variant (or a stream's error) converts where an error is expected.
    FormatError(Io v) : variant_(std::move(v)) {}                         // NOLINT
    FormatError(core_base::error::IoError e) : variant_(Io{std::move(e)}) {}  // NOLINT
    FormatError(EmptyJob v) : variant_(v) {}                              // NOLINT
    FormatError(PanelMismatch v) : variant_(v) {}                         // NOLINT
    FormatError(ResolutionMismatch v) : variant_(v) {}                    // NOLINT
    FormatError(LayerCountMismatch v) : variant_(v) {}                    // NOLINT
    FormatError(MalformedRun v) : variant_(v) {}                          // NOLINT
    FormatError(PerLayerUnsupported v) : variant_(std::move(v)) {}        // NOLINT
    FormatError(NonPositiveExposure v) : variant_(v) {}                   // NOLINT
    FormatError(VariableHeightUnsupported v) : variant_(std::move(v)) {}  // NOLINT
    FormatError(UnsupportedVersion v) : variant_(v) {}                    // NOLINT
    FormatError(FixedForWholeStack v) : variant_(v) {}                    // NOLINT
    FormatError(AddressPastEnd v) : variant_(v) {}                        // NOLINT
    FormatError(ImpossibleCount v) : variant_(v) {}                       // NOLINT
    FormatError(PanelTooLarge v) : variant_(v) {}                         // NOLINT
    FormatError(NotThisFormat v) : variant_(v) {}                         // NOLINT
    FormatError(UnknownContainer v) : variant_(v) {}                      // NOLINT
    FormatError(Missing v) : variant_(std::move(v)) {}                    // NOLINT
    FormatError(NoSuchLayer v) : variant_(v) {}                           // NOLINT
    FormatError(Encoding v) : variant_(std::move(v)) {}                   // NOLINT

    [[nodiscard]] const Variant& variant() const { return variant_; }
    // The variant V when this error holds it, else nullptr.
    template <class V>
    [[nodiscard]] const V* get() const {
        return std::get_if<V>(&variant_);
    }
    template <class V>
    [[nodiscard]] bool is() const {
        return std::holds_alternative<V>(variant_);
    }

    // "job has no layers", "a block at 12 is past the end of a 10-byte file", ...
    [[nodiscard]] std::string message() const override;
    // `EmptyJob`, `AddressPastEnd { offset: 12, end: 10 }`, `Io(Os { code: 5, ... })`.
    [[nodiscard]] std::string debug() const override;
    // The stream's error for `Io`, nothing for every other variant.
    [[nodiscard]] const core_base::error::Error* source() const override;

private:
    Variant variant_;
};

// The error of an output that would grow past what its 32-bit offsets or sizes can
// address (a ZIP without ZIP64 past 4 GiB, a u32 offset field of a binary kind):
// `Encoding` { "the file", "it would pass the 4 GiB that its 32-bit offsets can address" }.
[[nodiscard]] FormatError past_32bit_offsets();

// `value` as a 32-bit offset or size, or `past_32bit_offsets()` when it does not fit.
[[nodiscard]] std::expected<std::uint32_t, FormatError> to_u32_offset(std::uint64_t value);

}  // namespace core_format::error
