#pragma once
// Which numbers the Hollow and Drain tools edit: the plate's, which every model
// without numbers of its own follows, or the own numbers of the one selected model.
//
// A `ScopeAccess` reaches a tool's plate numbers in the tools state and a model's own
// numbers of that kind. The scope itself is not stored: each frame it is Model when
// exactly one id is selected and that model keeps own numbers of the kind, Plate
// otherwise. `switch_` draws the "Applies to" row and applies a change of scope;
// `edit_in_scope` lends the model's own numbers to the plate slot for the length of
// one edit, so the edit never knows which numbers it works on and the plate numbers
// come out of a Model-scope edit bit for bit as they went in.
//
// UI thread only; `switch_` inside the frame, the rest anywhere on that thread.

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "printer_profiles/settings.hpp"
#include "quorvel_app/scene.hpp"
#include "quorvel_app/state/state.hpp"

namespace quorvel_app::panels::inspector::scope {

template <class T>
struct ScopeAccess {
    T& (*plate)(state::Tools& tools);
    std::optional<T>& (*own_mut)(scene::SceneObject& model);
    const std::optional<T>& (*own_ref)(const scene::SceneObject& model);
};

// The Hollow tool's access (the hollow numbers) and the Drain tool's (the drain ones).
[[nodiscard]] const ScopeAccess<printer_profiles::settings::HollowState>& hollow_access();
[[nodiscard]] const ScopeAccess<printer_profiles::settings::DrainState>& drain_access();

// The one selected id, or none when nothing or several are selected.
[[nodiscard]] std::optional<scene::ObjectId> candidate(const scene::Scene& scene);

// Whether the current scope is Model: the candidate names a model that keeps own
// numbers of the kind.
template <class T>
[[nodiscard]] bool model_scope(const scene::Scene& scene, const ScopeAccess<T>& access) {
    const auto id = candidate(scene);
    if (!id) return false;
    const scene::SceneObject* model = scene.find(*id);
    return model != nullptr && access.own_ref(*model).has_value();
}

// The models of the shown plate (hidden ones included) that keep own numbers of the kind.
template <class T>
[[nodiscard]] std::size_t own_count(const scene::Scene& scene, const ScopeAccess<T>& access) {
    std::size_t n = 0;
    for (const scene::SceneObject& model : scene.objects) {
        if (scene.on_plate(model) && access.own_ref(model).has_value()) ++n;
    }
    return n;
}

// The hint under the row, or none.
[[nodiscard]] std::optional<std::string> hint_text(bool has_candidate, bool model, std::size_t count);

// Applies a change of scope to `to_model` for the candidate: to Model copies the plate
// numbers into the model, to Plate removes its own numbers. Nothing without a
// candidate or when it names no model.
template <class T>
void change(scene::Scene& scene, state::Tools& tools, const ScopeAccess<T>& access, bool to_model) {
    const auto id = candidate(scene);
    if (!id) return;
    scene::SceneObject* model = scene.find(*id);
    if (model == nullptr) return;
    if (to_model) {
        access.own_mut(*model) = access.plate(tools);
    } else {
        access.own_mut(*model).reset();
    }
}

namespace detail {
// Draws the "Applies to" row with the scope `model`, enabled when `enabled`; the scope
// clicked this frame.
[[nodiscard]] bool applies_to_row(bool model, bool enabled);
// Draws the hint under the row.
void hint(bool has_candidate, bool model, std::size_t count);
}  // namespace detail

// The "Applies to" row and the hint under it; applies a change of scope at once. The
// edited model after it: the candidate in Model scope, none in Plate scope.
template <class T>
std::optional<scene::ObjectId> switch_(scene::Scene& scene, state::Tools& tools, const ScopeAccess<T>& access) {
    const auto id = candidate(scene);
    const bool before = model_scope(scene, access);
    const bool clicked = detail::applies_to_row(before, id.has_value());
    if (clicked != before) change(scene, tools, access, clicked);
    const bool model = model_scope(scene, access);
    detail::hint(id.has_value(), model, own_count(scene, access));
    return model ? id : std::nullopt;
}

// Runs `edit` (an operation on the tools state that reads and writes only the kind's
// plate slot) on the numbers in scope: the own numbers of `edited` when it names a
// model that keeps them, else the plate numbers. Returns what `edit` returns.
template <class T, class F>
decltype(auto) edit_in_scope(std::optional<scene::ObjectId> edited, scene::Scene& scene, state::Tools& tools,
                             const ScopeAccess<T>& access, F&& edit) {
    scene::SceneObject* model = edited ? scene.find(*edited) : nullptr;
    if (model == nullptr || !access.own_ref(*model).has_value()) return std::forward<F>(edit)(tools);
    T& slot = access.plate(tools);
    const T kept = slot;
    slot = *access.own_ref(*model);
    // Put back the plate numbers however the edit ends.
    struct Restore {
        scene::Scene& scene;
        state::Tools& tools;
        const ScopeAccess<T>& access;
        scene::ObjectId id;
        T kept;
        ~Restore() {
            T& slot = access.plate(tools);
            const T result = slot;
            slot = kept;
            if (scene::SceneObject* again = scene.find(id)) access.own_mut(*again) = result;
        }
    } restore{scene, tools, access, *edited, kept};
    return std::forward<F>(edit)(tools);
}

}  // namespace quorvel_app::panels::inspector::scope
