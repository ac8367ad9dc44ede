#pragma once
// The script language of the window test driver `quorvel-gui-shot`: one command a line,
// read into a list of commands before anything runs, so a line that cannot be read
// stops the driver before the window does anything.
//
// Lines: `#` starts a comment line; blank lines are skipped; words are separated by
// spaces or tabs; a word in double quotes may hold spaces, and inside quotes `\"` is a
// quote and `\\` a backslash. Commands (coordinates in window points):
//   frames N                        N frames (N >= 1)
//   settle                          frames until nothing is pending
//   key CHORD                       `key 2`, `key Ctrl+Shift+Z`, `key Escape`
//   xkey CHORD                      the key at CHORD's place on a US keyboard sent
//                                   through the X server with its modifiers held, so
//                                   the keyboard layout in use decides what it makes
//   type TEXT                       the rest of the line, typed character by character
//   move X Y
//   press X Y [left|right|middle]
//   release [left|right|middle]
//   drag X0 Y0 X1 Y1 [button] [steps]
//   scroll X Y NOTCHES              positive notches scroll up
//   drop PATH                       a file dropped on the window
//   answer PATH | answer -          the next file dialog's answer; `-` cancels it
//   click LABEL | click#N LABEL     the first (N-th, from 1) interactive widget labelled
//                                   LABEL, the rest of the line; with a modal sheet open
//                                   only its widgets and those of pop-ups count
//   dclick LABEL                    a double click on the first such widget: two presses
//                                   and releases within the double-click time
//   shot FILE                       the window as a PNG picture, once a message on its
//                                   way out has gone (4.5 s at most)
//   state FILE                      the state file (JSON)
//   sample NAME                     the built-in test print NAME handed to the import
//   sample-bytes FILE NAME          the bytes test print NAME hands over, written to FILE
//   arrange GAP                     the shown plate arranged with GAP mm between models
//   plate N                         plate N (from 0) shown
//   printer ID                      the catalogue's printer ID chosen
//   resin PATH                      the resin profile file chosen
//   import-resin PATH               the resin file imported for the current printer,
//                                   then chosen, as the File menu's resin import does
//   close                           the window's close requested, as by the window
//                                   manager
//   layer-height MM                 the stack's layer height
//   supports | hollow | trapped | orient | relief
//                                   that tool's job started on the shown plate
//   slice PATH | slice-all PATH     the shown plate, or every plate, sliced to PATH
//   cancel                          the running slice job's cancel flag raised
//   section TOP [BOTTOM]            the section cuts set (mm; `-` for no cut), as the
//                                   section slider will
//   mirror x|y|z                    the selected models mirrored across that axis
//   relief-picture PATH             the image at PATH chosen as the Relief tool's
//                                   picture, and the Relief tool made current
//   scan                            a scan of the printer network started, as the
//                                   title bar's chip will
//   send                            the shown plate sliced into the private temporary
//                                   folder and sent to the chosen printer, as the
//                                   slice controls' send road will
//   start-print                     the file waiting on the printer started, as the
//                                   waiting notice will
//   cancel-send                     the running send job's cancel flag raised
//   update-check                    a release check started, as the settings
//                                   window's "Check now" will
//   update-install                  the offered release installed, as the settings
//                                   window's "Install and restart" will
//   errand KEY pause|resume|stop|history|camera-on|camera-off
//                                   an errand for the saved printer with binding key
//                                   KEY, as the printer sheet will
//   accept-move KEY                 the board that answered from a new address taken
//                                   in place of the saved one
//   wait SECONDS                    frames for that long (SECONDS >= 0)
//   sheet KEY                       the sheet of the saved printer KEY opened, as the
//                                   title bar's printer button will
//   wait-for LABEL [SECONDS]        frames until a widget labelled LABEL stands at the
//                                   same place two frames running (30 s at most)
//   wait-reading KEY [SECONDS]      frames until the watch of the saved printer with
//                                   binding key KEY holds a reading (30 s at most)
//   tool NAME                       the tool NAME chosen, as the tool rail does, the
//                                   rest of the line
//   idle SECONDS                    the frame loop left to itself for that long: it
//                                   draws only the frames it asks for
//   hold-slice LAYER                slicing jobs started from now on wait once they
//                                   report LAYER layers written, until
//   release-slice                   lets a held job go on
// Parsing is pure: no file is read and nothing touches the window.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvel_app::platform::shot_script {

