#pragma once
// One authenticated HTTP conversation with one PrusaLink printer.
//
// Every PrusaLink operation makes a new `Session` for its `Link`, sends its request
// through it (repeated at most once, after a learned digest challenge) and drops it.
// The session turns the link's host into request addresses, adds the API key or the
// digest authorisation, and maps the answer to its body or to a `PrusaLinkError`.
//
// What a caller can rely on:
// - Addresses: the host without surrounding white space and trailing "/", with
//   "http://" put before it unless it begins with "http://" or "https://" (exact case),
//   then "/" and the path. A base without a host ("", "http://", "https:///x") and an
//   address curl's URL API does not read are BadHost before any traffic.
// - A header value holding a control character (below space other than tab, or DEL)
//   is BadHost before any traffic; the error names the header, never its value.
// - Redirects are never followed: a 3xx answer is `Refused` like any other status.
// - Every answer body is read up to 10 MiB (10,485,760 bytes) in the client's write
//   callback; a longer one, a broken one, a time-out or a TLS failure is Transport.
//   TLS peers are verified.
// - Ordinary requests allow `Timings::call` for the whole call, uploads `Timings::upload`;
//   every call fails as Transport (net_http's Stalled) when it crawls below a byte a
//   second for `Timings::stall`.
// - A call's stop check (may be empty) is asked about once a second while it runs:
//   true ends it as Cancelled.
// - The digest cnonce is 64 bits of getrandom(2), 16 lowercase hexadecimal digits, the
//   same for every request of the session; `nonce_count` starts at 0 and is raised
//   before each request that carries an authorisation.
// - Nothing is logged, and libcurl's verbose output is never on.
//
// A session belongs to the thread that made it; it blocks that thread for each call.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net_http/client.hpp"
#include "net_http/error.hpp"
#include "net_http/url.hpp"
#include "net_prusalink/digest.hpp"
#include "net_prusalink/error.hpp"
#include "net_prusalink/link.hpp"
#include "net_prusalink/timings.hpp"

namespace net_prusalink::session {

// The most bytes of an answer body that are read.
inline constexpr std::uint64_t BODY_LIMIT = 10U * 1024U * 1024U;

// The base address of a host as the session builds it: white space around removed,
// every trailing "/" removed, "http://" put before it unless it begins with "http://"
// or "https://" (exact case). The slashes of a scheme are not trailing ones: "",
// "http://" and "https:///" give the bases "http://" and "https://", which name no host.
[[nodiscard]] std::string base(std::string_view host);

// The bytes as text when they are valid UTF-8, else a copy with every invalid sequence
// replaced by U+FFFD (one per maximal invalid subpart, as the Unicode standard
// recommends).
[[nodiscard]] std::string text(std::string_view bytes);

// A request under construction: its method, its address and its headers, or the error
// that building it met (sent, it fails with BadHost before any traffic).
struct Request {
    std::string method;
    std::string address;                // base, "/" and the path, as built
    std::optional<net_http::url::Url> url;  // none when `fault` is set
    std::vector<std::string> headers;   // whole lines "Name: value"
    std::optional<net_http::error::HttpError> fault;

    // The value of the first header of that name (ASCII case ignored), or none.
    [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
    // Adds "Name: value"; a value with a control character sets `fault` (naming the
    // header) unless one is set already.
    void add_header(std::string_view name, std::string_view value);
};

// Which client a call goes out on.
enum class Channel {
    Call,    // ordinary requests, `Timings::call`
    Upload,  // file uploads, `Timings::upload`
};

// One exchange with its single retry after a learned 401 (see `Session::call`).
struct Call {
    std::string_view method = "GET";
    std::string_view path;  // relative to the printer's root, no leading "/"
    // Extra headers (name, value), added after the authentication header in order.
    std::vector<std::pair<std::string, std::string>> headers{};
    // A file sent as the body, opened (and measured) anew for each sending; none sends
    // no body.
    std::optional<std::filesystem::path> file{};
    Channel channel = Channel::Call;
    // Asked while the request runs; true ends it as Cancelled. May be empty.
    std::function<bool()> stop{};
};

class Session {
public:
    // A session for `link`, which must outlive it. Draws the cnonce; makes no client
    // until the first request.
    explicit Session(const link::Link& link, timings::Timings timings = {});

