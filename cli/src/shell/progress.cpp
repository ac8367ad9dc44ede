/*
 * Draws a one-line progress bar on a terminal and rewrites it in place. Style::parse turns a
 * template into an ordered list of pieces, and render fills them in with position, length and time
 * left. A Bar's setters store their number first and then call draw, which reads both numbers back
 * under the mutex and skips redraws that come too soon. Once finish_and_clear has run, nothing
 * more is drawn. Watching hands layer counts on to a bar, if there is one, and answers whether the
 * run was cancelled.
 */
#include "quorvel_cli/progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "quorvel_cli/commands.hpp"

namespace quorvel_cli::progress {
namespace {

constexpr std::string_view FILLED = "\u2588";
constexpr std::string_view EMPTY = "\u2591";
constexpr std::size_t DEFAULT_WIDTH = 80;
// The floor for each wide bar, used even where the line has less room left than this.
constexpr std::size_t MIN_WIDE_BAR = 10;

// Asked again on every draw, so a resized window is followed. The default serves when the
// descriptor is no terminal or reports zero columns.
std::size_t terminal_width(int fd) {
    winsize ws{};
    if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return DEFAULT_WIDTH;
}

// write may take only part of the text, so the rest is offered again until none is left.
void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n <= 0) return;  // a bar that cannot be drawn is not worth an error
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Filled cells round down, so the bar is full only once pos reaches len: 1 of 3 at width 10 fills
// 3 cells. A pos past len counts as len, and a len of 0 gives an empty bar instead of a division
// by zero.
std::string bar_text(std::uint64_t pos, std::uint64_t len, std::size_t width) {
    std::size_t filled = 0;
    if (len > 0) filled = static_cast<std::size_t>(std::min<std::uint64_t>(pos, len) * width / len);
    std::string out;
    for (std::size_t i = 0; i < width; ++i) out += i < filled ? FILLED : EMPTY;
    return out;
}

}  // namespace

// Text outside braces is kept as it stands, and {key} becomes a piece. A stray brace or an unknown
// key refuses the whole template; there is no way to escape a brace.
std::optional<Style> Style::parse(std::string_view text) {
    Style s;
    std::string literal;
    // Ends the current run of literal text as one piece. The clear matters after the move, which
    // leaves the string in an unspecified state.
    auto flush = [&] {
        if (!literal.empty()) s.pieces_.push_back({Part::Text, std::move(literal), 0});
        literal.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A brace that closes a key is skipped below, so one met here has no opener.
        if (c == '}') return std::nullopt;
        if (c != '{') {
            literal += c;
            continue;
        }
        const std::size_t close = text.find('}', i);
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view key = text.substr(i + 1, close - i - 1);
        flush();
        if (key == "wide_bar") {
            s.pieces_.push_back({Part::WideBar, {}, 0});
        } else if (key == "pos") {
            s.pieces_.push_back({Part::Pos, {}, 0});
        } else if (key == "len") {
            s.pieces_.push_back({Part::Len, {}, 0});
        } else if (key == "bytes") {
            s.pieces_.push_back({Part::Bytes, {}, 0});
        } else if (key == "total_bytes") {
            s.pieces_.push_back({Part::TotalBytes, {}, 0});
        } else if (key == "eta") {
            s.pieces_.push_back({Part::Eta, {}, 0});
        } else if (key.starts_with("bar:") && key.size() > 4 && key.size() <= 7 &&
                   std::all_of(key.begin() + 4, key.end(), [](char d) { return d >= '0' && d <= '9'; })) {
            // The checks above leave one to three digits, so stoul cannot throw: "bar:40" gives
            // 40, while "bar:" and "bar:1000" are refused.
            s.pieces_.push_back({Part::Bar, {}, static_cast<std::size_t>(std::stoul(std::string(key.substr(4))))});
        } else {
            return std::nullopt;
        }
        i = close;
    }
    flush();
    return s;
}

// Takes the text as it is, without reading it as a template, so braces in it are printed.
Style& Style::literal(std::string_view text) {
    if (!text.empty()) pieces_.push_back({Part::Text, std::string(text), 0});
    return *this;
}

Style& Style::then(const Style& more) {
    pieces_.insert(pieces_.end(), more.pieces_.begin(), more.pieces_.end());
    return *this;
}

// Below 1024 the count is exact; above, it has two decimals, so 1536 gives "1.50 KiB". The units
// cannot run out, as 64 bits hold less than 16 EiB.
std::string binary_bytes(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    constexpr std::array<std::string_view, 6> UNITS = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < UNITS.size()) {
        value /= 1024.0;
        ++unit;
    }
    char buf[32];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
    if (ec != std::errc{}) return std::to_string(bytes) + " B";
    return std::string(buf, end) + " " + std::string(UNITS[unit]);
}

