// The release feed read from its JSON bytes, release versions (parsing, order,
// display) and the release notes turned into plain lines.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_base/error.hpp"
#include "quorvel_app/updates/feed.hpp"
#include "quorvel_app/updates/updates.hpp"

namespace {

namespace up = quorvel_app::updates;
namespace feed = quorvel_app::updates::feed;
using feed::Note;
using feed::Version;
using testing::HasSubstr;
using testing::StartsWith;

// Runs the iteration to its end and keeps the notes in order, so a test can compare a whole text
// in one step. The argument is only a view, yet a temporary such as `crlf + "\r\n"` is fine,
// because it lives until the end of the calling expression.
std::vector<Note> collect(std::string_view text) {
    std::vector<Note> out;
    for (const Note& n : feed::notes(text)) out.push_back(n);
    return out;
}

// Designated initialisers have to follow declaration order, so these three helpers stop compiling
// if `text` is moved ahead of `kind` in Note.
Note heading(std::string t) { return Note{.kind = Note::Kind::Heading, .text = std::move(t)}; }
Note bullet(std::string t) { return Note{.kind = Note::Kind::Bullet, .text = std::move(t)}; }
Note paragraph(std::string t) { return Note{.kind = Note::Kind::Paragraph, .text = std::move(t)}; }

TEST(FeedVersion, ParsesAndDisplays) {
    struct Case {
        std::string text;
        Version version;
        std::string shown;
    };
    // A single leading `v` is accepted and leading zeros are dropped, so `v0.05.0` is shown as
    // `0.5.0`. 18446744073709551615 is the largest value of 64 unsigned bits and must still fit.
    // The last row has far more digits than such a number can have but a value of 3, so overflow
    // has to be judged by value and not by length.
    const Case cases[] = {
        {"0.4.0", {0, 4, 0}, "0.4.0"},
        {"v0.4.0", {0, 4, 0}, "0.4.0"},
        {"00.5.0", {0, 5, 0}, "0.5.0"},
        {"v0.05.0", {0, 5, 0}, "0.5.0"},
        {"007.010.000", {7, 10, 0}, "7.10.0"},
        {"18446744073709551615.0.0", {18446744073709551615ULL, 0, 0}, "18446744073709551615.0.0"},
        {"1.2.000000000000000000000000003", {1, 2, 3}, "1.2.3"},
    };
    for (const auto& c : cases) {
        auto v = Version::parse(c.text);
        // Asserted rather than expected, because the next lines dereference the result.
        ASSERT_TRUE(v.has_value()) << c.text;
        EXPECT_EQ(*v, c.version) << c.text;
        EXPECT_EQ(v->text(), c.shown) << c.text;
    }
    EXPECT_EQ(Version{}.text(), "0.0.0");
}

TEST(FeedVersion, RefusesEverythingElseQuotingTheWholeText) {
    // Near misses of the accepted form: too few or too many fields, a suffix, surrounding blanks,
    // a capital or doubled `v`, signs, hexadecimal and a digit outside ASCII. 18446744073709551616
    // is one above the largest 64-bit value, so it must be refused instead of wrapping round to 0.
    const std::string bad[] = {
        "0.5",         "0.5.0.1", "0.5.0-rc1", "0.5.0.",  " 0.5.0", "0.5.0 ", "V0.5.0", "vv0.5.0",
        "0..5",        ".0.5",    "",          "v",       "0.5.+1", "0.5.-0", "0x1.0.0", "0.٥.0",
        "18446744073709551616.0.0", "0.99999999999999999999.0",
    };
    for (const auto& text : bad) {
        auto v = Version::parse(text);
        ASSERT_FALSE(v.has_value()) << text;
        ASSERT_NE(v.error().get<up::UpdateError::Version>(), nullptr) << text;
        // The message quotes the text as it was given, blanks included, and not just the field
        // that failed.
        EXPECT_EQ(v.error().message(), "`" + text + "` is not a release version");
        EXPECT_EQ(v.error().source(), nullptr);
    }
}

TEST(FeedVersion, OrdersFieldByField) {
    struct Case {
        std::string newer;
        std::string older;
    };
    // Comparing the texts would get the first pair wrong, since `1` sorts before `9`; as numbers
    // 10 is above 9. In the last pair the first field decides, however large the second one is.
    const Case cases[] = {
        {"0.10.0", "0.9.9"}, {"1.0.0", "0.99.99"}, {"0.4.1", "0.4.0"}, {"2.0.0", "1.18446744073709551615.0"}};
    for (const auto& c : cases) {
        const Version a = *Version::parse(c.newer);
        const Version b = *Version::parse(c.older);
        EXPECT_GT(a, b) << c.newer << " against " << c.older;
        // Asked the other way round as well, so that an order which calls each side greater than
        // the other cannot pass.
        EXPECT_FALSE(b > a) << c.newer << " against " << c.older;
    }
    // The prefix and the zeros are gone after parsing, so both spellings give 0, 5, 0 and neither
    // is newer.
    const Version same = *Version::parse("v0.05.0");
    EXPECT_EQ(same, *Version::parse("0.5.0"));
    EXPECT_FALSE(same > *Version::parse("0.5.0"));
}

TEST(FeedRead, ReadsTheRecordsAndSkipsUnknownKeys) {
    auto only = feed::Feed::read(R"({"version": "0.5.0"})");
    ASSERT_TRUE(only.has_value()) << only.error().message();
    // Only the version is required here; absent notes and platforms become an empty text and an
    // empty map.
    EXPECT_EQ(*only, (feed::Feed{.version = "0.5.0", .notes = "", .platforms = {}}));

    // `published` and `size` are the unknown keys, one at each level. The second build names its
    // signature before its url, so the order of keys must not matter, and neither must the blanks
    // around the outer object.
    auto full = feed::Feed::read(R"( {
        "version": "v0.5.0",
        "published": "2026-12-01",
        "notes": "# 0.5.0\n- Faster",
        "platforms": {
            "linux-x86_64": {"url": "https://h/v0.5.0/q.tar.gz", "signature": "untrusted comment: x\nAAA\n", "size": 3},
            "windows-x86_64": {"signature": "s", "url": "https://h/v0.5.0/q.zip"}
        }
    } )");
    ASSERT_TRUE(full.has_value()) << full.error().message();
    EXPECT_EQ(full->version, "v0.5.0");
    EXPECT_EQ(full->notes, "# 0.5.0\n- Faster");
    ASSERT_EQ(full->platforms.size(), 2U);
    EXPECT_EQ(full->platforms.at("linux-x86_64"),
              (feed::Build{.url = "https://h/v0.5.0/q.tar.gz", .signature = "untrusted comment: x\nAAA\n"}));
    EXPECT_EQ(full->platforms.at("windows-x86_64").url, "https://h/v0.5.0/q.zip");
}

