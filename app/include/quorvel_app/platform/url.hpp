#pragma once
// Opening a web address in the user's browser.
//
// `UrlOpener` is the interface the program calls; `XdgUrlOpener` hands the address
// to `xdg-open` (started with `posix_spawnp` and the argument vector {"xdg-open",
// address}, never through a shell; not waited for), and `RecordingUrlOpener` keeps
// the addresses for tests. Only `https:` addresses are opened: every other address,
// `http:` included, is refused before anything starts, by every implementation.

#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core_base/error.hpp"

namespace quorvel_app::platform::url {

// Why an address was not opened.
//
//   NotHttps     {address}   "cannot open the address: only https addresses are opened"
//   NotInstalled {}          "cannot open the address: xdg-open is not installed; install the xdg-utils package"
//   Start        {IoError}   "cannot open the address: xdg-open could not be started"
class UrlError final : public core_base::error::Error {
public:
    struct NotHttps {
        std::string address;
    };
    struct NotInstalled {};
    struct Start {
        core_base::error::IoError source;
    };

    using Variant = std::variant<NotHttps, NotInstalled, Start>;

    // Implicit, so that any variant converts where an error is expected.
    UrlError(NotHttps v) : variant_(std::move(v)) {}  // NOLINT
    UrlError(NotInstalled v) : variant_(v) {}         // NOLINT
    UrlError(Start v) : variant_(std::move(v)) {}     // NOLINT

    [[nodiscard]] const Variant& variant() const { return variant_; }
    template <class V>
    [[nodiscard]] const V* get() const {
        return std::get_if<V>(&variant_);
    }

    [[nodiscard]] std::string message() const override;
    // `NotHttps { address: "http://x" }`, `NotInstalled`, `Start(Os { ... })`.
    [[nodiscard]] std::string debug() const override;
    // The I/O error of Start; nothing otherwise.
    [[nodiscard]] const core_base::error::Error* source() const override;

private:
    Variant variant_;
};

// Accepts an address whose scheme is https (letters in any case, "https:" then the
// rest); refuses every other one with `NotHttps`.
[[nodiscard]] std::expected<void, UrlError> check(std::string_view address);

// Starts `xdg-open` (found on PATH) with `argument` as its only argument, through
// `posix_spawnp` and never a shell, its standard input from /dev/null; a detached
// helper thread reaps it whenever it ends. 0 when it started, else the spawn's error
// number (ENOENT when there is no xdg-open). Shared by the browser and the file manager.
[[nodiscard]] int start_xdg_open(std::string_view argument);

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // Opens `address` in the browser without waiting for it. Refuses anything but
    // https (see `check`). UI thread.
    virtual std::expected<void, UrlError> open(std::string_view address) = 0;
};

// The browser the desktop's `xdg-open` (found on PATH) chooses.
class XdgUrlOpener final : public UrlOpener {
public:
    // Starts xdg-open and returns; a detached helper thread reaps it when it ends.
    std::expected<void, UrlError> open(std::string_view address) override;
};

// Keeps every address it accepted, in order; refuses like the real opener.
class RecordingUrlOpener final : public UrlOpener {
public:
    std::expected<void, UrlError> open(std::string_view address) override;
    [[nodiscard]] const std::vector<std::string>& opened() const { return opened_; }

private:
    std::vector<std::string> opened_;
};

}  // namespace quorvel_app::platform::url
