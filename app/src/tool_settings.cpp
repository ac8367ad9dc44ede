#include "quorvel_app/tool_settings.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core_pipeline/format.hpp"
#include "printer_profiles/printer.hpp"
#include "printer_profiles/support.hpp"
#include "quorvel_app/slicing.hpp"
#include "quorvel_app/state/state.hpp"
#include "quorvel_app/supports.hpp"

namespace quorvel_app::tool_settings {

namespace {

using core_pipeline::format::SlicedFormat;
using printer_profiles::support::Raft;
using printer_profiles::support::SupportProfile;

// Every float of the record, in member order, handed to `f` by reference. The
// bit-pattern comparison and the finiteness check rest on this walk reaching every
// float; the records' own equality covers everything else.
template <class F>
void each(Raft& r, F& f) {
    f(r.margin_mm);
    f(r.thickness_mm);
    f(r.slope_deg);
}

template <class F>
void each(SupportProfile& p, F& f) {
    f(p.density);
    f(p.max_overhang_deg);
    f(p.contact_spacing_mm);
    f(p.clearance_mm);
    f(p.tip.contact_diameter_mm);
    f(p.tip.contact_depth_mm);
    f(p.top.length_mm);
    f(p.middle.diameter_mm);
    f(p.bottom.platform_diameter_mm);
    f(p.bottom.platform_thickness_mm);
    f(p.bottom.lower_diameter_mm);
    f(p.small_pillar.diameter_mm);
    f(p.small_pillar.upper_depth_mm);
    f(p.small_pillar.lower_depth_mm);
    f(p.small_pillar.max_length_mm);
    f(p.branching.max_angle_deg);
    f(p.branching.max_merge_distance_mm);
    f(p.branching.trunk_exponent);
    f(p.branching.max_trunk_diameter_mm);
    each(p.raft, f);
    f(p.bracing.diameter_mm);
    f(p.bracing.max_spacing_mm);
    f(p.bracing.start_height_mm);
    f(p.bracing.rise_mm);
    f(p.z_lift_mm);
}

template <class F>
void each(ToolSettings& s, F& f) {
    auto& sl = s.slicing;
    f(sl.layer_height_mm);
    if (sl.adaptive) {
        f(sl.adaptive->cusp_mm);
        f(sl.adaptive->min_height_mm);
        f(sl.adaptive->max_height_mm);
    }
    for (auto& band : sl.exposure) {
        f(band.from_mm);
        f(band.to_mm);
        f(band.exposure_s);
    }
    auto& su = s.supports;
    for (auto& group : su.groups) each(group.profile, f);
    if (su.fill.infill_spacing_mm) f(*su.fill.infill_spacing_mm);
    if (su.fill.border_spacing_mm) f(*su.fill.border_spacing_mm);
    f(su.brush_radius_mm);
    f(su.flood_angle_deg);
    if (su.raft) each(*su.raft, f);
    auto& h = s.hollow;
    f(h.thickness_mm);
    f(h.precision);
    f(h.infill.size_mm);
    f(h.infill.density);
    f(h.blocker_mm);
    f(s.drain.diameter_mm);
    f(s.drain.depth_mm);
    f(s.drain.taper);
    f(s.cut.height_mm);
    f(s.relief.amplitude_mm);
    f(s.relief.precision);
    f(s.array.gap_mm);
}

// The record's floats as bit patterns, and the record with every float made 0.
std::pair<std::vector<std::uint32_t>, ToolSettings> split(const ToolSettings& s) {
    std::pair<std::vector<std::uint32_t>, ToolSettings> out{{}, s};
    auto take = [&out](float& x) {
        out.first.push_back(std::bit_cast<std::uint32_t>(x));
        x = 0.0F;
    };
    each(out.second, take);
    return out;
}

}  // namespace

void for_each_float(ToolSettings& settings, const std::function<void(float&)>& f) { each(settings, f); }

ToolSettings ToolSettings::of(const state::Tools& tools, const slicing::Slicing& slicing) {
    ToolSettings out;

    auto& sl = out.slicing;
    sl.layer_height_mm = slicing.layer_height_mm;
    sl.adaptive = slicing.adaptive;
    sl.exposure = slicing.bands_as_measured();
    sl.samples = slicing.samples;
    sl.anti_alias = slicing.anti_alias;
    sl.grey_levels = slicing.grey_levels == 0 ? std::nullopt : std::optional<std::uint8_t>(slicing.grey_levels);
    sl.blur_px = slicing.blur_px;
    sl.remove_islands = slicing.remove_islands;
    sl.hanging_passes = slicing.hanging_passes;
    sl.format = slicing.format.output();

    const auto& tool = tools.supports;
    auto& su = out.supports;
    std::vector<SupportProfile> table = tool.table();
    const std::size_t n = std::min(table.size(), tool.groups.size());
    su.groups.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        su.groups.push_back(core_engine::project::Group{.name = tool.groups[i].name, .profile = std::move(table[i])});
    }
    su.active = tool.active;
    su.fill = tool.fill;
    su.brush_radius_mm = tool.brush_radius_mm;
    su.flood_angle_deg = tool.flood_angle_deg;
    su.raft = tool.raft;

    out.hollow = tools.hollow.options;
    out.drain = tools.drain;
    out.cut = tools.cut.state;
    out.relief = tools.relief.state;
    out.array = tools.array;
    return out;
}

