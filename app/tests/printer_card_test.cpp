// The printer card's words that need no toolkit: the first letter in upper case, the
// summary line, the face of a profile's machine, the sending notes of the destination
// picker, the film-wear digits and the Recent prints grid and tile texts.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "network_records.hpp"
#include "quorvel_app/network.hpp"
#include "quorvel_app/panels/printer_card.hpp"
#include "quorvel_app/panels/printer_card/controls.hpp"
#include "quorvel_app/panels/printer_card/history.hpp"
#include "quorvel_app/text.hpp"

namespace {

using printer_link::state::State;
using printer_profiles::printer::Connection;
using quorvel_app::network::Network;
using quorvel_app::network::Reach;
using quorvel_app::network::Reading;
using quorvel_app::network::Trouble;
using quorvel_app::panels::printer_card::Face;
using quorvel_app::panels::printer_card::Note;
using quorvel_app::panels::printer_card::Tone;
namespace card = quorvel_app::panels::printer_card;
namespace history = quorvel_app::panels::printer_card::history;

State printing(std::optional<float> progress) {
    State s;
    s.state = "printing";
    s.busy = true;
    s.stage = "printing";
    s.file = "part.ctb";
    s.progress = progress;
    return s;
}

TEST(TextUpperFirst, FullMappingOfTheFirstCharacterOnly) {
    struct Case {
        std::string in;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"\u00DF", "SS"},                   // ß grows to two letters
        {"\u00E9", "\u00C9"},               // é
        {"", ""},
        {"istanbul", "Istanbul"},           // the root locale: no dotted capital I
        {"\u01C6x", "\u01C4x"},             // dž: upper case, not title case
        {"aBC", "ABC"},
        {"\u00DF\u00DF", "SS\u00DF"},       // the rest is left alone
        {"\xFFx", "\xFFx"},                 // not UTF-8 at the start: as it is
        {"\xC3", "\xC3"},                   // a cut-off character
        {"1a", "1a"},
    };
    for (const Case& c : cases) EXPECT_EQ(quorvel_app::text::upper_first(c.in), c.want) << c.in;
}

TEST(PrinterCardSummary, HeadlineJobAndPercentage) {
    const Reading with{printing(0.424F)};
    EXPECT_EQ(card::summary(Reach::Answering, &with), "Printing, part.ctb, 42%");
    const Reading without{printing(std::nullopt)};
    EXPECT_EQ(card::summary(Reach::Answering, &without), "Printing");
    // An idle printer's last job has no progress: the headline alone.
    State idle;
    idle.state = "idle";
    idle.file = "part.ctb";
    idle.progress = 1.0F;
    const Reading last{idle};
    EXPECT_EQ(card::summary(Reach::Answering, &last), "Ready");
    EXPECT_EQ(card::summary(Reach::NotAsked, nullptr), "Not asked yet");
    const Reading failed{Trouble{"connection refused", true}};
    EXPECT_EQ(card::summary(Reach::NotAnswering, &failed), "Not answering");
}

// A printer names its stage, its file and its error itself: a line break or an escape
// sequence among them is shown escaped, never drawn as a second line on the card.
TEST(PrinterCardFace, ThePrintersOwnTextsShowTheirControlCharactersEscaped) {
    State busy = printing(0.5F);
    busy.stage = "printing\nNot answering";
    busy.file = "evil\n\x1b]0;t\x07.ctb";
    const Reading working{busy};
    const Face f = card::face(Reach::Answering, &working);
    EXPECT_EQ(f.headline, "Printing\\u{a}Not answering");
    ASSERT_TRUE(f.job);
    EXPECT_EQ(f.job->name, "evil\\u{a}\\u{1b}]0;t\\u{7}.ctb");
    EXPECT_EQ(card::summary(Reach::Answering, &working), "Printing\\u{a}Not answering, evil\\u{a}\\u{1b}]0;t\\u{7}.ctb, 50%");

    State stopped;
    stopped.state = "idle";
    stopped.file = "part.ctb";
    stopped.error = "lid open\r\nready";
    const Reading idle{stopped};
    const Face g = card::face(Reach::Answering, &idle);
    ASSERT_TRUE(g.job);
    EXPECT_EQ(g.job->detail, "Stopped: lid open\\u{d}\\u{a}ready");
}

