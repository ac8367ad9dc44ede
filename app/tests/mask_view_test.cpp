// The layer mask view: its arithmetic (fit, zoom about the pointer, bounded pan, the
// visible part and the detail window, the header, the rings) as pure functions, the
// picture's colours, and whole frames in a headless toolkit context (messages, the
// header's scale, zoom and double-click through real events, the rings of the current
// layer only).

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core_base/stream.hpp"
#include "core_format/job.hpp"
#include "format_goo/writer.hpp"
#include "headless.hpp"
#include "quorvel_app/panels/stage.hpp"
#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/preview/mask_view.hpp"
#include "quorvel_app/preview/sliced.hpp"
#include "quorvel_app/render/mask_textures.hpp"
#include "quorvel_app/state/state.hpp"
#include "temp_folder.hpp"

namespace {

namespace mv = quorvel_app::preview::mask;
namespace mt = quorvel_app::render::mask_textures;
namespace pv = quorvel_app::preview;
namespace fs = std::filesystem;
using core_raster::rasterizer::RasterSettings;
using core_raster::runs::GreyMask;
using core_raster::runs::LayerRuns;
using mv::Box;
using quorvel_app::preview::picture::PixelRect;
using quorvel_app::testing::Headless;
using quorvel_app::ui::access::Role;

RasterSettings panel(std::uint32_t w, std::uint32_t h, float pitch = 0.05F) {
    RasterSettings r;
    r.pitch_x_mm = pitch;
    r.pitch_y_mm = pitch;
    r.width_px = w;
    r.height_px = h;
    return r;
}

// ---- Arithmetic.

TEST(MaskFit, ThePanelKeepsItsAspectCentredInTheInnerArea) {
    const Box inner = mv::inner_of(Box{0, 0, 436, 336});
    EXPECT_EQ(inner, (Box{18, 18, 418, 318}));
    // A 2:1 panel in a 400 x 300 area: 400 x 200, centred vertically.
    const auto wide = mv::fit(inner, panel(2000, 1000));
    EXPECT_EQ(wide.box, (Box{18, 68, 418, 268}));
    EXPECT_FLOAT_EQ(wide.kx, 0.2F);
    EXPECT_FLOAT_EQ(wide.ky, 0.2F);
    // A 1:2 panel: 150 x 300, centred horizontally.
    const auto tall = mv::fit(inner, panel(500, 1000));
    EXPECT_EQ(tall.box, (Box{143, 18, 293, 318}));
    // Non-square pixels count in millimetres.
    auto odd = panel(1000, 1000);
    odd.pitch_x_mm = 0.1F;
    EXPECT_EQ(mv::fit(inner, odd).box, (Box{18, 68, 418, 268}));
    // No usable aspect: the inner area itself; a too small area collapses, never negative.
    EXPECT_EQ(mv::fit(inner, panel(0, 1000)).box, inner);
    const Box tiny = mv::inner_of(Box{0, 0, 20, 50});
    EXPECT_EQ(tiny.width(), 0.0F);
    EXPECT_EQ(tiny.height(), 14.0F);
}

TEST(MaskZoom, NeverBelowOneAtMost48PointsAPixelAndAboutThePointer) {
    const auto f = mv::fit(Box{0, 0, 400, 200}, panel(2000, 1000));  // 0.2 points a pixel
    EXPECT_FLOAT_EQ(mv::zoom_limit(f, 2000), 240.0F);
    EXPECT_EQ(mv::zoom_limit(mv::fit(Box{0, 0, 400, 200}, panel(100, 50)), 100), 12.0F);
    EXPECT_EQ(mv::zoom_limit(mv::fit(Box{0, 0, 400, 200}, panel(4, 2)), 4), 1.0F);

    // Out from 1 stays at 1, the pan as it was.
    const auto out = mv::zoomed(std::nullopt, 1.0F, mv::scroll_factor(-50), {300, 50}, f, 2000, 1000);
    EXPECT_EQ(out.zoom, 1.0F);
    EXPECT_EQ(out.pan, (std::optional<std::array<float, 2>>({1000, 500})));
    // No scroll changes nothing.
    EXPECT_FALSE(mv::zoomed(std::nullopt, 1.0F, 1.0F, {300, 50}, f, 2000, 1000).pan.has_value());

    // In by e^0.2 about (300, 50): the mask pixel under the pointer stays under it.
    const float factor = mv::scroll_factor(50);
    EXPECT_FLOAT_EQ(factor, std::exp(0.2F));
    const auto in = mv::zoomed(std::nullopt, 1.0F, factor, {300, 50}, f, 2000, 1000);
    EXPECT_FLOAT_EQ(in.zoom, factor);
    ASSERT_TRUE(in.pan.has_value());
    const auto pixel_under = [&](const mv::Zoomed& z, float x, float y) {
        const Box image = mv::image_of(f, z.pan, z.zoom, 2000, 1000);
        return std::array<float, 2>{(x - image.x0) / image.width() * 2000, (y - image.y0) / image.height() * 1000};
    };
    const auto before = pixel_under({1.0F, std::nullopt}, 300, 50);
    const auto after = pixel_under(in, 300, 50);
    EXPECT_NEAR(after[0], before[0], 1e-2);
    EXPECT_NEAR(after[1], before[1], 1e-2);
    // Far in is held at the limit.
    EXPECT_FLOAT_EQ(mv::zoomed(in.pan, 200.0F, 10.0F, {200, 100}, f, 2000, 1000).zoom, 240.0F);
}

TEST(MaskPan, DragsMoveThePanCentreAndItNeverLeavesTheMask) {
    const auto f = mv::fit(Box{0, 0, 400, 200}, panel(2000, 1000));
    // 20 points right at zoom 2 move the centre 50 pixels left.
    EXPECT_EQ(mv::dragged(std::nullopt, {20, 0}, 2.0F, f, 2000, 1000), (std::array<float, 2>{950, 500}));
    EXPECT_EQ(mv::dragged(std::array<float, 2>{10, 990}, {1e6F, -1e6F}, 1.0F, f, 2000, 1000),
              (std::array<float, 2>{0, 1000}));
    EXPECT_EQ(mv::dragged(std::nullopt, {-1e6F, 1e6F}, 1.0F, f, 2000, 1000), (std::array<float, 2>{2000, 0}));
    // The image follows the pan: centred by default, at the fit's box at zoom 1.
    EXPECT_EQ(mv::image_of(f, std::nullopt, 1.0F, 2000, 1000), f.box);
    EXPECT_EQ(mv::image_of(f, std::array<float, 2>{0, 0}, 2.0F, 2000, 1000), (Box{200, 100, 1000, 500}));
}

TEST(MaskDetail, TheVisiblePartDecidesTheDetailAndItsWindowIsPaddedWithinTheLimit) {
    // A 2560 x 1620 panel at zoom 1: all of it shows, too wide for a detail.
    const Box inner{0, 0, 512, 324};
    const auto f = mv::fit(inner, panel(2560, 1620));
    const Box whole = mv::image_of(f, std::nullopt, 1.0F, 2560, 1620);
    const PixelRect all = mv::visible_of(inner, whole, 2560, 1620);
    EXPECT_EQ(all, (PixelRect{0, 0, 2560, 1620}));
    EXPECT_FALSE(mv::wants_detail(all));
    // Zoomed 2 about the centre: the middle 1280 x 810 shows.
    const Box zoomed = mv::image_of(f, std::nullopt, 2.0F, 2560, 1620);
    const PixelRect middle = mv::visible_of(inner, zoomed, 2560, 1620);
    EXPECT_EQ(middle, (PixelRect{640, 405, 1920, 1215}));
    EXPECT_TRUE(mv::wants_detail(middle));
    // Padded by min(size / 2, (2048 - size) / 2): 384 across, 405 down (clamped to the panel).
    EXPECT_EQ(mv::grown(middle, 2560, 1620), (PixelRect{256, 0, 2304, 1620}));
    // A small part is padded by half its size; a part at the edge is clamped.
    EXPECT_EQ(mv::grown(PixelRect{10, 100, 30, 110}, 2560, 1620), (PixelRect{0, 95, 40, 115}));
    EXPECT_TRUE(mv::wants_detail(PixelRect{0, 0, 2048, 1}));
    EXPECT_FALSE(mv::wants_detail(PixelRect{0, 0, 2049, 10}));
    EXPECT_FALSE(mv::wants_detail(PixelRect{5, 5, 5, 10}));
    // Off the image nothing shows.
    EXPECT_EQ(mv::visible_of(inner, Box{600, 0, 700, 100}, 10, 10).width(), 0U);
    // The detail lands on its part of the image.
    EXPECT_EQ(mv::placed(PixelRect{256, 0, 2304, 1620}, zoomed, 2560, 1620),
              (Box{zoomed.x0 + 256 * 0.4F, zoomed.y0, zoomed.x0 + 2304 * 0.4F, zoomed.y1}));
}

TEST(MaskHeader, ScaleAndHint) {
    EXPECT_EQ(mv::header(false, 2560, 1620, 1.0F), "Layer mask   1 : 2   scroll to zoom, drag to move");
    EXPECT_EQ(mv::header(true, 2560, 1620, 2.25F), "Layer mask   1 : 1   x2.2   double-click to fit");
    EXPECT_EQ(mv::header(false, 11520, 5120, 1.5F), "Layer mask   1 : 6   x1.5   double-click to fit");
    EXPECT_EQ(mv::header(false, 2048, 2049, 1.0F), "Layer mask   1 : 2   scroll to zoom, drag to move");
    EXPECT_EQ(mv::header(false, 0, 0, 1.0F), "Layer mask   1 : 1   scroll to zoom, drag to move");
}

TEST(MaskRings, RedForIslandsAmberOtherwiseAtTheirPlaceOnTheImage) {
    using core_analysis::stack::Kind;
    for (const Kind k : {Kind::Island, Kind::Hanging}) EXPECT_EQ(mv::ring_colour(k), (std::array<std::uint8_t, 3>{239, 91, 75}));
    for (const Kind k : {Kind::Neck, Kind::Peel, Kind::SuctionCup, Kind::Thin}) {
        EXPECT_EQ(mv::ring_colour(k), (std::array<std::uint8_t, 3>{232, 176, 67}));
    }
    EXPECT_EQ(mv::ring_fill({239, 91, 75}), (std::array<std::uint8_t, 4>{43, 16, 14, 46}));
    EXPECT_EQ(mv::ring_fill({232, 176, 67}), (std::array<std::uint8_t, 4>{42, 32, 12, 46}));
    const Box image{100, 50, 300, 150};
    EXPECT_EQ(mv::ring_centre(image, 25, 10, 100, 50, false), (std::array<float, 2>{150, 70}));
    // The live stack is drawn with row 0 at the plate's far edge.
    EXPECT_EQ(mv::ring_centre(image, 25, 10, 100, 50, true), (std::array<float, 2>{150, 130}));
}

TEST(MaskPicture, IslandPixelsAreRedLitPixelsGreyTheRestBlack) {
    const GreyMask printed{.pixels = {0, 128, 255, 40, 0, 255}, .width = 3, .height = 2};
    const GreyMask islands{.pixels = {255, 0, 255, 255, 0}, .width = 3, .height = 2};  // one short
    const auto rgba = mt::coloured(printed, islands);
    EXPECT_EQ(rgba.width, 3U);
    EXPECT_EQ(rgba.height, 2U);
    EXPECT_EQ(rgba.rgba, (std::vector<std::uint8_t>{0,   0,   0,  255, 128, 128, 128, 255, 239, 91, 75, 255,
                                                    239, 91,  75, 255, 0,   0,   0,   255, 0,   0,  0,  255}));
}

TEST(MaskRaster, AFileWithoutAPanelTakesThePrintersAndNoneGivesNothing) {
    pv::Preview p;
    quorvel_app::slicing::Slicing slicing;
    EXPECT_FALSE(mv::raster_for(p, slicing).has_value());
    printer_profiles::printer::PrinterProfile printer;
    printer.display = {.width_px = 2560, .height_px = 1620, .width_mm = 128, .height_mm = 81, .grey_floor = 3};
    slicing.printer = printer;
    pv::ReadFile file;
    file.header.width_px = 100;
    file.header.height_px = 0;  // no usable panel
    file.header.display_mm = core_format::reader::DisplaySize{10, 10};
    file.header.layers.push_back({});
    p.source = pv::Source{.layer_count = 1, .content = std::move(file)};
    auto r = mv::raster_for(p, slicing);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->width_px, 2560U);
    EXPECT_EQ(r->grey_floor, 3);
    EXPECT_FALSE(r->mirror_x || r->mirror_y);
    // With one, the file's own: no grey floor, levels or blur.
    auto& header = std::get<pv::ReadFile>(p.source->content).header;
    header.height_px = 50;
    r = mv::raster_for(p, slicing);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->width_px, 100U);
    EXPECT_FLOAT_EQ(r->pitch_x_mm, 0.1F);
    EXPECT_FLOAT_EQ(r->pitch_y_mm, 0.2F);
    EXPECT_EQ(r->grey_floor, 0);
    header.display_mm->width = std::numeric_limits<float>::infinity();
    EXPECT_EQ(mv::raster_for(p, slicing)->width_px, 2560U);
}

