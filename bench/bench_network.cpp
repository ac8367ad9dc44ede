// The printer network service's costs on the UI thread and on the wire.
//   network_poll_steady: `Network::poll` in a steady state: 8 saved printers (6 SDCP
//     boards, 2 PrusaLink connections), each watched (a handle whose last reading is a
//     state naming a current file, its channel closed: nothing arrives), each with 8
//     past prints in its extras whose pictures are all known (shown or missing), and
//     the current print's picture known too. Counters: poll_median_ns (median of every
//     poll timed alone), allocs_per_poll (operator new calls in the timed polls divided
//     by their number; the aim is 0 and at most 20 µs a poll).
//   network_send/<road>: one file of --send-mib MiB (default 100) sent to a loopback
//     peer (the WebSocket board of the link layer's tests, the PrusaLink printer of
//     net-prusalink's tests) through the send job (`SendJob::spawn` with the program's
//     links, its messages taken as the poll takes them), against the link layer's own
//     `printer_link::wire::upload` of the same file: one upload not counted, then four
//     rounds alternating which road goes first, the best of each road.
//     Counters: job_s, link_s, job_over_link, reports (transfer reports the job sent),
//     peak_rss_mib_link / peak_rss_mib_job: the process's peak resident memory after
//     the link's and after the job's uploads.
//   network_watch_drop: 20 watches on scripted links that read nothing and wait for
//     their stop; each handle is dropped at a different point of the 200 ms wait, and
//     the time until its thread has let go of its links is measured. Counters:
//     drop_median_ms, drop_max_ms (the aim is at most 250 ms).
//
//   bench_network [--send-mib=N] [benchmark flags]
// The send roads need /usr/bin/python3 with python3-websockets (the board's peer).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../engine/printer-link/tests/links.hpp"
#include "bench_util.hpp"
#include "counted_new.hpp"
#include "quorvel_app/job/send.hpp"
#include "quorvel_app/network.hpp"
#include "quorvel_app/status.hpp"

namespace {

namespace network = quorvel_app::network;
namespace send = quorvel_app::job::send;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::uint64_t send_mib = 100;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2.0;
}

// ---- The steady poll.

network::Network steady_network() {
    network::Network net(std::make_shared<network::ScriptedLinks>());
    std::vector<std::string> keys;
    for (int i = 0; i < 6; ++i) {
        net_sdcp::printer::Printer board;
        board.name = "Board " + std::to_string(i);
        board.mainboard_id = "mainboard-000" + std::to_string(i);
        board.address = *net_sdcp::printer::Address::parse("10.0.0." + std::to_string(10 + i));
        keys.push_back(network::binding_key(board));
        net.boards.push_back(std::move(board));
    }
    for (int i = 0; i < 2; ++i) {
        auto link = net_prusalink::link::Link::api_key("printer-" + std::to_string(i) + ".lan:8080", "key");
        keys.push_back(network::binding_key(link));
        net.prusas.push_back(network::Prusa{.link = std::move(link), .firmware = "PrusaLink 0.7.2"});
    }
    std::uint64_t handle = 1;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::string file = "plate-" + std::to_string(i) + ".ctb";
        network::Watch watch;
        watch.last = printer_link::state::State{.state = "printing", .file = file, .job_id = "job-" + std::to_string(i)};
        net.watches.emplace(keys[i], std::move(watch));
        auto& extras = net.extras[keys[i]];
        extras.history.emplace();
        extras.history_asked = true;
        extras.pictures[file] = network::Texture{.handle = handle++, .width = 240, .height = 160};
        for (int j = 0; j < 8; ++j) {
            net_sdcp::task::Task task;
            task.task_id = "task-" + std::to_string(i) + "-" + std::to_string(j);
            task.task_name = "past-" + std::to_string(j) + ".ctb";
            task.thumbnail = "http://10.0.0.1/pictures/" + task.task_id + ".png";
            if (j % 3 == 2) {
                extras.pictures[task.task_id] = network::errands::Missing{};
            } else {
                extras.pictures[task.task_id] = network::Texture{.handle = handle++, .width = 240, .height = 160};
            }
            extras.history->push_back(std::move(task));
        }
    }
    return net;
}

