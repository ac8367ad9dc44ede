// Shortcuts on real keyboard layouts: the display's keyboard is set to French (AZERTY)
// and German (QWERTZ) with setxkbmap, and keys are typed through the X server by their
// place, so the window's key events carry what that layout makes of them. Ctrl+A,
// Ctrl+Z, M and "?" must be the keys marked so on those keyboards, the keys at the US
// places of those letters must do nothing, and the shortcuts sheet must name "?" as
// the key, never the US "Shift+/".

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "window_support.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const char* const SHOT = QUORVEL_GUI_SHOT;

// The program on PATH, or nothing.
std::optional<fs::path> on_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const fs::path candidate = fs::path(rest.substr(0, colon)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
    }
    return std::nullopt;
}

// The keys of one layout, each named by its place on a US keyboard (the script's
// `xkey` chords).
struct Layout {
    std::string name;        // setxkbmap's layout name
    std::string select_all;  // where the layout has Ctrl+A
    std::string not_select;  // Ctrl on the US place of A, when the layout moves A
    std::string undo;        // Ctrl+Z
    std::string not_undo;    // Ctrl on the US place of Z
    std::string next_view;   // M
    std::string not_view;    // the US place of M, when the layout moves M
    std::string sheet;       // the key and Shift that make "?"
    std::string not_sheet;   // Shift+/ on a US keyboard
};

std::vector<std::string> labels(const json& state) {
    std::vector<std::string> out;
    for (const json& w : state["widgets"]) out.push_back(w["label"]);
    return out;
}

bool has(const std::vector<std::string>& list, std::string_view label) {
    for (const std::string& l : list) {
        if (l == label) return true;
    }
    return false;
}

void typed_on(const Layout& layout) {
    const auto setxkbmap = on_path("setxkbmap");
    ASSERT_TRUE(setxkbmap) << "setxkbmap is missing: scripts/install-deps installs x11-xkb-utils";
    window_test::Folder folder;
    const auto set = window_test::run({setxkbmap->string(), "-layout", layout.name}, folder.path());
    ASSERT_EQ(set.status, 0) << set.err;

    const std::string d = folder.path().string() + "/";
    std::string script = "settle\n"
                         "key Escape\n";
    if (!layout.not_select.empty()) script += "xkey " + layout.not_select + "\nstate " + d + "not_selected.json\n";
    script += "xkey " + layout.select_all + "\n"
              "state " + d + "selected.json\n"
              "key Delete\n"
              "settle\n"
              "xkey " + layout.not_undo + "\n"
              "settle\n"
              "state " + d + "not_undone.json\n"
              "xkey " + layout.undo + "\n"
              "settle\n"
              "state " + d + "undone.json\n";
    if (!layout.not_view.empty()) script += "xkey " + layout.not_view + "\nstate " + d + "not_view.json\n";
    script += "xkey " + layout.next_view + "\n"
              "state " + d + "next_view.json\n"
              "xkey Shift+" + layout.next_view + "\n"
              "state " + d + "previous_view.json\n"
              "xkey 2\n"
              "state " + d + "digit.json\n"
              "xkey " + layout.not_sheet + "\n"
              "state " + d + "not_sheet.json\n"
              "xkey " + layout.sheet + "\n"
              "frames 2\n"
              "state " + d + "sheet.json\n";
    window_test::write_text(folder / "script.txt", script);
    const auto ran = window_test::run({SHOT, "--size", "1280x800", "--script", (folder / "script.txt").string(),
                                       "--open", window_test::tube()},
                                      folder.path());
    ASSERT_EQ(ran.status, 0) << ran.err;

    const auto read = [&](const std::string& name) { return window_test::read_json(folder / (name + ".json")); };
    const json selected = read("selected");
    ASSERT_EQ(selected["models"].size(), 1U);
    const json id = selected["models"][0]["id"];
    EXPECT_EQ(selected["selection"], json::array({id})) << "Ctrl on the key marked A selects all";
    if (!layout.not_select.empty()) {
        EXPECT_EQ(read("not_selected")["selection"], json::array()) << "Ctrl on the US place of A is not Select all";
    }
    EXPECT_EQ(read("not_undone")["models"].size(), 0U) << "Ctrl on the US place of Z is not Undo";
    EXPECT_EQ(read("undone")["models"].size(), 1U) << "Ctrl on the key marked Z undoes the removal";
    if (!layout.not_view.empty()) {
        EXPECT_EQ(read("not_view")["view"], 0) << "the US place of M is not Next view";
    }
    EXPECT_EQ(read("next_view")["view"], 1) << "the key marked M is Next view";
    EXPECT_EQ(read("previous_view")["view"], 0) << "Shift on it is Previous view";
    EXPECT_EQ(read("digit")["tool"], "Measure") << "the key marked 2 is the second tool";
    EXPECT_EQ(read("not_sheet")["sheets"], json::array()) << "Shift+/ at its US place does not make ?";
    const json sheet = read("sheet");
    EXPECT_EQ(sheet["sheets"], json::array({"shortcuts"})) << "the key that makes ? opens the sheet";
    // The sheet names "?" and F1 for itself, never the US keyboard's Shift+/.
    const std::vector<std::string> shown = labels(sheet);
    EXPECT_TRUE(has(shown, "?"));
    EXPECT_TRUE(has(shown, "F1"));
    EXPECT_FALSE(has(shown, "/"));
}

TEST(KeyboardLayouts, ShortcutsFollowTheFrenchAzertyKeyboard) {
    // AZERTY: A and Q swapped, Z and W swapped, M right of L (US ";"), "," and "?" on
    // US M's key, digits on Shift (the key marked 2 makes "é").
    typed_on(Layout{.name = "fr",
                    .select_all = "Ctrl+Q",
                    .not_select = "Ctrl+A",
                    .undo = "Ctrl+W",
                    .not_undo = "Ctrl+Z",
                    .next_view = ";",
                    .not_view = "M",
                    .sheet = "Shift+M",
                    .not_sheet = "Shift+/"});
}

TEST(KeyboardLayouts, ShortcutsFollowTheGermanQwertzKeyboard) {
    // QWERTZ: Z and Y swapped, "?" is Shift+ß (US "-"), US "/" makes "-".
    typed_on(Layout{.name = "de",
                    .select_all = "Ctrl+A",
                    .not_select = "",
                    .undo = "Ctrl+Y",
                    .not_undo = "Ctrl+Z",
                    .next_view = "M",
                    .not_view = "",
                    .sheet = "Shift+Minus",
                    .not_sheet = "Shift+/"});
}

}  // namespace
