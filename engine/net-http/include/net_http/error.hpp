#pragma once
// The one error of the HTTP layer. Each kind has one fixed message (lower case, no
// final full stop):
//
//   Curl       {code, os_errno}  libcurl's own text for the code (curl_easy_strerror):
//                                "Couldn't connect to server", "Timeout was reached", ...
//   TooLarge   {limit}           "the answer is longer than {limit} bytes"
//   Status     {status}          "the server answered with status {status}"
//   BadUrl     {text}            "{text}", curl's text for a URL it cannot read
//                                ("Port number was not a decimal number between 0 and 65535")
//   BadRequest {what}            "the request cannot be sent: {what}"
//   File       {io}              "the request body could not be read from its file"
//   Stopped    {}                "the transfer was stopped"
//   Stalled    {seconds}         "the printer stopped answering: less than a byte a second
//                                 came or went for {seconds} s"
//
// `source()` gives the operating system's error behind a failure: for Curl the errno
// that libcurl saw (CURLINFO_OS_ERRNO: ECONNREFUSED, EHOSTUNREACH, ...) when there is
// one, for File the read error. Callers find it with core_base::error::find<IoError>
// or read `os_errno()` directly. The value is plain data, safe to move between threads.

#include <cstdint>
#include <string>

#include "core_base/error.hpp"

namespace net_http::error {

class HttpError final : public core_base::error::Error {
public:
    enum class Kind {
        Curl,        // libcurl failed the transfer (connect, time-out, TLS, protocol)
        TooLarge,    // the answer body passed the client's limit
        Status,      // the answer's status is 400 or above and the client fails on such
        BadUrl,      // the URL text could not be read
        BadRequest,  // the request itself cannot go out (a header or method with a line break)
        File,        // the file of a streamed body could not be read, or ended early
        Stopped,     // the request's stop check asked for the call to end
        Stalled,     // the transfer crawled below a byte a second for the client's stall time
    };

    // libcurl's code (a CURLcode) and the errno it saw (0 for none).
    [[nodiscard]] static HttpError curl(int code, int os_errno);
    [[nodiscard]] static HttpError too_large(std::uint64_t limit);
    [[nodiscard]] static HttpError status(long status);
    // `text` is curl's own text for its URL error (curl_url_strerror).
    [[nodiscard]] static HttpError bad_url(std::string text);
    [[nodiscard]] static HttpError bad_request(std::string what);
    [[nodiscard]] static HttpError file(core_base::error::IoError io);
    [[nodiscard]] static HttpError stopped();
    // `seconds`: the stall time, in whole seconds.
    [[nodiscard]] static HttpError stalled(std::uint64_t seconds);

    [[nodiscard]] Kind kind() const { return kind_; }
    // The CURLcode of a Curl error, else 0.
    [[nodiscard]] int curl_code() const { return curl_code_; }
    // The errno behind a Curl or File error, or 0.
    [[nodiscard]] int os_errno() const;
    // The status of a Status error, else 0.
    [[nodiscard]] long http_status() const { return status_; }
    // The limit of a TooLarge error, the seconds of a Stalled one, else 0.
    [[nodiscard]] std::uint64_t limit() const { return limit_; }

    [[nodiscard]] std::string message() const override;
    // `Curl { code: 7, errno: 111 }`, `Status { status: 500 }`, ...
    [[nodiscard]] std::string debug() const override;
    // The IoError behind a Curl error with an errno, or a File error; else nothing.
    [[nodiscard]] const core_base::error::Error* source() const override;

private:
    HttpError() = default;

    Kind kind_ = Kind::Curl;
    int curl_code_ = 0;
    long status_ = 0;
    std::uint64_t limit_ = 0;
    std::string text_;
    bool has_io_ = false;
    core_base::error::IoError io_;
};

}  // namespace net_http::error
