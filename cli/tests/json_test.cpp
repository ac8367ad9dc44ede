/*
 * Checks the exact text of JSON reports and error documents, along with exit statuses and the
 * wording of usage errors. Most documents are compared whole, so the two-space indent, the leading
 * schema member, the member order and the lack of a final newline are all fixed here. Errors are
 * built by wrapping a cause in Context, then read both as a json::Failure, which splits them into
 * message, chain and cancelled flag, and as printed JSON.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "quorvel_cli/exit.hpp"
#include "quorvel_cli/json.hpp"
#include "quorvel_cli/usage.hpp"

namespace {

using namespace quorvel_cli;
using core_base::error::Context;
using core_base::error::IoError;
using core_base::record::Value;

TEST(Document, RecordMembersKeepTheirOrderAfterTheSchema) {
    Value body = Value::make_table();
    body.set("zeta", Value::of(std::int64_t{1}));
    // Must print as 0.1, the shortest text that reads back to the same float; widened to double
    // first, it would show as 0.10000000149011612.
    body.set("alpha", Value::of(0.1F));
    // JSON has no NaN, so the member stays in place with null as its value.
    body.set("nan", Value::of(std::nanf("")));
    body.set("list", Value::make_array({Value::of(true), Value::of("x\"y")}));
    body.set("empty", Value::make_array());
    body.set("none", Value::make_table());
    EXPECT_EQ(json::document(body).value(),
              "{\n"
              "  \"schema\": 1,\n"
              "  \"zeta\": 1,\n"
              "  \"alpha\": 0.1,\n"
              "  \"nan\": null,\n"
              "  \"list\": [\n"
              "    true,\n"
              "    \"x\\\"y\"\n"
              "  ],\n"
              "  \"empty\": [],\n"
              "  \"none\": {}\n"
              "}");
}

TEST(Document, GenericObjectsAreSortedByKeyAtEveryDepth) {
    Value inner = Value::make_table();
    inner.set("b", Value::of(std::int64_t{2}));
    // Added after "b" yet expected before it: keys sort by byte, and 'B' (0x42) is below 'b'
    // (0x62).
    inner.set("B", Value::of(std::int64_t{3}));
    json::Object body;
    body["z"] = Value::of(std::int64_t{1});
    // A table alone keeps its insertion order, as the test above shows; inside a json::Object it
    // is sorted too, both as a member and within an array.
    body["a"] = inner;
    body["m"] = Value::make_array({inner});
    EXPECT_EQ(json::document(body).value(),
              "{\n"
              "  \"schema\": 1,\n"
              "  \"a\": {\n"
              "    \"B\": 3,\n"
              "    \"b\": 2\n"
              "  },\n"
              "  \"m\": [\n"
              "    {\n"
              "      \"B\": 3,\n"
              "      \"b\": 2\n"
              "    }\n"
              "  ],\n"
              "  \"z\": 1\n"
              "}");
}

TEST(Document, NullGivesTheSchemaAloneAndOtherKindsCannotStand) {
    EXPECT_EQ(json::document(Value::null()).value(), "{\n  \"schema\": 1\n}");
    for (const Value& v : {Value::of(true), Value::of(std::int64_t{3}), Value::of("text"), Value::make_array()}) {
        auto d = json::document(v);
        ASSERT_FALSE(d);
        EXPECT_NE(d.error()->message().find("members of an object"), std::string::npos);
    }
}

TEST(ErrorDocument, MessageChainAndCancelled) {
    EXPECT_EQ(json::error(exit::Message("no such thing")),
              "{\n"
              "  \"schema\": 1,\n"
              "  \"error\": {\n"
              "    \"message\": \"no such thing\",\n"
              "    \"chain\": [],\n"
              "    \"cancelled\": false\n"
              "  }\n"
              "}");
    const Context io("cannot read the profile catalogue",
                     IoError(std::make_error_code(std::errc::no_such_file_or_directory)));
    // The outermost text becomes the message and only the causes beneath it go into the chain, so
    // the message is not repeated there.
    const json::Failure f = json::Failure::of(io);
    EXPECT_EQ(f.message, "cannot read the profile catalogue");
    EXPECT_EQ(f.chain, std::vector<std::string>{"No such file or directory (os error 2)"});
    EXPECT_FALSE(f.cancelled);

    const json::Failure bare = json::Failure::of(exit::Cancelled());
    EXPECT_EQ(bare.message, "cancelled");
    EXPECT_TRUE(bare.chain.empty());
    EXPECT_TRUE(bare.cancelled);

    // The marker sits two levels down: the flag must be found through the whole chain, while the
    // message stays the outermost text.
    const Context wrapped("cannot slice the plate", Context("cannot write layers", exit::Cancelled()));
    const json::Failure deep = json::Failure::of(wrapped);
    EXPECT_EQ(deep.message, "cannot slice the plate");
    EXPECT_EQ(deep.chain, (std::vector<std::string>{"cannot write layers", "cancelled"}));
    EXPECT_TRUE(deep.cancelled);
    EXPECT_NE(json::error(wrapped).find("\"cancelled\": true"), std::string::npos);
}

TEST(ErrorDocument, ATextThatSaysCancelledIsNotTheMarker) {
    // Both levels read "cancelled" but neither is an exit::Cancelled, so the decision rests on the
    // error's type and not on its wording.
    const Context lookalike("cancelled", exit::Message("cancelled"));
    EXPECT_FALSE(exit::is_cancelled(lookalike));
    EXPECT_FALSE(json::Failure::of(lookalike).cancelled);
    EXPECT_TRUE(exit::is_cancelled(Context("x", exit::Cancelled())));
}

TEST(Exit, VerdictsAndUsageErrors) {
    EXPECT_EQ(exit::status(exit::RunVerdict::Clean), 0);
    EXPECT_EQ(exit::status(exit::RunVerdict::Unclean), 3);
    EXPECT_EQ(exit::status(exit::RunVerdict::Failed), 4);

    const usage::Error e = usage::Error::usage("the following required arguments were not provided:\n  <SHELL>",
                                               "quorvel completions [OPTIONS] <SHELL>");
    EXPECT_EQ(e.text(),
              "error: the following required arguments were not provided:\n  <SHELL>\n\n"
              "Usage: quorvel completions [OPTIONS] <SHELL>\n\nFor more information, try '--help'.\n");
    // The headline is the first line alone, without the "error: " prefix or the indented argument
    // list.
    EXPECT_EQ(e.headline(), "the following required arguments were not provided:");
    EXPECT_EQ(e.status(), 2);
    // The cut falls before the carriage return, so a CRLF text leaves no stray \r in the headline.
    EXPECT_EQ(usage::Error::invalid("x\r\ny").headline(), "x");
    EXPECT_EQ(usage::Error::shown_help("About\n\nUsage: q\n").headline(), "About");
    EXPECT_EQ(usage::Error::help("h\n").status(), 0);
    EXPECT_TRUE(usage::Error::version("v\n").to_stdout());
}

}  // namespace
