#pragma once
// A blocking HTTP client over one libcurl easy handle.
//
// What every call does, whatever the caller sets:
// - a whole-call time-out (name lookup, connecting, request, answer and body together);
// - a stall time-out: a call during which less than a byte a second came or went (both
//   directions counted) for the client's stall time fails as Stalled, so a peer that
//   stops reading or answers one byte now and then is given up long before the
//   whole-call limit; connecting gets the same time (a peer that takes no connection
//   fails as Stalled too);
// - a request's stop check, asked about once a second (and more often while bytes
//   move) for as long as the call runs: true ends the call at once as Stopped;
// - an answer body capped at the client's limit, checked in the write callback before
//   anything past the limit is stored (a Content-Length above it fails before the body);
// - redirects are never followed: a 3xx answer is handed back as it is;
// - only http and https; TLS peers and host names are verified (libcurl's defaults);
// - no proxy, not even one named by the environment: the peers are on the local network;
// - no signals (CURLOPT_NOSIGNAL), so calls may run on any thread; libcurl's global
//   set-up runs once per process, on the first client made.
//
// A client serves one thread at a time; the connection is kept between calls to the
// same host. Nothing is logged.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core_base/error.hpp"
#include "net_http/error.hpp"
#include "net_http/url.hpp"

namespace net_http::client {

// What an answer with a status of 400 or above gives.
enum class Statuses {
    Fail,      // an HttpError of kind Status (the body is dropped)
    HandBack,  // the answer, like any other
};

struct Options {
    std::chrono::milliseconds timeout{60000};  // whole call; at least 1 ms is used
    // Stalled below a byte a second this long fails the call; taken in whole seconds,
    // rounded up; 0 or less: no stall time-out.
    std::chrono::milliseconds stall{30000};
    std::uint64_t body_limit = 1U << 20;       // most answer body bytes kept
    Statuses statuses = Statuses::Fail;
};

// A local file sent as a request body, streamed from disk with the length measured
// when it was opened. Exactly that many bytes go out: a file that grows meanwhile is
// cut there, one that ends sooner fails the call with a File error. The same value may
// be sent again (every call reads from the start). Move-only; closes the file when dropped.
class FileBody {
public:
    [[nodiscard]] static std::expected<FileBody, core_base::error::IoError> open(const std::filesystem::path& path);

    FileBody(FileBody&& other) noexcept : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}
    FileBody& operator=(FileBody&& other) noexcept;
    FileBody(const FileBody&) = delete;
    FileBody& operator=(const FileBody&) = delete;
    ~FileBody();

    [[nodiscard]] std::uint64_t size() const { return size_; }
    [[nodiscard]] int fd() const { return fd_; }

private:
    FileBody(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// No body / the bytes given whole / a file streamed with its length. The caller keeps
// the bytes or the file alive until `send` returns.
using Body = std::variant<std::monostate, std::string_view, const FileBody*>;

struct Request {
    // An HTTP token: "GET", "HEAD", "POST", "PUT", "DELETE", ... GET and HEAD send no
    // body. POST and PUT without a body send "Content-Length: 0".
    std::string method;
    url::Url url;
    // Whole lines "Name: value", sent in order after libcurl's own; a line "Name:"
    // removes libcurl's header of that name. A line holding CR, LF or NUL fails the
    // call with BadRequest before anything is sent.
    std::vector<std::string> headers{};
    // Sends no "Expect" header at all. libcurl otherwise adds "Expect: 100-continue" to
    // bodies above 1 MiB and waits about a second for a server that never answers 100.
    bool empty_expect = false;
    Body body{};
    // Asked on the calling thread while the call runs (see above); may be empty.
    std::function<bool()> stop{};
};

struct Response {
    long status = 0;
    // The final answer's header lines as (name, value), in order, values without their
    // surrounding blanks; the head of a "100 Continue" is not kept.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name, names compared without regard to ASCII case.
    [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
};

class Client {
public:
    // Fails only when libcurl cannot set itself up (Curl with CURLE_FAILED_INIT).
    [[nodiscard]] static std::expected<Client, error::HttpError> make(Options options);

    Client(Client&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)), options_(other.options_) {}
    Client& operator=(Client&& other) noexcept;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client();

    [[nodiscard]] const Options& options() const { return options_; }

    // Sends one request and reads its answer. Fails with Curl (no connection, time-out,
    // TLS, a broken answer; the errno behind it when there is one), TooLarge, Status
    // (with Statuses::Fail), BadRequest, File, Stopped or Stalled.
    [[nodiscard]] std::expected<Response, error::HttpError> send(const Request& request);

private:
    Client(void* handle, Options options) : handle_(handle), options_(options) {}
    void* handle_ = nullptr;
    Options options_;
};

}  // namespace net_http::client