// Every place that names a printer goes through its label and the picker's machine
// label: a board's own name, or one saved for it, is shown escaped.
TEST(PrinterCardFace, APrintersNameIsShownEscaped) {
    Network net;
    net.boards.push_back(network_records::board("Bench\n\x1b[2J", "mb-1", "10.0.0.7"));
    const quorvel_app::network::Target bench{&net.boards.front()};
    EXPECT_EQ(net.label(bench), "Bench\\u{a}\\u{1b}[2J");
    net.names["sdcp:mb-1"] = "Lab\x07";
    EXPECT_EQ(net.label(bench), "Lab\\u{7}");
}

TEST(PrinterCardMachineFace, SavedPrinterOrScanState) {
    Network net;
    net.boards.push_back(network_records::board("Bench", "mb-1", "10.0.0.7"));
    const printer_profiles::printer::NetworkMachine bench{.name = "Bench", .address = " 10.0.0.7 ", .board = {}};
    const printer_profiles::printer::NetworkMachine gone{.name = "Gone", .address = "10.0.0.99", .board = {}};

    // Nothing heard yet of either.
    EXPECT_EQ(card::machine_face(net, gone), (Face{"Not asked yet", std::nullopt, std::nullopt, Tone::Quiet}));
    EXPECT_EQ(card::machine_face(net, bench), (Face{"Not asked yet", std::nullopt, std::nullopt, Tone::Quiet}));

    // A scan came back: the unknown machine does not answer; the saved one is read.
    net.scanned = true;
    net.answered.insert("sdcp:mb-1");
    net.watches["sdcp:mb-1"].last = Reading{printing(0.5F)};
    EXPECT_EQ(card::machine_face(net, gone), (Face{"Not answering", std::nullopt, std::nullopt, Tone::Fault}));
    const Face f = card::machine_face(net, bench);
    EXPECT_EQ(f.headline, "Printing");
    EXPECT_EQ(f.tone, Tone::Working);
    ASSERT_TRUE(f.job);
    EXPECT_EQ(f.job->progress, 0.5F);
}

TEST(PrinterCardControls, GroupedByThreesWithNarrowSpaces) {
    const std::string s = "\u202F";
    EXPECT_EQ(card::controls::grouped(0), "0");
    EXPECT_EQ(card::controls::grouped(999), "999");
    EXPECT_EQ(card::controls::grouped(1000), "1" + s + "000");
    EXPECT_EQ(card::controls::grouped(100000), "100" + s + "000");
    EXPECT_EQ(card::controls::grouped(1234567), "1" + s + "234" + s + "567");
    EXPECT_EQ(card::controls::grouped(4294967295U), "4" + s + "294" + s + "967" + s + "295");
}

// A profile with one machine at Bench's address, bound to "p".
struct Picker {
    Network net;
    Picker() {
        net.boards.push_back(network_records::board("Bench", "mb-1", "10.0.0.7"));
        net.bound = "p";
        net.machines = {{.name = "Bench", .address = " 10.0.0.7 ", .board = std::nullopt}};
    }
};

std::vector<std::string> texts(const std::vector<Note>& notes) {
    std::vector<std::string> out;
    for (const Note& n : notes) out.push_back(n.text);
    return out;
}

