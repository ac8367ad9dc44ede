#pragma once
// The saved connection to one PrusaLink printer (`Link`): where it is, which of its
// storages files go to, and how requests prove who sends them (`Auth`). Also what the
// printer says about itself on "api/version" (`Version` with `Capabilities`).
//
// A `Link` is a plain value: copied whole, compared field by field in the order host,
// auth, storage, bytes for bytes. The key, the user name and the password are kept
// exactly as given (never trimmed); only the host loses its surrounding white space.
// Constructors never fail: an empty host or key fails later, when a request is made.
//
// Secrets: `debug` forms show the variant and the user name, never the key or the
// password ("<redacted>"). The JSON form (`to_value`, `Read<Link>`) does carry them,
// because that is the record's form; a caller that stores it decides where it goes.
//
// Reading, through core_base::record (`core_base::json::read<Link>(text)`):
// - `Link`: an object with "host", "auth" and "storage", all required ("missing field
//   `storage`"), a repeated one refused ("duplicate field `host`"), other keys skipped;
//   or an array [host, auth, storage].
// - `Auth`: an object with one key, "ApiKey" with the key as a string, or "Digest"
//   with an object {"user", "password"} (both required, other keys skipped) or an array
//   [user, password]. Another name fails with "unknown variant `x`, expected `ApiKey`
//   or `Digest`"; a bare string is refused.
// - `Version`: lenient, absent keys give empty texts and no capability; a key that is
//   there must hold a string ("capabilities" an object): null fails. Array form
//   [api, text, firmware, capabilities], missing trailing values take their defaults.
//
// Reading never keeps state and runs on any thread.

#include <string>
#include <string_view>
#include <variant>

#include "core_base/record.hpp"

namespace net_prusalink::link {

// The key travels in the "X-Api-Key" header of every request.
struct ApiKey {
    std::string key;
    friend bool operator==(const ApiKey&, const ApiKey&) = default;
};

// HTTP Digest (MD5, quality of protection "auth") with this user and password.
struct Digest {
    std::string user;
    std::string password;
    friend bool operator==(const Digest&, const Digest&) = default;
};

// How requests authenticate. Equal only with the same variant and equal contents.
using Auth = std::variant<ApiKey, Digest>;

struct Link {
    // As the user gave it: "10.0.0.5", "printer.local:8080", "https://10.0.0.5/", ...
    std::string host;
    Auth auth;
    // The storage uploads go to and prints start from; "local" from the constructors.
    std::string storage = "local";

    // `host` without its surrounding white space (any Unicode white space); the key as
    // given.
    [[nodiscard]] static Link api_key(std::string_view host, std::string key);
    // `host` as above; user and password as given.
    [[nodiscard]] static Link digest(std::string_view host, std::string user, std::string password);

    friend bool operator==(const Link&, const Link&) = default;
};

// The text with every leading and trailing Unicode white space character (as Unicode's
// White_Space property lists them) removed; bytes that are no valid UTF-8 stay.
[[nodiscard]] std::string_view trim_white(std::string_view text);

// `ApiKey("<redacted>")`, `Digest { user: "bob", password: "<redacted>" }`.
[[nodiscard]] std::string debug(const Auth& auth);
// `Link { host: "10.0.0.5", auth: ApiKey("<redacted>"), storage: "local" }`.
[[nodiscard]] std::string debug(const Link& link);

// {"ApiKey": key} or {"Digest": {"user": ..., "password": ...}}.
[[nodiscard]] core_base::record::Value to_value(const Auth& auth);
// {"host", "auth", "storage"} in that order; reads back to an equal link.
[[nodiscard]] core_base::record::Value to_value(const Link& link);

// What the printer can do, from "api/version".
struct Capabilities {
    bool upload_by_put = false;  // "upload-by-put"
    friend bool operator==(const Capabilities&, const Capabilities&) = default;
};

// The printer's answer to "api/version".
struct Version {
    std::string api;       // "api"
    std::string text;      // "text": its self-description ("PrusaLink 0.7.0", ...)
    std::string firmware;  // "firmware"
    Capabilities capabilities;
    friend bool operator==(const Version&, const Version&) = default;
};

}  // namespace net_prusalink::link

namespace core_base::record {

template <>
struct Read<net_prusalink::link::Auth> {
    static Result<net_prusalink::link::Auth> read(const Value& v, Ctx& ctx);
};
template <>
struct Read<net_prusalink::link::Link> {
    static Result<net_prusalink::link::Link> read(const Value& v, Ctx& ctx);
};
template <>
struct Read<net_prusalink::link::Capabilities> {
    static Result<net_prusalink::link::Capabilities> read(const Value& v, Ctx& ctx);
};
template <>
struct Read<net_prusalink::link::Version> {
    static Result<net_prusalink::link::Version> read(const Value& v, Ctx& ctx);
};

}  // namespace core_base::record
