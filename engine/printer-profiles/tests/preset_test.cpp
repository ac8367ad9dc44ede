/*
 * Checks preset files in two stages: TOML text becomes a `Preset` with a name and a free-form
 * settings table, and `read<T>` later decodes that table into a typed record such as `DrainState`
 * or `HollowState`. The first stage looks only at the outer shape, so wrong or missing settings
 * come to light in the second. Small helpers build a preset or flatten a failure into one string,
 * and the tests compare those strings exactly, positions included. The writer is tested by its
 * exact text and by reading that text back.
 */
#include "printer_profiles/preset.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "core_base/error.hpp"
#include "printer_profiles/settings.hpp"

namespace {

using printer_profiles::error::ProfileError;
using printer_profiles::preset::Preset;
using printer_profiles::settings::DrainState;
using printer_profiles::settings::HollowMode;
using printer_profiles::settings::HollowState;
using printer_profiles::settings::InfillPattern;
using printer_profiles::settings::InfillSettings;

// Uses EXPECT rather than ASSERT because a fatal assertion cannot return from a function that
// yields a value. On failure the test is marked failed and goes on with an empty `Preset`. The
// streamed `p.error()` is evaluated only when the check fails.
Preset preset(const std::string& text) {
    auto p = Preset::from_toml_str(text, "hollow/p.toml");
    EXPECT_TRUE(p.has_value()) << core_base::error::chain(p.error());
    return p ? *p : Preset{};
}

// The whole chain of a failed read, or "(read)".
std::string file_failure(const std::string& text) {
    auto p = Preset::from_toml_str(text, "drain/p.toml");
    return p ? "(read)" : core_base::error::chain(p.error());
}

template <class T>
std::string decode_failure(const std::string& settings) {
    const Preset p = preset("name = \"p\"\n[settings]\n" + settings);
    auto r = p.read<T>("presets/mine.toml");
    return r ? "(read)" : core_base::error::chain(r.error());
}

// The keys are out of sorted order and `infill` is an inline table, so the writer test can show
// both being rearranged. Whole numbers stand in for some float fields.
const std::string HOLLOW =
    "thickness_mm = 2\n"
    "mode = \"external\"\n"
    "precision = 0.5\n"
    "infill_on = false\n"
    "blocker_mm = 3.5\n"
    "infill = { pattern = \"grid\", size_mm = 4, density = 0.2 }\n";

TEST(PresetFile, ReadsNameAndAnyTable) {
    const Preset p = preset("version = 3\nname = \"Thin walls\"\n[settings]\nz = \"anything\"\na = [1, 2]\n"
                            "[settings.nested]\nwhen = 1979-05-27\n");
    EXPECT_EQ(p.name, "Thin walls");
    // Fatal, because the next line dereferences `begin()`. The three entries are `a`, `nested` and
    // `z`; `version` stands outside `[settings]` and is not among them. Iteration goes by key, so
    // `a` comes first although `z` was written first.
    ASSERT_EQ(p.settings.size(), 3U);
    EXPECT_EQ(p.settings.begin()->first, "a");
    EXPECT_EQ(p.settings.at("z").string, "anything");

    // An empty name and an empty table are accepted; it is their absence that fails.
    const Preset empty = preset("name = \"\"\n[settings]\n");
    EXPECT_EQ(empty.name, "");
    EXPECT_TRUE(empty.settings.empty());
}

TEST(PresetFile, RefusesMissingOrMistypedKeys) {
    EXPECT_EQ(file_failure("name = \"x\"\n"), "cannot parse drain/p.toml: missing field `settings` at line 1 column 1");
    EXPECT_EQ(file_failure("[settings]\n"), "cannot parse drain/p.toml: missing field `name` at line 1 column 1");
    EXPECT_EQ(file_failure(""), "cannot parse drain/p.toml: missing field `name` at line 1 column 1");
    EXPECT_EQ(file_failure("name = \"x\"\nsettings = \"x\"\n"),
              "cannot parse drain/p.toml: invalid type: string \"x\", expected a map for key `settings` at line 2 "
              "column 12");
    EXPECT_EQ(file_failure("name = 1\n[settings]\n"),
              "cannot parse drain/p.toml: invalid type: integer `1`, expected a string for key `name` at line 1 "
              "column 8");
    // A repeated key is also a `Parse` error. `message()` gives just the outer sentence with the
    // path; the cause after the colon appears only in the chain.
    auto bad = Preset::from_toml_str("name = \"x\"\nname = \"y\"\n", "drain/p.toml");
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().is<ProfileError::Parse>());
    EXPECT_EQ(bad.error().message(), "cannot parse drain/p.toml");
}

