// The Hollow tool's inspector: the lattice figure, the infill walls, the figures of
// "Already done", the three number blocks, "Already done", the running view and the
// foot's "Hollow".

#include "quorvel_app/panels/inspector/hollow.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "core_volume/hollow.hpp"
#include "quorvel_app/job/pipeline.hpp"
#include "quorvel_app/panels/inspector/looks.hpp"
#include "quorvel_app/panels/inspector/relief.hpp"
#include "quorvel_app/ui/memory.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/widgets/field.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"
#include "quorvel_app/ui/widgets/toggle.hpp"
#include "quorvel_app/text.hpp"

namespace quorvel_app::panels::inspector::hollow {

namespace field = ui::widgets::field;
namespace layout = ui::widgets::layout;
namespace toggle = ui::widgets::toggle;
using printer_profiles::settings::HollowMode;
using printer_profiles::settings::HollowState;
using printer_profiles::settings::InfillPattern;
using printer_profiles::settings::InfillSettings;
using status::Status;
using ui::theme::Colour;

namespace {

// Bounds of the result of `lattice_mm`. The minimum also stands in there for a thickness or an
// area that cannot be used.
constexpr float LATTICE_MIN = 0.05F;
constexpr float LATTICE_MAX = 0.8F;
// Densities are stored as fractions. The "Density" row spells the same limits in percent, 5 to 50,
// so the two places must change together or `kept_density` will clamp values that the row allows.
constexpr float DENSITY_MIN = 0.05F;
constexpr float DENSITY_MAX = 0.5F;
constexpr float INFILL_INDENT = 14;
constexpr float RULE_INSET = 4;
constexpr float BAR_HEIGHT = 6;
constexpr float BAR_ROUNDING = 6;
constexpr Colour RULE{57, 65, 75, 255};
constexpr Colour SUCCESS{79, 207, 138, 255};
constexpr Colour BAR_TRACK{30, 35, 41, 255};
constexpr Colour BAR_FILL{242, 118, 58, 255};

constexpr std::array<std::pair<std::string_view, HollowMode>, 2> MODES{{
    {"Inside", HollowMode::Internal},
    {"Outside", HollowMode::External},
}};
constexpr std::array<std::pair<std::string_view, InfillPattern>, 3> PATTERNS{{
    {"Hive", InfillPattern::Hive},
    {"Grid", InfillPattern::Grid},
    {"Scaffold", InfillPattern::Scaffold},
}};

using looks::gap;

// Turns away NaN, infinities, zero and negatives, so `lattice_mm` never divides up a wall that
// makes no sense.
bool usable(float v) { return std::isfinite(v) && v > 0.0F; }

// Runs `f` on the objects the tool acts on. It needs a mutable scene; `already` and `blockers`
// take a const one and repeat the same `is_target` test, so all of them agree on which objects
// count.
template <class F>
void each_target(scene::Scene& scene, F&& f) {
    for (scene::SceneObject& o : scene.objects) {
        if (scene.is_target(o)) f(o);
    }
}

// A bar filled to `fraction` of the width, not animated.
void fraction_bar(float fraction) {
    // Read before `Dummy`, which reserves the bar's space and moves the cursor below it.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = std::max(looks::available(), 1.0F);
    ImGui::Dummy(ImVec2(width, BAR_HEIGHT));
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(at, ImVec2(at.x + width, at.y + BAR_HEIGHT), ui::paint::to_imgui(BAR_TRACK), BAR_ROUNDING);
    // Clamped so that a fraction outside 0 to 1 cannot draw past the track. At 200 wide, 0.25
    // fills 50.
    const float filled = width * std::clamp(fraction, 0.0F, 1.0F);
    if (filled > 0) {
        list->AddRectFilled(at, ImVec2(at.x + filled, at.y + BAR_HEIGHT), ui::paint::to_imgui(BAR_FILL),
                            BAR_ROUNDING);
    }
}

// ---- The three number blocks.

void shell(HollowState& numbers, float lattice) {
    (void)toggle::Segmented<HollowMode>{.width = looks::available(), .options = MODES}.show(numbers.mode);
    // Read after the toggle has run, so a click changes the sentence in the same frame.
    layout::describe(numbers.mode == HollowMode::External ? "The wall grows outward, making a mould of the model."
                                                          : "The wall grows inward; the outside is untouched.");
    field::number_row("Wall", numbers.thickness_mm, "mm", 0.05, {0.15F, 15.0F}, 2);
    field::number_row("Precision", numbers.precision, "", 0.01, {0.0F, 1.0F}, 2);
    layout::describe(fmt::format(
        "Precision is how smooth the cavity comes out, on a {:.2f} mm lattice. It is not the layer height.", lattice));
}

// The infill fields, indented behind a thin rule.
void lattice_fields(InfillSettings& infill) {
    // The rule hangs from the position before the indent: it stands 4 in from here while the
    // fields begin 14 in.
    const ImVec2 start = ImGui::GetCursorScreenPos();
    ImGui::Indent(INFILL_INDENT);
    // The group makes all the rows one item, which lets `GetItemRectMax` below give the bottom of
    // the whole block.
    ImGui::BeginGroup();
    gap(2);
    (void)toggle::Segmented<InfillPattern>{.width = looks::available(), .options = PATTERNS}.show(infill.pattern);
    gap(2);
    field::number_row("Cell", infill.size_mm, "mm", 0.05, {1.0F, 40.0F}, 1);
    // The row works in percent on a copy: a stored 0.25 is shown as 25.
    float shown = infill.density * 100.0F;
    const bool edited = field::number_row("Density", shown, "%", 0.05, {5.0F, 50.0F}, 0);
    // Only an edit (or a density no row could show) is stored back: d * 100 / 100 is
    // not d for every float, and a number read from a preset or a project must keep
    // its bits merely by being shown.
    infill.density = kept_density(infill.density, edited, shown);
    layout::describe(fmt::format(
        "{:.2f} mm walls. Hive and Grid stand on the plate; Scaffold also braces sideways. Every cell is open at the "
        "cavity's floor and ceiling, so resin runs from cell to cell towards a hole.",
        infill_wall_mm(infill)));
    ImGui::EndGroup();
    // The height is known only once the rows are laid out, so the rule is drawn last. This must
    // directly follow `EndGroup`, because any later item would replace the rectangle being read.
    const float bottom = ImGui::GetItemRectMax().y;
    ImGui::Unindent(INFILL_INDENT);
    const float x = start.x + RULE_INSET;
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(x, start.y), ImVec2(x + 1, bottom), ui::paint::to_imgui(RULE));
}

void keep_solid(scene::Scene& scene, HollowState& numbers) {
    layout::describe("Click the model to keep its wall solid there, alt-click a blocker to take it away.");
    field::number_row("Blocker size", numbers.blocker_mm, "mm", 0.05, {0.5F, 40.0F}, 1);
    // Counted over the targets only, the same objects that `clear_blockers` empties, so the number
    // on the button is the number removed.
    const std::size_t n = blockers(scene);
    if (n == 0) return;
    gap(4);
    if (looks::secondary_button(TRASH_GLYPH, "Clear " + text::counted(n, "blocker", "blockers"), true)) clear_blockers(scene);
}

// ---- "Already done".

void drainage(Window& window, std::size_t pockets) {
    // Three states in order of precedence: a search in progress hides older results, then trapped
    // pockets are reported, and the all-clear appears only when a check has been made and found
    // none. With no search and no check nothing is drawn, not even the heading.
    const state::Tools& tools = window.tools;
    if (tools.trapped) {
        layout::subheading("Drainage");
        looks::running("Looking for trapped resin");
        return;
    }
    if (pockets > 0) {
        layout::subheading("Drainage");
        layout::notice("Resin is trapped in " + text::counted(pockets, "place", "places"),
                       "Each one needs a hole of its own. Turn the x-ray on to see the space it fills.");
        if (looks::secondary_button(DROP_GLYPH, "Drain the trapped resin", true)) {
            // As the tool rail chooses a tool.
            if (window.tool == workspace::Tool::Drain) {
                // With Drain already chosen, the button opens or closes the inspector; coming from
                // another tool it makes sure that the inspector is open.
                window.view.inspector_open = !window.view.inspector_open;
            } else {
                window.view.inspector_open = true;
            }
            window.tool = workspace::Tool::Drain;
        }
        return;
    }
    if (tools.trap_checked) {
        layout::subheading("Drainage");
        toggle::tone("The resin can get out of every cavity on the plate.", SUCCESS);
    }
}

}  // namespace

