#pragma once
// The small HTTP/1.1 server that makes one local file available under one path while
// a board on the MQTT transport fetches it (the upload's fetch road).
//
// `FileServer::serve` binds all IPv4 interfaces on a port the system picks and starts
// one thread, the only thread the SDCP client starts; dropping the `FileServer` stops
// and joins it. The thread answers connections strictly one at a time:
// - only from the printer's address: any other peer is closed at once without an
//   answer (the route travels in clear over MQTT, and such a peer cannot hold the
//   one-at-a-time server either);
// - a request head is read up to 8192 bytes; a request target equal to the route byte
//   for byte gets "200 OK" with the file size measured at start as Content-Length (HEAD
//   the head only, every other method the body too); any other target gets the 45-byte
//   "404 Not Found"; an empty connection or a request line of fewer than two words is
//   closed without an answer;
// - the body is exactly the announced length, streamed in 256 KiB blocks from the file
//   opened anew for each request; a file that ends sooner drops the connection early.
// Idle, the thread polls its non-blocking listening socket every `serve_poll`; on a
// served connection each read waits at most `serve_receive` and each write at most
// `serve_send`, in slices of `serve_poll` that look at the stop flag, so a board that
// stops reading the file (or reads a byte now and then) holds a dropped server no
// longer than one slice. Failures while serving one connection are logged at debug
// level (target net_sdcp::serve) and the server goes on.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "net_sdcp/error.hpp"
#include "net_sdcp/printer.hpp"
#include "net_sdcp/timings.hpp"

namespace net_sdcp::serve {

inline constexpr std::size_t HEAD_LIMIT = 8192;
inline constexpr std::size_t BLOCK = 256U << 10;
// "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"
inline constexpr std::string_view NOT_FOUND = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";

// The first two words of a request line.
struct RequestLine {
    std::string method;
    std::string target;
    friend bool operator==(const RequestLine&, const RequestLine&) = default;
};

// Whether the bytes read so far (at most HEAD_LIMIT) end the head: some line, the
// request line included, is exactly "\n" or "\r\n". The server also stops at the limit
// and when the peer closes.
[[nodiscard]] bool head_complete(std::string_view bytes);

// The method and target of a head's bytes: its first line (up to "\n" or the end),
// split at ASCII white space; none with fewer than two words. Bytes are taken as they
// are: no decoding, no query handling.
[[nodiscard]] std::optional<RequestLine> request_line(std::string_view head);

// "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: {size}
// \r\nAccept-Ranges: none\r\nConnection: close\r\n\r\n".
[[nodiscard]] std::string ok_head(std::uint64_t size);

class FileServer {
public:
    // Binds the listening socket (0.0.0.0, port 0), makes it non-blocking, learns its
    // port, measures the file's size and starts the thread that answers `route` (the
    // exact request target, "/{token}.{extension}") for the peer `printer` only. Any
    // failure is `Io` with nothing left open and no thread started.
    [[nodiscard]] static std::expected<FileServer, error::SdcpError> serve(const std::filesystem::path& path,
                                                                           std::string route,
                                                                           const printer::Address& printer,
                                                                           const timings::Timings& timings = {});

    FileServer(FileServer&& other) noexcept = default;
    FileServer& operator=(FileServer&& other) noexcept;
    FileServer(const FileServer&) = delete;
    FileServer& operator=(const FileServer&) = delete;
    // Sets the stop flag and joins the thread: returns within about `serve_poll`, also
    // while a connection is being served (which is then dropped where it stands).
    ~FileServer();

    // The TCP port the system assigned.
    [[nodiscard]] std::uint16_t port() const { return port_; }

private:
    FileServer(std::shared_ptr<std::atomic<bool>> stop, std::thread thread, std::uint16_t port)
        : stop_(std::move(stop)), thread_(std::move(thread)), port_(port) {}
    void halt();

    std::shared_ptr<std::atomic<bool>> stop_;
    std::thread thread_;
    std::uint16_t port_ = 0;
};

}  // namespace net_sdcp::serve
