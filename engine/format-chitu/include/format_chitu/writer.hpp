#pragma once
// The CTB writer, versions 4 and 5.
//
// File layout, in file order:
//   header (112)                                   written last, by `finish`
//   large preview record (400 × 300)               at 112
//   small preview record (200 × 125)
//   print parameters block (60)                    rewritten by `finish` with the volume
//   slicer information block (76 + machine name)   at S
//   notice text (320)
//   extended parameters block (464)                at E
//   resin parameters block (version 5 only)        at E + 464
//   layer table (36 per layer)                     at T; zeros until `finish`
//   layer records (84 + data each)                 appended by `push`
//
// A layer record is the layer's 36-byte definition (size field 84), the record size,
// lift distance and speed, 8 zero bytes, retract speed, 8 zero bytes, the three rest
// times and the light PWM as a float, then the layer's RLE7 bytes, unscrambled.

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>
#include <vector>

#include "core_format/error.hpp"
#include "core_format/job.hpp"
#include "core_format/rle7.hpp"
#include "core_format/ser.hpp"
#include "core_format/writer.hpp"
#include "format_chitu/blocks.hpp"
#include "format_chitu/layer.hpp"

namespace format_chitu::writer {

using core_format::error::FormatError;
using core_format::job::PrintJob;

// The notice text the format puts right after the machine name: 320 ASCII bytes, no
// terminator.
inline constexpr std::string_view NOTICE_TEXT =
    "Layout and record format for the ctb and cbddlp file types are the copyrighted programs or codes of CBD "
    "Technology (China) Inc..The Customer or User shall not in any manner reproduce, distribute, modify, "
    "decompile, disassemble, decrypt, extract, reverse engineer, lease, assign, or sublicense the said programs "
    "or codes.";
static_assert(NOTICE_TEXT.size() == 320);

inline constexpr std::uint32_t SLICER_INFO_SIZE = 76;
inline constexpr std::uint32_t EXTENDED_PARAMETERS_SIZE = 464;
// The layer record's bytes in front of the data.
inline constexpr std::uint32_t LAYER_RECORD_HEAD = 84;

// What each version writes where the two differ.
[[nodiscard]] constexpr std::uint8_t revision_byte(bool v5) { return v5 ? 0x50 : 0x40; }
[[nodiscard]] constexpr std::uint32_t version_code(bool v5) { return v5 ? 0x0200'0000 : 0x0109'0000; }

// The finest anti-aliasing level ChiTu firmware takes in the header.
inline constexpr std::uint32_t MAX_ANTI_ALIASING = 16;

// The header's anti-aliasing level for the job's masks: the number of grey steps a
// partly covered pixel can take, white included, as the firmware reads the field.
// Black and white masks (hard edges, or a single grey step) are level 1; masks
// limited to n grey steps are level n; masks with every grey, or with more steps
// than the firmware knows, are MAX_ANTI_ALIASING.
[[nodiscard]] std::uint32_t anti_aliasing_level(const PrintJob& job);

class CtbSink : public core_format::writer::DefaultEncode<core_format::rle7::Rle7Layer> {
public:
    using Encoded = core_format::rle7::Rle7Layer;

    // The next layer's record, appended at the end of the file. One layer too many
    // is `LayerCountMismatch`, a mask not of the panel's size `ResolutionMismatch`
    // (nothing written for either); a record that 32-bit offsets cannot address is
    // `error::past_32bit_offsets()`.
    std::expected<void, FormatError> push(Encoded layer);
    // Stores the volume, writes the layer table, the print parameters and the header
    // in place, and flushes. Too few layers is `LayerCountMismatch`.
    std::expected<void, FormatError> finish(float volume_mm3) &&;

private:
    friend class CtbWriter;
    CtbSink(PrintJob job, std::unique_ptr<core_format::ser::WriteSeek> out, blocks::Offsets offsets, bool v5);

    PrintJob job_;
    std::vector<layer::LayerDef> defs_;
    std::unique_ptr<core_format::ser::WriteSeek> out_;
    core_format::ser::Fields fields_;
    blocks::Offsets offsets_;
    bool v5_ = false;
};

class CtbWriter {
public:
    using Sink = CtbSink;

    explicit CtbWriter(bool v5) : v5_(v5) {}
    [[nodiscard]] bool v5() const { return v5_; }

    // Checks the job (`core_format::writer::validate`), then writes everything up to
    // and including the zero-filled layer table.
    [[nodiscard]] std::expected<CtbSink, FormatError> begin(const PrintJob& job,
                                                            std::unique_ptr<core_format::ser::WriteSeek> out) const;

private:
    bool v5_ = false;
};

static_assert(core_format::writer::SlicedFileWriter<CtbWriter>);
static_assert(core_format::writer::LayerSink<CtbSink>);

}  // namespace format_chitu::writer
