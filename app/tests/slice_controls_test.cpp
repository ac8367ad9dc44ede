// The slicing controls' rules without a toolkit: readiness, the button's label, the base
// name, the save dialog's filters, the save road with its added extension and replace
// question, every plate, the send road into the private folder, the slice shortcut,
// the bound printer with its automatic scan, and the broken-model reminder.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_state.hpp"
#include "core_pipeline/format.hpp"
#include "frames_until.hpp"
#include "model_files.hpp"
#include "network_records.hpp"
#include "printer_link/state.hpp"
#include "quorvel_app/app/services.hpp"
#include "quorvel_app/panels/slice.hpp"
#include "quorvel_app/platform/dialogs.hpp"
#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
namespace slice = quorvel_app::panels::slice;
using core_pipeline::format::SlicedFormat;
using printer_profiles::printer::AnycubicExtension;
using printer_profiles::printer::Connection;
using printer_profiles::printer::OutputFormat;
using printer_profiles::printer::PhotonRevision;
using printer_profiles::printer::PrinterProfile;
using printer_link::state::State;
using quorvel_app::network::Reach;
using quorvel_app::network::Reading;
using quorvel_app::platform::dialogs::Filter;
using quorvel_app::platform::dialogs::ScriptedDialogs;
using quorvel_app::status::Status;
using quorvel_app::testing::AppState;
using quorvel_app::testing::TempFolder;

// A model of a 2 mm box on `plate`, named `name`.
quorvel_app::scene::SceneObject box(quorvel_app::scene::ObjectId id, std::string name, std::uint32_t plate = 0) {
    // The mesh is shared and const, so copies of the model, such as those made when a scene's
    // object list is assigned from a braced list, point at one mesh. It spans 2 mm on each axis
    // from the origin, far below any build volume used here, so size does not get in the way.
    auto mesh = std::make_shared<const core_geometry::mesh::Mesh>(
        quorvel_app::testing::box_mesh({0, 0, 0}, {2, 2, 2}));
    auto model = quorvel_app::testing::model_of(id, std::move(mesh));
    model.name = std::move(name);
    model.plate = plate;
    return model;
}

// A model without a mesh: it counts for the readiness rule, the slicing state finds
// nothing in it to slice.
quorvel_app::scene::SceneObject hollow_shell(quorvel_app::scene::ObjectId id, std::string name,
                                             std::uint32_t plate = 0) {
    // The null mesh is what lets a test run a road to its very end without starting a job: the
    // dialog is asked, the path is built, and then the slicing state refuses with "nothing visible
    // on the plate to slice".
    auto model = quorvel_app::testing::model_of(id, nullptr);
    model.name = std::move(name);
    model.plate = plate;
    return model;
}

// The application state with a window over it that has scripted dialogs.
struct Desk {
    AppState app;
    // Shared with the environment, so a test can script answers beforehand and read the recorded
    // requests and questions afterwards, even when it takes the dialogs away from the environment.
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
    // A window holds plain pointers to this member and to `private_dir`, so a window must not
    // outlive its Desk.
    quorvel_app::app::Environment environment;
    // Empty until a test sets it, which is the state in which the send road has nowhere to write.
    std::optional<fs::path> private_dir;

    // A default printer and a chosen resin take away the first two reasons for refusal, so what a
    // test puts in the scene decides whether it is ready.
    Desk() {
        environment.dialogs = dialogs;
        app.machine.slicing.printer = PrinterProfile{};
        app.machine.slicing.resin_chosen = true;
    }
    quorvel_app::panels::Window window() {
        auto w = app.window();
        w.environment = &environment;
        w.private_dir = &private_dir;
        return w;
    }
    // Calls the road directly, without the readiness rule: with an empty scene the save dialog
    // still opens. Tests that need the rule in front go through `slice_this_plate` instead.
    void start(slice::Plates plates, bool send) {
        auto w = window();
        slice::start(w, plates, send);
    }
    // Cancels a running slicing job and waits (boundedly) until its outcome is taken,
    // so that no job outlives the test's folders.
    void settle() {
        // The order matters: the job is cancelled and the queue emptied before the first poll, so
        // taking the cancelled job's outcome leaves no further plate to go on with.
        auto& s = app.machine.slicing;
        if (s.job) s.job->cancel();
        s.queue.clear();
        // Starts true so that the stop condition cannot hold before the first poll while a job
        // exists. After that the loop goes on as long as a job is held and `poll` returns true;
        // without a job the short circuit leaves it false and the wait ends at once.
        bool polled = true;
        EXPECT_TRUE(quorvel_app::testing::frames_until(
            [&] { polled = s.job && s.poll(app.doc.scene, app.machine.status, 1); },
            [&] { return !s.job || !polled; }, "the cancelled slicing job's outcome taken",
            {.limit = std::chrono::minutes(1), .rest = std::chrono::milliseconds(10)}));
    }
};

// ---- Readiness.