void network_poll_steady(benchmark::State& state) {
    auto net = steady_network();
    quorvel_app::status::Status status;
    for (int i = 0; i < 100; ++i) (void)net.poll(status);  // warm: reused buffers at their size

    constexpr std::size_t SAMPLES = 200000;
    std::vector<double> ns;
    ns.reserve(SAMPLES);
    std::uint64_t polls = 0;
    std::uint64_t allocations = 0;
    bool pending = false;
    for (auto _ : state) {
        const std::uint64_t before = bench::allocations();
        const auto t0 = Clock::now();
        pending = net.poll(status) || pending;
        const auto t1 = Clock::now();
        allocations += bench::allocations() - before;
        if (ns.size() < SAMPLES) ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
        ++polls;
    }
    state.counters["poll_median_ns"] = median(ns);
    state.counters["allocs_per_poll"] = polls > 0 ? static_cast<double>(allocations) / static_cast<double>(polls) : 0;
    state.counters["errands_started"] = static_cast<double>(net.errands.size());
    state.counters["pending"] = pending ? 1 : 0;
    if (!status.idle() || !net.errands.empty()) state.SkipWithError("the steady state is not steady");
}
BENCHMARK(network_poll_steady)->Unit(benchmark::kNanosecond);

// ---- Sending a large file.