TEST(PrinterCardNotes, WhySendingMayFailInOrder) {
    using Texts = std::vector<std::string>;
    {
        Picker p;
        EXPECT_EQ(texts(card::notes(p.net, Connection::Sdcp)), Texts{});
        EXPECT_EQ(texts(card::notes(p.net, Connection::PrusaLink)),
                  Texts{"Bench speaks SDCP, but this profile sends over PrusaLink: set its network in the "
                        "printer's settings."});
    }
    {
        // A PrusaLink host chosen by an SDCP profile, named by the profile.
        Picker p;
        p.net.prusas.push_back(network_records::prusa("10.0.0.2"));
        p.net.machines = {{.name = "Lab", .address = "10.0.0.2", .board = std::nullopt}};
        p.net.names["prusa:10.0.0.2"] = "Lab";
        EXPECT_EQ(texts(card::notes(p.net, Connection::Sdcp)),
                  Texts{"Lab speaks PrusaLink, but this profile sends over SDCP: set its network in the "
                        "printer's settings."});
    }
    {
        // Every kind at once: the link, the failure reading, the scan that did not go
        // out, and the probes of the machine's (trimmed) address only.
        Picker p;
        p.net.watches["sdcp:mb-1"].last = Reading{Trouble{"connection refused", true}};
        p.net.scan_trouble = Trouble{"no interface could send", false};
        const auto at = [](const char* a) { return *net_sdcp::printer::Address::parse(a); };
        p.net.probed = {{at("10.0.0.8"), std::nullopt},
                        {at("10.0.0.7"), std::nullopt},
                        {at("10.0.0.7"), Trouble{"timed out", true}}};
        EXPECT_EQ(texts(card::notes(p.net, Connection::PrusaLink)),
                  (Texts{"Bench speaks SDCP, but this profile sends over PrusaLink: set its network in the "
                         "printer's settings.",
                         "connection refused", "The search could not go out on any network",
                         "no interface could send", "Nothing answered at 10.0.0.7", "Nothing answered at 10.0.0.7",
                         "timed out"}));
    }
    {
        // A machine that names no saved printer still gets the scan's notes.
        Picker p;
        p.net.boards.clear();
        p.net.probed = {{*net_sdcp::printer::Address::parse("10.0.0.7"), std::nullopt}};
        EXPECT_EQ(texts(card::notes(p.net, Connection::PrusaLink)), Texts{"Nothing answered at 10.0.0.7"});
        p.net.machines.clear();
        EXPECT_EQ(texts(card::notes(p.net, Connection::PrusaLink)), Texts{});
    }
}

TEST(PrinterHistory, GridAndHeight) {
    struct Case {
        float width;
        history::Grid want;
    };
    const std::vector<Case> cases = {
        {620, {4, 147.5F}},  // ⌊630 / 140⌋ = 4; (620 − 30) / 4
        {270, {2, 130}},     // exactly two of 130
        {269, {1, 269}},
        {130, {1, 130}},
        {0, {1, 0}},
        {-5, {1, 0}},
        {std::nanf(""), {1, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(history::grid(c.width), c.want) << c.width;
    // 9 tasks in 4 columns: 3 rows of 0.75 × 147.5 + 64.
    EXPECT_FLOAT_EQ(history::content_height(620, 9), 3 * (110.625F + 64) + 48);
    EXPECT_FLOAT_EQ(history::content_height(620, 0), 110.625F + 64 + 48);
    EXPECT_FLOAT_EQ(history::content_height(620, 4), 110.625F + 64 + 48);
}

TEST(PrinterHistory, TileTexts) {
    EXPECT_EQ(history::short_name("jobs/part.ctb"), "part.ctb");
    EXPECT_EQ(history::short_name("a/b/c.goo"), "c.goo");
    EXPECT_EQ(history::short_name("part.ctb"), "part.ctb");
    EXPECT_EQ(history::short_name("jobs/"), "");

    constexpr std::uint64_t NOW = 1'700'000'000;
    const auto task = [](std::uint32_t status, std::uint64_t begin, std::uint64_t end, std::uint32_t done,
                         std::optional<std::uint32_t> total) {
        net_sdcp::task::Task t;
        t.task_status = status;
        t.begin_time = begin;
        t.end_time = end;
        t.already_print_layer = done;
        if (total) t.slice_information = net_sdcp::task::SliceInformation{.total_layer_numbers = *total};
        return t;
    };
    struct Case {
        net_sdcp::task::Task task;
        const char* want;
    };
    const std::vector<Case> cases = {
        {task(3, NOW - 9000, NOW - 7200, 120, 400), "Stopped at layer 120 of 400, 2 h ago"},
        {task(2, NOW - 600, NOW - 180, 5, std::nullopt), "Failed at layer 5, 3 min ago"},
        {task(2, NOW - 600, NOW - 180, 5, 0), "Failed at layer 5, 3 min ago"},
        {task(1, NOW - 100000, 0, 400, 400), "Finished yesterday"},  // the later time is the begin
        {task(0, NOW - 10, NOW - 5, 1, 2), "just now"},
        {task(7, NOW - 3 * 86400, NOW - 3 * 86400, 1, 2), "3 days ago"},
    };
    for (const Case& c : cases) EXPECT_EQ(history::status_line(c.task, NOW), c.want) << c.want;
}

}  // namespace
