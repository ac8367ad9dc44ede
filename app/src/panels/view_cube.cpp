// The view cube: its faces and cells in the camera's orientation, the hovered cell,
// the goal camera of a click, and the drawing with its home button.

#include "quorvel_app/panels/view_cube.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/widgets/button.hpp"

namespace quorvel_app::panels::view_cube {

namespace {

namespace button = ui::widgets::button;
using core_geometry::math::cross;
using core_geometry::math::dot;
using ui::paint::to_imgui;
using ui::theme::Colour;

constexpr Colour CELL_FILL{30, 35, 41, 255};
constexpr Colour CELL_HOVER{34, 17, 8, 36};  // the accent at 14 %
constexpr Colour CELL_STROKE{37, 42, 49, 255};
constexpr Colour FACE_STROKE{57, 65, 75, 255};
constexpr Colour LABEL_INK{169, 167, 163, 255};
// The distance from the centre of a cube with half-edge 1 to a corner.
constexpr float SQRT3 = 1.7320508F;

// The unit vector along v, or zero when 1 / |v| is not a finite positive number.
Vec3 normalised_or_zero(Vec3 v) {
    // A zero vector makes this infinite and an overflowing one makes it 0; both end as the zero
    // vector below, so no infinity or NaN reaches the projection.
    const float inverse = 1.0F / std::sqrt(dot(v, v));
    if (!std::isfinite(inverse) || inverse <= 0.0F) return {0.0F, 0.0F, 0.0F};
    return v * inverse;
}

// The sign tells on which side of the line from a to b the point lies; 0 means on the line.
float cross_z(ImVec2 a, ImVec2 b, ImVec2 p) { return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x); }

// The face's label laid flat on it: the text laid out at the square's centre, then
// each of its vertices carried onto the face and projected with it.
void label(ImDrawList* list, const Orientation& o, ImVec2 centre, float side, const Face& face) {
    ImFont* font = button::proportional(LABEL_SIZE);
    const char* begin = face.label.data();
    const char* end = begin + face.label.size();
    const ImVec2 size = font->CalcTextSizeA(LABEL_SIZE, FLT_MAX, 0.0F, begin, end);
    // At least 1, so an empty label does not divide by zero.
    const float w = std::max(size.x, 1.0F);
    const float h = std::max(size.y, 1.0F);
    // A face runs from -1 to 1, so the text may take 1.6 of its width of 2 and 0.5 of its height.
    // A text of 40 by 12 gives min(0.04, 0.0417) = 0.04 and so covers 1.6 by 0.48.
    const float scale = std::min(1.6F / w, 0.5F / h);
    // Marks where the text's vertices begin; the loop must move only those and leave the shapes
    // already in the list in place.
    const int first = list->VtxBuffer.Size;
    list->AddText(font, LABEL_SIZE, ImVec2(centre.x - size.x / 2, centre.y - size.y / 2), to_imgui(LABEL_INK), begin,
                  end);
    for (int i = first; i < list->VtxBuffer.Size; ++i) {
        ImDrawVert& vert = list->VtxBuffer[i];
        const float dx = vert.pos.x - centre.x;
        const float dy = vert.pos.y - centre.y;
        // The vertical part is subtracted because screen y grows downwards while the face's v is
        // taken as upwards.
        vert.pos = project(o, centre, side, face.n + face.u * (scale * dx) - face.v * (scale * dy));
    }
}

}  // namespace

// Builds the view axes: f forwards, s to the right and u upwards. Looking straight along z the
// cross product vanishes, s and u become zero, and `project` then puts every point at the centre.
Orientation orientation(const camera::OrbitCamera& camera) {
    const Vec3 f = normalised_or_zero(camera.target - camera.eye());
    const Vec3 s = normalised_or_zero(cross(f, Vec3{0.0F, 0.0F, 1.0F}));
    return Orientation{.s = s, .u = cross(s, f), .f = f};
}

ImVec2 project(const Orientation& o, ImVec2 centre, float side, Vec3 p) {
    // A corner lies √3 from the centre, so this scale brings it to at most side / 2 away and the
    // cube stays within its square at any rotation.
    const float sigma = side / 2.0F / SQRT3;
    return ImVec2(centre.x + sigma * dot(o.s, p), centre.y - sigma * dot(o.u, p));
}

