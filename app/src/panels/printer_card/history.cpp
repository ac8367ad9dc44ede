/*
 * Shows a printer's past prints as a grid of picture tiles and decides when they have to be
 * fetched. area is the way in: from the extras it picks between asking for the history, waiting
 * and drawing, and its answer is the errand the caller should run. tiles walks the tasks and finds
 * each one's picture, and tile draws one of them. grid works out the columns for both the drawing
 * and content_height, so the predicted height follows the same layout.
 */
#include "quorvel_app/panels/printer_card/history.hpp"

#include "lines.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "quorvel_app/panels/printer_card/controls.hpp"
#include "quorvel_app/render/textures.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/fonts.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/widgets/button.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"
#include "quorvel_app/ui/widgets/list.hpp"

namespace quorvel_app::panels::printer_card::history {

namespace {

using network::errands::Errand;
using ui::paint::to_imgui;
using ui::theme::Colour;
namespace button = ui::widgets::button;
namespace layout = ui::widgets::layout;

constexpr Colour TEXT{239, 235, 229, 255};
constexpr Colour FAINT{138, 142, 148, 255};
constexpr Colour AMBER{232, 176, 67, 255};
constexpr Colour CARD_FILL{12, 14, 17, 255};

constexpr float TILE_STEP = 140;
constexpr float PICTURE_RATIO = 0.75F;
constexpr float ROW_TEXT_ROOM = 64;
constexpr float AREA_ROOM = 48;
constexpr float ROUNDING = 6;
constexpr float PLACEHOLDER_GLYPH_SIZE = 22;
constexpr float NAME_SIZE = 12.5F;
constexpr float STATUS_SIZE = 11;
constexpr float LINE_GAP = 2;
constexpr const char* CUBE_GLYPH = "\uE1DA";
constexpr const char* READ_AGAIN_GLYPH = "\uE038";

// Calling this draws the button, so callers must test their other conditions first.
bool read_again() { return button::quiet_button(READ_AGAIN_GLYPH, "Read again").clicked; }

}  // namespace

// A width that is negative, infinite or not a number counts as zero. A row of n tiles has n - 1
// gaps, so GAP is added to the width before dividing by a step that covers one tile and its gap.
Grid grid(float width) {
    const float W = std::isfinite(width) ? std::max(width, 0.0F) : 0.0F;
    const float fit = std::floor((W + GAP) / TILE_STEP);
    // Clamped before the cast, because converting a float outside the integer's range is
    // undefined. The lower bound of 1 also keeps the divisions by cols here and in content_height
    // valid.
    const auto cols = static_cast<std::uint32_t>(std::clamp(fit, 1.0F, 1.0e6F));
    const float w = (W - GAP * static_cast<float>(cols - 1)) / static_cast<float>(cols);
    return Grid{.cols = cols, .w = std::max(w, 0.0F)};
}

float content_height(float width, std::size_t tasks) {
    const Grid g = grid(width);
    // Division rounded up: 7 tasks in 3 columns give (7 + 2) / 3 = 3 rows. An empty history still
    // counts as one row.
    const std::size_t rows = std::max<std::size_t>(1, (tasks + g.cols - 1) / g.cols);
    return static_cast<float>(rows) * (PICTURE_RATIO * g.w + ROW_TEXT_ROOM) + AREA_ROOM;
}

// Drops the folders: "a/b/part" gives "part", and a name without a slash is kept whole. The answer
// is a view into the argument.
std::string_view short_name(std::string_view task_name) {
    const std::size_t slash = task_name.rfind('/');
    return slash == std::string_view::npos ? task_name : task_name.substr(slash + 1);
}

std::string status_line(const net_sdcp::task::Task& task, std::uint64_t now_s) {
    // The later of the two times is used, so a task whose end time is zero is dated by its start.
    const std::string when = ui::widgets::ago(std::max(task.begin_time, task.end_time), now_s);
    const std::uint32_t total = task.slice_information ? task.slice_information->total_layer_numbers : 0;
    // A total of zero stands for unknown, which avoids a text such as "at layer 12 of 0".
    const std::string where = total != 0 ? fmt::format("at layer {} of {}", task.already_print_layer, total)
                                         : fmt::format("at layer {}", task.already_print_layer);
    switch (task.task_status) {
        case 1: return fmt::format("Finished {}", when);
        case 2: return fmt::format("Failed {}, {}", where, when);
        case 3: return fmt::format("Stopped {}, {}", where, when);
        default: return when;
    }
}

// The group makes picture, name and status one item, so that SameLine in tiles places the next
// tile beside the whole of it.
void tile(const net_sdcp::task::Task& task, const network::Texture* picture, float w, std::uint64_t now_s) {
    const float width = std::max(w, 0.0F);
    const float height = PICTURE_RATIO * width;
    ImGui::BeginGroup();
    // Replaces the wide vertical spacing that tiles has pushed, so the lines of one tile stay
    // close together.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, LINE_GAP));
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(width, height));
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImRect box(at, ImVec2(at.x + width, at.y + height));
    // A picture without width or height gets the placeholder; the scale below divides by both.
    if (picture != nullptr && picture->width > 0 && picture->height > 0) {
        // Scaled to fit, centred in the box.
        const float scale = std::min(width / static_cast<float>(picture->width),
                                     height / static_cast<float>(picture->height));
        // In a box of 120 by 90, a picture of 200 by 100 is scaled by the smaller of 0.6 and 0.9,
        // giving 120 by 60, and starts 15 below the top.
        const ImVec2 size(scale * static_cast<float>(picture->width), scale * static_cast<float>(picture->height));
        const ImVec2 min(at.x + (width - size.x) / 2, at.y + (height - size.y) / 2);
        list->AddImage(render::textures::texture_id(*picture), min, ImVec2(min.x + size.x, min.y + size.y));
    } else {
        button::fill(list, box, CARD_FILL, ROUNDING);
        button::glyph_centred(list, box.GetCenter(), CUBE_GLYPH, PLACEHOLDER_GLYPH_SIZE, FAINT);
    }

