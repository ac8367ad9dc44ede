#pragma once
// The layer preview: what the stage shows when it shows layers. Its source is either
// a sliced file the user opened or the live stack, a cut of the shown plate that the
// preview job made in the background; around it the preview keeps the shown layer,
// what to show once a running cut lands, the two job slots (the cut and the stack
// measurement), the last measurement, the settings the layers are shown with and the
// playback.
//
// Fingerprints decide when work is redone. `plate_fingerprint` names what the shown
// plate would slice from, `stack_fingerprint` what a cut of it with a stack request
// would give; a `MeasureKey` names what a measurement was taken for. All three are
// SipHash-1-3 digests with zero keys (or records) over small values: meshes enter by
// their identity serial (`identity::of`), never by their bytes, so a fingerprint
// costs time in proportion to the number of models, and a mesh replaced by an equal
// copy still changes it. Floats enter by bit pattern (0.0 and -0.0 differ).
//
// Owned by the application state and touched only by the UI thread. The jobs own
// what they were handed and talk back only through their channels.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core_analysis/stack.hpp"
#include "core_engine/plate.hpp"
#include "core_raster/rasterizer.hpp"
#include "core_slicer/sliced.hpp"
#include "core_slicer/solid.hpp"
#include "core_slicer/windows.hpp"
#include "printer_profiles/compensation.hpp"
#include "quorvel_app/job/measure.hpp"
#include "quorvel_app/job/preview.hpp"
#include "quorvel_app/scene.hpp"

namespace quorvel_app::slicing {
struct Slicing;
}

namespace quorvel_app::preview {

// A cut window of the live stack, kept by the preview's drawing: layers `first` up to
// `end` (exclusive), cut.
struct CutWindow {
    std::size_t first = 0;
    std::size_t end = 0;
    core_slicer::sliced::Sliced sliced{};
};

// The live stack: the shown plate as the preview job cut it.
struct LiveStack {
    // The plan of layers; its boundaries are the layer heights (count + 1 of them).
    core_slicer::windows::Windows windows{};
    // The baked solid the plan cuts, shared read-only with the measure job.
    std::shared_ptr<const core_slicer::solid::Solid> solid{};
    // The stack fingerprint the cut was started for.
    std::uint64_t fingerprint = 0;
    // The decoded layers: none until the preview's drawing cuts a window.
    std::optional<CutWindow> decoded{};
};

// A sliced file the user opened.
struct SlicedFile {
    // The name shown for it (a path on disk, or the name of handed bytes).
    std::string name;
    // The top height (mm) of each layer, from the file's layer table.
    std::vector<float> tops;
    // The file's identity key.
    std::uint64_t identity = 0;
    // `plate_fingerprint` of the scene when the file was opened: the plate it was
    // opened over.
    std::uint64_t plate = 0;
};

// What the preview shows: its layer count (kept equal to the content's: the plan's
// layers, or the file's table) and the content.
struct Source {
    std::size_t layer_count = 0;
    std::variant<LiveStack, SlicedFile> content{};

    // The content when it is the live stack, or a file; else null.
    [[nodiscard]] const LiveStack* live() const { return std::get_if<LiveStack>(&content); }
    [[nodiscard]] const SlicedFile* file() const { return std::get_if<SlicedFile>(&content); }

    // The top height (mm) of layer `index`: boundary index + 1 of a live plan, entry
    // `index` of a file's table; the largest f32 for an index past the list.
    [[nodiscard]] float top_of(std::size_t index) const;
};

// What to show once the running cut lands.
struct NoRequest {
    friend bool operator==(const NoRequest&, const NoRequest&) = default;
};
struct TopLayer {
    friend bool operator==(const TopLayer&, const TopLayer&) = default;
};
struct NearHeight {
    float mm = 0.0F;
    friend bool operator==(const NearHeight&, const NearHeight&) = default;
};
using LayerRequest = std::variant<NoRequest, TopLayer, NearHeight>;

// The settings a measurement is taken with besides the panel, and the settings the
// layers are shown with: the resin's bottom layer count (as the measurement's judging
// start, 64-bit, and as the contour tolerance's count), the hanging passes, the
// resin's compensation and island removal.
struct MeasureSettings {
    std::uint64_t from_layer = 0;
    std::uint32_t bottom_layers = 0;
    std::uint32_t hanging_passes = 0;
    printer_profiles::compensation::Compensation compensation{};
    bool remove_islands = false;
};

// What a measurement depends on: the stack fingerprint of the live stack measured,
// the measurement settings and the panel it was rasterised on (mirror flags clear).
// Equal when every field is, floats by bit pattern: a key always equals itself, NaN
// included, so an unusable panel cannot start a measurement on every frame.
struct MeasureKey {
    std::uint64_t source = 0;
    MeasureSettings settings{};
    core_raster::rasterizer::RasterSettings raster{};

