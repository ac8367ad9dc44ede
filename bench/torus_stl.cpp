// Writes the benchmarks' torus of N triangles (`bench::torus_of`) as a binary STL, so
// that the programs can be measured on it as a user opens it:
//   torus_stl 2000000 torus.stl
// A file that cannot be written fully is removed.

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include "procedural.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: torus_stl TRIANGLES FILE.stl\n");
        return 2;
    }
    std::uint32_t triangles = 0;
    const std::string_view count(argv[1]);
    const auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), triangles);
    if (ec != std::errc() || end != count.data() + count.size() || triangles == 0) {
        std::fprintf(stderr, "torus_stl: the triangle count must be a whole number above 0, not %s\n", argv[1]);
        return 2;
    }
    const auto mesh = bench::torus_of(triangles);
    const std::filesystem::path path(argv[2]);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    char header[80] = {};
    std::memcpy(header, "bench torus", 11);
    out.write(header, sizeof header);
    const auto n = static_cast<std::uint32_t>(mesh.triangles.size());
    out.write(reinterpret_cast<const char*>(&n), sizeof n);
    std::vector<char> record(50, 0);
    for (const auto& t : mesh.triangles) {
        // The normal is left zero: readers work it out from the corners.
        for (int k = 0; k < 3; ++k) {
            const auto& v = mesh.positions[t[k]];
            const float xyz[3] = {v.x, v.y, v.z};
            std::memcpy(record.data() + 12 + 12 * k, xyz, sizeof xyz);
        }
        out.write(record.data(), static_cast<std::streamsize>(record.size()));
    }
    out.close();
    if (!out) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        std::fprintf(stderr, "torus_stl: cannot write %s\n", argv[2]);
        return 1;
    }
    std::printf("%u triangles written to %s\n", n, argv[2]);
    return 0;
}
