/*
 * Checks how saved printers, IP addresses and the board's status and attribute reports are read
 * from JSON, and that what is written reads back equal. Small builders make the JSON text from one
 * sample printer, and the reading helpers turn each outcome into a pair of value and error text.
 * The table tests compare both halves of that pair, so a row fixes the exact message as well as
 * the refusal. The records differ in strictness: a saved printer needs all nine fields, attributes
 * need two, and a status needs none. Keys that a record does not list are passed over, even when
 * repeated, while a listed key given twice is an error.
 */
#include "net_sdcp/printer.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core_base/json.hpp"

namespace {

using core_base::record::Value;
using net_sdcp::printer::Address;
using net_sdcp::printer::Attributes;
using net_sdcp::printer::FileTransferInfo;
using net_sdcp::printer::PrintInfo;
using net_sdcp::printer::Printer;
using net_sdcp::printer::Status;
using net_sdcp::printer::Transport;

using Members = std::vector<std::pair<std::string, std::string>>;

// An object's text from its members, each value given as raw JSON.
std::string object(const Members& members) {
    // Keys and values are copied in unescaped, so a value must already be valid JSON, quotes
    // included. That is what lets the tables insert `null`, a bare number or a nested object.
    // Member order and repeated keys come out as given, without spaces.
    std::string out = "{";
    for (const auto& [key, value] : members) {
        // The size is 1 while only the opening brace is there, so the first member gets no comma.
        // An empty list gives `{}`.
        if (out.size() > 1) out += ',';
        out += '"' + key + "\":" + value;
    }
    return out + "}";
}

// A saved board as the desktop writes it.
Members lab_members() {
    // The order here matters: the write test compares the writer's output with this list's text
    // byte for byte. The values must also match `lab()` field by field, as the tables expect one
    // to read as the other.
    return {{"name", R"("Lab")"},
            {"model", R"("Saturn 4 Ultra")"},
            {"brand", R"("ELEGOO")"},
            {"address", R"("192.168.1.20")"},
            {"mainboard_id", R"("0a69ee780fbd40d7bfb95b312250bf46")"},
            {"brand_id", R"("979d4C788A4a78bC777A870F1A02867A")"},
            {"firmware", R"("V1.4.2")"},
            {"protocol", R"("V3.0.0")"},
            {"transport", R"("web-socket")"}};
}

// The value that `lab_members()` must read as. Change the two together, or most expectations built
// on them fail.
Printer lab() {
    return Printer{"Lab",
                   "Saturn 4 Ultra",
                   "ELEGOO",
                   Address::v4({192, 168, 1, 20}),
                   "0a69ee780fbd40d7bfb95b312250bf46",
                   "979d4C788A4a78bC777A870F1A02867A",
                   "V1.4.2",
                   "V3.0.0",
                   Transport::WebSocket};
}

// Replaces the value in place, so the key keeps its position. A key that is not in the list
// changes nothing, and a misspelt one would leave the row testing the unchanged record.
Members with(Members m, const std::string& key, const std::string& value) {
    for (auto& [k, v] : m) {
        if (k == key) v = value;
    }
    return m;
}

// Takes the list by value, so the caller's stays whole. Removing a key that is absent gives the
// same list back, without a failure.
Members without(Members m, const std::string& key) {
    std::erase_if(m, [&](const auto& kv) { return kv.first == key; });
    return m;
}

// Appends without looking for the key, which is how the tables make duplicates: adding `name` to
// the sample yields an object with `name` at both ends.
Members plus(Members m, const std::string& key, const std::string& value) {
    m.emplace_back(key, value);
    return m;
}

// The printer read from the one-element list holding `record`, or the reader's text.
std::pair<std::optional<Printer>, std::string> read_one(const std::string& record) {
    // Reading through a list uses the same path as a whole saved file of printers. The error's
    // `text` carries no position, so the expected messages need not change with a record's length.
    auto list = core_base::json::read<std::vector<Printer>>("[" + record + "]");
    if (!list) return {std::nullopt, list.error().text};
    // Keeps `front()` from being called on an empty list, and shows up as an error text that no
    // row expects.
    if (list->size() != 1) return {std::nullopt, "not one record"};
    return {list->front(), ""};
}

TEST(SavedPrinterTest, ReadsTheTableOfInputs) {
    // Each call starts from a fresh `lab()`, so an expected printer differs from the sample only
    // in what the lambda changes.
    auto lab_with = [](auto change) {
        Printer p = lab();
        change(p);
        return p;
    };
    const Address v6 = *Address::parse("fe80::1");
    struct Case {
        std::string name;
        std::string json;
        // Either a printer with an empty error, or none with the exact message.
        std::optional<Printer> expected;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"nine keys and one more", object(plus(lab_members(), "extra", R"({"a":[1,{"b":null}]})")), lab(), ""},
        {"an unlisted key twice", object(plus(plus(lab_members(), "x", "1"), "x", R"("y")")), lab(), ""},
        {"no firmware", object(without(lab_members(), "firmware")), std::nullopt, "missing field `firmware`"},
        {"no brand_id", object(without(lab_members(), "brand_id")), std::nullopt, "missing field `brand_id`"},
        {"name twice", object(plus(lab_members(), "name", R"("Lab")")), std::nullopt, "duplicate field `name`"},
        {"keys of another case", object(plus(without(lab_members(), "name"), "Name", R"("Lab")")), std::nullopt,
         "missing field `name`"},
        {"transport mqtt", object(with(lab_members(), "transport", R"("mqtt")")),
         lab_with([](Printer& p) { p.transport = Transport::Mqtt; }), ""},
        {"transport as a one-key object", object(with(lab_members(), "transport", R"({"mqtt": null})")),
         lab_with([](Printer& p) { p.transport = Transport::Mqtt; }), ""},
        {"transport in upper case", object(with(lab_members(), "transport", R"("MQTT")")), std::nullopt,
         "unknown variant `MQTT`, expected `web-socket` or `mqtt`"},
        {"transport without its hyphen", object(with(lab_members(), "transport", R"("websocket")")), std::nullopt,
         "unknown variant `websocket`, expected `web-socket` or `mqtt`"},
        {"transport object with a value", object(with(lab_members(), "transport", R"({"mqtt": 1})")),
         std::nullopt, "invalid type: integer `1`, expected unit variant"},
        {"IPv6 address", object(with(lab_members(), "address", R"("fe80::1")")),
         lab_with([&](Printer& p) { p.address = v6; }), ""},
        {"a host name", object(with(lab_members(), "address", R"("printer.local")")), std::nullopt,
         "invalid IP address syntax"},
        {"a number", object(with(lab_members(), "address", "3232235796")), std::nullopt,
         "invalid type: integer `3232235796`, expected IP address"},
        {"an IPv6 zone", object(with(lab_members(), "address", R"("fe80::1%eth0")")), std::nullopt,
         "invalid IP address syntax"},
        {"a name that is not a string", object(with(lab_members(), "name", "null")), std::nullopt,
         "invalid type: null, expected a string"},
        {"nine values in an array",
         R"(["Lab","Saturn 4 Ultra","ELEGOO","192.168.1.20","0a69ee780fbd40d7bfb95b312250bf46",)"
         R"("979d4C788A4a78bC777A870F1A02867A","V1.4.2","V3.0.0","web-socket"])",
         lab(), ""},
        {"eight values in an array",
         R"(["Lab","Saturn 4 Ultra","ELEGOO","192.168.1.20","0a69ee780fbd40d7bfb95b312250bf46",)"
         R"("979d4C788A4a78bC777A870F1A02867A","V1.4.2","V3.0.0"])",
         std::nullopt, "invalid length 8, expected struct Printer with 9 elements"},
        {"a string", R"("Lab")", std::nullopt, "invalid type: string \"Lab\", expected struct Printer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [printer, error] = read_one(c.json);
        // Compared first and without stopping, so a failing row shows the reader's message as well
        // as the wrong value.
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(printer, c.expected);
    }
}

TEST(SavedPrinterTest, ListShapesAndErrorPositions) {
    // An empty list is a valid file with no printers, not an error.
    EXPECT_EQ(core_base::json::read<std::vector<Printer>>("[]").value(), std::vector<Printer>{});
    const auto not_a_list = core_base::json::read<std::vector<Printer>>(object(lab_members()));
    ASSERT_FALSE(not_a_list);
    EXPECT_EQ(not_a_list.error().text, "invalid type: map, expected a sequence");
    // One faulty record fails the whole list, with the reader's position.
    const auto second_bad = core_base::json::read<std::vector<Printer>>(
        "[" + object(lab_members()) + ",\n" + object(without(lab_members(), "protocol")) + "]");
    // `error()` may only be used when the read failed, so this has to stop the test.
    ASSERT_FALSE(second_bad);
    EXPECT_EQ(second_bad.error().message(), "missing field `protocol` at line 2 column 1");
}

TEST(SavedPrinterTest, WritesEveryKeyInOrderAndReadsBack) {
    Printer mqtt = lab();
    // Holds a quote, a backslash and a newline, three characters that JSON strings must escape.
    mqtt.name = "Shelf \"2\"\\\n";
    mqtt.address = *Address::parse("2001:db8::7");
    mqtt.transport = Transport::Mqtt;
    // An empty firmware must still be written as a key: leaving it out would make the record
    // unreadable, since a missing `firmware` is an error.
    mqtt.firmware.clear();
    // The default printer checks that a record nobody filled in can also be saved and loaded.
    const std::vector<Printer> list = {lab(), mqtt, Printer{}};

    Value written = Value::make_array();
    for (const Printer& p : list) written.array.push_back(to_value(p));
    const std::string text = core_base::json::to_string(written);
    // The values of the first record hold no braces, so the first `}` ends it. The slice therefore
    // runs from the list's `[` to that brace and pins key order and spacing.
    EXPECT_EQ(text.substr(0, text.find('}') + 1),
              R"([{"name":"Lab","model":"Saturn 4 Ultra","brand":"ELEGOO","address":"192.168.1.20",)"
              R"("mainboard_id":"0a69ee780fbd40d7bfb95b312250bf46","brand_id":"979d4C788A4a78bC777A870F1A02867A",)"
              R"("firmware":"V1.4.2","protocol":"V3.0.0","transport":"web-socket"})");
    EXPECT_NE(text.find(R"("name":"Shelf \"2\"\\\n")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("address":"2001:db8::7")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("transport":"mqtt")"), std::string::npos) << text;
    // Comes from the default printer, the only one of the three whose address was never set.
    EXPECT_NE(text.find(R"("address":"0.0.0.0")"), std::string::npos) << text;

    const auto back = core_base::json::read<std::vector<Printer>>(text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, list);

    // The extra key of a read record is not written back.
    const auto [extra, error] = read_one(object(plus(lab_members(), "extra", "1")));
    ASSERT_TRUE(extra) << error;
    // Compares whole texts, so besides the dropped key this also checks that the writer's order
    // equals that of `lab_members()`.
    EXPECT_EQ(core_base::json::to_string(to_value(*extra)), object(lab_members()));
}

TEST(SavedPrinterTest, EqualityComparesEveryFieldExactly) {
    const Printer a = lab();
    const Printer copy = a;  // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_EQ(copy, a);
    Printer name_case = a;
    // One letter in another case is enough to make two printers differ.
    name_case.name = "LAb";
    EXPECT_NE(name_case, a);
    Printer firmware = a;
    firmware.firmware = "V1.4.3";
    EXPECT_NE(firmware, a);
    Printer transport = a;
    transport.transport = Transport::Mqtt;
    EXPECT_NE(transport, a);

    Printer v4 = a;
    v4.address = *Address::parse("10.0.0.1");
    Printer mapped = a;
    // The IPv4-mapped form carries the same four bytes at its end but is an IPv6 address. The
    // family counts in equality, so the two are not treated as one printer.
    mapped.address = *Address::parse("::ffff:10.0.0.1");
    EXPECT_NE(v4.address, mapped.address);
    EXPECT_NE(v4, mapped);
    EXPECT_EQ(v4.address, Address::v4({10, 0, 0, 1}));
}

TEST(AddressTest, ReadsAndWritesTheStandardTextForms) {
    struct Case {
        std::string text;
        std::optional<std::string> written;  // none: not an address
        // The default lets the rejected rows leave the family out, as it is not looked at for
        // them.
        Address::Family family = Address::Family::V4;
    };
    const std::vector<Case> cases = {
        {"192.168.1.20", "192.168.1.20", Address::Family::V4},
        {"0.0.0.0", "0.0.0.0", Address::Family::V4},
        {"255.255.255.255", "255.255.255.255", Address::Family::V4},
        {"::ffff:10.0.0.1", "::ffff:10.0.0.1", Address::Family::V6},
        {"::FFFF:0a00:0001", "::ffff:10.0.0.1", Address::Family::V6},
        {"2001:DB8:0:0:0:0:0:1", "2001:db8::1", Address::Family::V6},
        // RFC 5952: the longest run of zero groups, the first of equal runs, never one group.
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1", Address::Family::V6},
        {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1", Address::Family::V6},
        {"0:0:0:0:0:0:0:0", "::", Address::Family::V6},
        {"::1", "::1", Address::Family::V6},
        {"fe80::1%eth0", std::nullopt},
        {"printer.local", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1.2.3.256", std::nullopt},
        {" 1.2.3.4", std::nullopt},
        {"1.2.3.4:3030", std::nullopt},
        {"[::1]", std::nullopt},
        {"", std::nullopt},
        {std::string("1.2.3.4\0", 8), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto a = Address::parse(c.text);
        // Stops the whole test on a mismatch, since the lines below dereference both optionals.
        ASSERT_EQ(a.has_value(), c.written.has_value());
        if (!a) continue;
        EXPECT_EQ(a->text(), *c.written);
        EXPECT_EQ(a->family(), c.family);
        EXPECT_EQ(a->bytes().size(), c.family == Address::Family::V4 ? 4U : 16U);
        // The written form must parse to the same address, which also catches a shortening that
        // loses or moves zero groups.
        EXPECT_EQ(Address::parse(a->text()), a);
    }
}

// The status read from `json` (null gives none), or the reader's text.
std::pair<std::optional<Status>, std::string> read_status(const std::string& json) {
    // Reading an optional makes JSON `null` a success without a status. Both that and a failure
    // return no value, so only the error text tells them apart: it is empty for `null`.
    auto s = core_base::json::read<std::optional<Status>>(json);
    if (!s) return {std::nullopt, s.error().text};
    return {*s, ""};
}

// A status report as a board sends it while printing.
constexpr const char* PRINTING =
    R"({"CurrentStatus":[1],"PreviousStatus":0,"PrintScreen":0,"ReleaseFilm":1042,"TempOfUVLED":31.5,)"
    R"("TimeLapseStatus":0,"TempOfBox":24,"TempTargetBox":0,"FileTransferInfo":{"Status":0,"DownloadOffset":0,)"
    R"("CheckOffset":0,"FileTotalSize":0,"Filename":""},"PrintInfo":{"Status":3,"CurrentLayer":120,)"
    R"("TotalLayer":800,"CurrentTicks":123456.5,"TotalTicks":987654,"Filename":"cube.ctb","ErrorNumber":0,)"
    R"("TaskId":"e1b3a7c2-0d9f-4a8e-9b1c-2f3d4e5a6b7c","PrintSpeed":100,"ZHeight":6.0}})";

TEST(StatusTest, ReadsTheTableOfCases) {
    Status printing;
    printing.current_status = {1};
    printing.release_film = 1042;
    printing.temp_of_uv_led = 31.5F;
    printing.temp_of_box = 24.0F;
    // The initialisers follow the struct's field order, with the ticks last, not the order of the
    // keys in the report. `PrintSpeed` and `ZHeight` have no counterpart here although they are
    // not zero, so the reader must pass over them.
    printing.print_info = PrintInfo{3, 120, 800, "cube.ctb", 0, "e1b3a7c2-0d9f-4a8e-9b1c-2f3d4e5a6b7c", 123456.5,
                                    987654.0};
    // Starts from a default status, so a row also checks that fields absent from its JSON stay at
    // their defaults.
    auto status = [](auto change) {
        Status s;
        change(s);
        return std::optional<Status>(s);
    };
    struct Case {
        std::string json;
        std::optional<Status> expected;
        std::string error;
    };
    // A single number and a list are both accepted, and when neither fits the message names no
    // cause. A negative number, a fraction, a nested list and 4294967296, one above the largest
    // u32, thus all give this same text.
    const std::string one_or_many = "data did not match any variant of untagged enum OneOrMany";
    // Null is treated by field: for a temperature or `ReleaseFilm` it means no value, but for
    // `PrintInfo` or `CurrentStatus` it is an error. Layer counts refuse even `12.0`, as a number
    // written with a fraction is not taken for an integer.
    const std::vector<Case> cases = {
        {PRINTING, printing, ""},
        {"null", std::nullopt, ""},
        {"{}", Status{}, ""},
        {R"({"CurrentStatus":1})", status([](Status& s) { s.current_status = {1}; }), ""},
        {R"({"CurrentStatus":[1,8]})", status([](Status& s) { s.current_status = {1, 8}; }), ""},
        {R"({"CurrentStatus":[]})", Status{}, ""},
        {R"({"CurrentStatus":4294967295})", status([](Status& s) { s.current_status = {4294967295U}; }), ""},
        {R"({"CurrentStatus":null})", std::nullopt, one_or_many},
        {R"({"CurrentStatus":"1"})", std::nullopt, one_or_many},
        {R"({"CurrentStatus":1.5})", std::nullopt, one_or_many},
        {R"({"CurrentStatus":-1})", std::nullopt, one_or_many},
        {R"({"CurrentStatus":4294967296})", std::nullopt, one_or_many},
        {R"({"CurrentStatus":[1,null]})", std::nullopt, one_or_many},
        {R"({"CurrentStatus":[[1]]})", std::nullopt, one_or_many},
        {R"({"TempOfUVLED":31})", status([](Status& s) { s.temp_of_uv_led = 31.0F; }), ""},
        {R"({"TempOfUVLED":31.5})", status([](Status& s) { s.temp_of_uv_led = 31.5F; }), ""},
        {R"({"TempOfUVLED":null,"TempOfBox":-5})", status([](Status& s) { s.temp_of_box = -5.0F; }), ""},
        {R"({"TempOfBox":"24"})", std::nullopt, "invalid type: string \"24\", expected f32"},
        {R"({"PrintInfo":{"CurrentLayer":-1}})", std::nullopt, "invalid value: integer `-1`, expected u32"},
        {R"({"PrintInfo":{"CurrentLayer":12.0}})", std::nullopt, "invalid type: floating point `12.0`, expected u32"},
        {R"({"PrintInfo":{"TotalLayer":4294967296}})", std::nullopt,
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"PrintInfo":{"CurrentTicks":5,"TotalTicks":7.25}})", status([](Status& s) {
             // Ticks are floating point, so the integer 5 and the fraction 7.25 are both accepted,
             // unlike the layer counts.
             s.print_info.current_ticks = 5.0;
             s.print_info.total_ticks = 7.25;
         }),
         ""},
        {R"({"PrintInfo":null})", std::nullopt, "invalid type: null, expected struct PrintInfo"},
        {R"({"FileTransferInfo":{"DownloadOffset":5000000000,"FileTotalSize":18446744073709551615}})",
         status([](Status& s) {
             // The offset does not fit in 32 bits, and the total is the largest u64. Passing
             // either through a double would be exact for the first but round the second.
             s.file_transfer_info.download_offset = 5000000000ULL;
             s.file_transfer_info.file_total_size = 18446744073709551615ULL;
         }),
         ""},
        {R"({"FileTransferInfo":{"DownloadOffset":-1}})", std::nullopt, "invalid value: integer `-1`, expected u64"},
        {R"({"ReleaseFilm":null})", Status{}, ""},
        {R"({"PrintInfo":{},"PrintInfo":{}})", std::nullopt, "duplicate field `PrintInfo`"},
        {R"({"PrintInfo":{"Status":1,"Status":2}})", std::nullopt, "duplicate field `Status`"},
        {R"({"Extra":[1,2],"Extra":{"x":null},"currentstatus":"x"})", Status{}, ""},
        // The array forms: values in field order, the missing ones at their defaults.
        {"[]", Status{}, ""},
        {"[[1,2]]", status([](Status& s) { s.current_status = {1, 2}; }), ""},
        {R"([7,[3,10],40.5])", status([](Status& s) {
             // By position the second value is the print info and the third the UV LED
             // temperature, which is not the key order of a report. The inner array stops after
             // two values, and the rest of the print info keeps its defaults.
             s.current_status = {7};
             s.print_info.status = 3;
             s.print_info.current_layer = 10;
             s.temp_of_uv_led = 40.5F;
         }),
         ""},
        {R"({"FileTransferInfo":[2,100,100,"a.goo"]})", status([](Status& s) {
             s.file_transfer_info = FileTransferInfo{2, 100, 100, "a.goo"};
         }),
         ""},
        {R"("busy")", std::nullopt, "invalid type: string \"busy\", expected struct Status"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const auto [s, error] = read_status(c.json);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(s, c.expected);
    }
}

// The attributes read from `json` (null gives none), or the reader's text.
std::pair<std::optional<Attributes>, std::string> read_attributes(const std::string& json) {
    // As with a status, `null` succeeds with no attributes and an empty error text.
    auto a = core_base::json::read<std::optional<Attributes>>(json);
    if (!a) return {std::nullopt, a.error().text};
    return {*a, ""};
}

TEST(AttributesTest, ReadsTheTableOfCases) {
    // Holds only what is kept of the long report in the first row; the board's address, its memory
    // and its stream counts have no field here. The array form further down lists its eight values
    // in this same order.
    const Attributes full{"Lab",
                          "Saturn 4 Ultra",
                          "V1.4.2",
                          "11520x5120",
                          "218.88x122.88x220",
                          {"FILE_TRANSFER", "PRINT_CONTROL", "VIDEO_STREAM"},
                          {"ctb", "goo"},
                          5000};
    // Everything but the two required names stays at its default, so rows using it also show that
    // the other fields may be missing or, for `ReleaseFilmMax`, null.
    auto only = [](std::string name, std::string machine) {
        Attributes a;
        a.name = std::move(name);
        a.machine_name = std::move(machine);
        return std::optional<Attributes>(a);
    };
    struct Case {
        std::string json;
        std::optional<Attributes> expected;
        std::string error;
    };
    // An empty `MachineName` counts as present; only a missing key is an error. With both names
    // missing, `Name` is the one reported. In the array form two values suffice, and a shorter one
    // is refused with the count it had.
    const std::vector<Case> cases = {
        {R"({"Name":"Lab","MachineName":"Saturn 4 Ultra","BrandName":"ELEGOO","ProtocolVersion":"V3.0.0",)"
         R"("FirmwareVersion":"V1.4.2","Resolution":"11520x5120","XYZsize":"218.88x122.88x220",)"
         R"("MainboardIP":"192.168.1.20","MainboardID":"0a69ee780fbd40d7","NumberOfVideoStreamConnected":0,)"
         R"("MaximumVideoStreamAllowed":1,"NumberOfCloudSDCPServicesConnected":0,)"
         R"("MaximumCloudSDCPSercicesAllowed":1,"NetworkStatus":"wlan","UsbDiskStatus":0,)"
         R"("Capabilities":["FILE_TRANSFER","PRINT_CONTROL","VIDEO_STREAM"],"SupportFileType":["ctb","goo"],)"
         R"("DevicesStatus":{"TempSensorStatusOfUVLED":0,"LCDStatus":1},"ReleaseFilmMax":5000,)"
         R"("CameraStatus":1,"RemainingMemory":5405970432})",
         full, ""},
        {"null", std::nullopt, ""},
        {R"({"Name":"Lab","MachineName":""})", only("Lab", ""), ""},
        {R"({"Name":"Lab"})", std::nullopt, "missing field `MachineName`"},
        {R"({"MachineName":"Saturn"})", std::nullopt, "missing field `Name`"},
        {"{}", std::nullopt, "missing field `Name`"},
        {R"({"Name":"Lab","MachineName":"S","Name":"Lab"})", std::nullopt, "duplicate field `Name`"},
        {R"({"Name":"Lab","MachineName":"S","SupportFileType":"ctb"})", std::nullopt,
         "invalid type: string \"ctb\", expected a sequence"},
        {R"({"Name":"Lab","MachineName":"S","Capabilities":[1]})", std::nullopt,
         "invalid type: integer `1`, expected a string"},
        {R"({"Name":"Lab","MachineName":"S","ReleaseFilmMax":null})", only("Lab", "S"), ""},
        {R"(["Lab","S"])", only("Lab", "S"), ""},
        {R"(["Lab","Saturn 4 Ultra","V1.4.2","11520x5120","218.88x122.88x220",)"
         R"(["FILE_TRANSFER","PRINT_CONTROL","VIDEO_STREAM"],["ctb","goo"],5000])",
         full, ""},
        {R"(["Lab"])", std::nullopt, "invalid length 1, expected struct Attributes with 8 elements"},
        {"[]", std::nullopt, "invalid length 0, expected struct Attributes with 8 elements"},
        {"7", std::nullopt, "invalid type: integer `7`, expected struct Attributes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const auto [a, error] = read_attributes(c.json);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(a, c.expected);
    }
}

TEST(AttributesTest, AcceptsFoldsOnlyAsciiLetters) {
    Attributes a;
    a.support_file_type = {"ctb", "goo"};
    struct Case {
        std::string extension;
        bool accepted;
    };
    // The match is on the whole extension: a leading dot, an extra character or a mere prefix such
    // as `ct` is refused.
    for (const Case& c : std::vector<Case>{{"ctb", true},
                                           {"CTB", true},
                                           {"goo", true},
                                           {"GoO", true},
                                           {".ctb", false},
                                           {"ctb2", false},
                                           {"ct", false},
                                           {"", false},
                                           {"pwmx", false}}) {
        EXPECT_EQ(a.accepts(c.extension), c.accepted) << c.extension;
    }
    // A hex escape takes in every hex digit that follows, and `x` is not one, so it ends here. A
    // letter from a to f in its place would become part of the byte.
    a.support_file_type = {"\xC3\xA9x", "PWMX"};  // "éx": only A-Z fold
    // The listed type is upper case this time, so folding has to apply to both sides.
    EXPECT_TRUE(a.accepts("pwmx"));
    EXPECT_TRUE(a.accepts("\xC3\xA9X"));
    // The second bytes, 0x89 and 0xA9, differ by 0x20, just as `A` and `a` do. Setting that bit on
    // every byte would make them equal; the fold has to be limited to the letters.
    EXPECT_FALSE(a.accepts("\xC3\x89x"));  // "Éx"
    // With no types listed nothing is accepted, not even an empty extension.
    EXPECT_FALSE(Attributes{}.accepts("ctb"));
    EXPECT_FALSE(Attributes{}.accepts(""));
}

TEST(BoardRecordsTest, WrittenRecordsReadBackEqual) {
    const auto [printing, error] = read_status(PRINTING);
    ASSERT_TRUE(printing) << error;
    Status odd = *printing;
    // An empty list must be written in a form that reads back as empty, since `null` for this key
    // is refused.
    odd.current_status = {};
    odd.temp_of_uv_led.reset();
    odd.temp_of_box = 0.1F;  // a float that only its shortest f32 text gives back
    // Survives only if it is written as an integer with all its digits.
    odd.file_transfer_info.download_offset = 18446744073709551615ULL;
    for (const Status& s : {*printing, odd, Status{}}) {
        const std::string text = core_base::json::to_string(to_value(s));
        // A failed read gives no status, which never equals `s`, so this also catches text that
        // the reader refuses. The text is printed to show which.
        EXPECT_EQ(read_status(text).first, s) << text;
    }
    const Attributes a{"Lab", "S", "V1", "1x1", "1x1x1", {"VIDEO_STREAM"}, {"ctb"}, std::nullopt};
    // In the default record both required names are empty. They must be written all the same, or
    // reading would end with a missing field.
    for (const Attributes& x : {a, Attributes{}}) {
        const std::string text = core_base::json::to_string(to_value(x));
        EXPECT_EQ(read_attributes(text).first, x) << text;
    }
}

}  // namespace
