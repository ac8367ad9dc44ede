#include "net_sdcp/serve.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core_base/error.hpp"
#include "core_base/log.hpp"
#include "core_base/text.hpp"
#include "net_sdcp/posix.hpp"

namespace net_sdcp::serve {

using core_base::error::IoError;
using error::SdcpError;

using posix::Fd;
using posix::to_timeval;

namespace {

constexpr std::size_t DRAIN_BLOCK = 1024;

auto log() { return core_base::log::logger("net_sdcp::serve"); }

SdcpError io_error(IoError e) { return SdcpError::Io{std::move(e)}; }
SdcpError last_io_error() { return io_error(IoError::last_os_error()); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string peer_text(const sockaddr_in& a) {
    std::array<char, INET_ADDRSTRLEN> buf{};
    ::inet_ntop(AF_INET, &a.sin_addr, buf.data(), buf.size());
    return std::string(buf.data()) + ":" + std::to_string(ntohs(a.sin_port));
}

printer::Address peer_address(const sockaddr_in& a) {
    std::array<std::uint8_t, 4> b{};
    std::copy_n(reinterpret_cast<const std::uint8_t*>(&a.sin_addr.s_addr), 4, b.begin());
    return printer::Address::v4(b);
}

// Writes every byte, retrying interrupted writes; a write that takes nothing fails.
// Never raises SIGPIPE: a peer that has gone away gives an error.
std::expected<void, SdcpError> send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(last_io_error());
        if (n == 0) return std::unexpected(io_error(IoError(IoError::Kind::Other, "failed to write whole buffer")));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Sends exactly `size` bytes of the file, opened anew; a file that ends sooner fails
// (the connection is then dropped, so the peer sees a short body, never a wrong one).
std::expected<void, SdcpError> stream_file(int fd, const std::filesystem::path& path, std::uint64_t size,
                                           std::vector<char>& block) {
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return std::unexpected(last_io_error());
    const Fd owned(file);
    std::uint64_t left = size;
    while (left > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        const ssize_t got = ::read(file, block.data(), want);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(last_io_error());
        if (got == 0) return std::unexpected(io_error(IoError::unexpected_eof()));
        if (auto w = send_all(fd, std::string_view(block.data(), static_cast<std::size_t>(got))); !w) return w;
        left -= static_cast<std::uint64_t>(got);
    }
    return {};
}

// Closes a served connection gracefully: our side's writing is shut, then whatever the
// peer still sends is read and dropped until it closes (a failing read ends it too).
std::expected<void, SdcpError> done(int fd) {
    if (::shutdown(fd, SHUT_WR) != 0) return std::unexpected(last_io_error());
    std::array<char, DRAIN_BLOCK> sink{};
    for (;;) {
        const ssize_t n = ::recv(fd, sink.data(), sink.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
    }
}

// What the server thread owns.
struct Job {
    int listener = -1;
    std::filesystem::path path;
    std::string route;
    std::uint64_t size = 0;
    printer::Address printer;
    timings::Timings timings;
    std::shared_ptr<std::atomic<bool>> stop;
};

// One accepted connection from the printer. Nothing is answered to an empty
// connection or a request line of fewer than two words.
std::expected<void, SdcpError> answer(int fd, const Job& job, std::vector<char>& block) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(last_io_error());
    const timeval rcv = to_timeval(job.timings.serve_receive);
    const timeval snd = to_timeval(job.timings.serve_send);
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &rcv, sizeof rcv) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &snd, sizeof snd) != 0) {
        return std::unexpected(last_io_error());
    }

