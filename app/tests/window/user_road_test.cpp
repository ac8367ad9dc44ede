// A new user's first session in a real window, through the panels only: the start
// page, a test print from its tile and one from the File menu, a machine and a resin
// imported and named by the print chip, a broken model kept as it is, the tool rail,
// the Edit and View menus, a project saved and listed under Open recent, and Quit.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "model_files.hpp"
#include "window_support.hpp"

namespace {

using nlohmann::json;
using quorvel_app::testing::box_stl;
using quorvel_app::testing::open_box_stl;
namespace fs = std::filesystem;

// Each test writes its input files and a script into a folder of its own, runs the program named
// by SHOT once with that script, and looks at the results only after the run has ended. The
// script's state lines write JSON snapshots along the way, and the checks read those back, so a
// snapshot shows the window as it was at that line and not at the end. Pictures taken by shot
// lines go to a shared pictures folder and are compared with stored ones last. The order of the
// script is therefore the order of the test, and the checks below it follow the same order.
const char* const SHOT = QUORVEL_GUI_SHOT;

// Returns the chip by value from a constant document, where nlohmann's operator[] does not add a
// missing key but requires it to be there. Use it only on snapshots that hold both title_bar and
// chip.
json chip_of(const json& state) { return state["title_bar"]["chip"]; }

// The whole session is one run, so each step builds on what the earlier ones left: the models add
// up, the imports stay chosen, and a step moved or removed changes the counts and names checked
// further down.
TEST(UserRoadWindow, FromTheStartPageToASavedProjectThroughThePanels) {
    window_test::Folder folder;
    // The trailing slash lets the script lines below append bare file names.
    const std::string d = folder.path().string() + "/";
    window_test::write_text(folder / "bench.toml",
                            window_test::sdcp_printer_toml("Bench M4", "Bench", "127.0.0.9", "bench-board"));
    // The box is left open on purpose: it must raise the broken notice when it is dropped, which a
    // closed box would not do.
    window_test::write_text(folder / "open.stl", open_box_stl({0, 0, 0}, {8, 8, 4}));
    const fs::path resin = fs::path(QUORVEL_SOURCE_DIR) / "samples/resin-standard-grey.toml";
    // Nothing is written here beforehand, so the file can exist later only if the session saved
    // it.
    const fs::path project = folder / "first.quorvel";
    const fs::path pictures = window_test::written_pictures();
    // An answer line stands before the menu click that will ask for a path, so the reply is ready
    // when the question comes. The frames lines let a menu draw before an entry in it is clicked.
    // The machine is imported before the resin, because the resin is tuned for the machine current
    // at that time. The Duplicate after saving changes the project again, which is why Quit then
    // asks and Close without saving has something to click.
    window_test::write_text(folder / "script.txt",
                            "move 1200 700\n"
                            "settle\n"
                            "state " + d + "start.json\n"
                            "click Test prints\n"
                            "settle\n"
                            "click Fit gauge\n"
                            "settle\n"
                            // Framed again once the working layout has drawn its stage:
                            // the model may land before or after that first frame.
                            "move 670 400\n"
                            "key F\n"
                            "settle\n"
                            "state " + d + "gauge.json\n"
                            "click File\n"
                            "frames 2\n"
                            "move 20 22\n"
                            "frames 3\n"
                            "shot " + (pictures / "title-file-menu.png").string() + "\n"
                            "click Open test print\n"
                            "frames 2\n"
                            "click Detail test\n"
                            "settle\n"
                            "answer " + d + "bench.toml\n"
                            "click File\n"
                            "frames 2\n"
                            "click Import a machine...\n"
                            "settle\n"
                            "answer " + resin.string() + "\n"
                            "click File\n"
                            "frames 2\n"
                            "click Import a resin...\n"
                            "settle\n"
                            "state " + d + "chosen.json\n"
                            "drop " + d + "open.stl\n"
                            "settle\n"
                            "state " + d + "broken.json\n"
                            "click Keep as it is\n"
                            "settle\n"
                            "state " + d + "kept.json\n"
                            "click Supports\n"
                            "frames 2\n"
                            "click Supports\n"
                            "settle\n"
                            "state " + d + "rail.json\n"
                            "click Edit\n"
                            "frames 2\n"
                            "click Select all\n"
                            "frames 2\n"
                            "click Edit\n"
                            "frames 2\n"
                            "click Duplicate\n"
                            "settle\n"
                            "click View\n"
                            "frames 2\n"
                            "click Plate grid\n"
                            "settle\n"
                            "state " + d + "edited.json\n"
                            "answer " + project.string() + "\n"
                            "click File\n"
                            "frames 2\n"
                            "click Save project as...\n"
                            "settle\n"
                            "click File\n"
                            "frames 2\n"
                            "click Open recent\n"
                            "frames 3\n"
                            "state " + d + "recent.json\n"
                            "key Escape\n"
                            "frames 2\n"
                            "click Edit\n"
                            "frames 2\n"
                            "click Duplicate\n"
                            "settle\n"
                            "click File\n"
                            "frames 2\n"
                            "click Quit\n"
                            "settle\n"
                            "click Close without saving\n"
                            "settle\n"
                            "state " + d + "end.json\n");
    // No --open is given, so the session begins on the start page with an empty plate.
    const auto ran =
        window_test::run({SHOT, "--size", "1280x800", "--script", (folder / "script.txt").string()}, folder.path());
    // Stops here on a failed run, since the snapshots read below may not have been written; the
    // program's error output goes into the message.
    ASSERT_EQ(ran.status, 0) << ran.err;

    // The start page advertises the test prints; the chip reads the stock values.
    const json start = window_test::read_json(folder / "start.json");
    EXPECT_EQ(start["start_page"], true);
    EXPECT_NE(window_test::widget(start, "button", "Test prints"), nullptr);
    EXPECT_EQ(chip_of(start)["machine"], "Select a printer");
    EXPECT_EQ(chip_of(start)["resin"], "Select a resin");
    EXPECT_EQ(chip_of(start)["values"], "50 µm, 2.50 s");
    EXPECT_EQ(chip_of(start)["drawn"], true);

    const json gauge = window_test::read_json(folder / "gauge.json");
    EXPECT_EQ(gauge["start_page"], false);
    // An assertion rather than an expectation, because indexing a constant JSON array past its end
    // is undefined.
    ASSERT_EQ(gauge["models"].size(), 1U);
    EXPECT_EQ(gauge["models"][0]["name"], "Fit gauge.stl");

    // Both imports became current: the chip names them, the resin is tuned for the
    // machine it was imported for.
    const json chosen = window_test::read_json(folder / "chosen.json");
    // The gauge is still there: the second test print is added after it, so it is found at index
    // 1.
    ASSERT_EQ(chosen["models"].size(), 2U);
    EXPECT_EQ(chosen["models"][1]["name"], "Detail test.stl");
    EXPECT_EQ(chip_of(chosen)["machine"], "Elegoo Bench M4");
    // Only the placeholder is ruled out here; the resin's exact name is checked in the next test,
    // which uses the same sample.
    EXPECT_NE(chip_of(chosen)["resin"], "Select a resin");
    EXPECT_EQ(chip_of(chosen)["resin_tuned"], true);

    const json broken = window_test::read_json(folder / "broken.json");
    ASSERT_FALSE(broken["notices"].empty());
    // Compares the whole object, so an extra field on the card would fail as well as a different
    // text, and the broken notice has to come first in the list.
    EXPECT_EQ(broken["notices"][0], json({{"kind", "broken"}, {"text", "open.stl is broken"}}));
    const json kept = window_test::read_json(folder / "kept.json");
    // Other kinds of notice may remain, and an empty list passes too.
    for (const json& card : kept["notices"]) EXPECT_NE(card["kind"], "broken") << kept["notices"];

    // The second click on the current tool hides the inspector.
    const json rail = window_test::read_json(folder / "rail.json");
    // Hiding the inspector leaves the tool itself chosen.
    EXPECT_EQ(rail["tool"], "Supports");
    EXPECT_EQ(rail["inspector_open"], false);

    // Select all then Duplicate: every model twice; the grid toggled.
    const json edited = window_test::read_json(folder / "edited.json");
    // Two test prints and the kept open box make 3 models; duplicating all 3 gives 6. The later
    // Duplicate comes after this snapshot and does not count.
    EXPECT_EQ(edited["models"].size(), 6U);
    // Compared with the snapshot from before the click, so the check holds whether the grid starts
    // shown or hidden.
    EXPECT_NE(edited["view_flags"], rail["view_flags"]);

    const json recent = window_test::read_json(folder / "recent.json");
    EXPECT_TRUE(fs::exists(project));
    // The snapshot was taken with the Open recent list still open; the Escape that closes it comes
    // afterwards.
    EXPECT_NE(window_test::widget(recent, "button", "first.quorvel"), nullptr);

    const json end = window_test::read_json(folder / "end.json");
    // The script goes on after the window has agreed to close, so this last snapshot can still be
    // written. The document, sheets and status in the message show what held the close if it did
    // not happen.
    EXPECT_EQ(end["closed"], true) << end["document"] << end["sheets"] << end["status"];
    window_test::expect_matches_stored(pictures / "title-file-menu.png", "title-file-menu");
}

// A resin with no tuning for the chosen printer: its name in amber, and its menu
// offering none of the user's resins for that printer.
TEST(UserRoadWindow, TheResinMenuOpensUnderAResinNotMeasuredOnThePrinter) {
    window_test::Folder folder;
    const std::string d = folder.path().string() + "/";
    window_test::write_text(folder / "cube.stl", box_stl({0, 0, 0}, {10, 10, 10}));
    // The same sample the first test imports through the menu, where it ends up tuned; here the
    // script sets it directly and it stays untuned.
    const fs::path resin = fs::path(QUORVEL_SOURCE_DIR) / "samples/resin-standard-grey.toml";
    const fs::path picture = window_test::written_pictures() / "chip-resin-menu.png";
    // The printer is set before the resin, and the settle lets both reach the chip, because the
    // click finds its target by a label that contains the resin's name. The path is quoted so that
    // spaces in it do not split the argument. The snapshot and the picture both come while the
    // menu is open.
    window_test::write_text(folder / "script.txt",
                            "printer elegoo-saturn-4\n"
                            "resin \"" + resin.string() + "\"\n"
                            "settle\n"
                            "click Resin, Standard grey\n"
                            "frames 3\n"
                            "state " + d + "menu.json\n"
                            "shot " + picture.string() + "\n");
    // The cube is opened from the command line, so the script needs no step to load it.
    const auto ran = window_test::run({SHOT, "--size", "1280x800", "--script", (folder / "script.txt").string(),
                                       "--open", d + "cube.stl"},
                                      folder.path());
    ASSERT_EQ(ran.status, 0) << ran.err;
    const json menu = window_test::read_json(folder / "menu.json");
    EXPECT_EQ(chip_of(menu)["resin"], "Standard grey");
    EXPECT_EQ(chip_of(menu)["resin_tuned"], false);
    // This label stands where the user's resins for the printer would be listed, so finding it
    // shows that the list is empty.
    EXPECT_NE(window_test::widget(menu, "label", "No resins on this printer yet. Add them in Machine and resin."),
              nullptr);
    // The current resin can still be edited from the menu although it is not tuned for this
    // printer.
    EXPECT_NE(window_test::widget(menu, "button", "Edit this resin..."), nullptr);
    window_test::expect_matches_stored(picture, "chip-resin-menu");
}

}  // namespace
