// The frame's sheets after the report sheet: printer pictures turned into textures,
// the printer sheet found by binding key, the settings window sized from the window,
// the confirmation of a profile deletion against a real catalogue in a profile folder,
// and the closing rule across two open sheets.

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app_frame.hpp"
#include "core_base/testing.hpp"
#include "headless.hpp"
#include "printer_profiles/catalogue.hpp"
#include "printer_profiles/store.hpp"
#include "printer_profiles/support.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_app/app/services.hpp"
#include "quorvel_app/panels/modal.hpp"
#include "quorvel_app/panels/settings/frame.hpp"
#include "quorvel_app/panels/settings.hpp"
#include "quorvel_app/panels/sheets.hpp"
#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/platform/events.hpp"

namespace quorvel_app::app {
namespace {

namespace ev = platform::events;
using network::errands::Errand;
using printer_profiles::catalogue::Catalogue;
using printer_profiles::store::Kind;
using printer_profiles::support::SupportProfile;
using testing::Headless;

// The name is put together before the id is moved out; with the two lines swapped it would be
// built from a moved-from string.
net_sdcp::printer::Printer board(std::string mainboard_id) {
    net_sdcp::printer::Printer p;
    p.name = "Board " + mainboard_id;
    p.mainboard_id = std::move(mainboard_id);
    return p;
}

network::Pixels pixels(std::uint32_t width, std::uint32_t height, std::uint8_t value) {
    // Four bytes a pixel, each set to the same value: pixels(3, 2, 9) holds 24 nines, and
    // pixels(0, 5, 0) holds an empty buffer. The width is widened to size_t first, so the product
    // is not worked out in 32 bits.
    return network::Pixels{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, value)};
}

// The real application in headless frames of a chosen window size, with the sheets'
// services replaced by recording fakes.
class Running {
public:
    // The fakes capture this and read the public fields when they are called, so a test may set
    // answers or flags after start() and the next frame sees them. It is also why the object must
    // stay where it is and cannot be copied.
    explicit Running(float width = 1400, float height = 900)
        : h(Headless::Options{.width = width, .height = height}) {
        environment.temp_root = temp.path();
        // Records the size the application asked for, then draws the real settings frame with an
        // empty body, so that a toolkit window exists to be measured and to react to closing.
        services.settings_window = [this](panels::Window&, float w, float ht, bool topmost) {
            sizes.emplace_back(w, ht);
            bool closed = false;
            const bool should_close = panels::settings::frame::show("##settings_window", ImVec2(w, ht), topmost, closed,
                                                                    "", "Settings", [](const ImRect&, const ImRect&) {});
            // Three sources can close the window: the test's own flag, the flag the frame sets
            // through its reference parameter, and the frame's return value.
            return close_settings || closed || should_close;
        };
        // Notes which profile is asked about, then takes one answer from the front of the queue.
        // In these tests 0 confirms, 1 declines and 2 means not answered yet. An empty queue gives
        // 2, so a test that lists too few answers leaves the deletion pending. A deletion that is
        // not of a profile would throw from std::get.
        services.confirm_ask = [this](state::Parts&, const settings::Deleting& d) {
            asked.push_back(std::get<settings::Deleting::Profile>(d.what).id);
            if (answers.empty()) return std::uint8_t{2};
            const std::uint8_t a = answers.front();
            answers.pop_front();
            return a;
        };
        // The id has to be in the catalogue, because at() throws for an unknown one. The tests
        // read the draft made here to see which version of a profile was picked.
        services.pick_support = [this](settings::Settings& s, const Catalogue& c, const std::string& id) {
            picked.push_back(id);
            // As the real pick does: the draft becomes that profile.
            s.support_draft = settings::Draft<SupportProfile>::make(id, c.supports.at(id).value);
        };
        // Stands in for the content of the sheet only; where the sheet lies and when it closes
        // stay with the application. The errand is left untouched unless the test has set one.
        services.printer_sheet = [this](state::Parts&, Area, bool& close, const Target& target,
                                        std::optional<Errand>& errand) {
            targets.push_back(target);
            close = close_sheet;
            // The toolkit reports a click only in the frame of the press, so holding the button
            // does not choose the errand again. When both errands are set, the one assigned on the
            // next line wins.
            if (errand_on_click && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) errand = errand_on_click;
            if (errand_always) errand = errand_always;
        };
        services.network_ask = [this](network::Network&, const std::string& key, Errand e) {
            sent.emplace_back(key, e);
        };
        // The name is recorded before the outcome is chosen, so failed attempts count too. Handles
        // follow that count: the first call gives 1001, and a success after one failed call gives
        // 1002.
        services.make_texture = [this](const std::string& name, const network::Pixels& p) {
            textured.push_back(name);
            using Made = std::expected<network::Texture, network::NoTexture>;
            // Each return is wrapped in the same expected type, because a lambda without a
            // declared return type needs all its returns to agree.
            if (name == refused) return Made(std::unexpected(network::NoTexture::Refused));
            if (name == unavailable) return Made(std::unexpected(network::NoTexture::Unavailable));
            return Made(network::Texture{1000 + textured.size(), p.width, p.height});
        };
    }
    // The application goes while the headless context, the services and the recording fields are
    // still alive. Being declared last, app_ would be destroyed first anyway; the reset keeps that
    // order even if the members are rearranged.
    ~Running() { app_.reset(); }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    // Has to run before step() or click_at(), which dereference app_ unchecked. The reference it
    // returns is good until this object is destroyed or start() is called again.
    SlicerApp& start() {
        frame::CreationContext creation{.toolkit = nullptr, .has_gl = false, .scale = 1};
        app_ = SlicerApp::create(creation, std::nullopt, services, environment);
        return *app_;
    }
    void step(std::vector<ev::Event> events = {}) { testing::app_frame(h, *app_, std::move(events)); }
    // A click at a point: moved there, pressed in one frame, released in the next.
    void click_at(float x, float y) {
        // The move has a frame of its own, so the toolkit already knows what lies under the
        // pointer when the press arrives.
        step({ev::PointerMove{x, y}});
        step({ev::PointerButton{0, true, ev::NONE}});
        step({ev::PointerButton{0, false, ev::NONE}});
    }

