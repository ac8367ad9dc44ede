#include "printer_profiles/settings.hpp"

#include <functional>

namespace core_base::record {

using printer_profiles::settings::DrainState;
using printer_profiles::settings::HOLLOW_MODE_WORDS;
using printer_profiles::settings::HollowMode;
using printer_profiles::settings::HollowState;
using printer_profiles::settings::INFILL_PATTERN_WORDS;
using printer_profiles::settings::InfillPattern;
using printer_profiles::settings::InfillSettings;

Result<HollowMode> Read<HollowMode>::read(const Value& v, Ctx& ctx) {
    auto i = read_word(v, ctx, "HollowMode", HOLLOW_MODE_WORDS);
    if (!i) return std::unexpected(i.error());
    return static_cast<HollowMode>(*i);
}

Result<InfillPattern> Read<InfillPattern>::read(const Value& v, Ctx& ctx) {
    auto i = read_word(v, ctx, "InfillPattern", INFILL_PATTERN_WORDS);
    if (!i) return std::unexpected(i.error());
    return static_cast<InfillPattern>(*i);
}

namespace {

// A field reader that takes only a finite f32: the infill is written back into
// projects and presets, and a value that would be written as null could not be read
// again.
std::function<Result<void>(const Value&, Ctx&)> finite_f32(float& out) {
    return [&out](const Value& v, Ctx& ctx) -> Result<void> {
        auto f = read_finite_f32(v, ctx);
        if (!f) return std::unexpected(f.error());
        out = *f;
        return {};
    };
}

}  // namespace

Result<InfillSettings> Read<InfillSettings>::read(const Value& v, Ctx& ctx) {
    InfillSettings s;
    auto ok = Fields("InfillSettings", Unknown::Skip)
                  .required("pattern", s.pattern)
                  .custom("size_mm", finite_f32(s.size_mm))
                  .custom("density", finite_f32(s.density))
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return s;
}

Result<HollowState> Read<HollowState>::read(const Value& v, Ctx& ctx) {
    HollowState s;
    // The preset's infill numbers are read as they stand, NaN included, so that the
    // value checks name the key as they do for every other number of the preset.
    const auto infill = [&s](const Value& t, Ctx& c) -> Result<void> {
        auto ok = Fields("InfillSettings", Unknown::Skip)
                      .required("pattern", s.infill.pattern)
                      .required("size_mm", s.infill.size_mm)
                      .required("density", s.infill.density)
                      .read(t, c);
        if (!ok) return std::unexpected(ok.error());
        return {};
    };
    auto ok = Fields("HollowState", Unknown::Skip)
                  .required("thickness_mm", s.thickness_mm)
                  .required("mode", s.mode)
                  .required("precision", s.precision)
                  .required("infill_on", s.infill_on)
                  .custom("infill", infill)
                  .required("blocker_mm", s.blocker_mm)
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return s;
}

Result<DrainState> Read<DrainState>::read(const Value& v, Ctx& ctx) {
    DrainState s;
    auto ok = Fields("DrainState", Unknown::Skip)
                  .required("diameter_mm", s.diameter_mm)
                  .required("depth_mm", s.depth_mm)
                  .required("taper", s.taper)
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return s;
}

}  // namespace core_base::record
