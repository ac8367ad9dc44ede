#pragma once
// The one error of the PrusaLink client: the session, the status and job commands and
// the upload all fail with one of these variants, in this order. Each variant has one
// fixed message (lower case, no final full stop); the four that wrap a lower layer's
// error give it as their source.
//
//   Io                  {IoError}       "network call failed"
//   Malformed           {ReadError}     "the printer sent something this API version does not describe"
//   Transport           {HttpError}     "the request failed"
//   BadHost             {HttpError}     "that is not a host a URL can be built from"
//   NotDigest           {scheme}        "the printer asked for {scheme} authentication, which this client
//                                        cannot answer"
//   ChallengeIncomplete {field}         "the printer's authentication challenge carries no {field}"
//   Unauthorized        {host}          "{host} rejected the credentials"
//   NotPrusaLink        {host, text}    "{host} answers HTTP but is not a Prusa machine: it calls itself {text}"
//   NoPutUpload         {text}          "{text} does not take uploads by PUT; PrusaLink 0.7 or SL1 firmware
//                                        1.8.0 is what this needs"
//   Refused             {status, reason} "the printer refused the request with HTTP {status}: {reason}"
//   Cancelled           {}              "cancelled"
//
// `Transport` holds net_http's error with the errno behind it (core_base::error::find
// <IoError> reaches it through the chain). `BadHost` holds the request-building error:
// a BadUrl with curl's text for an address it cannot read, or a BadRequest naming the
// header that holds a control character. No message or debug form ever holds an API
// key or a password: a header is named, never quoted. `field` is a fixed text (a
// string literal). The value is plain data, safe to move between threads.
//
// `stated::Reported` is the error document a printer may send with a refusal.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core_base/error.hpp"
#include "core_base/record.hpp"
#include "net_http/error.hpp"

namespace net_prusalink::error {

class PrusaLinkError final : public core_base::error::Error {
public:
    // The local file to upload cannot be opened.
    struct Io {
        core_base::error::IoError source{};
    };
    // A successful answer's body is not the document the operation expects.
    struct Malformed {
        core_base::record::ReadError source{};
    };
    // The exchange failed: no connection, a time-out, TLS, a body that broke off or
    // passed 10 MiB.
    struct Transport {
        net_http::error::HttpError source;
    };
    // The request cannot be built: the address is no URL, or a header value holds a
    // control character. Raised before anything is sent.
    struct BadHost {
        net_http::error::HttpError source;
    };
    // A 401 to digest credentials names another scheme: its first word as written, or
    // "none".
    struct NotDigest {
        std::string scheme{};
    };
    // A digest challenge without "realm" or "nonce".
    struct ChallengeIncomplete {
        std::string_view field{};
    };
    // A 401 the session cannot or may no longer answer; the link's host as stored.
    struct Unauthorized {
        std::string host{};
    };
    // The version probe found no PrusaLink-family self-description ("nothing" for none).
    struct NotPrusaLink {
        std::string host{};
        std::string text{};
    };
    // The printer does not announce uploads by PUT; its self-description.
    struct NoPutUpload {
        std::string text{};
    };
    // Any status but 2xx and 401, with the printer's reason or the fixed one.
    struct Refused {
        std::uint16_t status = 0;
        std::string reason{};
    };
    // The caller asked to stop an upload before it was sent.
    struct Cancelled {};

    using Variant = std::variant<Io, Malformed, Transport, BadHost, NotDigest, ChallengeIncomplete, Unauthorized,
                                 NotPrusaLink, NoPutUpload, Refused, Cancelled>;

    // Implicit, so that any variant converts where an error is expected.
    PrusaLinkError(Io v) : variant_(std::move(v)) {}                   // NOLINT
    PrusaLinkError(Malformed v) : variant_(std::move(v)) {}            // NOLINT
    PrusaLinkError(Transport v) : variant_(std::move(v)) {}            // NOLINT
    PrusaLinkError(BadHost v) : variant_(std::move(v)) {}              // NOLINT
    PrusaLinkError(NotDigest v) : variant_(std::move(v)) {}            // NOLINT
    PrusaLinkError(ChallengeIncomplete v) : variant_(v) {}             // NOLINT
    PrusaLinkError(Unauthorized v) : variant_(std::move(v)) {}         // NOLINT
    PrusaLinkError(NotPrusaLink v) : variant_(std::move(v)) {}         // NOLINT
    PrusaLinkError(NoPutUpload v) : variant_(std::move(v)) {}          // NOLINT
    PrusaLinkError(Refused v) : variant_(std::move(v)) {}              // NOLINT
    PrusaLinkError(Cancelled v) : variant_(v) {}                       // NOLINT

    [[nodiscard]] const Variant& variant() const { return variant_; }
    // The variant V when this error holds it, else nullptr.
    template <class V>
    [[nodiscard]] const V* get() const {
        return std::get_if<V>(&variant_);
    }
    template <class V>
    [[nodiscard]] bool is() const {
        return std::holds_alternative<V>(variant_);
    }

    [[nodiscard]] std::string message() const override;
    // `Refused { status: 409, reason: "..." }`, `Cancelled`, `Transport(Curl { ... })`:
    // the variant's name, then its fields.
    [[nodiscard]] std::string debug() const override;
    // The wrapped error of Io, Malformed, Transport and BadHost; nothing for the others.
    [[nodiscard]] const core_base::error::Error* source() const override;

private:
    Variant variant_;
};

namespace stated {

// A printer's own account of a refusal: {"title": ..., "text": ...} or [title, text].
// Other keys are skipped, absent ones (and null) give none, a repeated key fails.
struct Reported {
    std::optional<std::string> title;
    std::optional<std::string> text;

    friend bool operator==(const Reported&, const Reported&) = default;
};

// The reason of a refusal with `status`: the body read as a `Reported` document (after
// optional white space, an object or an array; only white space after it) gives
// "{title}: {text}", or the one of them that is there; otherwise (an empty body, no such
// document, neither key) the fixed text for the status (403, 404, 409, 415 and 507 have
// their own; every other status "it gave no reason").
[[nodiscard]] std::string reason(std::uint16_t status, std::string_view body);

}  // namespace stated

}  // namespace net_prusalink::error

namespace core_base::record {

template <>
struct Read<net_prusalink::error::stated::Reported> {
    static Result<net_prusalink::error::stated::Reported> read(const Value& v, Ctx& ctx);
};

}  // namespace core_base::record
