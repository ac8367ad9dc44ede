#pragma once
// A board's past prints: the records of the answer to Cmd 321 (`Task`, with its
// `SliceInformation`), and `picture`, which fetches a past print's picture from the
// board over HTTP. The commands that list and describe past prints are operations of
// the control connection (control.hpp).
//
// Reading is lenient, as for every record a board sends: keys are matched exactly,
// every key may be absent and takes its default, keys not listed are skipped, and a
// key repeated within one object keeps its last value (the reply data is plain JSON by
// then). Strings take only JSON strings (null fails); integers only non-negative
// integers within their width; the two floats any JSON number. Decode errors name the
// records "struct Task" and "struct SliceInformation".

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core_base/record.hpp"
#include "net_sdcp/error.hpp"
#include "net_sdcp/printer.hpp"
#include "net_sdcp/timings.hpp"

namespace net_sdcp::task {

// The slicing facts of a past print (lower-case keys).
struct SliceInformation {
    std::uint32_t total_layer_numbers = 0;  // "total_layer_numbers"
    double print_time = 0.0;                // "print_time"
    double volume = 0.0;                    // "volume"
    friend bool operator==(const SliceInformation&, const SliceInformation&) = default;
};

// One past print.
struct Task {
    std::string task_id;             // "TaskId"
    std::string task_name;           // "TaskName"
    std::string thumbnail;           // "Thumbnail": the address of its picture on the board
    std::uint64_t begin_time = 0;    // "BeginTime"
    std::uint64_t end_time = 0;      // "EndTime"
    std::uint32_t task_status = 0;   // "TaskStatus"
    std::uint32_t already_print_layer = 0;               // "AlreadyPrintLayer"
    std::optional<SliceInformation> slice_information;  // "SliceInformation"; null is none
    friend bool operator==(const Task&, const Task&) = default;
};

// The largest picture taken, in bytes: 8 MiB.
inline constexpr std::uint64_t PICTURE_LIMIT = 8 * 1024 * 1024;

// Fetches the picture at `url` (a past print's "Thumbnail") from the printer itself.
// The URL is read with curl's URL API, and only the scheme http with a host equal to
// the printer's address text (IPv6 without its brackets) is taken; anything else gives
// ForeignUrl with `url` unchanged, before any connection is made. The GET runs on a
// fresh HTTP client with a whole-call time-out of timings.picture and follows no
// redirect. No connection, a time-out, a status of 300 or above (a redirect
// included) and a body over PICTURE_LIMIT give Transport with the HTTP error as its
// source. The bytes are given as they came. Runs on any thread.
[[nodiscard]] std::expected<std::string, error::SdcpError> picture(const printer::Printer& printer,
                                                                   std::string_view url,
                                                                   const timings::Timings& timings = {});

}  // namespace net_sdcp::task

namespace core_base::record {

template <>
struct Read<net_sdcp::task::SliceInformation> {
    static Result<net_sdcp::task::SliceInformation> read(const Value& v, Ctx& ctx);
};
template <>
struct Read<net_sdcp::task::Task> {
    static Result<net_sdcp::task::Task> read(const Value& v, Ctx& ctx);
};

}  // namespace core_base::record
