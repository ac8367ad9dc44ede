/*
 * Checks how the printer's current job is read and how its preview picture is fetched. The first
 * tests work on strings alone: JSON bodies for the job record, and the paths for commands and
 * pictures. The later ones start a peer that answers with scripted routes and records what it was
 * sent, so they cover the login, the error kinds and the exact requests as well. A peer belongs to
 * a single test, which keeps its recorded requests apart.
 */
#include "net_prusalink/job.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "server.hpp"

namespace {

using net_prusalink::job::PrintedFile;
using net_prusalink::job::Printing;
using net_prusalink::job::Refs;

struct JobCase {
    const char* name;
    std::string body;
    // The inner optional is the result itself, where empty means that nothing is printing.
    // `std::optional<Printing>{}` thus expects a successful read without a job, and `std::nullopt`
    // expects an error.
    std::optional<std::optional<Printing>> expected;  // outer none: the read fails
    std::string error = {};
};

// A blank body means no job. With a job the id is required, while the file and its members may be
// missing or null; a missing name reads as an empty string.
TEST(JobRecord, ReadsTheCurrentJob) {
    // In the array form the entries go by position: id, then the file as name, display name and
    // refs. 18446744073709551615 is the largest value of 64 unsigned bits and must come through
    // without rounding.
    const std::vector<JobCase> cases = {
        {"empty body", "", std::optional<Printing>{}},
        {"blanks and line breaks", " \r\n\t \n", std::optional<Printing>{}},
        {"whole job",
         R"({"id":12,"state":"PRINTING","file":{"name":"BOX~1.SL1","display_name":"box.sl1",)"
         R"("refs":{"thumbnail":"/thumb/l/usb/BOX~1.SL1","download":"/usb/BOX~1.SL1"}}})",
         std::optional<Printing>(Printing{12, PrintedFile{"BOX~1.SL1", "box.sl1", Refs{"/thumb/l/usb/BOX~1.SL1"}}})},
        {"file null", R"({"id":0,"file":null})", std::optional<Printing>(Printing{0, std::nullopt})},
        {"file without name", R"({"id":1,"file":{"refs":{}}})",
         std::optional<Printing>(Printing{1, PrintedFile{"", std::nullopt, Refs{}}})},
        {"file without refs", R"({"id":1,"file":{"name":"a.sl1"}})",
         std::optional<Printing>(Printing{1, PrintedFile{"a.sl1", std::nullopt, Refs{}}})},
        {"thumbnail null", R"({"id":1,"file":{"refs":{"thumbnail":null}}})",
         std::optional<Printing>(Printing{1, PrintedFile{"", std::nullopt, Refs{}}})},
        {"array form", R"([4,["a",null,[null]]])",
         std::optional<Printing>(Printing{4, PrintedFile{"a", std::nullopt, Refs{}}})},
        {"largest id", R"({"id":18446744073709551615})",
         std::optional<Printing>(Printing{18446744073709551615ULL, std::nullopt})},
        {"no id", R"({"file":null})", std::nullopt, "missing field `id`"},
        {"id null", R"({"id":null})", std::nullopt, "invalid type"},
        {"negative id", R"({"id":-3})", std::nullopt, "invalid value"},
        {"id given twice", R"({"id":1,"id":2})", std::nullopt, "duplicate field `id`"},
        {"not a document", "<html>", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = net_prusalink::job::read_job(c.body);
        if (c.expected) {
            ASSERT_TRUE(got.has_value()) << got.error().message();
            EXPECT_EQ(*got, *c.expected);
        } else {
            ASSERT_FALSE(got.has_value());
            // Looks for a part of the text only. The empty string of the "<html>" row is found in
            // any text, so that row just checks that the read fails.
            EXPECT_NE(got.error().text.find(c.error), std::string::npos) << got.error().text;
        }
    }
}

// The paths have no leading slash. Id 0 is an ordinary id and is written out. `picture_path`
// strips the slashes in front, however many, but leaves a double one further in, and "/" alone
// leaves nothing.
TEST(JobPaths, CommandAndPicturePaths) {
    EXPECT_EQ(net_prusalink::job::command_path(0, "/pause"), "api/v1/job/0/pause");
    EXPECT_EQ(net_prusalink::job::command_path(18446744073709551615ULL, ""), "api/v1/job/18446744073709551615");
    EXPECT_EQ(net_prusalink::job::picture_path("///thumb/s/a.png"), "thumb/s/a.png");
    EXPECT_EQ(net_prusalink::job::picture_path("thumb//a.png"), "thumb//a.png");
    EXPECT_EQ(net_prusalink::job::picture_path("/"), "");
}

}  // namespace

namespace {

using net_prusalink::error::PrusaLinkError;
using net_prusalink::link::Link;

const net_prusalink::timings::Timings kShort{.call = std::chrono::milliseconds(5000),
                                              .upload = std::chrono::milliseconds(30000)};

// The route lists four answers, and the test relies on getting them in that order, one for each
// call.
TEST(JobCall, NoJobAndAJob) {
    auto printer = prusalink_peer::start(R"({"routes": {"GET /api/v1/job": [
        {"status": 204},
        {"status": 200, "body": " \r\n "},
        {"status": 200,
         "body": "{\"id\": 5, \"file\": {\"name\": \"a.sl1\", \"refs\": {\"thumbnail\": \"/t/a.png\"}}}"},
        {"status": 200, "body": "{\"id\": -5}"}]}})");
    ASSERT_TRUE(printer);
    const auto link = Link::api_key(printer->host(), "k");
    // The first round gets the 204 and the second a 200 with a blank body; both must read as no
    // job and not as an error.
    for (int i = 0; i < 2; ++i) {
        const auto none = net_prusalink::job::job(link, kShort);
        ASSERT_TRUE(none.has_value()) << none.error().message();
        EXPECT_FALSE(none->has_value());
    }
    const auto some = net_prusalink::job::job(link, kShort);
    ASSERT_TRUE(some.has_value()) << some.error().message();
    EXPECT_EQ(*some, std::optional<Printing>(Printing{5, PrintedFile{"a.sl1", std::nullopt, Refs{"/t/a.png"}}}));
    // The negative id is valid JSON but does not fit the unsigned field, so the caller sees
    // Malformed.
    const auto bad = net_prusalink::job::job(link, kShort);
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().is<PrusaLinkError::Malformed>()) << bad.error().debug();
}