// ---- Frames.

// Writes a GOO file of `layers` layers over a w × h panel of 0.05 mm pixels, each layer
// lit in its left half.
void write_goo(const fs::path& path, std::uint32_t w, std::uint32_t h, std::uint32_t layers) {
    core_format::job::PrintJob job;
    job.printer.name = "Mask bench";
    job.printer.display = {.width_px = w,
                           .height_px = h,
                           .width_mm = static_cast<float>(w) * 0.05F,
                           .height_mm = static_cast<float>(h) * 0.05F,
                           .grey_floor = 0};
    job.material.layer_height_mm = 0.05F;
    for (std::uint32_t i = 0; i <= layers; ++i) job.heights_mm.push_back(static_cast<float>(i) * 0.05F);
    job.top_mm = job.heights_mm.back();
    job.pixel_mm = {0.05F, 0.05F};
    job.panel_px = {w, h};
    job.binary = true;
    auto out = core_base::stream::FileWriter::create(path);
    ASSERT_TRUE(out.has_value());
    auto sink = format_goo::writer::GooWriter{}.begin(
        job, std::make_unique<core_base::stream::FileWriter>(std::move(*out)));
    ASSERT_TRUE(sink.has_value());
    for (std::uint32_t i = 0; i < layers; ++i) {
        core_raster::runs::RunBuilder b(w * h);
        for (std::uint32_t y = 0; y < h; ++y) {
            b.push(w / 2, 255);
            b.push(w - w / 2, 0);
        }
        auto encoded = std::as_const(*sink).encode(LayerRuns{.runs = b.take(), .width = w, .height = h});
        ASSERT_TRUE(sink->push(std::move(encoded)).has_value());
    }
    ASSERT_TRUE(std::move(*sink).finish(1.0F).has_value());
}

