/*
 * Checks how printer profiles are read from TOML, validated, written back and compared. Most
 * reading tests edit a small `Doc`, turn it into text and parse it; the result is either a
 * `PrinterProfile` or a `ProfileError`. Errors come in two groups: `Parse` for text of the wrong
 * form, and value errors such as `NonPositive` and `NoAddress` for a well-formed profile that
 * fails the checks. The writer applies the same checks before it produces text. Its output is
 * compared byte for byte or read back and compared with `==`, so the equality tests at the end
 * support the round trips.
 */
#include "printer_profiles/printer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using printer_profiles::error::ProfileError;
using printer_profiles::printer::AnycubicExtension;
using printer_profiles::printer::Connection;
using printer_profiles::printer::Firmware;
using printer_profiles::printer::NetworkMachine;
using printer_profiles::printer::OutputFormat;
using printer_profiles::printer::PhotonRevision;
using printer_profiles::printer::PrinterProfile;

// The smallest readable profile, with room for extra lines in each part.
struct Doc {
    // Root-level lines. They have to come before the first table header, because TOML assigns each
    // later key to the table opened last.
    std::string top;
    // Holds the four required keys and leaves out `grey_floor`, so its default can be observed.
    // Tests append to this string or replace it whole.
    std::string display = "width_px = 4096\nheight_px = 2560\nwidth_mm = 143.36\nheight_mm = 89.6\n";
    std::string build_volume = "x = 143.36\ny = 89.6\nz = 165\n";
    std::string tail;  // further tables after [build_volume]

    // Each body is placed directly under its header, so a line appended to `display` or
    // `build_volume` lands in that table. `tail` follows the volume body with nothing between, so
    // it must open with a header of its own or its keys would join `[build_volume]`.
    [[nodiscard]] std::string text() const {
        return "name = \"Test\"\nmanufacturer = \"Maker\"\n" + top + "\n[display]\n" + display +
               "\n[build_volume]\n" + build_volume + tail;
    }
};

// Parses under a fixed path, which is enough here because the helpers below compare texts that do
// not contain it.
std::expected<PrinterProfile, ProfileError> read(const Doc& d) { return PrinterProfile::from_toml_str(d.text(), "t.toml"); }

// The reader's own text behind a `Parse` error, or a note of what came instead.
std::string parse_failure(const std::expected<PrinterProfile, ProfileError>& r) {
    if (r.has_value()) return "read fine";
    const auto* p = r.error().get<ProfileError::Parse>();
    // The note matches no expected text, so an error of the wrong kind fails the comparison and
    // shows what arrived.
    if (p == nullptr) return "not Parse: " + r.error().debug();
    return p->source.text;
}

// For errors whose whole text is in `message()`, such as the value checks. The early return
// matters: calling `error()` on an `expected` that holds a value is undefined.
std::string check_message(const std::expected<PrinterProfile, ProfileError>& r) {
    if (r.has_value()) return "read fine";
    return r.error().message();
}

// A printer that uses every part of the file form.
PrinterProfile full_printer() {
    PrinterProfile p;
    p.name = "Photon Mono M7 Pro";
    p.manufacturer = "Anycubic";
    p.machine_name = "Anycubic Photon Mono M7 Pro";
    p.display = {.width_px = 4096, .height_px = 2560, .width_mm = 223.78F, .height_mm = 126.98F, .grey_floor = 12};
    p.build_volume = {.x = 223.78F, .y = 126.98F, .z = 230.0F};
    // The mirror flags here and the firmware flags below are the opposite of a blank printer's, so
    // a writer or reader that fell back to defaults would be noticed.
    p.mirror_x = false;
    p.mirror_y = true;
    p.output = OutputFormat::anycubic(AnycubicExtension::Pm3m, PhotonRevision::V516);
    p.connection = Connection::Sdcp;
    // One machine has every field; the other has an empty name and no board. The writer must keep
    // the empty name as a line and leave the absent board out.
    p.machines = {
        NetworkMachine{.name = "Left", .address = "192.168.1.20", .board = "a1b2"},
        NetworkMachine{.name = "", .address = "printer.local", .board = std::nullopt},
    };
    p.firmware = Firmware{.per_layer_settings = false, .variable_layer_height = true};
    return p;
}

