#pragma once
// Sending one local sliced file to an SDCP board; gives the name the board keeps it
// under. The saved printer's transport chooses the road:
// - WebSocket boards take the file over HTTP (`push`): the file goes in chunks of
//   1 MiB, one multipart POST per chunk to port 3030, "/uploadFile/upload";
// - MQTT boards fetch it themselves (`upload`'s fetch road): our local file server
//   (net_sdcp::serve) offers it under a fresh route, the board is told where with
//   Cmd 256 over the control connection, and its status reports are followed (`watch`)
//   until it says the fetch has ended.
//
// On both roads the caller's progress callback hears how far the transfer is and
// answers whether to go on; it runs on the uploading thread, which the whole call
// blocks. Nothing survives one upload: the HTTP client, the file server and the control
// connection are released on every return (the connection before the server), and a
// file half sent stays on the board. Memory does not grow with the file: the MD5 is
// one streaming pass in 1 MiB blocks, and `push` holds one chunk and the request body
// built around it in one buffer reused for every chunk. Nothing is logged.
//
// What a board sends is untrusted: a chunk reply is read up to REPLY_LIMIT bytes, and
// anything that does not read as a `Reply` is an error value, never a crash.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core_base/record.hpp"
#include "net_sdcp/control.hpp"
#include "net_sdcp/error.hpp"
#include "net_sdcp/printer.hpp"
#include "net_sdcp/timings.hpp"

namespace net_sdcp::upload {

// Bytes of the file in one chunk of the HTTP road: 1 MiB.
inline constexpr std::uint64_t CHUNK = 1U << 20;
// The longest chunk reply read; a longer one fails as Transport.
inline constexpr std::uint64_t REPLY_LIMIT = 1U << 20;
// The board's upload endpoint (whatever port the control connection uses).
inline constexpr std::uint16_t UPLOAD_PORT = 3030;
inline constexpr std::string_view UPLOAD_PATH = "/uploadFile/upload";
// The multipart boundary: its delimiter lines begin with six dashes.
inline constexpr std::string_view BOUNDARY = "----QuorvelSdcpBoundary7Ld4Kq";

// How far a transfer is: bytes the board holds so far, and the local file's size.
struct Transfer {
    std::uint64_t sent = 0;
    std::uint64_t total = 0;
    friend bool operator==(const Transfer&, const Transfer&) = default;
};

// Called on the uploading thread with each report; true goes on, false cancels.
using Progress = std::function<bool(Transfer)>;
// Asked on the uploading thread about once a second while a chunk of the HTTP road is
// on its way (between reports): true ends the upload as Cancelled. May be empty.
using Stop = std::function<bool()>;

// {"Check":0,"CleanCache":1,"Compress":0,"FileSize":n,"Filename":"x","MD5":"..","URL":".."}
// in this key order; the three flags are fixed.
struct Fetch {
    std::uint64_t file_size = 0;  // bytes
    std::string filename;         // the name the board stores the file under
    std::string md5;              // the file's MD5 digest as text
    std::string url;              // see fetch_url
    friend bool operator==(const Fetch&, const Fetch&) = default;
};

// "http://${ipaddr}:{port}/{token}.{extension}". The board puts its view of our address
// in place of "${ipaddr}"; we never replace it.
[[nodiscard]] std::string fetch_url(std::uint16_t port, std::string_view token, std::string_view extension);

[[nodiscard]] core_base::record::Value to_value(const Fetch& f);

// One entry of a chunk reply's "messages": its "message", any JSON value (null when
// absent). Read from an object with that one key (others skipped) or a one-element array.
struct Complaint {
    core_base::record::Value message;
};

// The board's answer to one chunk. Read from an object ({"success":..,"code":..,
// "messages":[..]}, keys in any order, other keys skipped) or from an array of the same
// values in that order; an absent value takes its default, a key given twice or a value
// of another JSON type is an error.
struct Reply {
    bool success = false;
    std::string code;                               // "" when absent
    std::optional<std::vector<Complaint>> messages;  // none when absent or null

