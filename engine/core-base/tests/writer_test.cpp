/*
 * Builds value trees in memory, writes them as JSON or TOML and compares the text character for
 * character. Several tests then parse the text again, to show that the writers and parsers agree
 * on escapes, numbers and nesting. The exact texts also fix the layout: key order, blank lines,
 * and which tables get a header of their own.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core_base/json.hpp"
#include "core_base/toml.hpp"

namespace {

using core_base::record::Value;

// Mixes the cases whose layout differs: whole and fractional floats, a filled array, an empty
// table, an empty array and a string that needs escapes.
Value sample() {
    Value v = Value::make_table();
    v.set("a", Value::of(1.0F));
    v.set("b", Value::make_array({Value::of(std::int64_t{1}), Value::of(std::int64_t{2})}));
    v.set("c", Value::make_table());
    v.set("d", Value::make_array());
    // Must print as 0.6: a float widened to double and written in full would read
    // 0.6000000238418579.
    v.set("e", Value::of(0.6F));
    v.set("f", Value::of("x\"y\n"));
    return v;
}

TEST(JsonWriter, CompactAndPrettyLayouts) {
    // In the raw literal \" and \n are two characters each, exactly as they stand in the JSON
    // text.
    EXPECT_EQ(core_base::json::to_string(sample()), R"({"a":1.0,"b":[1,2],"c":{},"d":[],"e":0.6,"f":"x\"y\n"})");
    // Empty containers stay on one line even in the pretty layout, and no newline follows the last
    // brace.
    EXPECT_EQ(core_base::json::to_string(sample(), core_base::json::Layout::Pretty),
              "{\n"
              "  \"a\": 1.0,\n"
              "  \"b\": [\n"
              "    1,\n"
              "    2\n"
              "  ],\n"
              "  \"c\": {},\n"
              "  \"d\": [],\n"
              "  \"e\": 0.6,\n"
              "  \"f\": \"x\\\"y\\n\"\n"
              "}");
}

TEST(JsonWriter, FloatsAndNonFinite) {
    core_base::json::Writer w;
    // JSON has no NaN, so it becomes null. Negative zero keeps its sign, and the integer gets no
    // decimal point, unlike a whole float such as 1.0.
    w.begin_array().value(0.05F).value(0.1).value(std::nanf("")).value(-0.0F).value(std::int64_t{-7}).end_array();
    EXPECT_EQ(w.text(), "[0.05,0.1,null,-0.0,-7]");
}

TEST(JsonWriter, RoundTripThroughTheParser) {
    const std::string text = core_base::json::to_string(sample());
    auto back = core_base::json::parse(text);
    ASSERT_TRUE(back.has_value());
    // Compares texts rather than trees, so a number may come back at another width as long as it
    // prints the same.
    EXPECT_EQ(core_base::json::to_string(*back), text);
}

TEST(TomlWriter, PlainKeysFirstThenSectionsInOrder) {
    Value machine1 = Value::make_table();
    machine1.set("name", Value::of("a")).set("address", Value::of("10.0.0.2"));
    Value machine2 = Value::make_table();
    // TOML has no null, so `board` leaves no line in the output, and neither does `machine_name`
    // below.
    machine2.set("name", Value::of("")).set("address", Value::of("10.0.0.3")).set("board", Value::null());
    Value anycubic = Value::make_table();
    anycubic.set("extension", Value::of("pwmx")).set("revision", Value::of("v516"));
    Value output = Value::make_table();
    // `output` holds nothing but a table, so no [output] line is written; [output.anycubic]
    // implies it.
    output.set("anycubic", anycubic);
    Value display = Value::make_table();
    display.set("width_px", Value::of(std::uint32_t{4096})).set("width_mm", Value::of(143.36F));
    Value firmware = Value::make_table();
    firmware.set("per_layer_settings", Value::of(true));

    Value doc = Value::make_table();
    doc.set("name", Value::of("New printer"));
    doc.set("machine_name", Value::null());
    doc.set("display", display);
    // Set after `display` but written before it: in TOML a key that follows a header belongs to
    // that table, so top-level plain keys must come first.
    doc.set("z", Value::of(165.0F));
    doc.set("output", output);
    doc.set("machines", Value::make_array({machine1, machine2}));
    doc.set("color", Value::make_array({Value::of(std::int64_t{128}), Value::of(std::int64_t{7})}));
    // An empty array has no tables to head with [[...]], so it is written as a plain key.
    doc.set("empty", Value::make_array());
    doc.set("firmware", firmware);
    // The space in the key forces quotes. Unlike JSON, TOML can spell nan.
    doc.set("odd key", Value::of(std::nanf("")));

    auto text = core_base::toml::to_string(doc);
    ASSERT_TRUE(text.has_value()) << text.error().message();
    EXPECT_EQ(*text,
              "name = \"New printer\"\n"
              "z = 165.0\n"
              "color = [128, 7]\n"
              "empty = []\n"
              "\"odd key\" = nan\n"
              "\n"
              "[display]\n"
              "width_px = 4096\n"
              "width_mm = 143.36\n"
              "\n"
              "[output.anycubic]\n"
              "extension = \"pwmx\"\n"
              "revision = \"v516\"\n"
              "\n"
              "[[machines]]\n"
              "name = \"a\"\n"
              "address = \"10.0.0.2\"\n"
              "\n"
              "[[machines]]\n"
              "name = \"\"\n"
              "address = \"10.0.0.3\"\n"
              "\n"
              "[firmware]\n"
              "per_layer_settings = true\n");

    auto back = core_base::toml::parse(*text);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(back->find("output")->find("anycubic")->find("revision")->string, "v516");
    EXPECT_EQ(back->find("machines")->array.size(), 2U);
    // NaN never equals itself, so it is tested with isnan.
    EXPECT_TRUE(std::isnan(back->find("odd key")->float_value));
}

TEST(TomlWriter, FloatsFarFromOneReadBack) {
    // Positional text while the parser takes it; the exponent form past that.
    const double values[] = {4.7e156, -1e300, 1e-300, 5e-324, 1.7976931348623157e308, 1e125, 1e-124, 123.25};
    for (const double v : values) {
        Value doc = Value::make_table();
        doc.set("x", Value::of(v));
        auto text = core_base::toml::to_string(doc);
        ASSERT_TRUE(text.has_value());
        auto back = core_base::toml::parse(*text);
        ASSERT_TRUE(back.has_value()) << *text << back.error().message();
        // Exact equality is meant: the text must carry enough digits to restore the very same
        // double.
        EXPECT_EQ(back->find("x")->float_value, v) << *text;
    }
    Value doc = Value::make_table();
    doc.set("big", Value::of(4.7e156));
    doc.set("small", Value::of(0.05));
    // A failed write becomes an empty text, which fails the comparison instead of being
    // dereferenced.
    EXPECT_EQ(core_base::toml::to_string(doc).value_or(""), "big = 4.7e+156\nsmall = 0.05\n");
}

TEST(TomlWriter, StringsAreEscaped) {
    Value doc = Value::make_table();
    doc.set("s", Value::of("line\nG1 Z-50 \"q\" \\"));
    auto text = core_base::toml::to_string(doc);
    ASSERT_TRUE(text.has_value());
    // The newline is written as an escape, so the text after it cannot begin a TOML line of its
    // own.
    EXPECT_EQ(*text, "s = \"line\\nG1 Z-50 \\\"q\\\" \\\\\"\n");
    auto back = core_base::toml::parse(*text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->find("s")->string, "line\nG1 Z-50 \"q\" \\");
}

TEST(TomlWriter, HeadersAlwaysIntroducesTablesOfSubTablesToo) {
    Value inner = Value::make_table();
    inner.set("k", Value::of(std::int64_t{1}));
    Value outer = Value::make_table();
    outer.set("inner", inner);
    Value doc = Value::make_table();
    doc.set("outer", outer);
    // By default a table holding only sub-tables gets no header, since [outer.inner] already
    // creates `outer`; `Always` writes the empty [outer] section too.
    auto needed = core_base::toml::to_string(doc);
    auto always = core_base::toml::to_string(doc, core_base::toml::Headers::Always);
    ASSERT_TRUE(needed.has_value() && always.has_value());
    EXPECT_EQ(*needed, "[outer.inner]\nk = 1\n");
    EXPECT_EQ(*always, "[outer]\n\n[outer.inner]\nk = 1\n");
}

}  // namespace
