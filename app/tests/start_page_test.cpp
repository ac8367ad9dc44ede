// The start page: its column rules, the tiles' texts, the stored pictures, and the
// page drawn in headless frames (drop zone, switch, shelves, opening).

#include "quorvel_app/panels/start.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <expected>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "app_state.hpp"
#include "headless.hpp"
#include "palette.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/app/services.hpp"
#include "quorvel_app/platform/dialogs.hpp"
#include "quorvel_app/recent/picture.hpp"

namespace {

namespace start = quorvel_app::panels::start;
namespace fs = std::filesystem;
using quorvel_app::recent::RecentFile;
using quorvel_app::testing::Headless;
using quorvel_app::ui::access::Role;
using Shelf = start::Shelf;

// ---- Columns.

TEST(StartPageColumns, WidthsFollowTheColumnRule) {
    // The expected values fit columns at least 160 wide with 16 between them. A width of 336 is
    // exactly 2 × 160 + 16 and gives two columns, while 335 falls one short and gives one. Below
    // 160 the count is 0, the row stacks and the grid still reports one column, so a caller has no
    // zero columns to divide by.
    struct Case {
        float available;
        float width;
        std::size_t columns;
        bool stacked;
        float drop_zone;
        float switch_card;
        std::size_t tile_columns;
        float tile_width;
        float tile_height;
    };
    // Worked through for 1100: less 64 is 1036, capped to 980. Five columns would fit, but tiles
    // use four of (980 − 3 × 16) / 4 = 233, and the drop zone spans three of them with their gaps,
    // 3 × 233 + 2 × 16 = 731. Tile height is two thirds of the box width, rounded, plus 60: (233 −
    // 16) × 2 / 3 rounds to 145, giving 205.
    const std::vector<Case> cases = {
        {420, 356, 2, false, 170, 170, 2, 170, 163},   // box 154 × 103
        {400, 336, 2, false, 160, 160, 2, 160, 156},   // the narrowest two columns
        {399, 335, 1, true, 335, 335, 1, 335, 273},    // stacked, one column
        {200, 136, 0, true, 136, 136, 1, 136, 140},    // below 160: still one column
        {1100, 980, 5, false, 731, 233, 4, 233, 205},  // the cap: four of the five
        {2000, 980, 5, false, 731, 233, 4, 233, 205},
        {40, 0, 0, true, 0, 0, 1, 0, 60},              // nothing left
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.available);
        const float w = start::page_width(c.available);
        // The comparisons are exact although the values are floats, so the page's sizes have to
        // come out as whole numbers. An unrounded 102.67 for a box height would fail here.
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(start::columns(w), c.columns);
        const start::ActionRow row = start::action_row(w);
        EXPECT_EQ(row.stacked, c.stacked);
        EXPECT_EQ(row.drop_zone, c.drop_zone);
        EXPECT_EQ(row.switch_card, c.switch_card);
        const start::Grid g = start::grid_of(w);
        EXPECT_EQ(g.columns, c.tile_columns);
        EXPECT_EQ(g.tile_width, c.tile_width);
        EXPECT_EQ(g.tile_height, c.tile_height);
    }
    // The picture box of the A = 420 tile is 3:2, 154 × 103.
    const start::Grid g = start::grid_of(356);
    // A tile keeps 16 of its width and 60 of its height outside the picture box: 170 − 16 = 154
    // and 163 − 60 = 103.
    EXPECT_EQ(g.tile_width - 16, 154);
    EXPECT_EQ(g.tile_height - 60, 103);
}

// ---- Texts.

