/*
 * Describes how to reach and log in to a printer, and converts that to debug text and to stored
 * values and back. `Link::api_key` and `Link::digest` trim the host; `Read<Link>` takes it as
 * stored. `to_value` and the readers for `Link` and `Auth` mirror each other, so names have to
 * change on both sides together. The `Version` and `Capabilities` readers serve the printer's own
 * answer instead and accept missing fields.
 */
#include "net_prusalink/link.hpp"

#include <array>
#include <cstdint>
#include <optional>

#include "core_base/error.hpp"
#include "core_base/text.hpp"

namespace net_prusalink::link {

namespace {

// Carries its own quotation marks, because the debug helpers are given text that is already
// rendered.
constexpr std::string_view REDACTED = "\"<redacted>\"";

bool white(std::uint32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            // U+2000 to U+200A are all blanks; the zero-width U+200B right after them is not
            // counted.
            return c >= 0x2000 && c <= 0x200A;
    }
}

// The code point that starts at `at` and its length in bytes, or none for a byte that
// starts no valid sequence there.
std::optional<std::pair<std::uint32_t, std::size_t>> decode(std::string_view s, std::size_t at) {
    // `at` has to be below `s.size()`. For E2 80 89 the length is 3 and the value grows from 2 to
    // 0x80 to 0x2009, which `white` accepts.
    const auto b0 = static_cast<unsigned char>(s[at]);
    if (b0 < 0x80) return std::pair{std::uint32_t{b0}, std::size_t{1}};
    std::size_t len = 0;
    std::uint32_t c = 0;
    if ((b0 & 0xE0) == 0xC0) { len = 2; c = b0 & 0x1F; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; c = b0 & 0x0F; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; c = b0 & 0x07; }
    else return std::nullopt;
    // Catches a sequence cut off by the end of the text before the loop would read past it.
    if (at + len > s.size()) return std::nullopt;
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[at + i]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (b & 0x3F);
    }
    return std::pair{c, len};
}

}  // namespace

// Works on whole code points, since a blank such as U+00A0 is two bytes (C2 A0) and cutting one of
// them would break the text. A byte that does not decode counts as text and stops the trimming.
// The result is a view into `text`.
std::string_view trim_white(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        auto d = decode(text, start);
        if (!d || !white(d->first)) break;
        start += d->second;
    }
    std::size_t end = text.size();
    while (end > start) {
        // Step back over continuation bytes to the start of the last sequence.
        std::size_t at = end - 1;
        while (at > start && end - at < 4 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
        // The sequence has to end exactly at `end`. In 61 20 80 the step back reaches the space,
        // which is one byte long, so the stray 80 and the space before it both stay.
        auto d = decode(text, at);
        if (!d || at + d->second != end || !white(d->first)) break;
        end = at;
    }
    return text.substr(start, end - start);
}

// Copies the trimmed host, so the caller's text need not outlive the link. The storage starts as
// `local`.
Link Link::api_key(std::string_view host, std::string key) {
    return Link{std::string(trim_white(host)), ApiKey{std::move(key)}, "local"};
}

Link Link::digest(std::string_view host, std::string user, std::string password) {
    return Link{std::string(trim_white(host)), Digest{std::move(user), std::move(password)}, "local"};
}

std::string debug(const Auth& auth) {
    if (std::holds_alternative<ApiKey>(auth)) return core_base::error::debug_tuple("ApiKey", REDACTED);
    const auto& d = std::get<Digest>(auth);
    return core_base::error::DebugStruct("Digest")
        .field("user", core_base::text::debug_quoted(d.user))
        .field("password", REDACTED)
        .finish();
}

std::string debug(const Link& link) {
    return core_base::error::DebugStruct("Link")
        .field("host", core_base::text::debug_quoted(link.host))
        .field("auth", debug(link.auth))
        .field("storage", core_base::text::debug_quoted(link.storage))
        .finish();
}

