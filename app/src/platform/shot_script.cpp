/*
 * Turns the text of a script into a list of typed commands, and carries none of them out. The
 * parser cuts the script into lines and hands each to the command reader, which splits it into
 * words, checks how many there are and converts them with the small helpers below. Failures travel
 * up as plain strings until the parser adds the line number and text, and the first one ends the
 * parse. Separate translators turn a key chord or UTF-8 text into Unicode code points. Nothing is
 * shared between calls except constant tables.
 */
#include "quorvel_app/platform/shot_script.hpp"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>

#include "core_base/text.hpp"

namespace quorvel_app::platform::shot_script {
namespace {

// The carriage return counts as space so that scripts with CRLF line ends work: the parser cuts at
// the newline and trimming drops what is left before it.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string lower(std::string_view s) { return core_base::text::ascii_lower(s); }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// The whole word must be used up, so "12px" fails, and so does "+1", since from_chars takes no
// plus sign. It does accept "inf" and "nan", which the finite test turns away; the range checks in
// the commands can therefore count on a real number.
std::expected<float, std::string> number(const std::string& word) {
    float v = 0;
    const char* end = word.data() + word.size();
    auto [ptr, ec] = std::from_chars(word.data(), end, v);
    if (ec != std::errc() || ptr != end || !std::isfinite(v)) return std::unexpected("not a number: " + word);
    return v;
}

// The lower bound is inclusive. Reading stops at the point in "3.0", which leaves text over and
// fails, and a value too large for int is reported as not a whole number too.
std::expected<int, std::string> count(const std::string& word, int least) {
    int v = 0;
    const char* end = word.data() + word.size();
    auto [ptr, ec] = std::from_chars(word.data(), end, v);
    if (ec != std::errc() || ptr != end) return std::unexpected("not a whole number: " + word);
    if (v < least) return std::unexpected("must be at least " + std::to_string(least) + ": " + word);
    return v;
}

std::expected<Button, std::string> button(const std::string& word) {
    const std::string w = lower(word);
    if (w == "left") return Button::Left;
    if (w == "right") return Button::Right;
    if (w == "middle") return Button::Middle;
    return std::unexpected("unknown button: " + word);
}

struct Named {
    std::string_view name;
    int key;
};
// Names here must be lower case, because key_code lowers the script's word before it compares.
// Several names may share one key.
constexpr std::array kNamed{
    Named{"escape", GLFW_KEY_ESCAPE},       Named{"esc", GLFW_KEY_ESCAPE},
    Named{"enter", GLFW_KEY_ENTER},         Named{"return", GLFW_KEY_ENTER},
    Named{"tab", GLFW_KEY_TAB},             Named{"space", GLFW_KEY_SPACE},
    Named{"backspace", GLFW_KEY_BACKSPACE}, Named{"delete", GLFW_KEY_DELETE},
    Named{"del", GLFW_KEY_DELETE},          Named{"insert", GLFW_KEY_INSERT},
    Named{"home", GLFW_KEY_HOME},           Named{"end", GLFW_KEY_END},
    Named{"pageup", GLFW_KEY_PAGE_UP},      Named{"pagedown", GLFW_KEY_PAGE_DOWN},
    Named{"left", GLFW_KEY_LEFT},           Named{"right", GLFW_KEY_RIGHT},
    Named{"up", GLFW_KEY_UP},               Named{"down", GLFW_KEY_DOWN},
    Named{"comma", GLFW_KEY_COMMA},         Named{"period", GLFW_KEY_PERIOD},
    Named{"minus", GLFW_KEY_MINUS},         Named{"equal", GLFW_KEY_EQUAL},
    Named{"slash", GLFW_KEY_SLASH},
};

struct Punct {
    char c;
    int key;
};
// Read in both directions: key_code goes from character to key, and typed from key back to
// character. A key listed twice would always be typed as its first character.
constexpr std::array kPunct{
    Punct{',', GLFW_KEY_COMMA},         Punct{'.', GLFW_KEY_PERIOD},        Punct{'-', GLFW_KEY_MINUS},
    Punct{'=', GLFW_KEY_EQUAL},         Punct{'/', GLFW_KEY_SLASH},         Punct{';', GLFW_KEY_SEMICOLON},
    Punct{'\'', GLFW_KEY_APOSTROPHE},   Punct{'[', GLFW_KEY_LEFT_BRACKET},  Punct{']', GLFW_KEY_RIGHT_BRACKET},
    Punct{'\\', GLFW_KEY_BACKSLASH},    Punct{'`', GLFW_KEY_GRAVE_ACCENT},
};

// Upper and lower case letters give the same key, and neither adds Shift; that has to be written
// as a modifier. The arithmetic relies on GLFW numbering letters, digits and function keys in
// unbroken runs.
std::expected<int, std::string> key_code(std::string_view name) {
    if (name.size() == 1) {
        const char c = name[0];
        if (c >= 'a' && c <= 'z') return GLFW_KEY_A + (c - 'a');
        if (c >= 'A' && c <= 'Z') return GLFW_KEY_A + (c - 'A');
        if (c >= '0' && c <= '9') return GLFW_KEY_0 + (c - '0');
        for (const Punct& p : kPunct) {
            if (p.c == c) return p.key;
        }
    }
    const std::string l = lower(name);
    for (const Named& n : kNamed) {
        if (n.name == l) return n.key;
    }
    // At least two characters are needed here, and a lone "f" has already been taken as the
    // letter. "F5" is lowered, reads 5 and becomes F1 + 4; "f13" and "f5x" fall through to the
    // error.
    if (l.size() >= 2 && l[0] == 'f') {
        int n = 0;
        auto [ptr, ec] = std::from_chars(l.data() + 1, l.data() + l.size(), n);
        if (ec == std::errc() && ptr == l.data() + l.size() && n >= 1 && n <= 12) return GLFW_KEY_F1 + (n - 1);
    }
    return std::unexpected("unknown key: " + std::string(name));
}

// The word after the command name, as the rest of the line: one quoted word is
// unquoted, anything else is taken as written (inner spaces kept).
std::expected<std::string, std::string> rest_of_line(std::string_view line, std::string_view name) {
    // The raw line is cut rather than the split words joined again, since splitting would lose how
    // many spaces stood between them.
    std::string_view rest = trim(line);
    rest.remove_prefix(std::min(rest.size(), name.size()));
    rest = trim(rest);
    if (rest.empty()) return std::unexpected(std::string("missing argument"));
    // Quoting is the way to pass an empty argument or one with spaces at its ends. After the
    // opening quote the whole rest must form one word, so "a b" in quotes is fine, but a further
    // word behind it is an error.
    if (rest.front() == '"') {
        auto w = words(rest);
        if (!w) return std::unexpected(w.error());
        if (w->size() != 1) return std::unexpected(std::string("text after the quoted argument"));
        return std::move(w->front());
    }
    return std::string(rest);
}

// Bounds count the arguments without the command name, and both are inclusive. The list must hold
// at least the name, or the subtraction would wrap round; the command reader turns empty lines
// away first.
std::expected<void, std::string> arity(const std::vector<std::string>& w, std::size_t least, std::size_t most) {
    const std::size_t n = w.size() - 1;
    if (n < least) return std::unexpected(std::string("missing argument"));
    if (n > most) return std::unexpected(std::string("too many arguments"));
    return {};
}

}  // namespace

std::string Error::message() const { return "line " + std::to_string(line) + ": " + reason + ": " + text; }

// Quotes switch inside a word rather than delimit it, so a"b c"d is the single word ab cd. A pair
// of quotes with nothing between them gives an empty word, which is why many commands test their
// arguments for emptiness.
std::expected<std::vector<std::string>, std::string> words(std::string_view line) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < line.size()) {
        if (is_space(line[i])) {
            ++i;
            continue;
        }
        std::string word;
        bool quoted = false;
        while (i < line.size() && (quoted || !is_space(line[i]))) {
            const char c = line[i];
            if (c == '"') {
                quoted = !quoted;
                ++i;
            } else if (quoted && c == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
                // Only a quote or a backslash can be escaped, and only inside quotes; every other
                // backslash stays as written. Both characters are stepped over together, so an
                // escaped quote does not close the word.
                word.push_back(line[i + 1]);
                i += 2;
            } else {
                word.push_back(c);
                ++i;
            }
        }
        if (quoted) return std::unexpected(std::string("unterminated quote"));
        out.push_back(std::move(word));
    }
    return out;
}

