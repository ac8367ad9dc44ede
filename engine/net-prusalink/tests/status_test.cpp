/*
 * Checks how a printer's status JSON is read into `Status` records, and what the status, pause,
 * resume and stop calls send and return. The record test gives text straight to the JSON reader.
 * The call tests start a scripted HTTP peer, aim a `Link` at its host, make the calls and then
 * compare the requests the peer recorded, in the order they were made. Scripted answers listed for
 * one route are used up one per request, so the order of calls has to follow the order of the
 * script.
 */
#include "net_prusalink/status.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core_base/json.hpp"
#include "net_prusalink/job.hpp"
#include "server.hpp"

namespace {

using net_prusalink::status::Job;
using net_prusalink::status::Machine;
using net_prusalink::status::Status;

// A row uses either `expected` or `error`: `error` is looked at only when `expected` is empty. It
// is matched as a substring, and an empty string is found in any text, so a failing row has to
// name its error.
struct StatusCase {
    const char* name;
    std::string text;
    std::optional<Status> expected;  // none: the read fails
    std::string error = {};          // the failure's reader text
};

// The default argument covers both `"job":null` and a missing job, which read to the same record.
Status idle(std::optional<Job> job = std::nullopt) { return Status{Machine{"IDLE"}, job}; }

TEST(StatusRecord, ReadsWhatThePrinterSends) {
    // A job object holding only unknown keys still gives a present `Job{}`, unlike a null or
    // missing job. Absent progress reads as 0, while an absent or null id stays empty. Fractions
    // such as 42.5 are exact in binary, so comparing floats with == holds here.
    const std::vector<StatusCase> cases = {
        {"printing with every job field",
         R"({"printer":{"state":"PRINTING","temp_nozzle":21.5},"job":{"id":7,"progress":42.5,"time_remaining":600}})",
         Status{Machine{"PRINTING"}, Job{7, 42.5F, 600}}},
        {"job null", R"({"printer":{"state":"IDLE"},"job":null})", idle()},
        {"job missing", R"({"printer":{"state":"IDLE"}})", idle()},
        {"job without progress", R"({"printer":{"state":"IDLE"},"job":{"id":3}})", idle(Job{3, 0.0F, std::nullopt})},
        {"job id null", R"({"printer":{"state":"IDLE"},"job":{"id":null,"progress":1}})",
         idle(Job{std::nullopt, 1.0F, std::nullopt})},
        {"state word kept as sent", R"({"printer":{"state":"  attention "}})", Status{Machine{"  attention "}, {}}},
        {"unknown keys skipped at every level",
         R"({"storage":{"x":[1,2]},"printer":{"axis":{"z":1},"state":"IDLE"},"job":{"extra":"y"}})",
         idle(Job{})},
        {"array form", R"([["BUSY"],[9,5,null]])", Status{Machine{"BUSY"}, Job{9, 5.0F, std::nullopt}}},
        {"no printer", R"({"job":null})", std::nullopt, "missing field `printer`"},
        {"printer without state", R"({"printer":{"temp_bed":20}})", std::nullopt, "missing field `state`"},
        {"state given twice", R"({"printer":{"state":"IDLE","state":"BUSY"}})", std::nullopt,
         "duplicate field `state`"},
        {"negative id", R"({"printer":{"state":"IDLE"},"job":{"id":-1}})", std::nullopt, "invalid value"},
        {"fractional id", R"({"printer":{"state":"IDLE"},"job":{"id":1.5}})", std::nullopt, "invalid type"},
        {"string progress", R"({"printer":{"state":"IDLE"},"job":{"progress":"5"}})", std::nullopt, "invalid type"},
        {"trailing text", R"({"printer":{"state":"IDLE"}} x)", std::nullopt, "trailing characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = core_base::json::read<Status>(c.text);
        if (c.expected) {
            // Must stop the test on failure, because the next line dereferences `got`. An ASSERT
            // leaves the whole test, so the remaining rows are then not run.
            ASSERT_TRUE(got.has_value()) << got.error().message();
            EXPECT_EQ(*got, *c.expected);
        } else {
            ASSERT_FALSE(got.has_value());
            // Only part of the reader's text is compared, so wording around the named error may
            // differ.
            EXPECT_NE(got.error().text.find(c.error), std::string::npos) << got.error().text;
        }
    }
}

}  // namespace

namespace {

using net_prusalink::error::PrusaLinkError;
using net_prusalink::link::Link;

// Timings not named here keep their defaults.
const net_prusalink::timings::Timings kShort{.call = std::chrono::milliseconds(5000),
                                              .upload = std::chrono::milliseconds(30000)};

TEST(StatusCall, ReadsTheStatusWithTheKey) {
    // The body is JSON text inside a JSON string, hence the escaped quotes; the raw literal passes
    // the backslashes on to the peer's parser unchanged.
    auto printer = prusalink_peer::start(R"({"auth": {"mode": "key", "key": "k 1"},
        "routes": {"GET /api/v1/status": {"status": 200,
            "body": "{\"printer\": {\"state\": \"PRINTING\"}, \"job\": {\"id\": 3, \"progress\": 12.5}}"}}})");
    ASSERT_TRUE(printer);
    const auto got = net_prusalink::status::status(Link::api_key(printer->host(), "k 1"), kShort);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    // The outer parentheses keep the macro from splitting its argument at the commas inside the
    // braces.
    EXPECT_EQ(*got, (Status{Machine{"PRINTING"}, Job{3, 12.5F, std::nullopt}}));
    const auto seen = printer->requests();
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].path, "/api/v1/status");
    EXPECT_EQ(seen[0].header("Accept"), "application/json");
    // The key's space arrives as it is, without any encoding.
    EXPECT_EQ(seen[0].header("X-Api-Key"), "k 1");
}

