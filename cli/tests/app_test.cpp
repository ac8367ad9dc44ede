/*
 * Runs the built program through the shell and checks its exit status and standard output for
 * `--version`, `--help` and an option it does not know.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace {

struct Outcome {
    int status;
    std::string out;
};

Outcome run(const std::string& args) {
    // Standard error is dropped, so `out` holds standard output alone and the usage error below
    // can expect it empty.
    const std::string cmd = std::string(QUORVEL_PROGRAM) + " " + args + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    std::array<char, 256> buf{};
    while (std::fgets(buf.data(), buf.size(), p) != nullptr) out += buf.data();
    const int st = pclose(p);
    return {WEXITSTATUS(st), out};
}

TEST(Program, VersionHelpAndUsageErrors) {
    const Outcome v = run("--version");
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, "quorvel 0.4.0\n");
    const Outcome h = run("--help");
    EXPECT_EQ(h.status, 0);
    EXPECT_NE(h.out.find("Usage: quorvel"), std::string::npos);
    const Outcome bad = run("--bogus");
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, "");
}

}  // namespace
