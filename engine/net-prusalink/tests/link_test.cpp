// The saved connection: constructors, equality, its JSON form and reader, the
// redacted debug forms, and the printer's version record.

#include "net_prusalink/link.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_base/json.hpp"

namespace {

using net_prusalink::link::ApiKey;
using net_prusalink::link::Digest;
using net_prusalink::link::Link;
using net_prusalink::link::Version;

// Checks saved connections and version records as they are built, compared, written, read and
// printed for debugging. Links are written through the helper here and come back through
// core_base::json::read, which gives either a value or an error with a message. Expected texts are
// spelled out in full where the exact form matters, so a changed key order or wording fails a
// comparison. The tests share no state and need no order.
std::string json(const Link& l) { return core_base::json::Writer().value(to_value(l)).take(); }

TEST(Link, ConstructorsTrimTheHostOnly) {
    // White space beyond ASCII has to go too: U+00A0 stands in front and U+3000 behind, both in
    // UTF-8. The literal is split after \xA0 because a hex escape swallows every hex digit that
    // follows it, here the "10" of the address.
    const Link k = Link::api_key(" \t\xC2\xA0" "10.0.0.5:80\xE3\x80\x80\n", "key ");
    EXPECT_EQ(k.host, "10.0.0.5:80");
    EXPECT_EQ(std::get<ApiKey>(k.auth).key, "key ");
    EXPECT_EQ(k.storage, "local");
    const Link d = Link::digest("  h  ", " user", "pass ");
    EXPECT_EQ(d.host, "h");
    EXPECT_EQ(std::get<Digest>(d.auth), (Digest{" user", "pass "}));
    EXPECT_EQ(Link::api_key("", "").host, "");
}

TEST(Link, EqualityComparesEveryFieldAndTheVariant) {
    Link a = Link::api_key("h", "k");
    Link b = a;
    EXPECT_EQ(a, b);
    b.storage = "usb";
    EXPECT_NE(a, b);
    // The key and the user name are the same text, so the comparison must look at which kind of
    // authorisation is held.
    EXPECT_NE(Link::api_key("h", "same"), Link::digest("h", "same", ""));
    EXPECT_NE(Link::digest("h", "u", "p"), Link::digest("h", "u", "q"));
}

TEST(Link, JsonFormInKeyOrderReadsBack) {
    const Link k = Link::api_key("10.0.0.5", "k1");
    EXPECT_EQ(json(k), R"({"host":"10.0.0.5","auth":{"ApiKey":"k1"},"storage":"local"})");
    const Link d = Link::digest("p", "u", "pw");
    EXPECT_EQ(json(d), R"({"host":"p","auth":{"Digest":{"user":"u","password":"pw"}},"storage":"local"})");
    for (const Link& l : {k, d}) {
        auto back = core_base::json::read<Link>(json(l));
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(*back, l);
    }
}

TEST(Link, ReaderTable) {
    struct Case {
        std::string text;
        std::string error;  // a part of the message, "" when it reads
        Link link{};
    };
    // A link reads from an object with its keys in any order and unknown keys skipped, or from an
    // array by position. A missing or repeated field is an error in the object form, as is a short
    // array.
    const std::vector<Case> cases = {
        {R"(["h", {"Digest": ["u", "p"]}, "usb"])", "", Link{"h", Digest{"u", "p"}, "usb"}},
        {R"({"storage": "s", "x": 1, "auth": {"ApiKey": "k"}, "host": "h"})", "", Link{"h", ApiKey{"k"}, "s"}},
        {R"({"host": "h", "auth": {"ApiKey": "k"}})", "missing field `storage`"},
        {R"({"auth": {"ApiKey": "k"}, "storage": "s"})", "missing field `host`"},
        {R"({"host": "h", "host": "i", "auth": {"ApiKey": "k"}, "storage": "s"})", "duplicate field `host`"},
        {R"({"host": "h", "auth": {"Digest": {"user": "u"}}, "storage": "s"})", "missing field `password`"},
        {R"({"host": "h", "auth": {"Basic": "k"}, "storage": "s"})",
         "unknown variant `Basic`, expected `ApiKey` or `Digest`"},
        {R"({"host": "h", "auth": "ApiKey", "storage": "s"})", "invalid type"},
        {R"({"host": "h", "auth": "k", "storage": "s"})", "unknown variant `k`"},
        {R"({"host": "h", "auth": {"ApiKey": 5}, "storage": "s"})", "invalid type"},
        {R"(["h", {"ApiKey": "k"}])", "invalid length 2"},
    };
    for (const Case& c : cases) {
        auto got = core_base::json::read<Link>(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(got) << c.text << ": " << got.error().message();
            EXPECT_EQ(*got, c.link) << c.text;
        } else {
            ASSERT_FALSE(got) << c.text;
            // Only a part of the message is compared, so the reader may put more text around it.
            EXPECT_NE(got.error().message().find(c.error), std::string::npos) << got.error().message();
        }
    }
}

TEST(Link, DebugFormsHideTheSecrets) {
    const Link k = Link::api_key("10.0.0.5", "TOPSECRETKEY");
    EXPECT_EQ(debug(k), R"(Link { host: "10.0.0.5", auth: ApiKey("<redacted>"), storage: "local" })");
    const Link d = Link::digest("h", "maker", "TOPSECRETPASS");
    // The user name stays readable; only the password is replaced.
    EXPECT_EQ(debug(d.auth), R"(Digest { user: "maker", password: "<redacted>" })");
    EXPECT_EQ(debug(d).find("TOPSECRET"), std::string::npos);
}

TEST(Version, ReadsLenientlyButRefusesNull) {
    // "server" is no field of the record and is skipped.
    auto full = core_base::json::read<Version>(
        R"({"api": "2.0.0", "server": "x", "text": "PrusaLink", "firmware": "6.0", "capabilities": {"upload-by-put": true}})");
    ASSERT_TRUE(full) << full.error().message();
    EXPECT_EQ(*full, (Version{"2.0.0", "PrusaLink", "6.0", {true}}));
    // Missing fields keep their defaults, so an empty object reads as a default Version.
    auto empty = core_base::json::read<Version>("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, Version{});
    // By position "1" is the api and "Prusa SLA" the text; the fields after them may be left out.
    auto arr = core_base::json::read<Version>(R"(["1", "Prusa SLA"])");
    ASSERT_TRUE(arr) << arr.error().message();
    EXPECT_EQ(arr->text, "Prusa SLA");
    // Leaving a field out is allowed, but a null in its place is an error, for a text and for the
    // nested capabilities alike.
    EXPECT_FALSE(core_base::json::read<Version>(R"({"text": null})"));
    EXPECT_FALSE(core_base::json::read<Version>(R"({"capabilities": null})"));
    EXPECT_FALSE(core_base::json::read<Version>(R"({"text": "a", "text": "b"})"));
}

}  // namespace