TEST(StatusCall, AnUnreadableStatusIsMalformed) {
    auto printer = prusalink_peer::start(R"({"routes": {"GET /api/v1/status": [
        {"status": 200, "body": "{\"job\": null}"},
        {"status": 200, "body": "{\"printer\": {}}"}]}})");
    ASSERT_TRUE(printer);
    const auto link = Link::api_key(printer->host(), "k");
    // The order matches the two scripted answers: the first has no printer at all, the second has
    // a printer without its state.
    for (const char* missing : {"missing field `printer`", "missing field `state`"}) {
        const auto got = net_prusalink::status::status(link, kShort);
        ASSERT_FALSE(got.has_value());
        const auto* malformed = got.error().get<PrusaLinkError::Malformed>();
        ASSERT_NE(malformed, nullptr) << got.error().debug();
        EXPECT_NE(malformed->source.text.find(missing), std::string::npos) << malformed->source.text;
    }
}

// A 204 without a body and a 200 whose body is not JSON both count as success, so the body of an
// accepted command has no say in the result.
TEST(JobCommands, MethodsPathsHeadersAndAnswers) {
    auto printer = prusalink_peer::start(R"({"routes": {
        "PUT /api/v1/job/0/pause": {"status": 204},
        "PUT /api/v1/job/7/resume": {"status": 200, "body": "ignored"},
        "DELETE /api/v1/job/7": {"status": 409, "body": "<html>busy</html>"},
        "DELETE /api/v1/job/8": {"status": 409, "body": "{\"text\": \"Job is not running\"}"}}})");
    ASSERT_TRUE(printer);
    const auto link = Link::api_key(printer->host(), "k");

    // Job id 0 is sent like any other number, giving `/api/v1/job/0/pause`.
    EXPECT_TRUE(net_prusalink::job::pause(link, 0, kShort).has_value());
    EXPECT_TRUE(net_prusalink::job::resume(link, 7, kShort).has_value());
    struct Refusal {
        std::uint64_t id;
        std::string reason;
    };
    // Both stops get a 409. The HTML body of job 7 yields no reason, so the fixed text for that
    // status is given; the JSON body of job 8 supplies its own `text`.
    for (const auto& r : {Refusal{7, "it is printing, or a file of that name is already there"},
                          Refusal{8, "Job is not running"}}) {
        const auto stopped = net_prusalink::job::stop(link, r.id, kShort);
        ASSERT_FALSE(stopped.has_value());
        const auto* refused = stopped.error().get<PrusaLinkError::Refused>();
        ASSERT_NE(refused, nullptr) << stopped.error().debug();
        EXPECT_EQ(refused->status, 409);
        EXPECT_EQ(refused->reason, r.reason);
    }

    const auto seen = printer->requests();
    // Also keeps `expected[i]` within its four entries in the loop below.
    ASSERT_EQ(seen.size(), 4U);
    const std::vector<std::pair<std::string, std::string>> expected = {{"PUT", "/api/v1/job/0/pause"},
                                                                       {"PUT", "/api/v1/job/7/resume"},
                                                                       {"DELETE", "/api/v1/job/7"},
                                                                       {"DELETE", "/api/v1/job/8"}};
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].method, expected[i].first);
        EXPECT_EQ(seen[i].path, expected[i].second);
        EXPECT_EQ(seen[i].header("Accept"), "application/json");
        // The commands have no body, yet the length is still stated as 0, for PUT and DELETE
        // alike.
        EXPECT_EQ(seen[i].header("Content-Length"), "0");
        EXPECT_EQ(seen[i].body_size, 0U);
    }
}

}  // namespace
