// The problem report: its Markdown in its order, the facts it carries and leaves out,
// and the issue form's address with its pairs.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core_pipeline/format.hpp"
#include "printer_profiles/material.hpp"
#include "printer_profiles/printer.hpp"
#include "quorvel_app/report.hpp"

namespace quorvel_app::report {
namespace {

using core_pipeline::format::SlicedFormat;
using printer_profiles::printer::NetworkMachine;
using printer_profiles::printer::PrinterProfile;

// Holds the report text from compose and the prefilled address from issue_address to literal
// expected strings. Each test starts from a small set of facts, changes just the fields it is
// about, and often passes the same form and facts to both functions, so text and address are
// checked against one source. The last tests also call printer_toml and percent_encoded directly.
// The tests share only constants and stateless helpers, so they can run in any order.
constexpr std::string_view FORM = "https://example.org/issues/new";
// The version here also stands in the expected version line and address pairs below; a version
// bump has to change them together.
constexpr std::string_view CLOSING =
    "---\n\nWritten by Quorvel 0.4.0. It carries no model, no file name and no printer address.\n";

// An empty part is found in any text, so a check for absence needs a part that is not empty.
bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A form with every switch off and facts without a printer.
ReportForm bare_form() {
    // A default form has its switches on: tests that pass ReportForm{} find the profile, tool and
    // plate blocks. Hence each is cleared here.
    ReportForm form;
    form.with_profiles = false;
    form.with_tools = false;
    form.with_plate = false;
    return form;
}

Facts resin_only() {
    Facts facts;
    facts.resin.name = "Grey";
    // With an id the resin line shows it in backticks; a test that resets it gets "(a profile from
    // a file)" instead.
    facts.resin_id = "grey-standard";
    return facts;
}

PrinterProfile mars(std::optional<std::string> machine_name) {
    PrinterProfile p;
    p.name = "Mars 4";
    p.machine_name = std::move(machine_name);
    return p;
}

TEST(Report, AllSwitchesOffLeavesDescriptionsFactsAndTheClosingLine) {
    ReportForm form = bare_form();
    // Surrounding blanks are trimmed from the descriptions, and steps of a lone newline count as
    // empty, which gives the dash.
    form.what = "  The slice stopped at 40%\n";
    form.steps = "\n";
    Facts facts = resin_only();
    facts.format = SlicedFormat::ctb(5);
    // Comparing the whole text also catches a block that a switch failed to hold back, which a
    // substring check would miss. The format line gives only the extension, without the 5.
    EXPECT_EQ(compose(form, facts),
              "## What happened, and what was expected\n\nThe slice stopped at 40%\n\n"
              "## How to reproduce it\n\n—\n\n"
              "## Quorvel\n\n"
              "- **Version:** 0.4.0\n"
              "- **Where it ran:** Linux, x86_64\n"
              "- **Printer:** none chosen\n"
              "- **Resin:** Grey (`grey-standard`)\n"
              "- **Output format:** .ctb\n"
              "\n" +
                  std::string(CLOSING));
}

TEST(Report, FactsNameThePrinterResinFormatAndFailure) {
    struct Case {
        std::optional<std::string> machine_name;
        std::optional<std::string> id;
        std::string_view printer_line;
        std::string_view printer_pair;
    };
    // A machine name that is absent or equal to the profile name adds nothing; a different one
    // follows after a slash. The address pair carries the names but not the id, with the slash as
    // %2F.
    const Case cases[] = {
        {std::nullopt, "mars-4", "- **Printer:** Mars 4 (`mars-4`)\n", "&printer=Mars%204"},
        {"Mars 4", "mars-4", "- **Printer:** Mars 4 (`mars-4`)\n", "&printer=Mars%204"},
        {"ELEGOO MARS 4", std::nullopt, "- **Printer:** Mars 4 / ELEGOO MARS 4 (a profile from a file)\n",
         "&printer=Mars%204%20%2F%20ELEGOO%20MARS%204"},
    };
    for (const Case& c : cases) {
        Facts facts = resin_only();
        facts.printer = mars(c.machine_name);
        facts.printer_id = c.id;
        facts.resin_id.reset();
        // The facts are listed even with every switch off, since the switches govern only the
        // later blocks.
        const std::string report = compose(bare_form(), facts);
        EXPECT_TRUE(has(report, c.printer_line)) << report;
        EXPECT_TRUE(has(report, "- **Resin:** Grey (a profile from a file)\n"));
        EXPECT_TRUE(has(issue_address(FORM, bare_form(), facts), c.printer_pair));
    }

    const std::pair<SlicedFormat, std::string_view> formats[] = {
        {SlicedFormat::goo(), ".goo"},
        {SlicedFormat::ctb(4), ".ctb"},
        {SlicedFormat::cbddlp(), ".cbddlp"},
        {SlicedFormat::photon(), ".photon"},
        {SlicedFormat::anycubic(printer_profiles::printer::AnycubicExtension::Pm3m,
                                printer_profiles::printer::PhotonRevision{}),
         ".pm3m"},
        {SlicedFormat::sl1s(), ".sl1s"},
        {SlicedFormat::gcode_zip(), ".zip"},
        {SlicedFormat::cxdlp(4), ".cxdlp"},
        {SlicedFormat::svgx(), ".svgx"},
        {SlicedFormat::cws(), ".cws"},
    };
    for (const auto& [format, text] : formats) {
        Facts facts = resin_only();
        facts.format = format;
        // The newline closes the match, so a longer extension that merely begins with the expected
        // one fails.
        EXPECT_TRUE(has(compose(bare_form(), facts), "- **Output format:** " + std::string(text) + "\n")) << text;
    }
}

TEST(Report, EmptyFieldsAndNoFailureLeaveTheirPairsOut) {
    Facts facts = resin_only();
    const std::string report = compose(ReportForm{}, facts);
    EXPECT_TRUE(report.starts_with("## What happened, and what was expected\n\n—\n\n## How to reproduce it\n\n—\n\n"));
    EXPECT_FALSE(has(report, "Last failure"));
    // Template, version and os are present even for an empty form; a resin alone adds no pair.
    EXPECT_EQ(issue_address(FORM, ReportForm{}, facts),
              "https://example.org/issues/new?template=bug.yml&version=0.4.0&os=Linux");

    // Every pair, in its order, encoded.
    ReportForm form;
    form.what = "It froze ~ 50%";
    form.steps = "1. Open\n2. Slice";
    facts.printer = mars(std::nullopt);
    facts.last_failure = "cannot slice: out of memory";
    EXPECT_EQ(issue_address(FORM, form, facts),
              "https://example.org/issues/new?template=bug.yml&version=0.4.0&os=Linux&printer=Mars%204"
              "&log=cannot%20slice%3A%20out%20of%20memory&what=It%20froze%20~%2050%25"
              "&steps=1.%20Open%0A2.%20Slice");
}

TEST(Report, NoPrinterGivesNoPrinterBlockButTheResinBlock) {
    Facts facts = resin_only();
    const std::string report = compose(ReportForm{}, facts);
    EXPECT_TRUE(has(report, "- **Printer:** none chosen\n"));
    EXPECT_FALSE(has(report, "## Printer profile"));
    // The match runs from the heading into the first key, so it also fixes that the TOML starts
    // with the name.
    EXPECT_TRUE(has(report, "## Resin profile\n\n```toml\nname = \"Grey\"\n"));
    EXPECT_FALSE(has(issue_address(FORM, ReportForm{}, facts), "printer="));
}

TEST(Report, BlocksFollowInTheirOrder) {
    Facts facts = resin_only();
    facts.printer = mars(std::nullopt);
    facts.printer_id = "mars-4";
    facts.plate = PlateCounts{.models = 3, .triangles = 1200, .vertices = 602};
    // The settings end in two newlines; the expected block below has just one before its closing
    // fence.
    facts.tool_settings = std::string("{\n  \"a\": 1\n}\n\n");
    const std::string report = compose(ReportForm{}, facts);

    const std::size_t plate = report.find(
        "## What stands on the plate\n\n3 models, 1200 triangles, 602 vertices. Model names and files are not in "
        "this report.\n\n");
    const std::size_t printer = report.find("## Printer profile\n\n```toml\n");
    const std::size_t resin = report.find("## Resin profile\n\n```toml\n");
    const std::size_t tools = report.find("## Tool settings\n\n```json\n{\n  \"a\": 1\n}\n```\n\n");
    // These must stop the test on a missing block: npos is the largest size_t, so a missing later
    // block would still pass the order checks below.
    ASSERT_NE(plate, std::string::npos);
    ASSERT_NE(printer, std::string::npos);
    ASSERT_NE(resin, std::string::npos);
    ASSERT_NE(tools, std::string::npos);
    EXPECT_LT(report.find("## Quorvel"), plate);
    EXPECT_LT(plate, printer);
    EXPECT_LT(printer, resin);
    EXPECT_LT(resin, tools);
    EXPECT_TRUE(report.ends_with("}\n```\n\n" + std::string(CLOSING)));
    // The profile texts are trimmed at their end before the closing fence.
    const std::string block = report.substr(printer, resin - printer);
    ASSERT_TRUE(block.ends_with("\n```\n\n"));
    // The ending matched above is 6 bytes long (newline, three backticks, two newlines), so size -
    // 7 is the last byte of the profile text.
    EXPECT_NE(block[block.size() - 7], '\n');
    EXPECT_NE(block[block.size() - 7], ' ');
}

TEST(Report, TextsThatCannotBeWrittenSaySoInsideTheirBlocks) {
    Facts facts = resin_only();
    // Zero exposure and a negative width are values the profile writer refuses, so both profile
    // blocks have to fall back at once.
    facts.resin.exposure_s = 0;
    facts.printer = mars(std::nullopt);
    facts.printer->display.width_mm = -1;
    facts.tool_settings = std::unexpected(std::string("no settings"));
    const std::string report = compose(ReportForm{}, facts);
    // The notice is a TOML comment here and a JSON string for the tools, so each block stays valid
    // in its language. The writer's own reason is left unpinned after the colon.
    EXPECT_TRUE(has(report, "## Printer profile\n\n```toml\n# this profile could not be written out: "));
    EXPECT_TRUE(has(report, "## Resin profile\n\n```toml\n# this profile could not be written out: "));
    EXPECT_TRUE(has(report, "## Tool settings\n\n```json\n\"these settings could not be written out: no settings\"\n```"));
    EXPECT_TRUE(report.ends_with(CLOSING));
}

TEST(Report, NoAddressModelOrPathReachesTheReport) {
    Facts facts = resin_only();
    PrinterProfile printer = mars(std::nullopt);
    printer.machines = {NetworkMachine{.name = "Shelf", .address = "192.168.1.20", .board = "F1E2D3C4B5A6"},
                        NetworkMachine{.name = "Desk", .address = "desk-printer.lan:3030", .board = std::nullopt}};
    facts.printer = printer;
    facts.last_failure = "cannot send /home/u/part.stl to desk-printer.lan:3030: http://printer.local/api said no";
    // The second address is listed without its port, while the failure text has
    // desk-printer.lan:3030; host and port must vanish together.
    facts.known_addresses = {"192.168.1.20", "desk-printer.lan"};
    ReportForm form;
    form.what = "Sending failed";
    const std::string report = compose(form, facts);
    const std::string address = issue_address(FORM, form, facts);

    // Fragments are searched, not whole addresses, so a half-removed host or path fails too.
    // Profiles are switched on, so the printer's TOML is covered as well.
    for (std::string_view secret : {"192.168", "desk-printer", "home", "part.stl", "printer.local", "/api"}) {
        EXPECT_FALSE(has(report, secret)) << secret << "\n" << report;
        EXPECT_FALSE(has(address, secret)) << secret;
    }
    EXPECT_TRUE(has(report, "- **Last failure:** cannot send .../*.stl to ...: http://... said no\n"));
    EXPECT_TRUE(has(address, "&log=cannot%20send%20...%2F%2A.stl%20to%20...%3A%20http%3A%2F%2F...%20said%20no"));
    // The machines stay with empty addresses; the mainboard id is no address.
    EXPECT_TRUE(has(report, "address = \"\""));
    EXPECT_TRUE(has(report, "F1E2D3C4B5A6"));
    EXPECT_TRUE(has(report, "\"Shelf\""));
    // The profile itself is untouched.
    EXPECT_EQ(facts.printer->machines[0].address, "192.168.1.20");
}

TEST(Report, APrinterProfileTextsKeepTheirOwnValues) {
    // A field that holds the stand-in the writer uses for addresses keeps its value.
    PrinterProfile printer = mars(std::nullopt);
    printer.manufacturer = "address-left-out-of-the-report";
    printer.machines = {NetworkMachine{.name = "A", .address = "10.0.0.2", .board = std::nullopt}};
    const auto text = printer_toml(printer);
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_TRUE(has(*text, "\"address-left-out-of-the-report\""));
    EXPECT_TRUE(has(*text, "address = \"\""));
    EXPECT_FALSE(has(*text, "10.0.0.2"));
    // Without machines the text is the writer's own, trimmed at its end.
    const PrinterProfile plain = mars("MARS");
    std::string written = *plain.to_toml_string("printer.toml");
    while (!written.empty() && (written.back() == '\n' || written.back() == ' ')) written.pop_back();
    EXPECT_EQ(printer_toml(plain), written);
}

TEST(Report, ALongPairIsLeftOutWhileLaterShortOnesGoIn) {
    Facts facts = resin_only();
    ReportForm form;
    form.what = std::string(3000, '%');  // 9,000 bytes once encoded
    form.steps = "Open, slice";
    // Each % becomes three bytes, so this pair alone breaks the limit. It is skipped without
    // ending the list: steps comes right after os.
    const std::string address = issue_address(FORM, form, facts);
    EXPECT_FALSE(has(address, "&what="));
    EXPECT_TRUE(address.ends_with("&os=Linux&steps=Open%2C%20slice"));
    // The limit concerns the address alone; the report keeps the full description.
    EXPECT_TRUE(has(compose(form, facts), form.what));

    // A pair that just fits goes in: the address ends exactly at the limit.
    const std::string start = issue_address(FORM, ReportForm{}, facts);
    // The letter a encodes to itself, so each one costs one byte: start, the 6 bytes of "&what="
    // and this count add up to the limit exactly.
    form.what = std::string(ISSUE_ADDRESS_LIMIT - start.size() - std::string_view("&what=").size(), 'a');
    form.steps.clear();
    EXPECT_EQ(issue_address(FORM, form, facts).size(), ISSUE_ADDRESS_LIMIT);
    form.what += 'a';
    // One byte more drops the whole pair; it is not cut to fit.
    EXPECT_EQ(issue_address(FORM, form, facts), start);
}

TEST(Report, PercentEncodingKeepsOnlyUnreservedBytes) {
    EXPECT_EQ(percent_encoded("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(percent_encoded("a b/?&=+%#"), "a%20b%2F%3F%26%3D%2B%25%23");
    // Encoding goes byte by byte, so a two-byte UTF-8 letter gives two escapes. Where char is
    // signed, 0xC3 is negative, and its digits must come from the unsigned value.
    EXPECT_EQ(percent_encoded("\xC3\xBC\n\x7F"), "%C3%BC%0A%7F");
    EXPECT_EQ(percent_encoded(""), "");
}

}  // namespace
}  // namespace quorvel_app::report