// Rounds down to the largest unit that fits: 59 gives "59s", 90 gives "1m" and 7200 gives "2h".
std::string short_duration(std::chrono::seconds s) {
    const auto n = s.count();
    if (n < 60) return std::to_string(n) + "s";
    if (n < 3600) return std::to_string(n / 60) + "m";
    if (n < 86400) return std::to_string(n / 3600) + "h";
    return std::to_string(n / 86400) + "d";
}

std::string Style::render(std::uint64_t pos, std::uint64_t len, std::chrono::seconds eta, std::size_t width) const {
    // Everything but the wide bar first, to know what room is left for it.
    std::vector<std::string> parts(pieces_.size());
    std::size_t used = 0;
    std::size_t wide = 0;
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
        const Piece& p = pieces_[i];
        switch (p.part) {
            case Part::Text: parts[i] = p.text; break;
            case Part::Pos: parts[i] = std::to_string(pos); break;
            case Part::Len: parts[i] = std::to_string(len); break;
            case Part::Bytes: parts[i] = binary_bytes(pos); break;
            case Part::TotalBytes: parts[i] = binary_bytes(len); break;
            case Part::Eta: parts[i] = short_duration(eta); break;
            case Part::Bar:
                parts[i] = bar_text(pos, len, p.width);
                // Counted in cells, not bytes: each block character takes three bytes in UTF-8.
                // The continue skips the byte count below.
                used += p.width;
                continue;
            case Part::WideBar: ++wide; continue;
        }
        used += parts[i].size();
    }
    if (wide > 0) {
        // One column stays free at the end of the line. At width 80 with 30 used, one wide bar
        // gets 49 cells and two get 24 each. The comparison comes first because the unsigned
        // subtraction would wrap on a full line.
        const std::size_t room = width > used + 1 ? (width - used - 1) / wide : 0;
        const std::size_t each = std::max(room, MIN_WIDE_BAR);
        for (std::size_t i = 0; i < pieces_.size(); ++i) {
            if (pieces_[i].part == Part::WideBar) parts[i] = bar_text(pos, len, each);
        }
    }
    std::string out;
    for (const std::string& p : parts) out += p;
    return out;
}

Bar::Bar(Style style, int fd) : style_(std::move(style)), fd_(fd), start_(std::chrono::steady_clock::now()) {
    draw(true);
}

Bar::~Bar() { finish_and_clear(); }

void Bar::set_length(std::uint64_t length) {
    length_.store(length);
    draw(false);
}

void Bar::set_position(std::uint64_t position) {
    position_.store(position);
    draw(false);
}

void Bar::inc(std::uint64_t delta) {
    position_.fetch_add(delta);
    draw(false);
}

// Does its work once, however often it is called. It holds the same mutex as draw, so no late
// update can paint the line again after it is erased.
void Bar::finish_and_clear() {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    finished_ = true;
    write_all(fd_, "\r\x1b[K");
}

void Bar::draw(bool force) {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    const auto now = std::chrono::steady_clock::now();
    // A skipped update is not lost: its number is already stored, and the next draw shows it.
    if (!force && last_draw_ && now - *last_draw_ < REDRAW_INTERVAL) return;
    last_draw_ = now;
    const std::uint64_t pos = position_.load();
    const std::uint64_t len = length_.load();
    std::chrono::seconds eta{0};
    // Assumes the pace so far goes on: 25 of 100 done in 10 s leaves 30 s. The test keeps out a
    // division by zero and a len - pos that would wrap.
    if (pos > 0 && len > pos) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start_);
        eta = std::chrono::duration_cast<std::chrono::seconds>(elapsed * static_cast<double>(len - pos) /
                                                                static_cast<double>(pos));
    }
    // The trailing escape erases what a longer earlier line left behind.
    write_all(fd_, "\r" + style_.render(pos, len, eta, terminal_width(fd_)) + "\x1b[K");
}

// The unit goes in before parsing, so one with a brace in it can spoil the template, and the
// fallback is used. TEMPLATE must contain "{}", or replace throws, and FALLBACK_TEMPLATE must
// parse, as its result is dereferenced unchecked.
std::unique_ptr<Bar> bar_on(std::string_view unit, int fd) {
    std::string text(TEMPLATE);
    text.replace(text.find("{}"), 2, unit);
    std::optional<Style> style = Style::parse(text);
    if (!style) style = Style::parse(FALLBACK_TEMPLATE);
    return std::make_unique<Bar>(std::move(*style), fd);
}

std::unique_ptr<Bar> bar(std::string_view unit) { return bar_on(unit, STDERR_FILENO); }

// Tests stderr because that is where bar() draws.
bool shown(const commands::GlobalArgs& global) {
    return !global.json && !global.quiet && !global.no_progress && isatty(STDERR_FILENO) == 1;
}

void Watching::window(const core_slicer::sliced::Sliced& window) {
    if (report_) report_(window);
}

void Watching::layers(std::uint64_t done, std::uint64_t total) {
    if (bar_ == nullptr) return;
    bar_->set_length(total);
    bar_->set_position(done);
}

bool Watching::cancelled() { return cancel_ && cancel_->load(); }

}  // namespace quorvel_cli::progress
