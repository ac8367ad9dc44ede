/*
 * Writes a version 4 file in one pass over the layers, then goes back to fill in what was unknown
 * at the start. `begin` leaves room for the header, writes the body and a zeroed layer table;
 * `push` appends one record per layer and remembers its row; `finish` rewrites the body, table and
 * header in place and ends the file with a CRC. The checksum of the records is kept running during
 * `push` and joined to that of the earlier parts at the end, so nothing has to be read back.
 */
#include "format_creality/v4/writer.hpp"

#include "core_base/log.hpp"
#include "core_base/number.hpp"
#include "core_base/stream.hpp"
#include "core_format/exposure.hpp"
#include "format_creality/family.hpp"

namespace format_creality::v4::writer {

using core_format::job::PrintJob;
using core_format::ser::Fields;
using core_format::ser::Whence;
using core_format::ser::WriteSeek;

namespace {

std::unexpected<FormatError> io(const core_base::error::IoError& e) { return std::unexpected(FormatError(e)); }

// `position` is counted from the start of the file, never from the current place.
std::expected<void, FormatError> seek(WriteSeek& out, std::uint64_t position) {
    if (auto s = out.seek(static_cast<std::int64_t>(position), Whence::Start); !s) return io(s.error());
    return {};
}

// The body built in memory as if it started at file offset `at`.
struct Body {
    std::vector<std::uint8_t> bytes;
    // Offsets in the file, not indexes into `bytes`: what lies at offset p is found at bytes[p -
    // at].
    blocks::BodyOffsets offsets;
};

std::expected<Body, FormatError> build_body(const PrintJob& job, std::uint64_t at) {
    core_base::stream::VecWriter memory;
    // Starting at `at` makes the positions seen while writing equal to those in the file, so the
    // offsets need no correction afterwards.
    if (auto s = memory.seek(static_cast<std::int64_t>(at), Whence::Start); !s) return io(s.error());
    Fields fields(memory);
    auto offsets = blocks::write_body(fields, job);
    if (!offsets) return std::unexpected(offsets.error());
    std::vector<std::uint8_t> all = std::move(memory).take();
    // Drops the gap in front of the body. With `at` = 100 and a 40-byte body, 140 bytes shrink to
    // 40.
    all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(at));
    return Body{std::move(all), *offsets};
}

}  // namespace

// Needs nothing from the sink, so the result depends on the runs alone.
EncodedLayer EncodedLayer::encode(const core_raster::runs::LayerRuns& runs) {
    EncodedLayer out{core_format::rle7::Rle7Layer::encode(runs), 0};
    for (const auto& run : runs.runs) {
        // Any grey above zero counts as a full pixel: a run of 10 at grey 1 adds as much as one at
        // 255.
        if (run.grey != 0) out.lit_px += run.length;
    }
    return out;
}

// Lit area in thousandths of a mm², held to the u32 range. For 0.1 x 0.1 mm pixels, 5000 lit ones
// give 5000 x 0.01 x 1000, about 50000. The pixel's own area is multiplied in float and only then
// widened; using double from the start could change the written value.
std::uint32_t layer_area(const core_format::job::PixelSize& pixel_mm, std::uint64_t lit_px) {
    const float pixel = pixel_mm.x * pixel_mm.y;
    const double area = static_cast<double>(lit_px) * static_cast<double>(pixel) * 1000.0;
    return core_base::number::saturate<std::uint32_t>(area);
}

// The CRC of `a`, `b` and `c` laid end to end, without copying them together. The order of the
// arguments matters.
crc::Crc32 sum(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::span<const std::uint8_t> c) {
    return crc::Crc32::of(a).followed_by(crc::Crc32::of(b)).followed_by(crc::Crc32::of(c));
}

// `counter_` is built from the member `job_`, as the parameter has been moved from by then. This
// needs `job_` to be declared before `counter_` in the class.
CxdlpV4Sink::CxdlpV4Sink(PrintJob job, std::string model, std::unique_ptr<WriteSeek> out, std::uint64_t header_size,
                         std::uint64_t written, blocks::BodyOffsets offsets)
    : job_(std::move(job)),
      model_(std::move(model)),
      counter_(job_),
      out_(std::move(out)),
      written_(written),
      header_size_(header_size),
      offsets_(offsets) {
    rows_.reserve(counter_.expected());
}

std::expected<CxdlpV4Sink, FormatError> CxdlpV4Writer::begin(const PrintJob& job,
                                                             std::unique_ptr<WriteSeek> out) const {
    if (auto v = core_format::writer::validate(job); !v) return std::unexpected(v.error());
    const auto& panel = job.panel_px;
    if (panel.width > MAX_PANEL_SIDE || panel.height > MAX_PANEL_SIDE) {
        return std::unexpected(FormatError::Encoding{
            "the header", "a " + std::to_string(panel.width) + "x" + std::to_string(panel.height) +
                              " panel is past the 65535 the panel fields hold"});
    }
    auto model = family::model_code_of(job.printer);
    if (!model) return std::unexpected(FormatError::Missing{std::string(family::MISSING_MODEL)});

    // The header's size depends on the model code and has to be known first, because every offset
    // in the body is counted from behind the header.
    const std::uint64_t h = blocks::header_size(*model);
    auto body = build_body(job, h);
    if (!body) return std::unexpected(body.error());
    const std::uint32_t n = job.layer_count();
    // The first layer record sits right after the table; a table that reaches past
    // what a u32 offset can name would make every record's offset unwritable.
    const std::uint64_t first_record = std::uint64_t{body->offsets.layer_table} + std::uint64_t{blocks::ROW_SIZE} * n;
    if (auto fits = core_format::error::to_u32_offset(first_record); !fits) return std::unexpected(fits.error());

    // The header is written by `finish`, once every offset and total is known.
    if (auto r = seek(*out, h); !r) return std::unexpected(r.error());
    Fields fields(*out);
    if (auto r = fields.bytes(body->bytes); !r) return std::unexpected(r.error());
    // Holds the table's place until `finish`. The stream then stands at the first record's
    // position, where `push` carries on without seeking.
    if (auto r = fields.zeros(std::uint64_t{blocks::ROW_SIZE} * n); !r) return std::unexpected(r.error());

    core_base::log::logger("format_creality::v4::writer")
        ->debug("cxdlp version 4 header written layers={} model={} table={}", n, *model, body->offsets.layer_table);
    return CxdlpV4Sink(job, std::move(*model), std::move(out), h, fields.count(), body->offsets);
}