// Compares the direction back to the camera with the face's normal; faces seen too nearly edge-on
// are dropped along with those turned away.
bool visible(const Orientation& o, const Face& face) { return dot(o.f * -1.0F, face.n) > VISIBLE_ABOVE; }

std::vector<FaceCells> cube(const camera::OrbitCamera& camera, ImVec2 centre, float side) {
    const Orientation o = orientation(camera);
    // Splits each side of a face into a narrow, a wide and a narrow band, giving nine cells: the
    // middle one for the face, four along the edges and four at the corners.
    constexpr float BANDS[3][2] = {{-1.0F, -0.5F}, {-0.5F, 0.5F}, {0.5F, 1.0F}};
    std::vector<FaceCells> out;
    for (std::size_t k = 0; k < FACES.size(); ++k) {
        const Face& face = FACES[k];
        if (!visible(o, face)) continue;
        FaceCells fc;
        fc.face = k;
        // Takes face coordinates from -1 to 1 to a point on the screen.
        const auto at = [&](float a, float b) { return project(o, centre, side, face.n + face.u * a + face.v * b); };
        std::size_t c = 0;
        for (int i = -1; i <= 1; ++i) {
            for (int j = -1; j <= 1; ++j) {
                const auto& ba = BANDS[i + 1];
                const auto& bb = BANDS[j + 1];
                // The direction is the normal moved by i and j: with n = z and u = x, the cell at
                // i = 1, j = 0 points along (1, 0, 1). Where n, u and v are unit axes, the
                // neighbouring face's cell at the same edge gets the same direction, and so `ui`
                // tints the two together.
                fc.cells[c++] = Cell{
                    .points = {at(ba[0], bb[0]), at(ba[1], bb[0]), at(ba[1], bb[1]), at(ba[0], bb[1])},
                    .direction = face.n + face.u * static_cast<float>(i) + face.v * static_cast<float>(j)};
            }
        }
        fc.corners = {at(-1, -1), at(1, -1), at(1, 1), at(-1, 1)};
        out.push_back(fc);
    }
    return out;
}

// Accepts corners in either winding, since the point need only lie on the same side of all four
// edges. Points on an edge count as inside.
bool contains(const std::array<ImVec2, 4>& quad, ImVec2 p) {
    bool all_above = true;
    bool all_below = true;
    for (std::size_t i = 0; i < 4; ++i) {
        const float c = cross_z(quad[i], quad[(i + 1) % 4], p);
        all_above = all_above && c >= 0.0F;
        all_below = all_below && c <= 0.0F;
    }
    return all_above || all_below;
}

// The first match in face and cell order wins, so a point on a shared edge gives a single answer.
std::optional<Vec3> hovered(const std::vector<FaceCells>& faces, ImVec2 p) {
    for (const auto& face : faces) {
        for (const auto& cell : face.cells) {
            if (contains(cell.points, p)) return cell.direction;
        }
    }
    return std::nullopt;
}

camera::OrbitCamera goal(const camera::OrbitCamera& current, Vec3 direction) {
    const Vec3 d = normalised_or_zero(direction);
    camera::OrbitCamera to = current;
    // A direction straight up or down has no heading, so the current yaw is kept instead of
    // jumping to an arbitrary one.
    if (std::sqrt(d.x * d.x + d.y * d.y) > 0.0001F) to.yaw = std::atan2(d.y, d.x);
    // The direction (1, 0, 1) gives yaw 0 and pitch asin(0.707) = 45 degrees. The inner clamp
    // keeps rounding from pushing asin out of its domain, the outer one holds the pitch within
    // PITCH_LIMIT.
    to.pitch = std::clamp(std::asin(std::clamp(d.z, -1.0F, 1.0F)), -PITCH_LIMIT, PITCH_LIMIT);
    return to;
}

// Starts a glide from the present camera and leaves view.camera itself unchanged here. The
// duration is replaced after turn_to has built the turn, and a repaint is asked for so that the
// glide gets its next frame.
void turn(state::View& view, const camera::OrbitCamera& to) {
    view.turn = camera::turn_to(view.camera, to, ImGui::GetTime());
    view.framing_unsettled = false;
    view.turn->duration = TURN_SECONDS;
    if (ui::Kit* kit = ui::Kit::find()) kit->frame().repaint();
}