// Every part but the last must be a modifier, in any order and any case; repeating one changes
// nothing, as the bits are combined with OR. "ctrl+shift+a" sets two bits and then looks up "a",
// while "a+b" fails with the unknown modifier a.
std::expected<Chord, std::string> chord(std::string_view text) {
    if (text.empty()) return std::unexpected(std::string("empty key chord"));
    Chord out;
    std::size_t start = 0;
    while (true) {
        // The key itself may be '+'-free punctuation; split on '+' only before the last part.
        const std::size_t plus = text.find('+', start);
        // A plus at the very end is not a separator but part of the key's name, so "ctrl+" is
        // reported as the unknown key "ctrl+" rather than as an empty one.
        if (plus == std::string_view::npos || plus + 1 == text.size()) {
            auto key = key_code(text.substr(start));
            if (!key) return std::unexpected(key.error());
            out.key = *key;
            return out;
        }
        const std::string mod = lower(text.substr(start, plus - start));
        if (mod == "ctrl" || mod == "control") {
            out.mods |= GLFW_MOD_CONTROL;
        } else if (mod == "shift") {
            out.mods |= GLFW_MOD_SHIFT;
        } else if (mod == "alt") {
            out.mods |= GLFW_MOD_ALT;
        } else if (mod == "super") {
            out.mods |= GLFW_MOD_SUPER;
        } else {
            return std::unexpected("unknown modifier: " + std::string(text.substr(start, plus - start)));
        }
        start = plus + 1;
    }
}

