/*
 * Reads URLs and takes them apart through libcurl's CURLU handle. parse() makes the handle and
 * lets curl judge the text; the accessors each fetch one component through part(). A Url is the
 * sole owner of its handle: a move leaves null behind, and cleaning up skips null.
 */
#include "net_http/url.hpp"

#include <curl/curl.h>

#include <string>
#include <utility>

namespace net_http::url {

using error::HttpError;

namespace {

CURLU* as_curlu(void* h) { return static_cast<CURLU*>(h); }

// One part as curl gives it, or none when the URL lacks it.
std::optional<std::string> part(void* h, CURLUPart which) {
    char* out = nullptr;
    // With flags 0 curl fills in no default port, so a URL written without one gives none.
    if (curl_url_get(as_curlu(h), which, &out, 0) != CURLUE_OK || out == nullptr) return std::nullopt;
    std::string s(out);
    // curl allocated the text, so it is copied first and then released with curl_free.
    curl_free(out);
    return s;
}

}  // namespace

std::expected<Url, HttpError> Url::parse(std::string_view text) {
    // curl reads a C string: an embedded NUL would cut the text short.
    if (text.find('\0') != std::string_view::npos) return std::unexpected(HttpError::bad_url("URL holds a NUL byte"));
    CURLU* h = curl_url();
    if (h == nullptr) return std::unexpected(HttpError::bad_url(curl_url_strerror(CURLUE_OUT_OF_MEMORY)));
    // A string_view need not end in a NUL; this copy supplies the one curl looks for.
    const std::string z(text);
    const CURLUcode rc = curl_url_set(h, CURLUPART_URL, z.c_str(), 0);
    if (rc != CURLUE_OK) {
        curl_url_cleanup(h);
        return std::unexpected(HttpError::bad_url(curl_url_strerror(rc)));
    }
    return Url(h);
}

Url::Url(Url&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Url& Url::operator=(Url&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) curl_url_cleanup(as_curlu(handle_));
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

Url::~Url() {
    if (handle_ != nullptr) curl_url_cleanup(as_curlu(handle_));
}

std::expected<Url, HttpError> Url::clone() const {
    // The duplicate has its own handle, so either Url can be destroyed first.
    CURLU* h = curl_url_dup(as_curlu(handle_));
    if (h == nullptr) return std::unexpected(HttpError::bad_url(curl_url_strerror(CURLUE_OUT_OF_MEMORY)));
    return Url(h);
}

std::string Url::scheme() const { return part(handle_, CURLUPART_SCHEME).value_or(""); }
std::string Url::host() const { return part(handle_, CURLUPART_HOST).value_or(""); }

std::optional<std::uint16_t> Url::port() const {
    auto p = part(handle_, CURLUPART_PORT);
    if (!p) return std::nullopt;
    unsigned long v = 0;
    for (char c : *p) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned long>(c - '0');
        // Checked after each digit, so v cannot overflow however long the text: "99999" is refused
        // at its fifth digit.
        if (v > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(v);
}

std::string Url::path() const { return part(handle_, CURLUPART_PATH).value_or("/"); }
std::optional<std::string> Url::query() const { return part(handle_, CURLUPART_QUERY); }
std::optional<std::string> Url::user() const { return part(handle_, CURLUPART_USER); }
std::string Url::text() const { return part(handle_, CURLUPART_URL).value_or(""); }

}  // namespace net_http::url
