/*
 * Fills the inspector card for the current tool in three parts: a short summary in the head, the
 * body with its settings, and a foot with the main action. Each part is a switch over the tool
 * that either calls a function here or hands over to the module of that tool. The foot actions
 * start background jobs for hollowing, drainage checks and supports, keep them in the window's
 * tool state, and show progress instead of the button while one is there. Digging channels and
 * filling painted areas run at once, within the frame of the click. Results and refusals are
 * reported through the machine status.
 */
#include "quorvel_app/panels/inspector.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "core_supports/model.hpp"
#include "quorvel_app/job/place.hpp"
#include "quorvel_app/job/trapped.hpp"
#include "quorvel_app/panels/cards.hpp"
#include "quorvel_app/panels/inspector/arms.hpp"
#include "quorvel_app/panels/inspector/check.hpp"
#include "quorvel_app/panels/inspector/drain.hpp"
#include "quorvel_app/panels/inspector/hollow.hpp"
#include "quorvel_app/panels/inspector/scope.hpp"
#include "quorvel_app/panels/inspector/looks.hpp"
#include "quorvel_app/panels/inspector/paint.hpp"
#include "quorvel_app/panels/inspector/shape.hpp"
#include "quorvel_app/panels/inspector/supports.hpp"
#include "quorvel_app/preview.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/fonts.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"
#include "quorvel_app/text.hpp"

