#include "net_http/client.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

namespace net_http::client {

using core_base::error::IoError;
using error::HttpError;

namespace {

// Kept header bytes of one answer; a longer head fails like a long body.
constexpr std::uint64_t HEADER_LIMIT = 256U << 10;
// libcurl's upload buffer: bigger blocks for file bodies than its 64 KiB default.
constexpr long UPLOAD_BUFFER = 256L << 10;

void global_init() {
    // libcurl's global set-up is not thread-safe and must run once per process before
    // any handle is made.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_token_char(char c) {
    if (c >= 'A' && c <= 'Z') return true;
    if (c >= 'a' && c <= 'z') return true;
    if (c >= '0' && c <= '9') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// What the callbacks of one call share.
struct Call {
    Response* response = nullptr;
    std::uint64_t body_limit = 0;
    std::uint64_t header_bytes = 0;
    bool too_large = false;
    std::uint64_t too_large_limit = 0;
    // The streamed body: either bytes or a file, `length` bytes from `offset` on.
    std::string_view bytes;
    int fd = -1;
    std::uint64_t length = 0;
    std::uint64_t offset = 0;
    std::optional<IoError> file_error;
    const std::function<bool()>* stop = nullptr;
    bool stopped = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* call = static_cast<Call*>(user);
    const size_t n = size * count;
    if (n > call->body_limit - std::min<std::uint64_t>(call->body_limit, call->response->body.size())) {
        call->too_large = true;
        call->too_large_limit = call->body_limit;
        return 0;  // anything but n stops the transfer with CURLE_WRITE_ERROR
    }
    call->response->body.append(data, n);
    return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* call = static_cast<Call*>(user);
    const size_t n = size * count;
    call->header_bytes += n;
    if (call->header_bytes > HEADER_LIMIT) {
        call->too_large = true;
        call->too_large_limit = HEADER_LIMIT;
        return 0;
    }
    const std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        // A new status line: an interim answer (100 Continue) ends, the final one begins.
        call->response->headers.clear();
        return n;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;  // the blank line closing the head
    call->response->headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                         std::string(trim(line.substr(colon + 1))));
    return n;
}

size_t on_read(char* buffer, size_t size, size_t count, void* user) {
    auto* call = static_cast<Call*>(user);
    const std::uint64_t left = call->length - call->offset;
    const size_t want = static_cast<size_t>(std::min<std::uint64_t>(left, size * count));
    if (want == 0) return 0;
    if (call->fd < 0) {
        std::memcpy(buffer, call->bytes.data() + call->offset, want);
        call->offset += want;
        return want;
    }
    for (;;) {
        const ssize_t got = ::pread(call->fd, buffer, want, static_cast<off_t>(call->offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            call->file_error = IoError::last_os_error();
            return CURL_READFUNC_ABORT;
        }
        if (got == 0) {
            // The file ended before the length announced in the request.
            call->file_error = IoError::unexpected_eof();
            return CURL_READFUNC_ABORT;
        }
        call->offset += static_cast<std::uint64_t>(got);
        return static_cast<size_t>(got);
    }
}

// libcurl's progress meter, used only to ask the stop check: called about once a
// second while nothing moves and more often while bytes do.
int on_progress(void* user, curl_off_t /*dl_total*/, curl_off_t /*dl_now*/, curl_off_t /*ul_total*/,
                curl_off_t /*ul_now*/) {
    auto* call = static_cast<Call*>(user);
    if (call->stop != nullptr && *call->stop && (*call->stop)()) {
        call->stopped = true;
        return 1;  // anything but 0 ends the transfer with CURLE_ABORTED_BY_CALLBACK
    }
    return 0;
}

int on_seek(void* user, curl_off_t offset, int origin) {
    auto* call = static_cast<Call*>(user);
    if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > call->length) {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    call->offset = static_cast<std::uint64_t>(offset);
    return CURL_SEEKFUNC_OK;
}

struct SlistFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The stall time in whole seconds, rounded up (libcurl's unit); 0 for none.
long stall_seconds(std::chrono::milliseconds stall) {
    if (stall.count() <= 0) return 0;
    const auto s = (stall.count() + 999) / 1000;
    return static_cast<long>(std::min<std::chrono::milliseconds::rep>(s, 86400L * 365));
}

bool has_line_break(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

}  // namespace

std::expected<FileBody, IoError> FileBody::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(IoError::last_os_error());
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        IoError e = IoError::last_os_error();
        ::close(fd);
        return std::unexpected(std::move(e));
    }
    return FileBody(fd, static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0)));
}

FileBody& FileBody::operator=(FileBody&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
    }
    return *this;
}

FileBody::~FileBody() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string_view> Response::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key.size() == name.size() &&
            std::equal(key.begin(), key.end(), name.begin(),
                       [](char a, char b) { return ascii_lower(a) == ascii_lower(b); })) {
            return std::string_view(value);
        }
    }
    return std::nullopt;
}

std::expected<Client, HttpError> Client::make(Options options) {
    global_init();
    CURL* h = curl_easy_init();
    if (h == nullptr) return std::unexpected(HttpError::curl(CURLE_FAILED_INIT, 0));
    return Client(h, options);
}