// The application's parts and a mask view drawn over (40, 30) to (640, 430).
struct MaskFrame {
    bool layers = true;
    quorvel_app::workspace::Tool tool = quorvel_app::workspace::Tool::Select;
    quorvel_app::state::Doc doc;
    quorvel_app::state::View view;
    quorvel_app::state::Tools tools;
    quorvel_app::state::Machine machine;
    ImRect rect{40, 30, 640, 430};

    MaskFrame() { mt::shared().clear(); }

    Headless::Draw draw() {
        return [this] {
            auto w = quorvel_app::panels::Window{layers, tool, doc, view, tools, machine};
            quorvel_app::panels::stage::mask(w, rect, rect);
        };
    }
    void open(const fs::path& path) {
        quorvel_app::sliced::open(machine.preview, layers, machine.status, quorvel_app::files::Handed::path(path),
                                  doc.scene);
        ASSERT_TRUE(machine.preview.file_open()) << machine.status.text();
    }
    // The labels drawn this frame.
    static std::vector<std::string> labels(const Headless& h) {
        std::vector<std::string> out;
        for (const auto& n : h.tree().nodes()) {
            if (n.role == Role::Label) out.push_back(n.label);
        }
        return out;
    }
    static void scroll(Headless& h, float notches) {
        h.push(quorvel_app::platform::events::Scroll{.dx = 0, .dy = notches});
    }
};

