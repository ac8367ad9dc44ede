#pragma once
// The support diagram's drawing: the dimensioned side view of one support part.

#include <imgui.h>
#include <imgui_internal.h>

#include "quorvel_app/panels/support_diagram/geometry.hpp"
#include "quorvel_app/panels/viewport_panel/painter.hpp"

namespace quorvel_app::panels::support_diagram {

void regular(const SupportProfile& profile, Part part);
void regular(viewport_panel::painter::Painter& painter, const ImRect& frame, const SupportProfile& profile, Part part);
void small_pillar(const SupportProfile& profile);
void small_pillar(viewport_panel::painter::Painter& painter, const ImRect& frame, const SupportProfile& profile);

}  // namespace quorvel_app::panels::support_diagram
