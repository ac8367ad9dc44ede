// The layer preview's operations: opening sliced files of every family (written by the
// project's own writers) by name and by content, the failures of opening, decoding each
// family's layers through the preview, fitting decoded runs to the panel, the live
// stack's cut window and pictures from a real baked plate, the kept measurement's
// matching, the file identity key and every message word for word.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../../engine/core-pipeline/tests/small_files.hpp"
#include "core_base/error.hpp"
#include "core_pipeline/format.hpp"
#include "format_chitu/keystream.hpp"
#include "format_chitu/reader.hpp"
#include "core_format/zip.hpp"
#include "quorvel_app/state/state.hpp"
#include "model_files.hpp"
#include "quorvel_app/job/channel.hpp"
#include "quorvel_app/job/preview.hpp"
#include "quorvel_app/preview.hpp"
#include "quorvel_app/preview/sliced.hpp"
#include "quorvel_app/state/preview_steps.hpp"
#include "temp_folder.hpp"
#include "app_state.hpp"

namespace {

namespace pv = quorvel_app::preview;
namespace jp = quorvel_app::job::preview;
namespace fs = std::filesystem;
using core_pipeline::format::SlicedFormat;
using core_pipeline::read::Family;
using core_raster::runs::LayerRuns;
using PixelRun = core_raster::runs::Run;
using quorvel_app::files::Handed;
using pv::Shown;
using quorvel_app::status::Status;

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Handed in_memory(std::string name, std::vector<std::uint8_t> bytes) {
    return Handed(Handed::Bytes{.name = std::move(name),
                                .bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)),
                                .siblings = nullptr});
}

// The preview, the layer switch, the status line and an empty scene, as `sliced::open`
// takes them.
struct Opening {
    pv::Preview preview;
    bool layers = false;
    Status status;
    quorvel_app::scene::Scene scene;

    void open(const Handed& handed) { quorvel_app::sliced::open(preview, layers, status, handed, scene); }
    [[nodiscard]] const pv::ReadFile* file() const { return preview.source ? preview.source->file() : nullptr; }
    [[nodiscard]] std::string failure() const {
        const auto* f = status.get<Status::Failed>();
        return f != nullptr ? f->text : "(no failure: " + std::string(status.text()) + ")";
    }
};

// The raster settings of the small files' panel.
core_raster::rasterizer::RasterSettings small_panel() {
    core_raster::rasterizer::RasterSettings r;
    r.pitch_x_mm = small_files::PITCH_MM;
    r.pitch_y_mm = small_files::PITCH_MM;
    r.width_px = small_files::WIDTH;
    r.height_px = small_files::HEIGHT;
    return r;
}

// Every family, written by its own writer, opens under a name that claims nothing (by
// its content) as the family its extension claims, at its top layer with the layer
// switch on, and the preview decodes each layer back to the mask that went in, fitted
// to the panel.
TEST(SlicedOpen, EveryFamilyOpensByContentAndDecodesItsLayersThroughThePreview) {
    quorvel_app::testing::TempFolder folder;
    const auto job = small_files::job(4);
    for (const SlicedFormat kind : core_pipeline::format::all_choices()) {
        SCOPED_TRACE(std::string(kind.label()));
        const fs::path named = folder.path() / ("part." + std::string(kind.extension()));
        small_files::write_file(kind, job, named);
        const auto claimed = core_pipeline::read::claimed_by(named);
        ASSERT_TRUE(claimed.has_value());

        for (const bool by_name : {true, false}) {
            SCOPED_TRACE(by_name ? "by name" : "by content");
            Opening o;
            const Handed handed = by_name ? Handed::path(named) : in_memory("layers.bin", read_bytes(named));
            o.open(handed);
            const std::string name = by_name ? named.string() : "layers.bin";
            ASSERT_EQ(o.status, Status(Status::Message{"Opened " + name})) << o.failure();
            ASSERT_NE(o.file(), nullptr);
            EXPECT_EQ(o.file()->name, name);
            EXPECT_EQ(o.file()->opened->family().kind, claimed->kind);
            EXPECT_TRUE(o.layers);
            EXPECT_EQ(o.preview.layer_count, 4U);
            EXPECT_EQ(o.preview.shown, 3U);
            EXPECT_EQ(o.preview.source->top_of(3), o.file()->header.layers[3].z_mm);
            for (std::uint32_t i = 0; i < 4; ++i) {
                auto runs = o.preview.runs_of(i, small_panel());
                ASSERT_TRUE(runs.has_value()) << i << ": " << runs.error().debug();
                EXPECT_EQ(runs->width, small_files::WIDTH);
                EXPECT_EQ(runs->height, small_files::HEIGHT);
                EXPECT_EQ(small_files::pixels(*runs), small_files::pixels(small_files::mask(i))) << "layer " << i;
            }
            auto past = o.preview.runs_of(4, small_panel());
            ASSERT_FALSE(past.has_value());
            EXPECT_EQ(core_base::error::chain(past.error()),
                      "cannot decode layer 4: layer 4 was asked for in a file of 4 layers");
        }
    }
}