TEST(MaskFrames, WithoutAPanelOrAStackOnlyTheirMessageShows) {
    Headless h;
    MaskFrame f;
    h.frame(f.draw());
    EXPECT_EQ(MaskFrame::labels(h), (std::vector<std::string>{"Pick a machine to know the panel to draw the layers on."}));
    ImFont* font = quorvel_app::ui::fonts::get(quorvel_app::ui::fonts::Family::proportional(), 11);
    const ImRect corner(58, 48, 70, 62);
    EXPECT_TRUE(h.drew_glyph(font, 'P', &corner));

    printer_profiles::printer::PrinterProfile printer;
    printer.display = {.width_px = 2560, .height_px = 1620, .width_mm = 128, .height_mm = 81};
    f.machine.slicing.printer = printer;
    h.frame();
    EXPECT_EQ(MaskFrame::labels(h), (std::vector<std::string>{"No stack to show yet."}));
}

TEST(MaskFrames, ALargePanelReadsOneToTwoUntilZoomedInAndADoubleClickFits) {
    quorvel_app::testing::TempFolder folder;
    const fs::path file = folder.path() / "wide.goo";
    write_goo(file, 2560, 1620, 2);
    Headless h;
    MaskFrame f;
    f.open(file);
    h.frame(f.draw());
    EXPECT_EQ(MaskFrame::labels(h), (std::vector<std::string>{"Layer mask   1 : 2   scroll to zoom, drag to move"}));
    EXPECT_TRUE(f.machine.status.get<quorvel_app::status::Status::Failed>() == nullptr) << f.machine.status.text();

    // Zooming out below 1 does nothing.
    h.move(340, 230);
    MaskFrame::scroll(h, -3);
    h.frame();
    EXPECT_EQ(f.machine.preview.mask_zoom, 1.0F);

    // Four notches in over the centre: e^0.8, the middle 1150 pixels show, in full.
    MaskFrame::scroll(h, 4);
    h.frame();
    h.frame();
    EXPECT_FLOAT_EQ(f.machine.preview.mask_zoom, std::exp(0.8F));
    EXPECT_EQ(MaskFrame::labels(h), (std::vector<std::string>{"Layer mask   1 : 1   x2.2   double-click to fit"}));

    // A drag pans; the pan stays on the mask however far it goes.
    h.press();
    h.frame();
    h.move(-2000, 5000);
    h.frame();
    h.release();
    h.frame();
    ASSERT_TRUE(f.machine.preview.mask_pan.has_value());
    EXPECT_EQ(*f.machine.preview.mask_pan, (std::array<float, 2>{2560, 0}));

    // A double click fits again.
    h.move(340, 230);
    for (int i = 0; i < 2; ++i) {
        h.press();
        h.frame();
        h.release();
        h.frame();
    }
    EXPECT_EQ(f.machine.preview.mask_zoom, 1.0F);
    EXPECT_FALSE(f.machine.preview.mask_pan.has_value());
    h.frame();
    EXPECT_EQ(MaskFrame::labels(h), (std::vector<std::string>{"Layer mask   1 : 2   scroll to zoom, drag to move"}));
}

