// The layer preview's record: its reset, the layer nearest a height, the picture of
// the current layer and the runs of any layer, and the fingerprints and keys that
// decide when a cut, a measurement or a picture is redone.

#include "quorvel_app/preview.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <span>
#include <utility>

#include "core_analysis/contact.hpp"
#include "core_analysis/layer.hpp"
#include "core_base/siphash.hpp"
#include "core_format/error.hpp"
#include "quorvel_app/identity.hpp"
#include "quorvel_app/slicing.hpp"

namespace quorvel_app::preview {

namespace {

using core_base::siphash::SipHasher;

// The fingerprints in this file all start from this same state, so the same writes in the same
// order give the same number and two results can be compared directly.
SipHasher zero_keyed() { return SipHasher(core_base::siphash::Key{}, 1, 3); }

template <class T>
void put_serial(SipHasher& h, const std::shared_ptr<T>& shared) {
    // Hashes which object is pointed to, not its contents. That costs the same for a mesh of any
    // size, but a mesh rebuilt as a new object changes the fingerprint even if its triangles are
    // the same.
    h.write_u64_le(identity::of(shared));
}

// A shrink percentage as the bake applies it.
float factor(bool on, float pct) { return on && pct > 0.0F ? pct / 100.0F : 1.0F; }

// Differs from == in two cases: a NaN equals itself when its bits match, and 0.0 differs from
// -0.0.
bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

// Floats are compared by their bits, so a key holding a NaN can still equal its own copy. With ==
// it would not, and a measurement asked for under that key would look new each time.
bool same_compensation(const printer_profiles::compensation::Compensation& a,
                       const printer_profiles::compensation::Compensation& b) {
    return a.shrinkage_on == b.shrinkage_on && a.tolerance_on == b.tolerance_on &&
           a.bottom_tolerance_on == b.bottom_tolerance_on && same_bits(a.shrink_x_pct, b.shrink_x_pct) &&
           same_bits(a.shrink_y_pct, b.shrink_y_pct) && same_bits(a.shrink_z_pct, b.shrink_z_pct) &&
           same_bits(a.hole_offset_mm, b.hole_offset_mm) && same_bits(a.outer_offset_mm, b.outer_offset_mm) &&
           same_bits(a.bottom_hole_offset_mm, b.bottom_hole_offset_mm) &&
           same_bits(a.bottom_outer_offset_mm, b.bottom_outer_offset_mm) &&
           same_bits(a.parity_offset_mm, b.parity_offset_mm) && same_bits(a.layer_time_s, b.layer_time_s);
}

// The strict partner of same_raster: the pitches are compared by their bits here and by value
// there. A new raster field has to be added to both.
bool same_raster_bits(const core_raster::rasterizer::RasterSettings& a,
                      const core_raster::rasterizer::RasterSettings& b) {
    return same_bits(a.pitch_x_mm, b.pitch_x_mm) && same_bits(a.pitch_y_mm, b.pitch_y_mm) &&
           a.width_px == b.width_px && a.height_px == b.height_px && a.grey_floor == b.grey_floor &&
           a.grey_levels == b.grey_levels && a.blur_px == b.blur_px && a.mirror_x == b.mirror_x &&
           a.mirror_y == b.mirror_y && a.hard_edges == b.hard_edges;
}

}  // namespace

// Equality of whole keys, with floats taken bit by bit. Preview::measured does not use it; it
// compares the parts of the key through same_settings and same_raster, which go by value.
bool operator==(const MeasureKey& a, const MeasureKey& b) {
    return a.source == b.source && a.settings.from_layer == b.settings.from_layer &&
           a.settings.bottom_layers == b.settings.bottom_layers &&
           a.settings.hanging_passes == b.settings.hanging_passes &&
           a.settings.remove_islands == b.settings.remove_islands &&
           same_compensation(a.settings.compensation, b.settings.compensation) && same_raster_bits(a.raster, b.raster);
}

// Compares by value, leaving the compensation to its own ==. A field added to MeasureSettings must
// be added here and in the MeasureKey comparison, or a change to it would leave an old measurement
// in use.
bool same_settings(const MeasureSettings& a, const MeasureSettings& b) {
    return a.from_layer == b.from_layer && a.bottom_layers == b.bottom_layers && a.hanging_passes == b.hanging_passes &&
           a.remove_islands == b.remove_islands && a.compensation == b.compensation;
}

// By value, so pitches of 0.0 and -0.0 match, while a NaN pitch matches nothing, not even itself.
bool same_raster(const core_raster::rasterizer::RasterSettings& a, const core_raster::rasterizer::RasterSettings& b) {
    return a.pitch_x_mm == b.pitch_x_mm && a.pitch_y_mm == b.pitch_y_mm && a.width_px == b.width_px &&
           a.height_px == b.height_px && a.grey_floor == b.grey_floor && a.grey_levels == b.grey_levels &&
           a.blur_px == b.blur_px && a.mirror_x == b.mirror_x && a.mirror_y == b.mirror_y &&
           a.hard_edges == b.hard_edges;
}

// ---- Errors.

PreviewError PreviewError::cannot_cut_window(core_base::error::SharedError cause) {
    // The cause may be null, as when Preview::full has no solid to cut; debug() then leaves the
    // field out.
    PreviewError e(Kind::CannotCutWindow);
    e.cause_ = std::move(cause);
    return e;
}

PreviewError PreviewError::cannot_cut_layer(core_base::error::SharedError cause) {
    PreviewError e(Kind::CannotCutLayer);
    e.cause_ = std::move(cause);
    return e;
}

PreviewError PreviewError::not_in_stack(std::size_t layer) {
    PreviewError e(Kind::NotInStack);
    e.layer_ = layer;
    return e;
}

PreviewError PreviewError::cannot_rasterise(float z_mm, core_base::error::SharedError cause) {
    PreviewError e(Kind::CannotRasterise);
    e.z_mm_ = z_mm;
    e.cause_ = std::move(cause);
    return e;
}

PreviewError PreviewError::cannot_decode(std::size_t layer, core_base::error::SharedError cause) {
    PreviewError e(Kind::CannotDecode);
    e.layer_ = layer;
    e.cause_ = std::move(cause);
    return e;
}

// A short text for display that does not include the cause; debug() is the one that carries it.
std::string PreviewError::message() const {
    switch (kind_) {
        case Kind::NoStack: return "no sliced stack to preview";
        case Kind::NoPlate: return "no plate to preview";
        case Kind::CannotCutWindow: return "cannot cut the layers being previewed";
        case Kind::CannotCutLayer: return "cannot cut the layer under the one being previewed";
        case Kind::NotInStack: return fmt::format("layer {} is not in the stack", layer_);
        case Kind::CannotRasterise: return fmt::format("cannot rasterise the layer at z = {:.3f} mm", z_mm_);
        case Kind::CannotDecode: return fmt::format("cannot decode layer {}", layer_);
    }
    return {};
}

// Prints the kind by name with its fields and, where there is one, its cause. The height appears
// in full here but rounded in message(): 1.23456 is shown there as 1.235.
std::string PreviewError::debug() const {
    using core_base::error::DebugStruct;
    switch (kind_) {
        case Kind::NoStack: return "NoStack";
        case Kind::NoPlate: return "NoPlate";
        case Kind::CannotCutWindow:
        // Both cutting errors hold the same single field, so they share this branch and differ
        // only in the name printed.
        case Kind::CannotCutLayer: {
            DebugStruct d(kind_ == Kind::CannotCutWindow ? "CannotCutWindow" : "CannotCutLayer");
            if (cause_) d.field("cause", *cause_);
            return d.finish();
        }
        case Kind::NotInStack: return DebugStruct("NotInStack").field("layer", std::to_string(layer_)).finish();
        case Kind::CannotRasterise: {
            DebugStruct d("CannotRasterise");
            d.field("z_mm", fmt::format("{}", z_mm_));
            if (cause_) d.field("cause", *cause_);
            return d.finish();
        }
        case Kind::CannotDecode: {
            DebugStruct d("CannotDecode");
            d.field("layer", std::to_string(layer_));
            if (cause_) d.field("cause", *cause_);
            return d.finish();
        }
    }
    return {};
}

// ---- The source.

std::uint64_t Source::key() const {
    // Identifies the content for the picture and measurement keys: a live stack by its
    // fingerprint, a file by its identity. When live() gives null the content is taken to be a
    // ReadFile, and std::get throws if it is not.
    if (const auto* stack = live()) return stack->fingerprint;
    return std::get<ReadFile>(content).identity;
}

// The height of a layer's top in mm. An index without a layer gets the largest float, so it sorts
// above the real layers and the search in layer_topping_near stays in order.
float Source::top_of(std::size_t index) const {
    constexpr float PAST = std::numeric_limits<float>::max();
    if (const auto* stack = live()) {
        const auto& boundaries = stack->windows.plan.boundaries;
        // Layer i lies between boundaries i and i + 1, so there is one boundary more than there
        // are layers: for 0, 0.05 and 0.10 the top of layer 1 is boundary 2, or 0.10.
        return index + 1 < boundaries.size() ? boundaries[index + 1] : PAST;
    }
    const auto& layers = std::get<ReadFile>(content).header.layers;
    return index < layers.size() ? layers[index].z_mm : PAST;
}

void Preview::reset() {
    const bool before = layers_before;
    // Read before the assignment below wipes the record. The generation thus goes up by one at a
    // reset instead of starting over, so the record before and the record after can be told apart.
    const std::uint64_t next = generation + 1;
    *this = Preview{};
    layers_before = before;
    generation = next;
}

// Starts on the file's last layer: 5 layers give shown = 4, and a file without layers gives 0. The
// count is taken before the file is moved away, and the reset comes before the new source is set
// because it would otherwise clear it.
void Preview::open_file(ReadFile file) {
    const std::size_t count = file.header.layers.size();
    reset();
    shown = count == 0 ? 0 : count - 1;
    layer_count = count;
    source.emplace(Source{.layer_count = count, .content = std::move(file)});
}

// A binary search over the layer tops, which must not decrease with the index, followed by a
// choice between the two layers around the height. Without layers the answer is 0, and so it is
// for a NaN height, because no top compares as below it.
std::size_t Preview::layer_topping_near(float mm) const {
    if (!source || source->layer_count == 0) return 0;
    const std::size_t count = source->layer_count;
    // The first layer whose top is not below the height.
    std::size_t lo = 0;
    std::size_t hi = count;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (source->top_of(mid) < mm) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    // The height is above the last top, so the last layer is the nearest.
    if (lo == count) return count - 1;
    const std::size_t j = lo;
    const std::size_t i = j == 0 ? 0 : j - 1;
    // With tops at 0.05, 0.10 and 0.15, a height of 0.12 stops the search at j = 2; the distances
    // are 0.02 down and 0.03 up, so layer 1 wins. At an exact tie the lower layer is taken.
    return mm - source->top_of(i) > source->top_of(j) - mm ? j : i;
}

// Hands out the kept measurement only if it was made for this source, these settings and this
// raster, and null otherwise. The pointer leads into the record, so it must not be held across a
// reset or a new measurement.
const core_analysis::stack::Measured* Preview::measured(const core_raster::rasterizer::RasterSettings& raster,
                                                        const MeasureSettings& settings) const {
    if (!source || !measurement) return nullptr;
    const MeasureKey& kept = measurement->key;
    if (kept.source != source->key()) return nullptr;
    if (!same_settings(kept.settings, settings)) return nullptr;
    if (!same_raster(kept.raster, raster)) return nullptr;
    return &measurement->measured;
}

namespace {

using core_analysis::layer::Stretch;
using core_raster::runs::LayerRuns;

// The stretches island removal takes out of `layer`, from the measurement's list
// (sorted by layer index); empty without an entry.
std::vector<Stretch> erased_of(const core_analysis::stack::Measured* measured, std::size_t layer) {
    if (measured == nullptr) return {};
    const auto& erased = measured->erased;
    const auto it = std::lower_bound(erased.begin(), erased.end(), std::uint64_t{layer},
                                     [](const core_analysis::stack::Erased& e, std::uint64_t l) { return e.layer < l; });
    // The search returns the first entry at or after the layer. With entries for layers 3 and 7,
    // asking for 5 lands on 7, which must not be used.
    if (it == erased.end() || it->layer != layer) return {};
    return it->stretches;
}

// Stretches measured with row 0 at the plate's y = 0, turned over for a picture drawn
// with mirror Y (row 0 at the largest y), in ascending pixel order again. Rows off
// the panel are dropped.
std::vector<Stretch> turned_over(std::vector<Stretch> stretches, std::uint32_t height) {
    // Has to come before the turn: for a row at or beyond the height, height - 1 - row would wrap
    // round to a huge number.
    std::erase_if(stretches, [height](const Stretch& s) { return s.row >= height; });
    for (Stretch& s : stretches) s.row = height - 1 - s.row;
    // Turning reverses the row order, so the list is sorted again. With a height of 100, rows 0
    // and 99 trade places.
    std::sort(stretches.begin(), stretches.end(), [](const Stretch& a, const Stretch& b) {
        return a.row != b.row ? a.row < b.row : a.x_start < b.x_start;
    });
    return stretches;
}

LayerRuns dark_panel(std::uint32_t width, std::uint32_t height) {
    LayerRuns out{.runs = {}, .width = width, .height = height};
    const std::uint32_t pixels = core_raster::runs::panel_pixels(width, height);
    // One run of grey 0 covers the whole panel. A panel without pixels gets no runs at all instead
    // of a run of length zero.
    if (pixels > 0) out.runs.push_back({pixels, 0});
    return out;
}

}  // namespace

// Gives the current layer as printed together with its islands, drawing only when the kept picture
// does not fit the key. The reference points into the picture kept in the record, so it holds only
// until the next redraw or reset.
std::expected<std::reference_wrapper<const Shown>, PreviewError> Preview::full(
    const core_raster::rasterizer::RasterSettings& raster) {
    if (!source) return std::unexpected(PreviewError::no_stack());
    const std::size_t c = shown;
    // Island removal shows only once a measurement matching the present raster and settings
    // exists; until then the layer is drawn with nothing taken out.
    const core_analysis::stack::Measured* marks = wanted.remove_islands ? measured(raster, wanted) : nullptr;
    // The key records whether stretches were taken out, so the arrival of a fitting measurement
    // makes it differ and the layer is drawn again.
    TextureKey key{.source = source->key(), .layer = c, .raster = raster, .islands_removed = marks != nullptr};
    if (picture && picture->first == key) return std::cref(picture->second);

    core_raster::rasterizer::RasterSettings drawn = raster;
    auto* live = std::get_if<LiveStack>(&source->content);
    if (live != nullptr) {
        // The cut window holding the current layer.
        const std::size_t count = source->layer_count;
        if (c >= count) return std::unexpected(PreviewError::not_in_stack(c));
        // The lower limit of 1 keeps the remainder below from dividing by zero. With a window of
        // 64 and 150 layers, layer 130 gives first = 128 and end = 150, because the last window is
        // cut short by the count.
        const std::size_t size = std::max<std::size_t>(live->windows.window, 1);
        const std::size_t first = c - c % size;
        const std::size_t end = std::min(first + size, count);
        // Moving between layers of one window reuses its cut; only stepping into another window
        // cuts again.
        if (!live->decoded || live->decoded->first != first || live->decoded->end != end) {
            // The old window goes first, so a failed cut leaves none behind instead of one for
            // other layers.
            live->decoded.reset();
            if (!live->solid) return std::unexpected(PreviewError::cannot_cut_window(nullptr));
            auto cut = live->windows.cut(*live->solid, first, end);
            if (!cut) return std::unexpected(PreviewError::cannot_cut_window(core_base::error::share(cut.error())));
            live->decoded = CutWindow{.first = first, .end = end, .sliced = std::move(*cut)};
        }
        // Seen from above: columns run with plate x, row 0 is the plate's largest y.
        drawn.mirror_x = false;
        drawn.mirror_y = true;
    }

    // The measurement's rows run the other way from the mirrored picture of a live stack, so its
    // stretches are turned over to match. For a file they are used as they come.
    auto pieces = [&](std::size_t layer) {
        auto stretches = erased_of(marks, layer);
        return live != nullptr ? turned_over(std::move(stretches), drawn.height_px) : stretches;
    };

    auto current = runs_of(c, drawn);
    if (!current) return std::unexpected(std::move(current.error()));
    Shown out;
    out.printed = core_analysis::layer::erase(*current, pieces(c));
    // An island is judged against the layer below, with that layer's own stretches already taken
    // out, so material that removal erased does not count as support. When the layer is the first
    // of its window, the one below lies outside it and runs_of cuts it alone.
    if (c > 0) {
        auto below = runs_of(c - 1, drawn);
        if (!below) return std::unexpected(std::move(below.error()));
        const LayerRuns under = core_analysis::layer::erase(*below, pieces(c - 1));
        out.islands = core_analysis::contact::island_runs(out.printed, under, drawn.pitch_x_mm, drawn.pitch_y_mm);
    } else {
        // Layer 0 has no layer under it to compare with, so it shows no islands.
        out.islands = dark_panel(out.printed.width, out.printed.height);
    }
    picture.emplace(std::move(key), std::move(out));
    return std::cref(picture->second);
}

// The runs of any one layer, before stretches are taken out. A live stack is cut and rasterised
// with the given raster; a file is decoded, and the raster is not used for it.
std::expected<LayerRuns, PreviewError> Preview::runs_of(std::size_t index,
                                                        const core_raster::rasterizer::RasterSettings& raster) {
    if (!source) return std::unexpected(PreviewError::no_plate());
    if (auto* live = std::get_if<LiveStack>(&source->content)) {
        if (index >= source->layer_count) return std::unexpected(PreviewError::not_in_stack(index));
        const core_slicer::layer::Layer* layer = nullptr;
        // Declared out here because layer may point into it: a layer cut alone must stay alive
        // until it has been rasterised below.
        std::optional<core_slicer::sliced::Sliced> alone;
        const auto& window = live->decoded;
        // The size check matters as well as the bounds, since a cut may hold fewer layers than the
        // range it was asked for; such a layer is then cut alone.
        if (window && index >= window->first && index < window->end &&
            index - window->first < window->sliced.layers.size()) {
            layer = &window->sliced.layers[index - window->first];
        } else {
            if (!live->solid) return std::unexpected(PreviewError::cannot_cut_layer(nullptr));
            auto cut = live->windows.cut(*live->solid, index, index + 1);
            if (!cut) return std::unexpected(PreviewError::cannot_cut_layer(core_base::error::share(cut.error())));
            if (cut->layers.empty()) return std::unexpected(PreviewError::not_in_stack(index));
            alone = std::move(*cut);
            layer = &alone->layers.front();
        }
        auto rastered = core_raster::rasterizer::ScanlineRasterizer{}.rasterize(*layer, raster);
        if (!rastered) {
            return std::unexpected(PreviewError::cannot_rasterise(layer->z, core_base::error::share(rastered.error())));
        }
        return std::move(rastered->runs);
    }

    auto& file = std::get<ReadFile>(source->content);
    // The reader takes 32-bit layer numbers, so the count is held to that range. An index that
    // passes the check below can then be narrowed without loss.
    const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(file.header.layers.size(), UINT32_MAX));
    const auto past = [&] {
        return PreviewError::cannot_decode(
            index, core_base::error::share(core_format::error::FormatError(core_format::error::FormatError::NoSuchLayer{
                       .index = static_cast<std::uint32_t>(std::min<std::size_t>(index, UINT32_MAX)),
                       .layer_count = count})));
    };
    // A file that is not open is reported like a layer that is not there.
    if (index >= count || !file.opened) return std::unexpected(past());
    auto decoded = file.opened->layer(static_cast<std::uint32_t>(index));
    if (!decoded) return std::unexpected(PreviewError::cannot_decode(index, core_base::error::share(decoded.error())));
    if (file.opened->family().kind == core_pipeline::read::Family::Kind::Svgx) return std::move(*decoded);
    // Families other than Svgx are brought to exactly the pixel count the header gives, so that
    // two layers of a file can be compared pixel by pixel.
    return fit_to_panel(std::move(*decoded), file.header.width_px, file.header.height_px);
}