TEST(StartPageTexts, RecentTilesNameTheStemAndBadgeTheExtension) {
    struct Case {
        std::string path;
        std::string name;
        std::string badge;
    };
    // Only the last extension is cut, and a name that merely starts with a dot has none. "Project"
    // needs the exact lower-case extension; other extensions are shown in capitals. A byte that is
    // not UTF-8 becomes U+FFFD in the name, but makes the badge empty. The root has no stem and
    // falls back to the path. The literal "a\xff" "b.stl" is split because b is a hex digit and
    // would otherwise be read as part of the escape.
    const std::vector<Case> cases = {
        {"/home/ada/part.draft.stl", "part.draft", "STL"},
        {"/home/ada/model.quorvel", "model", "Project"},
        {"/home/ada/model.QUORVEL", "model", "QUORVEL"},
        {"/home/ada/bracket.3mf", "bracket", "3MF"},
        {"/home/ada/README", "README", ""},
        {"/home/ada/.hidden", ".hidden", ""},
        {"/home/ada/a\xff" "b.stl", "a\xef\xbf\xbd" "b", "STL"},
        {"/home/ada/part.st\xff", "part", ""},
        {"/", "/", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const RecentFile file{.path = c.path, .opened_at_s = 0};
        EXPECT_EQ(start::recent_name(file), c.name);
        EXPECT_EQ(start::recent_badge(file.path), c.badge);
    }
}

TEST(StartPageTexts, CaptionsSayHowLongAgo) {
    // Any fixed moment will do, as long as it is larger than the longest age subtracted below (3 ×
    // 86400 = 259200), because the times are unsigned and would wrap round.
    const std::uint64_t now = 1'000'000;
    struct Case {
        std::uint64_t opened;
        std::string caption;
    };
    // Ages are rounded down: 59 s is still "just now" and 90 s is 1 minute. 30 hours is past one
    // day but short of two, hence "yesterday". The entry 500 s in the future guards against a
    // clock that was set back: a plain unsigned now − opened would wrap to an enormous age.
    const std::vector<Case> cases = {
        {now, "just now"},          {now - 59, "just now"},   {now + 500, "just now"},
        {now - 90, "1 min ago"},    {now - 30 * 3600, "yesterday"}, {now - 3 * 86400, "3 days ago"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opened);
        EXPECT_EQ(start::recent_tile(RecentFile{.path = "/a/b.stl", .opened_at_s = c.opened}, now).caption,
                  c.caption);
    }
}

TEST(StartPageTexts, TheSwitchAdvertisesTheOtherShelf) {
    // The number passed in counts recent files. It does not matter while the recent shelf is open,
    // since the switch then describes the test prints: 3 goes in and "4 models" comes out.
    const start::SwitchText to_prints = start::switch_text(Shelf::Recent, 3);
    EXPECT_EQ(to_prints.name, "Test prints");
    EXPECT_EQ(to_prints.count, "4 models");
    EXPECT_EQ(start::switch_text(Shelf::TestPrints, 1).name, "Recent");
    // One file takes the singular; zero and eight take the plural.
    EXPECT_EQ(start::switch_text(Shelf::TestPrints, 1).count, "1 file");
    EXPECT_EQ(start::switch_text(Shelf::TestPrints, 0).count, "0 files");
    EXPECT_EQ(start::switch_text(Shelf::TestPrints, 8).count, "8 files");
}

// ---- Stored pictures.

std::uint32_t crc32(const std::uint8_t* data, std::size_t n) {
    // The usual reflected CRC-32 as PNG uses it: start from all ones, shift right, invert at the
    // end. Working bit by bit without a table is fast enough for the 17 bytes hashed here.
    std::uint32_t c = 0xFFFFFFFFU;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= data[i];
        // 0 − (c & 1) is all ones when the lowest bit is set and zero otherwise, so the polynomial
        // is mixed in only for a set bit, without a branch.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320U & (0U - (c & 1U)));
    }
    return ~c;
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    // Most significant byte first, the order PNG requires. The cast keeps the low eight bits of
    // each shift: 4097 is written as 00 00 10 01.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// A PNG signature and an IHDR chunk of an 8-bit RGB picture of that size, nothing else.
std::vector<std::uint8_t> png_header(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The length field counts the chunk's data alone, 4 + 4 + 5 bytes, and leaves out the type and
    // the checksum.
    put32(out, 13);
    // The checksum covers the type and the data but not the length, so its start is noted after
    // the length has been written.
    const std::size_t type_at = out.size();
    // Going through a std::string leaves out the terminating zero that a loop over the bare
    // literal would append.
    for (char c : std::string("IHDR")) out.push_back(static_cast<std::uint8_t>(c));
    put32(out, width);
    put32(out, height);
    // Bit depth 8, colour type 2 (RGB), then the standard compression and filter methods and no
    // interlacing.
    out.insert(out.end(), {8, 2, 0, 0, 0});
    // The checksum is computed before put32 appends anything, so the pointer into the vector is
    // still valid when it is read.
    put32(out, crc32(out.data() + type_at, out.size() - type_at));
    return out;
}

// A reader over files held in memory that counts what it was asked for.
struct CountingReader {
    std::map<fs::path, std::vector<std::uint8_t>> files;
    std::vector<fs::path> asked;
    start::Reader reader() {
        // The returned function holds a pointer to this object, which therefore has to outlive it
        // and stay where it is.
        return [this](const fs::path& p) -> std::optional<std::vector<std::uint8_t>> {
            // Recorded before the lookup, so a request for a file that does not exist counts as a
            // read too.
            asked.push_back(p);
            const auto it = files.find(p);
            if (it == files.end()) return std::nullopt;
            return it->second;
        };
    }
};

TEST(StartPagePictures, TheFileIsNamedByTheFnv1aOfThePath) {
    Headless h;
    CountingReader r;
    // Uploading yields no texture here; the test is about which file is asked for, and the reader
    // holds no files anyway.
    const start::Uploader upload = [](const std::string&, const quorvel_app::network::Pixels&) {
        return std::optional<quorvel_app::network::Texture>{};
    };
    // FNV-1a 64 of "a" is af63dc4c8601ec8c; of "" the offset basis cbf29ce484222325.
    (void)start::recent_picture("a", fs::path("/home/ada/.config/quorvel"), r.reader(), upload);
    ASSERT_EQ(r.asked.size(), 1U);
    // The pictures lie in a folder "recent" beside the profile folder, not inside it: the last
    // part of the profile path is replaced.
    EXPECT_EQ(r.asked[0], fs::path("/home/ada/.config/recent/af63dc4c8601ec8c.png"));
    // The writer's own name for the same path.
    const fs::path other = "/models/part.stl";
    (void)start::recent_picture(other, fs::path("/p/quorvel"), r.reader(), upload);
    ASSERT_EQ(r.asked.size(), 2U);
    // Ties the page to the code that stores the pictures. If either side changed its hash or its
    // file name, stored pictures would no longer be found.
    EXPECT_EQ(r.asked[1], quorvel_app::recent::picture::picture_path("/p/recent", other));
    // No profile folder: nothing read, no picture.
    EXPECT_FALSE(start::recent_picture("/models/b.stl", std::nullopt, r.reader(), upload));
    // The count is still 2, so without a profile folder the reader was not called at all.
    EXPECT_EQ(r.asked.size(), 2U);
}

TEST(StartPagePictures, EachPathIsReadOnceARunWhateverTheOutcome) {
    Headless h;
    namespace picture = quorvel_app::recent::picture;
    const fs::path profile = "/home/ada/.config/quorvel";
    const fs::path folder = "/home/ada/.config/recent";
    auto good = picture::encoded({}, picture::BACKGROUND, picture::MODEL);
    ASSERT_TRUE(good.has_value());

    CountingReader r;
    // The pictures are stored under the names the page will look up, derived from the model's
    // path. Each entry stands for one outcome: a valid picture, bytes that are no PNG, one too
    // wide and one too tall.
    r.files[picture::picture_path(folder, "/m/good.stl")] = *good;
    r.files[picture::picture_path(folder, "/m/garbage.stl")] = {1, 2, 3, 4};
    r.files[picture::picture_path(folder, "/m/wide.stl")] = png_header(4097, 10);
    r.files[picture::picture_path(folder, "/m/tall.stl")] = png_header(10, 5000);
    // "/m/missing.stl" has no file.

    int uploads = 0;
    std::optional<quorvel_app::network::Pixels> uploaded;
    std::string uploaded_name;
    const start::Uploader upload = [&](const std::string& name, const quorvel_app::network::Pixels& pixels) {
        ++uploads;
        uploaded = pixels;
        uploaded_name = name;
        // A handle other than zero and the picture's own size make this a plausible texture,
        // without any graphics device.
        return std::optional<quorvel_app::network::Texture>(
            quorvel_app::network::Texture{.handle = 7, .width = pixels.width, .height = pixels.height});
    };

    struct Case {
        fs::path file;
        bool picture;
    };
    const std::vector<Case> cases = {
        {"/m/good.stl", true}, {"/m/garbage.stl", false}, {"/m/wide.stl", false},
        {"/m/tall.stl", false}, {"/m/missing.stl", false},
    };
    // The second round repeats every path. Its results must match the first round's, although
    // nothing may be read or uploaded again.
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.file.native());
            EXPECT_EQ(start::recent_picture(c.file, profile, r.reader(), upload).has_value(), c.picture);
        }
    }
    // Ten calls, five reads. Failures are remembered like successes, otherwise a missing or broken
    // picture would be read again on every frame.
    EXPECT_EQ(r.asked.size(), cases.size());
    // Just the one valid picture reaches the uploader. In the second round it still has a value,
    // so its texture was kept.
    EXPECT_EQ(uploads, 1);
    EXPECT_EQ(uploaded_name, "recent /m/good.stl");
    ASSERT_TRUE(uploaded);
    EXPECT_EQ(uploaded->width, picture::WIDTH);
    EXPECT_EQ(uploaded->height, picture::HEIGHT);
    // Four bytes a pixel with no padding between rows. This is an ASSERT because the lines below
    // index into the buffer.
    ASSERT_EQ(uploaded->rgba.size(), std::size_t{picture::WIDTH} * picture::HEIGHT * 4);
    // The first pixel in the order red, green, blue, alpha, and fully opaque.
    EXPECT_EQ(uploaded->rgba[0], 12);
    EXPECT_EQ(uploaded->rgba[1], 14);
    EXPECT_EQ(uploaded->rgba[2], 17);
    EXPECT_EQ(uploaded->rgba[3], 255);
}

