/*
 * Lets the inspector edit a tool's numbers either for the whole plate or for one model. An access
 * table of three functions tells the generic code where the plate's value and a model's optional
 * own value live, so hollow and drain share one path. settings_block settles the scope first, then
 * runs the preset rows on the numbers in that scope, and returns the id of the model being edited,
 * if any. The row and hint helpers take plain flags and counts, so they work for either tool.
 */
#include "quorvel_app/panels/inspector/scope.hpp"

#include <array>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>

#include "quorvel_app/panels/inspector/drain.hpp"
#include "quorvel_app/panels/inspector/hollow.hpp"
#include "quorvel_app/panels/inspector/presets.hpp"
#include "quorvel_app/ui/widgets/field.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"
#include "quorvel_app/ui/widgets/toggle.hpp"

namespace quorvel_app::panels::inspector::scope {

namespace field = ui::widgets::field;
namespace layout = ui::widgets::layout;
namespace toggle = ui::widgets::toggle;
using printer_profiles::settings::DrainState;
using printer_profiles::settings::HollowState;

namespace {

constexpr float SWITCH_WIDTH = 128;

}  // namespace

const ScopeAccess<HollowState>& hollow_access() {
    // Built on the first call and shared from then on, so the returned reference stays valid until
    // the program ends.
    static const ScopeAccess<HollowState> access{
        .plate = [](state::Tools& tools) -> HollowState& { return tools.hollow.options; },
        .own_mut = [](scene::SceneObject& model) -> std::optional<HollowState>& { return model.own.hollow; },
        .own_ref = [](const scene::SceneObject& model) -> const std::optional<HollowState>& {
            return model.own.hollow;
        }};
    return access;
}

const ScopeAccess<DrainState>& drain_access() {
    static const ScopeAccess<DrainState> access{
        .plate = [](state::Tools& tools) -> DrainState& { return tools.drain; },
        .own_mut = [](scene::SceneObject& model) -> std::optional<DrainState>& { return model.own.drain; },
        .own_ref = [](const scene::SceneObject& model) -> const std::optional<DrainState>& {
            return model.own.drain;
        }};
    return access;
}

// Only a selection of exactly one model gives a candidate; an empty selection and one of two or
// more both give nullopt.
std::optional<scene::ObjectId> candidate(const scene::Scene& scene) {
    if (scene.selection.size() != 1) return std::nullopt;
    return scene.selection.front();
}

// The order of the tests sets which text wins. Model scope beats the count, and a candidate with a
// count of 0 gets no hint at all. With no candidate and a count of 3 the text is "3 models keep
// numbers of their own."
std::optional<std::string> hint_text(bool has_candidate, bool model, std::size_t count) {
    if (!has_candidate && count == 0) return std::string("Pick one model to give it numbers of its own.");
    if (model) return std::string("These numbers are this model's alone.");
    if (count == 0) return std::nullopt;
    if (count == 1) return std::string("1 model keeps numbers of its own.");
    return fmt::format("{} models keep numbers of their own.", count);
}

namespace detail {

bool applies_to_row(bool model, bool enabled) {
    static constexpr std::array<std::pair<std::string_view, bool>, 2> SCOPES{{{"Plate", false}, {"Model", true}}};
    bool shown = model;
    field::row("Applies to", [&](field::RowRun& run) {
        run.next(SWITCH_WIDTH, 32);
        ImGui::BeginDisabled(!enabled);
        (void)toggle::Segmented<bool>{.width = SWITCH_WIDTH, .options = SCOPES}.show(shown);
        ImGui::EndDisabled();
    });
    // A disabled row hands back the caller's value, whatever the control left in `shown`.
    return enabled ? shown : model;
}

void hint(bool has_candidate, bool model, std::size_t count) {
    if (const auto text = hint_text(has_candidate, model, count)) layout::hint(*text);
}

}  // namespace detail

}  // namespace quorvel_app::panels::inspector::scope

namespace quorvel_app::panels::inspector {

namespace {

// The "Settings" block of a tool: the scope row, its hint, then the preset rows on the
// numbers in scope. The model whose own numbers the sections below edit, if any.
template <class T>
std::optional<scene::ObjectId> settings_block(Window& window, const scope::ScopeAccess<T>& access,
                                              printer_profiles::store::Kind kind) {
    scene::Scene& scene = window.doc.scene;
    // The scope must be settled before the rows are drawn, because edit_in_scope takes its result.
    const std::optional<scene::ObjectId> edited = scope::switch_(scene, window.tools, access);
    auto& catalogue = window.machine.slicing.catalogue;
    status::Status& status = window.machine.status;
    scope::edit_in_scope(edited, scene, window.tools, access, [&](state::Tools& tools) {
        // The numbers are read from the tools handed to the callback, not from window.tools, so
        // the rows need no branch for a model's own numbers.
        T& numbers = access.plate(tools);
        // The save row is drawn only when the preset bar answers false.
        if (!presets::bar(numbers, kind, catalogue, status)) presets::save_row(numbers, kind, catalogue, status);
    });
    return edited;
}

}  // namespace

std::optional<scene::ObjectId> hollow::own_numbers(Window& window) {
    return settings_block(window, scope::hollow_access(), printer_profiles::store::Kind::Hollow);
}

std::optional<scene::ObjectId> drain::own_numbers(Window& window) {
    return settings_block(window, scope::drain_access(), printer_profiles::store::Kind::Drain);
}

}  // namespace quorvel_app::panels::inspector