// A file of `mib` MiB of a fixed pattern in a folder of its own.
struct LargeFile {
    explicit LargeFile(const std::string& name, std::uint64_t mib) : path(dir.path() / name) {
        std::ofstream out(path, std::ios::binary);
        std::vector<char> block(1U << 20);
        std::uint32_t x = 2463534242U;
        for (std::uint64_t m = 0; m < mib; ++m) {
            for (char& c : block) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                c = static_cast<char>(x & 0xFFU);
            }
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    prusalink_peer::TempDir dir{"bench-send"};
    std::filesystem::path path;
};

// The WebSocket board, alive for as long as the run lasts (it goes with its value).
std::optional<links::Board> long_lived_board() {
    auto claim = peers::Claim::take({{3030, SOCK_STREAM}});
    if (!claim) return std::nullopt;
    links::Board board(std::move(*claim));
    if (!board.script.write("{\"respond\": {" + links::attributes("") + "}}")) return std::nullopt;
    auto started = peers::python("import runpy; runpy.run_path('" + links::WS_BOARD + "', run_name='__main__')",
                                 {"--host", board.claim.text(), "--script", board.script.path(), "--log",
                                  board.log.path(), "--lifetime", "3600"});
    if (!started) return std::nullopt;
    board.process = std::move(started->first);
    return board;
}

struct Timed {
    double seconds = 0;
    std::uint64_t reports = 0;
    std::string failure;
};

Timed through_link(const printer_link::wire::Wire& wire, const std::filesystem::path& path) {
    Timed t;
    const auto start = Clock::now();
    auto sent = printer_link::wire::upload(wire, path, [&](net_sdcp::upload::Transfer) { ++t.reports; },
                                           [] { return false; });
    t.seconds = seconds_since(start);
    if (!sent) t.failure = sent.error().message();
    return t;
}

Timed through_job(const printer_link::wire::Wire& wire, const std::filesystem::path& path) {
    Timed t;
    const auto start = Clock::now();
    auto job = send::SendJob::spawn(send::SendRequest{.label = "Bench", .wire = wire,
                                                      .action = send::Upload{.path = path, .remove = false}},
                                    std::make_shared<network::PrinterLinks>());
    const auto deadline = start + 1200s;
    for (;;) {
        auto got = job.progress.receive_until(deadline);
        if (!got) {
            t.failure = got.error() == quorvel_app::job::Missing::Empty ? "the job did not end in time"
                                                                        : "the job stopped without finishing";
            break;
        }
        if (std::holds_alternative<net_sdcp::upload::Transfer>(*got)) {
            ++t.reports;
            continue;
        }
        if (const auto* failed = std::get_if<send::progress::Failed>(&*got)) t.failure = failed->text;
        if (std::holds_alternative<send::progress::Cancelled>(*got)) t.failure = "cancelled";
        break;
    }
    t.seconds = seconds_since(start);
    return t;
}

constexpr int ROUNDS = 4;

void compare(benchmark::State& state, const printer_link::wire::Wire& wire, const std::filesystem::path& path) {
    for (auto _ : state) {
        double job_s = 1e300;
        double link_s = 1e300;
        std::uint64_t reports = 0;
        double link_peak = 0;
        double job_peak = 0;
        // One upload first that is not counted: the peer then overwrites the same file
        // every time. The rounds alternate which road goes first.
        if (const Timed warm = through_link(wire, path); !warm.failure.empty()) {
            state.SkipWithError(("link: " + warm.failure).c_str());
            return;
        }
        for (int round = 0; round < ROUNDS; ++round) {
            Timed link;
            Timed job;
            if (round % 2 == 0) {
                link = through_link(wire, path);
                link_peak = std::max(link_peak, bench::peak_rss_mib());
                job = through_job(wire, path);
                job_peak = std::max(job_peak, bench::peak_rss_mib());
            } else {
                job = through_job(wire, path);
                job_peak = std::max(job_peak, bench::peak_rss_mib());
                link = through_link(wire, path);
                link_peak = std::max(link_peak, bench::peak_rss_mib());
            }
            if (!link.failure.empty() || !job.failure.empty()) {
                state.SkipWithError(("link: " + link.failure + " job: " + job.failure).c_str());
                return;
            }
            link_s = std::min(link_s, link.seconds);
            job_s = std::min(job_s, job.seconds);
            reports = job.reports;
        }
        state.SetIterationTime(job_s);
        state.counters["job_s"] = job_s;
        state.counters["link_s"] = link_s;
        state.counters["job_over_link"] = job_s / link_s;
        state.counters["reports"] = static_cast<double>(reports);
        state.counters["mib"] = static_cast<double>(send_mib);
        state.counters["peak_rss_mib_link"] = link_peak;
        state.counters["peak_rss_mib_job"] = job_peak;
    }
}

void network_send_board(benchmark::State& state) {
    auto board = long_lived_board();
    if (!board) {
        state.SkipWithError("the WebSocket board did not start");
        return;
    }
    LargeFile file("large.ctb", send_mib);
    compare(state, board->wire(), file.path);
}
BENCHMARK(network_send_board)->Name("network_send/websocket_board")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void network_send_prusa(benchmark::State& state) {
    auto server = prusalink_peer::start(links::prusa_script(
                                            R"("GET /api/version": {"status": 200, "body": "{\"text\": \"PrusaLink 0.7.0\", \"capabilities\": {\"upload-by-put\": true}}"})"),
                                        3600.0);
    if (!server) {
        state.SkipWithError("the PrusaLink peer did not start");
        return;
    }
    LargeFile file("large.sl1", send_mib);
    compare(state, links::prusa_wire(*server), file.path);
}
BENCHMARK(network_send_prusa)->Name("network_send/prusalink")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// ---- Dropping a watch.

void network_watch_drop(benchmark::State& state) {
    const printer_link::wire::Wire wire = printer_link::wire::Sdcp{links::board_at("10.0.0.5", net_sdcp::printer::Transport::WebSocket)};
    for (auto _ : state) {
        std::vector<double> ms;
        for (int i = 0; i < 20; ++i) {
            auto links = std::make_shared<network::ScriptedLinks>();
            const std::weak_ptr<network::Links> held = links;
            std::optional<network::Watch> watch = network::Watch::spawn(wire, links);
            // The thread is inside its watch, waiting for its stop.
            const auto deadline = Clock::now() + 10s;
            while (links->count(network::ScriptedLinks::Call::Watch) == 0 && Clock::now() < deadline) {
                std::this_thread::sleep_for(1ms);
            }
            links.reset();
            // Dropped at a different point of the 200 ms wait each time.
            std::this_thread::sleep_for(std::chrono::milliseconds(i * 11));
            const auto start = Clock::now();
            watch.reset();
            while (!held.expired() && Clock::now() < start + 10s) std::this_thread::sleep_for(100us);
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        state.counters["drop_median_ms"] = median(ms);
        state.counters["drop_max_ms"] = *std::max_element(ms.begin(), ms.end());
    }
}
BENCHMARK(network_watch_drop)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        constexpr const char* FLAG = "--send-mib=";
        if (std::strncmp(argv[i], FLAG, std::strlen(FLAG)) == 0) {
            send_mib = std::strtoull(argv[i] + std::strlen(FLAG), nullptr, 10);
        } else {
            rest.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