    // Declared first and so destroyed last: the folder that temp_root names outlasts the
    // application.
    core_base::testing::TempDir temp;
    Environment environment;
    Services services;
    Headless h;

    // What the fakes saw and answer.
    std::vector<std::pair<float, float>> sizes;
    // Read in each frame that draws the settings window and not cleared by the fake, so it stays
    // in force until the test resets it.
    bool close_settings = false;
    std::deque<std::uint8_t> answers;
    std::vector<std::string> asked;
    std::vector<std::string> picked;
    std::vector<Target> targets;
    bool close_sheet = false;
    std::optional<Errand> errand_on_click;
    // Set again in each frame the sheet is drawn, so the number of errands sent shows for how many
    // frames the sheet lived.
    std::optional<Errand> errand_always;
    std::vector<std::pair<std::string, Errand>> sent;
    std::vector<std::string> textured;
    // This and the next field are compared with the whole texture name, such as
    // "printer-picture-sdcp:b-0", not with the picture's key alone.
    std::string refused;
    std::string unavailable;

private:
    std::unique_ptr<SlicerApp> app_;
};

// ---- The settings window and the delete confirmation.

TEST(SheetsSettings, TheWindowIsSizedFromTheWindowUpToItsLimits) {
    struct Case {
        float width, height;
        float sheet_width, sheet_height;
    };
    // The sheet is 48 points smaller than the window each way, held between 0 and 1080 by 720. A
    // window of 1920 x 1080 hits both upper limits, 800 x 600 gives 752 x 552, and 40 x 30 would
    // go negative and gives 0 x 0.
    for (const Case c : {Case{1920, 1080, 1080, 720}, Case{800, 600, 752, 552}, Case{40, 30, 0, 0}}) {
        SCOPED_TRACE(::testing::PrintToString(c.width) + " x " + ::testing::PrintToString(c.height));
        Running r(c.width, c.height);
        SlicerApp& app = r.start();
        app.machine.settings.settings_open = true;
        r.step();
        r.step();
        // Stops here if the window was not drawn, since back() on an empty vector is undefined.
        ASSERT_FALSE(r.sizes.empty());
        EXPECT_EQ(r.sizes.back(), std::make_pair(c.sheet_width, c.sheet_height));
        EXPECT_TRUE(app.machine.settings.settings_open);
        if (c.sheet_width == 0) continue;  // the toolkit keeps a rounded window a few points tall
        const ImGuiWindow* sheet = ImGui::FindWindowByName("##settings_window");
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->Size.x, c.sheet_width);
        EXPECT_EQ(sheet->Size.y, c.sheet_height);
    }
}

