/*
 * Writes a print job as a stream of blocks, going back once to fill in a table. CxdlpWriter::begin
 * writes the header, a zeroed area table and the software block, then hands the stream to a
 * CxdlpSink. Each push appends one layer record and remembers its area; finish adds the magic,
 * writes the real table over the zeros and ends with a CRC. Since the table is known only at the
 * end, the CRC is kept in two parts, before and after it.
 */
#include "format_creality/v3/writer.hpp"

#include <cmath>
#include <string>

#include "core_base/log.hpp"
#include "format_creality/family.hpp"
#include "format_creality/v3/blocks.hpp"

namespace format_creality::v3::writer {

using core_format::job::PrintJob;
using core_format::ser::Fields;
using core_format::ser::WriteSeek;

namespace {

constexpr std::array<std::uint8_t, 2> CRLF = {0x0D, 0x0A};

std::unexpected<FormatError> io(const core_base::error::IoError& e) { return std::unexpected(FormatError(e)); }

// The shift has to be signed, or the loop would not end after 0. 0x01020304 is stored as 01 02 03
// 04.
void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

std::expected<void, FormatError> write_all(WriteSeek& out, std::span<const std::uint8_t> bytes) {
    if (auto r = out.write_all(bytes); !r) return io(r.error());
    return {};
}

}  // namespace

// Pixel area in mm² times lit pixels times 1000, fraction cut off: a million lit pixels of 0.05 ×
// 0.05 mm give about 2,500,000.
std::uint32_t layer_area(const core_format::job::PixelSize& pixel_mm, std::uint64_t lit_px) {
    const float area = pixel_mm.x * pixel_mm.y * static_cast<float>(lit_px) * 1000.0F;
    // NaN compares false with everything, so without its own test it would reach the cast, where
    // converting it is undefined.
    if (std::isnan(area) || area <= 0.0F) return 0;
    // The cap keeps the cast within 32 bits, and a float holds this value exactly.
    if (area >= 4294836224.0F) return 4294836224U;
    return static_cast<std::uint32_t>(area);
}

// counter_ is built from the member job_, as the parameter has been moved from; job_ must
// therefore be declared before it. header_crc covers the bytes ahead of the table, running_crc
// those after it, starting with the software block.
CxdlpSink::CxdlpSink(PrintJob job, std::unique_ptr<WriteSeek> out, std::uint64_t table_position, std::uint64_t written,
                     crc::Crc32 header_crc, crc::Crc32 running_crc)
    : job_(std::move(job)),
      counter_(job_),
      out_(std::move(out)),
      written_(written),
      table_position_(table_position),
      header_crc_(header_crc),
      running_crc_(running_crc) {
    areas_.reserve(counter_.expected());
}

// Validation, the layer limit, the model code and the building of both blocks all come before the
// first write, so a failure in any of them leaves the stream untouched.
std::expected<CxdlpSink, FormatError> CxdlpWriter::begin(const PrintJob& job, std::unique_ptr<WriteSeek> out) const {
    if (auto v = core_format::writer::validate(job); !v) return std::unexpected(v.error());
    const std::uint32_t n = job.layer_count();
    if (n > MAX_LAYERS) {
        return std::unexpected(FormatError::Encoding{
            "the header", std::to_string(n) + " layers is past the 65535 the layer count holds"});
    }
    const auto model = family::model_code_of(job.printer);
    if (!model) return std::unexpected(FormatError::Missing{std::string(family::MISSING_MODEL)});

    auto header = family::block_at([&](Fields& f) { return blocks::write_header(f, job, *model); });
    if (!header) return std::unexpected(header.error());
    auto software = family::block_at([&](Fields& f) { return blocks::write_software(f, job.material.name); });
    if (!software) return std::unexpected(software.error());

    Fields fields(*out);
    if (auto r = fields.bytes(*header); !r) return std::unexpected(r.error());
    const auto table_position = fields.position();
    if (!table_position) return std::unexpected(table_position.error());
    // Holds the place for the table that finish writes and must match its size: 100 layers take
    // 400 bytes plus the CRLF. Neither CRC passed to the sink includes these bytes.
    if (auto r = fields.zeros(std::uint64_t{4} * n); !r) return std::unexpected(r.error());
    if (auto r = fields.bytes(CRLF); !r) return std::unexpected(r.error());
    if (auto r = fields.bytes(*software); !r) return std::unexpected(r.error());

    core_base::log::logger("format_creality::v3::writer")->debug("cxdlp header written layers={} model={}", n, *model);
    // Moving the pointer leaves the stream object where it is, so fields.count() is valid in
    // whatever order the arguments are evaluated.
    return CxdlpSink(job, std::move(out), *table_position, fields.count(), crc::Crc32::of(*header),
                     crc::Crc32::of(*software));
}

std::expected<void, FormatError> CxdlpSink::push(Encoded layer) {
    // A surplus layer is turned away before its content is looked at, so the sizes given here are
    // only placeholders.
    if (counter_.pushed() >= counter_.expected()) return counter_.admit(0, 0);
    if (!layer) return std::unexpected(std::move(layer.error()));
    // Comes before areas_ grows, so a refused layer leaves no entry in the table.
    if (auto r = counter_.admit(layer->width_px, layer->height_px); !r) return r;

    const std::uint32_t area = layer_area(job_.pixel_mm, layer->lit_px);
    areas_.push_back(area);

    std::vector<std::uint8_t> record;
    // The extra 10 bytes are the area, the segment count and the CRLF.
    record.reserve(layer->bytes.size() + 10);
    put_be32(record, area);
    put_be32(record, layer->segments);
    record.insert(record.end(), layer->bytes.begin(), layer->bytes.end());
    record.insert(record.end(), CRLF.begin(), CRLF.end());
    running_crc_.update(record);
    if (auto r = write_all(*out_, record); !r) return r;
    written_ += record.size();
    return {};
}

std::expected<void, FormatError> CxdlpSink::finish(float volume_mm3) && {
    job_.volume_mm3 = volume_mm3;
    // Has to precede the writes: the table fills its gap exactly only if there is one area for
    // each expected layer.
    if (auto r = counter_.complete(); !r) return r;

    running_crc_.update(family::MAGIC);
    if (auto r = write_all(*out_, family::MAGIC); !r) return r;
    written_ += family::MAGIC.size();

    std::vector<std::uint8_t> table;
    table.reserve(areas_.size() * 4 + 2);
    for (const std::uint32_t a : areas_) put_be32(table, a);
    table.insert(table.end(), CRLF.begin(), CRLF.end());

    // Kept so the stream can return here after the table; otherwise the CRC would land on the
    // software block.
    const auto end = out_->position();
    if (!end) return io(end.error());
    if (auto s = out_->seek(static_cast<std::int64_t>(table_position_), core_format::ser::Whence::Start); !s) {
        return io(s.error());
    }
    if (auto r = write_all(*out_, table); !r) return r;
    if (auto s = out_->seek(static_cast<std::int64_t>(*end), core_format::ser::Whence::Start); !s) {
        return io(s.error());
    }

    // The table and its CRLF fill exactly the gap between the header block and the
    // software block, so this is the CRC of every byte written.
    const crc::Crc32 whole = header_crc_.followed_by(crc::Crc32::of(table)).followed_by(running_crc_);
    // The CRC is stored big-endian and is not itself part of the sum.
    std::vector<std::uint8_t> tail;
    put_be32(tail, whole.crc);
    if (auto r = write_all(*out_, tail); !r) return r;
    written_ += tail.size();
    if (auto r = out_->flush(); !r) return io(r.error());
    return {};
}

}  // namespace format_creality::v3::writer
