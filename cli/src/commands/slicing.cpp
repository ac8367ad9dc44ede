/*
 * Turns staged models into sliced output, or into measurements alone. The path decides the route:
 * a known container format goes through the engine's run, and anything else becomes a directory of
 * PNG masks, or a slice report alone when no printer is known. On each route an Absorber collects
 * the windows into the slice report while they are cut. Then the order matters: wait for the
 * absorber, settle the trapped-resin list, judge the result, and only then commit or discard the
 * output. Until that last step the output stays uncommitted, which is how a strict run can refuse
 * it.
 */
#include "quorvel_cli/slicing.hpp"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "core_base/log.hpp"
#include "core_base/text.hpp"
#include "core_engine/bake.hpp"
#include "core_engine/cut.hpp"
#include "core_engine/run.hpp"
#include "core_format/png.hpp"
#include "core_pipeline/fold.hpp"
#include "core_pipeline/format.hpp"
#include "core_pipeline/write.hpp"
#include "quorvel_cli/mask_stack.hpp"
#include "quorvel_cli/progress.hpp"

namespace quorvel_cli::pipeline {
namespace {

using core_base::error::Context;
using core_base::error::SharedError;
using core_base::text::path_text;
using core_pipeline::format::SlicedFormat;
using printer_profiles::printer::PrinterProfile;

template <class T>
using Result = std::expected<T, SharedError>;

using exit::message;

// Puts a sentence on top of an existing cause, so the message reads from what was attempted down
// to what went wrong.
SharedError context(std::string text, SharedError cause) {
    return std::make_shared<const Context>(std::move(text), std::move(cause));
}

template <class E>
SharedError shared(E error) {
    return core_base::error::share(std::move(error));
}

using exit::cancelled;

using stage::print;

std::shared_ptr<spdlog::logger> sliced_file_log() { return core_base::log::logger("quorvel_cli::sliced_file"); }
std::shared_ptr<spdlog::logger> pipeline_log() { return core_base::log::logger("quorvel_cli::pipeline"); }

// V5 gives 5 and everything else gives 4, so a revision added later would be written as 4 until it
// is handled here.
std::uint8_t ctb_revision(const args::RasterArgs& raster) {
    return raster.ctb_version == sliced_file::CtbRevision::V5 ? 5 : 4;
}

// --raster-window, else the threads of the pool this call runs in.
std::size_t raster_window_of(const args::JobArgs& job) {
    if (job.raster.raster_window) return *job.raster.raster_window;
    // The maximum with 1 is taken while the number is still signed, so the cast cannot turn a
    // negative count into a huge window.
    return static_cast<std::size_t>(std::max(tbb::this_task_arena::max_concurrency(), 1));
}

// A file the printer's own software would not write for it.
void check_container(const PrinterProfile& printer, SlicedFormat kind) {
    const printer_profiles::printer::OutputFormat written = kind.output();
    // A mismatch is only logged and the run goes on: the user's choice of file extension stands.
    if (written == printer.output) return;
    sliced_file_log()->warn("{} reads {}, and this is a {} file", printer.name, printer.output.label(),
                            written.label());
}

// The containers made for small panels, whose layers grow without bound on a large one.
void check_panel(const PrinterProfile& printer, SlicedFormat kind) {
    std::uint32_t ref_w = 0;
    std::uint32_t ref_h = 0;
    if (kind.kind() == core_pipeline::format::Kind::Cbddlp) {
        ref_w = 1440;
        ref_h = 2560;
    } else if (kind.kind() == core_pipeline::format::Kind::Svgx) {
        ref_w = 3840;
        ref_h = 2400;
    } else {
        return;
    }
    // Widened to 64 bits before multiplying, so a large panel cannot wrap. The comparison is by
    // pixel count, not by side: a 2560 x 1440 panel has 3,686,400 pixels, the same as 1440 x 2560,
    // and passes, while 3840 x 2400 has 9,216,000 and draws the warning for a Cbddlp file.
    const std::uint64_t pixels = std::uint64_t{printer.display.width_px} * printer.display.height_px;
    if (pixels <= std::uint64_t{ref_w} * ref_h) return;
    sliced_file_log()->warn(
        "no machine reading a {} has a panel over {} x {} px and {} has {} x {} px, so this file costs minutes and "
        "gigabytes where the {} it reads does not",
        kind.output().label(), ref_w, ref_h, printer.name, printer.display.width_px, printer.display.height_px,
        printer.output.label());
}

// The resin's exposure is measured at one layer height; the file's layers may be thicker.
void check_exposure(const core_format::job::PrintJob& job) {
    const printer_profiles::material::MaterialProfile& resin = job.material;
    const float t0 = resin.layer_height_mm;
    const float e0 = resin.exposure_s;
    const float e = job.header_exposure_s();
    // The small tolerance keeps rounding from raising a warning: 2.50005 s against 2.5 s stays
    // silent, 3 s against 2.5 s does not.
    if (std::fabs(e - e0) > 0.0001F) {
        sliced_file_log()->warn("{} was measured at {:.3f} mm for {:.2f} s; at {:.3f} mm a normal layer is exposed "
                                "for {:.2f} s",
                                resin.name, t0, e0, job.nominal_height_mm(), e);
    }
}

// Absorbs the windows of a run into its slice report. With a trapped-resin scan each
// window is copied and absorbed on the pool while the run rasterises and writes it,
// so the scan, which labels its holes on one thread, does not hold up the write;
// windows are still absorbed one at a time and in order, so the report is the one
// that absorbing them in place gives. Without a scan a window is absorbed at once.
// The report must not be read before `wait` (or the destructor) has returned.
class Absorber {
public:
    // Keeps a reference, so the report must outlive the absorber and stay at the same address
    // while windows are coming in.
    explicit Absorber(slice_report::SliceReport& report) : report_(report) {}
    Absorber(const Absorber&) = delete;
    Absorber& operator=(const Absorber&) = delete;
    // Covers the early returns: no task may still be writing to the report, or reading pending_,
    // once this object goes away.
    ~Absorber() { group_.wait(); }

