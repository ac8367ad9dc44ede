#pragma once
// A URL as libcurl reads it (its URL API, CURLU). The client sends a request to the
// very handle given to it (CURLOPT_CURLU), so a check made on a `Url`'s parts and the
// request that follows cannot read the text differently: curl reads "http:///x" as
// the host "x", and "http://10.0.0.5@other/" names the host "other", for the check as
// for the request.
//
// Only absolute URLs with a scheme that this libcurl supports are read; no scheme is
// guessed. A `Url` owns its handle; it is moved, never copied (`clone` copies).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "net_http/error.hpp"

namespace net_http::url {

class Url {
public:
    // Reads an absolute URL ("http://10.0.0.5:3030/a?b"). A text that is not one, holds
    // a NUL, or names a scheme this libcurl does not support fails with BadUrl and
    // curl's text for the fault.
    [[nodiscard]] static std::expected<Url, error::HttpError> parse(std::string_view text);

    Url(Url&& other) noexcept;
    Url& operator=(Url&& other) noexcept;
    Url(const Url&) = delete;
    Url& operator=(const Url&) = delete;
    ~Url();

    // A copy of the handle; fails only when memory runs out.
    [[nodiscard]] std::expected<Url, error::HttpError> clone() const;

    // The parts as curl reads them. The scheme is lower case ("http"); the host as
    // written, IPv6 with its brackets ("[::1]"); the path with its leading "/" ("/" when
    // the text had none); query and fragment without their "?" and "#", none when absent.
    [[nodiscard]] std::string scheme() const;
    [[nodiscard]] std::string host() const;
    // The port written in the URL, or none (the scheme's default then applies).
    [[nodiscard]] std::optional<std::uint16_t> port() const;
    [[nodiscard]] std::string path() const;
    [[nodiscard]] std::optional<std::string> query() const;
    [[nodiscard]] std::optional<std::string> user() const;
    // The whole URL in curl's normalised form.
    [[nodiscard]] std::string text() const;

    // The CURLU* handle, for the client.
    [[nodiscard]] void* handle() const { return handle_; }

private:
    explicit Url(void* handle) : handle_(handle) {}
    void* handle_ = nullptr;
};

}  // namespace net_http::url
