#pragma once
// The slicing job's progress messages, as they travel from the job's thread (and
// the pipeline's observer on its pool) to the UI thread.
//
// A job first reports the stage it is in (Slicing at the start of its work,
// Rasterising once the plate's run is built), then one `Layers` message after each
// group of layers the pipeline has written. Messages of one job arrive in the order
// they were sent, so a poll that drains several keeps the last of each kind. The
// job's final `Outcome` travels on the same channel, exactly once, as its last
// message.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

namespace quorvel_app::job {

// What the slicing job is doing.
enum class Stage : std::uint8_t {
    Slicing,      // building the plate's run (baking, cutting, the preview picture)
    Rasterising,  // writing the file, layer group by layer group
};

// The word shown for a stage: "Slicing", "Rasterising".
[[nodiscard]] constexpr std::string_view word(Stage stage) {
    return stage == Stage::Rasterising ? "Rasterising" : "Slicing";
}

// `done` of `total` layers are in the file.
struct Layers {
    std::uint64_t done = 0;
    std::uint64_t total = 0;

    friend bool operator==(const Layers&, const Layers&) = default;
};

// The slicing job finished its file: `path` now holds `layers` layers, `clipped` of
// which reached past the edge of the panel, curing `volume_mm3` cubic millimetres of
// resin (the pipeline's volume narrowed to f32).
struct Written {
    std::filesystem::path path;
    std::uint64_t layers = 0;
    std::uint64_t clipped = 0;
    float volume_mm3 = 0.0F;

    friend bool operator==(const Written&, const Written&) = default;
};

// The slicing job stopped because its cancel flag was raised; nothing new was
// written and a file that was at the output path before is still there as it was.
struct Cancelled {
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
};

// The slicing job failed: the whole error chain, outermost first, joined by ": "
// ("cannot write /tmp/part.ctb: ..."), or "cannot start the slicing threads", or the
// lost-thread text of a job that ended without an outcome.
struct Failed {
    std::string message;

    friend bool operator==(const Failed&, const Failed&) = default;
};

// How a slicing job ended.
using Outcome = std::variant<Written, Cancelled, Failed>;

// One message of the slicing job: a stage reached, layers written, or the outcome
// (always the last one).
using Progress = std::variant<Stage, Layers, Outcome>;

}  // namespace quorvel_app::job
