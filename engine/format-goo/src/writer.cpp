/*
 * Writes a GOO file from front to back and then returns once to its start. `GooWriter::begin`
 * checks the job, writes a first header and hands the stream and a copy of the job to a `GooSink`;
 * `push` appends a record at the stream's current position, without seeking, so nothing else may
 * move the stream in between. `finish` adds the closing bytes and overwrites the header with one
 * that has the volume. Headers and record heads are built in memory first, so a failure in
 * building them writes none of their bytes.
 */
#include "format_goo/writer.hpp"

#include <array>
#include <vector>

#include "core_base/log.hpp"
#include "core_base/stream.hpp"
#include "core_format/exposure.hpp"
#include "format_goo/header.hpp"

// Returns the error of a failed write from any function that returns an expected.
#define GOO_TRY(expr)                                                           \
    do {                                                                        \
        if (auto goo_r = (expr); !goo_r) return std::unexpected(goo_r.error()); \
    } while (false)

namespace format_goo::writer {

using core_format::ser::Fields;
using core_format::ser::WriteSeek;

namespace {

std::unexpected<FormatError> io(const core_base::error::IoError& e) { return std::unexpected(FormatError(e)); }

// The header as one block of bytes, so that it reaches the stream in one write.
std::expected<std::vector<std::uint8_t>, FormatError> header_bytes(const PrintJob& job) {
    core_base::stream::VecWriter memory;
    Fields fields(memory);
    GOO_TRY(header::write(fields, job));
    return std::move(memory).take();
}

// Leaves the stream right behind the header, which is where the first `push` goes on.
std::expected<void, FormatError> write_header_at_start(WriteSeek& out, const PrintJob& job) {
    auto bytes = header_bytes(job);
    if (!bytes) return std::unexpected(bytes.error());
    if (auto s = out.seek(0, core_base::stream::Whence::Start); !s) return io(s.error());
    if (auto w = out.write_all(*bytes); !w) return io(w.error());
    return {};
}

// The record's fixed part in front of the layer data: the layer definition, the
// size field and the data start marker.
std::expected<std::vector<std::uint8_t>, FormatError> record_head(const PrintJob& job, std::uint32_t index,
                                                                  std::uint32_t size) {
    const auto& m = job.material;
    const header::Waits waits = header::waits_of(job);
    // With 2 bottom layers, indexes 0 and 1 count as bottom. Later layers get the normal motion
    // and light power, whatever exposure the job gives them.
    const bool bottom = index < m.bottom_layers;
    // `heights_mm` starts with the base, so a layer's z is the entry after its index: with 0, 0.05
    // and 0.1, layer 1 is at 0.1.
    const std::size_t top = std::size_t{index} + 1;
    const float z = top < job.heights_mm.size() ? core_format::exposure::round3(job.heights_mm[top]) : 0.0F;

    core_base::stream::VecWriter memory;
    Fields f(memory);
    GOO_TRY(f.u16_be(0));  // no pause
    GOO_TRY(f.f32_be(z));  // pause z
    GOO_TRY(f.f32_be(z));
    GOO_TRY(f.f32_be(job.exposure_of_layer_s(index)));
    GOO_TRY(f.f32_be(waits.light_off_s));
    GOO_TRY(f.f32_be(waits.before_lift_s));
    GOO_TRY(f.f32_be(waits.after_lift_s));
    GOO_TRY(f.f32_be(waits.after_retract_s));
    GOO_TRY(f.f32_be(bottom ? m.bottom_lift_distance_mm : m.lift_distance_mm));
    GOO_TRY(f.f32_be(bottom ? m.bottom_lift_speed_mm_min : m.lift_speed_mm_min));
    GOO_TRY(f.zeros(2 * 4));  // second-stage lift distance and speed
    // A bottom layer retracts by its lift distance.
    GOO_TRY(f.f32_be(bottom ? m.bottom_lift_distance_mm : m.retract_distance_mm));
    GOO_TRY(f.f32_be(bottom ? m.bottom_retract_speed_mm_min : m.retract_speed_mm_min));
    GOO_TRY(f.zeros(2 * 4));  // second-stage retract distance and speed
    GOO_TRY(f.u16_be(bottom ? m.bottom_light_pwm : m.light_pwm));
    GOO_TRY(f.bytes(header::DELIMITER));
    // Bytes 66 to 70 of the record; the layer data has to follow directly behind the marker.
    GOO_TRY(f.u32_be(size));
    GOO_TRY(f.u8(header::LAYER_DATA_MARKER));
    return std::move(memory).take();
}

#undef GOO_TRY

}  // namespace

// 10 bytes of data store 12, and 4294967293 bytes are the most that fit.
std::expected<std::uint32_t, FormatError> size_field(std::uint64_t data_length) {
    return core_format::error::to_u32_offset(data_length + 2);
}

// `counter_` is built from the member `job_` because the parameter has been moved from by then.
// This relies on `job_` being declared before `counter_`.
GooSink::GooSink(PrintJob job, std::unique_ptr<WriteSeek> out)
    : job_(std::move(job)), out_(std::move(out)), counter_(job_) {}

std::expected<void, FormatError> GooSink::push(Encoded layer) {
    // Taken before `admit`, the one call here that can advance the count, so it is this layer's
    // own index from 0.
    const std::uint32_t index = counter_.pushed();
    if (auto ok = counter_.admit(layer.width, layer.height); !ok) return ok;
    // Size and head are worked out before the first write, so a failure in either leaves no
    // partial record in the stream.
    auto size = size_field(layer.data.size());
    if (!size) return std::unexpected(size.error());
    auto head = record_head(job_, index, *size);
    if (!head) return std::unexpected(head.error());

    const std::array<std::uint8_t, 3> tail = {layer.checksum, header::DELIMITER[0], header::DELIMITER[1]};
    if (auto w = out_->write_all(*head); !w) return io(w.error());
    // A layer without data still gets its head and tail, 74 bytes in all.
    if (!layer.data.empty()) {
        if (auto w = out_->write_all(layer.data); !w) return io(w.error());
    }
    if (auto w = out_->write_all(tail); !w) return io(w.error());
    return {};
}

std::expected<void, FormatError> GooSink::finish(float volume_mm3) && {
    // Weight and cost are derived from this value when the header is rewritten below.
    job_.volume_mm3 = volume_mm3;
    if (auto ok = counter_.complete(); !ok) return ok;
    // Has to come before the header: the rewrite leaves the stream at the header's end, where
    // these bytes would overwrite the first layer record.
    if (auto w = out_->write_all(header::CLOSING); !w) return io(w.error());
    if (auto ok = write_header_at_start(*out_, job_); !ok) return ok;
    if (auto f = out_->flush(); !f) return io(f.error());
    return {};
}

std::expected<GooSink, FormatError> GooWriter::begin(const PrintJob& job, std::unique_ptr<WriteSeek> out) const {
    if (auto ok = core_format::writer::validate(job); !ok) return std::unexpected(ok.error());
    // Has to pass before the header is written, since `header::write` narrows both sides to u16.
    if (auto ok = header::check_panel(job); !ok) return std::unexpected(ok.error());
    if (auto ok = write_header_at_start(*out, job); !ok) return std::unexpected(ok.error());
    core_base::log::logger("format_goo::writer")
        ->debug("goo header written layers={} bytes={}", job.layer_count(), header::HEADER_SIZE);
    // The sink gets its own copy of the job, so later changes to the caller's job do not reach the
    // file.
    return GooSink(job, std::move(out));
}

}  // namespace format_goo::writer