// A profile folder with user support profiles, and a catalogue laid over it.
struct ProfileFolder {
    // The checks are EXPECT because gtest's ASSERT macros return from the function, which a
    // constructor does not allow. A failed bundled load therefore carries on with an empty
    // catalogue, and the test is still marked as failed.
    explicit ProfileFolder(const std::vector<std::string>& ids, bool with_bundled = false) {
        if (with_bundled) {
            auto b = Catalogue::bundled();
            EXPECT_TRUE(b.has_value());
            if (b) catalogue = std::move(*b);
        }
        // The overlay comes before the saves because it is what ties the catalogue to the folder:
        // save_support() is given no path, yet its files are expected under temp.
        EXPECT_TRUE(catalogue.overlay(temp.path()).has_value());
        for (const auto& id : ids) {
            SupportProfile p;
            p.name = "Mine " + id;
            EXPECT_TRUE(catalogue.save_support(id, p).has_value());
        }
    }
    // Builds the path without looking at the disk, so it also serves to check that a file is gone.
    // The id "beta" gives supports/beta.toml.
    [[nodiscard]] std::filesystem::path file(const std::string& id) const {
        return temp.path() / "supports" / (id + ".toml");
    }

    core_base::testing::TempDir temp;
    // Tests move this into the application, which then works on files in temp. The ProfileFolder
    // must therefore outlive the Running object, so it is declared before it in each test.
    Catalogue catalogue;
};

// The settings window on its support page's form with a deletion pending.
void asking(SlicerApp& app, Catalogue catalogue, std::string id) {
    auto& s = app.machine.settings;
    app.machine.slicing.catalogue = std::move(catalogue);
    s.settings_open = true;
    s.support_form_open = true;
    // A recognisable value that only shows whether the selection was cleared or left alone.
    s.selected_preset = "three";
    // A blank draft with no id. If it is still there afterwards the draft was left alone; if it is
    // gone or carries a name, it was dropped or made again.
    s.support_draft = settings::Draft<SupportProfile>::make("", SupportProfile{});
    s.deleting = settings::Deleting{settings::Deleting::Profile{std::move(id), Kind::Support}};
}

TEST(SheetsConfirm, AConfirmedDeletionRemovesTheFileResetsTheFormAndPicksTheFirstLeft) {
    // The ids are given out of order on purpose. Once "beta" is gone, "mine" is first by id
    // although "zeta" was saved first, so picking by order of saving would show.
    ProfileFolder folder({"zeta", "mine", "beta"});
    ASSERT_TRUE(std::filesystem::exists(folder.file("beta")));
    Running r;
    SlicerApp& app = r.start();
    asking(app, std::move(folder.catalogue), "beta");
    // One answer a frame: the first frame gets 2 and leaves the deletion pending, the second gets
    // 0 and carries it out.
    r.answers = {2, 0};
    // A copy taken before any frame, to show at the end that a successful deletion writes nothing
    // to the status.
    const status::Status before = app.machine.status;

    // Not answered yet: asked again the next frame, nothing changes.
    r.step();
    auto& s = app.machine.settings;
    EXPECT_EQ(r.asked, std::vector<std::string>{"beta"});
    ASSERT_TRUE(s.deleting.has_value());
    EXPECT_TRUE(s.support_form_open);
    EXPECT_TRUE(std::filesystem::exists(folder.file("beta")));

    r.step();
    EXPECT_EQ(r.asked, (std::vector<std::string>{"beta", "beta"}));
    EXPECT_FALSE(s.deleting.has_value());
    EXPECT_FALSE(std::filesystem::exists(folder.file("beta")));
    EXPECT_TRUE(std::filesystem::exists(folder.file("mine")));
    EXPECT_FALSE(app.machine.slicing.catalogue.supports.contains("beta"));
    EXPECT_FALSE(s.support_form_open);
    EXPECT_FALSE(s.selected_preset.has_value());
    // The draft dropped, then made again from the first profile in id order.
    EXPECT_EQ(r.picked, std::vector<std::string>{"mine"});
    ASSERT_TRUE(s.support_draft.has_value());
    // The folder names each profile "Mine " plus its id, so this is the saved profile "mine" and
    // not the blank draft set up by asking().
    EXPECT_EQ(s.support_draft->working.name, "Mine mine");
    EXPECT_TRUE(s.settings_open);
    EXPECT_EQ(app.machine.status, before);

    // Answered: not asked again.
    r.step();
    EXPECT_EQ(r.asked.size(), 2U);
}

