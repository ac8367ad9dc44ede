// Model import as a user opens a file, on the closed torus of 2,000,000 triangles
// (`bench::torus_of`):
//   read_binary_stl  the binary STL through the loader the command line picks by extension
//   read_text_stl    the same facets as text STL (about 350 MB)
//   read_obj         the same model as OBJ, each vertex written once (about 77 MB)
//   import_chain     the binary STL read, then weld, duplicate faces, orientation and
//                    diagnosis, in the order and with the arguments of the command line
//                    (quorvel_cli::pipeline: `run` and `checked`, default weld tolerance);
//                    read_ms, weld_ms and check_ms give each step's share
//   bench_import --benchmark_min_time=1
//   taskset -c 0-7 bench_import    (for the 8-thread figures on a larger machine)
// Argument: threads, the size of the TBB arena the case runs in.
//
// The files are written once per process, on first use, into a fresh folder under the
// system's temporary folder that is removed at exit, and read once through the loader
// before any timing, so that every timed read comes from the page cache. The result of
// every iteration is freed outside the timing.
//
// Counters:
//   peak_mib      the most resident memory an iteration took above what the process held
//                 when it began (the kernel's high-water mark, reset before each iteration;
//                 mapped file pages count), the largest over the iterations
//   alloc_mib     bytes asked of operator new per iteration
//   allocs        operator new calls per iteration
//   peak_rss_mib  the process's peak so far (the models and the writers included)

#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <charconv>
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
#include <string_view>
#include <system_error>
#include <vector>

#include "bench_util.hpp"
#include "core_geometry/chain.hpp"
#include "core_geometry/mesh.hpp"
#include "core_geometry/orient.hpp"
#include "core_geometry/validate.hpp"
#include "core_geometry/weld.hpp"
#include "core_mesh_io/loaded.hpp"
#include "core_mesh_io/loader.hpp"
#include "counted_new.hpp"
#include "procedural.hpp"

namespace {

using core_geometry::mesh::Mesh;
using core_geometry::mesh::Vec3;

constexpr std::uint32_t TRIANGLES = 2'000'000;
// The command line's default --weld-tolerance, millimetres.
constexpr float WELD_TOLERANCE = 0.00001F;

const Mesh& torus() {
    static const Mesh m = bench::torus_of(TRIANGLES);
    return m;
}

// ---- memory --------------------------------------------------------------------------

// A "Vm...:  N kB" line of /proc/self/status, in MiB; 0 when it cannot be read.
double status_mib(std::string_view key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) != 0 || line.size() <= key.size() || line[key.size()] != ':') continue;
        return std::strtod(line.c_str() + key.size() + 1, nullptr) / 1024.0;
    }
    return 0.0;
}

// Sets the kernel's high-water mark of resident memory back to what is resident now,
// and gives that, in MiB.
double reset_peak() {
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
    return status_mib("VmRSS");
}

// ---- the files -----------------------------------------------------------------------