// The picture's path comes from the printer with slashes in front, while the request must go out
// with exactly one.
TEST(PictureCall, OneSlashAndTheBytesAsTheyCame) {
    auto printer = prusalink_peer::start(R"({"routes": {
        "GET /thumb/l/usb/BOX~1.SL1": {"status": 200, "headers": [["Content-Type", "image/png"]],
                                        "body_hex": "89504e470d0a1a0aff00fe"},
        "GET /thumb/big": {"status": 200, "body_size": 10485761}}})");
    ASSERT_TRUE(printer);
    const auto link = Link::api_key(printer->host(), "k");
    const auto got = net_prusalink::job::picture(link, "///thumb/l/usb/BOX~1.SL1", kShort);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    // The length 11 is given because the bytes include a NUL, at which a plain C string would end.
    // The 0xFF and 0xFE must arrive as they are, without being replaced as invalid UTF-8.
    EXPECT_EQ(*got, std::string("\x89PNG\r\n\x1a\n\xff\x00\xfe", 11));

    // The body is 10485761 bytes, one more than 10 MiB, and must end in an error and not in a
    // shortened picture.
    const auto big = net_prusalink::job::picture(link, "/thumb/big", kShort);
    ASSERT_FALSE(big.has_value());
    EXPECT_TRUE(big.error().is<PrusaLinkError::Transport>()) << big.error().debug();

    const auto seen = printer->requests();
    ASSERT_GE(seen.size(), 1U);
    EXPECT_EQ(seen[0].path, "/thumb/l/usb/BOX~1.SL1");
    // No "Accept" of ours: at most libcurl's own "*/*".
    EXPECT_EQ(seen[0].header("Accept").value_or("*/*"), "*/*");
}

// The first request goes out unsigned because no challenge is known yet, and the 401 to it leads
// to one signed repeat.
TEST(PictureCall, DigestRepeatsOnce) {
    auto printer = prusalink_peer::start(R"({"auth": {"mode": "digest", "user": "maker", "password": "pw"},
        "routes": {"GET /t.png": {"status": 200, "body": "PNG"}}})");
    ASSERT_TRUE(printer);
    const auto got = net_prusalink::job::picture(Link::digest(printer->host(), "maker", "pw"), "/t.png", kShort);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, "PNG");
    const auto seen = printer->requests();
    // Exactly two requests: the repeat happens, and it happens once.
    ASSERT_EQ(seen.size(), 2U);
    EXPECT_FALSE(seen[0].authorized);
    EXPECT_TRUE(seen[1].authorized);
    // The signed URI has the leading slash, the same as the path on the request line.
    EXPECT_EQ(seen[1].param("uri"), "/t.png");
}

}  // namespace
