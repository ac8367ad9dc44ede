/*
 * Renders errors as text in two ways: a message for people, which can be joined along the chain of
 * causes, and a debug form that shows the structure. Chains are followed through source() until it
 * gives null, so they must not loop. A nested error is rendered by its own debug(), which is how a
 * Context shows its whole cause.
 */
#include "core_base/error.hpp"

#include <cerrno>
#include <cstring>

#include "core_base/text.hpp"

namespace core_base::error {

std::vector<std::string> chain_messages(const Error& e) {
    std::vector<std::string> out;
    for (const Error* p = &e; p != nullptr; p = p->source()) out.push_back(p->message());
    return out;
}

// The separator goes only before later messages, so an error without a source gives just its own.
std::string chain(const Error& e, std::string_view separator) {
    std::string out;
    for (const Error* p = &e; p != nullptr; p = p->source()) {
        if (p != &e) out += separator;
        out += p->message();
    }
    return out;
}

IoError::IoError(std::error_code code) : kind_(Kind::Os), code_(code) {}

IoError::IoError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

// Call this before anything else that may change errno, which is read here.
IoError IoError::last_os_error() { return IoError(std::error_code(errno, std::generic_category())); }

IoError IoError::unexpected_eof() { return IoError(Kind::UnexpectedEof, "unexpected end of data"); }

std::string IoError::message() const {
    if (kind_ == Kind::Os) {
        return code_.message() + " (os error " + std::to_string(code_.value()) + ")";
    }
    return text_;
}

std::string IoError::debug() const {
    switch (kind_) {
        case Kind::Os:
            return DebugStruct("Os")
                .field("code", std::to_string(code_.value()))
                .field("message", text::debug_quoted(code_.message()))
                .finish();
        case Kind::UnexpectedEof:
            return DebugStruct("UnexpectedEof").field("message", text::debug_quoted(text_)).finish();
        case Kind::Other:
            break;
    }
    return DebugStruct("Other").field("message", text::debug_quoted(text_)).finish();
}

Context::Context(std::string text, SharedError cause) : text_(std::move(text)), cause_(std::move(cause)) {}

std::string Context::debug() const {
    DebugStruct d("Context");
    d.field("message", text::debug_quoted(text_));
    if (cause_) d.field("source", *cause_);
    return d.finish();
}

DebugStruct::DebugStruct(std::string_view name) : out_(name) {}

DebugStruct& DebugStruct::field(std::string_view name, std::string_view rendered) {
    // The first field opens the brace and later ones add a comma. finish() closes it only if a
    // field was written, so a struct without fields is just its name.
    out_ += any_ ? ", " : " { ";
    out_ += name;
    out_ += ": ";
    out_ += rendered;
    any_ = true;
    return *this;
}

DebugStruct& DebugStruct::field(std::string_view name, const Error& value) { return field(name, value.debug()); }

std::string DebugStruct::finish() const { return any_ ? out_ + " }" : out_; }

std::string debug_tuple(std::string_view name, std::string_view rendered) {
    std::string out(name);
    out += '(';
    out += rendered;
    out += ')';
    return out;
}

}  // namespace core_base::error
