#pragma once
// The pieces every ChiTu kind (CTB, CBDDLP, PHOTON) shares: the values they derive
// from the print job, the 112-byte header, the two RGB15 preview records, the 60-byte
// print parameters block, and CTB's resin parameters block. All numbers little-endian;
// every offset field is a u32.
//
// Header (written last, at offset 0):
//    0 u32 magic            4 u32 version          8 f32 plate x (mm)    12 f32 plate y (mm)
//   16 f32 build height    20 8 zero bytes        28 f32 total height   32 f32 layer height
//   36 f32 exposure        40 f32 bottom exposure 44 f32 light-off      48 u32 bottom layers
//   52 u32 panel width     56 u32 panel height    60 u32 large preview  64 u32 layer table
//   68 u32 layer count     72 u32 small preview   76 u32 print time     80 u32 mirror
//   84 u32 print params    88 u32 60              92 u32 anti-aliasing  96 u16 light PWM
//   98 u16 bottom PWM     100 u32 layer key (0)  104 u32 slicer info   108 u32 slicer info size

#include <cstdint>
#include <expected>
#include <string_view>

#include "core_format/error.hpp"
#include "core_format/job.hpp"
#include "core_format/ser.hpp"
#include "core_thumbnail/image.hpp"

namespace format_chitu::blocks {

using core_format::error::FormatError;
using core_format::job::PrintJob;

// Magics at offset 0: CTB (and the older CTB magic that reads the same), and the
// CBDDLP kind that PHOTON files share.
inline constexpr std::uint32_t CTB_MAGIC = 0x12FD'0106;
inline constexpr std::uint32_t CTB_OLD_MAGIC = 0x12FD'0086;
inline constexpr std::uint32_t CBDDLP_MAGIC = 0x12FD'0019;

inline constexpr std::uint32_t HEADER_SIZE = 112;
inline constexpr std::uint32_t PRINT_PARAMETERS_SIZE = 60;
inline constexpr std::uint32_t LARGE_PREVIEW_WIDTH = 400;
inline constexpr std::uint32_t LARGE_PREVIEW_HEIGHT = 300;
inline constexpr std::uint32_t SMALL_PREVIEW_WIDTH = 200;
inline constexpr std::uint32_t SMALL_PREVIEW_HEIGHT = 125;

// ---- Values derived from the job -------------------------------------------------

// The printer's `machine_name` when present, else its `name`.
[[nodiscard]] std::string_view machine_name(const PrintJob& job);
// The resin's waits are in "rest" mode.
[[nodiscard]] bool rest_mode(const PrintJob& job);
// 0 in rest mode, else the resin's light-off delay.
[[nodiscard]] float light_off_value(const PrintJob& job);

// The three rest fields: the resin's waits in rest mode, else 0.
struct Rests {
    float before_lift_s = 0.0F;
    float after_lift_s = 0.0F;
    float after_retract_s = 0.0F;
};
[[nodiscard]] Rests rest_values(const PrintJob& job);

// 1 when the printer mirrors x, else 1 when it mirrors y, else 0.
[[nodiscard]] std::uint32_t mirror_value(const PrintJob& job);
// The layer's index is below the resin's bottom layer count.
[[nodiscard]] bool is_bottom_layer(const PrintJob& job, std::uint32_t index);
// The top of layer `index` rounded to micrometres; 0 when the job has no such top.
[[nodiscard]] float rounded_z(const PrintJob& job, std::uint32_t index);
// The last boundary rounded to micrometres; 0 with fewer than two boundaries.
[[nodiscard]] float total_height(const PrintJob& job);

// How the plate moves after a layer and how bright the light is: the bottom values
// for bottom layers, the normal ones for the rest.
struct Motion {
    float lift_distance_mm = 0.0F;
    float lift_speed_mm_min = 0.0F;
    float retract_speed_mm_min = 0.0F;
    std::uint8_t light_pwm = 0;
};
[[nodiscard]] Motion motion_of_layer(const PrintJob& job, std::uint32_t index);

// ---- Blocks -----------------------------------------------------------------------

// What the kind decides in the header.
struct KindValues {
    std::uint32_t magic = CTB_MAGIC;
    std::uint32_t version = 0;
    std::uint32_t anti_aliasing = 1;
    std::uint32_t slicer_info_size = 0;
};

// The five block offsets the header points at.
struct Offsets {
    std::uint32_t large_preview = HEADER_SIZE;
    std::uint32_t small_preview = 0;
    std::uint32_t print_parameters = 0;
    std::uint32_t slicer_info = 0;
    std::uint32_t layer_table = 0;
};

// Seeks to 112 and writes the large and the small preview record and the print
// parameters block; returns their offsets (slicer information and layer table 0).
std::expected<Offsets, FormatError> write_shared_body(core_format::ser::Fields& out, const PrintJob& job);

// The 112 header bytes at the current position.
std::expected<void, FormatError> write_header(core_format::ser::Fields& out, const PrintJob& job, KindValues kind,
                                              const Offsets& offsets);

// The 60-byte print parameters block at the current position, with the job's volume
// (in ml) and weight (ml × density).
std::expected<void, FormatError> write_print_parameters(core_format::ser::Fields& out, const PrintJob& job);

// CTB version 5's resin parameters block at the current position, which is `offset`:
// reserved 8 bytes, machine name offset, resin type length (8) and offset, resin name
// length and offset, machine name length, density, a reserved u32, "UV Resin", the
// resin name and the machine name (no terminators). Its size is 48 + the two names.
std::expected<void, FormatError> write_resin_parameters(core_format::ser::Fields& out, const PrintJob& job,
                                                        std::uint32_t offset);

// The job's preview picture fitted into width × height on black; all black without
// a picture.
[[nodiscard]] core_thumbnail::image::Thumbnail preview_pixels(const PrintJob& job, std::uint32_t width,
                                                              std::uint32_t height);

}  // namespace format_chitu::blocks