// ---- Figures.

float lattice_mm(float thickness_mm, float precision, double area_mm2) {
    // Takes the finest of the wall's and the precision's demands, then coarsens it if the surface
    // is too large. A third of the wall is the coarsest step the wall allows: 1.5 mm gives 0.5. An
    // unusable thickness falls back to the finest lattice.
    const float a = usable(thickness_mm) ? thickness_mm / 3.0F : LATTICE_MIN;
    // A floor that grows with the square root of the surface area, so large models get a coarser
    // lattice: 70,000 mm² gives sqrt(0.01) = 0.1 mm.
    const double b_wide = std::isfinite(area_mm2) && area_mm2 > 0.0 ? std::sqrt(area_mm2 / 7'000'000.0) : LATTICE_MIN;
    const auto b = static_cast<float>(b_wide);
    const float q = std::clamp(precision, 0.0F, 1.0F);  // NaN stays NaN
    // Each quarter of precision halves the step, from 0.8 mm at 0 through 0.2 mm at 0.5 to 0.05 mm
    // at 1.
    const float c = LATTICE_MAX * std::exp2(-4.0F * q);
    // fmin and fmax pass over a NaN operand.
    const float v = std::fmax(std::fmin(c, a), b);
    // With a 1.5 mm wall and 70,000 mm², precision 0.5 gives max(min(0.2, 0.5), 0.1) = 0.2 mm,
    // while precision 1 asks for 0.05 and is held at 0.1. A NaN precision leaves the wall's third
    // to decide.
    return std::clamp(v, LATTICE_MIN, LATTICE_MAX);
}