// Gives the character a chord would enter as text, or nothing when it enters none. Control, Alt
// and Super make it a shortcut, and keys such as Enter or the arrows match no case below. Shift
// with A gives U+0041, and A alone gives U+0061.
std::optional<char32_t> typed(Chord c) {
    if ((c.mods & (GLFW_MOD_CONTROL | GLFW_MOD_ALT | GLFW_MOD_SUPER)) != 0) return std::nullopt;
    const bool shift = (c.mods & GLFW_MOD_SHIFT) != 0;
    if (c.key >= GLFW_KEY_A && c.key <= GLFW_KEY_Z) {
        return static_cast<char32_t>((shift ? U'A' : U'a') + static_cast<char32_t>(c.key - GLFW_KEY_A));
    }
    // What Shift makes of a digit or a punctuation key depends on the keyboard layout, so no
    // character is claimed for it.
    if (shift) return std::nullopt;
    if (c.key >= GLFW_KEY_0 && c.key <= GLFW_KEY_9) return static_cast<char32_t>(U'0' + (c.key - GLFW_KEY_0));
    if (c.key == GLFW_KEY_SPACE) return U' ';
    for (const Punct& p : kPunct) {
        if (p.key == c.key) return static_cast<char32_t>(p.c);
    }
    return std::nullopt;
}