TEST(StartPagePictures, TheHeaderIsCheckedBeforeDecoding) {
    // A header alone at the limit passes the size check and then fails to decode; over
    // it, it is refused; either way no picture.
    EXPECT_FALSE(start::decode_picture(png_header(4096, 4096)));
    EXPECT_FALSE(start::decode_picture(png_header(4097, 1)));
    // Empty input has to be turned away without reading a header from it.
    EXPECT_FALSE(start::decode_picture({}));
}

// ---- Frames.

struct Page {
    quorvel_app::testing::AppState state;
    quorvel_app::app::Services services;
    quorvel_app::app::Environment environment;
    // Shared with the environment, so a test can queue answers and read the requests after the
    // page has used the dialogs.
    std::shared_ptr<quorvel_app::platform::dialogs::ScriptedDialogs> dialogs =
        std::make_shared<quorvel_app::platform::dialogs::ScriptedDialogs>();
    std::vector<fs::path> imported;
    std::vector<fs::path> projects;

    // The services capture this, so a Page must not be copied or moved once it is built. They
    // record names instead of opening anything, which lets a test tell an import from a project.
    Page() {
        environment.dialogs = dialogs;
        // With no profile folder the page looks for no stored pictures, so the frames do not
        // depend on the machine's own files.
        environment.profile_dir = std::nullopt;
        // The clock stands still at 1'000'000 s, and recent entries in the tests are dated
        // relative to that number.
        environment.wall = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'000'000)); };
        services.import_open = [this](quorvel_app::state::Parts&, quorvel_app::files::Handed h) {
            imported.push_back(h.name());
        };
        services.project_open = [this](quorvel_app::state::Parts&, const quorvel_app::app::Environment&,
                                       quorvel_app::files::Handed h) { projects.push_back(h.name()); };
    }
    Headless::Draw draw() {
        // The closure refers to this Page and builds a new Window on each call. A change a test
        // makes to the state or the services therefore shows in the next frame, and the Page has
        // to outlive the Headless that draws it.
        return [this] {
            quorvel_app::panels::Window w = quorvel_app::panels::Window::of(state.parts(), services, environment);
            start::ui(w);
        };
    }
};