TEST(SheetsConfirm, DeletingTheOnlySupportProfileDropsTheDraftAndPicksNothing) {
    ProfileFolder folder({"only"});
    // Without the bundled profiles the catalogue holds just this one, so the deletion really
    // leaves nothing to pick.
    ASSERT_EQ(folder.catalogue.supports.size(), 1U);
    Running r;
    SlicerApp& app = r.start();
    asking(app, std::move(folder.catalogue), "only");
    r.answers = {0};
    r.step();
    EXPECT_FALSE(std::filesystem::exists(folder.file("only")));
    EXPECT_TRUE(app.machine.slicing.catalogue.supports.empty());
    // The old draft has to go even when no profile can replace it; otherwise the form would keep
    // editing something that no longer belongs to the list.
    EXPECT_FALSE(app.machine.settings.support_draft.has_value());
    EXPECT_TRUE(r.picked.empty());
    EXPECT_FALSE(app.machine.settings.support_form_open);
}

TEST(SheetsConfirm, DeletingAUserCopyOfAShippedProfilePicksTheShippedOneBack) {
    // The user's own "heavy" stands in for the compiled-in one until it goes.
    ProfileFolder folder({"heavy"}, true);
    // Both versions share the id "heavy", so only the name tells them apart. This confirms that
    // the user's copy hides the shipped one before the deletion.
    ASSERT_EQ(folder.catalogue.supports.at("heavy").value.name, "Mine heavy");
    Running r;
    SlicerApp& app = r.start();
    asking(app, std::move(folder.catalogue), "heavy");
    r.answers = {0};
    r.step();
    EXPECT_FALSE(std::filesystem::exists(folder.file("heavy")));
    // The id just deleted is picked again, because the shipped profile still answers to it.
    EXPECT_EQ(r.picked, std::vector<std::string>{"heavy"});
    ASSERT_TRUE(app.machine.settings.support_draft.has_value());
    EXPECT_NE(app.machine.settings.support_draft->working.name, "Mine heavy");
}

TEST(SheetsConfirm, AFailedDeletionIsReportedAndTheFormIsResetAllTheSame) {
    ProfileFolder folder({"beta", "mine"});
    // The file becomes a folder that cannot be removed: it is not empty.
    std::filesystem::remove(folder.file("beta"));
    std::filesystem::create_directory(folder.file("beta"));
    // The temporary stream is closed at the end of this statement, so the file is on disk before
    // the deletion is tried.
    std::ofstream(folder.file("beta") / "inside") << "x";
    Running r;
    SlicerApp& app = r.start();
    asking(app, std::move(folder.catalogue), "beta");
    r.answers = {0};
    r.step();

    // Gives null when the status is of another kind, hence the ASSERT before the text is read.
    const auto* failed = app.machine.status.get<status::Status::Failed>();
    ASSERT_NE(failed, nullptr);
    EXPECT_TRUE(failed->text.starts_with("cannot delete the profile: ")) << failed->text;
    EXPECT_NE(failed->text.find(folder.file("beta").string()), std::string::npos) << failed->text;
    // This ending is Linux's: unlinking a directory there fails with EISDIR, number 21. The path
    // in the middle changes from run to run, so the text is checked in pieces.
    EXPECT_TRUE(failed->text.ends_with(": Is a directory (os error 21)")) << failed->text;
    // The catalogue keeps the profile; the window resets and picks the first all the same.
    auto& s = app.machine.settings;
    EXPECT_TRUE(app.machine.slicing.catalogue.supports.contains("beta"));
    EXPECT_FALSE(s.deleting.has_value());
    EXPECT_FALSE(s.support_form_open);
    EXPECT_FALSE(s.selected_preset.has_value());
    // As the failed deletion left "beta" in the catalogue, it is still first by id, ahead of
    // "mine".
    EXPECT_EQ(r.picked, std::vector<std::string>{"beta"});
}

