#pragma once
// HTTP Digest authentication as the PrusaLink client speaks it: MD5, quality of
// protection "auth" when the printer offers it (RFC 2617, RFC 7616).
//
// - `read_challenge` reads a 401 answer's "www-authenticate" value into a `Challenge`.
// - `authorization` computes the "Authorization" value of one request.
//
// Quoted strings are read and written by RFC 7230's rules: inside quotes a backslash
// takes the next byte as it is (`\"`, `\\`), and an escaped quote neither ends the
// quoted part nor lets a comma inside split it. Parameters are written as quoted
// strings with `"` and `\` escaped; hashes are always computed on the unescaped
// values. Values holding neither `"` nor `\` (every real printer) are written exactly
// as they are. Pure functions: no state, any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "net_prusalink/error.hpp"

namespace net_prusalink::digest {

// The MD5 digest (RFC 1321) of the text's bytes, 32 lowercase hexadecimal digits.
[[nodiscard]] std::string md5_hex(std::string_view text);

// What a 401 answer's "www-authenticate" header said.
struct Challenge {
    std::string realm;                  // required
    std::string nonce;                  // required
    std::optional<std::string> opaque;  // echoed back when present
    bool qop_auth = false;              // "qop" lists "auth" (any ASCII case)

    friend bool operator==(const Challenge&, const Challenge&) = default;
};

// Reads a "www-authenticate" value. Fails with
// - Unauthorized{host} when a byte is outside visible ASCII (space to "~") other than
//   tab: nothing is read from such a value;
// - NotDigest when the value (without surrounding blanks) does not begin with "Digest"
//   (exact case), naming its first word as written or "none" for a blank value;
// - ChallengeIncomplete naming "realm", then "nonce", when one is missing.
// The rest is split at commas outside quotes; names are compared in ASCII lower case;
// a later realm, nonce, opaque or qop replaces an earlier one; other names and parts
// without "=" are skipped; "algorithm" is ignored (always MD5). A quoted value loses its
// quotes and its escapes; an unquoted one its surrounding blanks.
[[nodiscard]] std::expected<Challenge, error::PrusaLinkError> read_challenge(std::string_view value,
                                                                            std::string_view host);

// One request's authorisation.
struct Request {
    std::string_view user;
    std::string_view password;
    std::string_view method;  // "GET", "PUT", ...
    std::string_view uri;     // "/" and the path
    std::uint32_t nonce_count = 1;
    std::string_view cnonce;  // 16 lowercase hexadecimal digits
};

// The response hash: md5_hex(HA1:nonce:nc:cnonce:auth:HA2) with qop "auth", else
// md5_hex(HA1:nonce:HA2), HA1 = md5_hex(user:realm:password), HA2 = md5_hex(method:uri).
[[nodiscard]] std::string response(const Challenge& challenge, const Request& request);

// The header value: `Digest username="..", realm="..", nonce="..", uri="..",
// response=".."`, then with qop "auth" `, qop=auth, nc=00000001, cnonce=".."`, then
// `, opaque=".."` when the challenge had one. nc is 8 lowercase hexadecimal digits. No
// algorithm parameter. May hold control characters taken from its inputs: the caller
// checks the value before sending it.
[[nodiscard]] std::string authorization(const Challenge& challenge, const Request& request);

// `text` as a quoted string: in double quotes, with `"` and `\` escaped by `\`.
[[nodiscard]] std::string quoted_string(std::string_view text);

}  // namespace net_prusalink::digest
