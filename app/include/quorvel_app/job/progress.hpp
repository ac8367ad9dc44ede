#pragma once
// The slicing job's progress messages, as they travel from the job's thread (and
// the pipeline's observer on its pool) to the UI thread.
//
// A job first reports the stage it is in (Slicing at the start of its work,
// Rasterising once the plate's run is built), then one `Layers` message after each
// group of layers the pipeline has written. Messages of one job arrive in the order
// they were sent, so a poll that drains several keeps the last of each kind. The
// job's final outcome travels on the same channel as its last message.

#include <cstdint>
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

// One progress message of the slicing job: a stage reached or layers written.
using Progress = std::variant<Stage, Layers>;

}  // namespace quorvel_app::job