TEST(SheetsConfirm, DeclinedOrClosedTheProfileStays) {
    struct Case {
        const char* name;
        std::uint8_t answer;
        bool close_window;
    };
    // In the second case the 2 is not consumed: the window closes in the same frame, before the
    // question is put.
    for (const Case c : {Case{"declined", 1, false}, Case{"window closed while asking", 2, true}}) {
        SCOPED_TRACE(c.name);
        ProfileFolder folder({"beta"});
        Running r;
        SlicerApp& app = r.start();
        asking(app, std::move(folder.catalogue), "beta");
        r.answers = {c.answer};
        r.close_settings = c.close_window;
        r.step();
        auto& s = app.machine.settings;
        EXPECT_FALSE(s.deleting.has_value());
        EXPECT_TRUE(std::filesystem::exists(folder.file("beta")));
        EXPECT_TRUE(app.machine.slicing.catalogue.supports.contains("beta"));
        EXPECT_TRUE(r.picked.empty());
        // The draft from asking() survives both ways out; only an attempted deletion drops it.
        EXPECT_TRUE(s.support_draft.has_value());
        if (c.close_window) {
            // Closing skips the confirmation altogether.
            EXPECT_TRUE(r.asked.empty());
            EXPECT_FALSE(s.settings_open);
            EXPECT_FALSE(s.support_form_open);
        } else {
            EXPECT_EQ(r.asked.size(), 1U);
            EXPECT_TRUE(s.settings_open);
            EXPECT_TRUE(s.support_form_open);
            EXPECT_EQ(s.selected_preset, std::optional<std::string>("three"));
        }
    }
}

TEST(SheetsConfirm, ReportWritesTheContextAndTheWholeChain) {
    status::Status status = status::Status::Message{"Saved"};
    const std::expected<int, printer_profiles::error::ProfileError> fine = 7;
    // A result that holds a value comes back as an optional with that value, and the status is
    // left as it was.
    EXPECT_EQ(panels::settings::report(status, "cannot save the profile", fine), std::optional<int>(7));
    EXPECT_EQ(status, status::Status(status::Status::Message{"Saved"}));

    // A void result has no value to hand back, so the return is only tested for success or
    // failure.
    const std::expected<void, printer_profiles::error::ProfileError> broken =
        std::unexpected(printer_profiles::error::ProfileError::io(
            "/p/supports/a.toml", core_base::error::IoError(std::make_error_code(std::errc::permission_denied))));
    EXPECT_FALSE(panels::settings::report(status, "cannot delete the profile", broken));
    // Three layers joined by colons: the caller's context, the profile error with its path, and
    // the system's message with its number.
    EXPECT_EQ(status, status::Status(status::Status::Failed{
                          "cannot delete the profile: cannot read /p/supports/a.toml: Permission denied (os error 13)"}));
}

// ---- Printer pictures and the printer sheet.

TEST(SheetsPrinter, PicturesBecomeTexturesInKeyOrderRefusedOnesAreMissingAndWaitingOnesStay) {
    Running r;
    r.refused = "printer-picture-sdcp:b-0";
    r.unavailable = "printer-picture-sdcp:b-2";
    SlicerApp& app = r.start();
    auto& extras = app.machine.network.extras;
    // The explicit reference return matters: plain auto would copy the map, and the pictures set
    // below would be lost. An unknown key gets a new, empty entry.
    const auto pictures = [&](const std::string& key) -> auto& { return extras[key].pictures; };
    pictures("sdcp:b")["2"] = pixels(3, 2, 9);
    pictures("sdcp:b")["0"] = pixels(0, 5, 0);
    pictures("sdcp:b")["1"] = pixels(1, 1, 5);
    // Asked for but not yet arrived, so there are no pixels to turn into a texture and the entry
    // must be passed over.
    pictures("sdcp:b")["3"] = network::errands::Asked{};
    pictures("prusa:a")["y"] = pixels(4, 4, 1);
    // Already a texture. Its handle, 7, is below anything the fake hands out, so making it anew
    // would show.
    pictures("prusa:a")["x"] = network::Texture{7, 16, 16};
    r.step();

    // Printers go in key order, "prusa:a" before "sdcp:b", and pictures in key order within each.
    // Only the four entries that hold pixels are tried; "x" and "3" are absent.
    EXPECT_EQ(r.textured, (std::vector<std::string>{"printer-picture-prusa:a-y", "printer-picture-sdcp:b-0",
                                                    "printer-picture-sdcp:b-1", "printer-picture-sdcp:b-2"}));
    EXPECT_TRUE(std::holds_alternative<network::errands::Missing>(pictures("sdcp:b")["0"]));
    EXPECT_TRUE(std::holds_alternative<network::errands::Asked>(pictures("sdcp:b")["3"]));
    const auto* kept = std::get_if<network::Texture>(&pictures("prusa:a")["x"]);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->handle, 7U);
    const auto* made = std::get_if<network::Texture>(&pictures("prusa:a")["y"]);
    ASSERT_NE(made, nullptr);
    // The first call to the fake, hence 1000 + 1.
    EXPECT_EQ(made->handle, 1001U);
    // Counted before "1" and "2" are looked up again, because operator[] would add a lost entry
    // back and hide the loss.
    ASSERT_EQ(pictures("sdcp:b").size(), 4U);
    EXPECT_EQ(made->width, 4U);
    EXPECT_TRUE(std::holds_alternative<network::Texture>(pictures("sdcp:b")["1"]));
    const auto* left = std::get_if<network::Pixels>(&pictures("sdcp:b")["2"]);
    ASSERT_NE(left, nullptr);
    // The pixels must come through a failed attempt whole, since the next frame makes its attempt
    // from them.
    EXPECT_EQ(left->rgba, pixels(3, 2, 9).rgba);

    // Only the picture that could not be made yet is tried again.
    r.step();
    ASSERT_EQ(r.textured.size(), 5U);
    EXPECT_EQ(r.textured.back(), "printer-picture-sdcp:b-2");
}

