#pragma once
// The kit page: a test-only page showing every widget of the kit in its states (primary,
// secondary, quiet, danger and disabled buttons, chips, squares, pickers, switches on,
// off and disabled, segmented controls, tones, help marks and the layout widgets), laid
// out for a 900 × 560 window. The window test driver draws it over the application with
// `--page kit`; the window tier compares its picture with a stored one, and the kit
// benchmark draws it ten times a frame.
//
// Besides the widgets the page has one control of its own, "Open a file", which asks the
// given file dialogs for a model and reports the answer as a status text ("Opened PATH",
// "Open cancelled" or the failure), so the driver's scripted dialog answers can be seen.
//
// UI thread, between Kit::begin_frame and Kit::end_frame.

#include <optional>
#include <string>

namespace quorvel_app::platform::dialogs {
class FileDialogs;
}

namespace shot::kit_page {

inline constexpr float WIDTH = 900;
inline constexpr float HEIGHT = 560;

// What the page's widgets edit, kept by the caller between frames.
struct State {
    bool hollow = true;
    bool drain = false;
    bool locked_on = true;
    bool locked_off = false;
    bool pillar = false;
    int wait_mode = 0;
    int edges = 1;
    bool chip_supports = true;
    bool chip_models = false;
    int tool = 0;
    bool anti_aliasing = true;
    bool hollowing = true;
};

// Draws the page's widgets at the current window's layout cursor, `WIDTH` wide and
// `HEIGHT` high from the cursor. Returns a status text when "Open a file" was used this
// frame (`dialogs` null: the button reports that there are no dialogs).
std::optional<std::string> widgets(State& state, quorvel_app::platform::dialogs::FileDialogs* dialogs);

// The page in a borderless window filling the display from (0, 0).
std::optional<std::string> show(State& state, quorvel_app::platform::dialogs::FileDialogs* dialogs);

}  // namespace shot::kit_page
