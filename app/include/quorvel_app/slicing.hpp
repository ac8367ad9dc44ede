#pragma once
// The desktop's printer side of slicing: the profile catalogue, the chosen printer
// and resin, the slicing settings the layers panel and the tool settings edit, the one
// running slicing job and the queue of plates still to slice.
//
// Owned by the application state and changed only on the UI thread. Panels choose a
// printer or a resin, set the layer height and start one plate (`start`) or every
// plate (`start_all`); the frame loop calls `poll` once per frame, which posts the
// finished job's result on the status line and starts the next queued plate in the
// same frame. A failure or a cancellation ends the whole queue.
//
// Two resins are kept: `chosen_resin`, as the user chose it, and `resin`, the one a
// slicing request carries: the chosen resin's starting point for the chosen printer
// (`MaterialProfile::starting_point`), rescaled to the current layer height. Every
// change of printer or resin recomputes `resin` from `chosen_resin`, grows `revision`
// and forgets `baseline`.
//
// Layer-height changes never drift: the first change after a profile change records
// the bands, the height and the resin's exposure (`baseline`), and returning to that
// height restores them exactly instead of scaling back.
//
// A slicing request is a self-contained copy (profiles, settings, the plate's models
// with their meshes shared, never copied), so changing anything here while a job runs
// does not touch that job. Output names made from plate names are one safe path
// component each and never repeat within one `start_all`.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core_base/error.hpp"
#include "core_format/exposure.hpp"
#include "core_pipeline/format.hpp"
#include "core_slicer/adaptive.hpp"
#include "core_volume/error.hpp"
#include "printer_profiles/catalogue.hpp"
#include "printer_profiles/material.hpp"
#include "printer_profiles/own_ids.hpp"
#include "printer_profiles/printer.hpp"
#include "quorvel_app/job/progress.hpp"
#include "quorvel_app/job/slice.hpp"
#include "quorvel_app/scene.hpp"
#include "quorvel_app/status.hpp"

namespace quorvel_app::slicing {

using core_format::exposure::ExposureRange;

// The file a finished slicing job wrote, and whether it is to be sent to the chosen
// printer. The frame loop takes it.
struct Finished {
    std::filesystem::path path;
    bool send = false;

    friend bool operator==(const Finished&, const Finished&) = default;
};

// One plate still to slice and the file it goes to.
struct Queued {
    std::uint32_t plate = 0;
    std::filesystem::path output;

    friend bool operator==(const Queued&, const Queued&) = default;
};

// The values before the first layer-height change since the last profile change.
struct Baseline {
    std::vector<ExposureRange> bands;
    float layer_height_mm = 0.0F;
    float exposure_s = 0.0F;

    friend bool operator==(const Baseline&, const Baseline&) = default;
};

// Why `start` refuses a plate. Checked in this order:
//
//   NoPrinter       {}      "no printer profile is loaded"
//   NoResin         {}      "no resin is chosen, and an exposure is measured rather than shipped"
//   NothingVisible  {}      "nothing visible on the plate to slice"
//   NoFormat        {path}  "/tmp/part.xyz names no sliced-file format"
//   Drilling        {cause} "drilling the drains" over the drilling error: a model
//                           has drain holes or channels but no drilled bodies, and
//                           would otherwise print without its drains
class StartError final : public core_base::error::Error {
public:
    struct NoPrinter {
        friend bool operator==(const NoPrinter&, const NoPrinter&) = default;
    };
    struct NoResin {
        friend bool operator==(const NoResin&, const NoResin&) = default;
    };
    struct NothingVisible {
        friend bool operator==(const NothingVisible&, const NothingVisible&) = default;
    };
    struct NoFormat {
        std::filesystem::path path;
        friend bool operator==(const NoFormat&, const NoFormat&) = default;
    };
    struct Drilling {
        // What drilling the model's holes and channels gives; none in the odd case
        // where drilling would succeed although the bodies were never made.
        std::optional<core_volume::error::VolumeError> cause;
    };

    using Variant = std::variant<NoPrinter, NoResin, NothingVisible, NoFormat, Drilling>;

    // Implicit, so that any variant converts where an error is expected.
    StartError(NoPrinter v) : variant_(v) {}             // NOLINT
    StartError(NoResin v) : variant_(v) {}               // NOLINT
    StartError(NothingVisible v) : variant_(v) {}        // NOLINT
    StartError(NoFormat v) : variant_(std::move(v)) {}   // NOLINT
    StartError(Drilling v) : variant_(std::move(v)) {}   // NOLINT

    [[nodiscard]] const Variant& variant() const { return variant_; }
    template <class V>
    [[nodiscard]] const V* get() const {
        return std::get_if<V>(&variant_);
    }