// Saved printers: one SDCP board "abc" and one PrusaLink machine at "printer.lan".
void save_printers(network::Network& n) {
    n.boards.push_back(board("zzz"));
    // Added second, so a lookup that simply took the first board would hand over "zzz" and fail
    // the tests.
    n.boards.push_back(board("abc"));
    n.prusas.push_back(network::Prusa{net_prusalink::link::Link::api_key("printer.lan", "key"), std::nullopt});
}

TEST(SheetsPrinter, ARequestNamingNoSavedPrinterIsDropped) {
    Running r;
    SlicerApp& app = r.start();
    save_printers(app.machine.network);
    // An id nobody has, two real names under the wrong kind of printer, a real id without its
    // prefix, and an empty key. Both the prefix and the name have to match.
    for (const char* key : {"sdcp:gone", "prusa:abc", "sdcp:printer.lan", "abc", ""}) {
        SCOPED_TRACE(key);
        app.machine.network.sheet = key;
        r.step();
        // Dropped within a single frame, so a stale request does not linger and open a sheet if
        // such a printer is saved later.
        EXPECT_FALSE(app.machine.network.sheet.has_value());
        EXPECT_TRUE(r.targets.empty());
        EXPECT_EQ(ImGui::FindWindowByName("##printer_sheet"), nullptr);
    }
}

TEST(SheetsPrinter, TheSheetIsHandedTheSavedPrinterTheKeyNames) {
    Running r;
    SlicerApp& app = r.start();
    save_printers(app.machine.network);
    app.machine.network.sheet = "sdcp:abc";
    r.step();
    r.step();
    // The sheet's content is asked for once a frame, with the printer looked up from the key.
    ASSERT_EQ(r.targets.size(), 2U);
    const auto* printer = std::get_if<net_sdcp::printer::Printer>(&r.targets.back());
    ASSERT_NE(printer, nullptr);
    EXPECT_EQ(printer->mainboard_id, "abc");
    EXPECT_EQ(app.machine.network.sheet, std::optional<std::string>("sdcp:abc"));
    EXPECT_TRUE(r.sent.empty());

    // The key changes while the sheet is open, and the very next frame must already be handed the
    // other printer. For this kind the target is the link inside the saved entry, not the entry
    // itself.
    app.machine.network.sheet = "prusa:printer.lan";
    r.step();
    const auto* link = std::get_if<net_prusalink::link::Link>(&r.targets.back());
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->host, "printer.lan");
}