TEST(PrinterRead, MinimalDocumentTakesTheDefaults) {
    auto r = read(Doc{});
    ASSERT_TRUE(r.has_value()) << r.error().debug();
    const PrinterProfile& p = *r;
    EXPECT_EQ(p.name, "Test");
    EXPECT_EQ(p.manufacturer, "Maker");
    EXPECT_FALSE(p.machine_name.has_value());
    EXPECT_EQ(p.display.width_px, 4096U);
    EXPECT_EQ(p.display.height_px, 2560U);
    // Compared exactly: the decimal text has to land on the same float as the literal.
    EXPECT_EQ(p.display.width_mm, 143.36F);
    EXPECT_EQ(p.display.height_mm, 89.6F);
    EXPECT_EQ(p.display.grey_floor, 0);
    EXPECT_EQ(p.build_volume.z, 165.0F);  // an integer reads as a float
    EXPECT_FALSE(p.mirror_x);             // unlike the blank printer
    EXPECT_FALSE(p.mirror_y);
    EXPECT_EQ(p.output, OutputFormat{.kind = OutputFormat::Kind::Goo});
    EXPECT_EQ(p.connection, Connection::None);
    EXPECT_TRUE(p.machines.empty());
    // With no `[firmware]` table at all, the two flags still take different defaults, true and
    // false.
    EXPECT_TRUE(p.firmware.per_layer_settings);
    EXPECT_FALSE(p.firmware.variable_layer_height);

    // An empty table gives the same result as a missing one, and in a half-filled table the
    // omitted key takes its own default.
    Doc empty_firmware;
    empty_firmware.tail = "\n[firmware]\n";
    auto f = read(empty_firmware);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->firmware, Firmware{});
    Doc half_firmware;
    half_firmware.tail = "\n[firmware]\nper_layer_settings = false\n";
    auto h = read(half_firmware);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->firmware, (Firmware{.per_layer_settings = false, .variable_layer_height = false}));
}

TEST(PrinterRead, MissingRequiredKeysAreNamedInDeclarationOrder) {
    const std::string display = "[display]\nwidth_px = 1\nheight_px = 1\nwidth_mm = 1\nheight_mm = 1\n";
    const std::string volume = "[build_volume]\nx = 1\ny = 1\nz = 1\n";
    struct Case {
        std::string text;
        std::string error;
    };
    // Two cases lack two keys each and so fix the order. The one with only a manufacturer and a
    // volume lacks `name` and `display` and reports `name`; the display with just `height_px` and
    // `width_mm` lacks `width_px` and `height_mm` and reports `width_px`. In a machine, `address`
    // is the required key.
    const std::vector<Case> cases = {
        {"manufacturer = \"M\"\n" + display + volume, "missing field `name`"},
        {"name = \"N\"\n" + display + volume, "missing field `manufacturer`"},
        {"manufacturer = \"M\"\n" + volume, "missing field `name`"},
        {"name = \"N\"\nmanufacturer = \"M\"\n" + volume, "missing field `display`"},
        {"name = \"N\"\nmanufacturer = \"M\"\n" + display, "missing field `build_volume`"},
        {"name = \"N\"\nmanufacturer = \"M\"\n[display]\nheight_px = 1\nwidth_mm = 1\n" + volume,
         "missing field `width_px`"},
        {"name = \"N\"\nmanufacturer = \"M\"\n" + display + "[build_volume]\nx = 1\ny = 1\n", "missing field `z`"},
        {"name = \"N\"\nmanufacturer = \"M\"\n" + display + volume + "[[machines]]\nname = \"a\"\n",
         "missing field `address`"},
    };
    for (const auto& c : cases) {
        auto r = PrinterProfile::from_toml_str(c.text, "t.toml");
        EXPECT_EQ(parse_failure(r), c.error) << c.text;
    }
}

