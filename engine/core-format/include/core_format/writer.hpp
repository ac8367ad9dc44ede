#pragma once
// The write contract every sliced-file kind implements: a writer starts a file from a
// print job, its layer sink takes the encoded layers in order and finishes the file.
//
// Dispatch is static: each kind has its own writer, sink and encoded-layer types, and
// the driver has one arm per kind. A write is `begin` → `push` × N → `finish`; layers
// are encoded ahead on worker threads (`encode` only reads the sink) and pushed on one
// thread in layer order. After any error the driver drops the sink and deletes the
// output; a sink never deletes anything itself.

#include <concepts>
#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

#include "core_format/error.hpp"
#include "core_format/job.hpp"
#include "core_format/ser.hpp"
#include "core_raster/runs.hpp"

namespace core_format::writer {

using error::FormatError;

// The program as the kinds with a software field name it: "Quorvel" and "0.4.0", or
// together "Quorvel-0.4.0", as each kind's layout says.
inline constexpr std::string_view SOFTWARE_NAME = "Quorvel";
inline constexpr std::string_view SOFTWARE_VERSION = "0.4.0";
inline constexpr std::string_view SOFTWARE_LABEL = "Quorvel-0.4.0";

// A kind's writer: a value carrying only the kind's options.
//   Sink begin(const PrintJob&, std::unique_ptr<WriteSeek>) const
// validates the job first (`validate`) and writes nothing when it fails; the sink
// takes the stream and its own copy of the job.
template <class W>
concept SlicedFileWriter = requires(const W& writer, const job::PrintJob& job, std::unique_ptr<ser::WriteSeek> out) {
    typename W::Sink;
    { writer.begin(job, std::move(out)) } -> std::same_as<std::expected<typename W::Sink, FormatError>>;
};

// A kind's layer sink with its encoded-layer type `Encoded`:
//   Encoded encode(const LayerRuns&) const    pure, run on worker threads
//   push(Encoded)                             exactly N times, in layer order
//   std::move(sink).finish(volume_mm3)        stores the volume, writes the end, flushes
template <class S>
concept LayerSink = requires(const S& encoder, S& sink, const core_raster::runs::LayerRuns& runs,
                             typename S::Encoded layer, float volume_mm3) {
    { encoder.encode(runs) } -> std::same_as<typename S::Encoded>;
    { sink.push(std::move(layer)) } -> std::same_as<std::expected<void, FormatError>>;
    { std::move(sink).finish(volume_mm3) } -> std::same_as<std::expected<void, FormatError>>;
};

// The default `encode` of a sink: the encoded type's own encoder over the runs alone
// (`Encoded::encode(const LayerRuns&)`). Derive a sink from `DefaultEncode<Encoded>`
// to take it; a sink that needs more defines its own `encode`.
template <class Encoded>
struct DefaultEncode {
    [[nodiscard]] Encoded encode(const core_raster::runs::LayerRuns& runs) const { return Encoded::encode(runs); }
};

// The push and finish bookkeeping every sink shares.
class LayerCounter {
public:
    LayerCounter() = default;
    explicit LayerCounter(const job::PrintJob& job) : expected_(job.layer_count()), panel_(job.panel_px) {}

    // Admits the next layer of size width × height: `LayerCountMismatch` (N, N + 1)
    // when all N layers are in already (checked first), `ResolutionMismatch` (its
    // index, its size, the panel) when its size is not the job's panel. Counts the
    // layer only when it is admitted.
    std::expected<void, FormatError> admit(std::uint32_t width, std::uint32_t height);
    // `LayerCountMismatch` (N, pushed) unless exactly N layers were admitted.
    [[nodiscard]] std::expected<void, FormatError> complete() const;

    // Layers admitted so far: the index of the next one.
    [[nodiscard]] std::uint32_t pushed() const { return pushed_; }
    [[nodiscard]] std::uint32_t expected() const { return expected_; }

private:
    std::uint32_t expected_ = 0;
    job::PanelSize panel_;
    std::uint32_t pushed_ = 0;
};

// The common check of a job before any byte is written; the first failure of: no
// layers (`EmptyJob`); bands on a printer without per-layer tables
// (`PerLayerUnsupported`), then each band's exposure not above zero
// (`NonPositiveExposure`); uneven layer steps on a printer that steps by the header's
// height (`VariableHeightUnsupported`); masks not of the printer's panel size
// (`PanelMismatch`).
[[nodiscard]] std::expected<void, FormatError> validate(const job::PrintJob& job);

}  // namespace core_format::writer