TEST(SheetsPrinter, AnErrandChosenInTheFrameTheSheetClosesIsStillSent) {
    struct Case {
        const char* name;
        bool backdrop;  // else the sheet's own close flag
    };
    for (const Case c : {Case{"backdrop click", true}, Case{"close flag", false}}) {
        SCOPED_TRACE(c.name);
        Running r;
        SlicerApp& app = r.start();
        save_printers(app.machine.network);
        app.machine.network.sheet = "prusa:printer.lan";
        r.step();
        r.step();
        ASSERT_TRUE(app.machine.network.sheet.has_value());
        if (c.backdrop) {
            // The same click does two things: the press chooses the errand and, landing outside
            // the sheet, also closes it.
            r.errand_on_click = Errand::control(printer_link::control::Action::Pause);
            r.click_at(20, 450);  // far left of the sheet, on the backdrop
        } else {
            // The errand and the close flag are both set in the one frame run here, so the sheet
            // must read the errand even though it is closing.
            r.errand_always = Errand::control(printer_link::control::Action::Stop);
            r.close_sheet = true;
            r.step();
        }
        EXPECT_FALSE(app.machine.network.sheet.has_value());
        // Exactly one: a sheet drawn for another frame with errand_always set would have sent it
        // twice.
        ASSERT_EQ(r.sent.size(), 1U);
        EXPECT_EQ(r.sent[0].first, "prusa:printer.lan");
        EXPECT_EQ(r.sent[0].second, c.backdrop ? Errand::control(printer_link::control::Action::Pause) : Errand::control(printer_link::control::Action::Stop));
        // Closed: not drawn again.
        const std::size_t drawn = r.targets.size();
        r.step();
        EXPECT_EQ(r.targets.size(), drawn);
    }
}

// ---- A pop-up opened inside a sheet.

// The sheet goes to the front as it begins; its pop-up lies above it all the same, and
// the Escape that closes the pop-up leaves the sheet open.
TEST(SheetsPopup, APopUpInsideASheetIsDrawnAboveItAndTakesTheFirstEscape) {
    Headless h;
    bool open_popup = true;
    bool close_popup = false;
    bool closing = false;
    const auto frame = [&] {
        h.frame([&] {
            closing = panels::modal::show(panels::modal::Sheet{.id = "##popup_sheet", .size = ImVec2(400, 300)}, [&] {
                // The exchange makes the flag work once; opening the pop-up in each frame would
                // undo the close tested below. OpenPopup() and BeginPopup() sit in the same window
                // because the toolkit derives the pop-up's id from there.
                if (std::exchange(open_popup, false)) ImGui::OpenPopup("##list");
                if (ImGui::BeginPopup("##list")) {
                    ImGui::TextUnformatted("entry");
                    // As the toolkit's keyboard navigation does on Escape: the pop-up
                    // closes before the sheet has ended.
                    if (std::exchange(close_popup, false)) ImGui::CloseCurrentPopup();
                    // Only called when BeginPopup() returned true, as the toolkit requires.
                    ImGui::EndPopup();
                }
            });
        });
    };
    frame();
    frame();
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    // Has to stop the test when the stack is empty, since its first element is read next.
    ASSERT_EQ(g.OpenPopupStack.Size, 1);
    const ImGuiWindow* popup = g.OpenPopupStack[0].Window;
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(g.Windows.back(), popup);  // the last of the display order is drawn on top
    EXPECT_FALSE(closing);

    h.key(testing::keys::ESCAPE);
    // The key and the closing fall in the same frame. By the time the sheet ends no pop-up is
    // open, so looking only at that moment would take the Escape for the sheet's own.
    close_popup = true;
    frame();
    EXPECT_EQ(ImGui::GetCurrentContext()->OpenPopupStack.Size, 0);
    EXPECT_FALSE(closing);
    // One more frame without a key shows that the used Escape does not reach the sheet late.
    frame();
    EXPECT_FALSE(closing);

    // With nothing open, Escape is the sheet's.
    h.key(testing::keys::ESCAPE);
    frame();
    EXPECT_TRUE(closing);
}

// ---- The closing rule across open sheets.