TEST(PrinterRead, UnknownKeysAreSkippedOrRefusedPerTable) {
    struct Case {
        Doc doc;
        std::string error;  // empty: reads
    };
    // Starts from the readable default document and adds to one or more of its parts, so a refusal
    // can only come from the added lines.
    auto with = [](std::string top, std::string display_extra, std::string volume_extra, std::string tail) {
        Doc d;
        d.top = std::move(top);
        d.display += display_extra;
        d.build_volume += volume_extra;
        d.tail = std::move(tail);
        return d;
    };
    // The root, `[display]` and `[build_volume]` skip keys they do not know, whatever the value's
    // type, while `[firmware]` and `[[machines]]` refuse them. Keys are case-sensitive, so
    // `Per_layer_settings` counts as unknown.
    const std::vector<Case> cases = {
        {with("mirrorx = true\nextra = [1, { a = 2 }]\nwhen = 1979-05-27\n", "", "", ""), ""},
        {with("", "pixel_pitch = \"x\"\n", "", ""), ""},
        {with("", "", "w = [1]\n", ""), ""},
        {with("", "", "", "\n[firmware]\nlift = true\n"),
         "unknown field `lift`, expected `per_layer_settings` or `variable_layer_height`"},
        {with("", "", "", "\n[firmware]\nPer_layer_settings = true\n"),
         "unknown field `Per_layer_settings`, expected `per_layer_settings` or `variable_layer_height`"},
        {with("", "", "", "\n[[machines]]\naddress = \"1.2.3.4\"\nlift = 1\n"),
         "unknown field `lift`, expected one of `name`, `address`, `board`"},
    };
    for (const auto& c : cases) {
        auto r = read(c.doc);
        if (c.error.empty()) {
            ASSERT_TRUE(r.has_value()) << c.doc.text() << "\n" << r.error().debug();
            EXPECT_EQ(*r, *read(Doc{}));  // a skipped key changes nothing
            // The misspelt `mirrorx = true` must not be taken for `mirror_x`, which stays at its
            // default of false.
            EXPECT_FALSE(r->mirror_x);
        } else {
            EXPECT_EQ(parse_failure(r), c.error) << c.doc.text();
        }
    }
}

TEST(PrinterRead, ValueForms) {
    struct Case {
        std::string top;
        std::string display;  // replaces the [display] body when not empty
        std::string error;    // the start of the reader's text; empty: reads
    };
    // The two required sizes, so that cases about pixels and grey values do not fail on a missing
    // key.
    const std::string px = "width_mm = 1\nheight_mm = 1\n";
    // A value of the wrong kind is an "invalid type"; an integer outside the field's range is an
    // "invalid value". For u32 the edge lies between 4294967295, which reads, and 4294967296,
    // which does not; for u8 it lies between 255 and 256. A float is refused for an integer field
    // even when whole, as `2560.0` shows, though integers are fine for float fields. A bare date
    // inside `machines` is reported as an unknown field bearing the date's text, not as a wrong
    // type.
    const std::vector<Case> cases = {
        {"", "width_px = 2560.0\nheight_px = 1\n" + px, "invalid type: floating point `2560.0`, expected u32"},
        {"", "width_px = -5\nheight_px = 1\n" + px, "invalid value: integer `-5`, expected u32"},
        {"", "width_px = 4294967296\nheight_px = 1\n" + px, "invalid value: integer `4294967296`, expected u32"},
        {"", "width_px = 4294967295\nheight_px = 1\n" + px, ""},
        {"", "width_px = 1\nheight_px = 1\ngrey_floor = 256\n" + px, "invalid value: integer `256`, expected u8"},
        {"", "width_px = 1\nheight_px = 1\ngrey_floor = -1\n" + px, "invalid value: integer `-1`, expected u8"},
        {"", "width_px = 1\nheight_px = 1\ngrey_floor = 255\n" + px, ""},
        {"", "width_px = 1\nheight_px = 1\nwidth_mm = \"1\"\nheight_mm = 1\n",
         "invalid type: string \"1\", expected f32"},
        {"mirror_x = \"true\"\n", "", "invalid type: string \"true\", expected a boolean"},
        {"machine_name = 1979-05-27T07:32:00Z\n", "", "invalid type: datetime, expected a string"},
        {"machine_name = \"\"\n", "", ""},
        {"machines = { address = \"a\" }\n", "", "invalid type: map, expected a sequence"},
        {"machines = [1979-05-27]\n", "", "unknown field `1979-05-27`, expected one of `name`, `address`, `board`"},
        {"firmware = 5\n", "", "invalid type: integer `5`, expected struct Firmware"},
    };
    for (const auto& c : cases) {
        Doc d;
        d.top = c.top;
        if (!c.display.empty()) d.display = c.display;
        auto r = read(d);
        if (c.error.empty()) {
            EXPECT_TRUE(r.has_value()) << d.text() << "\n" << r.error().debug();
        } else {
            const std::string got = parse_failure(r);
            // Only as many characters as the expected text has are compared, so the reader's text
            // may go on after it. `substr` stops at the end of a shorter text, which then simply
            // fails to match.
            EXPECT_EQ(got.substr(0, c.error.size()), c.error) << d.text() << "\ngot: " << got;
        }
    }
}

