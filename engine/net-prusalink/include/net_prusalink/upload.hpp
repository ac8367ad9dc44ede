#pragma once
// Putting a sliced file on a PrusaLink printer and starting it: the version probe
// ("api/version", which also tells a PrusaLink printer from anything else answering
// HTTP), the upload by one PUT into the link's storage, and the print start by a POST
// on the same file path.
//
// The probe's answer is `link::Version` (link.hpp).
//
// Every operation makes a new session for each request it sends (the upload sends
// two: the probe and the PUT), blocks the calling thread and shares nothing with other
// calls. The upload streams the file from disk; it is never held in memory.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "net_prusalink/error.hpp"
#include "net_prusalink/link.hpp"
#include "net_prusalink/timings.hpp"

namespace net_prusalink::upload {

// Answers true to stop the upload.
using CancelCheck = std::function<bool()>;

// Whether a self-description belongs to the PrusaLink family: at least 9 bytes,
// beginning with "PrusaLink", "Prusa SLA" or "OctoPrint" (exact case).
[[nodiscard]] bool prusa_family(std::string_view text);

// The request path of a file in a storage: "api/v1/files/{storage}/{name}".
// - storage: every leading and trailing "/" removed, "local" when nothing remains; not
//   encoded otherwise;
// - name: every leading "/" removed, then byte by byte ASCII letters, digits and
//   "-", ".", "_", "~" kept, every other byte (a "/", a blank, each byte of a non-ASCII
//   character) written as "%" and two uppercase hexadecimal digits.
[[nodiscard]] std::string file_path(std::string_view storage, std::string_view name);

// The name a local file gets on the printer: the path's last component ("." components
// and trailing "/" ignored), invalid UTF-8 replaced by U+FFFD; empty when the last
// component is ".." or there is none (the root, an empty path).
[[nodiscard]] std::string remote_name(const std::filesystem::path& local);

// Asks the printer who it is: a GET of "api/version" (one repeat after a learned 401),
// read as `Version`. Malformed when the body does not read; NotPrusaLink with the
// link's host and the self-description ("nothing" when empty) when `prusa_family`
// refuses it; otherwise the session's errors.
[[nodiscard]] std::expected<link::Version, error::PrusaLinkError> probe(const link::Link& link,
                                                                        const timings::Timings& timings = {});
// The same, `cancel` asked about once a second while the GET runs: true ends it as
// Cancelled.
[[nodiscard]] std::expected<link::Version, error::PrusaLinkError> probe(const link::Link& link,
                                                                        const CancelCheck& cancel,
                                                                        const timings::Timings& timings = {});

// Uploads a local file into the link's storage under `remote_name(local)` and returns
// that name (before encoding). In this order: the probe and its failures; NoPutUpload
// when the printer does not announce uploads by PUT; Cancelled when `cancel` (asked
// here on this thread; an empty one never stops) says stop, with nothing sent but the
// probe; Io when the file cannot be opened; then the PUT's own failures. While the probe
// and the PUT run, `cancel` is asked about once a second: true ends them as Cancelled
// (so a check that says stop from the start ends the probe before or as it goes). The
// PUT carries the whole file with "Content-Type: application/octet-stream" and
// "Overwrite: ?1" on the upload client (time-out `timings.upload`, stall time-out
// `timings.stall`: a Transport error saying the printer stopped answering); after a
// learned 401 the whole file goes again with the authorisation. Any 2xx answer is
// success, its body unread. No progress is reported while the file goes.
[[nodiscard]] std::expected<std::string, error::PrusaLinkError> upload(const link::Link& link,
                                                                       const std::filesystem::path& local,
                                                                       const CancelCheck& cancel,
                                                                       const timings::Timings& timings = {});

// Starts printing a file the upload put there: a POST on `file_path(link.storage, name)`
// with no body, "Accept: application/json" and "Content-Length: 0". Any 2xx answer is
// success; other statuses are Refused with the printer's reason.
[[nodiscard]] std::expected<void, error::PrusaLinkError> start_print(const link::Link& link, std::string_view name,
                                                                     const timings::Timings& timings = {});

}  // namespace net_prusalink::upload