    // The head, up to HEAD_LIMIT bytes: until a blank line, the limit, or the peer's end.
    std::array<char, HEAD_LIMIT> head{};
    std::size_t have = 0;
    while (have < head.size()) {
        const ssize_t n = ::recv(fd, head.data() + have, head.size() - have, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(last_io_error());
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
        if (head_complete(std::string_view(head.data(), have))) break;
    }
    if (have == 0) return {};
    const auto line = request_line(std::string_view(head.data(), have));
    if (!line) return {};

    if (line->target != job.route) {
        if (auto w = send_all(fd, NOT_FOUND); !w) return w;
        return done(fd);
    }
    if (auto w = send_all(fd, ok_head(job.size)); !w) return w;
    if (line->method != "HEAD") {
        if (auto s = stream_file(fd, job.path, job.size, block); !s) return s;
    }
    return done(fd);
}

void run(Job job) {
    const Fd listener(job.listener);
    std::vector<char> block(BLOCK);
    while (!job.stop->load(std::memory_order_relaxed)) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const int fd = ::accept4(listener.get(), reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                log()->debug("an incoming connection was not taken error={}",
                             core_base::text::debug_quoted(IoError::last_os_error().message()));
            }
            std::this_thread::sleep_for(job.timings.serve_poll);
            continue;
        }
        const Fd conn(fd);
        if (from.sin_family != AF_INET || peer_address(from) != job.printer) {
            log()->debug("refusing a connection from another address from={}", peer_text(from));
            continue;
        }
        if (auto r = answer(conn.get(), job, block); !r) {
            log()->debug("a request for the file failed from={} error={}", peer_text(from),
                         core_base::text::debug_quoted(core_base::error::chain(r.error())));
        }
    }
}

}  // namespace

bool head_complete(std::string_view bytes) {
    std::size_t start = 0;
    while (start < bytes.size()) {
        const auto lf = bytes.find('\n', start);
        if (lf == std::string_view::npos) return false;
        const std::string_view line = bytes.substr(start, lf + 1 - start);
        if (line == "\n" || line == "\r\n") return true;
        start = lf + 1;
    }
    return false;
}

std::optional<RequestLine> request_line(std::string_view head) {
    std::string_view first = head.substr(0, head.find('\n'));
    std::string_view words[2];
    std::size_t count = 0;
    std::size_t i = 0;
    while (count < 2) {
        while (i < first.size() && is_space(first[i])) ++i;
        if (i == first.size()) break;
        const std::size_t begin = i;
        while (i < first.size() && !is_space(first[i])) ++i;
        words[count++] = first.substr(begin, i - begin);
    }
    if (count < 2) return std::nullopt;
    return RequestLine{std::string(words[0]), std::string(words[1])};
}

std::string ok_head(std::uint64_t size) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(size) +
           "\r\nAccept-Ranges: none\r\nConnection: close\r\n\r\n";
}

std::expected<FileServer, SdcpError> FileServer::serve(const std::filesystem::path& path, std::string route,
                                                       const printer::Address& printer,
                                                       const timings::Timings& timings) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(last_io_error());
    Fd listener(fd);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = 0;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        return std::unexpected(last_io_error());
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return std::unexpected(last_io_error());
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) return std::unexpected(last_io_error());
    auto stop = std::make_shared<std::atomic<bool>>(false);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_io_error());

    Job job;
    job.path = path;
    job.route = std::move(route);
    job.size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
    job.printer = printer;
    job.timings = timings;
    job.stop = stop;
    job.listener = fd;
    // From here the thread owns the listening socket.
    std::thread thread;
    try {
        thread = std::thread(run, std::move(job));
    } catch (const std::system_error& e) {
        return std::unexpected(io_error(IoError(e.code())));
    }
    (void)listener.release();
    return FileServer(std::move(stop), std::move(thread), ntohs(local.sin_port));
}

void FileServer::halt() {
    if (stop_) stop_->store(true, std::memory_order_relaxed);
    if (thread_.joinable()) thread_.join();
}

FileServer& FileServer::operator=(FileServer&& other) noexcept {
    if (this != &other) {
        halt();
        stop_ = std::move(other.stop_);
        thread_ = std::move(other.thread_);
        port_ = other.port_;
    }
    return *this;
}

FileServer::~FileServer() { halt(); }

}  // namespace net_sdcp::serve