TEST(SliceReadiness, TheFirstCaseThatAppliesGivesTheReason) {
    // The reasons are spelled out here and compared as whole texts, so a changed wording in the
    // panel fails this test as well as a changed order.
    constexpr const char* NO_PRINTER = "Pick a machine to know the panel to slice for.";
    constexpr const char* NO_RESIN = "Add a resin to this printer: an exposure is measured on your machine.";
    constexpr const char* NOTHING = "Nothing visible on the plate to slice.";
    constexpr const char* HEADER = "This printer reads the header alone, so exposure cannot vary by height.";
    constexpr const char* STEPS = "This printer steps the plate by the header's layer height.";
    struct Case {
        const char* name;
        bool printer, resin, visible, bands, adaptive;
        std::optional<std::string_view> expected;
    };
    // The rows with one fault tie each reason to its condition; the last three fix the precedence,
    // which is printer, resin, visible model, bands, adaptive layers. "no printer and no resin"
    // has all five faults at once and must still give the printer's reason, while "bands and
    // adaptive" must give the header's.
    const Case cases[] = {
        {"ready", true, true, true, false, false, std::nullopt},
        {"no printer", false, true, true, false, false, NO_PRINTER},
        {"no resin", true, false, true, false, false, NO_RESIN},
        {"nothing visible", true, true, false, false, false, NOTHING},
        {"bands on a header-only printer", true, true, true, true, false, HEADER},
        {"adaptive on a fixed-step printer", true, true, true, false, true, STEPS},
        {"no printer and no resin", false, false, false, true, true, NO_PRINTER},
        {"no resin and nothing visible", true, false, false, false, false, NO_RESIN},
        {"bands and adaptive", true, true, true, true, true, HEADER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppState app;
        auto& s = app.machine.slicing;
        // Both abilities are off for each row with a printer, so "ready" also shows that such a
        // printer is accepted as long as neither bands nor adaptive layers are asked for. Without
        // a printer there is no firmware to judge by, and the printer's reason has to come first.
        if (c.printer) {
            s.printer = PrinterProfile{};
            s.printer->firmware = {.per_layer_settings = false, .variable_layer_height = false};
        }
        s.resin_chosen = c.resin;
        // One default band is enough: the row expects a refusal because a band exists, whatever it
        // holds.
        if (c.bands) s.exposure.resize(1);
        if (c.adaptive) s.adaptive = core_slicer::adaptive::AdaptiveSettings{};
        // A hidden model on the shown plate and a visible one on another never count.
        app.doc.scene.plates.emplace_back("Plate 2");
        auto hidden = hollow_shell(1, "hidden");
        hidden.visible = false;
        app.doc.scene.objects = {hidden, hollow_shell(2, "elsewhere", 1)};
        // The only model that can satisfy the rule, being visible and on plate 0. Without it the
        // scene still has two models, so a rule that merely tested for an empty list would wrongly
        // pass.
        if (c.visible) app.doc.scene.objects.push_back(hollow_shell(3, "here"));
        EXPECT_EQ(slice::refusal(app.doc.scene, s), c.expected);
    }
}

TEST(SliceReadiness, AModelLargerThanThePrinterIsNamedWithBothSizes) {
    PrinterProfile saturn;
    saturn.name = "Saturn 4";
    // The sides show the rounding in the messages: 218.88 is written 218.9 and 122.88 is written
    // 122.9, while 220 keeps no decimal.
    saturn.build_volume = {.x = 218.88F, .y = 122.88F, .z = 220.0F};
    // Takes two corners, so a case can place a model off the origin. Size is the difference
    // between them: {-50, -120, 0} to {166, 242, 80} is 216 × 362 mm. The id is a placeholder that
    // the loop replaces.
    const auto model = [](std::string name, core_geometry::math::Vec3 low, core_geometry::math::Vec3 high) {
        auto mesh = std::make_shared<const core_geometry::mesh::Mesh>(quorvel_app::testing::box_mesh(low, high));
        auto m = quorvel_app::testing::model_of(0, std::move(mesh));
        m.name = std::move(name);
        return m;
    };
    // The model is called "Head" although its name is "Head.stl": the message drops the model
    // file's extension. Two rows share this text.
    constexpr const char* WIDE = "Head is 216 × 362 mm, larger than the Saturn 4's 218.9 × 122.9 mm plate: scale it or "
                                 "choose another printer";
    struct Case {
        const char* name;
        std::vector<quorvel_app::scene::SceneObject> models;
        std::optional<std::string> expected;
    };
    // Both models have the footprint that is refused elsewhere in the table, so hiding one and
    // moving the other to plate 1 is all that keeps them from being reported.
    auto hidden = model("Head.stl", {0, 0, 0}, {216, 362, 50});
    hidden.visible = false;
    auto elsewhere = model("Head.stl", {0, 0, 0}, {216, 362, 50});
    elsewhere.plate = 1;
    // A model exactly as large as the volume fits; the limit is inclusive. Width and depth are
    // judged by size, so the off-centre head is measured as 216 × 362, but height is judged by the
    // top: the tower is 221 - 5 = 216 mm tall, which is under 220, and is still refused because it
    // reaches 221. The depth of 130.25 is exact in binary and is written 130.2, the tie going to
    // the even digit.
    const Case cases[] = {
        {"the plate filled to its edges", {model("Slab.stl", {0, 0, 0}, {218.88F, 122.88F, 220})}, std::nullopt},
        {"three times the plate, as opened", {model("Head.stl", {-50, -120, 0}, {166, 242, 80})}, WIDE},
        {"deeper only", {model("Bar.obj", {0, 0, 0}, {100, 130.25F, 10})},
         "Bar is 100 × 130.2 mm, larger than the Saturn 4's 218.9 × 122.9 mm plate: scale it or choose another "
         "printer"},
        {"taller than the travel, counted from the plate", {model("Tower", {10, 10, 5}, {20, 20, 221})},
         "Tower reaches 221 mm above the plate, higher than the Saturn 4's 220 mm of travel: scale it or choose "
         "another printer"},
        {"the first too large in scene order",
         {model("Small.stl", {0, 0, 0}, {5, 5, 5}), model("Head.stl", {0, 0, 0}, {216, 362, 20}),
          model("Tower", {0, 0, 0}, {5, 5, 300})},
         WIDE},
        {"a hidden model and one on another plate do not count", {hidden, elsewhere}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppState app;
        // Gives the model with `plate = 1` a plate to stand on; plate 0 stays the shown one.
        app.doc.scene.plates.emplace_back("Plate 2");
        app.doc.scene.objects = c.models;
        // The lambda gave each model the id 0, so each gets its index as an id of its own.
        for (std::size_t i = 0; i < app.doc.scene.objects.size(); ++i) app.doc.scene.objects[i].id = i;
        EXPECT_EQ(slice::too_large(app.doc.scene, saturn), c.expected);
        // The readiness rule gives the same reason, which the Slice button shows on hover,
        // before a missing resin, whose absence would not make it fit.
        auto& slicing = app.machine.slicing;
        slicing.printer = saturn;
        slicing.resin_chosen = false;
        // A small model that fits, added after `too_large` was checked. Without it the row with
        // only a hidden model and one on another plate would stop at "nothing visible" and not
        // reach the resin's reason. It goes to the end, so an oversized model before it stays the
        // first one found.
        app.doc.scene.objects.push_back(model("Visible", {0, 0, 0}, {1, 1, 1}));
        app.doc.scene.objects.back().id = 99;
        // A size message wins over the missing resin; where the size is fine, the missing resin is
        // the reason left.
        EXPECT_EQ(slice::refusal(app.doc.scene, slicing),
                  c.expected.value_or("Add a resin to this printer: an exposure is measured on your machine."));
    }
}

TEST(SliceReadiness, BusyWhileSlicingOrSending) {
    AppState app;
    EXPECT_FALSE(slice::busy(app.machine));
    // A replayed job with no content is enough, since the rule asks whether a job is held and not
    // what it does.
    app.machine.slicing.job = quorvel_app::job::SliceJob::replaying({});
    EXPECT_TRUE(slice::busy(app.machine));
    // Dropped first, so that the last expectation rests on the send alone.
    app.machine.slicing.job.reset();
    app.machine.network.sending = quorvel_app::network::SendJob{};
    EXPECT_TRUE(slice::busy(app.machine));
}

TEST(SliceLabels, TheButtonNamesTheOutputFormatsExtension) {
    struct Case {
        SlicedFormat format;
        const char* expected;
    };
    // The button shows the bare extension: CTB version 4 reads ".ctb" here, whereas the dialog's
    // filter for the same format is labelled ".ctb v4".
    const Case cases[] = {
        {SlicedFormat::goo(), "Slice to .goo"},
        {SlicedFormat::ctb(4), "Slice to .ctb"},
        {SlicedFormat::anycubic(AnycubicExtension::Pwmo, PhotonRevision::V516), "Slice to .pwmo"},
        {SlicedFormat::sl1s(), "Slice to .sl1s"},
    };
    for (const Case& c : cases) {
        quorvel_app::slicing::Slicing s;
        s.format = c.format;
        EXPECT_EQ(slice::button_label(s), c.expected);
    }
}

// ---- Base name and the send road's path.

TEST(SliceNames, BaseNameFallsBackFromTheTypedNameToTheModels) {
    struct Case {
        const char* name;
        std::string typed;
        std::vector<quorvel_app::scene::ObjectId> selection;
        bool models;
        std::string expected;
    };
    // The order is typed name, selected model, first model, then the word "model". Trimming
    // applies to the typed name alone: " part " becomes "part", but the third model's name keeps
    // its blanks. With the selection {1, 3} the last id wins, and an id that matches no model,
    // such as 9, is passed over.
    const Case cases[] = {
        {"typed, trimmed", " part ", {1}, true, "part"},
        {"blanks: the newest selected model", " \t ", {1, 3}, true, "  top "},
        {"a selection naming a removed model: the first model, on another plate", "", {9}, true, "first"},
        {"nothing selected: the first model", "", {}, true, "first"},
        {"no model", "", {}, false, "model"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppState app;
        auto& scene = app.doc.scene;
        scene.plates.emplace_back("Plate 2");
        // The first model stands on plate 1 while plate 0 is shown, so the fallback to it proves
        // that the plate plays no part in the name.
        if (c.models) scene.objects = {hollow_shell(1, "first", 1), hollow_shell(2, "second"), hollow_shell(3, "  top ")};
        scene.selection = c.selection;
        app.machine.slicing.file_name = c.typed;
        EXPECT_EQ(slice::base_name(scene, app.machine.slicing), c.expected);
    }
}

TEST(SliceNames, TheSendRoadWritesOneNameInThePrivateFolder) {
    struct Case {
        // A std::string and not a C string, because one row begins with a NUL byte and has to
        // carry its length.
        std::string model;
        const char* expected;
    };
    // The result must be a single path component. Separators and control characters each become
    // "-", including the two-byte C2 85, while the bytes of "é" stay. "." , ".." and an empty name
    // become "model". One model extension is removed whatever its case, so "a.b.obj" gives "a.b";
    // ".txt" is not one and stays, and ".stl" stays because nothing would be left. The literal
    // before "end" is split because the hex escape would otherwise take in the "e".
    const Case cases[] = {
        {"a/b", "a-b.goo"},
        {"..", "model.goo"},
        {".", "model.goo"},
        {std::string("\0x", 2), "-x.goo"},
        {"a\\b\n", "a-b-.goo"},
        {"", "model.goo"},
        {"c1\xC2\x85" "end", "c1-end.goo"},
        {"caf\xC3\xA9", "caf\xC3\xA9.goo"},
        {"../up", "..-up.goo"},
        {"part.stl", "part.goo"},
        {"Part.STL", "Part.goo"},
        {"a.b.obj", "a.b.goo"},
        {"plate.3mf", "plate.goo"},
        {"notes.txt", "notes.txt.goo"},
        {".stl", ".stl.goo"},
        {"../x.stl", "..-x.goo"},
    };
    // Used for comparing paths; nothing is written to it here.
    const fs::path folder = "/run/user/1000/quorvel-Ab12Cd";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        AppState app;
        app.doc.scene.objects = {hollow_shell(1, c.model)};
        EXPECT_EQ(slice::send_path(app.doc.scene, app.machine.slicing, folder), folder / c.expected);
    }
    // Without a private folder there is no path at all, rather than one relative to the working
    // directory.
    AppState app;
    EXPECT_EQ(slice::send_path(app.doc.scene, app.machine.slicing, std::nullopt), std::nullopt);
}

// ---- Filters and the added extension.

std::vector<std::string> labels(const std::vector<Filter>& filters) {
    // Joins each filter's label and its extension into one string, so a whole list compares in one
    // expectation, order included.
    std::vector<std::string> out;
    for (const Filter& f : filters) {
        // An expectation does not stop the test, so the next line still guards against an empty
        // list before reading its first element.
        EXPECT_EQ(f.extensions.size(), 1U) << f.name;
        out.push_back(f.name + " " + (f.extensions.empty() ? "" : f.extensions[0]));
    }
    return out;
}

TEST(SliceFilters, TheOutputFormatFirstThenEveryFormatOffered) {
    // The full list in the order offered. Labels carry a version where one extension covers two
    // formats, as with ".ctb v4" and ".ctb v5".
    const std::vector<std::string> thirteen = {
        ".goo goo",     ".ctb v4 ctb", ".ctb v5 ctb",     ".cbddlp cbddlp",   ".photon photon", ".pwmx pwmx", ".sl1 sl1",
        ".sl1s sl1s",   ".zip zip",    ".cxdlp v3 cxdlp", ".cxdlp v4 cxdlp", ".svgx svgx",     ".cws cws"};
    // No printer is set yet, and then both CXDLP versions are offered.
    quorvel_app::slicing::Slicing s;
    s.format = SlicedFormat::ctb(5);
    // The current format leads and also keeps its place further down, so the list is 1 + 13 = 14
    // entries long.
    std::vector<std::string> expected = {".ctb v5 ctb"};
    expected.insert(expected.end(), thirteen.begin(), thirteen.end());
    EXPECT_EQ(labels(slice::filters(s)), expected);

    // A printer without a CXDLP model code is offered no CXDLP.
    s.printer = PrinterProfile{};
    s.printer->name = "Resin box";
    s.format = SlicedFormat::goo();
    expected = {".goo goo"};
    // Removes the two CXDLP entries, leaving 11, or 12 with the leading one. The save dialog's
    // test below counts the same 12.
    for (const auto& entry : thirteen) {
        if (entry.find("cxdlp") == std::string::npos) expected.push_back(entry);
    }
    EXPECT_EQ(labels(slice::filters(s)), expected);

    // Its machine name, when it has one, decides.
    s.printer->machine_name = "Halot One CL-60";
    s.format = SlicedFormat::cxdlp(4);
    expected = {".cxdlp v4 cxdlp"};
    expected.insert(expected.end(), thirteen.begin(), thirteen.end());
    EXPECT_EQ(labels(slice::filters(s)), expected);
}

TEST(SliceFilters, ANameWithoutAnExtensionGetsTheFormats) {
    struct Case {
        const char* chosen;
        const char* expected;
    };
    // An extension is added only where the last path component has none. A leading dot does not
    // make one, so ".part" gets it, and a dot in a folder's name does not count. An unknown one
    // such as ".nope" is kept, leaving the slicing state to refuse it.
    const Case cases[] = {
        {"/out/part", "/out/part.ctb"},
        {"/out/.part", "/out/.part.ctb"},
        {"/out/part.ctb", "/out/part.ctb"},
        {"/out/part.nope", "/out/part.nope"},
        {"/out.d/part", "/out.d/part.ctb"},
        {"part", "part.ctb"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(slice::with_extension(c.chosen, SlicedFormat::ctb(4)), fs::path(c.expected)) << c.chosen;
    }
}

TEST(SliceFilters, ZenityIsGivenEveryFilterAndTheStartingFolder) {
    const std::vector<Filter> filters = {{".ctb v4", {"ctb"}}, {".goo", {"goo"}}};
    // The folder and the proposed name travel as one --filename argument, and each pattern is
    // given in lower and upper case. With --confirm-overwrite Zenity asks about the name as the
    // user typed it, which does not cover a name that gains its extension afterwards.
    EXPECT_EQ(quorvel_app::platform::dialogs::save_arguments("", filters, "part.ctb", fs::path("/home/ada/sliced")),
              (std::vector<std::string>{"zenity", "--file-selection", "--save", "--confirm-overwrite",
                                        "--filename=/home/ada/sliced/part.ctb", "--file-filter=.ctb v4 | *.ctb *.CTB",
                                        "--file-filter=.goo | *.goo *.GOO"}));
    EXPECT_EQ(quorvel_app::platform::dialogs::save_arguments("", {}, "part.ctb", std::nullopt),
              (std::vector<std::string>{"zenity", "--file-selection", "--save", "--confirm-overwrite",
                                        "--filename=part.ctb"}));
}

// ---- The save road.

TEST(SliceSave, TheDialogProposesTheNameInTheSlicedFolder) {
    struct Case {
        const char* name;
        std::optional<fs::path> sliced_dir;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {"a folder", fs::path("/home/ada/sliced"), fs::path("/home/ada/sliced")},
        {"an empty path counts as none", fs::path(), std::nullopt},
        {"none", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Desk d;
        d.app.machine.general.sliced_dir = c.sliced_dir;
        // A marker: finding it unchanged later shows that the road wrote no status.
        d.app.machine.status = Status::Message{"before"};
        d.start(slice::Plates::This, false);  // nothing queued: cancelled
        // An assertion, since the next line reads the first request and must not run without one.
        ASSERT_EQ(d.dialogs->requests().size(), 1U);
        const auto& asked = d.dialogs->requests()[0];
        EXPECT_EQ(asked.kind, ScriptedDialogs::Request::Kind::Save);
        EXPECT_EQ(asked.title, "");
        // Nothing typed and no model give the base name "model", and the default format adds
        // ".goo".
        EXPECT_EQ(asked.proposed_name, "model.goo");
        EXPECT_EQ(asked.folder, c.expected);
        EXPECT_EQ(asked.filters.size(), 12U);  // the format, then 11 without CXDLP
        // A cancelled dialog says nothing.
        EXPECT_EQ(d.app.machine.status, Status(Status::Message{"before"}));
    }
}

TEST(SliceSave, AnAddedExtensionAsksBeforeReplacingAFile) {
    TempFolder folder;
    // The stream is a temporary, closed at the end of the statement, so the file is on disk before
    // the first case. The cases can share it because each ends in a refusal and none writes.
    std::ofstream(folder.path() / "part.ctb") << "old";
    struct Case {
        const char* name;
        const char* chosen;
        std::optional<bool> reply;  // none: no question expected
        const char* status;         // after the plate's refusal, or "before"
    };
    // The question depends on two things together: the extension was added and the resulting file
    // exists. "part.ctb" typed in full exists too but is not asked about, since the dialog has
    // seen that very name. Answering no ends the road silently, leaving "before".
    const Case cases[] = {
        {"added, replace: no", "part", false, "before"},
        {"added, replace: yes", "part", true, "cannot slice into {}/part.ctb: nothing visible on the plate to slice"},
        {"added, nothing there", "other", std::nullopt,
         "cannot slice into {}/other.ctb: nothing visible on the plate to slice"},
        {"typed with its extension", "part.ctb", std::nullopt,
         "cannot slice into {}/part.ctb: nothing visible on the plate to slice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Desk d;
        d.app.machine.slicing.format = SlicedFormat::ctb(4);
        // Without a mesh the plate is refused at the end, and the refusal quotes the path, which
        // shows the name that the road arrived at without slicing anything.
        d.app.doc.scene.objects = {hollow_shell(1, "part")};
        d.app.machine.status = Status::Message{"before"};
        d.dialogs->answer(folder.path() / c.chosen);
        if (c.reply) d.dialogs->reply(*c.reply);
        d.start(slice::Plates::This, false);
        EXPECT_EQ(d.dialogs->requests()[0].proposed_name, "part.ctb");
        if (c.reply) {
            EXPECT_EQ(d.dialogs->questions(), std::vector<std::string>{"part.ctb already exists. Replace it?"});
        } else {
            EXPECT_TRUE(d.dialogs->questions().empty());
        }
        std::string expected = c.status;
        // The temporary folder's path is known only at run time, so the table holds "{}" (two
        // characters) in its place.
        if (const auto at = expected.find("{}"); at != std::string::npos) {
            expected.replace(at, 2, folder.path().string());
        }
        EXPECT_EQ(d.app.machine.status.text(), expected);
        EXPECT_FALSE(d.app.machine.slicing.job);
    }
}

TEST(SliceSave, AThisPlateSliceStartsOrSaysWhyNot) {
    // Declared before the Desk and so destroyed after it: the folder is still there when the Desk
    // and its job go.
    TempFolder folder;
    Desk d;
    d.app.doc.scene.objects = {box(1, "part")};
    // The unknown extension is kept as typed, so the refusal comes from the format lookup although
    // the model itself could be sliced.
    d.dialogs->answer(folder.path() / "part.nope");
    d.start(slice::Plates::This, false);
    const std::string nope = (folder.path() / "part.nope").string();
    EXPECT_EQ(d.app.machine.status.text(),
              "cannot slice into " + nope + ": " + nope + " names no sliced-file format");
    EXPECT_FALSE(d.app.machine.slicing.job);

    // The same Desk goes on after the refusal: a refused start must leave nothing behind that
    // blocks the next one.
    d.dialogs->answer(folder.path() / "part");
    d.start(slice::Plates::This, false);
    EXPECT_EQ(d.app.machine.status, Status(Status::Message{"Slicing into " + (folder.path() / "part.goo").string()}));
    EXPECT_TRUE(d.app.machine.slicing.job);
    // The save road leaves the flag down, so the finished file is not sent to a printer.
    EXPECT_FALSE(d.app.machine.slicing.send_after);
    d.settle();
}

TEST(SliceSave, EveryPlateCountsThePlatesQueued) {
    TempFolder folder;
    Desk d;
    auto& scene = d.app.doc.scene;
    scene.plates = {"Plate 1", "Plate 2", "Plate 3", "Plate 4"};
    // Plate 3 holds nothing visible and is not queued.
    auto hidden = box(3, "hidden", 2);
    hidden.visible = false;
    // Plates 0, 1 and 3 have a visible model, which gives the 3 in the message although the scene
    // has four plates.
    scene.objects = {box(1, "a", 0), box(2, "b", 1), hidden, box(4, "d", 3)};
    d.dialogs->answer(folder.path() / "part");
    d.start(slice::Plates::Every, false);
    // The chosen path serves as a pattern and not as a file: the message says "beside", and each
    // plate's file gets a suffix, as "part-plate-1" shows further down.
    EXPECT_EQ(d.app.machine.status,
              Status(Status::Message{"Slicing 3 plates beside " + (folder.path() / "part.goo").string()}));
    EXPECT_TRUE(d.app.machine.slicing.job);
    // Ends the running job and drops the plates still queued, so the second half starts with no
    // job.
    d.settle();

    // A queue whose first plate is refused shows the refusal, not the count.
    d.app.machine.status = Status::Message{"before"};
    d.dialogs->answer(folder.path() / "part.nope");
    d.start(slice::Plates::Every, false);
    const std::string first = (folder.path() / "part-plate-1.nope").string();
    EXPECT_EQ(d.app.machine.status.text(),
              "cannot slice into " + first + ": " + first + " names no sliced-file format");
    EXPECT_FALSE(d.app.machine.slicing.job);
}

TEST(SliceSave, WithoutDialogsTheStatusSaysSo) {
    Desk d;
    // Takes the handle from the environment only; the Desk keeps its own.
    d.environment.dialogs.reset();
    d.start(slice::Plates::This, false);
    EXPECT_EQ(d.app.machine.status.text(), "cannot show the file dialog: no file dialogs are available");
}

// ---- The send road.

TEST(SliceSend, TheSendRoadRaisesTheFlagOnlyWhileAJobStarts) {
    TempFolder folder;
    Desk d;
    // The slash in the name would point into a subfolder "a" if it reached the path unchanged.
    d.app.doc.scene.objects = {box(1, "a/b")};

    // No private folder: refused, the flag lowered, no dialog.
    d.app.machine.slicing.send_after = true;
    d.start(slice::Plates::Every, true);
    EXPECT_EQ(d.app.machine.status.text(),
              "cannot slice the stack to send: there is no private folder to write it in");
    EXPECT_FALSE(d.app.machine.slicing.send_after);
    EXPECT_TRUE(d.dialogs->requests().empty());

    // A refusal of the slicing state lowers it again.
    d.private_dir = folder.path();
    // A folder exists now, so the refusal has to come from the plate: the model has no mesh.
    d.app.doc.scene.objects = {hollow_shell(1, "a/b")};
    d.start(slice::Plates::This, true);
    EXPECT_EQ(d.app.machine.status.text(), "cannot slice the stack to send: nothing visible on the plate to slice");
    EXPECT_FALSE(d.app.machine.slicing.send_after);

    // A start: the shown plate only (every plate is ignored), into the private folder.
    d.app.doc.scene.plates.emplace_back("Plate 2");
    d.app.doc.scene.objects = {box(1, "a/b"), box(2, "other", 1)};
    // Asks for every plate while plate 2 has a model that could be sliced; the empty queue below
    // shows that it was not taken along.
    d.start(slice::Plates::Every, true);
    // No path is given, unlike on the save road, since the user did not choose one.
    EXPECT_EQ(d.app.machine.status, Status(Status::Message{"Slicing"}));
    EXPECT_TRUE(d.app.machine.slicing.send_after);
    EXPECT_TRUE(d.app.machine.slicing.queue.empty());
    EXPECT_TRUE(d.dialogs->requests().empty());
    d.settle();
}

// ---- The slice shortcut.

TEST(SliceShortcut, SlicesWhileASendRunsNeverWhileAJobRuns) {
    struct Case {
        const char* name;
        bool sending, slicing, ready;
        bool asked;
    };
    // `busy` is true for a send as well as for a job, but here a send does not hold the shortcut
    // back. In the last row the Desk has a printer and a resin, so the empty scene alone makes it
    // not ready.
    const Case cases[] = {
        {"ready", false, false, true, true},
        {"a send runs", true, false, true, true},
        {"a slicing job runs", false, true, true, false},
        {"not ready", false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Desk d;
        if (c.ready) d.app.doc.scene.objects = {hollow_shell(1, "part")};
        if (c.sending) d.app.machine.network.sending = quorvel_app::network::SendJob{};
        if (c.slicing) d.app.machine.slicing.job = quorvel_app::job::SliceJob::replaying({});
        d.app.machine.status = Status::Message{"before"};
        auto w = d.window();
        slice::slice_this_plate(w);
        // No answer is scripted, so a dialog that opens counts as cancelled; the number of
        // requests is what tells the rows apart.
        EXPECT_EQ(d.dialogs->requests().size(), c.asked ? 1U : 0U);
        // Nothing is said when it does nothing; a cancelled dialog says nothing either.
        EXPECT_EQ(d.app.machine.status, Status(Status::Message{"before"}));
    }
}

TEST(SliceShortcut, TheRealServiceReachesTheDialog) {
    Desk d;
    d.app.doc.scene.objects = {hollow_shell(1, "part")};
    // The real service table with only the dialogs scripted, which checks that the entry is wired
    // through to the same road as the shortcut.
    const auto services = quorvel_app::app::Services::real();
    auto parts = d.app.parts();
    services.slice_this_plate(parts, services, d.environment);
    ASSERT_EQ(d.dialogs->requests().size(), 1U);
    EXPECT_EQ(d.dialogs->requests()[0].proposed_name, "part.goo");
}

// ---- The bound printer.

State busy_state(std::optional<std::string> file, std::string word) {
    // The word is shown only when no file is known: with "part.goo" the text is "is printing
    // part.goo", without a file it is "is busy: " and the word.
    State s;
    s.state = std::move(word);
    s.busy = true;
    s.file = std::move(file);
    return s;
}

struct Bench {
    AppState app;
    Bench(Connection connection, OutputFormat::Kind output) {
        auto& s = app.machine.slicing;
        s.printer = PrinterProfile{};
        s.printer->connection = connection;
        s.printer->output = OutputFormat{.kind = output};
        auto& net = app.machine.network;
        net.boards = {network_records::board("Bench", "mb-1", "10.0.0.7")};
        net.prusas = {network_records::prusa("10.0.0.2")};
        // Boards are keyed by their id and Prusa printers by their address. The label shown comes
        // from here: the Prusa cases expect "Desk" although the machine entry below is named
        // "Bench".
        net.names = {{"sdcp:mb-1", "Bench"}, {"prusa:10.0.0.2", "Desk"}};
        // With no connection the address is still the board's, so that case fails to bind because
        // of the connection alone.
        const std::string address = connection == Connection::PrusaLink ? "10.0.0.2" : "10.0.0.7";
        net.machines = {{.name = "Bench", .address = address, .board = std::nullopt}};
        // Callers that pass 1.0 as the time are therefore within the thirty seconds and start no
        // scan.
        net.last_scan = 0.0;  // a scan just went out
    }
};

TEST(SliceBound, TheBoundPrinterAndWhyItCannotPrint) {
    using Kind = OutputFormat::Kind;
    struct Case {
        const char* name;
        Connection connection;
        Kind output;
        std::optional<Reading> reading;
        std::optional<slice::Bound> expected;
    };
    // The result for a printer that has not been read; the other expectations are copies of it
    // with changed fields.
    const slice::Bound bench{.label = "Bench", .trouble = std::nullopt, .reach = Reach::NotAsked};
    const auto with = [](slice::Bound b, std::optional<std::string> trouble, Reach reach) {
        b.trouble = std::move(trouble);
        b.reach = reach;
        return b;
    };
    const slice::Bound desk{.label = "Desk", .trouble = std::nullopt, .reach = Reach::NotAsked};
    // Trouble and reach are separate. A failed reading changes the reach to not answering but
    // gives no trouble, whereas a busy printer answers and has trouble. A wrong output for a Prusa
    // is reported without any reading, since it follows from the profile.
    const Case cases[] = {
        {"connection none", Connection::None, Kind::Goo, std::nullopt, std::nullopt},
        {"an idle board", Connection::Sdcp, Kind::Goo, Reading{State{}}, with(bench, std::nullopt, Reach::Answering)},
        {"never read", Connection::Sdcp, Kind::Goo, std::nullopt, bench},
        {"printing a file", Connection::Sdcp, Kind::Goo, Reading{busy_state("part.goo", "printing")},
         with(bench, "Bench is printing part.goo", Reach::Answering)},
        {"busy without a file", Connection::Sdcp, Kind::Goo, Reading{busy_state(std::nullopt, "exposing")},
         with(bench, "Bench is busy: exposing", Reach::Answering)},
        {"a failed reading", Connection::Sdcp, Kind::Goo, Reading{quorvel_app::network::Trouble{}},
         with(bench, std::nullopt, Reach::NotAnswering)},
        {"a Prusa printer with a CTB output", Connection::PrusaLink, Kind::Ctb4, std::nullopt,
         with(desk, "A Prusa machine prints .sl1; set that as this printer's output.", Reach::NotAsked)},
        {"a Prusa printer with SL1S", Connection::PrusaLink, Kind::Sl1s, std::nullopt, desk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b(c.connection, c.output);
        // Must match the keys in `names`, or the reading would be stored under a printer that
        // nothing looks up.
        const std::string key = c.connection == Connection::PrusaLink ? "prusa:10.0.0.2" : "sdcp:mb-1";
        // The subscript creates the watch, so it is used only when there is a reading; otherwise
        // the printer stays without one.
        if (c.reading) b.app.machine.network.watches[key].last = *c.reading;
        EXPECT_EQ(slice::bound_machine(b.app.machine, 1.0), c.expected);
    }
}

TEST(SliceBound, NoneWithoutAPrinterThatTheProfileReaches) {
    {
        Bench b(Connection::Sdcp, OutputFormat::Kind::Goo);
        b.app.machine.slicing.printer.reset();
        EXPECT_EQ(slice::bound_machine(b.app.machine, 1.0), std::nullopt);
    }
    {
        Bench b(Connection::Sdcp, OutputFormat::Kind::Goo);
        b.app.machine.network.machines.clear();
        EXPECT_EQ(slice::bound_machine(b.app.machine, 1.0), std::nullopt);
    }
    {
        Bench b(Connection::Sdcp, OutputFormat::Kind::Goo);
        // The entry is still in the list, but its address belongs to neither the board nor the
        // Prusa.
        b.app.machine.network.machines[0].address = "10.0.0.99";  // no saved printer there
        EXPECT_EQ(slice::bound_machine(b.app.machine, 1.0), std::nullopt);
    }
    {
        // An SDCP board under a PrusaLink profile, and a PrusaLink printer under SDCP.
        Bench b(Connection::PrusaLink, OutputFormat::Kind::Sl1);
        // The address does have a saved printer, but of the other kind, so an address match
        // without a connection match must not bind.
        b.app.machine.network.machines[0].address = "10.0.0.7";
        EXPECT_EQ(slice::bound_machine(b.app.machine, 1.0), std::nullopt);
        Bench c(Connection::Sdcp, OutputFormat::Kind::Goo);
        c.app.machine.network.machines[0].address = "10.0.0.2";
        EXPECT_EQ(slice::bound_machine(c.app.machine, 1.0), std::nullopt);
    }
}

// `bound_machine` is more than a query: when a printer is bound it may also start a scan, going by
// the time passed in. The times are seconds on the caller's clock.
TEST(SliceBound, AnAutomaticScanEveryThirtySecondsNeverTwiceAtOnce) {
    Bench b(Connection::Sdcp, OutputFormat::Kind::Goo);
    auto& net = b.app.machine.network;
    ASSERT_TRUE(slice::bound_machine(b.app.machine, 29.9));
    EXPECT_EQ(net.scans_started, 0U);
    EXPECT_EQ(net.last_scan, 0.0);
    // The limit is inclusive: 29.9 s after the last scan is too early and 30.0 s is due. The time
    // is noted when the scan starts, not when it ends.
    ASSERT_TRUE(slice::bound_machine(b.app.machine, 30.0));
    EXPECT_EQ(net.scans_started, 1U);
    EXPECT_EQ(net.last_scan, 30.0);
    // That scan still runs (nothing polled it): none is started beside it.
    ASSERT_TRUE(net.scan);
    // Sixty seconds later a scan would be due, but the running one blocks it, and `last_scan`
    // stays at 30 because nothing was started.
    ASSERT_TRUE(slice::bound_machine(b.app.machine, 90.0));
    EXPECT_EQ(net.scans_started, 1U);
    EXPECT_EQ(net.last_scan, 30.0);

    // Never scanned: the first frame scans.
    Bench fresh(Connection::Sdcp, OutputFormat::Kind::Goo);
    // Absent is not the same as zero: at 5.0 a last scan at 0.0 would not be due yet, while a
    // missing one is due at once.
    fresh.app.machine.network.last_scan.reset();
    ASSERT_TRUE(slice::bound_machine(fresh.app.machine, 5.0));
    EXPECT_EQ(fresh.app.machine.network.scans_started, 1U);

    // No bound printer: no scan.
    Bench unbound(Connection::None, OutputFormat::Kind::Goo);
    // At 100.0 the time is long past due, so the missing scan comes from there being no bound
    // printer.
    EXPECT_FALSE(slice::bound_machine(unbound.app.machine, 100.0));
    EXPECT_EQ(unbound.app.machine.network.scans_started, 0U);
}

TEST(SliceBound, HoverTextsOfTheSendEntryAndTheReachLine) {
    const slice::Bound ready{.label = "Bench", .trouble = std::nullopt, .reach = Reach::Answering};
    slice::Bound printing = ready;
    printing.trouble = "Bench is printing part.goo";
    constexpr std::string_view NO_RESIN = "Add a resin to this printer: an exposure is measured on your machine.";
    // The reason not to slice comes first, then the printer's trouble, then the invitation to
    // send. With both present the first is shown, since slicing has to be possible before the
    // printer matters.
    EXPECT_EQ(slice::send_hover(std::nullopt, ready), "Slice and send to Bench");
    EXPECT_EQ(slice::send_hover(std::nullopt, printing), "Bench is printing part.goo");
    EXPECT_EQ(slice::send_hover(NO_RESIN, printing), NO_RESIN);
    EXPECT_EQ(slice::send_hover(NO_RESIN, ready), NO_RESIN);

    struct Case {
        Reach reach;
        const char* hover;
    };
    const Case cases[] = {
        {Reach::Answering, "Bench answered the last scan"},
        {Reach::NotAnswering, "Bench did not answer the last scan"},
        {Reach::NotAsked, "Bench has not been asked yet"},
    };
    for (const Case& c : cases) {
        slice::Bound b = ready;
        b.reach = c.reach;
        EXPECT_EQ(slice::reach_hover(b), c.hover);
    }
}

// ---- The reminder.

TEST(SliceReminder, CountsBrokenVisibleModelsOfTheShownPlate) {
    // `defect` picks which count is set, and the amounts vary on purpose: the reminder counts
    // models, so three boundary edges still make one broken model.
    const auto broken = [](quorvel_app::scene::ObjectId id, int defect, std::uint32_t plate = 0, bool visible = true) {
        auto model = hollow_shell(id, "m", plate);
        model.visible = visible;
        auto& d = model.summary.diagnostics;
        if (defect == 0) d.boundary_edges = 3;
        if (defect == 1) d.degenerate_faces = 1;
        if (defect == 2) d.duplicate_faces = 2;
        if (defect == 3) d.non_manifold_edges = 4;  // not a defect the reminder names
        return model;
    };
    AppState app;
    auto& scene = app.doc.scene;
    scene.plates.emplace_back("Plate 2");
    // Only the first counts. The second has just non-manifold edges, the third stands on plate 1
    // and the fourth is hidden, which leaves 1.
    scene.objects = {broken(1, 0), broken(2, 3), broken(3, 1, 1), broken(4, 2, 0, false)};
    EXPECT_EQ(slice::broken_count(scene), 1U);
    EXPECT_EQ(slice::reminder_text(1), "1 model on this plate is broken; what is sliced from it may not print");
    // The same defect as the hidden model's, now visible on the shown plate, so the count rises to
    // 2 and the text takes its plural form.
    scene.objects.push_back(broken(5, 2));
    EXPECT_EQ(slice::broken_count(scene), 2U);
    EXPECT_EQ(slice::reminder_text(2), "2 models on this plate are broken; what is sliced from them may not print");
    // Zero gives no text at all, so a caller can tell that there is nothing to show.
    EXPECT_EQ(slice::reminder_text(0), std::nullopt);
    scene.objects = {broken(2, 3)};
    EXPECT_EQ(slice::broken_count(scene), 0U);
}

}  // namespace