// Solves each pattern's solid fraction for its wall. In a grid the open part of a cell is (1 -
// w/s)², which must equal 1 - d; a 10 mm cell at density 0.19 gives 10 * (1 - 0.9) = 1 mm. Hive is
// the same with the cell scaled by sqrt(3)/2, here 0.87 mm. Scaffold inverts d = 3(w/s)², so
// density 0.12 gives 2 mm.
double infill_wall_mm(const InfillSettings& infill) {
    const double s = infill.size_mm;
    const double d = infill.density;
    switch (infill.pattern) {
        case InfillPattern::Hive: return s * (std::numbers::sqrt3 / 2.0) * (1.0 - std::sqrt(1.0 - d));
        case InfillPattern::Grid: return s * (1.0 - std::sqrt(1.0 - d));
        case InfillPattern::Scaffold: return s * std::sqrt(d / 3.0);
    }
    // Reached only by a pattern value outside the three cases.
    return 0.0;
}

// Decides what a frame writes back: an edit is converted from percent, a stored value in range is
// returned untouched, and anything else is brought into range, so 0.9 becomes 0.5.
float kept_density(float stored, bool edited, float shown) {
    if (edited) return shown / 100.0F;
    if (stored >= DENSITY_MIN && stored <= DENSITY_MAX) return stored;
    // `std::clamp` would hand a NaN straight back, so it needs its own case.
    if (std::isnan(stored)) return DENSITY_MIN;
    return std::clamp(stored, DENSITY_MIN, DENSITY_MAX);
}

// Sums up the targets in one pass for `done`. `plate` holds the numbers used for objects that have
// none of their own.
Already already(const scene::Scene& scene, const HollowState& plate) {
    Already out;
    for (const scene::SceneObject& o : scene.objects) {
        if (!scene.is_target(o)) continue;
        // Counted before the `built` test, so pockets in a model that was not hollowed here are
        // reported too.
        out.pockets += o.pockets.size();
        if (!o.hollow.built) continue;
        const core_volume::model::Shell& shell = *o.hollow.built;
        // Must come before the increment: the zero test is what limits this to the first hollowed
        // target. A coarsened shell further down the list is not mentioned.
        if (out.hollowed == 0 && shell.coarsened) out.coarsened_mm = shell.voxel_mm;
        ++out.hollowed;
        out.saved_mm3 += static_cast<double>(shell.cavity_mm3);
        // One stale model is enough for the note, so the comparison is skipped once one is found.
        if (!out.stale) {
            // An object's own numbers win over the plate's; comparing against the wrong set would
            // mark a current shell as stale.
            const HollowState& numbers = o.own.hollow ? *o.own.hollow : plate;
            out.stale = o.hollow.is_stale(job::hollow::request_of(numbers), o.transform);
        }
    }
    return out;
}

std::size_t blockers(const scene::Scene& scene) {
    std::size_t n = 0;
    for (const scene::SceneObject& o : scene.objects) {
        if (scene.is_target(o)) n += o.hollow.blockers.size();
    }
    return n;
}

void clear_blockers(scene::Scene& scene) {
    each_target(scene, [](scene::SceneObject& o) {
        o.hollow.blockers.clear();
        // The markers are made from the blocker list, so they are rebuilt after it is emptied.
        o.hollow.remesh_markers();
    });
}

void make_solid(scene::Scene& scene, quorvel_app::hollow::HollowTool& tool) {
    each_target(scene, [&tool](scene::SceneObject& o) {
        // Has to be asked before the reset below, which erases the evidence that there was a
        // shell. Objects that had none leave the pocket results as they are.
        if (o.hollow.built) tool.pockets_stale = true;
        o.hollow.built.reset();
        o.hollow.recut();
    });
}

std::string running_text(bool cancelling, const std::optional<job::hollow::Progress>& progress) {
    if (cancelling) return "Stopping after this model";
    if (progress && progress->total > 1) {
        // `done` counts finished models, so the one in work is one further: 0 of 3 reads "model 1
        // of 3". The minimum keeps the last report, 3 of 3, from reading "model 4 of 3".
        return fmt::format("Hollowing model {} of {}", std::min(progress->done + 1, progress->total), progress->total);
    }
    return "Hollowing...";
}

// ---- Drawing.

