// Seeds of the profile and record targets: texts written by the profile writers
// (from the compiled-in profiles and small records of our own), and the JSON forms.

#include <string>
#include <string_view>
#include <vector>

#include "core_base/json.hpp"
#include "core_base/record.hpp"
#include "core_base/toml.hpp"
#include "printer_profiles/catalogue.hpp"
#include "printer_profiles/material.hpp"
#include "printer_profiles/preset.hpp"
#include "printer_profiles/printer.hpp"
#include "printer_profiles/support.hpp"
#include "quorvel_fuzz/seeds.hpp"

namespace {

using quorvel_fuzz::seeds::Seed;
using quorvel_fuzz::seeds::to_bytes;

// Unwraps the result of a profile writer. A failure becomes an empty string, so the caller still
// adds the seed, as an empty file, instead of stopping the corpus run.
template <class T>
std::string written(const T& result) {
    return result ? *result : std::string();
}

}  // namespace

// The first printer in catalogue order that parses stands for its output kind; later ones of that
// kind are skipped. Reordering the catalogue can therefore change which files this target gets.
QUORVEL_FUZZ_SEEDS(profile_printer) {
    using namespace printer_profiles;
    std::vector<Seed> seeds;
    // One compiled-in printer per output kind, rewritten by the profile writer.
    std::vector<printer::OutputFormat::Kind> seen;
    for (const auto& compiled : catalogue::PRINTER_TEXTS) {
        auto profile = printer::PrinterProfile::from_toml_str(compiled.text, "printer.toml");
        // A text that does not parse is passed over before its kind is recorded, so a later
        // printer can still represent that kind.
        if (!profile) continue;
        const auto kind = profile->output.kind;
        if (std::find(seen.begin(), seen.end(), kind) != seen.end()) continue;
        seen.push_back(kind);
        seeds.push_back({std::string(compiled.id) + ".toml", to_bytes(written(profile->to_toml_string("p.toml")))});
        // Named after the kind, not the printer; the names stay distinct as long as word() differs
        // between kinds, since each kind gets here once.
        seeds.push_back({std::string(printer::word(kind)) + "-format.json", to_bytes(printer::to_json(profile->output))});
    }
    return seeds;
}

// Two extremes: a profile with nothing set beyond its defaults, and one with optional parts filled
// in, including a per-printer entry.
QUORVEL_FUZZ_SEEDS(profile_resin) {
    using printer_profiles::material::MaterialProfile;
    std::vector<Seed> seeds;
    seeds.push_back({"default.toml", to_bytes(written(MaterialProfile{}.to_toml_string("r.toml")))});
    MaterialProfile tuned;
    tuned.name = "Tuned grey";
    tuned.penetration_depth_mm = 0.12F;
    tuned.last_printer = "elegoo-saturn-4";
    tuned.details.price = 30.0F;
    tuned.compensation.shrinkage_on = true;
    printer_profiles::material::PrinterTuning tuning;
    tuning.exposure_s = 2.5F;
    tuning.light_pwm = 200;
    // Copies the compensation as it stands now, so it has to come after shrinkage_on is set for
    // the printer entry to carry it too.
    tuning.compensation = tuned.compensation;
    tuned.printers.emplace("elegoo-saturn-4", tuning);
    seeds.push_back({"tuned.toml", to_bytes(written(tuned.to_toml_string("r.toml")))});
    return seeds;
}

QUORVEL_FUZZ_SEEDS(profile_preset) {
    using printer_profiles::preset::Preset;
    std::vector<Seed> seeds;
    // The first two resemble real tool settings. The third has shapes that no fixed set of fields
    // would expect: an array of mixed types, a nested table and a date.
    const std::string_view texts[] = {
        "name = \"Thin walls\"\n[settings]\nthickness_mm = 2\nmode = \"external\"\nprecision = 0.5\n"
        "infill_on = true\nblocker_mm = 3.5\ninfill = { pattern = \"grid\", size_mm = 4, density = 0.2 }\n",
        "name = \"Drain\"\n[settings]\ntaper = 1\ndiameter_mm = 3\ndepth_mm = 2.5\n",
        "name = \"Odd\"\n[settings]\na = [1, 2.5, \"x\"]\n[settings.nested]\nwhen = 1979-05-27\nflag = true\n",
    };
    // Runs parallel to `texts`: the loop is bounded by `texts`, so each text added there needs a
    // name at the same position here.
    const std::string_view names[] = {"hollow.toml", "drain.toml", "open-table.toml"};
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        // A text that Preset refuses gives no seed at all, whereas a failed rewrite would give an
        // empty one through written().
        if (auto p = Preset::from_toml_str(texts[i], "p.toml")) {
            seeds.push_back({std::string(names[i]), to_bytes(written(p->to_toml_string("p.toml")))});
        }
    }
    return seeds;
}