TEST(PrinterRead, RecordsAsArraysAndWrongTypes) {
    const std::string head = "name = \"N\"\nmanufacturer = \"M\"\n";
    struct Case {
        std::string text;
        std::string error;
    };
    // Records may also be given as arrays in field order. Display accepts four values because the
    // fifth, `grey_floor`, has a default; with three it fails, and the message quotes the full
    // count of 5. A machine array gets no such leniency: two items are refused although `board`
    // may be left out in table form.
    const std::vector<Case> cases = {
        {head + "display = [10, 20, 1.5, 2]\nbuild_volume = [1, 2, 3]\n", ""},
        {head + "display = [10, 20, 1.5]\nbuild_volume = [1, 2, 3]\n",
         "invalid length 3, expected struct Display with 5 elements"},
        {head + "display = [10, 20, 1.5, 2]\nbuild_volume = [1, 2]\n",
         "invalid length 2, expected struct BuildVolume with 3 elements"},
        {head + "display = 4\nbuild_volume = [1, 2, 3]\n", "invalid type: integer `4`, expected struct Display"},
        {head + "display = [10, 20, 1.5, 2]\nbuild_volume = \"x\"\n",
         "invalid type: string \"x\", expected struct BuildVolume"},
        {head + "display = [10, 20, 1.5, 2]\nbuild_volume = [1, 2, 3]\nmachines = [[\"n\", \"1.2.3.4\"]]\n",
         "invalid length 2, expected struct NetworkMachine with 3 elements"},
        {head + "display = [10, 20, 1.5, 2]\nbuild_volume = [1, 2, 3]\nmachines = [\"x\"]\n",
         "invalid type: string \"x\", expected struct NetworkMachine"},
    };
    for (const auto& c : cases) {
        auto r = PrinterProfile::from_toml_str(c.text, "t.toml");
        if (c.error.empty()) {
            ASSERT_TRUE(r.has_value()) << c.text << "\n" << r.error().debug();
            // The values tell the positions apart: the third display item is `width_mm` and the
            // third volume item is `z`.
            EXPECT_EQ(r->display.width_mm, 1.5F);
            EXPECT_EQ(r->build_volume.z, 3.0F);
        } else {
            EXPECT_EQ(parse_failure(r), c.error) << c.text;
        }
    }
}

