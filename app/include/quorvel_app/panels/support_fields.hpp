#pragma once
// The support profile's numbers, switches and choices as editable rows, in eight fixed
// groups, so that every screen editing a support profile (the Shape tool's part block,
// the Supports tool's "Where" block, the settings window's profile form) shows the same
// labels, units, ranges and help in the same order. With a saved version of the
// profile at hand, a number that differs from it offers a way back to the saved value.
// After every group the diameters are put back in their required order.
//
// Draws with the widget kit at the layout cursor, UI thread only; keeps no state.

#include <cstdint>
#include <optional>
#include <string_view>

#include "printer_profiles/catalogue.hpp"
#include "printer_profiles/support.hpp"

namespace quorvel_app::panels::support_fields {

using printer_profiles::support::SupportProfile;

enum class Group : std::uint8_t { Tip = 0, Body, Base, Pillars, Branching, Raft, Bracing, Lift };

inline constexpr std::size_t GROUP_COUNT = 8;

// The group's fixed title, which callers use as its heading.
[[nodiscard]] std::string_view title(Group group);

// One number row: what it edits and how.
struct Row {
    std::string_view label;
    std::string_view unit;
    float min = 0;
    float max = 0;
    double speed = 0;
    unsigned decimals = 2;
    float threshold = 0;
};

// Whether `current` differs from `saved` by at least the row's threshold.
[[nodiscard]] bool differs(const Row& row, float current, float saved);

// Draws a number row editing `value`: a plain row without `saved`; with it, the row
// offers "Back to {saved} {unit}" while the value differs and sets the saved value on
// a click. True when the value changed.
bool number(const Row& row, float& value, const float* saved);

// Draws the group's rows over `profile` (`saved` the catalogue's profile of the same
// name, or null), then applies `keep_in_order`.
void show(Group group, SupportProfile& profile, const SupportProfile* saved);

// The three automatic-placement rows "Overhang", "Contact spacing" and "Density";
// no ordering afterwards.
void held_up(SupportProfile& profile, const SupportProfile* saved);

// The diameters in their required order: the trunk cap and the flare at least the
// pillar, the pad at least both, small pillars at most the pillar. A NaN operand is
// ignored, so a NaN field does not spread into the others.
void keep_in_order(SupportProfile& profile);

// The catalogue's first support profile (by ascending id) named exactly `name`.
[[nodiscard]] const printer_profiles::catalogue::Entry<SupportProfile>* saved_as(
    const printer_profiles::catalogue::Catalogue& catalogue, std::string_view name);

}  // namespace quorvel_app::panels::support_fields
