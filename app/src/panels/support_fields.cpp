/*
 * Draws the rows that edit a support profile, one group at a time, and keeps its linked diameters
 * consistent. show() picks the group's row function, which passes number() a Row, the field to
 * edit and a pointer to the same field in the saved profile, if there is one. Edits go straight
 * into the caller's profile, and keep_in_order runs after the group is drawn. The saved profile is
 * read to offer a way back to its value and is never written.
 */
#include "quorvel_app/panels/support_fields.hpp"

#include <array>
#include <cmath>
#include <string>
#include <utility>

#include <imgui.h>
#include <imgui_internal.h>

#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/widgets/field.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"
#include "quorvel_app/ui/widgets/toggle.hpp"

namespace quorvel_app::panels::support_fields {

namespace field = ui::widgets::field;
namespace layout = ui::widgets::layout;
namespace toggle = ui::widgets::toggle;
namespace support = printer_profiles::support;

namespace {


// Rows, by the field they edit.
constexpr Row CONTACT{"Contact", "mm", 0.05F, 2, 0.01, 2, 0.005F};
constexpr Row BITE{"Bite", "mm", 0.05F, 1, 0.01, 2, 0.005F};
constexpr Row TOP_LENGTH{"Length", "mm", 0.2F, 10, 0.05, 2, 0.005F};
// The linked diameters have nested ranges, so keep_in_order can raise one to meet another without
// leaving its row's range: the pillar ends at 6, the trunk cap at 10, the flare at 15 and the pad
// at 30. The small pillar starts at 0.1, below the pillar's 0.3, which leaves room to lower it.
constexpr Row PILLAR{"Diameter", "mm", 0.3F, 6, 0.05, 2, 0.005F};
constexpr Row CLEARANCE{"Clearance", "mm", 0, 3, 0.01, 2, 0.005F};
constexpr Row TRUNK_CAP{"Trunk cap", "mm", 0.3F, 10, 0.05, 2, 0.005F};
constexpr Row PAD{"Diameter", "mm", 1, 30, 0.05, 2, 0.005F};
constexpr Row PAD_THICKNESS{"Thickness", "mm", 0.2F, 5, 0.05, 2, 0.005F};
constexpr Row FLARE{"Flare", "mm", 0.1F, 15, 0.05, 2, 0.005F};
constexpr Row SMALL_DIAMETER{"Diameter", "mm", 0.1F, 3, 0.01, 2, 0.005F};
constexpr Row UPPER_DEPTH{"Upper depth", "mm", 0.05F, 1, 0.01, 2, 0.005F};
constexpr Row LOWER_DEPTH{"Lower depth", "mm", 0.05F, 1, 0.01, 2, 0.005F};
constexpr Row MAX_LENGTH{"Max length", "mm", 0.5F, 50, 0.05, 2, 0.005F};
// Shown in whole degrees, so the last number, the threshold, is half a degree: 45.3 does not count
// as changed from a saved 45, but 45.5 does. The other rows follow the same pattern, 0.05 for one
// decimal and 0.005 for two. Change the two numbers together.
constexpr Row BRANCH_ANGLE{"Branch angle", "deg", 5, 80, 0.5, 0, 0.5F};
constexpr Row MERGE{"Merge within", "mm", 1, 40, 0.05, 1, 0.05F};
constexpr Row MARGIN{"Margin", "mm", 0, 20, 0.05, 2, 0.005F};
constexpr Row RAFT_THICKNESS{"Thickness", "mm", 0.2F, 6, 0.05, 2, 0.005F};
constexpr Row SLOPE{"Wall slope", "deg", 0, 75, 0.5, 0, 0.5F};
constexpr Row BRACE_DIAMETER{"Diameter", "mm", 0.1F, 3, 0.01, 2, 0.005F};
constexpr Row SPAN{"Span", "mm", 1, 40, 0.05, 1, 0.05F};
constexpr Row FIRST_AT{"First at", "mm", 0, 40, 0.05, 1, 0.05F};
constexpr Row EVERY{"Every", "mm", 1, 40, 0.05, 1, 0.05F};
constexpr Row LIFT{"Lift", "mm", 0, 30, 0.05, 2, 0.005F};
constexpr Row OVERHANG{"Overhang", "deg", 5, 85, 0.5, 0, 0.5F};
constexpr Row SPACING{"Contact spacing", "mm", 0.5F, 20, 0.05, 2, 0.005F};
constexpr Row DENSITY{"Density", "x", 0.1F, 4, 0.05, 2, 0.005F};

// The saved profile's value of a field, or null without a saved profile.
template <class F>
const float* of(const SupportProfile* saved, F field) {
    // The result points into the saved profile and is good for as long as that lives. This is why
    // the callers' lambdas spell out `-> const float&`: without it they would return a copy, whose
    // address cannot be taken here.
    return saved != nullptr ? &field(*saved) : nullptr;
}

// Takes off the item spacing that ImGui adds after the dummy, so that the two together come to px.
// With a spacing of 3, space(4) makes a dummy 1 high. A px below the spacing still costs the full
// spacing.
void space(float px) { ImGui::Dummy(ImVec2(0, std::max(px - ImGui::GetStyle().ItemSpacing.y, 0.0F))); }

template <class T, std::size_t N>
void choice(const std::array<std::pair<std::string_view, T>, N>& options, T& current) {
    // The floor of 1 keeps the width positive when the region has no room left.
    const toggle::Segmented<T> row{.width = std::max(ImGui::GetContentRegionAvail().x, 1.0F), .options = options};
    (void)row.show(current);
}


// The larger (or smaller) of two values, ignoring a NaN operand.
float larger(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }
// std::min and std::max give back a NaN first operand, hence the tests. The result is NaN only
// when both operands are.
float smaller(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }

// Shape first, then the sizes. The shape decides how the contact diameter and depth are used, but
// all three rows stay in view for both shapes.
void tip_rows(SupportProfile& p, const SupportProfile* s) {
    static constexpr std::array<std::pair<std::string_view, support::ContactShape>, 2> SHAPES{
        {{"Plane", support::ContactShape::Plane}, {"Sphere", support::ContactShape::Sphere}}};
    choice(SHAPES, p.tip.shape);
    space(4);
    number(CONTACT, p.tip.contact_diameter_mm, of(s, [](const auto& x) -> const float& { return x.tip.contact_diameter_mm; }));
    number(BITE, p.tip.contact_depth_mm, of(s, [](const auto& x) -> const float& { return x.tip.contact_depth_mm; }));
    number(TOP_LENGTH, p.top.length_mm, of(s, [](const auto& x) -> const float& { return x.top.length_mm; }));
}

void body_rows(SupportProfile& p, const SupportProfile* s) {
    number(PILLAR, p.middle.diameter_mm, of(s, [](const auto& x) -> const float& { return x.middle.diameter_mm; }));
    number(CLEARANCE, p.clearance_mm, of(s, [](const auto& x) -> const float& { return x.clearance_mm; }));
    // The trunk cap sits with the pillar rather than with the branching rows, so it can be edited
    // while branching is off. keep_in_order also ties it to the pillar and pad whether or not
    // branching is on.
    number(TRUNK_CAP, p.branching.max_trunk_diameter_mm,
           of(s, [](const auto& x) -> const float& { return x.branching.max_trunk_diameter_mm; }));
}

void base_rows(SupportProfile& p, const SupportProfile* s) {
    static constexpr std::array<std::pair<std::string_view, support::PlatformShape>, 5> SHAPES{
        {{"Round", support::PlatformShape::Cylinder},
         {"Tapered", support::PlatformShape::Cone},
         {"Prism", support::PlatformShape::Prism},
         {"Cube", support::PlatformShape::Cube},
         {"Skate", support::PlatformShape::Skate}}};
    choice(SHAPES, p.bottom.shape);
    space(4);
    number(PAD, p.bottom.platform_diameter_mm, of(s, [](const auto& x) -> const float& { return x.bottom.platform_diameter_mm; }));
    number(PAD_THICKNESS, p.bottom.platform_thickness_mm,
           of(s, [](const auto& x) -> const float& { return x.bottom.platform_thickness_mm; }));
    number(FLARE, p.bottom.lower_diameter_mm, of(s, [](const auto& x) -> const float& { return x.bottom.lower_diameter_mm; }));
}

// Two switches, one inside the other: the thinner pillar is offered only when supports may stand
// on the model, and its sizes only when it is enabled. The flags are read after their switches are
// drawn, so a flip shows the right rows in the same frame. Hidden fields keep their values and
// come back unchanged.
void pillar_rows(SupportProfile& p, const SupportProfile* s) {
    (void)toggle::switch_(p.land_on_model, "Stand on the model");
    if (!p.land_on_model) {
        layout::describe(
            "A support with the model under it leans aside for the plate, or is dropped. Nothing is left cured onto "
            "the part.");
        return;
    }
    (void)toggle::switch_(p.small_pillar.enabled, "Thin these down");
    if (!p.small_pillar.enabled) {
        layout::describe("A support that lands on the model keeps the regular pillar's width.");
        return;
    }
    // The four sizes share this inset to show that they belong to the switch above. Only the
    // diameter is tied to another field, the pillar's, by keep_in_order.
    layout::inset([&] {
        layout::describe(
            "Used where a support runs from one part of the model to another. Both ends sink into a surface; a longer "
            "run keeps the regular width.");
        number(SMALL_DIAMETER, p.small_pillar.diameter_mm,
               of(s, [](const auto& x) -> const float& { return x.small_pillar.diameter_mm; }));
        number(UPPER_DEPTH, p.small_pillar.upper_depth_mm,
               of(s, [](const auto& x) -> const float& { return x.small_pillar.upper_depth_mm; }));
        number(LOWER_DEPTH, p.small_pillar.lower_depth_mm,
               of(s, [](const auto& x) -> const float& { return x.small_pillar.lower_depth_mm; }));
        number(MAX_LENGTH, p.small_pillar.max_length_mm,
               of(s, [](const auto& x) -> const float& { return x.small_pillar.max_length_mm; }));
    });
}

void branching_rows(SupportProfile& p, const SupportProfile* s) {
    // Unlike the raft and bracing rows, this group draws no switch of its own and just reads the
    // flag, so turning branching on has to happen elsewhere.
    if (!p.branching.enabled) {
        layout::describe("Every tip stands on a column of its own.");
        return;
    }
    layout::inset([&] {
        number(BRANCH_ANGLE, p.branching.max_angle_deg, of(s, [](const auto& x) -> const float& { return x.branching.max_angle_deg; }));
        number(MERGE, p.branching.max_merge_distance_mm,
               of(s, [](const auto& x) -> const float& { return x.branching.max_merge_distance_mm; }));
    });
}

void raft_rows(SupportProfile& p, const SupportProfile* s) {
    (void)toggle::switch_(p.raft.enabled, "Raft under the feet");
    if (!p.raft.enabled) return;
    layout::inset([&] {
        static constexpr std::array<std::pair<std::string_view, support::RaftStyle>, 3> STYLES{
            {{"Skates", support::RaftStyle::Skates},
             {"Grid", support::RaftStyle::Grid},
             {"Connected", support::RaftStyle::Connected}}};
        choice(STYLES, p.raft.style);
        // Hull or rectangle is not offered for a connected raft. The chosen shape stays in the
        // profile, so going back to skates or a grid finds it again. Margin, thickness and slope
        // apply to all three styles here.
        if (p.raft.style != support::RaftStyle::Connected) {
            static constexpr std::array<std::pair<std::string_view, support::RaftShape>, 2> SHAPES{
                {{"Hull", support::RaftShape::Hull}, {"Rectangle", support::RaftShape::Rectangle}}};
            space(2);
            choice(SHAPES, p.raft.shape);
        }
        space(2);
        number(MARGIN, p.raft.margin_mm, of(s, [](const auto& x) -> const float& { return x.raft.margin_mm; }));
        number(RAFT_THICKNESS, p.raft.thickness_mm, of(s, [](const auto& x) -> const float& { return x.raft.thickness_mm; }));
        number(SLOPE, p.raft.slope_deg, of(s, [](const auto& x) -> const float& { return x.raft.slope_deg; }));
    });
}

void bracing_rows(SupportProfile& p, const SupportProfile* s) {
    (void)toggle::switch_(p.bracing.enabled, "Brace tall trunks");
    // With bracing off the rows are left out, but their values stay in the profile.
    if (!p.bracing.enabled) return;
    layout::inset([&] {
        number(BRACE_DIAMETER, p.bracing.diameter_mm, of(s, [](const auto& x) -> const float& { return x.bracing.diameter_mm; }));
        number(SPAN, p.bracing.max_spacing_mm, of(s, [](const auto& x) -> const float& { return x.bracing.max_spacing_mm; }));
        number(FIRST_AT, p.bracing.start_height_mm, of(s, [](const auto& x) -> const float& { return x.bracing.start_height_mm; }));
        number(EVERY, p.bracing.rise_mm, of(s, [](const auto& x) -> const float& { return x.bracing.rise_mm; }));
    });
}

}  // namespace

std::string_view title(Group group) {
    static constexpr std::array<std::string_view, GROUP_COUNT> TITLES{
        "Top", "Pillar", "Bottom", "Small pillar", "Branching", "Raft", "Cross bracing", "Automatic"};
    // The group's number is the index, so TITLES must follow the order of Group. A number past the
    // end gives an empty title instead of reading outside the array.
    const auto i = static_cast<std::size_t>(group);
    return i < TITLES.size() ? TITLES[i] : std::string_view();
}

bool differs(const Row& row, float current, float saved) { return std::abs(saved - current) >= row.threshold; }

// Returns true when the value was edited or put back. Without a saved profile it draws the plain
// row.
bool number(const Row& row, float& value, const float* saved) {
    const field::Range<float> range{row.min, row.max};
    if (saved == nullptr) return field::number_row(row.label, value, row.unit, row.speed, range, row.decimals);
    // Holds a value only when there is a visible difference to undo. It is a copy of the saved
    // number, taken before the row is drawn.
    const std::optional<float> back = differs(row, value, *saved) ? std::optional<float>(*saved) : std::nullopt;
    const field::CarriedOutcome outcome =
        field::carried_row(row.label, value, row.unit, row.speed, back, range, row.decimals);
    // The row reports the request and the value is restored here. Testing `back` as well keeps an
    // empty optional from being read.
    if (outcome == field::CarriedOutcome::Back && back) {
        value = *back;
        return true;
    }
    return outcome == field::CarriedOutcome::Edited;
}

// These rows can be drawn on their own, without the lift row that show() adds. This function
// pushes no ID and does not call keep_in_order; none of its three fields is tied to another there.
void held_up(SupportProfile& p, const SupportProfile* s) {
    number(OVERHANG, p.max_overhang_deg, of(s, [](const auto& x) -> const float& { return x.max_overhang_deg; }));
    number(SPACING, p.contact_spacing_mm, of(s, [](const auto& x) -> const float& { return x.contact_spacing_mm; }));
    number(DENSITY, p.density, of(s, [](const auto& x) -> const float& { return x.density; }));
}

void show(Group group, SupportProfile& profile, const SupportProfile* saved) {
    // Labels repeat between groups: four have a "Diameter" and two a "Thickness". The group's
    // number on the ID stack keeps widgets named by those labels apart when several groups share a
    // window. The PopID after the switch must be reached on every path, so the cases break and do
    // not return.
    ImGui::PushID(static_cast<int>(group));
    switch (group) {
        case Group::Tip: tip_rows(profile, saved); break;
        case Group::Body: body_rows(profile, saved); break;
        case Group::Base: base_rows(profile, saved); break;
        case Group::Pillars: pillar_rows(profile, saved); break;
        case Group::Branching: branching_rows(profile, saved); break;
        case Group::Raft: raft_rows(profile, saved); break;
        case Group::Bracing: bracing_rows(profile, saved); break;
        case Group::Lift:
            held_up(profile, saved);
            number(LIFT, profile.z_lift_mm, of(saved, [](const auto& x) -> const float& { return x.z_lift_mm; }));
            break;
    }
    ImGui::PopID();
    // Runs on every call, edited or not, so drawing a group can itself correct a profile that came
    // in out of order.
    keep_in_order(profile);
}

// The pillar leads and is never changed: trunk cap and flare are raised to it, and the small
// pillar is lowered to it. With pillar 4, cap 3, flare 2 and pad 3.5, all three others become 4.
// Nothing is undone when the pillar shrinks again. A NaN field takes its partner's value.
void keep_in_order(SupportProfile& p) {
    const float pillar = p.middle.diameter_mm;
    p.branching.max_trunk_diameter_mm = larger(p.branching.max_trunk_diameter_mm, pillar);
    p.bottom.lower_diameter_mm = larger(p.bottom.lower_diameter_mm, pillar);
    // Must come after the two lines above, because the pad has to cover the trunk cap and flare as
    // already raised.
    p.bottom.platform_diameter_mm =
        larger(larger(p.bottom.platform_diameter_mm, p.branching.max_trunk_diameter_mm), p.bottom.lower_diameter_mm);
    p.small_pillar.diameter_mm = smaller(p.small_pillar.diameter_mm, pillar);
}

const printer_profiles::catalogue::Entry<SupportProfile>* saved_as(
    const printer_profiles::catalogue::Catalogue& catalogue, std::string_view name) {
    // Names are compared exactly, and the first match in the container's order wins if two entries
    // share one. Binding by reference matters: the address returned is that of the catalogue's own
    // entry, so it must not be kept after that entry is removed. No match gives null.
    for (const auto& [id, entry] : catalogue.supports) {
        if (entry.value.name == name) return &entry;
    }
    return nullptr;
}

}  // namespace quorvel_app::panels::support_fields
