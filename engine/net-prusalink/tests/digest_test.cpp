// The digest response and header (RFC 2617's own example and values computed with
// Python's hashlib), and the reading of "www-authenticate" challenges.

#include "net_prusalink/digest.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using net_prusalink::digest::Challenge;
using net_prusalink::digest::read_challenge;
using net_prusalink::error::PrusaLinkError;

// Checks the hash by itself first, so that a wrong digest further down can be told from a wrong
// hash. The empty string covers input that consists of padding alone.
TEST(Md5, Rfc1321Values) {
    EXPECT_EQ(net_prusalink::digest::md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(net_prusalink::digest::md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(net_prusalink::digest::md5_hex("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
}

// The fields are realm, nonce, opaque and whether the challenge offers qop "auth".
const Challenge RFC{"testrealm@host.com", "dcd98b7102dd2f0e8b11d0f600bfb0c093", "5ccc069c403ebaf9f0171e9517f40e41",
                    true};
// Shared by the tests with and without qop, so their two responses differ through the challenge
// alone.
const net_prusalink::digest::Request MUFASA{.user = "Mufasa",
                                            .password = "Circle Of Life",
                                            .method = "GET",
                                            .uri = "/dir/index.html",
                                            .nonce_count = 1,
                                            .cnonce = "0a4f113b"};

// Compares the whole header, which fixes the order and the quoting: qop and nc stand without
// quotes, and the count 1 is written as eight digits, 00000001.
TEST(Digest, Rfc2617Example) {
    EXPECT_EQ(net_prusalink::digest::response(RFC, MUFASA), "6629fae49393a05397450978507c4ef1");
    EXPECT_EQ(net_prusalink::digest::authorization(RFC, MUFASA),
              "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
              "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", "
              "response=\"6629fae49393a05397450978507c4ef1\", qop=auth, nc=00000001, cnonce=\"0a4f113b\", "
              "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
}

// Without qop the nonce count and cnonce stay out of the hash, and the header must leave out qop,
// nc and cnonce as well. Clearing `opaque` shows that an absent one is not written either.
TEST(Digest, WithoutQopUsesHa1NonceHa2Alone) {
    Challenge c = RFC;
    c.qop_auth = false;
    c.opaque.reset();
    // md5(HA1:nonce:HA2), computed with hashlib.
    EXPECT_EQ(net_prusalink::digest::response(c, MUFASA), "670fd8c2df070c60b045671b8b24ff02");
    EXPECT_EQ(net_prusalink::digest::authorization(c, MUFASA),
              "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
              "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", "
              "response=\"670fd8c2df070c60b045671b8b24ff02\"");
}

// The user a"b\c is hashed with these five characters, but written with a backslash before the
// quote and before the backslash. Hashing the escaped form would give a different response from
// the one the server computes.
TEST(Digest, QuotesAndBackslashesAreEscapedButHashedAsThemselves) {
    const Challenge c{"r\"x", "n", std::nullopt, true};
    const net_prusalink::digest::Request r{.user = "a\"b\\c",
                                           .password = "pw",
                                           .method = "PUT",
                                           .uri = "/api/v1/files/local/x",
                                           .nonce_count = 2,
                                           .cnonce = "00000000000000ff"};
    // The challenge has no opaque, so the header ends with the cnonce; the count 2 appears as
    // 00000002.
    EXPECT_EQ(net_prusalink::digest::authorization(c, r),
              "Digest username=\"a\\\"b\\\\c\", realm=\"r\\\"x\", nonce=\"n\", uri=\"/api/v1/files/local/x\", "
              "response=\"474e7a40dd363c57e3cfb244a32e9ae3\", qop=auth, nc=00000002, cnonce=\"00000000000000ff\"");
    // What the header says reads back to the values that were hashed.
    auto back = read_challenge("Digest realm=" + net_prusalink::digest::quoted_string("r\"x") + ", nonce=n", "h");
    ASSERT_TRUE(back) << back.error().debug();
    EXPECT_EQ(back->realm, "r\"x");
}

// One row of the table below. The value is a std::string because some rows hold control characters
// or bytes above ASCII.
struct Case {
    const char* name;
    std::string value;
    // Decides which way a row is checked: set means that the reading must succeed with exactly
    // this challenge.
    std::optional<Challenge> challenge;  // or the error's debug form
    std::string error{};
};

// Fixes the rules of the reader. The scheme must be spelled "Digest", while parameter names match
// in any case and a later one replaces an earlier one. A missing realm is reported before a
// missing nonce. A control character other than the tab, or a byte above ASCII, makes the whole
// value unusable and gives Unauthorized.
TEST(Challenge, Table) {
    // A comma inside quotes does not end a parameter, so qop="auth-int,auth" is read as a list
    // that offers auth. With "auth-int" alone the flag stays false, yet the challenge is still
    // accepted. A trailing comma and a bare word such as `stale` are passed over.
    const std::vector<Case> cases = {
        {"plain", R"(Digest realm="Printer API", nonce="abc", qop="auth", opaque="op")",
         Challenge{"Printer API", "abc", "op", true}},
        {"blanks around and unquoted values", "  Digest realm=r ,nonce = n1 ,  ",
         Challenge{"r", "n1", std::nullopt, false}},
        {"lower-case scheme", R"(digest realm="r", nonce="n")", std::nullopt, R"(NotDigest { scheme: "digest" })"},
        {"basic", R"(Basic realm="r")", std::nullopt, R"(NotDigest { scheme: "Basic" })"},
        {"blank", "   ", std::nullopt, R"(NotDigest { scheme: "none" })"},
        {"quoted comma in qop", R"(Digest realm="r", nonce="n", qop="auth-int,auth")",
         Challenge{"r", "n", std::nullopt, true}},
        {"qop in any case with blanks", R"(Digest realm="r", nonce="n", qop=" AUTH ")",
         Challenge{"r", "n", std::nullopt, true}},
        {"auth-int alone", R"(Digest realm="r", nonce="n", qop="auth-int")", Challenge{"r", "n", std::nullopt, false}},
        {"realm before nonce", "Digest qop=auth", std::nullopt, R"(ChallengeIncomplete { field: "realm" })"},
        {"nonce missing", R"(Digest realm="r", opaque="o")", std::nullopt, R"(ChallengeIncomplete { field: "nonce" })"},
        {"later replaces earlier", R"(Digest realm="a", nonce="1", REALM="b", Nonce="2")",
         Challenge{"b", "2", std::nullopt, false}},
        {"names lowered, others and bare words skipped", R"(Digest stale, algorithm=MD5, Realm="r", nonce="n")",
         Challenge{"r", "n", std::nullopt, false}},
        {"escaped quotes", R"(Digest realm="say \"hi\", please", nonce="a\\b")",
         Challenge{"say \"hi\", please", "a\\b", std::nullopt, false}},
        {"tab is allowed", "Digest\trealm=\"r\",\tnonce=\"n\"", Challenge{"r", "n", std::nullopt, false}},
        {"byte above ASCII", "Digest realm=\"r\xC3\xA9\", nonce=\"n\"", std::nullopt,
         R"(Unauthorized { host: "printer" })"},
        {"control character", "Digest realm=\"r\x01\", nonce=\"n\"", std::nullopt,
         R"(Unauthorized { host: "printer" })"},
    };
    for (const Case& c : cases) {
        // The second argument is the host, which shows up in the error of the last two rows.
        auto got = read_challenge(c.value, "printer");
        if (c.challenge) {
            // Stops the test here, because the next line reads the value, which does not exist
            // after a failure.
            ASSERT_TRUE(got) << c.name << ": " << got.error().debug();
            EXPECT_EQ(*got, *c.challenge) << c.name;
        } else {
            ASSERT_FALSE(got) << c.name;
            // The debug form holds both the kind of the error and its fields, so one comparison
            // covers the two.
            EXPECT_EQ(got.error().debug(), c.error) << c.name;
        }
    }
}

// "Basic" has no parameters at all and is still reported by its scheme. In the second value the
// realm is present, so the nonce is the field that is named.
TEST(Challenge, MessagesNameTheSchemeAndTheField) {
    EXPECT_EQ(read_challenge("Basic", "h").error().message(),
              "the printer asked for Basic authentication, which this client cannot answer");
    EXPECT_EQ(read_challenge("Digest realm=r", "h").error().message(),
              "the printer's authentication challenge carries no nonce");
}

}  // namespace