// Pointer buttons as the event queue numbers them.
enum class Button : std::uint8_t { Left = 0, Right = 1, Middle = 2 };

// A key with its modifiers: a GLFW key code (GLFW_KEY_*) and GLFW modifier bits.
struct Chord {
    int key = 0;
    std::uint8_t mods = 0;
    bool operator==(const Chord&) const = default;
};

struct Frames {
    int count = 1;
    bool operator==(const Frames&) const = default;
};
struct Settle {
    bool operator==(const Settle&) const = default;
};
struct Key {
    Chord chord;
    // Typed through the X server (`xkey`): the key at the chord's place on a US
    // keyboard, which the layout in use turns into its own character.
    bool through_server = false;
    bool operator==(const Key&) const = default;
};
struct Type {
    std::string text;  // UTF-8
    bool operator==(const Type&) const = default;
};
struct Move {
    float x = 0;
    float y = 0;
    bool operator==(const Move&) const = default;
};
struct Press {
    float x = 0;
    float y = 0;
    Button button = Button::Left;
    bool operator==(const Press&) const = default;
};
struct Release {
    Button button = Button::Left;
    bool operator==(const Release&) const = default;
};
struct Drag {
    float x0 = 0;
    float y0 = 0;
    float x1 = 0;
    float y1 = 0;
    Button button = Button::Left;
    int steps = 8;  // pointer moves between the press and the release, each in a frame of its own
    bool operator==(const Drag&) const = default;
};
struct Scroll {
    float x = 0;
    float y = 0;
    float notches = 0;
    bool operator==(const Scroll&) const = default;
};
struct Drop {
    std::string path;
    bool operator==(const Drop&) const = default;
};
struct Answer {
    std::optional<std::string> path;  // none: the dialog is cancelled
    bool operator==(const Answer&) const = default;
};
struct Click {
    std::string label;
    std::size_t nth = 0;  // 0 for the first match
    bool operator==(const Click&) const = default;
};
struct DoubleClick {
    std::string label;
    bool operator==(const DoubleClick&) const = default;
};
struct Shot {
    std::string file;
    bool operator==(const Shot&) const = default;
};
struct StateFile {
    std::string file;
    bool operator==(const StateFile&) const = default;
};

struct Sample {
    std::string name;
    bool operator==(const Sample&) const = default;
};
struct SampleBytes {
    std::string file;
    std::string name;
    bool operator==(const SampleBytes&) const = default;
};
struct Arrange {
    float gap = 0;
    bool operator==(const Arrange&) const = default;
};
struct ShowPlate {
    int plate = 0;
    bool operator==(const ShowPlate&) const = default;
};

struct Printer {
    std::string id;
    bool operator==(const Printer&) const = default;
};
struct Resin {
    std::string path;
    bool operator==(const Resin&) const = default;
};
struct ImportResin {
    std::string path;
    bool operator==(const ImportResin&) const = default;
};
struct CloseWindow {
    bool operator==(const CloseWindow&) const = default;
};
struct LayerHeight {
    float mm = 0;
    bool operator==(const LayerHeight&) const = default;
};
struct Idle {
    float seconds = 0;
    bool operator==(const Idle&) const = default;
};
struct HoldSlice {
    std::uint64_t layer = 0;
    bool operator==(const HoldSlice&) const = default;
};
struct ReleaseSlice {
    bool operator==(const ReleaseSlice&) const = default;
};
// A tool job started on the shown plate, as its panel will.
struct ToolJob {
    enum class Kind : std::uint8_t { Supports, Hollow, Trapped, Orient, Relief };
    Kind kind = Kind::Supports;
    bool operator==(const ToolJob&) const = default;
};
struct Slice {
    std::string path;
    bool all = false;  // every plate
    bool operator==(const Slice&) const = default;
};
struct Cancel {
    bool operator==(const Cancel&) const = default;
};
struct Section {
    std::optional<float> top_mm;
    std::optional<float> bottom_mm;
    bool operator==(const Section&) const = default;
};
struct Mirror {
    int axis = 0;  // 0 x, 1 y, 2 z
    bool operator==(const Mirror&) const = default;
};
struct ReliefPicture {
    std::string path;
    bool operator==(const ReliefPicture&) const = default;
};

