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

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core_analysis/stack.hpp"
#include "core_base/error.hpp"
#include "core_engine/plate.hpp"
#include "core_format/reader.hpp"
#include "core_pipeline/read.hpp"
#include "core_raster/rasterizer.hpp"
#include "core_raster/runs.hpp"
#include "core_slicer/sliced.hpp"
#include "core_slicer/solid.hpp"
#include "core_slicer/windows.hpp"
#include "printer_profiles/compensation.hpp"
#include "quorvel_app/files.hpp"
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
    // The stack fingerprint the cut was started for: the live stack's source key.
    std::uint64_t fingerprint = 0;
    // The one cut window kept: none until the preview's drawing cuts one.
    std::optional<CutWindow> decoded{};
};

// A sliced file the user opened. Its stream is read only on the UI thread, one layer
// at a time, when a picture of that layer is asked for.
struct ReadFile {
    // The family's reader over the file's stream: header and layer index read, no
    // layer data. Null only in records made by hand (tests), which decode nothing.
    std::unique_ptr<core_pipeline::read::Opened> opened{};
    // A copy of the header facts: the panel and the layer entries with their tops.
    core_format::reader::SlicedFile header{};
    // The name shown for it (the whole path for a file on disk).
    std::string name;
    // The file identity key (`file_identity`): the file's source key.
    std::uint64_t identity = 0;
    // `plate_fingerprint` of the scene when the file was opened: the plate it was
    // opened over.
    std::uint64_t plate = 0;
};

// What the preview shows: its layer count (kept equal to the content's: the plan's
// layers, or the file's entries) and the content.
struct Source {
    std::size_t layer_count = 0;
    std::variant<LiveStack, ReadFile> content{};

    // The content when it is the live stack, or a file; else null.
    [[nodiscard]] const LiveStack* live() const { return std::get_if<LiveStack>(&content); }
    [[nodiscard]] const ReadFile* file() const { return std::get_if<ReadFile>(&content); }

    // The source key: the live stack key, or the file identity key.
    [[nodiscard]] std::uint64_t key() const;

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

// The settings a measurement is taken with besides the panel, which are also the
// wanted measurement settings a measurement must have been taken with to be shown:
// the resin's bottom layer count (as the measurement's judging start, 64-bit, and as
// the contour tolerance's count), the hanging passes, the resin's compensation and
// island removal.
struct MeasureSettings {
    std::uint64_t from_layer = 0;
    std::uint32_t bottom_layers = 0;
    std::uint32_t hanging_passes = 0;
    printer_profiles::compensation::Compensation compensation{};
    bool remove_islands = false;
};

// Whether two measurement settings are equal field by field, the compensation's floats
// compared as floats (a NaN equals nothing).
[[nodiscard]] bool same_settings(const MeasureSettings& a, const MeasureSettings& b);

// Whether two raster settings are equal: pitches compared as floats (a NaN never
// matches), every other field exactly.
[[nodiscard]] bool same_raster(const core_raster::rasterizer::RasterSettings& a,
                               const core_raster::rasterizer::RasterSettings& b);

// What a measurement depends on: the stack fingerprint of the live stack measured,
// the measurement settings and the panel it was rasterised on (mirror flags clear).
// Equal when every field is, floats by bit pattern: a key always equals itself, NaN
// included, so an unusable panel cannot start a measurement on every frame. (Showing
// a measurement compares as `Preview::measured` says, where a NaN matches nothing.)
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

// What a picture of a layer was made for: the source key, the layer, the raster
// settings and whether island removal was applied. Equal as `same_raster` compares
// the settings.
struct TextureKey {
    std::uint64_t source = 0;
    std::size_t layer = 0;
    core_raster::rasterizer::RasterSettings raster{};
    bool islands_removed = false;