TEST(PrinterRead, ConnectionWords) {
    struct Case {
        std::string value;
        // Empty means the word must be refused.
        std::optional<Connection> want;
    };
    // Words have to match exactly: other case, an underscore in place of the hyphen, a leading
    // blank and the empty string are all refused.
    const std::vector<Case> cases = {
        {"\"none\"", Connection::None},   {"\"sdcp\"", Connection::Sdcp},
        {"\"prusa-link\"", Connection::PrusaLink},
        {"{ sdcp = {} }", Connection::Sdcp},  // the one-key table form of a word
        {"\"SDCP\"", std::nullopt},       {"\"PrusaLink\"", std::nullopt},
        {"\"prusa_link\"", std::nullopt}, {"\" sdcp\"", std::nullopt},
        {"\"\"", std::nullopt},
    };
    for (const auto& c : cases) {
        Doc d;
        d.top = "connection = " + c.value + "\n";
        auto r = read(d);
        if (c.want) {
            ASSERT_TRUE(r.has_value()) << c.value;
            EXPECT_EQ(r->connection, *c.want);
        } else {
            const std::string got = parse_failure(r);
            // Searches for the list of accepted words instead of comparing the whole text, so the
            // part about the rejected value is left open.
            EXPECT_NE(got.find("expected one of `none`, `sdcp`, `prusa-link`"), std::string::npos) << got;
        }
    }
    // A value that is not a word at all fails by type, and the message names the enum instead of
    // listing its words.
    Doc number;
    number.top = "connection = 1\n";
    EXPECT_EQ(parse_failure(read(number)), "invalid type: integer `1`, expected enum Connection");
}

// Machines stay in file order, not sorted by name or address. The blanks around the first address
// survive reading, a missing name becomes an empty string, and a missing board stays absent, which
// is different from empty.
TEST(PrinterRead, MachinesKeepTheirOrderAndTheirTexts) {
    Doc d;
    d.tail =
        "\n[[machines]]\naddress = \" 10.0.0.2 \"\n"
        "\n[[machines]]\nname = \"B\"\naddress = \"10.0.0.1\"\nboard = \"x9\"\n";
    auto r = read(d);
    ASSERT_TRUE(r.has_value()) << r.error().debug();
    ASSERT_EQ(r->machines.size(), 2U);
    EXPECT_EQ(r->machines[0], (NetworkMachine{.name = "", .address = " 10.0.0.2 ", .board = std::nullopt}));
    EXPECT_EQ(r->machines[1], (NetworkMachine{.name = "B", .address = "10.0.0.1", .board = "x9"}));
}

TEST(PrinterCheck, FirstFailingValueInOrder) {
    struct Case {
        std::string display;
        std::string volume;
        std::string message;
    };
    // Takes the numbers as text so that cases can use TOML forms such as `-0.0`, `nan` and `inf`
    // unchanged.
    auto disp = [](std::string wpx, std::string hpx, std::string wmm, std::string hmm) {
        return "width_px = " + wpx + "\nheight_px = " + hpx + "\nwidth_mm = " + wmm + "\nheight_mm = " + hmm + "\n";
    };
    const std::string ok_volume = "x = 1\ny = 1\nz = 1\n";
    // The order is `width_mm`, `height_mm`, `width_px`, `height_px`, then `build_volume.z`,
    // whatever the order in the file. With `width_px` 0 and `width_mm` -1, the millimetre value is
    // reported. NaN and `-inf` fail the greater-than-zero test and get its message, while positive
    // infinity passes that test and is caught as too large.
    const std::vector<Case> cases = {
        {disp("1", "1", "0", "1"), ok_volume, "display.width_mm must be greater than zero, got 0"},
        {disp("1", "1", "-0.0", "1"), ok_volume, "display.width_mm must be greater than zero, got -0"},
        {disp("0", "1", "-1", "1"), ok_volume, "display.width_mm must be greater than zero, got -1"},
        {disp("0", "0", "1", "-2.5"), ok_volume, "display.height_mm must be greater than zero, got -2.5"},
        {disp("0", "0", "1", "1"), "x = 1\ny = 1\nz = 0\n", "display.width_px must be greater than zero, got 0"},
        {disp("1", "0", "1", "1"), "x = 1\ny = 1\nz = 0\n", "display.height_px must be greater than zero, got 0"},
        {disp("1", "1", "1", "1"), "x = 1\ny = 1\nz = 0\n", "build_volume.z must be greater than zero, got 0"},
        {disp("1", "1", "nan", "1"), ok_volume, "display.width_mm must be greater than zero, got NaN"},
        {disp("1", "1", "1", "inf"), ok_volume, "display.height_mm is too large for a 32-bit float, got inf"},
        {disp("1", "1", "1", "1"), "x = 1\ny = 1\nz = -inf\n", "build_volume.z must be greater than zero, got -inf"},
        {disp("1", "1", "1", "1"), "x = 1\ny = 1\nz = +inf\n", "build_volume.z is too large for a 32-bit float, got inf"},
        {disp("1", "1", "1e-45", "1"), ok_volume, ""},  // the smallest float above zero passes
        {disp("1", "1", "1", "1"), "x = 0\ny = -3\nz = 1\n", ""},  // x and y are not checked
        {disp("1", "1", "1", "1"), "x = nan\ny = inf\nz = 1\n", ""},
    };
    for (const auto& c : cases) {
        Doc d;
        d.display = c.display;
        d.build_volume = c.volume;
        auto r = read(d);
        if (c.message.empty()) {
            EXPECT_TRUE(r.has_value()) << d.text() << "\n" << r.error().debug();
        } else {
            ASSERT_FALSE(r.has_value()) << d.text();
            // The kind is `NonPositive` for the "too large" cases as well; only the message tells
            // the two apart.
            EXPECT_TRUE(r.error().is<ProfileError::NonPositive>()) << r.error().debug();
            EXPECT_EQ(r.error().message(), c.message) << d.text();
        }
    }
}