    friend bool operator==(const MeasureKey& a, const MeasureKey& b);
};

// A running measurement and the key it measures for. Dropping it raises the job's
// cancel flag.
struct Measuring {
    MeasureKey key;
    job::measure::MeasureJob job;
};

// A finished measurement and the key it was taken for.
struct Measurement {
    MeasureKey key;
    core_analysis::stack::Measured measured;
};

struct Preview {
    std::optional<Source> source;
    // The layer shown; below the layer count whenever there are layers.
    std::size_t shown = 0;
    // The layers of the source (0 without one); kept equal to `source->layer_count`.
    std::size_t layer_count = 0;
    // What to show once the running cut lands; taken when it does.
    LayerRequest request = NoRequest{};
    // The running cut (its handle keeps the stack fingerprint it was started for).
    std::optional<job::preview::PreviewJob> job;
    // The stack fingerprint of the last cut that failed, or of a cut that gave no
    // layer: no cut starts for it again until the fingerprint changes.
    std::optional<std::uint64_t> failed_cut;
    // The running measurement.
    std::optional<Measuring> measuring;
    // The last measurement.
    std::optional<Measurement> measurement;
    // The key of the last measurement that failed: not measured again until the key
    // changes.
    std::optional<MeasureKey> failed_measure;
    // The settings the layers are shown with.
    MeasureSettings view_settings{};
    // The layer switch's value in the last frame the refresh ran.
    bool layers_before = false;
    // The playback steps through the layers.
    bool playing = false;

    // Back to empty: no source, no jobs (a running measurement is cancelled, a running
    // cut left to finish unread), no measurement, layer 0, no request, playback off,
    // default view settings. The layer switch's last value is kept: it belongs to the
    // frame, not to the source.
    void reset();

    // Whether the source is an opened sliced file.
    [[nodiscard]] bool file_open() const { return source && source->file() != nullptr; }

    // The index of the layer whose top is nearest `mm`, by halving over the source's
    // ascending layer tops: the lower of two equally near, the last layer above the
    // last top, 0 below the first. 0 without a source or layers, and for NaN.
    [[nodiscard]] std::size_t layer_topping_near(float mm) const;
};

// The digest of what the shown plate would slice from: the shown plate's index
// (u32), then per visible model on it in scene order its id (u64), its mesh's serial,
// 0, or 1 and the serial of its hollowed mesh when a hollow is built, 0, or 1 and the
// serial of its drain bodies when drilled, the serial of each built support mesh (no
// count before them), and its placement as 19 f32 bit patterns: translation x, y, z,
// rotation x, y, z, w, scale x, y, z, and the stretch matrix column by column. Serials
// are u64, every value little-endian.
[[nodiscard]] std::uint64_t plate_fingerprint(const scene::Scene& scene);

// The digest of the live stack a request would cut from the scene: the layer height
// (f32 bits); the three shrink factors x, y, z (each percentage / 100 in f32 when
// shrinkage is on and the percentage is above 0, else 1.0); only with adaptive
// layers, their cusp, minimum and maximum (f32 bits); then `plate_fingerprint`. The
// window size and the samples per layer are not part of it.
[[nodiscard]] std::uint64_t stack_fingerprint(const scene::Scene& scene,
                                              const core_engine::plate::SliceSettings& request);

// The stack request of the slicing state: its adaptive settings, the effective
// resin's compensation and layer height, a window of 64 layers and its samples.
[[nodiscard]] core_engine::plate::SliceSettings stack_request(const slicing::Slicing& slicing);

// The measurement settings of the slicing state: the effective resin's bottom layer
// count and compensation, the hanging passes and island removal.
[[nodiscard]] MeasureSettings measure_settings(const slicing::Slicing& slicing);

// The chosen printer's panel as the rasteriser takes it: pixel pitch = the display's
// size (mm) / its pixel count in each direction (f32), the display's grey floor, the
// slicing state's grey levels, blur and anti-aliasing, both mirror flags clear. None
// without a printer.
[[nodiscard]] std::optional<core_raster::rasterizer::RasterSettings> panel_of(const slicing::Slicing& slicing);

// The key of a measurement of the live stack cut for `stack` with the slicing state's
// settings; none without a printer.
[[nodiscard]] std::optional<MeasureKey> measure_key(const slicing::Slicing& slicing, std::uint64_t stack);

}  // namespace quorvel_app::preview
