#include "net_sdcp/serve.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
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

// One served connection: its socket and the job's limits. Every wait on it is cut into
// slices of `serve_poll` that look at the stop flag, so that dropping the server ends a
// transfer to a board that has stopped reading (or that reads a byte now and then)
// within a slice, and not only after the connection's time-outs.
struct Conn {
    int fd = -1;
    const Job* job = nullptr;

    // Until the socket is ready for `events`: fails with the stop, or with EAGAIN (as a
    // socket time-out would) when `limit` passes without it being ready.
    [[nodiscard]] std::expected<void, SdcpError> ready(short events, std::chrono::milliseconds limit) const {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + limit;
        const auto slice = std::max(job->timings.serve_poll, std::chrono::milliseconds(1));
        for (;;) {
            if (job->stop->load(std::memory_order_relaxed)) {
                return std::unexpected(io_error(IoError(IoError::Kind::Other, "the file server was stopped")));
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                return std::unexpected(io_error(IoError(std::error_code(EAGAIN, std::system_category()))));
            }
            pollfd p{fd, events, 0};
            const int r = ::poll(&p, 1, static_cast<int>(std::min(left, slice).count()));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return std::unexpected(last_io_error());
            if (r > 0) return {};
        }
    }

    // Some bytes, or 0 at the peer's end; waits at most `serve_receive` for them.
    [[nodiscard]] std::expected<std::size_t, SdcpError> receive(char* into, std::size_t size) const {
        for (;;) {
            if (auto r = ready(POLLIN, job->timings.serve_receive); !r) return std::unexpected(std::move(r.error()));
            const ssize_t n = ::recv(fd, into, size, MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (n < 0) return std::unexpected(last_io_error());
            return static_cast<std::size_t>(n);
        }
    }

    // Writes every byte, each write waiting at most `serve_send` for room; a write that
    // takes nothing fails. Never raises SIGPIPE: a peer that has gone away gives an error.
    [[nodiscard]] std::expected<void, SdcpError> send_all(std::string_view bytes) const {
        while (!bytes.empty()) {
            if (auto r = ready(POLLOUT, job->timings.serve_send); !r) return r;
            const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (n < 0) return std::unexpected(last_io_error());
            if (n == 0) return std::unexpected(io_error(IoError(IoError::Kind::Other, "failed to write whole buffer")));
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }
};

// Sends exactly `size` bytes of the file, opened anew; a file that ends sooner fails
// (the connection is then dropped, so the peer sees a short body, never a wrong one).
std::expected<void, SdcpError> stream_file(const Conn& conn, const std::filesystem::path& path, std::uint64_t size,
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
        if (auto w = conn.send_all(std::string_view(block.data(), static_cast<std::size_t>(got))); !w) return w;
        left -= static_cast<std::uint64_t>(got);
    }
    return {};
}

// Closes a served connection gracefully: our side's writing is shut, then whatever the
// peer still sends is read and dropped until it closes (a failing read ends it too).
std::expected<void, SdcpError> done(const Conn& conn) {
    if (::shutdown(conn.fd, SHUT_WR) != 0) return std::unexpected(last_io_error());
    std::array<char, DRAIN_BLOCK> sink{};
    for (;;) {
        auto n = conn.receive(sink.data(), sink.size());
        if (!n || *n == 0) return {};
    }
}

// One accepted connection from the printer. Nothing is answered to an empty
// connection or a request line of fewer than two words.
std::expected<void, SdcpError> answer(int fd, const Job& job, std::vector<char>& block) {
    const Conn conn{.fd = fd, .job = &job};

    // The head, up to HEAD_LIMIT bytes: until a blank line, the limit, or the peer's end.
    std::array<char, HEAD_LIMIT> head{};
    std::size_t have = 0;
    while (have < head.size()) {
        auto n = conn.receive(head.data() + have, head.size() - have);
        if (!n) return std::unexpected(std::move(n.error()));
        if (*n == 0) break;
        have += *n;
        if (head_complete(std::string_view(head.data(), have))) break;
    }
    if (have == 0) return {};
    const auto line = request_line(std::string_view(head.data(), have));
    if (!line) return {};

    if (line->target != job.route) {
        if (auto w = conn.send_all(NOT_FOUND); !w) return w;
        return done(conn);
    }
    if (auto w = conn.send_all(ok_head(job.size)); !w) return w;
    if (line->method != "HEAD") {
        if (auto s = stream_file(conn, job.path, job.size, block); !s) return s;
    }
    return done(conn);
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
