// The find palette's entries over a scene of 1,000 models on the shown plate (and 200
// on another plate, never offered): the eleven tools, the 23 actions and the models,
// built, lower-cased, filtered and ordered as in every frame the palette is open. The
// aim is at most 0.5 ms a frame.
//   find/blank: no query (every entry kept, none lower-cased)
//   find/letter: "s" (every label lower-cased and searched)
//   find/words: "part 12" (two words, a few dozen models kept)
//   find/accented: "été" (a query that needs Unicode lower case; some names too)
// Counter `entries`: how many entries the query keeps.
//   bench_find --benchmark_filter=find

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "quorvel_app/panels/find.hpp"
#include "quorvel_app/scene.hpp"

namespace {

namespace scene = quorvel_app::scene;
namespace find = quorvel_app::panels::find;

scene::Scene thousand_models() {
    scene::Scene s;
    s.plates = {"Plate 1", "Plate 2"};
    for (std::uint32_t i = 0; i < 1200; ++i) {
        scene::SceneObject o;
        o.id = s.next_id++;
        // Every tenth name has capitals outside ASCII, as imported file names may.
        o.name = (i % 10 == 0 ? "ÉTÉ Bracket " : "Part ") + std::to_string(i) + (i % 3 == 0 ? ".STL" : ".obj");
        o.plate = i < 1000 ? 0 : 1;
        s.objects.push_back(std::move(o));
    }
    return s;
}

void run(benchmark::State& state, std::string_view query) {
    const scene::Scene s = thousand_models();
    std::size_t kept = 0;
    for (auto _ : state) {
        auto entries = find::found(query, s);
        kept = entries.size();
        benchmark::DoNotOptimize(entries.data());
    }
    state.counters["entries"] = static_cast<double>(kept);
}

void find_blank(benchmark::State& state) { run(state, ""); }
void find_letter(benchmark::State& state) { run(state, "s"); }
void find_words(benchmark::State& state) { run(state, "part 12"); }
void find_accented(benchmark::State& state) { run(state, "été"); }

BENCHMARK(find_blank)->Name("find/blank")->Unit(benchmark::kMicrosecond);
BENCHMARK(find_letter)->Name("find/letter")->Unit(benchmark::kMicrosecond);
BENCHMARK(find_words)->Name("find/words")->Unit(benchmark::kMicrosecond);
BENCHMARK(find_accented)->Name("find/accented")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