// Copies runs until the builder has reached the panel's pixel count, then has it fill up what is
// missing. Runs left over after that are dropped, and the result bears the given width and height.
// The one extra place reserved leaves room for a closing run.
LayerRuns fit_to_panel(LayerRuns runs, std::uint32_t width, std::uint32_t height) {
    core_raster::runs::RunBuilder builder(core_raster::runs::panel_pixels(width, height));
    builder.reserve(runs.runs.size() + 1);
    for (const auto& run : runs.runs) {
        if (builder.emitted() == builder.limit()) break;
        builder.push(run.length, run.grey);
    }
    builder.pad_to_end();
    return LayerRuns{.runs = builder.take(), .width = width, .height = height};
}

// Bottom and top of the shown layer in mm, or nothing when there is no layer or its heights are
// not known.
std::optional<std::pair<float, float>> layer_span(const Preview& preview) {
    if (!preview.source || preview.source->layer_count == 0) return std::nullopt;
    const Source& source = *preview.source;
    // The shown index can lie past the end, so it is held to the last layer. The test above
    // ensures that the subtraction does not wrap.
    const std::size_t i = std::min(preview.shown, source.layer_count - 1);
    if (const auto* stack = source.live()) {
        const auto& b = stack->windows.plan.boundaries;
        if (i + 1 >= b.size()) return std::nullopt;
        return std::pair{b[i], b[i + 1]};
    }
    const auto& layers = source.file()->header.layers;
    if (i >= layers.size()) return std::nullopt;
    // A file lists only the tops, so a layer's bottom is the top of the one before, or 0 for the
    // first: tops of 0.05 and 0.10 give the second layer the span 0.05 to 0.10.
    return std::pair{i == 0 ? 0.0F : layers[i - 1].z_mm, layers[i].z_mm};
}

