#pragma once
// What a PrusaLink printer is doing: its state word and the running job's progress
// ("api/v1/status").
//
// Reading, through core_base::record (`core_base::json::read<T>(text)`): the printer
// sends these records, so they are lenient. Keys are matched exactly (case counts),
// keys not listed are skipped at every level, absent keys take their defaults and
// JSON null reads as none for every optional field; only "printer" and its "state"
// are required. A listed key given twice fails ("duplicate field `state`"). The
// array form lists the values in field order; trailing values may be left out where
// they have defaults. Only white space may follow the document.
//
// Nothing here interprets the state word or scales the progress: the records hold
// what the printer sent. Every record is a plain value; reading keeps no state and
// runs on any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core_base/record.hpp"
#include "net_prusalink/error.hpp"
#include "net_prusalink/link.hpp"
#include "net_prusalink/timings.hpp"

namespace net_prusalink::status {

// The printer itself.
struct Machine {
    std::string state;  // "state", required: "IDLE", "PRINTING", ... as sent

    friend bool operator==(const Machine&, const Machine&) = default;
};

// The running job as the status reports it.
struct Job {
    std::optional<std::uint64_t> id;              // "id"
    float progress = 0.0F;                        // "progress", the percentage as sent
    std::optional<std::uint64_t> time_remaining;  // "time_remaining", seconds

    friend bool operator==(const Job&, const Job&) = default;
};

// The answer to "api/v1/status".
struct Status {
    Machine printer;         // "printer", required
    std::optional<Job> job;  // "job": none when absent or null

    friend bool operator==(const Status&, const Status&) = default;
};

// Reads the printer's status: one session, a GET of "api/v1/status" (one repeat after
// a learned 401), the body read as `Status` and returned unchanged. Fails with the
// session's errors (Transport, BadHost, Unauthorized, NotDigest, ChallengeIncomplete,
// Refused) or Malformed when a 2xx body is not a `Status`. Blocks the calling thread
// for at most about two calls of `timings.call`.
[[nodiscard]] std::expected<Status, error::PrusaLinkError> status(const link::Link& link,
                                                                   const timings::Timings& timings = {});

}  // namespace net_prusalink::status

namespace core_base::record {

template <>
struct Read<net_prusalink::status::Machine> {
    static Result<net_prusalink::status::Machine> read(const Value& v, Ctx& ctx);
};
template <>
struct Read<net_prusalink::status::Job> {
    static Result<net_prusalink::status::Job> read(const Value& v, Ctx& ctx);
};
template <>
struct Read<net_prusalink::status::Status> {
    static Result<net_prusalink::status::Status> read(const Value& v, Ctx& ctx);
};

}  // namespace core_base::record