    // The request for `method` on `path` (relative, no leading "/"): its address and its
    // authentication header (X-Api-Key; or, for digest with a learned challenge, the
    // Authorization with `nonce_count` raised by one first). Building errors stay in the
    // request.
    [[nodiscard]] Request start(std::string_view method, std::string_view path);

    // Sends one request as built, on the given channel, with the body: BadHost when the
    // request carries a fault (nothing sent), Cancelled when `stop` ended it, Transport
    // when the client fails otherwise.
    [[nodiscard]] std::expected<net_http::client::Response, error::PrusaLinkError> send(
        const Request& request, Channel channel, net_http::client::Body body = {},
        const std::function<bool()>& stop = {});

    // The request, its 401 handled once: build it (`start`, then the extra headers),
    // send it; on 401 learn the challenge (a failure of `learn` is the result), build
    // and send it again; then `read` the last answer. A file body is opened before each
    // sending (Io when that fails; nothing sent) and sent from its start. Returns the raw
    // bytes of a 2xx answer.
    [[nodiscard]] std::expected<std::string, error::PrusaLinkError> call(const Call& call);

    // GET with "Accept: application/json"; the body as text (`text`). `stop` is asked
    // while it runs (see `Call::stop`).
    [[nodiscard]] std::expected<std::string, error::PrusaLinkError> get(std::string_view path,
                                                                       std::function<bool()> stop = {});
    // `method` with "Accept: application/json", "Content-Length: 0" and no body; the
    // body as text.
    [[nodiscard]] std::expected<std::string, error::PrusaLinkError> bare(std::string_view method,
                                                                        std::string_view path);
    // PUT of the file on the upload channel with "Content-Type: application/octet-stream"
    // and "Overwrite: ?1", then `extra` in order; the body as text. "Expect: 100-continue"
    // stays where libcurl adds it (bodies above 1 MiB): a printer that refuses the first
    // request at once is spared the file.
    // `stop` is asked while the file goes (see `Call::stop`).
    [[nodiscard]] std::expected<std::string, error::PrusaLinkError> put_file(
        std::string_view path, const std::filesystem::path& file,
        std::vector<std::pair<std::string, std::string>> extra = {}, std::function<bool()> stop = {});

    // Learns the challenge of a 401 answer: Unauthorized for an API-key link, for an
    // answer without "www-authenticate" (the first one counts) or one that holds a byte
    // outside visible ASCII; else `digest::read_challenge`'s result replaces the
    // session's challenge (the nonce count goes on).
    [[nodiscard]] std::expected<void, error::PrusaLinkError> learn(const net_http::client::Response& answer);

    // The body of a 2xx answer; Unauthorized{host} for 401; Refused with the status and
    // `error::stated::reason` for every other status.
    [[nodiscard]] std::expected<std::string, error::PrusaLinkError> read(
        const net_http::client::Response& answer) const;

    [[nodiscard]] const std::string& cnonce() const { return cnonce_; }
    [[nodiscard]] std::uint32_t nonce_count() const { return nonce_count_; }
    [[nodiscard]] const std::optional<digest::Challenge>& challenge() const { return challenge_; }
    [[nodiscard]] const link::Link& link() const { return *link_; }

private:
    const link::Link* link_;
    timings::Timings timings_;
    std::string cnonce_;
    std::optional<digest::Challenge> challenge_;
    std::uint32_t nonce_count_ = 0;
    std::optional<net_http::client::Client> client_;
    std::optional<net_http::client::Client> upload_client_;
};

}  // namespace net_prusalink::session