TEST(FeedRead, RefusesTheWholeFeed) {
    struct Case {
        std::string json;
        std::string reader;  // the beginning of the reader's message
    };
    // One bad build refuses the feed as a whole, whichever platform it belongs to. Repeated keys
    // are refused at every level tried here, the platform names included, rather than letting the
    // last one win. A null is not the same as an absent key: `notes` may be left out but may not
    // be null.
    const Case cases[] = {
        {R"({"notes": "x"})", "missing field `version`"},
        {R"({"version": "0.5.0", "version": "0.6.0"})", "duplicate field `version`"},
        {R"({"version": "0.5.0", "platforms": {"windows-x86_64": {"url": "https://h/q.zip"}}})",
         "missing field `signature`"},
        {R"({"version": "0.5.0", "platforms": {"linux-x86_64": {"signature": "s"}}})", "missing field `url`"},
        {R"({"version": "0.5.0", "platforms": {"linux-x86_64": {"url": "a", "url": "b", "signature": "s"}}})",
         "duplicate field `url`"},
        {R"({"version": "0.5.0", "platforms": {"linux-x86_64": {"url": "a", "signature": "s"},
                                               "linux-x86_64": {"url": "b", "signature": "s"}}})",
         "duplicate field `linux-x86_64`"},
        {R"({"version": 5})", "invalid type"},
        {R"({"version": "0.5.0", "notes": null})", "invalid type"},
        {R"({"version": "0.5.0", "platforms": []})", "invalid type"},
        {R"({"version": "0.5.0"} x)", ""},
        {R"({"version": "0.5.0")", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        auto f = feed::Feed::read(c.json);
        ASSERT_FALSE(f.has_value()) << c.json;
        // Each text starts with an empty prefix, so for the last three cases only the position
        // check below says anything about the message.
        EXPECT_THAT(f.error().message(), StartsWith(c.reader)) << c.json;
        // Everything the reader says points into the text.
        EXPECT_THAT(f.error().message(), HasSubstr(" at line ")) << c.json;
    }
}

TEST(FeedRead, FailureReadsAsTheFeedErrorChain) {
    // Counting columns from 1, the third line has two blanks, the quoted key in columns 3 to 11,
    // the colon in 12 and a blank in 13. Column 14 is therefore the opening quote of the second
    // value.
    auto f = feed::Feed::read("{\n  \"version\": \"0.5.0\",\n  \"version\": \"0.6.0\"\n}");
    ASSERT_FALSE(f.has_value());
    // The reader's error becomes the source of the Feed variant, and `chain` joins the two
    // messages with a colon.
    const up::UpdateError error = up::UpdateError::Feed{core_base::error::share(f.error())};
    EXPECT_EQ(core_base::error::chain(error),
              "the update feed is not readable: duplicate field `version` at line 3 column 14");

    // The variants without a source end the chain at their own message.
    const up::UpdateError plain_ones[] = {up::UpdateError::Version{"x"}, up::UpdateError::Foreign{"u"},
                                          up::UpdateError::Signed{.expected = "a", .found = "b"},
                                          up::UpdateError::Missing{"quorvel"}};
    for (const auto& e : plain_ones) EXPECT_EQ(e.source(), nullptr) << e.message();
}

