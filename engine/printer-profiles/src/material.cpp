/*
 * Converts resin profiles to and from TOML, checks their values and works out the settings that
 * apply on a given printer. Reading goes from text to a parsed document, through the Read
 * specialisations near the end, then through validate; writing validates first and then uses the
 * to_value overloads. A profile holds base values plus a map of per-printer tunings that record
 * just the overridden fields. Settings are listed by hand in the comparing, merging, writing and
 * reading functions, so a new field has to be added to each of them.
 */
#include "printer_profiles/material.hpp"

#include <cmath>
#include <type_traits>
#include <utility>

#include "core_base/stream.hpp"
#include "core_base/toml.hpp"

namespace printer_profiles::material {

using core_base::record::Value;

namespace {

// An optional field as a table entry: nothing when absent.
template <class T>
void set_present(Value& t, const char* key, const std::optional<T>& v) {
    if (v) t.set(key, Value::of(*v));
}

// The floats of a derived value differ unless numerically equal: a NaN always differs.
bool differs(float a, float b) { return !(a == b); }

// Gives the edited value when it differs from the base and nothing otherwise. Floats go through
// differs, so 0.0 against -0.0 is no change, while NaN against NaN still records one; other types
// use their plain inequality.
template <class T>
std::optional<T> changed(T base, T edited) {
    if constexpr (std::is_floating_point_v<T>) {
        if (differs(base, edited)) return edited;
    } else {
        if (base != edited) return edited;
    }
    return std::nullopt;
}

}  // namespace

Value to_value(const Waits& w) {
    Value t = Value::make_table();
    t.set("mode", Value::of(word(w.mode)));
    t.set("before_lift_s", Value::of(w.before_lift_s));
    t.set("after_lift_s", Value::of(w.after_lift_s));
    t.set("after_retract_s", Value::of(w.after_retract_s));
    return t;
}

// The price is compared as a plain float, so details with a NaN price are unequal even to
// themselves, and so is a profile holding them.
bool operator==(const ResinDetails& a, const ResinDetails& b) {
    return a.price == b.price && a.kind == b.kind && a.color == b.color && a.currency == b.currency &&
           a.price_per == b.price_per;
}

Value to_value(const ResinDetails& d) {
    Value t = Value::make_table();
    t.set("kind", Value::of(d.kind));
    t.set("color", Value::make_array({Value::of(d.color[0]), Value::of(d.color[1]), Value::of(d.color[2])}));
    t.set("price", Value::of(d.price));
    t.set("currency", Value::of(d.currency));
    t.set("price_per", Value::of(word(d.price_per)));
    return t;
}

// Overwrites just the fields this tuning holds and leaves the others at the profile's own values.
// The two blocks, waits and compensation, are replaced whole: a tuning that carries waits brings
// all of its wait times along. The tunings map of the profile is not touched here; for_printer
// clears it.
void PrinterTuning::apply_to(MaterialProfile& m) const {
    if (layer_height_mm) m.layer_height_mm = *layer_height_mm;
    if (exposure_s) m.exposure_s = *exposure_s;
    if (bottom_exposure_s) m.bottom_exposure_s = *bottom_exposure_s;
    if (bottom_layers) m.bottom_layers = *bottom_layers;
    if (transition_layers) m.transition_layers = *transition_layers;
    if (light_off_delay_s) m.light_off_delay_s = *light_off_delay_s;
    if (light_pwm) m.light_pwm = *light_pwm;
    if (bottom_light_pwm) m.bottom_light_pwm = *bottom_light_pwm;
    if (lift_distance_mm) m.lift_distance_mm = *lift_distance_mm;
    if (lift_speed_mm_min) m.lift_speed_mm_min = *lift_speed_mm_min;
    if (retract_distance_mm) m.retract_distance_mm = *retract_distance_mm;
    if (retract_speed_mm_min) m.retract_speed_mm_min = *retract_speed_mm_min;
    if (bottom_lift_distance_mm) m.bottom_lift_distance_mm = *bottom_lift_distance_mm;
    if (bottom_lift_speed_mm_min) m.bottom_lift_speed_mm_min = *bottom_lift_speed_mm_min;
    if (bottom_retract_speed_mm_min) m.bottom_retract_speed_mm_min = *bottom_retract_speed_mm_min;
    if (waits) m.waits = *waits;
    if (compensation) m.compensation = *compensation;
}

// The inverse of apply_to: laying the result over the base gives the edited settings again. With
// exposure_s 2.5 in the base and 3.0 in the edited profile, and all else equal, just exposure_s =
// 3.0 is stored. Differences in fields a tuning cannot hold, such as name, density_g_cm3,
// penetration_depth_mm or details, are dropped without a word.
PrinterTuning PrinterTuning::of_changes(const MaterialProfile& base, const MaterialProfile& edited) {
    PrinterTuning t;
    t.layer_height_mm = changed(base.layer_height_mm, edited.layer_height_mm);
    t.exposure_s = changed(base.exposure_s, edited.exposure_s);
    t.bottom_exposure_s = changed(base.bottom_exposure_s, edited.bottom_exposure_s);
    t.bottom_layers = changed(base.bottom_layers, edited.bottom_layers);
    t.transition_layers = changed(base.transition_layers, edited.transition_layers);
    t.light_off_delay_s = changed(base.light_off_delay_s, edited.light_off_delay_s);
    t.light_pwm = changed(base.light_pwm, edited.light_pwm);
    t.bottom_light_pwm = changed(base.bottom_light_pwm, edited.bottom_light_pwm);
    t.lift_distance_mm = changed(base.lift_distance_mm, edited.lift_distance_mm);
    t.lift_speed_mm_min = changed(base.lift_speed_mm_min, edited.lift_speed_mm_min);
    t.retract_distance_mm = changed(base.retract_distance_mm, edited.retract_distance_mm);
    t.retract_speed_mm_min = changed(base.retract_speed_mm_min, edited.retract_speed_mm_min);
    t.bottom_lift_distance_mm = changed(base.bottom_lift_distance_mm, edited.bottom_lift_distance_mm);
    t.bottom_lift_speed_mm_min = changed(base.bottom_lift_speed_mm_min, edited.bottom_lift_speed_mm_min);
    t.bottom_retract_speed_mm_min = changed(base.bottom_retract_speed_mm_min, edited.bottom_retract_speed_mm_min);
    // Defaulted equality of the blocks is IEEE equality field by field, so a NaN
    // anywhere in either block counts as a change.
    if (!(base.waits == edited.waits)) t.waits = edited.waits;
    if (!(base.compensation == edited.compensation)) t.compensation = edited.compensation;
    return t;
}

// Absent overrides leave no key, which keeps "not overridden" apart from "overridden with the same
// number as the base". The keys must match those in the PrinterTuning reader, since that one
// refuses keys it does not know.
Value to_value(const PrinterTuning& t) {
    Value v = Value::make_table();
    set_present(v, "layer_height_mm", t.layer_height_mm);
    set_present(v, "exposure_s", t.exposure_s);
    set_present(v, "bottom_exposure_s", t.bottom_exposure_s);
    set_present(v, "bottom_layers", t.bottom_layers);
    set_present(v, "transition_layers", t.transition_layers);
    set_present(v, "light_off_delay_s", t.light_off_delay_s);
    set_present(v, "light_pwm", t.light_pwm);
    set_present(v, "bottom_light_pwm", t.bottom_light_pwm);
    set_present(v, "lift_distance_mm", t.lift_distance_mm);
    set_present(v, "lift_speed_mm_min", t.lift_speed_mm_min);
    set_present(v, "retract_distance_mm", t.retract_distance_mm);
    set_present(v, "retract_speed_mm_min", t.retract_speed_mm_min);
    set_present(v, "bottom_lift_distance_mm", t.bottom_lift_distance_mm);
    set_present(v, "bottom_lift_speed_mm_min", t.bottom_lift_speed_mm_min);
    set_present(v, "bottom_retract_speed_mm_min", t.bottom_retract_speed_mm_min);
    if (t.waits) v.set("waits", to_value(*t.waits));
    if (t.compensation) v.set("compensation", compensation::to_value(*t.compensation));
    return v;
}

// A field left out of this chain would let two different profiles pass as equal. Floats compare by
// IEEE rules, so a profile with a NaN in one of its own float fields is not equal to its own copy.
// An absent optional equals another absent one but never a present value.
bool operator==(const MaterialProfile& a, const MaterialProfile& b) {
    return a.layer_height_mm == b.layer_height_mm && a.exposure_s == b.exposure_s &&
           a.bottom_exposure_s == b.bottom_exposure_s && a.bottom_layers == b.bottom_layers &&
           a.light_off_delay_s == b.light_off_delay_s && a.lift_distance_mm == b.lift_distance_mm &&
           a.lift_speed_mm_min == b.lift_speed_mm_min && a.retract_speed_mm_min == b.retract_speed_mm_min &&
           a.retract_distance_mm == b.retract_distance_mm && a.bottom_lift_distance_mm == b.bottom_lift_distance_mm &&
           a.bottom_lift_speed_mm_min == b.bottom_lift_speed_mm_min &&
           a.bottom_retract_speed_mm_min == b.bottom_retract_speed_mm_min && a.light_pwm == b.light_pwm &&
           a.bottom_light_pwm == b.bottom_light_pwm && a.transition_layers == b.transition_layers &&
           a.density_g_cm3 == b.density_g_cm3 && a.name == b.name &&
           a.penetration_depth_mm == b.penetration_depth_mm && a.last_printer == b.last_printer &&
           a.details == b.details && a.waits == b.waits && a.compensation == b.compensation &&
           a.printers == b.printers;
}

// Writes the base values as they stand and the tunings separately, never the merged view of one
// printer. The range checks are left to to_toml_string, so a call made directly here also accepts
// a profile that validate would turn down.
Value to_value(const MaterialProfile& m) {
    Value doc = Value::make_table();
    doc.set("name", Value::of(m.name));
    doc.set("layer_height_mm", Value::of(m.layer_height_mm));
    doc.set("exposure_s", Value::of(m.exposure_s));
    doc.set("bottom_exposure_s", Value::of(m.bottom_exposure_s));
    doc.set("bottom_layers", Value::of(m.bottom_layers));
    doc.set("light_off_delay_s", Value::of(m.light_off_delay_s));
    doc.set("lift_distance_mm", Value::of(m.lift_distance_mm));
    doc.set("lift_speed_mm_min", Value::of(m.lift_speed_mm_min));
    doc.set("retract_speed_mm_min", Value::of(m.retract_speed_mm_min));
    doc.set("retract_distance_mm", Value::of(m.retract_distance_mm));
    doc.set("bottom_lift_distance_mm", Value::of(m.bottom_lift_distance_mm));
    doc.set("bottom_lift_speed_mm_min", Value::of(m.bottom_lift_speed_mm_min));
    doc.set("bottom_retract_speed_mm_min", Value::of(m.bottom_retract_speed_mm_min));
    doc.set("light_pwm", Value::of(m.light_pwm));
    doc.set("bottom_light_pwm", Value::of(m.bottom_light_pwm));
    doc.set("transition_layers", Value::of(m.transition_layers));
    doc.set("density_g_cm3", Value::of(m.density_g_cm3));
    // TOML has no null, so these two optional fields can be written as absent just by leaving the
    // key out; the reader then gives back an empty optional.
    set_present(doc, "penetration_depth_mm", m.penetration_depth_mm);
    set_present(doc, "last_printer", m.last_printer);
    doc.set("details", to_value(m.details));
    doc.set("waits", to_value(m.waits));
    doc.set("compensation", compensation::to_value(m.compensation));
    // Tunings only: no `printers` key at all when there are none. A tuning that
    // overrides nothing is an empty table, which the writer still introduces with
    // its header so that it reads back.
    if (!m.printers.empty()) {
        Value printers = Value::make_table();
        for (const auto& [id, tuning] : m.printers) printers.set(id, to_value(tuning));
        doc.set("printers", std::move(printers));
    }
    return doc;
}

// Runs three stages, each ending the read on failure: TOML syntax, then keys and types, then value
// ranges. The path is not opened here; it is there to label errors of the first two stages, while
// a range error from validate is passed on unchanged.
std::expected<MaterialProfile, ProfileError> MaterialProfile::from_toml_str(std::string_view text,
                                                                          const std::filesystem::path& path) {
    auto doc = core_base::toml::parse(text);
    if (!doc) return std::unexpected(ProfileError::parse(path, doc.error()));
    core_base::record::Ctx ctx(core_base::record::Syntax::Toml);
    auto profile = core_base::record::Read<MaterialProfile>::read(*doc, ctx);
    if (!profile) return std::unexpected(ProfileError::parse(path, profile.error()));
    // The field reader checks types but not the ranges, so without this step a file with
    // exposure_s = 0 would load as a usable profile.
    auto ok = profile->validate();
    if (!ok) return std::unexpected(ok.error());
    return std::move(*profile);
}

std::expected<MaterialProfile, ProfileError> MaterialProfile::load(const std::filesystem::path& path) {
    auto text = core_base::stream::read_text_file(path);
    if (!text) return std::unexpected(ProfileError::io(path, std::move(text.error())));
    return from_toml_str(*text, path);
}

// Validates before building any text, so that a profile from_toml_str would refuse on its values
// is not written out either. Nothing is written to disk here; the path is used for the error when
// the document cannot be turned into text.
std::expected<std::string, ProfileError> MaterialProfile::to_toml_string(const std::filesystem::path& path) const {
    auto ok = validate();
    if (!ok) return std::unexpected(ok.error());
    auto text = core_base::toml::to_string(to_value(*this));
    if (!text) return std::unexpected(ProfileError::serialise(path, text.error()));
    return std::move(*text);
}

std::expected<void, ProfileError> MaterialProfile::validate_values() const {
    // Written so that NaN and the infinities fail as well.
    const std::pair<const char*, float> positive[] = {
        {"layer_height_mm", layer_height_mm},
        {"exposure_s", exposure_s},
        {"bottom_exposure_s", bottom_exposure_s},
        {"lift_speed_mm_min", lift_speed_mm_min},
        {"retract_speed_mm_min", retract_speed_mm_min},
        {"bottom_lift_speed_mm_min", bottom_lift_speed_mm_min},
        {"bottom_retract_speed_mm_min", bottom_retract_speed_mm_min},
        {"density_g_cm3", density_g_cm3},
    };
    // The first bad field in list order ends the check, so a caller learns of one problem at a
    // time. Zero is refused here: a layer height, an exposure, a speed or a density of 0 counts as
    // non-positive.
    for (const auto& [field, v] : positive) {
        if (!(std::isfinite(v) && v > 0.0F)) return std::unexpected(ProfileError::non_positive(field, v));
    }
    const std::pair<const char*, float> not_negative[] = {
        {"waits.before_lift_s", waits.before_lift_s},
        {"waits.after_lift_s", waits.after_lift_s},
        {"waits.after_retract_s", waits.after_retract_s},
        {"details.price", details.price},
    };
    // Zero is allowed for these fields, since it means no wait or no price; the Waits reader
    // itself fills in 0 for missing times.
    for (const auto& [field, v] : not_negative) {
        if (!(std::isfinite(v) && v >= 0.0F)) return std::unexpected(ProfileError::negative(field, v));
    }
    // Bounded as `LONGEST_TIME_S` says why.
    const std::pair<const char*, float> timed[] = {
        {"exposure_s", exposure_s},
        {"bottom_exposure_s", bottom_exposure_s},
        {"light_off_delay_s", light_off_delay_s},
        {"waits.before_lift_s", waits.before_lift_s},
        {"waits.after_lift_s", waits.after_lift_s},
        {"waits.after_retract_s", waits.after_retract_s},
    };
    // The limit itself still passes, as the comparison is strict. An infinite exposure or wait
    // does not get this far: the loops above have already reported it as non-positive or negative.
    for (const auto& [field, v] : timed) {
        if (v > LONGEST_TIME_S) return std::unexpected(ProfileError::out_of_order(field, v, "an hour", LONGEST_TIME_S));
    }
    return {};
}

// Checks the base values first and then, for each tuning, the full settings that result from
// laying it over the base. As the base has passed by then, a failure in such a view must come from
// a value the tuning overrides. An empty tuning gives the base values again and passes.
std::expected<void, ProfileError> MaterialProfile::validate() const {
    auto ok = validate_values();
    if (!ok) return ok;
    for (const auto& [id, tuning] : printers) {
        MaterialProfile view = for_printer(id);
        auto r = view.validate_values();
        if (r) continue;
        // The same field check ran on a merged view, so its error names the field but not the
        // printer. It is rebuilt with the printer id, which tells a bad exposure_s in a tuning
        // from a bad one in the base.
        if (const auto* np = r.error().get<ProfileError::NonPositive>()) {
            return std::unexpected(ProfileError::non_positive_tuning(id, np->field, np->value));
        }
        if (const auto* long_time = r.error().get<ProfileError::OutOfOrder>()) {
            // Puts the tuning's place in the document before the field: for a printer "p1",
            // exposure_s becomes printers.p1.exposure_s. The values and the limit are carried over
            // as they were.
            return std::unexpected(ProfileError::out_of_order("printers." + id + "." + long_time->smaller,
                                                              long_time->smaller_value, long_time->larger,
                                                              long_time->larger_value));
        }
        return r;
    }
    return {};
}

// Gives the effective settings for one printer as a self-contained copy. An id with no tuning is
// no error and yields the base values. The copy has no tunings of its own, so calling for_printer
// on it again changes nothing, and saving it in place of the original would lose the tunings of
// all printers.
MaterialProfile MaterialProfile::for_printer(std::string_view printer) const {
    MaterialProfile out = *this;
    out.printers.clear();
    // Looks in this object's map, because the copy's map has just been emptied. The key is made
    // into a std::string since the map's default ordering cannot search by string_view.
    const auto it = printers.find(std::string(printer));
    if (it != printers.end()) it->second.apply_to(out);
    return out;
}

bool MaterialProfile::is_tuned_for(std::string_view printer) const {
    return printers.contains(std::string(printer));
}

// Picks settings to begin with on a printer: its own tuning, else that of the last printer used,
// else the base. With tunings for "a" and "b" and last_printer "b", asking for "a" gives a's
// settings and asking for "c" gives b's. If last_printer names a printer with no tuning, the last
// line finds none for "c" either and returns the base values.
MaterialProfile MaterialProfile::starting_point(std::string_view printer) const {
    if (is_tuned_for(printer)) return for_printer(printer);
    if (last_printer && is_tuned_for(*last_printer)) return for_printer(*last_printer);
    return for_printer(printer);
}

// Scales the normal exposure to a new layer height h by exp((h - h0) / dp), as light fades
// exponentially with depth in the resin. From 0.05 mm to 0.1 mm with dp = 0.1 the factor is
// exp(0.5), about 1.649, so 2 s becomes about 3.3 s; a thinner layer gives a factor below 1. The
// bottom exposure and the printer tunings stay as they are, so a tuning with its own exposure_s or
// layer_height_mm still overrides the result.
MaterialProfile MaterialProfile::rescaled_to(float h) const {
    MaterialProfile out = *this;
    const float h0 = layer_height_mm;
    const float delta = h - h0;
    // A height change under 0.0001 mm is treated as rounding noise and leaves the exposure exactly
    // as it was. With a current height of zero or less there is nothing to scale from, so again
    // just the height is set.
    if (h0 > 0.0F && std::fabs(delta) >= 0.0001F) {
        // An absent, zero or negative penetration depth falls back to 0.1 mm, which also keeps the
        // division below from being by zero.
        const float dp = (penetration_depth_mm && *penetration_depth_mm > 0.0F) ? *penetration_depth_mm : 0.1F;
        const float factor = std::exp(delta / dp);
        out.exposure_s = exposure_s * factor;
    }
    out.layer_height_mm = h;
    return out;
}

// Builds a label such as "EUR/L" or "EUR/kg"; each unit other than Litre is shown as kg. An empty
// currency leaves the slash in front.
std::string MaterialProfile::price_label() const {
    return details.currency + "/" + (details.price_per == PriceUnit::Litre ? "L" : "kg");
}

}  // namespace printer_profiles::material

