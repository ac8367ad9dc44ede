#pragma once
// The G-code program of a CWS archive: the parameter comments, the start sequence,
// one block per layer and the end sequence, and the parser that takes back the
// parameters and each layer's height and exposure.
//
// The moves are relative (G91). A layer block exposes the layer, then lifts the plate
// and lowers it again so that it ends exactly one layer thickness higher:
//
//   ;<Slice> 3
//   M106 S255 ;UV on          (only with an exposure above 0 and a light power above 0)
//   ;<Delay> 2500
//   M106 S0 ;UV off
//   ;<Slice> Blank
//   G1 Z6.000 F65             (up by the larger of the lift and the thickness)
//   G1 Z-5.950 F150           (down by that minus the thickness)
//   ;<Delay> 500              (the light-off wait, or the three rest waits)
//
// A lift of 0 (or less) moves once, up by the thickness. Names written into the text
// lose their control characters and ")", so no name can add a line or end its comment.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core_format/job.hpp"

namespace format_cws::gcode {

// The G-code entry's name: the stem "quorvel" and ".gcode".
inline constexpr std::string_view NAME = "quorvel.gcode";

// One layer as read back.
struct Block {
    // The Z reached by the moves that follow the layer: the top of the layer.
    float z_mm = 0.0F;
    // The light-on time.
    float exposure_s = 0.0F;

    friend bool operator==(const Block&, const Block&) = default;
};

struct Parsed {
    // The (key, value) pairs of the parameter lines, in text order, duplicates kept.
    std::vector<std::pair<std::string, std::string>> params;
    // One block per numbered ";<Slice>" line.
    std::vector<Block> blocks;

    friend bool operator==(const Parsed&, const Parsed&) = default;
};

// ";(key = value)" and a line feed, the value made `comment_safe`.
[[nodiscard]] std::string parameter_line(std::string_view key, std::string_view value);

// The three sections of parameter lines.
[[nodiscard]] std::string parameters(const core_format::job::PrintJob& job);

// The block of layer `index` (from 0).
[[nodiscard]] std::string layer_block(const core_format::job::PrintJob& job, std::uint32_t index);

// The whole program: the parameters, an empty line, the start sequence, `blocks` (the
// layer blocks of every layer, in order) and the end sequence.
[[nodiscard]] std::string program(const core_format::job::PrintJob& job, std::string_view blocks);

// The parameters and layer blocks of a program. Never fails: lines it does not
// understand are skipped.
[[nodiscard]] Parsed parse(std::string_view text);

// The number at the start of a command's argument: the text trimmed, cut at the first
// ";" or space, trimmed again and read as a decimal float; nothing when it does not
// read as one.
[[nodiscard]] std::optional<float> number(std::string_view text);

}  // namespace format_cws::gcode