// Command names must match exactly, case included, unlike key and button names. Each branch checks
// the number of words before it indexes them, and a new branch must keep that order.
std::expected<Command, std::string> command(std::string_view line) {
    // Splitting comes first even for commands that later take the rest of the line as written, so
    // an unclosed quote fails there as well.
    auto split = words(line);
    if (!split) return std::unexpected(split.error());
    const std::vector<std::string>& w = *split;
    if (w.empty()) return std::unexpected(std::string("empty line"));
    const std::string& name = w[0];
    // The spelled-out return type lets the branches pass a plain string and still return the same
    // expected type as the function.
    auto fail = [](std::string reason) -> std::expected<Command, std::string> {
        return std::unexpected(std::move(reason));
    };

    if (name == "frames") {
        if (auto a = arity(w, 1, 1); !a) return fail(a.error());
        auto n = count(w[1], 1);
        if (!n) return fail(n.error());
        return Frames{*n};
    }
    if (name == "settle") {
        if (auto a = arity(w, 0, 0); !a) return fail(a.error());
        return Settle{};
    }
    if (name == "key" || name == "xkey") {
        if (auto a = arity(w, 1, 1); !a) return fail(a.error());
        auto c = chord(w[1]);
        if (!c) return fail(c.error());
        return Key{.chord = *c, .through_server = name == "xkey"};
    }
    if (name == "type") {
        auto text = rest_of_line(line, name);
        if (!text) return fail(text.error());
        return Type{std::move(*text)};
    }
    if (name == "move") {
        if (auto a = arity(w, 2, 2); !a) return fail(a.error());
        auto x = number(w[1]);
        auto y = number(w[2]);
        if (!x) return fail(x.error());
        if (!y) return fail(y.error());
        return Move{*x, *y};
    }
    if (name == "press") {
        if (auto a = arity(w, 2, 3); !a) return fail(a.error());
        auto x = number(w[1]);
        auto y = number(w[2]);
        if (!x) return fail(x.error());
        if (!y) return fail(y.error());
        Press p{*x, *y, Button::Left};
        // The size includes the command name, so four words mean that the optional third argument,
        // the button, is present.
        if (w.size() == 4) {
            auto b = button(w[3]);
            if (!b) return fail(b.error());
            p.button = *b;
        }
        return p;
    }
    if (name == "release") {
        if (auto a = arity(w, 0, 1); !a) return fail(a.error());
        Release r;
        if (w.size() == 2) {
            auto b = button(w[1]);
            if (!b) return fail(b.error());
            r.button = *b;
        }
        return r;
    }
    if (name == "drag") {
        if (auto a = arity(w, 4, 6); !a) return fail(a.error());
        std::array<float, 4> v{};
        for (std::size_t i = 0; i < 4; ++i) {
            auto x = number(w[i + 1]);
            if (!x) return fail(x.error());
            v[i] = *x;
        }
        // The four numbers are followed by an optional button and then optional steps, so steps
        // can only be given after a button. "drag 0 0 50 20 left 8" has seven words and sets both;
        // what is left out keeps the default of the struct.
        Drag d{v[0], v[1], v[2], v[3]};
        if (w.size() >= 6) {
            auto b = button(w[5]);
            if (!b) return fail(b.error());
            d.button = *b;
        }
        if (w.size() == 7) {
            auto s = count(w[6], 1);
            if (!s) return fail(s.error());
            d.steps = *s;
        }
        return d;
    }
    if (name == "scroll") {
        if (auto a = arity(w, 3, 3); !a) return fail(a.error());
        auto x = number(w[1]);
        auto y = number(w[2]);
        auto n = number(w[3]);
        if (!x) return fail(x.error());
        if (!y) return fail(y.error());
        if (!n) return fail(n.error());
        return Scroll{*x, *y, *n};
    }
    if (name == "sample") {
        if (auto a = arity(w, 1, 1); !a) return fail(a.error());
        if (w[1].empty()) return fail("empty name");
        return Sample{w[1]};
    }
    if (name == "sample-bytes") {
        if (auto a = arity(w, 2, 2); !a) return fail(a.error());
        if (w[1].empty()) return fail("empty path");
        if (w[2].empty()) return fail("empty name");
        return SampleBytes{w[1], w[2]};
    }
    if (name == "arrange") {
        if (auto a = arity(w, 1, 1); !a) return fail(a.error());
        auto gap = number(w[1]);
        if (!gap) return fail(gap.error());
        if (!(*gap >= 0)) return fail("the gap cannot be negative");
        return Arrange{*gap};
    }
    if (name == "plate") {
        if (auto a = arity(w, 1, 1); !a) return fail(a.error());
        // Zero is allowed here, while the other counts in this function start at 1.
        auto n = count(w[1], 0);
        if (!n) return fail(n.error());
        return ShowPlate{*n};
    }
    if (name == "printer" || name == "resin" || name == "slice" || name == "slice-all") {
        if (auto a = arity(w, 1, 1); !a) return fail(a.error());
        if (w[1].empty()) return fail(name == "printer" ? "empty id" : "empty path");
        if (name == "printer") return Printer{w[1]};
        if (name == "resin") return Resin{w[1]};
        return Slice{w[1], name == "slice-all"};
    }
    if (name == "import-resin") {
        if (auto a = arity(w, 1, 1); !a) return fail(a.error());
        if (w[1].empty()) return fail("empty path");
        return ImportResin{w[1]};
    }
    if (name == "close") {
        if (auto a = arity(w, 0, 0); !a) return fail(a.error());
        return CloseWindow{};
    }
    if (name == "section") {
        if (auto a = arity(w, 1, 2); !a) return fail(a.error());
        Section section;
        for (std::size_t i = 1; i < w.size(); ++i) {
            // A dash skips its place and leaves that bound at its default: "section - 5" sets only
            // the bottom one, and "section 5" only the top one.
            if (w[i] == "-") continue;
            auto mm = number(w[i]);
            if (!mm) return fail(mm.error());
            (i == 1 ? section.top_mm : section.bottom_mm) = *mm;
        }
        return section;
    }
    if (name == "mirror") {
        if (auto a = arity(w, 1, 1); !a) return fail(a.error());
        if (w[1] != "x" && w[1] != "y" && w[1] != "z") return fail("the axis is x, y or z");
        return Mirror{w[1] == "x" ? 0 : (w[1] == "y" ? 1 : 2)};
    }
    if (name == "relief-picture") {
        if (auto a = arity(w, 1, 1); !a) return fail(a.error());
        if (w[1].empty()) return fail("empty path");
        return ReliefPicture{w[1]};
    }
    if (name == "scan" || name == "send" || name == "start-print" || name == "cancel-send" ||
        name == "update-check" || name == "update-install") {
        if (auto a = arity(w, 0, 0); !a) return fail(a.error());
        if (name == "scan") return Scan{};
        if (name == "send") return Send{};
        if (name == "start-print") return StartPrint{};
        if (name == "update-check") return UpdateCheck{};
        if (name == "update-install") return UpdateInstall{};
        // Reached only by "cancel-send". A name added to the condition above needs its own return
        // before this line, or it would cancel a send.
        return CancelSend{};
    }
    if (name == "errand") {
        if (auto a = arity(w, 2, 2); !a) return fail(a.error());
        if (w[1].empty()) return fail("empty key");
        using K = PrinterErrand::Kind;
        struct Word {
            std::string_view word;
            K kind;
        };
        // Matching is exact and case-sensitive. The error text below lists these words by hand, so
        // a new entry has to be added there too.
        static constexpr std::array kErrands{Word{"pause", K::Pause},         Word{"resume", K::Resume},
                                             Word{"stop", K::Stop},           Word{"history", K::History},
                                             Word{"camera-on", K::CameraOn},  Word{"camera-off", K::CameraOff}};
        for (const Word& e : kErrands) {
            if (e.word == w[2]) return PrinterErrand{w[1], e.kind};
        }
        return fail("unknown errand (pause, resume, stop, history, camera-on or camera-off): " + w[2]);
    }
    if (name == "accept-move") {
        if (auto a = arity(w, 1, 1); !a) return fail(a.error());
        if (w[1].empty()) return fail("empty key");
        return AcceptMove{w[1]};
    }
    if (name == "idle") {
        if (auto a = arity(w, 1, 1); !a) return fail(a.error());
        auto seconds = number(w[1]);
        if (!seconds) return fail(seconds.error());
        if (!(*seconds >= 0)) return fail("the idle time cannot be negative");
        return Idle{*seconds};
    }
    if (name == "hold-slice") {
        if (auto a = arity(w, 1, 1); !a) return fail(a.error());
        auto layer = number(w[1]);
        if (!layer) return fail(layer.error());
        // The layer is read as a float, so "2.0" and "1e3" pass as whole numbers and "2.5" does
        // not. The upper bound keeps the value well inside the range of the cast.
        if (!(*layer >= 1) || *layer != std::floor(*layer) || *layer > 1e9) return fail("the layer must be a whole number from 1");
        return HoldSlice{static_cast<std::uint64_t>(*layer)};
    }
    if (name == "release-slice") {
        if (auto a = arity(w, 0, 0); !a) return fail(a.error());
        return ReleaseSlice{};
    }
    if (name == "wait") {
        if (auto a = arity(w, 1, 1); !a) return fail(a.error());
        auto seconds = number(w[1]);
        if (!seconds) return fail(seconds.error());
        if (!(*seconds >= 0)) return fail("the wait cannot be negative");
        return Wait{*seconds};
    }
    if (name == "sheet") {
        if (auto a = arity(w, 1, 1); !a) return fail(a.error());
        if (w[1].empty()) return fail("empty key");
        return SheetKey{w[1]};
    }
    if (name == "tool") {
        // The rest of the line is taken, so a name with spaces needs no quotes.
        auto tool = rest_of_line(line, name);
        if (!tool) return fail(tool.error());
        return ChooseTool{std::move(*tool)};
    }
    if (name == "wait-for" || name == "wait-reading") {
        if (auto a = arity(w, 1, 2); !a) return fail(a.error());
        if (w[1].empty()) return fail(name == "wait-for" ? "empty label" : "empty key");
        // Both commands take their default limit from WaitFor, so changing it there changes
        // "wait-reading" as well. A given limit must be above zero, while "wait" and "idle" accept
        // zero.
        float most = WaitFor{}.seconds;
        if (w.size() == 3) {
            auto seconds = number(w[2]);
            if (!seconds) return fail(seconds.error());
            if (!(*seconds > 0)) return fail("the wait must be above 0 seconds");
            most = *seconds;
        }
        if (name == "wait-reading") return WaitReading{.key = w[1], .seconds = most};
        return WaitFor{.label = w[1], .seconds = most};
    }
    if (name == "layer-height") {
        if (auto a = arity(w, 1, 1); !a) return fail(a.error());
        auto mm = number(w[1]);
        if (!mm) return fail(mm.error());
        if (!(*mm > 0)) return fail("the layer height must be above 0");
        return LayerHeight{*mm};
    }
    if (name == "supports" || name == "hollow" || name == "trapped" || name == "orient" || name == "relief" ||
        name == "cancel") {
        if (auto a = arity(w, 0, 0); !a) return fail(a.error());
        // Cancel shares only the check for no arguments and must leave before the chain below,
        // whose last case takes any name not tested as Relief.
        if (name == "cancel") return Cancel{};
        using K = ToolJob::Kind;
        const K kind = name == "supports" ? K::Supports
                       : name == "hollow" ? K::Hollow
                       : name == "trapped" ? K::Trapped
                       : name == "orient"  ? K::Orient
                                           : K::Relief;
        return ToolJob{kind};
    }
    if (name == "drop" || name == "shot" || name == "state" || name == "answer") {
        if (auto a = arity(w, 1, 1); !a) return fail(a.error());
        if (w[1].empty()) return fail("empty path");
        if (name == "drop") return Drop{w[1]};
        if (name == "shot") return Shot{w[1]};
        if (name == "state") return StateFile{w[1]};
        // A quoted "-" is a path named "-"; a bare one cancels.
        if (w[1] == "-" && trim(line).back() == '-') return Answer{std::nullopt};
        return Answer{w[1]};
    }
    if (name == "click" || name.starts_with("click#")) {
        // The script counts matches from 1 and the command stores them from 0: "click#2 OK" gives
        // 1, and a plain "click" gives 0. "click#0" and a bare "click#" are refused by count.
        std::size_t nth = 0;
        if (name != "click") {
            auto n = count(name.substr(6), 1);
            if (!n) return fail(n.error());
            nth = static_cast<std::size_t>(*n) - 1;
        }
        // The name still includes its "#2" part, so the cut removes the whole first word and
        // leaves only the label.
        auto label = rest_of_line(line, name);
        if (!label) return fail(label.error());
        return Click{std::move(*label), nth};
    }
    if (name == "dclick") {
        auto label = rest_of_line(line, name);
        if (!label) return fail(label.error());
        return DoubleClick{std::move(*label)};
    }
    return fail("unknown command");
}