TEST(PrinterCheck, BlankAddresses) {
    struct Case {
        std::vector<std::string> addresses;
        std::string message;  // empty: reads
    };
    // Positions count from zero and the first blank address is the one reported: one real address
    // followed by blanks gives printer 1, and two blank ones give printer 0. An address with some
    // visible text passes even with blanks around it.
    const std::vector<Case> cases = {
        {{"10.0.0.1", "  "}, "printer 1 on the network has no address"},
        {{""}, "printer 0 on the network has no address"},
        {{"\\t\\n\\r"}, "printer 0 on the network has no address"},  // TOML escapes
        {{"a", "\u00a0\u3000\u2009"}, "printer 1 on the network has no address"},  // Unicode blanks
        {{" ", ""}, "printer 0 on the network has no address"},
        {{"\u200b"}, ""},  // a zero-width space is not white space
        {{" x "}, ""},
    };
    for (const auto& c : cases) {
        Doc d;
        // The address is pasted unescaped between TOML quotes. The double backslashes in the cases
        // therefore reach the parser as escapes, while the Unicode blanks are already real
        // characters in the text.
        for (const auto& a : c.addresses) d.tail += "\n[[machines]]\naddress = \"" + a + "\"\n";
        auto r = read(d);
        if (c.message.empty()) {
            EXPECT_TRUE(r.has_value()) << d.text();
        } else {
            ASSERT_FALSE(r.has_value()) << d.text();
            EXPECT_TRUE(r.error().is<ProfileError::NoAddress>());
            EXPECT_EQ(r.error().message(), c.message);
        }
    }
    // Pixel and size checks come before the addresses.
    Doc both;
    both.build_volume = "x = 1\ny = 1\nz = 0\n";
    both.tail = "\n[[machines]]\naddress = \"\"\n";
    EXPECT_EQ(check_message(read(both)), "build_volume.z must be greater than zero, got 0");
}

// A blank printer is valid as constructed. Values equal to their defaults are still written, and
// `mirror_x` shows why that matters: it is true in a blank printer but reads as false when the key
// is missing. The absent machine name and the empty machine list leave no trace, whereas the empty
// manufacturer keeps its line.
TEST(PrinterWrite, BlankPrinterByteForByte) {
    const PrinterProfile blank;
    ASSERT_TRUE(blank.check().has_value());
    auto text = blank.to_toml_string("new.toml");
    ASSERT_TRUE(text.has_value()) << text.error().debug();
    EXPECT_EQ(*text,
              "name = \"New printer\"\n"
              "manufacturer = \"\"\n"
              "mirror_x = true\n"
              "mirror_y = false\n"
              "output = \"goo\"\n"
              "connection = \"none\"\n"
              "\n"
              "[display]\n"
              "width_px = 4096\n"
              "height_px = 2560\n"
              "width_mm = 143.36\n"
              "height_mm = 89.6\n"
              "grey_floor = 0\n"
              "\n"
              "[build_volume]\n"
              "x = 143.36\n"
              "y = 89.6\n"
              "z = 165.0\n"
              "\n"
              "[firmware]\n"
              "per_layer_settings = true\n"
              "variable_layer_height = false\n");
    auto back = PrinterProfile::from_toml_str(*text, "new.toml");
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, blank);
}