QUORVEL_FUZZ_SEEDS(profile_support) {
    using namespace printer_profiles::support;
    std::vector<Seed> seeds;
    for (const auto& compiled : SUPPORT_TEXTS) {
        auto profile = SupportProfile::from_toml_str(compiled.text, "s.toml");
        if (!profile) continue;
        seeds.push_back({std::string(compiled.id) + ".toml", to_bytes(written(profile->to_toml_string("s.toml")))});
        // One profile is enough for the JSON forms: pretty, and whatever layout to_json() uses by
        // default. Both depend on the id "medium" being in SUPPORT_TEXTS.
        if (compiled.id == "medium") {
            seeds.push_back({"medium-pretty.json", to_bytes(to_json(*profile, core_base::json::Layout::Pretty))});
            seeds.push_back({"medium-compact.json", to_bytes(to_json(*profile))});
        }
    }
    return seeds;
}

// One document is built from values at the edges of their types and written as JSON and then TOML;
// two handwritten texts add forms beyond it.
QUORVEL_FUZZ_SEEDS(record) {
    using core_base::record::Value;
    std::vector<Seed> seeds;
    Value inner = Value::make_table();
    inner.set("name", Value::of("a \"quoted\" name\n"));
    inner.set("count", Value::of(std::int64_t{-3}));
    inner.set("at", Value::make_array({Value::of(1.5F), Value::of(0.0), Value::of(-2.25)}));
    Value doc = Value::make_table();
    doc.set("small", Value::of(std::uint16_t{65535}));
    // The largest 64-bit unsigned value, for the JSON seed. This must stay the second key set,
    // because the TOML step below replaces it by position, through doc.table[1].
    doc.set("big", Value::of(std::uint64_t{18446744073709551615ULL}));
    // The smallest 64-bit value is written as a subtraction because 9223372036854775808 does not
    // fit a signed literal, even with a minus sign in front.
    doc.set("signed_value", Value::of(std::int64_t{-9223372036854775807LL - 1}));
    doc.set("ratio", Value::of(1e-300));
    doc.set("flag", Value::of(true));
    doc.set("items", Value::make_array({inner}));
    Value table = Value::make_table();
    table.set("x", Value::of(std::int64_t{-128}));
    // The space in the key forces quotes around it in TOML, where a bare key cannot contain one.
    table.set("y z", Value::of(std::int64_t{127}));
    doc.set("table", table);
    doc.set("note", Value::of("unicode \xC3\xA9 \xE2\x82\xAC"));
    doc.set("shape", Value::of("square"));
    Value tagged = Value::make_table();
    tagged.set("star", Value::of(2.5F));
    doc.set("tagged", tagged);
    // Has to be written before `big` is lowered, so that the JSON seed keeps the full unsigned
    // value.
    seeds.push_back({"record.json", to_bytes(core_base::json::to_string(doc, core_base::json::Layout::Pretty))});
    // TOML integers end at the i64 range.
    doc.table[1].value = Value::of(std::uint64_t{9223372036854775807ULL});
    if (auto toml = core_base::toml::to_string(doc)) seeds.push_back({"record.toml", to_bytes(*toml)});
    // The array form of a record and the TOML-only values (dates, inline tables).
    seeds.push_back({"array-form.json", to_bytes("{\"small\": 1, \"items\": [[\"n\", null, [1, 2, 3], 9]], "
                                                 "\"tagged\": \"round\", \"shape\": {\"star\": {}}}")});
    // The plain keys come first, since in TOML a key after a [table] or [[items]] header belongs
    // to that table. The line break inside the value of c is real, which is why it needs the
    // triple quotes.
    seeds.push_back({"dates.toml", to_bytes("small = 2\nwhen = 1979-05-27T07:32:00Z\nday = 1979-05-27\n"
                                            "time = 07:32:00.5\nlocal = 1979-05-27T00:32:00\n"
                                            "inline = { a = [1, 2], b = { c = \"\"\"multi\nline\"\"\" } }\n"
                                            "[[items]]\nname = 'literal'\nat = [inf, -inf, nan]\n"
                                            "[table]\nhex = 0x7f\n")});
    return seeds;
}
