/*
 * Carries out HTTP exchanges with one printer and handles its login, by API key or by Digest.
 * `call` builds a request with `start`, adds the caller's headers and passes it to `send`; a bad
 * address or header value is kept in the request as a fault and comes out there. A 401 goes to
 * `learn`, which stores the printer's challenge, and the request is then built anew and sent a
 * second time. `read` turns the last answer into a body or an error. The challenge, nonce count,
 * cnonce and HTTP clients stay in the session, so later calls start out signed.
 */
#include "net_prusalink/session.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <random>

#include "core_base/log.hpp"
#include "core_base/text.hpp"

namespace net_prusalink::session {

using error::PrusaLinkError;
using net_http::client::Response;
using net_http::error::HttpError;

namespace {

// curl's own text for a URL without a host (CURLUE_NO_HOST), so that an empty host
// reads like every other address curl refuses.
constexpr std::string_view NO_HOST = "No host part in the URL";

auto log() { return core_base::log::logger("net_prusalink::session"); }

// Gives 16 lower-case hex digits from 8 random bytes, the high half of a byte first, so 0xA7
// becomes "a7". getrandom may deliver fewer bytes than asked, which is why `got` adds up over the
// rounds; an EINTR just leads to another round.
std::string draw_cnonce() {
    std::array<unsigned char, 8> bytes{};
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            // getrandom(2) fails only on kernels without it; the system's other source then.
            std::random_device rd;
            // Draws the whole array anew, including bytes that getrandom had already filled.
            for (auto& b : bytes) b = static_cast<unsigned char>(rd());
            break;
        }
    }
    constexpr std::string_view DIGITS = "0123456789abcdef";
    std::string out;
    for (const unsigned char b : bytes) {
        out += DIGITS[b >> 4];
        out += DIGITS[b & 0xF];
    }
    return out;
}

// Covers CR, LF and NUL, so a header value cannot end its own line and begin another; the tab is
// allowed in header values. The parameter is unsigned because a signed char from 0x80 up would be
// negative and count as below 0x20.
bool control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

// Whether a base ("http://..." or "https://...") names a host: something between the
// scheme's "//" and the first "/".
bool has_host(std::string_view base) {
    const auto slashes = base.find("://");
    if (slashes == std::string_view::npos) return false;
    const std::string_view rest = base.substr(slashes + 3);
    return !rest.empty() && rest.front() != '/';
}

// The valid range of the second byte of a sequence that starts with `b`, and the
// sequence's length; a length of 0 for a byte that starts none.
struct Lead {
    std::size_t length;
    // These bounds hold for the second byte alone; `text` checks later bytes against 0x80 to 0xBF.
    unsigned char lo;
    unsigned char hi;
};

// Follows the UTF-8 table of well-formed sequences. 0xC0 and 0xC1 could start only overlong forms
// and bytes from 0xF5 up would pass U+10FFFF, so they reach the last line, as do stray
// continuation bytes (0x80 to 0xBF).
Lead lead(unsigned char b) {
    if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
    // A second byte below 0xA0 would be an overlong form of a character that fits in two bytes.
    if (b == 0xE0) return {3, 0xA0, 0xBF};
    if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return {3, 0x80, 0xBF};
    // A second byte from 0xA0 up would encode the surrogates U+D800 to U+DFFF, which UTF-8
    // excludes.
    if (b == 0xED) return {3, 0x80, 0x9F};
    // A second byte below 0x90 would be an overlong form of a three-byte character.
    if (b == 0xF0) return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
    // A second byte above 0x8F would go past U+10FFFF, the last code point.
    if (b == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

}  // namespace

std::string base(std::string_view host) {
    std::string_view h = link::trim_white(host);
    // The scheme's own slashes are never taken for trailing ones: "http://" is a base
    // without a host, not the host "http".
    std::string_view scheme = "http://";
    if (h.starts_with("http://") || h.starts_with("https://")) {
        scheme = h.substr(0, h.find("://") + 3);
        h.remove_prefix(scheme.size());
    }
    while (!h.empty() && h.back() == '/') h.remove_suffix(1);
    return std::string(scheme) + std::string(h);
}

// Makes valid UTF-8 of arbitrary bytes: well-formed sequences are copied, and a broken one becomes
// a single U+FFFD together with those of its bytes that still fit. E2 82 41 gives one replacement
// and then "A"; FF FF gives two.
std::string text(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        const Lead l = lead(b);
        std::size_t good = 1;  // bytes of the sequence that fit so far
        if (l.length != 0) {
            while (good < l.length && i + good < bytes.size()) {
                const auto c = static_cast<unsigned char>(bytes[i + good]);
                const unsigned char lo = good == 1 ? l.lo : 0x80;
                const unsigned char hi = good == 1 ? l.hi : 0xBF;
                if (c < lo || c > hi) break;
                ++good;
            }
        }
        if (l.length != 0 && good == l.length) {
            out.append(bytes.substr(i, good));
        } else {
            out += "\xEF\xBF\xBD";
        }
        // `good` is at least 1, so the loop always advances. The byte that broke a sequence is not
        // counted in it and is read again as a possible start.
        i += good;
    }
    return out;
}

