#pragma once
// The error protocol shared by every component.
//
// An error value gives a one-line message (lower case, no final full stop, never
// repeating the text of the error it wraps), a debug form (variant name and fields
// in declaration order) and `source()`, the wrapped error or nothing. Programs print
// the chain outer to inner: "cannot read the profile catalogue: cannot parse x: ...".

#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace core_base::error {

class Error {
public:
    virtual ~Error() = default;
    // The one-line display message of this error alone.
    [[nodiscard]] virtual std::string message() const = 0;
    // Variant name and fields in declaration order, for logs and reports.
    [[nodiscard]] virtual std::string debug() const = 0;
    // The error this one wraps, or nullptr.
    [[nodiscard]] virtual const Error* source() const { return nullptr; }
};

// Shared, immutable handle to an error of any kind, used where a variant wraps
// an error whose type is open.
using SharedError = std::shared_ptr<const Error>;

template <class E>
SharedError share(E e) {
    return std::make_shared<const E>(std::move(e));
}

// The messages of an error and of every error below it, outer first.
[[nodiscard]] std::vector<std::string> chain_messages(const Error& e);

// "outer: inner: innermost".
[[nodiscard]] std::string chain(const Error& e, std::string_view separator = ": ");

// Finds an error of type E at any depth of the chain, by its type (never by text).
template <class E>
[[nodiscard]] const E* find(const Error& e) {
    for (const Error* p = &e; p != nullptr; p = p->source()) {
        if (const auto* hit = dynamic_cast<const E*>(p)) return hit;
    }
    return nullptr;
}

// An I/O failure reported by the operating system or by one of our streams.
class IoError final : public Error {
public:
    enum class Kind { Os, UnexpectedEof, Other };

    IoError() = default;
    explicit IoError(std::error_code code);
    IoError(Kind kind, std::string text);

    // The error of the last failed system call (errno).
    static IoError last_os_error();
    static IoError unexpected_eof();

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] std::error_code code() const { return code_; }

    // "No such file or directory (os error 2)", "unexpected end of data".
    [[nodiscard]] std::string message() const override;
    [[nodiscard]] std::string debug() const override;

private:
    Kind kind_ = Kind::Other;
    std::error_code code_;
    std::string text_;
};

// A program's context around an error: "cannot read the profile catalogue".
class Context final : public Error {
public:
    Context(std::string text, SharedError cause);
    template <class E>
    Context(std::string text, E cause) : Context(std::move(text), share(std::move(cause))) {}

    [[nodiscard]] std::string message() const override { return text_; }
    [[nodiscard]] std::string debug() const override;
    [[nodiscard]] const Error* source() const override { return cause_.get(); }

private:
    std::string text_;
    SharedError cause_;
};

// The marker of work stopped on request. Callers find it with `find<Cancelled>`.
class Cancelled final : public Error {
public:
    [[nodiscard]] std::string message() const override { return "cancelled"; }
    [[nodiscard]] std::string debug() const override { return "Cancelled"; }
};

// Builds debug forms in the shape `Name { field: value, other: value }`,
// `Name(value)` or `Name`.
class DebugStruct {
public:
    explicit DebugStruct(std::string_view name);
    // `rendered` is already in debug form (see text::debug_quoted, number::file_text).
    DebugStruct& field(std::string_view name, std::string_view rendered);
    DebugStruct& field(std::string_view name, const Error& value);
    [[nodiscard]] std::string finish() const;

private:
    std::string out_;
    bool any_ = false;
};

[[nodiscard]] std::string debug_tuple(std::string_view name, std::string_view rendered);

}  // namespace core_base::error