// An output format with its own data is written as the table `[output.anycubic]`, so it leaves the
// plain keys at the top and follows `[build_volume]`. Floats appear in short decimal form,
// `223.78` and not the longer digits of the stored value, and whole ones keep a decimal point.
TEST(PrinterWrite, AnycubicOutputAndMachinesByteForByte) {
    const PrinterProfile p = full_printer();
    auto text = p.to_toml_string("m7.toml");
    ASSERT_TRUE(text.has_value()) << text.error().debug();
    EXPECT_EQ(*text,
              "name = \"Photon Mono M7 Pro\"\n"
              "manufacturer = \"Anycubic\"\n"
              "machine_name = \"Anycubic Photon Mono M7 Pro\"\n"
              "mirror_x = false\n"
              "mirror_y = true\n"
              "connection = \"sdcp\"\n"
              "\n"
              "[display]\n"
              "width_px = 4096\n"
              "height_px = 2560\n"
              "width_mm = 223.78\n"
              "height_mm = 126.98\n"
              "grey_floor = 12\n"
              "\n"
              "[build_volume]\n"
              "x = 223.78\n"
              "y = 126.98\n"
              "z = 230.0\n"
              "\n"
              "[output.anycubic]\n"
              "extension = \"pm3m\"\n"
              "revision = \"v516\"\n"
              "\n"
              "[[machines]]\n"
              "name = \"Left\"\n"
              "address = \"192.168.1.20\"\n"
              "board = \"a1b2\"\n"
              "\n"
              "[[machines]]\n"
              "name = \"\"\n"
              "address = \"printer.local\"\n"
              "\n"
              "[firmware]\n"
              "per_layer_settings = false\n"
              "variable_layer_height = true\n");
    auto back = PrinterProfile::from_toml_str(*text, "m7.toml");
    ASSERT_TRUE(back.has_value()) << back.error().debug();
    EXPECT_EQ(*back, p);
}

TEST(PrinterWrite, OddTextsAndValuesReadBackEqual) {
    PrinterProfile p = full_printer();
    // Covers a quote, a backslash, a tab and a line break, each of which the writer must represent
    // so that it reads back as the same character.
    p.name = "Say \"hi\" \\ \t tab\nline";
    p.manufacturer = "Ünïcødé 打印机";
    p.machine_name = "";
    // Extreme values that still pass the checks: tiny but positive sizes, the largest u32 and u8,
    // and the largest finite float for `z`. Negative zero is allowed in `y` because only `z` of
    // the volume is checked.
    p.display.width_mm = 0.1F;
    p.display.height_mm = 1e-7F;
    p.display.grey_floor = 255;
    p.display.width_px = 4294967295U;
    p.build_volume = {.x = 1e20F, .y = -0.0F, .z = 3.4028235e38F};
    p.connection = Connection::PrusaLink;
    // An empty board has to come back as present and empty, not as absent.
    p.machines[1].board = "";
    auto text = p.to_toml_string("odd.toml");
    ASSERT_TRUE(text.has_value()) << text.error().debug();
    auto back = PrinterProfile::from_toml_str(*text, "odd.toml");
    ASSERT_TRUE(back.has_value()) << *text << "\n" << back.error().debug();
    EXPECT_EQ(*back, p) << *text;
    // Needed on top of the comparison above, because `==` treats -0 and 0 as equal and would miss
    // a lost sign.
    EXPECT_TRUE(std::signbit(back->build_volume.y));
}