void ToolSettings::apply(state::Tools& tools, slicing::Slicing& slicing) && {
    // 1-2. The bands first, so that the height change rescales them. The record keeps
    // them as measured (at the resin's own height, as `of` gathers them), the slicing
    // state at its current height: they are taken to that height before the height
    // itself changes.
    slicing.set_bands_as_measured(std::move(this->slicing.exposure));
    slicing.set_layer_height(this->slicing.layer_height_mm);

    // 3. The options kept as they are.
    slicing.adaptive = this->slicing.adaptive;
    slicing.hanging_passes = this->slicing.hanging_passes;
    slicing.anti_alias = this->slicing.anti_alias;
    slicing.remove_islands = this->slicing.remove_islands;
    slicing.samples = this->slicing.samples;
    slicing.grey_levels = this->slicing.grey_levels.value_or(0);
    slicing.blur_px = this->slicing.blur_px;

    // 4. The output kind, held to what the chosen printer reads.
    const SlicedFormat kind = SlicedFormat::of_output(this->slicing.format);
    slicing.format = slicing.printer ? slicing::readable_by(kind, *slicing.printer) : kind;

    // 5. The groups, only when the record names any.
    auto& tool = tools.supports;
    if (!supports.groups.empty()) {
        std::vector<supports::SupportGroup> groups;
        groups.reserve(supports.groups.size());
        for (std::size_t i = 0; i < supports.groups.size(); ++i) {
            auto& entry = supports.groups[i];
            // A group stays hidden only when it is the same group: same name, same place.
            const bool hidden =
                i < tool.groups.size() && tool.groups[i].hidden && tool.groups[i].name == entry.name;
            groups.push_back(supports::SupportGroup{
                .name = std::move(entry.name), .profile = std::move(entry.profile), .hidden = hidden});
        }
        tool.groups = std::move(groups);
        tool.active = std::min<std::uint16_t>(
            supports.active, static_cast<std::uint16_t>(std::min<std::size_t>(tool.groups.size() - 1, UINT16_MAX)));
        tool.profile = tool.groups[tool.active].profile;
    }

    // 6. The raft: the record's, else the first group's as the table gives it (the
    // profile under edit when the first group is the active one).
    if (supports.raft) {
        tool.raft = supports.raft;
    } else if (!tool.groups.empty()) {
        tool.raft = tool.active == 0 ? tool.profile.raft : tool.groups.front().profile.raft;
    }

    // 7. The painting options. (Were the tool to keep a list of picked supports, the
    // list clearing a model's supports empties, it would be emptied here too.)
    tool.fill = supports.fill;
    tool.brush_radius_mm = supports.brush_radius_mm;
    tool.flood_angle_deg = supports.flood_angle_deg;

    // 8. The other tools.
    tools.hollow.options = hollow;
    tools.drain = drain;
    tools.cut.state = cut;
    tools.relief.state = relief;
    tools.array = array;
}

bool ToolSettings::eq(const ToolSettings& other) const {
    // The nested records' own equality compares floats by value, and `OutputFormat`
    // by kind (extension and revision for the Anycubic family).
    return slicing == other.slicing && supports == other.supports && hollow == other.hollow &&
           drain == other.drain && cut == other.cut && relief == other.relief && array == other.array;
}

bool ToolSettings::same_bits(const ToolSettings& other) const {
    auto [bits_a, rest_a] = split(*this);
    auto [bits_b, rest_b] = split(other);
    return bits_a == bits_b && rest_a.eq(rest_b);
}

bool ToolSettings::finite() const {
    ToolSettings copy = *this;
    bool all = true;
    auto check = [&all](float& x) { all = all && std::isfinite(x); };
    each(copy, check);
    return all;
}

void write(core_base::json::Writer& writer, const ToolSettings& settings) {
    writer.begin_object();
    writer.key("slicing");
    core_engine::project::write(writer, settings.slicing);
    writer.key("supports");
    core_engine::project::write(writer, settings.supports);
    writer.key("hollow");
    core_engine::project::write(writer, settings.hollow);
    writer.key("drain");
    core_engine::project::write(writer, settings.drain);
    writer.key("cut");
    core_engine::project::write(writer, settings.cut);
    writer.key("relief");
    relief::write(writer, settings.relief);
    writer.key("array");
    core_engine::project::write(writer, settings.array);
    writer.end_object();
}

std::string to_pretty_json(const ToolSettings& settings) {
    core_base::json::Writer writer(core_base::json::Layout::Pretty);
    write(writer, settings);
    return writer.take();
}

core_base::record::Result<ToolSettings> from_json(std::string_view text) {
    return core_base::json::read<ToolSettings>(text);
}

}  // namespace quorvel_app::tool_settings

namespace core_base::record {

Result<quorvel_app::tool_settings::ToolSettings> Read<quorvel_app::tool_settings::ToolSettings>::read(const Value& v,
                                                                                                     Ctx& ctx) {
    quorvel_app::tool_settings::ToolSettings s;
    auto ok = Fields("ToolSettings", Unknown::Skip, Lengths::Positional)
                  .required("slicing", s.slicing)
                  .required("supports", s.supports)
                  .custom("hollow", core_engine::project::field_reader(s.hollow))
                  .custom("drain", core_engine::project::field_reader(s.drain))
                  .required("cut", s.cut)
                  .required("relief", s.relief)
                  .required("array", s.array)
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return s;
}

}  // namespace core_base::record