TEST(PresetFile, WriterSortsKeysAndPutsTablesLast) {
    // `extra` lies outside the two known keys, so it is accepted on reading and absent from the
    // written text.
    const Preset drain = preset("name = \"Drain\"\nextra = 1\n[settings]\ntaper = 1\ndiameter_mm = 3\ndepth_mm = 2.5\n");
    auto text = drain.to_toml_string("drain/d.toml");
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text,
              "name = \"Drain\"\n"
              "\n"
              "[settings]\n"
              "depth_mm = 2.5\n"
              "diameter_mm = 3\n"
              "taper = 1\n");

    // The inline `infill` table comes out as its own `[settings.infill]` section. It has to follow
    // the plain values, since a key written after a section header would belong to that section.
    const Preset hollow = preset("name = \"Hollow\"\n[settings]\n" + HOLLOW);
    text = hollow.to_toml_string("hollow/h.toml");
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text,
              "name = \"Hollow\"\n"
              "\n"
              "[settings]\n"
              "blocker_mm = 3.5\n"
              "infill_on = false\n"
              "mode = \"external\"\n"
              "precision = 0.5\n"
              "thickness_mm = 2\n"
              "\n"
              "[settings.infill]\n"
              "density = 0.2\n"
              "pattern = \"grid\"\n"
              "size_mm = 4\n");
    EXPECT_EQ(preset(*text), hollow);

    // The empty `[settings]` header is still written; without it the text would fail to read back
    // with a missing `settings` field.
    EXPECT_EQ(*preset("name = \"E\"\n[settings]\n").to_toml_string("x.toml"), "name = \"E\"\n\n[settings]\n");
}

// Tables are sorted among themselves too, so `list` precedes `outer`. `outer` gets a header
// although it holds nothing but another table, and `1.0` and `2` keep their float and integer
// forms.
TEST(PresetFile, TablesOfTablesAndArraysOfTablesReadBack) {
    const Preset p = preset("name = \"n\"\n[settings.outer.inner]\nk = 1.0\n[[settings.list]]\nv = 0.1\n"
                            "[[settings.list]]\nv = 2\n");
    auto text = p.to_toml_string("x.toml");
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text,
              "name = \"n\"\n"
              "\n"
              "[settings]\n"
              "\n"
              "[[settings.list]]\n"
              "v = 0.1\n"
              "\n"
              "[[settings.list]]\n"
              "v = 2\n"
              "\n"
              "[settings.outer]\n"
              "\n"
              "[settings.outer.inner]\n"
              "k = 1.0\n");
    EXPECT_EQ(preset(*text), p);
}

TEST(PresetRead, DrainSettings) {
    // `label` is no field of the record and is ignored, and the integers `0` and `3` decode as
    // floats.
    const Preset p = preset("name = \"d\"\n[settings]\ntaper = 0\ndiameter_mm = 3\ndepth_mm = 2.5\nlabel = \"x\"\n");
    auto d = p.read<DrainState>("drain/d.toml");
    ASSERT_TRUE(d.has_value()) << core_base::error::chain(d.error());
    EXPECT_EQ(*d, (DrainState{3.0F, 2.5F, 0.0F}));

    // Missing fields are reported in the order of the record, one at a time, and carry no
    // position.
    EXPECT_EQ(decode_failure<DrainState>(""), "cannot parse presets/mine.toml: missing field `diameter_mm`");
    EXPECT_EQ(decode_failure<DrainState>("diameter_mm = 3\n"),
              "cannot parse presets/mine.toml: missing field `depth_mm`");
    EXPECT_EQ(decode_failure<DrainState>("diameter_mm = 3\ndepth_mm = 1\ntaper = \"1\"\n"),
              "cannot parse presets/mine.toml: invalid type: string \"1\", expected f32 for key `taper` at line 5 "
              "column 9");
    // `depth_mm` and `taper` are missing here as well, but the wrong type is reported first.
    EXPECT_EQ(decode_failure<DrainState>("diameter_mm = true\n"),
              "cannot parse presets/mine.toml: invalid type: boolean `true`, expected f32 for key `diameter_mm` at "
              "line 3 column 15");
}