// Derives the pixel pitch from the header's display size: 200 mm over 4000 pixels is 0.05 mm.
// Settings the header does not supply here keep their defaults.
std::optional<core_raster::rasterizer::RasterSettings> file_panel(const core_format::reader::SlicedFile& header) {
    if (!header.display_mm || header.width_px == 0 || header.height_px == 0) return std::nullopt;
    const float w = header.display_mm->width;
    const float h = header.display_mm->height;
    const auto usable = [](float v) { return std::isfinite(v) && v > 0.0F; };
    if (!usable(w) || !usable(h)) return std::nullopt;
    core_raster::rasterizer::RasterSettings out;
    out.pitch_x_mm = w / static_cast<float>(header.width_px);
    out.pitch_y_mm = h / static_cast<float>(header.height_px);
    // Checked again after dividing, because a tiny but positive size can round down to a pitch of
    // 0.
    if (!usable(out.pitch_x_mm) || !usable(out.pitch_y_mm)) return std::nullopt;
    out.width_px = header.width_px;
    out.height_px = header.height_px;
    return out;
}

namespace {

// A name hashed as a path: the bytes of its components, separators, roots and "."
// components skipped, then how many bytes went in.
void put_path(SipHasher& h, const std::filesystem::path& name) {
    // Counts only the bytes hashed, so "./a/b" and "a/b" both feed "a" and "b" and end with 2.
    std::uint64_t bytes = 0;
    for (const auto& component : name) {
        const std::string& text = component.native();
        if (text.empty() || text == "." || component == name.root_name() || text == "/") continue;
        h.write(std::string_view(text));
        bytes += text.size();
    }
    // The closing count marks off the name from the numbers that file_identity writes next.
    h.write_u64_le(bytes);
}

}  // namespace