TEST(MaskFrames, ASmallPanelShowsItsDetailAtOnceAndAStillViewMakesNoTexture) {
    quorvel_app::testing::TempFolder folder;
    const fs::path file = folder.path() / "small.goo";
    write_goo(file, 240, 160, 3);
    Headless h;
    MaskFrame f;
    f.open(file);
    const auto before = mt::shared().uploads();
    h.frame(f.draw());
    EXPECT_EQ(MaskFrame::labels(h), (std::vector<std::string>{"Layer mask   1 : 1   scroll to zoom, drag to move"}));
    const auto made = mt::shared().uploads();
    EXPECT_EQ(made, before + 2);  // the whole layer and its detail
    h.frames(3);
    EXPECT_EQ(mt::shared().uploads(), made);
    // Another layer makes both again.
    f.machine.preview.shown = 0;
    h.frame();
    EXPECT_EQ(mt::shared().uploads(), made + 2);
}

TEST(MaskFrames, RingsMarkTheRisksOfTheCurrentLayerOnly) {
    quorvel_app::testing::TempFolder folder;
    const fs::path file = folder.path() / "ringed.goo";
    write_goo(file, 200, 100, 3);  // 10 x 5 mm
    Headless h;
    MaskFrame f;
    f.open(file);
    auto& p = f.machine.preview;
    p.shown = 1;
    // A measurement taken for this file and panel: an island and a thin section on layer
    // 1, an island on layer 2.
    const auto raster = mv::raster_for(p, f.machine.slicing);
    ASSERT_TRUE(raster.has_value());
    core_analysis::stack::Measured measured;
    using core_analysis::stack::Kind;
    measured.islands = {{.kind = Kind::Island, .layer = 1, .x_mm = 2.5F, .y_mm = 1.25F},
                        {.kind = Kind::Island, .layer = 2, .x_mm = 7.5F, .y_mm = 3.75F}};
    measured.thin = {{.kind = Kind::Thin, .layer = 1, .x_mm = 7.5F, .y_mm = 1.25F}};
    p.measurement = pv::Measurement{.key = {.source = p.source->key(), .settings = p.wanted, .raster = *raster},
                                    .measured = measured};
    h.frame(f.draw());

    // The panel (2:1) fits 564 x 282 in the inner area, centred: x 58-622, y 89-371.
    const auto fit = mv::fit(mv::inner_of(Box{40, 30, 640, 430}), *raster);
    const auto at = [&](float x_mm, float y_mm) {
        return ImVec2(fit.box.x0 + x_mm / 10 * fit.box.width(), fit.box.y0 + y_mm / 5 * fit.box.height());
    };
    const auto red = h.bounds_of(IM_COL32(239, 91, 75, 255));
    ASSERT_TRUE(red.has_value());
    EXPECT_NEAR(red->GetCenter().x, at(2.5F, 1.25F).x, 0.5);
    EXPECT_NEAR(red->GetCenter().y, at(2.5F, 1.25F).y, 0.5);
    EXPECT_NEAR(red->GetWidth(), 26, 1.5);  // one ring of radius 12, 2 wide
    const auto amber = h.bounds_of(IM_COL32(232, 176, 67, 255));
    ASSERT_TRUE(amber.has_value());
    EXPECT_NEAR(amber->GetCenter().x, at(7.5F, 1.25F).x, 0.5);
    EXPECT_NEAR(amber->GetWidth(), 26, 1.5);
}

}  // namespace
