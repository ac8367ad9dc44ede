#pragma once
// The seed corpus of the fuzz targets, written by make_corpus from the engine's own
// writers. Each fuzz/seeds/*.cpp registers the seeds of one or more targets:
//
//   QUORVEL_FUZZ_SEEDS(model_stl) { return {{"cube-binary.stl", bytes}, ...}; }
//
// make_corpus writes them as fuzz/corpus/<target>/seed-<name>. Other files in those
// folders (regression inputs) are left alone.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel_fuzz::seeds {

struct Seed {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

using Maker = std::vector<Seed> (*)();

struct Entry {
    std::string_view target;
    Maker make;
};

inline std::vector<Entry>& registry() {
    static std::vector<Entry> entries;
    return entries;
}

struct Register {
    Register(std::string_view target, Maker make) { registry().push_back({target, make}); }
};

inline std::vector<std::uint8_t> to_bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

}  // namespace quorvel_fuzz::seeds

#define QUORVEL_FUZZ_SEEDS(target)                                                         \
    static std::vector<::quorvel_fuzz::seeds::Seed> quorvel_fuzz_seeds_##target();         \
    static const ::quorvel_fuzz::seeds::Register quorvel_fuzz_register_##target{#target,   \
                                                                               &quorvel_fuzz_seeds_##target}; \
    static std::vector<::quorvel_fuzz::seeds::Seed> quorvel_fuzz_seeds_##target()