std::expected<void, FormatError> CxdlpV4Sink::push(EncodedLayer layer) {
    // Admitting the layer also counts it, so the index is the count less one: 0 for the first
    // layer.
    if (auto r = counter_.admit(layer.rle.width, layer.rle.height); !r) return r;
    const std::uint32_t i = counter_.pushed() - 1;

    // Taken before anything is written, since this is the offset the row will name. Layers are
    // appended where the stream stands, so they must arrive in job order.
    const auto position = out_->position();
    if (!position) return io(position.error());
    const auto offset = core_format::error::to_u32_offset(*position);
    if (!offset) return std::unexpected(offset.error());
    // Covers the motion block as well as the run data; the reader takes the block off again.
    const auto length = core_format::error::to_u32_offset(std::uint64_t{blocks::MOTION_SIZE} + layer.rle.data.size());
    if (!length) return std::unexpected(length.error());

    // The record is built in memory so that the very same bytes go into the CRC and to the file.
    core_base::stream::VecWriter memory;
    Fields record(memory);
    if (auto r = blocks::write_motion(record, job_, i); !r) return r;
    if (auto r = record.bytes(layer.rle.data); !r) return r;
    records_crc_.update(memory.bytes());
    if (auto r = out_->write_all(memory.bytes()); !r) return io(r.error());
    written_ += memory.bytes().size();

    const auto& h = job_.heights_mm;
    // Layer i has its bottom at heights[i] and its top at heights[i + 1], and the top is what is
    // stored: with 0.05 mm layers, layer 0 gets 0.05 and layer 2 gets 0.15. If there is no such
    // height, 0 is written.
    rows_.push_back(blocks::LayerRow{
        .z_mm = std::size_t{i} + 1 < h.size() ? core_format::exposure::round3(h[std::size_t{i} + 1]) : 0.0F,
        .exposure_s = job_.exposure_of_layer_s(i),
        .light_off_s = blocks::light_off_s(job_),
        .offset = *offset,
        .length = *length,
        .area = layer_area(job_.pixel_mm, layer.lit_px),
    });
    return {};
}

// Consumes the sink, hence the call on an rvalue.
std::expected<void, FormatError> CxdlpV4Sink::finish(float volume_mm3) && {
    // Set before the body is rebuilt, which takes the volume from the job.
    job_.volume_mm3 = volume_mm3;
    if (auto r = counter_.complete(); !r) return r;

    // Remembered before seeking back, as the CRC belongs right behind the last record.
    const auto end = out_->position();
    if (!end) return io(end.error());

    // The same previews and blocks as at `begin`, so the same length; only the
    // volume, weight and cost differ.
    auto body = build_body(job_, header_size_);
    if (!body) return std::unexpected(body.error());
    auto table = family::block_at([&](Fields& f) -> std::expected<void, FormatError> {
        for (const auto& row : rows_) {
            if (auto r = blocks::write_row(f, row); !r) return r;
        }
        return {};
    });
    if (!table) return std::unexpected(table.error());
    auto header = family::block_at([&](Fields& f) { return blocks::write_header(f, job_, model_, body->offsets); });
    if (!header) return std::unexpected(header.error());

    // Body and table are written back to back, so the table lands on the zeros left by `begin`
    // only if the body has kept its length.
    if (auto r = seek(*out_, header_size_); !r) return r;
    if (auto r = out_->write_all(body->bytes); !r) return io(r.error());
    if (auto r = out_->write_all(*table); !r) return io(r.error());
    if (auto r = seek(*out_, 0); !r) return r;
    if (auto r = out_->write_all(*header); !r) return io(r.error());

    // Joined in file order: header, body, table, records. The records were summed first, but
    // combining the states gives the CRC of the whole text. The four tail bytes are not part of
    // it.
    const crc::Crc32 whole = sum(*header, body->bytes, *table).followed_by(records_crc_);
    if (auto r = seek(*out_, *end); !r) return r;
    // High byte first: 0xCA6598D0 is stored as CA 65 98 D0.
    const std::array<std::uint8_t, 4> tail = {static_cast<std::uint8_t>(whole.crc >> 24),
                                              static_cast<std::uint8_t>(whole.crc >> 16),
                                              static_cast<std::uint8_t>(whole.crc >> 8),
                                              static_cast<std::uint8_t>(whole.crc)};
    if (auto r = out_->write_all(tail); !r) return io(r.error());
    written_ += tail.size();
    // Lets an error that shows up only on flushing reach the caller.
    if (auto r = out_->flush(); !r) return io(r.error());
    return {};
}

}  // namespace format_creality::v4::writer
