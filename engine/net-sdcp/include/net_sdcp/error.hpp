#pragma once
// The one error of the SDCP client: discovery, the control connection and its MQTT
// broker, the board commands, the upload and the local file server all fail with one
// of these variants. Each variant has one fixed message (lower case, no final full
// stop); the four that wrap a lower layer's error give it as their source.
//
//   Io                  {IoError}                     "network call failed"
//   Malformed           {ReadError}                   "the printer sent something this protocol version does
//                                                      not describe"
//   Socket              {SharedError}                 "the control connection failed"
//   Transport           {SharedError}                 "the file transfer failed"
//   TimedOut            {what, seconds}               "{what} timed out after {seconds} s"
//   PrintRefused        {ack, reason}                 "the printer refused to start printing: {reason}"
//   TransferRefused     {offset, reason}              "the printer rejected the upload at offset {offset}: {reason}"
//   FetchFailed         {filename}                    "the board gave up fetching {filename}"
//   BoardClosed         {}                            "the board closed the connection"
//   WrongBoard          {expected, connected}         "a board answering as {connected} connected instead of
//                                                      {expected}"
//   BadPacket           {what}                        "the board sent {what}"
//   UnsupportedFileType {printer, extension, supported} "{printer} prints {supported} files, not .{extension}"
//   CommandRefused      {what, ack, reason}           "the printer refused to {what}: {reason}"
//   ForeignUrl          {url}                         "the printer pointed at {url}, which is not on the printer"
//   Cancelled           {}                            "cancelled"
//   BadFileName         {}                            "the file's name holds a control character, which an
//                                                      upload cannot carry"
//
// Fields of type std::string_view are fixed texts: the raising code chooses them from
// its own constant words (string literals), so they must point at static storage.
// Every other text is owned. `ack` is the board's answer code: the debug form shows
// it, the message does not. The value is plain data, safe to move between threads.
//
// `Socket` holds a net_sdcp::websocket::Error, `Transport` a net_http's HttpError; each
// gives the operating system's error behind it (an IoError with its errno, such as
// EHOSTUNREACH) as the next link of its own chain when there is one, so
// core_base::error::find<IoError> reaches it through any of Io, Socket and Transport.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core_base/error.hpp"
#include "core_base/record.hpp"

namespace net_sdcp::error {

class SdcpError final : public core_base::error::Error {
public:
    // A system call on a socket or a file failed; keeps the errno.
    struct Io {
        core_base::error::IoError source{};
    };
    // A board's answer did not read as the request expects.
    struct Malformed {
        core_base::record::ReadError source{};
    };
    // The WebSocket of the control connection failed (handshake, read, write, close):
    // a websocket::Error.
    struct Socket {
        core_base::error::SharedError source{};
    };
    // The HTTP client failed (upload, task picture). Unrelated to printer::Transport.
    struct Transport {
        core_base::error::SharedError source{};
    };
    // A wait for the board ran past its deadline: `what` was awaited for `seconds`.
    struct TimedOut {
        std::string_view what{};
        std::uint64_t seconds = 0;
    };
    struct PrintRefused {
        std::uint32_t ack = 0;
        std::string_view reason{};
    };
    struct TransferRefused {
        std::uint64_t offset = 0;
        std::string reason{};
    };
    struct FetchFailed {
        std::string filename{};
    };
    struct BoardClosed {};
    // A board with another identity connected to our broker.
    struct WrongBoard {
        std::string expected{};
        std::string connected{};
    };
    // The MQTT broker met a packet it cannot take, or an answer lacked its list.
    struct BadPacket {
        std::string_view what{};
    };
    // `printer` is the saved printer's name, `extension` the file's without its dot,
    // `supported` the board's file types joined by ", ".
    struct UnsupportedFileType {
        std::string printer{};
        std::string extension{};
        std::string supported{};
    };
    // `what` completes "the printer refused to ...": "pause", "list its prints", ...
    struct CommandRefused {
        std::string_view what{};
        std::uint32_t ack = 0;
        std::string_view reason{};
    };
    // A task picture's address points elsewhere than the printer.
    struct ForeignUrl {
        std::string url{};
    };
    // The caller's progress callback asked to stop.
    struct Cancelled {};
    // The remote file name holds a control character other than CR and LF, which the
    // multipart body cannot carry; refused before any request.
    struct BadFileName {};

    using Variant = std::variant<Io, Malformed, Socket, Transport, TimedOut, PrintRefused, TransferRefused,
                                 FetchFailed, BoardClosed, WrongBoard, BadPacket, UnsupportedFileType,
                                 CommandRefused, ForeignUrl, Cancelled, BadFileName>;

    // Implicit, so that any variant converts where an error is expected.
    SdcpError(Io v) : variant_(std::move(v)) {}                   // NOLINT
    SdcpError(Malformed v) : variant_(std::move(v)) {}            // NOLINT
    SdcpError(Socket v) : variant_(std::move(v)) {}               // NOLINT
    SdcpError(Transport v) : variant_(std::move(v)) {}            // NOLINT
    SdcpError(TimedOut v) : variant_(v) {}                        // NOLINT
    SdcpError(PrintRefused v) : variant_(v) {}                    // NOLINT
    SdcpError(TransferRefused v) : variant_(std::move(v)) {}      // NOLINT
    SdcpError(FetchFailed v) : variant_(std::move(v)) {}          // NOLINT
    SdcpError(BoardClosed v) : variant_(v) {}                     // NOLINT
    SdcpError(WrongBoard v) : variant_(std::move(v)) {}           // NOLINT
    SdcpError(BadPacket v) : variant_(v) {}                       // NOLINT
    SdcpError(UnsupportedFileType v) : variant_(std::move(v)) {}  // NOLINT
    SdcpError(CommandRefused v) : variant_(v) {}                  // NOLINT
    SdcpError(ForeignUrl v) : variant_(std::move(v)) {}           // NOLINT
    SdcpError(Cancelled v) : variant_(v) {}                       // NOLINT
    SdcpError(BadFileName v) : variant_(v) {}                     // NOLINT

    [[nodiscard]] const Variant& variant() const { return variant_; }
    // The variant V when this error holds it, else nullptr.
    template <class V>
    [[nodiscard]] const V* get() const {
        return std::get_if<V>(&variant_);
    }
    template <class V>
    [[nodiscard]] bool is() const {
        return std::holds_alternative<V>(variant_);
    }

    [[nodiscard]] std::string message() const override;
    // `TimedOut { what: "the printer's reply", seconds: 8 }`, `BoardClosed`,
    // `Io(Os { code: 104, ... })`: the variant's name, then its fields.
    [[nodiscard]] std::string debug() const override;
    // The wrapped error of Io, Malformed, Socket and Transport; nothing for the others
    // (nor for a Socket or Transport holding no error).
    [[nodiscard]] const core_base::error::Error* source() const override;

private:
    Variant variant_;
};

}  // namespace net_sdcp::error
