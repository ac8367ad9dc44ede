#pragma once
// The progress bar of long runs, drawn on standard error, and the program's observer
// of a long write: it feeds each finished slicing window to the run's report, moves
// the bar as layers are written and answers whether Ctrl-C asked the work to stop.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core_pipeline/write.hpp"
#include "core_slicer/sliced.hpp"
#include "quorvel_cli/exit.hpp"

namespace quorvel_cli::commands {
struct GlobalArgs;
}

namespace quorvel_cli::progress {

// A bar's template: literal text with the keys {bar:N} (a bar N columns wide),
// {wide_bar} (as wide as the terminal leaves room for), {pos}, {len}, {bytes} and
// {total_bytes} (the position and the length as byte counts in binary units, "512 B",
// "3.50 MiB") and {eta} (the time left, "12s", "3m", "2h").
class Style {
public:
    // Nothing when the text is not a template: an unknown key or an unmatched brace.
    static std::optional<Style> parse(std::string_view text);

    // Appends text drawn as it is, never read as a template: a name from elsewhere
    // (a printer's, which may hold braces) goes in this way.
    Style& literal(std::string_view text);
    // Appends the pieces of another style, after this one's.
    Style& then(const Style& more);

    // One line for a position, a length, the time left and the terminal width.
    [[nodiscard]] std::string render(std::uint64_t pos, std::uint64_t len, std::chrono::seconds eta,
                                     std::size_t width) const;

private:
    enum class Part : std::uint8_t { Text, Bar, WideBar, Pos, Len, Bytes, TotalBytes, Eta };
    struct Piece {
        Part part;
        std::string text;
        std::size_t width = 0;
    };
    std::vector<Piece> pieces_;
};

// "512 B" below 1024 bytes, else the count in the largest binary unit that leaves at
// least 1, with two decimals: "1.00 KiB", "3.50 MiB", "1.20 GiB" (up to EiB).
[[nodiscard]] std::string binary_bytes(std::uint64_t bytes);

// "12s", "3m", "2h", "4d": the time in its largest whole unit.
[[nodiscard]] std::string short_duration(std::chrono::seconds s);

// A terminal progress bar with a length and a position, redrawn at most 20 times a
// second however often it is moved. Safe to move from any thread.
class Bar {
public:
    // Draws on the file descriptor (standard error for the program).
    Bar(Style style, int fd);
    ~Bar();
    Bar(const Bar&) = delete;
    Bar& operator=(const Bar&) = delete;

    void set_length(std::uint64_t length);
    void set_position(std::uint64_t position);
    void inc(std::uint64_t delta = 1);
    [[nodiscard]] std::uint64_t length() const { return length_.load(); }
    [[nodiscard]] std::uint64_t position() const { return position_.load(); }

    // Stops drawing and erases the bar's line.
    void finish_and_clear();

private:
    void draw(bool force);

    Style style_;
    int fd_;
    std::atomic<std::uint64_t> length_{0};
    std::atomic<std::uint64_t> position_{0};
    std::mutex mutex_;
    std::chrono::steady_clock::time_point start_;
    std::optional<std::chrono::steady_clock::time_point> last_draw_;
    bool finished_ = false;
};

inline constexpr std::string_view TEMPLATE = "{bar:40} {pos}/{len} {}, {eta} left";
inline constexpr std::string_view FALLBACK_TEMPLATE = "{wide_bar} {pos}/{len}";
inline constexpr std::chrono::milliseconds REDRAW_INTERVAL{50};

// A new bar of length 0 at position 0 on standard error, in the style every long run
// shares: "{bar:40} {pos}/{len} layers, {eta} left" with the unit word in place.
[[nodiscard]] std::unique_ptr<Bar> bar(std::string_view unit);
// The same on another file descriptor.
[[nodiscard]] std::unique_ptr<Bar> bar_on(std::string_view unit, int fd);

// Whether a run shows progress: none of --json, --quiet and --no-progress, and
// standard error is a terminal.
[[nodiscard]] bool shown(const commands::GlobalArgs& global);

// What a long write tells the program that drives it, and asks of it: the pipeline's
// observer. Its three operations are called on the thread that drives the write.
using Observer = core_pipeline::write::Observer;

// The program's observer of a write or a measurement.
class Watching final : public Observer {
public:
    // Receives each window for the run's report.
    using Report = std::function<void(const core_slicer::sliced::Sliced&)>;

    // `bar` may be null: no progress is shown.
    Watching(Report report, exit::CancelFlag cancel, Bar* bar)
        : report_(std::move(report)), cancel_(std::move(cancel)), bar_(bar) {}

    void window(const core_slicer::sliced::Sliced& window) override;
    void layers(std::uint64_t done, std::uint64_t total) override;
    [[nodiscard]] bool cancelled() override;

private:
    Report report_;
    exit::CancelFlag cancel_;
    Bar* bar_;
};

}  // namespace quorvel_cli::progress