// A display whose page column is `width` wide (the harness's window margin is 12).
Headless::Options display_for(float width, float height = 900) {
    // 64 is what page_width takes off and 24 is the window margin on both sides. For a column of
    // 980 the display is 1068 wide, which leaves 1044 and then exactly 980, so the cap cuts
    // nothing.
    return Headless::Options{.width = width + 64 + 24, .height = height};
}

TEST(StartPageFrames, TheDropZoneOffersItsButtonsOnlyWhenThereIsRoom) {
    // At 980 the zone is 731 wide and has room for both buttons. At 336 it shares the row with the
    // switch and gets 160.
    for (const auto& [width, buttons] : std::vector<std::pair<float, bool>>{{980, true}, {336, false}}) {
        SCOPED_TRACE(width);
        Page page;
        Headless h(display_for(width));
        h.frame(page.draw());
        const auto* zone = h.find(Role::Button, "Open a model or a project");
        ASSERT_NE(zone, nullptr);
        EXPECT_EQ(zone->height, 112);
        EXPECT_EQ(h.find(Role::Button, "Open a model") != nullptr, buttons);
        EXPECT_EQ(h.find(Role::Button, "Open a project") != nullptr, buttons);
        ASSERT_NE(h.find(Role::Label, "Start a plate"), nullptr);
        ASSERT_NE(h.find(Role::Button, "Test prints"), nullptr);
    }
}

