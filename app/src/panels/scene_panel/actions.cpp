// The scene list's foot: the action row (Duplicate, Array, Arrange the plate, Remove
// from the plate), its cells, the array pop-up, and the duplicate operation the row,
// the Edit menu and the Duplicate shortcut share.

#include <algorithm>
#include <cfloat>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "popups.hpp"
#include "quorvel_app/arrange.hpp"
#include "quorvel_app/panels/scene_panel.hpp"
#include "quorvel_app/shortcuts.hpp"
#include "quorvel_app/state/state.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/widgets/button.hpp"
#include "quorvel_app/ui/widgets/field.hpp"

namespace quorvel_app::panels::scene_panel {

namespace button = ui::widgets::button;
namespace field = ui::widgets::field;

namespace {

const ui::theme::Palette& P = ui::theme::palette;

constexpr float LAY_OUT_HEIGHT = 32;
constexpr const char* ARRAY_HOVER = "Array";
constexpr const char* ARRANGE_HOVER = "Arrange the plate";

// "Lay out": a quiet raised tone.
constexpr button::ButtonColours LAY_OUT_COLOURS{
    .outline = ui::theme::Colour{57, 65, 75, 255},
    .fill = ui::theme::Colour{30, 35, 41, 255},
    .ink = ui::theme::Colour{239, 235, 229, 255},
    .hover_fill = ui::theme::Colour{39, 45, 52, 255},
    .press_fill = ui::theme::Colour{49, 56, 64, 255},
};

button::Response action_square(const char* glyph, std::string_view hover) {
    return button::square(glyph, hover,
                          button::SquareLook{.size = SQUARE_SIZE, .glyph_size = SQUARE_GLYPH_SIZE, .selected = false});
}

}  // namespace

// Copies each selected model and shifts the copy along x by the model's own width plus the array
// gap: 30 mm wide with a gap of 5 gives a shift of 35. An empty selection returns at once.
void duplicate_selection(scene::Scene& scene, const state::Tools& tools) {
    // A copy, so the loop walks the original ids whatever happens to the scene's selection while
    // objects are being added.
    const std::vector<scene::ObjectId> ids = scene.selection;
    if (ids.empty()) return;
    const float gap = tools.array.gap_mm;
    std::vector<scene::ObjectId> made;
    made.reserve(ids.size());
    for (const scene::ObjectId id : ids) {
        // Looked up afresh for each id and not used after duplicate, which adds to the scene's
        // objects. An id without a model is skipped.
        const scene::SceneObject* model = scene.find(id);
        if (model == nullptr) continue;
        const std::optional<scene::Bounds> bounds = model->world_bounds();
        // A model without bounds counts as 0 wide, so its copy is shifted by the gap alone.
        const float width = bounds ? bounds->max.x - bounds->min.x : 0.0F;
        if (const auto copy = scene.duplicate(id, scene::Vec3{width + gap, 0.0F, 0.0F})) made.push_back(*copy);
    }
    // The copies become the selection, so duplicating again continues from them instead of
    // stacking a second copy on the first.
    scene.select_many(made);
}

// Runs `content` centred in a column `width` wide and then claims the whole column in the layout.
// When not enabled, the content takes no input and its painting is dimmed.
void cell(float width, float content_width, bool enabled, const std::function<void()>& content) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImDrawList* list = ImGui::GetWindowDrawList();
    // Remembers where the content's vertices will begin, so the dimming below touches nothing
    // painted earlier. This relies on the content painting into this same window's draw list.
    const int first = list->VtxBuffer.Size;
    // A 36-pixel button in a 60-pixel column starts 12 pixels in. A column narrower than its
    // content starts it at the left edge instead of before it.
    ImGui::SetCursorScreenPos(ImVec2(at.x + std::max((width - content_width) / 2, 0.0F), at.y));
    ImGui::BeginGroup();
    ImGui::BeginDisabled(!enabled);
    content();
    ImGui::EndDisabled();
    ImGui::EndGroup();
    // EndGroup has just made the group the last item, so this is the height of everything the
    // content submitted.
    const float height = ImGui::GetItemRectSize().y;
    if (!enabled) {
        // Dimmed: what the content painted keeps its colour at the toolkit's disabled
        // opacity.
        const float alpha = ImGui::GetStyle().DisabledAlpha;
        for (int i = first; i < list->VtxBuffer.Size; ++i) {
            ImU32& c = list->VtxBuffer[i].col;
            // Scales the alpha byte alone and rounds it: 200 at an opacity of 0.6 becomes 120. The
            // colour bits are put back unchanged on the next line.
            const auto a = static_cast<ImU32>(static_cast<float>((c >> IM_COL32_A_SHIFT) & 0xFF) * alpha + 0.5F);
            c = (c & ~IM_COL32_A_MASK) | (a << IM_COL32_A_SHIFT);
        }
    }
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy(ImVec2(std::max(width, 0.0F), height));
}