// Returns the first match, in any letter case. A header stored as "Name;" gives an empty value,
// not nullopt. The view points into `headers`, so it must not be used after that vector changes.
std::optional<std::string_view> Request::header(std::string_view name) const {
    const std::string want = core_base::text::ascii_lower(name);
    for (const std::string& line : headers) {
        // Lines are "Name: value" or "Name;", and the first of the two marks ends the name; in
        // "Accept: a;b" that is the colon, and the later semicolon stays in the value.
        const auto colon = line.find_first_of(":;");
        if (colon == std::string::npos) continue;
        if (core_base::text::ascii_lower(std::string_view(line).substr(0, colon)) != want) continue;
        std::string_view v = std::string_view(line).substr(colon + 1);
        if (!v.empty() && v.front() == ' ') v.remove_prefix(1);
        return v;
    }
    return std::nullopt;
}

// A value with a control character is not added but marks the request with a fault, which makes
// `send` refuse it before any network use. An earlier fault is kept, so a bad address found by
// `start` is what gets reported.
void Request::add_header(std::string_view name, std::string_view value) {
    if (std::any_of(value.begin(), value.end(), [](char c) { return control(static_cast<unsigned char>(c)); })) {
        // The header is named, never its value: it may be a secret.
        if (!fault) fault = HttpError::bad_request("the " + std::string(name) + " header holds a control character");
        return;
    }
    // libcurl sends "Name;" as a header with an empty value; "Name:" would remove one.
    headers.push_back(value.empty() ? std::string(name) + ";" : std::string(name) + ": " + std::string(value));
}

// Keeps a pointer to the link, so the link must outlive the session. The cnonce is drawn once here
// and serves every signed request; the nonce count tells them apart.
Session::Session(const link::Link& link, timings::Timings timings)
    : link_(&link), timings_(timings), cnonce_(draw_cnonce()) {}

// Builds and signs a request without sending it. A bad address leaves `url` unset and `fault` set,
// so `fault` must be looked at first. Under Digest nothing is signed until a challenge is known,
// which is why the first request goes out without an Authorization header.
Request Session::start(std::string_view method, std::string_view path) {
    Request r;
    r.method = std::string(method);
    const std::string b = base(link_->host);
    r.address = b + "/" + std::string(path);
    if (!has_host(b)) {
        r.fault = HttpError::bad_url(std::string(NO_HOST));
    } else if (auto url = net_http::url::Url::parse(r.address)) {
        r.url = std::move(*url);
    } else {
        r.fault = std::move(url.error());
    }
    if (const auto* key = std::get_if<link::ApiKey>(&link_->auth)) {
        r.add_header("X-Api-Key", key->key);
    } else if (challenge_) {
        // `learn` turns an API key away before it stores a challenge, so the login holds Digest
        // credentials whenever this branch runs.
        const auto& d = std::get<link::Digest>(link_->auth);
        // Raised before it is used, since a server may take a repeated count under the same nonce
        // for a replay.
        ++nonce_count_;
        // The signed URI must match the path on the request line, which has the leading slash that
        // `path` lacks.
        const std::string uri = "/" + std::string(path);
        r.add_header("Authorization", digest::authorization(*challenge_, {.user = d.user,
                                                                          .password = d.password,
                                                                          .method = method,
                                                                          .uri = uri,
                                                                          .nonce_count = nonce_count_,
                                                                          .cnonce = cnonce_}));
    }
    return r;
}

// Makes one attempt and never retries. The two channels have a client each, made at first use and
// then kept, because uploads and ordinary calls have different time limits.
std::expected<Response, PrusaLinkError> Session::send(const Request& request, Channel channel,
                                                      net_http::client::Body body,
                                                      const std::function<bool()>& stop) {
    if (request.fault) return std::unexpected(PrusaLinkError::BadHost{*request.fault});
    // The outgoing request takes over its URL, while the one in `request` is const and still
    // needed for the log lines.
    auto url = request.url->clone();
    if (!url) return std::unexpected(PrusaLinkError::Transport{std::move(url.error())});
    auto& slot = channel == Channel::Upload ? upload_client_ : client_;
    if (!slot) {
        // With HandBack an HTTP error status arrives as an answer, which `call` needs to see a 401
        // and `read` needs to give the reason for a refusal.
        auto made = net_http::client::Client::make({
            .timeout = channel == Channel::Upload ? timings_.upload : timings_.call,
            .stall = timings_.stall,
            .body_limit = BODY_LIMIT,
            .statuses = net_http::client::Statuses::HandBack,
        });
        if (!made) return std::unexpected(PrusaLinkError::Transport{std::move(made.error())});
        slot.emplace(std::move(*made));
    }
    net_http::client::Request out{
        .method = request.method, .url = std::move(*url), .headers = request.headers, .empty_expect = false,
        .body = body, .stop = stop};
    // The method and URL only: the headers carry the key or the Digest response.
    const std::string shown = core_base::text::without_controls(request.url->text());
    log()->trace("{} {}", request.method, shown);
    auto answer = slot->send(out);
    if (answer) log()->trace("{} {} answered {}", request.method, shown, answer->status);
    if (!answer) {
        if (answer.error().kind() == HttpError::Kind::Stopped) return std::unexpected(PrusaLinkError::Cancelled{});
        // These two kinds mean that the request itself was unusable; what remains below is a
        // failure on the way.
        if (answer.error().kind() == HttpError::Kind::BadUrl || answer.error().kind() == HttpError::Kind::BadRequest) {
            return std::unexpected(PrusaLinkError::BadHost{std::move(answer.error())});
        }
        return std::unexpected(PrusaLinkError::Transport{std::move(answer.error())});
    }
    return std::move(*answer);
}

