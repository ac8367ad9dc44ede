/*
 * Writes a sliced file in one pass, then goes back to fill in what was not known at the start.
 * begin() puts down a zeroed header, both previews and the document's head; push() appends one
 * group per layer, in order; finish() closes the document and overwrites the volume field and the
 * header. The sink carries the offsets from begin() to finish(). Until finish() has run, the
 * header holds zeros and the reader does not accept the file.
 */
#include "format_svgx/writer.hpp"

#include <array>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "core_base/log.hpp"
#include "core_base/stream.hpp"
#include "format_svgx/document.hpp"
#include "format_svgx/header.hpp"

namespace format_svgx::writer {

using core_base::stream::Whence;
using core_format::ser::WriteSeek;

namespace {

std::unexpected<FormatError> io(const core_base::error::IoError& e) { return std::unexpected(FormatError(e)); }

// The span only borrows the text, so the string must outlive the write.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The stream's position as a u32 offset of the header.
std::expected<std::uint32_t, FormatError> offset_here(WriteSeek& out) {
    const auto at = out.position();
    if (!at) return io(at.error());
    return core_format::error::to_u32_offset(*at);
}

}  // namespace

std::expected<SvgxSink, FormatError> SvgxWriter::begin(const PrintJob& job, std::unique_ptr<WriteSeek> out) const {
    if (auto ok = core_format::writer::validate(job); !ok) return std::unexpected(ok.error());
    // The negated comparisons refuse NaN as well as zero and negative sizes.
    if (!(job.printer.display.width_mm > 0.0F) || !(job.printer.display.height_mm > 0.0F)) {
        return std::unexpected(FormatError::Missing{"the panel size in millimetres"});
    }

    SvgxSink sink(job, std::move(out));
    WriteSeek& s = *sink.out_;
    // Reserves the header's room, so everything after it already lies at its final offset.
    const std::array<std::uint8_t, header::HEADER_SIZE> zeros{};
    if (auto w = s.write_all(zeros); !w) return io(w.error());

    // Each offset is taken just before its block is written, while the stream stands at the
    // block's first byte.
    const auto small_at = offset_here(s);
    if (!small_at) return std::unexpected(small_at.error());
    if (auto w = s.write_all(header::bmp(job.preview, header::SMALL_PREVIEW)); !w) return io(w.error());
    const auto large_at = offset_here(s);
    if (!large_at) return std::unexpected(large_at.error());
    if (auto w = s.write_all(header::bmp(job.preview, header::LARGE_PREVIEW)); !w) return io(w.error());
    const auto document_at = offset_here(s);
    if (!document_at) return std::unexpected(document_at.error());

    const std::string head = document::head(job);
    // Checked before the head is written, because finish() needs a place to put the final volume.
    const auto volume_in_head = document::volume_offset(head);
    if (!volume_in_head) {
        return std::unexpected(FormatError::Encoding{"the document", "it reserves no field for the resin volume"});
    }
    if (auto w = s.write_all(bytes_of(head)); !w) return io(w.error());

    core_base::log::logger("format_svgx::writer")->debug("svgx header written layers={}", job.layer_count());

    sink.small_preview_at_ = *small_at;
    sink.large_preview_at_ = *large_at;
    sink.document_at_ = *document_at;
    // The field's offset within the head becomes a position in the stream.
    sink.volume_at_ = std::uint64_t{*document_at} + *volume_in_head;
    sink.written_ = std::uint64_t{header::DOCUMENT_OFFSET} + head.size();
    return sink;
}

// Reads and changes no sink state; the outlines take effect only when they are given to push().
SvgxSink::Encoded SvgxSink::encode(const core_raster::runs::LayerRuns& runs) const { return trace::trace(runs); }

std::expected<void, FormatError> SvgxSink::push(Encoded layer) {
    const std::uint32_t expected = job_.layer_count();
    if (layers_ >= expected) {
        // The count reported is one more than the job allows, so a fourth layer of three reports
        // 4. At the largest 32-bit value it stays there instead of wrapping to 0.
        const std::uint32_t written = expected == std::numeric_limits<std::uint32_t>::max() ? expected : expected + 1;
        return std::unexpected(FormatError::LayerCountMismatch{expected, written});
    }
    // Refused before anything is written, so the stream and the layer count stay as they were.
    if (layer.width != job_.panel_px.width || layer.height != job_.panel_px.height) {
        return std::unexpected(FormatError::ResolutionMismatch{layers_, layer.width, layer.height, job_.panel_px.width,
                                                               job_.panel_px.height});
    }
    const std::string text = document::group(layers_, layer, document::Frame::of(job_));
    if (auto w = out_->write_all(bytes_of(text)); !w) return io(w.error());
    written_ += text.size();
    // Counted only after the write succeeded; the count is also the next group's number, from 0.
    ++layers_;
    return {};
}

std::expected<void, FormatError> SvgxSink::finish(float volume_mm3) && {
    job_.volume_mm3 = volume_mm3;
    const std::uint32_t expected = job_.layer_count();
    // Too few layers are refused before the closing tag and the header are written.
    if (layers_ != expected) return std::unexpected(FormatError::LayerCountMismatch{expected, layers_});

    constexpr std::string_view end = "</svg>\n";
    if (auto w = out_->write_all(bytes_of(end)); !w) return io(w.error());
    written_ += end.size();

    // The field always has the same width, so it replaces the reserved characters without touching
    // the text behind it. 1234.5 mm³ is written as 000000001.235.
    const std::string volume = document::volume_field(volume_mm3 / 1000.0F);
    if (auto p = out_->seek(static_cast<std::int64_t>(volume_at_), Whence::Start); !p) return io(p.error());
    if (auto w = out_->write_all(bytes_of(volume)); !w) return io(w.error());

    // The header goes last, once everything its offsets point to has been written.
    if (auto p = out_->seek(0, Whence::Start); !p) return io(p.error());
    if (auto w = header::write_header(*out_, small_preview_at_, large_preview_at_, document_at_); !w) {
        return std::unexpected(w.error());
    }
    // Flushed before the stream is released, so that a late write error still reaches the caller.
    if (auto f = out_->flush(); !f) return io(f.error());
    out_.reset();
    return {};
}

}  // namespace format_svgx::writer
