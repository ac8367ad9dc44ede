/*
 * Writes CBDDLP files in which each layer is stored as eight separate bit-plane passes. The
 * writer's begin lays down the shared blocks and a zero-filled layer table and hands the stream to
 * a sink. Each push appends one layer's passes and remembers where they went, and finish goes back
 * to fill in the table, the print parameters and the header. The place of a layer follows from how
 * many definitions the sink holds, so layers must be pushed in order, from the bottom up.
 */
#include "format_chitu/cbddlp.hpp"

#include "core_base/log.hpp"
#include "io.hpp"

namespace format_chitu::cbddlp {

using core_format::error::to_u32_offset;
using core_format::ser::Fields;

std::expected<CbddlpSink, FormatError> CbddlpWriter::begin(const PrintJob& job,
                                                           std::unique_ptr<core_format::ser::WriteSeek> out) const {
    // The job is checked before anything reaches the stream, so a rejected job writes nothing.
    if (auto ok = core_format::writer::validate(job); !ok) return std::unexpected(ok.error());
    Fields fields(*out);

    auto offsets = blocks::write_shared_body(fields, job);
    if (!offsets) return std::unexpected(offsets.error());

    // The table starts right behind the print parameters, where write_shared_body left the stream.
    auto t = io::offset_here(fields);
    if (!t) return std::unexpected(t.error());
    offsets->layer_table = *t;
    // Eight rows of 36 bytes per layer, so 100 layers take 28800 bytes. The product starts in 64
    // bits so that a large layer count cannot wrap.
    const std::uint64_t table_size = std::uint64_t{rle1::PASSES} * layer::LAYER_DEF_SIZE * job.layer_count();
    // The zeros hold the table's room, so the layer data that push appends starts behind it.
    if (auto r = fields.zeros(table_size); !r) return std::unexpected(r.error());

    core_base::log::logger("format_chitu::cbddlp")
        ->debug("cbddlp header written layers={} passes={} table={}", job.layer_count(), rle1::PASSES, *t);
    return CbddlpSink(job, std::move(out), *offsets);
}

// The parameter out is empty once it has been moved, so fields_ is built from the member out_,
// which must therefore be initialised first.
CbddlpSink::CbddlpSink(PrintJob job, std::unique_ptr<core_format::ser::WriteSeek> out, blocks::Offsets offsets)
    : job_(std::move(job)), out_(std::move(out)), fields_(*out_), offsets_(offsets) {
    defs_.reserve(std::size_t{rle1::PASSES} * job_.layer_count());
}

// Relies on layer.passes holding exactly eight passes, as EncodedPasses::encode gives: both the
// layer index here and the lookup in finish divide defs_ into groups of eight.
std::expected<void, FormatError> CbddlpSink::push(Encoded layer) {
    const std::uint32_t count = job_.layer_count();
    // With 16 definitions stored, two layers are done and this one has index 2.
    const auto index = static_cast<std::uint32_t>(defs_.size() / rle1::PASSES);
    if (index == count) return std::unexpected(FormatError::LayerCountMismatch{count, index + 1});
    if (layer.width != job_.panel_px.width || layer.height != job_.panel_px.height) {
        return std::unexpected(FormatError::ResolutionMismatch{index, layer.width, layer.height, job_.panel_px.width,
                                                               job_.panel_px.height});
    }

    // The height, exposure and delay belong to the layer, so its eight definitions repeat them and
    // differ only in where their data lies.
    const float z = blocks::rounded_z(job_, index);
    const float exposure = job_.exposure_of_layer_s(index);
    const float light_off = blocks::light_off_value(job_);
    for (const auto& pass : layer.passes) {
        auto p = fields_.position();
        if (!p) return std::unexpected(p.error());
        // The pass must end where 32-bit offsets still reach; then its offset and
        // size fit their u32 fields too.
        if (auto end = to_u32_offset(*p + pass.size()); !end) return std::unexpected(end.error());
        if (auto r = fields_.bytes(pass); !r) return r;
        defs_.push_back(layer::LayerDef{.z_mm = z,
                                        .exposure_s = exposure,
                                        .light_off_s = light_off,
                                        .data_offset = static_cast<std::uint32_t>(*p),
                                        .data_size = static_cast<std::uint32_t>(pass.size())});
    }
    return {};
}

std::expected<void, FormatError> CbddlpSink::finish(float volume_mm3) && {
    // The volume is known only now, and write_print_parameters below takes it from the job.
    job_.volume_mm3 = volume_mm3;
    const std::uint32_t count = job_.layer_count();
    const std::size_t layers = defs_.size() / rle1::PASSES;
    if (layers != count) {
        return std::unexpected(FormatError::LayerCountMismatch{count, static_cast<std::uint32_t>(layers)});
    }

    // From here on only room set aside by begin is overwritten; the layer data behind the table
    // stays as it is.
    if (auto r = io::seek(fields_, offsets_.layer_table); !r) return r;
    for (std::size_t k = 0; k < rle1::PASSES; ++k) {
        for (std::size_t i = 0; i < count; ++i) {
            // defs_ groups the passes by layer, while the table lists all layers of pass 0, then
            // all of pass 1 and so on. With 100 layers, pass 2 of layer 3 is defs_[26] and becomes
            // row 203.
            if (auto r = defs_[rle1::PASSES * i + k].write(fields_, layer::CBDDLP_SIZE_FIELD); !r) return r;
        }
    }
    if (auto r = io::seek(fields_, offsets_.print_parameters); !r) return r;
    if (auto r = blocks::write_print_parameters(fields_, job_); !r) return r;
    // The header goes in last, so a file whose writing broke off earlier has no magic number at
    // its start.
    if (auto r = io::seek(fields_, 0); !r) return r;
    const blocks::KindValues kind{
        .magic = blocks::CBDDLP_MAGIC, .version = VERSION, .anti_aliasing = rle1::PASSES, .slicer_info_size = 0};
    if (auto r = blocks::write_header(fields_, job_, kind, offsets_); !r) return r;
    return io::flush(fields_);
}

}  // namespace format_chitu::cbddlp
