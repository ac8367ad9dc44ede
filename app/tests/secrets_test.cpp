// The system secret store where no secret service answers: without a session bus,
// with an address no bus listens on, and on a private session bus that has no secret
// service and cannot start one. Each case runs this test program again in a child
// process with that environment; the child makes the real calls.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core_base/testing.hpp"
#include "quorvel_app/platform/secrets.hpp"

extern char** environ;

namespace quorvel_app::platform::secrets {
namespace {

namespace fs = std::filesystem;

constexpr const char* CHILD_FLAG = "QUORVEL_SECRETS_CHILD";

// The child's part: every call answers Unavailable.
TEST(SecretsChild, SystemStoreAnswersUnavailable) {
    if (std::getenv(CHILD_FLAG) == nullptr) GTEST_SKIP() << "runs inside SystemSecretsUnavailable only";
    SystemSecrets store;
    // Each answer comes quickly: the UI thread waits for it.
    const auto quick = [](auto call) {
        const auto start = std::chrono::steady_clock::now();
        call();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    };
    quick([&] { EXPECT_EQ(store.store("10.0.0.5", R"({"ApiKey":"k"})"), Answer::Unavailable); });
    quick([&] {
        auto answer = Answer::Done;
        EXPECT_FALSE(store.look_up("10.0.0.5", answer).has_value());
        EXPECT_EQ(answer, Answer::Unavailable);
    });
    quick([&] { EXPECT_EQ(store.remove("10.0.0.5"), Answer::Unavailable); });
}

std::optional<fs::path> on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::string rest = path;
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const fs::path candidate = fs::path(rest.substr(0, colon)) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string::npos) break;
        rest.erase(0, colon + 1);
    }
    return std::nullopt;
}

// A session bus with no service folders: nothing on it can be started.
std::string bus_config(const fs::path& folder) {
    return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" +
           folder.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

struct Outcome {
    bool finished = false;
    int status = -1;
    std::string output;
};

// Runs the program with the arguments and the environment, its output into a file;
// waits at most `limit` and kills it after that.
Outcome run(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& log,
            std::chrono::seconds limit) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    Outcome out;
    if (spawned != 0) return out;

    const auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (true) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            out.finished = true;
            out.status = status;
            break;
        }
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream in(log);
    out.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return out;
}

TEST(SystemSecretsUnavailable, EveryCallAnswersUnavailableWithinABoundedTime) {
    core_base::testing::TempDir tmp;
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const auto session = on_path("dbus-run-session");

    // This environment without the bus address, the display (no bus started for
    // it) and the leak checker's options, plus the child's flag.
    std::vector<std::string> base;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.starts_with("DBUS_SESSION_BUS_ADDRESS=") || entry.starts_with("DISPLAY=") ||
            entry.starts_with(std::string(CHILD_FLAG) + "=")) {
            continue;
        }
        base.push_back(entry);
    }
    base.push_back(std::string(CHILD_FLAG) + "=1");

    struct Case {
        const char* name;
        std::optional<std::string> address;  // DBUS_SESSION_BUS_ADDRESS
        bool private_bus = false;
    };
    const Case cases[] = {
        {"no bus named", std::nullopt},
        {"nothing at the address", "unix:path=" + (tmp.path() / "no-bus").string()},
        {"a bus without a secret service", std::nullopt, true},
    };
    const std::string filter = "--gtest_filter=SecretsChild.SystemStoreAnswersUnavailable";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> env = base;
        if (c.address) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + *c.address);
        std::vector<std::string> argv{self.string(), filter};
        if (c.private_bus) {
            if (!session) {
                std::cout << "dbus-run-session is not installed: the private bus case is not run\n";
                continue;
            }
            const fs::path folder = tmp.path() / "bus";
            fs::create_directories(folder);
            std::ofstream(tmp.path() / "bus.conf") << bus_config(folder);
            argv.insert(argv.begin(), {session->string(), "--config-file=" + (tmp.path() / "bus.conf").string(), "--"});
        }
        const auto out = run(argv, env, tmp.path() / "child.log", std::chrono::seconds(60));
        ASSERT_TRUE(out.finished) << "the child did not finish\n" << out.output;
        EXPECT_TRUE(WIFEXITED(out.status) && WEXITSTATUS(out.status) == 0) << out.output;
        EXPECT_NE(out.output.find("[  PASSED  ] 1 test."), std::string::npos) << out.output;
    }
}

}  // namespace
}  // namespace quorvel_app::platform::secrets
