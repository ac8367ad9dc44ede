// The plate card's tally on a plate of four models of 2,000,000 triangles each (copies
// of one torus mesh, each its own shared mesh, side by side).
//   tally_kept: a frame in which nothing counted changed: the plate key over the mesh
//     identities and placements, and the check of the slot's weak references.
//   tally_turned: a frame after one model turned: the key changes, so every triangle of
//     the four models is walked again (one thread).
//   bench_panels --benchmark_filter=tally
// Counters: triangles (of the plate), counts (recounts per iteration: 0 and 1).
//
//   left_column: one headless toolkit frame (no window, no GL) of the left column with
//     1,000 models on the shown plate, sharing one small mesh: the plate strip, the
//     Models header, the rows, the action row and the plate card, as the window frame
//     draws them, on one thread. Counters: widgets (side-tree nodes of a frame).
//
//   chrome: one headless frame (one thread) of the window's frame around the stage: the
//     title bar with both menus closed and the chip with two printers in view, the tool
//     rail with its Drain and Export marks, and a stack of four notice cards (a
//     slicing job at 42 %, a file waiting on its printer, a broken model, a failure).
//   start_test_prints_first: the start page's first frame of the test-print shelf: the
//     four pictures rendered at 960 x 640, averaged to 480 x 320 and handed to the
//     uploader. start_test_prints_later: every later frame of that shelf.
//   start_recent_first: the frame that first shows eight recent files, each picture
//     read from beside the profile folder and decoded; start_recent_later: the frames
//     after it.

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include <unistd.h>

#include "procedural.hpp"
#include "quorvel_app/app/services.hpp"
#include "quorvel_app/frame.hpp"
#include "quorvel_app/job/slice.hpp"
#include "quorvel_app/network.hpp"
#include "quorvel_app/panels/cards.hpp"
#include "quorvel_app/panels/stage_notice.hpp"
#include "quorvel_app/panels/start.hpp"
#include "quorvel_app/panels/title_bar.hpp"
#include "quorvel_app/recent/picture.hpp"
#include "quorvel_app/status.hpp"
#include "quorvel_app/panels/plate_summary.hpp"
#include "quorvel_app/panels/inspector/presets.hpp"
#include "quorvel_app/panels/settings.hpp"
#include "quorvel_app/panels/settings/machines.hpp"
#include "quorvel_app/panels/settings/presets.hpp"
#include "printer_profiles/catalogue.hpp"
#include "printer_profiles/preset.hpp"
#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/state/state.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/workspace.hpp"
#include "quorvel_app/scene.hpp"

