#pragma once
// A rasterised layer as runs of equal grey over the panel's pixel sequence.
//
// This is the one form of a layer from the rasteriser to the encoders: the panel
// is one flat sequence of width × height pixels, row 0 first, each row from
// column 0 to width − 1; a run may continue from the end of one row into the
// next. Producers here keep runs normalised (no zero lengths, neighbours of
// different grey, lengths adding up to the panel); consumers here tolerate runs
// from decoders that are not (zero lengths, equal neighbours, a total shorter or
// longer than the panel).

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace core_raster::runs {

// `length` consecutive pixels of one grey (0 = dark, 255 = fully lit).
struct Run {
    std::uint32_t length = 0;
    std::uint8_t grey = 0;

    friend bool operator==(const Run&, const Run&) = default;
};

// A layer expanded to one grey byte per pixel, row-major like the runs.
struct GreyMask {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    friend bool operator==(const GreyMask&, const GreyMask&) = default;
};

struct LayerRuns {
    std::vector<Run> runs;
    std::uint32_t width = 0;   // columns
    std::uint32_t height = 0;  // rows

    // The full grey mask: missing pixels read 0, runs beyond the panel are cut.
    [[nodiscard]] GreyMask to_mask() const;

    // The per-pixel maximum of the two layers; a copy of this layer when the
    // sizes differ.
    [[nodiscard]] LayerRuns brightest_of(const LayerRuns& other) const;

    // The box blur over a (2 × radius + 1)² window, pixels outside the panel
    // counting as 0; a copy of this layer for radius 0 or a dark layer.
    [[nodiscard]] LayerRuns blurred(std::uint8_t radius) const;

    friend bool operator==(const LayerRuns&, const LayerRuns&) = default;
};

// width × height in 64 bits, saturated to 4294967295.
[[nodiscard]] constexpr std::uint32_t panel_pixels(std::uint32_t width, std::uint32_t height) {
    const std::uint64_t n = std::uint64_t{width} * std::uint64_t{height};
    return n > 0xFFFF'FFFFull ? 0xFFFF'FFFFu : static_cast<std::uint32_t>(n);
}

// Appends runs with the merge rule (a run of the same grey as the last one
// lengthens it, zero lengths are dropped) and never lets the total pass `limit`.
class RunBuilder {
public:
    explicit RunBuilder(std::uint32_t limit) : limit_(limit) {}

    // Appends `length` pixels of `grey`, cut at the limit.
    void push(std::uint32_t length, std::uint8_t grey) {
        const std::uint32_t room = limit_ - emitted_;
        if (length > room) length = room;
        if (length == 0) return;
        if (!runs_.empty() && runs_.back().grey == grey) {
            runs_.back().length += length;
        } else {
            runs_.push_back(Run{length, grey});
        }
        emitted_ += length;
    }

    // Fills with grey 0 up to pixel number `position` (nothing when already there;
    // positions past the limit stop at it).
    void pad_to(std::uint64_t position) {
        if (position > limit_) position = limit_;
        if (position > emitted_) push(static_cast<std::uint32_t>(position - emitted_), 0);
    }

    // Fills the rest of the panel with grey 0.
    void pad_to_end() { pad_to(limit_); }

    [[nodiscard]] std::uint32_t emitted() const { return emitted_; }
    [[nodiscard]] std::uint32_t limit() const { return limit_; }
    [[nodiscard]] const std::vector<Run>& runs() const { return runs_; }

    // Hands over the runs and leaves the builder empty.
    [[nodiscard]] std::vector<Run> take() {
        emitted_ = 0;
        return std::exchange(runs_, {});
    }

    void reserve(std::size_t n) { runs_.reserve(n); }

private:
    std::vector<Run> runs_;
    std::uint32_t emitted_ = 0;
    std::uint32_t limit_ = 0;
};

}  // namespace core_raster::runs
