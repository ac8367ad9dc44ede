/*
 * Builds the errors an HTTP call can end with and turns them into text. Each factory sets the kind
 * and just the fields that kind uses; message() and debug() switch on the kind and read those
 * fields back. Two fields are shared: limit_ is bytes for TooLarge but seconds for Stalled, and
 * text_ serves both BadUrl and BadRequest. has_io_ says whether io_ holds a real cause, as it does
 * for File, and for Curl when an errno was given.
 */
#include "net_http/error.hpp"

#include <curl/curl.h>

#include <string>
#include <system_error>
#include <utility>

#include "core_base/text.hpp"

namespace net_http::error {

using core_base::error::DebugStruct;
using core_base::error::IoError;

HttpError HttpError::curl(int code, int os_errno) {
    HttpError e;
    e.kind_ = Kind::Curl;
    e.curl_code_ = code;
    // An errno of 0 means libcurl recorded no system failure; has_io_ then stays unset, so
    // source() gives null instead of an error that says nothing.
    if (os_errno != 0) {
        e.has_io_ = true;
        e.io_ = IoError(std::error_code(os_errno, std::system_category()));
    }
    return e;
}

HttpError HttpError::too_large(std::uint64_t limit) {
    HttpError e;
    e.kind_ = Kind::TooLarge;
    e.limit_ = limit;
    return e;
}

HttpError HttpError::status(long status) {
    HttpError e;
    e.kind_ = Kind::Status;
    e.status_ = status;
    return e;
}

HttpError HttpError::bad_url(std::string text) {
    HttpError e;
    e.kind_ = Kind::BadUrl;
    e.text_ = std::move(text);
    return e;
}

HttpError HttpError::bad_request(std::string what) {
    HttpError e;
    e.kind_ = Kind::BadRequest;
    e.text_ = std::move(what);
    return e;
}

HttpError HttpError::file(IoError io) {
    HttpError e;
    e.kind_ = Kind::File;
    e.has_io_ = true;
    e.io_ = std::move(io);
    return e;
}

HttpError HttpError::stopped() {
    HttpError e;
    e.kind_ = Kind::Stopped;
    return e;
}

HttpError HttpError::stalled(std::uint64_t seconds) {
    HttpError e;
    e.kind_ = Kind::Stalled;
    e.limit_ = seconds;
    return e;
}

// Gives 0 both when there is no I/O cause and when the cause carries no system code, such as the
// early end of a body's file.
int HttpError::os_errno() const {
    if (!has_io_ || io_.kind() != IoError::Kind::Os) return 0;
    return io_.code().value();
}

std::string HttpError::message() const {
    switch (kind_) {
        case Kind::Curl:
            return curl_easy_strerror(static_cast<CURLcode>(curl_code_));
        case Kind::TooLarge:
            return "the answer is longer than " + std::to_string(limit_) + " bytes";
        case Kind::Status:
            return "the server answered with status " + std::to_string(status_);
        case Kind::BadUrl:
            return text_;
        case Kind::BadRequest:
            return "the request cannot be sent: " + text_;
        case Kind::File:
            // The text leaves the cause out; a caller reaches it through source().
            return "the request body could not be read from its file";
        case Kind::Stopped:
            return "the transfer was stopped";
        case Kind::Stalled:
            return "the printer stopped answering: less than a byte a second came or went for " +
                   std::to_string(limit_) + " s";
    }
    // Each case above returns, so this line serves only a kind_ value that no case names.
    return {};
}

std::string HttpError::debug() const {
    switch (kind_) {
        case Kind::Curl: {
            DebugStruct d("Curl");
            d.field("code", std::to_string(curl_code_));
            d.field("errno", std::to_string(os_errno()));
            return d.finish();
        }
        case Kind::TooLarge:
            return DebugStruct("TooLarge").field("limit", std::to_string(limit_)).finish();
        case Kind::Status:
            return DebugStruct("Status").field("status", std::to_string(status_)).finish();
        case Kind::BadUrl:
            return DebugStruct("BadUrl").field("text", core_base::text::debug_quoted(text_)).finish();
        case Kind::BadRequest:
            return DebugStruct("BadRequest").field("what", core_base::text::debug_quoted(text_)).finish();
        case Kind::File:
            return DebugStruct("File").field("io", io_).finish();
        case Kind::Stopped:
            return "Stopped";
        case Kind::Stalled:
            return DebugStruct("Stalled").field("seconds", std::to_string(limit_)).finish();
    }
    return {};
}

// The pointer leads into this object: it must not be used after the error is destroyed.
const core_base::error::Error* HttpError::source() const { return has_io_ ? &io_ : nullptr; }

}  // namespace net_http::error