    friend bool operator==(const TextureKey& a, const TextureKey& b) {
        return a.source == b.source && a.layer == b.layer && same_raster(a.raster, b.raster) &&
               a.islands_removed == b.islands_removed;
    }
};

// The picture of the current layer: the layer as it will be printed (the pieces that
// island removal takes out erased) and its unsupported islands (non-zero where an
// island is, over the same panel), both as runs.
struct Shown {
    core_raster::runs::LayerRuns printed;
    core_raster::runs::LayerRuns islands;
};

// A failure of drawing a layer. Fixed messages:
//   NoStack                 "no sliced stack to preview"
//   NoPlate                 "no plate to preview"
//   CannotCutWindow(cause)  "cannot cut the layers being previewed"
//   CannotCutLayer(cause)   "cannot cut the layer under the one being previewed"
//   NotInStack{layer}       "layer {layer} is not in the stack" (zero-based)
//   CannotRasterise{z}(cause) "cannot rasterise the layer at z = {z:.3} mm"
//   CannotDecode{layer}(cause) "cannot decode layer {layer}" (zero-based)
class PreviewError final : public core_base::error::Error {
public:
    enum class Kind : std::uint8_t {
        NoStack,
        NoPlate,
        CannotCutWindow,
        CannotCutLayer,
        NotInStack,
        CannotRasterise,
        CannotDecode
    };

    [[nodiscard]] static PreviewError no_stack() { return PreviewError(Kind::NoStack); }
    [[nodiscard]] static PreviewError no_plate() { return PreviewError(Kind::NoPlate); }
    [[nodiscard]] static PreviewError cannot_cut_window(core_base::error::SharedError cause);
    [[nodiscard]] static PreviewError cannot_cut_layer(core_base::error::SharedError cause);
    [[nodiscard]] static PreviewError not_in_stack(std::size_t layer);
    [[nodiscard]] static PreviewError cannot_rasterise(float z_mm, core_base::error::SharedError cause);
    [[nodiscard]] static PreviewError cannot_decode(std::size_t layer, core_base::error::SharedError cause);

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] std::string message() const override;
    [[nodiscard]] std::string debug() const override;
    [[nodiscard]] const core_base::error::Error* source() const override { return cause_.get(); }

private:
    explicit PreviewError(Kind kind) : kind_(kind) {}

    Kind kind_;
    std::size_t layer_ = 0;
    float z_mm_ = 0.0F;
    core_base::error::SharedError cause_;
};

struct Preview {
    // The wanted measurement settings: what a measurement must have been taken with to
    // be shown. The frame loop copies them from the slicing state every frame.
    MeasureSettings wanted{};
    // The layer mask view's pan (mask pixels; none: centred) and zoom (1: the whole
    // layer fits, never below 1).
    std::optional<std::array<float, 2>> mask_pan;
    float mask_zoom = 1.0F;
    // The last picture `full` made and the key it was made for.
    std::optional<std::pair<TextureKey, Shown>> picture;
    // The layer shown (the current layer); below the layer count whenever there are
    // layers.
    std::size_t shown = 0;
    // The layers of the source (0 without one); kept equal to `source->layer_count`.
    std::size_t layer_count = 0;
    // What to show once the running cut lands; taken when it does.
    LayerRequest request = NoRequest{};
    std::optional<Source> source;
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
    // Grows by one at every reset: the render side frees the mask view's two textures
    // when the generation it made them in is no longer this one.
    std::uint64_t generation = 0;
    // The layer switch's value in the last frame the refresh ran.
    bool layers_before = false;
    // The playback steps through the layers.
    bool playing = false;

    // Back to the start state: no source, no jobs (a running measurement is cancelled,
    // a running cut left to finish unread), no measurement, no picture, layer 0, no
    // request, playback off, mask pan none and zoom 1, default wanted settings; the
    // generation grows by one (the textures go). The layer switch's last value is
    // kept: it belongs to the frame, not to the source.
    void reset();

    // The preview reset, then `file` (with at least one layer entry) as the source and
    // its top layer as the current one.
    void open_file(ReadFile file);