TEST(StartPageFrames, WhereTheZoneIsClickedChoosesTheDialog) {
    Page page;
    Headless h(display_for(980));
    h.frame(page.draw());
    // Answers are queued before the click that uses them, one for each dialog, because the dialog
    // is answered while the click is being handled.
    page.dialogs->answer(std::nullopt);  // cancelled: nothing opens
    ASSERT_TRUE(h.click(Role::Button, "Open a model"));
    page.dialogs->answer(std::nullopt);
    ASSERT_TRUE(h.click(Role::Button, "Open a project"));
    page.dialogs->answer(fs::path("/m/part.stl"));
    // The zone's left part, away from the buttons.
    const auto* zone = h.find(Role::Button, "Open a model or a project");
    ASSERT_NE(zone, nullptr);
    // Twenty in from the zone's corner. Move, press and release each get a frame, so the page sees
    // the pointer arrive, go down and come up as separate steps.
    h.move(zone->x + 20, zone->y + 20);
    h.frame();
    h.press();
    h.frame();
    h.release();
    h.frames(2);

    const auto& requests = page.dialogs->requests();
    ASSERT_EQ(requests.size(), 3U);
    // The filter shows which dialog was opened: one for each button, and a combined one for the
    // zone itself.
    EXPECT_EQ(requests[0].filters.front().name, "Mesh");
    EXPECT_EQ(requests[1].filters.front().name, "Quorvel project");
    EXPECT_EQ(requests[2].filters.front().name, "Model or project");
    // The two cancelled dialogs left nothing behind, and the .stl from the combined dialog went to
    // the import, not to the projects.
    EXPECT_EQ(page.imported, std::vector<fs::path>{"/m/part.stl"});
    EXPECT_TRUE(page.projects.empty());
}

TEST(StartPageFrames, TheKeyboardReachesTheZoneAndTheSwitch) {
    using quorvel_app::testing::keys::ENTER;
    using quorvel_app::testing::keys::TAB;
    Page page;
    // At this width the zone shows no buttons of its own, so the switch is the next stop after it
    // for the Tab key.
    Headless h(display_for(336));
    h.frame(page.draw());
    h.key(TAB);
    h.frames(3);
    ASSERT_TRUE(h.find(Role::Button, "Open a model or a project")->focused);
    page.dialogs->answer(std::nullopt);
    h.key(ENTER);
    h.frames(3);
    ASSERT_EQ(page.dialogs->requests().size(), 1U);
    EXPECT_EQ(page.dialogs->requests()[0].filters.front().name, "Model or project");

    h.key(TAB);
    h.frames(3);
    ASSERT_TRUE(h.find(Role::Button, "Test prints")->focused);
    h.key(ENTER);
    h.frames(3);
    EXPECT_NE(h.find(Role::Button, "Recent"), nullptr);
}