namespace quorvel_app::panels::inspector {

using workspace::Tool;
namespace layout = ui::widgets::layout;
using status::Status;

namespace {

constexpr float SUMMARY_SIZE = 11.5F;
constexpr ui::theme::Colour FOOT_FILL{17, 20, 24, 255};
constexpr float FOOT_MARGIN = 12;
constexpr float FOOT_ROUNDING = 7;
constexpr float FOOT_SPACING = 6;
// Two measuring planes at most this far from parallel read as parallel (degrees).
constexpr float PARALLEL_DEG = 1.0F;

std::size_t count_targets(const scene::Scene& scene) {
    return static_cast<std::size_t>(
        std::ranges::count_if(scene.objects, [&](const auto& o) { return scene.is_target(o); }));
}

Summary muted(std::string text) { return Summary{std::move(text), looks::MUTED}; }

// One selected model gives its name and several give a count. An empty selection, or a single id
// the scene no longer finds, gives no summary.
std::optional<Summary> select_summary(const scene::Scene& scene) {
    if (scene.selection.empty()) return std::nullopt;
    if (scene.selection.size() == 1) {
        const scene::SceneObject* o = scene.find(scene.selection.front());
        if (o == nullptr) return std::nullopt;
        return muted(o->name);
    }
    return muted(fmt::format("{} selected", scene.selection.size()));
}

std::optional<Summary> measure_summary(const measure::Measure& m) {
    // Point measuring reports what the pointer snapped to; plane measuring reports only whether
    // two picked planes are parallel, and so needs both.
    if (!m.planes) {
        switch (m.snap) {
            case measure::SNAP_CORNER: return muted("on a corner");
            case measure::SNAP_EDGE: return muted("on an edge");
            default: return muted("free");
        }
    }
    if (!m.first_plane || !m.second_plane) return std::nullopt;
    const auto& a = m.first_plane->normal;
    const auto& b = m.second_plane->normal;
    // The absolute value makes faces that look in opposite directions count as parallel: normals
    // (0,0,1) and (0,0,-1) give 1 and so 0 degrees. The sum is the cosine only for normals of unit
    // length.
    const float dot = std::abs(a.x * b.x + a.y * b.y + a.z * b.z);
    // Rounding can push the cosine slightly above 1, where acos returns NaN and the comparison
    // below would fail for planes that are exactly parallel.
    const float deg = std::acos(std::min(dot, 1.0F)) * 180.0F / std::numbers::pi_v<float>;
    if (deg <= PARALLEL_DEG) return muted("parallel");
    return std::nullopt;
}

// Prefers a finished measurement that fits the current printer panel and settings. Without one it
// says "checking" while a measurement runs, and otherwise nothing.
std::optional<Summary> check_summary(const state::Machine& machine) {
    const auto& slicing = machine.slicing;
    if (slicing.printer) {
        if (const auto raster = preview::panel_of(slicing)) {
            const core_analysis::stack::Measured* measured =
                machine.preview.measured(*raster, preview::measure_settings(slicing));
            if (measured != nullptr) {
                // Kept per measurement: the risk list is sorted once, not every frame.
                const auto facts = check::facts(*measured);
                const auto& worst = facts->worst;
                if (!worst) return muted("no issues");
                const std::size_t n = facts->risks.size();
                // Relies on the numeric order of the risk kinds: values 0 and 1 are shown in red
                // and later ones in amber. Reordering that enum changes the colours.
                const bool severe = static_cast<int>(worst->kind) <= 1;
                return Summary{n == 1 ? std::string("1 issue") : fmt::format("{} issues", n),
                               severe ? looks::RED : looks::AMBER};
            }
        }
    }
    if (machine.preview.measuring) return Summary{"checking", looks::HINT};
    return std::nullopt;
}

std::optional<Summary> export_summary(const state::Machine& machine) {
    // Once a file has been sent, the printer's label replaces the file extension.
    if (machine.network.sent) return Summary{fmt::format("on {}", machine.network.sent->label), looks::ACCENT_LIGHT};
    return muted(fmt::format(".{}", machine.slicing.format.extension()));
}

// ---- Foot actions of the tools this module runs itself.

void hollow_action(Window& window) {
    // The stored job decides what the foot shows: its progress while it exists, the start button
    // otherwise.
    if (window.tools.hollow.job) {
        hollow::running(*window.tools.hollow.job);
    } else {
        hollow::start(window);
    }
}

// The foot shows one of three things, tested in this order: the dig button when channel points are
// waiting, the progress of a drainage check, or the button that starts a check.
void drain_action(Window& window) {
    scene::Scene& scene = window.doc.scene;
    state::Tools& tools = window.tools;
    std::size_t pending = 0;
    for (const scene::SceneObject& o : scene.objects) {
        // Adds up the points drawn on each target model. The sum decides whether the dig button
        // appears and is the number in its label.
        if (scene.is_target(o)) pending += o.hollow.drawing.size();
    }
    if (tools.channel_mode && pending > 0) {
        if (looks::main_button("\uE210", fmt::format("Dig the channel ({} points)", pending), true,
                               "A tube of the hole size runs under every point, open at its two ends alone.")) {
            // Digging changes the models, so an earlier drainage check no longer describes them
            // and the button goes back to "Check drainage".
            tools.trap_checked = false;
            std::size_t made = 0;
            for (scene::SceneObject& o : scene.objects) {
                if (!scene.is_target(o) || o.hollow.drawing.empty()) continue;
                // A model with drain numbers of its own uses its own hole size; the others use the
                // tool's.
                const float hole = o.own.drain ? o.own.drain->diameter_mm : tools.drain.diameter_mm;
                // Only channels that finish_channel reports as made are counted, so the message
                // can name fewer than the number of models with points.
                if (o.hollow.finish_channel(o.transform, hole)) ++made;
            }
            window.machine.status = Status::Message{text::counted(made, "channel", "channels") + " dug"};
            // Called once after the loop, so the rebuild sees the channels of every model
            // together.
            drain::rebuild_around_cuts(window);
        }
        // Returns even when the button wasn't pressed, so the check button doesn't appear beside
        // the dig button.
        return;
    }
    if (tools.trapped) {
        looks::running("Looking for trapped resin");
        return;
    }
    const bool any_model = !scene.objects.empty();
    if (looks::main_button("\uE210", tools.trap_checked ? "Check again" : "Check drainage", any_model,
                           "Cuts the plate and follows the air through it, looking for resin with no way out.")) {
        std::vector<job::trapped::TrapTask> tasks = job::trapped::tasks_of(scene);
        // The button needs only some object in the scene, while a check needs at least one task. A
        // plate whose models yield none ends here with a message instead of an empty job.
        if (tasks.empty()) {
            window.machine.status = Status::Failed{"nothing visible on the plate to check"};
        } else {
            tools.trap_checked = false;
            // The layer height is handed over when the job starts. The stored job is what makes
            // the next frame show progress in place of the button.
            tools.trapped = job::trapped::TrapJob::spawn(std::move(tasks), window.machine.slicing.layer_height_mm);
            window.machine.status = Status::Message{"Checking drainage"};
        }
    }
}

void supports_action(Window& window) {
    auto& tool = window.tools.supports;
    if (tool.job) {
        supports::running(window);
        return;
    }
    const scene::Scene& scene = window.doc.scene;
    const bool any = count_targets(scene) > 0;
    // Supports that already stand change only the wording of the button, not what a press does.
    const bool grown = supports::standing(scene).placed != 0;
    const std::string hover = fmt::format("Cuts {} to find what hangs over nothing.", scene.scope());
    if (looks::main_button("\uE67C", grown ? "Grow them again" : "Grow the supports", any, hover)) {
        std::vector<job::place::SupportTask> tasks = job::place::tasks_of(scene, tool);
        if (tasks.empty()) {
            window.machine.status = Status::Failed{"nothing visible on the plate to hold up"};
        } else {
            // The tasks are built here from the scene and moved into the job, together with the
            // layer height of this moment.
            tool.job = job::place::SupportJob::spawn(std::move(tasks), window.machine.slicing.layer_height_mm);
            window.machine.status = Status::Message{"Placing supports"};
        }
    }
    // Explains the greyed button, which is disabled when no model is a target.
    if (!any) looks::hint_line("Nothing visible on the plate to hold up.");
}

void paint_action(Window& window) {
    scene::Scene& scene = window.doc.scene;
    auto& tool = window.tools.supports;
    // One target model with paint on it is enough to enable the button. Paint on models outside
    // the current scope doesn't count.
    const bool painted = std::ranges::any_of(
        scene.objects, [&](const auto& o) { return scene.is_target(o) && o.supports.painted.any(); });
    // A greyed button says why it is greyed.
    if (!looks::main_button("\uE67C", "Fill painted areas", painted,
                            painted ? std::string_view() : "Paint an area on a model first")) {
        return;
    }
    std::size_t added = 0;
    // The tasks run one after another on this thread, so the supports are in place when the click
    // has been handled. The full namespace is needed because plain `supports` means the
    // inspector's own module here.
    for (const quorvel_app::supports::FillTask& task : quorvel_app::supports::fill(tool, scene)) {
        const quorvel_app::supports::Filled filled = task.run();
        scene::SceneObject* o = scene.find(filled.id);
        // The points are attached by looking the model up by id; a task whose model isn't found is
        // skipped.
        if (o == nullptr) continue;
        for (const auto& p : filled.points) {
            const std::size_t before = o->supports.points.size();
            core_supports::model::add(o->supports, p, o->transform, tool.active);
            // Counts how far the list really grew and not how many points were offered. If five
            // points take it from 10 to 13, the message reports 3.
            added += o->supports.points.size() - before;
        }
    }
    window.machine.status = Status::Message{fill_message(added)};
}

// ---- Bodies of the tools this module draws itself.

template <class F>
auto flat_block(std::string_view title, F&& content) {
    // The returned block carries the value of `content` in its `body`, which is how the settings
    // blocks below pass on which model they edit.
    return layout::block(title, std::nullopt, layout::NoControl{}, std::forward<F>(content));
}

void hollow_body(Window& window) {
    const auto own = flat_block("Settings", [&] { return hollow::own_numbers(window); });
    // Two layers of optional are folded into one: a block that returned no body counts the same as
    // one that named no model, and editing then applies to the tool's numbers.
    const std::optional<scene::ObjectId> target = own.body ? *own.body : std::nullopt;
    // The sections edit the tool's slot: in Model scope it holds the model's numbers
    // for the length of the edit.
    scope::edit_in_scope(target, window.doc.scene, window.tools, scope::hollow_access(),
                         [&](state::Tools&) { hollow::settings(window); });
    flat_block("Already done", [&] { hollow::done(window); });
}

void drain_body(Window& window) {
    const auto own = flat_block("Settings", [&] { return drain::own_numbers(window); });
    // Folded as in hollow_body, but here the target goes straight to drain::opening without an
    // edit scope around it.
    const std::optional<scene::ObjectId> target = own.body ? *own.body : std::nullopt;
    flat_block("Trapped resin", [&] { drain::trapped(window); });
    flat_block("Opening", [&] { drain::opening(window, target); });
}

}  // namespace

// Gives the short text for the head of the card, or nothing when the tool has nothing to report.
// header() asks for it again on each frame, so it follows the state without being stored.
std::optional<Summary> summary(const Window& window, Tool tool) {
    const scene::Scene& scene = window.doc.scene;
    const state::Tools& tools = window.tools;
    switch (tool) {
        case Tool::Select: return select_summary(scene);
        case Tool::Measure: return measure_summary(tools.measure);
        case Tool::Hollow: return muted(fmt::format("{:.2f} mm", tools.hollow.options.thickness_mm));
        case Tool::Drain: {
            const std::size_t n = drain::pockets(scene).size();
            if (n == 0) return std::nullopt;
            return Summary{fmt::format("{} trapped", n), looks::RED};
        }
        case Tool::Cut:
        case Tool::Relief: return std::nullopt;
        case Tool::Supports: {
            const std::size_t n = supports::standing(scene).placed;
            if (n == 0) return std::nullopt;
            return muted(std::to_string(n));
        }
        case Tool::Paint: {
            const auto& s = tools.supports;
            // The active index can lie beyond the groups, for example when there are none, so it
            // is checked before use.
            if (s.active >= s.groups.size()) return std::nullopt;
            return muted(s.groups[s.active].name);
        }
        case Tool::Shape: return muted(tools.supports.profile.name);
        case Tool::Check: return check_summary(window.machine);
        case Tool::Export: return export_summary(window.machine);
        case Tool::PrintSettings:
            // The layer height is kept in millimetres and shown in micrometres: 0.05 mm with 2.5 s
            // of exposure reads "50 µm, 2.50 s".
            return muted(fmt::format("{:.0f} µm, {:.2f} s", window.machine.slicing.layer_height_mm * 1000.0F,
                                     window.machine.slicing.resin.exposure_s));
    }
    return std::nullopt;
}

// Expects the cursor at the left limit, level with the top of the head row, and the work
// rectangle's right edge at the right limit. cards::inspector sets up both through its scope.
void header(Window& window, Tool tool) {
    const std::optional<Summary> s = summary(window, tool);
    if (!s) return;
    // Laid out from the row's right end, cut with "…" where it would reach the help mark.
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float left = at.x;
    const float right = w->WorkRect.Max.x;
    ImFont* font = ui::fonts::get(ui::fonts::Family::proportional(), SUMMARY_SIZE);
    // The room is floored at 0, because a long title in a narrow card can put the left limit
    // beyond the right one.
    const std::string text = ui::paint::ellipsize(s->text, std::max(right - left, 0.0F), font, SUMMARY_SIZE);
    const float width = ui::paint::text_width(text, font, SUMMARY_SIZE);
    const float y = at.y + (cards::INSPECTOR_HEAD_HEIGHT - SUMMARY_SIZE) / 2;
    // Flush right: with the right limit at 300 and text 80 wide, drawing starts at 220.
    const ImVec2 pos(right - width, y);
    ui::paint::text(ImGui::GetWindowDrawList(), pos, s->colour, text, font, SUMMARY_SIZE);
    ui::access::record(ui::access::Node{.role = ui::access::Role::Label,
                                        .label = text,
                                        .x = pos.x,
                                        .y = pos.y,
                                        .width = width,
                                        .height = SUMMARY_SIZE});
}

void body(Window& window, Tool tool) {
    switch (tool) {
        case Tool::Select: select_body(window); break;
        case Tool::Measure: measure_body(window); break;
        case Tool::Hollow: hollow_body(window); break;
        case Tool::Drain: drain_body(window); break;
        case Tool::Cut: cut_body(window); break;
        case Tool::Relief: relief_body(window); break;
        case Tool::Supports:
            // Supports and Paint both begin with the profile section, so the profile can be
            // changed from either tool.
            shape::profile_section(window);
            supports::ui(window);
            break;
        case Tool::Paint:
            shape::profile_section(window);
            paint::ui(window);
            break;
        case Tool::Shape: shape::ui(window); break;
        case Tool::Check: check_body(window); break;
        case Tool::Export: export_body(window); break;
        case Tool::PrintSettings: print_body(window); break;
    }
}

std::string fill_message(std::size_t added) {
    if (added == 0) return "The painted areas had nowhere to put a support";
    if (added == 1) return "Filled the painted areas with 1 support";
    return fmt::format("Filled the painted areas with {} supports", added);
}

// Must list the same tools as the switch in action(). A tool named only here gets an empty strip,
// and one named only there doesn't get its button drawn.
bool has_foot(Tool tool) {
    switch (tool) {
        case Tool::Hollow:
        case Tool::Drain:
        case Tool::Cut:
        case Tool::Relief:
        case Tool::Supports:
        case Tool::Paint:
        case Tool::Export: return true;
        default: return false;
    }
}

void action(Window& window, Tool tool) {
    switch (tool) {
        case Tool::Hollow: hollow_action(window); break;
        case Tool::Drain: drain_action(window); break;
        case Tool::Cut: cut_action(window); break;
        case Tool::Relief: relief_action(window); break;
        case Tool::Supports: supports_action(window); break;
        case Tool::Paint: paint_action(window); break;
        case Tool::Export: export_action(window); break;
        default: break;
    }
}

// Draws the action on a filled strip whose height is known only after the action has been laid
// out. For a tool without an action it returns before touching the layout.
void foot(Window& window, Tool tool) {
    if (!has_foot(tool)) return;
    ImDrawList* list = ImGui::GetWindowDrawList();
    ImDrawListSplitter splitter;
    // Channels are merged in order, so the fill drawn later into channel 0 ends up behind the
    // controls drawn first into channel 1.
    splitter.Split(list, 2);
    splitter.SetCurrentChannel(list, 1);
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0F);
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    const float work_right = w->WorkRect.Max.x;
    const float content_right = w->ContentRegionRect.Max.x;
    // Both right edges are pulled in, since widgets can take their width from either one. In a
    // strip 300 wide the controls run from 12 to 288. Both must be put back below, or the rest of
    // the window would stay narrowed.
    w->WorkRect.Max.x = top.x + width - FOOT_MARGIN;
    w->ContentRegionRect.Max.x = top.x + width - FOOT_MARGIN;
    ImGui::SetCursorScreenPos(ImVec2(top.x + FOOT_MARGIN, top.y + FOOT_MARGIN));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, FOOT_SPACING));
    ImGui::BeginGroup();
    action(window, tool);
    ImGui::EndGroup();
    ImGui::PopStyleVar();
    // The last item is the group around the action, so its lower edge covers everything the action
    // drew. It must be read before another item is submitted.
    const float bottom = ImGui::GetItemRectMax().y + FOOT_MARGIN;
    w->WorkRect.Max.x = work_right;
    w->ContentRegionRect.Max.x = content_right;
    splitter.SetCurrentChannel(list, 0);
    list->AddRectFilled(top, ImVec2(top.x + width, bottom), ui::paint::to_imgui(FOOT_FILL), FOOT_ROUNDING,
                        ImDrawFlags_RoundCornersBottom);
    splitter.Merge(list);
    // Goes back to the top and claims the strip as one item, margins included: an action 40 high
    // takes 64. Otherwise the layout would end at the last control and leave out the lower margin.
    ImGui::SetCursorScreenPos(top);
    ImGui::Dummy(ImVec2(width, bottom - top.y));
}

}  // namespace quorvel_app::panels::inspector
