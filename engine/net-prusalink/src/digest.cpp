/*
 * Turns a printer's authentication challenge into the Digest authorisation that answers it.
 * `read_challenge` parses the header into a `Challenge`; `authorization` renders the answer and
 * gets the MD5 proof inside it from `response`. Nothing is kept between calls: the nonce count and
 * client nonce come in with each `Request`, so tracking them is the caller's part.
 */
#include "net_prusalink/digest.hpp"

#include <array>
#include <charconv>
#include <vector>

#include "core_base/text.hpp"
#include "net_http/md5.hpp"

namespace net_prusalink::digest {

using error::PrusaLinkError;

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// The parts between commas that stand outside quoted strings. Inside quotes a
// backslash carries the next byte, so an escaped quote neither ends the quoted part
// nor lets a comma split it.
std::vector<std::string_view> split_parts(std::string_view s) {
    std::vector<std::string_view> parts;
    bool inside = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (inside && c == '\\') {
            ++i;
        } else if (c == '"') {
            inside = !inside;
        } else if (c == ',' && !inside) {
            parts.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    // The last part has no comma after it and is added here, so `back()` is valid even for an
    // empty text. A trailing comma, as in `a=1,`, leaves a blank last part, which is dropped.
    parts.push_back(s.substr(start));
    if (trim(parts.back()).empty()) parts.pop_back();
    return parts;
}

// A parameter's value: a quoted string loses its quotes and its escapes (what follows
// its closing quote is ignored; an unclosed one runs to the end); any other value its
// trailing quotes.
std::string unquote(std::string_view v) {
    if (!v.empty() && v.front() == '"') {
        std::string out;
        for (std::size_t i = 1; i < v.size(); ++i) {
            const char c = v[i];
            if (c == '\\' && i + 1 < v.size()) {
                out += v[++i];
            } else if (c == '"') {
                break;
            } else {
                out += c;
            }
        }
        return out;
    }
    while (!v.empty() && v.back() == '"') v.remove_suffix(1);
    return std::string(v);
}

// Fills eight digits from the right, with leading zeros: 26 becomes `0000001a`. The hash and the
// header's `nc` have to carry the same text, so both take it from here.
std::string hex8(std::uint32_t n) {
    std::array<char, 8> out{};
    constexpr std::string_view DIGITS = "0123456789abcdef";
    for (int i = 7; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = DIGITS[n & 0xF];
        n >>= 4;
    }
    return {out.data(), out.size()};
}

}  // namespace

std::string md5_hex(std::string_view text) { return net_http::md5::md5_hex(text); }

std::expected<Challenge, PrusaLinkError> read_challenge(std::string_view value, std::string_view host) {
    // Control bytes other than tab and bytes above 0x7E refuse the header before any parsing. The
    // cast makes bytes from 0x80 compare as large numbers even where `char` is signed.
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c > 0x7E) return std::unexpected(PrusaLinkError::Unauthorized{std::string(host)});
    }
    const std::string_view v = trim(value);
    if (!v.starts_with("Digest")) {
        std::size_t end = 0;
        while (end < v.size() && !blank(v[end])) ++end;
        return std::unexpected(PrusaLinkError::NotDigest{end == 0 ? std::string("none") : std::string(v.substr(0, end))});
    }
    std::optional<std::string> realm;
    std::optional<std::string> nonce;
    std::optional<std::string> opaque;
    std::optional<std::string> qop;
    for (const std::string_view part : split_parts(v.substr(6))) {
        // The first `=` splits name from value, so `nonce="ab=="` keeps its own. A part without
        // one is skipped, and a name given twice keeps its last value.
        const auto eq = part.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string name = core_base::text::ascii_lower(trim(part.substr(0, eq)));
        std::string val = unquote(trim(part.substr(eq + 1)));
        if (name == "realm") realm = std::move(val);
        else if (name == "nonce") nonce = std::move(val);
        else if (name == "opaque") opaque = std::move(val);
        else if (name == "qop") qop = std::move(val);
    }
    // Tests for the parameter, not its text: `realm=""` passes. With both missing, the realm is
    // the one reported.
    if (!realm) return std::unexpected(PrusaLinkError::ChallengeIncomplete{"realm"});
    if (!nonce) return std::unexpected(PrusaLinkError::ChallengeIncomplete{"nonce"});
    bool auth = false;
    if (qop) {
        std::string_view rest = *qop;
        while (true) {
            const auto comma = rest.find(',');
            // In `auth-int, auth` the first piece differs and the second, once trimmed, matches.
            // On the last piece `comma` is npos, so `substr` takes all that is left.
            if (core_base::text::ascii_lower(trim(rest.substr(0, comma))) == "auth") auth = true;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return Challenge{std::move(*realm), std::move(*nonce), std::move(opaque), auth};
}

// Hashes `ha1:nonce:ha2`, or `ha1:nonce:nc:cnonce:auth:ha2` when the challenge offers `auth`.
// User, realm and password go in raw, without the escapes `authorization` writes.
std::string response(const Challenge& challenge, const Request& request) {
    std::string a1;
    a1.append(request.user).append(":").append(challenge.realm).append(":").append(request.password);
    const std::string ha1 = md5_hex(a1);
    std::string a2;
    a2.append(request.method).append(":").append(request.uri);
    const std::string ha2 = md5_hex(a2);
    std::string r = ha1 + ":" + challenge.nonce + ":";
    if (challenge.qop_auth) {
        r.append(hex8(request.nonce_count)).append(":").append(request.cnonce).append(":auth:");
    }
    r += ha2;
    return md5_hex(r);
}

// The same `request` feeds the hash and the visible fields, because the printer recomputes the
// hash from what the header shows. `opaque` goes back whenever the challenge carried one, even an
// empty one.
std::string authorization(const Challenge& challenge, const Request& request) {
    std::string out = "Digest username=" + quoted_string(request.user);
    out += ", realm=" + quoted_string(challenge.realm);
    out += ", nonce=" + quoted_string(challenge.nonce);
    out += ", uri=" + quoted_string(request.uri);
    out += ", response=\"" + response(challenge, request) + "\"";
    if (challenge.qop_auth) {
        out += ", qop=auth, nc=" + hex8(request.nonce_count);
        out += ", cnonce=" + quoted_string(request.cnonce);
    }
    if (challenge.opaque) out += ", opaque=" + quoted_string(*challenge.opaque);
    return out;
}

std::string quoted_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace net_prusalink::digest
