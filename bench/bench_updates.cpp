// The self-updater's costs and report scrubbing.
//   updates_checked/<stage>: `Updates::checked` once a frame while a check runs with
//     nothing arrived yet (`checking`), and with an offer standing (`found`). The aim:
//     a few microseconds, and it never waits.
//   report_scrubbed: `report::scrubbed` over a 64 KiB failure text naming 20 private
//     entries (saved printers' hosts and addresses) among paths, links and words.
//     The aim is at most 2 ms.
//   updates_install: one release package of --package-mib MiB (default 100: the
//     desktop program and the command-line program, incompressible, in tar.gz) signed
//     with a test key, then in the install's own order: the download from a loopback
//     HTTPS server (when python3 can serve it), the signature check, the unpacking and
//     the two replaces into a private folder. Counters: fetch_s, verify_s, unpack_s,
//     replace_s, package_mib, and the peak resident size above the one before the
//     install after the download (peak_fetch_mib), after the unpacking
//     (peak_unpack_mib) and at the end (peak_all_mib). The aim: the package, the two
//     members and at most 16 MiB besides.
//
//   bench_updates [--package-mib=N] [benchmark flags]

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <fstream>
#include <string_view>
#include <vector>

#include "../app/tests/network/release_peer.hpp"
#include "../app/tests/support/minisign_keys.hpp"
#include "../app/tests/support/packages.hpp"
#include "quorvel_app/entry.hpp"
#include "quorvel_app/job/channel.hpp"
#include "quorvel_app/updates/install.hpp"
#include "quorvel_app/updates/minisign.hpp"
#include "quorvel_app/report.hpp"
#include "quorvel_app/status.hpp"
#include "quorvel_app/updates/updates.hpp"

namespace {

namespace up = quorvel_app::updates;

void updates_checked(benchmark::State& state, bool pending) {
    up::Updates updates;
    quorvel_app::status::Status status;
    auto [tx, rx] = quorvel_app::job::channel<up::CheckAnswer>();
    if (pending) {
        updates.stage = up::Stage::Checking{.rx = std::move(rx), .manual = true};
    } else {
        updates.stage = up::Stage::Found{up::feed::Offer{
            .version = {0, 5, 0},
            .notes = {{up::feed::Note::Kind::Bullet, "Faster slicing"}},
            .download = up::feed::Download{.url = "https://h/o/p/releases/download/v0.5.0/q.tar.gz",
                                           .signature = std::string(300, 's'),
                                           .file = "q.tar.gz"}}};
    }
    for (auto _ : state) {
        updates.checked(status);
        benchmark::DoNotOptimize(updates.stage.form().index());
    }
    if (!updates.stage.working() && pending) state.SkipWithError("the check ended");
}

void report_scrubbed(benchmark::State& state) {
    std::vector<std::string> known;
    for (int i = 0; i < 10; ++i) known.push_back("192.168.7." + std::to_string(40 + i));
    for (int i = 0; i < 10; ++i) known.push_back("resin-bench-" + std::to_string(i));
    std::string text;
    std::mt19937 random(7);
    const char* pieces[] = {"cannot send /home/ana/parts/bracket-",
                            ".stl to resin-bench-",
                            ": 192.168.7.4",
                            " did not answer; see https://user:pw@printers.example.org:8080/api/v1/files?x=",
                            " then retry on fe80::1%eth0 or [2001:db8::7]:80 at printer-",
                            ".local, with the layer ",
                            " of 640 "};
    while (text.size() < 64 * 1024) {
        text += pieces[random() % std::size(pieces)];
        text += std::to_string(random() % 10);
    }
    text.resize(64 * 1024);
    std::size_t length = 0;
    for (auto _ : state) {
        const std::string out = quorvel_app::report::scrubbed(text, known, {});
        length = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["out_bytes"] = static_cast<double>(length);
}

std::size_t package_mib = 100;

// A line "Name:   N kB" of /proc/self/status, in MiB.
double status_mib(std::string_view name) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(name)) return std::strtod(line.c_str() + name.size(), nullptr) / 1024.0;
    }
    return 0;
}
double peak_rss_mib() { return status_mib("VmHWM:"); }
double rss_mib() { return status_mib("VmRSS:"); }
// Starts the peak resident size afresh from the current one.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

