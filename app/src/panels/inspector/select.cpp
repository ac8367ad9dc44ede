// The Select tool's body: with a model picked, the axes row and the Move, Rotation,
// Scale, Place and Mirror blocks over the model picked last; with nothing picked, the
// Selection block.

#include <algorithm>
#include <string>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "quorvel_app/panels/inspector/arms.hpp"
#include "quorvel_app/panels/inspector/looks.hpp"
#include "quorvel_app/panels/inspector/position.hpp"
#include "quorvel_app/ui/memory.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"

namespace quorvel_app::panels::inspector {

namespace layout = ui::widgets::layout;

namespace {

constexpr float AXES_MARGIN = 12;

// The axes choice in a frame with 12 margins all round, then the separator line.
void axes_row(state::Axes& axes) {
    // Every later position is worked out from this corner, since the cursor moves as the row is
    // drawn.
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0F);
    ImGui::SetCursorScreenPos(ImVec2(top.x + AXES_MARGIN, top.y + AXES_MARGIN));
    ImGui::BeginGroup();
    ImGui::PushItemWidth(width - 2 * AXES_MARGIN);
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // PushItemWidth does not bind a widget that measures itself against the window's work
    // rectangle, so the right edge is pulled in as well while the axes are drawn. With the corner
    // at 100 and a width of 300 it becomes 388. The old edge must be put back, or the blocks below
    // would be narrowed too.
    const float right = window->WorkRect.Max.x;
    window->WorkRect.Max.x = top.x + width - AXES_MARGIN;
    position::axes(axes);
    window->WorkRect.Max.x = right;
    ImGui::PopItemWidth();
    ImGui::EndGroup();
    // After EndGroup the last item is the whole group, so its bottom edge is the height the axes
    // really took.
    const float bottom = ImGui::GetItemRectMax().y + AXES_MARGIN;
    ImGui::SetCursorScreenPos(ImVec2(top.x, bottom));
    // Drawing into the draw list takes no room in the layout; the dummy claims the line's one
    // pixel so that the next block starts below it.
    ImGui::Dummy(ImVec2(width, 1));
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(top.x, bottom), ImVec2(top.x + width, bottom + 1),
                                              ui::paint::to_imgui(ui::theme::palette.border));
}

// A switch of the body kept in the kit's memory under `key`, `absent` when never set.
bool& remembered(const char* key, bool absent) { return ui::memory::get_or<bool>(ImGui::GetID(key), absent); }

}  // namespace

namespace select {

// Counts through the scene's own on_plate test, so objects elsewhere in the scene are left out of
// the number.
std::size_t on_plate_count(const scene::Scene& scene) {
    return static_cast<std::size_t>(
        std::ranges::count_if(scene.objects, [&](const scene::SceneObject& o) { return scene.on_plate(o); }));
}

void nothing_picked(scene::Scene& scene) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 8));
    layout::describe(
        "Click a model to pick it. Cmd-click adds one to the selection and shift-click takes everything between, "
        "and every tool then works on what is picked.");
    // The click is handled while the spacing is still pushed, so there is no early way out past
    // the matching pop.
    if (looks::secondary_button("\uE1DC", "Select all", true)) (void)scene.select_here();
    ImGui::PopStyleVar();
}

}  // namespace select

void select_body(Window& window) {
    scene::Scene& scene = window.doc.scene;
    // The return here is what makes the call to back() below valid, as that needs a selection with
    // something in it.
    if (scene.selection.empty()) {
        const std::string aside = fmt::format("{} on the plate", select::on_plate_count(scene));
        (void)layout::block("Selection", aside, layout::NoControl{}, [&] { select::nothing_picked(scene); });
        return;
    }
    // The id is kept rather than a pointer, and each reset looks the model up again after its
    // block has been drawn.
    const scene::ObjectId picked = scene.selection.back();
    const auto volume = window.doc.plate.volume_mm;

    axes_row(window.view.axes);
    // Copied after the axes row, so a change made there already applies to the Rotation and Scale
    // blocks of this frame.
    const state::Axes axes = window.view.axes;

    const auto move = layout::block("Move", std::nullopt, layout::ButtonControl{position::RESET_GLYPH, position::MOVE_RESET},
                                    [&] { position::position(scene, picked); });
    // The reset runs once the block is finished, so it has the last word over an edit made by the
    // block in the same frame. A model that can no longer be found is skipped.
    if (move.control) {
        if (scene::SceneObject* model = scene.find(picked)) (void)position::move_reset(*model, volume);
    }

    const auto turn =
        layout::block("Rotation", std::nullopt, layout::ButtonControl{position::RESET_GLYPH, position::ROTATION_RESET},
                      [&] { position::rotation(scene, picked, axes); });
    if (turn.control) {
        if (scene::SceneObject* model = scene.find(picked)) position::rotation_reset(*model);
    }

    // The block edits a local copy and a second lookup stores it, so no reference into the memory
    // is held while other widgets draw. Both lookups must use the same key at the same ID level to
    // reach one entry.
    bool keep_proportions = remembered("keep the proportions", true);
    const auto size =
        layout::block("Scale", std::nullopt, layout::ButtonControl{position::RESET_GLYPH, position::SCALE_RESET},
                      [&] { position::scale(scene, picked, keep_proportions, axes); });
    remembered("keep the proportions", true) = keep_proportions;
    if (size.control) {
        if (scene::SceneObject* model = scene.find(picked)) position::scale_reset(*model);
    }

    (void)layout::block("Place", std::nullopt, layout::NoControl{}, [&] { position::place(window, picked); });

    // Mirror takes the whole scene and not the model picked last, unlike the blocks above. Its
    // switch starts off and follows the same copy and store pattern.
    bool keep_original = remembered("keep the original", false);
    (void)layout::block("Mirror", std::nullopt, layout::NoControl{}, [&] { position::mirror(scene, keep_original); });
    remembered("keep the original", false) = keep_original;
}

}  // namespace quorvel_app::panels::inspector
