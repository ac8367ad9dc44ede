#pragma once
// Helpers of the network service's end-to-end tests: the frame loop's poll run until
// something holds (bounded, never a fixed sleep), and two small peers the link layer's
// test peers do not have: a board that answers the discovery probe with a status
// report, and an HTTP server that hands out a picture from a board's address.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../../../engine/printer-link/tests/links.hpp"
#include "core_base/waiting.hpp"
#include "quorvel_app/network.hpp"
#include "quorvel_app/status.hpp"

namespace loopback {

using namespace std::chrono_literals;

// Polls as the frame loop does, a frame every few milliseconds, until `done` answers
// true or `limit` (stretched by QUORVEL_TEST_TIME_SCALE) passes.
template <class Done>
::testing::AssertionResult poll_until(quorvel_app::network::Network& net, quorvel_app::status::Status& status,
                                      Done done, std::chrono::milliseconds limit = 20s) {
    return core_base::testing::step_until([&] { (void)net.poll(status); }, done,
                                          "the network service's awaited state",
                                          {.limit = limit, .rest = 5ms});
}

// Answers the discovery probe "M99999" on port 3000. argv[1] is where it listens:
// "any" (0.0.0.0, where the broadcast arrives; each board answers from its own
// address) or one address (every board answers from it); each further argument is one
// board, "ADDRESS=DATAGRAM". Prints "ready"; stops after 30 s.
inline constexpr const char* RESPONDER = R"PY(
import os, select, socket, sys, threading
threading.Timer(30, lambda: os._exit(0)).start()
boards = [arg.split('=', 1) for arg in sys.argv[2:]]
def bound(host, port):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((host, port))
    return s
listener = bound('0.0.0.0' if sys.argv[1] == 'any' else sys.argv[1], 3000)
senders = [(bound(a, 0) if sys.argv[1] == 'any' else listener, d.encode()) for a, d in boards]
print('ready', flush=True)
while True:
    select.select([listener], [], [])
    data, peer = listener.recvfrom(65536)
    if data == b'M99999':
        for s, answer in senders:
            s.sendto(answer, peer)
)PY";

// Serves GET of any path on (argv[1]):free port with the bytes of hex argv[2], and
// prints "ready PORT", then the path of each request it served, one whole line each
// (requests are served on threads of their own, and `print` writes a line's text and
// its line feed apart). Stops after 30 s.
inline constexpr const char* PICTURES = R"PY(
import http.server, os, sys, threading
threading.Timer(30, lambda: os._exit(0)).start()
body = bytes.fromhex(sys.argv[2])
printing = threading.Lock()
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header('Content-Type', 'image/png')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        with printing:
            print(self.path, flush=True)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer((sys.argv[1], 0), Handler)
print('ready', server.server_address[1], flush=True)
server.serve_forever()
)PY";

// A started responder; none after failing the test.
inline std::optional<peers::Process> responder(const std::vector<std::pair<std::string, std::string>>& boards,
                                               const std::string& where) {
    std::vector<std::string> args{where};
    for (const auto& [address, datagram] : boards) args.push_back(address + "=" + datagram);
    auto started = peers::python(RESPONDER, args);
    if (!started) return std::nullopt;
    return std::move(started->first);
}

struct Pictures {
    peers::Process process;
    std::string base;  // "http://HOST:PORT"

    // The paths served so far that the test has not taken yet, waiting up to `wait` for
    // the first.
    std::vector<std::string> served(std::chrono::milliseconds wait = 2s) {
        std::vector<std::string> out;
        for (auto line = process.line(wait); line; line = process.line(50ms)) out.push_back(std::move(*line));
        return out;
    }
};

inline std::optional<Pictures> pictures(const std::string& host, const std::string& hex) {
    auto started = peers::python(PICTURES, {host, hex});
    if (!started) return std::nullopt;
    return Pictures{.process = std::move(started->first), .base = "http://" + host + ":" + started->second};
}

// A PNG of 2 × 1 pixels, red opaque and green half transparent.
inline constexpr const char* PNG_HEX =
    "89504e470d0a1a0a0000000d4948445200000002000000010806000000f4227f8a0000001149444154789c633821a7f19feb8e5c"
    "0300107e0392982644760000000049454e44ae426082";

inline std::string bytes_of_hex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

}  // namespace loopback