    [[nodiscard]] std::string message() const override;
    // `NoPrinter`, `NoFormat { path: "/tmp/part.xyz" }`, `Drilling { cause: BadDrain { index: 0 } }`.
    [[nodiscard]] std::string debug() const override;
    // The drilling error of `Drilling`; nothing otherwise.
    [[nodiscard]] const core_base::error::Error* source() const override;

private:
    Variant variant_;
};

// The kind a printer can read: `kind`, except that a CXDLP kind becomes GOO when the
// printer's machine name (its name when it has none) holds no Creality model code.
[[nodiscard]] core_pipeline::format::SlicedFormat readable_by(core_pipeline::format::SlicedFormat kind,
                                                              const printer_profiles::printer::PrinterProfile& printer);

struct Slicing {
    // The running slicing job; replacing it cancels the old one.
    std::optional<job::SliceJob> job;
    // Called by every job this state starts after each of its messages. Empty in the
    // program; a test holds a job at a layer with it.
    job::SliceReached reached;
    // The effective resin a request carries: `chosen_resin`'s starting point for
    // `printer_id` (a plain copy without a printer id), at the current layer height.
    printer_profiles::material::MaterialProfile resin;
    // The resin as chosen, before printer tuning; the stock resin at first.
    printer_profiles::material::MaterialProfile chosen_resin;
    // Every printer, resin, support and preset profile by id: the compiled-in
    // catalogue (empty in a default-built value; `empty` fills it).
    printer_profiles::catalogue::Catalogue catalogue;
    // Exposure bands by print height, kept at the current layer height.
    std::vector<ExposureRange> exposure;
    // Plates still to slice; taken from the end.
    std::vector<Queued> queue;
    // The chosen printer and its catalogue id.
    std::optional<printer_profiles::printer::PrinterProfile> printer;
    std::optional<std::string> printer_id;
    // The catalogue id of the chosen resin when it came from the catalogue; empty
    // otherwise.
    std::string resin_id;
    // The file name typed in the Export tool, as typed; empty at first. It names the
    // sliced file when not blank. Neither saved nor part of undo.
    std::string file_name;
    // See `set_layer_height`.
    std::optional<Baseline> baseline;
    // The last file a slicing job wrote; taken by the frame loop.
    std::optional<Finished> written;
    // Adaptive layer heights when present.
    std::optional<core_slicer::adaptive::AdaptiveSettings> adaptive;
    // Grows by one on every change of printer or resin.
    std::uint64_t revision = 0;
    // Passed to the plate; takes effect with `remove_islands`.
    std::uint32_t hanging_passes = 0;
    // The sliced-file format of the chosen printer (GOO without one).
    core_pipeline::format::SlicedFormat format;
    // Slicing is refused until a resin is chosen.
    bool resin_chosen = false;
    bool anti_alias = true;
    bool remove_islands = false;
    // Set before `start` to have the written file sent to the chosen printer; taken
    // (and cleared) by the poll that receives the job's outcome.
    bool send_after = false;
    // Sample planes per layer, grey levels of the masks (0: the writer's own), edge
    // blur in pixels.
    std::uint8_t samples = 1;
    std::uint8_t grey_levels = 0;
    std::uint8_t blur_px = 0;
    // The current layer height (mm): always `resin.layer_height_mm`, mirrored for the
    // readers that only need the height. Every operation here keeps it in step; set
    // the height with `set_layer_height`.
    float layer_height_mm = 0.05F;

    // The empty form: the compiled-in catalogue (an empty one, with the reason logged,
    // when it cannot be built), no printer, the stock resin, nothing chosen.
    [[nodiscard]] static Slicing empty();

    // ---- Profiles.

    // Makes `printer` (with its catalogue id, if any) the chosen printer. `format`
    // becomes the printer's output format, except that a CXDLP format becomes GOO
    // when the printer has no Creality model code. Then `adopt_default_resin`,
    // `revision` + 1, `resin` recomputed, `baseline` forgotten.
    void set_printer(printer_profiles::printer::PrinterProfile printer, std::optional<std::string> id);
    // No printer, no printer id, `format` GOO, `revision` + 1, `resin` a plain copy of
    // `chosen_resin`, `baseline` forgotten.
    void clear_printer();
    // Makes `chosen` the chosen resin (`resin_chosen` true; `resin_id` unchanged),
    // `revision` + 1, `resin` recomputed, `baseline` forgotten.
    void set_material(printer_profiles::material::MaterialProfile chosen);
    // Reads the chosen resin again after the catalogue changed: the catalogue's resin
    // of `resin_id` when there is one; when the catalogue lost it, no id, nothing
    // chosen and the stock resin. Then in every case `adopt_default_resin`, `revision`
    // + 1, `resin` recomputed, `baseline` forgotten.
    void reload_resin();
    // With a printer id only, and unless `chosen_resin` is a catalogue resin tuned
    // for it already: the first of the user's resins in id order (compiled-in ones
    // skipped) that holds a tuning for the printer becomes the chosen resin (its id,
    // a copy, `resin_chosen` true). Nothing changes when none does. `resin` is not
    // recomputed here (its callers do that).
    void adopt_default_resin();

    // ---- Layer height and bands.