namespace {

namespace summary = quorvel_app::panels::plate_summary;

constexpr int MODELS = 4;

// The plate, made once outside any timing.
const quorvel_app::scene::Scene& plate() {
    static const quorvel_app::scene::Scene scene = [] {
        quorvel_app::scene::Scene s;
        const core_geometry::mesh::Mesh torus = bench::torus_of(2'000'000);
        for (int i = 0; i < MODELS; ++i) {
            quorvel_app::scene::SceneObject o;
            o.id = s.next_id++;
            o.name = "torus";
            o.mesh = std::make_shared<const core_geometry::mesh::Mesh>(torus);
            o.transform.translation = {60.0F + 110.0F * static_cast<float>(i), 40.0F, 0.0F};
            s.objects.push_back(std::move(o));
        }
        return s;
    }();
    return scene;
}

std::uint64_t triangles(const quorvel_app::scene::Scene& s) {
    std::uint64_t n = 0;
    for (const auto& o : s.objects) n += o.mesh->triangles.size();
    return n;
}

void tally_kept(benchmark::State& state) {
    const auto& scene = plate();
    summary::Slot slot;
    benchmark::DoNotOptimize(summary::tally(slot, scene));
    const std::uint64_t before = slot.counts;
    for (auto _ : state) benchmark::DoNotOptimize(summary::tally(slot, scene));
    state.counters["triangles"] = static_cast<double>(triangles(scene));
    state.counters["counts"] =
        static_cast<double>(slot.counts - before) / static_cast<double>(state.iterations());
}
BENCHMARK(tally_kept)->Unit(benchmark::kMicrosecond);

void tally_turned(benchmark::State& state) {
    quorvel_app::scene::Scene scene = plate();
    summary::Slot slot;
    benchmark::DoNotOptimize(summary::tally(slot, scene));
    const std::uint64_t before = slot.counts;
    bool turned = false;
    for (auto _ : state) {
        // A quarter turn about z and back again, one model each frame.
        turned = !turned;
        scene.objects[0].transform.rotation =
            turned ? core_geometry::math::Quat{0.0F, 0.0F, 0.70710677F, 0.70710677F}
                   : core_geometry::math::Quat{0.0F, 0.0F, 0.0F, 1.0F};
        benchmark::DoNotOptimize(summary::tally(slot, scene));
    }
    state.counters["triangles"] = static_cast<double>(triangles(scene));
    state.counters["counts"] =
        static_cast<double>(slot.counts - before) / static_cast<double>(state.iterations());
}
BENCHMARK(tally_turned)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

constexpr float COLUMN_WIDTH = 272;
constexpr float COLUMN_HEIGHT = 1000;

void left_column(benchmark::State& state) {
    ImGuiContext* context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(COLUMN_WIDTH + 24, COLUMN_HEIGHT + 260);
    io.DeltaTime = 1.0F / 60.0F;
    io.MousePos = ImVec2(-1, -1);
    auto kit = quorvel_app::ui::set_up(1);
    if (!kit) {
        std::fprintf(stderr, "bench_panels: %s\n", kit.error().c_str());
        std::exit(1);
    }
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(1)));

    bool layers = false;
    quorvel_app::workspace::Tool tool = quorvel_app::workspace::Tool::Select;
    quorvel_app::state::Doc doc;
    quorvel_app::state::View view;
    quorvel_app::state::Tools tools;
    quorvel_app::state::Machine machine;
    const auto mesh = std::make_shared<const core_geometry::mesh::Mesh>(bench::torus_of(2'000));
    for (int i = 0; i < 1000; ++i) {
        quorvel_app::scene::SceneObject o;
        o.id = doc.scene.next_id++;
        o.name = "model " + std::to_string(i);
        o.mesh = mesh;
        o.transform.translation = {static_cast<float>(i % 40) * 3.0F, static_cast<float>(i / 40) * 3.0F, 0.0F};
        doc.scene.objects.push_back(std::move(o));
    }
    doc.scene.selection = {doc.scene.objects[3].id};
    quorvel_app::panels::Window window{layers, tool, doc, view, tools, machine};

    const auto frame = [&] {
        quorvel_app::frame::Frame f;
        ImGui::NewFrame();
        (*kit)->begin_frame(f);
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("##bench", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        quorvel_app::panels::cards::scene_list(window, COLUMN_HEIGHT, COLUMN_WIDTH);
        quorvel_app::panels::cards::plate(window);
        ImGui::End();
        (*kit)->end_frame();
        ImGui::Render();
    };
    // The first frames lay out the foot and fill the tally's slot, as the program's do.
    for (int i = 0; i < 3; ++i) frame();
    for (auto _ : state) frame();
    state.counters["widgets"] = static_cast<double>((*kit)->tree().nodes().size());
    kit->reset();
    ImGui::DestroyContext(context);
}
BENCHMARK(left_column)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// A headless toolkit with the kit set up, as the program's frame has it.
struct Toolkit {
    ImGuiContext* context = nullptr;
    std::unique_ptr<quorvel_app::ui::Kit> kit;

    explicit Toolkit(ImVec2 size) {
        context = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = size;
        io.DeltaTime = 1.0F / 60.0F;
        io.MousePos = ImVec2(-1, -1);
        auto made = quorvel_app::ui::set_up(1);
        if (!made) {
            std::fprintf(stderr, "bench_panels: %s\n", made.error().c_str());
            std::exit(1);
        }
        kit = std::move(*made);
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(1)));
    }
    Toolkit(const Toolkit&) = delete;
    Toolkit& operator=(const Toolkit&) = delete;
    ~Toolkit() {
        kit.reset();
        ImGui::DestroyContext(context);
    }

    template <typename Draw>
    void frame(Draw&& draw) {
        quorvel_app::frame::Frame f;
        f.facts.time = ImGui::GetTime();
        ImGui::NewFrame();
        kit->begin_frame(f);
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("##bench", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        draw();
        ImGui::End();
        kit->end_frame();
        ImGui::Render();
    }
};

net_sdcp::printer::Printer board(const char* name, const char* id) {
    net_sdcp::printer::Printer p;
    p.name = name;
    p.model = "Saturn 4 Ultra";
    p.brand = "ELEGOO";
    p.mainboard_id = id;
    return p;
}

void chrome(benchmark::State& state) {
    Toolkit toolkit(ImVec2(1280, 800));
    bool layers = false;
    quorvel_app::workspace::Tool tool = quorvel_app::workspace::Tool::Drain;
    quorvel_app::state::Doc doc;
    quorvel_app::state::View view;
    view.stage_shown = true;
    quorvel_app::state::Tools tools;
    quorvel_app::state::Machine machine;
    // Two boards that answer, read once; the last scan just started, so none starts.
    for (const auto& b : {board("Left", "mb-1"), board("Right", "mb-2")}) {
        machine.network.boards.push_back(b);
        machine.network.answered.insert(quorvel_app::network::binding_key(b));
    }
    machine.network.last_scan = 0.0;
    machine.network.sent = quorvel_app::network::Sent{"Left", "plate.ctb"};
    // A model with an open edge and trapped resin, a slicing job at 42 %, a failure.
    quorvel_app::scene::SceneObject o;
    o.id = doc.scene.next_id++;
    o.name = "open.stl";
    o.mesh = std::make_shared<const core_geometry::mesh::Mesh>(bench::torus_of(2'000));
    o.summary.diagnostics.boundary_edges = 12;
    o.pockets.emplace_back();
    doc.scene.objects.push_back(std::move(o));
    machine.slicing.job = quorvel_app::job::SliceJob::replaying({});
    machine.slicing.job->total = 100;
    machine.slicing.job->done = 42;
    machine.status = quorvel_app::status::Status::Failed{"cannot load part.stl: not valid STL"};
    quorvel_app::panels::Window window{layers, tool, doc, view, tools, machine};

    const ImRect bar(8, 0, 1272, 44);
    const ImRect stage(76, 52, 930, 792);
    float chip_width = 0;
    const auto frame = [&] {
        toolkit.frame([&] {
            namespace tb = quorvel_app::panels::title_bar;
            const float right = tb::right_group(window, bar, false).Min.x;
            const float left = tb::left_group(window, ImRect(bar.Min.x, bar.Min.y, right, bar.Max.y)).Max.x;
            const float a = left + 12;
            const float b = right - 12;
            const float x0 = std::max(a, std::min(bar.GetCenter().x - chip_width / 2, b - chip_width));
            chip_width = tb::centred_chip(window, ImRect(x0, bar.Min.y, x0 + std::max(b - a, 0.0F), bar.Max.y),
                                          std::max(b - a, 0.0F));
            ImGui::SetCursorScreenPos(ImVec2(8, 52));
            quorvel_app::panels::cards::rail(window, 740);
            quorvel_app::panels::stage_notice::ui(window, stage);
        });
    };
    for (int i = 0; i < 3; ++i) frame();
    for (auto _ : state) frame();
    state.counters["widgets"] = static_cast<double>(toolkit.kit->tree().nodes().size());
    state.counters["cards"] = static_cast<double>(quorvel_app::panels::stage_notice::shown_this_frame().size());
}
BENCHMARK(chrome)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

namespace start = quorvel_app::panels::start;

// The start page's state: an empty document, and a profile folder with `recent` files
// whose pictures lie beside it.
struct StartPage {
    bool layers = false;
    quorvel_app::workspace::Tool tool = quorvel_app::workspace::Tool::Select;
    quorvel_app::state::Doc doc;
    quorvel_app::state::View view;
    quorvel_app::state::Tools tools;
    quorvel_app::state::Machine machine;
    quorvel_app::app::Environment environment;
    quorvel_app::panels::Window window{layers, tool, doc, view, tools, machine};

    StartPage() { window.environment = &environment; }
};

// Runs frames of the start page on `shelf`; with `first`, each timed frame is the
// first one of a new run (a new toolkit, nothing kept), else a later one.
void start_page(benchmark::State& state, StartPage& page, start::Shelf shelf, bool first) {
    const auto draw = [&] { start::ui(page.window); };
    if (first) {
        for (auto _ : state) {
            state.PauseTiming();
            {
                Toolkit toolkit(ImVec2(1280, 800));
                toolkit.frame([&] { start::show_shelf(shelf); });
                state.ResumeTiming();
                toolkit.frame(draw);
                state.PauseTiming();
            }
            state.ResumeTiming();
        }
        return;
    }
    Toolkit toolkit(ImVec2(1280, 800));
    toolkit.frame([&] { start::show_shelf(shelf); });
    for (int i = 0; i < 3; ++i) toolkit.frame(draw);
    for (auto _ : state) toolkit.frame(draw);
}

void start_test_prints_first(benchmark::State& state) {
    StartPage page;
    start_page(state, page, start::Shelf::TestPrints, true);
}
BENCHMARK(start_test_prints_first)->Unit(benchmark::kMillisecond)->Iterations(3);

void start_test_prints_later(benchmark::State& state) {
    StartPage page;
    start_page(state, page, start::Shelf::TestPrints, false);
}
BENCHMARK(start_test_prints_later)->Unit(benchmark::kMicrosecond);

// Eight recent models, each with its picture written beside a temporary profile folder.
struct RecentFolder {
    std::filesystem::path root = std::filesystem::temp_directory_path() / ("bench-panels-" + std::to_string(::getpid()));
    std::filesystem::path profiles = root / "config" / "profiles";

    explicit RecentFolder(StartPage& page) {
        std::filesystem::create_directories(profiles);
        page.environment.profile_dir = profiles;
        const auto folder = quorvel_app::recent::picture::folder_of(profiles);
        std::filesystem::create_directories(*folder);
        const quorvel_app::recent::picture::Model model{
            std::make_shared<const core_geometry::mesh::Mesh>(bench::torus_of(20'000)), {}};
        const auto png = quorvel_app::recent::picture::encoded(std::span(&model, 1), quorvel_app::recent::picture::BACKGROUND, quorvel_app::recent::picture::MODEL);
        for (int i = 0; i < 8; ++i) {
            const std::filesystem::path file = root / ("model-" + std::to_string(i) + ".stl");
            page.machine.recent.files.push_back({file, 1'700'000'000});
            if (png) (void)quorvel_app::recent::picture::write(quorvel_app::recent::picture::picture_path(*folder, file), *png);
        }
    }
    RecentFolder(const RecentFolder&) = delete;
    RecentFolder& operator=(const RecentFolder&) = delete;
    ~RecentFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
};

void start_recent_first(benchmark::State& state) {
    StartPage page;
    const RecentFolder folder(page);
    start_page(state, page, start::Shelf::Recent, true);
}
BENCHMARK(start_recent_first)->Unit(benchmark::kMillisecond)->Iterations(5);

void start_recent_later(benchmark::State& state) {
    StartPage page;
    const RecentFolder folder(page);
    start_page(state, page, start::Shelf::Recent, false);
}
BENCHMARK(start_recent_later)->Unit(benchmark::kMicrosecond);

// The shipped catalogue over a fresh temporary profile folder of its own, removed at
// the end; the machine state holds it.
struct TempCatalogue {
    std::filesystem::path folder;
    quorvel_app::state::Machine machine;

    explicit TempCatalogue(const char* stem) {
        std::string pattern = std::string("/tmp/") + stem + "-XXXXXX";
        folder = ::mkdtemp(pattern.data());
        auto bundled = printer_profiles::catalogue::Catalogue::bundled();
        if (!bundled) std::exit(1);
        machine.slicing.catalogue = std::move(*bundled);
        (void)machine.slicing.catalogue.overlay(folder);
    }
    ~TempCatalogue() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    TempCatalogue(const TempCatalogue&) = delete;
    TempCatalogue& operator=(const TempCatalogue&) = delete;
};

// The settings window over a catalogue of 60 support profiles and 60 presets of each
// kind, one page at a time: the frame headless, the toolkit's own work included.
struct SettingsCatalogue : TempCatalogue {
    SettingsCatalogue() : TempCatalogue("bench-settings") {
        auto& catalogue = machine.slicing.catalogue;
        for (int i = 0; catalogue.supports.size() < 60; ++i) {
            auto profile = printer_profiles::support::SupportProfile::medium();
            profile.name = "Profile " + std::to_string(i);
            (void)catalogue.save_support("profile-" + std::to_string(i), profile);
        }
        for (int i = 0; i < 60; ++i) {
            printer_profiles::settings::HollowState hollow;
            hollow.thickness_mm = 1.0F + static_cast<float>(i) * 0.05F;
            (void)catalogue.save_preset(printer_profiles::store::Kind::Hollow, "walls-" + std::to_string(i),
                                        printer_profiles::preset::Preset{
                                            "Walls " + std::to_string(i),
                                            quorvel_app::panels::inspector::presets::settings_table(hollow)});
            printer_profiles::settings::DrainState drain;
            (void)catalogue.save_preset(printer_profiles::store::Kind::Drain, "holes-" + std::to_string(i),
                                        printer_profiles::preset::Preset{
                                            "Holes " + std::to_string(i),
                                            quorvel_app::panels::inspector::presets::settings_table(drain)});
        }
        machine.settings.settings_open = true;
        machine.settings.pick_support(catalogue.supports, "heavy");
    }
};

void settings_page(benchmark::State& state, quorvel_app::settings::SettingsPage page) {
    Toolkit toolkit(ImVec2(1280, 800));
    SettingsCatalogue catalogue;
    bool layers = false;
    quorvel_app::workspace::Tool tool = quorvel_app::workspace::Tool::Select;
    quorvel_app::state::Doc doc;
    quorvel_app::state::View view;
    quorvel_app::state::Tools tools;
    quorvel_app::state::Machine& machine = catalogue.machine;
    machine.settings.settings_page = page;
    quorvel_app::panels::Window window{layers, tool, doc, view, tools, machine};
    const auto frame = [&] {
        toolkit.frame([&] { (void)quorvel_app::panels::settings::window(window, 1080, 720, true); });
    };
    for (int i = 0; i < 3; ++i) frame();
    for (auto _ : state) frame();
    state.counters["widgets"] = static_cast<double>(toolkit.kit->tree().nodes().size());
}
void settings_supports(benchmark::State& state) { settings_page(state, quorvel_app::settings::SettingsPage::Supports); }
BENCHMARK(settings_supports)->Unit(benchmark::kMicrosecond);
void settings_hollow(benchmark::State& state) { settings_page(state, quorvel_app::settings::SettingsPage::Hollow); }
BENCHMARK(settings_hollow)->Unit(benchmark::kMicrosecond);
void settings_general(benchmark::State& state) { settings_page(state, quorvel_app::settings::SettingsPage::General); }
BENCHMARK(settings_general)->Unit(benchmark::kMicrosecond);

// The share of the Hollow page that reads its 60 presets' records, as every frame does.
void settings_hollow_rows(benchmark::State& state) {
    SettingsCatalogue catalogue;
    for (auto _ : state) {
        auto rows = quorvel_app::panels::settings::presets::rows(catalogue.machine.slicing.catalogue,
                                                                printer_profiles::store::Kind::Hollow);
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(settings_hollow_rows)->Unit(benchmark::kMicrosecond);

// The machines window over the 100 compiled-in printers, 50 of the user's own and 200
// resins tuned for the first of them: the library's brand grid, a search, and the
// Resins tab with every row's tuned values worked out, one headless frame each.
struct MachinesCatalogue : TempCatalogue {
    MachinesCatalogue() : TempCatalogue("bench-machines") {
        auto& catalogue = machine.slicing.catalogue;
        std::vector<printer_profiles::printer::PrinterProfile> shipped;
        for (const auto& [id, entry] : catalogue.printers) shipped.push_back(entry.value);
        for (int i = 0; i < 50; ++i) {
            auto profile = shipped[static_cast<std::size_t>(i) % shipped.size()];
            profile.name = "Bench " + std::to_string(i);
            (void)catalogue.save_printer("bench-" + std::to_string(100 + i), profile);
        }
        for (int i = 0; i < 200; ++i) {
            printer_profiles::material::MaterialProfile resin;
            resin.name = "Resin " + std::to_string(i);
            resin.details.kind = i % 3 == 0 ? "Standard" : i % 3 == 1 ? "Tough" : "Water washable";
            printer_profiles::material::PrinterTuning tuning;
            tuning.exposure_s = 2.0F + static_cast<float>(i % 10) * 0.1F;
            tuning.layer_height_mm = 0.05F;
            resin.printers["bench-100"] = tuning;
            (void)catalogue.save_resin("resin-" + std::to_string(1000 + i), resin);
        }
    }
};

void machines_window(benchmark::State& state, const std::optional<std::string>& search) {
    Toolkit toolkit(ImVec2(1280, 800));
    MachinesCatalogue catalogue;
    bool layers = false;
    quorvel_app::workspace::Tool tool = quorvel_app::workspace::Tool::Select;
    quorvel_app::state::Doc doc;
    quorvel_app::state::View view;
    quorvel_app::state::Tools tools;
    quorvel_app::state::Machine& machine = catalogue.machine;
    machine.settings.open_machines(machine.slicing.catalogue, std::string_view("bench-100"), std::nullopt);
    if (search) machine.settings.library = quorvel_app::settings::Library{.search = *search, .brand = std::nullopt};
    quorvel_app::panels::Window window{layers, tool, doc, view, tools, machine};
    const auto frame = [&] { toolkit.frame([&] { quorvel_app::panels::settings::machines::window(window, true); }); };
    for (int i = 0; i < 3; ++i) frame();
    for (auto _ : state) frame();
    state.counters["widgets"] = static_cast<double>(toolkit.kit->tree().nodes().size());
}
void machines_brand_grid(benchmark::State& state) { machines_window(state, std::string()); }
BENCHMARK(machines_brand_grid)->Unit(benchmark::kMicrosecond);
void machines_search(benchmark::State& state) { machines_window(state, std::string("e")); }
BENCHMARK(machines_search)->Unit(benchmark::kMicrosecond);
void machines_resins_tab(benchmark::State& state) { machines_window(state, std::nullopt); }
BENCHMARK(machines_resins_tab)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