// For a path the identity takes in the name, size and modification time, so a file saved again
// under its old name is seen as new without reading it. For bytes in memory it takes the name, the
// buffer's serial and its length.
std::uint64_t file_identity(const files::Handed& handed) {
    SipHasher h = zero_keyed();
    put_path(h, handed.name());
    if (const auto* path = handed.get<files::Handed::Path>()) {
        struct stat st {};
        // If the file cannot be looked up, the name alone makes the identity, and no error is
        // reported.
        if (::stat(path->path.c_str(), &st) == 0) {
            h.write_u64_le(static_cast<std::uint64_t>(st.st_size));
            h.write_u64_le(static_cast<std::uint64_t>(static_cast<std::int64_t>(st.st_mtim.tv_sec)));
            h.write_u32_le(static_cast<std::uint32_t>(st.st_mtim.tv_nsec));
        }
    } else if (const auto* bytes = handed.get<files::Handed::Bytes>()) {
        h.write_u64_le(identity::of(bytes->bytes));
        h.write_u64_le(bytes->bytes ? bytes->bytes->size() : 0);
    }
    return h.finish();
}

// Changes when something that shapes the current plate's stack changes: its printable models,
// their order, meshes and placement. Found pockets are not hashed, so a scan for trapped resin
// does not make the stack look out of date.
std::uint64_t plate_fingerprint(const scene::Scene& scene) {
    SipHasher h = zero_keyed();
    h.write_u32_le(scene.current);
    for (const auto& o : scene.objects) {
        // Models on other plates and those not printable are skipped, so editing them leaves the
        // fingerprint alone.
        if (!scene.on_plate(o) || !scene::Scene::printable(o)) continue;
        h.write_u64_le(o.id);
        put_serial(h, o.mesh);
        // The 1 or 0 says whether a mesh follows. A shell with serial 7 and no bodies writes 1, 7,
        // 0, while bodies with serial 7 and no shell write 0, 1, 7, so the two cannot be mixed up.
        if (o.hollow.built) {
            h.write_u64_le(1);
            put_serial(h, o.hollow.built->mesh);
        } else {
            h.write_u64_le(0);
        }
        if (o.hollow.bodies) {
            h.write_u64_le(1);
            put_serial(h, o.hollow.bodies);
        } else {
            h.write_u64_le(0);
        }
        // Supports count through their grown meshes, so growing them again as new objects changes
        // the fingerprint.
        if (o.supports.built) {
            for (const auto& mesh : o.supports.built->meshes) put_serial(h, mesh);
        }
        const auto& t = o.transform;
        for (const float v : {t.translation.x, t.translation.y, t.translation.z, t.rotation.x, t.rotation.y,
                              t.rotation.z, t.rotation.w, t.scale.x, t.scale.y, t.scale.z}) {
            h.write_f32_le(v);
        }
        for (const auto& column : t.stretch.cols) {
            h.write_f32_le(column.x);
            h.write_f32_le(column.y);
            h.write_f32_le(column.z);
        }
    }
    return h.finish();
}