    // Why the chunk was refused: every complaint's text joined by ", " (a string as it
    // is, even empty; the integers -1, -2 and -3 "the offset is not a position in a
    // file", "the offset does not continue the file it is holding", "it could not open
    // the file"; any other value, -1.0 included, "it gave no reason"); "error {code}"
    // when there is no complaint at all.
    [[nodiscard]] std::string reason() const;
};

// Reads a chunk reply's text: one JSON value, only white space after it. Errors point
// into the text.
[[nodiscard]] core_base::record::Result<Reply> read_reply(std::string_view text);

// The name the board stores the file under: the path's last name component (trailing
// "/" and "." components skipped; none for "/", "." or a path ending in ".."), converted
// to UTF-8 with every invalid sequence replaced by U+FFFD; "" when there is none.
[[nodiscard]] std::string remote_name(const std::filesystem::path& path);

// The extension of a remote name, without its dot: what follows the last dot; none when
// there is no dot, when the only dot is the first character (".hidden"), or for "..".
// "cube." gives "", "a.b.ctb" gives "ctb".
[[nodiscard]] std::optional<std::string> extension(std::string_view name);

// The file's MD5 as 32 lowercase hexadecimal digits, read in 1 MiB blocks until a read
// gives none. A file that cannot be opened or read gives Io.
[[nodiscard]] std::expected<std::string, error::SdcpError> md5_of(const std::filesystem::path& path);

// Sends `path` to `printer` and gives its remote name. Transport Mqtt takes the fetch
// road; every other transport goes to `push`.
//
// The fetch road, in order: the remote name and extension; the file's size (metadata)
// and MD5; a route "/{token}.{extension}" (a fresh token; ends in the dot when there is
// no extension) served by FileServer::serve to the printer's address only; the control
// connection (Control::connect with timings.connect_upload); Cmd 256 with the `Fetch`
// data (URL from the server's port and the route, MD5, size, remote name) sent with a
// second fresh token, after lowering `fresh_status` and noting the board's transfer
// state held at that moment; its answer awaited for timings.answer (its Ack is not
// looked at); then `watch`. The name travels in JSON there, so any name is sent.
//
// Errors: Io (metadata, file, MD5, the file server not starting); connect's errors
// unchanged; Io from sending the command; TimedOut "the printer's reply" (seconds of
// timings.answer) without an answer; then those of `watch`.
[[nodiscard]] std::expected<std::string, error::SdcpError> upload(const printer::Printer& printer,
                                                                  const std::filesystem::path& path,
                                                                  const Progress& progress,
                                                                  const timings::Timings& timings = {});
// The same, `stop` asked while a chunk goes (`push`) and, on the fetch road, about every
// timings.fetch_slice while the fetch command's reply is awaited (true: Cancelled).
[[nodiscard]] std::expected<std::string, error::SdcpError> upload(const printer::Printer& printer,
                                                                  const std::filesystem::path& path,
                                                                  const Progress& progress, const Stop& stop,
                                                                  const timings::Timings& timings = {});

// The HTTP road. The remote name is checked first: a control character in it (any of
// U+0000 to U+001F, U+007F and U+0080 to U+009F) other than CR and LF gives BadFileName
// before anything else. Then the size (metadata) and the MD5, one fresh token as the
// "Uuid" of every chunk, and one HTTP client for the whole upload (each call bounded by
// timings.http_call). An empty file gives its name at once: no request and no callback.
// Otherwise every chunk of up to CHUNK bytes (fewer for the last) is posted to
// "http://{address}:3030/uploadFile/upload" ("[v6]" for IPv6) as "multipart/form-data;
// boundary=" BOUNDARY, with an empty "Expect:" header, the body being:
//   --B\r\nContent-Disposition: form-data; name="S-File-MD5"\r\n\r\n{md5}\r\n
//   the same for "Check" ("1"), "Offset" (the chunk's first byte, decimal), "Uuid"
//   (the token) and "TotalSize" (the size, decimal), then
//   --B\r\nContent-Disposition: form-data; name="File"; filename="{name}"\r\n
//   Content-Type: application/octet-stream\r\n\r\n{chunk bytes}\r\n--B--\r\n
// where B is BOUNDARY and {name} the remote name with '"' written %22, CR %0D and LF
// %0A (every other byte as it is, '\' included). Each accepted chunk calls `progress`
// with the new offset and the size; the last call has sent == total.
//
// Exactly the size measured at the start is sent: a file that grows meanwhile is cut
// there, and one that ends sooner fails with Io (unexpected end of data) before its
// short chunk goes out.
//
// While a chunk is on its way, `stop` (may be empty) is asked about once a second:
// true ends the upload as Cancelled. A chunk call that crawls below a byte a second
// either way for timings.stall fails as Transport over net_http's Stalled ("the
// printer stopped answering ...").
//
// Errors: BadFileName; Io (metadata, opening, reading, MD5); Transport wrapping the
// HTTP error for a failed call, a time-out, a stall, an answer with a status of 300 or
// above (a redirect is never followed) or a reply longer than REPLY_LIMIT; Malformed
// wrapping the reading error for a reply that is not a `Reply`; TransferRefused
// {offset of the chunk, Reply::reason} when "success" is not true; Cancelled when
// `progress` answers false or `stop` true.
[[nodiscard]] std::expected<std::string, error::SdcpError> push(const printer::Printer& printer,
                                                                const std::filesystem::path& path,
                                                                const Progress& progress,
                                                                const timings::Timings& timings = {});
[[nodiscard]] std::expected<std::string, error::SdcpError> push(const printer::Printer& printer,
                                                                const std::filesystem::path& path,
                                                                const Progress& progress, const Stop& stop,
                                                                const timings::Timings& timings = {});

// What `watch` needs to know of the fetch command it follows.
struct Fetching {
    std::string filename;               // the remote name the board was given
    printer::FileTransferInfo held;     // the board's transfer state held when it was sent
};

// Follows a board fetching a file of `size` bytes, after its fetch command went out with
// `fresh_status` lowered. Pumps `control` in slices of its timings.fetch_slice, then
// judges the held transfer state:
// - only a report that arrived after the command counts (`fresh_status` set), and of
//   those one whose "Filename" names this upload (the bare name, or a path ending in
//   "/" and the name), or any report once the board's transfer state ("Status",
//   "DownloadOffset", "Filename") has differed from `fetching.held`; until a report
//   counts the fetch is taken as running at offset 0 (a stale report of an old
//   transfer neither ends nor fails the upload);
// - "Status" 2: `progress` hears {size, size} (its answer ignored) and the watch ends;
// - "Status" 3: FetchFailed with the reported "Filename";
// - otherwise `progress` hears {min(offset, size), size}, false giving Cancelled; after
//   timings.stall without a change of the offset, TimedOut "the board's report while
//   it fetched the file" (its whole seconds).
// The pump's errors end the watch unchanged.
[[nodiscard]] std::expected<void, error::SdcpError> watch(control::Control& control, std::uint64_t size,
                                                          const Fetching& fetching, const Progress& progress);

}  // namespace net_sdcp::upload

namespace core_base::record {

template <>
struct Read<net_sdcp::upload::Complaint> {
    static Result<net_sdcp::upload::Complaint> read(const Value& v, Ctx& ctx);
};
template <>
struct Read<net_sdcp::upload::Reply> {
    static Result<net_sdcp::upload::Reply> read(const Value& v, Ctx& ctx);
};

}  // namespace core_base::record