TEST(PresetRead, HollowSettings) {
    const Preset p = preset("name = \"h\"\n[settings]\n" + HOLLOW);
    // Kept to show that `read` works on the stored table without consuming or changing it.
    const Preset before = p;
    auto h = p.read<HollowState>("hollow/h.toml");
    ASSERT_TRUE(h.has_value()) << core_base::error::chain(h.error());
    EXPECT_EQ(*h, (HollowState{2.0F, HollowMode::External, 0.5F, false, InfillSettings{InfillPattern::Grid, 4.0F, 0.2F},
                               3.5F}));
    // Reading again gives the same record and leaves the preset as it was.
    auto again = p.read<HollowState>("hollow/h.toml");
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *h);
    EXPECT_EQ(p, before);

    // The one-key table form of the words, and the three-value list form of the infill.
    const Preset forms = preset("name = \"h\"\n[settings]\nthickness_mm = 1\nprecision = 1\ninfill_on = true\n"
                                "blocker_mm = 1\nmode = { internal = {} }\n"
                                "infill = [{ scaffold = [] }, 2, 0.1]\n");
    auto f = forms.read<HollowState>("hollow/f.toml");
    ASSERT_TRUE(f.has_value()) << core_base::error::chain(f.error());
    EXPECT_EQ(f->mode, HollowMode::Internal);
    // List items are taken by position as pattern, size and density. The word's table form accepts
    // an empty array here, as it accepts an empty table for `mode` above.
    EXPECT_EQ(f->infill, (InfillSettings{InfillPattern::Scaffold, 2.0F, 0.1F}));
}

TEST(PresetRead, HollowFailuresInKeyOrderThenMissingFields) {
    const std::string prefix = "cannot parse presets/mine.toml: ";
    const std::string base =
        "thickness_mm = 2\nprecision = 0.5\ninfill_on = false\nblocker_mm = 3.5\n";  // lines 3 to 6
    struct Case {
        std::string settings;
        std::string error;
    };
    // Words match by exact case, so `Internal` is refused. A fault inside `infill` carries a
    // position even for a missing field, and a bad pattern is named by its dotted key: `infill = {
    // pattern = ` is 21 characters, hence column 22.
    const Case cases[] = {
        {"", "missing field `thickness_mm`"},
        {base + "mode = \"Internal\"\n",
         "unknown variant `Internal`, expected `internal` or `external` for key `mode` at line 7 column 8"},
        {base + "mode = \"internal\"\n", "missing field `infill`"},
        {base + "mode = \"internal\"\ninfill = { pattern = \"grid\", size_mm = 4 }\n",
         "missing field `density` for key `infill` at line 8 column 10"},
        {base + "mode = \"internal\"\ninfill = { pattern = \"cube\", size_mm = 4, density = 0.2 }\n",
         "unknown variant `cube`, expected one of `hive`, `grid`, `scaffold` for key `infill.pattern` at line 8 "
         "column 22"},
        {base + "mode = \"internal\"\ninfill = \"grid\"\n",
         "invalid type: string \"grid\", expected struct InfillSettings for key `infill` at line 8 column 10"},
        {base + "mode = \"internal\"\ninfill = [\"grid\", 4]\n",
         "invalid length 2, expected struct InfillSettings with 3 elements for key `infill` at line 8 column 10"},
        {base + "mode = { internal = {}, external = {} }\n",
         "invalid value: map, expected map with a single key for key `mode` at line 7 column 8"},
        {base + "mode = 1\n", "invalid type: integer `1`, expected enum HollowMode for key `mode` at line 7 column 8"},
        // A wrongly typed value is reported before a missing key...
        {"blocker_mm = \"3\"\n",
         "invalid type: string \"3\", expected f32 for key `blocker_mm` at line 3 column 14"},
        // ...and of two wrongly typed values the first in key order.
        {"mode = 1\nblocker_mm = true\n",
         "invalid type: boolean `true`, expected f32 for key `blocker_mm` at line 4 column 14"},
        {"thickness_mm = 1\nmode = \"internal\"\nprecision = 1\ninfill_on = \"false\"\n",
         "invalid type: string \"false\", expected a boolean for key `infill_on` at line 6 column 13"},
    };
    // A case that unexpectedly decodes yields "(read)", which matches no expected text.
    for (const auto& c : cases) EXPECT_EQ(decode_failure<HollowState>(c.settings), prefix + c.error) << c.settings;

    // Infill stays required while infill_on is false; the path given names the error.
    const Preset p = preset("name = \"h\"\n[settings]\n" + base + "mode = \"internal\"\n");
    auto r = p.read<HollowState>("hollow/thin walls.toml");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is<ProfileError::Parse>());
    EXPECT_EQ(r.error().message(), "cannot parse hollow/thin walls.toml");
}

}  // namespace
