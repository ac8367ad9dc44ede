// Writes the seed corpus of the fuzz targets: make_corpus DIR [TARGET...]
// Every seed registered in fuzz/seeds/*.cpp becomes DIR/<target>/seed-<name>; with
// target names, only those targets' seeds are written. Nothing else in DIR is touched.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "quorvel_fuzz/seeds.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_corpus DIR [TARGET...]\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::set<std::string, std::less<>> only(argv + 2, argv + argc);
    int written = 0;
    for (const auto& entry : quorvel_fuzz::seeds::registry()) {
        if (!only.empty() && !only.contains(entry.target)) {
            continue;
        }
        const auto folder = dir / std::string(entry.target);
        std::filesystem::create_directories(folder);
        for (const auto& seed : entry.make()) {
            const auto path = folder / ("seed-" + seed.name);
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(seed.bytes.data()), static_cast<std::streamsize>(seed.bytes.size()));
            if (!out) {
                std::fprintf(stderr, "make_corpus: cannot write %s\n", path.c_str());
                return 1;
            }
            ++written;
        }
    }
    std::printf("%d seeds written\n", written);
    return 0;
}