void ui(Window& window, bool pointer_over) {
    state::View& view = window.view;
    const ImGuiID id = ImGui::GetID("##view_cube_square");
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImRect rect(at, ImVec2(at.x + SIDE, at.y + SIDE));
    // Takes up the layout space even if ItemAdd then finds the square clipped, so the home button
    // keeps its place.
    ImGui::ItemSize(rect.GetSize());
    if (ImGui::ItemAdd(rect, id)) {
        bool over = false;
        bool held = false;
        const bool clicked = ImGui::ButtonBehavior(rect, id, &over, &held);
        ui::access::record(ui::access::Node{.id = id,
                                            .role = ui::access::Role::Button,
                                            .label = "View cube",
                                            .x = rect.Min.x,
                                            .y = rect.Min.y,
                                            .width = rect.GetWidth(),
                                            .height = rect.GetHeight()});
        const ImVec2 centre = rect.GetCenter();
        const Orientation o = orientation(view.camera);
        // One set of polygons serves both the hover test and the drawing, so what lights up is
        // what a click chooses.
        const std::vector<FaceCells> faces = cube(view.camera, centre, SIDE);
        std::optional<Vec3> lit;
        if (over && ImGui::IsMousePosValid()) lit = hovered(faces, ImGui::GetIO().MousePos);
        if (lit) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);

        ImDrawList* list = ImGui::GetWindowDrawList();
        for (const auto& face : faces) {
            for (const auto& cell : face.cells) {
                // Compared by direction and not by cell, so each cell that leads to the same view
                // is tinted.
                const bool tinted = lit && cell.direction == *lit;
                list->AddConvexPolyFilled(cell.points.data(), 4, to_imgui(tinted ? CELL_HOVER : CELL_FILL));
                list->AddPolyline(cell.points.data(), 4, to_imgui(CELL_STROKE), ImDrawFlags_Closed, 0.5F);
            }
            // Drawn after the face's cells, so that their fills do not cover the outline.
            list->AddPolyline(face.corners.data(), 4, to_imgui(FACE_STROKE), ImDrawFlags_Closed, 1.0F);
            label(list, o, centre, SIDE, FACES[face.face]);
        }
        // The square's corners outside the cube have no lit cell, and a click there does nothing.
        if (clicked && lit) turn(view, goal(view.camera, *lit));
    }

    // The home button, centred below the cube; it takes clicks only while the pointer
    // rests over the cube's area (it was there in the previous frame).
    ImGui::SetCursorScreenPos(ImVec2(at.x + (SIDE - 28.0F) / 2, ImGui::GetCursorScreenPos().y));
    ImGui::BeginDisabled(!pointer_over);
    ImDrawList* list = ImGui::GetWindowDrawList();
    // Remembers where the button's vertices start, so that the fade below touches only them.
    const int first = list->VtxBuffer.Size;
    const auto home = button::square(HOME_ICON, "Home view", button::SquareLook{});
    if (const float alpha = ImGui::GetStyle().Alpha; alpha < 1.0F) {
        for (int i = first; i < list->VtxBuffer.Size; ++i) {
            ImU32& c = list->VtxBuffer[i].col;
            // Scales the alpha byte and leaves the colour bytes alone: 255 at an alpha of 0.5
            // gives 127.5, and the added 0.5 rounds it to 128. This must come before EndDisabled,
            // which restores the style's alpha.
            const auto a = static_cast<float>((c >> IM_COL32_A_SHIFT) & 0xFF) * alpha;
            c = (c & ~IM_COL32_A_MASK) | (static_cast<ImU32>(a + 0.5F) << IM_COL32_A_SHIFT);
        }
    }
    ImGui::EndDisabled();
    if (home.clicked) {
        const auto& v = window.doc.plate.volume_mm;
        // The home view is worked out from the plate's volume and keeps the current projection.
        turn(view, camera::home(v[0], v[1], v[2], view.camera.orthographic));
    }
}

}  // namespace quorvel_app::panels::view_cube