TEST(FeedNotes, OneLineEach) {
    struct Case {
        std::string line;
        std::vector<Note> notes;
    };
    // A bracketed run of hexadecimal digits is dropped with the blanks before it once it is long
    // enough: `ABCdef0` has seven and goes, `a1b2c3` has six and stays. A link keeps its label and
    // ends at the first closing bracket, so `[t](a(b)c) end` leaves `tc) end`. Characters other
    // than letters and digits are stripped from the front only, hence the kept closing quotation
    // mark after `lan`. A line with nothing left gives no note.
    const Case cases[] = {
        {"# 0.5.0", {heading("0.5.0")}},
        {"## What changed", {heading("What changed")}},
        {"- **Faster** slicing with `tbb` ([notes](https://h/n?a=1))", {bullet("Faster slicing with tbb (notes)")}},
        {"* Fixed a crash on open (a1b2c3d4)", {bullet("Fixed a crash on open")}},
        {"Fixed it (a1b2c3)", {paragraph("Fixed it (a1b2c3)")}},
        {"Fixed it  (ABCdef0) and more", {paragraph("Fixed it and more")}},
        {"Fixed it (ghijklm)", {paragraph("Fixed it (ghijklm)")}},
        {"Fixed it (#123)", {paragraph("Fixed it (#123)")}},
        {"Fixed it (1234567 files)", {paragraph("Fixed it (1234567 files)")}},
        {"Fixed it (1234567", {paragraph("Fixed it (1234567")}},
        {"See [the guide and [more]", {paragraph("See [the guide and [more]")}},
        {"[a](b) and [c](d)", {paragraph("a and c")}},
        {"[](https://h/empty) text", {paragraph("text")}},
        {"[a [b](c) d", {paragraph("a [b d")}},
        {"[t](a(b)c) end", {paragraph("tc) end")}},
        {"1. First item", {paragraph("1. First item")}},
        {"+5% faster", {paragraph("5% faster")}},
        {"> quoted", {paragraph("quoted")}},
        {"-item", {paragraph("item")}},
        {"\xF0\x9F\x8E\x89 Party", {paragraph("Party")}},
        {"\xC2\xAB\xC3\x89lan\xC2\xBB here", {paragraph("\xC3\x89lan\xC2\xBB here")}},
        {"\xE3\x80\x80- Wide\xE3\x80\x80", {bullet("Wide")}},
        {"", {}},
        {"   \t ", {}},
        {"---", {}},
        {"#", {}},
        {"-", {}},
        {"- ", {}},
        {"(deadbeef)", {}},
        {"\xF0\x9F\x8E\x89\xF0\x9F\x9A\x80", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(collect(c.line), c.notes) << c.line;
}

TEST(FeedNotes, LinesInOrderWhateverTheEndings) {
    const std::string lf = "# v0.5.0\n\n## Fixes\n- One (0123456789abcdef)\n* Two\n---\n   \nThe end";
    const std::vector<Note> expected = {heading("v0.5.0"), heading("Fixes"), bullet("One"), bullet("Two"),
                                        paragraph("The end")};
    EXPECT_EQ(collect(lf), expected);

    // Puts a carriage return before every line feed and changes nothing else, so both texts must
    // give the same notes. The last line has no ending; the check with an added `\r\n` shows that
    // one there adds no note.
    std::string crlf;
    for (const char ch : lf) {
        if (ch == '\n') crlf += '\r';
        crlf += ch;
    }
    EXPECT_EQ(collect(crlf), expected);
    EXPECT_EQ(collect(crlf + "\r\n"), expected);

    // One at a time, until the text is used up.
    feed::Notes notes = feed::notes("a\n\nb");
    // The empty line between the two is passed over within a single call of `next`, not returned
    // as an empty note.
    EXPECT_EQ(notes.next(), paragraph("a"));
    EXPECT_EQ(notes.next(), paragraph("b"));
    EXPECT_EQ(notes.next(), std::nullopt);
    // Asking again after the end must be harmless and give the same answer.
    EXPECT_EQ(notes.next(), std::nullopt);
}

TEST(FeedNotes, MalformedTextNeverFails) {
    // A stray byte is a character of its own, neither a letter nor white space.
    EXPECT_EQ(feed::plain("\xFF\xFEword\xC3"), "word\xC3");
    EXPECT_EQ(feed::plain("**`"), "");
    // The two bytes begin a three-byte character that the line break cuts short. The break must
    // still count as one, or the bullet on the second line would be lost; the first line has no
    // letter and gives nothing.
    EXPECT_EQ(collect("\xE2\x80\n- x"), std::vector<Note>{bullet("x")});
}

}  // namespace