void settings(Window& window) {
    scene::Scene& scene = window.doc.scene;
    HollowState& numbers = window.tools.hollow.options;
    layout::block("Shell", std::nullopt, layout::NoControl{}, [&] {
        // The areas are kept per mesh: walking a large model every frame would cost
        // more than the whole frame may.
        auto& areas = ui::memory::get_or<relief::Areas>(ImHashStr("hollow-areas"));
        // The lattice is worked out before `shell` draws its rows, so an edit to the wall or the
        // precision reaches the sentence in the next frame.
        shell(numbers, lattice_mm(numbers.thickness_mm, numbers.precision, areas.largest(scene)));
    });
    layout::block("Infill", std::nullopt, layout::SwitchControl{&numbers.infill_on}, [&] {
        // Switching infill off only hides the fields; their numbers stay in `numbers.infill` for
        // the next time.
        if (numbers.infill_on) {
            lattice_fields(numbers.infill);
        } else {
            gap(2);
            layout::hint("The cavity is left empty.");
        }
    });
    layout::block("Keep solid", std::nullopt, layout::NoControl{}, [&] { keep_solid(scene, numbers); });
}

void done(Window& window) {
    scene::Scene& scene = window.doc.scene;
    const Already figures = already(scene, window.tools.hollow.options);
    if (figures.hollowed > 0) {
        // The cavity is summed in cubic millimetres and a millilitre is 1000 of them: 12,500 mm³
        // reads "12.5 ml".
        const layout::Reading rows[] = {{"Hollowed", std::to_string(figures.hollowed)},
                                        {"Resin saved", fmt::format("{:.1f} ml", figures.saved_mm3 / 1000.0)}};
        layout::readings(rows);
        if (figures.coarsened_mm) {
            gap(4);
            layout::hint(fmt::format(
                "This model needed more memory than the budget allows, so the cavity was cut on a {:.2f} mm lattice.",
                *figures.coarsened_mm));
        }
        if (figures.stale) {
            gap(4);
            layout::hint("The numbers have moved since. Hollow again to catch up.");
        }
        gap(4);
        if (looks::secondary_button(TRASH_GLYPH, "Make solid again", true)) make_solid(scene, window.tools.hollow);
    }
    // Outside the test above, since trapped resin is reported whether or not anything has been
    // hollowed.
    drainage(window, figures.pockets);
}

void running(const job::hollow::HollowJob& job) {
    const bool cancelling = job.flag().raised();
    const std::string text = running_text(cancelling, job.progress);
    // Requiring more than one model also keeps a total of zero out of the division below.
    const bool several = job.progress && job.progress->total > 1;
    if (several) {
        toggle::tone(text, looks::RUNNING);
        fraction_bar(static_cast<float>(static_cast<double>(job.progress->done) /
                                        static_cast<double>(job.progress->total)));
    } else {
        looks::running(text);
    }
    gap(4);
    // The button goes dead once the flag is raised, so a cancel is asked for once while the job
    // finishes its current model.
    if (looks::secondary_button(CANCEL_GLYPH, "Cancel", !cancelling)) job.cancel();
}

void start(Window& window) {
    const scene::Scene& scene = window.doc.scene;
    // Only decides whether the button is live. The task list is built on the click and may still
    // come out empty, which is reported as a failure instead of starting a job with nothing to do.
    const bool any = std::ranges::any_of(scene.objects, [&](const auto& o) { return scene.is_target(o); });
    const std::string hover = fmt::format("Cuts a cavity inside {}.", scene.scope());
    if (looks::main_button(HOLLOW_GLYPH, "Hollow", any, hover)) {
        std::vector<job::hollow::HollowTask> tasks = job::hollow::hollow_tasks(scene, window.tools.hollow.options);
        if (tasks.empty()) {
            window.machine.status = Status::Failed{"nothing visible on the plate to hollow"};
        } else {
            spawn(window, std::move(tasks));
            window.machine.status = Status::Message{"Hollowing"};
        }
    }
    if (!any) looks::hint_line("Nothing visible on the plate to hollow.");
}

void spawn(Window& window, std::vector<job::hollow::HollowTask> tasks) {
    auto& tool = window.tools.hollow;
    // Taken before `tasks` is moved into the request; afterwards the vector's size could not be
    // relied on.
    const std::uint64_t count = tasks.size();
    tool.job = job::hollow::spawn(job::hollow::HollowRequest{
        .tasks = std::move(tasks),
        .fields = tool.fields,
        .seen = {},
        .make_arena = job::pipeline::make_arena,
        .available = window.environment != nullptr ? std::optional<unsigned>(window.environment->parallelism)
                                                   : std::nullopt});
    // The running view knows the model count before the first report arrives.
    tool.job->progress = job::hollow::Progress{.done = 0, .total = count};
}

}  // namespace quorvel_app::panels::inspector::hollow