TEST(StartPageFrames, TheDropZoneLightsUpUnderThePointer) {
    namespace pal = quorvel_app::testing::palette;
    using quorvel_app::ui::paint::to_imgui;
    Page page;
    Headless h(display_for(336));
    // The pointer is parked in the corner before the first frame, so the zone is first drawn
    // without hover.
    h.move(1, 1);
    h.frame(page.draw());
    const auto* zone = h.find(Role::Button, "Open a model or a project");
    ASSERT_NE(zone, nullptr);
    // One pixel larger on each side, so that a stroke lying on the zone's border is included.
    const ImRect area(ImVec2(zone->x - 1, zone->y - 1), ImVec2(zone->x + zone->width + 1, zone->y + zone->height + 1));
    // The left edge, where only the dashed stroke lies.
    const ImRect left_edge(ImVec2(zone->x - 0.1F, zone->y), ImVec2(zone->x + 1.1F, zone->y + zone->height));
    EXPECT_TRUE(h.has_colour(to_imgui(pal::BORDER_STRONG), &left_edge));
    // Neither accent colour may appear anywhere in the zone yet; otherwise the checks after the
    // move would prove nothing about the pointer.
    EXPECT_FALSE(h.has_colour(to_imgui(pal::ACCENT_DEEP), &area));
    EXPECT_FALSE(h.has_colour(to_imgui(pal::ACCENT_SOFT), &area));

    h.move(zone->x + 20, zone->y + 20);
    h.frame();
    EXPECT_TRUE(h.has_colour(to_imgui(pal::ACCENT_DEEP), &left_edge));
    EXPECT_FALSE(h.has_colour(to_imgui(pal::BORDER_STRONG), &left_edge));
    EXPECT_TRUE(h.has_colour(to_imgui(pal::ACCENT_SOFT), &area));
    EXPECT_TRUE(h.has_colour(to_imgui(pal::ACCENT_LIGHT), &area));  // the glyph
}

TEST(StartPageFrames, OnlyAFailureOfTheStatusLineIsShown) {
    namespace pal = quorvel_app::testing::palette;
    Page page;
    page.state.machine.status = quorvel_app::status::Status::Message{"Opened part.stl"};
    Headless h(display_for(980));
    h.frame(page.draw());
    // An ordinary message stays in the state, but the page gives it no label.
    EXPECT_EQ(h.find(Role::Label, "Opened part.stl"), nullptr);
    page.state.machine.status = quorvel_app::status::Status::Failed{"cannot read part.stl"};
    h.frame();
    const auto* failure = h.find(Role::Label, "cannot read part.stl");
    ASSERT_NE(failure, nullptr);
    // The colour is looked for inside the label's own rectangle, so red elsewhere on the page
    // cannot satisfy the check.
    const ImRect r(ImVec2(failure->x, failure->y), ImVec2(failure->x + failure->width, failure->y + failure->height));
    EXPECT_TRUE(h.has_colour(quorvel_app::ui::paint::to_imgui(pal::ERROR), &r));
}