namespace core_base::record {

using printer_profiles::material::MaterialProfile;
using printer_profiles::material::PRICE_UNIT_WORDS;
using printer_profiles::material::PriceUnit;
using printer_profiles::material::PrinterTuning;
using printer_profiles::material::ResinDetails;
using printer_profiles::material::WAIT_MODE_WORDS;
using printer_profiles::material::WaitMode;
using printer_profiles::material::Waits;

// The number read_word finds is cast straight to the enum with no further mapping, so the order of
// WAIT_MODE_WORDS must stay in step with the enumerators. Reordering one alone would silently
// change the meaning of saved files.
Result<WaitMode> Read<WaitMode>::read(const Value& v, Ctx& ctx) {
    auto i = read_word(v, ctx, "WaitMode", WAIT_MODE_WORDS);
    if (!i) return std::unexpected(i.error());
    return static_cast<WaitMode>(*i);
}

// Works as the WaitMode reader does, and PRICE_UNIT_WORDS is tied to the values of PriceUnit in
// the same way.
Result<PriceUnit> Read<PriceUnit>::read(const Value& v, Ctx& ctx) {
    auto i = read_word(v, ctx, "PriceUnit", PRICE_UNIT_WORDS);
    if (!i) return std::unexpected(i.error());
    return static_cast<PriceUnit>(*i);
}

// Each key may be missing: an empty table reads as the LightOff mode with all three waits at 0.
// Negative or overlong times are accepted here and refused later by validate_values.
Result<Waits> Read<Waits>::read(const Value& v, Ctx& ctx) {
    Waits w;
    auto ok = Fields("Waits", Unknown::Skip)
                  .defaulted("mode", w.mode, WaitMode::LightOff)
                  .defaulted("before_lift_s", w.before_lift_s, 0.0F)
                  .defaulted("after_lift_s", w.after_lift_s, 0.0F)
                  .defaulted("after_retract_s", w.after_retract_s, 0.0F)
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return w;
}

namespace {

// The colour: the first three values of an array of 8-bit integers; values after
// the third are not looked at.
Result<void> read_color(const Value& v, Ctx& ctx, std::array<std::uint8_t, 3>& out) {
    if (v.kind != Kind::Array) return std::unexpected(ctx.invalid_type(v, "an array of three u8"));
    if (v.array.size() < 3) {
        return std::unexpected(
            ctx.fail(v, "invalid length " + std::to_string(v.array.size()) + ", expected an array of three u8"));
    }
    // Collected in a local array first, so that a bad second or third value leaves the caller's
    // colour untouched instead of half replaced.
    std::array<std::uint8_t, 3> rgb{};
    for (std::size_t i = 0; i < 3; ++i) {
        ctx.push(std::to_string(i));
        auto c = Read<std::uint8_t>::read(v.array[i], ctx);
        // Popped before the result is looked at, so the context is balanced on the error path too.
        // The read itself must run between push and pop for an error to be tied to the index of
        // the failing value.
        ctx.pop();
        if (!c) return std::unexpected(c.error());
        rgb[i] = *c;
    }
    out = rgb;
    return {};
}

}  // namespace

Result<ResinDetails> Read<ResinDetails>::read(const Value& v, Ctx& ctx) {
    // A default-built copy supplies the fallback for each missing key, which keeps the defaults in
    // the struct itself rather than repeated here.
    const ResinDetails d;
    ResinDetails r;
    auto ok = Fields("ResinDetails", Unknown::Skip)
                  .defaulted("kind", r.kind, d.kind)
                  .custom(
                      "color", [&r](const Value& c, Ctx& cx) { return read_color(c, cx, r.color); },
                      [&r, &d] { r.color = d.color; }, false)
                  .defaulted("price", r.price, d.price)
                  .defaulted("currency", r.currency, d.currency)
                  .defaulted("price_per", r.price_per, d.price_per)
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return r;
}

// Unknown keys are refused here, while the other readers in this file skip them. A misspelt
// override would otherwise vanish and the printer would quietly run on the base value. It also
// means that a key valid in the main profile but not tunable, such as density_g_cm3, is an error
// inside a tuning.
Result<PrinterTuning> Read<PrinterTuning>::read(const Value& v, Ctx& ctx) {
    PrinterTuning t;
    auto ok = Fields("PrinterTuning", Unknown::Refuse)
                  .optional("layer_height_mm", t.layer_height_mm)
                  .optional("exposure_s", t.exposure_s)
                  .optional("bottom_exposure_s", t.bottom_exposure_s)
                  .optional("bottom_layers", t.bottom_layers)
                  .optional("transition_layers", t.transition_layers)
                  .optional("light_off_delay_s", t.light_off_delay_s)
                  .optional("light_pwm", t.light_pwm)
                  .optional("bottom_light_pwm", t.bottom_light_pwm)
                  .optional("lift_distance_mm", t.lift_distance_mm)
                  .optional("lift_speed_mm_min", t.lift_speed_mm_min)
                  .optional("retract_distance_mm", t.retract_distance_mm)
                  .optional("retract_speed_mm_min", t.retract_speed_mm_min)
                  .optional("bottom_lift_distance_mm", t.bottom_lift_distance_mm)
                  .optional("bottom_lift_speed_mm_min", t.bottom_lift_speed_mm_min)
                  .optional("bottom_retract_speed_mm_min", t.bottom_retract_speed_mm_min)
                  .optional("waits", t.waits)
                  .optional("compensation", t.compensation)
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return t;
}

Result<MaterialProfile> Read<MaterialProfile>::read(const Value& v, Ctx& ctx) {
    const MaterialProfile d;
    MaterialProfile m;
    auto ok = Fields("MaterialProfile", Unknown::Skip)
                  .required("name", m.name)
                  .required("layer_height_mm", m.layer_height_mm)
                  .required("exposure_s", m.exposure_s)
                  .required("bottom_exposure_s", m.bottom_exposure_s)
                  .required("bottom_layers", m.bottom_layers)
                  .required("light_off_delay_s", m.light_off_delay_s)
                  .required("lift_distance_mm", m.lift_distance_mm)
                  .required("lift_speed_mm_min", m.lift_speed_mm_min)
                  .required("retract_speed_mm_min", m.retract_speed_mm_min)
                  .defaulted("retract_distance_mm", m.retract_distance_mm, d.retract_distance_mm)
                  .defaulted("bottom_lift_distance_mm", m.bottom_lift_distance_mm, d.bottom_lift_distance_mm)
                  .defaulted("bottom_lift_speed_mm_min", m.bottom_lift_speed_mm_min, d.bottom_lift_speed_mm_min)
                  .defaulted("bottom_retract_speed_mm_min", m.bottom_retract_speed_mm_min,
                             d.bottom_retract_speed_mm_min)
                  .defaulted("light_pwm", m.light_pwm, d.light_pwm)
                  .defaulted("bottom_light_pwm", m.bottom_light_pwm, d.bottom_light_pwm)
                  .defaulted("transition_layers", m.transition_layers, d.transition_layers)
                  .defaulted("density_g_cm3", m.density_g_cm3, d.density_g_cm3)
                  .defaulted("penetration_depth_mm", m.penetration_depth_mm, std::optional<float>{})
                  .defaulted("last_printer", m.last_printer, std::optional<std::string>{})
                  .defaulted("details", m.details, ResinDetails{})
                  .defaulted("waits", m.waits, Waits{})
                  .defaulted("compensation", m.compensation, printer_profiles::compensation::Compensation{})
                  .defaulted("printers", m.printers, std::map<std::string, PrinterTuning>{})
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return m;
}

}  // namespace core_base::record