    void operator()(const core_slicer::sliced::Sliced& window) {
        if (!report_.trap) {
            report_.absorb(window);
            return;
        }
        // There is a single pending_ slot, so the previous window must be finished before it is
        // overwritten. This wait also keeps the windows in order, and it holds the caller back
        // when absorbing is slower than cutting.
        group_.wait();
        // A copy, because the task started below may still be running after the caller's window is
        // gone.
        pending_ = window;
        group_.run([this] { report_.absorb(pending_); });
    }

    // Returns once every window handed in is absorbed.
    void wait() { group_.wait(); }

private:
    slice_report::SliceReport& report_;
    core_slicer::sliced::Sliced pending_{};
    tbb::task_group group_;
};

// What the run without a container hands back. The stack is still uncommitted, so whoever receives
// it must commit or discard it.
struct Stacked {
    Reports reports;
    std::optional<mask_stack::MaskStack> stack;  // absent when nothing was written
};

// Every window of the plan in turn: [0, w), [w, 2w), ... cut from the solid.
template <class Each>
Result<void> walk_windows(const core_slicer::solid::Solid& solid, const core_slicer::windows::Windows& plan,
                          Each each) {
    const std::size_t count = plan.middles.size();
    // A window of 0 would never advance the loop, so the step is at least 1. With 10 layers and a
    // window of 4 the calls cover [0, 4), [4, 8) and [8, 10); a plan without layers makes no call
    // and succeeds.
    const std::size_t step = std::max<std::size_t>(plan.window, 1);
    for (std::size_t from = 0; from < count; from += step) {
        const std::size_t to = std::min(from + step, count);
        auto window = plan.cut(solid, from, to);
        if (!window) return std::unexpected(shared(std::move(window.error())));
        // The window is handed over by move, so the callback may keep or consume it. The first
        // error it returns ends the walk, which is also how cancellation stops a run.
        auto done = each(std::move(*window));
        if (!done) return done;
    }
    return {};
}

// The staged models baked into one solid and cut into their slicing plan: "nothing to
// slice" when nothing bakes, the engine's error when the plan cannot be made.
struct Planned {
    core_engine::bake::Baked baked;
    core_slicer::windows::Windows plan;
};

// Both halves are returned together because the windows are cut later from the baked solid, using
// this same plan.
Result<Planned> plan_of(const stage::Staged& staged) {
    auto baked = core_engine::bake::bake(staged.models, staged.cutting.compensation);
    if (!baked) return std::unexpected(message("nothing to slice"));
    auto plan = core_engine::cut::cut(*baked, staged.cutting);
    if (!plan) return std::unexpected(shared(std::move(plan.error())));
    return Planned{.baked = std::move(*baked), .plan = std::move(*plan)};
}

// Every window of the plan cut and absorbed, the cancel flag read after each cut:
// "cannot slice the model" over the slicing error or the cancellation marker.
Result<void> slice_only(const core_slicer::solid::Solid& solid, const core_slicer::windows::Windows& plan,
                        const stage::Console& console, Absorber& absorb) {
    auto sliced = walk_windows(solid, plan, [&](core_slicer::sliced::Sliced window) -> Result<void> {
        if (console.cancelled()) return std::unexpected(cancelled());
        absorb(window);
        return {};
    });
    // Waits before looking at the result, so the caller's report is at rest on the failure path
    // too.
    absorb.wait();
    if (!sliced) return std::unexpected(context("cannot slice the model", sliced.error()));
    return {};
}

// The plate as a directory of 8-bit grey masks, or, without a printer, only sliced.
Result<Stacked> cut_without_a_container(const stage::Staged& staged, const std::filesystem::path& path,
                                        const stage::Console& console, std::size_t raster_window) {
    auto planned = plan_of(staged);
    if (!planned) return std::unexpected(planned.error());
    const core_slicer::solid::Solid& solid = planned->baked.solid;
    const core_slicer::windows::Windows& plan = planned->plan;

    Stacked out;
    // Must come before the absorber is used: report_of decides whether there is a trap scan, and
    // the absorber chooses between the pool and absorbing in place by that.
    out.reports.slice = report_of(solid, plan, staged.check_drainage);
    Absorber absorb(out.reports.slice);

    if (!staged.printer) {
        // Not an error: the slice report is still worth having. The result leaves without a raster
        // report and without a stack, which the caller reads as nothing written.
        pipeline_log()->warn("rasterisation needs --profile to know the panel; nothing was written");
        auto sliced = slice_only(solid, plan, console, absorb);
        if (!sliced) return std::unexpected(sliced.error());
        return out;
    }

    const PrinterProfile& printer = *staged.printer;
    const auto& display = printer.display;
    // The pitch is the panel's size over its pixel count: 192 mm across 3840 px gives 0.05 mm.
    // Values set on the staged job take precedence over the panel's own grey floor.
    const core_raster::rasterizer::RasterSettings raster{
        .pitch_x_mm = display.width_mm / static_cast<float>(display.width_px),
        .pitch_y_mm = display.height_mm / static_cast<float>(display.height_px),
        .width_px = display.width_px,
        .height_px = display.height_px,
        .grey_floor = staged.grey_floor.value_or(display.grey_floor),
        .grey_levels = staged.grey_levels.value_or(0),
        .blur_px = staged.blur,
        .mirror_x = false,
        .mirror_y = false,
        .hard_edges = staged.no_anti_alias,
    };
    // Checked before the mask stack is created, so unusable settings fail before any output has
    // been started.
    if (auto usable = core_raster::rasterizer::check(raster); !usable) {
        return std::unexpected(context("the panel cannot produce a usable mask", shared(std::move(usable.error()))));
    }
    const core_pipeline::fold::Tolerance tolerance = core_pipeline::fold::Tolerance::of(staged.material);
    // Hanging passes are forced to 0 unless islands are being removed, whatever the staged setting
    // says.
    core_analysis::stack::Measured measured{
        .from_layer = staged.material.bottom_layers,
        .remove_islands = staged.remove_islands,
        .hanging_passes = staged.remove_islands ? staged.hanging_passes : 0,
    };

    const std::string stack_context = "cannot write the mask stack to " + path_text(path);
    auto made = mask_stack::MaskStack::create(path);
    if (!made) return std::unexpected(context(stack_context, made.error()));
    mask_stack::MaskStack stack = std::move(*made);

    // These three live outside the callback, so numbering and clip counts run on from one window
    // to the next.
    std::uint64_t index = 0;
    std::uint64_t clipped = 0;
    float largest_clip = 0.0F;
    const std::size_t group = std::max<std::size_t>(raster_window, 1);
    auto walked = walk_windows(solid, plan, [&](core_slicer::sliced::Sliced window) -> Result<void> {
        if (console.cancelled()) return std::unexpected(cancelled());
        absorb(window);
        const std::span<const core_slicer::layer::Layer> layers(window.layers);
        // Layers are folded in groups, so only one group's masks and PNGs are held at a time.
        // Groups do not cross windows: a window of 10 layers with a group of 4 gives 4, 4 and 2.
        for (std::size_t start = 0; start < layers.size(); start += group) {
            if (console.cancelled()) return std::unexpected(cancelled());
            const auto run = layers.subspan(start, std::min(group, layers.size() - start));
            auto folded = core_pipeline::fold::fold_group(run, raster, plan, tolerance, measured);
            if (!folded) return std::unexpected(shared(std::move(folded.error())));

            using Encoded = std::expected<std::vector<std::uint8_t>, core_format::error::FormatError>;
            // One slot per mask. Each parallel task fills its own, so no lock is needed, and the
            // order of the masks survives whichever task ends first.
            std::vector<std::optional<Encoded>> encoded(folded->size());
            tbb::parallel_for(std::size_t{0}, folded->size(), [&](std::size_t i) {
                // Runs with nothing erased are encoded where they lie, not copied.
                const core_pipeline::fold::Folded& f = (*folded)[i];
                encoded[i].emplace(f.stretches.empty() ? core_format::png::encode_grey(f.runs)
                                                       : core_format::png::encode_grey(f.written()));
            });
            // The whole group is checked before any of it is written, so the dereference in the
            // next loop never meets a failed encoding.
            for (std::size_t i = 0; i < encoded.size(); ++i) {
                if (!*encoded[i]) {
                    return std::unexpected(
                        context("cannot encode a layer as a PNG", shared(std::move(encoded[i]->error()))));
                }
            }
            // Written one after another and not in parallel, since the file name comes from the
            // running index.
            for (std::size_t i = 0; i < encoded.size(); ++i) {
                auto wrote = stack.write(layer_file_name(index), **encoded[i]);
                if (!wrote) return wrote;
                // Frees the PNG bytes as soon as they are written, rather than holding the whole
                // group until the loop ends.
                encoded[i].reset();
                ++index;
                const float clip = (*folded)[i].clip_px;
                if (clip > 0.0F) {
                    ++clipped;
                    largest_clip = std::max(largest_clip, clip);
                }
            }
        }
        return {};
    });
    // `out` is moved into the return value before the absorber is destroyed, so waiting in the
    // destructor would come too late for the report.
    absorb.wait();
    if (!walked) {
        // One exit for cutting, encoding, writing and cancellation alike: the masks written so far
        // are dropped along with the stack.
        stack.discard();
        return std::unexpected(context(stack_context, walked.error()));
    }

    out.reports.raster = raster_report::RasterReport{
        .measured = std::move(measured),
        .output = path,
        .raster = raster,
        .masks = index,
        .clipped = clipped,
        .largest_clip_px = largest_clip,
    };
    out.stack = std::move(stack);
    return out;
}

// Fills the report's trapped-resin list from the scan, once the last window is in:
// the scan's pockets in its order, less those that lie in one of the plate's rafts
// (trays and cells of the program's own structure, which drain as the print leaves
// the vat).
void land_trapped(slice_report::SliceReport& report, std::span<const stage::RaftBox> rafts) {
    // Starting from an empty list means that a second call rebuilds the result and does not add to
    // it.
    report.trapped.clear();
    // Without a scan the list stays empty, and is_clean then finds no trapped resin to object to.
    if (!report.trap) return;
    for (const core_supports::trapped::Trapped& pocket : report.trap->pockets()) {
        if (inside_raft(pocket, rafts, report.layer_height_mm)) {
            pipeline_log()->debug("left out {:.1f} mm^3 of resin at {:.1f}, {:.1f}, {:.1f} mm: it lies in a raft",
                                  pocket.volume_mm3, pocket.lowest.x, pocket.lowest.y, pocket.lowest.z);
            continue;
        }
        report.trapped.push_back({.volume_mm3 = pocket.volume_mm3,
                                  .x_mm = pocket.lowest.x,
                                  .y_mm = pocket.lowest.y,
                                  .z_mm = pocket.lowest.z});
    }
}

}  // namespace

// Any single flaw is enough for false. Call it after land_trapped, since pockets still in the scan
// are not looked at, only the report's list. A null `raster` means no masks were made and skips
// the clipping test; missing import diagnostics or fit data do not count against a part either.
bool is_clean(std::span<const stage::Part> parts, const slice_report::SliceReport& slice,
              const raster_report::RasterReport* raster) {
    for (const stage::Part& part : parts) {
        if (part.import) {
            if (const auto& d = part.import->diagnostics) {
                if (d->boundary_edges != 0 || d->degenerate_faces != 0 || d->duplicate_faces != 0) return false;
            }
            if (const auto& fit = part.import->fit; fit && !fit->fits()) return false;
        }
        // Written as a negated comparison so that a NaN saving fails as well as a zero or negative
        // one.
        if (part.hollow && !(part.hollow->resin_saved_mm3 > 0.0F)) return false;
        if (part.floats_mm) return false;
    }
    if (slice.gaps_closed != 0 || slice.empty_contours != 0 || slice.branching_segments != 0) return false;
    if (!slice.trapped.empty()) return false;
    if (raster != nullptr && raster->clipped != 0) return false;
    return true;
}

// The pipeline:: prefix is needed because this member's name hides the free function. An absent
// raster report is passed on as null.
bool Outcome::is_clean() const { return pipeline::is_clean(parts, slice, raster ? &*raster : nullptr); }

// Builds the empty report that an Absorber then fills: heights and layer height come from the
// plan, and the trap scan is set up around the solid when `trap` is asked for.
slice_report::SliceReport report_of(const core_slicer::solid::Solid& solid,
                                    const core_slicer::windows::Windows& plan, bool trap) {
    slice_report::SliceReport report;
    report.heights = plan.middles;
    report.layer_height_mm = plan.layer_height_mm;
    // The plan may carry 0 sub-planes, but a layer is sampled at least once.
    report.samples_per_layer = std::max<std::uint8_t>(plan.sub_planes, 1);
    if (trap) {
        // A solid without a bounding box gives the scan nothing to cover, so none is made even
        // when it was asked for.
        if (const std::optional<core_slicer::solid::Aabb> box = solid.aabb()) {
            report.trap = core_supports::trapped::TrapScan::around(box->min, box->max, plan.layer_height_mm);
        }
    }
    return report;
}

// True when one raft, widened by a grid cell sideways and by a layer up and down, holds the
// pocket's whole box. With a layer height of 0.05 mm and a raft from 0 to 1 mm, a pocket reaching
// up to 1.04 mm still fits, while one reaching 1.06 mm does not.
bool inside_raft(const core_supports::trapped::Trapped& pocket, std::span<const stage::RaftBox> rafts,
                 float layer_height_mm) {
    const float cell = core_supports::trapped::GRID_CELL_MM;
    const core_geometry::math::Vec3 grow{cell, cell, layer_height_mm};
    const auto within = [](float lo, float hi, float from, float to, float by) {
        return lo >= from - by && hi <= to + by;
    };
    // The pocket must fit within a single raft on all three axes; lying partly in each of two
    // rafts is not enough. With no rafts the answer is false.
    return std::ranges::any_of(rafts, [&](const stage::RaftBox& raft) {
        return within(pocket.box_min.x, pocket.box_max.x, raft.min.x, raft.max.x, grow.x) &&
               within(pocket.box_min.y, pocket.box_max.y, raft.min.y, raft.max.y, grow.y) &&
               within(pocket.box_min.z, pocket.box_max.z, raft.min.z, raft.max.z, grow.z);
    });
}

// Four digits is the least width, not a limit: 7 gives layer_0007.png and 12345 gives
// layer_12345.png.
std::string layer_file_name(std::uint64_t index) { return fmt::format("layer_{:04}.png", index); }

// `staged` is borrowed and changed: the plate may be taken out of it, but its parts stay for the
// verdict here and for the caller to move out afterwards. The path's format picks the route, and
// both routes end in the same judging and committing.
std::expected<Reports, SharedError> slice_staged(stage::Staged& staged, const std::filesystem::path& path,
                                                 const args::JobArgs& job, const stage::Console& console) {
    const std::optional<SlicedFormat> kind = SlicedFormat::of(path, ctb_revision(job.raster));
    const std::size_t raster_window = raster_window_of(job);

    Reports reports;
    // What to do with the output once the run is judged.
    std::optional<core_pipeline::output::TempOutput> finished;
    std::optional<mask_stack::MaskStack> stack;
    if (!kind) {
        auto stacked = cut_without_a_container(staged, path, console, raster_window);
        if (!stacked) return std::unexpected(stacked.error());
        reports = std::move(stacked->reports);
        stack = std::move(stacked->stack);
    } else {
        // No plate without a printer.
        std::optional<core_engine::plate::Plate> plate = staged.take_plate(kind, raster_window);
        if (!plate) {
            return std::unexpected(message("writing " + path_text(path) +
                                           " needs the machine it is for: name it with --printer or --profile"));
        }
        // Both checks log warnings and let the run go on. They need the plate, so they come before
        // it is released.
        check_container(plate->printer, plate->format);
        check_panel(plate->printer, plate->format);
        auto run = core_engine::run::Run::of(*plate);
        if (!run) return std::unexpected(shared(std::move(run.error())));
        // Everything below works from the run, so the plate is let go before the long part starts.
        plate.reset();

        reports.slice = report_of(run->solid, run->windows, staged.check_drainage);
        check_exposure(run->job);

        std::unique_ptr<progress::Bar> bar = console.progress ? progress::bar("layers") : nullptr;
        Absorber absorb(reports.slice);
        // The callback refers to the absorber, which is therefore declared first and outlives it.
        progress::Watching watching([&absorb](const core_slicer::sliced::Sliced& window) { absorb(window); },
                                    console.cancel, bar.get());
        // Deferred leaves the finished file uncommitted and returns it in the result, because
        // whether to keep it depends on a report that is not complete yet.
        auto written = run->write_file(path, watching, core_engine::run::Commit::Deferred);
        absorb.wait();
        if (bar) bar->finish_and_clear();
        if (!written) return std::unexpected(context("cannot write " + path_text(path), shared(std::move(written.error()))));
        // Two layers of result: an error was handled above, while a success holding nothing means
        // the run was cancelled.
        if (!*written) return std::unexpected(cancelled());
        core_pipeline::write::Written& w = **written;
        reports.raster = raster_report::RasterReport{
            .measured = std::move(w.measured),
            .output = path,
            .raster = run->raster,
            .masks = w.layers,
            .clipped = w.clipped,
            .largest_clip_px = w.largest_clip_px,
        };
        finished = std::move(w.output);
    }

    // Every window is in: the scan's pockets are final.
    land_trapped(reports.slice, staged.rafts);

    // False only for the run without a container format and without a printer, where there is no
    // output to keep or refuse.
    const bool wrote = kind.has_value() || stack.has_value();
    // Without --strict the output is kept whatever the reports say. With it, a single clipped
    // mask, for instance, makes `keep` false, and the output is discarded.
    const bool keep = !job.strict || is_clean(staged.parts, reports.slice, reports.raster ? &*reports.raster : nullptr);
    if (finished) {
        if (keep) {
            auto committed = std::move(*finished).commit();
            if (!committed) {
                return std::unexpected(context("cannot write " + path_text(path), shared(std::move(committed.error()))));
            }
        } else {
            std::move(*finished).discard();
        }
        finished.reset();
    }
    if (stack) {
        if (keep) {
            if (auto committed = stack->commit(); !committed) {
                return std::unexpected(context("cannot write the mask stack to " + path_text(path), committed.error()));
            }
        } else {
            stack->discard();
        }
        stack.reset();
    }

    // Set after the commits, both of which return early on failure, so true means that the output
    // really is in place.
    reports.written = wrote && keep;
    if (console.text) {
        print(reports.slice.text());
        if (reports.raster) print(reports.raster->text());
        if (!keep && wrote) print("\n--strict: " + path_text(path) + " was not kept\n");
    }
    return reports;
}

// Runs a single model from staging to Outcome with profiles the caller has already chosen, and
// without arranging it. The parts are moved out last, since slice_staged still reads them for its
// verdict.
std::expected<Outcome, SharedError> slice_one(const std::filesystem::path& model, const std::filesystem::path& output,
                                              const args::JobArgs& job, const profiles::Chosen& chosen,
                                              const stage::Console& console) {
    const std::vector<std::filesystem::path> models{model};
    auto staged = stage::models(models, job, false, chosen, console);
    if (!staged) return std::unexpected(staged.error());
    auto sliced = slice_staged(*staged, output, job, console);
    if (!sliced) return std::unexpected(sliced.error());
    return Outcome{
        .raster = std::move(sliced->raster),
        .parts = std::move(staged->parts),
        .output = output,
        .slice = std::move(sliced->slice),
        .written = sliced->written,
    };
}

// Slices without leaving any output. With a printer the result has the slice report, the raster
// measurements and the job; without one it has the slice report alone, and the other fields stay
// as Measurement starts them.
std::expected<Measurement, SharedError> measure_staged(stage::Staged& staged, const args::JobArgs& job,
                                                       const stage::Console& console) {
    Measurement out;
    std::optional<core_engine::plate::Plate> plate = staged.take_plate(std::nullopt, raster_window_of(job));
    if (!plate) {
        auto planned = plan_of(staged);
        if (!planned) return std::unexpected(planned.error());
        out.slice = report_of(planned->baked.solid, planned->plan, staged.check_drainage);
        Absorber absorb(out.slice);
        auto sliced = slice_only(planned->baked.solid, planned->plan, console, absorb);
        if (!sliced) return std::unexpected(sliced.error());
        land_trapped(out.slice, staged.rafts);
        return out;
    }

    auto run = core_engine::run::Run::of(*plate);
    if (!run) return std::unexpected(shared(std::move(run.error())));
    plate.reset();
    out.slice = report_of(run->solid, run->windows, staged.check_drainage);

    std::unique_ptr<progress::Bar> bar = console.progress ? progress::bar("layers") : nullptr;
    // The length is set by hand because the bar is not handed to Watching here; the callback below
    // advances it by each window's layer count.
    if (bar) bar->set_length(run->windows.middles.size());
    std::expected<std::optional<core_analysis::stack::Measured>, core_pipeline::error::PipelineError> measured;
    {
        // The inner scope ends the absorber before the report is read or returned, while
        // `measured` is declared outside so that it survives.
        Absorber absorb(out.slice);
        // A measure never reports written layers: the bar moves as the windows are cut.
        progress::Watching watching(
            [&absorb, &bar](const core_slicer::sliced::Sliced& window) {
                absorb(window);
                if (bar) bar->inc(window.layers.size());
            },
            console.cancel, nullptr);
        measured = core_pipeline::write::measure(run->solid, run->windows, run->raster,
                                                 core_pipeline::fold::Tolerance::of(run->job.material), run->measured,
                                                 watching);
        absorb.wait();
    }
    // Cleared before the result is examined, so neither an error nor a cancellation leaves a bar
    // on the console.
    if (bar) bar->finish_and_clear();
    if (!measured) {
        using core_engine::error::EngineError;
        return std::unexpected(shared(EngineError(EngineError::Pipeline{std::move(measured.error())})));
    }
    if (!*measured) return std::unexpected(cancelled());
    // Runs after the absorber has finished, since the scan's pockets are not final before the last
    // window is in.
    land_trapped(out.slice, staged.rafts);
    out.measured = std::move(**measured);
    out.job = run->job;
    return out;
}

}  // namespace quorvel_cli::pipeline