quorvel_app::testing::packages::Bytes incompressible(std::size_t size, std::uint32_t seed) {
    quorvel_app::testing::packages::Bytes out(size);
    std::mt19937 random(seed);
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
        const std::uint32_t v = random();
        std::memcpy(out.data() + i, &v, 4);
    }
    return out;
}

void updates_install(benchmark::State& state) {
    namespace pk = quorvel_app::testing::packages;
    namespace install = quorvel_app::updates::install;
    const std::size_t total = package_mib << 20U;
    const std::string file = "quorvel-0.5.0-linux-x86_64.tar.gz";
    const quorvel_app::testing::MinisignKey key;
    const release_peer::Host host;
    if (!host.up()) {
        state.SkipWithError("the loopback release host did not start");
        return;
    }
    std::string signature;
    {
        // Made, signed and served, then let go, so the install's memory stands alone.
        const pk::Bytes package = pk::tar_gz({pk::file("Quorvel/quorvel-gui", incompressible(total * 6 / 10, 1)),
                                              pk::file("Quorvel/quorvel", incompressible(total * 4 / 10, 2))});
        const std::string_view bytes(reinterpret_cast<const char*>(package.data()), package.size());
        signature = key.sign(bytes, install::expected_comment({0, 5, 0}, file));
        release_peer::put(host.release() / file, bytes);
    }
    const quorvel_app::testing::TempFolder dir;
    const auto gui = dir.path() / "quorvel-gui";
    const auto cli = dir.path() / "quorvel";
    std::ofstream(gui) << "old";
    std::ofstream(cli) << "old";
    const std::string url = host.prefix() + "v0.5.0/" + file;
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double>(b - a).count();
    };
    for (auto _ : state) {
        const double base = rss_mib();
        reset_peak();
        const auto t0 = Clock::now();
        auto fetched = install::fetch(url, install::PACKAGE_LIMIT, install::PACKAGE_TIMEOUT_S, host.ca());
        const auto t1 = Clock::now();
        if (!fetched) {
            state.SkipWithError(core_base::error::chain(fetched.error()).c_str());
            return;
        }
        const double fetch_peak = peak_rss_mib() - base;
        const auto verified = quorvel_app::updates::minisign::verify(
            key.public_text(), signature, quorvel_app::updates::minisign::hash(*fetched),
            install::expected_comment({0, 5, 0}, file));
        const auto t2 = Clock::now();
        auto binaries = install::unpack(*fetched, file);
        const auto t3 = Clock::now();
        const double unpack_peak = peak_rss_mib() - base;
        if (!verified || !binaries) {
            state.SkipWithError("the package was refused");
            return;
        }
        const bool replaced =
            install::replace(gui, binaries->gui).has_value() && install::replace(cli, *binaries->cli).has_value();
        const auto t4 = Clock::now();
        if (!replaced) {
            state.SkipWithError("a replace failed");
            return;
        }
        state.counters["fetch_s"] = seconds(t0, t1);
        state.counters["verify_s"] = seconds(t1, t2);
        state.counters["unpack_s"] = seconds(t2, t3);
        state.counters["replace_s"] = seconds(t3, t4);
        state.counters["package_mib"] = static_cast<double>(fetched->size()) / (1 << 20);
        state.counters["peak_fetch_mib"] = fetch_peak;
        state.counters["peak_unpack_mib"] = unpack_peak;
        state.counters["peak_all_mib"] = peak_rss_mib() - base;
    }
}

}  // namespace

BENCHMARK(updates_install)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(updates_checked, checking, true)->Name("updates_checked/checking");
BENCHMARK_CAPTURE(updates_checked, found, false)->Name("updates_checked/found");
BENCHMARK(report_scrubbed)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    quorvel_app::entry::prepare_libraries();
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a.starts_with("--package-mib=")) {
            package_mib = static_cast<std::size_t>(std::strtoul(argv[i] + 14, nullptr, 10));
        } else {
            rest.push_back(argv[i]);
        }
    }
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