// A ZIP archive of one small entry named `entry`.
std::vector<std::uint8_t> zip_of(std::string_view entry) {
    core_format::zip::ZipWriter writer(std::make_unique<core_base::stream::VecWriter>());
    const std::vector<std::uint8_t> text = {'h', 'i'};
    EXPECT_TRUE(writer.deflated_entry(entry, text).has_value());
    auto out = writer.finish();
    EXPECT_TRUE(out.has_value());
    return static_cast<const core_base::stream::VecWriter&>(**out).bytes();
}

// The family the content shows, as opening a file whose name claims none looks for it.
std::optional<Family> sniffed(const std::vector<std::uint8_t>& bytes) {
    core_base::stream::MemoryReader in(bytes);
    auto found = core_pipeline::read::sniff(in);
    if (!found) return std::nullopt;
    return *found;
}

TEST(SlicedOpen, TheContentSniffFollowsItsTable) {
    const auto with_at = [](std::size_t at, std::vector<std::uint8_t> magic, std::size_t size = 16) {
        std::vector<std::uint8_t> b(std::max(size, at + magic.size()), 0);
        std::copy(magic.begin(), magic.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
        return b;
    };
    const auto text = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::optional<Family> family;
    };
    const Case cases[] = {
        {"ANYCUBIC", with_at(0, text("ANYCUBIC")), Family::of(Family::Kind::Anycubic)},
        {"PK with run.gcode", zip_of("run.gcode"), Family::of(Family::Kind::GcodeZip)},
        {"PK with slice.conf", zip_of("slice.conf"), Family::of(Family::Kind::Cws)},
        {"PK with neither", zip_of("notes.txt"), Family::of(Family::Kind::Sl1)},
        {"PK that is no archive", with_at(0, text("PK")), Family::of(Family::Kind::Sl1)},
        {"DLP-II", with_at(0, text("DLP-II")), Family::of(Family::Kind::Svgx)},
        {"CXSW3D at 4", with_at(4, text("CXSW3D")), Family::of(Family::Kind::Cxdlp)},
        {"GOO magic at 4", with_at(4, {7, 0, 0, 0, 'D', 'L', 'P', 0}), Family::of(Family::Kind::Goo)},
        {"CBDDLP word", with_at(0, {0x19, 0x00, 0xFD, 0x12}), Family::chitu()},
        {"CTB word", with_at(0, {0x86, 0x00, 0xFD, 0x12}), Family::chitu()},
        {"CTB v5 word", with_at(0, {0x06, 0x01, 0xFD, 0x12}), Family::chitu()},
        {"another word", with_at(0, {0x07, 0x01, 0xFD, 0x12}), std::nullopt},
        {"GOO magic cut short", with_at(4, {7, 0, 0, 0, 'D', 'L', 'P'}, 11), std::nullopt},
        {"3 bytes", text("PK!"), Family::of(Family::Kind::Sl1)},
        {"1 byte", text("P"), std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sniffed(c.bytes), c.family);
    }
}

