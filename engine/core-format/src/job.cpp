/*
 * Works out a print job's figures from its boundary heights, material and exposure bands: layer
 * thickness, exposure, header values and total time. Layer i lies between heights_mm[i] and
 * heights_mm[i + 1], so the heights must be set first; with fewer than two there are no layers.
 * Each figure is computed anew at every call, so a changed field takes effect at once.
 */
#include "core_format/job.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

#include "core_base/number.hpp"

namespace core_format::job {

using exposure::round3;

namespace {

// Two layer steps are the same when they differ by less than this, in mm.
constexpr float SAME_STEP_MM = 0.0001F;

}  // namespace

void PrintJob::set_plan(const core_slicer::plan::LayerPlan& plan) {
    heights_mm = plan.boundaries;
    top_mm = plan.top;
}

void PrintJob::set_raster(const core_raster::rasterizer::RasterSettings& raster) {
    pixel_mm = {raster.pitch_x_mm, raster.pitch_y_mm};
    panel_px = {raster.width_px, raster.height_px};
    grey_floor = raster.grey_floor;
    grey_levels = raster.grey_levels;
    blur_px = raster.blur_px;
    mirror_x = raster.mirror_x;
    mirror_y = raster.mirror_y;
    binary = raster.hard_edges;
}

// The inverse of set_raster: a setting carried by only one of the two is lost on the round trip.
core_raster::rasterizer::RasterSettings PrintJob::raster_settings() const {
    return {
        .pitch_x_mm = pixel_mm.x,
        .pitch_y_mm = pixel_mm.y,
        .width_px = panel_px.width,
        .height_px = panel_px.height,
        .grey_floor = grey_floor,
        .grey_levels = grey_levels,
        .blur_px = blur_px,
        .mirror_x = mirror_x,
        .mirror_y = mirror_y,
        .hard_edges = binary,
    };
}

std::uint32_t PrintJob::layer_count() const {
    if (heights_mm.empty()) return 0;
    const std::uint64_t n = heights_mm.size() - 1;
    return n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(n);
}

std::optional<float> PrintJob::thickness_of_layer(std::uint32_t index) const {
    // Widened before adding 1, since the largest 32-bit index would wrap to 0 and pass the check.
    if (std::uint64_t{index} + 1 >= heights_mm.size()) return std::nullopt;
    return heights_mm[std::size_t{index} + 1] - heights_mm[index];
}

// Gives 0 with fewer than two heights or no rising step; header_exposure_s and nominal_height_mm
// then use the material's layer height.
float PrintJob::largest_step_mm() const {
    float largest = 0.0F;
    for (std::size_t i = 0; i + 1 < heights_mm.size(); ++i) {
        const float step = heights_mm[i + 1] - heights_mm[i];
        // A NaN step compares false and leaves the running value.
        if (step > largest) largest = step;
    }
    return largest;
}

// Bottom and transition layers return early, with neither bands nor thickness correction; both
// apply only to the normal layers after them.
float PrintJob::exposure_of_layer_s(std::uint32_t index) const {
    const std::uint64_t i = index;
    const std::uint64_t bottom = material.bottom_layers;
    const std::uint64_t transition = material.transition_layers;
    const float eb = material.bottom_exposure_s;
    const float en = material.exposure_s;
    if (i < bottom) return eb;
    if (i < bottom + transition) {
        const auto k = static_cast<float>(i - bottom);
        // The ramp leaves both end values to its neighbours: from 30 s to 2 s over 3 transition
        // layers it gives 23, 16 and 9 s.
        return eb + (en - eb) * (k + 1.0F) / (static_cast<float>(transition) + 1.0F);
    }
    float e = en;
    const bool has_top = i + 1 < heights_mm.size();
    const std::size_t top = static_cast<std::size_t>(i) + 1;
    const float z = has_top ? round3(heights_mm[top]) : 0.0F;
    // Searched from the back, so the last listed band wins where several contain the height.
    for (auto band = bands.rbegin(); band != bands.rend(); ++band) {
        if (band->contains(z)) {
            e = band->exposure_s;
            break;
        }
    }
    // Past the last layer the thickness is taken as the resin's own: no correction.
    if (!has_top) return e;
    const float t = heights_mm[top] - heights_mm[top - 1];
    return exposure::thickness_corrected(e, t, material.layer_height_mm, material.penetration_depth_mm);
}

// One figure stands for the whole job, corrected for its thickest layer.
float PrintJob::header_exposure_s() const {
    const float s = largest_step_mm();
    const float h = s > 0.0F ? s : material.layer_height_mm;
    return exposure::thickness_corrected(material.exposure_s, h, material.layer_height_mm,
                                         material.penetration_depth_mm);
}

float PrintJob::nominal_height_mm() const {
    const float s = largest_step_mm();
    return s > 0.0F ? round3(s) : round3(material.layer_height_mm);
}

// Bottom layers alone do not count as variation; transition layers, bands or uneven steps do, and
// only if the firmware takes per-layer settings.
bool PrintJob::varies_by_layer() const {
    if (!printer.firmware.per_layer_settings) return false;
    if (material.transition_layers > 0 || !bands.empty()) return true;
    if (heights_mm.size() < 2) return false;
    const float s0 = heights_mm[1] - heights_mm[0];
    for (std::size_t i = 0; i + 1 < heights_mm.size(); ++i) {
        const float step = heights_mm[i + 1] - heights_mm[i];
        // Negated so that a NaN step counts as different.
        if (!(std::fabs(step - s0) < SAME_STEP_MM)) return true;
    }
    return false;
}

std::uint32_t PrintJob::print_time_s() const {
    const std::uint32_t n = layer_count();
    float total = -0.0F;
    for (std::uint32_t i = 0; i < n; ++i) total += exposure_of_layer_s(i);

    const auto& m = material;
    const float wait = m.waits.mode == printer_profiles::material::WaitMode::Rest
                           ? m.waits.before_lift_s + m.waits.after_lift_s + m.waits.after_retract_s
                           : m.light_off_delay_s;
    const float fixed = m.compensation.layer_time_s;
    // The bottom retract travels the bottom lift distance.
    const float bottom_motion = 60.0F * (m.bottom_lift_distance_mm / m.bottom_lift_speed_mm_min +
                                         m.bottom_lift_distance_mm / m.bottom_retract_speed_mm_min);
    // mm over mm/min gives minutes, hence the 60: 6 mm up at 60 mm/min and down at 120 mm/min
    // takes 6 + 3 = 9 s.
    const float normal_motion =
        60.0F * (m.lift_distance_mm / m.lift_speed_mm_min + m.retract_distance_mm / m.retract_speed_mm_min);
    // Capped at n, or the subtraction below would wrap when the material asks for more bottom
    // layers than the job has.
    const std::uint32_t nb = std::min(m.bottom_layers, n);
    const std::uint32_t nn = n - nb;
    const auto nf = static_cast<float>(n);
    total = total + nf * wait;
    total = total + nf * fixed;
    total = total + static_cast<float>(nb) * bottom_motion;
    total = total + static_cast<float>(nn) * normal_motion;

    return core_base::number::saturate<std::uint32_t>(total);  // negative and NaN give 0
}

std::string PrintJob::created_utc() const { return utc_text(created_s); }

std::string utc_text(std::uint64_t seconds) {
    const std::uint64_t days = seconds / 86400;
    const std::uint64_t r = seconds % 86400;
    // Days to a civil date: count from 0000-03-01 so that the leap day ends a year.
    const std::int64_t z = static_cast<std::int64_t>(days) + 719468;
    // The calendar repeats every 400 years, or 146097 days. Day 11016 since 1970 gives z = 730484,
    // era 4, doe 146096, yoe 399, doy 365 and mp 11: 2000-02-29.
    const std::int64_t era = z / 146097;
    const std::int64_t doe = z - era * 146097;                                 // [0, 146096]
    // Takes out the leap days passed so far, so that dividing by 365 cannot run into the next year
    // on a leap day.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);           // [0, 365]
    // Five months counted from March always hold 153 days, which lets integer division find the
    // month without a table.
    const std::int64_t mp = (5 * doy + 2) / 153;                               // [0, 11], March first
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the year that began the March before, so they belong to the next
    // calendar year.
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);

    std::array<char, 64> buf{};
    std::snprintf(buf.data(), buf.size(), "%04lld-%02lld-%02lld %02llu:%02llu:%02llu", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day),
                  static_cast<unsigned long long>(r / 3600), static_cast<unsigned long long>((r / 60) % 60),
                  static_cast<unsigned long long>(r % 60));
    return buf.data();
}

}  // namespace core_format::job
