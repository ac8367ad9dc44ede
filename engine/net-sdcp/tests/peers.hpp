#pragma once
// Test peers of the SDCP client: everything of net-http's peers (loopback address
// claims, python3 peers, tools on PATH, temporary files, md5sum), plus a network
// namespace of the test's own for the tests that broadcast.
//
// `in_namespace` runs a function in a child process that has left the machine's
// network: unshare(CLONE_NEWNET), as `unshare -n` does; lo brought up; with `veth`, a
// veth pair qv0/qv1 with both ends inside, 10.9.0.1/24 on qv0 and the board addresses
// on qv1, and no route out. Before the function runs, the child checks that the
// namespace holds only lo (and the pair) and no default route, and refuses to run
// otherwise. Where a namespace cannot be made (no privilege, no veth) the outcome says
// so and the test skips; the function never runs on the machine's own network.

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../../net-http/tests/peers.hpp"

namespace peers {

struct NamespaceRun {
    bool skipped = false;  // no namespace could be made: `message` says why
    bool ok = false;       // the function ran and answered "" (no complaint)
    std::string message;   // why it was skipped, or the function's complaint
};

struct NamespaceSetup {
    bool veth = true;
    // Addresses put on qv1 besides 10.9.0.2 (each /24).
    std::vector<std::string> board_addresses{};
};

namespace detail {

// Runs `ip` with these arguments inside the namespace; "" on success.
inline std::string ip(const std::string& bin, const std::vector<std::string>& args) {
    std::vector<std::string> argv{bin};
    argv.insert(argv.end(), args.begin(), args.end());
    const Ran r = run(argv, std::chrono::seconds(10));
    if (r.status == 0) return {};
    std::string cmd = "ip";
    for (const auto& a : args) cmd += " " + a;
    return cmd + " failed";
}

// "" when the namespace holds exactly the expected links and no default route.
inline std::string check_isolated(const std::string& bin, bool veth) {
    const Ran links = run({bin, "-o", "link", "show"}, std::chrono::seconds(10));
    if (links.status != 0) return "ip link show failed";
    std::set<std::string> names;
    std::istringstream in(links.out);
    for (std::string line; std::getline(in, line);) {
        // "2: qv1@qv0: <...> ..."
        const auto a = line.find(": ");
        if (a == std::string::npos) continue;
        const auto b = line.find(": ", a + 2);
        std::string name = line.substr(a + 2, b - (a + 2));
        name = name.substr(0, name.find('@'));
        names.insert(name);
    }
    const std::set<std::string> expected = veth ? std::set<std::string>{"lo", "qv0", "qv1"}
                                                : std::set<std::string>{"lo"};
    if (names != expected) return "the namespace holds other links than lo and its veth pair: " + links.out;
    const Ran routes = run({bin, "-4", "route", "show", "default"}, std::chrono::seconds(10));
    if (routes.status != 0 || !routes.out.empty()) return "the namespace has a default route: " + routes.out;
    return {};
}

}  // namespace detail

// Runs `body` in a child process inside a network namespace of its own (see above),
// waiting at most `limit`. `body` answers "" when all went well, else its complaint.
inline NamespaceRun in_namespace(const NamespaceSetup& setup, const std::function<std::string()>& body,
                                 std::chrono::seconds limit = std::chrono::seconds(120)) {
    const std::string bin = tool("ip", "iproute2");
    if (bin.empty()) return {.skipped = false, .ok = false, .message = "no ip tool"};
    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return {.message = "pipe failed"};
    const pid_t pid = ::fork();
    if (pid < 0) return {.message = "fork failed"};
    if (pid == 0) {
        ::close(pipefd[0]);
        auto answer = [&](char code, const std::string& text) {
            const std::string out = std::string(1, code) + text;
            (void)!::write(pipefd[1], out.data(), out.size());
            ::_exit(0);
        };
        if (::unshare(CLONE_NEWNET) != 0) answer('S', std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno));
        if (auto e = detail::ip(bin, {"link", "set", "lo", "up"}); !e.empty()) answer('S', e);
        if (setup.veth) {
            if (auto e = detail::ip(bin, {"link", "add", "qv0", "type", "veth", "peer", "name", "qv1"}); !e.empty()) {
                answer('S', e + " (no veth support)");
            }
            std::vector<std::vector<std::string>> steps{{"addr", "add", "10.9.0.1/24", "dev", "qv0"},
                                                        {"addr", "add", "10.9.0.2/24", "dev", "qv1"}};
            for (const auto& a : setup.board_addresses) steps.push_back({"addr", "add", a + "/24", "dev", "qv1"});
            steps.push_back({"link", "set", "qv0", "up"});
            steps.push_back({"link", "set", "qv1", "up"});
            for (const auto& s : steps) {
                if (auto e = detail::ip(bin, s); !e.empty()) answer('F', e);
            }
        }
        if (auto e = detail::check_isolated(bin, setup.veth); !e.empty()) answer('F', e);
        const std::string complaint = body();
        answer(complaint.empty() ? 'K' : 'F', complaint);
    }
    ::close(pipefd[1]);
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{pipefd[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(pipefd[0], buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    ::close(pipefd[0]);
    int st = 0;
    if (::waitpid(pid, &st, WNOHANG) != pid) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &st, 0);
    }
    if (got.empty()) return {.message = "the namespace child ended without an answer"};
    return {.skipped = got[0] == 'S', .ok = got[0] == 'K', .message = got.substr(1)};
}

}  // namespace peers