// Writing fails with the same messages as reading, so text that the reader's checks would reject
// is not produced. Each record here has a single bad value.
TEST(PrinterWrite, InvalidRecordsAreNeverWritten) {
    PrinterProfile zero_px;
    zero_px.display.height_px = 0;
    auto a = zero_px.to_toml_string("a.toml");
    ASSERT_FALSE(a.has_value());
    EXPECT_EQ(a.error().message(), "display.height_px must be greater than zero, got 0");

    PrinterProfile nan_z;
    nan_z.build_volume.z = std::numeric_limits<float>::quiet_NaN();
    auto b = nan_z.to_toml_string("b.toml");
    ASSERT_FALSE(b.has_value());
    EXPECT_EQ(b.error().message(), "build_volume.z must be greater than zero, got NaN");

    PrinterProfile no_address = full_printer();
    no_address.machines[0].address = " ";
    auto c = no_address.to_toml_string("c.toml");
    ASSERT_FALSE(c.has_value());
    // The debug form gives the error's kind and the zero-based index together.
    EXPECT_EQ(c.error().debug(), "NoAddress { index: 0 }");
}

TEST(PrinterWrite, AbsentAndEmptyMachineNamesDiffer) {
    PrinterProfile absent;
    PrinterProfile empty;
    // The optional distinguishes "not given" from "given as empty", and both the comparison and
    // the written text have to keep that difference.
    empty.machine_name = "";
    EXPECT_NE(absent, empty);
    auto ta = absent.to_toml_string("a.toml");
    auto te = empty.to_toml_string("e.toml");
    ASSERT_TRUE(ta.has_value() && te.has_value());
    EXPECT_NE(*ta, *te);
    EXPECT_NE(te->find("machine_name = \"\"\n"), std::string::npos);
    EXPECT_EQ(PrinterProfile::from_toml_str(*te, "e.toml").value(), empty);
}

TEST(PrinterEquality, EveryFieldCounts) {
    const PrinterProfile base = full_printer();
    const PrinterProfile copy = base;  // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_EQ(copy, base);

    // Each copy gets exactly one change, so a copy that still equals `base` points to the part
    // that was not compared. The indexing is unchecked: adding a case means raising the count as
    // well.
    std::vector<PrinterProfile> changed(12, base);
    changed[0].machines[0].board.reset();
    // Gives a board to a machine that had none, the reverse of the case above it.
    changed[1].machines[1].board = "b";
    changed[2].display.grey_floor = 13;
    // Changes a value nested in the output format while its kind and extension stay the same.
    changed[3].output.revision = PhotonRevision::V517;
    changed[4].machines.pop_back();
    changed[5].name += " ";
    changed[6].machine_name.reset();
    changed[7].connection = Connection::None;
    changed[8].firmware.variable_layer_height = false;
    changed[9].build_volume.x = 223.79F;
    changed[10].mirror_y = false;
    // The same two machines in the other order make a different profile.
    std::swap(changed[11].machines[0], changed[11].machines[1]);
    for (std::size_t i = 0; i < changed.size(); ++i) EXPECT_NE(changed[i], base) << i;

    // Floats compare numerically: -0 equals 0, NaN equals nothing, itself included.
    PrinterProfile minus_zero = base;
    minus_zero.build_volume.y = -0.0F;
    PrinterProfile plus_zero = base;
    plus_zero.build_volume.y = 0.0F;
    EXPECT_EQ(minus_zero, plus_zero);
    // The reading checks let NaN through in `x`, so such a profile can be loaded and yet will not
    // equal its own copy. A round trip compared with `==` cannot be used for it.
    PrinterProfile nan_x = base;
    nan_x.build_volume.x = std::numeric_limits<float>::quiet_NaN();
    const PrinterProfile nan_copy = nan_x;
    EXPECT_NE(nan_copy, nan_x);
    EXPECT_FALSE(nan_x == nan_x);
}

TEST(PrinterEquality, CopiesShareNothing) {
    PrinterProfile a = full_printer();
    // The changes below go through the copy's vector and its optional string, the members where
    // sharing would show up in the original.
    PrinterProfile b = a;
    b.machines[0].name = "Right";
    // Valid because `full_printer` sets a machine name; dereferencing an empty optional would be
    // undefined.
    b.machine_name->append("!");
    EXPECT_EQ(a.machines[0].name, "Left");
    EXPECT_EQ(*a.machine_name, "Anycubic Photon Mono M7 Pro");
}

}  // namespace
