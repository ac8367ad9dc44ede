#pragma once
// The JSON documents the sub-commands print with --json: a pretty-printed object
// whose first member is "schema": 1, followed by the report's own members; and the
// error document of a failed run.
//
// A report body is a record tree (a table whose members stand in the record's
// declaration order, as a record's `to_value` builds it) or a generic object
// (`Object`, its members in ascending byte order of their keys at every depth). A null
// body gives "schema" alone; any other kind of body cannot stand as members.

#include <expected>
#include <map>
#include <string>

#include "core_base/error.hpp"
#include "core_base/record.hpp"

namespace quorvel_cli::json {

inline constexpr std::uint64_t SCHEMA = 1;

// A generic JSON object.
using Object = std::map<std::string, core_base::record::Value>;

// The whole document of a report body, without a trailing line break.
[[nodiscard]] std::expected<std::string, core_base::error::SharedError> document(const core_base::record::Value& body);
[[nodiscard]] std::expected<std::string, core_base::error::SharedError> document(const Object& body);

// Prints the document of a body on standard output, followed by one line break.
// A body of another type is turned into its tree by `to_value(body)`.
std::expected<void, core_base::error::SharedError> print(const core_base::record::Value& body);
std::expected<void, core_base::error::SharedError> print(const Object& body);
template <class T>
std::expected<void, core_base::error::SharedError> print(const T& body) {
    return print(to_value(body));
}

// The record of the error document.
struct Failure {
    std::string message;             // the outermost message alone
    std::vector<std::string> chain;  // the message of every cause below it, outermost first
    bool cancelled = false;          // a `Cancelled` marker is somewhere in the chain

    static Failure of(const core_base::error::Error& error);
};

// The error document of a failed run, without a trailing line break.
[[nodiscard]] std::string error(const core_base::error::Error& error);

}  // namespace quorvel_cli::json