// The content sniff's own cases: an archive holding neither "run.gcode" nor
// "slice.conf" is taken for SL1 (and fails as one), too-short files and unknown bytes
// are no sliced file, a file that cannot be read says so.
TEST(SlicedOpen, ContentThatNoFamilyTakesFailsToOpenAndChangesNothing) {
    quorvel_app::testing::TempFolder folder;
    const fs::path sl1 = folder.path() / "part.sl1";
    small_files::write_file(SlicedFormat::sl1(), small_files::job(2), sl1);
    Opening o;
    o.open(Handed::path(sl1));
    ASSERT_TRUE(o.file() != nullptr) << o.failure();
    const std::uint64_t identity = o.file()->identity;
    o.preview.shown = 0;

    struct Case {
        const char* what;
        Handed handed;
        std::string starts;
    };
    const Case cases[] = {
        {"an archive of neither kind, taken for SL1", in_memory("blob", zip_of("notes.txt")),
         "cannot open blob: "},
        {"a 1-byte file", in_memory("blob", {'P'}), "cannot open blob: "},
        {"a 3-byte file", in_memory("blob", {'P', 'K', 3}), "cannot open blob: "},
        {"unknown bytes", in_memory("blob", std::vector<std::uint8_t>(64, 0x55)),
         "cannot open blob: no reader recognises this file"},
        {"a GOO name over other bytes", in_memory("part.goo", std::vector<std::uint8_t>(64, 0x55)),
         "cannot open part.goo: "},
        {"a missing file", Handed::path(folder.path() / "gone.ctb"),
         "cannot read " + (folder.path() / "gone.ctb").string() + ": No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        o.layers = false;
        o.open(c.handed);
        EXPECT_TRUE(o.failure().starts_with(c.starts)) << o.failure();
        // The previous source stays, untouched.
        ASSERT_NE(o.file(), nullptr);
        EXPECT_EQ(o.file()->identity, identity);
        EXPECT_EQ(o.preview.shown, 0U);
        EXPECT_FALSE(o.layers);
    }
}

// A file of no layer is refused and the preview keeps what it showed; opening a file
// while a cut runs drops the cut, whose result is then ignored.
TEST(SlicedOpen, NoLayersKeepsThePreviousSourceAndAFileReplacesARunningCut) {
    quorvel_app::testing::TempFolder folder;
    const fs::path part = folder.path() / "part.goo";
    small_files::write_file(SlicedFormat::goo(), small_files::job(3), part);
    // The writers refuse an empty job: the same file with a layer count of 0 (GOO keeps
    // it big-endian at byte 195310).
    const fs::path empty = folder.path() / "empty.goo";
    {
        auto bytes = read_bytes(part);
        ASSERT_GT(bytes.size(), 195314U);
        std::fill_n(bytes.begin() + 195310, 4, std::uint8_t{0});
        std::ofstream(empty, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
    }

    quorvel_app::testing::AppState app;
    app.tool = quorvel_app::workspace::Tool::Check;
    auto& [layers, tool, doc, view, tools, machine] = app;
    quorvel_app::state::Parts parts = app.parts();
    auto& p = machine.preview;

    // A cut is running; its outcome (a stack of 9 layers) is already in its channel.
    auto [tx, rx] = quorvel_app::job::channel<jp::PreviewOutcome>();
    core_slicer::windows::Windows nine;
    for (int i = 0; i <= 9; ++i) nine.plan.boundaries.push_back(static_cast<float>(i));
    nine.middles.assign(9, 0.5F);
    ASSERT_TRUE(tx.send(jp::Built{.windows = nine, .solid = nullptr}));
    p.job = jp::PreviewJob{.receiver = std::move(rx), .fingerprint = 5};

    quorvel_app::sliced::open(p, layers, machine.status, Handed::path(part), doc.scene);
    ASSERT_TRUE(p.file_open());
    EXPECT_FALSE(p.job.has_value());
    EXPECT_FALSE(quorvel_app::state::preview_steps::take_preview(parts));
    EXPECT_TRUE(p.file_open());
    EXPECT_EQ(p.layer_count, 3U);
    EXPECT_EQ(p.shown, 2U);

    p.shown = 1;
    layers = false;
    quorvel_app::sliced::open(p, layers, machine.status, Handed::path(empty), doc.scene);
    EXPECT_EQ(machine.status.text(), empty.string() + " has no layers");
    EXPECT_NE(machine.status.get<Status::Failed>(), nullptr);
    ASSERT_TRUE(p.file_open());
    EXPECT_EQ(p.source->file()->name, part.string());
    EXPECT_EQ(p.shown, 1U);
    EXPECT_FALSE(layers);
}

// Moving a model after a file was opened closes the file with its message, and the
// render side sees a new generation.
TEST(SlicedOpen, MovingAModelAfterOpeningCloses) {
    quorvel_app::testing::TempFolder folder;
    const fs::path part = folder.path() / "part.ctb";
    small_files::write_file(SlicedFormat::ctb(4), small_files::job(3), part);
    quorvel_app::testing::AppState app;
    auto& [layers, tool, doc, view, tools, machine] = app;
    quorvel_app::state::Parts parts = app.parts();
    doc.scene.insert(quorvel_app::scene::Imported::make(
        "box", std::make_shared<const core_geometry::mesh::Mesh>(quorvel_app::testing::box_mesh({0, 0, 0}, {2, 2, 2})),
        {}, {}));

    quorvel_app::sliced::open(machine.preview, layers, machine.status, Handed::path(part), doc.scene);
    ASSERT_TRUE(machine.preview.file_open());
    const std::uint64_t generation = machine.preview.generation;
    quorvel_app::state::preview_steps::refresh(parts, 1);
    EXPECT_TRUE(machine.preview.file_open());
    // The 3D stage beside the mask cuts at the shown (top) layer of the file.
    const auto& entries = machine.preview.source->file()->header.layers;
    EXPECT_EQ(view.layer_span, (std::optional<std::pair<float, float>>({entries[1].z_mm, entries[2].z_mm})));

    doc.scene.objects.front().transform.translation.x += 1;
    quorvel_app::state::preview_steps::refresh(parts, 1);
    EXPECT_FALSE(machine.preview.source.has_value());
    EXPECT_EQ(machine.status, Status(Status::Message{"The plate changed, so the opened file was closed"}));
    EXPECT_EQ(machine.preview.generation, generation + 1);
}

// A CTB file whose header carries a layer key has its layer blocks scrambled with the
// published keystream: the preview decodes them back; the project's own files carry
// key 0 and are read as they are. An empty block decodes to nothing, padded dark.
TEST(PreviewRunsOf, CtbLayersAreUnscrambledOnlyUnderANonZeroKey) {
    quorvel_app::testing::TempFolder folder;
    const fs::path plain = folder.path() / "plain.ctb";
    small_files::write_file(SlicedFormat::ctb(5), small_files::job(3), plain);
    auto opened = core_pipeline::read::open_file(plain);
    ASSERT_TRUE(opened.has_value());
    const auto& chitu = std::get<format_chitu::reader::ChituFile>(opened->variant());
    EXPECT_EQ(chitu.layer_key(), 0U);

    // The same file with key 0x1234 and its blocks scrambled.
    std::vector<std::uint8_t> bytes = read_bytes(plain);
    constexpr std::uint32_t KEY = 0x1234;
    for (int i = 0; i < 4; ++i) bytes[100 + i] = static_cast<std::uint8_t>(KEY >> (8 * i));
    const auto& layers = opened->file().layers;
    for (std::uint32_t i = 0; i < layers.size(); ++i) {
        std::span<std::uint8_t> block(bytes.data() + layers[i].offset, layers[i].length);
        format_chitu::keystream::apply(block, KEY, i);
    }
    for (const bool scrambled : {false, true}) {
        Opening o;
        o.open(scrambled ? in_memory("keyed.ctb", bytes) : Handed::path(plain));
        ASSERT_NE(o.file(), nullptr) << o.failure();
        for (std::uint32_t i = 0; i < 3; ++i) {
            auto runs = o.preview.runs_of(i, small_panel());
            ASSERT_TRUE(runs.has_value()) << runs.error().debug();
            EXPECT_EQ(small_files::pixels(*runs), small_files::pixels(small_files::mask(i)));
        }
    }

    auto none = format_chitu::reader::decode_ctb_layer({}, KEY, 2);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(pv::fit_to_panel(LayerRuns{.runs = *none, .width = 4, .height = 2}, 4, 2).runs,
              (std::vector<PixelRun>{{8, 0}}));
}

TEST(PreviewRunsOf, DecodedRunsAreFittedToThePanel) {
    struct Case {
        const char* what;
        std::vector<PixelRun> in;
        std::vector<PixelRun> out;
    };
    const Case cases[] = {
        {"exact", {{3, 9}, {9, 0}}, {{3, 9}, {9, 0}}},
        {"short, padded dark", {{5, 200}}, {{5, 200}, {7, 0}}},
        {"short ending dark, merged", {{2, 7}, {3, 0}}, {{2, 7}, {10, 0}}},
        {"long, cut", {{10, 1}, {5, 2}, {9, 3}}, {{10, 1}, {2, 2}}},
        {"equal neighbours and zero lengths merged", {{2, 4}, {0, 9}, {3, 4}, {7, 0}}, {{5, 4}, {7, 0}}},
        {"nothing", {}, {{12, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto fitted = pv::fit_to_panel(LayerRuns{.runs = c.in, .width = 1, .height = 1}, 4, 3);
        EXPECT_EQ(fitted.runs, c.out);
        EXPECT_EQ(fitted.width, 4U);
        EXPECT_EQ(fitted.height, 3U);
    }
    // A header's panel past 32 bits of pixels is held to 4294967295.
    const auto huge = pv::fit_to_panel(LayerRuns{.runs = {{5, 9}}}, 100000, 100000);
    EXPECT_EQ(huge.runs, (std::vector<PixelRun>{{5, 9}, {4294967290U, 0}}));
}

// ---- The live stack, cut from a real baked plate.

// A 1 mm panel of 20 × 16 pixels; on it a box standing on the plate (x 2-6, y 2-6,
// z 0-1) and a box floating beside it (x 10-14, y 9-13, z 2-3), cut in 0.5 mm layers
// in windows of 2 layers.
struct LivePlate {
    pv::Preview preview;
    core_raster::rasterizer::RasterSettings raster;

    LivePlate() {
        raster.pitch_x_mm = 1;
        raster.pitch_y_mm = 1;
        raster.width_px = 20;
        raster.height_px = 16;
        raster.hard_edges = true;
        std::vector<core_engine::plate::Model> models;
        for (const auto& [low, high] : {std::pair<quorvel_app::testing::Vec3, quorvel_app::testing::Vec3>{
                                            {2, 2, 0}, {6, 6, 1}},
                                        {{10, 9, 2}, {14, 13, 3}}}) {
            core_engine::plate::Model m;
            m.mesh = std::make_shared<const core_geometry::mesh::Mesh>(quorvel_app::testing::box_mesh(low, high));
            models.push_back(std::move(m));
        }
        auto built = jp::run(jp::PreviewRequest{.models = std::move(models),
                                                .stack = {.slice_window = 2, .layer_height_mm = 0.5F},
                                                .fingerprint = 77,
                                                .parallelism = 1});
        EXPECT_TRUE(built.has_value()) << built.error();
        const std::size_t n = built->windows.layer_count();
        preview.source.emplace(pv::Source{.layer_count = n,
                                          .content = pv::LiveStack{.windows = std::move(built->windows),
                                                                   .solid = std::move(built->solid),
                                                                   .fingerprint = 77}});
        preview.layer_count = n;
    }
    [[nodiscard]] const pv::LiveStack& live() const { return *preview.source->live(); }
};

// The lit pixels of a layer as (column, row) pairs.
std::vector<std::pair<std::uint32_t, std::uint32_t>> lit(const LayerRuns& runs) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    const auto mask = runs.to_mask();
    for (std::uint32_t i = 0; i < mask.pixels.size(); ++i) {
        if (mask.pixels[i] != 0) out.emplace_back(i % mask.width, i / mask.width);
    }
    return out;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> block(std::uint32_t x0, std::uint32_t x1, std::uint32_t y0,
                                                           std::uint32_t y1) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (std::uint32_t y = y0; y < y1; ++y) {
        for (std::uint32_t x = x0; x < x1; ++x) out.emplace_back(x, y);
    }
    return out;
}

TEST(PreviewFull, TheLiveStackIsSeenFromAboveWithItsFloatingIslandAndCutInWindows) {
    LivePlate plate;
    auto& p = plate.preview;
    ASSERT_EQ(p.layer_count, 6U);

    // Layer 0: the standing box, row 0 at the plate's largest y (rows 16 - 6 to 16 - 2).
    p.shown = 0;
    auto first = p.full(plate.raster);
    ASSERT_TRUE(first.has_value()) << core_base::error::chain(first.error());
    EXPECT_EQ(lit(first->get().printed), block(2, 6, 10, 14));
    EXPECT_TRUE(lit(first->get().islands).empty());
    ASSERT_TRUE(plate.live().decoded.has_value());
    EXPECT_EQ(plate.live().decoded->first, 0U);
    EXPECT_EQ(plate.live().decoded->end, 2U);

    // Layer 4, the floating box's first: cut in the window [4, 6); layer 3 under it is
    // cut alone and the window stays. The whole box is an island.
    p.shown = 4;
    auto floating = p.full(plate.raster);
    ASSERT_TRUE(floating.has_value()) << core_base::error::chain(floating.error());
    EXPECT_EQ(lit(floating->get().printed), block(10, 14, 3, 7));
    EXPECT_EQ(lit(floating->get().islands), block(10, 14, 3, 7));
    EXPECT_EQ(plate.live().decoded->first, 4U);
    const auto* cut = plate.live().decoded->sliced.layers.data();

    // Layer 5 is in the same window: nothing is cut again, and it stands on layer 4.
    p.shown = 5;
    auto top = p.full(plate.raster);
    ASSERT_TRUE(top.has_value());
    EXPECT_EQ(plate.live().decoded->sliced.layers.data(), cut);
    EXPECT_TRUE(lit(top->get().islands).empty());

    // A still frame decodes nothing: the same picture comes back.
    const Shown* before = &top->get();
    auto again = p.full(plate.raster);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(&again->get(), before);
}

// Island removal's erased pieces, measured with row 0 at the plate's y = 0, are taken
// out of the picture at the rows the picture shows them in.
TEST(PreviewFull, ErasedPiecesComeOffThePictureWhereItShowsThem) {
    LivePlate plate;
    auto& p = plate.preview;
    p.shown = 4;
    p.wanted.remove_islands = true;
    // The measurement erases the floating box's first layer: rows 9-12, columns 10-13.
    core_analysis::stack::Measured measured;
    core_analysis::stack::Erased erased{.layer = 4, .stretches = {}};
    for (std::uint32_t row = 9; row < 13; ++row) erased.stretches.push_back({.row = row, .x_start = 10, .x_end = 14});
    measured.erased.push_back(erased);
    p.measurement = pv::Measurement{.key = {.source = 77, .settings = p.wanted, .raster = plate.raster},
                                    .measured = std::move(measured)};

    auto shown = p.full(plate.raster);
    ASSERT_TRUE(shown.has_value()) << core_base::error::chain(shown.error());
    EXPECT_TRUE(lit(shown->get().printed).empty());
    EXPECT_TRUE(p.picture->first.islands_removed);

    // Without island removal wanted the pieces stay.
    p.wanted.remove_islands = false;
    p.measurement->key.settings.remove_islands = false;
    auto kept = p.full(plate.raster);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(lit(kept->get().printed), block(10, 14, 3, 7));
    EXPECT_FALSE(p.picture->first.islands_removed);
}

TEST(PreviewFull, AFileShowsNoIslandMarksAndLayerZeroNoIslands) {
    quorvel_app::testing::TempFolder folder;
    const fs::path part = folder.path() / "part.goo";
    small_files::write_file(SlicedFormat::goo(), small_files::job(3), part);
    Opening o;
    o.open(Handed::path(part));
    ASSERT_NE(o.file(), nullptr);
    auto& p = o.preview;
    p.wanted.remove_islands = true;
    p.shown = 0;
    auto zero = p.full(small_panel());
    ASSERT_TRUE(zero.has_value());
    EXPECT_EQ(zero->get().islands.runs, (std::vector<PixelRun>{{small_files::WIDTH * small_files::HEIGHT, 0}}));
    EXPECT_EQ(small_files::pixels(zero->get().printed), small_files::pixels(small_files::mask(0)));
    EXPECT_FALSE(p.picture->first.islands_removed);
    EXPECT_EQ(p.measured(small_panel(), p.wanted), nullptr);
}

TEST(PreviewMeasured, OnlyAMeasurementOfThisSourceSettingsAndPanelIsShown) {
    LivePlate plate;
    auto& p = plate.preview;
    const pv::MeasureSettings wanted{.from_layer = 3, .bottom_layers = 3, .hanging_passes = 2};
    p.measurement = pv::Measurement{.key = {.source = 77, .settings = wanted, .raster = plate.raster}, .measured = {}};
    EXPECT_EQ(p.measured(plate.raster, wanted), &p.measurement->measured);

    auto other = plate.raster;
    other.grey_levels = 4;
    auto nan = plate.raster;
    nan.pitch_x_mm = std::nanf("");
    auto settings = wanted;
    settings.compensation.hole_offset_mm = 0.01F;
    auto islands = wanted;
    islands.remove_islands = true;
    EXPECT_EQ(p.measured(other, wanted), nullptr);
    EXPECT_EQ(p.measured(plate.raster, settings), nullptr);
    EXPECT_EQ(p.measured(plate.raster, islands), nullptr);
    p.measurement->key.raster = nan;
    EXPECT_EQ(p.measured(nan, wanted), nullptr);  // a NaN pitch never matches
    p.measurement->key.raster = plate.raster;
    p.measurement->key.source = 78;
    EXPECT_EQ(p.measured(plate.raster, wanted), nullptr);
}

TEST(PreviewMessages, EveryFailureReadsWordForWord) {
    pv::Preview empty;
    auto full = empty.full({});
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error().message(), "no sliced stack to preview");
    auto runs = empty.runs_of(0, {});
    ASSERT_FALSE(runs.has_value());
    EXPECT_EQ(runs.error().message(), "no plate to preview");

    LivePlate plate;
    auto past = plate.preview.runs_of(6, plate.raster);
    ASSERT_FALSE(past.has_value());
    EXPECT_EQ(past.error().message(), "layer 6 is not in the stack");
    // A panel of no pixels: the rasteriser refuses it for the layer's height.
    auto zero = plate.raster;
    zero.width_px = 0;
    auto refused = plate.preview.runs_of(2, zero);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(core_base::error::chain(refused.error()).starts_with("cannot rasterise the layer at z = 1.250 mm: "))
        << core_base::error::chain(refused.error());

    // The cut's own failures, and a file's.
    auto cause = core_base::error::share(core_base::error::IoError::unexpected_eof());
    EXPECT_EQ(pv::PreviewError::cannot_cut_window(cause).message(), "cannot cut the layers being previewed");
    EXPECT_EQ(pv::PreviewError::cannot_cut_layer(cause).message(),
              "cannot cut the layer under the one being previewed");
    EXPECT_EQ(core_base::error::chain(pv::PreviewError::cannot_decode(3, cause)),
              "cannot decode layer 3: unexpected end of data");
    pv::LiveStack uncut;
    uncut.windows = plate.live().windows;
    plate.preview.source->content = std::move(uncut);  // no solid to cut
    plate.preview.shown = 1;
    auto lost = plate.preview.full(plate.raster);
    ASSERT_FALSE(lost.has_value());
    EXPECT_EQ(lost.error().message(), "cannot cut the layers being previewed");
}

TEST(PreviewIdentity, SameBufferSameKeyEqualBytesElsewhereAnotherAndPathsByComponents) {
    const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2, 3});
    const Handed a(Handed::Bytes{.name = "part.goo", .bytes = bytes, .siblings = nullptr});
    const Handed b(Handed::Bytes{.name = "part.goo", .bytes = bytes, .siblings = nullptr});
    const Handed copy = in_memory("part.goo", {1, 2, 3});
    EXPECT_EQ(pv::file_identity(a), pv::file_identity(b));
    EXPECT_NE(pv::file_identity(a), pv::file_identity(copy));

    quorvel_app::testing::TempFolder folder;
    const fs::path file = folder.path() / "part.goo";
    std::ofstream(file) << "abc";
    const auto key = pv::file_identity(Handed::path(file));
    EXPECT_EQ(pv::file_identity(Handed::path(folder.path() / "." / "part.goo")), key);
    EXPECT_NE(pv::file_identity(Handed::path(folder.path() / "part.go")), key);
    std::ofstream(file, std::ios::app) << "def";
    EXPECT_NE(pv::file_identity(Handed::path(file)), key);
}

}  // namespace