// Adds to the plate's fingerprint the settings that move the cuts. Of the compensation only the
// shrinkage goes in; the tolerance offsets are compared as part of MeasureKey instead.
std::uint64_t stack_fingerprint(const scene::Scene& scene, const core_engine::plate::SliceSettings& request) {
    SipHasher h = zero_keyed();
    h.write_f32_le(request.layer_height_mm);
    const auto& c = request.compensation;
    // The factor is hashed, not the switch and the percentage. 99.5 gives 0.995 when on, while off
    // and 100 percent both give 1.0, so switching between those two does not call for a new cut.
    h.write_f32_le(factor(c.shrinkage_on, c.shrink_x_pct));
    h.write_f32_le(factor(c.shrinkage_on, c.shrink_y_pct));
    h.write_f32_le(factor(c.shrinkage_on, c.shrink_z_pct));
    if (request.adaptive) {
        h.write_f32_le(request.adaptive->cusp_mm);
        h.write_f32_le(request.adaptive->min_height_mm);
        h.write_f32_le(request.adaptive->max_height_mm);
    }
    h.write_u64_le(plate_fingerprint(scene));
    return h.finish();
}

core_engine::plate::SliceSettings stack_request(const slicing::Slicing& slicing) {
    return {.adaptive = slicing.adaptive,
            .compensation = slicing.resin.compensation,
            .slice_window = 64,
            .layer_height_mm = slicing.resin.layer_height_mm,
            .samples = slicing.samples};
}