// Edits the settings in place, and `settings` is the window's own tool state when called from
// actions. The gap set here therefore also spaces duplicated models and the arranged plate.
void array(scene::Scene& scene, float width, float depth, core_engine::project::Array& settings,
           std::span<const scene::ObjectId> selection) {
    (void)field::count_row("Columns", settings.columns, "", 0.05, {1, 20});
    (void)field::count_row("Rows", settings.rows, "", 0.05, {1, 20});
    (void)field::number_row("Gap", settings.gap_mm, "mm", 0.1, {0.0F, 50.0F}, 1);
    ImGui::Dummy(ImVec2(0, 4));
    const float full = std::max(ImGui::GetContentRegionAvail().x, 0.0F);
    const button::Response lay_out =
        button::filled_button(ARRAY_GLYPH, "Lay out", ImVec2(full, LAY_OUT_HEIGHT), LAY_OUT_COLOURS, true);
    // The test for an empty selection has to come before front(), which is undefined on an empty
    // span.
    if (lay_out.clicked && !selection.empty()) {
        // Only the first selected model is laid out; the new ids are not needed.
        (void)scene.array(selection.front(), settings.columns, settings.rows, settings.gap_mm, width, depth);
    }
}

// Draws the foot in three stages: the four buttons, which only note their clicks, then the array
// pop-up, then the noted actions. Scene changes from the buttons thus wait until the row has been
// drawn.
void actions(Window& window) {
    scene::Scene& scene = window.doc.scene;
    // What is selected as the frame starts decides every column.
    const std::vector<scene::ObjectId> selection = scene.selection;
    const bool some = !selection.empty();
    const float plate_w = window.doc.plate.volume_mm[0];
    const float plate_d = window.doc.plate.volume_mm[1];

    ImGuiWindow* w = ImGui::GetCurrentWindow();
    if (w->SkipItems) return;
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const float width = std::max(w->WorkRect.Max.x - top.x, 0.0F);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(top, ImVec2(top.x + width, top.y + 1), ui::paint::to_imgui(P.border));

    const float inner = std::max(width - 2 * FOOT_MARGIN, 0.0F);
    // Four columns share the width left by three gaps: an inner width of 218 with a spacing of 6
    // would give (218 - 18) / 4 = 50 each.
    const float column = std::max((inner - 3 * ACTION_SPACING) / 4, 0.0F);
    const float y = top.y + 1 + FOOT_MARGIN;
    const auto at_column = [&](int i) {
        ImGui::SetCursorScreenPos(
            ImVec2(top.x + FOOT_MARGIN + static_cast<float>(i) * (column + ACTION_SPACING), y));
    };

    bool duplicate = false;
    bool array_clicked = false;
    bool arrange = false;
    bool remove = false;
    ImRect array_rect;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ACTION_SPACING, 0));
    at_column(0);
    cell(column, SQUARE_SIZE, some,
         [&] { duplicate = action_square(DUPLICATE_GLYPH, duplicate_hover(selection.size())).clicked; });
    at_column(1);
    cell(column, SQUARE_SIZE, some, [&] {
        const button::Response r = action_square(ARRAY_GLYPH, ARRAY_HOVER);
        array_clicked = r.clicked;
        // Kept in every frame, not just on a click, because the open pop-up is placed against it
        // each time.
        array_rect = r.rect;
    });
    at_column(2);
    // Enabled without a selection, since arranging works on the plate and not on the selected
    // models.
    cell(column, SQUARE_SIZE, true, [&] { arrange = action_square(ARRANGE_GLYPH, ARRANGE_HOVER).clicked; });
    at_column(3);
    const std::string remove_hover = shortcuts::tooltip(shortcuts::Action{.kind = shortcuts::Action::Remove});
    cell(column, SQUARE_SIZE, some, [&] { remove = action_square(REMOVE_GLYPH, remove_hover).clicked; });
    ImGui::PopStyleVar();

    // The cells left the cursor inside the row. This returns to the top and reserves the foot as
    // one block: the 1-pixel line, a margin above and below, and the square.
    ImGui::SetCursorScreenPos(top);
    ImGui::Dummy(ImVec2(width, 1 + 2 * FOOT_MARGIN + SQUARE_SIZE));

    // The array pop-up under its button; it stays open through its own clicks.
    const ImGuiID popup = ImGui::GetID("##array_popup");
    detail::toggle_popup(popup, some && array_clicked);
    if (ImGui::IsPopupOpen(popup, ImGuiPopupFlags_None)) {
        ImGui::SetNextWindowPos(detail::popup_below(popup, array_rect, POPUP_WIDTH, false), ImGuiCond_Always);
        // Equal least and greatest widths fix the width, while the height is free to follow the
        // content.
        ImGui::SetNextWindowSizeConstraints(ImVec2(POPUP_WIDTH, 0), ImVec2(POPUP_WIDTH, FLT_MAX));
        if (ImGui::BeginPopupEx(popup, detail::POPUP_FLAGS)) {
            ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 4));
            array(scene, plate_w, plate_d, window.tools.array, selection);
            ImGui::PopStyleVar();
            ImGui::EndPopup();
        }
    }

    // Applied after all drawing, so every cell and the pop-up used the selection copied at the
    // start. These calls read the scene's live selection, not that copy.
    if (some && duplicate) duplicate_selection(scene, window.tools);
    if (arrange) window.machine.status = arrange::arrange_plate(scene, plate_w, plate_d, window.tools.array.gap_mm);
    if (some && remove) (void)scene.remove_selected();
}

}  // namespace quorvel_app::panels::scene_panel