    // Whether the source is an opened sliced file.
    [[nodiscard]] bool file_open() const { return source && source->file() != nullptr; }

    // The index of the layer whose top is nearest `mm`, by halving over the source's
    // ascending layer tops: the lower of two equally near, the last layer above the
    // last top, 0 below the first. 0 without a source or layers, and for NaN.
    [[nodiscard]] std::size_t layer_topping_near(float mm) const;

    // The kept measurement when there is a source, its key's source key is the
    // source's, its settings equal `wanted` (`same_settings`) and its raster settings
    // `raster` (`same_raster`); else null. For an opened file always null in practice
    // (the frame loop measures only the live stack).
    [[nodiscard]] const core_analysis::stack::Measured* measured(const core_raster::rasterizer::RasterSettings& raster,
                                                                 const MeasureSettings& wanted) const;

    // The picture of the current layer for `raster` (the panel the mask view draws
    // on), from the cache when its key matches, else made and cached: the current
    // layer c decoded (`runs_of`) with its erased pieces removed, and its islands over
    // layer c - 1 (none on layer 0). The erased pieces come from the kept measurement
    // only when the wanted settings remove islands and `measured` answers. The live
    // stack is drawn with mirror X clear and mirror Y set (row 0 is the plate's
    // largest y), so the measurement's erased rows are turned over to match. "no
    // sliced stack to preview" without a source; an error of `runs_of` unchanged
    // (the cache is then left as it was). Decodes at most two layers; never changes
    // the source.
    [[nodiscard]] std::expected<std::reference_wrapper<const Shown>, PreviewError> full(
        const core_raster::rasterizer::RasterSettings& raster);

    // Layer `index` of the source as runs over the panel. The live stack: from the
    // cut window when it holds the layer, else cut alone; rasterised with `raster`. A
    // file: decoded by its family's reader and fitted to the header's panel (cut at
    // width × height, padded with grey 0; an SVGX layer as its reader rasterises it).
    [[nodiscard]] std::expected<core_raster::runs::LayerRuns, PreviewError> runs_of(
        std::size_t index, const core_raster::rasterizer::RasterSettings& raster);
};

// The shown layer's (bottom, top) heights in mm for the 3D stage's cut beside the
// mask: live, the layer's two plan boundaries; a file, the previous entry's top (0 for
// the first) and its own. None without a source with layers.
[[nodiscard]] std::optional<std::pair<float, float>> layer_span(const Preview& preview);

// The panel an opened file's header gives, as raster settings: pixel pitch = the
// panel's size in mm / its pixel count per axis, its pixel counts, grey floor, levels
// and blur 0, no mirroring, anti-aliasing not turned off. None when the header gives
// no size in mm, a pixel count of 0, or a size or pitch that is not a finite positive
// number: then no pixel pitch is ever a division by zero.
[[nodiscard]] std::optional<core_raster::rasterizer::RasterSettings> file_panel(
    const core_format::reader::SlicedFile& header);

// The file identity key of a handed file: SipHash-1-3 with zero keys over its name
// hashed as a path (the bytes of each component, separators and "." components
// skipped, then the number of bytes hashed, u64), then for a path the file's length
// (u64) and, when the file system gives one, its modification time (seconds i64,
// nanoseconds u32), nothing when its metadata cannot be read; for bytes in memory the
// identity serial of the shared buffer and its length (u64 each): the same buffer
// handed twice gives the same key, equal bytes in another buffer another one.
[[nodiscard]] std::uint64_t file_identity(const files::Handed& handed);

// Runs fitted to a panel of width × height pixels (at most 4294967295): appended in
// order with neighbours of equal grey merged, cut where they pass the end, a shortfall
// filled with grey 0.
[[nodiscard]] core_raster::runs::LayerRuns fit_to_panel(core_raster::runs::LayerRuns runs, std::uint32_t width,
                                                       std::uint32_t height);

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
