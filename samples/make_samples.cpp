// Writes the bundled sample models: make_samples DIR, or make_samples --check DIR to
// verify that the committed files are what this program writes.
//
// calibration-tube.stl: a binary STL of a tube 20 mm across, 15 mm tall, with a
// through hole 8 mm across, 64 sides, as an unwelded triangle soup (three vertices of
// its own per facet, as STL files are).

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct V {
    float x, y, z;
};

void put_f32(std::vector<unsigned char>& out, float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(u >> (8 * i)));
}

void put_u32(std::vector<unsigned char>& out, std::uint32_t u) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(u >> (8 * i)));
}

std::vector<unsigned char> tube() {
    constexpr int sides = 64;
    constexpr float outer = 10.0F, inner = 4.0F, height = 15.0F;
    std::vector<std::array<V, 3>> facets;
    auto ring = [](float r, int i, float z) {
        const double a = 2.0 * M_PI * static_cast<double>(i % sides) / sides;
        return V{static_cast<float>(r * std::cos(a)), static_cast<float>(r * std::sin(a)), z};
    };
    for (int i = 0; i < sides; ++i) {
        const V o0 = ring(outer, i, 0), o1 = ring(outer, i + 1, 0);
        const V O0 = ring(outer, i, height), O1 = ring(outer, i + 1, height);
        const V n0 = ring(inner, i, 0), n1 = ring(inner, i + 1, 0);
        const V N0 = ring(inner, i, height), N1 = ring(inner, i + 1, height);
        // outer wall, facing out
        facets.push_back({o0, o1, O1});
        facets.push_back({o0, O1, O0});
        // inner wall, facing the hole
        facets.push_back({n0, N1, n1});
        facets.push_back({n0, N0, N1});
        // top ring, facing up
        facets.push_back({O0, O1, N1});
        facets.push_back({O0, N1, N0});
        // bottom ring, facing down
        facets.push_back({o0, n1, o1});
        facets.push_back({o0, n0, n1});
    }
    std::vector<unsigned char> out;
    const std::string header = "quorvel sample: calibration tube, 20 mm across, 15 mm tall, 8 mm hole";
    out.insert(out.end(), header.begin(), header.end());
    out.resize(80, 0);
    put_u32(out, static_cast<std::uint32_t>(facets.size()));
    for (const auto& f : facets) {
        for (int k = 0; k < 3; ++k) put_f32(out, 0.0F);  // normals: readers take the corner order
        for (const V& v : f) {
            put_f32(out, v.x);
            put_f32(out, v.y);
            put_f32(out, v.z);
        }
        out.push_back(0);
        out.push_back(0);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const bool check = argc == 3 && std::string(argv[1]) == "--check";
    if (argc != 2 && !check) {
        std::fprintf(stderr, "usage: make_samples [--check] DIR\n");
        return 2;
    }
    const std::string dir = argv[argc - 1];
    const auto bytes = tube();
    const std::string path = dir + "/calibration-tube.stl";
    if (check) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<unsigned char> have((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (have != bytes) {
            std::fprintf(stderr, "%s is not what make_samples writes; run make_samples %s\n", path.c_str(), dir.c_str());
            return 1;
        }
        return 0;
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return out ? 0 : 1;
}
