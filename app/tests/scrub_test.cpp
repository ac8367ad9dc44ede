// Report scrubbing: every word that names an address, a link, a local host, a known
// printer address or a file is masked; everything else comes back as it was.

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel_app/build_settings.hpp"
#include "quorvel_app/report.hpp"

namespace quorvel_app::report {
namespace {

const std::vector<std::string> KNOWN{"  MyPrinter.lan  ", "", "garage-resin", "10.9.8.7"};
constexpr std::string_view OWN[] = {"code.example.org", "files.example.org", "quorvel.example"};

std::string scrub(std::string_view text) { return scrubbed(text, KNOWN, OWN); }

struct Case {
    std::string_view input;
    std::string_view expected;
};

TEST(Scrub, WordsAreMaskedByWhatTheyName) {
    const Case cases[] = {
        // Addresses, with ports, brackets, zones and tails.
        {"10.0.0.7:3030,", "...,"},
        {"192.168.1.20", "..."},
        {"[fe80::1]:80", "..."},
        {"[::1]", "..."},
        {"fe80::1", "..."},
        {"fe80::1%eth0", "..."},
        {"[fe80::1%eth0]:8080).", "...)."},
        {"::ffff:10.0.0.1;", "...;"},
        {"256.1.1.1", "256.1.1.1"},
        {"1.2.3", "1.2.3"},
        // A user part before an address without a scheme.
        {"user:secret@10.0.0.7:80", "..."},
        {"admin@[fe80::2]:80,", "...,"},
        {"bob@printer.local", "..."},
        {"bob@example.com", "bob@example.com"},
        // Local host names, any case, with a port.
        {"printer.local", "..."},
        {"Printer.LOCAL:8080:", "...:"},
        {".local", "..."},
        {"local", "local"},
        {"x.local", "..."},
        // Known private texts: the core or the host, ASCII case ignored, trimmed entries.
        {"myprinter.LAN", "..."},
        {"MYPRINTER.lan:8080.", "..."
                                "."},
        {"garage-resin'", "...'"},
        {"garage-resins", "garage-resins"},
        // Links: other hosts keep only the scheme; own hosts stay without a user part.
        {"http://printer.local/api", "http://..."},
        {"https://u:p@host.example:8443/a/b?q=1#f).", "https://...)."},
        {"ftp://10.0.0.7", "ftp://..."},
        {"://nothing", "://..."},
        {"https://code.example.org/quorvel/releases", "https://code.example.org/quorvel/releases"},
        {"https://CODE.Example.ORG:443/x,", "https://CODE.Example.ORG:443/x,"},
        {"https://user:secret@files.example.org/x", "https://files.example.org/x"},
        {"https://me:pw@CODE.Example.ORG:8443/x", "https://CODE.Example.ORG:8443/x"},
        {"https://quorvel.example.evil.net/x", "https://..."},
        {"https://evil.net/?q=code.example.org", "https://..."},
        // Paths and file names.
        {"/home/u/part.STL", ".../*.stl"},
        {"/home/u/part.stl.", ".../*.stl."},
        {"C:\\Users\\u\\Part.3MF", ".../*.3mf"},
        {"/home/u/models/", ".../*"},
        {"/home/u/.config", ".../*"},
        {"/home/u/..", ".../*.."},
        {"/home/u/x/..y", ".../*.y"},
        {"/", ".../*"},
        {"./notes.txt", ".../*.txt"},
        {"and/or", ".../*"},
        {"Part.3MF", "*.3mf"},
        {"plate.goo:", "*.goo:"},
        {"settings.quorvel", "*.quorvel"},
        {"notes.txt", "notes.txt"},
        {".stl", ".stl"},
        {"0.4.0", "0.4.0"},
        // Opening punctuation stays in front of the placeholder.
        {"(10.0.0.7)", "(...)"},
        {"(/home/u/part.stl),", "(.../*.stl),"},
        {"\"/tmp/x.ctb\"", "\".../*.ctb\""},
        {"`/home/u/part.stl`", "`.../*.stl`"},
        {"'printer.local'", "'...'"},
        {"<10.0.0.7:80>", "<...>"},
        {"{myprinter.lan}", "{...}"},
        {"([fe80::1]:80)", "(...)"},
        {"(http://10.0.0.7/x)", "(http://...)"},
        {"(hello)", "(hello)"},
        {"[/home/x]", "[.../*]"},
        {"(<printer.local>)", "(<...>)"},
        // Words of tail characters only, and plain words.
        {"...", "..."},
        {"\"\"", "\"\""},
        {"cannot", "cannot"},
        {"(", "("},
    };
    for (const Case& c : cases) EXPECT_EQ(scrub(c.input), c.expected) << c.input;
}

TEST(Scrub, TheTextBecomesOneLineOfWords) {
    EXPECT_EQ(scrub("cannot  open\n/home/u/a.stl:\tNo such file\r\nor folder "),
              "cannot open .../*.stl: No such file or folder");
    EXPECT_EQ(scrub("  a\u00A0b\u3000c\u2028d  "), "a b c d");
    EXPECT_EQ(scrub(""), "");
    EXPECT_EQ(scrub(" \n\t "), "");
    // Bytes that are no UTF-8 are kept inside their word.
    EXPECT_EQ(scrub("a\xFF b"), "a\xFF b");
}

TEST(Scrub, AFailureLosesEveryAddressAndPath) {
    const std::string failure =
        "cannot send /home/u/part.stl to garage-resin: cannot reach http://printer.local/api (10.9.8.7:80): "
        "connection refused by [fe80::5%wlan0]:3030";
    const std::string out = scrub(failure);
    EXPECT_EQ(out, "cannot send .../*.stl to ...: cannot reach http://... (...): connection refused by ...");
    for (std::string_view secret : {"home", "part", "garage", "printer.local", "10.9", "fe80", "wlan0"}) {
        EXPECT_EQ(out.find(secret), std::string::npos) << secret;
    }
}

TEST(Scrub, WithoutOwnHostsEveryLinkIsMasked) {
    const std::vector<std::string> none;
    EXPECT_EQ(scrubbed("see https://code.example.org/x", none, {}), "see https://...");
    // The build names no own host unless it was configured with some.
    if (build_settings::OWN_HOST_COUNT == 0) {
        EXPECT_EQ(scrubbed("see https://code.example.org/x", none), "see https://...");
    }
}

}  // namespace
}  // namespace quorvel_app::report
