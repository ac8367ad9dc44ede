/*
 * Writes a file in one forward pass plus a return to fill in what was not known at the start.
 * `begin` checks the job and writes the tables with empty layer rows, `push` appends one encoded
 * layer and remembers its row, and `finish` goes back to write the rows and the final header. The
 * sink owns the stream between these calls and takes layer offsets from its position, so nothing
 * else may move it.
 */
#include "format_anycubic/writer.hpp"

#include <bit>
#include <limits>

#include "core_base/log.hpp"
#include "core_base/text.hpp"
#include "core_format/exposure.hpp"

namespace format_anycubic::writer {

using core_format::exposure::round3;
using printer_profiles::printer::ANYCUBIC_EXTENSION_WORDS;

namespace {

// Sizes the table below, whose order must follow the extension words. A word added without a
// matching revision would still compile and take the revision whose value is 0.
constexpr std::size_t FLAVOURS = ANYCUBIC_EXTENSION_WORDS.size();

// The revision each extension's printers read, by flavour index.
constexpr std::array<PhotonRevision, FLAVOURS> IMPLIED_REVISIONS = {
    PhotonRevision::V516,  // pwmx
    PhotonRevision::V516,  // pwmo
    PhotonRevision::V516,  // pwms
    PhotonRevision::V516,  // pmsq
    PhotonRevision::V1,    // pw0
    PhotonRevision::V1,    // pwx
    PhotonRevision::V516,  // dlp
    PhotonRevision::V517,  // dl2p
    PhotonRevision::V516,  // pwma
    PhotonRevision::V517,  // pwmb
    PhotonRevision::V517,  // px6s
    PhotonRevision::V517,  // pmx2
    PhotonRevision::V517,  // pm3n
    PhotonRevision::V516,  // pm3
    PhotonRevision::V516,  // pm3m
    PhotonRevision::V517,  // pm3r
    PhotonRevision::V517,  // pm5
};

std::unexpected<FormatError> fail(FormatError e) { return std::unexpected(std::move(e)); }

std::expected<void, FormatError> io(std::expected<void, core_base::error::IoError> r) {
    if (!r) return fail(FormatError(r.error()));
    return {};
}

// Callers pass offsets built from 32-bit values, so the signed cast cannot turn negative.
std::expected<void, FormatError> seek_to(WriteSeek& out, std::uint64_t offset) {
    if (auto r = out.seek(static_cast<std::int64_t>(offset), core_format::ser::Whence::Start); !r) {
        return fail(FormatError(r.error()));
    }
    return {};
}

// Shifting makes the bytes little-endian on any host: 0x01020304 is stored as 04 03 02 01.
void put_u32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void put_f32(std::uint8_t* at, float v) { put_u32(at, std::bit_cast<std::uint32_t>(v)); }

}  // namespace

std::optional<AnycubicFlavour> AnycubicFlavour::of_extension(std::string_view extension) {
    const std::string lower = core_base::text::ascii_lower(extension);
    for (std::size_t i = 0; i < FLAVOURS; ++i) {
        if (ANYCUBIC_EXTENSION_WORDS[i] == lower) return AnycubicFlavour{static_cast<AnycubicExtension>(i)};
    }
    return std::nullopt;
}

// An index outside the table gives an empty word here and V516 in `implied_revision`; `begin`
// refuses such a flavour.
std::string_view AnycubicFlavour::word() const {
    return index() < FLAVOURS ? ANYCUBIC_EXTENSION_WORDS[index()] : std::string_view{};
}

PhotonRevision AnycubicFlavour::implied_revision() const {
    return index() < FLAVOURS ? IMPLIED_REVISIONS[index()] : PhotonRevision::V516;
}

// Follows the extension, not the revision the writer is set to: pm5 gives 517 even in a file of
// another revision.
std::uint32_t AnycubicFlavour::machine_version_code() const { return tables::file_version(implied_revision()); }

// The 17 is spelled out in the return type and has to be kept equal to `FLAVOURS` by hand.
std::array<AnycubicFlavour, 17> all_flavours() {
    std::array<AnycubicFlavour, 17> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = AnycubicFlavour{static_cast<AnycubicExtension>(i)};
    return out;
}

AnycubicWriter AnycubicWriter::for_output(const printer_profiles::printer::OutputFormat& output) {
    return AnycubicWriter{.revision = output.revision, .flavour = AnycubicFlavour{output.extension}};
}

// The checks on job, revision, flavour and layout come before the first write, so a refusal by
// them leaves the stream untouched.
std::expected<AnycubicSink, FormatError> AnycubicWriter::begin(const PrintJob& job,
                                                               std::unique_ptr<WriteSeek> out) const {
    if (auto ok = core_format::writer::validate(job); !ok) return fail(ok.error());
    // Needed because the table lookups clamp the revision and would otherwise treat a bad value as
    // V517.
    if (static_cast<std::size_t>(revision) > 2) {
        return fail(FormatError::UnsupportedVersion{"pwmx", static_cast<std::uint32_t>(revision)});
    }
    if (flavour.index() >= FLAVOURS) {
        return fail(FormatError::UnsupportedVersion{"pwmx", static_cast<std::uint32_t>(flavour.index())});
    }
    const std::uint32_t n = job.layer_count();
    auto layout = tables::Layout::of(revision, n);
    if (!layout) return fail(layout.error());

    // The head holds placeholders: zero layer rows and a volume of 0 until `finish`.
    PrintJob copy = job;
    copy.volume_mm3 = 0.0F;

    core_format::ser::Fields f(*out);
    if (auto r = f.text(tables::MAGIC, tables::NAME_WIDTH); !r) return fail(r.error());
    if (auto r = f.u32_le(tables::file_version(revision)); !r) return fail(r.error());
    if (auto r = f.u32_le(tables::table_count(revision)); !r) return fail(r.error());
    const auto addresses = layout->address_table();
    // Writes 7, 8 or 9 addresses; the header offset was computed from that same number.
    for (std::uint32_t i = 0; i < layout->address_count(); ++i) {
        if (auto r = f.u32_le(addresses[i]); !r) return fail(r.error());
    }
    if (auto r = tables::write_header(f, copy, revision); !r) return fail(r.error());
    if (auto r = tables::write_preview(f, copy); !r) return fail(r.error());
    if (tables::has_machine(revision)) {
        if (auto r = tables::write_grey_palette(f); !r) return fail(r.error());
    }
    if (auto r = f.text("LAYERDEF", tables::NAME_WIDTH); !r) return fail(r.error());
    // The length counts the rows and the 4-byte row count after it: 68 for two layers. It cannot
    // wrap, since the layout has already shown that the larger layer data offset fits 32 bits.
    if (auto r = f.u32_le(tables::LAYER_ROW * n + 4); !r) return fail(r.error());
    if (auto r = f.u32_le(n); !r) return fail(r.error());
    // Reserves the rows' space so that the tables and layer data behind it land at their computed
    // offsets.
    if (auto r = f.zeros(std::uint64_t{tables::LAYER_ROW} * n); !r) return fail(r.error());
    if (auto r = tables::write_back(f, copy, flavour, revision); !r) return fail(r.error());

    core_base::log::logger("format_anycubic::writer")
        ->debug("anycubic header written layers={} table={}", n, layout->layer_table);
    // The stream now stands where the layer data begins, and the first `push` relies on that.
    return AnycubicSink(std::move(copy), std::move(out), *layout);
}

// Members are initialised in declaration order, so `job_` must be declared before `counter_`,
// which is built from it.
AnycubicSink::AnycubicSink(PrintJob job, std::unique_ptr<WriteSeek> out, tables::Layout layout)
    : job_(std::move(job)), out_(std::move(out)), layout_(layout), counter_(job_) {
    rows_.reserve(layout_.layers);
}

// Layers must arrive in print order, as the number of rows so far serves as the layer's index. The
// row is added after its data is written, so a failed write leaves no row behind.
std::expected<void, FormatError> AnycubicSink::push(Encoded layer) {
    if (auto ok = counter_.admit(layer.width, layer.height); !ok) return ok;
    const auto i = static_cast<std::uint32_t>(rows_.size());

    auto position = out_->position();
    if (!position) return fail(FormatError(position.error()));
    // The row holds the data's offset and length in 32 bits: neither, nor the end
    // of the data, may pass what they address.
    const std::uint64_t length = layer.data.size();
    // The end may equal 2^32 exactly: offset 0xFFFFFFFF with length 1 passes, with length 2 it
    // does not. Testing both values first keeps the 64-bit sum from wrapping.
    if (*position > std::numeric_limits<std::uint32_t>::max() || length > std::numeric_limits<std::uint32_t>::max() ||
        *position + length > (std::uint64_t{1} << 32)) {
        return fail(core_format::error::past_32bit_offsets());
    }
    if (auto r = io(out_->write_all(layer.data)); !r) return r;

    const auto& m = job_.material;
    // The index counts from 0, so with one bottom layer only layer 0 takes the bottom settings.
    const bool bottom = i < m.bottom_layers;
    const auto thickness = job_.thickness_of_layer(i);
    // The speed goes from mm/min to mm/s, so 60 becomes 1. A lit pixel count too large for 32 bits
    // is capped at the maximum instead of wrapping.
    rows_.push_back(Row{
        .data_offset = static_cast<std::uint32_t>(*position),
        .data_length = static_cast<std::uint32_t>(length),
        .lift_distance_mm = bottom ? m.bottom_lift_distance_mm : m.lift_distance_mm,
        .lift_speed_mm_s = (bottom ? m.bottom_lift_speed_mm_min : m.lift_speed_mm_min) / 60.0F,
        .exposure_s = job_.exposure_of_layer_s(i),
        .layer_height_mm = round3(thickness ? *thickness : m.layer_height_mm),
        .lit_pixels = layer.lit_pixels > std::numeric_limits<std::uint32_t>::max()
                          ? std::numeric_limits<std::uint32_t>::max()
                          : static_cast<std::uint32_t>(layer.lit_pixels),
    });
    return {};
}

// Callable only on an rvalue, as in `std::move(sink).finish(v)`, which marks the sink as used up.
std::expected<void, FormatError> AnycubicSink::finish(float volume_mm3) && {
    job_.volume_mm3 = volume_mm3;
    // Checked before any seek, so if this fails the rows in the file are still zero.
    if (auto ok = counter_.complete(); !ok) return ok;

    std::vector<std::uint8_t> table(rows_.size() * tables::LAYER_ROW, 0);
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const Row& row = rows_[i];
        std::uint8_t* at = table.data() + i * tables::LAYER_ROW;
        put_u32(at, row.data_offset);
        put_u32(at + 4, row.data_length);
        put_f32(at + 8, row.lift_distance_mm);
        put_f32(at + 12, row.lift_speed_mm_s);
        put_f32(at + 16, row.exposure_s);
        put_f32(at + 20, row.layer_height_mm);
        put_u32(at + 24, row.lit_pixels);
        // at + 28: reserved, 0
    }
    // The layout's offset points at the LAYERDEF name; the rows start after the name, length and
    // count.
    if (auto r = seek_to(*out_, std::uint64_t{layout_.layer_table} + tables::LAYER_TABLE_HEAD); !r) return r;
    if (auto r = io(out_->write_all(table)); !r) return r;

    if (auto r = seek_to(*out_, layout_.header); !r) return r;
    core_format::ser::Fields f(*out_);
    // The header has the same size as the first one, so it replaces that one exactly and leaves
    // the preview behind it intact.
    if (auto r = tables::write_header(f, job_, layout_.revision); !r) return r;
    return io(out_->flush());
}

}  // namespace format_anycubic::writer
