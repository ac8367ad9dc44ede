#pragma once
// Test peers: independent programs (python3 scripts, curl, md5sum, mosquitto...) that
// the network tests talk to, only over loopback.
//
// - `Claim`: a board address 127.0.0.N of the test's own. It holds 127.0.0.N:3001/tcp
//   bound for its lifetime as a lock (every test claims through this type, so two
//   tests running in parallel never take the same N) and, when it was taken, found the
//   ports asked for free on that address. The peer binds them after the claim.
// - `Process`: a started program with its standard output read line by line, killed
//   and reaped when dropped. Every wait is bounded.
// - `run`: a program run to its end within a bounded time, with its output.
// - `Unanswered`: a listening port that never takes a connection.
// - `tool`: a program found on PATH; a missing one fails the test and names its package.
// - Python peers run with /usr/bin/python3, where Debian's modules are installed.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace peers {

inline constexpr const char* PYTHON = "/usr/bin/python3";

// The full path of a program on PATH, or "" after failing the test with a message
// naming the Debian package that brings it.
inline std::string tool(std::string_view name, std::string_view package) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
    while (true) {
        const auto colon = rest.find(':');
        const std::string dir(rest.substr(0, colon));
        const std::string full = (dir.empty() ? std::string(".") : dir) + "/" + std::string(name);
        if (::access(full.c_str(), X_OK) == 0) return full;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    ADD_FAILURE() << "the test needs `" << name << "` on PATH: install the Debian package " << package;
    return {};
}

// A socket address 127.0.0.n:port.
inline sockaddr_in loopback(std::uint8_t n, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl((127U << 24) | n);
    return a;
}

class Claim {
public:
    static constexpr std::uint16_t LOCK_PORT = 3001;

    struct Port {
        std::uint16_t port;
        int type;  // SOCK_STREAM or SOCK_DGRAM
    };

    // The first free 127.0.0.N, N from 2 to 254, whose lock port and `ports` can be
    // bound; none when every N is taken.
    static std::optional<Claim> take(std::vector<Port> ports) {
        for (int n = 2; n <= 254; ++n) {
            const int lock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (lock < 0) return std::nullopt;
            sockaddr_in a = loopback(static_cast<std::uint8_t>(n), LOCK_PORT);
            if (::bind(lock, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                ::close(lock);
                continue;
            }
            bool free = true;
            for (const Port& p : ports) {
                const int s = ::socket(AF_INET, p.type | SOCK_CLOEXEC, 0);
                const int one = 1;
                // The peer binds with SO_REUSEADDR as servers do, so a port left in
                // TIME_WAIT by an earlier test does not count as taken.
                ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
                sockaddr_in b = loopback(static_cast<std::uint8_t>(n), p.port);
                if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&b), sizeof b) != 0) free = false;
                if (s >= 0) ::close(s);
                if (!free) break;
            }
            if (free) return Claim(lock, static_cast<std::uint8_t>(n));
            ::close(lock);
        }
        return std::nullopt;
    }

    Claim(Claim&& o) noexcept : lock_(std::exchange(o.lock_, -1)), n_(o.n_) {}
    Claim& operator=(Claim&& o) noexcept {
        if (this != &o) {
            if (lock_ >= 0) ::close(lock_);
            lock_ = std::exchange(o.lock_, -1);
            n_ = o.n_;
        }
        return *this;
    }
    Claim(const Claim&) = delete;
    ~Claim() {
        if (lock_ >= 0) ::close(lock_);
    }

    [[nodiscard]] std::uint8_t n() const { return n_; }
    // "127.0.0.N"
    [[nodiscard]] std::string text() const { return "127.0.0." + std::to_string(n_); }
    // The address as 32 bits in host order.
    [[nodiscard]] std::uint32_t host_order() const { return (127U << 24) | n_; }

private:
    Claim(int lock, std::uint8_t n) : lock_(lock), n_(n) {}
    int lock_ = -1;
    std::uint8_t n_ = 0;
};