// Makes a table with one entry named after the variant, the form `Read<Auth>` takes back. The real
// key or password goes in, so use `debug` for logs, not this.
core_base::record::Value to_value(const Auth& auth) {
    using core_base::record::Value;
    Value v = Value::make_table();
    if (const auto* k = std::get_if<ApiKey>(&auth)) {
        v.set("ApiKey", Value::of(k->key));
    } else {
        const auto& d = std::get<Digest>(auth);
        Value body = Value::make_table();
        body.set("user", Value::of(d.user));
        body.set("password", Value::of(d.password));
        v.set("Digest", std::move(body));
    }
    return v;
}

core_base::record::Value to_value(const Link& link) {
    using core_base::record::Value;
    Value v = Value::make_table();
    v.set("host", Value::of(link.host));
    v.set("auth", to_value(link.auth));
    v.set("storage", Value::of(link.storage));
    return v;
}

}  // namespace net_prusalink::link

namespace core_base::record {

using net_prusalink::link::ApiKey;
using net_prusalink::link::Auth;
using net_prusalink::link::Capabilities;
using net_prusalink::link::Digest;
using net_prusalink::link::Link;
using net_prusalink::link::Version;

namespace {
// The order counts: `Read<Auth>` takes index 0 as the API key and the other as the digest form.
constexpr std::array<std::string_view, 2> AUTH_WORDS{"ApiKey", "Digest"};
}

Result<Auth> Read<Auth>::read(const Value& v, Ctx& ctx) {
    auto t = read_tagged(v, ctx, "Auth", AUTH_WORDS);
    if (!t) return std::unexpected(t.error());
    // A bare word names a variant without its contents: both variants carry some.
    if (t->body == nullptr) {
        return std::unexpected(
            ctx.fail(v, t->index == 0 ? "invalid type: unit variant, expected newtype variant"
                                      : "invalid type: unit variant, expected struct variant"));
    }
    // No return may stand between this and `pop`, or the variant's name would stay in `ctx`. Both
    // branches therefore store their result, failures included, in `out`.
    ctx.push(std::string(AUTH_WORDS[t->index]));
    Result<Auth> out = std::unexpected(ReadError{});
    if (t->index == 0) {
        auto key = Read<std::string>::read(*t->body, ctx);
        out = key ? Result<Auth>(ApiKey{std::move(*key)}) : std::unexpected(key.error());
    } else {
        Digest d;
        auto ok = Fields("Digest", Unknown::Skip).required("user", d.user).required("password", d.password).read(*t->body, ctx);
        out = ok ? Result<Auth>(std::move(d)) : std::unexpected(ok.error());
    }
    ctx.pop();
    return out;
}

Result<Link> Read<Link>::read(const Value& v, Ctx& ctx) {
    Link l;
    // All three are required: a stored link without `storage` is an error and does not become
    // `local`.
    auto ok = Fields("Link", Unknown::Skip)
                  .required("host", l.host)
                  .required("auth", l.auth)
                  .required("storage", l.storage)
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return l;
}

Result<Capabilities> Read<Capabilities>::read(const Value& v, Ctx& ctx) {
    Capabilities c;
    // The key is spelled with hyphens, unlike the member. When absent it reads as false, so a
    // printer has to announce uploads by PUT to get any.
    auto ok = Fields("Capabilities", Unknown::Skip, Lengths::Positional)
                  .defaulted("upload-by-put", c.upload_by_put, false)
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return c;
}

Result<Version> Read<Version>::read(const Value& v, Ctx& ctx) {
    Version r;
    // Every field has a fallback, so `{}` reads as a `Version` with empty texts. Reading one
    // therefore does not show that a PrusaLink printer answered; that is judged from `text`.
    auto ok = Fields("Version", Unknown::Skip, Lengths::Positional)
                  .defaulted("api", r.api, std::string{})
                  .defaulted("text", r.text, std::string{})
                  .defaulted("firmware", r.firmware, std::string{})
                  .defaulted("capabilities", r.capabilities, Capabilities{})
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return r;
}

}  // namespace core_base::record