    const std::string_view name = short_name(task.task_name);
    const std::string cut =
        ui::paint::ellipsize(name, width, ui::fonts::get(ui::fonts::Family::proportional(), NAME_SIZE), NAME_SIZE);
    lines::text_row(cut, name, ui::fonts::Family::proportional(), NAME_SIZE, TEXT);
    const ImGuiID name_id = ImGui::GetID("##tile-name");
    // The hover test is about the item drawn last, so this has to follow the name row directly.
    // The tooltip gives the name before it was cut.
    ui::tooltip::delayed_text(name_id, ImGui::IsItemHovered(), name);

    const std::string status = status_line(task, now_s);
    lines::text_row(status, status, ui::fonts::Family::proportional(), STATUS_SIZE, task.task_status == 2 ? AMBER : FAINT);
    ImGui::PopStyleVar();
    ImGui::EndGroup();
}

void tiles(std::span<const net_sdcp::task::Task> tasks, const network::errands::Extras& extras,
           std::uint64_t now_s) {
    const Grid g = grid(ImGui::GetContentRegionAvail().x);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(GAP, GAP));
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const net_sdcp::task::Task& task = tasks[i];
        // Every tile but the first of a row continues the line: with 3 columns, tiles 0, 3 and 6
        // start new ones.
        if (i % g.cols != 0) ImGui::SameLine(0, GAP);
        const network::Texture* picture = nullptr;
        if (const auto found = extras.pictures.find(task.task_id); found != extras.pictures.end()) {
            // Null when the entry holds something other than a texture, as it is when there is no
            // entry; tile then draws the placeholder.
            picture = std::get_if<network::Texture>(&found->second);
        }
        ImGui::PushID(static_cast<int>(i));
        tile(task, picture, g.w, now_s);
        ImGui::PopID();
    }
    ImGui::PopStyleVar();
}

// Without extras, or with a history never asked for, the errand is answered at once and without a
// click. It is answered again in each frame until the extras show that it was asked.
std::optional<Errand> area(const network::errands::Extras* extras, std::uint64_t now_s) {
    if (extras == nullptr) return Errand::history();
    const bool over = extras->history_asked && !extras->history_loading;
    if (!extras->history) {
        if (!extras->history_asked) return Errand::history();
        if (extras->history_loading) {
            controls::spinner("");
            return std::nullopt;
        }
        // Asked for, no longer loading and still absent: the retry is left to the user, so a
        // failed request does not repeat by itself.
        return read_again() ? std::optional(Errand::history()) : std::nullopt;
    }
    if (extras->history->empty()) {
        layout::hint("It remembers no prints.");
    } else {
        tiles(*extras->history, *extras, now_s);
    }
    // The order matters: while a reload is running, over is false and the button is not drawn,
    // though the old tiles stay on show.
    if (over && read_again()) return Errand::history();
    return std::nullopt;
}

}  // namespace quorvel_app::panels::printer_card::history
