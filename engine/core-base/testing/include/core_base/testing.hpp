#pragma once
// Helpers for tests: run work in arenas of 1 and of N threads, and temporary folders.

#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include <unistd.h>

namespace core_base::testing {

// Runs f inside a oneTBB arena of `threads` threads and returns its result.
template <class F>
auto in_arena(int threads, F&& f) {
    tbb::task_arena arena(threads);
    return arena.execute(std::forward<F>(f));
}

// The thread count of the "many" arena: at least 4, so that splitting happens even
// on small machines.
inline int many_threads() { return std::max(4, static_cast<int>(std::thread::hardware_concurrency())); }

// Runs f in an arena of 1 thread and in one of many threads; returns both results so
// that a test can show that the result does not depend on the thread count.
template <class F>
auto in_one_and_many(F&& f) {
    auto one = in_arena(1, f);
    auto many = in_arena(many_threads(), f);
    return std::pair(std::move(one), std::move(many));
}

// A fresh folder below the system's temporary folder, removed with everything in it
// when the object goes.
class TempDir {
public:
    TempDir() {
        static std::atomic<unsigned> counter{0};
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("quorvel-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
                 std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace core_base::testing