// A folder of its own under the system's temporary folder, removed with everything in
// it when the program ends.
class Scratch {
public:
    Scratch() {
        std::error_code ec;
        std::string pattern = (std::filesystem::temp_directory_path(ec) / "bench_import.XXXXXX").string();
        if (ec) pattern = "/tmp/bench_import.XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) folder_ = pattern;
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch() {
        if (folder_.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    // Empty when the folder could not be made.
    [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
};

const Scratch& scratch() {
    static const Scratch s;
    return s;
}

// Text gathered in memory and written out a megabyte at a time.
class Writer {
public:
    explicit Writer(const std::filesystem::path& path) : file_(std::fopen(path.c_str(), "wb")), ok_(file_ != nullptr) {
        buffer_.reserve(CHUNK + 256);
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    ~Writer() {
        if (file_ != nullptr) std::fclose(file_);
    }

    void bytes(const void* data, std::size_t size) {
        buffer_.append(static_cast<const char*>(data), size);
        if (buffer_.size() >= CHUNK) flush();
    }
    void text(std::string_view s) { bytes(s.data(), s.size()); }
    // The shortest text that reads back to the same float.
    void number(float v) {
        char digits[32];
        const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
        bytes(digits, static_cast<std::size_t>(end - digits));
    }
    void number(std::uint64_t v) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
        bytes(digits, static_cast<std::size_t>(end - digits));
    }
    // "x y z", each the shortest text of its float.
    void point(const Vec3& p) {
        number(p.x);
        text(" ");
        number(p.y);
        text(" ");
        number(p.z);
    }
    // Whether everything reached the file.
    [[nodiscard]] bool close() {
        flush();
        if (file_ == nullptr) return false;
        ok_ = std::fclose(file_) == 0 && ok_;
        file_ = nullptr;
        return ok_;
    }

private:
    static constexpr std::size_t CHUNK = std::size_t{1} << 20;
    void flush() {
        if (file_ != nullptr && !buffer_.empty()) ok_ = std::fwrite(buffer_.data(), 1, buffer_.size(), file_) == buffer_.size() && ok_;
        buffer_.clear();
    }
    std::FILE* file_;
    bool ok_;
    std::string buffer_;
};

// As bench/torus_stl.cpp writes it: an 80-byte header, the count, then 50 bytes a facet
// with the normal and the attribute word left zero.
void write_binary_stl(Writer& out, const Mesh& mesh) {
    char header[80] = {};
    std::memcpy(header, "bench torus", 11);
    out.bytes(header, sizeof header);
    const auto n = static_cast<std::uint32_t>(mesh.triangles.size());
    out.bytes(&n, sizeof n);
    char record[50] = {};
    for (const auto& t : mesh.triangles) {
        for (int k = 0; k < 3; ++k) {
            const auto& v = mesh.positions[t[k]];
            const float xyz[3] = {v.x, v.y, v.z};
            std::memcpy(record + 12 + 12 * k, xyz, sizeof xyz);
        }
        out.bytes(record, sizeof record);
    }
}

void write_text_stl(Writer& out, const Mesh& mesh) {
    out.text("solid bench_torus\n");
    for (const auto& t : mesh.triangles) {
        out.text("facet normal 0 0 0\n  outer loop\n");
        for (int k = 0; k < 3; ++k) {
            out.text("    vertex ");
            out.point(mesh.positions[t[k]]);
            out.text("\n");
        }
        out.text("  endloop\nendfacet\n");
    }
    out.text("endsolid bench_torus\n");
}

// One "v" line per vertex, one "f" line per triangle (indices from 1).
void write_obj(Writer& out, const Mesh& mesh) {
    out.text("# bench torus\no torus\n");
    for (const auto& v : mesh.positions) {
        out.text("v ");
        out.point(v);
        out.text("\n");
    }
    for (const auto& t : mesh.triangles) {
        out.text("f");
        for (int k = 0; k < 3; ++k) {
            out.text(" ");
            out.number(std::uint64_t{t[k]} + 1);
        }
        out.text("\n");
    }
}

enum class Kind { BinaryStl, TextStl, Obj };

// The loader the command line would take for the file's extension.
std::unique_ptr<core_mesh_io::loader::MeshLoader> loader_for(Kind kind) {
    auto l = core_mesh_io::loader::loader_for_extension(kind == Kind::Obj ? "obj" : "stl");
    return l ? std::move(*l) : nullptr;
}

struct File {
    std::filesystem::path path;
    std::string error;  // empty when the file is ready
};

// Writes the torus in `kind` once, then reads it through the loader once (into the page
// cache, and to prove the file whole).
File make_file(Kind kind) {
    File f;
    if (scratch().folder().empty()) {
        f.error = "cannot make a temporary folder";
        return f;
    }
    const char* name = kind == Kind::BinaryStl ? "torus_binary.stl" : kind == Kind::TextStl ? "torus_text.stl" : "torus.obj";
    f.path = scratch().folder() / name;
    Writer out(f.path);
    switch (kind) {
        case Kind::BinaryStl: write_binary_stl(out, torus()); break;
        case Kind::TextStl: write_text_stl(out, torus()); break;
        case Kind::Obj: write_obj(out, torus()); break;
    }
    if (!out.close()) {
        f.error = "cannot write " + f.path.string();
        return f;
    }
    const auto loader = loader_for(kind);
    if (!loader) {
        f.error = "no loader for " + f.path.string();
        return f;
    }
    const auto loaded = loader->load(f.path);
    if (!loaded) {
        f.error = "cannot read back " + f.path.string();
    } else if (loaded->mesh.triangles.size() != torus().triangles.size()) {
        f.error = "read back " + std::to_string(loaded->mesh.triangles.size()) + " faces of " +
                  std::to_string(torus().triangles.size()) + " from " + f.path.string();
    }
    return f;
}

const File& file(Kind kind) {
    if (kind == Kind::BinaryStl) {
        static const File binary = make_file(Kind::BinaryStl);
        return binary;
    }
    if (kind == Kind::TextStl) {
        static const File text = make_file(Kind::TextStl);
        return text;
    }
    static const File obj = make_file(Kind::Obj);
    return obj;
}

// ---- the cases -----------------------------------------------------------------------

// Times `work` in an arena of state.range(0) threads; what it returns is freed outside
// the timing. See the counters above.
template <class Work>
void measured(benchmark::State& state, Work&& work) {
    tbb::task_arena arena(static_cast<int>(state.range(0)));
    double peak = 0.0;
    std::uint64_t bytes = 0;
    std::uint64_t calls = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const double base = reset_peak();
        const std::uint64_t bytes_before = bench::allocated_bytes();
        const std::uint64_t calls_before = bench::allocations();
        state.ResumeTiming();
        auto result = arena.execute(work);
        state.PauseTiming();
        bytes += bench::allocated_bytes() - bytes_before;
        calls += bench::allocations() - calls_before;
        peak = std::max(peak, status_mib("VmHWM") - base);
        benchmark::DoNotOptimize(result);
        { const auto freed = std::move(result); }
        state.ResumeTiming();
    }
    const auto n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["peak_mib"] = peak;
    state.counters["alloc_mib"] = static_cast<double>(bytes) / n / 1048576.0;
    state.counters["allocs"] = static_cast<double>(calls) / n;
    state.counters["peak_rss_mib"] = bench::peak_rss_mib();
}

void read(benchmark::State& state, Kind kind) {
    const File& f = file(kind);
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    const auto loader = loader_for(kind);
    bool failed = false;
    measured(state, [&] {
        auto loaded = loader->load(f.path);
        if (!loaded) failed = true;
        return loaded;
    });
    if (failed) state.SkipWithError("a timed read failed");
}

void read_binary_stl(benchmark::State& state) { read(state, Kind::BinaryStl); }
void read_text_stl(benchmark::State& state) { read(state, Kind::TextStl); }
void read_obj(benchmark::State& state) { read(state, Kind::Obj); }

// What the command line holds at the end of an import without placement.
struct Imported {
    core_mesh_io::loaded::Loaded loaded;  // its mesh emptied: only textures and map stay
    Mesh mesh;
    core_geometry::weld::Welded welded;  // its mesh emptied
    std::size_t doubled = 0;
    core_geometry::orient::Orientation orientation;
    core_geometry::validate::MeshDiagnostics diagnostics;
};

void import_chain(benchmark::State& state) {
    const File& f = file(Kind::BinaryStl);
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    bool failed = false;
    // Each step's share, summed over the iterations.
    double read_s = 0.0;
    double weld_s = 0.0;
    double check_s = 0.0;
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); };
    measured(state, [&] {
        std::optional<Imported> out;
        const Clock::time_point t0 = Clock::now();
        // As quorvel_cli::pipeline::load does it.
        auto loader = core_mesh_io::loader::loader_for_extension("stl");
        if (!loader) {
            failed = true;
            return out;
        }
        auto loaded = (*loader)->load(f.path);
        if (!loaded) {
            failed = true;
            return out;
        }
        const Clock::time_point t1 = Clock::now();
        // As `run`: weld, then let go of the soup before the checks.
        core_geometry::weld::Welded welded = core_geometry::weld::weld(loaded->mesh, WELD_TOLERANCE);
        Mesh mesh = std::move(welded.mesh);
        welded.mesh = Mesh{};
        loaded->mesh = Mesh{};
        const Clock::time_point t2 = Clock::now();
        // As `checked` without --no-validate.
        out.emplace();
        core_geometry::chain::Checked c = core_geometry::chain::check(mesh);
        out->doubled = c.duplicates.size();
        out->orientation = c.orientation;
        out->diagnostics = c.diagnostics;
        const Clock::time_point t3 = Clock::now();
        read_s += seconds(t0, t1);
        weld_s += seconds(t1, t2);
        check_s += seconds(t2, t3);
        out->loaded = std::move(*loaded);
        out->mesh = std::move(mesh);
        out->welded = std::move(welded);
        return out;
    });
    if (failed) state.SkipWithError("a timed read failed");
    const auto n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["read_ms"] = read_s * 1000.0 / n;
    state.counters["weld_ms"] = weld_s * 1000.0 / n;
    state.counters["check_ms"] = check_s * 1000.0 / n;
}

}  // namespace

BENCHMARK(read_binary_stl)->Arg(1)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(read_text_stl)->Arg(1)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(read_obj)->Arg(1)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(import_chain)->Arg(1)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
