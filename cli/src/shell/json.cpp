/*
 * Builds the JSON documents of the command line and writes them to stdout. A report body, given as
 * a Value or an Object, becomes the members of one object that opens with the schema; both print
 * overloads send that text through emit. An error becomes a document of its own, which is returned
 * as text and not printed here.
 */
#include "quorvel_cli/json.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core_base/json.hpp"
#include "quorvel_cli/exit.hpp"

namespace quorvel_cli::json {
namespace {

using core_base::record::Kind;
using core_base::record::Value;

// Several kinds share one JSON name: the three number kinds are "number" and a date-time is
// "string". The name serves the refusal in members_document.
std::string_view kind_name(Kind k) {
    switch (k) {
        case Kind::Null: return "null";
        case Kind::Bool: return "boolean";
        case Kind::Int:
        case Kind::UInt:
        case Kind::Float: return "number";
        case Kind::String:
        case Kind::DateTime: return "string";
        case Kind::Array: return "array";
        case Kind::Table: return "object";
    }
    return "value";
}

// A generic value: tables with their members in ascending byte order of their keys.
Value sorted(const Value& v) {
    Value out = v;
    if (v.kind == Kind::Table) {
        // Stable, so entries with equal keys keep the order they came in.
        std::stable_sort(out.table.begin(), out.table.end(),
                         [](const core_base::record::Entry& a, const core_base::record::Entry& b) { return a.key < b.key; });
        for (auto& e : out.table) e.value = sorted(e.value);
    } else if (v.kind == Kind::Array) {
        for (auto& item : out.array) item = sorted(item);
    }
    return out;
}

// Only a table or null is accepted. Null gives a document holding the schema alone; a number,
// string or array is refused before any text is written.
std::expected<std::string, core_base::error::SharedError> members_document(const Value& body) {
    if (body.kind != Kind::Table && body.kind != Kind::Null) {
        return std::unexpected(core_base::error::share(exit::Message(
            "a report is written as the members of an object, and a " + std::string(kind_name(body.kind)) +
            " has none")));
    }
    core_base::json::Writer w(core_base::json::Layout::Pretty);
    w.begin_object();
    w.key("schema").value(SCHEMA);
    if (body.kind == Kind::Table) {
        for (const auto& e : body.table) w.key(e.key).value(e.value);
    }
    w.end_object();
    return w.take();
}

// A failed document is passed back before stdout is touched, so a reader of the output never sees
// half of one.
std::expected<void, core_base::error::SharedError> emit(std::expected<std::string, core_base::error::SharedError> doc) {
    if (!doc) return std::unexpected(doc.error());
    doc->push_back('\n');
    std::fwrite(doc->data(), 1, doc->size(), stdout);
    std::fflush(stdout);
    return {};
}

}  // namespace

std::expected<std::string, core_base::error::SharedError> document(const Value& body) { return members_document(body); }

// Each member's value is sorted all the way down, while the top-level members go in as the object
// iterates them. The Value overload sorts nothing and keeps the order it is given.
std::expected<std::string, core_base::error::SharedError> document(const Object& body) {
    Value v = Value::make_table();
    for (const auto& [k, item] : body) v.set(k, sorted(item));
    return members_document(v);
}

std::expected<void, core_base::error::SharedError> print(const Value& body) { return emit(document(body)); }

std::expected<void, core_base::error::SharedError> print(const Object& body) { return emit(document(body)); }

Failure Failure::of(const core_base::error::Error& error) {
    Failure f;
    f.message = error.message();
    // Starts at the source, not at the error itself, so the message is not repeated in the chain.
    // Causes run from the outermost inwards, and an error without a source leaves the chain empty.
    for (const core_base::error::Error* p = error.source(); p != nullptr; p = p->source()) {
        f.chain.push_back(p->message());
    }
    f.cancelled = exit::is_cancelled(error);
    return f;
}

std::string error(const core_base::error::Error& error) {
    const Failure f = Failure::of(error);
    core_base::json::Writer w(core_base::json::Layout::Pretty);
    w.begin_object();
    w.key("schema").value(SCHEMA);
    w.key("error").begin_object();
    w.key("message").value(f.message);
    w.key("chain").begin_array();
    // The chain is written even when empty, so readers can rely on the key being there.
    for (const std::string& m : f.chain) w.value(m);
    w.end_array();
    w.key("cancelled").value(f.cancelled);
    w.end_object();
    w.end_object();
    return w.take();
}

}  // namespace quorvel_cli::json