struct Scan {
    bool operator==(const Scan&) const = default;
};
struct Send {
    bool operator==(const Send&) const = default;
};
struct StartPrint {
    bool operator==(const StartPrint&) const = default;
};
struct CancelSend {
    bool operator==(const CancelSend&) const = default;
};
struct UpdateCheck {
    bool operator==(const UpdateCheck&) const = default;
};
struct UpdateInstall {
    bool operator==(const UpdateInstall&) const = default;
};
// An errand for one saved printer.
struct PrinterErrand {
    enum class Kind : std::uint8_t { Pause, Resume, Stop, History, CameraOn, CameraOff };
    std::string key;  // the printer's binding key ("sdcp:{id}", "prusa:{host}")
    Kind kind = Kind::History;
    bool operator==(const PrinterErrand&) const = default;
};
struct AcceptMove {
    std::string key;
    bool operator==(const AcceptMove&) const = default;
};
struct Wait {
    float seconds = 0;
    bool operator==(const Wait&) const = default;
};
// Opens the sheet of a saved printer, as the title bar's printer button will.
struct SheetKey {
    std::string key;  // the printer's binding key
    bool operator==(const SheetKey&) const = default;
};
// Runs frames until a widget with this label is in the side tree, at the same place
// in two frames running.
struct WaitFor {
    std::string label;
    float seconds = 30;
    bool operator==(const WaitFor&) const = default;
};
// Runs frames until the printer network's watch of a saved printer has taken a
// reading.
struct WaitReading {
    std::string key;  // the printer's binding key
    float seconds = 30;
    bool operator==(const WaitReading&) const = default;
};

// Chooses a tool by its label, as the tool rail does ("Print settings" and "Export"
// have no key).
struct ChooseTool {
    std::string name;
    bool operator==(const ChooseTool&) const = default;
};

using Command = std::variant<Frames, Settle, Key, Type, Move, Press, Release, Drag, Scroll, Drop, Answer, Click, DoubleClick, Shot,
                             StateFile, Sample, SampleBytes, Arrange, ShowPlate, Printer, Resin, LayerHeight, ToolJob,
                             Slice, Cancel, ImportResin, CloseWindow, Section, Mirror, ReliefPicture, Scan, Send,
                             StartPrint, CancelSend, UpdateCheck, UpdateInstall, PrinterErrand, AcceptMove, Wait,
                             SheetKey, WaitFor, WaitReading, ChooseTool, HoldSlice, ReleaseSlice, Idle>;

// One command with the line it came from (1-based number and its text, for messages).
struct Line {
    std::size_t number = 0;
    std::string text;
    Command command;
    bool operator==(const Line&) const = default;
};

// Why a line cannot run.
struct Error {
    std::size_t line = 0;  // 1-based
    std::string text;      // the line as written
    std::string reason;
    // "line {line}: {reason}: {text}"
    [[nodiscard]] std::string message() const;
    bool operator==(const Error&) const = default;
};

// Splits a line into words (spaces and tabs separate, double quotes group, `\"` and
// `\\` escape inside quotes). Fails on an unterminated quote.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> words(std::string_view line);

// Reads a key chord: modifiers `Ctrl`, `Shift`, `Alt`, `Super` (any case) joined by `+`
// before one key: a letter, a digit, `F1`..`F12`, a named key (`Escape`, `Enter`, `Tab`,
// `Space`, `Backspace`, `Delete`, `Insert`, `Home`, `End`, `PageUp`, `PageDown`, `Left`,
// `Right`, `Up`, `Down`, `Comma`, `Period`, `Minus`, `Equal`, `Slash`) or one of the
// characters `, . - = / ; ' [ ] \ ``. Fails naming what it cannot read.
[[nodiscard]] std::expected<Chord, std::string> chord(std::string_view text);

// The character a chord types on a US layout, or none: letters (upper case with Shift),
// digits, space and the punctuation keys above, only without Ctrl, Alt and Super.
[[nodiscard]] std::optional<char32_t> typed(Chord chord);

// Reads one line that is neither blank nor a comment.
[[nodiscard]] std::expected<Command, std::string> command(std::string_view line);

// Reads a whole script. The first line that cannot be read fails the whole script.
[[nodiscard]] std::expected<std::vector<Line>, Error> parse(std::string_view script);

// UTF-8 to code points; an invalid byte becomes U+FFFD.
[[nodiscard]] std::u32string code_points(std::string_view text);

}  // namespace quorvel_app::platform::shot_script
