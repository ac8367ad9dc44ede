// The scene list's rules (outcome precedence, picks, the other outcomes, the project
// label, the import mark's lines), the plate strip slot and the header row. The rows
// are drawn in scene_panel/rows.cpp, the foot in scene_panel/actions.cpp.

#include "quorvel_app/panels/scene_panel.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "core_base/text.hpp"
#include "quorvel_app/panels/plate_strip.hpp"
#include "quorvel_app/shortcuts.hpp"
#include "quorvel_app/state/state.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/fonts.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/widgets/button.hpp"

namespace quorvel_app::panels::scene_panel {

namespace button = ui::widgets::button;

namespace {

constexpr float HEADER_GAP = 6;
constexpr float TITLE_SIZE = 12;
constexpr float COUNT_SIZE = 11;
constexpr float PROJECT_SIZE = 12.5F;
constexpr const char* TITLE = "Models";

// One line of text at `size` in `font` with its left edge at `left`, its line box
// centred on `centre_y`; answers its width.
float text_centred(ImDrawList* list, ImFont* font, float size, float left, float centre_y, std::string_view text,
                   ui::theme::Colour colour) {
    // Font metrics are given at the font's own size and scaled to the drawn one. Descent is
    // negative, so subtracting it adds: a 24-pixel font with ascent 18 and descent -6, drawn at
    // 12, has k = 0.5 and a line box of 12, which starts 6 above the centre.
    const float k = size / font->FontSize;
    const float box = (font->Ascent - font->Descent) * k;
    ui::paint::text(list, ImVec2(left, centre_y - box / 2), colour, text, font, size);
    return ui::paint::text_width(text, font, size);
}

void record_label(std::string_view text, float x, float y, float width, float height) {
    ui::access::record(ui::access::Node{.role = ui::access::Role::Label,
                                        .label = std::string(text),
                                        .x = x,
                                        .y = y,
                                        .width = width,
                                        .height = height});
}

}  // namespace

// ---- Rules.

std::optional<RowOutcome> settle(const RowEvents& events) {
    // Several events can be set for one row in the same frame, and the first match wins. A row
    // with both `toggle` and `picked` set yields ToggleShown, so the pick is dropped and the
    // selection stays as it was.
    if (events.menu) return events.menu;
    if (events.repair) return RowOutcome{.kind = RowOutcome::Kind::Repair};
    if (events.toggle) return RowOutcome{.kind = RowOutcome::Kind::ToggleShown};
    if (events.picked) return RowOutcome{.kind = RowOutcome::Kind::Picked};
    return std::nullopt;
}

// Changes the selection for a picked row. Shift is tested first, so it wins when both keys are
// held, and an id the scene does not know changes nothing.
void apply_pick(scene::Scene& scene, scene::ObjectId id, Modifiers held) {
    if (scene.find(id) == nullptr) return;
    if (held.shift) {
        // `select_span_to` acts as a plain pick without an anchor on the shown plate.
        scene.select_span_to(id);
        return;
    }
    if (held.command) {
        // A command pick toggles one id and leaves the others alone: picking 2 with {1, 2}
        // selected leaves {1}. The anchor moves to the picked id even when the pick has just
        // deselected it.
        if (std::ranges::find(scene.selection, id) != scene.selection.end()) {
            std::erase(scene.selection, id);
        } else {
            scene.selection.push_back(id);
        }
        scene.anchor = id;
        return;
    }
    scene.selection = {id};
    scene.anchor = id;
}

// Carries out the outcomes that need no modifier keys. Picked does nothing here, because a pick
// depends on the held keys and is the work of apply_pick. An id that is no longer in the scene is
// ignored.
void apply_outcome(scene::Scene& scene, repair::Repairs& repairs, status::Status& status, scene::ObjectId id,
                   const RowOutcome& outcome) {
    scene::SceneObject* model = scene.find(id);
    if (model == nullptr) return;
    switch (outcome.kind) {
        case RowOutcome::Kind::Picked: break;
        case RowOutcome::Kind::ToggleShown: model->visible = !model->visible; break;
        case RowOutcome::Kind::MoveToPlate: {
            const std::uint32_t plate = outcome.plate;
            // Plates are counted from 0, so an index equal to the number of plates is already out
            // of range and moves nothing.
            if (plate >= scene.plates.size()) break;
            const bool selected = std::ranges::find(scene.selection, id) != scene.selection.end();
            // A selected row takes the whole selection with it; any other row moves alone. The
            // list is a copy because the loop below erases from scene.selection, which would upset
            // iterating over it directly.
            const std::vector<scene::ObjectId> moving = selected ? scene.selection : std::vector{id};
            for (const scene::ObjectId m : moving) {
                scene::SceneObject* object = scene.find(m);
                if (object == nullptr) continue;
                object->plate = plate;
                // A model sent to another plate leaves the selection, so the selection does not
                // keep models moved off the shown plate. Moving to the current plate keeps them
                // selected.
                if (plate != scene.current) std::erase(scene.selection, m);
            }
            break;
        }
        case RowOutcome::Kind::Repair: repairs.start(scene, id, status); break;
    }
}

// Gives the file name without its last extension: "bracket.v2.3mf" becomes "bracket.v2". A name
// whose only dot comes first, such as ".draft", is kept whole. There is no label for a missing
// path, a path ending in a slash, "." or "..", or a name that is not valid UTF-8.
std::optional<std::string> project_label(const std::optional<std::filesystem::path>& path) {
    if (!path) return std::nullopt;
    const std::filesystem::path file = path->filename();
    const std::string name = file.native();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    if (!core_base::text::is_utf8(name)) return std::nullopt;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

// Looks at three counts only. Unbalanced edges beyond the boundary ones are not a defect here;
// they give a line in import_lines and so a Notice at most.
bool has_defect(const scene::ImportSummary& summary) {
    const auto& d = summary.diagnostics;
    return d.boundary_edges != 0 || d.degenerate_faces != 0 || d.duplicate_faces != 0;
}

std::vector<std::string> import_lines(const scene::ImportSummary& summary) {
    std::vector<std::string> lines = summary.defects();
    const auto& d = summary.diagnostics;
    // Boundary edges are taken off the unbalanced count so they are not reported twice: 10
    // unbalanced with 4 boundary edges gives "6 edges". With equal counts there is no line.
    if (d.unbalanced_edges > d.boundary_edges) {
        lines.push_back(fmt::format("{} edges where faces lie folded onto each other, sliced as they stand",
                                    d.unbalanced_edges - d.boundary_edges));
    }
    // Repairs come last, after the defects and the folded edges, and each text is moved rather
    // than copied.
    for (std::string& line : summary.repairs()) lines.push_back(std::move(line));
    return lines;
}

// Defects are tested first, so a mesh with both defects and repairs is Broken. A summary with
// repairs or folded edges alone is a Notice, and None means there is no line to show.
MarkKind mark_kind(const scene::ImportSummary& summary) {
    if (has_defect(summary)) return MarkKind::Broken;
    return import_lines(summary).empty() ? MarkKind::None : MarkKind::Notice;
}

// A count of 0 or 1 gets the shortcut's usual tooltip; from 2 on, the text names the number of
// models.
std::string duplicate_hover(std::size_t selected) {
    if (selected > 1) return fmt::format("Duplicate {} models", selected);
    return shortcuts::tooltip(shortcuts::Action{.kind = shortcuts::Action::Duplicate});
}

// ---- Drawing.

void ui(state::Doc& doc) {
    // The strip's request is applied before anything else of the list is drawn.
    if (const auto request = plate_strip::ui(doc.scene)) plate_strip::apply(doc.scene, *request);
}

// Lays the row out from both ends: the title and count from the left, the Import square from the
// right, and the project name in what remains. Text is painted straight into the draw list, so
// each piece is also recorded as a label by hand.
void header(std::string_view readout, ui::theme::Colour colour, const ui::theme::Palette& palette, state::Doc& doc,
            status::Status& status, platform::dialogs::FileDialogs* dialogs) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    if (w->SkipItems) return;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float left = at.x;
    const float right = w->WorkRect.Max.x;
    const float height = 40;
    const float mid = at.y + height / 2;
    ImDrawList* list = ImGui::GetWindowDrawList();

    // From the left: the title and the count.
    ImFont* title_font = ui::fonts::get(ui::fonts::Family::semibold(), TITLE_SIZE);
    const float title_w = text_centred(list, title_font, TITLE_SIZE, left, mid, TITLE, palette.text_soft);
    record_label(TITLE, left, mid - TITLE_SIZE / 2, title_w, TITLE_SIZE);
    float x = left + title_w + HEADER_GAP;
    ImFont* count_font = button::proportional(COUNT_SIZE);
    const float count_w = text_centred(list, count_font, COUNT_SIZE, x, mid, readout, colour);
    record_label(readout, x, mid - COUNT_SIZE / 2, count_w, COUNT_SIZE);
    x += count_w + HEADER_GAP;

    // From the right: the Import square, then the project's name.
    const float square_left = right - SQUARE_SIZE;
    ImGui::SetCursorScreenPos(ImVec2(square_left, mid - SQUARE_SIZE / 2));
    const std::string hover = shortcuts::tooltip(shortcuts::Action{.kind = shortcuts::Action::ImportModel});
    const button::Response import_square = button::square(
        IMPORT_GLYPH, hover,
        button::SquareLook{.size = SQUARE_SIZE, .glyph_size = SQUARE_GLYPH_SIZE, .selected = false});

    if (const std::optional<std::string> name = project_label(doc.project_path)) {
        ImFont* font = button::proportional(PROJECT_SIZE);
        const float limit = square_left - HEADER_GAP;
        // The name gets the room between the count and the square, less the gaps. On a narrow
        // panel that can turn negative, hence the floor of 0. The shortened text is measured again
        // so that its right edge lands on `limit`.
        const std::string shown = ui::paint::ellipsize(*name, std::max(limit - x, 0.0F), font, PROJECT_SIZE);
        const float width = ui::paint::text_width(shown, font, PROJECT_SIZE);
        const float name_left = limit - width;
        text_centred(list, font, PROJECT_SIZE, name_left, mid, shown, palette.text_weak);
        record_label(shown, name_left, mid - PROJECT_SIZE / 2, width, PROJECT_SIZE);
    }

    // Placing the square moved the cursor. Going back to the start and adding one item of the full
    // size makes the row take exactly 40 pixels, whatever was drawn inside it.
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy(ImVec2(std::max(right - left, 0.0F), height));

    // Handled after the layout is complete. The first two volume values go along as the plate's
    // width and depth in millimetres.
    if (import_square.clicked) {
        const import::PlateSize plate{.width_mm = doc.plate.volume_mm[0], .depth_mm = doc.plate.volume_mm[1]};
        doc.imports.open_dialog(dialogs, plate, status);
    }
}

}  // namespace quorvel_app::panels::scene_panel
