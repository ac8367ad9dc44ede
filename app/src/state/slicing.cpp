// The slicing state: profile choice, layer height, and the queue of plates handed to
// slicing jobs one after another.

#include "quorvel_app/slicing.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <utility>

#include "core_base/log.hpp"
#include "core_base/text.hpp"
#include "core_volume/drain.hpp"
#include "format_creality/family.hpp"
#include "quorvel_app/job/pipeline.hpp"
#include "quorvel_app/job/plate.hpp"

namespace quorvel_app::slicing {

namespace {

using core_pipeline::format::Kind;
using core_pipeline::format::SlicedFormat;
using printer_profiles::material::MaterialProfile;

// Height changes closer than this are no change at all.
constexpr float SAME_HEIGHT = 1.1920929e-7F;
// Height changes closer than this leave exposures as they are (as `rescaled_to` does).
constexpr float UNSCALED_STEP = 0.0001F;

// The resin's penetration depth when set and above 0, else 0.1 mm.
float depth_of(const MaterialProfile& resin) {
    // The result is above 0 in both cases, which `scaled` relies on when it divides by it. A NaN
    // depth fails the comparison and gives 0.1 as well.
    return resin.penetration_depth_mm && *resin.penetration_depth_mm > 0.0F ? *resin.penetration_depth_mm : 0.1F;
}

// Every band's exposure times e^((to − from) / D), or the bands unchanged when `from`
// is not above 0 or the step is under 0.0001 mm.
std::vector<ExposureRange> scaled(std::vector<ExposureRange> bands, float from, float to, float depth) {
    const float delta = to - from;
    if (from <= 0.0F || std::fabs(delta) < UNSCALED_STEP) return bands;
    // Thicker layers raise the exposure and thinner ones lower it. With a depth of 0.1, going from
    // 0.05 to 0.10 gives e^0.5, about 1.65, so a 2 s band becomes about 3.3 s; going back
    // multiplies by e^-0.5.
    const float factor = std::exp(delta / depth);
    for (auto& band : bands) band.exposure_s = band.exposure_s * factor;
    return bands;
}

std::uint64_t now_s() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A clock set before the epoch gives 0; casting the negative count would wrap to a huge time.
    return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

// The first model of the plate that has drain holes or channels but no drilled
// bodies, with what drilling them gives.
std::optional<StartError::Drilling> undrilled(const scene::Scene& scene, std::uint32_t plate) {
    for (const auto& object : scene.objects) {
        if (object.plate != plate || !scene::Scene::printable(object) || !object.mesh) continue;
        const auto& hollow = object.hollow;
        if ((hollow.drains.empty() && hollow.channels.empty()) || hollow.bodies) continue;
        // The drill is run only to learn why it might fail; on success its bodies are dropped and
        // the scene stays as it was.
        auto drilled = core_volume::drain::drill(hollow.pierced, hollow.channels);
        if (!drilled) return StartError::Drilling{std::move(drilled.error())};
        // The object still has no drilled bodies, so `start` refuses the plate even though the
        // drill worked, this time with no cause attached.
        return StartError::Drilling{};
    }
    return std::nullopt;
}

}  // namespace

// ---- The refusals.

std::string StartError::message() const {
    if (std::holds_alternative<NoPrinter>(variant_)) return "no printer profile is loaded";
    if (std::holds_alternative<NoResin>(variant_)) {
        return "no resin is chosen, and an exposure is measured rather than shipped";
    }
    if (std::holds_alternative<NothingVisible>(variant_)) return "nothing visible on the plate to slice";
    if (const auto* none = std::get_if<NoFormat>(&variant_)) {
        return core_base::text::path_text(none->path) + " names no sliced-file format";
    }
    // Only `Drilling` is left here. Its cause is not part of this text; `source` hands it out
    // separately.
    return "drilling the drains";
}

std::string StartError::debug() const {
    using core_base::error::DebugStruct;
    if (std::holds_alternative<NoPrinter>(variant_)) return "NoPrinter";
    if (std::holds_alternative<NoResin>(variant_)) return "NoResin";
    if (std::holds_alternative<NothingVisible>(variant_)) return "NothingVisible";
    if (const auto* none = std::get_if<NoFormat>(&variant_)) {
        return DebugStruct("NoFormat")
            .field("path", core_base::text::debug_quoted(core_base::text::path_text(none->path)))
            .finish();
    }
    const auto& drilling = std::get<Drilling>(variant_);
    if (!drilling.cause) return "Drilling { cause: None }";
    return DebugStruct("Drilling").field("cause", *drilling.cause).finish();
}

// The pointer leads into this error's own variant, so it must not outlive the `StartError` or be
// used after another value is assigned to it.
const core_base::error::Error* StartError::source() const {
    if (const auto* drilling = std::get_if<Drilling>(&variant_); drilling && drilling->cause) {
        return &*drilling->cause;
    }
    return nullptr;
}

// ---- Profiles.

Slicing Slicing::empty() {
    Slicing s;
    // A catalogue that cannot be read is only logged; the state is then returned with its default
    // catalogue.
    if (auto bundled = printer_profiles::catalogue::Catalogue::bundled()) {
        s.catalogue = std::move(*bundled);
    } else {
        core_base::log::logger("quorvel_app::slicing")
            ->error("cannot read the compiled-in profiles: {}", bundled.error().message());
    }
    return s;
}

namespace {

// `resin` from `chosen_resin` and the printer id; the mirrored height with it.
void recompute(Slicing& s) {
    // `chosen_resin` is left untouched and `resin` is derived from it anew each time, so height
    // changes made to `resin` are lost here and a change of printer starts from the resin as
    // chosen.
    s.resin = s.printer_id ? s.chosen_resin.starting_point(*s.printer_id) : s.chosen_resin;
    s.layer_height_mm = s.resin.layer_height_mm;
}

// What every change of printer or resin ends with.
void profiles_changed(Slicing& s) {
    ++s.revision;
    recompute(s);
    // The baseline holds the height and exposures of the previous `resin`. Kept, it would let
    // `set_layer_height` restore the old resin's exposure into the new one.
    s.baseline.reset();
}

}  // namespace

SlicedFormat readable_by(SlicedFormat kind, const printer_profiles::printer::PrinterProfile& printer) {
    // A Cxdlp file needs a model code for the printer; a printer that yields none gets goo
    // instead. Other formats pass through unchanged.
    if (kind.kind() == Kind::Cxdlp && !format_creality::family::model_code_of(printer)) return SlicedFormat::goo();
    return kind;
}

void Slicing::set_printer(printer_profiles::printer::PrinterProfile chosen, std::optional<std::string> id) {
    // `chosen` must be read before the next line moves it away. The id has to be set before
    // `adopt_default_resin`, which looks for resins tuned for it, and `profiles_changed` comes
    // last so that it derives `resin` from the final choice.
    format = readable_by(SlicedFormat::of_output(chosen.output), chosen);
    printer = std::move(chosen);
    printer_id = std::move(id);
    adopt_default_resin();
    profiles_changed(*this);
}

void Slicing::clear_printer() {
    printer.reset();
    printer_id.reset();
    format = SlicedFormat::goo();
    // The chosen resin survives; without a printer id `resin` becomes `chosen_resin` as it stands.
    profiles_changed(*this);
}

// `resin_id` is not touched here, and `reload_resin` looks the resin up again under that id.
void Slicing::set_material(MaterialProfile chosen) {
    chosen_resin = std::move(chosen);
    resin_chosen = true;
    profiles_changed(*this);
}

void Slicing::reload_resin() {
    // With an empty id there is nothing to look up, and the chosen resin stays as it is.
    if (!resin_id.empty()) {
        if (auto it = catalogue.resins.find(resin_id); it != catalogue.resins.end()) {
            chosen_resin = it->second.value;
        } else {
            // The resin is gone from the catalogue, so the choice is undone. `adopt_default_resin`
            // below may pick another; if it finds none, `start` refuses with `NoResin`.
            resin_id.clear();
            resin_chosen = false;
            chosen_resin = MaterialProfile{};
        }
    }
    adopt_default_resin();
    profiles_changed(*this);
}

// Keeps a resin with an id that is already tuned for the printer; otherwise takes the first user
// entry tuned for it, in the catalogue's iteration order. When none fits, the previous choice
// stays. `resin` is not derived here, so callers must run `profiles_changed` afterwards.
void Slicing::adopt_default_resin() {
    if (!printer_id) return;
    if (!resin_id.empty() && chosen_resin.is_tuned_for(*printer_id)) return;
    for (const auto& [id, entry] : catalogue.resins) {
        if (!entry.is_user() || !entry.value.is_tuned_for(*printer_id)) continue;
        resin_id = id;
        chosen_resin = entry.value;
        resin_chosen = true;
        return;
    }
}

// ---- Layer height and bands.

void Slicing::set_layer_height(float h) {
    const float c = resin.layer_height_mm;
    if (std::fabs(h - c) < SAME_HEIGHT) return;
    // The baseline is the state before the first height change. It is taken out here and put back
    // at the end, unless the height returns to it.
    std::optional<Baseline> kept = std::exchange(baseline, std::nullopt);
    // Returning to the baseline height restores the stored numbers instead of scaling back, so
    // rounding does not pile up. Going 0.05, 0.10, 0.05 ends with exactly the first exposures and
    // no baseline.
    if (kept && std::fabs(h - kept->layer_height_mm) < SAME_HEIGHT) {
        resin.layer_height_mm = h;
        resin.exposure_s = kept->exposure_s;
        exposure = std::move(kept->bands);
        layer_height_mm = h;
        return;
    }
    // Only the first change records a baseline; later ones keep it, so 0.05, 0.10, 0.08 still has
    // 0.05 to return to.
    if (!kept) kept = Baseline{.bands = exposure, .layer_height_mm = c, .exposure_s = resin.exposure_s};
    // Bands are scaled from the current height `c`, not from the baseline, since they already
    // stand at `c`. This runs before `resin` is replaced, so the depth is that of the resin the
    // bands belong to.
    if (!exposure.empty()) exposure = scaled(std::move(exposure), c, h, depth_of(resin));
    resin = resin.rescaled_to(h);
    layer_height_mm = h;
    baseline = std::move(kept);
}

float Slicing::measured_height() const {
    // Read from `chosen_resin`, because the height in `resin` moves with `set_layer_height`.
    return printer_id ? chosen_resin.starting_point(*printer_id).layer_height_mm : chosen_resin.layer_height_mm;
}

std::vector<ExposureRange> Slicing::bands_as_measured() const {
    // With a depth of 0.1, a band of about 3.3 s at a current height of 0.10 reads as 2 s at a
    // measured height of 0.05.
    return scaled(exposure, resin.layer_height_mm, measured_height(), depth_of(resin));
}

void Slicing::set_bands_as_measured(std::vector<ExposureRange> bands) {
    const float m = measured_height();
    const float depth = depth_of(resin);
    // The inverse of `bands_as_measured`, under the same guard (a current height of 0
    // or below leaves the bands as given).
    const auto at = [&](float c) {
        return c <= 0.0F || std::fabs(c - m) < UNSCALED_STEP ? bands : scaled(bands, m, c, depth);
    };
    // The baseline's bands are replaced too, each set scaled to its own height. Otherwise
    // returning to the baseline height would bring back the bands from before this edit.
    if (baseline) baseline->bands = at(baseline->layer_height_mm);
    exposure = at(resin.layer_height_mm);
}

std::vector<printer_profiles::own_ids::Renamed> Slicing::load_user_profiles(
    status::Status& status, const std::optional<std::filesystem::path>& dir) {
    if (!dir) return {};
    auto renamed = [&]() -> std::expected<std::vector<printer_profiles::own_ids::Renamed>,
                                          printer_profiles::error::ProfileError> {
        // The user's profiles must be laid over the catalogue before ids are given out; if that
        // fails, no ids are given.
        if (auto laid = catalogue.overlay(*dir); !laid) return std::unexpected(std::move(laid.error()));
        return printer_profiles::own_ids::give_own_ids(catalogue);
    }();
    if (renamed) return std::move(*renamed);
    status = status::Status::failed(core_base::error::Context(
        "cannot read your profiles in " + core_base::text::path_text(*dir), std::move(renamed.error())));
    // An empty list also means that nothing was renamed; the failure shows only in `status`.
    return {};
}

// ---- Slicing.

std::expected<void, StartError> Slicing::start(const scene::Scene& scene, std::uint32_t plate,
                                               const std::filesystem::path& output,
                                               std::optional<unsigned> parallelism) {
    if (!printer) return std::unexpected(StartError::NoPrinter{});
    if (!resin_chosen) return std::unexpected(StartError::NoResin{});
    auto models = job::plate::models_of(scene.objects, plate);
    if (models.empty()) return std::unexpected(StartError::NothingVisible{});
    const std::uint8_t ctb_revision = format.kind() == Kind::Ctb ? format.variant() : std::uint8_t{4};
    // The output name decides the format that is written; the `format` field only supplies the
    // revision for Ctb, with 4 used when another format is selected.
    const auto named = SlicedFormat::of(output, ctb_revision);
    if (!named) return std::unexpected(StartError::NoFormat{output});
    // Checked last, since it may run the drill on a model.
    if (auto drilling = undrilled(scene, plate)) return std::unexpected(std::move(*drilling));

    const unsigned workers = job::pipeline::worker_count(parallelism);
    // `resin` and `exposure` go in as rescaled to the current height, not as measured. A
    // `grey_levels` of 0 is passed on as no value.
    core_engine::plate::Plate engine_plate{
        .models = std::move(models),
        .printer = *printer,
        .material = resin,
        .exposure = exposure,
        .slicing = {.adaptive = adaptive,
                    .compensation = resin.compensation,
                    .slice_window = 64,
                    .layer_height_mm = resin.layer_height_mm,
                    .samples = samples},
        .raster_window = workers,
        .created_s = now_s(),
        .remove_islands = remove_islands,
        .hanging_passes = hanging_passes,
        .format = named->refined_by(printer->output),
        .no_anti_alias = !anti_alias,
        .grey_floor = std::nullopt,
        .grey_levels = grey_levels == 0 ? std::nullopt : std::optional<std::uint8_t>(grey_levels),
        .blur_px = blur_px,
    };
    job = job::SliceJob::spawn(
        job::SliceRequest{.plate = std::move(engine_plate), .output = output, .workers = workers}, reached);
    // Success only means that the job was spawned; how it ended is learned through `poll`.
    return {};
}

std::size_t Slicing::start_all(const scene::Scene& scene, const std::filesystem::path& chosen,
                               status::Status& status, std::optional<unsigned> parallelism) {
    std::vector<Queued> batch;
    // Compares with the outputs of this batch only, not with files already on disk.
    const auto taken = [&batch](const std::filesystem::path& path) {
        for (const auto& queued : batch) {
            if (queued.output == path) return true;
        }
        return false;
    };
    const auto count = static_cast<std::uint32_t>(scene.plates.size());
    for (std::uint32_t i = 0; i < count; ++i) {
        // An empty plate must be left out: `start` would refuse it, and `start_queued` drops the
        // whole queue on a refusal.
        if (job::plate::models_of(scene.objects, i).empty()) continue;
        std::filesystem::path output = beside(chosen, plate_suffix(scene.plates[i]));
        // Different plate names can give one suffix. With "out.ctb" chosen, plates "A b" and "a-b"
        // both give "out-a-b.ctb", so the second becomes "out-plate-2.ctb", then
        // "out-plate-2-2.ctb" if that is taken as well.
        if (taken(output)) {
            const std::string fallback = fmt::format("plate-{}", std::uint64_t{i} + 1);
            output = beside(chosen, fallback);
            for (std::uint64_t n = 2; taken(output); ++n) output = beside(chosen, fmt::format("{}-{}", fallback, n));
        }
        batch.push_back(Queued{.plate = i, .output = std::move(output)});
    }
    const std::size_t queued = batch.size();
    // Stored in reverse because `start_queued` takes from the back, so the first plate is sliced
    // first. Anything still queued from before is replaced.
    queue.assign(std::make_move_iterator(batch.rbegin()), std::make_move_iterator(batch.rend()));
    start_queued(scene, status, parallelism);
    // Counts the plates put in the queue, even when the first could not start; that failure is in
    // `status`.
    return queued;
}

bool Slicing::start_queued(const scene::Scene& scene, status::Status& status, std::optional<unsigned> parallelism) {
    if (queue.empty()) return false;
    Queued next = std::move(queue.back());
    queue.pop_back();
    auto started = start(scene, next.plate, next.output, parallelism);
    if (started) return true;
    status = status::Status::failed(core_base::error::Context(
        "cannot slice into " + core_base::text::path_text(next.output), std::move(started.error())));
    // One refused plate ends the batch; the plates behind it are not tried.
    queue.clear();
    return false;
}

// Returns true while a job is running or when the next queued plate has just been started, and
// false once nothing is left to wait for.
bool Slicing::poll(const scene::Scene& scene, status::Status& status, std::optional<unsigned> parallelism) {
    if (!job) return false;
    auto outcome = job->poll();
    if (!outcome) return true;
    // Cleared before `start_queued`, which puts the next job into the same field.
    job.reset();
    // Taken whatever the outcome, so a failed or cancelled job does not leave the flag set for a
    // later one.
    const bool send = std::exchange(send_after, false);
    if (auto* written = std::get_if<job::Written>(&*outcome)) {
        this->written = Finished{.path = written->path, .send = send};
        status = status::Status::Message{written_text(*written, resin)};
        // Runs after the status is set, so that a failure to start the next plate replaces the
        // message about the finished one.
        return start_queued(scene, status, parallelism);
    }
    if (auto* failed = std::get_if<job::Failed>(&*outcome)) {
        status = status::Status::Failed{std::move(failed->message)};
    } else {
        status = status::Status::Message{"Slicing cancelled"};
    }
    // A failure or a cancellation drops the remaining plates too.
    queue.clear();
    return false;
}

// ---- Free functions.

std::string written_text(const job::Written& written, const MaterialProfile& resin) {
    const double volume = written.volume_mm3;
    // 1000 mm³ are 1 ml, and 1 ml is 1 cm³, so the density applies directly: 50,000 mm³ at 1.1
    // g/cm³ are 50 ml and 55 g.
    const double ml = volume / 1000.0;
    const double g = ml * static_cast<double>(resin.density_g_cm3);
    std::string cost;
    if (resin.details.price > 0.0F) {
        // The share of a litre (mm³ over a million) or of a kilogram. For those 50 ml and 55 g, a
        // price of 30 gives 1.50 per litre or 1.65 per kilogram. A price of 0 leaves the cost out.
        const double per = resin.details.price_per == printer_profiles::material::PriceUnit::Litre
                               ? volume / 1'000'000.0
                               : g / 1000.0;
        cost = fmt::format(", {:.2f} {}", static_cast<double>(resin.details.price) * per, resin.details.currency);
    }
    std::string cut;
    if (written.clipped > 0) cut = fmt::format(", {} layers cut off at the edge of the panel", written.clipped);
    return fmt::format("Wrote {}: {} layers, {:.1f} ml, {:.1f} g{}{}", core_base::text::path_text(written.path),
                       written.layers, ml, g, cost, cut);
}

std::filesystem::path beside(const std::filesystem::path& path, std::string_view suffix) {
    // "dir/model.goo" with the suffix "plate-2" becomes "dir/model-plate-2.goo"; only the last
    // extension is split off, and the directory stays.
    std::string name = fmt::format("{}-{}", core_base::text::lossy_utf8(path.stem().native()), suffix);
    // "model." has an empty extension: the result gets none either.
    if (const std::string extension = path.extension().native(); extension.size() > 1) name += extension;
    std::filesystem::path out = path;
    out.replace_filename(name);
    return out;
}

std::string plate_suffix(std::string_view name) {
    std::string lowered;
    lowered.reserve(name.size());
    for (const char c : name) lowered += c == ' ' ? '-' : c;
    // "Left/Right A" becomes "left-right-a". The slash has to go, since `beside` puts the suffix
    // into a file name and a slash would turn it into a subdirectory.
    return dashed(core_base::text::ascii_lower(lowered));
}

std::string dashed(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        // C1 controls are U+0080..U+009F: 0xC2 followed by 0x80..0x9F in UTF-8.
        const bool c1 = byte == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(name[i + 1]) <= 0x9F;
        if (c1) {
            out += '-';
            // Skips the second byte, so that the two-byte control gives one dash and no stray half
            // is left behind.
            ++i;
        } else if (byte < 0x20 || byte == 0x7F || byte == '/' || byte == '\\') {
            out += '-';
        } else {
            // Other bytes pass unchanged, so the remaining multi-byte UTF-8 characters stay whole;
            // U+00A0 (0xC2 0xA0) lies just outside the C1 range and is kept.
            out += static_cast<char>(byte);
        }
    }
    return out;
}

std::vector<SlicedFormat> choices_for(const std::optional<printer_profiles::printer::PrinterProfile>& printer) {
    return printer ? core_pipeline::format::choices_for(*printer) : core_pipeline::format::all_choices();
}

}  // namespace quorvel_app::slicing
