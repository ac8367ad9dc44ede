/*
 * Writes a job as a CTB stream in one forward pass, then returns to fill in the parts left for the
 * end. CtbWriter::begin lays down the shared body, the slicer information, the extended
 * parameters, the resin block for v5 and a zeroed layer table, and hands the stream to a CtbSink.
 * CtbSink::push appends one record per layer and remembers its definition. CtbSink::finish seeks
 * back to write the table from those definitions, then the print parameters and last the header.
 * The caller must push exactly the job's layer count between begin and finish.
 */
#include "format_chitu/writer.hpp"

#include <algorithm>

#include "core_base/log.hpp"
#include "io.hpp"

namespace format_chitu::writer {

using core_format::error::to_u32_offset;
using core_format::ser::Fields;

namespace {

// The span borrows the characters without copying them, so the string behind the view must outlive
// its use.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The slicer information block at S, then the machine name and the notice text.
std::expected<void, FormatError> write_slicer_info(Fields& out, const PrintJob& job, bool v5, std::uint32_t s,
                                                   std::uint32_t extended) {
    const std::string_view machine = blocks::machine_name(job);
    const blocks::Rests rests = blocks::rest_values(job);
    const std::uint64_t minutes = job.created_s / 60;

    auto machine_length = to_u32_offset(machine.size());
    if (!machine_length) return std::unexpected(machine_length.error());

    // Each write runs only if the one before it succeeded, so the first error is the one returned.
    // The fixed fields add up to 76 bytes, and the machine name must start right after them,
    // because the next field gives its address as s + SLICER_INFO_SIZE.
    std::expected<void, FormatError> r = out.zeros(28);
    if (r) r = out.u32_le(s + SLICER_INFO_SIZE);
    if (r) r = out.u32_le(*machine_length);
    if (r) r = out.u8(0x0F);
    if (r) r = out.zeros(2);
    if (r) r = out.u8(revision_byte(v5));
    // The time is stored in whole minutes, so 150 s becomes 2. A value past 32 bits is held at the
    // maximum instead of wrapping to a small one.
    if (r) r = out.u32_le(minutes > 0xFFFF'FFFFU ? 0xFFFF'FFFFU : static_cast<std::uint32_t>(minutes));
    if (r) r = out.u32_le(1);
    if (r) r = out.u32_le(version_code(v5));
    if (r) r = out.f32_le(rests.after_retract_s);
    if (r) r = out.f32_le(rests.after_lift_s);
    if (r) r = out.u32_le(job.material.transition_layers);
    // Points forward to a block that is not written yet; begin works the address out beforehand
    // from the sizes of the name and the notice.
    if (r) r = out.u32_le(extended);
    if (r) r = out.zeros(8);
    if (r) r = out.bytes(bytes_of(machine));
    if (r) r = out.text(NOTICE_TEXT, NOTICE_TEXT.size());
    return r;
}

// The 464-byte extended parameters block at E.
std::expected<void, FormatError> write_extended_parameters(Fields& out, const PrintJob& job, bool v5,
                                                           std::uint32_t notice, std::uint32_t extended) {
    const blocks::Rests rests = blocks::rest_values(job);
    // The fields up to the last pointer take 84 bytes and the closing 380 zeros bring the block to
    // 464. A field added or removed here must be balanced in the padding, or the resin address
    // that follows from EXTENDED_PARAMETERS_SIZE no longer matches.
    std::expected<void, FormatError> r = out.f32_le(job.material.bottom_retract_speed_mm_min);
    if (r) r = out.zeros(8);
    if (r) r = out.f32_le(4.0F);
    if (r) r = out.u32_le(0);
    if (r) r = out.f32_le(4.0F);
    if (r) r = out.f32_le(rests.after_retract_s);
    if (r) r = out.f32_le(rests.after_lift_s);
    if (r) r = out.f32_le(rests.before_lift_s);
    if (r) r = out.zeros(12);
    if (r) r = out.u32_le(5);
    // The index of the last layer and not the count: a job of 2 layers stores 1. This needs at
    // least one layer.
    if (r) r = out.u32_le(job.layer_count() - 1);
    if (r) r = out.zeros(16);
    if (r) r = out.u32_le(notice);
    if (r) r = out.u32_le(static_cast<std::uint32_t>(NOTICE_TEXT.size()));
    // In v5 the resin block follows this one directly, so its address is this block's start plus
    // its size. Version 4 gets no such block and stores 0.
    if (r) r = out.u32_le(v5 ? extended + EXTENDED_PARAMETERS_SIZE : 0);
    if (r) r = out.zeros(380);
    return r;
}

}  // namespace

// A binary job gives 1 whatever its grey_levels says. Otherwise the level is grey_levels, held at
// MAX_ANTI_ALIASING.
std::uint32_t anti_aliasing_level(const PrintJob& job) {
    if (job.binary) return 1;
    // 0 keeps every grey the rasteriser makes.
    if (job.grey_levels == 0) return MAX_ANTI_ALIASING;
    return std::min<std::uint32_t>(job.grey_levels, MAX_ANTI_ALIASING);
}

// The job is validated before the first byte goes out. The sink takes over the stream only if
// every step succeeds; on an error the stream is destroyed with the parameter.
std::expected<CtbSink, FormatError> CtbWriter::begin(const PrintJob& job,
                                                     std::unique_ptr<core_format::ser::WriteSeek> out) const {
    if (auto ok = core_format::writer::validate(job); !ok) return std::unexpected(ok.error());
    Fields fields(*out);

    auto offsets = blocks::write_shared_body(fields, job);
    if (!offsets) return std::unexpected(offsets.error());

    auto s = io::offset_here(fields);
    if (!s) return std::unexpected(s.error());
    offsets->slicer_info = *s;
    // The order from here is information block, machine name, notice, extended parameters. The
    // sums are made in 64 bits so that one past the 32-bit range reaches to_u32_offset intact
    // instead of wrapping into a valid-looking address.
    const std::uint64_t notice = std::uint64_t{*s} + SLICER_INFO_SIZE + blocks::machine_name(job).size();
    auto notice_at = to_u32_offset(notice);
    if (!notice_at) return std::unexpected(notice_at.error());
    auto extended_at = to_u32_offset(notice + NOTICE_TEXT.size());
    if (!extended_at) return std::unexpected(extended_at.error());
    // Only the check matters here, not the value. It keeps the later 32-bit sums of the extended
    // block's start and size, here and in write_extended_parameters, from wrapping.
    if (auto r = to_u32_offset(std::uint64_t{*extended_at} + EXTENDED_PARAMETERS_SIZE); !r) {
        return std::unexpected(r.error());
    }
    if (auto r = write_slicer_info(fields, job, v5_, *s, *extended_at); !r) return std::unexpected(r.error());

    // Read back from the stream, this position has to equal extended_at, which the slicer
    // information already points to. It does so as long as that block writes exactly the sizes
    // summed above.
    auto e = io::offset_here(fields);
    if (!e) return std::unexpected(e.error());
    if (auto r = write_extended_parameters(fields, job, v5_, *notice_at, *e); !r) return std::unexpected(r.error());
    if (v5_) {
        if (auto r = blocks::write_resin_parameters(fields, job, *e + EXTENDED_PARAMETERS_SIZE); !r) {
            return std::unexpected(r.error());
        }
    }

    auto t = io::offset_here(fields);
    if (!t) return std::unexpected(t.error());
    offsets->layer_table = *t;
    // Reserves one zeroed row per layer, so that records can be appended behind the table while
    // their offsets and sizes are still being learnt. CtbSink::finish overwrites the rows.
    if (auto r = fields.zeros(std::uint64_t{layer::LAYER_DEF_SIZE} * job.layer_count()); !r) {
        return std::unexpected(r.error());
    }

    core_base::log::logger("format_chitu::writer")
        ->debug("ctb header written layers={} table={}", job.layer_count(), *t);
    // Moving the pointer leaves the stream object where it is, so the sink carries on at the
    // current position, just behind the table.
    return CtbSink(job, std::move(out), *offsets, v5_);
}

// fields_ is built on *out_, so the class must declare out_ before fields_: members are
// initialised in declaration order. The sink keeps its own job, which finish changes.
CtbSink::CtbSink(PrintJob job, std::unique_ptr<core_format::ser::WriteSeek> out, blocks::Offsets offsets, bool v5)
    : job_(std::move(job)), out_(std::move(out)), fields_(*out_), offsets_(offsets), v5_(v5) {
    defs_.reserve(job_.layer_count());
}

// The number of definitions kept so far is the index of the next layer. A surplus layer, a wrong
// size or a record past the 32-bit range is refused before anything is written.
std::expected<void, FormatError> CtbSink::push(Encoded layer) {
    const std::uint32_t count = job_.layer_count();
    const auto index = static_cast<std::uint32_t>(defs_.size());
    if (index == count) return std::unexpected(FormatError::LayerCountMismatch{count, index + 1});
    if (layer.width != job_.panel_px.width || layer.height != job_.panel_px.height) {
        return std::unexpected(FormatError::ResolutionMismatch{index, layer.width, layer.height, job_.panel_px.width,
                                                               job_.panel_px.height});
    }

    auto p = fields_.position();
    if (!p) return std::unexpected(p.error());
    // The record must end where 32-bit offsets still reach; then its data offset, its
    // data size and its record size fit their u32 fields too.
    if (auto end = to_u32_offset(*p + LAYER_RECORD_HEAD + layer.data.size()); !end) {
        return std::unexpected(end.error());
    }
    // The check above makes both narrowing casts lossless, since neither value can exceed the
    // record's end.
    const auto data_offset = static_cast<std::uint32_t>(*p + LAYER_RECORD_HEAD);
    const auto data_size = static_cast<std::uint32_t>(layer.data.size());

    const layer::LayerDef def{
        .z_mm = blocks::rounded_z(job_, index),
        .exposure_s = job_.exposure_of_layer_s(index),
        .light_off_s = blocks::light_off_value(job_),
        .data_offset = data_offset,
        .data_size = data_size,
    };
    const blocks::Motion motion = blocks::motion_of_layer(job_, index);
    const blocks::Rests rests = blocks::rest_values(job_);

    // The record opens with the same definition that later goes into the table. Its 36 bytes and
    // the 48 that follow make 84 before the data, so data_offset is right only while these writes
    // add up to LAYER_RECORD_HEAD.
    std::expected<void, FormatError> r = def.write(fields_, layer::CTB_SIZE_FIELD);
    if (r) r = fields_.u32_le(LAYER_RECORD_HEAD + data_size);
    if (r) r = fields_.f32_le(motion.lift_distance_mm);
    if (r) r = fields_.f32_le(motion.lift_speed_mm_min);
    if (r) r = fields_.zeros(8);
    if (r) r = fields_.f32_le(motion.retract_speed_mm_min);
    if (r) r = fields_.zeros(8);
    if (r) r = fields_.f32_le(rests.before_lift_s);
    if (r) r = fields_.f32_le(rests.after_lift_s);
    if (r) r = fields_.f32_le(rests.after_retract_s);
    if (r) r = fields_.f32_le(static_cast<float>(motion.light_pwm));
    if (r) r = fields_.bytes(layer.data);
    if (!r) return r;
    // Kept only once the whole record is written, so a failed layer is neither counted nor listed
    // in the table.
    defs_.push_back(def);
    return {};
}

// Callable only on an rvalue, as it ends the sink's work. The volume arrives here because it goes
// into the print parameters, which are therefore written again with the final value.
std::expected<void, FormatError> CtbSink::finish(float volume_mm3) && {
    job_.volume_mm3 = volume_mm3;
    const std::uint32_t count = job_.layer_count();
    // Only too few layers can be found here, since push refuses a surplus one. The check comes
    // before any seek, so the reserved areas are not touched on this path.
    if (defs_.size() != count) {
        return std::unexpected(FormatError::LayerCountMismatch{count, static_cast<std::uint32_t>(defs_.size())});
    }

    if (auto r = io::seek(fields_, offsets_.layer_table); !r) return r;
    // Rows go out in push order and, with one definition per layer, fill exactly the space that
    // begin zeroed.
    for (const layer::LayerDef& def : defs_) {
        if (auto r = def.write(fields_, layer::CTB_SIZE_FIELD); !r) return r;
    }
    if (auto r = io::seek(fields_, offsets_.print_parameters); !r) return r;
    if (auto r = blocks::write_print_parameters(fields_, job_); !r) return r;
    if (auto r = io::seek(fields_, 0); !r) return r;
    const blocks::KindValues kind{.magic = blocks::CTB_MAGIC,
                                  .version = v5_ ? 5U : 4U,
                                  .anti_aliasing = anti_aliasing_level(job_),
                                  .slicer_info_size = SLICER_INFO_SIZE};
    if (auto r = blocks::write_header(fields_, job_, kind, offsets_); !r) return r;
    // The result is returned so that an error that shows up only on flushing still reaches the
    // caller.
    return io::flush(fields_);
}

}  // namespace format_chitu::writer