Client& Client::operator=(Client&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(handle_));
        handle_ = std::exchange(other.handle_, nullptr);
        options_ = other.options_;
    }
    return *this;
}

Client::~Client() {
    if (handle_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

std::expected<Response, HttpError> Client::send(const Request& request) {
    if (request.method.empty() || !std::all_of(request.method.begin(), request.method.end(), is_token_char)) {
        return std::unexpected(HttpError::bad_request("the method is not a word"));
    }
    std::unique_ptr<curl_slist, SlistFree> headers;
    auto add = [&headers](const char* line) -> bool {
        curl_slist* next = curl_slist_append(headers.get(), line);
        if (next == nullptr) return false;
        (void)headers.release();
        headers.reset(next);
        return true;
    };
    for (const std::string& line : request.headers) {
        if (has_line_break(line)) return std::unexpected(HttpError::bad_request("a header holds a line break"));
        if (!add(line.c_str())) return std::unexpected(HttpError::curl(CURLE_OUT_OF_MEMORY, 0));
    }
    if (request.empty_expect && !add("Expect:")) return std::unexpected(HttpError::curl(CURLE_OUT_OF_MEMORY, 0));

    CURL* h = static_cast<CURL*>(handle_);
    curl_easy_reset(h);  // every option back to its default; the connection cache stays

    Response response;
    Call call;
    call.response = &response;
    call.body_limit = options_.body_limit;

    const long timeout = static_cast<long>(std::max<std::chrono::milliseconds::rep>(options_.timeout.count(), 1));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CURLU, static_cast<CURLU*>(request.url.handle()));
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout);
    const long stall_s = stall_seconds(options_.stall);
    if (stall_s > 0) {
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, stall_s);
        // libcurl's speed check starts only once connected, and its own connect limit is
        // 300 s: a printer that stops taking connections is given the stall time too.
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::min(stall_s * 1000, timeout));
    }
    call.stop = &request.stop;
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &call);
    if (request.method != "HEAD") {
        // An announced length above the limit fails before the body (a HEAD answer
        // announces a body it never sends).
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(std::min<std::uint64_t>(options_.body_limit, INT64_MAX)));
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &call);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &call);
    if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    const std::string& method = request.method;
    const bool has_body = !std::holds_alternative<std::monostate>(request.body);
    if (const auto* bytes = std::get_if<std::string_view>(&request.body)) {
        call.bytes = *bytes;
        call.length = bytes->size();
    } else if (const auto* file = std::get_if<const FileBody*>(&request.body)) {
        if (*file == nullptr || (*file)->fd() < 0) {
            return std::unexpected(HttpError::bad_request("the body's file is not open"));
        }
        call.fd = (*file)->fd();
        call.length = (*file)->size();
    }
    const auto length = static_cast<curl_off_t>(std::min<std::uint64_t>(call.length, INT64_MAX));

    if (method == "GET" && !has_body) {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD" && !has_body) {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (method == "PUT") {
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, length);
        curl_easy_setopt(h, CURLOPT_READFUNCTION, on_read);
        curl_easy_setopt(h, CURLOPT_READDATA, &call);
        curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, on_seek);
        curl_easy_setopt(h, CURLOPT_SEEKDATA, &call);
        curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, UPLOAD_BUFFER);
    } else if (method == "POST" || has_body) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        if (call.fd < 0) {
            // Bytes given whole go out from the caller's memory as they are.
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, length);
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, call.bytes.empty() ? "" : call.bytes.data());
        } else {
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, length);
            curl_easy_setopt(h, CURLOPT_READFUNCTION, on_read);
            curl_easy_setopt(h, CURLOPT_READDATA, &call);
            curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, on_seek);
            curl_easy_setopt(h, CURLOPT_SEEKDATA, &call);
            curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, UPLOAD_BUFFER);
        }
        if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    const CURLcode rc = curl_easy_perform(h);
    long os_errno = 0;
    curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    curl_off_t elapsed_us = 0;
    curl_easy_getinfo(h, CURLINFO_TOTAL_TIME_T, &elapsed_us);
    // The options point at this call's locals and headers: clear them before returning.
    curl_easy_reset(h);

    if (call.stopped) return std::unexpected(HttpError::stopped());
    // libcurl ends a crawling transfer, and a connection that is never taken, with the
    // code of the whole-call time-out; one that ended before that time-out was the
    // stall time-out.
    if (rc == CURLE_OPERATION_TIMEDOUT && stall_s > 0 && stall_s * 1000 < timeout &&
        elapsed_us < static_cast<curl_off_t>(timeout) * 1000) {
        return std::unexpected(HttpError::stalled(static_cast<std::uint64_t>(stall_s)));
    }
    if (call.too_large) return std::unexpected(HttpError::too_large(call.too_large_limit));
    if (rc == CURLE_FILESIZE_EXCEEDED) return std::unexpected(HttpError::too_large(options_.body_limit));
    if (call.file_error) return std::unexpected(HttpError::file(std::move(*call.file_error)));
    if (rc != CURLE_OK) return std::unexpected(HttpError::curl(static_cast<int>(rc), static_cast<int>(os_errno)));
    if (options_.statuses == Statuses::Fail && response.status >= 400) {
        return std::unexpected(HttpError::status(response.status));
    }
    return response;
}

}  // namespace net_http::client
