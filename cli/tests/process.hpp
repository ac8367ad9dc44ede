#pragma once
// Runs the built programs as child processes for the tests: arguments passed as they
// are (no shell), an environment of our choosing, standard output and standard error
// captured apart, optionally standard error on a pseudo-terminal, and signals sent to
// a running child.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace quorvel_cli::harness {

struct Outcome {
    int status = -1;     // exit status when the child exited
    int signal = 0;      // the signal that ended it, when one did
    std::string out;     // standard output
    std::string err;     // standard error (or what the terminal received)
    long peak_kib = 0;   // the child's peak resident memory, in KiB
};

struct Spawn {
    std::vector<std::string> args{};                          // program first
    std::map<std::string, std::optional<std::string>> env{};  // set, or unset with nullopt
    std::optional<std::string> cwd{};
    bool stderr_on_terminal = false;                          // standard error is a pseudo-terminal
};

class Child {
public:
    explicit Child(const Spawn& spawn) {
        // The variables the program reads are unset unless a test sets them.
        std::map<std::string, std::optional<std::string>> env = {
            {"RUST_LOG", std::nullopt}, {"NO_COLOR", std::nullopt}, {"QUORVEL_TEST_TOKEN", std::nullopt}};
        for (const auto& [k, v] : spawn.env) env[k] = v;
        std::vector<std::string> vars;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string kv = *e;
            const std::string key = kv.substr(0, kv.find('='));
            if (!env.contains(key)) vars.push_back(kv);
        }
        for (const auto& [k, v] : env) {
            if (v) vars.push_back(k + "=" + *v);
        }

        int out_pipe[2];
        int err_pipe[2];
        (void)pipe2(out_pipe, O_CLOEXEC);
        int err_slave = -1;
        if (spawn.stderr_on_terminal) {
            winsize ws{};
            ws.ws_col = 100;
            ws.ws_row = 30;
            (void)openpty(&err_fd_, &err_slave, nullptr, nullptr, &ws);
            (void)fcntl(err_fd_, F_SETFD, FD_CLOEXEC);
            (void)fcntl(err_slave, F_SETFD, FD_CLOEXEC);
        } else {
            (void)pipe2(err_pipe, O_CLOEXEC);
            err_fd_ = err_pipe[0];
            err_slave = err_pipe[1];
        }

        pid_ = fork();
        if (pid_ == 0) {
            // A clean signal state: nothing blocked, SIGINT at its default action.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            signal(SIGINT, SIG_DFL);
            signal(SIGPIPE, SIG_DFL);
            const int devnull = open("/dev/null", O_RDONLY);
            dup2(devnull, 0);
            dup2(out_pipe[1], 1);
            dup2(err_slave, 2);
            if (spawn.cwd && chdir(spawn.cwd->c_str()) != 0) _exit(127);
            std::vector<char*> argv;
            for (const std::string& a : spawn.args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            std::vector<char*> envp;
            for (std::string& v : vars) envp.push_back(v.data());
            envp.push_back(nullptr);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(out_pipe[1]);
        close(err_slave);
        out_fd_ = out_pipe[0];
    }

    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            int st = 0;
            waitpid(pid_, &st, 0);
        }
        if (out_fd_ >= 0) close(out_fd_);
        if (err_fd_ >= 0) close(err_fd_);
    }

    // Reads until standard output holds `text` or the time is up.
    bool wait_for_output(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return wait_for(out_, text, limit);
    }
    // The same for standard error.
    bool wait_for_error(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return wait_for(err_, text, limit);
    }

    void send(int sig) const { kill(pid_, sig); }

    // Collects everything until the child ends (killing it after the limit).
    Outcome finish(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (out_fd_ >= 0 || err_fd_ >= 0) {
            if (std::chrono::steady_clock::now() >= end) {
                kill(pid_, SIGKILL);
                break;
            }
            pump(100);
        }
        int st = 0;
        rusage usage{};
        wait4(pid_, &st, 0, &usage);
        reaped_ = true;
        Outcome o;
        o.peak_kib = usage.ru_maxrss;
        if (WIFEXITED(st)) o.status = WEXITSTATUS(st);
        if (WIFSIGNALED(st)) o.signal = WTERMSIG(st);
        o.out = out_;
        o.err = err_;
        return o;
    }

private:
    bool wait_for(const std::string& stream, std::string_view text, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (stream.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= end) return false;
            if (!pump(50) && out_fd_ < 0 && err_fd_ < 0) return false;
        }
        return true;
    }

    // One round of reading; false when nothing could be read in the time.
    bool pump(int ms) {
        pollfd fds[2];
        nfds_t n = 0;
        if (out_fd_ >= 0) fds[n++] = {out_fd_, POLLIN, 0};
        if (err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
        if (n == 0) return false;
        if (poll(fds, n, ms) <= 0) return false;
        bool any = false;
        for (nfds_t i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            char buf[4096];
            const ssize_t got = read(fds[i].fd, buf, sizeof buf);
            const bool is_out = fds[i].fd == out_fd_;
            if (got <= 0) {
                // End of a pipe, or EIO once the terminal's last writer has gone.
                close(fds[i].fd);
                (is_out ? out_fd_ : err_fd_) = -1;
                continue;
            }
            (is_out ? out_ : err_).append(buf, static_cast<std::size_t>(got));
            any = true;
        }
        return any;
    }

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    bool reaped_ = false;
    std::string out_;
    std::string err_;
};

inline Outcome run(const Spawn& spawn) {
    Child c(spawn);
    return c.finish();
}

// Runs a program with arguments and an environment, both streams captured.
inline Outcome run(const std::string& program, std::vector<std::string> args,
                   std::map<std::string, std::optional<std::string>> env = {}) {
    Spawn s;
    s.args.push_back(program);
    s.args.insert(s.args.end(), args.begin(), args.end());
    s.env = std::move(env);
    return run(s);
}

// Runs a program in the folder `cwd` with the user profile folder `profiles` and
// colours off, as the command-line tests run the program on files of their own.
inline Outcome run_in(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd, const std::filesystem::path& profiles) {
    Spawn s;
    s.args.push_back(program);
    s.args.insert(s.args.end(), args.begin(), args.end());
    s.env = {{"QUORVEL_PROFILE_DIR", profiles.string()}, {"NO_COLOR", "1"}};
    s.cwd = cwd.string();
    return run(s);
}

}  // namespace quorvel_cli::harness