TEST(StartPageFrames, TheSwitchFlipsTheShelfFromTheNextFrame) {
    Page page;
    std::vector<std::string> textures;
    page.services.make_texture = [&](const std::string& name, const quorvel_app::network::Pixels& pixels) {
        textures.push_back(name);
        EXPECT_EQ(pixels.width, 480U);
        EXPECT_EQ(pixels.height, 320U);
        // The size is taken after the push, so handles run from 1 to 4: distinct, and none of them
        // zero.
        return std::expected<quorvel_app::network::Texture, quorvel_app::network::NoTexture>(
            quorvel_app::network::Texture{.handle = textures.size(), .width = pixels.width, .height = pixels.height});
    };
    Headless h(display_for(980));
    h.frame(page.draw());
    EXPECT_NE(h.find(Role::Label, "Nothing opened yet. A model or a project you open is shown here."), nullptr);
    ASSERT_TRUE(h.click(Role::Button, "Test prints"));
    // The click is handled while a frame is being drawn; the other shelf appears in the one after
    // it.
    h.frame();
    ASSERT_NE(h.find(Role::Button, "Recent"), nullptr);
    EXPECT_NE(h.find(Role::Label, "Test prints"), nullptr);  // the shelf heading
    for (const char* name : {"Detail test", "Exposure check", "Surface finish", "Fit gauge"}) {
        EXPECT_NE(h.find(Role::Button, name), nullptr) << name;
    }
    // Four tiles in four columns of 233 × 205, in one row.
    const auto* first = h.find(Role::Button, "Detail test");
    const auto* last = h.find(Role::Button, "Fit gauge");
    EXPECT_EQ(first->width, 233);
    EXPECT_EQ(first->height, 205);
    // From the first to the fourth tile are three steps of one width and one gap: 3 × 249 = 747.
    EXPECT_EQ(last->x - first->x, 3 * (233 + 16));
    EXPECT_EQ(last->y, first->y);

    // Rendered once each, in the frame that first showed the shelf.
    const std::vector<std::string> names{"Detail test", "Exposure check", "Surface finish", "Fit gauge"};
    // Compares order and number at once: a second rendering of any tile would lengthen the list.
    EXPECT_EQ(textures, names);
    ASSERT_TRUE(h.click(Role::Button, "Fit gauge"));
    EXPECT_EQ(textures, names);
    // A test print goes through the same import service as a file, under its name with .stl added.
    EXPECT_EQ(page.imported, std::vector<fs::path>{"Fit gauge.stl"});

    ASSERT_TRUE(h.click(Role::Button, "Recent"));
    h.frame();
    EXPECT_NE(h.find(Role::Button, "Test prints"), nullptr);
}

TEST(StartPageFrames, ANewRunStartsOnRecentFiles) {
    Page page;
    {
        // The scope ends the first run before the second begins. Both use the same Page, so a
        // choice of shelf kept in its state would carry over and fail the test.
        Headless h(display_for(336));
        h.frame(page.draw());
        ASSERT_TRUE(h.click(Role::Button, "Test prints"));
        h.frame();
        ASSERT_NE(h.find(Role::Button, "Recent"), nullptr);
    }
    Headless again(display_for(336));
    again.frame(page.draw());
    EXPECT_NE(again.find(Role::Button, "Test prints"), nullptr);
}

TEST(StartPageFrames, RecentTilesOpenOrForgetTheirFile) {
    // The process id keeps test runs that happen at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / fmt::format("start-page-{}", ::getpid());
    fs::create_directories(dir);
    const fs::path kept = dir / "kept.stl";
    // The temporary stream closes at the end of this statement, so the file is on disk before the
    // page looks for it. The second path is deliberately not created.
    std::ofstream(kept) << "solid\n";
    const fs::path gone = dir / "gone.quorvel";

    Page page;
    page.state.machine.recent.files = {RecentFile{.path = kept, .opened_at_s = 1'000'000 - 90},
                                       RecentFile{.path = gone, .opened_at_s = 1'000'000}};
    Headless h(display_for(356));
    h.frame(page.draw());
    const auto* k = h.find(Role::Button, "kept");
    const auto* g = h.find(Role::Button, "gone");
    ASSERT_NE(k, nullptr);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(k->width, 170);
    EXPECT_EQ(k->height, 163);
    // Two columns fit in 356, so the tiles lie side by side in list order, 186 apart.
    EXPECT_EQ(g->x - k->x, 170 + 16);

    ASSERT_TRUE(h.click(Role::Button, "gone"));
    h.frame();
    // Clicking a tile whose file is missing removes the entry, reports the full path as a failure
    // and does not call the project service.
    EXPECT_EQ(page.state.machine.recent.files.size(), 1U);
    EXPECT_EQ(h.find(Role::Button, "gone"), nullptr);
    const std::string failure = fmt::format("{} is no longer there", gone.native());
    EXPECT_EQ(page.state.machine.status.text(), failure);
    EXPECT_NE(h.find(Role::Label, failure), nullptr);
    EXPECT_TRUE(page.projects.empty());

    ASSERT_TRUE(h.click(Role::Button, "kept"));
    // The remaining tile still works after the failure and hands over the full path.
    EXPECT_EQ(page.imported, std::vector<fs::path>{kept});
    fs::remove_all(dir);
}

}  // namespace