    // Sets the layer height to `h` (mm). Nothing when h is within 1.1920929e-7 of the
    // current height c. Else, with no baseline yet, the baseline is recorded first
    // (bands, c, the resin's exposure); a return to the baseline's height restores its
    // bands and exposure exactly and forgets it. Otherwise the bands are scaled by
    // e^((h − c) / D), D the resin's penetration depth when above 0 (else 0.1), unless
    // c ≤ 0 or |h − c| < 0.0001, and the resin is `rescaled_to(h)`. f32 throughout.
    void set_layer_height(float h);
    // The bands expressed at the resin's own measured height m (the layer height of
    // `chosen_resin`'s starting point for `printer_id`): each exposure multiplied by
    // e^((m − c) / D), c and D as in `set_layer_height`; an unchanged copy when c ≤ 0
    // or |m − c| < 0.0001.
    [[nodiscard]] std::vector<ExposureRange> bands_as_measured() const;
    // Replaces the bands with `bands` given at the measured height m: the inverse of
    // `bands_as_measured` (each exposure multiplied by e^((c − m) / D)). A recorded
    // baseline takes the same bands at its own height, so a later return to it gives
    // these bands back, not the ones they replaced.
    void set_bands_as_measured(std::vector<ExposureRange> bands);
    // The measured height m above.
    [[nodiscard]] float measured_height() const;

    // Lays the user's profile folder `dir` over the catalogue and gives the user's
    // copies ids of their own (`give_own_ids`); the renames made. No folder: nothing
    // to do. On failure the status line shows "cannot read your profiles in {dir}"
    // over the profile error, and no renames are returned.
    std::vector<printer_profiles::own_ids::Renamed> load_user_profiles(
        status::Status& status, const std::optional<std::filesystem::path>& dir);

    // ---- Slicing.

    // Slices plate `plate` of `scene` into `output` on a new job, replacing (and so
    // cancelling) a running one. Refuses, changing nothing, with the first failing
    // check of `StartError` in its order. The format is the output's extension (CTB
    // at `format`'s revision when `format` is CTB, else 4), refined by the printer's
    // own format (`SlicedFormat::refined_by`). The job's pool has
    // `worker_count(parallelism)` threads, `parallelism` being the machine's
    // available parallelism (nothing when it cannot be read).
    std::expected<void, StartError> start(const scene::Scene& scene, std::uint32_t plate,
                                          const std::filesystem::path& output,
                                          std::optional<unsigned> parallelism);
    // Queues every plate with a visible model, in index order, each into `beside`
    // the chosen path with the plate's suffix (`plate_suffix`); a path already taken
    // in this batch becomes "plate-{index + 1}" instead, and one still taken gets
    // "-2", "-3", ... until it is free. The old queue is dropped, then the first plate
    // starts (`start_queued`). Returns how many plates were queued.
    std::size_t start_all(const scene::Scene& scene, const std::filesystem::path& chosen, status::Status& status,
                          std::optional<unsigned> parallelism);
    // Starts the last entry of the queue. False when the queue is empty, or when
    // `start` refuses: the status line then shows "cannot slice into {output}" over
    // the refusal and the whole queue is dropped.
    bool start_queued(const scene::Scene& scene, status::Status& status, std::optional<unsigned> parallelism);
    // Once per frame; whether slicing is still busy. Without a job, false. While the
    // job runs, true. When its outcome arrives the job is dropped and `send_after`
    // taken; a written file becomes `written`, shows `written_text` and starts the
    // next queued plate (the result of `start_queued`); a failure shows its text as a
    // failure, a cancellation "Slicing cancelled", and either drops the queue (false).
    bool poll(const scene::Scene& scene, status::Status& status, std::optional<unsigned> parallelism);
};

// The status text of a written file: "Wrote {path}: {layers} layers, {ml:.1} ml,
// {g:.1} g{cost}{cut}", ml the volume / 1000, g ml × the resin's density; the cost
// ", {:.2} {currency}" only when the resin's price is above 0 (per litre: price ×
// volume / 1,000,000; per kilogram: price × g / 1000); the cut text ", {} layers cut
// off at the edge of the panel" only when some layers were cut. In 64-bit floats.
[[nodiscard]] std::string written_text(const job::Written& written,
                                       const printer_profiles::material::MaterialProfile& resin);

// The file name of one plate when every plate is sliced: `path`'s file stem, "-",
// `suffix`, then `path`'s own extension (none when it has none). A stem that is not
// UTF-8 is converted lossily. "/out/model.ctb" and "a" give "/out/model-a.ctb".
[[nodiscard]] std::filesystem::path beside(const std::filesystem::path& path, std::string_view suffix);

// The file-name suffix of a plate: its name with every space made "-", ASCII
// letters lowered, then every "/", "\" and control character (C0 with NUL, DEL, C1)
// made "-", so that the result is part of one path component. "Top A" gives
// "top-a", "a/b" gives "a-b".
[[nodiscard]] std::string plate_suffix(std::string_view name);

// `name` with every "/", "\\" and control character (C0, DEL and C1) made "-", so it
// can stand as one component of a file name.
[[nodiscard]] std::string dashed(std::string_view name);

// The formats offered for a printer (13, or 11 without the CXDLP pair when the
// printer has no Creality model code); all 13 without a printer.
[[nodiscard]] std::vector<core_pipeline::format::SlicedFormat> choices_for(
    const std::optional<printer_profiles::printer::PrinterProfile>& printer);

}  // namespace quorvel_app::slicing