// A TCP listener on 127.0.0.N that takes no connection: its accept queue (backlog 0)
// is filled with connections of its own that are never accepted, so the kernel drops
// every further SYN and a client's connect waits, unanswered, for its own time-out.
// `open` checks that a further connection really hangs.
class Unanswered {
public:
    static std::optional<Unanswered> open(const Claim& claim, std::uint16_t port = 0) {
        Unanswered u;
        u.listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (u.listener_ < 0) return std::nullopt;
        const int one = 1;
        ::setsockopt(u.listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = loopback(claim.n(), port);
        socklen_t length = sizeof a;
        if (::bind(u.listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(u.listener_, 0) != 0 ||
            ::getsockname(u.listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
            return std::nullopt;
        }
        u.port_ = ntohs(a.sin_port);
        // One connection fills a queue of backlog 0; a few more in case the kernel
        // counts otherwise. Each completes its handshake or keeps retrying its SYN.
        for (int i = 0; i < 4; ++i) {
            if (!u.knock(a)) return std::nullopt;
        }
        const int probe = u.knock(a) ? u.fillers_.back() : -1;
        if (probe < 0) return std::nullopt;
        pollfd p{probe, POLLOUT, 0};
        if (::poll(&p, 1, 300) != 0) return std::nullopt;  // the kernel took it after all
        return u;
    }

    Unanswered(Unanswered&& o) noexcept
        : listener_(std::exchange(o.listener_, -1)), fillers_(std::move(o.fillers_)), port_(o.port_) {
        o.fillers_.clear();
    }
    Unanswered& operator=(Unanswered&&) = delete;
    Unanswered(const Unanswered&) = delete;
    ~Unanswered() {
        for (const int f : fillers_) ::close(f);
        if (listener_ >= 0) ::close(listener_);
    }

    [[nodiscard]] std::uint16_t port() const { return port_; }

private:
    Unanswered() = default;
    // Starts a non-blocking connection to the listener and keeps it.
    bool knock(const sockaddr_in& a) {
        const int f = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (f < 0) return false;
        fillers_.push_back(f);
        const int r = ::connect(f, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        return r == 0 || errno == EINPROGRESS;
    }

    int listener_ = -1;
    std::vector<int> fillers_;
    std::uint16_t port_ = 0;
};

// A started program: its standard input is /dev/null, its standard output a pipe read
// by `line`, its standard error inherited (so its complaints show in the test log).
class Process {
public:
    static std::optional<Process> start(const std::vector<std::string>& argv) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_t pid = 0;
        const int rc = ::posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        if (rc != 0) {
            ::close(out[0]);
            return std::nullopt;
        }
        return Process(pid, out[0]);
    }

    Process(Process&& o) noexcept
        : pid_(std::exchange(o.pid_, -1)), out_(std::exchange(o.out_, -1)), buffer_(std::move(o.buffer_)),
          status_(o.status_) {}
    Process& operator=(Process&& o) noexcept {
        if (this != &o) {
            release();
            pid_ = std::exchange(o.pid_, -1);
            out_ = std::exchange(o.out_, -1);
            buffer_ = std::move(o.buffer_);
            status_ = o.status_;
        }
        return *this;
    }
    Process(const Process&) = delete;
    ~Process() { release(); }

    [[nodiscard]] pid_t pid() const { return pid_; }

    // The next line of its output without the line feed, or none when it ended its
    // output or `wait` passed first.
    std::optional<std::string> line(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (true) {
            const auto lf = buffer_.find('\n');
            if (lf != std::string::npos) {
                std::string l = buffer_.substr(0, lf);
                buffer_.erase(0, lf + 1);
                return l;
            }
            if (out_ < 0) return std::nullopt;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            const int r = ::poll(&p, 1, static_cast<int>(left.count()));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return std::nullopt;
            char chunk[4096];
            const ssize_t got = ::read(out_, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                ::close(out_);
                out_ = -1;
                continue;
            }
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    // All the output until it closes it (bounded by `wait`).
    std::string rest(std::chrono::milliseconds wait = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        std::string all;
        while (auto l = line(std::chrono::duration_cast<std::chrono::milliseconds>(
                   deadline - std::chrono::steady_clock::now()))) {
            all += *l;
            all += '\n';
        }
        all += buffer_;
        buffer_.clear();
        return all;
    }

    // Waits for it to end within `wait` (killing it then) and gives its exit status,
    // or -1 when it was killed or ended by a signal.
    int finish(std::chrono::milliseconds wait = std::chrono::seconds(20)) {
        if (pid_ <= 0) return status_;
        const auto deadline = std::chrono::steady_clock::now() + wait;
        int st = 0;
        while (true) {
            const pid_t r = ::waitpid(pid_, &st, WNOHANG);
            if (r == pid_) break;
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &st, 0);
                break;
            }
            ::usleep(10000);
        }
        pid_ = -1;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return status_;
    }

private:
    void release() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (out_ >= 0) ::close(out_);
        out_ = -1;
    }
    Process(pid_t pid, int out) : pid_(pid), out_(out) {}
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
    int status_ = -1;
};

struct Ran {
    int status = -1;  // exit status, -1 when it could not start, was killed or signalled
    std::string out;  // its standard output
};

// Runs a program to its end, killing it after `wait`.
inline Ran run(const std::vector<std::string>& argv, std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    auto p = Process::start(argv);
    if (!p) return {};
    Ran r;
    r.out = p->rest(wait);
    r.status = p->finish(std::chrono::seconds(2));
    return r;
}

// Starts a Python peer script (`code`) with its arguments, and waits for its first
// output line, which must be "ready" or "ready <words>"; gives the process and the
// words after "ready". Fails the test when the peer does not come up within 10 s.
inline std::optional<std::pair<Process, std::string>> python(const std::string& code,
                                                              const std::vector<std::string>& args) {
    std::vector<std::string> argv{PYTHON, "-u", "-c", code};
    argv.insert(argv.end(), args.begin(), args.end());
    auto p = Process::start(argv);
    if (!p) {
        ADD_FAILURE() << "cannot start " << PYTHON << ": install the Debian package python3";
        return std::nullopt;
    }
    auto first = p->line(std::chrono::seconds(10));
    if (!first || !first->starts_with("ready")) {
        ADD_FAILURE() << "the python peer did not come up: " << first.value_or("(no output)");
        return std::nullopt;
    }
    std::string words = first->size() > 5 ? first->substr(6) : std::string();
    return std::make_pair(std::move(*p), std::move(words));
}

// A file of the test's own under the system's temporary folder, removed when dropped.
class TempFile {
public:
    explicit TempFile(std::string_view stem) {
        std::string name = "/tmp/quorvel-" + std::string(stem) + "-XXXXXX";
        const int fd = ::mkstemp(name.data());
        if (fd >= 0) {
            ::close(fd);
            path_ = std::move(name);
        }
    }
    TempFile(TempFile&& o) noexcept : path_(std::exchange(o.path_, {})) {}
    TempFile& operator=(TempFile&&) = delete;
    TempFile(const TempFile&) = delete;
    ~TempFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    [[nodiscard]] const std::string& path() const { return path_; }

    // Writes `size` bytes of a fixed pseudo-random pattern (seeded by `seed`).
    bool fill(std::uint64_t size, std::uint32_t seed = 1) const {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        std::vector<char> block(1U << 16);
        std::uint32_t x = seed * 2654435761U + 1;
        std::uint64_t left = size;
        bool ok = true;
        while (left > 0 && ok) {
            for (char& c : block) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                c = static_cast<char>(x & 0xFF);
            }
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
            ok = ::write(fd, block.data(), n) == static_cast<ssize_t>(n);
            left -= n;
        }
        return ::close(fd) == 0 && ok;
    }
    bool write(std::string_view bytes) const {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        return ::close(fd) == 0 && ok;
    }

private:
    std::string path_;
};

// The first word that md5sum prints for a file, "" when it fails.
inline std::string md5sum(const std::string& path) {
    const std::string bin = tool("md5sum", "coreutils");
    if (bin.empty()) return {};
    Ran r = run({bin, "--", path});
    if (r.status != 0) return {};
    return r.out.substr(0, r.out.find(' '));
}

}  // namespace peers