// Blank lines and lines whose first visible character is "#" are skipped but still counted, so
// numbers match the script as an editor shows it. A "#" further along belongs to the command. Each
// result holds its own copy of the line and does not point into the script.
std::expected<std::vector<Line>, Error> parse(std::string_view script) {
    std::vector<Line> out;
    std::size_t number = 0;
    while (!script.empty()) {
        const std::size_t end = script.find('\n');
        const std::string_view raw = script.substr(0, end);
        // The last line may lack a newline. Adding 1 to npos would wrap to zero, remove nothing
        // and loop for ever, so that case drops all that remains.
        script.remove_prefix(end == std::string_view::npos ? script.size() : end + 1);
        ++number;
        const std::string_view line = trim(raw);
        if (line.empty() || line.front() == '#') continue;
        auto c = command(line);
        if (!c) return std::unexpected(Error{number, std::string(line), c.error()});
        out.push_back(Line{number, std::string(line), std::move(*c)});
    }
    return out;
}

// Decodes UTF-8 strictly and never fails: a byte that starts no valid sequence becomes U+FFFD. The
// lead byte gives the length and the top bits, and each following byte adds six more. E2 82 AC
// goes from 0x2 to 0x82 to 0x20AC.
std::u32string code_points(std::string_view text) {
    std::u32string out;
    std::size_t i = 0;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    while (i < text.size()) {
        const unsigned char b = byte(i);
        std::size_t len = 0;
        char32_t cp = 0;
        if (b < 0x80) {
            len = 1;
            cp = b;
        } else if ((b & 0xE0) == 0xC0) {
            len = 2;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4;
            cp = b & 0x07;
        }
        // A stray continuation byte or an impossible lead leaves the length at zero. The end of
        // the text is checked here, before the loop reads ahead.
        bool ok = len != 0 && i + len <= text.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80) {
                ok = false;
            } else {
                cp = (cp << 6) | (byte(i + k) & 0x3F);
            }
        }
        // The smallest value that needs each length, indexed by length, so overlong forms are
        // refused: C0 80 decodes to 0, below 0x80. Surrogates and values above 0x10FFFF are
        // refused as well.
        static constexpr std::array<char32_t, 5> kLeast{0, 0, 0x80, 0x800, 0x10000};
        if (ok && (cp < kLeast[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (!ok) {
            out.push_back(U'\uFFFD');
            // Only one byte is skipped, so a good character after a broken start survives: E2 41
            // gives U+FFFD and then "A".
            ++i;
            continue;
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

}  // namespace quorvel_app::platform::shot_script