// Both layer fields come from the resin's bottom layer count, so a resin with 5 bottom layers
// gives 5 for each.
MeasureSettings measure_settings(const slicing::Slicing& slicing) {
    return {.from_layer = slicing.resin.bottom_layers,
            .bottom_layers = slicing.resin.bottom_layers,
            .hanging_passes = slicing.hanging_passes,
            .compensation = slicing.resin.compensation,
            .remove_islands = slicing.remove_islands};
}

// The raster that measurements are keyed on, or nothing without a printer. Both mirrors are off,
// so row 0 is at the plate's y = 0; Preview::full sets its own mirroring and turns the measured
// stretches to suit.
std::optional<core_raster::rasterizer::RasterSettings> panel_of(const slicing::Slicing& slicing) {
    if (!slicing.printer) return std::nullopt;
    const auto& display = slicing.printer->display;
    return core_raster::rasterizer::RasterSettings{
        .pitch_x_mm = display.width_mm / static_cast<float>(display.width_px),
        .pitch_y_mm = display.height_mm / static_cast<float>(display.height_px),
        .width_px = display.width_px,
        .height_px = display.height_px,
        .grey_floor = display.grey_floor,
        .grey_levels = slicing.grey_levels,
        .blur_px = slicing.blur_px,
        .mirror_x = false,
        .mirror_y = false,
        .hard_edges = !slicing.anti_alias,
    };
}

// The stack argument has to be the number Source::key() returns for the same content, because
// Preview::measured compares the two. Without a printer there is no raster and so no key.
std::optional<MeasureKey> measure_key(const slicing::Slicing& slicing, std::uint64_t stack) {
    auto raster = panel_of(slicing);
    if (!raster) return std::nullopt;
    return MeasureKey{.source = stack, .settings = measure_settings(slicing), .raster = *raster};
}

}  // namespace quorvel_app::preview
