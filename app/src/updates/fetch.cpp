// The updater's downloads: one HTTPS GET into memory with a client made for the call.

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "quorvel_app/report.hpp"
#include "quorvel_app/updates/install.hpp"

namespace quorvel_app::updates::install {

namespace {

constexpr long MAX_REDIRECTS = 10;
// Status 399 still passes the check after the transfer and 400 is the first to fail it.
constexpr long FIRST_ERROR_STATUS = 400;

void global_init() {
    // libcurl's global set-up must run once per process before any handle.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What on_body needs between calls: libcurl hands it one user pointer, so buffer, cap, flags and
// handle travel together.
struct Body {
    std::vector<std::uint8_t> bytes;
    std::uint64_t limit = 0;
    // Set when on_body refuses a chunk; it lets fetch tell its own abort from a real write error.
    bool over = false;
    CURL* handle = nullptr;
    bool sized = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& body = *static_cast<Body*>(user);
    // libcurl passes the chunk length as two factors, and the same product must be returned to
    // signal that the chunk was taken.
    const std::size_t n = size * count;
    if (!body.sized) {
        // A declared length within the limit is taken at once, so that a large package
        // is never copied while its buffer grows. Followed redirects deliver no body
        // here: the first bytes are the final answer's.
        body.sized = true;
        curl_off_t length = -1;
        if (curl_easy_getinfo(body.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0 &&
            static_cast<std::uint64_t>(length) <= body.limit) {
            body.bytes.reserve(static_cast<std::size_t>(length));
        }
    }
    // Bodies without a length are capped here; the size option alone would miss them.
    if (n > body.limit - body.bytes.size()) {
        body.over = true;
        // A count other than n makes libcurl end the transfer with a write error.
        return 0;
    }
    body.bytes.insert(body.bytes.end(), data, data + n);
    return n;
}

struct HandleFree {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

UpdateError failed(std::string_view url, std::string text) {
    return UpdateError::Fetch{.url = std::string(url),
                              .source = core_base::error::share(
                                  core_base::error::IoError(core_base::error::IoError::Kind::Other, std::move(text)))};
}

}  // namespace

std::expected<std::vector<std::uint8_t>, UpdateError> fetch(std::string_view url, std::uint64_t limit,
                                                            std::uint64_t timeout_s,
                                                            const std::optional<std::filesystem::path>& ca) {
    global_init();
    const std::unique_ptr<CURL, HandleFree> handle(curl_easy_init());
    // Without a handle there is no transfer to describe, so the text comes from libcurl's fixed
    // message for a failed set-up.
    if (!handle) return std::unexpected(failed(url, curl_easy_strerror(CURLE_FAILED_INIT)));
    CURL* h = handle.get();
    // A string_view need not end in a zero byte, which libcurl's string options require.
    const std::string address(url);
    const std::string agent = "Quorvel/" + std::string(report::VERSION);
    std::string ca_file;
    if (ca) ca_file = ca->native();
    std::array<char, CURL_ERROR_SIZE> detail{};
    Body body{.bytes = {}, .limit = limit, .over = false, .handle = h, .sized = false};

    curl_easy_setopt(h, CURLOPT_URL, address.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    // The time covers the whole transfer, redirects included, and 0 means no time limit to
    // libcurl. The clamp keeps a huge count from turning negative in the cast.
    curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(std::min<std::uint64_t>(timeout_s, LONG_MAX)));
    curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // Given a file, libcurl takes its authorities from there in place of its default bundle; the
    // two checks above stay on.
    if (ca) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
    // This refuses a declared length above the limit before the body is read. libcurl takes 0 as
    // no limit, but on_body then still refuses the first byte.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(std::min<std::uint64_t>(limit, INT64_MAX)));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail.data());
    // No connection outlives the call.
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);

    const CURLcode code = curl_easy_perform(h);
    // Tested before the general failure, because an abort by on_body comes back as a plain write
    // error whose text would hide the reason.
    if (body.over || code == CURLE_FILESIZE_EXCEEDED) {
        return std::unexpected(failed(url, "the answer is larger than " + std::to_string(limit) + " bytes"));
    }
    if (code != CURLE_OK) {
        // libcurl may leave the buffer empty, and its general text for the code then stands in.
        std::string text = detail[0] != '\0' ? std::string(detail.data()) : std::string(curl_easy_strerror(code));
        return std::unexpected(failed(url, std::move(text)));
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status >= FIRST_ERROR_STATUS) {
        return std::unexpected(failed(url, "the server answered with status " + std::to_string(status)));
    }
    // A member is not moved implicitly on return, so without the move the whole package would be
    // copied.
    return std::move(body.bytes);
}

}  // namespace quorvel_app::updates::install