// The frame's sheets alone, over a state of their own, with the recording services.
class SheetsOnly : public ::testing::Test {
protected:
    SheetsOnly() : h(Headless::Options{.width = 1400, .height = 900}) {
        // Leaves the close flag and the errand alone, so in these tests the printer sheet can only
        // be closed by Escape or a click on the backdrop.
        services.printer_sheet = [this](state::Parts&, Area, bool&, const Target&, std::optional<Errand>&) {
            ++printer_frames;
        };
        services.settings_window = [this](panels::Window&, float w, float ht, bool topmost) {
            ++settings_frames;
            bool closed = false;
            // The call is the left operand, so it has run and set closed before closed is read.
            return panels::settings::frame::show("##settings_window", ImVec2(w, ht), topmost, closed, "", "Settings",
                                                 [](const ImRect&, const ImRect&) {}) ||
                   closed;
        };
    }
    void frame() {
        h.frame([this] {
            // Built anew for each frame over the same parts, so changes a test makes to machine or
            // view between frames are picked up.
            panels::Window window = panels::Window::of(parts, services, environment);
            panels::sheets::show(window);
        });
    }
    // Leaves the settings window on top of the printer sheet. The second frame lets both exist for
    // a full frame before any input arrives.
    void both_open() {
        machine.network.boards.push_back(board("abc"));
        machine.network.sheet = "sdcp:abc";
        machine.settings.settings_open = true;
        frame();
        frame();
    }

    state::Doc doc;
    state::View view;
    state::Tools tools;
    state::Machine machine;
    bool layers = false;
    workspace::Tool tool = workspace::Tool::Select;
    // Declared after the members it is built from, because members are initialised in order of
    // declaration.
    state::Parts parts{layers, tool, doc, view, tools, machine};
    Services services;
    Environment environment;
    Headless h;
    int printer_frames = 0;
    int settings_frames = 0;
};

TEST_F(SheetsOnly, EscapeClosesOnlyTheTopmostSheet) {
    both_open();
    // Both sheets are drawn in both frames; the one underneath is not skipped while it is covered.
    ASSERT_EQ(printer_frames, 2);
    ASSERT_EQ(settings_frames, 2);

    h.key(testing::keys::ESCAPE);
    frame();
    // No new key is pressed for this frame. It shows that one Escape closes one sheet and is not
    // used again by the printer sheet, which has just become the topmost.
    frame();
    EXPECT_FALSE(machine.settings.settings_open);
    EXPECT_TRUE(machine.network.sheet.has_value());

    // Now the printer sheet is the topmost.
    h.key(testing::keys::ESCAPE);
    frame();
    frame();
    EXPECT_FALSE(machine.network.sheet.has_value());
}

TEST_F(SheetsOnly, ABackdropClickClosesTheTopmostSheet) {
    both_open();
    const auto click = [this] {
        // Near the left edge and halfway down a window of 1400 x 900, outside both sheets. Move,
        // press and release each get a frame, as a real click would.
        h.move(20, 450);
        frame();
        h.press();
        frame();
        h.release();
        frame();
    };
    click();
    EXPECT_FALSE(machine.settings.settings_open);
    EXPECT_TRUE(machine.network.sheet.has_value());
    click();
    EXPECT_FALSE(machine.network.sheet.has_value());
}

TEST_F(SheetsOnly, TheReportSheetOpenedOverTheFindPaletteClosesFirst) {
    view.find_open = true;
    machine.report.open = true;
    frame();
    frame();
    h.key(testing::keys::ESCAPE);
    frame();
    frame();
    EXPECT_FALSE(machine.report.open);
    // The palette was open underneath and must not share the Escape that closed the report.
    EXPECT_TRUE(view.find_open);

    // Opened again over the palette, which is still open, to try the same order with a click on
    // the backdrop.
    machine.report.open = true;
    frame();
    frame();
    h.move(20, 450);
    frame();
    h.press();
    frame();
    h.release();
    frame();
    EXPECT_FALSE(machine.report.open);
    EXPECT_TRUE(view.find_open);
}

TEST_F(SheetsOnly, EscapeWhileTheConfirmationAsksLeavesTheSettingsWindowOpen) {
    // The confirmation draws its own modal on top; the settings window is not the
    // topmost sheet and keeps its flag.
    machine.settings.settings_open = true;
    // No catalogue entry is needed for "beta", since the question is not confirmed here. This
    // fixture leaves confirm_ask as it comes, so the real confirmation is drawn.
    machine.settings.deleting = settings::Deleting{settings::Deleting::Profile{"beta", Kind::Support}};
    frame();
    frame();
    h.key(testing::keys::ESCAPE);
    frame();
    frame();
    EXPECT_TRUE(machine.settings.settings_open);
    // Escape does not count as an answer: the deletion is still pending and the question stays up.
    EXPECT_TRUE(machine.settings.deleting.has_value());
}

}  // namespace
}  // namespace quorvel_app::app