// Sends, and on a 401 learns the challenge and sends once more. The second answer goes straight to
// `read`, so wrong credentials end as Unauthorized instead of looping. The body comes back as raw
// bytes.
std::expected<std::string, PrusaLinkError> Session::call(const Call& c) {
    // Both attempts need everything fresh: the file is opened again so that its body starts from
    // the beginning, and the request is rebuilt so that it carries the answer to the challenge
    // just learned.
    auto once = [&]() -> std::expected<Response, PrusaLinkError> {
        std::optional<net_http::client::FileBody> file;
        if (c.file) {
            auto opened = net_http::client::FileBody::open(*c.file);
            if (!opened) return std::unexpected(PrusaLinkError::Io{std::move(opened.error())});
            file.emplace(std::move(*opened));
        }
        Request r = start(c.method, c.path);
        for (const auto& [name, value] : c.headers) r.add_header(name, value);
        net_http::client::Body body{};
        if (file) body = &*file;
        return send(r, c.channel, body, c.stop);
    };
    auto answer = once();
    if (!answer) return std::unexpected(std::move(answer.error()));
    // A session that already holds a challenge can get here too, when the printer no longer
    // accepts the nonce; the new challenge then replaces the old one.
    if (answer->status == 401) {
        if (auto learned = learn(*answer); !learned) return std::unexpected(std::move(learned.error()));
        answer = once();
        if (!answer) return std::unexpected(std::move(answer.error()));
    }
    return read(*answer);
}

std::expected<std::string, PrusaLinkError> Session::get(std::string_view path, std::function<bool()> stop) {
    auto body =
        call({.method = "GET", .path = path, .headers = {{"Accept", "application/json"}}, .stop = std::move(stop)});
    if (!body) return std::unexpected(std::move(body.error()));
    return text(*body);
}

// Serves commands without a body. The length of 0 is stated because a server may refuse a POST
// that gives none.
std::expected<std::string, PrusaLinkError> Session::bare(std::string_view method, std::string_view path) {
    auto body =
        call({.method = method, .path = path, .headers = {{"Accept", "application/json"}, {"Content-Length", "0"}}});
    if (!body) return std::unexpected(std::move(body.error()));
    return text(*body);
}

// "?1" is the structured-field form of true. The entries of `extra` are appended to the two fixed
// headers and do not replace them.
std::expected<std::string, PrusaLinkError> Session::put_file(std::string_view path, const std::filesystem::path& file,
                                                            std::vector<std::pair<std::string, std::string>> extra,
                                                            std::function<bool()> stop) {
    std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/octet-stream"},
                                                             {"Overwrite", "?1"}};
    for (auto& h : extra) headers.push_back(std::move(h));
    auto body = call({.method = "PUT", .path = path, .headers = std::move(headers), .file = file,
                      .channel = Channel::Upload, .stop = std::move(stop)});
    if (!body) return std::unexpected(std::move(body.error()));
    return text(*body);
}

// Success means that a challenge is stored and a second attempt makes sense. An API key was
// already sent with the first request, so a 401 is final for it.
std::expected<void, PrusaLinkError> Session::learn(const Response& answer) {
    if (std::holds_alternative<link::ApiKey>(link_->auth)) {
        return std::unexpected(PrusaLinkError::Unauthorized{link_->host});
    }
    const auto value = answer.header("www-authenticate");
    if (!value) return std::unexpected(PrusaLinkError::Unauthorized{link_->host});
    auto c = digest::read_challenge(*value, link_->host);
    if (!c) return std::unexpected(std::move(c.error()));
    challenge_ = std::move(*c);
    log()->debug("{} asks for a Digest login", core_base::text::without_controls(link_->host));
    return {};
}

std::expected<std::string, PrusaLinkError> Session::read(const Response& answer) const {
    if (answer.status >= 200 && answer.status <= 299) return answer.body;
    if (answer.status == 401) return std::unexpected(PrusaLinkError::Unauthorized{link_->host});
    // Clamped before narrowing, because a plain cast would wrap: 65937 would turn into 401.
    const auto status = static_cast<std::uint16_t>(std::clamp<long>(answer.status, 0, 65535));
    return std::unexpected(PrusaLinkError::Refused{status, error::stated::reason(status, text(answer.body))});
}

}  // namespace net_prusalink::session
