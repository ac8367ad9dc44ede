// The error's fixed messages, debug forms and causes, and the reason of a refusal.

#include "net_prusalink/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core_base/json.hpp"

namespace {

using net_prusalink::error::PrusaLinkError;
using net_prusalink::error::stated::reason;
using net_prusalink::error::stated::Reported;

// Goes through the kinds of error and checks the message, the debug form and whether a cause hangs
// below. Io, Malformed, Transport and BadHost wrap another error and must offer it as their
// source; the others carry at most plain values.
TEST(PrusaLinkError, MessagesDebugFormsAndCauses) {
    struct Case {
        PrusaLinkError error;
        std::string message;
        // Left empty where the debug form is not checked, as in the rows that wrap another error.
        std::string debug;
        bool has_source;
    };
    const std::vector<Case> cases = {
        {PrusaLinkError::Io{core_base::error::IoError(std::error_code(ENOENT, std::generic_category()))},
         "network call failed", "", true},
        {PrusaLinkError::Malformed{}, "the printer sent something this API version does not describe", "", true},
        {PrusaLinkError::Transport{net_http::error::HttpError::curl(7, ECONNREFUSED)}, "the request failed", "", true},
        {PrusaLinkError::BadHost{net_http::error::HttpError::bad_url("No host part in the URL")},
         "that is not a host a URL can be built from", "", true},
        {PrusaLinkError::NotDigest{"Basic"}, "the printer asked for Basic authentication, which this client cannot answer",
         R"(NotDigest { scheme: "Basic" })", false},
        {PrusaLinkError::ChallengeIncomplete{"realm"}, "the printer's authentication challenge carries no realm",
         R"(ChallengeIncomplete { field: "realm" })", false},
        {PrusaLinkError::Unauthorized{"10.0.0.5"}, "10.0.0.5 rejected the credentials",
         R"(Unauthorized { host: "10.0.0.5" })", false},
        {PrusaLinkError::NotPrusaLink{"10.0.0.5", "nothing"},
         "10.0.0.5 answers HTTP but is not a Prusa machine: it calls itself nothing",
         R"(NotPrusaLink { host: "10.0.0.5", text: "nothing" })", false},
        {PrusaLinkError::NoPutUpload{"PrusaLink 0.6"},
         "PrusaLink 0.6 does not take uploads by PUT; PrusaLink 0.7 or SL1 firmware 1.8.0 is what this needs", "",
         false},
        {PrusaLinkError::Refused{409, "busy"}, "the printer refused the request with HTTP 409: busy",
         R"(Refused { status: 409, reason: "busy" })", false},
        {PrusaLinkError::Cancelled{}, "cancelled", "Cancelled", false},
    };
    for (const Case& c : cases) {
        // The message of a wrapping error does not repeat its cause; that is reached through
        // `source`.
        EXPECT_EQ(c.error.message(), c.message);
        if (!c.debug.empty()) {
            EXPECT_EQ(c.error.debug(), c.debug);
        }
        // The message is printed on failure because the loop gives no other hint of which row it
        // was.
        EXPECT_EQ(c.error.source() != nullptr, c.has_source) << c.message;
    }
}

// The system's error code must stay reachable through two layers, the PrusaLinkError and the
// HttpError inside it, so that a caller can tell a refused connection from other failures.
TEST(PrusaLinkError, TransportKeepsTheErrnoInItsChain) {
    const PrusaLinkError e = PrusaLinkError::Transport{net_http::error::HttpError::curl(7, ECONNREFUSED)};
    // Searches the chain of causes by type and gives null when there is no IoError, hence the
    // ASSERT before it is used.
    const auto* io = core_base::error::find<core_base::error::IoError>(e);
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->code().value(), ECONNREFUSED);
    // Compares just the first 20 characters, the outer message and the separator, because the rest
    // is the text of the inner errors.
    EXPECT_EQ(core_base::error::chain(e).substr(0, 20), "the request failed: ");
}

// The record can come as an object or as an array, whose entries go by position: title first, then
// text.
TEST(Reported, ReadsObjectsAndArraysAndRefusesRepeats) {
    auto obj = core_base::json::read<Reported>(R"({"title": "Busy", "x": [1], "text": null})");
    ASSERT_TRUE(obj) << obj.error().message();
    // The unknown member "x" is skipped, and a null text counts as absent instead of being an
    // error.
    EXPECT_EQ(*obj, (Reported{"Busy", std::nullopt}));
    auto arr = core_base::json::read<Reported>(R"(["T", "X"])");
    ASSERT_TRUE(arr) << arr.error().message();
    EXPECT_EQ(*arr, (Reported{"T", "X"}));
    // A repeated member is refused, so neither "a" nor "b" silently wins.
    auto twice = core_base::json::read<Reported>(R"({"text": "a", "text": "b"})");
    ASSERT_FALSE(twice);
    EXPECT_NE(twice.error().message().find("duplicate field `text`"), std::string::npos);
}

// What the printer states comes before the fixed text for the status.
TEST(Reported, ReasonTable) {
    struct Case {
        std::uint16_t status;
        std::string body;
        std::string reason;
    };
    // Title and text are joined as "title: text", and one of them alone stands by itself. An empty
    // body, HTML, trailing characters after the object, a bare JSON string and an object with
    // neither member all fall back to the text for the status. 500 and 302 have no text of their
    // own and give "it gave no reason".
    const std::vector<Case> cases = {
        {403, "", "the credentials are not allowed to do this"},
        {404, "", "the storage or the file is not there"},
        {409, "", "it is printing, or a file of that name is already there"},
        {415, "", "it does not take files of this type"},
        {507, "", "there is no room left on the storage"},
        {500, "", "it gave no reason"},
        {302, "", "it gave no reason"},
        {500, R"({"title": "Error", "text": "disk on fire"})", "Error: disk on fire"},
        {409, R"( {"text": "printing now"} )", "printing now"},
        {409, R"({"title": "Conflict"})", "Conflict"},
        {409, "<html>busy</html>", "it is printing, or a file of that name is already there"},
        {409, R"({"text": "a"} trailing)", "it is printing, or a file of that name is already there"},
        {409, R"("just a string")", "it is printing, or a file of that name is already there"},
        {404, R"({"other": 1})", "the storage or the file is not there"},
        {500, R"(["T", "X"])", "T: X"},
    };
    // Status and body are printed together, since several rows share the status 409.
    for (const Case& c : cases) EXPECT_EQ(reason(c.status, c.body), c.reason) << c.status << " " << c.body;
}

}  // namespace
