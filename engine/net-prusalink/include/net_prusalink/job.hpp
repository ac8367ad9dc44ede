#pragma once
// The printer's current job and its steering: reading the job ("api/v1/job") with its
// file and picture reference, stop, pause and resume of a job by its id, and fetching
// the job's picture.
//
// The records are read as the status records are (see status.hpp): lenient, keys
// matched exactly, unlisted keys skipped, null reads as none, a repeated listed key
// fails, an array form in field order. Only the job's "id" is required; it must be an
// unsigned 64-bit integer (a negative or fractional id fails the read).
//
// Every operation makes its own session for its one request (and its one repeat
// after a learned 401), blocks the calling thread until the answer is read or the
// call's time-out strikes, and shares nothing with other calls.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core_base/record.hpp"
#include "net_prusalink/error.hpp"
#include "net_prusalink/link.hpp"
#include "net_prusalink/timings.hpp"

namespace net_prusalink::job {

struct Refs {
    std::optional<std::string> thumbnail;  // the printer's path of the job's picture

    friend bool operator==(const Refs&, const Refs&) = default;
};

struct PrintedFile {
    std::string name;                         // "name", empty when absent
    std::optional<std::string> display_name;  // "display_name"
    Refs refs;                                // "refs", without thumbnail when absent

    friend bool operator==(const PrintedFile&, const PrintedFile&) = default;
};

// The answer to "api/v1/job" when a job exists.
struct Printing {
    std::uint64_t id = 0;              // "id", required: what stop, pause and resume address
    std::optional<PrintedFile> file;  // "file": none when absent or null

    friend bool operator==(const Printing&, const Printing&) = default;
};

// The job in an answer body: none when the body is empty or only white space (a 204
// answer), else the body read as `Printing`.
[[nodiscard]] core_base::record::Result<std::optional<Printing>> read_job(std::string_view body);

// The path a job command addresses: "api/v1/job/{id}" followed by `suffix` ("" for
// stop, "/pause", "/resume"), the id in decimal.
[[nodiscard]] std::string command_path(std::uint64_t id, std::string_view suffix);

// A picture reference with every leading "/" removed, so that the request carries
// exactly one "/" between the base address and the reference.
[[nodiscard]] std::string_view picture_path(std::string_view reference);

// The current job, or none. A GET of "api/v1/job"; Malformed when a non-blank 2xx body
// is not a `Printing`; otherwise the session's errors.
[[nodiscard]] std::expected<std::optional<Printing>, error::PrusaLinkError> job(const link::Link& link,
                                                                                const timings::Timings& timings = {});

// DELETE "api/v1/job/{id}", PUT ".../pause", PUT ".../resume": no body, "Accept:
// application/json" and "Content-Length: 0". Any 2xx answer is success, its body
// dropped; the id is not checked beforehand, the printer's answer decides. Other
// statuses are Refused with the printer's reason (401 after the repeat: Unauthorized).
[[nodiscard]] std::expected<void, error::PrusaLinkError> stop(const link::Link& link, std::uint64_t id,
                                                              const timings::Timings& timings = {});
[[nodiscard]] std::expected<void, error::PrusaLinkError> pause(const link::Link& link, std::uint64_t id,
                                                               const timings::Timings& timings = {});
[[nodiscard]] std::expected<void, error::PrusaLinkError> resume(const link::Link& link, std::uint64_t id,
                                                                const timings::Timings& timings = {});

// The picture behind a job's `Refs::thumbnail`: a GET of `picture_path(reference)`
// without an "Accept" header, the answer's bytes as they came (not decoded). A
// reference that cannot stand in a URL is BadHost; an answer over 10 MiB is Transport.
[[nodiscard]] std::expected<std::string, error::PrusaLinkError> picture(const link::Link& link,
                                                                        std::string_view reference,
                                                                        const timings::Timings& timings = {});

}  // namespace net_prusalink::job

namespace core_base::record {

template <>
struct Read<net_prusalink::job::Refs> {
    static Result<net_prusalink::job::Refs> read(const Value& v, Ctx& ctx);
};
template <>
struct Read<net_prusalink::job::PrintedFile> {
    static Result<net_prusalink::job::PrintedFile> read(const Value& v, Ctx& ctx);
};
template <>
struct Read<net_prusalink::job::Printing> {
    static Result<net_prusalink::job::Printing> read(const Value& v, Ctx& ctx);
};

}  // namespace core_base::record
