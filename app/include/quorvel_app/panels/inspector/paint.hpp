#pragma once
// The Paint tool's section: the brush, the fill spacings with the clearing of marked
// areas, and the support groups.
//
// The group list changes nothing while it draws: it reports what was asked of it in
// the frame (`GroupRequests`), and `apply` carries the requests out afterwards, each
// only while its group number is still below the number of groups. Dropping a group
// that holds supports waits for a confirmation, kept in the support tool
// (`SupportTool::dropping`) and shown as a modal dialog every frame until one of its
// buttons clears it; Escape and clicks beside it leave it open.
//
// UI thread, inside a frame. Nothing here keeps state of its own; the toolkit keeps
// the rows' rename texts (under an id made from the group number), the rows' menus
// and the dialog's open state.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "printer_profiles/support.hpp"
#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/scene.hpp"
#include "quorvel_app/supports.hpp"
#include "quorvel_app/ui/theme.hpp"

namespace quorvel_app::panels::inspector::paint {

using printer_profiles::support::SupportProfile;
using quorvel_app::supports::PaintMode;
using quorvel_app::supports::SupportTool;

// The colours of the support groups, by group number modulo 6.
inline constexpr std::array<ui::theme::Colour, 6> GROUP_COLOURS{{{201, 194, 182, 255},
                                                                 {63, 158, 140, 255},
                                                                 {140, 108, 196, 255},
                                                                 {111, 154, 69, 255},
                                                                 {184, 98, 154, 255},
                                                                 {63, 134, 196, 255}}};

// The toolkit id of the drop confirmation dialog.
inline constexpr const char* DROP_DIALOG = "##drop the support group";

// The colour of group `group`.
[[nodiscard]] ui::theme::Colour group_colour(std::size_t group);

// The hint under the paint modes for `mode`.
[[nodiscard]] std::string_view mode_hint(PaintMode mode);
// The label of the "Fill" block's clearing button for `mode`.
[[nodiscard]] std::string_view clear_label(PaintMode mode);

// Unmarks, on every model of the shown plate that is shown in the view (only the
// selected ones when any are selected), the painted faces (`Place`, `Fill`), the
// blocked faces (`Block`) or both (`Erase`).
void clear_marked(scene::Scene& scene, PaintMode mode);

// What the group list was asked in one frame; each request names a group number.
struct GroupRequests {
    std::optional<std::uint16_t> clicked;  // make it the current group
    std::optional<std::uint16_t> eye;      // flip its `hidden`
    std::optional<std::uint16_t> drop;     // drop it
    // A new name (trimmed, never blank).
    std::optional<std::pair<std::uint16_t, std::string>> renamed;
    // A catalogue profile chosen in its menu, other than the one it has.
    std::optional<std::pair<std::uint16_t, SupportProfile>> chosen;
};

// The profile group `group` is built to: the profile on show for the current group,
// the stored one for the others. Null for a group number past the list.
[[nodiscard]] const SupportProfile* current_profile(const SupportTool& tool, std::uint16_t group);

// "New group": the current group stores the profile on show, and a group named
// "Group {n + 1}" (n the groups before) with a copy of the profile on show is appended
// and made current. Nothing when the list already holds 65536 groups (the numbers are
// 16-bit).
void new_group(SupportTool& tool);

// Carries out the requests, in this order, each only when its group number is below
// the number of groups: the chosen profile (the group takes its name when it was
// named "Default" or after its current profile, stores it, shows it when current, and
// every model loses its own profile for the group), the eye, the new name, the row
// click (`SupportTool::choose_group`), the drop (a group holding supports, counted
// over the whole scene, waits for confirmation in `tool.dropping`; an empty one goes
// at once with `SupportTool::remove_group`).
void apply(const GroupRequests& requests, SupportTool& tool, scene::Scene& scene);

// The dialog's question and the status message after a drop.
[[nodiscard]] std::string drop_question(std::string_view group, std::size_t supports);
[[nodiscard]] std::string dropped_message(std::string_view group, std::size_t supports);

// ---- Drawing.

// The "Brush", "Fill" and "Groups" blocks of the Paint tool, then the drop
// confirmation while one is pending.
void ui(Window& window);

// One fill spacing: a switch named `label`, on while the spacing is present; flipping
// it makes the spacing present or absent with the value 3.0 mm; while present, a
// "Spacing" row (mm, 0.5 to 20) in a frame 14 in from the left with a line down its
// side.
void spacing_row(std::string_view label, std::optional<float>& spacing);

// The group list: one row per group with its colour, name, support count (over the
// whole scene), eye and, with two groups or more, a drop button; a double click
// renames, a secondary click opens the menu of catalogue profiles (`profiles`, in
// catalogue order). Changes nothing; reports what was asked.
[[nodiscard]] GroupRequests groups(const SupportTool& tool, const scene::Scene& scene,
                                   std::span<const SupportProfile> profiles);

// The drop confirmation for `tool.dropping`: clears a drop whose group is gone,
// otherwise shows the dialog; "Drop the group" removes the group with its supports
// and says so in `status`, "Keep it" only clears the drop.
void dropping(Window& window);

}  // namespace quorvel_app::panels::inspector::paint
